/*
 * Writes a clip's undo history as an HTML report, with selection and processor state files beside
 * it. Report collects the page in memory, and while it walks through the steps it writes their
 * side files, whose names must be known for the links. The page itself is written last. Each file
 * goes through writeReplacing, so a failed write does not leave a half-written target. A side file
 * that fails does not stop the report, but its error is handed back at the end.
 */
#include "waveeditor/AuditTrail.h"

#include "Applications/Tessiva/BaseApplication.h"
#include "Applications/Tessiva/ShellFiles.h"
#include "core/Localization.h"
#include "core/files/MemoryStream.h"
#include "document/AudioClip.h"
#include "formats/Metadata.h"
#include "ui/widgets/TimeString.h"
#include "waveeditor/ClipFiles.h"
#include "waveeditor/SelectionFile.h"

#include <cmath>
#include <iomanip>
#include <locale>
#include <sstream>

namespace velk
{
namespace
{
namespace md = files::metadata;

juce::String tr(const char* text)
{
    return juce::String::fromUTF8(localization::translate(text).c_str());
}

juce::String utf8(const std::string& text)
{
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}

// As a stream prints a double by default: six significant digits, general
// notation (440, 1234.57, 1.23457e+06).
juce::String general(double value)
{
    std::ostringstream out;
    // A new stream takes the global locale, which may write a decimal comma or group digits. In
    // the points of a polygon, where a comma separates x from y, that would change the drawing.
    out.imbue(std::locale::classic());
    out << value;
    return out.str();
}

juce::String oneDecimal(double value)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    // Fixed notation keeps large values free of exponents: 20000 gives 20000.0 and 440.26 gives
    // 440.3.
    out << std::fixed << std::setprecision(1) << value;
    return out.str();
}

// Writes the bytes to a temporary sibling and renames it over the target.
bool writeReplacing(const juce::File& target, const void* data, size_t size, juce::String& error)
{
    // Sets the error and returns false, so each failure below can leave with a single return.
    const auto fail = [&](const juce::String& reason) {
        error = tr("Unable to write the file") + " " + target.getFullPathName() + ": " + reason;
        return false;
    };
    const juce::File folder = target.getParentDirectory();
    if (!folder.isDirectory())
        return fail(tr("The folder does not exist."));
    // The temporary file is deleted when this object goes out of scope, so the early returns below
    // leave the target untouched and no remains beside it.
    juce::TemporaryFile temporary(target, juce::TemporaryFile::useHiddenFile);
    {
        // The inner block closes the stream before the rename, since Windows does not replace a
        // file from one that is still open.
        juce::FileOutputStream out(temporary.getFile());
        if (!out.openedOk())
            return fail(out.getStatus().getErrorMessage());
        // An empty file skips the write, as the stream expects a valid pointer and there is
        // nothing to put out.
        if (size > 0 && !out.write(data, size))
            return fail(out.getStatus().getErrorMessage());
        // The stream buffers, so an error such as a full disk may appear only when the rest is
        // flushed. The status is therefore tested after this call.
        out.flush();
        if (out.getStatus().failed())
            return fail(out.getStatus().getErrorMessage());
    }
    if (!temporary.overwriteTargetFileWithTemporary())
        return fail(tr("The file could not be replaced."));
    return true;
}

bool writeText(const juce::File& target, const juce::String& text, juce::String& error)
{
    // The pointer belongs to text and stays valid while text is unchanged. The byte count leaves
    // out the closing zero, so none lands in the file.
    const auto bytes = text.toRawUTF8();
    return writeReplacing(target, bytes, text.getNumBytesAsUTF8(), error);
}

// Returns exactly one entry for each of the count channels, whatever the length of the stored
// selection, so callers can index it by the format's channels. A negative count gives an empty
// result.
ChannelSelection selectedChannels(const Selection& selection, int count)
{
    const ChannelSelection stored = selection.getChannelSelection();
    ChannelSelection channels;
    channels.resize(static_cast<size_t>(std::max(count, 0)), true);
    for (int i = 0; i < count; ++i)
        channels[size_t(i)] = stored.isChannelSelected(i);
    return channels;
}

// Builds one report: the constructor takes what the clip and the editing settings say about format
// and time display, and write does the rest. The text only grows and is not reset, so an object
// serves for a single call of write. The clip must not be null, which exportAuditLog checks before
// it creates one.
class Report
{
public:
    Report(const std::shared_ptr<audio::AudioClip>& c, const juce::File& file) : clip(c), reportFile(file)
    {
        format = clip->getAudioFormat();
        const auto editing = BaseApplication::getEditingSettings();
        // Without editing settings the time mode keeps the default of TimeFormatSettings.
        if (editing != nullptr)
            timeFormat.timeMode = TimeMode(editing->getProperty<int>(editing_settings::timeMode, 0));
        // The tempo comes from the clip's metadata and may be unusable: NaN, infinity and values
        // below 1 are replaced by 120, and a meter numerator of 0 becomes 1 below.
        const float tempo = clip->getProperty<float>(md::Tempo, 120.0f);
        timeFormat.beatsPerMinute = std::isfinite(tempo) && tempo >= 1.0f ? double(tempo) : 120.0;
        timeFormat.beatsPerBar = std::max(1, clip->getProperty<int>(md::MeterNumerator, 4));
        timeFormat.sampleOffset = 0;
    }

