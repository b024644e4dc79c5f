/*
 * Keeps an ordered list of formats and answers from it which one handles a file, how to open that
 * file and which filters the dialogs show. Registration fills the list and, under a lock, a second
 * flat list of load extensions; the extension check reads just that second list, while lookup,
 * decoder creation and the filter lists walk the formats themselves. Opening a file tries the
 * format chosen by extension first, then the platform decoder. The base format supplies neutral
 * defaults and passes its stored settings on to new encoders.
 */
#include "formats/MediaFileFormatManager.h"

#include "core/Localization.h"
#include "formats/BuiltInFileFormats.h"
#include "formats/PlatformAudioDecoder.h"

#include <sys/stat.h>

namespace velk::files
{
namespace
{
// The search resumes after the inserted value, so a value that itself contains the token, such as
// a file named #FILE#, is not expanded again and the loop ends.
std::string replaceAll(std::string text, const std::string& token, const std::string& value)
{
    for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size()))
        text.replace(at, token.size(), value);
    return text;
}

// Bytes outside A to Z, including those of UTF-8 sequences, pass unchanged, and the result does
// not depend on the locale.
char asciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsIgnoringAsciiCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (asciiLower(a[i]) != asciiLower(b[i]))
            return false;
    return true;
}
} // namespace

// BaseMediaFileFormat ---------------------------------------------------------

bool BaseMediaFileFormat::checkAudioFormat(const audio::AudioFormat&, std::string&) const
{
    return true;
}

std::list<std::shared_ptr<BasePropertyRepresentation>>
BaseMediaFileFormat::getEncoderSettingsRepresentations(const audio::AudioFormat&) const
{
    return {};
}

std::shared_ptr<BaseAudioDecoder> BaseMediaFileFormat::createAudioDecoder() const
{
    return {};
}

std::shared_ptr<BaseAudioEncoder> BaseMediaFileFormat::createAudioEncoder() const
{
    return {};
}

// Works byte by byte, so non-ASCII letters of a translated name keep their case. A name such as
// "Ogg Vorbis (ogg)" gives OGG-VORBIS-OGG.
std::string BaseMediaFileFormat::getSettingsGroupName() const
{
    std::string group;
    for (char c : getName())
    {
        if (c == '(' || c == ')')
            continue;
        if (c == ' ')
            group += '-';
        else if (c >= 'a' && c <= 'z')
            group += static_cast<char>(c - 'a' + 'A');
        else
            group += c;
    }
    return group;
}

std::shared_ptr<BaseAudioEncoder> BaseMediaFileFormat::withSettings(std::shared_ptr<BaseAudioEncoder> encoder) const
{
    if (encoder == nullptr)
        return encoder;
    // getValues is in ascending id order.
    for (const auto& [id, value] : m_settings.getValues())
        encoder->setProperty(id, value, true);
    return encoder;
}

// MediaFileFormatManager ------------------------------------------------------

void MediaFileFormatManager::registerDefaultFileFormats()
{
    // Registration order is search order: if two formats list the same extension, the earlier one
    // wins. A second call appends all eight again.
    registerFileFormat(std::make_shared<WaveFileFormat>());
    registerFileFormat(std::make_shared<OpusFileFormat>());
    registerFileFormat(std::make_shared<OggFileFormat>());
    registerFileFormat(std::make_shared<AacFileFormat>());
    registerFileFormat(std::make_shared<Mp3FileFormat>());
    registerFileFormat(std::make_shared<FlacFileFormat>());
    registerFileFormat(std::make_shared<AiffFileFormat>());
    registerFileFormat(std::make_shared<Wave64FileFormat>());
}

// Written by hand because a mutex cannot be copied; the new object gets its own. The format
// pointers are shared, so a settings change made through one manager shows in the other.
MediaFileFormatManager::MediaFileFormatManager(const MediaFileFormatManager& other) : m_formats(other.m_formats)
{
    std::lock_guard lock(other.m_extensionLock);
    m_loadExtensions = other.m_loadExtensions;
}

MediaFileFormatManager& MediaFileFormatManager::operator=(const MediaFileFormatManager& other)
{
    if (this == &other)
        return *this;
    m_formats = other.m_formats;
    // The copy goes through a local so that the two locks are never held together; two managers
    // assigned to each other on different threads therefore cannot deadlock on them.
    std::vector<std::string> extensions;
    {
        std::lock_guard lock(other.m_extensionLock);
        extensions = other.m_loadExtensions;
    }
    std::lock_guard lock(m_extensionLock);
    m_loadExtensions = std::move(extensions);
    return *this;
}

