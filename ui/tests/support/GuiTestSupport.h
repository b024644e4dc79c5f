#pragma once

// Shared by the interface tests: a private X server per test executable,
// child programs with their output in a file and how they ended, input
// markers, screenshots, pixel checks and temporary folders.

#include <juce_gui_basics/juce_gui_basics.h>

#include "juce/PendingEventWake.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace velk::uitest
{
// The top-level window of a test-window program: the native title bar, and
// its close box quits the program.
class TestWindow : public juce::DocumentWindow
{
public:
    explicit TestWindow(const juce::String& title, juce::Colour background = juce::Colour(0xff454954))
        : juce::DocumentWindow(title, background, 0, true)
    {
        startPendingEventWake();
        setUsingNativeTitleBar(true);
    }
    void closeButtonPressed() override { juce::JUCEApplication::quit(); }
};

// The marker key (one of the X server's own keymap: xdotool maps a key that
// is not only for the moment it types it, and a busy program reads it too
// late). A program's MarkerKeys answer it with a line "marker N"
// (its N-th marker); a test sends it after a gesture through the same X
// input path (waitForInputMarker), so the line comes after the gesture's
// events have been handled, and after what they posted to the message thread.
inline constexpr const char* markerKey = "F12";

// Program side: takes the marker key in the window it is added to, and in
// every window that holds the keyboard focus later (keys go to the focused
// component's window). On the key it posts a call that runs `before` (say,
// to print a state the program prints on a timer otherwise) and then prints
// the marker line.
class MarkerKeys : public juce::KeyListener, private juce::FocusChangeListener
{
public:
    explicit MarkerKeys(std::function<void()> before = {}) : before(std::move(before))
    {
        startPendingEventWake();
        juce::Desktop::getInstance().addFocusChangeListener(this);
    }
    ~MarkerKeys() override
    {
        auto& desktop = juce::Desktop::getInstance();
        desktop.removeFocusChangeListener(this);
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            desktop.getComponent(i)->removeKeyListener(this);
    }
    MarkerKeys(const MarkerKeys&) = delete;
    MarkerKeys& operator=(const MarkerKeys&) = delete;

    bool keyPressed(const juce::KeyPress& key, juce::Component*) override
    {
        if (key.getKeyCode() != juce::KeyPress::F12Key)
            return false;
        juce::MessageManager::callAsync([self = juce::WeakReference<MarkerKeys>(this)] {
            if (self == nullptr)
                return;
            if (self->before)
                self->before();
            std::cout << "marker " << ++self->count << std::endl;
        });
        return true;
    }

private:
    void globalFocusChanged(juce::Component* focused) override
    {
        if (focused != nullptr)
            focused->getTopLevelComponent()->addKeyListener(this);
    }

    std::function<void()> before;
    int count = 0;
    JUCE_DECLARE_WEAK_REFERENCEABLE(MarkerKeys)
};

// Starts Xvfb on a display of its own (once per process) and points DISPLAY
// at it; call it before JUCE first touches the desktop. Empty on success,
// else the reason (naming the missing tool). The server is stopped by its
// process id when the process ends.
std::string startPrivateDisplay();

// The program's full path when it is on PATH or given as an absolute path,
// else empty.
std::string findProgram(const std::string& name);

// Runs a program to its end (no shell); its exit status, -1 when it could
// not run or ran longer than the timeout. Standard output goes to `output`.
int run(const std::vector<std::string>& args, std::string* output = nullptr, int timeoutMs = 20000);

// "ended by signal 11 (Segmentation fault)" or "exited with status 2" for a
// wait status.
std::string describeEnd(int waitStatus);

// A program run in the background, its standard output kept in a file,
// ended by its process id. How it ended is kept once it has.
class Child
{
public:
    explicit Child(const std::vector<std::string>& args);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid > 0; }
    bool running();
    std::string output() const;
    // The output's lines, the last one starting with the prefix (empty when
    // none does) and how many start with it.
    std::vector<std::string> lines() const;
    std::string lastLine(const std::string& prefix) const;
    size_t countLines(const std::string& prefix) const;
    // Waits until the output holds the line (a whole line), or the time is up.
    bool waitForLine(const std::string& line, int timeoutMs = 15000);
    // Ends the program (SIGTERM, SIGKILL after 5 s); the signal it sent is
    // an expected end.
    void stop();

    // How the program ended, empty while it runs or before it started.
    std::string howItEnded();
    // Counts an end by the signal as expected (the test sends it itself).
    void expectEnd(int signal);
    // How it ended when that was not expected: not exiting with one of the
    // statuses, nor by an expected signal (nor a shell that runs it exiting
    // with 128 plus that signal). Once only: empty while it runs and on
    // later calls.
    std::string takeUnexpectedEnd(const std::vector<int>& expectedStatuses = {0});

private:
    int pid = -1;
    bool ended = false, endTaken = false;
    int waitStatus = 0;
    std::vector<int> expectedSignals;
    std::filesystem::path outFile;
};

