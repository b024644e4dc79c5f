/*
 * Checks linear prediction and point interpolation against independently derived values. The
 * helpers synthesise test input, and solveNormalEquations works out by elimination what
 * LinearPrediction::analyse should return. The resulting coefficient block, one row per channel
 * with a leading 1, is then handed to LinearPrediction::interpolate, which refills a gap in one
 * channel of an output block. The curve tests stand apart and use short point lists whose values
 * can be computed by hand.
 */
#include "core/dsp/Interpolation.h"
#include "core/dsp/LinearPrediction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

using namespace velk::audio;

namespace
{
// Copies one row per channel. The length comes from rows[0], so the list must not be empty and no
// row may be longer than the first.
Signal32 makeSignal(const std::vector<std::vector<float>>& rows)
{
    Signal32 s(static_cast<int>(rows.size()), static_cast<int>(rows[0].size()));
    for (size_t c = 0; c < rows.size(); ++c)
        std::copy(rows[c].begin(), rows[c].end(), s.getWritePointer(static_cast<int>(c)));
    return s;
}

// Predictor from the normal equations solved directly (Gaussian elimination
// on the Toeplitz system), for comparison with the recursion.
std::vector<double> solveNormalEquations(const std::vector<float>& x, int P)
{
    // P counts the leading 1, so there are P - 1 unknowns. The input needs some energy: with
    // silence R[0] is 0 and the pivots would be divided by zero.
    const int N = static_cast<int>(x.size());
    std::vector<double> R(P, 0.0);
    // For k >= N the inner loop never runs, so those lags stay 0.
    for (int k = 0; k < P; ++k)
        for (int i = 0; i + k < N; ++i)
            R[k] += static_cast<double>(x[i]) * x[i + k];
    const int n = P - 1;
    std::vector<std::vector<double>> A(n, std::vector<double>(n + 1));
    for (int r = 0; r < n; ++r)
    {
        for (int c = 0; c < n; ++c)
            A[r][c] = R[std::abs(r - c)];
        // For P = 3 the system is R0*a1 + R1*a2 = -R1 and R1*a1 + R0*a2 = -R2. The minus sign
        // makes the result an error filter: 1.6 times the previous sample shows up as a1 = -1.6.
        A[r][n] = -R[r + 1];
    }
    for (int p = 0; p < n; ++p)
    {
        int best = p;
        for (int r = p + 1; r < n; ++r)
            if (std::abs(A[r][p]) > std::abs(A[best][p]))
                best = r;
        // Swapping in the row with the largest entry keeps the factors f at magnitude 1 or below,
        // which limits rounding error.
        std::swap(A[p], A[best]);
        for (int r = p + 1; r < n; ++r)
        {
            const double f = A[r][p] / A[p][p];
            // Running to c <= n carries the right-hand side in column n along with the
            // elimination.
            for (int c = p; c <= n; ++c)
                A[r][c] -= f * A[p][c];
        }
    }
    std::vector<double> a(P, 0.0);
    a[0] = 1.0;
    // Back substitution from the last row up. Unknown c is stored at a[c + 1] because a[0] holds
    // the fixed 1.
    for (int r = n - 1; r >= 0; --r)
    {
        double s = A[r][n];
        for (int c = r + 1; c < n; ++c)
            s -= A[r][c] * a[c + 1];
        a[r + 1] = s / A[r][r];
    }
    return a;
}

// Noise through a two-pole resonance. The pole radius is sqrt(0.8), about 0.89, so the recursion
// stays stable; the first two samples are left at 0 as its history.
std::vector<float> arProcess(int n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    std::vector<float> x(n, 0.0f);
    for (int i = 2; i < n; ++i)
        x[i] = 1.6f * x[i - 1] - 0.8f * x[i - 2] + noise(rng);
    return x;
}

// The frequency is in radians per sample: 0.07 gives a period of about 90 samples.
std::vector<float> sine(int n, double frequency, double phase = 0.0)
{
    std::vector<float> x(n);
    for (int i = 0; i < n; ++i)
        x[i] = static_cast<float>(0.7 * std::sin(frequency * i + phase));
    return x;
}
} // namespace

TEST(LinearPredictionAnalyse, ConstantSignalShortensLagSums)
{
    for (int N : {1, 2, 10, 1000})
    {
        const Signal32 a = LinearPrediction::analyse(makeSignal({std::vector<float>(N, 0.25f)}), 2);
        ASSERT_EQ(a.getNumOfChannels(), 1);
        ASSERT_EQ(a.getNumOfSamples(), 2);
        EXPECT_EQ(a.getReadPointer(0)[0], 1.0f);
        // The lag 1 sum has one product fewer than the lag 0 sum, so a1 = -(N - 1) / N: -0.9 for N
        // = 10, and 0 for N = 1.
        EXPECT_NEAR(a.getReadPointer(0)[1], -(N - 1.0) / N, 1e-6) << N;
    }
}

