// The late reverbs' vectorised loops against plain sample-by-sample forms,
// over lengths on and off the vector width and rings that wrap anywhere in
// a chunk: the same bits, as the renders' reproducibility relies on.

#include "dsp/reverb/ReverbKernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace velk::audio;
namespace k = velk::audio::reverbkernels;

namespace
{
// The generator is passed by reference and moves on, so successive rows differ while a fixed seed
// repeats the whole run. A length of 0 gives an empty row.
std::vector<float> randomRow(std::mt19937& rng, int n, float low = -1.0f, float high = 1.0f)
{
    std::uniform_real_distribution<float> d(low, high);
    std::vector<float> v(static_cast<std::size_t>(n));
    for (float& x : v)
        x = d(rng);
    return v;
}

// Index of the first element whose bits differ, or -1.
long firstBitDifference(const float* a, const float* b, int n)
{
    // Comparing bytes is stricter than ==: 0.0 and -0.0 count as different, while NaNs with equal
    // bits count as equal. With n = 0 there is nothing to differ and the result is -1.
    for (int i = 0; i < n; ++i)
        if (std::memcmp(a + i, b + i, sizeof(float)) != 0)
            return i;
    return -1;
}

// The plain forms, one sample at a time.
void plainHadamard(float* a)
{
    // Four stages with spans 1, 2, 4 and 8, eight pairs in each. Nothing is scaled: sixteen ones
    // become 16 in a[0] and 0 elsewhere. The order of the stages decides the rounding, so changing
    // it can break the bit comparison.
    for (int h = 1; h < 16; h *= 2)
        for (int s = 0; s < 16; s += 2 * h)
            for (int j = s; j < s + h; ++j)
            {
                // Both values are read before either is overwritten, as the pair is replaced in
                // place.
                const float p = a[j], q = a[j + h];
                a[j] = p + q;
                a[j + h] = p - q;
            }
}

// Contraction is off because a fused multiply-add rounds once where a separate product and sum
// round twice, which can change the last bit.
__attribute__((optimize("fp-contract=off"))) float plainFeed(float from, float mixed, float own, float a, float b)
{
    // The grouping is part of the expected result: from * b plus mixed comes first, then own * a.
    // Float addition is not associative, so another order could give other bits.
    return (b * from + mixed) + a * own;
}

// Moves env towards target by a fraction of the distance, rise when below it and fall when above.
// At least one of the two terms is zero: env 1, target 2, rise 0.3 gives 1.3; env 1, target 0,
// fall 0.07 gives 0.93.
__attribute__((optimize("fp-contract=off"))) float plainApproach(float env, float target, float rise, float fall)
{
    const float d = target - env;
    return env + (rise * std::max(d, 0.0f) + fall * std::min(d, 0.0f));
}

// Lengths at, just below and just above multiples of 8 and 16, so that loops working in groups run
// with and without leftover samples.
constexpr int kLengths[] = {1, 2, 7, 8, 9, 15, 16, 17, 31, 33, 64, 127, 128};
} // namespace

