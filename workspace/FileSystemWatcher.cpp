#include "workspace/FileSystemWatcher.h"

#include <cerrno>
#include <sys/inotify.h>
#include <unistd.h>

// One watched folder: an inotify descriptor of its own on the message loop,
// and a timer that turns the events of one second into one report.
class FileSystemWatcher::Impl : private juce::Timer
{
public:
    Impl(FileSystemWatcher& w, const juce::File& f) : owner(w), folder(f)
    {
        descriptor = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (descriptor < 0)
            return;
        constexpr uint32_t mask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB
                                  | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
        if (::inotify_add_watch(descriptor, folder.getFullPathName().toRawUTF8(), mask) < 0)
        {
            ::close(descriptor);
            descriptor = -1;
            return;
        }
        // The loop may still call a callback it gathered before the entry
        // went; it then finds the entry gone.
        alive = std::make_shared<Impl*>(this);
        juce::LinuxEventLoop::registerFdCallback(descriptor, [entry = alive](int) {
            if (*entry != nullptr)
                (*entry)->drain();
        });
    }

    ~Impl() override
    {
        stopTimer();
        if (alive != nullptr)
            *alive = nullptr;
        if (descriptor >= 0)
        {
            juce::LinuxEventLoop::unregisterFdCallback(descriptor);
            ::close(descriptor);
        }
    }

    bool isActive() const { return descriptor >= 0; }

private:
    // Reads every waiting event (the descriptor stays readable until then)
    // and starts the gathering time with the first one.
    void drain()
    {
        alignas(inotify_event) char buffer[8192];
        bool any = false;
        for (;;)
        {
            const ssize_t n = ::read(descriptor, buffer, sizeof buffer);
            if (n > 0)
            {
                any = true;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            break;
        }
        if (any && !isTimerRunning())
            startTimer(FileSystemWatcher::latencyMilliseconds);
    }

    void timerCallback() override
    {
        stopTimer();
        owner.notify(folder);
    }

    FileSystemWatcher& owner;
    const juce::File folder;
    int descriptor = -1;
    std::shared_ptr<Impl*> alive;
};

FileSystemWatcher::FileSystemWatcher() = default;

FileSystemWatcher::~FileSystemWatcher()
{
    for (int i = watchedFolders.size(); --i >= 0;)
        watchedFolders.remove(i);
}

void FileSystemWatcher::addFolder(const juce::File& folder)
{
    watchedFolders.add(new Impl(*this, folder));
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
    listeners.call([&](Listener& l) { l.folderChanged(folder); });
}
