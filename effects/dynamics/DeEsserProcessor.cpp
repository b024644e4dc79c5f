/*
 * Wraps the de-esser as a processor with presets and builds the panel that edits it over live
 * spectra. The processor's parameters are the single source of truth: handle drags write to them,
 * and updateParameterControls() then rebuilds sliders, band curve and handles from them. A
 * separate timer tick fetches the input and output spectra and touches only those two curves.
 * Everything drawn in the curve editor uses normalised 0 to 1 coordinates, so the frequency and
 * level conversions here must stay exact inverses of each other. An undo state is stored before a
 * drag or reset changes a value.
 */
#include "effects/dynamics/DeEsserProcessor.h"

#include "effects/dynamics/DynamicsPanelSupport.h"
#include "effects/dynamics/PanelSupport.h"
#include "engine/ProcessorIdentifiers.h"
#include "ui/widgets/WidgetSupport.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace velk::audio
{
const UUID SibrelProcessor::m_uuid = processor_ids::SibrelProcessor;

SibrelProcessor::SibrelProcessor()
{
    // Both base classes are fully constructed by the time the body runs, so the object can be
    // handed to its own preset handling here.
    initializePresetHandling(this);
}

SibrelProcessor::~SibrelProcessor() = default;

UUID SibrelProcessor::getUniqueIdentifier() const
{
    return m_uuid;
}

juce::Component* SibrelProcessor::createUserInterface()
{
    // Nothing here keeps the pointer, so the caller owns the panel. The panel holds a plain
    // pointer to this processor and uses it even in its destructor, so it must be deleted before
    // the processor.
    return new SibrelUI(this);
}

// ---------------------------------------------------------------------------

namespace
{
// A slope handle sits where its edge has fallen by half the filter gain range.
constexpr double slopeHandleFall = 7.5;

} // namespace

SibrelUI::SibrelUI(SibrelProcessor* processor)
    : ProcessorUI(processor), deEsser(processor), gestureParameters(processor)
{
    levelAxis.setName("levelAxis");
    frequencyAxis.setName("frequencyAxis");
    filterEditor.setName("filterEditor");
    filterGainAxis.setName("filterGainAxis");
    header.setName("header");
    thresholdLabel.setName("thresholdLabel");
    reductionLabel.setName("reductionLabel");
    tameLabel.setName("tameLabel");
    transientsLabel.setName("transientsLabel");
    addAndMakeVisible(levelAxis);
    addAndMakeVisible(frequencyAxis);
    addAndMakeVisible(filterEditor);
    addAndMakeVisible(filterGainAxis);
    addAndMakeVisible(header);

    // Value boxes wide enough for "24.0 dB", "-100.0 dB" and "100.0 %".
    dynamicspanel::setUpKnob(*this, this, reductionSlider, 56, widgets::tr("Sets the silibance reduction in dB."));
    dynamicspanel::setUpKnob(*this, this, thresholdSlider, 66, {});
    dynamicspanel::setUpKnob(*this, this, tameSlider, 56, widgets::tr("You can use the tame control to reduce resonant frequencies."));
    dynamicspanel::setUpKnob(*this, this, channelLinkingSlider, 58,
              widgets::tr("Adjusts how indepentandly the channels are processed from 0% (completely independent) to "
                          "100% (linked)."));
    const std::pair<juce::Label*, const char*> labels[] = {{&thresholdLabel, "Threshold (dB)"},
                                                           {&reductionLabel, "Reduction (dB)\n\n"},
                                                           {&tameLabel, "Tame (dB)"},
                                                           {&transientsLabel, "Channel\nLinking (%)"}};
    for (const auto& [label, text] : labels)
    {
        panelsupport::setUpLabel(*label, widgets::tr(text), juce::Justification::centredTop);
        addAndMakeVisible(*label);
    }

    auditionButton.setTooltip(
        widgets::tr("Listen to the signal that was removed during the quorin process (residual signal)."));
    auditionButton.setStyleFlags(IconButton::iconStyle | IconButton::textStyle);
    auditionButton.setIcon(panelsupport::headsetIcon());
    auditionButton.addListener(this);
    addAndMakeVisible(auditionButton);

    frequencyAxis.setPlacement(Axis::bottom);
    // The logarithmic mapping and the 1000 Hz start have to match xOfFrequency(), or the grid
    // lines would no longer agree with the handles and curves.
    frequencyAxis.setValueMapping(std::make_shared<LogarithmicValueMapping>());
    frequencyAxis.setRange(1000.0, halfRate());
    frequencyAxis.setTitle(widgets::tr("Frequency (Hz)"));
    filterGainAxis.setPlacement(Axis::left);
    filterGainAxis.setRange(-filterGainRange, filterGainRange);
    filterGainAxis.setTitle(widgets::tr("Filter response (dB)"));
    levelAxis.setPlacement(Axis::right);
    // The same floor scales the spectra and the threshold handle, which lets the threshold be read
    // directly against the drawn spectrum.
    levelAxis.setRange(spectralFloor, 0.0);
    levelAxis.setTitle(widgets::tr("Spectral level (dB)"));

    // Setting the size runs resized(), which reads marker positions from the axes, so the axes are
    // configured before this. The refresh further down needs the editor width that results.
    setSize(panelWidth, panelHeight);

    // Attaching comes before the first updateParameterControls(), which asks each slider for its
    // parameter index.
    thresholdSlider.attach(processor, DeEsser::ThresholdIndex);
    reductionSlider.attach(processor, DeEsser::ReductionIndex);
    tameSlider.attach(processor, DeEsser::TameIndex);
    channelLinkingSlider.attach(processor, DeEsser::ChannelLinkingIndex);

    header.attach(this);
    filterEditor.addListener(this);
    updateParameterControls();
    // Started last, so that the first tick finds the editor laid out and the controls filled. At
    // 20 ms it ticks up to 50 times a second.
    pollTimer.startTimer(timerIntervalMs);
}

SibrelUI::~SibrelUI()
{
    // Members are destroyed in reverse order of declaration, so pollTimer outlives filterEditor.
    // Stopping it first means no tick can reach an editor that is already gone.
    pollTimer.stopTimer();
    filterEditor.removeListener(this);
    // A panel closed during a drag ends what it opened, so that the flags do
    // not stay set for good.
    gestureParameters.endAll();
    for (auto* slider : {&reductionSlider, &thresholdSlider, &tameSlider, &channelLinkingSlider})
        slider->removeListener(this);
    auditionButton.removeListener(this);
}

double SibrelUI::halfRate() const
{
    return getCurrentSampleRate() / 2.0;
}

double SibrelUI::xOfFrequency(double frequency) const
{
    // Gives 0 at 1 kHz and 1 at half the rate, with equal ratios taking equal widths. At 48 kHz
    // the top is 24000 Hz, so about 4899 Hz, which is 1000 times the square root of 24, lands at
    // 0.5. Frequencies below 1 kHz come out negative.
    return std::log10(frequency / 1000.0) / std::log10(halfRate() / 1000.0);
}

double SibrelUI::frequencyOfX(double x) const
{
    return 1000.0 * std::pow(10.0, x * std::log10(halfRate() / 1000.0));
}

void SibrelUI::paint(juce::Graphics& g)
{
    paintBackground(g, getWidth(), getHeight());
}

void SibrelUI::resized()
{
    ProcessorUI::resized();
    const int w = getWidth(), h = getHeight();
    // The axes overhang the curve editor by 16 pixels at both ends: this one spans 48 to h - 168,
    // the editor 64 to h - 184. Moving one without the other shifts the scale against the curves.
    levelAxis.setBounds(w - 56, 48, 48, h - 216);
    frequencyAxis.setBounds(40, h - 184, w - 80, 40);
    filterEditor.setBounds(56, 64, w - 112, h - 248);
    filterGainAxis.setBounds(8, 48, 48, h - 216);
    header.setBounds(0, 0, w, 48);
    reductionSlider.setBounds(136, h - 120, 112, 104);
    thresholdSlider.setBounds(16, h - 120, 112, 104);
    thresholdLabel.setBounds(16, h - 136, 112, 16);
    reductionLabel.setBounds(136, h - 136, 112, 16);
    auditionButton.setBounds(w - 144, h - 48, 120, 28);
    tameSlider.setBounds(256, h - 119, 112, 104);
    tameLabel.setBounds(256, h - 135, 112, 16);
    channelLinkingSlider.setBounds(400, h - 102, 112, 88);
    // Despite its name this label carries the channel linking caption. That text has two lines,
    // hence 32 pixels of height instead of 16 and a knob that starts lower than the others.
    transientsLabel.setBounds(400, h - 136, 112, 32);
    // The grid is taken from the axes once they have their new bounds.
    filterEditor.yGrid = levelAxis.getCurrentMarkerPositions();
    filterEditor.xGrid = frequencyAxis.getCurrentMarkerPositions();
}

// Format changes arrive here too, delivered by the base on the message
// thread.
void SibrelUI::updateParameterControls()
{
    // The rate may have changed since the last refresh.
    frequencyAxis.setRange(1000.0, halfRate());
    filterEditor.xGrid = frequencyAxis.getCurrentMarkerPositions();
    frequencyAxis.repaint();

    for (auto* slider : {&reductionSlider, &thresholdSlider, &tameSlider, &channelLinkingSlider})
    {
        const auto d = deEsser->getParameterDescription(slider->getParameterIndex());
        // The range goes in before the value, because a slider limits a new value to its current
        // range. Setting the value without notification keeps a refresh from being written back as
        // an edit.
        slider->setRange(d.minValue, d.maxValue, slider->getInterval());
        slider->setValue(deEsser->getParameterValue(slider->getParameterIndex()), juce::dontSendNotification);
    }
    auditionButton.setToggleState(deEsser->getParameterValue(DeEsser::AuditionIndex) > 0.5f,
                                  juce::dontSendNotification);

    // One response point per pixel column. An editor without a width still asks for one frequency,
    // so the request is never empty.
    const int width = std::max(1, filterEditor.getWidth());
    std::vector<float> frequencies(static_cast<size_t>(width));
    for (int i = 0; i < width; ++i)
        frequencies[size_t(i)] = float(frequencyOfX(double(i) / width));
    const Signal32 response = Signal32::toDecibel(deEsser->getBandFilterResponse(frequencies));
    Signal32 mapped(1, response.getNumOfSamples());
    for (int i = 0; i < response.getNumOfSamples(); ++i)
    {
        // Maps -15 dB to 0, 0 dB to 0.5 and +15 dB to 1. The NaN test below is needed because a
        // clamp lets NaN through, while -inf is caught by the clamp itself.
        const float v = (response.getReadPointer(0)[i] + filterGainRange) / (2.0f * filterGainRange);
        // A NaN or -inf level shows at the bottom.
        mapped.getWritePointer(0)[i] = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
    }
    filterEditor.setCurve(bandCurveId, Curve(mapped, juce::Colours::white, juce::Colours::transparentBlack, 1.5f));

    placeHandles();
    filterEditor.repaint();
}

// Rebuilds all five handles from the parameters, replacing whatever position a drag left behind.
// Slope handles are placed relative to their edge, so moving an edge carries its slope handle
// along while the slope value stays the same.
void SibrelUI::placeHandles()
{
    const float lower = deEsser->getParameterValue(DeEsser::LowerFrequencyIndex);
    const float upper = deEsser->getParameterValue(DeEsser::UpperFrequencyIndex);
    const float lowerSlope = deEsser->getParameterValue(DeEsser::LowerSlopeIndex);
    const float upperSlope = deEsser->getParameterValue(DeEsser::UpperSlopeIndex);
    const float threshold = deEsser->getParameterValue(DeEsser::ThresholdIndex);
    const juce::Colour red(0xFFFF0000), green(0xFF008000);
    auto place = [this](int id, double x, double y, float size, int shape, int rotation, juce::Colour colour,
                        int guides) {
        CurveEditor::Handle h;
        h.x = float(x);
        h.y = float(y);
        h.size = size;
        h.shape = shape;
        h.rotation = rotation;
        h.colour = colour;
        h.guides = guides;
        filterEditor.handles.set(id, h);
    };
    using H = CurveEditor::Handle;
    place(lowerFrequencyHandle, xOfFrequency(lower), 0.0, 36.0f, H::triangle, 2, red, H::verticalGuide);
    // The slope counts in dB per octave, so a fall of 7.5 dB takes 7.5 / slope octaves. With an
    // edge at 4000 Hz and a slope of 15 that is half an octave, and the handle sits at about 5657
    // Hz. The upper edge mirrors this by dividing, which puts its handle below the edge.
    place(lowerSlopeHandle, xOfFrequency(lower * std::pow(2.0, slopeHandleFall / lowerSlope)), 0.5, 18.0f, H::tee, 1,
          red, 0);
    place(upperFrequencyHandle, xOfFrequency(upper), 0.0, 36.0f, H::triangle, 2, green, H::verticalGuide);
    place(upperSlopeHandle, xOfFrequency(upper / std::pow(2.0, slopeHandleFall / upperSlope)), 0.5, 18.0f, H::tee, 3,
          green, 0);
    // A threshold of -30 dB gives 1 - 0.3 = 0.7, so 0 dB is at the top and -100 dB at the bottom.
    place(thresholdHandle, 0.0, 1.0 - threshold / spectralFloor, 36.0f, H::triangle, 3, juce::Colour(0xFFEEAC18),
          H::horizontalGuide);
}

void SibrelUI::pollAnalyzers()
{
    // Never wait for a block: a busy processor gives no new spectra this tick.
    std::unique_lock<std::recursive_mutex> lock(deEsser->getProcessingLock(), std::try_to_lock);
    if (!lock.owns_lock())
        return;
    const auto [input, output] = deEsser->getSpectra(filterEditor.getWidth());
    // Released before the decibel conversion and drawing, so the processing lock is held just for
    // fetching the spectra.
    lock.unlock();
    if (input.getNumOfSamples() == 0 || output.getNumOfSamples() == 0)
        return;
    auto toCurve = [this](const Signal32& spectrum, juce::Colour fill) {
        Signal32 levels = Signal32::toDecibel(spectrum);
        float* p = levels.getWritePointer(0);
        // Scales the floor to 0 and 0 dB to 1; a level of -40 dB becomes 0.6.
        for (int i = 0; i < levels.getNumOfSamples(); ++i)
            p[i] = (p[i] - spectralFloor) / -spectralFloor;
        return Curve(levels, juce::Colours::transparentBlack, fill, 1.5f);
    };
    filterEditor.setCurve(inputCurveId, toCurve(input, juce::Colour(0x80FF0000)));
    filterEditor.setCurve(outputCurveId, toCurve(output, juce::Colour(0x8080FFFF)));
    filterEditor.repaint();
}

void SibrelUI::sliderDragStarted(juce::Slider*)
{
    // Taken once at the start of the drag, so a single undo step covers the whole movement.
    deEsser->storeUndoState();
}

void SibrelUI::buttonClicked(juce::Button* button)
{
    if (button != &auditionButton)
        return;
    // The new state is set silently and then read back to choose the value sent, so button and
    // parameter agree.
    auditionButton.setToggleState(!auditionButton.getToggleState(), juce::dontSendNotification);
    deEsser->setParameterValueAndNotifyAsGesture(DeEsser::AuditionIndex, auditionButton.getToggleState() ? 1.0f : 0.0f);
}

int SibrelUI::parameterOfHandle(int id)
{
    switch (id)
    {
    case lowerFrequencyHandle: return DeEsser::LowerFrequencyIndex;
    case lowerSlopeHandle: return DeEsser::LowerSlopeIndex;
    case upperFrequencyHandle: return DeEsser::UpperFrequencyIndex;
    case upperSlopeHandle: return DeEsser::UpperSlopeIndex;
    case thresholdHandle: return DeEsser::ThresholdIndex;
    default: return -1;
    }
}

void SibrelUI::handleDragStarted(CurveEditor*, int id, CurveEditor::Handle&)
{
    const int index = parameterOfHandle(id);
    if (index < 0)
        return;
    // The undo state must hold the value from before the drag, so it is stored before the gesture
    // opens and any position change arrives. The gesture stays open until handleDragEnded() or the
    // destructor ends it.
    deEsser->storeUndoState();
    gestureParameters.open(index);
}

void SibrelUI::handlePositionChanged(CurveEditor*, int id, CurveEditor::Handle& handle)
{
    const int index = parameterOfHandle(id);
    if (index < 0)
        return;
    // Each handle moves along one axis only: the threshold up and down the left edge, band edges
    // along the bottom, slope handles at mid-height. The other coordinate is forced back on every
    // move.
    if (id == thresholdHandle)
        handle.x = 0.0f;
    else
        handle.y = (id == lowerSlopeHandle || id == upperSlopeHandle) ? 0.5f : 0.0f;
    const double f = frequencyOfX(handle.x);
    const double ln2 = std::log(2.0);
    float value = 0.0f;
    switch (id)
    {
    case lowerFrequencyHandle:
    case upperFrequencyHandle: value = float(f); break;
    case lowerSlopeHandle:
        // Inverse of the placement in placeHandles(): with the edge at 4000 Hz and the handle at
        // 5657 Hz, the ratio is about 1.414 and the slope comes out as 15. A handle dragged below
        // its edge is held at a ratio of 1, whose logarithm is 0, so the result is +infinity
        // instead of a negative slope.
        value = float(slopeHandleFall * ln2
                      / std::log(std::max(f / deEsser->getParameterValue(DeEsser::LowerFrequencyIndex), 1.0)));
        break;
    case upperSlopeHandle:
        // The same with the ratio turned round, since this handle lies below its edge: 10000 Hz
        // over 5000 Hz is one octave, which gives 7.5.
        value = float(slopeHandleFall * ln2
                      / std::log(std::max(deEsser->getParameterValue(DeEsser::UpperFrequencyIndex) / f, 1.0)));
        break;
    default: value = (1.0f - handle.y) * spectralFloor; break;
    }
    // The range clamps: a slope handle on its edge gives the steepest slope.
    deEsser->setParameterValue(index, value, nullptr, true);
    // Calls placeHandles() in turn, so the stored handle read next already reflects the parameter,
    // and the threshold knob follows a threshold drag.
    updateParameterControls();
    // The handle shows the value the range let through.
    const auto& held = filterEditor.handles.getReference(id);
    handle.x = held.x;
    handle.y = held.y;
}

void SibrelUI::handleDragEnded(CurveEditor*, int, CurveEditor::Handle&)
{
    gestureParameters.endAll();
}

void SibrelUI::handleDoubleClick(CurveEditor*, int id, CurveEditor::Handle&)
{
    const int index = parameterOfHandle(id);
    if (index < 0)
        return;
    // Reached only for a known handle, so a double click on any other id leaves no empty undo
    // step.
    deEsser->storeUndoState();
    deEsser->resetParameterValue(index);
    updateParameterControls();
}
} // namespace velk::audio
