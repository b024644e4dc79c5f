// Filter removal: sizes, the pass-through gain against sox, linear
// prediction against numpy, learnt colourings removed from pink noise made
// and coloured by sox, rate mapping and the Learn switch.

#include <gtest/gtest.h>

#include "core/dsp/IirFilter.h"
#include "core/dsp/WindowFunctions.h"
#include "core/files/MemoryStream.h"
#include "dsp/neural/Deconvolution.h"
#include "support/StreamSupport.h"

#include <cmath>
#include <iostream>
#include <random>
#include <thread>

using namespace velk;
using namespace velk::audio;
using velk::testing::makeFormat;
using velk::testing::streamThrough;

namespace
{
Signal32 readRaw(const std::string& path, int channels)
{
    return velk::testing::planar(velk::testing::readFloats(path), channels);
}

// Pink noise from sox, optionally coloured by an equalizer; mono, 48 kHz.
Signal32 pinkNoise(const velk::testing::ScratchFolder& folder, const std::string& name, double seconds,
                   const std::string& effect)
{
    // The name decides the file, so a second call with the same name in one folder overwrites the
    // first. With -R sox seeds its generator with a fixed number: calls of equal duration start
    // from the same noise and differ by the effect, which lets coloured material be compared with
    // plain.
    const std::string path = folder.file(name + ".f32");
    std::ostringstream cmd;
    cmd << "sox -R -n " << velk::testing::soxRaw(48000, 1) << " '" << path << "' synth " << seconds
        << " pinknoise vol 0.3 " << effect;
    // A missing tool or a failed command gives an empty signal, hence the check for more than 0
    // samples after the calls in the tests.
    if (!velk::testing::requireTool("sox") || !velk::testing::runCommand(cmd.str()))
        return Signal32();
    return readRaw(path, 1);
}

void writeMono(const std::string& path, const Signal32& s)
{
    velk::testing::writeFloats(path, std::vector<float>(s.getReadPointer(0), s.getReadPointer(0) + s.getNumOfSamples()));
}

// Welch level difference (dB, level-matched) of b against a at these frequencies' band.
const char* spectrumJudge = R"(
import sys
import numpy as np
from scipy.signal import welch
a = np.fromfile(sys.argv[1], dtype=np.float32)
b = np.fromfile(sys.argv[2], dtype=np.float32)
n = min(len(a), len(b))
f, pa = welch(a[:n], fs=48000, nperseg=4096)
f, pb = welch(b[:n], fs=48000, nperseg=4096)
band = (f >= 100) & (f <= 15000)
d = 10 * np.log10(pb[band] / pa[band])
d -= np.mean(d)
k = np.argmin(np.abs(f[band] - 1000))
print(np.max(np.abs(d)), d[k])
)";

// Streams the material in Learn and then sets Hold, so that audio sent through d afterwards does
// not change the filter. Hold is set after the last block, so the filter returned is the one that
// block left. The audio output is dropped.
Signal32 learnFrom(Deconvolution& d, const Signal32& material)
{
    d.setParameterValue(Deconvolution::EstimationModeIndex, float(Deconvolution::Learn));
    streamThrough(d, material, { 4800 });
    d.setParameterValue(Deconvolution::EstimationModeIndex, float(Deconvolution::Hold));
    return d.sourceFilter;
}

// The source filter a fresh 48 kHz processor learns from this material.
Signal32 learntAt48k(const Signal32& material)
{
    Deconvolution learner;
    // A fatal gtest assertion needs a function that returns void, so this helper uses EXPECT_TRUE.
    EXPECT_TRUE(learner.setFormat(makeFormat(1, 48000.0), makeFormat(1, 48000.0)));
    return learnFrom(learner, material);
}
} // namespace

