// Spectral retouch of a tone burst in white noise toward a noise-only
// reference frame: frame by frame against a numpy model of the rule (mask
// values from our region mask), the tone's drop inside the region, the audio
// outside it, and reference inputs out of range.
#include <gtest/gtest.h>

#include "dsp/restoration/RetouchProcessor.h"
#include "support/ExternalTools.h"
#include "support/TestRegions.h"
#include "support/TestSignals.h"

#include <cmath>
#include <fstream>
#include <limits>
#include <numbers>
#include <vector>

using namespace velk;
using namespace velk::audio;
using namespace velk::testing;

namespace
{
constexpr double rate = 44100.0;

// White noise with a 3 kHz burst 30 dB above it from 0.4 to 1.6 s.
Signal32 burst(int length)
{
    Signal32 x = gaussianNoise(1, length, 0.01f, 12);
    // A sine's RMS is its amplitude over the square root of 2, so 0.01 * 1.414 * 31.6 gives an
    // amplitude of 0.447 and an RMS of 0.316, 30 dB above 0.01.
    const double amplitude = 0.01 * std::sqrt(2.0) * std::pow(10.0, 1.5);
    for (int k = int(0.4 * rate); k < int(1.6 * rate) && k < length; ++k)
        x.getWritePointer(0)[k] += float(amplitude * std::sin(2 * std::numbers::pi * 3000.0 * k / rate));
    return x;
}

void writeComplex(std::ofstream& out, const ComplexSignal32& s)
{
    // Eight bytes per bin, a float real part followed by a float imaginary part, which is the
    // layout numpy reads as complex64. Only channel 0 is written.
    out.write(reinterpret_cast<const char*>(s.getReadPointer(0)), std::streamsize(s.getNumOfSamples() * 8));
}

// Correlates the signal with a 3 kHz sine and cosine and combines both sums, so the result does
// not depend on the tone's phase. The factor 2 / N undoes the mean of 1/2 that a squared sine has.
// The range should hold whole periods: 0.7 to 1.3 s holds 1800.
double toneAmplitude(const Signal32& s, int from, int to)
{
    double a = 0.0, b = 0.0;
    for (int k = from; k < to; ++k)
    {
        const double w = 2 * std::numbers::pi * 3000.0 * k / rate;
        a += s.getReadPointer(0)[k] * std::sin(w);
        b += s.getReadPointer(0)[k] * std::cos(w);
    }
    return 2.0 * std::hypot(a, b) / (to - from);
}
} // namespace

