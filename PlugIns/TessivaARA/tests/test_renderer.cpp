// The playback renderer on mock blocks.
#include "PlugIns/TessivaARA/TessivaARAPlaybackRenderer.h"
#include "support/MockHost.h"

#include "core/tests/support/AllocationCounter.h"
#include "core/tests/support/LeftoverFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <new>
#include <thread>

using namespace velk;
using namespace velk::ara;
using velk::ara::test::MockHost;
using velk::ara::test::Planar;

namespace
{
Planar ramp(int channels, long long frames)
{
    Planar out(static_cast<size_t>(channels));
    for (int c = 0; c < channels; ++c)
        for (long long i = 0; i < frames; ++i)
            out[static_cast<size_t>(c)].push_back(static_cast<float>(i % 1000) / 1000.0f + static_cast<float>(c));
    return out;
}

// Host buffers of a block.
struct Block
{
    Block(int channels, int samples) : data(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(samples), 9.0f))
    {
        for (auto& d : data)
            pointers.push_back(d.data());
    }
    RenderBuffer buffer() { return { pointers.data(), static_cast<int>(data.size()), static_cast<int>(data[0].size()) }; }
    Planar data;
    std::vector<float*> pointers;
};

// A renderer over one region of the modification, prepared and given time
// to read ahead.
void prepareOne(TessivaARAPlaybackRenderer& renderer, MockHost& host, TessivaARAAudioModification& m,
                PlaybackRegion::Properties region, double rate, int blockSize, int channels)
{
    renderer.addPlaybackRegion(host.controller.createPlaybackRegion(m, nullptr, region));
    renderer.prepareToPlay(rate, blockSize, channels);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// Plays the timeline from start in blocks, waiting for the read-ahead
// before each block, and returns what came out.
Planar play(TessivaARAPlaybackRenderer& renderer, long long start, long long frames, int blockSize)
{
    Planar out(static_cast<size_t>(renderer.getNumChannels()));
    for (long long at = start; at < start + frames; at += blockSize)
    {
        Block block(renderer.getNumChannels(), blockSize);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_TRUE(renderer.processBlock(block.buffer(), { at, true }));
        for (size_t c = 0; c < out.size(); ++c)
            out[c].insert(out[c].end(), block.data[c].begin(), block.data[c].end());
    }
    for (auto& c : out)
        c.resize(static_cast<size_t>(frames));
    return out;
}
} // namespace

