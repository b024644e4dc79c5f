// The theme base, the dark theme and the icon button and about box, drawn into
// images and checked pixel by pixel.
#include "support/GuiTestSupport.h"

#include "ui/themes/BaseTheme.h"
#include "ui/themes/BuiltInImages.h"
#include "ui/themes/DarkTheme.h"
#include "ui/themes/Typefaces.h"
#include "ui/widgets/AboutDialog.h"
#include "ui/widgets/IconButton.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>

using namespace velk;
using velk::uitest::describe;
using velk::uitest::near;

namespace
{
// These fonts come from system packages, not from the test tree. The tests that need one assert
// that it can be read, copied or loaded, so a machine without it fails there and not later in an
// image comparison.
const juce::File robotoFile("/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Regular.ttf");
const juce::File dejaVuFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");

// Points XDG_DATA_HOME at a folder of its own for the object's life.
class DataHome
{
public:
    // Objects of this class have to be created before the theme whose fonts they should affect, so
    // that the theme's font lookup sees the changed variable. The old value is copied into a
    // string, because the pointer from getenv need not survive the setenv.
    DataHome()
    {
        if (const char* old = std::getenv("XDG_DATA_HOME"))
            previous = old;
        ::setenv("XDG_DATA_HOME", folder.path().c_str(), 1);
    }
    ~DataHome()
    {
        // An empty previous value stands for both unset and set to nothing. Either way the
        // variable is removed, which is equivalent for XDG_DATA_HOME, as an empty value counts as
        // unset. This body runs before the folder member is destroyed.
        if (previous.empty())
            ::unsetenv("XDG_DATA_HOME");
        else
            ::setenv("XDG_DATA_HOME", previous.c_str(), 1);
    }
    // Creates the folder when it is called. A DataHome on which it is never called therefore has
    // no Typefaces folder at all, which is the state the fallback tests want.
    juce::File typefaces() const
    {
        auto f = folder.file("Velk Digital/Typefaces");
        f.createDirectory();
        return f;
    }

private:
    velk::uitest::TempFolder folder;
    std::string previous;
};

// A theme installed as the default look-and-feel (fonts are resolved through
// the default) for the object's life.
class Installed
{
public:
    // One object at a time: the destructor sets the default to null and does not bring back an
    // earlier theme, so a nested one would take the outer theme away too.
    explicit Installed(localization::Language language) : theme(std::make_unique<DarkTheme>(language))
    {
        juce::LookAndFeel::setDefaultLookAndFeel(theme.get());
    }
    // The destructor body runs before the theme member is destroyed, so the default never points
    // at a dead theme. Components that use the theme should be declared after this object, so that
    // they are gone by then.
    ~Installed() { juce::LookAndFeel::setDefaultLookAndFeel(nullptr); }
    DarkTheme& operator*() { return *theme; }
    DarkTheme* operator->() { return theme.get(); }

private:
    std::unique_ptr<DarkTheme> theme;
};

// Lets a test call a theme's drawing methods directly, without a component. With the default
// background, colours are seen blended over opaque black. With a transparent one the image stays
// clear, and the alpha that was drawn can be read back.
juce::Image render(int width, int height, const std::function<void(juce::Graphics&)>& draw,
                   juce::Colour background = juce::Colour(0xff000000))
{
    juce::Image image(juce::Image::ARGB, width, height, true);
    juce::Graphics g(image);
    g.fillAll(background);
    draw(g);
    return image;
}

// Calls the test once for every pixel, row by row. One caller uses it as a plain loop, with a test
// that collects a value and always returns false.
int countPixels(const juce::Image& image, const std::function<bool(juce::Colour)>& test)
{
    int n = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (test(image.getPixelAt(x, y)))
                ++n;
    return n;
}

// Every call uses the same colour, origin and area, and no ellipsis, so two of these images of the
// same text differ through the font alone. That is how the tests tell which typeface was really
// used.
juce::Image textImage(const juce::Font& font, const juce::String& text)
{
    return render(240, 40, [&](juce::Graphics& g) {
        g.setColour(juce::Colours::white);
        g.setFont(font);
        g.drawText(text, 4, 0, 236, 40, juce::Justification::centredLeft, false);
    });
}

// Loads a face straight from the file, bypassing the theme's lookup, to serve as the reference.
// The result is null when the file cannot be read.
juce::Typeface::Ptr fileTypeface(const juce::File& file)
{
    juce::MemoryBlock bytes;
    if (!file.loadFileAsData(bytes))
        return nullptr;
    return juce::Typeface::createSystemTypefaceFor(bytes.getData(), bytes.getSize());
}

// The base behaviour, on a theme that adds only what is pure.
class PlainTheme : public BaseTheme
{
public:
    // The overrides below do nothing or return constants, so whatever a test sees through this
    // class in colours and fonts comes from BaseTheme itself.
    PlainTheme() : BaseTheme(localization::English) {}
    void paintBackground(juce::Graphics&, int, int) override {}
    void paintHeaderBackground(juce::Graphics&, int, int, int, const juce::String&, const juce::String&,
                               const juce::Colour&) override
    {
    }
    int getHeaderMargin() override { return 0; }
    float getTitleWidth(const juce::String&, const juce::String&) override { return 0.0f; }
    float getDefaultCurveThickness() override { return 1.0f; }
    void getActiveBandCurveColours(juce::Colour, juce::Colour&, juce::Colour&) override {}
};

class DisplayTest : public ::testing::Test
{
protected:
    // Started by the first test, before anything asks JUCE for the desktop
    // (listing the tests starts no server).
    void SetUp() override { ASSERT_EQ(velk::uitest::startPrivateDisplay(), "") << "private X server"; }
};

using ThemeBase = DisplayTest;
using DarkThemeTable = DisplayTest;
using DarkThemeText = DisplayTest;
using DarkThemeDrawing = DisplayTest;
using IconButtonTest = DisplayTest;
using AboutDialogTest = DisplayTest;
} // namespace

// --- Theme base ------------------------------------------------------------------

TEST_F(ThemeBase, StateColoursFollowHoverEnabledAndPressed)
{
    struct Case
    {
        const char* what;
        // A 0 in either hover field means that the entry is left out of the theme, not that it is
        // set to transparent black.
        juce::uint32 colour, hoverBackground, hoverForeground;
        bool highlighted, enabled, down;
        juce::uint32 background, foreground;
    };
    // In "sum per channel" the hover background is added channel by channel and the alpha kept:
    // 0x10 + 0x01, 0x20 + 0x02 and 0x30 + 0x03 under alpha 0x80 give 0x80112233. When disabled,
    // alpha 0xff is halved to 0x80.
    const Case cases[] = {
        // No hover entries: opaque black adds nothing and overlays black.
        {"no palette entries", 0xff336699, 0, 0, true, true, false, 0xff336699, 0xff000000},
        {"sum clamps at white", 0xffffffff, 0xff404040, 0, true, true, false, 0xffffffff, 0xff000000},
        {"sum per channel", 0x80102030, 0xff010203, 0, true, true, false, 0x80112233, 0xff000000},
        {"disabled: no tint, half alpha", 0xff102030, 0xff404040, 0xffffffff, true, false, false, 0x80102030,
         0x80102030},
        {"pressed: no tint", 0xff102030, 0xff404040, 0xffffffff, true, true, true, 0xff102030, 0xff102030},
        {"transparent under hover gives the hover colour", 0x00102030, 0xff000000, 0x80ff0000, true, true, false,
         0x00102030, 0x80ff0000},
        // A = 255 - (0 * 127) / 256 = 255; w = (127 * 255) / 255 = 127;
        // red = 255 + ((0 - 255) * 127 >> 8) = 255 - 127 = 128.
        {"half-transparent white over black", 0xff000000, 0xff000000, 0x80ffffff, true, true, false, 0xff000000,
         0xff808080},
    };
    for (const auto& c : cases)
    {
        // A new theme for each case, because a hover colour set for one case would otherwise still
        // be there for a later one that expects none.
        PlainTheme theme;
        if (c.hoverBackground != 0)
            theme.setColour(BaseTheme::hoverBackgroundColourId, juce::Colour(c.hoverBackground));
        if (c.hoverForeground != 0)
            theme.setColour(BaseTheme::hoverForegroundColourId, juce::Colour(c.hoverForeground));
        const auto bg = theme.prepareBackgroundColour(juce::Colour(c.colour), c.highlighted, c.enabled, c.down);
        const auto fg = theme.prepareForegroundColour(juce::Colour(c.colour), c.highlighted, c.enabled, c.down);
        EXPECT_EQ(bg.getARGB(), c.background) << c.what << ": background " << describe(bg);
        EXPECT_EQ(fg.getARGB(), c.foreground) << c.what << ": foreground " << describe(fg);
    }
}

