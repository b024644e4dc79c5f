/*
 * Builds the panel of a removal effect and keeps it in step with its processor. Parameter values
 * flow in through updateParameterControls and updateBands; drags, resets and toggle clicks flow
 * back through the listener callbacks as parameter writes. Both directions share one table that
 * maps a band number to its parameters, and both convert between emphasis in percent and the
 * editor's gain in tenths of that. Separately, a timer takes the two display spectra from the
 * processor under its lock and gives them to the editor.
 */
#include "dsp/neural/removal/BaseRNAUI.h"
#include "ui/widgets/VelkQuavixAboutDialog.h"

#include "core/PropertyContainer.h"

#include <cmath>
#include <mutex>

namespace velk::audio
{
namespace
{
using Band = EqualizerCurveEditor::BandDefinition;

// The parameters each band writes: frequency, emphasis, bandwidth (peak), slope.
struct BandParameters
{
    // Parameter indices. A bandwidth of -1 marks a band without that parameter, and the code below
    // tests for it before using the index.
    int enable, frequency, emphasis, bandwidth, slope;
    // Alpha, red, green, blue from the top byte down, as juce::Colour takes it.
    juce::uint32 colour;
    int type;
};
// The position in this table is the band number used by the editor and by the callbacks: 0 low
// shelf, 1 peak, 2 high shelf. Reordering the rows would send a band's drags to another band's
// parameters.
constexpr BandParameters bandParameters[3] = {
    {BaseRNAProcessor::LowShelfEnableIndex, BaseRNAProcessor::LowShelfFrequencyIndex,
     BaseRNAProcessor::LowShelfEmphasisIndex, -1, BaseRNAProcessor::LowShelfSlopeIndex, 0xFFFF0000u, 0},
    {BaseRNAProcessor::PeakEnableIndex, BaseRNAProcessor::PeakFrequencyIndex, BaseRNAProcessor::PeakEmphasisIndex,
     BaseRNAProcessor::PeakBandwidthIndex, BaseRNAProcessor::PeakSlopeIndex, 0xFF05FF00u, 1},
    {BaseRNAProcessor::HighShelfEnableIndex, BaseRNAProcessor::HighShelfFrequencyIndex,
     BaseRNAProcessor::HighShelfEmphasisIndex, -1, BaseRNAProcessor::HighShelfSlopeIndex, 0xFF0500FFu, 2}};

// The parameters a drag or a reset touches: three for a shelf, four for the peak. The enable
// switch is left out, so neither one turns a band on or off.
std::vector<int> parametersOfBand(int band)
{
    // A band number of -1 arrives here when no band is active; the empty list turns the callers'
    // loops into no-ops.
    if (band < 0 || band > 2)
        return {};
    const BandParameters& b = bandParameters[band];
    std::vector<int> list {b.frequency, b.emphasis};
    if (b.bandwidth >= 0)
        list.push_back(b.bandwidth);
    list.push_back(b.slope);
    return list;
}

// Icons: a headphone for the solo toggle, the three band shapes.
const char* const soloIcon =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="128" height="96" viewBox="0 0 128 96">)"
    R"(<path d="M24 72 V52 A40 40 0 0 1 104 52 V72" fill="none" stroke="#ffffff" stroke-width="8"/>)"
    R"(<rect x="16" y="56" width="20" height="32" rx="4" fill="#ffffff"/>)"
    R"(<rect x="92" y="56" width="20" height="32" rx="4" fill="#ffffff"/></svg>)";
// SVG y grows downwards, so a path from y 16 to y 48 is high on the left and low on the right.
const char* const lowShelfIcon =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="128" height="64" viewBox="0 0 128 64">)"
    R"(<path d="M8 16 H44 C64 16 64 48 84 48 H120" fill="none" stroke="#ffffff" stroke-width="6"/></svg>)";
const char* const peakIcon =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="128" height="64" viewBox="0 0 128 64">)"
    R"(<path d="M8 48 H36 C52 48 52 12 64 12 C76 12 76 48 92 48 H120" fill="none" stroke="#ffffff" stroke-width="6"/></svg>)";
const char* const highShelfIcon =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="128" height="64" viewBox="0 0 128 64">)"
    R"(<path d="M8 48 H44 C64 48 64 16 84 16 H120" fill="none" stroke="#ffffff" stroke-width="6"/></svg>)";

