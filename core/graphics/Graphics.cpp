#include "core/graphics/Graphics.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace velk::graphics
{
namespace
{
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
    static std::mutex mutex;
    return mutex;
}

const CoreGraphicsGeometry* asOwnGeometry(const std::shared_ptr<Geometry>& geometry)
{
    return dynamic_cast<const CoreGraphicsGeometry*>(geometry.get());
}
} // namespace

// Geometry --------------------------------------------------------------------

void CoreGraphicsGeometry::beginFigure(const Point& point, FillMode /*mode*/, bool /*filled*/)
{
    m_path.startNewSubPath(point.x, point.y);
    m_start = m_current = point;
    m_hasCurrentPoint = true;
}

void CoreGraphicsGeometry::endFigure(bool close)
{
    if (close && m_hasCurrentPoint)
    {
        m_path.closeSubPath();
        m_current = m_start;
    }
}

void CoreGraphicsGeometry::addLineTo(const Point& point)
{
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
    const std::lock_guard<std::mutex> lock(textMutex());
    juce::String family = juce::String::fromUTF8(name.c_str());
    if (family == "Verdana")
        family = "DejaVu Sans";
    m_font = juce::Font(family, 12.0f, juce::Font::plain).withPointHeight(size > 0.0f ? size : 12.0f);
}

Size CoreTextFont::measureText(const std::string& text)
{
    const std::lock_guard<std::mutex> lock(textMutex());
    return {m_font.getStringWidthFloat(juce::String::fromUTF8(text.c_str())), m_font.getHeight()};
}

// Context -----------------------------------------------------------------------

CoreGraphicsContext::CoreGraphicsContext(BaseBitmapData* bitmap)
    : m_bitmap(dynamic_cast<CoreGraphicsBitmapData*>(bitmap))
{
    if (m_bitmap == nullptr)
        throw std::invalid_argument("In CoreGraphicsContext::CoreGraphicsContext: Bitmap is of incorrect type");
    setSolidBrush(StockColors::Black);
    setFont(createFont("Verdana", FontProperties{12.0f, 2, 0}));
    setTransform(AffineTransform{});
}

void CoreGraphicsContext::beginDraw() {}

void CoreGraphicsContext::endDraw() {}

void CoreGraphicsContext::clearAll(const Color& /*color*/)
{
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
    const juce::AffineTransform user(static_cast<float>(m_transform[0]), static_cast<float>(m_transform[2]),
                                     static_cast<float>(m_transform[4]), static_cast<float>(m_transform[1]),
                                     static_cast<float>(m_transform[3]), static_cast<float>(m_transform[5]));
    const juce::AffineTransform flip(1.0f, 0.0f, 0.0f, 0.0f, -1.0f, static_cast<float>(m_bitmap->getHeight()));
    return user.followedBy(flip);
}

void CoreGraphicsContext::applyClipping(juce::Graphics& g) const
{
    if (m_clipping != nullptr && !m_clipping->isEmpty())
        g.reduceClipRegion(m_clipping->getPath(), deviceTransform());
}

namespace
{
// Blends one colour into rows of a bitmap as an edge table's coverage says.
template <class PixelType>
class SolidFill
{
public:
    SolidFill(uint8_t* pixels, int width, int bytesPerPixel, const juce::PixelARGB& colour)
        : m_pixels(pixels),
          m_lineStride(static_cast<std::size_t>(width) * static_cast<std::size_t>(bytesPerPixel)),
          m_width(width),
          m_colour(colour)
    {
    }

    void setEdgeTableYPos(int y) { m_line = reinterpret_cast<PixelType*>(m_pixels + static_cast<std::size_t>(y) * m_lineStride); }
    void handleEdgeTablePixel(int x, int level) { handleEdgeTableLine(x, 1, level); }
    void handleEdgeTablePixelFull(int x) { handleEdgeTableLineFull(x, 1); }

    void handleEdgeTableLine(int x, int count, int level)
    {
        if (level >= 255)
            return handleEdgeTableLineFull(x, count);
        juce::PixelARGB partial = m_colour;
        partial.multiplyAlpha(level);
        for (int end = std::min(x + count, m_width); x < end; ++x)
            m_line[x].blend(partial);
    }

