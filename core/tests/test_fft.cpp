/*
 * Holds the real, paired and complex Fourier transforms and the window generators to references
 * built another way: a direct sum in double precision, numpy for large sizes, closed formulas, or
 * another engine or call of the same transform. Forward transforms are unscaled and so are the
 * inverses, so a round trip is expected to give N times the input. Results that should come from
 * the same arithmetic are compared bit for bit, the others by relative or absolute error.
 * Raw-pointer calls carry no length, so a plan must be allocated before them, while the calls on
 * whole signals plan from their input. FFTW's wisdom belongs to the whole process, so tests that
 * measure plans also check that none is left for later ones.
 */
#include "core/tests/support/TemporaryFolder.h"
#include "core/tests/support/ExternalTools.h"
#include <fftw3.h>
#include <gtest/gtest.h>

#include "core/dsp/FourierTransform.h"
#include "core/dsp/WindowFunctions.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace velk::audio;

namespace
{
constexpr double kPi = 3.14159265358979323846;

// One generator runs through the channels in turn, so channels differ from each other while the
// same arguments give the same signal again. Tests rely on that repeatability: the window drawn
// with seed 7 for one engine is the one drawn for the next.
Signal32 randomSignal(int channels, int length, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    Signal32 s(channels, length);
    for (int c = 0; c < channels; ++c)
    {
        float* p = s.getWritePointer(c);
        for (int i = 0; i < length; ++i)
            p[i] = dist(rng);
    }
    return s;
}

// Whether SplitFft runs a vector kernel here (the chosen engine's rule).
bool vectorKernel()
{
    // This is only half of the rule for the real transform: the engine test also requires a size
    // that our engine serves before it expects the chosen engine to be ours.
    return SplitFft::bestKernel() != SplitFft::Kernel::plain;
}

// Bins 0 .. N/2 of the DFT of x, in double with exact twiddle indices.
std::vector<std::complex<double>> naiveDft(const float* x, int n)
{
    // The tables hold one turn in n steps, so each product k * i needs only its remainder modulo n
    // and no angle grows with k or i. The cost is n / 2 + 1 bins times n samples, which keeps this
    // reference to moderate sizes; numpy takes over for the largest ones.
    std::vector<double> cosTable(static_cast<std::size_t>(n)), sinTable(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
    {
        cosTable[static_cast<std::size_t>(i)] = std::cos(2.0 * kPi * i / n);
        sinTable[static_cast<std::size_t>(i)] = std::sin(2.0 * kPi * i / n);
    }
    std::vector<std::complex<double>> result(static_cast<std::size_t>(n / 2 + 1));
    for (int k = 0; k <= n / 2; ++k)
    {
        double re = 0.0, im = 0.0;
        // idx is k * i modulo n, kept by addition. As k is below n, or 0 when n is 1, idx + k
        // stays below 2n and a single subtraction brings it back into the table. For n = 8 and k =
        // 3 it runs 0, 3, 6, then 9 - 8 = 1.
        long long idx = 0;
        for (int i = 0; i < n; ++i)
        {
            re += x[i] * cosTable[static_cast<std::size_t>(idx)];
            im -= x[i] * sinTable[static_cast<std::size_t>(idx)];
            idx += k;
            if (idx >= n)
                idx -= n;
        }
        result[static_cast<std::size_t>(k)] = {re, im};
    }
    return result;
}

// Root of the summed squared error over the summed squared reference, across the first n entries.
// Real entries are widened to complex with a zero imaginary part, so one function serves spectra
// and samples. An all-zero reference would divide by zero, so the absolute root of the squared
// error is returned instead.
template <typename A, typename B>
double relativeRms(const A& got, const B& want, int n)
{
    double err = 0.0, ref = 0.0;
    for (int i = 0; i < n; ++i)
    {
        err += std::norm(std::complex<double>(got[i]) - std::complex<double>(want[i]));
        ref += std::norm(std::complex<double>(want[i]));
    }
    return ref > 0.0 ? std::sqrt(err / ref) : std::sqrt(err);
}

// FFTW holds no wisdom: what it holds equals what it holds once forgotten.
void expectNoWisdomLeft()
{
    // The strings are allocated by FFTW with malloc and belong to the caller, hence the free calls
    // below. Comparing with a second export avoids writing down what an empty wisdom string looks
    // like. The check has a side effect: the single-precision wisdom of the whole process is gone
    // afterwards, whether or not the comparison held.
    char* wisdom = fftwf_export_wisdom_to_string();
    fftwf_forget_wisdom();
    char* none = fftwf_export_wisdom_to_string();
    EXPECT_STREQ(wisdom, none);
    std::free(wisdom);
    std::free(none);
}

const char* kPython = "/usr/bin/python3";

bool numpyAvailable()
{
    // The shell command runs once per process, and later calls read the stored answer. A missing
    // interpreter and a failed import both give a non-zero status, so either one counts as not
    // available.
    static const bool available =
        std::system((std::string(kPython) + " -c 'import numpy' > /dev/null 2>&1").c_str()) == 0;
    return available;
}
} // namespace

// Forward transforms against a double-precision DFT for powers of two and
// other sizes (every size is transformed exactly).
TEST(FourierTransform, ForwardMatchesNaiveDft)
{
    std::vector<int> sizes;
    for (int n = 2; n <= 4096; n *= 2)
        sizes.push_back(n);
    // Size 1 is the smallest case, with a single bin that equals the sample. The others mix odd,
    // prime and composite lengths, and 1023 and 1025 sit on either side of a power of two.
    for (int n : {1, 3, 5, 7, 12, 100, 127, 480, 1000, 1023, 1025, 2205, 3000})
        sizes.push_back(n);
    for (int n : sizes)
    {
        SCOPED_TRACE(n);
        Signal32 x = randomSignal(2, n, static_cast<unsigned>(n));
        ComplexSignal32 spectrum;
        FourierTransform fft;
        fft.forwardReal(x, spectrum);
        ASSERT_EQ(fft.getSize(), n);
        ASSERT_EQ(spectrum.getNumOfChannels(), 2);
        // At least, not exactly: a row may be longer than the n / 2 + 1 bins that are compared.
        ASSERT_GE(spectrum.getNumOfSamples(), n / 2 + 1);
        for (int c = 0; c < 2; ++c)
        {
            const auto want = naiveDft(x.getReadPointer(c), n);
            EXPECT_LT(relativeRms(spectrum.getReadPointer(c), want, n / 2 + 1), 1e-5);
        }
        // Bin 0 (and bin N/2 for even N) are real.
        EXPECT_EQ(spectrum.getReadPointer(0)[0].imag(), 0.0f);
        // For odd N the last bin lies below half the sample rate and is complex in general, as bin
        // 3 of 7 is, so only even sizes have a second bin that must be real.
        if (n % 2 == 0)
        {
            EXPECT_EQ(spectrum.getReadPointer(0)[n / 2].imag(), 0.0f);
        }
    }
}

// The one non-zero sample is the last of 1000. A transform cut to 512 samples would see only
// zeros, whereas the full one gives bins of magnitude 1 whose phase turns by 999/1000 of a circle
// from one bin to the next.
TEST(FourierTransform, NonPowerOfTwoIsNotTruncated)
{
    // A signal that lives only beyond the largest power of two below N.
    const int n = 1000;
    Signal32 x(1, n, 0.0f);
    x.getWritePointer(0)[999] = 1.0f;
    ComplexSignal32 spectrum;
    FourierTransform fft;
    fft.forwardReal(x, spectrum);
    EXPECT_EQ(fft.getSize(), 1000);
    // The order is the base-2 logarithm rounded down: 2^9 = 512 is the largest power of two not
    // above 1000. It therefore does not give the size back, which is why getSize is checked as
    // well.
    EXPECT_EQ(fft.getOrder(), 9);
    for (int k = 0; k <= n / 2; ++k)
    {
        const std::complex<double> want = std::polar(1.0, -2.0 * kPi * k * 999.0 / n);
        ASSERT_NEAR(spectrum.getReadPointer(0)[k].real(), want.real(), 1e-5) << k;
        ASSERT_NEAR(spectrum.getReadPointer(0)[k].imag(), want.imag(), 1e-5) << k;
    }
}

// Large sizes against numpy's double-precision FFT.
TEST(FourierTransform, LargeSizesMatchNumpy)
{
    VELK_NEED(numpyAvailable(), "/usr/bin/python3 with numpy");
    std::vector<int> sizes;
    for (int n = 8192; n <= (1 << 20); n *= 2)
        sizes.push_back(n);
    // 100003 is prime, so no factorisation into small radices can serve it; the other two are
    // products of small primes.
    for (int n : {44100, 96000, 100003})
        sizes.push_back(n);

    const velk::testsupport::TemporaryFolder folder("velk-fft");
    ASSERT_TRUE(folder.valid());
    const std::string dir = folder.path().string();
    for (int n : sizes)
    {
        SCOPED_TRACE(n);
        Signal32 x = randomSignal(1, n, 7u + static_cast<unsigned>(n));
        const std::string inPath = dir + "/velk_fft_in.f32";
        const std::string outPath = dir + "/velk_fft_out.c128";
        {
            // The inner block closes the file before the command starts. Without it the last
            // samples could still sit in the stream's buffer when Python reads the file.
            std::ofstream f(inPath, std::ios::binary);
            f.write(reinterpret_cast<const char*>(x.getReadPointer(0)), static_cast<std::streamsize>(n * sizeof(float)));
        }
        // The samples go out as 32-bit floats and are widened to double before the transform, so
        // the reference has the same input values but double-precision arithmetic. The result
        // comes back as pairs of doubles, 16 bytes a bin, which is the layout read below.
        const std::string cmd = std::string(kPython) + " -c \"import numpy as np; x = np.fromfile('" + inPath
                                + "', dtype=np.float32).astype(np.float64); np.fft.rfft(x).astype(np.complex128).tofile('"
                                + outPath + "')\"";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        std::vector<std::complex<double>> want(static_cast<std::size_t>(n / 2 + 1));
        {
            std::ifstream f(outPath, std::ios::binary);
            f.read(reinterpret_cast<char*>(want.data()), static_cast<std::streamsize>(want.size() * 16));
            // Reading exactly the requested bytes leaves the stream good, while a shorter file
            // sets its end and fail bits. This therefore catches an output with fewer than n / 2 +
            // 1 bins.
            ASSERT_TRUE(f.good());
        }
        FourierTransform fft;
        ComplexSignal32 spectrum;
        fft.forwardReal(x, spectrum);
        EXPECT_LT(relativeRms(spectrum.getReadPointer(0), want, n / 2 + 1), 1e-5);

        // Round trip: N times the input.
        Signal32 back;
        fft.inverseReal(spectrum, back);
        std::vector<double> scaled(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i)
            scaled[static_cast<std::size_t>(i)] = double(x.getReadPointer(0)[i]) * n;
        EXPECT_LT(relativeRms(back.getReadPointer(0), scaled, n), 1e-5);
    }
}

// The bin count alone does not determine the length: sizes 14 and 15 both have 8 bins. The inverse
// must keep the plan that the forward call made, and the size check after both calls shows that it
// did. Three channels make sure each row is transformed from its own data.
TEST(FourierTransform, RoundTripGivesNTimesInput)
{
    for (int n : {1, 2, 3, 8, 15, 256, 441, 1024, 4800, 65536})
    {
        SCOPED_TRACE(n);
        Signal32 x = randomSignal(3, n, 11u);
        FourierTransform fft;
        ComplexSignal32 spectrum;
        Signal32 back;
        fft.forwardReal(x, spectrum);
        fft.inverseReal(spectrum, back);
        ASSERT_EQ(fft.getSize(), n);
        ASSERT_EQ(back.getNumOfChannels(), 3);
        ASSERT_GE(back.getNumOfSamples(), n);
        for (int c = 0; c < 3; ++c)
        {
            std::vector<double> want(static_cast<std::size_t>(n));
            for (int i = 0; i < n; ++i)
                want[static_cast<std::size_t>(i)] = double(x.getReadPointer(c)[i]) * n;
            EXPECT_LT(relativeRms(back.getReadPointer(c), want, n), 1e-6);
        }
    }
}

// The random values are rounded to float first and then widened, so the double row and the float
// row given to naiveDft hold identical numbers. Filling the double row straight from the generator
// would leave a difference near float precision, far above the 1e-12 allowed here.
TEST(FourierTransform, DoublePrecisionRows)
{
    const int n = 1536;
    FourierTransform fft;
    fft.allocate(n);
    Signal64 x(1, n);
    Signal32 xf(1, n);
    std::mt19937 rng(3);
    std::normal_distribution<double> dist;
    for (int i = 0; i < n; ++i)
    {
        xf.getWritePointer(0)[i] = static_cast<float>(dist(rng));
        x.getWritePointer(0)[i] = xf.getReadPointer(0)[i];
    }
    ComplexSignal64 spectrum(1, n / 2 + 1);
    fft.forward(x.getReadPointer(0), spectrum.getWritePointer(0));
    EXPECT_LT(relativeRms(spectrum.getReadPointer(0), naiveDft(xf.getReadPointer(0), n), n / 2 + 1), 1e-12);
    Signal64 back(1, n);
    fft.inverse(spectrum.getReadPointer(0), back.getWritePointer(0));
    for (int i = 0; i < n; ++i)
        ASSERT_NEAR(back.getReadPointer(0)[i], x.getReadPointer(0)[i] * n, 1e-9 * n);
}

// The calls share one transform object, so each step starts from the plan the step before it left,
// and their order matters. A forward call plans for the length of its input. An inverse call sees
// only a bin count and re-plans when the present plan has a different one.
TEST(FourierTransform, PlansFollowTheInputSize)
{
    FourierTransform fft;
    EXPECT_FALSE(fft.isPlanned());
    EXPECT_EQ(fft.getSize(), 0);

    ComplexSignal32 spectrum;
    fft.forwardReal(randomSignal(1, 512, 1), spectrum);
    EXPECT_EQ(fft.getSize(), 512);
    EXPECT_EQ(fft.getOrder(), 9);
    fft.forwardReal(randomSignal(1, 1024, 2), spectrum);
    EXPECT_EQ(fft.getSize(), 1024);
    EXPECT_EQ(fft.getOrder(), 10);

    // 513 bins on a 1024 plan: no re-plan; 257 bins: re-plan for 512.
    Signal32 out;
    fft.inverseReal(ComplexSignal32(1, 513, {1.0f, 0.0f}), out);
    EXPECT_EQ(fft.getSize(), 1024);
    fft.inverseReal(ComplexSignal32(1, 257, {1.0f, 0.0f}), out);
    EXPECT_EQ(fft.getSize(), 512);

    // An odd size planned up front keeps serving its N/2 + 1 bins.
    fft.allocate(999);
    // 500 bins fit both 998 and 999 samples, since each halves to 499 in integer division. The
    // plan already held settles it, so the size must still be 999 afterwards.
    fft.inverseReal(ComplexSignal32(1, 500, {0.0f, 0.0f}), out);
    EXPECT_EQ(fft.getSize(), 999);
    EXPECT_EQ(fft.getNumBins(), 500);

    // Size 0 drops the plan and brings the object back to the unplanned state it was built in.
    fft.allocate(0);
    EXPECT_FALSE(fft.isPlanned());
}

// Planning first is what makes the odd length certain for the inverse, whose 500 bins would also
// fit 998 samples. The tolerance is absolute, on samples whose size reaches about 999.
TEST(FourierTransform, OddSizeRoundTripThroughPlannedTransform)
{
    const int n = 999;
    Signal32 x = randomSignal(1, n, 5);
    FourierTransform fft;
    fft.allocate(n);
    ComplexSignal32 spectrum;
    Signal32 back;
    fft.forwardReal(x, spectrum);
    fft.inverseReal(spectrum, back);
    for (int i = 0; i < n; ++i)
        ASSERT_NEAR(back.getReadPointer(0)[i], x.getReadPointer(0)[i] * n, 1e-3f);
}

// The output already has the right shape, so no change of size forces a new buffer. Only a detach
// before writing keeps the other holder's values, and the test looks for both signs of it:
// different data pointers and the old 5 + 5i still in the holder.
TEST(FourierTransform, ForwardDetachesASharedOutput)
{
    const int n = 64;
    ComplexSignal32 spectrum(1, n / 2 + 1, {5.0f, 5.0f});
    ComplexSignal32 holder = spectrum; // shares the buffer
    FourierTransform fft;
    fft.forwardReal(randomSignal(1, n, 9), spectrum);
    EXPECT_NE(spectrum.getData(), holder.getData());
    for (int k = 0; k <= n / 2; ++k)
        ASSERT_EQ(holder.getReadPointer(0)[k], std::complex<float>(5.0f, 5.0f));
}

TEST(FourierTransform, InverseKeepsItsInputAndIgnoresImaginaryEdges)
{
    const int n = 256;
    Signal32 x = randomSignal(2, n, 4);
    FourierTransform fft;
    ComplexSignal32 spectrum;
    fft.forwardReal(x, spectrum);
    ComplexSignal32 shared = spectrum;
    // A plain vector with its own storage is needed because shared refers to the same samples as
    // spectrum. An inverse that used its input as working space would change both of them
    // together, and only this copy would show it.
    std::vector<std::complex<float>> before(spectrum.getReadPointer(1), spectrum.getReadPointer(1) + n / 2 + 1);

    Signal32 reference;
    fft.inverseReal(spectrum, reference);
    for (int k = 0; k <= n / 2; ++k)
        ASSERT_EQ(shared.getReadPointer(1)[k], before[static_cast<std::size_t>(k)]);

    // Imaginary parts in bins 0 and N/2 make no difference.
    ComplexSignal32 edged(2, n / 2 + 1);
    // For an even size, bins 0 and N/2 of a real signal's spectrum are their own mirror images and
    // add only their real parts to the samples. The planted 3 and -2 must therefore leave the
    // output equal to the bit.
    for (int c = 0; c < 2; ++c)
    {
        std::copy(spectrum.getReadPointer(c), spectrum.getReadPointer(c) + n / 2 + 1, edged.getWritePointer(c));
        edged.getWritePointer(c)[0].imag(3.0f);
        edged.getWritePointer(c)[n / 2].imag(-2.0f);
    }
    Signal32 out;
    fft.inverseReal(edged, out);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(out.getReadPointer(c)[i], reference.getReadPointer(c)[i]);
}

// The in-place inverse gives the copying inverse's samples bit for bit, with
// imaginary parts at the edges, at even and odd sizes, aligned or not.
TEST(FourierTransform, InPlaceInverseEqualsTheCopyingOne)
{
    for (const int n : {256, 1024, 999, 32768})
    {
        SCOPED_TRACE(n);
        const int bins = n / 2 + 1;
        FourierTransform fft;
        fft.allocate(n);
        ComplexSignal32 spectrum;
        fft.forwardReal(randomSignal(1, n, unsigned(n)), spectrum);
        spectrum.getWritePointer(0)[0].imag(0.5f);
        // At even sizes this bin is N/2 and its imaginary part must be ignored. At 999 it is bin
        // 499, an ordinary complex bin whose imaginary part counts, and both inverses must use it
        // alike.
        spectrum.getWritePointer(0)[bins - 1].imag(-0.25f);
        Signal32 want(1, n), got(1, n + 1);
        fft.inverse(spectrum.getReadPointer(0), want.getWritePointer(0));
        // A shift of 1 moves the spectrum by one complex value, 8 bytes, and the output by one
        // float, 4 bytes, so the rows lose the alignment they had. Both buffers are one element
        // longer to make room for it. The working spectrum is filled afresh for each shift because
        // the in-place inverse may overwrite it.
        for (const int shift : {0, 1})
        {
            ComplexSignal32 work(1, bins + 1);
            std::copy(spectrum.getReadPointer(0), spectrum.getReadPointer(0) + bins, work.getWritePointer(0) + shift);
            float* out = got.getWritePointer(0) + shift;
            fft.inverseInPlace(work.getWritePointer(0) + shift, out);
            for (int i = 0; i < n; ++i)
                ASSERT_EQ(out[i], want.getReadPointer(0)[i]) << "shift " << shift << ", sample " << i;
        }
    }
}

// FFTW's planner keeps state for the whole process and is not safe to enter from several threads
// by itself, so transforms that plan at the same moment depend on the class to serialise them.
// Each thread owns its transform and signals and writes only its own slot in failures, which the
// main thread reads after the joins.
TEST(FourierTransform, ConcurrentPlanningAndExecution)
{
    std::vector<std::thread> threads;
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t)
    {
        // t is captured by value because the loop variable changes and ends while the threads run;
        // failures outlives them and is taken by reference.
        threads.emplace_back([t, &failures] {
            for (int round = 0; round < 20; ++round)
            {
                // The product is reduced modulo 50 before the round is added, so sizes stay
                // between 3000 and 3068. Thread 1 in round 1 gets 7 * 9 = 63, which leaves 13, so
                // 3000 + 13 + 1 = 3014.
                const int n = 3000 + 7 * (round * 8 + t) % 50 + round; // many distinct sizes
                Signal32 x = randomSignal(1, n, static_cast<unsigned>(t * 100 + round));
                FourierTransform fft;
                ComplexSignal32 spectrum;
                Signal32 back;
                fft.forwardReal(x, spectrum);
                fft.inverseReal(spectrum, back);
                for (int i = 0; i < n; ++i)
                    if (std::fabs(back.getReadPointer(0)[i] - x.getReadPointer(0)[i] * n) > 1e-2f)
                    {
                        ++failures[static_cast<std::size_t>(t)];
                        // Leaving at the first bad sample counts a failing round once, so a slot
                        // holds at most 20.
                        break;
                    }
            }
        });
    }
    for (auto& th : threads)
        th.join();
    for (int f : failures)
        EXPECT_EQ(f, 0);
}

