/*
 * Checks and reads metadata values whose property id is known only at run time, by turning the
 * compile-time mapping from id to type into a table of one check function per id.
 */
#include "formats/MetadataValues.h"

#include <array>
#include <cstddef>
#include <utility>

namespace velk::files::metadata
{
namespace
{
template <int Id>
bool holdsTypeOf(const Variant& value)
{
    // The branch must be resolved at compile time, since ValueOf does not compile for an id
    // without a type.
    if constexpr (TypedProperty<Id>)
        return value.isType<ValueOf<Id>>();
    else
        return false;
}

using Check = bool (*)(const Variant&);

template <int... Offsets>
constexpr std::array<Check, sizeof...(Offsets)> checksOf(std::integer_sequence<int, Offsets...>)
{
    return {&holdsTypeOf<FirstMetadataProperty + Offsets>...};
}

// One check per id of the metadata range.
constexpr auto checks =
    checksOf(std::make_integer_sequence<int, LastMetadataProperty - FirstMetadataProperty + 1>());

template <typename T>
std::optional<T> typedAt(const PropertyContainer& properties, int id)
{
    const Variant stored = properties.getVariant(id);
    if (!stored.isType<T>())
        return std::nullopt;
    return stored.get<T>();
}
} // namespace

bool holdsDeclaredType(int id, const Variant& value)
{
    if (id < FirstMetadataProperty || id > LastMetadataProperty)
        return false;
    // The table starts at 0x1000, so Tempo (0x1011) uses entry 17.
    return checks[std::size_t(id - FirstMetadataProperty)](value);
}

std::optional<MetaPicture> getPicture(const PropertyContainer& properties, int pictureType)
{
    const int id = pictureProperty(pictureType);
    return id < 0 ? std::nullopt : typedAt<MetaPicture>(properties, id);
}

std::optional<unsigned int> getCartTimerUsage(const PropertyContainer& properties, int timer)
{
    // Timer 9 would map to 0x104E, the first timer value, which has the same type, so only this
    // check rejects it.
    if (timer < 1 || timer > NumberOfCartTimers)
        return std::nullopt;
    return typedAt<unsigned int>(properties, cartTimerUsageProperty(timer));
}

std::optional<unsigned int> getCartTimerValue(const PropertyContainer& properties, int timer)
{
    // Likewise, timer 0 would read 0x104D, the usage of timer 8.
    if (timer < 1 || timer > NumberOfCartTimers)
        return std::nullopt;
    return typedAt<unsigned int>(properties, cartTimerValueProperty(timer));
}
} // namespace velk::files::metadata
