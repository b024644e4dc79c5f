/*
 * Draws a session's tracks and clips and turns mouse gestures, clipboard commands and menu choices
 * into undoable session changes. A press goes through onBeginSelection, which picks a drag mode or
 * fade handle; onUpdateSelection edits the clips on each mouse move, and finishGesture commits the
 * result and goes idle. Clips are remembered by id and looked up again when needed, because their
 * objects can be replaced during the editor's life. Code that walks the tracks works on copies
 * taken under the session lock. Painting first gathers the visible rows, then has the lacking
 * waveforms built together, and only then draws.
 */
#include "multitrack/views/MultitrackEditor.h"

#include "core/Localization.h"
#include "document/AudioClip.h"
#include "document/AudioProcessingReader.h"
#include "document/TransferTasks.h"
#include "dsp/dynamics/FadeCurve.h"
#include "dsp/dynamics/TimeScaleModification.h"
#include "multitrack/model/ClipAudioReader.h"
#include "multitrack/model/SessionTransfers.h"
#include "overlays/AnchorOverlay.h"

#include <algorithm>
#include <array>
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
// Pixels around a clip's edge that count as the edge. The edge tests use a strict less-than, so a
// pointer 4 pixels away grabs the edge and one 5 pixels away does not. The cursor and the press
// must use the same distance, or the cursor would promise another drag than the press starts.
constexpr int edgeGrab = 5;

// The stored number is read as alpha, red, green, blue from the top byte down, so a value without
// its alpha byte gives a fully transparent colour. The default is opaque, which matters to the
// painting: only opaque bodies take the cheaper paths that replace pixels.
juce::Colour trackColour(const TimelineTrack& track)
{
    return juce::Colour(track.getProperty<uint32_t>(TimelineTrack::color, 0xff4682b4u));
}

// A negative stored height counts as 0. Such a row takes no room in the stacking, and
// tracksBetween leaves it out of the painting, while its index still counts.
int trackHeightOf(const TimelineTrack& track)
{
    return std::max(0, int(track.getProperty<int16_t>(TimelineTrack::trackHeight, int16_t(72))));
}

// Two brackets facing a bar at the hot spot (10, 12) of a 24 x 24 picture.
juce::MouseCursor makeTrimCursor()
{
    juce::Image image(juce::Image::ARGB, 24, 24, true);
    juce::Graphics g(image);
    juce::Path shape;
    shape.addRectangle(9.0f, 3.0f, 2.0f, 18.0f);
    shape.addTriangle(2.0f, 12.0f, 7.0f, 7.0f, 7.0f, 17.0f);
    shape.addTriangle(18.0f, 12.0f, 13.0f, 7.0f, 13.0f, 17.0f);
    // The black stroke goes first and the white fill covers its inner half, so a dark edge one
    // pixel wide stays around the shape and the cursor shows on light and dark ground alike.
    g.setColour(juce::Colours::black);
    g.strokePath(shape, juce::PathStrokeType(2.0f));
    g.setColour(juce::Colours::white);
    g.fillPath(shape);
    return juce::MouseCursor(image, 10, 12);
}

// True when the graphics draw one pixel per unit: then whole-pixel shapes
// side by side leave no seams, and drawing less gives the same pixels.
bool drawsWholePixels(juce::Graphics& g)
{
    // At any other scale a unit rectangle can cover parts of device pixels, so the callers then
    // fall back to ordinary blended drawing of everything.
    return g.getInternalContext().getPhysicalPixelScaleFactor() == 1.0f;
}

// A rectangle's outline: with whole pixels, the four sides drawRect gives as
// plain fills (a path as tall as all the rows would cost their height).
void outline(juce::Graphics& g, juce::Rectangle<int> r, int thickness, bool wholePixels)
{
    if (!wholePixels)
    {
        g.drawRect(r, thickness);
        return;
    }
    // Each removal shrinks the rectangle, so the later sides leave out the corners already filled.
    // For 10 x 6 at thickness 1 that gives two rows of 10 x 1 and two columns of 1 x 4. With a
    // translucent colour, overlapping corners would be blended twice and show up darker or lighter
    // than the sides.
    g.fillRect(r.removeFromTop(thickness));
    g.fillRect(r.removeFromBottom(thickness));
    g.fillRect(r.removeFromLeft(thickness));
    g.fillRect(r.removeFromRight(thickness));
}

// Fills in the current colour, which is the given one; with whole pixels an
// opaque one replaces the pixels, which is what blending it gives, at less
// cost.
void fillIn(juce::Graphics& g, juce::Colour colour, const juce::Rectangle<int>& r, bool wholePixels)
{
    // The low-level context fills with whatever colour the graphics hold, so the caller must have
    // set it before; the parameter only decides which way to fill. A translucent colour has to
    // take the other way, because replacing would throw away what lies beneath instead of mixing
    // with it.
    if (wholePixels && colour.isOpaque())
        g.getInternalContext().fillRect(r, true);
    else
        g.fillRect(r);
}
} // namespace

// The cached waveform picture of a clip (black at alpha 0x80 times the
// waveform's coverage), and the picture over an opaque body colour: bands of
// rows the waveform leaves bare are plain fills, the others are pictures.
struct MultitrackEditor::WaveformCache
{
    // The picture without any body colour. It stays valid when the clip's colour changes; the
    // bands below do not.
    juce::Image image;
    // The colour the bands were made for; it means nothing while there are no bands.
    juce::Colour bodyColour;
    struct Band
    {
        int top = 0, height = 0;
        juce::Image picture; // none: the body colour alone
    };
    // Runs of rows from top to bottom without gaps, their heights adding up to the picture's
    // height. Bare and drawn runs alternate. Empty means not made yet.
    std::vector<Band> bands;

    // Draws what filling the body and blending the picture over it gives,
    // pixel for pixel, where the graphics draw whole pixels.
    void drawOver(juce::Graphics& g, juce::Colour colour, int x, int y)
    {
        // The colour must be opaque: the band pictures hold no alpha, so nothing beneath the clip
        // would show through them. The bands are normally ready by now from buildWaveforms, and
        // this call makes them only when they are not.
        prepare(colour);
        for (const auto& band : bands)
            if (band.picture.isValid())
                g.drawImageAt(band.picture, x, y + band.top, false);
            else
            {
                g.setColour(colour);
                fillIn(g, colour, {x, y + band.top, image.getWidth(), band.height}, true);
            }
    }

    // The bands over the body colour, made when not made for it yet.
    void prepare(juce::Colour colour)
    {
        // Selecting a clip changes its body colour, so the same waveform picture needs new bands
        // then, but no new reading of peaks or samples.
        if (bands.empty() || bodyColour != colour)
            makeBands(colour);
    }

private:
    void makeBands(juce::Colour colour)
    {
        bodyColour = colour;
        bands.clear();
        const int width = image.getWidth(), height = image.getHeight();
        const juce::Image::BitmapData from(image, juce::Image::BitmapData::readOnly);
        // The cast reads the picture's memory as premultiplied ARGB pixels, so the picture has to
        // be in that format. The stride is used instead of the pixel's size because an image may
        // space its pixels differently.
        const auto pixelOf = [&](int x, int y) {
            return reinterpret_cast<const juce::PixelARGB*>(from.getLinePointer(y) + ptrdiff_t(x) * from.pixelStride);
        };
        const auto bare = [&](int y) {
            for (int x = 0; x < width; ++x)
                if (pixelOf(x, y)->getAlpha() != 0)
                    return false;
            return true;
        };
        const auto body = colour.getPixelARGB();
        // The body under black at each alpha, the pictures' only pixels.
        std::array<juce::PixelRGB, 256> underBlack;
        // The blend is worked out once per alpha value and looked up for every pixel after that.
        // Alpha 0 leaves the body as it is, and alpha 0x80 about halves it, so a channel of 200
        // becomes about 100.
        for (int a = 0; a < 256; ++a)
        {
            auto pixel = body;
            juce::PixelARGB black;
            black.setARGB(juce::uint8(a), 0, 0, 0);
            pixel.blend(black);
            underBlack[size_t(a)].set(pixel);
        }
        // Each round takes the longest run of rows that are alike. In a picture of 10 rows with a
        // waveform in rows 3 to 6, the bands are top 0 height 3, top 3 height 4 and top 7 height
        // 3, and only the middle one gets a picture. The step to the run's end always advances by
        // at least one row.
        for (int y = 0; y < height;)
        {
            const bool plain = bare(y);
            int end = y + 1;
            while (end < height && bare(end) == plain)
                ++end;
            auto& band = bands.emplace_back();
            band.top = y;
            band.height = end - y;
            if (!plain)
            {
                // The memory is left uncleared because the loops below write each of its pixels. A
                // software image is asked for so that its pixels lie in plain memory.
                band.picture = juce::Image(juce::Image::RGB, width, band.height, false, juce::SoftwareImageType());
                const juce::Image::BitmapData to(band.picture, juce::Image::BitmapData::writeOnly);
                for (int row = y; row < end; ++row)
                {
                    auto* line = to.getLinePointer(row - y);
                    for (int x = 0; x < width; ++x)
                    {
                        const auto& over = *pixelOf(x, row);
                        auto& out = *reinterpret_cast<juce::PixelRGB*>(line + ptrdiff_t(x) * to.pixelStride);
                        // Colours are premultiplied, so a pixel whose three colour parts are all
                        // zero is black at some alpha or fully transparent, and both are in the
                        // table. Anything else is blended singly, which keeps the result right for
                        // pictures with other colours.
                        if ((over.getRed() | over.getGreen() | over.getBlue()) == 0)
                            out = underBlack[over.getAlpha()];
                        else
                        {
                            auto pixel = body;
                            pixel.blend(over);
                            out.set(pixel);
                        }
                    }
                }
            }
            y = end;
        }
    }
};

