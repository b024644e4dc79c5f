/*
 * Holds what the timeline editors share: the visible range, cursor, selection, mouse gestures and
 * playback through a borrowed audio engine. A press picks a gesture in uiState; drags, and the
 * timer while the mouse is outside the view, feed it through positionUpdate until the release ends
 * it. Play builds a reader and connects it to the engine, and ownsPlayback then tells whether the
 * engine still runs this editor's reader. While it does, the 25 ms timer moves the cursor and
 * scrolls the view. Changes of view, cursor and selection are passed on to the listeners.
 */
#include "multitrack/views/base/BaseEditor.h"

#include <optional>

#include "core/Localization.h"
#include "document/AudioProcessingReader.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velk
{
BaseEditor::BaseEditor(audio::AudioIO* engine) : audioIO(engine)
{
    // A default is set only where neither the look-and-feel nor this component has the colour, so
    // a theme's choice wins.
    const auto setDefault = [this](int id, juce::Colour colour) {
        if (!getLookAndFeel().isColourSpecified(id) && !isColourSpecified(id))
            setColour(id, colour);
    };
    setDefault(backgroundColourId, juce::Colour(0xff16161c));
    setDefault(focusedTrackColourId, juce::Colour(0xff26262c));
    setDefault(alternateBackgroundColourId, juce::Colour(0xff36302c));
    setDefault(frameColourId, juce::Colours::white.withBrightness(0.3f));
    setDefault(rubberBandColourId, juce::Colours::white.withAlpha(juce::uint8(0x4c)));
    setDefault(cursorColourId, juce::Colour(0xffff0000));
    if (audioIO != nullptr)
        audioIO->addListener(this);
    startTimer(25);
}

BaseEditor::~BaseEditor()
{
    stopTimer();
    if (audioIO != nullptr)
    {
        audioIO->removeListener(this);
        // The engine may be playing another reader by now; the source is disconnected only while
        // it is still this editor's.
        if (playbackReader != nullptr && audioIO->getSource() == playbackReader)
            audioIO->disconnectSource();
    }
}

juce::MouseCursor BaseEditor::createCursor(const void* data, size_t size, juce::Point<int> hotSpot)
{
    // The image starts out transparent, so data that yields no drawable gives an invisible cursor.
    // The hot spot counts in pixels of this 24 by 24 square.
    juce::Image image(juce::Image::ARGB, 24, 24, true);
    if (auto drawable = juce::Drawable::createFromImageData(data, size))
    {
        juce::Graphics g(image);
        drawable->drawWithin(g, juce::Rectangle<float>(0.0f, 0.0f, 24.0f, 24.0f), juce::RectanglePlacement::centred,
                             1.0f);
    }
    return juce::MouseCursor(image, hotSpot.x, hotSpot.y);
}

// Widens a range of 4 samples or less to 4 around its centre, then moves it into the content with
// its length kept where it fits. With a content of 1000, {900, 1100} becomes {800, 1000}, and {0,
// 2} becomes {-1, 3} and then {0, 4}. A range longer than the content is cut to the content.
BaseViewRange::TimeRange BaseEditor::validateTimeRange(const TimeRange& range)
{
    TimeRange r = range;
    if (r.end - r.start <= 4)
    {
        const long long centre = (r.start + r.end) / 2;
        r = {centre - 2, centre + 2};
    }
    if (contentLength < r.end)
        return {std::max(0LL, r.start + contentLength - r.end), contentLength};
    if (r.start < 0)
        return {0, std::min(contentLength, r.end - r.start)};
    return r;
}

void BaseEditor::timeRangeChanged(const TimeRange&, const TimeRange&)
{
    listeners.call([this](Listener& l) { l.viewChanged(this); });
}

void BaseEditor::mouseDown(const juce::MouseEvent& e)
{
    // The overlay sees the press first; one it takes starts no gesture here.
    pressTakenByOverlay = overlayMouseDown(e);
    if (!pressTakenByOverlay && e.mods.isLeftButtonDown())
    {
        pressModifiers = e.mods;
        pressPosition = e.getPosition();
        pressTimePosition = toTimePosition(pressPosition.x);
        uiState = probeUIState(pressPosition, e.mods);
        pressedWithMouse = e.source.isMouse();
        if (uiState == ZoomGesture)
            onBeginZoom(pressPosition, e.mods);
        else if (uiState == DragDropGesture)
            dragSelection = selection;
        else if (uiState == SelectionGesture)
        {
            // The old selection goes into the history before onBeginSelection can change it.
            storeSelectionToHistory(selection);
            onBeginSelection(pressPosition, e.mods);
        }
        mouseDownPosition = e.getPosition();
        dragThresholdPending = true;
        updateMouseCursor();
        repaint();
    }
    lastScreenX = e.getScreenX();
}

void BaseEditor::mouseDrag(const juce::MouseEvent& e)
{
    if (overlayMouseDrag(e))
        return;
    if (e.mods.isLeftButtonDown())
        positionUpdate(e.getPosition(), e.mods);
    if (e.mods.isMiddleButtonDown())
    {
        // Screen coordinates are used for the pan. Multiplying before dividing keeps small moves
        // from rounding to zero: 5 pixels to the left in a view of 10000 samples over 500 pixels
        // shift it by 100 samples towards the end.
        const int x = e.getScreenX();
        if (viewBounds.getWidth() > 0)
            shiftView((viewRange.end - viewRange.start) * (lastScreenX - x) / viewBounds.getWidth());
        lastScreenX = x;
    }
}

void BaseEditor::mouseMove(const juce::MouseEvent& e)
{
    overlayMouseMove(e);
    lastMousePosition = e.getPosition();
}

void BaseEditor::positionUpdate(const juce::Point<int>& position, const juce::ModifierKeys& modifiers)
{
    const long long t = std::clamp(toTimePosition(position.x), 0LL, std::max(contentLength, 0LL));
    // Until the pointer has moved dragThreshold pixels from the press nothing happens. Once
    // passed, the threshold stays passed for the rest of the gesture, even if the pointer returns
    // to where it started.
    if (dragThresholdPending)
    {
        if (int(position.getDistanceFrom(mouseDownPosition)) < dragThreshold)
            return;
        dragThresholdPending = false;
    }
    if (uiState == ZoomGesture)
        onUpdateZoom(position, modifiers);
    else if (uiState == SelectionGesture)
        onUpdateSelection(position, modifiers);
    else if (uiState == DragDropGesture)
    {
        onUpdateDragDropSelection(position, modifiers);
        // While this editor's reader plays or is paused the cursor is left alone, since
        // setCursorPosition would also move the engine's play position.
        if (ownsPlayback() && audioIO->getPlaybackState() != audio::PlaybackState::Stopped)
            return;
        const auto& range = selection.timeRange;
        // Over the selection itself, with no modifier held, the cursor rests at the selection's
        // start instead of following the mouse.
        if (selection.hasTimeRange && range.start <= t && t <= range.end && !modifiers.isAnyModifierKeyDown())
            setCursorPosition(range.start, true, true);
        else
            setCursorPosition(t, true, true);
    }
}

void BaseEditor::mouseUp(const juce::MouseEvent& e)
{
    if (overlayMouseUp(e))
        return;
    // In a mouse-up event JUCE still reports the button being released, so these tests tell which
    // button ended the press.
    if (e.mods.isPopupMenu())
    {
        showContextMenu(e.getScreenPosition());
        return;
    }
    if (!e.mods.isLeftButtonDown())
        return;
    const juce::Point<int> position = e.getPosition();
    if (uiState == ZoomGesture)
        onEndZoom(position, e.mods);
    else if (uiState == DragDropGesture)
    {
        // A press that never passed the drag threshold is a click: it
        // collapses the selection, it never drops it a few samples away.
        if (position.x == e.getMouseDownX() || dragThresholdPending)
        {
            const long long p = toTimePosition(position.x);
            Selection collapsed = selection;
            collapsed.hasTimeRange = true;
            collapsed.timeRange = {p, p};
            setSelection(collapsed);
            setCursorPosition(p, true, true);
        }
        else
            onDragDropEdit(dragSelection, toTimePosition(position.x), e.mods);
    }
    else if (uiState == SelectionGesture)
    {
        onEndSelection(position, e.mods);
        retargetPlayRange();
    }
    // Besides ending the gesture, this stops the timer's automatic scrolling, which runs only
    // while a gesture is active.
    uiState = NoGesture;
    updateMouseCursor();
}

// Makes running playback follow a selection changed by the mouse. With {2000, 3000} selected and
// the engine at 2500 that range is played; at 3000 or later, or with nothing selected, the range
// becomes the whole content, so playback isn't confined to a stretch it has already left.
void BaseEditor::retargetPlayRange()
{
    if (!ownsPlayback() || audioIO->getPlaybackState() != audio::PlaybackState::Playing)
        return;
    types::Range<long long> range = selection.hasTimeRange ? selection.timeRange : types::Range<long long>(0, 0);
    if (range.isEmpty() || range.end <= audioIO->getPosition())
        range = {0, contentLength};
    playRange = range;
    // A position outside the new range (end excluded) jumps to its start.
    audioIO->setPlaybackRange({range.start, range.end});
}

void BaseEditor::resized()
{
    layOutOverlays(getWidth(), getHeight());
}

juce::MouseCursor BaseEditor::getMouseCursor()
{
    juce::MouseCursor cursor;
    if (overlayMouseCursor(getMouseXYRelative(), cursor))
        return cursor;
    return juce::MouseCursor::NormalCursor;
}

void BaseEditor::modifierKeysChanged(const juce::ModifierKeys&)
{
    // A modifier key can change the cursor shape without a mouse move, so JUCE is made to ask for
    // the cursor again at once.
    juce::Desktop::getInstance().getMainMouseSource().forceMouseCursorUpdate();
}

// These hooks do nothing here, so an editor without a given gesture need not override them.
void BaseEditor::onBeginZoom(const juce::Point<int>&, const juce::ModifierKeys&) {}
void BaseEditor::onUpdateZoom(const juce::Point<int>&, const juce::ModifierKeys&) {}
void BaseEditor::onEndZoom(const juce::Point<int>&, const juce::ModifierKeys&) {}
void BaseEditor::onUpdateDragDropSelection(const juce::Point<int>&, const juce::ModifierKeys&) {}
void BaseEditor::onDragDropEdit(const Selection&, long long, const juce::ModifierKeys&) {}

void BaseEditor::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // Inertial events, sent after the fingers have left a trackpad, keep the mode of the last real
    // event. Letting go of Ctrl during the glide therefore doesn't turn a vertical zoom into a
    // horizontal one, and the glide adds no view history.
    if (!wheel.isInertial)
    {
        if (e.mods.isCtrlDown())
            wheelMode = 1;
        else
        {
            wheelMode = 0;
            storeViewToHistory(viewRange);
        }
    }
    // Shift turns the main wheel axis from zooming into scrolling.
    const float zoom = e.mods.isShiftDown() ? 0.0f : wheel.deltaY;
    const float scroll = e.mods.isShiftDown() ? wheel.deltaY : wheel.deltaX;
    if (wheelMode == 1)
    {
        if (zoom != 0.0f)
            zoomVertically(std::pow(2.0f, -3.0f * zoom));
        if (scroll != 0.0f)
            scrollVertically(scroll * 0.5f);
        return;
    }
    if (zoom != 0.0f)
    {
        const long long centre = zoomOnMouseCursor ? toTimePosition(e.getPosition().x) : cursorPosition;
        // The exponent makes opposite turns cancel: a delta of 1/3 gives the factor 0.5 and -1/3
        // gives 2.
        zoomHorizontally(centre, std::pow(2.0f, -3.0f * zoom));
    }
    // A delta of 1 shifts the view by a tenth of its visible span.
    if (scroll != 0.0f)
        shiftView((long long)(double(scroll) * 0.1 * double(viewRange.end - viewRange.start)));
}

