/*
 * Compares the low-pass, high-pass, band-pass and notch magnitudes with closed forms evaluated in
 * double, over one shared frequency grid.
 */
#include "dsp/dynamics/EqualizerBandShapes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace velk::audio;

// Whole slopes take products instead of the exponential of logarithms; both
// must give the textbook magnitudes to float precision.
TEST(EqualizerBandShapes, WholeAndFractionalOrdersMatchTheClosedForms)
{
    std::vector<float> f;
    for (int i = 0; i <= 4096; ++i)
        f.push_back(static_cast<float>(i * 96000.0 / 8192.0));
    // The grid steps by 11.71875 Hz, so 1000 Hz falls between bins 85 and 86.
    f.push_back(1000.0f); // exactly at a centre frequency
    std::vector<double> logs;
    // The 0 Hz entry becomes minus infinity.
    for (const float x : f)
        logs.push_back(std::log(double(x)));
    const EqualizerBandShapes shapes(f, logs);

    struct Case
    {
        double fc, n, r, width, g;
    };
    // Only the last case has a fractional order, 2.5.
    const std::vector<Case> cases = {
        {1000.0, 1.0, 0.0, 1.0, 6.0}, {1000.0, 2.0, 3.0, 0.5, -9.0}, {250.0, 3.0, -2.0, 2.0, 12.0},
        {8000.0, 8.0, 6.0, 0.1, 3.0}, {40.0, 16.0, 0.0, 4.0, -15.0}, {1000.0, 2.5, 1.0, 1.0, 6.0},
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE(testing::Message() << "fc " << k.fc << " n " << k.n);
        // At fc the magnitude is 1 / sqrt(2 + c), so r raises it in dB: r = 0 gives c = 0 and
        // 0.707, r = 3 gives about 1.
        const double c = 2.0 / std::pow(10.0, k.r / 10.0) - 2.0;
        const double b = std::pow(2.0, k.width);
        const double q = std::sqrt(b) / (b - 1.0);
        const Magnitudes low = shapes.lowPass(k.fc, k.n, k.r), high = shapes.highPass(k.fc, k.n, k.r);
        // The expected values leave g out, so the gain must not alter either shape.
        const Magnitudes pass = shapes.band(0, k.g, k.fc, k.width, k.n), notch = shapes.band(2, k.g, k.fc, k.width, k.n);
        // Starts past 0 Hz, where fc / x would divide by zero; that bin is checked below.
        for (size_t i = 1; i < f.size(); ++i)
        {
            const double x = f[i];
            const double ul = std::pow(x / k.fc, k.n), uh = std::pow(k.fc / x, k.n);
            const double p = 1.0 / std::sqrt(std::pow(q * std::abs(k.fc * k.fc - x * x) / (x * k.fc), k.n) + 1.0);
            const double expected[] = {1.0 / std::sqrt(ul * (ul + c) + 1.0), 1.0 / std::sqrt(uh * (uh + c) + 1.0), p,
                                       1.0 - p};
            const float got[] = {low[i], high[i], pass[i], notch[i]};
            // The absolute term takes over where the expected value is nearly zero, as for the
            // notch at its centre.
            for (int j = 0; j < 4; ++j)
                ASSERT_NEAR(got[j], expected[j], 2e-7 * std::max(std::abs(expected[j]), 1e-30) + 1e-12)
                    << "shape " << j << " at " << x << " Hz";
        }
        EXPECT_EQ(low[0], 1.0f);
        EXPECT_EQ(high[0], 0.0f);
    }
}