// Test side: focuses the program's window, sends the marker key and waits
// for the program's next marker line. Whatever input went before has been
// handled once it returns true; a check that something did not happen comes
// after it. False when no marker line came in time.
bool waitForInputMarker(Child& child, const std::string& window, int timeoutMs = 15000);

// Waits for a visible window of that exact name and returns its id (empty on
// failure).
std::string findWindow(const std::string& title, int timeoutMs = 15000);

// Whether two images have the same size and the same pixels (never for a
// null image).
inline bool sameImage(const juce::Image& a, const juce::Image& b)
{
    if (a.isNull() || a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt(x, y) != b.getPixelAt(x, y))
                return false;
    return true;
}

// A screenshot of the window by /usr/bin/import, read back with JUCE.
juce::Image screenshot(const std::string& windowId);

// Runs xdotool with the arguments; true when it succeeds.
bool xdotool(const std::vector<std::string>& args);

// "(r, g, b, a)" of a colour, for messages.
std::string describe(juce::Colour c);

// True when every channel is within the tolerance.
bool near(juce::Colour actual, juce::Colour expected, int tolerance);

// Pixels of the image that differ from the colour by more than the tolerance.
int countDifferent(const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance);

// A temporary folder of its own, removed with the object.
class TempFolder
{
public:
    TempFolder();
    ~TempFolder();
    const std::filesystem::path& path() const { return folder; }
    juce::File file(const std::string& name) const;

private:
    std::filesystem::path folder;
};

// Runs the message loop for a while (timers and async calls fire).
void pump(int milliseconds);

// Runs the job on another thread while the message loop goes on here, so
// that windows paint while xdotool or an import look at them.
template <typename Job>
auto whilePumping(Job job)
{
    auto result = std::async(std::launch::async, job);
    while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        pump(30);
    return result.get();
}

// Writes the picture to the file as PNG, in place of what it held.
inline void writePng(const juce::Image& image, const juce::File& file)
{
    file.deleteFile(); // the stream would append
    juce::FileOutputStream out(file);
    if (out.openedOk())
        juce::PNGImageFormat().writeImageToStream(image, out);
}

// Saves the picture as NAME.png in VELK_SCREENSHOT_DIR, when that is set.
inline void keep(const juce::Image& image, const char* name)
{
    const auto folder = juce::SystemStats::getEnvironmentVariable("VELK_SCREENSHOT_DIR", {});
    if (folder.isEmpty() || !image.isValid())
        return;
    juce::File(folder).createDirectory();
    writePng(image, juce::File(folder).getChildFile(juce::String(name) + ".png"));
}

// For a thread driving the windows: waits up to timeoutMs until no modal
// component is left, then ends any still open (a click that went astray),
// so that a message thread inside a modal loop goes on. False when one had
// to be ended.
bool endModalsLeftOpen(int timeoutMs = 10000);

// Runs the message loop until a thread driving the windows has set `done`,
// then joins it. The thread may be waiting for the message thread (a
// MessageManagerLock) at any time, so it is never joined while the loop
// stands still; its own waits are bounded.
inline void joinDriver(std::thread& driver, const std::atomic<bool>& done)
{
    while (!done.load())
        pump(10);
    driver.join();
}

// The trimmed text of a log that an opener (a shell script) writes, once it
// holds a whole line, running the message loop meanwhile: the shell makes
// the file before it writes the line. At most about five seconds.
juce::String waitForLine(const juce::File& log);

// For test-window programs: waits for the child's "ready" line and its window
// of that exact title, then focuses the window. Its id, empty on failure.
std::string waitForReadyWindow(Child& child, const std::string& title);

// Writes {"name": [x, y, w, h], ...} for every named component below the root,
// in the root's coordinates.
void dumpNamedBounds(juce::Component& root, const juce::File& file);
} // namespace velk::uitest