TEST(Deconvolution, SizesFollowTheRate)
{
    struct Case
    {
        double rate;
        int n, m, h;
    };
    // The analyzer size is half the design size, and its hop is 30 ms at each rate: 0.03 * 44100 =
    // 1323 and 0.03 * 192000 = 5760. The sizes double from 48 to 96 kHz and again to 192 kHz,
    // which keeps the bin width at 48000 / 8192 = 5.86 Hz.
    for (const Case& c : { Case{ 44100, 8192, 4096, 1323 }, Case{ 48000, 8192, 4096, 1440 },
                           Case{ 96000, 16384, 8192, 2880 }, Case{ 192000, 32768, 16384, 5760 } })
    {
        Deconvolution d;
        ASSERT_TRUE(d.setFormat(makeFormat(2, c.rate), makeFormat(2, c.rate)));
        EXPECT_EQ(d.designSize, c.n) << c.rate;
        EXPECT_EQ(d.getAnalyzerSize(), c.m) << c.rate;
        EXPECT_EQ(d.getAnalyzerHop(), c.h) << c.rate;
        // One magnitude per bin from 0 Hz up to and including half the rate: 8192 / 2 + 1 = 4097.
        EXPECT_EQ(d.correctionMagnitudes.getNumOfSamples(), c.n / 2 + 1);
    }
    Deconvolution d;
    // Input and output must share one rate; the processor does not resample, so this pair is
    // refused.
    EXPECT_FALSE(d.setFormat(makeFormat(1, 44100.0), makeFormat(1, 48000.0)));
    EXPECT_EQ(d.getName(), "Lustren");
}

TEST(Deconvolution, WithoutSourceFilterOnlyTheGainApplies)
{
    velk::testing::ScratchFolder folder;
    const Signal32 x = pinkNoise(folder, "in", 2.0, "");
    ASSERT_GT(x.getNumOfSamples(), 0);
    Deconvolution d;
    ASSERT_TRUE(d.setFormat(makeFormat(1, 48000.0), makeFormat(1, 48000.0)));
    // A new processor starts in a mode that learns. Hold has to be set before the first block, or
    // a source filter would be estimated and more than the gain would shape the output.
    d.setParameterValue(Deconvolution::EstimationModeIndex, float(Deconvolution::Hold));
    d.setParameterValue(Deconvolution::MasterGainIndex, 6.0f);
    // The uneven lengths make block edges fall at changing places in the 96000 samples.
    const Signal32 y = streamThrough(d, x, { 1000, 37, 4096 });
    writeMono(folder.file("ours.f32"), y);
    const std::string raw = velk::testing::soxRaw(48000, 1);
    ASSERT_TRUE(velk::testing::runCommand("sox " + raw + " '" + folder.file("in.f32") + "' " + raw + " '" +
                                          folder.file("sox.f32") + "' vol 6 dB"));
    const Signal32 reference = readRaw(folder.file("sox.f32"), 1);
    // The samples are compared by index without an offset, so the processor must hand out as many
    // samples as it took in.
    ASSERT_EQ(reference.getNumOfSamples(), y.getNumOfSamples());
    double diff = 0.0, power = 0.0;
    for (int i = 0; i < y.getNumOfSamples(); ++i)
    {
        const double e = double(y.getReadPointer(0)[i]) - reference.getReadPointer(0)[i];
        diff += e * e;
        power += double(reference.getReadPointer(0)[i]) * reference.getReadPointer(0)[i];
    }
    // The measure is error energy over reference energy: -120 dB means one part in 10^12. The
    // 1e-300 keeps the logarithm finite when both signals are identical, which then reads -3000
    // dB.
    EXPECT_LT(10.0 * std::log10(diff / power + 1e-300), -120.0);
    // Null data is how the processor shows that it holds no source filter; the last check of
    // LearntFilterAndTheLearnSwitch relies on the same sign.
    EXPECT_FALSE(d.sourceFilter.getData() != nullptr);
}

