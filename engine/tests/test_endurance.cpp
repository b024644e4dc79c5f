// Long runs on a JACK server at a 128-sample period: a minute of playback
// while recording without an engine under-run or a server xrun, and a
// counting allocator that proves the device callback allocates nothing once
// it runs, with every feature of the callback in use.

#include "JackTestSupport.h"

#include "core/ThreadPool.h"
#include "core/tests/support/SeekableTestReader.h"
#include "document/BufferedAudioReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

// The replacement operators below pair malloc with free; GCC cannot see that
// through the replaced operators.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace
{
thread_local bool t_counting = false;
std::atomic<int64_t> g_callbackAllocations{0};

void* allocate(std::size_t size, std::size_t alignment = 0)
{
    if (t_counting)
        g_callbackAllocations.fetch_add(1, std::memory_order_relaxed);
    void* p = nullptr;
    if (alignment > alignof(std::max_align_t))
    {
        if (posix_memalign(&p, alignment, size == 0 ? 1 : size) != 0)
            p = nullptr;
    }
    else
        p = std::malloc(size == 0 ? 1 : size);
    return p;
}
} // namespace

void* operator new(std::size_t size)
{
    if (void* p = allocate(size))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size)
{
    if (void* p = allocate(size))
        return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, std::align_val_t alignment)
{
    if (void* p = allocate(size, std::size_t(alignment)))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment)
{
    if (void* p = allocate(size, std::size_t(alignment)))
        return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate(size);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}

namespace
{
using namespace velk::jacktest;
using velk::ThreadPool;
using velk::audio::AudioFormat;
using velk::audio::AudioIO;
using velk::audio::BaseAudioReader;
using velk::audio::BufferedAudioReader;
using velk::audio::PlaybackState;
using velk::audio::RecordingState;
using velk::audio::Signal32;
using Range = velk::types::Range<int64_t>;

// Endless frame ramps (see rampValue) per channel; silence while paused.
class RampReader : public velk::testsupport::SeekableTestReader
{
public:
    RampReader(int channels, double rate)
    {
        m_format = AudioFormat(channels, rate);
        m_numOfSourceSamples = int64_t(rate * 3600.0);
    }
    int read(Signal32& block) override
    {
        for (int c = 0; c < block.getNumOfChannels(); ++c)
        {
            float* row = block.getWritePointer(c);
            for (int i = 0; i < block.getNumOfSamples(); ++i)
                row[i] = m_paused ? 0.0f : (c == 0 ? 1.0f : -1.0f) * rampValue(m_position + i);
        }
        if (!m_paused)
            m_position += block.getNumOfSamples();
        return block.getNumOfSamples();
    }

};

// Walks a captured ramp from its first non-zero sample: every sample must be
// a ramp value (sign by channel), and a jump to another frame counts as a
// gap, as does a run of silence (what the server sends for a cycle its client
// missed). Jumps less than two periods apart are one gap: a late cycle that
// repeats a stale period jumps back where it starts and on where it ends.
// False when a sample is not on the ramp at all.
bool countRampJumps(const float* data, int64_t length, float sign, int64_t& jumps, int64_t& checked)
{
    constexpr int64_t oneGap = 2 * 128;
    jumps = 0;
    checked = 0;
    int64_t lastJump = -oneGap - 1;
    const auto jumpAt = [&](int64_t at) {
        if (at - lastJump > oneGap)
            ++jumps;
        lastJump = at;
    };
    int64_t i = 0;
    while (i < length && data[i] == 0.0f)
        ++i;
    if (i == length)
        return false;
    int64_t frame = rampFrame(sign * data[i], 0);
    for (++i; i < length; ++i)
    {
        const float value = sign * data[i];
        if (value == rampValue(frame + 1))
            ++frame;
        else if (value == 0.0f)
        {
            // One discontinuity with wherever the ramp resumes.
            jumpAt(i);
            while (i + 1 < length && data[i + 1] == 0.0f)
                ++i, ++checked;
            lastJump = i;
            if (i + 1 < length)
                frame = rampFrame(sign * data[i + 1], frame) - 1;
        }
        else
        {
            if (value < 0.25f || value >= 0.375f)
                return false;
            jumpAt(i);
            frame = rampFrame(value, frame);
        }
        ++checked;
    }
    return true;
}

// Counts what the callback allocates, and how long it takes (a histogram in
// microseconds, the last bucket open-ended).
class CountingAudioIO : public AudioIO
{
public:
    using AudioIO::AudioIO;
    static constexpr int buckets = 3000;

