/*
 * Builds and runs the limiter's panel: sliders attached to parameters, two meters that the limiter
 * feeds, and a graph drawn from the meters' peak histories. Discrete controls store an undo state
 * and then write their parameter, while updateParameterControls brings parameter values back to
 * the controls. The display range is a panel property, not a limiter parameter: a menu choice sets
 * it, and onPropertyChanged spreads it to the axis, button, meters and grid. The constructor
 * registers the panel as listener and the meters as writers, and the destructor takes both back.
 */
#include "effects/dynamics/LimiterUI.h"

#include "ui/panels/NumberMenu.h"
#include "ui/widgets/WidgetSupport.h"

#include <cmath>

namespace velk::audio
{
namespace
{
using widgets::tr;
} // namespace

LimitUI::LimitUI(LimitProcessor* processor) : ProcessorUI(processor), limiter(processor)
{
    using dynamicspanel::setUpLabel;
    for (auto* slider : {&inputSlider, &outputSlider})
    {
        // Setting up both level sliders in one loop keeps them alike; the false leaves their value
        // boxes open to typing.
        slider->setSliderStyle(juce::Slider::LinearVertical);
        slider->setTextBoxStyle(juce::Slider::TextBoxBelow, false, 66, 20);
        slider->addListener(this);
    }
    addAndMakeVisible(inputSlider);
    setUpLabel(inputLabel, "inputLabel", tr("Input\n(dB)"));
    addAndMakeVisible(inputLabel);
    setUpLabel(outputLabel, "outputLabel", tr("Output\n(dB)"));
    addAndMakeVisible(outputLabel);
    dynamicspanel::addGraphAndMeters(*this, graph, levelMeter, changeMeter);
    dynamicspanel::addTimeKnobs(*this, this, attackKnob, attackLabel, releaseKnob, releaseLabel);
    setUpKnob(lookAheadKnob, 66, "Sets the latency and look-ahead time in milliseconds.");
    setUpLabel(lookAheadLabel, "lookAheadTimeLabel", tr("Look ahead\ntime (ms)"));
    addAndMakeVisible(lookAheadLabel);
    timeAxis.setName("timeAxis");
    addAndMakeVisible(timeAxis);
    setUpKnob(peakLinkingKnob, 58,
              "Adjusts how indepentandly the channels are processed from 0% (completely independent) to 100% "
              "(linked) in the peak supression.");
    setUpLabel(peakLinkingLabel, "transientsLabel", tr("Channel\nLinking (%)"));
    addAndMakeVisible(peakLinkingLabel);
    setUpLabel(oversamplingLabel, "oversamplingLabel", tr("Oversampling"));
    oversamplingLabel.setJustificationType(juce::Justification::centredLeft);
    addAndMakeVisible(oversamplingLabel);

    dynamicspanel::setUpChoiceBox(oversamplingBox, {"Off", "2x", "4x"},
                                  "Sets the oversampling factor. Higher factors reduce modulation artifacts at "
                                  "the cost of CPU usage.");
    oversamplingBox.addListener(this);
    addAndMakeVisible(oversamplingBox);

    levelAxis.setName("m_levelAxis");
    addAndMakeVisible(levelAxis);
    addAndMakeVisible(outputSlider);
    setUpKnob(compressorLinkingKnob, 58,
              "Adjusts how indepentandly the channels are processed from 0% (completely independent) to 100% "
              "(linked) in the pre-compressor.");
    setUpLabel(compressorLinkingLabel, "longTermLabel", tr("Channel\nLinking (%)"));
    addAndMakeVisible(compressorLinkingLabel);
    setUpLabel(preCompressorLabel, "preCompressorLabel", tr("PRE-COMPRESSOR"), 14.0f);
    setUpLabel(peakSuppressionLabel, "peakSuppressionLabel", tr("PEAK SUPPRESSION"), 14.0f);
    for (auto* caption : {&preCompressorLabel, &peakSuppressionLabel})
    {
        caption->setFont(juce::Font(14.0f, juce::Font::bold).withTypefaceStyle("Bold"));
        addAndMakeVisible(*caption);
    }
    preCompressorLabel.setColour(juce::Label::backgroundColourId, juce::Colour(0x4030801E));
    peakSuppressionLabel.setColour(juce::Label::backgroundColourId, juce::Colour(0x40801E1E));
    header.setName("header");
    addAndMakeVisible(header);

    autoReleaseButton.setButtonText(tr("A"));
    // The button must not flip itself on a click: its state shows the parameter, and buttonClicked
    // relies on still seeing the old state.
    autoReleaseButton.setClickingTogglesState(false);
    autoReleaseButton.setTooltip(
        tr("Enables or disables automatic release time. When enabled, the release time knob defines the maximum "
           "allowed release time and the algorithm adjusts the release depending on the audio material."));
    autoReleaseButton.addListener(this);
    addAndMakeVisible(autoReleaseButton);
    // Only a first text; updateGainRange replaces it with the range in force before the
    // constructor ends.
    rangeButton.setButtonText(tr("-30"));
    rangeButton.setTooltip(tr("Click to modify the dynamic range in dB of the display"));
    rangeButton.addListener(this);
    addAndMakeVisible(rangeButton);

    timeAxis.setPlacement(Axis::bottom);
    // The graph's time runs from five seconds back at the left to now, 0, at the right.
    timeAxis.setRange(-5.0, 0.0);
    timeAxis.setTitle(tr("Time (s)"));
    levelAxis.setPlacement(Axis::right);
    levelAxis.setTitle(tr("Output level & change (dB)"));

    // Setting the size runs resized at once, so the children are placed here. The level axis has
    // no range from the property yet, which is why the grid is built again by updateGainRange
    // below.
    setSize(panelWidth, panelHeight);

    inputSlider.attach(processor, Limiter::InputLevel);
    outputSlider.attach(processor, Limiter::OutputLevel);
    attackKnob.attach(processor, Limiter::AttackTime);
    // A skew below 1 gives the low values more of the knob's travel. With 0.4, the middle of the
    // travel is 0.5^(1/0.4), about 18% of the range.
    attackKnob.setSkewFactor(0.4, false);
    releaseKnob.attach(processor, Limiter::ReleaseTime);
    // Stronger than for the attack: with 0.3, half the travel reaches only about 10% of the range.
    releaseKnob.setSkewFactor(0.3, false);
    peakLinkingKnob.attach(processor, Limiter::PeakChannelLinking);
    compressorLinkingKnob.attach(processor, Limiter::CompressorChannelLinking);
    lookAheadKnob.attach(processor, Limiter::LookAheadTime);
    // Look-ahead sets the latency, so a drag reports one change when the mouse is released instead
    // of a stream of latency changes on the way.
    lookAheadKnob.setChangeNotificationOnlyOnRelease(true);
    selectOversampling();
    header.attach(this);

    for (auto* meter : {&levelMeter, &changeMeter})
    {
        dynamicspanel::setUpBarMeter(*meter);
        // The meters get their format before they are added as writers below, so they are set up
        // for the right channels when the first levels arrive.
        meter->setFormat(processor->getOutputFormat());
    }
    dynamicspanel::addWriter(*processor, processor->outputWriters, &levelMeter);
    dynamicspanel::addWriter(*processor, processor->gainWriters, &changeMeter);

    // These two positions do not depend on the panel's size, so they are set once here and not in
    // resized.
    inputLabel.setBounds(8, 56, 64, 32);
    outputLabel.setBounds(80, 56, 64, 32);
    // The default is stored only when there is no range yet; without the test, opening the panel
    // would overwrite the user's choice.
    if (!hasProperty(gainRangeProperty))
        setProperty(gainRangeProperty, defaultRange, true);
    updateParameterControls();
    // Called directly because a range that already existed causes no property change here, and the
    // axis and meters would otherwise not follow it.
    updateGainRange();
    // Started last, so the first tick finds the meters, range and axes ready.
    ticker.startTimer(dynamicspanel::tickIntervalMs);
}

LimitUI::~LimitUI()
{
    // Stopped first, so that no tick draws from the panel while it is being taken apart.
    ticker.stopTimer();
    // The limiter was given pointers to the meters, which are members of this panel. They have to
    // be withdrawn before the members are destroyed, or the limiter would go on writing to dead
    // objects.
    dynamicspanel::removeWriter(*limiter, limiter->outputWriters, &levelMeter);
    dynamicspanel::removeWriter(*limiter, limiter->gainWriters, &changeMeter);
    for (auto* slider : {&inputSlider, &outputSlider, &attackKnob, &releaseKnob, &lookAheadKnob, &peakLinkingKnob,
                         &compressorLinkingKnob})
        slider->removeListener(this);
    oversamplingBox.removeListener(this);
    autoReleaseButton.removeListener(this);
    rangeButton.removeListener(this);
}

void LimitUI::setUpKnob(ProcessorParameterSlider& knob, int textWidth, const char* tooltip)
{
    dynamicspanel::setUpKnob(*this, this, knob, textWidth, tr(tooltip));
}

// Maps the seven continuous parameters to their sliders. Any other index falls through to the
// compressor linking knob, so AutoRelease and Oversampling, which have no slider, must not be
// passed.
ProcessorParameterSlider& LimitUI::getSlider(int parameter)
{
    switch (parameter)
    {
    case Limiter::InputLevel: return inputSlider;
    case Limiter::OutputLevel: return outputSlider;
    case Limiter::AttackTime: return attackKnob;
    case Limiter::ReleaseTime: return releaseKnob;
    case Limiter::LookAheadTime: return lookAheadKnob;
    case Limiter::PeakChannelLinking: return peakLinkingKnob;
    default: return compressorLinkingKnob;
    }
}

void LimitUI::paint(juce::Graphics& g)
{
    paintBackground(g, getWidth(), getHeight());
}

void LimitUI::resized()
{
    ProcessorUI::resized();
    const int w = getWidth(), h = getHeight();
    // Widened about their centres for "-32.00 dB".
    inputSlider.setBounds(6, 96, 68, h - 256);
    outputSlider.setBounds(78, 96, 68, h - 256);
    // The heights leave 256 pixels for the rows above and below: at a panel height of 500 the
    // graph is 244 high and ends at y = 308. The sliders and meters use the same h - 256, so
    // change them together.
    graph.setBounds(160, 64, w - 248, h - 256);
    levelMeter.setBounds(w - 88, 64, 16, h - 256);
    changeMeter.setBounds(w - 72, 64, 16, h - 256);
    // Starts 16 pixels above the graph and ends 16 below it (48 to h - 176 against 64 to h - 192),
    // an equal overhang at both ends.
    levelAxis.setBounds(w - 56, 48, 48, h - 224);
    rangeButton.setBounds(w - 52, h - 203, 26, 18);
    // The same 16-pixel overhang sideways: the axis spans 144 to w - 72, the graph 160 to w - 88.
    timeAxis.setBounds(144, h - 192, w - 216, 48);
    preCompressorLabel.setBounds(16, h - 144, 264, 20);
    peakSuppressionLabel.setBounds(280, h - 144, 192, 20);
    attackLabel.setBounds(16, h - 124, 80, 32);
    attackKnob.setBounds(16, h - 92, 80, 80);
    releaseLabel.setBounds(104, h - 124, 80, 32);
    releaseKnob.setBounds(104, h - 92, 80, 80);
    // Beside the release knob, clear of its value box.
    autoReleaseButton.setBounds(94, h - 56, 20, 22);
    compressorLinkingLabel.setBounds(192, h - 124, 80, 32);
    compressorLinkingKnob.setBounds(192, h - 92, 80, 80);
    lookAheadLabel.setBounds(292, h - 124, 80, 32);
    lookAheadKnob.setBounds(292, h - 92, 80, 80);
    peakLinkingLabel.setBounds(380, h - 124, 80, 32);
    peakLinkingKnob.setBounds(380, h - 92, 80, 80);
    oversamplingLabel.setBounds(w - 112, h - 54, 95, 24);
    oversamplingBox.setBounds(w - 108, h - 32, 84, 20);
    header.setBounds(0, 0, w, 48);
    // Has to follow the axes' bounds, since the marker positions are read from the axes.
    setGrid();
}

void LimitUI::setGrid()
{
    // The grid is a copy of the axes' markers and does not follow them by itself. Each change to
    // an axis's bounds or range needs another call, as resized and updateGainRange make.
    graph.yGrid = levelAxis.getCurrentMarkerPositions();
    graph.xGrid = timeAxis.getCurrentMarkerPositions();
    graph.repaint();
}

// The format reaches the meters on the message thread, with the delivery of
// the change by the panel base.
void LimitUI::formatChanged(const AudioFormat& input, const AudioFormat& output)
{
    // Posted before the base is told, so the format is already waiting when the base's delivery
    // leads to updateParameterControls.
    formatMailbox.post(input);
    ProcessorUI::formatChanged(input, output);
}

void LimitUI::updateParameterControls()
{
    for (const int index : {Limiter::InputLevel, Limiter::OutputLevel, Limiter::LookAheadTime, Limiter::AttackTime,
                            Limiter::ReleaseTime, Limiter::PeakChannelLinking, Limiter::CompressorChannelLinking})
        dynamicspanel::showParameter(*limiter, index, getSlider(index));
    // The switch is stored as a float, and anything above 0.5 counts as on. Suppressing the
    // notification keeps a refresh from looking like a click.
    autoReleaseButton.setToggleState(limiter->getParameterValue(Limiter::AutoRelease) > 0.5f,
                                     juce::dontSendNotification);
    selectOversampling();
    AudioFormat format;
    // The meters are touched only when a format is waiting; an ordinary parameter refresh leaves
    // them as they are.
    if (formatMailbox.take(format))
        for (auto* meter : {&levelMeter, &changeMeter})
            dynamicspanel::followFormat(*meter, format);
}

void LimitUI::selectOversampling()
{
    dynamicspanel::showOversampling(oversamplingBox, limiter->getParameterValue(Limiter::Oversampling));
}

void LimitUI::getPersistentProperties(std::vector<std::pair<int, std::string>>& list)
{
    // The base adds its own entries first; leaving out this call would drop them from the list.
    ProcessorUI::getPersistentProperties(list);
    list.emplace_back(gainRangeProperty, "GainRange");
}

void LimitUI::onPropertyChanged(int id, const Variant& value)
{
    ProcessorUI::onPropertyChanged(id, value);
    if (id == gainRangeProperty)
        updateGainRange();
}

float LimitUI::getGainRange() const
{
    return dynamicspanel::gainRange(*this, gainRangeProperty, lowestRange, defaultRange);
}

void LimitUI::updateGainRange()
{
    const float range = getGainRange();
    // The range is the negative lower end in dB, with 0 at the top: -30 gives an axis from -30 to
    // 0.
    levelAxis.setRange(range, 0.0);
    const juce::String text(int(std::lround(range)));
    if (rangeButton.getButtonText() != text)
        rangeButton.setButtonText(text);
    dynamicspanel::setMeterRange(levelMeter, false, range);
    dynamicspanel::setMeterRange(changeMeter, true, range);
    // Comes after the axis has its new range, because the grid takes its lines from the axis's
    // markers.
    setGrid();
}

void LimitUI::chooseGainRange(int index)
{
    const auto values = dynamicspanel::rangeChoices(int(lowestRange));
    // A dismissed menu gives a negative index, which ends here with the range unchanged.
    if (index < 0 || index >= int(values.size()))
        return;
    // Only the property is set; the display follows through onPropertyChanged, so a choice from
    // the menu and a change from elsewhere take the same path.
    setProperty(gainRangeProperty, float(values[size_t(index)]), true);
}

void LimitUI::onTick()
{
    // Read afresh on each tick, so both curves are scaled to the range now in force.
    const float range = getGainRange();
    // Both curves are drawn at about half opacity (alpha 0x80), so the grey level and the red gain
    // change stay visible where they overlap.
    graph.setCurve(0, dynamicspanel::historyCurve(levelMeter.getPeakHistory(), 0, range, juce::Colour(0x80D3D3D3),
                                                  0.0f));
    graph.setCurve(1, dynamicspanel::historyCurve(changeMeter.getPeakHistory(), 0, range, juce::Colour(0x80FF0000),
                                                  1.0f));
    graph.repaint();
}

void LimitUI::sliderDragStarted(juce::Slider*) {}

// Sliders write their own parameters; with Shift the input level also sets
// the output ceiling to its negation, on the parameter and on its slider.
void LimitUI::sliderValueChanged(juce::Slider* slider)
{
    if (slider != &inputSlider || !juce::ModifierKeys::currentModifiers.isShiftDown())
        return;
    // An input level of 6 dB gives an output ceiling of -6 dB.
    const float output = -float(inputSlider.getValue());
    limiter->setParameterValue(Limiter::OutputLevel, output, this, true);
    // The slider shows the value read back from the limiter, not the one sent, so it matches what
    // was stored. Without a notification it does not write the parameter a second time.
    outputSlider.setValue(limiter->getParameterValue(Limiter::OutputLevel), juce::dontSendNotification);
}

void LimitUI::comboBoxChanged(juce::ComboBox* box)
{
    // An index of -1 means that nothing is selected, and shifting by it below would be undefined.
    if (box != &oversamplingBox || oversamplingBox.getSelectedItemIndex() < 0)
        return;
    // Stored before the write, so that undo returns to the previous factor.
    limiter->storeUndoState();
    // The position becomes a power of two: 0 (Off) gives 1, 1 gives 2 and 2 gives 4. The order of
    // the box's entries therefore matters.
    limiter->setParameterValueAndNotifyAsGesture(Limiter::Oversampling,
                                                 float(1 << oversamplingBox.getSelectedItemIndex()));
}

void LimitUI::buttonClicked(juce::Button* button)
{
    if (button == &autoReleaseButton)
    {
        limiter->storeUndoState();
        // The click has not changed the toggle, so its state is the old value and the opposite is
        // written: lit gives 0, unlit gives 1.
        limiter->setParameterValueAndNotifyAsGesture(Limiter::AutoRelease,
                                                     autoReleaseButton.getToggleState() ? 0.0f : 1.0f);
    }
    else if (button == &rangeButton)
    {
        // The menu's answer can come after the panel is gone. The callback holds this pointer,
        // which turns null with the panel, instead of a bare this.
        juce::Component::SafePointer<LimitUI> self(this);
        NumberMenu::show(dynamicspanel::rangeChoices(int(lowestRange)), rangeButton, 1, [self](int index) {
            if (self != nullptr)
                self->chooseGainRange(index);
        });
    }
}
} // namespace velk::audio
