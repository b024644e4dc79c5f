// Flanger and phaser: notch positions of the phaser on white noise, the
// flanger's sweep under automation, and the safe paths (bypass, no format).
#include "dsp/dynamics/Lfo.h"
#include "dsp/dynamics/Modulation.h"
#include "dsp/dynamics/tests/support/PythonJudge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

using namespace velk::audio;
using namespace velk::audio::testing;

namespace
{
// Writes the values as a Python list literal. The comma after the last element is valid there, and
// no values give "[]".
std::string list(const std::vector<double>& v)
{
    std::string s = "[";
    for (double x : v)
        s += std::to_string(x) + ",";
    return s + "]";
}
} // namespace

// Estimates the phaser's magnitude response from noise in and out, then looks for the minimum
// within 10 % of each designed notch. At depth zero the modulation does not move the notches, so
// one estimate over four seconds holds for the whole signal.
TEST(Modulation, PhaserAtDepthZeroNotchesWhereTheFiveStagesAreDesigned)
{
    struct Case
    {
        double rate;
        std::vector<double> notches;
    };
    // At 8 kHz the stages above 0.45 of the rate are designed at 3600 Hz.
    const Case cases[] = {
        {48000, {500, 1000, 2000, 4000, 8000}},
        {22050, {500, 1000, 2000, 4000, 8000}},
        {8000, {500, 1000, 2000, 3600}},
    };
    TemporaryFolder folder;
    for (const auto& c : cases)
    {
        Modulation m;
        m.setParameterValue(Modulation::EffectModeIndex, 1.0f);
        m.setParameterValue(Modulation::ModulationDepthIndex, 0.0f);
        // The dry signal would fill the notches when added to the filtered one. At -60 dB it is
        // scaled to 0.001 and leaves the minima visible.
        m.setParameterValue(Modulation::DryLevelIndex, -60.0f);
        ASSERT_TRUE(m.setFormat(AudioFormat(1, c.rate), AudioFormat(1, c.rate)));
        const Signal32 in = noise(1, int(c.rate) * 4, 11);
        const Signal32 out = runBlocks(in, 500, [&](const Signal32& b) { return m.process(b, false); });
        writeRaw(folder.file("in.f32"), in);
        writeRaw(folder.file("out.f32"), out);
        // Cross spectrum over input spectrum gives the response with the shape of the noise
        // divided out. A segment of 16384 samples at 48 kHz has bins about 2.9 Hz apart, fine
        // enough for the 2 % tolerance at 500 Hz, which is 10 Hz. The script prints found over
        // designed frequency, so 1 is exact.
        const std::string script =
            "x = np.fromfile('" + folder.file("in.f32") + "', dtype=np.float32).astype(float)\n"
            "y = np.fromfile('" + folder.file("out.f32") + "', dtype=np.float32).astype(float)\n"
            "fs = " + std::to_string(c.rate) + "\n"
            "f, pxy = scipy.signal.csd(x, y, fs=fs, nperseg=16384)\n"
            "f, pxx = scipy.signal.welch(x, fs=fs, nperseg=16384)\n"
            "H = np.abs(pxy / pxx)\n"
            "for e in " + list(c.notches) + ":\n"
            "    band = (f > e * 0.9) & (f < e * 1.1)\n"
            "    k = np.argmin(H[band])\n"
            "    print(f[band][k] / e)\n";
        const auto ratios = parseNumbers(runPython(folder, script));
        // A script that failed prints too few numbers, and this stops the test before they are
        // paired with the notches.
        ASSERT_EQ(ratios.size(), c.notches.size()) << c.rate;
        for (size_t i = 0; i < ratios.size(); ++i)
            EXPECT_NEAR(ratios[i], 1.0, 0.02) << c.notches[i] << " Hz at " << c.rate;
        // The reported frequency follows its own limit of 0.495 of the rate, 3960 Hz at 8 kHz, not
        // the 0.45 used for the filter design.
        for (int s = 0; s < Modulation::numStages; ++s)
            EXPECT_LE(m.getNotchFrequency(0, s), 0.495 * c.rate);
    }
}