TEST_F(ThemeBase, InternationalFontHonoursOnlyBold)
{
    PlainTheme theme;
    // Two flags go in and bold alone comes out. The underline asked for below is dropped in the
    // same way.
    const auto font = theme.getInternationalFont(20.0f, juce::Font::bold | juce::Font::italic);
    EXPECT_FLOAT_EQ(font.getHeight(), 20.0f);
    EXPECT_TRUE(font.isBold());
    EXPECT_FALSE(font.isItalic());
    const auto plain = theme.getInternationalFont(13.0f, juce::Font::underlined);
    EXPECT_FALSE(plain.isBold());
    EXPECT_FALSE(plain.isUnderlined());
}

TEST_F(ThemeBase, TypefacesFolderFontIsUsedWhenItIsAFont)
{
    DataHome home;
    ASSERT_TRUE(dejaVuFile.existsAsFile()) << "fonts-dejavu-core";
    // The theme looks for this file name, so DejaVu is stored under it. Its shapes differ from
    // those of the fallback face, so matching the reference shows that the folder's file was used.
    ASSERT_TRUE(dejaVuFile.copyFileTo(home.typefaces().getChildFile("NotoSansUniversal-Regular.ttf")));
    PlainTheme theme;
    const juce::String text = "Typefaces 123";
    const auto drawn = textImage(theme.getInternationalFont(20.0f, 0), text);
    const auto expected = textImage(juce::Font(fileTypeface(dejaVuFile)).withHeight(20.0f), text);
    EXPECT_TRUE(velk::uitest::sameImage(drawn, expected));
}

TEST_F(ThemeBase, DamagedOrEmptyTypefaceFilesFallBackWithoutCrashing)
{
    // The face the theme is expected to fall back to, loaded here once. The text mixes Latin and
    // Japanese, so a fallback without Japanese glyphs would not match the expected image.
    const auto cjk = velk::typefaces::notoSansCjk(false);
    ASSERT_NE(cjk, nullptr) << "fonts-noto-cjk (NotoSansCJK-Regular.ttc)";
    const juce::String text = juce::String::fromUTF8("Text 日本語");
    const auto expected = textImage(juce::Font(cjk).withHeight(20.0f), text);

    struct Case
    {
        const char* what;
        std::vector<char> bytes;
    };
    // All zeros but for byte 1, so the file starts 00 01 00 00, the version number of a TrueType
    // font, and the table count in bytes 4 and 5 reads 0.
    std::vector<char> header(2000, 0);
    // A TrueType signature followed by nothing useful.
    header[1] = 1;
    // A real font whose character map and glyph name tables are renamed away
    // (FreeType would build a map from the names): FreeType opens it, JUCE's
    // typeface would read a character map that is not there.
    juce::MemoryBlock dejaVu;
    ASSERT_TRUE(dejaVuFile.loadFileAsData(dejaVu)) << "fonts-dejavu-core";
    // A copy that can be edited. The block loaded from the file stays as it was.
    std::vector<char> noCmap(static_cast<const char*>(dejaVu.getData()),
                             static_cast<const char*>(dejaVu.getData()) + dejaVu.getSize());
    // The table count is a big-endian 16-bit number at offset 4. The casts to uint8_t keep a byte
    // above 0x7f from being sign-extended: 0x00 and 0x13, for example, give 19.
    const int tables = (uint8_t(noCmap[4]) << 8) | uint8_t(noCmap[5]);
    for (int t = 0; t < tables; ++t)
    {
        // Directory entries are 16 bytes long and follow the 12-byte header, so entry 2 starts at
        // byte 44. The first four bytes of an entry are its tag. Changing the first letter makes
        // "cmap" read "xmap", so a search by tag no longer finds the table although its data is
        // still there.
        const std::string tag(&noCmap[size_t(12 + 16 * t)], 4);
        if (tag == "cmap" || tag == "post")
            noCmap[size_t(12 + 16 * t)] = 'x';
    }
    EXPECT_FALSE(velk::typefaces::isFontData(noCmap.data(), noCmap.size()));
    const Case cases[] = {{"empty file", {}},
                          {"1,000 zero bytes", std::vector<char>(1000, 0)},
                          {"bare header", header},
                          {"font without a character map", noCmap}};
    for (const auto& c : cases)
    {
        // The folder is new for each case and the theme is created after the file is in place, so
        // nothing found for one damaged file can carry over to the next.
        DataHome home;
        const auto file = home.typefaces().getChildFile("NotoSansUniversal-Regular.ttf");
        // In JUCE, replacing a file's content with zero bytes deletes the file instead of leaving
        // an empty one. The empty case is therefore let through here and gets its file from
        // create() just below.
        ASSERT_TRUE(file.replaceWithData(c.bytes.data(), c.bytes.size()) || c.bytes.empty());
        if (c.bytes.empty())
        {
            ASSERT_TRUE(file.create().wasOk());
        }
        PlainTheme theme;
        EXPECT_TRUE(velk::uitest::sameImage(textImage(theme.getInternationalFont(20.0f, 0), text), expected)) << c.what;
    }
    // Without any Typefaces folder, both fonts fall back.
    DataHome empty;
    PlainTheme theme;
    EXPECT_TRUE(velk::uitest::sameImage(textImage(theme.getInternationalFont(20.0f, 0), text), expected));
    // There is no reference image for the bold face, so this asks just that text appears: more
    // than 50 pixels with red above 128.
    EXPECT_GT(countPixels(textImage(theme.getInternationalFont(20.0f, juce::Font::bold), text),
                          [](juce::Colour c) { return c.getRed() > 128; }),
              50);
}

TEST_F(ThemeBase, FontFileChecksRefuseWhatIsNoFont)
{
    std::vector<char> zeros(1000, 0);
    EXPECT_FALSE(velk::typefaces::isFontData(zeros.data(), zeros.size()));
    EXPECT_FALSE(velk::typefaces::isFontData(nullptr, 0));
    EXPECT_EQ(velk::typefaces::typefaceFromMemory(zeros.data(), zeros.size()), nullptr);
    juce::MemoryBlock roboto;
    ASSERT_TRUE(robotoFile.loadFileAsData(roboto)) << "fonts-roboto-unhinted";
    EXPECT_TRUE(velk::typefaces::isFontData(roboto.getData(), roboto.getSize()));
    // Cut short, the same file is refused.
    EXPECT_FALSE(velk::typefaces::isFontData(roboto.getData(), 64));
    EXPECT_NE(velk::typefaces::robotoLicence().find("Apache"), std::string_view::npos);
}

// --- Dark theme: table, fonts and hooks ------------------------------------------

TEST_F(DarkThemeTable, LanguagesSetScalingAndMenuFonts)
{
    struct Case
    {
        localization::Language language;
        float scaling;
        const char* menuFamily;
    };
    // A scaling of 1.2 takes the default height from 14 to 16.8, the title from 21 to 25.2 and the
    // menu font from 15 to 18. Both Chinese languages share that scaling with Japanese but keep
    // the menu family of the Latin ones.
    const Case cases[] = {
        {localization::English, 1.0f, "Lucida Grande"},
        {localization::German, 1.0f, "Lucida Grande"},
        {localization::SimplifiedChinese, 1.2f, "Lucida Grande"},
        {localization::TraditionalChinese, 1.2f, "Lucida Grande"},
        {localization::Japanese, 1.2f, "Hiragino Sans"},
    };
    for (const auto& c : cases)
    {
        DarkTheme theme(c.language);
        EXPECT_FLOAT_EQ(theme.getFontScaling(), c.scaling) << c.language;
        EXPECT_FLOAT_EQ(theme.getDefaultFontHeight(), 14.0f * c.scaling);
        EXPECT_FLOAT_EQ(theme.getTitleFont().getHeight(), 21.0f * c.scaling);
        EXPECT_EQ(theme.getPopupMenuFont().getTypefaceName(), c.menuFamily);
        EXPECT_FLOAT_EQ(theme.getPopupMenuFont().getHeight(), 15.0f * c.scaling);
    }
}

