// Echo analysis: the lag curve of material with known echoes (made by
// ffmpeg's aecho), the pass-through and the sizes of every rate.

#include <gtest/gtest.h>

#include "dsp/neural/EchoRemover.h"
#include "support/StreamSupport.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <random>

using namespace velk;
using namespace velk::audio;
using velk::testing::makeFormat;
using velk::testing::streamThrough;

namespace
{
// Per lag, the mean from 100 Hz to 10 kHz of the lag spectrum over the mean power.
std::vector<double> lagCurve(const EchoRemover& e, double rate)
{
    // The bin width follows from the number of bins: 513 bins at 48 kHz give 46.875 Hz, and the
    // band then runs from bin 3 to bin 213. The rate must be at least 20 kHz, or `hi` would lie
    // beyond the last bin.
    const int bins = e.meanPowerSpectrum.getNumOfSamples();
    const double binWidth = rate / (2.0 * (bins - 1));
    const int lo = int(std::ceil(100.0 / binWidth)), hi = int(10000.0 / binWidth);
    std::vector<double> curve;
    for (const Signal32& lag : e.lagEchoSpectra)
    {
        double s = 0.0;
        // The floor of 1e-20 keeps a bin without power from causing a division by zero. Dividing
        // bin by bin gives quiet frequencies the same say as loud ones.
        for (int k = lo; k <= hi; ++k)
            s += lag.getReadPointer(0)[k] / std::max(e.meanPowerSpectrum.getReadPointer(0)[k], 1e-20f);
        curve.push_back(s / (hi - lo + 1));
    }
    return curve;
}
} // namespace

TEST(EchoRemover, SizesOfEveryRate)
{
    struct Case
    {
        double rate;
        int n, history;
    };
    // The history is two seconds counted in hops of n / 2 and rounded: at 48 kHz 96000 / 512 =
    // 187.5 becomes 188, at 44.1 kHz 88200 / 512 = 172.3 becomes 172. There is one lag spectrum
    // for each of these hops.
    for (const Case& c : { Case{ 8000, 128, 250 }, Case{ 11025, 256, 172 }, Case{ 16000, 256, 250 },
                           Case{ 22050, 512, 172 }, Case{ 32000, 512, 250 }, Case{ 44100, 1024, 172 },
                           Case{ 48000, 1024, 188 }, Case{ 88200, 2048, 172 }, Case{ 96000, 2048, 188 },
                           Case{ 176400, 4096, 172 }, Case{ 192000, 4096, 188 } })
    {
        EchoRemover e;
        ASSERT_TRUE(e.setFormat(makeFormat(1, c.rate), makeFormat(1, c.rate)));
        EXPECT_EQ(e.getFrameLength(), c.n) << c.rate;
        EXPECT_EQ(e.getHopSize(), c.n / 2) << c.rate;
        EXPECT_EQ(e.historyLength, c.history) << c.rate;
        EXPECT_EQ(int(e.lagEchoSpectra.size()), c.history);
        EXPECT_EQ(e.melScale.getNumPoints(), c.n / 2 + 1);
        EXPECT_EQ(e.getProcessingInfo().blockLatency, c.n) << c.rate;
    }
    EchoRemover e;
    ASSERT_TRUE(e.setFormat(makeFormat(1, 48000.0), makeFormat(1, 48000.0)));
    // Different input and output rates are refused, and the refusal must leave the earlier set-up
    // intact: the history stays at 188, not the 172 that belongs to 44.1 kHz.
    EXPECT_FALSE(e.setFormat(makeFormat(1, 44100.0), makeFormat(1, 48000.0)));
    EXPECT_EQ(e.historyLength, 188);
    EXPECT_EQ(e.getNumOfParameters(), 0);
}

TEST(EchoRemover, MelMappingInvertsItself)
{
    const HertzToMelValueMapping m;
    // The tolerance is relative above 1 and absolute below it, so 0 Hz can be checked as well; at
    // 96 kHz it allows 9.6e-5 Hz.
    for (double f : { 0.0, 20.0, 700.0, 1000.0, 8000.0, 24000.0, 96000.0 })
        EXPECT_NEAR(m.inverse(m.forward(f)), f, 1e-9 * std::max(1.0, f)) << f;
    // A round trip alone would accept any pair of functions that undo each other. This value pins
    // the scale itself: 1127 * ln(1 + 700 / 700), about 781.2 mel.
    EXPECT_NEAR(m.forward(700.0), 1127.0 * std::log(2.0), 1e-9);
    for (double mel : { 0.0, 100.0, 1000.0, 3000.0 })
        EXPECT_NEAR(m.forward(m.inverse(mel)), mel, 1e-9 * std::max(1.0, mel));
}

