/*
 * Checks how rows of magnitudes become impulse responses, first with a computed linear, minimum or
 * mixed phase and then with seeded random phases. Magnitudes come from known filters through
 * magnitudesOf or are written in directly, as n/2 + 1 bins for an FFT of n. The responses are
 * compared with closed forms, symmetry, peak position or energy. PhaseRandomization needs
 * initPhaseDistribution before getCoefficients, since that call fixes the response length and the
 * bin count that the magnitudes must match.
 */
#include <gtest/gtest.h>

#include "core/dsp/FourierTransform.h"
#include "core/tests/support/AllocationCounter.h"
#include "core/dsp/PhaseDistributions.h"
#include "core/dsp/PhaseRandomization.h"

#include <cmath>
#include <complex>
#include <vector>

using namespace velk::audio;

namespace
{
constexpr double kPi = 3.14159265358979323846;

// |FFT| of taps zero-padded to n, as a row of n/2 + 1 magnitudes.
Signal32 magnitudesOf(const std::vector<float>& taps, int n, int channels = 1)
{
    // The zero fill is the padding, so taps may hold at most n values.
    Signal32 x(1, n, 0.0f);
    std::copy(taps.begin(), taps.end(), x.getWritePointer(0));
    FourierTransform fft;
    ComplexSignal32 spectrum;
    fft.forwardReal(x, spectrum);
    Signal32 m(channels, n / 2 + 1);
    // Each row gets the same spectrum, so a two-channel caller can expect equal results in both
    // rows.
    for (int c = 0; c < channels; ++c)
        for (int k = 0; k <= n / 2; ++k)
            m.getWritePointer(c)[k] = std::abs(spectrum.getReadPointer(0)[k]);
    return m;
}

// Falling half cosine, the expected fade: 1 at i = 0, 0.5 at i = length / 2. It would reach 0 at i
// = length, so the last sample stays just above zero.
float ramp(int i, int length)
{
    return 1.0f - 0.5f * (1.0f - std::cos(static_cast<float>(kPi) * i / length));
}
} // namespace

TEST(PhaseDistributions, MinimumPhaseOfAKnownFilter)
{
    // 1 + 0.5 z^-1 + 0.25 z^-2 has both zeros inside the unit circle.
    const std::vector<float> h = {1.0f, 0.5f, 0.25f};
    const int n = 1024;
    const Signal32 magnitudes = magnitudesOf(h, n, 2);
    Signal32 phase(2, n / 2 + 1);
    PhaseDistributions pd;
    pd.getMinimumPhaseSignal(magnitudes, phase);
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k <= n / 2; ++k)
        {
            // The transfer function at bin k is the reference. Its real part never drops below
            // 0.625, so std::arg stays within a quarter turn and needs no unwrapping.
            const std::complex<double> H =
                1.0 + 0.5 * std::polar(1.0, -2 * kPi * k / n) + 0.25 * std::polar(1.0, -4 * kPi * k / n);
            ASSERT_NEAR(phase.getReadPointer(c)[k], std::arg(H), 1e-4) << k;
        }

    // Flat magnitudes: zero phase.
    Signal32 flatPhase(1, 33);
    // The same object goes from 513 bins down to 33, so a change of size between calls is covered
    // too.
    pd.getMinimumPhaseSignal(Signal32(1, 33, 1.0f), flatPhase);
    for (int k = 0; k < 33; ++k)
        EXPECT_NEAR(flatPhase.getReadPointer(0)[k], 0.0f, 1e-6f);
}

TEST(PhaseDistributions, MinimumPhaseResponse)
{
    PhaseDistributions pd;
    // Flat magnitudes: one sample at 0, the fade's first value.
    const Signal32 impulse = pd.createImpulseResponse(PhaseDistributions::MinimumPhase, 16, 5, Signal32(2, 65, 1.0f));
    ASSERT_EQ(impulse.getNumOfChannels(), 2);
    ASSERT_EQ(impulse.getNumOfSamples(), 16);
    for (int c = 0; c < 2; ++c)
    {
        // The delay argument of 5 does not move the peak in this mode; it stays at sample 0.
        EXPECT_NEAR(impulse.getReadPointer(c)[0], 1.0f, 1e-5f);
        for (int i = 1; i < 16; ++i)
            EXPECT_NEAR(impulse.getReadPointer(c)[i], 0.0f, 1e-5f);
    }

    // A minimum-phase filter comes back as itself under the fade.
    const std::vector<float> h = {1.0f, -0.6f, 0.3f, 0.1f};
    const Signal32 r = pd.createImpulseResponse(PhaseDistributions::MinimumPhase, 8, 0, magnitudesOf(h, 512));
    // Tap 2, for example, is expected as 0.3 * ramp(2, 8) = 0.3 * 0.854 = 0.256.
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(r.getReadPointer(0)[i], (i < 4 ? h[static_cast<std::size_t>(i)] : 0.0f) * ramp(i, 8), 1e-4f) << i;
}

