#pragma once

// Processing sizes that follow durations, and per-bin helpers.

#include "core/audio/Signals.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

namespace velk::audio
{
// The power of two nearest to trunc(target), the smaller one on a tie (for d
// and the smallest power of two e not below d: e when e - d < |e/2 - d|,
// else e/2). 0 for a target below 1, not finite or beyond 2^22.
inline int nearestPowerOfTwo(double target)
{
    const double d = std::trunc(target);
    if (!(d >= 1.0) || d > double(1 << 22))
        return 0;
    int e = 1;
    while (double(e) < d)
        e *= 2;
    return (double(e) - d < std::fabs(double(e) / 2.0 - d)) ? e : std::max(e / 2, 1);
}
// The frame length for frames of sampleRate / divisor samples (the nearest
// power of two, the smaller one on a tie), or 0 when that frame would have no
// hop of length / hopDivisor samples or would be absurdly long.
inline int frameLengthFor(double sampleRate, double divisor, int hopDivisor)
{
    if (!(sampleRate > 0.0) || !std::isfinite(sampleRate) || !(divisor > 0.0) || hopDivisor < 1)
        return 0;
    const int length = nearestPowerOfTwo(sampleRate / divisor);
    return length / hopDivisor >= 1 ? length : 0;
}

// Gives s exactly this shape on a buffer that only s holds, keeping its
// current buffer when it can (no allocation once the shape has been seen).
template <typename T>
void prepare(Signal<T>& s, int channels, int length)
{
    if (s.getData() == nullptr || s.getData().use_count() > 1)
        s = Signal<T>(channels, length);
    else
        s.setSize(channels, length);
}

// True when s has a buffer that only s holds, with room for at least
// channels x length: giving s a shape within that allocates nothing.
template <typename T>
bool hasRoom(const Signal<T>& s, int channels, int length)
{
    const auto& data = s.getData();
    return data != nullptr && data.use_count() == 1 && data->channels >= channels && data->length >= length;
}

// s without samples (read as not yet started), on a buffer that holds at
// least channels x length for its next shape. Allocates without such a
// buffer: call it where the format is set.
template <typename T>
void emptyWithRoom(Signal<T>& s, int channels, int length)
{
    if (channels < 1 || length < 1)
    {
        s = Signal<T>();
        return;
    }
    if (!hasRoom(s, channels, length))
        s = Signal<T>(channels, length);
    s.setSize(channels, 0);
}

// dst becomes a copy of src's values on a buffer of its own (kept when it
// can): unlike dst = src, later writes to either never detach the other.
template <typename T>
void copyInto(const Signal<T>& src, Signal<T>& dst)
{
    if (src.getData() == nullptr)
    {
        dst = Signal<T>();
        return;
    }
    prepare(dst, src.getNumOfChannels(), src.getNumOfSamples());
    for (int c = 0; c < src.getNumOfChannels(); ++c)
        std::copy_n(src.getReadPointer(c), src.getNumOfSamples(), dst.getWritePointer(c));
}

// Frames oldest first in kept buffers: pushing copies the values into a free
// slot, so a steady push and pop allocates nothing once the ring holds its
// most frames.
template <typename Frame>
class BasicFrameRing
{
public:
    size_t size() const noexcept { return m_count; }
    bool empty() const noexcept { return m_count == 0; }
    const Frame& operator[](size_t i) const { return m_slots[(m_head + i) % m_slots.size()]; }
    const Frame& front() const { return (*this)[0]; }
    const Frame& back() const { return (*this)[m_count - 1]; }
    void clear() noexcept { m_head = m_count = 0; }
    void popFront() noexcept
    {
        if (m_count == 0)
            return;
        m_head = (m_head + 1) % m_slots.size();
        --m_count;
    }
    void pushBack(const Frame& frame)
    {
        if (m_count == m_slots.size())
            grow(std::max<size_t>(4, 2 * m_count));
        copyInto(frame, m_slots[(m_head + m_count) % m_slots.size()]);
        ++m_count;
    }
    // Room for that many frames, the free slots made in the frames' shape,
    // so that filling the ring with such frames allocates nothing.
    void reserve(size_t slots, int channels, int samples)
    {
        if (slots > m_slots.size())
            grow(slots);
        for (size_t i = m_count; i < m_slots.size(); ++i)
        {
            Frame& slot = m_slots[(m_head + i) % m_slots.size()];
            if (slot.getNumOfChannels() != channels || slot.getNumOfSamples() != samples)
                slot = Frame(channels, samples);
        }
    }

private:
    void grow(size_t slots)
    {
        std::vector<Frame> grown(slots);
        for (size_t i = 0; i < m_count; ++i)
            grown[i] = std::move(m_slots[(m_head + i) % m_slots.size()]);
        m_slots = std::move(grown);
        m_head = 0;
    }

    std::vector<Frame> m_slots;
    size_t m_head = 0;
    size_t m_count = 0;
};
using FrameRing = BasicFrameRing<Signal32>;
using SpectrumRing = BasicFrameRing<ComplexSignal32>;

// |z| without the overflow care of std::abs (hypot), which spectra of audio
// do not need and which costs several times more per bin.
inline float magnitude(std::complex<float> z) noexcept
{
    return std::sqrt(z.real() * z.real() + z.imag() * z.imag());
}
} // namespace velk::audio