// The copy is used without an allocate of its own and must already have the size. Running both on
// the same row and comparing bits shows that the copy works like the first object.
TEST(FourierTransform, CopiesShareThePlanButNotTheScratch)
{
    FourierTransform a;
    a.allocate(128);
    FourierTransform b = a;
    EXPECT_EQ(b.getSize(), 128);
    Signal32 x = randomSignal(1, 128, 8);
    ComplexSignal32 sa, sb;
    a.forwardReal(x, sa);
    b.forwardReal(x, sb);
    for (int k = 0; k < 65; ++k)
        ASSERT_EQ(sa.getReadPointer(0)[k], sb.getReadPointer(0)[k]);
}

// ---------------------------------------------------------------------------
// Windows

TEST(WindowFunctions, KnownValues)
{
    const Signal32 hann = WindowFunctions::generateHannWindow(2, 4);
    ASSERT_EQ(hann.getNumOfChannels(), 2);
    ASSERT_EQ(hann.getNumOfSamples(), 4);
    // These follow from 0.5 - 0.5 cos(2 pi (i + 0.5) / 4). At i = 0 the angle is pi / 4 and the
    // value 0.5 - 0.35355 = 0.14645; at i = 1 the cosine changes sign and gives 0.85355. For the
    // square root at length 2 both cosines are 0, leaving the root of 0.5.
    const float hannWant[] = {0.1464466f, 0.8535534f, 0.8535534f, 0.1464466f};
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(hann.getReadPointer(c)[i], hannWant[i], 1e-6f);

    const Signal32 sqrtHann = WindowFunctions::generateSqrtHannWindow(1, 2);
    EXPECT_NEAR(sqrtHann.getReadPointer(0)[0], 0.7071068f, 1e-6f);
    EXPECT_NEAR(sqrtHann.getReadPointer(0)[1], 0.7071068f, 1e-6f);
}

