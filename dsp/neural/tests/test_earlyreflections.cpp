// Early-reflections estimate and compensation: learnt from material coloured
// by one reflection, judged on the long-term spectrum by scipy.

#include <gtest/gtest.h>

#include "dsp/neural/Dereverberation.h"
#include "dsp/neural/EarlyReflectionsFilter.h"
#include "support/StreamSupport.h"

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

void writeSignal(const std::string& path, const Signal32& s, int length)
{
    std::vector<float> v(s.getReadPointer(0), s.getReadPointer(0) + length);
    velk::testing::writeFloats(path, v);
}

void learn(Dereverberation& d, const Signal32& material)
{
    d.setParameterValue(Dereverberation::ERModeIndex, float(Dereverberation::EREstimate));
    streamThrough(d, material, { 4096 });
    d.setParameterValue(Dereverberation::ERModeIndex, float(Dereverberation::EREnabled));
}
} // namespace

TEST(EarlyReflections, CompensationFlattensTheColouring)
{
    struct Case
    {
        double delayMs, gain;
        const char* bands; // "early": wide random bands, "earlynarrow": one octave each
    };
    for (const Case& c : { Case{ 1.0, 0.7, "early" }, Case{ 2.0, 0.5, "early" }, Case{ 3.3, 0.4, "early" },
                           Case{ 1.0, 0.7, "earlynarrow" }, Case{ 2.0, 0.5, "earlynarrow" },
                           Case{ 3.3, 0.4, "earlynarrow" } })
    {
        SCOPED_TRACE(c.bands);
        velk::testing::ScratchFolder folder;
        std::ostringstream args;
        args << c.bands << " " << c.delayMs << " " << c.gain << " 48000 20 " << int(c.delayMs * 10);
        const auto m = velk::testing::makeRoomMaterial(folder, args.str(), 1);
        ASSERT_TRUE(m.ok);
        // "Voice" without a model leaves the spectral stage out of the judgement.
        Dereverberation d;
        ASSERT_TRUE(d.setFormat(makeFormat(1, 48000.0), makeFormat(1, 48000.0)));
        learn(d, m.wet);
        d.reset();
        const Signal32 y = streamThrough(d, m.wet, { 4096 });
        ASSERT_TRUE(d.hasEarlyReflectionsFilter());
        const int n = y.getNumOfSamples();
        writeSignal(folder.file("dry.f32"), m.dry, n);
        writeSignal(folder.file("wet.f32"), m.wet, n);
        writeSignal(folder.file("out.f32"), y, n);
        std::string log;
        ASSERT_TRUE(velk::testing::runPython(folder, rippleJudge,
                                             "48000 '" + folder.file("dry.f32") + "' '" + folder.file("wet.f32") +
                                                 "' '" + folder.file("out.f32") + "'",
                                             &log));
        const std::vector<double> ripple = velk::testing::parseNumbers(log);
        ASSERT_EQ(ripple.size(), 2u) << log;
        std::cout << c.bands << " " << c.delayMs << " ms x " << c.gain << ": ripple " << ripple[0] << " -> "
                  << ripple[1] << " dB\n";
        EXPECT_LT(ripple[1], 0.5 * ripple[0]) << c.delayMs;
        EXPECT_LT(ripple[1], 1.5) << c.delayMs;
    }
}

