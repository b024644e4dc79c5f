/*
 * Checks the split-row FFT against an independent transform, against closed-form spectra and
 * against its own contract on memory, alignment and supported sizes. Inputs are separate real and
 * imaginary rows, built from a seed or from a formula, pushed through one shared runner and
 * compared by the largest complex distance between two results. Tests that depend on the
 * instruction set first ask which kernels this processor runs and repeat their work for those. A
 * plan must exist and its kernel be selected before such a transform is run.
 */
#include "core/tests/support/AllocationCounter.h"
#include <fftw3.h>
#include <gtest/gtest.h>

#include "core/dsp/SplitFft.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

using velk::audio::SplitFft;

namespace
{
const int kSizes[] = {64, 128, 256, 512, 1024, 2048, 4096, 8192};

// Every build this processor runs, each object set to one of them.
std::vector<SplitFft::Kernel> kernelsHere()
{
    // The list goes from the plainest kernel to the widest, and the test of the default kernel
    // takes its last entry as the widest, so a new kernel has to be inserted at its place in that
    // order.
    std::vector<SplitFft::Kernel> kernels;
    for (auto k : {SplitFft::Kernel::plain, SplitFft::Kernel::avx2, SplitFft::Kernel::avx512})
        if (SplitFft::kernelRuns(k))
            kernels.push_back(k);
    return kernels;
}

SplitFft planned(int n, SplitFft::Kernel kernel)
{
    // A check that ends the calling function cannot be used in one that returns a value, so a
    // refused kernel is recorded as a failure and the object is still handed back.
    SplitFft fft(n);
    EXPECT_TRUE(fft.useKernel(kernel));
    return fft;
}

struct Rows
{
    // Both rows start as zeros, which the impulse and line spectra rely on when they set a single
    // element.
    explicit Rows(int n) : re(static_cast<std::size_t>(n)), im(static_cast<std::size_t>(n)) {}
    std::vector<float> re, im;
};

Rows randomRows(int n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    Rows r(n);
    for (int i = 0; i < n; ++i)
    {
        r.re[static_cast<std::size_t>(i)] = dist(rng);
        r.im[static_cast<std::size_t>(i)] = dist(rng);
    }
    return r;
}

// FFTW's estimated split plan; the inverse as the forward one with real and
// imaginary parts swapped on both sides.
Rows fftwSplit(const Rows& in, bool inverse)
{
    const int n = static_cast<int>(in.re.size());
    float* buf[4];
    for (float*& b : buf)
        b = fftwf_alloc_real(static_cast<std::size_t>(n));
    fftwf_iodim dim{n, 1, 1};
    // The plan describes one transform of n points with stride 1 and no outer loop. With
    // FFTW_ESTIMATE the planner leaves the arrays alone; other planning modes may overwrite them,
    // so copying the input only after planning is the order to keep.
    fftwf_plan plan = fftwf_plan_guru_split_dft(1, &dim, 0, nullptr, buf[0], buf[1], buf[2], buf[3], FFTW_ESTIMATE);
    std::copy(in.re.begin(), in.re.end(), buf[0]);
    std::copy(in.im.begin(), in.im.end(), buf[1]);
    if (inverse)
        fftwf_execute_split_dft(plan, buf[1], buf[0], buf[3], buf[2]);
    else
        fftwf_execute_split_dft(plan, buf[0], buf[1], buf[2], buf[3]);
    Rows out(n);
    std::copy(buf[2], buf[2] + n, out.re.begin());
    std::copy(buf[3], buf[3] + n, out.im.begin());
    fftwf_destroy_plan(plan);
    for (float* b : buf)
        fftwf_free(b);
    return out;
}

Rows run(const SplitFft& fft, const Rows& in, bool inverse)
{
    Rows out(fft.getSize());
    const bool done = inverse ? fft.inverse(in.re.data(), in.im.data(), out.re.data(), out.im.data())
                              : fft.forward(in.re.data(), in.im.data(), out.re.data(), out.im.data());
    EXPECT_TRUE(done);
    return out;
}

// The largest magnitude serves as the scale for relative tolerances, since transform values grow
// with the length while the error limit stays a fixed fraction of them.
double peak(const Rows& r)
{
    double p = 0;
    for (std::size_t i = 0; i < r.re.size(); ++i)
        p = std::max(p, std::hypot(double(r.re[i]), double(r.im[i])));
    return p;
}

// Measures distance in the complex plane, so an error of 3 in the real and 4 in the imaginary part
// counts as 5. The loop follows the length of a, so b must be at least as long. The widening to
// double keeps the subtraction from adding float rounding.
double maxDifference(const Rows& a, const Rows& b)
{
    double d = 0;
    for (std::size_t i = 0; i < a.re.size(); ++i)
        d = std::max(d, std::hypot(double(a.re[i]) - b.re[i], double(a.im[i]) - b.im[i]));
    return d;
}
} // namespace

