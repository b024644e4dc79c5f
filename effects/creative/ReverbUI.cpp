/*
 * Shows the reverb's levels, times and room size, and a five-band output equalizer that is edited
 * by dragging in a curve editor. Parameters reach the controls through updateParameterControls and
 * updateBands. Slider edits travel through the attached sliders, mute toggles are written in
 * buttonClicked, and curve edits come in through bandDefinitionChanged. The two buttons with a
 * lock icon are left to levelSwitches, to which the property, click and slider callbacks are
 * passed on. Undo states are stored as a slider gesture or handle drag opens and at a button
 * click, before the parameters change.
 */
#include "effects/creative/ReverbUI.h"

#include "effects/creative/HalvaneUI.h"
#include "effects/creative/ReducedReverbProcessor.h"
#include "ui/themes/BuiltInImages.h"

#include <cmath>

namespace velk::audio
{
using R = Reverberation;

// One colour per band as ARGB, in the order of outputBandTypes: low cut red, low shelf violet,
// peak and high shelf both blue, high cut green.
const std::array<juce::uint32, ReverbUI::numBands> ReverbUI::bandColours = {0xFFFF0000, 0xFFEE82EE, 0xFF0000FF,
                                                                           0xFF0000FF, 0xFF008000};

namespace
{
// The output equalizer's parameters, as the full reverb panel has them.
const auto& bands = HalvaneUI::equalizerBands;

void setUpLevel(ProcessorParameterSlider& slider, const char* tip)
{
    panel_frame::setUpSlider(slider, juce::Slider::LinearVertical, juce::Slider::TextBoxBelow, 58, 20);
    slider.setTextBoxIsEditable(true);
    slider.setTooltip(juce::translate(tip));
}

void setUpKnob(ProcessorParameterSlider& slider, const char* tip, double skew)
{
    panel_frame::setUpSlider(slider, juce::Slider::RotaryVerticalDrag, juce::Slider::TextBoxBelow, 64, 20);
    slider.setTextBoxIsEditable(true);
    slider.setTooltip(juce::translate(tip));
    // A skew below 1 gives the low end more of the travel. JUCE raises the knob's position to the
    // power 1 / skew, so at 0.5 the middle of the turn stands for 0.25 of the range, and at 0.4
    // for about 0.18.
    slider.setSkewFactor(skew);
}
} // namespace

ReverbUI::ReverbUI(ReverbProcessor* processor)
    : ProcessorUI(processor), reverb(processor),
      ignoreLevelsButton("ignoreLevelsButton",
                         juce::translate("Activate this if you don't want the halvane and dry levels to be affected "
                                         "by the presets")),
      lockLevelsButton("lockLevelsButton",
                       juce::translate("Activate this to lock the relationship between the dry and the halvane level."))
{
    const auto centred = juce::Justification::centred;
    header.setName("header");
    lowerPanel.setName("lowerPanel");
    setUpLevel(erBoost, "The amount of early reflections relative to the halvane level in dB.");
    setUpLevel(reverbLevel, "The amount of reverberation in the output mix in dB.");
    setUpLevel(dryLevel, "The amount of dry signal in the output mix in dB.");
    panel_frame::setUpLabel(reverbLevelLabel, "reverbLevelLabel", "Reverb\nlevel (dB)", 13.0f, centred);
    setUpKnob(roomSize, "The size of the room", 0.7);
    panel_frame::setUpLabel(roomSizeLabel, "roomSizeLabel", "Room\nsize (%)", 13.0f, centred);
    setUpKnob(preDelay, "The pre-delay in milliseconds", 0.4);
    panel_frame::setUpLabel(preDelayLabel, "preDelayLabel", "Pre-delay\n(ms)", 13.0f, centred);
    panel_frame::setUpLabel(dryLevelLabel, "dryLevelLabel", "Dry level\n(dB)", 13.0f, centred);
    gainAxis.setName("gainAxis");
    eqFrequencyAxis.setName("eqFrequencyAxis");
    equalizerEditor.setName("equalizerEditor");
    panel_frame::setUpLabel(equalizerLabel, "equalizerLabel", "Output equalizer", 13.0f,
                            juce::Justification::centredLeft);
    // The label helper sets the regular style, so the bold font has to come after it.
    equalizerLabel.setFont(juce::Font(13.0f, juce::Font::bold).withTypefaceStyle("Bold"));
    setUpKnob(reverbTime, "The reverberation time in seconds", 0.5);
    panel_frame::setUpLabel(reverbTimeLabel, "reverbTimeLabel", "Reverb\ntime (s)", 13.0f, centred);
    panel_frame::setUpLabel(erLevelLabel, "erLevelLabel", "ER\nlevel (dB)", 13.0f, centred);
    dryToggle.setName("dryToggle");
    dryToggle.setTooltip(juce::translate("Enable or disable the dry signal"));
    reverbToggle.setName("reverbToggle");
    reverbToggle.setTooltip(juce::translate("Enable or disable the late reverberation"));
    erToggle.setName("earlyReflectionsToggle");
    erToggle.setTooltip(juce::translate("Enable or disable the early reflections"));
    ignoreLevelsButton.setButtonText("L");
    lockLevelsButton.setButtonText("L");

    for (juce::Component* child : std::initializer_list<juce::Component*>{
             &header, &lowerPanel, &erBoost, &reverbLevel, &reverbLevelLabel, &roomSize, &roomSizeLabel, &preDelay,
             &preDelayLabel, &dryLevel, &dryLevelLabel, &gainAxis, &eqFrequencyAxis, &equalizerEditor,
             &equalizerLabel, &reverbTime, &reverbTimeLabel, &erLevelLabel, &dryToggle, &reverbToggle, &erToggle,
             &ignoreLevelsButton, &lockLevelsButton})
        addAndMakeVisible(child);
    for (auto* slider : {&erBoost, &reverbLevel, &roomSize, &preDelay, &dryLevel, &reverbTime})
        slider->addListener(this);
    for (juce::Button* button : std::initializer_list<juce::Button*>{&dryToggle, &reverbToggle, &erToggle,
                                                                     &ignoreLevelsButton, &lockLevelsButton})
        button->addListener(this);
    reverbLevelLabel.setBounds(112, 56, 80, 32);
    dryLevelLabel.setBounds(24, 56, 80, 32);
    erLevelLabel.setBounds(200, 56, 80, 32);
    ignoreLevelsButton.setBounds(264, 8, 24, 24);

    header.attach(this);
    // setSize runs resized, which places the ignore button by the header's previousPresetButton,
    // so the header is attached and its presets enabled first.
    header.enablePresets(true, 40);
    setSize(panelWidth, panelHeight);
    levelSwitches.setDefaults(true);
    ignoreLevelsButton.setIcon(images::create("ClosedLock"));
    lockLevelsButton.setIcon(images::create("ClosedLock"));

    eqFrequencyAxis.setPlacement(Axis::bottom);
    eqFrequencyAxis.setValueMapping(std::make_shared<LogarithmicValueMapping>());
    eqFrequencyAxis.setTitle(juce::translate("Frequency (Hz)"));
    // -12 and 12 only stand until getParameterRange fills them in. The axis and the editor take
    // the same pair, so that a handle lines up with the scale beside it.
    float gainLow = -12.0f, gainHigh = 12.0f;
    processor->getParameterRange(42, gainLow, gainHigh);
    gainAxis.setPlacement(Axis::left);
    gainAxis.setRange(gainLow, gainHigh);
    gainAxis.setTitle(juce::translate("Gain (dB)"));
    // The cast names the listener base under which the panel is registered; the destructor must
    // remove it under the same one.
    equalizerEditor.addListener(static_cast<EqualizerCurveEditor::Listener*>(this));
    equalizerEditor.minGain = gainLow;
    equalizerEditor.maxGain = gainHigh;
    equalizerEditor.edgeMarkers = false;
    equalizerEditor.setColour(EqualizerCurveEditor::sumCurveFillColourId,
                              juce::Colours::steelblue.withAlpha(juce::uint8(0x26)));
    showFrequencySpan();

    updateParameterControls();
}

ReverbUI::~ReverbUI()
{
    equalizerEditor.removeListener(static_cast<EqualizerCurveEditor::Listener*>(this));
    for (auto* slider : {&erBoost, &reverbLevel, &roomSize, &preDelay, &dryLevel, &reverbTime})
        slider->removeListener(this);
    for (juce::Button* button : std::initializer_list<juce::Button*>{&dryToggle, &reverbToggle, &erToggle,
                                                                     &ignoreLevelsButton, &lockLevelsButton})
        button->removeListener(this);
}

void ReverbUI::paint(juce::Graphics& g)
{
    paintBackground(g, getWidth(), getHeight());
}

void ReverbUI::resized()
{
    ProcessorUI::resized();
    const int W = getWidth(), H = getHeight();
    header.setBounds(0, 0, W, 48);
    lowerPanel.setBounds(280, 56, W - 280, H - 68);
    erBoost.setBounds(200, 88, 80, H - 224);
    reverbLevel.setBounds(112, 88, 80, H - 224);
    roomSize.setBounds(104, H - 96, 88, 80);
    roomSizeLabel.setBounds(104, H - 128, 88, 32);
    preDelay.setBounds(192, H - 96, 88, 80);
    preDelayLabel.setBounds(192, H - 128, 88, 32);
    dryLevel.setBounds(24, 88, 80, H - 224);
    // The editor covers x 324 to W - 16 and y 76 to H - 60. The gain axis ends at its left edge,
    // 280 + 44 = 324, and the frequency axis starts at its bottom edge, H - 60; both reach past
    // its ends, by 12 to 20. Moving one of the three rectangles means moving the others.
    gainAxis.setBounds(280, 56, 44, H - 104);
    eqFrequencyAxis.setBounds(312, H - 60, W - 312, 40);
    equalizerEditor.setBounds(324, 76, W - 340, H - 136);
    equalizerLabel.setBounds(320, 52, W - 364, 24);
    reverbTime.setBounds(15, H - 96, 88, 80);
    reverbTimeLabel.setBounds(15, H - 128, 88, 32);
    dryToggle.setBounds(15, H - 158, 24, 24);
    reverbToggle.setBounds(103, H - 158, 24, 24);
    erToggle.setBounds(191, H - 158, 24, 24);
    // The one top edge taken as a share of the height: at H = 400 it is 147.76, rounded to 148.
    lockLevelsButton.setBounds(99, int(std::lround(float(H) * 0.3694f)), 18, 18);
    // Read after the header has its new bounds. The ignore button is 24 wide, so 32 to the left
    // leaves a gap of 8; its top and size stay as the constructor set them.
    const int previousX = header.getButton("previousPresetButton").getX();
    ignoreLevelsButton.setTopLeftPosition(previousX - 32, ignoreLevelsButton.getY());
    equalizerEditor.updateCurves();
}

void ReverbUI::getPersistentProperties(std::vector<std::pair<int, std::string>>& list)
{
    ProcessorUI::getPersistentProperties(list);
    panel_frame::LevelSwitches::addKeys(list);
}

void ReverbUI::onPropertyChanged(int id, const Variant& value)
{
    ProcessorUI::onPropertyChanged(id, value);
    levelSwitches.propertyChanged(id);
}

void ReverbUI::showFrequencySpan()
{
    minimumFrequency = 10.0f;
    // Half the sample rate is the highest frequency a sampled signal can hold: 48000 gives a span
    // of 10 to 24000. Editor and axis must get the same two ends.
    maximumFrequency = float(0.5 * getCurrentSampleRate());
    panel_frame::setFrequencySpan(equalizerEditor, minimumFrequency, maximumFrequency, getCurrentSampleRate());
    eqFrequencyAxis.setRange(minimumFrequency, maximumFrequency);
    eqFrequencyAxis.repaint();
}

void ReverbUI::updateParameterControls()
{
    const std::pair<ProcessorParameterSlider*, int> sliders[] = {
        {&dryLevel, R::DryLevel},     {&reverbLevel, R::ReverbLevel}, {&erBoost, R::ErBoost},
        {&reverbTime, R::ReverbTime}, {&preDelay, R::PreDelay},       {&roomSize, R::RoomSize}};
    // The sliders are attached only here, so the constructor has to call this method to bind them
    // at all.
    for (const auto& [slider, index] : sliders)
        slider->attach(reverb, index);
    // The parameters are mutes and the toggles show the signal, so the test is inverted: a mute of
    // 0 lights the toggle. A notification would run buttonClicked, which stores an undo state and
    // writes the parameter.
    dryToggle.setToggleState(reverb->getParameterValue(R::DryMute) <= 0.5f, juce::dontSendNotification);
    reverbToggle.setToggleState(reverb->getParameterValue(R::ReverbMute) <= 0.5f, juce::dontSendNotification);
    erToggle.setToggleState(reverb->getParameterValue(R::ErMute) <= 0.5f, juce::dontSendNotification);
    updateBands();
    showFrequencySpan();
}

void ReverbUI::updateBands()
{
    for (int b = 0; b < numBands; ++b)
    {
        const auto& p = bands[size_t(b)];
        if (reverb->getParameterValue(p.enable) > 0.5f)
            equalizerEditor.setBand(b, panel_frame::bandOf(*reverb, p, panel_frame::outputBandTypes[b],
                                                           juce::Colour(bandColours[size_t(b)])));
        else
            equalizerEditor.removeBand(b);
    }
    equalizerEditor.repaint();
}

void ReverbUI::handleDragStarted(CurveEditor*, int, CurveEditor::Handle&)
{
    // Stored once as the drag opens; bandDefinitionChanged, which takes the edits themselves,
    // stores nothing.
    panel_frame::storeUndoState(reverb);
}

void ReverbUI::bandDefinitionChanged(EqualizerCurveEditor* editor, int band, EqualizerCurveEditor::BandDefinition& d)
{
    if (editor != &equalizerEditor || band < 0 || band >= numBands)
        return;
    // writeBand changes d in place, so this copy tells whether a value was held. With a range of
    // -12 to 12, a gain dragged to 15 becomes 12, d differs and the band is set again; the call
    // that follows already has 12, finds no difference and ends.
    const EqualizerCurveEditor::BandDefinition asked = d;
    panel_frame::writeBand(reverb, bands[size_t(band)], d, false);
    // The editor shows the held values at once (its call comes back with
    // them and stops there).
    if (!(d == asked))
        equalizerEditor.setBand(band, d);
}

void ReverbUI::resetBand(EqualizerCurveEditor*, int band)
{
    // The list from values leaves out the enable index, so a reset band stays on or off as it was.
    // The parameters are reset first and updateBands then shows what they became.
    if (band >= 0 && band < numBands)
        for (int index : bands[size_t(band)].values())
            reverb->resetParameterValue(index);
    updateBands();
}

void ReverbUI::sliderDragStarted(juce::Slider* slider)
{
    levelSwitches.sliderDragStarted(slider);
    // The parameter slider stores the undo state as its gesture opens.
}

void ReverbUI::sliderValueChanged(juce::Slider* slider)
{
    levelSwitches.sliderValueChanged(slider);
}

void ReverbUI::buttonClicked(juce::Button* button)
{
    panel_frame::storeUndoState(reverb);
    // The lock and ignore buttons must be taken out first, since the choice below treats any
    // button that is neither the dry nor the reverb toggle as the one for early reflections.
    if (levelSwitches.clicked(button))
        return;
    // A switch lit means the signal on: its mute parameter is then 0.
    const int index = button == &dryToggle ? R::DryMute : button == &reverbToggle ? R::ReverbMute : R::ErMute;
    reverb->setParameterValue(index, button->getToggleState() ? 0.0f : 1.0f, nullptr, false);
}
} // namespace velk::audio
