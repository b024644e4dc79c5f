#pragma once

// A shared, dynamically typed value.
//
// A Variant holds one value of any copyable type behind a reference-counted
// pointer. Copies share the held value: a change made in place through one
// holder (getReference, fromString, fromBinary) is seen by every other.
// Numbers, enumerations and std::string have a text form and a little-endian
// byte form; every other held type has empty forms and ignores reads.
// Reading a Variant as a type other than the exact held one throws
// std::runtime_error("Variant::get: Invalid type exception.").

#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

namespace velk::variant_forms
{
/** Message of the exception thrown by a read with the wrong type. */
inline constexpr const char* invalidTypeMessage = "Variant::get: Invalid type exception.";

[[noreturn]] void throwInvalidType();

/** Base-10 integer as strtol reads it (leading space, sign, digits up to the
    first other character). Throws std::invalid_argument without a digit and
    std::out_of_range outside [lowest, highest]. */
long long parseSigned(const std::string& text, long long lowest, long long highest);

/** As parseSigned for an unsigned range [0, highest]; a negative number is
    out of range. */
unsigned long long parseUnsigned(const std::string& text, unsigned long long highest);

/** Floating-point text as strtod reads it in the "C" locale. Throws
    std::invalid_argument when nothing converts and std::out_of_range when the
    value lies outside the range of double. */
double parseDouble(const std::string& text);

/** Rounds to float; a finite value beyond the float range throws
    std::out_of_range. */
float narrowToFloat(double value);

/** "%f" of the value: fixed point, six digits after the point. */
std::string formatFixed(double value);

/** The low `width` bytes of `bits`, least significant first. */
std::vector<uint8_t> toLittleEndian(uint64_t bits, std::size_t width);

/** `bits` with its low min(width, bytes.size()) bytes replaced by the given
    bytes, least significant first. Never reads past either length. */
uint64_t overlayLittleEndian(uint64_t bits, std::size_t width, const std::vector<uint8_t>& bytes);

/** Types with a text and byte form. */
template <typename T>
inline constexpr bool hasForms = (std::is_arithmetic_v<T> && !std::is_same_v<T, long double>)
                                 || std::is_enum_v<T> || std::is_same_v<T, std::string>;

/** The type a Variant stores for a constructor argument of type T: texts given
    as character arrays or C string pointers are held as std::string. */
template <typename T>
using StoredType = std::conditional_t<
    std::is_array_v<std::remove_reference_t<T>>
        || std::is_same_v<std::decay_t<T>, const char*> || std::is_same_v<std::decay_t<T>, char*>,
    std::string, std::remove_cvref_t<T>>;

/** Width of the byte form. Enumerations travel as 32-bit integers. */
template <typename T>
constexpr std::size_t byteWidth()
{
    if constexpr (std::is_enum_v<T>)
        return 4;
    else
        return sizeof(T);
}

template <typename T>
uint64_t toBits(const T& value)
{
    if constexpr (std::is_enum_v<T>)
        return static_cast<uint32_t>(static_cast<int32_t>(value));
    else if constexpr (std::is_same_v<T, bool>)
        return value ? 1u : 0u;
    else if constexpr (std::is_same_v<T, float>)
        return std::bit_cast<uint32_t>(value);
    else if constexpr (std::is_same_v<T, double>)
        return std::bit_cast<uint64_t>(value);
    else
        return static_cast<uint64_t>(static_cast<std::make_unsigned_t<T>>(value));
}

template <typename T>
T fromBits(uint64_t bits)
{
    if constexpr (std::is_enum_v<T>)
        return static_cast<T>(static_cast<int32_t>(static_cast<uint32_t>(bits)));
    else if constexpr (std::is_same_v<T, bool>)
        return bits != 0;
    else if constexpr (std::is_same_v<T, float>)
        return std::bit_cast<float>(static_cast<uint32_t>(bits));
    else if constexpr (std::is_same_v<T, double>)
        return std::bit_cast<double>(bits);
    else
        return static_cast<T>(static_cast<std::make_unsigned_t<T>>(bits));
}

template <typename T>
std::string toText(const T& value)
{
    if constexpr (std::is_same_v<T, std::string>)
        return value;
    else if constexpr (std::is_enum_v<T>)
        return std::to_string(static_cast<int32_t>(value));
    else if constexpr (std::is_same_v<T, bool>)
        return value ? "1" : "0";
    else if constexpr (std::is_floating_point_v<T>)
        return formatFixed(static_cast<double>(value));
    else if constexpr (std::is_signed_v<T>)
        return std::to_string(static_cast<long long>(value));
    else
        return std::to_string(static_cast<unsigned long long>(value));
}

template <typename T>
T fromText(const std::string& text)
{
    constexpr long long int32Lowest = std::numeric_limits<int32_t>::min();
    constexpr long long int32Highest = std::numeric_limits<int32_t>::max();
    if constexpr (std::is_same_v<T, std::string>)
        return text;
    else if constexpr (std::is_enum_v<T>)
        return static_cast<T>(static_cast<int32_t>(parseSigned(text, int32Lowest, int32Highest)));
    else if constexpr (std::is_same_v<T, bool>)
        return parseSigned(text, int32Lowest, int32Highest) != 0;
    else if constexpr (std::is_same_v<T, float>)
        return narrowToFloat(parseDouble(text));
    else if constexpr (std::is_same_v<T, double>)
        return parseDouble(text);
    else if constexpr (sizeof(T) == 8 && std::is_signed_v<T>)
        return static_cast<T>(parseSigned(text, std::numeric_limits<long long>::min(),
                                          std::numeric_limits<long long>::max()));
    else if constexpr (sizeof(T) == 8)
        return static_cast<T>(parseUnsigned(text, std::numeric_limits<unsigned long long>::max()));
    else if constexpr (sizeof(T) == 4 && std::is_unsigned_v<T>)
        return static_cast<T>(parseUnsigned(text, std::numeric_limits<uint32_t>::max()));
    else
        // 32-bit signed range, then the low bits of narrower types.
        return static_cast<T>(parseSigned(text, int32Lowest, int32Highest));
}
} // namespace velk::variant_forms

