/*
 * Mixes each output channel from weighted input channels, with a level in percent and an invert
 * switch for every pair. The panel's controls only write parameters; process() notices a change at
 * the start of a block, has updateWeightMatrix() rebuild the matrix and converts the block with
 * it. Format and block size changes take the same processing lock and size the pool of output
 * blocks. The panel has one tab per output with one column per input, both counted from the
 * processor's input format.
 */
#include "effects/restoration/ChannelMixerProcessor.h"

#include "core/Localization.h"
#include "engine/ProcessorIdentifiers.h"
#include "ui/widgets/WidgetSupport.h"

#include <algorithm>
#include <mutex>

namespace velk::audio
{
const UUID ChannelMixerProcessor::m_uuid = processor_ids::ChannelMixerProcessor;

ChannelMixerProcessor::ChannelMixerProcessor()
{
    for (int o = 0; o < maxChannels; ++o)
        for (int i = 0; i < maxChannels; ++i)
        {
            // Input first, then output, counted from 1: i = 0 and o = 1 give "Ch1->Ch2Level" and
            // "Ch1->Ch2Invert".
            const std::string pair = "Ch" + std::to_string(i + 1) + "->Ch" + std::to_string(o + 1);
            auto& level = m_levels[size_t(levelIndex(o, i))];
            // The defaults form an identity matrix: 100 % where input and output are the same
            // channel and 0 % elsewhere, so each channel passes to itself unchanged.
            level.initialize(pair + "Level", "%", 0.0f, 100.0f, i == o ? 100.0f : 0.0f, 1);
            auto& invert = m_inverts[size_t(levelIndex(o, i))];
            invert.initialize(pair + "Invert", "", false);
        }
    for (int k = 0; k < invertOffset; ++k)
    {
        // Levels fill slots 0 to invertOffset - 1 and inverts the same number after them in the
        // same order, so slot invertOffset + k inverts the pair whose level is in slot k.
        // process() relies on this unbroken range when it looks for changes.
        setParameterSlot(k, &m_levels[size_t(k)]);
        setParameterSlot(invertOffset + k, &m_inverts[size_t(k)]);
    }
    initializePresetHandling(this);
}

ChannelMixerProcessor::~ChannelMixerProcessor() = default;

bool ChannelMixerProcessor::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    // Refused before the lock and the base class are reached, so the format, weights and pool in
    // use stay as they are.
    if (input.getNumOfChannels() > maxChannels || output.getNumOfChannels() > maxChannels)
        return false;
    const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
    const bool accepted = ChannelFormatConversion::setFormat(input, output);
    if (accepted)
    {
        // The base class has to accept the format first, since the weights are sized from it. The
        // pool comes last, because it reads its channel count from the new matrix.
        updateWeightMatrix();
        reserveOutputs();
    }
    return accepted;
}

void ChannelMixerProcessor::setEstimatedBlockSize(int samples)
{
    const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
    // The base class stores the size first; reserveOutputs() then reads it back.
    ChannelFormatConversion::setEstimatedBlockSize(samples);
    reserveOutputs();
}

void ChannelMixerProcessor::reserveOutputs()
{
    // One block held by the caller and the next one.
    m_outputPool.reserve(2, getMatrix().getNumOfChannels(), getEstimatedBlockSize());
}

// Builds a square matrix with a row per output and a column per input, sized by the input's
// channel count. The lock is taken again although setFormat() and process() already hold it, which
// works because the mutex is recursive.
void ChannelMixerProcessor::updateWeightMatrix()
{
    const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
    const int n = std::min(getInputFormat().getNumOfChannels(), int(maxChannels));
    // Allocates only when the size changes, so a level moved during playback reuses the buffer.
    // Old values need no clearing, as the loops write every cell.
    if (m_weights.getData() == nullptr || m_weights.getNumOfChannels() != n || m_weights.getNumOfSamples() != n)
        m_weights = Signal32(n, n, 0.0f);
    for (int o = 0; o < n; ++o)
    {
        float* row = m_weights.getWritePointer(o);
        for (int i = 0; i < n; ++i)
        {
            const float level = m_levels[size_t(levelIndex(o, i))].getAsFloatValue();
            // Percent becomes a factor, negative when inverted: a level of 50 gives 0.5, or -0.5
            // with the switch on.
            row[i] = m_inverts[size_t(levelIndex(o, i))].getAsFloatValue() > 0.5f ? level / -100.0f : level / 100.0f;
        }
    }
    replaceMatrix(m_weights);
}

