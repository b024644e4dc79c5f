#pragma once

// The timeline of a multitrack session: the tracks under each other, each
// as tall as its height property, with their clips drawn at their places
// (cached waveform, title, fades, cross-fades, busy and missing states), and
// the mouse gestures on them: selection (with groups, by a rubber band),
// moves across time and tracks, trims, time stretches, fade lengths and
// curvatures and the cross-fade menu, each drag one undo step of the session.
//
// The selection is kept as clip ids: undo replaces the clip objects, so
// after every content change the selected and pressed clips are found again
// by id and ids that are gone are dropped. A time stretch is rendered anew
// at the release by a task on the session's pool into a new clip; a move
// takes the automation under the moved clips along.
//
// Message thread only; contentChanged may come from any thread and only
// posts.

#include "document/ClipEdits.h"
#include "multitrack/model/Timeline.h"
#include "multitrack/views/ClipWaveform.h"
#include "multitrack/views/base/BaseEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace velk::audio
{
class AudioClip;
}

namespace velk
{
class AutomationCurveOverlay;
class AnchorOverlay;

class MultitrackEditor : public BaseEditor, public editing::Timeline::Listener
{
public:
    using ClipPtr = std::shared_ptr<editing::TimelineClip>;

    // What a drag of a pressed clip does (move also when idle); a press off
    // the clips drags a rubber band. Fade handles are dragged in move mode.
    enum ClipDragMode : int
    {
        trimStart = 0,
        trimEnd = 1,
        timeStretch = 2,
        move = 3,
        rubberBand = 5
    };

    // The fade handle under a point of the pressed clip.
    enum FadeHandle : int
    {
        noFadeHandle = 0,
        fadeInLength = 1,
        fadeInCurvature = 2,
        fadeOutLength = 3,
        fadeOutCurvature = 4
    };

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void viewChanged(MultitrackEditor* editor, const TimeRange& range) = 0;
        virtual void contentChanged(MultitrackEditor* editor) = 0;
        virtual void trackDoubleClick(MultitrackEditor* editor, int track, long long position) = 0;
        virtual void clipDoubleClick(MultitrackEditor* editor, ClipPtr clip) = 0;
        virtual void showContextMenu(MultitrackEditor* editor, const juce::Point<int>& screenPosition) = 0;
        virtual void cursorPositionChanged(MultitrackEditor* editor) = 0;
    };

    MultitrackEditor(audio::AudioIO* engine, std::shared_ptr<editing::Timeline> session);
    ~MultitrackEditor() override;

    void addEditorListener(Listener* l) { editorListeners.add(l); }
    void removeEditorListener(Listener* l) { editorListeners.remove(l); }

    const std::shared_ptr<editing::Timeline>& getTimeline() const noexcept { return timeline; }

    // Geometry: the track's box in the view (height 0 for a missing track),
    // the track under a point (-1 off the tracks, or the nearest one), the
    // clip under a point (the one drawn on top wins; a track's first and
    // last pixel rows hit nothing).
    juce::Rectangle<int> getTrackRect(int trackIndex) const;
    int toTrackIndex(const juce::Point<int>& point, bool nearest) const;
    ClipPtr findClipAtPosition(const juce::Point<int>& point, int tolerance) const;
    // The zone where the clip overlaps the one before it on its track.
    juce::Rectangle<int> getCrossFadeRect(const ClipPtr& clip) const;
    // The handle of the pressed clip under the point (noFadeHandle without one).
    int clipFadeHitTest(const juce::Point<int>& point) const;

    // The selection, as live clips of the session.
    std::vector<ClipPtr> getSelectedClips() const;
    // A session clip's audio as a wave-editor clip (its title in property
    // 3, its id in property 4); null when its file cannot be read.
    std::shared_ptr<audio::AudioClip> getAudioClipFromTimeline(const ClipPtr& clip) const;
    // One wave-editor clip per selected clip that can be read, in the
    // selection's order.
    std::vector<std::shared_ptr<audio::AudioClip>> getSelectedAudioClips() const;
    void setSelectedClips(const std::vector<ClipPtr>& clips);
    void selectAllClips();
    // Selects, track by track in start order, the clips the condition takes.
    void selectClips(const std::function<bool(const ClipPtr&)>& condition);
    ClipPtr getPressedClip() const;
    int getFocusedTrack() const noexcept { return focusedTrack; }
    void setFocusedTrack(int track);

    // Snap grid as a fraction of a beat (0: none, 1 quarters, 0.5 eighths,
    // 0.25 sixteenths).
    double snapGrid = 0.0;
    long long snapPosition(long long position, long long length) override;

