#pragma once

// Shared pieces of these effect tests: applying a processor through the
// clip's apply task, raw float files for the outside judges and the numpy
// measurements they run.

#include "core/tests/support/ExternalTools.h"
#include "core/tests/support/TemporaryFolder.h"
#include "document/ApplyProcessorTask.h"
#include "document/AudioClip.h"
#include "document/tests/support/ClipTestSupport.h"
#include "dsp/neural/engine/tests/support/ModelWriter.h"
#include "effects/creative/tests/support/CreativeTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace velk::audio::moretest
{
using namespace creativetest;

constexpr double rate = 48000.0;

// Applies the processor to the selection through an apply task, as the
// editor does, and waits for the end.
inline void applyThroughClip(AudioClip& clip, const std::shared_ptr<BaseAudioProcessor>& processor,
                             const Selection& selection)
{
    EXPECT_TRUE(cliptest::applyThroughTask(clip, processor, selection));
}

// Applies through the clip as the editor does; the events of the task.
inline std::vector<std::string> applyToClip(AudioClip& clip, const std::shared_ptr<BaseAudioProcessor>& processor,
                                     const Selection& selection)
{
    cliptest::ClipRecorder recorder;
    clip.addListener(&recorder);
    clip.applyProcessor(selection, processor);
    EXPECT_TRUE(recorder.waitForEnds(1));
    clip.removeListener(&recorder);
    return recorder.events;
}

// The largest difference of two blocks of the same shape.
inline float largestDifference(const Signal32& a, const Signal32& b)
{
    EXPECT_EQ(a.getNumOfSamples(), b.getNumOfSamples());
    float worst = 0.0f;
    for (int c = 0; c < a.getNumOfChannels(); ++c)
        for (int i = 0; i < std::min(a.getNumOfSamples(), b.getNumOfSamples()); ++i)
            worst = std::max(worst, std::fabs(a.getReadPointer(c)[i] - b.getReadPointer(c)[i]));
    return worst;
}

// A clip of a sox-made fixture ("synth 4 sine 440"), 48 kHz.
inline std::shared_ptr<AudioClip> soxClip(const testsupport::TemporaryFolder& folder, const std::string& synth,
                                          int channels)
{
    const std::string path = folder.file("fixture.f32");
    EXPECT_TRUE(run("sox -n -r 48000 -c " + std::to_string(channels) + " -t f32 " + path + " " + synth));
    auto clip = cliptest::makeClip(planar(readFloats(path), channels), rate);
    clip->smoothSplices = false;
    return clip;
}

inline std::string saveClip(AudioClip& clip, const testsupport::TemporaryFolder& folder, const std::string& name,
                            long long from = 0, long long length = -1)
{
    const std::string path = folder.file(name);
    writeFloats(path, interleave(cliptest::readClip(clip, from, length)));
    return path;
}

// A stereo 48 kHz model of magnitudes for the recover effect that halves
// every bin.
inline std::vector<uint8_t> halvingRecoverModel()
{
    using neural::test::makeTensor;
    neural::test::ModelWriter w;
    w.spectral(48000.0, 2, 512, 512, 128, 1);
    w.conv("half", "input", makeTensor({1, 1, 2, 2}, {0.5f, 0.0f, 0.0f, 0.5f}), makeTensor({2}, {0.0f, 0.0f}));
    return w.bytes("half");
}

// Runs a numpy script with the arguments and returns the number it prints.
inline double numpyMeasure(const std::string& script, const std::string& arguments)
{
    const std::string text = capture("/usr/bin/python3 -c '" + script + "' " + arguments);
    return text.empty() ? std::nan("") : std::stod(text);
}

// The frequency of the strongest tone of channel 0 between the fractions a
// and b of the file: a zero-padded Hann spectrum with a parabolic peak.
inline const char* const fundamentalScript = R"(
import sys, numpy as np
x = np.fromfile(sys.argv[1], dtype=np.float32).reshape(-1, int(sys.argv[2]))[:, 0].astype(np.float64)
a, b = float(sys.argv[3]), float(sys.argv[4])
x = x[int(a * len(x)):int(b * len(x))]
n = 1 << 22
s = np.abs(np.fft.rfft(x * np.hanning(len(x)), n))
k = int(np.argmax(s[1:])) + 1
l, m, r = np.log(s[k - 1:k + 2])
print(repr((k + 0.5 * (l - r) / (l - 2 * m + r)) * 48000.0 / n))
)";

inline double fundamental(const std::string& path, int channels, double from = 0.1, double to = 0.9)
{
    return numpyMeasure(fundamentalScript, path + " " + std::to_string(channels) + " " + std::to_string(from) + " " +
                                               std::to_string(to));
}

// numpy and scipy for the judges: a missing module fails under
// VELK_REQUIRE_TOOLS, as a missing program does.
#define VELK_NEED_NUMPY()                                                                         \
    do                                                                                            \
    {                                                                                             \
        if (!::velk::testsupport::havePythonModules("numpy, scipy"))                              \
            GTEST_SKIP() << "numpy and scipy are not installed";                                  \
    } while (false)

inline double cents(double f, double reference)
{
    return 1200.0 * std::log2(f / reference);
}
} // namespace velk::audio::moretest
