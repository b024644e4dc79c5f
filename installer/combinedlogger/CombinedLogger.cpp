/*
 * Formats a message once, then writes it to standard error and to the log file while holding one
 * mutex, so that lines from several threads do not mix and both outputs keep the same order. The
 * file is opened and closed again for each line. A fatal message ends the process through
 * exitProcess, after both writes.
 */
#include "installer/combinedlogger/CombinedLogger.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace velk::installer
{
namespace
{
// "installer/main/Shell.cpp" gives "Shell.cpp"; a path with no slash comes back whole.
const char* baseName(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

// Loops because write may take only part of the text, and repeats a call interrupted by a signal.
// On any other failure the rest is dropped without a report.
void writeAllTo(int fd, const std::string& text)
{
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0)
    {
        const auto n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        p += n;
        left -= size_t(n);
    }
}
} // namespace

CombinedLogger::CombinedLogger(std::string logFile, Level level)
    : exitProcess([](int status) { std::exit(status); }), file(std::move(logFile)), threshold(level)
{
}

std::string CombinedLogger::enrichMessage(const std::string& text, const std::source_location& where, std::time_t when)
{
    // localtime_r fills this local struct rather than a shared one, which matters because messages
    // are formatted before the mutex is taken.
    std::tm local{};
    ::localtime_r(&when, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    return std::string(stamp) + " | [" + baseName(where.file_name()) + ":" + std::to_string(where.line()) + "] " +
           text + " ";
}

std::string CombinedLogger::consoleLine(Level level, const std::string& enriched)
{
    // Indexed by the level's number, so the order must follow the Level enum, here and in
    // fileLine.
    static const char* const tags[] = {"", "TRA | ", "DEB | ", "INF | ", "WAR | ", "ERR | ", "FAT | ", ""};
    return tags[int(level)] + enriched + "\n";
}

std::string CombinedLogger::fileLine(Level level, const std::string& enriched)
{
    static const char* const tags[] = {"", "TRACE | ", "DEBUG | ", "INFO  | ", "WARN  | ", "ERROR | ", "FATAL | ", ""};
    // A print message goes to the file without tag or line break, while consoleLine ends it with
    // one.
    return level == Level::print ? enriched : tags[int(level)] + enriched + "\n";
}

void CombinedLogger::write(Level level, const std::string& text, const std::source_location& where)
{
    if (level != Level::fatal && level != Level::print && int(level) < int(threshold))
        return;
    const auto enriched = enrichMessage(text, where, std::time(nullptr));
    {
        std::lock_guard lock(mutex);
        writeAllTo(STDERR_FILENO, consoleLine(level, enriched));
        appendToFile(fileLine(level, enriched));
    }
    // Runs after the lock is released: std::exit calls exit handlers and static destructors, and
    // one that logged would otherwise block on the mutex.
    if (level == Level::fatal && exitProcess)
        exitProcess(1);
}

bool CombinedLogger::appendToFile(const std::string& line)
{
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    bool ok = fd >= 0;
    int reason = errno;
    if (ok)
    {
        const auto n = ::write(fd, line.data(), line.size());
        // Kept before close, which may change errno.
        reason = errno;
        ok = n == static_cast<ssize_t>(line.size());
        // A short write sets no errno: 40 of 100 bytes written counts as a failure and is reported
        // as a full disk.
        if (n >= 0 && !ok)
            reason = ENOSPC;
        ok = ::close(fd) == 0 && ok;
    }
    // A log file that cannot be written drops its lines, with one warning
    // until a line goes through again.
    if (!ok && !fileFailing)
        writeAllTo(STDERR_FILENO, "The log file " + file + " cannot be written (" + std::strerror(reason) +
                                      "); its lines are dropped until it can.\n");
    // Guarded by the mutex that write holds around this call.
    fileFailing = !ok;
    return ok;
}
} // namespace velk::installer