// Text that does not parse as XML gives a null drawable instead of an error.
std::unique_ptr<juce::Drawable> iconFrom(const char* svg)
{
    if (auto xml = juce::XmlDocument::parse(juce::String(svg)))
        return juce::Drawable::createFromSVG(*xml);
    return nullptr;
}
} // namespace

// Describes the handle in focus in the unit of its parameter. A band's main handle has the band
// number as its id; the bandwidth and slope handles have ids of their own and refer to the active
// band.
void BaseRNAUI::EmphasisEditor::updateCursorText()
{
    const int active = getActiveBand();
    if (active < 0)
    {
        cursorInfo.clear();
        return;
    }
    const Band b = getBand(active);
    const int focused = getFocusedHandleId();
    // Gain and slope are held in tenths of a percentage, so a gain of 2.5 reads as 25.0%.
    if (focused == active)
        cursorInfo = getFrequencyInfo(b.frequency) + juce::String::formatted(", %.1f%%", double(b.gain) * 10.0);
    else if (focused == lowerBandwidthHandleId || focused == upperBandwidthHandleId)
        cursorInfo = juce::String::formatted(juce::translate("%.2f oct."), double(b.bandwidth));
    else if (focused == lowerSlopeHandleId || focused == upperSlopeHandleId)
        cursorInfo = juce::String::formatted(juce::translate("%.1f %%/oct."), double(b.slope) * 10.0);
    else
        cursorInfo.clear();
}

