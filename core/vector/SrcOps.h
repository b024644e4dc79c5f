#pragma once

// Kernels of the resampler, the delays and the generators: double-precision
// dot products and conversions, and seeded random number generation.

#include <cstdint>

namespace velk::vec
{
// sum a[i] * b[i] in double precision, in independent lanes.
double dot(const double* a, const double* b, int n);

// Two dot products against one shared row: ra = sum a[i] t[i], rb = sum b[i] t[i].
void dotPair(const double* a, const double* b, const double* t, int n, double& ra, double& rb);

// Dot products against a row blended with its difference to the next one:
// sum a[i] (row[i] + f delta[i]), for one channel or two at once. n is a
// multiple of 4.
double dotBlended(const double* a, const double* row, const double* delta, double f, int n);
void dotPairBlended(const double* a, const double* b, const double* row, const double* delta, double f, int n,
                    double& ra, double& rb);

// Dot products of count streams (at most 8) against one shared row t of n
// taps (a multiple of 4): results[s] = sum streams[s][i] t[i], each summed in
// exactly the order of dotPair (pairOrder) or of dot, so either may stand in
// for the other. The row is read once for all streams.
void dotShared(const double* const* streams, int count, const double* t, int n, bool pairOrder, double* results);

// Dot products of `rowCount` rows (1 to 6) against `streamCount` streams
// (1 to 8) that read one stretch of input:
//   results[r * streamCount + s] = sum over v < vectors of
//                                  streams[s][4v .. 4v + 3] . rows[r][4v .. 4v + 3],
// each in one chain of four lanes finished as (l0 + l1) + (l2 + l3). A row
// whose taps start later is passed with leading zeros; zero taps never change
// a sum (of finite samples), so a result does not depend on what else was
// computed beside it. Every input and row vector is read once for all (with
// four-lane vectors: for every four streams, and rows in threes beside three
// or four streams, in sixes beside fewer). Runs the build blockKernel() names.
void dotBlock(const double* const* streams, int streamCount, const double* const* rows, int rowCount, int vectors,
              double* results);
// The builds dotBlock chooses from: plain code; four-lane vectors with
// multiply-add (AVX2 and FMA); and two four-lane chains side by side in the
// AVX-512 registers. The last two sum in the order above with one rounding
// per multiply-add, so they agree to the bit; plain code rounds products
// and sums apart. A build the processor does not run stands in with the
// next lower one.
void dotBlockPlain(const double* const* streams, int streamCount, const double* const* rows, int rowCount,
                   int vectors, double* results);
void dotBlockFourLanes(const double* const* streams, int streamCount, const double* const* rows, int rowCount,
                       int vectors, double* results);
void dotBlockEightLanes(const double* const* streams, int streamCount, const double* const* rows, int rowCount,
                        int vectors, double* results);
enum class BlockKernel
{
    Plain,
    FourLanes,
    EightLanes
};
// The best build this processor runs.
BlockKernel bestBlockKernel();
// The build dotBlock runs: the best one, or a lower one named at load time
// by the environment variable VELK_BLOCK_KERNEL ("plain", "avx2" or
// "avx512"), so that the figures of another kind of processor can be seen.
BlockKernel blockKernel();
// Chooses the build, at most the best one, and returns the one now chosen.
// For tests and benchmarks, between conversions (a converter reads the
// choice once per block).
BlockKernel useBlockKernel(BlockKernel kernel);
// Whether dotBlock runs the AVX-512 build.
bool eightLaneBlockKernelAvailable();

// Input of two channels laid out for dotBlockPairs: in fours of samples,
// each four of the first channel followed by the same four of the second,
// so slot j of the first is pair[8 (j / 4) + j % 4] and of the second
// pair[8 (j / 4) + 4 + j % 4]. Writes slots first .. first + n - 1 from
// a[0 ..] and b[0 ..] (a null: zeros for both; b null: zeros for the second).
void widenIntoPair(const float* a, const float* b, double* pair, int first, int n);
// The streams of the resampler's paired form, from samples x[0 .. n) (zeros
// past them), for i in [0, length): e[i] = x[i] - x[i + 2d],
// f[i] = x[i] + x[i + d], h[i] = x[i + d] - x[i], in double precision.
// Plain: one channel into e, f, h. Into pairs: two channels laid out as
// widenIntoPair does, from slot first.
void periodStreams(const float* x, int n, int d, double* e, double* f, double* h, int length);
void periodStreamsIntoPairs(const float* a, const float* b, int n, int d, double* e, double* f, double* h,
                            int first, int length);
// The paired form's outputs from its four sums, added to what first and
// second hold: first[i] += (m0[i] + m1[i]) + m2[i] and
// second[i] += (m1[i] - m2[i]) - m3[i] (either may be null, and then its
// sums are not read: m0 for first, m3 for second).
void addPairedOutputs(const double* m0, const double* m1, const double* m2, const double* m3, int n, double* first,
                      double* second);
// dotBlock over pairCount (1 to 4) channel pairs so laid out, each pointer
// at a whole four (2 * slot, slot a multiple of 4): the sums of dotBlock over
// the 2 * pairCount streams first channel, second channel, first, ... to the
// bit, in the build blockKernel() names (with AVX-512: one load for both
// channels).
void dotBlockPairs(const double* const* pairs, int pairCount, const double* const* rows, int rowCount, int vectors,
                   double* results);

// dst[i] = src[i], widened or narrowed.
void convert(const float* src, double* dst, int n);
void convert(const double* src, float* dst, int n);

// A seeded generator of uniform and Gaussian random numbers (a permuted
// congruential generator with 64-bit state). Every object has its own state
// and nothing is shared between objects, so generators on different threads
// never interfere; one object is used by one thread at a time. Both kinds of
// value continue their sequence from call to call; reseeding restarts it.
class RandomGenerator
{
public:
    explicit RandomGenerator(uint32_t seed = 0) { setSeed(seed); }

    void setSeed(uint32_t seed);

    // Inline: noise syntheses draw one per value.
    uint32_t next()
    {
        const uint64_t old = state;
        state = old * 6364136223846793005ull + increment;
        const uint32_t shifted = static_cast<uint32_t>(((old >> 18u) ^ old) >> 27u);
        const uint32_t rotation = static_cast<uint32_t>(old >> 59u);
        return (shifted >> rotation) | (shifted << ((32u - rotation) & 31u));
    }
    // Uniform in [0, 1).
    double nextUnit() { return next() * (1.0 / 4294967296.0); }

    // dst[i] uniform in [low, high).
    void fillUniform(float* dst, int n, float low, float high);
    // dst[i] normal with the given mean and standard deviation.
    void fillGaussian(float* dst, int n, float mean, float standardDeviation);

private:
    uint64_t state = 0;
    uint64_t increment = 1;
    bool hasSpare = false;
    double spare = 0.0;
};
} // namespace velk::vec
