#pragma once

// A map from integer ids to shared Variant values, with listeners.
//
// Every set calls the owner's onPropertyChanged hook and, when asked, each
// listener's propertyChanged, in registration order. Equal values are not
// filtered. Only removeProperty removes an entry (and calls propertyRemoved).
// Listeners are not owned; they unregister themselves.

#include "core/Variant.h"

#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <type_traits>

namespace velk
{
/** Maps a value to a linear position (axes, analysis results) and back. */
class BaseValueMapping
{
public:
    virtual ~BaseValueMapping() = default;
    /** Value to position. */
    virtual double forward(double value) const = 0;
    /** Position to value. */
    virtual double inverse(double position) const = 0;
    virtual bool needsMirroredNegatives() const { return false; }
};

/** forward is log10(x), inverse is 10^y. */
class LogarithmicValueMapping : public BaseValueMapping
{
public:
    double forward(double value) const override;
    double inverse(double position) const override;
};

/** Hertz to Mel: 1127 ln(1 + f / 700). */
class HertzToMelValueMapping : public BaseValueMapping
{
public:
    double forward(double hertz) const override;
    double inverse(double mel) const override;
};

/** Both directions return their argument. */
class IdentityValueMapping : public BaseValueMapping
{
public:
    double forward(double value) const override { return value; }
    double inverse(double position) const override { return position; }
};

/** Hertz to Bark: forward max(0, 26.81 f / (1960 + f) - 0.53), inverse
    (1960 z + 1038.8) / (26.28 - z). No state. */
class HertzToBarkValueMapping : public BaseValueMapping
{
public:
    double forward(double hertz) const override;
    double inverse(double bark) const override;
};

class PropertyContainer
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void propertyChanged(int id, const Variant& value) = 0;
        virtual void propertyRemoved(int id) { (void)id; }
    };

    enum CopyMode
    {
        Overwrite = 0,    ///< copied values replace present ones
        KeepExisting = 1  ///< only ids this map lacks are copied
    };

    PropertyContainer();
    /** The copy shares every held value but has no listeners: listeners
        registered on `other` unregister only from it. */
    PropertyContainer(const PropertyContainer& other);
    /** Shares `other`'s values; keeps this map's own listeners and tells them nothing. */
    PropertyContainer& operator=(const PropertyContainer& other);
    /** Releases entries and listener list without telling anyone. */
    virtual ~PropertyContainer();

    /** Called on every set and every notifyPropertyChange; empty here. */
    virtual void onPropertyChanged(int id, const Variant& value);

    // Listeners -----------------------------------------------------------

    /** Appends; a listener added twice is told twice. Null is ignored.
        A listener added while the map is notifying hears only later changes. */
    void addListener(Listener* listener);
    /** Removes every occurrence. Safe from inside a callback: a removed
        listener is not called again, not even for the change in progress. */
    void removeListener(Listener* listener);
    /** Number of registered entries (a listener added twice counts twice). */
    std::size_t getNumListeners() const;

    // Values --------------------------------------------------------------

    /** Stores (shares) `value` under `id`, calls onPropertyChanged, then, when
        `notify`, each listener's propertyChanged. */
    void setProperty(int id, const Variant& value, bool notify);

    /** Wraps a copy of `value` in a new Variant and stores it. */
    template <typename T>
    void setProperty(int id, const T& value, bool notify);

    /** The value under `id` when it is exactly a T; `defaultValue` otherwise.
        Never throws. */
    template <typename T>
    T getProperty(int id, T defaultValue) const;
    std::string getProperty(int id, const char* defaultValue) const;

    /** The T held under `id`, by reference (valid until the id is set again or
        the map goes). Throws std::runtime_error "Variant::get: Invalid type
        exception." for a missing id, an empty value or another type. A change
        through it is not announced: call notifyPropertyChange. */
    template <typename T>
    T& getProperty(int id);
    /** A copy, with the same failures as the reference read. */
    template <typename T>
    T getProperty(int id) const;

    /** Sets `id` (with notification) only when the map has no entry for it. */
    template <typename T>
    void ensurePropertyType(int id, const T& defaultValue);

    /** Sets each entry of `source` whose id is in `ids`, in ascending id order,
        with notification; with KeepExisting only ids this map lacks. */
    void copyPropertiesFrom(const PropertyContainer& source, const std::set<int>& ids, CopyMode mode);

    /** Announces the current value of `id` again (hook and all listeners).
        Does nothing when the map has no entry for `id`. */
    void notifyPropertyChange(int id);

    /** Erases the entry for `id`, then, when `notify`, calls each listener's
        propertyRemoved. False (nobody told) when there was none. */
    bool removeProperty(int id, bool notify);
    /** True when the map has an entry for `id` (its value may be empty). */
    bool hasProperty(int id) const;
    /** The Variant stored under `id` (sharing its value); empty when there is none. */
    Variant getVariant(int id) const;
    /** All entries in ascending id order. */
    const std::map<int, Variant>& getValues() const { return m_values; }

private:
    const Variant* find(int id) const;
    void notifyListeners(int id, const Variant& value);
    template <typename Call>
    void callListeners(const Call& call);

    // Null entries mark listeners removed during a notification; they are
    // erased once the outermost notification ends.
    std::list<Listener*> m_listeners;
    std::map<int, Variant> m_values;
    int m_notifyDepth = 0;
    bool m_hasRemovedListeners = false;
};

template <typename T>
void PropertyContainer::setProperty(int id, const T& value, bool notify)
{
    setProperty(id, Variant(value), notify);
}

template <typename T>
T PropertyContainer::getProperty(int id, T defaultValue) const
{
    try
    {
        const Variant* stored = find(id);
        if (stored == nullptr || !stored->isType<T>())
            return defaultValue;
        return stored->get<T>();
    }
    catch (...)
    {
        return defaultValue;
    }
}

template <typename T>
T& PropertyContainer::getProperty(int id)
{
    auto it = m_values.find(id);
    if (it == m_values.end())
        velk::variant_forms::throwInvalidType();
    return it->second.getReference<T>();
}

template <typename T>
T PropertyContainer::getProperty(int id) const
{
    const Variant* stored = find(id);
    if (stored == nullptr)
        velk::variant_forms::throwInvalidType();
    return stored->get<T>();
}

template <typename T>
void PropertyContainer::ensurePropertyType(int id, const T& defaultValue)
{
    if (!hasProperty(id))
        setProperty(id, Variant(defaultValue), true);
}
} // namespace velk
