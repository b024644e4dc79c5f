// Chorus: repeatable renders, input channels against output channels, the
// ramps after reset, the signal path against a sample-by-sample model, and
// automation of the modulation that neither repeats audio nor clicks.
#include "dsp/dynamics/Chorus.h"
#include "core/dsp/FirFilter.h"
#include "core/dsp/PhaseRandomization.h"
#include "dsp/dynamics/Lfo.h"
#include "dsp/dynamics/SweptDelay.h"
#include "dsp/dynamics/tests/support/PythonJudge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <algorithm>
#include <functional>
#include <vector>

using namespace velk::audio;
using namespace velk::audio::testing;

namespace
{
constexpr double rate = 48000;

Signal32 render(const Signal32& in, const std::function<void(Chorus&, int)>& automate)
{
    Chorus c;
    EXPECT_TRUE(c.setFormat(AudioFormat(in.getNumOfChannels(), rate), AudioFormat(in.getNumOfChannels(), rate)));
    int block = 0;
    return runBlocks(in, 512, [&](const Signal32& b) {
        automate(c, block++);
        return c.process(b, false);
    });
}

class CountingMeter : public BaseAudioWriter
{
public:
    void write(const Signal32& s) override { samples += s.getNumOfSamples(); }
    long long samples = 0;
};
} // namespace

TEST(Chorus, RendersAreBitIdenticalAndBypassFeedsTheMeters)
{
    const Signal32 in = noise(2, 96000, 3);
    const auto none = [](Chorus&, int) {};
    const Signal32 a = render(in, none), b = render(in, none);
    for (int c = 0; c < 2; ++c)
        ASSERT_EQ(0, std::memcmp(a.getReadPointer(c), b.getReadPointer(c), sizeof(float) * 96000));
    Chorus ch;
    EXPECT_FALSE(ch.setFormat(AudioFormat(2, 44100), AudioFormat(2, 48000)));
    ASSERT_TRUE(ch.setFormat(AudioFormat(2, rate), AudioFormat(2, rate)));
    CountingMeter meter;
    ch.meters.push_back(&meter);
    const Signal32 block = noise(2, 300, 4);
    EXPECT_EQ(ch.process(block, true).getReadPointer(0), block.getReadPointer(0));
    (void)ch.process(block, false);
    EXPECT_EQ(meter.samples, 600);
    EXPECT_EQ(ch.getName(), "Plurivo");
}

TEST(Chorus, InputChannelsBeyondTheOutputsAreDroppedAndMissingOnesSilent)
{
    // Stereo chorus: three input channels render as their first two, one
    // input channel as itself beside silence.
    const Signal32 wide = noise(3, 4096, 21);
    struct Case
    {
        const char* name;
        int inputChannels;
    };
    for (const Case& k : {Case{"three channels in", 3}, Case{"one channel in", 1}})
    {
        SCOPED_TRACE(k.name);
        Signal32 given(k.inputChannels, wide.getNumOfSamples()), expected(2, wide.getNumOfSamples(), 0.0f);
        for (int c = 0; c < k.inputChannels; ++c)
            std::copy(wide.getReadPointer(c), wide.getReadPointer(c) + wide.getNumOfSamples(), given.getWritePointer(c));
        for (int c = 0; c < std::min(2, k.inputChannels); ++c)
            std::copy(wide.getReadPointer(c), wide.getReadPointer(c) + wide.getNumOfSamples(),
                      expected.getWritePointer(c));
        Chorus a, b;
        ASSERT_TRUE(a.setFormat(AudioFormat(2, rate), AudioFormat(2, rate)));
        ASSERT_TRUE(b.setFormat(AudioFormat(2, rate), AudioFormat(2, rate)));
        for (int pos = 0; pos < wide.getNumOfSamples(); pos += 512)
        {
            const Signal32 got = a.process(slice(given, pos, 512), false);
            const Signal32 want = b.process(slice(expected, pos, 512), false);
            ASSERT_EQ(got.getNumOfChannels(), 2);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i)
                    ASSERT_EQ(got.getReadPointer(c)[i], want.getReadPointer(c)[i])
                        << "channel " << c << ", sample " << pos + i;
        }
    }
}

