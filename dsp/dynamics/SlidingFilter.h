#pragma once

// Streaming sliding-window maximum or minimum per channel.
//
// Each channel keeps a monotonic queue of (value, position) entries in a ring
// that grows only when the window outgrows it; reserve() sizes the rings up
// front so that processing never allocates. Every entry is appended and
// removed once, so the cost per sample is amortised constant.

#include "core/audio/Signals.h"

#include <cstdint>
#include <vector>

namespace velk::audio
{
template <typename T>
class SlidingFilter
{
public:
    enum Mode : int
    {
        Maximum = 0,
        Minimum = 1
        // any other value keeps every sample: the output is the input
        // delayed by W - 1 once W samples have passed
    };

    struct Entry
    {
        T value{};
        int64_t position = 0;
    };

    // Double-ended queue on a power-of-two ring.
    class Queue
    {
    public:
        bool empty() const noexcept { return count == 0; }
        int size() const noexcept { return count; }
        int capacity() const noexcept { return static_cast<int>(ring.size()); }
        const Entry& front() const noexcept { return ring[head]; }
        const Entry& back() const noexcept { return ring[(head + count - 1) & mask]; }
        void popFront() noexcept
        {
            head = (head + 1) & mask;
            --count;
        }
        void popBack() noexcept { --count; }
        void pushBack(const Entry& e)
        {
            if (count == capacity())
                grow(count + 1);
            ring[(head + count) & mask] = e;
            ++count;
        }
        void clear() noexcept
        {
            head = 0;
            count = 0;
        }
        // Room for at least n entries, keeping the entries in order.
        void grow(int n);

    private:
        friend class SlidingFilter;
        std::vector<Entry> ring;
        int head = 0;
        int count = 0;
        int mask = -1;
    };

    SlidingFilter() = default;
    virtual ~SlidingFilter() = default;

    // A block of the input's channels and length: per channel and sample the
    // maximum (or minimum) of the last W inputs, across block boundaries.
    Signal<T> process(const Signal<T>& input);
    // The same into out (resized to the input's shape when it differs; a
    // buffer held only by out is reused).
    void process(const Signal<T>& input, Signal<T>& out);
    // One channel's samples, for owners that process rows. The channel must
    // exist (setNumChannels).
    void processRow(int channel, const T* in, T* out, int n);
    // Advances the running position after every row of a block went through
    // processRow.
    void advance(int n) noexcept { position += n; }

    // Changes the channel count, keeping the queues of remaining channels.
    void setNumChannels(int channels);
    // Makes every ring hold a window of W entries without growing.
    void reserve(int channels, int window);
    // No channels, position 0, no entries (the rings keep their memory).
    void clear();

    int32_t numChannels = 0;
    int32_t windowLength = 1; // W; values below 1 act as 1
    int64_t position = 0;
    int32_t mode = Maximum;
    std::vector<Queue> queues;

private:
    std::vector<Queue> spare; // rings of removed channels, for reuse
};

extern template class SlidingFilter<float>;
} // namespace velk::audio
