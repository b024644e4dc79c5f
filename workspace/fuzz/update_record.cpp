// Reads outside bytes as the record of downloaded update files and runs the
// start-up clean-up over it. Whatever the record names, only plain files
// directly inside the update folder may go: a file beside the folder, a file
// in a folder inside it and the folder itself must survive.
#include "workspace/UpdateFeed.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{
void check(bool condition)
{
    if (!condition)
        std::abort();
}

struct Place
{
    fs::path root, folder;
    Place()
    {
        std::string pattern = (fs::temp_directory_path() / "velk-fuzz-record-XXXXXX").string();
        check(::mkdtemp(pattern.data()) != nullptr);
        root = pattern;
        folder = root / "updates";
    }
    ~Place()
    {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    void prepare() const
    {
        fs::create_directories(folder / "sub");
        std::ofstream(root / "beside.deb") << "x";
        std::ofstream(folder / "sub/inner.deb") << "x";
        std::ofstream(folder / "a.deb") << "x";
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Place place;
    if (size > 65536)
        return 0;
    std::string text(reinterpret_cast<const char*>(data), size);
    // Paths may name the fuzzing folder through a placeholder.
    for (size_t at; (at = text.find("$F")) != std::string::npos;)
        text.replace(at, 2, place.folder.string());
    place.prepare();
    const auto record = velk::updates::textFromBytes(text.data(), text.size());
    const auto paths = velk::updates::readRecord(record);
    const auto deleted = velk::updates::deleteRecordedFiles(record, juce::File(place.folder.string()));
    check(size_t(deleted.size()) <= paths.size());
    for (const auto& f : deleted)
        check(f.getParentDirectory().getFullPathName() == juce::String(place.folder.string()));
    check(fs::is_directory(place.folder / "sub") && fs::exists(place.folder / "sub/inner.deb")
          && fs::exists(place.root / "beside.deb"));
    return 0;
}

extern "C" void velkFuzzSeeds(std::vector<std::vector<uint8_t>>* seeds)
{
    auto add = [seeds](const char* s) { seeds->emplace_back(s, s + std::strlen(s)); };
    add("<UPDATE-FILES><FILE filepath=\"$F/a.deb\"/><FILE filepath=\"$F/sub\"/><FILE filepath=\"$F/../beside.deb\"/>"
        "<file filepath=\"$F/sub/inner.deb\"/><FILE filepath=\"$F/./a.deb\"/><FILE filepath=\"$F//sub\"/></UPDATE-FILES>");
    add("<UPDATE-FILES><FILE filepath=\"relative\"/><FILE/><FILE filepath=\"\"/></UPDATE-FILES>");
}
