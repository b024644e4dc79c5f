#pragma once

// A single-producer, single-consumer ring of planar float frames that never
// blocks and never allocates after configure. The producer writes whole
// pieces or nothing; the consumer takes exactly what it asks for or nothing.
// Counters grow for ever (64-bit), so the free space and the readable count
// are their differences.
//
// Any thread may ask to drop everything written so far (discardWritten): the
// consumer skips those frames the next time it looks, and frames written
// after the request are kept.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>

namespace velk::audio
{
class SampleRing
{
public:
    SampleRing() = default;
    SampleRing(const SampleRing&) = delete;
    SampleRing& operator=(const SampleRing&) = delete;

    // Allocates channels x capacity frames (capacity rounded up to a power of
    // two) and empties the ring. Neither side may use the ring meanwhile.
    void configure(int channels, int capacity)
    {
        int size = 1;
        while (size < capacity)
            size <<= 1;
        m_channels = std::max(channels, 0);
        m_capacity = m_channels > 0 ? size : 0;
        m_mask = m_capacity - 1;
        // Zero-filled, so that no page is first touched on the device thread.
        m_storage.reset(m_channels * m_capacity > 0 ? new float[size_t(m_channels) * size_t(m_capacity)]() : nullptr);
        m_write.store(0);
        m_read.store(0);
        m_discard.store(0);
    }

    int getNumOfChannels() const noexcept { return m_channels; }
    int getCapacity() const noexcept { return m_capacity; }

    // Producer ----------------------------------------------------------------

    int64_t getFreeSpace() const noexcept
    {
        return m_capacity - (m_write.load(std::memory_order_relaxed) - m_read.load(std::memory_order_acquire));
    }

    // Writes n frames from offset of each row; rows beyond `rows` (or null
    // rows) are written as zeros. False, writing nothing, when they do not
    // fit.
    bool write(const float* const* source, int rows, int offset, int n) noexcept
    {
        if (n <= 0)
            return true;
        if (m_capacity == 0 || getFreeSpace() < n)
            return false;
        const int64_t at = m_write.load(std::memory_order_relaxed);
        const int start = static_cast<int>(at & m_mask);
        const int first = std::min(n, m_capacity - start);
        for (int c = 0; c < m_channels; ++c)
        {
            float* row = m_storage.get() + size_t(c) * size_t(m_capacity);
            const float* from = c < rows && source != nullptr ? source[c] : nullptr;
            if (from != nullptr)
            {
                std::memcpy(row + start, from + offset, sizeof(float) * size_t(first));
                std::memcpy(row, from + offset + first, sizeof(float) * size_t(n - first));
            }
            else
            {
                std::fill_n(row + start, first, 0.0f);
                std::fill_n(row, n - first, 0.0f);
            }
        }
        m_write.store(at + n, std::memory_order_release);
        return true;
    }

    // Any thread ----------------------------------------------------------------

    // Frames written before this call will not be read.
    void discardWritten() noexcept
    {
        const int64_t mark = m_write.load(std::memory_order_acquire);
        int64_t previous = m_discard.load(std::memory_order_relaxed);
        while (previous < mark && !m_discard.compare_exchange_weak(previous, mark))
        {
        }
    }

    // Consumer ----------------------------------------------------------------

    int64_t getNumReadable() noexcept
    {
        applyDiscard();
        return m_write.load(std::memory_order_acquire) - m_read.load(std::memory_order_relaxed);
    }

    // Copies the next n frames into the first min(rows, channels) rows of
    // dest and removes them. False, taking nothing, when fewer are there.
    bool read(float* const* dest, int rows, int n) noexcept
    {
        if (n <= 0)
            return true;
        if (getNumReadable() < n)
            return false;
        const int64_t at = m_read.load(std::memory_order_relaxed);
        const int start = static_cast<int>(at & m_mask);
        const int first = std::min(n, m_capacity - start);
        const int shared = std::min(rows, m_channels);
        for (int c = 0; c < shared; ++c)
        {
            const float* row = m_storage.get() + size_t(c) * size_t(m_capacity);
            std::memcpy(dest[c], row + start, sizeof(float) * size_t(first));
            std::memcpy(dest[c] + first, row, sizeof(float) * size_t(n - first));
        }
        m_read.store(at + n, std::memory_order_release);
        return true;
    }

    // Removes up to n frames without copying; the number removed.
    int64_t skip(int64_t n) noexcept
    {
        const int64_t k = std::min(n, getNumReadable());
        if (k > 0)
            m_read.store(m_read.load(std::memory_order_relaxed) + k, std::memory_order_release);
        return std::max<int64_t>(k, 0);
    }

private:
    void applyDiscard() noexcept
    {
        const int64_t mark = m_discard.load(std::memory_order_acquire);
        if (mark > m_read.load(std::memory_order_relaxed))
            m_read.store(mark, std::memory_order_release);
    }

    int m_channels = 0;
    int m_capacity = 0;
    int m_mask = 0;
    std::unique_ptr<float[]> m_storage;
    std::atomic<int64_t> m_write{0};
    std::atomic<int64_t> m_read{0};
    std::atomic<int64_t> m_discard{0};
};
} // namespace velk::audio
