#pragma once

// Arithmetic for loops that must vectorise: square roots four at a time.

#include <cmath>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace velk::editing
{
// x[i] = sqrt(x[i]) for x[i] >= 0, correctly rounded as std::sqrt.
inline void squareRootsInPlace(float* x, int n)
{
    int i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= n; i += 4)
        _mm_storeu_ps(x + i, _mm_sqrt_ps(_mm_loadu_ps(x + i)));
#endif
    for (; i < n; ++i)
        x[i] = std::sqrt(x[i]);
}
} // namespace velk::editing