TEST_F(DarkThemeTable, ColourTableAndHooks)
{
    DarkTheme theme(localization::English);
    // Several entries are shades of the panel colour, whose red is 0x45 = 69. Dividing by 1.4
    // gives 49.3, cut to 49 = 0x31. The window background fits a division by 1.1: 62.7, cut to 62
    // = 0x3e. The lighter shade is 255 - 186 / 1.1 = 85.9, cut to 85 = 0x55. Rounding instead of
    // cutting would miss the last two by one.
    const std::pair<int, juce::uint32> entries[] = {
        {BaseTheme::controlColourId, 0xffc3c6cc},
        {BaseTheme::highlightColourId, 0xffeeac18},
        {BaseTheme::panelColourId, 0xff454954},
        {juce::PopupMenu::backgroundColourId, 0xff31343c}, // panel / 1.4, truncated
        {juce::ResizableWindow::backgroundColourId, 0xff3e424c},
        {0x2001c00, 0xff555963}, // 255 - (255 - c) / 1.1
        {juce::Slider::textBoxOutlineColourId, 0x33c3c6cc},
        {juce::ScrollBar::backgroundColourId, 0x26ffffff},
    };
    for (const auto& [id, value] : entries)
        EXPECT_EQ(theme.findColour(id).getARGB(), value) << std::hex << id << " " << describe(theme.findColour(id));
    EXPECT_FALSE(theme.isColourSpecified(BaseTheme::hoverBackgroundColourId));

    juce::Colour line, fill;
    theme.getActiveBandCurveColours(juce::Colour(0xff2080ff), line, fill);
    // The band's own colour is kept and just the alpha is replaced: 0x80, about half, for the line
    // and 0x33, a fifth, for the fill.
    EXPECT_EQ(line.getARGB(), 0x802080ffu);
    EXPECT_EQ(fill.getARGB(), 0x332080ffu);
    EXPECT_EQ(theme.getShadowColour().getARGB(), 0x32000000u);
    EXPECT_EQ(theme.getHeaderMargin(), 8);
    // The subtitle is 140 characters long, far wider than 200 pixels at any readable size, so the
    // result is the upper limit of the title width and not a measured one.
    EXPECT_FLOAT_EQ(theme.getTitleWidth("T", juce::String::repeatedString("Wide subtitle ", 10)), 200.0f);
    // Differs from the base: in the plain theme a hovered foreground without a palette entry turns
    // black, while here it stays as it is. Disabling still halves the alpha, 0xff to 0x80.
    EXPECT_EQ(theme.prepareForegroundColour(juce::Colour(0xff102030), true, true, false).getARGB(), 0xff102030u);
    EXPECT_EQ(theme.prepareForegroundColour(juce::Colour(0xff102030), false, false, false).getARGB(), 0x80102030u);

    // The radii fit half the shorter side, rounded down and capped at 12, plus 2: 10 gives 5 + 2 =
    // 7, 9 gives 4 + 2 = 6, and both 24 and 60 give 12 + 2 = 14.
    const std::pair<juce::Rectangle<int>, int> sliders[] = {
        {{0, 0, 10, 100}, 7}, {{0, 0, 60, 60}, 14}, {{0, 0, 24, 24}, 14}, {{0, 0, 200, 9}, 6}};
    for (const auto& [bounds, radius] : sliders)
    {
        juce::Slider slider;
        slider.setBounds(bounds);
        EXPECT_EQ(theme.getSliderThumbRadius(slider), radius) << bounds.toString();
    }
}

TEST_F(DarkThemeTable, WindowButtonsAreIconButtonsExceptKindThree)
{
    DarkTheme theme(localization::English);
    // The kinds are JUCE's title bar button values, which are single bits.
    const std::pair<int, const char*> kinds[] = {{1, "minimize"}, {2, "maximize"}, {4, "close"}};
    for (const auto& [kind, name] : kinds)
    {
        // The theme hands over a raw pointer that the caller owns, hence the unique_ptr.
        std::unique_ptr<juce::Button> button(theme.createDocumentWindowButton(kind));
        auto* icon = dynamic_cast<IconButton*>(button.get());
        ASSERT_NE(icon, nullptr) << kind;
        EXPECT_EQ(icon->getName(), name);
        EXPECT_NE(icon->getIcon(), nullptr);
        EXPECT_NE(icon->getStyleFlags() & IconButton::noBackgroundStyle, 0u);
        EXPECT_EQ(icon->findColour(juce::TextButton::textColourOffId).getARGB(), 0xffc3c6ccu);
        EXPECT_EQ(icon->findColour(juce::TextButton::textColourOnId).getARGB(), 0xffeeac18u);
    }
    // 3 is two of the button bits together and 0 is none, so neither names a button. The result is
    // null, with nothing to delete.
    EXPECT_EQ(theme.createDocumentWindowButton(3), nullptr);
    EXPECT_EQ(theme.createDocumentWindowButton(0), nullptr);
}

// --- Dark theme: text ---------------------------------------------------------

TEST_F(DarkThemeText, LatinTextUsesTheCarriedRoboto)
{
    ASSERT_TRUE(robotoFile.existsAsFile()) << "fonts-roboto-unhinted";
    const auto roboto = fileTypeface(robotoFile);
    for (auto language : {localization::English, localization::German})
    {
        DataHome home; // a Typefaces font must not change Latin text
        ASSERT_TRUE(dejaVuFile.copyFileTo(home.typefaces().getChildFile("NotoSansUniversal-Regular.ttf")));
        Installed theme(language);
        const juce::String text = juce::String::fromUTF8("Gain 12 dB, Öffnen");
        // The font on the left names no typeface, so it resolves through the installed default
        // theme, and the one on the right is the file itself. The "Ö" takes the comparison beyond
        // ASCII.
        EXPECT_TRUE(velk::uitest::sameImage(textImage(juce::Font(17.0f), text), textImage(juce::Font(roboto).withHeight(17.0f), text)))
            << language;
        // The menus' family maps to the same face.
        EXPECT_TRUE(velk::uitest::sameImage(textImage(theme->getPopupMenuFont(), text),
                              textImage(juce::Font(roboto).withHeight(15.0f), text)));
    }
}

TEST_F(DarkThemeText, EveryLanguageDrawsItsMenuTextWithRealGlyphs)
{
    DataHome home; // empty: no Typefaces folder
    const auto dejaVu = fileTypeface(dejaVuFile);
    ASSERT_NE(dejaVu, nullptr) << "fonts-dejavu-core";
    struct Case
    {
        localization::Language language;
        const char* text;
    };
    const Case cases[] = {{localization::English, "Open"},
                          {localization::German, "Öffnen"},
                          {localization::Japanese, "日本語"},
                          {localization::SimplifiedChinese, "简体中文"},
                          {localization::TraditionalChinese, "繁體中文"}};
    for (const auto& c : cases)
    {
        Installed theme(c.language);
        const auto text = juce::String::fromUTF8(c.text);
        // With a null font the theme draws the item itself. Otherwise the text alone is drawn in
        // the given font, without any of the theme's menu drawing.
        auto item = [&](const juce::Font* font) {
            return render(220, 24, [&](juce::Graphics& g) {
                if (font == nullptr)
                    theme->drawPopupMenuItem(g, {0, 0, 220, 24}, false, true, false, false, false, text, {}, nullptr,
                                             nullptr);
                else
                {
                    g.setColour(juce::Colours::white);
                    g.setFont(*font);
                    g.drawFittedText(text, juce::Rectangle<int>(30, 1, 186, 22), juce::Justification::centredLeft, 1);
                }
            });
        };
        const auto drawn = item(nullptr);
        const juce::Font boxes = juce::Font(dejaVu).withHeight(theme->getPopupMenuFont().getHeight());
        const auto missing = item(&boxes);
        EXPECT_GT(countPixels(drawn, [](juce::Colour p) { return p.getBrightness() > 0.5f; }), 20) << c.text;
        EXPECT_FALSE(velk::uitest::sameImage(drawn, missing)) << c.text << " looks like DejaVu's missing-glyph boxes";
        // Depends on the order of the Language enum: SimplifiedChinese and whatever follows it are
        // held to the Noto comparison, so a language inserted after it is tested as CJK too.
        const bool cjk = c.language >= localization::SimplifiedChinese;
        if (cjk)
        {
            // Drawn from the Noto Sans CJK collection.
            const auto noto = velk::typefaces::notoSansCjk(false);
            ASSERT_NE(noto, nullptr) << "fonts-noto-cjk";
            const juce::Font font = juce::Font(noto).withHeight(theme->getPopupMenuFont().getHeight());
            auto direct = render(220, 24, [&](juce::Graphics& g) {
                g.setColour(juce::Colours::white);
                g.setFont(font);
                // Rebuilds the text area of a menu item. The 220 x 24 item less one pixel all
                // round is 218 x 22. The icon space takes 22 * 5 / 4 = 27 from the left and 3 go
                // from the right, which leaves x = 28 and width 188. A different layout in the
                // theme would move the glyphs and break the exact match.
                juce::Rectangle<int> r(1, 1, 218, 22);
                r.removeFromLeft(std::min(r.getWidth(), r.getHeight() * 5 / 4));
                r.removeFromRight(3);
                g.drawFittedText(text, r, juce::Justification::centredLeft, 1);
            });
            EXPECT_TRUE(velk::uitest::sameImage(drawn, direct)) << c.text;
            // Default sans-serif text too, with no Typefaces file.
            EXPECT_TRUE(velk::uitest::sameImage(textImage(juce::Font(18.0f), text), textImage(font.withHeight(18.0f), text)));
        }
    }
}

