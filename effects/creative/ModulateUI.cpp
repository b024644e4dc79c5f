/*
 * Builds the panel, places its controls and keeps them in step with a modulation processor. The
 * constructor prepares and adds the children, sets the size, attaches the sliders to their
 * parameters and finally loads the current values. Bounds that depend on the panel's size are set
 * in resized(), the others once in the constructor. A combo box change travels through
 * comboBoxChanged() to the processor, after which updateParameterControls() reads the values back.
 */
#include "effects/creative/ModulateUI.h"

#include "effects/creative/ModulateProcessor.h"
#include "effects/creative/PanelFrame.h"

#include <cmath>

namespace velk::audio
{
ModulateUI::ModulateUI(ModulateProcessor* processor) : ProcessorUI(processor), modulate(processor)
{
    const auto centred = juce::Justification::centred;
    panel_frame::setUpSlider(dryLevelSlider, juce::Slider::LinearVertical, juce::Slider::TextBoxBelow, 66, 20);
    panel_frame::setUpSlider(effectLevelSlider, juce::Slider::LinearVertical, juce::Slider::TextBoxBelow, 66, 20);
    for (auto* knob : {&delaySlider, &modulationDepthSlider, &modulationFrequencySlider})
        panel_frame::setUpSlider(*knob, juce::Slider::RotaryVerticalDrag, juce::Slider::TextBoxBelow, 64, 20);
    panel_frame::setUpLabel(dryLevelLabel, "dryLevelLabel", "Dry level\n(dB)", 13.0f, centred);
    dryLevelLabel.setBounds(8, 56, 64, 32);
    panel_frame::setUpLabel(effectLevelLabel, "effectLevelLabel", "Effect\nlevel (dB)", 13.0f, centred);
    effectLevelLabel.setBounds(80, 56, 64, 32);
    panel_frame::setUpLabel(delayLabel, "delayLabel", "Delay\n(ms)", 13.0f, centred);
    delayLabel.setBounds(384, 144, 104, 32);
    delaySlider.setBounds(384, 176, 104, 80);
    panel_frame::setUpLabel(modulationDepthLabel, "modulationDepthLabel", "Modulation\nDepth (ms)", 13.0f, centred);
    modulationDepthLabel.setBounds(160, 144, 104, 32);
    modulationDepthSlider.setBounds(160, 176, 104, 80);
    // Item ids start at 1 because JUCE reserves 0 for "nothing selected". The rest of the panel
    // works with the item index instead, so the order of the entries decides which value is
    // stored.
    panel_frame::setUpComboBox(effectModeCombo, "effectModeCombo", {{"Flanger", 1}, {"Phaser", 2}});
    panel_frame::setUpLabel(effectModeLabel, "effectModeLabel", "Effect type:", 13.0f);
    effectModeLabel.setBounds(160, 56, 152, 24);
    panel_frame::setUpLabel(modulationShapeLabel, "modulationShapeLabel", "Modulation shape:", 13.0f);
    modulationShapeLabel.setBounds(160, 96, 152, 24);
    // Reordering these entries would change the meaning of stored values: the parameter holds the
    // index plus 1, so Random, at index 1, is stored as 2.
    panel_frame::setUpComboBox(modulationShapeCombo, "modulationShapeCombo",
                               {{"Sinusoidal", 1}, {"Random", 2}, {"Triangular", 3}});
    panel_frame::setUpLabel(modulationFrequencyLabel, "modulationFrequencyLabel", "Modulation\nFrequency (Hz)", 13.0f,
                            centred);
    modulationFrequencyLabel.setBounds(272, 144, 104, 32);
    modulationFrequencySlider.setBounds(272, 176, 104, 80);
    header.setName("header");
    for (juce::Component* child : std::initializer_list<juce::Component*>{
             &dryLevelSlider, &dryLevelLabel, &effectLevelLabel, &effectLevelSlider, &delayLabel, &delaySlider,
             &modulationDepthLabel, &modulationDepthSlider, &effectModeCombo, &effectModeLabel,
             &modulationShapeLabel, &modulationShapeCombo, &modulationFrequencyLabel, &modulationFrequencySlider,
             &header})
        addAndMakeVisible(child);
    for (auto* slider :
         {&dryLevelSlider, &effectLevelSlider, &delaySlider, &modulationDepthSlider, &modulationFrequencySlider})
        slider->addListener(this);
    effectModeCombo.addListener(this);
    modulationShapeCombo.addListener(this);

    // setSize() calls resized() at once, so the children have to be set up by now.
    setSize(panelWidth, panelHeight);
    header.attach(this);
    dryLevelSlider.attach(processor, Modulation::DryLevelIndex);
    effectLevelSlider.attach(processor, Modulation::EffectLevelIndex);
    modulationDepthSlider.attach(processor, Modulation::ModulationDepthIndex);
    modulationFrequencySlider.attach(processor, Modulation::ModulationFrequencyIndex);
    delaySlider.attach(processor, Modulation::DelayTimeIndex);
    // Comes after the attachments and shows the processor's present values, including those of the
    // two combo boxes, which are not attached to a parameter themselves.
    updateParameterControls();
}

// Undoes the listener registrations of the constructor while the controls still exist; members are
// destroyed only after this body has run.
ModulateUI::~ModulateUI()
{
    for (auto* slider :
         {&dryLevelSlider, &effectLevelSlider, &delaySlider, &modulationDepthSlider, &modulationFrequencySlider})
        slider->removeListener(this);
    effectModeCombo.removeListener(this);
    modulationShapeCombo.removeListener(this);
}

void ModulateUI::paint(juce::Graphics& g)
{
    paintBackground(g, getWidth(), getHeight());
}

void ModulateUI::resized()
{
    ProcessorUI::resized();
    const int w = getWidth(), h = getHeight();
    // 2 px wider than the layout's 64 about their centres, for "-60.00 dB".
    dryLevelSlider.setBounds(7, 92, 66, h - 108);
    // Centred on x = 112, like its label (80 + 64 / 2). At the default height of 272 the slider is
    // 164 high and ends at 256, which leaves 16 px below it.
    effectLevelSlider.setBounds(79, 92, 66, h - 108);
    // Starts at 320 and keeps 16 px free on the right: a width of 600 gives 264, so the box ends
    // at 584.
    effectModeCombo.setBounds(320, 56, w - 336, 24);
    modulationShapeCombo.setBounds(320, 96, w - 336, 24);
    header.setBounds(0, 0, w, 48);
}

void ModulateUI::updateParameterControls()
{
    // The effect mode is stored as the zero-based item index, so a value of 1 selects Phaser.
    // Rounding keeps a float slightly below a whole number from being cut down to the previous
    // entry. Without dontSendNotification this refresh would trigger comboBoxChanged() and store
    // an undo state for a change the user never made.
    effectModeCombo.setSelectedItemIndex(
        static_cast<int>(std::lround(modulate->getParameterValue(Modulation::EffectModeIndex))),
        juce::dontSendNotification);
    // The shape counts from 1 in the parameter, so 1 is subtracted here: 3 gives index 2,
    // Triangular. comboBoxChanged() adds it back, and the two offsets must stay matched.
    modulationShapeCombo.setSelectedItemIndex(
        static_cast<int>(std::lround(modulate->getParameterValue(Modulation::ModulationShapeIndex) - 1.0f)),
        juce::dontSendNotification);
    for (auto* slider :
         {&dryLevelSlider, &effectLevelSlider, &modulationDepthSlider, &modulationFrequencySlider, &delaySlider})
        panel_frame::refreshSlider(*slider, modulate);
}

void ModulateUI::comboBoxChanged(juce::ComboBox* box)
{
    // Has to run before the parameter is written, or the undo state would already contain the new
    // value.
    panel_frame::storeUndoState(modulate);
    if (box == &effectModeCombo)
        modulate->setParameterValue(Modulation::EffectModeIndex, float(effectModeCombo.getSelectedItemIndex()), nullptr,
                                    true);
    else if (box == &modulationShapeCombo)
        modulate->setParameterValue(Modulation::ModulationShapeIndex,
                                    float(modulationShapeCombo.getSelectedItemIndex() + 1), nullptr, true);
    else
        return;
    // Reads back from the processor, so the controls show what it now holds rather than what was
    // requested.
    updateParameterControls();
}
} // namespace velk::audio