    bool write(juce::String& error)
    {
        head();
        source();
        // A copy: writing the step files must not see a changing list.
        const std::list<ChangeManager::ContentState> steps = clip->getUndoStates();
        int n = 1;
        for (const auto& step : steps)
            writeStep(n++, step);
        text << "</body>\n</html>\n";
        // Every LF goes out as CRLF.
        std::vector<char> bytes;
        // Leaves room for the added CR bytes, one for every 16 bytes of text: 1600000 bytes
        // reserve 1700000. With more line breaks than that the vector grows by itself.
        bytes.reserve(text.getDataSize() + text.getDataSize() / 16);
        const char* data = static_cast<const char*>(text.getData());
        for (size_t i = 0; i < text.getDataSize(); ++i)
        {
            if (data[i] == '\n')
                bytes.push_back('\r');
            bytes.push_back(data[i]);
        }
        if (!writeReplacing(reportFile, bytes.data(), bytes.size(), error))
            return false;
        // The report is already on disk here. The result is still false, so that the caller learns
        // of a side file that could not be written.
        if (stepError.isNotEmpty())
        {
            error = stepError;
            return false;
        }
        return true;
    }

private:
    static juce::String cell(const juce::String& value) { return "<td style=\"width:50%\">" + value + "</td>"; }

    // Escapes the label but not the value, because some values are links or drawings. Callers must
    // escape plain text before they pass it in.
    void row(const char* label, const juce::String& valueHtml)
    {
        text << "<tr>" << cell(AuditTrail::escapeHtml(tr(label) + ":")) << cell(valueHtml) << "</tr>\n";
    }

    void header(const char* label)
    {
        text << "<tr><th colspan=\"2\">" << AuditTrail::escapeHtml(tr(label)) << "</th></tr>\n";
    }

    void head()
    {
        // The page declares UTF-8, which is how the stream writes juce strings.
        text << "<!DOCTYPE html>\n"
             << "<html lang=\"en\" xmlns=\"http://www.w3.org/1999/xhtml\">\n"
             << "<head>\n<meta charset=\"utf-8\"/>\n"
             << "<title>" << AuditTrail::escapeHtml(tr("Audit Trail")) << "</title>\n"
             << "<style>\n"
             << "body { font-family: arial, sans-serif; }\n"
             << "table { font-family: arial, sans-serif; border-collapse: collapse; width: 100%; }\n"
             << "td, th { border: 1px solid #dddddd; text-align: left; padding: 8px; vertical-align: top; }\n"
             << "th { background-color: #f2f1f1; }\n"
             << "</style>\n</head>\n<body>\n"
             << "<h1>" << AuditTrail::escapeHtml(tr("Audit Trail")) << "</h1>\n";
    }

    void source()
    {
        text << "<table>\n";
        header("Source File");
        const std::string path = clip->getProperty(audio::AudioClip::FilePathProperty, std::string());
        // An empty path shows as unknown, while the metadata rows below are left out when the clip
        // lacks the property.
        row("File path", AuditTrail::escapeHtml(path.empty() ? tr("Unknown") : utf8(path)));
        const std::pair<int, const char*> texts[] = {
            {md::Title, "Title"}, {md::Copyright, "Copyright"}, {md::Description, "Description"}};
        for (const auto& [id, label] : texts)
            if (clip->hasProperty(id))
                row(label, AuditTrail::escapeHtml(utf8(clip->getProperty(id, std::string()))));
        text << "</table>\n";
    }

