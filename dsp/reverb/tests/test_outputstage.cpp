/*
 * Checks channel layout conversion, stereo spread, gain ramps and the dispersion filter against
 * values worked out by hand. The inputs are small signals with constant channels, so the first
 * sample of a channel shows which inputs were mixed into it and with what weight; the ramps start
 * from a signal of ones, so the output is the gain itself. The dispersion response is too long for
 * a table of values, so numpy measures its magnitude and delay instead.
 */
#include "dsp/reverb/OutputStage.h"

#include "core/tests/support/ExternalTools.h"
#include "support/ReverbTestTools.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace velk::audio;
using namespace velk::audio::reverb;
using S = SpeakerId;

namespace
{
// Channel c holds the constant c + 1.
Signal32 numbered(int channels, int n)
{
    Signal32 s(channels, n);
    for (int c = 0; c < channels; ++c)
        std::fill(s.getWritePointer(c), s.getWritePointer(c) + n, static_cast<float>(c + 1));
    return s;
}

std::vector<float> firstSamples(const Signal32& s)
{
    std::vector<float> v;
    for (int c = 0; c < s.getNumOfChannels(); ++c)
        v.push_back(s.getReadPointer(c)[0]);
    return v;
}

void expectNear(const std::vector<float>& got, const std::vector<float>& want, float tolerance = 1e-6f)
{
    // The ASSERT leaves only this helper when the sizes differ, which keeps the loop from reading
    // past the shorter vector; the calling test runs on.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_NEAR(got[i], want[i], tolerance) << i;
}
} // namespace

