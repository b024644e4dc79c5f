#pragma once

// The common base of the time-line editors (the wave editor and the
// multitrack editor): the view range, the mouse gesture frame (selection,
// drag-and-drop, zoom, pan, wheel), overlays drawn over the editor, the play
// cursor with its 25 ms follow, blink and auto-scroll timer, snapping to the
// view edges and anchors, the selection, the content length and playback of
// the editor's content through the audio engine. The widgets that follow an
// editor (time ruler, overview bar) listen to it.
//
// Message thread only, except setContentLength and playbackStateChanged
// (see there).

#include "core/Anchor.h"
#include "core/AsyncNotifications.h"
#include "core/ChangeManager.h"
#include "core/ListenerVector.h"
#include "core/audio/BaseAudioProcessor.h"
#include "core/audio/BaseAudioReader.h"
#include "document/ScrubAudioReader.h"
#include "document/Selection.h"
#include "engine/AudioIO.h"
#include "multitrack/views/base/BaseViewRange.h"
#include "multitrack/views/base/OverlayHost.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace velk
{
class BaseEditor : public BaseViewRange,
                   public juce::Component,
                   public OverlayHost,
                   public juce::Timer,
                   public AsyncNotifications,
                   public audio::AudioIO::Listener
{
public:
    enum ColourIds : int
    {
        backgroundColourId = 0x2001200,
        focusedTrackColourId = 0x2001201,
        alternateBackgroundColourId = 0x2001202,
        frameColourId = 0x2001203,
        rubberBandColourId = 0x2001206,
        cursorColourId = 0x2001207
    };

    // What play plays (value 2 plays as PlayFromCursor).
    enum PlaybackMode : int
    {
        PlayFromCursor = 0,
        PlayLoop = 1,
        PlayAll = 3
    };

    // How the view follows playback of this editor's reader.
    enum PlaybackScrollMode : int
    {
        NoScrolling = 0,
        KeepCursorInMiddle = 1,
        KeepCursorAtEnd = 2,
        PageJump = 3
    };

    // Gesture of the current left press.
    enum UIState : int
    {
        NoGesture = 0,
        SelectionGesture = 1,
        DragDropGesture = 2,
        ZoomGesture = 3
    };

    // Pixels the mouse moves before a gesture starts, and the snapping
    // distance.
    static constexpr int dragThreshold = 5;
    static constexpr int snapDistance = 5;

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void viewChanged(BaseEditor* editor) { (void)editor; }
        virtual void selectionChanged(BaseEditor* editor) { (void)editor; }
        virtual void cursorPositionChanged(BaseEditor* editor) { (void)editor; }
    };

    // The engine is not owned and may be null. Starts the 25 ms timer and
    // listens to the engine.
    explicit BaseEditor(audio::AudioIO* engine);
    // Stops listening; disconnects the editor's own reader when it is the
    // engine's source (the engine's state becomes stopped, nobody is told).
    ~BaseEditor() override;

    // A mouse cursor from embedded image data (SVG or bitmap), drawn
    // centred into a 24 x 24 image, with the hot spot given.
    static juce::MouseCursor createCursor(const void* data, size_t size, juce::Point<int> hotSpot);

    // Adds a listener unless it is already there.
    void addListener(Listener* listener) { listeners.add(listener); }
    void removeListener(Listener* listener) { listeners.remove(listener); }

    // At least 4 samples wide, moved back inside 0 ... content length.
    TimeRange validateTimeRange(const TimeRange& range) override;
    // Tells the listeners viewChanged.
    void timeRangeChanged(const TimeRange& previous, const TimeRange& current) override;

    // The gesture frame. Overlays get presses, drags and releases first. A
    // left press starts the gesture probeUIState names; nothing of it
    // happens before the mouse has moved 5 pixels. The middle button pans.
    // The right button's release opens the context menu.
    void mouseDrag(const juce::MouseEvent& e) override;
    // Forwarded to the overlays; the position is kept.
    void mouseMove(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    // Without shift the vertical delta zooms by 2^(-3 delta) (ctrl at the
    // start of a movement: vertically), with shift it scrolls by a tenth of
    // the view per unit.
    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    // Every overlay covers the editor.
    void resized() override;
    // The first overlay that offers a cursor at the mouse, else the normal one.
    juce::MouseCursor getMouseCursor() override;
    void modifierKeysChanged(const juce::ModifierKeys& modifiers) override;
    // A document view shows this editor: the engine's position and play
    // start go to the cursor (the loop start when looping and the cursor is
    // outside the loop), its reader and output analysers follow.
    virtual void editorActivated();

    // Offset added to positions shown as time.
    virtual long long getTimeOffset() const { return 0; }
    // Engine thread: when this editor's reader stops, the cursor moves to
    // the engine's position of that moment, on the message thread.
    void playbackStateChanged(std::shared_ptr<audio::BaseAudioReader> source, audio::PlaybackState state) override;
    virtual void zoomVertically(float factor) { (void)factor; }
    virtual void scrollVertically(float amount) { (void)amount; }
    // The rectangle gestures auto-scroll against (the view bounds).
    virtual juce::Rectangle<int> getCurrentViewRectangle() const { return viewBounds; }

    // The gesture of a left press at the point (a UIState).
    virtual int probeUIState(const juce::Point<int>& position, const juce::ModifierKeys& modifiers) = 0;
    virtual void onBeginSelection(const juce::Point<int>& position, const juce::ModifierKeys& modifiers) = 0;
    virtual void onUpdateSelection(const juce::Point<int>& position, const juce::ModifierKeys& modifiers) = 0;
    virtual void onEndSelection(const juce::Point<int>& position, const juce::ModifierKeys& modifiers) = 0;
    virtual void onBeginZoom(const juce::Point<int>& position, const juce::ModifierKeys& modifiers);
    virtual void onUpdateZoom(const juce::Point<int>& position, const juce::ModifierKeys& modifiers);
    virtual void onEndZoom(const juce::Point<int>& position, const juce::ModifierKeys& modifiers);
    virtual void onUpdateDragDropSelection(const juce::Point<int>& position, const juce::ModifierKeys& modifiers);
    // The selection dragged (as it was at the press) dropped at a position.
    virtual void onDragDropEdit(const Selection& dragged, long long position, const juce::ModifierKeys& modifiers);
    virtual void showContextMenu(const juce::Point<int>& screenPosition) { (void)screenPosition; }

    // Tells the listeners.
    virtual void cursorPositionChanged();
    virtual void storeViewToHistory(TimeRange range) { (void)range; }
    virtual void storeSelectionToHistory(const Selection& s) { (void)s; }
    // Tells the listeners and repaints.
    virtual void selectionChanged(const Selection& previous, const Selection& current);
    // An image of the whole document of that size; a single-channel image
    // serves as a mask.
    virtual juce::Image getOverviewVisualization(int width, int height) = 0;
    // A new playback reader of the content. Modes 0 and 1 play through the
    // selection's filter when `filtered` is set; higher modes read the
    // content plainly.
    virtual std::shared_ptr<audio::BaseAudioReader>
    createAudioPlaybackReader(PlaybackMode mode, std::shared_ptr<audio::BaseAudioProcessor> processor, bool filtered,
                              long long startPosition) = 0;
    // The channels of that reader the engine plays (bit c: channel c); the
    // rest it switches off itself, so that a change is heard at once.
    virtual uint64_t getPlaybackChannelMask() const { return audio::ChannelMaskRamp::allChannels; }
    // The document's anchors (may be null: nothing to snap to).
    virtual AnchorSupport* getAnchorSupport() = 0;
    // The document's undo list (may be null).
    virtual ChangeManager* getChangeManager() = 0;
    virtual audio::AudioFormat getAudioFormat() = 0;
    // The position snapped to a view edge, or it or its end (position +
    // length) to an anchor, within 5 pixels; otherwise unchanged.
    virtual long long snapPosition(long long position, long long length);
    // Every 25 ms: follows playback, blinks the cursor, auto-scrolls gestures.
    void timerCallback() override;
    // Moves the cursor to the play position (not clamped) and scrolls the
    // view as the playback scroll mode says; a shift that validation turns
    // back to the view's start leaves the view.
    void handlePlaybackScrolling(long long position);
    // Pauses the engine's connected reader; nothing without an engine, a
    // connected reader, or when already paused.
    void pause();
    // A drag step of the current gesture (also from auto-scrolling).
    virtual void positionUpdate(const juce::Point<int>& position, const juce::ModifierKeys& modifiers);

    // The anchor whose start or end is nearest to the position (strictly
    // nearer wins, starts first); that position goes to anchorPosition. Null
    // and the smallest 64-bit value without anchors.
    std::shared_ptr<Anchor> findNearestAnchor(long long position, long long& anchorPosition);
    // Centres the view on the position, keeping its width inside the content.
    void centerViewAround(long long position);
    // Extends the selection from its fixed end (or the cursor) to the
    // position and moves the cursor there.
    void modifySelectionToPosition(long long position);

    // Moves the play cursor (clamped to the content); the engine, its
    // connected reader and a scrub reader follow it. With keepVisible the
    // view shifts to show it, with notify the listeners are told.
    void setCursorPosition(long long position, bool keepVisible, bool notify);
    long long getCursorPosition() const noexcept { return cursorPosition; }

    void setSelection(const Selection& newSelection);
    const Selection& getSelection() const noexcept { return selection; }

    // Bounds the view by the new length, and a play of this editor's content
    // that reaches past it (from the message thread) ends there. Any thread:
    // the view's listeners are told under the message-manager lock.
    void setContentLength(long long length);
    long long getContentLength() const noexcept { return contentLength; }

    audio::AudioIO* getAudioIO() const noexcept { return audioIO; }
    // Stopped unless this editor's reader is the engine's source.
    audio::PlaybackState getPlaybackState() const;
    // True while this editor's reader is the engine's source.
    bool ownsPlayback() const;
    // Starts (or toggles, or resumes) playback of the content; false with the
    // engine's reason when it refuses the reader or there is no engine. A
    // play from the cursor at or past the end of what it would play stops
    // at once there; empty content without a processor plays nothing.
    bool play(PlaybackMode mode, juce::String& error, std::shared_ptr<audio::BaseAudioProcessor> processor = nullptr,
              bool bypass = false, bool readerOption = true);
    void setLoopToggleState(bool enabled);
    bool getLoopToggleState() const noexcept { return loopEnabled; }

    // Written by the widgets and views that drive playback.
    std::shared_ptr<audio::BaseAudioReader> playbackReader;
    types::Range<long long> playRange{0, 0};
    // The time ruler's scrub reader and the reader it resumes with.
    std::shared_ptr<audio::ScrubAudioReader> scrubReader;
    std::shared_ptr<audio::BaseAudioReader> readerBeforeScrub;
    // Wheel zoom centres on the mouse instead of the cursor.
    bool zoomOnMouseCursor = false;
    // Written by the document views.
    PlaybackScrollMode playbackScrollMode = PageJump;
    // Gestures may auto-scroll vertically.
    bool verticalAutoScroll = false;

    int getUIState() const noexcept { return uiState; }
    bool isCursorVisible() const noexcept { return cursorVisible; }

protected:
    // Repaints 8-pixel strips around the old and the new cursor column.
    void repaintCursor(long long previous, long long current);

    // The 8-pixel strip around the cursor column.
    void repaintCursorStrip();
    // Re-targets the engine's play range after a selection gesture.
    void retargetPlayRange();

    audio::AudioIO* audioIO = nullptr;
    bool loopEnabled = false;
    int uiState = NoGesture;
    juce::Point<int> mouseDownPosition;
    juce::Point<int> lastMousePosition;
    bool dragThresholdPending = false;
    int lastScreenX = 0;
    bool pressedWithMouse = true;
    // Whether an overlay took the last press (then nothing else handled it).
    bool pressTakenByOverlay = false;
    long long contentLength = 0;
    juce::Point<int> pressPosition;
    long long pressTimePosition = 0;
    juce::ModifierKeys pressModifiers;
    bool cursorVisible = true;
    int cursorBlinkInterval = 500;
    juce::int64 lastBlinkTime = 0;
    int wheelMode = 0;
    long long cursorPosition = 0;
    Selection selection;
    Selection dragSelection;

private:
    ListenerVector<Listener> listeners;
};
} // namespace velk