// Rings of at least the length (the shortest exactly it), each starting at
// its own distance from its end, so that the wraps fall before, inside and
// after the vector groups.
TEST(ReverbKernels, DelayNetworkLoopsMatchPlainForms)
{
    std::mt19937 rng(5);
    for (const int length : kLengths)
        for (const int wrapAt : {0, 1, 3, 8, 9, length / 2, length - 1, length})
        {
            SCOPED_TRACE("length " + std::to_string(length) + ", first wrap after " + std::to_string(wrapAt));
            std::vector<std::vector<float>> rings(16);
            // A position is where reading starts. Its remainder is taken twice since wrapAt + i
            // can exceed the size: size 7 with a wrap after 9 gives -2, then 5, from where the
            // ring wraps after 2 samples, which is 9 modulo 7.
            int sizes[16], positions[16];
            float gains[16];
            const float* ringPointers[16];
            for (int i = 0; i < 16; ++i)
            {
                sizes[i] = i == 0 ? length : length + 3 * i + (i % 5);
                // Line i wraps after wrapAt + i samples (mod its size).
                positions[i] = ((sizes[i] - (wrapAt + i)) % sizes[i] + sizes[i]) % sizes[i];
                rings[static_cast<std::size_t>(i)] = randomRow(rng, sizes[i]);
                ringPointers[i] = rings[static_cast<std::size_t>(i)].data();
                // Gains run from 0.10 to 0.85 and differ per line, so using a neighbour's gain
                // changes the result.
                gains[i] = 0.1f + 0.05f * static_cast<float>(i);
            }

            // Plain: each row read sample by sample, then mixed sample by sample.
            std::vector<std::vector<float>> expected(16, std::vector<float>(static_cast<std::size_t>(length)));
            // First holds only the read and scaled rows, so readLine can be judged alone; the
            // second pass below overwrites them with the mixed values.
            for (int n = 0; n < length; ++n)
            {
                float a[16];
                for (int i = 0; i < 16; ++i)
                    a[i] = rings[static_cast<std::size_t>(i)][static_cast<std::size_t>((positions[i] + n) % sizes[i])] *
                           gains[i];
                for (int i = 0; i < 16; ++i)
                    expected[static_cast<std::size_t>(i)][static_cast<std::size_t>(n)] = a[i];
            }
            // readLine alone.
            for (int i = 0; i < 16; ++i)
            {
                // Prefilled with NaN, so a sample the kernel fails to write cannot match the
                // expected number.
                std::vector<float> row(static_cast<std::size_t>(length), NAN);
                k::readLine(ringPointers[i], sizes[i], positions[i], gains[i], row.data(), length);
                EXPECT_EQ(firstBitDifference(row.data(), expected[static_cast<std::size_t>(i)].data(), length), -1)
                    << "readLine, line " << i;
            }
            for (int n = 0; n < length; ++n)
            {
                // The mix runs across the 16 lines at one instant, not along a line, so one column
                // is gathered, mixed and put back.
                float a[16];
                for (int i = 0; i < 16; ++i)
                    a[i] = expected[static_cast<std::size_t>(i)][static_cast<std::size_t>(n)];
                plainHadamard(a);
                for (int i = 0; i < 16; ++i)
                    expected[static_cast<std::size_t>(i)][static_cast<std::size_t>(n)] = a[i];
            }

            // Read and mixed in one pass; and read, then mixed by hadamard16.
            std::vector<std::vector<float>> fused(16, std::vector<float>(static_cast<std::size_t>(length), NAN));
            std::vector<std::vector<float>> stepwise(16, std::vector<float>(static_cast<std::size_t>(length), NAN));
            float* fusedRows[16];
            float* stepRows[16];
            for (int i = 0; i < 16; ++i)
            {
                fusedRows[i] = fused[static_cast<std::size_t>(i)].data();
                stepRows[i] = stepwise[static_cast<std::size_t>(i)].data();
                k::readLine(ringPointers[i], sizes[i], positions[i], gains[i], stepRows[i], length);
            }
            k::readAndMix16(ringPointers, sizes, positions, gains, fusedRows, length);
            // Works in place on the rows that readLine has just filled, so it must come after that
            // loop.
            k::hadamard16(stepRows, length);
            for (int i = 0; i < 16; ++i)
            {
                EXPECT_EQ(firstBitDifference(fusedRows[i], expected[static_cast<std::size_t>(i)].data(), length), -1)
                    << "readAndMix16, row " << i;
                EXPECT_EQ(firstBitDifference(stepRows[i], expected[static_cast<std::size_t>(i)].data(), length), -1)
                    << "hadamard16, row " << i;
            }

            // feedLine into each ring: the samples written in place, the
            // position after them and the ring's start repeated after its
            // end (none, fewer samples than a vector, more than the ring).
            const std::vector<float> from = randomRow(rng, length), own = randomRow(rng, length);
            for (int i = 0; i < 16; ++i)
            {
                const int mirror = (i % 3) * 5;
                const int size = sizes[i], repeated = std::min(mirror, size);
                std::vector<float> ring = rings[static_cast<std::size_t>(i)];
                ring.resize(static_cast<std::size_t>(size + repeated));
                std::copy(ring.begin(), ring.begin() + repeated, ring.begin() + size);
                // Starts as a full copy of the ring, so the final comparison also catches writes
                // outside the stretch that is fed.
                std::vector<float> plain = ring;
                for (int n = 0; n < length; ++n)
                    plain[static_cast<std::size_t>((positions[i] + n) % size)] =
                        plainFeed(from[static_cast<std::size_t>(n)], fusedRows[i][n], own[static_cast<std::size_t>(n)],
                                  0.65f, 0.35000002f);
                // The repeat is refreshed only after all samples are in, since a chunk that wraps
                // also changes the start of the ring.
                for (int n = 0; n < repeated; ++n)
                    plain[static_cast<std::size_t>(size + n)] = plain[static_cast<std::size_t>(n)];
                const int next = k::feedLine(ring.data(), size, positions[i], fusedRows[i], from.data(), own.data(),
                                             0.65f, 0.35000002f, length, mirror);
                // A chunk that ends exactly at the end of the ring must return 0, not the size.
                EXPECT_EQ(next, (positions[i] + length) % size) << "feedLine, line " << i;
                EXPECT_EQ(firstBitDifference(ring.data(), plain.data(), size + repeated), -1)
                    << "feedLine, line " << i << ", mirror " << mirror;
            }
        }
}

