#include "core/PropertiesXml.h"

#include "core/Utf8Text.h"

#include <expat.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace velk
{
namespace
{
const char* const propertyTag = "PROPERTY";
const char* const idAttribute = "ID";
const char* const valueAttribute = "VALUE";

using velk::text::wellFormedUtf8;
using Limits = PropertiesXml::Limits;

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
// Before the document element JUCE skips every processing instruction
// unread, the XML declaration among them, and white space and comments
// between them. The instructions become spaces, so that expat neither checks
// them nor needs the declaration at the very start. False when one is
// unterminated.
bool blankProlog(std::string& utf8)
{
    std::size_t at = utf8.compare(0, 3, "\xef\xbb\xbf") == 0 ? 3 : 0; // a byte-order mark
    utf8.replace(0, at, at, ' ');
    for (;;)
    {
        at = utf8.find_first_not_of(" \t\r\n", at);
        if (at == std::string::npos)
            return true;
        const bool instruction = utf8.compare(at, 2, "<?") == 0;
        if (!instruction && utf8.compare(at, 4, "<!--") != 0)
            return true;
        const std::size_t end = utf8.find(instruction ? "?>" : "-->", at + 2);
        if (end == std::string::npos)
            return false;
        const std::size_t next = end + (instruction ? 2 : 3);
        if (instruction)
            utf8.replace(at, next - at, next - at, ' ');
        at = next;
    }
}

// XML turns tabs and line breaks inside attribute values into spaces; JUCE
// keeps them. Written as character references they survive expat as they are.
// Comments, CDATA sections, instructions and declarations pass untouched.
std::string escapeAttributeWhiteSpace(const std::string& in)
{
    std::string out;
    out.reserve(in.size() + in.size() / 16);
    std::size_t i = 0;
    auto copyThrough = [&](const char* close, std::size_t from) {
        const std::size_t end = in.find(close, from);
        const std::size_t stop = end == std::string::npos ? in.size() : end + std::strlen(close);
        out.append(in, i, stop - i);
        i = stop;
    };
    while (i < in.size())
    {
        if (in[i] != '<')
        {
            const std::size_t next = std::min(in.find('<', i), in.size());
            out.append(in, i, next - i);
            i = next;
            continue;
        }
        if (in.compare(i, 4, "<!--") == 0)
            copyThrough("-->", i + 4);
        else if (in.compare(i, 9, "<![CDATA[") == 0)
            copyThrough("]]>", i + 9);
        else if (in.compare(i, 2, "<?") == 0)
            copyThrough("?>", i + 2);
        else
        {
            // A tag or a declaration, up to the '>' outside quotes.
            char quote = 0;
            for (out += in[i++]; i < in.size(); ++i)
            {
                const char c = in[i];
                if (quote != 0 && (c == '\t' || c == '\n' || c == '\r'))
                {
                    out += c == '\t' ? "&#9;" : c == '\n' ? "&#10;" : "&#13;";
                    continue;
                }
                out += c;
                if (quote != 0)
                    quote = c == quote ? 0 : quote;
                else if (c == '"' || c == '\'')
                    quote = c;
                else if (c == '>')
                {
                    ++i;
                    break;
                }
            }
        }
    }
    return out;
}

// Builds JUCE's tree from expat's events. Children wait in their parent's
// list until it closes and are then linked in one pass (JUCE appends by
// walking the whole list).
class TreeReader
{
public:
    TreeReader() : parser(XML_ParserCreate("UTF-8")) {}
    ~TreeReader()
    {
        if (parser != nullptr)
            XML_ParserFree(parser);
    }
    TreeReader(const TreeReader&) = delete;
    TreeReader& operator=(const TreeReader&) = delete;

    std::unique_ptr<juce::XmlElement> read(const std::string& text)
    {
        if (parser == nullptr || text.size() > std::size_t(std::numeric_limits<int>::max()))
            return nullptr;
        source = &text;
        XML_SetUserData(parser, this);
        XML_SetElementHandler(parser, &TreeReader::startElement, &TreeReader::endElement);
        XML_SetCharacterDataHandler(parser, &TreeReader::characters);
        XML_SetCdataSectionHandler(parser, &TreeReader::startCdata, &TreeReader::endCdata);
        XML_SetProcessingInstructionHandler(parser, &TreeReader::instruction);
        XML_SetStartDoctypeDeclHandler(parser, &TreeReader::doctype);
        XML_SetSkippedEntityHandler(parser, &TreeReader::skippedEntity);
        XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
        const bool parsed = XML_Parse(parser, text.data(), int(text.size()), XML_TRUE) == XML_STATUS_OK;
        if ((!parsed && !complete) || failed || root == nullptr)
            return nullptr;
        return std::move(root);
    }

private:
    struct Open
    {
        std::unique_ptr<juce::XmlElement> element;
        std::vector<std::unique_ptr<juce::XmlElement>> children;
    };

    static TreeReader& self(void* data) { return *static_cast<TreeReader*>(data); }

    void fail()
    {
        failed = true;
        XML_StopParser(parser, XML_FALSE);
    }

    bool count()
    {
        if (++nodes <= Limits::elements)
            return true;
        fail();
        return false;
    }

    void addText(std::string content, bool evenBlank)
    {
        const juce::String value = juce::String::fromUTF8(content.data(), int(content.size()));
        if (open.empty() || (!evenBlank && !value.containsNonWhitespaceChars()) || !count())
            return;
        open.back().children.emplace_back(juce::XmlElement::createTextElement(value));
    }

    // Text gathered since the last markup becomes one text element.
    void flushText()
    {
        if (!pendingText.empty())
            addText(std::move(pendingText), false);
        pendingText.clear();
    }

    static void startElement(void* data, const XML_Char* name, const XML_Char** attributes)
    {
        TreeReader& r = self(data);
        if (r.failed || r.complete)
            return; // expat may still report what it had begun
        r.flushText();
        if (int(r.open.size()) >= Limits::depth || !r.count())
            return r.fail();
        auto element = std::make_unique<juce::XmlElement>(juce::String::fromUTF8(name));
        int n = 0;
        for (const XML_Char** a = attributes; a[0] != nullptr; a += 2)
        {
            if (++n > Limits::attributesPerElement)
                return r.fail();
            auto name = r.names.find(a[0]);
            if (name == r.names.end())
            {
                if (r.names.size() >= Limits::attributeNames)
                    return r.fail();
                name = r.names.emplace(a[0], juce::Identifier(juce::String::fromUTF8(a[0]))).first;
            }
            element->setAttribute(name->second, juce::String::fromUTF8(a[1]));
        }
        r.open.push_back({std::move(element), {}});
    }

    static void endElement(void* data, const XML_Char*)
    {
        TreeReader& r = self(data);
        if (r.failed || r.complete)
            return;
        r.flushText();
        Open closed = std::move(r.open.back());
        r.open.pop_back();
        for (auto child = closed.children.rbegin(); child != closed.children.rend(); ++child)
            closed.element->prependChildElement(child->release());
        if (r.open.empty())
        {
            // Like JUCE, nothing after the document element is read.
            r.root = std::move(closed.element);
            r.complete = true;
            XML_StopParser(r.parser, XML_FALSE);
        }
        else
            r.open.back().children.push_back(std::move(closed.element));
    }

    static void characters(void* data, const XML_Char* text, int length)
    {
        TreeReader& r = self(data);
        if (r.failed || r.complete)
            return;
        if (!r.inCdata)
            r.pendingText.append(text, std::size_t(length));
    }

    // A CDATA section is a text element of its raw bytes (expat would turn
    // CR LF into LF there too), kept even when blank.
    static void startCdata(void* data)
    {
        TreeReader& r = self(data);
        if (r.failed || r.complete)
            return;
        r.flushText();
        r.inCdata = true;
        r.cdataStart = std::size_t(XML_GetCurrentByteIndex(r.parser)) + 9;
    }

    static void endCdata(void* data)
    {
        TreeReader& r = self(data);
        if (r.failed || r.complete)
            return;
        r.inCdata = false;
        const std::size_t end = std::size_t(XML_GetCurrentByteIndex(r.parser));
        if (end < r.cdataStart || end > r.source->size())
            return r.fail();
        r.addText(r.source->substr(r.cdataStart, end - r.cdataStart), true);
    }

    static void instruction(void* data, const XML_Char*, const XML_Char*)
    {
        TreeReader& r = self(data);
        if (!r.open.empty())
            r.fail();
    }

    static void doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int internalSubset)
    {
        if (internalSubset != 0)
            self(data).fail();
    }

    static void skippedEntity(void* data, const XML_Char*, int) { self(data).fail(); }

    XML_Parser parser;
    const std::string* source = nullptr;
    std::vector<Open> open;
    std::unordered_map<std::string, juce::Identifier> names;
    std::unique_ptr<juce::XmlElement> root;
    std::string pendingText;
    bool inCdata = false;
    std::size_t cdataStart = 0;
    std::size_t nodes = 0;
    bool failed = false;
    bool complete = false;
};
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

bool PropertiesXml::suitsJuceReader(const juce::String& text)
{
    // The pieces are texts between tags and quoted values inside them. JUCE
    // appends each reference and each run between references to its piece,
    // and every append that passes the four-byte rounding copies the piece.
    double copied = 0.0, length = 0.0, appends = 0.0;
    bool inRun = false;
    const auto endPiece = [&] {
        copied += std::min(appends, length / 4.0 + 1.0) * length / 2.0;
        length = appends = 0.0;
        inRun = false;
    };
    bool inTag = false, inReference = false;
    juce::juce_wchar quote = 0;
    for (auto p = text.getCharPointer(); !p.isEmpty(); ++p)
    {
        const juce::juce_wchar c = *p;
        if (quote != 0 ? c == quote : (c == '<' || (inTag && (c == '>' || c == '"' || c == '\''))))
        {
            endPiece();
            inReference = false;
            if (quote != 0)
                quote = 0;
            else if (c == '<' || c == '>')
                inTag = c == '<';
            else
                quote = c;
            continue;
        }
        if (inReference)
        {
            inReference = c != ';';
            continue;
        }
        length += 1.0;
        if (c == '&')
        {
            appends += 1.0;
            inReference = true;
            inRun = false;
        }
        else if (!inRun)
        {
            appends += 1.0;
            inRun = true;
        }
    }
    endPiece();
    return copied <= double(Limits::juceCopyBytes);
}

std::unique_ptr<juce::XmlElement> PropertiesXml::parseXml(const juce::String& text)
{
    std::string utf8 = wellFormedUtf8(text);
    if (utf8.size() > Limits::documentBytes)
        return nullptr;
    if (!blankProlog(utf8))
        return nullptr;
    return TreeReader().read(escapeAttributeWhiteSpace(utf8));
}
} // namespace velk
