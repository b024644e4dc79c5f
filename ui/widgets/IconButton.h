/*
 * Holds the button's look as plain settings plus the source drawings, and beside them the
 * recoloured copies that painting reuses. Presses on the strip go to a separate listener, while
 * other presses take the normal button path.
 */
#pragma once

// The push button with a vector icon, an optional caption beside it and an
// optional drop-down strip at its right end.

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace velk
{
class IconButton : public juce::TextButton
{
public:
    // Bits that are combined with or; setStyleFlags replaces the whole set, so pass the flags to
    // keep as well.
    enum StyleFlags : juce::uint32
    {
        iconStyle = 1,
        textStyle = 2,
        noBackgroundStyle = 4,
        dropDownStyle = 8,
    };

    class DropDownListener
    {
    public:
        virtual ~DropDownListener() = default;
        // Called from mouseDown, before the mouse button is released.
        virtual void dropDownButtonClicked(juce::Button* button) = 0;
    };

    IconButton(const juce::String& buttonName, const juce::String& toolTip);
    ~IconButton() override;

    void setIcon(std::unique_ptr<juce::Drawable> newIcon);
    const juce::Drawable* getIcon() const { return icon.get(); }
    void setStyleFlags(juce::uint32 flags);
    juce::uint32 getStyleFlags() const { return styleFlags; }
    void setMarginProportion(float proportion);
    float getMarginProportion() const { return marginProportion; }
    void setFont(const juce::Font& newFont);
    const juce::Font& getFont() const { return font; }
    void setDropDownListener(DropDownListener* listener) { dropDownListener = listener; }

    void paintButton(juce::Graphics& g, bool isHighlighted, bool isDown) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;

private:
    bool isOnStrip(juce::Point<int> position) const;
    // The returned drawing belongs to the button and lives until the next call with another colour
    // or a new icon.
    const juce::Drawable* recolouredIcon(juce::Colour colour);
    const juce::Drawable* recolouredArrow(juce::Colour colour);

    juce::Font font;
    // Share of the button's height, not of its width, used as the margin on each side.
    float marginProportion = 0.25f;
    std::unique_ptr<juce::Drawable> icon;
    juce::uint32 styleFlags = iconStyle;
    std::unique_ptr<juce::Drawable> dropDownImage;
    // Not owned: clear it with null before the listener is deleted.
    DropDownListener* dropDownListener = nullptr;
    // Set by each press and read by the release, which must go the same way.
    bool pressOnStrip = false;

    // Recoloured copies, kept until the colour or the image changes.
    std::unique_ptr<juce::Drawable> iconCopy, arrowCopy;
    juce::Colour iconCopyColour, arrowCopyColour;
};
} // namespace velk
