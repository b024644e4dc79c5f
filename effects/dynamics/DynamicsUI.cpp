/*
 * Runs the compressor panel: a graph with a transfer curve, draggable handles and live histories,
 * two meters, the parameter knobs and a fold-out side-chain editor. The processor's parameters are
 * the state; controls are refreshed from them without notification, so a refresh doesn't write
 * back. Edits travel the other way through knobs, handles, buttons and boxes. The stored display
 * range sets the axes, meters, curve and handles through updateGainRange(). A timer redraws the
 * histories, while the meters are fed through the processor's writer lists, from which the
 * destructor removes them.
 */
#include "effects/dynamics/DynamicsUI.h"

#include "ui/panels/NumberMenu.h"
#include "ui/themes/BuiltInImages.h"
#include "ui/widgets/WidgetSupport.h"

#include <cmath>
#include <mutex>

namespace velk::audio
{
namespace
{
using widgets::tr;
using P = Dynamics::Parameter;
// Ids as set by placeLevelHandles(); id 1 between them is the threshold's second handle.
constexpr int thresholdHandle = 0, ratioHandle = 2;
} // namespace

// The order matters here. Children are added before setSize(), which lays them out; meters get a
// format before they join the writer lists; the timer starts last, as its tick uses the graph,
// meters and range.
DynamicsUI::DynamicsUI(DynamicsProcessor* processor)
    : ProcessorUI(processor), dynamics(processor), sideChain(processor), gestures(processor),
      showFilterButton("showFilterButton", tr("Show or hide the side chain filter settings"))
{
    using dynamicspanel::setUpLabel;
    setUpLabel(makeUpLabel, "makeUpLevelLabel", tr("Make-\nup (dB)"));
    addAndMakeVisible(makeUpLabel);
    dynamicspanel::addGraphAndMeters(*this, graph, levelMeter, changeMeter);
    // The level and gain histories' fills cover most of the graph.
    graph.composedPaint = true;
    dynamicspanel::addTimeKnobs(*this, this, attackKnob, attackLabel, releaseKnob, releaseLabel);
    setUpKnob(latencyKnob, 66, "Sets the latency and look-ahead time in milliseconds.");
    setUpLabel(latencyLabel, "latencyLabel", tr("Latency\n(ms)"));
    addAndMakeVisible(latencyLabel);
    timeAxis.setName("timeAxis");
    addAndMakeVisible(timeAxis);
    setUpLabel(oversamplingLabel, "oversamplingLabel", tr("Oversampling:\n"));
    oversamplingLabel.setJustificationType(juce::Justification::topRight);
    addAndMakeVisible(oversamplingLabel);
    dynamicspanel::setUpChoiceBox(oversamplingBox, {"Off", "2x", "4x"},
                                  "Sets the oversampling factor. Higher factors reduce modulation artifacts at "
                                  "the cost of CPU usage.");
    oversamplingBox.addListener(this);
    addAndMakeVisible(oversamplingBox);
    setUpKnob(makeUpKnob, 62, "Sets additional gain in dB to compensate for the gain loss in the compression.");
    setUpKnob(linkingKnob, 60,
              "Adjusts how indepentandly the channels are processed from 0% (completely independent) to 100% "
              "(linked)");
    setUpLabel(linkingLabel, "longTermLabel", tr("Channel\nLinking (%)"));
    addAndMakeVisible(linkingLabel);
    outputLevelAxis.setName("outputLevelAxis");
    addAndMakeVisible(outputLevelAxis);
    inputLevelAxis.setName("inputLevelAxis");
    addAndMakeVisible(inputLevelAxis);
    setUpKnob(thresholdKnob, 66,
              "Sets the threshold value above (or below in expansion mode) which the dynamic processor works");
    setUpLabel(thresholdLabel, "thresholdLabel", tr("Threshold\nlevel (dB)"));
    addAndMakeVisible(thresholdLabel);
    setUpKnob(ratioKnob, 52, "Sets the output to input ratio for levels above the threshold.");
    setUpLabel(ratioLabel, "ratioLabel", tr("Ratio"));
    addAndMakeVisible(ratioLabel);
    setUpKnob(kneeKnob, 62, "Sets the smoothness of the dynamic processing curve.");
    setUpLabel(kneeLabel, "softKneeLabel", tr("Soft knee\n(dB)"));
    addAndMakeVisible(kneeLabel);
    setUpLabel(ratioUnit, "ratioUnit", ":1", 15.0f);
    ratioUnit.setJustificationType(juce::Justification::centredLeft);
    addAndMakeVisible(ratioUnit);
    setUpKnob(holdKnob, 72, "Sets a hold time in milliseconds before the dynamic processor reacts to decreasing levels.");
    setUpLabel(holdLabel, "holdTimeLabel", tr("Hold\ntime (ms)"));
    addAndMakeVisible(holdLabel);
    autoMakeUpButton.setButtonText(tr("A"));
    autoMakeUpButton.setTooltip(tr("Enables or disables automatic gain compensation"));
    addAndMakeVisible(autoMakeUpButton);
    header.setName("header");
    addAndMakeVisible(header);
    setUpLabel(sourceHeader, "sourceHeader", tr("Side chain source:"));
    sourceHeader.setJustificationType(juce::Justification::topRight);
    // Added hidden; updateParameterControls() shows it and the source box in a plug-in only.
    addChildComponent(sourceHeader);
    showFilterButton.setButtonText(tr("Side chain filter"));
    showFilterButton.setConnectedEdges(juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnBottom);
    addAndMakeVisible(showFilterButton);
    dynamicspanel::setUpChoiceBox(sourceCombo, {"Internal", "External"},
                                  "Click to select internal or external side chain");
    sourceCombo.addListener(this);
    addChildComponent(sourceCombo);
    rangeButton.setButtonText("-60");
    rangeButton.setTooltip(tr("Click to modify the dynamic range in dB of the display"));
    addAndMakeVisible(rangeButton);
    setUpKnob(mixKnob, 58, "Adjusts mix of unprocessed and processed signal in percent.");
    setUpLabel(mixLabel, "mixLabel", tr("Mix (%)"));
    addAndMakeVisible(mixLabel);
    setUpKnob(rangeKnob, 56, "Sets the maximum amount of compression or expansion");
    setUpLabel(rangeLabel, "rangeLabel", tr("Range\n(dB)"));
    addAndMakeVisible(rangeLabel);
    autoReleaseButton.setButtonText(tr("A"));
    autoReleaseButton.setTooltip(
        tr("Enables or disables automatic release time. When enabled, the release time knob defines the maximum "
           "allowed release time and the algorithm adjusts the release depending on the audio material."));
    addAndMakeVisible(autoReleaseButton);
    for (auto* button : std::initializer_list<juce::Button*>{&autoMakeUpButton, &showFilterButton, &rangeButton,
                                                             &autoReleaseButton})
    {
        // Clicks don't flip these buttons; buttonClicked() decides, and the state shown follows
        // the parameter.
        button->setClickingTogglesState(false);
        button->addListener(this);
    }

    timeAxis.setPlacement(Axis::top);
    timeAxis.setRange(-6.0, 0.0);
    timeAxis.setTitle(tr("Time (s)"));
    outputLevelAxis.setPlacement(Axis::left);
    outputLevelAxis.setTitle(tr("Output level (dB)"));
    inputLevelAxis.setPlacement(Axis::bottom);
    inputLevelAxis.setTitle(tr("Input level (dB)"));
    addChildComponent(sideChain);

    // Calls resized() while the stored range may still be unset, so getGainRange() then gives its
    // fallback; updateGainRange() below repeats the work.
    setSize(panelWidth, panelHeight);

    makeUpKnob.attach(processor, P::MakeUpLevel);
    attackKnob.attach(processor, P::AttackTime);
    // A skew below 1 gives low values more travel: at 0.4 the middle of the turn is about 18% of
    // the range, at 0.3 about 10%.
    attackKnob.setSkewFactor(0.4, false);
    releaseKnob.attach(processor, P::ReleaseTime);
    releaseKnob.setSkewFactor(0.3, false);
    holdKnob.attach(processor, P::HoldTime);
    holdKnob.setSkewFactor(0.3, false);
    linkingKnob.attach(processor, P::ChannelLinking);
    mixKnob.attach(processor, P::Mix);
    rangeKnob.attach(processor, P::Range);
    thresholdKnob.attach(processor, P::ThresholdLevel);
    ratioKnob.attach(processor, P::Ratio);
    ratioKnob.setSkewFactor(0.3, false);
    kneeKnob.attach(processor, P::Knee);
    latencyKnob.attach(processor, P::Latency);
    // A drag is reported once, on release, so the latency doesn't change at each step.
    latencyKnob.setChangeNotificationOnlyOnRelease(true);
    selectItems();
    header.attach(this);

    for (auto* meter : {&levelMeter, &changeMeter})
    {
        dynamicspanel::setUpBarMeter(*meter);
        meter->setFormat(processor->getOutputFormat());
    }
    // From here the processor can feed the meters, so what they need is set above.
    dynamicspanel::addWriter(*processor, processor->outputWriters, &levelMeter);
    dynamicspanel::addWriter(*processor, processor->gainWriters, &changeMeter);

    // A range that is already stored is kept; the default is set only where none exists.
    if (!hasProperty(gainRangeProperty))
        setProperty(gainRangeProperty, defaultRange, true);
    // Needed even when the property was already there, since then nothing was set above and no
    // change was reported.
    updateGainRange();
    updateParameterControls();
    graph.addListener(this);
    showFilterButton.setStyleFlags(IconButton::iconStyle | IconButton::textStyle);
    showFilterButton.setIcon(images::create("CaretUp"));
    ticker.startTimer(dynamicspanel::tickIntervalMs);
}

// Ticks stop first, then the meters leave the writer lists, then the viewer count, open gestures
// and listeners are undone. The writers must go while the meters still exist, because the lists
// hold plain pointers.
DynamicsUI::~DynamicsUI()
{
    ticker.stopTimer();
    dynamicspanel::removeWriter(*dynamics, dynamics->outputWriters, &levelMeter);
    dynamicspanel::removeWriter(*dynamics, dynamics->gainWriters, &changeMeter);
    // Closing the panel with the editor open would otherwise leave the processor analysing for
    // nobody.
    if (countedAsViewer)
        dynamics->removeSpectrumViewer();
    graph.removeListener(this);
    // A panel closed in mid-drag may get no handleDragEnded(), so an open gesture is closed here.
    gestures.endAll();
    for (auto* knob : {&attackKnob, &releaseKnob, &latencyKnob, &makeUpKnob, &linkingKnob, &thresholdKnob, &ratioKnob,
                       &kneeKnob, &holdKnob, &mixKnob, &rangeKnob})
        knob->removeListener(this);
    oversamplingBox.removeListener(this);
    sourceCombo.removeListener(this);
    for (auto* button : std::initializer_list<juce::Button*>{&autoMakeUpButton, &showFilterButton, &rangeButton,
                                                             &autoReleaseButton})
        button->removeListener(this);
}

// Shares the common setup and translates the tooltip, so callers pass the plain English text.
void DynamicsUI::setUpKnob(ProcessorParameterSlider& knob, int textWidth, const char* tooltip)
{
    dynamicspanel::setUpKnob(*this, this, knob, textWidth, tr(tooltip));
}

// A parameter without a case gets the threshold knob, so a new knob needs its own case or
// updateParameterControls() would load its value into that one.
ProcessorParameterSlider& DynamicsUI::getKnob(int parameter)
{
    switch (parameter)
    {
    case P::Ratio: return ratioKnob;
    case P::Knee: return kneeKnob;
    case P::MakeUpLevel: return makeUpKnob;
    case P::AttackTime: return attackKnob;
    case P::ReleaseTime: return releaseKnob;
    case P::HoldTime: return holdKnob;
    case P::Latency: return latencyKnob;
    case P::ChannelLinking: return linkingKnob;
    case P::Mix: return mixKnob;
    case P::Range: return rangeKnob;
    default: return thresholdKnob;
    }
}

void DynamicsUI::paint(juce::Graphics& g)
{
    paintBackground(g, getWidth(), getHeight());
}

// Extra height goes to the graph, whose size is the panel's less fixed margins; the knob rows keep
// their distance from the bottom edge.
void DynamicsUI::resized()
{
    ProcessorUI::resized();
    const int w = getWidth(), h = getHeight();
    header.setBounds(0, 0, w, 48);
    // The axes reach 16 pixels past the graph at both ends: with w 700 the time axis spans 40 to
    // 582 and the graph 56 to 566.
    timeAxis.setBounds(40, 48, w - 158, 48);
    outputLevelAxis.setBounds(8, 80, 48, h - 264);
    graph.setBounds(56, 96, w - 190, h - 296);
    changeMeter.setBounds(w - 136, 96, 16, h - 296);
    levelMeter.setBounds(w - 120, 96, 16, h - 296);
    inputLevelAxis.setBounds(40, h - 200, w - 158, 48);
    rangeButton.setBounds(25, h - 210, 26, 18);
    makeUpLabel.setBounds(w - 90, 48, 80, 32);
    makeUpKnob.setBounds(w - 90, 80, 80, 80);
    // The switches sit beside their knobs, clear of the value boxes below.
    autoMakeUpButton.setBounds(w - 96, 116, 20, 22);
    latencyLabel.setBounds(w - 90, 172, 80, 32);
    latencyKnob.setBounds(w - 90, 204, 80, 72);
    linkingLabel.setBounds(w - 90, 288, 80, 32);
    linkingKnob.setBounds(w - 90, 320, 80, 80);
    mixLabel.setBounds(w - 91, 412, 80, 32);
    mixKnob.setBounds(w - 91, 444, 80, 80);
    thresholdLabel.setBounds(8, h - 152, 80, 32);
    thresholdKnob.setBounds(8, h - 120, 80, 80);
    ratioLabel.setBounds(96, h - 152, 80, 32);
    ratioKnob.setBounds(96, h - 120, 80, 80);
    ratioUnit.setBounds(160, h - 62, 32, 24);
    rangeLabel.setBounds(184, h - 152, 80, 32);
    rangeKnob.setBounds(184, h - 120, 80, 80);
    kneeLabel.setBounds(272, h - 152, 80, 32);
    kneeKnob.setBounds(272, h - 120, 80, 80);
    attackLabel.setBounds(376, h - 152, 80, 32);
    attackKnob.setBounds(376, h - 120, 80, 80);
    releaseLabel.setBounds(464, h - 152, 80, 32);
    releaseKnob.setBounds(464, h - 120, 80, 80);
    autoReleaseButton.setBounds(454, h - 84, 20, 22);
    holdLabel.setBounds(544, h - 152, 80, 32);
    holdKnob.setBounds(544, h - 120, 80, 80);
    showFilterButton.setBounds(0, h - 28, 150, 28);
    oversamplingLabel.setBounds(165, h - 22, 96, 16);
    oversamplingBox.setBounds(261, h - 24, 59, 20);
    sourceHeader.setBounds(338, h - 22, 118, 16);
    sourceCombo.setBounds(456, h - 24, 104, 20);
    // Marker positions are read once the axes have their new bounds.
    setGrid();
    const int sideChainHeight = sideChain.getHeight();
    // The editor keeps its own height and opens upwards over the knobs: 240 high above the
    // 28-pixel button, its top is at h - 268.
    sideChain.setBounds(0, h - sideChainHeight - showFilterButton.getHeight(), w, sideChainHeight);
    // The curve has a point per pixel of the graph's width.
    updateMappingCurve();
}

void DynamicsUI::setGrid()
{
    graph.yGrid = outputLevelAxis.getCurrentMarkerPositions();
    graph.xGrid = inputLevelAxis.getCurrentMarkerPositions();
    graph.repaint();
}

// Posts before calling the base, so the format is waiting when the base delivers the change and
// updateParameterControls() takes it.
void DynamicsUI::formatChanged(const AudioFormat& input, const AudioFormat& output)
{
    formatMailbox.post(input);
    ProcessorUI::formatChanged(input, output);
}

// Silent selection keeps comboBoxChanged() from running, which would store an undo state and write
// the parameter again.
void DynamicsUI::selectItems()
{
    dynamicspanel::showOversampling(oversamplingBox, dynamics->getParameterValue(P::Oversampling));
    const float source = dynamics->getParameterValue(P::SideChain);
    sourceCombo.setSelectedItemIndex(source > 0.5f ? 1 : 0, juce::dontSendNotification);
}

// Refreshes the controls from the processor. The sliders are set silently, so sliderValueChanged()
// doesn't run, and the curve and handles are updated here at the end.
void DynamicsUI::updateParameterControls()
{
    for (const int index : {P::MakeUpLevel, P::Latency, P::AttackTime, P::ReleaseTime, P::HoldTime,
                            P::ChannelLinking, P::Range, P::ThresholdLevel, P::Ratio, P::Knee, P::Mix})
        dynamicspanel::showParameter(*dynamics, index, getKnob(index));
    // A hidden side-chain editor catches up when it is shown.
    if (sideChain.isVisible())
        sideChain.updateParameterControls();
    else
        sideChainStale = true;
    selectItems();
    const bool autoMakeUp = dynamics->getParameterValue(P::AutomaticMakeUp) > 0.5f;
    autoMakeUpButton.setToggleState(autoMakeUp, juce::dontSendNotification);
    makeUpKnob.setEnabled(!autoMakeUp);
    sourceCombo.setVisible(isPlugIn());
    sourceHeader.setVisible(isPlugIn());
    // Adds up five on/off switches: two bands on give 2, none gives 0. The button lights when a
    // band is on, whether or not the editor is open.
    float bands = 0.0f;
    for (const int index : {P::EnableLowCut, P::EnableLowShelf, P::EnablePeak, P::EnableHighShelf, P::EnableHighCut})
        bands += dynamics->getParameterValue(index);
    showFilterButton.setToggleState(bands > 0.5f, juce::dontSendNotification);
    autoReleaseButton.setToggleState(dynamics->getParameterValue(P::AutoRelease) > 0.5f, juce::dontSendNotification);
    AudioFormat format;
    // The meters are touched only when a format was posted since the last refresh.
    if (formatMailbox.take(format))
        for (auto* meter : {&levelMeter, &changeMeter})
            dynamicspanel::followFormat(*meter, format);
    updateMappingCurve();
    updateHandles();
}

void DynamicsUI::getPersistentProperties(std::vector<std::pair<int, std::string>>& list)
{
    ProcessorUI::getPersistentProperties(list);
    list.emplace_back(gainRangeProperty, "GainRange");
}

// chooseGainRange() only sets the property; axes, meters and curve follow from here, as they do
// when the value comes from elsewhere.
void DynamicsUI::onPropertyChanged(int id, const Variant& value)
{
    ProcessorUI::onPropertyChanged(id, value);
    if (id == gainRangeProperty)
        updateGainRange();
}

float DynamicsUI::getGainRange() const
{
    return dynamicspanel::gainRange(*this, gainRangeProperty, lowestRange, defaultRange);
}

// index counts through the same list the menu was built from: 0 is -10 dB, 2 is -30 dB. Numbers
// outside the list are ignored.
void DynamicsUI::chooseGainRange(int index)
{
    const auto values = dynamicspanel::rangeChoices(int(lowestRange));
    if (index >= 0 && index < int(values.size()))
        setProperty(gainRangeProperty, float(values[size_t(index)]), true);
}

// What is drawn in decibels hangs on this one range, so it changes together. The axes come first
// because setGrid() reads their markers.
void DynamicsUI::updateGainRange()
{
    const float range = getGainRange();
    outputLevelAxis.setRange(range, 0.0);
    inputLevelAxis.setRange(range, 0.0);
    // Rounds, as a plain cast would turn -59.9 into -59.
    const juce::String text(int(std::lround(range)));
    if (rangeButton.getButtonText() != text)
        rangeButton.setButtonText(text);
    dynamicspanel::setMeterRange(levelMeter, false, range);
    dynamicspanel::setMeterRange(changeMeter, true, range);
    setGrid();
    updateHandles();
    updateMappingCurve();
}

// The algorithm's own static curve, once per pixel of the graph's width.
void DynamicsUI::updateMappingCurve()
{
    // Too narrow for a curve, as before the first layout; the last curve stays.
    if (graph.getWidth() < 2)
        return;
    // The first transferCurve is the curve's id in the graph, the second the function that
    // computes it.
    graph.setCurve(transferCurve, dynamicspanel::transferCurve(graph.getWidth(), getGainRange(),
                                                               dynamics->getParameterValue(P::ThresholdLevel),
                                                               dynamics->getParameterValue(P::Ratio),
                                                               dynamics->getParameterValue(P::Knee)));
    graph.repaint();
}

void DynamicsUI::updateHandles()
{
    dynamicspanel::placeLevelHandles(graph, getGainRange(), dynamics->getParameterValue(P::ThresholdLevel),
                                     dynamics->getParameterValue(P::Ratio), 36.0f);
    graph.repaint();
}

// Both histories are rebuilt in full at each tick, from channel 0 only, and scaled to the current
// range.
void DynamicsUI::onTick()
{
    // Only the columns and rows between each history's old and new outline
    // are repainted; the transfer curve, handles and grid stay as painted.
    const float range = getGainRange();
    graph.setCurveAndRepaint(levelCurve, dynamicspanel::historyCurve(levelMeter.getPeakHistory(), 0, range,
                                                                     juce::Colour(0x80D3D3D3), 0.0f));
    graph.setCurveAndRepaint(gainCurve, dynamicspanel::historyCurve(changeMeter.getPeakHistory(), 0, range,
                                                                    juce::Colour(0x80FF0000), 0.0f));
    if (sideChain.isVisible())
    {
        // The side-chain samples queued since the last tick are analysed
        // here, off the processing thread; the spectrum is swapped in under
        // analyzerMutex. A busy lock leaves the last one on screen.
        dynamics->analyseSideChain();
        std::unique_lock<std::mutex> lock(dynamics->analyzerMutex, std::try_to_lock);
        if (lock.owns_lock() && dynamics->sideChainSpectrum.getNumOfSamples() > 0)
        {
            const Signal32 spectrum = dynamics->sideChainSpectrum; // shared; the algorithm writes the other buffer
            // Drawing works on this copy, so the lock is free again before the slower work starts.
            lock.unlock();
            sideChain.showSpectrum(spectrum);
        }
    }
}

// The knobs store their undo state when their gesture opens.
void DynamicsUI::sliderDragStarted(juce::Slider*) {}

// Only these three parameters shape the static curve; the other knobs need no redraw here.
void DynamicsUI::sliderValueChanged(juce::Slider* slider)
{
    if (slider == &thresholdKnob || slider == &ratioKnob || slider == &kneeKnob)
    {
        updateMappingCurve();
        updateHandles();
    }
}

void DynamicsUI::comboBoxChanged(juce::ComboBox* box)
{
    // No selection is index -1, which would make an invalid shift below.
    if (box->getSelectedItemIndex() < 0)
        return;
    // Stored before the write, so undo returns to the old setting.
    dynamics->storeUndoState();
    // Items 0, 1 and 2 become factors 1, 2 and 4, the reverse of oversamplingIndex().
    if (box == &oversamplingBox)
        dynamics->setParameterValue(P::Oversampling, float(1 << oversamplingBox.getSelectedItemIndex()), nullptr,
                                    true);
    else if (box == &sourceCombo)
        dynamics->setParameterValueAndNotifyAsGesture(P::SideChain, float(sourceCombo.getSelectedItemIndex()));
}

// If a refresh passed the editor by while it was hidden, it is brought up to date before it
// appears.
void DynamicsUI::showSideChain(bool show)
{
    if (show && sideChainStale)
    {
        sideChainStale = false;
        sideChain.updateParameterControls();
    }
    sideChain.setVisible(show);
    showFilterButton.setIcon(images::create(show ? "CaretDown" : "CaretUp"));
    // Counts this panel once however often it is shown, and the destructor uses the same flag to
    // count it out.
    if (show != countedAsViewer)
    {
        countedAsViewer = show;
        if (show)
            dynamics->addSpectrumViewer();
        else
            dynamics->removeSpectrumViewer();
    }
}

void DynamicsUI::buttonClicked(juce::Button* button)
{
    // Taken before the branches below change a parameter, so that it holds the old settings.
    dynamics->storeUndoState();
    if (button == &autoMakeUpButton)
    {
        const bool on = !autoMakeUpButton.getToggleState();
        autoMakeUpButton.setToggleState(on, juce::dontSendNotification);
        dynamics->setParameterValueAndNotifyAsGesture(P::AutomaticMakeUp, on ? 1.0f : 0.0f);
        // Enables or disables the make-up knob at once.
        updateParameterControls();
    }
    else if (button == &showFilterButton)
        showSideChain(!sideChain.isVisible());
    else if (button == &rangeButton)
    {
        // The menu answers after this call returns, when the panel may already be gone; the
        // pointer is then null.
        juce::Component::SafePointer<DynamicsUI> self(this);
        NumberMenu::show(dynamicspanel::rangeChoices(int(lowestRange)), rangeButton, 1, [self](int index) {
            if (self != nullptr)
                self->chooseGainRange(index);
        });
    }
    else if (button == &autoReleaseButton)
        dynamics->setParameterValueAndNotifyAsGesture(P::AutoRelease, autoReleaseButton.getToggleState() ? 0.0f : 1.0f);
}

// Handles 0 and 1 open a gesture for the threshold, 2 for the ratio; other ids are ignored. The
// undo state is stored once per drag, before the first change.
void DynamicsUI::handleDragStarted(CurveEditor*, int id, CurveEditor::Handle&)
{
    if (id < thresholdHandle || id > ratioHandle)
        return;
    dynamics->storeUndoState();
    gestures.open(id == ratioHandle ? P::Ratio : P::ThresholdLevel);
}

void DynamicsUI::handleDragEnded(CurveEditor*, int, CurveEditor::Handle&)
{
    gestures.endAll();
}

// Turns the position into a parameter value and refreshes the panel, which puts the three handles
// where the stored values belong. Dragging handle 0 to x 0.75 in a -60 dB range sets -15 dB, and
// handle 1 follows.
void DynamicsUI::handlePositionChanged(CurveEditor*, int id, CurveEditor::Handle& handle)
{
    const auto edit = dynamicspanel::dragLevelHandle(id, handle, getGainRange(), dynamics->getParameterValue(P::Ratio),
                                                     dynamicspanel::thresholdHandleX(graph));
    if (edit.what == dynamicspanel::LevelValue::none)
        return;
    dynamics->setParameterValue(edit.what == dynamicspanel::LevelValue::ratio ? P::Ratio : P::ThresholdLevel,
                                edit.value, nullptr, true);
    updateParameterControls();
}
} // namespace velk::audio
