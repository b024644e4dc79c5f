#include "ui/graphs/CurveEditor.h"

#include "core/dsp/MapScale.h"
#include "core/graphics/Palettes.h"
#include "core/vector/Multiversion.h"
#include "ui/themes/BaseTheme.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#include <immintrin.h>
#endif

namespace velk
{
namespace
{
float limitPlot(float v)
{
    return v < -2.0f ? -2.0f : (v > 2.0f ? 2.0f : v);
}

bool finitePoint(juce::Point<float> p)
{
    return std::isfinite(p.x) && std::isfinite(p.y);
}

bool samePixels(const juce::Image& a, const juce::Image& b)
{
    if (!a.isValid() || !b.isValid() || a.getFormat() != b.getFormat() || a.getBounds() != b.getBounds())
        return false;
    const juce::Image::BitmapData da(a, juce::Image::BitmapData::readOnly), db(b, juce::Image::BitmapData::readOnly);
    const size_t bytes = static_cast<size_t>(a.getWidth()) * static_cast<size_t>(da.pixelStride);
    for (int y = 0; y < a.getHeight(); ++y)
        if (std::memcmp(da.getLinePointer(y), db.getLinePointer(y), bytes) != 0)
            return false;
    return true;
}

// One source row blended across, unshifted: for each pixel the three
// channels of the source pixels at byte offsets at and at + 4 of its run,
// weighted 256 - fx[i] and fx[i], as 256 a + fx[i] (b - a): the pixels of a
// run share their two source pixels. The values lie within 0 ... 256 x 255.
struct SourceRun
{
    int at = 0, count = 0;
};
VELK_MULTIVERSION
void blendAcross(const juce::uint8* row, const SourceRun* runs, int n, const uint32_t* fx, uint16_t* out)
{
    for (int r = 0; r < n; ++r)
    {
        const juce::uint8* a = row + runs[r].at;
        const int32_t a0 = 256 * a[0], a1 = 256 * a[1], a2 = 256 * a[2];
        const int32_t d0 = a[4] - a[0], d1 = a[5] - a[1], d2 = a[6] - a[2];
        for (int i = 0; i < runs[r].count; ++i, ++fx, out += 3)
        {
            const auto w = static_cast<int32_t>(*fx);
            out[0] = static_cast<uint16_t>(a0 + w * d0);
            out[1] = static_cast<uint16_t>(a1 + w * d1);
            out[2] = static_cast<uint16_t>(a2 + w * d2);
        }
    }
}

// Two rows blended across, blended down: (32768 + wu H(y) + wl H(y + 1)) >> 16,
// with wu + wl = 256.
void blendDownPlain(const uint16_t* upper, const uint16_t* lower, uint32_t wu, uint32_t wl, juce::uint8* out, int n)
{
    for (int k = 0; k < n; ++k)
        out[k] = static_cast<juce::uint8>((32768u + wu * upper[k] + wl * lower[k]) >> 16);
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
// The same, 16 values a step: with both rows moved down by 32768 into signed
// 16 bits, one multiply-add gives wu H(y) + wl H(y + 1) - 256 x 32768 exactly.
__attribute__((target("avx2"))) void blendDownWide(const uint16_t* upper, const uint16_t* lower, uint32_t wu,
                                                   uint32_t wl, juce::uint8* out, int n)
{
    const __m256i shift = _mm256_set1_epi16(static_cast<int16_t>(0x8000));
    const __m256i weights = _mm256_set1_epi32(static_cast<int32_t>((wl << 16) | wu));
    const __m256i offset = _mm256_set1_epi32(32768 + 256 * 32768);
    int k = 0;
    for (; k + 16 <= n; k += 16)
    {
        const __m256i u = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(upper + k)), shift);
        const __m256i l = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(lower + k)), shift);
        const __m256i a = _mm256_srli_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(u, l), weights), offset), 16);
        const __m256i b = _mm256_srli_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(u, l), weights), offset), 16);
        // Each lane holds its 8 values in order: the lanes' low halves joined.
        const __m256i bytes = _mm256_packus_epi16(_mm256_packus_epi32(a, b), _mm256_setzero_si256());
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k),
                         _mm256_castsi256_si128(_mm256_permute4x64_epi64(bytes, 0x08)));
    }
    blendDownPlain(upper + k, lower + k, wu, wl, out + k, n - k);
}
#endif

void blendDown(const uint16_t* upper, const uint16_t* lower, uint32_t wu, uint32_t wl, juce::uint8* out, int n)
{
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
    static const bool wide = __builtin_cpu_supports("avx2");
    if (wide)
    {
        blendDownWide(upper, lower, wu, wl, out, n);
        return;
    }
#endif
    blendDownPlain(upper, lower, wu, wl, out, n);
}

// JUCE's medium-quality image fill steps through each span's source
// positions in 1/256 pixels with this integer walk.
struct SpanWalk
{
    int n = 0, steps = 1, step = 0, modulo = 0, remainder = 0;
    SpanWalk(int from, int to, int count, int offset) : n(from + offset), steps(count)
    {
        step = (to - from) / steps;
        remainder = modulo = (to - from) % steps;
        if (modulo <= 0)
        {
            modulo += steps;
            remainder += steps;
            --step;
        }
        modulo -= steps;
    }
    int next()
    {
        const int v = n;
        modulo += remainder;
        n += step;
        if (modulo > 0)
        {
            modulo -= steps;
            ++n;
        }
        return v;
    }
};

// Whether `stretch` (to editor units) at factor f takes the source exactly
// onto the inside of an editor of w x h: device pixels f … f(w-1) by f … f(h-1).
bool stretchesOverInterior(const juce::Image& source, const juce::AffineTransform& stretch, int w, int h, int f)
{
    const auto t = stretch.followedBy(juce::AffineTransform::scale(static_cast<float>(f)));
    const int sw = source.getWidth(), sh = source.getHeight();
    float left = 0.0f, top = 0.0f, right = static_cast<float>(sw), bottom = static_cast<float>(sh);
    t.transformPoint(left, top);
    t.transformPoint(right, bottom);
    return t.mat01 == 0.0f && t.mat10 == 0.0f && left == static_cast<float>(f) && top == static_cast<float>(f)
           && right == static_cast<float>(f * (w - 1)) && bottom == static_cast<float>(f * (h - 1))
           && source.getFormat() == juce::Image::ARGB && sw >= 1 && sh >= 1 && w > 2 && h > 2;
}