TEST(WindowFunctions, HalfSampleWindowsFollowTheirFormulas)
{
    // Each row pairs a generator with its formula over one turn. The lambdas capture nothing,
    // which is what lets them convert to plain function pointers.
    struct Case
    {
        const char* name;
        Signal32 (*make)(int, int);
        double (*formula)(double);
    };
    const Case cases[] = {
        {"hamming", WindowFunctions::generateHammingWindow, [](double t) { return 0.54 - 0.46 * std::cos(t); }},
        {"hann", WindowFunctions::generateHannWindow, [](double t) { return 0.5 - 0.5 * std::cos(t); }},
        {"sqrt hann", WindowFunctions::generateSqrtHannWindow,
         [](double t) { return std::sqrt(0.5 - 0.5 * std::cos(t)); }},
        {"blackman", WindowFunctions::generateBlackmanWindow,
         [](double t) {
             return 0.3635819 - 0.4891775 * std::cos(t) + 0.1365995 * std::cos(2 * t) - 0.0106411 * std::cos(3 * t);
         }},
    };
    for (const auto& c : cases)
        for (int n : {1, 5, 64, 1023})
        {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(n));
            const Signal32 w = c.make(3, n);
            for (int ch = 0; ch < 3; ++ch)
                for (int i = 0; i < n; ++i)
                {
                    // The half-sample offset centres the samples in the turn: sample n - 1 - i
                    // lies at 2 pi - t, where every cosine is the same, and no sample falls on t =
                    // 0. At n = 1 the angle is pi, and all four formulas give 1.
                    ASSERT_NEAR(w.getReadPointer(ch)[i], c.formula(2 * kPi * (i + 0.5) / n), 2e-7);
                    // Symmetric, never 0 at the ends.
                    ASSERT_NEAR(w.getReadPointer(ch)[i], w.getReadPointer(ch)[n - 1 - i], 1e-6f);
                }
            EXPECT_GT(w.getReadPointer(0)[0], 0.0f);
        }
}

