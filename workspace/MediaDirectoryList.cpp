#include "workspace/MediaDirectoryList.h"

#include <algorithm>
#include <cstring>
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

char lowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Natural order of UTF-8 names: runs of digits compare by their value
// ("Take 9" before "Take 10"), ASCII letters regardless of case, other bytes
// as they are; names equal so far are ordered by their bytes.
int compareNames(const char* a, const char* b)
{
    const char* const startA = a;
    const char* const startB = b;
    while (*a != 0 && *b != 0)
    {
        if (isDigit(*a) && isDigit(*b))
        {
            while (*a == '0' && isDigit(a[1]))
                ++a;
            while (*b == '0' && isDigit(b[1]))
                ++b;
            const char* endA = a;
            const char* endB = b;
            while (isDigit(*endA))
                ++endA;
            while (isDigit(*endB))
                ++endB;
            if (endA - a != endB - b)
                return endA - a < endB - b ? -1 : 1;
            for (; a < endA; ++a, ++b)
                if (*a != *b)
                    return *a < *b ? -1 : 1;
            continue;
        }
        const char x = lowerAscii(*a), y = lowerAscii(*b);
        if (x != y)
            return static_cast<unsigned char>(x) < static_cast<unsigned char>(y) ? -1 : 1;
        ++a;
        ++b;
    }
    if (*a != *b)
        return *a == 0 ? -1 : 1;
    return std::strcmp(startA, startB);
}

void sortEntries(std::vector<MediaDirectoryList::Entry>& entries)
{
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return compareNames(a.name.toRawUTF8(), b.name.toRawUTF8()) < 0;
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
            // The path is absolute and clean: it need not be parsed again.
            const auto file = juce::File::createFileWithoutCheckingPath(
                juce::String::fromUTF8(path.c_str(), int(path.size())));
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