TEST(ReverbOutputStage, ChannelConversionCases)
{
    const std::vector<SpeakerId> surround = {S::L, S::R, S::C, S::LFE, S::LS, S::RS};
    struct Case
    {
        const char* what;
        std::vector<SpeakerId> in, out;
        std::vector<float> want; // input channel c carries c + 1
    };
    // A centre missing from the input is the mean of L and R, (1 + 2) / 2 = 1.5; missing surrounds
    // repeat their side, so LS takes L's 1; an LFE without a source stays 0. Speakers present on
    // both sides are matched by id, so R/L input comes out as 2, 1.
    const Case cases[] = {
        {"mono to stereo", {S::M}, {S::L, S::R}, {1, 1}},
        {"mono to 5.1", {S::C}, surround, {1, 1, 1, 0, 1, 1}},
        {"stereo to mono", {S::L, S::R}, {S::M}, {1.5f}},
        {"R/L to L/R", {S::R, S::L}, {S::L, S::R}, {2, 1}},
        {"stereo to 5.1", {S::L, S::R}, surround, {1, 2, 1.5f, 0, 1, 2}},
        {"L/R/C to 5.1", {S::L, S::R, S::C}, surround, {1, 2, 3, 0, 1, 2}},
        {"5.1 to stereo by id", surround, {S::L, S::R}, {1, 2}},
        {"5.1 to L/C by id", surround, {S::C, S::LFE}, {3, 4}},
        {"no input speakers", {}, {S::L, S::R}, {0, 0}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        Signal32 buffer;
        const Signal32 in = numbered(static_cast<int>(c.in.size()), 8);
        const Signal32 out = convertChannelFormat(in, AudioFormat(c.in, 48000.0), AudioFormat(c.out, 48000.0), buffer);
        ASSERT_EQ(out.getNumOfChannels(), static_cast<int>(c.out.size()));
        ASSERT_EQ(out.getNumOfSamples(), 8);
        expectNear(firstSamples(out), c.want);
    }
    // With equal formats the result points at the input's own samples, so a write through one
    // would show in the other.
    Signal32 buffer;
    const Signal32 in = numbered(2, 8);
    const AudioFormat f({S::L, S::R}, 48000.0);
    EXPECT_EQ(convertChannelFormat(in, f, f, buffer).getData(), in.getData()) << "equal layouts share the block";
}

TEST(ReverbOutputStage, StereoSpreadNarrowsTowardsTheSum)
{
    {
        Signal32 s = numbered(2, 4);
        applyStereoSpread(s, 0.0f, AudioFormat({S::L, S::R}, 48000.0));
        // At spread 0 both channels become the sum over the root of the channel count: 3 / 1.414 =
        // 2.121.
        expectNear(firstSamples(s), {3.0f / std::sqrt(2.0f), 3.0f / std::sqrt(2.0f)});
    }
    {
        Signal32 s = numbered(2, 4);
        applyStereoSpread(s, 1.0f, AudioFormat({S::L, S::R}, 48000.0));
        expectNear(firstSamples(s), {1, 2});
    }
    {
        Signal32 s = numbered(1, 4);
        applyStereoSpread(s, 0.0f, AudioFormat({S::M}, 48000.0));
        expectNear(firstSamples(s), {1});
    }
    {
        // LFE (channel 3) is neither summed nor changed; n counts it.
        Signal32 s = numbered(4, 4);
        applyStereoSpread(s, 0.5f, AudioFormat({S::L, S::R, S::C, S::LFE}, 48000.0));
        // The factor is 1 / sqrt(4) = 0.5, so mono = 3. L becomes 0.5 * 3 + 0.5 * 1 = 2, R 2.5 and
        // C 3.
        const float mono = (1 + 2 + 3) * 0.5f;
        expectNear(firstSamples(s), {0.5f * mono + 0.5f, 0.5f * mono + 1.0f, 0.5f * mono + 1.5f, 4.0f});
    }
}

TEST(ReverbOutputStage, SmoothScalingRampsOverOneBlock)
{
    struct Case
    {
        const char* what;
        std::vector<float> gains, previous;
        int channels;
        std::vector<std::vector<float>> want;
    };
    // The ramp is a raised cosine, 0.5 - 0.5 * cos(pi * i / 4) for sample i of 4, so it stops
    // short of the target, which sample 4, the next block's first, would reach. Without one
    // previous gain per new gain there is nothing to ramp from, and the new gains hold for the
    // whole block.
    const Case cases[] = {
        {"ramp up", {1, 1}, {0, 0}, 2, {{0, 0.1464466f, 0.5f, 0.8535534f}, {0, 0.1464466f, 0.5f, 0.8535534f}}},
        {"constant", {0.5f, 2}, {0.5f, 2}, 2, {{0.5f, 0.5f, 0.5f, 0.5f}, {2, 2, 2, 2}}},
        {"mismatched previous: constant", {0.5f, 2}, {1}, 2, {{0.5f, 0.5f, 0.5f, 0.5f}, {2, 2, 2, 2}}},
        {"missing gains are silent", {3}, {3}, 2, {{3, 3, 3, 3}, {0, 0, 0, 0}}},
        {"no gains at all", {}, {1, 1}, 2, {{0, 0, 0, 0}, {0, 0, 0, 0}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        Signal32 s(c.channels, 4, 1.0f);
        applySmoothScaling(c.gains, c.previous, s);
        for (int ch = 0; ch < c.channels; ++ch)
            expectNear(std::vector<float>(s.getReadPointer(ch), s.getReadPointer(ch) + 4),
                       c.want[static_cast<std::size_t>(ch)], 1e-5f);
    }
}

TEST(ReverbOutputStage, DispersionIsAnAllPassWithLogarithmicDelay)
{
    struct Size
    {
        double rate;
        int size;
    };
    // Each size is a power of two that lasts 42 to 64 ms: 2048 / 48000 is 42.7 ms, 512 / 8000 is
    // 64 ms.
    for (const Size& s : {Size{8000, 512}, Size{22050, 1024}, Size{48000, 2048}, Size{96000, 4096}, Size{192000, 8192}})
        EXPECT_EQ(createDispersionResponse(50.0f, s.rate).getNumOfSamples(), s.size) << s.rate;

    // A zero amount leaves the signal unchanged, which as a response is a 1 at sample 0 and zeros
    // after it.
    const Signal32 unit = createDispersionResponse(0.0f, 48000.0);
    for (int i = 0; i < unit.getNumOfSamples(); ++i)
        ASSERT_NEAR(unit.getReadPointer(0)[i], i == 0 ? 1.0f : 0.0f, 1e-6f) << i;

    ASSERT_TRUE(velk::testsupport::havePythonModules("numpy")) << "/usr/bin/python3 with numpy";
    velk::testsupport::TemporaryFolder folder("velk-dispersion");
    ASSERT_TRUE(folder.valid());
    // Prints the largest magnitude error, then the largest error (samples) of
    // the delay between neighbouring bins against D/100 * N * ln(B/i) / ln(B)
    // at the upper bin i, phase differences taken relative to the expected.
    const char* script = R"PY(
import sys, numpy as np
h = np.fromfile(sys.argv[1], dtype=np.float32).astype(np.float64)
D = float(sys.argv[3]); N = len(h); B = N // 2 + 1
H = np.fft.rfft(h)
print(np.max(np.abs(np.abs(H) - 1.0)))
i = np.arange(1, B - 1)
want = D / 100.0 * N * np.log(B / i) / np.log(B)
step = np.angle(H[1:B - 1] / H[0:B - 2])
err = np.angle(np.exp(1j * (step + want * 2 * np.pi / N)))
print(np.max(np.abs(err)) * N / (2 * np.pi))
)PY";
    // With N = 2048, B is 1025 and the delay at bin 1 is D percent of N: 512 samples for 25, 2048
    // for 100. The latter is a full turn of phase per bin, so the script wraps the error before it
    // converts it back to samples.
    for (float d : {25.0f, 100.0f})
    {
        SCOPED_TRACE(d);
        const auto v = reverbtest::runPython(folder, script, createDispersionResponse(d, 48000.0), std::to_string(d));
        ASSERT_EQ(v.size(), 2u);
        EXPECT_LT(v[0], 1e-5);
        EXPECT_LT(v[1], 0.05);
    }
}