// An empty window still reports its channel count, so code that loops over channels meets valid
// rows of length 0.
TEST(WindowFunctions, EmptyLengthKeepsChannels)
{
    const Signal32 w = WindowFunctions::generateHannWindow(2, 0);
    EXPECT_EQ(w.getNumOfChannels(), 2);
    EXPECT_EQ(w.getNumOfSamples(), 0);
    const Signal32 d = WindowFunctions::generateDolphChebyshevWindow(3, 0, 10.0f);
    EXPECT_EQ(d.getNumOfChannels(), 3);
    EXPECT_EQ(d.getNumOfSamples(), 0);
}

// The ratio is a linear amplitude, not decibels: 31.6 is about 30 dB. At one and two samples every
// value equals it exactly, so the windows are not normalised to a peak of 1.
TEST(WindowFunctions, DolphChebyshevShortLengthsAreTheRatio)
{
    for (int n : {1, 2})
    {
        const Signal32 w = WindowFunctions::generateDolphChebyshevWindow(2, n, 31.6f);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                EXPECT_EQ(w.getReadPointer(c)[i], 31.6f);
    }
}

// The spectrum of an odd-length Dolph-Chebyshev window has equal side lobes
// at main lobe / ratio.
TEST(WindowFunctions, DolphChebyshevSideLobesSitAtTheRatio)
{
    for (float ratioDb : {40.0f, 60.0f, 80.0f})
    {
        SCOPED_TRACE(ratioDb);
        // Decibels to linear amplitude: 60 dB gives 10^3 = 1000.
        const float ratio = std::pow(10.0f, ratioDb / 20.0f);
        const int n = 31;
        const Signal32 w = WindowFunctions::generateDolphChebyshevWindow(1, n, ratio);
        const float* p = w.getReadPointer(0);
        for (int i = 0; i < n; ++i)
            ASSERT_NEAR(p[i], p[n - 1 - i], 1e-3f * std::fabs(p[n / 2]));

        // Dense spectrum by a zero-padded DFT.
        const int m = 4096;
        std::vector<double> magnitude(static_cast<std::size_t>(m / 2));
        for (int k = 0; k < m / 2; ++k)
        {
            std::complex<double> s;
            // Measuring time from the middle sample, 15 for n = 31, only changes the phase, and
            // the magnitudes are those of the plain sum. The 4096-point grid puts about 132 points
            // in each of the 31 natural bin widths, so lobe peaks are hit closely enough for the
            // 0.1 dB limit.
            for (int i = 0; i < n; ++i)
                s += double(p[i]) * std::polar(1.0, -2.0 * kPi * k * (i - (n - 1) / 2.0) / m);
            magnitude[static_cast<std::size_t>(k)] = std::abs(s);
        }
        // Past the first null, every value stays at or below peak / ratio, and
        // the largest side lobe reaches it.
        std::size_t k = 1;
        // Walks down the main lobe until the magnitude stops falling, so k rests at the first
        // null. Starting the search for the largest side lobe any earlier would take in the main
        // lobe's slope. The bound on k + 1 ends the walk inside the array even if no null is
        // found.
        while (k + 1 < magnitude.size() && magnitude[k + 1] < magnitude[k])
            ++k;
        double sideMax = 0.0;
        for (; k < magnitude.size(); ++k)
            sideMax = std::max(sideMax, magnitude[k]);
        EXPECT_NEAR(20.0 * std::log10(magnitude[0] / sideMax), ratioDb, 0.1);
    }
}

TEST(WindowFunctions, DolphChebyshevEvenLengthMiddleSamplesAgree)
{
    const Signal32 w = WindowFunctions::generateDolphChebyshevWindow(1, 16, 100.0f);
    const float* p = w.getReadPointer(0);
    EXPECT_EQ(p[7], p[8]);
    for (int i = 0; i < 16; ++i)
        EXPECT_TRUE(std::isfinite(p[i]));
    // Below 1 the ratio is taken as 1, never NaN.
    const Signal32 low = WindowFunctions::generateDolphChebyshevWindow(1, 9, 0.5f);
    for (int i = 0; i < 9; ++i)
        EXPECT_TRUE(std::isfinite(low.getReadPointer(0)[i]));
}

