#pragma once

// Helpers for the reverb tests: block-wise rendering, raw sample files and
// numpy/scipy judges run through /usr/bin/python3.

#include "core/audio/BaseAudioProcessor.h"
#include "core/dsp/IirFilter.h"
#include "core/tests/support/TemporaryFolder.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace reverbtest
{
using velk::audio::Signal32;

// Runs `input` through p in blocks of `block` samples; the outputs joined.
inline Signal32 render(velk::audio::BaseAudioProcessor& p, const Signal32& input, int block)
{
    const int n = input.getNumOfSamples();
    Signal32 out;
    int channels = -1;
    for (int pos = 0; pos < n; pos += block)
    {
        const int len = std::min(block, n - pos);
        Signal32 part(input.getNumOfChannels(), len);
        for (int c = 0; c < input.getNumOfChannels(); ++c)
            std::copy(input.getReadPointer(c) + pos, input.getReadPointer(c) + pos + len, part.getWritePointer(c));
        const Signal32 y = p.process(part, false);
        if (channels < 0)
        {
            channels = y.getNumOfChannels();
            out = Signal32(channels, n, 0.0f);
        }
        for (int c = 0; c < channels && c < y.getNumOfChannels(); ++c)
            std::copy(y.getReadPointer(c), y.getReadPointer(c) + std::min(len, y.getNumOfSamples()),
                      out.getWritePointer(c) + pos);
    }
    return out;
}

// The factor a decay shelf of the default slope (50 %/oct., first order)
// gives the reverb time at one frequency: time in percent, corner in Hz.
inline double decayShelfFactor(bool high, float percent, float corner, float frequency)
{
    const float gain = 20.0f * std::log10(percent / 100.0f);
    const float order = 20.0f * std::log10(0.5f) / -6.0f;
    const Signal32 m = high ? velk::audio::Butterworth::evaluateHighShelfFilter({frequency}, gain, corner, order, 0.0f)
                            : velk::audio::Butterworth::evaluateLowShelfFilter({frequency}, gain, corner, order, 0.0f);
    return m.getReadPointer(0)[0];
}

// Gaussian noise of the given standard deviation, fixed by the seed.
inline Signal32 gaussianNoise(int channels, int length, unsigned seed, float level = 0.3f)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> dist(0.0f, level);
    Signal32 s(channels, length);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            s.getWritePointer(c)[i] = dist(rng);
    return s;
}

inline Signal32 impulse(int channels, int length, int at = 0)
{
    Signal32 s(channels, length, 0.0f);
    for (int c = 0; c < channels; ++c)
        s.getWritePointer(c)[at] = 1.0f;
    return s;
}

// Channel-interleaved float32 samples.
inline void writeRaw(const std::filesystem::path& path, const Signal32& s)
{
    std::ofstream f(path, std::ios::binary);
    for (int i = 0; i < s.getNumOfSamples(); ++i)
        for (int c = 0; c < s.getNumOfChannels(); ++c)
            f.write(reinterpret_cast<const char*>(s.getReadPointer(c) + i), sizeof(float));
}

// Runs a python script with argv[1] = the raw file and argv[2] = its channel
// count; returns the numbers it prints (empty when it failed).
inline std::vector<double> runPython(const velk::testsupport::TemporaryFolder& folder, const std::string& script,
                                     const Signal32& data, const std::string& extraArgs = "")
{
    const auto scriptPath = folder.path() / "judge.py";
    const auto rawPath = folder.path() / "data.f32";
    std::ofstream(scriptPath) << script;
    writeRaw(rawPath, data);
    const std::string cmd = "/usr/bin/python3 '" + scriptPath.string() + "' '" + rawPath.string() + "' " +
                            std::to_string(data.getNumOfChannels()) + " " + extraArgs;
    std::vector<double> values;
    FILE* pipe = ::popen(cmd.c_str(), "r");
    if (pipe == nullptr)
        return values;
    std::string text;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        text += buffer;
    if (::pclose(pipe) != 0)
        return {};
    std::istringstream in(text);
    double v;
    while (in >> v)
        values.push_back(v);
    return values;
}

// T60 (T30 x 2 from the Schroeder decay) per octave band and channel:
// argv[3] = sample rate, argv[4..] = band centres. Prints band by band.
inline const char* kDecayScript = R"PY(
import sys, numpy as np
from scipy import signal
x = np.fromfile(sys.argv[1], dtype=np.float32).reshape(-1, int(sys.argv[2])).T.astype(np.float64)
fs = float(sys.argv[3])
for fc in [float(a) for a in sys.argv[4:]]:
    sos = signal.butter(4, [fc / np.sqrt(2), min(fc * np.sqrt(2), 0.49 * fs)], btype='band', fs=fs, output='sos')
    for ch in x:
        y = signal.sosfilt(sos, ch)
        e = np.cumsum((y ** 2)[::-1])[::-1]
        edc = 10 * np.log10(e / e[0] + 1e-300)
        i5 = np.argmax(edc <= -5.0)
        i35 = np.argmax(edc <= -35.0)
        t = np.arange(i5, i35) / fs
        slope = np.polyfit(t, edc[i5:i35], 1)[0]
        print(-60.0 / slope)
)PY";
} // namespace reverbtest
