#include "core/dsp/FourierTransform.h"
#include "core/vector/Multiversion.h"

#include <fftw3.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

namespace velk::audio
{
namespace detail
{
// The four plans of one size, made once and kept for the process lifetime.
struct FftPlans
{
    int size = 0;
    fftwf_plan forward32 = nullptr;
    fftwf_plan inverse32 = nullptr;
    fftw_plan forward64 = nullptr;
    fftw_plan inverse64 = nullptr;
};

namespace
{
// Every plan of the process is made here, under one mutex (FFTW's planner is
// not thread-safe); executing a finished plan on new arrays is.
class PlanCache
{
public:
    static PlanCache& instance()
    {
        // Never destroyed: transforms held by static objects may outlive it.
        static PlanCache* cache = new PlanCache();
        return *cache;
    }

    // Out-of-place complex single-precision plans of a size, forward and inverse.
    std::pair<fftwf_plan, fftwf_plan> getComplex(int size)
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = complexPlans.find(size);
        if (it != complexPlans.end())
            return it->second;
        fftwf_complex* a = fftwf_alloc_complex(static_cast<std::size_t>(size));
        fftwf_complex* b = fftwf_alloc_complex(static_cast<std::size_t>(size));
        std::pair<fftwf_plan, fftwf_plan> made(nullptr, nullptr);
        if (a != nullptr && b != nullptr)
            made = std::make_pair(fftwf_plan_dft_1d(size, a, b, FFTW_FORWARD, FFTW_ESTIMATE),
                                  fftwf_plan_dft_1d(size, a, b, FFTW_BACKWARD, FFTW_ESTIMATE));
        fftwf_free(a);
        fftwf_free(b);
        if (made.first == nullptr || made.second == nullptr)
            throw std::bad_alloc();
        complexPlans.emplace(size, made);
        return made;
    }

    const FftPlans* get(int size, bool measured)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return measured ? getMeasured(size) : getEstimated(size);
    }

private:
    PlanCache() = default;

    const FftPlans* getEstimated(int size)
    {
        auto it = plans.find(size);
        if (it != plans.end())
            return it->second.get();

        auto p = std::make_unique<FftPlans>();
        p->size = size;
        const std::size_t bins = static_cast<std::size_t>(size) / 2 + 1;
        // Plans are made on aligned scratch arrays and later executed on any
        // array of the same (SIMD) alignment.
        float* r32 = fftwf_alloc_real(static_cast<std::size_t>(size));
        fftwf_complex* c32 = fftwf_alloc_complex(bins);
        double* r64 = fftw_alloc_real(static_cast<std::size_t>(size));
        fftw_complex* c64 = fftw_alloc_complex(bins);
        if (r32 == nullptr || c32 == nullptr || r64 == nullptr || c64 == nullptr)
        {
            fftwf_free(r32);
            fftwf_free(c32);
            fftw_free(r64);
            fftw_free(c64);
            throw std::bad_alloc();
        }
        const unsigned flags = FFTW_ESTIMATE;
        p->forward32 = fftwf_plan_dft_r2c_1d(size, r32, c32, flags);
        p->inverse32 = fftwf_plan_dft_c2r_1d(size, c32, r32, flags | FFTW_DESTROY_INPUT);
        p->forward64 = fftw_plan_dft_r2c_1d(size, r64, c64, flags);
        p->inverse64 = fftw_plan_dft_c2r_1d(size, c64, r64, flags | FFTW_DESTROY_INPUT);
        fftwf_free(r32);
        fftwf_free(c32);
        fftw_free(r64);
        fftw_free(c64);
        if (p->forward32 == nullptr || p->inverse32 == nullptr || p->forward64 == nullptr
            || p->inverse64 == nullptr)
            throw std::bad_alloc();

        const FftPlans* result = p.get();
        plans.emplace(size, std::move(p));
        return result;
    }

