/*
 * Checks the 16-byte identifier type through its stored bytes, its fields, its text, its ordering
 * and its random generation. Two helpers build byte arrays, and the tests push the same identifier
 * through the conversions in both directions so that each form is held against the others. The
 * first three fields are stored little-endian while the last eight bytes keep their order, and
 * most expected values follow from that. The random tests draw fresh identifiers with the default
 * constructor, first on one thread to look at single bits, then on several to look for repeats.
 */
#include <gtest/gtest.h>

#include "core/UUID.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <set>
#include <thread>
#include <vector>

using velk::UUID;

namespace
{
// Takes at most 16 values, each from 0 to 255. A shorter list leaves the remaining bytes zero.
std::array<uint8_t, 16> bytes(std::initializer_list<int> list)
{
    std::array<uint8_t, 16> b{};
    size_t i = 0;
    for (int v : list)
        b[i++] = uint8_t(v);
    return b;
}

// Gives 00, 11, 22 up to FF, since 15 * 0x11 = 0xFF still fits a byte. No two bytes are equal, so
// any swap of positions shows in the result.
std::array<uint8_t, 16> sequence00toFF()
{
    std::array<uint8_t, 16> b{};
    for (int i = 0; i < 16; ++i)
        b[size_t(i)] = uint8_t(i * 0x11);
    return b;
}
} // namespace

TEST(UUIDText, GoldenMixedEndianForm)
{
    // Stored bytes 00 11 22 33 read little-endian give data1 = 0x33221100, and 44 55 gives 0x5544.
    // The last eight bytes appear in the text in stored order, as one group of 16 digits.
    const UUID id = UUID::fromBytes(sequence00toFF());
    EXPECT_EQ(id.toString(), "33221100-5544-7766-8899aabbccddeeff");
    EXPECT_EQ(id.data1, 0x33221100u);
    EXPECT_EQ(id.data2, 0x5544u);
    EXPECT_EQ(id.data3, 0x7766u);
    EXPECT_EQ(id.getBytes(), sequence00toFF());

    // Leading zeros are kept in every group.
    const UUID small(0x1u, 0x2, 0x3, {0, 0, 0, 0, 0, 0, 0, 0x4});
    EXPECT_EQ(small.toString(), "00000001-0002-0003-0000000000000004");
}

TEST(UUIDText, FieldsAndStoredBytesOfKnownIdentifiers)
{
    // An identifier given by its fields, its stored bytes and its grouped text.
    struct Case
    {
        UUID byFields;
        std::array<uint8_t, 16> stored;
        const char* groupedText;
    };
    // The grouped texts have five groups, one of them in braces, whereas toString writes four
    // groups without braces. The parser must take all of these forms.
    const Case cases[] = {
        {UUID(0x15640E1Du, 0x804B, 0x40B1, {0x84, 0xC2, 0xC9, 0x0E, 0xC6, 0x9D, 0xEA, 0xC9}),
         bytes({0x1D, 0x0E, 0x64, 0x15, 0x4B, 0x80, 0xB1, 0x40, 0x84, 0xC2, 0xC9, 0x0E, 0xC6, 0x9D, 0xEA, 0xC9}),
         "{15640E1D-804B-40B1-84C2-C90EC69DEAC9}"},
        {UUID(0xC5DBFFBCu, 0xB8EF, 0x47D3, 0x96, 0xC3, 0x4B, 0x26, 0xB6, 0x5D, 0x98, 0x95),
         bytes({0xBC, 0xFF, 0xDB, 0xC5, 0xEF, 0xB8, 0xD3, 0x47, 0x96, 0xC3, 0x4B, 0x26, 0xB6, 0x5D, 0x98, 0x95}),
         "C5DBFFBC-B8EF-47D3-96C3-4B26B65D9895"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.groupedText);
        EXPECT_EQ(c.byFields.getBytes(), c.stored);
        EXPECT_EQ(UUID::fromBytes(c.stored), c.byFields);
        EXPECT_EQ(UUID::fromBytes(c.stored.data()), c.byFields);
        uint8_t out[16];
        c.byFields.copyBytesTo(out);
        EXPECT_EQ(0, std::memcmp(out, c.stored.data(), 16));
        // On this machine the object's memory is the stored form.
        EXPECT_EQ(0, std::memcmp(&c.byFields, c.stored.data(), 16));

        const auto parsed = UUID::fromString(c.groupedText);
        // ASSERT leaves the test here on failure, so the empty optional is not dereferenced below.
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(*parsed, c.byFields);
        // An empty optional compares unequal to an identifier, so a failed parse fails this line
        // without a separate check.
        EXPECT_EQ(UUID::fromString(c.byFields.toString()), c.byFields);
    }
}

TEST(UUIDText, ParserRejectsMalformedText)
{
    // The misplaced dash keeps the valid total of 35 characters, so a check of the length alone
    // would let that text through.
    const char* bad[] = {
        "",
        "33221100-5544-7766-8899aabbccddeef",    // one digit short
        "33221100-5544-7766-8899aabbccddeeff0",  // one digit long
        "33221100-5544-7766-8899aabbccddeefg",   // not hexadecimal
        "33221100 5544 7766 8899aabbccddeeff",   // wrong separators
        "3322110-05544-7766-8899aabbccddeeff",   // misplaced dash
        "{33221100-5544-7766-8899aabbccddeeff",  // unbalanced brace
        "33221100-5544-7766-8899-aabbccddeef-f", // dash in the last group
        "33221100554477668899aabbccddeeff",      // no dashes
    };
    for (const char* text : bad)
        EXPECT_FALSE(UUID::fromString(text).has_value()) << text;
}