MultitrackEditor::MultitrackEditor(audio::AudioIO* engine, std::shared_ptr<Timeline> session)
    : BaseEditor(engine), timeline(std::move(session))
{
    setName("timeline");
    setViewTimeRange({0, contentLength});
    // An untouched session spans one minute: at 44100 Hz that is 2646000 samples. Later changes
    // only lengthen it, see applyContentChange.
    setContentLength(int64_t(60.0 * timeline->getAudioFormat().sampleRate));
    trimCursor = makeTrimCursor();
    anchorOverlay = std::make_unique<AnchorOverlay>(this, timeline.get(), timeline.get());
    addOverlay(anchorOverlay.get());
    // The overlay was added after the view range had been set, so it is given the current range by
    // hand; later changes reach it through timeRangeChanged.
    anchorOverlay->setViewTimeRange(viewRange);
    timeline->addListener(this);
    // A session that comes with curves shows them at once.
    updateAutomationEditors();
}

MultitrackEditor::~MultitrackEditor()
{
    // Recording is stopped first, while the editor, its overlay and its listener registration are
    // all still in place.
    stopRecord();
    timeline->removeListener(this);
    // The base editor was given a bare pointer while this class owns the overlay, so the overlay
    // has to be taken off the list before the member is destroyed.
    removeOverlay(anchorOverlay.get());
    *alive = false;
}

// Copies the track list and every track's list of clip pointers under the session lock, so callers
// can loop, and even edit the session, without their iterators being invalidated. The clips
// themselves are shared, not copied, so their bounds are live values. Tops are stacked from the
// view's top edge: with the view at y 1 and two tracks of 72, they are 1 and 73.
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

// An index outside the list gives a rectangle of height 0: at the view's top for a negative index,
// below the last track for one too large. Callers can therefore use the result without checking
// the index first.
juce::Rectangle<int> MultitrackEditor::getTrackRect(int trackIndex) const
{
    const auto views = snapshotTracks();
    int y = viewBounds.getY();
    for (int i = 0; i < int(views.size()) && i < trackIndex; ++i)
        y += views[size_t(i)].height;
    const int h = trackIndex >= 0 && trackIndex < int(views.size()) ? views[size_t(trackIndex)].height : 0;
    return {viewBounds.getX(), y, viewBounds.getWidth(), h};
}

// Finds the row under a point, counting rows from 0 as paint does with each row's painted top.
// Without a hit it returns -1, or with nearest the row whose middle is closest, whatever the
// point's x. With two rows of 72 and y 200, the middles 36 and 108 are 164 and 92 away, so row 1
// is taken. Equal distances keep the upper row, and a session without tracks gives -1 even with
// nearest.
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
        // The row's border lines do not count: with top 1 and height 72, the y values 2 to 71 hit.
        // The minimum of 2 keeps the limit sensible for rows without any height.
        if (!(v.top < p.y && p.y < v.top + std::max(v.height, 2) - 1))
            continue;
        // Clips are painted in list order, so a later one covers an earlier one. Searching from
        // the back finds the one that is seen on top.
        for (auto it = v.clips.rbegin(); it != v.clips.rend(); ++it)
        {
            const int xs = columnOf(clampT((*it)->timelineStart));
            const int xe = columnOf(clampT((*it)->timelineEnd));
            // With a clip at columns 100 to 200 and a tolerance of 5, the columns 95 to 204 hit.
            // The tolerance lets a press just outside a clip still grab its edge.
            if (std::min(xs - tolerance, xe + tolerance) <= p.x && p.x < xe + tolerance)
                return *it;
        }
    }
    return nullptr;
}

// Only the clip directly before this one in the track's list is taken as its cross-fade partner.
// The first clip of a track, or a clip not on this track, has no zone.
juce::Rectangle<int> MultitrackEditor::crossFadeRectIn(const TrackView& v, const ClipPtr& clip) const
{
    const auto it = std::find(v.clips.begin(), v.clips.end(), clip);
    if (it == v.clips.end() || it == v.clips.begin())
        return {};
    return crossFadeZone((*std::prev(it))->timelineEnd, clip->timelineStart, clip->timelineEnd, v.top, v.height);
}

// The stretch where the clip before still sounds after this one has begun. If that clip ends at
// 1500 and this one runs from 1000 to 3000, the zone is 1000 to 1500. If it ends before this one
// starts, or only after this one has ended, there is none. Clips that just touch give a zone of
// width 0, which contains no point. Hit testing and painting share this rule, so the menu opens
// where the zone is drawn.
juce::Rectangle<int> MultitrackEditor::crossFadeZone(int64_t endBefore, int64_t start, int64_t clipEnd, int top,
                                                     int height) const
{
    if (endBefore < start || endBefore > clipEnd)
        return {};
    const auto clampT = [this](long long t) { return std::clamp(t, viewRange.start, viewRange.end); };
    const int end = columnOf(clampT(endBefore));
    const int x = std::min(columnOf(clampT(start)), end);
    return {x, top + 1, end - x, height < 3 ? 0 : height - 2};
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
    // This lookup is what lets the editor keep ids instead of pointers: after an undo the same id
    // leads to the new object, and an id whose clip is gone gives null, which callers must expect.
    for (const auto& v : snapshotTracks())
        for (const auto& c : v.clips)
            if (c->clipId == id)
                return c;
    return nullptr;
}

// The result follows track and clip order, not the order in which clips were selected. Ids without
// a living clip are skipped, so it can be shorter than the list of ids.
std::vector<MultitrackEditor::ClipPtr> MultitrackEditor::getSelectedClips() const
{
    std::vector<ClipPtr> clips;
    for (const auto& v : snapshotTracks())
        for (const auto& c : v.clips)
            if (std::find(selectedIds.begin(), selectedIds.end(), c->clipId) != selectedIds.end())
                clips.push_back(c);
    return clips;
}

std::shared_ptr<audio::AudioClip> MultitrackEditor::getAudioClipFromTimeline(const ClipPtr& clip) const
{
    return clip == nullptr ? nullptr : editing::session_transfers::audioClipOf(*clip, *timeline);
}

// Clips that give no audio clip are left out, so positions in the result need not match positions
// in the selection.
std::vector<std::shared_ptr<audio::AudioClip>> MultitrackEditor::getSelectedAudioClips() const
{
    std::vector<std::shared_ptr<audio::AudioClip>> clips;
    for (const auto& clip : getSelectedClips())
        if (auto made = getAudioClipFromTimeline(clip))
            clips.push_back(std::move(made));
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
    // The id of the last press is kept when the press is no longer valid, so it may only be read
    // while the flag is set.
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
    // A clip in no group comes back as a group of its own, so callers need no special case. When
    // several groups list the clip, the first one counts.
    return {id};
}

void MultitrackEditor::notifySelection()
{
    // The view listeners hear of each change of the selected clips.
    if (selectedIds == notifiedIds)
    {
        repaint();
        return;
    }
    // Noted before the call, so a listener that sets the same selection again ends in the early
    // return above instead of calling round in a circle. The comparison looks at order too, so the
    // same clips in another order count as a change.
    notifiedIds = selectedIds;
    // The base version is called by name to get past this class's own override, which deals with
    // the time range and playback. The time selection has not changed here, hence the same value
    // twice.
    BaseEditor::selectionChanged(selection, selection);
}

// View callbacks --------------------------------------------------------------

void MultitrackEditor::timeRangeChanged(const TimeRange& previous, const TimeRange& current)
{
    BaseEditor::timeRangeChanged(previous, current);
    passTimeRangeToOverlays(current);
    editorListeners.call([this, &current](Listener& l) { l.viewChanged(this, current); });
    placeAutomationOverlays(false);
    repaint();
}

void MultitrackEditor::selectionChanged(const Selection& previous, const Selection& current)
{
    BaseEditor::selectionChanged(previous, current);
    if (!current.hasTimeRange || current.timeRange.isEmpty() || audioIO == nullptr)
        return;
    // A call in which the range stayed the same must not set the playback range again.
    if (previous.hasTimeRange && previous.timeRange.start == current.timeRange.start &&
        previous.timeRange.end == current.timeRange.end)
        return;
    if (isRecordingTake() || audioIO->getRecordingState() == audio::RecordingState::Recording)
        return;
    // The engine may be playing for someone else. Its range is changed only when this editor owns
    // the playback or when nothing plays, and the editor's own play range is updated only in the
    // first case.
    const bool own = ownsPlayback();
    if (!own && audioIO->getPlaybackState() != audio::PlaybackState::Stopped)
        return;
    if (own)
        playRange = current.timeRange;
    audioIO->setPlaybackRange({current.timeRange.start, current.timeRange.end});
}

void MultitrackEditor::resized()
{
    BaseEditor::resized();
    // One pixel is left free on every side for the frame that paint draws around the view: a
    // component of 800 x 600 gets a view of 798 x 598 at (1, 1). The limits keep very small
    // components from getting negative sizes.
    setViewBounds({1, 1, std::max(0, getWidth() - 2), std::max(0, getHeight() - 2)});
    placeAutomationOverlays(true);
    // The markers lie at the columns of the clips' times.
    anchorOverlay->setViewBounds(viewBounds);
    repaint();
}

void MultitrackEditor::mouseDown(const juce::MouseEvent& e)
{
    BaseEditor::mouseDown(e);
    // A press an overlay took is the overlay's alone.
    if (pressTakenByOverlay)
        return;
    // A press below the last track sets the focus to -1, meaning no track. Code that uses the
    // focus has to cope with that value, as pasteAudioClip does by choosing the last track.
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
    // The checks run from the strongest claim to the weakest: playback, a fade handle held or
    // hovered, the mode of a running drag, the overlays, and last the clip under the pointer. A
    // running drag keeps its cursor in this way even when the pointer leaves the clip.
    if (getPlaybackState() == audio::PlaybackState::Playing && !juce::ModifierKeys::currentModifiers.isAltDown())
        return juce::MouseCursor::NormalCursor;
    const auto p = getMouseXYRelative();
    const int handle = fadeHandle != noFadeHandle ? fadeHandle : clipFadeHitTest(p);
    if (handle == fadeInLength || handle == fadeOutLength)
        return juce::MouseCursor::LeftRightResizeCursor;
    if (handle == fadeInCurvature || handle == fadeOutCurvature)
        return juce::MouseCursor::UpDownResizeCursor;
    if (dragMode == trimStart || dragMode == trimEnd)
        return trimCursor;
    if (dragMode == timeStretch)
        return juce::MouseCursor::LeftRightResizeCursor;
    if (dragMode != move)
        return juce::MouseCursor::NormalCursor;
    if (juce::MouseCursor offered; overlayMouseCursor(p, offered))
        return offered;
    auto clip = findClipAtPosition(p, edgeGrab);
    if (clip == nullptr)
        return juce::MouseCursor::NormalCursor;
    // A clip still being written can be moved but not trimmed or stretched, so its edges offer
    // nothing special.
    if (!clip->isReady())
        return juce::MouseCursor::DraggingHandCursor;
    if (std::abs(p.x - columnOf(clip->timelineStart)) < edgeGrab)
        return trimCursor;
    if (std::abs(p.x - columnOf(clip->timelineEnd)) < edgeGrab)
    {
        const auto r = getTrackRect(clip->trackIndex);
        // The right edge has two meanings: its upper half trims, its lower half stretches. For a
        // track rectangle at y 1 with height 72, the change comes at y 37. onBeginSelection splits
        // the edge at the same height.
        return p.y < r.getY() + r.getHeight() / 2 ? trimCursor : juce::MouseCursor(juce::MouseCursor::LeftRightResizeCursor);
    }
    return juce::MouseCursor::DraggingHandCursor;
}

