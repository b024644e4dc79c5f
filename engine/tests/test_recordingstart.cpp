// A recording started in step with playback (startRecordingAt), on a device
// the test drives block by block: its inputs count device frames and a
// source plays its frame numbers, so the first recorded frame tells the
// device frame it was captured at and the outputs tell what was played then.
// The first recorded frame must be the input of the first device frame at
// which the chosen source frame was played, plus the device's reported input
// and output latency, whatever the loop, a pause or a stop around it.

#include "engine/AudioIO.h"
#include "engine/tests/support/FrameValueReader.h"
#include "engine/tests/support/ManualDevice.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
using namespace velk::audio;
using velk::testsupport::ManualDeviceSettings;
using velk::testsupport::ManualDeviceType;

constexpr double rate = 48000.0;
constexpr int blockSize = 128;

// Keeps the first channel of what it is given.
class FirstChannelWriter : public BaseAudioWriter
{
public:
    void write(const Signal32& block) override
    {
        const std::lock_guard lock(mutex);
        const float* row = block.getReadPointer(0);
        frames.insert(frames.end(), row, row + block.getNumOfSamples());
    }
    std::vector<float> snapshot()
    {
        const std::lock_guard lock(mutex);
        return frames;
    }

private:
    std::mutex mutex;
    std::vector<float> frames;
};

enum class Transport
{
    Playing,
    Paused,
    Stopped
};

struct Case
{
    const char* what;
    ManualDeviceSettings device;
    Transport transport;
    velk::types::Range<int64_t> loop; // looped when not empty
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.what;
}

class RecordingInStep : public ::testing::TestWithParam<Case>
{
protected:
    void SetUp() override
    {
        const Case& c = GetParam();
        manager.addAudioDeviceType(std::make_unique<ManualDeviceType>("Manual", c.device));
        io = std::make_unique<AudioIO>(manager, velk::testsupport::manualDeviceSetup("Manual"));
        io->setErrorReporter([](const std::string&, const std::string&) {});
        const AudioFormat stereo(2, rate);
        // Source frame f plays as f + 1 (0 is silence), exact in floats.
        ASSERT_TRUE(io->connectSource(std::make_shared<velk::testsupport::FrameValueReader>(
            rate, 1LL << 22, [](long long frame) { return float(frame + 1); }))) << io->getLastError();
        ASSERT_TRUE(io->arm(stereo, writer, stereo, this)) << io->getLastError();
        for (int c = 0; c < 2; ++c)
        {
            in[c].assign(blockSize, 0.0f);
            out[c].assign(blockSize, 0.0f);
            inputs[c] = in[c].data();
            outputs[c] = out[c].data();
        }
    }

    void TearDown() override
    {
        if (io != nullptr)
        {
            io->stopRecording();
            io->disarm(this);
            io->stopPlayback();
        }
    }

    // Device blocks: the inputs hold their device frame + 1, the first
    // output is kept per device frame. The prefetch thread gets a moment
    // between blocks (a block it misses plays silence, no frame).
    void runBlocks(int count)
    {
        const juce::AudioIODeviceCallbackContext context{};
        for (int b = 0; b < count; ++b)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                    in[c][size_t(i)] = float(int64_t(played.size()) + i + 1);
            io->audioDeviceIOCallbackWithContext(inputs, 2, outputs, 2, blockSize, context);
            played.insert(played.end(), out[0].begin(), out[0].end());
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    }