TEST(Deconvolution, OneFrameMatchesLevinsonDurbin)
{
    Deconvolution d;
    ASSERT_TRUE(d.setFormat(makeFormat(1, 48000.0), makeFormat(1, 48000.0)));
    d.setParameterValue(Deconvolution::EstimationModeIndex, float(Deconvolution::EstimateOnce));
    std::mt19937 rng(2);
    std::normal_distribution<float> g(0.0f, 0.1f);
    Signal32 x(1, 2000);
    float previous = 0.0f;
    // A signal in which each sample is 0.9 times the one before plus fresh noise. Linear
    // prediction should find mainly that one dependence, so the second coefficient of the filter
    // comes out near -0.9.
    for (int i = 0; i < 2000; ++i)
        x.getWritePointer(0)[i] = previous = 0.9f * previous + g(rng);
    d.process(x, false);
    // The filter has a leading 1 and 480 prediction coefficients, 10 ms at 48 kHz. It is estimated
    // from a frame of twice its length, 962 samples.
    ASSERT_EQ(d.sourceFilter.getNumOfSamples(), 481);
    // The window comes from the project's own function, so numpy judges the autocorrelation and
    // the recursion but not the window's shape.
    const Signal32 window = WindowFunctions::generateHammingWindow(1, 962);
    velk::testing::ScratchFolder folder;
    std::vector<float> frame(962);
    // Only the first 962 of the 2000 samples go to the judge: in this mode the first full frame
    // decides the filter, and what follows in the same block must not alter it.
    for (int i = 0; i < 962; ++i)
        frame[size_t(i)] = x.getReadPointer(0)[i] * window.getReadPointer(0)[i];
    velk::testing::writeFloats(folder.file("frame.f32"), frame);
    // Computes the filter a second time in double precision. Step i derives a reflection
    // coefficient k from the error so far, adds k times the reversed coefficients and shrinks the
    // error e by 1 - k * k. With r[1] / r[0] near 0.9 the first step gives k = -0.9 and leaves e
    // at 0.19 of r[0].
    const char* judge = R"(
import sys
import numpy as np
x = np.fromfile(sys.argv[1], dtype=np.float32).astype(np.float64)
p = int(sys.argv[2])
n = len(x)
r = np.array([np.dot(x[: n - k], x[k:]) for k in range(p)])
a = np.zeros(p); a[0] = 1.0
e = r[0]
for i in range(1, p):
    k = -(r[i] + np.dot(a[1:i], r[i - 1 : 0 : -1])) / e
    a[1 : i + 1] = a[1 : i + 1] + k * np.concatenate([a[i - 1 : 0 : -1], [1.0]])
    e *= 1 - k * k
a.astype(np.float32).tofile(sys.argv[1] + ".a")
print(p)
)";
    // The judge writes its coefficients beside the frame under the added ending .a; the size check
    // below catches a file that is missing or short.
    ASSERT_TRUE(velk::testing::runPython(folder, judge, "'" + folder.file("frame.f32") + "' 481"));
    const std::vector<float> expected = velk::testing::readFloats(folder.file("frame.f32") + ".a");
    ASSERT_EQ(expected.size(), 481u);
    double worst = 0.0;
    for (int i = 0; i < 481; ++i)
        worst = std::max(worst, double(std::fabs(d.sourceFilter.getReadPointer(0)[i] - expected[size_t(i)])));
    EXPECT_LT(worst, 1e-5);
    // Later frames leave the first one's filter alone.
    const Signal32 kept = d.sourceFilter;
    // The same block goes in again while the stream is running, so its frames count as later ones.
    // The comparison asks for exactly 0.0, since a filter that is left alone has no rounding.
    d.process(x, false);
    EXPECT_EQ(velk::testing::maxDifference(d.sourceFilter, kept, 481), 0.0);
}

