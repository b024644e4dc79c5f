#pragma once

// The look-and-feel base of every theme: the international typefaces, the
// interface language, the theme hooks the system's own components call, and
// the shared palette ids.

#include "core/Localization.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace velk
{
class BaseTheme : public juce::LookAndFeel_V3
{
public:
    // The palette shared by all components; further own ids (one block of
    // 0x100 per component class) start at 0x2001100.
    enum ColourIds
    {
        controlColourId = 0x2001000,
        controlTextColourId = 0x2001001,
        highlightColourId = 0x2001002,
        panelColourId = 0x2001003,
        displayColourId = 0x2001004,
        hoverBackgroundColourId = 0x2001005,
        hoverForegroundColourId = 0x2001006,
        signalYellowColourId = 0x2001007,
        signalRedColourId = 0x2001008,
        signalGreenColourId = 0x2001009,
    };

    explicit BaseTheme(localization::Language language);
    ~BaseTheme() override;

    localization::Language getLanguage() const { return language; }
    bool isCjkLanguage() const;

    // The international fonts; bold when the bold style bit is set, no other
    // style honoured.
    virtual juce::Font getInternationalFont(float height, int styleFlags);
    virtual void paintBackground(juce::Graphics& g, int width, int height) = 0;
    virtual void paintHeaderBackground(juce::Graphics& g, int width, int height, int titleWidth,
                                       const juce::String& title, const juce::String& subtitle,
                                       const juce::Colour& markerColour) = 0;
    virtual int getHeaderMargin() = 0;
    virtual juce::Colour getShadowColour() { return juce::Colour(0x00000000); }
    virtual float getTitleWidth(const juce::String& title, const juce::String& subtitle) = 0;
    virtual float getFontScaling() { return 1.0f; }
    virtual float getDefaultCurveThickness() = 0;
    virtual void getActiveBandCurveColours(juce::Colour bandColour, juce::Colour& lineColour,
                                           juce::Colour& fillColour) = 0;
    virtual juce::Colour prepareBackgroundColour(juce::Colour colour, bool isHighlighted, bool isEnabled,
                                                 bool isDown);
    virtual juce::Colour prepareForegroundColour(juce::Colour colour, bool isHighlighted, bool isEnabled,
                                                 bool isDown);

    // A typeface from the shared Typefaces folder, or the fallback when the
    // file is missing, too large or not a font.
    static juce::Typeface::Ptr loadTypefaceFromFile(const juce::String& fileName, juce::Typeface::Ptr fallback);

    // The face that stands in for the framework's default where CJK text may
    // be drawn: Noto Sans CJK, else the framework's default sans-serif.
    juce::Typeface::Ptr getCjkFallback(bool bold);

    // The own table's colour of the id, opaque black when it has none.
    juce::Colour ownColour(int colourId) const;

    // The theme of a component's look-and-feel, null when it is no theme.
    static BaseTheme* of(juce::Component& component);
    // The component's theme font scaling, 1 without a theme.
    static float fontScalingOf(juce::Component& component);

protected:
    juce::Typeface::Ptr getInternationalTypeface(bool bold);

private:
    // The international typefaces are read on first use (the CJK fallback
    // collections are some 40 MB), once per theme.
    void loadInternationalTypefaces();

    localization::Language language;
    juce::Typeface::Ptr cjkRegular, cjkBold;
    bool cjkLoaded[2] = {false, false};
    juce::Typeface::Ptr universalRegular, universalBold;
    bool internationalLoaded = false;

protected:
    juce::Font internationalFont;
    juce::Font internationalBoldFont;
};

// Colour arithmetic shared by the themes.
namespace colours
{
// Alpha times the factor, rounded and capped at 255.
juce::Colour withScaledAlpha(juce::Colour colour, float factor);
// Red, green and blue times 1 / (1 + amount), truncated.
juce::Colour darkened(juce::Colour colour, float amount);
// Each channel c becomes 255 - (255 - c) / (1 + amount), truncated.
juce::Colour brightened(juce::Colour colour, float amount);
} // namespace colours
} // namespace velk
