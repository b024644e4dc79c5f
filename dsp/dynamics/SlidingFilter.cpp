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
    position = 0;
}

template <typename T>
void SlidingFilter<T>::processRow(int channel, const T* in, T* out, int n)
{
    Queue& q = queues[static_cast<size_t>(channel)];
    const int64_t w = std::max<int32_t>(windowLength, 1);
    const int64_t needed = std::min<int64_t>(w, q.size() + static_cast<int64_t>(n)) + 1;
    if (q.capacity() < needed)
        q.grow(static_cast<int>(std::min<int64_t>(needed, 1 << 30)));
    for (int j = 0; j < n; ++j)
    {
        const int64_t p = position + j;
        const T v = in[j];
        if (mode == Maximum)
            while (!q.empty() && v >= q.back().value)
                q.popBack();
        else if (mode == Minimum)
            while (!q.empty() && q.back().value >= v)
                q.popBack();
        q.pushBack({v, p});
        while (q.front().position <= p - w)
            q.popFront();
        out[j] = q.front().value;
    }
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

template class SlidingFilter<float>;
} // namespace velk::audio