// The second row starts one float, or one complex value, past the start of its vector, and every
// buffer has one spare element for that. The forward spectra must agree to the bit; the inverse,
// which runs from the shifted spectrum into a shifted row, is held to a rounding tolerance.
TEST(FourierTransform, UnalignedRowsGiveTheSameResult)
{
    const int n = 96;
    FourierTransform fft;
    fft.allocate(n);
    Signal32 x = randomSignal(1, n, 12);
    std::vector<float> shifted(n + 1);
    std::copy(x.getReadPointer(0), x.getReadPointer(0) + n, shifted.begin() + 1);
    std::vector<std::complex<float>> a(n / 2 + 1), b(n / 2 + 2);
    fft.forward(x.getReadPointer(0), a.data());
    fft.forward(shifted.data() + 1, b.data() + 1);
    for (int k = 0; k <= n / 2; ++k)
        ASSERT_EQ(a[static_cast<std::size_t>(k)], b[static_cast<std::size_t>(k) + 1]);
    std::vector<float> back(n + 1);
    fft.inverse(b.data() + 1, back.data() + 1);
    for (int i = 0; i < n; ++i)
        ASSERT_NEAR(back[static_cast<std::size_t>(i) + 1], x.getReadPointer(0)[i] * n, 1e-3f);
}

TEST(FourierTransform, MeasuredPlansAgreeAndLeaveEstimatedOnesAsTheyWere)
{
    // Sizes nobody else in this process plans: an estimated transform's
    // output, taken before and after measured plans of the same and of a
    // related size exist, is the same to the bit; the measured one agrees
    // with it to rounding and keeps its kind when its input length changes.
    for (const int n : { 6144, 1536 })
    {
        SCOPED_TRACE(n);
        const Signal32 x = randomSignal(2, n, 31);
        FourierTransform estimated;
        ComplexSignal32 before, after, measuredOut;
        estimated.forwardReal(x, before);

        FourierTransform measured;
        measured.allocate(n, FourierTransform::Planning::measured);
        EXPECT_EQ(measured.getPlanning(), FourierTransform::Planning::measured);
        FourierTransform other;
        // A measured plan for twice the length leaves knowledge of related sizes in FFTW's planner
        // if it is not cleared, and a later estimated plan could then be built differently. It has
        // to come before the second estimated transform for the comparison to show anything.
        other.allocate(2 * n, FourierTransform::Planning::measured);
        measured.forwardReal(x, measuredOut);

        FourierTransform again;
        again.forwardReal(x, after);
        double peak = 0.0, worst = 0.0;
        int changed = 0;
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < n / 2 + 1; ++k)
            {
                const auto b = before.getReadPointer(c)[k];
                // The comparison binds before the addition, so this adds 1 for each bin that
                // differs in any way. Equality to the bit is meant here; only the measured plan is
                // given a tolerance, relative to the largest bin.
                changed += b != after.getReadPointer(c)[k];
                peak = std::max(peak, double(std::abs(b)));
                worst = std::max(worst, double(std::abs(b - measuredOut.getReadPointer(c)[k])));
            }
        EXPECT_EQ(changed, 0) << "an estimated plan changed after measuring";
        // Nor would a size first planned later: no measured wisdom is left.
        expectNoWisdomLeft();
        EXPECT_LT(worst, 1e-5 * peak);

        // A copy keeps the kind; a re-plan for another length too.
        FourierTransform copy = measured;
        EXPECT_EQ(copy.getPlanning(), FourierTransform::Planning::measured);
        copy.forwardReal(randomSignal(1, n / 2, 4), measuredOut);
        EXPECT_EQ(copy.getSize(), n / 2);
        EXPECT_EQ(copy.getPlanning(), FourierTransform::Planning::measured);
        EXPECT_EQ(estimated.getPlanning(), FourierTransform::Planning::estimated);
    }
}

// Neither direction is scaled, so both are compared with the bare sum and the allowed error grows
// with n. The sign selects the exponent, -1 for forward. The caller fills the transform's own
// input buffer, which must hold the same values after each run.
TEST(ComplexFourierTransform, BothDirectionsMatchTheNaiveSumsAndKeepTheirInput)
{
    for (const int n : {8, 12, 1024})
    {
        SCOPED_TRACE(n);
        std::mt19937 rng(static_cast<unsigned>(n));
        std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
        std::vector<std::complex<float>> x(static_cast<size_t>(n));
        for (auto& v : x)
            v = {dist(rng), dist(rng)};
        ComplexFourierTransform t(n);
        ASSERT_EQ(t.getSize(), n);
        // A copy transforms in buffers of its own.
        const ComplexFourierTransform copy = t;
        ASSERT_NE(copy.getInput(), t.getInput());
        for (const int sign : {-1, 1})
        {
            std::copy(x.begin(), x.end(), t.getInput());
            sign < 0 ? t.forward() : t.inverse();
            double worst = 0.0;
            for (int k = 0; k < n; ++k)
            {
                std::complex<double> sum;
                for (int j = 0; j < n; ++j)
                    sum += std::complex<double>(x[size_t(j)]) *
                           std::polar(1.0, sign * 2.0 * kPi * double(k) * double(j) / double(n));
                worst = std::max(worst, std::abs(sum - std::complex<double>(t.getOutput()[k])));
                ASSERT_EQ(t.getInput()[k], x[size_t(k)]);
            }
            EXPECT_LT(worst, 1e-5 * n) << (sign < 0 ? "forward" : "inverse");
        }
    }
}