    void audioDeviceIOCallbackWithContext(const float* const* inputs, int numInputs, float* const* outputs,
                                          int numOutputs, int numSamples,
                                          const juce::AudioIODeviceCallbackContext& context) override
    {
        const bool measure = counting.load(std::memory_order_relaxed);
        t_counting = measure;
        const auto begin = std::chrono::steady_clock::now();
        AudioIO::audioDeviceIOCallbackWithContext(inputs, numInputs, outputs, numOutputs, numSamples, context);
        const auto took = std::chrono::steady_clock::now() - begin;
        t_counting = false;
        callbacks.fetch_add(1, std::memory_order_relaxed);
        if (measure)
        {
            const auto us = std::chrono::duration_cast<std::chrono::microseconds>(took).count();
            histogram[std::min<int64_t>(us, buckets - 1)].fetch_add(1, std::memory_order_relaxed);
        }
    }

    // The smallest duration in microseconds that `fraction` of the measured
    // callbacks did not exceed.
    int percentile(double fraction) const
    {
        int64_t total = 0;
        for (const auto& b : histogram)
            total += b.load();
        int64_t seen = 0;
        for (int us = 0; us < buckets; ++us)
        {
            seen += histogram[us].load();
            if (double(seen) >= fraction * double(total))
                return us;
        }
        return buckets;
    }

    std::atomic<bool> counting{false};
    std::atomic<int64_t> callbacks{0};
    std::atomic<int64_t> histogram[buckets] = {};
};

// Keeps nothing, so the engine's input blocks are always free again.
class CountingAnalyzer : public RecordingAnalyzer
{
};

class EngineEndurance : public ::testing::Test
{
protected:
    void start()
    {
        server = std::make_unique<JackServer>(48000, 128);
        ASSERT_TRUE(server->isRunning()) << "jackd did not start";
        probe = std::make_unique<Probe>(6, 48000);
        ASSERT_TRUE(probe->isOk());
        manager = jackDeviceManager();
        io = std::make_unique<CountingAudioIO>(*manager, jackSetup());
        io->setErrorReporter([](const std::string&, const std::string&) {});
    }
    void TearDown() override
    {
        if (io != nullptr)
            manager->removeAudioCallback(io.get());
        io.reset();
        manager.reset();
        probe.reset();
        server.reset();
    }
    void feedRamp()
    {
        probe->setGenerator([](int64_t frame, float* left, float* right, int n) {
            for (int i = 0; i < n; ++i)
            {
                left[i] = rampValue(frame + i);
                right[i] = -rampValue(frame + i);
            }
        });
        probe->setFeeding(true);
    }

    std::unique_ptr<JackServer> server;
    std::unique_ptr<Probe> probe;
    std::unique_ptr<juce::AudioDeviceManager> manager;
    std::unique_ptr<CountingAudioIO> io;
};

TEST_F(EngineEndurance, AMinuteOfPlaybackWhileRecordingNeverRunsShortOrWaits)
{
    ASSERT_NO_FATAL_FAILURE(start());
    const AudioFormat stereo(2, 48000.0);
    auto pool = std::make_shared<ThreadPool>(1);
    auto source = std::make_shared<BufferedAudioReader>(std::make_shared<RampReader>(2, 48000.0), 24000, pool);
    ASSERT_TRUE(io->connectSource(source)) << io->getLastError();
    auto writer = std::make_shared<MemoryWriter>();
    const int client = 0;
    ASSERT_TRUE(io->arm(stereo, writer, stereo, &client)) << io->getLastError();
    ASSERT_TRUE(probe->connectEngine(true, true));
    runFor(200);
    feedRamp();
    auto* device = manager->getCurrentAudioDevice();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->getCurrentBufferSizeSamples(), 128);

    const int xrunsBefore = probe->getXruns();
    const int clientXrunsBefore = server->countClientXruns();
    probe->startCapture();
    io->play(0, Range(), false);
    io->startRecording();
    runFor(1000);
    io->counting = true;
    runFor(59000);
    io->counting = false;
    io->stopRecording();
    io->stopPlayback();
    const int xruns = probe->getXruns() - xrunsBefore;