void BaseEditor::cursorPositionChanged()
{
    listeners.call([this](Listener& l) { l.cursorPositionChanged(this); });
}

void BaseEditor::selectionChanged(const Selection&, const Selection&)
{
    listeners.call([this](Listener& l) { l.selectionChanged(this); });
    repaint();
}

void BaseEditor::setCursorPosition(long long position, bool keepVisible, bool notify)
{
    const long long previous = cursorPosition;
    cursorPosition = std::clamp(position, 0LL, std::max(contentLength, 0LL));

    if (audioIO != nullptr)
    {
        // While looping, a cursor outside the loop range sends the engine to the loop's start; the
        // cursor itself stays where it was put.
        long long p = cursorPosition;
        const auto loop = audioIO->getPlaybackRange();
        if (audioIO->isLooping() && !loop.contains(p))
            p = loop.start;
        // A scrub reader is positioned below, once.
        const auto source = audioIO->getSource();
        audioIO->setPlayPosition(p, source != nullptr && (scrubReader == nullptr || source != scrubReader));
    }
    // The engine has been positioned by now, so a call with the unchanged position still seeks but
    // skips the scrolling, the listeners and the repaint.
    if (position == previous)
        return;

    if (keepVisible)
    {
        // The view moves just far enough to put the cursor on its edge: with 1000 to 2000 visible,
        // a cursor at 2300 shifts it by 300 to 1300 to 2300. The view left behind goes into the
        // history first.
        if (cursorPosition < viewRange.start)
        {
            storeViewToHistory(viewRange);
            shiftView(cursorPosition - viewRange.start);
        }
        if (cursorPosition > viewRange.end)
        {
            storeViewToHistory(viewRange);
            shiftView(cursorPosition - viewRange.end);
        }
    }
    if (notify)
        cursorPositionChanged();
    repaintCursor(previous, position);
    if (scrubReader != nullptr)
        scrubReader->setPosition(cursorPosition);
}