TEST(Modulation, FlangerKeepsSweepingWhileItsDepthIsAutomated)
{
    // White noise plus itself delayed: each frame's autocorrelation peaks at
    // the current delay, whose comb notches lie at (k + 1/2) / delay. The
    // delay must swing at the modulation frequency although the depth is
    // rewritten every block.
    const double rate = 48000;
    Modulation m;
    m.setParameterValue(Modulation::DelayTimeIndex, 1.0f);
    m.setParameterValue(Modulation::ModulationDepthIndex, 50.0f);
    m.setParameterValue(Modulation::ModulationFrequencyIndex, 0.5f);
    ASSERT_TRUE(m.setFormat(AudioFormat(1, rate), AudioFormat(1, rate)));
    const Signal32 in = noise(1, int(rate) * 10, 5);
    int blockIndex = 0;
    const Signal32 out = runBlocks(in, 512, [&](const Signal32& b) {
        // The depth alternates between 50.2 and 50 from block to block, so each block brings a
        // real change. If a change restarted the modulation, the delay would hardly leave its
        // starting point.
        m.setParameterValue(Modulation::ModulationDepthIndex, (blockIndex++ % 2) ? 50.0f : 50.2f);
        return m.process(b, false);
    });
    TemporaryFolder folder;
    writeRaw(folder.file("out.f32"), out);
    // Each frame of 1024 samples is padded to 2048 so that its autocorrelation does not wrap
    // round. Lags under 20 are skipped because the peak at lag zero would always win. The delays
    // found form a series at 48000 / 1024 = 46.9 values per second, whose strongest frequency is
    // the sweep. The 5th and 95th percentiles give the width without letting single misread frames
    // decide it.
    const std::string script =
        "y = np.fromfile('" + folder.file("out.f32") + "', dtype=np.float32).astype(float)\n"
        "F = 1024\n"
        "d = []\n"
        "for s in range(0, len(y) - F, F):\n"
        "    seg = y[s:s + F]\n"
        "    S = np.fft.rfft(seg, 2 * F)\n"
        "    r = np.fft.irfft(np.abs(S) ** 2)[:400]\n"
        "    k = 20 + np.argmax(r[20:400])\n"
        "    d.append(k)\n"
        "d = np.array(d, dtype=float)\n"
        "t = (np.arange(len(d)) + 0.5) * F / 48000.0\n"
        "spec = np.abs(np.fft.rfft((d - d.mean()) * np.hanning(len(d)), 8 * len(d)))\n"
        "freqs = np.fft.rfftfreq(8 * len(d), F / 48000.0)\n"
        "print(freqs[np.argmax(spec)])\n"
        "print(np.percentile(d, 95) - np.percentile(d, 5))\n";
    const auto v = parseNumbers(runPython(folder, script));
    ASSERT_EQ(v.size(), 2u);
    // Ten seconds hold five cycles at 0.5 Hz, enough to tell the sweep rate within a tenth of it.
    EXPECT_NEAR(v[0], 0.5, 0.05) << "sweep frequency";
    // The delay swings over twice 2.5 ms (240 samples); frames smear it a little.
    EXPECT_GT(v[1], 200.0) << "sweep width in samples";
}

TEST(Modulation, SafePathsReturnTheInput)
{
    const Signal32 in = noise(2, 300, 9);
    Modulation unformatted;
    // Comparing addresses, not values, shows that the returned signal shares the input's buffer
    // and nothing was copied or altered.
    EXPECT_EQ(unformatted.process(in, false).getReadPointer(0), in.getReadPointer(0));
    Modulation m;
    EXPECT_FALSE(m.setFormat(AudioFormat(2, 44100), AudioFormat(2, 48000)));
    ASSERT_TRUE(m.setFormat(AudioFormat(2, 48000), AudioFormat(2, 48000)));
    EXPECT_EQ(m.process(in, true).getReadPointer(1), in.getReadPointer(1));
    // The mode is switched on a processor that is already running. With the effect at -60 dB, a
    // factor of 0.001, either mode must leave the input nearly as it was.
    for (int mode : {0, 1})
    {
        m.setParameterValue(Modulation::EffectModeIndex, float(mode));
        m.setParameterValue(Modulation::EffectLevelIndex, -60.0f);
        const Signal32 out = m.process(in, false);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 300; ++i)
                ASSERT_NEAR(out.getReadPointer(c)[i], in.getReadPointer(c)[i], 2e-3f) << mode;
    }
    EXPECT_EQ(m.getName(), "Modulate");
}

