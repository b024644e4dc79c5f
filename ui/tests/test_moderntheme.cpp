// The modern theme: its table, fonts and hooks, its drawing checked pixel by
// pixel in images, and the gallery's scenes in real windows on a private X
// server, driven by xdotool and photographed.
#include "support/GuiTestSupport.h"

#include "ui/themes/ModernTheme.h"
#include "ui/themes/Typefaces.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

using namespace velk;
using velk::uitest::describe;
using velk::uitest::near;

namespace
{
// Expected colours written out as numbers, not read from the theme, so a change to the theme's
// table shows up as a failure in the drawing tests too.
const juce::Colour panel(0xff1e1e1e), control(0xff323232), amber(0xffffc531), display(0xff121212);

// The theme installed as the default look-and-feel for the object's life.
class Installed
{
public:
    explicit Installed(localization::Language language = localization::English)
        : theme(std::make_unique<ModernTheme>(language))
    {
        juce::LookAndFeel::setDefaultLookAndFeel(theme.get());
    }
    // The destructor's body runs before the member is destroyed, so JUCE lets go of the pointer
    // while the theme still exists. In a test, declare this object before the components that use
    // the theme: they are then destroyed first.
    ~Installed() { juce::LookAndFeel::setDefaultLookAndFeel(nullptr); }
    ModernTheme* operator->() { return theme.get(); }

private:
    std::unique_ptr<ModernTheme> theme;
};

// Draws into a cleared ARGB image filled with the background. With 0x00000000 the fill adds
// nothing, so the alpha read back is that of the drawing alone; several tests rely on this to tell
// translucent faces and rounded corners from opaque ones.
juce::Image render(int width, int height, const std::function<void(juce::Graphics&)>& draw,
                   juce::Colour background = panel)
{
    juce::Image image(juce::Image::ARGB, width, height, true);
    juce::Graphics g(image);
    g.fillAll(background);
    draw(g);
    return image;
}

juce::Image snapshot(juce::Component& c)
{
    return c.createComponentSnapshot(c.getLocalBounds());
}

int count(const juce::Image& image, juce::Rectangle<int> area, const std::function<bool(juce::Colour)>& test)
{
    int n = 0;
    // JUCE reads pixels outside an image as transparent black, which would satisfy tests such as
    // "unlike the panel". Clipping first means that an area lying partly or wholly outside adds
    // nothing for those pixels.
    area = area.getIntersection(image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (test(image.getPixelAt(x, y)))
                ++n;
    return n;
}

// The first row of the area holding a pixel unlike the colour, -1 when none.
int firstRowUnlike(const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour)
{
    // Asks count about one-pixel-high strips from the top down and stops at the first hit.
    // Differences within the tolerance of 8 do not make a row count as drawn.
    for (int y = area.getY(); y < area.getBottom(); ++y)
        if (count(image, {area.getX(), y, area.getWidth(), 1}, [&](juce::Colour c) { return !near(c, colour, 8); }) > 0)
            return y;
    return -1;
}

class DisplayTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test's body, so no drawing is tried
        // without the display.
        ASSERT_EQ(velk::uitest::startPrivateDisplay(), "") << "private X server";
        velk::startPendingEventWake(); // clicks taken into Xlib's queue are not left waiting
    }
};

using ModernTable = DisplayTest;
using ModernDrawing = DisplayTest;
} // namespace

// --- Table, fonts and hooks --------------------------------------------------

TEST_F(ModernTable, ColourTableAndHoverPreparation)
{
    ModernTheme theme(localization::English);
    const std::pair<int, juce::uint32> entries[] = {
        {BaseTheme::controlTextColourId, 0xb2ffffff},
        {BaseTheme::panelColourId, 0xff1e1e1e},
        {BaseTheme::signalYellowColourId, 0xffffc531},
        {0x2001c00, 0xff323232}, // panel brightened by 0.1
        {juce::ResizableWindow::backgroundColourId, 0xff1b1b1b},
        {juce::PopupMenu::backgroundColourId, 0xfc121212},
        {juce::PopupMenu::textColourId, 0xccffffff},
        {juce::PopupMenu::headerTextColourId, 0xffffffff},
        {juce::PopupMenu::highlightedTextColourId, 0xff000000},
        {juce::ComboBox::buttonColourId, 0xff323232},
        {juce::ComboBox::outlineColourId, 0x00000000},
        {juce::Slider::trackColourId, 0xff121212},
        {juce::TextButton::textColourOnId, 0xff1e1e1e},
        {0x2001100, 0x66ffffff},
        {0x2002000, 0xff1e1e1e},
    };
    for (const auto& [id, value] : entries)
        EXPECT_EQ(theme.findColour(id).getARGB(), value) << std::hex << id << " " << describe(theme.findColour(id));

    struct Case
    {
        const char* what;
        bool highlighted, enabled, down;
        juce::uint32 background, foreground;
    };
    // Worked through: 0x32 + 0x14 = 0x46 for hover. Disabling halves the alpha, 0xff to 0x80 and
    // 0xb2 to 0x59. The second and third rows are highlighted as well, which shows that being
    // pressed or disabled cancels the hover tint.
    const Case cases[] = {
        {"hover adds 0x14 and whitens", true, true, false, 0xff464646, 0xffffffff},
        {"pressed: neither", true, true, true, 0xff323232, 0xb2ffffff},
        {"disabled: half alpha only", true, false, false, 0x80323232, 0x59ffffff},
        {"plain", false, true, false, 0xff323232, 0xb2ffffff},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(theme.prepareBackgroundColour(control, c.highlighted, c.enabled, c.down).getARGB(), c.background)
            << c.what;
        EXPECT_EQ(theme.prepareForegroundColour(juce::Colour(0xb2ffffff), c.highlighted, c.enabled, c.down).getARGB(),
                  c.foreground)
            << c.what;
    }
    // Clamped at white.
    EXPECT_EQ(theme.prepareBackgroundColour(juce::Colour(0xfff0f0f0), true, true, false).getARGB(), 0xffffffffu);

    EXPECT_EQ(theme.getHeaderMargin(), 16);
    EXPECT_EQ(theme.getShadowColour().getARGB(), 0x32000000u);
    EXPECT_FLOAT_EQ(theme.getDefaultCurveThickness(), 1.5f);
    juce::Colour line, fill;
    // Both results come back through the reference parameters. They keep the band colour's red,
    // green and blue and differ in alpha alone: 0x80, about half, for the line and 0x33, a fifth,
    // for the fill.
    theme.getActiveBandCurveColours(juce::Colour(0xff2080ff), line, fill);
    EXPECT_EQ(line.getARGB(), 0x802080ffu);
    EXPECT_EQ(fill.getARGB(), 0x332080ffu);
    // The subtitle is 140 characters long and would measure far more than 200 at its height of 14,
    // so 200 is a ceiling here. With an empty subtitle, as on the next line, the width is simply
    // that of the title at height 22.
    EXPECT_FLOAT_EQ(theme.getTitleWidth("T", juce::String::repeatedString("Wide subtitle ", 10)), 200.0f);
    EXPECT_FLOAT_EQ(theme.getTitleWidth("Title", {}), juce::Font(22.0f).getStringWidthFloat("Title"));
}