// Hands this editor's cursor to the engine, with the same rule for a loop as setCursorPosition but
// without touching the view, the cursor or the listeners.
void BaseEditor::editorActivated()
{
    if (audioIO == nullptr)
        return;
    long long p = cursorPosition;
    const auto loop = audioIO->getPlaybackRange();
    if (audioIO->isLooping() && !loop.contains(p))
        p = loop.start;
    audioIO->setPlayPosition(p, audioIO->getSource() != nullptr);
}

void BaseEditor::playbackStateChanged(std::shared_ptr<audio::BaseAudioReader> source, audio::PlaybackState state)
{
    if (state != audio::PlaybackState::Stopped || audioIO == nullptr || source == nullptr)
        return;
    // The reader is compared on the message thread, which alone writes
    // playbackReader; the position is the engine's at this moment.
    const long long position = audioIO->getPosition();
    // The capture holds the reader, so its address can't be reused by a newer one before the
    // comparison. If play has replaced playbackReader by the time this runs, the late stop is
    // ignored and the cursor stays.
    callAsync([this, source, position] {
        if (source == playbackReader)
            setCursorPosition(position, true, true);
    });
}

void BaseEditor::handlePlaybackScrolling(long long position)
{
    const long long start = viewRange.start, end = viewRange.end;
    std::optional<long long> d;
    // With 1000 to 2000 visible, keeping the cursor in the middle at position 1600 shifts by 100,
    // so 1600 becomes the new centre. A page jump at 2001 shifts by 1001, which puts the cursor on
    // the left edge. Within the bounds of its mode d stays empty and the view doesn't move.
    switch (playbackScrollMode)
    {
    case KeepCursorInMiddle:
        if (position < start || position > (start + end) / 2)
            d = position - (start + end) / 2;
        break;
    case KeepCursorAtEnd:
        if (position > end)
            d = position - end;
        else if (position < start)
            d = position - start;
        break;
    case PageJump:
        if (position < start || position > end)
            d = position - start;
        break;
    default:
        break;
    }
    if (d)
        shiftView(*d);
    const long long previous = cursorPosition;
    // The cursor is written directly because setCursorPosition would seek the engine back to a
    // position it has already passed.
    cursorPosition = position;
    cursorPositionChanged();
    repaintCursor(previous, position);
}

