// Early-reflections estimate and compensation: learnt from material coloured
// by one reflection, judged on the long-term spectrum by scipy.

#include <gtest/gtest.h>

#include "dsp/neural/Dereverberation.h"
#include "dsp/neural/EarlyReflectionsFilter.h"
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
// Ripple (dB RMS, 200 Hz - 10 kHz, level-matched) of each file's Welch
// spectrum against the first file's.
const char* rippleJudge = R"(
import sys
import numpy as np
from scipy.signal import welch
rate = float(sys.argv[1])
ref = np.fromfile(sys.argv[2], dtype=np.float32)
out = []
for path in sys.argv[3:]:
    x = np.fromfile(path, dtype=np.float32)
    n = min(len(x), len(ref))
    f, pr = welch(ref[:n], fs=rate, nperseg=2048)
    f, px = welch(x[:n], fs=rate, nperseg=2048)
    band = (f >= 200) & (f <= 10000)
    d = 10 * np.log10(px[band] / pr[band])
    d -= np.mean(d)
    out.append(np.sqrt(np.mean(d * d)))
print(" ".join("%.4f" % v for v in out))
)";

// The learning step written from its description in numpy (double-precision
// transforms, single-precision estimate): the long frames of the material,
// their normalised spectral flux, the peak suppression and the level-weighted
// mean. Writes the estimate next to the input.
const char* learningModel = R"(
import sys
import numpy as np
x = np.fromfile(sys.argv[1], dtype=np.float32)
L = 8192
hop = L // 8
bins = L // 2 + 1
win = (0.5 - 0.5 * np.cos(2 * np.pi * (np.arange(L) + 0.5) / L)).astype(np.float32)
h = 0.5 - 0.5 * np.cos(2 * np.pi * (np.arange(256) + 0.5) / 256)
h = (h / h.sum()).astype(np.float32)
pi32 = float(np.float32(np.pi))
def wrap(v):
    return v - np.round(v / (2 * np.pi)) * 2 * np.pi
prev = None
est = None
weight = 0.0
for p in range(0, len(x) - L + 1, hop):
    C = np.fft.rfft(x[p:p + L] * win)
    mg = np.abs(C).astype(np.float32)
    D = mg if prev is None else np.abs(mg - prev)
    prev = mg
    rms = np.sqrt(np.mean(mg.astype(np.float64) ** 2))
    if not np.isfinite(rms) or not rms > 0:
        continue
    # 256 taps, edges extended, centred as the filter centres an even kernel
    padded = np.concatenate([np.full(127, D[0]), D, np.full(128, D[-1])])
    sm = np.convolve(padded, h, "valid").astype(np.float32)
    with np.errstate(divide="ignore", invalid="ignore"):
        T = np.clip(np.where(sm > 0, D / np.where(sm > 0, sm, 1), 5.0), 0.3, 5.0).astype(np.float32)
    a = np.angle(C)
    a[1::2] = wrap(a[1::2] - pi32)
    flat = np.abs(wrap(a[1:-1] - a[:-2])) + np.abs(wrap(a[1:-1] - a[2:])) < 0.3
    keep = np.zeros(bins, dtype=bool)
    for s in range(3):
        keep[s:s + bins - 2] |= flat
    R = np.ones(bins, np.float32) if est is None else est
    out = np.where(keep, R, T).astype(np.float32)
    if est is None:
        est, weight = out, rms
    else:
        est = ((np.float32(weight) * est + np.float32(rms) * out) / np.float32(weight + rms)).astype(np.float32)
        weight += rms
est.astype(np.float32).tofile(sys.argv[1] + ".estimate")
print(bins)
)";

// Dumps the first `length` samples of one channel as raw 32-bit floats, the layout numpy's
// fromfile reads back in both scripts. `length` must not exceed the signal's own length, since the
// vector is filled straight from the read pointer.
void writeSignal(const std::string& path, const Signal32& s, int length, int channel = 0)
{
    std::vector<float> v(s.getReadPointer(channel), s.getReadPointer(channel) + length);
    velk::testing::writeFloats(path, v);
}

// Runs the whole material through `d` in Estimate mode, then switches to Enabled so that later
// blocks are filtered with what was learnt. The switch comes after the last block, so callers that
// check the filter first process something more. The streaming state of the run stays in `d`; a
// caller that wants a fresh start calls reset() itself.
void learn(Dereverberation& d, const Signal32& material)
{
    d.setParameterValue(Dereverberation::ERModeIndex, float(Dereverberation::EREstimate));
    streamThrough(d, material, { 4096 });
    d.setParameterValue(Dereverberation::ERModeIndex, float(Dereverberation::EREnabled));
}
} // namespace

