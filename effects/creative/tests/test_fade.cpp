// The fade curve against its own figures and ffmpeg's afade, and the fade
// binding over a selection: block by block, outside the selection, bypassed
// and with a selection of the wrong type.
#include "support/CreativeTestSupport.h"

#include "core/Range.h"
#include "core/tests/support/ExternalTools.h"
#include "core/tests/support/TemporaryFolder.h"
#include "effects/creative/FadeProcessor.h"

#include <gtest/gtest.h>

#include <cmath>

namespace velk::audio
{
namespace
{
using namespace creativetest;
using F = FadeProcessor;

// The gain of the curve at position of length (one sample of 1.0).
float gainAt(int function, int direction, float rangeDb, int64_t position, int64_t length)
{
    // With a single sample of 1.0 in the block, the sample that comes back is the gain itself.
    Signal32 one(1, 1, 1.0f);
    F::applyCurve(function, direction, rangeDb, position, length, one);
    return one.getReadPointer(0)[0];
}

// A sine around 0.25, shifted by 17 samples from one channel to the next so that swapped channels
// show. The first sample of each channel is not zero, so a zero found there later comes from the
// fade.
Signal32 ramp(int channels, int n)
{
    Signal32 block(channels, n);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            block.getWritePointer(c)[i] = 0.25f + 0.5f * std::sin(0.01f * float(i + 17 * c));
    return block;
}
} // namespace

TEST(FadeCurve, GivesTheFiguresOfEveryFunction)
{
    struct Case
    {
        int function, direction;
        float rangeDb;
        int64_t position, length;
        float gain;
        float tolerance;
    };
    // The figures can be worked out by hand. Exponential at half way and -40 dB: (10^(-40 * 0.5 /
    // 20) - 0.01) / (1 - 0.01) = 0.0909. Logarithmic: ln(1 + 0.5 * 99) / ln(100) = 0.8516.
    // Sinusoidal: (1 - cos(pi * 0.5)) / 2 = 0.5, and the power curves are the square roots of the
    // plain ones. A tolerance of 0 asks for the exact float.
    const Case cases[] = {
        // Linear in over four samples, and out.
        {F::Linear, F::FadeIn, -40, 0, 4, 0.0f, 0},
        {F::Linear, F::FadeIn, -40, 1, 4, 0.25f, 0},
        {F::Linear, F::FadeIn, -40, 2, 4, 0.5f, 0},
        {F::Linear, F::FadeIn, -40, 3, 4, 0.75f, 0},
        {F::Linear, F::FadeIn, -40, 4, 4, 1.0f, 0},
        {F::Linear, F::FadeOut, -40, 0, 4, 1.0f, 0},
        {F::Linear, F::FadeOut, -40, 3, 4, 0.25f, 0},
        // d = 0.5 at -40 dB.
        {F::Exponential, F::FadeIn, -40, 1, 2, 0.0909091f, 1e-6f},
        {F::Logarithmic, F::FadeIn, -40, 1, 2, 0.851646f, 1e-5f},
        {F::Sinusoidal, F::FadeIn, -40, 1, 2, 0.5f, 1e-7f},
        {F::PowerSinusoidal, F::FadeIn, -40, 1, 2, 0.707107f, 1e-6f},
        {F::PowerLinear, F::FadeIn, -40, 1, 4, 0.5f, 0},
        // Functions outside 1 .. 6 leave the audio.
        {0, F::FadeIn, -40, 1, 4, 1.0f, 0},
        {7, F::FadeOut, -40, 1, 4, 1.0f, 0},
        // At 0 dB exponential and logarithmic are linear.
        {F::Exponential, F::FadeIn, 0, 1, 4, 0.25f, 0},
        {F::Logarithmic, F::FadeOut, 0, 1, 4, 0.75f, 0},
        // Past a fade-in's end: 1, but the sinusoidal curves follow the
        // cosine back down.
        {F::Linear, F::FadeIn, -40, 6, 4, 1.0f, 0},
        {F::Exponential, F::FadeIn, -40, 6, 4, 1.0f, 0},
        {F::Sinusoidal, F::FadeIn, -40, 6, 4, 0.5f, 1e-7f},
        {F::Sinusoidal, F::FadeIn, -40, 8, 4, 0.0f, 1e-7f},
        {F::PowerSinusoidal, F::FadeIn, -40, 6, 4, 0.707107f, 1e-6f},
        // Before a fade-in's start the curves without a number give 0.
        {F::PowerLinear, F::FadeIn, -40, -2, 4, 0.0f, 0},
        {F::Logarithmic, F::FadeIn, -40, -400, 4, 0.0f, 0},
        {F::Logarithmic, F::FadeOut, -40, 900, 4, 0.0f, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "function " << c.function << " direction " << c.direction << " at "
                                        << c.position << "/" << c.length);
        EXPECT_NEAR(gainAt(c.function, c.direction, c.rangeDb, c.position, c.length), c.gain, c.tolerance);
    }
    // A fade of no length leaves the block, of every channel.
    const Signal32 block = ramp(3, 50);
    // Neither length can be divided by, so the curve has to return early. Channel 2 is compared
    // because it is the last one.
    for (const int64_t length : {0, -5})
    {
        Signal32 copy = block;
        F::applyCurve(F::Linear, F::FadeIn, -40, 0, length, copy);
        EXPECT_TRUE(std::memcmp(copy.getReadPointer(2), block.getReadPointer(2), 50 * sizeof(float)) == 0);
    }
    // The curve writes a copy of a shared buffer, never the original.
    Signal32 shared = block;
    // The assignment above only shares the buffer, so the curve must take its own copy before it
    // writes. The checks look at the pointer and at both values: the faded first sample is 0 while
    // the original keeps its own.
    F::applyCurve(F::Linear, F::FadeIn, -40, 0, 50, shared);
    EXPECT_NE(shared.getData(), block.getData());
    EXPECT_EQ(shared.getReadPointer(1)[0], 0.0f);
    EXPECT_NE(block.getReadPointer(1)[0], 0.0f);
}

TEST(FadeCurve, MatchesFfmpegAfadeInAndOut)
{
    // The comparison runs the real program, so its presence is checked before any file is written.
    VELK_NEED_TOOLS("ffmpeg");
    testsupport::TemporaryFolder folder("velk-fade");
    constexpr int n = 4800;
    std::vector<float> input(n);
    for (int i = 0; i < n; ++i)
        input[size_t(i)] = 0.8f * std::sin(0.0371f * float(i)) + 0.1f;
    // Raw floats carry no header, which is why the command line below has to name the format, rate
    // and channel count itself.
    writeFloats(folder.file("in.f32"), input);
    struct Case
    {
        int function;
        const char* curve;
    };
    // Only curves without a decibel range are compared, so the -40 passed below has no counterpart
    // in the command.
    for (const Case c : {Case{F::Linear, "tri"}, Case{F::Sinusoidal, "hsin"}, Case{F::PowerLinear, "squ"}})
        for (const int direction : {F::FadeIn, F::FadeOut})
        {
            SCOPED_TRACE(testing::Message() << c.curve << " direction " << direction);
            const std::string out = folder.file("out.f32");
            // A start of 0 and a length of n samples make the fade cover the whole file, as
            // position 0 and length n do for applyCurve. The file out.f32 is reused, so -y is
            // needed to overwrite it from the second round on.
            ASSERT_TRUE(run("ffmpeg -v error -y -f f32le -ar 48000 -ac 1 -i " + folder.file("in.f32") +
                            " -af afade=t=" + (direction == F::FadeIn ? "in" : "out") + ":ss=0:ns=" +
                            std::to_string(n) + ":curve=" + c.curve + " -f f32le " + out));
            const auto expected = readFloats(out);
            // Stops here on a short file, as the loop below reads n values from it.
            ASSERT_EQ(expected.size(), input.size());
            Signal32 ours = planar(input, 1);
            F::applyCurve(c.function, direction, -40, 0, n, ours);
            double largest = 0.0;
            for (int i = 0; i < n; ++i)
                largest = std::max(largest, std::abs(double(ours.getReadPointer(0)[i]) - expected[size_t(i)]));
            EXPECT_LT(largest, 1e-6);
        }
}

TEST(FadeBinding, FadesTheSelectionBlockByBlockFromItsPosition)
{
    FadeProcessor fade;
    fade.setParameterValue(F::FadeFunctionIndex, F::Sinusoidal);
    fade.setParameterValue(F::FadeDirectionIndex, F::FadeIn);
    fade.setFormat(AudioFormat(2, 48000), AudioFormat(2, 48000));
    // Property 3 holds the selection as a range in samples of the clip. The fade is then 900
    // samples long and its position 0 is clip sample 1000.
    fade.setProperty(3, Variant(types::Range<long long>{1000, 1900}), false);
    // Comes after the selection is set, because the reset takes the processing position from the
    // selection's start.
    fade.reset();
    EXPECT_EQ(fade.getProcessingPosition(), 1000);

    const Signal32 input = ramp(2, 900);
    Signal32 whole = input;
    // The reference is the whole fade in one call, counted from the selection's start and not from
    // the clip's.
    F::applyCurve(F::Sinusoidal, F::FadeIn, -40, 0, 900, whole);
    int done = 0;
    // The sizes are 7, 15, 31, 63, 127, 255 and a last block cut to 402, which together make 900.
    // Uneven sizes show a gain that starts again with each block or a position that advances by
    // the wrong amount.
    for (int size = 7; done < 900; size = size * 2 + 1)
    {
        const int m = std::min(size, 900 - done);
        Signal32 block(2, m);
        for (int c = 0; c < 2; ++c)
            std::memcpy(block.getWritePointer(c), input.getReadPointer(c) + done, sizeof(float) * size_t(m));
        const Signal32 out = fade.process(block, false);
        for (int c = 0; c < 2; ++c)
            ASSERT_EQ(std::memcmp(out.getReadPointer(c), whole.getReadPointer(c) + done, sizeof(float) * size_t(m)), 0)
                << "block at " << done;
        done += m;
    }
    EXPECT_EQ(fade.getProcessingPosition(), 1900);

    // Bypassed: the same buffer, and the position stays.
    EXPECT_EQ(fade.process(input, true).getData(), input.getData());
    EXPECT_EQ(fade.getProcessingPosition(), 1900);
    fade.setProcessingPosition(1450);
    EXPECT_EQ(fade.getProcessingPosition(), 1450);
}

TEST(FadeBinding, WithoutAUsableSelectionBlocksPassAndNothingThrows)
{
    const Signal32 input = ramp(2, 64);
    FadeProcessor fade;
    fade.setFormat(AudioFormat(2, 48000), AudioFormat(2, 48000));
    // No selection, then selections of other types.
    for (const Variant& value : {Variant(), Variant(int32_t(3)), Variant(std::string("0-100")), Variant(2.5f)})
    {
        // The first value is empty and stands for a processor whose selection was never set, so
        // nothing is written.
        if (!value.isEmpty())
            fade.setProperty(3, value, false);
        EXPECT_NO_THROW(fade.reset());
        EXPECT_EQ(fade.getProcessingPosition(), 0);
        Signal32 out;
        EXPECT_NO_THROW(out = fade.process(input, false));
        // With no usable selection there is no fade to place, so the very same buffer comes back
        // and the position stays at 0.
        EXPECT_EQ(out.getData(), input.getData());
        EXPECT_EQ(fade.getProcessingPosition(), 0);
    }
}

TEST(FadeBinding, PlayingFromBeforeTheSelectionGivesFiniteGainsForEveryCurve)
{
    const Signal32 input = ramp(1, 4000);
    // Counts through the function numbers between the two names, so a new curve is covered only if
    // its number lies in that span.
    for (int function = F::Exponential; function <= F::PowerSinusoidal; ++function)
        for (const int direction : {F::FadeIn, F::FadeOut})
        {
            FadeProcessor fade;
            fade.setParameterValue(F::FadeFunctionIndex, float(function));
            fade.setParameterValue(F::FadeDirectionIndex, float(direction));
            fade.setParameterValue(F::RangeIndex, -112.0f);
            fade.setFormat(AudioFormat(1, 48000), AudioFormat(1, 48000));
            // Seen from the selection the block runs from (0 - 3000) / 500 = -6 to just under 2,
            // so the curves are evaluated far before their start and past their end. A root or a
            // logarithm of a negative number would give NaN there.
            fade.setProperty(3, Variant(types::Range<long long>{3000, 3500}), false);
            fade.reset();
            // Has to follow the reset, which would put the position back at 3000.
            fade.setProcessingPosition(0); // a preview from the clip's start
            const Signal32 out = fade.process(input, false);
            for (int i = 0; i < 4000; ++i)
            {
                // Dividing by the input gives back the gain, which must stay between 0 and 1. The
                // slack of 1e-6 in the bounds below is for rounding.
                const float g = out.getReadPointer(0)[i] / input.getReadPointer(0)[i];
                ASSERT_TRUE(std::isfinite(out.getReadPointer(0)[i])) << function << " " << direction << " " << i;
                ASSERT_GE(g, -1e-6f);
                ASSERT_LE(g, 1.0f + 1e-6f);
            }
        }
}
} // namespace velk::audio
