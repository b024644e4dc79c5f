/*
 * Turns one input block into one remixed block by way of the SourceSeparation base, and shows a
 * mixer panel with a strip per stem: gain, sensitivity, solo, mute and a level meter. The panel's
 * controls reach the processor as parameters, through the index functions of SourceSeparation,
 * while the strips' meters are registered with it as stem writers. Both sides share the processing
 * lock: audio runs under it, and the panel adds and removes its meters under it. The panel keeps a
 * plain pointer to the processor and uses it in its destructor, so the processor must outlive the
 * panel.
 */
#include "effects/more/RemixProcessor.h"

#include "core/files/File.h"
#include "dsp/neural/removal/BaseRNAProcessor.h"
#include "effects/creative/PanelFrame.h"
#include "engine/ProcessorIdentifiers.h"
#include "ui/widgets/VelkQuavixAboutDialog.h"
#include "ui/widgets/WidgetSupport.h"

#include <algorithm>
#include <cmath>

namespace velk::audio
{
const UUID RemixProcessor::m_uuid = processor_ids::RemixProcessor;

RemixProcessor::RemixProcessor(long long)
{
    loadModelFiles(files::File(modelFolder().string()));
    initializePresetHandling(this);
}

RemixProcessor::~RemixProcessor() = default;

std::filesystem::path RemixProcessor::modelFolder()
{
    // The folder is found by resolving the file name of the vocals model and dropping the last
    // path component, so the constructor looks for the other models beside that one.
    return BaseRNAProcessor::resolveModelFile(getModelFileName(Vocals)).parent_path();
}

UUID RemixProcessor::getUniqueIdentifier() const
{
    return m_uuid;
}

juce::Component* RemixProcessor::createUserInterface()
{
    return new RemixUI(this);
}

bool RemixProcessor::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    // The base is called first and its result kept, so it receives the formats even when no models
    // are loaded. Testing hasModels() first in one expression would skip that call.
    const bool stored = SourceSeparation::setFormat(input, output);
    return hasModels() && stored;
}

Signal32 RemixProcessor::process(const Signal32& block, bool bypass)
{
    // Held for the whole call, since m_singleInput and m_outputs are members reused from block to
    // block and the panel changes the stem writers under the same lock.
    const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
    m_singleInput[0] = block;
    SourceSeparation::process(m_singleInput, m_outputs, bypass);
    // Emptied at once so that the member doesn't hold on to the block until the next call.
    m_singleInput[0] = Signal32();
    // Only the first output is returned; with no outputs the result is an empty signal. The loop
    // below then resets every entry, including the one just moved from, but leaves the vector's
    // size as it is.
    Signal32 remix = m_outputs.empty() ? Signal32() : std::move(m_outputs[0]);
    for (Signal32& s : m_outputs)
        s = Signal32();
    return remix;
}

// ---------------------------------------------------------------------------

namespace
{
juce::String withStem(const char* text, const std::string& stem)
{
    // The placeholder is replaced after tr, so the text passed to tr is the same for every stem.
    // With a stem called "Bass", "Toggle this to solo #STEMNAME#" ends as "Toggle this to solo
    // Bass" if tr leaves the text unchanged.
    return widgets::tr(text).replace("#STEMNAME#", juce::String::fromUTF8(stem.c_str()));
}
} // namespace

RemixUI::RemixUI(RemixProcessor* processor) : ProcessorUI(processor), remix(processor)
{
    setLookAndFeel(&theme);
    header.setName("header");
    addAndMakeVisible(header);
    header.attach(this);
    header.addListener(this);

    // The base's first layout takes the size it meets as the smallest one.
    setSize(panelWidth, minimumHeight);
    setSize(panelWidth, panelHeight);
    setDefaultSize(panelWidth, panelHeight);
    // Comes after the sizing above, whose layout passes still found no strips; createMixerControls
    // therefore ends with a layout of its own.
    createMixerControls();

    // The lock is held only while the format is read. The meters get their format before they are
    // registered below, so no audio is written to a meter that has none.
    const AudioFormat output = [&] {
        const std::lock_guard<std::recursive_mutex> lock(processor->getProcessingLock());
        return processor->getOutputFormat();
    }();
    for (int s = 0; s < getNumStrips(); ++s)
    {
        strips[size_t(s)]->meter.setOversamplingFactor(1);
        strips[size_t(s)]->meter.setFormat(output);
    }
    const std::lock_guard<std::recursive_mutex> lock(processor->getProcessingLock());
    for (int s = 0; s < getNumStrips() && s < SourceSeparation::stemCount; ++s)
    {
        // The pointer is remembered so that the destructor can remove exactly the writers added
        // here; entries left null are skipped there.
        writers[size_t(s)] = &strips[size_t(s)]->meter;
        processor->addStemWriter(s, writers[size_t(s)]);
    }
}

