// High-frequency synthesis: sizes and refused formats, silence, bypass with
// moving displays, the level and filter parameters, a tone kept, and the top
// octave rebuilt after sox's low-pass and brick-wall filters, beside ffmpeg's
// aexciter and against a numpy model of the whole frame chain.
#include <gtest/gtest.h>

#include "bench/LockProbe.h"
#include "core/tests/support/AllocationCounter.h"
#include "dsp/restoration/HighFrequencySynthesis.h"
#include "support/ExternalTools.h"
#include "support/TestFormats.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using velk::audio::AudioFormat;
using velk::audio::HighFrequencySynthesis;
using velk::audio::Signal32;
using namespace velk::testing;

namespace
{
constexpr double pi = std::numbers::pi;
constexpr double rate = 44100.0;

// Mono through the processor, aligned with the input and of its length.
std::vector<float> run(HighFrequencySynthesis& p, const std::vector<float>& x, bool bypass = false,
                       int blockLength = 1024)
{
    // The processor isn't reset, so its state carries over from one run to the next; a test that
    // needs a fresh start resets it or makes a new one.
    const int length = int(x.size());
    // Feeding blockLatency extra zeros pushes out the last input samples, which would otherwise
    // stay inside the processor.
    const int padded = length + p.getProcessingInfo().blockLatency;
    std::vector<float> out;
    for (int start = 0; start < padded; start += blockLength)
    {
        const int n = std::min(blockLength, padded - start);
        Signal32 block(1, n, 0.0f);
        for (int i = 0; i < n && start + i < length; ++i)
            block.getWritePointer(0)[i] = x[size_t(start + i)];
        const Signal32 y = p.process(block, bypass);
        if (y.getNumOfSamples() > 0)
            out.insert(out.end(), y.getReadPointer(0), y.getReadPointer(0) + y.getNumOfSamples());
    }
    // Cuts what exceeds the input's length, or fills with zeros if less came out, so callers can
    // compare index by index.
    out.resize(size_t(length), 0.0f);
    return out;
}

// Gaussian noise whose standard deviation is the wanted RMS level. The fixed seed makes a test
// repeatable, and different seeds keep signals unrelated.
std::vector<float> whiteNoise(size_t n, unsigned seed, double rmsLevel)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> d(0.0, rmsLevel);
    std::vector<float> x(n);
    for (float& v : x)
        v = float(d(rng));
    return x;
}

// Energies (dB) in frequency bands, measured by numpy over the whole file.
const char* bandEnergies = R"PY(
import sys, numpy as np
for path in sys.argv[1:]:
    x = np.fromfile(path, dtype=np.float32).astype(np.float64)
    X = np.abs(np.fft.rfft(x)) ** 2; f = np.fft.rfftfreq(len(x), 1 / 44100.0)
    hi = X[(f >= 11000) & (f <= 16000)].sum(); lo = X[(f > 20) & (f < 7000)].sum()
    print(10 * np.log10(hi + 1e-30), 10 * np.log10(lo + 1e-30))
)PY";

// The frame chain from its formulas: priming, asymmetric analysis window,
// 2-hop Hann synthesis, the envelope, octave map, shaping and gain.
const char* model = R"PY(
import sys, numpy as np
x = np.fromfile(sys.argv[1], dtype=np.float32).astype(np.float64); fs = float(sys.argv[3])
dry, wet = 10 ** (float(sys.argv[4]) / 20), 10 ** (float(sys.argv[5]) / 20)
d = int(np.trunc(fs / 100)); e = 1
while e < d: e *= 2
N = e if e - d < abs(e / 2 - d) else e // 2
H = N // 4; B = N // 2 + 1
n = np.arange(N); xx = (n + 0.5) / N
w = np.sqrt(0.5 - 0.5 * np.cos(2 * np.pi * xx * xx)).astype(np.float32).astype(np.float64)
s = np.zeros(N); m = np.arange(2 * H); s[N - 2 * H:] = 0.5 - 0.5 * np.cos(2 * np.pi * (m + 0.5) / (2 * H))
s = s / w; g = 2 / w.sum(); w = w * g; s = s / (g * N)
f = np.arange(B) * fs / N
def hp(fc, order):
    r = np.zeros(B); pos = f > 0; xr = (fc / f[pos]) ** 2; r[pos] = 1 / np.sqrt(xr ** order + 1); return r
