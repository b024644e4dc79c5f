/*
 * Checks a RetouchProcessor at two levels: as a stream, where runThrough feeds blocks and the
 * output is compared with the input sample by sample, and as a frame hook, where one spectrum goes
 * in and the returned magnitudes are inspected. Both depend on setFormat being called first, since
 * frame size, window and reference spectrum follow from the format. Each test builds its own
 * processors and draws its noise from fixed seeds, so no state passes between tests and a failure
 * repeats exactly.
 */
#include "dsp/restoration/RetouchProcessor.h"

#include "dsp/restoration/tests/support/TestFormats.h"
#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace velk;
using namespace velk::audio;

namespace
{
using velk::testing::rectangle;
using velk::testing::uniformNoise;



// Everything the processor delivers for the input, fed in blocks, with
// silence after it until as many frames came out as went in.
Signal32 runThrough(RetouchProcessor& p, const Signal32& input, int block = 2048)
{
    const int channels = input.getNumOfChannels();
    const int n = input.getNumOfSamples();
    Signal32 out(channels, n);
    int produced = 0;
    // The second bound stops the loop after about 64 blocks of silence, so a processor that
    // delivers too little fails the count check below instead of looping forever.
    for (int fed = 0; produced < n && fed < n + 64 * block; fed += block)
    {
        // The zero fill supplies the silence: with 30000 samples and blocks of 2048, the block
        // starting at 28672 carries 1328 input samples and 720 zeros.
        Signal32 piece(channels, block, 0.0f);
        for (int c = 0; c < channels; ++c)
            for (int k = 0; k < block && fed + k < n; ++k)
                piece.getWritePointer(c)[k] = input.getReadPointer(c)[fed + k];
        const Signal32 y = p.process(piece, false);
        // A call may return fewer frames than it was given, or none, so the returned length drives
        // the copy and anything beyond n is dropped.
        for (int k = 0; k < y.getNumOfSamples() && produced < n; ++k, ++produced)
            for (int c = 0; c < channels; ++c)
                out.getWritePointer(c)[produced] = y.getReadPointer(c)[k];
    }
    // EXPECT rather than ASSERT, because gtest's fatal assertions cannot be used in a function
    // that returns a value.
    EXPECT_EQ(produced, n);
    return out;
}

ComplexSignal32 randomSpectrum(int bins, unsigned seed)
{
    std::mt19937 rng(seed);
    // Magnitudes start at 0.01, not 0, so every bin has a defined phase and can be divided by;
    // phases within 3 rad stay inside one turn.
    std::uniform_real_distribution<float> u(0.01f, 1.0f), phase(-3.0f, 3.0f);
    ComplexSignal32 s(1, bins);
    for (int i = 0; i < bins; ++i)
        s.getWritePointer(0)[i] = std::polar(u(rng), phase(rng));
    return s;
}
} // namespace

TEST(RetouchProcessor, SizesLatencyAndFormats)
{
    RetouchProcessor p;
    ASSERT_TRUE(p.setFormat(AudioFormat(1, 44100.0), AudioFormat(1, 44100.0)));
    EXPECT_EQ(p.getFftSize(), 2048);
    EXPECT_EQ(p.getHopSize(), 512);
    EXPECT_EQ(p.getProcessingInfo().blockLatency, 1024);
    EXPECT_EQ(p.getName(), "Retouch");
    ASSERT_TRUE(p.setFormat(AudioFormat(2, 48000.0), AudioFormat(2, 48000.0)));
    EXPECT_EQ(p.getHopSize(), 512);

    struct Case
    {
        AudioFormat in, out;
        bool accepted;
    };
    // The first two rows bracket the lowest accepted rate; the last two differ between input and
    // output in channel count alone and in rate alone, so each refusal has a single cause.
    for (const Case& c : { Case { AudioFormat(1, 99.0), AudioFormat(1, 99.0), false },
                           Case { AudioFormat(1, 100.0), AudioFormat(1, 100.0), true },
                           Case { AudioFormat(1, 44100.0), AudioFormat(2, 44100.0), false },
                           Case { AudioFormat(1, 44100.0), AudioFormat(1, 48000.0), false } })
        EXPECT_EQ(RetouchProcessor().setFormat(c.in, c.out), c.accepted) << c.in.sampleRate;
}

TEST(RetouchProcessor, StrengthZeroPassesTheInput)
{
    const Signal32 input = uniformNoise(2, 30000, 3);
    for (const int direction : { 0, 1 })
    {
        SCOPED_TRACE(direction);
        RetouchProcessor p;
        ASSERT_TRUE(p.setFormat(AudioFormat(2, 44100.0), AudioFormat(2, 44100.0)));
        // A reference is supplied for both directions, yet StrengthIndex is left alone, so what is
        // tested is the strength a new processor starts with.
        p.setReferenceSignal(uniformNoise(2, 2048, 9), 1000.0f);
        p.setParameterValue(RetouchProcessor::DirectionIndex, float(direction), nullptr, false);
        // The region spans the whole input in time, so unchanged audio cannot be explained by the
        // region missing it.
        p.setFilterGeometry(rectangle(0, 30000, 500.0f, 5000.0f));
        const Signal32 out = runThrough(p, input);
        float worst = 0.0f;
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < 30000; ++k)
                worst = std::max(worst, std::fabs(out.getReadPointer(c)[k] - input.getReadPointer(c)[k]));
        EXPECT_LT(worst, 1e-6f);
    }
}

