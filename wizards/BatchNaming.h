#pragma once

// Names that come from outside (titles, album names, folder names typed or
// read from disk) turned into single file names that stay inside their
// parent folder, and the run-wide bookkeeping that keeps two outputs of one
// run from sharing a path.

#include <set>
#include <string>
#include <string_view>

namespace velk::wizards
{
// One legal path component: separators, NUL and control characters become
// '_', leading dots become '_', trailing spaces are dropped and the result is
// cut (at a UTF-8 boundary) to fit a file system's name limit, leaving room
// for an extension and a counter. An empty result becomes `fallback`.
std::string legalFileName(std::string_view text, const std::string& fallback);

// Whether a name may be used as it is for a folder of the tree: not empty,
// not "." or "..", and without a separator or NUL.
bool isAcceptableFolderName(std::string_view name);

// Paths already given out during one run. claim() returns `stem + extension`
// inside `folder`, or with " 2", " 3" ... appended to the stem when that path
// was given out before in this run.
class RunNames
{
public:
    std::string claim(const std::string& folder, const std::string& stem, const std::string& extension);
    // Whether the exact path was given out already (no new name is made).
    bool isClaimed(const std::string& path) const { return claimed.count(path) != 0; }
    void add(const std::string& path) { claimed.insert(path); }

private:
    std::set<std::string> claimed;
};
} // namespace velk::wizards