RemixUI::~RemixUI()
{
    {
        // Before the meters go: the processing thread never writes into one
        // that is deleted.
        const std::lock_guard<std::recursive_mutex> lock(remix->getProcessingLock());
        for (int s = 0; s < SourceSeparation::stemCount; ++s)
            if (writers[size_t(s)] != nullptr)
                remix->removeStemWriter(s, writers[size_t(s)]);
    }
    header.removeListener(this);
    for (auto& strip : strips)
    {
        strip->solo->removeListener(this);
        strip->mute->removeListener(this);
        // The sliders use the theme member as their look and feel, so they must let go of it
        // before it is destroyed, as the panel itself does below.
        strip->gain->setLookAndFeel(nullptr);
        strip->sensitivity->setLookAndFeel(nullptr);
    }
    strips.clear();
    setLookAndFeel(nullptr);
}

// Builds all strips anew, then loads their values and lays them out. It deletes the old strips
// together with their meters, so it has to run before the meters are registered as stem writers.
void RemixUI::createMixerControls()
{
    for (auto& strip : strips)
    {
        strip->solo->removeListener(this);
        strip->mute->removeListener(this);
    }
    strips.clear();
    const juce::Colour text = theme.findColour(BaseTheme::controlTextColourId);
    for (int s = 0; s < SourceSeparation::stemCount; ++s)
    {
        const std::string& stem = SourceSeparation::getStemName(s);
        auto strip = std::make_unique<Strip>();
        Strip& st = *strip;
        st.name.setName("stemName" + juce::String(s));
        st.name.setText(juce::String::fromUTF8(stem.c_str()), juce::dontSendNotification);
        st.name.setFont(juce::Font(14.0f, juce::Font::bold));
        st.name.setJustificationType(juce::Justification::centred);
        st.name.setColour(juce::Label::textColourId, text.withAlpha(1.0f));
        panel_frame::setUpLabel(st.gainLabel, "gainLabel" + juce::String(s), "Gain (dB)", 14.0f,
                                juce::Justification::centred);
        panel_frame::setUpLabel(st.sensitivityLabel, "sensitivityLabel" + juce::String(s), "Sensitivity (%)", 13.0f,
                                juce::Justification::centred);

        st.gainAxis.setName("gainAxis" + juce::String(s));
        // The same -48 to 12 range as the meter's scale below; change both together.
        st.gainAxis.setRange(-48.0, 12.0);
        st.gainAxis.setMarkerInset(14);
        st.gainAxis.setTickLength(36.0f);
        // The cast selects the 0 to 255 overload of withAlpha: 0x40 is 64 of 255, about a quarter
        // opaque. The float overload used for the name takes 0 to 1.
        st.gainAxis.setColour(Axis::axisMarkerColourId, text.withAlpha(juce::uint8(0x40)));
        st.gainAxis.setColour(Axis::axisTextColourId, text.withAlpha(juce::uint8(0x40)));

        st.meter.setName("levelMeter" + juce::String(s));
        st.meter.compact = 1;
        st.meter.meterMode = int32_t(LevelMeter::LevelMeterMode::k12);
        st.meter.scaleTop = 12.0f;
        st.meter.scaleBottom = -48.0f;
        st.meter.midLevel = -48.0f;
        st.meter.holdTime = 5.0f;
        st.meter.setColour(0x2002000, theme.findColour(BaseTheme::panelColourId));
        st.meter.setColour(0x2002001, theme.findColour(BaseTheme::displayColourId));
        // The scale fields are plain assignments, so the axis and layout are updated once all of
        // them are set.
        st.meter.updateAxis();
        st.meter.updateLayout();

        const auto parameterName = [&](int index) {
            return juce::String::fromUTF8(remix->getParameterDescription(index).name.c_str());
        };
        st.gain = std::make_unique<ProcessorParameterSlider>(parameterName(SourceSeparation::gainIndex(s)));
        st.gain->setSliderStyle(juce::Slider::LinearVertical);
        st.gain->setTextBoxStyle(juce::Slider::TextBoxBelow, false, 60, 24);
        st.gain->setTooltip(withStem("Use this slider to adjust the #STEMNAME# gain", stem));
        st.gain->setLookAndFeel(&theme);
        st.sensitivity =
            std::make_unique<ProcessorParameterSlider>(parameterName(SourceSeparation::sensitivityIndex(s)));
        st.sensitivity->setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
        st.sensitivity->setTextBoxStyle(juce::Slider::TextBoxBelow, false, 60, 24);
        st.sensitivity->setTooltip(
            withStem("Use this knob to adjust the sensitivity of the #STEMNAME# detection", stem));
        st.sensitivity->setLookAndFeel(&theme);

        // Builds a solo or mute button named after its parameter. The connected edges make the two
        // look like one joined pair, S on the left and M on the right.
        const auto makeButton = [&](int index, const char* caption, const char* tip, int edges) {
            auto b = std::make_unique<IconButton>(parameterName(index), withStem(tip, stem));
            b->setButtonText(caption);
            b->setStyleFlags(IconButton::textStyle);
            b->setMarginProportion(1.0f / 6.0f);
            b->setConnectedEdges(edges);
            b->addListener(this);
            return b;
        };
        st.solo = makeButton(SourceSeparation::soloIndex(s), "S", "Toggle this to solo #STEMNAME#",
                             juce::Button::ConnectedOnRight);
        st.mute = makeButton(SourceSeparation::muteIndex(s), "M", "Toggle this to mute #STEMNAME#",
                             juce::Button::ConnectedOnLeft);
        st.mute->setColour(juce::TextButton::buttonOnColourId, juce::Colour(muteOnColour));

        for (juce::Component* c : std::initializer_list<juce::Component*>{
                 &st.name, &st.gainLabel, &st.gainAxis, &st.meter, st.gain.get(), st.solo.get(), st.mute.get(),
                 &st.sensitivityLabel, st.sensitivity.get()})
            addAndMakeVisible(*c);
        // Moving the unique_ptr leaves the Strip where it is, so the child components added above
        // keep valid addresses.
        strips.push_back(std::move(strip));
    }
    updateParameterControls();
    layoutMixer();
}