    // The estimated plans with the single-precision forward one measured.
    const FftPlans* getMeasured(int size)
    {
        auto it = measuredPlans.find(size);
        if (it != measuredPlans.end())
            return it->second.get();
        // The size's estimated plans exist before any wisdom does, so that
        // they stay what they would have been.
        const FftPlans* estimated = getEstimated(size);
        auto p = std::make_unique<FftPlans>(*estimated);
        float* r32 = fftwf_alloc_real(static_cast<std::size_t>(size));
        fftwf_complex* c32 = fftwf_alloc_complex(static_cast<std::size_t>(size) / 2 + 1);
        if (r32 != nullptr && c32 != nullptr)
            p->forward32 = fftwf_plan_dft_r2c_1d(size, r32, c32, FFTW_MEASURE);
        fftwf_free(r32);
        fftwf_free(c32);
        // Wisdom would steer later estimates of other sizes towards measured
        // sub-plans: every estimated plan stays the same in every run.
        fftwf_forget_wisdom();
        if (p->forward32 == nullptr)
            throw std::bad_alloc();
        const FftPlans* result = p.get();
        measuredPlans.emplace(size, std::move(p));
        return result;
    }

public:
    // The split-format complex forward plan of a size, made on request only
    // (no other size's plans change).
    fftwf_plan getSplitComplex(int size)
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = splitPlans.find(size);
        if (it != splitPlans.end())
            return it->second;
        float* buffers[4] = {};
        for (float*& b : buffers)
            b = fftwf_alloc_real(static_cast<std::size_t>(size));
        fftwf_plan p = nullptr;
        if (buffers[0] && buffers[1] && buffers[2] && buffers[3])
        {
            fftwf_iodim dim{size, 1, 1};
            p = fftwf_plan_guru_split_dft(1, &dim, 0, nullptr, buffers[0], buffers[1], buffers[2], buffers[3],
                                          FFTW_ESTIMATE);
        }
        for (float* b : buffers)
            fftwf_free(b);
        // Nothing of this plan steers the real transforms planned later.
        fftwf_forget_wisdom();
        if (p == nullptr)
            throw std::bad_alloc();
        splitPlans.emplace(size, p);
        return p;
    }

private:
    std::map<int, fftwf_plan> splitPlans;
    std::mutex mutex;
    std::map<int, std::unique_ptr<FftPlans>> plans;
    std::map<int, std::unique_ptr<FftPlans>> measuredPlans;
    std::map<int, std::pair<fftwf_plan, fftwf_plan>> complexPlans;
};

bool isSimdAligned(const void* p)
{
    return (reinterpret_cast<std::uintptr_t>(p) & 15u) == 0;
}

// Bins 1 .. N/2 - 1 of two real signals' spectra from the transform Z of
// a + i b (split rows of N values).
VELK_MULTIVERSION
void separatePair(const float* __restrict zr, const float* __restrict zi, float* __restrict aRe,
                  float* __restrict aIm, float* __restrict bRe, float* __restrict bIm, int size)
{
    const int half = size / 2;
    for (int k = 1; k < half; ++k)
    {
        const int j = size - k;
        aRe[k] = 0.5f * (zr[k] + zr[j]);
        aIm[k] = 0.5f * (zi[k] - zi[j]);
        bRe[k] = 0.5f * (zi[k] + zi[j]);
        bIm[k] = 0.5f * (zr[j] - zr[k]);
    }
}

// Bins 1 .. N - 1 except N/2 of C = A + i B from the half spectra.
VELK_MULTIVERSION
void joinPair(const float* __restrict aRe, const float* __restrict aIm, const float* __restrict bRe,
              const float* __restrict bIm, float* __restrict cr, float* __restrict ci, int size)
{
    const int half = size / 2;
    for (int k = 1; k < half; ++k)
    {
        cr[k] = aRe[k] - bIm[k];
        ci[k] = aIm[k] + bRe[k];
    }
    for (int k = 1; k < half; ++k)
    {
        cr[size - k] = aRe[k] + bIm[k];
        ci[size - k] = bRe[k] - aIm[k];
    }
}

// Aligned as the planner's own arrays: a plan may run on it.
bool planAligned(const float* p)
{
    return fftwf_alignment_of(const_cast<float*>(p)) == 0;
}

int floorLog2(int n)
{
    int order = 0;
    while (n > 1)
    {
        n >>= 1;
        ++order;
    }
    return order;
}
} // namespace
} // namespace detail

FourierTransform::FourierTransform(const FourierTransform& other)
{
    *this = other;
}

FourierTransform& FourierTransform::operator=(const FourierTransform& other)
{
    if (this != &other)
    {
        release();
        plans = other.plans;
        planning = other.planning;
        size = other.size;
        order = other.order;
        if (plans != nullptr)
            ensureScratch();
    }
    return *this;
}

FourierTransform::FourierTransform(FourierTransform&& other) noexcept
    : plans(other.plans), planning(other.planning), size(other.size), order(other.order), scratch(other.scratch),
      scratchBytes(other.scratchBytes)
{
    other.plans = nullptr;
    other.size = 0;
    other.order = 0;
    other.scratch = nullptr;
    other.scratchBytes = 0;
}

