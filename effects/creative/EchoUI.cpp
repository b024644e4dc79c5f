/*
 * Draws the echo taps as draggable handles over a picture of their repeats and turns edits into
 * parameter changes. The processor holds the tap values; the panel itself keeps just the focused
 * tap, the snap step and the time axis maximum. Most handlers write a parameter or one of those
 * fields and then call updateParameterControls, which reads everything back and redraws handles
 * and curves. Plot coordinates run from 0 to 1: x is delay divided by the axis maximum, y is gain
 * mapped from -60..0 dB. Code that changes focus, unit or axis must do so before that refresh.
 */
#include "effects/creative/EchoUI.h"

#include "effects/creative/EchoProcessor.h"
#include "effects/creative/PanelFrame.h"
#include "ui/themes/BuiltInImages.h"

#include <cmath>
#include <vector>

namespace velk::audio
{
namespace
{
constexpr int numTaps = Echo::numTaps;
// Axis maxima of the time range menu, beats and seconds.
constexpr double rangeBeats[6] = {0.25, 0.5, 1.0, 2.0, 4.0, 8.0};
// Both range tables and the two text tables in updateParameterControls share one index, the menu
// item's offset from firstRangeItem, so their order and length must stay in step.
constexpr double rangeSeconds[6] = {0.1, 0.2, 0.5, 1.0, 2.0, 5.0};
// Snap steps in beats by the snap box's item index.
constexpr double snapSteps[7] = {0.0, 1.0, 2.0 / 3.0, 0.5, 1.0 / 3.0, 0.25, 1.0 / 6.0};
} // namespace

EchoUI::EchoUI(EchoProcessor* processor)
    : ProcessorUI(processor), echo(processor),
      previousTapButton("previousTapButton", juce::translate("Go to previous delay tap")),
      nextTapButton("nextTapButton", juce::translate("Go to next delay tap"))
{
    using juce::Slider;
    const auto centred = juce::Justification::centred;
    const auto left = juce::Justification::centredLeft;
    // Value boxes as wide as their sliders, so that "-60.00 dB" and
    // "20000.0 Hz" fit.
    panel_frame::setUpSlider(dryLevelSlider, Slider::LinearVertical, Slider::TextBoxBelow, 66, 20);
    panel_frame::setUpSlider(echoLevelSlider, Slider::LinearVertical, Slider::TextBoxBelow, 66, 20);
    panel_frame::setUpLabel(dryLevelLabel, "dryLevelLabel", "Dry level\n(dB)", 13.0f, centred);
    dryLevelLabel.setBounds(8, 56, 64, 32);
    panel_frame::setUpLabel(echoLevelLabel, "echoLevelLabel", "Echo\nlevel (dB)", 13.0f, centred);
    echoLevelLabel.setBounds(80, 56, 64, 32);
    timeAxis.setName("timeAxis");
    delayEditor.setName("delayEditor");
    delayGroup.setName("delayGroup");
    delayGroup.setText(juce::translate("Delay 1"));
    panel_frame::setUpLabel(timeModeLabel, "timeModeLabel", "Time mode:", 13.0f, left);
    panel_frame::setUpLabel(delayLabel, "delayLabel", "Delay\n(s)", 13.0f, centred);
    panel_frame::setUpLabel(gainLabel, "gainLabel", "Gain\n(dB)", 13.0f, centred);
    panel_frame::setUpLabel(feedbackLabel, "feedbackLabel", "Feedback\n(dB)", 13.0f, centred);
    panel_frame::setUpLabel(highCutLabel, "highCutLabel", "High cut\nfrequency (Hz)", 13.0f, centred);
    for (auto* knob : {&delaySlider, &gainSlider})
        panel_frame::setUpSlider(*knob, Slider::RotaryVerticalDrag, Slider::TextBoxBelow, 80, 20);
    // The high-cut switch sits between the feedback and high-cut value boxes,
    // and "20000.0 Hz" needs the wider one.
    panel_frame::setUpSlider(feedbackSlider, Slider::RotaryVerticalDrag, Slider::TextBoxBelow, 64, 20);
    panel_frame::setUpSlider(highCutSlider, Slider::RotaryVerticalDrag, Slider::TextBoxBelow, 76, 20);
    dryLevelSlider.setRange(-48.0, 0.0);
    echoLevelSlider.setRange(-48.0, 0.0);
    delaySlider.setRange(0.1, 5000.0);
    for (auto* knob : {&gainSlider, &feedbackSlider, &highCutSlider})
        knob->setRange(-60.0, 0.0);
    delaySlider.setSkewFactor(0.3);
    gainSlider.setSkewFactor(2.0);
    feedbackSlider.setSkewFactor(2.0);
    channelBounceToggle.setName("channelBounceToggle");
    channelBounceToggle.setButtonText(juce::translate("Ping pong echo"));
    highCutToggle.setName("highCutToggle");
    panel_frame::setUpComboBox(timeModeCombo, "timeModeCombo", {{"Seconds", 1}, {"Beats", 2}});
    panel_frame::setUpLabel(snapLabel, "snapLabel", "Snap mode:", 13.0f, left);
    panel_frame::setUpComboBox(snapModeCombo, "snapModeCombo",
                               {{"No snap", 1}, {"Quarters", 2}, {"Quarter triplets", 3}, {"Eights", 4},
                                {"Eights triplets", 5}, {"Sixteenths", 6}, {"Sixteenth triplets", 7}});
    gainAxis.setName("gainAxis");
    panel_frame::setUpLabel(bpmLabel, "bpmLabel", "Beats per minute:", 13.0f, left);
    bpmTextEditor.setName("bpmTextEditor");
    bpmTextEditor.setMultiLine(false);
    bpmTextEditor.setText("120.00", false);
    previousTapButton.setButtonText("<");
    nextTapButton.setButtonText(">");
    rangeButton.setName("rangeButton");
    rangeButton.setButtonText("5.0");
    header.setName("header");

    // addAndMakeVisible takes no ownership; the children are members and go away with the panel.
    for (juce::Component* child : std::initializer_list<juce::Component*>{
             &dryLevelSlider, &dryLevelLabel, &echoLevelLabel, &timeAxis, &echoLevelSlider, &delayEditor,
             &delayGroup, &timeModeLabel, &delayLabel, &delaySlider, &gainLabel, &gainSlider, &feedbackLabel,
             &feedbackSlider, &highCutLabel, &highCutSlider, &channelBounceToggle, &highCutToggle, &timeModeCombo,
             &snapLabel, &snapModeCombo, &gainAxis, &bpmLabel, &bpmTextEditor, &previousTapButton, &nextTapButton,
             &rangeButton, &header})
        addAndMakeVisible(child);
    for (auto* slider : {&dryLevelSlider, &echoLevelSlider, &delaySlider, &gainSlider, &feedbackSlider,
                         &highCutSlider})
        slider->addListener(this);
    for (juce::Button* button : std::initializer_list<juce::Button*>{&channelBounceToggle, &highCutToggle,
                                                                     &previousTapButton, &nextTapButton, &rangeButton})
        button->addListener(this);
    timeModeCombo.addListener(this);
    snapModeCombo.addListener(this);

    // Setting the size runs resized, which gives delayEditor its width. updateCurve sizes its
    // pixel rows from that width, so this has to come before the refresh at the end of the
    // constructor.
    setSize(panelWidth, panelHeight);
    header.attach(this);
    gainAxis.setPlacement(Axis::left);
    gainAxis.setRange(-60.0, 0.0);
    gainAxis.setTitle(juce::translate("Gain (dB)"));
    timeAxis.setPlacement(Axis::bottom);
    // The dry and echo levels belong to the whole effect, so these two sliders are attached once.
    // The tap sliders are attached in updateParameterControls, because their parameter changes
    // with the edited tap.
    dryLevelSlider.attach(processor, Echo::DryLevelIndex);
    echoLevelSlider.attach(processor, Echo::EchoLevelIndex);
    previousTapButton.setIcon(images::create("ChevronLeft"));
    nextTapButton.setIcon(images::create("ChevronRight"));
    for (auto* button : {&previousTapButton, &nextTapButton})
    {
        button->setStyleFlags(IconButton::iconStyle | IconButton::noBackgroundStyle);
        button->setColour(juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
        button->setColour(juce::TextButton::textColourOffId, juce::Colours::white.withAlpha(0.5f));
    }
    delayEditor.addListener(this);
    // A step of 0 means no snapping.
    snapStep = 0.0;
    timeAxisMaximum = 1.0;
    // The notification is asynchronous, so comboBoxChanged runs from the message loop after the
    // constructor has finished; item index 0 gives a snap step of 0.0.
    snapModeCombo.setSelectedId(1, juce::sendNotificationAsync);
    bpmTextEditor.addListener(this);
    updateParameterControls();
}

// Undoes the listener registrations of the constructor while the child components still exist; a
// listener added there needs its removal here.
EchoUI::~EchoUI()
{
    delayEditor.removeListener(this);
    bpmTextEditor.removeListener(this);
    for (auto* slider : {&dryLevelSlider, &echoLevelSlider, &delaySlider, &gainSlider, &feedbackSlider,
                         &highCutSlider})
        slider->removeListener(this);
    for (juce::Button* button : std::initializer_list<juce::Button*>{&channelBounceToggle, &highCutToggle,
                                                                     &previousTapButton, &nextTapButton, &rangeButton})
        button->removeListener(this);
    timeModeCombo.removeListener(this);
    snapModeCombo.removeListener(this);
}

float EchoUI::tempo() const
{
    return echo->getProperty<float>(Echo::TempoProperty, 120.0f);
}

// The unit is stored as a float parameter, so it is rounded before the comparison. The value 1
// means beats and matches the item index that comboBoxChanged writes.
bool EchoUI::inBeats() const
{
    return std::lround(echo->getParameterValue(Echo::TimeUnitIndex)) == 1;
}

// A parent paints before its children, so the grid positions set here reach the plot in the same
// pass and its lines follow the axis markers.
void EchoUI::paint(juce::Graphics& g)
{
    paintBackground(g, getWidth(), getHeight());
    delayEditor.yGrid = gainAxis.getCurrentMarkerPositions();
    delayEditor.xGrid = timeAxis.getCurrentMarkerPositions();
}

// The plot takes up extra width and height, while the tap controls stay at a fixed distance from
// the bottom edge. Both axes reach 16 px past the plot at each end: at 720 x 480 the plot spans x
// 192 to 696 and the time axis 176 to 712. Moving one without the other would shift the markers
// off the grid.
void EchoUI::resized()
{
    ProcessorUI::resized();
    const int w = getWidth(), h = getHeight();
    // 2 px wider than the layout's 64 about its centre, for "-60.00 dB".
    dryLevelSlider.setBounds(7, 92, 66, h - 300);
    timeAxis.setBounds(176, h - 240, w - 184, 48);
    echoLevelSlider.setBounds(79, 92, 66, h - 300);
    delayEditor.setBounds(192, 56, w - 216, h - 296);
    delayGroup.setBounds(16, h - 192, 392, 182);
    timeModeLabel.setBounds(424, h - 176, 96, 24);
    delayLabel.setBounds(40, h - 160, 80, 32);
    delaySlider.setBounds(40, h - 128, 80, 80);
    gainLabel.setBounds(128, h - 160, 80, 32);
    gainSlider.setBounds(128, h - 128, 80, 80);
    feedbackLabel.setBounds(216, h - 160, 80, 32);
    feedbackSlider.setBounds(216, h - 128, 80, 80);
    highCutLabel.setBounds(296, h - 160, 96, 32);
    highCutSlider.setBounds(304, h - 128, 80, 80);
    channelBounceToggle.setBounds(44, h - 44, 348, 24);
    highCutToggle.setBounds(288, h - 70, 24, 24);
    timeModeCombo.setBounds(544, h - 176, 160, 24);
    snapLabel.setBounds(424, h - 112, 96, 24);
    snapModeCombo.setBounds(544, h - 112, 160, 24);
    gainAxis.setBounds(144, 40, 48, h - 264);
    bpmLabel.setBounds(424, h - 144, 112, 24);
    bpmTextEditor.setBounds(544, h - 144, 160, 24);
    previousTapButton.setBounds(20, h - 112, 20, 20);
    nextTapButton.setBounds(383, h - 112, 20, 20);
    rangeButton.setBounds(w - 43, h - 237, 32, 20);
    header.setBounds(0, 0, w, 48);
}

// Reads the processor's state into the controls, then rebuilds the handles and curves. It is safe
// to call after any edit because the setters that could notify are told not to, so a refresh does
// not come back as a user action.
void EchoUI::updateParameterControls()
{
    panel_frame::refreshSlider(dryLevelSlider, echo);
    panel_frame::refreshSlider(echoLevelSlider, echo);
    bpmTextEditor.setText(juce::String(tempo(), 2), false);
    const bool beats = inBeats();
    delayLabel.setText(juce::translate(beats ? "Delay\n(beats)" : "Delay\n(s)"), juce::dontSendNotification);
    const int e = getEditedTap();
    // The four knobs are shared by all taps: attaching them to base index plus tap number points
    // them at the edited tap. Every focus change therefore has to end in this refresh.
    delaySlider.attach(echo, Echo::TapDelayBase + e);
    gainSlider.attach(echo, Echo::TapGainBase + e);
    feedbackSlider.attach(echo, Echo::TapFeedbackBase + e);
    highCutSlider.attach(echo, Echo::TapHighCutFrequencyBase + e);
    timeAxis.setRange(0.0, timeAxisMaximum);
    timeAxis.setTitle(juce::translate(beats ? "Time (beats)" : "Time (s)"));
    delayGroup.setText(juce::translate("Delay Tap ") + juce::String(e + 1));
    // Without dontSendNotification this would call buttonClicked, which stores an undo state and
    // writes the parameter again.
    highCutToggle.setToggleState(echo->getParameterValue(Echo::TapHighCutEnabledBase + e) > 0.5f,
                                 juce::dontSendNotification);
    channelBounceToggle.setToggleState(echo->getParameterValue(Echo::TapChannelBounceBase + e) > 0.5f,
                                       juce::dontSendNotification);
    timeModeCombo.setSelectedItemIndex(beats ? 1 : 0, juce::dontSendNotification);
    // Snapping applies to beats alone, as handlePositionChanged checks too; the chosen step is
    // kept while the box is disabled.
    snapModeCombo.setEnabled(beats);
    rangeButton.setButtonText(juce::String(timeAxisMaximum, 2));
    // The menu is refilled on each refresh because its texts depend on the unit; without clearing,
    // the items would pile up.
    timeRangeMenu.clear();
    static const char* const beatTexts[6] = {"1/16", "1/8", "1 beat", "2 beats", "4 beats", "8 beats"};
    static const char* const secondTexts[6] = {"0.1 s", "0.2 s", "0.5 s", "1.0 s", "2.0 s", "5.0 s"};
    for (int i = 0; i < 6; ++i)
        timeRangeMenu.addItem(firstRangeItem + i, beats ? beatTexts[i] : secondTexts[i]);
    updateHandles();
    updateCurve();
}

// Places one handle per enabled tap, using the tap number as handle id, so the id in the editor's
// callbacks is directly the parameter offset.
void EchoUI::updateHandles()
{
    const double M = timeAxisMaximum;
    for (int k = 0; k < numTaps; ++k)
    {
        if (!(echo->getParameterValue(Echo::EnableTapBase + k) > 0.5f))
        {
            delayEditor.removeHandle(k);
            continue;
        }
        CurveEditor::Handle h;
        // With an axis maximum of 2.0, a delay of 0.5 lands at x = 0.25. A delay beyond the
        // maximum gives x above 1.
        h.x = float(echo->getParameterValue(Echo::TapDelayBase + k) / M);
        // Maps -60..0 dB to 0..1, so -15 dB gives 0.75; handlePositionChanged applies the inverse.
        h.y = echo->getParameterValue(Echo::TapGainBase + k) / 60.0f + 1.0f;
        h.size = 15.0f;
        h.shape = CurveEditor::Handle::circle;
        h.rotation = 2;
        // Compares with focusedTap and not getEditedTap: when nothing is focused the controls
        // still edit the first tap, but no handle is highlighted.
        h.colour = juce::Colour(k == focusedTap ? focusedColour : otherColour);
        delayEditor.handles.set(k, h);
    }
    delayEditor.repaint();
}

// Simulates each tap's repeats up to the axis maximum and draws them as vertical spikes. With
// delay 0.25, gain -12 dB, feedback -12 dB, maximum 1.0 and 400 px, the spikes stand at pixels
// 100, 200 and 300 with heights 0.8, 0.6 and 0.4; the repeat at 1.0 falls outside.
void EchoUI::updateCurve()
{
    const int W = delayEditor.getWidth();
    const double M = timeAxisMaximum;
    std::vector<float> rows[2] = {std::vector<float>(size_t(std::max(W, 0)), 0.0f),
                                  std::vector<float>(size_t(std::max(W, 0)), 0.0f)};
    for (int k = 0; k < numTaps && W > 0; ++k)
    {
        if (echo->getParameterValue(Echo::EnableTapBase + k) == 0.0f)
            continue;
        const double D = echo->getParameterValue(Echo::TapDelayBase + k);
        double L = echo->getParameterValue(Echo::TapGainBase + k);
        const double F = echo->getParameterValue(Echo::TapFeedbackBase + k);
        const bool bounce = echo->getParameterValue(Echo::TapChannelBounceBase + k) > 0.5f;
        // The delay must be above zero, or the loop below would never advance. Written as
        // negations, the tests also skip a NaN.
        if (!(M > D) || !(D > 0.0))
            continue;
        int row = 0;
        for (double t = D; t < M; t += D)
        {
            // The min guards the last index in case rounding brings the quotient up to W.
            const size_t p = size_t(std::min(W - 1, int(t * W / M)));
            // Repeats that share a pixel add up, so a spike can rise above 1. Levels below -60 dB
            // add nothing instead of pulling the sum down.
            rows[row][p] += float(std::max(L / 60.0 + 1.0, 0.0));
            // Feedback is in dB, so adding it once per repeat multiplies the amplitude by a
            // constant factor.
            L += F;
            // A ping-pong tap alternates between the two rows and so between the two curve
            // colours; other taps stay in row 0.
            if (bounce)
                row = 1 - row;
        }
    }
    const juce::Colour colours[2] = {juce::Colours::white, juce::Colours::steelblue};
    for (int r = 0; r < 2; ++r)
    {
        Curve curve;
        curve.lineColour = colours[r];
        curve.fillColour = juce::Colours::transparentBlack;
        curve.thickness = 1.5f;
        if (W >= 1)
        {
            // A pixel takes one baseline point, plus two more when it carries a spike, hence at
            // most three.
            curve.points.ensureStorageAllocated(3 * W);
            for (int p = 0; p < W; ++p)
            {
                // A plot one pixel wide would otherwise divide by zero.
                const float x = W > 1 ? float(p) / float(W - 1) : 0.0f, v = rows[r][size_t(p)];
                curve.points.add({x, 0.0f});
                // Going up and back down at the same x draws a vertical line instead of a slope to
                // the next pixel.
                if (v != 0.0f)
                {
                    curve.points.add({x, v});
                    curve.points.add({x, 0.0f});
                }
            }
        }
        delayEditor.setCurve(r, curve);
    }
    delayEditor.repaint();
}

// Turns a dragged handle back into delay and gain, the inverse of updateHandles: y = 0.75 becomes
// 0.25 * -60 = -15 dB.
void EchoUI::handlePositionChanged(CurveEditor*, int id, CurveEditor::Handle& handle)
{
    if (id < 0 || id >= numTaps)
        return;
    const double M = timeAxisMaximum;
    // Rounds in beats, not in plot units. With maximum 4 and step 0.5, x = 0.3 is 1.2 beats, or
    // 2.4 steps; that rounds to 2 steps, 1.0 beat, and x becomes 0.25. The handle is a reference,
    // so the editor's copy snaps as well.
    if (inBeats() && snapStep > 0.0)
        handle.x = float(std::round(handle.x * M / snapStep) * snapStep / M);
    echo->setParameterValue(Echo::TapDelayBase + id, float(handle.x * M), nullptr, true);
    echo->setParameterValue(Echo::TapGainBase + id, (1.0f - handle.y) * -60.0f, nullptr, true);
    updateParameterControls();
}

void EchoUI::handleFocusChanged(CurveEditor*, int id)
{
    // Any id that is not a tap clears the focus to -1, and getEditedTap then falls back to the
    // first tap.
    focusedTap = id >= 0 && id < numTaps ? id : -1;
    updateParameterControls();
}

void EchoUI::handleDoubleClick(CurveEditor*, int id, CurveEditor::Handle&)
{
    if (id < 0 || id >= numTaps)
        return;
    // Removing a handle only switches the tap off; its delay, gain and feedback parameters are not
    // touched here.
    echo->setParameterValue(Echo::EnableTapBase + id, 0.0f, nullptr, true);
    updateParameterControls();
}

// Switches on the lowest-numbered free tap at the clicked point; when all are in use, nothing
// happens. With maximum 2.0, a click at (0.5, 0.8) gives a delay of 1.0 and -12 dB. Feedback, high
// cut and ping pong keep the values that tap already had.
void EchoUI::backGroundDoubleClick(CurveEditor*, juce::Point<float> point)
{
    for (int k = 0; k < numTaps; ++k)
        if (echo->getParameterValue(Echo::EnableTapBase + k) < 0.5f)
        {
            const double M = timeAxisMaximum;
            echo->setParameterValue(Echo::EnableTapBase + k, 1.0f, nullptr, true);
            echo->setParameterValue(Echo::TapDelayBase + k, float(point.x * M), nullptr, true);
            echo->setParameterValue(Echo::TapGainBase + k, (1.0f - point.y) * -60.0f, nullptr, true);
            // Focus moves before the refresh, so the knobs attach to the new tap and its handle
            // gets the focus colour.
            focusedTap = k;
            updateParameterControls();
            return;
        }
}

void EchoUI::textEditorReturnKeyPressed(juce::TextEditor& editor)
{
    if (&editor != &bpmTextEditor)
        return;
    // Text that does not start with a number reads as 0 and fails the range test, as do 20 and 400
    // themselves. The stored tempo then stays as it was.
    const double bpm = editor.getText().getDoubleValue();
    if (!(bpm > 20.0 && bpm < 400.0))
        return;
    // Setting the property is how the tempo reaches the echo: EchoProcessor::onPropertyChanged
    // reacts to this id by calling followTempo.
    echo->setProperty(Echo::TempoProperty, Variant(float(bpm)), true);
    updateParameterControls();
    snapModeCombo.grabKeyboardFocus();
}

// Redraws the plot for the knobs that shape it. The levels and the high cut do not appear in the
// picture, so they need nothing here.
void EchoUI::sliderValueChanged(juce::Slider* slider)
{
    if (slider == &delaySlider || slider == &gainSlider || slider == &feedbackSlider)
    {
        updateHandles();
        updateCurve();
    }
}

void EchoUI::buttonClicked(juce::Button* button)
{
    // Stored before any branch below writes a parameter, so the state holds the values from before
    // the click.
    panel_frame::storeUndoState(echo);
    const int e = getEditedTap();
    if (button == &channelBounceToggle || button == &highCutToggle)
    {
        // The click flipped the toggle; the parameter decides what it shows.
        const bool clicked = button->getToggleState();
        button->setToggleState(!clicked, juce::dontSendNotification);
        const int base = button == &channelBounceToggle ? Echo::TapChannelBounceBase : Echo::TapHighCutEnabledBase;
        echo->setParameterValue(base + e, clicked ? 1.0f : 0.0f, nullptr, true);
        updateParameterControls();
    }
    else if (button == &previousTapButton || button == &nextTapButton)
    {
        const int step = button == &nextTapButton ? 1 : -1;
        const int f = focusedTap;
        for (int i = 1; i <= 7; ++i)
        {
            // The remainder of a negative number is negative in C++, so numTaps is added and the
            // remainder taken again: stepping back from tap 0 gives -1, which wraps to numTaps -
            // 1. Disabled taps are passed over.
            const int candidate = ((f + step * i) % numTaps + numTaps) % numTaps;
            if (echo->getParameterValue(Echo::EnableTapBase + candidate) > 0.5f)
            {
                focusedTap = candidate;
                updateParameterControls();
                return;
            }
        }
    }
    else if (button == &rangeButton)
    {
        // The menu answers later, and the panel may be gone by then; the SafePointer turns null in
        // that case and the choice is dropped.
        juce::Component::SafePointer<EchoUI> self(this);
        timeRangeMenu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(&rangeButton),
                                    [self](int result) {
                                        if (self != nullptr)
                                            self->timeRangeChosen(result);
                                    });
    }
}

void EchoUI::timeRangeChosen(int itemId)
{
    const int i = itemId - firstRangeItem;
    // Item 1003 has index 3 and selects 2.0 beats or 1.0 s, depending on the unit. A dismissed
    // menu gives -1000, which leaves the axis alone.
    if (i >= 0 && i < 6)
        timeAxisMaximum = inBeats() ? rangeBeats[i] : rangeSeconds[i];
    updateParameterControls();
}

void EchoUI::comboBoxChanged(juce::ComboBox* box)
{
    // As with the buttons, the undo state is taken before the parameter changes.
    panel_frame::storeUndoState(echo);
    if (box == &timeModeCombo)
    {
        echo->setParameterValue(Echo::TimeUnitIndex, float(timeModeCombo.getSelectedItemIndex()), nullptr, true);
        echo->registerTimeUnits(true);
        // Comes last so that labels, menu texts and knobs are read back with the new unit in
        // force.
        updateParameterControls();
    }
    else if (box == &snapModeCombo)
    {
        const int i = snapModeCombo.getSelectedItemIndex();
        // An empty selection has index -1 and turns snapping off. Taps already placed do not move;
        // the step takes effect at the next handle drag.
        snapStep = i >= 0 && i < 7 ? snapSteps[i] : 0.0;
    }
}
} // namespace velk::audio