namespace
{
// The phaser as designed stage after stage: every 16-sample piece designs
// the five notches at 500 x 2^(m + s) with their own exp2, sin and cos, and
// each stage filters the rounded output of the one before.
Signal32 referencePhaser(const Signal32& in, double rate, float depth, float frequency, int block)
{
    // Filter state lives across pieces and blocks, while coefficients are designed anew for each
    // piece and channel. Pieces restart at every block: a block of 37 samples is cut into 16, 16
    // and 5. The caller must therefore pass the same block length as it gives the processor.
    const int channels = in.getNumOfChannels(), length = in.getNumOfSamples();
    dynamics::Lfo lfo;
    lfo.prepare(channels, rate, 0.0f);
    lfo.configure(dynamics::Lfo::Sine, frequency, 0.0);
    std::vector<std::array<double, 10>> state(static_cast<size_t>(channels), std::array<double, 10>{}); // s1, s2 per stage
    Signal32 out(channels, length);
    for (int start = 0; start < length; start += block)
    {
        const int n = std::min(block, length - start);
        for (int p = 0; p < n; p += Modulation::pieceLength)
        {
            const int w = std::min(Modulation::pieceLength, n - p);
            for (int c = 0; c < channels; ++c)
            {
                float piece[Modulation::pieceLength];
                const float* x = in.getReadPointer(c) + start + p;
                std::copy(x, x + w, piece);
                // The modulation is in octaves: depth 100 with the oscillator at 1 gives m = 1,
                // which puts stage 2 at 500 * 2^3 = 4000 Hz.
                const double m = double(depth) / 100.0 * double(lfo.value(c));
                for (int s = 0; s < Modulation::numStages; ++s)
                {
                    const double f = 500.0 * std::exp2(m + double(s));
                    // Two limits follow one another. At 8 kHz with m = 0, stage 4 asks for 8000
                    // Hz, is held at 3960 and then designed at 0.45 of the rate, 3600 Hz.
                    const double centre = f < 1.0 ? 1.0 : std::min(f, 0.495 * rate);
                    const double omega = 2.0 * M_PI * std::min(centre / rate, 0.45);
                    const double alpha = std::sin(omega) / 2.0, a0 = 1.0 + alpha;
                    // For this notch the last feed-forward coefficient equals b0 and the first
                    // feedback one equals b1, so three numbers describe all five.
                    const double b0 = 1.0 / a0, b1 = -2.0 * std::cos(omega) / a0, a2 = (1.0 - alpha) / a0;
                    double& s1 = state[size_t(c)][size_t(2 * s)];
                    double& s2 = state[size_t(c)][size_t(2 * s + 1)];
                    for (int i = 0; i < w; ++i)
                    {
                        const double v = piece[i];
                        const double y = b0 * v + s1;
                        // s1 needs the old s2, so it has to be updated before s2 is overwritten.
                        s1 = b1 * v - b1 * y + s2;
                        s2 = b0 * v - a2 * y;
                        // Rounding to float between stages is part of the reference; the state
                        // itself stays in double.
                        piece[i] = float(y);
                    }
                }
                for (int i = 0; i < w; ++i)
                    out.getWritePointer(c)[start + p + i] = x[i] + piece[i];
            }
            // The oscillator moves on after all channels have read it, so they share the same
            // moment, and by w rather than a full piece, so short pieces do not speed it up.
            lfo.advance(w);
        }
    }
    return out;
}
} // namespace

TEST(Modulation, PhaserMatchesTheStageByStageDesign)
{
    // Full depth sweeps every stage over two octaves; at 22.05 kHz the top
    // stage reaches the 0.45 limit for part of each cycle, at 8 kHz two do.
    struct Case
    {
        double rate;
        int channels, block;
        float depth, frequency;
    };
    // The cases include block lengths that are no multiple of the piece length, among them 37 and
    // 300, so shortened pieces are compared too.
    for (const Case c : {Case{48000, 2, 512, 100.0f, 3.0f}, Case{22050, 3, 300, 100.0f, 7.0f},
                         Case{8000, 1, 37, 60.0f, 10.0f}, Case{48000, 2, 512, 20.0f, 1.0f},
                         Case{44100, 2, 3000, 70.0f, 2.0f}})
    {
        SCOPED_TRACE(::testing::Message() << c.rate << " Hz, " << c.channels << " channels");
        Modulation m;
        m.setParameterValue(Modulation::EffectModeIndex, 1.0f);
        m.setParameterValue(Modulation::ModulationDepthIndex, c.depth);
        m.setParameterValue(Modulation::ModulationFrequencyIndex, c.frequency);
        ASSERT_TRUE(m.setFormat(AudioFormat(c.channels, c.rate), AudioFormat(c.channels, c.rate)));
        const Signal32 in = noise(c.channels, int(c.rate), 21);
        const Signal32 ours = runBlocks(in, c.block, [&](const Signal32& b) { return m.process(b, false); });
        const Signal32 want = referencePhaser(in, c.rate, c.depth, c.frequency, c.block);
        ASSERT_EQ(ours.getNumOfSamples(), want.getNumOfSamples());
        // The largest difference over all channels and samples is kept, so one bad stretch cannot
        // be averaged away.
        double worst = 0.0;
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < want.getNumOfSamples(); ++i)
                worst = std::max(worst, double(std::fabs(ours.getReadPointer(ch)[i] - want.getReadPointer(ch)[i])));
        // The stages' angles come from the double-angle rules: equal to the
        // direct design within a few units of the last place.
        EXPECT_LT(worst, 1e-5);
    }
}
