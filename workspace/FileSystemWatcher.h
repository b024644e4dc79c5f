#pragma once

// Tells its listeners when something changes in a watched folder (its own
// entries: an inotify watch). Each added folder is an entry of its own (a
// folder added twice is reported twice); the events of one entry are
// gathered for a second and then reported as one folderChanged. A folder
// that cannot be watched reports nothing.
//
// Message thread only: the watcher's descriptor is served by the message
// loop.

#include <juce_events/juce_events.h>

#include <memory>

class FileSystemWatcher
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void folderChanged(const juce::File& folder) = 0;
    };

    // How long the events of one watch are gathered before they are reported.
    static constexpr int latencyMilliseconds = 1000;

    FileSystemWatcher();
    ~FileSystemWatcher();

    FileSystemWatcher(const FileSystemWatcher&) = delete;
    FileSystemWatcher& operator=(const FileSystemWatcher&) = delete;

    // Starts watching the folder's direct entries; the entry stays in the
    // list also when the watch cannot be made.
    void addFolder(const juce::File& folder);

    void addListener(Listener* listener);
    void removeListener(Listener* listener);

    // Number of addFolder calls so far, and of those whose watch is active.
    int getNumWatchedFolders() const;
    int getNumActiveWatches() const;

    class Impl;

private:
    void notify(const juce::File& folder);
    void drain();

    juce::ListenerList<Listener> listeners;
    juce::OwnedArray<Impl> watchedFolders;
    int descriptor = -1; // one inotify instance for every entry
    std::shared_ptr<FileSystemWatcher*> alive;
};
