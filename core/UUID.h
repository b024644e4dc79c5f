#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace velk
{
// A 16-byte identifier laid out as a 32-bit field, two 16-bit fields and eight
// bytes. Wherever it is stored, the integer fields are little-endian and the
// eight bytes follow in order; on little-endian machines that is exactly the
// object's memory (it is trivially copyable), but getBytes/fromBytes do it
// explicitly on any machine.
class UUID
{
public:
    // A new random identifier of version 4 (RFC 4122 variant), drawn from the
    // operating system's random source. Safe to call from any thread.
    UUID();

    // An identifier given by its four fields, e.g. for class-wide constants:
    // UUID(0x15640E1D, 0x804B, 0x40B1, {0x84, 0xC2, 0xC9, 0x0E, 0xC6, 0x9D, 0xEA, 0xC9})
    constexpr UUID(uint32_t d1, uint16_t d2, uint16_t d3, const std::array<uint8_t, 8>& d4) noexcept
        : data1(d1), data2(d2), data3(d3), data4{d4[0], d4[1], d4[2], d4[3], d4[4], d4[5], d4[6], d4[7]}
    {
    }

    constexpr UUID(uint32_t d1, uint16_t d2, uint16_t d3, uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3,
                   uint8_t b4, uint8_t b5, uint8_t b6, uint8_t b7) noexcept
        : data1(d1), data2(d2), data3(d3), data4{b0, b1, b2, b3, b4, b5, b6, b7}
    {
    }

    // From the 16 stored bytes (integer fields little-endian).
    static constexpr UUID fromBytes(const std::array<uint8_t, 16>& b) noexcept
    {
        return UUID(uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24),
                    uint16_t(b[4] | (b[5] << 8)), uint16_t(b[6] | (b[7] << 8)), b[8], b[9], b[10], b[11], b[12],
                    b[13], b[14], b[15]);
    }
    static UUID fromBytes(const void* sixteenBytes) noexcept;

    // The 16 stored bytes.
    std::array<uint8_t, 16> getBytes() const noexcept;
    void copyBytesTo(void* sixteenBytes) const noexcept;

    // Text form: lower-case hexadecimal, 8-4-4-16 digits: the 32-bit field,
    // the two 16-bit fields, then the eight bytes in order. The stored bytes
    // 00 11 22 .. ff give "33221100-5544-7766-8899aabbccddeeff".
    std::string toString() const;

    // Reads the text form back. Accepts either case, the 8-4-4-16 form and the
    // common 8-4-4-4-12 form, optionally in braces. Anything else: nullopt.
    static std::optional<UUID> fromString(std::string_view text);

    // True when all 16 bytes are zero.
    constexpr bool isEmpty() const noexcept
    {
        return data1 == 0 && data2 == 0 && data3 == 0 && data4Low() == 0;
    }

    friend constexpr bool operator==(const UUID& a, const UUID& b) noexcept
    {
        return a.data1 == b.data1 && a.data2 == b.data2 && a.data3 == b.data3 && a.data4Low() == b.data4Low();
    }

    // Key order of every map keyed by UUID: first the three integer fields
    // as one 64-bit number (data1 high), then the eight bytes read as a
    // little-endian 64-bit number (the last byte most significant).
    friend constexpr std::strong_ordering operator<=>(const UUID& a, const UUID& b) noexcept
    {
        if (auto c = a.fieldsKey() <=> b.fieldsKey(); c != 0)
            return c;
        return a.data4Low() <=> b.data4Low();
    }

    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];

private:
    constexpr uint64_t fieldsKey() const noexcept
    {
        return (uint64_t(data1) << 32) | (uint64_t(data2) << 16) | uint64_t(data3);
    }
    constexpr uint64_t data4Low() const noexcept
    {
        uint64_t v = 0;
        for (int i = 7; i >= 0; --i)
            v = (v << 8) | data4[i];
        return v;
    }
};

static_assert(sizeof(UUID) == 16, "UUID must be 16 bytes");
static_assert(std::is_trivially_copyable_v<UUID>, "UUID is copied as its bytes");
static_assert(std::is_standard_layout_v<UUID>);

namespace stock_uuids
{
// The all-zero identifier.
inline constexpr UUID emptyUUID(0u, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0});
} // namespace stock_uuids

// Fills a buffer with random bytes from the operating system's random source
// (getrandom, falling back to /dev/urandom). Thread-safe. Returns false only
// when no source could deliver.
bool fillSystemRandom(void* buffer, size_t size) noexcept;
} // namespace velk

template <>
struct std::hash<velk::UUID>
{
    size_t operator()(const velk::UUID& id) const noexcept
    {
        const auto b = id.getBytes();
        uint64_t h = 1469598103934665603ull;
        for (uint8_t x : b)
            h = (h ^ x) * 1099511628211ull;
        return size_t(h);
    }
};