TEST(EarlyReflections, EstimateLivesThroughResetAndFormatChanges)
{
    std::mt19937 rng(3);
    std::normal_distribution<float> g(0.0f, 0.1f);
    Signal32 x(2, 48000 * 3);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < x.getNumOfSamples(); ++i)
            x.getWritePointer(c)[i] = g(rng) + (i >= 48 ? 0.6f * x.getReadPointer(c)[i - 48] : 0.0f);
    Dereverberation d;
    ASSERT_TRUE(d.setFormat(makeFormat(2, 48000.0), makeFormat(2, 48000.0)));
    learn(d, x);
    d.process(Signal32(2, 1, 0.0f), false);
    ASSERT_EQ(d.earlyReflectionMagnitudes.getNumOfSamples(), 4097);
    const Signal32 learnt = d.earlyReflectionMagnitudes;
    const Signal32 ir = d.getImpulseResponseEstimate(true);
    EXPECT_EQ(ir.getNumOfChannels(), 2);
    EXPECT_EQ(ir.getNumOfSamples(), 4096);
    d.reset();
    EXPECT_EQ(velk::testing::maxDifference(d.earlyReflectionMagnitudes, learnt, 4097), 0.0);
    EXPECT_TRUE(d.hasEarlyReflectionsFilter());

    // The stand-alone filter with the same estimate makes the same response.
    EarlyReflectionsFilter f;
    f.earlyReflectionMagnitudes = learnt;
    ASSERT_TRUE(f.setFormat(makeFormat(2, 48000.0), makeFormat(2, 48000.0)));
    ASSERT_TRUE(f.hasFilter());
    const Signal32 probe = x;
    const Signal32 a = f.process(velk::testing::slice(probe, 0, 8192), false);
    FirFilter reference(ir);
    const Signal32 b = reference.process(velk::testing::slice(probe, 0, 8192));
    EXPECT_LT(velk::testing::maxDifference(a, b, 8192), 1e-6);

    // 48 to 96 kHz: the long bins keep their width, the new ones above hold the last value.
    ASSERT_TRUE(d.setFormat(makeFormat(2, 96000.0), makeFormat(2, 96000.0)));
    ASSERT_EQ(d.earlyReflectionMagnitudes.getNumOfSamples(), 8193);
    for (int k = 0; k < 8193; k += 97)
        EXPECT_NEAR(d.earlyReflectionMagnitudes.getReadPointer(1)[k], learnt.getReadPointer(1)[std::min(k, 4096)], 1e-6)
            << k;
    EXPECT_EQ(d.getImpulseResponseEstimate(true).getNumOfSamples(), 8192);
    EXPECT_TRUE(d.hasEarlyReflectionsFilter());
    // 96 to 44.1 kHz: every bin takes the value at its own frequency.
    ASSERT_TRUE(d.setFormat(makeFormat(2, 44100.0), makeFormat(2, 44100.0)));
    ASSERT_EQ(d.earlyReflectionMagnitudes.getNumOfSamples(), 4097);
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
    d.updateErFilter();
    EXPECT_FALSE(d.hasEarlyReflectionsFilter());
}

TEST(EarlyReflections, ModeSwitchesAndTheCurveFlag)
{
    Signal32 x(1, 48000 * 2);
    std::mt19937 rng(4);
    std::normal_distribution<float> g(0.0f, 0.1f);
    for (int i = 0; i < x.getNumOfSamples(); ++i)
        x.getWritePointer(0)[i] = g(rng) + (i >= 96 ? 0.5f * x.getReadPointer(0)[i - 96] : 0.0f);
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
    d.setParameterValue(Dereverberation::ERModeIndex, float(Dereverberation::ERDisabled));
    d.process(Signal32(1, 1, 0.0f), false);
    EXPECT_FALSE(d.hasEarlyReflectionsFilter());
    EXPECT_GT(d.earlyReflectionMagnitudes.getNumOfSamples(), 0);
    // Back to Estimate: learning starts over.
    d.setParameterValue(Dereverberation::ERModeIndex, float(Dereverberation::EREstimate));
    d.process(Signal32(1, 100, 0.0f), false);
    EXPECT_EQ(d.earlyReflectionMagnitudes.getData(), nullptr);
}

TEST(EarlyReflections, PeakSuppressionKeepsStationaryPeaks)
{
    // A sine centred in its frame: flat corrected phases around its bin.
    const int L = 1024;
    Signal32 frame(1, L);
    for (int i = 0; i < L; ++i)
        frame.getWritePointer(0)[i] = float((0.5 - 0.5 * std::cos(2.0 * M_PI * i / L)) *
                                            std::cos(2.0 * M_PI * 100.0 * (i - L / 2) / L));
    FourierTransform t;
    t.allocate(L);
    ComplexSignal32 spectrum(1, L / 2 + 1);
    t.forwardReal(frame, spectrum);
    Signal32 phase(1, L / 2 + 1), T(1, L / 2 + 1, 2.0f), R(1, L / 2 + 1, 1.0f);
    for (int k = 0; k <= L / 2; ++k)
        phase.getWritePointer(0)[k] = std::arg(spectrum.getReadPointer(0)[k]);
    const Signal32 out = EarlyReflectionsFilter::suppressSpectralPeaks(T, R, phase);
    EXPECT_EQ(out.getReadPointer(0)[100], 1.0f);
    EXPECT_EQ(out.getReadPointer(0)[99], 1.0f);
    EXPECT_EQ(out.getReadPointer(0)[101], 1.0f);
    EXPECT_EQ(out.getReadPointer(0)[300], 2.0f);
}