def lp(fc, order):
    xr = (f / fc) ** 2; return 1 / np.sqrt(xr ** order + 1)
curve = hp(10000, 48 / 6) * lp(20000, 48 / 6)
L = B // 20 if B // 20 >= 4 else 3
hann = 0.5 - 0.5 * np.cos(2 * np.pi * (np.arange(L) + 0.5) / L); hann /= hann.sum()
g9 = 0.5 - 0.5 * np.cos(2 * np.pi * (np.arange(9) + 0.5) / 9); g9 /= g9.sum()
def smooth(h, v):
    Lh = len(h); before = (Lh - 1) // 2; after = Lh - 1 - before
    ext = np.concatenate([np.full(before, v[0]), v, np.full(after, v[-1])])
    return np.array([np.dot(h, ext[j:j + Lh][::-1]) for j in range(len(v))])
def octave(v):
    out = np.empty(B)
    for i in range(B):
        b = i // 2; t = (i + 1) // 2
        if t < B - 1: u = i / 2 - b; out[i] = v[b] if u <= 0 else (1 - u) * v[b] + u * v[b + 1]
        else: out[i] = v[B - 1]
    return out
floor = 10 ** -4.8
def frame(Y):
    M = np.abs(Y); E0 = M.copy()
    for k in range(B - 4):
        if M[k + 2] > M[k + 1] and M[k + 2] > M[k + 3]: E0[k:k + 5] = min(M[k], M[k + 4])
    T = curve * octave(smooth(hann, E0))
    A = smooth(hann, np.maximum(M, floor))
    G = smooth(g9, T / A)
    return Y * (dry + wet * G)
length = len(x); prime = N - H
p = np.concatenate([np.zeros(prime), x, np.zeros(2 * N)])
frames = (len(p) - N) // H + 1
# numpy's inverse divides by N; the unnormalised one does not.
syn = [np.fft.irfft(frame(np.fft.rfft(p[k * H:k * H + N] * w)), N) * N * s for k in range(frames)]
out = np.zeros((frames + 1) * H)
for q in range(frames - 1):
    out[q * H:(q + 1) * H] = syn[q][N - H:N] + syn[q + 1][N - 2 * H:N - H]
out[:length].astype(np.float32).tofile(sys.argv[2])
)PY";
} // namespace

TEST(HighFrequencySynthesis, SizesPerRateAndRefusedFormats)
{
    struct Row
    {
        double fs;
        int frame, taps;
    };
    // The frame is the power of two nearest to a hundredth of the rate, as the model computes it:
    // 44100 gives 441, and 512 is nearer than 256; 8000 gives 80, and 64 is nearer than 128. The
    // smoother takes a twentieth of the frame / 2 + 1 bins: 257 / 20 = 12, while 33 / 20 = 1 is
    // too short and becomes 3.
    const Row rows[] = { { 44100, 512, 12 }, { 48000, 512, 12 }, { 96000, 1024, 25 }, { 22050, 256, 6 },
                         { 8000, 64, 3 } };
    for (const Row& r : rows)
    {
        HighFrequencySynthesis p;
        ASSERT_TRUE(p.setFormat(makeFormat(2, r.fs), makeFormat(2, r.fs))) << r.fs;
        EXPECT_EQ(p.getFrameLength(), r.frame) << r.fs;
        EXPECT_EQ(p.getHopSize(), r.frame / 4) << r.fs;
        EXPECT_EQ(p.getEnvelopeSmootherLength(), r.taps) << r.fs;
        EXPECT_EQ(p.getProcessingInfo().blockLatency, r.frame / 2) << r.fs;
    }
    HighFrequencySynthesis p;
    EXPECT_FALSE(p.setFormat(makeFormat(1, 44100), makeFormat(1, 48000)));
    EXPECT_FALSE(p.setFormat(makeFormat(2), makeFormat(1)));
    // By the same rule 300 Hz would give a frame of 2 samples, whose quarter isn't a whole hop.
    EXPECT_FALSE(p.setFormat(makeFormat(1, 300.0), makeFormat(1, 300.0)));
    EXPECT_EQ(p.getName(), "Doderedo");
}