TEST(PhaseDistributions, LinearPhaseResponse)
{
    PhaseDistributions pd;
    // K = 9, length 7, delay 3: one sample, at position 4, value 1.
    const Signal32 r = pd.createImpulseResponse(PhaseDistributions::LinearPhase, 7, 3, Signal32(1, 9, 1.0f));
    ASSERT_EQ(r.getNumOfSamples(), 7);
    for (int i = 0; i < 7; ++i)
        EXPECT_NEAR(r.getReadPointer(0)[i], i == 4 ? 1.0f : 0.0f, 1e-6f) << i;

    // A smooth low-pass magnitude: the response is symmetric about bin K - 1,
    // which lands at (b + 1) / 2 of an odd-length result (as in the case above).
    Signal32 lowPass(1, 257);
    // Falls from 1 at bin 0 through 0.707 at bin 20 to about 0.006 at bin 256.
    for (int k = 0; k < 257; ++k)
        lowPass.getWritePointer(0)[k] = 1.0f / std::sqrt(1.0f + std::pow(k / 20.0f, 4.0f));
    const Signal32 s = pd.createImpulseResponse(PhaseDistributions::LinearPhase, 101, 50, lowPass);
    const float* p = s.getReadPointer(0);
    int peak = 0;
    for (int i = 0; i < 101; ++i)
        if (p[i] > p[peak])
            peak = i;
    EXPECT_EQ(peak, 51);
    EXPECT_EQ(p[0], 0.0f);
    // Symmetry about 51 pairs i with 102 - i, so 2 goes with 100. Positions 0 and 1 would need 102
    // and 101, past the end.
    for (int i = 2; i <= 100; ++i)
        ASSERT_NEAR(p[i], p[102 - i], 1e-6f) << i;
}

TEST(PhaseDistributions, MixedPhasePlacesThePeakAtTheDelay)
{
    PhaseDistributions pd;
    pd.setIterations(15);
    const Signal32 flat = pd.createImpulseResponse(PhaseDistributions::MixedPhase, 64, 10, Signal32(1, 129, 1.0f));
    for (int i = 0; i < 64; ++i)
        EXPECT_NEAR(flat.getReadPointer(0)[i], i == 10 ? 1.0f : 0.0f, 1e-4f) << i;

    Signal32 shaped(2, 513);
    // The values stay between 0.2 and 1.8, so no bin is zero. A ripple of 0.05 rad per bin over
    // 1024 points matches an echo 0.05 * 1024 / (2 pi), or about 8, samples away, which is within
    // the tolerance of 10 for the peak.
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 513; ++k)
            shaped.getWritePointer(c)[k] = 1.0f + 0.8f * std::cos(k * 0.05f);
    const Signal32 r = pd.createImpulseResponse(PhaseDistributions::MixedPhase, 200, 20, shaped);
    const float* p = r.getReadPointer(0);
    int peak = 0;
    for (int i = 0; i < 200; ++i)
    {
        // Checked before the comparison, because a NaN compares false and would slip past the peak
        // search.
        ASSERT_TRUE(std::isfinite(p[i]));
        if (std::fabs(p[i]) > std::fabs(p[peak]))
            peak = i;
    }
    EXPECT_NEAR(peak, 20, 10);

    // An unknown mode gives silence rather than garbage.
    const Signal32 none = pd.createImpulseResponse(static_cast<PhaseDistributions::PhaseMode>(7), 8, 2, shaped);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(none.getReadPointer(0)[i], 0.0f);
}

