/*
 * Starts programs as child processes for interface tests, collects what they print and how they
 * end, and drives their windows through xdotool. Everything started here goes through spawn; run
 * waits for the end, Child keeps a program in the background, and the private X server lives in
 * one static object until the process exits. Child output goes to files that are read again on
 * each poll, so no reader has to keep up with the writer. startPrivateDisplay has to come first,
 * because it sets the DISPLAY that later children inherit. The rest checks pixels, manages
 * temporary folders and keeps the message loop turning while a test waits.
 */
#include "GuiTestSupport.h"

#include "core/tests/support/TemporaryFolder.h"

#include <algorithm>
#include <cerrno>
#include <dlfcn.h>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <poll.h>
#include <sstream>
#include <string_view>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace velk::uitest
{
namespace
{
using Clock = std::chrono::steady_clock;

// Forks and execs; stdout goes to the descriptor (or /dev/null), stderr to /dev/null
// unless keepStderr. The child dies with the parent.
pid_t spawn(const std::vector<std::string>& args, int stdoutFd, int keepFd = -1)
{
    // The path and the argument array are built before the fork: in a process with several
    // threads, the child should not allocate memory between fork and exec, as another thread may
    // have held the allocator's lock.
    const std::string program = findProgram(args.at(0));
    if (program.empty())
        return -1;
    std::vector<std::string> copy = args;
    // These pointers lead into the strings of copy, which must stay unchanged until execv has read
    // them.
    std::vector<char*> argv;
    for (auto& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // Read before the fork. If the parent dies before the child has asked for its death signal,
    // that signal never comes; the child then sees another parent id and leaves.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit(1);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(stdoutFd >= 0 ? stdoutFd : null, 1);
        ::dup2(null, 2);
        // Close inherited descriptors except the one the child must keep.
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != keepFd)
                ::close(fd);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    // A positive id only says that the fork worked. When execv fails, the child ends with status
    // 127, which the caller sees as an ordinary exit.
    return pid;
}

// Ends the process: SIGTERM, and SIGKILL when it still runs 5 s later. Its
// wait status, and the last signal sent (0 when it had ended before).
std::pair<int, int> endProcess(pid_t pid)
{
    // kill with -1 or 0 would signal many processes instead of one, and an XServer that was never
    // started passes -1 here.
    if (pid <= 0)
        return {0, 0};
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid)
        return {status, 0};
    ::kill(pid, SIGTERM);
    const auto until = Clock::now() + std::chrono::seconds(5);
    // waitpid gives 0 while the process runs. Collecting the status also removes the zombie, so
    // the id must not be used after this.
    while (::waitpid(pid, &status, WNOHANG) == 0)
    {
        if (Clock::now() > until)
        {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return {status, SIGKILL};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // This is the signal sent, not the cause of the end: a program that catches SIGTERM and exits
    // with 0 gives an exit status of 0 together with SIGTERM.
    return {status, SIGTERM};
}

// Its destructor stops the server at normal process exit. A forked child leaves through execv or
// _exit, neither of which runs it, so a child cannot take the parent's server down.
struct XServer
{
    pid_t pid = -1;
    std::string error;
    ~XServer() { endProcess(pid); }
};

XServer& server()
{
    static XServer instance;
    return instance;
}
} // namespace

std::string findProgram(const std::string& name)
{
    // A name with a slash is tested as it stands, relative paths included, and PATH is not
    // searched.
    if (name.find('/') != std::string::npos)
        return ::access(name.c_str(), X_OK) == 0 ? name : std::string();
    const char* path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':'))
    {
        const std::string candidate = folder + "/" + name;
        // An empty PATH entry, as between the colons of "/usr/local/bin::/usr/bin", is skipped
        // instead of meaning the current folder.
        if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

std::string startPrivateDisplay()
{
    auto& s = server();
    // The first outcome stands for the whole process: a second call neither starts another server
    // nor tries again after an error.
    if (s.pid > 0 || !s.error.empty())
        return s.error;
    if (findProgram("Xvfb").empty())
        return s.error = "Xvfb is not installed (Debian package xvfb)";
    int fds[2];
    if (::pipe(fds) != 0)
        return s.error = "pipe failed";
    // Xvfb picks a free display and writes its number and a newline to the descriptor given by
    // -displayfd. The write end therefore has to stay open in the child under the same number,
    // which is what the last argument is for.
    s.pid = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
                   "-noreset"},
                  -1, fds[1]);
    ::close(fds[1]);
    // With the parent's copy of the write end closed, a server that dies early shows up as end of
    // file and ends the loop well before the 20 seconds.
    std::string number;
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < until)
    {
        // Polling in steps of 100 ms lets the loop look at its deadline even when nothing arrives.
        // The bytes "9", "9" and a newline end up as display ":99".
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, 100) > 0)
        {
            char c;
            const auto n = ::read(fds[0], &c, 1);
            if (n <= 0)
                break;
            if (c == '\n')
                break;
            number += c;
        }
    }
    ::close(fds[0]);
    if (number.empty())
    {
        endProcess(s.pid);
        // Reset so that the static object's destructor does not signal an id that has already been
        // collected.
        s.pid = -1;
        return s.error = "Xvfb did not report a display";
    }
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    // Without a window manager JUCE sets some window properties with atoms
    // nobody created; a JUCE application ignores the X errors that follow,
    // a test program must say so itself (the same libX11 JUCE loads).
    if (void* x11 = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_GLOBAL))
    {
        using Handler = int (*)(void*, void*);
        using SetHandler = Handler (*)(Handler);
        if (auto set = reinterpret_cast<SetHandler>(::dlsym(x11, "XSetErrorHandler")))
            set([](void*, void*) { return 0; });
        else
            return s.error = "libX11 has no XSetErrorHandler";
    }
    else
        return s.error = "libX11.so.6 cannot be loaded";
    return {};
}

