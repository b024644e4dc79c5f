/*
 * Turns outside text into one path component and hands out paths that are unique within a run; the
 * checks work on raw bytes.
 */
#include "wizards/BatchNaming.h"

#include <filesystem>

namespace velk::wizards
{
namespace
{
// Bytes kept of a name: 255 is the usual limit, the rest is left for a
// counter and an extension.
constexpr size_t maxNameBytes = 200;
} // namespace

std::string legalFileName(std::string_view text, const std::string& fallback)
{
    std::string name;
    name.reserve(text.size());
    for (const char c : text)
    {
        const auto u = static_cast<unsigned char>(c);
        name.push_back(c == '/' || c == '\\' || u < 0x20 || u == 0x7f ? '_' : c);
    }
    for (char& c : name)
    {
        if (c != '.')
            break;
        c = '_';
    }
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    if (name.size() > maxNameBytes)
    {
        size_t cut = maxNameBytes;
        // name[cut] is the first byte to go. While it continues a UTF-8 character the cut moves
        // left: a character on bytes 199 to 201 goes whole and 199 bytes stay.
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xc0) == 0x80)
            --cut;
        name.resize(cut);
    }
    if (name.empty())
        return fallback;
    return name;
}

bool isAcceptableFolderName(std::string_view name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::string RunNames::claim(const std::string& folder, const std::string& stem, const std::string& extension)
{
    const std::filesystem::path parent(folder);
    std::string path = (parent / (stem + extension)).string();
    // The plain path is tried first, then numbers from 2: with "a.wav" and "a 2.wav" claimed, the
    // result is "a 3.wav".
    for (int n = 2; claimed.count(path) != 0; ++n)
        path = (parent / (stem + " " + std::to_string(n) + extension)).string();
    claimed.insert(path);
    return path;
}
} // namespace velk::wizards
