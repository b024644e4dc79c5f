#pragma once

// Row kernels of the neural layers, beside the other vector operations. Any
// pointer and any count work; a count <= 0 does nothing. dst may equal a
// source.

namespace velk::vec
{
// dst[i] = max(src[i], level): values below the level become the level.
void thresholdBelow(const float* src, float level, float* dst, int n);
// dst[i] = min(src[i], level): values above the level become the level.
void thresholdAbove(const float* src, float level, float* dst, int n);
// dst[i] = min(a[i], b[i])
void minEvery(const float* a, const float* b, float* dst, int n);
// dst[i] = a[i] / b[i]
void div(const float* a, const float* b, float* dst, int n);
// dst[i] = src[i] + c
void addC(const float* src, float c, float* dst, int n);
// srcDst[i] += a[i] * b[i]
void mulAccumulate(const float* a, const float* b, float* srcDst, int n);
// dst[i] = a[i] * b[i] + c[i]
void mulAdd(const float* a, const float* b, const float* c, float* dst, int n);
} // namespace velk::vec

namespace velk::vec
{
// dst[j][c] += sum over r < k of a[j][r] * b[r][c], for j < m and c < n.
// Rows are lda, ldb and ldd floats apart. dst must not overlap a or b.
void gemmAccumulate(const float* a, int lda, const float* b, int ldb, float* dst, int ldd, int m, int n, int k);
} // namespace velk::vec