TEST(Deconvolution, LearntColouringsAreReplacedByTheTarget)
{
    struct Case
    {
        const char* equalizer;
        bool narrow;
    };
    velk::testing::ScratchFolder folder;
    const Signal32 plain = pinkNoise(folder, "plain", 8.0, "");
    ASSERT_GT(plain.getNumOfSamples(), 0);
    writeMono(folder.file("plain.f32"), plain);
    // The filter learnt from the uncoloured noise serves as the target: a perfect correction turns
    // the coloured noise back into the spectrum of the plain one.
    const Signal32 flatFilter = learntAt48k(plain);
    ASSERT_EQ(flatFilter.getNumOfSamples(), 481);
    // The equalizer acts at 1000 Hz. A Q of 4 means a band about 1000 / 4 = 250 Hz wide, a Q of 1
    // one of about 1000 Hz; narrow tells these apart for the Automatic model.
    for (const Case& c : { Case{ "equalizer 1000 4q +9", true }, Case{ "equalizer 1000 1q +9", false },
                           Case{ "equalizer 1000 4q -9", true } })
    {
        const Signal32 coloured = pinkNoise(folder, "coloured", 8.0, c.equalizer);
        ASSERT_GT(coloured.getNumOfSamples(), 0);
        for (int model : { Deconvolution::Custom, Deconvolution::Automatic })
        {
            // Each model gets a new processor, so that nothing learnt for the one before is
            // carried over.
            Deconvolution d;
            ASSERT_TRUE(d.setFormat(makeFormat(1, 48000.0), makeFormat(1, 48000.0)));
            // The first 6 of the 8 seconds are learnt from. Then all 8 seconds run through in
            // Hold, with a filter that no longer changes.
            learnFrom(d, velk::testing::slice(coloured, 0, 6 * 48000));
            d.setTargetFilter(flatFilter, 48000.0);
            d.setParameterValue(Deconvolution::TargetModelIndex, float(model));
            const Signal32 y = streamThrough(d, coloured, { 4096 });
            writeMono(folder.file("out.f32"), y);
            writeMono(folder.file("in.f32"), coloured);
            std::string before, after;
            // The judge compares against the plain noise from 100 Hz to 15 kHz and takes the mean
            // difference off first, so an overall gain does not count. It prints the largest
            // deviation in dB and the signed deviation at the bin nearest 1 kHz, read below as
            // index 0 and index 1.
            ASSERT_TRUE(velk::testing::runPython(
                folder, spectrumJudge, "'" + folder.file("plain.f32") + "' '" + folder.file("in.f32") + "'", &before));
            ASSERT_TRUE(velk::testing::runPython(
                folder, spectrumJudge, "'" + folder.file("plain.f32") + "' '" + folder.file("out.f32") + "'", &after));
            const std::vector<double> b = velk::testing::parseNumbers(before), a = velk::testing::parseNumbers(after);
            ASSERT_EQ(a.size(), 2u);
            std::cout << c.equalizer << (model == Deconvolution::Custom ? " custom" : " automatic")
                      << ": worst " << b[0] << " -> " << a[0] << " dB, at 1 kHz " << b[1] << " -> " << a[1] << " dB\n";
            // Custom has to reach the target's shape across the band, to within 1.5 dB. Automatic
            // is judged at 1 kHz alone: a narrow peak must lose at least 4 dB, while a broad rise
            // that measured 8 dB must keep more than 3.2 dB. The narrow cut under Automatic meets
            // no condition here and is just printed.
            if (model == Deconvolution::Custom)
            {
                EXPECT_LT(a[0], 1.5) << c.equalizer;
            }
            else if (c.narrow && b[1] > 0.0)
            {
                EXPECT_GT(b[1], 6.0) << "the material carries its peak";
                EXPECT_LE(a[1], b[1] - 4.0) << c.equalizer;
            }
            else if (!c.narrow)
            {
                EXPECT_GT(a[1], 0.4 * b[1]) << "a broad colouring keeps much of its balance";
            }
        }
    }
}

TEST(Deconvolution, LearntFiltersCorrectAtTheirFrequencyAtOtherRates)
{
    velk::testing::ScratchFolder folder;
    const Signal32 coloured = pinkNoise(folder, "coloured", 4.0, "equalizer 1000 4q +9");
    ASSERT_GT(coloured.getNumOfSamples(), 0);
    const Signal32 filter = learntAt48k(coloured);
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        Deconvolution d;
        ASSERT_TRUE(d.setFormat(makeFormat(1, rate), makeFormat(1, rate)));
        d.setParameterValue(Deconvolution::EstimationModeIndex, float(Deconvolution::Hold));
        d.setParameterValue(Deconvolution::TargetModelIndex, float(Deconvolution::Music));
        // The mode and target settings are followed by a short silent block before the filter is
        // set, the same order that BlockLengthsInHold uses.
        d.process(Signal32(1, 16, 0.0f), false);
        // The rate passed along is the one the filter was learnt at, not the processor's. Without
        // that mapping the dip would move with the rate: at 96 kHz it would sit near 2000 Hz.
        d.setSourceFilter(filter, 48000.0);
        const Signal32& c = d.correctionMagnitudes;
        const double binWidth = rate / d.designSize;
        int best = 0;
        float lowest = 1e30f;
        // The source has a peak at 1 kHz, so its correction has a dip there. At 48 kHz a bin is
        // 5.86 Hz wide and the search covers bins 85 to 340; the tolerance of 60 Hz is about 10
        // bins.
        for (int k = int(500 / binWidth); k < int(2000 / binWidth); ++k)
            if (c.getReadPointer(0)[k] < lowest)
            {
                lowest = c.getReadPointer(0)[k];
                best = k;
            }
        EXPECT_NEAR(best * binWidth, 1000.0, 60.0) << rate;
        // Above the filter's own Nyquist frequency its last value holds: no silenced bins.
        EXPECT_GT(c.getReadPointer(0)[c.getNumOfSamples() - 1], 0.0f) << rate;
    }
}