TEST(HighFrequencySynthesis, SilenceStaysSilentAndBypassPassesWhileDisplaysMove)
{
    HighFrequencySynthesis p;
    ASSERT_TRUE(p.setFormat(makeFormat(1), makeFormat(1)));
    const std::vector<float> silence(20000, 0.0f);
    // Exact zeros are expected because, as in the model, the effect is a gain on the frame's own
    // spectrum: nothing times any finite gain is nothing. The floor under the envelope keeps that
    // gain finite.
    for (float v : run(p, silence))
        ASSERT_EQ(v, 0.0f);

    // Separates the runs: without it the frames left from the silent run would shift the noise,
    // and y would no longer line up with x.
    p.reset();
    const std::vector<float> x = whiteNoise(20000, 1, 0.1);
    const Signal32 before = p.getOutputDisplay();
    const std::vector<float> y = run(p, x, true);
    double worst = 0;
    for (size_t i = 0; i < x.size(); ++i)
        worst = std::max(worst, std::fabs(double(y[i]) - x[i]));
    EXPECT_LT(worst, 1e-5);
    const Signal32 input = p.getInputDisplay(), output = p.getOutputDisplay();
    // A 512-sample frame has 512 / 2 + 1 = 257 bins. Those read below are 50 (about 4307 Hz) and
    // 200 (about 17227 Hz), one in the source range and one in the range the effect fills.
    ASSERT_EQ(input.getNumOfSamples(), 257);
    ASSERT_EQ(output.getNumOfSamples(), 257);
    // After silence the displays rose with the noise.
    EXPECT_GT(input.getReadPointer(0)[50], before.getReadPointer(0)[50] + 0.01f);
    EXPECT_GT(output.getReadPointer(0)[200], before.getReadPointer(0)[200] + 0.001f);
}

TEST(HighFrequencySynthesis, EffectLevelScalesTheAddedPartAndToneStays)
{
    const std::vector<float> noise = whiteNoise(44100, 2, 0.1);
    std::vector<float> diff[2];
    const float levels[] = { 0.0f, -48.0f };
    for (int i = 0; i < 2; ++i)
    {
        HighFrequencySynthesis p;
        // Set before the format on purpose: setFormat() has to keep parameter values and not
        // return them to their defaults.
        p.setParameterValue(HighFrequencySynthesis::EffectLevelIndex, levels[i]);
        ASSERT_TRUE(p.setFormat(makeFormat(1), makeFormat(1)));
        const std::vector<float> y = run(p, noise);
        // The dry level stays at its default, so subtracting the input leaves the added part
        // alone. This works only while that default is unity gain and the output is aligned to the
        // sample.
        for (size_t k = 0; k < y.size(); ++k)
            diff[i].push_back(y[k] - noise[k]);
    }
    double e0 = 0, e48 = 0;
    // Leaves out four frames at each end, where the windows also cover the silence before the
    // signal or the zeros after it.
    for (size_t k = 2048; k < noise.size() - 2048; ++k)
    {
        e0 += double(diff[0][k]) * diff[0][k];
        e48 += double(diff[1][k]) * diff[1][k];
    }
    // The added part is proportional to the effect level (-48 dB bound).
    EXPECT_NEAR(10 * std::log10(e48 / e0), -48.0, 0.2);

    // A 1 kHz tone is its own octave's envelope: nothing above to add.
    std::vector<float> tone(44100);
    for (size_t k = 0; k < tone.size(); ++k)
        tone[k] = float(0.3 * std::sin(2 * pi * 1000.0 * double(k) / rate));
    HighFrequencySynthesis p;
    ASSERT_TRUE(p.setFormat(makeFormat(1), makeFormat(1)));
    const std::vector<float> y = run(p, tone);
    double ein = 0, eout = 0;
    for (size_t k = 4096; k < tone.size() - 4096; ++k)
    {
        ein += double(tone[k]) * tone[k];
        eout += double(y[k]) * y[k];
    }
    // In the model the curve's low cut sits at 10 kHz with an exponent of 8, so at 1 kHz it passes
    // about 10^-8. The tone is practically left to the dry path, hence the tight 0.1 dB.
    EXPECT_LT(std::fabs(10 * std::log10(eout / ein)), 0.1);
}