TEST(RetouchBurst, FramesAgreeWithNumpyAndTheToneGoes)
{
    const int n = int(2.5 * rate);
    const Signal32 x = burst(n);
    RetouchProcessor p;
    ASSERT_TRUE(p.setFormat(AudioFormat(1, rate), AudioFormat(1, rate)));
    ASSERT_EQ(p.getFftSize(), 2048);
    ASSERT_EQ(p.getHopSize(), 512);
    EXPECT_EQ(p.getProcessingInfo().blockLatency, 1024);
    // The region lies inside the burst, which runs from 0.4 to 1.6 s, so the tone is present on
    // both sides of each time edge.
    const TimeFrequencyGeometry region = rectangleRegion(long(0.5 * rate), long(1.5 * rate), 2500.0f, 3500.0f);
    p.setFilterGeometry(region);
    p.setParameterValue(RetouchProcessor::StrengthIndex, 100.0f);
    // The reference: a noise-only moment at 2.0 s.
    const int at = int(2.0 * rate);
    // The frame covers samples 88200 to 90247, well after the burst's end at 70560 and before the
    // signal's end at 110250.
    Signal32 reference(1, 2048);
    std::copy_n(x.getReadPointer(0) + at, 2048, reference.getWritePointer(0));
    p.setReferenceSignal(reference, 0.0f);
    ASSERT_TRUE(p.hasReferenceSpectrum());

    // Whole-stream run: the tone drops inside, the rest passes.
    p.setProcessingPosition(0);
    std::vector<float> out;
    // Feeding runs on for 8192 samples of silence, enough to push out what the latency holds back.
    for (int fed = 0; fed < n + 8192; fed += 4096)
    {
        Signal32 piece(1, 4096, 0.0f);
        for (int k = 0; k < 4096 && fed + k < n; ++k)
            piece.getWritePointer(0)[k] = x.getReadPointer(0)[fed + k];
        const Signal32 y = p.process(piece, false);
        // Early calls may return nothing, and then there is no data to take pointers into.
        if (y.getNumOfSamples() > 0)
            out.insert(out.end(), y.getReadPointer(0), y.getReadPointer(0) + y.getNumOfSamples());
    }
    ASSERT_GE(int(out.size()), n);
    Signal32 y(1, n);
    std::copy_n(out.begin(), n, y.getWritePointer(0));
    const double before = toneAmplitude(x, int(0.7 * rate), int(1.3 * rate));
    const double after = toneAmplitude(y, int(0.7 * rate), int(1.3 * rate));
    // -20 dB is a tenth: the tone of 0.447 may keep at most about 0.045.
    EXPECT_LE(20 * std::log10(after / before), -20.0) << "tone inside the region";
    // Beyond one frame of the region's edges in time the audio passes.
    float worst = 0.0f;
    // A frame that overlaps the region's edge spreads its change over its whole length of 2048
    // samples, so that margin is left out on both sides.
    for (int k = 0; k < n; ++k)
        if (k < int(0.5 * rate) - 2048 || k > int(1.5 * rate) + 2048)
            worst = std::max(worst, std::fabs(y.getReadPointer(0)[k] - x.getReadPointer(0)[k]));
    EXPECT_LT(worst, 1e-5f);

    // Frame by frame beside numpy, on the spectra numpy makes with our window.
    ScratchFolder folder;
    const Signal32& w = p.getAnalysisWindow();
    writeFloats(folder.file("window.f32"), std::vector<float>(w.getReadPointer(0), w.getReadPointer(0) + 2048));
    writeFloats(folder.file("x.f32"), std::vector<float>(x.getReadPointer(0), x.getReadPointer(0) + n));
    const std::string frames = R"PY(
import sys, numpy as np
x = np.fromfile(sys.argv[1], np.float32).astype(np.float64)
w = np.fromfile(sys.argv[2], np.float32).astype(np.float64)
out = [np.fft.rfft(x[s:s + 2048] * w) for s in range(0, len(x) - 2048 + 1, 512)]
np.array(out).astype(np.complex64).tofile(sys.argv[3])
np.fft.rfft(x[int(sys.argv[4]):int(sys.argv[4]) + 2048] * w).astype(np.complex64).tofile(sys.argv[5])
)PY";
    ASSERT_TRUE(runPython(folder, frames,
                          folder.file("x.f32") + " " + folder.file("window.f32") + " " + folder.file("X.c64") + " " +
                              std::to_string(at) + " " + folder.file("ref.c64")));
    // Opening at the end makes tellg return the file size; 1025 bins of 8 bytes are 8200 bytes per
    // frame, giving 212 frames here. The seek back to 0 must precede the first read.
    std::ifstream in(folder.file("X.c64"), std::ios::binary | std::ios::ate);
    const size_t count = size_t(in.tellg()) / (1025 * 8);
    in.seekg(0);
    TimeFrequencyMask mask(region, AudioFormat(1, rate), FrequencyScale::Linear, 1025, 512);
    std::ofstream outY(folder.file("Y.c64"), std::ios::binary), outK(folder.file("K.f32"), std::ios::binary);
    // Frame i is centred at i * hop + 1024 samples.
    p.setProcessingPosition(1024);
    const Signal32 unused;
    for (size_t i = 0; i < count; ++i)
    {
        ComplexSignal32 s(1, 1025);
        in.read(reinterpret_cast<char*>(s.getWritePointer(0)), 1025 * 8);
        // The position is set only once, so the processor has to advance one hop per call by
        // itself. The mask centre is computed independently as 1024 + i * 512, and the comparison
        // fails if the two drift apart.
        const Signal32 k = mask.getBinMask(1024 + (long long)i * 512);
        outK.write(reinterpret_cast<const char*>(k.getReadPointer(0)), 1025 * 4);
        const auto r = p.process(s, unused, false);
        ASSERT_EQ(r.size(), 1u);
        writeComplex(outY, r.front());
    }
    // Closing flushes both files before the second script reads them.
    outY.close();
    outK.close();
    // The model raises min(1, R / M) to the mask value: M = 1, R = 0.1 and a mask of 0.5 give
    // 0.316, a mask of 0 gives 1. Gains are then smoothed over seven bins with the end values
    // repeated. The smoothed gain also weights the phase: at 1 a bin keeps its own, and lower
    // gains move it toward the reference phase, shifted to agree at the reference's strongest bin.
    const std::string model = R"PY(