TEST(Deconvolution, FixedTargets)
{
    Deconvolution d;
    ASSERT_TRUE(d.setFormat(makeFormat(1, 48000.0), makeFormat(1, 48000.0)));
    std::vector<float> frequencies(size_t(d.designSize / 2 + 1));
    for (size_t k = 0; k < frequencies.size(); ++k)
        frequencies[k] = float(k * 48000.0 / d.designSize);
    // The nearest bin: 3400 * 8192 / 48000 = 580.3 gives bin 580, which lies at 3398.4 Hz.
    const int at3400 = int(std::lround(3400.0 * d.designSize / 48000.0));
    for (int model : { Deconvolution::Music, Deconvolution::MusicDark, Deconvolution::MusicLessHarsh,
                       Deconvolution::Speech })
    {
        d.setParameterValue(Deconvolution::TargetModelIndex, float(model));
        // The target is computed by a direct call, without any audio. The empty signal is enough
        // because the fixed models do not depend on measured material.
        d.updateTargetMagnitudes(Signal32());
        const Signal32& t = d.getTargetMagnitudes();
        // The high-pass part of each target takes the bin at 0 Hz to exactly zero.
        EXPECT_EQ(t.getReadPointer(0)[0], 0.0f) << model;
        if (model == Deconvolution::MusicLessHarsh)
        {
            // The product of the three filters without the dip. Dividing the target by it leaves
            // just the dip at 3400 Hz, which must be -3 dB deep.
            const Signal32 hp = Butterworth::evaluateHighPassFilter(frequencies, 75, 2, 0);
            const Signal32 lp = Butterworth::evaluateLowPassFilter(frequencies, 100, 1.05f, 0);
            const Signal32 top = Butterworth::evaluateLowPassFilter(frequencies, 10000, 1, 0);
            const double without = hp.getReadPointer(0)[at3400] * lp.getReadPointer(0)[at3400] *
                                   top.getReadPointer(0)[at3400];
            EXPECT_NEAR(20.0 * std::log10(t.getReadPointer(0)[at3400] / without), -3.0, 0.05);
        }
    }
}