TEST(RetouchProcessor, FrameHookEdgeCases)
{
    const int bins = 1025;
    const ComplexSignal32 x = randomSpectrum(bins, 4);
    const Signal32 frame(1, 2048, 0.0f);
    // No geometry is set here, and the first case still expects every bin to change: without a
    // region the retouch covers the whole spectrum.
    auto make = [](int direction, int method, float strength, float frequency, bool reference) {
        auto p = std::make_unique<RetouchProcessor>();
        p->setFormat(AudioFormat(1, 44100.0), AudioFormat(1, 44100.0));
        p->setParameterValue(RetouchProcessor::DirectionIndex, float(direction), nullptr, false);
        p->setParameterValue(RetouchProcessor::MethodIndex, float(method), nullptr, false);
        p->setParameterValue(RetouchProcessor::StrengthIndex, strength, nullptr, false);
        // Without a reference, 100 samples are passed, fewer than the 2048 of a frame, and
        // direction 0 is then expected to have no spectrum to work toward.
        p->setReferenceSignal(reference ? uniformNoise(1, 2048, 5) : Signal32(1, 100, 0.0f), frequency);
        return p;
    };
    struct Case
    {
        const char* name;
        int direction, method;
        float strength, frequency;
        bool reference;
        std::function<void(const ComplexSignal32& y)> check;
    };
    const std::vector<Case> cases {
        { "direction 1, full strength, boosting: every bin takes the reference bin's magnitude", 1, 1, 100.0f,
          1000.0f, false,
          [&](const ComplexSignal32& y) {
              // 2048 * 1000 / 44100 is 46.4, truncated to bin 46; rounding differently from the
              // processor would compare against another random magnitude.
              const int q = int(2048.0f * 1000.0f / 44100.0f);
              for (int i = 0; i < bins; ++i)
                  ASSERT_NEAR(std::abs(y.getReadPointer(0)[i]), std::abs(x.getReadPointer(0)[q]), 1e-4f) << i;
          } },
        { "method 0 never raises a magnitude", 1, 0, 100.0f, 1000.0f, false,
          [&](const ComplexSignal32& y) {
              for (int i = 0; i < bins; ++i)
                  ASSERT_LE(std::abs(y.getReadPointer(0)[i]), std::abs(x.getReadPointer(0)[i]) * 1.0001f) << i;
          } },
        { "a reference frequency at or above half the rate uses the last bin", 1, 1, 100.0f, 44100.0f, false,
          [&](const ComplexSignal32& y) {
              // 44100 Hz would map to bin 2048, while the last of the 1025 bins is 1024.
              for (int i = 0; i < bins; ++i)
                  ASSERT_NEAR(std::abs(y.getReadPointer(0)[i]), std::abs(x.getReadPointer(0)[bins - 1]), 1e-4f);
          } },
        { "direction 0 without a reference spectrum passes the frame", 0, 1, 100.0f, 0.0f, false,
          [&](const ComplexSignal32& y) {
              for (int i = 0; i < bins; ++i)
                  ASSERT_EQ(y.getReadPointer(0)[i], x.getReadPointer(0)[i]);
          } },
        { "direction 0 at full strength takes the reference magnitudes", 0, 1, 100.0f, 0.0f, true,
          [&](const ComplexSignal32& y) {
              // The reference frame's own spectrum, windowed like a frame.
              RetouchProcessor probe;
              // The probe processes nothing; setting its format is enough to obtain the analysis
              // window.
              probe.setFormat(AudioFormat(1, 44100.0), AudioFormat(1, 44100.0));
              // Length and seed must match the reference built in make, or the expected magnitudes
              // belong to other noise.
              const Signal32 ref = uniformNoise(1, 2048, 5);
              Signal32 windowed(1, 2048);
              for (int k = 0; k < 2048; ++k)
                  windowed.getWritePointer(0)[k] = ref.getReadPointer(0)[k] * probe.getAnalysisWindow().getReadPointer(0)[k];
              FourierTransform fft;
              ComplexSignal32 r;
              fft.forwardReal(windowed, r);
              for (int i = 0; i < bins; ++i)
                  ASSERT_NEAR(std::abs(y.getReadPointer(0)[i]), std::abs(r.getReadPointer(0)[i]),
                              1e-4f * std::max(1.0f, std::abs(r.getReadPointer(0)[i])));
          } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto p = make(c.direction, c.method, c.strength, c.frequency, c.reference);
        const auto out = p->process(x, frame, false);
        ASSERT_EQ(out.size(), 1u);
        c.check(out.front());
    }
}

TEST(RetouchProcessor, OutsideTheRegionTheAudioPasses)
{
    // A region far from the audio's time: nothing changes, whatever the strength.
    const Signal32 input = uniformNoise(1, 20000, 6);
    RetouchProcessor p;
    ASSERT_TRUE(p.setFormat(AudioFormat(1, 44100.0), AudioFormat(1, 44100.0)));
    p.setParameterValue(RetouchProcessor::DirectionIndex, 1.0f, nullptr, false);
    p.setParameterValue(RetouchProcessor::StrengthIndex, 100.0f, nullptr, false);
    p.setReferenceSignal(Signal32(), 500.0f);
    // The region starts at sample 500000, while runThrough feeds at most 20000 + 64 * 2048 =
    // 151072 samples, so even the trailing silence stays clear of it.
    p.setFilterGeometry(rectangle(500000, 600000, 100.0f, 20000.0f));
    const Signal32 out = runThrough(p, input);
    float worst = 0.0f;
    for (int k = 0; k < 20000; ++k)
        worst = std::max(worst, std::fabs(out.getReadPointer(0)[k] - input.getReadPointer(0)[k]));
    EXPECT_LT(worst, 1e-6f);
}