TEST_F(DarkThemeText, CjkTypefacesAreLoadedOncePerTheme)
{
    DataHome home;
    Installed theme(localization::Japanese);
    // These references are held through the whole test, so neither typeface can be freed and its
    // address reused by a new one, which would make the pointer comparisons below meaningless.
    const auto first = theme->getTypefaceForFont(juce::Font(12.0f));
    const auto menu = theme->getTypefaceForFont(theme->getPopupMenuFont());
    for (int i = 0; i < 3; ++i)
    {
        // Heights 12, 13 and 14 have to give the same object, so the size plays no part in what is
        // kept. The weight does: the bold font below gets another typeface.
        EXPECT_EQ(theme->getTypefaceForFont(juce::Font(12.0f + float(i))).get(), first.get());
        EXPECT_EQ(theme->getTypefaceForFont(theme->getPopupMenuFont()).get(), menu.get());
    }
    EXPECT_NE(theme->getTypefaceForFont(juce::Font(12.0f, juce::Font::bold)).get(), first.get());
}

// --- Dark theme: drawing ------------------------------------------------------

TEST_F(DarkThemeDrawing, PanelBackgroundAndHeaderBand)
{
    Installed theme(localization::English);
    const auto panel = render(600, 400, [&](juce::Graphics& g) { theme->paintBackground(g, 600, 400); });
    // The panel colour is (69, 73, 84). The gradient has brought it down to about three quarters
    // at row 100 and to about half in the last row.
    EXPECT_TRUE(near(panel.getPixelAt(300, 100), juce::Colour(52, 55, 63), 2)) << describe(panel.getPixelAt(300, 100));
    EXPECT_TRUE(near(panel.getPixelAt(300, 399), juce::Colour(35, 37, 42), 2)) << describe(panel.getPixelAt(300, 399));

    // Drawn on a transparent image 46 rows high: 40 for the band and six for the shadow below it.
    // With nothing underneath, the alpha of a shadow pixel is exactly what the theme drew.
    auto header = [&](const juce::String& subtitle, juce::Colour marker) {
        return render(800, 46, [&](juce::Graphics& g) {
            theme->paintHeaderBackground(g, 800, 40, 400, "Reverb", subtitle, marker);
        }, juce::Colour(0x00000000));
    };
    const auto band = header("Hall", juce::Colour(0x00000000));
    EXPECT_TRUE(near(band.getPixelAt(700, 0), juce::Colour(69, 73, 84), 2)) << describe(band.getPixelAt(700, 0));
    EXPECT_TRUE(near(band.getPixelAt(700, 39), juce::Colour(62, 66, 76), 2)) << describe(band.getPixelAt(700, 39));
    // Starts above the highest possible alpha so that row 40 passes the first comparison. From
    // there each row has to be fainter than the one above it.
    int previous = 256;
    for (int y = 40; y < 46; ++y)
    {
        const int alpha = band.getPixelAt(400, y).getAlpha();
        EXPECT_LT(alpha, previous) << "shadow row " << y;
        EXPECT_EQ(band.getPixelAt(400, y).getRed(), 0);
        previous = alpha;
    }
    // The shadow colour has alpha 0x32 = 50. Spread over six rows, the last may have at most 50 /
    // 6 + 1 = 9 in integer arithmetic.
    EXPECT_LE(previous, 0x32 / 6 + 1);
    // A fully transparent marker makes the triangle take the theme's yellow. An opaque one, as in
    // the next check, is used as it is.
    EXPECT_EQ(band.getPixelAt(54, 28).getARGB(), 0xffffde6fu);
    EXPECT_EQ(header("Hall", juce::Colour(0xff2080ff)).getPixelAt(54, 28).getARGB(), 0xff2080ffu);
    // Without a subtitle there is no triangle, only the band.
    const auto plain = header({}, juce::Colour(0xff2080ff));
    // 28.5 is the middle of row 28, so the gradient is 28.5 / 40 = 0.7125 of the way down and the
    // brightness is 1 - 0.4 * 0.7125 = 0.715. The red of 69 becomes about 49.
    EXPECT_TRUE(near(plain.getPixelAt(54, 28), juce::Colour(0xff454954).withMultipliedBrightness(1.0f - 0.4f * 28.5f / 40.0f), 3))
        << describe(plain.getPixelAt(54, 28));
}

TEST_F(DarkThemeDrawing, PowerToggleAndTickBoxStates)
{
    Installed theme(localization::English);
    auto snapshot = [](juce::Component& c) { return c.createComponentSnapshot(c.getLocalBounds()); };
    juce::ToggleButton power;
    power.setBounds(0, 0, 40, 24);
    // Inside the symbol's bar: the box is (4, 3.6, 14, 14), the bar 12 / 96 wide.
    const int bx = 10, by = 7;
    power.setToggleState(true, juce::dontSendNotification);
    // The state colour of an unfocused control lowers the saturation to 0.9;
    // the bar is 2 pixels wide, so its pixels carry some edge coverage.
    const auto on = juce::Colour(0xffeeac18).withMultipliedSaturation(0.9f);
    // Edge coverage shows up in the alpha of a snapshot, which starts transparent. Forcing the
    // alpha to 255 leaves just the colour to compare.
    EXPECT_TRUE(near(snapshot(power).getPixelAt(bx, by).withAlpha(juce::uint8(255)), on, 2)) << describe(snapshot(power).getPixelAt(bx, by));
    power.setToggleState(false, juce::dontSendNotification);
    // The off colour is about half the control colour 0xc3c6cc: 195, 198 and 204 become 97, 99 and
    // 102.
    EXPECT_TRUE(near(snapshot(power).getPixelAt(bx, by).withAlpha(juce::uint8(255)), juce::Colour(97, 99, 102), 2))
        << describe(snapshot(power).getPixelAt(bx, by));
    power.setEnabled(false);
    // Half of full alpha is 0x80, with one step allowed for rounding.
    EXPECT_LE(snapshot(power).getPixelAt(bx, by).getAlpha(), 0x81);

    // 20 pixels wide with a box of 14 (w = 16.8) leaves no room for text.
    juce::ToggleButton narrow("Text");
    narrow.setBounds(0, 0, 20, 24);
    juce::ToggleButton wide("Text");
    wide.setBounds(0, 0, 60, 24);
    // Asking for high blue as well as high red keeps the amber symbol out of the count, as its
    // blue is just 0x18.
    auto white = [](juce::Colour c) { return c.getRed() > 200 && c.getBlue() > 200; };
    EXPECT_EQ(countPixels(snapshot(narrow), white), 0);
    EXPECT_GT(countPixels(snapshot(wide), white), 10);
}

TEST_F(DarkThemeDrawing, ProgressBarsFillAndStripesMove)
{
    Installed theme(localization::English);
    // A juce::ProgressBar keeps a reference to its value, so these variables are declared before
    // the bars and outlive them.
    double half = 0.5, full = 1.0;
    juce::ProgressBar bar(half);
    // The percentage text would lie across row 10, where the pixels are counted.
    bar.setPercentageDisplay(false);
    bar.setBounds(0, 0, 202, 20);
    const auto image = bar.createComponentSnapshot(bar.getLocalBounds());
    int amber = 0;
    for (int x = 0; x < 202; ++x)
        if (image.getPixelAt(x, 10).getARGB() == 0xffeeac18u)
            ++amber;
    // One pixel at each end belongs to the frame, so the bar has 202 - 2 = 200 to fill, and half
    // of that is 100. Pixel 0 is outside the fill and pixel 150 beyond its end, so both show the
    // panel colour.
    EXPECT_EQ(amber, 100);
    EXPECT_EQ(image.getPixelAt(0, 10).getARGB(), 0xff454954u);
    EXPECT_EQ(image.getPixelAt(150, 10).getARGB(), 0xff454954u);

    juce::ProgressBar stripes(full);
    stripes.setPercentageDisplay(false);
    stripes.setBounds(0, 0, 200, 20);
    const auto first = stripes.createComponentSnapshot(stripes.getLocalBounds());
    // Nothing but time passes between the two snapshots, so a difference means that the position
    // of the stripes follows the clock. Without the pause both could fall on the same position.
    juce::Thread::sleep(50);
    const auto second = stripes.createComponentSnapshot(stripes.getLocalBounds());
    EXPECT_FALSE(velk::uitest::sameImage(first, second));
    EXPECT_GT(countPixels(first, [](juce::Colour c) { return c.getARGB() == 0xff454954u; }), 500);
    EXPECT_GT(countPixels(first, [](juce::Colour c) { return c.getARGB() == 0xffeeac18u; }), 500);
}

