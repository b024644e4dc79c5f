#include "installer/backend/downloader/Queue.h"

#include "installer/backend/downloader/Downloader.h"
#include "installer/backend/gateway/Log.h"
#include "installer/backend/util/Files.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace velk::installer
{
namespace
{
constexpr int64_t headOfQueue = 1000;

int64_t nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

DownloadFile stopped(DownloadFile record)
{
    record.status = "stopped";
    return record;
}

void removeIfPresent(const std::string& path, const char* what)
{
    if (!path.empty() && ::remove(path.c_str()) != 0 && errno != ENOENT)
        logError(std::string(what) + path + ": " + std::strerror(errno));
}

// Copies into a temporary file in the target's folder, syncs it and renames
// it into place: the move between file systems.
std::string copyDurably(const std::string& from, const std::string& to)
{
    std::ifstream in(from, std::ios::binary);
    if (!in)
        return "cannot read " + from;
    std::string temporary = to + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return std::string("cannot make a file beside ") + to + ": " + std::strerror(errno);
    std::vector<char> block(1 << 20);
    bool ok = true;
    while (ok && in)
    {
        in.read(block.data(), std::streamsize(block.size()));
        const auto n = size_t(in.gcount());
        for (size_t done = 0; ok && done < n;)
        {
            const ssize_t w = ::write(fd, block.data() + done, n - done);
            ok = w > 0 || (w < 0 && errno == EINTR);
            if (w > 0)
                done += size_t(w);
        }
    }
    ok = ok && !in.bad() && ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok || std::rename(temporary.c_str(), to.c_str()) != 0)
    {
        const std::string error = std::string("cannot write ") + to + ": " + std::strerror(errno);
        ::unlink(temporary.c_str());
        return error;
    }
    return {};
}
// Temporary files of writes that a kill interrupted ("<file>.XXXXXX").
void removeLeftovers(const std::string& file)
{
    const auto name = file.substr(file.find_last_of('/') + 1) + ".";
    std::error_code error;
    for (const auto& e : std::filesystem::directory_iterator(folderOf(file), error))
    {
        const auto other = e.path().filename().string();
        if (other.size() == name.size() + 6 && other.rfind(name, 0) == 0 && e.is_regular_file(error))
            std::filesystem::remove(e.path(), error);
    }
}
} // namespace

std::string modelsFolder()
{
    std::string dataHome;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/')
        dataHome = xdg;
    else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        dataHome = std::string(home) + "/.local/share";
    else
        return {};
    return dataHome + "/Velk Digital/AIModels";
}

DownloadQueue::DownloadQueue(std::string file, std::string folder, std::shared_ptr<Events> e)
    : queueFile(std::move(file)), downloadFolder(std::move(folder)), events(std::move(e))
{
}

DownloadQueue::~DownloadQueue()
{
    std::vector<std::thread> running;
    {
        Lock lock(mutex);
        closing = true;
        if (cancel)
            cancel->store(true);
        running.swap(threads);
    }
    for (auto& t : running)
        t.join();
}

void DownloadQueue::changed(const DownloadFile& record)
{
    events->emit("fileChanged", toJson(record));
}

void DownloadQueue::write()
{
    Lock lock(mutex);
    if (const auto error = writeFileDurably(queueFile, serialiseQueue(sets), 0644); !error.empty())
        logError("Error writing downloadStatus file: " + error);
}

QueueSets DownloadQueue::snapshot()
{
    Lock lock(mutex);
    return sets;
}

bool DownloadQueue::add(DownloadFile& record)
{
    const auto& id = record.installerId;
    if (id.empty() || sets.active.count(id) || sets.queued.count(id) || sets.complete.count(id))
        return false;
    record.status = "queued";
    record.queuedAt = nowMs();
    record.error.reset();
    record.progress = 0;
    record.filePath = outputPath(record, downloadFolder);
    sets.queued[id] = record;
    write();
    changed(record);
    return true;
}

