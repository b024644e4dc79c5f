/*
 * Stores shared values under integer ids, reports changes to a hook and to listeners, and converts
 * between values and axis positions. Setting and copying share one path: the map is updated first,
 * then onPropertyChanged runs, then the listeners. Callbacks may call back into the container, so
 * each announcement holds its own share of the value, and listener removal is deferred while a
 * round is running.
 */
#include "core/PropertyContainer.h"

#include <algorithm>
#include <cmath>

namespace velk
{
double LogarithmicValueMapping::forward(double value) const
{
    // Expects a positive value: 1000 gives 3, while zero gives minus infinity and a negative value
    // NaN.
    return std::log10(value);
}

double LogarithmicValueMapping::inverse(double position) const
{
    return std::pow(10.0, position);
}

double HertzToMelValueMapping::forward(double hertz) const
{
    // For 700 Hz this is 1127 ln 2, about 781.2, which inverse turns back into 700.
    return 1127.0 * std::log(1.0 + hertz / 700.0);
}

double HertzToMelValueMapping::inverse(double mel) const
{
    return 700.0 * (std::exp(mel / 1127.0) - 1.0);
}

double HertzToBarkValueMapping::forward(double hertz) const
{
    // The clamp sends everything below about 39.5 Hz to 0, so inverse(0) returns about 39.5
    // whichever of those frequencies went in.
    return std::max(0.0, 26.81 * hertz / (1960.0 + hertz) - 0.53);
}

double HertzToBarkValueMapping::inverse(double bark) const
{
    // Forward solved for hertz: 1038.8 is 1960 * 0.53 and 26.28 is 26.81 - 0.53, so the constants
    // of both directions must change together. 1960 Hz gives 12.875, and 26273.8 / 13.405 is 1960
    // again.
    return (1960.0 * bark + 1038.8) / (26.28 - bark);
}

PropertyContainer::PropertyContainer() = default;

PropertyContainer::PropertyContainer(const PropertyContainer& other) : m_values(other.m_values) {}

PropertyContainer& PropertyContainer::operator=(const PropertyContainer& other)
{
    if (this != &other)
        m_values = other.m_values;
    return *this;
}

PropertyContainer::~PropertyContainer() = default;

void PropertyContainer::onPropertyChanged(int, const Variant&) {}

void PropertyContainer::addListener(Listener* listener)
{
    if (listener != nullptr)
        m_listeners.push_back(listener);
}

void PropertyContainer::removeListener(Listener* listener)
{
    if (listener == nullptr)
        return;
    if (m_notifyDepth > 0)
    {
        // Keep the nodes that a running notification may stand on.
        for (auto& entry : m_listeners)
            if (entry == listener)
            {
                entry = nullptr;
                m_hasRemovedListeners = true;
            }
        return;
    }
    m_listeners.remove(listener);
}

std::size_t PropertyContainer::getNumListeners() const
{
    return static_cast<std::size_t>(
        std::count_if(m_listeners.begin(), m_listeners.end(), [](const Listener* l) { return l != nullptr; }));
}

void PropertyContainer::notifyListeners(int id, const Variant& value)
{
    callListeners([&](Listener& listener) { listener.propertyChanged(id, value); });
}

template <typename Call>
void PropertyContainer::callListeners(const Call& call)
{
    if (m_listeners.empty())
        return;

    // Listeners appended during this round hear only later changes.
    const auto last = std::prev(m_listeners.end());

    // Counts nested rounds, even when a callback throws. Nulled entries are swept only as the
    // outermost round ends, because an outer loop may still stand on one of them.
    struct DepthGuard
    {
        PropertyContainer& map;
        explicit DepthGuard(PropertyContainer& m) : map(m) { ++map.m_notifyDepth; }
        ~DepthGuard()
        {
            if (--map.m_notifyDepth == 0 && map.m_hasRemovedListeners)
            {
                map.m_listeners.remove(nullptr);
                map.m_hasRemovedListeners = false;
            }
        }
    } guard(*this);

    // Runs up to and including `last` rather than to end(): with A and B registered and A adding
    // C, this round calls only A and B.
    for (auto it = m_listeners.begin();; ++it)
    {
        if (*it != nullptr)
            call(**it);
        if (it == last)
            break;
    }
}

bool PropertyContainer::removeProperty(int id, bool notify)
{
    if (m_values.erase(id) == 0)
        return false;
    if (notify)
        callListeners([id](Listener& listener) { listener.propertyRemoved(id); });
    return true;
}

void PropertyContainer::setProperty(int id, const Variant& value, bool notify)
{
    // Hold our own share: the caller's Variant may live inside this map.
    const Variant announced = value;
    m_values[id] = announced;
    onPropertyChanged(id, announced);
    if (notify)
        notifyListeners(id, announced);
}

std::string PropertyContainer::getProperty(int id, const char* defaultValue) const
{
    // A null default reads as an empty string, since std::string must not be built from a null
    // pointer.
    return getProperty<std::string>(id, std::string(defaultValue != nullptr ? defaultValue : ""));
}

void PropertyContainer::copyPropertiesFrom(const PropertyContainer& source, const std::set<int>& ids, CopyMode mode)
{
    if (ids.empty())
        return;
    // Work on a snapshot: hooks and listeners may change either map meanwhile.
    const std::map<int, Variant> entries = source.m_values;
    for (const auto& [id, value] : entries)
    {
        if (ids.count(id) == 0)
            continue;
        // Checked against the live map on each pass, so an entry that a callback added meanwhile
        // counts as present.
        if (mode != Overwrite && hasProperty(id))
            continue;
        setProperty(id, value, true);
    }
}

void PropertyContainer::notifyPropertyChange(int id)
{
    const Variant* stored = find(id);
    if (stored == nullptr)
        return;
    // A local share keeps the value alive for the listeners even if the hook replaces or removes
    // the entry.
    const Variant value = *stored;
    onPropertyChanged(id, value);
    notifyListeners(id, value);
}

bool PropertyContainer::hasProperty(int id) const
{
    return m_values.find(id) != m_values.end();
}

Variant PropertyContainer::getVariant(int id) const
{
    const Variant* stored = find(id);
    return stored != nullptr ? *stored : Variant();
}

const Variant* PropertyContainer::find(int id) const
{
    auto it = m_values.find(id);
    return it != m_values.end() ? &it->second : nullptr;
}
} // namespace velk
