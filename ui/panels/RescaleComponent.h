#pragma once

// The interface-scaling item of an effect panel's display menu: a stepper
// over nine scale factors (50 .. 200 %) with "Reset" and "Apply". Only Apply
// and Reset change the edited value; both then close the menu.

#include "ui/widgets/IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace velk::audio
{
class RescaleComponent : public juce::PopupMenu::CustomComponent, private juce::Button::Listener
{
public:
    explicit RescaleComponent(float& scale);
    ~RescaleComponent() override;

    void getIdealSize(int& idealWidth, int& idealHeight) override;
    void resized() override;
    int getStepIndex() const { return stepIndex; }
    const std::vector<int>& getSteps() const { return steps; }
    juce::Button& getDecreaseButton() { return decreaseButton; }
    juce::Button& getIncreaseButton() { return increaseButton; }
    juce::Button& getValueDisplay() { return valueDisplay; }
    juce::Button& getResetButton() { return resetButton; }
    juce::Button& getApplyButton() { return applyButton; }
    // Set by Apply or Reset (the menu item's result is then 100).
    bool wasChosen() const { return chosen; }

private:
    void buttonClicked(juce::Button* button) override;
    void showStep();

    float& scale;
    IconButton decreaseButton { "-", "Decrease UI scaling" };
    juce::TextButton valueDisplay;
    IconButton increaseButton { "+", "Increase UI scaling" };
    juce::TextButton resetButton;
    juce::TextButton applyButton;
    int stepIndex = 0;
    std::vector<int> steps { 50, 75, 90, 100, 110, 125, 150, 175, 200 };
    bool chosen = false;
};
} // namespace velk::audio