void MultitrackEditor::showContextMenu(const juce::Point<int>& screenPosition)
{
    // A gesture still open ends as its release would before the menu takes
    // the mouse: its change is committed and the editor goes idle.
    if (gestureOpen)
        finishGesture(juce::ModifierKeys::currentModifiers);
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
    // The grid pulls back to the start of the cell, not to the nearest line. At 44100 Hz, tempo
    // 120 and a grid of 1, a cell is 22050 samples, so position 50000 becomes 44100. Cells shorter
    // than one sample are ignored, and a tempo that is zero, negative or not a number counts as
    // 120.
    if (snapGrid > 0.0)
    {
        double tempo = timeline->getProperty<float>(Timeline::tempo, 120.0f);
        if (!(tempo > 0.0))
            tempo = 120.0;
        const double cell = timeline->getAudioFormat().sampleRate * 60.0 / tempo * snapGrid;
        if (cell >= 1.0)
            position = std::llround(std::trunc(double(position) / cell) * cell);
    }
    // The snap distance turned from pixels into samples: at 100 samples a pixel it is 100 times
    // snapDistance. Multiplying before dividing keeps the fraction that integer division would
    // lose. A view without width gives 0, and then no point can match.
    const long long tolerance =
        viewBounds.getWidth() > 0 ? (viewRange.end - viewRange.start) * snapDistance / viewBounds.getWidth() : 0;
    // The first point close enough wins, even if a later one is closer. Both ends of the moved
    // stretch are tried: with length 1000, position 4990, tolerance 20 and a point at 6000, the
    // end at 5990 matches and 5000 is returned, so the end lands on the point. The indicator marks
    // the point itself, not the returned position.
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
    // A value of -1 hides the indicator line, since paint draws it only from 0 up.
    snapIndicator = -1;
    return BaseEditor::snapPosition(position, 0);
}

void MultitrackEditor::collectSnapPoints()
{
    // Every clip edge but the pressed clip's, as they lie at the press, then the cursor.
    std::set<long long> edges;
    for (const auto& v : snapshotTracks())
        for (const auto& c : v.clips)
            if (!(hasPressed && c->clipId == pressedId))
            {
                edges.insert(c->timelineStart);
                edges.insert(c->timelineEnd);
            }
    // The set has sorted the edges and dropped equal ones, so the cursor, added last, wins only
    // when no clip edge matches.
    snapPoints.assign(edges.begin(), edges.end());
    snapPoints.push_back(cursorPosition);
}

// Gestures --------------------------------------------------------------------

void MultitrackEditor::beginChange(const std::string& name)
{
    // Every mouse move of a drag comes through here, but only the first opens a change. The whole
    // drag thus becomes one undo step, under the name given first.
    if (changeBegun)
        return;
    timeline->initChange(true, name);
    changeBegun = true;
}

void MultitrackEditor::endChange()
{
    // Gestures that changed nothing end here without a commit, so a plain click leaves no undo
    // step.
    if (!changeBegun)
        return;
    changeBegun = false;
    timeline->commitChange();
}

// Only the pressed clip shows handles, so only it is tested. The press must therefore have stored
// its id before calling this. Length handles are tried before curvature handles, which decides the
// case where both lie in the same place.
int MultitrackEditor::clipFadeHitTest(const juce::Point<int>& p) const
{
    const auto clip = getPressedClip();
    if (clip == nullptr)
        return noFadeHandle;
    int64_t start, end;
    {
        const std::lock_guard lock(timeline->getSessionLock());
        start = clip->timelineStart;
        end = clip->timelineEnd;
    }
    const auto r = getTrackRect(clip->trackIndex);
    const int64_t fadeIn = clip->getProperty<int64_t>(TimelineClip::startFadeLength, 0);
    const int64_t fadeOut = clip->getProperty<int64_t>(TimelineClip::endFadeLength, 0);
    const float inCurve = clip->getProperty<float>(TimelineClip::startCurvature, 0.5f);
    const float outCurve = clip->getProperty<float>(TimelineClip::endCurvature, 0.5f);
    const auto near = [&p](int64_t x, float y) {
        return std::abs(p.x - int(x)) <= 4 && std::fabs(y - float(p.y)) < 5.0f;
    };
    const float lengthRow = float(r.getY() + 5);
    if (near(columnOf(start + fadeIn), lengthRow))
        return fadeInLength;
    if (near(columnOf(end - fadeOut), lengthRow))
        return fadeOutLength;
    // The curvature handle sits halfway along the fade, at a height that grows with the value:
    // curvature 0.5 in a row at y 1 with height 72 lies at y 37.
    if (near(columnOf(start + fadeIn / 2), inCurve * float(r.getHeight()) + float(r.getY())))
        return fadeInCurvature;
    if (near(columnOf(end - fadeOut / 2), outCurve * float(r.getHeight()) + float(r.getY())))
        return fadeOutCurvature;
    return noFadeHandle;
}

void MultitrackEditor::onBeginSelection(const juce::Point<int>& position, const juce::ModifierKeys& modifiers)
{
    // A gesture left open (its release never came) is closed first.
    endChange();
    gestureOpen = true;
    snapIndicator = -1;
    // Kept for the end of the gesture: automation follows a clip only if the clip is still on the
    // track where it was pressed.
    pressTrackIndex = toTrackIndex(position, false);
    const auto oldSelection = selectedIds;
    auto clip = findClipAtPosition(position, edgeGrab);
    // The pressed clip has to be known before the fade hit test and the snap points are worked
    // out, since the first looks only at that clip and the second leaves its edges out.
    hasPressed = clip != nullptr;
    if (clip != nullptr)
        pressedId = clip->clipId;
    fadeHandle = clip != nullptr && clip->isReady() ? clipFadeHitTest(position) : int(noFadeHandle);
    collectSnapPoints();

    // Any of these keys keeps the old selection and adds to it. A press never removes a clip from
    // the selection.
    const bool adds = modifiers.isShiftDown() || modifiers.isCtrlDown() || modifiers.isAltDown()
                      || modifiers.isCommandDown();
    const auto contains = [](const std::vector<UUID>& ids, const UUID& id) {
        return std::find(ids.begin(), ids.end(), id) != ids.end();
    };
    std::vector<UUID> next;
    // Pressing a clip that is already selected keeps the whole selection, so that several clips
    // can be dragged by one of them. Pressing any other clip without a key starts a new selection.
    if (adds || (clip != nullptr && contains(oldSelection, clip->clipId)))
        next = oldSelection;
    if (clip != nullptr)
    {
        if (!contains(next, clip->clipId))
            next.push_back(clip->clipId);
        // The first group that lists the clip comes with it.
        for (const auto& id : groupOf(clip->clipId))
            if (!contains(next, id) && findClipById(id) != nullptr)
                next.push_back(id);
    }
    else if (getPlaybackState() != audio::PlaybackState::Playing)
    {
        // A press on empty ground moves the cursor, but not during playback. The column is limited
        // to the view so that a press on the border cannot place the cursor outside it.
        const int x = std::clamp(position.x, viewBounds.getX(), viewBounds.getRight());
        setCursorPosition(toTimePosition(x), true, true);
    }

    // A press in a cross-fade zone opens the menu instead of starting a drag. This comes before
    // the new selection is stored, so the press leaves the selection as it was.
    if (clip != nullptr && getCrossFadeRect(clip).contains(position))
    {
        // The menu answers later; the press ends here.
        gestureOpen = false;
        setAutomationDimmed(false);
        dragMode = move;
        fadeHandle = noFadeHandle;
        snapPoints.clear();
        openCrossFadeMenu(clip);
        return;
    }
    selectedIds = std::move(next);
    setAutomationDimmed(clip != nullptr);
    if (clip == nullptr)
    {
        dragMode = rubberBand;
        // A start of 0 or more is what makes paint draw the band; finishGesture sets both ends
        // back to -1.
        bandStart = bandEnd = toTimePosition(position.x);
        bandStartY = bandEndY = position.y;
        notifySelection();
        return;
    }
    {
        const std::lock_guard lock(timeline->getSessionLock());
        pressStart = clip->timelineStart;
        pressEnd = clip->timelineEnd;
        pressOffset = clip->sourceOffset;
    }
    // How far into the clip the pointer holds it. A clip at 10000 pressed at 12500 gives 2500, and
    // the move subtracts that from the pointer's time, so the clip does not jump to the pointer.
    grabOffset = toTimePosition(position.x) - pressStart;
    const auto r = getTrackRect(clip->trackIndex);
    // A clip a task still writes moves with the selection and is not edited.
    if (selectedIds.empty() || fadeHandle != noFadeHandle || !clip->isReady())
        dragMode = move;
    else if (std::abs(position.x - columnOf(pressStart)) < edgeGrab)
        dragMode = trimStart;
    else if (std::abs(position.x - columnOf(pressEnd)) < edgeGrab)
    {
        // The length at the press is the 100 % against which the stretch is measured for the rest
        // of the gesture.
        dragMode = position.y < r.getY() + r.getHeight() / 2 ? trimEnd : timeStretch;
        lengthAtPress = pressEnd - pressStart;
    }
    else
        dragMode = move;
    notifySelection();
}