Signal32 ChannelMixerProcessor::process(const Signal32& block, bool bypass)
{
    const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
    // The range is inclusive and covers all level and invert slots. This comes before the bypass
    // test, so the weights follow the parameters even while the block passes unchanged.
    if (consumeParametersModified(0, 2 * invertOffset - 1))
        updateWeightMatrix();
    // Without an accepted format there is no matrix: the block passes.
    if (bypass || getMatrix().getNumOfChannels() == 0)
        return block;
    // Output blocks come from a pool, since later processors may keep them.
    if (block.getData() != nullptr && block.getNumOfSamples() > 0)
        if (Signal32* slot = m_outputPool.find(getMatrix().getNumOfChannels(), block.getNumOfSamples()))
        {
            convertInto(block, *slot);
            return *slot;
        }
    // Reached for an empty block or when the pool returns no slot; the result then goes into a new
    // signal instead of a pooled one.
    Signal32 result;
    convertInto(block, result);
    return result;
}

std::string ChannelMixerProcessor::getName() const
{
    return localization::translate("Channel Mixer");
}

UUID ChannelMixerProcessor::getUniqueIdentifier() const
{
    return m_uuid;
}

// The panel is created with new and no pointer to it is kept, so the caller has to delete it.
juce::Component* ChannelMixerProcessor::createUserInterface()
{
    return new ChannelMixerUI(this);
}

// ---------------------------------------------------------------------------

namespace
{
juce::String speakerName(const AudioFormat& format, int channel)
{
    // The descriptions are filled in on demand: a count that differs from the number of speakers
    // means they have not been brought up to date.
    if (format.speakerDescriptions.size() != format.speakers.size())
        format.updateSpeakerDescriptions();
    // A channel without a description gets an empty name instead of an access past the end.
    if (channel < 0 || size_t(channel) >= format.speakerDescriptions.size())
        return {};
    return juce::String::fromUTF8(format.speakerDescriptions[size_t(channel)]->name.c_str());
}
} // namespace

// Builds the strip for one output: a label, a level slider and an invert toggle for each input.
// The three vectors grow together, so one index means the same input channel in all of them, which
// the methods below depend on. The toggles get their state only from synchronise(), so that has to
// be called after construction.
OutputChannelControls::OutputChannelControls(ChannelMixerUI& panel, ChannelMixerProcessor& p, const AudioFormat& format,
                                             int outputChannel)
    : owner(panel), speakers(format.speakers), sampleRate(format.sampleRate), processor(p), output(outputChannel)
{
    const int n = std::min(format.getNumOfChannels(), int(ChannelMixerProcessor::maxChannels));
    for (int i = 0; i < n; ++i)
    {
        auto label = std::make_unique<juce::Label>();
        label->setText(speakerName(format, i) + " (%)", juce::dontSendNotification);
        label->setFont(juce::Font(13.0f, juce::Font::plain).withTypefaceStyle("Regular"));
        label->setJustificationType(juce::Justification::centred);
        label->setEditable(false, false, false);
        label->setMinimumHorizontalScale(1.0f);
        addAndMakeVisible(*label);
        labels.push_back(std::move(label));

        auto slider = std::make_unique<ProcessorParameterSlider>(
            juce::String::fromUTF8(processor.getParameterDescription(ChannelMixerProcessor::levelIndex(output, i))
                                       .name.c_str()));
        slider->setSliderStyle(juce::Slider::LinearVertical);
        slider->setTextBoxStyle(juce::Slider::TextBoxBelow, false, 60, 20);
        slider->addListener(this);
        slider->attach(&processor, ChannelMixerProcessor::levelIndex(output, i));
        addAndMakeVisible(*slider);
        sliders.push_back(std::move(slider));

        auto invert = std::make_unique<juce::ToggleButton>(widgets::tr("Invert") + juce::String::fromUTF8(" (\xc3\x98)"));
        invert->addListener(this);
        addAndMakeVisible(*invert);
        inverts.push_back(std::move(invert));
    }
}

