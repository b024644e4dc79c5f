/*
 * Shows a visible range as a thumb within a total range and turns presses, drags and button clicks
 * into a new visible range. The track set by resized is the base for valueToPixel and
 * pixelToValue, which translate between values and pixels. A press stores what it hit in dragMode,
 * the drags that follow act on it, and the release clears it. Drags, paging and buttons go through
 * applyRange, which limits the range, stores it and tells the listeners, while a double click
 * stores homeRange directly.
 */
#include "ui/widgets/ZoomScrollBar.h"

#include "ui/themes/BuiltInImages.h"

#include <algorithm>

namespace velk
{
ZoomScrollBar::ZoomScrollBar(bool isVertical) : vertical(isVertical)
{
    // The table holds the addresses of member buttons, which already exist because members are
    // built before the constructor body runs. The bar listens to all four, and buttonClicked tells
    // them apart by address.
    const struct
    {
        IconButton* button;
        const char* image;
        float margin;
    } buttons[] = {{&backButton, vertical ? "CaretDown" : "CaretLeft", 0.12f},
                   {&forwardButton, vertical ? "CaretUp" : "CaretRight", 0.12f},
                   {&zoomInButton, "ZoomIn", 0.2f},
                   {&zoomOutButton, "ZoomOut", 0.2f}};
    for (const auto& b : buttons)
    {
        b.button->setWantsKeyboardFocus(false);
        // A held button clicks again after 250 ms and then every 100 ms, so holding it goes on
        // scrolling or zooming.
        b.button->setRepeatSpeed(250, 100);
        b.button->setConnectedEdges(juce::Button::ConnectedOnTop | juce::Button::ConnectedOnBottom);
        b.button->addListener(this);
        b.button->setIcon(images::create(b.image));
        b.button->setMarginProportion(b.margin);
        addAndMakeVisible(*b.button);
    }
    // The cast picks the overload of withAlpha that takes 0 to 255; 0x26 is 38, about 15 percent
    // opaque.
    if (!isColourSpecified(trackColourId))
        setColour(trackColourId, juce::Colours::white.withAlpha(juce::uint8(0x26)));
    if (!isColourSpecified(thumbColourId))
        setColour(thumbColourId, juce::Colour(0xffc3c6cc));
}

ZoomScrollBar::~ZoomScrollBar() = default;

void ZoomScrollBar::tell()
{
    listeners.call([this](Listener& l) { l.scrollViewChanged(this, visibleRange); });
}

void ZoomScrollBar::resized()
{
    const int length = vertical ? getHeight() : getWidth();
    const int thickness = vertical ? getWidth() : getHeight();
    // The quarter limit lets four buttons fit on a short bar. A horizontal bar of 200 by 20 gets s
    // = 20, buttons at 0, 140, 160 and 180, and a trackArea from 24 to 136. A bar 60 long gets s =
    // 15 and a track of no length.
    const int s = std::max(0, std::min(thickness, length / 4));
    // Along the bar: the first button, the track, then three buttons.
    IconButton* first = vertical ? &forwardButton : &backButton;
    IconButton* last = vertical ? &backButton : &forwardButton;
    auto place = [&](IconButton* b, int at) {
        if (vertical)
            b->setBounds(0, at, thickness, s);
        else
            b->setBounds(at, 0, s, thickness);
    };
    place(first, 0);
    place(&zoomInButton, length - 3 * s);
    place(&zoomOutButton, length - 2 * s);
    place(last, length - s);
    juce::Rectangle<int> between = vertical ? juce::Rectangle<int>(0, s, thickness, std::max(0, length - 4 * s))
                                            : juce::Rectangle<int>(s, 0, std::max(0, length - 4 * s), thickness);
    trackArea = juce::Rectangle<int>(between.getX() + 4, between.getY() + 4, std::max(0, between.getWidth() - 8),
                                     std::max(0, between.getHeight() - 8));
}

// With a horizontal track at 24, 112 wide, and a total range of 0 to 10, the value 2.5 gives 24 +
// 112 * 0.25 = 52. A vertical bar measures from the bottom, so larger values lie higher.
float ZoomScrollBar::valueToPixel(double value) const
{
    const double t = hasTotalRange() ? (value - totalRange.getStart()) / totalRange.getLength() : 0.0;
    return vertical ? float(trackArea.getBottom() - trackArea.getHeight() * t)
                    : float(trackArea.getX() + trackArea.getWidth() * t);
}

double ZoomScrollBar::pixelToValue(float pixel) const
{
    const int trackLength = vertical ? trackArea.getHeight() : trackArea.getWidth();
    // A bar too short to have a track would divide by zero below.
    if (trackLength <= 0)
        return totalRange.getStart();
    // The result is not limited: a pointer beyond the track gives a value beyond the total range,
    // and mouseDrag and applyRange pull it back.
    const double offset = vertical ? double(trackArea.getBottom()) - pixel : pixel - double(trackArea.getX());
    return totalRange.getStart() + totalRange.getLength() * (offset / trackLength);
}

void ZoomScrollBar::thumbEnds(float& first, float& second) const
{
    // Horizontal: the start is on the left; vertical: the end is on top.
    first = valueToPixel(vertical ? visibleRange.getEnd() : visibleRange.getStart());
    second = valueToPixel(vertical ? visibleRange.getStart() : visibleRange.getEnd());
}

// Gives 2 for the thumb's start, 3 for its end, 1 for its body and 0 elsewhere. Edges are tested
// before the body and the first edge before the second: with a grab distance of 5, a horizontal
// thumb from 100 to 104 pressed at 103 gives 2.
int ZoomScrollBar::modeAt(float at) const
{
    float first, second;
    thumbEnds(first, second);
    if (std::abs(at - first) <= float(edgeGrabDistance))
        return vertical ? 3 : 2;
    if (std::abs(at - second) <= float(edgeGrabDistance))
        return vertical ? 2 : 3;
    if (at > first && at < second)
        return 1;
    return 0;
}

void ZoomScrollBar::paint(juce::Graphics& g)
{
    g.setColour(findColour(trackColourId));
    g.fillRect(trackArea.expanded(4));
    if (!hasTotalRange())
        return;
    float a, b;
    thumbEnds(a, b);
    b = std::max(a, b);
    g.setColour(findColour(thumbColourId));
    auto piece = [&](float from, float to) {
        if (to <= from)
            return;
        if (vertical)
            g.fillRect(juce::Rectangle<float>(float(trackArea.getX()), from, float(trackArea.getWidth()), to - from));
        else
            g.fillRect(juce::Rectangle<float>(from, float(trackArea.getY()), to - from, float(trackArea.getHeight())));
    };
    // Two strips of 2 pixels mark the edges, each 1 pixel apart from the body. On a thumb of 6
    // pixels or less the body is empty and piece drops it, but the strips still show where the
    // thumb is.
    piece(a, a + 2.0f);
    piece(b - 2.0f, b);
    piece(std::min(a + 3.0f, b - 3.0f), b - 3.0f);
}

void ZoomScrollBar::applyRange(double start, double end, bool tellAlways)
{
    const double size = end - start;
    juce::Range<double> result;
    if (size < totalRange.getLength())
    {
        // Moves the range back inside without changing its size: with a total of 0 to 100, a
        // request for 90 to 110 becomes 80 to 100.
        const double s = std::clamp(start, totalRange.getStart(), totalRange.getEnd() - size);
        result = {s, s + size};
    }
    else
        result = totalRange;
    // Mouse movements that leave the range as it was end here, so listeners hear only of real
    // changes during a drag.
    if (result == visibleRange && !tellAlways)
        return;
    visibleRange = result;
    repaint();
    tell();
}

void ZoomScrollBar::mouseDown(const juce::MouseEvent& e)
{
    dragMode = 0;
    if (!hasTotalRange())
        return;
    const float at = along(e.getPosition());
    rangeAtPress = visibleRange;
    dragMode = modeAt(at);
    const double value = pixelToValue(at);
    // Keeps the thumb from jumping to the pointer: with 20 to 40 visible, a press at 25 stores 5,
    // and dragging to 35 gives a start of 30.
    if (dragMode == 1)
        grabOffset = float(value - visibleRange.getStart());
    else if (dragMode == 0 && trackArea.expanded(4).contains(e.getPosition()))
    {
        // A press beside the thumb moves it by its own length towards the pointer. dragMode stays
        // 0, so dragging on from there does nothing.
        const double size = visibleRange.getLength();
        const double start = value > visibleRange.getEnd() ? visibleRange.getStart() + size
                                                           : visibleRange.getStart() - size;
        applyRange(start, start + size, false);
    }
}

void ZoomScrollBar::mouseDrag(const juce::MouseEvent& e)
{
    if (!hasTotalRange() || dragMode == 0)
        return;
    const double r = pixelToValue(along(e.getPosition()));
    const double oldStart = visibleRange.getStart(), oldEnd = visibleRange.getEnd();
    // Neither edge can be dragged past this point. It comes from the range at the press because
    // the current centre shifts when only one edge moves.
    const double centre = rangeAtPress.getStart() + rangeAtPress.getLength() / 2.0;
    double start = oldStart, end = oldEnd;
    if (dragMode == 1)
    {
        const double size = oldEnd - oldStart;
        // A thumb at least as large as the total range becomes the whole of it below.
        start = std::max(totalRange.getStart(), std::min(r - double(grabOffset), totalRange.getEnd() - size));
        end = start + size;
    }
    else if (dragMode == 2)
    {
        start = std::min(std::clamp(r, totalRange.getStart(), totalRange.getEnd()), centre);
        // With 20 to 60 visible and the start dragged to 30, a symmetric drag mirrors the end to
        // 20 + 60 - 30 = 50; otherwise the end stays at 60.
        end = symmetricEdgeDrag ? std::max(oldStart + oldEnd - start, start) : std::max(oldEnd, start);
    }
    else
    {
        end = std::max(std::clamp(r, totalRange.getStart(), totalRange.getEnd()), centre);
        start = symmetricEdgeDrag ? std::min(oldStart + oldEnd - end, end) : std::min(oldStart, end);
    }
    applyRange(start, end, false);
}

void ZoomScrollBar::mouseUp(const juce::MouseEvent&)
{
    dragMode = 0;
}

void ZoomScrollBar::mouseDoubleClick(const juce::MouseEvent&)
{
    if (!hasTotalRange())
        return;
    // The home range is taken as the owner set it, without the limits of applyRange, and is told
    // even when nothing changes.
    visibleRange = homeRange;
    repaint();
    tell();
}

juce::MouseCursor ZoomScrollBar::getMouseCursor()
{
    const auto resize = vertical ? juce::MouseCursor::UpDownResizeCursor : juce::MouseCursor::LeftRightResizeCursor;
    int mode = dragMode;
    // During a drag the cursor follows dragMode, so it keeps its shape when the pointer leaves the
    // thumb.
    if (mode == 0 && hasTotalRange())
        mode = modeAt(along(getMouseXYRelative()));
    if (mode == 2 || mode == 3)
        return resize;
    if (mode == 1)
        return juce::MouseCursor::DraggingHandCursor;
    return juce::MouseCursor::NormalCursor;
}

void ZoomScrollBar::buttonClicked(juce::Button* button)
{
    if (!hasTotalRange())
        return;
    const double size = visibleRange.getLength();
    const double centre = zoomAboutVisibleCentre ? visibleRange.getStart() + size / 2.0 : zoomCentre;
    // One click scrolls by an eightieth of the visible size, 2 for a range 160 wide, but not by
    // less than minimumScrollStep.
    const double step = std::max(size / 80.0, minimumScrollStep);
    double start = visibleRange.getStart(), end = visibleRange.getEnd();
    if (button == &zoomInButton)
    {
        // Zooming in divides the size by 1.15 and zooming out multiplies it, so one undoes the
        // other unless a limit steps in: 23 wide about 50 becomes 40 to 60.
        start = centre - size / 1.15 / 2.0;
        end = centre + size / 1.15 / 2.0;
    }
    else if (button == &zoomOutButton)
    {
        start = centre - size * 1.15 / 2.0;
        end = centre + size * 1.15 / 2.0;
    }
    else if (button == &backButton)
    {
        start -= step;
        end = start + size;
    }
    else if (button == &forwardButton)
    {
        start += step;
        end = start + size;
    }
    else
        return;
    // Clicks are told even without a change, such as a forward click at the end of the total
    // range.
    applyRange(start, end, true);
}
} // namespace velk
