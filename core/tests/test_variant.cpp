/*
 * Checks a holder that can carry a value of any copyable type and convert some types to and from
 * text and bytes. A table of cases drives the round trips, and separate tests cover partial,
 * malformed and out-of-range input. Other tests fix the ownership rules: copies of a holder share
 * one value, a change through one is seen through the others, and the value is destroyed with its
 * last holder. Helper types supply enums, an object without text or byte forms, and an instance
 * counter that shows lifetimes.
 */
#include <gtest/gtest.h>

#include "core/Variant.h"

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;

// The underlying type is int, so Blue is held as four bytes and the negative value tests the sign
// in both forms.
enum class Colour
{
    Red = 1,
    Blue = -3
};

enum PlainMode
{
    PlainOff = 0,
    PlainOn = 5
};

// Stands in for held objects without forms (selections, snapshots, pictures).
struct Region
{
    long long start = 0;
    long long end = 0;
    std::vector<int> channels;
    bool operator==(const Region&) const = default;
};

// Counts live instances, to see when the held value is destroyed.
struct Tracked
{
    // Atomic because copies may be made or destroyed on worker threads.
    static inline std::atomic<int> alive{0};
    static inline std::atomic<int> copies{0};
    int value = 0;
    explicit Tracked(int v) : value(v) { ++alive; }
    // Declaring this copy constructor suppresses the implicit move constructor, so moving an
    // instance also ends up here and is counted as a copy.
    Tracked(const Tracked& other) : value(other.value)
    {
        ++alive;
        ++copies;
    }
    // Assignment creates no instance, so neither counter changes.
    Tracked& operator=(const Tracked&) = default;
    ~Tracked() { --alive; }
};

// Passes only if the call throws a std::runtime_error, or a type derived from it, with exactly
// this message. Returning normally and throwing anything else are reported as separate failures.
void expectInvalidType(const std::function<void()>& read)
{
    try
    {
        read();
        ADD_FAILURE() << "no exception";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "Variant::get: Invalid type exception.");
    }
    catch (...)
    {
        ADD_FAILURE() << "wrong exception type";
    }
}

// One value of a type with forms: its expected text and bytes, a fresh holder
// of the same type with another value, and an exact comparison with the original.
struct FormCase
{
    std::string name;
    Variant value;
    std::string text;
    Bytes bytes;
    // A factory and not a stored Variant, because copies of a Variant share their value: reading
    // text into one copy would change what the byte test starts from.
    std::function<Variant()> makeOther;
    // Compares with a plain T captured by value, outside any Variant, so reads into a holder
    // cannot alter the reference. get<T>() also throws if the held type has changed.
    std::function<bool(const Variant&)> equalsOriginal;
};

// Callers name T explicitly, so literals convert to the type under test. The value is copied into
// the Variant, not moved, because the last lambda captures it afterwards.
template <typename T>
FormCase formCase(std::string name, T value, std::string text, Bytes bytes, T other)
{
    return {std::move(name),
            Variant(value),
            std::move(text),
            std::move(bytes),
            [other] { return Variant(other); },
            [value](const Variant& v) { return v.get<T>() == value; }};
}

