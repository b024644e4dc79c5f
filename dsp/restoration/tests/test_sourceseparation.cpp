// Stem separation with tiny stem models written into a temporary folder:
// loading and refusing model sets, sizes and latency, the remix and the stems
// against constant masks (gain, mute, solo, sensitivity), stem writers, and
// the stream kept whole through resets, reloads and failing models.
#include <gtest/gtest.h>

#include "dsp/neural/engine/tests/support/ModelWriter.h"
#include "support/TestSignals.h"
#include "dsp/restoration/SourceSeparation.h"
#include "support/ExternalTools.h"
#include "support/StemModels.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace velk;
using namespace velk::audio;
using namespace velk::testing;
using velk::neural::test::ModelWriter;
using namespace velk::testing::stems;

namespace
{
Signal32 noise(int channels, int length, unsigned seed)
{
    return velk::testing::gaussianNoise(channels, length, 0.2f, seed);
}

// The six output streams for the input fed in blocks (time-aligned with the
// input), fed with silence after it until every set is complete; afterBlock,
// when given, runs after each block.
std::vector<Signal32> separate(SourceSeparation& p, const Signal32& input, int block = 100,
                               const std::function<void()>& afterBlock = {})
{
    const int channels = input.getNumOfChannels();
    const int n = input.getNumOfSamples();
    const int latency = p.getProcessingInfo().blockLatency;
    std::vector<Signal32> sets(SourceSeparation::stemCount + 1, Signal32(channels, n, 0.0f));
    std::vector<int> produced(sets.size(), 0);
    std::vector<Signal32> outputs;
    for (int fed = 0; fed < n + latency + block; fed += block)
    {
        Signal32 piece(channels, block, 0.0f);
        for (int c = 0; c < channels; ++c)
            for (int k = 0; k < block && fed + k < n; ++k)
                piece.getWritePointer(c)[k] = input.getReadPointer(c)[fed + k];
        p.process(std::vector<Signal32>{piece}, outputs, false);
        if (afterBlock)
            afterBlock();
        EXPECT_EQ(outputs.size(), sets.size());
        for (size_t s = 0; s < outputs.size() && s < sets.size(); ++s)
            for (int k = 0; k < outputs[s].getNumOfSamples(); ++k, ++produced[s])
                if (produced[s] >= 0 && produced[s] < n)
                    for (int c = 0; c < channels; ++c)
                        sets[s].getWritePointer(c)[produced[s]] = outputs[s].getReadPointer(c)[k];
    }
    return sets;
}

// Largest |a - factor * b|.
double deviation(const Signal32& a, const Signal32& b, double factor = 1.0)
{
    double worst = 0.0;
    for (int c = 0; c < a.getNumOfChannels(); ++c)
        for (int k = 0; k < a.getNumOfSamples(); ++k)
            worst = std::max(worst, std::fabs(a.getReadPointer(c)[k] - factor * b.getReadPointer(c)[k]));
    return worst;
}

// Holds the first job of one stem model on its worker until released (10 s
// at most, so that a caller that waits for it only stalls).
class HeldJob
{
public:
    HeldJob(SourceSeparation& p, int model) : m_p(p)
    {
        p.setJobHookForTests([this, model](int running) {
            if (running != model)
                return;
            std::unique_lock<std::mutex> lock(m_mutex);
            if (m_held)
                return;
            m_held = true;
            m_released.wait_for(lock, std::chrono::seconds(10), [this] { return !m_hold; });
        });
    }
    ~HeldJob()
    {
        release();
        m_p.setJobHookForTests({});
    }
    // Holds the next first job again.
    void rearm()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_hold = true;
        m_held = false;
    }
    void release()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_hold = false;
        m_released.notify_all();
    }
    bool wasHeld()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_held;
    }

private:
    SourceSeparation& m_p;
    std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_hold = true, m_held = false;
};

} // namespace