// Two real signals through one complex transform: both half spectra against
// the double-precision DFT, the inverse back to N times each signal (bin 0
// and N/2 imaginary parts ignored), for small, non-power-of-two and large
// even sizes; odd sizes and misaligned rows are refused without writing.
TEST(RealPairTransform, SpectraAndInverseMatchTheRealTransforms)
{
    // Size 2 is the edge case: it has only bins 0 and 1, both of them real, and the packing loop
    // further down runs no step.
    for (int n : {2, 8, 960, 1024, 16384})
    {
        SCOPED_TRACE(::testing::Message() << "size " << n);
        const Signal32 x = randomSignal(2, n, 70u + static_cast<unsigned>(n));
        const int bins = n / 2 + 1;
        RealPairTransform pair;
        pair.allocate(n);
        ASSERT_TRUE(pair.isPlanned());
        // The four rows are the real and imaginary parts of the first signal's spectrum, then
        // those of the second, so channel c is read from rows 2c and 2c + 1.
        Signal32 split(4, bins, 0.0f);
        ASSERT_TRUE(pair.forward(x.getReadPointer(0), x.getReadPointer(1), split.getWritePointer(0),
                                 split.getWritePointer(1), split.getWritePointer(2), split.getWritePointer(3)));
        for (int c = 0; c < 2; ++c)
        {
            const auto want = naiveDft(x.getReadPointer(c), n);
            std::vector<std::complex<double>> got(static_cast<std::size_t>(bins));
            for (int k = 0; k < bins; ++k)
                got[static_cast<std::size_t>(k)] = {split.getReadPointer(2 * c)[k], split.getReadPointer(2 * c + 1)[k]};
            EXPECT_LT(relativeRms(got, want, bins), 2e-6) << "channel " << c;
        }
        // Edge imaginary parts that a real inverse ignores.
        for (int row : {1, 3})
        {
            split.getWritePointer(row)[0] = 5.0f;
            split.getWritePointer(row)[bins - 1] = -3.0f;
        }
        Signal32 back(2, n, 0.0f);
        ASSERT_TRUE(pair.inverse(split.getReadPointer(0), split.getReadPointer(1), split.getReadPointer(2),
                                 split.getReadPointer(3), back.getWritePointer(0), back.getWritePointer(1)));
        for (int c = 0; c < 2; ++c)
        {
            std::vector<double> want(static_cast<std::size_t>(n));
            for (int i = 0; i < n; ++i)
                want[static_cast<std::size_t>(i)] = double(n) * x.getReadPointer(c)[i];
            EXPECT_LT(relativeRms(back.getReadPointer(c), want, n), 2e-6) << "channel " << c;
        }
        // The same inverse from C = A + i B packed by hand over all N bins,
        // which is kept.
        {
            const int half = n / 2;
            Signal32 packed(2, n, 0.0f);
            float* cr = packed.getWritePointer(0);
            float* ci = packed.getWritePointer(1);
            const float *aRe = split.getReadPointer(0), *aIm = split.getReadPointer(1);
            const float *bRe = split.getReadPointer(2), *bIm = split.getReadPointer(3);
            // Bins 0 and N/2 have no separate mirror bin, and there A and B are real, so C takes
            // A's real part and B's real part. The imaginary values planted above are left out
            // here, just as the inverse must ignore them.
            cr[0] = aRe[0];
            ci[0] = bRe[0];
            cr[half] = aRe[half];
            ci[half] = bRe[half];
            for (int k = 1; k < half; ++k)
            {
                // With A[k] = 1 + 2i and B[k] = 3 + 4i, C[k] = A + iB = -3 + 5i, as 1 - 4 and 2 +
                // 3 give. The mirror bin uses the conjugates of A and B, as the spectra of real
                // signals do: (1 - 2i) + i(3 - 4i) = 5 + i, as 1 + 4 and 3 - 2 give.
                cr[k] = aRe[k] - bIm[k];
                ci[k] = aIm[k] + bRe[k];
                cr[n - k] = aRe[k] + bIm[k];
                ci[n - k] = bRe[k] - aIm[k];
            }
            const Signal32 kept = packed;
            Signal32 fromPacked(2, n, 0.0f);
            ASSERT_TRUE(pair.inversePacked(cr, ci, fromPacked.getWritePointer(0), fromPacked.getWritePointer(1)));
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < n; ++i)
                {
                    ASSERT_EQ(fromPacked.getReadPointer(c)[i], back.getReadPointer(c)[i]) << "channel " << c;
                    ASSERT_EQ(packed.getReadPointer(c)[i], kept.getReadPointer(c)[i]);
                }
        }
        // A copy plans its own scratch and gives the same result.
        const RealPairTransform copy = pair;
        Signal32 again(4, bins, 0.0f);
        ASSERT_TRUE(copy.forward(x.getReadPointer(0), x.getReadPointer(1), again.getWritePointer(0),
                                 again.getWritePointer(1), again.getWritePointer(2), again.getWritePointer(3)));
        // Run again because the edge values planted for the inverse are still in split and would
        // differ from the copy's fresh spectra.
        ASSERT_TRUE(pair.forward(x.getReadPointer(0), x.getReadPointer(1), split.getWritePointer(0),
                                 split.getWritePointer(1), split.getWritePointer(2), split.getWritePointer(3)));
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < bins; ++k)
                ASSERT_EQ(again.getReadPointer(r)[k], split.getReadPointer(r)[k]);
    }

    // Planning a pair leaves the real transforms as they were and no wisdom
    // behind (a size nobody else here plans).
    {
        const Signal32 x = randomSignal(1, 3072, 77);
        FourierTransform real;
        ComplexSignal32 before, after;
        real.forwardReal(x, before);
        RealPairTransform pair;
        pair.allocate(2 * 3072);
        expectNoWisdomLeft();
        FourierTransform again;
        again.forwardReal(x, after);
        for (int k = 0; k < 3072 / 2 + 1; ++k)
            ASSERT_EQ(before.getReadPointer(0)[k], after.getReadPointer(0)[k]);
    }

    // An odd size is turned down at allocate and the object stays unplanned; its transforms then
    // return false instead of running. One buffer can stand in for every row because nothing may
    // be read into or written from it.
    RealPairTransform odd;
    odd.allocate(7);
    EXPECT_FALSE(odd.isPlanned());
    std::vector<float> buffer(64, 1.0f);
    EXPECT_FALSE(odd.forward(buffer.data(), buffer.data(), buffer.data(), buffer.data(), buffer.data(), buffer.data()));
    RealPairTransform small;
    small.allocate(8);
    const Signal32 rows(2, 16, 0.5f);
    Signal32 out(4, 5, 0.25f);
    // One float past an aligned row start is misaligned for the plan.
    EXPECT_FALSE(small.forward(rows.getReadPointer(0) + 1, rows.getReadPointer(1), out.getWritePointer(0),
                               out.getWritePointer(1), out.getWritePointer(2), out.getWritePointer(3)));
    EXPECT_EQ(out.getReadPointer(0)[0], 0.25f);
    Signal32 into(2, 8, 0.25f);
    EXPECT_FALSE(small.inverse(out.getReadPointer(0), out.getReadPointer(1), out.getReadPointer(2),
                               out.getReadPointer(3), into.getWritePointer(0) + 1, into.getWritePointer(1)));
    // The output row was passed one float in, so index 1 is the first place a refused inverse
    // could have written.
    EXPECT_EQ(into.getReadPointer(0)[1], 0.25f);
    EXPECT_FALSE(small.inversePacked(rows.getReadPointer(0), rows.getReadPointer(1) + 1, into.getWritePointer(0),
                                     into.getWritePointer(1)));
    EXPECT_EQ(into.getReadPointer(0)[0], 0.25f);
}

