// Any bytes as a folder name, title or album give one name inside its parent.

// Built from the rules' own source, without the library's windows.
#include "wizards/BatchNaming.cpp"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string name = velk::wizards::legalFileName(text, "Track 1");
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos || name.size() > 255)
        std::abort();
    velk::wizards::RunNames names;
    const std::filesystem::path parent("/album");
    for (int i = 0; i < 3; ++i)
    {
        const std::filesystem::path path(names.claim(parent.string(), name, ".wav"));
        if (path.parent_path() != parent)
            std::abort();
    }
    return 0;
}
