#pragma once

// The host-facing processor of the host edition and its window. The processor
// carries no effect: bound to a host document as renderer, its audio is the
// playback renderer's; it also tells the views where the host's play-head is.
// A host that binds no document (any plain VST3 host) gets a window with the
// edition's message.

#include "PlugIns/TessivaARA/PlayheadQueue.h"
#include "PlugIns/TessivaARA/TessivaARAPlaybackRenderer.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace velk::ara
{
class TessivaAudioProcessor : public juce::AudioProcessor
{
public:
    static constexpr const char* unboundMessage = "The Tessiva ARA client requires an ARA2 compatible host application";

    TessivaAudioProcessor();

    // The binding a host adapter makes; null unbinds. Called while the
    // processor is not processing.
    void setPlaybackRenderer(TessivaARAPlaybackRenderer* renderer) { playbackRenderer = renderer; }
    // Where the views read the play-head records from (message thread).
    PlayheadQueue& getPlayheadQueue() noexcept { return playheadQueue; }

    const juce::String getName() const override { return "Tessiva"; }
    void prepareToPlay(double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    // The document data lives in the host's document archive.
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}
    bool isBusesLayoutSupported(const BusesLayout& layout) const override;

private:
    TessivaARAPlaybackRenderer* playbackRenderer = nullptr;
    PlayheadQueue playheadQueue;
    PlayheadAnnouncer announcer { playheadQueue };
};

// The window when no host document is bound: the message, centred.
class TessivaAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    explicit TessivaAudioProcessorEditor(TessivaAudioProcessor& processor);
    void paint(juce::Graphics& g) override;
    const juce::String& getMessage() const noexcept { return message; }

private:
    juce::String message;
};
} // namespace velk::ara
