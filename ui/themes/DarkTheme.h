#pragma once

// The dark theme: slate panels, light grey control faces, an amber accent and
// white text; Roboto for Latin scripts, Noto Sans CJK for Chinese and Japanese.

#include "ui/themes/BaseTheme.h"

#include <map>
#include <memory>
#include <string>

namespace velk
{
class DarkTheme : public BaseTheme
{
public:
    explicit DarkTheme(localization::Language language);
    ~DarkTheme() override;

    // Scroll bars
    bool areScrollbarButtonsVisible() override { return true; }
    void drawScrollbarButton(juce::Graphics&, juce::ScrollBar&, int width, int height, int buttonDirection,
                             bool isScrollbarVertical, bool isHighlighted, bool isDown) override;
    void drawScrollbar(juce::Graphics&, juce::ScrollBar&, int x, int y, int width, int height, bool isVertical,
                       int thumbStart, int thumbSize, bool isMouseOver, bool isMouseDown) override;
    int getDefaultScrollbarWidth() override { return 20; }

    juce::Typeface::Ptr getTypefaceForFont(const juce::Font&) override;

    // Buttons
    void drawButtonBackground(juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                              bool isHighlighted, bool isDown) override;
    juce::Font getTextButtonFont(juce::TextButton&, int buttonHeight) override;
    void drawToggleButton(juce::Graphics&, juce::ToggleButton&, bool isHighlighted, bool isDown) override;
    void drawTickBox(juce::Graphics&, juce::Component&, float x, float y, float w, float h, bool ticked,
                     bool isEnabled, bool isHighlighted, bool isDown) override;
    void drawProgressBar(juce::Graphics&, juce::ProgressBar&, int width, int height, double progress,
                         const juce::String& textToShow) override;

    // Menus
    void drawPopupMenuBackground(juce::Graphics&, int width, int height) override;
    void drawPopupMenuItem(juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                           bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                           const juce::String& shortcutKeyText, const juce::Drawable* icon,
                           const juce::Colour* textColour) override;
    juce::Font getPopupMenuFont() override;
    void drawMenuBarBackground(juce::Graphics&, int width, int height, bool isMouseOverBar,
                               juce::MenuBarComponent&) override;
    juce::Font getMenuBarFont(juce::MenuBarComponent&, int itemIndex, const juce::String& itemText) override;
    int getDefaultMenuBarHeight() override { return 24; }
    void drawMenuBarItem(juce::Graphics&, int width, int height, int itemIndex, const juce::String& itemText,
                         bool isMouseOverItem, bool isMenuOpen, bool isMouseOverBar, juce::MenuBarComponent&) override;

    // Boxes and sliders
    void drawComboBox(juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                      int buttonW, int buttonH, juce::ComboBox&) override;
    void drawLabel(juce::Graphics&, juce::Label&) override;
    juce::Font getLabelFont(juce::Label&) override;
    void drawLinearSliderBackground(juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                                    float minSliderPos, float maxSliderPos, const juce::Slider::SliderStyle,
                                    juce::Slider&) override;
    void drawLinearSliderThumb(juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                               float minSliderPos, float maxSliderPos, const juce::Slider::SliderStyle,
                               juce::Slider&) override;
    void drawRotarySlider(juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                          float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
    int getSliderThumbRadius(juce::Slider&) override;

    // Windows, groups, tabs, tables, toolbars
    void drawDocumentWindowTitleBar(juce::DocumentWindow&, juce::Graphics&, int width, int height, int titleSpaceX,
                                    int titleSpaceW, const juce::Image* icon, bool drawTitleTextOnLeft) override;
    juce::Button* createDocumentWindowButton(int buttonType) override;
    void drawGroupComponentOutline(juce::Graphics&, int width, int height, const juce::String& text,
                                   const juce::Justification&, juce::GroupComponent&) override;
    void drawTabButton(juce::TabBarButton&, juce::Graphics&, bool isMouseOver, bool isMouseDown) override;
    void drawTableHeaderBackground(juce::Graphics&, juce::TableHeaderComponent&) override;
    void drawTableHeaderColumn(juce::Graphics&, juce::TableHeaderComponent&, const juce::String& columnName,
                               int columnId, int width, int height, bool isMouseOver, bool isMouseDown,
                               int columnFlags) override;
    void paintToolbarBackground(juce::Graphics&, int width, int height, juce::Toolbar&) override;

    // Theme hooks
    void paintBackground(juce::Graphics& g, int width, int height) override;
    void paintHeaderBackground(juce::Graphics& g, int width, int height, int titleWidth, const juce::String& title,
                               const juce::String& subtitle, const juce::Colour& markerColour) override;
    int getHeaderMargin() override { return 8; }
    juce::Colour getShadowColour() override { return juce::Colour(0x32000000); }
    float getTitleWidth(const juce::String& title, const juce::String& subtitle) override;
    float getFontScaling() override { return fontScaling; }
    float getDefaultCurveThickness() override { return 1.5f; }
    void getActiveBandCurveColours(juce::Colour bandColour, juce::Colour& lineColour,
                                   juce::Colour& fillColour) override;
    juce::Colour prepareForegroundColour(juce::Colour colour, bool isHighlighted, bool isEnabled,
                                         bool isDown) override;

    float getDefaultFontHeight() const { return defaultFontHeight; }
    const juce::Font& getTitleFont() const { return titleFont; }
    juce::Font getSubtitleFont() const;

    // Draws a built-in image with its black replaced by the colour, scaled to
    // fit the area (never enlarged beyond it) and centred. The recoloured copy
    // is kept per image and colour.
    void drawBuiltInImage(juce::Graphics& g, const std::string& name, juce::Colour colour,
                          juce::Rectangle<float> area);

private:
    float fontScaling;
    float defaultFontHeight;
    juce::Font titleFont;
    juce::Typeface::Ptr roboto[2];
    std::map<std::pair<std::string, juce::uint32>, std::unique_ptr<juce::Drawable>> recoloured;
};

// Shared by the theme's drawing and the icon button: where a drawable's
// natural area (its content area for parsed SVG, else its bounds) lands when
// fitted into the area, centred, with the aspect ratio kept.
juce::AffineTransform fitDrawable(const juce::Drawable& drawable, juce::Rectangle<float> area);
juce::Rectangle<float> naturalArea(const juce::Drawable& drawable);
} // namespace velk