    // The engine always had audio ready, never allocated on the device
    // thread, and the server never found its client running late. (The
    // dummy driver's timer and the scheduling of clients on a loaded machine
    // cause xruns of their own, with no engine at all; they are counted, and
    // the checks of the audio below allow one gap per xrun.)
    EXPECT_EQ(io->getNumOfUnderruns(), 0);
    EXPECT_EQ(g_callbackAllocations.load(), 0);
    EXPECT_GT(io->callbacks.load(), 55 * 48000 / 128);
    EXPECT_EQ(io->getNumOfRecordOverruns(), 0);
    // How long the callback's own work took (a period is 2667 us). On a shared
    // machine these figures say more about the neighbours than about the engine:
    // printed, not asserted; the checks above and below catch waiting and gaps.
    const int median = io->percentile(0.5), p99 = io->percentile(0.99), p999 = io->percentile(0.999);
    std::printf("callback: median %d us, 99%% %d us, 99.9%% %d us; server xruns: %d (%d with a client late, %d of them "
                "running, %d of the driver's timer)\n%s",
                median, p99, p999, xruns, server->countClientXruns() - clientXrunsBefore, server->countClientOverruns(),
                server->countTimerXruns(), server->describeClientXruns().c_str());

    // What was played and what was recorded follow their ramps.
    int64_t jumps = 0, checked = 0;
    ASSERT_TRUE(countRampJumps(probe->getCaptured(0).data(), probe->getCapturedFrames(), 1.0f, jumps, checked));
    EXPECT_GT(checked, 5 * 48000);
    EXPECT_LE(jumps, xruns) << "gaps in the played audio";

    const int64_t counted = io->getRecordedSampleCount();
    ASSERT_TRUE(io->disarm(&client));
    EXPECT_EQ(int64_t(writer->length()), counted);
    EXPECT_GT(counted, 55 * 48000);
    std::lock_guard lock(writer->mutex);
    for (int c = 0; c < 2; ++c)
    {
        ASSERT_TRUE(countRampJumps(writer->channels[size_t(c)].data(), int64_t(writer->channels[size_t(c)].size()),
                                   c == 0 ? 1.0f : -1.0f, jumps, checked));
        EXPECT_LE(jumps, xruns) << "gaps in the recorded audio, channel " << c;
    }
}

TEST_F(EngineEndurance, TheCallbackAllocatesNothingWithEveryFeatureInUse)
{
    ASSERT_NO_FATAL_FAILURE(start());
    // A source at another rate (converted on the prefetch thread), input
    // and output analysers, gain, monitoring and a recording.
    ASSERT_TRUE(io->connectSource(std::make_shared<RampReader>(2, 44100.0))) << io->getLastError();
    auto writer = std::make_shared<MemoryWriter>();
    const int client = 0;
    const AudioFormat stereo48(2, 48000.0);
    ASSERT_TRUE(io->arm(stereo48, writer, AudioFormat(2, 44100.0), &client)) << io->getLastError();
    EXPECT_TRUE(io->isConvertingOutputRate());
    CountingAnalyzer input, output;
    io->addAnalyzer(AudioIO::AudioSource::Input, &input);
    io->addAnalyzer(AudioIO::AudioSource::Output, &output);
    io->outputGainDecibels = -3.0f;
    io->monitoring = true;
    ASSERT_TRUE(probe->connectEngine(true, true));
    runFor(200);
    feedRamp();

    // The counter sees an allocation made while counting.
    t_counting = true;
    auto* probeAllocation = new std::vector<int>(100);
    t_counting = false;
    delete probeAllocation;
    ASSERT_GE(g_callbackAllocations.load(), 1);

    io->play(0, Range(), false);
    io->startRecording();
    runFor(1000);
    g_callbackAllocations = 0;
    const int64_t callbacksBefore = io->callbacks.load();
    io->counting = true;
    runFor(3000);
    io->counting = false;
    EXPECT_EQ(g_callbackAllocations.load(), 0);
    EXPECT_GT(io->callbacks.load() - callbacksBefore, 1000);
    EXPECT_GT(input.blocks.load(), 1000);
    EXPECT_GT(output.blocks.load(), 10);
    // The callback never waits for the analyser lock: a thread preempted while
    // holding it on a loaded machine costs a block now and then, a fault
    // costs most of the 3,000.
    EXPECT_LE(io->getNumOfSkippedAnalyzerBlocks(), 3);

    io->stopRecording();
    io->stopPlayback();
    ASSERT_TRUE(io->disarm(&client));
    io->removeAnalyzer(&input);
    io->removeAnalyzer(&output);
}
} // namespace
