#pragma once

// The manager's log: every part writes through these calls, which reach the
// one sink the program installs (the combined console and file logger).

#include <memory>
#include <source_location>
#include <string>

namespace velk::installer
{
enum class Level
{
    trace = 1,
    debug,
    info,
    warning,
    error,
    fatal,
    print // no level: the text alone
};

class LogSink
{
public:
    virtual ~LogSink() = default;
    virtual void write(Level level, const std::string& text, const std::source_location& where) = 0;
};

// The sink for every later call; nothing is written without one.
void setLogSink(std::shared_ptr<LogSink> sink);
std::shared_ptr<LogSink> logSink();

void logDebug(const std::string& text, const std::source_location& where = std::source_location::current());
void logError(const std::string& text, const std::source_location& where = std::source_location::current());
// Written at error level: nothing the program's own code logs ends it.
void logFatal(const std::string& text, const std::source_location& where = std::source_location::current());
} // namespace velk::installer