// Splits the area below the header into equal columns and fills each from both ends; the gain
// slider, axis and meter take the height left in the middle. At a height of 480 the area is 392
// high, the fixed rows use 32 above and 152 below, and 208 remain.
void RemixUI::layoutMixer()
{
    const int W = getWidth(), H = getHeight();
    const int areaX = 16, areaY = std::min(H, 40) + 24;
    const int areaW = std::max(W - 32, 0), areaH = std::max(H - 88, 0);
    // At least 1, because the layout also runs while there are no strips and the width is divided
    // by this.
    const int n = std::max(getNumStrips(), 1);
    const float stripWidth = float(areaW) / float(n);
    for (int s = 0; s < getNumStrips(); ++s)
    {
        Strip& st = *strips[size_t(s)];
        // Both edges are rounded from the exact position, so neighbours share an edge and rounding
        // errors don't add up: 100 pixels over three strips gives edges 0, 33, 67 and 100.
        const int left = std::min(int(std::lround(stripWidth * float(s))), areaW);
        const int right = std::min(int(std::lround(stripWidth * float(s + 1))), areaW);
        const int width = right - left;
        // Centres a column of about 120 pixels. A 150 wide strip gives an inset of 15; a 100 wide
        // one gives -10, so the column keeps its 120 and reaches into its neighbours.
        const int inset = (width - 120) / 2;
        const int x = areaX + left + inset;
        const int c = std::max(width - 2 * inset, 0);
        const int y = areaY;
        // Each slice takes at most what is left.
        int top = y, remaining = areaH;
        const auto fromTop = [&](int height) {
            const int h = std::min(height, remaining);
            const int at = top;
            top += h;
            remaining -= h;
            return std::pair<int, int>{at, h};
        };
        // Successive calls stack upwards from the lower end, so the knob, asked for first, sits
        // lowest. Calls whose result is ignored just leave a gap.
        const auto fromBottom = [&](int height) {
            const int h = std::min(height, remaining);
            remaining -= h;
            return std::pair<int, int>{top + remaining, h};
        };
        const auto [nameY, nameH] = fromTop(16);
        st.name.setBounds(x, nameY, c, nameH);
        const auto [gainLabelY, gainLabelH] = fromTop(16);
        st.gainLabel.setBounds(x, gainLabelY, c, gainLabelH);
        const auto [knobY, knobH] = fromBottom(88);
        // 60 wide about the column centre, for "-100.0 %" in the value box.
        st.sensitivity->setBounds(x + 30, knobY, std::max(c - 60, 0), knobH);
        const auto [labelY, labelH] = fromBottom(20);
        st.sensitivityLabel.setBounds(x, labelY, c, labelH);
        fromBottom(12);
        const auto [rowY, rowH] = fromBottom(24);
        st.solo->setBounds(x + 32, rowY, 28, rowH);
        st.mute->setBounds(x + 60, rowY, 28, rowH);
        fromBottom(8);
        const int y2 = top, rest = remaining;
        st.gain->setBounds(x + 30, y2, std::max(c - 60, 0), rest);
        const int axisWidth = std::min(c, 78);
        st.gainAxis.setBounds(x, y2, axisWidth, std::max(rest - 20, 0));
        // With a column of 120 the axis takes 78 and the meter starts right after it. The offset
        // of 14 matches the axis's marker inset.
        st.meter.setBounds(x + c - std::min(c - axisWidth, 48), y2 + 14, 12, std::max(rest - 52, 0));
    }
}