// The processor is kept as a plain pointer and used by the timer, so it must not be null and must
// outlive the panel. The order below matters: the sliders are attached and the editor's ranges set
// before updateParameterControls fills them.
BaseRNAUI::BaseRNAUI(BaseRNAProcessor* processor)
    : ProcessorUI(processor), rna(processor),
      soloButton("Solo Noise",
                 juce::translate("Listen to the signal that was removed during the zuveroz process (residual signal).")),
      lowShelfButton("Low Shelf Enable", juce::translate("Toggle low shelf sensitivity filter")),
      highShelfButton("High Shelf Enable", juce::translate("Toggle high shelf sensitivity filter")),
      peakButton("Peak Enable", juce::translate("Toggle peak sensitivity filter"))
{
    maximumFrequency = float(getCurrentSampleRate() / 2.0);

    header.setName("header");
    levelAxis.setName("spectrumAxis");
    frequencyAxis.setName("horizontalAxis");
    editor.setName("spectrumCurveEditor");
    emphasisAxis.setName("emphasisAxis");
    attenuationLabel.setText(juce::translate("Maximum\nattenuation (dB)"), juce::dontSendNotification);
    sensitivityLabel.setText(juce::translate("Sensitivity\n(%)"), juce::dontSendNotification);
    spectrumLabel.setText(juce::translate("Spectrum Analyzer"), juce::dontSendNotification);
    styleLabel(attenuationLabel, juce::Justification::centred);
    styleLabel(sensitivityLabel, juce::Justification::centred);
    styleLabel(spectrumLabel, juce::Justification::centredLeft);

    attenuationKnob.setSliderStyle(juce::Slider::RotaryVerticalDrag);
    attenuationKnob.setTextBoxStyle(juce::Slider::TextBoxBelow, false, 60, 20);
    attenuationKnob.setTooltip(juce::translate("The maximum attenuation allowed. You can use this to limit the amount "
                                               "of noise reduction if processing artifacts are audible."));
    sensitivitySlider.setSliderStyle(juce::Slider::LinearVertical);
    sensitivitySlider.setTextBoxStyle(juce::Slider::TextBoxBelow, false, 60, 20);
    sensitivitySlider.setTooltip(juce::translate("Sensitivity of the unwanted signal detection"));
    attenuationKnob.addListener(this);
    sensitivitySlider.addListener(this);

    soloButton.setButtonText(juce::translate("Solo noise"));
    soloButton.setStyleFlags(IconButton::iconStyle | IconButton::textStyle);
    // The three toggles sit side by side right above the editor, in the order low shelf, peak,
    // high shelf; the connected edges are those where a neighbour or the editor touches.
    setUpToggle(lowShelfButton, "LS", nullptr, juce::Button::ConnectedOnRight | juce::Button::ConnectedOnBottom);
    setUpToggle(highShelfButton, "HS", nullptr, juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnBottom);
    setUpToggle(peakButton, "P", nullptr,
                juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight | juce::Button::ConnectedOnBottom);
    soloButton.addListener(this);

    // The list type is spelled out because pointers to different component classes have no common
    // type to deduce.
    for (juce::Component* c : std::initializer_list<juce::Component*> {
             &header, &levelAxis, &frequencyAxis, &attenuationKnob, &attenuationLabel, &editor, &emphasisAxis,
             &soloButton, &sensitivitySlider, &sensitivityLabel, &lowShelfButton, &highShelfButton, &peakButton,
             &spectrumLabel})
        addAndMakeVisible(c);

    // Resizable from 632 x 304 up; the first size laid out is the minimum.
    resizable = true;
    // setSize runs resized() at once, so this first call also places the sensitivity label, which
    // later layouts leave alone.
    setSize(minimumWidth, minimumHeight);
    setSize(initialWidth, initialHeight);
    // The lower limit has to stay above zero, as the axis is logarithmic and the grid divides by
    // it.
    minimumFrequency = 20.0f;

    header.attach(this);
    header.addListener(this);

    attenuationKnob.attach(processor, BaseRNAProcessor::MaximumAttenuationIndex);
    sensitivitySlider.attach(processor, BaseRNAProcessor::SensitivityIndex);

    levelAxis.setPlacement(Axis::left);
    levelAxis.setRange(minimumLevel, maximumLevel);
    levelAxis.setTitle(juce::translate("Spectral level (dB)"));
    frequencyAxis.setPlacement(Axis::bottom);
    frequencyAxis.setValueMapping(std::make_shared<LogarithmicValueMapping>());
    frequencyAxis.setRange(minimumFrequency, maximumFrequency);
    frequencyAxis.setTitle(juce::translate("Frequency (Hz)"));
    float low = 0.0f, high = 0.0f;
    // The low shelf's emphasis range sets the right-hand scale for all three bands.
    processor->getParameterRange(BaseRNAProcessor::LowShelfEmphasisIndex, low, high);
    emphasisAxis.setPlacement(Axis::right);
    emphasisAxis.setRange(low, high);
    emphasisAxis.setTitle(juce::translate("Sensitivity curve (%)"));

    // The axis counts in percent and the editor in tenths of it: a range of -100 to 100 would give
    // gains from -10 to 10. Both must cover the same span, or the curve would not match the axis
    // beside it.
    editor.minGain = 0.1f * low;
    editor.maxGain = 0.1f * high;
    editor.minMagnitude = minimumLevel;
    editor.maxMagnitude = maximumLevel;
    // The editor keeps a pointer to the axis. The axis is declared before the editor in the class,
    // so it is destroyed after it.
    editor.frequencyAxis = &frequencyAxis;
    editor.setColour(EqualizerCurveEditor::sumCurveFillColourId, juce::Colours::transparentBlack);
    editor.edgeMarkers = false;
    editor.addListener(this);

    soloButton.setIcon(iconFrom(soloIcon));
    lowShelfButton.setIcon(iconFrom(lowShelfIcon));
    peakButton.setIcon(iconFrom(peakIcon));
    highShelfButton.setIcon(iconFrom(highShelfIcon));

    updateParameterControls();
    spectrumTimer.startTimer(timerIntervalMs);
}

BaseRNAUI::~BaseRNAUI()
{
    // Stopped first, because its callback reads the processor and writes to the editor.
    spectrumTimer.stopTimer();
    editor.removeListener(this);
    header.removeListener(this);
}