void BaseEditor::pause()
{
    if (audioIO != nullptr)
        audioIO->pause();
}

void BaseEditor::timerCallback()
{
    if (ownsPlayback() && audioIO->getPlaybackState() == audio::PlaybackState::Playing)
    {
        // Never past the content, whatever the engine has read.
        handlePlaybackScrolling(std::clamp<long long>(audioIO->getPosition(), 0, std::max(contentLength, 0LL)));
    }

    const juce::int64 now = juce::Time::currentTimeMillis();
    if (now - lastBlinkTime > cursorBlinkInterval)
    {
        lastBlinkTime = now;
        // During playback the cursor stays lit; otherwise it toggles once the blink interval has
        // passed.
        cursorVisible = getPlaybackState() == audio::PlaybackState::Playing ? true : !cursorVisible;
        repaintCursorStrip();
    }

    // A mouse held still outside the view sends no drag events, so the timer scrolls and then
    // repeats positionUpdate with the modifiers of the press, letting the gesture follow the
    // moving view.
    if (pressedWithMouse && uiState != NoGesture)
    {
        const juce::Point<int> m = getMouseXYRelative();
        const juce::Rectangle<int> r = getCurrentViewRectangle();
        const long long span = viewRange.end - viewRange.start;
        if (r.getWidth() > 0)
        {
            if (m.x < r.getX())
            {
                // The speed grows with the distance: 50 pixels outside a view 500 pixels wide
                // shift it by 50 / 2500, or 2 percent of the span, per tick.
                shiftView((long long)(m.x - r.getX()) * span / (5LL * r.getWidth()));
                positionUpdate(m, pressModifiers);
            }
            if (m.x > r.getRight())
            {
                shiftView((long long)(m.x - r.getRight()) * span / (5LL * r.getWidth()));
                positionUpdate(m, pressModifiers);
            }
        }
        if (verticalAutoScroll && r.getHeight() > 0)
        {
            if (m.y < r.getY())
            {
                scrollVertically(float(m.y - r.getY()) * 0.2f / float(r.getHeight()));
                positionUpdate(m, pressModifiers);
            }
            if (m.y > r.getBottom())
            {
                scrollVertically(float(m.y - r.getBottom()) * 0.2f / float(r.getHeight()));
                positionUpdate(m, pressModifiers);
            }
        }
    }
}