    // Named undo steps of the edits: deleting the selected clips (a step
    // even with none), grouping them (a new group of the selected clips) and
    // dissolving the groups that hold exactly the selected clips.
    void deleteSelectedClips();
    void groupSelectedClips();
    void ungroupSelectedClips();
    // The clipboard holds copies of the selected clips; a paste puts new
    // copies (new ids) at the cursor on the focused track, kept on the
    // session's tracks and after its start, and moves the cursor to their
    // end, so that pastes follow each other. Audio from the wave editor
    // becomes a new clip at the cursor whose file a task writes. A split
    // cuts the selected clips at the cursor; the right parts are new clips.
    // False when the clipboard holds nothing to paste.
    void copySelectedClips(Clipboard& clipboard);
    void cutSelectedClips(Clipboard& clipboard);
    bool pasteClips(const Clipboard& clipboard);
    void splitClipsAtCursor();
    // Inserts length samples of silence at the position in one undo step:
    // clips after it move on, clips across it are split. A length that is
    // not positive changes nothing (false).
    bool insertSilence(long long position, long long length);
    // Sets the clip's cross-fade function in one undo step, when it differs.
    void setCrossFadeFunction(const ClipPtr& clip, int function);
    // Moves the cursor by whole pixels of the view (at least one sample).
    void moveCursorByPixels(int pixels);

    // Drops every clip's cached waveform picture and repaints.
    void refreshClipVisualizations();

    // Recording takes: a new clip on the track (focused from then on) at
    // the play position, one undo step, written as the engine records. The
    // editor arms the engine as its own client; a session that plays goes
    // on playing, a stopped one starts from the cursor and plays on past
    // its end. Only the stop of this editor's reader (or stopRecord) ends
    // the take; a failed start reports why, disarms and leaves the empty
    // take as its undo step has it. Nothing while a take of this editor
    // records.
    void startRecord(std::shared_ptr<editing::TimelineTrack> track);
    void stopRecord();
    bool isRecordingTake() const noexcept { return takeClip != nullptr; }
    ClipPtr getRecordingTake() const { return takeClip; }
    // Engine thread: the stop of this editor's reader also ends its take.
    void playbackStateChanged(std::shared_ptr<audio::BaseAudioReader> source, audio::PlaybackState state) override;

    // BaseEditor
    void timeRangeChanged(const TimeRange& previous, const TimeRange& current) override;
    // A new time range selected becomes the engine's play range, the play
    // position moving into it; not while the engine records (the range
    // would end the take) nor while another document's reader plays.
    void selectionChanged(const Selection& previous, const Selection& current) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    void resized() override;
    juce::MouseCursor getMouseCursor() override;
    int probeUIState(const juce::Point<int>&, const juce::ModifierKeys&) override { return SelectionGesture; }
    void onBeginSelection(const juce::Point<int>& position, const juce::ModifierKeys& modifiers) override;
    void onUpdateSelection(const juce::Point<int>& position, const juce::ModifierKeys& modifiers) override;
    void onEndSelection(const juce::Point<int>& position, const juce::ModifierKeys& modifiers) override;
    void showContextMenu(const juce::Point<int>& screenPosition) override;
    void cursorPositionChanged() override;
    juce::Image getOverviewVisualization(int width, int height) override;
    std::shared_ptr<audio::BaseAudioReader> createAudioPlaybackReader(PlaybackMode mode,
                                                                      std::shared_ptr<audio::BaseAudioProcessor> p,
                                                                      bool filtered, long long start) override;
    AnchorSupport* getAnchorSupport() override { return timeline.get(); }
    ChangeManager* getChangeManager() override { return timeline.get(); }
    audio::AudioFormat getAudioFormat() override { return timeline->getAudioFormat(); }
    void timerCallback() override;
    void paint(juce::Graphics& g) override;

    // Timeline::Listener: any thread.
    void contentChanged(editing::Timeline* session) override;

    // One curve overlay for every automation curve of every track, each over
    // its track's row; run after every content change.
    void updateAutomationEditors();
    const std::vector<std::shared_ptr<AutomationCurveOverlay>>& getAutomationOverlays() const noexcept
    {
        return automationOverlays;
    }

    int getDragMode() const noexcept { return dragMode; }
    int getFadeHandle() const noexcept { return fadeHandle; }
    // The overlay of the session's markers and regions.
    AnchorOverlay* getAnchorOverlay() const noexcept { return anchorOverlay.get(); }
    long long getSnapIndicator() const noexcept { return snapIndicator; }

private:
    struct TrackView
    {
        std::shared_ptr<editing::TimelineTrack> track;
        int top = 0;
        int height = 0;
        editing::TimelineTrack::ClipVector clips;
    };
    // The tracks with their tops (from the view y) and clip lists, copied
    // under the session lock.
    std::vector<TrackView> snapshotTracks() const;
    juce::Rectangle<int> crossFadeRectIn(const TrackView& view, const ClipPtr& clip) const;
    // Where a clip from start to end overlaps the end of the clip before it,
    // on a track whose box starts at top.
    juce::Rectangle<int> crossFadeZone(int64_t endBefore, int64_t start, int64_t end, int top, int height) const;
    int columnOf(long long t) const { return toPixelPosition(t); }