TEST(SourceSeparationModels, LoadingSizesAndRefusals)
{
    ScratchFolder folder;
    writeConstantModels(folder);
    auto p = loaded(folder);
    EXPECT_EQ(p->getNumModels(), 4);
    EXPECT_EQ(p->getFftSize(), fft);
    EXPECT_EQ(p->getHopSize(), hop);
    EXPECT_EQ(p->getProcessingInfo().blockLatency, 4 * hop);
    EXPECT_EQ(p->getPoolWorkerCount(), ThreadPool::getHardwareThreadCount());
    EXPECT_GE(p->getPoolWorkerCount(), 1);

    // Twice the rate: twice the sizes.
    EXPECT_TRUE(p->setFormat(AudioFormat(2, 88200.0), AudioFormat(2, 88200.0)));
    EXPECT_EQ(p->getFftSize(), 2 * fft);
    EXPECT_EQ(p->getProcessingInfo().blockLatency, 8 * hop);
    EXPECT_FALSE(p->setFormat(AudioFormat(2, 44100.0), AudioFormat(1, 44100.0))) << "channel counts differ";
    EXPECT_FALSE(p->setFormat(AudioFormat(2, 44100.0), AudioFormat(2, 48000.0))) << "rates differ";

    struct Refused
    {
        const char* what;
        std::function<void(const ScratchFolder&)> make;
    };
    const Refused refused[] = {
        {"missing piano model",
         [](const ScratchFolder& f) {
             writeConstantModels(f);
             std::remove(f.file("PianoSeparation.quavix").c_str());
         }},
        {"a model of another hop",
         [](const ScratchFolder& f) {
             writeConstantModels(f);
             writeFile(f.file("BassSeparation.quavix"),
                       constantMask(0.3f, 2, 44100.0, [](ModelWriter& w) { w.header.hopSize = 32; }));
         }},
        {"a model of another rate",
         [](const ScratchFolder& f) {
             writeConstantModels(f);
             writeFile(f.file("DrumsSeparation.quavix"), constantMask(0.3f, 2, 48000.0));
         }},
        {"a model of another channel count",
         [](const ScratchFolder& f) {
             writeConstantModels(f);
             writeFile(f.file("VocalsSeparation.quavix"), constantMask(0.3f, 1));
         }},
        {"a damaged file",
         [](const ScratchFolder& f) {
             writeConstantModels(f);
             writeFile(f.file("DrumsSeparation.quavix"), {'Q', 'U', 'A'});
         }},
    };
    for (const Refused& r : refused)
    {
        ScratchFolder bad;
        r.make(bad);
        // Also in the middle of a stream: nothing pending survives.
        separate(*p, noise(2, 300, 1));
        EXPECT_FALSE(p->loadModelFiles(bad.file(""))) << r.what;
        EXPECT_EQ(p->getNumModels(), 0) << r.what;
        EXPECT_EQ(p->getNumPendingResults(), 0) << r.what;
        // Without models nothing is queued and nothing breaks.
        std::vector<Signal32> outputs;
        for (int i = 0; i < 20; ++i)
            p->process(std::vector<Signal32>{noise(2, 256, 2)}, outputs, false);
        EXPECT_TRUE(p->loadModelFiles(folder.file(""))) << r.what;
        EXPECT_TRUE(p->setFormat(AudioFormat(2, 88200.0), AudioFormat(2, 88200.0)));
    }

    // Sizes the windows cannot run: the processor refuses the format.
    ScratchFolder odd;
    std::vector<std::vector<std::uint8_t>> models;
    for (int i = 0; i < 4; ++i)
        models.push_back(constantMask(0.25f, 2, 44100.0, [](ModelWriter& w) { w.header.hopSize = 24; }));
    writeModels(odd, models);
    SourceSeparation q;
    EXPECT_TRUE(q.loadModelFiles(odd.file("")));
    EXPECT_FALSE(q.setFormat(AudioFormat(2, 44100.0), AudioFormat(2, 44100.0)));
    const Signal32 x = noise(2, 500, 3);
    std::vector<Signal32> outputs;
    q.process(std::vector<Signal32>{x}, outputs, false);
    EXPECT_EQ(deviation(outputs[0], x), 0.0) << "unconfigured: the input passes";
}