void BaseEditor::repaintCursorStrip()
{
    // An empty range has no scale to convert the cursor with, so the left edge of the view stands
    // in.
    const int x = viewRange.isEmpty() ? viewBounds.getX() : toPixelPosition(cursorPosition);
    const int top = std::max(viewBounds.getY(), 0);
    const int bottom = std::min(viewBounds.getBottom(), getHeight());
    const int left = std::max(x - 4, 0), right = std::min(x + 4, getWidth());
    if (right > left && bottom > top)
        repaint(left, top, right - left, bottom - top);
}

// Distances are compared in pixels, so zooming in narrows the snap in samples. The view's start
// and end come first, then an anchor near the position, then one near the end of an item of the
// given length. With 10 samples per pixel, an anchor at 5000 and a length of 1000, position 3970
// ends 3 pixels before the anchor and, if snapDistance is larger than 3, gives 4000.
long long BaseEditor::snapPosition(long long position, long long length)
{
    const long long span = viewRange.end - viewRange.start;
    if (span == 0)
        return viewRange.end;
    const long long width = viewBounds.getWidth();
    const auto column = [&](long long p) { return (p - viewRange.start) * width / span; };
    const long long x = column(position);
    if (std::llabs(x) < snapDistance)
        return viewRange.start;
    if (std::llabs(x - width) < snapDistance)
        return viewRange.end;
    long long anchor = 0;
    if (findNearestAnchor(position, anchor) != nullptr && std::llabs(column(anchor) - x) < snapDistance)
        return anchor;
    if (length >= 1 && findNearestAnchor(position + length, anchor) != nullptr
        && std::llabs(column(anchor) - column(position + length)) < snapDistance)
        return anchor - length;
    return position;
}

// Considers both the start and the end of each anchor; on equal distances the one found first
// stays. Without an anchor the result is null and anchorPosition is the smallest long long, so
// callers test the result before using the position.
std::shared_ptr<Anchor> BaseEditor::findNearestAnchor(long long position, long long& anchorPosition)
{
    anchorPosition = std::numeric_limits<long long>::min();
    AnchorSupport* anchors = getAnchorSupport();
    if (anchors == nullptr)
        return nullptr;
    std::shared_ptr<Anchor> best;
    // Distances as unsigned: positions far apart do not overflow.
    unsigned long long bestDistance = 0;
    const auto distance = [position](long long p) {
        return p >= position ? (unsigned long long)p - (unsigned long long)position
                             : (unsigned long long)position - (unsigned long long)p;
    };
    for (const auto& anchor : anchors->getAnchorList())
        for (const long long candidate : {anchor->getPosition(), anchor->getEnd()})
            if (best == nullptr || distance(candidate) < bestDistance)
            {
                best = anchor;
                bestDistance = distance(candidate);
                anchorPosition = candidate;
            }
    return best;
}

