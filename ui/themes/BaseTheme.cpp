#include "ui/themes/BaseTheme.h"

#include "ui/themes/Typefaces.h"

#include <algorithm>
#include <cmath>

namespace velk
{
namespace colours
{
juce::Colour withScaledAlpha(juce::Colour colour, float factor)
{
    const float a = std::round(float(colour.getAlpha()) * factor);
    return colour.withAlpha(juce::uint8(std::clamp(a, 0.0f, 255.0f)));
}

juce::Colour darkened(juce::Colour colour, float amount)
{
    const float f = 1.0f / (1.0f + amount);
    return juce::Colour(juce::uint8(float(colour.getRed()) * f), juce::uint8(float(colour.getGreen()) * f),
                        juce::uint8(float(colour.getBlue()) * f), colour.getAlpha());
}

juce::Colour brightened(juce::Colour colour, float amount)
{
    const float f = 1.0f / (1.0f + amount);
    auto channel = [f](juce::uint8 c) { return juce::uint8(255.0f - float(255 - c) * f); };
    return juce::Colour(channel(colour.getRed()), channel(colour.getGreen()), channel(colour.getBlue()),
                        colour.getAlpha());
}
} // namespace colours

BaseTheme::BaseTheme(localization::Language lang) : language(lang)
{
    // Chinese and Japanese draw all their text with these: read them while
    // the program starts rather than at the first paint.
    if (isCjkLanguage())
        loadInternationalTypefaces();
}

void BaseTheme::loadInternationalTypefaces()
{
    if (internationalLoaded)
        return;
    internationalLoaded = true;
    // The fallbacks come from this class, never from a derived theme's
    // typeface mapping.
    universalRegular = loadTypefaceFromFile("NotoSansUniversal-Regular.ttf", getCjkFallback(false));
    universalBold = loadTypefaceFromFile("NotoSansUniversal-Bold.ttf", getCjkFallback(true));
    internationalFont = juce::Font(universalRegular);
    internationalBoldFont = juce::Font(universalBold);
}

juce::Typeface::Ptr BaseTheme::getInternationalTypeface(bool bold)
{
    loadInternationalTypefaces();
    return bold ? universalBold : universalRegular;
}

BaseTheme::~BaseTheme() = default;

bool BaseTheme::isCjkLanguage() const
{
    return language == localization::SimplifiedChinese || language == localization::TraditionalChinese
           || language == localization::Japanese;
}

juce::Typeface::Ptr BaseTheme::loadTypefaceFromFile(const juce::String& fileName, juce::Typeface::Ptr fallback)
{
    if (auto face = typefaces::loadSharedTypeface(fileName))
        return face;
    return fallback;
}

juce::Typeface::Ptr BaseTheme::getCjkFallback(bool bold)
{
    const int i = bold ? 1 : 0;
    auto& face = bold ? cjkBold : cjkRegular;
    if (!cjkLoaded[i])
    {
        face = typefaces::notoSansCjk(bold);
        cjkLoaded[i] = true;
    }
    if (face != nullptr)
        return face;
    return juce::LookAndFeel::getTypefaceForFont(juce::Font(juce::Font::getDefaultSansSerifFontName(), 14.0f,
                                                            bold ? juce::Font::bold : juce::Font::plain));
}

juce::Font BaseTheme::getInternationalFont(float height, int styleFlags)
{
    loadInternationalTypefaces();
    juce::Font font = (styleFlags & juce::Font::bold) != 0 ? internationalBoldFont : internationalFont;
    font.setHeight(height);
    return font;
}

juce::Colour BaseTheme::ownColour(int colourId) const
{
    return isColourSpecified(colourId) ? findColour(colourId) : juce::Colour(0xff000000);
}

juce::Colour BaseTheme::prepareBackgroundColour(juce::Colour colour, bool isHighlighted, bool isEnabled, bool isDown)
{
    juce::Colour result = colour;
    if (isHighlighted && isEnabled && !isDown)
    {
        const juce::Colour hover = ownColour(hoverBackgroundColourId);
        auto sum = [](juce::uint8 a, juce::uint8 b) {
            const float f = float(a) / 255.0f + float(b) / 255.0f;
            if (f <= 0.0f)
                return juce::uint8(0);
            if (f >= 1.0f)
                return juce::uint8(255);
            return juce::uint8(std::lround(f * 255.0f));
        };
        result = juce::Colour(sum(colour.getRed(), hover.getRed()), sum(colour.getGreen(), hover.getGreen()),
                              sum(colour.getBlue(), hover.getBlue()), colour.getAlpha());
    }
    return result.withMultipliedAlpha(isEnabled ? 1.0f : 0.5f);
}

juce::Colour BaseTheme::prepareForegroundColour(juce::Colour colour, bool isHighlighted, bool isEnabled, bool isDown)
{
    juce::Colour result = colour;
    if (isHighlighted && isEnabled && !isDown)
    {
        const juce::Colour hover = ownColour(hoverForegroundColourId);
        if (colour.getAlpha() == 0)
            result = hover;
        else
        {
            const int ga = colour.getAlpha(), ha = hover.getAlpha();
            const int a = 255 - ((255 - ga) * (255 - ha)) / 256;
            const int w = ((255 - ha) * ga) / a;
            auto mix = [w](int given, int over) {
                // Floor division, also for negative differences.
                const int d = (given - over) * w;
                return juce::uint8((over + (d >= 0 ? d / 256 : -((-d + 255) / 256))) & 0xff);
            };
            result = juce::Colour(mix(colour.getRed(), hover.getRed()), mix(colour.getGreen(), hover.getGreen()),
                                  mix(colour.getBlue(), hover.getBlue()), juce::uint8(a));
        }
    }
    return result.withMultipliedAlpha(isEnabled ? 1.0f : 0.5f);
}

BaseTheme* BaseTheme::of(juce::Component& component)
{
    return dynamic_cast<BaseTheme*>(&component.getLookAndFeel());
}

float BaseTheme::fontScalingOf(juce::Component& component)
{
    auto* theme = of(component);
    return theme != nullptr ? theme->getFontScaling() : 1.0f;
}
} // namespace velk