class Variant
{
public:
    /** The held value. The base has empty forms and ignores reads. */
    class BaseVariantImpl
    {
    public:
        virtual ~BaseVariantImpl() = default;
        virtual std::string toString() const { return {}; }
        virtual void fromString(const std::string&) {}
        virtual std::vector<uint8_t> toBinary() const { return {}; }
        virtual void fromBinary(const std::vector<uint8_t>&) {}
    };

    /** Holds one T; types with forms override the four operations. */
    template <typename T, bool WithForms = velk::variant_forms::hasForms<T>>
    class VariantImpl;

    /** An empty value. */
    Variant() noexcept = default;

    /** Holds a copy of `value` (character arrays and C strings as std::string). */
    template <typename T, typename = std::enable_if_t<!std::is_same_v<std::remove_cvref_t<T>, Variant>>>
    Variant(T&& value);

    Variant(const Variant&) = default;
    Variant(Variant&&) noexcept = default;
    Variant& operator=(const Variant&) = default;
    Variant& operator=(Variant&&) noexcept = default;
    ~Variant() = default;

    /** A copy of the held value; throws std::runtime_error unless it is exactly a T. */
    template <typename T>
    T get() const;

    /** The held value by reference, with the same type test as get. */
    template <typename T>
    T& getReference();
    template <typename T>
    const T& getReference() const;

    /** True when the held value is exactly a T. */
    template <typename T>
    bool isType() const noexcept;

    /** True when nothing is held. */
    bool isEmpty() const noexcept { return m_impl == nullptr; }

    /** Forms of the held value; an empty Variant has empty forms and ignores reads. */
    std::string toString() const;
    /** Sets the shared held value from text; passes on std::invalid_argument and
        std::out_of_range and then leaves the value unchanged. */
    void fromString(const std::string& text);
    std::vector<uint8_t> toBinary() const;
    /** Copies at most the value's width of bytes over its low bytes. */
    void fromBinary(const std::vector<uint8_t>& bytes);

private:
    template <typename T>
    VariantImpl<T>* held() const noexcept;

    std::shared_ptr<BaseVariantImpl> m_impl;
};

template <typename T>
class Variant::VariantImpl<T, false> final : public Variant::BaseVariantImpl
{
public:
    template <typename... Args>
    explicit VariantImpl(Args&&... args) : value(std::forward<Args>(args)...)
    {
    }

    T value;
};

template <typename T>
class Variant::VariantImpl<T, true> final : public Variant::BaseVariantImpl
{
public:
    template <typename... Args>
    explicit VariantImpl(Args&&... args) : value(std::forward<Args>(args)...)
    {
    }

    std::string toString() const override { return velk::variant_forms::toText(value); }

    void fromString(const std::string& text) override { value = velk::variant_forms::fromText<T>(text); }

    std::vector<uint8_t> toBinary() const override
    {
        if constexpr (std::is_same_v<T, std::string>)
            return std::vector<uint8_t>(value.begin(), value.end());
        else
            return velk::variant_forms::toLittleEndian(velk::variant_forms::toBits(value),
                                                       velk::variant_forms::byteWidth<T>());
    }

    void fromBinary(const std::vector<uint8_t>& bytes) override
    {
        if constexpr (std::is_same_v<T, std::string>)
            value.assign(bytes.begin(), bytes.end());
        else
            value = velk::variant_forms::fromBits<T>(velk::variant_forms::overlayLittleEndian(
                velk::variant_forms::toBits(value), velk::variant_forms::byteWidth<T>(), bytes));
    }

    T value;
};

template <typename T, typename>
Variant::Variant(T&& value)
{
    using Stored = velk::variant_forms::StoredType<T>;
    static_assert(!std::is_array_v<std::remove_reference_t<T>>
                      || std::is_same_v<std::remove_cv_t<std::remove_extent_t<std::remove_reference_t<T>>>, char>,
                  "Variant holds arrays only as text");
    static_assert(std::is_copy_constructible_v<Stored>, "Variant holds copyable types");
    m_impl = std::make_shared<VariantImpl<Stored>>(std::forward<T>(value));
}

template <typename T>
Variant::VariantImpl<T>* Variant::held() const noexcept
{
    if (m_impl == nullptr)
        return nullptr;
    const BaseVariantImpl& impl = *m_impl;
    if (typeid(impl) != typeid(VariantImpl<T>))
        return nullptr;
    return static_cast<VariantImpl<T>*>(m_impl.get());
}

template <typename T>
bool Variant::isType() const noexcept
{
    return held<std::remove_cv_t<T>>() != nullptr;
}

template <typename T>
T& Variant::getReference()
{
    auto* impl = held<std::remove_cv_t<T>>();
    if (impl == nullptr)
        velk::variant_forms::throwInvalidType();
    return impl->value;
}

template <typename T>
const T& Variant::getReference() const
{
    auto* impl = held<std::remove_cv_t<T>>();
    if (impl == nullptr)
        velk::variant_forms::throwInvalidType();
    return impl->value;
}

template <typename T>
T Variant::get() const
{
    return getReference<T>();
}

namespace velk
{
using ::Variant;
}