// Keeps the current zoom. With a view 1000 wide and a content of 5000, position 4800 first gives
// 4300 to 5300, which moves back to 4000 to 5000; near the ends the position is thus off centre.
void BaseEditor::centerViewAround(long long position)
{
    long long half = (viewRange.end - viewRange.start) / 2;
    if (half < 2)
        half = 1;
    TimeRange candidate{position - half, position + half};
    if (candidate.end > contentLength)
        candidate = {std::max(0LL, contentLength - (candidate.end - candidate.start)), contentLength};
    else if (candidate.start < 0)
        candidate = {0, std::min(contentLength, candidate.end - candidate.start)};
    setViewTimeRange(candidate);
}

// Moves the selection edge at the cursor and keeps the other one. With 100 to 200 selected and the
// cursor at 200, position 300 gives 100 to 300; with the cursor at 100 it gives 200 to 300. A
// cursor on neither edge, or an empty selection, makes the cursor the fixed end. The cursor
// finishes on the moved edge, so repeated calls go on from there.
void BaseEditor::modifySelectionToPosition(long long position)
{
    const long long p = std::clamp(position, 0LL, std::max(contentLength, 0LL));
    long long fixed = cursorPosition;
    if (!selection.isEmpty() && selection.hasTimeRange)
    {
        if (cursorPosition == selection.timeRange.start)
            fixed = selection.timeRange.end;
        else if (cursorPosition == selection.timeRange.end)
            fixed = selection.timeRange.start;
    }
    Selection extended = selection;
    extended.hasTimeRange = true;
    extended.timeRange = {std::min(fixed, p), std::max(fixed, p)};
    setSelection(extended);
    setCursorPosition(p, true, true);
}

void BaseEditor::repaintCursor(long long previous, long long current)
{
    if (viewRange.isEmpty())
        return;
    const int a = toPixelPosition(previous), b = toPixelPosition(current);
    if (a == b)
        return;
    // A cursor that has just moved is shown at once instead of waiting out a dark blink phase.
    cursorVisible = true;
    const int top = std::max(viewBounds.getY(), 0);
    const int bottom = std::min(viewBounds.getBottom(), getHeight());
    const auto strip = [&](int from, int to) {
        const int left = std::max(from - 4, 0), right = std::min(to + 4, getWidth());
        if (right > left && bottom > top)
            repaint(left, top, right - left, bottom - top);
    };
    // Neighbouring columns share one strip; distant ones get two, which spares the area between
    // them a repaint.
    if (std::abs(a - b) < 2)
        strip(std::min(a, b), std::max(a, b));
    else
    {
        strip(a, a);
        strip(b, b);
    }
}

void BaseEditor::setSelection(const Selection& newSelection)
{
    const Selection previous = selection;
    selection = newSelection;
    selectionChanged(previous, selection);
}

// May be called off the message thread. The playback limit is then posted and reads contentLength
// only when it runs, so after several quick calls the newest length counts.
void BaseEditor::setContentLength(long long length)
{
    contentLength = length;
    // This editor's play ends with the content.
    const auto limitPlayback = [this] {
        if (!ownsPlayback() || audioIO->getPlaybackState() == audio::PlaybackState::Stopped)
            return;
        audioIO->limitPlaybackRange(contentLength);
        const auto range = audioIO->getPlaybackRange();
        playRange = {range.start, range.end};
    };
    if (audioIO != nullptr)
    {
        auto* messages = juce::MessageManager::getInstanceWithoutCreating();
        if (messages != nullptr && messages->isThisTheMessageThread())
            limitPlayback();
        else
            callAsync(limitPlayback);
    }
    // An empty view opens on the whole content, and one that reaches past the end slides back:
    // 6000 to 10000 with a length of 8000 becomes 4000 to 8000.
    TimeRange r = viewRange;
    if (r.isEmpty())
        r = {0, length};
    else if (r.end > length)
        r = {std::max(0LL, length - (r.end - r.start)), length};
    else if (r.start < 0)
        r = {0, std::min(length, r.end - r.start)};
    if (r == viewRange)
        return;
    const TimeRange previous = viewRange;
    viewRange = r;
    auto* manager = juce::MessageManager::getInstanceWithoutCreating();
    if (manager != nullptr && !manager->isThisTheMessageThread())
    {
        // Listeners may touch components, so another thread takes the message lock around the
        // call. That waits for the message thread, which must not be waiting for the caller.
        const juce::MessageManagerLock lock;
        timeRangeChanged(previous, viewRange);
    }
    else
        timeRangeChanged(previous, viewRange);
}

