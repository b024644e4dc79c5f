#pragma once

#include <string>
#include <utility>
#include <vector>

namespace velk::files
{
// Description and extensions (without dot, lower case) of one file type.
class FileFilter
{
public:
    FileFilter() = default;
    FileFilter(std::string description, std::string extension);
    FileFilter(std::string description, std::vector<std::string> extensions);

    // A filter returned by value hands out its parts by value, so that a
    // range-for over getFileFilter().getExtensions() holds its own list.
    const std::string& getDescription() const& noexcept { return description; }
    std::string getDescription() && noexcept { return std::move(description); }
    const std::vector<std::string>& getExtensions() const& noexcept { return extensions; }
    std::vector<std::string> getExtensions() && noexcept { return std::move(extensions); }

    // Lower-cases `extension` (ASCII) and compares it byte for byte with each
    // listed extension as stored.
    bool supportsExtension(std::string extension) const;

    bool operator==(const FileFilter&) const = default;

    std::string description;
    std::vector<std::string> extensions;
};
} // namespace velk::files
