/*
 * Moves data between processors, files and shell commands for the effect tests. A processor's
 * state passes through a memory stream into a byte vector and back, so that two states can be
 * compared or one instance's settings copied into another. Samples travel as headerless files of
 * native floats, and between planar blocks and interleaved vectors. No call leaves anything behind
 * for the next, and a failed save or load shows as an empty vector or false.
 */
#pragma once

// Shared pieces of the effect tests: state bytes, raw float files for the outside judges and shell commands.

#include "core/files/MemoryStream.h"
#include "core/audio/BaseAudioProcessor.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace velk::audio::creativetest
{
inline std::vector<uint8_t> stateBytes(BaseAudioProcessor& processor)
{
    auto stream = std::make_shared<files::MemoryStream>(256);
    if (!processor.saveState(stream))
        return {};
    const auto* data = stream->getData();
    return std::vector<uint8_t>(data, data + stream->getLength());
}

inline bool loadBytes(BaseAudioProcessor& processor, const std::vector<uint8_t>& bytes)
{
    auto stream = std::make_shared<files::MemoryStream>(bytes.data(), int(bytes.size()));
    return processor.loadState(stream);
}

inline bool run(const std::string& line)
{
    return std::system(line.c_str()) == 0;
}

// The command's standard output.
inline std::string capture(const std::string& line)
{
    std::string out;
    if (FILE* pipe = ::popen(line.c_str(), "r"))
    {
        char buffer[4096];
        size_t n;
        // Appends by count, so zero bytes in the output are kept.
        while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
            out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

inline std::vector<float> readFloats(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Whole floats are kept and a trailing rest is dropped: 10 bytes give 2 values. A file that
    // cannot be opened gives an empty vector.
    std::vector<float> values(bytes.size() / sizeof(float));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    return values;
}

inline void writeFloats(const std::string& path, const std::vector<float>& values)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(values.data()), std::streamsize(values.size() * sizeof(float)));
}

// Planar block of interleaved samples.
inline Signal32 planar(const std::vector<float>& interleaved, int channels)
{
    // Needs at least one channel. Incomplete frames are cut: 7 samples over 2 channels give 3 per
    // channel.
    const int n = static_cast<int>(interleaved.size() / size_t(channels));
    Signal32 block(channels, n);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            block.getWritePointer(c)[i] = interleaved[size_t(channels * i + c)];
    return block;
}

inline std::vector<float> interleave(const Signal32& block)
{
    const int channels = block.getNumOfChannels(), n = block.getNumOfSamples();
    std::vector<float> out(size_t(channels) * size_t(n));
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            out[size_t(channels * i + c)] = block.getReadPointer(c)[i];
    return out;
}
} // namespace velk::audio::creativetest
