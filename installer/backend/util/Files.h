#pragma once

// File writes that a crash or a kill never leaves half done.

#include <string>

namespace velk::installer
{
// Writes the bytes to a temporary file beside `path`, syncs it, gives it the
// mode and renames it over `path`, then syncs the folder. The old file stays
// whole on any failure; the reason is returned (empty on success).
std::string writeFileDurably(const std::string& path, const std::string& bytes, unsigned mode);

// Syncs the file at the path and renames it to `target`, then syncs the
// target's folder. Returns the reason of a failure (empty on success).
std::string renameDurably(const std::string& path, const std::string& target);

// The folder part of a path ("." for a bare name).
std::string folderOf(const std::string& path);
} // namespace velk::installer
