/*
 * Binds the fade panel's controls to the processor's function, direction and range parameters and
 * draws the resulting gain curve. A choice in the box or a toggle stores an undo state, writes the
 * parameter and then refreshes the whole panel from the processor. The range slider is attached to
 * its parameter, so its callback here merely redraws. The parameters, not the widgets, are the
 * source of what is shown: updateCurve reads them afresh at each layout, refresh and slider move.
 */
#include "effects/creative/FadeUI.h"

#include "core/Range.h"
#include "effects/creative/FadeProcessor.h"
#include "effects/creative/PanelFrame.h"

#include <cmath>

namespace velk::audio
{
// Children are named, added and listened to first; setSize then runs resized, which already draws
// a curve from the processor. The closing updateParameterControls brings in the stored values.
FadeUI::FadeUI(FadeProcessor* processor) : ProcessorUI(processor), fade(processor)
{
    fadeCurve.setName("fadeCurve");
    addAndMakeVisible(fadeCurve);

    panel_frame::setUpLabel(functionLabel, "fadeFunctionLabel", "Fade function:", 13.0f);
    functionLabel.setBounds(8, 56, 128, 24);
    addAndMakeVisible(functionLabel);

    panel_frame::setUpComboBox(functionCombo, "fadeFunctionCombo",
                               {{"Exponential", 1}, {"Linear", 2}, {"Sinusoidal", 3}, {"Logarithmic", 4},
                                {"Power linear", 5}, {"Power sinusoidal", 6}});
    functionCombo.addListener(this);
    addAndMakeVisible(functionCombo);

    fadeInToggle.setName("fadeInToggle");
    fadeInToggle.setButtonText(juce::translate("Fade in"));
    // Both toggles carry group 1 under the same parent, so switching one on switches the other
    // off.
    fadeInToggle.setRadioGroupId(1);
    fadeInToggle.addListener(this);
    addAndMakeVisible(fadeInToggle);
    fadeOutToggle.setName("fadeOutToggle");
    fadeOutToggle.setButtonText(juce::translate("Fade out"));
    fadeOutToggle.setRadioGroupId(1);
    fadeOutToggle.addListener(this);
    addAndMakeVisible(fadeOutToggle);

    timeRuler.setName("timeRuler");
    addAndMakeVisible(timeRuler);
    levelAxis.setName("levelAxis");
    addAndMakeVisible(levelAxis);

    panel_frame::setUpLabel(rangeLabel, "rangeLabel", "Range (dB):", 13.0f);
    rangeLabel.setBounds(8, 88, 128, 24);
    addAndMakeVisible(rangeLabel);

    panel_frame::setUpSlider(rangeSlider, juce::Slider::LinearHorizontal, juce::Slider::TextBoxRight, 72, 20);
    rangeSlider.addListener(this);
    addAndMakeVisible(rangeSlider);

    header.setName("header");
    addAndMakeVisible(header);

    setSize(panelWidth, panelHeight);
    header.attach(this);
    levelAxis.setPlacement(Axis::left);
    levelAxis.setRange(0.0, 100.0);
    levelAxis.setTitle(juce::translate("Gain (%)"));
    rangeSlider.attach(processor, FadeProcessor::RangeIndex);
    updateParameterControls();
}

FadeUI::~FadeUI()
{
    functionCombo.removeListener(this);
    fadeInToggle.removeListener(this);
    fadeOutToggle.removeListener(this);
    rangeSlider.removeListener(this);
}

void FadeUI::paint(juce::Graphics& g)
{
    paintBackground(g, getWidth(), getHeight());
}

void FadeUI::resized()
{
    ProcessorUI::resized();
    const int w = getWidth(), h = getHeight();
    fadeCurve.setBounds(56, 208, w - 72, h - 224);
    functionCombo.setBounds(144, 56, w - 160, 24);
    fadeInToggle.setBounds(140, 118, w - 164, 24);
    fadeOutToggle.setBounds(140, 140, w - 164, 24);
    timeRuler.setBounds(56, 160, w - 72, 48);
    levelAxis.setBounds(8, 192, 48, h - 192);
    rangeSlider.setBounds(136, 88, w - 152, 24);
    header.setBounds(0, 0, w, 48);
    // The grid lines come from the axis's markers, so this has to follow levelAxis.setBounds; read
    // earlier, they would belong to the previous height.
    fadeCurve.yGrid = levelAxis.getCurrentMarkerPositions();
    fadeCurve.xGrid.clear();
    updateCurve();
}

void FadeUI::updateParameterControls()
{
    // Without a selection property the ruler keeps the range it had.
    if (fade->hasProperty(3))
    {
        const auto selection = fade->getProperty<types::Range<long long>>(3, types::Range<long long>{0, 0});
        timeRuler.sampleRate = getCurrentSampleRate();
        timeRuler.viewRange = selection;
        timeRuler.repaint();
    }
    // The same coding as in buttonClicked: 0 is in, 1 is out, split at 0.5.
    const bool fadeOut = fade->getParameterValue(FadeProcessor::FadeDirectionIndex) > 0.5f;
    fadeInToggle.setToggleState(!fadeOut, juce::dontSendNotification);
    fadeOutToggle.setToggleState(fadeOut, juce::dontSendNotification);
    // Refreshed without notification: a change from outside (a preset, undo)
    // must not come back as a choice of the user.
    const int function = static_cast<int>(std::lround(fade->getParameterValue(FadeProcessor::FadeFunctionIndex)));
    // The parameter value is itself the item id, with no offset: a stored 2 selects "Linear".
    functionCombo.setSelectedId(function, juce::dontSendNotification);
    panel_frame::refreshSlider(rangeSlider, fade);
    // The range slider can be moved for these two shapes alone; its value stays while it is
    // disabled.
    rangeSlider.setEnabled(function == FadeProcessor::Exponential || function == FadeProcessor::Logarithmic);
    updateCurve();
}

void FadeUI::updateCurve()
{
    if (dynamic_cast<FadeProcessor*>(fade) == nullptr)
        return;
    const int width = fadeCurve.getWidth();
    // One gain per pixel: at the default width of 680 the editor is 608 wide and gets 608 samples.
    // They start at 1, so a curve multiplied onto them leaves the gains themselves. A negative
    // width counts as 0.
    Signal32 gains(1, std::max(width, 0), 1.0f);
    FadeProcessor::applyCurve(static_cast<int>(std::lround(fade->getParameterValue(FadeProcessor::FadeFunctionIndex))),
                              static_cast<int>(std::lround(fade->getParameterValue(FadeProcessor::FadeDirectionIndex))),
                              fade->getParameterValue(FadeProcessor::RangeIndex), 0, width, gains);
    panel_frame::showCurve(fadeCurve, gains);
}

void FadeUI::comboBoxChanged(juce::ComboBox* box)
{
    // The undo state is taken before the write, so it holds the old function.
    panel_frame::storeUndoState(fade);
    if (box != &functionCombo)
        return;
    fade->setParameterValue(FadeProcessor::FadeFunctionIndex, float(functionCombo.getSelectedId()), nullptr, true);
    // A new function may enable or disable the range slider, so a redraw of the curve alone would
    // not be enough.
    updateParameterControls();
}

void FadeUI::buttonClicked(juce::Button* button)
{
    // A radio toggle that the group switches off reports a click too; only
    // the one switched on is the user's choice.
    if ((button == &fadeInToggle || button == &fadeOutToggle) && !button->getToggleState())
        return;
    // Stored after the filter above: a click that flips both toggles leaves one undo state, not
    // two.
    panel_frame::storeUndoState(fade);
    if (button == &fadeInToggle)
        fade->setParameterValue(FadeProcessor::FadeDirectionIndex, 0.0f, nullptr, true);
    else if (button == &fadeOutToggle)
        fade->setParameterValue(FadeProcessor::FadeDirectionIndex, 1.0f, nullptr, true);
    else
        return;
    updateParameterControls();
}

void FadeUI::sliderValueChanged(juce::Slider* slider)
{
    if (slider == &rangeSlider)
        updateCurve();
}
} // namespace velk::audio
