/*
 * Writes chosen properties of a container to the user settings as one XML element per group, and
 * reads them back. The container supplies the types: loading copies the current value and parses
 * the stored text into that copy, so the existing value decides how a text is read. Both
 * directions skip ids the container lacks.
 */
#include "meters/UserSettingsGroups.h"

#include "core/PropertiesXml.h"
#include "core/graphics/Palettes.h"
#include "dsp/restoration/TimeFrequencyGeometry.h"

#include <cstdint>

namespace velk
{
namespace
{
// Tries the listed types in order and rebuilds the value from the first that matches; out stays
// untouched when none does.
template <typename T, typename... Rest>
bool copyAs(const Variant& value, Variant& out)
{
    if (value.isType<T>())
    {
        out = Variant(value.get<T>());
        return true;
    }
    if constexpr (sizeof...(Rest) > 0)
        return copyAs<Rest...>(value, out);
    else
        return false;
}
} // namespace


static bool copyKnown(const Variant& value, Variant& out)
{
    return !value.isEmpty() && copyAs<int32_t, int64_t, uint32_t, uint64_t, float, double, bool, std::string,
                                      FrequencyScale, graphics::StockPalette>(value, out);
}

Variant detachedCopy(const Variant& value)
{
    Variant out;
    return copyKnown(value, out) ? out : value;
}

Variant parsedLike(const Variant& value, const std::string& text)
{
    Variant out;
    // The text is parsed into a copy, not into the value passed in; a type outside the list ends
    // here with an empty result.
    if (!copyKnown(value, out))
        return {};
    try
    {
        out.fromString(text);
    }
    catch (...)
    {
        return {};
    }
    return out;
}

void savePropertiesToUserSettings(juce::PropertySet& userSettings, const PropertyContainer& properties,
                                  const juce::String& group, const SettingKeyList& keys)
{
    juce::XmlElement element(group);
    for (const auto& [id, key] : keys)
        if (properties.hasProperty(id))
            element.createNewChildElement(juce::String(key))
                ->setAttribute("Value", juce::String::fromUTF8(properties.getVariant(id).toString().c_str()));
    // The element is kept as its XML text, which getValue returns on loading; a former group of
    // this name is replaced whole.
    userSettings.setValue(group, &element);
}

void loadPropertiesFromUserSettings(const juce::PropertySet& userSettings, PropertyContainer& properties,
                                    const juce::String& group, const SettingKeyList& keys)
{
    const juce::String text = userSettings.getValue(group);
    if (text.isEmpty())
        return;
    const auto element = PropertiesXml::parseXml(text);
    if (element == nullptr || !element->getTagName().equalsIgnoreCase(group))
        return;
    for (const auto& [id, key] : keys)
    {
        if (!properties.hasProperty(id))
            continue;
        const juce::XmlElement* stored = nullptr;
        // The first child with a matching tag counts, even if it lacks the attribute; a later
        // duplicate is not tried.
        for (auto* child : element->getChildIterator())
            if (child->getTagName().equalsIgnoreCase(juce::String(key)))
            {
                stored = child;
                break;
            }
        if (stored == nullptr || !stored->hasAttribute("Value"))
            continue;
        const Variant value = parsedLike(properties.getVariant(id), stored->getStringAttribute("Value").toStdString());
        if (!value.isEmpty())
            properties.setProperty(id, value, true);
    }
}
} // namespace velk
