/*
 * Shows level histograms for a repair processor and lets the user set its two thresholds with
 * sliders or by dragging triangles on the graph. The processor's parameters hold the state: a drag
 * turns the handle's position into dB and writes the parameter, while updateParameterControls()
 * and slider changes go the other way through positionOf() and placeHandle(). Independently of
 * both, the timer reads the two histograms from the processor and redraws them as curves 0 and 1.
 * A handle drag or a button click stores an undo state before it changes a value.
 */
#include "effects/restoration/BrevinProcessor.h"

#include "effects/restoration/RepairPanelParts.h"
#include "engine/ProcessorIdentifiers.h"
#include "ui/widgets/WidgetSupport.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace velk::audio
{
const UUID BrevinProcessor::m_uuid = processor_ids::BrevinProcessor;

// ---------------------------------------------------------------------------

using namespace repairpanel;

// The order at the end matters. The handles have to be in the editor before
// updateParameterControls() runs, because placeHandle() skips an id it does not find. The timer
// starts last, when the axes, handles and curves that a tick draws with are set up.
BrevinUI::BrevinUI(BrevinProcessor* processor)
    : ProcessorUI(processor),
      brevin(processor),
      detectButton("Detect Button", widgets::tr("Click this button to let Brevin detect the threshold values "
                                                "automatically (requires audio input)")),
      linkButton("Link Thresholds",
                 widgets::tr("Enable this option if the upper and lower threshold values are always identical")),
      gestures(processor)
{
    const auto left = juce::Justification::centredLeft;
    const auto centred = juce::Justification::centred;
    thresholdGroup.setName("new group");
    thresholdGroup.setText(widgets::tr("Threshold settings"));
    thresholdGroup.setTextLabelPosition(juce::Justification::left);
    addAndMakeVisible(thresholdGroup);
    thresholdGroup.setBounds(16, 56, 272, 184);
    setUpSlider(*this, positiveThreshold, KnobStyle::linearHorizontal, 60, 20,
                "The positive threshold value in dBFS. Signals above this value are interpolated.", this);
    positiveThreshold.setBounds(40, 108, 224, 24);
    horizontalAxis.setName("horizontalAxis");
    addAndMakeVisible(horizontalAxis);
    setUpLabel(*this, positiveLabel, "clickUpperThreshold", "Positive threshold (dBFS)", left);
    positiveLabel.setBounds(48, 88, 224, 24);
    setUpSlider(*this, negativeThreshold, KnobStyle::linearHorizontal, 60, 20,
                "The negative threshold value in dBFS. Signals below this value are interpolated.", this);
    negativeThreshold.setBounds(40, 156, 224, 24);
    setUpLabel(*this, negativeLabel, "lowerThresholdLabal", "Negative threshold (dBFS)", left);
    negativeLabel.setBounds(48, 136, 224, 24);
    setUpSlider(*this, inputGain, KnobStyle::rotary, 60, 20,
                "The input gain in dB controls the signal level prior to the radudaping process.", this);
    inputGain.setBounds(8, 276, 88, 80);
    setUpLabel(*this, inputGainLabel, "inputGainLabel", "Input\ngain (dB)", centred);
    inputGainLabel.setBounds(8, 244, 88, 32);
    setUpLabel(*this, histogramLabel, "histogramLabel", "Histogram", left, 14.0f, true);
    histogramLabel.setBounds(344, 52, 360, 24);
    verticalAxis.setName("verticalAxis");
    addAndMakeVisible(verticalAxis);
    histogramEditor.setName("histogramCurveEditor");
    addAndMakeVisible(histogramEditor);
    setUpIconButton(*this, detectButton, "Detect", detectIcon, true, this);
    detectButton.setBounds(176, 192, 96, 28);
    // The two buttons meet at x = 176: the link button spans 32 to 176 and this one 176 to 272.
    // The edges marked as connected are the ones that touch, so new bounds for either have to keep
    // them adjacent.
    detectButton.setConnectedEdges(juce::Button::ConnectedOnLeft);
    setUpSlider(*this, outputGain, KnobStyle::rotary, 60, 20,
                "The output gain in dB allows you to make up for changes in the signel level caused by the "
                "radudaping process.",
                this);
    outputGain.setBounds(104, 276, 88, 80);
    setUpLabel(*this, outputGainLabel, "outputGainLabel", "Output\ngain (dB)", centred);
    outputGainLabel.setBounds(104, 244, 88, 32);
    setUpSlider(*this, quality, KnobStyle::rotary, 60, 20,
                "Adjusts the quality of the algorithm. Increased quality causes higher CPU usage.", this);
    quality.setBounds(200, 276, 88, 80);
    setUpLabel(*this, qualityLabel, "qualityLabel", "Quality (%)", centred);
    qualityLabel.setBounds(200, 244, 88, 32);
    header.setName("header");
    addAndMakeVisible(header);
    setUpIconButton(*this, linkButton, "Link thresholds", linkIcon, true, this);
    linkButton.setBounds(32, 192, 144, 28);
    linkButton.setConnectedEdges(juce::Button::ConnectedOnRight);

    setSize(panelWidth, panelHeight);

    horizontalAxis.setPlacement(Axis::bottom);
    horizontalAxis.setMarkerMode(Axis::decibel);
    // Matches the handles' scale: a position x from 0 to 1 in the editor stands for the amplitude
    // 2x - 1, so 0.75 lies at 0.5 on this axis, about -6 dB on the positive side.
    horizontalAxis.setRange(-1.0, 1.0);
    horizontalAxis.setTitle(widgets::tr("Signal level (dB)"));
    verticalAxis.setPlacement(Axis::left);
    // Five decades, the same span that timerCallback() maps to curve heights from 0 to 1. Change
    // both together.
    verticalAxis.setRange(-5.0, 0.0);
    verticalAxis.setTitle(widgets::tr("Log10 density"));
    histogramEditor.xAxis = &horizontalAxis;
    histogramEditor.yAxis = &verticalAxis;
    for (const auto& [id, colour] : {std::pair{negativeHandleId, 0xFFFF0000u}, std::pair{positiveHandleId, 0xFF90EE90u}})
    {
        // No x is given here: updateParameterControls() below places both handles from the
        // threshold values.
        CurveEditor::Handle h;
        h.y = 1.0f;
        h.size = 25.0f;
        h.shape = CurveEditor::Handle::triangle;
        h.rotation = 0;
        h.colour = juce::Colour(colour);
        h.guides = CurveEditor::Handle::verticalGuide;
        histogramEditor.handles.set(id, h);
    }
    histogramEditor.addListener(this);
    updateParameterControls();
    header.attach(this);
    timer.startTimer(40);
}

BrevinUI::~BrevinUI()
{
    // Stopped first, so that no further tick calls timerCallback() while the panel is being taken
    // apart.
    timer.stopTimer();
    histogramEditor.removeListener(this);
}

// Any id other than the negative handle's counts as the positive one, so the callbacks check the
// id before they ask.
int BrevinUI::parameterOf(int handleId)
{
    return handleId == negativeHandleId ? Radudaper::NegativeThresholdIndex : Radudaper::PositiveThresholdIndex;
}

// Half the amplitude is the distance from the centre. At -6 dB the amplitude is about 0.501, which
// puts the positive handle at about 0.751 and the negative one at about 0.249; 0 dB gives 1 and 0.
// handlePositionChanged() contains the inverse, so the two formulas have to stay in step.
float BrevinUI::positionOf(int handleId, float thresholdDb)
{
    const float amplitude = 0.5f * std::pow(10.0f, thresholdDb / 20.0f);
    return handleId == negativeHandleId ? 0.5f - amplitude : 0.5f + amplitude;
}

// An id without a handle is ignored, so a call made before the constructor has added the handles
// does nothing.
void BrevinUI::placeHandle(int handleId, float thresholdDb)
{
    if (!histogramEditor.handles.contains(handleId))
        return;
    // Works on a copy and sets it again, which keeps the handle's height, shape and colour and
    // changes only x.
    auto h = histogramEditor.handles[handleId];
    h.x = positionOf(handleId, thresholdDb);
    histogramEditor.handles.set(handleId, h);
}

void BrevinUI::paint(juce::Graphics& g)
{
    layer.paint(g);
}

void BrevinUI::paintPanel(juce::Graphics& g)
{
    paintBackground(g, getWidth(), getHeight());
    // Each swatch is centred on its label: the labels start at y = 88 and 136 and are 24 high, so
    // their middles are 100 and 148, as are those of 12 pixel squares at 94 and 142.
    for (const auto& [y, colour] : {std::pair{94, 0xFF008000u}, std::pair{142, 0xFFA00000u}})
    {
        g.setColour(juce::Colour(colour));
        g.fillRect(35, y, 12, 12);
        g.setColour(juce::Colour(0x80FFFFFFu));
        g.drawRect(35, y, 12, 12, 1);
    }
}

void BrevinUI::resized()
{
    ProcessorUI::resized();
    const int w = getWidth(), h = getHeight();
    // Both axes reach 16 pixels past the editor at either end. At 800 by 372 the editor covers x
    // 344 to 776 and y 76 to 328, the horizontal axis x 328 to 792 and the vertical one y 60 to
    // 344. These offsets have to move together, or the scales no longer line up with the curves.
    horizontalAxis.setBounds(328, h - 44, w - 336, 40);
    verticalAxis.setBounds(304, 60, 40, h - 88);
    histogramEditor.setBounds(344, 76, w - 368, h - 120);
    header.setBounds(0, 0, w, 48);
}

// The sliders are attached before the handles are placed, because the handles take their positions
// from the slider values.
void BrevinUI::updateParameterControls()
{
    positiveThreshold.attach(brevin, Radudaper::PositiveThresholdIndex);
    negativeThreshold.attach(brevin, Radudaper::NegativeThresholdIndex);
    inputGain.attach(brevin, Radudaper::InputGainIndex);
    outputGain.attach(brevin, Radudaper::OutputGainIndex);
    quality.attach(brevin, Radudaper::QualityFactorIndex);
    showSwitch(linkButton, *brevin, Radudaper::LinkThresholdsIndex);
    placeHandle(positiveHandleId, float(positiveThreshold.getValue()));
    placeHandle(negativeHandleId, float(negativeThreshold.getValue()));
    histogramEditor.repaint();
}

// Moves the matching handle along with its slider. The gain and quality sliders report here too,
// but have no handle and return without a repaint.
void BrevinUI::sliderValueChanged(juce::Slider* slider)
{
    if (slider == &positiveThreshold)
        placeHandle(positiveHandleId, float(slider->getValue()));
    else if (slider == &negativeThreshold)
        placeHandle(negativeHandleId, float(slider->getValue()));
    else
        return;
    histogramEditor.repaint();
}

void BrevinUI::handleDragStarted(CurveEditor*, int id, CurveEditor::Handle&)
{
    if (id != negativeHandleId && id != positiveHandleId)
        return;
    // Stored before the drag writes its first value, so that the undo state holds the threshold
    // from before the whole drag rather than from some step within it.
    brevin->storeUndoState();
    gestures.open(parameterOf(id));
}

// Turns the dragged position into a level, limits it, and puts the handle where that level lies.
// Position 0.75 gives a = 0.5 and 20 * log10(0.5) = -6.02 dB; if the range admits that level,
// positionOf() leads back to 0.75. The corrections are written through the handle reference.
void BrevinUI::handlePositionChanged(CurveEditor*, int id, CurveEditor::Handle& handle)
{
    if (id != negativeHandleId && id != positiveHandleId)
        return;
    handle.y = 1.0f;
    // Keeps each handle on its own side of silence. The sign of a is dropped below, so without
    // this a positive handle pulled to 0.3 would set the same level as one at 0.7.
    handle.x = id == positiveHandleId ? std::max(handle.x, 0.5f) : std::min(handle.x, 0.5f);
    const int index = parameterOf(id);
    float floorDb = 0.0f, unused = 0.0f;
    brevin->getParameterRange(Radudaper::PositiveThresholdIndex, floorDb, unused);
    const float a = 2.0f * handle.x - 1.0f;
    // At the centre a is 0 and its logarithm would be minus infinity, so the floor is used
    // instead. Both handles take this floor from the positive threshold's range; the limits of the
    // handle's own parameter follow.
    float level = a == 0.0f ? floorDb : std::max(floorDb, 20.0f * std::log10(std::abs(a)));
    float lo = 0.0f, hi = 0.0f;
    brevin->getParameterRange(index, lo, hi);
    level = level < lo ? lo : std::min(level, hi);
    // Computed from the limited level, so a handle pulled beyond the range stays at the limit
    // instead of following the mouse.
    handle.x = positionOf(id, level);
    brevin->setParameterValue(index, level, nullptr, true);
}

// Closes what handleDragStarted() opened. The id is not needed, since all open gestures end here.
void BrevinUI::handleDragEnded(CurveEditor*, int, CurveEditor::Handle&)
{
    gestures.endAll();
}

void BrevinUI::handleDoubleClick(CurveEditor*, int id, CurveEditor::Handle&)
{
    if (id == negativeHandleId || id == positiveHandleId)
        brevin->resetParameterValue(parameterOf(id));
}

void BrevinUI::backGroundDoubleClick(CurveEditor*, juce::Point<float>)
{
    brevin->resetParameterValue(Radudaper::PositiveThresholdIndex);
    brevin->resetParameterValue(Radudaper::NegativeThresholdIndex);
}

void BrevinUI::buttonClicked(juce::Button* button)
{
    brevin->storeUndoState();
    if (button == &detectButton)
    {
        brevin->setParameterValueAndNotifyAsGesture(Radudaper::DetectThresholdsIndex, 1.0f);
        // The request may change the thresholds, so the sliders, the link switch and the handles
        // are read from the parameters again.
        updateParameterControls();
    }
    else if (button == &linkButton)
        flipIntoParameter(*brevin, linkButton, Radudaper::LinkThresholdsIndex);
}

// Returns early, leaving the curves already drawn, when there is no input channel, when either
// histogram is empty or when neither holds a positive value.
void BrevinUI::timerCallback()
{
    const int channels = brevin->getInputFormat().getNumOfChannels();
    const Signal32 input = brevin->getInputHistogram();
    const Signal32 output = brevin->getOutputHistogram();
    if (input.getNumOfSamples() <= 0 || output.getNumOfSamples() <= 0 || channels <= 0)
        return;
    const int n = output.getNumOfSamples();
    const float* in = input.getReadPointer(0);
    const float* out = output.getReadPointer(0);
    const float largest = std::max(*std::max_element(in, in + input.getNumOfSamples()), *std::max_element(out, out + n));
    // Written as a negation so that a NaN maximum returns here too.
    if (!(largest > 0.0f))
        return;
    juce::Array<float> x, y;
    x.ensureStorageAllocated(n);
    y.ensureStorageAllocated(n);
    // The output sets the number of points: a shorter input is filled up with zeros, which lie on
    // the bottom line, and a longer one is cut off.
    for (int i = 0; i < n; ++i)
    {
        const float inputValue = i < input.getNumOfSamples() ? in[i] : 0.0f;
        // Maps densities from 1e-5 to 1 onto 0 to 1: a density of 0.01 gives -2 / 5 + 1 = 0.6.
        // Anything at or below 1e-5 gives 0, and that lower limit also keeps zero out of the
        // logarithm.
        x.add(std::log10(std::max(inputValue, 1e-5f)) / 5.0f + 1.0f);
        y.add(std::log10(std::max(out[i], 1e-5f)) / 5.0f + 1.0f);
    }
    histogramEditor.setCurve(0, Curve(x, juce::Colour(0x40FFFFFFu), juce::Colours::transparentBlack));
    histogramEditor.setCurve(1, Curve(y, juce::Colour(0xFFEEAC18u), juce::Colours::transparentBlack));
    histogramEditor.repaint();
}
} // namespace velk::audio