// Every size SplitFft has, through each engine forced: the forward spectra,
// the inverse and the packed inverse of one engine equal the other's within
// float rounding; the chosen engine is the fixed one of the size (SplitFft
// with its vector kernels, but FFTW at 128 points) and gives exactly its
// bits. Where SplitFft lacks the size, forcing it still serves through FFTW.
TEST(RealPairTransform, BothEnginesAgreeAndTheChosenOneRunsWhatItSays)
{
    using Engine = FftEngine;
    struct Run
    {
        Signal32 spectra, back, packedBack;
    };
    // Takes one pair transform through its three operations. The inverse starts from that engine's
    // own spectra, while the packed inverse reads the random rows of x as a general complex
    // spectrum, so it does not depend on the forward result.
    const auto run = [](const RealPairTransform& pair, const Signal32& x) {
        const int n = pair.getSize(), bins = n / 2 + 1;
        Run r{Signal32(4, bins, 0.0f), Signal32(2, n, 0.0f), Signal32(2, n, 0.0f)};
        Signal32& s = r.spectra;
        EXPECT_TRUE(pair.forward(x.getReadPointer(0), x.getReadPointer(1), s.getWritePointer(0), s.getWritePointer(1),
                                 s.getWritePointer(2), s.getWritePointer(3)));
        EXPECT_TRUE(pair.inverse(s.getReadPointer(0), s.getReadPointer(1), s.getReadPointer(2), s.getReadPointer(3),
                                 r.back.getWritePointer(0), r.back.getWritePointer(1)));
        // The rows of x taken as C's real and imaginary parts.
        EXPECT_TRUE(pair.inversePacked(x.getReadPointer(0), x.getReadPointer(1), r.packedBack.getWritePointer(0),
                                       r.packedBack.getWritePointer(1)));
        return r;
    };
    // The pointers refer to members of r, so the Run must outlive the list. The loop below keeps
    // its runs in named variables for that reason.
    const auto rowsOf = [](const Run& r) { return std::vector<const Signal32*>{&r.spectra, &r.back, &r.packedBack}; };
    for (int n : {64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384})
    {
        SCOPED_TRACE(::testing::Message() << "size " << n);
        const Signal32 x = randomSignal(2, n, 900u + static_cast<unsigned>(n));
        RealPairTransform ours, fftw, chosen, again;
        ours.allocate(n, Engine::ours);
        fftw.allocate(n, Engine::fftw);
        chosen.allocate(n);
        again.allocate(n);
        EXPECT_EQ(ours.runsOurs(), SplitFft::sizeSupported(n));
        EXPECT_FALSE(fftw.runsOurs());
        EXPECT_EQ(again.runsOurs(), chosen.runsOurs());
        // The expected choice depends on the processor's kernel: with AVX-512 ours is taken at
        // every size but 128, with AVX2 from 4096 up, and with the plain kernel not at all. At
        // 2048 an AVX-512 machine thus runs ours and an AVX2 machine FFTW.
        const bool oursChosen = SplitFft::bestKernel() == SplitFft::Kernel::avx512 ? n != 128
                                : SplitFft::bestKernel() == SplitFft::Kernel::avx2   ? n >= 4096
                                                                                      : false;
        EXPECT_EQ(chosen.runsOurs(), SplitFft::sizeSupported(n) && oursChosen);
        const Run a = run(ours, x), b = run(fftw, x), c = run(chosen, x);
        // Equal bits can be asked only of the same arithmetic, so the chosen transform is compared
        // exactly with whichever forced engine it reports. The two engines round differently and
        // are held to 1e-6 relative to each other, row by row.
        const Run& same = chosen.runsOurs() ? a : b;
        const auto rowsA = rowsOf(a), rowsB = rowsOf(b), rowsC = rowsOf(c), rowsSame = rowsOf(same);
        for (std::size_t i = 0; i < rowsA.size(); ++i)
            for (int row = 0; row < rowsA[i]->getNumOfChannels(); ++row)
            {
                const int len = rowsA[i]->getNumOfSamples();
                const float* p = rowsA[i]->getReadPointer(row);
                const float* q = rowsB[i]->getReadPointer(row);
                double err = 0.0, ref = 0.0;
                for (int k = 0; k < len; ++k)
                {
                    err += (double(p[k]) - q[k]) * (double(p[k]) - q[k]);
                    ref += double(q[k]) * q[k];
                    ASSERT_EQ(rowsC[i]->getReadPointer(row)[k], rowsSame[i]->getReadPointer(row)[k])
                        << "result " << i << " row " << row << " at " << k;
                }
                EXPECT_LT(std::sqrt(err / ref), 1e-6) << "result " << i << " row " << row;
            }
    }
}

// Real transforms through each engine forced: spectra and inverses of one
// equal the other's within float rounding at every size ours serves (SplitFft
// at half the size, below its sizes our join around FFTW's complex transform
// of half the size; FFTW serves the other sizes); the chosen engine is ours
// at those sizes where SplitFft's vector kernels run, and gives its bits;
// the inverse keeps its input, the in-place
// one gives the same samples and ignores the edge bins' imaginary parts, a
// window applied as the transform reads gives the product's transform, and
// rows one float off alignment give the same.
TEST(FourierTransform, BothEnginesAgreeAndTheChosenOneRunsWhatItSays)
{
    for (int n : {30, 32, 48, 64, 96, 126, 128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768})
    {
        SCOPED_TRACE(::testing::Message() << "size " << n);
        const int bins = n / 2 + 1;
        // One sample more than n, so that a full row can also be read from the second sample for
        // the alignment check.
        const Signal32 x = randomSignal(1, n + 1, 40u + static_cast<unsigned>(n));
        struct Run
        {
            std::vector<std::complex<float>> spectrum;
            std::vector<float> back;
        };
        const auto run = [&](FftEngine engine, bool& ours) {
            FourierTransform fft;
            fft.allocate(n, FourierTransform::Planning::estimated, engine);
            ours = fft.runsOurs();
            ComplexSignal32 spectrum(1, bins + 1);
            Signal32 back(1, n + 1);
            fft.forward(x.getReadPointer(0), spectrum.getWritePointer(0));
            const ComplexSignal32 kept = spectrum;
            fft.inverse(spectrum.getReadPointer(0), back.getWritePointer(0));
            // The spectrum and samples are copied out here because back is overwritten further
            // down by the in-place inverse, which is then compared with this copy.
            Run r{{spectrum.getReadPointer(0), spectrum.getReadPointer(0) + bins},
                  {back.getReadPointer(0), back.getReadPointer(0) + n}};
            // A window applied as the transform reads: the transform of the product.
            {
                const Signal32 window = randomSignal(1, n, 7u);
                Signal32 product(1, n);
                for (int i = 0; i < n; ++i)
                    product.getWritePointer(0)[i] = x.getReadPointer(0)[i] * window.getReadPointer(0)[i];
                ComplexSignal32 want(1, bins), got(1, bins);
                fft.forward(product.getReadPointer(0), want.getWritePointer(0));
                fft.forwardWindowed(x.getReadPointer(0), window.getReadPointer(0), got.getWritePointer(0));
                for (int k = 0; k < bins; ++k)
                    EXPECT_EQ(got.getReadPointer(0)[k], want.getReadPointer(0)[k]) << "windowed at " << k;
                // Its powers, from a row one float off alignment, into one
                // whose neighbours stay as they were.
                Signal32 offRow(1, n + 1), powers(1, bins + 2, -1.0f);
                std::copy(x.getReadPointer(0), x.getReadPointer(0) + n, offRow.getWritePointer(0) + 1);
                // The row of powers has a spare element on each side filled with -1, a value no
                // power can have, so a write one step before or after the bins shows up.
                fft.forwardWindowedPowers(offRow.getReadPointer(0) + 1, window.getReadPointer(0),
                                          powers.getWritePointer(0) + 1);
                EXPECT_EQ(powers.getReadPointer(0)[0], -1.0f);
                EXPECT_EQ(powers.getReadPointer(0)[bins + 1], -1.0f);
                for (int k = 0; k < bins; ++k)
                {
                    const float power = std::norm(want.getReadPointer(0)[k]);
                    EXPECT_NEAR(powers.getReadPointer(0)[k + 1], power, 1e-6f * power) << "power at " << k;
                }
            }
            for (int k = 0; k < bins; ++k)
                EXPECT_EQ(spectrum.getReadPointer(0)[k], kept.getReadPointer(0)[k]) << "inverse kept its input";
            ComplexSignal32 edged(1, bins);
            std::copy(kept.getReadPointer(0), kept.getReadPointer(0) + bins, edged.getWritePointer(0));
            edged.getWritePointer(0)[0].imag(3.0f);
            // Every size in this test is even, so the last bin is N/2 and both edge imaginary
            // parts must be without effect.
            edged.getWritePointer(0)[bins - 1].imag(-2.0f);
            fft.inverseInPlace(edged.getWritePointer(0), back.getWritePointer(0));
            for (int i = 0; i < n; ++i)
                EXPECT_EQ(back.getReadPointer(0)[i], r.back[size_t(i)]) << "in place, edges ignored, at " << i;
            // Rows one float past their alignment.
            ComplexSignal32 offSpectrum(1, bins + 1);
            fft.forward(x.getReadPointer(0) + 1, offSpectrum.getWritePointer(0) + 1);
            FourierTransform same = fft;
            ComplexSignal32 aligned(1, bins);
            // The aligned reference is built from samples 1 to n of x, the same ones the offset
            // call reads, so the two rows differ only in where they lie in memory.
            std::vector<float> shifted(x.getReadPointer(0) + 1, x.getReadPointer(0) + 1 + n);
            Signal32 row(1, n);
            std::copy(shifted.begin(), shifted.end(), row.getWritePointer(0));
            same.forward(row.getReadPointer(0), aligned.getWritePointer(0));
            for (int k = 0; k < bins; ++k)
                EXPECT_EQ(offSpectrum.getReadPointer(0)[k + 1], aligned.getReadPointer(0)[k]) << "offset row at " << k;
            return r;
        };
        // fftwRuns starts as true, so the false expected of it below has to come from the run
        // itself.
        bool oursRuns = false, fftwRuns = true, chosenRuns = false;
        const Run a = run(FftEngine::ours, oursRuns), b = run(FftEngine::fftw, fftwRuns),
                  c = run(FftEngine::chosen, chosenRuns);
        // SplitFft at half the size, below its sizes our join around FFTW's
        // complex transform of half the size.
        EXPECT_EQ(oursRuns, (n >= 128 && n <= 16384) || (n % 2 == 0 && n >= 32 && n < 128));
        EXPECT_FALSE(fftwRuns);
        EXPECT_EQ(chosenRuns, oursRuns && vectorKernel());
        const Run& same = chosenRuns ? a : b;
        EXPECT_LT(relativeRms(a.spectrum, b.spectrum, bins), 1e-6);
        EXPECT_LT(relativeRms(a.back, b.back, n), 1e-6);
        EXPECT_LT(relativeRms(a.spectrum, naiveDft(x.getReadPointer(0), n), bins), 2e-6);
        for (int k = 0; k < bins; ++k)
            ASSERT_EQ(c.spectrum[size_t(k)], same.spectrum[size_t(k)]) << "bin " << k;
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(c.back[size_t(i)], same.back[size_t(i)]) << "sample " << i;
        // The edge bins' imaginary parts are exactly 0.
        EXPECT_EQ(a.spectrum[0].imag(), 0.0f);
        EXPECT_EQ(a.spectrum[size_t(bins - 1)].imag(), 0.0f);
    }
}

