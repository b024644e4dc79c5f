#pragma once

// A log sink that keeps every line's text for a test to read.

#include "installer/backend/gateway/Log.h"

#include <mutex>
#include <string>

namespace velk::installer::testing
{
class CapturedLog : public LogSink
{
public:
    void write(Level, const std::string& text, const std::source_location&) override
    {
        std::lock_guard lock(mutex);
        lines += text + "\n";
    }
    std::string text()
    {
        std::lock_guard lock(mutex);
        return lines;
    }

private:
    std::mutex mutex;
    std::string lines;
};
} // namespace velk::installer::testing
