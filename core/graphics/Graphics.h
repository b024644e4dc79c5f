#pragma once

// A small drawing interface for off-screen renderers: paths filled or stroked
// under a transform and a clipping path, and text in a rectangle.
//
// Coordinates of paths, the clipping path and the transform have their origin
// at the bitmap's bottom-left corner with y growing upwards (the first buffer
// row is the top row). drawText takes its rectangle top-down instead, with y
// growing downwards from the top row, whatever the transform.
//
// Rendering is JUCE's software renderer with FreeType fonts; errors are
// reported only as std::runtime_error or std::invalid_argument.

#include "core/files/File.h"
#include "core/graphics/BitmapData.h"
#include "core/graphics/GraphicsTypes.h"

#include <juce_graphics/juce_graphics.h>

#include <memory>
#include <string>

namespace velk::graphics
{
/** A path of figures made of straight and cubic segments. */
class Geometry
{
public:
    enum FillMode
    {
        Winding = 0,
        Alternate = 1
    };

    virtual ~Geometry() = default;
    /** Starts a new figure at `point`. */
    virtual void beginFigure(const Point& point, FillMode mode = Winding, bool filled = true) = 0;
    virtual void endFigure(bool close) = 0;
    virtual void addLineTo(const Point& point) = 0;
    virtual void addBezierTo(const Point& control1, const Point& control2, const Point& end) = 0;
    virtual Point getCurrentPoint() = 0;
};

class Font
{
public:
    virtual ~Font() = default;
    virtual Size measureText(const std::string& text) = 0;
};

class IBaseGraphics
{
public:
    virtual ~IBaseGraphics() = default;

    virtual void beginDraw() = 0;
    virtual void endDraw() = 0;
    virtual void clearAll(const Color& color) = 0;
    virtual void setSolidBrush(const Color& color) = 0;
    virtual std::shared_ptr<Geometry> createGeometry() = 0;
    virtual void fillGeometry(const std::shared_ptr<Geometry>& geometry) = 0;
    virtual void strokeGeometry(const std::shared_ptr<Geometry>& geometry, const StrokeStyle& style) = 0;
    virtual bool loadTypeface(const std::string& name, const velk::files::File& file) = 0;
    virtual std::shared_ptr<Font> createFont(const std::string& name, const FontProperties& properties) = 0;
    virtual void setFont(const std::shared_ptr<Font>& font) = 0;
    virtual void drawText(const Rectangle& rectangle, const std::string& text, TextAlignment horizontal,
                          TextAlignment vertical) = 0;
    virtual void setTransform(const AffineTransform& transform) = 0;
    virtual void setClippingGeometry(const std::shared_ptr<Geometry>& geometry) = 0;
};

/** A path in context coordinates; it needs no context of its own here. */
class CoreGraphicsGeometry : public Geometry
{
public:
    void beginFigure(const Point& point, FillMode mode = Winding, bool filled = true) override;
    /** Closes the figure when `close`; the current point then returns to its start. */
    void endFigure(bool close) override;
    /** Ignored while no figure has been begun. */
    void addLineTo(const Point& point) override;
    void addBezierTo(const Point& control1, const Point& control2, const Point& end) override;
    /** (0, 0) for an empty path. */
    Point getCurrentPoint() override;

    const juce::Path& getPath() const noexcept { return m_path; }
    bool isEmpty() const noexcept { return m_path.isEmpty(); }

private:
    juce::Path m_path;
    Point m_start;
    Point m_current;
    bool m_hasCurrentPoint = false;
};

class CoreTextFont : public Font
{
public:
    /** "Verdana" is served by "DejaVu Sans"; `size` is the em size in points
        (one point is one pixel of the bitmap; at most 4096, 12 when not positive). */
    CoreTextFont(const std::string& name, float size);

    /** Width of the text on one line and the font's line height. */
    Size measureText(const std::string& text) override;

    const juce::Font& getFont() const noexcept { return m_font; }

private:
    juce::Font m_font;
};

class CoreGraphicsContext : public IBaseGraphics
{
public:
    /** Draws into `bitmap`, which must be a CoreGraphicsBitmapData and outlive
        this context; otherwise throws std::invalid_argument. Starts with an
        opaque black brush, "Verdana" at 12 points and the identity transform. */
    explicit CoreGraphicsContext(BaseBitmapData* bitmap);

    /** Do nothing. */
    void beginDraw() override;
    void endDraw() override;
    /** Every byte of the bitmap becomes 0; the colour is not used. */
    void clearAll(const Color& color) override;
    /** The colour of fills, strokes and text. */
    void setSolidBrush(const Color& color) override;
    std::shared_ptr<Geometry> createGeometry() override;
    /** Non-zero winding, anti-aliased, inside the clipping path; figures left
        open are filled as if closed, and figures holding a point that is not
        finite are left out. Throws std::invalid_argument for a geometry that
        is not a CoreGraphicsGeometry. */
    void fillGeometry(const std::shared_ptr<Geometry>& geometry) override;
    /** In the brush colour, style.width pixels wide (1 when not positive);
        the width is not scaled by the transform. Same failure as fillGeometry. */
    void strokeGeometry(const std::shared_ptr<Geometry>& geometry, const StrokeStyle& style) override;
    /** Returns true and does nothing. */
    bool loadTypeface(const std::string& name, const velk::files::File& file) override;
    std::shared_ptr<Font> createFont(const std::string& name, const FontProperties& properties) override;
    void setFont(const std::shared_ptr<Font>& font) override;
    /** Lays the text out in the current font, wrapped to the rectangle's width
        and placed in it by the alignments (Justified as Leading), in the brush
        colour, clipped to the rectangle and the clipping path. Throws
        std::runtime_error when the current font is null or not a CoreTextFont. */
    void drawText(const Rectangle& rectangle, const std::string& text, TextAlignment horizontal,
                  TextAlignment vertical) override;
    /** Applies to filled and stroked paths and to the clipping path, not to text. */
    void setTransform(const AffineTransform& transform) override;
    /** Null, or a geometry without figures, removes the clipping. Throws
        std::invalid_argument for a geometry that is not a CoreGraphicsGeometry. */
    void setClippingGeometry(const std::shared_ptr<Geometry>& geometry) override;

private:
    // From context coordinates (bottom-up, through the transform) to the
    // image's top-down pixels.
    juce::AffineTransform deviceTransform() const;
    void drawPath(const CoreGraphicsGeometry& geometry, const juce::PathStrokeType* stroke);

    CoreGraphicsBitmapData* m_bitmap;
    Color m_brush = StockColors::Black;
    double m_transform[6] = {1.0, 0.0, 0.0, 1.0, 0.0, 0.0};
    std::shared_ptr<CoreGraphicsGeometry> m_clipping;
    std::shared_ptr<Font> m_font;
    bool m_defaultFontPending = true; // until setFont or the first text
};

class Graphics : public CoreGraphicsContext
{
public:
    using CoreGraphicsContext::CoreGraphicsContext;

    /** Fills the path (left, top), (right, top), (right, bottom), (left, bottom). */
    void fillRectangle(const Rectangle& rectangle);
    /** Clips to that same path. */
    void setClippingRectangle(const Rectangle& rectangle);
};
} // namespace velk::graphics