// The four fixed targets as a table against numpy products of the Butterworth
// responses, written from their formulas, at 44.1, 48 and 96 kHz.
TEST(Deconvolution, FixedTargetsAgreeWithNumpy)
{
    // The rows of shapes stand in the order of the model list below. In peak, a gain of -3 dB
    // gives K = 10^(3/20) - 1 = 0.4125, and at the centre, where P is 1, the factor 1 / 1.4125 =
    // 0.708, that is -3 dB. The result is the larger of the relative and the absolute error; bins
    // with a target of 1e-30 or less, such as 0 Hz, count by absolute error alone.
    const char* judge = R"PY(
import sys, numpy as np
def lowpass(f, cutoff, order):
    r = (f / cutoff) ** 2
    return 1.0 / np.sqrt(r ** order + 1.0)
def highpass(f, cutoff, order):
    with np.errstate(divide='ignore'):
        r = np.where(f > 0, (cutoff / np.where(f > 0, f, 1.0)) ** 2, np.inf)
    return np.where(f > 0, 1.0 / np.sqrt(r ** order + 1.0), 0.0)
def peak(f, gain, centre, bandwidth, order):
    B = 2.0 ** bandwidth
    Q = np.sqrt(B) / (B - 1.0)
    with np.errstate(divide='ignore', invalid='ignore'):
        x = np.abs(centre ** 2 - f ** 2) * Q / (f * centre)
    P = np.where(np.isinf(x), 0.0, 1.0 / np.sqrt(np.where(np.isinf(x), 0.0, x) ** order + 1.0))
    K = 10.0 ** (abs(gain) / 20.0) - 1.0
    return 1.0 + K * P if gain > 0 else 1.0 / (1.0 + K * P)
shapes = [((75, 2), (100, 1), None), ((60, 2), (100, 1.15), None),
          ((75, 2), (100, 1.05), (-3, 3400, 1.5, 2)), ((50, 2), (500, 1), None)]
rate, n = float(sys.argv[2]), int(sys.argv[3])
got = np.fromfile(sys.argv[1], np.float32).reshape(4, -1).astype(np.float64)
f = (np.arange(n // 2 + 1) * rate / n).astype(np.float32).astype(np.float64)
worst = 0.0
for i, (hp, lp, pk) in enumerate(shapes):
    t = highpass(f, *hp) * lowpass(f, *lp) * lowpass(f, 10000.0, 1.0)
    if pk is not None:
        t = t * peak(f, *pk)
    worst = max(worst, float(np.max(np.abs(got[i] - t) / np.maximum(t, 1e-30) * (t > 1e-30))), float(np.max(np.abs(got[i] - t))))
print(worst)
)PY";
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE(rate);
        Deconvolution d;
        ASSERT_TRUE(d.setFormat(makeFormat(1, rate), makeFormat(1, rate)));
        std::vector<float> targets;
        // This order has to match the rows of shapes in the judge, because the file carries no
        // names. A model added here needs a row there and a new row count in reshape.
        for (int model : { Deconvolution::Music, Deconvolution::MusicDark, Deconvolution::MusicLessHarsh,
                           Deconvolution::Speech })
        {
            d.setParameterValue(Deconvolution::TargetModelIndex, float(model));
            d.updateTargetMagnitudes(Signal32());
            const Signal32& t = d.getTargetMagnitudes();
            // The judge splits the file into four equal rows, so each target must have the full
            // number of bins.
            ASSERT_EQ(t.getNumOfSamples(), d.designSize / 2 + 1);
            targets.insert(targets.end(), t.getReadPointer(0), t.getReadPointer(0) + t.getNumOfSamples());
        }
        velk::testing::ScratchFolder folder;
        velk::testing::writeFloats(folder.file("t.f32"), targets);
        std::string log;
        ASSERT_TRUE(velk::testing::runPython(folder, judge,
                                             folder.file("t.f32") + " " + std::to_string(rate) + " " +
                                                 std::to_string(d.designSize),
                                             &log));
        const auto r = velk::testing::parseNumbers(log);
        ASSERT_EQ(r.size(), 1u) << log;
        EXPECT_LT(r[0], 1e-5) << "largest relative difference to the numpy products";
    }
}

TEST(Deconvolution, LearntFilterAndTheLearnSwitch)
{
    velk::testing::ScratchFolder folder;
    const Signal32 x = pinkNoise(folder, "x", 2.0, "equalizer 2000 2q +6");
    ASSERT_GT(x.getNumOfSamples(), 0);
    Deconvolution d;
    ASSERT_TRUE(d.setFormat(makeFormat(1, 48000.0), makeFormat(1, 48000.0)));
    streamThrough(d, x, { 4800 }); // the default mode learns
    ASSERT_GT(d.sourceFilter.getNumOfSamples(), 0);
    const Signal32 learnt = d.sourceFilter;
    // A state in Learn loaded while learning keeps what was learnt.
    auto stream = std::make_shared<files::MemoryStream>();
    // Saved while the mode is still the default one, so the state carries Learn. The stream is set
    // back to its start before the load because both use the same stream.
    ASSERT_TRUE(d.saveState(stream));
    stream->setPosition(0);
    ASSERT_TRUE(d.loadState(stream));
    // The short silent block gives the processor the chance to act on the loaded mode. Loading
    // Learn over Learn must not count as a switch, or the filter would be cleared as in the last
    // check below.
    d.process(Signal32(1, 10, 0.0f), false);
    EXPECT_EQ(velk::testing::maxDifference(d.sourceFilter, learnt, 481), 0.0);
    // Hold keeps it through reset; a switch back into Learn clears it.
    d.setParameterValue(Deconvolution::EstimationModeIndex, float(Deconvolution::Hold));
    d.reset();
    EXPECT_EQ(d.sourceFilter.getNumOfSamples(), 481);
    d.setParameterValue(Deconvolution::EstimationModeIndex, float(Deconvolution::Learn));
    // The filter is checked after a block has run, since the switch is carried out during
    // processing.
    d.process(Signal32(1, 10, 0.0f), false);
    EXPECT_EQ(d.sourceFilter.getData(), nullptr);
}