void MultitrackEditor::onUpdateSelection(const juce::Point<int>& position, const juce::ModifierKeys& modifiers)
{
    (void)modifiers;
    if (!gestureOpen)
        return;
    if (dragMode == rubberBand)
    {
        bandEnd = toTimePosition(position.x);
        bandEndY = position.y;
        // The band may be drawn in any direction, so its ends are put in order first.
        const long long t0 = std::min(bandStart, bandEnd), t1 = std::max(bandStart, bandEnd);
        const int lo = std::min(bandStartY, bandEndY), hi = std::max(bandStartY, bandEndY);
        const auto views = snapshotTracks();
        // The tracks stacked from 0: the last whose top is at or above lo to
        // the first whose bottom is below hi.
        int first = -1, last = -1, top = 0;
        // With three rows of 72 and a band from y 80 to 150, the first row is 1, whose top 72 is
        // the last at or above 80, and the last row is 2, whose bottom 216 is the first below 150.
        for (size_t i = 0; i < views.size(); ++i)
        {
            if (top <= lo)
                first = int(i);
            if (last < 0 && top + views[i].height > hi)
                last = int(i);
            top += views[i].height;
        }
        if (last < 0)
            last = int(views.size()) - 1;
        std::vector<ClipPtr> touched;
        // After the loop top holds the height of all rows together, so a band drawn wholly below
        // the tracks touches nothing. In time, a clip that only meets the band's edge counts as
        // touched.
        if (lo <= top && first >= 0)
            for (int i = first; i <= last; ++i)
                for (const auto& c : views[size_t(i)].clips)
                    if (c->timelineEnd >= t0 && c->timelineStart <= t1)
                        touched.push_back(c);
        setSelectedClips(touched);
        return;
    }
    auto clip = getPressedClip();
    if (clip == nullptr || !clip->isReady())
        return;
    // The change is opened before the first edit of the drag, since the name has to fit what the
    // drag does. With no handle held and nothing selected there is nothing to edit, and no change
    // is opened.
    if (fadeHandle == fadeInLength || fadeHandle == fadeInCurvature)
        beginChange(translate("Changed clip fade-in"));
    else if (fadeHandle == fadeOutLength || fadeHandle == fadeOutCurvature)
        beginChange(translate("Changed clip fade-out"));
    else if (!selectedIds.empty())
        beginChange(translate(dragMode == trimStart || dragMode == trimEnd ? "Trim clip"
                              : dragMode == timeStretch                   ? "Time stretch clip"
                                                                          : "Move clip(s)"));
    // These are the bounds as earlier moves of this drag have left them, not those at the press.
    // The steps below therefore work out differences from the clip's present place.
    int64_t start, end, offset, sourceLength;
    {
        const std::lock_guard lock(timeline->getSessionLock());
        start = clip->timelineStart;
        end = clip->timelineEnd;
        offset = clip->sourceOffset;
        sourceLength = clip->sourceEnd - clip->sourceStart;
    }
    const int64_t length = end - start;
    const long long t = toTimePosition(position.x);
    const auto r = getTrackRect(clip->trackIndex);
    // Closer than the grab distance, in pixels of the view.
    const auto pixelsClose = [this](long long a, long long b) {
        return std::abs(columnOf(a) - columnOf(b)) < edgeGrab;
    };
    // The remainder in C++ keeps the sign of its left side, so the length is added and the
    // remainder taken once more. For a source of 1000 and an offset of -200, this gives 800. An
    // empty source gives 0 instead of a division by zero.
    const auto wrap = [sourceLength](int64_t o) {
        return sourceLength > 0 ? ((o % sourceLength) + sourceLength) % sourceLength : int64_t(0);
    };
    if (fadeHandle != noFadeHandle)
    {
        const std::lock_guard lock(timeline->getSessionLock());
        if (fadeHandle == fadeInLength)
            clip->setProperty(TimelineClip::startFadeLength, std::clamp<int64_t>(t - start, 0, length), true);
        else if (fadeHandle == fadeOutLength)
            clip->setProperty(TimelineClip::endFadeLength, std::clamp<int64_t>(end - t, 0, length), true);
        else
        {
            // Four pixels at the top and bottom are left out of the scale. In a row of 72 the span
            // is 64, and a pointer 36 pixels below the row's top gives (36 - 4) / 64 = 0.5. The
            // lower limit of 1 covers rows of 8 pixels or less.
            const float span = float(std::max(1, r.getHeight() - 8));
            const float curvature = std::clamp(float(position.y - r.getY() - 4) / span, 0.0f, 1.0f);
            clip->setProperty(fadeHandle == fadeInCurvature ? TimelineClip::startCurvature : TimelineClip::endCurvature,
                              curvature, true);
        }
    }
    else if (dragMode == trimStart)
    {
        const long long wanted = snapPosition(t, length);
        // The place where the source's first sample lies on the timeline: a clip at 5000 with
        // offset 1000 has it at 4000. The edge catches there, which makes it easy to uncover the
        // source exactly from its beginning.
        int64_t sourceStart = start - offset;
        if (sourceLength > 0 && offset >= sourceLength)
            sourceStart += sourceLength;
        // At least one sample stays, and nothing starts before the session.
        const int64_t newStart =
            std::clamp<int64_t>(pixelsClose(wanted, sourceStart) ? sourceStart : wanted, 0, end - 1);
        const std::lock_guard lock(timeline->getSessionLock());
        // The offset moves with the edge so that the audio that remains stays at its place in
        // time. With a source of 4000, an edge going from 5000 to 5500 takes an offset of 1000 to
        // 1500. Moving the edge out past the source's start wraps round into the repetition before
        // it.
        clip->sourceOffset = wrap(offset + newStart - start);
        timeline->setClipBounds(clip, newStart, end);
    }
    else if (dragMode == trimEnd)
    {
        const long long wanted = snapPosition(t, length);
        int64_t newEnd = wanted;
        if (sourceLength > 0)
        {
            // Where a repetition of the source ends, nearest to the end.
            const int64_t half = sourceLength / 2;
            // Adding half a source before the remainder rounds to the nearest repetition end
            // instead of the one before. With source length 1000, offset 0 and a clip from 0 to
            // 1300, it gives 1300 + 500 - 800 = 1000; with an end at 1700 it gives 1700 + 500 -
            // 200 = 2000.
            const int64_t boundary = end + half - ((length + half + offset) % sourceLength);
            if (pixelsClose(wanted, boundary))
                newEnd = boundary;
        }
        timeline->setClipBounds(clip, start, std::max<int64_t>(newEnd, start + 1));
    }
    else if (dragMode == timeStretch)
    {
        const long long wanted = snapPosition(t, length);
        // The ratio is always taken against the length at the press, not the present one, so
        // repeated moves do not multiply up. It is held between a quarter and four times: 44100
        // samples at the press can become 11025 to 176400.
        double ratio = double(wanted - start) / double(std::max<int64_t>(1, lengthAtPress));
        int64_t newEnd = wanted;
        if (ratio > 4.0)
        {
            ratio = 4.0;
            newEnd = start + 4 * lengthAtPress;
        }
        else if (ratio < 0.25)
        {
            ratio = 0.25;
            newEnd = start + lengthAtPress / 4;
        }
        newEnd = std::max<int64_t>(newEnd, start + 1);
        // Bounds and ratio are set under one lock, so nothing else that takes the lock can see the
        // new length with the old ratio. Until the release the ratio only changes how the waveform
        // is drawn; renderStretch then makes the audio.
        const std::lock_guard lock(timeline->getSessionLock());
        timeline->setClipBounds(clip, start, newEnd);
        clip->stretchRatio = ratio;
    }
    else if (dragMode == move && !selectedIds.empty())
    {
        const auto selected = getSelectedClips();
        editing::TimelineClipList list(selected.begin(), selected.end());
        // The snapped target is compared with the clip's present start, because earlier moves have
        // already been carried out. The target track is the nearest row, so a pointer above or
        // below the tracks still gives a valid one.
        int64_t delta = snapPosition(t - grabOffset, length) - start;
        int trackDelta = toTrackIndex(position, true) - clip->trackIndex;
        if (delta != 0 || trackDelta != 0)
            timeline->moveClips(list, delta, trackDelta);
    }
    repaint();
}

void MultitrackEditor::onEndSelection(const juce::Point<int>& position, const juce::ModifierKeys& modifiers)
{
    if (!gestureOpen)
        return;
    // A band that was really drawn takes in the release point. A click that never passed the drag
    // threshold is left out, as a band without any size would replace the selection that the press
    // has just made.
    if (dragMode == rubberBand && !dragThresholdPending)
        onUpdateSelection(position, modifiers);
    finishGesture(modifiers);
}

void MultitrackEditor::finishGesture(const juce::ModifierKeys& modifiers)
{
    gestureOpen = false;
    const auto selected = getSelectedClips();
    auto clip = getPressedClip();
    if (dragMode == timeStretch && clip != nullptr)
    {
        // A click without a drag re-renders at 100 %, as its own step.
        beginChange(translate("Time stretch clip"));
        // Rendering swaps the clip for a new one with a new id and makes that the pressed clip, so
        // the pointer has to be fetched again afterwards.
        renderStretch(clip);
        clip = getPressedClip();
    }
    // Automation follows only when a clip was moved within its track; holding Alt at the release
    // leaves the curves where they are. This runs before the change is closed, so clip and curves
    // go back in one undo step.
    if ((dragMode == move || dragMode == timeStretch) && fadeHandle == noFadeHandle && clip != nullptr
        && clip->trackIndex == pressTrackIndex && !modifiers.isAltDown() && !selected.empty())
        moveAutomation(getSelectedClips());
    endChange();
    setAutomationDimmed(false);
    snapIndicator = -1;
    snapPoints.clear();
    bandStart = bandEnd = -1;
    dragMode = move;
    fadeHandle = noFadeHandle;
    notifySelection();
}

std::function<void()> MultitrackEditor::refreshWhenDone()
{
    // The task may end after the editor is gone: the worker posts to the
    // message thread, where the editor is looked for.
    juce::Component::SafePointer<MultitrackEditor> self(this);
    return [self] {
        juce::MessageManager::callAsync([self] {
            if (self != nullptr)
                self->refreshClipVisualizations();
        });
    };
}

