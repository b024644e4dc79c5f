// Unpacks outside bytes as a zip archive into a folder of its own: nothing
// lands outside it, everything written is a regular file or a folder with no
// bits beyond 0777, and no more bytes are written than the entries declare.

#include "installer/backend/util/Unzip.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

using namespace velk::installer;
namespace fs = std::filesystem;

namespace
{
const std::string& root()
{
    static const std::string folder = [] {
        std::string pattern = (fs::temp_directory_path() / "velk-unzip-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        return pattern;
    }();
    return folder;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto archive = root() + "/in.zip";
    const auto out = root() + "/out/down";
    std::error_code ignored;
    fs::remove_all(root() + "/out", ignored);
    fs::create_directories(out);
    std::ofstream(archive, std::ios::binary).write(reinterpret_cast<const char*>(data), std::streamsize(size));

    int64_t declared = 0;
    {
        juce::ZipFile zip{juce::File(archive)};
        for (int i = 0; i < zip.getNumEntries(); ++i)
            declared += std::max<int64_t>(0, zip.getEntry(i)->uncompressedSize);
    }
    (void)unzip(archive, out);

    int64_t written = 0;
    for (const auto& e : fs::recursive_directory_iterator(root() + "/out"))
    {
        const auto path = e.path().string();
        if (path == out)
            continue;
        if (path.rfind(out + "/", 0) != 0)
            std::abort(); // beside the target folder
        struct stat info{};
        if (::lstat(path.c_str(), &info) != 0 || (info.st_mode & 07000) != 0
            || !(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)))
            std::abort();
        if (S_ISREG(info.st_mode))
            written += info.st_size;
    }
    for (const auto& e : fs::directory_iterator(root()))
        if (e.path().filename() != "in.zip" && e.path().filename() != "out")
            std::abort(); // beside the folder
    if (written > declared)
        std::abort();
    return 0;
}