    // Writes the heading and, for a step that recorded a selection, a table and the side files. A
    // step without one ends after its heading. Values shown as text are escaped before they reach
    // row or the stream.
    void writeStep(int n, const ChangeManager::ContentState& step)
    {
        const auto& record = step.propertySnapshot;
        text << "<h2>" << AuditTrail::escapeHtml(juce::String(n) + ". " + utf8(step.name)) << "</h2>\n";
        if (!record.hasProperty(audio::AudioClipCommandInfo::SelectionProperty))
            return;
        const Selection selection =
            record.getProperty<Selection>(audio::AudioClipCommandInfo::SelectionProperty, Selection());

        text << "<table>\n";
        header("Selection");
        if (selection.hasTimeRange)
            row("Time range", AuditTrail::escapeHtml(time(selection.timeRange.start) + " - "
                                                     + time(selection.timeRange.end)));
        const auto band = selection.getFrequencyRange();
        if (selection.hasFrequencyRange)
            row("Frequency range",
                AuditTrail::escapeHtml(oneDecimal(band.start) + " Hz - " + oneDecimal(band.end) + " Hz"));
        juce::StringArray names;
        // selectedChannels returns as many entries as the format has channels, so the index in the
        // loop stays in range.
        const auto channels = selectedChannels(selection, format.getNumOfChannels());
        for (int i = 0; i < format.getNumOfChannels(); ++i)
            if (channels[size_t(i)])
                names.add(SelectionFile::speakerName(format, i));
        row("Selected channels", AuditTrail::escapeHtml(names.joinIntoString(", ")));

        // File names hold no folder separators or control characters.
        const juce::String base = utf8(ClipFiles::makeLegalFileName(
            (tr("Step") + " " + juce::String(n) + " - " + utf8(step.name)).toStdString()));
        const juce::File selectionFile = AuditTrail::getUniqueSiblingFile(reportFile, base, ".tvsel");
        juce::String error;
        if (!AuditTrail::exportSelectionFile(selectionFile, selection, format, error))
            noteError(error);

        // The drawing itself is the link to the selection file. The row appears only for a
        // selection with a frequency range or a shape, while the file is written for any recorded
        // selection.
        if (selection.hasFrequencyRange || selection.hasFilterShape())
            row("Time/frequency filtering", "<a href=\"" + link(selectionFile) + "\">" + drawing(selection) + "</a>");

        if (record.hasProperty(audio::AudioClipCommandInfo::ProcessorProperty))
        {
            const auto data = record.getProperty<audio::ProcessorStateData>(
                audio::AudioClipCommandInfo::ProcessorProperty, audio::ProcessorStateData());
            header("Parameter Settings");
            // Parameters not marked valid are left out of the table; the state file is written
            // from the whole data.
            for (const auto& parameter : data.parameters)
                if (parameter.isValid)
                    text << "<tr><td>" << AuditTrail::escapeHtml(utf8(parameter.name) + ":") << "</td><td>"
                         << AuditTrail::escapeHtml(utf8(parameter.valueText)) << "</td></tr>\n";
            const juce::File stateFile = AuditTrail::getUniqueSiblingFile(reportFile, base, ".tvstate");
            if (!AuditTrail::exportProcessorState(stateFile, data, error))
                noteError(error);
            row("Processor state file", "<a href=\"" + link(stateFile) + "\">"
                                            + AuditTrail::escapeHtml(stateFile.getFileName()) + "</a>");
        }
        text << "</table>\n";
    }

    // Uses the bare file name, so the links are relative and go on working when the report is
    // moved together with its side files. The name "Step 1 - Gain.tvsel" becomes
    // "Step%201%20-%20Gain.tvsel".
    static juce::String link(const juce::File& file)
    {
        return AuditTrail::escapeHtml(AuditTrail::percentEncode(file.getFileName()));
    }

    juce::String time(long long position) const
    {
        return TimeString::format(position, format.sampleRate, timeFormat, false);
    }

