#pragma once

// The registry of audio file formats: picks a format by file extension, makes
// decoders and encoders, and lists the file filters of open and save dialogs.

#include "core/Anchor.h"
#include "core/PropertyContainer.h"
#include "core/PropertyRepresentations.h"
#include "core/audio/AudioFormat.h"
#include "core/files/File.h"
#include "core/files/FileFilter.h"
#include "formats/BaseAudioDecoder.h"
#include "formats/BaseAudioEncoder.h"

#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace velk::files
{
// The kind of media asked of a format.
enum MediaFormatType : int
{
    Audio = 0
};

// One file format: its name, extensions, codecs and encoder settings.
class BaseMediaFileFormat
{
public:
    using SettingsKeyList = std::list<std::pair<int, std::string>>;

    BaseMediaFileFormat() = default;
    virtual ~BaseMediaFileFormat() = default;

    BaseMediaFileFormat(const BaseMediaFileFormat&) = delete;
    BaseMediaFileFormat& operator=(const BaseMediaFileFormat&) = delete;

    // Display name (translated).
    virtual std::string getName() const = 0;
    // Translated description and extensions (no dot, lower case).
    virtual FileFilter getFileFilter() const = 0;
    virtual bool checkForMediaType(MediaFormatType type) const = 0;
    // Whether audio of this rate and layout can be stored; on refusal the
    // message says why. The base accepts everything and leaves the message.
    virtual bool checkAudioFormat(const audio::AudioFormat& format, std::string& message) const;
    // The encoder settings for the save dialog, in display order. Empty here.
    virtual std::list<std::shared_ptr<BasePropertyRepresentation>>
    getEncoderSettingsRepresentations(const audio::AudioFormat& format) const;
    // A new, unopened decoder; empty here and for formats without a reader.
    virtual std::shared_ptr<BaseAudioDecoder> createAudioDecoder() const;
    // A new, unstarted encoder carrying copies of the settings; empty here
    // and for formats without a writer.
    virtual std::shared_ptr<BaseAudioEncoder> createAudioEncoder() const;
    virtual bool canLoad() const = 0;
    virtual bool canSave() const = 0;

    // The encoder settings. The settings dialog edits this map directly.
    PropertyContainer& getSettings() noexcept { return m_settings; }
    const PropertyContainer& getSettings() const noexcept { return m_settings; }

    // The persisted settings: (property id, key) in order; empty without settings.
    const SettingsKeyList& getSettingsKeyList() const noexcept { return m_settingsKeys; }
    void setSettingsKeyList(SettingsKeyList keys) { m_settingsKeys = std::move(keys); }

    // The group name under which the application stores the settings: the
    // translated name in upper case, blanks replaced by "-", parentheses removed.
    std::string getSettingsGroupName() const;

protected:
    // Copies every setting (ascending ids, listeners notified) into the
    // encoder; returns it. Used by createAudioEncoder of the concrete formats.
    std::shared_ptr<BaseAudioEncoder> withSettings(std::shared_ptr<BaseAudioEncoder> encoder) const;

    PropertyContainer m_settings;
    SettingsKeyList m_settingsKeys;
};

class MediaFileFormatManager
{
public:
    MediaFileFormatManager() = default;
    MediaFileFormatManager(const MediaFileFormatManager& other);
    MediaFileFormatManager& operator=(const MediaFileFormatManager& other);

    // Appends the eight built-in formats with their default settings and key
    // lists (does not clear the list first).
    void registerDefaultFileFormats();
    // Appends one format at the end of the search order.
    void registerFileFormat(std::shared_ptr<BaseMediaFileFormat> format);

    const std::vector<std::shared_ptr<BaseMediaFileFormat>>& getFileFormats() const noexcept { return m_formats; }

    // The first format whose filter lists the file's extension (ASCII case
    // ignored); empty when none does.
    std::shared_ptr<BaseMediaFileFormat> getFileFormatFromFile(const File& file) const;

    // An opened decoder positioned at the first frame, or empty with
    // errorMessage set. The file's anchors are appended to `anchors` when given.
    std::shared_ptr<BaseAudioDecoder> createAudioDecoderFromFile(const File& file, std::string& errorMessage,
                                                                 std::shared_ptr<AnchorSupport> anchors) const;

    // "All Known Media Files" first, then one filter per loadable format.
    std::list<FileFilter> getLoadFileFilterList() const;
    // One filter per savable format.
    std::list<FileFilter> getSaveFileFilterList() const;
    // Whether a loadable format lists the extension (given without the dot).
    // Safe on any thread, also while formats are registered: it reads a list
    // of extensions made at registration and never calls into a format or
    // the translator (folder scans ask it on their own thread).
    bool isExtensionSupported(const std::string& extension) const;

    // The extension of a path: the text after its last dot; empty without a
    // dot or when the dot is the last character.
    static std::string getExtension(const File& file);

private:
    std::vector<std::shared_ptr<BaseMediaFileFormat>> m_formats;
    // The lower-case load extensions of the registered formats.
    mutable std::mutex m_extensionLock;
    std::vector<std::string> m_loadExtensions;
};
} // namespace velk::files
