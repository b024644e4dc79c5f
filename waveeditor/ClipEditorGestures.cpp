// The clip editor's mouse gestures: hit testing and cursors, the selection
// tools, the zoom rectangle, dragging a selection to move, copy or mix its
// audio, the double click between anchors and Delete on a dragged anchor.

#include "waveeditor/ClipEditor.h"

#include "Applications/Tessiva/BaseApplication.h"
#include "core/LanguageCode.h"
#include "core/Localization.h"
#include "document/ClipEdits.h"

#include <boost/geometry/algorithms/covered_by.hpp>
#include <boost/geometry/algorithms/equals.hpp>
#include <boost/geometry/algorithms/is_valid.hpp>
#include <boost/geometry/algorithms/within.hpp>

#include <algorithm>
#include <cmath>
#include <exception>
#include <vector>

namespace velk
{
namespace
{
namespace bg = boost::geometry;
using Geometry = audio::TimeFrequencyGeometry;

constexpr double pi = 3.14159265358979323846;

bool settingOn(int id)
{
    return editing::properties::_gPropertiesContainer.getProperty<bool>(id, true);
}

bool anyModifier(const juce::ModifierKeys& mods)
{
    return mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown() || mods.isCommandDown();
}

bool extendsRange(const juce::ModifierKeys& mods)
{
    // JUCE reports Ctrl as the command key on Windows and Linux, so Ctrl extends a range there
    // too; on macOS Command and Ctrl are separate keys.
    return mods.isShiftDown() || mods.isCommandDown();
}

// An empty selection that keeps only the channel choice of s.
Selection channelsOnly(const Selection& s)
{
    // Starting from a default Selection drops time, band, shape and harmonics together. Gestures
    // use this for a fresh start and for a result that came out empty.
    Selection out;
    out.setChannelSelection(s.getChannelSelection());
    return out;
}

// With these tools, a press on a handle or with a modifier first turns the current selection into
// a shape, which the new stroke then adds to, cuts from or resizes.
bool isShapeTool(ClipEditor::ToolType tool)
{
    return tool == ClipEditor::RectangleSelection || tool == ClipEditor::FreehandSelection
           || tool == ClipEditor::BrushSelection || tool == ClipEditor::MagicWandSelection;
}

long long roundHalfAway(double v)
{
    // The cast truncates towards zero, so the half must be added with the sign of v: 2.5 gives 3
    // and -2.5 gives -3.
    return static_cast<long long>(v >= 0.0 ? v + 0.5 : v - 0.5);
}

// A copy with every ring corrected (orientation and closing point); the
// closed flag set.
Geometry corrected(const Geometry& g)
{
    Geometry out = g;
    out.endPath();
    return out;
}

using Ring = std::vector<Geometry::Point>;

// Where the segments a-b and c-d cross (not merely touch at their ends).
bool crossing(const Geometry::Point& a, const Geometry::Point& b, const Geometry::Point& c, const Geometry::Point& d,
              Geometry::Point& at)
{
    // Solves a + t * r = c + u * s with cross products. For a (0, 0), b (4, 4), c (0, 4), d (4, 0)
    // the denominator is -32 and t = u = 0.5, so the segments meet at (2, 2).
    const double rx = b.get<0>() - a.get<0>(), ry = b.get<1>() - a.get<1>();
    const double sx = d.get<0>() - c.get<0>(), sy = d.get<1>() - c.get<1>();
    const double denominator = rx * sy - ry * sx;
    // Parallel segments never count as crossing, even when they lie on top of each other.
    if (denominator == 0.0)
        return false;
    const double qx = c.get<0>() - a.get<0>(), qy = c.get<1>() - a.get<1>();
    const double t = (qx * sy - qy * sx) / denominator, u = (qx * ry - qy * rx) / denominator;
    // The open intervals leave out shared end points. After a split the crossing point is a vertex
    // of both loops and must not be found again. Written as a negation, the test also rejects NaN.
    if (!(t > 0.0 && t < 1.0 && u > 0.0 && u < 1.0))
        return false;
    at = Geometry::Point(a.get<0>() + t * rx, a.get<1>() + t * ry);
    return true;
}

// A ring that crosses itself split at its crossings into loops that do not
// (a figure of eight becomes its two lobes). The ring is open (no repeated
// closing point).
void splitIntoLoops(const Ring& ring, std::vector<Ring>& loops, int depth)
{
    // Looks for the first pair of crossing edges, cuts the ring in two there and recurses into
    // both halves; a ring without crossings is added to loops. Rings of fewer than three points
    // enclose nothing and are dropped.
    const size_t n = ring.size();
    if (n < 3)
        return;
    // Bounds the recursion. At depth 64 a ring is added as it is, even if it still crosses itself.
    if (depth < 64)
        for (size_t i = 0; i < n; ++i)
            for (size_t j = i + 2; j < n; ++j)
            {
                // The last edge ends at ring[0], where the first one begins, so the two are
                // neighbours just like the pairs that j = i + 2 skips.
                if (i == 0 && j == n - 1)
                    continue; // neighbours across the closing point
                Geometry::Point at;
                if (!crossing(ring[i], ring[(i + 1) % n], ring[j], ring[(j + 1) % n], at))
                    continue;
                // Points i + 1 to j form the inner loop and the rest the outer one, both joined at
                // the crossing. For A (0, 0), B (4, 4), C (4, 0), D (0, 4), edges 0 and 2 cross at
                // (2, 2): inner becomes (2, 2), B, C and outer A, (2, 2), D. Each part has fewer
                // points than the ring, so the recursion makes progress.
                Ring inner{at}, outer(ring.begin(), ring.begin() + static_cast<std::ptrdiff_t>(i) + 1);
                inner.insert(inner.end(), ring.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                             ring.begin() + static_cast<std::ptrdiff_t>(j) + 1);
                outer.push_back(at);
                outer.insert(outer.end(), ring.begin() + static_cast<std::ptrdiff_t>(j) + 1, ring.end());
                splitIntoLoops(inner, loops, depth + 1);
                splitIntoLoops(outer, loops, depth + 1);
                return;
            }
    loops.push_back(ring);
}

// The shape with every polygon that is not valid (a ring crossing itself)
// replaced by the union of its loops; its holes are dropped.
Geometry repaired(const Geometry& g)
{
    bool valid = true;
    for (const auto& polygon : g.getPolygons())
        valid = valid && bg::is_valid(polygon);
    // An open path is returned unchanged, since only closed rings can be split and joined again.
    if (valid || !g.isClosed())
        return g;
    Geometry out;
    for (const auto& polygon : g.getPolygons())
    {
        std::vector<Ring> loops;
        // A valid polygon passes through as a single loop. Its last point is left off because
        // endPath closes the loop again below.
        if (bg::is_valid(polygon))
            loops.emplace_back(polygon.outer().begin(), polygon.outer().end() - 1);
        else
        {
            // The closing point is compared before it is removed, as an invalid ring need not
            // repeat its first point. Left in, it would add an edge of length zero to the ring
            // being split.
            Ring ring(polygon.outer().begin(), polygon.outer().end());
            if (ring.size() > 1 && bg::equals(ring.front(), ring.back()))
                ring.pop_back();
            splitIntoLoops(ring, loops, 0);
        }
        for (const Ring& loop : loops)
        {
            Geometry piece;
            for (size_t k = 0; k < loop.size(); ++k)
            {
                // Crossing points can fall between samples, while paths take whole sample times.
                const long long t = roundHalfAway(loop[k].get<0>());
                const float f = static_cast<float>(loop[k].get<1>());
                k == 0 ? piece.startPath(t, f) : piece.addLineTo(t, f);
            }
            // Each loop must be closed before the merge, which works on closed shapes. Closing
            // also corrects its orientation, so both lobes of a figure of eight are added although
            // they were drawn in opposite directions.
            piece.endPath();
            out.mergeGeometry(piece);
        }
    }
    return out;
}

// The selection's time and frequency ranges become the shape's box; a box
// with no points (nothing left of the shape) collapses to the given point.
void takeBounds(Selection& s, const Geometry& g, long long time, float frequency)
{
    s.hasTimeRange = true;
    s.hasFrequencyRange = true;
    s.timeRange = g.getEarliestTime() <= g.getLatestTime()
                      ? types::Range<long long>(g.getEarliestTime(), g.getLatestTime())
                      : types::Range<long long>(time, time);
    s.frequencyRange = g.getLowestFrequency() <= g.getHighestFrequency()
                           ? types::Range<float>(g.getLowestFrequency(), g.getHighestFrequency())
                           : types::Range<float>(frequency, frequency);
}
} // namespace

// ------------------------------------------------------------ conversions

float ClipEditor::frequencyAt(double y, int channel) const
{
    // Measures the height of y above the row's bottom as a fraction, interpolates in the mapping's
    // scaled units and only then converts to hertz. In a row from y = 100 with height 200, y = 250
    // gives p = 0.25. Interpolating in hertz would be wrong for a mapping that is not linear.
    const auto rect = getChannelRect(channel);
    const auto mapping = spectrogramVisualizer.getFrequencyMapping();
    const auto range = spectrogramVisualizer.getVerticalRange();
    float p = 0.0f;
    if (rect.getHeight() > 0)
        p = static_cast<float>((static_cast<double>(rect.getY() + rect.getHeight()) - y) / rect.getHeight());
    // A pointer above or below the row is pinned to the row's edge, so a drag that leaves the row
    // keeps giving usable frequencies. A row without height gives the bottom of the range.
    p = std::clamp(p, 0.0f, 1.0f);
    const float v = range.start + p * (range.end - range.start);
    return static_cast<float>(mapping->inverse(v));
}

float ClipEditor::nyquistFrequency() const
{
    return static_cast<float>(clip->getAudioFormat().sampleRate * 0.5);
}

types::Range<float> ClipEditor::spectrogramLimitsInHz() const
{
    // Converts the view limits, not the range visible at the moment, so shapes are clipped to the
    // same bounds at any vertical zoom.
    const auto mapping = spectrogramVisualizer.getFrequencyMapping();
    const auto limits = spectrogramVisualizer.getVerticalViewLimits();
    return {static_cast<float>(mapping->inverse(limits.start)), static_cast<float>(mapping->inverse(limits.end))};
}

bool ClipEditor::gestureMayMoveCursor() const
{
    // The selection gestures ask this before they move the cursor, so dragging a selection does
    // not shift it during playback.
    return getPlaybackState() != audio::PlaybackState::Playing;
}

// ------------------------------------------------------------ hit testing

int ClipEditor::toChannelIndex(int y) const
{
    const int n = getNumChannels();
    const int top = viewBounds.getY(), height = viewBounds.getHeight();
    if (height <= 0 || n <= 0)
        return 0;
    if (expandedChannel < 0 || expandedChannel >= n)
    {
        // The product is formed in 64 bits before the division. With two channels, top 0 and
        // height 200, y = 150 gives 300 / 200 = row 1. The clamp sends positions outside the view
        // to the nearest row.
        const long long row = static_cast<long long>(y - top) * n / height;
        return static_cast<int>(std::clamp<long long>(row, 0, n - 1));
    }
    int start = top;
    for (int i = 0; i < n; ++i)
    {
        // Collapsed rows are 32 pixels high and the expanded one takes its height from the view.
        // With three channels, height 400, top 0 and channel 1 expanded, that row runs from 32 to
        // 376. The constants must match the layout that getChannelRect uses, or hits land in the
        // wrong row.
        const int rowHeight = i == expandedChannel ? height - 32 * n + 40 : 32;
        if (y >= start && y < start + rowHeight)
            return i;
        start += rowHeight;
    }
    return 0;
}

ChannelSelection ClipEditor::getChannelSelectionFromPosition(const juce::Point<int>& position,
                                                             const juce::ModifierKeys& mods, bool) const
{
    // Stereo picks channels by the pointer's height alone; with more channels, Ctrl or Alt marks
    // whole rows. One channel leaves nothing to choose.
    const int n = getNumChannels();
    const ChannelSelection current = selection.getChannelSelection();
    if (n == 2)
    {
        // A modifier extends or changes the selection, so it must not alter the channels at the
        // same time.
        if (anyModifier(mods))
            return current;
        // The middle half of the view means both channels. With top 0 and height 400, y below 100
        // picks only the first channel, y above 300 only the second, and 100 to 300 both.
        const int mid = viewBounds.getY() + viewBounds.getHeight() / 2;
        const int quarter = viewBounds.getHeight() / 4;
        if (position.y < mid - quarter)
            return ChannelSelection{true, false};
        if (position.y > mid + quarter)
            return ChannelSelection{false, true};
        return ChannelSelection{true, true};
    }
    if (n < 2)
        return current;
    // All rows between the press and the pointer are marked, in either direction. Ctrl adds them
    // to the current choice, Alt starts from no channel at all; without either the choice stays as
    // it is.
    const int r = toChannelIndex(position.y), rp = toChannelIndex(pressPosition.y);
    ChannelSelection out;
    if (mods.isCtrlDown())
        out = current;
    else if (mods.isAltDown())
        out = ChannelSelection(static_cast<size_t>(n), false);
    else
        return current;
    for (int row = std::min(r, rp); row <= std::max(r, rp); ++row)
    {
        // The list may be shorter than the channel count. Entries added here start as selected, so
        // growing the list does not switch off a channel it had not mentioned.
        if (static_cast<size_t>(row) >= out.size())
            out.resize(static_cast<size_t>(row) + 1, true);
        out[static_cast<size_t>(row)] = true;
    }
    return out;
}

namespace
{
// The box is in pixels and the band in hertz. The band stays 0 to 0 for a selection without a
// frequency range, and handle anchors then take those zeros.
struct SelectionBox
{
    juce::Rectangle<int> box;
    types::Range<float> band{0.0f, 0.0f};
};
} // namespace

// The selection's box in the row under y (the row itself on an axis the
// selection does not limit).
static SelectionBox selectionBoxOf(const ClipEditor& editor, const Selection& s, int y)
{
    SelectionBox out;
    const auto row = editor.getChannelRect(editor.toChannelIndex(y));
    int left = row.getX(), width = row.getWidth(), top = row.getY(), height = row.getHeight();
    if (s.hasTimeRange)
    {
        const int xb = editor.timeToX(s.timeRange.start), xe = editor.timeToX(s.timeRange.end);
        // With xb beyond xe, left becomes xe and the width 0, so the box never gets a negative
        // width. The height below is treated alike.
        left = std::min(xb, xe);
        width = xe - left;
    }
    if (s.hasFrequencyRange)
    {
        out.band = s.getFrequencyRange();
        // Higher frequencies lie further up, so the band's end gives the top edge.
        const int yTop = static_cast<int>(std::nearbyint(editor.yOf(out.band.end, row)));
        const int yBottom = static_cast<int>(std::nearbyint(editor.yOf(out.band.start, row)));
        top = std::min(yTop, yBottom);
        height = yBottom - top;
    }
    out.box = {left, top, width, height};
    return out;
}

int ClipEditor::findCornerIndex(const juce::Point<int>& position)
{
    if (toolType == ZoomTool)
        return -1;
    const auto b = selectionBoxOf(*this, selection, position.y).box;
    // The order runs clockwise from the top left. getResizeMode picks the opposite corner by this
    // index and getMouseCursor the diagonal, so the three must change together.
    const juce::Point<int> corners[4] = {{b.getX(), b.getY()},
                                         {b.getX() + b.getWidth(), b.getY()},
                                         {b.getX() + b.getWidth(), b.getY() + b.getHeight()},
                                         {b.getX(), b.getY() + b.getHeight()}};
    // Each corner answers in a square of 10 pixels, from 5 before to 4 after it. When a small box
    // makes the squares overlap, the lowest index wins.
    for (int i = 0; i < 4; ++i)
        if (position.x >= corners[i].x - 5 && position.x < corners[i].x + 5 && position.y >= corners[i].y - 5
            && position.y < corners[i].y + 5)
            return i;
    return -1;
}

// Decides which part of the selection lies under the pointer, testing corners first, then time
// edges, frequency edges and finally the inside of a shape. For corners and edges, anchor receives
// the opposite point, which stays put while the pointer drags; for a move it receives the grabbed
// point itself.
int ClipEditor::getResizeMode(const juce::Point<int>& position, GesturePoint& anchor)
{
    const Selection& s = selection;
    const auto [box, band] = selectionBoxOf(*this, s, position.y);
    const long long begin = s.timeRange.start, end = s.timeRange.end;
    if (toolType != ZoomTool)
    {
        switch (findCornerIndex(position))
        {
            // Index 0 is the top left, that is the start time and the highest frequency, so the
            // end time and the lowest frequency stay fixed. The other cases follow the same
            // pattern.
            case 0: anchor = {end, band.start}; return CornerHandle;
            case 1: anchor = {begin, band.start}; return CornerHandle;
            case 2: anchor = {begin, band.end}; return CornerHandle;
            case 3: anchor = {end, band.end}; return CornerHandle;
            default: break;
        }
    }
    const int x = position.x, y = position.y;
    // The frame of 5 pixels around the box keeps the edge tests local; without it, any point level
    // with an edge would count as on it.
    if (x >= box.getX() - 5 && x < box.getRight() + 5 && y >= box.getY() - 5 && y < box.getBottom() + 5)
    {
        if (s.hasTimeRange)
        {
            // The start edge is tested first, so it wins when the selection is so narrow that both
            // edges are in reach.
            if (std::abs(box.getX() - x) < 5)
            {
                anchor = {end, band.start};
                return TimeEdge;
            }
            if (std::abs(box.getRight() - x) < 5)
            {
                anchor = {begin, band.start};
                return TimeEdge;
            }
        }
        if (s.hasFrequencyRange)
        {
            if (std::abs(box.getY() - y) < 5)
            {
                anchor = {begin, band.start};
                return FrequencyEdge;
            }
            if (std::abs(box.getBottom() - y) < 5)
            {
                anchor = {begin, band.end};
                return FrequencyEdge;
            }
        }
    }
    // Only reached when no edge was hit, which keeps the border of the box for resizing. The point
    // is tested in samples and hertz, the units of the shape.
    if (s.hasFilterShape())
    {
        const long long t = toTimePosition(x);
        const float f = frequencyAt(y, toChannelIndex(y));
        const Geometry::Point p(static_cast<double>(t), static_cast<double>(f));
        const Geometry shape = s.getFilterShape();
        for (const auto& polygon : shape.getPolygons())
        {
            // within leaves out the boundary and covered_by includes it. A point exactly on an
            // outline therefore ends the search and gives no handle.
            if (bg::within(p, polygon))
            {
                anchor = {t, f};
                return MoveHandle;
            }
            if (bg::covered_by(p, polygon))
                break; // on the boundary
        }
    }
    // Resets the anchor so that a caller never works with one from an earlier press.
    anchor = {0, 0.0f};
    return NoHandle;
}

int ClipEditor::probeUIState(const juce::Point<int>& position, const juce::ModifierKeys& mods)
{
    switch (toolType)
    {
        case TimeRangeSelection:
        {
            // Moving is offered only for a plain time range pressed well inside it on a selected
            // channel; every other press selects. Ctrl or Alt at the press also selects, since the
            // drop reads the modifiers for copy and mix anew at the release.
            const Selection& s = selection;
            // A band or a shape is no plain span of samples to move.
            if (mods.isCtrlDown() || mods.isAltDown() || mods.isCommandDown() || !s.hasTimeRange
                || s.hasFilterShape() || s.hasFrequencyRange)
                return SelectionGesture;
            const long long t = toTimePosition(position.x);
            if (t < s.timeRange.start || t > s.timeRange.end)
                return SelectionGesture;
            if (!s.getChannelSelection().isChannelSelected(toChannelIndex(position.y)))
                return SelectionGesture;
            const int xb = timeToX(s.timeRange.start), xe = timeToX(s.timeRange.end);
            // The 5 pixels on either side of each edge stay reserved for resizing the range.
            if (std::abs(position.x - xb) <= 5 || std::abs(position.x - xe) <= 5)
                return SelectionGesture;
            if (!settingOn(editing_settings::dragDropEditing))
                return SelectionGesture;
            return DragDropGesture;
        }
        case FrequencyRangeSelection:
        case RectangleSelection:
        case FreehandSelection:
        case BrushSelection:
        case MagicWandSelection: return SelectionGesture;
        case ZoomTool: return ZoomGesture;
        case DrawWaveform:
        {
            const auto& v = getViewRange();
            // Drawing needs at least one pixel per sample. In a width of 800 pixels a view of 500
            // samples can be drawn on, one of 1000 cannot. getMouseCursor repeats this condition
            // for the pencil.
            return getWidth() >= v.end - v.start ? SelectionGesture : NoGesture;
        }
        default: return NoGesture;
    }
}

// ---------------------------------------------------------------- cursors

juce::MouseCursor ClipEditor::getMouseCursor()
{
    // The first match decides: overlay, hidden cursor for the readout, running drag, handle, then
    // the tool's own cursor.
    const juce::Point<int> position = getMouseXYRelative();
    juce::MouseCursor cursor;
    if (overlayMouseCursor(position, cursor))
        return cursor;
    if (readoutVisible)
        return juce::MouseCursor::NoCursor;
    if (uiState == DragDropGesture)
        return juce::ModifierKeys::currentModifiers.isCtrlDown() ? copyCursor : moveCursor;

    // The pencil draws wherever it is pressed: no handles.
    int handle = NoHandle;
    if (toolType != DrawWaveform)
    {
        GesturePoint scratch;
        // During a gesture the mode fixed at the press counts, so the cursor keeps its shape when
        // the pointer runs ahead of the edge. Otherwise the handle under the pointer is probed and
        // its anchor thrown away.
        handle = uiState == SelectionGesture ? resizeMode : getResizeMode(position, scratch);
    }
    switch (handle)
    {
        case TimeEdge: return juce::MouseCursor::LeftRightResizeCursor;
        case FrequencyEdge: return juce::MouseCursor::UpDownResizeCursor;
        case CornerHandle:
        {
            // Corners 1 and 3 share the diagonal from top right to bottom left. In a running
            // gesture the pointer may be off every corner; the index is then -1 and the other
            // diagonal is shown.
            const int corner = findCornerIndex(position);
            return corner == 1 || corner == 3 ? juce::MouseCursor::TopRightCornerResizeCursor
                                              : juce::MouseCursor::TopLeftCornerResizeCursor;
        }
        case MoveHandle: return juce::MouseCursor::DraggingHandCursor;
        default: break;
    }
    switch (toolType)
    {
        case FreehandSelection:
            return uiState == SelectionGesture ? juce::MouseCursor::NoCursor : juce::MouseCursor::CrosshairCursor;
        case BrushSelection:
        {
            // The picture is built again only after a change of brush size, as this method can be
            // called on every mouse move. Size 10 gives an image of 24 by 24 pixels.
            if (brushCursorSize != brushSize)
            {
                const int side = 2 * brushSize + 4;
                juce::Image image(juce::Image::ARGB, side, side, true);
                {
                    // The inner block ends the Graphics object before the image is handed to the
                    // cursor, so drawing is finished by then.
                    juce::Graphics g(image);
                    g.setColour(juce::Colours::white.withAlpha(juce::uint8(0xBF)));
                    g.fillEllipse(0.0f, 0.0f, static_cast<float>(side), static_cast<float>(side));
                }
                brushCursor = juce::MouseCursor(image, brushSize + 3, brushSize + 3);
                brushCursorSize = brushSize;
            }
            return brushCursor;
        }
        case MagicWandSelection: return juce::MouseCursor::CrosshairCursor;
        case ZoomTool:
            if (uiState == ZoomGesture)
                return viewMode == Spectrogram ? juce::MouseCursor::TopLeftCornerResizeCursor
                                               : juce::MouseCursor::LeftRightResizeCursor;
            return juce::MouseCursor::NormalCursor;
        case DrawWaveform:
        {
            // Must stay the same test as in probeUIState, so that the pencil shows exactly where a
            // press starts a stroke.
            const auto& v = getViewRange();
            return getWidth() >= v.end - v.start ? pencilCursor : illegalCursor;
        }
        default: return juce::MouseCursor::NormalCursor;
    }
}

// ------------------------------------------------------------------ shapes

Geometry ClipEditor::generateRectangularSelection(types::Range<long long> time, types::Range<float> frequency)
{
    // The first corner is repeated at the end, but endPath is left to onEndSelection, so the
    // rectangle is still an open path while it is dragged. The times may arrive in either order.
    Geometry g;
    g.startPath(time.start, frequency.start);
    g.addLineTo(time.end, frequency.start);
    g.addLineTo(time.end, frequency.end);
    g.addLineTo(time.start, frequency.end);
    g.addLineTo(time.start, frequency.start);
    return g;
}

// Outlines the area a round brush sweeps between two pixel positions: a half circle behind from, a
// half circle beyond to, and the straight sides that join them. The radius is in pixels, so the
// same brush covers more time when the view is zoomed out.
Geometry ClipEditor::generateBrushStrokeSelection(const juce::Point<int>& from, const juce::Point<int>& to,
                                                  int channel) const
{
    Geometry g;
    const double r = brushSize;
    // Starts a quarter turn before the direction of travel, which puts the first half circle on
    // the side facing away from to. With equal points atan2(0, 0) is 0 and the outline becomes a
    // full circle.
    const double theta0 = std::atan2(double(to.y - from.y), double(to.x - from.x)) - pi / 2.0;
    const auto& v = getViewRange();
    const int left = viewBounds.getX(), width = viewBounds.getWidth();
    const auto vertex = [&](const juce::Point<int>& c, double theta, bool first) {
        // Vertices stay fractional pixels until they are converted, so a small brush keeps its
        // roundness when one pixel spans many samples.
        const double x = c.x - r * std::cos(theta), y = c.y - r * std::sin(theta);
        long long t = v.start;
        if (width != 0)
            t = v.start + static_cast<long long>(double(v.end - v.start) * (x - left) / width);
        // frequencyAt limits the result to the row, so a brush reaching past its edge is flattened
        // there.
        const float f = frequencyAt(y, channel);
        if (first)
            g.startPath(t, f);
        else
            g.addLineTo(t, f);
    };
    // Steps of 12 degrees: k = 0 to 14 go round from and k = 15 to 29 round to, 30 vertices for
    // 360 degrees. Step 30 would repeat the first vertex, and endPath closes the ring instead.
    const double step = pi / 15.0;
    vertex(from, theta0, true);
    for (int k = 1; k <= 14; ++k)
        vertex(from, theta0 + k * step, false);
    for (int k = 15; k <= 29; ++k)
        vertex(to, theta0 + k * step, false);
    g.endPath();
    return g;
}

Geometry ClipEditor::combineShapes(const Geometry& base, const Geometry& stroke, bool subtract)
{
    // The first operand is taken by value, so an operation that throws halfway leaves base intact
    // for the second try and for the final return.
    const auto attempt = [subtract](Geometry a, const Geometry& b) {
        if (subtract)
            a.subtractGeometry(b);
        else
            a.mergeGeometry(b);
        return a;
    };
    // Only closed shapes take part in polygon operations. A stroke that
    // crosses itself is split into its loops first; when the operation
    // fails all the same, both rings are corrected and split and it is
    // tried once more.
    const auto repair = [](const Geometry& g) { return g.isClosed() ? repaired(corrected(g)) : g; };
    try
    {
        // The first try repairs only the stroke; base is corrected and split only after a failure.
        return attempt(base, stroke.isClosed() ? repaired(stroke) : stroke);
    }
    catch (const std::exception&)
    {
    }
    try
    {
        return attempt(repair(base), repair(stroke));
    }
    catch (const std::exception&)
    {
        // With both tries failed the stroke has no effect, and the gesture goes on with the shape
        // it started from.
        return base;
    }
}

int ClipEditor::getHarmonicSelectionCount() const
{
    return selection.getHarmonics();
}

void ClipEditor::setHarmonicSelectionCount(int count)
{
    // Selections are changed on a copy and handed to setSelection as a whole, here as in the
    // gestures.
    Selection s = selection;
    s.setHarmonics(count);
    setSelection(s);
    repaint();
}

// ------------------------------------------------------ selection gestures

void ClipEditor::onBeginSelection(const juce::Point<int>& point, const juce::ModifierKeys& mods)
{
    // A stroke whose release never came is closed first.
    endPencilStroke();
    // Fixed for the whole gesture. Later frequencies are read in this row even when the pointer
    // moves into another channel. It must be set before pressFrequency is computed.
    activeChannel = toChannelIndex(point.y);
    resizeMode = getResizeMode(point, resizeAnchor);
    // getResizeMode does not know the pencil, and an edge of the selection under it would
    // otherwise start a resize.
    if (toolType == DrawWaveform)
        resizeMode = NoHandle;
    // The press is stored unsnapped and t holds the snapped position. Time ranges are built from
    // both, while drawn paths use unsnapped times.
    pressTime = toTimePosition(point.x);
    pressFrequency = frequencyAt(point.y, activeChannel);
    Selection s = selection;
    const long long t = snapPosition(pressTime, 0);
    const bool modifier = anyModifier(mods);

    // A plain press away from any handle starts afresh, keeping only the channels. A modifier or a
    // handle keeps the selection and works on it.
    if (!modifier && resizeMode == NoHandle)
    {
        s = channelsOnly(s);
        baseGeometry = {};
        strokeGeometry = {};
    }
    else if (isShapeTool(toolType))
    {
        // A plain time range or band becomes a shape here, so that a stroke can be added to or cut
        // from it. baseGeometry then holds the state before the stroke, from which every mouse
        // move computes its result.
        s = s.forceTimeFrequencyGeometry(contentLength, nyquistFrequency());
        baseGeometry = s.hasFilterShape() ? s.getFilterShape() : Geometry();
        strokeGeometry = {};
    }
    else if (s.hasFilterShape())
        baseGeometry = s.getFilterShape(); // a handle of a shape drawn earlier

    // A modified click without a range selects from the cursor to the click: cursor at 1000 and
    // click at 400 give 400 to 1000. This has to happen before setCursorPosition below moves the
    // cursor to the click.
    if (modifier && toolType == TimeRangeSelection && s.timeRange.start == s.timeRange.end)
    {
        s.timeRange = {std::min(cursorPosition, t), std::max(cursorPosition, t)};
        s.hasTimeRange = true;
    }
    if (gestureMayMoveCursor())
        setCursorPosition(t, true, true);

    bool shapeFromPress = resizeMode == NoHandle;
    switch (toolType)
    {
        case TimeRangeSelection:
        {
            const bool empty = s.timeRange.start == s.timeRange.end;
            const long long b = empty ? cursorPosition : s.timeRange.start;
            const long long e = empty ? cursorPosition : s.timeRange.end;
            // With a handle the range spans from the opposite edge to the pointer, without one it
            // starts at the press.
            const long long anchor = resizeMode == NoHandle ? pressTime : resizeAnchor.first;
            long long lo = std::min(anchor, t), hi = std::max(anchor, t);
            if (extendsRange(mods))
            {
                // Joins the old range with the press. For 1000 to 2000 and a press at 3000 the
                // result is 1000 to 3000 with 1000 as anchor; a press at 500 gives 500 to 2000
                // with 2000 as anchor.
                lo = std::min(lo, b);
                hi = std::max(hi, e);
                resizeAnchor.first = lo < pressTime ? lo : hi;
                // Makes onUpdateSelection measure from resizeAnchor instead of pressTime;
                // otherwise the first mouse move would drop the range just joined.
                resizeMode = TimeEdge;
            }
            if (settingOn(editing_settings::waveformChannelSelection))
                s.setChannelSelection(getChannelSelectionFromPosition(point, mods));
            s.timeRange = {lo, hi};
            s.hasTimeRange = true;
            break;
        }
        case FrequencyRangeSelection:
        {
            auto band = s.getFrequencyRange();
            const float anchor = resizeMode == NoHandle ? pressFrequency : resizeAnchor.second;
            types::Range<float> w{std::min(anchor, pressFrequency), std::max(anchor, pressFrequency)};
            if (extendsRange(mods))
            {
                // An empty band starts at the press, because joining with 0 to 0 would stretch the
                // result down to 0 Hz.
                if (band.start == band.end)
                    band = {pressFrequency, pressFrequency};
                w = {std::min(w.start, band.start), std::max(w.end, band.end)};
                // The end away from the press stays fixed. A band of 500 to 1000 with a press at
                // 3000 becomes 500 to 3000, anchored at 500.
                resizeAnchor.second = w.start < pressFrequency ? w.start : w.end;
                resizeMode = FrequencyEdge;
            }
            s.frequencyRange = w;
            s.hasFrequencyRange = true;
            break;
        }
        case RectangleSelection:
        case FreehandSelection:
        case BrushSelection:
        case MagicWandSelection:
            // onUpdateSelection chooses between ranges and shapes by hasFilterShape, so the shape
            // tools set one at the press, even an empty one.
            if (!s.hasFilterShape())
                s.setFilterShape(Geometry());
            if (resizeMode == NoHandle)
            {
                // Without a handle the bounds collapse to the press and take on the extent of the
                // shape with the first move.
                s.timeRange = {pressTime, pressTime};
                s.frequencyRange = {pressFrequency, pressFrequency};
                s.hasTimeRange = s.hasFrequencyRange = true;
            }
            break;
        case DrawWaveform: beginPencilStroke(point); break;
        default: shapeFromPress = false; break;
    }

    if (shapeFromPress)
    {
        if (toolType == BrushSelection)
        {
            // The brush paints a full circle at once, so a click without a drag already leaves a
            // mark. Alt cuts the circle out instead. The freehand tool has only its first point so
            // far.
            strokeGeometry = generateBrushStrokeSelection(point, point, activeChannel);
            const Geometry g = combineShapes(baseGeometry, strokeGeometry, mods.isAltDown());
            s.setFilterShape(g);
        }
        else if (toolType == FreehandSelection)
            strokeGeometry.startPath(toTimePosition(point.x), frequencyAt(point.y, activeChannel));
    }
    // The next brush segment starts here.
    lastTime = toTimePosition(point.x);
    lastFrequency = frequencyAt(point.y, activeChannel);
    setSelection(s);
}

void ClipEditor::onUpdateSelection(const juce::Point<int>& point, const juce::ModifierKeys& mods)
{
    // A pencil stroke stays one even when the tool changes meanwhile.
    if (pencilChangeOpen)
    {
        continuePencilStroke(point);
        return;
    }
    Selection s = selection;
    const long long t = snapPosition(toTimePosition(point.x), 0);
    // Kept at zero or above, because std::clamp needs a lower bound that does not exceed the upper
    // one.
    const long long length = std::max(contentLength, 0LL);

    if (!s.hasFilterShape())
    {
        if (toolType == TimeRangeSelection)
        {
            // A dragged or extended edge measures from its anchor, a new range from the press.
            // Taking min and max lets the pointer pass the anchor, which turns the range over.
            const long long anchor = (resizeMode & TimeEdge) != 0 ? resizeAnchor.first : pressTime;
            const long long lo = std::clamp(std::min(anchor, t), 0LL, length);
            const long long hi = std::clamp(std::max(anchor, t), 0LL, length);
            s.timeRange = {lo, hi};
            s.hasTimeRange = true;
            if (settingOn(editing_settings::waveformChannelSelection))
                s.setChannelSelection(getChannelSelectionFromPosition(point, mods));
            if (gestureMayMoveCursor())
                setCursorPosition(lo, false, true);
            setSelection(s);
        }
        else if (toolType == FrequencyRangeSelection)
        {
            const float f = std::clamp(frequencyAt(point.y, activeChannel), 0.0f, nyquistFrequency());
            const float anchor = (resizeMode & FrequencyEdge) != 0 ? resizeAnchor.second : pressFrequency;
            s.frequencyRange = {std::min(anchor, f), std::max(anchor, f)};
            s.hasFrequencyRange = true;
            setSelection(s);
        }
        return;
    }

    Geometry g;
    // A new stroke is extended and then combined with baseGeometry, never with the result of the
    // previous move. Errors do not add up, and pressing or releasing Alt during the drag switches
    // between adding and cutting.
    if (resizeMode == NoHandle)
    {
        switch (toolType)
        {
            case RectangleSelection:
            {
                const float f = frequencyAt(point.y, activeChannel);
                strokeGeometry = generateRectangularSelection({t, pressTime}, {std::min(pressFrequency, f),
                                                                               std::max(pressFrequency, f)});
                break;
            }
            case FreehandSelection:
                strokeGeometry.addLineTo(toTimePosition(point.x), frequencyAt(point.y, activeChannel));
                break;
            case BrushSelection:
            {
                // The last position is kept as time and frequency and turned back into pixels, so
                // the segment still joins when the view has scrolled meanwhile. Its outline is
                // merged into the stroke painted so far.
                const juce::Point<int> from(timeToX(lastTime),
                                            static_cast<int>(std::nearbyint(
                                                yOf(lastFrequency, getChannelRect(activeChannel)))));
                strokeGeometry =
                    combineShapes(strokeGeometry, generateBrushStrokeSelection(from, point, activeChannel), false);
                break;
            }
            default: break;
        }
        g = combineShapes(baseGeometry, strokeGeometry, mods.isAltDown());
    }
    else if (resizeMode == MoveHandle)
    {
        const long long dt = t - resizeAnchor.first;
        const float f = frequencyAt(point.y, activeChannel);
        const auto m = spectrogramVisualizer.getFrequencyMapping();
        // The vertical shift is measured in the mapping's scaled units, so the shape keeps its
        // height on screen. With a logarithmic mapping, a drag from 1000 to 2000 Hz also takes a
        // point at 500 to 1000 Hz.
        const double dv = m->forward(pressFrequency + f - resizeAnchor.second) - m->forward(pressFrequency);
        // Rebuilt ring by ring: outer rings as paths, holes cut out after.
        Geometry holes;
        bool anyHole = false;
        const auto moved = [&](const Geometry::Point& p) {
            // Shifts time in samples and frequency in scaled units, then maps back to hertz. It
            // starts from the base shape, so rounding happens once and not at every move.
            return std::pair<long long, float>(roundHalfAway(p.get<0>() + double(dt)),
                                               static_cast<float>(m->inverse(m->forward(p.get<1>()) + dv)));
        };
        for (const auto& polygon : baseGeometry.getPolygons())
        {
            bool first = true;
            for (const auto& p : polygon.outer())
            {
                const auto q = moved(p);
                first ? g.startPath(q.first, q.second) : g.addLineTo(q.first, q.second);
                first = false;
            }
            for (const auto& ring : polygon.inners())
            {
                bool firstHole = true;
                for (const auto& p : ring)
                {
                    const auto q = moved(p);
                    firstHole ? holes.startPath(q.first, q.second) : holes.addLineTo(q.first, q.second);
                    firstHole = false;
                }
                anyHole = true;
            }
        }
        // Closed before the holes are cut, since combineShapes repairs only closed shapes.
        g.endPath();
        if (anyHole)
        {
            holes.endPath();
            g = combineShapes(g, holes, true);
        }
    }
    else
    {
        // A factor of 1 leaves an axis alone, so dragging one edge scales only its own direction.
        float timeFactor = 1.0f, frequencyFactor = 1.0f;
        if ((resizeMode & FrequencyEdge) != 0)
        {
            const float f = frequencyAt(point.y, activeChannel);
            const float extent = baseGeometry.getHighestFrequency() - baseGeometry.getLowestFrequency();
            // A shape without height keeps its height.
            if (extent > 0.0f && std::isfinite(extent))
            {
                // For a shape from 1000 to 3000 Hz held at its top, the anchor is 1000. A pointer
                // at 4000 gives (1000 - 4000) / 2000 = -1.5, and the sign is turned because the
                // press lay above the anchor, so the factor is 1.5.
                frequencyFactor = (resizeAnchor.second - f) / extent;
                if (pressFrequency > resizeAnchor.second)
                    frequencyFactor = -frequencyFactor;
            }
        }
        if ((resizeMode & TimeEdge) != 0)
        {
            const double extent =
                double(baseGeometry.getLatestTime()) - double(baseGeometry.getEarliestTime());
            if (extent > 0.0 && baseGeometry.getEarliestTime() <= baseGeometry.getLatestTime())
            {
                // The same for time: a shape from 100 to 300 held at its end has anchor 100, and t
                // = 400 gives 300 / 200 = 1.5. Held at its start the quotient is negative and the
                // sign is turned.
                timeFactor = static_cast<float>(double(t - resizeAnchor.first) / extent);
                if (resizeAnchor.first > pressTime)
                    timeFactor = -timeFactor;
            }
        }
        // Pulling an edge past its anchor flattens the shape to nothing instead of mirroring it.
        timeFactor = std::max(timeFactor, 0.0f);
        frequencyFactor = std::max(frequencyFactor, 0.0f);
        g = baseGeometry.scaleGeometry(resizeAnchor.first, resizeAnchor.second, timeFactor, frequencyFactor);
    }

    // Open paths, such as a freehand line still being drawn, are not polygons yet and are clipped
    // only at the release.
    if (g.isClosed())
    {
        try
        {
            g.clipGeometry({0, length}, spectrogramLimitsInHz());
        }
        catch (const std::exception&)
        {
            return; // the shape stays as it was
        }
    }
    s.setFilterShape(g);
    // The time and frequency ranges must follow the shape, as handles and hit tests read them
    // rather than the outline.
    takeBounds(s, g, pressTime, pressFrequency);
    if (gestureMayMoveCursor())
        setCursorPosition(s.timeRange.start, true, true);
    setSelection(s);
    lastTime = toTimePosition(point.x);
    lastFrequency = frequencyAt(point.y, activeChannel);
}

void ClipEditor::onEndSelection(const juce::Point<int>& point, const juce::ModifierKeys& mods)
{
    // The open stroke is checked besides the tool, so a stroke is closed even if another tool was
    // chosen before the release.
    if (pencilChangeOpen || toolType == DrawWaveform)
    {
        endPencilStroke();
        return;
    }
    Selection s = selection;
    if (resizeMode == NoHandle && s.hasFilterShape())
    {
        if (toolType == RectangleSelection || toolType == FreehandSelection)
        {
            // Closing the stroke is what lets combineShapes split a freehand line that crosses
            // itself. The final result is again built from the base shape, with Alt read at the
            // release.
            strokeGeometry.endPath();
            s.setFilterShape(combineShapes(baseGeometry, strokeGeometry, mods.isAltDown()));
        }
        else if (toolType == MagicWandSelection)
        {
            // The region grows in the background and becomes the selection
            // when it is complete.
            const int channel = toChannelIndex(point.y);
            startMagicWandSelection(channel, toTimePosition(point.x), frequencyAt(point.y, channel), baseGeometry,
                                    mods.isAltDown());
        }
        s.setFrequencyScale(static_cast<FrequencyScale>(spectrogramVisualizer.getFrequencyScale()));
    }
    else if (resizeMode != NoHandle)
        repaint();

    if (s.hasFilterShape())
    {
        // Clipped here as well, because paths open during the drag were not clipped before. If
        // clipping throws, the unclipped shape is kept.
        Geometry g = s.getFilterShape();
        if (!g.isEmpty())
        {
            try
            {
                g.clipGeometry({0, std::max(contentLength, 0LL)}, spectrogramLimitsInHz());
            }
            catch (const std::exception&)
            {
            }
        }
        if (g.isEmpty())
        {
            // Nothing (or nothing yet, for the magic wand) is left of the shape.
            setSelection(channelsOnly(s));
            return;
        }
        s.setFilterShape(g);
        takeBounds(s, g, pressTime, pressFrequency);
        setSelection(s);
    }
    // With a time range only its length counts; the band is looked at only when there is none. A
    // plain click thus ends with an empty range and leaves nothing but the channel choice.
    if (s.hasTimeRange ? s.timeRange.isEmpty() : s.hasFrequencyRange && s.getFrequencyRange().getLength() == 0.0f)
    {
        setSelection(channelsOnly(s));
        return;
    }
    // Runs last, on the range already stored by setSelection, and only for the time tool; a shape
    // would no longer fit a widened range.
    if (clip->zeroCrossingExpansion && toolType == TimeRangeSelection && s.timeRange.start < s.timeRange.end)
        expandSelectionToZeroCrossings();
}

// ------------------------------------------------------------------- zoom

void ClipEditor::onBeginZoom(const juce::Point<int>& point, const juce::ModifierKeys& mods)
{
    // An Alt press steps back to the stored view. Clearing uiState keeps the rest of this press
    // from acting as a zoom.
    if (mods.isAltDown())
    {
        retrievePreviousView();
        uiState = NoGesture;
        return;
    }
    // Stored before anything changes, so that a later Alt press can return to this view.
    storeViewToHistory(getViewRange());
    activeChannel = toChannelIndex(point.y);
    zoomStartTime = toTimePosition(point.x);
    zoomStartFrequency = frequencyAt(point.y, activeChannel);
    // Both ranges start empty, by which onEndZoom recognises a click without a drag.
    zoomTimeRange = {zoomStartTime, zoomStartTime};
    zoomFrequencyRange = {zoomStartFrequency, zoomStartFrequency};
    repaint();
}

void ClipEditor::onUpdateZoom(const juce::Point<int>& point, const juce::ModifierKeys&)
{
    if (viewMode == Spectrogram)
    {
        const auto limits = spectrogramLimitsInHz();
        // The limits keep the rectangle within the spectrogram's range, even for a start point
        // outside it.
        const auto limit = [&](float f) { return std::max(std::min(f, limits.end), limits.start); };
        const float a = limit(zoomStartFrequency), b = limit(frequencyAt(point.y, activeChannel));
        zoomFrequencyRange = {std::min(a, b), std::max(a, b)};
    }
    const long long t = toTimePosition(point.x);
    zoomTimeRange = {std::min(zoomStartTime, t), std::max(zoomStartTime, t)};
    repaint();
}

void ClipEditor::onEndZoom(const juce::Point<int>&, const juce::ModifierKeys&)
{
    if (zoomTimeRange.end <= zoomTimeRange.start)
        return;
    // Outside the waveform view the rectangle needs a height as well. The negated comparison also
    // turns away NaN.
    if (viewMode != Waveform && !(zoomFrequencyRange.end - zoomFrequencyRange.start > 0.0f))
        return;
    setViewTimeRange(validateTimeRange(zoomTimeRange));
    if (viewMode == Spectrogram)
    {
        const auto m = spectrogramVisualizer.getFrequencyMapping();
        // The zoom rectangle is in hertz, while the visualizer takes its range in the mapping's
        // units, as frequencyAt reads it.
        spectrogramVisualizer.setVerticalRange({static_cast<float>(m->forward(zoomFrequencyRange.start)),
                                                static_cast<float>(m->forward(zoomFrequencyRange.end))});
        editorListeners.call([this](Listener& l) { l.viewChanged(this); });
        updateVisualization();
    }
}

// ---------------------------------------------------------- drag and drop

void ClipEditor::onUpdateDragDropSelection(const juce::Point<int>& point, const juce::ModifierKeys& mods)
{
    // While audio is dragged only the target channels follow the pointer; the time range changes
    // at the drop.
    Selection s = selection;
    s.setChannelSelection(getChannelSelectionFromPosition(point, mods));
    setSelection(s);
}

void ClipEditor::onDragDropEdit(const Selection& dragged, long long dropTime, const juce::ModifierKeys& mods)
{
    if (!dragged.hasTimeRange)
        return;
    // A release outside the editor drops at the clip's start or end.
    dropTime = std::clamp(dropTime, 0LL, std::max(contentLength, 0LL));
    const long long d = dragged.timeRange.start, e = dragged.timeRange.end, len = e - d;
    // The current selection supplies the target channels chosen during the drag, dragged the
    // source range and channels.
    Selection target = selection;
    target.hasTimeRange = true;
    // The clip's paste replaces a selected range, so copies and moves paste
    // at an empty range: the audio is inserted there.
    const auto insertAt = [&target](long long p) {
        Selection at = target;
        at.timeRange = {p, p};
        return at;
    };
    Clipboard clipboard;
    Selection result;
    if (mods.isCtrlDown())
    {
        // initChange and commitChange enclose the clip calls, so copy and paste form one change
        // with one name. Every path that opens a change must reach its commitChange.
        clip->initChange(true, localization::translate("Drag and drop copy"));
        clip->copy(dragged, clipboard);
        clip->paste(insertAt(dropTime), dropTime, clipboard, audio::PasteMode::Insert, false);
        clip->commitChange();
        target.timeRange = {dropTime, dropTime + len};
        result = target;
    }
    else if (mods.isAltDown())
    {
        // Mixing needs the full target range, as the audio is laid over what is there instead of
        // being inserted. This branch returns without setting a selection.
        target.timeRange = {dropTime, dropTime + len};
        clip->initChange(true, localization::translate("Drag and drop mix"));
        clip->copy(dragged, clipboard);
        clip->paste(target, dropTime, clipboard, audio::PasteMode::Mix, true);
        clip->commitChange();
        return;
    }
    else
    {
        // A drop within the dragged range or exactly on one of its ends would put the audio back
        // where it was, so no change is opened.
        if (dropTime >= d && dropTime <= e)
            return;
        clip->initChange(true, localization::translate("Drag and drop move"));
        clip->cut(dragged, clipboard, false);
        // The cut has already pulled everything behind the range forward by len. Moving 1000 to
        // 1500 to a drop at 3000 therefore pastes at 2500, while a drop at 400, before the range,
        // stays at 400.
        const long long p = dropTime > d ? dropTime - len : dropTime;
        clip->paste(insertAt(p), p, clipboard, audio::PasteMode::Insert, false);
        clip->commitChange();
        target.timeRange = {p, p + len};
        result = target;
    }
    setSelection(result);
    // The clip's own requests for a selection arrive posted; this one is
    // posted after them, so the selection stays on the dropped audio.
    callAsync([this, result] { setSelection(result); });
}

// ----------------------------------------------------- double click, keys

void ClipEditor::mouseDoubleClick(const juce::MouseEvent& e)
{
    if (overlayMouseDoubleClick(e))
        return;
    const long long t = toTimePosition(e.x);
    // Without a neighbour on one side the selection reaches to that end of the clip.
    long long begin = 0, end = std::max(contentLength, 0LL);
    bool haveBegin = false, haveEnd = false;
    for (const long long p : clip->getPositionList(true))
    {
        // Keeps the nearest position on each side, so the list need not be sorted. With 1000, 5000
        // and 9000, a click at 6000 selects 5000 to 9000 and one at 500 selects 0 to 1000. A
        // position exactly at the click belongs to neither side.
        if (p < t && (!haveBegin || p > begin))
        {
            begin = p;
            haveBegin = true;
        }
        if (p > t && (!haveEnd || p < end))
        {
            end = p;
            haveEnd = true;
        }
    }
    if (e.mods.isCommandDown() && selection.hasTimeRange && !selection.timeRange.isEmpty())
    {
        // Widens the result to cover the old range too, including any gap between them.
        begin = std::min(begin, selection.timeRange.start);
        end = std::max(end, selection.timeRange.end);
    }
    Selection s = Selection::fromTimeRange(begin, end);
    if (settingOn(editing_settings::waveformChannelSelection))
        s.setChannelSelection(getChannelSelectionFromPosition(e.getPosition(), e.mods));
    setCursorPosition(begin, true, true);
    setSelection(s);
    repaint();
}

bool ClipEditor::keyPressed(const juce::KeyPress& key, juce::Component*)
{
    // Returning false passes the key on to other handlers. Delete is consumed only when pressed
    // without modifiers while an anchor is held, so its other uses keep working.
    if (key.getKeyCode() != juce::KeyPress::deleteKey || anyModifier(key.getModifiers()))
        return false;
    // The overlay holds an anchor from its press to its release.
    if (anchorOverlay == nullptr || anchorOverlay->getActiveAnchor() == nullptr)
        return false;
    anchorOverlay->removeDraggedAnchor();
    return true;
}
} // namespace velk