TEST_F(DarkThemeDrawing, PopupMenuItems)
{
    Installed theme(localization::English);
    const auto menuBackground = juce::Colour(0xff31343c);
    // The menu background is drawn first, as in a real menu, because the item's translucent parts
    // are expected as blends over it.
    auto item = [&](bool separator, bool active, bool highlighted, const juce::String& text,
                    const juce::String& shortcut) {
        return render(200, 24, [&](juce::Graphics& g) {
            theme->drawPopupMenuBackground(g, 200, 24);
            theme->drawPopupMenuItem(g, {0, 0, 200, 24}, separator, active, highlighted, false, false, text, shortcut,
                                     nullptr, nullptr);
        });
    };
    const auto separator = item(true, true, false, {}, {});
    // Rows 11 and 12: 0x33000000 then 0x66ffffff over the background.
    EXPECT_TRUE(near(separator.getPixelAt(100, 11), menuBackground.overlaidWith(juce::Colour(0x33000000)), 1))
        << describe(separator.getPixelAt(100, 11));
    EXPECT_TRUE(near(separator.getPixelAt(100, 12), menuBackground.overlaidWith(juce::Colour(0x66ffffff)), 1))
        << describe(separator.getPixelAt(100, 12));
    // The separator is two rows high and stops short of the sides: row 10 and the pixel at x = 2
    // keep the plain background.
    EXPECT_EQ(separator.getPixelAt(100, 10), menuBackground);
    EXPECT_EQ(separator.getPixelAt(2, 11), menuBackground);

    const auto highlighted = item(false, true, true, "Open", {});
    EXPECT_EQ(highlighted.getPixelAt(2, 2).getARGB(), 0xffeeac18u);
    EXPECT_GT(countPixels(highlighted, [](juce::Colour c) { return c.getARGB() == 0xffffffffu; }), 10);
    // Inactive and highlighted: amber background, text at opacity 0.3.
    const auto inactive = item(false, false, true, "Open", {});
    EXPECT_EQ(inactive.getPixelAt(2, 2).getARGB(), 0xffeeac18u);
    EXPECT_EQ(countPixels(inactive, [](juce::Colour c) { return c.getARGB() == 0xffffffffu; }), 0);

    // "␣" in a shortcut reads "Space"; other shortcuts are drawn as given.
    const auto spaced = item(false, true, false, {}, juce::String::fromUTF8("ctrl + \xe2\x90\xa3"));
    EXPECT_TRUE(velk::uitest::sameImage(spaced, item(false, true, false, {}, "ctrl + Space")));
    // Guards the comparison above it. If shortcuts were not drawn at all, that one would pass as
    // well, but this one would fail.
    EXPECT_FALSE(velk::uitest::sameImage(item(false, true, false, {}, "ctrl + S"), item(false, true, false, {}, "ctrl + Space")));
}

TEST_F(DarkThemeDrawing, ScrollBarsTableHeadersAndSliders)
{
    Installed theme(localization::English);
    // A 5-pixel thumb is drawn 2 pixels long: max(5, 10) - 8.
    const auto bar = render(20, 60, [&](juce::Graphics& g) {
        juce::ScrollBar scrollBar(true);
        theme->drawScrollbar(g, scrollBar, 0, 0, 20, 60, true, 20, 5, false, false);
    });
    int thumb = 0;
    for (int y = 0; y < 60; ++y)
        if (bar.getPixelAt(10, y).getARGB() == 0xffc3c6ccu)
            ++thumb;
    EXPECT_EQ(thumb, 2);
    // The thumb is given as starting at 20. Taking 8 from the length of 10 leaves 4 free at each
    // end, so the two rows drawn are 24 and 25.
    EXPECT_EQ(bar.getPixelAt(10, 24).getARGB(), 0xffc3c6ccu);

    juce::TableHeaderComponent header;
    header.addColumn("Name", 1, 100);
    header.addColumn("Size", 2, 6);
    header.setBounds(0, 0, 200, 24);
    const auto image = header.createComponentSnapshot(header.getLocalBounds());
    EXPECT_TRUE(near(image.getPixelAt(99, 5), juce::Colour(57, 60, 70), 1)) << describe(image.getPixelAt(99, 5));
    // x = 150 lies to the right of both columns, where the bare header background and its bottom
    // line show.
    EXPECT_EQ(image.getPixelAt(150, 5).getARGB(), 0xff454954u);
    EXPECT_EQ(image.getPixelAt(150, 23).getARGB(), 0x80000000u);

    // A horizontal slider 24 pixels high: thumb radius 14, a = 8: 22.4 x 16.
    juce::Slider slider(juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    slider.setRange(0.0, 1.0);
    slider.setValue(0.5);
    slider.setBounds(0, 0, 200, 24);
    const auto shot = slider.createComponentSnapshot(slider.getLocalBounds());
    // The thumb is light grey, so both red and blue are high. The amber of the theme has almost no
    // blue and is not counted.
    auto isThumb = [](juce::Colour c) { return c.getAlpha() > 200 && c.getRed() > 150 && c.getBlue() > 150; };
    // The limits start inverted so that the first thumb pixel sets all four. With no thumb at all
    // the width comes out as -1 - 200 + 1 = -200 and the check fails.
    int left = 200, right = -1, top = 24, bottom = -1;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 200; ++x)
            if (isThumb(shot.getPixelAt(x, y)))
            {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    EXPECT_NEAR(right - left + 1, 22.4, 1.0);
    EXPECT_NEAR(bottom - top + 1, 16.0, 1.0);

    // A rotary slider passed to the linear thumb drawing draws nothing.
    juce::Slider rotary(juce::Slider::Rotary, juce::Slider::NoTextBox);
    rotary.setBounds(0, 0, 60, 60);
    // Drawn on a transparent image, so a single touched pixel would show in its alpha.
    const auto none = render(60, 60, [&](juce::Graphics& g) {
        theme->drawLinearSliderThumb(g, 0, 0, 60, 60, 30, 0, 60, juce::Slider::Rotary, rotary);
    }, juce::Colour(0x00000000));
    EXPECT_EQ(countPixels(none, [](juce::Colour c) { return c.getAlpha() != 0; }), 0);
}

TEST_F(DarkThemeDrawing, ComboBoxOutlineFollowsFocusAndEnabledParent)
{
    Installed theme(localization::English);
    juce::Component parent;
    parent.setBounds(0, 0, 100, 40);
    juce::ComboBox box;
    box.setColour(juce::ComboBox::outlineColourId, juce::Colours::red);
    parent.addAndMakeVisible(box);
    box.setBounds(0, 0, 100, 24);
    // Measures the thickness of the outline as the number of pure red pixels among the top four of
    // the column at x = 50.
    auto outlineRows = [&] {
        const auto image = box.createComponentSnapshot(box.getLocalBounds());
        int rows = 0;
        for (int y = 0; y < 4; ++y)
            if (image.getPixelAt(50, y).getARGB() == 0xffff0000u)
                ++rows;
        return rows;
    };
    EXPECT_EQ(outlineRows(), 1);
    // Focus needs a window; the private X server provides it.
    parent.addToDesktop(0);
    parent.setVisible(true);
    box.grabKeyboardFocus();
    // The focused states cannot be checked without the focus, so failing to get it is reported as
    // a failure and not passed over in silence.
    if (box.hasKeyboardFocus(true))
    {
        EXPECT_EQ(outlineRows(), 2);
        // In JUCE a component counts as enabled only while its parents are, so this disables the
        // box without touching its own flag. The outline has to go back to one pixel.
        parent.setEnabled(false);
        EXPECT_EQ(outlineRows(), 1);
    }
    else
        ADD_FAILURE() << "the combo box did not take the keyboard focus";
    parent.removeFromDesktop();
}

// --- Icon button --------------------------------------------------------------

TEST_F(IconButtonTest, IconsAreRecolouredAndTheFaceIsOptional)
{
    Installed theme(localization::English);
    IconButton button("trash", {});
    button.setIcon(images::create("Trash"));
    button.setColour(juce::TextButton::textColourOffId, juce::Colours::red);
    // Without the background style nothing but the icon is drawn, so every visible pixel has to
    // come from the recoloured vector.
    button.setStyleFlags(IconButton::iconStyle | IconButton::noBackgroundStyle);
    button.setBounds(0, 0, 40, 32);
    const auto image = button.createComponentSnapshot(button.getLocalBounds());
    int red = 0, other = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 40; ++x)
        {
            const auto c = image.getPixelAt(x, y);
            if (c.getAlpha() == 0)
                continue;
            // Edge pixels are red with partial alpha; nothing else shows.
            if (c.getGreen() == 0 && c.getBlue() == 0 && c.getRed() > 0)
                ++red;
            else
                ++other;
        }
    EXPECT_GT(red, 100);
    EXPECT_EQ(other, 0);

    // With the face: the corners show the control colour.
    button.setStyleFlags(IconButton::iconStyle);
    const auto faced = button.createComponentSnapshot(button.getLocalBounds());
    EXPECT_GT(faced.getPixelAt(4, 16).getAlpha(), 200);
    EXPECT_GT(faced.getPixelAt(4, 16).getBlue(), 150);

    // A bitmap drawable is never drawn; with an opaque black foreground a
    // vector icon keeps its own colours.
    IconButton bitmap("bitmap", {});
    juce::Image redSquare(juce::Image::ARGB, 16, 16, true);
    redSquare.clear(redSquare.getBounds(), juce::Colours::red);
    auto drawableImage = std::make_unique<juce::DrawableImage>();
    drawableImage->setImage(redSquare);
    bitmap.setIcon(std::move(drawableImage));
    bitmap.setStyleFlags(IconButton::iconStyle | IconButton::noBackgroundStyle);
    bitmap.setColour(juce::TextButton::textColourOffId, juce::Colours::red);
    bitmap.setBounds(0, 0, 40, 32);
    EXPECT_EQ(countPixels(bitmap.createComponentSnapshot(bitmap.getLocalBounds()),
                          [](juce::Colour c) { return c.getAlpha() != 0; }),
              0);
    IconButton logo("logo", {});
    logo.setIcon(images::create("Logo"));
    logo.setStyleFlags(IconButton::iconStyle | IconButton::noBackgroundStyle);
    logo.setColour(juce::TextButton::textColourOffId, juce::Colours::black);
    logo.setBounds(0, 0, 200, 40);
    const auto logoShot = logo.createComponentSnapshot(logo.getLocalBounds());
    // The amber and white of the logo survive, because recolouring would have turned both to black
    // if it replaced more than the black parts.
    EXPECT_GT(countPixels(logoShot, [](juce::Colour c) { return c.getARGB() == 0xffeeac18u; }), 10);
    EXPECT_GT(countPixels(logoShot, [](juce::Colour c) { return c.getARGB() == 0xffffffffu; }), 10);

    // No icon: only the face.
    IconButton empty("empty", {});
    empty.setBounds(0, 0, 40, 32);
    const auto face = empty.createComponentSnapshot(empty.getLocalBounds());
    EXPECT_EQ(countPixels(face, [](juce::Colour c) { return c.getBrightness() < 0.3f && c.getAlpha() > 0; }), 0);
}