TEST(SplitFft, MatchesFftwBothWaysAtEverySizeWithEveryKernel)
{
    for (const auto kernel : kernelsHere())
    for (const int n : kSizes)
        for (const bool inverse : {false, true})
        {
            SCOPED_TRACE(testing::Message() << SplitFft::kernelName(kernel) << " N " << n
                                            << (inverse ? " inverse" : " forward"));
            const SplitFft fft = planned(n, kernel);
            ASSERT_TRUE(fft.isPlanned());
            const Rows x = randomRows(n, 7u + unsigned(n) + (inverse ? 1u : 0u));
            const Rows ours = run(fft, x, inverse);
            const Rows theirs = fftwSplit(x, inverse);
            EXPECT_LT(maxDifference(ours, theirs), 1e-5 * peak(theirs));
        }
}

TEST(SplitFft, InverseOfForwardIsSizeTimesInput)
{
    for (const auto kernel : kernelsHere())
    for (const int n : kSizes)
    {
        SCOPED_TRACE(testing::Message() << SplitFft::kernelName(kernel) << " N " << n);
        const SplitFft fft = planned(n, kernel);
        const Rows x = randomRows(n, 99u + unsigned(n));
        Rows back = run(fft, run(fft, x, false), true);
        for (std::size_t i = 0; i < back.re.size(); ++i)
        {
            back.re[i] /= float(n);
            back.im[i] /= float(n);
        }
        EXPECT_LT(maxDifference(back, x), 1e-5 * peak(x));
    }
}

// Sign conventions and bin order without FFTW: a tone exp(+-j 2 pi f n / N)
// lands in bin f (forward, +) or gives N exp(-+j 2 pi k n0 / N) from an impulse.
TEST(SplitFft, ImpulsesAndTonesLandWhereTheDefinitionPutsThem)
{
    struct Case
    {
        int n, where;
        bool inverse;
    };
    const Case cases[] = {{64, 1, false}, {64, 63, true}, {128, 5, false}, {512, 37, true},
                          {1024, 1, false}, {1024, 300, true}, {2048, 2047, false}, {4096, 1234, true},
                          {8192, 1, false}, {8192, 8191, true}, {8192, 4097, false}};
    for (const auto kernel : kernelsHere())
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << SplitFft::kernelName(kernel) << " N " << c.n << " at " << c.where
                                        << (c.inverse ? " inverse" : " forward"));
        const SplitFft fft = planned(c.n, kernel);
        const double sign = c.inverse ? 1.0 : -1.0;
        // Impulse at where: X[k] = exp(sign j 2 pi k where / N).
        Rows impulse(c.n);
        impulse.re[static_cast<std::size_t>(c.where)] = 1.0f;
        const Rows spectrum = run(fft, impulse, c.inverse);
        Rows expected(c.n);
        for (int k = 0; k < c.n; ++k)
        {
            // Reducing the product modulo the length before the conversion keeps the angle within
            // one turn, where cosine and sine lose least precision. For length 64, position 63 and
            // k 2, 126 becomes 62. With position 1, k 16 forward gives minus a quarter turn, so
            // the expected value is -j.
            const double angle = sign * 2.0 * std::numbers::pi * double((long long)k * c.where % c.n) / c.n;
            expected.re[static_cast<std::size_t>(k)] = float(std::cos(angle));
            expected.im[static_cast<std::size_t>(k)] = float(std::sin(angle));
        }
        EXPECT_LT(maxDifference(spectrum, expected), 1e-5);
        // The conjugate tone of that spectrum's kind comes back as N at where.
        Rows tone(c.n);
        for (int i = 0; i < c.n; ++i)
        {
            // The sign opposes the transform's own exponent, so every product turns to 1 at the
            // chosen bin and the sum there is N, while the other bins cancel.
            const double angle = -sign * 2.0 * std::numbers::pi * double((long long)i * c.where % c.n) / c.n;
            tone.re[static_cast<std::size_t>(i)] = float(std::cos(angle));
            tone.im[static_cast<std::size_t>(i)] = float(std::sin(angle));
        }
        Rows line(c.n);
        line.re[static_cast<std::size_t>(c.where)] = float(c.n);
        EXPECT_LT(maxDifference(run(fft, tone, c.inverse), line), 1e-5 * c.n);
    }
}

TEST(SplitFft, KeepsItsInputAndRepeatsItsBitsAcrossCallsAndCopies)
{
    for (const int n : {64, 1024, 2048})
    {
        SCOPED_TRACE(testing::Message() << "N " << n);
        SplitFft fft(n);
        const Rows x = randomRows(n, 3u);
        Rows input = x;
        const Rows first = run(fft, input, false);
        const Rows firstInverse = run(fft, input, true);
        EXPECT_EQ(input.re, x.re);
        EXPECT_EQ(input.im, x.im);
        // The copy is taken after the object has worked, then both are compared for exact
        // equality, so a copy has to carry all that the transform depends on.
        const SplitFft copy = fft;
        // Other work in between must leave no trace in later results.
        run(fft, randomRows(n, 4u), false);
        EXPECT_EQ(run(fft, x, false).re, first.re);
        EXPECT_EQ(run(copy, x, false).im, first.im);
        EXPECT_EQ(run(copy, x, true).re, firstInverse.re);
        EXPECT_EQ(run(fft, x, true).im, firstInverse.im);
    }
}

