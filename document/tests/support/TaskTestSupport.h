#pragma once

// Helpers of the task tests: a listener that records what a task reports,
// raw float files for the outside tools, and region shapes.

#include "core/BaseTask.h"
#include "core/audio/Signals.h"
#include "dsp/restoration/TimeFrequencyGeometry.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace velk::cliptest
{
// "started:<text>", "completed", "failed:<message>" in order, and progress.
class TaskLog : public BaseTask::Listener
{
public:
    void taskStarted(BaseTask*, const std::string& text) override { events.push_back("started:" + text); }
    void taskCompleted(BaseTask*) override { events.push_back("completed"); }
    void taskFailed(BaseTask*, const std::string& message) override { events.push_back("failed:" + message); }
    void taskStatusUpdate(BaseTask*, const std::string&, float percent) override { progress.push_back(percent); }
    std::vector<std::string> events;
    std::vector<float> progress;
};

// Interleaved samples.
inline std::vector<float> interleaved(const audio::Signal32& s)
{
    std::vector<float> out;
    out.reserve(size_t(s.getNumOfSamples()) * size_t(s.getNumOfChannels()));
    for (int k = 0; k < s.getNumOfSamples(); ++k)
        for (int c = 0; c < s.getNumOfChannels(); ++c)
            out.push_back(s.getReadPointer(c)[k]);
    return out;
}

// sox works in 32-bit integers inside: 16-bit values pass through it exactly.
inline audio::Signal32 quantised(audio::Signal32 s)
{
    for (int c = 0; c < s.getNumOfChannels(); ++c)
        for (int k = 0; k < s.getNumOfSamples(); ++k)
            s.getWritePointer(c)[k] = std::round(s.getReadPointer(c)[k] * 32768.0f) / 32768.0f + 0.0f;
    return s;
}

// Interleaved little-endian floats, as sox's "-t f32" and numpy read them.
inline void writeRaw(const std::string& path, const audio::Signal32& s)
{
    const std::vector<float> samples = interleaved(s);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(samples.data()), std::streamsize(samples.size() * 4));
}

inline std::vector<float> rawFloats(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> samples(bytes.size() / 4);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
    return samples;
}

// Signal to difference ratio in dB of two sample runs; -inf when their
// lengths differ or they are empty.
inline double snrDb(const std::vector<float>& reference, const std::vector<float>& test)
{
    if (reference.size() != test.size() || reference.empty())
        return -INFINITY;
    double signal = 0.0, noise = 0.0;
    for (size_t i = 0; i < reference.size(); ++i)
    {
        signal += double(reference[i]) * reference[i];
        noise += double(reference[i] - test[i]) * (reference[i] - test[i]);
    }
    return 10.0 * std::log10(signal / (noise > 1e-30 ? noise : 1e-30));
}

inline audio::TimeFrequencyGeometry rectangle(long long t0, long long t1, float f0, float f1)
{
    audio::TimeFrequencyGeometry g;
    g.startPath(t0, f0);
    g.addLineTo(t1, f0);
    g.addLineTo(t1, f1);
    g.addLineTo(t0, f1);
    g.addLineTo(t0, f0);
    g.endPath();
    return g;
}
} // namespace velk::cliptest