// Replaces the clip by one that plays a stretched copy of its source. The caller must have opened
// the change. The whole source is rendered, not just the part that is heard, so the new clip can
// still be trimmed outwards and repeated. If no reader or no writer can be had, the old clip
// stays.
void MultitrackEditor::renderStretch(const ClipPtr& clip)
{
    auto source = clip->mediaSource->createAudioReader(0);
    if (source == nullptr)
        return;
    int64_t start, end, offset;
    {
        const std::lock_guard lock(timeline->getSessionLock());
        start = clip->timelineStart;
        end = clip->timelineEnd;
        offset = clip->sourceOffset;
    }
    // Taken from the bounds the drag has left, so it includes their rounding and limits: 44100
    // samples at the press and 66150 now give 1.5. The stretcher is given this in percent, 150.
    const double ratio = double(end - start) / double(std::max<int64_t>(1, lengthAtPress));
    std::string title = clip->getProperty<std::string>(TimelineClip::title, translate("Untitled"));
    // The ending is added only once, so stretching a clip again does not pile it up.
    if (const std::string suffix = translate(" (stretched)"); title.find(suffix) == std::string::npos)
        title += suffix;
    const auto format = clip->mediaSource->getAudioFormat();
    files::File audioFile, peakFile;
    auto writer = timeline->createAudioClipWriter(title, format, audioFile, peakFile);
    if (writer == nullptr)
        return;
    auto stretcher = std::make_shared<audio::TimeScaleModification>();
    stretcher->setFormat(format, format);
    stretcher->setParameterValue(audio::TimeScaleModification::TimeScaleFactorIndex, float(100.0 * ratio));
    // The pieces form a chain: the task pulls from this reader, which pulls from the source and
    // sends it through the stretcher, and the task writes the result to the new file.
    auto stretched = std::make_shared<audio::AudioProcessingReader>(source, stretcher);
    std::string name = translate("Stretching #CLIP#");
    name.replace(name.find("#CLIP#"), 6, title);
    auto task = std::make_shared<editing::CopyAudioTask>(name, stretched, writer, format);
    task->setPostTaskFunction(refreshWhenDone());
    // The length is worked out in advance because the clip is put on the timeline before its audio
    // has been written. A source of 88200 samples at 1.5 counts as 132300.
    const int64_t sourceLength = std::llround(double(clip->mediaSource->getLength()) * ratio);
    auto replacement =
        std::make_shared<TimelineClip>(clip->trackIndex, start, audioFile, peakFile, format, sourceLength, task);
    // The offset is counted in source samples, so it grows with the source: 1000 becomes 1500 at a
    // ratio of 1.5. This keeps the same moment of the sound at the clip's start.
    replacement->sourceOffset = sourceLength > 0 ? std::llround(ratio * double(offset)) % sourceLength : 0;
    replacement->timelineStart = start;
    replacement->timelineEnd = end;
    replacement->setProperty(TimelineClip::title, title, true);
    // Only values that were set are copied, so the others keep following their defaults. Fade
    // lengths are carried over in samples as they are, not stretched.
    for (const int property : {int(TimelineClip::crossFadeFunction), int(TimelineClip::startFadeLength),
                               int(TimelineClip::startCurvature), int(TimelineClip::endFadeLength),
                               int(TimelineClip::endCurvature)})
        if (const auto value = clip->getVariant(property); !value.isEmpty())
            replacement->setProperty(property, value, true);
    timeline->startTask(task);
    {
        // Both steps happen under one lock, so the track is not seen without either clip or with
        // both.
        const std::lock_guard lock(timeline->getSessionLock());
        timeline->removeClip(clip);
        timeline->insertClip(replacement, false);
    }
    std::erase(selectedIds, clip->clipId);
    // The new clip has an id of its own. The old one leaves the selection, and finishGesture finds
    // the replacement through the pressed id.
    pressedId = replacement->clipId;
}

// Shifts the automation points that lay under the given clips by as much as the pressed clip has
// moved since the press. It relies on all the clips having moved by the same amount, since their
// old places are worked out from that one difference.
void MultitrackEditor::moveAutomation(const std::vector<ClipPtr>& clips)
{
    const auto pressed = getPressedClip();
    if (pressed == nullptr)
        return;
    const std::lock_guard lock(timeline->getSessionLock());
    // How far the pressed clip moved since the press.
    const int64_t delta = pressed->timelineStart - pressStart;
    const double rate = timeline->getAudioFormat().sampleRate;
    if (delta == 0 || !(rate > 0.0))
        return;
    // Curve points are placed in seconds, clips in samples. A move of 44100 samples at 44100 Hz is
    // a shift of 1 second.
    const double shift = double(delta) / rate;
    for (const auto& c : clips)
    {
        auto track = timeline->getTrackAtIndex(c->trackIndex);
        if (track == nullptr)
            continue;
        const double oldStart = double(c->timelineStart - delta) / rate, oldEnd = double(c->timelineEnd - delta) / rate;
        const double newStart = double(c->timelineStart) / rate, newEnd = double(c->timelineEnd) / rate;
        for (const auto id : track->getAutomationCurveIds())
        {
            auto* curve = track->getAutomationCurve(id);
            if (curve == nullptr)
                continue;
            std::vector<audio::AutomationCurve::Point> kept;
            for (auto point : curve->points)
            {
                // The old place is tested first, because it can overlap the new one. For a clip
                // moved from 2 ... 4 s to 3 ... 5 s, a point at 3.2 moves to 4.2, while one at
                // 4.5, which did not belong to the clip, is dropped to make room. Points at the
                // exact end of a range are outside it.
                if (oldStart <= point.position && point.position < oldEnd)
                    point.position += shift;
                else if (newStart <= point.position && point.position < newEnd)
                    continue;
                kept.push_back(point);
            }
            // The shift can carry points past others, and the curve is kept in order of position.
            // The stable sort leaves points at equal positions in their former order.
            std::stable_sort(kept.begin(), kept.end(),
                             [](const auto& a, const auto& b) { return a.position < b.position; });
            curve->points = std::move(kept);
        }
    }
}

void MultitrackEditor::openCrossFadeMenu(const ClipPtr& clip)
{
    using audio::FadeCurve;
    const int current = clip->getProperty<FadeCurve::FadeFunction>(TimelineClip::crossFadeFunction, FadeCurve::Sinusoidal);
    juce::PopupMenu menu;
    // The function's number doubles as the menu item's id. JUCE reports 0 when a menu is
    // dismissed, which is why the answer below is used only when it is above 0.
    const auto item = [&menu, current](int function, const char* name) {
        menu.addItem(function, juce::String::fromUTF8(translate(name).c_str()), true, function == current);
    };
    item(FadeCurve::Sinusoidal, "Sinusoidal");
    item(FadeCurve::Linear, "Linear");
    item(FadeCurve::Exponential, "Exponential");
    item(FadeCurve::Logarithmic, "Logarithmic");
    menu.addSeparator();
    item(FadeCurve::PowerLinear, "Constant power linear");
    item(FadeCurve::PowerSinusoidal, "Constant power sinusoidal");
    juce::Component::SafePointer<MultitrackEditor> self(this);
    // The menu answers later, when the clip object may have been replaced or removed. The id is
    // looked up again then, and a clip that is gone arrives as null, which setCrossFadeFunction
    // ignores.
    const UUID id = clip->clipId;
    menu.showMenuAsync(juce::PopupMenu::Options().withMousePosition(), [self, id](int chosen) {
        if (self != nullptr && chosen > 0)
            self->setCrossFadeFunction(self->findClipById(id), chosen);
    });
}

void MultitrackEditor::setCrossFadeFunction(const ClipPtr& clip, int function)
{
    using audio::FadeCurve;
    // The range check relies on Exponential being the lowest and PowerSinusoidal the highest of
    // the functions offered.
    if (clip == nullptr || function < FadeCurve::Exponential || function > FadeCurve::PowerSinusoidal)
        return;
    // Choosing the function already in use must not leave an empty undo step.
    if (clip->getProperty<FadeCurve::FadeFunction>(TimelineClip::crossFadeFunction, FadeCurve::Sinusoidal) == function)
        return;
    const std::lock_guard lock(timeline->getSessionLock());
    timeline->initChange(true, translate("Change cross fade function"));
    clip->setProperty(TimelineClip::crossFadeFunction, FadeCurve::FadeFunction(function), true);
    timeline->commitChange();
}

// Clip edits ------------------------------------------------------------------

void MultitrackEditor::deleteSelectedClips()
{
    const auto selected = getSelectedClips();
    timeline->initChange(true, translate("Delete clip(s)"));
    if (!selected.empty())
        timeline->deleteClips(editing::TimelineClipList(selected.begin(), selected.end()));
    timeline->commitChange();
    // The ids are cleared at once, not when the posted content change arrives, so nothing asks for
    // the deleted clips in between.
    selectedIds.clear();
    notifySelection();
}

void MultitrackEditor::copySelectedClips(Clipboard& clipboard)
{
    const auto selected = getSelectedClips();
    if (selected.empty())
        return;
    const std::lock_guard lock(timeline->getSessionLock());
    // The clipboard gets copies of its own, so later edits to the clips on the timeline do not
    // change what will be pasted.
    clipboard.setContent(Variant(editing::TimelineClipList(selected.begin(), selected.end()).duplicate()));
}

void MultitrackEditor::cutSelectedClips(Clipboard& clipboard)
{
    const auto selected = getSelectedClips();
    if (selected.empty())
        return;
    copySelectedClips(clipboard);
    timeline->initChange(true, translate("Cut clip(s)"));
    timeline->deleteClips(editing::TimelineClipList(selected.begin(), selected.end()));
    timeline->commitChange();
    selectedIds.clear();
    notifySelection();
}

