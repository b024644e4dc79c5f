// Draws whatever the bytes describe: figures with any float coordinates
// (huge, infinite, NaN), transforms, clipping paths, brushes, strokes and
// text, into small bitmaps of every format. Nothing may crash or misbehave,
// and no pixel may be written outside the bitmap.
#include "core/graphics/Graphics.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Past the end, reads give zeros instead of failing, so an operation cut short still gets all its
// operands. m_at never exceeds m_size, which keeps the unsigned subtraction in number from
// wrapping.
class Reader
{
public:
    Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    bool empty() const { return m_at >= m_size; }

    uint8_t byte()
    {
        return m_at < m_size ? m_data[m_at++] : 0;
    }

    // Any bit pattern is passed on, including NaN and infinities. When one to three bytes remain
    // they are dropped and the result is 0, and moving to the end makes empty true so the drawing
    // loop stops.
    float number()
    {
        float value = 0.0f;
        if (m_size - m_at >= sizeof(value))
        {
            std::memcpy(&value, m_data + m_at, sizeof(value));
            m_at += sizeof(value);
        }
        else
        {
            m_at = m_size;
        }
        return value;
    }

    // Braces guarantee that x is read before y; the arguments of an ordinary call have no fixed
    // order. The rectangles and brushes below rely on the same rule.
    velk::graphics::Point point() { return {number(), number()}; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace velk::graphics;
    Reader in(data, size);
    const uint8_t setup = in.byte();
    const auto format = static_cast<BitmapFormat>(setup % 3);
    // Sizes run from 1 to 24, so a bitmap is never empty: a byte of 15 gives a width of 16. Input
    // with no bytes at all gives a 1 by 1 bitmap and no drawing.
    const int width = 1 + (in.byte() % 24);
    const int height = 1 + (in.byte() % 24);
    const int bytesPerPixel = format == Alpha8 ? 1 : 4;

    // Guard bytes around the bitmap's copy show writes past its rows.
    BitmapImage bitmap(width, height, format);
    Graphics g(&bitmap);
    auto geometry = g.createGeometry();
    int operations = 0;
    // The increment comes before the comparison, so at most 95 operations run, however long the
    // input is.
    while (!in.empty() && ++operations < 96)
    {
        switch (in.byte() % 14)
        {
            case 0: geometry->beginFigure(in.point()); break;
            case 1: geometry->addLineTo(in.point()); break;
            case 2:
            {
                // Separate declarators are evaluated in order. Calling point three times inside
                // the argument list would let the compiler choose which control point is read
                // first.
                const Point a = in.point(), b = in.point(), c = in.point();
                geometry->addBezierTo(a, b, c);
                break;
            }
            case 3: geometry->endFigure((in.byte() & 1) != 0); break;
            // Operations come in any order, so filling, stroking and clipping can meet a geometry
            // with no figure or with one still open.
            case 4: g.fillGeometry(geometry); break;
            case 5: g.strokeGeometry(geometry, StrokeStyle{in.number(), 0, 0}); break;
            case 6:
            {
                AffineTransform t;
                t.a = in.number();
                t.b = in.number();
                t.c = in.number();
                t.d = in.number();
                t.tx = in.number();
                t.ty = in.number();
                g.setTransform(t);
                break;
            }
            case 7: g.setClippingGeometry((in.byte() & 1) != 0 ? geometry : nullptr); break;
            case 8: g.setSolidBrush({in.number(), in.number(), in.number(), in.number()}); break;
            case 9: geometry = g.createGeometry(); break;
            case 10: g.clearAll({}); break;
            case 11:
            {
                const Rectangle r{in.number(), in.number(), in.number(), in.number()};
                // One byte carries both alignments, in its two lowest bits and the two above them:
                // 5 gives 1 for each.
                const uint8_t alignments = in.byte();
                std::string text;
                // Takes up to 11 raw bytes, which need not be valid UTF-8, and stops early when
                // the input runs out.
                for (int n = in.byte() % 12; n > 0 && !in.empty(); --n)
                    text.push_back(static_cast<char>(in.byte()));
                g.drawText(r, text, static_cast<TextAlignment>(alignments % 4), static_cast<TextAlignment>((alignments >> 2) % 4));
                break;
            }
            case 12: g.fillRectangle({in.number(), in.number(), in.number(), in.number()}); break;
            case 13:
                if ((in.byte() & 1) != 0)
                    g.setFont(g.createFont("Verdana", FontProperties{in.number(), 2, 0}));
                else
                    g.setClippingRectangle({in.number(), in.number(), in.number(), in.number()});
                break;
        }
    }

    const int rowSize = width * bytesPerPixel;
    // Eight guard bytes lie on each side of the pixels. For 16 by 12 at four bytes per pixel, the
    // buffer has 768 + 16 = 784 bytes, with pixels at 8 to 775.
    std::vector<uint8_t> copy(static_cast<size_t>(rowSize) * height + 16, 0xa5);
    bitmap.copyBitmapData(copy.data() + 8, rowSize);
    for (int i = 0; i < 8; ++i)
        if (copy[static_cast<size_t>(i)] != 0xa5 || copy[copy.size() - 1 - static_cast<size_t>(i)] != 0xa5)
            std::abort();
    return 0;
}

// Seeds must follow the reading order above: format, width and height bytes, then each operation
// number with its operands. A changed case number or operand there shifts the meaning of all that
// follows here.
extern "C" void velkFuzzSeeds(std::vector<std::vector<uint8_t>>* seeds)
{
    auto put = [](std::vector<uint8_t>& seed, float value) {
        uint8_t bytes[4];
        std::memcpy(bytes, &value, 4);
        seed.insert(seed.end(), bytes, bytes + 4);
    };
    // A triangle filled and stroked, clipped, with text.
    std::vector<uint8_t> seed = {1, 15, 11, 0};
    put(seed, 1.0f);
    put(seed, 1.0f);
    seed.push_back(1);
    put(seed, 12.0f);
    put(seed, 2.0f);
    seed.push_back(1);
    put(seed, 6.0f);
    put(seed, 9.0f);
    seed.push_back(3);
    seed.push_back(1);
    // Filling takes no operand, so the next byte is already the stroke operation.
    seed.push_back(4);
    seed.push_back(5);
    put(seed, 2.5f);
    // The clip is set after the fill and stroke, so of the three only the text is drawn under it.
    seed.push_back(7);
    seed.push_back(1);
    seed.push_back(11);
    for (float v : {0.0f, 0.0f, 16.0f, 12.0f})
        put(seed, v);
    seed.push_back(5);
    seed.push_back(3);
    seed.insert(seed.end(), {'H', 'i', '!'});
    seeds->push_back(seed);

    // Huge and non-finite numbers.
    std::vector<uint8_t> wild = {2, 7, 7, 6};
    for (float v : {1e30f, 0.0f, 0.0f, -1e30f, 3.0f, 3.0f})
        put(wild, v);
    // Under the transform just set, coordinates of 1e38 scaled by 1e30 exceed the float range.
    wild.push_back(12);
    for (float v : {-1e38f, 0.0f, 1e38f, 1.0f})
        put(wild, v);
    wild.push_back(0);
    put(wild, std::numeric_limits<float>::quiet_NaN());
    put(wild, 1.0f);
    wild.push_back(2);
    for (float v : {std::numeric_limits<float>::infinity(), 0.0f, 1.0f, 2.0f, 3.0f, 4.0f})
        put(wild, v);
    // No operation 3 came before this, so the stroke meets a figure that was never ended.
    wild.push_back(5);
    put(wild, 1e20f);
    seeds->push_back(wild);
}
