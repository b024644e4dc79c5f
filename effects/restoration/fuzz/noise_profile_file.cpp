// Outside bytes as a noise profile file, loaded through the path operation
// the profile command uses: a refused file keeps the profile, an accepted one
// gives thresholds of the processor's own layout and finite output, and
// saving what was loaded and loading it again gives the same file.
#include "core/files/MemoryStream.h"
#include "effects/restoration/NoiseProfileFile.h"
#include "effects/restoration/QuorinProcessor.h"

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace velk;
using namespace velk::audio;

namespace
{
const std::string& scratchFolder()
{
    // Kept to the end: the exit handler still needs it.
    static const std::string* folder = [] {
        auto* pattern =
            new std::string((std::filesystem::temp_directory_path() / "velk-fuzz-profile-XXXXXX").string());
        if (::mkdtemp(pattern->data()) == nullptr)
            std::abort();
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(scratchFolder(), ignored);
        });
        return pattern;
    }();
    return *folder;
}

bool writeAll(const std::string& path, const uint8_t* data, size_t size)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

void learn(Zuverozr& z)
{
    z.setParameterValue(Zuverozr::NoiseProfileModeIndex, 2.0f);
    Signal32 block(1, 1024);
    for (int i = 0; i < 1024; ++i)
        block.getWritePointer(0)[i] = 0.02f * float(std::sin(i * 2.1) * std::sin(i * 0.37));
    z.process(block, false);
    z.setParameterValue(Zuverozr::NoiseProfileModeIndex, 1.0f);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    const std::string path = scratchFolder() + "/input.profile";
    if (!writeAll(path, data, size))
        std::abort();
    QuorinProcessor z;
    const AudioFormat format(1, 4000.0);
    if (!z.setFormat(format, format))
        std::abort();
    learn(z);
    const NoiseHistogram* before = z.getNoiseHistogram();
    const auto counts = before != nullptr ? before->getCounts() : std::vector<std::int32_t>();
    if (!noiseprofile::readFile(z, path))
    {
        if (z.getNoiseHistogram() != before || (before != nullptr && before->getCounts() != counts))
            std::abort();
        return 0;
    }
    const Signal32 thresholds = z.getCurrentNoiseThresholds();
    if (thresholds.getData() != nullptr && (thresholds.getNumOfChannels() != 1 || thresholds.getNumOfSamples() != 65))
        std::abort();
    const Signal32 out = z.process(Signal32(1, 700, 0.1f), false);
    for (int i = 0; i < out.getNumOfSamples(); ++i)
        if (!std::isfinite(out.getReadPointer(0)[i]))
            std::abort();
    // What was loaded saves and loads back to the same file.
    const std::string saved = scratchFolder() + "/saved.profile";
    if (!noiseprofile::writeFile(z, saved))
        std::abort();
    QuorinProcessor again;
    again.setFormat(format, format);
    if (!noiseprofile::readFile(again, saved) && z.getNoiseHistogram() != nullptr)
        std::abort();
    if (noiseprofile::fileContent(again) != noiseprofile::fileContent(z))
        std::abort();
    return 0;
}

extern "C" void velkFuzzSeeds(std::vector<std::vector<uint8_t>>* seeds)
{
    // Both forms the program writes: the marker alone and a learned profile.
    QuorinProcessor none;
    seeds->push_back(noiseprofile::fileContent(none));
    QuorinProcessor learned;
    learned.setFormat(AudioFormat(1, 4000.0), AudioFormat(1, 4000.0));
    learn(learned);
    seeds->push_back(noiseprofile::fileContent(learned));
    // An older table of version 2, and one of version 1.
    for (const std::int32_t version : {2, 1})
    {
        std::vector<uint8_t> table = {0x80, 0x4D, 0xAF, 0x81, 0x35, 0x3B, 0x1C, 0xA5};
        for (const std::int32_t v : {version, std::int32_t(1), std::int32_t(65)})
            for (int i = 0; i < 4; ++i)
                table.push_back(uint8_t(v >> (8 * i)));
        for (int k = 0; k < 65; ++k)
        {
            const float m = 0.001f * float(k + 1);
            const auto* b = reinterpret_cast<const uint8_t*>(&m);
            table.insert(table.end(), b, b + 4);
        }
        seeds->push_back(table);
    }
    // A WAV file renamed to ".profile": a header and a few samples.
    const char header[] = "RIFF\x2c\x00\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x01\x00\x80\xbb\x00\x00"
                          "\x00\x77\x01\x00\x02\x00\x10\x00data\x08\x00\x00\x00\x01\x00\xff\x7f\x00\x80\x10\x00";
    seeds->emplace_back(header, header + sizeof header - 1);
}