TEST(Chorus, FirstBlockAfterResetTakesItsGainsAndLaterChangesRamp)
{
    const Signal32 in = noise(1, 1000, 5);
    // Dry bypassed and the effect off from the start: the first block after
    // the reset is silent from its first sample, whatever its length.
    Chorus dry;
    dry.setParameterValue(Chorus::BypassDryIndex, 1.0f);
    dry.setParameterValue(Chorus::BypassEffectIndex, 1.0f);
    ASSERT_TRUE(dry.setFormat(AudioFormat(1, rate), AudioFormat(1, rate)));
    const Signal32 silent = dry.process(in, false);
    for (int k = 0; k < 1000; ++k)
        ASSERT_EQ(silent.getReadPointer(0)[k], 0.0f) << k;
    // A change between blocks: the dry weight from 0 to 1 along one raised
    // cosine over the next block.
    dry.setParameterValue(Chorus::BypassDryIndex, 0.0f);
    const Signal32 out = dry.process(in, false);
    for (int k = 0; k < 1000; ++k)
    {
        const float r = float(0.5 - 0.5 * std::cos(M_PI * k / 1000.0));
        ASSERT_NEAR(out.getReadPointer(0)[k], in.getReadPointer(0)[k] * r, 1e-6f) << k;
    }
    // The effect starts from silent lines: its first sample is the dry input.
    Chorus wet;
    ASSERT_TRUE(wet.setFormat(AudioFormat(1, rate), AudioFormat(1, rate)));
    const Signal32 first = wet.process(in, false);
    EXPECT_EQ(first.getReadPointer(0)[0], in.getReadPointer(0)[0]);
    // Unchanged settings do not rebuild the diffusor every block.
    const int updates = wet.getDiffusorUpdates();
    for (int i = 0; i < 10; ++i)
        (void)wet.process(in, false);
    EXPECT_EQ(wet.getDiffusorUpdates(), updates);
}

TEST(Chorus, DepthAutomationNeitherRepeatsNorShiftsTheVoices)
{
    // An impulse every 0.25 s for 10 s; the depth toggles every block
    // between 20.0 % and 20.1 %. Each impulse's echoes must stay within a
    // sample of a render at a fixed 20 %.
    Signal32 in(1, int(rate) * 10, 0.0f);
    for (int k = 0; k < 40; ++k)
        in.getWritePointer(0)[k * 12000 + 100] = 1.0f;
    const Signal32 fixed = render(in, [](Chorus&, int) {});
    const Signal32 toggled = render(in, [](Chorus& c, int b) {
        c.setParameterValue(Chorus::FrequencyModulationDepthIndex, b % 2 ? 20.1f : 20.0f);
    });
    TemporaryFolder folder;
    writeRaw(folder.file("fixed.f32"), fixed);
    writeRaw(folder.file("toggled.f32"), toggled);
    const std::string script =
        "a = np.fromfile('" + folder.file("fixed.f32") + "', dtype=np.float32).astype(float)\n"
        "b = np.fromfile('" + folder.file("toggled.f32") + "', dtype=np.float32).astype(float)\n"
        "worst = 0\n"
        "for k in range(1, 40):\n"
        "    s = k * 12000 + 102\n"
        "    x = a[s:s + 3000]; y = b[s:s + 3000]\n"
        "    c = scipy.signal.correlate(y, x, mode='full')\n"
        "    mid = len(x) - 1\n"
        "    lag = np.argmax(c[mid - 1000:mid + 1001]) - 1000\n"
        "    worst = max(worst, abs(lag))\n"
        "print(worst)\n"
        "print(10 * np.log10(np.sum((a - b) ** 2) / np.sum(a ** 2)))\n";
    const auto v = parseNumbers(runPython(folder, script));
    ASSERT_EQ(v.size(), 2u);
    EXPECT_LE(v[0], 1.0) << "echo lag against the fixed render";
    // A half-sample change of a broadband voice differs by about -17 dB; a
    // block repeated or shifted would differ by 0 dB or more.
    EXPECT_LT(v[1], -10.0) << "difference to the fixed render (dB)";
}

TEST(Chorus, RateAndVoiceCountAutomationAddNoEnergyAboveEightKilohertz)
{
    Signal32 in(2, int(rate) * 4);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < in.getNumOfSamples(); ++i)
            in.getWritePointer(c)[i] = 0.5f * float(std::sin(2 * M_PI * 500 * i / rate));
    TemporaryFolder folder;
    writeRaw(folder.file("fixed.f32"), render(in, [](Chorus&, int) {}));
    writeRaw(folder.file("moving.f32"), render(in, [](Chorus& c, int b) {
                 c.setParameterValue(Chorus::FrequencyModulationRateIndex, 1.0f + 0.05f * float(b % 10));
                 c.setParameterValue(Chorus::AmplitudeModulationRateIndex, 1.0f + 0.07f * float(b % 7));
             }));
    writeRaw(folder.file("counted.f32"), render(in, [](Chorus& c, int b) {
                 c.setParameterValue(Chorus::VoiceCountIndex, float(1 + (b * 7) % 6));
             }));
    const std::string script = "for name in ('fixed', 'moving', 'counted'):\n"
                               "    x = np.fromfile('" + folder.file("") + "' + name + '.f32', dtype=np.float32).astype(float)\n"
                               "    x = x[:len(x) // 2][24000:]\n"
                               "    f, p = scipy.signal.welch(x, fs=48000, nperseg=8192, window='blackmanharris')\n"
                               "    print(10 * np.log10(p[f > 8000].sum() / p[(f > 400) & (f < 600)].sum()))\n";
    const auto v = parseNumbers(runPython(folder, script));
    ASSERT_EQ(v.size(), 3u);
    EXPECT_LT(v[0], -60.0) << "fixed settings";
    EXPECT_LT(v[1], -60.0) << "rates automated";
    EXPECT_LT(v[2], -60.0) << "voice count automated";
}

