/*
 * Builds the presets menu of a hosted plug-in and carries out its choices: switching a program, or
 * loading and saving a preset file. A choice runs from showPresetsMenu through
 * choosePresetsMenuItem to selectProgram, loadPresetFile or savePresetFile. For files,
 * presetFileType picks the VST3 or LV2 routine and guarantees the live plug-in instance on which
 * those routines rely. A loaded file is read whole and checked against the plug-in's own identity
 * before the instance receives it, while saved bytes go through replaceFile. The one piece of
 * state shared between calls is presetsMenuHook.
 */
#include "engine/ui/PluginPresets.h"

#include "core/Localization.h"
#include "engine/HostedPluginFormats.h"
#include "engine/HostedPluginProcessor.h"
#include "engine/ui/ApplyProcessorComponent.h"
#include "engine/ui/EngineAlerts.h"
#include "workspace/NativeFileChooser.h"

#include <algorithm>
#include <cctype>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>
#include <optional>

// The Turtle reader of the LV2 host library compiled into the framework's
// hosting module.
#include <juce_audio_processors/format_types/LV2_SDK/serd/serd/serd.h>

namespace velk::audio::presets
{
std::function<void(const juce::PopupMenu&, std::function<void(int)>)> presetsMenuHook;

namespace
{
juce::String tr(const char* text)
{
    return juce::String(localization::translate(text));
}

// Turtle needs a prefix declared before its first use, so saveLv2Preset puts this block in front
// of the state text. The closing blank line separates it from the first statement.
constexpr const char* lv2Prefixes = "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
                                    "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                    "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                                    "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
                                    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                                    "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
                                    "@prefix xsd: <http://www.w3.org/2001/XMLSchema#> .\n\n";
// Little-endian whatever the machine's byte order, and p needs no alignment. The bytes 01 02 00 00
// give 1 + 2 * 256 = 513. Each byte is widened before its shift, so a high top byte does not land
// in a signed int's sign bit.
std::uint32_t readU32(const unsigned char* p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

std::uint64_t readU64(const unsigned char* p)
{
    return std::uint64_t(readU32(p)) | (std::uint64_t(readU32(p + 4)) << 32);
}

// The file's bytes when it is a regular file within the size limit; read
// with a bound, so a file that grows meanwhile is refused too.
std::optional<juce::MemoryBlock> readBoundedFile(const juce::File& file)
{
    // The early size test spares reading a file that is plainly too large; the tests after the
    // read are the ones that count, as the size may change in between.
    if (!file.existsAsFile() || file.getSize() > maximumPresetFileSize)
        return std::nullopt;
    juce::FileInputStream stream(file);
    if (!stream.openedOk())
        return std::nullopt;
    juce::MemoryBlock block;
    // Asking for one byte more than the limit tells a file of exactly the limit, which is
    // accepted, from a longer one, which yields limit + 1 bytes and is refused.
    const auto read = stream.readIntoMemoryBlock(block, maximumPresetFileSize + 1);
    if (std::int64_t(read) > maximumPresetFileSize || !stream.isExhausted())
        return std::nullopt;
    return block;
}

// Writes the bytes to a temporary file beside the target and renames it over
// the target; the target is untouched when anything fails.
bool replaceFile(const juce::File& target, const void* data, std::size_t size)
{
    // Empty data counts as a failure, so a plug-in that delivers nothing cannot wipe an existing
    // preset.
    if (size == 0 || target.isDirectory())
        return false;
    juce::TemporaryFile temporary(target, juce::TemporaryFile::useHiddenFile);
    {
        // The inner scope closes the stream before the rename below; some systems refuse to move
        // or replace a file that is still open.
        juce::FileOutputStream out(temporary.getFile());
        if (!out.openedOk() || !out.write(data, size))
            return false;
        // Buffered bytes may meet a full disk as late as the flush, so the stream's status is read
        // after it and not just after write().
        out.flush();
        if (out.getStatus().failed())
            return false;
    }
    return temporary.overwriteTargetFileWithTemporary();
}

// For an LV2 plug-in the description's identifier is its URI. Empty without an instance, which
// callers treat as a failure.
juce::String pluginUri(const JuceProcessorWrapper& plugin)
{
    return plugin.pluginInstance != nullptr ? plugin.pluginInstance->getPluginDescription().fileOrIdentifier
                                            : juce::String();
}

// A Turtle string literal.
juce::String turtleString(const juce::String& text)
{
    // The quotation mark and the backslash would end or alter the literal, and a raw line break is
    // not allowed in a short string. A preset named Big "A" becomes "Big \"A\"", with the outer
    // quotation marks included.
    juce::String out("\"");
    for (auto c : text)
    {
        if (c == '"' || c == '\\')
            out << '\\' << juce::String::charToString(c);
        else if (c == '\n')
            out << "\\n";
        else if (c == '\r')
            out << "\\r";
        else if (c == '\t')
            out << "\\t";
        else
            out << juce::String::charToString(c);
    }
    return out + "\"";
}

// A relative IRI for a file name, with every byte outside the unreserved set
// percent-encoded.
juce::String relativeIri(const juce::String& name)
{
    juce::String out;
    // Works on UTF-8 bytes and not on characters, as percent-encoding requires: "My Pad.ttl"
    // becomes "My%20Pad.ttl", and an e with an acute accent, the bytes C3 A9, becomes "%C3%A9".
    const char* bytes = name.toRawUTF8();
    for (std::size_t i = 0; bytes[i] != '\0'; ++i)
    {
        const auto c = static_cast<unsigned char>(bytes[i]);
        // The c < 0x80 test keeps bytes of multi-byte characters out, whatever the character test
        // says about them.
        if (juce::CharacterFunctions::isLetterOrDigit(char(c)) && c < 0x80)
            out << juce::String::charToString(juce::juce_wchar(c));
        else if (c == '-' || c == '.' || c == '_' || c == '~')
            out << juce::String::charToString(juce::juce_wchar(c));
        else
            out << "%" << juce::String::toHexString(int(c)).paddedLeft('0', 2).toUpperCase();
    }
    return out;
}

// Loads the folder holding a new bundle into the host's LV2 format, so that
// the next instance lists the preset at once (bundles loaded before stay).
void loadBundleFolder(const JuceProcessorWrapper& plugin, const juce::File& bundle)
{
    // Without a factory or a format manager the bundle stays on disk but is not loaded now; the
    // save still counts as done.
    const auto& factory = plugin.getPluginFactory();
    auto* formats = factory != nullptr ? factory->getFormatManager() : nullptr;
    if (formats == nullptr)
        return;
    // The search is run for its effect on the format, so its result is dropped. It gets the folder
    // that contains the bundle, not the bundle itself, and searches recursively.
    for (auto* format : formats->getFormats())
        if (format != nullptr && format->getName() == hosting::lv2FormatName)
            format->searchPathsForPlugins(juce::FileSearchPath(bundle.getParentDirectory().getFullPathName()), true);
}

bool saveLv2Preset(JuceProcessorWrapper& plugin, const juce::File& file)
{
    // Dereferenced without a test: savePresetFile comes here only after presetFileType has found
    // an instance.
    auto& instance = *plugin.pluginInstance;
    const juce::String uri = pluginUri(plugin);
    const juce::String name = file.getFileNameWithoutExtension();
    if (uri.isEmpty() || name.isEmpty())
        return false;

    juce::MemoryBlock state;
    instance.getStateInformation(state);
    juce::String text = juce::String::fromUTF8(static_cast<const char*>(state.getData()), int(state.getSize()));
    // The framework names every saved state after the plug-in; each preset
    // gets a subject of its own, so that presets never merge.
    const juce::String savedSubject = "<" + uri + "/savedState>";
    // Without the expected subject the replacement below would change nothing, and the manifest
    // would point at a subject that the state file does not define.
    if (text.isEmpty() || !text.contains(savedSubject))
        return false;
    // A new UUID is drawn on each save, even when a preset of the same name is overwritten. The
    // state file and the manifest must both use this one string, since it is what links them.
    const juce::String subject = "<urn:uuid:" + juce::Uuid().toDashedString() + ">";
    // The framework's text uses the usual prefixes without declaring them.
    text = lv2Prefixes + text.replace(savedSubject, subject);
    // The label predicate is written as a full IRI and so does not depend on any prefix.
    text << "\n" << subject << " <http://www.w3.org/2000/01/rdf-schema#label> " << turtleString(name) << " .\n";

    // An existing bundle folder is reused, so saving under the same name replaces its two files
    // and leaves other files in the folder alone.
    const juce::File bundle = lv2PresetBundle(file);
    if (!bundle.isDirectory() && !bundle.createDirectory())
        return false;
    const juce::String ttlName = name + ".ttl";
    juce::String manifest;
    manifest << "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
             << "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
             << "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n\n"
             << subject << "\n"
             << "    a pset:Preset ;\n"
             << "    lv2:appliesTo <" << uri << "> ;\n"
             << "    rdfs:label " << turtleString(name) << " ;\n"
             << "    rdfs:seeAlso <" << relativeIri(ttlName) << "> .\n";

    // Both texts are converted to UTF-8 first, so that the sizes passed on are byte counts and not
    // character counts.
    const auto ttl = text.toStdString();
    const auto man = manifest.toStdString();
    // The state file goes first and the manifest last. If the first write fails in a new bundle,
    // no manifest exists that announces a missing file.
    if (!replaceFile(bundle.getChildFile(ttlName), ttl.data(), ttl.size())
        || !replaceFile(bundle.getChildFile("manifest.ttl"), man.data(), man.size()))
        return false;
    loadBundleFolder(plugin, bundle);
    return true;
}

} // namespace

// Walks the text once without parsing it. Each inner loop looks ahead at p[1] and leaves p on the
// last character it consumed, so the outer ++p continues with the next one. "[ ( ) ]" gives 2, and
// "] [" gives 1.
std::size_t turtleNestingDepth(const char* text)
{
    if (text == nullptr)
        return 0;
    std::size_t depth = 0, deepest = 0;
    for (const char* p = text; *p != '\0'; ++p)
    {
        const char c = *p;
        if (c == '[' || c == '(')
            deepest = std::max(deepest, ++depth);
        else if (c == ']' || c == ')')
            depth -= depth > 0 ? 1 : 0;
        else if (c == '\\' && p[1] != '\0')
            ++p; // an escaped character of a name
        else if (c == '#')
        {
            // Stops before the line break, at which the comment ends.
            while (p[1] != '\0' && p[1] != '\n' && p[1] != '\r')
                ++p;
        }
        else if (c == '<')
        {
            // An IRI, up to its '>' or to a character none may hold (the
            // reader stops there too).
            while (p[1] != '\0' && p[1] != '>' && static_cast<unsigned char>(p[1]) > ' '
                   && std::strchr("<\"{}|^`", p[1]) == nullptr)
                ++p;
        }
        else if (c == '"' || c == '\'')
        {
            // A string, long (three quotes) or short (one line); escapes skip
            // the character after the backslash.
            const bool isLong = p[1] == c && p[2] == c;
            // For a long string this moves p to the third opening quote, so that p[1] is the first
            // character of the content.
            p += isLong ? 2 : 0;
            for (; p[1] != '\0'; ++p)
            {
                // Together with the loop's own ++p this passes both the backslash and the
                // character after it, so an escaped quote does not end the string.
                if (p[1] == '\\' && p[2] != '\0')
                    ++p;
                else if (!isLong && (p[1] == c || p[1] == '\n' || p[1] == '\r'))
                {
                    // A closing quote is consumed, but a line break is left to the outer loop. An
                    // unclosed short string therefore ends with its line, and brackets on the next
                    // line count again.
                    p += p[1] == c ? 1 : 0;
                    break;
                }
                else if (isLong && p[1] == c && p[2] == c && p[3] == c)
                {
                    p += 3;
                    break;
                }
            }
        }
    }
    return deepest;
}

std::string lv2PresetPluginUri(const char* text)
{
    if (text == nullptr || *text == '\0')
        return {};
    // The host library's reader recurses once per nested blank node or list.
    if (turtleNestingDepth(text) > maximumTurtleNesting)
        return {};
    // Every statement, URIs expanded and in angle brackets, blank nodes as
    // "_:id" and literals after a quotation mark.
    struct Reader
    {
        // Owned by this struct. The prefix callback fills it while the text is read, and expand()
        // looks short names up in it.
        SerdEnv* env = serd_env_new(nullptr);
        std::vector<std::array<std::string, 3>> statements;

        ~Reader() { serd_env_free(env); }

        // The leading "<", "_:" or quotation mark keeps the kinds apart, so a literal that merely
        // spells a URI cannot equal that URI in the comparisons below.
        std::string expand(const SerdNode* node) const
        {
            if (node == nullptr || node->buf == nullptr)
                return {};
            if (node->type == SERD_CURIE)
            {
                // The expanded node owns a new buffer, which is copied and then freed. A prefix
                // that was not declared leaves no buffer and yields an empty string.
                SerdNode full = serd_env_expand_node(env, node);
                std::string result;
                if (full.buf != nullptr)
                    result.append("<").append(reinterpret_cast<const char*>(full.buf), full.n_bytes).append(">");
                serd_node_free(&full);
                return result;
            }
            const char* bytes = reinterpret_cast<const char*>(node->buf);
            std::string result;
            if (node->type == SERD_URI)
                result.append("<").append(bytes, node->n_bytes).append(">");
            else
                result.append(node->type == SERD_BLANK ? "_:" : "\"").append(bytes, node->n_bytes);
            return result;
        }
        static SerdStatus prefix(void* handle, const SerdNode* name, const SerdNode* uri)
        {
            return serd_env_set_prefix(static_cast<Reader*>(handle)->env, name, uri);
        }
        static SerdStatus statement(void* handle, SerdStatementFlags, const SerdNode*, const SerdNode* subject,
                                    const SerdNode* predicate, const SerdNode* object, const SerdNode*,
                                    const SerdNode*)
        {
            auto* self = static_cast<Reader*>(handle);
            // The nodes belong to the reader and last just for this callback, hence the copies
            // into strings.
            self->statements.push_back({self->expand(subject), self->expand(predicate), self->expand(object)});
            return SERD_SUCCESS;
        }
        // Swallows the parser's messages, which would otherwise go to the error output; the status
        // returned by the read still reports the failure.
        static SerdStatus quiet(void*, const SerdError*) { return SERD_SUCCESS; }
    } reader;
    if (reader.env == nullptr)
        return {};
    SerdReader* serd = serd_reader_new(SERD_TURTLE, &reader, nullptr, nullptr, &Reader::prefix, &Reader::statement,
                                       nullptr);
    if (serd == nullptr)
        return {};
    // Strict mode makes malformed text an error instead of letting the parser tolerate it.
    serd_reader_set_strict(serd, true);
    serd_reader_set_error_sink(serd, &Reader::quiet, nullptr);
    const SerdStatus status = serd_reader_read_string(serd, reinterpret_cast<const std::uint8_t*>(text));
    serd_reader_free(serd);
    // Statements gathered before a syntax error are discarded, so a file that is valid just in
    // part is refused as a whole.
    if (status != SERD_SUCCESS)
        return {};

    // Exactly one preset, which applies to one plug-in.
    const std::string type = "<http://www.w3.org/1999/02/22-rdf-syntax-ns#type>";
    const std::string presetClass = "<http://lv2plug.in/ns/ext/presets#Preset>";
    const std::string appliesTo = "<http://lv2plug.in/ns/lv2core#appliesTo>";
    std::string preset;
    // Two passes are needed because a preset's appliesTo statement may stand before its type
    // statement. Repeating the type for the same subject is harmless; a second subject is refused.
    for (const auto& [subject, predicate, object] : reader.statements)
        if (predicate == type && object == presetClass)
        {
            if (!preset.empty() && preset != subject)
                return {};
            preset = subject;
        }
    std::string plugin;
    for (const auto& [subject, predicate, object] : reader.statements)
        if (!preset.empty() && subject == preset && predicate == appliesTo)
        {
            // The object must be a URI, not a blank node or a literal. Naming the same plug-in
            // twice is accepted, naming two different ones is not.
            if (object.size() < 2 || object.front() != '<' || (!plugin.empty() && plugin != object))
                return {};
            plugin = object;
        }
    // "<>" has length 2 and holds no URI, so it counts as no plug-in.
    if (plugin.size() <= 2)
        return {};
    return std::string(plugin.begin() + 1, plugin.end() - 1);
}

namespace
{
bool loadLv2Preset(JuceProcessorWrapper& plugin, const juce::File& file)
{
    const auto bytes = readBoundedFile(file);
    if (!bytes || bytes->getSize() == 0)
        return false;
    const char* data = static_cast<const char*>(bytes->getData());
    // The search for a zero byte matters because the check below reads a C string and would stop
    // there, while the plug-in is handed all the bytes. Without it, text after the zero would
    // arrive unchecked.
    if (!juce::CharPointer_UTF8::isValidString(data, int(bytes->getSize()))
        || std::find(data, data + bytes->getSize(), '\0') != data + bytes->getSize())
        return false;
    // A preset of this plug-in, as the host's own parser reads it.
    const std::string text(data, bytes->getSize());
    const juce::String uri = pluginUri(plugin);
    // An exact, case-sensitive comparison. The empty test comes first because an empty result from
    // the parser would match an empty URI.
    if (uri.isEmpty() || lv2PresetPluginUri(text.c_str()) != uri.toStdString())
        return false;
    // The file size limit of 64 MiB keeps this conversion to int in range.
    plugin.pluginInstance->setStateInformation(data, int(bytes->getSize()));
    return true;
}

bool saveVst3Preset(JuceProcessorWrapper& plugin, const juce::File& file)
{
    juce::MemoryBlock block;
    PresetStorageVisitor visitor(block, true);
    // getExtensions calls back into visitVST3Client before it returns. An instance that does not
    // offer the VST3 client leaves succeeded false, and the target file is then not touched.
    plugin.pluginInstance->getExtensions(visitor);
    return visitor.succeeded && replaceFile(file, block.getData(), block.getSize());
}

bool loadVst3Preset(JuceProcessorWrapper& plugin, const juce::File& file)
{
    auto bytes = readBoundedFile(file);
    if (!bytes)
        return false;
    // The plug-in's class id is the one its own preset carries.
    juce::MemoryBlock current;
    // This first visit reads from the instance and changes nothing in it; just the class id in the
    // header of the result is used.
    PresetStorageVisitor probe(current, true);
    plugin.pluginInstance->getExtensions(probe);
    const std::string classId = vst3PresetClassId(current.getData(), current.getSize());
    // The empty test is essential, as isValidVst3Preset takes an empty expected id to mean that
    // any class will do.
    if (!probe.succeeded || classId.empty() || !isValidVst3Preset(bytes->getData(), bytes->getSize(), classId))
        return false;
    PresetStorageVisitor visitor(*bytes, false);
    plugin.pluginInstance->getExtensions(visitor);
    return visitor.succeeded;
}

// A VST3 plug-in changes its parameters for a program the host chose
// without telling the host, whose parameter values (what the window shows
// and what a chain stores) would keep the old program's. The instance's
// state, read and set back, makes the host read every parameter again.
void selectProgram(JuceProcessorWrapper& plugin, int index)
{
    auto& instance = *plugin.pluginInstance;
    instance.setCurrentProgram(index);
    if (plugin.pluginFormatKind != JuceProcessorWrapper::Vst3)
        return;
    juce::MemoryBlock state;
    instance.getStateInformation(state);
    // The size is tested because setStateInformation takes an int. An empty state is skipped, and
    // the program change itself stands either way.
    if (state.getSize() > 0 && state.getSize() <= std::size_t(std::numeric_limits<int>::max()))
        instance.setStateInformation(state.getData(), int(state.getSize()));
}

void warnFile(const char* text, const juce::File& file)
{
    showWarningAlert(tr("Sorry, an error occurred :("),
                     juce::String(text).replace("#FILENAME#", file.getFileName()));
}

// The save or open panel; the chosen path, or none when cancelled.
std::optional<juce::File> askForFile(JuceProcessorWrapper& plugin, bool save)
{
    // The filter follows the plug-in's format, but the user may still type another extension;
    // presetFileType then refuses the path.
    std::list<files::FileFilter> filters = getPresetFileFilters(plugin.pluginFormatKind);
    ui::NativeFileChooser chooser((save ? tr("Save File") : tr("Open File")).toStdString(), files::File(),
                                  std::move(filters));
    if (save && plugin.pluginFormatKind == JuceProcessorWrapper::Lv2)
        chooser.initialDirectory = lv2UserFolder().getFullPathName().toStdString();
    if (!chooser.show(save ? ui::FileChooserMode::saveFile : ui::FileChooserMode::openFile, nullptr)
        || chooser.results.empty())
        return std::nullopt;
    return juce::File(juce::String::fromUTF8(chooser.results.front().c_str()));
}
} // namespace

std::list<files::FileFilter> getPresetFileFilters(int kind)
{
    switch (kind)
    {
    case JuceProcessorWrapper::Vst: return {files::FileFilter(tr("VST2 Effect Program File").toStdString(), "fxp")};
    case JuceProcessorWrapper::Vst3: return {files::FileFilter(tr("VST3 Preset File").toStdString(), "vstpreset")};
    case JuceProcessorWrapper::AudioUnit:
        return {files::FileFilter(tr("Audio Unit Preset File").toStdString(), "aupreset")};
    case JuceProcessorWrapper::Lv2: return {files::FileFilter(tr("LV2 Preset File").toStdString(), "ttl")};
    default: return {};
    }
}

void PresetStorageVisitor::visitVST3Client(const VST3Client& client)
{
    if (data == nullptr)
        return;
    if (saving)
    {
        *data = client.getPreset();
        // A plug-in that returns no bytes counts as a failed save; when loading, the plug-in's own
        // answer decides.
        succeeded = data->getSize() != 0;
    }
    else
        succeeded = client.setPreset(*data);
}

std::string vst3PresetClassId(const void* data, std::size_t size)
{
    if (data == nullptr || size < vst3PresetHeaderSize)
        return {};
    const auto* p = static_cast<const unsigned char*>(data);
    if (std::memcmp(p, "VST3", 4) != 0)
        return {};
    // The id starts at byte 8, after the 4 bytes of "VST3" and the 4 of the version, and ends at
    // byte 40, where the list offset begins. The version is not examined.
    std::string id(reinterpret_cast<const char*>(p + 8), 32);
    for (char c : id)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return {};
    return id;
}

bool isValidVst3Preset(const void* data, std::size_t size, const std::string& expectedClassId)
{
    const std::string id = vst3PresetClassId(data, size);
    if (id.empty())
        return false;
    // Letter case is ignored, since the same id may be written with upper-case or lower-case hex
    // digits.
    if (!expectedClassId.empty() && !juce::String(id).equalsIgnoreCase(juce::String(expectedClassId)))
        return false;
    const auto* p = static_cast<const unsigned char*>(data);
    const std::uint64_t listOffset = readU64(p + 40);
    constexpr std::uint64_t entrySize = 4 + 8 + 8;
    // Written as a subtraction after the range test, so a huge offset cannot wrap around. A
    // negative offset in the file reads as a very large unsigned number and fails here. The 8
    // bytes are the list's mark and its count.
    if (listOffset < vst3PresetHeaderSize || listOffset > size || size - listOffset < 8)
        return false;
    if (std::memcmp(p + listOffset, "List", 4) != 0)
        return false;
    const std::uint64_t count = readU32(p + listOffset + 4);
    // Dividing avoids the overflow that multiplying the count could cause. In a 100-byte file with
    // the list at 72, 100 - 72 - 8 = 20 bytes remain, which is room for one 20-byte entry, so a
    // count of 2 is refused.
    if (count == 0 || count > (size - listOffset - 8) / entrySize)
        return false;
    for (std::uint64_t i = 0; i < count; ++i)
    {
        const unsigned char* entry = p + listOffset + 8 + i * entrySize;
        const std::uint64_t offset = readU64(entry + 4);
        const std::uint64_t length = readU64(entry + 12);
        // Comparing with size - offset avoids a sum that could wrap. With size 100, a chunk at 48
        // may be at most 52 bytes long. Chunk ids and overlaps are not examined.
        if (offset > size || length > size - offset)
            return false;
    }
    return true;
}

juce::PopupMenu createPresetsMenu(JuceProcessorWrapper& plugin)
{
    juce::PopupMenu menu;
    menu.addItem(loadPresetFileId, tr("Load preset file..."));
    menu.addItem(savePresetFileId, tr("Save preset file..."));
    menu.addSeparator();
    juce::PopupMenu programs;
    if (auto* instance = plugin.pluginInstance.get())
        for (int i = 0; i < instance->getNumPrograms(); ++i)
        {
            const juce::String name = instance->getProgramName(i);
            // Unnamed programs are left out, but the ids of the others still follow their real
            // index: the program at index 4 has the id 7 even if an earlier one is skipped.
            if (name.isNotEmpty())
                programs.addItem(i + firstProgramId, name);
        }
    menu.addSubMenu(tr("Plug-in presets"), programs);
    return menu;
}

juce::File lv2PresetBundle(const juce::File& file)
{
    // A preset chosen inside its own bundle is saved there again.
    const juce::String bundleName = file.getFileNameWithoutExtension() + ".preset.lv2";
    const juce::File parent = file.getParentDirectory();
    // "/a/Pad.ttl" gives "/a/Pad.preset.lv2", and "/a/Pad.preset.lv2/Pad.ttl" gives that same
    // folder instead of a bundle nested inside it.
    return parent.getFileName() == bundleName ? parent : parent.getChildFile(bundleName);
}

juce::File lv2UserFolder()
{
    return juce::File("~/.lv2");
}

namespace
{
enum class PresetFileType
{
    none,
    vst3,
    lv2
};

// The preset file type that both the plug-in's format and the file's
// extension (in any case) name. ".fxp" and ".aupreset" need VST2 and Audio
// Units, which no plug-in here has.
PresetFileType presetFileType(const JuceProcessorWrapper& plugin, const juce::File& file)
{
    // The load and save routines dereference the instance without a test of their own, so this
    // check has to stay ahead of them.
    if (plugin.pluginInstance == nullptr)
        return PresetFileType::none;
    const juce::String extension = file.getFileExtension().toLowerCase();
    if (extension == ".vstpreset" && plugin.pluginFormatKind == JuceProcessorWrapper::Vst3)
        return PresetFileType::vst3;
    if (extension == ".ttl" && plugin.pluginFormatKind == JuceProcessorWrapper::Lv2)
        return PresetFileType::lv2;
    return PresetFileType::none;
}
} // namespace

bool loadPresetFile(JuceProcessorWrapper& plugin, const juce::File& file)
{
    switch (presetFileType(plugin, file))
    {
    case PresetFileType::vst3: return loadVst3Preset(plugin, file);
    case PresetFileType::lv2: return loadLv2Preset(plugin, file);
    default: return false;
    }
}

bool savePresetFile(JuceProcessorWrapper& plugin, const juce::File& file)
{
    switch (presetFileType(plugin, file))
    {
    case PresetFileType::vst3: return saveVst3Preset(plugin, file);
    case PresetFileType::lv2: return saveLv2Preset(plugin, file);
    default: return false;
    }
}

void choosePresetsMenuItem(ApplyProcessorComponent& window, int itemId)
{
    auto processor = window.getProcessor();
    auto* plugin = dynamic_cast<JuceProcessorWrapper*>(processor.get());
    // A menu closed without a choice reports 0, which ends here.
    if (plugin == nullptr || itemId <= 0)
        return;
    // Ids from firstProgramId upwards are programs, so id 7 selects index 7 - 3 = 4. The two file
    // commands lie below that range.
    if (itemId >= firstProgramId)
    {
        if (plugin->pluginInstance != nullptr)
            selectProgram(*plugin, itemId - firstProgramId);
        return;
    }
    const bool save = itemId == savePresetFileId;
    // The processor is held here: the window may close while the panel is open.
    const auto file = askForFile(*plugin, save);
    // Cancelling the panel is not an error and shows no warning.
    if (!file)
        return;
    if (save ? !savePresetFile(*plugin, *file) : !loadPresetFile(*plugin, *file))
        warnFile(save ? "Unable to save the preset file #FILENAME#." : "Unable to load the preset file #FILENAME#.",
                 *file);
}

void showPresetsMenu(ApplyProcessorComponent& window, juce::Component& button)
{
    auto* plugin = dynamic_cast<JuceProcessorWrapper*>(window.getProcessor().get());
    if (plugin == nullptr)
        return;
    // The menu closes after this function has returned, so the callback holds a pointer that
    // becomes null when the window is deleted.
    juce::Component::SafePointer<ApplyProcessorComponent> safe(&window);
    auto choose = [safe](int id) {
        if (auto* w = safe.getComponent())
            choosePresetsMenuItem(*w, id);
    };
    juce::PopupMenu menu = createPresetsMenu(*plugin);
    // The hook takes over the menu together with the chooser, and nothing is shown on screen.
    if (presetsMenuHook)
    {
        presetsMenuHook(menu, std::move(choose));
        return;
    }
    menu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(&button), std::move(choose));
}
} // namespace velk::audio::presets
