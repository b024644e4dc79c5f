/*
 * Checks the channel converter on its own, then the full converter that joins it to a resampler. A
 * test sets a pair of formats, compares the resulting matrix, latency or stage order with fixed
 * numbers, and sends short blocks through process to see that the samples agree. Several tests
 * reuse one converter across setFormat calls, so their steps depend on order: what a later call
 * keeps or replaces is part of what is tested.
 */
#include "core/audio/AudioFormatConversion.h"
#include "core/audio/ChannelFormatConversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <vector>

using namespace velk::audio;

namespace
{
using S = SpeakerId;

// Channel c holds values[c] in all n samples, so a single output sample shows what a matrix row
// does. With {1, 1, 9} a row of two halves gives 1 as long as the third channel is left out.
Signal32 constantRows(const std::vector<float>& values, int n)
{
    Signal32 s(static_cast<int>(values.size()), n);
    for (size_t c = 0; c < values.size(); ++c)
        std::fill_n(s.getWritePointer(static_cast<int>(c)), n, values[c]);
    return s;
}

// A matrix is held as a signal with outputs as channels and inputs as samples, so the six-to-two
// case has two channels of six samples. A failed ASSERT returns from this helper only; the calling
// test runs on.
void expectRows(const Signal32& matrix, const std::vector<std::vector<float>>& expected)
{
    ASSERT_EQ(matrix.getNumOfChannels(), static_cast<int>(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i)
    {
        ASSERT_EQ(matrix.getNumOfSamples(), static_cast<int>(expected[i].size()));
        for (size_t j = 0; j < expected[i].size(); ++j)
            EXPECT_FLOAT_EQ(matrix.getReadPointer(static_cast<int>(i))[j], expected[i][j]) << "row " << i << " col " << j;
    }
}

// Channel c is shifted by c radians, so the two channels of a stereo signal differ and a mono
// result taken from just one of them would not match.
Signal32 sine(int channels, int n, double frequency, double fs)
{
    Signal32 s(channels, n);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            s.getWritePointer(c)[i] =
                static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * frequency * i / fs + c));
    return s;
}
} // namespace

TEST(ChannelFormatConversion, PositionalMatrices)
{
    // rows[o][i] is the gain from input i to output o. In the down-mix cases a row sums to 1 (two
    // halves, or four quarters), so inputs that all carry the same value keep that value.
    struct Case
    {
        int in, out;
        std::vector<std::vector<float>> rows;
    };
    const float q = 0.25f, h = 0.5f;
    const Case cases[] = {
        {2, 1, {{h, h}}},
        {1, 2, {{1}, {1}}},
        {2, 2, {{1, 0}, {0, 1}}},
        // L R C LFE LS RS to L R: y is ignored (both outputs at the front)
        {6, 2, {{q, 0, q, q, q, 0}, {0, q, q, q, 0, q}}},
        // L R to L R C LFE LS RS: the rear speakers get nothing from the fronts
        {2, 6, {{1, 0}, {0, 1}, {h, h}, {0, 0}, {0, 0}, {0, 0}}},
    };
    for (const auto& c : cases)
    {
        // A new converter for each case, so setFormat has no earlier matrix it could keep.
        ChannelFormatConversion conv;
        ASSERT_TRUE(conv.setFormat(AudioFormat(c.in, 48000), AudioFormat(c.out, 48000)));
        expectRows(conv.getMatrix(), c.rows);
    }
}