    // A clip of a painted track: its place read under the session lock, its
    // columns and body colour.
    struct PaintedClip
    {
        ClipPtr clip;
        int64_t start = 0, end = 0;
        int x = 0, width = 0;
        bool selected = false;
        juce::Colour colour;
    };
    // A track that meets the painted area, with its clips.
    struct PaintedTrack
    {
        int index = 0;
        int top = 0;     // from the view y
        int painted = 0; // the row's top as drawn
        int height = 0;
        std::shared_ptr<editing::TimelineTrack> track;
        std::vector<PaintedClip> clips;
    };
    // What stays the same over the clips of one paint.
    struct PaintState
    {
        bool showTitles = false;
        // One unit one pixel: whole-pixel shortcuts give the same pixels.
        bool wholePixels = false;
        juce::Font font{13.0f};
        // Whether a clip's files are gone, asked once per media source and
        // once per pair of paths.
        std::map<const editing::ClipMediaSource*, bool> missingBySource;
        std::map<std::pair<std::string, std::string>, bool> missingByPath;
        bool isMissing(const editing::ClipMediaSource& source);
    };
    // Only the tracks from the first one that reaches down to top to the
    // last one that starts above bottom: rows above are summed, rows below
    // are not visited.
    std::vector<PaintedTrack> tracksBetween(int top, int bottom) const;
    void paintClip(juce::Graphics& g, PaintState& state, const PaintedClip& painted, const PaintedClip* before,
                   const PaintedTrack& row);
    struct WaveformCache;
    // The waveform picture of a painted clip that is ready and has its
    // files: none when the clip shows no waveform.
    std::optional<ClipWaveformBuilder::Request> waveformRequest(const PaintedClip& painted,
                                                                const PaintedTrack& row) const;
    // The clip's cached picture when it is the one asked for, else null.
    static WaveformCache* cachedWaveform(const ClipWaveformBuilder::Request& request);
    static WaveformCache& keepWaveform(const ClipWaveformBuilder::Request& request, juce::Image image);
    // Builds together the pictures of the rows' clips that have none cached.
    void buildWaveforms(PaintState& state, const std::vector<PaintedTrack>& rows);
    void applyContentChange();
    bool isSelected(const editing::TimelineClip& clip) const;
    // The ids of the clip with the clips grouped with it.
    std::vector<UUID> groupOf(const UUID& id) const;
    ClipPtr findClipById(const UUID& id) const;
    void collectSnapPoints();
    void beginChange(const std::string& name);
    void endChange();
    void notifySelection();
    // The curve overlays' view range, and their bounds from their tracks' rows.
    void placeAutomationOverlays(bool withBounds);
    // While a clip is pressed the curves are drawn dimmed (overlays made
    // meanwhile too).
    void setAutomationDimmed(bool dim);
    void openCrossFadeMenu(const ClipPtr& clip);
    // The release of a gesture: the stretch renders, automation follows a
    // move, the change is committed and the gesture goes idle.
    void finishGesture(const juce::ModifierKeys& modifiers);
    void renderStretch(const ClipPtr& clip);
    // A task's end function that redraws the clips on the message thread.
    std::function<void()> refreshWhenDone();
    void moveAutomation(const std::vector<ClipPtr>& clips);
    // Audio from the wave editor as a new clip whose file a task writes.
    bool pasteAudioClip(const audio::AudioClip& copied);
    // Ends the clip at cut and puts a new clip in for the part from cut on,
    // shifted by gap; the right part.
    ClipPtr splitClip(const ClipPtr& clip, int64_t cut, int64_t gap);

    std::shared_ptr<editing::Timeline> timeline;
    std::vector<UUID> selectedIds;
    std::vector<UUID> notifiedIds;
    UUID pressedId;
    bool hasPressed = false;
    int focusedTrack = 0;
    int dragMode = move;
    int fadeHandle = noFadeHandle;
    // Between a press and its release (or the context menu that ends it).
    bool gestureOpen = false;
    bool changeBegun = false;
    int64_t lengthAtPress = 0;
    juce::MouseCursor trimCursor;
    long long grabOffset = 0;
    int pressTrackIndex = 0;
    int64_t pressStart = 0, pressEnd = 0, pressOffset = 0;
    std::vector<long long> snapPoints;
    long long snapIndicator = -1;
    long long bandStart = -1, bandEnd = -1;
    int bandStartY = 0, bandEndY = 0;
    juce::Image overviewImage;
    long long overviewLength = 0;
    ClipWaveformBuilder waveforms;
    ListenerVector<Listener> editorListeners;
    std::unique_ptr<AnchorOverlay> anchorOverlay;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    std::vector<std::shared_ptr<AutomationCurveOverlay>> automationOverlays;
    bool automationDimmed = false;

    // Recording (MultitrackEditorRecording.cpp).
    // From the timer: the take grows to what the engine recorded.
    void refreshRecordingTake();
    void failRecordStart(const std::string& reason);
    ClipPtr takeClip;
    // The take's writer while the engine holds it, compared only.
    const audio::BaseAudioWriter* takeWriter = nullptr;
    juce::int64 lastRecordingRefresh = 0;
};
} // namespace velk
