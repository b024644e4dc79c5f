#pragma once

// Outside judges of processed clips: numpy compares raw float files of ours,
// a reference and the input; ffmpeg's loudness meter reads a file's true
// peak.

#include "core/audio/Signals.h"
#include "core/tests/support/TemporaryFolder.h"
#include "waveeditor/tests/support/SoxClipFiles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace velk::numpyjudge
{
// Planar channels of interleaved frames.
inline audio::Signal32 planar(const std::vector<float>& frames, int channels)
{
    const int n = int(frames.size()) / channels;
    audio::Signal32 s(channels, n);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            s.getWritePointer(c)[i] = frames[size_t(i * channels + c)];
    return s;
}

// Interleaved raw 32-bit floats.
inline void writeF32(const audio::Signal32& s, const std::string& path)
{
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < s.getNumOfSamples(); ++i)
        for (int c = 0; c < s.getNumOfChannels(); ++c)
            out.write(reinterpret_cast<const char*>(s.getReadPointer(c) + i), sizeof(float));
}

struct Verdict
{
    bool given = false;
    double residual = 0.0; // ours against the reference, dB of the reference
    double line = 0.0;     // the line's gain of ours over the input, dB (0 without a line)
    double change = 0.0;   // ours against the input, dB of the input
    std::string text;
};

// numpy's reading of three raw float files of the same length (ours, the
// reference, the input) with `channels` interleaved; with lineHz > 0 the
// line's level is read on the first channel through a Hann window.
inline Verdict judge(const std::string& ours, const std::string& theirs, const std::string& input, int channels,
                     double lineHz, double sampleRate = 48000.0)
{
    const std::string script =
        "import numpy as np, sys\n"
        "a = np.fromfile(sys.argv[1], np.float32).astype(np.float64)\n"
        "b = np.fromfile(sys.argv[2], np.float32).astype(np.float64)\n"
        "x = np.fromfile(sys.argv[3], np.float32).astype(np.float64)\n"
        "c = int(sys.argv[4]); f = float(sys.argv[5]); rate = float(sys.argv[6])\n"
        "assert a.size == b.size == x.size, (a.size, b.size, x.size)\n"
        "def ratio(d, r):\n"
        "    return 10 * np.log10(np.sum(d ** 2) / np.sum(r ** 2) + 1e-300)\n"
        "line = 0.0\n"
        "if f > 0:\n"
        "    def level(s):\n"
        "        m = s.reshape(-1, c)[:, 0]\n"
        "        k = int(round(f * m.size / rate))\n"
        "        return 20 * np.log10(np.abs(np.fft.rfft(m * np.hanning(m.size)))[k])\n"
        "    line = level(a) - level(x)\n"
        "print('%.3f %.4f %.3f' % (ratio(a - b, b), line, ratio(a - x, x)))\n";
    testsupport::TemporaryFolder folder("velk-judge");
    const std::string path = folder.file("judge.py"), result = folder.file("result.txt");
    std::ofstream(path) << script;
    Verdict v;
    if (!soxclips::run("/usr/bin/python3 " + soxclips::quoted(path) + " " + soxclips::quoted(ours) + " " +
                       soxclips::quoted(theirs) + " " + soxclips::quoted(input) + " " + std::to_string(channels) + " " +
                       std::to_string(lineHz) + " " + std::to_string(sampleRate) + " > " + soxclips::quoted(result)))
    {
        v.text = "python3 with numpy failed";
        return v;
    }
    std::ifstream in(result);
    v.text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    v.given = std::sscanf(v.text.c_str(), "%lf %lf %lf", &v.residual, &v.line, &v.change) == 3;
    return v;
}

// The file's true peak in dBTP as ffmpeg's ebur128 filter reports it; a
// test failure and +inf when ffmpeg gives none.
inline double truePeak(const std::string& path, const testsupport::TemporaryFolder& scratch)
{
    const std::string log = scratch.file("ebur128.txt");
    const bool ran = soxclips::run("ffmpeg -nostdin -hide_banner -i " + soxclips::quoted(path) +
                                   " -af ebur128=peak=true -f null - > " + soxclips::quoted(log) + " 2>&1");
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto at = text.rfind("True peak:");
    const auto peak = at == std::string::npos ? std::string::npos : text.find("Peak:", at + 10);
    if (!ran || peak == std::string::npos)
    {
        ADD_FAILURE() << "ffmpeg (ebur128) gave no true peak: " << text.substr(0, 400);
        return 1e300;
    }
    return std::strtod(text.c_str() + peak + 5, nullptr);
}
} // namespace velk::numpyjudge
