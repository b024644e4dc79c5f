#pragma once

// What the update notifier reads from outside and keeps on disk: the feed of
// available versions, the record of downloaded update files, names for
// downloaded files and the private folder they are kept in.

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace velk::updates
{
// The feed attribute naming this platform's installer address.
inline constexpr const char* installerAttribute = "linux-installer";

// Feeds larger than this are not read.
inline constexpr int maxFeedBytes = 1 << 20;

// The settings value that records downloaded files.
inline constexpr const char* recordKey = "UPDATE-FILES";

// Bytes from outside as text: malformed UTF-8 becomes U+FFFD, NUL bytes go.
juce::String textFromBytes(const void* data, size_t size);

// Whether version a is newer than version b, comparing the dot-separated
// numbers from the left; 7.1.1 is not newer than 7.1, 7.10 is newer than 7.9.
bool isNewerVersion(const juce::String& a, const juce::String& b);

struct FeedEntry
{
    juce::String version;
    juce::String installer;
    bool found = false; // an "UPDATE" entry was seen
};

// The newest entry of a feed document (the first of equal versions); an
// unparsable text or one without entries gives found == false.
FeedEntry findNewestEntry(const juce::String& feedText);

// The feed address: the server's scheme and host (trailing slashes dropped),
// "/updates/", the name in lower case, "_", the version's first number, ".xml".
juce::URL makeFeedAddress(const juce::String& server, const juce::String& appName, const juce::String& version);

// A safe file name for the last path part of an address: the query and
// fragment dropped, letters, digits, ".", "-", "_" and "+" kept, other
// bytes replaced by "_", no leading dot; "update" when nothing is left.
juce::String sanitisedFileName(const juce::String& address);

// The private folder for downloads, $XDG_CACHE_HOME/Velk Digital/updates/
// (mode 0700, owned by this user, not a link), created when missing. An
// empty File when it cannot be made safe.
juce::File getPrivateFolder();

// Creates a new file in the folder exclusively (mode 0600, never following a
// link), named `name` or "<base>-<n>.<ext>" when taken. The open descriptor,
// or -1; `created` receives the file.
int createExclusiveFile(const juce::File& folder, const juce::String& name, juce::File& created);

// The "filepath" of every "FILE" child of a record's XML text, as given.
std::vector<juce::String> readRecord(const juce::String& recordText);

// The record element listing the files.
std::unique_ptr<juce::XmlElement> makeRecord(const juce::Array<juce::File>& files);

// Deletes the recorded files that lie directly in the folder and are not
// folders; anything else named in the record is left alone. The files
// deleted.
juce::Array<juce::File> deleteRecordedFiles(const juce::String& recordText, const juce::File& folder);

// Identity of a file on disk, to make sure the file opened is the one checked.
struct FileIdentity
{
    std::uint64_t device = 0, inode = 0;
    std::int64_t size = -1, modified = 0;
    bool valid() const { return size >= 0; }
    bool operator==(const FileIdentity&) const = default;
};

// The identity of a regular file at the path (not following a link);
// invalid for anything else.
FileIdentity identityOf(const juce::File& file);

// Reads the address to its end, at most `limit` bytes, following up to five
// redirects; a local file is read from disk. False when it cannot be read,
// is larger than the limit or the server answers other than 200.
bool readBounded(const juce::URL& address, int limit, juce::MemoryBlock& result);
} // namespace velk::updates
