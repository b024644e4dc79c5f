#include "workspace/FileSystemWatcher.h"

#include <cerrno>
#include <cstring>
#include <sys/inotify.h>
#include <unistd.h>

// One watched folder: its inotify watch and a timer that turns the events
// of one second into one report.
class FileSystemWatcher::Impl : private juce::Timer
{
public:
    Impl(FileSystemWatcher& w, const juce::File& f, int watch) : owner(w), folder(f), watchDescriptor(watch) {}
    ~Impl() override { stopTimer(); }

    bool isActive() const { return watchDescriptor >= 0; }
    int getWatchDescriptor() const { return watchDescriptor; }

    // Something happened below the folder: the report follows after the
    // gathering time, whatever else happens meanwhile.
    void eventArrived()
    {
        if (!isTimerRunning())
            startTimer(FileSystemWatcher::latencyMilliseconds);
    }
    // The system dropped the watch (the folder went): nothing more comes.
    void watchRemoved() { watchDescriptor = -1; }

private:
    void timerCallback() override
    {
        stopTimer();
        owner.notify(folder);
    }

    FileSystemWatcher& owner;
    const juce::File folder;
    int watchDescriptor;
};

FileSystemWatcher::FileSystemWatcher() = default;

FileSystemWatcher::~FileSystemWatcher()
{
    if (alive != nullptr)
        *alive = nullptr;
    for (int i = watchedFolders.size(); --i >= 0;)
        watchedFolders.remove(i);
    if (descriptor >= 0)
    {
        juce::LinuxEventLoop::unregisterFdCallback(descriptor);
        // Closing the instance removes its watches.
        ::close(descriptor);
    }
}

void FileSystemWatcher::addFolder(const juce::File& folder)
{
    if (descriptor < 0)
    {
        descriptor = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (descriptor >= 0)
        {
            // The loop may still call a callback it gathered before the
            // watcher went; it then finds the watcher gone.
            alive = std::make_shared<FileSystemWatcher*>(this);
            juce::LinuxEventLoop::registerFdCallback(descriptor, [self = alive](int) {
                if (*self != nullptr)
                    (*self)->drain();
            });
        }
    }
    int watch = -1;
    if (descriptor >= 0)
    {
        constexpr uint32_t mask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB
                                  | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
        // A folder added again gets the same watch: both entries hear it.
        watch = ::inotify_add_watch(descriptor, folder.getFullPathName().toRawUTF8(), mask);
    }
    watchedFolders.add(new Impl(*this, folder, watch));
}

// Reads every waiting event (the descriptor stays readable until then) and
// tells the entries of their watches.
void FileSystemWatcher::drain()
{
    alignas(inotify_event) char buffer[8192];
    for (;;)
    {
        const ssize_t n = ::read(descriptor, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;)
        {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            at += ssize_t(sizeof(inotify_event) + event.len);
            // Events were lost: any folder may have changed.
            const bool overflow = (event.mask & IN_Q_OVERFLOW) != 0;
            for (auto* impl : watchedFolders)
            {
                if (overflow && impl->isActive())
                {
                    impl->eventArrived();
                    continue;
                }
                if (impl->getWatchDescriptor() != event.wd)
                    continue;
                if ((event.mask & IN_IGNORED) != 0)
                    impl->watchRemoved();
                else
                    impl->eventArrived();
            }
        }
    }
}

void FileSystemWatcher::addListener(Listener* listener)
{
    listeners.add(listener);
}

void FileSystemWatcher::removeListener(Listener* listener)
{
    listeners.remove(listener);
}

int FileSystemWatcher::getNumWatchedFolders() const
{
    return watchedFolders.size();
}

int FileSystemWatcher::getNumActiveWatches() const
{
    int n = 0;
    for (auto* impl : watchedFolders)
        n += impl->isActive() ? 1 : 0;
    return n;
}

void FileSystemWatcher::notify(const juce::File& folder)
{
    // The list keeps the address of its local iterator only during the call
    // (so that listeners may remove themselves); GCC takes it for a dangling one.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
    listeners.call([&](Listener& l) { l.folderChanged(folder); });
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
}