TEST(LinearPredictionAnalyse, MatchesDirectSolutionOfNormalEquations)
{
    const std::vector<float> ar = arProcess(4096, 7);
    const std::vector<float> tone = sine(4096, 0.05);
    std::vector<float> mixed(4096);
    for (int i = 0; i < 4096; ++i)
        mixed[i] = ar[i] + tone[i];
    // The channels differ, so coefficients computed from the wrong channel would miss their
    // expected values.
    const Signal32 block = makeSignal({ar, mixed});

    for (int P : {3, 8, 24})
    {
        const Signal32 a = LinearPrediction::analyse(block, P);
        ASSERT_EQ(a.getNumOfChannels(), 2);
        ASSERT_EQ(a.getNumOfSamples(), P);
        for (int c = 0; c < 2; ++c)
        {
            const std::vector<double> expected = solveNormalEquations(c == 0 ? ar : mixed, P);
            // The tolerance grows with the coefficient: about 0.005 for one of size 1.6.
            for (int k = 0; k < P; ++k)
                EXPECT_NEAR(a.getReadPointer(c)[k], expected[k], 2e-3 * (1.0 + std::abs(expected[k])))
                    << "P " << P << " channel " << c << " k " << k;
        }
    }
    // The second-order process is recovered.
    const Signal32 a = LinearPrediction::analyse(block, 3);
    // The signs are opposite to those in arProcess, since the filter yields the prediction error.
    // The margin of 0.05 allows for estimating from a finite noisy block.
    EXPECT_NEAR(a.getReadPointer(0)[1], -1.6, 0.05);
    EXPECT_NEAR(a.getReadPointer(0)[2], 0.8, 0.05);
}

TEST(LinearPredictionAnalyse, SilenceAndDegenerateOrders)
{
    const Signal32 silent = makeSignal({std::vector<float>(64, 0.0f), std::vector<float>(64, 0.0f)});
    const Signal32 a = LinearPrediction::analyse(silent, 5);
    for (int c = 0; c < 2; ++c)
    {
        // With all lag sums 0 there is nothing to divide by; the expected predictor is the plain
        // 1, 0, 0, 0, 0.
        EXPECT_EQ(a.getReadPointer(c)[0], 1.0f);
        for (int k = 1; k < 5; ++k)
            EXPECT_EQ(a.getReadPointer(c)[k], 0.0f);
    }
    const Signal32 one = LinearPrediction::analyse(makeSignal({sine(32, 0.3)}), 1);
    ASSERT_EQ(one.getNumOfSamples(), 1);
    EXPECT_EQ(one.getReadPointer(0)[0], 1.0f);
    // An order above the block length: lags beyond the block count as 0.
    const Signal32 longOrder = LinearPrediction::analyse(makeSignal({sine(6, 0.3)}), 10);
    ASSERT_EQ(longOrder.getNumOfSamples(), 10);
    for (int k = 0; k < 10; ++k)
        EXPECT_TRUE(std::isfinite(longOrder.getReadPointer(0)[k]));
}

TEST(LinearPredictionInterpolate, FillsGapInTonalSignal)
{
    const int N = 2048;
    const std::vector<float> clean = sine(N, 0.07, 0.3);
    std::vector<float> damaged = clean;
    // The gap is half-open and 60 samples long, about two thirds of a period, so joining its ends
    // with a straight line would not pass.
    const int gapStart = 1000, gapEnd = 1060;
    for (int i = gapStart; i < gapEnd; ++i)
        damaged[i] = (i % 2) ? 1.0f : -1.0f; // a burst of clicks
    Signal32 signal = makeSignal({damaged, damaged});
    // The coefficients come from the clean tone, so the burst does not disturb the predictor.
    const Signal32 coefficients = LinearPrediction::analyse(makeSignal({clean, clean}), 16);

    Signal32 output = signal; // shares the samples
    // Output still shares its samples with signal here, so the call has to detach output before
    // writing or the source would change too.
    LinearPrediction::interpolate(signal, output, coefficients, 1, gapStart, gapEnd);

    for (int i = 0; i < N; ++i)
    {
        // the source block is untouched, and so is the other channel
        EXPECT_EQ(signal.getReadPointer(1)[i], damaged[i]);
        EXPECT_EQ(output.getReadPointer(0)[i], damaged[i]);
        if (i < gapStart || i >= gapEnd)
            EXPECT_EQ(output.getReadPointer(1)[i], damaged[i]) << i;
        else
            EXPECT_NEAR(output.getReadPointer(1)[i], clean[i], 0.02) << i; // within -30 dB of the tone
    }
}

