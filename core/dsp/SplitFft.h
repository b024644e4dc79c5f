#pragma once

// Complex single-precision FFT on split rows (real parts in one array,
// imaginary parts in another) for power-of-two sizes 64 .. 8192.
//
// forward: X[k] = sum_n x[n] e^(-j 2 pi k n / N)
// inverse: x[n] = sum_k X[k] e^(+j 2 pi k n / N)
// Neither direction scales. Out of place: the input rows are kept and must
// not overlap the output rows; no alignment is needed.
//
// Planning (the constructor, allocate) allocates the twiddles and a work
// area; transforming allocates nothing and takes no lock. The work area
// belongs to the object, so one object serves one thread at a time. The
// kernel (AVX-512, AVX2 with FMA, or plain) is chosen once at load time, so
// the same input gives the same output bits on one machine.

#include <vector>

namespace velk::audio
{
class SplitFft
{
public:
    SplitFft() = default;
    explicit SplitFft(int size) { allocate(size); }

    static bool sizeSupported(int size);

    // Plans for a supported size; any other size unplans.
    void allocate(int size);
    bool isPlanned() const { return size > 0; }
    int getSize() const { return size; }

    // Both return false, doing nothing, while unplanned.
    bool forward(const float* inRe, const float* inIm, float* outRe, float* outIm) const
    {
        return transform(false, inRe, inIm, outRe, outIm);
    }
    bool inverse(const float* inRe, const float* inIm, float* outRe, float* outIm) const
    {
        return transform(true, inRe, inIm, outRe, outIm);
    }

    // The instruction sets the transform is built for. Objects start with the
    // best one this processor runs (chosen once at load time); useKernel
    // switches an object to another one the processor runs (false, keeping
    // the kernel, otherwise), so that every build can be checked on one machine.
    enum class Kernel
    {
        plain,
        avx2,
        avx512
    };
    static Kernel bestKernel();
    static bool kernelRuns(Kernel k);
    bool useKernel(Kernel k);
    Kernel getKernel() const { return kernel; }
    static const char* kernelName(Kernel k);

private:
    bool transform(bool inverse, const float* inRe, const float* inIm, float* outRe, float* outIm) const;

    int size = 0;
    Kernel kernel = bestKernel();
    std::vector<float> twiddles;
    mutable std::vector<float> work; // 2 * size, and room to align them
};
} // namespace velk::audio
