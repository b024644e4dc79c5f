// The run log's table: each type's icon glyph from the carried icon font in
// its colour, the texts in white inside the cell's 4-pixel inset, and nothing
// for a row the table has not caught up with.

#include "ui/themes/DarkTheme.h"
#include "ui/themes/FontAwesomeIcons.h"
#include "wizards/LogTable.h"

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

using namespace velk;
using wizards::BatchLog;

namespace
{
constexpr int cellWidth = 48, cellHeight = 24;

// One cell painted on black, at four times the size so the glyphs' shapes
// can be told apart.
juce::Image paintCell(wizards::LogTable& table, int row, int column, int width = cellWidth)
{
    constexpr int scale = 4;
    juce::Image image(juce::Image::ARGB, width * scale, cellHeight * scale, true);
    juce::Graphics g(image);
    g.fillAll(juce::Colours::black);
    g.addTransform(juce::AffineTransform::scale(float(scale)));
    table.paintCell(g, row, column, width, cellHeight, false);
    return image;
}

struct Ink
{
    int count = 0;
    juce::Rectangle<int> box;
    std::vector<bool> mask;
};

// Pixels drawn in about `colour` (anti-aliased edges count when the hue is
// the colour's and they are at least half bright).
Ink inkOf(const juce::Image& image, juce::Colour colour)
{
    Ink ink;
    ink.mask.assign(size_t(image.getWidth() * image.getHeight()), false);
    int x0 = image.getWidth(), y0 = image.getHeight(), x1 = -1, y1 = -1;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto p = image.getPixelAt(x, y);
            const auto near = [](int a, int b) { return std::abs(a - b) <= 24; };
            if (!near(p.getRed(), colour.getRed()) || !near(p.getGreen(), colour.getGreen()) ||
                !near(p.getBlue(), colour.getBlue()))
                continue;
            ++ink.count;
            ink.mask[size_t(y * image.getWidth() + x)] = true;
            x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
        }
    if (x1 >= 0)
        ink.box = {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
    return ink;
}

int rowInk(const Ink& ink, int width, int y)
{
    int n = 0;
    for (int x = ink.box.getX(); x < ink.box.getRight(); ++x)
        n += ink.mask[size_t(y * width + x)] ? 1 : 0;
    return n;
}
} // namespace

// With the framework's own look and with the program's theme, which maps
// typeface names to the fonts it carries.
class LogTableLook : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        if (GetParam())
        {
            theme = std::make_unique<DarkTheme>(localization::English);
            juce::LookAndFeel::setDefaultLookAndFeel(theme.get());
        }
    }
    void TearDown() override { juce::LookAndFeel::setDefaultLookAndFeel(nullptr); }
    juce::ScopedJuceInitialiser_GUI gui;
    std::unique_ptr<DarkTheme> theme;
};

TEST_P(LogTableLook, TypeIconsAreTheFontsGlyphsInTheirColours)
{
    // The carried font holds the three glyphs (a missing one has no outline).
    auto face = FontAwesomeIcons::getTypeface();
    ASSERT_NE(face, nullptr);
    for (const char* glyph : {FontAwesomeIcons::EXCLAMATION_CIRCLE, FontAwesomeIcons::WARNING, FontAwesomeIcons::INFO})
    {
        juce::Array<int> glyphs;
        juce::Array<float> offsets;
        face->getGlyphPositions(juce::String::fromUTF8(glyph), glyphs, offsets);
        ASSERT_EQ(glyphs.size(), 1);
        juce::Path outline;
        face->getOutlineForGlyph(glyphs[0], outline);
        EXPECT_FALSE(outline.isEmpty()) << "no outline for U+" << juce::String::toHexString(int(juce::String::fromUTF8(glyph)[0]));
    }

    BatchLog log;
    log.add(BatchLog::Type::Error, "a.wav", "broken");
    log.add(BatchLog::Type::Warning, "b.wav", "clipped");
    log.add(BatchLog::Type::Information, "c.wav", "done");
    wizards::LogTable table(log);
    ASSERT_EQ(table.getNumRows(), 3);

    struct Case
    {
        int row;
        juce::Colour colour;
        const char* name;
    };
    const Case cases[] = {{0, juce::Colour(0xffff0000), "error"},
                          {1, juce::Colour(0xffffa500), "warning"},
                          {2, juce::Colour(0xff4682b4), "information"}};
    std::vector<Ink> inks;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto image = paintCell(table, c.row, 1);
        if (const char* dir = std::getenv("VELK_SCREENSHOT_DIR"))
            juce::PNGImageFormat().writeImageToStream(
                image, *juce::File(dir).getChildFile(juce::String("logtable-") + c.name + (GetParam() ? "-themed" : "") + ".png")
                            .createOutputStream());
        const auto ink = inkOf(image, c.colour);
        inks.push_back(ink);
        ASSERT_GT(ink.count, 100) << "the icon is drawn in its colour";
        // Centred in the cell and inside its inset (16 image pixels).
        const auto centre = ink.box.getCentre();
        EXPECT_NEAR(centre.x, image.getWidth() / 2, 8);
        EXPECT_NEAR(centre.y, image.getHeight() / 2, 8);
        EXPECT_GE(ink.box.getX(), 16);
        EXPECT_GE(ink.box.getY(), 16);
        EXPECT_LE(ink.box.getRight(), image.getWidth() - 16);
        EXPECT_LE(ink.box.getBottom(), image.getHeight() - 16);
    }
    // The shapes: an "i" is narrow; the triangle widens downwards; the
    // circle's exclamation mark is cut out of its middle.
    const int w = cellWidth * 4;
    EXPECT_LT(inks[2].box.getWidth() * 2, inks[2].box.getHeight()) << "information sign";
    const auto& warning = inks[1];
    EXPECT_LT(rowInk(warning, w, warning.box.getY() + warning.box.getHeight() / 8) * 3,
              rowInk(warning, w, warning.box.getBottom() - 1 - warning.box.getHeight() / 8))
        << "warning triangle";
    const auto& error = inks[0];
    const auto middle = error.box.getCentre();
    EXPECT_FALSE(error.mask[size_t((middle.y - error.box.getHeight() / 6) * w + middle.x)]) << "exclamation mark";
    EXPECT_TRUE(error.mask[size_t(middle.y * w + error.box.getX() + error.box.getWidth() / 8)]) << "the circle";
}

TEST_P(LogTableLook, TextsAreWhiteInsideTheInsetAndRowsPastTheEndDrawNothing)
{
    BatchLog log;
    log.add(BatchLog::Type::Information, "file.wav", "Completed export to file.");
    wizards::LogTable table(log);
    for (int column : {2, 3})
    {
        SCOPED_TRACE(column);
        const auto image = paintCell(table, 0, column, 200);
        const auto ink = inkOf(image, juce::Colours::white);
        ASSERT_GT(ink.count, 50);
        EXPECT_GE(ink.box.getX(), 16);
        EXPECT_GE(ink.box.getY(), 16);
        EXPECT_LE(ink.box.getBottom(), image.getHeight() - 16);
        EXPECT_LT(ink.box.getX(), 24) << "left-aligned";
    }
    // A cleared log (the table not yet refreshed) and a negative row.
    for (int row : {1, 5, -1})
        for (int column : {1, 2, 3})
        {
            const auto image = paintCell(table, row, column);
            EXPECT_EQ(inkOf(image, juce::Colours::black).count, image.getWidth() * image.getHeight())
                << "row " << row << " column " << column;
        }
}

INSTANTIATE_TEST_SUITE_P(LogTable, LogTableLook, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Themed" : "Plain"; });
