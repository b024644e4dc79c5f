#pragma once

// The modern theme: flat near-black panels, rounded control faces, a
// yellow-amber accent and translucent white text. Controls under the mouse
// get the base's hover tint; a text button shows a focus ring only when the
// Tab key brought the focus to it.

#include "ui/themes/BaseTheme.h"

#include <map>
#include <tuple>

namespace velk
{
class ModernTheme : public BaseTheme, private juce::FocusChangeListener
{
public:
    explicit ModernTheme(localization::Language language);
    ~ModernTheme() override;

    void drawScrollbarButton(juce::Graphics&, juce::ScrollBar&, int width, int height, int buttonDirection,
                             bool isScrollbarVertical, bool isHighlighted, bool isDown) override;

    // Buttons
    void drawButtonBackground(juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                              bool isHighlighted, bool isDown) override;
    juce::Font getTextButtonFont(juce::TextButton&, int buttonHeight) override;
    void drawButtonText(juce::Graphics&, juce::TextButton&, bool isHighlighted, bool isDown) override;
    void drawToggleButton(juce::Graphics&, juce::ToggleButton&, bool isHighlighted, bool isDown) override;
    void drawTickBox(juce::Graphics&, juce::Component&, float x, float y, float w, float h, bool ticked,
                     bool isEnabled, bool isHighlighted, bool isDown) override;

    // Text editors, menus, boxes and labels
    void fillTextEditorBackground(juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawTextEditorOutline(juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawPopupMenuBackground(juce::Graphics&, int width, int height) override;
    void drawComboBox(juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                      int buttonW, int buttonH, juce::ComboBox&) override;
    void drawLabel(juce::Graphics&, juce::Label&) override;

    // Sliders
    void drawLinearSliderBackground(juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                                    float minSliderPos, float maxSliderPos, const juce::Slider::SliderStyle,
                                    juce::Slider&) override;
    void drawLinearSliderThumb(juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                               float minSliderPos, float maxSliderPos, const juce::Slider::SliderStyle,
                               juce::Slider&) override;
    void drawRotarySlider(juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                          float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;

    // Tooltips and the corner resizer
    juce::Rectangle<int> getTooltipBounds(const juce::String& text, juce::Point<int> screenPos,
                                          juce::Rectangle<int> parentArea) override;
    void drawTooltip(juce::Graphics&, const juce::String& text, int width, int height) override;
    void drawCornerResizer(juce::Graphics&, int w, int h, bool isMouseOver, bool isMouseDragging) override;

    // The tooltip text centred, bold 13, in lines of balanced length at most
    // 400 pixels wide.
    static juce::TextLayout layoutTooltipText(const juce::String& text, juce::Colour colour);

    // Theme hooks
    void paintBackground(juce::Graphics& g, int width, int height) override;
    void paintHeaderBackground(juce::Graphics& g, int width, int height, int titleWidth, const juce::String& title,
                               const juce::String& subtitle, const juce::Colour& markerColour) override;
    int getHeaderMargin() override { return 16; }
    juce::Colour getShadowColour() override { return juce::Colour(0x32000000); }
    float getDefaultCurveThickness() override { return 1.5f; }

    juce::Font getSubtitleFont() const;

    // True when the component holds the keyboard focus and the Tab key
    // brought it there.
    bool wasFocusedByTabKey(const juce::Component& component) const;

private:
    // Stock JUCE tells no one but the component why it gained the focus; the
    // theme looks at the Tab key when the desktop reports the change.
    void globalFocusChanged(juce::Component* focused) override;
    void watchFocusChanges();
    // A drop shadow of the path, as juce::DropShadow draws it. The shadows,
    // blurred, coloured and scaled to the device's pixels, are kept per shape
    // (the caller's tag), size, sub-pixel place, colour and scale.
    void drawShadow(juce::Graphics&, const juce::Path&, const juce::DropShadow&, int shape);

    struct ShadowKey
    {
        int shape, radius, offsetX, offsetY;
        float x, y, width, height, scale;
        juce::uint32 colour;
        auto tie() const { return std::tie(shape, radius, offsetX, offsetY, x, y, width, height, scale, colour); }
        bool operator<(const ShadowKey& other) const { return tie() < other.tie(); }
    };
    std::map<ShadowKey, juce::Image> shadows;

    bool watchingFocus = false;
    juce::Component::SafePointer<juce::Component> tabFocused;
};
} // namespace velk