TEST(LinearPredictionInterpolate, EdgeCases)
{
    const int N = 256;
    const std::vector<float> x = sine(N, 0.2);
    const Signal32 coefficients = LinearPrediction::analyse(makeSignal({x}), 8);

    // An empty gap changes nothing and does not even detach the output.
    Signal32 signal = makeSignal({x});
    Signal32 output = signal;
    LinearPrediction::interpolate(signal, output, coefficients, 0, 100, 100);
    // Equal data pointers show that no private copy was made.
    EXPECT_EQ(output.getData(), signal.getData());

    // A gap at the very start: zero history at its start (weight of the
    // backward prediction is 0 there), the backward prediction at its end.
    output = makeSignal({x});
    LinearPrediction::interpolate(signal, output, coefficients, 0, 0, 40);
    EXPECT_EQ(output.getReadPointer(0)[0], 0.0f);
    // By the last gap sample the blend has moved to the backward prediction, which runs from the
    // intact samples after the gap.
    EXPECT_NEAR(output.getReadPointer(0)[39], x[39], 5e-3);
    for (int i = 40; i < N; ++i)
        ASSERT_EQ(output.getReadPointer(0)[i], x[i]);

    // One coefficient predicts nothing: the gap becomes silence.
    const Signal32 identity = makeSignal({{1.0f}});
    // Start again from the intact signal, so the previous fill cannot affect the checks beside
    // this gap.
    output = makeSignal({x});
    LinearPrediction::interpolate(signal, output, identity, 0, 50, 80);
    for (int i = 50; i < 80; ++i)
        EXPECT_EQ(output.getReadPointer(0)[i], 0.0f);
    EXPECT_EQ(output.getReadPointer(0)[49], x[49]);
    EXPECT_EQ(output.getReadPointer(0)[80], x[80]);

    // A gap that reaches the end is filled forward, with zero history behind it.
    output = makeSignal({x});
    LinearPrediction::interpolate(signal, output, coefficients, 0, N - 20, N);
    // Just the first sample is compared, where the forward prediction still has real history and
    // dominates the blend.
    EXPECT_NEAR(output.getReadPointer(0)[N - 20], x[N - 20], 5e-3);
}

TEST(Interpolation, SplineThroughThreePoints)
{
    const SplineInterpolation spline({{0, 0}, {1, 1}, {2, 0}});
    ASSERT_EQ(spline.getSegments().size(), 2u);
    // The first cubic is 1.5 t - 0.5 t^3, so t = 0.5 gives 0.75 - 0.0625 = 0.6875.
    EXPECT_DOUBLE_EQ(spline.evaluate(0.5), 0.6875);
    EXPECT_DOUBLE_EQ(spline.evaluate(1.5), 0.6875);
    for (double d : {0.1, 0.37, 0.8, 1.0})
        EXPECT_NEAR(spline.evaluate(1.0 - d), spline.evaluate(1.0 + d), 1e-12) << d;
    EXPECT_DOUBLE_EQ(spline.evaluate(0.0), 0.0);
    EXPECT_DOUBLE_EQ(spline.evaluate(1.0), 1.0);
    EXPECT_DOUBLE_EQ(spline.evaluate(2.0), 0.0);
    // left of the first point the first cubic goes on: 1.5 t - 0.5 t^3 at t = -1
    EXPECT_DOUBLE_EQ(spline.evaluate(-1.0), -1.0);
    // The last cubic goes on as well: 1 - 1.5 t^2 + 0.5 t^3 with t = 3 - 1 = 2 gives 1 - 6 + 4 =
    // -1.
    EXPECT_DOUBLE_EQ(spline.evaluate(3.0), -1.0);
}

TEST(Interpolation, SplineIsNaturalAndSmooth)
{
    // Uneven spacing exposes a mistake in the segment widths that unit steps would hide.
    const std::vector<Coordinate2D> pts{{0, 1}, {0.5, 3}, {2, -1}, {3, 2}, {7, 0}};
    const SplineInterpolation spline(pts);
    for (const auto& p : pts)
        EXPECT_NEAR(spline.evaluate(p.x), p.y, 1e-12);
    const auto& seg = spline.getSegments();
    ASSERT_EQ(seg.size(), 4u);
    EXPECT_EQ(seg.front().c, 0.0); // natural ends: no curvature
    const auto& last = seg.back();
    const double h = 7.0 - 3.0;
    // Half the second derivative at the right end of the last segment, where t = h = 4.
    EXPECT_NEAR(last.c + 3.0 * last.d * h, 0.0, 1e-12);
    // first and second derivatives continue across inner points
    for (size_t i = 0; i + 1 < seg.size(); ++i)
    {
        const double t = seg[i + 1].x0 - seg[i].x0;
        EXPECT_NEAR(seg[i].b + 2 * seg[i].c * t + 3 * seg[i].d * t * t, seg[i + 1].b, 1e-9);
        EXPECT_NEAR(2 * seg[i].c + 6 * seg[i].d * t, 2 * seg[i + 1].c, 1e-9);
    }
}

