#pragma once

// Real-input FFT over the rows of sample blocks.
//
// Spectrum layout: one row per channel of N/2 + 1 complex bins, bin k holding
// X[k] = sum_n x[n] e^(-j 2 pi k n / N) for k = 0 .. N/2. Neither direction
// scales: forward then inverse multiplies the signal by N.
//
// Any size is transformed exactly (not only powers of two). Plans are made
// once per size for the whole process and shared by every transform object;
// plan creation is serialised. An object's transforms work in scratch of its
// own: one object serves one thread at a time, any number of objects run at
// once. Planning allocates, so owners plan their sizes up front (constructor,
// setFormat) with allocate() and keep them: a transform whose size matches
// its input never plans again. Single-precision sizes 128 .. 16384 (powers of
// two) may run through SplitFft at half the size, even sizes 32 .. 126
// through FFTW's complex transform of half the size and our join (see
// FftEngine); the results agree with FFTW's within float rounding.

#include "core/audio/Signals.h"
#include "core/dsp/SplitFft.h"

#include <complex>
#include <cstddef>

namespace velk::audio
{
namespace detail
{
struct FftPlans;
}

// The transform that serves a size. Ours: SplitFft at half the size where
// it has that, below its sizes (even sizes from 32) our join around FFTW's
// complex transform of half the size. Chosen: a fixed rule, the same in
// every process and run (never a timing), so that a render gives the same
// bits each time: ours wherever it has the size and the processor runs
// SplitFft's AVX2 or AVX-512 kernel (measured faster than FFTW's plans
// there), FFTW's elsewhere; for RealPairTransform FFTW's also below 4096
// points with the AVX2 kernel and at 128 points with the AVX-512 one.
// The others force one, so that both paths can be checked on any machine;
// ours where it lacks the size serves through FFTW.
enum class FftEngine
{
    chosen,
    ours,
    fftw
};

class FourierTransform
{
public:
    // How a size's plans are chosen: by FFTW's estimate (instant, the same
    // plan in every run), or for the single-precision forward transform by
    // timing candidates on this machine (a few hundred milliseconds once per
    // size and process, then faster; results may differ from the estimated
    // plan's, and from one run to the next, in the last bits: nothing that
    // renders uses it). Measuring leaves no wisdom behind, so that
    // estimated plans made later are what they would have been without it.
    enum class Planning
    {
        estimated,
        measured
    };

    FourierTransform() = default;
    FourierTransform(const FourierTransform& other);
    FourierTransform& operator=(const FourierTransform& other);
    FourierTransform(FourierTransform&& other) noexcept;
    FourierTransform& operator=(FourierTransform&& other) noexcept;
    ~FourierTransform();

    // Plans a real FFT of length size (any size >= 1); size <= 0 unplans.
    // Re-planning for another input length keeps the planning kind and the
    // engine. Measured planning always runs FFTW's measured plan forward.
    void allocate(int size, Planning how = Planning::estimated, FftEngine engine = FftEngine::chosen);
    // Whether our real transform serves the single-precision rows: SplitFft
    // at half the size, or below its sizes our join around FFTW's complex
    // transform of half the size (false while unplanned).
    bool runsOurs() const { return half.isPlanned() || joinsComplexHalf; }

    // Every channel of in goes to the same row of out. Re-plans for in's
    // length when unplanned or planned for another size. out is detached from
    // any shared buffer before it is written, and grown to in's channels and
    // N/2 + 1 bins when it is smaller.
    void forwardReal(const Signal32& in, ComplexSignal32& out);

    // Inverse of every row of in into the same channel of out. Re-plans for
    // 2 * (bins - 1) samples unless in's length is size / 2 + 1 (so an odd
    // size planned with allocate() is kept). in is never modified. The
    // imaginary parts of bin 0 and (for even N) bin N/2 are ignored. out is
    // detached first and grown to in's channels and N samples when smaller.
    void inverseReal(const ComplexSignal32& in, Signal32& out);

    // Row-level transforms at the planned size (no re-planning; does nothing
    // while unplanned). Buffers hold size samples / size / 2 + 1 bins; rows
    // aligned to 16 bytes (block rows are) run in place, others go through a
    // temporary copy (unless SplitFft serves). inverse never modifies in.
    void forward(const float* in, std::complex<float>* out) const;
    // forward() of in x window (size samples each) without a row of the
    // product where SplitFft serves.
    void forwardWindowed(const float* in, const float* window, std::complex<float>* out) const;
    // The bins' powers |X[k]|^2 of in x window (size / 2 + 1 values), without
    // a row of the spectrum where SplitFft serves. Any row alignment; never
    // allocates.
    void forwardWindowedPowers(const float* in, const float* window, float* power) const;
    // The same with in's samples from length on taken as zeros (only the
    // first length are read): the bits of a row padded with zeros.
    void forwardWindowedPowers(const float* in, const float* window, float* power, int length) const;
    void inverse(const std::complex<float>* in, float* out) const;
    // inverse() from a spectrum the caller no longer needs: the transform
    // works in it (its contents are lost) instead of a copy. The same result.
    void inverseInPlace(std::complex<float>* spectrum, float* out) const;
    // inverse() of the spectrum with bin k's parts each times gains[k]
    // (size / 2 + 1 values), without a row of the product where SplitFft
    // serves: the bits of inverse() of the product formed first. Neither
    // input is modified.
    void inverseShaped(const std::complex<float>* spectrum, const float* gains, float* out) const;
    // The same with only the first count samples written (0 .. size; out
    // past them is left alone): the bits of those samples of the whole row.
    void inverseShaped(const std::complex<float>* spectrum, const float* gains, float* out, int count) const;
    void forward(const double* in, std::complex<double>* out) const;
    void inverse(const std::complex<double>* in, double* out) const;

