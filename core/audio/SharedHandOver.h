#pragma once

// Lock-free hand-over of shared objects between a real-time owner and other
// threads.
//
// PublishedPointer: one publisher at a time (the owner) shows a pointer that
// any thread may copy. Neither side waits for the other: a publish that
// meets a reader still copying the spare holder does nothing and says so
// (the owner tries again later).
//
// ParkingRing: the owner parks references it must not release itself; a
// helper thread releases them. Parking neither locks nor allocates.

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>

namespace velk::audio
{
template <typename T>
class PublishedPointer
{
public:
    std::shared_ptr<T> get() const
    {
        for (;;)
        {
            const int i = m_index.load();
            m_readers[i].fetch_add(1);
            if (m_index.load() == i)
            {
                std::shared_ptr<T> copy = m_holders[i];
                m_readers[i].fetch_sub(1);
                return copy;
            }
            m_readers[i].fetch_sub(1);
        }
    }

    // Shows `next`. True when done: `next` then holds what the spare
    // holder held before, for the caller to release where it likes. False
    // (nothing changed) while a reader copies from the spare holder.
    bool tryPublish(std::shared_ptr<T>& next)
    {
        const int spare = 1 - m_index.load();
        if (m_readers[spare].load() != 0)
            return false;
        m_holders[spare].swap(next);
        m_index.store(spare);
        return true;
    }

private:
    std::array<std::shared_ptr<T>, 2> m_holders;
    std::atomic<int> m_index{0};
    mutable std::array<std::atomic<int>, 2> m_readers{};
};

template <typename T, std::size_t N>
class ParkingRing
{
public:
    // Takes the reference; false (it stays with the caller) when every
    // place is taken.
    bool park(std::shared_ptr<T>& p)
    {
        if (p == nullptr)
            return true;
        for (Place& place : m_places)
        {
            int empty = Empty;
            if (place.state.compare_exchange_strong(empty, Busy))
            {
                place.pointer = std::move(p);
                place.state.store(Full);
                return true;
            }
        }
        return false;
    }

    // Releases every parked reference on the calling thread.
    void releaseAll()
    {
        for (Place& place : m_places)
        {
            int full = Full;
            if (place.state.compare_exchange_strong(full, Busy))
            {
                std::shared_ptr<T> released = std::move(place.pointer);
                place.state.store(Empty);
            }
        }
    }

    std::size_t countParked() const
    {
        std::size_t n = 0;
        for (const Place& place : m_places)
            n += place.state.load() == Full ? 1 : 0;
        return n;
    }

private:
    enum : int
    {
        Empty,
        Busy,
        Full
    };
    struct Place
    {
        std::atomic<int> state{Empty};
        std::shared_ptr<T> pointer;
    };
    std::array<Place, N> m_places;
};
} // namespace velk::audio
