/*
 * Collects typed messages in order of arrival and keeps running error and warning totals beside
 * them. One mutex guards both, so a reader never sees an entry without its count. Readers receive
 * copies, which stay valid after later additions or a clear.
 */
#include "wizards/BatchLog.h"

#include "core/Localization.h"

namespace velk::wizards
{
void BatchLog::add(Type type, std::string source, std::string message)
{
    std::lock_guard<std::mutex> guard(lock);
    entries.push_back({type, std::move(source), std::move(message)});
    numErrors += type == Type::Error ? 1 : 0;
    numWarnings += type == Type::Warning ? 1 : 0;
}

void BatchLog::clear()
{
    std::lock_guard<std::mutex> guard(lock);
    entries.clear();
    numErrors = numWarnings = 0;
}

size_t BatchLog::size() const
{
    std::lock_guard<std::mutex> guard(lock);
    return entries.size();
}

std::optional<BatchLog::Entry> BatchLog::get(size_t row) const
{
    std::lock_guard<std::mutex> guard(lock);
    // The log may have been cleared since the caller asked for its size, so a stale row yields
    // nullopt.
    if (row >= entries.size())
        return std::nullopt;
    return entries[row];
}

std::vector<BatchLog::Entry> BatchLog::snapshot() const
{
    std::lock_guard<std::mutex> guard(lock);
    return entries;
}

void BatchLog::countMessages(int& errors, int& warnings) const
{
    std::lock_guard<std::mutex> guard(lock);
    errors = numErrors;
    warnings = numWarnings;
}
std::string BatchLog::summary() const
{
    int errors = 0, warnings = 0;
    // The lock is taken inside countMessages; holding it here too would lock a non-recursive mutex
    // twice.
    countMessages(errors, warnings);
    std::string line = localization::translate("Completed (#ERRORCOUNT# errors and #WARNINGCOUNT# warnings).");
    const auto put = [&line](const std::string& token, int value) {
        const auto at = line.find(token);
        // A translation may lack a token, and the text then stays as it is.
        if (at != std::string::npos)
            line.replace(at, token.size(), std::to_string(value));
    };
    put("#ERRORCOUNT#", errors);
    put("#WARNINGCOUNT#", warnings);
    return line;
}
} // namespace velk::wizards
