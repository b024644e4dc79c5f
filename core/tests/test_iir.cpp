/*
 * Checks recursive filters and analytic Butterworth magnitude curves against values computed
 * independently. The filter tests run noise, sines or constants through IirFilter32 and
 * IirFilter64 and compare the outputs with directForm, a plain double-precision recursion over the
 * whole signal. Because a filter carries memory between process calls, several tests split one
 * signal into blocks or swap coefficients midway and depend on the order of those calls. The
 * coefficient tests evaluate the transfer function on the unit circle instead, and the Butterworth
 * tests compare gains at chosen frequencies with closed formulas.
 */
#include <gtest/gtest.h>

#include "core/dsp/IirFilter.h"
#include "core/tests/support/AllocationCounter.h"

#include <cmath>
#include <random>
#include <vector>

using namespace velk::audio;

namespace
{
constexpr double kPi = 3.14159265358979323846;

// Direct form I in double precision: sum b[k] x[n-k] - sum a[k] y[n-k], / a0.
std::vector<double> directForm(const std::vector<double>& x, std::vector<double> b, std::vector<double> a)
{
    // Held in a local because the loop over a turns a[0] itself into 1. For b = {0.5, 0.25} and a
    // = {2, -0.5} the normalised taps are {0.25, 0.125} and {1, -0.25}, so a unit impulse gives
    // 0.25 and then 0.125 + 0.25 * 0.25 = 0.1875.
    const double a0 = a[0];
    for (auto& v : b)
        v /= a0;
    for (auto& v : a)
        v /= a0;
    std::vector<double> y(x.size(), 0.0);
    for (std::size_t n = 0; n < x.size(); ++n)
    {
        double s = 0.0;
        // The k <= n bound treats everything before the first sample as silence and keeps the
        // unsigned n - k from wrapping.
        for (std::size_t k = 0; k < b.size() && k <= n; ++k)
            s += b[k] * x[n - k];
        // Starts at 1 since a[0] belongs to y[n] itself; every y[n - k] read here was finished in
        // an earlier pass.
        for (std::size_t k = 1; k < a.size() && k <= n; ++k)
            s -= a[k] * y[n - k];
        y[n] = s;
    }
    return y;
}

// Rounds each tap to float and widens it back, so the reference recursion carries the same
// coefficient rounding as a single-precision filter. What is left to compare is then the
// arithmetic error, not the tap error. The rounding happens before directForm divides by a0.
std::vector<double> asFloatTaps(const std::vector<double>& v)
{
    std::vector<double> r;
    for (double x : v)
        r.push_back(static_cast<float>(x));
    return r;
}

// Values lie in [-1, 1) and repeat for the same seed, so a failing sample index can be reproduced
// with the same standard library.
std::vector<float> noise(int n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(static_cast<std::size_t>(n));
    for (auto& s : v)
        s = dist(rng);
    return v;
}

// |H(e^jw)| of a coefficient set.
double magnitudeAt(const IirCoefficients& c, double frequency, double rate)
{
    // Radians per sample. At half the rate, w is pi and the terms alternate in sign: b0 - b1 + b2.
    const double w = 2.0 * kPi * frequency / rate;
    // Both sums start at zero through the default constructor of std::complex.
    std::complex<double> num, den;
    for (std::size_t k = 0; k < c.numerator.size(); ++k)
        num += c.numerator[k] * std::polar(1.0, -w * static_cast<double>(k));
    for (std::size_t k = 0; k < c.denominator.size(); ++k)
        den += c.denominator[k] * std::polar(1.0, -w * static_cast<double>(k));
    // No normalisation is needed first: a common factor such as a0 cancels in the quotient.
    return std::abs(num / den);
}
} // namespace

