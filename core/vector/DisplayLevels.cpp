/*
 * Maps linear levels to display heights in two passes over dst: natural logarithms first, then one
 * scale, offset and clamp in place.
 */
#include "core/vector/DisplayLevels.h"
#include "core/vector/Multiversion.h"
#include "core/vector/VectorOps.h"

#include <cmath>

#pragma GCC diagnostic ignored "-Wpsabi"

namespace velk::vec
{
namespace
{
VELK_MULTIVERSION
void scaleAndLimit(float* srcDst, float scale, int n)
{
    for (int i = 0; i < n; ++i)
    {
        const float x = srcDst[i] * scale + 1.0f;
        // Written so that NaN ends at 0.
        srcDst[i] = x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
    }
}
} // namespace

void levelsToDisplay(const float* src, float floorDb, float* dst, int n)
{
    if (n <= 0)
        return;
    if (!(floorDb < 0.0f) || !std::isfinite(floorDb))
    {
        zero(dst, n);
        return;
    }
    // 20 log10 v = (20 / ln 10) ln v.
    ln(src, dst, n);
    // With floorDb = -60 the factor is 8.686 / 60 = 0.1448, so a level of 0.1 (ln -2.303) lands at
    // 0.667.
    scaleAndLimit(dst, float(20.0 / std::log(10.0)) / -floorDb, n);
}
} // namespace velk::vec
