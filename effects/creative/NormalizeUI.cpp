/*
 * Lays out the normalize controls and keeps them in step with the processor's parameters. The
 * three sliders are bound to their parameters by attach, while the method box and the gate toggles
 * are written by hand in their callbacks. Both callbacks end in updateParameterControls, which
 * reads the values back from the processor, so that what is shown comes from there. The box, the
 * label and the toggles are refreshed without notification, so a refresh does not return as user
 * input.
 */
#include "effects/creative/NormalizeUI.h"

#include "effects/creative/NormalizeProcessor.h"
#include "effects/creative/PanelFrame.h"

#include <cmath>

namespace velk::audio
{
NormalizeUI::NormalizeUI(NormalizeProcessor* processor) : ProcessorUI(processor), normalize(processor)
{
    for (auto* slider : {&targetLevelSlider, &absoluteGateSlider, &relativeGateSlider})
    {
        panel_frame::setUpSlider(*slider, juce::Slider::LinearHorizontal, juce::Slider::TextBoxRight, 66, 20);
        slider->addListener(this);
    }
    addAndMakeVisible(targetLevelSlider);
    panel_frame::setUpLabel(targetLevelLabel, "targetLevelLabel", "Target level (LUFS/LKFS):", 15.0f);
    targetLevelLabel.setBounds(8, 88, 232, 24);
    addAndMakeVisible(targetLevelLabel);
    panel_frame::setUpLabel(methodLabel, "methodLabel", "Level measurement method:", 15.0f);
    methodLabel.setBounds(8, 56, 232, 24);
    addAndMakeVisible(methodLabel);
    // JUCE keeps item id 0 for no selection, so the ids start at 1. The rest of the panel uses the
    // item index instead, 0 to 4, which equals the MeasurementMethod values; the items must stay
    // in that order.
    panel_frame::setUpComboBox(methodCombo, "methodCombo",
                               {{"ITU-R BS.1770 (EBU R-128)", 1}, {"True peak", 2}, {"Sample peak", 3},
                                {"Global RMS (AES17)", 4}, {"Global RMS (Mathematical)", 5}});
    methodCombo.addListener(this);
    addAndMakeVisible(methodCombo);
    addAndMakeVisible(absoluteGateSlider);
    addAndMakeVisible(relativeGateSlider);
    absoluteGateToggle.setName("absoluteGateToggle");
    absoluteGateToggle.setButtonText(juce::translate("Absolute gate (LUFS/LKFS):"));
    absoluteGateToggle.setBounds(8, 120, 232, 24);
    relativeGateToggle.setName("relativeGateToggle");
    relativeGateToggle.setButtonText(juce::translate("Relative gate (LUFS/LKFS):"));
    relativeGateToggle.setBounds(8, 152, 232, 24);
    for (auto* toggle : {&absoluteGateToggle, &relativeGateToggle})
    {
        toggle->addListener(this);
        addAndMakeVisible(*toggle);
    }
    header.setName("header");
    addAndMakeVisible(header);

    // setSize runs resized, which gives the sliders, the method box and the header their bounds;
    // at a width of 800 the target slider gets 800 - 256 = 544.
    setSize(panelWidth, panelHeight);
    header.attach(this);
    // The sliders have to be attached before updateParameterControls, as refreshSlider skips a
    // slider that has no parameter index.
    targetLevelSlider.attach(processor, NormalizeProcessor::TargetLevel);
    absoluteGateSlider.attach(processor, NormalizeProcessor::AbsoluteGateThreshold);
    relativeGateSlider.attach(processor, NormalizeProcessor::RelativeGateThreshold);
    updateParameterControls();
}

NormalizeUI::~NormalizeUI()
{
    for (auto* slider : {&targetLevelSlider, &absoluteGateSlider, &relativeGateSlider})
        slider->removeListener(this);
    methodCombo.removeListener(this);
    absoluteGateToggle.removeListener(this);
    relativeGateToggle.removeListener(this);
}

void NormalizeUI::paint(juce::Graphics& g)
{
    paintBackground(g, getWidth(), getHeight());
}

void NormalizeUI::resized()
{
    ProcessorUI::resized();
    const int w = getWidth();
    targetLevelSlider.setBounds(240, 88, w - 256, 24);
    methodCombo.setBounds(248, 56, w - 264, 24);
    absoluteGateSlider.setBounds(240, 120, w - 256, 24);
    relativeGateSlider.setBounds(240, 152, w - 256, 24);
    header.setBounds(0, 0, w, 48);
}

void NormalizeUI::updateParameterControls()
{
    // The parameter is read as a float, so it is rounded to the nearest index: 2.0 selects "Sample
    // peak".
    const int m = static_cast<int>(std::lround(normalize->getParameterValue(NormalizeProcessor::Method)));
    // Without notification: a change from outside is no choice of the user.
    methodCombo.setSelectedItemIndex(m, juce::dontSendNotification);
    targetLevelLabel.setText(juce::translate(m == 0 ? "Target level (LUFS/LKFS):" : "Target level (dB):"),
                             juce::dontSendNotification);
    const bool loudness = m == 0;
    const bool absoluteOn = panel_frame::isOn(normalize->getParameterValue(NormalizeProcessor::EnableAbsoluteGate));
    const bool relativeOn = panel_frame::isOn(normalize->getParameterValue(NormalizeProcessor::EnableRelativeGate));
    absoluteGateToggle.setToggleState(absoluteOn, juce::dontSendNotification);
    absoluteGateToggle.setEnabled(loudness);
    // A threshold can be edited only while the method is loudness and its gate is on. With the
    // method at 1 to 4 both toggles and both gate sliders are disabled, yet the toggles still show
    // their stored state.
    absoluteGateSlider.setEnabled(loudness && absoluteOn);
    relativeGateToggle.setToggleState(relativeOn, juce::dontSendNotification);
    relativeGateToggle.setEnabled(loudness);
    relativeGateSlider.setEnabled(loudness && relativeOn);
    for (auto* slider : {&targetLevelSlider, &absoluteGateSlider, &relativeGateSlider})
        panel_frame::refreshSlider(*slider, normalize);
}

void NormalizeUI::comboBoxChanged(juce::ComboBox* box)
{
    // Stored before the write, so the undo state holds the method that was in force until now.
    panel_frame::storeUndoState(normalize);
    if (box != &methodCombo)
        return;
    normalize->setParameterValue(NormalizeProcessor::Method, float(methodCombo.getSelectedItemIndex()), nullptr, true);
    // A new method changes the target's unit and whether the gates can be edited.
    updateParameterControls();
}

void NormalizeUI::buttonClicked(juce::Button* button)
{
    if (button == &absoluteGateToggle)
        normalize->setParameterValue(NormalizeProcessor::EnableAbsoluteGate,
                                     absoluteGateToggle.getToggleState() ? 1.0f : 0.0f, nullptr, true);
    else if (button == &relativeGateToggle)
        normalize->setParameterValue(NormalizeProcessor::EnableRelativeGate,
                                     relativeGateToggle.getToggleState() ? 1.0f : 0.0f, nullptr, true);
    else
        return;
    updateParameterControls();
}
} // namespace velk::audio