// The interior of an editor of w x h at factor f, device pixels f … f(w-1)
// by f … f(h-1) of an RGB picture, painted with the opaque ARGB source
// stretched over it exactly as drawing it through `stretch` (to editor units)
// with JUCE's software renderer would: the same source positions in 1/256
// pixel, the same bilinear weights and rounding, the same edges. False,
// leaving the picture untouched, when the stretched edges do not fall on
// whole device pixels (the renderer would blend partial ones there).
bool stretchInto(juce::Image& picture, const juce::Image& source, const juce::AffineTransform& stretch, int w, int h,
                 int f)
{
    if (!stretchesOverInterior(source, stretch, w, h, f) || picture.getFormat() != juce::Image::RGB
        || picture.getWidth() < f * w || picture.getHeight() < f * h)
        return false;
    const auto inverse = stretch.followedBy(juce::AffineTransform::scale(static_cast<float>(f))).inverted();
    const int sw = source.getWidth(), sh = source.getHeight();
    const int x0 = f, count = f * (w - 2), y0 = f, rows = f * (h - 2);
    const int maxX = sw - 1, maxY = sh - 1;
    // A pixel's source position from the start of its span, as the renderer
    // walks it.
    auto walked = [&inverse](float x, float y, int pixels, bool vertical) {
        float ax = x + 0.5f, ay = y + 0.5f, bx = ax + static_cast<float>(pixels), by = ay;
        inverse.transformPoints(ax, ay, bx, by);
        return vertical ? SpanWalk(static_cast<int>(ay * 256.0f), static_cast<int>(by * 256.0f), pixels, -128)
                        : SpanWalk(static_cast<int>(ax * 256.0f), static_cast<int>(bx * 256.0f), pixels, -128);
    };
    // The source column and weight of each pixel of a row, the same for
    // every row (the transform is axis-aligned). The renderer fills a row's
    // first pixel on its own and the rest as one span, each walked from its
    // own start.
    std::vector<int> columnOf(static_cast<size_t>(count)), weightOf(static_cast<size_t>(count));
    for (int from : {0, 1})
    {
        const int pixels = from == 0 ? 1 : count - 1;
        if (pixels < 1)
            continue;
        auto walk = walked(static_cast<float>(x0 + from), static_cast<float>(y0), pixels, false);
        for (int i = from; i < from + pixels; ++i)
        {
            const int v = walk.next();
            columnOf[static_cast<size_t>(i)] = v >> 8;
            weightOf[static_cast<size_t>(i)] = v & 255;
        }
    }
    // The pixels whose column lies outside the source's first to last but one.
    std::vector<int> outside;
    for (int i = 0; i < count; ++i)
        if (columnOf[static_cast<size_t>(i)] < 0 || columnOf[static_cast<size_t>(i)] >= maxX)
            outside.push_back(i);
    const juce::Image::BitmapData src(source, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData dst(picture, juce::Image::BitmapData::readWrite);
    // Each source row blended across, unshifted, 3 channels a pixel in the
    // picture's byte order (ARGB's first three bytes are RGB's three), for
    // the columns between two source pixels; the 4-pixel average is then
    // (32768 + (256 - fy) H(y) + fy H(y + 1)) >> 16.
    std::vector<uint16_t> blended[2];
    int blendedRow[2] = {-1, -1};
    for (auto& b : blended)
        b.assign(static_cast<size_t>(count) * 3, 0u);
    // The middle pixels, in runs that share a left source pixel (its byte
    // offset in a row), and their weights; the columns walk one way, so
    // these pixels lie together.
    std::vector<SourceRun> middleRuns;
    std::vector<uint32_t> middleWeight;
    int firstMiddle = -1;
    for (int i = 0; i < count; ++i)
    {
        const int x = columnOf[static_cast<size_t>(i)];
        if (x < 0 || x >= maxX)
            continue;
        if (firstMiddle < 0)
            firstMiddle = i;
        if (middleRuns.empty() || middleRuns.back().at != x * src.pixelStride)
            middleRuns.push_back({x * src.pixelStride, 0});
        ++middleRuns.back().count;
        middleWeight.push_back(static_cast<uint32_t>(weightOf[static_cast<size_t>(i)]));
    }
    const int middles = static_cast<int>(middleWeight.size());
    if (src.pixelStride != 4 || dst.pixelStride != 3 || !std::is_sorted(columnOf.begin(), columnOf.end()))
        return false;
    auto blendRow = [&](int y, int keep) -> const uint16_t* {
        for (int k = 0; k < 2; ++k)
            if (blendedRow[k] == y)
                return blended[k].data();
        const int k = blendedRow[0] == keep ? 1 : 0;
        if (middles > 0)
            blendAcross(src.getLinePointer(y), middleRuns.data(), static_cast<int>(middleRuns.size()),
                        middleWeight.data(), blended[k].data() + 3 * firstMiddle);
        blendedRow[k] = y;
        return blended[k].data();
    };
    for (int r = 0; r < rows; ++r)
    {
        const int v = walked(static_cast<float>(x0), static_cast<float>(y0 + r), 1, true).next();
        const int y = v >> 8;
        const uint32_t fy = static_cast<uint32_t>(v & 255);
        const bool middle = y >= 0 && y < maxY;
        const int top = middle ? y : (y < 0 ? 0 : maxY);
        const uint16_t* upper = blendRow(top, -2);
        const uint16_t* lower = middle ? blendRow(y + 1, top) : upper;
        juce::uint8* line = dst.getLinePointer(y0 + r) + x0 * dst.pixelStride;
        // The middle columns in one pass; the top and bottom rows, which the
        // renderer averages across only, come out the same with weights 256, 0.
        const uint32_t wu = middle ? 256u - fy : 256u, wl = middle ? fy : 0u;
        blendDown(upper, lower, wu, wl, line, count * 3);
        // The columns outside, blended down only or copied.
        for (const int i : outside)
        {
            const int x = columnOf[static_cast<size_t>(i)];
            const juce::uint8* a = src.getPixelPointer(x < 0 ? 0 : maxX, top);
            juce::uint8* d = line + i * 3;
            if (middle)
                for (int c = 0; c < 3; ++c)
                    d[c] = static_cast<juce::uint8>((128u + (256u - fy) * a[c] + fy * a[c + src.lineStride]) >> 8);
            else
                for (int c = 0; c < 3; ++c)
                    d[c] = a[c];
        }
    }
    return true;
}
// dest[i] = colour[i] + under[i] * alpha / 256 (rounded down), at most
// 255: the renderer's blend of a premultiplied colour onto RGB pixels, byte
// by byte, with alpha 256 less the colour's alpha. under may be dest.
VELK_MULTIVERSION
void blendBytes(juce::uint8* dest, const juce::uint8* under, const juce::uint8* colour, int n, uint32_t alpha)
{
    // 16-bit lanes: 255 * 256 and 255 + 255 fit.
    const auto a = static_cast<uint16_t>(alpha);
    for (int i = 0; i < n; ++i)
    {
        const auto product = static_cast<uint16_t>(under[i] * a);
        const auto v = static_cast<uint16_t>(colour[i] + (product >> 8));
        dest[i] = static_cast<juce::uint8>(v < 255 ? v : 255);
    }
}

// An edge table's coverage filled with a premultiplied colour on an RGB
// picture, pixel for pixel as the renderer's solid fill does it; runs of
// whole coverage are blended by blendBytes from pattern, the colour's
// pixels in a row. With under, the picture's pixels over area are first
// those of under (of the same size): copied where the coverage is nil,
// blended from where it is not, so that under is read once.
struct RgbColourFill
{
    const juce::Image::BitmapData& data;
    juce::PixelARGB colour;
    const juce::uint8* pattern;
    const juce::Image::BitmapData* under = nullptr;
    juce::Rectangle<int> area;
    // With under, optionally: under with the colour blended over all of it,
    // whose rows whole-coverage runs then copy.
    const juce::Image::BitmapData* blended = nullptr;
    juce::uint8* line = nullptr;
    const juce::uint8* underLine = nullptr;
    const juce::uint8* blendedLine = nullptr;
    // With under: the next row to copy whole, and the first pixel of the
    // current row not yet written.
    int nextRow = 0, cursor = 0;

    juce::PixelRGB* pixel(int x) const { return reinterpret_cast<juce::PixelRGB*>(line + x * data.pixelStride); }
    void copyRows(int from, int to) const
    {
        for (int y = from; y < to; ++y)
            std::memcpy(data.getPixelPointer(area.getX(), y), under->getPixelPointer(area.getX(), y),
                        static_cast<size_t>(area.getWidth() * data.pixelStride));
    }
    // Copies the current row's pixels up to x.
    void copyTo(int x)
    {
        if (x > cursor)
            std::memcpy(line + cursor * data.pixelStride, underLine + cursor * data.pixelStride,
                        static_cast<size_t>((x - cursor) * data.pixelStride));
        cursor = std::max(cursor, x);
    }
    void endRow()
    {
        if (underLine != nullptr)
            copyTo(area.getRight());
    }
    void setEdgeTableYPos(int y)
    {
        if (under != nullptr)
        {
            endRow();
            copyRows(nextRow, y);
            nextRow = y + 1;
            underLine = under->getLinePointer(y);
            if (blended != nullptr)
                blendedLine = blended->getLinePointer(y);
            cursor = area.getX();
        }
        line = data.getLinePointer(y);
    }
    // After the iteration: the rows below the last one reached.
    void finish()
    {
        if (under == nullptr)
            return;
        endRow();
        copyRows(nextRow, area.getBottom());
    }
    // The pixel at x as under has it, when copying from it.
    juce::PixelRGB* take(int x)
    {
        if (under != nullptr)
        {
            copyTo(x);
            *pixel(x) = *reinterpret_cast<const juce::PixelRGB*>(underLine + x * data.pixelStride);
            cursor = x + 1;
        }
        return pixel(x);
    }
    void handleEdgeTablePixel(int x, int level) { take(x)->blend(colour, static_cast<juce::uint32>(level)); }
    void handleEdgeTablePixelFull(int x) { take(x)->blend(colour); }
    void handleEdgeTableLine(int x, int width, int level)
    {
        // The table reports whole coverage as level 255, which leaves the
        // colour as it is.
        if (level >= 0xff)
        {
            handleEdgeTableLineFull(x, width);
            return;
        }
        auto p = colour;
        p.multiplyAlpha(level);
        for (int i = 0; i < width; ++i)
            if (p.getAlpha() >= 0xff)
                take(x + i)->set(p);
            else
                take(x + i)->blend(p);
    }
    void handleEdgeTableLineFull(int x, int width)
    {
        if (colour.getAlpha() >= 0xff)
        {
            for (int i = 0; i < width; ++i)
                take(x + i)->set(colour);
            return;
        }
        const juce::uint8* from = line;
        const int at = x * data.pixelStride;
        if (under != nullptr)
        {
            copyTo(x);
            from = underLine;
            cursor = x + width;
            if (blendedLine != nullptr)
            {
                std::memcpy(line + at, blendedLine + at, static_cast<size_t>(width * data.pixelStride));
                return;
            }
        }
        blendBytes(line + at, from + at, pattern, width * data.pixelStride, 0x100u - colour.getAlpha());
    }
};
} // namespace

namespace
{
// Widens [lo, hi] by where the band within r of the segment from a to b
// (a.x <= b.x), with round ends, crosses the upright line at x.
void capsuleSection(juce::Point<float> a, juce::Point<float> b, float x, float r, float& lo, float& hi)
{
    auto disc = [&](juce::Point<float> p) {
        const float dx = x - p.x, s = r * r - dx * dx;
        if (s >= 0.0f)
        {
            const float h = std::sqrt(s);
            lo = std::min(lo, p.y - h);
            hi = std::max(hi, p.y + h);
        }
    };
    disc(a);
    disc(b);
    const float dx = b.x - a.x, dy = b.y - a.y;
    const float length = std::sqrt(dx * dx + dy * dy);
    if (!(length > 0.0f))
        return;
    if (dx <= 0.0f)
    {
        // Upright: all between the ends' discs.
        if (std::abs(x - a.x) <= r)
        {
            lo = std::min(lo, std::min(a.y, b.y));
            hi = std::max(hi, std::max(a.y, b.y));
        }
        return;
    }
    // Within r of the line, where the foot of the perpendicular lies on
    // the segment.
    const float u = x - a.x;
    float from = a.y + (dy * u - r * length) / dx, to = a.y + (dy * u + r * length) / dx;
    if (dy == 0.0f)
    {
        if (u < 0.0f || u > dx)
            return;
    }
    else
    {
        float p = a.y - dx * u / dy, q = a.y + (length * length - dx * u) / dy;
        if (p > q)
            std::swap(p, q);
        from = std::max(from, p);
        to = std::min(to, q);
    }
    if (from <= to)
    {
        lo = std::min(lo, from);
        hi = std::max(hi, to);
    }
}

// Device pixels to 1/256 of them, within 0 … limit.
int subpixels(float y, int limit)
{
    const float v = y * 256.0f;
    if (!(v > 0.0f))
        return 0;
    return v >= static_cast<float>(limit) ? limit : static_cast<int>(std::lround(v));
}

// The level the renderer's table of a rectangle over rows [top, bottom)
// (1/256 pixels) gives row y: 255 - top's fraction in its first row, 255
// between, bottom's fraction in its last, their difference in a single row.
inline int spanLevel(int top, int bottom, int y)
{
    const int upper = y * 256, lower = upper + 256;
    const int covered = std::min(bottom, lower) - std::max(top, upper) - (bottom >= lower ? 1 : 0);
    return covered < 0 ? 0 : covered;
}
} // namespace