TEST(HighFrequencySynthesis, OnlyFilterParametersRebuildTheCurve)
{
    HighFrequencySynthesis p;
    ASSERT_TRUE(p.setFormat(makeFormat(1), makeFormat(1)));
    const std::vector<float> x = whiteNoise(4096, 3, 0.1);
    run(p, x);
    // Taken after a first run, because the curve is built when a frame needs it and not when a
    // parameter is set; the initial build must not count.
    const int builds = p.getFilterBuildCount();
    p.setParameterValue(HighFrequencySynthesis::DryLevelIndex, -6.0f);
    p.setParameterValue(HighFrequencySynthesis::EffectLevelIndex, 3.0f);
    run(p, x);
    EXPECT_EQ(p.getFilterBuildCount(), builds);
    // Bin 150 is about 12920 Hz, above the default low cut and below the new 14000 Hz one. By the
    // model's formula the high-pass there falls from 0.992 to 0.466, a ratio of 0.47, just under
    // the limit of one half checked at the end.
    const float before = p.getShapingCurve().getReadPointer(0)[150];
    p.setParameterValue(HighFrequencySynthesis::LowCutFrequencyIndex, 14000.0f);
    // Nothing until the next frame.
    EXPECT_EQ(p.getShapingCurve().getReadPointer(0)[150], before);
    run(p, x);
    // The run covers many frames, yet one parameter change may cost one rebuild only.
    EXPECT_EQ(p.getFilterBuildCount(), builds + 1);
    EXPECT_LT(p.getShapingCurve().getReadPointer(0)[150], before * 0.5f);
}