TEST_F(IconButtonTest, DropDownArrowAndLayout)
{
    Installed theme(localization::English);
    IconButton button("zoom", {});
    button.setIcon(images::create("ZoomIn"));
    button.setStyleFlags(IconButton::iconStyle | IconButton::dropDownStyle | IconButton::noBackgroundStyle);
    button.setBounds(0, 0, 64, 32);
    // Looks at the right half of the button only, where the arrow is, and counts exact matches.
    // Pixels of the arrow blended at its edges or drawn at reduced opacity are left out, which is
    // why a disabled button gives 0.
    auto countArrow = [&](juce::uint32 argb) {
        const auto image = button.createComponentSnapshot(button.getLocalBounds());
        int n = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = 32; x < 64; ++x)
                if (image.getPixelAt(x, y).getARGB() == argb)
                    ++n;
        return n;
    };
    EXPECT_GT(countArrow(0xff8b0000u), 5);
    button.setEnabled(false);
    EXPECT_EQ(countArrow(0xff8b0000u), 0);

    // Narrower than twice the margin: only the face.
    IconButton tiny("tiny", {});
    tiny.setIcon(images::create("Play"));
    // Red makes an icon easy to spot: had one been drawn at this width, its pixels would show up
    // in the count below.
    tiny.setColour(juce::TextButton::textColourOffId, juce::Colours::red);
    tiny.setBounds(0, 0, 14, 32);
    const auto image = tiny.createComponentSnapshot(tiny.getLocalBounds());
    EXPECT_EQ(countPixels(image, [](juce::Colour c) { return c.getRed() > 200 && c.getGreen() < 50; }), 0);
}

TEST_F(IconButtonTest, FontFollowsTheThemeScaling)
{
    struct Case
    {
        bool theme;
        localization::Language language;
        float height;
    };
    for (const auto& c : {Case{false, localization::English, 15.0f}, Case{true, localization::English, 15.0f},
                          Case{true, localization::Japanese, 18.0f}})
    {
        // Declared before the button, so the button goes first and the theme after it. When the
        // case has no theme the pointer stays null, JUCE's own default is in force and the font
        // keeps its unscaled 15. Japanese gives 15 * 1.2 = 18.
        std::unique_ptr<Installed> installed;
        if (c.theme)
            installed = std::make_unique<Installed>(c.language);
        IconButton button("b", {});
        EXPECT_FLOAT_EQ(button.getFont().getHeight(), c.height);
    }
}

TEST_F(IconButtonTest, DropDownPressesNeverClick)
{
    Installed theme(localization::English);
    // Declared before the button that points to it, so it is still alive when the button is
    // destroyed.
    struct Listener : IconButton::DropDownListener
    {
        int calls = 0;
        void dropDownButtonClicked(juce::Button*) override { ++calls; }
    } listener;
    IconButton button("b", {});
    button.setStyleFlags(IconButton::iconStyle | IconButton::dropDownStyle);
    button.setDropDownListener(&listener);
    button.setBounds(0, 0, 64, 32);
    int clicks = 0;
    button.onClick = [&] { ++clicks; };
    // Builds the press and release by hand and calls the button's handlers directly, so no window
    // or message loop is involved. Both events carry the same time and place, as a click without
    // movement would.
    auto press = [&](float x) {
        auto source = juce::Desktop::getInstance().getMainMouseSource();
        const juce::Point<float> at(x, 16.0f);
        const auto now = juce::Time::getCurrentTime();
        const juce::MouseEvent down(source, at, juce::ModifierKeys::leftButtonModifier, 1.0f, 0, 0, 0, 0, &button,
                                    &button, now, at, now, 1, false);
        const juce::MouseEvent up(source, at, juce::ModifierKeys(), 1.0f, 0, 0, 0, 0, &button, &button, now, at, now,
                                  1, false);
        button.mouseDown(down);
        button.mouseUp(up);
    };
    // The arrow's part is the last 16 pixels, from x = 48 on. A press there goes to the listener
    // and must leave onClick alone. On a disabled button it reaches neither, so the count stays at
    // 1.
    press(60.0f); // right of 64 - 16
    EXPECT_EQ(listener.calls, 1);
    EXPECT_EQ(clicks, 0);
    button.setEnabled(false);
    press(60.0f);
    EXPECT_EQ(listener.calls, 1);
    EXPECT_EQ(clicks, 0);
}

// --- About box ----------------------------------------------------------------

