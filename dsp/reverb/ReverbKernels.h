#pragma once

// The late reverbs' inner loops, built for AVX2 too (the processor's best is
// chosen at load time). Products and sums are rounded one by one, with no
// fused multiply-add, so that every processor gives the same samples as the
// plain loops they stand for. Buffers marked __restrict do not overlap.

#include <complex>

namespace velk::audio::reverbkernels
{
// Delay network.

// dst = the ring from pos on (wrapping at size), times g.
void readLine(const float* ring, int size, int pos, float g, float* dst, int length);

// The unnormalised 16-point Walsh-Hadamard transform of rows[0..15] in
// natural order, sample by sample, in place.
void hadamard16(float* const* rows, int length);

// readLine of the sixteen rings (ring i from positions[i], wrapping at
// sizes[i], times gains[i]) into rows, then hadamard16 of the rows, in one
// pass: the same samples as the two in turn. Every size is at least length.
void readAndMix16(const float* const* rings, const int* sizes, const int* positions, const float* gains,
                  float* const* rows, int length);

// Writes (splitB x from + mixed) + splitA x own into the ring from pos on,
// wrapping at size; returns the new position. The ring's first
// min(mirror, size) samples are repeated after its end, so that a read of
// up to that many samples past the end needs no wrap.
int feedLine(float* ring, int size, int pos, const float* mixed, const float* from, const float* own, float splitA,
             float splitB, int length, int mirror);

// Spectral tail.

// e[k] += p[k].
void addInto(float* e, const float* p, int n);

// e[k] = sqrt(scale x e[k]).
void rootScaled(float* e, float scale, int n);

// env moves towards target, up by rise and down by fall of the gap, and is
// then multiplied by decay for k < m (m <= n).
void approachAndDecay(float* env, const float* target, float rise, float fall, const float* decay, int m, int n);

// dst[k] = src[k] x (g x curve[k]) for k < m, src[k] x (g x 1) beyond.
void scaledCopy(const float* src, float g, const float* curve, int m, float* dst, int n);

// y[k] = z[k] x env[k] (both parts).
void shapeNoise(const std::complex<float>* z, const float* env, std::complex<float>* y, int n);
} // namespace velk::audio::reverbkernels