    // The planned length N (0 while unplanned), its bin count N/2 + 1 and
    // floor(log2 N) (0 for N < 2).
    int getSize() const { return size; }
    int getNumBins() const { return size > 0 ? size / 2 + 1 : 0; }
    int getOrder() const { return order; }
    bool isPlanned() const { return plans != nullptr; }
    Planning getPlanning() const { return planning; }

private:
    void release() noexcept;
    void ensureScratch() const;
    // Forward through FFTW's complex transform of half the size: the
    // spectrum to out, or its powers to power when that is given.
    void complexHalfForward(const float* in, float* out, float* power) const;
    // forwardWindowedPowers' product row in the scratch, in whole cache lines.
    std::size_t productFloats() const { return (static_cast<std::size_t>(size) + 15) / 16 * 16; }
    // inverseShaped's product row of size / 2 + 1 bins, in whole cache lines.
    std::size_t shapedFloats() const { return (2 * (static_cast<std::size_t>(size) / 2 + 1) + 15) / 16 * 16; }

    const detail::FftPlans* plans = nullptr;
    Planning planning = Planning::estimated;
    FftEngine engine = FftEngine::chosen;
    int size = 0;
    int order = 0;
    SplitFft half; // planned at size / 2 while it serves
    bool joinsComplexHalf = false; // ours below SplitFft's sizes

    // Copy of the spectrum that the inverse transform may destroy.
    mutable void* scratch = nullptr;
    mutable std::size_t scratchBytes = 0;
};
// Complex single-precision FFT of one size between two buffers of its own
// (the plans are the process's shared ones). Two real rows packed as real
// and imaginary parts go through one complex transform, which is cheaper
// than two real ones. Neither direction scales. Plans in the constructor
// (allocates); transforming allocates nothing.
class ComplexFourierTransform
{
public:
    ComplexFourierTransform() = default;
    explicit ComplexFourierTransform(int size);
    ComplexFourierTransform(const ComplexFourierTransform& other);
    ComplexFourierTransform& operator=(const ComplexFourierTransform& other);
    ~ComplexFourierTransform();

    int getSize() const { return size; }
    // size values each: what both directions read, and what they write.
    std::complex<float>* getInput() const { return input; }
    const std::complex<float>* getOutput() const { return output; }
    // X[k] = sum_n x[n] e^(-j 2 pi k n / N) / x[n] = sum_k X[k] e^(+j 2 pi k n / N),
    // from the input into the output; the input is kept.
    void forward() const;
    void inverse() const;

private:
    void* forwardPlan = nullptr;
    void* inversePlan = nullptr;
    std::complex<float>* input = nullptr;
    std::complex<float>* output = nullptr;
    int size = 0;
};


// Two real signals of one length through a single complex FFT (a + i b),
// with the half spectra in split form (real and imaginary rows of N/2 + 1
// bins). Cheaper than two real transforms up to about 2048 points (FFTW's
// split-format plans lose from 4096 on); the results agree with
// FourierTransform's within float rounding, not to the bit. Same scaling:
// none in either direction. Rows must be aligned as FFTW's own allocations
// are (block rows are); the calls return false, doing nothing, otherwise or
// while unplanned. Planning allocates: allocate() up front.
class RealPairTransform
{
public:
    RealPairTransform() = default;
    RealPairTransform(const RealPairTransform& other);
    RealPairTransform& operator=(const RealPairTransform& other);
    ~RealPairTransform();

    // Plans for even sizes >= 2; other sizes unplan. The complex transform
    // of the size is chosen as FftEngine says.
    void allocate(int size, FftEngine engine = FftEngine::chosen);
    int getSize() const { return size; }
    bool isPlanned() const { return plan != nullptr; }
    // Whether SplitFft serves (false while unplanned).
    bool runsOurs() const { return split.isPlanned(); }

    // The spectra of a and b (size samples each).
    bool forward(const float* a, const float* b, float* aRe, float* aIm, float* bRe, float* bIm) const;
    // a and b (size samples each) from their half spectra; the imaginary
    // parts of bin 0 and bin N/2 are ignored, as the real inverse does.
    bool inverse(const float* aRe, const float* aIm, const float* bRe, const float* bIm, float* a, float* b) const;
    // The same from C = A + i B given over all N bins (real and imaginary
    // rows of size values, kept), so that a caller may form it in one pass
    // with its own products.
    bool inversePacked(const float* cRe, const float* cIm, float* a, float* b) const;

private:
    void release() noexcept;
    // z = x transformed forward, by our own transform where it has the size.
    void transform(const float* xr, const float* xi, float* zr, float* zi) const;
    void* plan = nullptr;
    SplitFft split;
    FftEngine engine = FftEngine::chosen;
    int size = 0;
    mutable float* re = nullptr; // size samples each
    mutable float* im = nullptr;
};
} // namespace velk::audio
