/*
 * Declares the drawing overrides that give JUCE widgets and the program's own surfaces their dark
 * look. The class adds no data members: its methods work from their arguments, the state of the
 * widget being drawn, the colours entered by the constructor and values inherited from BaseTheme
 * such as fontScaling and titleFont. The control drawing lives in DarkThemeControls.cpp; the
 * palette, background and header painting live in DarkTheme.cpp.
 */
#pragma once

// The dark theme: slate panels, light grey control faces, an amber accent and
// white text; Roboto for Latin scripts, Noto Sans CJK for Chinese and Japanese.

#include "ui/themes/BaseTheme.h"

namespace velk
{
class DarkTheme : public BaseTheme
{
public:
    // The language fixes the text scale for the life of the object, so a change of language needs
    // a new theme.
    explicit DarkTheme(localization::Language language);
    ~DarkTheme() override;

    void drawScrollbarButton(juce::Graphics&, juce::ScrollBar&, int width, int height, int buttonDirection,
                             bool isScrollbarVertical, bool isHighlighted, bool isDown) override;

    // Buttons
    void drawButtonBackground(juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                              bool isHighlighted, bool isDown) override;
    juce::Font getTextButtonFont(juce::TextButton&, int buttonHeight) override;
    void drawToggleButton(juce::Graphics&, juce::ToggleButton&, bool isHighlighted, bool isDown) override;
    void drawTickBox(juce::Graphics&, juce::Component&, float x, float y, float w, float h, bool ticked,
                     bool isEnabled, bool isHighlighted, bool isDown) override;

    void drawPopupMenuBackground(juce::Graphics&, int width, int height) override;

    // Boxes and sliders
    void drawComboBox(juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                      int buttonW, int buttonH, juce::ComboBox&) override;
    void drawLabel(juce::Graphics&, juce::Label&) override;
    void drawLinearSliderBackground(juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                                    float minSliderPos, float maxSliderPos, const juce::Slider::SliderStyle,
                                    juce::Slider&) override;
    void drawLinearSliderThumb(juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                               float minSliderPos, float maxSliderPos, const juce::Slider::SliderStyle,
                               juce::Slider&) override;
    // The position is a proportion from 0 to 1 between the two angles, which are in radians,
    // clockwise from the top.
    void drawRotarySlider(juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                          float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;

    // Theme hooks
    void paintBackground(juce::Graphics& g, int width, int height) override;
    // Paints 6 pixels beyond height for its shadow. The titleWidth limit applies only when there
    // is a subtitle; a title alone may use the whole width.
    void paintHeaderBackground(juce::Graphics& g, int width, int height, int titleWidth, const juce::String& title,
                               const juce::String& subtitle, const juce::Colour& markerColour) override;
    int getHeaderMargin() override { return 8; }
    // Black at alpha 0x32, which is 50 of 255 or about 20 percent, the same value the header
    // shadow starts from.
    juce::Colour getShadowColour() override { return juce::Colour(0x32000000); }
    float getDefaultCurveThickness() override { return 1.5f; }
    juce::Colour prepareForegroundColour(juce::Colour colour, bool isHighlighted, bool isEnabled,
                                         bool isDown) override;

    // Sets the second header line; it grows with fontScaling, from 17 at scale 1.0 to 20.4 at 1.2.
    juce::Font getSubtitleFont() const;
};
} // namespace velk
