#include "installer/backend/gateway/Log.h"

#include <atomic>

namespace velk::installer
{
namespace
{
std::shared_ptr<LogSink> g_sink;

void send(Level level, const std::string& text, const std::source_location& where)
{
    if (const auto sink = std::atomic_load(&g_sink))
        sink->write(level, text, where);
}
} // namespace

void setLogSink(std::shared_ptr<LogSink> sink)
{
    std::atomic_store(&g_sink, std::move(sink));
}

std::shared_ptr<LogSink> logSink()
{
    return std::atomic_load(&g_sink);
}

void logDebug(const std::string& text, const std::source_location& where)
{
    send(Level::debug, text, where);
}

void logError(const std::string& text, const std::source_location& where)
{
    send(Level::error, text, where);
}

void logFatal(const std::string& text, const std::source_location& where)
{
    send(Level::error, text, where);
}
} // namespace velk::installer