TEST(SourceSeparationStems, RemixSoloMuteGainAndSensitivity)
{
    ScratchFolder folder;
    writeConstantModels(folder);
    const Signal32 x = noise(2, 3000, 7);

    // Sensitivity of constant masks from the formula, by numpy.
    std::string log;
    ASSERT_TRUE(runPython(folder,
                          "import numpy as np\n"
                          "a = np.float32(np.exp(-0.01 * 100)); b = np.float32(np.exp(0.01 * 100))\n"
                          "m = np.float32(0.25); print(m * (m + np.float32(1e-12)) ** (a - 1))\n"
                          "m = np.float32(0.5); print(m * (0.5 - 0.5 * np.cos(np.pi * m) + 1e-12) ** (b - 1))\n",
                          "", &log));
    const auto sens = parseNumbers(log);
    ASSERT_EQ(sens.size(), 2u);
    EXPECT_NEAR(sens[0], 0.60, 0.01);
    EXPECT_NEAR(sens[1], 0.152, 0.001);

    struct Case
    {
        const char* what;
        std::map<int, float> parameters;
        // Expected factor of x in sets 1 .. 5.
        std::array<double, 5> stems;
    };
    using S = SourceSeparation;
    const double g48 = std::pow(10.0, -2.4);
    const std::vector<Case> cases = {
        {"defaults", {}, {0.1, 0.2, 0.3, 0.15, 0.25}},
        {"solo drums", {{S::soloIndex(S::Drums), 1}}, {0, 0, 0, 0.15, 0}},
        {"solo drums and muted", {{S::soloIndex(S::Drums), 1}, {S::muteIndex(S::Drums), 1}}, {0, 0, 0, 0, 0}},
        {"solo vocals and other", {{S::soloIndex(S::Vocals), 1}, {S::soloIndex(S::Other), 1}}, {0.1, 0, 0, 0, 0.25}},
        {"mute bass", {{S::muteIndex(S::Bass), 1}}, {0.1, 0.2, 0, 0.15, 0.25}},
        {"vocals at -48 dB", {{S::gainIndex(S::Vocals), -48}}, {0.1 * g48, 0.2, 0.3, 0.15, 0.25}},
        {"piano +12 dB", {{S::gainIndex(S::Piano), 12}}, {0.1, 0.2 * std::pow(10.0, 0.6), 0.3, 0.15, 0.25}},
        {"other sensitivity +100 %", {{S::sensitivityIndex(S::Other), 100}}, {0.1, 0.2, 0.3, 0.15, sens[0]}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto p = loaded(folder);
        for (const auto& [i, v] : c.parameters)
            p->setParameterValue(i, v);
        const auto sets = separate(*p, x);
        Signal32 sum(2, x.getNumOfSamples(), 0.0f);
        double total = 0.0;
        for (int s = 0; s < 5; ++s)
        {
            EXPECT_LT(deviation(sets[size_t(s + 1)], x, c.stems[size_t(s)]), 1e-5) << "stem " << s;
            sum += sets[size_t(s + 1)];
            total += c.stems[size_t(s)];
        }
        EXPECT_LT(deviation(sets[0], sum), 1e-5) << "the stems add up to the remix";
        EXPECT_LT(deviation(sets[0], x, total), 1e-5);
    }

    // Sensitivity -100 % on a mask of 0.5 (two models of 0.25 leave 0.5 in
    // the rest, which takes the sensitivity).
    ScratchFolder half;
    writeModels(half, {constantMask(0.25f), constantMask(0.25f), constantMask(0.0f), constantMask(0.0f)});
    auto p = loaded(half);
    p->setParameterValue(S::sensitivityIndex(S::Other), -100);
    const auto sets = separate(*p, x);
    EXPECT_LT(deviation(sets[5], x, sens[1]), 1e-5);
}

TEST(SourceSeparationStems, WritersGetCopiesTwelveDecibelsDown)
{
    struct Collect : BaseAudioWriter
    {
        std::vector<Signal32> blocks;
        void write(const Signal32& s) override { blocks.push_back(s); }
    };
    ScratchFolder folder;
    writeConstantModels(folder);
    auto p = loaded(folder);
    Collect vocals, other, second;
    p->addStemWriter(SourceSeparation::Vocals, &vocals);
    p->addStemWriter(SourceSeparation::Other, &other);
    p->addStemWriter(SourceSeparation::Other, &second);
    std::vector<Signal32> outputs;
    const double down = std::pow(10.0, -0.6);
    for (int i = 0; i < 20; ++i)
    {
        p->process(std::vector<Signal32>{noise(2, 128, unsigned(i))}, outputs, false);
        ASSERT_EQ(vocals.blocks.size(), size_t(i + 1));
        EXPECT_LT(deviation(vocals.blocks.back(), outputs[1], down), 1e-7);
        EXPECT_LT(deviation(other.blocks.back(), outputs[5], down), 1e-7);
        EXPECT_EQ(second.blocks.size(), other.blocks.size());
    }
    p->removeStemWriter(SourceSeparation::Vocals, &vocals);
    p->process(std::vector<Signal32>{noise(2, 128, 99)}, outputs, false);
    EXPECT_EQ(vocals.blocks.size(), 20u);
}

TEST(SourceSeparationStream, ResetAndReloadMidStreamKeepTheStreamWhole)
{
    ScratchFolder folder;
    writeConstantModels(folder);
    auto p = loaded(folder);
    const Signal32 x = noise(2, 4000, 5);
    const auto first = separate(*p, x);
    // Reset while tasks are in flight, then the same input gives the same output.
    std::vector<Signal32> outputs;
    p->process(std::vector<Signal32>{noise(2, 500, 6)}, outputs, false);
    EXPECT_GT(p->getNumPendingResults(), 0);
    p->reset();
    EXPECT_EQ(p->getNumPendingResults(), 0);
    const auto again = separate(*p, x);
    for (size_t s = 0; s < first.size(); ++s)
        EXPECT_LT(deviation(again[s], first[s]), 1e-6) << s;

    // Reloading in the middle of a stream, repeatedly.
    for (int i = 0; i < 5; ++i)
    {
        p->process(std::vector<Signal32>{noise(2, 300, unsigned(10 + i))}, outputs, false);
        ASSERT_TRUE(p->loadModelFiles(folder.file("")));
    }
    EXPECT_EQ(p->getNumPendingResults(), 0);
    const auto reloaded = separate(*p, x);
    EXPECT_LT(deviation(reloaded[0], x), 1e-5);
}

TEST(SourceSeparationStream, AFrameOfAnotherShapeReachesTheCallerOnce)
{
    ScratchFolder folder;
    writeConstantModels(folder);
    // The drums model returns four channels for a stereo input.
    ModelWriter w = stemModel(2);
    w.concat("wide", {"input", "input"});
    writeFile(folder.file("DrumsSeparation.quavix"), w.bytes("wide"));
    SourceSeparation p;
    ASSERT_TRUE(p.loadModelFiles(folder.file("")));
    ASSERT_TRUE(p.setFormat(AudioFormat(2, 44100.0), AudioFormat(2, 44100.0)));
    std::vector<Signal32> outputs;
    int failures = 0;
    for (int i = 0; i < 40; ++i)
    {
        try
        {
            p.process(std::vector<Signal32>{noise(2, 64, unsigned(i))}, outputs, false);
        }
        catch (const std::exception&)
        {
            ++failures;
            EXPECT_EQ(p.getNumPendingResults(), 0);
        }
    }
    // Every frame's collection fails once and restarts the stream: no frame
    // is combined from masks of different frames, and nothing leaks.
    EXPECT_GT(failures, 0);
    EXPECT_EQ(p.getNumPendingResults() <= 4, true);
}

// A worker held inside the bass model's first job: in real-time mode every
// block still returns at once, the late bass results are counted and replaced
// (the rest takes what the four masks leave, so the remix is still the
// input), the latency reported grows by the lag and stays true.
TEST(RealTime, StemRemixNeverWaitsForALateModel)
{
    ScratchFolder folder;
    writeConstantModels(folder);
    auto p = loaded(folder);
    const int block = 256;
    p->setEstimatedBlockSize(block);
    p->setRealTime(true);
    const int lag = block / hop + 1;
    ASSERT_EQ(p->getResultLag(), lag);
    EXPECT_EQ(p->getProcessingInfo().blockLatency, (3 + lag) * hop);

    HeldJob bassJob(*p, SourceSeparation::Bass);

    const int blocks = 80, heldBlocks = 40;
    const Signal32 x = noise(2, block * blocks, 21);
    Signal32 remix(2, block * blocks, 0.0f), bass(2, block * blocks, 0.0f);
    int produced = 0;
    double longest = 0.0;
    std::vector<Signal32> outputs;
    for (int b = 0; b < blocks; ++b)
    {
        if (b == heldBlocks)
            bassJob.release();
        Signal32 piece(2, block);
        for (int c = 0; c < 2; ++c)
            std::copy_n(x.getReadPointer(c) + b * block, block, piece.getWritePointer(c));
        const auto start = std::chrono::steady_clock::now();
        p->process(std::vector<Signal32>{piece}, outputs, false);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (b < heldBlocks)
            longest = std::max(longest, took);
        ASSERT_EQ(outputs.size(), size_t(SourceSeparation::stemCount + 1));
        for (int k = 0; k < outputs[0].getNumOfSamples() && produced + k < remix.getNumOfSamples(); ++k)
            for (int c = 0; c < 2; ++c)
            {
                remix.getWritePointer(c)[produced + k] = outputs[0].getReadPointer(c)[k];
                bass.getWritePointer(c)[produced + k] = outputs[1 + SourceSeparation::Bass].getReadPointer(c)[k];
            }
        produced += outputs[0].getNumOfSamples();
    }
    EXPECT_TRUE(bassJob.wasHeld()) << "a bass job ran";
    // Far below the hold: the caller never waited for the held job.
    EXPECT_LT(longest, 2.0);
    EXPECT_GT(p->getNumLateResults(), 0);
    // Output sample n is input sample n; the remix is the input throughout.
    EXPECT_GT(produced, block * heldBlocks);
    const int n = std::min(produced, remix.getNumOfSamples());
    double worst = 0.0, bassDuringHold = 0.0;
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < n; ++k)
        {
            worst = std::max(worst, double(std::fabs(remix.getReadPointer(c)[k] - x.getReadPointer(c)[k])));
            if (k >= 2 * block && k < block * (heldBlocks - lag / (block / hop) - 2))
                bassDuringHold = std::max(bassDuringHold, double(std::fabs(bass.getReadPointer(c)[k])));
        }
    EXPECT_LT(worst, 1e-5);
    // No bass mask arrived while its worker was held: the stem is silent.
    EXPECT_LT(bassDuringHold, 1e-6);
}