    // The shape in a 400 x 200 box over the selection's ranges. A range of no
    // width has no finite coordinates: its polygons then have no points.
    static juce::String drawing(const Selection& selection)
    {
        const double t0 = double(selection.timeRange.start);
        const double t1 = double(selection.timeRange.end);
        const auto band = selection.getFrequencyRange();
        const double f0 = band.start;
        const double f1 = band.end;
        juce::MemoryOutputStream svg;
        svg << "<svg width=\"400\" height=\"200\">";
        bool open = false;
        for (const auto& command : selection.getFilterShape().getCommandList())
        {
            // A new path closes a polygon that is still open. The command then goes on to the code
            // below, because its own position is the polygon's first point.
            if (command.type == audio::TimeFrequencyGeometry::Command::StartPath)
            {
                if (open)
                    svg << "\"/>";
                svg << "<polygon style=\"fill:lightgrey;stroke:none\" points=\"";
                open = true;
            }
            if (command.type == audio::TimeFrequencyGeometry::Command::EndPath)
            {
                if (open)
                    svg << "\"/>";
                open = false;
                continue;
            }
            // Points outside a path have no polygon to belong to.
            if (!open)
                continue;
            // Maps the selection's ranges onto the box. With samples 0 to 48000 and 1000 to 3000
            // Hz, a point at sample 12000 and 2500 Hz gives x = 100 and y = 200 - 0.75 * 200 = 50.
            // The subtraction turns the axis over, since y grows downwards in SVG.
            const double x = (double(command.sampleTime) - t0) / (t1 - t0) * 400.0;
            const double y = 200.0 - (double(command.frequency) - f0) / (f1 - f0) * 200.0;
            if (std::isfinite(x) && std::isfinite(y))
                svg << general(x) << "," << general(y) << " ";
        }
        // Closes a last path that had no end command, so the markup stays well formed.
        if (open)
            svg << "\"/>";
        svg << "</svg>";
        return svg.toUTF8();
    }

    // Keeps the first error only; later ones do not replace it.
    void noteError(const juce::String& error)
    {
        if (stepError.isEmpty())
            stepError = error;
    }

    std::shared_ptr<audio::AudioClip> clip;
    juce::File reportFile;
    audio::AudioFormat format;
    TimeFormatSettings timeFormat;
    // Grows by doubling: the report of a long history is megabytes.
    juce::MemoryOutputStream text;
    juce::String stepError;
};
} // namespace

// A null clip returns false and leaves error as it was. Otherwise false means that the report or
// at least one side file could not be written, with the reason in error.
bool AuditTrail::exportAuditLog(const std::shared_ptr<audio::AudioClip>& clip, const juce::File& reportFile,
                                juce::String& error)
{
    if (clip == nullptr)
        return false;
    Report report(clip, reportFile);
    return report.write(error);
}

// Describes a selection as XML, with times as whole sample positions and frequencies in Hz. The
// time and frequency elements appear only when the selection has such a range, but the channels
// element is there even when it is empty, so a reader can tell that no channel was selected.
std::unique_ptr<juce::XmlElement> AuditTrail::createSelectionXml(const Selection& selection,
                                                                 const audio::AudioFormat& format)
{
    auto root = std::make_unique<juce::XmlElement>("selection");
    if (selection.hasTimeRange)
    {
        auto* range = root->createNewChildElement("timerange");
        range->setAttribute("begin", juce::String(selection.timeRange.start));
        range->setAttribute("end", juce::String(selection.timeRange.end));
    }
    if (selection.hasFrequencyRange)
    {
        const auto band = selection.getFrequencyRange();
        auto* range = root->createNewChildElement("frequencyrange");
        range->setAttribute("begin", oneDecimal(band.start));
        range->setAttribute("end", oneDecimal(band.end));
    }
    auto* channelList = root->createNewChildElement("channels");
    const auto channels = selectedChannels(selection, format.getNumOfChannels());
    for (int i = 0; i < format.getNumOfChannels(); ++i)
        if (channels[size_t(i)])
            channelList->createNewChildElement(SelectionFile::channelTag(SelectionFile::speakerName(format, i)));
    // The same condition decides in writeStep whether the drawing is shown. A frequency range
    // alone is enough, so the element can be empty when the shape has no commands.
    if (selection.hasFrequencyRange || selection.hasFilterShape())
    {
        auto* shape = root->createNewChildElement("filtershape");
        for (const auto& command : selection.getFilterShape().getCommandList())
        {
            using Command = audio::TimeFrequencyGeometry::Command;
            // An end command becomes an element without attributes, as it carries no point of its
            // own.
            if (command.type == Command::EndPath)
            {
                shape->createNewChildElement("endpath");
                continue;
            }
            if (command.type != Command::StartPath && command.type != Command::AddLine)
                continue;
            auto* point = shape->createNewChildElement(command.type == Command::StartPath ? "startpath" : "addline");
            point->setAttribute("sampleindex", juce::String(command.sampleTime));
            // Six significant digits, so 12345.67 is stored as 12345.7.
            point->setAttribute("frequency", general(double(command.frequency)));
        }
    }
    return root;
}

