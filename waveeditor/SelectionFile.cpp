/*
 * Turns the XML of a selection file into a Selection, strict about the root element and lenient
 * below it. read() loads a size-capped file into memory and hands the text to parse(), which looks
 * up each section by tag name and builds the result from the sections it finds. A missing or
 * malformed number becomes 0 instead of failing the parse. The clip's format matters only for the
 * channel list, where speakerName() and then channelTag() give the element name to look for per
 * channel. The functions keep no state of their own between calls.
 */
#include "waveeditor/SelectionFile.h"

#include "core/Localization.h"
#include "core/PropertiesXml.h"
#include "formats/MediaFileFormatManager.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>

namespace velk
{
namespace
{
// Selection files are small; anything larger is not one.
constexpr std::streamoff maxFileSize = 64 * 1024 * 1024;

// The value of an attribute whose name matches exactly; null when absent.
const juce::String* findAttribute(const juce::XmlElement& element, const char* name)
{
    // The comparison is case-sensitive, unlike the tag lookup in firstChild. The returned pointer
    // refers into the element, so it must not outlive the XML tree.
    for (int i = 0; i < element.getNumAttributes(); ++i)
        if (element.getAttributeName(i) == juce::StringRef(name))
            return &element.getAttributeValue(i);
    return nullptr;
}

// Leading decimal digits with an optional sign; 0 without digits, clamped
// at the ends of the 64-bit range.
long long readInteger(const juce::XmlElement& element, const char* name)
{
    const juce::String* value = findAttribute(element, name);
    if (value == nullptr)
        return 0;
    auto p = value->getCharPointer();
    // Parsing stops at the first character that does not fit: " 12abc" gives 12, "1e5" gives 1 and
    // "- 5" gives 0.
    while (p.isWhitespace())
        ++p;
    bool negative = false;
    if (*p == '-' || *p == '+')
    {
        negative = *p == '-';
        ++p;
    }
    unsigned long long magnitude = 0;
    // The negative side reaches one further, to 2^63, so that the smallest 64-bit value can be
    // read exactly.
    const unsigned long long limit = negative ? 9223372036854775808ull : 9223372036854775807ull;
    for (; *p >= '0' && *p <= '9'; ++p)
    {
        const unsigned digit = static_cast<unsigned>(*p - '0');
        // Tests before multiplying, so the product cannot wrap. With the positive limit,
        // 922337203685477580 followed by 7 passes and gives the limit itself; followed by 8 it
        // exceeds (limit - 8) / 10 = 922337203685477579 and clamps. Once clamped, further digits
        // leave the value at the limit.
        magnitude = magnitude > (limit - digit) / 10 ? limit : magnitude * 10 + digit;
    }
    // A magnitude of 2^63 does not fit a long long, so it cannot be cast and then negated like the
    // others.
    if (negative)
        return magnitude == limit ? std::numeric_limits<long long>::min() : -static_cast<long long>(magnitude);
    return static_cast<long long>(magnitude);
}

// A decimal number as a float; 0 when absent or not finite.
float readFloat(const juce::XmlElement& element, const char* name)
{
    const juce::String* value = findAttribute(element, name);
    if (value == nullptr)
        return 0.0f;
    const float f = static_cast<float>(value->getDoubleValue());
    return std::isfinite(f) ? f : 0.0f;
}

// The first direct child with this tag, case ignored; later duplicates have no effect. Null when
// there is none.
const juce::XmlElement* firstChild(const juce::XmlElement& root, const char* name)
{
    for (auto* child : root.getChildIterator())
        if (child->isTextElement() == false && child->getTagName().equalsIgnoreCase(name))
            return child;
    return nullptr;
}

// Walks the format's channels rather than the file's children, so the result has one entry per
// channel whatever the file lists, and children that match no speaker are ignored.
ChannelSelection readChannels(const juce::XmlElement& element, const audio::AudioFormat& format)
{
    const int count = format.getNumOfChannels();
    ChannelSelection channels;
    channels.resize(static_cast<size_t>(count), false);
    for (int i = 0; i < count; ++i)
    {
        const juce::String name = SelectionFile::speakerName(format, i);
        // Without this skip an unnamed channel would get the tag "_" and be selected by an element
        // of that name.
        if (name.isEmpty())
            continue;
        const juce::String tag = SelectionFile::channelTag(name);
        for (auto* child : element.getChildIterator())
            if (!child->isTextElement() && SelectionFile::channelTag(child->getTagName()).equalsIgnoreCase(tag))
            {
                channels[static_cast<size_t>(i)] = true;
                break;
            }
    }
    return channels;
}

// Shape points are held as doubles: sample indices beyond 2^53 would not
// come back as the integers they were (or fit a long long at all).
long long readShapeTime(const juce::XmlElement& element)
{
    constexpr long long limit = 1LL << 53;
    return std::clamp(readInteger(element, "sampleindex"), -limit, limit);
}

// Replays the children in document order as drawing calls. The step names must match in exact
// lower case, and `started` tracks whether a path is open, so lines and ends reach the shape only
// inside one.
audio::TimeFrequencyGeometry readShape(const juce::XmlElement& element)
{
    audio::TimeFrequencyGeometry shape;
    bool started = false;
    for (auto* child : element.getChildIterator())
    {
        if (child->isTextElement())
            continue;
        const juce::String& tag = child->getTagName();
        if (tag == "startpath")
        {
            shape.startPath(readShapeTime(*child), readFloat(*child, "frequency"));
            started = true;
        }
        else if (tag == "addline")
        {
            if (started)
                shape.addLineTo(readShapeTime(*child), readFloat(*child, "frequency"));
        }
        else if (tag == "endpath")
        {
            if (started)
                shape.endPath();
            started = false;
        }
    }
    // A path left open by the file is closed as its end would.
    if (started)
        shape.endPath();
    return shape;
}
} // namespace

bool SelectionFile::isSelectionFile(const files::File& file)
{
    return juce::String(files::MediaFileFormatManager::getExtension(file)).equalsIgnoreCase("tvsel");
}

std::optional<Selection> SelectionFile::parse(const std::string& text, const audio::AudioFormat& clipFormat)
{
    // The length is cast to int; the size cap in read() keeps file contents well within that
    // range.
    auto root = PropertiesXml::parseXml(juce::String::fromUTF8(text.data(), static_cast<int>(text.size())));
    if (root == nullptr || root->getTagName() != "selection")
        return std::nullopt;

    Selection selection;
    if (const auto* range = firstChild(*root, "timerange"))
    {
        selection.timeRange = { readInteger(*range, "begin"), readInteger(*range, "end") };
        selection.hasTimeRange = true;
    }
    if (const auto* range = firstChild(*root, "frequencyrange"))
    {
        selection.frequencyRange = { readFloat(*range, "begin"), readFloat(*range, "end") };
        selection.hasFrequencyRange = true;
    }
    // A present but empty element still sets a selection, with every channel off; an absent one
    // leaves the channels unset.
    if (const auto* channels = firstChild(*root, "channels"))
        selection.setChannelSelection(readChannels(*channels, clipFormat));
    if (const auto* shape = firstChild(*root, "filtershape"))
        selection.setFilterShape(readShape(*shape));
    return selection;
}

std::optional<Selection> SelectionFile::read(const files::File& file, const audio::AudioFormat& clipFormat)
{
    // Binary mode keeps the measured size equal to the number of bytes read. Newline translation
    // could make the read below come up short and fail.
    std::ifstream in(file.getFullPath(), std::ios::binary);
    if (!in)
        return std::nullopt;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    // tellg gives -1 on failure, which must be caught before the size is used to allocate the
    // string.
    if (size < 0 || size > maxFileSize)
        return std::nullopt;
    in.seekg(0, std::ios::beg);
    std::string text(static_cast<size_t>(size), '\0');
    if (!in.read(text.data(), size))
        return std::nullopt;
    return parse(text, clipFormat);
}

bool SelectionFile::spectrogramNeeded(const Selection& selection)
{
    return selection.hasFrequencyRange || selection.hasFilterShape();
}

juce::String SelectionFile::speakerName(const audio::AudioFormat& format, int channel)
{
    // Has to run before the descriptions are indexed below, since the list is read directly from
    // the format.
    format.updateSpeakerDescriptions();
    const auto index = static_cast<size_t>(channel);
    if (channel < 0 || index >= format.speakerDescriptions.size() || !format.speakerDescriptions[index])
        return {};
    return juce::String::fromUTF8(format.speakerDescriptions[index]->name.c_str());
}

juce::String SelectionFile::channelTag(const juce::String& speakerName)
{
    // The name characters of XML 1.0 (fifth edition).
    const auto isStart = [](juce::juce_wchar c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 0xC0 && c <= 0xD6)
               || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D)
               || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F)
               || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF)
               || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
    };
    const auto isPart = [&](juce::juce_wchar c) {
        return isStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == 0xB7
               || (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
    };
    juce::String tag;
    for (auto p = speakerName.getCharPointer(); !p.isEmpty(); ++p)
    {
        const juce::juce_wchar c = *p;
        // Each pass appends exactly one character, so an empty tag means this is the first one,
        // where the stricter start rule applies. "5.1 Left" becomes "_.1_Left": the digit may not
        // start a name, the blank may not appear at all. Different names can share a tag, as "A B"
        // and "A_B" do, and one element then selects both channels.
        tag += juce::String::charToString((tag.isEmpty() ? isStart(c) : isPart(c)) ? c : juce::juce_wchar('_'));
    }
    return tag.isEmpty() ? juce::String("_") : tag;
}

std::string SelectionFile::getParseErrorText()
{
    return localization::translate("Unable to parse selection file");
}
} // namespace velk
