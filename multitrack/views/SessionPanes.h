#pragma once

// The mixing panes beside the timeline: one pane per track (colour, name,
// record, solo, mute, chain, volume, pan or surround pan and send knobs and
// a live meter) in a column whose panes are dragged into another order, and
// the master pane of both buses (chain, mono switch or send mute, volume and
// pan or surround pan). Every edit of a
// stored setting goes through a change of the session without an undo
// step, so the session counts as modified and its recovery copy follows; a
// knob drag is one change, committed at the end of the drag.
//
// Message thread only.

#include "multitrack/model/Timeline.h"
#include "ui/graphs/SurroundPanComponent.h"
#include "ui/widgets/IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>
#include <memory>

namespace velk::audio
{
class ChainEditor;
class CompositeAudioProcessor;
}

namespace velk
{
class LevelMeter;
class TrackRecordArm;

// Reports that the part of the session views is not built yet, as the
// shell reports its missing parts.
void reportNotBuiltYet(const char* part);

// A setting written inside a change of the session without an undo step.
class SessionSettingWriter
{
public:
    explicit SessionSettingWriter(std::shared_ptr<editing::Timeline> session) : timeline(std::move(session)) {}
    // A drag still open when the pane goes is committed.
    ~SessionSettingWriter() { endDrag(); }
    // One change around the write (or inside the open drag's change).
    void write(const std::function<void()>& edit);
    void write(const char* changeName, const std::function<void()>& edit);
    void beginDrag();
    void endDrag();

protected:
    std::shared_ptr<editing::Timeline> timeline;
    bool dragging = false;
};

// Opens the chain's editor in a floating window over the pane, with the
// application's plug-in lists (built-in effects only without them); every
// edit of the chain marks the session modified, without an undo step.
audio::ChainEditor* openChainEditor(juce::Component& owner, const std::shared_ptr<editing::Timeline>& session,
                                    std::shared_ptr<audio::CompositeAudioProcessor> chain, const juce::String& title);

// A rotary knob with an editable value box below it whose drag is one
// change; a double click sets it to 0.
class PaneKnob : public juce::Slider
{
public:
    PaneKnob(const juce::String& name, SessionSettingWriter& writer, double low, double high, double initial,
             std::function<void(double)> store);
    std::function<void(double)> store;

private:
    SessionSettingWriter& writer;
};

// The large panner of a compact one, in a call-out box pointing at it (which
// owns it), with the listener registered.
SurroundPanComponent* openPanPopup(SurroundPanComponent& compact, const audio::AudioFormat& format,
                                   SurroundPanComponent::Listener* listener);

class TrackPane : public juce::Component, public SessionSettingWriter, public SurroundPanComponent::Listener
{
public:
    // The track's colour; a click picks another in a call-out.
    class ColourButton : public juce::Button, public juce::ChangeListener
    {
    public:
        explicit ColourButton(TrackPane& owner);
        ~ColourButton() override;
        void clicked() override;
        void paintButton(juce::Graphics& g, bool highlighted, bool down) override;
        // From the open selector: its colour, made opaque, as the track's.
        void changeListenerCallback(juce::ChangeBroadcaster* source) override;
        juce::Component::SafePointer<juce::ColourSelector> selector;

    private:
        TrackPane& ownerPane;
    };

    TrackPane(std::shared_ptr<editing::Timeline> session, int trackIndex);
    ~TrackPane() override;
    // Follows another track (or the same one after a content change); the
    // meter leaves the track shown before and is fed by the new one.
    void setTrack(int trackIndex);
    int getTrackIndex() const noexcept { return index; }
    // Hands the meter that many milliseconds of silence through its track,
    // so it falls at its drop rate while nothing plays; nothing once it
    // rests.
    void feedMeterSilence(double milliseconds);
    // The chain button: the track's chain editor.
    audio::ChainEditor* openChainEditor();
    std::shared_ptr<editing::TimelineTrack> track() const;

    void paint(juce::Graphics& g) override;
    void resized() override;

    // The compact panner's click opens the large one; its moves and channel
    // choices are the track's, a handle's drag one change.
    void panChanged(SurroundPanComponent* panner, float x, float y, float z) override;
    void panChangeStarted(SurroundPanComponent* panner) override;
    void panChangeEnded(SurroundPanComponent* panner) override;
    void panChannelStatesChanged(SurroundPanComponent* panner, const std::vector<bool>& states) override;
    void panComponentClicked(SurroundPanComponent* panner) override;