TEST(Chorus, VoicesAddedLaterDiffuseThePastInputLikeVoicesThereFromTheStart)
{
    // Without modulation every voice is its diffusor response and a fixed
    // delay, so once the change's crossfade block is over, a chorus that
    // grows from three to five voices sounds like one that always had five.
    const Signal32 in = noise(2, 512 * 40, 8);
    const auto still = [](Chorus& c) {
        c.setParameterValue(Chorus::FrequencyModulationDepthIndex, 0.0f);
        c.setParameterValue(Chorus::AmplitudeModulationDepthIndex, 0.0f);
    };
    const Signal32 five = render(in, [&](Chorus& c, int b) {
        if (b == 0)
        {
            still(c);
            c.setParameterValue(Chorus::VoiceCountIndex, 5.0f);
        }
    });
    const Signal32 grown = render(in, [&](Chorus& c, int b) {
        if (b == 0)
        {
            still(c);
            c.setParameterValue(Chorus::VoiceCountIndex, 3.0f);
        }
        if (b == 20)
            c.setParameterValue(Chorus::VoiceCountIndex, 5.0f);
    });
    float peak = 0.0f, worst = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int i = 21 * 512; i < in.getNumOfSamples(); ++i)
        {
            peak = std::max(peak, std::fabs(five.getReadPointer(c)[i]));
            worst = std::max(worst, std::fabs(five.getReadPointer(c)[i] - grown.getReadPointer(c)[i]));
        }

    EXPECT_LT(worst, 1e-4f * peak) << "largest difference after the change's block " << worst << ", peak " << peak;
}

namespace
{
// The signal path written out sample by sample from the parts the chorus is
// made of: the core convolver with each voice's random-phase response, each
// voice's own oscillators read per sample and its swept line written, read
// and stepped per sample; then the sum scaled by 1 / sqrt(N), plus the dry
// input.
Signal32 referenceChorus(const Signal32& in, int voices, int blockLength)
{
    const int channels = in.getNumOfChannels(), length = in.getNumOfSamples();
    const AudioFormat format(channels, rate);
    const int taps = int(float(rate) * 0.015f);
    int transform = 1;
    while (transform < 2 * taps)
        transform *= 2;
    const Signal32 flat(1, transform / 2 + 1, 1.0f);
    std::vector<Signal32> responses;
    for (int i = 0; i < voices; ++i)
    {
        PhaseRandomization p;
        p.initPhaseDistribution(format, 0.015f, 0.5f, i);
        responses.push_back(p.getCoefficients(flat));
    }
    FirFilter diffusor;
    diffusor.setMultipleIRs(responses);
    std::vector<dynamics::Lfo> sweeps(static_cast<size_t>(voices)), envelopes(static_cast<size_t>(voices));
    std::vector<dynamics::SweptDelay> lines(static_cast<size_t>(voices));
    for (int i = 0; i < voices; ++i)
    {
        const float phase = float(2.0 * M_PI * double(i) / double(voices));
        sweeps[size_t(i)].prepare(1, rate, phase);
        sweeps[size_t(i)].configure(dynamics::Lfo::Sine, 1.0, 1.0);
        envelopes[size_t(i)].prepare(channels, rate, phase);
        envelopes[size_t(i)].configure(dynamics::Lfo::Sine, 1.0, 0.0);
        lines[size_t(i)].prepare(channels, int(std::ceil(0.02 * rate)) + 8);
    }
    const double depth = 0.2 * 5.0 / 1000.0 * rate; // 20 % at 1 Hz: 1 ms
    const float scale = std::sqrt(1.0f / float(voices));
    Signal32 out(channels, length, 0.0f);
    for (int start = 0; start < length; start += blockLength)
    {
        const int n = std::min(blockLength, length - start);
        Signal32 block(channels, n);
        for (int c = 0; c < channels; ++c)
            std::copy(in.getReadPointer(c) + start, in.getReadPointer(c) + start + n, block.getWritePointer(c));
        const std::vector<Signal32> diffused = diffusor.processMultiple(block);
        for (int k = 0; k < n; ++k)
        {
            std::vector<float> wet(size_t(channels), 0.0f);
            for (int v = 0; v < voices; ++v)
            {
                const double delay =
                    dynamics::SweptDelay::minimumDelay + depth * (1.0 - double(sweeps[size_t(v)].value(0)));
                for (int c = 0; c < channels; ++c)
                {
                    const float g = std::sqrt(std::max(0.0f, 1.0f + 0.5f * envelopes[size_t(v)].value(c)));
                    lines[size_t(v)].write(c, diffused[size_t(v)].getReadPointer(c)[k] * g);
                    wet[size_t(c)] += lines[size_t(v)].read(c, delay);
                }
                lines[size_t(v)].step();
                sweeps[size_t(v)].advance();
                envelopes[size_t(v)].advance();
            }
            for (int c = 0; c < channels; ++c)
                out.getWritePointer(c)[start + k] = block.getReadPointer(c)[k] + wet[size_t(c)] * scale;
        }
    }
    return out;
}
} // namespace

