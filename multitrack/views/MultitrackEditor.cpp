#include "multitrack/views/MultitrackEditor.h"

#include "core/Localization.h"
#include "document/PeakEnvelope.h"
#include "dsp/dynamics/FadeCurve.h"
#include "multitrack/model/ClipAudioReader.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velk
{
using localization::translate;
using editing::Timeline;
using editing::TimelineClip;
using editing::TimelineTrack;

namespace
{
constexpr int edgeGrab = 5;

juce::Colour trackColour(const TimelineTrack& track)
{
    return juce::Colour(track.getProperty<uint32_t>(TimelineTrack::color, 0xff4682b4u));
}

int trackHeightOf(const TimelineTrack& track)
{
    return std::max(0, int(track.getProperty<int16_t>(TimelineTrack::trackHeight, int16_t(72))));
}

// The cached waveform picture of a clip (black at alpha 0x80 times the
// waveform's coverage).
struct WaveformCache
{
    juce::Image image;
};
} // namespace

MultitrackEditor::MultitrackEditor(audio::AudioIO* engine, std::shared_ptr<Timeline> session)
    : BaseEditor(engine), timeline(std::move(session))
{
    setName("timeline");
    setViewTimeRange({0, contentLength});
    setContentLength(int64_t(60.0 * timeline->getAudioFormat().sampleRate));
    timeline->addListener(this);
    // A session that comes with curves shows them at once.
    updateAutomationEditors();
}

MultitrackEditor::~MultitrackEditor()
{
    stopRecord();
    timeline->removeListener(this);
    *alive = false;
}

std::vector<MultitrackEditor::TrackView> MultitrackEditor::snapshotTracks() const
{
    std::vector<TrackView> views;
    const std::lock_guard lock(timeline->getSessionLock());
    int top = viewBounds.getY();
    for (int i = 0; i < timeline->getNumTracks(); ++i)
    {
        TrackView v;
        v.track = timeline->getTrackAtIndex(i);
        v.top = top;
        v.height = trackHeightOf(*v.track);
        v.clips = v.track->clips;
        top += v.height;
        views.push_back(std::move(v));
    }
    return views;
}

juce::Rectangle<int> MultitrackEditor::getTrackRect(int trackIndex) const
{
    const auto views = snapshotTracks();
    int y = viewBounds.getY();
    for (int i = 0; i < int(views.size()) && i < trackIndex; ++i)
        y += views[size_t(i)].height;
    const int h = trackIndex >= 0 && trackIndex < int(views.size()) ? views[size_t(trackIndex)].height : 0;
    return {viewBounds.getX(), y, viewBounds.getWidth(), h};
}

int MultitrackEditor::toTrackIndex(const juce::Point<int>& p, bool nearest) const
{
    const auto views = snapshotTracks();
    if (views.empty())
        return -1;
    int top = 0;
    for (size_t i = 0; i < views.size(); ++i)
    {
        const int h = views[i].height;
        if (viewBounds.getX() <= p.x && p.x < viewBounds.getRight() && top <= p.y && p.y < top + h)
            return int(i);
        top += h;
    }
    if (!nearest)
        return -1;
    int best = 0;
    long long bestDistance = -1;
    top = 0;
    for (size_t i = 0; i < views.size(); ++i)
    {
        const long long d = std::llabs(static_cast<long long>(top + views[i].height / 2 - p.y));
        if (bestDistance < 0 || d < bestDistance)
        {
            bestDistance = d;
            best = int(i);
        }
        top += views[i].height;
    }
    return best;
}

MultitrackEditor::ClipPtr MultitrackEditor::findClipAtPosition(const juce::Point<int>& p, int tolerance) const
{
    const auto clampT = [this](long long t) { return std::clamp(t, viewRange.start, viewRange.end); };
    for (const auto& v : snapshotTracks())
    {
        if (!(v.top < p.y && p.y < v.top + std::max(v.height, 2) - 1))
            continue;
        for (auto it = v.clips.rbegin(); it != v.clips.rend(); ++it)
        {
            const int xs = columnOf(clampT((*it)->timelineStart));
            const int xe = columnOf(clampT((*it)->timelineEnd));
            if (std::min(xs - tolerance, xe + tolerance) <= p.x && p.x < xe + tolerance)
                return *it;
        }
    }
    return nullptr;
}

juce::Rectangle<int> MultitrackEditor::crossFadeRectIn(const TrackView& v, const ClipPtr& clip) const
{
    const auto it = std::find(v.clips.begin(), v.clips.end(), clip);
    if (it == v.clips.end() || it == v.clips.begin())
        return {};
    const auto clampT = [this](long long t) { return std::clamp(t, viewRange.start, viewRange.end); };
    const auto& before = *std::prev(it);
    if (before->timelineEnd < clip->timelineStart || before->timelineEnd > clip->timelineEnd)
        return {};
    const int end = columnOf(clampT(before->timelineEnd));
    const int x = std::min(columnOf(clampT(clip->timelineStart)), end);
    return {x, v.top + 1, end - x, v.height < 3 ? 0 : v.height - 2};
}

juce::Rectangle<int> MultitrackEditor::getCrossFadeRect(const ClipPtr& clip) const
{
    if (clip == nullptr)
        return {};
    for (const auto& v : snapshotTracks())
        if (std::find(v.clips.begin(), v.clips.end(), clip) != v.clips.end())
            return crossFadeRectIn(v, clip);
    return {};
}

// Selection -------------------------------------------------------------------

MultitrackEditor::ClipPtr MultitrackEditor::findClipById(const UUID& id) const
{
    for (const auto& v : snapshotTracks())
        for (const auto& c : v.clips)
            if (c->clipId == id)
                return c;
    return nullptr;
}

std::vector<MultitrackEditor::ClipPtr> MultitrackEditor::getSelectedClips() const
{
    std::vector<ClipPtr> clips;
    for (const auto& v : snapshotTracks())
        for (const auto& c : v.clips)
            if (std::find(selectedIds.begin(), selectedIds.end(), c->clipId) != selectedIds.end())
                clips.push_back(c);
    return clips;
}

void MultitrackEditor::setSelectedClips(const std::vector<ClipPtr>& clips)
{
    selectedIds.clear();
    for (const auto& c : clips)
        if (c != nullptr)
            selectedIds.push_back(c->clipId);
    notifySelection();
}

void MultitrackEditor::selectAllClips()
{
    std::vector<ClipPtr> all;
    for (const auto& v : snapshotTracks())
        all.insert(all.end(), v.clips.begin(), v.clips.end());
    setSelectedClips(all);
}

MultitrackEditor::ClipPtr MultitrackEditor::getPressedClip() const
{
    return hasPressed ? findClipById(pressedId) : nullptr;
}

void MultitrackEditor::setFocusedTrack(int track)
{
    focusedTrack = track;
    repaint();
}

bool MultitrackEditor::isSelected(const TimelineClip& clip) const
{
    return std::find(selectedIds.begin(), selectedIds.end(), clip.clipId) != selectedIds.end();
}

std::vector<UUID> MultitrackEditor::groupOf(const UUID& id) const
{
    const std::lock_guard lock(timeline->getSessionLock());
    for (const auto& group : timeline->clipGroups)
        if (std::find(group.begin(), group.end(), id) != group.end())
            return group;
    return {id};
}

void MultitrackEditor::notifySelection()
{
    repaint();
}

// View callbacks --------------------------------------------------------------

void MultitrackEditor::timeRangeChanged(const TimeRange& previous, const TimeRange& current)
{
    BaseEditor::timeRangeChanged(previous, current);
    editorListeners.call([this, &current](Listener& l) { l.viewChanged(this, current); });
    placeAutomationOverlays(false);
    repaint();
}

void MultitrackEditor::resized()
{
    BaseEditor::resized();
    setViewBounds({1, 1, std::max(0, getWidth() - 2), std::max(0, getHeight() - 2)});
    placeAutomationOverlays(true);
    repaint();
}

void MultitrackEditor::mouseDown(const juce::MouseEvent& e)
{
    BaseEditor::mouseDown(e);
    focusedTrack = toTrackIndex(e.getPosition(), false);
    repaint();
}

void MultitrackEditor::mouseDoubleClick(const juce::MouseEvent& e)
{
    if (overlayMouseDoubleClick(e))
        return;
    if (auto clip = findClipAtPosition(e.getPosition(), 0))
        editorListeners.call([this, &clip](Listener& l) { l.clipDoubleClick(this, clip); });
    else
        editorListeners.call([this](Listener& l) { l.trackDoubleClick(this, focusedTrack, cursorPosition); });
}

juce::MouseCursor MultitrackEditor::getMouseCursor()
{
    if (getPlaybackState() == audio::PlaybackState::Playing && !juce::ModifierKeys::currentModifiers.isAltDown())
        return juce::MouseCursor::NormalCursor;
    if (dragMode == trimStart || dragMode == trimEnd || dragMode == fadeLength)
        return juce::MouseCursor::LeftRightResizeCursor;
    if (dragMode != move)
        return juce::MouseCursor::NormalCursor;
    const auto p = getMouseXYRelative();
    if (juce::MouseCursor offered; overlayMouseCursor(p, offered))
        return offered;
    auto clip = findClipAtPosition(p, edgeGrab);
    if (clip == nullptr)
        return juce::MouseCursor::NormalCursor;
    if (!clip->isReady())
        return juce::MouseCursor::DraggingHandCursor;
    if (std::abs(p.x - columnOf(clip->timelineStart)) < edgeGrab
        || std::abs(p.x - columnOf(clip->timelineEnd)) < edgeGrab)
        return juce::MouseCursor::LeftRightResizeCursor;
    return juce::MouseCursor::DraggingHandCursor;
}

void MultitrackEditor::showContextMenu(const juce::Point<int>& screenPosition)
{
    // A drag still open is committed before the menu takes the mouse.
    endChange();
    dragMode = move;
    editorListeners.call([this, &screenPosition](Listener& l) { l.showContextMenu(this, screenPosition); });
}

void MultitrackEditor::cursorPositionChanged()
{
    BaseEditor::cursorPositionChanged();
    editorListeners.call([this](Listener& l) { l.cursorPositionChanged(this); });
}

std::shared_ptr<audio::BaseAudioReader>
MultitrackEditor::createAudioPlaybackReader(PlaybackMode, std::shared_ptr<audio::BaseAudioProcessor>, bool, long long)
{
    return timeline->createAudioReader(0);
}

long long MultitrackEditor::snapPosition(long long position, long long length)
{
    if (snapGrid > 0.0)
    {
        double tempo = timeline->getProperty<float>(Timeline::tempo, 120.0f);
        if (!(tempo > 0.0))
            tempo = 120.0;
        const double cell = timeline->getAudioFormat().sampleRate * 60.0 / tempo * snapGrid;
        if (cell >= 1.0)
            position = std::llround(std::trunc(double(position) / cell) * cell);
    }
    const long long tolerance =
        viewBounds.getWidth() > 0 ? (viewRange.end - viewRange.start) * snapDistance / viewBounds.getWidth() : 0;
    for (const long long p : snapPoints)
    {
        if (std::llabs(p - position) < tolerance)
        {
            snapIndicator = p;
            return p;
        }
        if (std::llabs(p - (position + length)) < tolerance)
        {
            snapIndicator = p;
            return p - length;
        }
    }
    snapIndicator = -1;
    return BaseEditor::snapPosition(position, 0);
}

void MultitrackEditor::collectSnapPoints()
{
    snapPoints.clear();
    for (const auto& v : snapshotTracks())
        for (const auto& c : v.clips)
            if (!isSelected(*c) && !(hasPressed && c->clipId == pressedId))
            {
                snapPoints.push_back(c->timelineStart);
                snapPoints.push_back(c->timelineEnd);
            }
}

// Gestures --------------------------------------------------------------------

void MultitrackEditor::beginChange(const std::string& name)
{
    if (changeBegun)
        return;
    timeline->initChange(true, name);
    changeBegun = true;
}

void MultitrackEditor::endChange()
{
    if (!changeBegun)
        return;
    changeBegun = false;
    timeline->commitChange();
}

void MultitrackEditor::onBeginSelection(const juce::Point<int>& position, const juce::ModifierKeys& modifiers)
{
    movedTime = 0;
    movedTracks = 0;
    snapIndicator = -1;
    pressTrackIndex = toTrackIndex(position, true);
    auto clip = findClipAtPosition(position, edgeGrab);
    hasPressed = clip != nullptr;
    if (clip == nullptr)
    {
        dragMode = rubberBand;
        bandStart = bandEnd = toTimePosition(position.x);
        bandStartY = bandEndY = position.y;
        if (!modifiers.isShiftDown())
            setSelectedClips({});
        setCursorPosition(std::clamp(toTimePosition(position.x), 0LL, contentLength), false, true);
        return;
    }
    pressedId = clip->clipId;
    {
        const std::lock_guard lock(timeline->getSessionLock());
        pressStart = clip->timelineStart;
        pressEnd = clip->timelineEnd;
        pressOffset = clip->sourceOffset;
        pressFade = clip->getProperty<int64_t>(TimelineClip::startFadeLength, 0);
    }
    const auto r = getTrackRect(clip->trackIndex);
    const int xs = columnOf(pressStart), xe = columnOf(pressEnd);
    const int fadeInX = columnOf(pressStart + clip->getProperty<int64_t>(TimelineClip::startFadeLength, 0));
    const int fadeOutX = columnOf(pressEnd - clip->getProperty<int64_t>(TimelineClip::endFadeLength, 0));
    if (std::abs(position.y - (r.getY() + 5)) < 5 && std::abs(position.x - fadeInX) <= 4 && clip->isReady())
    {
        dragMode = fadeLength;
        pressFadeIn = true;
    }
    else if (std::abs(position.y - (r.getY() + 5)) < 5 && std::abs(position.x - fadeOutX) <= 4 && clip->isReady())
    {
        dragMode = fadeLength;
        pressFadeIn = false;
        pressFade = clip->getProperty<int64_t>(TimelineClip::endFadeLength, 0);
    }
    else if (std::abs(position.x - xs) < edgeGrab && clip->isReady())
        dragMode = trimStart;
    else if (std::abs(position.x - xe) < edgeGrab && clip->isReady())
        dragMode = trimEnd;
    else
        dragMode = move;
    grabOffset = toTimePosition(position.x) - pressStart;

    // A press on an unselected clip selects it with its group (shift adds).
    if (!isSelected(*clip))
    {
        if (!modifiers.isShiftDown())
            selectedIds.clear();
        for (const auto& id : groupOf(clip->clipId))
            if (std::find(selectedIds.begin(), selectedIds.end(), id) == selectedIds.end())
                selectedIds.push_back(id);
        notifySelection();
    }
    collectSnapPoints();
}

void MultitrackEditor::onUpdateSelection(const juce::Point<int>& position, const juce::ModifierKeys& modifiers)
{
    (void)modifiers;
    if (dragMode == rubberBand)
    {
        bandEnd = toTimePosition(position.x);
        bandEndY = position.y;
        const long long t0 = std::min(bandStart, bandEnd), t1 = std::max(bandStart, bandEnd);
        const int y0 = std::min(bandStartY, bandEndY), y1 = std::max(bandStartY, bandEndY);
        std::vector<ClipPtr> touched;
        for (const auto& v : snapshotTracks())
        {
            if (v.top + v.height <= y0 || v.top > y1)
                continue;
            for (const auto& c : v.clips)
                if (c->timelineStart <= t1 && c->timelineEnd >= t0)
                    touched.push_back(c);
        }
        setSelectedClips(touched);
        return;
    }
    auto clip = getPressedClip();
    if (clip == nullptr)
        return;
    const long long t = toTimePosition(position.x);
    if (dragMode == move)
    {
        const auto selected = getSelectedClips();
        editing::TimelineClipList list(selected.begin(), selected.end());
        long long wanted = snapPosition(std::max(0LL, t - grabOffset), pressEnd - pressStart);
        int64_t timeOffset = int64_t(wanted) - pressStart - movedTime;
        int trackOffset = toTrackIndex(position, true) - pressTrackIndex - movedTracks;
        if (timeOffset == 0 && trackOffset == 0)
            return;
        beginChange(translate("Move clip(s)"));
        timeline->moveClips(list, timeOffset, trackOffset);
        movedTime += timeOffset;
        movedTracks += trackOffset;
    }
    else if (dragMode == trimStart || dragMode == trimEnd)
    {
        beginChange(translate("Trim clip"));
        const std::lock_guard lock(timeline->getSessionLock());
        if (dragMode == trimStart)
        {
            // The source runs from its start; a trim before it repeats the range.
            long long start = std::clamp(snapPosition(t, 0), 0LL, (long long)pressEnd - 1);
            const long long sourceStart = pressStart - pressOffset;
            if (std::llabs(start - sourceStart) * viewBounds.getWidth()
                    < edgeGrab * std::max(1LL, viewRange.end - viewRange.start)
                && sourceStart >= 0)
                start = sourceStart;
            const int64_t length = std::max<int64_t>(1, clip->sourceEnd - clip->sourceStart);
            int64_t offset = pressOffset + (int64_t(start) - pressStart);
            offset = ((offset % length) + length) % length;
            clip->sourceOffset = offset;
            timeline->setClipBounds(clip, start, pressEnd);
        }
        else
        {
            const long long end = std::max(snapPosition(t, 0), (long long)pressStart + 1);
            timeline->setClipBounds(clip, pressStart, end);
        }
    }
    else if (dragMode == fadeLength)
    {
        beginChange(translate(pressFadeIn ? "Change fade in" : "Change fade out"));
        const std::lock_guard lock(timeline->getSessionLock());
        const int64_t length = clip->timelineEnd - clip->timelineStart;
        const int64_t fade = pressFadeIn ? std::clamp<int64_t>(t - clip->timelineStart, 0, length)
                                         : std::clamp<int64_t>(clip->timelineEnd - t, 0, length);
        clip->setProperty(pressFadeIn ? TimelineClip::startFadeLength : TimelineClip::endFadeLength, fade, true);
    }
    repaint();
}

void MultitrackEditor::onEndSelection(const juce::Point<int>& position, const juce::ModifierKeys& modifiers)
{
    if (dragMode == rubberBand)
    {
        if (!dragThresholdPending)
            onUpdateSelection(position, modifiers);
        bandStart = bandEnd = -1;
    }
    else if (dragThresholdPending && hasPressed && !modifiers.isShiftDown())
    {
        // A click on a clip selects it and its group alone.
        selectedIds = groupOf(pressedId);
        setCursorPosition(std::clamp(toTimePosition(position.x), 0LL, contentLength), false, true);
    }
    endChange();
    dragMode = move;
    snapIndicator = -1;
    snapPoints.clear();
    notifySelection();
}

void MultitrackEditor::deleteSelectedClips()
{
    const auto selected = getSelectedClips();
    if (selected.empty())
        return;
    timeline->initChange(true, translate("Delete clip(s)"));
    timeline->deleteClips(editing::TimelineClipList(selected.begin(), selected.end()));
    timeline->commitChange();
    selectedIds.clear();
    notifySelection();
}

void MultitrackEditor::copySelectedClips(Clipboard& clipboard)
{
    const auto selected = getSelectedClips();
    if (selected.empty())
        return;
    editing::TimelineClipList copies;
    const std::lock_guard lock(timeline->getSessionLock());
    for (const auto& c : selected)
        copies.push_back(std::make_shared<TimelineClip>(*c, true));
    clipboard.setContent(Variant(copies));
}

void MultitrackEditor::cutSelectedClips(Clipboard& clipboard)
{
    copySelectedClips(clipboard);
    deleteSelectedClips();
}

bool MultitrackEditor::pasteClips(const Clipboard& clipboard)
{
    const Variant content = clipboard.getContent();
    if (!content.isType<editing::TimelineClipList>())
        return false;
    const auto pasted = content.getReference<editing::TimelineClipList>().duplicate();
    if (pasted.empty() || timeline->getNumTracks() == 0)
        return false;
    int64_t first = std::numeric_limits<int64_t>::max(), last = 0;
    int topTrack = std::numeric_limits<int>::max();
    for (const auto& c : pasted)
    {
        first = std::min(first, c->timelineStart);
        topTrack = std::min(topTrack, c->trackIndex);
    }
    const int track = std::max(0, focusedTrack);
    const std::lock_guard lock(timeline->getSessionLock());
    timeline->initChange(true, translate("Paste clip(s)"));
    std::vector<ClipPtr> placed;
    for (const auto& c : pasted)
    {
        c->timelineStart += cursorPosition - first;
        c->timelineEnd += cursorPosition - first;
        c->trackIndex = std::min(c->trackIndex - topTrack + track, timeline->getNumTracks() - 1);
        last = std::max(last, c->timelineEnd);
        timeline->insertClip(c, false);
        placed.push_back(c);
    }
    timeline->commitChange();
    setSelectedClips(placed);
    setContentLength(std::max<long long>(contentLength, last));
    setCursorPosition(last, true, true);
    return true;
}

void MultitrackEditor::splitClipsAtCursor()
{
    const long long at = cursorPosition;
    auto candidates = getSelectedClips();
    if (candidates.empty())
        for (const auto& v : snapshotTracks())
            candidates.insert(candidates.end(), v.clips.begin(), v.clips.end());
    std::vector<ClipPtr> cut;
    for (const auto& c : candidates)
        if (c->timelineStart < at && at < c->timelineEnd)
            cut.push_back(c);
    if (cut.empty())
        return;
    const std::lock_guard lock(timeline->getSessionLock());
    timeline->initChange(true, translate("Split clip(s)"));
    for (const auto& left : cut)
    {
        auto right = std::make_shared<TimelineClip>(*left, false);
        const int64_t length = std::max<int64_t>(1, left->sourceEnd - left->sourceStart);
        right->sourceOffset = (left->sourceOffset + (at - left->timelineStart)) % length;
        right->timelineStart = at;
        right->setProperty(TimelineClip::startFadeLength, int64_t(0), true);
        left->setProperty(TimelineClip::endFadeLength, int64_t(0), true);
        timeline->setClipBounds(left, left->timelineStart, at);
        timeline->insertClip(right, false);
        if (isSelected(*left))
            selectedIds.push_back(right->clipId);
    }
    timeline->commitChange();
    notifySelection();
}

void MultitrackEditor::groupSelectedClips()
{
    const auto selected = getSelectedClips();
    if (selected.size() < 2)
        return;
    std::vector<UUID> group;
    for (const auto& c : selected)
        group.push_back(c->clipId);
    const std::lock_guard lock(timeline->getSessionLock());
    timeline->initChange(true, translate("Group clips"));
    auto& groups = timeline->clipGroups;
    for (auto& g : groups)
        std::erase_if(g, [&group](const UUID& id) { return std::find(group.begin(), group.end(), id) != group.end(); });
    std::erase_if(groups, [](const std::vector<UUID>& g) { return g.size() < 2; });
    groups.push_back(group);
    timeline->commitChange();
}

void MultitrackEditor::ungroupSelectedClips()
{
    const std::lock_guard lock(timeline->getSessionLock());
    auto& groups = timeline->clipGroups;
    const auto inSelection = [this](const std::vector<UUID>& g) {
        return std::any_of(g.begin(), g.end(), [this](const UUID& id) {
            return std::find(selectedIds.begin(), selectedIds.end(), id) != selectedIds.end();
        });
    };
    if (std::none_of(groups.begin(), groups.end(), inSelection))
        return;
    timeline->initChange(true, translate("Ungroup clips"));
    std::erase_if(groups, inSelection);
    timeline->commitChange();
}

void MultitrackEditor::moveCursorByPixels(int pixels)
{
    const long long perPixel =
        viewBounds.getWidth() > 0 ? std::max(1LL, (viewRange.end - viewRange.start) / viewBounds.getWidth()) : 1LL;
    setCursorPosition(std::clamp(cursorPosition + pixels * perPixel, 0LL, contentLength), true, true);
}

// Content changes -------------------------------------------------------------

void MultitrackEditor::contentChanged(Timeline*)
{
    std::weak_ptr<bool> living = alive;
    callAsync([this, living] {
        if (living.lock() != nullptr && *living.lock())
            applyContentChange();
    });
}

void MultitrackEditor::applyContentChange()
{
    updateAutomationEditors();
    setContentLength(std::max<long long>(contentLength, (long long)(double(timeline->getLength()) * 1.1)));
    overviewImage = {};
    // Undo replaced the clip objects: ids that are gone leave the selection.
    std::vector<UUID> living;
    for (const auto& id : selectedIds)
        if (findClipById(id) != nullptr)
            living.push_back(id);
    selectedIds = std::move(living);
    if (hasPressed && findClipById(pressedId) == nullptr)
        hasPressed = false;
    const int tracks = timeline->getNumTracks();
    focusedTrack = tracks < 2 ? 0 : std::clamp(focusedTrack, 0, tracks - 1);
    editorListeners.call([this](Listener& l) { l.contentChanged(this); });
    repaint();
}

void MultitrackEditor::refreshClipVisualizations()
{
    for (const auto& v : snapshotTracks())
        for (const auto& c : v.clips)
            c->waveformBitmap.reset();
    repaint();
}

void MultitrackEditor::timerCallback()
{
    BaseEditor::timerCallback();
    refreshRecordingTake();
    for (const auto& v : snapshotTracks())
        for (const auto& c : v.clips)
            if (!c->isReady())
            {
                repaint();
                return;
            }
}

// Painting --------------------------------------------------------------------

bool MultitrackEditor::envelopeColumns(const TimelineClip& clip, int width, int64_t s0, int64_t s1,
                                       std::vector<float>& lo, std::vector<float>& hi)
{
    // Only where a column spans more than a level of the peak file.
    auto envelope = clip.mediaSource->createEnvelopeReader();
    if (envelope == nullptr)
        return false;
    const int64_t perLevel = envelope->getNumOfSamplesPerEnvelopeLevel();
    const int64_t sourceLength = clip.sourceEnd - clip.sourceStart;
    if (perLevel < 1 || sourceLength < perLevel || double(s1 - s0) / double(width) < 2.0 * double(perLevel))
        return false;
    const int channels = clip.mediaSource->getAudioFormat().getNumOfChannels();
    const int64_t firstLevel = clip.sourceStart / perLevel;
    const int levels = int((sourceLength + perLevel - 1) / perLevel);
    audio::Signal32 minimum(channels, levels), maximum(channels, levels);
    envelope->seek(firstLevel);
    if (!envelope->readEnvelope(minimum, maximum))
        return false;
    const double k = double(s1 - s0) / double(width);
    for (int x = 0; x < width; ++x)
    {
        // The clip's columns in source positions; a repeating source wraps.
        const int64_t a = s0 + int64_t(double(x) * k), b = s0 + int64_t(double(x + 1) * k);
        for (int64_t q = a; q < b;)
        {
            const int64_t inRange = (clip.sourceOffset + q) % sourceLength;
            const int64_t run = std::min(b - q, sourceLength - inRange);
            const int l0 = int(inRange / perLevel), l1 = int(std::min<int64_t>(levels, (inRange + run + perLevel - 1) / perLevel));
            for (int c = 0; c < channels; ++c)
                for (int l = l0; l < l1; ++l)
                {
                    auto& low = lo[size_t(c * width + x)];
                    auto& high = hi[size_t(c * width + x)];
                    low = std::min(low, minimum.getReadPointer(c)[l]);
                    high = std::max(high, maximum.getReadPointer(c)[l]);
                }
            q += run;
        }
    }
    return true;
}

juce::Image MultitrackEditor::waveformOf(const TimelineClip& clip, int width, int height, int64_t s0, int64_t s1)
{
    if (auto* cached = static_cast<WaveformCache*>(clip.waveformBitmap.get());
        cached != nullptr && cached->image.getWidth() == width && cached->image.getHeight() == height
        && clip.waveformBitmapRange == std::make_pair(s0, s1))
        return cached->image;
    juce::Image image(juce::Image::SingleChannel, width, height, true);
    const auto format = clip.mediaSource->getAudioFormat();
    const int channels = format.getNumOfChannels();
    if (channels > 0 && format.sampleRate > 0 && s1 > s0)
    {
        editing::ClipAudioReader reader(clip, format);
        juce::Graphics g(image);
        const double k = double(width) / double(s1 - s0);
        // Every second repetition of a repeating source is shaded.
        const int64_t sourceLength = clip.sourceEnd - clip.sourceStart;
        const int64_t clipLength = clip.timelineEnd - clip.timelineStart;
        if (sourceLength > 0 && clipLength > sourceLength)
        {
            g.setColour(juce::Colours::black.withAlpha(0.3f));
            for (int64_t q = clip.sourceEnd - (clip.sourceStart + clip.sourceOffset + s0); q < clipLength;
                 q += 2 * sourceLength)
                g.fillRect(juce::Rectangle<double>(k * double(q), 0.0, k * double(sourceLength), height).toFloat());
        }
        const float laneHeight = float(height) / float(channels);
        std::vector<float> lo(size_t(width) * size_t(channels), 1.0f), hi(size_t(width) * size_t(channels), -1.0f);
        // Without the peak file's columns the samples give them.
        const int64_t readEnd = envelopeColumns(clip, width, s0, s1, lo, hi) ? s0 : s1;
        reader.setPosition(s0);
        audio::Signal32 block(channels, 4096);
        for (int64_t at = s0; at < readEnd;)
        {
            const int n = int(std::min<int64_t>(4096, readEnd - at));
            audio::Signal32 part(channels, n);
            reader.read(part);
            for (int c = 0; c < channels; ++c)
            {
                const float* samples = part.getReadPointer(c);
                for (int i = 0; i < n; ++i)
                {
                    const int x = std::clamp(int(double(at + i - s0) * k), 0, width - 1);
                    auto& a = lo[size_t(c * width + x)];
                    auto& b = hi[size_t(c * width + x)];
                    a = std::min(a, samples[i]);
                    b = std::max(b, samples[i]);
                }
            }
            at += n;
        }
        g.setColour(juce::Colours::white);
        for (int c = 0; c < channels; ++c)
        {
            const float mid = laneHeight * (float(c) + 0.5f);
            for (int x = 0; x < width; ++x)
            {
                const float a = lo[size_t(c * width + x)], b = hi[size_t(c * width + x)];
                if (a > b)
                    continue;
                const float top = mid - std::clamp(b, -1.0f, 1.0f) * laneHeight * 0.5f;
                const float bottom = mid - std::clamp(a, -1.0f, 1.0f) * laneHeight * 0.5f;
                g.fillRect(float(x), top, 1.0f, std::max(1.0f, bottom - top));
            }
        }
    }
    // The mask becomes black at alpha 0x80 times its coverage, so that a
    // paint is a plain blend of the picture, never a mask clip.
    juce::Image picture(juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    {
        const juce::Image::BitmapData from(image, juce::Image::BitmapData::readOnly);
        juce::Image::BitmapData to(picture, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                const auto coverage = *from.getPixelPointer(x, y);
                if (coverage != 0)
                    to.setPixelColour(x, y, juce::Colour::fromRGBA(0, 0, 0, juce::uint8((coverage * 0x80 + 127) / 255)));
            }
    }
    auto cache = std::make_shared<WaveformCache>();
    cache->image = picture;
    auto& mutableClip = const_cast<TimelineClip&>(clip);
    mutableClip.waveformBitmap = cache;
    mutableClip.waveformBitmapRange = {s0, s1};
    return picture;
}

void MultitrackEditor::paint(juce::Graphics& g)
{
    g.setColour(juce::Colours::black);
    g.fillRect(viewBounds);
    const auto views = snapshotTracks();
    for (size_t i = 0; i < views.size(); ++i)
    {
        const auto& v = views[i];
        const int top = v.top - viewBounds.getY();
        g.setColour(findColour(int(i) == focusedTrack ? focusedTrackColourId : backgroundColourId));
        g.fillRect(viewBounds.getX() + 1, top + 1, std::max(viewBounds.getWidth(), 2) - 2,
                   std::max(v.height, 2) - 2);
        const juce::Rectangle<int> r(viewBounds.getX(), top, viewBounds.getWidth(), v.height);
        // Tracks outside what is repainted draw nothing.
        if (!g.clipRegionIntersects(r))
            continue;
        for (const auto& c : v.clips)
            paintClip(g, c, *v.track, r, v);
    }
    g.setColour(findColour(frameColourId));
    g.drawRect(viewBounds.getX() - 1, viewBounds.getY() - 1, std::max(viewBounds.getWidth(), -2) + 2,
               std::max(viewBounds.getHeight(), -2) + 2, 1);
    if (cursorVisible)
    {
        g.setColour(findColour(cursorColourId));
        g.fillRect(columnOf(cursorPosition), viewBounds.getY(), 1, viewBounds.getHeight());
    }
    paintOverlays(g);
    if (bandStart >= 0)
    {
        g.setColour(findColour(rubberBandColourId));
        const int x0 = columnOf(bandStart), x1 = columnOf(bandEnd);
        g.drawRect(juce::Rectangle<int>::leftTopRightBottom(std::min(x0, x1), std::min(bandStartY, bandEndY),
                                                            std::max(x0, x1), std::max(bandStartY, bandEndY)),
                   1);
    }
    if (snapIndicator >= 0)
    {
        g.setColour(juce::Colours::white.withAlpha(juce::uint8(0x80)));
        g.fillRect(columnOf(snapIndicator), viewBounds.getY(), 1, viewBounds.getHeight());
    }
}

void MultitrackEditor::paintClip(juce::Graphics& g, const ClipPtr& clip, const TimelineTrack& track,
                                 const juce::Rectangle<int>& r, const TrackView& view)
{
    int64_t start, end, sourceOffset;
    {
        const std::lock_guard lock(timeline->getSessionLock());
        start = clip->timelineStart;
        end = clip->timelineEnd;
        sourceOffset = clip->sourceOffset;
    }
    (void)sourceOffset;
    const auto clampT = [this](long long t) { return std::clamp(t, viewRange.start, viewRange.end); };
    const int xs = columnOf(clampT(start)), xe = columnOf(clampT(end));
    const int x = std::min(xs, xe), width = xe - x;
    if (width <= 0)
        return;
    const int y = r.getY() + 1, hb = std::max(r.getHeight(), 2) - 2;
    const bool selected = isSelected(*clip);
    auto colour = trackColour(track);
    if (selected)
        colour = colour.withSaturation(colour.getSaturation() * 0.8f)
                     .withBrightness(std::min(1.0f, colour.getBrightness() * 1.5f));
    const juce::Rectangle<int> body(x, y, width, hb);
    g.setColour(colour);
    g.fillRect(body);
    g.setColour(juce::Colours::white);
    g.setFont(13.0f);
    if (!clip->isReady())
    {
        auto text = juce::String::fromUTF8(translate("#TASK#, #PROGRESS#% done").c_str());
        text = text.replace("#TASK#", juce::String::fromUTF8(clip->getStatusText().c_str()))
                   .replace("#PROGRESS#", juce::String(clip->getProgress() * 100.0f, 1));
        g.drawText(text, body, juce::Justification::centred, false);
    }
    else if (clip->mediaSource->isMissing())
        g.drawText("Missing", body, juce::Justification::centred, false);
    else if (hb > 0)
    {
        const long long vs = std::max(viewRange.start, (long long)start), ve = std::min(viewRange.end, (long long)end);
        const int64_t s0 = vs - start;
        const int64_t s1 = s0 + std::llround(double(ve - vs) / std::max(1e-9, clip->stretchRatio));
        g.drawImageAt(waveformOf(*clip, width, hb, s0, s1), x, y, false);
    }
    if (timeline->getProperty<bool>(Timeline::showClipTitles, false) && clip->hasProperty(TimelineClip::title))
    {
        g.setColour(juce::Colours::white);
        g.drawText(juce::String::fromUTF8(clip->getProperty<std::string>(TimelineClip::title, "").c_str()),
                   juce::Rectangle<int>(x + 4, r.getY() + 3, std::max(width, 8) - 8, std::max(hb, 4) - 4),
                   juce::Justification::topLeft, true);
    }
    const auto cross = crossFadeRectIn(view, clip);
    if (cross.getWidth() > 0 && cross.getHeight() > 0)
    {
        g.setColour(juce::Colours::white.withAlpha(juce::uint8(0x4c)));
        g.fillRect(cross);
        g.setColour(juce::Colours::red);
        g.drawLine(float(cross.getX()), float(cross.getY()), float(cross.getRight()), float(cross.getBottom()), 1.5f);
        g.setColour(juce::Colours::blue);
        g.drawLine(float(cross.getX()), float(cross.getBottom()), float(cross.getRight()), float(cross.getY()), 1.5f);
    }
    // Fades: the attenuated area above the gain curve is shaded.
    const auto shadeFade = [&](int64_t a, int64_t b, bool fadeIn, float curvature) {
        const int xa = columnOf(clampT(a)), xb = columnOf(clampT(b));
        if (xb <= xa)
            return;
        juce::Path shape;
        const int n = xb - xa;
        audio::Signal32 gains(1, n);
        for (int j = 0; j < n; ++j)
            gains.getWritePointer(0)[j] = 1.0f;
        const int fadePixels = std::max(1, columnOf(b) - columnOf(a));
        editing::ClipAudioReader::applyFade(curvature, fadeIn ? audio::FadeCurve::FadeIn : audio::FadeCurve::FadeOut,
                                            xa - columnOf(a), fadePixels, gains);
        shape.startNewSubPath(float(xa), float(y));
        for (int j = 0; j < n; ++j)
            shape.lineTo(float(xa + j), float(y) + (1.0f - gains.getReadPointer(0)[j]) * float(hb));
        shape.lineTo(float(xb), float(y));
        shape.closeSubPath();
        g.setColour(juce::Colours::black.withAlpha(juce::uint8(0x4c)));
        g.fillPath(shape);
    };
    const auto fadeIn = clip->getProperty<int64_t>(TimelineClip::startFadeLength, 0);
    const auto fadeOut = clip->getProperty<int64_t>(TimelineClip::endFadeLength, 0);
    if (fadeIn > 0)
        shadeFade(start, start + fadeIn, true, clip->getProperty<float>(TimelineClip::startCurvature, 0.5f));
    if (fadeOut > 0)
        shadeFade(end - fadeOut, end, false, clip->getProperty<float>(TimelineClip::endCurvature, 0.5f));
    if (selected)
    {
        g.setColour(juce::Colours::white);
        g.drawRect(body, 2);
    }
    else
    {
        g.setColour(juce::Colours::white.withAlpha(juce::uint8(0x80)));
        g.drawRect(body, 1);
    }
}

juce::Image MultitrackEditor::getOverviewVisualization(int width, int height)
{
    // Kept while neither the size asked for nor the length it spans changes.
    if (overviewImage.isValid() && overviewImage.getWidth() == std::max(1, width)
        && overviewImage.getHeight() == std::max(1, height) && overviewLength == contentLength)
        return overviewImage;
    overviewLength = contentLength;
    overviewImage = juce::Image(juce::Image::ARGB, std::max(1, width), std::max(1, height), true);
    juce::Graphics g(overviewImage);
    g.fillAll(findColour(backgroundColourId));
    const auto views = snapshotTracks();
    if (!views.empty() && contentLength > 0)
    {
        const float n = float(views.size());
        const float rowHeight = std::max(float(height) / n - 0.5f, 0.5f);
        for (size_t i = 0; i < views.size(); ++i)
        {
            g.setColour(trackColour(*views[i].track));
            for (const auto& c : views[i].clips)
                g.fillRect(float(c->timelineStart) * float(width) / float(contentLength),
                           float(i) * float(height) / n,
                           float(c->timelineEnd - c->timelineStart) * float(width) / float(contentLength), rowHeight);
        }
    }
    return overviewImage;
}
} // namespace velk