FourierTransform& FourierTransform::operator=(FourierTransform&& other) noexcept
{
    if (this != &other)
    {
        release();
        std::swap(plans, other.plans);
        std::swap(planning, other.planning);
        std::swap(size, other.size);
        std::swap(order, other.order);
        std::swap(scratch, other.scratch);
        std::swap(scratchBytes, other.scratchBytes);
    }
    return *this;
}

FourierTransform::~FourierTransform()
{
    release();
}

void FourierTransform::release() noexcept
{
    fftw_free(scratch);
    scratch = nullptr;
    scratchBytes = 0;
    plans = nullptr;
    size = 0;
    order = 0;
}

void FourierTransform::ensureScratch() const
{
    // Room for the spectrum in double precision serves both precisions.
    const std::size_t needed = (static_cast<std::size_t>(size) / 2 + 1) * sizeof(fftw_complex);
    if (scratchBytes >= needed)
        return;
    fftw_free(scratch);
    scratch = nullptr;
    scratchBytes = 0;
    scratch = fftw_malloc(needed);
    if (scratch == nullptr)
        throw std::bad_alloc();
    scratchBytes = needed;
}

void FourierTransform::allocate(int newSize, Planning how)
{
    if (newSize <= 0)
    {
        release();
        planning = how;
        return;
    }
    if (plans != nullptr && size == newSize && planning == how)
        return;
    const detail::FftPlans* p = detail::PlanCache::instance().get(newSize, how == Planning::measured);
    planning = how;
    plans = p;
    size = newSize;
    order = detail::floorLog2(newSize);
    ensureScratch();
}

void FourierTransform::forward(const float* in, std::complex<float>* out) const
{
    if (plans == nullptr)
        return;
    auto* o = reinterpret_cast<fftwf_complex*>(out);
    if (detail::isSimdAligned(in) && detail::isSimdAligned(out))
    {
        // An out-of-place real-to-complex transform leaves its input alone.
        fftwf_execute_dft_r2c(plans->forward32, const_cast<float*>(in), o);
        return;
    }
    const std::size_t bins = static_cast<std::size_t>(size) / 2 + 1;
    float* r = fftwf_alloc_real(static_cast<std::size_t>(size));
    fftwf_complex* c = fftwf_alloc_complex(bins);
    if (r == nullptr || c == nullptr)
    {
        fftwf_free(r);
        fftwf_free(c);
        throw std::bad_alloc();
    }
    std::memcpy(r, in, sizeof(float) * static_cast<std::size_t>(size));
    fftwf_execute_dft_r2c(plans->forward32, r, c);
    std::memcpy(o, c, sizeof(fftwf_complex) * bins);
    fftwf_free(r);
    fftwf_free(c);
}

void FourierTransform::inverse(const std::complex<float>* in, float* out) const
{
    if (plans == nullptr)
        return;
    const int bins = size / 2 + 1;
    auto* spectrum = static_cast<std::complex<float>*>(scratch);
    std::memcpy(spectrum, in, sizeof(std::complex<float>) * static_cast<std::size_t>(bins));
    spectrum[0].imag(0.0f);
    if (size % 2 == 0)
        spectrum[bins - 1].imag(0.0f);
    auto* c = reinterpret_cast<fftwf_complex*>(spectrum);
    if (detail::isSimdAligned(out))
    {
        fftwf_execute_dft_c2r(plans->inverse32, c, out);
        return;
    }
    float* r = fftwf_alloc_real(static_cast<std::size_t>(size));
    if (r == nullptr)
        throw std::bad_alloc();
    fftwf_execute_dft_c2r(plans->inverse32, c, r);
    std::memcpy(out, r, sizeof(float) * static_cast<std::size_t>(size));
    fftwf_free(r);
}

void FourierTransform::inverseInPlace(std::complex<float>* spectrum, float* out) const
{
    if (plans == nullptr)
        return;
    if (!detail::isSimdAligned(spectrum) || !detail::isSimdAligned(out))
    {
        inverse(spectrum, out);
        return;
    }
    const int bins = size / 2 + 1;
    spectrum[0].imag(0.0f);
    if (size % 2 == 0)
        spectrum[bins - 1].imag(0.0f);
    fftwf_execute_dft_c2r(plans->inverse32, reinterpret_cast<fftwf_complex*>(spectrum), out);
}

