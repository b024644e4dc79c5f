#include "workspace/MediaDirectoryList.h"

#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>

namespace velk
{
namespace
{
// Entries read between two looks at the stop flag and the clock.
constexpr int entriesPerCheck = 64;
// Longest stretch of one time slice, and the interval of snapshots of a new
// folder while it is still being read.
constexpr juce::uint32 sliceMilliseconds = 100;
constexpr juce::uint32 snapshotMilliseconds = 500;

void sortEntries(std::vector<MediaDirectoryList::Entry>& entries)
{
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.name.compareNatural(b.name) < 0;
    });
}
} // namespace

MediaDirectoryList::MediaDirectoryList(const juce::FileFilter* f, juce::TimeSliceThread& t)
    : filter(f), thread(t), contents(std::make_shared<Contents>())
{
}

MediaDirectoryList::~MediaDirectoryList()
{
    stopSearching();
}

std::shared_ptr<const MediaDirectoryList::Contents> MediaDirectoryList::getContents() const
{
    std::lock_guard lock(contentsLock);
    return contents;
}

int MediaDirectoryList::getNumFiles() const
{
    std::lock_guard lock(contentsLock);
    return int(contents->entries.size());
}

juce::File MediaDirectoryList::getFile(int index) const
{
    const auto c = getContents();
    if (index < 0 || index >= int(c->entries.size()))
        return {};
    return c->folder.getChildFile(c->entries[size_t(index)].name);
}

void MediaDirectoryList::setDirectory(const juce::File& newFolder)
{
    if (newFolder == folder)
        return;
    stopSearching();
    folder = newFolder;
    {
        auto empty = std::make_shared<Contents>();
        empty->folder = folder;
        std::lock_guard lock(contentsLock);
        contents = std::move(empty);
    }
    sendChangeMessage();
    startScan(false);
}

void MediaDirectoryList::refresh()
{
    stopSearching();
    startScan(true);
}

void MediaDirectoryList::stopSearching()
{
    shouldStop.store(true);
    // Returns once a running slice has ended.
    thread.removeTimeSliceClient(this);
    if (directory != nullptr)
    {
        ::closedir(static_cast<DIR*>(directory));
        directory = nullptr;
    }
    found.clear();
    scanning.store(false);
}

void MediaDirectoryList::startScan(bool keepOld)
{
    folderPath = folder.getFullPathName().toStdString();
    if (folderPath.empty() || !folder.isDirectory())
    {
        if (keepOld)
            publish({});
        return;
    }
    directory = ::opendir(folderPath.c_str());
    if (directory == nullptr)
    {
        if (keepOld)
            publish({});
        return;
    }
    if (folderPath.back() != '/')
        folderPath += '/';
    keepOldUntilDone = keepOld;
    lastSnapshot = juce::Time::getMillisecondCounter();
    shouldStop.store(false);
    scanning.store(true);
    thread.addTimeSliceClient(this);
}

void MediaDirectoryList::publish(std::vector<Entry> entries)
{
    auto next = std::make_shared<Contents>();
    next->folder = folder;
    next->entries = std::move(entries);
    {
        std::lock_guard lock(contentsLock);
        contents = std::move(next);
    }
    sendChangeMessage();
}

// Reads entries for one slice; false when the folder has been read to its end.
bool MediaDirectoryList::readSome()
{
    auto* dir = static_cast<DIR*>(directory);
    const juce::uint32 start = juce::Time::getMillisecondCounter();
    std::string path;
    for (;;)
    {
        for (int i = 0; i < entriesPerCheck; ++i)
        {
            const dirent* entry = ::readdir(dir);
            if (entry == nullptr)
                return false;
            const char* name = entry->d_name;
            if (name[0] == '.')
                continue; // ".", ".." and hidden entries
            path.assign(folderPath).append(name);
            bool isDirectory = entry->d_type == DT_DIR;
            if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK)
            {
                struct stat status {};
                if (::stat(path.c_str(), &status) != 0)
                    continue; // gone, or a dangling link
                isDirectory = S_ISDIR(status.st_mode);
            }
            const juce::File file(juce::String::fromUTF8(path.c_str(), int(path.size())));
            if (filter != nullptr
                && !(isDirectory ? filter->isDirectorySuitable(file) : filter->isFileSuitable(file)))
                continue;
            found.push_back({juce::String::fromUTF8(name), isDirectory});
        }
        if (shouldStop.load() || juce::Time::getMillisecondCounter() - start > sliceMilliseconds)
            return true;
    }
}

int MediaDirectoryList::useTimeSlice()
{
    if (directory == nullptr || shouldStop.load())
        return -1;
    if (readSome())
    {
        if (!keepOldUntilDone && juce::Time::getMillisecondCounter() - lastSnapshot > snapshotMilliseconds)
        {
            auto snapshot = found;
            sortEntries(snapshot);
            publish(std::move(snapshot));
            lastSnapshot = juce::Time::getMillisecondCounter();
        }
        return 0;
    }
    ::closedir(static_cast<DIR*>(directory));
    directory = nullptr;
    auto entries = std::move(found);
    found.clear();
    sortEntries(entries);
    scanning.store(false);
    publish(std::move(entries));
    // Done: the thread drops a client that returns a negative interval.
    return -1;
}
} // namespace velk