OutputChannelControls::~OutputChannelControls() = default;

void OutputChannelControls::resized()
{
    const int h = getHeight();
    for (size_t k = 0; k < sliders.size(); ++k)
    {
        // Columns are 96 wide and start at 16, so the third begins at 208. At a height of 400 the
        // slider covers y 40 to 352 and the toggle starts at 360.
        const int x = 16 + 96 * int(k);
        labels[k]->setBounds(x, 12, 96, 32);
        sliders[k]->setBounds(x, 40, 96, h - 88);
        inverts[k]->setBounds(x + 12, h - 40, 96, 24);
    }
}

// Finds the input channel by the button's place in the vector. The toggle has already changed
// state when this is called, so its state is the new value.
void OutputChannelControls::buttonClicked(juce::Button* button)
{
    for (size_t i = 0; i < inverts.size(); ++i)
        if (inverts[i].get() == button)
            processor.setParameterValue(ChannelMixerProcessor::invertIndex(output, int(i)),
                                        button->getToggleState() ? 1.0f : 0.0f, nullptr, true);
}

void OutputChannelControls::synchronise()
{
    for (size_t k = 0; k < sliders.size(); ++k)
    {
        const int i = int(k);
        // Set without notification, since a notification would call buttonClicked() and write the
        // value just read back to the processor. The limit of 0.5 is the one updateWeightMatrix()
        // uses.
        inverts[k]->setToggleState(processor.getParameterValue(ChannelMixerProcessor::invertIndex(output, i)) > 0.5f,
                                   juce::dontSendNotification);
        sliders[k]->attach(&processor, ChannelMixerProcessor::levelIndex(output, i));
    }
}

ChannelMixerUI::ChannelMixerUI(ChannelMixerProcessor* processor) : ProcessorUI(processor), mixer(processor)
{
    header.setName("header");
    addAndMakeVisible(header);
    addAndMakeVisible(tabs);
    tabs.setTabBarDepth(32);
    setSize(panelWidth, panelHeight);
    header.attach(this);
    updateParameterControls();
}

ChannelMixerUI::~ChannelMixerUI() = default;

void ChannelMixerUI::paint(juce::Graphics& g)
{
    layer.paint(g);
}

void ChannelMixerUI::resized()
{
    ProcessorUI::resized();
    header.setBounds(0, 0, getWidth(), 56);
    // The tabs begin 8 pixels above the header's lower edge. They were added after it and
    // therefore lie on top there.
    tabs.setBounds(16, 48, getWidth() - 32, getHeight() - 64);
}

// Gives null for an index without a tab, so callers can use it without checking the range.
OutputChannelControls* ChannelMixerUI::getStrip(int output)
{
    return output >= 0 && output < tabs.getNumTabs() ? dynamic_cast<OutputChannelControls*>(tabs.getTabContentComponent(output))
                                                     : nullptr;
}

void ChannelMixerUI::updateParameterControls()
{
    const AudioFormat format = mixer->getInputFormat();
    const int n = std::min(format.getNumOfChannels(), int(ChannelMixerProcessor::maxChannels));
    // Rebuilds the tabs only when the channel count changes. Otherwise the existing strips are
    // just synchronised, which leaves the selected tab alone.
    if (tabs.getNumTabs() != n)
    {
        tabs.clearTabs();
        for (int o = 0; o < n; ++o)
        {
            auto* strip = new OutputChannelControls(*this, *mixer, format, o);
            strip->synchronise();
            strip->setSize(800, 400);
            // The last argument hands the strip to the tabs, which delete it when they are
            // cleared; that is why it is created with a plain new.
            tabs.addTab(speakerName(format, o), juce::Colours::white.withAlpha(juce::uint8(0x1a)), strip, true);
        }
        // Without input channels there are no tabs, and so none to select.
        if (n > 0)
            tabs.setCurrentTabIndex(0, true);
        return;
    }
    for (int o = 0; o < n; ++o)
        if (auto* strip = getStrip(o))
            strip->synchronise();
}
} // namespace velk::audio
