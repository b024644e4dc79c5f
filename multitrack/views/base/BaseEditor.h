#pragma once

// The common base of the time-line editors (the wave editor and the
// multitrack editor): the view range, the play cursor, the selection, the
// content length, wheel zoom and scroll, and playback of the editor's
// content through the audio engine. The widgets that follow an editor (time
// ruler, overview bar) listen to it.
//
// Message thread only, except setContentLength (see there).

#include "core/ListenerVector.h"
#include "core/audio/BaseAudioProcessor.h"
#include "core/audio/BaseAudioReader.h"
#include "document/ScrubAudioReader.h"
#include "document/Selection.h"
#include "engine/AudioIO.h"
#include "multitrack/views/base/BaseViewRange.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace velk
{
class BaseEditor : public BaseViewRange, public juce::Component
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

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void viewChanged(BaseEditor* editor) { (void)editor; }
        virtual void selectionChanged(BaseEditor* editor) { (void)editor; }
        virtual void cursorPositionChanged(BaseEditor* editor) { (void)editor; }
    };

    // The engine is not owned and may be null.
    explicit BaseEditor(audio::AudioIO* engine);
    // Disconnects the editor's own reader when it is the engine's source.
    ~BaseEditor() override;

    // Adds a listener unless it is already there.
    void addListener(Listener* listener) { listeners.add(listener); }
    void removeListener(Listener* listener) { listeners.remove(listener); }

    // At least 4 samples wide, moved back inside 0 ... content length.
    TimeRange validateTimeRange(const TimeRange& range) override;
    // Tells the listeners viewChanged.
    void timeRangeChanged(const TimeRange& previous, const TimeRange& current) override;

    // Without shift the vertical delta zooms by 2^(-3 delta) (ctrl at the
    // start of a movement: vertically), with shift it scrolls by a tenth of
    // the view per unit.
    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;

    // Offset added to positions shown as time.
    virtual long long getTimeOffset() const { return 0; }
    virtual void zoomVertically(float factor) { (void)factor; }
    virtual void scrollVertically(float amount) { (void)amount; }
    virtual void storeViewToHistory(TimeRange range) { (void)range; }
    // Tells the listeners.
    virtual void cursorPositionChanged();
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

    // Moves the play cursor (clamped to the content); the engine, its
    // connected reader and a scrub reader follow it. With keepVisible the
    // view shifts to show it, with notify the listeners are told.
    void setCursorPosition(long long position, bool keepVisible, bool notify);
    long long getCursorPosition() const noexcept { return cursorPosition; }

    void setSelection(const Selection& newSelection);
    const Selection& getSelection() const noexcept { return selection; }

    // Bounds the view by the new length. Any thread: the view's listeners are
    // told under the message-manager lock.
    void setContentLength(long long length);
    long long getContentLength() const noexcept { return contentLength; }

    audio::AudioIO* getAudioIO() const noexcept { return audioIO; }
    // Stopped unless this editor's reader is the engine's source.
    audio::PlaybackState getPlaybackState() const;
    // True while this editor's reader is the engine's source.
    bool ownsPlayback() const;
    // Starts (or toggles, or resumes) playback of the content; false with the
    // engine's reason when it refuses the reader or there is no engine.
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

protected:
    // Repaints 8-pixel strips around the old and the new cursor column.
    void repaintCursor(long long previous, long long current);

    audio::AudioIO* audioIO = nullptr;
    bool loopEnabled = false;
    bool cursorVisible = true;
    int wheelMode = 0;
    long long contentLength = 0;
    long long cursorPosition = 0;
    Selection selection;

private:
    ListenerVector<Listener> listeners;
};
} // namespace velk