TEST(ChannelFormatConversion, Processing)
{
    ChannelFormatConversion conv;
    EXPECT_EQ(conv.getName(), "Channel format converter");
    ASSERT_TRUE(conv.setFormat(AudioFormat(2, 44100), AudioFormat(1, 44100)));
    Signal32 in(2, 3);
    // The expected mono samples are 0.5, 0 and 0.5. The middle pair cancels, so an output copied
    // from one channel would show as -0.5 or 0.5 there.
    const float L[] = {1.0f, -0.5f, 0.25f}, R[] = {0.0f, 0.5f, 0.75f};
    std::copy_n(L, 3, in.getWritePointer(0));
    std::copy_n(R, 3, in.getWritePointer(1));
    const Signal32 mono = conv.process(in, false);
    ASSERT_EQ(mono.getNumOfChannels(), 1);
    ASSERT_EQ(mono.getNumOfSamples(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_FLOAT_EQ(mono.getReadPointer(0)[i], 0.5f * L[i] + 0.5f * R[i]);

    // bypass and empty blocks come back as they are
    EXPECT_EQ(conv.process(in, true).getData(), in.getData());
    EXPECT_EQ(conv.process(Signal32(), false).getNumOfSamples(), 0);

    // a block with more channels than the format: the extra ones are ignored
    const Signal32 extra = conv.process(constantRows({1.0f, 1.0f, 9.0f}, 4), false);
    // 0.5 * 1 + 0.5 * 1 = 1. The 9 in the third channel would move the result if it entered with
    // any gain.
    EXPECT_FLOAT_EQ(extra.getReadPointer(0)[0], 1.0f);
    // one with fewer: the missing channel contributes nothing
    const Signal32 fewer = conv.process(constantRows({1.0f}, 4), false);
    // 0.5 * 1 and nothing from the second input. The gain is not raised to make up for the absent
    // channel.
    EXPECT_FLOAT_EQ(fewer.getReadPointer(0)[3], 0.5f);
}

TEST(ChannelFormatConversion, MidSideAndFormatRules)
{
    ChannelFormatConversion conv;
    ASSERT_TRUE(conv.setFormat(AudioFormat(2, 48000), AudioFormat(2, 48000)));
    // Has to follow setFormat, because a change of formats replaces the matrix with the positional
    // one.
    conv.setupMidSideConverter();
    const Signal32 ms = conv.process(constantRows({1.0f, 1.0f}, 2), false);
    // The rows are (1, 1) and (1, -1), both scaled by 0.7071. Equal channels therefore give 2 *
    // 0.7071 = 1.4142 in the first output and cancel in the second.
    EXPECT_FLOAT_EQ(ms.getReadPointer(0)[0], 1.4142135f);
    EXPECT_FLOAT_EQ(ms.getReadPointer(1)[0], 0.0f);
    const Signal32 side = conv.process(constantRows({1.0f, 0.0f}, 1), false);
    EXPECT_FLOAT_EQ(side.getReadPointer(0)[0], 0.70710677f);
    EXPECT_FLOAT_EQ(side.getReadPointer(1)[0], 0.70710677f);

    // the same formats again change nothing (mid/side stays)
    EXPECT_TRUE(conv.setFormat(AudioFormat(2, 48000), AudioFormat(2, 48000)));
    // The identity matrix would have 1 at this place, so the negative gain proves that the
    // mid/side matrix was kept.
    EXPECT_FLOAT_EQ(conv.getMatrix().getReadPointer(1)[1], -0.70710677f);
    // changed formats bring the positional matrix back
    EXPECT_TRUE(conv.setFormat(AudioFormat(2, 44100), AudioFormat(2, 44100)));
    expectRows(conv.getMatrix(), {{1, 0}, {0, 1}});

    // a rate change is refused; the previous matrix stays in use
    EXPECT_FALSE(conv.setFormat(AudioFormat(2, 44100), AudioFormat(1, 48000)));
    // The refused call has still stored the new output format, which reports one channel. The
    // matrix is the old two-by-two one, and process takes its output count from that, so the block
    // below comes back with two channels.
    EXPECT_EQ(conv.getOutputFormat().getNumOfChannels(), 1);
    expectRows(conv.getMatrix(), {{1, 0}, {0, 1}});
    EXPECT_EQ(conv.process(constantRows({0.3f, 0.6f}, 5), false).getNumOfChannels(), 2);
}

TEST(AudioFormatConversion, RateAndChannelsInOrder)
{
    AudioFormatConversion conv;
    EXPECT_EQ(conv.getName(), "Audio format converter");
    ASSERT_TRUE(conv.setFormat(AudioFormat(2, 44100), AudioFormat(1, 48000)));
    // down-mixing: the resampler runs on the input's two channels first
    EXPECT_EQ(conv.getResampler().getInputFormat().getNumOfChannels(), 2);
    EXPECT_EQ(conv.getResampler().getOutputFormat().sampleRate, 48000.0);
    EXPECT_EQ(conv.getChannelConverter().getInputFormat().sampleRate, 48000.0);
    const ProcessingInfo info = conv.getProcessingInfo();
    EXPECT_EQ(info.blockLatency, 34);
    EXPECT_DOUBLE_EQ(info.lengthRatio, 48000.0 / 44100.0);
    EXPECT_EQ(info.outputLatency, 0);

    const Signal32 x = sine(2, 44100, 1000, 44100);
    const Signal32 y = conv.process(x, false);
    ASSERT_EQ(y.getNumOfChannels(), 1);
    // One output sample uses 44100 / 48000 = 0.91875 input samples. The 44100 + 33 - 67 = 44066
    // usable input positions give about 47963 outputs instead of 48000, with one sample of slack
    // for where the last step lands.
    EXPECT_NEAR(y.getNumOfSamples(), (44100 + 33 - 67) / 0.91875, 1.0);

    // up-mixing: channels first, at the input rate
    ASSERT_TRUE(conv.setFormat(AudioFormat(1, 44100), AudioFormat(2, 96000)));
    EXPECT_EQ(conv.getChannelConverter().getOutputFormat().sampleRate, 44100.0);
    EXPECT_EQ(conv.getResampler().getInputFormat().getNumOfChannels(), 2);
    const Signal32 up = conv.process(sine(1, 4410, 1000, 44100), false);
    ASSERT_EQ(up.getNumOfChannels(), 2);
    // The full ratio would give 4410 * 96000 / 44100 = 9600 samples. The lower bound leaves room
    // for what the resampler holds back.
    ASSERT_GT(up.getNumOfSamples(), 8000);
    // The one-to-two matrix copies the input with gain 1 before resampling, so both channels go
    // through the same arithmetic and have to match to the last bit.
    for (int i = 0; i < up.getNumOfSamples(); ++i)
        ASSERT_EQ(up.getReadPointer(0)[i], up.getReadPointer(1)[i]);
}

TEST(AudioFormatConversion, EqualRates)
{
    AudioFormatConversion conv;
    ASSERT_TRUE(conv.setFormat(AudioFormat(2, 48000), AudioFormat(2, 48000)));
    const Signal32 x = sine(2, 100, 1000, 48000);
    // Comparing the data and not the samples demands that the input's own storage comes back, not
    // an equal copy.
    EXPECT_EQ(conv.process(x, false).getData(), x.getData());
    EXPECT_EQ(conv.getProcessingInfo().blockLatency, 0);
    EXPECT_EQ(conv.getProcessingInfo().lengthRatio, 1.0);

    // same count, other speakers: passed through at once, nothing held back
    ASSERT_TRUE(conv.setFormat(AudioFormat({S::L, S::R}, 48000), AudioFormat({S::LS, S::RS}, 48000)));
    // Speaker positions are not weighed when rates and counts agree. In the two-to-six matrix the
    // fronts give LS and RS nothing, yet here L and R arrive there unchanged.
    const Signal32 same = conv.process(x, false);
    EXPECT_EQ(same.getData(), x.getData());
    EXPECT_EQ(same.getNumOfSamples(), 100);
    EXPECT_EQ(conv.getProcessingInfo().blockLatency, 0);

    // other count: the channel converter alone, without latency
    ASSERT_TRUE(conv.setFormat(AudioFormat(2, 48000), AudioFormat(1, 48000)));
    const Signal32 mono = conv.process(x, false);
    ASSERT_EQ(mono.getNumOfSamples(), 100);
    EXPECT_FLOAT_EQ(mono.getReadPointer(0)[10], 0.5f * (x.getReadPointer(0)[10] + x.getReadPointer(1)[10]));
}

TEST(AudioFormatConversion, ForwardedParameters)
{
    AudioFormatConversion conv;
    // The converter counts no parameters of its own, yet values can be read by index. Indices
    // start at 1, so 0 is as invalid as 5 or -1.
    EXPECT_EQ(conv.getNumOfParameters(), 0);
    EXPECT_FALSE(conv.hasParameter(1));
    EXPECT_FLOAT_EQ(conv.getParameterValue(1), 1.5f);
    EXPECT_FLOAT_EQ(conv.getParameterValue(3), 64.0f);
    for (int bad : {0, 5, -1})
    {
        EXPECT_THROW(conv.getParameterValue(bad), std::out_of_range);
        float lo, hi;
        EXPECT_THROW(conv.getParameterRange(bad, lo, hi), std::out_of_range);
        EXPECT_THROW(conv.setParameterValue(bad, 1.0f), std::out_of_range);
    }
    // The loop above already requires a throw for index 0; this block only reads the message,
    // which EXPECT_THROW cannot do.
    try
    {
        conv.getParameterValue(0);
    }
    catch (const std::out_of_range& e)
    {
        EXPECT_STREQ(e.what(), "Parameter index");
    }
    float lo = 0, hi = 0;
    conv.getParameterRange(2, lo, hi);
    EXPECT_EQ(lo, 50.0f);
    EXPECT_EQ(hi, 100.0f);

    struct Counter : BaseAudioProcessor::Listener
    {
        void parameterChanged(int, float, const void*) override {}
        void settingsChanged() override {}
        void formatChanged(const AudioFormat&, const AudioFormat&) override {}
        void latencyChanged() override { ++count; }
        int count = 0;
    } listener;
    ASSERT_TRUE(conv.setFormat(AudioFormat(2, 44100), AudioFormat(2, 48000)));
    // Added after setFormat, so that the latency change caused by choosing formats is not counted.
    conv.addListener(&listener);
    conv.setParameterValue(1, 3.0f);
    EXPECT_FLOAT_EQ(conv.getParameterValue(1), 3.0f);
    conv.process(sine(2, 1000, 1000, 44100), false);
    // Parameter 1 reaches the resampler: at 3.0 the filter has 132 taps and the latency is 132 / 2
    // + 1 = 67, against 34 at the default of 1.5.
    EXPECT_EQ(conv.getResampler().getFilterLength(), 132);
    EXPECT_EQ(conv.getProcessingInfo().blockLatency, 67);
    EXPECT_EQ(listener.count, 1); // the new latency is announced
    // The listener is declared after the converter and so is destroyed before it. Removing it
    // keeps the converter from holding a pointer to a dead object.
    conv.removeListener(&listener);

    // reset primes the resampler again
    conv.reset();
    // Half the filter length, 132 / 2, is queued before any input arrives.
    EXPECT_EQ(conv.getResampler().getNumQueuedSamples(), 66);
}