std::vector<FormCase> formCases()
{
    // Bytes are little-endian at the type's own width: 5000000000 is 0x12A05F200, stored as 00 f2
    // 05 2a 01 and three zeros. Floating values must be ones that six decimals restore exactly.
    // 1234.5678f prints as 1234.567749, the nearest float's own digits, and reads back as that
    // same float.
    return {
        formCase<int>("int 7", 7, "7", {7, 0, 0, 0}, 0),
        formCase<int>("int -1", -1, "-1", {0xff, 0xff, 0xff, 0xff}, 3),
        formCase<int>("int min", std::numeric_limits<int>::min(), "-2147483648", {0, 0, 0, 0x80}, 0),
        formCase<unsigned int>("unsigned 4000000000", 4000000000u, "4000000000", {0x00, 0x28, 0x6b, 0xee}, 1u),
        formCase<short>("short -2", short(-2), "-2", {0xfe, 0xff}, short(9)),
        formCase<short>("short max", short(32767), "32767", {0xff, 0x7f}, short(0)),
        formCase<bool>("bool true", true, "1", {1}, false),
        formCase<bool>("bool false", false, "0", {0}, true),
        formCase<long long>("long long", -5000000000000ll, "-5000000000000",
                            {0x00, 0xb0, 0xc6, 0xd8, 0x73, 0xfb, 0xff, 0xff}, 1ll),
        formCase<unsigned long long>("ull 5000000000", 5000000000ull, "5000000000",
                                     {0x00, 0xf2, 0x05, 0x2a, 0x01, 0, 0, 0}, 0ull),
        formCase<unsigned long long>("ull max", std::numeric_limits<unsigned long long>::max(),
                                     "18446744073709551615", Bytes(8, 0xff), 0ull),
        formCase<float>("float 0.1", 0.1f, "0.100000", {0xcd, 0xcc, 0xcc, 0x3d}, 2.0f),
        formCase<float>("float 1234.5678", 1234.5678f, "1234.567749", {0x2b, 0x52, 0x9a, 0x44}, 0.0f),
        formCase<float>("float 0.5", 0.5f, "0.500000", {0, 0, 0, 0x3f}, 1.0f),
        formCase<double>("double 1234.5678", 1234.5678, "1234.567800",
                         {0xad, 0xfa, 0x5c, 0x6d, 0x45, 0x4a, 0x93, 0x40}, 0.0),
        formCase<double>("double -2.25", -2.25, "-2.250000", {0, 0, 0, 0, 0, 0, 0x02, 0xc0}, 1.0),
        formCase<double>("double 1e20", 1e20, "100000000000000000000.000000",
                         {0x40, 0x8c, 0xb5, 0x78, 0x1d, 0xaf, 0x15, 0x44}, 0.0),
        formCase<std::string>("string", std::string("h\xc3\xa9llo"), "h\xc3\xa9llo",
                              {'h', 0xc3, 0xa9, 'l', 'l', 'o'}, std::string("x")),
        formCase<std::string>("empty string", std::string(), "", {}, std::string("abc")),
        formCase<Colour>("scoped enum", Colour::Blue, "-3", {0xfd, 0xff, 0xff, 0xff}, Colour::Red),
        formCase<PlainMode>("plain enum", PlainOn, "5", {5, 0, 0, 0}, PlainOff),
    };
}
} // namespace

TEST(Variant, TextAndByteFormsOfEveryTypeWithForms)
{
    for (const FormCase& c : formCases())
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value.toString(), c.text);
        EXPECT_EQ(c.value.toBinary(), c.bytes);

        // Starts from a different value, so a read that did nothing would be noticed.
        Variant fromText = c.makeOther();
        fromText.fromString(c.text);
        EXPECT_TRUE(c.equalsOriginal(fromText));

        Variant fromBytes = c.makeOther();
        fromBytes.fromBinary(c.bytes);
        EXPECT_TRUE(c.equalsOriginal(fromBytes));
        EXPECT_EQ(fromBytes.toBinary(), c.bytes);
    }
}

TEST(Variant, FloatingTextKeepsSixDecimals)
{
    EXPECT_EQ(Variant(1e-9).toString(), "0.000000");
    EXPECT_EQ(Variant(-1e-9).toString(), "-0.000000");
    EXPECT_EQ(Variant(3.0f).toString(), "3.000000");
    // The sixth decimal is rounded, not cut: 0.0000006 becomes 0.000001.
    EXPECT_EQ(Variant(0.0000006).toString(), "0.000001");

    Variant tiny(1e-9);
    // The text is already 0.000000 at this point, so the small value cannot come back and the
    // result is exactly zero.
    tiny.fromString(tiny.toString());
    EXPECT_EQ(tiny.get<double>(), 0.0);

    // Values beyond six places or special values survive only as far as the text holds them.
    Variant infinite(std::numeric_limits<double>::infinity());
    EXPECT_EQ(infinite.toString(), "inf");
    infinite.fromString("-inf");
    EXPECT_EQ(infinite.get<double>(), -std::numeric_limits<double>::infinity());
}