void BaseRNAUI::styleLabel(juce::Label& label, juce::Justification justification)
{
    label.setFont(juce::Font(13.0f, juce::Font::plain));
    label.setEditable(false, false, false);
    label.setColour(juce::TextEditor::textColourId, juce::Colours::black);
    label.setColour(juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    label.setJustificationType(justification);
}

void BaseRNAUI::setUpToggle(IconButton& button, const char* text, const char*, int connectedEdges)
{
    button.setButtonText(juce::translate(text));
    button.setStyleFlags(IconButton::iconStyle | IconButton::textStyle);
    button.setConnectedEdges(connectedEdges);
    button.addListener(this);
}

void BaseRNAUI::paint(juce::Graphics& g)
{
    paintBackground(g, getWidth(), getHeight());
}

// The left column has a fixed width and the graph takes the rest. At 784 x 368 the editor covers
// 576 x 224 from (152, 72). The level axis ends at its left edge and the emphasis axis starts at
// its right edge, 728. The axes run 16 pixels past the editor at both ends, so a change to the
// editor's margins has to be repeated in all three axes.
void BaseRNAUI::resized()
{
    ProcessorUI::resized();
    const int w = getWidth(), h = getHeight();
    header.setBounds(0, 0, w, 48);
    levelAxis.setBounds(104, 56, 48, h - 112);
    frequencyAxis.setBounds(136, h - 72, w - 176, 40);
    attenuationKnob.setBounds(8, h - 96, 104, 84);
    attenuationLabel.setBounds(8, h - 126, 104, 32);
    editor.setBounds(152, 72, w - 208, h - 144);
    emphasisAxis.setBounds(w - 56, 56, 48, h - 112);
    soloButton.setBounds(w - 192, h - 40, 136, 28);
    sensitivitySlider.setBounds(8, 80, 104, h - 216);
    // Widths of 35, 36 and 36 make the toggles meet without a gap, and their bottom edge at 72 is
    // the top of the editor.
    lowShelfButton.setBounds(w - 165, 52, 35, 20);
    peakButton.setBounds(w - 130, 52, 36, 20);
    highShelfButton.setBounds(w - 94, 52, 36, 20);
    spectrumLabel.setBounds(148, 54, w - 360, 16);
    // Placed once; it does not follow the size.
    if (sensitivityLabel.getBounds().isEmpty())
        sensitivityLabel.setBounds(8, 50, 104, 32);
    editor.updateCurves();
}

// Reads the whole state back from the processor, so it can be run again after any change. Nothing
// here notifies listeners; otherwise showing a value would count as the user setting it.
void BaseRNAUI::updateParameterControls()
{
    auto* p = getProcessor();
    for (ProcessorParameterSlider* s : {&sensitivitySlider, &attenuationKnob})
    {
        const int index = s->getParameterIndex();
        // A slider that is not attached yet, or whose parameter this processor lacks, keeps its
        // present range.
        if (index < 0 || !p->hasParameter(index))
            continue;
        float low = 0.0f, high = 0.0f;
        p->getParameterRange(index, low, high);
        const auto d = p->getParameterDescription(index);
        // The range comes before the value, since a JUCE slider clips what it is given to its
        // current range. The step follows the decimals shown: one decimal place gives 0.1.
        s->setRange(low, high, std::pow(10.0, -d.numDecimalPlaces));
        s->setValue(p->getParameterValue(index), juce::dontSendNotification);
    }

    // Read again each time, as the sample rate may have changed with the format.
    maximumFrequency = float(getCurrentSampleRate() / 2.0);
    frequencyAxis.setRange(minimumFrequency, maximumFrequency);
    editor.minFrequency = minimumFrequency;
    editor.maxFrequency = maximumFrequency;
    editor.sampleRate = getCurrentSampleRate();

    const auto on = [p](int index) { return p->getParameterValue(index) > 0.5f; };
    soloButton.setToggleState(on(BaseRNAProcessor::SoloNoiseIndex), juce::dontSendNotification);
    lowShelfButton.setToggleState(on(BaseRNAProcessor::LowShelfEnableIndex), juce::dontSendNotification);
    peakButton.setToggleState(on(BaseRNAProcessor::PeakEnableIndex), juce::dontSendNotification);
    highShelfButton.setToggleState(on(BaseRNAProcessor::HighShelfEnableIndex), juce::dontSendNotification);

    // Frequency grid at 20, 30, ... 100, 200, ... below the top frequency.
    editor.xGrid.clear();
    // Without a top frequency above the bottom one, as with a sample rate of zero, the logarithm
    // below would give no usable span, so the grid stays empty.
    if (minimumFrequency < maximumFrequency)
    {
        const double span = std::log10(double(maximumFrequency) / minimumFrequency);
        double step = 10.0;
        for (double f = 20.0; f < maximumFrequency;)
        {
            // Position as a fraction of the logarithmic width: between 20 and 24000 Hz, 200 Hz
            // lies at 1 / 3.079, about 0.325.
            editor.xGrid.push_back(float(std::log10(f / minimumFrequency) / span));
            f += step;
            // The step grows tenfold on reaching a power of ten: 90, 100, then 200. The small
            // tolerance absorbs rounding in the sum. With a top of 24000 Hz the last line is at
            // 20000.
            if (f >= 10.0 * step - 1e-9 * step)
                step *= 10.0;
        }
    }
    editor.yGrid.clear();
    for (int i = -10; i < 10; ++i)
        editor.yGrid.push_back(float(i) / 10.0f);

    // Comes after the frequency limits, which the editor needs for the bands.
    updateBands();
}

// Copies the parameters of the three bands into the editor. While at least one band is on, a
// disabled band stays there with its values under type 8; once all are off, the bands and their
// curves are taken out.
void BaseRNAUI::updateBands()
{
    auto* p = getProcessor();
    bool any = false;
    for (int band = 0; band < 3; ++band)
    {
        const BandParameters& b = bandParameters[band];
        const bool enabled = p->getParameterValue(b.enable) > 0.5f;
        any = any || enabled;
        Band d;
        d.type = enabled ? b.type : 8;
        d.frequency = p->getParameterValue(b.frequency);
        // Percent to tenths: an emphasis of 35 becomes a gain of 3.5. bandDefinitionChanged
        // multiplies by ten on the way back.
        d.gain = p->getParameterValue(b.emphasis) * 0.1f;
        // A shelf has no bandwidth parameter; the 1.0 merely fills the field and is not written
        // back.
        d.bandwidth = b.bandwidth >= 0 ? p->getParameterValue(b.bandwidth) : 1.0f;
        d.slope = p->getParameterValue(b.slope);
        d.resonance = 0.0f;
        d.channelMode = 0;
        d.fixedSlope = false;
        d.colour = juce::Colour(b.colour);
        d.solo = false;
        d.bypass = false;
        editor.setBand(band, d);
    }
    if (!any)
    {
        for (int band = 0; band < 3; ++band)
            editor.removeBand(band);
        for (int id : {4097, 4098, 4099, 4100, 4096})
            editor.removeCurve(id);
        editor.updateHandles();
        editor.updateCurves();
        // With -1 as the active band, the cursor text is cleared and a gesture finds no
        // parameters.
        editor.setActiveBand(-1);
    }
    editor.repaint();
}

// Takes an edit made in the editor to the parameters. The definition is a reference and is changed
// in place, so the caller sees the limited frequency, slope and bandwidth too.
void BaseRNAUI::bandDefinitionChanged(EqualizerCurveEditor*, int band, Band& d)
{
    auto* p = getProcessor();
    float low = 0.0f, high = 0.0f;
    // The low shelf's limits for frequency and slope serve the peak and the high shelf as well.
    p->getParameterRange(BaseRNAProcessor::LowShelfFrequencyIndex, low, high);
    d.frequency = juce::jlimit(low, high, d.frequency);
    p->getParameterRange(BaseRNAProcessor::LowShelfEmphasisIndex, low, high);
    d.gain = juce::jlimit(low, high, d.gain);
    p->getParameterRange(BaseRNAProcessor::LowShelfSlopeIndex, low, high);
    d.slope = juce::jlimit(low, high, d.slope);
    p->getParameterRange(BaseRNAProcessor::PeakBandwidthIndex, low, high);
    d.bandwidth = juce::jlimit(low, high, d.bandwidth);
    // Tested after the limits, so an unknown band number still gets its definition limited but
    // writes nothing.
    if (band < 0 || band > 2)
        return;
    const BandParameters& b = bandParameters[band];
    p->setParameterValue(b.frequency, d.frequency, nullptr, true);
    p->setParameterValue(b.emphasis, d.gain * 10.0f, nullptr, true);
    if (b.bandwidth >= 0)
        p->setParameterValue(b.bandwidth, d.bandwidth, nullptr, true);
    p->setParameterValue(b.slope, d.slope, nullptr, true);
}

// The undo state is stored before the first change, so that undoing returns to the values from
// before the drag. bandDefinitionChanged stores none, which keeps a long drag from filling the
// undo list.
void BaseRNAUI::handleDragStarted(CurveEditor*, int, CurveEditor::Handle&)
{
    if (auto* settings = getSettingsManager())
        settings->storeUndoState();
    bandGestureChange(true, &editor, editor.getActiveBand());
}

// Ends the gestures of the band active now, so the active band must be the one the drag started
// with for the begin and end calls to pair up.
void BaseRNAUI::handleDragEnded(CurveEditor*, int, CurveEditor::Handle&)
{
    bandGestureChange(false, &editor, editor.getActiveBand());
}

// Opens or closes a gesture on all parameters of the band, not just the one being moved, because
// bandDefinitionChanged writes them together.
void BaseRNAUI::bandGestureChange(bool begin, EqualizerCurveEditor*, int band)
{
    auto* p = getProcessor();
    for (int index : parametersOfBand(band))
    {
        if (!p->hasParameter(index))
            continue;
        if (begin)
            p->beginParameterGesture(index);
        else
            p->endParameterGesture(index);
    }
}

// A band of -1 means all three, ten parameters in total: three, four and three. The toggles keep
// their state.
void BaseRNAUI::resetBand(EqualizerCurveEditor*, int band)
{
    auto* p = getProcessor();
    std::vector<int> indices;
    if (band == -1)
        for (int b = 0; b < 3; ++b)
            for (int i : parametersOfBand(b))
                indices.push_back(i);
    else
        indices = parametersOfBand(band);
    for (int index : indices)
        p->resetParameterValue(index);
    // The editor is filled from the processor again, so it shows the default values.
    updateBands();
}

// For other effects the flag is left as the caller set it, so the caller can tell that no window
// was opened here.
void BaseRNAUI::showCustomAboutWindow(bool& handled)
{
    if (rna == nullptr || !rna->isQuavixCollaboration())
        return;
    handled = true;
    VelkQuavixAboutDialog::launch(getParentComponent() != nullptr ? getParentComponent() : this,
                                  juce::String::fromUTF8(rna->getName().c_str()));
}

void BaseRNAUI::buttonClicked(juce::Button* button)
{
    int index = -1;
    if (button == &soloButton)
        index = BaseRNAProcessor::SoloNoiseIndex;
    else if (button == &lowShelfButton)
        index = BaseRNAProcessor::LowShelfEnableIndex;
    else if (button == &highShelfButton)
        index = BaseRNAProcessor::HighShelfEnableIndex;
    else if (button == &peakButton)
        index = BaseRNAProcessor::PeakEnableIndex;
    // A button that stands for no parameter must not leave an undo step behind.
    if (index < 0)
        return;
    // Stored before the write, so the step holds the old value.
    if (auto* settings = getSettingsManager())
        settings->storeUndoState();
    // Writes the opposite of the state shown: a lit button gives 0. This relies on the button not
    // flipping itself on a click, since JUCE would do that before calling listeners and the old
    // value would be written again.
    getProcessor()->setParameterValueAndNotifyAsGesture(index, button->getToggleState() ? 0.0f : 1.0f);
}

// Holds the lock just long enough to copy two handles, not the samples, and draws from the copies
// with the lock released, so audio processing does not wait for the editor.
void BaseRNAUI::refreshSpectra()
{
    Signal32 input, removed;
    {
        const std::lock_guard<std::recursive_mutex> lock(getProcessor()->getProcessingLock());
        // Started once the lock is held, so time spent waiting for it is not counted.
        const auto start = std::chrono::steady_clock::now();
        input = rna->getSmoothedInputSpectrum();
        removed = rna->getRemovedSpectrum();
        const double held =
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        // A separate load and store is enough because the timer is the one writer; the atomic
        // serves readers on other threads.
        if (held > longestHold.load())
            longestHold.store(held);
    }
    const types::Range<float> levels {minimumLevel, maximumLevel};
    const double rate = getCurrentSampleRate();
    // Each curve uses one of its two colours and leaves the other transparent. The input is white
    // at about a quarter opacity (0x40 of 0xFF), the removed part fully opaque.
    editor.setMagnitudesCurve(0, input, levels, rate, juce::Colours::transparentBlack, juce::Colour(0x40FFFFFFu), 1.5f);
    editor.setMagnitudesCurve(1, removed, levels, rate, juce::Colour(0xFFEEAC18u), juce::Colours::transparentBlack,
                              1.5f);
    // The copies are let go under the lock as well, so that the processor's
    // test for other holders of its buffers is ordered by the lock.
    const std::lock_guard<std::recursive_mutex> lock(getProcessor()->getProcessingLock());
    // Locals are destroyed in reverse order, so the lock would be released before these two
    // handles if they were left to their destructors. Assigning empty signals drops them while it
    // is still held.
    input = Signal32();
    removed = Signal32();
}
} // namespace velk::audio