bool MultitrackEditor::pasteClips(const Clipboard& clipboard)
{
    const Variant content = clipboard.getContent();
    if (content.isType<audio::AudioClip>())
        return pasteAudioClip(content.getReference<audio::AudioClip>());
    if (!content.isType<editing::TimelineClipList>())
        return false;
    // Copied once more, so the clips put on the timeline are not those on the clipboard and the
    // same content can be pasted again.
    auto pasted = content.getReference<editing::TimelineClipList>().duplicate();
    int64_t last = -1;
    {
        const std::lock_guard lock(timeline->getSessionLock());
        timeline->initChange(true, translate("Paste clip(s)"));
        if (!pasted.empty() && timeline->getNumTracks() > 0)
        {
            // The earliest clip (the topmost of equal starts) lands at the
            // cursor on the focused track; the session keeps the rest on it.
            const auto anchor = *std::min_element(pasted.begin(), pasted.end(), [](const auto& a, const auto& b) {
                return a->timelineStart != b->timelineStart ? a->timelineStart < b->timelineStart
                                                            : a->trackIndex < b->trackIndex;
            });
            // The anchor's way to the cursor is applied to all the clips, which keeps their
            // distances. With starts at 1000 and 3000 and the cursor at 10000, the shift is 9000
            // and they land at 10000 and 12000. The session's check has to come before the loop,
            // which applies the shifts.
            int64_t delta = cursorPosition - anchor->timelineStart;
            int trackDelta = focusedTrack - anchor->trackIndex;
            timeline->validateClipsMove(pasted, delta, trackDelta);
            for (const auto& c : pasted)
            {
                c->timelineStart += delta;
                c->timelineEnd += delta;
                c->trackIndex += trackDelta;
                last = std::max<int64_t>(last, c->timelineEnd);
                timeline->insertClip(c, false);
            }
        }
        timeline->commitChange();
    }
    // Nothing was inserted while this is still -1. Otherwise the content grows to hold the new
    // clips and the cursor goes to the end of the latest one, so a further paste follows on.
    if (last >= 0)
    {
        setContentLength(std::max<long long>(contentLength, last));
        setCursorPosition(last, true, true);
    }
    return true;
}

// Cuts the clip in two and moves the right part later by the gap. The caller holds the session
// lock, has opened a change, and makes sure that the cut lies inside the clip. The right part is
// copied before the left is shortened, since it needs the old end.
MultitrackEditor::ClipPtr MultitrackEditor::splitClip(const ClipPtr& clip, int64_t cut, int64_t gap)
{
    auto right = std::make_shared<TimelineClip>(*clip, false);
    const int64_t sourceLength = clip->sourceEnd - clip->sourceStart;
    // The right part starts in the source where the left one stops. A clip from 5000 to 8000 with
    // offset 500 and a source of 2000, cut at 6000, gives a right part with offset 1500. For a
    // repeating source the sum is wrapped into one repetition.
    const int64_t offset = clip->sourceOffset + (cut - clip->timelineStart);
    right->sourceOffset = sourceLength > 0 ? ((offset % sourceLength) + sourceLength) % sourceLength : 0;
    right->timelineStart = cut + gap;
    right->timelineEnd = clip->timelineEnd + gap;
    // The two edges made by the cut get no fade, so parts that touch play on without a dip. The
    // outer fades stay with the parts they belong to.
    right->setProperty(TimelineClip::startFadeLength, int64_t(0), true);
    clip->setProperty(TimelineClip::endFadeLength, int64_t(0), true);
    timeline->setClipBounds(clip, clip->timelineStart, cut);
    timeline->insertClip(right, false);
    return right;
}

void MultitrackEditor::splitClipsAtCursor()
{
    const int64_t at = cursorPosition;
    const auto selected = getSelectedClips();
    const std::lock_guard lock(timeline->getSessionLock());
    timeline->initChange(true, translate("Split clip(s)"));
    // A cursor exactly on a clip's edge does not cut it, as one of the parts would have no length.
    for (const auto& c : selected)
        if (c->timelineStart < at && at < c->timelineEnd)
            splitClip(c, at, 0);
    timeline->commitChange();
    notifySelection();
}

bool MultitrackEditor::insertSilence(long long position, long long length)
{
    if (length <= 0 || position < 0)
        return false;
    const std::lock_guard lock(timeline->getSessionLock());
    timeline->initChange(true, translate("Insert silence"));
    // The session lock is already held here and snapshotTracks takes it again, so it has to be a
    // lock that one thread may take twice. Working on a snapshot also keeps the right halves that
    // splitClip inserts from being visited and shifted a second time.
    for (const auto& v : snapshotTracks())
        for (const auto& c : v.clips)
        {
            // With 500 samples of silence at 1000, a clip at 200 ... 900 stays, one at 1200 ...
            // 2000 goes to 1700 ... 2500, and one at 800 ... 1600 becomes 800 ... 1000 and 1500
            // ... 2100.
            if (c->timelineEnd <= position)
                continue;
            if (c->timelineStart >= position)
                timeline->setClipBounds(c, c->timelineStart + length, c->timelineEnd + length);
            else
                splitClip(c, position, length);
        }
    timeline->commitChange();
    return true;
}

void MultitrackEditor::groupSelectedClips()
{
    const auto selected = getSelectedClips();
    if (selected.empty())
        return;
    std::vector<UUID> group;
    for (const auto& c : selected)
        group.push_back(c->clipId);
    const std::lock_guard lock(timeline->getSessionLock());
    timeline->initChange(true, translate("Group clips"));
    timeline->clipGroups.push_back(group);
    timeline->commitChange();
}

void MultitrackEditor::ungroupSelectedClips()
{
    const std::set<UUID> chosen(selectedIds.begin(), selectedIds.end());
    const std::lock_guard lock(timeline->getSessionLock());
    auto& groups = timeline->clipGroups;
    // A group is dissolved only when the selection holds exactly its members; comparing sets makes
    // order and repeated ids irrelevant. A selection of only some members, or of more clips than
    // the group, does nothing and leaves no undo step.
    const auto same = [&chosen](const std::vector<UUID>& g) { return std::set<UUID>(g.begin(), g.end()) == chosen; };
    if (chosen.empty() || std::none_of(groups.begin(), groups.end(), same))
        return;
    timeline->initChange(true, translate("Ungroup clips"));
    std::erase_if(groups, same);
    timeline->commitChange();
}

void MultitrackEditor::selectClips(const std::function<bool(const ClipPtr&)>& condition)
{
    std::vector<ClipPtr> chosen;
    for (const auto& v : snapshotTracks())
        for (const auto& c : v.clips)
            if (condition(c))
                chosen.push_back(c);
    setSelectedClips(chosen);
}

bool MultitrackEditor::pasteAudioClip(const audio::AudioClip& copied)
{
    // The copy is the task's source until the task ends.
    auto source = std::make_shared<audio::AudioClip>();
    *source = copied;
    const auto clipFormat = source->getAudioFormat();
    // The file is written in the session's format but with the copied clip's number of channels,
    // so a mono clip stays mono.
    audio::AudioFormat format = timeline->getAudioFormat();
    format.createDefaultChannelMapping(clipFormat.getNumOfChannels());
    format.updateSpeakerDescriptions();
    files::File audioFile, peakFile;
    auto writer = timeline->createAudioClipWriter("Pasted", format, audioFile, peakFile);
    if (writer == nullptr)
        return false;
    auto task = std::make_shared<editing::CopyAudioTask>(translate("Pasting clip"), source->createAudioReader(0),
                                                         writer, format);
    // The function holds the source by value for this reason: as long as the task keeps the
    // function, the audio it reads stays alive.
    task->setPostTaskFunction([source, refresh = refreshWhenDone()] { refresh(); });
    const double clipRate = clipFormat.sampleRate;
    // The length at the session's rate: 44100 samples copied at 44100 Hz become 48000 in a session
    // at 48000 Hz. A clip without a rate keeps its number of samples.
    const int64_t length = clipRate > 0.0 ? std::llround(format.sampleRate / clipRate * double(source->getLength()))
                                          : source->getLength();
    // No track has the focus after a press below the tracks. The last track is taken then, or
    // index 0 in a session that has none.
    if (focusedTrack < 0)
    {
        focusedTrack = std::max(0, timeline->getNumTracks() - 1);
        repaint();
    }
    auto clip = std::make_shared<TimelineClip>(focusedTrack, cursorPosition, audioFile, peakFile, format, length, task);
    clip->setProperty(TimelineClip::title, translate("Pasted clip"), true);
    timeline->startTask(task);
    timeline->initChange(true, translate("Paste clip"));
    timeline->insertClip(clip, true);
    timeline->commitChange();
    // The cursor moves to the end of the new clip, so pasting again puts the next copy right after
    // it.
    setCursorPosition(cursorPosition + length, true, true);
    return true;
}
void MultitrackEditor::moveCursorByPixels(int pixels)
{
    // At least one sample per pixel, so the cursor still moves when the view is zoomed in further
    // than that. With 100000 samples over 1000 pixels, a step of 10 pixels is 1000 samples. The
    // result stays within the content.
    const long long perPixel =
        viewBounds.getWidth() > 0 ? std::max(1LL, (viewRange.end - viewRange.start) / viewBounds.getWidth()) : 1LL;
    setCursorPosition(std::clamp(cursorPosition + pixels * perPixel, 0LL, contentLength), true, true);
}

// Content changes -------------------------------------------------------------

void MultitrackEditor::contentChanged(Timeline*)
{
    // The posted call may run after the editor has been destroyed. It looks at the shared flag
    // through a weak pointer before it touches the editor, and the destructor sets that flag to
    // false.
    std::weak_ptr<bool> living = alive;
    callAsync([this, living] {
        if (living.lock() != nullptr && *living.lock())
            applyContentChange();
    });
}

void MultitrackEditor::applyContentChange()
{
    updateAutomationEditors();
    // A tenth more than the session is shown, as room to work after the last clip: 1000000 samples
    // give 1100000. The length never shrinks here, so deleting clips does not make the view jump.
    setContentLength(std::max<long long>(contentLength, (long long)(double(timeline->getLength()) * 1.1)));
    // The overview has to be dropped here: its own check compares only size and length, and a
    // moved clip changes neither.
    overviewImage = {};
    // Undo replaced the clip objects: ids that are gone leave the selection.
    std::vector<UUID> living;
    for (const auto& id : selectedIds)
        if (findClipById(id) != nullptr)
            living.push_back(id);
    selectedIds = std::move(living);
    notifySelection();
    if (hasPressed && findClipById(pressedId) == nullptr)
        hasPressed = false;
    const int tracks = timeline->getNumTracks();
    // Tracks may have been removed, so the focus is brought back to one that exists. A focus of -1
    // becomes 0.
    focusedTrack = tracks < 2 ? 0 : std::clamp(focusedTrack, 0, tracks - 1);
    editorListeners.call([this](Listener& l) { l.contentChanged(this); });
    repaint();
}

