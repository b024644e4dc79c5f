/*
 * Carries a fatal signal over into a prepared mail by way of two processes. In the running editor
 * the constructor fills plain character buffers and opens the report file, setFacts replaces the
 * language and temporary folder, and onCrash writes the back trace and starts the program again
 * with those buffers as arguments. In the new process runReportMode fills the same buffers from
 * its arguments, reads the trace back and passes it through sendReport to makeReportLink. setFacts
 * has to follow the constructor, which resets both facts to their defaults.
 */
#include "Applications/Tessiva/CrashReport.h"

#include "Applications/Tessiva/UserLanguage.h"
#include "ui/widgets/WidgetSupport.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <stdexcept>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#ifndef VELK_CRASH_REPORT_ADDRESS
#define VELK_CRASH_REPORT_ADDRESS "crashreports@velkdigital.example"
#endif

namespace velk
{
using widgets::tr;
CrashHandler* g_crashHandler = nullptr;

namespace
{
// Everything the signal handler uses, prepared beforehand: no allocation,
// no locks inside the handler.
constexpr size_t pathLimit = 4096;
// Stays -1 while no report file is open, which sends onCrash to the error output instead.
int reportFd = -1;
char executable[pathLimit];
char reportPath[pathLimit];
char languageCode[64];
char temporaryFolder[pathLimit];
char optionText[] = "--crash-report";
// Only the editor itself can show the report; another program that holds a
// handler (a test) just ends.
bool canReport = false;

// Cuts the text at size - 1 bytes and always ends it with a zero: into a buffer of 64, a text of
// 70 bytes keeps its first 63. The size must be at least 1, as size - 1 would wrap round at 0.
void copyInto(char* target, size_t size, const juce::String& text)
{
    const auto bytes = text.toStdString();
    const size_t n = std::min(size - 1, bytes.size());
    std::memcpy(target, bytes.data(), n);
    target[n] = 0;
}

void onCrash(void*)
{
    // The destructor clears the pointer but leaves the hook installed, so a crash after it still
    // arrives here and is ignored.
    if (g_crashHandler == nullptr)
        return;
    // A fixed array on the stack; a deeper call chain is cut at 128 frames, the same limit
    // runReportMode puts on the lines it reads.
    void* frames[128];
    const int count = ::backtrace(frames, 128);
    if (reportFd < 0 || !canReport)
    {
        // A program that can't show the report (a test) leaves the back
        // trace on its error output, since the process ends by SIGKILL.
        static const char heading[] = "Fatal signal; back trace:\n";
        [[maybe_unused]] const auto written = ::write(2, heading, sizeof heading - 1);
        ::backtrace_symbols_fd(frames, count, 2);
        return;
    }
    ::backtrace_symbols_fd(frames, count, reportFd);
    ::fsync(reportFd);
    const pid_t child = ::fork();
    if (child == 0)
    {
        // Signals blocked while the handler runs stay blocked across fork and execv, so without
        // this the new process would start with them blocked.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // The order is a contract with runReportMode, which reads what follows the program path as
        // arguments 0 to 3. An empty temporary folder still takes its place as an empty string.
        char* argv[] = {executable, optionText, reportPath, languageCode, temporaryFolder, nullptr};
        ::execv(executable, argv);
        ::_exit(127);
    }
    // The report is up to the user; the crashed process waits at most ten
    // minutes for it.
    for (int i = 0; child > 0 && i < 6000; ++i)
    {
        // Zero means the child is still running; its process id or an error (-1) ends the wait.
        if (::waitpid(child, nullptr, WNOHANG) != 0)
            break;
        // 100 ms a round, so 6000 rounds make the 600 seconds.
        const timespec pause{0, 100 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
}

juce::String yesNo(bool value)
{
    return value ? "yes" : "no";
}
} // namespace

CrashHandler::CrashHandler(const juce::String& versionText, const juce::String& folder)
{
    // Checked before any shared buffer is touched, so a refused second handler leaves the first
    // one's paths and descriptor as they were.
    if (g_crashHandler != nullptr)
        throw std::runtime_error("Only one instance of CrashHandler is allowed");
    version = versionText;
    const auto self = juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName();
    copyInto(executable, sizeof executable, self);
    // The file name must match exactly; a copy under another name only prints its back trace.
    canReport = juce::File(self).getFileName() == "Tessiva";
    // The process id keeps editors running at the same time apart: process 4211 writes
    // crash-4211.txt.
    copyInto(reportPath, sizeof reportPath, folder + "/crash-" + juce::String(static_cast<int>(::getpid())) + ".txt");
    copyInto(languageCode, sizeof languageCode, "en");
    temporaryFolder[0] = 0;
    // The new process reads the report by its path, so the descriptor is closed on exec. A link in
    // place of the file is refused, and only the owner may read it. When opening fails, reportFd
    // is -1 and a crash falls back to the error output.
    reportFd = ::open(reportPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    // The hook and the pointer come last, when the buffers and the descriptor are ready for
    // onCrash.
    juce::SystemStats::setApplicationCrashHandler(onCrash);
    g_crashHandler = this;
}

CrashHandler::~CrashHandler()
{
    // Cleared first, so that onCrash returns early while the descriptor is being closed.
    g_crashHandler = nullptr;
    if (reportFd >= 0)
    {
        ::close(reportFd);
        reportFd = -1;
        ::unlink(reportPath);
    }
}

void CrashHandler::setFacts(const juce::String& language, const juce::String& temporary)
{
    copyInto(languageCode, sizeof languageCode, language);
    copyInto(temporaryFolder, sizeof temporaryFolder, temporary);
}

juce::String CrashHandler::getReportFile() const
{
    return juce::String::fromUTF8(reportPath);
}

juce::String CrashHandler::makeReportLink(const juce::String& backTrace, const juce::String& versionText,
                                          const juce::String& language, const juce::String& temporary)
{
    const juce::String crlf("\r\n");
    // The build's date, "YYYY-MM-DD", from its configuration: the compiler
    // cache ignores __DATE__, so the framework's own date may be older.
    const juce::String built(VELK_BUILD_DATE);
    // From "2024-03-09" characters 5 and 6 give 3, and months[2] is "Mar". The limit keeps the
    // index valid for a malformed date: text without digits gives 0, which becomes 1.
    const int builtMonth = juce::jlimit(1, 12, built.substring(5, 7).getIntValue());
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    utsname system{};
    ::uname(&system);
    const juce::File temporaryFolderFile(temporary);
    // An unset, relative or missing folder is reported as 0 bytes free.
    const auto freeSpace =
        temporary.isNotEmpty() && juce::File::isAbsolutePath(temporary) && temporaryFolderFile.isDirectory()
            ? temporaryFolderFile.getBytesFreeOnVolume()
            : 0;
    juce::String body;
    body << tr("Please fill in the user report below and send the email to the pre-filled email address. Thank you "
               "in advance and our sincere apologies for the inconvenience.")
         << crlf << crlf;
    body << tr("USER REPORT (PLEASE FILL IN ACTIONS PRIOR TO THE CRASH)") << crlf << crlf << crlf;
    body << tr("FOR OUR DEVELOPERS") << crlf << backTrace << crlf << crlf;
    body << "Version:          " << versionText << crlf;
    body << "Compilation date: " << built.substring(8, 10).getIntValue() << " " << tr(months[builtMonth - 1]) << " "
         << built.substring(0, 4).getIntValue() << crlf;
    body << "OS:\t\t\t\t" << "Linux " << system.release << crlf;
    body << "Region:\t\t\t" << juce::String(userlanguage::territoryCode()) << crlf;
    body << "Language:\t\t\t" << language << crlf << crlf;
    body << "Number of CPUs:   " << juce::SystemStats::getNumCpus() << crlf;
    body << "Memory:\t\t    " << juce::SystemStats::getMemorySizeInMegabytes() << " MB" << crlf;
    body << "CPU vendor:       " << juce::SystemStats::getCpuVendor() << crlf;
    body << "SSE:              " << yesNo(juce::SystemStats::hasSSE()) << crlf;
    body << "SSE2:             " << yesNo(juce::SystemStats::hasSSE2()) << crlf;
    body << "SSE3:             " << yesNo(juce::SystemStats::hasSSE3()) << crlf;
    body << "SSSE3:            " << yesNo(juce::SystemStats::hasSSSE3()) << crlf;
    body << "SSE4.1:           " << yesNo(juce::SystemStats::hasSSE41()) << crlf;
    body << "SSE4.2:           " << yesNo(juce::SystemStats::hasSSE42()) << crlf;
    body << "AVX:              " << yesNo(juce::SystemStats::hasAVX()) << crlf;
    body << "AVX2:             " << yesNo(juce::SystemStats::hasAVX2()) << crlf << crlf;
    // Read from the shared buffer, which the constructor or runReportMode must have filled;
    // otherwise the line stays empty.
    body << "Executable path:  " << juce::String::fromUTF8(executable[0] != 0 ? executable : "") << crlf;
    body << "Temporary path:   " << temporary << crlf;
    body << "Free space:       " << juce::File::descriptionOfSizeInBytes(freeSpace) << crlf;
    return juce::URL("mailto:" VELK_CRASH_REPORT_ADDRESS)
        .withParameter("subject", "Crash Report")
        .withParameter("body", body)
        .toString(true);
}

void CrashHandler::sendReport(const juce::String& backTrace)
{
    // Blocks until the user closes it, so the mail program opens only afterwards.
    juce::AlertWindow::showMessageBox(
        juce::MessageBoxIconType::WarningIcon, tr("Sorry, a fatal error occurred :("),
        tr("We are sorry, but an unrecoverable error occurred in the application. We will launch your email client "
           "with a detailled report that you can send to us (with email address and subject pre-filled)."),
        tr("OK"), nullptr);
    // runReportMode creates no handler, so the pointer may be null here and the fixed version text
    // is used.
    const auto* handler = g_crashHandler;
    widgets::openWithDesktop(makeReportLink(backTrace, handler != nullptr ? handler->getVersion() : "7.7.0",
                                            juce::String::fromUTF8(languageCode),
                                            juce::String::fromUTF8(temporaryFolder)));
}

bool CrashHandler::runReportMode(const juce::StringArray& arguments)
{
    // Only the option and the file are required. A missing language or folder is read below as an
    // empty string, which StringArray returns for an index past its end.
    if (arguments.size() < 2 || arguments[0] != option)
        return false;
    const juce::File file(arguments[1]);
    copyInto(executable, sizeof executable,
             juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName());
    copyInto(languageCode, sizeof languageCode, arguments[2]);
    copyInto(temporaryFolder, sizeof temporaryFolder, arguments[3]);
    // The trace is the crashed process's own output; bounded all the same.
    juce::String trace;
    // A missing or larger file leaves the trace empty, but the user still gets the alert and the
    // mail.
    if (file.existsAsFile() && file.getSize() <= 1024 * 1024)
    {
        juce::StringArray lines;
        file.readLines(lines);
        lines.removeEmptyStrings();
        // Lines are dropped from the end, because a back trace lists the innermost calls first: of
        // 130 lines the two outermost go.
        while (lines.size() > 128)
            lines.remove(lines.size() - 1);
        for (const auto& line : lines)
            trace << line << "\r\n";
    }
    sendReport(trace);
    // The crashed process ends without running its destructor, so its report file is removed here.
    file.deleteFile();
    return true;
}
} // namespace velk