// Learns from the coloured signal, filters that same signal and lets the script compare both
// versions with the dry one. Passing means that the output's spectrum is clearly closer in shape
// to the dry one; overall level plays no part, because the script subtracts the mean difference.
TEST(EarlyReflections, CompensationFlattensTheColouring)
{
    struct Case
    {
        double delayMs, gain;
        const char* bands; // "early": wide random bands, "earlynarrow": one octave each
        int channels = 1;  // stereo: the second channel's bursts from another seed
    };
    // One reflection of gain g after a delay makes a comb whose peaks lie 1/delay apart. With 1 ms
    // and 0.7 they are 1000 Hz apart, and the response swings between 1.7 (+4.6 dB) and 0.3 (-10.5
    // dB). Longer delays with smaller gains give a finer and shallower ripple.
    for (const Case& c : { Case{ 1.0, 0.7, "early" }, Case{ 2.0, 0.5, "early" }, Case{ 3.3, 0.4, "early" },
                           Case{ 1.0, 0.7, "earlynarrow" }, Case{ 2.0, 0.5, "earlynarrow" },
                           Case{ 3.3, 0.4, "earlynarrow" }, Case{ 2.0, 0.5, "earlynarrow", 2 } })
    {
        SCOPED_TRACE(c.bands);
        velk::testing::ScratchFolder folder;
        // One-sample placeholders: the real length is known only once channel 0's material has
        // been made.
        Signal32 dry(c.channels, 1), wet(c.channels, 1);
        for (int ch = 0; ch < c.channels; ++ch)
        {
            std::ostringstream args;
            // The last number differs per case and channel, which keeps the channels' bursts
            // apart: a delay of 2.0 ms gives 20 for the first channel and 120 for the second.
            args << c.bands << " " << c.delayMs << " " << c.gain << " 48000 20 " << int(c.delayMs * 10) + 100 * ch;
            const auto m = velk::testing::makeRoomMaterial(folder, args.str(), 1);
            ASSERT_TRUE(m.ok);
            if (ch == 0)
            {
                dry = Signal32(c.channels, m.dry.getNumOfSamples());
                wet = Signal32(c.channels, m.wet.getNumOfSamples());
            }
            // The copy below takes its length from channel 0, so every further channel has to
            // match it.
            ASSERT_EQ(m.dry.getNumOfSamples(), dry.getNumOfSamples());
            std::copy(m.dry.getReadPointer(0), m.dry.getReadPointer(0) + dry.getNumOfSamples(), dry.getWritePointer(ch));
            std::copy(m.wet.getReadPointer(0), m.wet.getReadPointer(0) + wet.getNumOfSamples(), wet.getWritePointer(ch));
        }
        // "Voice" without a model leaves the spectral stage out of the judgement.
        Dereverberation d;
        ASSERT_TRUE(d.setFormat(makeFormat(c.channels, 48000.0), makeFormat(c.channels, 48000.0)));
        learn(d, wet);
        // Clears what the learning pass left in the stream but keeps the estimate, so the second
        // pass over `wet` starts from silence with the learnt filter.
        d.reset();
        const Signal32 y = streamThrough(d, wet, { 4096 });
        ASSERT_TRUE(d.hasEarlyReflectionsFilter());
        // The references are cut to the output's length, so that all three files cover the same
        // span of the material.
        const int n = y.getNumOfSamples();
        for (int ch = 0; ch < c.channels; ++ch)
        {
            // The file names are reused for each channel, so the judge has to run before the next
            // turn of the loop overwrites them.
            writeSignal(folder.file("dry.f32"), velk::testing::slice(dry, 0, n), n, ch);
            writeSignal(folder.file("wet.f32"), velk::testing::slice(wet, 0, n), n, ch);
            writeSignal(folder.file("out.f32"), y, n, ch);
            std::string log;
            // The dry file comes first because the script takes it as the reference and prints one
            // number for each file after it: ripple[0] belongs to the uncompensated signal,
            // ripple[1] to the output.
            ASSERT_TRUE(velk::testing::runPython(folder, rippleJudge,
                                                 "48000 '" + folder.file("dry.f32") + "' '" + folder.file("wet.f32") +
                                                     "' '" + folder.file("out.f32") + "'",
                                                 &log));
            const std::vector<double> ripple = velk::testing::parseNumbers(log);
            ASSERT_EQ(ripple.size(), 2u) << log;
            std::cout << c.bands << " " << c.delayMs << " ms x " << c.gain << ", channel " << ch + 1 << " of "
                      << c.channels << ": ripple " << ripple[0] << " -> " << ripple[1] << " dB\n";
            // Two limits, because each covers a different range. At an input ripple of 2 dB the
            // halving is the stricter one (1.0 dB); above 3 dB the fixed 1.5 dB takes over.
            EXPECT_LT(ripple[1], 0.5 * ripple[0]) << c.delayMs << " ms, channel " << ch;
            EXPECT_LT(ripple[1], 1.5) << c.delayMs << " ms, channel " << ch;
        }
    }
}