TEST(Chorus, TheResultDoesNotDependOnHowTheHostCutsTheBlocks)
{
    // Levels away from 0 dB, so that a first block that ramped from other
    // gains would show; a change of a level between blocks is not part of it.
    const Signal32 in = noise(2, 12000, 9);
    const auto render = [&](int blockLength) {
        Chorus chorus;
        chorus.setParameterValue(Chorus::DryLevelIndex, -6.0f);
        chorus.setParameterValue(Chorus::EffectLevelIndex, -3.0f);
        chorus.setParameterValue(Chorus::VoiceCountIndex, 6.0f);
        chorus.setEstimatedBlockSize(512);
        EXPECT_TRUE(chorus.setFormat(AudioFormat(2, rate), AudioFormat(2, rate)));
        chorus.reset();
        Signal32 out(2, in.getNumOfSamples());
        for (int start = 0; start < in.getNumOfSamples(); start += blockLength)
        {
            const int n = std::min(blockLength, in.getNumOfSamples() - start);
            Signal32 block(2, n);
            for (int c = 0; c < 2; ++c)
                std::copy(in.getReadPointer(c) + start, in.getReadPointer(c) + start + n, block.getWritePointer(c));
            const Signal32 y = chorus.process(block, false);
            for (int c = 0; c < 2; ++c)
                std::copy(y.getReadPointer(c), y.getReadPointer(c) + n, out.getWritePointer(c) + start);
        }
        return out;
    };
    const Signal32 reference = render(256);
    for (int blockLength : {512, 1000, 4096})
    {
        const Signal32 other = render(blockLength);
        float worst = 0.0f;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < in.getNumOfSamples(); ++i)
                worst = std::max(worst, std::fabs(other.getReadPointer(c)[i] - reference.getReadPointer(c)[i]));
        EXPECT_LT(worst, 1e-5f) << "blocks of " << blockLength;
    }
}

TEST(Chorus, BlocksEqualTheSignalPathRunSampleBySample)
{
    struct Case
    {
        const char* name;
        int channels, voices, block;
        int announced; // 0: no estimated block size
    };
    // Channel pairs share transforms (and a third channel goes alone); the
    // voices share their leader's oscillators. Blocks of the announced size
    // in one or two channels go from each transform straight to its voice;
    // others through the diffusor's outputs, a chunk of the block at a time.
    const Case cases[] = {{"stereo, six voices", 2, 6, 512, 512},
                          {"three channels, five voices", 3, 5, 256, 256},
                          {"mono, one voice, unannounced blocks", 1, 1, 300, 0},
                          {"mono, two voices, announced blocks", 1, 2, 512, 512},
                          {"stereo, four voices, blocks of four announced ones", 2, 4, 1024, 256}};
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        const Signal32 in = noise(k.channels, 24000, 9);
        Chorus c;
        if (k.announced > 0)
            c.setEstimatedBlockSize(k.announced);
        c.setParameterValue(Chorus::VoiceCountIndex, float(k.voices));
        ASSERT_TRUE(c.setFormat(AudioFormat(k.channels, rate), AudioFormat(k.channels, rate)));
        const Signal32 ours = runBlocks(in, k.block, [&](const Signal32& b) { return c.process(b, false); });
        const Signal32 reference = referenceChorus(in, k.voices, k.block);
        float worst = 0.0f, peak = 0.0f;
        for (int ch = 0; ch < k.channels; ++ch)
            for (int i = 0; i < in.getNumOfSamples(); ++i)
            {
                peak = std::max(peak, std::fabs(reference.getReadPointer(ch)[i]));
                worst = std::max(worst, std::fabs(ours.getReadPointer(ch)[i] - reference.getReadPointer(ch)[i]));
            }
        // Float rounding: the oscillators' values agree within 1e-12 but may
        // round to neighbouring floats, which moves a 48-sample sweep by
        // 3e-6 samples (about that much of white noise's steps).
        EXPECT_LT(worst, 1e-5f * peak) << "largest difference " << worst << ", peak " << peak;
    }
}
