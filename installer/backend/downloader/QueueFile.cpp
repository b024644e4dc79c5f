#include "installer/backend/downloader/QueueFile.h"

#include "installer/backend/gateway/Log.h"

#include <fstream>
#include <sstream>

namespace velk::installer
{
namespace
{
bool safeSegment(std::string_view s)
{
    return !s.empty() && s != "." && s != ".." && s.find('/') == std::string_view::npos
           && s.find('\0') == std::string_view::npos && s.find('\\') == std::string_view::npos;
}

std::string lastPathSegment(std::string_view url)
{
    const auto scheme = url.find("://");
    if (scheme != std::string_view::npos)
        url.remove_prefix(scheme + 3);
    url = url.substr(0, url.find_first_of("?#"));
    const auto slash = url.find('/');
    if (slash == std::string_view::npos)
        return {}; // an address with no path names no file
    url.remove_prefix(slash);
    return std::string(url.substr(url.find_last_of('/') + 1));
}

// Members are read in any letter case for "Url" only.
std::string urlOf(const Json& entry)
{
    if (const auto exact = textOf(entry, "Url"); !exact.empty())
        return exact;
    for (auto it = entry.begin(); it != entry.end(); ++it)
    {
        std::string key = it.key();
        for (auto& c : key)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        if (key == "url" && it->is_string())
            return it->get<std::string>();
    }
    return {};
}

DownloadFile recordOf(const Json& entry)
{
    DownloadFile d;
    d.installerId = textOf(entry, "installerId");
    const Json& error = objectOf(entry, "error");
    if (error.is_object())
        d.error = AppError{textOf(error, "message"), textOf(error, "severity")};
    d.status = textOf(entry, "status");
    const auto progress = integerOf(entry, "progress").value_or(0);
    d.progress = int(std::clamp<int64_t>(progress, 0, 100));
    d.queuedAt = integerOf(entry, "queuedAt").value_or(0);
    d.isAiModel = boolOf(entry, "isAiModel");
    d.name = textOf(entry, "name");
    d.url = urlOf(entry);
    return d;
}
} // namespace

std::string outputPath(const DownloadFile& record, const std::string& downloadFolder)
{
    const auto name = lastPathSegment(record.url);
    if (!safeSegment(name) || !safeSegment(record.installerId))
        return {};
    return downloadFolder + (record.isAiModel ? std::string("/models/") : "/" + record.installerId + "/") + name;
}

std::string serialiseQueue(const QueueSets& sets)
{
    OrderedJson document = OrderedJson::object();
    for (const auto& [key, set] : {std::pair<const char*, const std::map<std::string, DownloadFile>*>{"active", &sets.active},
                                   {"queued", &sets.queued},
                                   {"complete", &sets.complete}})
    {
        OrderedJson members = OrderedJson::object();
        for (const auto& [id, record] : *set) // std::map: ascending byte order
            members[id] = toJson(record);
        document[key] = std::move(members);
    }
    return dumpSafe(document);
}

std::optional<QueueSets> parseQueue(std::string_view text, const std::string& downloadFolder, std::string& error)
{
    const auto parsed = parseBounded(text, error);
    if (!parsed)
        return std::nullopt;
    if (!parsed->is_object())
    {
        error = "the queue is not a JSON object";
        return std::nullopt;
    }
    QueueSets sets;
    for (const auto& [key, set] : {std::pair<const char*, std::map<std::string, DownloadFile>*>{"active", &sets.active},
                                   {"queued", &sets.queued},
                                   {"complete", &sets.complete}})
    {
        const Json& members = objectOf(*parsed, key);
        if (!members.is_object())
            continue;
        for (const auto& entry : members)
        {
            if (!entry.is_object())
                continue;
            auto record = recordOf(entry);
            if (record.installerId.empty())
                continue;
            record.filePath = outputPath(record, downloadFolder);
            (*set)[record.installerId] = std::move(record);
        }
    }
    return sets;
}

QueueSets readQueueFile(const std::string& path, const std::string& downloadFolder)
{
    std::string bytes;
    std::string error;
    std::ifstream in(path, std::ios::binary);
    if (in)
    {
        // Read at most one byte past the bound: parseBounded refuses more.
        bytes.resize(maxBodyBytes + 1);
        in.read(bytes.data(), std::streamsize(bytes.size()));
        bytes.resize(size_t(in.gcount()));
    }
    else
        error = "cannot open " + path;
    std::optional<QueueSets> sets;
    if (error.empty())
        sets = parseQueue(bytes, downloadFolder, error);
    if (!sets)
    {
        logError("Error reading QueueData file: " + error + ", contents: '" + bytes.substr(0, 4096) + "'");
        return {};
    }
    return *sets;
}
} // namespace velk::installer
