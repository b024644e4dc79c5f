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
    ~TessivaAudioProcessor() override;

    // The binding a host adapter makes; null unbinds. Called while the
    // processor is not processing.
    void setPlaybackRenderer(TessivaARAPlaybackRenderer* renderer) { playbackRenderer = renderer; }
    // The host's editor view for this instance's windows; null when the host
    // binds none (the window then shows the edition's message).
    void setEditorView(EditorView* view) { editorView = view; }
    EditorView* getEditorView() const noexcept { return editorView; }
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
    EditorView* editorView = nullptr;
    PlayheadQueue playheadQueue;
    PlayheadAnnouncer announcer { playheadQueue };
};

class ARAMainView;

// The plug-in window: the main view over the host's editor view, or, when
// the host binds none, the edition's message, centred. Its size is kept in
// the settings ("ARAWindowWidth", "ARAWindowHeight"; 800 by 400 at first).
class TessivaAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    explicit TessivaAudioProcessorEditor(TessivaAudioProcessor& processor);
    ~TessivaAudioProcessorEditor() override;
    void paint(juce::Graphics& g) override;
    void resized() override;
    const juce::String& getMessage() const noexcept { return message; }
    ARAMainView* getMainView() const noexcept { return mainView.get(); }

private:
    std::unique_ptr<ARAMainView> mainView;
    juce::String message;
};
} // namespace velk::ara
