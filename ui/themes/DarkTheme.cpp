/*
 * Sets up the dark palette and paints the large surfaces behind the controls. The constructor
 * passes the text scale to BaseTheme, lets setSharedColours lay down the common colours and then
 * enters its own table on top. The paint methods look the panel colour up through ownColour at
 * each call and derive their shades from it by multiplying brightness, so one base colour drives
 * both the window and the header.
 */
#include "ui/themes/DarkTheme.h"

#include "ui/themes/BuiltInImages.h"
#include "ui/themes/Typefaces.h"

#include <algorithm>
#include <cmath>

namespace velk
{
namespace
{
bool isCjk(localization::Language language)
{
    return language == localization::SimplifiedChinese || language == localization::TraditionalChinese
           || language == localization::Japanese;
}
} // namespace

// The scale is worked out twice because nothing of the object exists yet while the base arguments
// are evaluated. A CJK language passes 1.2 and 21 * 1.2 = 25.2; others pass 1.0 and 21.
DarkTheme::DarkTheme(localization::Language language)
    : BaseTheme(language, isCjk(language) ? 1.2f : 1.0f, 21.0f * (isCjk(language) ? 1.2f : 1.0f))
{
    using namespace colours;
    const juce::Colour control(0xffc3c6cc), highlight(0xffeeac18), panel(0xff454954), display(0xff16161c);
    const juce::Colour white(0xffffffff), black(0xff000000);
    // Must run before the table below: setColour replaces an earlier value of the same id, so the
    // table wins wherever both set one.
    setSharedColours(control, highlight, panel, display);
    const std::pair<int, juce::Colour> table[] = {
        {controlTextColourId, black},
        {signalRedColourId, juce::Colours::indianred},
        {signalYellowColourId, juce::Colour(0xffffde6f)},
        {signalGreenColourId, juce::Colour(0xff40d040)},
        {juce::Label::textColourId, white},
        {juce::Label::textWhenEditingColourId, black},
        {juce::Slider::textBoxOutlineColourId, withScaledAlpha(control, 0.2f)},
        {juce::TextEditor::focusedOutlineColourId, highlight},
        {juce::ComboBox::buttonColourId, highlight},
        {juce::ListBox::backgroundColourId, juce::Colour(0xff16161c)},
        {juce::PopupMenu::highlightedTextColourId, white},
        {juce::PopupMenu::headerTextColourId, white},
        {juce::PopupMenu::backgroundColourId, darkened(panel, 0.4f)},
        {juce::PopupMenu::textColourId, white},
        {juce::TabbedButtonBar::tabOutlineColourId, panel.withMultipliedBrightness(0.8f)},
        {0x2001101, control},
        {0x2001100, control},
        {0x2002000, display},
        {0x2002001, brightened(display, 0.2f).withAlpha(juce::uint8(255))},
        {0x2002002, juce::Colour(0xffffde6f)},
        {0x2002003, juce::Colours::indianred},
        {0x2002004, juce::Colour(0xff40d040)},
    };
    for (const auto& [id, colour] : table)
        setColour(id, colour);
}

DarkTheme::~DarkTheme() = default;

juce::Font DarkTheme::getSubtitleFont() const
{
    return juce::Font(17.0f * fontScaling);
}

juce::Colour DarkTheme::prepareForegroundColour(juce::Colour colour, bool, bool isEnabled, bool)
{
    return isEnabled ? colour : colours::withScaledAlpha(colour, 0.5f);
}

void DarkTheme::paintBackground(juce::Graphics& g, int width, int height)
{
    // The gradient starts at half the height, so the upper half keeps a flat 0.75 brightness. At
    // height 400, rows 0 to 200 are even and the fade to 0.5 ends at 400.
    const auto p = ownColour(panelColourId);
    fillGradientDownCached(g, {0, 0, width, height},
                           juce::ColourGradient(p.withMultipliedBrightness(0.75f), 0.0f, float(height) * 0.5f,
                                                p.withMultipliedBrightness(0.5f), 0.0f, float(height), false));
}

void DarkTheme::paintHeaderBackground(juce::Graphics& g, int width, int height, int titleWidth,
                                      const juce::String& title, const juce::String& subtitle,
                                      const juce::Colour& markerColour)
{
    const auto p = ownColour(panelColourId);
    // Leaves out the bottom row, which the separator line at the end fills. Both gradient points
    // share one x, so the shade changes only downwards.
    fillGradientDownCached(
        g, {0, 0, width, height - 1},
        juce::ColourGradient(p, 288.0f, 0.0f, p.withMultipliedBrightness(0.6f), 288.0f, float(height), false));

    const float middle = float(width / 2);
    // A shadow of 6 pixels that starts at height, below the header proper; it shows only if the
    // graphics area reaches that far.
    g.setGradientFill(juce::ColourGradient(juce::Colour(0x32000000), middle, float(height), juce::Colour(0x00000000),
                                           middle, float(height + 6), false));
    g.fillRect(0, height, width, 6);

    g.setColour(juce::Colours::white);
    g.setFont(titleFont);
    if (subtitle.isNotEmpty())
    {
        g.drawText(title, juce::Rectangle<int>(48, 2, titleWidth - 48, height - 6), juce::Justification::topLeft,
                   true);
        juce::Path triangle;
        // An angle of half pi turns the first corner to the right: the tip lies at x = 60 and the
        // back edge at x = 51.
        triangle.addPolygon({54.0f, float(height - 12)}, 3, 6.0f, juce::MathConstants<float>::halfPi);
        g.setColour(juce::Colour(0xffffde6f));
        g.setFont(getSubtitleFont());
        // Indents the subtitle by 16 to clear the triangle. In a narrow title area the indent
        // shrinks so that the text width stops at 0: titleWidth 58 gives s = 10 and width 0.
        const int s = std::min(titleWidth - 48, 16);
        g.drawText(subtitle, juce::Rectangle<int>(48 + s, 2, titleWidth - 48 - s, height - 6),
                   juce::Justification::bottomLeft, true);
        // A fully transparent marker means no colour of its own, and the triangle then keeps the
        // subtitle's yellow.
        if (markerColour.getAlpha() != 0)
            g.setColour(markerColour);
        g.fillPath(triangle);
    }
    else
    {
        g.drawText(title, juce::Rectangle<int>(48, 0, width - 48, height - 1), juce::Justification::centredLeft,
                   true);
    }
    g.setColour(p.withMultipliedBrightness(0.9f));
    g.fillRect(0, height - 1, width, 1);
}

} // namespace velk
