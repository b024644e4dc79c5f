/*
 * Turns properties into editor text and numbered choices, and writes the user's input back into a
 * PropertyContainer. The read paths, getText and getChoiceId, fetch the current Variant; the write
 * paths, applyText and applyChoice, check the input first, store it with notification, and return
 * false without storing when they refuse it. A text edit keeps the type the property already
 * holds. Representations that edit no property pass -1 as their id.
 */
#include "core/PropertyRepresentations.h"

#include <algorithm>

#include <charconv>
#include <cstdint>
#include <type_traits>
#include <stdexcept>

namespace velk
{
BasePropertyRepresentation::BasePropertyRepresentation(int propertyId, std::string label)
    : m_propertyId(propertyId), m_label(std::move(label))
{
}

TextEditorRepresentation::TextEditorRepresentation(int propertyId, const std::string& label,
                                                   const std::list<std::string>& suggestions)
    : BasePropertyRepresentation(propertyId, label), m_suggestions(suggestions)
{
}

namespace
{
// Calls f with a typed null pointer for the number types a text field edits.
template <typename F>
bool withNumberType(const Variant& value, F&& f)
{
    // The pointer only carries the type into the generic callback and must not be dereferenced. A
    // type missing from this chain ends at the final false, which makes applyText refuse the edit,
    // so a new editable type needs a branch here.
    if (value.isType<bool>())
        return f(static_cast<bool*>(nullptr));
    if (value.isType<int>())
        return f(static_cast<int*>(nullptr));
    if (value.isType<unsigned int>())
        return f(static_cast<unsigned int*>(nullptr));
    if (value.isType<long long>())
        return f(static_cast<long long*>(nullptr));
    if (value.isType<unsigned long long>())
        return f(static_cast<unsigned long long*>(nullptr));
    if (value.isType<long>())
        return f(static_cast<long*>(nullptr));
    if (value.isType<short>())
        return f(static_cast<short*>(nullptr));
    if (value.isType<float>())
        return f(static_cast<float*>(nullptr));
    if (value.isType<double>())
        return f(static_cast<double*>(nullptr));
    if (value.isType<std::string>())
        return f(static_cast<std::string*>(nullptr));
    return false;
}

std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    // Empty or all-blank text stops here, before the positions are used in arithmetic. For two
    // spaces, "12" and a tab, first is 2 and last is 3, giving a length of 2.
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}
} // namespace

std::string TextEditorRepresentation::getText(const PropertyContainer& container) const
{
    const Variant value = container.getVariant(m_propertyId);
    if (value.isType<bool>())
        return value.get<bool>() ? "On" : "Off";
    if (value.isType<float>() || value.isType<double>())
    {
        // Shortest decimal text that reads back as the same value.
        char buffer[64];
        // Each type goes to its own overload: a float 0.1 prints as "0.1", whereas widened to
        // double it would print as 0.10000000149011612. to_chars writes no terminating null, so
        // result.ptr marks the end of the text.
        const auto result = value.isType<float>()
                                ? std::to_chars(buffer, buffer + sizeof(buffer), value.get<float>())
                                : std::to_chars(buffer, buffer + sizeof(buffer), value.get<double>());
        return std::string(buffer, result.ptr);
    }
    return value.toString();
}

bool TextEditorRepresentation::applyText(PropertyContainer& container, const std::string& text) const
{
    // Without an entry there is no type to convert to, so an edit never creates a property.
    if (!container.hasProperty(m_propertyId))
        return false;
    const Variant current = container.getVariant(m_propertyId);
    const std::string entered = trimmed(text);
    return withNumberType(current, [&](auto* typed) {
        using T = std::remove_pointer_t<decltype(typed)>;
        if constexpr (std::is_same_v<T, bool>)
        {
            if (entered == "On" || entered == "on" || entered == "1" || entered == "true")
                container.setProperty(m_propertyId, Variant(true), true);
            else if (entered == "Off" || entered == "off" || entered == "0" || entered == "false")
                container.setProperty(m_propertyId, Variant(false), true);
            else
                return false;
            return true;
        }
        else if constexpr (std::is_same_v<T, std::string>)
        {
            // Strings take the original text, not the trimmed one, so leading and trailing blanks
            // survive.
            container.setProperty(m_propertyId, Variant(text), true);
            return true;
        }
        else
        {
            try
            {
                // The whole entry must be a number: "12abc" is refused.
                std::size_t used = 0;
                // This parse only measures how much of the entry is a number; its result is
                // dropped. For an int property "12.5" stops after 2 of 4 characters and is
                // refused. Empty or out-of-range text throws, and the handler below turns that
                // into false.
                if constexpr (std::is_floating_point_v<T>)
                    (void)std::stod(entered, &used);
                else
                    (void)std::stoll(entered, &used);
                if (used != entered.size())
                    return false;
                // The conversion to the property's own type happens here, and a standard exception
                // from it also leaves the old value in place.
                T parsed = velk::variant_forms::fromText<T>(entered);
                container.setProperty(m_propertyId, Variant(parsed), true);
                return true;
            }
            catch (const std::exception&)
            {
                return false;
            }
        }
    });
}

MultipleChoiceBase::MultipleChoiceBase(int propertyId, std::string label)
    : BasePropertyRepresentation(propertyId, std::move(label))
{
}

Variant MultipleChoiceBase::convertToVariant(int choice) const
{
    // Choice ids count from 1, so choice 1 reads index 0; any id outside the list gives an empty
    // Variant.
    if (choice < 1 || choice > getNumChoices())
        return {};
    return std::get<0>(m_choices[static_cast<std::size_t>(choice - 1)]);
}

int MultipleChoiceBase::getChoiceId(PropertyContainer* container) const
{
    if (container == nullptr || !container->hasProperty(m_propertyId))
        return -1;
    const Variant value = container->getVariant(m_propertyId);
    requireValueType(value);
    // The first equal entry wins, so of two choices with the same value the lower id is reported.
    // A match at index 2 returns 3; a value that matches no choice returns -1.
    for (std::size_t i = 0; i < m_choices.size(); ++i)
        if (isEqualValue(std::get<0>(m_choices[i]), value))
            return static_cast<int>(i) + 1;
    return -1;
}

bool MultipleChoiceBase::applyChoice(PropertyContainer* container, int choice) const
{
    if (container == nullptr || choice < 1 || choice > getNumChoices())
        return false;
    // The container shares the Variant it is given, so the choice passes through copyValue instead
    // of being stored directly. Unlike applyText, this also sets a property that has no entry yet.
    container->setProperty(m_propertyId, copyValue(convertToVariant(choice)), true);
    return true;
}

// The size is forced to 0 when the image pointer is null or the given size is negative, so a
// positive size implies a non-null pointer.
ButtonRepresentation::ButtonRepresentation(const void* data, int dataSize, std::function<void()> a,
                                           const std::string& label, const std::string& text)
    : BasePropertyRepresentation(-1, label), action(std::move(a)), buttonText(text), imageData(data),
      imageDataSize(data != nullptr ? std::max(0, dataSize) : 0)
{
}

HeaderRepresentation::HeaderRepresentation(const std::string& label) : BasePropertyRepresentation(-1, label) {}

// A zero, negative or NaN rate fails the comparison and becomes 48000, so the stored rate is
// always positive.
TimeCodeRepresentation::TimeCodeRepresentation(int propertyId, const std::string& label, double sampleRate)
    : BasePropertyRepresentation(propertyId, label), m_sampleRate(sampleRate > 0.0 ? sampleRate : 48000.0)
{
}
} // namespace velk