bool AuditTrail::exportSelectionFile(const juce::File& file, const Selection& selection,
                                     const audio::AudioFormat& format, juce::String& error)
{
    // By default toString adds an XML header that names UTF-8, which matches the bytes writeText
    // puts out.
    return writeText(file, createSelectionXml(selection, format)->toString(), error);
}

bool AuditTrail::exportProcessorState(const juce::File& file, const audio::ProcessorStateData& data,
                                      juce::String& error)
{
    // Data without a state object is passed on as an empty state, so the identifier alone can
    // still be written.
    const std::vector<uint8_t> state = data.state != nullptr ? data.state->toVector() : std::vector<uint8_t>();
    const std::vector<uint8_t> bytes = shellfiles::writeProcessorState(data.identifier, state);
    // No bytes means that the file content could not be built, and no file is created or replaced
    // then.
    if (bytes.empty())
    {
        error = tr("Unable to write the file") + " " + file.getFullPathName();
        return false;
    }
    return writeReplacing(file, bytes.data(), bytes.size(), error);
}

// Tries the plain name, then adds a number from 2 upwards: if "Step 1 - Gain.tvsel" exists, the
// next is "Step 1 - Gain (2).tvsel". It only looks and creates nothing, so a caller must write the
// file before asking for the same name again. The base name must hold no folder separators, since
// getChildFile would follow them.
juce::File AuditTrail::getUniqueSiblingFile(const juce::File& file, const juce::String& baseName,
                                            const juce::String& extension)
{
    const juce::File folder = file.getParentDirectory();
    juce::File candidate = folder.getChildFile(baseName + extension);
    for (int n = 2; candidate.exists(); ++n)
        candidate = folder.getChildFile(baseName + " (" + juce::String(n) + ")" + extension);
    return candidate;
}

// Replaces the characters with a meaning in HTML, both quotes included, so the result fits element
// text and quoted attributes. One pass over the source keeps the ampersands of the new entities
// from being escaped again: "a<b & c" becomes "a&lt;b &amp; c". Escaping a text twice would show
// the entities to the reader.
juce::String AuditTrail::escapeHtml(const juce::String& text)
{
    juce::String out;
    out.preallocateBytes(text.getNumBytesAsUTF8() + 16);
    for (auto p = text.getCharPointer(); !p.isEmpty(); ++p)
    {
        switch (*p)
        {
            case '&': out << "&amp;"; break;
            case '<': out << "&lt;"; break;
            case '>': out << "&gt;"; break;
            case '"': out << "&quot;"; break;
            case '\'': out << "&#39;"; break;
            default: out << juce::String::charToString(*p); break;
        }
    }
    return out;
}

// Encodes the UTF-8 bytes one by one, so a character beyond ASCII gives several groups: é is C3 A9
// and becomes %C3%A9. The slash is encoded too, so this suits a single file name and not a whole
// path.
juce::String AuditTrail::percentEncode(const juce::String& text)
{
    static const char* hex = "0123456789ABCDEF";
    juce::String out;
    for (const char* p = text.toRawUTF8(); *p != 0; ++p)
    {
        // Plain char may be signed; without the cast, bytes from 0x80 up could give negative
        // indexes into hex below.
        const auto byte = static_cast<unsigned char>(*p);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9')
            || byte == '-' || byte == '.' || byte == '_' || byte == '~')
            out << juce::String::charToString(juce::juce_wchar(byte));
        else
            out << "%" << juce::String::charToString(juce::juce_wchar(hex[byte >> 4]))
                << juce::String::charToString(juce::juce_wchar(hex[byte & 15]));
    }
    return out;
}
} // namespace velk