TEST(IirCoefficients, DesignsFollowTheCookbook)
{
    const IirCoefficients lp = IirCoefficients::createLowPass(1000.0, 48000.0, 0.7071067811865);
    const double w = 2.0 * kPi * 1000.0 / 48000.0;
    const double alpha = std::sin(w) / (2.0 * 0.7071067811865);
    ASSERT_EQ(lp.numerator.size(), 3u);
    ASSERT_EQ(lp.denominator.size(), 3u);
    // With 1 - cos(w) in the middle and half of it on either side, the numerator sums to 2 - 2
    // cos(w). The denominator sums to the same, as alpha cancels, which is why the gain at 0 Hz
    // below is 1.
    EXPECT_DOUBLE_EQ(lp.numerator[0], (1.0 - std::cos(w)) / 2.0);
    EXPECT_DOUBLE_EQ(lp.numerator[1], 1.0 - std::cos(w));
    EXPECT_DOUBLE_EQ(lp.denominator[0], 1.0 + alpha); // stored as designed, not normalised
    EXPECT_DOUBLE_EQ(lp.denominator[1], -2.0 * std::cos(w));
    EXPECT_DOUBLE_EQ(lp.denominator[2], 1.0 - alpha);
    EXPECT_NEAR(magnitudeAt(lp, 0.0, 48000.0), 1.0, 1e-12);
    // At the design frequency the gain equals Q, here 1 / sqrt(2).
    EXPECT_NEAR(magnitudeAt(lp, 1000.0, 48000.0), std::sqrt(0.5), 1e-9);

    const IirCoefficients hp = IirCoefficients::createHighPass(1000.0, 48000.0, 0.5);
    EXPECT_NEAR(magnitudeAt(hp, 24000.0, 48000.0), 1.0, 1e-12);
    EXPECT_NEAR(magnitudeAt(hp, 0.0, 48000.0), 0.0, 1e-12);

    // A 6 dB high shelf: unity at DC, the gain at Nyquist.
    const double gain = std::pow(10.0, 6.0 / 20.0);
    // The gain is a linear factor, 10^(6/20) = 1.995, not dB, and the rate comes last, unlike in
    // the low-pass and high-pass calls.
    const IirCoefficients hs = IirCoefficients::createHighShelf(2000.0, gain, 48000.0);
    EXPECT_NEAR(magnitudeAt(hs, 0.0, 48000.0), 1.0, 1e-12);
    EXPECT_NEAR(magnitudeAt(hs, 24000.0, 48000.0), gain, 1e-9);
}

TEST(IirCoefficients, DesignFrequencyIsClampedAndUnityShelfIsFlat)
{
    // 30000 Hz lies above the 24000 Hz Nyquist limit and must give the very same taps as 21600 Hz,
    // which is 0.45 times the rate. Exact vector equality works only if the clamp acts before any
    // tap is computed.
    const IirCoefficients clamped = IirCoefficients::createLowPass(30000.0, 48000.0, 0.7);
    const IirCoefficients at = IirCoefficients::createLowPass(21600.0, 48000.0, 0.7);
    EXPECT_EQ(clamped.numerator, at.numerator);
    EXPECT_EQ(clamped.denominator, at.denominator);

    // With a gain of 1 the numerator and denominator coincide and cancel at every frequency; the
    // tolerance only leaves room for rounding.
    const IirCoefficients unity = IirCoefficients::createHighShelf(3000.0, 1.0, 44100.0);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(unity.numerator[static_cast<std::size_t>(k)], unity.denominator[static_cast<std::size_t>(k)],
                    1e-15);
}

