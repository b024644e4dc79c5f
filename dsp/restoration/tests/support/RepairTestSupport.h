#pragma once

// Helpers of the repair tests: a temporary folder per test, raw float files
// and running /usr/bin/python3 (numpy, scipy, ffmpeg) as the judge.

#include "core/audio/AudioFormat.h"
#include "core/audio/BaseAudioProcessor.h"
#include "core/audio/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace velk::repairtest
{
using audio::AudioFormat;
using audio::Signal32;

inline AudioFormat makeFormat(int channels, double rate)
{
    AudioFormat f;
    f.sampleRate = rate;
    f.createDefaultChannelMapping(channels);
    return f;
}

// A folder of its own, removed with the object.
class TempFolder
{
public:
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "velk_repair_XXXXXX").string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (::mkdtemp(buffer.data()) == nullptr)
            throw std::runtime_error("cannot create a temporary folder");
        m_path = buffer.data();
    }
    ~TempFolder() { std::filesystem::remove_all(m_path); }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Channel-interleaved little-endian float32 samples.
inline void writeRaw(const std::string& path, const Signal32& s)
{
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < s.getNumOfSamples(); ++i)
        for (int c = 0; c < s.getNumOfChannels(); ++c)
        {
            const float v = s.getReadPointer(c)[i];
            out.write(reinterpret_cast<const char*>(&v), sizeof v);
        }
}

inline Signal32 readRaw(const std::string& path, int channels)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<float> values;
    float v = 0.0f;
    while (in.read(reinterpret_cast<char*>(&v), sizeof v))
        values.push_back(v);
    const int n = int(values.size()) / channels;
    Signal32 s(channels, n);
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < channels; ++c)
            s.getWritePointer(c)[i] = values[size_t(i) * size_t(channels) + size_t(c)];
    return s;
}

// Python lines that speak a sentence with espeak-ng, resample it to 44.1 kHz
// with sox and leave it, mono, in the float array `speech`.
inline const char* speechPython = R"PY(
import subprocess
import numpy as np
from scipy.io import wavfile
subprocess.run(['espeak-ng', '-w', 'speech22.wav', 'she sells sea shells by the sea shore'], check=True)
subprocess.run(['sox', 'speech22.wav', '-r', '44100', '-b', '32', '-e', 'floating-point', 'speech.wav'], check=True)
speech = wavfile.read('speech.wav')[1].astype(np.float64)
if speech.ndim > 1:
    speech = speech[:, 0]
)PY";

struct PythonResult
{
    int status = -1;
    std::string output;
    std::map<std::string, double> values; // from lines "name=value"
};

// Runs a script under /usr/bin/python3 with the folder as its working
// folder. A missing interpreter or module fails the caller's checks through
// a non-zero status and the message in output.
inline PythonResult runPython(const TempFolder& folder, const std::string& script)
{
    const std::string path = folder.file("judge.py");
    {
        std::ofstream out(path);
        out << script;
    }
    PythonResult result;
    const std::string command = "cd '" + folder.file("") + "' && /usr/bin/python3 '" + path + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return result;
    std::array<char, 4096> buffer{};
    size_t got = 0;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        result.output.append(buffer.data(), got);
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::istringstream lines(result.output);
    std::string line;
    while (std::getline(lines, line))
    {
        const auto eq = line.find('=');
        if (eq == std::string::npos || eq == 0)
            continue;
        try
        {
            result.values[line.substr(0, eq)] = std::stod(line.substr(eq + 1));
        }
        catch (...)
        {
        }
    }
    return result;
}

// Feeds the signal in blocks of the given length, then enough zeros to flush
// the latency out, and returns the output stream trimmed to the input length.
inline Signal32 runStream(audio::BaseAudioProcessor& p, const Signal32& input, int block, bool bypass = false)
{
    const int channels = input.getNumOfChannels();
    const int total = input.getNumOfSamples();
    const int tail = p.getProcessingInfo().blockLatency + block;
    Signal32 out(channels, total + tail, 0.0f);
    int written = 0;
    for (int start = 0; start < total + tail; start += block)
    {
        const int n = block;
        Signal32 in(channels, n, 0.0f);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                if (start + i < total)
                    in.getWritePointer(c)[i] = input.getReadPointer(c)[start + i];
        const Signal32 o = p.process(in, bypass);
        const int m = std::min(o.getNumOfSamples(), total + tail - written);
        for (int c = 0; c < channels && m > 0; ++c)
            std::copy(o.getReadPointer(c), o.getReadPointer(c) + m, out.getWritePointer(c) + written);
        written += std::max(m, 0);
    }
    Signal32 trimmed(channels, total);
    for (int c = 0; c < channels; ++c)
        std::copy(out.getReadPointer(c), out.getReadPointer(c) + total, trimmed.getWritePointer(c));
    return trimmed;
}

inline double energy(const Signal32& s, int channel, int first, int last)
{
    double e = 0.0;
    for (int i = std::max(0, first); i < std::min(last, s.getNumOfSamples()); ++i)
        e += double(s.getReadPointer(channel)[i]) * s.getReadPointer(channel)[i];
    return e;
}
} // namespace velk::repairtest
