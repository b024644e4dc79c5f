#pragma once

// A pair of bounds: a start and an end value, in this order. Ranges of sample
// positions are half-open, [start, end).

namespace velk::types
{
template <typename T>
struct Range
{
    T start {};
    T end {};

    constexpr Range() = default;
    constexpr Range(T s, T e) : start(s), end(e) {}

    constexpr T getStart() const { return start; }
    constexpr T getEnd() const { return end; }
    constexpr T getLength() const { return end - start; }
    constexpr bool isEmpty() const { return !(start < end); }
    constexpr bool contains(T v) const { return !(v < start) && v < end; }

    constexpr bool operator==(const Range&) const = default;
};
} // namespace velk::types