TEST_F(ModernTable, FontsAreUnscaledInEveryLanguage)
{
    struct Case
    {
        localization::Language language;
        const char* menuFamily;
    };
    // Of the four languages listed, Japanese alone expects another menu family. Everything checked
    // in the loop apart from the family name must come out the same for each of them.
    const Case cases[] = {{localization::English, "Lucida Grande"},
                          {localization::German, "Lucida Grande"},
                          {localization::SimplifiedChinese, "Lucida Grande"},
                          {localization::Japanese, "Hiragino Sans"}};
    for (const auto& c : cases)
    {
        ModernTheme theme(c.language);
        EXPECT_FLOAT_EQ(theme.getFontScaling(), 1.0f) << c.language;
        EXPECT_FLOAT_EQ(theme.getDefaultFontHeight(), 14.0f);
        EXPECT_FLOAT_EQ(theme.getTitleFont().getHeight(), 22.0f);
        EXPECT_FLOAT_EQ(theme.getSubtitleFont().getHeight(), 14.0f);
        EXPECT_EQ(theme.getPopupMenuFont().getTypefaceName(), c.menuFamily);
        EXPECT_FLOAT_EQ(theme.getPopupMenuFont().getHeight(), 15.0f);
        // The buttons need no bounds, as the height is passed to the call. 80 and 10 must both
        // give 15, so the font does not shrink with a low button.
        juce::TextButton tall, shallow;
        EXPECT_FLOAT_EQ(theme.getTextButtonFont(tall, 80).getHeight(), 15.0f);
        EXPECT_FLOAT_EQ(theme.getTextButtonFont(shallow, 10).getHeight(), 15.0f);
    }
}

TEST_F(ModernTable, MenuTextOfEveryLanguageHasRealGlyphs)
{
    const juce::File dejaVuFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    juce::MemoryBlock bytes;
    // The comparison below needs this font, so a missing file ends the test here and names the
    // package to install.
    ASSERT_TRUE(dejaVuFile.loadFileAsData(bytes)) << "fonts-dejavu-core";
    const auto dejaVu = juce::Typeface::createSystemTypefaceFor(bytes.getData(), bytes.getSize());
    const std::pair<localization::Language, const char*> cases[] = {{localization::English, "Open"},
                                                                    {localization::German, "Öffnen"},
                                                                    {localization::Japanese, "日本語"},
                                                                    {localization::SimplifiedChinese, "简体中文"},
                                                                    {localization::TraditionalChinese, "繁體中文"}};
    for (const auto& [language, word] : cases)
    {
        Installed theme(language);
        const auto text = juce::String::fromUTF8(word);
        // The flags say: no separator, active, not highlighted, not ticked, no submenu. That
        // leaves the word as the main thing drawn on the panel colour.
        const auto drawn = render(220, 24, [&](juce::Graphics& g) {
            theme->drawPopupMenuItem(g, {0, 0, 220, 24}, false, true, false, false, false, text, {}, nullptr, nullptr);
        });
        // What the same words look like in a face without those glyphs.
        const auto boxes = render(220, 24, [&](juce::Graphics& g) {
            // The colour 0xccffffff and the height 15 are the menu text's own, as the table and
            // font tests establish. With those equal, the difference counted below speaks for the
            // typeface and its glyphs.
            g.setColour(juce::Colour(0xccffffff));
            g.setFont(juce::Font(dejaVu).withHeight(15.0f));
            g.drawFittedText(text, juce::Rectangle<int>(31, 1, 185, 22), juce::Justification::centredLeft, 1);
        });
        EXPECT_GT(count(drawn, drawn.getBounds(), [](juce::Colour c) { return c.getBrightness() > 0.5f; }), 20) << word;
        EXPECT_GT(count(drawn, drawn.getBounds(), [&](juce::Colour c) { return !near(c, panel, 40); }), 0) << word;
        // Bright pixels alone would not prove real glyphs, since missing-glyph boxes are bright
        // too. Pixels are compared exactly here, and more than 20 must differ, so a few stray edge
        // pixels are not enough.
        int differing = 0;
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 220; ++x)
                differing += drawn.getPixelAt(x, y) != boxes.getPixelAt(x, y) ? 1 : 0;
        EXPECT_GT(differing, 20) << word << " looks like missing-glyph boxes";
    }
}

// --- Panel and header ----------------------------------------------------------

TEST_F(ModernDrawing, FlatPanelTitleAndMarker)
{
    Installed theme;
    // The image starts out red, so a spot the theme fails to cover would show. The points are two
    // opposite corners and the middle.
    const auto background = render(600, 400, [&](juce::Graphics& g) { theme->paintBackground(g, 600, 400); },
                                   juce::Colours::red);
    for (const auto& p : {juce::Point<int>(0, 0), juce::Point<int>(300, 200), juce::Point<int>(599, 399)})
        EXPECT_EQ(background.getPixelAt(p.x, p.y).getARGB(), 0xff1e1e1eu) << p.toString();

    // The image is 46 pixels high though the header is told 40: the marker reaches down to row 41
    // and the subtitle is looked for in rows 31 to 45, so a 40-pixel image would cut both off.
    auto header = [&](const juce::String& subtitle, juce::Colour marker) {
        return render(600, 46, [&](juce::Graphics& g) {
            theme->paintHeaderBackground(g, 600, 40, 300, "Tessiva", subtitle, marker);
        });
    };
    // Without a subtitle the title's top is 17 pixels down: its capital T
    // starts at 17 + ascent - cap height, and nothing is drawn above.
    const auto plain = header({}, juce::Colour(0xff2080ff));
    const juce::Font title(22.0f);
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText(title, "T", 0.0f, 0.0f);
    juce::Path outline;
    glyphs.createPath(outline);
    // The T was laid out on a baseline at y 0, so its top is a negative number, the cap height
    // upwards. If the ascent were 20 and this -16, the T would start at 17 + 20 - 16 = 21.
    const float capTop = outline.getBounds().getY();
    const int expectedTop = int(std::floor(17.0f + title.getAscent() + capTop));
    EXPECT_NEAR(firstRowUnlike(plain, {0, 0, 600, 46}, panel), expectedTop, 1);
    EXPECT_GE(count(plain, {56, 17, 20, 20}, [](juce::Colour c) { return c.getRed() > 240; }), 10)
        << "the title is opaque white from x 56";
    EXPECT_EQ(count(plain, {0, 0, 55, 46}, [](juce::Colour c) { return !near(c, panel, 2); }), 0);
    // The marker colour passed was 0xff2080ff, with blue far above red. Text and panel are grey,
    // so a pixel with this much blue could only belong to a bar.
    EXPECT_EQ(count(plain, {50, 30, 20, 16}, [](juce::Colour c) { return c.getBlue() > c.getRed() + 40; }), 0)
        << "no marker without a subtitle";

    // With a subtitle: three bars 2 pixels wide at x 56, 59 and 62 running down
    // to y 42, from 37, 34 and 39.
    const juce::Colour blue(0xff2080ff);
    const auto marked = header("Modern", blue);
    struct Bar
    {
        int x, top;
    };
    // Each bar runs from its top row down to row 41, with 42 the first row below it. The bars are
    // thus 5, 8 and 3 rows high; the checks look at the first and last row and at the rows just
    // outside.
    for (const auto& bar : {Bar{56, 37}, Bar{59, 34}, Bar{62, 39}})
    {
        for (int dx = 0; dx < 2; ++dx)
        {
            EXPECT_EQ(marked.getPixelAt(bar.x + dx, bar.top).getARGB(), blue.getARGB()) << bar.x + dx;
            EXPECT_EQ(marked.getPixelAt(bar.x + dx, 41).getARGB(), blue.getARGB()) << bar.x + dx;
            EXPECT_NE(marked.getPixelAt(bar.x + dx, bar.top - 1).getARGB(), blue.getARGB()) << bar.x + dx;
            EXPECT_NE(marked.getPixelAt(bar.x + dx, 42).getARGB(), blue.getARGB()) << bar.x + dx;
        }
        // The columns after the bars, 58, 61 and 64, must stay free, or a bar 3 pixels wide would
        // pass the checks above.
        EXPECT_NE(marked.getPixelAt(bar.x + 2, 41).getARGB(), blue.getARGB()) << "gap after " << bar.x;
    }
    // A transparent marker colour leaves the bars in white at alpha 0x66.
    const auto white = header("Modern", juce::Colour(0x00000000));
    // 0x66 is 0.4 of full alpha, so over the panel's 30 each channel comes to 30 + 0.4 * 225 =
    // 120. Pixel (59, 40) lies in the middle bar.
    EXPECT_TRUE(near(white.getPixelAt(59, 40), panel.overlaidWith(juce::Colour(0x66ffffff)), 1))
        << describe(white.getPixelAt(59, 40));
    // The subtitle sits below the title, from (68, 31).
    EXPECT_GT(count(white, {68, 31, 80, 15}, [](juce::Colour c) { return c.getRed() > 60; }), 10);
    // Columns 64 to 66 lie between the last bar, at 62 and 63, and the subtitle's start at 68.
    // Anything drawn there would mean that the text begins too far left.
    EXPECT_EQ(count(white, {64, 31, 3, 15}, [](juce::Colour c) { return !near(c, panel, 2); }), 0);
}