TEST(EchoRemover, AudioPassesUnchanged)
{
    for (int channels : { 1, 2, 6 })
    {
        EchoRemover e;
        ASSERT_TRUE(e.setFormat(makeFormat(channels, 48000.0), makeFormat(channels, 48000.0)));
        Signal32 x(channels, 48000);
        std::mt19937 rng(static_cast<unsigned>(channels));
        std::normal_distribution<float> g(0.0f, 0.2f);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < x.getNumOfSamples(); ++i)
                x.getWritePointer(c)[i] = g(rng);
        // The uneven lengths make blocks start and end at places unrelated to the 512-sample hop.
        const Signal32 y = streamThrough(e, x, { 333, 1, 4096 });
        // The output may end up to one frame short of the input, which matches the reported
        // latency of 1024 samples.
        ASSERT_GE(y.getNumOfSamples(), x.getNumOfSamples() - 1024);
        EXPECT_LT(velk::testing::maxDifference(y, x, y.getNumOfSamples()), 2e-6) << channels;
        // Comes to 94 - 1 = 93, the number of whole hops in 48000 samples, whatever the channel
        // count.
        EXPECT_EQ(e.frameCounter, (48000 + 512) / 512 - 1);
    }
}

TEST(EchoRemover, LagCurvePeaksAtTheEcho)
{
    struct Case
    {
        double rate;
        int delayMs;
        std::vector<int> lags;
    };
    // The expected lag is the delay in hops. 256 ms are 12288 samples at 48 kHz, exactly 24 hops
    // of 512, and 24 hops of 1024 at 96 kHz. 625 ms are 30000 samples or 58.6 hops, so either
    // neighbour is accepted.
    for (const Case& c : { Case{ 48000.0, 256, { 24 } }, Case{ 96000.0, 256, { 24 } },
                           Case{ 48000.0, 625, { 58, 59 } } })
    {
        velk::testing::ScratchFolder folder;
        std::ostringstream args;
        args << "echoes " << c.rate << " 20 " << c.delayMs;
        const auto m = velk::testing::makeRoomMaterial(folder, args.str(), 1);
        ASSERT_TRUE(m.ok);
        ASSERT_TRUE(velk::testing::requireTool("ffmpeg"));
        std::ostringstream cmd;
        // aecho takes input gain, output gain, delay in milliseconds and decay, so the echo has
        // half the level of the direct sound. Its input is the dry file that makeRoomMaterial left
        // in the folder.
        cmd << "ffmpeg -nostdin -loglevel error -y -f f32le -ar " << c.rate << " -ac 1 -i '" << folder.file("room_dry.f32")
            << "' -af aecho=0.8:0.9:" << c.delayMs << ":0.5 -f f32le '" << folder.file("echo.f32") << "'";
        ASSERT_TRUE(velk::testing::runCommand(cmd.str()));
        const Signal32 x = velk::testing::planar(velk::testing::readFloats(folder.file("echo.f32")), 1);
        // Also catches an empty or truncated result, and leaves the two-second history several
        // times over to average on.
        ASSERT_GT(x.getNumOfSamples(), int(10 * c.rate));
        EchoRemover e;
        ASSERT_TRUE(e.setFormat(makeFormat(1, c.rate), makeFormat(1, c.rate)));
        streamThrough(e, x, { 4096 });
        const std::vector<double> curve = lagCurve(e, c.rate);
        // Skips lags below 100 ms, at both rates 9.375 hops rounded up to 10. Neighbouring frames
        // share half their samples and would resemble each other without any echo.
        const int first = int(std::ceil(0.1 * c.rate / e.getHopSize()));
        const auto best = std::max_element(curve.begin() + first, curve.end());
        const int lag = int(best - curve.begin());
        std::vector<double> sorted(curve.begin() + first, curve.end());
        // Works on a copy because nth_element reorders its range, while `best` still points into
        // `curve` and the lag is a position in it.
        std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
        const double median = sorted[sorted.size() / 2];
        std::cout << c.delayMs << " ms at " << c.rate << ": peak at lag " << lag << ", " << *best / median
                  << " x median\n";
        EXPECT_NE(std::find(c.lags.begin(), c.lags.end(), lag), c.lags.end()) << c.delayMs << " ms, lag " << lag;
        // The right lag alone is not enough; the peak must also stand clearly above the typical
        // lag.
        EXPECT_GE(*best, 1.5 * median);
    }
}

