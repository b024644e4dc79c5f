/*
 * Element-by-element float loops in which result i depends only on inputs at i, so dst may be one
 * of the inputs but not a shifted overlap of it.
 */
#include "dsp/neural/engine/VectorKernels.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
// GCC builds each loop twice and the processor decides which one runs. The v3 build may fuse a
// multiply and an add into one rounding, so last bits can differ between machines.
#define VELK_NEURAL_MULTIVERSION __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define VELK_NEURAL_MULTIVERSION
#endif

namespace velk::neural::kernels
{
// A NaN in src fails the comparison and passes through unchanged.
VELK_NEURAL_MULTIVERSION
void thresholdBelow(const float* src, float level, float* dst, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] = src[i] < level ? level : src[i];
}

VELK_NEURAL_MULTIVERSION
void thresholdAbove(const float* src, float level, float* dst, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] = src[i] > level ? level : src[i];
}

// With a NaN on either side, the result is a[i].
VELK_NEURAL_MULTIVERSION
void minEvery(const float* a, const float* b, float* dst, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] = b[i] < a[i] ? b[i] : a[i];
}

VELK_NEURAL_MULTIVERSION
void div(const float* a, const float* b, float* dst, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] = a[i] / b[i];
}

VELK_NEURAL_MULTIVERSION
void addC(const float* src, float c, float* dst, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] = src[i] + c;
}

VELK_NEURAL_MULTIVERSION
void mulAccumulate(const float* a, const float* b, float* srcDst, int n)
{
    for (int i = 0; i < n; ++i)
        srcDst[i] += a[i] * b[i];
}

VELK_NEURAL_MULTIVERSION
void mulAdd(const float* a, const float* b, const float* c, float* dst, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] = a[i] * b[i] + c[i];
}
} // namespace velk::neural::kernels