bool BaseEditor::ownsPlayback() const
{
    // A true result also guarantees that audioIO isn't null, which callers rely on when they use
    // it without a test of their own.
    return audioIO != nullptr && playbackReader != nullptr && audioIO->getSource() == playbackReader;
}

audio::PlaybackState BaseEditor::getPlaybackState() const
{
    return ownsPlayback() ? audioIO->getPlaybackState() : audio::PlaybackState::Stopped;
}

void BaseEditor::setLoopToggleState(bool enabled)
{
    loopEnabled = enabled;
    if (ownsPlayback())
        audioIO->setLooping(enabled);
}

// Works as a toggle: a paused engine resumes and a playing one stops, whichever source it has.
// True means no error, even if nothing starts; false comes with a text in error.
bool BaseEditor::play(PlaybackMode mode, juce::String& error, std::shared_ptr<audio::BaseAudioProcessor> processor,
                      bool bypass, bool readerOption)
{
    if (audioIO == nullptr)
    {
        error = juce::String(localization::translate("No audio engine to play with."));
        return false;
    }
    const auto state = audioIO->getPlaybackState();
    if (state == audio::PlaybackState::Paused)
    {
        audioIO->unpause();
        return true;
    }
    if (processor != nullptr && contentLength < 1)
    {
        // Without content only a generator has something to play; other processors end here
        // without an error.
        if (processor->getProcessingInfo().processingType != audio::ProcessingInfo::Generator)
            return true;
        if (state == audio::PlaybackState::Playing)
        {
            audioIO->stopPlayback();
            return true;
        }
    }
    else if (state == audio::PlaybackState::Playing)
    {
        audioIO->stopPlayback();
        return true;
    }
    else if (processor == nullptr && contentLength < 1)
        return true; // nothing to play

    const bool timeSelected = selection.hasTimeRange && !selection.timeRange.isEmpty();
    long long start;
    if (mode == PlayLoop)
    {
        playRange = timeSelected ? selection.timeRange : types::Range<long long>(0, contentLength);
        start = cursorPosition;
    }
    else if (mode == PlayAll)
    {
        playRange = {0, contentLength};
        start = 0;
    }
    else
    {
        // With 1000 to 2000 selected, a cursor at 1500 plays 1500 to 2000. A cursor at 2500 keeps
        // the range 1000 to 2000 and starts at 2500, behind its end.
        const long long end = timeSelected ? selection.timeRange.end : contentLength;
        start = cursorPosition;
        // From the end or past it the range stays set (an empty one would
        // play on without end): the engine stops at once where it starts.
        if (start < end)
            playRange = {start, end};
        else
            playRange = {timeSelected ? selection.timeRange.start : 0, end};
    }
    playbackReader = createAudioPlaybackReader(mode, processor, readerOption, start);
    // The cast of a null reader gives null, so this can come before the test below, and the bypass
    // is set before the engine gets the reader.
    if (auto* processing = dynamic_cast<audio::AudioProcessingReader*>(playbackReader.get()))
        processing->bypass.store(bypass);
    if (playbackReader == nullptr || !audioIO->connectSource(playbackReader))
    {
        error = juce::String(audioIO->getLastError());
        // Dropping the reader makes ownsPlayback false after a failed start.
        playbackReader.reset();
        return false;
    }
    audioIO->setPlaybackChannelMask(getPlaybackChannelMask());
    audioIO->play(start, types::Range<int64_t>(playRange.start, playRange.end), mode == PlayLoop);
    return true;
}
} // namespace velk