TEST_F(AboutDialogTest, LayoutAndOkHidesTheWindow)
{
    Installed theme(localization::English);
    struct Case
    {
        int w, h;
        juce::Rectangle<int> title, version, ok, copyright;
    };
    const Case cases[] = {
        {440, 240, {62, 56, 362, 40}, {62, 96, 362, 24}, {330, 200, 94, 24}, {16, 200, 314, 24}},
        // Tiny: everything collapses into the inner area without negative sizes.
        {20, 20, {16, 16, 0, 0}, {16, 16, 0, 0}, {16, 16, 0, 0}, {16, 16, 0, 0}},
        {200, 100, {62, 56, 122, 28}, {62, 84, 122, 0}, {90, 60, 94, 24}, {16, 60, 74, 24}},
    };
    for (const auto& c : cases)
    {
        AboutDialog about("7.0.0");
        about.setSize(c.w, c.h);
        // Finds a child by its component name. The rectangle of -1s for an unknown name equals
        // none of the expected ones, so a renamed child fails the test.
        const auto bounds = [&](const char* name) {
            for (auto* child : about.getChildren())
                if (child->getName() == name)
                    return child->getBounds();
            return juce::Rectangle<int>(-1, -1, -1, -1);
        };
        EXPECT_EQ(bounds("velkLabel"), c.title) << c.w << "x" << c.h;
        EXPECT_EQ(bounds("versionLabel"), c.version) << c.w << "x" << c.h;
        EXPECT_EQ(bounds("okButton"), c.ok) << c.w << "x" << c.h;
        EXPECT_EQ(bounds("copyrightLabel"), c.copyright) << c.w << "x" << c.h;
    }

    juce::Component window;
    // Held by a raw pointer because addAndMakeVisible takes no ownership. The test deletes it at
    // the end, and the destructor takes it out of the window. No size is set here, so the 440 x
    // 240 checked below is what the dialog gives itself.
    auto* about = new AboutDialog("7.0.0");
    window.addAndMakeVisible(about);
    window.setVisible(true);
    EXPECT_EQ(about->getWidth(), 440);
    EXPECT_EQ(about->getHeight(), 240);
    for (auto* child : about->getChildren())
    {
        if (auto* label = dynamic_cast<juce::Label*>(child); label != nullptr && label->getName() == "versionLabel")
        {
            EXPECT_EQ(label->getText(), "Version 7.0.0");
        }
    }
    for (auto* child : about->getChildren())
        if (auto* button = dynamic_cast<juce::Button*>(child))
            button->triggerClick();
    // triggerClick posts a message and returns at once. The handler that hides the window runs
    // while messages are being pumped, so checking earlier would still find it visible.
    velk::uitest::pump(50);
    EXPECT_FALSE(window.isVisible());
    delete about;
}

// --- Built-in images ----------------------------------------------------------

TEST_F(IconButtonTest, EveryBuiltInImageIsABlackVectorThatRecolours)
{
    const char* required[] = {
        "Plus", "AreaSelection", "ArrowDown", "ArrowUp", "ArrowLeft", "AudioFile", "Automatic", "Back", "BandPass",
        "Bell", "Both channels", "Bottom", "CaretDown", "CaretLeft", "CaretRight", "CaretUp", "Check", "ChevronDown",
        "ChevronLeft", "ChevronRight", "ChevronUp", "Clock", "ClosedLock", "Coffee", "Cog", "Cogs", "Copy",
        "CopyCursor", "Crop", "Curve", "Cut", "Delete", "Ear", "Emphasis", "Eraser", "Exclamation", "Export", "Eye",
        "FastBackward", "Fast forward", "Play", "Finished", "Fire", "Flag", "Floppy", "Folder", "Forward",
        "TimeFrequencySelection", "Go to start", "Pause", "Solo", "High cut", "High shelf", "Illegal", "IllegalCursor",
        "Import", "Label", "Link", "List", "LoopCursor", "Low cut", "Low shelf", "Zoom", "ZoomIn", "ZoomOut",
        "MinusSquare", "Mono", "MoveCursor", "MS Processing", "Add", "NewFile", "Notch", "OddHarmonics", "OpenFile",
        "OpenLock", "Reset", "PaintBrush", "Paste", "Pencil", "PencilCursor", "Plug", "PlusSquare", "PowerOff",
        "Question", "Stop", "Refresh", "RetouchTool", "Scope", "Shuffle", "Sine", "SnowFlake", "Speaker",
        "Spectrogram", "Square", "Star", "Tilt", "Top", "Trash", "TriangleRight", "Vertical", "Waveform", "Wrench",
        "FreeHandSelection"};
    for (const char* name : required)
        EXPECT_FALSE(images::getSvg(name).empty()) << name;
    // An unknown name gives null and not an empty drawable, so callers can test for it.
    EXPECT_EQ(images::create("NoSuchImage"), nullptr);

    // The four with a second form, which draws differently from the first.
    for (const char* name : {"Play", "Pause", "Reset", "Stop"})
    {
        EXPECT_EQ(images::getVariantCount(name), 2) << name;
        EXPECT_NE(images::getSvg(name, 1), images::getSvg(name, 0)) << name;
        EXPECT_NE(images::shared(name, 1), images::shared(name, 0)) << name;
    }
    // Variants count from 0, so an image with one form has no variant 1, and asking for it gives
    // an empty string.
    EXPECT_EQ(images::getVariantCount("Trash"), 1);
    EXPECT_TRUE(images::getSvg("Trash", 1).empty());

    // Every built-in name with each of its forms, not just the names required above, so an image
    // added later is checked without touching this test.
    std::vector<std::pair<std::string_view, int>> forms;
    for (auto name : images::getNames())
        for (int v = 0; v < images::getVariantCount(name); ++v)
            forms.emplace_back(name, v);
    for (auto [name, variant] : forms)
    {
        // The logo has colours of its own, amber and white, so the checks for pure black do not
        // suit it.
        if (name == "Logo")
            continue;
        const std::string label = std::string(name) + (variant > 0 ? " (second form)" : "");
        auto drawable = images::create(name, variant);
        ASSERT_NE(drawable, nullptr) << label;
        // A bitmap would load as another kind of drawable, which the icon button does not draw and
        // which cannot be recoloured by replacing a colour.
        ASSERT_NE(dynamic_cast<juce::DrawableComposite*>(drawable.get()), nullptr) << label;
        const auto area = naturalArea(*drawable);
        EXPECT_GT(area.getWidth(), 0.0f) << label;
        // Drawn on white, it shows black; recoloured red, no dark pixel is left.
        auto draw = [&](const juce::Drawable& d) {
            return render(48, 48, [&](juce::Graphics& g) { d.draw(g, 1.0f, fitDrawable(d, {0, 0, 48, 48})); },
                          juce::Colours::white);
        };
        const auto plain = draw(*drawable);
        EXPECT_GT(countPixels(plain, [](juce::Colour c) { return c.getBrightness() < 0.1f; }), 20) << label;
        // Changes the drawable in place, so the black version has to be drawn before this.
        drawable->replaceColour(juce::Colours::black, juce::Colours::red);
        const auto red = draw(*drawable);
        // Red blended with the white background keeps its red channel high at any coverage. A
        // pixel low in both red and green can thus only come from a part that stayed black.
        EXPECT_EQ(countPixels(red, [](juce::Colour c) { return c.getGreen() < 100 && c.getRed() < 100; }), 0) << label;
        EXPECT_GT(countPixels(red, [](juce::Colour c) { return c.getRed() > 200 && c.getGreen() < 60; }), 20) << label;
    }
}

