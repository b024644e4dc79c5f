#pragma once

// The arithmetic behind RandomGenerator::fillGaussian: Box-Muller pairs from
// uniform draws, in a loop without calls so that it vectorises.

namespace velk::vec::detail
{
// For each i, with r = sqrt(-2 ln u1[i]) and theta = 2 pi u2[i] (that
// product rounded as a double): cosines[i] = r cos theta, sines[i] =
// r sin theta. u1[i] in [2^-32, 1], u2[i] in [0, 1). Within a few units in
// the last place of the double results of std::log, std::cos and std::sin,
// and the same on every processor.
void boxMullerPairs(const double* u1, const double* u2, double* cosines, double* sines, int n) noexcept;
} // namespace velk::vec::detail
