#pragma once

// Shared by the interface tests: a private X server per test executable,
// child programs with their output in a file, screenshots, pixel checks and
// temporary folders.

#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <filesystem>
#include <string>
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
        setUsingNativeTitleBar(true);
    }
    void closeButtonPressed() override { juce::JUCEApplication::quit(); }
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

// A program run in the background, its standard output kept in a file,
// ended by its process id.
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
    void stop();

private:
    int pid = -1;
    std::filesystem::path outFile;
};

// Waits for a visible window of that exact name and returns its id (empty on
// failure).
std::string findWindow(const std::string& title, int timeoutMs = 15000);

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