DownloadFile DownloadQueue::next()
{
    if (closing || !sets.active.empty() || sets.queued.empty())
        return {};
    auto first = sets.queued.begin();
    for (auto it = sets.queued.begin(); it != sets.queued.end(); ++it)
        if (it->second.queuedAt < first->second.queuedAt)
            first = it;
    DownloadFile record = first->second;
    sets.queued.erase(first);
    record.filePath = outputPath(record, downloadFolder);
    record.error.reset();
    if (record.filePath.empty())
    {
        // Nothing is written for an address that names no safe file.
        record.status = "error";
        record.error = AppError{"Invalid download address", "error"};
        sets.active[record.installerId] = record;
        write();
        changed(record);
        return record;
    }
    std::error_code made;
    std::filesystem::create_directories(folderOf(record.filePath), made);
    // Opened here, under the lock: once a cancel has removed the files, no
    // transfer of that entry makes them again.
    const int partial = openPartial(partialPath(record.filePath));
    if (partial < 0)
    {
        record.status = "error";
        record.error = AppError{"Unable to open the download file", "error"};
        sets.active[record.installerId] = record;
        write();
        changed(record);
        return record;
    }
    record.status = "running";
    sets.active[record.installerId] = record;
    write();
    changed(record);
    activeId = record.installerId;
    cancel = std::make_shared<std::atomic<bool>>(false);
    threads.emplace_back(&DownloadQueue::transfer, this, record, partial, cancel);
    return record;
}

void DownloadQueue::transfer(DownloadFile record, int partial, std::shared_ptr<std::atomic<bool>> flag)
{
    // Progress of a transfer that was paused or cancelled meanwhile is not
    // shown: the page would show the row running again.
    const auto announce = [this, &flag](const DownloadFile& changedRecord) {
        Lock lock(mutex);
        if (flag == cancel && !flag->load())
            changed(changedRecord);
    };
    const auto result = runTransfer(record, partial, announce, *flag);
    Lock lock(mutex);
    if (flag != cancel || flag->load())
        return; // paused, cancelled or closing meanwhile: the entry was changed by them
    cancel.reset();
    activeId.clear();
    if (result.end == TransferEnd::failed)
        return fail(record, result.message);
    if (result.end != TransferEnd::completed)
        return;
    if (const auto error = renameDurably(partialPath(record.filePath), record.filePath); !error.empty())
    {
        logError(error);
        return fail(record, "Unable to write the download file");
    }
    finish(record);
}

void DownloadQueue::fail(DownloadFile record, const std::string& message)
{
    record.status = "error";
    record.error = AppError{message, "error"};
    sets.active[record.installerId] = record;
    write();
    changed(record);
}

void DownloadQueue::finish(DownloadFile record)
{
    record.status = "completed";
    record.progress = 100;
    record.error.reset();
    sets.complete[record.installerId] = record;
    sets.active.erase(record.installerId);
    write();
    events->emit("downloadComplete", toJson(record));
    if (record.isAiModel)
    {
        events->emit("aiModelDownloadComplete", toJson(record));
        installModel(record);
    }
    changed(record);
    next();
}

void DownloadQueue::installModel(DownloadFile& record)
{
    const auto folder = modelsFolder();
    std::error_code error;
    if (!folder.empty())
        std::filesystem::create_directories(folder, error);
    std::string reason = folder.empty() ? "no home folder" : error ? error.message() : "";
    const auto target = folder + "/" + record.installerId;
    if (reason.empty() && std::rename(record.filePath.c_str(), target.c_str()) != 0)
    {
        reason = std::strerror(errno);
        if (errno == EXDEV)
        {
            reason = copyDurably(record.filePath, target);
            if (reason.empty())
                removeIfPresent(record.filePath, "Error deleting file: ");
        }
    }
    if (reason.empty())
    {
        record.error = AppError{"Model installed", "success"};
        return;
    }
    logError("Error moving ai model file: " + reason);
    record.status = "error";
    record.error = AppError{"Error installing file", "error"};
    sets.active[record.installerId] = record;
    sets.complete.erase(record.installerId);
}

DownloadFile DownloadQueue::stop(const std::string& id)
{
    const auto found = sets.active.find(id);
    if (found == sets.active.end())
        return {};
    DownloadFile entry = found->second;
    sets.active.erase(found);
    if (id == activeId && cancel)
    {
        cancel->store(true);
        cancel.reset();
        activeId.clear();
    }
    return entry;
}

void DownloadQueue::requeue(DownloadFile& record)
{
    stop(record.installerId);
    // A failed download moved to the complete set at start-up is tried again.
    sets.complete.erase(record.installerId);
    sets.queued.erase(record.installerId);
    add(record);
    record.queuedAt = headOfQueue;
    sets.queued[record.installerId] = record;
}

