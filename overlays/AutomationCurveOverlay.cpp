/*
 * Maps breakpoints between seconds, samples and pixels, and builds painting, hit testing and mouse
 * editing on those mappings. A press finds or inserts a point, opens an undo change and fixes the
 * drag limits; drags then rewrite the selected point through writeBack, and the release closes the
 * change and tells the listeners. That sequence shares selectedIndex, selectedType, modified,
 * changeOpen and pressOnlyMoves, so mouseDown has to run before mouseDrag and mouseUp. Hover state
 * is kept apart from the selection and drives highlighting and the text shown while the button is
 * held. The point list must stay sorted by time, because lookups and insertions use binary search.
 */
#include "overlays/AutomationCurveOverlay.h"

#include "ui/widgets/WidgetSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace velk
{
namespace
{
constexpr int s = AutomationCurveOverlay::handleSize;

// A pixel coordinate kept well inside int for far-away points.
int toPixel(long long v)
{
    // The limit is 16777216 either way, which leaves room to add handle offsets and bend widths to
    // the result without overflowing int.
    return int(std::clamp<long long>(v, -(1LL << 24), 1LL << 24));
}

int truncated(float v)
{
    // NaN and infinity have no integer value, so they become 0 before the cast.
    return std::isfinite(v) ? toPixel((long long)v) : 0;
}

juce::String percentText(float bend)
{
    char text[32];
    // Six significant digits without trailing zeros: a bend of 0.25 reads "25 %", and 0.125 reads
    // "12.5 %".
    std::snprintf(text, sizeof(text), "%.6g %%", double(bend) * 100.0);
    return text;
}
} // namespace

// A rate of zero or less becomes 1.0, since the mappings divide by it.
AutomationCurveOverlay::AutomationCurveOverlay(juce::Component* host, ChangeManager* undoList,
                                               audio::AutomationCurve* edited, double sampleRate)
    : OverlayComponent(host), undo(undoList), curve(edited), rate(sampleRate > 0.0 ? sampleRate : 1.0)
{
    // The upright edge runs through the origin from y 5 to y -5 with the tip at x 5. Half a turn
    // about the origin gives the left-pointing copy, so paint can place either one by a plain
    // translation to its handle's centre.
    rightTriangle.addTriangle(0.0f, 5.0f, 5.0f, 0.0f, 0.0f, -5.0f);
    leftTriangle = rightTriangle;
    leftTriangle.applyTransform(juce::AffineTransform::rotation(juce::MathConstants<float>::pi));
}

AutomationCurveOverlay::~AutomationCurveOverlay()
{
    // An overlay destroyed in mid-gesture still closes the change it opened, so the undo list must
    // outlive the overlay.
    if (changeOpen && undo != nullptr)
        undo->commitChange();
}

void AutomationCurveOverlay::setCurve(audio::AutomationCurve* newCurve)
{
    curve = newCurve;
    repaintHost();
}

void AutomationCurveOverlay::resized()
{
    setViewBounds({0, 0, bounds.getWidth(), bounds.getHeight()});
}

// selectedIndex can outlast the point it named, because setCurve swaps the curve without touching
// the index. findPointIndex, paint and mouseDrag therefore test it here before they read the
// point.
bool AutomationCurveOverlay::validIndex(int index) const
{
    return curve != nullptr && index >= 0 && size_t(index) < curve->points.size();
}

long long AutomationCurveOverlay::samplesOf(double seconds) const
{
    // Rounds to the nearest sample: 0.25 s at 48000 Hz is 12000. Casting a double beyond the range
    // of long long is undefined, so infinite results take a large fixed value and finite ones are
    // clamped first. NaN fails the comparison and takes the negative value.
    const double p = std::round(seconds * rate);
    if (!std::isfinite(p))
        return p > 0 ? std::numeric_limits<long long>::max() / 4 : std::numeric_limits<long long>::min() / 4;
    return (long long)std::clamp(p, -4.0e18, 4.0e18);
}

int AutomationCurveOverlay::xOfTime(double seconds) const
{
    // Maps linearly from the view's samples to its width. With a view of 0 to 48000 samples over
    // 800 pixels, sample 12000 lands at x 200. An empty view would divide by zero, so it puts
    // everything on the left edge.
    const long long length = viewRange.end - viewRange.start;
    if (length == 0)
        return viewBounds.getX();
    // Wide enough for any position: a 128-bit product.
    const __int128 num = (__int128)viewBounds.getWidth() * ((__int128)samplesOf(seconds) - viewRange.start);
    // The quotient is narrowed in two steps: this clamp makes it fit long long, then toPixel makes
    // it fit int with room to spare.
    const __int128 x = viewBounds.getX() + num / length;
    return toPixel((long long)std::clamp<__int128>(x, -(1LL << 40), 1LL << 40));
}

float AutomationCurveOverlay::yOfValue(float v) const
{
    // The y axis grows downwards, so the upper visible value sits at the top. With limits 0 and 1
    // over 200 pixels, 0.25 gives y 150. Equal limits would divide by zero and put the value on
    // the bottom edge instead.
    const float h = float(viewBounds.getHeight()), low = lo(), high = hi();
    if (!(high != low))
        return float(viewBounds.getY()) + h;
    return float(viewBounds.getY()) + h - h * (v - low) / (high - low);
}

float AutomationCurveOverlay::valueAtY(float y) const
{
    // Inverse of yOfValue: y 150 of 200 pixels gives 0.25 again. The result is not limited to the
    // visible range, which is why the mouse methods clamp it.
    const float h = float(viewBounds.getHeight());
    if (h <= 0.0f)
        return lo();
    return lo() + (float(viewBounds.getY()) + h - y) * (hi() - lo()) / h;
}

juce::Rectangle<int> AutomationCurveOverlay::getHandleRect(const Point& point, HandleType type) const
{
    // The point square is centred on the point. The bend handles sit beside it and move outwards
    // by one pixel per percent: with an outBend of 0.5 the right handle starts 55 pixels right of
    // the point, while a bend of 0 leaves it touching the square.
    const int x = xOfTime(point.position), y = truncated(yOfValue(point.value));
    switch (type)
    {
    case PointHandle: return {x - s, y - s, 2 * s, 2 * s};
    case LeftHandle: return {x - 3 * s - int(point.inBend * 100.0f), y - s, 2 * s, 2 * s};
    case RightHandle: return {x + s + int(point.outBend * 100.0f), y - s, 2 * s, 2 * s};
    }
    return {};
}

int AutomationCurveOverlay::findPointIndex(juce::Point<int> p, HandleType& type) const
{
    if (curve == nullptr)
        return -1;
    // The points are sorted by time: only those whose x lies within the
    // handle size of the pixel can be hit, and the scan starts at the first.
    const auto& points = curve->points;
    size_t first = 0;
    // An empty or reversed view, or one without width, breaks the link between time order and x
    // order. The binary search and the early exit are then skipped and the scan covers the whole
    // list.
    const bool monotone = viewBounds.getWidth() > 0 && viewRange.end > viewRange.start;
    if (monotone)
    {
        // The search starts two pixels further left than the square reaches, so rounding between
        // pixels and samples can't skip a point that would be hit. For a pixel at x 100 it begins
        // at the time of x 93.
        const double earliest = double(toTimePosition(p.x - s - 2)) / rate;
        first = size_t(std::lower_bound(points.begin(), points.end(), earliest,
                                        [](const Point& q, double t) { return q.position < t; })
                       - points.begin());
    }
    // Where squares overlap, the earliest point in the list wins.
    for (size_t i = first; i < points.size(); ++i)
    {
        const auto r = getHandleRect(points[i], PointHandle);
        if (r.contains(p))
        {
            type = PointHandle;
            return int(i);
        }
        if (monotone && r.getX() > p.x)
            break; // later points lie further right
    }
    // Bend handles are tried after the point squares, so a neighbouring point lying under a handle
    // is picked first.
    if (validIndex(selectedIndex))
    {
        const Point& selected = curve->points[size_t(selectedIndex)];
        for (HandleType t : {LeftHandle, RightHandle})
            if (getHandleRect(selected, t).contains(p))
            {
                type = t;
                return selectedIndex;
            }
    }
    return -1;
}

bool AutomationCurveOverlay::hitTest(int x, int y)
{
    if (curve == nullptr)
        return false;
    const long long length = viewRange.end - viewRange.start;
    const int w = viewBounds.getWidth();
    // Turns the pixel column back into a sample position, the reverse of xOfTime, to evaluate the
    // curve there. The distance is then measured vertically, so a steep segment offers a narrower
    // target than a flat one.
    const double samples = w == 0 ? double(viewRange.start)
                                  : double(viewRange.start)
                                        + std::trunc(double(length) * double(x - viewBounds.getX()) / double(w));
    const float value = float(curve->valueAt(samples / rate));
    if (std::abs(yOfValue(value) - float(y)) < float(s))
        return true;
    HandleType type = PointHandle;
    return findPointIndex({x, y}, type) >= 0;
}

bool AutomationCurveOverlay::getMouseCursor(const juce::Point<int>& localPoint, juce::MouseCursor& cursor)
{
    if (!hitTest(localPoint.x, localPoint.y))
        return false;
    // hitTest also accepts the line itself, where findPointIndex returns -1; the type counts only
    // together with a found index.
    HandleType type = PointHandle;
    const bool onHandle = findPointIndex(localPoint, type) >= 0 && type != PointHandle;
    cursor = onHandle ? juce::MouseCursor::LeftRightResizeCursor : juce::MouseCursor::PointingHandCursor;
    return true;
}

audio::Signal32 AutomationCurveOverlay::columnValues() const
{
    const int w = viewBounds.getWidth();
    // Without a curve or width the signal has no samples, and paint checks for that before it
    // reads the first value.
    if (curve == nullptr || w <= 0)
        return audio::Signal32(1, 0);
    return curve->generateCurve(1, w, double(viewRange.start) / rate, double(viewRange.end) / rate);
}

// Needs a valid selectedIndex, which paint checks beforehand. The box is centred on the point and
// pushed back inside the left or right border.
juce::Rectangle<int> AutomationCurveOverlay::valueTextBox(int textWidth) const
{
    const Point& point = curve->points[size_t(selectedIndex)];
    const auto r = getHandleRect(point, PointHandle);
    const int centred = r.getX() + r.getWidth() / 2 - textWidth / 2;
    const int x = centred < 0 ? 0 : std::min(centred, bounds.getWidth() - textWidth);
    // The middle of the full value range decides the side, not the visible part: lower points get
    // the text above them, the others below. Above, the offset of 18 less the box height of 14
    // leaves a gap of 4 pixels.
    const int y = point.value < (minimum + maximum) / 2.0f ? r.getY() - 18 : r.getY() + r.getHeight() + 20;
    return {x, y, textWidth, 14};
}

void AutomationCurveOverlay::paint(juce::Graphics& g)
{
    if (curve == nullptr)
        return;
    const audio::Signal32 values = columnValues();
    if (values.getNumOfSamples() > 0)
    {
        const float* v = values.getReadPointer(0);
        juce::Path path;
        path.startNewSubPath(0.0f, yOfValue(v[0]));
        for (int i = 1; i < values.getNumOfSamples(); ++i)
            path.lineTo(float(i), yOfValue(v[i]));
        // A dimmed curve, or one that highlights on hover and isn't hovered, is a thin line
        // without points, handles or text, hence the early returns.
        if (dimmed)
        {
            g.setColour(colour.withAlpha(juce::uint8(0x80)));
            g.strokePath(path, juce::PathStrokeType(0.5f));
            return;
        }
        if (hoverHighlight && !highlighted)
        {
            g.setColour(colour);
            g.strokePath(path, juce::PathStrokeType(1.0f));
            return;
        }
        g.setColour(colour);
        g.strokePath(path, juce::PathStrokeType(1.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    }
    else if (dimmed || (hoverHighlight && !highlighted))
        return;

    const juce::Colour bright = colour.brighter(0.4f);
    for (size_t i = 0; i < curve->points.size(); ++i)
    {
        const auto r = getHandleRect(curve->points[i], PointHandle);
        // The margin is wider than the one-pixel frame around a selected point, so that frame is
        // not lost when only its edge needs repainting.
        if (!r.intersects(g.getClipBounds().expanded(2 * s)))
            continue;
        const bool hovered = int(i) == hoveredIndex && hoveredType == PointHandle;
        g.setColour(hovered ? bright : colour);
        g.fillRect(r);
        if (int(i) == selectedIndex)
        {
            g.setColour(juce::Colours::white);
            g.drawRect(r.expanded(1), 1);
        }
    }
    if (!validIndex(selectedIndex))
        return;
    const Point& selected = curve->points[size_t(selectedIndex)];
    const auto right = getHandleRect(selected, RightHandle).toFloat().getCentre();
    const auto left = getHandleRect(selected, LeftHandle).toFloat().getCentre();
    g.setColour(hoveredType == RightHandle ? colour : bright);
    g.fillPath(rightTriangle, juce::AffineTransform::translation(right.x, right.y));
    g.setColour(hoveredType == LeftHandle ? colour : bright);
    g.fillPath(leftTriangle, juce::AffineTransform::translation(left.x, left.y));

    // The text appears while the button is down and a generator is set; the bend percentages
    // depend on the generator too, although they don't call it.
    if (!mouseHeld || !cursorInfo)
        return;
    juce::String text;
    switch (hoveredType)
    {
    case PointHandle: text = cursorInfo(selected); break;
    case LeftHandle: text = percentText(selected.inBend); break;
    case RightHandle: text = percentText(selected.outBend); break;
    }
    const int textWidth = int(std::ceil(g.getCurrentFont().getStringWidthFloat(text)));
    const auto box = valueTextBox(textWidth);
    g.setColour(juce::Colours::white.withAlpha(juce::uint8(0x80)));
    g.fillRect(box.getX() - 2, box.getY(), textWidth + 4, 14);
    g.setColour(juce::Colours::black);
    g.drawText(text, box, juce::Justification::centred, false);
}

void AutomationCurveOverlay::notifyAboutToChange()
{
    // Iterating over a copy lets a listener add or remove listeners during the call without
    // invalidating the loop. mouseUp and mouseDoubleClick do the same.
    const auto list = listeners;
    for (Listener* l : list)
        l->curveAboutToChange(this);
}

void AutomationCurveOverlay::openChange(const char* name)
{
    // Without an undo list changeOpen stays false, so the closing code has nothing to do.
    if (undo == nullptr)
        return;
    // A change left open by a press without release is closed first.
    if (changeOpen)
        undo->commitChange();
    undo->initChange(true, widgets::tr(name).toStdString());
    changeOpen = true;
}

void AutomationCurveOverlay::setDragLimits(int index)
{
    // The limits are in samples and combine the view with the neighbouring points. In a view of 0
    // to 48000 with neighbours at 10000 and 60000, the point may move from 10000 to 48000.
    lowerLimit = viewRange.start;
    upperLimit = viewRange.end;
    const auto& points = curve->points;
    if (index >= 1)
        lowerLimit = std::max(lowerLimit, samplesOf(points[size_t(index) - 1].position));
    if (index >= 0 && size_t(index) + 1 < points.size())
        upperLimit = std::min(upperLimit, samplesOf(points[size_t(index) + 1].position));
}

bool AutomationCurveOverlay::mouseDown(const juce::MouseEvent& e)
{
    if (curve == nullptr)
        return false;
    HandleType type = PointHandle;
    int index = findPointIndex(e.getPosition(), type);
    const bool found = index >= 0;
    modified = false;
    mouseHeld = true;
    if (!found)
    {
        const double time = double(toTimePosition(e.x)) / rate;
        // Listeners are told and the change is opened before the list is touched, so both still
        // meet the curve as it was.
        notifyAboutToChange();
        openChange("Insert curve point");
        const float value = std::clamp(valueAtY(float(e.y)), std::min(lo(), hi()), std::max(lo(), hi()));
        auto& points = curve->points;
        // upper_bound places the new point behind existing ones of the same time, which keeps the
        // list sorted.
        const auto at = std::upper_bound(points.begin(), points.end(), time,
                                         [](double t, const Point& p) { return t < p.position; });
        points.insert(at, Point{time, value, 0.0f, 0.0f});
        // The insertion shifted the later indices, so the new point is looked up again by its
        // pixel before it becomes the selection.
        index = findPointIndex(e.getPosition(), type);
        hoveredType = PointHandle;
    }
    // Every press renews the selection's drag limits; a press on a point or
    // handle (also the one already selected) opens its own move change.
    selectedIndex = index;
    selectedType = type;
    if (validIndex(index))
        setDragLimits(index);
    if (found)
    {
        notifyAboutToChange();
        openChange("Move curve point");
    }
    pressOnlyMoves = found;
    repaintHost();
    return true;
}

void AutomationCurveOverlay::writeBack(int index, const Point& point)
{
    auto& points = curve->points;
    const size_t i = size_t(index);
    // An equal time counts as in order, so a point may share its neighbour's position. The drag
    // limits are rounded to whole samples, so a neighbour lying between two samples can still be
    // passed by a fraction; the point is then taken out and inserted again by time.
    const bool beforePrevious = i > 0 && point.position < points[i - 1].position;
    const bool afterNext = i + 1 < points.size() && point.position > points[i + 1].position;
    if (!beforePrevious && !afterNext)
    {
        points[i] = point;
        return;
    }
    points.erase(points.begin() + std::ptrdiff_t(i));
    const auto at = std::upper_bound(points.begin(), points.end(), point.position,
                                     [](double t, const Point& p) { return t < p.position; });
    points.insert(at, point);
}

bool AutomationCurveOverlay::mouseDrag(const juce::MouseEvent& e)
{
    if (!validIndex(selectedIndex))
        return false;
    Point point = curve->points[size_t(selectedIndex)];
    const int x = xOfTime(point.position);
    const float mx = float(e.x);
    // The bend is the distance from the point less 12.5 pixels, in hundredths: a pointer 52 pixels
    // to the right gives 0.395. Clamping keeps it between 0 and 1 when the pointer crosses the
    // point.
    if (selectedType == RightHandle)
        point.outBend = std::clamp((mx - float(x) - 2.5f * s) / 100.0f, 0.0f, 1.0f);
    else if (selectedType == LeftHandle)
        point.inBend = std::clamp((float(x) - mx - 2.5f * s) / 100.0f, 0.0f, 1.0f);
    else
    {
        // std::clamp requires its lower bound not to exceed the upper one. If the previous point
        // lies beyond the view's end, say at 150 in a view ending at 100, the bounds cross, and
        // the min turns them into 100 and 100.
        const long long position = std::clamp(toTimePosition(e.x), std::min(lowerLimit, upperLimit), upperLimit);
        point.position = double(position) / rate;
        // Within 5 pixels of the default value's line the point snaps exactly onto it; holding Alt
        // turns the snapping off.
        if (!e.mods.isAltDown() && std::abs(float(e.y) - yOfValue(curve->defaultValue)) <= 5.0f)
            point.value = curve->defaultValue;
        else
            point.value = std::clamp(valueAtY(float(e.y)), std::min(lo(), hi()), std::max(lo(), hi()));
    }
    writeBack(selectedIndex, point);
    modified = true;
    repaintHost();
    return true;
}

bool AutomationCurveOverlay::mouseUp(const juce::MouseEvent&)
{
    mouseHeld = false;
    // The undo change is closed before the listeners hear of the edit. A press that inserted a
    // point without dragging leaves modified false, so curveChanged is not sent for it.
    closePressChange();
    if (modified)
    {
        const auto list = listeners;
        for (Listener* l : list)
            l->curveChanged(this);
    }
    repaintHost();
    return false;
}

void AutomationCurveOverlay::closePressChange()
{
    // An insertion is committed even without a drag, because pressOnlyMoves is set only by a press
    // on an existing point or handle.
    if (changeOpen && undo != nullptr)
    {
        // A press on a point that moved nothing leaves no undo step.
        if (pressOnlyMoves && !modified)
            undo->discardChange();
        else
            undo->commitChange();
    }
    changeOpen = false;
}

bool AutomationCurveOverlay::mouseDoubleClick(const juce::MouseEvent& e)
{
    HandleType type = PointHandle;
    const int index = findPointIndex(e.getPosition(), type);
    // Only point squares can be removed; a double click on a bend handle or the bare line is left
    // unhandled.
    if (index < 0 || type != PointHandle)
        return false;
    notifyAboutToChange();
    const bool recorded = undo != nullptr;
    if (recorded)
    {
        // A move change still open from a press must end first, so that the removal becomes an
        // undo step of its own.
        closePressChange();
        undo->initChange(true, widgets::tr("Remove curve point").toStdString());
    }
    if (selectedIndex == index)
        selectedIndex = -1;
    if (hoveredIndex == index)
        hoveredIndex = -1;
    curve->points.erase(curve->points.begin() + index);
    const auto list = listeners;
    // Unlike in mouseUp, the listeners run while the change is still open.
    for (Listener* l : list)
        l->curveChanged(this);
    if (recorded)
        undo->commitChange();
    repaintHost();
    return true;
}

void AutomationCurveOverlay::mouseMove(const juce::MouseEvent& e)
{
    HandleType type = PointHandle;
    const int index = findPointIndex(e.getPosition(), type);
    // With nothing under the pointer the last hovered type is kept, so leaving a point changes
    // just the index. Repaints are requested only on a difference, as this runs for each pointer
    // movement.
    const HandleType newType = index >= 0 ? type : hoveredType;
    if (index != hoveredIndex || newType != hoveredType)
    {
        hoveredIndex = index;
        hoveredType = newType;
        repaintHost();
    }
    if (hoverHighlight)
    {
        const bool hit = hitTest(e.x, e.y);
        if (hit != highlighted)
        {
            highlighted = hit;
            repaintHost();
        }
    }
}
} // namespace velk