TEST(Variant, IntegerTextReading)
{
    struct Case
    {
        const char* text;
        long long expected; // value read, when no exception
        int failure;        // 0 none, 1 invalid_argument, 2 out_of_range
    };
    // One holder runs through all cases of a call, so each case starts from the value the previous
    // one left.
    auto run = [](Variant v, const std::vector<Case>& cases, auto read) {
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.text);
            // A failed read must leave the held value alone. After "-0" the unsigned holder shows
            // 0, and it must still show 0 once "4294967296" has thrown.
            const std::string before = v.toString();
            switch (c.failure)
            {
                case 0:
                    v.fromString(c.text);
                    EXPECT_EQ(read(v), c.expected);
                    break;
                case 1:
                    EXPECT_THROW(v.fromString(c.text), std::invalid_argument);
                    EXPECT_EQ(v.toString(), before);
                    break;
                default:
                    EXPECT_THROW(v.fromString(c.text), std::out_of_range);
                    EXPECT_EQ(v.toString(), before);
                    break;
            }
        }
    };

    // Leading white space and a sign are accepted, and reading stops at the first character that
    // is not a decimal digit. Hence "12abc" gives 12 and "0x10" gives 0, while text without any
    // leading number is invalid.
    run(Variant(1), {{" 42x", 42, 0}, {"12abc", 12, 0}, {"\t\n +7", 7, 0}, {"-2147483648", -2147483648ll, 0},
                     {"2147483647", 2147483647, 0}, {"x42", 0, 1}, {"", 0, 1}, {"-", 0, 1}, {"  ", 0, 1},
                     {"0x10", 0, 0}, {"3000000000", 0, 2}, {"2147483648", 0, 2}, {"-2147483649", 0, 2},
                     {"99999999999999999999999999", 0, 2}},
        [](const Variant& v) { return (long long)v.get<int>(); });

    // A negative number is out of range instead of wrapping round, but "-0" is a valid zero.
    run(Variant(1u), {{"4294967295", 4294967295ll, 0}, {"-0", 0, 0}, {"4294967296", 0, 2}, {"-1", 0, 2}, {"y", 0, 1}},
        [](const Variant& v) { return (long long)v.get<unsigned int>(); });

    // The range check is that of int, and the result is then cut to 16 bits: 70000 - 65536 = 4464
    // passes without an exception, while 3000000000 does not fit an int and throws.
    run(Variant(short(1)), {{"70000", 4464, 0}, {"-70000", -4464, 0}, {"-32768", -32768, 0}, {"3000000000", 0, 2}},
        [](const Variant& v) { return (long long)v.get<short>(); });

    // The text is read as an int and any nonzero number counts as true. The word "true" is not a
    // number and is refused.
    run(Variant(false), {{"1", 1, 0}, {"0", 0, 0}, {"2", 1, 0}, {"-1", 1, 0}, {"true", 0, 1},
                         {"3000000000", 0, 2}},
        [](const Variant& v) { return (long long)v.get<bool>(); });

    run(Variant(1ll), {{"9223372036854775807", std::numeric_limits<long long>::max(), 0},
                       {"-9223372036854775808", std::numeric_limits<long long>::min(), 0},
                       {"9223372036854775808", 0, 2}, {"-9223372036854775809", 0, 2}},
        [](const Variant& v) { return v.get<long long>(); });

    // Enums are read by number, not by name. A number without an enumerator, such as 99, is stored
    // as it is.
    run(Variant(Colour::Red), {{"12abc", 12, 0}, {"-3", -3, 0}, {"99", 99, 0}, {"Red", 0, 1}, {"2147483648", 0, 2}},
        [](const Variant& v) { return (long long)v.get<Colour>(); });
}

TEST(Variant, UnsignedLongLongTextReading)
{
    Variant v(0ull);
    v.fromString("18446744073709551615");
    EXPECT_EQ(v.get<unsigned long long>(), std::numeric_limits<unsigned long long>::max());
    EXPECT_THROW(v.fromString("18446744073709551616"), std::out_of_range);
    // std::stoull would turn "-1" into the largest value; here a negative text must throw.
    EXPECT_THROW(v.fromString("-1"), std::out_of_range);
    EXPECT_EQ(v.get<unsigned long long>(), std::numeric_limits<unsigned long long>::max());
}

TEST(Variant, FloatingTextReading)
{
    Variant d(1.0);
    d.fromString(" 1e-9");
    EXPECT_EQ(d.get<double>(), 1e-9);
    // Unlike the integer reading, the floating one understands hexadecimal, so the same text gives
    // 16 and not 0.
    d.fromString("0x10");
    EXPECT_EQ(d.get<double>(), 16.0);
    d.fromString("2.5kg");
    EXPECT_EQ(d.get<double>(), 2.5);
    d.fromString("-Infinity");
    EXPECT_EQ(d.get<double>(), -std::numeric_limits<double>::infinity());
    d.fromString("nan");
    // NaN is unequal to itself, so an equality check could not confirm it.
    EXPECT_TRUE(std::isnan(d.get<double>()));
    // Sets a known value that the three failing reads below must leave in place.
    d.fromString("3");
    EXPECT_THROW(d.fromString("1e400"), std::out_of_range);
    EXPECT_THROW(d.fromString("abc"), std::invalid_argument);
    EXPECT_THROW(d.fromString(""), std::invalid_argument);
    EXPECT_EQ(d.get<double>(), 3.0);

    Variant f(1.0f);
    f.fromString("0.1");
    EXPECT_EQ(f.get<float>(), 0.1f);
    // Rounds to the largest float and so is still in range, while 1e39 lies beyond it and throws.
    f.fromString("3.4028235e38");
    EXPECT_EQ(f.get<float>(), std::numeric_limits<float>::max());
    EXPECT_THROW(f.fromString("1e39"), std::out_of_range);
    EXPECT_THROW(f.fromString("-1e39"), std::out_of_range);
    EXPECT_EQ(f.get<float>(), std::numeric_limits<float>::max());
    // Too small for a float is not an error as too large is: the value becomes zero.
    f.fromString("1e-50");
    EXPECT_EQ(f.get<float>(), 0.0f);
}

