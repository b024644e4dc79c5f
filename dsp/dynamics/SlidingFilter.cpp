/*
 * Gives each sample the maximum or minimum of the last W inputs by keeping, per channel, only the
 * entries that can still become an output, so the front of the queue is the answer. Block
 * processing matches the queues to the channel count, runs each row, then moves the shared
 * position once. Owners that call processRow themselves must do the same: set the channels first,
 * and advance after the last row.
 */
#include "dsp/dynamics/SlidingFilter.h"

#include <algorithm>

namespace velk::audio
{
template <typename T>
void SlidingFilter<T>::Queue::grow(int n)
{
    int cap = std::max(capacity(), 4);
    while (cap < n)
        cap *= 2;
    if (cap == capacity())
        return;
    // Entries are unwrapped to start at index 0, because their old indices are wrong under the new
    // mask.
    std::vector<Entry> next(static_cast<size_t>(cap));
    for (int i = 0; i < count; ++i)
        next[static_cast<size_t>(i)] = ring[static_cast<size_t>((head + i) & mask)];
    ring.swap(next);
    head = 0;
    mask = cap - 1;
}

template <typename T>
void SlidingFilter<T>::setNumChannels(int channels)
{
    channels = std::max(channels, 0);
    // Channels leave from the back, so the remaining ones keep their index and history.
    while (static_cast<int>(queues.size()) > channels)
    {
        queues.back().clear();
        spare.push_back(std::move(queues.back()));
        queues.pop_back();
    }
    while (static_cast<int>(queues.size()) < channels)
    {
        if (!spare.empty())
        {
            queues.push_back(std::move(spare.back()));
            spare.pop_back();
        }
        else
            queues.emplace_back();
    }
    numChannels = channels;
}

template <typename T>
void SlidingFilter<T>::reserve(int channels, int window)
{
    const int count = std::max(channels, 0);
    if (static_cast<int>(queues.size()) + static_cast<int>(spare.size()) < count)
        spare.resize(static_cast<size_t>(count - static_cast<int>(queues.size())));
    for (auto& q : queues)
        q.grow(std::max(window, 1) + 1);
    for (auto& q : spare)
        q.grow(std::max(window, 1) + 1);
}

template <typename T>
void SlidingFilter<T>::clear()
{
    while (!queues.empty())
    {
        queues.back().clear();
        spare.push_back(std::move(queues.back()));
        queues.pop_back();
    }
    numChannels = 0;
    // Restarting at 0 is valid only because the queues were emptied: entries with higher old
    // positions would expire late.
    position = 0;
}

template <typename T>
void SlidingFilter<T>::processRow(int channel, const T* in, T* out, int n)
{
    Queue& q = queues[static_cast<size_t>(channel)];
    const int64_t w = std::max<int32_t>(windowLength, 1);
    // One slot beyond the window, since a sample is appended before the expired one is dropped: W
    // = 5 needs 6, giving a ring of 8.
    const int64_t needed = std::min<int64_t>(w, q.size() + static_cast<int64_t>(n)) + 1;
    if (q.capacity() < needed)
        q.grow(static_cast<int>(std::min<int64_t>(needed, 1 << 30)));
    // The ring in locals: stores to out cannot then force reloads of it.
    Entry* ring = q.ring.data();
    int mask = q.mask;
    int head = q.head, count = q.count;
    const int m = mode;
    for (int j = 0; j < n; ++j)
    {
        const int64_t p = position + j;
        const T v = in[j];
        // An equal older entry goes too, as the newer one outlives it. With W = 3, inputs 5, 3, 4,
        // 1 give 5, 5, 5, 4.
        if (m == Maximum)
            while (count > 0 && v >= ring[(head + count - 1) & mask].value)
                --count;
        else if (m == Minimum)
            while (count > 0 && ring[(head + count - 1) & mask].value >= v)
                --count;
        if (count == mask + 1)
        {
            // grow() moves the entries and resets the head, so the locals are written back before
            // it and reloaded after.
            q.head = head;
            q.count = count;
            q.grow(count + 1); // only when the window grew beyond the ring
            ring = q.ring.data();
            head = q.head;
            mask = q.mask;
        }
        ring[(head + count) & mask] = {v, p};
        ++count;
        // A loop, because a shrunken window can expire several entries at once. It stops at the
        // latest at the entry just added, as w is at least 1.
        while (ring[head].position <= p - w)
        {
            head = (head + 1) & mask;
            --count;
        }
        out[j] = ring[head].value;
    }
    q.head = head;
    q.count = count;
}

template <typename T>
void SlidingFilter<T>::process(const Signal<T>& input, Signal<T>& out)
{
    const int channels = input.getNumOfChannels();
    const int n = input.getNumOfSamples();
    if (channels != numChannels)
        setNumChannels(channels);
    if (out.getNumOfChannels() != channels || out.getNumOfSamples() != n)
        out.setSize(channels, n);
    if (n <= 0 || channels <= 0)
        return;
    for (int c = 0; c < channels; ++c)
        processRow(c, input.getReadPointer(c), out.getWritePointer(c), n);
    position += n;
}

template <typename T>
Signal<T> SlidingFilter<T>::process(const Signal<T>& input)
{
    Signal<T> out(input.getNumOfChannels(), input.getNumOfSamples());
    process(input, out);
    return out;
}

// The member templates are defined here, not in the header, so another sample type needs its own
// instantiation.
template class SlidingFilter<float>;
} // namespace velk::audio