TEST(HighFrequencySynthesis, RebuildsTheTopOctaveOfDullNoiseBesideAexciter)
{
    ASSERT_TRUE(requireTool("sox"));
    ASSERT_TRUE(requireTool("ffmpeg"));
    ScratchFolder folder;
    const std::vector<float> original = whiteNoise(size_t(10 * rate), 4, 0.1); // -20 dBFS
    writeFloats(folder.file("original.f32"), original);
    struct Row
    {
        const char* name;
        const char* effect;
        double minimumRise;
    };
    // The gentle filter leaves some noise between 11 and 16 kHz, so there is less to regain and 6
    // dB is enough. The steep one leaves almost nothing there, and the rise has to be at least 20
    // dB.
    const Row rows[] = { { "lowpass 8000", "lowpass 8000", 6.0 }, { "sinc -8k", "sinc -8k", 20.0 } };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        const std::string dull = folder.file("dull.f32"), ours = folder.file("ours.f32"),
                          peer = folder.file("peer.f32");
        // Raw float files have no header, so the format is given for the input and again for the
        // output. Both rows write the same file names, and each row reads its files before the
        // next replaces them.
        ASSERT_TRUE(runCommand("sox " + soxRaw(rate, 1) + " '" + folder.file("original.f32") + "' " +
                               soxRaw(rate, 1) + " '" + dull + "' " + r.effect));
        std::vector<float> x = readFloats(dull);
        ASSERT_EQ(x.size(), original.size());
        HighFrequencySynthesis p;
        ASSERT_TRUE(p.setFormat(makeFormat(1), makeFormat(1)));
        writeFloats(ours, run(p, x));
        // The other exciter gets the same dulled file as the processor, so the two rises start
        // from the same level.
        ASSERT_TRUE(runCommand("ffmpeg -v error -y -f f32le -ar 44100 -ac 1 -i '" + dull +
                               "' -af aexciter -f f32le '" + peer + "'"));
        std::ostringstream files;
        // The order fixes the indices below: two numbers per file, high band then low band, so
        // original is v[0] and v[1], dull v[2] and v[3], ours v[4] and v[5], peer v[6] and v[7].
        for (const std::string& f : { folder.file("original.f32"), dull, ours, peer })
            files << " '" << f << "'";
        std::string log;
        ASSERT_TRUE(runPython(folder, bandEnergies, files.str(), &log));
        const std::vector<double> v = parseNumbers(log);
        ASSERT_EQ(v.size(), 8u);
        // The values are in dB, so the differences are energy ratios. The aexciter figures are
        // printed for comparison and have no limit of their own.
        const double rise = v[4] - v[2], fromOriginal = v[4] - v[0], lowChange = v[5] - v[3];
        std::cout << "[hf] " << r.name << ": 11-16 kHz rise " << rise << " dB, ends " << fromOriginal
                  << " dB from the original, below 7 kHz " << lowChange << " dB; aexciter rise " << v[6] - v[2]
                  << " dB, ends " << v[6] - v[0] << " dB, below 7 kHz " << v[7] - v[3] << " dB\n";
        EXPECT_GE(rise, r.minimumRise);
        // Closeness to the original is required for the gentle filter only. After the steep one
        // the distance is printed but not limited.
        if (r.minimumRise == 6.0)
        {
            EXPECT_LT(std::fabs(fromOriginal), 6.0);
        }
        // The range below 7 kHz is the source of the rebuilt octave and must come through within 1
        // dB; otherwise a plain gain over the whole signal could pass as a rise.
        EXPECT_LT(std::fabs(lowChange), 1.0);
    }
}

// In the model each bin's target is the smoothed level one octave lower, at half its index, times
// the shaping curve: bin 151 takes the mean of bins 75 and 76. Dividing by the bin's own level
// gives the gain, which is smoothed, scaled by the wet level and added to the dry one.
TEST(HighFrequencySynthesis, AgreesWithTheNumpyModel)
{
    ASSERT_TRUE(requireTool("sox"));
    ScratchFolder folder;
    writeFloats(folder.file("original.f32"), whiteNoise(size_t(3 * rate), 5, 0.1));
    ASSERT_TRUE(runCommand("sox " + soxRaw(rate, 1) + " '" + folder.file("original.f32") + "' " + soxRaw(rate, 1) +
                           " '" + folder.file("x.f32") + "' lowpass 8000"));
    const std::vector<float> x = readFloats(folder.file("x.f32"));
    struct Row
    {
        float dry, wet;
    };
    // One row has both levels at unity; the other moves them in opposite directions, so swapped or
    // missing levels would show as a difference.
    for (const Row& r : { Row { 0.0f, 0.0f }, Row { -6.0f, 6.0f } })
    {
        SCOPED_TRACE(r.wet);
        HighFrequencySynthesis p;
        p.setParameterValue(HighFrequencySynthesis::DryLevelIndex, r.dry);
        p.setParameterValue(HighFrequencySynthesis::EffectLevelIndex, r.wet);
        ASSERT_TRUE(p.setFormat(makeFormat(1), makeFormat(1)));
        const std::vector<float> ours = run(p, x);
        std::ostringstream args;
        // The order must match the script's sys.argv: input, output, rate, dry level, wet level.
        // The levels are passed in dB and converted there.
        args << "'" << folder.file("x.f32") << "' '" << folder.file("m.f32") << "' " << rate << ' ' << r.dry << ' '
             << r.wet;
        ASSERT_TRUE(runPython(folder, model, args.str()));
        const std::vector<float> theirs = readFloats(folder.file("m.f32"));
        // The loop below indexes both vectors by x's length, so a shorter model output has to stop
        // the test first.
        ASSERT_EQ(theirs.size(), x.size());
        double e = 0, in = 0;
        for (size_t i = 0; i < x.size(); ++i)
        {
            e += (double(ours[i]) - theirs[i]) * (double(ours[i]) - theirs[i]);
            in += double(x[i]) * x[i];
        }
        // Energy of the difference relative to the input, so the limit of -60 dB allows a
        // millionth. There is no search for a lag: an offset of one sample between the two would
        // fail.
        const double difference = 10 * std::log10(e / in);
        std::cout << "[hf] model difference: " << difference << " dB\n";
        EXPECT_LT(difference, -60.0);
    }
}

