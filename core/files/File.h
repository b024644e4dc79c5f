#pragma once

#include <string>
#include <system_error>

namespace velk::files
{
// A path in UTF-8 with the path helpers the documents and sessions need.
// Directory separators are slashes; getFileName also accepts backslashes.
class File
{
public:
    enum SystemFolderID
    {
        UserCacheFolder = 0,     // the maker's per-user cache folder
        SystemLibraryFolder = 1, // the system-wide shared data folder
    };

    File() = default;
    File(std::string path) : m_path(std::move(path)) {}
    File(const char* path) : m_path(path != nullptr ? path : "") {}

    const std::string& getFullPath() const noexcept { return m_path; }
    bool isEmpty() const noexcept { return m_path.empty(); }

    // True when the file system reports an object of any kind at the path.
    bool exists() const;

    // The text after the last slash or backslash; the whole path without one.
    std::string getFileName() const;

    // The text before the last slash; the empty path without one.
    File getParentDirectory() const;

    // The path, a slash, then the name.
    File getChild(const std::string& name) const;

    // The path itself when nothing exists there; otherwise the first free
    // "<folder>/<base without trailing digits> <n>.<extension>" for n = 2, 3, ...
    File getUniqueCopiedName() const;

    // UserCacheFolder: $XDG_CACHE_HOME/Velk Digital/ (default ~/.cache/...,
    // with HOME from the user database when unset), ending in a slash and
    // created with its parents. SystemLibraryFolder (and any other id):
    // /usr/local/share. When the cache folder cannot be created (or no home
    // folder is known) the result is an empty File and `error` says why.
    static File getSystemFolder(SystemFolderID id, std::error_code& error);
    static File getSystemFolder(SystemFolderID id);
    static File getSystemFolder(int id);

    // Creates a new empty file "<folder>/<prefix><number>.tmp" (mode 0600),
    // exclusively, so that no other caller or process gets the same file, and
    // returns its path. The caller then opens it for writing. An empty folder,
    // a folder that does not exist or is not writable gives an empty File.
    // Slashes in the prefix are replaced by underscores.
    static File createTemporaryFile(const File& folder, const std::string& prefix, std::error_code& error);
    static File createTemporaryFile(const File& folder, const std::string& prefix);
    // Renames a finished temporary file over the target, giving it the mode
    // of the file it replaces (or a new file's usual one under the umask);
    // false when the rename failed.
    static bool replaceWithTemporary(const std::string& temporary, const std::string& target);
    // Writes every byte to the descriptor, again after interruptions; false
    // with errno set (EIO where the system took nothing).
    static bool writeAll(int fd, const void* data, size_t size);
    // Makes the creations and renames in a folder ("" is the working folder)
    // reach the disk.
    static void syncFolder(const std::string& folder);
    // Replaces the target so that after a crash or a power cut it is either
    // the old file or the new one: a hidden temporary file beside it, synced,
    // renamed over it with the replaced file's mode, and the folder synced.
    // False with the system's reason, the target unchanged and no temporary
    // file left.
    static bool writeDurably(const std::string& target, const void* data, size_t size, std::string& reason);

    friend bool operator==(const File& a, const File& b) = default;

private:
    std::string m_path;
};
} // namespace velk::files