// --- Buttons ---------------------------------------------------------------------

TEST_F(ModernDrawing, TextButtonFaceHoverPressAndText)
{
    Installed theme;
    juce::TextButton button("Go");
    button.setBounds(0, 0, 100, 28);
    // The button's own text colour is not used.
    button.setColour(juce::TextButton::textColourOffId, juce::Colours::red);
    // Face and text go onto a clear image in the order in which a button paints them. The state
    // flags are passed by hand, so no mouse is needed; enabled and toggled are read from the
    // button itself.
    auto draw = [&](bool highlighted, bool down) {
        return render(100, 28, [&](juce::Graphics& g) {
            theme->drawButtonBackground(g, button, control, highlighted, down);
            theme->drawButtonText(g, button, highlighted, down);
        }, juce::Colour(0x00000000));
    };
    const auto normal = draw(false, false);
    EXPECT_EQ(normal.getPixelAt(20, 14).getARGB(), 0xff323232u);
    // Rounded corners, corner size 3.
    EXPECT_LT(normal.getPixelAt(0, 0).getAlpha(), 160);
    EXPECT_EQ(count(normal, normal.getBounds(), [](juce::Colour c) { return c.getRed() > c.getGreen() + 40; }), 0)
        << "no red text";
    EXPECT_GT(count(normal, {30, 4, 40, 20}, [](juce::Colour c) { return c.getRed() > 120; }), 10);
    // White at alpha 0xb2 over the face's 50 gives about 50 + 0.7 * 205 = 193, just under the
    // limit. Opaque white would reach 255 and fail, as would text drawn in the button's red.
    EXPECT_EQ(count(normal, normal.getBounds(), [](juce::Colour c) { return c.getRed() > 200; }), 0)
        << "text in translucent white";

    const auto hover = draw(true, false);
    EXPECT_EQ(hover.getPixelAt(20, 14).getARGB(), 0xff464646u);
    EXPECT_GT(count(hover, {30, 4, 40, 20}, [](juce::Colour c) { return c.getRed() > 240; }), 5) << "white text";

    // Pressed: no tint, an inner shadow along the top and left edges.
    const auto pressed = draw(true, true);
    // Both flags are set, as they are when the pointer presses a button. Down wins over
    // highlighted, so the face stays 0x32 and does not become 0x46.
    EXPECT_EQ(pressed.getPixelAt(20, 14).getARGB(), 0xff323232u);
    EXPECT_LT(pressed.getPixelAt(20, 1).getRed(), 0x32 - 5);
    EXPECT_LT(pressed.getPixelAt(1, 20).getRed(), 0x32);
    // This point is nearer the bottom edge and far from the left one. An unchanged face here shows
    // that the shadow does not run all the way round or fill the button.
    EXPECT_EQ(pressed.getPixelAt(60, 20).getARGB(), 0xff323232u);

    // Toggled on: the panel colour on the amber face.
    button.setToggleState(true, juce::dontSendNotification);
    // Amber has a green value of 0xc5, or 197, so pixels with green below 100 can only be the dark
    // text. The translucent white of the normal state would fail this count.
    const auto on = render(100, 28, [&](juce::Graphics& g) {
        theme->drawButtonBackground(g, button, amber, false, false);
        theme->drawButtonText(g, button, false, false);
    });
    EXPECT_GT(count(on, {30, 4, 40, 20}, [](juce::Colour c) { return c.getGreen() < 100; }), 10);

    // Disabled: the face at half alpha.
    button.setEnabled(false);
    // The button is still toggled on, but the face follows the colour handed in, here the control
    // grey. Highlighted is set as well and must add no tint to a disabled button.
    EXPECT_TRUE(near(draw(true, false).getPixelAt(20, 14), juce::Colour(0x80323232), 1))
        << describe(draw(true, false).getPixelAt(20, 14));
}

TEST_F(ModernDrawing, ConnectedButtonsHaveSquareCornersAndAnEdgeLine)
{
    Installed theme;
    juce::TextButton button("A");
    button.setBounds(0, 0, 60, 24);
    button.setConnectedEdges(juce::Button::ConnectedOnRight);
    const auto image = render(60, 24, [&](juce::Graphics& g) {
        theme->drawButtonBackground(g, button, control, false, false);
    }, juce::Colour(0x00000000));
    EXPECT_EQ(image.getPixelAt(59, 0).getAlpha(), 255) << "square corner at the connected side";
    EXPECT_LT(image.getPixelAt(0, 0).getAlpha(), 160) << "round corner elsewhere";
    // The last column: three quarters face, one quarter the darkened strip.
    const auto edge = image.getPixelAt(59, 12);
    // The edge pixel is a mixture, so it is held between two limits: darker than the plain face
    // and no darker than the full strip colour. Column 57 must be untouched, which keeps the strip
    // at the very edge.
    const auto darker = colours::darkened(control, 0.2f);
    EXPECT_LT(edge.getRed(), control.getRed());
    EXPECT_GE(edge.getRed(), darker.getRed());
    EXPECT_EQ(image.getPixelAt(57, 12).getARGB(), control.getARGB());
}