TEST(Interpolation, DegeneratePointLists)
{
    EXPECT_EQ(SplineInterpolation({}).evaluate(1.0), 0.0);
    EXPECT_EQ(TrigonometricInterpolation({}).evaluate(1.0), 0.0);
    EXPECT_EQ(SplineInterpolation({{2, 5}}).evaluate(-3.0), 5.0);
    EXPECT_EQ(TrigonometricInterpolation({{2, 5}}).evaluate(7.0), 5.0);
    // two points: a straight line
    EXPECT_DOUBLE_EQ(SplineInterpolation({{0, 1}, {2, 3}}).evaluate(0.5), 1.5);
    // a repeated position does not poison the curve
    const SplineInterpolation repeated({{0, 0}, {1, 1}, {1, 1}, {2, 0}});
    // The doubled point would form a segment of width 0; the curve must match the one through the
    // three distinct points.
    EXPECT_DOUBLE_EQ(repeated.evaluate(0.5), 0.6875);
}

TEST(Interpolation, TrigonometricSteps)
{
    const TrigonometricInterpolation step({{0, 0}, {1, 1}});
    EXPECT_DOUBLE_EQ(step.evaluate(0.5), 0.5);
    // Outside its points this curve holds the end values, unlike the spline, which extrapolates.
    EXPECT_EQ(step.evaluate(-0.5), 0.0);
    EXPECT_EQ(step.evaluate(1.0), 1.0);
    EXPECT_EQ(step.evaluate(4.0), 1.0);
    EXPECT_NEAR(step.evaluate(0.25), (1 - std::cos(std::numbers::pi * 0.25)) / 2, 1e-15);

    // A rising run does not flatten at its inner point: the slope there is
    // positive from both sides and the curve is monotonic.
    const TrigonometricInterpolation run({{0, 0}, {1, 1}, {2, 2}});
    const double e = 1e-6;
    EXPECT_GT((run.evaluate(1.0) - run.evaluate(1.0 - e)) / e, 0.1);
    EXPECT_GT((run.evaluate(1.0 + e) - run.evaluate(1.0)) / e, 0.1);
    double previous = run.evaluate(0.0);
    for (double x = 0.01; x <= 2.0; x += 0.01)
    {
        const double v = run.evaluate(x);
        EXPECT_GE(v, previous - 1e-12) << x;
        previous = v;
    }
    for (double x : {0.0, 1.0, 2.0})
        EXPECT_NEAR(run.evaluate(x), x, 1e-12);

    // A peak keeps its flat top.
    const TrigonometricInterpolation peak({{0, 0}, {1, 1}, {2, 0}});
    // A half cosine is level at its end, so this quotient is only about 2.5e-6 there.
    EXPECT_NEAR((peak.evaluate(1.0) - peak.evaluate(1.0 - e)) / e, 0.0, 1e-4);
}

TEST(Interpolation, GetSignalSamplesTheCurve)
{
    const SplineInterpolation spline({{0, 0}, {1, 1}, {2, 0}});
    // Both ends are included: 5 samples over 0 to 2 are 2 / (5 - 1) = 0.5 apart.
    const Signal32 s = spline.getSignal(5, 0.0f, 2.0f);
    ASSERT_EQ(s.getNumOfChannels(), 1);
    ASSERT_EQ(s.getNumOfSamples(), 5);
    const float expected[] = {0.0f, 0.6875f, 1.0f, 0.6875f, 0.0f};
    for (int i = 0; i < 5; ++i)
        EXPECT_FLOAT_EQ(s.getReadPointer(0)[i], expected[i]);

    // One sample has no spacing to derive, as count - 1 is 0; it is taken at the start and the end
    // position plays no part.
    const Signal32 single = spline.getSignal(1, 0.5f, 9.0f);
    ASSERT_EQ(single.getNumOfSamples(), 1);
    EXPECT_FLOAT_EQ(single.getReadPointer(0)[0], 0.6875f);
    EXPECT_EQ(spline.getSignal(0, 0.0f, 1.0f).getNumOfSamples(), 0);
}