// The learnt estimate against the numpy model of the learning, on wide and on
// one-octave bursts: narrow material leaves a broad tilt in the estimate (the
// flux is normalised over 256 bins, about 1.5 kHz, wider than a low octave),
// and the model shows that tilt is the learning's own, not this code's.
TEST(EarlyReflections, LearntEstimateFollowsTheNumpyModel)
{
    struct Case
    {
        const char* bands;
        double rmsDb, worstDb;
    };
    // Within the judged band the two agree to rounding where the material is
    // loud; the one-octave bursts leave bins whose flux is near the
    // transforms' rounding, so a little more there.
    for (const Case& c : { Case{ "early", 1e-3, 5e-3 }, Case{ "earlynarrow", 0.02, 0.25 } })
    {
        const char* bands = c.bands;
        SCOPED_TRACE(bands);
        velk::testing::ScratchFolder folder;
        // The same material settings as the mono 2.0 ms case of the compensation test, so a
        // failure there can be traced to the learning or to the filtering by looking at this test.
        const auto m = velk::testing::makeRoomMaterial(folder, std::string(bands) + " 2.0 0.5 48000 20 20", 1);
        ASSERT_TRUE(m.ok);
        Dereverberation d;
        ASSERT_TRUE(d.setFormat(makeFormat(1, 48000.0), makeFormat(1, 48000.0)));
        learn(d, m.wet);
        // Read straight after the learning, without a reset or a further block, so the comparison
        // concerns the estimate alone and no filter is involved.
        const Signal32 estimate = d.earlyReflectionMagnitudes;
        // 8192 / 2 + 1 bins, the size the model works with at 48 kHz. The loop below indexes both
        // arrays up to 4096 and relies on this check and the one on `expected`.
        ASSERT_EQ(estimate.getNumOfSamples(), 4097);
        const std::string path = folder.file("wet.f32");
        writeSignal(path, m.wet, m.wet.getNumOfSamples());
        ASSERT_TRUE(velk::testing::runPython(folder, learningModel, "'" + path + "'"));
        const std::vector<float> expected = velk::testing::readFloats(path + ".estimate");
        ASSERT_EQ(expected.size(), 4097u);
        double sum = 0.0, worst = 0.0;
        int count = 0;
        for (int k = 0; k < 4097; ++k)
        {
            const double f = k * 48000.0 / 8192.0;
            // Bins are 5.859 Hz apart, so the band keeps k = 18 (105.5 Hz) to k = 1706 (9996 Hz),
            // 1689 bins in all.
            if (f < 100.0 || f > 10000.0)
                continue;
            // The division is well defined: the model clips each frame's value to 0.3..5 or keeps
            // the earlier estimate, which begins at 1, so its weighted mean cannot leave that
            // range.
            const double db = 20.0 * std::log10(double(estimate.getReadPointer(0)[k]) / expected[size_t(k)]);
            sum += db * db;
            worst = std::max(worst, std::fabs(db));
            ++count;
        }
        const double rms = std::sqrt(sum / count);
        std::cout << bands << ": estimate against the model " << rms << " dB RMS, worst bin " << worst << " dB\n";
        // The RMS catches a small error spread over the band, the worst bin a large one in a
        // single place that the average would hide.
        EXPECT_LT(rms, c.rmsDb);
        EXPECT_LT(worst, c.worstDb);
    }
}