// Both stores have to be emptied. A picture kept by a clip would be drawn without asking the
// builder, and the builder could otherwise answer from peaks it read before the file was complete.
void MultitrackEditor::refreshClipVisualizations()
{
    for (const auto& v : snapshotTracks())
        for (const auto& c : v.clips)
            c->waveformBitmap.reset();
    waveforms.forget();
    repaint();
}

void MultitrackEditor::timerCallback()
{
    BaseEditor::timerCallback();
    refreshRecordingTake();
    // While a clip is still being written its progress text changes without any event, so the
    // timer repaints. One such clip is enough, as the repaint covers them all.
    for (const auto& v : snapshotTracks())
        for (const auto& c : v.clips)
            if (!c->isReady())
            {
                repaint();
                return;
            }
}

// Painting --------------------------------------------------------------------

std::optional<ClipWaveformBuilder::Request> MultitrackEditor::waveformRequest(const PaintedClip& painted,
                                                                              const PaintedTrack& row) const
{
    const int hb = std::max(row.height, 2) - 2;
    if (painted.width <= 0 || hb <= 0)
        return std::nullopt;
    const auto& clip = *painted.clip;
    // Only the part of the clip inside the view is asked for. For a clip at 10000 ... 50000 in a
    // view of 20000 ... 40000, unstretched, that is clip samples 10000 to 30000. During a stretch
    // drag the span is divided by the ratio, because more or fewer columns then show the same
    // audio. The lower limit keeps a ratio of 0 from dividing by zero.
    const long long vs = std::max(viewRange.start, (long long)painted.start);
    const long long ve = std::min(viewRange.end, (long long)painted.end);
    const int64_t s0 = vs - painted.start;
    const int64_t s1 = s0 + std::llround(double(ve - vs) / std::max(1e-9, clip.stretchRatio));
    return ClipWaveformBuilder::Request{&clip, painted.width, hb, s0, s1};
}

// A kept picture counts only if its size and its sample range both match. A clip that is moved
// while wholly in view keeps both and is drawn again without any new work; scrolling at an edge or
// zooming asks for a new picture. The cast relies on keepWaveform having stored this type.
MultitrackEditor::WaveformCache* MultitrackEditor::cachedWaveform(const ClipWaveformBuilder::Request& request)
{
    auto* cached = static_cast<WaveformCache*>(request.clip->waveformBitmap.get());
    return cached != nullptr && cached->image.getWidth() == request.width
                   && cached->image.getHeight() == request.height
                   && request.clip->waveformBitmapRange == std::make_pair(request.s0, request.s1)
               ? cached
               : nullptr;
}

MultitrackEditor::WaveformCache& MultitrackEditor::keepWaveform(const ClipWaveformBuilder::Request& request,
                                                                juce::Image image)
{
    auto cache = std::make_shared<WaveformCache>();
    cache->image = std::move(image);
    // The request points to a constant clip, but the picture is stored with the clip so that it
    // lives and goes with it. The returned reference holds until the clip's picture is replaced or
    // reset.
    auto& clip = const_cast<TimelineClip&>(*request.clip);
    clip.waveformBitmap = cache;
    clip.waveformBitmapRange = {request.s0, request.s1};
    return *cache;
}

void MultitrackEditor::buildWaveforms(PaintState& state, const std::vector<PaintedTrack>& rows)
{
    // These two lists run in step: entry i of one belongs to entry i of the other, and the images
    // come back in the same order.
    std::vector<ClipWaveformBuilder::Request> wanted;
    std::vector<juce::Colour> bodies;
    for (const auto& row : rows)
        for (const auto& painted : row.clips)
            if (painted.clip->isReady() && !state.isMissing(*painted.clip->mediaSource))
                if (const auto request = waveformRequest(painted, row); request && cachedWaveform(*request) == nullptr)
                {
                    wanted.push_back(*request);
                    bodies.push_back(painted.colour);
                }
    if (wanted.empty())
        return;
    auto images = waveforms.buildAll(wanted);
    // The bands over opaque bodies, which paintClip draws with whole pixels.
    std::vector<WaveformCache*> banded;
    std::vector<juce::Colour> colours;
    for (size_t i = 0; i < wanted.size(); ++i)
    {
        auto& cache = keepWaveform(wanted[i], std::move(images[i]));
        if (state.wholePixels && bodies[i].isOpaque())
        {
            banded.push_back(&cache);
            colours.push_back(bodies[i]);
        }
    }
    // The blending runs on several threads at once, which works because each call changes only its
    // own cache and the waveform pictures are just read. Storing the caches with the clips was
    // done before, on this thread.
    waveforms.forEachAtOnce(banded.size(), [&](size_t i) { banded[i]->prepare(colours[i]); });
}

// Asking whether files are missing is done once per pair of paths and paint. Sources already seen
// are answered by their address, which saves building the path strings, and different sources on
// the same files share one answer. The state lasts for one paint only, so a file that comes back
// is noticed at the next.
bool MultitrackEditor::PaintState::isMissing(const editing::ClipMediaSource& source)
{
    if (const auto it = missingBySource.find(&source); it != missingBySource.end())
        return it->second;
    auto key = std::make_pair(source.getAudioFile().getFullPath(), source.getPeakFile().getFullPath());
    auto it = missingByPath.find(key);
    if (it == missingByPath.end())
        it = missingByPath.emplace(std::move(key), source.isMissing()).first;
    missingBySource.emplace(&source, it->second);
    return it->second;
}

// Copies what the painting needs under one lock, so a row is drawn from bounds that belong
// together even if the session changes meanwhile. With rows of 72 and an area from y 80 to 150,
// the rows 1 and 2 are returned; the loop stops at the first row that starts below the area.
std::vector<MultitrackEditor::PaintedTrack> MultitrackEditor::tracksBetween(int top, int bottom) const
{
    std::vector<PaintedTrack> rows;
    const auto clampT = [this](long long t) { return std::clamp(t, viewRange.start, viewRange.end); };
    const std::lock_guard lock(timeline->getSessionLock());
    // Rows are drawn from the component's top; the view y is the geometry's.
    int y = 0;
    for (int i = 0, n = timeline->getNumTracks(); i < n && y < bottom; ++i)
    {
        auto track = timeline->getTrackAtIndex(i);
        const int height = trackHeightOf(*track);
        if (y + height > top && height > 0)
        {
            auto& row = rows.emplace_back();
            row.index = i;
            // Two tops are kept: this one includes the view's offset, like those in
            // snapshotTracks, and the painted one counts from 0.
            row.top = y + viewBounds.getY();
            row.painted = y;
            row.height = height;
            const auto colour = trackColour(*track);
            row.clips.reserve(track->clips.size());
            for (const auto& c : track->clips)
            {
                auto& p = row.clips.emplace_back();
                p.clip = c;
                p.start = c->timelineStart;
                p.end = c->timelineEnd;
                const int xs = columnOf(clampT(p.start)), xe = columnOf(clampT(p.end));
                p.x = std::min(xs, xe);
                p.width = xe - p.x;
                p.selected = isSelected(*c);
                // A selected clip is a little paler and half as bright again as its track, so a
                // brightness of 0.5 becomes 0.75, with 1 as the limit. Opacity is kept, and with
                // it the way the body is drawn.
                p.colour = p.selected ? colour.withSaturation(colour.getSaturation() * 0.8f)
                                            .withBrightness(std::min(1.0f, colour.getBrightness() * 1.5f))
                                      : colour;
            }
            // Moved only now, because the loop above still reads the track's clips.
            row.track = std::move(track);
        }
        y += height;
    }
    return rows;
}

void MultitrackEditor::paint(juce::Graphics& g)
{
    // Comes before any picture is asked for, so that files changed since the last paint are
    // noticed and no picture is shared with an older one.
    waveforms.beginPaint();
    const auto area = g.getClipBounds();
    auto rows = tracksBetween(area.getY(), area.getBottom());
    // Tracks outside what is repainted draw nothing.
    rows.erase(std::remove_if(rows.begin(), rows.end(),
                              [&](const PaintedTrack& row) {
                                  return !g.clipRegionIntersects(
                                      {viewBounds.getX(), row.painted, viewBounds.getWidth(), row.height});
                              }),
               rows.end());
    const auto insideOf = [this](const PaintedTrack& row) {
        return juce::Rectangle<int>(viewBounds.getX() + 1, row.painted + 1, std::max(viewBounds.getWidth(), 2) - 2,
                                    std::max(row.height, 2) - 2);
    };
    const auto rowColour = [this](const PaintedTrack& row) {
        return findColour(row.index == focusedTrack ? focusedTrackColourId : backgroundColourId);
    };
    PaintState state;
    state.showTitles = timeline->getProperty<bool>(Timeline::showClipTitles, false);
    state.wholePixels = drawsWholePixels(g);
    // All lacking pictures are built before the drawing starts, so they can be read and drawn side
    // by side on the workers instead of one after another in paintClip.
    buildWaveforms(state, rows);
    // With whole pixels each one is filled once: the black of the view only
    // where no opaque row covers it, a row's colour only where no opaque
    // clip body does. Otherwise (a scaled view) all of each is filled.
    g.setColour(juce::Colours::black);
    if (state.wholePixels)
    {
        // Starts from the part of the view to be repainted and takes out the inside of every
        // opaque row. What remains are the lines between rows and the ground below the last one.
        juce::RectangleList<int> black(viewBounds.getIntersection(area));
        for (const auto& row : rows)
            if (rowColour(row).isOpaque())
                black.subtract(insideOf(row));
        for (const auto& r : black)
            fillIn(g, juce::Colours::black, r, true);
    }
    else
        g.fillRect(viewBounds);
    for (const auto& row : rows)
    {
        const auto background = rowColour(row);
        g.setColour(background);
        if (state.wholePixels)
        {
            juce::RectangleList<int> inside(insideOf(row));
            for (const auto& c : row.clips)
                if (c.width > 0 && c.colour.isOpaque())
                    inside.subtract({c.x, row.painted + 1, c.width, std::max(row.height, 2) - 2});
            for (const auto& r : inside)
                fillIn(g, background, r, true);
        }
        else
            g.fillRect(insideOf(row));
        // Clips are drawn in list order, each with the one before it, which is needed for the
        // cross-fade zone. The first clip of a row has no neighbour.
        for (size_t c = 0; c < row.clips.size(); ++c)
            paintClip(g, state, row.clips[c], c > 0 ? &row.clips[c - 1] : nullptr, row);
    }
    g.setColour(findColour(frameColourId));
    outline(g, {viewBounds.getX() - 1, viewBounds.getY() - 1, std::max(viewBounds.getWidth(), -2) + 2,
                std::max(viewBounds.getHeight(), -2) + 2}, 1, state.wholePixels);
    // The cursor, the overlays, the selection band and the snap line come after the clips in this
    // order, each over what was drawn before it.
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
        outline(g, juce::Rectangle<int>::leftTopRightBottom(std::min(x0, x1), std::min(bandStartY, bandEndY),
                                                            std::max(x0, x1), std::max(bandStartY, bandEndY)),
                1, state.wholePixels);
    }
    if (snapIndicator >= 0)
    {
        g.setColour(juce::Colours::white.withAlpha(juce::uint8(0x80)));
        g.fillRect(columnOf(snapIndicator), viewBounds.getY(), 1, viewBounds.getHeight());
    }
}

