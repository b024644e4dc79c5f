/*
 * Paints a header strip with a power icon and the upper-case title, and flips the enabled state
 * when the mouse is released on it. The state changes first, then the listeners are told, then the
 * header is repainted. Listeners may remove one another or delete the component while being told.
 */
#include "ui/widgets/OptionGroupComponent.h"

#include "ui/themes/BuiltInImages.h"

#include <algorithm>

namespace velk
{
namespace
{
const juce::Colour orange(0xffeeac18);
}

OptionGroupComponent::OptionGroupComponent() : powerIcon(images::create("PowerOff")) {}

OptionGroupComponent::~OptionGroupComponent() = default;

void OptionGroupComponent::addListener(Listener* listener)
{
    // Null is ignored. A listener added twice is called twice per toggle.
    if (listener != nullptr)
        listeners.push_back(listener);
}

void OptionGroupComponent::removeListener(Listener* listener)
{
    // Removes every entry of this listener, duplicates included.
    listeners.remove(listener);
}

void OptionGroupComponent::mouseDown(const juce::MouseEvent& e)
{
    if (e.y < headerHeight)
        headerPressed = true;
    repaint();
}

void OptionGroupComponent::mouseUp(const juce::MouseEvent& e)
{
    headerPressed = false;
    // The place of the release decides: dragging off the header before letting go leaves the state
    // as it was.
    if (getLocalBounds().contains(e.getPosition()) && e.y < std::min(getHeight(), headerHeight))
    {
        enabledState = !enabledState;
        juce::Component::BailOutChecker checker(this);
        // Loop over a copy, since a callback may change the list. One removed meanwhile is skipped
        // by the search below; one added meanwhile waits for the next toggle.
        const auto current = listeners;
        for (auto* l : current)
        {
            // A callback may have deleted this component, so check before touching any member.
            if (checker.shouldBailOut())
                return;
            if (std::find(listeners.begin(), listeners.end(), l) != listeners.end())
                l->toggleStateChanged(this, enabledState);
        }
        if (checker.shouldBailOut())
            return;
    }
    repaint();
}

void OptionGroupComponent::paint(juce::Graphics& g)
{
    const int w = getWidth();
    const int header = std::min(getHeight(), headerHeight);
    g.setGradientFill(juce::ColourGradient(juce::Colours::lightsteelblue.withAlpha(juce::uint8(0x4c)), 0.0f, 0.0f,
                                           juce::Colours::lightsteelblue.withAlpha(juce::uint8(0x26)), 0.0f,
                                           float(headerHeight), false));
    g.fillRect(0, 0, w, header);
    g.setColour(headerPressed ? orange : juce::Colours::black.withAlpha(juce::uint8(0x80)));
    // The bottom line, one pixel high at y 25 for a header of 26. In a component only 20 high the
    // height comes to -5 and is cut to 0, so no line is drawn.
    g.fillRect(0, headerHeight - 1, w, std::max(header - headerHeight + 1, 0));
    g.setColour(juce::Colours::white.withAlpha(juce::uint8(0x0d)));
    g.fillRect(getLocalBounds());
    g.setColour(juce::Colours::white);
    g.drawText(getName().toUpperCase(), 28, 0, std::max(w - 28, 0), header, juce::Justification::centredLeft, true);
    if (powerIcon == nullptr)
        return;
    // Rebuilt from the black source when the state has flipped since the last paint: orange when
    // on, faint black when off.
    if (iconCopy == nullptr || iconCopyEnabled != enabledState)
    {
        iconCopy = powerIcon->createCopy();
        iconCopy->replaceColour(juce::Colours::black,
                                enabledState ? orange : juce::Colours::black.withAlpha(juce::uint8(0x4c)));
        iconCopyEnabled = enabledState;
    }
    iconCopy->drawWithin(g, {6.0f, 4.0f, 16.0f, 16.0f}, juce::RectanglePlacement::centred, 1.0f);
}
} // namespace velk
