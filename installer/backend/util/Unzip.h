#pragma once

// Unpacking a downloaded archive entry by entry, never outside its folder.

#include <string>

namespace juce
{
class ZipFile;
}

namespace velk::installer
{
// True unless asking for the path's status says that it does not exist.
bool fileExists(const std::string& path);

// Unpacks the archive's entries, in the order it lists them, into the folder.
// The first failure stops it and is returned ("" on success); what was
// written before stays.
std::string unzip(const std::string& archive, const std::string& folder);

// One entry into an absolute folder: its path, "." and ".." resolved, must
// lie inside the folder ("invalid file path: ..." otherwise, nothing
// written). Folders are made 0777; everything else is written as a regular
// file with at most the permission bits 0777 and at most the entry's
// declared size.
std::string unzipFile(juce::ZipFile& archive, int index, const std::string& folder);

// Where an entry's name lands below the folder, or "" when it would leave it.
std::string entryTarget(const std::string& folder, const std::string& name);
} // namespace velk::installer