TEST_F(DarkThemeDrawing, MenuBarToolbarGroupAndTableColumns)
{
    Installed theme(localization::English);
    juce::MenuBarComponent bar;
    bar.setBounds(0, 0, 300, 24);
    // Sets the enabled state on every call, since the three items share one bar and would
    // otherwise inherit the state of the call before.
    auto item = [&](bool over, bool enabled) {
        bar.setEnabled(enabled);
        return render(80, 24, [&](juce::Graphics& g) {
            theme->drawMenuBarBackground(g, 80, 24, false, bar);
            theme->drawMenuBarItem(g, 80, 24, 0, "File", over, false, false, bar);
        });
    };
    const auto over = item(true, true);
    EXPECT_EQ(over.getPixelAt(1, 1).getARGB(), 0xffeeac18u);
    EXPECT_GT(countPixels(over, [](juce::Colour c) { return c.getARGB() == 0xffffffffu; }), 5);
    const auto normal = item(false, true);
    EXPECT_EQ(normal.getPixelAt(1, 1).getARGB(), 0xff31343cu);
    const auto disabled = item(false, false);
    // Text at half alpha: no pixel gets near white.
    EXPECT_EQ(countPixels(disabled, [](juce::Colour c) { return c.getRed() > 160; }), 0);
    EXPECT_GT(countPixels(disabled, [](juce::Colour c) { return c.getRed() > 120; }), 5);

    juce::Toolbar toolbar;
    toolbar.setBounds(0, 0, 200, 40);
    const auto tb = render(200, 40, [&](juce::Graphics& g) { theme->paintToolbarBackground(g, 200, 40, toolbar); });
    const juce::Colour control(0xffc3c6cc);
    EXPECT_TRUE(near(tb.getPixelAt(100, 0), control.withMultipliedBrightness(1.1f), 2)) << describe(tb.getPixelAt(100, 0));
    EXPECT_TRUE(near(tb.getPixelAt(100, 39), control.withMultipliedBrightness(0.9f), 2)) << describe(tb.getPixelAt(100, 39));

    juce::GroupComponent group("g", "Group");
    group.setBounds(0, 0, 200, 100);
    const auto grouped = group.createComponentSnapshot(group.getLocalBounds());
    // Tab and body in 0x10ffffff; outside the tab, above the body, nothing.
    EXPECT_EQ(grouped.getPixelAt(4, 8).getARGB(), 0x10ffffffu);
    EXPECT_EQ(grouped.getPixelAt(100, 50).getARGB(), 0x10ffffffu);
    EXPECT_EQ(grouped.getPixelAt(190, 4).getAlpha(), 0);
    EXPECT_GT(countPixels(grouped, [](juce::Colour c) { return c.getARGB() == 0xffffffffu; }), 5);

    juce::TableHeaderComponent header;
    // The middle grey behind the column lets darker text, the dark triangle and the amber of a
    // pressed column all stand out from it.
    auto column = [&](int width, bool down, int flags) {
        return render(width, 24, [&](juce::Graphics& g) {
            theme->drawTableHeaderColumn(g, header, "Name", 1, width, 24, false, down, flags);
        }, juce::Colour(0xff808080));
    };
    const auto pressed = column(100, true, 0);
    EXPECT_EQ(pressed.getPixelAt(90, 2).getARGB(), 0xffeeac18u);
    EXPECT_GT(countPixels(pressed, [](juce::Colour c) { return c.getBrightness() < 0.3f; }), 5);
    // The sort triangle, 0x99000000 over the grey, at the right of the text area.
    const auto sorted = column(100, false, juce::TableHeaderComponent::sortedForwards);
    // 0x99 is an alpha of 0.6, so the grey of 128 goes down to 128 * 0.4 = about 51.
    const auto triangle = juce::Colour(0xff808080).overlaidWith(juce::Colour(0x99000000));
    EXPECT_GT(countPixels(sorted.getClippedImage({84, 0, 12, 24}), [&](juce::Colour c) { return near(c, triangle, 1); }), 5);
    // The same strip without the sort flag holds no such pixel, so those counted above belong to
    // the triangle and not to the column's text.
    EXPECT_EQ(countPixels(column(100, false, 0).getClippedImage({84, 0, 12, 24}),
                          [&](juce::Colour c) { return near(c, triangle, 1); }),
              0);
    // Six pixels wide: a text area of width 0, so no text.
    EXPECT_EQ(countPixels(column(6, false, 0), [](juce::Colour c) { return c.getARGB() != 0xff808080u; }), 0);
}

TEST_F(DarkThemeDrawing, DisabledLabelsAndSliders)
{
    Installed theme(localization::English);
    juce::Label label("l", "Level");
    label.setBounds(0, 0, 100, 24);
    // Returns the highest alpha in the image, not a brightness. countPixels serves as the loop
    // here and its count is ignored. A snapshot starts transparent, so the value is the opacity at
    // which the text was drawn.
    auto brightest = [](const juce::Image& image) {
        int best = 0;
        countPixels(image, [&](juce::Colour c) {
            best = std::max(best, int(c.getAlpha()));
            return false;
        });
        return best;
    };
    EXPECT_EQ(brightest(label.createComponentSnapshot(label.getLocalBounds())), 255);
    label.setEnabled(false);
    EXPECT_LE(brightest(label.createComponentSnapshot(label.getLocalBounds())), 128);

    juce::Slider slider(juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    slider.setRange(0.0, 1.0);
    slider.setValue(1.0);
    slider.setBounds(0, 0, 200, 24);
    slider.setEnabled(false);
    const auto image = slider.createComponentSnapshot(slider.getLocalBounds());
    // The value bar of a disabled slider: white at alpha 0x4c over the track
    // shadow, which is black at 0x26 on that row (the snapshot starts clear).
    const auto p = image.getPixelAt(40, 12);
    // White at 0x4c = 76 over black at 0x26 = 38 gives alpha 76 + 38 * (255 - 76) / 255 = 103. The
    // white part makes up 76 / 103 of that, so each channel is about 255 * 76 / 103 = 188, within
    // 3 of the expected 190.
    EXPECT_TRUE(near(p, juce::Colour(190, 190, 190).withAlpha(juce::uint8(103)), 3)) << describe(p);
}

TEST_F(DarkThemeDrawing, LongWindowTitlesAreCutWithinTheTitleSpace)
{
    Installed theme(localization::English);
    // The title has 160 characters, far more than fit in 200 pixels. The window gets no buttons
    // and stays off the desktop, as it is there to supply the name and colour.
    juce::DocumentWindow window(juce::String::repeatedString("Very long title ", 10), juce::Colour(0xff454954), 0,
                                false);
    const auto image = render(400, 24, [&](juce::Graphics& g) {
        theme->drawDocumentWindowTitleBar(window, g, 400, 24, 50, 200, nullptr, false);
    });
    EXPECT_EQ(image.getPixelAt(2, 2).getARGB(), 0xff454954u);
    // Nothing outside the title space; the text starts at its left edge.
    EXPECT_EQ(uitest::countDifferent(image, {0, 0, 50, 24}, juce::Colour(0xff454954), 0), 0);
    // The title space runs from x = 50 to 249. Column 250 is left out of the check, and the rest
    // up to the right edge has to be plain background.
    EXPECT_EQ(uitest::countDifferent(image, {251, 0, 149, 24}, juce::Colour(0xff454954), 0), 0);
    EXPECT_GT(uitest::countDifferent(image, {50, 0, 20, 24}, juce::Colour(0xff454954), 0), 5);
}

// A knob's 60 x 20 value box narrows a value too long for it rather than
// cutting it short with "..."; a value that fits is drawn as a plain label
// draws it.
TEST_F(DarkThemeDrawing, SliderValueBoxesNarrowLongValuesInsteadOfCuttingThem)
{
    Installed theme(localization::English);
    // Returns two images: the slider's own value box, and an ordinary label with the same text and
    // looks. As everything else is copied, a difference between them comes from how the text is
    // fitted.
    const auto valueBox = [](double value) {
        juce::Slider slider(juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow);
        slider.setTextBoxStyle(juce::Slider::TextBoxBelow, false, 60, 20);
        // The step of 0.1 is what makes the text carry one decimal, so the values read "-4.0 dB"
        // and "-100.0 dB".
        slider.setRange(-100.0, 0.0, 0.1);
        slider.setTextValueSuffix(" dB");
        slider.setBounds(0, 0, 88, 96);
        slider.setValue(value, juce::dontSendNotification);
        // The slider does not give access to its text box, so it is looked for among the children
        // by type.
        juce::Label* box = nullptr;
        for (auto* child : slider.getChildren())
            if (auto* label = dynamic_cast<juce::Label*>(child))
                box = label;
        EXPECT_NE(box, nullptr);
        // The failure has already been recorded. Empty images let the test go on without using a
        // null pointer, and differing answers -1 for them, which neither of the checks below
        // accepts.
        if (box == nullptr)
            return std::pair{juce::Image(), juce::Image()};
        // The same text in a label of the same size and font that never narrows.
        juce::Label plain("plain", box->getText());
        plain.setFont(box->getFont());
        plain.setJustificationType(box->getJustificationType());
        plain.setBorderSize(box->getBorderSize());
        for (int id : {juce::Label::textColourId, juce::Label::backgroundColourId, juce::Label::outlineColourId})
            plain.setColour(id, box->findColour(id));
        plain.setBounds(box->getBounds());
        return std::pair{box->createComponentSnapshot(box->getLocalBounds()),
                         plain.createComponentSnapshot(plain.getLocalBounds())};
    };
    // Returns the number of pixels that differ, or -1 if the first image is empty or the sizes do
    // not match, so that two images which cannot be compared never count as equal.
    const auto differing = [](const juce::Image& a, const juce::Image& b) {
        if (!a.isValid() || a.getBounds() != b.getBounds())
            return -1;
        int n = 0;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                n += a.getPixelAt(x, y) != b.getPixelAt(x, y);
        return n;
    };
    const auto [fits, fitsPlain] = valueBox(-4.0);
    EXPECT_EQ(differing(fits, fitsPlain), 0) << "a value that fits is drawn unchanged";
    const auto [narrowed, cut] = valueBox(-100.0);
    EXPECT_GT(differing(narrowed, cut), 20) << "\"-100.0 dB\" is drawn whole, not as \"-100.0 ...\"";
}