TEST(Variant, ByteReadingCopiesAtMostTheWidth)
{
    Variant i(int(0x7f6e5d4c));
    // Only the two lowest bytes are replaced: 4c 5d 6e 7f becomes 34 12 6e 7f, which is
    // 0x7f6e1234.
    i.fromBinary({0x34, 0x12});
    EXPECT_EQ(i.get<int>(), 0x7f6e1234);
    // Bytes past the width of the type are ignored, so 5 and 6 play no part.
    i.fromBinary({1, 2, 3, 4, 5, 6});
    EXPECT_EQ(i.get<int>(), 0x04030201);
    // Empty input overwrites no byte of a number, so the earlier value stays. A string behaves
    // differently, as shown further down.
    i.fromBinary({});
    EXPECT_EQ(i.get<int>(), 0x04030201);

    Variant d(0.0);
    d.fromBinary(Bytes(100, 0));
    EXPECT_EQ(d.get<double>(), 0.0);
    d.fromBinary({0, 0, 0, 0, 0, 0, 0xf0, 0x3f, 0xaa});
    EXPECT_EQ(d.get<double>(), 1.0);

    Variant b(false);
    // Any nonzero byte reads as true and is normalised, so writing it out gives 1 and not the 2
    // that came in.
    b.fromBinary({2});
    EXPECT_TRUE(b.get<bool>());
    EXPECT_EQ(b.toBinary(), Bytes{1});
    b.fromBinary({0, 7});
    EXPECT_FALSE(b.get<bool>());

    Variant s(std::string("abc"));
    // A string takes the input as its whole new content, so no bytes means an empty string.
    s.fromBinary({});
    EXPECT_EQ(s.get<std::string>(), "");
    s.fromBinary({'x', 0, 'y'});
    // The explicit length is needed because construction from a plain C string would stop at the
    // zero byte and give only "x".
    EXPECT_EQ(s.get<std::string>(), std::string("x\0y", 3));
    EXPECT_EQ(s.toBinary(), (Bytes{'x', 0, 'y'}));

    Variant e(Colour::Red);
    // Only the low byte of 01 00 00 00 changes and no sign is extended, so the result is 253 and
    // not Blue, whose four bytes are fd ff ff ff.
    e.fromBinary({0xfd});
    EXPECT_EQ(static_cast<int>(e.get<Colour>()), 0xfd);
}

TEST(Variant, ReadingAnotherTypeThrows)
{
    // The type must match exactly. No conversion is tried, not even a widening one from int to
    // long long or from an enum to its number.
    const Variant seven(7);
    EXPECT_EQ(seven.get<int>(), 7);
    expectInvalidType([&] { (void)seven.get<long long>(); });
    expectInvalidType([&] { (void)seven.get<unsigned int>(); });
    expectInvalidType([&] { (void)seven.get<Colour>(); });
    expectInvalidType([&] { (void)Variant(2.0).get<float>(); });
    expectInvalidType([&] { (void)Variant(Colour::Red).get<int>(); });
    expectInvalidType([&] { (void)Variant(std::string("7")).get<int>(); });
    // An empty holder has no type to match, so reading it raises the same exception.
    expectInvalidType([&] { (void)Variant().get<int>(); });

    Variant mutableSeven(7);
    expectInvalidType([&] { (void)mutableSeven.getReference<short>(); });
    expectInvalidType([&] {
        Variant empty;
        (void)empty.getReference<int>();
    });
    EXPECT_TRUE(mutableSeven.isType<int>());
    EXPECT_FALSE(mutableSeven.isType<long long>());
    EXPECT_FALSE(Variant().isType<int>());
}

