#pragma once

// The source tree of a batch run: folders the user names and audio files
// gathered into them. The output of a run mirrors it below the destination.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velk::wizards
{
class BatchTree
{
public:
    struct Node
    {
        std::string name;
        bool folder = false;
        std::filesystem::path source; // files only
        Node* parent = nullptr;
        std::vector<std::unique_ptr<Node>> children;
    };

    // Decides which files a folder import takes (by their path).
    using FileAcceptor = std::function<bool(const std::filesystem::path&)>;

    BatchTree();

    Node& getRoot() noexcept { return root; }
    const Node& getRoot() const noexcept { return root; }

    // True when no file is in the tree (folders alone give nothing to do).
    bool hasNoFiles() const;

    // Adds a file below `folder`, named as on disk, in sorted position.
    Node* addFile(Node& folder, const std::filesystem::path& file);

    // Adds the folder on disk as a child of `folder` with the files `accept`
    // takes and every sub-folder (empty ones too). Links to folders are not
    // followed, so a link loop cannot make the import run for ever. Returns
    // null when `path` is not a folder.
    Node* importFolder(Node& folder, const std::filesystem::path& path, const FileAcceptor& accept);

    // A new folder "New folder", "New folder 2" ... below `folder`.
    Node* createFolder(Node& folder);

    // Renames a folder or file. Refused (false) for the root, for a name
    // isAcceptableFolderName refuses and for the name of a sibling.
    bool rename(Node& node, const std::string& name);

    // Removes a node with its children; the root is not removed.
    bool remove(Node& node);

    // Path of a node below the root, as its names joined ("" for the root).
    static std::filesystem::path relativePath(const Node& node);

    // Folders first, then files, each in case-insensitive order.
    static bool sortsBefore(const Node& a, const Node& b);

private:
    Node* insertSorted(Node& folder, std::unique_ptr<Node> child);
    bool hasChildNamed(const Node& folder, const std::string& name, const Node* except) const;

    Node root;
};
} // namespace velk::wizards
