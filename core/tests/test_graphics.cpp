/*
 * Checks palettes, error messages, bitmap buffers, fills, strokes, clipping, geometries and text
 * by comparing exact values, bytes or ink positions. The drawing tests bind a Graphics to a
 * BitmapImage, draw, and read the pixels back through small helpers. Those helpers count rows
 * differently: copies of Alpha8 bitmaps start at the bottom row, while the buffer pointer starts
 * at the top one. Brush, transform and clipping persist in the Graphics between calls, so the
 * steps within a test depend on their order and reset what they no longer want.
 */
#include <gtest/gtest.h>

#include "core/graphics/BitmapData.h"
#include "core/graphics/Graphics.h"
#include "core/graphics/Palettes.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace velk::graphics;

namespace
{
using Bytes = std::vector<uint8_t>;

// Turns the outcome of a call into text that can be compared. E has to be named by the caller;
// classes derived from E match too. A wrong type or no exception yields a fixed phrase, so the
// comparison fails readably instead of ending the test.
template <typename E>
std::string messageOf(const std::function<void()>& call)
{
    try
    {
        call();
    }
    catch (const E& e)
    {
        return e.what();
    }
    catch (...)
    {
        return "another exception";
    }
    return "no exception";
}

Bytes copyOut(CoreGraphicsBitmapData& bitmap, int rowSize)
{
    // The filler 0xee shows which bytes copyBitmapData did not write; a buffer of zeros would look
    // like empty pixels.
    Bytes out(static_cast<std::size_t>(rowSize) * bitmap.getHeight(), 0xee);
    bitmap.copyBitmapData(out.data(), rowSize);
    return out;
}

// The Alpha8 bytes as rows of '#' (255), '.' (0) and '?' (anything else), in
// the order copyBitmapData gives them (bottom row first).
std::vector<std::string> picture(CoreGraphicsBitmapData& bitmap)
{
    // The width serves as the row size, which fits one byte per pixel only.
    const int w = bitmap.getWidth();
    const Bytes bytes = copyOut(bitmap, w);
    std::vector<std::string> rows;
    for (int y = 0; y < bitmap.getHeight(); ++y)
    {
        std::string row;
        for (int x = 0; x < w; ++x)
        {
            const uint8_t v = bytes[static_cast<std::size_t>(y * w + x)];
            // A partly covered pixel becomes '?', so an expected picture of '#' and '.' also
            // demands sharp edges.
            row += v == 255 ? '#' : v == 0 ? '.' : '?';
        }
        rows.push_back(row);
    }
    return rows;
}

// Bytes of the pixel at column x of buffer row y (top row 0) of a 32-bit bitmap.
std::vector<int> pixelAt(CoreGraphicsBitmapData& bitmap, int x, int y)
{
    // Rows have no padding, so in a bitmap 8 wide the pixel x = 2, y = 1 starts at byte (8 + 2) *
    // 4 = 40. The bytes come as blue, green, red, alpha.
    const uint8_t* p = bitmap.createBitmapDataPointer() + (static_cast<std::size_t>(y) * bitmap.getWidth() + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// A valid Geometry that createGeometry did not make. Its empty methods are enough, because the
// tests expect it to be refused for its type.
class ForeignGeometry : public Geometry
{
public:
    void beginFigure(const Point&, FillMode, bool) override {}
    void endFigure(bool) override {}
    void addLineTo(const Point&) override {}
    void addBezierTo(const Point&, const Point&, const Point&) override {}
    Point getCurrentPoint() override { return {}; }
};

// Can be set as the current font, but drawText is expected to refuse it.
class ForeignFont : public Font
{
public:
    Size measureText(const std::string&) override { return {}; }
};

// Derives from the bitmap base class yet is not the type a Graphics accepts, so construction has
// to fail before any buffer is needed.
class ForeignBitmap : public BaseBitmapData
{
public:
    void createBitmapData(int, int, BitmapFormat) override {}
    void copyBitmapData(unsigned char*, int) override {}
    unsigned char* createBitmapDataPointer() override { return nullptr; }
    void releaseBitmapDataPointer() override {}
};

// An open figure of one segment, meant for stroking: a closed one would add a second segment back
// to the start.
std::shared_ptr<Geometry> line(IBaseGraphics& g, Point from, Point to)
{
    auto geometry = g.createGeometry();
    geometry->beginFigure(from, Geometry::Winding, false);
    geometry->addLineTo(to);
    geometry->endFigure(false);
    return geometry;
}

// Bounds of the pixels with any alpha in an ARGB bitmap: left, top, right, bottom (buffer rows).
std::vector<int> inkBounds(CoreGraphicsBitmapData& bitmap)
{
    // Starts inverted, so a bitmap without ink returns {width, height, -1, -1}; the text test
    // reads right == -1 as nothing drawn.
    int left = bitmap.getWidth(), top = bitmap.getHeight(), right = -1, bottom = -1;
    for (int y = 0; y < bitmap.getHeight(); ++y)
        for (int x = 0; x < bitmap.getWidth(); ++x)
            if (pixelAt(bitmap, x, y)[3] != 0)
            {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    return {left, top, right, bottom};
}
} // namespace

TEST(Palettes, StopsOfEveryStockPalette)
{
    struct Stop
    {
        float position;
        float red, green, blue;
    };
    // Stops are compared for exact equality, so these components must come out as the very same
    // floats as in the gradient; 36 gives 36 / 255.
    auto b = [](int v) { return static_cast<float>(v) / 255.0f; };
    const std::vector<std::pair<StockPalette, std::vector<Stop>>> expected = {
        {Standard, {{0, 0, 0, 0}, {0.4f, b(36), b(82), b(132)}, {0.75f, b(232), b(143), 0}, {0.9f, 1, b(229), 0}, {1, 1, 1, 1}}},
        {BlackToGreen, {{0, 0, 0, 0}, {0.8f, 0, 1, 0}, {1, 1, 1, 1}}},
        {Fire, {{0, 0, 0, 0}, {0.6f, 1, 0, 0}, {0.9f, 1, 1, 0}, {1, 1, 1, 1}}},
        {TrafficLight, {{0, 0, 0, 0}, {0.33f, 0, 0.5f, 0}, {0.67f, 0.8f, 0.8f, 0}, {1, 1, 0, 0}}},
        {ColorSpectrum,
         {{0, b(64), b(62), b(124)}, {0.2f, b(140), b(154), b(47)}, {0.4f, b(224), b(210), b(2)},
          {0.6f, b(250), b(156), 0}, {0.8f, b(193), b(63), 0}, {1, b(103), b(14), 0}}},
        {Legacy, {{0, 0, 0, 0}, {0.33f, 0.25f, 0.25f, 0.25f}, {0.66f, b(238), b(172), b(24)}, {1, 1, 1, 1}}},
        {WhiteToBlack, {{0, 1, 1, 1}, {1, 0, 0, 0}}},
        {BlackToWhite, {{0, 0, 0, 0}, {1, 1, 1, 1}}},
        {static_cast<StockPalette>(12), {{0, 0, 0, 0}, {1, 1, 1, 1}}},
        {static_cast<StockPalette>(-1), {{0, 0, 0, 0}, {1, 1, 1, 1}}},
    };
    for (const auto& [palette, stops] : expected)
    {
        const auto gradient = Palettes::createPaletteGradient(palette);
        // The sizes must match before the walk below, which advances the gradient's iterator once
        // per expected stop.
        ASSERT_EQ(gradient.size(), stops.size()) << palette;
        auto entry = gradient.begin();
        for (const Stop& stop : stops)
        {
            EXPECT_EQ(entry->position, stop.position) << palette;
            EXPECT_EQ(entry->color, (Color{1.0f, stop.red, stop.green, stop.blue})) << palette << " at " << stop.position;
            ++entry;
        }
    }
}

TEST(Palettes, ColorTables)
{
    // Splits a packed entry from the top byte down: 0xff1a3d62 gives 255, 26, 61, 98.
    auto argb = [](uint32_t c) {
        return std::vector<int>{int(c >> 24), int((c >> 16) & 0xff), int((c >> 8) & 0xff), int(c & 0xff)};
    };
    const auto grey = Palettes::createColorTable(BlackToWhite, 1024);
    ASSERT_EQ(grey.size(), 1024u);
    EXPECT_EQ(argb(grey[0]), (std::vector<int>{255, 0, 0, 0}));
    EXPECT_EQ(argb(grey[512]), (std::vector<int>{255, 127, 127, 127}));
    // Entry i stands for position i / 1024, so the last one stays short of the end: 1023 / 1024 *
    // 255 = 254.75, cut to 254. In the same way entry 512 gives 127.5, cut to 127.
    EXPECT_EQ(argb(grey[1023]), (std::vector<int>{255, 254, 254, 254}));
    EXPECT_EQ(argb(Palettes::createColorTable(Fire)[307]), (std::vector<int>{255, 127, 0, 0}));
    // A value outside the enum falls back to black to white, as it does for the gradients.
    EXPECT_EQ(Palettes::createColorTable(static_cast<StockPalette>(12)), grey);
    // The count has no effect.
    EXPECT_EQ(Palettes::createColorTable(BlackToWhite, 16), grey);

    // Entries 0, 100, 307, 409, 410, 512, 768, 800 and 1023, from an
    // independent single-precision evaluation (numpy float32).
    const std::vector<std::pair<StockPalette, std::vector<uint32_t>>> spots = {
        {Standard, {0xff000000, 0xff081420, 0xff1a3d62, 0xff235183, 0xff245283, 0xff5b635e, 0xffe88f00, 0xffeca000, 0xfffffefc}},
        {BlackToGreen, {0xff000000, 0xff001f00, 0xff005f00, 0xff007f00, 0xff007f00, 0xff009f00, 0xff00ef00, 0xff00f900, 0xfffdfffd}},
        {Fire, {0xff000000, 0xff290000, 0xff7f0000, 0xffa90000, 0xffaa0000, 0xffd40000, 0xffff7f00, 0xffff9a00, 0xfffffffc}},
        {TrafficLight, {0xff000000, 0xff002500, 0xff007300, 0xff298f00, 0xff2a8f00, 0xff65a500, 0xffd89a00, 0xffdd8700, 0xfffe0000}},
        {ColorSpectrum, {0xff403e7c, 0xff656a56, 0xffb5b518, 0xffdfd102, 0xffe0d101, 0xffedb701, 0xffcf5600, 0xffc64700, 0xff670e00}},
        {Legacy, {0xff000000, 0xff121212, 0xff393939, 0xff645637, 0xff645637, 0xff99772b, 0xfff2c155, 0xfff4c96a, 0xfffefefe}},
        {WhiteToBlack, {0xffffffff, 0xffe6e6e6, 0xffb2b2b2, 0xff999999, 0xff989898, 0xff7f7f7f, 0xff3f3f3f, 0xff373737, 0xff000000}},
    };
    // Must keep the order of the columns above. A stop at 0.4 falls at 409.6, between entries 409
    // and 410, and 768 is exactly 0.75, where Standard has a stop and gives its colour 232, 143, 0
    // unchanged.
    const int indices[] = {0, 100, 307, 409, 410, 512, 768, 800, 1023};
    for (const auto& [palette, values] : spots)
    {
        const auto table = Palettes::createColorTable(palette);
        for (std::size_t k = 0; k < values.size(); ++k)
            EXPECT_EQ(table[static_cast<std::size_t>(indices[k])], values[k]) << palette << " entry " << indices[k];
    }
}

TEST(Graphics, ErrorsNameClassAndOperation)
{
    CoreGraphicsBitmapData bitmap;
    EXPECT_EQ(messageOf<std::runtime_error>([&] { bitmap.createBitmapData(4, 4, static_cast<BitmapFormat>(3)); }),
              "In CoreGraphicsBitmapData::createBitmapData: Bitmap format not supported.");
    // Zero, negative and far too large sizes share this message, which is matched letter by
    // letter.
    const std::string noContext = "In CoreGraphicsImageData::createImageData: Unable to create CoreGraphics context.";
    EXPECT_EQ(messageOf<std::runtime_error>([&] { bitmap.createBitmapData(0, 4, ARGB32); }), noContext);
    EXPECT_EQ(messageOf<std::runtime_error>([&] { bitmap.createBitmapData(4, -1, Alpha8); }), noContext);
    // 2^20 by 2^20 pixels of 4 bytes are 2^42 bytes, and the pixel count alone overflows a 32-bit
    // int. The size has to end in this error and not in a failed allocation of another type.
    EXPECT_EQ(messageOf<std::runtime_error>([&] { bitmap.createBitmapData(1 << 20, 1 << 20, RGB32); }), noContext);

    ForeignBitmap foreign;
    EXPECT_EQ(messageOf<std::invalid_argument>([&] { Graphics g(&foreign); }),
              "In CoreGraphicsContext::CoreGraphicsContext: Bitmap is of incorrect type");
    // A null bitmap is reported like one of the wrong type.
    EXPECT_EQ(messageOf<std::invalid_argument>([&] { Graphics g(nullptr); }),
              "In CoreGraphicsContext::CoreGraphicsContext: Bitmap is of incorrect type");

    BitmapImage image(4, 4, ARGB32);
    Graphics g(&image);
    const auto other = std::make_shared<ForeignGeometry>();
    EXPECT_EQ(messageOf<std::invalid_argument>([&] { g.fillGeometry(other); }),
              "In CoreGraphicsContext::fillGeometry: geometry is of incorrect type");
    EXPECT_EQ(messageOf<std::invalid_argument>([&] { g.fillGeometry(nullptr); }),
              "In CoreGraphicsContext::fillGeometry: geometry is of incorrect type");
    EXPECT_EQ(messageOf<std::invalid_argument>([&] { g.strokeGeometry(other, StrokeStyle{}); }),
              "In CoreGraphicsContext::strokeGeometry: geometry is of incorrect type");
    EXPECT_EQ(messageOf<std::invalid_argument>([&] { g.setClippingGeometry(other); }),
              "In CoreGraphicsContext::setClippingGeometry: geometry is of incorrect type");

    const std::string noFont = "In CoreGraphicsContext::drawText: Current font is null or of invalid type";
    // Setting a null or foreign font raises nothing; the error comes from drawText, which needs a
    // usable font.
    g.setFont(nullptr);
    EXPECT_EQ(messageOf<std::runtime_error>([&] { g.drawText({0, 0, 4, 4}, "x", TextAlignment::Leading, TextAlignment::Leading); }),
              noFont);
    g.setFont(std::make_shared<ForeignFont>());
    EXPECT_EQ(messageOf<std::runtime_error>([&] { g.drawText({0, 0, 4, 4}, "x", TextAlignment::Leading, TextAlignment::Leading); }),
              noFont);
}

TEST(Graphics, BitmapLayoutAndCopies)
{
    // New bitmaps are zero; rows are width × bytes per pixel, no padding.
    BitmapImage argb(3, 2, ARGB32);
    EXPECT_EQ(argb.getBytesPerPixel(), 4);
    // Rows of 3 * 4 = 12 bytes, two of them. As copyOut fills with 0xee first, the zeros prove
    // that the bytes were really copied.
    EXPECT_EQ(copyOut(argb, 12), Bytes(24, 0));
    BitmapImage alpha(5, 3, Alpha8);
    EXPECT_EQ(alpha.getBytesPerPixel(), 1);

    // Alpha8 copies come bottom row first; 32-bit ones top row first.
    BitmapImage small(4, 2, Alpha8);
    Graphics g(&small);
    g.fillRectangle({0, 0, 4, 1}); // the bottom row in the context's coordinates
    const uint8_t* buffer = small.createBitmapDataPointer();
    // The same pixels in both orders: the buffer ends with the bottom row, while the copy on the
    // next line begins with it.
    EXPECT_EQ(Bytes(buffer, buffer + 8), (Bytes{0, 0, 0, 0, 255, 255, 255, 255}));
    EXPECT_EQ(copyOut(small, 4), (Bytes{255, 255, 255, 255, 0, 0, 0, 0}));
    small.releaseBitmapDataPointer();

    // A shorter row size copies part of each row; a longer one leaves the
    // rest of each destination row as it was.
    EXPECT_EQ(copyOut(small, 2), (Bytes{255, 255, 0, 0}));
    // Each destination row is 6 bytes for 4 pixels, so the last two keep the filler.
    EXPECT_EQ(copyOut(small, 6), (Bytes{255, 255, 255, 255, 0xee, 0xee, 0, 0, 0, 0, 0xee, 0xee}));

    Graphics ga(&argb);
    ga.setSolidBrush(StockColors::Red);
    ga.fillRectangle({0, 1, 3, 2}); // top row
    Bytes expected(24, 0); // the top row red: blue, green, red, alpha
    // Opaque red sets bytes 2 and 3 of each pixel. Only the first 12 bytes change, since 32-bit
    // copies begin with the top row.
    for (std::size_t x = 0; x < 3; ++x)
        expected[x * 4 + 2] = expected[x * 4 + 3] = 255;
    EXPECT_EQ(copyOut(argb, 12), expected);

    // clearAll empties every byte whatever the colour.
    ga.clearAll(StockColors::White);
    EXPECT_EQ(copyOut(argb, 12), Bytes(24, 0));

    // Creating again replaces the buffer; a context keeps drawing into it.
    argb.createBitmapData(2, 2, Alpha8);
    // Uses the Graphics made before the buffer was replaced. Its brush is still opaque red, of
    // which an Alpha8 bitmap keeps the alpha, 255.
    ga.fillRectangle({0, 0, 2, 2});
    EXPECT_EQ(copyOut(argb, 2), Bytes(4, 255));
}

TEST(Graphics, FillsUnderTransformAndClipping)
{
    BitmapImage bitmap(8, 8, Alpha8);
    Graphics g(&bitmap);
    g.clearAll(StockColors::TransparentBlack);
    g.fillRectangle({1, 1, 3, 3});
    // The rectangle is given as left, top, right, bottom with the far edges excluded, so {1, 1, 3,
    // 3} covers columns and rows 1 and 2. Picture rows run with y, from the bottom up.
    const std::vector<std::string> square = {"........", ".##.....", ".##.....", "........",
                                             "........", "........", "........", "........"};
    EXPECT_EQ(picture(bitmap), square);

    // A top-down transform (y flipped) puts the same rectangle near the top.
    g.clearAll({});
    // This gives y' = 8 - y, so the span from 1 to 3 lands on 5 to 7, rows 5 and 6.
    g.setTransform({1, 0, 0, -1, 0, 8});
    g.fillRectangle({1, 1, 3, 3});
    EXPECT_EQ(picture(bitmap), (std::vector<std::string>{"........", "........", "........", "........",
                                                         "........", ".##.....", ".##.....", "........"}));

    // Translation and scale: x' = 2x + 4, y' = y + 2.
    g.clearAll({});
    g.setTransform({2, 0, 0, 1, 4, 2});
    g.fillRectangle({0, 0, 1, 1});
    // The unit square maps to x from 4 to 6 and y from 2 to 3: two pixels in row 2.
    EXPECT_EQ(picture(bitmap)[2], "....##..");

    // The clipping path goes through the transform that holds when drawing.
    g.clearAll({});
    g.setTransform({});
    g.setClippingRectangle({0, 0, 4, 4});
    // Set after the clipping on purpose. The clip square from 0 to 4 moves to 2 to 6, while the
    // fill reaches from -8 to 12 and covers the bitmap, so the picture shows the clip alone.
    g.setTransform({1, 0, 0, 1, 2, 2});
    g.fillRectangle({-10, -10, 10, 10});
    EXPECT_EQ(picture(bitmap), (std::vector<std::string>{"........", "........", "..####..", "..####..",
                                                         "..####..", "..####..", "........", "........"}));

    // Null, or a geometry without figures, removes the clipping.
    g.setTransform({});
    g.setClippingGeometry(g.createGeometry());
    g.fillRectangle({0, 0, 8, 1});
    EXPECT_EQ(picture(bitmap)[0], "########");
    g.setClippingRectangle({0, 0, 1, 8});
    // The clip set just before would leave a single pixel of row 7, so a full row shows that null
    // removed it.
    g.setClippingGeometry(nullptr);
    g.fillRectangle({0, 7, 8, 8});
    EXPECT_EQ(picture(bitmap)[7], "########");

    // Non-zero winding: two overlapping squares of the same direction fill
    // their overlap; a triangle made with a Bézier segment that is straight.
    g.clearAll({});
    auto shape = g.createGeometry();
    shape->beginFigure({0, 0});
    shape->addLineTo({4, 0});
    shape->addLineTo({4, 4});
    shape->addLineTo({0, 4});
    shape->endFigure(true);
    // Both squares run in the same direction, so their overlap at columns and rows 2 and 3 has
    // winding 2 and stays filled; an even-odd rule would leave a hole there.
    shape->beginFigure({2, 2});
    shape->addLineTo({6, 2});
    shape->addLineTo({6, 6});
    // The control points lie on y = 6 between the end points, so the curve is the square's
    // straight edge.
    shape->addBezierTo({4, 6}, {3, 6}, {2, 6});
    shape->endFigure(true);
    g.fillGeometry(shape);
    EXPECT_EQ(picture(bitmap), (std::vector<std::string>{"####....", "####....", "######..", "######..",
                                                         "..####..", "..####..", "........", "........"}));

    // Figures left open are filled as if closed.
    g.clearAll({});
    auto open = g.createGeometry();
    open->beginFigure({1, 1});
    open->addLineTo({5, 1});
    open->addLineTo({5, 3});
    open->addLineTo({1, 3});
    // Starts a second figure without ending the first; the first is kept and filled as well.
    open->beginFigure({6, 5});
    open->addLineTo({8, 5});
    open->addLineTo({8, 7});
    open->addLineTo({6, 7});
    g.fillGeometry(open);
    EXPECT_EQ(picture(bitmap), (std::vector<std::string>{"........", ".####...", ".####...", "........",
                                                         "........", "......##", "......##", "........"}));
}

TEST(Graphics, FarAwayAndNonFinitePoints)
{
    // Far beyond the range of a 32-bit integer, so coordinates cannot simply be converted to pixel
    // numbers.
    const float huge = 1e30f;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    BitmapImage bitmap(8, 8, Alpha8);
    Graphics g(&bitmap);

    g.fillRectangle({-huge, 1, huge, 3});
    EXPECT_EQ(picture(bitmap), (std::vector<std::string>{"........", "########", "########", "........",
                                                         "........", "........", "........", "........"}));

    // A figure holding a point that is not finite is left out; the others are drawn.
    g.clearAll({});
    auto shapes = g.createGeometry();
    // One NaN drops the whole figure, including its finite corners.
    shapes->beginFigure({0, 0});
    shapes->addLineTo({nan, 0});
    shapes->addLineTo({2, 2});
    shapes->endFigure(true);
    shapes->beginFigure({4, 4});
    shapes->addLineTo({6, 4});
    shapes->addLineTo({6, 6});
    shapes->addLineTo({4, 6});
    shapes->endFigure(true);
    shapes->beginFigure({0, 6});
    // Here just a control point is infinite while both end points are finite; that is enough to
    // drop the figure.
    shapes->addBezierTo({inf, 6}, {0, 8}, {0, 8});
    shapes->endFigure(true);
    g.fillGeometry(shapes);
    EXPECT_EQ(picture(bitmap), (std::vector<std::string>{"........", "........", "........", "........",
                                                         "....##..", "....##..", "........", "........"}));

    // Strokes and clipping paths reaching far away, and a huge scale.
    g.clearAll({});
    g.setClippingRectangle({-huge, -huge, 4, huge});
    // Centred on 7.5 and one wide, the line covers y from 7 to 8, which is row 7. The clip ends at
    // x = 4 and leaves columns 0 to 3.
    g.strokeGeometry(line(g, {-huge, 7.5f}, {huge, 7.5f}), StrokeStyle{1.0f, 0, 0});
    EXPECT_EQ(picture(bitmap)[7], "####....");
    g.setClippingGeometry(nullptr);
    g.clearAll({});
    g.setTransform({huge, 0, 0, huge, 0, 0});
    g.fillRectangle({0, 0, 1, 1});
    EXPECT_EQ(picture(bitmap), std::vector<std::string>(8, "########"));
    // NaN times any x is NaN, so no transformed point is finite and neither the fill nor the
    // stroke draws.
    g.setTransform({nan, 0, 0, 1, 0, 0});
    // The bitmap was full before this, so the empty picture below also shows that clearing does
    // not depend on the transform.
    g.clearAll({});
    g.fillRectangle({0, 0, 1, 1});
    g.strokeGeometry(line(g, {0, 0}, {1, 1}), StrokeStyle{2.0f, 0, 0});
    EXPECT_EQ(picture(bitmap), std::vector<std::string>(8, "........"));
}

TEST(Graphics, ColoursAndStrokes)
{
    BitmapImage bitmap(8, 8, ARGB32);
    Graphics g(&bitmap);
    // y from 7 to 8 is the top row in the context's coordinates and therefore row 0 for pixelAt.
    g.fillRectangle({0, 7, 1, 8}); // the brush starts opaque black
    EXPECT_EQ(pixelAt(bitmap, 0, 0), (std::vector<int>{0, 0, 0, 255}));

    // Premultiplied: half-transparent white is stored as (128, 128, 128, 128).
    g.setSolidBrush({0.5f, 1.0f, 1.0f, 1.0f});
    g.fillRectangle({1, 7, 2, 8});
    const auto half = pixelAt(bitmap, 1, 0);
    // Half of 255 is 127.5, which may be stored as 127 or 128, hence the tolerance of one.
    for (int component : half)
        EXPECT_NEAR(component, 128, 1);
    g.setSolidBrush(StockColors::Green);
    g.fillRectangle({2, 7, 3, 8});
    EXPECT_EQ(pixelAt(bitmap, 2, 0), (std::vector<int>{0, 255, 0, 255}));

    // RGB32 keeps colours in the same bytes; the top byte carries no meaning.
    BitmapImage rgb(2, 1, RGB32);
    Graphics gr(&rgb);
    gr.setSolidBrush(StockColors::Yellow);
    gr.fillRectangle({0, 0, 1, 1});
    const auto yellow = pixelAt(rgb, 0, 0);
    // Compares blue, green and red and leaves out the fourth byte.
    EXPECT_EQ((std::vector<int>{yellow[0], yellow[1], yellow[2]}), (std::vector<int>{0, 255, 255}));

    // Strokes: pixel-centred lines in the brush colour, style.width wide.
    BitmapImage mask(8, 8, Alpha8);
    Graphics gm(&mask);
    gm.setSolidBrush(StockColors::White);
    // A line one wide centred on 2.5 covers exactly y from 2 to 3. Centred on a whole number it
    // would half cover two rows and show as '?'.
    gm.strokeGeometry(line(gm, {0, 2.5f}, {8, 2.5f}), StrokeStyle{1.0f, 0, 0});
    // Three wide around 5.5 covers columns 4 to 6. Row 3 stays empty, so the stroke is not
    // extended past its end at y = 4.
    gm.strokeGeometry(line(gm, {5.5f, 4}, {5.5f, 8}), StrokeStyle{3.0f, 0, 0});
    EXPECT_EQ(picture(mask), (std::vector<std::string>{"........", "........", "########", "........",
                                                       "....###.", "....###.", "....###.", "....###."}));
    // A zero width strokes one pixel wide; the transform moves the line but
    // does not widen it.
    gm.clearAll({});
    gm.setTransform({4, 0, 0, 4, 0, 0});
    // Scaled by 4, the line lies at y = 1.5 from x = 0 to 8, and a width of one fills row 1. Had
    // the width been scaled too, it would be 4 and reach rows 0 and 2, which are checked to be
    // empty.
    gm.strokeGeometry(line(gm, {0, 0.375f}, {2, 0.375f}), StrokeStyle{0.0f, 0, 0});
    EXPECT_EQ(picture(mask)[0], "........");
    EXPECT_EQ(picture(mask)[1], "########");
    EXPECT_EQ(picture(mask)[2], "........");
}

TEST(Graphics, GeometryCurrentPoint)
{
    BitmapImage bitmap(2, 2, Alpha8);
    Graphics g(&bitmap);
    auto path = g.createGeometry();
    EXPECT_EQ(path->getCurrentPoint(), (Point{0, 0}));
    path->addLineTo({5, 5}); // no figure yet: ignored
    EXPECT_EQ(path->getCurrentPoint(), (Point{0, 0}));
    path->beginFigure({1, 2});
    EXPECT_EQ(path->getCurrentPoint(), (Point{1, 2}));
    path->addLineTo({3, 4});
    path->addBezierTo({5, 6}, {7, 8}, {9, 10});
    EXPECT_EQ(path->getCurrentPoint(), (Point{9, 10}));
    // Ending a figure open leaves the current point at the last one. The closing call after it
    // still takes effect and moves the point back to the figure's start.
    path->endFigure(false);
    EXPECT_EQ(path->getCurrentPoint(), (Point{9, 10}));
    path->endFigure(true);
    EXPECT_EQ(path->getCurrentPoint(), (Point{1, 2}));
    // Loading reports success even though no file exists at this path.
    EXPECT_TRUE(g.loadTypeface("Any", velk::files::File("/nonexistent.ttf")));
}

TEST(Graphics, TextInARectangle)
{
    BitmapImage bitmap(120, 40, ARGB32);
    Graphics g(&bitmap);

    // The default font is the stand-in for "Verdana" at 12 points.
    auto font = std::dynamic_pointer_cast<CoreTextFont>(g.createFont("Verdana", FontProperties{12.0f, 2, 0}));
    // Must stop here on failure, as the metrics below are read through this pointer.
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->getFont().getTypefacePtr()->getName(), "DejaVu Sans");
    const Size one = font->measureText("Hi");
    const Size two = font->measureText("HiHi");
    EXPECT_GT(one.width, 5.0f);
    // Doubling the text doubles the advance width; the tolerance leaves room for spacing between
    // the two halves.
    EXPECT_NEAR(two.width, 2 * one.width, 0.5f);
    EXPECT_GT(one.height, 12.0f);
    EXPECT_LT(one.height, 16.0f);

    // Where the ink of "Hi" must be, from the font's own metrics: the outline
    // bounds of the glyphs relative to the start of the baseline, the advance
    // width and the line's ascent and descent, placed in the rectangle (10, 5)
    // to (110, 35) as each alignment asks. The renderer may round by a pixel
    // or two.
    const juce::Font& face = font->getFont();
    juce::GlyphArrangement glyphs;
    // With the baseline starting at (0, 0), the ink bounds are offsets that can be added to any
    // start point; what lies above the baseline has a negative y.
    glyphs.addLineOfText(face, "Hi", 0.0f, 0.0f);
    juce::Path outline;
    glyphs.createPath(outline);
    const juce::Rectangle<float> ink = outline.getBounds();
    const float advance = face.getStringWidthFloat("Hi");
    const float ascent = face.getAscent(), lineHeight = face.getHeight();
    // The rectangle keeps 5 rows from both edges of the 40-row bitmap, so it spans the same rows
    // whether they are counted from the top or the bottom.
    const float left = 10, top = 5, right = 110, bottom = 35;
    // Justified takes the last branch and starts at the left like Leading. Center gives (120 -
    // advance) / 2.
    auto startX = [&](TextAlignment a) {
        return a == TextAlignment::Trailing ? right - advance
               : a == TextAlignment::Center ? (left + right - advance) / 2
                                            : left;
    };
    // Places the top of the line box first and then goes down by the ascent; Center gives (40 -
    // lineHeight) / 2 + ascent.
    auto baseline = [&](TextAlignment a) {
        return (a == TextAlignment::Trailing ? bottom - lineHeight
                : a == TextAlignment::Center ? (top + bottom - lineHeight) / 2
                                             : top)
               + ascent;
    };
    struct Case
    {
        TextAlignment horizontal, vertical;
        int left, top, right, bottom; // expected bounds of the ink, ±2 pixels
    };
    g.setSolidBrush(StockColors::White);
    std::vector<Case> cases;
    // Four pairs use each horizontal alignment once and each of the three vertical ones at least
    // once, without testing all combinations.
    for (const auto& [h, v] : {std::pair{TextAlignment::Leading, TextAlignment::Leading},
                               std::pair{TextAlignment::Trailing, TextAlignment::Leading},
                               std::pair{TextAlignment::Center, TextAlignment::Center},
                               std::pair{TextAlignment::Justified, TextAlignment::Trailing}})
    {
        const float x = startX(h), y = baseline(v);
        // Pixel rows and columns touched by the outline (the last one inclusive).
        cases.push_back({h, v, int(std::floor(x + ink.getX())), int(std::floor(y + ink.getY())),
                         int(std::ceil(x + ink.getRight())) - 1, int(std::ceil(y + ink.getBottom())) - 1});
    }
    for (const Case& c : cases)
    {
        // Cleared for each case, because inkBounds measures whatever is in the bitmap.
        g.clearAll({});
        g.drawText({10, 5, 110, 35}, "Hi", c.horizontal, c.vertical);
        const auto ink = inkBounds(bitmap);
        EXPECT_NEAR(ink[0], c.left, 2) << int(c.horizontal) << "/" << int(c.vertical);
        EXPECT_NEAR(ink[1], c.top, 2) << int(c.horizontal) << "/" << int(c.vertical);
        EXPECT_NEAR(ink[2], c.right, 2) << int(c.horizontal) << "/" << int(c.vertical);
        EXPECT_NEAR(ink[3], c.bottom, 2) << int(c.horizontal) << "/" << int(c.vertical);
        // Row 36 lies outside the rectangle, which ends at 35, so no ink may spill there.
        for (int x = 0; x < 120; ++x)
            EXPECT_EQ(pixelAt(bitmap, x, 36)[3], 0);
    }

    // Text ignores the transform but not the clipping path; long text wraps
    // inside the rectangle and is cut at its edges.
    g.clearAll({});
    g.setTransform({1, 0, 0, 1, 50, 50});
    g.drawText({10, 5, 110, 35}, "Hi", TextAlignment::Leading, TextAlignment::Leading);
    // Had the translation applied, the ink would begin near 60 instead of next to the left edge at
    // 10.
    EXPECT_NEAR(inkBounds(bitmap)[0], 11, 2);
    g.setTransform({});
    g.clearAll({});
    // Trailing text ends at x = 110, and a word this short begins well to the right of 60, so the
    // clip removes all of it.
    g.setClippingRectangle({0, 0, 60, 40});
    g.drawText({10, 5, 110, 35}, "Hi", TextAlignment::Trailing, TextAlignment::Leading);
    EXPECT_EQ(inkBounds(bitmap)[2], -1); // nothing left of x = 60 to draw
    g.setClippingGeometry(nullptr);
    g.clearAll({});
    g.drawText({10, 5, 60, 35}, "wrapping words wrapping words wrapping words", TextAlignment::Leading,
               TextAlignment::Leading);
    const auto wrapped = inkBounds(bitmap);
    EXPECT_GE(wrapped[0], 10);
    // Pixel 59 is the last one inside a right edge at 60; likewise 34 is the last row above 35.
    EXPECT_LE(wrapped[2], 59);
    EXPECT_GE(wrapped[1], 5);
    EXPECT_LE(wrapped[3], 34);
    // One line is less than 16 high, as measured above, so ink spread over more than 20 rows needs
    // at least two lines.
    EXPECT_GT(wrapped[3] - wrapped[1], 20); // more than one line

    // Text that is no UTF-8 is drawn with replacement characters; huge and
    // non-finite rectangles are harmless.
    g.clearAll({});
    // 0xff and 0xfe never occur in UTF-8, and 0xc3 opens a two-byte sequence that the string cuts
    // off.
    g.drawText({10, 5, 110, 35}, "\xff\xfe\xc3", TextAlignment::Leading, TextAlignment::Leading);
    EXPECT_NE(inkBounds(bitmap)[2], -1);
    EXPECT_GT(font->measureText("\xff\xfe").width, 0.0f);
    // Nothing is compared after these two calls; it is enough that they return.
    g.drawText({-1e30f, -1e30f, 1e30f, 1e30f}, "Hi", TextAlignment::Center, TextAlignment::Trailing);
    g.drawText({std::numeric_limits<float>::quiet_NaN(), 0, 10, 10}, "Hi", TextAlignment::Leading,
               TextAlignment::Leading);

    // Look at it: a PNG in the build folder.
    g.clearAll({});
    g.setSolidBrush(StockColors::DarkGray);
    g.fillRectangle({0, 0, 120, 40});
    g.setSolidBrush(StockColors::Yellow);
    // The two escaped bytes are the UTF-8 form of one accented letter. The space after them also
    // ends the hex escape, which would otherwise take in any following hex digits.
    g.drawText({10, 5, 110, 35}, "Velk \xc3\xa9 Hi", TextAlignment::Center, TextAlignment::Center);
    juce::Image image(juce::Image::ARGB, 120, 40, false);
    {
        // The inner scope ends the write access before the image is encoded. The copy starts at
        // the top row, as the image does, and uses the image's own stride as the row size.
        juce::Image::BitmapData target(image, juce::Image::BitmapData::writeOnly);
        bitmap.copyBitmapData(target.getLinePointer(0), target.lineStride);
    }
    juce::FileOutputStream out(juce::File::getCurrentWorkingDirectory().getChildFile("graphics_text.png"));
    // If the file cannot be opened the picture is skipped and the test still passes.
    if (out.openedOk())
    {
        // The stream opens an existing file at its end, so it is rewound and cut; otherwise an
        // older picture would stay in front.
        out.setPosition(0);
        out.truncate();
        juce::PNGImageFormat().writeImageToStream(image, out);
    }
}

TEST(Graphics, RenderersOnSeveralThreadsGetTheSamePixels)
{
    // Each call makes its own bitmap and Graphics, so threads can meet only in state the library
    // shares, such as that behind text drawing.
    auto render = [] {
        BitmapImage bitmap(96, 32, ARGB32);
        Graphics g(&bitmap);
        g.setSolidBrush(StockColors::Green);
        g.fillRectangle({2, 2, 30, 30});
        g.setSolidBrush(StockColors::White);
        g.drawText({0, 0, 96, 32}, "Level -12.5 dB", TextAlignment::Center, TextAlignment::Center);
        Bytes bytes(96u * 32u * 4u);
        bitmap.copyBitmapData(bytes.data(), 96 * 4);
        return bytes;
    };
    // Rendered on one thread before the others start, as the result they must match byte for byte.
    const Bytes reference = render();
    // Sized in advance and not resized later, because each thread keeps a reference to its own
    // element and writes nowhere else.
    std::vector<Bytes> results(4);
    std::vector<std::thread> threads;
    for (auto& result : results)
        threads.emplace_back([&result, &render] {
            // Repeats make it likelier that threads overlap. Each pass overwrites the last, so the
            // comparison sees the final one.
            for (int i = 0; i < 20; ++i)
                result = render();
        });
    // All threads must be joined before the results are read, as they write them without a lock.
    for (auto& thread : threads)
        thread.join();
    for (const auto& result : results)
        EXPECT_EQ(result, reference);
}