    // startRecordingAt waits for the device thread to see its request: the
    // blocks go on meanwhile.
    int64_t startInStep(int64_t position)
    {
        auto started = std::async(std::launch::async, [this, position] { return io->startRecordingAt(position); });
        while (started.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            runBlocks(1);
        return started.get();
    }

    juce::ScopedJuceInitialiser_GUI juce;
    juce::AudioDeviceManager manager;
    std::unique_ptr<AudioIO> io;
    std::shared_ptr<FirstChannelWriter> writer = std::make_shared<FirstChannelWriter>();
    std::vector<float> in[2], out[2];
    const float* inputs[2] = {};
    float* outputs[2] = {};
    std::vector<float> played; // per device frame: the source frame + 1, 0 for none
};

TEST_P(RecordingInStep, TheFirstFrameIsTheInputCapturedWhileTheChosenFrameWasHeard)
{
    const Case& c = GetParam();
    const bool looped = c.loop.end > c.loop.start;
    int64_t chosen = -1;
    size_t asked = 0;
    // Device frames played by the time the start returned: the device
    // thread had seen its request then (a loop's earlier round of the frame
    // may pass before that).
    size_t known = 0;
    if (c.transport == Transport::Stopped)
    {
        runBlocks(20);
        asked = played.size();
        chosen = startInStep(5000);
        known = played.size();
        EXPECT_EQ(chosen, 5000);
        io->play(5000, c.loop, looped);
    }
    else
    {
        io->play(0, c.loop, looped);
        runBlocks(200);
        if (c.transport == Transport::Paused)
        {
            io->pause();
            runBlocks(40);
            const int64_t resume = io->getPosition();
            asked = played.size();
            chosen = startInStep(resume);
            known = played.size();
            EXPECT_EQ(chosen, resume) << "a paused engine starts where it was asked";
            io->unpause();
        }
        else
        {
            asked = played.size();
            chosen = startInStep(0);
            known = played.size();
            EXPECT_GT(chosen, 0) << "a playing engine starts at the next frame read";
            if (looped)
            {
                EXPECT_GE(chosen, c.loop.start);
                EXPECT_LT(chosen, c.loop.end);
            }
        }
    }
    EXPECT_EQ(io->getRecordingState(), RecordingState::Recording);
    for (int round = 0; round < 400 && io->getRecordedSampleCount() < 2000; ++round)
        runBlocks(10);
    io->stopRecording();
    ASSERT_TRUE(io->disarm(this));

    const std::vector<float> recorded = writer->snapshot();
    ASSERT_GE(recorded.size(), 2000u) << "the chosen frame " << chosen << " was never heard";
    EXPECT_EQ(int64_t(recorded.size()), io->getRecordedSampleCount()) << "the count covers the recorded frames only";
    for (size_t k = 1; k < recorded.size(); ++k)
        ASSERT_EQ(recorded[k], recorded[0] + float(k)) << "recorded frame " << k << " is no next input frame";

    const int64_t latency = c.device.inputLatency + c.device.outputLatency;
    const int64_t capturedAt = int64_t(recorded[0]) - 1;
    const int64_t heardAt = capturedAt - latency;
    ASSERT_GE(heardAt, int64_t(asked)) << "recorded from before the start was asked for";
    ASSERT_LT(heardAt, int64_t(played.size()));
    EXPECT_EQ(played[size_t(heardAt)], float(chosen + 1))
        << "device frame " << heardAt << " played source frame " << played[size_t(heardAt)] - 1 << ", not "
        << chosen;
    // Not a later round of a loop: the first time the frame was handed out
    // once the start was known.
    for (size_t d = known; d < size_t(heardAt); ++d)
        ASSERT_NE(played[d], float(chosen + 1)) << "the frame was heard earlier, at device frame " << d;
}

INSTANTIATE_TEST_SUITE_P(
    Starts, RecordingInStep,
    ::testing::Values(Case{"playing", {rate, blockSize, 0, 0}, Transport::Playing, {}},
                      Case{"playing with latency", {rate, blockSize, 100, 300}, Transport::Playing, {}},
                      // Shorter than a prefetch block: every block read goes round.
                      Case{"playing a short loop", {rate, blockSize, 0, 0}, Transport::Playing, {1000, 1700}},
                      Case{"paused", {rate, blockSize, 64, 192}, Transport::Paused, {}},
                      Case{"stopped, then played", {rate, blockSize, 100, 300}, Transport::Stopped, {}}),
    [](const ::testing::TestParamInfo<Case>& info) {
        std::string name = info.param.what;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });
} // namespace
