/*
 * Draws filled and stroked paths and text into a memory bitmap. Geometries collect a path in user
 * coordinates with y pointing up, and deviceTransform maps it to pixels. Fills and strokes meet in
 * drawPath, which replaces far-away or non-finite points, works out coverage with an edge table
 * and blends the brush straight into the pixels, through a mask when clipping is set. Text goes
 * through a JUCE renderer over the same pixels, and the transform moves its clipping but not its
 * rectangle. Brush, font, transform and clipping stay in force until they are set again.
 */
#include "core/graphics/Graphics.h"

#include "core/Utf8Text.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace velk::graphics
{
namespace
{
// JUCE's text code needs well-formed UTF-8.
juce::String toJuceText(const std::string& text)
{
    const std::string utf8 = velk::text::wellFormedUtf8(text);
    // The length is capped before the cast, because a size above INT_MAX would turn negative as an
    // int.
    return juce::String::fromUTF8(utf8.data(), static_cast<int>(std::min<std::size_t>(utf8.size(), INT_MAX)));
}

juce::Colour toColour(const Color& color)
{
    return juce::Colour::fromFloatRGBA(color.red, color.green, color.blue, color.alpha);
}

int horizontalFlag(TextAlignment alignment)
{
    switch (alignment)
    {
        case TextAlignment::Center: return juce::Justification::horizontallyCentred;
        case TextAlignment::Trailing: return juce::Justification::right;
        // The layout engine has no full justification; lines stay left-aligned.
        case TextAlignment::Justified:
        case TextAlignment::Leading:
        default: return juce::Justification::left;
    }
}

// JUCE's typefaces load glyphs without a lock of their own; renderers on
// several worker threads take turns for font work.
std::mutex& textMutex()
{
    // A local static is created on first use, and the language makes that step thread-safe.
    static std::mutex mutex;
    return mutex;
}

const CoreGraphicsGeometry* asOwnGeometry(const std::shared_ptr<Geometry>& geometry)
{
    // The result is null both for a null pointer and for a geometry of another class, so callers
    // handle the two with one test.
    return dynamic_cast<const CoreGraphicsGeometry*>(geometry.get());
}
} // namespace

// Geometry --------------------------------------------------------------------

void CoreGraphicsGeometry::beginFigure(const Point& point, FillMode /*mode*/, bool /*filled*/)
{
    // The mode and the filled flag are not kept, so they have no effect on how the figure is
    // drawn.
    m_path.startNewSubPath(point.x, point.y);
    m_start = m_current = point;
    m_hasCurrentPoint = true;
}

void CoreGraphicsGeometry::endFigure(bool close)
{
    if (close && m_hasCurrentPoint)
    {
        m_path.closeSubPath();
        // Closing returns the pen to the figure's first point, so getCurrentPoint reports that
        // point afterwards.
        m_current = m_start;
    }
}

void CoreGraphicsGeometry::addLineTo(const Point& point)
{
    // Without a figure begun, JUCE would start one at the origin by itself, so the call is ignored
    // instead.
    if (!m_hasCurrentPoint)
        return;
    m_path.lineTo(point.x, point.y);
    m_current = point;
}

void CoreGraphicsGeometry::addBezierTo(const Point& control1, const Point& control2, const Point& end)
{
    if (!m_hasCurrentPoint)
        return;
    m_path.cubicTo(control1.x, control1.y, control2.x, control2.y, end.x, end.y);
    m_current = end;
}

Point CoreGraphicsGeometry::getCurrentPoint()
{
    return m_hasCurrentPoint ? m_current : Point{};
}

// Font --------------------------------------------------------------------------

CoreTextFont::CoreTextFont(const std::string& name, float size)
{
    // Creating the font may load a typeface, so the constructor takes the lock. A caller must not
    // hold it already, because the mutex is not recursive.
    const std::lock_guard<std::mutex> lock(textMutex());
    juce::String family = toJuceText(name);
    if (family == "Verdana")
        family = "DejaVu Sans";
    // Sizes beyond what a bitmap can show are capped.
    const float points = size > 0.0f ? std::min(size, 4096.0f) : 12.0f;
    // The 12 passed to the constructor is replaced by withPointHeight, which sets the size in
    // points rather than as a total height. A size that is zero, negative or NaN has become 12
    // points above.
    m_font = juce::Font(family, 12.0f, juce::Font::plain).withPointHeight(points);
}

Size CoreTextFont::measureText(const std::string& text)
{
    const std::lock_guard<std::mutex> lock(textMutex());
    return {m_font.getStringWidthFloat(toJuceText(text)), m_font.getHeight()};
}

// Context -----------------------------------------------------------------------

CoreGraphicsContext::CoreGraphicsContext(BaseBitmapData* bitmap)
    : m_bitmap(dynamic_cast<CoreGraphicsBitmapData*>(bitmap))
{
    // Covers a null bitmap as well as one of another class. The context keeps only this raw
    // pointer, so the bitmap must outlive it.
    if (m_bitmap == nullptr)
        throw std::invalid_argument("In CoreGraphicsContext::CoreGraphicsContext: Bitmap is of incorrect type");
    setSolidBrush(StockColors::Black);
    // The default font is made when text is first drawn: drawing without
    // text (renderers on worker threads) never touches the font system.
    setTransform(AffineTransform{});
}

void CoreGraphicsContext::beginDraw() {}

void CoreGraphicsContext::endDraw() {}

void CoreGraphicsContext::clearAll(const Color& /*color*/)
{
    // The whole buffer is zeroed whatever colour, transform or clipping is in force. Before
    // createBitmapData the pointer is null and nothing happens.
    if (unsigned char* pixels = m_bitmap->createBitmapDataPointer())
        std::memset(pixels, 0, m_bitmap->m_pixels.size());
}

void CoreGraphicsContext::setSolidBrush(const Color& color)
{
    m_brush = color;
}

std::shared_ptr<Geometry> CoreGraphicsContext::createGeometry()
{
    return std::make_shared<CoreGraphicsGeometry>();
}

juce::AffineTransform CoreGraphicsContext::deviceTransform() const
{
    // JUCE takes the matrix row by row, while m_transform holds a, b, c, d, tx, ty. The order 0,
    // 2, 4, 1, 3, 5 therefore gives x' = a * x + c * y + tx and y' = b * x + d * y + ty.
    const juce::AffineTransform user(static_cast<float>(m_transform[0]), static_cast<float>(m_transform[2]),
                                     static_cast<float>(m_transform[4]), static_cast<float>(m_transform[1]),
                                     static_cast<float>(m_transform[3]), static_cast<float>(m_transform[5]));
    // Turns y upwards into rows counted from the top: in a bitmap 100 pixels high, y = 10 becomes
    // 90. It has to be applied after the user transform, since it works on finished coordinates.
    const juce::AffineTransform flip(1.0f, 0.0f, 0.0f, 0.0f, -1.0f, static_cast<float>(m_bitmap->getHeight()));
    return user.followedBy(flip);
}


namespace
{
// Blends one colour into rows of a bitmap as an edge table's coverage says.
template <class PixelType>
class SolidFill
{
public:
    // The colour is expected with its alpha already multiplied in, as getPixelARGB returns it.
    SolidFill(uint8_t* pixels, int width, int bytesPerPixel, const juce::PixelARGB& colour)
        : m_pixels(pixels),
          m_lineStride(static_cast<std::size_t>(width) * static_cast<std::size_t>(bytesPerPixel)),
          m_width(width),
          m_colour(colour)
    {
    }

    // Neither y nor a negative x is checked in this class. drawPath cuts the coverage to the
    // bitmap first, and that keeps the row pointer and the indices in range.
    void setEdgeTableYPos(int y) { m_line = reinterpret_cast<PixelType*>(m_pixels + static_cast<std::size_t>(y) * m_lineStride); }
    void handleEdgeTablePixel(int x, int level) { handleEdgeTableLine(x, 1, level); }
    void handleEdgeTablePixelFull(int x) { handleEdgeTableLineFull(x, 1); }

    void handleEdgeTableLine(int x, int count, int level)
    {
        // Full coverage takes the quicker route below, which can overwrite pixels when the colour
        // is opaque.
        if (level >= 255)
            return handleEdgeTableLineFull(x, count);
        for (int end = std::min(x + count, m_width); x < end; ++x)
            m_line[x].blend(m_colour, static_cast<juce::uint32>(level));
    }

    void handleEdgeTableLineFull(int x, int count)
    {
        const int end = std::min(x + count, m_width);
        if (x >= end)
            return;
        // An opaque colour at full coverage hides what was there, so pixels are set without being
        // read. Any other colour has to be blended.
        if (m_colour.getAlpha() == 255)
        {
            if constexpr (std::is_same_v<PixelType, juce::PixelAlpha>)
                std::memset(static_cast<void*>(m_line + x), 255, static_cast<std::size_t>(end - x));
            else
                for (; x < end; ++x)
                    m_line[x].set(m_colour);
        }
        else
        {
            for (; x < end; ++x)
                m_line[x].blend(m_colour);
        }
    }

private:
    uint8_t* m_pixels;
    std::size_t m_lineStride;
    int m_width;
    juce::PixelARGB m_colour;
    PixelType* m_line = nullptr;
};

// Records an edge table's coverage levels into a byte mask of width x height.
class MaskFill
{
public:
    // Only covered pixels are written, so the caller must supply a mask of width * height bytes
    // that is already zero.
    MaskFill(uint8_t* mask, int width) : m_mask(mask), m_width(width) {}

    void setEdgeTableYPos(int y) { m_line = m_mask + static_cast<std::size_t>(y) * static_cast<std::size_t>(m_width); }
    void handleEdgeTablePixel(int x, int level) { handleEdgeTableLine(x, 1, level); }
    void handleEdgeTablePixelFull(int x) { handleEdgeTableLine(x, 1, 255); }
    void handleEdgeTableLineFull(int x, int count) { handleEdgeTableLine(x, count, 255); }
    void handleEdgeTableLine(int x, int count, int level)
    {
        const int end = std::min(x + count, m_width);
        for (x = std::max(x, 0); x < end; ++x)
            m_line[x] = static_cast<uint8_t>(std::clamp(level, 0, 255));
    }

private:
    uint8_t* m_mask;
    int m_width;
    uint8_t* m_line = nullptr;
};

// Passes coverage on to a fill, each pixel's level scaled by a clip mask.
template <class Fill>
class MaskedFill
{
public:
    // Holds a reference to the fill and a pointer to the mask, so both must outlive the iteration.
    MaskedFill(Fill& fill, const uint8_t* mask, int width) : m_fill(fill), m_mask(mask), m_width(width) {}

    void setEdgeTableYPos(int y)
    {
        m_line = m_mask + static_cast<std::size_t>(y) * static_cast<std::size_t>(m_width);
        // The wrapped fill must change rows together with the mask, or the coverage would land on
        // an earlier row.
        m_fill.setEdgeTableYPos(y);
    }
    void handleEdgeTablePixel(int x, int level) { handleEdgeTableLine(x, 1, level); }
    void handleEdgeTablePixelFull(int x) { handleEdgeTableLine(x, 1, 255); }
    void handleEdgeTableLineFull(int x, int count) { handleEdgeTableLine(x, count, 255); }
    void handleEdgeTableLine(int x, int count, int level)
    {
        const int end = std::min(x + count, m_width);
        for (x = std::max(x, 0); x < end; ++x)
        {
            // Adding 127 rounds to the nearest level: a level of 128 under a mask of 128 gives
            // (16384 + 127) / 255 = 64. Two full values give 255, so unclipped pixels keep the
            // route for full coverage.
            const int scaled = (level * int(m_line[x]) + 127) / 255;
            if (scaled >= 255)
                m_fill.handleEdgeTableLineFull(x, 1);
            else if (scaled > 0)
                m_fill.handleEdgeTableLine(x, 1, scaled);
        }
    }

private:
    Fill& m_fill;
    const uint8_t* m_mask;
    int m_width;
    const uint8_t* m_line = nullptr;
};

template <class Fill>
void iterateClipped(const juce::EdgeTable& coverage, Fill& fill, const std::vector<uint8_t>& clipMask, int width)
{
    // An empty mask means that no clipping is set. A clipping shape that covers nothing yields a
    // mask full of zeros instead, and that hides everything.
    if (clipMask.empty())
    {
        coverage.iterate(fill);
        return;
    }
    MaskedFill<Fill> masked(fill, clipMask.data(), width);
    coverage.iterate(masked);
}
} // namespace

namespace
{
using DevicePoint = juce::Point<double>;

// One flattened figure in bitmap pixels.
struct Figure
{
    // Holds at least one point once flatten has returned, which lets safeLines read the first
    // point unchecked. One NaN or infinite coordinate clears finite, and the whole figure is then
    // skipped.
    std::vector<DevicePoint> points;
    bool closed = false;
    bool finite = true;
};

// Figures of a path that is not safe to hand to JUCE: points transformed in
// double precision, curves in a fixed number of straight steps (JUCE's own
// flattening would split a curve of far-away points without end).
std::vector<Figure> flatten(const juce::Path& source, const juce::AffineTransform& transform)
{
    constexpr int curveSteps = 32;
    auto map = [&](float x, float y) {
        // Widening before the multiplication keeps large products finite: 1e30 * 1e10 overflows a
        // float but not a double.
        const double dx = x, dy = y;
        return DevicePoint(transform.mat00 * dx + transform.mat01 * dy + transform.mat02,
                           transform.mat10 * dx + transform.mat11 * dy + transform.mat12);
    };
    std::vector<Figure> figures;
    auto add = [&](const DevicePoint& p) {
        Figure& figure = figures.back();
        figure.finite = figure.finite && std::isfinite(p.x) && std::isfinite(p.y);
        figure.points.push_back(p);
    };
    for (juce::Path::Iterator element(source); element.next();)
    {
        if (element.elementType == juce::Path::Iterator::startNewSubPath || figures.empty())
            figures.emplace_back();
        if (element.elementType != juce::Path::Iterator::startNewSubPath && figures.back().points.empty())
            add(DevicePoint());
        // Taken as a copy because add pushes into the same vector, which may move its storage
        // while the curve is being stepped.
        const DevicePoint from = figures.back().points.empty() ? DevicePoint() : figures.back().points.back();
        switch (element.elementType)
        {
            case juce::Path::Iterator::startNewSubPath:
            case juce::Path::Iterator::lineTo: add(map(element.x1, element.y1)); break;
            case juce::Path::Iterator::quadraticTo:
            {
                const DevicePoint c = map(element.x1, element.y1), end = map(element.x2, element.y2);
                // Starts at 1 because the curve's first point is already stored. The last step has
                // t = 1 exactly, so for finite points the curve finishes on its end point.
                for (int i = 1; i <= curveSteps; ++i)
                {
                    const double t = static_cast<double>(i) / curveSteps, u = 1.0 - t;
                    add(from * (u * u) + c * (2.0 * u * t) + end * (t * t));
                }
                break;
            }
            case juce::Path::Iterator::cubicTo:
            {
                const DevicePoint c1 = map(element.x1, element.y1), c2 = map(element.x2, element.y2);
                const DevicePoint end = map(element.x3, element.y3);
                for (int i = 1; i <= curveSteps; ++i)
                {
                    const double t = static_cast<double>(i) / curveSteps, u = 1.0 - t;
                    // At step 16, t and u are both 0.5 and the four weights are 1/8, 3/8, 3/8 and
                    // 1/8. They add up to 1 at each step.
                    add(from * (u * u * u) + c1 * (3.0 * u * u * t) + c2 * (3.0 * u * t * t) + end * (t * t * t));
                }
                break;
            }
            case juce::Path::Iterator::closePath: figures.back().closed = true; break;
        }
    }
    return figures;
}

DevicePoint atX(const DevicePoint& a, const DevicePoint& b, double x)
{
    // The two ends must differ in x, which holds because callers cut only between points on
    // different sides of the line. Returning x itself, not a computed value, makes the new point
    // pass the next side test.
    return {x, a.y + (b.y - a.y) * ((x - a.x) / (b.x - a.x))};
}

DevicePoint atY(const DevicePoint& a, const DevicePoint& b, double y)
{
    // The same as atX with the axes swapped, so the two ends must differ in y.
    return {a.x + (b.x - a.x) * ((y - a.y) / (b.y - a.y)), y};
}

// Sutherland-Hodgman against one side of a box. Cutting a closed figure to a
// convex box keeps the winding number of every point inside the box.
template <typename Inside, typename Cut>
void cutPolygon(std::vector<DevicePoint>& polygon, Inside inside, Cut cut)
{
    std::vector<DevicePoint> out;
    out.reserve(polygon.size() + 4);
    for (std::size_t i = 0; i < polygon.size(); ++i)
    {
        // The first point's predecessor is the last one, so the list is treated as closed even if
        // the figure was left open.
        const DevicePoint& previous = polygon[i == 0 ? polygon.size() - 1 : i - 1];
        const DevicePoint& current = polygon[i];
        if (inside(current))
        {
            // On the way in, the crossing point must come before the current one to keep the
            // outline in order. Cutting the square (-10,0), (10,0), (10,10), (-10,10) at x >= 0
            // gives (0,0), (10,0), (10,10), (0,10).
            if (!inside(previous))
                out.push_back(cut(previous, current));
            out.push_back(current);
        }
        else if (inside(previous))
        {
            out.push_back(cut(previous, current));
        }
    }
    polygon.swap(out);
}

// Figures to fill: closed, cut to the box, without those holding a point
// that is not finite.
juce::Path safeAreas(const juce::Path& source, const juce::AffineTransform& transform, const juce::Rectangle<double>& box)
{
    const double left = box.getX(), right = box.getRight(), top = box.getY(), bottom = box.getBottom();
    juce::Path out;
    for (Figure& figure : flatten(source, transform))
    {
        // Comparisons with NaN are false, so such points would upset the side tests. The figure is
        // dropped before any cutting.
        if (!figure.finite)
            continue;
        auto& points = figure.points;
        // Each cut works on the result of the one before, so after four passes the figure lies
        // within all sides. An empty list passes through unchanged.
        cutPolygon(points, [&](const DevicePoint& p) { return p.x >= left; },
                   [&](const DevicePoint& a, const DevicePoint& b) { return atX(a, b, left); });
        cutPolygon(points, [&](const DevicePoint& p) { return p.x <= right; },
                   [&](const DevicePoint& a, const DevicePoint& b) { return atX(a, b, right); });
        cutPolygon(points, [&](const DevicePoint& p) { return p.y >= top; },
                   [&](const DevicePoint& a, const DevicePoint& b) { return atY(a, b, top); });
        cutPolygon(points, [&](const DevicePoint& p) { return p.y <= bottom; },
                   [&](const DevicePoint& a, const DevicePoint& b) { return atY(a, b, bottom); });
        // Fewer than three points enclose no area, and an empty list would have no first point to
        // start from.
        if (points.size() < 3)
            continue;
        out.startNewSubPath(static_cast<float>(points[0].x), static_cast<float>(points[0].y));
        for (std::size_t i = 1; i < points.size(); ++i)
            out.lineTo(static_cast<float>(points[i].x), static_cast<float>(points[i].y));
        out.closeSubPath();
    }
    return out;
}

// Cohen-Sutherland: cuts the segment to the box, moving an outside end onto
// the box's side exactly; false when nothing of it is inside.
bool cutSegment(DevicePoint& a, DevicePoint& b, const juce::Rectangle<double>& box)
{
    // One bit per side: 1 left, 2 right, 4 above and 8 below. Zero means inside or on the edge.
    auto code = [&](const DevicePoint& p) {
        return (p.x < box.getX() ? 1 : 0) | (p.x > box.getRight() ? 2 : 0) | (p.y < box.getY() ? 4 : 0)
               | (p.y > box.getBottom() ? 8 : 0);
    };
    // Each round moves one end onto one side. The fixed limit ends the loop even if rounding
    // leaves an end slightly outside.
    for (int round = 0; round < 8; ++round)
    {
        const int codeA = code(a), codeB = code(b);
        if ((codeA | codeB) == 0)
            return true;
        // A shared bit means that both ends lie beyond the same side, so no part of the segment
        // can reach the box.
        if ((codeA & codeB) != 0)
            return false;
        DevicePoint& outside = codeA != 0 ? a : b;
        const int c = codeA != 0 ? codeA : codeB;
        // The other end cannot have this bit as well, since that case has returned, so the
        // division in atX is not by zero. In a box from 0 to 10, the segment (-5,5) to (5,5) is
        // cut to start at (0,5).
        if ((c & 1) != 0)
            outside = atX(a, b, box.getX());
        else if ((c & 2) != 0)
            outside = atX(a, b, box.getRight());
        else if ((c & 4) != 0)
            outside = atY(a, b, box.getY());
        else
            outside = atY(a, b, box.getBottom());
    }
    return false;
}

// Lines to stroke: segments cut to the box, figures with a point that is not
// finite left out. Figures wholly inside keep their shape.
juce::Path safeLines(const juce::Path& source, const juce::AffineTransform& transform, const juce::Rectangle<double>& box)
{
    juce::Path out;
    auto toFloat = [](const DevicePoint& p) { return juce::Point<float>(static_cast<float>(p.x), static_cast<float>(p.y)); };
    for (const Figure& figure : flatten(source, transform))
    {
        if (!figure.finite)
            continue;
        auto points = figure.points;
        // Repeating the first point makes the closing edge an ordinary segment for the loops
        // below.
        if (figure.closed)
            points.push_back(points.front());
        bool inside = true;
        for (const DevicePoint& p : points)
            inside = inside && box.contains(p);
        if (inside)
        {
            out.startNewSubPath(toFloat(points[0]));
            // For a closed figure the repeated point is left out and closeSubPath draws the last
            // edge, so the stroke gets a join there instead of two ends. A triangle has four
            // entries here, and lines go to entries 1 and 2.
            for (std::size_t i = 1; i + (figure.closed ? 1 : 0) < points.size(); ++i)
                out.lineTo(toFloat(points[i]));
            if (figure.closed)
                out.closeSubPath();
            continue;
        }
        // True while the previous segment reached the shared point uncut, in which case the next
        // one can carry on in the same subpath.
        bool joined = false;
        for (std::size_t i = 1; i < points.size(); ++i)
        {
            DevicePoint a = points[i - 1];
            DevicePoint b = points[i];
            if (!cutSegment(a, b, box))
            {
                joined = false;
                continue;
            }
            // A start that was moved by cutting, or a gap before it, needs a new subpath. A line
            // that leaves the box and returns therefore becomes two pieces.
            if (!joined || a != points[i - 1])
                out.startNewSubPath(toFloat(a));
            out.lineTo(toFloat(b));
            joined = b == points[i];
        }
    }
    return out;
}

// The margin around the bitmap within which the edge table's integer
// arithmetic holds and strokes keep their shape.
juce::Rectangle<double> safeBox(int width, int height)
{
    // A bitmap of 200 x 100 has a margin of 1024 + 200 = 1224, so the box runs from -1224 to 1424
    // across and from -1224 to 1324 down.
    const double margin = 1024.0 + std::max(width, height);
    return {-margin, -margin, width + 2.0 * margin, height + 2.0 * margin};
}

// True when every point of the path lies, transformed, finite and in the box
// (curves stay inside the hull of their points).
bool isSafe(const juce::Path& source, const juce::AffineTransform& transform, const juce::Rectangle<double>& box)
{
    // The coordinates come in by value, because transformPoint overwrites its arguments.
    auto check = [&](float x, float y) {
        transform.transformPoint(x, y);
        return std::isfinite(x) && std::isfinite(y) && box.contains(DevicePoint(x, y));
    };
    for (juce::Path::Iterator element(source); element.next();)
    {
        switch (element.elementType)
        {
            // The cases fall through, so a cubic checks three points, a quadratic two and a line
            // one.
            case juce::Path::Iterator::cubicTo:
                if (!check(element.x3, element.y3))
                    return false;
                [[fallthrough]];
            case juce::Path::Iterator::quadraticTo:
                if (!check(element.x2, element.y2))
                    return false;
                [[fallthrough]];
            case juce::Path::Iterator::startNewSubPath:
            case juce::Path::Iterator::lineTo:
                if (!check(element.x1, element.y1))
                    return false;
                break;
            case juce::Path::Iterator::closePath:
                break;
        }
    }
    return true;
}

// The area to fill, as a path and the transform to bitmap pixels: the source
// itself when it is safe and all its figures are closed; otherwise, in
// `scratch`, a copy in pixels with every open figure closed (as fills do)
// and far-away or non-finite points made harmless.
std::pair<const juce::Path*, juce::AffineTransform> fillArea(const juce::Path& source, const juce::AffineTransform& transform,
                                                             const juce::Rectangle<double>& box, juce::Path& scratch)
{
    // The caller must keep both source and scratch alive while it uses the result, which points to
    // one of them.
    bool safe = true;
    bool open = false;
    bool allClosed = true;
    auto check = [&](float x, float y) {
        transform.transformPoint(x, y);
        safe = safe && std::isfinite(x) && std::isfinite(y) && box.contains(DevicePoint(x, y));
    };
    for (juce::Path::Iterator element(source); element.next();)
    {
        switch (element.elementType)
        {
            case juce::Path::Iterator::startNewSubPath:
                // A new figure that starts while the last is still open shows that the last was
                // never closed. The test after the loop does the same for the final figure.
                allClosed = allClosed && !open;
                open = true;
                check(element.x1, element.y1);
                break;
            case juce::Path::Iterator::lineTo: check(element.x1, element.y1); break;
            case juce::Path::Iterator::quadraticTo:
                check(element.x1, element.y1);
                check(element.x2, element.y2);
                break;
            case juce::Path::Iterator::cubicTo:
                check(element.x1, element.y1);
                check(element.x2, element.y2);
                check(element.x3, element.y3);
                break;
            case juce::Path::Iterator::closePath: open = false; break;
        }
    }
    allClosed = allClosed && !open;
    // The usual case for closed shapes: the source is used in place and nothing is copied.
    if (safe && allClosed)
        return {&source, transform};
    if (!safe)
    {
        scratch = safeAreas(source, transform, box);
        // safeAreas has already mapped the points to pixels, so the identity goes with them.
        // Returning the transform here would apply it twice.
        return {&scratch, juce::AffineTransform()};
    }

    // This copy stays in the source's own coordinates, so the transform is returned with it. Only
    // the missing closing edges are added, and curves stay curves.
    scratch.clear();
    open = false;
    for (juce::Path::Iterator element(source); element.next();)
    {
        switch (element.elementType)
        {
            case juce::Path::Iterator::startNewSubPath:
                // The figure before must be closed before the next one starts, since closeSubPath
                // acts on the current figure.
                if (open)
                    scratch.closeSubPath();
                scratch.startNewSubPath(element.x1, element.y1);
                open = true;
                break;
            case juce::Path::Iterator::lineTo: scratch.lineTo(element.x1, element.y1); break;
            case juce::Path::Iterator::quadraticTo: scratch.quadraticTo(element.x1, element.y1, element.x2, element.y2); break;
            case juce::Path::Iterator::cubicTo:
                scratch.cubicTo(element.x1, element.y1, element.x2, element.y2, element.x3, element.y3);
                break;
            case juce::Path::Iterator::closePath:
                scratch.closeSubPath();
                open = false;
                break;
        }
    }
    if (open)
        scratch.closeSubPath();
    return {&scratch, transform};
}
} // namespace

void CoreGraphicsContext::drawPath(const CoreGraphicsGeometry& geometry, const juce::PathStrokeType* stroke)
{
    unsigned char* pixels = m_bitmap->createBitmapDataPointer();
    if (pixels == nullptr)
        return;
    const int width = m_bitmap->getWidth();
    const int height = m_bitmap->getHeight();
    const juce::AffineTransform toDevice = deviceTransform();

    // Strokes are widened after the transform, so their width is in pixels.
    const juce::Rectangle<double> box = safeBox(width, height);
    // The outline and scratch paths are declared outside the branches because area keeps a pointer
    // into one of them until the coverage has been built.
    juce::Path outline;
    juce::Path scratch;
    std::pair<const juce::Path*, juce::AffineTransform> area;
    if (stroke != nullptr)
    {
        // safeLines returns pixels and so is stroked without a transform, while the original path
        // still needs toDevice.
        if (isSafe(geometry.getPath(), toDevice, box))
            stroke->createStrokedPath(outline, geometry.getPath(), toDevice);
        else
            stroke->createStrokedPath(outline, safeLines(geometry.getPath(), toDevice, box));
        // The outline is already in pixels, hence the identity. It is checked again because
        // widening can push points past the box.
        area = fillArea(outline, juce::AffineTransform(), box, scratch);
    }
    else
    {
        area = fillArea(geometry.getPath(), toDevice, box, scratch);
    }

    // Coverage is worked out one column wider than the bitmap and then cut
    // to it, so that shapes reaching the right edge cover its pixels fully.
    const juce::Rectangle<int> wider(0, 0, width + 1, height);
    juce::EdgeTable coverage(wider, *area.first, area.second);
    coverage.clipToRectangle(juce::Rectangle<int>(0, 0, width, height));
    // Leaves before the clip mask is allocated and filled when nothing falls on the bitmap.
    if (coverage.isEmpty())
        return;

    // The clipping geometry becomes a coverage mask that scales each pixel's
    // level (JUCE's edge-table intersection copies overlapping memory).
    std::vector<uint8_t> clipMask;
    // A clipping geometry without any path counts as no clipping, so drawing is then not limited.
    if (m_clipping != nullptr && !m_clipping->isEmpty())
    {
        juce::Path clipScratch;
        const auto clip = fillArea(m_clipping->getPath(), toDevice, box, clipScratch);
        // Built with the same extra column as the shape, so that a clip reaching the right edge
        // lets the last pixels through fully.
        juce::EdgeTable clipCoverage(wider, *clip.first, clip.second);
        clipCoverage.clipToRectangle(juce::Rectangle<int>(0, 0, width, height));
        // Starts at zero, so pixels that the clipping shape does not touch receive no colour.
        clipMask.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
        MaskFill maskFill(clipMask.data(), width);
        clipCoverage.iterate(maskFill);
    }

    const juce::PixelARGB colour = toColour(m_brush).getPixelARGB();
    // createBitmapData allows only 1 or 4 bytes per pixel, so the other branch can take 4 as
    // given.
    if (m_bitmap->getBytesPerPixel() == 1)
    {
        SolidFill<juce::PixelAlpha> fill(pixels, width, 1, colour);
        iterateClipped(coverage, fill, clipMask, width);
    }
    else
    {
        SolidFill<juce::PixelARGB> fill(pixels, width, 4, colour);
        iterateClipped(coverage, fill, clipMask, width);
    }
}

void CoreGraphicsContext::fillGeometry(const std::shared_ptr<Geometry>& geometry)
{
    const CoreGraphicsGeometry* own = asOwnGeometry(geometry);
    if (own == nullptr)
        throw std::invalid_argument("In CoreGraphicsContext::fillGeometry: geometry is of incorrect type");
    // The null stroke makes drawPath fill the geometry itself.
    drawPath(*own, nullptr);
}

void CoreGraphicsContext::strokeGeometry(const std::shared_ptr<Geometry>& geometry, const StrokeStyle& style)
{
    const CoreGraphicsGeometry* own = asOwnGeometry(geometry);
    if (own == nullptr)
        throw std::invalid_argument("In CoreGraphicsContext::strokeGeometry: geometry is of incorrect type");
    // A width that is zero, negative or NaN becomes one pixel. The current transform does not
    // scale the width.
    const juce::PathStrokeType stroke(style.width > 0.0f ? style.width : 1.0f);
    drawPath(*own, &stroke);
}

bool CoreGraphicsContext::loadTypeface(const std::string& /*name*/, const velk::files::File& /*file*/)
{
    // The name and the file are not used, so success is reported without reading anything.
    return true;
}

std::shared_ptr<Font> CoreGraphicsContext::createFont(const std::string& name, const FontProperties& properties)
{
    return std::make_shared<CoreTextFont>(name, properties.size);
}

void CoreGraphicsContext::setFont(const std::shared_ptr<Font>& font)
{
    m_font = font;
    // Cleared for a null font too, so drawText then throws instead of going back to the default
    // font.
    m_defaultFontPending = false;
}

void CoreGraphicsContext::drawText(const Rectangle& rectangle, const std::string& text, TextAlignment horizontal,
                                   TextAlignment vertical)
{
    // Must come before the lock below, because the font's constructor takes the same mutex and
    // would block for good.
    if (m_defaultFontPending)
        setFont(createFont("Verdana", FontProperties{12.0f, 2, 0}));
    const auto* font = dynamic_cast<const CoreTextFont*>(m_font.get());
    if (font == nullptr)
        throw std::runtime_error("In CoreGraphicsContext::drawText: Current font is null or of invalid type");
    // Without a created bitmap there is no surface, so text is skipped without an error, as
    // drawPath does for shapes.
    if (!m_bitmap->m_context.isValid())
        return;

    // A rectangle reaching far beyond the bitmap is cut to a margin around it.
    const juce::Rectangle<double> box = safeBox(m_bitmap->getWidth(), m_bitmap->getHeight());
    // The rectangle is in bitmap pixels with y pointing down, and m_transform is not applied to
    // it. The rectangle's value comes first in each call, so a NaN stays NaN and is caught by the
    // size test below.
    const float left = std::max(rectangle.left, static_cast<float>(box.getX()));
    const float right = std::min(rectangle.right, static_cast<float>(box.getRight()));
    const float top = std::max(rectangle.top, static_cast<float>(box.getY()));
    const float bottom = std::min(rectangle.bottom, static_cast<float>(box.getBottom()));
    const float width = right - left;
    const float height = bottom - top;
    // Written as a negation so that a NaN width or height returns here too, along with empty and
    // reversed rectangles.
    if (!(width > 0.0f) || !(height > 0.0f))
        return;

    const std::lock_guard<std::mutex> lock(textMutex());
    juce::AttributedString attributed;
    // Lines always start at the top of the layout, and the vertical alignment is added as an
    // offset further down.
    attributed.setJustification(juce::Justification(horizontalFlag(horizontal) | juce::Justification::top));
    attributed.setWordWrap(juce::AttributedString::byWord);
    attributed.append(toJuceText(text), font->getFont(), toColour(m_brush));

    juce::TextLayout layout;
    layout.createLayout(attributed, width);

    // One line is as high as its ascent plus descent; several lines span
    // from the first line's top to the last line's bottom.
    const float textHeight = layout.getHeight();
    float offset = 0.0f;
    // For a height of 50 and a text height of 14, trailing gives 36 and centred gives 18. Text
    // taller than the rectangle gets a negative offset and loses its upper part to the clip
    // region.
    if (vertical == TextAlignment::Trailing)
        offset = height - textHeight;
    else if (vertical == TextAlignment::Center)
        offset = (height - textHeight) / 2.0f;

    juce::Graphics g(m_bitmap->m_context);
    if (m_clipping != nullptr && !m_clipping->isEmpty())
    {
        juce::Path scratch;
        const auto clip = fillArea(m_clipping->getPath(), deviceTransform(), box, scratch);
        // Each reduction intersects with the region so far, so text must lie inside both the
        // clipping geometry and the rectangle.
        g.reduceClipRegion(*clip.first, clip.second);
    }
    // Rounds outwards to whole pixels, so a rectangle from 10.4 to 30.4 clips from 10 to 31 and
    // edge pixels are not lost.
    g.reduceClipRegion(juce::Rectangle<float>(left, top, width, height).getSmallestIntegerContainer());
    layout.draw(g, juce::Rectangle<float>(left, top + offset, width, textHeight));
}

void CoreGraphicsContext::setTransform(const AffineTransform& transform)
{
    // The order a, b, c, d, tx, ty is what deviceTransform relies on when it picks entries by
    // index.
    m_transform[0] = transform.a;
    m_transform[1] = transform.b;
    m_transform[2] = transform.c;
    m_transform[3] = transform.d;
    m_transform[4] = transform.tx;
    m_transform[5] = transform.ty;
}

void CoreGraphicsContext::setClippingGeometry(const std::shared_ptr<Geometry>& geometry)
{
    // Null removes the clipping. A geometry of another class throws below and leaves the earlier
    // clipping in place.
    if (geometry == nullptr)
    {
        m_clipping.reset();
        return;
    }
    auto own = std::dynamic_pointer_cast<CoreGraphicsGeometry>(geometry);
    if (own == nullptr)
        throw std::invalid_argument("In CoreGraphicsContext::setClippingGeometry: geometry is of incorrect type");
    // The geometry is shared, not copied, and is transformed only when something is drawn. Later
    // changes to it, or to the transform, therefore move the clipping as well.
    m_clipping = std::move(own);
}

// Graphics ----------------------------------------------------------------------

namespace
{
std::shared_ptr<Geometry> rectanglePath(IBaseGraphics& graphics, const Rectangle& r)
{
    // Asking the graphics object for the geometry gives one of its own class, which its fill and
    // clipping calls insist on.
    auto geometry = graphics.createGeometry();
    geometry->beginFigure({r.left, r.top}, Geometry::Winding, true);
    geometry->addLineTo({r.right, r.top});
    geometry->addLineTo({r.right, r.bottom});
    geometry->addLineTo({r.left, r.bottom});
    // Closing the figure lets fillArea use the path as it stands when its points lie within the
    // box.
    geometry->endFigure(true);
    return geometry;
}
} // namespace

void Graphics::fillRectangle(const Rectangle& rectangle)
{
    fillGeometry(rectanglePath(*this, rectangle));
}

void Graphics::setClippingRectangle(const Rectangle& rectangle)
{
    // Replaces the earlier clipping rather than intersecting with it. The context's shared pointer
    // keeps the temporary geometry alive.
    setClippingGeometry(rectanglePath(*this, rectangle));
}
} // namespace velk::graphics