Curve::Curve(const audio::Signal32& samples, juce::Colour line, juce::Colour fill, float width)
    : fillColour(fill), lineColour(line), thickness(width)
{
    const int n = samples.getNumOfSamples();
    if (samples.getNumOfChannels() < 1 || n < 1)
        return;
    const float* s = samples.getReadPointer(0);
    points.ensureStorageAllocated(n);
    for (int i = 0; i < n; ++i)
        points.add({n > 1 ? static_cast<float>(i) / static_cast<float>(n - 1) : 0.0f, s[i]});
}

Curve::Curve(const juce::Array<float>& values, juce::Colour line, juce::Colour fill)
    : fillColour(fill), lineColour(line)
{
    const int n = values.size();
    points.ensureStorageAllocated(n);
    for (int i = 0; i < n; ++i)
        points.add({n > 1 ? static_cast<float>(i) / static_cast<float>(n - 1) : 0.0f, values[i]});
}

juce::Path CurveEditor::Handle::getPath() const
{
    juce::Path p;
    switch (shape)
    {
    case circle:
        p.addEllipse(-0.5f, -0.5f, 1.0f, 1.0f);
        break;
    case square:
        p.addRectangle(-0.5f, -0.5f, 1.0f, 1.0f);
        break;
    case triangle:
        p.addTriangle(-0.5f, -0.25f, 0.0f, 0.25f, 0.5f, -0.25f);
        break;
    case tee:
        p.startNewSubPath(-0.5f, -0.25f);
        p.lineTo(0.5f, -0.25f);
        p.lineTo(0.5f, -0.05f);
        p.lineTo(0.1f, -0.05f);
        p.lineTo(0.1f, 0.25f);
        p.lineTo(-0.1f, 0.25f);
        p.lineTo(-0.1f, -0.05f);
        p.lineTo(-0.5f, -0.05f);
        p.closeSubPath();
        break;
    default:
        return p;
    }
    p.applyTransform(juce::AffineTransform::rotation(static_cast<float>(rotation) * 3.1415927f / 2.0f));
    return p;
}

CurveEditor::CurveEditor() : self(this)
{
    setSize(320, 200);
}

CurveEditor::~CurveEditor() = default;

void CurveEditor::addListener(Listener* l)
{
    if (l != nullptr && std::find(listeners.begin(), listeners.end(), l) == listeners.end())
        listeners.push_back(l);
}

void CurveEditor::removeListener(Listener* l)
{
    listeners.erase(std::remove(listeners.begin(), listeners.end(), l), listeners.end());
}

void CurveEditor::setCurve(int id, const Curve& curve)
{
    const juce::ScopedLock lock(curveLock);
    curves.set(id, curve);
}

namespace
{
bool drawsSomething(const Curve& c)
{
    return c.points.size() >= 2 && (c.lineColour.getAlpha() > 0 || c.fillColour.getAlpha() > 0);
}
} // namespace

std::vector<juce::Point<float>> CurveEditor::tracedPixels(const Curve& curve) const
{
    const int n = curve.points.size();
    const float w = static_cast<float>(getWidth());
    std::vector<juce::Point<float>> pixels(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
    {
        const auto q = curve.points.getReference(i);
        auto p = toPixels(q.x, q.y);
        if (i == 0)
            p.x = 0.0f;
        else if (i == n - 1)
            p.x = w;
        if (!finitePoint(p) || (i > 0 && p.x < pixels[static_cast<size_t>(i - 1)].x))
            return {};
        pixels[static_cast<size_t>(i)] = p;
    }
    return pixels;
}

void CurveEditor::setCurveAndRepaint(int id, const Curve& curve)
{
    Curve previous;
    bool had = false;
    {
        const juce::ScopedLock lock(curveLock);
        had = curves.contains(id);
        if (had)
            previous = curves[id];
        curves.set(id, curve);
    }
    const auto areas = changedAreas(had ? &previous : nullptr, curve);
    if (!areas)
    {
        repaint();
        return;
    }
    for (const auto& area : *areas)
        repaint(area);
}

std::optional<std::vector<juce::Rectangle<int>>> CurveEditor::changedAreas(const Curve* previous,
                                                                           const Curve& curve) const
{
    const bool before = previous != nullptr && drawsSomething(*previous), now = drawsSomething(curve);
    if (!before && !now)
        return std::vector<juce::Rectangle<int>>();
    const auto from = before ? tracedPixels(*previous) : std::vector<juce::Point<float>>();
    const auto to = now ? tracedPixels(curve) : std::vector<juce::Point<float>>();
    const int w = getWidth(), h = getHeight();
    if (before != now || previous->lineColour != curve.lineColour || previous->fillColour != curve.fillColour
        || previous->thickness != curve.thickness || previous->fillBase != curve.fillBase
        || previous->columns != curve.columns || from.empty()
        || from.size() != to.size() || w < 1 || h < 1)
        return std::nullopt;
    // Both are graphs over x from edge to edge with the same base, so a fill
    // differs only between the old and the new segments, and a line only
    // within its half width and mitre (at most 3 widths) of them.
    const float pad = 3.5f * std::max(curve.thickness, 0.0f) + 2.0f;
    constexpr int stripWidth = 8;
    const int strips = (w + stripWidth - 1) / stripWidth;
    std::vector<float> top(static_cast<size_t>(strips), std::numeric_limits<float>::infinity());
    std::vector<float> bottom(static_cast<size_t>(strips), -std::numeric_limits<float>::infinity());
    auto cover = [&](juce::Point<float> a, juce::Point<float> b) {
        const float left = std::min(a.x, b.x) - pad, right = std::max(a.x, b.x) + pad;
        const int first = std::clamp(static_cast<int>(std::floor(left)) / stripWidth, 0, strips - 1);
        const int last = std::clamp(static_cast<int>(std::floor(right)) / stripWidth, 0, strips - 1);
        const float y0 = std::min(a.y, b.y) - pad, y1 = std::max(a.y, b.y) + pad;
        for (int k = first; k <= last; ++k)
        {
            top[static_cast<size_t>(k)] = std::min(top[static_cast<size_t>(k)], y0);
            bottom[static_cast<size_t>(k)] = std::max(bottom[static_cast<size_t>(k)], y1);
        }
    };
    for (size_t i = 0; i + 1 < to.size(); ++i)
        if (from[i] != to[i] || from[i + 1] != to[i + 1])
        {
            cover(from[i], from[i + 1]);
            cover(to[i], to[i + 1]);
        }
    // Runs of neighbouring strips, then the runs whose joining adds the
    // least area joined until a few are left: every clip rectangle costs each
    // shape painted in it a pass.
    const auto bounds = getLocalBounds();
    std::vector<juce::Rectangle<int>> runs;
    for (int k = 0; k < strips; ++k)
    {
        const float t = top[static_cast<size_t>(k)], b = bottom[static_cast<size_t>(k)];
        if (!(t <= b))
            continue;
        const int y0 = static_cast<int>(std::floor(std::max(t, -1.0f)));
        const int y1 = static_cast<int>(std::ceil(std::min(b, static_cast<float>(h + 1))));
        const juce::Rectangle<int> area(k * stripWidth, y0, stripWidth, std::max(y1 - y0, 0));
        if (!runs.empty() && runs.back().getRight() == area.getX())
            runs.back() = runs.back().getUnion(area);
        else
            runs.push_back(area);
    }
    constexpr size_t fewRectangles = 3;
    while (runs.size() > fewRectangles)
    {
        size_t best = 0;
        long long bestCost = std::numeric_limits<long long>::max();
        for (size_t i = 0; i + 1 < runs.size(); ++i)
        {
            const auto joined = runs[i].getUnion(runs[i + 1]);
            const long long cost = static_cast<long long>(joined.getWidth()) * joined.getHeight()
                                   - static_cast<long long>(runs[i].getWidth()) * runs[i].getHeight()
                                   - static_cast<long long>(runs[i + 1].getWidth()) * runs[i + 1].getHeight();
            if (cost < bestCost)
            {
                bestCost = cost;
                best = i;
            }
        }
        runs[best] = runs[best].getUnion(runs[best + 1]);
        runs.erase(runs.begin() + static_cast<long>(best) + 1);
    }
    std::vector<juce::Rectangle<int>> areas;
    for (const auto& run : runs)
        if (const auto area = run.getIntersection(bounds); !area.isEmpty())
            areas.push_back(area);
    return areas;
}


void CurveEditor::removeCurve(int id)
{
    bool removed = false;
    {
        const juce::ScopedLock lock(curveLock);
        removed = curves.contains(id);
        if (removed)
            curves.remove(id);
    }
    if (removed)
        postRepaint();
}

bool CurveEditor::hasCurve(int id) const
{
    const juce::ScopedLock lock(curveLock);
    return curves.contains(id);
}

Curve CurveEditor::getCurve(int id) const
{
    const juce::ScopedLock lock(curveLock);
    return curves.contains(id) ? curves[id] : Curve();
}

void CurveEditor::postRepaint()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm != nullptr && mm->isThisTheMessageThread())
    {
        repaint();
        return;
    }
    if (mm == nullptr || repaintPending->exchange(true))
        return;
    // Coalesced: one pending repaint however many removals arrive.
    auto safe = self;
    auto flag = repaintPending;
    juce::MessageManager::callAsync([safe, flag] {
        flag->store(false);
        if (auto* editor = safe.getComponent())
            editor->repaint();
    });
}

