#pragma once

// An interactive plot: curves by id over a grid, draggable and selectable
// handles by id, an Alt-key crosshair with an info text supplied by the
// listeners, and an optional background spectrogram. Coordinates are
// normalised: x from 0 (left) to 1 (right), y from 0 (bottom) to 1 (top).
//
// setCurve and removeCurve may be called from any thread; everything else
// belongs to the message thread.

#include "core/PropertyContainer.h"
#include "core/Range.h"
#include "core/audio/Signals.h"
#include "ui/graphs/Axis.h"

#include "ui/graphs/Listeners.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace velk
{
class MapScale;

struct Curve
{
    Curve() = default;
    // Point i = (i / (n - 1), sample i) of the first channel.
    Curve(const audio::Signal32& samples, juce::Colour line, juce::Colour fill, float thickness);
    // Point i = (i / (n - 1), value i); the thickness stays 1.5.
    Curve(const juce::Array<float>& values, juce::Colour line, juce::Colour fill);
    virtual ~Curve() = default;
    Curve(const Curve&) = default;
    Curve& operator=(const Curve&) = default;

    juce::Array<juce::Point<float>> points;
    juce::Colour fillColour = juce::Colours::transparentBlack;
    juce::Colour lineColour = juce::Colours::black;
    float thickness = 1.5f;
    float fillBase = 0.0f;
    // At a whole pixel scale, the line is drawn column by column of device
    // pixels: in each, the rows within half the thickness of the line at
    // the column's centre (round joins), with partial coverage at the two
    // ends. For a jagged graph of about a point a column, composed (see
    // composedPaint) much cheaper than stroking its path, and within a
    // pixel of the stroke with round joins.
    bool columns = false;
};

class CurveEditor : public juce::Component
{
public:
    enum ColourIds
    {
        curveEditorBackgroundColourId = 0x2001300,
        curveEditorOutlineColourId = 0x2001301,
        curveEditorGridColourId = 0x2001302,
        curveEditorHandleTextColourId = 0x2001303
    };
    enum DragState
    {
        idle = 0,
        pressed = 1,
        dragging = 2,
        selecting = 3
    };

    struct Handle
    {
        enum Shape
        {
            none = 0,
            circle = 1,
            square = 2,
            triangle = 3,
            tee = 4
        };
        enum Guides
        {
            horizontalGuide = 0x01,
            verticalGuide = 0x10
        };

        float x = 0.0f;
        float y = 0.0f;
        float size = 0.0f;
        int shape = circle;
        int rotation = 2;
        juce::Colour colour = juce::Colours::black;
        int guides = 0;
        juce::String label;
        bool selected = false;
        bool selectable = false;

        // The outline one unit across, centred on the origin, turned by
        // rotation quarter turns.
        juce::Path getPath() const;
    };

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void handleDragStarted(CurveEditor*, int, Handle&) {}
        virtual void handleDragEnded(CurveEditor*, int, Handle&) {}
        virtual void handlePositionChanged(CurveEditor*, int, Handle&) {}
        virtual void handleFocusChanged(CurveEditor*, int) {}
        virtual void handleDoubleClick(CurveEditor*, int, Handle&) {}
        virtual void backGroundDoubleClick(CurveEditor*, juce::Point<float>) {}
        virtual void backGroundClick(CurveEditor*, juce::Point<float>, juce::ModifierKeys) {}
        virtual void getCursorInfoFromPoint(CurveEditor*, juce::Point<float>, juce::String&) {}
    };

    CurveEditor();
    ~CurveEditor() override;

    virtual void handleDragStarted(int, Handle&) {}
    virtual void handleDragEnded(int, Handle&) {}
    virtual void handlePositionChanged(int, Handle&) {}
    virtual void handleFocusChanged(int) {}
    virtual void handleDoubleClick(int, Handle&) {}
    virtual void backGroundDoubleClick(juce::Point<float>) {}
    virtual void backGroundClick(juce::Point<float>, juce::ModifierKeys) {}
    virtual void getCursorInfoFromPoint(juce::Point<float>, juce::String& text) { text.clear(); }

    void addListener(Listener* l);
    void removeListener(Listener* l);

    // Any thread. Leaves the repaint to the caller.
    void setCurve(int id, const Curve& curve);
    // Message thread. As setCurve, then repaints only what the change can
    // touch: strips of columns around the moved points, from the old to the
    // new curve. The whole editor when the curve's look or number of points
    // changed, or when a point is not finite or runs back in x.
    void setCurveAndRepaint(int id, const Curve& curve);
    // Any thread. Repaints when a curve was removed (posted from other threads).
    void removeCurve(int id);
    bool hasCurve(int id) const;
    // A copy of the curve (a default one when missing).
    Curve getCurve(int id) const;

    void removeHandle(int id) { handles.remove(id); }
    void unSelectHandles();
    juce::Array<int> getSelectedHandleIds() const;
    int getHandleFromPoint(juce::Point<int> p) const;

    void paintHandles(juce::Graphics& g, bool drawShapes, bool drawGuides);
    // One column per frame, rows spaced by the frequency mapping between the
    // range's ends; an empty list clears the image.
    void setBackgroundSpectrogram(const std::vector<audio::Signal32>& frames, const types::Range<float>& levels,
                                  std::shared_ptr<BaseValueMapping> frequencyMapping,
                                  const types::Range<float>& frequencies, double sampleRate);
    const juce::Image& getBackgroundImage() const { return backgroundImage; }

    // The area (in the editor's coordinates) whose every pixel a paint at
    // this pixel scale makes opaque, whatever lies beneath; empty when none.
    juce::Rectangle<int> getOpaqueArea(float scale) const;

    // Normalised point to pixels and back.
    juce::Point<float> toPixels(float x, float y) const;
    juce::Point<float> toNormalised(juce::Point<int> p) const;

    DragState getDragState() const { return dragState; }
    int getFocusedHandleId() const { return focusedHandleId; }
    int getHoveredHandleId() const { return hoveredHandleId; }
    bool isInfoVisible() const { return infoVisible; }
    bool isCrosshairActive() const { return crosshairActive; }

    void mouseMove(const juce::MouseEvent& e) override;
    void mouseEnter(const juce::MouseEvent&) override {}
    void mouseExit(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
    void modifierKeysChanged(const juce::ModifierKeys& modifiers) override;
    void focusGained(FocusChangeType) override {}
    void focusLost(FocusChangeType) override {}

    // Owner settings, written directly.
    float horizontalMargin = 0.0f, verticalMargin = 0.0f;
    juce::HashMap<int, Handle> handles;
    juce::String cursorInfo;
    bool selectionEnabled = false;
    bool crosshairEnabled = false;
    Axis* xAxis = nullptr;
    Axis* yAxis = nullptr;
    std::vector<float> yGrid, xGrid;
    // With a plain opaque background at a whole pixel scale, the picture is
    // composed at that scale in one of the editor's own and copied out once,
    // and the curves' fills are blended there by the editor, several times
    // faster than the renderer and to the same pixels. Worth it where fills
    // cover much of the editor; costs a copy of the clip's bounds.
    bool composedPaint = false;

protected:
    void updateCrosshairCursor(bool show, juce::Point<int> point);
    void callFocusChanged(int id);

    template <typename Fn>
    void callListeners(Fn&& fn)
    {
        graphs::callEach(listeners, fn);
    }

    std::vector<Listener*> listeners;
    mutable juce::CriticalSection curveLock;
    juce::HashMap<int, Curve> curves;
    int focusedHandleId = -1;
    int hoveredHandleId = -1;
    DragState dragState = idle;
    juce::Point<int> selectionAnchor;
    juce::Rectangle<int> selectionRectangle;
    bool infoVisible = false;
    juce::Point<float> infoPosition;
    bool crosshairActive = false;
    juce::Image backgroundImage;

private:
    // What the background and its grid lines are drawn from.
    struct Backdrop
    {
        // A handle's guide line at x (vertical) or y, in pixels.
        struct Guide
        {
            float at = 0.0f;
            bool vertical = false;
            juce::Colour colour;
            bool operator==(const Guide&) const = default;
        };
        int width = 0, height = 0, factor = 0;
        juce::Colour background, grid;
        std::vector<float> columns, rows;
        // The handles' guides, kept in the composed picture's backdrop.
        std::vector<Guide> guides;
        bool operator==(const Backdrop&) const = default;
    };
    void paintGrid(juce::Graphics& g, const Backdrop& backdrop) const;
    // What lies over the background: the selection, guides, curves, handles,
    // the info box, the outline and the shadow. Composed outside a selection,
    // the guides are the backdrop's.
    void paintOverBackground(juce::Graphics& g, juce::Image* composed, juce::Rectangle<int> composedArea, int factor,
                             const std::vector<Curve>* curves = nullptr);
    // Fills go to composed when given: blended there over composedArea (its
    // pixels) at factor pixels a unit. The curves are those given, else a
    // copy taken under the lock.
    void drawCurves(juce::Graphics& g, juce::Image* composed, juce::Rectangle<int> composedArea, int factor,
                    const std::vector<Curve>* given = nullptr);
    // The curve's points in pixels as drawCurves draws them; empty when one
    // is not finite or lies left of the one before.
    std::vector<juce::Point<float>> tracedPixels(const Curve& curve) const;
    void postRepaint();

    // The plain background with its grid at backdrop.factor pixels a unit.
    Backdrop backdrop;
    juce::Image backdropImage;
    // The composed picture (composedPaint) and a row of one fill's colour.
    juce::Image composedImage;
    std::vector<juce::uint8> fillPattern;
    // The backdrop with a fill's colour blended over all of it, which the
    // first fill's runs of whole coverage copy instead of blending; made at
    // the second composing paint over one backdrop, so that a backdrop
    // that changes at every paint (a dragged guide) is blended as it is.
    juce::Image blendedBackdrop;
    juce::PixelARGB blendedColour;
    int backdropPaints = 0;
    void blendBackdrop(juce::PixelARGB colour);
    // A curve's line (index: its place in the drawing order) stroked into
    // the composed picture over area, pixel for pixel as the renderer does;
    // the coverage is kept from paint to paint while the line stays.
    void fillStroke(juce::Image& composed, juce::Rectangle<int> area, int factor, size_t index, const juce::Path& line,
                    const juce::PathStrokeType& type, juce::Colour colour);
    // A column's rows [top, bottom) in 1/256 device pixels.
    struct ColumnSpan
    {
        int top = 0, bottom = 0;
    };
    // A columns curve's line drawn as its spans; false when it cannot be
    // (not at a whole scale, or a point not finite or running back in x),
    // leaving it to the stroke.
    bool drawColumns(juce::Graphics& g, juce::Image* composed, juce::Rectangle<int> composedArea, int factor,
                     const Curve& curve);
    // The spans in one colour: through the context as rectangle lists, or
    // blended into the composed picture over area as the renderer fills
    // those lists.
    void fillColumns(juce::Graphics& g, juce::Image* composed, juce::Rectangle<int> area, int factor,
                     const std::vector<ColumnSpan>& spans, juce::Colour colour);
    std::vector<ColumnSpan> lineSpans;
    struct KeptStroke
    {
        juce::Path line;
        int factor = 0;
        float width = 0.0f;
        juce::Rectangle<int> bounds;
        std::optional<juce::EdgeTable> table;
    };
    std::vector<KeptStroke> strokes;
    // Everything over the backdrop that the composed picture is drawn from,
    // as it stood after the last composing paint.
    struct Scene
    {
        std::vector<int> curveIds;
        std::vector<Curve> curves;
        std::vector<std::pair<int, Handle>> handles;
        int hovered = -1, focused = -1;
        DragState drag = idle;
        juce::Rectangle<int> selection;
        bool info = false, crosshair = false;
        juce::Point<float> infoAt;
        juce::String text;
        juce::Colour outline, handleText, shadow;
        const juce::LookAndFeel* look = nullptr;
        float horizontalMargin = 0.0f, verticalMargin = 0.0f;
        bool operator==(const Scene&) const;
        bool sameBesideCurves(const Scene&) const;
    };
    // Where the curve's picture can differ from previous's (none: it was
    // missing), in the editor's pixels; nullopt when anywhere.
    std::optional<std::vector<juce::Rectangle<int>>> changedAreas(const Curve* previous, const Curve& curve) const;
    // Composes part (composedImage's pixels) at f pixels a unit and keeps it.
    void composePart(juce::Rectangle<int> part, int f, const std::vector<Curve>& sceneCurves);
    std::vector<juce::uint8> marginPixels;
    Scene currentScene() const;
    // The pixels of composedImage that hold composedScene over the current
    // backdrop; a paint within them over the same scene only copies out.
    Scene composedScene;
    juce::RectangleList<int> composedValid;
    // Set while the composed picture's area still waits for the backdrop's
    // pixels; restoreBackdrop copies them.
    bool backdropPending = false;
    void restoreBackdrop(juce::Rectangle<int> area);
    // The background spectrogram stretched over the editor with its grid, at
    // spectrogramBackdrop.factor pixels a unit, made from the image of
    // generation spectrogramGeneration; a new image bumps backgroundGeneration.
    // Made at an image's second paint: one that changes at every paint is
    // drawn directly.
    Backdrop spectrogramBackdrop;
    juce::Image spectrogramImage;
    uint64_t backgroundGeneration = 0, spectrogramGeneration = 0, paintedGeneration = ~uint64_t(0);
    // The spectrogram's map of bins to rows and what it was made for (the
    // mapping is held, so that its address stands for it), and the rows'
    // scratch, kept from one spectrogram to the next.
    struct RowMap
    {
        std::shared_ptr<BaseValueMapping> mapping;
        int bins = 0, rows = 0;
        double from = 0.0, to = 0.0, half = 0.0;
        std::unique_ptr<MapScale> scale;
    };
    RowMap rowMap;
    audio::Signal32 spectrogramRows;
    std::vector<float> spectrogramIndices;
    // Every pixel of backgroundImage is opaque: the picture then holds only
    // the inside of the outline, copied, and the grid's ends on the outline
    // are drawn directly.
    bool backgroundOpaque = false;
    // The background image's placement: stretched over the inside of the outline.
    juce::AffineTransform backgroundStretch() const;
    void drawBackgroundImage(juce::Graphics& g) const;

    juce::Point<int> pressPosition;
    // Set while a repaint posted from another thread is pending.
    std::shared_ptr<std::atomic<bool>> repaintPending = std::make_shared<std::atomic<bool>>(false);
    // Made on the message thread; other threads only copy it.
    juce::Component::SafePointer<CurveEditor> self;
};
} // namespace velk
