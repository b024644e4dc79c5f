#pragma once

// Typed access to the metadata properties of a decoder, an encoder or a
// document: each id has exactly one value type, and asking for it under
// another type does not compile.
//
//   std::optional<std::string> title = metadata::get<metadata::Title>(decoder);
//   metadata::set<metadata::Tempo>(encoder, 128.0f);

#include "core/PropertyContainer.h"
#include "core/audio/NumberFormat.h"
#include "formats/Metadata.h"
#include "formats/WaveFormat.h"

#include <concepts>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace velk::files::metadata
{
// The value type of a property id; ids without one have no `type`.
template <int Id>
struct ValueType
{
};

namespace detail
{
template <typename T>
struct Typed
{
    using type = T;
};

constexpr bool isTextProperty(int id)
{
    return (id >= Title && id <= Client) || id == CaptionsLanguage ||
           (id >= BextDescription && id <= BextOriginationTime) || (id >= CartTitle && id <= CartLevelReference);
}
constexpr bool isIntProperty(int id)
{
    return id == MeterNumerator || id == MeterDenominator || id == MidiKey || id == NumberOfBeats || id == LoopKey;
}
constexpr bool isCartTimerProperty(int id)
{
    return id >= CartTimerUsage && id < CartTimerValue + NumberOfCartTimers;
}
} // namespace detail

template <int Id>
    requires(detail::isTextProperty(Id))
struct ValueType<Id> : detail::Typed<std::string>
{
};
template <int Id>
    requires(detail::isIntProperty(Id))
struct ValueType<Id> : detail::Typed<int>
{
};
template <int Id>
    requires(isPictureProperty(Id))
struct ValueType<Id> : detail::Typed<MetaPicture>
{
};
template <int Id>
    requires(detail::isCartTimerProperty(Id))
struct ValueType<Id> : detail::Typed<unsigned int>
{
};
template <>
struct ValueType<SampleNumberFormat> : detail::Typed<audio::NumberFormat>
{
};
template <>
struct ValueType<VideoFile> : detail::Typed<bool>
{
};
template <>
struct ValueType<HasBext> : detail::Typed<bool>
{
};
template <>
struct ValueType<HasCart> : detail::Typed<bool>
{
};
template <>
struct ValueType<Tempo> : detail::Typed<float>
{
};
template <>
struct ValueType<FineTuning> : detail::Typed<float>
{
};
template <>
struct ValueType<BextTimeReference> : detail::Typed<unsigned long long>
{
};
template <>
struct ValueType<PreservedChunks> : detail::Typed<UnknownDataChunks>
{
};

template <int Id>
concept TypedProperty = requires { typename ValueType<Id>::type; };

template <int Id>
    requires TypedProperty<Id>
using ValueOf = typename ValueType<Id>::type;

// A value given for an id: numbers, truth values and enumerations only as the
// exact type (no silent narrowing or widening), anything else as what
// converts to it (a text from a literal).
template <typename T>
concept Scalar = std::is_arithmetic_v<T> || std::is_enum_v<T>;
template <typename V, typename T>
concept AcceptedValue = (Scalar<T> && std::same_as<std::remove_cvref_t<V>, T>) ||
                        (!Scalar<T> && std::constructible_from<T, V>);

// The value under Id; empty when there is none or it was stored under
// another type.
template <int Id>
    requires TypedProperty<Id>
std::optional<ValueOf<Id>> get(const PropertyContainer& properties)
{
    const Variant stored = properties.getVariant(Id);
    if (!stored.isType<ValueOf<Id>>())
        return std::nullopt;
    return stored.get<ValueOf<Id>>();
}

template <int Id, typename V>
    requires TypedProperty<Id> && AcceptedValue<V, ValueOf<Id>>
ValueOf<Id> get(const PropertyContainer& properties, V&& fallback)
{
    auto value = get<Id>(properties);
    return value ? std::move(*value) : ValueOf<Id>(std::forward<V>(fallback));
}

template <int Id, typename V>
    requires TypedProperty<Id> && AcceptedValue<V, ValueOf<Id>>
void set(PropertyContainer& properties, V&& value, bool notify = true)
{
    properties.setProperty(Id, Variant(ValueOf<Id>(std::forward<V>(value))), notify);
}

// For ids known only at run time: true when `value` holds exactly the type
// of `id`; false for another type and for an id without one.
bool holdsDeclaredType(int id, const Variant& value);

// Picture slot of an ID3v2 picture type (0..20), post timer 1..8; empty
// outside those ranges.
std::optional<MetaPicture> getPicture(const PropertyContainer& properties, int pictureType);
std::optional<unsigned int> getCartTimerUsage(const PropertyContainer& properties, int timer);
std::optional<unsigned int> getCartTimerValue(const PropertyContainer& properties, int timer);
} // namespace velk::files::metadata