import sys, numpy as np
X = np.fromfile(sys.argv[1], np.complex64).astype(np.complex128)
n = len(X) // 1025; X = X.reshape(n, 1025)
K = np.fromfile(sys.argv[2], np.float32).reshape(n, 1025).astype(np.float64)
Y = np.fromfile(sys.argv[3], np.complex64).reshape(n, 1025).astype(np.complex128)
ref = np.fromfile(sys.argv[4], np.complex64).astype(np.complex128)
R, Pr = np.abs(ref), np.angle(ref)
p = int(np.argmax(R))
k = np.cos(np.pi * np.arange(-3, 4) / 7) ** 2; k /= k.sum()
worst, level = 0.0, np.sqrt(np.mean(np.abs(X) ** 2))
for i in range(n):
    M, P = np.abs(X[i]), np.angle(X[i])
    with np.errstate(all='ignore'):
        G = np.where(M > 0, np.minimum(1.0, R / M) ** K[i], 1.0)
    e = np.concatenate([np.full(3, G[0]), G, np.full(3, G[-1])])
    Gs = np.array([np.dot(k[::-1], e[j:j + 7]) for j in range(1025)])
    wgt = np.clip(Gs, 0, 1)
    C = Pr - Pr[p] + P[p]
    C = C - 2 * np.pi * np.round(C / (2 * np.pi))
    phi = wgt * P + (1 - wgt) * C
    Z = M * Gs * np.exp(1j * phi)
    worst = max(worst, float(np.max(np.abs(Z - Y[i]))))
print(20 * np.log10(max(worst, 1e-30) / level))
)PY";
    std::string log;
    ASSERT_TRUE(runPython(folder, model,
                          folder.file("X.c64") + " " + folder.file("K.f32") + " " + folder.file("Y.c64") + " " +
                              folder.file("ref.c64"),
                          &log));
    const auto r = parseNumbers(log);
    ASSERT_EQ(r.size(), 1u) << log;
    // -60 dB allows the worst single bin to differ by a thousandth of the input spectrum's RMS,
    // which leaves room for single-precision rounding.
    EXPECT_LT(r[0], -60.0) << "largest difference to the model, dB of the input RMS";
}

TEST(RetouchBurst, ReferenceInputsOutOfRangeCrashNothing)
{
    struct Case
    {
        const char* what;
        float frequency;
        int direction;
        bool reference;
        double formatBetween; // a new rate between reference and processing (0: none)
    };
    // Half the rate maps exactly to the last bin, 1024, while 1e9 Hz would map to a bin near 46
    // million. A negative or NaN frequency has no valid bin at all.
    const Case cases[] = {
        {"frequency at half the rate", 22050.0f, 1, false, 0},
        {"frequency far above", 1e9f, 1, false, 0},
        {"negative frequency", -500.0f, 1, false, 0},
        {"NaN frequency", std::numeric_limits<float>::quiet_NaN(), 1, false, 0},
        {"no reference yet", 0.0f, 0, false, 0},
        {"reference before a new FFT size", 0.0f, 0, true, 96000.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        RetouchProcessor p;
        ASSERT_TRUE(p.setFormat(AudioFormat(1, rate), AudioFormat(1, rate)));
        p.setParameterValue(RetouchProcessor::StrengthIndex, 100.0f);
        p.setParameterValue(RetouchProcessor::DirectionIndex, float(c.direction));
        p.setReferenceSignal(c.reference ? gaussianNoise(1, 2048, 0.1f, 3) : Signal32(), c.frequency);
        double r = rate;
        if (c.formatBetween > 0)
        {
            r = c.formatBetween;
            ASSERT_TRUE(p.setFormat(AudioFormat(1, r), AudioFormat(1, r)));
            EXPECT_FALSE(p.hasReferenceSpectrum()) << "a reference of the old size is dropped";
        }
        const Signal32 x = gaussianNoise(1, 20000, 0.1f, 4);
        const Signal32 y = p.process(x, false);
        // Only finiteness is checked, over however many samples came back, since these inputs have
        // no single expected output.
        for (int k = 0; k < y.getNumOfSamples(); ++k)
            ASSERT_TRUE(std::isfinite(y.getReadPointer(0)[k]));
    }
}
