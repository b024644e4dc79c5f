/*
 * Turns lists of anchors into text and back in three forms: comma-separated lines under a heading,
 * tab-separated lines without one, and XML. The two line forms share their helpers: lineOf formats
 * the times and quotes the name, while splitLines, splitFields and anchorFromFields take lines
 * apart when reading. Reader and writer must be given the same sample rate and offset, as the text
 * does not state them, and for lines the same layout. The line readers drop rows with too few
 * fields, whereas the XML reader returns a result code and hands over its anchors only on success.
 */
#include "captions/AnchorExchange.h"

#include "captions/ExchangeIo.h"
#include "core/PropertiesXml.h"
#include "ui/widgets/WidgetSupport.h"

#include <algorithm>

namespace velk::captions
{
using widgets::tr;

namespace
{
juce::String nameOf(const Anchor& anchor)
{
    return juce::String::fromUTF8(anchor.getName().c_str());
}

// A marker line is position, separator, name; a region line has the end, not the length, in
// between.
juce::String lineOf(const Anchor& anchor, ExchangeLayout layout, const ExchangeTimes& times,
                    juce::juce_wchar separator)
{
    const auto settings = exchangeTimeSettings(hourMinSecMs, times.offset);
    const juce::String sep = juce::String::charToString(separator);
    juce::String line = TimeString::format(anchor.getPosition(), times.sampleRate, settings, false) + sep;
    if (layout == ExchangeLayout::region)
        line << TimeString::format(anchor.getEnd(), times.sampleRate, settings, false) << sep;
    return line + quoteField(nameOf(anchor), separator) + "\r\n";
}

// Lines at CR LF, LF or CR.
juce::StringArray splitLines(const juce::String& text)
{
    juce::StringArray lines;
    auto p = text.getCharPointer();
    auto start = p;
    while (!p.isEmpty())
    {
        const auto c = *p;
        if (c == '\r' || c == '\n')
        {
            lines.add(juce::String(start, p));
            ++p;
            // CR LF is one break: without this step the LF would end a second, empty line, and
            // readAnchorCsv stops at an empty line.
            if (c == '\r' && *p == '\n')
                ++p;
            start = p;
        }
        else
            ++p;
    }
    lines.add(juce::String(start, p));
    return lines;
}

// The caller must have checked the number of fields: the name is fields[1] for markers and
// fields[2] for regions.
std::shared_ptr<Anchor> anchorFromFields(const juce::StringArray& fields, ExchangeLayout layout,
                                         const ExchangeTimes& times)
{
    const auto settings = exchangeTimeSettings(hourMinSecMs, times.offset);
    int64_t begin = 0;
    parseTime(fields[0], times.sampleRate, settings, begin, false);
    // A signed time or one before the offset would place the anchor before the document.
    begin = std::max<int64_t>(0, begin);
    if (layout == ExchangeLayout::marker)
    {
        auto anchor = Anchor::create(AnchorType::Marker, begin, 0);
        anchor->setName(fields[1].toStdString());
        return anchor;
    }
    int64_t end = 0;
    parseTime(fields[1], times.sampleRate, settings, end, false);
    // An end at or before the start gives length 0 rather than a negative one: 48000 to 96000 is
    // 48000 long, 48000 to 40000 is 0. The start used here is the clamped one.
    auto anchor = Anchor::create(AnchorType::Region, begin, end > begin ? end - begin : 0);
    anchor->setName(fields[2].toStdString());
    return anchor;
}

int fieldCount(ExchangeLayout layout)
{
    return layout == ExchangeLayout::region ? 3 : 2;
}

// Looks at direct children only, ignores case in the tag and returns null if none matches; the
// parent keeps ownership.
juce::XmlElement* firstChild(const juce::XmlElement& parent, const char* name)
{
    for (auto* child : parent.getChildIterator())
        if (child->getTagName().equalsIgnoreCase(name))
            return child;
    return nullptr;
}

// The concatenated text content of an element.
juce::String textOf(const juce::XmlElement& element)
{
    return element.getAllSubText();
}
} // namespace

const char* const kalvioNamespace = "urn:tessiva:marker-exchange:4";

// One region in the set is enough for the three-column layout, and rows of other types then come
// back from the line readers as regions too. An empty set gives the marker layout.
ExchangeLayout layoutFor(const std::set<AnchorType>& types)
{
    return types.count(AnchorType::Region) != 0 ? ExchangeLayout::region : ExchangeLayout::marker;
}

juce::String quoteField(const juce::String& name, juce::juce_wchar separator)
{
    if (name.containsChar('"') || name.containsChar('\r') || name.containsChar('\n'))
        return "\"" + name.replace("\"", "\"\"") + "\"";
    if (name.containsChar(separator))
        return "\"" + name + "\"";
    return name;
}

// Walks the line once, with three flags that describe the current field. A field that opens with a
// quote loses its outer quotes and has doubled ones halved; in others the quotes stay in the text.
juce::StringArray splitFields(const juce::String& line, juce::juce_wchar separator)
{
    juce::StringArray fields;
    std::string field; // UTF-8, grown in linear time
    const auto append = [&field](juce::juce_wchar c) {
        char buffer[8] = {};
        juce::CharPointer_UTF8 out(buffer);
        out.write(c);
        field += buffer;
    };
    bool quotedField = false; // the field began with a quote: RFC 4180 rules
    bool inQuotes = false;
    bool atFieldStart = true;
    for (auto p = line.getCharPointer(); !p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (atFieldStart)
        {
            atFieldStart = false;
            if (c == '"')
            {
                quotedField = inQuotes = true;
                continue;
            }
        }
        if (c == '"')
        {
            if (quotedField && inQuotes)
            {
                // Looks at the next character: a second quote means a literal one, so "a""b" reads
                // as a"b; otherwise the field's quoting ends here.
                if (*p == '"')
                {
                    field += '"';
                    ++p;
                }
                else
                    inQuotes = false;
                continue;
            }
            // A quote inside an unquoted field is kept, and shields separators.
            inQuotes = !inQuotes;
            field += '"';
            continue;
        }
        // Inside quotes a separator is ordinary text: with a comma as separator, x"1,2"y stays one
        // field.
        if (c == separator && !inQuotes)
        {
            fields.add(juce::String::fromUTF8(field.data(), int(field.size())));
            field.clear();
            quotedField = false;
            atFieldStart = true;
            continue;
        }
        append(c);
    }
    // The last field has no separator after it and is added here, so a line gives at least one
    // field, and a line ending in a separator gives an empty last one.
    fields.add(juce::String::fromUTF8(field.data(), int(field.size())));
    return fields;
}

juce::String writeAnchorCsv(const AnchorList& rows, ExchangeLayout layout, const ExchangeTimes& times)
{
    TextBuilder text;
    text << (layout == ExchangeLayout::region ? tr("From") + "," + tr("To") + "," + tr("Text")
                                              : tr("Position") + "," + tr("Text"))
         << "\r\n";
    for (const auto& anchor : rows)
        if (anchor != nullptr)
            text << lineOf(*anchor, layout, times, ',');
    return text.toString();
}

AnchorList readAnchorCsv(const juce::String& text, ExchangeLayout layout, const ExchangeTimes& times)
{
    AnchorList anchors;
    const auto lines = splitLines(text);
    for (int i = 1; i < lines.size(); ++i)
    {
        // The first empty line ends the reading, which also covers the empty rest after the final
        // line break.
        if (lines[i].isEmpty())
            break;
        const auto fields = splitFields(lines[i], ',');
        if (fields.size() < fieldCount(layout))
            continue;
        anchors.push_back(anchorFromFields(fields, layout, times));
    }
    return anchors;
}

juce::String writeAnchorClipboard(const AnchorList& rows, ExchangeLayout layout, const ExchangeTimes& times)
{
    TextBuilder text;
    for (const auto& anchor : rows)
        if (anchor != nullptr)
            text << lineOf(*anchor, layout, times, '\t');
    return text.toString();
}

AnchorList readAnchorClipboard(const juce::String& text, ExchangeLayout layout, const ExchangeTimes& times)
{
    AnchorList anchors;
    for (const auto& line : splitLines(text))
    {
        const auto fields = splitFields(line, '\t');
        // The count must match exactly here, while readAnchorCsv ignores extra columns. An empty
        // line has one field and so is dropped.
        if (fields.size() == fieldCount(layout))
            anchors.push_back(anchorFromFields(fields, layout, times));
    }
    return anchors;
}

juce::String plainKalvioColour(const Anchor&)
{
    return "0xffffffff";
}

juce::String kalvioDate(const juce::Time& time)
{
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    return tr(days[juce::jlimit(0, 6, time.getDayOfWeek())]) + " " + tr(months[juce::jlimit(0, 11, time.getMonth())]) +
           " " + juce::String(time.getDayOfMonth()) + " " +
           juce::String::formatted("%02d:%02d:%02d", time.getHours(), time.getMinutes(), time.getSeconds()) + " " +
           juce::String(time.getYear()).paddedLeft('0', 4);
}

juce::String writeKalvio(const AnchorList& rows, const ExchangeTimes& times, const juce::Time& now,
                         const std::function<juce::String(const Anchor&)>& colour)
{
    const auto settings = exchangeTimeSettings(hourMinSecDotMs, times.offset);
    juce::XmlElement root("kalvio:markerInfo");
    root.createNewChildElement("kalvio:formatVersion")->addTextElement("4");
    root.createNewChildElement("kalvio:CreateDate")->addTextElement(kalvioDate(now));
    auto* list = root.createNewChildElement("kalvio:markerLists");
    for (const auto& anchor : rows)
    {
        if (anchor == nullptr)
            continue;
        auto* marker = list->createNewChildElement("kalvio:marker");
        marker->createNewChildElement("kalvio:no")->addTextElement("1");
        marker->createNewChildElement("kalvio:anchor")->addTextElement("0");
        marker->createNewChildElement("kalvio:position")
            ->addTextElement(TimeString::format(anchor->getPosition(), times.sampleRate, settings, false));
        const auto type = anchor->getType();
        const bool hasLength = type == AnchorType::Region || type == AnchorType::SamplerLoop ||
                               int(type) == 4 || type == AnchorType::Caption;
        // The last argument is true for lengths and false for positions; readKalvio passes the
        // same values to parseTime.
        marker->createNewChildElement("kalvio:duration")
            ->addTextElement(hasLength ? TimeString::format(anchor->getLength(), times.sampleRate, settings, true)
                                       : juce::String("--:--:--:--"));
        marker->createNewChildElement("kalvio:comment")->addTextElement(nameOf(*anchor));
        // colour must hold a callable, since an empty std::function throws when called.
        marker->createNewChildElement("kalvio:color")->addTextElement(colour(*anchor));
    }
    root.setAttribute("xmlns:kalvio", kalvioNamespace);
    return root.toString();
}

KalvioResult readKalvio(const juce::String& text, const ExchangeTimes& times, AnchorList& anchors)
{
    const auto document = PropertiesXml::parseXml(text);
    if (document == nullptr)
        return KalvioResult::notXml;
    const auto* list = firstChild(*document, "kalvio:markerLists");
    if (list == nullptr)
        return KalvioResult::noMarkers;
    const auto settings = exchangeTimeSettings(hourMinSecDotMs, times.offset);
    // Collected apart, so anchors stays as it was when a later marker makes the reading fail.
    AnchorList result;
    for (auto* marker : list->getChildIterator())
    {
        if (marker->isTextElement())
            continue;
        const auto* position = firstChild(*marker, "kalvio:position");
        if (position == nullptr)
            continue;
        const auto positionText = textOf(*position);
        // One position without a dot ends the whole reading with this code, even after markers
        // that could be read.
        if (!positionText.containsChar('.'))
            return KalvioResult::frames;
        int64_t begin = 0;
        parseTime(positionText, times.sampleRate, settings, begin, false);
        begin = std::max<int64_t>(0, begin);
        int64_t length = 0;
        if (const auto* duration = firstChild(*marker, "kalvio:duration"))
            parseTime(textOf(*duration), times.sampleRate, settings, length, true);
        const auto* comment = firstChild(*marker, "kalvio:comment");
        // The type follows from the length alone: a loop or caption written with a length above
        // zero returns as a region, and a missing duration gives a marker.
        auto anchor = length > 0 ? Anchor::create(AnchorType::Region, begin, length)
                                 : Anchor::create(AnchorType::Marker, begin, 0);
        anchor->setName(comment != nullptr ? textOf(*comment).toStdString() : std::string());
        result.push_back(std::move(anchor));
    }
    // Replaces what the caller's list held, with an empty list if no marker had a position; that
    // still counts as ok.
    anchors = std::move(result);
    return KalvioResult::ok;
}
} // namespace velk::captions
