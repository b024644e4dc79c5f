// A cue sheet and a BIN made from outside bytes, listed and read as a disc:
// the first two bytes give the BIN's length in sectors, the rest is the
// sheet. Every track listed must lie inside the BIN with its first sector
// before its last, a reader's length must fit the track, and reading must
// never pass the image; a broken sheet gives no tracks.
#include "recording/CdAudioSource.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace
{
const std::filesystem::path& scratch()
{
    static const std::filesystem::path folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "velk-cuefuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        return std::filesystem::path(pattern);
    }();
    return folder;
}
} // namespace

// libcdio 2.1.0 loses the copied file name of a FILE line that does not
// parse; that is the library's own leak.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libcdio.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const long sectors = long(data[0] | (data[1] << 8)) % 400;
    const auto& folder = scratch();
    {
        std::ofstream bin(folder / "disc.bin", std::ios::binary | std::ios::trunc);
        std::string sector(2352, '\0');
        for (long s = 0; s < sectors; ++s)
        {
            for (size_t i = 0; i < sector.size(); ++i)
                sector[i] = char((s * 7 + long(i)) & 0xff);
            bin.write(sector.data(), std::streamsize(sector.size()));
        }
        std::ofstream cue(folder / "disc.cue", std::ios::binary | std::ios::trunc);
        cue.write(reinterpret_cast<const char*>(data + 2), std::streamsize(size - 2));
    }
    const std::string sheet = (folder / "disc.cue").string();
    const auto tracks = velk::cd::readDiscTracks(sheet);
    if (!tracks)
        return 0;
    for (const auto& track : *tracks)
    {
        if (track.firstSector < 0 || track.lastSector < track.firstSector || track.lastSector >= sectors)
            std::abort();
        auto reader = velk::cd::createTrackReader(sheet, track);
        if (!track.audio)
        {
            if (reader != nullptr)
                std::abort();
            continue;
        }
        if (reader == nullptr)
            continue;
        const long long length = reader->getNumOfSourceSamples();
        if (length != (long long)track.getNumOfSectors() * 588)
            std::abort();
        velk::audio::Signal32 block(2, 588 * 16);
        long long read = 0;
        for (int pass = 0; pass < 4096 && read < length; ++pass)
        {
            const int n = reader->read(block);
            if (n < 0 || n > block.getNumOfSamples())
                std::abort();
            if (n == 0)
                break;
            read += n;
        }
        if (read > length)
            std::abort();
    }
    return 0;
}
