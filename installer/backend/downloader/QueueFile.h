#pragma once

// downloads.json: the three sets of the download queue, written compact with
// members sorted, read back with every outside value checked.

#include "installer/backend/model/Records.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velk::installer
{
struct QueueSets
{
    std::map<std::string, DownloadFile> active, queued, complete;
    bool empty() const { return active.empty() && queued.empty() && complete.empty(); }
};

std::string serialiseQueue(const QueueSets& sets);

// The sets of the text, or nothing with the reason. Entries without an id are
// dropped; every file path is made again from the address (see outputPath),
// so none read from the file points outside the download folder.
std::optional<QueueSets> parseQueue(std::string_view text, const std::string& downloadFolder, std::string& error);

// The file's sets; a missing or damaged file is logged and gives empty sets.
QueueSets readQueueFile(const std::string& path, const std::string& downloadFolder);

// Where a record's download goes: <folder>/<installer id>/<name> for a
// product, <folder>/models/<name> for a model, the name being the last
// segment of the address's path without query or fragment. Empty when the id
// or the name is empty, "." or "..", or holds a "/" or a NUL.
std::string outputPath(const DownloadFile& record, const std::string& downloadFolder);

// The partial file beside a download's target.
inline std::string partialPath(const std::string& target)
{
    return target + ".part";
}
} // namespace velk::installer