void FourierTransform::forward(const double* in, std::complex<double>* out) const
{
    if (plans == nullptr)
        return;
    auto* o = reinterpret_cast<fftw_complex*>(out);
    if (detail::isSimdAligned(in) && detail::isSimdAligned(out))
    {
        fftw_execute_dft_r2c(plans->forward64, const_cast<double*>(in), o);
        return;
    }
    const std::size_t bins = static_cast<std::size_t>(size) / 2 + 1;
    double* r = fftw_alloc_real(static_cast<std::size_t>(size));
    fftw_complex* c = fftw_alloc_complex(bins);
    if (r == nullptr || c == nullptr)
    {
        fftw_free(r);
        fftw_free(c);
        throw std::bad_alloc();
    }
    std::memcpy(r, in, sizeof(double) * static_cast<std::size_t>(size));
    fftw_execute_dft_r2c(plans->forward64, r, c);
    std::memcpy(o, c, sizeof(fftw_complex) * bins);
    fftw_free(r);
    fftw_free(c);
}

void FourierTransform::inverse(const std::complex<double>* in, double* out) const
{
    if (plans == nullptr)
        return;
    const int bins = size / 2 + 1;
    auto* spectrum = static_cast<std::complex<double>*>(scratch);
    std::memcpy(spectrum, in, sizeof(std::complex<double>) * static_cast<std::size_t>(bins));
    spectrum[0].imag(0.0);
    if (size % 2 == 0)
        spectrum[bins - 1].imag(0.0);
    auto* c = reinterpret_cast<fftw_complex*>(spectrum);
    if (detail::isSimdAligned(out))
    {
        fftw_execute_dft_c2r(plans->inverse64, c, out);
        return;
    }
    double* r = fftw_alloc_real(static_cast<std::size_t>(size));
    if (r == nullptr)
        throw std::bad_alloc();
    fftw_execute_dft_c2r(plans->inverse64, c, r);
    std::memcpy(out, r, sizeof(double) * static_cast<std::size_t>(size));
    fftw_free(r);
}

void FourierTransform::forwardReal(const Signal32& in, ComplexSignal32& out)
{
    const int n = in.getNumOfSamples();
    const int channels = in.getNumOfChannels();
    if (n <= 0 || channels <= 0 || in.getData() == nullptr)
        return;
    if (plans == nullptr || size != n)
        allocate(n, planning);
    const int bins = size / 2 + 1;
    if (out.getNumOfChannels() < channels || out.getNumOfSamples() < bins)
        out.setSize(std::max(channels, out.getNumOfChannels()), std::max(bins, out.getNumOfSamples()));
    for (int c = 0; c < channels; ++c)
        forward(in.getReadPointer(c), out.getWritePointer(c));
}

void FourierTransform::inverseReal(const ComplexSignal32& in, Signal32& out)
{
    const int bins = in.getNumOfSamples();
    const int channels = in.getNumOfChannels();
    if (bins <= 0 || channels <= 0 || in.getData() == nullptr)
        return;
    if (plans == nullptr || bins != size / 2 + 1)
        allocate(2 * (bins - 1), planning);
    if (plans == nullptr)
        return;
    if (out.getNumOfChannels() < channels || out.getNumOfSamples() < size)
        out.setSize(std::max(channels, out.getNumOfChannels()), std::max(size, out.getNumOfSamples()));
    for (int c = 0; c < channels; ++c)
        inverse(in.getReadPointer(c), out.getWritePointer(c));
}
ComplexFourierTransform::ComplexFourierTransform(int n)
{
    if (n <= 0)
        return;
    const auto plans = detail::PlanCache::instance().getComplex(n);
    input = reinterpret_cast<std::complex<float>*>(fftwf_alloc_complex(static_cast<std::size_t>(n)));
    output = reinterpret_cast<std::complex<float>*>(fftwf_alloc_complex(static_cast<std::size_t>(n)));
    if (input == nullptr || output == nullptr)
    {
        fftwf_free(input);
        fftwf_free(output);
        throw std::bad_alloc();
    }
    std::fill(input, input + n, std::complex<float>());
    std::fill(output, output + n, std::complex<float>());
    forwardPlan = plans.first;
    inversePlan = plans.second;
    size = n;
}

ComplexFourierTransform::ComplexFourierTransform(const ComplexFourierTransform& other)
    : ComplexFourierTransform(other.size)
{
}