    IconButton recordButton{"record", "Arm for recording"}, soloButton{"solo", "Solo this track"},
        muteButton{"mute", "Mute this track"}, chainButton{"chain", "Click to edit list of track processors"};
    juce::Label nameLabel;
    ColourButton colourButton{*this};
    std::unique_ptr<PaneKnob> volumeKnob, panKnob, sendKnob;
    SurroundPanComponent surroundPanner;
    std::shared_ptr<LevelMeter> levelMeter;
    juce::Component::SafePointer<SurroundPanComponent> panPopup;
    // The record button's click and its mono or stereo menu.
    std::shared_ptr<TrackRecordArm> recordArm;

private:
    int index;
    // The track the meter is registered with.
    std::shared_ptr<editing::TimelineTrack> metered;
};

class MasterPane : public juce::Component, public SessionSettingWriter, public SurroundPanComponent::Listener
{
public:
    explicit MasterPane(std::shared_ptr<editing::Timeline> session);
    ~MasterPane() override;
    // Reads the buses' settings again.
    void refresh();
    // The chain buttons: the bus's chain editor.
    audio::ChainEditor* openChainEditor(editing::Timeline::DefaultBussID bus);

    void paint(juce::Graphics& g) override;
    void resized() override;

    void panChanged(SurroundPanComponent* panner, float x, float y, float z) override;
    void panChangeStarted(SurroundPanComponent* panner) override;
    void panChangeEnded(SurroundPanComponent* panner) override;
    void panChannelStatesChanged(SurroundPanComponent* panner, const std::vector<bool>& states) override;
    void panComponentClicked(SurroundPanComponent* panner) override;

    IconButton masterChain{"master chain", "Click to edit list of master processors"},
        auxChain{"auxiliary chain", "Click to edit list of processors on the send bus"},
        monoButton{"mono", "Enable or disable mono output"},
        muteSendBusButton{"muteSendBusButton", "Mute or unmute the send bus"};
    std::unique_ptr<PaneKnob> masterVolume, masterPan, auxVolume, auxPan;
    juce::Label mainLabel, auxLabel, masterVolumeLabel, masterPanLabel, sendVolumeLabel, sendPanLabel;
    SurroundPanComponent masterSurroundPanner, sendSurroundPanner;
    juce::Component::SafePointer<SurroundPanComponent> masterPanPopup, sendPanPopup;

private:
    void updateSurroundPanner(SurroundPanComponent& panner, editing::Timeline::DefaultBussID bus);
    void writeBusPan(editing::Timeline::DefaultBussID bus, float x, float y);
};

// The track panes in one column, each at its track's row of the timeline.
// A press on a pane's background and a drag moves the track to where the
// orange line shows (one undo step); a drag of a pane's bottom edge sets
// the track's height (no undo step). The container owns its panes. While
// the session does not play, the panes' meters are fed silence in real time
// so they fall as a meter fed by the engine does.
class TrackPaneContainer : public juce::Component, private juce::Timer
{
public:
    class InsertIndicator : public juce::Component
    {
    public:
        void paint(juce::Graphics& g) override { g.fillAll(juce::Colour(0xffeeac18)); }
    };

    explicit TrackPaneContainer(std::shared_ptr<editing::Timeline> session);
    ~TrackPaneContainer() override;

    // Points the panes at the session's tracks again; rebuilds them all when
    // forced or when the track count changed.
    void update(bool force);
    int getNumPanes() const noexcept { return int(panes.size()); }
    TrackPane* getPane(int index);
    // The row of track i in the container's coordinates (by default the
    // tracks' heights stacked from the top).
    std::function<juce::Rectangle<int>(int)> rowOfTrack;
    // True while the session plays (its mix then feeds the meters); without
    // it the session counts as stopped.
    std::function<bool()> sessionPlays;
    void layoutPanes();

    void resized() override { layoutPanes(); }
    void mouseMove(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;

    static constexpr int minimumHeight = 72, maximumHeight = 1024, edgeGrab = 4;

    InsertIndicator insertIndicator;
    int dragSourceIndex = -1;
    // 0 .. the pane count: before pane i, or after the last; -1 for none.
    int dropIndex = -1;

private:
    juce::Rectangle<int> rowOf(int index) const;
    // The pane whose bottom edge is under the point, -1 for none.
    int edgeAt(juce::Point<int> p) const;
    void placeIndicator(int y);
    void timerCallback() override;

    std::shared_ptr<editing::Timeline> timeline;
    double lastMeterTick = 0.0;
    std::vector<std::unique_ptr<TrackPane>> panes;
    int resizedPane = -1, pressHeight = 0;
};

// Moves the track at from to the position between tracks (0 .. count,
// counted before the move) as the undo step "Change track order", under
// one hold of the session lock so no mixed block sees the track missing.
// False (nothing changed) for an index without a track.
bool moveTrackToPosition(editing::Timeline& session, int from, int position);
// Stores a track's height in a change without an undo step; false when the
// track is missing or already that high.
bool storeTrackHeight(editing::Timeline& session, int index, int height);
} // namespace velk