TEST(HighFrequencySynthesis, SteadyProcessingAllocatesNothing)
{
    HighFrequencySynthesis p;
    ASSERT_TRUE(p.setFormat(makeFormat(2), makeFormat(2)));
    // All input is made before counting starts, so the memory for the test's own blocks isn't
    // charged to the processor.
    std::vector<Signal32> blocks;
    for (int b = 0; b < 100; ++b)
    {
        Signal32 s(2, 512);
        const std::vector<float> x = whiteNoise(512, unsigned(b), 0.1);
        std::copy(x.begin(), x.end(), s.getWritePointer(0));
        std::copy(x.begin(), x.end(), s.getWritePointer(1));
        blocks.push_back(s);
    }
    // Ten warm-up blocks let the work buffers reach their size; only allocations after that count
    // as a failure.
    for (int b = 0; b < 10; ++b)
        p.process(blocks[size_t(b)], false);
    const long long before = g_allocations.load();
    for (int b = 10; b < 100; ++b)
        p.process(blocks[size_t(b)], false);
    EXPECT_EQ(g_allocations.load() - before, 0) << "over 90 blocks of four frames";
}

// A reader holding the display lock (a panel copying the spectra) holds up
// no processing: the blocks come back at once with the audio an unwatched
// processor gives, and the display takes up again once the lock is free.
TEST(HighFrequencySynthesis, ProcessingNeverWaitsForTheDisplayLock)
{
    // The using-declaration makes the inherited lock member public in this subclass, so the test
    // can hold it without a special accessor in the class itself.
    struct Watched : HighFrequencySynthesis
    {
        using HighFrequencySynthesis::m_displayLock;
    };
    Watched watched;
    HighFrequencySynthesis unwatched;
    ASSERT_TRUE(watched.setFormat(makeFormat(1), makeFormat(1)));
    ASSERT_TRUE(unwatched.setFormat(makeFormat(1), makeFormat(1)));
    const std::vector<float> x = whiteNoise(16384, 9, 0.1);
    std::vector<float> whileHeld;
    // The whole signal is processed in the callback while the display lock is held elsewhere. The
    // audio is kept in whileHeld, so the test can check that it is right as well as prompt.
    const auto probe = velk::bench::tickWhileHeld(watched.m_displayLock, [&] { whileHeld = run(watched, x); },
                                                  std::chrono::milliseconds(3000));
    EXPECT_FALSE(probe.waited) << "the blocks waited for the display lock";
    EXPECT_LT(probe.tick, std::chrono::milliseconds(1000));

    // The instances' noise floors differ (-96 dB): the audio agrees far
    // below the signal.
    const std::vector<float> reference = run(unwatched, x);
    double e = 0, in = 0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        e += (double(whileHeld[i]) - reference[i]) * (double(whileHeld[i]) - reference[i]);
        in += double(x[i]) * x[i];
    }
    // The small constant keeps the argument of the logarithm above zero if the two outputs are
    // identical.
    EXPECT_LT(10 * std::log10(e / in + 1e-30), -60.0);

    // The lock is free again, and 4096 more samples give the processor frames from which to
    // refresh the display. An update missed while the lock was held must not stop later ones.
    run(watched, whiteNoise(4096, 10, 0.1));
    const Signal32 display = watched.getInputDisplay();
    ASSERT_EQ(display.getNumOfSamples(), 257);
    EXPECT_GT(display.getReadPointer(0)[50], 0.0f);
}