void DownloadQueue::startup(std::vector<File>& files)
{
    Lock lock(mutex);
    sets = readQueueFile(queueFile, downloadFolder);
    removeLeftovers(queueFile);
    // Every active entry is settled, listed or not, so that no entry of a
    // product gone from the catalogue holds the slot.
    std::vector<DownloadFile> active;
    for (const auto& [id, record] : sets.active)
        active.push_back(record);
    for (auto record : active)
    {
        if (record.status == "running")
            requeue(record);
        else if (record.status == "error")
        {
            sets.complete[record.installerId] = record;
            sets.active.erase(record.installerId);
        }
    }
    for (const auto& [id, record] : sets.complete)
        changed(record);
    for (auto& file : files)
    {
        for (const auto* set : {&sets.active, &sets.complete, &sets.queued})
            if (const auto it = set->find(file.id); it != set->end())
                file.downloadFile = it->second;
    }
    write();
    next();
}

std::pair<DownloadFile, bool> DownloadQueue::startDownload(DownloadFile record)
{
    Lock lock(mutex);
    const bool added = add(record);
    record.status = "queued";
    next();
    return {record, added};
}

DownloadFile DownloadQueue::pauseDownload(const std::string& id)
{
    Lock lock(mutex);
    auto entry = stop(id);
    if (entry.installerId.empty())
        return {};
    entry.status = "paused";
    sets.active[id] = entry;
    write();
    return entry;
}

DownloadFile DownloadQueue::resumeDownload(DownloadFile record)
{
    Lock lock(mutex);
    if (const auto it = sets.active.find(record.installerId); it != sets.active.end())
        record = it->second; // the queue's own record, not the page's
    else if (const auto done = sets.complete.find(record.installerId); done != sets.complete.end())
        record = done->second;
    requeue(record);
    write();
    next();
    return record;
}

DownloadFile DownloadQueue::cancelDownload(const std::string& id)
{
    Lock lock(mutex);
    auto entry = stop(id);
    logDebug("CancelDownload: " + entry.filePath);
    removeFiles(entry.filePath);
    next();
    write();
    return stopped(entry);
}

DownloadFile DownloadQueue::deleteFile(const std::string& id)
{
    Lock lock(mutex);
    const auto found = sets.complete.find(id);
    if (found == sets.complete.end())
        return {};
    auto entry = found->second;
    sets.complete.erase(found);
    removeFiles(entry.filePath);
    write();
    return stopped(entry);
}

DownloadFile DownloadQueue::removeFromQueue(const std::string& id)
{
    Lock lock(mutex);
    const auto found = sets.queued.find(id);
    if (found == sets.queued.end())
        return {};
    auto entry = found->second;
    sets.queued.erase(found);
    write();
    return stopped(entry);
}

bool DownloadQueue::ownsPath(const std::string& path) const
{
    return !path.empty() && path.rfind(downloadFolder + "/", 0) == 0 && path.find("/../") == std::string::npos;
}

std::optional<DownloadFile> DownloadQueue::completedDownload(const std::string& id)
{
    Lock lock(mutex);
    const auto found = sets.complete.find(id);
    if (found == sets.complete.end() || found->second.status != "completed" || !ownsPath(found->second.filePath))
        return std::nullopt;
    return found->second;
}

void DownloadQueue::removeFiles(const std::string& path)
{
    // Only paths the queue made itself, inside the download folder.
    if (!ownsPath(path))
        return;
    removeIfPresent(partialPath(path), "Error deleting file: ");
    removeIfPresent(path, "Error deleting file: ");
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".zip") == 0)
        removeIfPresent(path.substr(0, path.size() - 4), "Error deleting file: ");
}

void DownloadQueue::addModels(const std::vector<File>& models, const std::string& baseUrl)
{
    Lock lock(mutex);
    for (const auto& model : models)
    {
        logDebug("Adding to queue: " + model.name);
        DownloadFile record;
        record.installerId = model.id;
        record.name = model.name;
        record.url = baseUrl + "/" + model.id;
        record.status = "queued";
        record.isAiModel = true;
        changed(record);
        startDownload(record);
    }
}

void DownloadQueue::shutDown()
{
    {
        Lock lock(mutex);
        for (auto it = sets.complete.begin(); it != sets.complete.end();)
            it = it->second.isAiModel ? sets.complete.erase(it) : std::next(it);
        write();
        closing = true;
        if (cancel)
            cancel->store(true);
    }
}
} // namespace velk::installer
