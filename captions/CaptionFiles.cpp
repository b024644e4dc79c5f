/*
 * Converts captions, which are anchors with text, actor, colour and id properties, to and from
 * files: captions XML and SubRip in both directions, RTF, plain text and Kalvio markers as output.
 * The text readers build a project or a list without touching a clip; appendCaptions then adds the
 * result to the clip in one change. The writers return text and keep the order they are given, and
 * encodeSRT also depends on that order being by start, which sortedCaptions provides. Positions
 * are samples in memory and become seconds or clock times in the texts.
 */
#include "captions/CaptionFiles.h"

#include "captions/AnchorExchange.h"
#include "captions/ExchangeIo.h"
#include "core/PropertiesXml.h"
#include "document/AudioClip.h"
#include "formats/Metadata.h"
#include "ui/widgets/WidgetSupport.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>

namespace velk::captions
{
using widgets::tr;
namespace meta = files::metadata;

namespace
{
// Drops the alpha byte and pads to six digits, so 0xFF00FF0A becomes "00FF0A" and not "FF0A".
juce::String hexRgb(uint32_t argb)
{
    return juce::String::toHexString(int(argb & 0xFFFFFF)).paddedLeft('0', 6).toUpperCase();
}

// A property that is not set gives an empty text, so callers that must tell the two apart ask
// hasProperty first.
juce::String propertyText(const PropertyContainer& properties, int id)
{
    return juce::String::fromUTF8(properties.getProperty<std::string>(id, std::string()).c_str());
}

juce::String secondsText(double seconds)
{
    return juce::String(seconds);
}
} // namespace

juce::String captionText(const Anchor& caption)
{
    return juce::String::fromUTF8(caption.getProperty<std::string>(Anchor::Text, std::string()).c_str());
}

juce::String captionActor(const Anchor& caption)
{
    return juce::String::fromUTF8(caption.getProperty<std::string>(Anchor::Actor, std::string()).c_str());
}

// The fallback is for a caption without a colour, and the callers differ: white for the XML and
// the markers, 0 for SubRip, which is written as 000000.
uint32_t captionColour(const Anchor& caption, uint32_t fallback)
{
    return caption.getProperty<uint32_t>(Anchor::Color, fallback);
}

int captionId(const Anchor& caption)
{
    return caption.getProperty<int>(Anchor::CaptionId, 0);
}

// Used by both the XML and the SubRip reader, so captions from either carry the same four
// properties. A length below 0 becomes 0.
std::shared_ptr<Anchor> makeCaption(int64_t position, int64_t length, int id, const juce::String& text,
                                    const juce::String& actor, uint32_t colour)
{
    auto caption = Anchor::create(AnchorType::Caption, position, std::max<int64_t>(0, length));
    caption->setFlag(true);
    caption->setProperty(Anchor::CaptionId, id, false);
    caption->setProperty(Anchor::Text, text.toStdString(), false);
    caption->setProperty(Anchor::Actor, actor.toStdString(), false);
    caption->setProperty(Anchor::Color, colour, false);
    return caption;
}

// Captions with the same start keep the order getAnchorList gave them. encodeSRT needs ascending
// starts: its inner loop stops at the first caption that starts at or past the interval's end.
AnchorList sortedCaptions(const AnchorSupport& anchors)
{
    std::vector<std::shared_ptr<Anchor>> list;
    for (auto& a : anchors.getAnchorList({AnchorType::Caption}))
        list.push_back(a);
    std::stable_sort(list.begin(), list.end(),
                     [](const auto& a, const auto& b) { return a->getPosition() < b->getPosition(); });
    return AnchorList(list.begin(), list.end());
}

// One table serves the XML attributes, written and read, and the project lines of the RTF, which
// follow its order. The attribute names are part of the file format: after renaming one, files
// already saved would lose that field on reading. The labels are keys that encodeRTF translates.
const std::vector<MetadataField>& captionMetadataFields()
{
    static const std::vector<MetadataField> fields = {
        {meta::Title, "title", "Title"},
        {meta::CaseNumber, "case-number", "Case number"},
        {meta::TranscribedBy, "transcribed-by", "Transcribed by"},
        {meta::Translator, "translator", "Translator"},
        {meta::Description, "description", "Description"},
        {meta::Client, "client", "Client"},
    };
    return fields;
}

// Times are seconds from the range's start. A range whose start equals its end sets no limit;
// otherwise captions outside it are left out and the others cut to it. At 48000 Hz with the range
// 48000 to 96000, a caption from 24000 to 72000 is cut to start at 48000 and written with begin 0
// and end 0.5. The rate must not be 0, and the range's start must not lie after its end, as
// std::clamp requires.
juce::String writeCaptionsXml(const PropertyContainer& clipProperties, const AnchorList& sorted, double sampleRate,
                              const types::Range<long long>& range)
{
    juce::XmlElement root("captions");
    // A field that is not set gets no attribute, so the reader can tell it from an empty one.
    for (const auto& field : captionMetadataFields())
        if (clipProperties.hasProperty(field.id))
            root.setAttribute(field.attribute, propertyText(clipProperties, field.id));
    const bool limited = range.start != range.end;
    for (const auto& caption : sorted)
    {
        long long p = caption->getPosition();
        long long e = caption->getEnd();
        if (limited)
        {
            // Both comparisons are strict, so a caption that just touches an edge of the range is
            // kept, with length 0.
            if (range.end < p || e < range.start)
                continue;
            p = std::clamp(p, range.start, range.end);
            e = std::clamp(e, range.start, range.end);
        }
        auto* element = root.createNewChildElement("caption");
        element->setAttribute("begin", secondsText(double(p - range.start) / sampleRate));
        element->setAttribute("end", secondsText(double(e - range.start) / sampleRate));
        element->setAttribute("id", captionId(*caption));
        element->setAttribute("text", captionText(*caption));
        element->setAttribute("actor", captionActor(*caption));
        element->setAttribute("color", "#" + hexRgb(captionColour(*caption, 0xFFFFFFFF)));
    }
    return root.toString();
}

// Gives no project when the text is not XML or has another root element. Missing attributes are no
// failure: a time then counts as 0 and a text is empty.
std::optional<CaptionProject> readCaptionsXml(const juce::String& text, double sampleRate)
{
    const auto document = PropertiesXml::parseXml(text);
    if (document == nullptr || document->getTagName() != "captions")
        return std::nullopt;
    CaptionProject project;
    for (const auto& field : captionMetadataFields())
        if (document->hasAttribute(field.attribute))
            project.metadata[field.id] = document->getStringAttribute(field.attribute);
    for (auto* element : document->getChildWithTagNameIterator("caption"))
    {
        // Nothing is placed before the document's start.
        const auto position = std::max<int64_t>(0, secondsToSamples(element->getDoubleAttribute("begin", 0.0), sampleRate));
        // The length is measured from the start after it was raised to 0, so begin -1 and end 2
        // give a caption from 0 to 2 seconds, not one of 3 seconds.
        const auto end = secondsToSamples(element->getDoubleAttribute("end", 0.0), sampleRate);
        uint32_t colour = 0;
        // Collects the hex digits and skips other characters, so "#1A2B3C" and "1A2B3C" read
        // alike. The alpha is then forced to FF, which gives 0xFF1A2B3C; a missing colour becomes
        // opaque black.
        for (auto p = element->getStringAttribute("color").getCharPointer(); !p.isEmpty();)
        {
            const int digit = juce::CharacterFunctions::getHexDigitValue(p.getAndAdvance());
            if (digit >= 0)
                colour = (colour << 4) | uint32_t(digit);
        }
        const auto idText = element->getStringAttribute("id").trimStart();
        const int id = int(TimeString::readLeadingNumber(idText, std::numeric_limits<int>::max()));
        project.captions.push_back(makeCaption(position, end > position ? end - position : 0, id,
                                               element->getStringAttribute("text"),
                                               element->getStringAttribute("actor"), colour | 0xFF000000u));
    }
    return project;
}

// Goes entry by entry: number line, time line, then text up to the next empty line. A time line
// without "-->" leaves start and end at 0, and the entry is still kept for its text. The offset
// reaches parseTime through the settings.
AnchorList readSubRip(const juce::String& text, double sampleRate, int64_t offset)
{
    juce::StringArray lines;
    lines.addLines(text); // at CR LF, LF or CR
    const auto settings = exchangeTimeSettings(hourMinSecCommaMs, offset);
    AnchorList captions;
    int i = 0;
    const int count = lines.size();
    while (i < count)
    {
        // Blank lines between entries (and before the first) are skipped.
        while (i < count && lines[i].trim().isEmpty())
            ++i;
        // An entry needs its number, its time line and one text line.
        if (i + 2 >= count)
            break;
        // The number is kept as the caption's id; the entries need not be numbered in order.
        const int id = int(TimeString::readLeadingNumber(lines[i], std::numeric_limits<int>::max()));
        const auto& timeLine = lines[i + 1];
        int64_t start = 0, end = 0;
        if (timeLine.contains("-->"))
        {
            parseTime(timeLine.upToFirstOccurrenceOf("-->", false, false).trim(), sampleRate, settings, start, false);
            parseTime(timeLine.fromFirstOccurrenceOf("-->", false, false).trim(), sampleRate, settings, end, false);
        }
        int j = i + 2;
        juce::StringArray textLines;
        // An empty line ends the text, but a line of blanks does not, unlike in the skip above.
        // The single blank that encodeSRT writes for a caption without text therefore counts as a
        // text line.
        while (j < count && lines[j].isNotEmpty())
            textLines.add(lines[j++]);
        if (textLines.isEmpty())
            break;
        // Joined before the tags are taken out, so a tag broken over two lines goes as well.
        juce::String body = textLines.joinIntoString("\r\n");
        // Tags out: "<" up to the next ">"; a "<" without one cuts the rest.
        TextBuilder plain;
        for (int at = 0;;)
        {
            const int open = body.indexOfChar(at, '<');
            if (open < 0)
            {
                plain << body.substring(at);
                break;
            }
            plain << body.substring(at, open);
            const int close = body.indexOfChar(open, '>');
            if (close < 0)
                break;
            // Continues just after the tag: "a<i>b</i>" is copied as the pieces "a" and "b".
            at = close + 1;
        }
        start = std::max<int64_t>(0, start);
        // Speaker and colour are not read from the entry, so each caption gets the translated
        // "Unknown" and opaque white. An end at or before the start gives length 0.
        captions.push_back(makeCaption(start, end > start ? end - start : 0, id, plain.toString(), tr("Unknown"), 0xFFFFFFFF));
        i = j;
    }
    return captions;
}

// Splits overlapping captions into consecutive intervals, each entry listing the captions that
// overlap its interval. A from 0 to 10 and B from 4 to 6 give three entries: 0 to 4 with A, 4 to 6
// with A and B, 6 to 10 with A. B then has no time left and adds no entry of its own. The list
// must be sorted by start.
juce::String encodeSRT(const AnchorList& list, double sampleRate, int64_t offset, bool withColours)
{
    const std::vector<std::shared_ptr<Anchor>> sorted(list.begin(), list.end());
    const auto settings = exchangeTimeSettings(hourMinSecCommaMs, offset);
    TextBuilder out;
    // End of the last entry written. Starting no earlier than this keeps entries from overlapping,
    // and it grows with each entry, so the loop moves on even while i stays on one long caption.
    long long last = 0;
    int counter = 1;
    size_t i = 0;
    while (i < sorted.size())
    {
        const long long p = sorted[i]->getPosition();
        const long long e = sorted[i]->getEnd();
        const long long start = std::max(last, p);
        long long intervalEnd = e;
        // Looks for the first later caption that cuts this interval short: by its start, or, if
        // that is not after the interval's start, by its end. Both are capped at this caption's
        // end.
        for (size_t j = i + 1; j < sorted.size(); ++j)
        {
            long long candidate = std::min(e, sorted[j]->getPosition());
            if (candidate <= start)
                candidate = std::min(e, sorted[j]->getEnd());
            if (candidate > start)
            {
                intervalEnd = candidate;
                break;
            }
            // Later captions start at or after this one's; once one starts
            // past the end, none gives a candidate after start.
            if (sorted[j]->getPosition() >= e && e <= start)
                break;
        }
        // False when earlier entries already cover this caption or its length is 0. The counter
        // stands still then, so the entry numbers have no gaps.
        if (start < intervalEnd)
        {
            out << juce::String(counter++) << "\r\n"
                << TimeString::format(start, sampleRate, settings, false) << " --> "
                << TimeString::format(intervalEnd, sampleRate, settings, false) << "\r\n";
            // Captions before i have ended by now, so the scan begins at i. Later ones can have
            // ended too, which the check inside the loop handles.
            for (size_t k = i; k < sorted.size() && sorted[k]->getPosition() < intervalEnd; ++k)
            {
                if (sorted[k]->getEnd() <= start)
                    continue;
                // An empty line ends an entry: the text keeps only its lines
                // with something on them, and is never an empty line itself.
                juce::StringArray kept;
                kept.addLines(captionText(*sorted[k]));
                kept.removeEmptyStrings(true);
                juce::String text = kept.joinIntoString("\r\n");
                // An empty line in this place would end the entry, and readSubRip stops at an
                // entry without a text line. With colours the font tags already fill the line.
                if (text.isEmpty() && !withColours)
                    text = " ";
                if (withColours)
                    out << "<font color=\"#" << hexRgb(captionColour(*sorted[k], 0)) << "\">" << text << "</font>";
                else
                    out << text;
                out << "\r\n";
            }
            out << "\r\n";
            last = intervalEnd;
        }
        // Stays on the caption until an interval has reached its end; until then the next pass
        // goes on from last.
        if (intervalEnd >= e)
            ++i;
    }
    return out.toString();
}

// The backslash has to go first: replaced later, it would double the backslashes just put before
// the braces. "{a}" becomes "\{a\}".
juce::String rtfEscape(const juce::String& text)
{
    return text.replace("\\", "\\\\").replace("{", "\\{").replace("}", "\\}");
}

juce::String rtfSevenBit(const juce::String& text)
{
    std::string out;
    out.reserve(text.getNumBytesAsUTF8() + 16);
    for (auto p = text.getCharPointer(); !p.isEmpty();)
    {
        const auto c = uint32_t(p.getAndAdvance());
        if (c < 128)
            out += char(c);
        else if (c <= 0xFFFF)
            out += "\\u" + std::to_string(int(int16_t(uint16_t(c)))) + "?";
    }
    return juce::String(out.c_str());
}

// Time(0) is the answer for an empty path and for a file that cannot be queried, so callers get no
// separate failure.
juce::Time fileCreationTime(const juce::File& file)
{
    const auto path = file.getFullPathName();
    if (path.isEmpty())
        return juce::Time(0);
    struct statx info {};
    if (statx(AT_FDCWD, path.toRawUTF8(), 0, STATX_BTIME | STATX_MTIME, &info) != 0)
        return juce::Time(0);
    // The mask tells which fields were filled in; not all file systems record a birth time, and
    // the modification time takes its place then.
    const auto& stamp = (info.stx_mask & STATX_BTIME) != 0 ? info.stx_btime : info.stx_mtime;
    // juce::Time counts milliseconds: 2 s and 500000000 ns give 2500.
    return juce::Time(juce::int64(stamp.tv_sec) * 1000 + stamp.tv_nsec / 1000000);
}

// Writes nested groups: the outer one opened at the top closes in the last line, so a brace added
// or removed in between needs its partner. Names, captions and translations go through rtfEscape,
// control words do not. The project block needs both a project and its clipProperties.
juce::String encodeRTF(const AnchorList& sorted, double sampleRate, const TimeFormatSettings& times,
                       const std::optional<TranscriptProject>& project)
{
    const juce::String nl = "\r\n";
    TextBuilder out;
    out << "{\\rtf1\\ansi{\\fonttbl\\f0\\fswiss Helvetica;}\\f0\\pard" << nl;
    const auto label = [](const juce::String& name) { return "{\\b " + rtfEscape(tr(name.toRawUTF8())) + ":\\tab}"; };
    if (project && project->clipProperties != nullptr)
    {
        // The negative first-line indent cancels the left indent, so labels begin at the margin,
        // and the text after the tab, with its wrapped lines, stands in a column at 2800. The
        // caption list below uses the same layout.
        out << "{\\fi-2800\\li2800" << nl;
        out << "{\\fs40\\b " << rtfEscape(tr("Project Information")) << "\\par}\\par" << nl;
        for (const auto& field : captionMetadataFields())
            out << label(field.label) << rtfEscape(propertyText(*project->clipProperties, field.id)) << "\\par" << nl;
        out << label("Creation date") << project->created.formatted("%Y-%m-%d") << "\\par" << nl;
        out << label("Revision") << "\\par" << nl;
        out << label("Revision date") << project->today.formatted("%Y-%m-%d") << "\\par" << nl;
        out << label("Source file") << rtfEscape(project->sourcePath) << "\\par" << nl;
        out << "}\\par\\par" << nl;
    }
    out << "{\\fs40\\b " << rtfEscape(tr("Transcription")) << "\\par}\\par" << nl;
    out << "{\\fi-2800\\li2800" << nl;
    for (const auto& caption : sorted)
    {
        out << "{\\fs20 " << TimeString::format(caption->getPosition(), sampleRate, times, false) << " \\u8211? "
            << TimeString::format(caption->getEnd(), sampleRate, times, false) << "}\\tab{\\b "
            << rtfEscape(captionActor(*caption)) << "}\\par" << nl;
        out << "\\tab " << rtfEscape(captionText(*caption)) << "\\par" << nl;
        out << "\\par" << nl;
        out << "{\\pard {\\*\\do\\dobxcolumn\\dobypara\\dodhgt\\dpline\\dpxsize9200\\dplinesolid\\dplinew12}\\par}" << nl;
    }
    out << "}" << nl << "}";
    return rtfSevenBit(out.toString());
}

// A title, if set, comes first with an empty line after it. The captions follow with a blank after
// each, the last included.
juce::String encodePlainText(const AnchorList& sorted, const PropertyContainer* clipProperties)
{
    TextBuilder out;
    if (clipProperties != nullptr)
        if (const auto title = propertyText(*clipProperties, meta::Title); title.isNotEmpty())
            out << title << "\r\n\r\n";
    for (const auto& caption : sorted)
        out << captionText(*caption) << " ";
    return out.toString();
}

// Picks the palette colour nearest in hue; saturation and brightness play no part. The first entry
// gives the plain "0xffffffff", the others are written with blue first and red last, so 0xFFFF0000
// becomes "0x000000ff".
juce::String markerColour(uint32_t argb)
{
    static const uint32_t palette[] = {0xFFFF6B06, 0xFFFF0000, 0xFFFFFF00, 0xFF087305,
                                       0xFF0873D5, 0xFFE34208, 0xFF632466};
    const float hue = juce::Colour(argb).getHue();
    int best = 0;
    // Larger than any distance between hues, so the first entry is always taken; on a tie the
    // earlier entry stays.
    float bestDistance = 2.0f;
    for (int i = 0; i < int(std::size(palette)); ++i)
    {
        float d = std::abs(hue - juce::Colour(palette[i]).getHue());
        // Hue runs in a circle from 0 to 1, so 0.95 and 0.05 are 0.1 apart, not 0.9.
        d = std::min(d, 1.0f - d);
        if (d < bestDistance)
        {
            bestDistance = d;
            best = i;
        }
    }
    if (best == 0)
        return "0xffffffff";
    const auto c = palette[best];
    return juce::String::formatted("0x00%02x%02x%02x", unsigned(c & 0xFF), unsigned((c >> 8) & 0xFF),
                                   unsigned((c >> 16) & 0xFF));
}

juce::String writeCaptionMarkers(const AnchorList& rows, double sampleRate, int64_t offset, const juce::Time& now)
{
    // The comment is the caption text, which is the anchor's name already.
    return writeKalvio(rows, {sampleRate, offset}, now,
                       [](const Anchor& a) { return markerColour(captionColour(a, 0xFFFFFFFF)); });
}

namespace
{
// Adds to the captions the clip already has. The metadata holds just the fields the file carried,
// so the clip's other properties keep their values.
void appendCaptions(audio::AudioClip& clip, const CaptionProject& project)
{
    // An import adds no undo step.
    clip.initChange(false, tr("Import captions").toStdString());
    for (const auto& [id, value] : project.metadata)
        clip.setProperty(id, value.toStdString(), true);
    for (const auto& caption : project.captions)
        static_cast<AnchorSupport&>(clip).addAnchor(caption);
    clip.commitChange();
}
} // namespace

// Parsing is finished before the clip is touched, so false means the clip is unchanged.
bool loadCaptionsFile(audio::AudioClip& clip, const juce::File& file)
{
    const auto text = readTextFile(file);
    if (!text)
        return false;
    const auto project = readCaptionsXml(*text, clip.getAudioFormat().sampleRate);
    if (!project)
        return false;
    appendCaptions(clip, *project);
    return true;
}

// Fails only for a file that cannot be read; a text without entries returns true and adds no
// captions.
bool loadSubRipFile(audio::AudioClip& clip, const juce::File& file, int64_t offset)
{
    const auto text = readTextFile(file);
    if (!text)
        return false;
    CaptionProject project;
    project.captions = readSubRip(*text, clip.getAudioFormat().sampleRate, offset);
    appendCaptions(clip, project);
    return true;
}

// A range whose start equals its end saves all captions. The error text is not passed on; the
// caller learns just whether the file was written.
bool saveCaptionsFile(const audio::AudioClip& clip, const juce::File& file, const types::Range<long long>& range)
{
    const auto text = writeCaptionsXml(clip, sortedCaptions(clip), clip.getAudioFormat().sampleRate, range);
    juce::String error;
    return writeTextFileSafely(file, text, TextEncoding::utf8, error);
}
} // namespace velk::captions