void CurveEditor::unSelectHandles()
{
    for (juce::HashMap<int, Handle>::Iterator i(handles); i.next();)
        handles.getReference(i.getKey()).selected = false;
}

juce::Array<int> CurveEditor::getSelectedHandleIds() const
{
    juce::Array<int> ids;
    for (juce::HashMap<int, Handle>::Iterator i(handles); i.next();)
        if (i.getValue().selected)
            ids.add(i.getKey());
    return ids;
}

juce::Point<float> CurveEditor::toPixels(float x, float y) const
{
    const float w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    return {1.0f + horizontalMargin + limitPlot(x) * (w - 1.0f - 2.0f * horizontalMargin),
            1.0f + verticalMargin + (1.0f - limitPlot(y)) * (h - 1.0f - 2.0f * verticalMargin)};
}

juce::Point<float> CurveEditor::toNormalised(juce::Point<int> p) const
{
    const float w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    const float nx = (static_cast<float>(p.x) - 1.0f - horizontalMargin) / (w - 1.0f - 2.0f * horizontalMargin);
    const float ny = 1.0f - (static_cast<float>(p.y) - 1.0f - verticalMargin) / (h - 1.0f - 2.0f * verticalMargin);
    auto unit = [](float v) { return std::isfinite(v) ? juce::jlimit(0.0f, 1.0f, v) : 0.0f; };
    return {unit(nx), unit(ny)};
}

int CurveEditor::getHandleFromPoint(juce::Point<int> p) const
{
    int best = -1;
    int bestDistance = 0;
    for (juce::HashMap<int, Handle>::Iterator i(handles); i.next();)
    {
        const Handle h = i.getValue();
        const auto c = toPixels(h.x, h.y);
        if (!finitePoint(c) || !std::isfinite(h.size))
            continue;
        const int cx = static_cast<int>(c.x), cy = static_cast<int>(c.y), s = static_cast<int>(h.size);
        if (p.x < cx - s || p.x >= cx + s || p.y < cy - s || p.y >= cy + s)
            continue;
        const int distance = static_cast<int>(p.toFloat().getDistanceFrom({c.x, c.y}));
        if (best < 0 || distance < bestDistance)
        {
            best = i.getKey();
            bestDistance = distance;
        }
    }
    return best;
}

void CurveEditor::callFocusChanged(int id)
{
    handleFocusChanged(id);
    callListeners([this, id](Listener& l) { l.handleFocusChanged(this, id); });
}

void CurveEditor::mouseDown(const juce::MouseEvent& e)
{
    const int id = getHandleFromPoint(e.getPosition());
    pressPosition = e.getPosition();
    if (id != focusedHandleId)
    {
        focusedHandleId = id;
        if (id >= 0 && handles.contains(id))
        {
            const Handle h = handles[id];
            if (!h.selected && h.selectable && !e.mods.isShiftDown() && !e.mods.isCtrlDown() && selectionEnabled)
                unSelectHandles();
        }
        callFocusChanged(id);
    }
    if (focusedHandleId >= 0)
    {
        dragState = pressed;
        Handle copy = handles.contains(focusedHandleId) ? handles[focusedHandleId] : Handle();
        copy.selected = copy.selectable && selectionEnabled;
        const int fid = focusedHandleId;
        callListeners([this, fid, &copy](Listener& l) { l.handleDragStarted(this, fid, copy); });
        callListeners([this, fid, &copy](Listener& l) { l.handlePositionChanged(this, fid, copy); });
        handles.set(fid, copy);
    }
    else if (selectionEnabled)
    {
        dragState = selecting;
        focusedHandleId = -1;
        callFocusChanged(-1);
        unSelectHandles();
        selectionAnchor = e.getPosition();
        selectionRectangle = {selectionAnchor.x, selectionAnchor.y, 0, 0};
    }
    else
        return;
    setMouseCursor(juce::MouseCursor::NormalCursor);
    crosshairActive = false;
    infoVisible = false;
    repaint();
}

void CurveEditor::mouseDrag(const juce::MouseEvent& e)
{
    const auto pos = e.getPosition();
    if (dragState == pressed)
    {
        if (juce::roundToInt(pos.getDistanceFrom(pressPosition)) > 3)
            dragState = dragging;
        return;
    }
    if (dragState == dragging && focusedHandleId >= 0)
    {
        const int id = focusedHandleId;
        Handle copy = handles.contains(id) ? handles[id] : Handle();
        const auto n = toNormalised(pos);
        const bool alt = e.mods.isAltDown(), shift = e.mods.isShiftDown();
        if (!alt || shift)
            copy.x = n.x;
        if (!(alt && shift))
            copy.y = n.y;
        handlePositionChanged(id, copy);
        callListeners([this, id, &copy](Listener& l) { l.handlePositionChanged(this, id, copy); });
        handles.set(id, copy);
        repaint();
        return;
    }
    if (dragState == selecting)
    {
        selectionRectangle = juce::Rectangle<int>(selectionAnchor, pos);
        for (juce::HashMap<int, Handle>::Iterator i(handles); i.next();)
        {
            const int key = i.getKey();
            Handle& h = handles.getReference(key);
            const auto c = toPixels(h.x, h.y);
            const bool inside = finitePoint(c) && selectionRectangle.contains(juce::roundToInt(c.x), juce::roundToInt(c.y));
            h.selected = inside && h.selectable;
            if (inside && focusedHandleId == -1)
            {
                focusedHandleId = key;
                callFocusChanged(key);
            }
        }
        repaint();
    }
}

void CurveEditor::mouseUp(const juce::MouseEvent& e)
{
    infoVisible = false;
    if (focusedHandleId < 0)
    {
        const auto n = toNormalised(e.getPosition());
        const auto mods = e.mods;
        backGroundClick(n, mods);
        callListeners([this, n, mods](Listener& l) { l.backGroundClick(this, n, mods); });
    }
    else
    {
        const int id = focusedHandleId;
        Handle copy = handles.contains(id) ? handles[id] : Handle();
        callListeners([this, id, &copy](Listener& l) { l.handleDragEnded(this, id, copy); });
        repaint();
    }
    if (dragState != idle)
    {
        dragState = idle;
        repaint();
    }
}

void CurveEditor::mouseDoubleClick(const juce::MouseEvent& e)
{
    if (e.getNumberOfClicks() >= 3)
        return;
    if (focusedHandleId >= 0)
    {
        const int id = focusedHandleId;
        Handle copy = handles.contains(id) ? handles[id] : Handle();
        handleDoubleClick(id, copy);
        callListeners([this, id, &copy](Listener& l) { l.handleDoubleClick(this, id, copy); });
    }
    else
    {
        const auto n = toNormalised(e.getPosition());
        backGroundDoubleClick(n);
        callListeners([this, n](Listener& l) { l.backGroundDoubleClick(this, n); });
    }
}

void CurveEditor::mouseMove(const juce::MouseEvent& e)
{
    if (dragState == idle)
    {
        const int id = getHandleFromPoint(e.getPosition());
        if (id != hoveredHandleId)
        {
            hoveredHandleId = id;
            repaint();
        }
        updateCrosshairCursor(e.mods.isAltDown(), e.getPosition());
    }
    if (infoVisible)
        repaint();
}

void CurveEditor::mouseExit(const juce::MouseEvent&)
{
    dragState = idle;
    infoVisible = false;
    repaint();
}

void CurveEditor::modifierKeysChanged(const juce::ModifierKeys& modifiers)
{
    updateCrosshairCursor(modifiers.isAltDown() && dragState == idle, getMouseXYRelative());
}

void CurveEditor::updateCrosshairCursor(bool show, juce::Point<int> point)
{
    if (show && crosshairEnabled)
    {
        grabKeyboardFocus();
        crosshairActive = true;
        infoVisible = true;
        setMouseCursor(juce::MouseCursor::NoCursor);
        infoPosition = point.toFloat();
        const auto n = toNormalised(point);
        callListeners([this, n](Listener& l) { l.getCursorInfoFromPoint(this, n, cursorInfo); });
        if (cursorInfo.isEmpty())
            getCursorInfoFromPoint(n, cursorInfo);
        return;
    }
    setMouseCursor(juce::MouseCursor::NormalCursor);
    crosshairActive = false;
    infoVisible = false;
    repaint();
}

// Drawing -------------------------------------------------------------------

