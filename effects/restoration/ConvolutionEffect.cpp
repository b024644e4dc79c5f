/*
 * Links the convolution to its saved state, its panel and the user's choice of files. On saving,
 * the path list goes through encodePaths; on loading, decodePaths checks it, locate resolves each
 * entry, and reloadFiles and updateFilter then work from the new list. importFileAt is the other
 * way in and replaces a single slot. A path and its response share one index, and the code here
 * touches both lists only under the processing lock.
 */
#include "effects/restoration/ConvolutionEffect.h"

#include "effects/restoration/ConvolutionUI.h"
#include "engine/ProcessorIdentifiers.h"

#include <cstring>
#include <mutex>
#include <filesystem>
#include <system_error>

namespace velk::audio
{
const UUID VavivavuProcessor::m_uuid = processor_ids::VavivavuProcessor;

VavivavuProcessor::VavivavuProcessor()
{
    initializePresetHandling(this);
}

VavivavuProcessor::~VavivavuProcessor() = default;

juce::Component* VavivavuProcessor::createUserInterface()
{
    return new VavivavuUI(this);
}

std::vector<uint8_t> VavivavuProcessor::encodePaths(const std::vector<std::string>& paths)
{
    std::vector<uint8_t> bytes;
    auto put = [&bytes](uint32_t value, int size) {
        for (int i = 0; i < size; ++i)
            bytes.push_back(uint8_t(value >> (8 * i)));
    };
    // decodePaths reads the count as a signed 16-bit number, so 32768 entries would come back
    // negative and the whole list would be refused. The list ["a.wav"] becomes 01 00, 05 00 00 00
    // and the five characters.
    const size_t count = std::min<size_t>(paths.size(), 32767);
    put(uint32_t(count), 2);
    for (size_t i = 0; i < count; ++i)
    {
        put(uint32_t(paths[i].size()), 4);
        bytes.insert(bytes.end(), paths[i].begin(), paths[i].end());
    }
    return bytes;
}

std::optional<std::vector<std::string>> VavivavuProcessor::decodePaths(const std::vector<uint8_t>& bytes)
{
    size_t at = 0;
    auto take = [&bytes, &at](int size, uint32_t& value) {
        // The offset never passes the end, so this unsigned subtraction cannot wrap round.
        if (bytes.size() - at < size_t(size))
            return false;
        value = 0;
        for (int i = 0; i < size; ++i)
            value |= uint32_t(bytes[at + size_t(i)]) << (8 * i);
        at += size_t(size);
        return true;
    };
    uint32_t raw = 0;
    if (!take(2, raw) || int16_t(raw) < 0)
        return std::nullopt;
    std::vector<std::string> paths(static_cast<size_t>(static_cast<int16_t>(raw)));
    for (auto& path : paths)
    {
        if (!take(4, raw))
            return std::nullopt;
        const int32_t length = int32_t(raw);
        // The length is tested for its sign before the cast to size_t, which would turn a negative
        // one into a huge number.
        if (length < 0 || length > maxPathBytes || bytes.size() - at < size_t(length))
            return std::nullopt;
        path.assign(reinterpret_cast<const char*>(bytes.data() + at), size_t(length));
        at += size_t(length);
    }
    return paths;
}

std::string VavivavuProcessor::locate(const std::string& path)
{
    std::error_code error;
    // The error_code overload reports a failed lookup as "not there" instead of throwing.
    if (path.empty() || std::filesystem::exists(std::filesystem::path(path), error))
        return path;
    // Both separators count, so "C:\ir\hall.wav" gives "hall.wav" on systems that use the other
    // one too.
    const size_t slash = path.find_last_of("/\\");
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty())
        return path;
    const auto moved = std::filesystem::current_path(error) / name;
    if (!error && std::filesystem::exists(moved, error))
        return moved.string();
    return path;
}

void VavivavuProcessor::getCustomDataElements(std::vector<ProcessorDataElement>& elements)
{
    std::vector<uint8_t> bytes;
    {
        const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
        bytes = encodePaths(filePaths);
    }
    elements.emplace_back(filesElementName, bytes.data(), int32_t(bytes.size()));
}

void VavivavuProcessor::setCustomDataElements(const std::vector<ProcessorDataElement>& elements)
{
    std::optional<std::vector<std::string>> chosen;
    // When several elements carry the name, the last one that decodes wins.
    for (const auto& element : elements)
        if (element.name == filesElementName)
            if (auto paths = decodePaths(element.getBytes()))
                chosen = std::move(paths);
    if (chosen)
    {
        // The lookups touch the disk, so they run before the processing lock is taken.
        for (auto& path : *chosen)
            path = locate(path);
        const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
        filePaths = std::move(*chosen);
    }
    reloadFiles();
    updateFilter();
    notifySettingsChanged();
}

bool VavivavuProcessor::importFileAt(int k, const std::string& path, std::string& error)
{
    error.clear();
    if (k < 0)
        return false;
    // The import runs before the lock is taken, so processing does not wait for the file to be
    // read.
    Signal32 response = importFile(files::File(path), error);
    {
        const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
        // Slots below k that do not exist yet are filled with empty entries: loading file 1 first
        // leaves an empty path and response at 0.
        if (int(filePaths.size()) <= k)
            filePaths.resize(size_t(k) + 1);
        if (int(responses.size()) <= k)
            responses.resize(size_t(k) + 1);
        filePaths[size_t(k)] = path;
        responses[size_t(k)] = response;
        // Counted afresh, because the response just replaced may have been the longest.
        longestLength = 0;
        for (const auto& r : responses)
            longestLength = std::max(longestLength, r.getNumOfSamples());
    }
    updateFilter();
    return response.getNumOfSamples() > 0;
}
} // namespace velk::audio
