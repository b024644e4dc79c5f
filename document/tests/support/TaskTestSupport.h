#pragma once

// Helpers of the task tests: a listener that records what a task reports,
// raw float files for the outside tools, and region shapes.

#include "core/BaseTask.h"
#include "core/audio/Signals.h"
#include "dsp/restoration/TimeFrequencyGeometry.h"

#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace velk::cliptest
{
// A Python script that appends to the RIFF WAVE file named by its argument
// two cue points with labels, "Verse" at 44,100 and "Chorus" at 66,150, and
// an INFO title "Sea Shanty", as other programs write them (run it with
// /usr/bin/python3).
inline bool writeWaveMarkerScript(const std::string& scriptPath)
{
    std::ofstream out(scriptPath);
    out << R"(
import struct, sys
path = sys.argv[1]
data = open(path, 'rb').read()
def chunk(tag, payload):
    return tag + struct.pack('<I', len(payload)) + payload + (b'\0' if len(payload) % 2 else b'')
points = [(1, 44100, b'Verse'), (2, 66150, b'Chorus')]
cue = struct.pack('<I', len(points)) + b''.join(struct.pack('<II4sIII', i, p, b'data', 0, 0, p) for i, p, _ in points)
labels = b''.join(chunk(b'labl', struct.pack('<I', i) + name + b'\0') for i, _, name in points)
extra = chunk(b'cue ', cue) + chunk(b'LIST', b'adtl' + labels) + chunk(b'LIST', b'INFO' + chunk(b'INAM', b'Sea Shanty\0'))
body = data[8:] + extra
open(path, 'wb').write(b'RIFF' + struct.pack('<I', len(body)) + body)
)";
    return bool(out);
}

// Holds a clip's one worker until opened, so that what is queued behind it
// waits.
class GateTask : public BaseTask
{
public:
    void run() override
    {
        notifyTaskStarted("gate");
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [this] { return isOpen; });
        notifyTaskCompleted();
    }
    void open()
    {
        {
            const std::lock_guard<std::mutex> lock(m);
            isOpen = true;
        }
        cv.notify_all();
    }

private:
    std::mutex m;
    std::condition_variable cv;
    bool isOpen = false;
};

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

// Runs the work with files of this process limited to the bytes: a disk
// that fills midway. False when the limit could not be set.
template <typename Work>
bool withFileSizeLimit(rlim_t bytes, Work&& work)
{
    struct rlimit saved {};
    if (::getrlimit(RLIMIT_FSIZE, &saved) != 0)
        return false;
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = bytes;
    if (::setrlimit(RLIMIT_FSIZE, &small) != 0)
    {
        std::signal(SIGXFSZ, previous);
        return false;
    }
    work();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    return true;
}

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