// Rows at any float offset (no alignment asked) give the same bits as aligned ones.
TEST(SplitFft, RowsNeedNoAlignment)
{
    for (const auto kernel : kernelsHere())
        for (const int n : {64, 512, 1024})
            for (const bool inverse : {false, true})
            {
                SCOPED_TRACE(testing::Message() << SplitFft::kernelName(kernel) << " N " << n
                                                << (inverse ? " inverse" : " forward"));
                const SplitFft fft = planned(n, kernel);
                const Rows x = randomRows(n, 21u);
                const Rows aligned = run(fft, x, inverse);
                for (const int offset : {1, 3})
                {
                    // The spare floats make room for the shifts. With offset 3 the input rows
                    // start at 3 and n + 6 and the output rows at 4 and n + 5, so the last input
                    // ends at 2n + 6, inside the 2n + 8 held.
                    std::vector<float> in(static_cast<std::size_t>(2 * n + 8)), out(in.size());
                    float* inRe = in.data() + offset;
                    float* inIm = inRe + n + offset;
                    float* outRe = out.data() + offset + 1;
                    float* outIm = outRe + n + 1;
                    std::copy(x.re.begin(), x.re.end(), inRe);
                    std::copy(x.im.begin(), x.im.end(), inIm);
                    ASSERT_TRUE(inverse ? fft.inverse(inRe, inIm, outRe, outIm) : fft.forward(inRe, inIm, outRe, outIm));
                    EXPECT_TRUE(std::equal(aligned.re.begin(), aligned.re.end(), outRe));
                    EXPECT_TRUE(std::equal(aligned.im.begin(), aligned.im.end(), outIm));
                }
            }
}

TEST(SplitFft, OnlyPowersOfTwoFrom64To8192ArePlanned)
{
    for (const int n : {-64, 0, 1, 2, 32, 48, 96, 1000, 6144, 16384})
    {
        SCOPED_TRACE(testing::Message() << "N " << n);
        SplitFft fft(n);
        EXPECT_FALSE(fft.isPlanned());
        EXPECT_EQ(fft.getSize(), 0);
        // Four floats are far less than a transform needs, so an unplanned call must return before
        // it touches the rows; the third value still being 3 shows that no output was written
        // there.
        float untouched[4] = {1, 2, 3, 4};
        EXPECT_FALSE(fft.forward(untouched, untouched, untouched + 2, untouched + 2));
        EXPECT_FALSE(fft.inverse(untouched, untouched, untouched + 2, untouched + 2));
        EXPECT_EQ(untouched[2], 3.0f);
    }
    // Re-planning to an unsupported size unplans.
    SplitFft fft(256);
    ASSERT_TRUE(fft.isPlanned());
    fft.allocate(100);
    EXPECT_FALSE(fft.isPlanned());
}

TEST(SplitFft, TransformsWithoutAllocating)
{
    for (const auto kernel : kernelsHere())
    for (const int n : kSizes)
    {
        const SplitFft fft = planned(n, kernel);
        const Rows x = randomRows(n, 5u);
        Rows y(n), z(n);
        // The rows exist before the counter is read, so their own memory is not counted. Three
        // rounds catch an allocation made on the first call as well as one on later calls.
        const long long before = g_allocations.load();
        for (int i = 0; i < 3; ++i)
        {
            fft.forward(x.re.data(), x.im.data(), y.re.data(), y.im.data());
            fft.inverse(y.re.data(), y.im.data(), z.re.data(), z.im.data());
        }
        EXPECT_EQ(g_allocations.load() - before, 0) << "N " << n;
    }
}

TEST(SplitFft, StartsWithTheWidestKernelTheProcessorRuns)
{
    const auto kernels = kernelsHere();
    EXPECT_EQ(SplitFft::bestKernel(), kernels.back());
    EXPECT_EQ(SplitFft(1024).getKernel(), kernels.back());
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
    EXPECT_EQ(SplitFft::kernelRuns(SplitFft::Kernel::avx512), __builtin_cpu_supports("x86-64-v4") != 0);
    EXPECT_EQ(SplitFft::kernelRuns(SplitFft::Kernel::avx2), __builtin_cpu_supports("x86-64-v3") != 0);
#endif
    SplitFft fft(256);
    if (!SplitFft::kernelRuns(SplitFft::Kernel::avx512))
    {
        // A refusal must leave the current kernel in place; this can only be tested on a processor
        // without the wide one.
        EXPECT_FALSE(fft.useKernel(SplitFft::Kernel::avx512));
        EXPECT_EQ(fft.getKernel(), SplitFft::bestKernel());
    }
}