TEST(IirFilter, MatchesADirectFormReference)
{
    const std::vector<IirCoefficients> sets = {
        IirCoefficients::createLowPass(200.0, 48000.0, 0.7071),
        IirCoefficients::createHighPass(5000.0, 44100.0, 2.0),
        IirCoefficients::createHighShelf(1500.0, 1.5848931924611136, 48000.0),
        IirCoefficients({0.5, 0.25}, {2.0, -0.5}),                             // first order, a0 != 1
        IirCoefficients({0.1, 0.2, 0.3, 0.2, 0.1}, {1.0, -0.5, 0.3, -0.1, 0.05}), // fourth order
        IirCoefficients({3.0}, {2.0}),                                          // a gain
    };
    // The length must equal the sum of the block lengths below: 1 + 17 + 512 + 1000 + 3470 = 5000.
    const auto x = noise(5000, 1);
    std::vector<double> xd(x.begin(), x.end());
    for (std::size_t s = 0; s < sets.size(); ++s)
    {
        SCOPED_TRACE(s);
        const auto& c = sets[s];
        // Single precision uses single-precision taps; blocks of several lengths.
        const auto want32 = directForm(xd, asFloatTaps(c.numerator), asFloatTaps(c.denominator));
        const auto want64 = directForm(xd, c.numerator, c.denominator);
        // Both filters are set up once per coefficient set and then see all blocks in order. The
        // reference knows no blocks, so any state lost at a boundary shows up as a mismatch right
        // after it.
        IirFilter32 f32;
        f32.setFilter(2, c);
        IirFilter64 f64;
        f64.setFilter(2, c);
        EXPECT_EQ(f32.getMaxOrder(), c.getOrder());
        EXPECT_EQ(f64.getOrder(), c.getOrder());
        int pos = 0;
        const int blocks[] = {1, 17, 512, 1000, 3470};
        for (int n : blocks)
        {
            Signal32 in32(2, n);
            Signal64 in64(2, n);
            // Both channels get the same samples and are held to the same reference, so memory
            // shared between channels would show.
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                {
                    in32.getWritePointer(ch)[i] = x[static_cast<std::size_t>(pos + i)];
                    in64.getWritePointer(ch)[i] = x[static_cast<std::size_t>(pos + i)];
                }
            const Signal32 y32 = f32.process(in32);
            const Signal64 y64 = f64.process(in64);
            ASSERT_EQ(y32.getNumOfSamples(), n);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                {
                    const double w32 = want32[static_cast<std::size_t>(pos + i)];
                    const double w64 = want64[static_cast<std::size_t>(pos + i)];
                    // The bound is absolute for small values and grows with the expected value for
                    // large ones, so sets with gain are not judged more strictly.
                    ASSERT_NEAR(y32.getReadPointer(ch)[i], w32, 1e-5 * (1.0 + std::fabs(w32)));
                    ASSERT_NEAR(y64.getReadPointer(ch)[i], w64, 1e-12 * (1.0 + std::fabs(w64)));
                }
            pos += n;
        }
    }
}

TEST(IirFilter, PerChannelSets)
{
    const IirCoefficients a = IirCoefficients::createLowPass(500.0, 48000.0, 0.7);
    const IirCoefficients b = IirCoefficients::createHighPass(500.0, 48000.0, 0.7);
    IirFilter32 filter;
    // One set per channel; the channel count follows from the length of the list.
    filter.setFilter({a, b});
    EXPECT_EQ(filter.getNumChannels(), 2);
    const auto x = noise(2000, 2);
    Signal32 in(2, 2000);
    // Identical input on both channels means that only the coefficient sets can make the outputs
    // differ.
    for (int c = 0; c < 2; ++c)
        std::copy(x.begin(), x.end(), in.getWritePointer(c));
    const Signal32 y = filter.process(in);
    std::vector<double> xd(x.begin(), x.end());
    const auto wa = directForm(xd, asFloatTaps(a.numerator), asFloatTaps(a.denominator));
    const auto wb = directForm(xd, asFloatTaps(b.numerator), asFloatTaps(b.denominator));
    for (int i = 0; i < 2000; ++i)
    {
        ASSERT_NEAR(y.getReadPointer(0)[i], wa[static_cast<std::size_t>(i)], 1e-5);
        ASSERT_NEAR(y.getReadPointer(1)[i], wb[static_cast<std::size_t>(i)], 1e-5);
    }
}