TEST(Variant, CopiesShareOneHeldValue)
{
    Variant a(10);
    Variant b = a;
    Variant c;
    // Sharing passes along a chain: c is assigned from b, yet it also shares with a.
    c = b;

    b.fromString("11");
    EXPECT_EQ(a.get<int>(), 11);
    c.fromBinary({12});
    EXPECT_EQ(a.get<int>(), 12);
    a.getReference<int>() = 13;
    EXPECT_EQ(b.get<int>(), 13);
    EXPECT_EQ(c.get<int>(), 13);

    // Assigning a new value replaces only that holder's share.
    b = Variant(99);
    // b now has a value of its own, while a and c still share 13. The later read of "100" into b
    // therefore cannot reach a.
    EXPECT_EQ(a.get<int>(), 13);
    EXPECT_EQ(c.get<int>(), 13);
    b.fromString("100");
    EXPECT_EQ(a.get<int>(), 13);
}

TEST(Variant, HeldValueLivesUntilTheLastHolderGoes)
{
    // The counts below assume a start from zero, so the test stops here if an instance is still
    // alive.
    ASSERT_EQ(Tracked::alive, 0);
    {
        const Tracked original(5);
        // The copy counter is never reset, so only the difference from this point is meaningful.
        const int copiesBefore = Tracked::copies;
        // Declared outside the inner block so that it outlives v and again and becomes the last
        // holder.
        Variant outer;
        {
            Variant v(original);
            EXPECT_EQ(Tracked::copies - copiesBefore, 1); // one copy into the holder
            outer = v;
            Variant again = v;
            // Three holders, but two instances: the original and the one shared value.
            EXPECT_EQ(Tracked::alive, 2);
        }
        EXPECT_EQ(Tracked::alive, 2);
        EXPECT_EQ(outer.get<Tracked>().value, 5);
        // Replacing the last share destroys the held value at once, leaving only the original.
        outer = Variant();
        EXPECT_EQ(Tracked::alive, 1);
    }
    EXPECT_EQ(Tracked::alive, 0);
}

TEST(Variant, SharingIsCountedAcrossThreads)
{
    ASSERT_EQ(Tracked::alive, 0);
    {
        // The temporary is gone after this statement, so the one instance counted later is the
        // held copy.
        const Variant shared{Tracked(1)};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&shared] {
                // Each round takes two shares and gives both back, from four threads at once. A
                // lost update of the share count could destroy the value too early or leave it
                // alive after the last holder, and the two counts below would show either.
                for (int i = 0; i < 100000; ++i)
                {
                    Variant copy = shared;
                    Variant another(copy);
                    copy = Variant();
                }
            });
        // The workers use shared by reference, so they must end before it goes out of scope.
        for (auto& thread : threads)
            thread.join();
        EXPECT_EQ(Tracked::alive, 1);
    }
    EXPECT_EQ(Tracked::alive, 0);
}

TEST(Variant, TypesWithoutFormsHaveEmptyFormsAndIgnoreReads)
{
    const Region region{10, 20, {1, 0, 1}};
    Variant v(region);
    EXPECT_EQ(v.toString(), "");
    EXPECT_TRUE(v.toBinary().empty());
    // For a type without forms both reads are ignored without an exception, and the region must
    // come out unchanged.
    v.fromString("12");
    v.fromBinary({1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(v.get<Region>(), region);

    v.getReference<Region>().end = 30;
    EXPECT_EQ(v.get<Region>().end, 30);

    // A held shared pointer shares the pointed object in its turn.
    auto object = std::make_shared<Region>(region);
    Variant p(object);
    // The holder keeps a copy of the pointer, not of the region, so writing through it changes the
    // object seen from outside.
    p.get<std::shared_ptr<Region>>()->start = -1;
    EXPECT_EQ(object->start, -1);
    EXPECT_EQ(p.toString(), "");

    // long double is not among the number types with forms.
    Variant ld(1.5L);
    EXPECT_EQ(ld.toString(), "");
    EXPECT_TRUE(ld.toBinary().empty());
}

TEST(Variant, EmptyVariantAndCStringConstruction)
{
    Variant empty;
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(empty.toString(), "");
    EXPECT_TRUE(empty.toBinary().empty());
    // Reading into an empty holder neither throws nor gives it a type.
    empty.fromString("1");
    empty.fromBinary({1});
    EXPECT_TRUE(empty.isEmpty());

    // Texts given as literals or C strings are held as std::string.
    EXPECT_EQ(Variant("abc").get<std::string>(), "abc");
    const char* text = "def";
    EXPECT_EQ(Variant(text).get<std::string>(), "def");
    // The stored type is std::string itself and not a character pointer, so the holder does not
    // depend on the lifetime of the caller's text.
    EXPECT_TRUE(Variant("abc").isType<std::string>());
}
