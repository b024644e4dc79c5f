#pragma once

// A per-channel delay line read at a fractional, per-sample delay with
// four-point Lagrange interpolation. The lines are sized up front;
// processing allocates nothing. Each channel's line is a row that the
// writes run along; at its end the history a read can reach moves back to
// its start (once per four thousand samples or more), so a read of any delay
// is one contiguous stretch without a wrap.

#include <cstddef>
#include <vector>

namespace velk::audio::dynamics
{
class SweptDelay
{
public:
    // Smallest delay read, in samples: the interpolator's look-back.
    static constexpr double minimumDelay = 2.0;

    // Channels and the longest delay (samples) to hold; clears the history.
    void prepare(int channels, int maxDelaySamples);
    void clear();
    int getNumChannels() const noexcept { return channels; }
    int getMaxDelay() const noexcept { return limit; }

    // Writes one sample of a channel; call once per sample for every channel,
    // then read, then step.
    void write(int channel, float x) noexcept
    {
        ring[std::size_t(channel) * std::size_t(length) + std::size_t(at)] = x;
    }
    // The channel delayed by d samples (clamped to minimumDelay .. max).
    float read(int channel, double d) const noexcept;
    void step() noexcept
    {
        if (++at == length)
            slide();
    }

    // n samples at once, the same as write, read and step per sample:
    // channel c of in, times gain[c] where gains is not null, enters the
    // line, and its reading at delays[i] is added to sum[c][i].
    void run(const float* const* in, const float* const* gains, int rows, const double* delays, float* const* sum,
             int n) noexcept;
    // The same with delays of their own per channel (delays[c][i]), no gains.
    void run(const float* const* in, int rows, const double* const* delays, float* const* sum, int n) noexcept;

    // Makes the samples that enter the lines, straight into them: samples
    // start .. start + m of the run, to[c][0 .. m) for every row.
    class Source
    {
    public:
        virtual void enter(int start, int m, float* const* to) noexcept = 0;

    protected:
        ~Source() = default;
    };
    // The same as run with shared delays, what enters made by the source.
    void run(Source& source, int rows, const double* delays, float* const* sum, int n) noexcept;

private:
    // A run writes this many samples ahead of its reads.
    static constexpr int runLength = 128;
    struct Taps;
    void locate(const double* delays, int m, Taps& taps) const noexcept;
    // The reads of one piece of the run with shared delays, once it has
    // entered: samples start .. start + m of the rows, within the ring.
    void readShared(int rows, const double* delays, float* const* sum, int start, int m) noexcept;
    void enter(int channel, const float* x, const float* gains, int m) noexcept;
    void gather(int channel, const Taps& taps, float* sum) const noexcept;
    // Moves the last `history` samples of every row to its start.
    void slide() noexcept;
    const float* rowOf(int channel) const noexcept { return ring.data() + std::size_t(channel) * std::size_t(length); }
    // Writes between two slides, at least: short rows stay in the cache
    // (a chorus's six stereo lines take about 240 kB; a slide copies a fifth
    // of that).
    static constexpr int slideEvery = 4096;
    std::vector<float> ring; // channels x length
    std::vector<float*> entries; // per channel, for a source
    int channels = 0;
    int limit = 0;
    // The samples a read reaches back, the row length and the write index
    // (history .. length).
    int history = 8, length = 8 + slideEvery, at = 8;
};
} // namespace velk::audio::dynamics
