#pragma once

// Every message goes to standard error and, appended, to the log file: the
// date and time, the calling file and line, and the text.

#include "installer/backend/gateway/Log.h"

#include <ctime>
#include <functional>
#include <mutex>
#include <string>

namespace velk::installer
{
class CombinedLogger : public LogSink
{
public:
    // Lines below the threshold are dropped (fatal always passes).
    CombinedLogger(std::string logFile, Level threshold);

    void write(Level level, const std::string& text, const std::source_location& where) override;

    // "2024-11-25 15:14:21 | [file.cpp:123] text "
    static std::string enrichMessage(const std::string& text, const std::source_location& where, std::time_t when);
    // The console and file lines of one message.
    static std::string consoleLine(Level level, const std::string& enriched);
    static std::string fileLine(Level level, const std::string& enriched);

    // What ends the process after a fatal line; tests replace it.
    std::function<void(int)> exitProcess;

private:
    bool appendToFile(const std::string& line);

    std::string file;
    Level threshold;
    std::mutex mutex;
    bool fileFailing = false;
};
} // namespace velk::installer
