/*
 * Stores a file type's description and extensions and tests whether an extension is listed.
 */
#include "core/files/FileFilter.h"

namespace velk::files
{
FileFilter::FileFilter(std::string d, std::string extension)
    : description(std::move(d)), extensions{std::move(extension)}
{
}

FileFilter::FileFilter(std::string d, std::vector<std::string> e)
    : description(std::move(d)), extensions(std::move(e))
{
}

// The parameter is a copy, so lower-casing leaves the caller's string alone. "WAV" matches "wav";
// ".wav" does not.
bool FileFilter::supportsExtension(std::string extension) const
{
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    for (const auto& listed : extensions)
        if (listed == extension)
            return true;
    return false;
}
} // namespace velk::files
