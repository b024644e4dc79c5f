#pragma once

// Linear levels as heights in a decibel display whose range runs from a
// floor (negative dB) up to 0 dB.

namespace velk::vec
{
// dst[i] = (20 log10 src[i] - floorDb) / -floorDb, limited to 0 .. 1. Zero,
// negative and NaN levels give 0. A floor that is not negative and finite
// gives 0 everywhere. dst may equal src.
void levelsToDisplay(const float* src, float floorDb, float* dst, int n);
} // namespace velk::vec