TEST(PhaseRandomization, SeededAndShaped)
{
    const AudioFormat format(2, 8000.0);
    PhaseRandomization a;
    // 0.1 s at 8000 Hz gives the 800 samples expected next; the last argument is the seed.
    a.initPhaseDistribution(format, 0.1f, 0.0f, 42);
    EXPECT_EQ(a.getLength(), 800);
    ASSERT_EQ(a.getPhase().getNumOfChannels(), 2);
    ASSERT_EQ(a.getPhase().getNumOfSamples(), 1024 + 1); // M = 2048

    PhaseRandomization b;
    b.initPhaseDistribution(format, 0.1f, 0.0f, 42);
    PhaseRandomization other;
    other.initPhaseDistribution(format, 0.1f, 0.0f, 43);
    int differing = 0;
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 1025; ++k)
        {
            // The same seed must repeat the phases exactly, hence no tolerance.
            ASSERT_EQ(a.getPhase().getReadPointer(c)[k], b.getPhase().getReadPointer(c)[k]);
            differing += a.getPhase().getReadPointer(c)[k] != other.getPhase().getReadPointer(c)[k];
        }
    // 2 x 1025 = 2050 phases are compared, so the limit leaves room for bins that agree under both
    // seeds.
    EXPECT_GT(differing, 1000);

    // Scaling the magnitudes scales the responses.
    Signal32 flat(1, 1025, 1.0f);
    const Signal32 r1 = a.getCoefficients(flat);
    const Signal32 r3 = a.getCoefficients(3.0f * flat);
    // One row of magnitudes serves both channels of the format, each with its own phases.
    ASSERT_EQ(r1.getNumOfChannels(), 2);
    ASSERT_EQ(r1.getNumOfSamples(), 800);
    double e0 = 0, e1 = 0, cross = 0;
    for (int i = 0; i < 800; ++i)
    {
        ASSERT_NEAR(r3.getReadPointer(0)[i], 3.0f * r1.getReadPointer(0)[i], 1e-5f);
        e0 += r1.getReadPointer(0)[i] * r1.getReadPointer(0)[i];
        e1 += r1.getReadPointer(1)[i] * r1.getReadPointer(1)[i];
        cross += r1.getReadPointer(0)[i] * r1.getReadPointer(1)[i];
    }
    // Channels are decorrelated; the burst holds most of a unit-magnitude
    // response's energy (1) within its length.
    EXPECT_LT(std::fabs(cross) / std::sqrt(e0 * e1), 0.2);
    EXPECT_GT(e0, 0.9);
    // Cutting the response to its length can only remove energy, so the excess over 1 allows for
    // rounding alone.
    EXPECT_LT(e0, 1.0 + 1e-3);

    // Magnitudes of the wrong bin count give silence.
    const Signal32 wrong = a.getCoefficients(Signal32(1, 100, 1.0f));
    for (int i = 0; i < 800; ++i)
        ASSERT_EQ(wrong.getReadPointer(0)[i], 0.0f);
}

TEST(PhaseRandomization, TiltShapesTheEnvelope)
{
    const AudioFormat format(1, 8000.0);
    // Energy of the first half over that of the second; 0.2 s at 8000 Hz is 1600 samples. The seed
    // is fixed, so the tilt alone differs between calls.
    auto halves = [&](float tilt) {
        PhaseRandomization r;
        r.initPhaseDistribution(format, 0.2f, tilt, 7);
        // Taking the bin count from the phase table keeps the magnitudes from being refused as the
        // wrong size.
        const Signal32 h = r.getCoefficients(Signal32(1, r.getPhase().getNumOfSamples(), 1.0f));
        double first = 0, second = 0;
        for (int i = 0; i < 800; ++i)
            first += h.getReadPointer(0)[i] * h.getReadPointer(0)[i];
        for (int i = 800; i < 1600; ++i)
            second += h.getReadPointer(0)[i] * h.getReadPointer(0)[i];
        return first / second;
    };
    EXPECT_GT(halves(2.0f), 2.0);
    EXPECT_LT(halves(-2.0f), 0.5);
    // The tolerance is wide because the energy of random noise varies from half to half.
    EXPECT_NEAR(halves(0.0f), 1.0, 0.35);

    PhaseRandomization none;
    none.initPhaseDistribution(format, 0.0f, 0.0f, 1);
    EXPECT_EQ(none.getLength(), 0);
    EXPECT_EQ(none.getCoefficients(Signal32(1, 1, 1.0f)).getNumOfSamples(), 0);
}

// A repeated design of the same sizes allocates nothing and gives what a
// fresh designer gives, in every mode.
TEST(PhaseDistributions, RepeatedDesignsReuseTheirBuffers)
{
    Signal32 shaped(2, 257);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 257; ++i)
            shaped.getWritePointer(c)[i] = 1.0f + 0.5f * std::sin(0.05f * float(i * (c + 1)));
    for (auto mode : {PhaseDistributions::LinearPhase, PhaseDistributions::MinimumPhase, PhaseDistributions::MixedPhase})
    {
        SCOPED_TRACE(int(mode));
        PhaseDistributions kept;
        kept.setIterations(3);
        Signal32 out;
        // This first design may allocate; the count is read after it, so only the repeats are
        // measured.
        kept.createImpulseResponse(mode, 200, 20, shaped, out);
        const long long before = g_allocations.load();
        for (int i = 0; i < 5; ++i)
            kept.createImpulseResponse(mode, 200, 20, shaped, out);
        EXPECT_EQ(g_allocations.load() - before, 0);

        // Exact equality shows that nothing left in the kept object leaks into a later design.
        // Both need the same iteration count for that.
        PhaseDistributions fresh;
        fresh.setIterations(3);
        const Signal32 want = fresh.createImpulseResponse(mode, 200, 20, shaped);
        ASSERT_EQ(out.getNumOfChannels(), 2);
        ASSERT_EQ(out.getNumOfSamples(), 200);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 200; ++i)
                ASSERT_EQ(out.getReadPointer(c)[i], want.getReadPointer(c)[i]) << c << " " << i;
    }
}
