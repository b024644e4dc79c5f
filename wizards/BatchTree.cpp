/*
 * Holds the source tree and turns a node's position into its output path. A folder owns its
 * children, which point back with a bare parent pointer; a null parent marks the root. New and
 * renamed nodes pass through insertSorted(), which sets that pointer and keeps the children
 * sorted, as its binary search requires.
 */
#include "wizards/BatchTree.h"

#include "wizards/BatchNaming.h"

#include <algorithm>
#include <system_error>

namespace velk::wizards
{
namespace
{
int compareIgnoringCase(const std::string& a, const std::string& b)
{
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
    {
        const auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : static_cast<unsigned char>(c);
        };
        const auto x = lower(a[i]), y = lower(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    // Reached when the names differ in ASCII case at most. Comparing bytes then gives a fixed
    // order: "Song" comes before "song".
    return a.compare(b);
}
} // namespace

BatchTree::BatchTree()
{
    root.folder = true;
}

bool BatchTree::hasNoFiles() const
{
    std::vector<const Node*> stack{&root};
    while (!stack.empty())
    {
        const Node* node = stack.back();
        stack.pop_back();
        if (!node->folder)
            return false;
        for (const auto& child : node->children)
            stack.push_back(child.get());
    }
    return true;
}

bool BatchTree::sortsBefore(const Node& a, const Node& b)
{
    if (a.folder != b.folder)
        return a.folder;
    return compareIgnoringCase(a.name, b.name) < 0;
}

BatchTree::Node* BatchTree::insertSorted(Node& folder, std::unique_ptr<Node> child)
{
    child->parent = &folder;
    auto at = std::upper_bound(folder.children.begin(), folder.children.end(), child,
                               [](const auto& x, const auto& y) { return sortsBefore(*x, *y); });
    // The insert moves the owning pointers, not the nodes, so addresses of siblings held elsewhere
    // stay valid.
    return folder.children.insert(at, std::move(child))->get();
}

bool BatchTree::hasChildNamed(const Node& folder, const std::string& name, const Node* except) const
{
    // An exact, case-sensitive match: "Live" and "live" may be siblings. `except` lets a node be
    // renamed to the name it has.
    return std::any_of(folder.children.begin(), folder.children.end(),
                       [&](const auto& c) { return c.get() != except && c->name == name; });
}

BatchTree::Node* BatchTree::addFile(Node& folder, const std::filesystem::path& file)
{
    if (!folder.folder)
        return nullptr;
    auto node = std::make_unique<Node>();
    node->name = file.filename().string();
    node->source = file;
    return insertSorted(folder, std::move(node));
}

BatchTree::Node* BatchTree::importFolder(Node& folder, const std::filesystem::path& path, const FileAcceptor& accept)
{
    std::error_code error;
    if (!folder.folder || !std::filesystem::is_directory(path, error))
        return nullptr;
    std::string name = path.filename().string();
    // A path that ends in a separator has an empty file name: "/music/live/" takes "live" from its
    // parent path.
    if (name.empty())
        name = path.parent_path().filename().string();
    auto node = std::make_unique<Node>();
    node->name = legalFileName(name, "Folder");
    node->folder = true;
    Node* added = insertSorted(folder, std::move(node));

    std::filesystem::directory_iterator it(path, error), end;
    // The error-code forms do not throw: a folder that cannot be read, or fails midway, ends its
    // listing and keeps the node with what was gathered.
    for (; !error && it != end; it.increment(error))
    {
        const auto& entry = *it;
        std::error_code statError;
        if (entry.is_symlink(statError) && entry.is_directory(statError))
            continue; // a link to a folder: not followed
        if (entry.is_directory(statError))
            importFolder(*added, entry.path(), accept);
        else if (entry.is_regular_file(statError) && accept(entry.path()))
            addFile(*added, entry.path());
    }
    return added;
}

BatchTree::Node* BatchTree::createFolder(Node& folder)
{
    if (!folder.folder)
        return nullptr;
    std::string name = "New folder";
    for (int n = 2; hasChildNamed(folder, name, nullptr); ++n)
        name = "New folder " + std::to_string(n);
    auto node = std::make_unique<Node>();
    node->name = name;
    node->folder = true;
    return insertSorted(folder, std::move(node));
}

bool BatchTree::rename(Node& node, const std::string& name)
{
    if (node.parent == nullptr || !isAcceptableFolderName(name) || hasChildNamed(*node.parent, name, &node))
        return false;
    Node& parent = *node.parent;
    auto it = std::find_if(parent.children.begin(), parent.children.end(), [&](const auto& c) { return c.get() == &node; });
    // The name decides the position, so the node is taken out and inserted again. It is the same
    // object throughout, and pointers to it and its children stay valid.
    std::unique_ptr<Node> owned = std::move(*it);
    parent.children.erase(it);
    owned->name = name;
    insertSorted(parent, std::move(owned));
    return true;
}

bool BatchTree::remove(Node& node)
{
    if (node.parent == nullptr)
        return false;
    auto& siblings = node.parent->children;
    auto it = std::find_if(siblings.begin(), siblings.end(), [&](const auto& c) { return c.get() == &node; });
    if (it == siblings.end())
        return false;
    // Frees the node and everything below it; `node` and pointers into its subtree are dangling
    // from here on.
    siblings.erase(it);
    return true;
}

std::filesystem::path BatchTree::relativePath(const Node& node)
{
    std::vector<const Node*> chain;
    // Collected from the node upwards and joined in reverse: root, "A", "b.wav" gives "A/b.wav".
    // The root's own name is left out.
    for (const Node* n = &node; n != nullptr && n->parent != nullptr; n = n->parent)
        chain.push_back(n);
    std::filesystem::path path;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        path /= (*it)->name;
    return path;
}
} // namespace velk::wizards
