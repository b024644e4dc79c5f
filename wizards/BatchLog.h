#pragma once

// The log of a wizard's run: entries appended from any worker thread, kept
// in one vector so that a table can read row n directly.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velk::wizards
{
class BatchLog
{
public:
    enum class Type
    {
        Error,
        Warning,
        Information
    };

    struct Entry
    {
        Type type = Type::Information;
        std::string source;
        std::string message;
    };

    void add(Type type, std::string source, std::string message);
    void clear();

    size_t size() const;
    // The entry in row `row`; none past the end.
    std::optional<Entry> get(size_t row) const;
    std::vector<Entry> snapshot() const;

    // Errors and warnings logged so far.
    void countMessages(int& errors, int& warnings) const;
    // The end-of-run line with those counts.
    std::string summary() const;

private:
    mutable std::mutex lock;
    std::vector<Entry> entries;
    int numErrors = 0;
    int numWarnings = 0;
};
} // namespace velk::wizards