// Models of latency 1 and 0 side by side, masks that follow their frames:
// when no result is late, the real-time mode gives the waiting mode's
// stems sample for sample, only later. Blocks are paced more on each try,
// so that a busy machine's workers keep up at last.
TEST(RealTime, StemRemixInTimeGivesTheWaitingStems)
{
    ScratchFolder folder;
    std::vector<std::vector<std::uint8_t>> models;
    for (int i = 0; i < SourceSeparation::modelCount; ++i)
    {
        ModelWriter w = stemModel(2);
        std::string input = "input";
        if (i % 2 == 0)
        {
            // One frame of latency: a kernel two frames long, one frame late.
            w.conv("late", "input", velk::neural::test::makeTensor({1, 1, 2, 1}, {0.3f, 0.2f}), {}, 1, 1, 1, 1);
            input = "late";
        }
        w.fixation("mask", input,
                   velk::neural::test::makeTensor({bins, 2}, std::vector<float>(size_t(bins * 2), 0.1f * float(i + 1))),
                   velk::neural::test::makeTensor({bins, 2}, std::vector<float>(size_t(bins * 2), masks[i])));
        models.push_back(w.bytes("mask"));
    }
    writeModels(folder, models);
    const Signal32 x = noise(2, 6000, 31);

    auto waiting = loaded(folder);
    waiting->setParameterValue(SourceSeparation::sensitivityIndex(SourceSeparation::Vocals), 50.0f);
    waiting->setParameterValue(SourceSeparation::gainIndex(SourceSeparation::Bass), -9.0f);
    const int waitingLatency = waiting->getProcessingInfo().blockLatency;
    EXPECT_EQ(waitingLatency, (3 + 1 + 1) * hop) << "the largest model latency counts";
    const auto expected = separate(*waiting, x);
    ASSERT_EQ(waiting->getNumLateResults(), 0);

    auto realTime = loaded(folder);
    realTime->setParameterValue(SourceSeparation::sensitivityIndex(SourceSeparation::Vocals), 50.0f);
    realTime->setParameterValue(SourceSeparation::gainIndex(SourceSeparation::Bass), -9.0f);
    realTime->setEstimatedBlockSize(100);
    realTime->setRealTime(true);
    const int lag = realTime->getResultLag();
    EXPECT_EQ(lag, (100 + hop - 1) / hop + 1);
    EXPECT_EQ(realTime->getProcessingInfo().blockLatency, waitingLatency + (lag - 1) * hop);
    std::vector<Signal32> got;
    long long late = -1;
    for (int attempt = 0; attempt < 5 && late != 0; ++attempt)
    {
        realTime->reset();
        const long long before = realTime->getNumLateResults();
        const auto pause = std::chrono::milliseconds(attempt);
        got = separate(*realTime, x, 100, [&] { std::this_thread::sleep_for(pause); });
        late = realTime->getNumLateResults() - before;
    }
    ASSERT_EQ(late, 0) << "workers never kept up";
    for (size_t s = 0; s < expected.size(); ++s)
        EXPECT_EQ(deviation(got[s], expected[s]), 0.0) << "set " << s;

    // The first vocals job held for 20 blocks: the vocals model skips the
    // frames queued meanwhile and its late result is dropped; once it runs
    // again, its masks meet their frames again and the stems are the
    // waiting ones from a little after the release on.
    const int releaseBlock = 20, compareFrom = 3000;
    auto vocalsJob = std::make_unique<HeldJob>(*realTime, SourceSeparation::Vocals);
    late = -1;
    long long lateWhileHeld = 0;
    for (int attempt = 0; attempt < 5 && late != 0; ++attempt)
    {
        vocalsJob->rearm();
        realTime->reset();
        int blocks = 0;
        long long atResume = 0;
        const auto pause = std::chrono::milliseconds(attempt);
        got = separate(*realTime, x, 100, [&] {
            ++blocks;
            if (blocks == releaseBlock)
            {
                vocalsJob->release();
                lateWhileHeld = realTime->getNumLateResults();
            }
            if (blocks == releaseBlock + 5)
                atResume = realTime->getNumLateResults();
            std::this_thread::sleep_for(pause);
        });
        late = realTime->getNumLateResults() - atResume;
    }
    vocalsJob.reset();
    ASSERT_EQ(late, 0) << "workers never kept up";
    EXPECT_GT(lateWhileHeld, 0);
    for (size_t s = 0; s < expected.size(); ++s)
    {
        Signal32 a(2, x.getNumOfSamples() - compareFrom), b(2, x.getNumOfSamples() - compareFrom);
        for (int c = 0; c < 2; ++c)
        {
            std::copy_n(got[s].getReadPointer(c) + compareFrom, a.getNumOfSamples(), a.getWritePointer(c));
            std::copy_n(expected[s].getReadPointer(c) + compareFrom, b.getNumOfSamples(), b.getWritePointer(c));
        }
        EXPECT_EQ(deviation(a, b), 0.0) << "set " << s << " after the release";
    }
}
