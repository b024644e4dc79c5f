/*
 * Runs the strip of controls for one frequency band: its knobs, buttons, two meters and a graph
 * with draggable handles. The processor's parameters are the single source of truth, each
 * addressed as a base index plus the band number. Edits are written to the processor first, and
 * the curve, handles and button states are then derived from what it holds. The displayed level
 * range belongs to the owning panel, which has to call updateGainRange when it changes, while
 * onTimer turns the meters' histories into the moving curves behind the transfer curve.
 */
#include "effects/dynamics/TierloBandControls.h"

#include "effects/dynamics/TierloUI.h"
#include "ui/panels/NumberMenu.h"
#include "ui/themes/BuiltInImages.h"
#include "ui/widgets/WidgetSupport.h"

#include <cmath>

namespace velk::audio
{
namespace
{
using widgets::tr;
using T = Tierlo::Parameter;

// Bands count from 0 in the code and from 1 in names, so band 0 gives "Ratio 1".
juce::String numbered(const char* name, int band)
{
    return juce::String(name) + juce::String(band + 1);
}
} // namespace

// The owner and the processor are kept as plain pointers and must outlive the strip. The owner
// must also be able to answer getGainRange already, because setSize below runs resized, which
// draws the transfer curve. The hue moves a quarter turn per band, so bands 0 to 3 get 0, 0.25,
// 0.5 and 0.75.
DynamicsBandControls::DynamicsBandControls(TierloUI* owner, TierloProcessor* p, int b)
    : processor(p), panel(owner), band(b), colour(juce::Colour::fromHSV(float(b) * 0.25f, 0.5f, 0.5f, 1.0f)),
      gestures(p), activateButton("activateButton", tr("Enables or disables this frequency band")),
      soloButton("soloButton", tr("Enable or disable solo mode (disables other band outputs)"))
{
    using dynamicspanel::setUpLabel;
    setUpKnob(ratioKnob, 50, "Sets the gain reduction factor");
    setUpLabel(ratioUnit, "ratioUnit", ":1", 15.0f);
    ratioUnit.setJustificationType(juce::Justification::centredLeft);
    addAndMakeVisible(ratioUnit);
    levelMeter.setName("levelMeter");
    addAndMakeVisible(levelMeter);
    changeMeter.setName("changeMeter");
    addAndMakeVisible(changeMeter);
    setUpKnob(attackKnob, 72, "Sets how quickly the dynamic processor reacts to increasing levels");
    setUpLabel(attackLabel, "attackTimeLabel", tr("Attack (ms)\n"));
    addAndMakeVisible(attackLabel);
    setUpKnob(releaseKnob, 72, "Sets how quickly the dynamic processor reacts to decreasing levels");
    setUpLabel(releaseLabel, "releaseTimeLabel", tr("Release (ms)"));
    releaseLabel.setTooltip(tr("You can use the attack time knob to adjust how quickly the compressor will react to "
                               "incoming audio that is above the threshold"));
    addAndMakeVisible(releaseLabel);
    outputLevelAxis.setName("outputLevelAxis");
    addAndMakeVisible(outputLevelAxis);
    inputLevelAxis.setName("inputLevelAxis");
    addAndMakeVisible(inputLevelAxis);
    setUpKnob(thresholdKnob, 66, "Sets the level above (in compression mode) or below (in expander mode) which the output "
                             "level is reduced ");
    setUpLabel(thresholdLabel, "thresholdLabel", tr("Threshold (dB)"));
    addAndMakeVisible(thresholdLabel);
    setUpLabel(ratioLabel, "ratioLabel", tr("Ratio\n"));
    addAndMakeVisible(ratioLabel);
    setUpKnob(kneeKnob, 62, "Sets the smoothness of the curve around the threshold level");
    setUpLabel(kneeLabel, "softKneeLabel", tr("Knee (dB)\n"));
    addAndMakeVisible(kneeLabel);
    setUpKnob(gainKnob, 66, "Sets the input level of the band processing");
    setUpLabel(gainLabel, "gainLabel", tr("Gain in (dB)"));
    addAndMakeVisible(gainLabel);
    graph.setName("gainCurveComponent");
    addAndMakeVisible(graph);
    setUpLabel(headerLabel, "headerLabel", {}, 15.0f);
    headerLabel.setJustificationType(juce::Justification::centredLeft);
    headerLabel.setBounds(0, 0, stripWidth, 24);
    addAndMakeVisible(headerLabel);
    addAndMakeVisible(activateButton);
    addAndMakeVisible(soloButton);
    rangeButton.setTooltip(tr("Click to modify the dynamic range in dB of the display"));
    addAndMakeVisible(rangeButton);
    autoReleaseButton.setButtonText(tr("A"));
    autoReleaseButton.setTooltip(
        tr("Enables or disables automatic release time. When enabled, the release time knob defines the maximum "
           "allowed release time and the algorithm adjusts the release depending on the audio material."));
    addAndMakeVisible(autoReleaseButton);
    for (auto* button : std::initializer_list<juce::Button*>{&activateButton, &soloButton, &rangeButton,
                                                             &autoReleaseButton})
    {
        // A click must not flip the button by itself: the toggle state mirrors the parameter, and
        // buttonClicked reads it as the state before the click.
        button->setClickingTogglesState(false);
        button->addListener(this);
    }

    setSize(stripWidth, stripHeight);
    gainKnob.attach(p, T::InputBandGain + b);
    thresholdKnob.attach(p, T::ThresholdLevel + b);
    ratioKnob.attach(p, T::Ratio + b);
    // A skew below 1 gives the low end of the range more of the knob's travel, here and for the
    // two time knobs.
    ratioKnob.setSkewFactor(0.3, false);
    kneeKnob.attach(p, T::Knee + b);
    attackKnob.attach(p, T::AttackTime + b);
    attackKnob.setSkewFactor(0.4, false);
    releaseKnob.attach(p, T::ReleaseTime + b);
    releaseKnob.setSkewFactor(0.3, false);

    for (auto* meter : {&levelMeter, &changeMeter})
    {
        // The meters get their bar set-up and format before they are connected to the processor's
        // writers below. The destructor has to undo both connections with the same writer and
        // meter pairs.
        dynamicspanel::setUpBarMeter(*meter);
        meter->setFormat(p->getOutputFormat());
    }
    dynamicspanel::addWriter(*p, p->bandOutputWriters[size_t(b)], &levelMeter);
    dynamicspanel::addWriter(*p, p->bandGainWriters[size_t(b)], &changeMeter);

    outputLevelAxis.setPlacement(Axis::left);
    inputLevelAxis.setPlacement(Axis::bottom);
    inputLevelAxis.setTitle(tr("Levels (dB)"));
    graph.addListener(this);
    // The table has four names and the check below only compares with numBands, so raising
    // numBands above four needs further entries here.
    static const char* const headers[] = {"Low Band", "Low Mid Band", "High Mid Band", "High Band"};
    if (b >= 0 && b < Tierlo::numBands)
        headerLabel.setText(tr(headers[b]), juce::dontSendNotification);
    gainKnob.setName(numbered("Input band gain ", b));
    thresholdKnob.setName(numbered("Threshold level ", b));
    ratioKnob.setName(numbered("Ratio ", b));
    kneeKnob.setName(numbered("Knee ", b));
    attackKnob.setName(numbered("Attack time ", b));
    releaseKnob.setName(numbered("Release time ", b));
    autoReleaseButton.setName(numbered("Auto-Release ", b));
    for (auto* button : {&activateButton, &soloButton})
        button->setStyleFlags(IconButton::iconStyle | IconButton::noBackgroundStyle);
    activateButton.setIcon(images::create("PowerOff"));
    soloButton.setIcon(images::create("Solo"));
    // The range comes first so that the axes, the meters and the grid are set before the
    // parameters are read into the controls.
    updateGainRange();
    updateParameterControls();
}

DynamicsBandControls::~DynamicsBandControls()
{
    // The meters are members and die with the strip, so the processor has to let go of them before
    // anything else is torn down.
    dynamicspanel::removeWriter(*processor, processor->bandOutputWriters[size_t(band)], &levelMeter);
    dynamicspanel::removeWriter(*processor, processor->bandGainWriters[size_t(band)], &changeMeter);
    graph.removeListener(this);
    // Closes a gesture that is still open if the strip is destroyed in the middle of a handle
    // drag.
    gestures.endAll();
    for (auto* knob : {&ratioKnob, &attackKnob, &releaseKnob, &thresholdKnob, &kneeKnob, &gainKnob})
        knob->removeListener(this);
    for (auto* button : std::initializer_list<juce::Button*>{&activateButton, &soloButton, &rangeButton,
                                                             &autoReleaseButton})
        button->removeListener(this);
}

// The text box stays editable, and its width is chosen per knob to suit the longest value. The
// tooltip is passed untranslated and looked up here.
void DynamicsBandControls::setUpKnob(ProcessorParameterSlider& knob, int textWidth, const char* tooltip)
{
    knob.setSliderStyle(juce::Slider::RotaryVerticalDrag);
    knob.setTextBoxStyle(juce::Slider::TextBoxBelow, false, textWidth, 20);
    knob.setTooltip(tr(tooltip));
    knob.addListener(this);
    addAndMakeVisible(knob);
}

// Expects the base index without the band added. Any value not listed falls through to the
// threshold knob, so a new knob needs its own case as well as an entry in the lists in
// updateParameterControls and sliderValueChanged.
ProcessorParameterSlider& DynamicsBandControls::getKnob(int base)
{
    switch (base)
    {
    case T::InputBandGain: return gainKnob;
    case T::Ratio: return ratioKnob;
    case T::Knee: return kneeKnob;
    case T::AttackTime: return attackKnob;
    case T::ReleaseTime: return releaseKnob;
    default: return thresholdKnob;
    }
}

// The lower end of the display in dB, with 0 as the top. It is asked for on each use and never
// stored here, so the strip cannot keep a stale copy.
float DynamicsBandControls::gainRange() const
{
    return panel->getGainRange();
}

void DynamicsBandControls::paint(juce::Graphics& g)
{
    const float w = float(getWidth());
    // The gradient spans the 24-pixel header, the same height as the header label and the two
    // buttons on it. The rest of the strip gets a thin white veil of about 10 % opacity (0x1A of
    // 0xFF).
    g.setGradientFill(juce::ColourGradient(colour.withMultipliedBrightness(1.4f), 0.0f, 0.0f, colour, 0.0f, 24.0f,
                                           false));
    g.fillRect(0.0f, 0.0f, w, 24.0f);
    g.setColour(juce::Colour(0x1AFFFFFF));
    g.fillRect(0.0f, 24.0f, w, float(getHeight()) - 24.0f);
}

void DynamicsBandControls::resized()
{
    const int w = getWidth(), h = getHeight(), half = w / 2;
    // The graph ends at h - 240, where the input axis begins. Both axes reach 16 pixels past the
    // graph at either end: the output axis runs from 20 to h - 224 against the graph's 36 to h -
    // 240. The meters share the graph's top and height, so these rectangles have to be moved
    // together.
    graph.setBounds(32, 36, w - 72, h - 276);
    outputLevelAxis.setBounds(0, 20, 32, h - 244);
    inputLevelAxis.setBounds(16, h - 240, w - 40, 40);
    changeMeter.setBounds(w - 40, 36, 16, h - 276);
    levelMeter.setBounds(w - 24, 36, 16, h - 276);
    rangeButton.setBounds(3, h - 251, 26, 18);
    gainKnob.setBounds(8, h - 184, 66, 72);
    gainLabel.setBounds(0, h - 201, 80, 16);
    thresholdKnob.setBounds(half - 32, h - 184, 66, 72);
    thresholdLabel.setBounds(half - 44, h - 200, 96, 16);
    ratioKnob.setBounds(w - 72, h - 184, 66, 72);
    ratioLabel.setBounds(w - 76, h - 200, 72, 16);
    ratioUnit.setBounds(w - 16, h - 134, 24, 24);
    kneeKnob.setBounds(8, h - 80, 66, 72);
    kneeLabel.setBounds(0, h - 96, 80, 16);
    // The time knobs are widened about their centres for "200.00 ms" and
    // "2000.0 ms"; the switch sits beside the release knob, clear of its box.
    attackKnob.setBounds(half - 35, h - 80, 72, 72);
    attackLabel.setBounds(half - 40, h - 96, 80, 16);
    releaseKnob.setBounds(w - 75, h - 80, 72, 72);
    releaseLabel.setBounds(w - 80, h - 96, 88, 16);
    // The button ends at h - 30, while the release knob's 20-pixel text box starts at h - 28, so
    // the two do not touch.
    autoReleaseButton.setBounds(w - 86, h - 52, 20, 22);
    soloButton.setBounds(w - 48, 0, 24, 24);
    activateButton.setBounds(w - 24, 0, 24, 24);
    // Both calls need the new bounds: the grid copies marker positions from the axes, and the
    // curve has as many points as the graph is wide.
    setGrid();
    updateMappingCurve();
}

// Copies the axes' marker positions into the graph. The copies do not follow the axes, so this has
// to run again after a change of size or range.
void DynamicsBandControls::setGrid()
{
    graph.yGrid = outputLevelAxis.getCurrentMarkerPositions();
    graph.xGrid = inputLevelAxis.getCurrentMarkerPositions();
}

// Loads the controls from the processor. It is also the refresh after a click on the mode buttons
// or a handle drag.
void DynamicsBandControls::updateParameterControls()
{
    for (const int base : {T::InputBandGain, T::ThresholdLevel, T::Ratio, T::Knee, T::AttackTime, T::ReleaseTime})
    {
        auto& knob = getKnob(base);
        float lo = 0.0f, hi = 1.0f;
        processor->getParameterRange(base + band, lo, hi);
        // Keeps the upper end at least one interval above the lower one: a reported range of 0 to
        // 0 with an interval of 0.1 becomes 0 to 0.1.
        knob.setRange(lo, std::max(double(hi), lo + knob.getInterval()), knob.getInterval());
        // Sending a notification here would run sliderValueChanged, which copies the value to all
        // bands while Shift is held.
        knob.setValue(processor->getParameterValue(base + band), juce::dontSendNotification);
    }
    const long mode = std::lround(processor->getParameterValue(T::BandModes + band));
    // Solo counts as enabled, so a soloed band lights both buttons.
    activateButton.setToggleState(mode != Tierlo::Disabled, juce::dontSendNotification);
    soloButton.setToggleState(mode == Tierlo::Solo, juce::dontSendNotification);
    autoReleaseButton.setToggleState(processor->getParameterValue(T::AutoRelease + band) > 0.5f,
                                     juce::dontSendNotification);
    updateMappingCurve();
    updateHandles();
}

// The algorithm's own static curve of the band, once per pixel.
void DynamicsBandControls::updateMappingCurve()
{
    // Curve 2 is the transfer curve; 0 and 1 are the histories that onTimer replaces. The values
    // come from the processor rather than the knobs, so the result is the same whether a knob or a
    // handle made the change.
    graph.setCurve(2, dynamicspanel::transferCurve(graph.getWidth(), gainRange(),
                                                   processor->getParameterValue(T::ThresholdLevel + band),
                                                   processor->getParameterValue(T::Ratio + band),
                                                   processor->getParameterValue(T::Knee + band)));
    graph.repaint();
}

// Puts the handles where the threshold and ratio parameters say they belong in the current range.
void DynamicsBandControls::updateHandles()
{
    dynamicspanel::placeLevelHandles(graph, gainRange(), processor->getParameterValue(T::ThresholdLevel + band),
                                     processor->getParameterValue(T::Ratio + band), 24.0f);
}

// Applies the panel's range to all that is drawn in dB. The axes have to change before setGrid,
// which reads their markers, and the handles and the curve are then placed anew for the same
// range.
void DynamicsBandControls::updateGainRange()
{
    const float range = gainRange();
    outputLevelAxis.setRange(range, 0.0);
    inputLevelAxis.setRange(range, 0.0);
    rangeButton.setButtonText(juce::String(int(std::lround(range))));
    dynamicspanel::setMeterRange(levelMeter, false, range);
    dynamicspanel::setMeterRange(changeMeter, true, range);
    setGrid();
    updateHandles();
    updateMappingCurve();
}

// Rebuilds the two history curves from the meters' peak histories, the output level in
// half-transparent grey and the gain change in half-transparent red. The transfer curve is left
// alone, since it changes only with parameters, range or size.
void DynamicsBandControls::onTimer()
{
    const float range = gainRange();
    graph.setCurve(0, dynamicspanel::historyCurve(levelMeter.getPeakHistory(), 0, range, juce::Colour(0x80D3D3D3),
                                                  0.0f));
    graph.setCurve(1, dynamicspanel::historyCurve(changeMeter.getPeakHistory(), 0, range, juce::Colour(0x80FF0000),
                                                  1.0f));
    graph.repaint();
}

// The knobs store their undo state when their gesture opens.
void DynamicsBandControls::sliderDragStarted(juce::Slider*) {}

// Handles what follows a knob change; the knob's own parameter is not written here unless Shift is
// held.
void DynamicsBandControls::sliderValueChanged(juce::Slider* slider)
{
    int base = -1;
    for (const int b : {T::InputBandGain, T::ThresholdLevel, T::Ratio, T::Knee, T::AttackTime, T::ReleaseTime})
        if (slider == &getKnob(b))
            base = b;
    // The slider is none of this strip's knobs.
    if (base < 0)
        return;
    if (juce::ModifierKeys::currentModifiers.isShiftDown())
    {
        // With Shift held, the value the processor now holds for this band is written to the same
        // parameter in all bands. Turning the ratio of band 2 thus sets the ratios of bands 0 to
        // numBands - 1.
        const float value = processor->getParameterValue(base + band);
        for (int b = 0; b < Tierlo::numBands; ++b)
            processor->setParameterValue(base + b, value, nullptr, true);
    }
    // Attack and release times do not enter the static curve or the handle positions, so they need
    // no redraw.
    if (base != T::AttackTime && base != T::ReleaseTime)
    {
        updateMappingCurve();
        updateHandles();
    }
}

// In the three parameter branches the undo state is stored before the write, so that it holds the
// old value. The toggle states still show the value before the click.
void DynamicsBandControls::buttonClicked(juce::Button* button)
{
    const int modeIndex = T::BandModes + band;
    if (button == &activateButton)
    {
        processor->storeUndoState();
        // A lit button writes 0 and an unlit one 1. As a soloed band is lit too, clicking here
        // while in solo disables the band rather than returning it to normal.
        processor->setParameterValueAndNotifyAsGesture(modeIndex, activateButton.getToggleState() ? 0.0f : 1.0f);
        updateParameterControls();
    }
    else if (button == &soloButton)
    {
        processor->storeUndoState();
        // Switching solo off writes 1, which leaves the band enabled. Switching it on writes 2
        // whatever the mode was, so a disabled band goes straight to solo.
        processor->setParameterValueAndNotifyAsGesture(modeIndex, soloButton.getToggleState() ? 1.0f : 2.0f);
        updateParameterControls();
    }
    else if (button == &autoReleaseButton)
    {
        processor->storeUndoState();
        const float value = autoReleaseButton.getToggleState() ? 0.0f : 1.0f;
        // Shift applies the new value to all bands, including those that already had it, under the
        // one undo state stored above.
        if (juce::ModifierKeys::currentModifiers.isShiftDown())
            for (int b = 0; b < Tierlo::numBands; ++b)
                processor->setParameterValueAndNotifyAsGesture(T::AutoRelease + b, value);
        else
            processor->setParameterValueAndNotifyAsGesture(T::AutoRelease + band, value);
    }
    else if (button == &rangeButton)
    {
        // The choice can arrive after the panel has been closed, so the callback holds a pointer
        // that turns null when the panel is deleted. It does not capture the strip either. The
        // choice goes to the panel because the range is the panel's, not the band's.
        juce::Component::SafePointer<TierloUI> owner(panel);
        NumberMenu::show(dynamicspanel::rangeChoices(int(TierloUI::lowestRange)), rangeButton, 1,
                         [owner](int index) {
                             if (owner != nullptr)
                                 owner->chooseGainRange(index);
                         });
    }
}

void DynamicsBandControls::handleDragStarted(CurveEditor*, int id, CurveEditor::Handle&)
{
    // Handles 0 and 1 edit the threshold and handle 2 the ratio; other ids open no gesture.
    if (id < 0 || id > 2)
        return;
    // Stored once when the drag opens, not on each move, so a whole drag can be undone in one
    // step.
    processor->storeUndoState();
    gestures.open(id == 2 ? T::Ratio + band : T::ThresholdLevel + band);
}

void DynamicsBandControls::handleDragEnded(CurveEditor*, int, CurveEditor::Handle&)
{
    // Closes whatever handleDragStarted opened, so the id is not needed.
    gestures.endAll();
}

void DynamicsBandControls::handlePositionChanged(CurveEditor*, int id, CurveEditor::Handle& handle)
{
    // Turns the handle's new position into a threshold or a ratio. The current ratio and the
    // threshold handle's x are passed in because the meaning of a position depends on them.
    const auto edit = dynamicspanel::dragLevelHandle(id, handle, gainRange(),
                                                     processor->getParameterValue(T::Ratio + band),
                                                     dynamicspanel::thresholdHandleX(graph));
    if (edit.what != dynamicspanel::LevelValue::none)
        processor->setParameterValue((edit.what == dynamicspanel::LevelValue::ratio ? T::Ratio : T::ThresholdLevel)
                                         + band,
                                     edit.value, nullptr, true);
    // Runs even when the drag changed no value: it places the handles again from the parameters,
    // so a handle cannot stay at a position that no parameter value matches.
    updateParameterControls();
}
} // namespace velk::audio