TEST(TessivaARARenderer, MixesRegionsWhereTheyLie)
{
    MockHost host;
    const auto samples = ramp(1, 48000);
    auto* m = host.addModification(*host.addSource("s", 48000.0, samples, true), "m");
    // Region a: timeline 0.01 s to 0.02 s from source 0; b: 0.015 s, source 0.1 s, overlapping a.
    auto* a = host.controller.createPlaybackRegion(*m, nullptr, { 0.0, 0.01, 0.01, 0.01, "a" });
    auto* b = host.controller.createPlaybackRegion(*m, nullptr, { 0.1, 0.01, 0.015, 0.01, "b" });
    TessivaARAPlaybackRenderer renderer;
    renderer.addPlaybackRegion(a);
    renderer.addPlaybackRegion(b);
    renderer.prepareToPlay(48000.0, 256, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    const auto out = play(renderer, 0, 1440, 100);
    for (long long i = 0; i < 1440; ++i)
    {
        float expected = 0.0f;
        if (i >= 480 && i < 960)
            expected += samples[0][static_cast<size_t>(i - 480)];
        if (i >= 720 && i < 1200)
            expected += samples[0][static_cast<size_t>(4800 + i - 720)];
        ASSERT_NEAR(out[0][static_cast<size_t>(i)], expected, 1e-6f) << i;
    }
    EXPECT_EQ(renderer.getNumOfUnderruns(), 0);
}

TEST(TessivaARARenderer, RefusesOtherBlocksAndIsSilentWhenStopped)
{
    MockHost host;
    auto* m = host.addModification(*host.addSource("s", 48000.0, ramp(2, 4800), true), "m");
    auto* r = host.controller.createPlaybackRegion(*m, nullptr, { 0.0, 0.1, 0.0, 0.1, "r" });
    TessivaARAPlaybackRenderer renderer;
    EXPECT_EQ(renderer.getSampleRate(), 44100.0);
    EXPECT_EQ(renderer.getMaximumSamplesPerBlock(), 4096);
    EXPECT_EQ(renderer.getNumChannels(), 1);
    renderer.addPlaybackRegion(r);
    renderer.prepareToPlay(48000.0, 64, 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    struct Case
    {
        int channels, samples;
    };
    for (const Case c : { Case { 2, 65 }, Case { 1, 64 }, Case { 3, 32 } })
    {
        Block block(c.channels, c.samples);
        EXPECT_FALSE(renderer.processBlock(block.buffer(), { 0, true }));
        EXPECT_EQ(block.data[0][0], 9.0f) << "untouched";
    }
    Block stopped(2, 64);
    EXPECT_TRUE(renderer.processBlock(stopped.buffer(), { 10, false }));
    for (const auto& c : stopped.data)
        for (float v : c)
            ASSERT_EQ(v, 0.0f);
    Block outside(2, 64);
    EXPECT_TRUE(renderer.processBlock(outside.buffer(), { 100000, true }));
    EXPECT_EQ(outside.data[1][5], 0.0f);
}

TEST(TessivaARARenderer, MonoClipFillsBothHostChannels)
{
    MockHost host;
    const auto samples = ramp(1, 4800);
    auto* m = host.addModification(*host.addSource("s", 48000.0, samples, true), "m");
    TessivaARAPlaybackRenderer renderer;
    prepareOne(renderer, host, *m, { 0.0, 0.1, 0.0, 0.1, "r" }, 48000.0, 128, 2);
    const auto out = play(renderer, 0, 1024, 128);
    for (int c = 0; c < 2; ++c)
        for (size_t i = 0; i < 1024; i += 37)
            EXPECT_NEAR(out[static_cast<size_t>(c)][i], samples[0][i], 1e-3f) << c << " " << i;
}

TEST(TessivaARARenderer, OtherRateLandsWhereSoxPutsIt)
{
    MockHost host;
    // A click train at 44.1 kHz, played in a 48 kHz host.
    Planar clicks(1, std::vector<float>(44100, 0.0f));
    for (size_t i = 2000; i < clicks[0].size(); i += 9000)
        clicks[0][i] = 0.9f;
    auto* m = host.addModification(*host.addSource("s", 44100.0, clicks, true), "m");
    TessivaARAPlaybackRenderer renderer;
    prepareOne(renderer, host, *m, { 0.0, 1.0, 0.0, 1.0, "r" }, 48000.0, 512, 1);
    // Started inside the region, so the first read seeks there.
    const long long from = 12000;
    const auto out = play(renderer, from, 48000 - from, 512);

    const auto dir = test::scratchDir();
    {
        std::ofstream raw(dir / "in.f32", std::ios::binary);
        raw.write(reinterpret_cast<const char*>(clicks[0].data()), static_cast<std::streamsize>(clicks[0].size() * 4));
    }
    ASSERT_TRUE(test::run("sox -t f32 -r 44100 -c 1 '" + (dir / "in.f32").string() + "' -t f32 '"
                          + (dir / "out.f32").string() + "' rate 48000"));
    std::ifstream in(dir / "out.f32", std::ios::binary);
    std::vector<float> reference(48000);
    in.read(reinterpret_cast<char*>(reference.data()), 48000 * 4);
    // The lag of the cross-correlation peak.
    int bestLag = 0;
    double best = -1.0;
    for (int lag = -40; lag <= 40; ++lag)
    {
        double sum = 0.0;
        for (long long i = 2048; i < 48000 - from - 100; ++i)
            sum += static_cast<double>(out[0][static_cast<size_t>(i)]) * reference[static_cast<size_t>(from + i + lag)];
        if (sum > best)
            best = sum, bestLag = lag;
    }
    EXPECT_LE(std::abs(bestLag), 1) << "lag " << bestLag;
    EXPECT_GT(best, 0.5);
}

TEST(TessivaARARenderer, EditsAndHostReadersAreHeard)
{
    MockHost host;
    const auto samples = ramp(1, 48000);
    auto* m = host.addModification(*host.addSource("s", 48000.0, samples, true), "m");
    TessivaARAPlaybackRenderer renderer;
    prepareOne(renderer, host, *m, { 0.0, 1.0, 0.0, 1.0, "r" }, 48000.0, 256, 1);
    // A jump is silent until the read-ahead has caught up (it never waits):
    // one block of the conversion stage.
    play(renderer, 10000 - 1024, 1024, 256);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_NEAR(play(renderer, 10000, 256, 256)[0][100], samples[0][10100], 1e-6f);

    // An edit in the clip is heard once the renderer seeks there again.
    m->clip->mute(Selection::fromTimeRange(0, 48000));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    play(renderer, 30000, 256, 256);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(play(renderer, 20000, 512, 256)[0][300], 0.0f);

    // A host playback reader plays in place of the clip; clearing it brings
    // back the clip's own reader of the whole clip.
    struct Constant : BaseAudioReader
    {
        audio::AudioFormat getFormat() const override { return audio::AudioFormat(1, 48000.0); }
        long long getNumOfSourceSamples() const override { return 48000; }
        int read(Signal32& s) override
        {
            for (int c = 0; c < s.getNumOfChannels(); ++c)
                std::fill_n(s.getWritePointer(c), s.getNumOfSamples(), 0.25f);
            return s.getNumOfSamples();
        }
    };
    m->clip->hostPlaybackReader.store(std::make_shared<Constant>());
    EXPECT_EQ(play(renderer, 1000, 256, 256)[0][10], 0.25f);
    EXPECT_EQ(play(renderer, 1256, 256, 256)[0][10], 0.25f);
    m->clip->hostPlaybackReader.store(nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    play(renderer, 1000, 256, 256);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(play(renderer, 1256, 256, 256)[0][10], 0.0f);
}

namespace
{
// Four seconds of a stereo ramp at 48 kHz played by one region, in 64-frame
// blocks.
struct StereoRamp
{
    explicit StereoRamp(const PlaybackRegion::Properties& region)
    {
        auto* m = host.addModification(*host.addSource("s", 48000.0, samples, true), "m");
        prepareOne(renderer, host, *m, region, 48000.0, 64, 2);
    }
    MockHost host;
    const Planar samples = ramp(2, 48000 * 4);
    TessivaARAPlaybackRenderer renderer;
};
} // namespace

// A host that moves its position while stopped and then plays from there:
// the first block already holds the clip's samples (the stopped blocks read
// ahead there), with no under-run and no allocation.
TEST(TessivaARARenderer, PlayingAfterAJumpWhileStoppedStartsWithSound)
{
    StereoRamp r({ 0.5, 3.0, 1.0, 3.0, "r" });
    auto& renderer = r.renderer;
    const auto& samples = r.samples;
    play(renderer, 48000, 640, 64);
    for (const long long jump : { 48000LL * 3 + 1000, 48000LL + 10 })
    {
        Block block(2, 64);
        const long long before = t_allocations;
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(renderer.processBlock(block.buffer(), { jump, false }));
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the read there is done
        EXPECT_TRUE(renderer.processBlock(block.buffer(), { jump, true }));
        EXPECT_EQ(t_allocations, before) << "jump to " << jump;
        // Timeline sample t plays clip sample t - 1 s + 0.5 s.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 64; ++i)
                ASSERT_EQ(block.data[static_cast<size_t>(c)][static_cast<size_t>(i)],
                          samples[static_cast<size_t>(c)][static_cast<size_t>(jump - 24000 + i)])
                    << "jump to " << jump << ", channel " << c << ", sample " << i;
    }
    EXPECT_EQ(renderer.getNumOfUnderruns(), 0);
}

// Nothing on the audio thread allocates: neither the renderer nor its
// read-ahead, which asks its pool for the next half second through a
// reserved slot.
TEST(TessivaARARenderer, SteadyPlaybackNeverAllocatesAndNeverUnderruns)
{
    StereoRamp r({ 0.0, 4.0, 0.0, 60.0, "r" });
    auto& renderer = r.renderer;
    Block block(2, 64);
    long long blocksThatAllocated = 0;
    // 20 s of 64-frame blocks at three times real time (4 s of clip, then
    // silence past its end): each half second read ahead has a sixth of a
    // second to arrive, time enough on a loaded machine.
    const auto begin = std::chrono::steady_clock::now();
    for (long long at = 0; at < 48000LL * 20; at += 64)
    {
        std::this_thread::sleep_until(begin + std::chrono::microseconds(at * 1000 / 144));
        const long long before = t_allocations;
        renderer.processBlock(block.buffer(), { at, true });
        blocksThatAllocated += t_allocations > before ? 1 : 0;
    }
    EXPECT_EQ(renderer.getNumOfUnderruns(), 0);
    EXPECT_EQ(blocksThatAllocated, 0) << "of " << 48000 * 20 / 64 << " blocks";
}

// Not a test: a mock host's scratch and home folders in use, and a region
// played from a sox-made source, as a program of its own for the next test
// (hence disabled here).
TEST(TessivaARAScratch, DISABLED_ProgramWithScratchFolders)
{
    ASSERT_NE(std::getenv("VELK_ARA_SCRATCH_CHILD"), nullptr) << "run only by TessivaARAScratch.NothingOutlivesTheProgram";
    MockHost host;
    auto samples = test::soxSamples(1, 48000, 4800, "sine 440");
    ASSERT_EQ(samples[0].size(), 4800u);
    auto* m = host.addModification(*host.addSource("s", 48000.0, samples, true), "m");
    TessivaARAPlaybackRenderer renderer;
    prepareOne(renderer, host, *m, { 0.0, 0.1, 0.0, 0.1, "r" }, 48000.0, 128, 1);
    play(renderer, 0, 1024, 128);
    EXPECT_TRUE(std::filesystem::is_directory(test::scratchDir() / "home"));
}

// The scratch folders a program's tests use go with it when it ends normally.
TEST(TessivaARAScratch, NothingOutlivesTheProgram)
{
    const auto run = testsupport::runWithFreshTemporaryFolder("TessivaARAScratch.DISABLED_ProgramWithScratchFolders",
                                                              { { "VELK_ARA_SCRATCH_CHILD", "1" } });
    EXPECT_TRUE(run.passed()) << run.output;
    EXPECT_TRUE(run.leftovers.empty()) << testsupport::joined(run.leftovers);
}