// The transforms that fold a step into their passes give that step's bits:
// the powers of a row read only up to a length equal those of the row
// padded with zeros, and the inverse of a spectrum under per-bin gains
// equals the inverse of the product formed first (also its first samples
// alone), for both engines, sizes of every path (SplitFft's halves, the join
// below them, FFTW's odd and large sizes) and lengths that end inside, at
// and between vectors. The inputs stay as they were and nothing past the
// rows is written.
TEST(FourierTransform, FoldedStepsGiveTheBitsOfTheStepsInTurn)
{
    for (FftEngine engine : {FftEngine::ours, FftEngine::fftw, FftEngine::chosen})
        for (int n : {31, 32, 48, 126, 128, 256, 1024, 4096, 16384, 32768})
        {
            SCOPED_TRACE(::testing::Message() << "size " << n << " engine " << static_cast<int>(engine));
            const int bins = n / 2 + 1;
            FourierTransform fft;
            fft.allocate(n, FourierTransform::Planning::estimated, engine);
            const Signal32 x = randomSignal(1, n, 90u + static_cast<unsigned>(n));
            const Signal32 window = randomSignal(1, n, 91u);
            // The lengths cover nothing, one sample, a few past whole vectors, just under half, a
            // fixed share of the row and both sides of its end. The share is 600 of 1024 and 19200
            // of 32768; the product is formed first and still fits an int at the largest size.
            for (int length : {0, 1, 7, 17, n / 2 - 3, (n * 9600) / 16384, n - 1, n})
            {
                SCOPED_TRACE(::testing::Message() << "length " << length);
                Signal32 padded(1, n, 0.0f);
                std::copy(x.getReadPointer(0), x.getReadPointer(0) + length, padded.getWritePointer(0));
                std::vector<float> want(static_cast<std::size_t>(bins));
                fft.forwardWindowedPowers(padded.getReadPointer(0), window.getReadPointer(0), want.data());
                // Only length samples exist: the rest of the row is not the caller's.
                std::vector<float> held(x.getReadPointer(0), x.getReadPointer(0) + length);
                held.shrink_to_fit();
                std::vector<float> got(static_cast<std::size_t>(bins + 2), -1.0f);
                fft.forwardWindowedPowers(held.data(), window.getReadPointer(0), got.data() + 1, length);
                EXPECT_EQ(got[0], -1.0f);
                EXPECT_EQ(got[static_cast<std::size_t>(bins + 1)], -1.0f);
                for (int k = 0; k < bins; ++k)
                    ASSERT_EQ(got[static_cast<std::size_t>(k + 1)], want[static_cast<std::size_t>(k)]) << "power " << k;
            }

            ComplexSignal32 spectrum(1, bins);
            fft.forward(x.getReadPointer(0), spectrum.getWritePointer(0));
            const Signal32 gains = randomSignal(1, bins, 92u);
            ComplexSignal32 product(1, bins);
            for (int k = 0; k < bins; ++k)
            {
                const std::complex<float> z = spectrum.getReadPointer(0)[k];
                const float g = gains.getReadPointer(0)[k];
                // Real and imaginary parts are each multiplied by the real gain, one rounding
                // apiece, which is the arithmetic the folded step must repeat to give equal bits.
                // The random gains include negative ones.
                product.getWritePointer(0)[k] = {z.real() * g, z.imag() * g};
            }
            Signal32 want(1, n);
            fft.inverse(product.getReadPointer(0), want.getWritePointer(0));
            const ComplexSignal32 kept = spectrum;
            // Into an aligned row and one a float past alignment.
            for (int offset : {0, 1})
            {
                Signal32 got(1, n + 2, -1.0f);
                fft.inverseShaped(spectrum.getReadPointer(0), gains.getReadPointer(0), got.getWritePointer(0) + offset);
                if (offset == 1)
                {
                    EXPECT_EQ(got.getReadPointer(0)[0], -1.0f);
                }
                EXPECT_EQ(got.getReadPointer(0)[n + offset], -1.0f);
                for (int i = 0; i < n; ++i)
                    ASSERT_EQ(got.getReadPointer(0)[i + offset], want.getReadPointer(0)[i]) << "sample " << i;
            }
            // Only the first count samples: those bits, nothing written past them.
            for (int count : {0, 1, 7, 17, n / 2 - 3, (n * 4800) / 16384, n - 1, n})
                for (int offset : {0, 1})
                {
                    SCOPED_TRACE(::testing::Message() << "count " << count << " offset " << offset);
                    Signal32 got(1, n + 2, -1.0f);
                    fft.inverseShaped(spectrum.getReadPointer(0), gains.getReadPointer(0),
                                      got.getWritePointer(0) + offset, count);
                    // The whole row is checked, not just the part asked for: positions before the
                    // offset and from offset + count on must still be -1. With offset 1 and count
                    // 7, only indices 1 to 7 may have changed.
                    for (int i = 0; i < n + 2; ++i)
                    {
                        const bool written = i >= offset && i < offset + count;
                        ASSERT_EQ(got.getReadPointer(0)[i], written ? want.getReadPointer(0)[i - offset] : -1.0f)
                            << "sample " << i - offset;
                    }
                }
            for (int k = 0; k < bins; ++k)
                ASSERT_EQ(spectrum.getReadPointer(0)[k], kept.getReadPointer(0)[k]) << "spectrum kept at " << k;
        }
}
