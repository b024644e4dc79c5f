#pragma once

// Outside judges for the dynamics tests: a private temporary folder, raw
// float files and python3 scripts with numpy and scipy. A missing judge fails
// the test that asked for it.

#include "core/audio/Signals.h"
#include "core/tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace velk::audio::testing
{
// A private folder removed with its contents at the end of the test.
class TemporaryFolder : public velk::testsupport::TemporaryFolder
{
public:
    TemporaryFolder() : velk::testsupport::TemporaryFolder("velk-dynamics")
    {
        if (!valid())
            throw std::runtime_error("no temporary folder");
    }
};

// Channel after channel, float32.
inline void writeRaw(const std::string& file, const Signal32& s)
{
    std::ofstream f(file, std::ios::binary);
    for (int c = 0; c < s.getNumOfChannels(); ++c)
        f.write(reinterpret_cast<const char*>(s.getReadPointer(c)),
                static_cast<std::streamsize>(sizeof(float) * size_t(s.getNumOfSamples())));
}

inline std::vector<float> readRaw(const std::string& file)
{
    std::ifstream f(file, std::ios::binary | std::ios::ate);
    const auto size = static_cast<size_t>(f.tellg());
    std::vector<float> out(size / sizeof(float));
    f.seekg(0);
    f.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size() * sizeof(float)));
    return out;
}

// Runs a command and returns its standard output; exit status in status.
inline std::string runCommand(const std::string& command, int& status)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
    {
        status = -1;
        return out;
    }
    char buffer[4096];
    size_t got = 0;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, got);
    status = pclose(pipe);
    return out;
}

// Writes the script into the folder and runs it with /usr/bin/python3; the
// script's standard output. Fails the test when python3, numpy or scipy is
// missing or the script fails.
inline std::string runPython(const TemporaryFolder& folder, const std::string& script)
{
    const std::string path = folder.file("judge.py");
    {
        std::ofstream f(path);
        f << "import numpy as np\nimport scipy.signal\n" << script;
    }
    int status = 0;
    const std::string out = runCommand("/usr/bin/python3 " + path + " 2>&1", status);
    EXPECT_EQ(status, 0) << "python3 with numpy and scipy is needed as judge: " << out;
    return out;
}

// Numbers printed one per line.
inline std::vector<double> parseNumbers(const std::string& text)
{
    std::vector<double> values;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
    {
        try
        {
            size_t used = 0;
            values.push_back(std::stod(line, &used));
        }
        catch (...)
        {
        }
    }
    return values;
}

inline Signal32 noise(int channels, int length, unsigned seed, float amplitude = 0.5f)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-amplitude, amplitude);
    Signal32 s(channels, length);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            s.getWritePointer(c)[i] = dist(rng);
    return s;
}

inline Signal32 slice(const Signal32& s, int start, int length)
{
    Signal32 out(s.getNumOfChannels(), length, 0.0f);
    for (int c = 0; c < s.getNumOfChannels(); ++c)
        for (int i = 0; i < length && start + i < s.getNumOfSamples(); ++i)
            out.getWritePointer(c)[i] = s.getReadPointer(c)[start + i];
    return out;
}

// Runs a block processor over a whole signal in blocks of blockLength and
// concatenates what comes out.
template <typename F>
Signal32 runBlocks(const Signal32& in, int blockLength, F&& processBlock)
{
    const int channels = in.getNumOfChannels();
    std::vector<std::vector<float>> rows(static_cast<size_t>(channels));
    for (int pos = 0; pos < in.getNumOfSamples(); pos += blockLength)
    {
        const int n = std::min(blockLength, in.getNumOfSamples() - pos);
        const Signal32 out = processBlock(slice(in, pos, n));
        for (int c = 0; c < channels && c < out.getNumOfChannels(); ++c)
            rows[c].insert(rows[c].end(), out.getReadPointer(c), out.getReadPointer(c) + out.getNumOfSamples());
    }
    const int length = channels > 0 ? static_cast<int>(rows[0].size()) : 0;
    Signal32 out(channels, length);
    for (int c = 0; c < channels; ++c)
        std::copy(rows[c].begin(), rows[c].end(), out.getWritePointer(c));
    return out;
}

// The largest sample difference between two block processors fed the same
// signal in blocks of the given lengths (cycled), and the first one's peak.
// beforeBlock(k) runs ahead of block k (parameter changes, say).
struct OutputDifference
{
    double worst = 0.0;
    double peak = 0.0;
};

template <typename A, typename B, typename F>
OutputDifference compareBlocks(const Signal32& in, const std::vector<int>& lengths, A&& first, B&& second,
                               F&& beforeBlock)
{
    OutputDifference d;
    int pos = 0;
    for (size_t k = 0; pos < in.getNumOfSamples(); ++k)
    {
        const int n = std::min(lengths[k % lengths.size()], in.getNumOfSamples() - pos);
        beforeBlock(static_cast<int>(k));
        const Signal32 x = slice(in, pos, n);
        const Signal32 a = first(x);
        const Signal32 b = second(x);
        for (int c = 0; c < in.getNumOfChannels(); ++c)
            for (int i = 0; i < n; ++i)
            {
                d.worst = std::max(d.worst, double(std::abs(a.getReadPointer(c)[i] - b.getReadPointer(c)[i])));
                d.peak = std::max(d.peak, double(std::abs(a.getReadPointer(c)[i])));
            }
        pos += n;
    }
    return d;
}
} // namespace velk::audio::testing