TEST_F(ModernDrawing, PowerSymbolAndTickMark)
{
    Installed theme;
    juce::ToggleButton power;
    power.setBounds(0, 0, 40, 24);
    // Samples the symbol's bar at (10, 7) on a clear background. The toggle state is read from the
    // button at each call, so at(false) gives another colour after setToggleState below.
    auto at = [&](bool highlighted) {
        const auto image = render(40, 24, [&](juce::Graphics& g) { theme->drawToggleButton(g, power, highlighted, false); },
                                  juce::Colour(0x00000000));
        return image.getPixelAt(10, 7);
    };
    // Off: control text at half brightness, translucent grey; hover: opaque
    // white; on: amber. (The bar is 2 pixels wide: its pixels carry some
    // edge coverage, so alpha is compared between states.)
    auto opaque = [](juce::Colour c) { return c.withAlpha(juce::uint8(255)); };
    const auto off = at(false), hover = at(true);
    EXPECT_TRUE(near(opaque(off), juce::Colour(127, 127, 127), 3)) << describe(off);
    EXPECT_TRUE(near(opaque(hover), juce::Colours::white, 3)) << describe(hover);
    // The partial edge coverage multiplies both alphas alike and cancels out in the quotient. What
    // remains is 0xb2 / 0xff, about 0.7, whatever share of the pixel the bar covers.
    EXPECT_NEAR(float(off.getAlpha()) / float(hover.getAlpha()), 0xb2 / 255.0f, 0.03f);
    power.setToggleState(true, juce::dontSendNotification);
    EXPECT_TRUE(near(opaque(at(false)), amber, 3)) << describe(at(false));

    juce::ToggleButton option("Option");
    option.setToggleState(true, juce::dontSendNotification);
    // With d = 15.12 the inner square starts at 4 + 0.2 * 15.12, about 7.02, so the sample at x 11
    // lies well inside it and clear of its soft edge.
    option.setBounds(0, 0, 120, 24);
    // The tick's inner square: (4 + 0.2 d, ...) with d = 15.12.
    const auto ticked = snapshot(option);
    // Control text over the box's 0x33000000 fill.
    EXPECT_TRUE(near(ticked.getPixelAt(11, 12), juce::Colour(0x33000000).overlaidWith(juce::Colour(0xb2ffffff)), 3))
        << describe(ticked.getPixelAt(11, 12));
}

// --- Sliders ---------------------------------------------------------------------

