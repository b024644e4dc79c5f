#include "core/PropertiesXml.h"

#include <climits>
#include <exception>
#include <optional>
#include <string>

namespace velk
{
namespace
{
const char* const propertyTag = "PROPERTY";
const char* const idAttribute = "ID";
const char* const valueAttribute = "VALUE";

// The id as atoi reads it: leading white space, an optional sign, then the
// decimal digits up to the first other character; no digits read as 0.
// Unlike atoi, a number outside the int range gives no id at all.
std::optional<int> parseId(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    {
        value = value * 10 + (text[i] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    if (value < INT_MIN || value > INT_MAX)
        return std::nullopt;
    return static_cast<int>(value);
}
} // namespace

juce::XmlElement* PropertiesXml::propertiesToXml(const juce::String& name, const PropertyContainer* properties)
{
    auto* element = new juce::XmlElement(name);
    if (properties == nullptr)
        return element;
    // getValues is an ordered map: children come in ascending id order.
    for (const auto& [id, value] : properties->getValues())
    {
        auto* child = new juce::XmlElement(propertyTag);
        child->setAttribute(idAttribute, id);
        child->setAttribute(valueAttribute, juce::String::fromUTF8(value.toString().c_str()));
        element->addChildElement(child);
    }
    return element;
}

void PropertiesXml::propertiesFromXml(juce::XmlElement* element, PropertyContainer* properties)
{
    if (element == nullptr || properties == nullptr)
        return;
    for (auto* child : element->getChildIterator())
    {
        if (!child->getTagName().equalsIgnoreCase(propertyTag))
            continue;
        if (!child->hasAttribute(idAttribute))
            continue;
        const std::optional<int> id = parseId(child->getStringAttribute(idAttribute).toStdString());
        if (!id || *id < 0 || !properties->hasProperty(*id))
            continue;

        Variant value = properties->getVariant(*id); // shares the stored value
        try
        {
            value.fromString(child->getStringAttribute(valueAttribute).toStdString());
        }
        catch (const std::exception&)
        {
            continue; // not a number, or out of range: the value stays
        }
        properties->notifyPropertyChange(*id);
    }
}
} // namespace velk