void MultitrackEditor::paintClip(juce::Graphics& g, PaintState& state, const PaintedClip& painted,
                                 const PaintedClip* before, const PaintedTrack& row)
{
    const auto& clip = painted.clip;
    const int64_t start = painted.start, end = painted.end;
    const auto clampT = [this](long long t) { return std::clamp(t, viewRange.start, viewRange.end); };
    const int x = painted.x, width = painted.width;
    if (width <= 0)
        return;
    const int y = row.painted + 1, hb = std::max(row.height, 2) - 2;
    const bool selected = painted.selected;
    const auto colour = painted.colour;
    const juce::Rectangle<int> body(x, y, width, hb);
    // Read once and used for the whole clip, since a task on another thread can finish while it is
    // being drawn.
    const bool ready = clip->isReady();
    const bool missing = ready && state.isMissing(*clip->mediaSource);
    const bool wave = ready && !missing && hb > 0;
    // With whole pixels an opaque body comes with its waveform.
    const bool bodyWithWave = wave && state.wholePixels && colour.isOpaque();
    // Every other body is filled here: translucent ones, those of clips without a waveform, and
    // all of them in a scaled view. The waveform or text is then blended over it.
    if (!bodyWithWave)
    {
        g.setColour(colour);
        fillIn(g, colour, body, state.wholePixels);
    }
    g.setColour(juce::Colours::white);
    if (!ready)
    {
        auto text = juce::String::fromUTF8(translate("#TASK#, #PROGRESS#% done").c_str());
        text = text.replace("#TASK#", juce::String::fromUTF8(clip->getStatusText().c_str()))
                   .replace("#PROGRESS#", juce::String(clip->getProgress() * 100.0f, 1));
        g.setFont(state.font);
        g.drawText(text, body, juce::Justification::centred, false);
    }
    else if (missing)
    {
        g.setFont(state.font);
        g.drawText("Missing", body, juce::Justification::centred, false);
    }
    else if (const auto request = wave ? waveformRequest(painted, row) : std::nullopt)
    {
        // Built with the paint's others, unless the clip got ready since.
        auto* cached = cachedWaveform(*request);
        auto& cache = cached != nullptr ? *cached
                                        : keepWaveform(*request, waveforms.build(*clip, width, hb, request->s0,
                                                                                 request->s1));
        if (bodyWithWave)
            cache.drawOver(g, colour, x, y);
        else
            g.drawImageAt(cache.image, x, y, false);
    }
    if (state.showTitles && clip->hasProperty(TimelineClip::title))
    {
        g.setColour(juce::Colours::white);
        g.setFont(state.font);
        g.drawText(juce::String::fromUTF8(clip->getProperty<std::string>(TimelineClip::title, "").c_str()),
                   juce::Rectangle<int>(x + 4, row.painted + 3, std::max(width, 8) - 8, std::max(hb, 4) - 4),
                   juce::Justification::topLeft, true);
    }
    const auto cross = before == nullptr ? juce::Rectangle<int>()
                                         : crossFadeZone(before->end, start, end, row.top, row.height);
    if (cross.getWidth() > 0 && cross.getHeight() > 0)
    {
        g.setColour(juce::Colours::white.withAlpha(juce::uint8(0x4c)));
        g.fillRect(cross);
        // The gains of both sides over the zone, as the track reader mixes them.
        const int function = clip->getProperty<audio::FadeCurve::FadeFunction>(TimelineClip::crossFadeFunction,
                                                                                audio::FadeCurve::Sinusoidal);
        for (const auto& [direction, colour] : {std::pair{int(audio::FadeCurve::FadeOut), juce::Colours::red},
                                                std::pair{int(audio::FadeCurve::FadeIn), juce::Colours::blue}})
        {
            // A signal of ones run through the curve comes back as the gain itself, one value per
            // column. It is drawn with gain 1 at the zone's top and gain 0 at its bottom.
            audio::Signal32 gains(1, cross.getWidth());
            std::fill_n(gains.getWritePointer(0), cross.getWidth(), 1.0f);
            audio::FadeCurve::applyCurve(function, direction, -40.0f, 0, cross.getWidth(), gains);
            juce::Path curve;
            for (int j = 0; j < cross.getWidth(); ++j)
            {
                const float py = float(cross.getY()) + (1.0f - gains.getReadPointer(0)[j]) * float(cross.getHeight());
                if (j == 0)
                    curve.startNewSubPath(float(cross.getX()), py);
                else
                    curve.lineTo(float(cross.getX() + j), py);
            }
            g.setColour(colour);
            g.strokePath(curve, juce::PathStrokeType(1.5f));
        }
    }
    // Fades: the attenuated area above the gain curve is shaded.
    const auto shadeFade = [&](int64_t a, int64_t b, bool fadeIn, float curvature) {
        // The limited columns say what to draw, the unlimited ones where the fade really lies. If
        // a fade runs from column -100 to 100 and the view begins at 0, the curve is asked for 100
        // columns starting 100 into a fade of 200, so a fade that is scrolled halfway out keeps
        // its shape.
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
        // The outline runs from the top left along the gain curve and back up to the top right.
        // Where the gain is 1 the curve lies on the top edge and nothing is shaded; at gain 0 the
        // shade reaches the full height.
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
        outline(g, body, 2, state.wholePixels);
    }
    else
    {
        g.setColour(juce::Colours::white.withAlpha(juce::uint8(0x80)));
        outline(g, body, 1, state.wholePixels);
    }
    // Only the pressed clip gets handles, the same one that clipFadeHitTest looks at, so a clip
    // has to be pressed once before its fades can be dragged.
    if (!(hasPressed && clip->clipId == pressedId))
        return;
    // The pressed clip's fade handles: a pentagon at each fade length, a
    // circle at each curvature.
    juce::Path handles;
    // Handles outside the view are left out instead of being pushed to its edge, where they would
    // suggest a wrong position.
    const auto inView = [this](int64_t t) { return viewRange.start <= t && t <= viewRange.end; };
    const auto lengthHandle = [&](int64_t t) {
        if (!inView(t))
            return;
        const float hx = float(columnOf(t)), hy = float(y);
        handles.startNewSubPath(hx - 5.0f, hy);
        handles.lineTo(hx + 5.0f, hy);
        handles.lineTo(hx + 5.0f, hy + 5.0f);
        handles.lineTo(hx, hy + 10.0f);
        handles.lineTo(hx - 5.0f, hy + 5.0f);
        handles.closeSubPath();
    };
    const auto curveHandle = [&](int64_t t, float curvature) {
        // The circle's middle goes from 4 pixels below the body's top at curvature 0 to 4 above
        // its bottom at 1, so it stays inside the body. In a body 70 high, curvature 0.5 puts it 4
        // + 31 = 35 pixels down.
        if (inView(t))
            handles.addEllipse(float(columnOf(t)) - 4.0f, float(y) + 4.0f + curvature * float(hb - 8) - 4.0f, 8.0f, 8.0f);
    };
    lengthHandle(start + fadeIn);
    curveHandle(start + fadeIn / 2, clip->getProperty<float>(TimelineClip::startCurvature, 0.5f));
    lengthHandle(end - fadeOut);
    curveHandle(end - fadeOut / 2, clip->getProperty<float>(TimelineClip::endCurvature, 0.5f));
    g.setColour(juce::Colours::white);
    g.fillPath(handles);
    g.setColour(juce::Colours::black);
    g.strokePath(handles, juce::PathStrokeType(0.5f));
}

// Draws all tracks over the whole content length as bars in the track colours, every track getting
// an equal share of the height whatever its own height is. A width or height below 1 gives an
// image of 1 pixel, which the check for a kept image allows for.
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
        // Half a pixel is left between rows, but a bar is never thinner than half a pixel, so
        // clips stay visible when there are more tracks than pixels.
        const float rowHeight = std::max(float(height) / n - 0.5f, 0.5f);
        for (size_t i = 0; i < views.size(); ++i)
        {
            g.setColour(trackColour(*views[i].track));
            // Time is scaled by the content length: at width 1000 and a content of 2000000
            // samples, a clip from 500000 to 1000000 starts at x 250 and is 250 wide. The test for
            // a positive length above keeps this from dividing by zero.
            for (const auto& c : views[i].clips)
                g.fillRect(float(c->timelineStart) * float(width) / float(contentLength),
                           float(i) * float(height) / n,
                           float(c->timelineEnd - c->timelineStart) * float(width) / float(contentLength), rowHeight);
        }
    }
    return overviewImage;
}
} // namespace velk