TEST_F(ModernDrawing, RotarySliderRingKnobAndPointer)
{
    Installed theme;
    juce::Slider slider(juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    slider.setRange(0.0, 1.0);
    slider.setValue(0.5);
    slider.setBounds(0, 0, 60, 60);
    auto shot = [&] {
        return render(60, 60, [&](juce::Graphics& g) { slider.paintEntireComponent(g, false); });
    };
    const auto image = shot();
    // r = 28 about (30, 30): a 4-pixel ring from 24 to 28. At half value the
    // left side (270 degrees) is the amber value, the right the display track.
    for (int x : {3, 5})
        EXPECT_TRUE(near(image.getPixelAt(x, 30), amber, 3)) << x << " " << describe(image.getPixelAt(x, 30));
    // Pixel centres lie half a pixel further on: x 54 and 56 are 24.5 and 26.5 from the centre at
    // 30, inside the ring's 24 to 28. On the left, x 5 and 3 have the same two distances.
    for (int x : {54, 56})
        EXPECT_TRUE(near(image.getPixelAt(x, 30), display, 3)) << x << " " << describe(image.getPixelAt(x, 30));
    // The centre of pixel 1 is 28.5 from the middle, as is that of pixel 58, so both lie just
    // outside the ring and show a ring drawn too large.
    EXPECT_TRUE(near(image.getPixelAt(1, 30), panel, 3)) << "outside r: " << describe(image.getPixelAt(1, 30));
    EXPECT_TRUE(near(image.getPixelAt(58, 30), panel, 3)) << describe(image.getPixelAt(58, 30));

    // The knob: diameter 2 r (1 - 4 / r) 0.7 = 33.6, its edge stroked 2 pixels
    // wide about radius 16.8, so the fill ends at 15.8 and the stroke at 17.8.
    const auto k = control, stroke = control.contrasting(0.09f);
    EXPECT_EQ(image.getPixelAt(30 - 10, 30 + 5).getARGB(), k.getARGB()) << describe(image.getPixelAt(20, 35));
    EXPECT_EQ(image.getPixelAt(30 - 15, 30).getARGB(), k.getARGB()) << describe(image.getPixelAt(15, 30));
    // Pixels 13 and 46 are both 16.5 from the centre, between the fill's end at 15.8 and the
    // stroke's at 17.8. The two samples before them, at about 11 and 14.5, are inside the fill.
    EXPECT_TRUE(near(image.getPixelAt(30 - 17, 30), stroke, 3)) << describe(image.getPixelAt(13, 30));
    EXPECT_TRUE(near(image.getPixelAt(30 + 16, 30), stroke, 3)) << describe(image.getPixelAt(46, 30));
    // Beyond the stroke the knob's shadow shows, darker than the panel.
    EXPECT_LT(image.getPixelAt(30 - 20, 30).getRed(), panel.getRed()) << describe(image.getPixelAt(10, 30));
    EXPECT_LT(image.getPixelAt(30, 30 + 20).getRed(), image.getPixelAt(30, 30 - 20).getRed())
        << "the shadow falls 2 pixels down";
    // The pointer points up at half value, in translucent white.
    const juce::Rectangle<int> pointerArea(26, 8, 9, 14);
    // The area ends short of the ring, whose inner edge is 24 from the centre, while the area's
    // furthest pixel is about 22 away. The knob's face is only 50 in red, so pixels above 100 are
    // the pointer's.
    auto pointerPixels = [&](const juce::Image& i) {
        return count(i, pointerArea, [](juce::Colour c) { return c.getRed() > 100; });
    };
    EXPECT_GT(pointerPixels(image), 8);

    // Disabled: no pointer; the value arc at half alpha, the track unchanged.
    slider.setEnabled(false);
    // Drawn on a clear image this time, because over the panel a half-transparent arc could not be
    // told from a darker opaque one.
    const auto off = render(60, 60, [&](juce::Graphics& g) { slider.paintEntireComponent(g, false); },
                            juce::Colour(0x00000000));
    EXPECT_EQ(pointerPixels(off), 0);
    // Pixels 4 and 55 are both 25.5 from the centre, in the middle of the ring, the first on the
    // value's side and the second on the track's. 128 is half of 255.
    EXPECT_NEAR(off.getPixelAt(4, 30).getAlpha(), 128, 6);
    EXPECT_EQ(off.getPixelAt(55, 30).getAlpha(), 255);
}

TEST_F(ModernDrawing, KnobShadowIsJuceDropShadowAtEveryScale)
{
    Installed theme;
    juce::Slider slider(juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    slider.setRange(0.0, 1.0);
    slider.setBounds(0, 0, 60, 60);
    for (float scale : {1.0f, 2.0f, 1.5f})
    {
        // The image grows with the scale to 60, 120 and 90 pixels, and the transform in paint
        // scales the drawing to match. The coordinates passed to draw stay those of the 60 by 60
        // slider.
        const int size = int(60 * scale);
        auto paint = [&](const std::function<void(juce::Graphics&)>& draw) {
            return render(size, size, [&](juce::Graphics& g) {
                g.addTransform(juce::AffineTransform::scale(scale));
                draw(g);
            });
        };
        const auto first = paint([&](juce::Graphics& g) { slider.paintEntireComponent(g, false); });
        // The same slider is painted a second time with nothing changed. Each pixel must repeat
        // exactly, so whatever the first painting leaves behind may not alter the next.
        const auto again = paint([&](juce::Graphics& g) { slider.paintEntireComponent(g, false); });
        // The reference is JUCE's own shadow alone on the panel: a circle of diameter 33.6 about
        // (30, 30), blur radius 8, moved down by 2. It has no knob or ring, so only the gap
        // between them can be compared.
        const auto reference = paint([&](juce::Graphics& g) {
            juce::Path knob;
            knob.addEllipse(30.0f - 16.8f, 30.0f - 16.8f, 33.6f, 33.6f);
            juce::DropShadow(juce::Colour(0xb0000000), 8, {0, 2}).drawForPath(g, knob);
        });
        // Between the knob's stroke (17.8) and the ring (24) only the shadow shows.
        int compared = 0, differing = 0;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
            {
                EXPECT_EQ(first.getPixelAt(x, y), again.getPixelAt(x, y)) << "repaint differs at " << x << "," << y;
                // Turns the pixel's centre back into slider units before measuring. At scale 2,
                // pixel 20 becomes 20.5 / 2 = 10.25, which is 19.75 from the centre along that
                // axis. The limits 19 and 23 keep a unit clear of stroke and ring.
                const float d = std::hypot((float(x) + 0.5f) / scale - 30.0f, (float(y) + 0.5f) / scale - 30.0f);
                if (d > 19.0f && d < 23.0f)
                {
                    ++compared;
                    differing += near(first.getPixelAt(x, y), reference.getPixelAt(x, y), 2) ? 0 : 1;
                }
            }
        // Guards against an empty comparison, in which zero differences would mean nothing. At
        // scale 1 the band from 19 to 23 covers roughly 528 pixels, and more at the larger scales.
        EXPECT_GT(compared, 100);
        EXPECT_EQ(differing, 0) << "scale " << scale;
        // The loops above check every pixel and could report thousands of failures, so the
        // remaining scales are left out once one has failed.
        if (HasFailure())
            break;
    }
}

TEST_F(ModernDrawing, LinearSliderTrackAndThumb)
{
    Installed theme;
    juce::Slider slider(juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    slider.setRange(0.0, 1.0);
    slider.setValue(0.5);
    slider.setBounds(0, 0, 200, 24);
    const auto image = render(200, 24, [&](juce::Graphics& g) { slider.paintEntireComponent(g, false); });
    // The thumb's centre is asked of the slider, since the track does not span the component's
    // whole width. The samples 40 pixels to either side are well clear of the thumb.
    const int pos = int(slider.getPositionOfValue(0.5));
    // The 4-pixel track: rows 10 to 13, amber up to the thumb, display after it.
    for (int y = 10; y < 14; ++y)
    {
        EXPECT_EQ(image.getPixelAt(pos - 40, y).getARGB(), amber.getARGB()) << y;
        EXPECT_EQ(image.getPixelAt(pos + 40, y).getARGB(), display.getARGB()) << y;
    }
    // Row 9 is the last above the track and row 14 the first below it, so together with the loop
    // these fix the thickness at exactly 4.
    EXPECT_EQ(image.getPixelAt(pos - 40, 9).getARGB(), panel.getARGB());
    EXPECT_EQ(image.getPixelAt(pos + 40, 14).getARGB(), panel.getARGB());
    // Thumb radius 14, v = 7: a face 14 wide and 21 high about the position.
    EXPECT_EQ(image.getPixelAt(pos - 4, 6).getARGB(), control.getARGB()) << describe(image.getPixelAt(pos - 4, 6));
    EXPECT_EQ(image.getPixelAt(pos + 4, 18).getARGB(), control.getARGB());
    // The face reaches 7 pixels to either side of the position, so 4 is inside and 10 is outside.
    // Row 6 is above the track and lies within the thumb's height, which makes this a test of its
    // width alone.
    EXPECT_NE(image.getPixelAt(pos - 10, 6).getARGB(), control.getARGB());
    // The indicator: a 1-pixel outline of (pos - 1, 6, 2, 12) in control text.
    EXPECT_TRUE(near(image.getPixelAt(pos - 1, 12), control.overlaidWith(juce::Colour(0xb2ffffff)), 20))
        << describe(image.getPixelAt(pos - 1, 12));

    // Two-value sliders get the framework's thumbs over the modern track.
    juce::Slider range(juce::Slider::TwoValueHorizontal, juce::Slider::NoTextBox);
    range.setRange(0.0, 1.0);
    range.setMinAndMaxValues(0.2, 0.8);
    range.setBounds(0, 0, 200, 24);
    const auto two = render(200, 24, [&](juce::Graphics& g) { range.paintEntireComponent(g, false); });
    // Between the two thumbs either track colour is accepted: the test fixes where the track lies
    // and not which part of it is coloured. Rows 9 and 14 again bound its height.
    const auto mid = two.getPixelAt(100, 11);
    EXPECT_TRUE(mid == amber || mid == display) << describe(mid);
    EXPECT_EQ(two.getPixelAt(100, 9).getARGB(), panel.getARGB());
    EXPECT_EQ(two.getPixelAt(100, 14).getARGB(), panel.getARGB());
}

// --- Boxes, editors, menus, tooltips ---------------------------------------------

TEST_F(ModernDrawing, OutlinesOnlyWithFocus)
{
    Installed theme;
    // Declared before the box and the editor and so destroyed after them; the children leave their
    // parent while it still exists.
    juce::Component window;
    window.setBounds(0, 0, 300, 100);
    juce::ComboBox box;
    box.addItem("One", 1);
    juce::TextEditor editor;
    window.addAndMakeVisible(box);
    window.addAndMakeVisible(editor);
    box.setBounds(0, 0, 140, 26);
    editor.setBounds(150, 0, 140, 26);
    // Takes a fresh snapshot at each call and reads the middle column, so it shows the focus state
    // of that moment and keeps clear of the rounded corners.
    auto row = [](juce::Component& c, int y) { return snapshot(c).getPixelAt(c.getWidth() / 2, y); };
    // Unfocused: the rounded face to the edge, no outline.
    EXPECT_EQ(row(box, 0).getARGB(), control.getARGB());
    EXPECT_EQ(row(editor, 0).getARGB(), control.getARGB());
    EXPECT_LT(snapshot(box).getPixelAt(0, 0).getAlpha(), 160);

    // Keyboard focus needs a real window, so the parent goes onto the desktop only now. The
    // snapshots above needed none and show both controls without focus.
    window.addToDesktop(0);
    window.setVisible(true);
    editor.grabKeyboardFocus();
    ASSERT_TRUE(editor.hasKeyboardFocus(true)) << "the editor did not take the focus";
    // A 2-pixel white ring about the rectangle one pixel in.
    EXPECT_TRUE(near(row(editor, 0), juce::Colours::white, 30)) << describe(row(editor, 0));
    EXPECT_TRUE(near(row(editor, 1), juce::Colours::white, 30)) << describe(row(editor, 1));
    // Rows 0 and 1 were the ring; the face has to begin again at row 2, which fixes the ring's
    // thickness at 2 pixels.
    EXPECT_EQ(row(editor, 2).getARGB(), control.getARGB());
    EXPECT_EQ(row(editor, 5).getARGB(), control.getARGB());
    box.grabKeyboardFocus();
    ASSERT_TRUE(box.hasKeyboardFocus(true));
    // The focused box's outline is the control colour itself, 2 pixels: its
    // square corners show where the rounded face leaves them bare.
    EXPECT_EQ(snapshot(box).getPixelAt(0, 0).getARGB(), control.getARGB());
    // The earlier snapshot had a corner alpha below 160. Full control colour at the corner
    // therefore proves that the square outline was drawn, though elsewhere it cannot be told from
    // the face.
    EXPECT_EQ(snapshot(box).getPixelAt(1, 1).getARGB(), control.getARGB());
    window.removeFromDesktop();
}

TEST_F(ModernDrawing, PopupMenuLabelAndScrollBarButton)
{
    Installed theme;
    // Paints the menu's background and then one item over it, on a clear image. Without that order
    // the background would cover the highlight and the text.
    auto item = [&](bool highlighted) {
        return render(200, 24, [&](juce::Graphics& g) {
            theme->drawPopupMenuBackground(g, 200, 24);
            theme->drawPopupMenuItem(g, {0, 0, 200, 24}, false, true, highlighted, false, false, "Open", {}, nullptr,
                                     nullptr);
        }, juce::Colour(0x00000000));
    };
    const auto plain = item(false);
    EXPECT_LT(plain.getPixelAt(0, 0).getAlpha(), 160) << "rounded";
    EXPECT_EQ(plain.getPixelAt(100, 12).getARGB(), 0xfc121212u);
    EXPECT_GT(count(plain, plain.getBounds(), [](juce::Colour c) { return c.getRed() > 150; }), 10);
    const auto highlighted = item(true);
    EXPECT_EQ(highlighted.getPixelAt(100, 2).getARGB(), amber.getARGB());
    // The alpha test matters: the menu's own background is 0xfc121212, dark as well but with alpha
    // 252. Asking for 255 counts only dark pixels that lie on the opaque amber.
    EXPECT_GT(count(highlighted, {30, 0, 60, 24}, [](juce::Colour c) { return c.getRed() < 40 && c.getAlpha() == 255; }), 10)
        << "black text on amber";

    juce::Label label("l", "Level");
    label.setBounds(0, 0, 100, 24);
    const auto text = render(100, 24, [&](juce::Graphics& g) { theme->drawLabel(g, label); });
    // Translucent white text, no outline.
    EXPECT_EQ(count(text, text.getBounds(), [](juce::Colour c) { return c.getRed() > 200; }), 0);
    // White at alpha 0xb2 over the panel's 30 comes to about 187, so real label text falls between
    // this 120 and the 200 above. Opaque white would fail the first count.
    EXPECT_GT(count(text, text.getBounds(), [](juce::Colour c) { return c.getRed() > 120; }), 10);
    EXPECT_EQ(text.getPixelAt(50, 0).getARGB(), panel.getARGB());

    juce::ScrollBar bar(false);
    // The arguments after the size are direction 1, which is right, a horizontal bar, the mouse
    // over the button, and not pressed.
    const auto button = render(20, 20, [&](juce::Graphics& g) {
        theme->drawScrollbarButton(g, bar, 20, 20, 1, false, true, false);
    });
    // Highlighted: an opaque white face (the caret is control text over it).
    EXPECT_TRUE(near(button.getPixelAt(2, 2), juce::Colours::white, 2)) << describe(button.getPixelAt(2, 2));
}

TEST_F(ModernDrawing, TooltipBoundsAndDrawing)
{
    Installed theme;
    const auto text = juce::String::repeatedString("A tooltip that explains a control at some length. ", 8).trim();
    // The line breaks come from the same function that the bounds are checked against, so this
    // test does not depend on the width of a particular installed font. The colour has no part in
    // the size.
    const auto layout = ModernTheme::layoutTooltipText(text, juce::Colours::black);
    // Laid out in balanced lines at most 400 wide.
    EXPECT_LE(layout.getWidth(), 400.0f);
    EXPECT_GT(layout.getWidth(), 250.0f);
    EXPECT_GT(layout.getNumLines(), 2);
    // The text gets 8 pixels on the left and right and 6 above and below. The sum is cut to a
    // whole number, not rounded, and must be cut in the same way here to match exactly.
    const int w = int(layout.getWidth() + 16.0f), h = int(layout.getHeight() + 12.0f);
    EXPECT_LE(w, 416);
    const juce::Rectangle<int> area(0, 0, 1600, 1000);
    // Near the top left the tooltip goes to the lower right of the pointer: 100 + 24 = 124 and 100
    // + 6 = 106.
    EXPECT_EQ(theme->getTooltipBounds(text, {100, 100}, area), juce::Rectangle<int>(124, 106, w, h));
    // This position is past the middle of the area both ways, so the tooltip changes sides. Its
    // right edge then ends 12 pixels before the pointer and its lower edge 6 above it.
    EXPECT_EQ(theme->getTooltipBounds(text, {1200, 800}, area), juce::Rectangle<int>(1200 - w - 12, 800 - h - 6, w, h));
    // A narrower parent area: the bounds shrink to it and stay inside.
    const auto narrow = theme->getTooltipBounds(text, {100, 100}, {0, 0, 300, 1000});
    // The text with its margins is wider than 300, so the width is cut to the parent's. Only x 0
    // then keeps it inside, although the pointer's offset alone would put it at 124.
    EXPECT_EQ(narrow.getWidth(), 300);
    EXPECT_EQ(narrow.getX(), 0);

    const auto short_ = ModernTheme::layoutTooltipText("Gain", juce::Colours::black);
    EXPECT_EQ(theme->getTooltipBounds("Gain", {10, 10}, area).getWidth(), int(short_.getWidth() + 16.0f));

    const auto image = render(120, 40, [&](juce::Graphics& g) { theme->drawTooltip(g, "Gain", 120, 40); },
                              juce::Colour(0x00000000));
    EXPECT_EQ(image.getPixelAt(60, 0).getARGB(), 0xffffffffu) << "2-pixel outline";
    EXPECT_EQ(image.getPixelAt(60, 1).getARGB(), 0xffffffffu);
    EXPECT_EQ(image.getPixelAt(60, 2).getARGB(), display.getARGB());
    EXPECT_EQ(image.getPixelAt(10, 20).getARGB(), display.getARGB());
    // The counted area begins at x 30 and y 8, well inside the 2-pixel outline, which is white too
    // and would otherwise pass for text.
    EXPECT_GT(count(image, {30, 8, 60, 24}, [](juce::Colour c) { return c.getRed() > 200; }), 10);
}

TEST_F(ModernDrawing, CornerResizer)
{
    Installed theme;
    const auto image = render(20, 20, [&](juce::Graphics& g) { theme->drawCornerResizer(g, 20, 20, false, false); });
    EXPECT_TRUE(near(image.getPixelAt(18, 5), panel.overlaidWith(juce::Colour(0xb2ffffff)), 2))
        << describe(image.getPixelAt(18, 5));
    // Two points on the diagonal: this one lies in the filled part near the lower right corner,
    // and (3, 3) on the next line must show the bare panel, so the resizer does not cover its
    // whole square.
    EXPECT_EQ(image.getPixelAt(15, 15).getARGB(), display.getARGB());
    EXPECT_EQ(image.getPixelAt(3, 3).getARGB(), panel.getARGB());
    const auto over = render(20, 20, [&](juce::Graphics& g) { theme->drawCornerResizer(g, 20, 20, true, false); });
    // With the mouse over it the line turns from translucent to opaque white, the same change that
    // hover makes to other control text.
    EXPECT_EQ(over.getPixelAt(18, 5).getARGB(), 0xffffffffu);
}

// --- Drawing shared with the dark theme ------------------------------------------

// Exposes the base's protected gradient fill.
struct GradientFiller : ModernTheme
{
    using ModernTheme::fillGradientRect;
};

// Paints each case twice, once through the theme's fillGradientRect and once with JUCE's gradient
// fill, and compares the images. JUCE's result is the reference, so the theme's way of filling may
// differ in method but hardly in pixels.
TEST_F(ModernDrawing, BandedGradientMatchesTheFrameworksGradient)
{
    struct Case
    {
        const char* what;
        float scale;
        juce::Rectangle<float> area;
        juce::ColourGradient gradient;
    };
    const juce::Colour top(0xffc3c6cc), bottom(0xff5a5d63);
    // The fractional areas put edges inside pixels: 2.25 at scale 2 is row 4.5, half covered. In
    // the translucent case the gradient ends at y 11 but the area runs on to 18, so the last 7
    // units must keep the end colour.
    const Case cases[] = {
        {"down, scale 1", 1.0f, {3.5f, 2.25f, 150.0f, 26.5f}, {top, 0, 2, bottom, 0, 30, false}},
        {"down, scale 2", 2.0f, {3.5f, 2.25f, 150.0f, 26.5f}, {top, 0, 2, bottom, 0, 30, false}},
        {"translucent, clamped past its end", 2.0f, {0, 4, 160, 14},
         {juce::Colour(0x40000000), 0, 4, juce::Colour(0x26000000), 0, 11, false}},
        {"across, scale 3", 3.0f, {10, 0, 40.5f, 30}, {top, 12, 0, bottom, 45, 0, false}},
        {"scale 1.5 falls back", 1.5f, {3.5f, 2.25f, 150.0f, 26.5f}, {top, 0, 2, bottom, 0, 30, false}},
        {"slanted falls back", 2.0f, {0, 0, 60, 30}, {top, 0, 0, bottom, 60, 30, false}},
    };
    for (const auto& c : cases)
    {
        // 170 by 34 units hold every area in the table with room to spare, so all four edges and
        // the untouched surroundings are compared as well. The opaque background makes comparing
        // alpha unnecessary.
        const int w = int(170 * c.scale), h = int(34 * c.scale);
        auto paint = [&](bool banded) {
            return render(w, h, [&](juce::Graphics& g) {
                g.addTransform(juce::AffineTransform::scale(c.scale));
                if (banded)
                    GradientFiller::fillGradientRect(g, c.area, c.gradient);
                else
                {
                    g.setGradientFill(c.gradient);
                    g.fillRect(c.area);
                }
            }, juce::Colour(0xff204060));
        };
        const auto banded = paint(true), framework = paint(false);
        // Holds the largest difference in any one channel over the whole image. This gives one
        // message for each case, and a single bad pixel is enough to fail it.
        int worst = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
            {
                const auto a = banded.getPixelAt(x, y), b = framework.getPixelAt(x, y);
                worst = std::max({worst, std::abs(a.getRed() - b.getRed()), std::abs(a.getGreen() - b.getGreen()),
                                  std::abs(a.getBlue() - b.getBlue())});
            }
        EXPECT_LE(worst, 2) << c.what;
    }
}

// --- Windows ---------------------------------------------------------------------

namespace
{
// A gallery scene in the modern theme, in a window of its own.
class ModernScene
{
public:
    ModernScene(const std::string& scene, const std::string& lang, const std::string& size)
    {
        // Counts through the whole test program, so two scenes with the same name and language
        // still get different titles. The window is looked up by title and could otherwise be
        // mistaken for another scene's.
        static int serial = 0;
        title = "modern-" + scene + "-" + lang + "-" + std::to_string(++serial);
        child = std::make_unique<velk::uitest::Child>(std::vector<std::string>{
            VELK_GALLERY, "--scene", scene, "--theme", "modern", "--lang", lang, "--size", size, "--title", title});
        // Stays empty when no window became ready, which is what ok() reports. Tests must check
        // ok() before moving or clicking, because the pointer commands address the window by this
        // string.
        window = velk::uitest::waitForReadyWindow(*child, title);
    }

    bool ok() const { return !window.empty(); }
    std::string output() const { return child->output(); }
    bool says(const std::string& line) const { return child->waitForLine(line, 3000); }

    // Screenshots until one passes the test (painting is asynchronous), or
    // the last one after about 5 seconds.
    juce::Image shotWhen(const std::function<bool(const juce::Image&)>& ready) const
    {
        juce::Image image;
        for (int attempt = 0; attempt < 50; ++attempt)
        {
            image = velk::uitest::screenshot(window);
            if (image.isValid() && ready(image))
                break;
            velk::uitest::xdotool({"sleep", "0.1"});
        }
        // The last image comes back even if it did not pass or is not valid, so a caller has to
        // test it again. This is why the tests repeat the waiting condition as an expectation: its
        // failure then shows what was on the screen.
        return image;
    }
    // No --sync: it waits for a motion that never comes when the pointer is
    // already there.
    bool moveTo(int x, int y) const
    {
        // Coordinates count from the window's corner. The pause of 0.15 seconds gives the scene
        // time to react to the pointer before a click or a screenshot follows.
        return velk::uitest::xdotool({"mousemove", "--window", window, std::to_string(x), std::to_string(y)})
               && velk::uitest::xdotool({"sleep", "0.15"});
    }
    // Does not press the button when the move failed, since the click would land wherever the
    // pointer happened to be.
    bool click(int x, int y) const { return moveTo(x, y) && velk::uitest::xdotool({"click", "1"}); }

private:
    std::string title, window;
    std::unique_ptr<velk::uitest::Child> child;
};

class ModernWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(velk::uitest::startPrivateDisplay(), "") << "private X server";
        velk::startPendingEventWake(); // clicks taken into Xlib's queue are not left waiting
        // Checked before each test, so a missing tool is named at once and does not look like a
        // window that never painted.
        for (const char* tool : {"xdotool", "/usr/bin/import"})
            ASSERT_NE(velk::uitest::findProgram(tool), "") << tool << " is not installed";
    }
};

bool is(const juce::Image& image, int x, int y, juce::Colour c, int tolerance = 0)
{
    // The image and its size are tested first, so a failed or too small screenshot simply counts
    // as "not yet" in shotWhen. A tolerance of 0 asks for a very exact match.
    return image.isValid() && x < image.getWidth() && y < image.getHeight() && near(image.getPixelAt(x, y), c, tolerance);
}
} // namespace

TEST_F(ModernWindow, FlatPanelWithHeaderMarker)
{
    ModernScene scene("panel", "en", "600x400");
    ASSERT_TRUE(scene.ok()) << scene.output();
    // Row 399 is the last of a window 400 high. Waiting for the panel colour there avoids judging
    // a picture taken before the window was painted.
    const auto image = scene.shotWhen([](const juce::Image& i) { return is(i, 300, 399, panel); });
    for (const auto& p : {juce::Point<int>(300, 100), juce::Point<int>(300, 399), juce::Point<int>(599, 50)})
        EXPECT_TRUE(is(image, p.x, p.y, juce::Colour(30, 30, 30))) << p.toString() << describe(image.getPixelAt(p.x, p.y));
    // The marker bars in white at alpha 0x66, at x 56, 59 and 62.
    const auto bar = panel.overlaidWith(juce::Colour(0x66ffffff));
    // Row 39 is the one to look at because the shortest bar starts there and the other two started
    // higher, so all three cross it. The gap columns below are read on the same row.
    for (int x : {56, 57, 59, 60, 62, 63})
        EXPECT_TRUE(is(image, x, 39, bar, 1)) << x << describe(image.getPixelAt(x, 39));
    for (int x : {58, 61, 64})
        EXPECT_TRUE(is(image, x, 39, panel, 1)) << x << describe(image.getPixelAt(x, 39));
    // The title, opaque white.
    EXPECT_GT(count(image, {56, 11, 100, 22}, [](juce::Colour c) { return c.getRed() > 240; }), 20);
}

TEST_F(ModernWindow, HoverTintAndFocusRingOnlyAfterTab)
{
    ModernScene scene("controls", "en", "600x340");
    ASSERT_TRUE(scene.ok()) << scene.output();
    // The first text button is at (16, 16, 110, 26), the toggling one at x 256.
    const juce::Point<int> face(22, 29), ring(70, 17), otherRing(310, 17);
    // A click on bare panel parks the pointer away from the buttons, so the first picture shows
    // them neither tinted by hover nor ringed.
    ASSERT_TRUE(scene.click(580, 320));
    const auto plain = scene.shotWhen([&](const juce::Image& i) { return is(i, face.x, face.y, control); });
    EXPECT_TRUE(is(plain, face.x, face.y, control)) << describe(plain.getPixelAt(face.x, face.y));
    EXPECT_TRUE(is(plain, ring.x, ring.y, control)) << describe(plain.getPixelAt(ring.x, ring.y));

    // Hover adds 0x14 to each channel of the face.
    ASSERT_TRUE(scene.moveTo(60, 29));
    // The control's 0x32 plus 0x14. The point read is 6 pixels in from the button's left edge,
    // beside its text, and is not the spot where the pointer rests.
    const juce::Colour hovered(0x46, 0x46, 0x46);
    const auto over = scene.shotWhen([&](const juce::Image& i) { return is(i, face.x, face.y, hovered); });
    EXPECT_TRUE(is(over, face.x, face.y, hovered)) << describe(over.getPixelAt(face.x, face.y));
    // The pointer leaves the button before Tab is pressed; otherwise the hover tint would still be
    // on the face when it is compared with the plain control colour.
    ASSERT_TRUE(scene.moveTo(580, 320));

    // Tab brings the focus and a 2-pixel white ring, one pixel in.
    ASSERT_TRUE(velk::uitest::xdotool({"key", "--delay", "200", "Tab"}));
    // Waits until the gallery itself reports the new focus, so a missing ring afterwards is a
    // matter of drawing and not of a key press still on its way.
    ASSERT_TRUE(scene.says("focus textButton")) << scene.output();
    const auto tabbed = scene.shotWhen([&](const juce::Image& i) { return is(i, ring.x, ring.y, juce::Colours::white, 8); });
    EXPECT_TRUE(is(tabbed, ring.x, ring.y, juce::Colours::white, 8)) << describe(tabbed.getPixelAt(ring.x, ring.y));
    // The button covers rows 16 to 41, so a 2-pixel ring fills 40 and 41 at the bottom just as it
    // fills 16 and 17 at the top.
    EXPECT_TRUE(is(tabbed, ring.x, 16 + 24, juce::Colours::white, 8)) << describe(tabbed.getPixelAt(ring.x, 40));
    EXPECT_TRUE(is(tabbed, face.x, face.y, control)) << "the face stays";

    // A click moves the focus without a ring, and the first ring goes.
    ASSERT_TRUE(scene.click(300, 29));
    ASSERT_TRUE(scene.says("focus textButtonToggles")) << scene.output();
    ASSERT_TRUE(scene.moveTo(580, 320));
    const auto clicked = scene.shotWhen([&](const juce::Image& i) { return is(i, ring.x, ring.y, control); });
    EXPECT_TRUE(is(clicked, ring.x, ring.y, control)) << describe(clicked.getPixelAt(ring.x, ring.y));
    // The tolerance is wide on purpose of the negative: anything within 60 of white counts as a
    // ring here, so a faint or blended one would fail as well.
    EXPECT_FALSE(is(clicked, otherRing.x, otherRing.y, juce::Colours::white, 60))
        << describe(clicked.getPixelAt(otherRing.x, otherRing.y));
}

TEST_F(ModernWindow, ControlsShowTheirTextInEveryLanguage)
{
    for (const char* lang : {"en", "de", "ja", "zh-Hans", "zh-Hant"})
    {
        ModernScene scene("controls", lang, "600x340");
        ASSERT_TRUE(scene.ok()) << lang << scene.output();
        const auto image = scene.shotWhen([](const juce::Image& i) { return is(i, 590, 330, panel); });
        // shotWhen also returns when its time is up, so this makes sure that the window was
        // painted before text is counted in it. Being fatal, it ends the test at the first
        // language that fails.
        ASSERT_TRUE(is(image, 590, 330, panel)) << lang;
        // The sample word on the first button, the toggle and in the label.
        for (const auto& area : {juce::Rectangle<int>(20, 20, 102, 18), juce::Rectangle<int>(40, 56, 110, 24),
                                 juce::Rectangle<int>(16, 176, 180, 24)})
            EXPECT_GT(count(image, area, [](juce::Colour c) { return c.getRed() > 110; }), 15)
                << lang << " " << area.toString();
        // The slider's amber value and the rotary's ring.
        EXPECT_GT(count(image, {16, 96, 240, 24}, [](juce::Colour c) { return near(c, amber, 2); }), 100) << lang;
        // Fewer pixels are asked for than on the straight slider, because only the value's part of
        // this narrow ring is amber and its soft edges fall outside the tolerance of 2.
        EXPECT_GT(count(image, {306, 96, 60, 60}, [](juce::Colour c) { return near(c, amber, 2); }), 50) << lang;
    }
}