TEST(Deconvolution, BlockLengthsInHold)
{
    velk::testing::ScratchFolder folder;
    const Signal32 coloured = pinkNoise(folder, "c", 3.0, "equalizer 1000 4q +9");
    ASSERT_GT(coloured.getNumOfSamples(), 0);
    const Signal32 filter = learntAt48k(coloured);
    // The output and the analyzers' last spectra.
    struct Run
    {
        Signal32 output, input, analysed;
    };
    // Each run has its own processor with the same filter in Hold, so the block lengths are the
    // one thing that differs. The silent sample before the filter is set goes into every run alike
    // and shifts nothing between them.
    auto run = [&](const std::vector<int>& lengths) {
        Deconvolution d;
        EXPECT_TRUE(d.setFormat(makeFormat(1, 48000.0), makeFormat(1, 48000.0)));
        d.setParameterValue(Deconvolution::EstimationModeIndex, float(Deconvolution::Hold));
        d.process(Signal32(1, 1, 0.0f), false);
        d.setSourceFilter(filter, 48000.0);
        Run r;
        r.output = streamThrough(d, coloured, lengths);
        r.input = d.inputSpectrum;
        r.analysed = d.outputSpectrum;
        return r;
    };
    const Run whole = run({ coloured.getNumOfSamples() });
    // The analyzer size at 48 kHz is 4096, which gives 4096 / 2 + 1 = 2049 bins. The size is
    // checked because the comparisons below read that many values.
    ASSERT_EQ(whole.input.getNumOfSamples(), 2049);
    // A fixed seed repeats the same 200 lengths, from 1 to 3000, on each run of the test.
    std::mt19937 rng(8);
    std::vector<int> randomLengths;
    for (int i = 0; i < 200; ++i)
        randomLengths.push_back(1 + int(rng() % 3000));
    for (const std::vector<int>& lengths :
         { std::vector<int>{ 1 }, std::vector<int>{ 7 }, std::vector<int>{ 511 }, std::vector<int>{ 4096 },
           std::vector<int>{ 1, 3000, 17 }, randomLengths })
    {
        const Run split = run(lengths);
        // The output may differ by rounding, as filtering in other portions adds up in another
        // order. The input spectrum must agree exactly, since the analyzer sees the same samples
        // whatever the blocks. The output spectrum inherits the rounding of the output, so its
        // tolerance scales with its loudest bin.
        EXPECT_LT(velk::testing::maxDifference(split.output, whole.output, whole.output.getNumOfSamples()), 1e-5)
            << lengths[0];
        EXPECT_EQ(velk::testing::maxDifference(split.input, whole.input, 2049), 0.0) << lengths[0];
        double loudest = 0.0;
        for (int k = 0; k < 2049; ++k)
            loudest = std::max(loudest, double(whole.analysed.getReadPointer(0)[k]));
        EXPECT_LT(velk::testing::maxDifference(split.analysed, whole.analysed, 2049), 1e-4 * loudest) << lengths[0];
    }
}

TEST(Deconvolution, ModeSwitchesAndStatesWhileProcessing)
{
    Deconvolution d;
    ASSERT_TRUE(d.setFormat(makeFormat(2, 48000.0), makeFormat(2, 48000.0)));
    auto learnState = std::make_shared<files::MemoryStream>();
    ASSERT_TRUE(d.saveState(learnState));
    std::atomic<bool> stop{false};
    // Stands in for a user interface that changes modes and loads states while audio runs. Once it
    // has started, this thread alone uses learnState, so the stream needs no lock.
    std::thread control([&] {
        int i = 0;
        while (!stop.load())
        {
            // Steps through the mode values 0, 1, 2 and back to 0, with the saved Learn state
            // loaded after each step.
            d.setParameterValue(Deconvolution::EstimationModeIndex, float(i++ % 3));
            learnState->setPosition(0);
            d.loadState(learnState);
        }
    });
    std::mt19937 rng(5);
    std::normal_distribution<float> g(0.0f, 0.1f);
    Signal32 block(2, 1024);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 1024; ++i)
            block.getWritePointer(c)[i] = g(rng);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int blocks = 0;
    while (std::chrono::steady_clock::now() < end)
    {
        const Signal32 y = d.process(block, false);
        // Whatever mode a block meets, it must come back at its full length.
        ASSERT_EQ(y.getNumOfSamples(), 1024);
        ++blocks;
    }
    // The flag has to be set before join, because the control loop ends on nothing else.
    stop = true;
    control.join();
    // Guards against a run in which processing was held up for most of the two seconds.
    EXPECT_GT(blocks, 10);
}