// Same order: the output continues from the filter's memory. Another order:
// the filter restarts from silence.
TEST(IirFilter, ExchangingCoefficients)
{
    const double rate = 48000.0;
    // Takes an absolute start index so that successive calls continue one sine without a phase
    // jump.
    auto sine = [](int from, int n) {
        Signal32 s(1, n);
        for (int i = 0; i < n; ++i)
            s.getWritePointer(0)[i] = static_cast<float>(std::sin(2.0 * kPi * 440.0 * (from + i) / 48000.0));
        return s;
    };
    IirFilter32 filter;
    filter.setFilter(1, IirCoefficients::createLowPass(2000.0, rate, 0.7071));
    filter.process(sine(0, 4800));
    // Sample 4800 falls after exactly 44 periods, where the input is zero but the delayed output
    // is about -0.3. A filter that restarted at the exchange would jump to nearly 0 on the next
    // sample, well past the 0.07 limit; a continuing one moves by at most about 0.058.
    const Signal32 before = filter.process(sine(4800, 1));
    filter.setFilter(1, IirCoefficients::createLowPass(2100.0, rate, 0.7071));
    const Signal32 after = filter.process(sine(4801, 1));
    // 440 Hz in the pass band: neighbouring samples differ by < 2 pi 440 / rate.
    EXPECT_LT(std::fabs(after.getReadPointer(0)[0] - before.getReadPointer(0)[0]), 0.07f);

    // Reference for the restart: a fresh filter of the new (first) order.
    const IirCoefficients firstOrder({0.2, 0.2}, {1.0, -0.6});
    // Going from second to first order is what forces the restart.
    filter.setFilter(1, firstOrder);
    EXPECT_EQ(filter.getMaxOrder(), 1);
    IirFilter32 fresh;
    fresh.setFilter(1, firstOrder);
    const Signal32 restarted = filter.process(sine(4802, 64));
    const Signal32 want = fresh.process(sine(4802, 64));
    // Exact equality is fair: both filters do the same arithmetic on the same input from zero
    // memory.
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(restarted.getReadPointer(0)[i], want.getReadPointer(0)[i]);

    // The double filter keeps its memory likewise; copies are independent.
    IirFilter64 f64;
    f64.setFilter(1, IirCoefficients::createLowPass(1000.0, rate, 0.7));
    Signal64 step(1, 100, 1.0);
    f64.process(step);
    // Copied after 100 samples, so the copy must take the memory along as well as the taps. The
    // original runs first, so shared memory would already have moved on when the copy runs.
    IirFilter64 copy = f64;
    const Signal64 a = f64.process(step);
    const Signal64 b = copy.process(step);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(a.getReadPointer(0)[i], b.getReadPointer(0)[i]);
    // Without the reset, the memory of the constant input would ring on through the zeros that
    // follow.
    f64.reset();
    const Signal64 r = f64.process(Signal64(1, 4, 0.0));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(r.getReadPointer(0)[i], 0.0);
}

TEST(IirFilter, EmptyAndUnconfiguredFilters)
{
    IirFilter32 none;
    // Without a setFilter call the output has no channels, even though the input has two.
    const Signal32 y = none.process(Signal32(2, 10, 1.0f));
    EXPECT_EQ(y.getNumOfChannels(), 0);

    IirFilter32 filter;
    filter.setFilter(2, IirCoefficients::createLowPass(100.0, 48000.0, 0.7));
    const Signal32 empty = filter.process(Signal32());
    EXPECT_EQ(empty.getNumOfChannels(), 0);
    EXPECT_EQ(empty.getNumOfSamples(), 0);
    // Here the channels exist but hold no samples, a different case from the default-constructed
    // signal above.
    EXPECT_EQ(filter.process(Signal32(2, 0)).getNumOfSamples(), 0);

    // A denominator that starts with 0 cannot be normalised: silence, not NaN.
    IirFilter32 broken;
    broken.setFilter(1, IirCoefficients({1.0, 0.0}, {0.0, 1.0}));
    const Signal32 out = broken.process(Signal32(1, 8, 1.0f));
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(out.getReadPointer(0)[i], 0.0f);

    // Channels that the input lacks come out silent.
    const Signal32 mono = filter.process(Signal32(1, 8, 1.0f));
    // The output takes its channel count from the filter, not from the input. The assertion also
    // guards the read of channel 1 below.
    ASSERT_EQ(mono.getNumOfChannels(), 2);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(mono.getReadPointer(1)[i], 0.0f);
}

