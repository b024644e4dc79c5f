#pragma once

// The mixing panes beside the timeline: one pane per track (colour, name,
// record, solo, mute, chain, volume, pan and send knobs) and the master
// pane of both buses (chain, mono switch, volume and pan). Every edit of a
// stored setting goes through a change of the session without an undo
// step, so the session counts as modified and its recovery copy follows; a
// knob drag is one change, committed at the end of the drag.
//
// Message thread only.

#include "multitrack/model/Timeline.h"
#include "ui/widgets/IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace velk::audio
{
class ChainEditor;
class CompositeAudioProcessor;
}

namespace velk
{
class TrackRecordArm;

// Reports that the part of the session views is not built yet, as the
// shell reports its missing parts.
void reportNotBuiltYet(const char* part);

// A setting written inside a change of the session without an undo step.
class SessionSettingWriter
{
public:
    explicit SessionSettingWriter(std::shared_ptr<editing::Timeline> session) : timeline(std::move(session)) {}
    // One change around the write (or inside the open drag's change).
    void write(const std::function<void()>& edit);
    void beginDrag();
    void endDrag();

protected:
    std::shared_ptr<editing::Timeline> timeline;
    bool dragging = false;
};

// A rotary knob without a text box whose drag is one change.
// Opens the chain's editor in a floating window over the pane, with the
// application's plug-in lists (built-in effects only without them); every
// edit of the chain marks the session modified, without an undo step.
audio::ChainEditor* openChainEditor(juce::Component& owner, const std::shared_ptr<editing::Timeline>& session,
                                    std::shared_ptr<audio::CompositeAudioProcessor> chain, const juce::String& title);

class PaneKnob : public juce::Slider
{
public:
    PaneKnob(const juce::String& name, SessionSettingWriter& writer, double low, double high, double initial,
             std::function<void(double)> store);
    std::function<void(double)> store;

private:
    SessionSettingWriter& writer;
};

class TrackPane : public juce::Component, public SessionSettingWriter
{
public:
    TrackPane(std::shared_ptr<editing::Timeline> session, int trackIndex);
    // Follows another track (or the same one after a content change).
    void setTrack(int trackIndex);
    int getTrackIndex() const noexcept { return index; }
    // The chain button: the track's chain editor.
    audio::ChainEditor* openChainEditor();

    void paint(juce::Graphics& g) override;
    void resized() override;

    IconButton recordButton{"record", "Arm for recording"}, soloButton{"solo", "Solo"}, muteButton{"mute", "Mute"},
        chainButton{"chain", "Effect chain"};
    juce::Label nameLabel;
    std::unique_ptr<PaneKnob> volumeKnob, panKnob, sendKnob;
    // The record button's click and its mono or stereo menu.
    std::shared_ptr<TrackRecordArm> recordArm;

private:
    std::shared_ptr<editing::TimelineTrack> track() const;
    int index;
    juce::Colour colour;
};

class MasterPane : public juce::Component, public SessionSettingWriter
{
public:
    explicit MasterPane(std::shared_ptr<editing::Timeline> session);
    // Reads the buses' settings again.
    void refresh();
    // The chain buttons: the bus's chain editor.
    audio::ChainEditor* openChainEditor(editing::Timeline::DefaultBussID bus);

    void paint(juce::Graphics& g) override;
    void resized() override;

    IconButton masterChain{"master chain", "Effect chain"}, auxChain{"auxiliary chain", "Effect chain"},
        monoButton{"mono", "Mono"};
    std::unique_ptr<PaneKnob> masterVolume, masterPan, auxVolume, auxPan;
};
} // namespace velk
