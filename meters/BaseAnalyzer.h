#pragma once

// The base of the live analysis panels. The audio side (the engine's prefetch
// thread or device callback, or a processor's thread through write) hands
// blocks over through a lock-free ring of samples that never allocates; a
// 40 ms timer on the message thread moves them into the sample queue and
// analyses them there in blocks, then repaints.
//
// One thread at a time may feed an analyser. Playback state changes may come
// on any thread: the flag is stored at once and the panel's reaction runs on
// the message thread, in the order of the changes.

#include "core/AsyncNotifications.h"
#include "core/PropertyContainer.h"
#include "core/PropertyRepresentations.h"
#include "core/audio/AudioFormat.h"
#include "core/audio/SignalQueue.h"
#include "core/audio/Signals.h"
#include "engine/AnalyzerInput.h"
#include "engine/SampleRing.h"
#include "ui/properties/PropertyEditor.h"
#include "ui/widgets/IconButton.h"
#include "ui/widgets/TimeString.h"
#include "workspace/base/DockableComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace velk
{
using audio::PlaybackState;

class BaseAnalyzer : public audio::BaseAudioWriter,
                     public audio::AnalyzerInput,
                     public PropertyContainer::Listener,
                     public DockableComponent,
                     public juce::Timer,
                     public PropertyPageComponent::Listener,
                     public juce::Button::Listener,
                     public AsyncNotifications
{
public:
    BaseAnalyzer();
    ~BaseAnalyzer() override;

    // Audio side ---------------------------------------------------------------

    // Decides silence itself and uses the analyser's own time stamp, which
    // advances by the block while playing.
    void write(const audio::Signal32& block) override;
    void addAudio(const audio::Signal32& block, bool silent, int64_t time) override;
    // Any thread: stores the state, then runs onPlaybackStateChanged on the
    // message thread.
    void playbackStateChanged(PlaybackState oldState, PlaybackState newState) final;
    // Stores the position; onTimeStampChanged follows on the message thread.
    void timeStampChanged(int64_t position) final;

    // Message thread ---------------------------------------------------------

    void setFormat(const audio::AudioFormat& newFormat) override;
    virtual void reset();
    void setTimeFormat(const TimeFormatSettings& settings) override;
    void timerCallback() override;
    virtual void onPlaybackStateChanged(PlaybackState oldState, PlaybackState newState);
    virtual bool analyze(const audio::Signal32& block, long long time) = 0;
    virtual void onTimeStampChanged(long long position);
    virtual bool hasSettings() { return false; }
    virtual std::list<std::shared_ptr<BasePropertyRepresentation>> getSettingsRepresentations() { return {}; }
    virtual void settingsChanged() {}
    void onApply(PropertyPageComponent* page, PropertyContainer* container) override;
    void propertyChanged(int id, const Variant& value) override;
    void buttonClicked(juce::Button* button) override;
    void mouseDoubleClick(const juce::MouseEvent& event) override;
    void resized() override;

    // The settings as a group of the user settings: one child per key with
    // the value's text in "Value".
    std::unique_ptr<juce::XmlElement> createSettingsXml(const juce::String& groupName) const;
    // Reads such a group key by key, in the order of settingKeys; children
    // that name no setting or do not convert are skipped.
    void loadSettingsXml(const juce::XmlElement& group);

    // True while the timer has audio waiting (for tests and benchmarks).
    int64_t getNumOfQueuedSamples() const { return queue.getNumOfSamples(); }

    PropertyContainer settings;
    std::vector<std::pair<int, std::string>> settingKeys;
    std::unique_ptr<IconButton> settingsButton;
    std::atomic<int64_t> timeStamp{0};
    std::atomic<int32_t> silentSampleCount{0};
    std::atomic<bool> halted{true};
    std::atomic<PlaybackState> playbackState{PlaybackState::Stopped};
    TimeFormatSettings timeFormat;
    std::recursive_mutex queueLock;
    audio::AudioFormat format;
    audio::SignalQueue<audio::Signal32> queue;
    int32_t blockLength = 0;
    int32_t hopLength = 0;

private:
    // Moves what the audio side handed over into the queue; prints the
    // overflow line once per overflow.
    void takeHandedOver();
    // Waits until the audio side is out of the ring and keeps it out.
    void lockOutProducer();

    audio::SampleRing ring;
    std::atomic<int> streamChannels{0};
    std::atomic<int64_t> overflowLimit{0};
    std::atomic<bool> overflowed{false};
    std::atomic<bool> producerActive{false};
    std::atomic<bool> configuring{false};
};
} // namespace velk