TEST(EchoRemover, BlockLengthsDoNotChangeTheMeans)
{
    // Noise with an echo of 20 hops, so that the means are not all alike.
    Signal32 x(2, 48000);
    std::mt19937 rng(11);
    std::normal_distribution<float> g(0.0f, 0.2f);
    // The echo feeds on samples already written, so it returns at 20 hops with 0.5, at 40 hops
    // with 0.25, and so on.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < x.getNumOfSamples(); ++i)
            x.getWritePointer(c)[i] = g(rng) + (i >= 10240 ? 0.5f * x.getReadPointer(c)[i - 10240] : 0.0f);
    struct Run
    {
        Signal32 output;
        std::vector<Signal32> lags;
        Signal32 power;
    };
    auto run = [&](const std::vector<int>& lengths) {
        EchoRemover e;
        EXPECT_TRUE(e.setFormat(makeFormat(2, 48000.0), makeFormat(2, 48000.0)));
        Run r;
        r.output = streamThrough(e, x, lengths);
        // The means are copied out here because the analyser ends with this call.
        r.lags = e.lagEchoSpectra;
        r.power = e.meanPowerSpectrum;
        return r;
    };
    // Lengths from 1 to 3000, drawn from the generator after the noise, so the fixed seed makes
    // them the same in each run.
    std::vector<int> randomLengths;
    for (int i = 0; i < 100; ++i)
        randomLengths.push_back(1 + int(rng() % 3000));
    const Run whole = run({ x.getNumOfSamples() });
    ASSERT_EQ(whole.power.getNumOfSamples(), 513);
    // Single samples, a length that does not divide the hop, one sample less than a hop, eight
    // hops at once and a mixture. All must match the single-block run bit for bit, hence the
    // comparisons with 0.0.
    for (const std::vector<int>& lengths : { std::vector<int>{ 1 }, std::vector<int>{ 7 }, std::vector<int>{ 511 },
                                             std::vector<int>{ 4096 }, randomLengths })
    {
        const Run split = run(lengths);
        ASSERT_EQ(split.output.getNumOfSamples(), whole.output.getNumOfSamples()) << lengths.front();
        EXPECT_EQ(velk::testing::maxDifference(split.output, whole.output, whole.output.getNumOfSamples()), 0.0)
            << lengths.front();
        EXPECT_EQ(velk::testing::maxDifference(split.power, whole.power, 513), 0.0) << lengths.front();
        ASSERT_EQ(split.lags.size(), whole.lags.size());
        double worst = 0.0;
        for (size_t u = 0; u < whole.lags.size(); ++u)
            worst = std::max(worst, velk::testing::maxDifference(split.lags[u], whole.lags[u], 513));
        EXPECT_EQ(worst, 0.0) << lengths.front();
    }
}

TEST(EchoRemover, AReaderHoldingTheMeansChangesNothing)
{
    // A panel copies the running means between blocks; the analysis must go
    // on from the values it holds, not from whatever its spare buffers hold.
    Signal32 x(1, 48000);
    std::mt19937 rng(12);
    std::normal_distribution<float> g(0.0f, 0.2f);
    for (int i = 0; i < x.getNumOfSamples(); ++i)
        x.getWritePointer(0)[i] = g(rng) + (i >= 5120 ? 0.5f * x.getReadPointer(0)[i - 5120] : 0.0f);
    // Both runs process the same blocks; the only difference is whether copies are taken between
    // them.
    auto run = [&](bool read) {
        EchoRemover e;
        EXPECT_TRUE(e.setFormat(makeFormat(1, 48000.0), makeFormat(1, 48000.0)));
        std::vector<Signal32> held;
        // One hop per block, so the reader gets its turn between hops. 93 blocks fit; the last 384
        // samples are left out in both runs.
        for (int pos = 0; pos + 512 <= x.getNumOfSamples(); pos += 512)
        {
            e.process(velk::testing::slice(x, pos, 512), false);
            if (read)
            {
                // `held` lives outside the loop, so its copies are still there during the next
                // process() call. The first 12 lags include lag 10, where the 5120-sample echo
                // falls.
                held.assign(e.lagEchoSpectra.begin(), e.lagEchoSpectra.begin() + 12);
                held.push_back(e.meanPowerSpectrum);
            }
        }
        // The reader lets go before the final means are collected, so both runs end in the same
        // way. The power goes last, after the 188 lags, and is compared along with them.
        held.clear();
        std::vector<Signal32> means = e.lagEchoSpectra;
        means.push_back(e.meanPowerSpectrum);
        return means;
    };
    const std::vector<Signal32> alone = run(false), read = run(true);
    ASSERT_EQ(alone.size(), read.size());
    double worst = 0.0;
    for (size_t u = 0; u < alone.size(); ++u)
        worst = std::max(worst, velk::testing::maxDifference(read[u], alone[u], 513));
    EXPECT_EQ(worst, 0.0);
}