void MediaFileFormatManager::registerFileFormat(std::shared_ptr<BaseMediaFileFormat> format)
{
    if (format == nullptr)
        return;
    // Gathered before the lock is taken, so that no format code runs while it is held, and before
    // the pointer is moved away below.
    std::vector<std::string> extensions;
    if (format->canLoad())
        for (const auto& listed : format->getFileFilter().getExtensions())
            extensions.push_back(listed);
    m_formats.push_back(std::move(format));
    std::lock_guard lock(m_extensionLock);
    m_loadExtensions.insert(m_loadExtensions.end(), extensions.begin(), extensions.end());
}

std::string MediaFileFormatManager::getExtension(const File& file)
{
    const std::string& path = file.getFullPath();
    const auto dot = path.find_last_of('.');
    if (dot == std::string::npos)
        return {};
    return path.substr(dot + 1);
}

std::shared_ptr<BaseMediaFileFormat> MediaFileFormatManager::getFileFormatFromFile(const File& file) const
{
    const std::string extension = getExtension(file);
    if (extension.empty())
        return {};
    for (const auto& format : m_formats)
    {
        const FileFilter filter = format->getFileFilter();
        for (const auto& listed : filter.getExtensions())
            if (equalsIgnoringAsciiCase(listed, extension))
                return format;
    }
    return {};
}

std::shared_ptr<BaseAudioDecoder> MediaFileFormatManager::createAudioDecoderFromFile(
    const File& file, std::string& errorMessage, std::shared_ptr<AnchorSupport> anchors) const
{
    struct stat status {};
    if (::stat(file.getFullPath().c_str(), &status) != 0)
    {
        errorMessage = replaceAll(localization::translate("The file #FILE# does not exist."), "#FILE#", file.getFileName());
        return {};
    }

    std::shared_ptr<BaseAudioDecoder> decoder;
    if (const auto format = getFileFormatFromFile(file))
    {
        decoder = format->createAudioDecoder();
        // A known format without a reader ends here; the platform decoder is tried only for
        // unlisted extensions or after a failed open.
        if (decoder == nullptr)
        {
            errorMessage = replaceAll(localization::translate("Unable to create #FORMAT# decoder"), "#FORMAT#",
                                      format->getName());
            return {};
        }
    }
    else
        decoder = createPlatformAudioDecoder();

    if (decoder != nullptr)
    {
        if (anchors != nullptr)
            decoder->setAnchorSupport(anchors);
        if (decoder->openFile(file))
            return decoder;
    }

    // The platform decoder gets a second chance, without the anchor set.
    if (auto fallback = createPlatformAudioDecoder(); fallback != nullptr && fallback->openFile(file))
        return fallback;

    errorMessage = replaceAll(localization::translate("Unable to parse the file #FILE#"), "#FILE#", file.getFileName());
    return {};
}

std::list<FileFilter> MediaFileFormatManager::getLoadFileFilterList() const
{
    std::list<FileFilter> filters;
    std::vector<std::string> allExtensions;
    for (const auto& format : m_formats)
    {
        if (!format->canLoad())
            continue;
        FileFilter filter = format->getFileFilter();
        // Copied before the filter is moved into the list. An extension listed by two formats
        // appears twice.
        allExtensions.insert(allExtensions.end(), filter.getExtensions().begin(), filter.getExtensions().end());
        filters.push_back(std::move(filter));
    }
    // Built last because its extensions are known only after the loop, yet placed first; it is
    // present even when no format can load.
    filters.emplace_front(localization::translate("All Known Media Files"), std::move(allExtensions));
    return filters;
}

std::list<FileFilter> MediaFileFormatManager::getSaveFileFilterList() const
{
    std::list<FileFilter> filters;
    for (const auto& format : m_formats)
        if (format->canSave())
            filters.push_back(format->getFileFilter());
    return filters;
}

bool MediaFileFormatManager::isExtensionSupported(const std::string& extension) const
{
    // Only the argument is lowered, so the match relies on the stored extensions being lower case:
    // "WAV" finds "wav", while ".wav" finds nothing.
    std::string lower = extension;
    for (char& c : lower)
        c = asciiLower(c);
    std::lock_guard lock(m_extensionLock);
    for (const auto& listed : m_loadExtensions)
        if (listed == lower)
            return true;
    return false;
}
} // namespace velk::files