int run(const std::vector<std::string>& args, std::string* output, int timeoutMs)
{
    // Holds the output file for the length of this call; it is removed on every return path.
    TempFolder temp;
    const auto outPath = temp.path() / "out";
    const int fd = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const pid_t pid = spawn(args, fd);
    ::close(fd);
    if (pid <= 0)
        return -1;
    int status = 0;
    const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (::waitpid(pid, &status, WNOHANG) == 0)
    {
        // On a timeout the program is ended and the caller's output string is left as it was.
        if (Clock::now() > until)
        {
            endProcess(pid);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (output != nullptr)
    {
        std::ifstream in(outPath);
        *output = std::string(std::istreambuf_iterator<char>(in), {});
    }
    // A program ended by a signal also gives -1, so callers cannot tell it from a timeout or a
    // failed start.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Child::Child(const std::vector<std::string>& args)
{
    // Process id and counter keep the files apart: the second Child of process 4711 writes to
    // velk-ui-child-4711-2.out.
    static int counter = 0;
    outFile = std::filesystem::temp_directory_path()
              / ("velk-ui-child-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + ".out");
    // Also when the Child is never deleted (one kept for the whole program).
    testsupport::removeAtExit(outFile);
    const int fd = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid = spawn(args, fd);
    ::close(fd);
}

Child::~Child()
{
    // The program is ended first, so nothing is still writing when the file goes. The error code
    // overload keeps a failed removal from throwing out of the destructor.
    stop();
    std::error_code error;
    std::filesystem::remove(outFile, error);
}

bool Child::running()
{
    if (pid <= 0)
        return false;
    int status = 0;
    // This is more than a query: a wait status can be collected once, so it is stored here and the
    // id dropped. From then on started() is false too.
    if (::waitpid(pid, &status, WNOHANG) == pid)
    {
        ended = true;
        waitStatus = status;
        pid = -1;
        return false;
    }
    return true;
}

std::string Child::howItEnded()
{
    // running() is called for its effect as well, since it is what notices the end and sets ended.
    if (running() || !ended)
        return {};
    return describeEnd(waitStatus);
}

void Child::expectEnd(int signal)
{
    expectedSignals.push_back(signal);
}

std::string Child::takeUnexpectedEnd(const std::vector<int>& expectedStatuses)
{
    if (running() || !ended || endTaken)
        return {};
    // Set before the end is judged, so an expected end is used up as well. Signals therefore have
    // to be passed to expectEnd before this call.
    endTaken = true;
    if (WIFEXITED(waitStatus))
    {
        const int code = WEXITSTATUS(waitStatus);
        if (std::find(expectedStatuses.begin(), expectedStatuses.end(), code) != expectedStatuses.end())
            return {};
        // A shell that runs the program passes a signal on as 128 + its number.
        for (const int signal : expectedSignals)
            if (code == 128 + signal)
                return {};
    }
    else if (WIFSIGNALED(waitStatus)
             && std::find(expectedSignals.begin(), expectedSignals.end(), WTERMSIG(waitStatus)) != expectedSignals.end())
        return {};
    return describeEnd(waitStatus);
}

std::string Child::output() const
{
    // Reads the whole file afresh on each call. While the program runs, the text may stop in the
    // middle of a line.
    std::ifstream in(outFile);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> Child::lines() const
{
    std::vector<std::string> out;
    std::istringstream in(output());
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

std::string Child::lastLine(const std::string& prefix) const
{
    const auto all = lines();
    // Searched from the end, so the newest match wins. rfind with position 0 can match only at the
    // start, which makes it a test for the prefix.
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (it->rfind(prefix, 0) == 0)
            return *it;
    return {};
}

size_t Child::countLines(const std::string& prefix) const
{
    size_t n = 0;
    for (const auto& l : lines())
        n += l.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
}

bool Child::waitForLine(const std::string& line, int timeoutMs)
{
    const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < until)
    {
        // The search starts at the top each time, so a line printed before the call counts as
        // well. To wait for a new event, the line has to be unique, as the numbered markers are.
        std::stringstream lines(output());
        std::string l;
        while (std::getline(lines, l))
            if (l == line)
                return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void Child::stop()
{
    if (pid <= 0)
        return;
    const auto [status, signal] = endProcess(pid);
    ended = true;
    waitStatus = status;
    // The signal is 0 when the program had ended by itself. A crash before stop() is thus not
    // marked as expected, and takeUnexpectedEnd still reports it.
    if (signal != 0)
        expectEnd(signal);
    pid = -1;
}

std::string describeEnd(int waitStatus)
{
    if (WIFSIGNALED(waitStatus))
    {
        const int signal = WTERMSIG(waitStatus);
        const char* name = ::strsignal(signal);
        return "ended by signal " + std::to_string(signal) + " (" + (name != nullptr ? name : "unknown") + ")";
    }
    if (WIFEXITED(waitStatus))
        return "exited with status " + std::to_string(WEXITSTATUS(waitStatus));
    return "ended with wait status " + std::to_string(waitStatus);
}

bool waitForInputMarker(Child& child, const std::string& window, int timeoutMs)
{
    // Counted before the key is sent: after two marker lines the next one is "marker 3". Counting
    // afterwards could include the answer itself and wait for one too many.
    const auto next = "marker " + std::to_string(child.countLines("marker ") + 1);
    return xdotool({"windowfocus", "--sync", window}) && xdotool({"key", markerKey})
           && child.waitForLine(next, timeoutMs);
}

std::string findWindow(const std::string& title, int timeoutMs)
{
    // xdotool takes a regular expression: the title's own characters are
    // matched literally.
    std::string pattern = "^";
    // The title "A+B (1)" becomes "^A\+B \(1\)$"; the anchors keep a window named "A+B (1) copy"
    // from matching.
    for (const char c : title)
    {
        if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos)
            pattern += '\\';
        pattern += c;
    }
    pattern += '$';
    const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < until)
    {
        std::string out;
        // One search may take up to 5 s, so the whole wait can run past timeoutMs by that much.
        if (run({"xdotool", "search", "--onlyvisible", "--name", pattern}, &out, 5000) == 0)
        {
            std::stringstream lines(out);
            std::string id;
            // When several windows match, the first id listed is taken.
            if (std::getline(lines, id) && !id.empty())
                return id;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {};
}

juce::Image screenshot(const std::string& windowId)
{
    TempFolder temp;
    const auto file = temp.file("shot.png");
    if (run({"/usr/bin/import", "-window", windowId, "png:" + file.getFullPathName().toStdString()}) != 0)
        return {};
    // The picture is loaded before temp goes out of scope and deletes the file.
    return juce::ImageFileFormat::loadFrom(file);
}

bool xdotool(const std::vector<std::string>& args)
{
    std::vector<std::string> all{"xdotool"};
    all.insert(all.end(), args.begin(), args.end());
    return run(all) == 0;
}

std::string describe(juce::Colour c)
{
    std::string text = "(";
    text.append(std::to_string(c.getRed())).append(", ").append(std::to_string(c.getGreen())).append(", ");
    text.append(std::to_string(c.getBlue())).append(", ").append(std::to_string(c.getAlpha()));
    return text.append(")");
}

bool near(juce::Colour a, juce::Colour e, int tolerance)
{
    // The channels are widened to int before the subtraction, so 0 - 255 gives -255 and not a
    // wrapped value. The limit is inclusive: 100 and 103 are near with a tolerance of 3.
    return std::abs(a.getRed() - e.getRed()) <= tolerance && std::abs(a.getGreen() - e.getGreen()) <= tolerance
           && std::abs(a.getBlue() - e.getBlue()) <= tolerance && std::abs(a.getAlpha() - e.getAlpha()) <= tolerance;
}

int countDifferent(const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
{
    int count = 0;
    // Clipped to the image, so parts of the area outside it add nothing to the count.
    area = area.getIntersection(image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (!near(image.getPixelAt(x, y), colour, tolerance))
                ++count;
    return count;
}

TempFolder::TempFolder()
{
    // mkdtemp: a folder left by a killed test of a reused process id is
    // never taken over.
    std::string pattern = (std::filesystem::temp_directory_path() / "velk-ui-XXXXXX").string();
    // mkdtemp creates the folder and writes its real name over the X's in pattern; folder stays
    // empty when that fails.
    if (::mkdtemp(pattern.data()) != nullptr)
        folder = pattern;
}

TempFolder::~TempFolder()
{
    std::error_code error;
    std::filesystem::remove_all(folder, error);
}

juce::File TempFolder::file(const std::string& name) const
{
    return juce::File((folder / name).string());
}

bool endModalsLeftOpen(int timeoutMs)
{
    const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;)
    {
        {
            // The lock is held for this inner block alone. The message thread must be free during
            // the sleep below, or an open modal component could not finish by itself.
            const juce::MessageManagerLock lock;
            if (juce::Component::getCurrentlyModalComponent() == nullptr)
                return true;
            // Checked after the modal test, so even a timeout of 0 looks once and can return true.
            if (Clock::now() >= until)
            {
                // Nested ones too; bounded in case one will not end.
                for (int i = 0; i < 8; ++i)
                    if (auto* modal = juce::Component::getCurrentlyModalComponent())
                        modal->exitModalState(0);
                return false;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void pump(int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
}

juce::String waitForLine(const juce::File& log)
{
    // At most 250 rounds of 20 ms, which makes 5 s. When the time runs out, whatever the log holds
    // is returned, possibly nothing.
    for (int i = 0; i < 250 && !log.loadFileAsString().endsWithChar('\n'); ++i)
        pump(20);
    return log.loadFileAsString().trim();
}

std::string waitForReadyWindow(Child& child, const std::string& title)
{
    std::string window;
    // The "ready" line comes first, so that the search does not begin while the program is still
    // building its scene.
    if (child.started() && child.waitForLine("ready"))
        window = findWindow(title);
    if (!window.empty())
    {
        xdotool({"windowfocus", "--sync", window});
        // Let the first paint reach the server.
        xdotool({"sleep", "0.3"});
    }
    return window;
}

void dumpNamedBounds(juce::Component& root, const juce::File& file)
{
    juce::DynamicObject::Ptr all(new juce::DynamicObject());
    // A std::function, because the lambda has to call itself by name.
    std::function<void(juce::Component&)> walk = [&](juce::Component& c) {
        for (auto* child : c.getChildren())
        {
            if (child->getName().isNotEmpty())
            {
                const auto r = root.getLocalArea(child, child->getLocalBounds());
                // A name used twice keeps one entry, the one visited last. Unnamed components get
                // no entry, but their children are still visited below.
                all->setProperty(child->getName(), juce::Array<juce::var>{r.getX(), r.getY(), r.getWidth(), r.getHeight()});
            }
            walk(*child);
        }
    };
    walk(root);
    file.replaceWithText(juce::JSON::toString(juce::var(all.get())));
}
} // namespace velk::uitest
