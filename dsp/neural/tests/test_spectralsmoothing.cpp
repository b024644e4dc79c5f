// Smoothing across bins against its definition: every output bin the sum of
// the kernel over the bins it reaches, the end bins repeated beyond the row.

#include <gtest/gtest.h>

#include "dsp/neural/SpectralSmoothing.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

using velk::audio::smoothAcrossBins;

TEST(SpectralSmoothing, MatchesTheDefinitionAtEveryLengthAndEnd)
{
    struct Case
    {
        int taps, n;
    };
    // Rows shorter than the kernel, of one bin, around the register runs,
    // the echo analysis's and the early reflections' sizes, and a kernel
    // longer than the stack copy of the ends.
    for (const Case& c : { Case{ 1, 1 }, Case{ 1, 40 }, Case{ 15, 1 }, Case{ 15, 14 }, Case{ 15, 513 },
                           Case{ 16, 47 }, Case{ 256, 1 }, Case{ 256, 100 }, Case{ 256, 255 }, Case{ 256, 256 },
                           Case{ 256, 300 }, Case{ 256, 4097 }, Case{ 300, 1000 } })
    {
        std::mt19937 rng(unsigned(c.taps * 7919 + c.n));
        std::uniform_real_distribution<float> u(0.0f, 1.0f);
        std::vector<float> kernel(size_t(c.taps)), x(size_t(c.n)), out(size_t(c.n), -1.0f);
        for (float& v : kernel)
            v = u(rng);
        for (float& v : x)
            v = u(rng);
        smoothAcrossBins(kernel.data(), c.taps, x.data(), out.data(), c.n);
        const int post = c.taps - 1 - (c.taps - 1) / 2;
        double worst = 0.0;
        for (int k = 0; k < c.n; ++k)
        {
            double expected = 0.0;
            for (int m = 0; m < c.taps; ++m)
                expected += double(kernel[size_t(m)]) * x[size_t(std::clamp(k + post - m, 0, c.n - 1))];
            worst = std::max(worst, std::fabs(out[size_t(k)] - expected) / expected);
        }
        EXPECT_LT(worst, 1e-5) << c.taps << " taps, " << c.n << " bins";
    }
}