    void handleEdgeTableLineFull(int x, int count)
    {
        const int end = std::min(x + count, m_width);
        if (x >= end)
            return;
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
} // namespace

namespace
{
using Polygon = std::vector<juce::Point<double>>;

// Sutherland-Hodgman against one side of a box. Cutting a closed figure to a
// convex box keeps the winding number of every point inside the box.
template <typename Inside, typename Cut>
void cutPolygon(Polygon& polygon, Inside inside, Cut cut)
{
    Polygon out;
    out.reserve(polygon.size() + 4);
    for (std::size_t i = 0; i < polygon.size(); ++i)
    {
        const auto& previous = polygon[i == 0 ? polygon.size() - 1 : i - 1];
        const auto& current = polygon[i];
        if (inside(current))
        {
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

// Flattened figures, without those holding a point that is not finite, cut
// to the box.
juce::Path safeFigures(const juce::Path& source, const juce::AffineTransform& transform, const juce::Rectangle<double>& box)
{
    std::vector<Polygon> figures;
    juce::PathFlatteningIterator segments(source, transform);
    bool finite = true;
    auto finish = [&] {
        if (!finite && !figures.empty())
            figures.pop_back();
        finite = true;
    };
    while (segments.next())
    {
        if (segments.subPathIndex == 0)
        {
            finish();
            figures.emplace_back();
            figures.back().push_back({segments.x1, segments.y1});
            finite = std::isfinite(segments.x1) && std::isfinite(segments.y1);
        }
        if (figures.empty())
            continue;
        figures.back().push_back({segments.x2, segments.y2});
        finite = finite && std::isfinite(segments.x2) && std::isfinite(segments.y2);
    }
    finish();

    using P = juce::Point<double>;
    const double left = box.getX(), right = box.getRight(), top = box.getY(), bottom = box.getBottom();
    auto atX = [](const P& a, const P& b, double x) { return P(x, a.y + (b.y - a.y) * (x - a.x) / (b.x - a.x)); };
    auto atY = [](const P& a, const P& b, double y) { return P(a.x + (b.x - a.x) * (y - a.y) / (b.y - a.y), y); };
    juce::Path out;
    for (Polygon& figure : figures)
    {
        cutPolygon(figure, [&](const P& p) { return p.x >= left; }, [&](const P& a, const P& b) { return atX(a, b, left); });
        cutPolygon(figure, [&](const P& p) { return p.x <= right; }, [&](const P& a, const P& b) { return atX(a, b, right); });
        cutPolygon(figure, [&](const P& p) { return p.y >= top; }, [&](const P& a, const P& b) { return atY(a, b, top); });
        cutPolygon(figure, [&](const P& p) { return p.y <= bottom; }, [&](const P& a, const P& b) { return atY(a, b, bottom); });
        if (figure.size() < 3)
            continue;
        out.startNewSubPath(static_cast<float>(figure[0].x), static_cast<float>(figure[0].y));
        for (std::size_t i = 1; i < figure.size(); ++i)
            out.lineTo(static_cast<float>(figure[i].x), static_cast<float>(figure[i].y));
        out.closeSubPath();
    }
    return out;
}

// The path in bitmap pixels, ready for an edge table: every figure closed (a
// fill closes open figures), and far-away or non-finite points made harmless,
// since the edge table's integer arithmetic only holds near the bitmap.
juce::Path devicePath(const juce::Path& source, const juce::AffineTransform& transform, int width, int height)
{
    const double margin = 1024.0 + std::max(width, height);
    const juce::Rectangle<double> box(-margin, -margin, width + 2.0 * margin, height + 2.0 * margin);
    juce::Path out;
    bool open = false;
    bool safe = true;
    auto point = [&](float x, float y) {
        transform.transformPoint(x, y);
        safe = safe && std::isfinite(x) && std::isfinite(y) && box.contains(juce::Point<double>(x, y));
        return juce::Point<float>(x, y);
    };
    for (juce::Path::Iterator element(source); element.next();)
    {
        switch (element.elementType)
        {
            case juce::Path::Iterator::startNewSubPath:
                if (open)
                    out.closeSubPath();
                out.startNewSubPath(point(element.x1, element.y1));
                open = true;
                break;
            case juce::Path::Iterator::lineTo:
                out.lineTo(point(element.x1, element.y1));
                break;
            case juce::Path::Iterator::quadraticTo:
                out.quadraticTo(point(element.x1, element.y1), point(element.x2, element.y2));
                break;
            case juce::Path::Iterator::cubicTo:
                out.cubicTo(point(element.x1, element.y1), point(element.x2, element.y2), point(element.x3, element.y3));
                break;
            case juce::Path::Iterator::closePath:
                out.closeSubPath();
                open = false;
                break;
        }
    }
    if (open)
        out.closeSubPath();
    if (safe)
        return out;
    return safeFigures(source, transform, box);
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
    juce::Path shape;
    if (stroke != nullptr)
    {
        juce::Path outline;
        stroke->createStrokedPath(outline, geometry.getPath(), toDevice);
        shape = devicePath(outline, juce::AffineTransform(), width, height);
    }
    else
    {
        shape = devicePath(geometry.getPath(), toDevice, width, height);
    }

    // Coverage is worked out one column wider than the bitmap and then cut
    // to it, so that shapes reaching the right edge cover its pixels fully.
    const juce::Rectangle<int> wider(0, 0, width + 1, height);
    juce::EdgeTable coverage(wider, shape, juce::AffineTransform());
    if (m_clipping != nullptr && !m_clipping->isEmpty())
        coverage.clipToEdgeTable(
            juce::EdgeTable(wider, devicePath(m_clipping->getPath(), toDevice, width, height), juce::AffineTransform()));
    coverage.clipToRectangle(juce::Rectangle<int>(0, 0, width, height));
    if (coverage.isEmpty())
        return;

    const juce::PixelARGB colour = toColour(m_brush).getPixelARGB();
    if (m_bitmap->getBytesPerPixel() == 1)
    {
        SolidFill<juce::PixelAlpha> fill(pixels, width, 1, colour);
        coverage.iterate(fill);
    }
    else
    {
        SolidFill<juce::PixelARGB> fill(pixels, width, 4, colour);
        coverage.iterate(fill);
    }
}

void CoreGraphicsContext::fillGeometry(const std::shared_ptr<Geometry>& geometry)
{
    const CoreGraphicsGeometry* own = asOwnGeometry(geometry);
    if (own == nullptr)
        throw std::invalid_argument("In CoreGraphicsContext::fillGeometry: geometry is of incorrect type");
    drawPath(*own, nullptr);
}

void CoreGraphicsContext::strokeGeometry(const std::shared_ptr<Geometry>& geometry, const StrokeStyle& style)
{
    const CoreGraphicsGeometry* own = asOwnGeometry(geometry);
    if (own == nullptr)
        throw std::invalid_argument("In CoreGraphicsContext::strokeGeometry: geometry is of incorrect type");
    const juce::PathStrokeType stroke(style.width > 0.0f ? style.width : 1.0f);
    drawPath(*own, &stroke);
}

bool CoreGraphicsContext::loadTypeface(const std::string& /*name*/, const velk::files::File& /*file*/)
{
    return true;
}

std::shared_ptr<Font> CoreGraphicsContext::createFont(const std::string& name, const FontProperties& properties)
{
    return std::make_shared<CoreTextFont>(name, properties.size);
}

void CoreGraphicsContext::setFont(const std::shared_ptr<Font>& font)
{
    m_font = font;
}

void CoreGraphicsContext::drawText(const Rectangle& rectangle, const std::string& text, TextAlignment horizontal,
                                   TextAlignment vertical)
{
    const auto* font = dynamic_cast<const CoreTextFont*>(m_font.get());
    if (font == nullptr)
        throw std::runtime_error("In CoreGraphicsContext::drawText: Current font is null or of invalid type");
    if (!m_bitmap->m_context.isValid())
        return;

    const float width = rectangle.right - rectangle.left;
    const float height = rectangle.bottom - rectangle.top;
    if (!(width > 0.0f) || !(height > 0.0f))
        return;

    const std::lock_guard<std::mutex> lock(textMutex());
    juce::AttributedString attributed;
    attributed.setJustification(juce::Justification(horizontalFlag(horizontal) | juce::Justification::top));
    attributed.setWordWrap(juce::AttributedString::byWord);
    attributed.append(juce::String::fromUTF8(text.c_str()), font->getFont(), toColour(m_brush));

    juce::TextLayout layout;
    layout.createLayout(attributed, width);

    // One line is as high as its ascent plus descent; several lines span
    // from the first line's top to the last line's bottom.
    const float textHeight = layout.getHeight();
    float offset = 0.0f;
    if (vertical == TextAlignment::Trailing)
        offset = height - textHeight;
    else if (vertical == TextAlignment::Center)
        offset = (height - textHeight) / 2.0f;

    juce::Graphics g(m_bitmap->m_context);
    applyClipping(g);
    g.reduceClipRegion(juce::Rectangle<float>(rectangle.left, rectangle.top, width, height).getSmallestIntegerContainer());
    layout.draw(g, juce::Rectangle<float>(rectangle.left, rectangle.top + offset, width, textHeight));
}

void CoreGraphicsContext::setTransform(const AffineTransform& transform)
{
    m_transform[0] = transform.a;
    m_transform[1] = transform.b;
    m_transform[2] = transform.c;
    m_transform[3] = transform.d;
    m_transform[4] = transform.tx;
    m_transform[5] = transform.ty;
}

void CoreGraphicsContext::setClippingGeometry(const std::shared_ptr<Geometry>& geometry)
{
    if (geometry == nullptr)
    {
        m_clipping.reset();
        return;
    }
    auto own = std::dynamic_pointer_cast<CoreGraphicsGeometry>(geometry);
    if (own == nullptr)
        throw std::invalid_argument("In CoreGraphicsContext::setClippingGeometry: geometry is of incorrect type");
    m_clipping = std::move(own);
}

// Graphics ----------------------------------------------------------------------

namespace
{
std::shared_ptr<Geometry> rectanglePath(IBaseGraphics& graphics, const Rectangle& r)
{
    auto geometry = graphics.createGeometry();
    geometry->beginFigure({r.left, r.top}, Geometry::Winding, true);
    geometry->addLineTo({r.right, r.top});
    geometry->addLineTo({r.right, r.bottom});
    geometry->addLineTo({r.left, r.bottom});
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
    setClippingGeometry(rectanglePath(*this, rectangle));
}
} // namespace velk::graphics
