/*
 * Runs elementwise row loops and an accumulating matrix product. The row loops leave vectorising
 * to the compiler, while the product is cut by hand into tiles. gemmAccumulate walks the columns
 * of dst in strips of 32, 16 and 8, columnBlock goes down the rows of one strip, and tile keeps a
 * small patch of dst in registers while it runs over the shared dimension k.
 */
#include "core/vector/LayerOps.h"
#include "core/vector/Multiversion.h"

#include <cstring>

#pragma GCC diagnostic ignored "-Wpsabi"

namespace velk::vec
{
VELK_MULTIVERSION
void thresholdBelow(const float* src, float level, float* dst, int n)
{
    // The comparison is false for NaN, so a NaN sample passes through unchanged.
    for (int i = 0; i < n; ++i)
        dst[i] = src[i] < level ? level : src[i];
}

VELK_MULTIVERSION
void thresholdAbove(const float* src, float level, float* dst, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] = src[i] > level ? level : src[i];
}

VELK_MULTIVERSION
void minEvery(const float* a, const float* b, float* dst, int n)
{
    // A NaN in b fails the comparison and yields a[i]; a NaN in a is kept.
    for (int i = 0; i < n; ++i)
        dst[i] = b[i] < a[i] ? b[i] : a[i];
}

VELK_MULTIVERSION
void div(const float* a, const float* b, float* dst, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] = a[i] / b[i];
}

VELK_MULTIVERSION
void addC(const float* src, float c, float* dst, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] = src[i] + c;
}

VELK_MULTIVERSION
void mulAccumulate(const float* a, const float* b, float* srcDst, int n)
{
    for (int i = 0; i < n; ++i)
        srcDst[i] += a[i] * b[i];
}

VELK_MULTIVERSION
void mulAdd(const float* a, const float* b, const float* c, float* dst, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] = a[i] * b[i] + c[i];
}
namespace
{
typedef float V8 __attribute__((vector_size(32)));

inline V8 load8(const float* p)
{
    V8 v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

inline void store8(float* p, const V8& v)
{
    std::memcpy(p, &v, sizeof(v));
}

// ROWS x (8 * VECS) tile of dst kept in registers over the whole k loop.
template <int ROWS, int VECS>
inline __attribute__((always_inline)) void tile(const float* a, int lda, const float* b, int ldb, float* dst,
                                                  int ldd, int k)
{
    // dst is loaded once and stored once, which spares a load and a store per step of k. The patch
    // takes ROWS x VECS vectors, 12 for 3 x 4.
    V8 acc[ROWS][VECS];
    for (int j = 0; j < ROWS; ++j)
        for (int v = 0; v < VECS; ++v)
            acc[j][v] = load8(dst + j * ldd + 8 * v);
    for (int r = 0; r < k; ++r)
    {
        V8 bv[VECS];
        for (int v = 0; v < VECS; ++v)
            bv[v] = load8(b + size_t(r) * size_t(ldb) + size_t(8 * v));
        for (int j = 0; j < ROWS; ++j)
        {
            // One element of a scales a stretch of row r of b, so b is read along its rows, where
            // neighbours are contiguous.
            const float s = a[size_t(j) * size_t(lda) + size_t(r)];
            const V8 sv = {s, s, s, s, s, s, s, s};
            for (int v = 0; v < VECS; ++v)
                acc[j][v] += sv * bv[v];
        }
    }
    for (int j = 0; j < ROWS; ++j)
        for (int v = 0; v < VECS; ++v)
            store8(dst + j * ldd + 8 * v, acc[j][v]);
}

template <int ROWS, int VECS>
inline __attribute__((always_inline)) void columnBlock(const float* a, int lda, const float* b, int ldb, float* dst,
                                                         int ldd, int m, int k)
{
    int j = 0;
    for (; j + ROWS <= m; j += ROWS)
        tile<ROWS, VECS>(a + size_t(j) * size_t(lda), lda, b, ldb, dst + size_t(j) * size_t(ldd), ldd, k);
    // Leftover rows go one at a time: m = 11 with ROWS = 4 makes two tiles and three single rows.
    for (; j < m; ++j)
        tile<1, VECS>(a + size_t(j) * size_t(lda), lda, b, ldb, dst + size_t(j) * size_t(ldd), ldd, k);
}
} // namespace

VELK_MULTIVERSION
void gemmAccumulate(const float* a, int lda, const float* b, int ldb, float* dst, int ldd, int m, int n, int k)
{
    if (m <= 0 || n <= 0 || k <= 0)
        return;
    // Wider strips use tiles of fewer rows, which bounds the registers needed. n = 61 splits into
    // 32 + 16 + 8 and 5 scalar columns.
    int c = 0;
    for (; c + 32 <= n; c += 32)
        columnBlock<3, 4>(a, lda, b + c, ldb, dst + c, ldd, m, k);
    for (; c + 16 <= n; c += 16)
        columnBlock<4, 2>(a, lda, b + c, ldb, dst + c, ldd, m, k);
    for (; c + 8 <= n; c += 8)
        columnBlock<6, 1>(a, lda, b + c, ldb, dst + c, ldd, m, k);
    for (; c < n; ++c)
        for (int j = 0; j < m; ++j)
        {
            float s = dst[size_t(j) * size_t(ldd) + size_t(c)];
            for (int r = 0; r < k; ++r)
                s += a[size_t(j) * size_t(lda) + size_t(r)] * b[size_t(r) * size_t(ldb) + size_t(c)];
            dst[size_t(j) * size_t(ldd) + size_t(c)] = s;
        }
}
} // namespace velk::vec
