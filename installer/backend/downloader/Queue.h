#pragma once

// The download queue: one transfer at a time, persisted in downloads.json,
// with the user's requests (start, pause, continue, cancel, delete) and the
// models that land in the editor's models folder.

#include "installer/backend/downloader/QueueFile.h"
#include "installer/backend/rt/Events.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velk::installer
{
// $XDG_DATA_HOME (when absolute, else ~/.local/share)/Velk Digital/AIModels,
// the first folder the neural plug-ins and the editor look in.
std::string modelsFolder();

class DownloadQueue
{
public:
    // `queueFile` is downloads.json, `downloadFolder` the downloads folder.
    DownloadQueue(std::string queueFile, std::string downloadFolder, std::shared_ptr<Events> events);
    // Cancels the transfer and waits for it.
    ~DownloadQueue();
    DownloadQueue(const DownloadQueue&) = delete;
    DownloadQueue& operator=(const DownloadQueue&) = delete;

    // Loads downloads.json, settles what the last run left ("running" back to
    // the head of the queue, "error" to the complete set, announced), writes
    // each product's record into it, then starts the next download.
    void startup(std::vector<File>& files);

    // Queues the record (status "queued", time stamped) unless its id is empty
    // or in any set; starts the next download. Returns the record and whether
    // it was queued.
    std::pair<DownloadFile, bool> startDownload(DownloadFile record);
    // Stops the running transfer, keeping the slot: "paused"; empty if the id
    // is not active.
    DownloadFile pauseDownload(const std::string& id);
    // Puts the record at the head of the queue (queuedAt 1000) and starts it.
    DownloadFile resumeDownload(DownloadFile record);
    // Stops the active entry, removes its files, frees the slot: "stopped".
    DownloadFile cancelDownload(const std::string& id);
    // Forgets a complete entry and removes its files: "stopped".
    DownloadFile deleteFile(const std::string& id);
    // Takes a queued entry out of the queue.
    DownloadFile removeFromQueue(const std::string& id);
    // Queues the models, fetched from `baseUrl` + "/" + file name.
    void addModels(const std::vector<File>& models, const std::string& baseUrl);
    // Forgets the complete models, writes the file and ends the transfer.
    void shutDown();

    // The complete entry of the id, when its file lies in the download folder.
    std::optional<DownloadFile> completedDownload(const std::string& id);

    QueueSets snapshot();
    void write();

private:
    using Lock = std::lock_guard<std::recursive_mutex>;
    bool add(DownloadFile& record);
    DownloadFile next();
    DownloadFile stop(const std::string& id);
    void requeue(DownloadFile& record);
    void fail(DownloadFile record, const std::string& message);
    void transfer(DownloadFile record, int partial, std::shared_ptr<std::atomic<bool>> cancel);
    void finish(DownloadFile record);
    void installModel(DownloadFile& record);
    void removeFiles(const std::string& path);
    bool ownsPath(const std::string& path) const;
    void changed(const DownloadFile& record);

    const std::string queueFile;
    const std::string downloadFolder;
    std::shared_ptr<Events> events;

    // One lock over every compound operation: no record ends in two sets or
    // none, no second transfer starts, one writer of the file at a time.
    std::recursive_mutex mutex;
    QueueSets sets;
    std::string activeId;                      // the running transfer's id
    std::shared_ptr<std::atomic<bool>> cancel; // and its flag
    bool closing = false;
    std::vector<std::thread> threads;
};
} // namespace velk::installer