// Follows one estimate through reset, a second filter object, two rate changes and finally a wrong
// size. The steps build on each other: `learnt` is taken at 48 kHz and stays the reference for
// both conversions.
TEST(EarlyReflections, EstimateLivesThroughResetAndFormatChanges)
{
    std::mt19937 rng(3);
    std::normal_distribution<float> g(0.0f, 0.1f);
    Signal32 x(2, 48000 * 3);
    // The sum reads samples of `x` that are already written, so the reflection feeds itself: 0.6
    // after 48 samples (1 ms), 0.36 after 96, and so on. The loop must therefore run forwards in
    // time.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < x.getNumOfSamples(); ++i)
            x.getWritePointer(c)[i] = g(rng) + (i >= 48 ? 0.6f * x.getReadPointer(c)[i - 48] : 0.0f);
    Dereverberation d;
    ASSERT_TRUE(d.setFormat(makeFormat(2, 48000.0), makeFormat(2, 48000.0)));
    learn(d, x);
    // A single silent sample runs process() once in the Enabled mode that learn() leaves behind,
    // before the state is inspected.
    d.process(Signal32(2, 1, 0.0f), false);
    ASSERT_EQ(d.earlyReflectionMagnitudes.getNumOfSamples(), 4097);
    const Signal32 learnt = d.earlyReflectionMagnitudes;
    const Signal32 ir = d.getImpulseResponseEstimate(true);
    EXPECT_EQ(ir.getNumOfChannels(), 2);
    EXPECT_EQ(ir.getNumOfSamples(), 4096);
    d.reset();
    // A difference of exactly zero is required: reset must leave the estimate untouched, not
    // rebuild a close copy of it.
    EXPECT_EQ(velk::testing::maxDifference(d.earlyReflectionMagnitudes, learnt, 4097), 0.0);
    EXPECT_TRUE(d.hasEarlyReflectionsFilter());

    // The stand-alone filter with the same estimate makes the same response.
    EarlyReflectionsFilter f;
    // The estimate is set before setFormat, and the filter is expected to exist right after that
    // call, without any block having been processed.
    f.earlyReflectionMagnitudes = learnt;
    ASSERT_TRUE(f.setFormat(makeFormat(2, 48000.0), makeFormat(2, 48000.0)));
    ASSERT_TRUE(f.hasFilter());
    const Signal32 probe = x;
    // 8192 samples are twice the response's length, so the comparison covers the start from
    // silence as well as a stretch where all 4096 taps have signal. The small tolerance leaves
    // room for two different ways of computing the same convolution.
    const Signal32 a = f.process(velk::testing::slice(probe, 0, 8192), false);
    FirFilter reference(ir);
    const Signal32 b = reference.process(velk::testing::slice(probe, 0, 8192));
    EXPECT_LT(velk::testing::maxDifference(a, b, 8192), 1e-6);

    // 48 to 96 kHz: the long bins keep their width, the new ones above hold the last value.
    ASSERT_TRUE(d.setFormat(makeFormat(2, 96000.0), makeFormat(2, 96000.0)));
    // The frame doubles along with the rate, hence 16384 / 2 + 1 bins, still 5.859 Hz wide. Bin k
    // therefore equals the old bin k up to 4096; a higher one such as k = 4171 is compared with
    // old bin 4096.
    ASSERT_EQ(d.earlyReflectionMagnitudes.getNumOfSamples(), 8193);
    for (int k = 0; k < 8193; k += 97)
        EXPECT_NEAR(d.earlyReflectionMagnitudes.getReadPointer(1)[k], learnt.getReadPointer(1)[std::min(k, 4096)], 1e-6)
            << k;
    EXPECT_EQ(d.getImpulseResponseEstimate(true).getNumOfSamples(), 8192);
    EXPECT_TRUE(d.hasEarlyReflectionsFilter());
    // 96 to 44.1 kHz: every bin takes the value at its own frequency.
    ASSERT_TRUE(d.setFormat(makeFormat(2, 44100.0), makeFormat(2, 44100.0)));
    ASSERT_EQ(d.earlyReflectionMagnitudes.getNumOfSamples(), 4097);
    // Bins are now 5.383 Hz wide, so bin k falls at k * 0.91875 on the 48 kHz grid. For k = 90
    // that is 82.6875, which gives 0.3125 of bin 82 plus 0.6875 of bin 83. The detour over 96 kHz
    // does not matter here, because it kept the lower bins as they were.
    for (int k = 1; k < 4096; k += 89)
    {
        const double x = k * 44100.0 / 48000.0;
        const int i = int(x);
        const double expected =
            (1.0 - (x - i)) * learnt.getReadPointer(0)[i] + (x - i) * learnt.getReadPointer(0)[i + 1];
        EXPECT_NEAR(d.earlyReflectionMagnitudes.getReadPointer(0)[k], expected, 1e-4) << k;
    }

    // An estimate of a foreign length gives no response and no filter.
    d.earlyReflectionMagnitudes = Signal32(2, 1000, 1.0f);
    EXPECT_EQ(d.getImpulseResponseEstimate(true).getNumOfSamples(), 0);
    // The magnitudes were assigned directly to the field, so the filter has to be refreshed by
    // hand before its absence can be checked.
    d.updateErFilter();
    EXPECT_FALSE(d.hasEarlyReflectionsFilter());
}