TEST(UUIDOrder, FieldsFirstThenLastBytesLittleEndian)
{
    struct Case
    {
        UUID smaller, larger;
        const char* why;
    };
    // The last eight bytes compare as one little-endian number: FF followed by seven zeros is
    // 0xFF, which is below seven zeros followed by 01, or 0x0100000000000000.
    const Case cases[] = {
        {UUID(1u, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
         UUID(2u, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}), "32-bit field dominates"},
        {UUID(1u, 1, 0xFFFF, {0xFF, 0, 0, 0, 0, 0, 0, 0}), UUID(1u, 2, 0, {0, 0, 0, 0, 0, 0, 0, 0}),
         "first 16-bit field before second"},
        {UUID(1u, 1, 1, {0xFF, 0, 0, 0, 0, 0, 0, 0}), UUID(1u, 1, 1, {0, 0, 0, 0, 0, 0, 0, 1}),
         "last byte is the most significant"},
        {UUID(1u, 1, 1, {0, 0, 0, 0, 0, 0, 0x01, 0xFF}), UUID(1u, 1, 1, {0, 0, 0, 0, 0, 0, 0x02, 0xFF}),
         "next-to-last byte after the last"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        // Testing both directions shows the order is strict, as std::map and std::set need of
        // their keys.
        EXPECT_TRUE(c.smaller < c.larger);
        EXPECT_FALSE(c.larger < c.smaller);
        EXPECT_NE(c.smaller, c.larger);
    }
    // A map walks identifiers in that order, whatever the insertion order.
    const UUID ascending[] = {
        UUID(0u, 0, 0, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}),
        UUID(0u, 0, 0, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}),
        UUID(0u, 0, 1, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}),
        UUID(0u, 1, 0, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}),
        UUID(1u, 0, 0, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}),
    };
    std::map<UUID, int> m;
    // The mapped value is the key's place in the ascending list, so a correct walk yields 0, 1, 2,
    // 3, 4. Two keys taken for equal would share an entry and leave a gap.
    for (int i : {3, 0, 4, 2, 1})
        m[ascending[i]] = i;
    int expected = 0;
    for (const auto& [id, index] : m)
        EXPECT_EQ(index, expected++);
}

TEST(UUIDRandom, EmptyConstantIsAllZero)
{
    static_assert(velk::stock_uuids::emptyUUID.isEmpty());
    EXPECT_EQ(velk::stock_uuids::emptyUUID.getBytes(), (std::array<uint8_t, 16>{}));
    // Default construction generates an identifier instead of a zero one; its fixed version bits
    // alone keep it from being empty.
    EXPECT_FALSE(UUID().isEmpty());
}

TEST(UUIDRandom, VersionAndVariantBitsAndEveryOtherBitRandom)
{
    constexpr int count = 20000;
    std::array<int, 128> ones{};
    for (int n = 0; n < count; ++n)
    {
        const auto b = UUID().getBytes();
        // The high half of byte 6 must be 4 and the top two bits of byte 8 must be binary 10.
        // ASSERT stops at the first bad identifier instead of reporting up to 20000.
        ASSERT_EQ(b[6] >> 4, 4);
        ASSERT_EQ(b[8] >> 6, 2);
        // Bit 0 is the lowest bit of byte 0, so bit 52 is byte 6, bit 4, the first of the fixed
        // version bits.
        for (int bit = 0; bit < 128; ++bit)
            ones[size_t(bit)] += (b[size_t(bit / 8)] >> (bit % 8)) & 1;
    }
    // The 122 free bits are each set in about half of the identifiers
    // (the standard deviation is about 71; allow eight of them).
    for (int bit = 0; bit < 128; ++bit)
    {
        const int byte = bit / 8, inByte = bit % 8;
        const bool fixed = (byte == 6 && inByte >= 4) || (byte == 8 && inByte >= 6);
        if (fixed)
            continue;
        EXPECT_NEAR(ones[size_t(bit)], count / 2, 570) << "byte " << byte << " bit " << inByte;
    }
}

TEST(UUIDRandom, NoCollisionsAcrossThreads)
{
    constexpr int threads = 8, perThread = 25000;
    // All eight inner lists exist before a thread starts, so the outer vector never reallocates
    // and each worker touches only its own list.
    std::vector<std::vector<UUID>> made(threads);
    std::vector<std::thread> workers;
    // The index is captured by value because the loop goes on changing t while the workers run.
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            made[size_t(t)].reserve(perThread);
            for (int i = 0; i < perThread; ++i)
                made[size_t(t)].emplace_back();
        });
    for (auto& w : workers)
        w.join();

    std::set<UUID> all;
    for (const auto& list : made)
        all.insert(list.begin(), list.end());
    // A set drops duplicates, so one repeat among the 200000 identifiers would make it smaller.
    EXPECT_EQ(all.size(), size_t(threads * perThread));

    // Unordered containers key by the same identity.
    std::hash<UUID> h;
    // Equal identifiers must hash equally even when one was rebuilt from bytes, or lookups in
    // unordered containers would miss.
    EXPECT_EQ(h(made[0][0]), h(UUID::fromBytes(made[0][0].getBytes())));
}