// The filter writes into an output buffer of its own: from its first block
// on it allocates nothing for blocks up to the reserved length while the
// caller lets go of each output, and an output the caller still holds is
// never written again.
TEST(IirFilter, KeptOutputFromTheFirstBlock)
{
    struct Case
    {
        const char* name;
        int channels;
        int reserved; // 0: the default of setFilter
        std::vector<int> lengths;
    };
    const int d = IirFilter32::defaultBlockLength;
    // Lengths go up and down within a case, so a short block after a full one must reuse the
    // buffer too.
    const Case cases[] = {
        {"stereo biquads, default length", 2, 0, {1, 7, 64, 512, d - 1, d, 3}},
        {"three channels, default length", 3, 0, {d, 1, 100}},
        {"reserved longer blocks", 2, 3 * d, {3 * d, 5, 2 * d}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        IirFilter32 filter;
        filter.setFilter(c.channels, IirCoefficients::createLowPass(1000.0, 48000.0, 0.7));
        // Called after setFilter and before the first block, so that longer blocks find their
        // buffer already in place.
        if (c.reserved > 0)
            filter.reserveOutputs(c.reserved);
        // All inputs are built before any counting, which keeps the allocations of the test itself
        // out of the result.
        std::vector<Signal32> inputs;
        for (const int n : c.lengths)
        {
            Signal32 in(c.channels, n);
            const auto x = noise(n, unsigned(n) + 1);
            for (int ch = 0; ch < c.channels; ++ch)
                std::copy(x.begin(), x.end(), in.getWritePointer(ch));
            inputs.push_back(in);
        }
        for (size_t b = 0; b < inputs.size(); ++b)
        {
            // The inner scope matters: y is destroyed before the counter is read and before the
            // next block, which frees the output buffer for reuse. With y still alive the filter
            // would need another one.
            const long long before = t_allocations;
            {
                const Signal32 y = filter.process(inputs[b]);
                ASSERT_EQ(y.getNumOfSamples(), c.lengths[b]);
            }
#if defined(VELK_COUNTS_ALLOCATIONS)
            EXPECT_EQ(t_allocations - before, 0) << "block " << b << " of " << c.lengths[b];
#endif
        }
        // An output still held keeps its samples through the next block.
        const Signal32 held = filter.process(inputs[0]);
        const std::vector<float> copy(held.getReadPointer(0), held.getReadPointer(0) + held.getNumOfSamples());
        // A constant input gives different samples from the noise, so an overwrite of the held
        // output would be seen. No allocation count is checked here, since the filter cannot reuse
        // a buffer that is still held.
        const Signal32 next = filter.process(Signal32(c.channels, held.getNumOfSamples(), 1.0f));
        EXPECT_NE(held.getReadPointer(0), next.getReadPointer(0));
        EXPECT_TRUE(std::equal(copy.begin(), copy.end(), held.getReadPointer(0)));
    }
}

// ---------------------------------------------------------------------------
// Butterworth responses

TEST(Butterworth, LowAndHighPass)
{
    const std::vector<float> f = {0.0f, 100.0f, 1000.0f, 10000.0f};
    const Signal32 lp = Butterworth::evaluateLowPassFilter(f, 1000.0f, 2.0f, 0.0f);
    ASSERT_EQ(lp.getNumOfChannels(), 1);
    // The result is one channel with one gain per requested frequency, in the order of the list.
    ASSERT_EQ(lp.getNumOfSamples(), 4);
    EXPECT_FLOAT_EQ(lp.getReadPointer(0)[0], 1.0f);
    EXPECT_NEAR(lp.getReadPointer(0)[2], 0.7071f, 1e-4f);
    // Ten times the cutoff at order 2 gives 10^(2 * 2) = 1e4 under the root, a gain of about 0.01.
    EXPECT_NEAR(lp.getReadPointer(0)[3], 1.0 / std::sqrt(1.0 + 1e4), 1e-6);

    // Each dB of resonance lifts the cutoff value by one dB.
    const Signal32 res = Butterworth::evaluateLowPassFilter({1000.0f}, 1000.0f, 4.0f, 6.0f);
    EXPECT_NEAR(20.0 * std::log10(res.getReadPointer(0)[0]), -3.0103 + 6.0, 1e-3);

    const Signal32 hp = Butterworth::evaluateHighPassFilter(f, 1000.0f, 1.5f, 0.0f);
    // Zero frequency must give exactly 0, although the ratio of cutoff to frequency has no finite
    // value there.
    EXPECT_EQ(hp.getReadPointer(0)[0], 0.0f);
    EXPECT_NEAR(hp.getReadPointer(0)[2], 0.7071f, 1e-4f);
    // The squared ratio 100 raised to the order 1.5 is 1000, so the gain is 1 / sqrt(1001), about
    // 0.032.
    EXPECT_NEAR(hp.getReadPointer(0)[1], 1.0 / std::sqrt(std::pow(100.0, 1.5) + 1.0), 1e-6);
    EXPECT_NEAR(hp.getReadPointer(0)[3], 1.0 / std::sqrt(std::pow(0.01, 1.5) + 1.0), 1e-6);
}

TEST(Butterworth, ShelvesAndTilt)
{
    std::vector<float> f;
    // Geometric steps give thirty points, spread evenly on a logarithmic axis up to about 20 kHz.
    for (float v = 10.0f; v < 24000.0f; v *= 1.3f)
        f.push_back(v);
    const Signal32 flat = Butterworth::evaluateLowShelfFilter(f, 0.0f, 500.0f, 2.0f, 0.0f);
    for (int i = 0; i < flat.getNumOfSamples(); ++i)
        ASSERT_EQ(flat.getReadPointer(0)[i], 1.0f);

    // A cut is the exact inverse of the boost of the same size.
    const Signal32 boost = Butterworth::evaluateHighShelfFilter(f, 9.0f, 2000.0f, 2.0f, 3.0f);
    const Signal32 cut = Butterworth::evaluateHighShelfFilter(f, -9.0f, 2000.0f, 2.0f, 3.0f);
    for (int i = 0; i < boost.getNumOfSamples(); ++i)
        ASSERT_NEAR(boost.getReadPointer(0)[i] * cut.getReadPointer(0)[i], 1.0f, 1e-6f);
    EXPECT_NEAR(boost.getReadPointer(0)[0], 1.0f, 1e-3f);
    // The curves take no sample rate, so a frequency far beyond the audio range can stand for the
    // upper limit.
    const Signal32 far = Butterworth::evaluateHighShelfFilter({1e7f}, 9.0f, 2000.0f, 2.0f, 3.0f);
    EXPECT_NEAR(20.0 * std::log10(far.getReadPointer(0)[0]), 9.0, 1e-3);

    // Low shelf of +6 dB: the gain far below the cutoff, unity far above;
    // at the cutoff 1 + K L with L of the handed-on resonance.
    const Signal32 low = Butterworth::evaluateLowShelfFilter({1.0f, 500.0f, 20000.0f}, 6.0f, 500.0f, 2.0f, 0.0f);
    EXPECT_NEAR(20.0 * std::log10(low.getReadPointer(0)[0]), 6.0, 1e-3);
    EXPECT_NEAR(low.getReadPointer(0)[2], 1.0f, 1e-3f);
    // K is 10^(6/20) - 1 = 0.995 and L is 1 / sqrt(2), which makes about 1.704.
    EXPECT_NEAR(low.getReadPointer(0)[1], 1.0 + (std::pow(10.0, 6.0 / 20.0) - 1.0) / std::sqrt(2.0), 1e-5);

    // A resonance that asks for less than unity at the cutoff stays finite.
    const Signal32 odd = Butterworth::evaluateLowShelfFilter(f, 3.0f, 500.0f, 2.0f, -12.0f);
    for (int i = 0; i < odd.getNumOfSamples(); ++i)
        ASSERT_TRUE(std::isfinite(odd.getReadPointer(0)[i]) && odd.getReadPointer(0)[i] >= 1.0f);

    // A tilt is the product of a low shelf and a high shelf of opposite gain, with the same cutoff
    // and order and no resonance. Its ends therefore settle at about 1.995 and 0.501.
    const Signal32 tilt = Butterworth::evaluateTiltFilter(f, 6.0f, 1000.0f, 1.0f);
    const Signal32 ls = Butterworth::evaluateLowShelfFilter(f, 6.0f, 1000.0f, 1.0f, 0.0f);
    const Signal32 hs = Butterworth::evaluateHighShelfFilter(f, -6.0f, 1000.0f, 1.0f, 0.0f);
    for (int i = 0; i < tilt.getNumOfSamples(); ++i)
        ASSERT_FLOAT_EQ(tilt.getReadPointer(0)[i], ls.getReadPointer(0)[i] * hs.getReadPointer(0)[i]);
    const Signal32 ends = Butterworth::evaluateTiltFilter({1e-2f, 1e8f}, 6.0f, 1000.0f, 1.0f);
    EXPECT_NEAR(ends.getReadPointer(0)[0], std::pow(10.0f, 6.0f / 20.0f), 1e-3f);
    EXPECT_NEAR(ends.getReadPointer(0)[1], std::pow(10.0f, -6.0f / 20.0f), 1e-3f);
}

TEST(Butterworth, BandStopAndPeak)
{
    const std::vector<float> f = {0.0f, 250.0f, 1000.0f, 4000.0f, 12000.0f};
    const Signal32 stop = Butterworth::evaluateBandStopFilter(f, 1000.0f, 1.0f, 2.0f);
    EXPECT_EQ(stop.getReadPointer(0)[0], 1.0f); // f = 0 gives 1
    EXPECT_EQ(stop.getReadPointer(0)[2], 0.0f); // the centre is stopped
    EXPECT_GT(stop.getReadPointer(0)[4], stop.getReadPointer(0)[3]);
    // x = |c^2 - f^2| Q / (f c), Q = sqrt(B) / (B - 1)
    const double B = 2.0, Q = std::sqrt(B) / (B - 1.0);
    const double x = std::fabs(1000.0 * 1000.0 - 4000.0 * 4000.0) * Q / (4000.0 * 1000.0);
    // Q is 1.414 and x is 5.303, so the expected gain is 1 - 1 / 5.397, about 0.815.
    EXPECT_NEAR(stop.getReadPointer(0)[3], 1.0 - 1.0 / std::sqrt(x * x + 1.0), 1e-6);

    const Signal32 up = Butterworth::evaluatePeakFilter(f, 6.0f, 1000.0f, 1.0f, 2.0f);
    const Signal32 down = Butterworth::evaluatePeakFilter(f, -6.0f, 1000.0f, 1.0f, 2.0f);
    EXPECT_EQ(up.getReadPointer(0)[0], 1.0f);
    EXPECT_NEAR(20.0 * std::log10(up.getReadPointer(0)[2]), 6.0, 1e-4);
    // Boost and cut must cancel at every listed frequency, including the centre, where the factors
    // are about 1.995 and 0.501.
    for (int i = 0; i < 5; ++i)
        ASSERT_NEAR(up.getReadPointer(0)[i] * down.getReadPointer(0)[i], 1.0f, 1e-6f);

    // Fractional orders stay finite and between the integer neighbours.
    const Signal32 frac = Butterworth::evaluateBandStopFilter({3000.0f}, 1000.0f, 1.0f, 2.5f);
    // At 3000 Hz x is about 3.77. Since that is above 1, a higher order brings the gain closer to
    // 1, which fixes the direction of the two comparisons; nearer the centre, where x is below 1,
    // they would turn round.
    const Signal32 o2 = Butterworth::evaluateBandStopFilter({3000.0f}, 1000.0f, 1.0f, 2.0f);
    const Signal32 o3 = Butterworth::evaluateBandStopFilter({3000.0f}, 1000.0f, 1.0f, 3.0f);
    EXPECT_GT(frac.getReadPointer(0)[0], o2.getReadPointer(0)[0]);
    EXPECT_LT(frac.getReadPointer(0)[0], o3.getReadPointer(0)[0]);
}
