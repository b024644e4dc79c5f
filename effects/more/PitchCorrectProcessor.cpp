/*
 * Adds presets and a panel for editing the pitch correction curve of a clip. Detection, the
 * buttons, drawing in the overlay and the tuning slider all change one curve, which the panel
 * keeps in step with the overlay that shows it and the processor that applies it. Editing needs a
 * source when the panel is built; without one there is no overlay and the handlers return early.
 * The editor counts samples from the start of the chosen range, while the ruler and the processor
 * count from the start of the source.
 */
#include "effects/more/PitchCorrectProcessor.h"

#include "core/dsp/LinearPrediction.h"
#include "effects/creative/PanelFrame.h"
#include "engine/ProcessorIdentifiers.h"
#include "overlays/PitchDeviationVisualizer.h"
#include "ui/widgets/WidgetSupport.h"

#include <algorithm>
#include <cmath>

namespace velk::audio
{
const UUID PitchCorrectProcessor::m_uuid = processor_ids::PitchCorrectProcessor;

PitchCorrectProcessor::PitchCorrectProcessor()
{
    initializePresetHandling(this);
}

PitchCorrectProcessor::~PitchCorrectProcessor() = default;

UUID PitchCorrectProcessor::getUniqueIdentifier() const
{
    return m_uuid;
}

juce::Component* PitchCorrectProcessor::createUserInterface()
{
    return new PitchCorrectUI(this);
}

// ---------------------------------------------------------------------------

namespace
{
// Joins each drawing to a common 64 by 64 frame by placing string literals side by side, so the
// argument must itself be a literal.
#define VELK_PITCH_ICON(path) \
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 64 64">)" path "</svg>"
const char* const deleteSvg = VELK_PITCH_ICON(
    R"(<path d="M16 16 L48 48 M48 16 L16 48" fill="none" stroke="#fff" stroke-width="7" stroke-linecap="round"/>)");
const char* const zoomSvg = VELK_PITCH_ICON(
    R"(<circle cx="26" cy="26" r="16" fill="none" stroke="#fff" stroke-width="6"/><path d="M38 38 L56 56" stroke="#fff" stroke-width="8" stroke-linecap="round"/>)");
const char* const pencilSvg = VELK_PITCH_ICON(
    R"(<path d="M12 52 L16 38 L42 12 L52 22 L26 48 Z" fill="#fff"/><path d="M10 56 H30" stroke="#fff" stroke-width="3"/>)");
const char* const areaSvg = VELK_PITCH_ICON(
    R"(<rect x="10" y="14" width="44" height="36" fill="none" stroke="#fff" stroke-width="5" stroke-dasharray="8 5"/>)");
const char* const curveSvg = VELK_PITCH_ICON(
    R"(<path d="M6 44 C18 8 30 8 34 32 C38 56 50 56 58 20" fill="none" stroke="#fff" stroke-width="6"/>)");
const char* const arrowUpSvg = VELK_PITCH_ICON(R"(<path d="M32 8 L56 36 H42 V56 H22 V36 H8 Z" fill="#fff"/>)");
const char* const arrowDownSvg = VELK_PITCH_ICON(R"(<path d="M32 56 L56 28 H42 V8 H22 V28 H8 Z" fill="#fff"/>)");
#undef VELK_PITCH_ICON

// The caption is used only with showText, so the icon-only buttons pass an empty one. The joined
// flags name the edges at which a neighbour adjoins.
void setUpButton(juce::Component& parent, IconButton& button, const char* caption, const char* svg, bool showText,
                 int joined, juce::Button::Listener* listener)
{
    if (showText)
        button.setButtonText(widgets::tr(caption));
    button.setIcon(widgets::drawableFromSvg(svg));
    button.setStyleFlags(showText ? (IconButton::iconStyle | IconButton::textStyle) : IconButton::iconStyle);
    button.setConnectedEdges(joined);
    button.addListener(listener);
    parent.addAndMakeVisible(button);
}

// The regular 13-point labels, black text editors on a clear background.
void setUpPanelLabel(juce::Label& label, const char* name, const char* text, juce::Justification justification)
{
    panel_frame::setUpLabel(label, name, text, 13.0f, justification);
    label.setColour(juce::Label::textWhenEditingColourId, juce::Colours::black);
    label.setColour(juce::TextEditor::textColourId, juce::Colours::black);
    label.setColour(juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
}

// Copies the values into a signal of one channel; curveValues() is the way back.
Signal32 signalOf(const std::vector<float>& values)
{
    Signal32 s(1, int(values.size()));
    std::copy(values.begin(), values.end(), s.getWritePointer(0));
    return s;
}
} // namespace

// Builds and places the controls first, then loads the excerpt and overlay if there is a source,
// and then connects the scroll bars and the slider. The overlay exists only with a source, so
// other methods take a null overlay as the sign that there is nothing to edit.
PitchCorrectUI::PitchCorrectUI(PitchCorrectProcessor* processor) : ProcessorUI(processor), pitch(processor)
{
    header.setName("header");
    addAndMakeVisible(header);
    editor.setName("editor");
    addAndMakeVisible(editor);
    deviationAxis.setName("deviationAxis");
    addAndMakeVisible(deviationAxis);
    timeRuler.setName("timeRuler");
    addAndMakeVisible(timeRuler);

    panel_frame::setUpSlider(tuningSlider, juce::Slider::RotaryVerticalDrag, juce::Slider::TextBoxBelow, 76, 20); // "440.0 Hz"
    tuningSlider.setSkewFactor(0.98);
    tuningSlider.setTooltip(widgets::tr("Target tuning frequency in Hertz"));
    addAndMakeVisible(tuningSlider);
    setUpPanelLabel(tuningLabel, "tuningLabel", "Tuning (Hz)", juce::Justification::centredTop);
    addAndMakeVisible(tuningLabel);

    verticalScrollBar.setName("verticalScrollBar");
    verticalScrollBar.symmetricEdgeDrag = true;
    addAndMakeVisible(verticalScrollBar);
    horizontalScrollBar.setName("horizontalScrollBar");
    addAndMakeVisible(horizontalScrollBar);

    using E = juce::Button::ConnectedEdgeFlags;
    setUpButton(*this, clearButton, "Clear", deleteSvg, true, 0, this);
    setUpButton(*this, interpolateButton, "Interpolate", zoomSvg, true, 0, this);
    // The two mode buttons stand side by side, selection on the left, so each is joined on the
    // edge facing the other.
    setUpButton(*this, freehandModeButton, "", pencilSvg, false, E::ConnectedOnLeft, this);
    setUpButton(*this, selectionModeButton, "", areaSvg, false, E::ConnectedOnRight, this);
    settingsButton.setName("settingsButton");
    settingsButton.setConnectedEdges(E::ConnectedOnLeft | E::ConnectedOnTop);
    addAndMakeVisible(settingsButton);
    setUpButton(*this, redetectButton, "Re-detect", curveSvg, true, 0, this);
    setUpPanelLabel(modeLabel, "modeLabel", "Mode", juce::Justification::centredLeft);
    addAndMakeVisible(modeLabel);
    setUpPanelLabel(toolsLabel, "toolsLabel", "Tools", juce::Justification::centredLeft);
    addAndMakeVisible(toolsLabel);
    setUpButton(*this, shiftUpButton, "Shift", arrowUpSvg, true, E::ConnectedOnRight, this);
    setUpButton(*this, shiftDownButton, "Shift", arrowDownSvg, true, E::ConnectedOnLeft, this);

    setSize(panelWidth, panelHeight);
    header.attach(this);
    // Has to come before the detection below: visualizer() gives null unless the editor is showing
    // pitch deviations.
    editor.setViewMode(velk::ClipEditor::PitchDeviation);
    editor.addListener(this);

    const auto source = processor->getSource();
    if (source != nullptr)
    {
        // Without a stored range the whole source is used.
        range = processor->getProperty<types::Range<long long>>(PitchCorrection::RangeProperty,
                                                                 types::Range<long long>{0, source->getLength()});
        // The start is limited first and the end then against it, which keeps 0 <= start <= end <=
        // length. With a length of 1000, a stored 1200 to 1500 becomes 1000 to 1000, an empty
        // range.
        range.start = std::clamp<long long>(range.start, 0, source->getLength());
        range.end = std::clamp<long long>(range.end, range.start, source->getLength());
        // The editor works on the first channel of the range alone, so its sample 0 is sample
        // range.start of the source.
        auto excerpt = std::make_shared<AudioClip>(
            source->extractChannels(source->getSingleChannelSelection(0)).extractTimeRange(range));
        excerpt->setProperty(10, range, false);
        editor.setContent(excerpt);

        timeRuler.viewRange = range;
        timeRuler.sampleRate = source->getAudioFormat().sampleRate;
        timeRuler.attachEditor(&editor);

        overlay = std::make_unique<velk::ControllerSeriesOverlay>(&editor, source.get());
        overlay->minimum = curveMinimum;
        overlay->maximum = curveMaximum;
        // Fractions of the span from curveMinimum to curveMaximum: the middle half shows at first.
        // scrollViewChanged() works them out anew when the vertical bar moves.
        overlay->visibleLower = 0.25f;
        overlay->visibleUpper = 0.75f;
        // Counted from the start of the excerpt, like every position in the editor.
        overlay->setViewTimeRange({0, range.end - range.start});
        overlay->colour = juce::Colours::red;
        overlay->addListener(this);
        // The editor gets a plain pointer while the panel keeps ownership, so the overlay has to
        // be removed from it before it is deleted.
        editor.addOverlay(overlay.get());
        curve = signalOf(processor->getCurve());
        detectPitchDeviations(false);
    }
    else
    {
        // Nothing to show or to edit: the controls stay disabled.
        for (juce::Component* c : std::initializer_list<juce::Component*>{
                 &tuningSlider, &clearButton, &interpolateButton, &freehandModeButton, &selectionModeButton,
                 &redetectButton, &shiftUpButton, &shiftDownButton, &settingsButton, &verticalScrollBar,
                 &horizontalScrollBar})
            c->setEnabled(false);
    }

    deviationAxis.setPlacement(Axis::left);
    deviationAxis.setRange(-100.0, 100.0);
    deviationAxis.setTitle(widgets::tr("Pitch deviation (Cents)"));
    verticalScrollBar.addListener(this);
    horizontalScrollBar.addListener(this);
    tuningSlider.attach(processor, 0);
    tuningSlider.addListener(this);
    updateParameterControls();
    // Called by hand to give the ruler and both scroll bars their first ranges.
    viewChanged(&editor);
    cursorTimer.startTimer(40);
}

// The timer stops first, then the listeners go. The overlay leaves the editor before it is
// deleted, and the ruler lets go of the editor while both still exist.
PitchCorrectUI::~PitchCorrectUI()
{
    cursorTimer.stopTimer();
    tuningSlider.removeListener(this);
    verticalScrollBar.removeListener(this);
    horizontalScrollBar.removeListener(this);
    editor.removeListener(this);
    if (overlay != nullptr)
    {
        editor.removeOverlay(overlay.get());
        overlay->removeListener(this);
        overlay.reset();
    }
    timeRuler.attachEditor(nullptr);
}

void PitchCorrectUI::paint(juce::Graphics& g)
{
    paintBackground(g, getWidth(), getHeight());
}

// The controls at the bottom are placed from the lower edge, so extra height goes to the editor,
// the vertical bar and the axis. The axis reaches 16 px past the editor at both ends, and the
// settings button fills the corner where the two scroll bars meet.
void PitchCorrectUI::resized()
{
    ProcessorUI::resized();
    const int w = getWidth(), h = getHeight();
    header.setBounds(0, 0, w, 48);
    timeRuler.setBounds(56, 56, w - 96, 48);
    deviationAxis.setBounds(8, 88, 48, h - 232);
    editor.setBounds(56, 104, w - 96, h - 264);
    verticalScrollBar.setBounds(w - 40, 104, 20, h - 264);
    horizontalScrollBar.setBounds(56, h - 160, w - 96, 20);
    settingsButton.setBounds(w - 40, h - 160, 20, 20);
    toolsLabel.setBounds(60, h - 128, 308, 16);
    modeLabel.setBounds(380, h - 128, 84, 16);
    tuningLabel.setBounds(464, h - 128, 96, 16);
    redetectButton.setBounds(64, h - 104, 144, 28);
    interpolateButton.setBounds(216, h - 104, 144, 28);
    selectionModeButton.setBounds(384, h - 104, 32, 28);
    freehandModeButton.setBounds(416, h - 104, 32, 28);
    tuningSlider.setBounds(464, h - 104, 96, 84);
    clearButton.setBounds(64, h - 64, 144, 28);
    shiftUpButton.setBounds(216, h - 64, 72, 28);
    shiftDownButton.setBounds(288, h - 64, 72, 28);
}

void PitchCorrectUI::updateParameterControls()
{
    panel_frame::refreshSlider(tuningSlider, pitch);
    // With no overlay the mode is -1, and neither button is shown as pressed.
    const int mode = overlay != nullptr ? overlay->editMode : -1;
    selectionModeButton.setToggleState(mode == velk::ControllerSeriesOverlay::PointMode, juce::dontSendNotification);
    freehandModeButton.setToggleState(mode == velk::ControllerSeriesOverlay::FreehandMode,
                                      juce::dontSendNotification);
}

// Gives null whenever the editor shows another kind of view, so each caller has to test the
// result.
PitchDeviationVisualizer* PitchCorrectUI::visualizer()
{
    return dynamic_cast<PitchDeviationVisualizer*>(&editor.getCurrentVisualizer());
}

// A curve that was never set may have no channel to read, so that case returns an empty list.
std::vector<float> PitchCorrectUI::curveValues() const
{
    if (curve.getNumOfChannels() < 1)
        return {};
    const float* v = curve.getReadPointer(0);
    return std::vector<float>(v, v + curve.getNumOfSamples());
}

void PitchCorrectUI::setCurveFrom(const std::vector<float>& values)
{
    curve = signalOf(values);
    publishCurve();
}

// The processor's input rate comes first, and the clip's own stands in until a format is set. The
// result can still be 0, so callers test it.
double PitchCorrectUI::curveRate() const
{
    const double r = pitch->getInputFormat().sampleRate;
    return r > 0.0 ? r : editor.getClip()->getAudioFormat().sampleRate;
}

// The number of samples from one curve value to the next. The processor's frame size is used once
// it is known; before that it is a sixteenth of the visualizer's frame, so 2048 gives 128. A
// result of 0 means that neither is known.
int PitchCorrectUI::curveHop()
{
    if (pitch->getFrameSize() > 0)
        return pitch->getFrameSize();
    auto* v = visualizer();
    return v != nullptr ? v->getFrameSize() / 16 : 0;
}

// Sends the panel's curve to the overlay and the processor together, so that what is drawn is also
// what is applied. The two -1 stand for a rate and step that are not given, as only the values
// have changed.
void PitchCorrectUI::publishCurve()
{
    if (overlay == nullptr)
        return;
    overlay->setTimeSeries(curve, -1, -1);
    pitch->setCurve(curveValues());
}

// Estimates the curve from the audio, either for the whole clip or for the selection alone. In the
// second case the new values are set into the existing curve and the rest keeps its edits.
void PitchCorrectUI::detectPitchDeviations(bool selectionOnly)
{
    auto* v = visualizer();
    if (v == nullptr || overlay == nullptr)
        return;
    const int hop = v->getFrameSize() / 16;
    const long long length = editor.getClip()->getLength();
    if (!selectionOnly)
        curve = v->estimateDeviationCurve(0, length);
    else if (hop > 0)
    {
        const auto& sel = editor.getSelection().timeRange;
        // Rounds the start down to a whole step so that the new values line up with the old. With
        // a hop of 128, a selection from 1000 starts at 896, which is index 7.
        const long long start = std::max<long long>(0, sel.start) / hop * hop;
        const long long end = std::min(sel.end, length);
        if (start < end)
        {
            const Signal32 part = v->estimateDeviationCurve(start, end);
            std::vector<float> values = curveValues();
            const size_t first = size_t(start / hop);
            // Stops at the end of the existing curve, so a new part that runs past it is cut and
            // the length stays the same.
            for (int i = 0; i < part.getNumOfSamples() && first + size_t(i) < values.size(); ++i)
                values[first + size_t(i)] = part.getReadPointer(0)[i];
            curve = signalOf(values);
        }
    }
    // Unlike publishCurve(), this passes the rate and step as well, since the overlay needs them
    // to place the values in time. An unknown one is passed as -1.
    const double rate = curveRate();
    overlay->setTimeSeries(curve, rate > 0.0 ? rate : -1, hop > 0 ? hop : -1);
    pitch->setCurve(curveValues());
}

// Turns the selection into curve indices, from the first up to but not including the last. With no
// rate or step it gives 0 and 0, which leaves clearing and interpolating with nothing to change.
std::pair<int, int> PitchCorrectUI::selectedIndices()
{
    const double editorRate = editor.getClip()->getAudioFormat().sampleRate;
    const double r = curveRate();
    const int hop = curveHop();
    const int count = curve.getNumOfChannels() > 0 ? curve.getNumOfSamples() : 0;
    if (!(editorRate > 0.0) || !(r > 0.0) || hop <= 0)
        return {0, 0};
    const auto& sel = editor.getSelection().timeRange;
    const auto index = [&](long long samples) {
        // Adding 0.999 before cutting the fraction rounds up to the next curve value. At equal
        // rates and a hop of 128, sample 1000 is 7.81 steps and gives 8, while 1024 is exactly 8
        // and stays 8. A selection from 1000 to 1100 gives 8 and 9, so just value 8 is changed.
        const double x = std::trunc(double(samples) / editorRate * r / double(hop) + 0.999);
        // Limited while still a double, so the conversion to int cannot overflow; a result that is
        // not finite counts as 0.
        return int(std::clamp(std::isfinite(x) ? x : 0.0, 0.0, double(count)));
    };
    return {index(sel.start), index(sel.end)};
}

// One handler for every button of the panel. The indices are worked out up front from the
// selection as it is at the click.
void PitchCorrectUI::buttonClicked(juce::Button* button)
{
    if (overlay == nullptr)
        return;
    const auto [first, last] = selectedIndices();
    const double editorRate = editor.getClip()->getAudioFormat().sampleRate;
    if (button == &clearButton)
    {
        // Starts from the processor's curve, whereas the indices come from the panel's copy, so
        // the loop also checks the length of the list it writes to.
        std::vector<float> values = pitch->getCurve();
        for (int i = first; i < last && size_t(i) < values.size(); ++i)
            values[size_t(i)] = 0.0f;
        setCurveFrom(values);
    }
    else if (button == &shiftUpButton || button == &shiftDownButton)
    {
        // The processor does the shift itself and wants seconds: at 48 kHz, sample 24000 is 0.5.
        // Its result is then fetched for the panel and the overlay, so it need not be sent back.
        const auto& sel = editor.getSelection().timeRange;
        if (editorRate > 0.0)
            pitch->shiftRange({double(sel.start) / editorRate, double(sel.end) / editorRate},
                              button == &shiftUpButton ? 1 : -1);
        curve = signalOf(pitch->getCurve());
        overlay->setTimeSeries(curve, -1, -1);
    }
    else if (button == &interpolateButton)
    {
        std::vector<float> values = pitch->getCurve();
        const int count = int(values.size());
        // With nothing selected, the values go back as they came.
        if (first < last && count > 0)
        {
            // A raised cosine fades both ends of the curve for the analysis. Taken at i + 0.5 it
            // never reaches zero: four values get weights of about 0.15, 0.85, 0.85 and 0.15. The
            // interpolation below works on the values without this window.
            Signal32 windowed(1, count);
            for (int i = 0; i < count; ++i)
                windowed.getWritePointer(0)[i] =
                    values[size_t(i)] *
                    float(0.5 - 0.5 * std::cos(2.0 * juce::MathConstants<double>::pi * (i + 0.5) / count));
            const Signal32 coefficients = LinearPrediction::analyse(windowed, 30);
            const Signal32 original = signalOf(values);
            // Starts as a full copy, so whatever the interpolation leaves alone keeps its value.
            Signal32 refilled = signalOf(values);
            LinearPrediction::interpolate(original, refilled, coefficients, 0, first, last);
            const float* r = refilled.getReadPointer(0);
            values.assign(r, r + count);
        }
        setCurveFrom(values);
    }
    else if (button == &redetectButton)
        detectPitchDeviations(true);
    else if (button == &freehandModeButton || button == &selectionModeButton)
    {
        // The overlay holds the mode and the buttons only mirror it, so they are refreshed after
        // the change.
        overlay->editMode = button == &freehandModeButton ? velk::ControllerSeriesOverlay::FreehandMode
                                                          : velk::ControllerSeriesOverlay::PointMode;
        updateParameterControls();
    }
}

// The edit was made in the overlay, which already shows it, so only the panel's copy and the
// processor are brought up to date.
void PitchCorrectUI::curveChanged(velk::ControllerSeriesOverlay* changed)
{
    curve = changed->getTimeSeries();
    pitch->setCurve(curveValues());
}

// The curve is measured against the tuning, so a new reference moves every value by the same
// amount and the audio need not be analysed again.
void PitchCorrectUI::sliderValueChanged(juce::Slider* slider)
{
    if (slider != &tuningSlider || overlay == nullptr)
        return;
    auto* v = visualizer();
    if (v == nullptr)
        return;
    // The visualizer holds the tuning applied last, with 440 Hz if none was set. Each event is
    // measured from there, so the small steps of a drag add up to the whole change.
    const float old = v->getProperty<float>(PitchDeviationVisualizer::Tuning, 440.0f);
    const float next = float(tuningSlider.getValue());
    // Written as negated comparisons so that NaN is turned away too, along with the zero and
    // negative values that the logarithm below cannot take.
    if (!(old > 0.0f) || !(next > 0.0f))
        return;
    v->setProperty(PitchDeviationVisualizer::Tuning, next, true);
    // The change in semitones. From 440 to 442 Hz it is about 0.079, and taking it off lowers
    // every value, as the same note now lies further below the reference.
    const float change = float(12.0 * std::log2(double(next) / double(old)));
    std::vector<float> values = curveValues();
    for (float& x : values)
        x -= change;
    setCurveFrom(values);
    editor.updateVisualization();
}

// Passes the editor's view on to the ruler and both scroll bars.
void PitchCorrectUI::viewChanged(velk::ClipEditor*)
{
    const long long length = editor.getClip()->getLength();
    const auto view = editor.getViewRange();
    // The ruler shows source time, so the start of the range is added: with a range from 48000, a
    // view of 0 to 1000 reads 48000 to 49000.
    timeRuler.viewRange = {range.start + view.start, range.start + view.end};
    timeRuler.repaint();
    horizontalScrollBar.totalRange = {0.0, double(length)};
    horizontalScrollBar.visibleRange = {double(view.start), double(view.end)};
    horizontalScrollBar.homeRange = {0.0, double(length)};
    horizontalScrollBar.repaint();
    const auto& v = editor.getCurrentVisualizer();
    // Turns a range whose end lies below its start into an empty one, so 5 to 2 becomes 5 to 5.
    const auto ordered = [](types::Range<float> r) {
        return juce::Range<double>(r.start, std::max(r.start, r.end));
    };
    verticalScrollBar.totalRange = ordered(v.getVerticalViewLimits());
    verticalScrollBar.visibleRange = ordered(v.getVerticalRange());
    verticalScrollBar.homeRange = ordered(v.getVerticalViewDefaultRange());
    verticalScrollBar.repaint();
}

// Takes movements of either bar. The horizontal one counts samples of the excerpt, the vertical
// one cents.
void PitchCorrectUI::scrollViewChanged(velk::ZoomScrollBar* bar, juce::Range<double> newRange)
{
    if (bar == &horizontalScrollBar)
    {
        const velk::BaseViewRange::TimeRange wanted{(long long)newRange.getStart(), (long long)newRange.getEnd()};
        const auto previous = editor.getViewRange();
        // The editor decides what range is valid, and a view equal to the present one is not set
        // again.
        const auto valid = editor.validateTimeRange(wanted);
        if (valid.start != previous.start || valid.end != previous.end)
            editor.setViewTimeRange(valid);
        return;
    }
    const float low = float(newRange.getStart()), high = float(newRange.getEnd());
    editor.setVerticalViewRange({low, high});
    // Axis, editor and overlay share one vertical range and have to change together, or the curve
    // would no longer match its scale.
    deviationAxis.setRange(low, high);
    if (overlay != nullptr)
    {
        // Cents divided by 100 are semitones, the unit of the curve limits, and are then mapped to
        // a fraction of their span. If the limits were -2 and 2, a view of -100 to 100 cents would
        // give 0.25 and 0.75.
        overlay->visibleLower = (low / 100.0f - curveMinimum) / (curveMaximum - curveMinimum);
        overlay->visibleUpper = (high / 100.0f - curveMinimum) / (curveMaximum - curveMinimum);
        editor.repaint();
    }
}

void PitchCorrectUI::selectionChanged(velk::ClipEditor*, const Selection&, const Selection& current)
{
    if (overlay == nullptr || overlay->getStep() <= 0)
        return;
    const double step = double(overlay->getStep());
    // Rounds inwards, so only curve points inside the selection are marked. With a step of 128,
    // 1000 to 1100 gives 8 and 8; 1030 to 1100 holds no point and gives 9 and 8, with the first
    // above the last.
    overlay->selectedFirst = int(std::ceil(double(current.timeRange.start) / step));
    overlay->selectedLast = int(std::floor(double(current.timeRange.end) / step));
    editor.repaint();
}

// Lets the cursor follow the processing, and leaves it alone while that is paused.
void PitchCorrectUI::timerCallback()
{
    if (overlay == nullptr || pitch->getPaused())
        return;
    const long long processed = pitch->getProcessingPosition();
    if (processed == lastProcessingPosition)
        return; // nothing ran since the last tick: the user's cursor stays
    lastProcessingPosition = processed;
    // The processor counts from the start of the source and the editor from the range: with a
    // range from 48000, position 50000 puts the cursor at 2000. Positions outside the excerpt are
    // held at its nearer end.
    const long long position = processed - range.start;
    const long long length = editor.getClip()->getLength();
    const long long cursor = std::clamp<long long>(position, 0, length);
    if (cursor != editor.getCursorPosition())
        editor.setCursorPosition(cursor, true, true);
}
} // namespace velk::audio