// First shows that the curve flag has no influence on the audio, then walks one instance through
// Enabled, Disabled and Estimate to see what each mode does to the filter and to the estimate.
TEST(EarlyReflections, ModeSwitchesAndTheCurveFlag)
{
    Signal32 x(1, 48000 * 2);
    std::mt19937 rng(4);
    std::normal_distribution<float> g(0.0f, 0.1f);
    for (int i = 0; i < x.getNumOfSamples(); ++i)
        x.getWritePointer(0)[i] = g(rng) + (i >= 96 ? 0.5f * x.getReadPointer(0)[i - 96] : 0.0f);
    // Each run builds its own instance and sets the flag before learning, so an effect on either
    // the learning or the filtering would show up in the output.
    auto run = [&](bool curve) {
        Dereverberation d;
        EXPECT_TRUE(d.setFormat(makeFormat(1, 48000.0), makeFormat(1, 48000.0)));
        d.setParameterValue(Dereverberation::EnableERCurveIndex, curve ? 1.0f : 0.0f);
        learn(d, x);
        return streamThrough(d, x, { 1000 });
    };
    const Signal32 off = run(false);
    const Signal32 on = run(true);
    EXPECT_EQ(velk::testing::maxDifference(off, on, off.getNumOfSamples()), 0.0);

    Dereverberation d;
    ASSERT_TRUE(d.setFormat(makeFormat(1, 48000.0), makeFormat(1, 48000.0)));
    learn(d, x);
    d.process(Signal32(1, 1, 0.0f), false);
    EXPECT_TRUE(d.hasEarlyReflectionsFilter());
    // Disabling removes the filter once a block has been processed, while the estimate survives.
    d.setParameterValue(Dereverberation::ERModeIndex, float(Dereverberation::ERDisabled));
    d.process(Signal32(1, 1, 0.0f), false);
    EXPECT_FALSE(d.hasEarlyReflectionsFilter());
    EXPECT_GT(d.earlyReflectionMagnitudes.getNumOfSamples(), 0);
    // Back to Estimate: learning starts over.
    d.setParameterValue(Dereverberation::ERModeIndex, float(Dereverberation::EREstimate));
    // 100 samples are far too few for one 8192-sample learning frame, so a null pointer here means
    // that the old estimate was dropped and no new one has replaced it yet.
    d.process(Signal32(1, 100, 0.0f), false);
    EXPECT_EQ(d.earlyReflectionMagnitudes.getData(), nullptr);
}

TEST(EarlyReflections, PeakSuppressionKeepsStationaryPeaks)
{
    // A sine centred in its frame: flat corrected phases around its bin.
    const int L = 1024;
    Signal32 frame(1, L);
    // The Hann window and the cosine are both centred on L / 2. Around bin 100 the transform then
    // alternates in sign: phase 0 at 100 and pi at 99 and 101. Removing pi from the odd bins makes
    // the three phases equal, which is the mark of a stationary peak.
    for (int i = 0; i < L; ++i)
        frame.getWritePointer(0)[i] = float((0.5 - 0.5 * std::cos(2.0 * M_PI * i / L)) *
                                            std::cos(2.0 * M_PI * 100.0 * (i - L / 2) / L));
    FourierTransform t;
    t.allocate(L);
    ComplexSignal32 spectrum(1, L / 2 + 1);
    t.forwardReal(frame, spectrum);
    // T and R hold different constants, so each output bin shows which of the two it was taken
    // from: 2 for the new value, 1 for the retained one.
    Signal32 phase(1, L / 2 + 1), T(1, L / 2 + 1, 2.0f), R(1, L / 2 + 1, 1.0f);
    for (int k = 0; k <= L / 2; ++k)
        phase.getWritePointer(0)[k] = std::arg(spectrum.getReadPointer(0)[k]);
    const Signal32 out = EarlyReflectionsFilter::suppressSpectralPeaks(T, R, phase);
    EXPECT_EQ(out.getReadPointer(0)[100], 1.0f);
    EXPECT_EQ(out.getReadPointer(0)[99], 1.0f);
    EXPECT_EQ(out.getReadPointer(0)[101], 1.0f);
    // Far from the sine only rounding residue is left, whose phases are not expected to line up,
    // so the new value must pass through.
    EXPECT_EQ(out.getReadPointer(0)[300], 2.0f);
}