void RemixUI::paint(juce::Graphics& g)
{
    paintBackground(g, getWidth(), getHeight());
}

void RemixUI::resized()
{
    ProcessorUI::resized();
    header.setBounds(0, 0, getWidth(), 48);
    layoutMixer();
}

void RemixUI::formatChanged(const AudioFormat& input, const AudioFormat& output)
{
    ProcessorUI::formatChanged(input, output);
    for (auto& strip : strips)
        strip->meter.setFormat(output);
}

void RemixUI::updateParameterControls()
{
    for (int s = 0; s < getNumStrips(); ++s)
    {
        Strip& st = *strips[size_t(s)];
        // Attaches the slider to its parameter, while the buttons are set by hand without
        // notification, so that showing a value isn't taken for a user's change.
        st.gain->attach(remix, SourceSeparation::gainIndex(s));
        st.mute->setToggleState(remix->getParameterValue(SourceSeparation::muteIndex(s)) > 0.5f,
                                juce::dontSendNotification);
        st.solo->setToggleState(remix->getParameterValue(SourceSeparation::soloIndex(s)) > 0.5f,
                                juce::dontSendNotification);
        st.sensitivity->attach(remix, SourceSeparation::sensitivityIndex(s));
    }
}

void RemixUI::buttonClicked(juce::Button* button)
{
    // Taken before the parameter changes, so the stored state still has the old value.
    remix->storeUndoState();
    for (int s = 0; s < getNumStrips(); ++s)
    {
        Strip& st = *strips[size_t(s)];
        const bool mute = button == st.mute.get();
        if (!mute && button != st.solo.get())
            continue;
        // The click handler flips the state itself and then writes it as 1 or 0, which
        // updateParameterControls reads back against 0.5.
        button->setToggleState(!button->getToggleState(), juce::dontSendNotification);
        const int index = mute ? SourceSeparation::muteIndex(s) : SourceSeparation::soloIndex(s);
        remix->setParameterValue(index, button->getToggleState() ? 1.0f : 0.0f, nullptr, false);
        return;
    }
}

void RemixUI::showCustomAboutWindow(bool& handled)
{
    handled = true;
    VelkQuavixAboutDialog::launch(this, juce::String::fromUTF8(remix->getName().c_str()));
}
} // namespace velk::audio
