#pragma once

// Small helpers shared by the dynamics algorithms.

#include "core/audio/Signals.h"
#include "core/dsp/FirFilter.h"
#include "dsp/dynamics/BlockBuffers.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace velk::audio::dynamics
{
// The nearest integer to x, halves to the even integer.
inline int64_t roundToEven(double x) noexcept
{
    const double f = std::floor(x);
    const double d = x - f;
    int64_t r = static_cast<int64_t>(f);
    if (d > 0.5 || (d == 0.5 && (r & 1) != 0))
        ++r;
    return r;
}

// A level in dB as a linear gain.
inline float dbToGain(float db) noexcept
{
    return static_cast<float>(std::pow(10.0, double(db) / 20.0));
}

// Milliseconds at a rate as a sample count (nearest, halves to even).
inline int msToSamples(double ms, double rate) noexcept
{
    const double x = ms * rate / 1000.0;
    if (!(x > 0.0))
        return 0;
    return static_cast<int>(roundToEven(std::fmin(x, 1.0e9)));
}

// The power of two nearest to h >= 1, a tie going to the smaller power.
inline int nearestPowerOfTwo(int64_t h) noexcept
{
    h = h < 1 ? 1 : h;
    int64_t l = 1;
    while (l < h)
        l *= 2;
    if (l == 1)
        return 1;
    return static_cast<int>((l - h) < (h - l / 2) ? l : l / 2);
}

// The power of two nearest to the whole part of rate / 25, a tie going to
// the smaller power (2048 at 44.1 and 48 kHz).
inline int blockSizeForRate(double rate) noexcept
{
    return nearestPowerOfTwo(static_cast<int64_t>(std::fmax(rate / 25.0, 1.0)));
}

// One-channel Hann window of n taps (half-sample offsets) scaled by 2 / n,
// so that it sums to 1.
Signal32 normalisedHannKernel(int channels, int n);
// The same window written into row[0 .. n).
void normalisedHannKernel(float* row, int n);

// The soft-knee static curve of the compressors (levels in dB): threshold T,
// ratio R (below 1 expands), knee half width K. Single precision.
inline float staticCurve(float L, float T, float R, float K)
{
    const float Te = R >= 1.0f ? T : T - (1.0f - R) * K;
    if (L <= Te - K)
        return R >= 1.0f ? L : Te + (L - Te) / R;
    if (L >= Te + K)
        return R >= 1.0f ? Te + (L - Te) / R : L;
    const float w = (L - Te + K) / (2.0f * K);
    const float inner = (1.0f + 1.0f / R) * (L - Te + K) / 2.0f;
    if (R >= 1.0f)
        return (1.0f - w) * L + w * (Te - K + inner);
    return (1.0f - w) * (Te + (L - Te) / R) + w * (Te - K / R + inner);
}

// log2 of a positive normal float, about 2e-6 absolute error.
inline float fastLog2(float x) noexcept
{
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const int e = static_cast<int>((bits >> 23) & 255u) - 127;
    bits = (bits & 0x7FFFFFu) | 0x3F800000u;
    float m;
    std::memcpy(&m, &bits, sizeof m);
    // log2(m) = 2/ln 2 atanh(t), t = (m - 1) / (m + 1) in [0, 1/3).
    const float t = (m - 1.0f) / (m + 1.0f);
    const float t2 = t * t;
    const float series = t * (1.0f + t2 * (1.0f / 3.0f + t2 * (0.2f + t2 * (1.0f / 7.0f + t2 * (1.0f / 9.0f)))));
    return static_cast<float>(e) + 2.8853900817779268f * series;
}

// 2^y for y in about -126 .. 127, about 3e-7 relative error.
inline float fastExp2(float y) noexcept
{
    y = y < -126.0f ? -126.0f : (y > 127.0f ? 127.0f : y);
    int whole = static_cast<int>(y); // floor without a library call
    whole -= static_cast<float>(whole) > y ? 1 : 0;
    const float f = (y - static_cast<float>(whole) - 0.5f) * 0.69314718f; // |f| <= ln 2 / 2
    const float p =
        1.0f + f * (1.0f + f * (0.5f + f * (1.0f / 6.0f + f * (1.0f / 24.0f + f * (1.0f / 120.0f + f * (1.0f / 720.0f))))));
    const uint32_t bits = static_cast<uint32_t>(whole + 127) << 23;
    float scale;
    std::memcpy(&scale, &bits, sizeof scale);
    return scale * 1.41421356f * p;
}

// The static curve prepared for one block, evaluated without branches (the
// knee in its quadratic form): the gain computers' per-sample form.
struct CurveGain
{
    CurveGain(float T, float R, float K) noexcept
        : compress(R >= 1.0f), Te(R >= 1.0f ? T : T - (1.0f - R) * K), K(K), invR(1.0f / R),
          kneeFactor(K > 0.0f ? (1.0f / R - 1.0f) / (4.0f * K) : 0.0f)
    {
    }

    // Output level in dB for a level in dB.
    float level(float L) const noexcept { return compress ? levelOf<true>(L) : levelOf<false>(L); }

    template <bool Compress>
    float levelOf(float L) const noexcept
    {
        const float line = Te + (L - Te) * invR;
        const float u = L - Te + K;
        const float below = Compress ? L : line;
        const float above = Compress ? line : L;
        const float knee = Compress ? L + kneeFactor * u * u : line - kneeFactor * u * u;
        const float inner = L >= Te + K ? above : knee;
        return L <= Te - K ? below : inner;
    }

    // Linear gain 10^((S(L) - L) / 20) for a positive linear level z.
    float operator()(float z) const noexcept { return compress ? gainOf<true>(z) : gainOf<false>(z); }

    template <bool Compress>
    float gainOf(float z) const noexcept
    {
        const float L = 6.0205999f * fastLog2(z); // 20 log10(2) log2 z
        return fastExp2((levelOf<Compress>(L) - L) * 0.16609640f); // log2(10) / 20
    }

    bool compress;
    float Te, K, invR, kneeFactor;
};

// The gain computers' target gains for n linear detector levels v: the level
// clamped below at lo (and above at hi unless compressor), then unity at or
// below lo for a compressor, else the curve's gain but at least floorGain.
// With guardNaN a level that is not positive gives unity for a compressor
// and floorGain otherwise. Branch-free, so that it vectorises.
void targetGains(const float* v, float* G, int n, const CurveGain& curve, bool compressor, float lo, float hi,
                 float floorGain, bool guardNaN);

// Gain smoothing with fixed coefficients, in place: a move towards lower
// gains (higher ones unless compressor) is state = att state + attTarget g,
// any other state = (1 - q) state + q g.
void smoothGains(float* G, int n, float& state, bool compressor, float att, float attTarget, float q);
// The same for two rows at once (their recurrences overlap in time).
void smoothGains(float* G0, float* G1, int n, float& state0, float& state1, bool compressor, float att,
                 float attTarget, float q);

// One row's smoothing for smoothGainsTogether: its gains, state and
// coefficients as for smoothGains.
struct GainSmoothing
{
    float* G;
    float* state;
    bool compressor;
    float att, attTarget, q;
};
// Every row's smoothing, rows in the lanes of shared vectors (four at a
// time, the rest in pairs or alone): the values of smoothGains on each.
void smoothGainsTogether(const GainSmoothing* rows, int count, int n);

// Resizes a block only when its shape differs; keeps the buffer when it is
// large enough.
inline void shape(Signal32& s, int channels, int n)
{
    if (s.getNumOfChannels() != channels || s.getNumOfSamples() != n)
        s.setSize(channels, n);
}

// Integer delay per channel on preallocated rings. A length change moves the
// read point; the history is kept, so a longer delay reaches back into it.
class RingDelay
{
public:
    // Channels and the longest delay to hold without growing; empties it.
    void prepare(int channels, int maxDelay);
    // Takes effect at once; grows the rings (allocating) beyond the prepared
    // length.
    void setDelay(int samples);
    int getDelay() const noexcept { return delay; }
    int getNumChannels() const noexcept { return numChannels; }
    // Silence in every ring.
    void clear();
    // Channel c of in delayed into out, for c below both channel counts;
    // every row has n samples. Call once per channel, then advance(n).
    void processRow(int channel, const float* in, float* out, int n);
    // The same with the delayed samples handed to consume(at, samples,
    // count) piece by piece (samples at..at + count of the row) instead of
    // copied into one.
    template <typename Consume>
    void processRowWith(int channel, const float* in, int n, Consume&& consume);
    void advance(int n) noexcept { writePosition = (writePosition + static_cast<uint32_t>(n)) & mask; }

private:
    std::vector<std::vector<float>> rings;
    uint32_t mask = 0;
    uint32_t writePosition = 0;
    int numChannels = 0;
    int delay = 0;
};

template <typename Consume>
void RingDelay::processRowWith(int channel, const float* in, int n, Consume&& consume)
{
    float* r = rings[static_cast<size_t>(channel)].data();
    const uint32_t size = mask + 1;
    const uint32_t d = static_cast<uint32_t>(delay);
    uint32_t w = writePosition;
    // In pieces that wrap neither the write nor the read index and no longer
    // than the delay nor than the distance from the write index forward to
    // the read index: a piece then reads only what is older than itself, as
    // sample by sample.
    for (int i = 0; i < n;)
    {
        const uint32_t read = (w - d) & mask;
        uint32_t piece = std::min<uint32_t>(static_cast<uint32_t>(n - i), std::min(size - w, size - read));
        if (d > 0)
            piece = std::min(piece, std::min(d, size - d));
        std::copy_n(in + i, piece, r + w);
        consume(i, static_cast<const float*>(r + read), static_cast<int>(piece));
        i += static_cast<int>(piece);
        w = (w + piece) & mask;
    }
}

// Two output blocks used in turn: a caller that keeps the previous output
// while asking for the next one still causes no allocation.
class OutputBuffers
{
public:
    // A block of this shape that nobody else holds (a new one only when both
    // are held or the shape grew).
    Signal32& next(int channels, int n)
    {
        Signal32& pick = isFree(first) ? first : (isFree(second) ? second : first);
        if (!isFree(pick))
            pick = Signal32();
        shape(pick, channels, n);
        return pick;
    }
    // Both blocks with room for channels x n, made now (preparation).
    void reserve(int channels, int n)
    {
        reserveBlock(first, channels, n);
        reserveBlock(second, channels, n);
    }

private:
    static bool isFree(const Signal32& s) { return s.getData() == nullptr || s.getData().use_count() == 1; }
    Signal32 first, second;
};

// Blends every channel towards the per-sample extreme across channels:
// percent 0 keeps them, 100 or more gives all the extreme. In place.
void linkChannels(Signal32& block, float percent, bool towardsMaximum);

// The first `channels` channels of input (missing ones silent) in buffer,
// or input itself when it already has that count.
const Signal32& fitChannels(const Signal32& input, int channels, Signal32& buffer);

// processed (the format's channels) widened or narrowed to the input's
// channel count: channels beyond the format pass from the input unchanged,
// aligned to the block start. Unless always is set, a processed block of the
// input's count comes back as it is (for blocks already from buffers).
Signal32 restoreChannels(const Signal32& processed, const Signal32& input, OutputBuffers& buffers,
                         bool always = false);

// Every factor-th sample into out (the block itself for factor 1).
const Signal32& decimateInto(const Signal32& block, int factor, Signal32& out);

// Dot product of two rows with eight independent partial sums (the compiler
// can keep them in one vector register).
inline float dot(const float* a, const float* b, int n) noexcept
{
    float acc[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    int k = 0;
    for (; k + 8 <= n; k += 8)
        for (int i = 0; i < 8; ++i)
            acc[i] += a[k + i] * b[k + i];
    float sum = ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7]));
    for (; k < n; ++k)
        sum += a[k] * b[k];
    return sum;
}

// True when every sample of a shown block is finite.
bool allFinite(const Signal32& s);

// Re-cuts an adaptive uniform layout into whole fractions of blockLength
// (for a length that holds steady: the change rebuilds the delay line).
// True when the delay line was laid out again.
inline bool fitPartitions(FirFilter& filter, int blockLength)
{
    bool rebuilt = false;
    if (const int partition = filter.adaptivePartitionSizeFor(blockLength); partition > 0)
        filter.adaptUniformPartitionSize(partition, &rebuilt);
    return rebuilt;
}

// The uniform partition size for a processor's blocks: its estimated block
// length when it has a usable one, else `otherwise` (0: the default layout).
inline int partitionSizeFor(int estimatedBlockSize, int otherwise = 512) noexcept
{
    return estimatedBlockSize >= 32 && estimatedBlockSize <= 8192 ? estimatedBlockSize : otherwise;
}
} // namespace velk::audio::dynamics