void CurveEditor::blendBackdrop(juce::PixelARGB colour)
{
    if (blendedBackdrop.isValid() && blendedColour.getNativeARGB() == colour.getNativeARGB())
        return;
    const int width = backdropImage.getWidth(), height = backdropImage.getHeight();
    if (blendedBackdrop.getWidth() != width || blendedBackdrop.getHeight() != height)
        blendedBackdrop = juce::Image(juce::Image::RGB, width, height, false, juce::SoftwareImageType());
    const juce::Image::BitmapData from(backdropImage, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData to(blendedBackdrop, juce::Image::BitmapData::writeOnly);
    std::vector<juce::uint8> pattern(static_cast<size_t>(width * to.pixelStride));
    for (size_t i = 0; i < pattern.size(); i += static_cast<size_t>(to.pixelStride))
        reinterpret_cast<juce::PixelRGB*>(pattern.data() + i)->set(colour);
    for (int y = 0; y < height; ++y)
        blendBytes(to.getLinePointer(y), from.getLinePointer(y), pattern.data(), width * to.pixelStride,
                   0x100u - colour.getAlpha());
    blendedColour = colour;
}

void CurveEditor::paintGrid(juce::Graphics& g, const Backdrop& backdrop) const
{
    const float fw = static_cast<float>(backdrop.width), fh = static_cast<float>(backdrop.height);
    g.setColour(backdrop.grid);
    for (float x : backdrop.columns)
        g.drawLine(x, 0.0f, x, fh, 0.5f);
    for (float y : backdrop.rows)
        g.drawLine(0.0f, y, fw, y, 0.5f);
    for (const auto& guide : backdrop.guides)
    {
        g.setColour(guide.colour);
        if (guide.vertical)
            g.drawLine(guide.at, 0.0f, guide.at, fh, 1.0f);
        else
            g.drawLine(0.0f, guide.at, fw, guide.at, 1.0f);
    }
}

juce::AffineTransform CurveEditor::backgroundStretch() const
{
    const float fw = static_cast<float>(getWidth()), fh = static_cast<float>(getHeight());
    return juce::AffineTransform::scale((std::max(fw, 2.0f) - 2.0f) / static_cast<float>(backgroundImage.getWidth()),
                                        (std::max(fh, 2.0f) - 2.0f) / static_cast<float>(backgroundImage.getHeight()))
        .translated(1.0f, 1.0f);
}

void CurveEditor::drawBackgroundImage(juce::Graphics& g) const
{
    if (backgroundImage.getWidth() < 1 || backgroundImage.getHeight() < 1)
        g.drawImageAt(backgroundImage, 0, 0);
    else
        g.drawImageTransformed(backgroundImage, backgroundStretch());
}

juce::Rectangle<int> CurveEditor::getOpaqueArea(float scale) const
{
    const int w = getWidth(), h = getHeight();
    const int factor = static_cast<int>(std::lround(scale));
    if (factor < 1 || factor > 4 || std::abs(scale - static_cast<float>(factor)) >= 1.0e-3f || w <= 2 || h <= 2)
        return {};
    // A spectrogram opaque throughout, stretched onto the inside's whole
    // pixels; or the plain opaque background kept as a picture of all of it.
    if (backgroundImage.isValid())
        return backgroundOpaque && stretchesOverInterior(backgroundImage, backgroundStretch(), w, h, factor)
                   ? juce::Rectangle<int>(1, 1, w - 2, h - 2)
                   : juce::Rectangle<int>();
    return findColour(curveEditorBackgroundColourId).isOpaque() ? getLocalBounds() : juce::Rectangle<int>();
}

void CurveEditor::restoreBackdrop(juce::Rectangle<int> area)
{
    if (!backdropPending)
        return;
    backdropPending = false;
    const juce::Image::BitmapData from(backdropImage, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData to(composedImage, juce::Image::BitmapData::writeOnly);
    for (int y = area.getY(); y < area.getBottom(); ++y)
        std::memcpy(to.getPixelPointer(area.getX(), y), from.getPixelPointer(area.getX(), y),
                    static_cast<size_t>(area.getWidth() * to.pixelStride));
}

namespace
{
bool sameCurve(const Curve& a, const Curve& b)
{
    return a.points == b.points && a.fillColour == b.fillColour && a.lineColour == b.lineColour
           && a.thickness == b.thickness && a.fillBase == b.fillBase && a.columns == b.columns;
}

bool sameHandle(const CurveEditor::Handle& a, const CurveEditor::Handle& b)
{
    return a.x == b.x && a.y == b.y && a.size == b.size && a.shape == b.shape && a.rotation == b.rotation
           && a.colour == b.colour && a.guides == b.guides && a.label == b.label && a.selected == b.selected;
}
} // namespace

bool CurveEditor::Scene::operator==(const Scene& o) const
{
    return curveIds == o.curveIds && std::equal(curves.begin(), curves.end(), o.curves.begin(), o.curves.end(), sameCurve)
           && sameBesideCurves(o);
}

bool CurveEditor::Scene::sameBesideCurves(const Scene& o) const
{
    return std::equal(handles.begin(), handles.end(), o.handles.begin(), o.handles.end(),
                         [](const auto& a, const auto& b) { return a.first == b.first && sameHandle(a.second, b.second); })
           && hovered == o.hovered && focused == o.focused && drag == o.drag && selection == o.selection
           && info == o.info && crosshair == o.crosshair && infoAt == o.infoAt && text == o.text
           && outline == o.outline && handleText == o.handleText && shadow == o.shadow && look == o.look
           && horizontalMargin == o.horizontalMargin && verticalMargin == o.verticalMargin;
}

CurveEditor::Scene CurveEditor::currentScene() const
{
    Scene s;
    {
        const juce::ScopedLock lock(curveLock);
        s.curveIds.reserve(static_cast<size_t>(curves.size()));
        s.curves.reserve(static_cast<size_t>(curves.size()));
        for (juce::HashMap<int, Curve>::Iterator i(curves); i.next();)
        {
            s.curveIds.push_back(i.getKey());
            s.curves.push_back(i.getValue());
        }
    }
    for (juce::HashMap<int, Handle>::Iterator i(handles); i.next();)
        s.handles.emplace_back(i.getKey(), i.getValue());
    s.hovered = hoveredHandleId;
    s.focused = focusedHandleId;
    s.drag = dragState;
    s.selection = selectionRectangle;
    s.info = infoVisible;
    s.crosshair = crosshairActive;
    s.infoAt = infoPosition;
    s.text = cursorInfo;
    s.outline = findColour(curveEditorOutlineColourId);
    s.handleText = findColour(curveEditorHandleTextColourId);
    s.look = &getLookAndFeel();
    if (auto* theme = dynamic_cast<BaseTheme*>(&getLookAndFeel()))
        s.shadow = theme->getShadowColour();
    s.horizontalMargin = horizontalMargin;
    s.verticalMargin = verticalMargin;
    return s;
}

void CurveEditor::paint(juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    Backdrop wanted;
    wanted.width = w;
    wanted.height = h;
    wanted.background = findColour(curveEditorBackgroundColourId);
    wanted.grid = findColour(curveEditorGridColourId);
    for (float p : xAxis != nullptr ? xAxis->getCurrentMarkerPositions() : xGrid)
        wanted.columns.push_back(toPixels(p, 0.0f).x);
    for (float p : yAxis != nullptr ? yAxis->getCurrentMarkerPositions() : yGrid)
        wanted.rows.push_back(toPixels(0.0f, p).y);
    // A plain background and its grid, which rasterise the same wherever
    // they land on the pixel grid, are kept as a picture at the context's
    // whole pixel scale and copied; the grid's path fills each walk every
    // row of the clip.
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    wanted.factor = static_cast<int>(std::lround(scale));
    const bool wholeScale = wanted.factor >= 1 && wanted.factor <= 4
                            && std::abs(scale - static_cast<float>(wanted.factor)) < 1.0e-3f && w >= 1 && h >= 1;
    const bool paintedBefore = paintedGeneration == backgroundGeneration;
    paintedGeneration = backgroundGeneration;
    const bool inside = backgroundOpaque && w > 2 && h > 2;
    // An opaque image stretched over whole pixels is resampled here, several
    // times faster than the renderer's general fill and to the same pixels,
    // so that even one that changes at every paint is kept as a picture.
    const bool ownStretch = wholeScale && inside && backgroundImage.isValid()
                            && stretchesOverInterior(backgroundImage, backgroundStretch(), w, h, wanted.factor);
    if (wholeScale && backgroundImage.isValid() && backgroundImage.getWidth() >= 1 && backgroundImage.getHeight() >= 1
        && (paintedBefore || spectrogramGeneration == backgroundGeneration || ownStretch))
    {
        // The stretched spectrogram and its grid are kept as a picture too,
        // until the image, the size, the scale or the grid change: its
        // resampling is most of the editor's paint.
        if (!spectrogramImage.isValid() || spectrogramGeneration != backgroundGeneration
            || !(wanted == spectrogramBackdrop))
        {
            const int f = wanted.factor;
            // Only the inside is copied out, and the stretch overwrites all of it.
            if (!ownStretch || spectrogramImage.getFormat() != juce::Image::RGB
                || spectrogramImage.getWidth() != w * f || spectrogramImage.getHeight() != h * f)
                spectrogramImage = juce::Image(inside ? juce::Image::RGB : juce::Image::ARGB, w * f, h * f, true,
                                               juce::SoftwareImageType());
            juce::Graphics b(spectrogramImage);
            b.addTransform(juce::AffineTransform::scale(static_cast<float>(f)));
            if (!ownStretch || !stretchInto(spectrogramImage, backgroundImage, backgroundStretch(), w, h, f))
                drawBackgroundImage(b);
            paintGrid(b, wanted);
            spectrogramBackdrop = std::move(wanted);
            spectrogramGeneration = backgroundGeneration;
        }
        const auto unit = juce::AffineTransform::scale(1.0f / static_cast<float>(spectrogramBackdrop.factor));
        if (inside)
        {
            const juce::Rectangle<int> interior(1, 1, w - 2, h - 2);
            {
                const juce::Graphics::ScopedSaveState kept(g);
                g.reduceClipRegion(interior);
                g.drawImageTransformed(spectrogramImage, unit);
            }
            const juce::Graphics::ScopedSaveState kept(g);
            g.excludeClipRegion(interior);
            paintGrid(g, spectrogramBackdrop);
        }
        else
            g.drawImageTransformed(spectrogramImage, unit);
    }
    else if (backgroundImage.isValid() || !wanted.background.isOpaque() || !wholeScale)
    {
        if (backgroundImage.isValid())
            drawBackgroundImage(g);
        else
            g.fillAll(wanted.background);
        paintGrid(g, wanted);
    }
    else
    {
        // Composed, the guides (drawn under everything but a selection) are
        // kept in the backdrop, so that the first fill can blend from it.
        if (composedPaint && dragState != selecting)
            for (juce::HashMap<int, Handle>::Iterator i(handles); i.next();)
            {
                const Handle& handle = i.getValue();
                const auto c = toPixels(handle.x, handle.y);
                if (!finitePoint(c) || !std::isfinite(handle.size))
                    continue;
                if ((handle.guides & Handle::horizontalGuide) != 0)
                    wanted.guides.push_back({c.y, false, handle.colour});
                if ((handle.guides & Handle::verticalGuide) != 0)
                    wanted.guides.push_back({c.x, true, handle.colour});
            }
        if (!backdropImage.isValid() || !(wanted == backdrop))
        {
            // Opaque, so painting copies it instead of blending.
            backdropImage = juce::Image(juce::Image::RGB, w * wanted.factor, h * wanted.factor, false,
                                        juce::SoftwareImageType());
            juce::Graphics b(backdropImage);
            b.addTransform(juce::AffineTransform::scale(static_cast<float>(wanted.factor)));
            b.fillAll(wanted.background);
            paintGrid(b, wanted);
            backdrop = std::move(wanted);
            composedValid.clear();
            blendedBackdrop = juce::Image();
            backdropPaints = 0;
        }
        const int f = backdrop.factor;
        const auto unit = juce::AffineTransform::scale(1.0f / static_cast<float>(f));
        if (composedPaint)
        {
            // The clip's bounds are composed: the backdrop's rows copied, then
            // everything else drawn over them, then the lot copied out.
            const auto area = g.getClipBounds().getIntersection(getLocalBounds()) * f;
            if (area.isEmpty())
                return;
            if (composedImage.getWidth() != w * f || composedImage.getHeight() != h * f)
            {
                composedImage = juce::Image(juce::Image::RGB, w * f, h * f, false, juce::SoftwareImageType());
                composedValid.clear();
            }
            // What was composed over the same scene is kept: a pixel comes
            // out the same whatever the clip it was composed in. Where only
            // curves' points moved, so is what lies clear of their changes.
            auto scene = currentScene();
            if (!(scene == composedScene))
            {
                bool kept = !composedValid.isEmpty() && scene.curveIds == composedScene.curveIds
                            && scene.sameBesideCurves(composedScene);
                for (size_t i = 0; kept && i < scene.curves.size(); ++i)
                {
                    if (sameCurve(scene.curves[i], composedScene.curves[i]))
                        continue;
                    const auto moved = changedAreas(&composedScene.curves[i], scene.curves[i]);
                    kept = moved.has_value();
                    if (kept)
                        for (const auto& r : *moved)
                            composedValid.subtract(r * f);
                }
                if (kept)
                {
                    composedScene.curveIds = scene.curveIds;
                    composedScene.curves = scene.curves;
                }
                else
                    composedValid.clear();
            }
            juce::RectangleList<int> missing(area);
            missing.subtract(composedValid);
            missing.consolidate();
            // Each part composed costs every shape a pass; many are joined.
            constexpr int fewParts = 6;
            if (missing.getNumRectangles() > fewParts)
                missing = juce::RectangleList<int>(missing.getBounds());
            if (!missing.isEmpty())
                ++backdropPaints;
            for (const auto& part : missing)
                composePart(part, f, scene.curves);
            if (!missing.isEmpty())
            {
                // Painting a dragged handle shows its info box.
                scene.info = infoVisible;
                scene.infoAt = infoPosition;
                composedScene = std::move(scene);
            }
            g.drawImageTransformed(composedImage, unit);
            return;
        }
        g.drawImageTransformed(backdropImage, unit);
    }
    paintOverBackground(g, nullptr, {}, 1);
}

void CurveEditor::composePart(juce::Rectangle<int> part, int f, const std::vector<Curve>& sceneCurves)
{
    // A clip's side within the picture splits the renderer's antialiased
    // runs there (lines and handles), which can leave its pixels a level off
    // the whole picture: the part is composed with a column more on each
    // such side, whose pixels are then put back as they were.
    const int pictureWidth = composedImage.getWidth();
    auto widened = part;
    const bool left = part.getX() > 0, right = part.getRight() < pictureWidth;
    if (left)
        widened.setLeft(part.getX() - 1);
    if (right)
        widened.setRight(part.getRight() + 1);
    const int rows = part.getHeight();
    constexpr int stride = 3;
    marginPixels.resize(static_cast<size_t>(2 * rows * stride));
    auto margins = [&](bool save) {
        const juce::Image::BitmapData d(composedImage, save ? juce::Image::BitmapData::readOnly
                                                            : juce::Image::BitmapData::readWrite);
        int k = 0;
        for (const bool side : {left, right})
        {
            const int x = k == 0 ? widened.getX() : widened.getRight() - 1;
            juce::uint8* kept = marginPixels.data() + static_cast<size_t>(k * rows * stride);
            ++k;
            if (!side)
                continue;
            for (int y = 0; y < rows; ++y)
            {
                juce::uint8* pixel = d.getPixelPointer(x, part.getY() + y);
                if (save)
                    std::memcpy(kept + y * stride, pixel, stride);
                else
                    std::memcpy(pixel, kept + y * stride, stride);
            }
        }
    };
    margins(true);
    // The backdrop's rows are copied when something is first drawn over
    // them, or by the first fill as it blends them.
    backdropPending = true;
    {
        juce::Graphics c(composedImage);
        c.reduceClipRegion(widened);
        c.addTransform(juce::AffineTransform::scale(static_cast<float>(f)));
        paintOverBackground(c, &composedImage, widened, f, &sceneCurves);
    }
    margins(false);
    composedValid.add(part);
}

void CurveEditor::paintOverBackground(juce::Graphics& g, juce::Image* composed, juce::Rectangle<int> composedArea,
                                      int factor, const std::vector<Curve>* curves)
{
    const int w = getWidth(), h = getHeight();
    const float fw = static_cast<float>(w);
    const bool guidesInBackdrop = composed != nullptr && dragState != selecting;
    if (composed != nullptr && !guidesInBackdrop)
        restoreBackdrop(composedArea);
    if (dragState == selecting)
    {
        g.setColour(juce::Colours::white.withAlpha(static_cast<juce::uint8>(0x1a)));
        g.fillRect(selectionRectangle);
        g.setColour(juce::Colours::white.withAlpha(static_cast<juce::uint8>(0x4c)));
        g.drawRect(selectionRectangle, 1);
    }

    if (!guidesInBackdrop)
        paintHandles(g, false, true);
    drawCurves(g, composed, composedArea, factor, curves);
    if (composed != nullptr)
        restoreBackdrop(composedArea);
    paintHandles(g, true, false);

    if (infoVisible && cursorInfo.isNotEmpty())
    {
        g.setFont(g.getCurrentFont().withHeight(13.0f));
        const int textWidth = static_cast<int>(std::ceil(g.getCurrentFont().getStringWidthFloat(cursorInfo)));
        const int boxWidth = textWidth + 2;
        const int ix = static_cast<int>(infoPosition.x), iy = static_cast<int>(infoPosition.y);
        juce::Rectangle<int> box;
        if (crosshairActive)
        {
            g.setColour(juce::Colours::grey);
            g.fillRect(0, iy, w, 1);
            g.fillRect(ix, 0, 1, h);
            const int left = fw > infoPosition.x + static_cast<float>(boxWidth) ? ix + 1 : ix - textWidth - 2;
            box = {left, 1, boxWidth, 13};
            g.fillRect(box);
        }
        else
        {
            int left = ix - boxWidth / 2;
            if (left + boxWidth > w)
                left = w - boxWidth;
            left = std::max(left, 0);
            box = {left, static_cast<int>(infoPosition.y - 6.5f), boxWidth, 13};
            g.setColour(juce::Colours::white.withAlpha(static_cast<juce::uint8>(0x80)));
            g.fillRect(box);
        }
        g.setColour(juce::Colours::black);
        g.drawText(cursorInfo, box, juce::Justification::topLeft, false);
    }

    g.setColour(findColour(curveEditorOutlineColourId));
    if (composed != nullptr && w > 2 && h > 2)
    {
        // drawRect's four sides, one by one: as one list, the renderer makes
        // them a table of all the editor's rows and clips each to the part.
        g.fillRect(0, 0, w, 1);
        g.fillRect(0, h - 1, w, 1);
        g.fillRect(0, 1, 1, h - 2);
        g.fillRect(w - 1, 1, 1, h - 2);
    }
    else
        g.drawRect(0, 0, w, h, 1);

    if (auto* theme = dynamic_cast<BaseTheme*>(&getLookAndFeel()))
    {
        const auto shadow = theme->getShadowColour();
        if (shadow.getAlpha() > 0)
        {
            g.setGradientFill(juce::ColourGradient(shadow, 0.0f, 0.0f, juce::Colours::transparentBlack, 0.0f, 6.0f, false));
            g.fillRect(0, 0, w, 6);
            g.setGradientFill(juce::ColourGradient(shadow, 0.0f, 0.0f, juce::Colours::transparentBlack, 6.0f, 0.0f, false));
            g.fillRect(0, 0, 6, h);
        }
    }
}

void CurveEditor::drawCurves(juce::Graphics& g, juce::Image* composed, juce::Rectangle<int> composedArea, int factor,
                             const std::vector<Curve>* given)
{
    // Copied under the lock and drawn after it: a writer on another thread
    // waits only for the copy.
    std::vector<Curve> taken;
    if (given == nullptr)
    {
        const juce::ScopedLock lock(curveLock);
        taken.reserve(static_cast<size_t>(curves.size()));
        for (juce::HashMap<int, Curve>::Iterator i(curves); i.next();)
            taken.push_back(i.getValue());
    }
    const std::vector<Curve>& copies = given != nullptr ? *given : taken;
    const float w = static_cast<float>(getWidth());
    const juce::PathStrokeType stroke(1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);
    for (size_t index = 0; index < copies.size(); ++index)
    {
        const Curve& curve = copies[index];
        const int n = curve.points.size();
        if (n < 2)
            continue;
        // Through the finite points; the first and last at the edges.
        auto trace = [&](juce::Path& path, bool continuing) {
            bool started = continuing;
            for (int i = 0; i < n; ++i)
            {
                const auto q = curve.points.getReference(i);
                auto p = toPixels(q.x, q.y);
                if (i == 0)
                    p.x = 0.0f;
                else if (i == n - 1)
                    p.x = w;
                if (!finitePoint(p))
                    continue;
                if (started)
                    path.lineTo(p);
                else
                    path.startNewSubPath(p);
                started = true;
            }
            return started;
        };
        if (curve.lineColour.getAlpha() > 0 && !(curve.columns && drawColumns(g, composed, composedArea, factor, curve)))
        {
            juce::Path line;
            line.preallocateSpace(3 * n + 4);
            if (trace(line, false))
            {
                const juce::PathStrokeType lineStroke(curve.thickness, stroke.getJointStyle(), stroke.getEndStyle());
                if (composed != nullptr)
                {
                    restoreBackdrop(composedArea);
                    fillStroke(*composed, composedArea, factor, index, line, lineStroke, curve.lineColour);
                }
                else
                {
                    g.setColour(curve.lineColour);
                    g.strokePath(line, lineStroke);
                }
            }
        }
        if (curve.fillColour.getAlpha() > 0)
        {
            const float base = toPixels(0.0f, curve.fillBase).y - (2.0f * curve.fillBase - 1.0f) * verticalMargin;
            if (!std::isfinite(base))
                continue;
            juce::Path fill;
            fill.preallocateSpace(3 * n + 10);
            fill.startNewSubPath(0.0f, base);
            trace(fill, true);
            fill.lineTo(w, base);
            fill.closeSubPath();
            if (composed == nullptr)
            {
                g.setColour(curve.fillColour);
                g.fillPath(fill);
                continue;
            }
            // As the renderer would: the coverage within the clip's bounds,
            // blended with the premultiplied colour.
            const juce::EdgeTable coverage(composedArea, fill,
                                           juce::AffineTransform::scale(static_cast<float>(factor)));
            const auto colour = curve.fillColour.getPixelARGB();
            const int stride = 3;
            fillPattern.resize(static_cast<size_t>(composedArea.getWidth() * stride));
            for (size_t i = 0; i < fillPattern.size(); i += stride)
                reinterpret_cast<juce::PixelRGB*>(fillPattern.data() + i)->set(colour);
            const juce::Image::BitmapData pixels(*composed, juce::Image::BitmapData::readWrite);
            jassert(pixels.pixelStride == stride);
            const juce::Image::BitmapData under(backdropImage, juce::Image::BitmapData::readOnly);
            RgbColourFill filler{pixels, colour, fillPattern.data(), backdropPending ? &under : nullptr, composedArea};
            std::optional<juce::Image::BitmapData> blended;
            if (backdropPending && colour.getAlpha() < 0xff && backdropPaints >= 2)
            {
                blendBackdrop(colour);
                blended.emplace(blendedBackdrop, juce::Image::BitmapData::readOnly);
                filler.blended = &*blended;
            }
            filler.nextRow = composedArea.getY();
            coverage.iterate(filler);
            filler.finish();
            backdropPending = false;
        }
    }
}

bool CurveEditor::drawColumns(juce::Graphics& g, juce::Image* composed, juce::Rectangle<int> composedArea, int factor,
                              const Curve& curve)
{
    int f = factor;
    if (composed == nullptr)
    {
        const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
        f = static_cast<int>(std::lround(scale));
        if (f < 1 || f > 4 || std::abs(scale - static_cast<float>(f)) >= 1.0e-3f)
            return false;
    }
    auto points = tracedPixels(curve);
    const int columns = getWidth() * f, limit = getHeight() * f * 256;
    if (points.size() < 2 || columns < 1 || limit < 1)
        return false;
    const float scale = static_cast<float>(f);
    for (auto& p : points)
        p *= scale;
    const float r = 0.5f * std::max(curve.thickness, 0.0f) * scale;
    if (!(r > 0.0f))
        return true;
    lineSpans.assign(static_cast<size_t>(columns), {});
    const size_t last = points.size() - 1;
    size_t first = 0;
    for (int c = 0; c < columns; ++c)
    {
        // The segments within the half width of the column's centre.
        const float x = static_cast<float>(c) + 0.5f;
        while (first + 1 < last && points[first + 1].x < x - r)
            ++first;
        float lo = std::numeric_limits<float>::infinity(), hi = -lo;
        for (size_t j = first; j < last && points[j].x <= x + r; ++j)
            capsuleSection(points[j], points[j + 1], x, r, lo, hi);
        if (lo <= hi)
            lineSpans[static_cast<size_t>(c)] = {subpixels(lo, limit), subpixels(hi, limit)};
    }
    fillColumns(g, composed, composedArea, f, lineSpans, curve.lineColour);
    return true;
}

void CurveEditor::fillColumns(juce::Graphics& g, juce::Image* composed, juce::Rectangle<int> area, int factor,
                              const std::vector<ColumnSpan>& spans, juce::Colour colour)
{
    const int columns = static_cast<int>(spans.size());
    if (composed == nullptr)
    {
        // One rectangle a column at the device scale, whose table gives
        // each column's pixels the span's levels; a few dozen columns a
        // list, as the table holds room for every rectangle in every row.
        constexpr int columnsAList = 64;
        const juce::Graphics::ScopedSaveState saved(g);
        g.addTransform(juce::AffineTransform::scale(1.0f / static_cast<float>(factor)));
        g.setColour(colour);
        juce::RectangleList<float> list;
        list.ensureStorageAllocated(columnsAList + 1);
        auto add = [&](int c, int top, int bottom) {
            list.addWithoutMerging(juce::Rectangle<float>::leftTopRightBottom(
                static_cast<float>(c), static_cast<float>(top) / 256.0f, static_cast<float>(c + 1),
                static_cast<float>(bottom) / 256.0f));
        };
        for (int from = 0; from < columns; from += columnsAList)
        {
            list.clear();
            int only = -1;
            for (int c = from; c < std::min(from + columnsAList, columns); ++c)
                if (const auto& s = spans[static_cast<size_t>(c)]; s.bottom > s.top)
                {
                    add(c, s.top, s.bottom);
                    only = c;
                }
            // A list of one the renderer fills as a plain rectangle, with
            // other edge levels: split in two, whose levels add up the same.
            if (list.getNumRectangles() == 1)
            {
                const auto& s = spans[static_cast<size_t>(only)];
                if (s.bottom - s.top >= 2)
                {
                    list.clear();
                    const int middle = s.top + (s.bottom - s.top) / 2;
                    add(only, s.top, middle);
                    add(only, middle, s.bottom);
                }
            }
            if (!list.isEmpty())
                g.fillRectList(list);
        }
        return;
    }
    // Down each column, pixel by pixel as the renderer fills that table.
    restoreBackdrop(area);
    const juce::Image::BitmapData pixels(*composed, juce::Image::BitmapData::readWrite);
    const auto argb = colour.getPixelARGB();
    for (int c = std::max(area.getX(), 0); c < std::min(area.getRight(), columns); ++c)
    {
        const auto& s = spans[static_cast<size_t>(c)];
        if (s.bottom <= s.top)
            continue;
        const int from = std::max(s.top >> 8, area.getY()), to = std::min((s.bottom - 1) >> 8, area.getBottom() - 1);
        for (int y = from; y <= to; ++y)
        {
            const int level = spanLevel(s.top, s.bottom, y);
            auto* p = reinterpret_cast<juce::PixelRGB*>(pixels.getPixelPointer(c, y));
            if (level >= 255)
                p->blend(argb);
            else if (level > 0)
                p->blend(argb, static_cast<juce::uint32>(level));
        }
    }
}

void CurveEditor::fillStroke(juce::Image& composed, juce::Rectangle<int> area, int factor, size_t index,
                             const juce::Path& line, const juce::PathStrokeType& type, juce::Colour colour)
{
    // As the renderer strokes at this scale: the outline made with the
    // scale as its accuracy, its coverage over the whole picture at the
    // scale, clipped to the area. Kept while the line, stroke and picture
    // stay, as a curve that does not move (the transfer curve) does.
    if (strokes.size() <= index)
        strokes.resize(index + 1);
    auto& kept = strokes[index];
    const auto bounds = composed.getBounds();
    if (!kept.table || kept.factor != factor || kept.bounds != bounds || kept.width != type.getStrokeThickness()
        || !(kept.line == line))
    {
        juce::Path outline;
        type.createStrokedPath(outline, line, {}, static_cast<float>(factor));
        kept.table.emplace(bounds, outline, juce::AffineTransform::scale(static_cast<float>(factor)));
        kept.line = line;
        kept.factor = factor;
        kept.bounds = bounds;
        kept.width = type.getStrokeThickness();
    }
    juce::EdgeTable coverage(*kept.table);
    coverage.clipToRectangle(area);
    if (coverage.isEmpty())
        return;
    const auto argb = colour.getPixelARGB();
    const int stride = 3;
    fillPattern.resize(static_cast<size_t>(area.getWidth() * stride));
    for (size_t i = 0; i < fillPattern.size(); i += stride)
        reinterpret_cast<juce::PixelRGB*>(fillPattern.data() + i)->set(argb);
    const juce::Image::BitmapData pixels(composed, juce::Image::BitmapData::readWrite);
    RgbColourFill filler{pixels, argb, fillPattern.data(), nullptr, area};
    coverage.iterate(filler);
}

void CurveEditor::paintHandles(juce::Graphics& g, bool drawShapes, bool drawGuides)
{
    const float w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    for (juce::HashMap<int, Handle>::Iterator i(handles); i.next();)
    {
        const Handle handle = i.getValue();
        const auto c = toPixels(handle.x, handle.y);
        if (!finitePoint(c) || !std::isfinite(handle.size))
            continue;
        if (drawGuides)
        {
            g.setColour(handle.colour);
            if ((handle.guides & Handle::horizontalGuide) != 0)
                g.drawLine(0.0f, c.y, w, c.y, 1.0f);
            if ((handle.guides & Handle::verticalGuide) != 0)
                g.drawLine(c.x, 0.0f, c.x, h, 1.0f);
        }
        if (!drawShapes)
            continue;
        auto fill = handle.colour;
        if (i.getKey() == hoveredHandleId)
        {
            auto lighter = [](juce::uint8 v) {
                return static_cast<juce::uint8>(255.0f - (255.0f - static_cast<float>(v)) * 2.0f / 3.0f);
            };
            fill = juce::Colour(lighter(fill.getRed()), lighter(fill.getGreen()), lighter(fill.getBlue()), fill.getAlpha());
        }
        auto path = handle.getPath();
        path.applyTransform(juce::AffineTransform::scale(handle.size).translated(c.x, c.y));
        if (handle.selected)
        {
            g.setColour(juce::Colours::white);
            g.strokePath(path, juce::PathStrokeType(2.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
        }
        g.setColour(fill);
        g.fillPath(path);
        if (handle.label.isNotEmpty())
        {
            g.setColour(findColour(curveEditorHandleTextColourId));
            g.setFont(handle.size);
            g.drawText(handle.label,
                       juce::Rectangle<float>(c.x - handle.size / 2.0f, c.y - handle.size / 2.0f, handle.size, handle.size),
                       juce::Justification::centred, false);
        }
        if (dragState != idle && i.getKey() == focusedHandleId)
        {
            infoVisible = true;
            infoPosition.x = c.x;
            infoPosition.y = handle.y > 0.5f ? c.y + 2.0f * handle.size + 8.0f : c.y - 2.0f * handle.size;
        }
    }
}

// Background spectrogram ------------------------------------------------------

void CurveEditor::setBackgroundSpectrogram(const std::vector<audio::Signal32>& frames, const types::Range<float>& levels,
                                           std::shared_ptr<BaseValueMapping> frequencyMapping,
                                           const types::Range<float>& frequencies, double sampleRate)
{
    if (frames.empty())
    {
        if (backgroundImage.isValid())
            ++backgroundGeneration;
        backgroundImage = juce::Image();
        backgroundOpaque = false;
        return;
    }
    const int bins = frames.front().getNumOfSamples();
    const int rows = getHeight() - 2;
    // No rows (an editor 2 pixels high or less) or nothing to show: no image.
    if (rows < 1 || bins < 1 || frequencyMapping == nullptr || !(sampleRate > 0.0))
    {
        if (backgroundImage.isValid())
            ++backgroundGeneration;
        backgroundImage = juce::Image();
        backgroundOpaque = false;
        repaint();
        return;
    }
    const double fa = frequencyMapping->forward(frequencies.start), fb = frequencyMapping->forward(frequencies.end);
    const double half = sampleRate / 2.0;
    // The map is made again only when what it is made from changed.
    if (rowMap.scale == nullptr || rowMap.mapping != frequencyMapping || rowMap.bins != bins || rowMap.rows != rows
        || !(rowMap.from == fa && rowMap.to == fb && rowMap.half == half))
    {
        if (rowMap.scale == nullptr)
            rowMap.scale = std::make_unique<MapScale>();
        rowMap.scale->createInterpolationMap(bins, rows, [&](double t) {
            return static_cast<double>(static_cast<float>(frequencyMapping->inverse(fa + t * (fb - fa)))) / half;
        });
        rowMap.mapping = frequencyMapping;
        rowMap.bins = bins;
        rowMap.rows = rows;
        rowMap.from = fa;
        rowMap.to = fb;
        rowMap.half = half;
    }
    const MapScale& scale = *rowMap.scale;

    static const std::vector<uint32_t> table = graphics::Palettes::createColorTable(graphics::StockPalette(0), 1024);
    const float start = levels.start, width = levels.end - levels.start;
    const int columns = static_cast<int>(frames.size());
    // Each frame through the prepared map (one channel per frame, the dot
    // products inline: most rows take one or two bins), then one decibel
    // conversion of the whole block.
    audio::Signal32& mapped = spectrogramRows;
    if (mapped.getData() == nullptr || mapped.getData().use_count() != 1 || mapped.getNumOfChannels() != columns
        || mapped.getNumOfSamples() != rows)
        mapped = audio::Signal32(columns, rows);
    const auto& entries = scale.getEntries();
    for (int i = 0; i < columns; ++i)
    {
        const auto& frame = frames[static_cast<size_t>(i)];
        const int length = frame.getNumOfChannels() > 0 ? frame.getNumOfSamples() : 0;
        const float* src = length > 0 ? frame.getReadPointer(0) : nullptr;
        float* dst = mapped.getWritePointer(i);
        for (int j = 0; j < rows; ++j)
        {
            const auto& e = entries[static_cast<size_t>(j)];
            const int end = std::min(e.end, length);
            float sum = 0.0f;
            for (int b = e.start; b < end; ++b)
                sum += e.weights[static_cast<size_t>(b - e.start)] * src[b];
            dst[j] = sum;
        }
    }
    const auto levelsDb = audio::Signal<float>::toDecibel(mapped);
    std::vector<float>& k = spectrogramIndices;
    k.resize(static_cast<size_t>(columns) * static_cast<size_t>(rows));
    for (int i = 0; i < columns; ++i)
    {
        const float* v = levelsDb.getReadPointer(i);
        for (int j = 0; j < rows; ++j)
        {
            // Limited in floating point: -inf and NaN give the first colour.
            const float index = (v[j] - start) / width * 1023.0f;
            k[static_cast<size_t>(rows - 1 - j) * static_cast<size_t>(columns) + static_cast<size_t>(i)] =
                index >= 0.0f ? std::min(index, 1023.0f) : 0.0f;
        }
    }
    juce::Image image(juce::Image::ARGB, columns, rows, false);
    {
        juce::Image::BitmapData data(image, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < rows; ++y)
        {
            const float* line = k.data() + static_cast<size_t>(y) * static_cast<size_t>(columns);
            auto* pixel = data.getLinePointer(y);
            for (int x = 0; x < columns; ++x, pixel += data.pixelStride)
            {
                const uint32_t argb = table[static_cast<size_t>(line[x])];
                reinterpret_cast<juce::PixelARGB*>(pixel)->setARGB(
                    static_cast<juce::uint8>(argb >> 24), static_cast<juce::uint8>(argb >> 16),
                    static_cast<juce::uint8>(argb >> 8), static_cast<juce::uint8>(argb));
            }
        }
    }
    // The same picture again keeps the stretched copy and needs no repaint.
    static const bool opaqueTable =
        std::all_of(table.begin(), table.end(), [](uint32_t argb) { return (argb >> 24) == 0xFFu; });
    const bool same = samePixels(image, backgroundImage);
    if (same && backgroundOpaque == opaqueTable)
        return;
    if (!same)
    {
        backgroundImage = image;
        ++backgroundGeneration;
    }
    backgroundOpaque = opaqueTable;
    repaint();
}
} // namespace velk
