/*
 * Moves audio between files and one clip: opening, inserting, saving, exporting a range or each
 * region, and making a new clip from a selection. Loading builds a chain of readers (decoder or
 * merged channel files, optional conversion, read-ahead) and hands it to an import task. The save
 * paths that write audio end in startSave, which fills an encoder with metadata and anchors and
 * hands it to an export task. Both tasks run through the clip, so a true result means the work was
 * started, not finished. What must wait for success sits in post-task functions, which reach this
 * object through a weak pointer and do nothing once it is gone.
 */
#include "waveeditor/ClipFiles.h"

#include "core/Localization.h"
#include "core/audio/AudioFormatConversion.h"
#include "document/AudioClip.h"
#include "core/ThreadPool.h"
#include "document/AudioProcessingReader.h"
#include "document/BufferedAudioReader.h"
#include "document/ChannelInterleaveReader.h"
#include "document/SpecialPasteTask.h"
#include "document/TransferTasks.h"
#include "formats/MediaFileFormatManager.h"
#include "formats/Metadata.h"
#include "waveeditor/SelectionFile.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <system_error>

namespace velk
{
namespace md = files::metadata;
namespace fs = std::filesystem;

namespace
{
// Replaces the first occurrence alone and returns a text without the token unchanged, so a
// translation that lacks the token still yields a usable message.
std::string replaceToken(std::string text, const std::string& token, const std::string& value)
{
    const auto at = text.find(token);
    if (at != std::string::npos)
        text.replace(at, token.size(), value);
    return text;
}

std::string tr(const char* text)
{
    return localization::translate(text);
}

// The name without its extension (the text before the last dot).
std::string stemOf(const std::string& name)
{
    // A leading dot does not count as the start of an extension: ".wav" stays ".wav", while
    // "mix.L.wav" gives "mix.L", whose second dot the channel-set code then looks for.
    const auto dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// Takes the extension without its dot; an empty one adds no trailing dot.
std::string withExtension(const std::string& stem, const std::string& extension)
{
    return extension.empty() ? stem : stem + "." + extension;
}

// Both strings are decoded from UTF-8 first, so case is folded by character and not by byte.
bool equalIgnoringCase(const std::string& a, const std::string& b)
{
    return juce::String::fromUTF8(a.c_str()).equalsIgnoreCase(juce::String::fromUTF8(b.c_str()));
}

bool isRegularFile(const files::File& file)
{
    // With the error_code overload a missing or unreadable path gives false instead of an
    // exception.
    std::error_code error;
    return fs::is_regular_file(fs::path(file.getFullPath()), error);
}

// Cuts a UTF-8 text to at most `bytes` bytes without splitting a character.
std::string cutUtf8(std::string text, std::size_t bytes)
{
    if (text.size() <= bytes)
        return text;
    // text[end] is the first byte to be dropped. If it is a continuation byte (10xxxxxx), the cut
    // would fall inside a character, so the end moves back to that character's lead byte. "aé" is
    // 61 C3 A9: cut to 2 bytes, A9 moves the end to 1, C3 stops it there, and "a" remains.
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
    return text;
}

// A file of that name in the folder; the bare name without a folder.
files::File inFolder(const files::File& folder, const std::string& name)
{
    return folder.isEmpty() ? files::File(name) : folder.getChild(name);
}

// Tells anchors that span a range from those at a point; startSave trims the former to the saved
// range. The test uses the numeric values of AnchorType, so renumbering the enum changes which
// anchors are trimmed.
bool isRangeKind(AnchorType type)
{
    const int kind = static_cast<int>(type);
    return kind == 1 || kind == 2 || kind == 4 || kind == 5;
}

// The speaker labels of a channel-file set in channel order, for the labels
// present in the folder.
std::vector<std::string> setLabels(const std::set<std::string>& present)
{
    // The order built here becomes the channel order of the merged audio. Labels outside the known
    // ones are ignored.
    std::vector<std::string> labels;
    for (const char* label : { "L", "R", "C", "LFE" })
        if (present.count(label) != 0)
            labels.emplace_back(label);
    // The left surround label stands for its whole group: the partners are added without being
    // looked up, so a missing "Rs" shows up later as a member that cannot be opened. "Ls" takes
    // precedence over "Lsr", so the two layouts are not mixed.
    if (present.count("Ls") != 0)
        labels.insert(labels.end(), { "Ls", "Rs" });
    else if (present.count("Lsr") != 0)
        labels.insert(labels.end(), { "Lsr", "Rsr", "Lss", "Rss" });
    return labels;
}
// Decodes the next block on a thread of its own while the import writes the
// current one. It carries a copy of the decoder's properties (complete once
// the decoder is open), so the import takes the file's metadata from it as it
// would from the decoder; other sources carry none.
class ReadAheadReader : public audio::BaseAudioReader, public PropertyContainer
{
public:
    // Shares the import task's block length, so the read-ahead works in the same portions as the
    // import.
    static constexpr int blockLength = editing::ImportAudioTask::blockLength;

    // The pool must stay declared before the reader: members are initialised in declaration order,
    // and the reader's initialiser uses the pool.
    explicit ReadAheadReader(std::shared_ptr<audio::BaseAudioReader> source)
        : pool(std::make_shared<ThreadPool>(1)),
          reader(std::make_shared<audio::BufferedAudioReader>(source, blockLength, pool))
    {
        // The source's properties are copied once, here, and without notification; properties the
        // source gains later do not appear in this reader.
        if (const auto* properties = dynamic_cast<const PropertyContainer*>(source.get()))
            for (const auto& [id, value] : properties->getValues())
                setProperty(id, value, false);
        // Format and length are taken over from the buffered reader, while position and reading
        // are forwarded to it on each call.
        m_format = reader->getFormat();
        m_numOfSourceSamples = reader->getNumOfSourceSamples();
    }

    bool canSeek() const override { return reader->canSeek(); }
    bool setPosition(long long position) override { return reader->setPosition(position); }
    long long getPosition() const override { return reader->getPosition(); }
    int read(audio::Signal32& block) override { return reader->read(block); }

private:
    std::shared_ptr<ThreadPool> pool;
    std::shared_ptr<audio::BufferedAudioReader> reader;
};
} // namespace

// Pairs the dialog entries with the names of their settings. The file name prefix is not among
// them; createSaveRegionsChoices derives it from the clip.
const std::list<std::pair<int, std::string>>& ClipFiles::getSaveRegionsSettingKeys()
{
    static const std::list<std::pair<int, std::string>> keys = {
        { TargetFolderEntry, "TARGETDIRECTORY" }, { FileTypeEntry, "FILEFILTERINDEX" }, { AnchorModeEntry, "ANCHORMODE" }
    };
    return keys;
}

// Used when the whole clip or a time range is saved; saveRegions picks its own kinds from the
// dialog's choice.
const std::set<AnchorType>& ClipFiles::getDefaultAnchorKinds()
{
    static const std::set<AnchorType> kinds = { AnchorType::Marker, AnchorType::Region, AnchorType::SamplerLoop,
                                                AnchorType::Caption };
    return kinds;
}

// The shared cell `self` holds this object's address. Post-task functions keep a weak pointer to
// the cell instead of a bare `this`, since a task may end after the object does.
ClipFiles::ClipFiles(std::shared_ptr<audio::AudioClip> c, Host& h)
    : clip(std::move(c)), host(h), self(std::make_shared<ClipFiles*>(this))
{
}

// Clears the address before the cell is released, so a callback that has already locked the cell
// finds null. That is why callbacks test both the lock and the pointer in it.
ClipFiles::~ClipFiles()
{
    *self = nullptr;
}

// The captions lie beside the audio under the same stem: "song.wav" gives "song.captions".
files::File ClipFiles::getCaptionsFile(const files::File& file)
{
    return file.getParentDirectory().getChild(stemOf(file.getFileName()) + ".captions");
}

// Opening ----------------------------------------------------------------

files::File ClipFiles::getChannelFile(const files::File& file, const std::string& label)
{
    // Swaps the label between the last two dots: "mix.L.wav" with label "R" gives "mix.R.wav". A
    // name without a second dot gets the label added, so "mix.wav" gives "mix.R.wav".
    const std::string extension = files::MediaFileFormatManager::getExtension(file);
    const std::string stem = stemOf(file.getFileName());
    const auto dot = stem.rfind('.');
    const std::string base = dot == std::string::npos ? stem : stem.substr(0, dot);
    return file.getParentDirectory().getChild(withExtension(base + "." + label, extension));
}

// Opens either the one file or, with the user's consent, the whole channel set it belongs to. On
// failure it returns null with errorText filled by the decoder or the merge. actualFile is written
// only when a set is merged, so the caller must set it to the chosen file beforehand.
std::shared_ptr<audio::BaseAudioReader> ClipFiles::createAudioReaderFromFile(const files::File& file,
                                                                             std::string& errorText,
                                                                             std::shared_ptr<AnchorSupport> anchors,
                                                                             files::File& actualFile)
{
    const files::MediaFileFormatManager& formats = host.getFormatManager();
    const std::string extension = files::MediaFileFormatManager::getExtension(file);
    const std::string stem = stemOf(file.getFileName());
    const auto dot = stem.rfind('.');
    // Only a name with a second dot and some text before it can belong to a set: "mix.L.wav" has
    // the stem "mix.L" and the base "mix".
    if (dot != std::string::npos && dot > 0)
    {
        // Members of a set lie in the file's own folder: plain files (no
        // links) named base.label.extension.
        const std::string base = stem.substr(0, dot);
        const std::string prefix = base + ".";
        const std::string suffix = extension.empty() ? std::string() : "." + extension;
        std::set<std::string> present;
        std::error_code error;
        // A bare file name has no parent folder; the current directory is searched then.
        const fs::path folder(file.getParentDirectory().isEmpty() ? std::string(".")
                                                                  : file.getParentDirectory().getFullPath());
        // Construction and increment both report through `error`, so a folder that cannot be
        // listed ends the search without an exception and the file is opened on its own.
        for (fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, error), end;
             !error && it != end; it.increment(error))
        {
            std::error_code entryError;
            if (it->is_symlink(entryError) || !it->is_regular_file(entryError))
                continue;
            const std::string name = it->path().filename().string();
            // The length test demands a label of at least one character and also guards the two
            // compares, whose offsets would be out of range for shorter names. With "mix." and
            // ".wav", "mix.Ls.wav" has 10 characters against 8, and the label is the 2 characters
            // from offset 4, "Ls".
            if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0
                || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
                continue;
            const std::string label = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
            // A label with a dot belongs to another base: "mix.a.L.wav" is a member of "mix.a",
            // not of "mix".
            if (label.find('.') == std::string::npos)
                present.insert(label);
        }

        // Left and right are the least that makes a set; other labels are optional.
        if (present.count("L") != 0 && present.count("R") != 0)
        {
            // Every member is opened first: the merge is offered only for
            // mono members of one rate. A member that cannot be opened still
            // makes a set, whose merge then fails with its message.
            std::vector<std::shared_ptr<audio::BaseAudioReader>> decoders;
            std::vector<std::shared_ptr<AnchorSupport>> memberAnchors;
            std::string memberError;
            bool openable = true;
            bool fits = true;
            double rate = 0.0;
            for (const std::string& label : setLabels(present))
            {
                // Each member gets its own anchor list, so nothing reaches the caller's list
                // unless the merge is accepted.
                auto found = std::make_shared<AnchorSupport>();
                std::string text;
                auto decoder = formats.createAudioDecoderFromFile(getChannelFile(file, label), text, found);
                if (decoder == nullptr)
                {
                    // The first failure's message is kept; later ones do not replace it.
                    if (openable)
                        memberError = text;
                    openable = false;
                    continue;
                }
                const audio::AudioFormat format = decoder->getFormat();
                // The first member that opens sets the rate the others must match exactly. One
                // mismatch clears `fits` for good, and the question is then not asked.
                if (decoders.empty())
                    rate = format.sampleRate;
                fits = fits && format.getNumOfChannels() == 1 && format.sampleRate == rate;
                decoders.push_back(decoder);
                memberAnchors.push_back(found);
            }
            // When the members do not fit or the user declines, control falls through to the end
            // of the function, which opens the chosen file alone.
            if (fits
                && host.askYesNo(Host::Icon::Information, tr("Audio Import Options"),
                                 tr("The selected file appears to be a single channel file in a multichannel set. "
                                    "Would you like to merge the single channels to multichannel audio?")))
            {
                if (!openable)
                {
                    errorText = memberError;
                    return nullptr;
                }
                // The decoders are passed in the order of setLabels, which fixes the channel each
                // file ends up in.
                auto reader = std::make_shared<audio::ChannelInterleaveReader>(decoders);
                if (!reader->isValid())
                {
                    errorText = tr("Unable to merge the channel files.");
                    return nullptr;
                }
                if (anchors != nullptr)
                    for (const auto& found : memberAnchors)
                        AnchorSupport::copyAnchors(*found, *anchors, 0);
                // The merged audio is named after the base, "mix.wav" for "mix.L.wav". That file
                // need not exist; loadFile makes it the clip's path, so a later save does not go
                // to the single channel file.
                actualFile = file.getParentDirectory().getChild(withExtension(base, extension));
                return reader;
            }
        }
    }
    return formats.createAudioDecoderFromFile(file, errorText, anchors);
}

// Opens the file as the clip's content or, with `insert`, brings its audio in at the cursor and
// leaves the clip's path and name alone. Returns false when no import could be set up, after
// reporting why.
bool ClipFiles::loadFile(const files::File& file, bool insert)
{
    // A selection file carries no audio: it is applied to the view and no task is started. The
    // result is true even when it cannot be parsed, since the file has been dealt with and the
    // error reported.
    if (SelectionFile::isSelectionFile(file))
    {
        const auto selection = SelectionFile::read(file, clip->getAudioFormat());
        if (!selection)
            host.reportError(SelectionFile::getParseErrorText());
        else
            host.applySelection(*selection, SelectionFile::spectrogramNeeded(*selection));
        return true;
    }

    auto anchors = std::make_shared<AnchorSupport>();
    // Starts as the chosen file and changes only if a channel set is merged.
    files::File actualFile = file;
    std::string errorText;
    std::shared_ptr<audio::BaseAudioReader> reader = createAudioReaderFromFile(file, errorText, anchors, actualFile);
    if (reader == nullptr)
    {
        host.reportError(errorText);
        return false;
    }
    const audio::AudioFormat readerFormat = reader->getFormat();
    if (readerFormat.getNumOfChannels() > maxChannels)
    {
        host.reportError(replaceToken(tr("Unsupported number of channels. The maximum number of channels is #MAX#"),
                                      "#MAX#", std::to_string(maxChannels)));
        return false;
    }
    // The negated comparison also rejects a rate that is not a number. The rate must be positive
    // because the marker ratio below divides by it.
    if (readerFormat.getNumOfChannels() < 1 || !(readerFormat.sampleRate > 0.0))
    {
        host.reportError(replaceToken(tr("Unable to create #FORMAT# decoder"), "#FORMAT#", file.getFileName()));
        return false;
    }

    const audio::AudioFormat clipFormat = clip->getAudioFormat();
    // Conversion is needed only when inserting into a clip that already has a format. A clip with
    // no channels or no rate receives the audio in the file's own format, as opening does.
    if (insert && clipFormat.getNumOfChannels() > 0 && clipFormat.sampleRate > 0.0 && !(clipFormat == readerFormat))
    {
        reader = std::make_shared<audio::AudioProcessingReader>(
            reader, editing::makeOfflineConversion(readerFormat, clipFormat));
        // The file's markers move to the clip's rate with its audio.
        const double ratio = clipFormat.sampleRate / readerFormat.sampleRate;
        // Positions and lengths are both scaled and rounded to whole samples. From 44100 to 48000
        // Hz an anchor at 44100 with length 22050 moves to 48000 with length 24000. If only
        // another part of the format differs, the ratio is 1 and the anchors stay as they are.
        if (ratio != 1.0)
        {
            AnchorList moved;
            for (const auto& anchor : anchors->getAnchorList())
                moved.push_back(anchor->cloneAt(std::llround(double(anchor->getPosition()) * ratio),
                                                std::llround(double(anchor->getLength()) * ratio)));
            anchors->setAnchorList(moved);
        }
    }

    // The read-ahead goes on last, so it wraps the conversion as well as the decoder. The length
    // is asked of this outermost reader because it is the one the task reads from.
    reader = std::make_shared<ReadAheadReader>(reader);
    const long long length = reader->getNumOfSourceSamples();
    auto task = std::make_shared<editing::ImportAudioTask>(
        replaceToken(tr("Importing the audio file #FILE#"), "#FILE#", file.getFileName()), reader, 0, length, clip,
        host.getCursorPosition(), anchors);

    // Only opening gives the clip a new identity; it is set before the task starts, and the steps
    // that need the finished import wait in the post-task function.
    if (!insert)
    {
        clip->setProperty(audio::AudioClip::FilePathProperty, actualFile.getFullPath(), true);
        host.setSourceFile(actualFile);
        // The paths differ by more than case only after a merge, so the view is renamed just then.
        if (!equalIgnoringCase(actualFile.getFullPath(), file.getFullPath()))
            host.setViewName(actualFile.getFileName());
        std::weak_ptr<ClipFiles*> alive = self;
        task->setPostTaskFunction([alive, file] {
            const auto owner = alive.lock();
            if (owner == nullptr || *owner == nullptr)
                return;
            Host& host = (*owner)->host;
            host.updateSettings();
            const files::File captions = getCaptionsFile(file);
            if (isRegularFile(captions) && host.hasCaptionsEditor())
                host.loadCaptions(captions);
        });
        // Registered before the task starts, so shouldCloseOnFailure recognises it however early
        // it fails.
        rememberTask(task);
    }
    clip->startTask(task);
    return true;
}

// Holds the tasks weakly, so the list does not keep finished imports alive, and drops expired
// entries on each call so that it does not grow without end. The mutex is shared with
// shouldCloseOnFailure.
void ClipFiles::rememberTask(const std::shared_ptr<BaseTask>& task)
{
    const std::lock_guard<std::mutex> lock(taskMutex);
    std::erase_if(openingImports, [](const std::weak_ptr<BaseTask>& t) { return t.expired(); });
    openingImports.push_back(task);
}

// True for imports that open a file, not for inserts, which are never remembered. Each entry is
// locked before its address is compared, so an expired task whose memory was reused cannot match.
bool ClipFiles::shouldCloseOnFailure(const BaseTask* task) const
{
    const std::lock_guard<std::mutex> lock(taskMutex);
    for (const auto& known : openingImports)
        if (const auto held = known.lock(); held != nullptr && held.get() == task)
            return true;
    return false;
}

// Saving -------------------------------------------------------------------

std::pair<std::size_t, const void*> ClipFiles::currentState() const
{
    // A token for comparing two moments of the undo history: its length and the address of its
    // newest state, or zero and null when empty. The address is only compared, never followed.
    const auto& states = clip->getUndoStates();
    return { states.size(), states.empty() ? nullptr : static_cast<const void*>(&states.back()) };
}

bool ClipFiles::saveFile(const files::File& file, bool markSaved, const types::Range<long long>& range,
                         std::shared_ptr<files::BaseMediaFileFormat>& format, bool showWarnings,
                         const std::set<AnchorType>& anchorKinds)
{
    // No follow-up step is passed: apart from the optional saved mark, the clip keeps its
    // identity.
    return startSave(file, markSaved, range, format, showWarnings, anchorKinds, {});
}

// Checks the format, prepares the encoder and starts the export. `format` is both input and
// output: null means it is detected from the file and returned to the caller. The early exits
// report their error and return false without calling afterSuccess.
bool ClipFiles::startSave(const files::File& file, bool markSaved, const types::Range<long long>& range,
                          std::shared_ptr<files::BaseMediaFileFormat>& format, bool showWarnings,
                          const std::set<AnchorType>& anchorKinds, std::function<void(bool)> afterSuccess)
{
    // Remembered before detection fills `format`, because a format handed in by the caller may
    // carry metadata of its own that takes precedence below.
    const bool formatGiven = format != nullptr;
    if (!formatGiven)
        format = host.getFormatManager().getFileFormatFromFile(file);
    if (format == nullptr)
    {
        host.reportError(replaceToken(tr("Unable to determine the format of #FILE#"), "#FILE#", file.getFileName()));
        return false;
    }
    const audio::AudioFormat audioFormat = clip->getAudioFormat();
    std::string message;
    if (!format->checkAudioFormat(audioFormat, message))
    {
        host.reportError(message);
        return false;
    }
    auto encoder = format->createAudioEncoder();
    if (encoder == nullptr)
    {
        host.reportError(replaceToken(tr("Unable to create #FORMATNAME# encoder"), "#FORMATNAME#", format->getName()));
        return false;
    }

    // Captions go to their own file at once, not in the task, and only after the format and the
    // encoder have been accepted. They follow the saved range like the audio.
    if (anchorKinds.count(AnchorType::Caption) != 0 && clip->containsCaptions() && host.hasCaptionsEditor())
        host.saveCaptions(getCaptionsFile(file), range);

    // The cart defaults are set on the clip itself and only where it has no value. This must come
    // before the loop below, which then copies them to the encoder with the rest.
    if (!clip->hasProperty(md::CartProducerAppId))
        clip->setProperty(md::CartProducerAppId, std::string("Tessiva"), true);
    if (!clip->hasProperty(md::CartProducerAppVersion))
        clip->setProperty(md::CartProducerAppVersion, host.getApplicationVersion(), true);
    if (!clip->hasProperty(md::CartLevelReference))
        clip->setProperty(md::CartLevelReference, std::string("32768"), true);

    // Copies only ids within the metadata range, both ends included, so other clip properties such
    // as its path stay out. With a given format, a value the encoder already has wins over the
    // clip's; with a detected format, the clip's value replaces it.
    for (const auto& [id, value] : clip->getValues())
        if (id >= md::FirstMetadataProperty && id <= md::LastMetadataProperty
            && !(formatGiven && encoder->hasProperty(id)))
            encoder->setProperty(id, value, false);

    auto written = std::make_shared<AnchorSupport>();
    for (const auto& anchor : clip->getAnchorList(anchorKinds))
    {
        // Anchors are shifted so that the range's start becomes 0, and spans are trimmed to the
        // range. For the range 1000 to 5000, a region from 500 to 2000 becomes position 0, length
        // 1000; one that merely touches an edge is dropped. A point anchor is kept on both edges,
        // so a marker at 5000 goes to 4000.
        if (isRangeKind(anchor->getType()))
        {
            const long long begin = std::max(anchor->getPosition(), range.start);
            const long long end = std::min(anchor->getEnd(), range.end);
            if (end > begin)
                written->addAnchor(anchor->cloneAt(begin - range.start, end - begin));
        }
        else if (anchor->getPosition() >= range.start && anchor->getPosition() <= range.end)
            written->addAnchor(anchor->cloneAt(anchor->getPosition() - range.start, anchor->getLength()));
    }
    // Metadata and anchors are handed over before createFile, so the encoder has them when it
    // begins the file.
    encoder->setAnchorSupport(written);

    if (!encoder->createFile(file, audioFormat))
    {
        host.reportError(replaceToken(tr("Unable to encode the file #FILE#"), "#FILE#", file.getFileName()));
        return false;
    }

    auto task = std::make_shared<editing::ExportAudioTask>(
        replaceToken(tr("Saving file #FILE#"), "#FILE#", file.getFileName()), encoder, clip->createAudioReader(0),
        range.start, range.end);
    task->reportWarnings = showWarnings;
    // The clip counts as saved, and takes a new identity, only once the file
    // is complete: the view runs this after the task's success alone.
    std::weak_ptr<ClipFiles*> alive = self;
    // Taken before the task starts, so that any change in the undo history during the writing can
    // be noticed afterwards.
    const auto state = currentState();
    // The follow-up step runs before documentNameUpdated, so the host is told only after a Save As
    // has set the new path and name.
    task->setPostTaskFunction([alive, state, markSaved, after = std::move(afterSuccess)] {
        const auto owner = alive.lock();
        if (owner == nullptr || *owner == nullptr)
            return;
        ClipFiles& files = **owner;
        // Edits made while the file was written are not in it.
        const bool unchanged = files.currentState() == state;
        // With markSaved false, as for exports and regions, the clip keeps its modified state.
        if (markSaved && unchanged)
            files.clip->markSaved();
        if (after)
            after(unchanged);
        files.host.documentNameUpdated();
    });
    clip->startTask(task);
    return true;
}

// Saves the whole clip to its own path, or asks for a file when it has none.
bool ClipFiles::saveToDefault()
{
    const std::string path = clip->getProperty(audio::AudioClip::FilePathProperty, "");
    if (path.empty())
        return saveFileAs();
    // Left null so that startSave detects the format from the file.
    std::shared_ptr<files::BaseMediaFileFormat> format;
    return saveFile(files::File(path), true, { 0, clip->getLength() }, format, true, getDefaultAnchorKinds());
}

// Asks for a file and format, then starts the save. False means that the user cancelled or the
// save could not start; up to then the clip's path is untouched.
bool ClipFiles::saveFileAs()
{
    const std::string path = clip->getProperty(audio::AudioClip::FilePathProperty, "");
    const std::string lastExtension = host.getSetting("LastAudioExtension", ".wav");
    // The fallback name joins the view name and the last extension directly, so that setting is
    // stored with its dot.
    files::File file = !path.empty() ? files::File(path)
                                     : inFolder(host.getWorkingDirectory(), host.getViewName() + lastExtension);
    std::shared_ptr<files::BaseMediaFileFormat> format;
    if (!host.chooseSaveFile(file, format, clip->getAudioFormat(), clip.get()))
        return false;
    host.addRecentFile(file);

    // The captions file's name follows from the chosen audio file and was not picked by the user,
    // so replacing an existing one needs its own question.
    const files::File captions = getCaptionsFile(file);
    if (clip->containsCaptions() && isRegularFile(captions)
        && !host.askYesNo(Host::Icon::Warning, tr("Overwrite Captions File?"),
                          replaceToken(tr("This clip contains captions that will be saved to the file "
                                          "\"#FILENAME#\", and a file with the same name is already present in the "
                                          "target folder. Would you like to proceed and overwrite the file?"),
                                       "#FILENAME#", captions.getFileName())))
        return false;
    // Asked only if the clip is marked as a video file and an existing mp4 would be replaced,
    // since this save writes audio alone. The extension is compared without its dot and in any
    // case.
    if (clip->getProperty(md::VideoFile, false) && file.exists()
        && equalIgnoringCase(files::MediaFileFormatManager::getExtension(file), "mp4")
        && !host.askYesNo(Host::Icon::Warning, tr("Overwrite File with Audio Only?"),
                          replaceToken(tr("You are about to replace the file \"#FILENAME#\" with a file that only "
                                          "contains audio. Are you sure that you want to proceed?"),
                                       "#FILENAME#", file.getFileName())))
        return false;

    std::weak_ptr<ClipFiles*> alive = self;
    // Path, name, source file and last extension change only here, after success, so a failed save
    // leaves the clip tied to its old file. `unchanged` tells whether the written file still
    // matches the clip.
    return startSave(file, true, { 0, clip->getLength() }, format, true, getDefaultAnchorKinds(),
                     [alive, file](bool unchanged) {
                         const auto owner = alive.lock();
                         if (owner == nullptr || *owner == nullptr)
                             return;
                         ClipFiles& files = **owner;
                         files.clip->setProperty(audio::AudioClip::FilePathProperty, file.getFullPath(), true);
                         files.host.setViewName(file.getFileName());
                         files.host.setSourceFile(file);
                         const std::string extension = files::MediaFileFormatManager::getExtension(file);
                         // Stored with its dot, the form in which the default names append it; a
                         // file without an extension stores an empty text.
                         files.host.setSetting("LastAudioExtension", extension.empty() ? "" : "." + extension);
                         // Edits made meanwhile stay undoable and unsaved.
                         if (unchanged)
                             files.clip->clearHistory();
                         else
                             files.clip->markModified();
                     });
}

// Saves part of the clip as a separate file; markSaved is false and the clip's path stays as it
// is.
void ClipFiles::exportTimeRange(const types::Range<long long>& range)
{
    const std::string path = clip->getProperty(audio::AudioClip::FilePathProperty, "");
    const std::string extension = host.getSetting("LastAudioExtension", ".wav");
    files::File file;
    // Proposes a name beside the clip's file if that still exists, "song - Selection.wav" for
    // "song.wav"; otherwise one in the working folder.
    if (!path.empty() && isRegularFile(files::File(path)))
        file = files::File(path).getParentDirectory().getChild(stemOf(files::File(path).getFileName()) + " - "
                                                                + tr("Selection") + extension);
    else
        file = inFolder(host.getWorkingDirectory(), tr("Selection") + extension);
    std::shared_ptr<files::BaseMediaFileFormat> format;
    if (!host.chooseSaveFile(file, format, clip->getAudioFormat(), clip.get()))
        return;
    saveFile(file, false, range, format, true, getDefaultAnchorKinds());
    const std::string chosen = files::MediaFileFormatManager::getExtension(file);
    host.setSetting("LastAudioExtension", chosen.empty() ? "" : "." + chosen);
}

// The starting values of the dialog, set without notification. The prefix comes from the title,
// else from the file's stem, else from "Untitled"; the last two get " - " appended, so region
// "Intro" of "song.wav" becomes "song - Intro".
PropertyContainer ClipFiles::createSaveRegionsChoices() const
{
    PropertyContainer choices;
    choices.setProperty(TargetFolderEntry, host.getMusicFolder().getFullPath(), false);
    std::string prefix;
    const std::string title = clip->getProperty(md::Title, "");
    const std::string path = clip->getProperty(audio::AudioClip::FilePathProperty, "");
    if (!title.empty())
        prefix = title;
    else if (!path.empty())
        prefix = stemOf(files::File(path).getFileName()) + " - ";
    else
        prefix = tr("Untitled") + " - ";
    choices.setProperty(PrefixEntry, prefix, false);
    choices.setProperty(FileTypeEntry, 0, false);
    choices.setProperty(AnchorModeEntry, 0, false);
    return choices;
}

void ClipFiles::showSaveRegionsDialog()
{
    // Defaults come first so that the host can load the stored choices into the same container; a
    // cancelled dialog saves nothing.
    PropertyContainer choices = createSaveRegionsChoices();
    host.loadSaveRegionsChoices(choices);
    if (!host.showSaveRegionsDialog(choices))
        return;
    saveRegions(choices);
}

std::string ClipFiles::makeLegalFileName(const std::string& name)
{
    std::string legal;
    legal.reserve(name.size());
    // Separators and control characters become one underscore each: "A/B" gives "A_B". Bytes from
    // 0x80 up pass unchanged, which keeps multi-byte UTF-8 characters whole.
    for (const char c : name)
    {
        const auto byte = static_cast<unsigned char>(c);
        legal.push_back(c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F ? '_' : c);
    }
    legal = cutUtf8(std::move(legal), 255);
    // These names cannot serve as files: empty and "." become "_", and ".." becomes "__".
    if (legal.empty() || legal == "." || legal == "..")
        legal = std::string(std::max<std::size_t>(legal.size(), 1), '_');
    return legal;
}

// Returns one file for each region, in the order of the clip's region list; saveRegions pairs the
// two lists by position. Existing files in the folder are not considered here, since the caller
// asks about those.
std::vector<files::File> ClipFiles::getRegionFiles(const files::File& folder, const std::string& prefix,
                                                   const std::string& extension) const
{
    const std::string suffix = extension.empty() ? std::string() : "." + extension;
    std::vector<files::File> result;
    std::set<std::string> used;
    for (const auto& region : clip->getAnchorList({ AnchorType::Region }))
    {
        // Room for the extension and a number.
        const std::size_t room = 255 - std::min<std::size_t>(suffix.size() + 8, 200);
        const std::string stem = cutUtf8(makeLegalFileName(prefix + region->getName()), room);
        std::string name = stem + suffix;
        // Equal names are numbered from 2: two regions "Intro" give "Intro.wav" and "Intro
        // (2).wav". The number is added after the cut, so shortening cannot remove it.
        for (int n = 2; used.count(name) != 0; ++n)
            name = stem + " (" + std::to_string(n) + ")" + suffix;
        used.insert(name);
        result.push_back(folder.getChild(name));
    }
    return result;
}

bool ClipFiles::askOverwrite(const files::File& file)
{
    return host.askYesNo(Host::Icon::Question, tr("What would you like to do?"),
                         replaceToken(tr("The target file #FILENAME# already exists. Would you like to overwrite it?"),
                                      "#FILENAME#", file.getFullPath()));
}

// Starts one save for each region, all in the chosen format. Declining to overwrite a file skips
// that region only.
void ClipFiles::saveRegions(const PropertyContainer& choices)
{
    const AnchorList regions = clip->getAnchorList({ AnchorType::Region });
    std::shared_ptr<files::BaseMediaFileFormat> format;
    const int index = choices.getProperty(FileTypeEntry, 0);
    int savable = 0;
    // The dialog's index counts only formats that can save. With A savable, B not and C savable,
    // index 1 selects C: the count rises behind the canSave test, so B does not use up a number.
    for (const auto& candidate : host.getFormatManager().getFileFormats())
        if (candidate->canSave() && savable++ == index)
        {
            format = candidate;
            break;
        }
    // Stored before the check below, so the choices are remembered even if there is nothing to
    // save.
    host.storeSaveRegionsChoices(choices);
    if (format == nullptr || regions.empty())
        return;

    std::set<AnchorType> kinds;
    // Selects the anchors written into each region's file; any other value writes none. Regions
    // themselves are not included in any mode.
    switch (choices.getProperty(AnchorModeEntry, 0))
    {
    case 0: kinds = { AnchorType::Marker, AnchorType::Caption }; break;
    case 1: kinds = { AnchorType::Caption }; break;
    case 2: kinds = { AnchorType::Marker }; break;
    default: break;
    }

    const files::File folder(choices.getProperty(TargetFolderEntry, ""));
    std::error_code error;
    if (folder.isEmpty() || !fs::is_directory(fs::path(folder.getFullPath()), error))
    {
        if (!host.askYesNo(Host::Icon::Question, tr("What would you like to do?"),
                           replaceToken(tr("The target folder #FOLDER# does not exist. Would you like to create it?"),
                                        "#FOLDER#", folder.getFullPath())))
            return;
        error.clear();
        // create_directories also returns false without an error when the folder already exists,
        // so only false together with an error counts as failure. The final check confirms that a
        // folder is really there.
        if (folder.isEmpty() || (!fs::create_directories(fs::path(folder.getFullPath()), error) && error)
            || !fs::is_directory(fs::path(folder.getFullPath()), error))
        {
            host.reportError(replaceToken(tr("Unable to create the folder #FOLDER#"), "#FOLDER#", folder.getFullPath()));
            return;
        }
    }

    const auto& filter = format->getFileFilter();
    const std::string extension = filter.extensions.empty() ? std::string() : filter.extensions.front();
    const std::vector<files::File> targets =
        getRegionFiles(folder, choices.getProperty(PrefixEntry, ""), extension);
    auto target = targets.begin();
    for (const auto& region : regions)
    {
        // Advances before the overwrite question, so a skipped region still uses up its target and
        // later regions keep theirs.
        const files::File file = *target++;
        if (file.exists() && !askOverwrite(file))
            continue;
        // saveFile takes the format by reference, so each call gets its own pointer to the shared
        // format. As it is not null, the format's own metadata takes precedence over the clip's.
        std::shared_ptr<files::BaseMediaFileFormat> regionFormat = format;
        saveFile(file, false, { region->getPosition(), region->getEnd() }, regionFormat, false, kinds);
    }
}

// Copies the selected time range and channels into a new clip with its own editor; this clip is
// not changed. A selection without length creates nothing.
void ClipFiles::createClipFromSelection(const Selection& selection)
{
    if (selection.timeRange.start == selection.timeRange.end)
        return;
    const audio::SegmentedAudio audio =
        clip->extractTimeRange(selection.timeRange).extractChannels(selection.getChannelSelection());
    auto created = std::make_shared<audio::AudioClip>(audio);
    std::string name = host.getViewName();
    // Added only if the name does not end with it yet, so a selection taken from "song
    // (selection)" keeps that name and does not collect suffixes.
    const std::string suffix = tr(" (selection)");
    if (name.size() < suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        name += suffix;
    host.createEditorFromClip(created, name);
}
} // namespace velk
