#pragma once

// The offline processor of the Transfer plug-in. Its analysis pass starts the
// editor, connects to the editor's transfer pipe, writes the selection into
// a frames file and hands it over; before the render pass it asks the editor
// how long the edited clip is, and the render pass writes the clip that the
// editor sent back, or passes the host's audio through.

#include "Applications/Tessiva/ClipTransfer/ClipTransfer.h"
#include "PlugIns/Transfer/AudioSuite/AudioSuite.h"
#include "core/audio/AudioFormat.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace velk
{
class TransferHostProcessor : public audiosuite::HostProcessor
{
public:
    // Notices to the window.
    static constexpr uint32_t connectionLostNotice = audiosuite::fourCharacters("TRCL");
    static constexpr uint32_t transferredNotice = audiosuite::fourCharacters("TRPA");
    static constexpr int connectionAttempts = 51;
    static constexpr int attemptTimeoutMs = 200;
    static constexpr int attemptPauseMs = 100;
    static constexpr int replyTimeoutMs = 5000;

    // The factory of the description: a new processor, with the shared theme
    // made the desktop's default.
    static void* Create();

    explicit TransferHostProcessor(std::string pipeName = transfer::g_transferPipeName);
    ~TransferHostProcessor() override;

    audiosuite::Result Initialize(audiosuite::HostInterface* host) override;
    audiosuite::Result RenderAudio(const float* const* inputs, int32_t inputCount, float* const* outputs,
                                   int32_t outputCount, int32_t* sampleCount) override;
    audiosuite::Result PreRender(int32_t inputCount, int32_t outputCount, int32_t maxSamples) override;
    audiosuite::Result PostRender() override;
    audiosuite::Result AnalyzeAudio(const float* const* inputs, int32_t inputCount, int32_t* sampleCount) override;
    audiosuite::Result PreAnalyze(int32_t inputCount, int32_t outputCount) override;
    audiosuite::Result PostAnalyze() override;
    audiosuite::Result TranslateOutputBounds(int64_t sourceStart, int64_t sourceEnd, int64_t& destinationStart,
                                             int64_t& destinationEnd) override;

    // One payload from the editor; called on the connection's thread.
    void messageReceived(const uint8_t* data, size_t size);
    void connectionMade();
    void connectionLost();
    bool sendHostInformation();

    // The editor's executable: $VELK_TRANSFER_EDITOR when set, else the
    // build's setting.
    static std::string editorExecutable();
    // Speaker ids of the analysis pass by channel count; empty outside 1 .. 8.
    static std::vector<audio::SpeakerId> speakersFor(int channels);

    bool isConnected() const { return connected.load(std::memory_order_acquire); }
    bool hasRenderedFile() const;
    const std::string& getAnalysisPath() const { return analysisPath; }
    const audio::AudioFormat& getAudioFormat() const { return audioFormat; }
    long long getEditedLength() const { return editedLength.load(std::memory_order_acquire); }

private:
    struct RenderedFile;
    void connect();
    bool startEditor(const std::string& executable);
    void post(bool analyze);
    bool flushAnalysis();
    void dropAnalysisFile();
    void dropRenderedFiles();

    std::string pipeName;
    transfer::PipeClient client;
    audio::AudioFormat audioFormat;
    std::string analysisPath;
    int analysisFd = -1;
    // A rendered file that arrived (reader thread) and the one the render
    // pass reads (host threads).
    std::atomic<RenderedFile*> arrived{nullptr};
    RenderedFile* rendering = nullptr;
    juce::WaitableEvent lengthReceived;
    std::atomic<bool> connected{false};
    bool analysisRequested = false;
    // Channels of the last clip handed over: those of a rendered file.
    std::atomic<int> transferredChannels{0};
    // Length requests sent and replies seen on this connection: a reply
    // counts only for the request it answers.
    std::atomic<uint64_t> requestsSent{0}, repliesSeen{0};
    std::atomic<long long> editedLength{-1};
    // Interleaved analysis frames not yet written.
    static constexpr size_t stagingFloats = 256 * 1024;
    std::vector<float> staging;
    size_t staged = 0;
    // Lets a posted call find out that the processor is gone.
    std::shared_ptr<TransferHostProcessor*> alive;
};
} // namespace velk
