#include "core/PropertiesXml.h"

#include "core/Utf8Text.h"

#include <cctype>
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

using velk::text::wellFormedUtf8;

std::string wellFormedUtf8(const juce::String& text)
{
    return velk::text::wellFormedUtf8(text.toRawUTF8(), text.getNumBytesAsUTF8());
}

// Well-formed UTF-8 as an XML 1.0 document may hold it: control characters other
// than tab, line feed and carriage return, and U+FFFE and U+FFFF, have no form
// there (not even as references) and become U+FFFD.
std::string xmlText(const std::string& utf8)
{
    static const char replacement[] = "\xef\xbf\xbd";
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i)
    {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r')
            out += replacement;
        else if (byte == 0xef && i + 2 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) == 0xbf
                 && (static_cast<unsigned char>(utf8[i + 2]) & 0xfe) == 0xbe)
        {
            out += replacement;
            i += 2;
        }
        else
            out += utf8[i];
    }
    return out;
}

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
        child->setAttribute(valueAttribute, juce::String::fromUTF8(xmlText(wellFormedUtf8(value.toString())).c_str()));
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
        const std::optional<int> id = parseId(wellFormedUtf8(child->getStringAttribute(idAttribute)));
        if (!id || *id < 0 || !properties->hasProperty(*id))
            continue;

        Variant value = properties->getVariant(*id); // shares the stored value
        try
        {
            value.fromString(wellFormedUtf8(child->getStringAttribute(valueAttribute)));
        }
        catch (const std::exception&)
        {
            continue; // not a number, or out of range: the value stays
        }
        properties->notifyPropertyChange(*id);
    }
}

std::unique_ptr<juce::XmlElement> PropertiesXml::parseXml(const juce::String& text)
{
    const std::string utf8 = wellFormedUtf8(text);
    // Processing instructions may lead the text (the XML declaration), with
    // comments and white space between them; none may follow.
    const std::size_t first = utf8.compare(0, 3, "\xef\xbb\xbf") == 0 ? 3 : 0; // a byte-order mark
    std::size_t start = first;
    for (;;)
    {
        start = utf8.find_first_not_of(" \t\r\n", start);
        if (start == std::string::npos)
            return nullptr;
        const bool instruction = utf8.compare(start, 2, "<?") == 0;
        if (!instruction && utf8.compare(start, 4, "<!--") != 0)
            break;
        const std::size_t end = utf8.find(instruction ? "?>" : "-->", start + 2);
        if (end == std::string::npos)
            return nullptr;
        start = end + (instruction ? 2 : 3);
    }
    if (utf8.find("<?", start) != std::string::npos)
        return nullptr;
    // A document type may name an outside definition, but may not declare
    // entities (or anything else) inline.
    std::string lead = utf8.substr(start, 9);
    for (char& ch : lead)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    if (lead == "<!DOCTYPE")
    {
        // Its extent as JUCE finds it: up to the '>' that balances every '<'.
        int depth = 1;
        std::size_t i = start + 9;
        for (; i < utf8.size() && depth > 0; ++i)
        {
            if (utf8[i] == '[')
                return nullptr;
            depth += utf8[i] == '<' ? 1 : utf8[i] == '>' ? -1 : 0;
        }
        if (depth > 0)
            return nullptr;
    }
    // Every '&' must begin a complete reference (XML requires it); JUCE's
    // reader runs past the end of the text on an unterminated one.
    for (std::size_t amp = utf8.find('&', start); amp != std::string::npos; amp = utf8.find('&', amp + 1))
    {
        std::size_t i = amp + 1;
        const bool numeric = i < utf8.size() && utf8[i] == '#';
        const bool hex = numeric && i + 1 < utf8.size() && (utf8[i + 1] == 'x' || utf8[i + 1] == 'X');
        i += numeric ? (hex ? 2 : 1) : 0;
        const std::size_t nameStart = i;
        while (i < utf8.size() && i - nameStart < 32
               && (hex ? std::isxdigit(static_cast<unsigned char>(utf8[i]))
                       : numeric ? std::isdigit(static_cast<unsigned char>(utf8[i]))
                                 : std::isalnum(static_cast<unsigned char>(utf8[i]))))
            ++i;
        if (i == nameStart || i >= utf8.size() || utf8[i] != ';')
            return nullptr;
    }
    return juce::parseXML(juce::String::fromUTF8(utf8.data() + first, static_cast<int>(utf8.size() - first)));
}
} // namespace velk
