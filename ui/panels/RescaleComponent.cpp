/*
 * Runs a menu item that steps through a fixed list of percentages, held as an index. The
 * constructor turns the caller's factor into the nearest index, the minus and plus buttons move
 * that index and update the number shown, and Apply converts it back into a factor. The result
 * goes out through the reference taken at construction, so the caller's float must outlive this
 * component.
 */
#include "ui/panels/RescaleComponent.h"

#include "ui/themes/BuiltInImages.h"

#include <cmath>

namespace velk::audio
{
// Passing false stops JUCE from closing the menu on a click inside the item, so the steps can be
// pressed repeatedly. A factor of 1.2 starts at 125 %, 0.05 away, rather than at 110 %, 0.10 away.
RescaleComponent::RescaleComponent(float& s) : juce::PopupMenu::CustomComponent(false), scale(s)
{
    decreaseButton.setTooltip(juce::translate("Decrease UI scaling"));
    increaseButton.setTooltip(juce::translate("Increase UI scaling"));
    decreaseButton.setIcon(velk::images::create("MinusSquare"));
    increaseButton.setIcon(velk::images::create("PlusSquare"));
    for (IconButton* b : { &decreaseButton, &increaseButton })
        b->setMarginProportion(1.0f / 6.0f);
    decreaseButton.setConnectedEdges(juce::Button::ConnectedOnRight);
    increaseButton.setConnectedEdges(juce::Button::ConnectedOnLeft);
    valueDisplay.setConnectedEdges(juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    resetButton.setButtonText(juce::translate("Reset"));
    applyButton.setButtonText(juce::translate("Apply"));
    for (juce::Button* b : std::initializer_list<juce::Button*> { &decreaseButton, &valueDisplay, &increaseButton,
                                                                  &resetButton, &applyButton })
    {
        addAndMakeVisible(b);
        b->addListener(this);
    }
    // The nearest step; a tie keeps the smaller one.
    for (size_t i = 1; i < steps.size(); ++i)
        if (std::abs(steps[i] / 100.0f - scale) < std::abs(steps[size_t(stepIndex)] / 100.0f - scale))
            stepIndex = int(i);
    showStep();
}

RescaleComponent::~RescaleComponent() = default;

void RescaleComponent::getIdealSize(int& idealWidth, int& idealHeight)
{
    idealWidth = 216;
    idealHeight = 70;
}

void RescaleComponent::showStep()
{
    valueDisplay.setButtonText(juce::String(steps[size_t(stepIndex)]) + "%");
}

void RescaleComponent::resized()
{
    // The min and max calls keep sizes from going negative in a tiny item. At the ideal 216 x 70,
    // w is 200, x is 16 and contentWidth 192: Apply takes 94, the gap 6 and Reset 92, ending at
    // 208 like the increase button above.
    const int w = std::max(getWidth(), 16) - 16, h = std::max(getHeight(), 16) - 16;
    const int x = 8 + std::min(w, 8);
    const int contentWidth = w - std::min(w, 8);
    const int rowHeight = std::min(h, 24);
    const int bottom = 8 + h - rowHeight;
    const int applyWidth = std::max(0, (contentWidth - 4) / 2);
    applyButton.setBounds(x, bottom, applyWidth, rowHeight);
    const int gap = std::min(contentWidth - applyWidth, 6);
    resetButton.setBounds(x + applyWidth + gap, bottom, std::max(0, contentWidth - applyWidth - gap), rowHeight);

    const int topHeight = std::max(0, bottom - 8 - std::min(6, bottom - 8));
    const int right = 8 + w; // the increase button ends 8 before the edge
    const int stepper = std::min(24, std::max(0, right - x));
    decreaseButton.setBounds(x, 8, stepper, topHeight);
    const int inc = std::min(24, std::max(0, right - x - stepper));
    increaseButton.setBounds(right - inc, 8, inc, topHeight);
    valueDisplay.setBounds(x + stepper, 8, std::max(0, right - inc - x - stepper), topHeight);
}

void RescaleComponent::buttonClicked(juce::Button* button)
{
    if (button == &decreaseButton)
    {
        stepIndex = std::max(0, stepIndex - 1);
        showStep();
    }
    else if (button == &increaseButton)
    {
        stepIndex = std::min(int(steps.size()) - 1, stepIndex + 1);
        showStep();
    }
    else if (button == &applyButton || button == &resetButton)
    {
        // Reset writes 1.0 whatever step is shown. Value and flag are set before the trigger, so
        // they are in place when the menu's result is handled.
        scale = button == &applyButton ? steps[size_t(stepIndex)] / 100.0f : 1.0f;
        chosen = true;
        triggerMenuItem();
    }
}
} // namespace velk::audio