ComplexFourierTransform& ComplexFourierTransform::operator=(const ComplexFourierTransform& other)
{
    if (this != &other && size != other.size)
    {
        ComplexFourierTransform made(other.size);
        std::swap(forwardPlan, made.forwardPlan);
        std::swap(inversePlan, made.inversePlan);
        std::swap(input, made.input);
        std::swap(output, made.output);
        std::swap(size, made.size);
    }
    return *this;
}

ComplexFourierTransform::~ComplexFourierTransform()
{
    fftwf_free(input);
    fftwf_free(output);
}

void ComplexFourierTransform::forward() const
{
    if (input != nullptr)
        fftwf_execute_dft(static_cast<fftwf_plan>(forwardPlan), reinterpret_cast<fftwf_complex*>(input),
                          reinterpret_cast<fftwf_complex*>(output));
}

void ComplexFourierTransform::inverse() const
{
    if (input != nullptr)
        fftwf_execute_dft(static_cast<fftwf_plan>(inversePlan), reinterpret_cast<fftwf_complex*>(input),
                          reinterpret_cast<fftwf_complex*>(output));
}


RealPairTransform::RealPairTransform(const RealPairTransform& other)
{
    *this = other;
}

RealPairTransform& RealPairTransform::operator=(const RealPairTransform& other)
{
    if (this != &other)
        allocate(other.plan != nullptr ? other.size : 0);
    return *this;
}

RealPairTransform::~RealPairTransform()
{
    release();
}

void RealPairTransform::release() noexcept
{
    fftwf_free(re);
    fftwf_free(im);
    re = im = nullptr;
    plan = nullptr;
    split.allocate(0);
    size = 0;
}

void RealPairTransform::allocate(int newSize)
{
    if (plan != nullptr && newSize == size)
        return;
    release();
    if (newSize < 2 || newSize % 2 != 0)
        return;
    re = fftwf_alloc_real(static_cast<std::size_t>(newSize));
    im = fftwf_alloc_real(static_cast<std::size_t>(newSize));
    if (re == nullptr || im == nullptr)
    {
        release();
        throw std::bad_alloc();
    }
    plan = detail::PlanCache::instance().getSplitComplex(newSize);
    split.allocate(SplitFft::sizeSupported(newSize) ? newSize : 0);
    size = newSize;
}

void RealPairTransform::transform(const float* xr, const float* xi, float* zr, float* zi) const
{
    if (!split.forward(xr, xi, zr, zi))
        fftwf_execute_split_dft(static_cast<fftwf_plan>(plan), const_cast<float*>(xr), const_cast<float*>(xi), zr, zi);
}

bool RealPairTransform::forward(const float* a, const float* b, float* aRe, float* aIm, float* bRe, float* bIm) const
{
    using detail::planAligned;
    if (plan == nullptr || !planAligned(a) || !planAligned(b))
        return false;
    transform(a, b, re, im);
    // Z = A + i B with A, B Hermitian: A[k] = (Z[k] + conj Z[N - k]) / 2,
    // B[k] = (Z[k] - conj Z[N - k]) / 2i.
    const int half = size / 2;
    const float* zr = re;
    const float* zi = im;
    aRe[0] = zr[0];
    aIm[0] = 0.0f;
    bRe[0] = zi[0];
    bIm[0] = 0.0f;
    detail::separatePair(zr, zi, aRe, aIm, bRe, bIm, size);
    aRe[half] = zr[half];
    aIm[half] = 0.0f;
    bRe[half] = zi[half];
    bIm[half] = 0.0f;
    return true;
}

bool RealPairTransform::inverse(const float* aRe, const float* aIm, const float* bRe, const float* bIm, float* a,
                                float* b) const
{
    using detail::planAligned;
    if (plan == nullptr || !planAligned(a) || !planAligned(b))
        return false;
    // C = A + i B over all N bins, then the inverse as the forward transform
    // with real and imaginary parts swapped on both sides.
    const int half = size / 2;
    float* cr = re;
    float* ci = im;
    cr[0] = aRe[0];
    ci[0] = bRe[0];
    detail::joinPair(aRe, aIm, bRe, bIm, cr, ci, size);
    cr[half] = aRe[half];
    ci[half] = bRe[half];
    transform(ci, cr, b, a);
    return true;
}

bool RealPairTransform::inversePacked(const float* cRe, const float* cIm, float* a, float* b) const
{
    using detail::planAligned;
    if (plan == nullptr || !planAligned(cRe) || !planAligned(cIm) || !planAligned(a) || !planAligned(b))
        return false;
    // An out-of-place plan keeps its input.
    transform(cIm, cRe, b, a);
    return true;
}
} // namespace velk::audio
