// Noise learning from a selection: flat estimates of white noise, the floor
// under a tone in the automatic mode, mid and side for two channels.

#include "core/dsp/NoiseGenerator.h"
#include "document/NoiseAnalysisTask.h"
#include "document/tests/support/ClipTestSupport.h"
#include "document/tests/support/TaskTestSupport.h"
#include "dsp/restoration/Zuverozr.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace velk;
using namespace velk::cliptest;
using editing::NoiseAnalysisTask;
using Mode = NoiseAnalysisTask::NoiseAnalysisMode;

namespace
{
// The caller's seed fixes the noise sequence, which keeps the measured tolerances repeatable from
// run to run.
Signal32 whiteNoise(int channels, int length, float deviation, unsigned seed)
{
    audio::NoiseGenerator g;
    g.initializeGaussian(channels, deviation, 0.0f, seed);
    return g.generate(length);
}

// Hands back the finished task and not just its curve, so tests can also look at the block sizes,
// window, histogram and selection.
std::shared_ptr<NoiseAnalysisTask> learn(const Signal32& audio, double rate, const Selection& s, Mode mode)
{
    auto task = std::make_shared<NoiseAnalysisTask>(makeClip(audio, rate), s, mode);
    TaskLog log;
    task->addListener(&log);
    task->run();
    EXPECT_EQ(log.events.back(), "completed");
    return task;
}

double db(float v)
{
    // The floor keeps the logarithm finite: a level of zero gives -400 dB.
    return 20.0 * std::log10(std::max(v, 1e-20f));
}
} // namespace

TEST(NoiseAnalysis, BlockSizesAndWindow)
{
    // Naming std::pair in the first element lets the compiler deduce the type of the other two.
    for (const auto& [rate, block] : { std::pair { 44100.0, 2048 }, { 8000.0, 256 }, { 96000.0, 4096 } })
    {
        auto task = learn(whiteNoise(1, int(rate), 0.1f, 1), rate, Selection::fromTimeRange(0, long(rate)), Mode::NoiseOnly);
        EXPECT_EQ(task->getBlockSize(), block) << rate;
        EXPECT_EQ(task->getHopSize(), block / 4) << rate;
        audio::Zuverozr reduction;
        const audio::AudioFormat format(1, rate);
        ASSERT_TRUE(reduction.setFormat(format, format));
        // A noise curve only fits the reduction if both measure their spectra through the same
        // window, so equality is required down to the bits.
        EXPECT_TRUE(sameBits(task->getWindow(), reduction.getAnalysisWindow())) << "the noise reduction's window";
    }
}

TEST(NoiseAnalysis, WhiteNoiseIsFlatAndTheFloorUnderAToneIsFound)
{
    const double rate = 44100.0;
    const int length = 8 * 44100;
    const Signal32 noise = whiteNoise(1, length, 0.05f, 3);
    auto learned = learn(noise, rate, Selection::fromTimeRange(0, length), Mode::NoiseOnly);
    const Signal32 flat = learned->getResult()->curve;
    const int bins = flat.getNumOfSamples();
    // A block of 2048 samples has 2048 / 2 + 1 = 1025 bins, from zero up to half the rate.
    ASSERT_EQ(bins, 1025);
    double mean = 0.0;
    // Eight bins at each end are left out, both from the mean and from the check against it, so
    // the divisor is bins - 16.
    for (int k = 8; k < bins - 8; ++k)
        mean += db(flat.getReadPointer(0)[k]);
    mean /= bins - 16;
    for (int k = 8; k < bins - 8; ++k)
        ASSERT_NEAR(db(flat.getReadPointer(0)[k]), mean, 1.0) << "bin " << k;
    ASSERT_NE(learned->getNoiseHistogram(), nullptr);
    EXPECT_EQ(learned->getNoiseHistogram()->getNumBins(), bins);

    Signal32 mixed = noise;
    // Detaches the copy before the tone is written into it, so that noise itself keeps its
    // samples.
    mixed.ensureUnique();
    for (int k = 0; k < length; ++k)
        mixed.getWritePointer(0)[k] += 0.5f * float(std::sin(2.0 * M_PI * 1000.0 * k / rate));
    auto automatic = learn(mixed, rate, Selection(), Mode::Automatic);
    EXPECT_EQ(automatic->getSelection().timeRange.end, length) << "an empty selection means the whole clip";
    const Signal32 floor = automatic->getResult()->curve;
    ASSERT_EQ(floor.getNumOfSamples(), bins);
    // 1000 * 2048 / 44100 is about 46.4, so the tone falls on bin 46 and bins 31 to 61 are left
    // out of the comparison.
    const int toneBin = int(std::lround(1000.0 * 2048 / rate));
    for (int k = 8; k < bins - 8; ++k)
        if (std::abs(k - toneBin) > 15) // the tone leaks into its Bark neighbourhood
        {
            // The floor found beneath the tone may differ by 3 dB from the curve learned from the
            // noise alone.
            EXPECT_NEAR(db(floor.getReadPointer(0)[k]), db(flat.getReadPointer(0)[k]), 3.0) << "bin " << k;
        }
    const auto histogram = automatic->getNoiseHistogram();
    ASSERT_NE(histogram, nullptr);
    EXPECT_EQ(histogram->getNumLevels(), audio::NoiseHistogram::standardLevelCount);
}

TEST(NoiseAnalysis, TwoChannelsAreMidAndSide)
{
    const double rate = 48000.0;
    const Signal32 mono = whiteNoise(1, 48000, 0.1f, 9);
    Signal32 stereo(2, 48000);
    // Both channels get the same noise, so their difference is zero: the side curve must lie below
    // -120 dB while the mid curve carries the noise.
    for (int c = 0; c < 2; ++c)
        std::copy(mono.getReadPointer(0), mono.getReadPointer(0) + 48000, stereo.getWritePointer(c));
    const Signal32 noise = learn(stereo, rate, Selection::fromTimeRange(0, 48000), Mode::NoiseOnly)->getResult()->curve;
    ASSERT_EQ(noise.getNumOfChannels(), 2);
    // The first and the last bin are not checked.
    for (int k = 1; k < noise.getNumOfSamples() - 1; ++k)
    {
        EXPECT_GT(db(noise.getReadPointer(0)[k]), -80.0) << "mid at bin " << k;
        ASSERT_LT(db(noise.getReadPointer(1)[k]), -120.0) << "side at bin " << k;
    }
}