// Bin counts up to a 16384-point frame's 8193, with the decay and level
// curves shorter than the envelope as well as as long.
TEST(ReverbKernels, SpectralTailLoopsMatchPlainForms)
{
    std::mt19937 rng(9);
    // The curve length m is full, one short, half or zero. For n = 0 the second choice is -1,
    // which is skipped below.
    for (const int n : {0, 1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 33, 1000, 8193})
        for (const int m : {n, n - 1, n / 2, 0})
        {
            if (m < 0)
                continue;
            SCOPED_TRACE("bins " + std::to_string(n) + ", curve " + std::to_string(m));
            // Envelopes and powers are drawn from zero upwards, which keeps the square root
            // further down defined.
            const std::vector<float> env0 = randomRow(rng, n, 0.0f, 2.0f), target = randomRow(rng, n, 0.0f, 2.0f);
            const std::vector<float> curve = randomRow(rng, n, 0.5f, 1.0f), power = randomRow(rng, n, 0.0f, 4.0f);
            const float rise = 0.3f, fall = 0.07f, g = 0.83f;

            std::vector<float> plain = env0, kernel = env0;
            for (int i = 0; i < n; ++i)
                plain[static_cast<std::size_t>(i)] = plainApproach(plain[static_cast<std::size_t>(i)],
                                                                   target[static_cast<std::size_t>(i)], rise, fall);
            // The decay follows the approach and covers only the first m bins; the bins after them
            // keep the approached value.
            for (int i = 0; i < m; ++i)
                plain[static_cast<std::size_t>(i)] *= curve[static_cast<std::size_t>(i)];
            k::approachAndDecay(kernel.data(), target.data(), rise, fall, curve.data(), m, n);
            EXPECT_EQ(firstBitDifference(kernel.data(), plain.data(), n), -1) << "approachAndDecay";

            std::vector<float> scaled(static_cast<std::size_t>(n), NAN);
            // g is multiplied by the curve first and the product then by the envelope, a grouping
            // that fixes the bits. Bins from m on are scaled by g alone.
            for (int i = 0; i < n; ++i)
                plain[static_cast<std::size_t>(i)] =
                    env0[static_cast<std::size_t>(i)] * (g * (i < m ? curve[static_cast<std::size_t>(i)] : 1.0f));
            k::scaledCopy(env0.data(), g, curve.data(), m, scaled.data(), n);
            EXPECT_EQ(firstBitDifference(scaled.data(), plain.data(), n), -1) << "scaledCopy";
            // In place, as the log-axis read-out calls it.
            std::vector<float> inPlace = env0;
            k::scaledCopy(inPlace.data(), g, curve.data(), m, inPlace.data(), n);
            EXPECT_EQ(firstBitDifference(inPlace.data(), plain.data(), n), -1) << "scaledCopy in place";

            if (m != n)
                continue; // the rest take no curve
            std::vector<float> sum = env0;
            // Root of half the sum: an envelope of 1 and a power of 4 give sqrt(2.5), about 1.58.
            // The kernels do it in two steps, addInto before rootScaled.
            for (int i = 0; i < n; ++i)
                plain[static_cast<std::size_t>(i)] =
                    std::sqrt(0.5f * (env0[static_cast<std::size_t>(i)] + power[static_cast<std::size_t>(i)]));
            k::addInto(sum.data(), power.data(), n);
            k::rootScaled(sum.data(), 0.5f, n);
            EXPECT_EQ(firstBitDifference(sum.data(), plain.data(), n), -1) << "addInto, rootScaled";

            std::vector<std::complex<float>> z(static_cast<std::size_t>(n)), y(static_cast<std::size_t>(n));
            // Subtracting 1 moves the real part to the range -1 to 1, so negative values are
            // covered as well.
            for (int i = 0; i < n; ++i)
                z[static_cast<std::size_t>(i)] = {target[static_cast<std::size_t>(i)] - 1.0f, power[static_cast<std::size_t>(i)]};
            k::shapeNoise(z.data(), env0.data(), y.data(), n);
            for (int i = 0; i < n; ++i)
            {
                // Real and imaginary parts are scaled separately by the real envelope, and the
                // byte comparison covers both at once.
                const std::complex<float> want(z[static_cast<std::size_t>(i)].real() * env0[static_cast<std::size_t>(i)],
                                               z[static_cast<std::size_t>(i)].imag() * env0[static_cast<std::size_t>(i)]);
                ASSERT_EQ(std::memcmp(&y[static_cast<std::size_t>(i)], &want, sizeof want), 0) << "shapeNoise, bin " << i;
            }
        }
}
