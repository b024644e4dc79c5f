/*
 * Maps a series of values between time positions, indices and pixels, and turns mouse gestures
 * into writes to it. A press picks an index and opens an undo change, drags write values, and the
 * release commits the change and tells the listeners if a drag was handled. indexAt and xOfIndex
 * convert along time, yOfValue and valueAtY along the value axis; painting, marker hits and drags
 * share them, so a change to one direction has to be matched in the other.
 */
#include "overlays/ControllerSeriesOverlay.h"

#include "ui/widgets/WidgetSupport.h"

#include <algorithm>
#include <cmath>

namespace velk
{
// One channel without samples makes count() 0, so there is nothing to draw or grab until
// setTimeSeries brings values.
ControllerSeriesOverlay::ControllerSeriesOverlay(juce::Component* host, ChangeManager* undoList)
    : OverlayComponent(host), undo(undoList), series(1, 0)
{
}

ControllerSeriesOverlay::~ControllerSeriesOverlay()
{
    // Closes a gesture whose release never arrived, so the undo list is not left with an open
    // change. The undo list therefore has to outlive the overlay.
    if (changeOpen && undo != nullptr)
        undo->commitChange();
}

void ControllerSeriesOverlay::setTimeSeries(const audio::Signal32& values, double newRate, int newStep)
{
    series = values;
    if (newRate > 0.0)
        rate = newRate;
    if (newStep > 0)
        step = newStep;
    // A shorter series can end before the grabbed index; dropping the grab makes the rest of a
    // point mode drag do nothing.
    if (grabbed >= count())
        grabbed = -1;
    repaintHost();
}

void ControllerSeriesOverlay::resized()
{
    setViewBounds({0, 0, bounds.getWidth(), bounds.getHeight()});
}

int ControllerSeriesOverlay::indexAt(int x) const
{
    if (step <= 0)
        return -1;
    // With a step of 100, time 149 gives 1.49 and index 1, time 150 gives 1.5 and index 2, and
    // time 250 gives 2.5 and again index 2.
    const double index = std::nearbyint(double(toTimePosition(x)) / double(step)); // halves to even
    return index >= 0.0 && index < double(count()) ? int(index) : -1;
}

int ControllerSeriesOverlay::xOfIndex(long long index) const
{
    const long long length = viewRange.end - viewRange.start;
    if (length == 0)
        return viewBounds.getX();
    // For a view of 1000 ... 3000 that is 400 pixels wide from x 0, and a step of 500, index 4 has
    // offset 1000 and lands on 1000 * 400 / 2000 = 200. An offset below 2^40 times a width below
    // 2^20 stays under 2^60, which fits 64 bits.
    const long long offset = index * step - viewRange.start;
    // 64-bit arithmetic while the product fits, as it does for any clip.
    if (std::abs(offset) < (1LL << 40) && viewBounds.getWidth() < (1 << 20))
        return int(std::clamp<long long>(viewBounds.getX() + offset * viewBounds.getWidth() / length, -(1 << 24),
                                         1 << 24));
    const __int128 x = viewBounds.getX() + ((__int128)index * step - viewRange.start) * viewBounds.getWidth() / length;
    // The limit of 2^24 either way fits an int and stays exact when paint turns x into a float.
    return int(std::clamp<__int128>(x, -(1 << 24), 1 << 24));
}

float ControllerSeriesOverlay::yOfValue(float v) const
{
    const float h = float(viewBounds.getHeight()), low = visibleLow(), high = visibleHigh();
    // An empty value range, as the default visibleLower and visibleUpper give, puts values on the
    // bottom edge instead of dividing by 0.
    if (!(high != low))
        return float(viewBounds.getY()) + h;
    // y grows downwards: with a height of 200 from y 0 and a range of 0 ... 1, the value 0.25
    // lands on 200 - 50 = 150, and valueAtY(150) gives 0.25 back.
    return float(viewBounds.getY()) + h - h * (v - low) / (high - low);
}

float ControllerSeriesOverlay::valueAtY(float y) const
{
    const float h = float(viewBounds.getHeight()), low = visibleLow(), high = visibleHigh();
    const float v = h > 0.0f ? (float(viewBounds.getY()) + h - y) * (high - low) / h + low : low;
    return v < low ? low : std::min(v, high);
}

int ControllerSeriesOverlay::markerAt(juce::Point<int> p) const
{
    const int i = indexAt(p.x);
    if (i < 0)
        return -1;
    const int x = xOfIndex(i), r = markerRadius;
    const float yv = yOfValue(series.getReadPointer(0)[i]);
    // A value that is not finite counts as y 0, where paint draws it too; the clamp keeps the
    // conversion to int defined.
    const int y = std::isfinite(yv) ? int(std::clamp(yv, -1.0e7f, 1.0e7f)) : 0;
    return p.x >= x - r && p.x < x + r && p.y >= y - r && p.y < y + r ? i : -1;
}

bool ControllerSeriesOverlay::hitTest(int x, int y)
{
    return editMode == FreehandMode || markerAt({x, y}) >= 0;
}

bool ControllerSeriesOverlay::getMouseCursor(const juce::Point<int>& localPoint, juce::MouseCursor& cursor)
{
    if (!hitTest(localPoint.x, localPoint.y))
        return false;
    cursor = editMode == FreehandMode ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::UpDownResizeCursor;
    return true;
}

void ControllerSeriesOverlay::mouseMove(const juce::MouseEvent& e)
{
    const int index = markerAt(e.getPosition());
    if (index != hover)
    {
        hover = index;
        repaintHost();
    }
}

bool ControllerSeriesOverlay::mouseDown(const juce::MouseEvent& e)
{
    const int d = indexAt(e.x);
    changed = false;
    lastMouse = e.getPosition();
    // A freehand press beside the series is accepted with a grabbed index of -1, so the stroke can
    // enter the series later.
    if (editMode != FreehandMode && d < 0)
        return false;
    grabbed = d;
    // The copy keeps the loop valid when a callback adds or removes listeners.
    const auto list = listeners;
    for (Listener* l : list)
        l->curveAboutToChange(this);
    if (undo != nullptr)
    {
        if (changeOpen)
            undo->commitChange();
        undo->initChange(true, widgets::tr(editMode == FreehandMode ? "Freehand editing" : "Move curve point")
                                   .toStdString());
        changeOpen = true;
    }
    repaintHost();
    return true;
}

bool ControllerSeriesOverlay::freehandDrag(const juce::MouseEvent& e)
{
    const int c = indexAt(e.x);
    if (c < 0)
        return false;
    const int b = indexAt(lastMouse.x);
    const float v = valueAtY(float(e.y));
    float* values = series.getWritePointer(0);
    // Fills from the last handled index to the current one, so a fast stroke leaves no gaps: going
    // from 10 to 14 sets 10, 11, 12, 13 and 14 to the new value.
    const int from = b < 0 ? c : std::min(b, c), to = b < 0 ? c : std::max(b, c);
    std::fill(values + from, values + to + 1, v);
    return true;
}

bool ControllerSeriesOverlay::pointModeDrag(const juce::MouseEvent& e)
{
    const int n = count();
    if (grabbed < 0 || grabbed >= n)
        return false;
    const float v = valueAtY(float(e.y));
    const float* current = series.getReadPointer(0);
    // The default selection 0 ... -1 stays empty here, which leaves just the grabbed point to
    // move.
    const int first = std::max(selectedFirst, 0), last = std::min(selectedLast, n - 1);
    const bool grabbedSelected = grabbed >= first && grabbed <= last;
    // The indices the gesture moves: the selection and the grabbed point.
    std::vector<int> moved;
    for (int i = first; i <= last; ++i)
        moved.push_back(i);
    if (!grabbedSelected)
        moved.push_back(grabbed);

    // Results are collected before the first write, so one bad value rejects the whole step and no
    // point is moved twice.
    std::vector<float> result(moved.size());
    if (!e.mods.isAltDown())
    {
        // Dragging a point from 0.4 to 0.6 adds 0.2 to each moved point.
        const float d = v - current[grabbed];
        for (size_t k = 0; k < moved.size(); ++k)
            result[k] = current[moved[k]] + d;
    }
    else
    {
        // With Alt the points are scaled instead: 0.4 dragged to 0.8 gives 0.8 / 0.401, about
        // 1.995, and a selected 0.2 becomes about 0.399. Keeping the target at least 0.001 away
        // from 0 avoids a factor of 0, which would flatten the points and lose their proportions.
        const float q = v > 0.0f ? std::max(v, 0.001f) : std::min(v, -0.001f);
        const float k = q / (0.001f + current[grabbed]);
        for (size_t j = 0; j < moved.size(); ++j)
            result[j] = current[moved[j]] * k;
    }
    // A factor or offset that is not finite (a grabbed value of -0.001
    // divides by 0) changes nothing.
    if (!std::all_of(result.begin(), result.end(), [](float x) { return std::isfinite(x); }))
        return true;
    float* values = series.getWritePointer(0);
    for (size_t k = 0; k < moved.size(); ++k)
        values[moved[k]] = result[k];
    return true;
}

bool ControllerSeriesOverlay::mouseDrag(const juce::MouseEvent& e)
{
    if (count() == 0 || step <= 0)
        return false;
    const bool handled = editMode == FreehandMode ? freehandDrag(e) : pointModeDrag(e);
    if (!handled)
        return false;
    changed = true;
    lastMouse = e.getPosition();
    repaintHost();
    return true;
}

bool ControllerSeriesOverlay::mouseUp(const juce::MouseEvent&)
{
    if (changeOpen && undo != nullptr)
        undo->commitChange();
    changeOpen = false;
    // A press and release without a handled drag sends no curveChanged, although
    // curveAboutToChange was sent.
    if (changed)
    {
        const auto list = listeners;
        for (Listener* l : list)
            l->curveChanged(this);
    }
    repaintHost();
    return false;
}

std::pair<int, int> ControllerSeriesOverlay::visibleIndices() const
{
    if (step <= 0)
        return {0, 0};
    const long long n = count();
    // The start rounds down and the end up: a step of 100 and a view of 250 ... 620 give [2, 7),
    // so the curve enters from index 2, left of the view.
    const long long i0 = std::clamp<long long>(viewRange.start / step, 0, n);
    const long long i1 = std::clamp<long long>((viewRange.end + step - 1) / step, i0, n);
    return {int(i0), int(i1)};
}

void ControllerSeriesOverlay::paint(juce::Graphics& g)
{
    const auto [i0, i1] = visibleIndices();
    if (i1 <= i0)
        return;
    const float* v = series.getReadPointer(0);
    auto yAt = [&](int i) {
        const float y = yOfValue(v[i]);
        return std::isfinite(y) ? std::clamp(y, -1.0e6f, 1.0e6f) : 0.0f;
    };
    juce::Path path;
    path.startNewSubPath(float(xOfIndex(i0)), yAt(i0));
    // Indices of one pixel column share its x: there the polyline runs up
    // and down one vertical line, so its first, lowest, highest and last
    // points (in index order) cover the same pixels as all of them.
    int i = i0 + 1;
    int x = i < i1 ? xOfIndex(i) : 0;
    while (i < i1)
    {
        const float first = yAt(i);
        float yHigh = first, yLow = first, yLast = first;
        int j = i, low = i, high = i, next = x;
        while (j + 1 < i1 && (next = xOfIndex(j + 1)) == x)
        {
            ++j;
            yLast = yAt(j);
            if (yLast < yHigh)
                yHigh = yLast, high = j;
            if (yLast > yLow)
                yLow = yLast, low = j;
        }
        const float fx = float(x);
        path.lineTo(fx, first);
        if (j > i)
        {
            path.lineTo(fx, low < high ? yLow : yHigh);
            path.lineTo(fx, low < high ? yHigh : yLow);
            path.lineTo(fx, yLast);
        }
        // next already holds the x of index j + 1, unless the end was reached and the loop stops
        // here.
        i = j + 1;
        x = next;
    }
    g.setColour(colour);
    g.strokePath(path, juce::PathStrokeType(1.5f));
    if (i1 - i0 >= markerLimit)
        return;
    const int r = markerRadius;
    // Reaches r to the left and top and ends before r to the right and bottom, the same area
    // markerAt accepts.
    auto square = [&](int i) { return juce::Rectangle<int>(xOfIndex(i) - r, int(yAt(i)) - r, 2 * r, 2 * r); };
    if (hover >= i0 && hover < i1)
    {
        g.setColour(colour.brighter(0.4f));
        g.fillRect(square(hover));
    }
    g.setColour(colour);
    for (int i = i0; i < i1; ++i)
        if (i != hover)
            g.fillRect(square(i));
    g.setColour(colour.darker(0.4f));
    for (int i = i0; i < i1; ++i)
        if (i == hover || (i >= selectedFirst && i <= selectedLast))
            g.drawRect(square(i), 2);
}
} // namespace velk
