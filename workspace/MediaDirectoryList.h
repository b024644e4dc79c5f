#pragma once

// The entries of one folder, read on a background thread: the sub-folders
// and files that a filter accepts (names with a leading dot are hidden and
// left out), sorted by name in natural order (numbers by their value, ASCII
// letters regardless of case).
//
// The scan thread builds a new list on its own and hands it over whole under
// a short lock, so that the message thread never waits for the scan. A new
// folder shows its entries as they come (a snapshot now and then); a refresh
// keeps the old list until the new one is complete. Every handover sends a
// change message.

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace velk
{
class MediaDirectoryList : public juce::ChangeBroadcaster, private juce::TimeSliceClient
{
public:
    struct Entry
    {
        juce::String name;
        bool isDirectory = false;
    };

    // One handed-over list: the folder it belongs to and its entries.
    struct Contents
    {
        juce::File folder;
        std::vector<Entry> entries;
    };

    // The filter (called on the scan thread) and the thread stay the caller's
    // and must outlive the list.
    MediaDirectoryList(const juce::FileFilter* filter, juce::TimeSliceThread& thread);
    ~MediaDirectoryList() override;

    // Empties the list and scans the folder (nothing for a missing folder).
    void setDirectory(const juce::File& folder);
    // Scans the current folder again; the old entries stay until it is done.
    void refresh();

    const juce::File& getDirectory() const noexcept { return folder; }
    bool isStillLoading() const noexcept { return scanning.load(); }

    // The current list (never null); stays valid for as long as it is held.
    std::shared_ptr<const Contents> getContents() const;
    int getNumFiles() const;
    juce::File getFile(int index) const;

private:
    int useTimeSlice() override;
    void stopSearching();
    void startScan(bool keepOld);
    void publish(std::vector<Entry> entries);
    bool readSome();

    const juce::FileFilter* filter;
    juce::TimeSliceThread& thread;
    juce::File folder;

    mutable std::mutex contentsLock;
    std::shared_ptr<const Contents> contents;

    // Scan state: touched by the scan thread while the client is registered
    // and by the message thread only after it is removed.
    std::atomic<bool> shouldStop{false};
    std::atomic<bool> scanning{false};
    void* directory = nullptr; // DIR*
    std::string folderPath;
    std::vector<Entry> found;
    bool keepOldUntilDone = false;
    juce::uint32 lastSnapshot = 0;
};
} // namespace velk
