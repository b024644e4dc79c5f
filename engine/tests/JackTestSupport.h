#pragma once

// A private JACK server with the dummy driver, and a probe client that feeds
// the engine's input ports and captures its output ports.
//
// The server is started by the test, on a name of its own, and killed by its
// process id. The probe's buffers are allocated before it is activated, so
// its process callback only copies.

#include "core/tests/support/ScopedGuards.h"
#include "core/Variant.h"
#include "core/audio/AudioFormat.h"
#include "core/audio/Signals.h"
#include "core/files/FileStream.h"
#include "document/AudioProcessingReader.h"
#include "engine/AudioIO.h"
#include "formats/Metadata.h"
#include "formats/WaveDecoder.h"
#include "formats/WaveEncoder.h"

#include <jack/jack.h>
#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace velk::jacktest
{
// JACK keeps its server registry, sockets, semaphores and metadata database
// in /dev/shm, shared by every server of a user: a server that exits removes
// the metadata database under another one that runs. Each test program
// therefore gets a /dev/shm of its own (a mount namespace, as root or in a
// user namespace), which its servers and child processes inherit, so test
// programs with servers of their own run side by side. Done before main,
// while the process has one thread.
inline bool isolateSharedMemory()
{
    if (std::getenv("VELK_JACK_SHARED_SHM") != nullptr)
        return false;
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    bool inNamespace = ::unshare(CLONE_NEWNS) == 0;
    if (!inNamespace && ::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0)
    {
        // Keep our own ids inside the user namespace.
        auto write = [](const char* path, const std::string& text) {
            const int fd = ::open(path, O_WRONLY);
            if (fd < 0)
                return false;
            const bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
            ::close(fd);
            return ok;
        };
        write("/proc/self/setgroups", "deny");
        inNamespace = write("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n")
                      && write("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n");
    }
    if (!inNamespace)
    {
        std::fprintf(stderr, "jack tests: no private /dev/shm (%s); servers of parallel tests share one\n",
                     std::strerror(errno));
        return false;
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
        || ::mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0)
    {
        std::fprintf(stderr, "jack tests: no private /dev/shm (%s)\n", std::strerror(errno));
        return false;
    }
    return true;
}

inline const bool sharedMemoryIsolated = isolateSharedMemory();

// Runs the message loop (JACK port changes reach the device through it)
// until the predicate holds or the time is up.
inline bool waitFor(const std::function<bool()>& done, int milliseconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!done())
    {
        if (std::chrono::steady_clock::now() > until)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    }
    return true;
}

inline void runFor(int milliseconds)
{
    waitFor([] { return false; }, milliseconds);
}

class JackServer
{
public:
    // Starts jackd -n velk-test-<pid>-<n> -d dummy -r rate -p period and waits
    // until a client can connect. Check isRunning(). The server's messages go
    // to a log file; it is ended with the test process at the latest.
    // With a name, a server of that name is started (again).
    JackServer(int rate, int period, const std::string& name = std::string())
    {
        static int counter = 0;
        m_name = !name.empty() ? name : "velk-test-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
        m_logPath = (std::filesystem::temp_directory_path() / (m_name + ".log")).string();
        const std::string rateText = std::to_string(rate);
        const std::string periodText = std::to_string(period);
        std::vector<std::string> args = {"jackd", "-n", m_name, "-d", "dummy", "-r", rateText, "-p", periodText};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);

        std::string program;
        if (const char* path = std::getenv("PATH"))
        {
            std::string folders = path;
            for (size_t from = 0; from <= folders.size();)
            {
                const size_t to = std::min(folders.find(':', from), folders.size());
                const std::string candidate = folders.substr(from, to - from) + "/jackd";
                if (::access(candidate.c_str(), X_OK) == 0)
                {
                    program = candidate;
                    break;
                }
                from = to + 1;
            }
        }
        if (program.empty())
            return;

        const pid_t parent = ::getpid();
        m_pid = ::fork();
        if (m_pid == 0)
        {
            // Only async-signal-safe calls until exec.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent)
                ::_exit(1);
            const int log = ::open(m_logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (log >= 0)
            {
                ::dup2(log, 1);
                ::dup2(log, 2);
            }
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        if (m_pid < 0)
            return;
        m_serverVariable = std::make_unique<velk::testsupport::ScopedEnvironmentVariable>("JACK_DEFAULT_SERVER", m_name);
        ::setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);

        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < until)
        {
            jack_status_t status{};
            if (jack_client_t* client = jack_client_open("velk-ping", JackNoStartServer, &status))
            {
                jack_client_close(client);
                m_running = true;
                break;
            }
            int exitStatus = 0;
            if (::waitpid(m_pid, &exitStatus, WNOHANG) == m_pid)
            {
                m_pid = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    ~JackServer()
    {
        stop();
        std::error_code error;
        std::filesystem::remove(m_logPath, error);
    }

    void stop()
    {
        if (m_pid > 0)
        {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (::waitpid(m_pid, &status, WNOHANG) == 0)
            {
                if (std::chrono::steady_clock::now() > until)
                {
                    ::kill(m_pid, SIGKILL);
                    ::waitpid(m_pid, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            m_pid = -1;
        }
        m_running = false;
    }

    // Kills the server with SIGKILL, as a crash would, and reaps it. Its
    // entry in JACK's server registry stays until a server of the same name
    // starts and stops again.
    void kill()
    {
        if (m_pid > 0)
        {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
        m_running = false;
    }

    bool isRunning() const { return m_running; }
    const std::string& getName() const { return m_name; }

    // Lines of the server's messages that contain the text.
    int countMessages(const std::string& text) const
    {
        std::ifstream in(m_logPath);
        std::string line;
        int count = 0;
        while (std::getline(in, line))
            if (line.find(text) != std::string::npos)
                ++count;
        return count;
    }
    // Xruns the server puts on a client or the graph being late, as opposed
    // to its own timer waking late.
    int countClientXruns() const { return countMessages("was not finished"); }
    // Of those, the ones where the client ran but did not finish in time (as
    // opposed to not getting the processor in time).
    int countClientOverruns() const { return countMessages("was not finished, state = Running"); }
    int countTimerXruns() const { return countMessages("JackTimedDriver::Process XRun"); }
    // The server's messages about late clients, each with its count.
    std::string describeClientXruns() const
    {
        std::ifstream in(m_logPath);
        std::string line;
        std::map<std::string, int> counts;
        while (std::getline(in, line))
            if (line.find("not finished") != std::string::npos)
                ++counts[line];
        std::string text;
        for (const auto& [message, count] : counts)
            text += std::to_string(count) + " x " + message + "\n";
        return text;
    }

private:
    std::string m_name;
    // Given back when the server object goes, after the server has stopped.
    std::unique_ptr<velk::testsupport::ScopedEnvironmentVariable> m_serverVariable;
    std::string m_logPath;
    pid_t m_pid = -1;
    bool m_running = false;
};

// The test's own client: two output ports that feed the engine and two input
// ports that capture it.
class Probe
{
public:
    // Fills `frames` samples of both channels starting at an absolute frame.
    using Generator = std::function<void(int64_t frame, float* left, float* right, int frames)>;

    Probe(int captureSeconds, int rate)
    {
        jack_status_t status{};
        m_client = jack_client_open("velkprobe", JackNoStartServer, &status);
        if (m_client == nullptr)
            return;
        for (int c = 0; c < 2; ++c)
        {
            m_in[c] = jack_port_register(m_client, ("in_" + std::to_string(c + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                         JackPortIsInput, 0);
            m_out[c] = jack_port_register(m_client, ("out_" + std::to_string(c + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                          JackPortIsOutput, 0);
            m_captured[c].assign(size_t(captureSeconds) * size_t(rate), 0.0f);
        }
        jack_set_process_callback(m_client, &Probe::process, this);
        jack_set_xrun_callback(m_client, &Probe::xrun, this);
        jack_on_shutdown(m_client, &Probe::shutdown, this);
        m_ok = jack_activate(m_client) == 0;
    }

    ~Probe()
    {
        // After its server died the client must not be called again (the
        // library crashes in it); its memory is left.
        if (m_client != nullptr && !m_serverGone.load())
        {
            jack_deactivate(m_client);
            jack_client_close(m_client);
        }
    }

    bool isOk() const { return m_ok; }
    jack_client_t* getClient() const { return m_client; }

    // The generator runs on the JACK thread and may be replaced at any time;
    // it must own (or share) whatever it reads, since it can be called until
    // the probe is gone.
    void setGenerator(Generator generator) { m_generator.store(std::make_shared<Generator>(std::move(generator))); }
    void setFeeding(bool feeding) { m_feeding.store(feeding); }
    // On the server's clock: the generator is given JACK's frame time, and
    // each captured frame lands at its frame time after the capture's start
    // (a missed cycle leaves zeros), so two probes can be lined up.
    void setClocked(bool clocked) { m_clocked.store(clocked); }
    void startCapture()
    {
        m_capturedFrames.store(0);
        m_captureClock.store(-1);
        m_capturing.store(true);
    }
    // The frame time of the first captured frame (clocked), -1 before.
    int64_t getCaptureClock() const { return m_captureClock.load(); }
    void stopCapture() { m_capturing.store(false); }
    int64_t getCapturedFrames() const { return m_capturedFrames.load(); }
    const std::vector<float>& getCaptured(int channel) const { return m_captured[channel]; }
    // Frames the probe has processed (the next frame it will feed).
    int64_t getFrame() const { return m_frame.load(); }
    int getXruns() const { return m_xruns.load(); }

    // Connects the engine's first two output ports to the probe's inputs and
    // the probe's outputs to the engine's first two input ports (when the
    // engine has them).
    bool connectEngine(bool outputs, bool inputs)
    {
        bool ok = true;
        if (outputs)
            ok = connectPattern("JUCEJack.*:out_", true) && ok;
        if (inputs)
            ok = connectPattern("JUCEJack.*:in_", false) && ok;
        return ok;
    }

private:
    bool connectPattern(const char* pattern, bool engineOutputs)
    {
        const char** ports = jack_get_ports(m_client, pattern, JACK_DEFAULT_AUDIO_TYPE,
                                            engineOutputs ? JackPortIsOutput : JackPortIsInput);
        if (ports == nullptr)
            return false;
        int connected = 0;
        for (int i = 0; ports[i] != nullptr && i < 2; ++i)
        {
            int error;
            if (engineOutputs)
                error = jack_connect(m_client, ports[i], jack_port_name(m_in[i]));
            else
                error = jack_connect(m_client, jack_port_name(m_out[i]), ports[i]);
            if (error == 0 || error == EEXIST)
                ++connected;
        }
        jack_free(ports);
        return connected == 2;
    }

    static int process(jack_nframes_t frames, void* arg)
    {
        auto* self = static_cast<Probe*>(arg);
        const int n = static_cast<int>(frames);
        const bool clocked = self->m_clocked.load();
        const int64_t clock = clocked ? int64_t(jack_last_frame_time(self->m_client)) : 0;
        const int64_t frame = clocked ? clock : self->m_frame.load(std::memory_order_relaxed);
        auto* left = static_cast<float*>(jack_port_get_buffer(self->m_out[0], frames));
        auto* right = static_cast<float*>(jack_port_get_buffer(self->m_out[1], frames));
        const std::shared_ptr<Generator> generator = self->m_feeding.load() ? self->m_generator.load() : nullptr;
        if (generator != nullptr && *generator)
            (*generator)(frame, left, right, n);
        else
        {
            std::fill_n(left, n, 0.0f);
            std::fill_n(right, n, 0.0f);
        }
        if (self->m_capturing.load())
        {
            if (clocked && self->m_captureClock.load() < 0)
                self->m_captureClock.store(clock);
            const int64_t at = clocked ? clock - self->m_captureClock.load()
                                       : self->m_capturedFrames.load(std::memory_order_relaxed);
            const int64_t room = int64_t(self->m_captured[0].size()) - at;
            const int take = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(room, n)));
            for (int c = 0; c < 2; ++c)
            {
                const auto* in = static_cast<const float*>(jack_port_get_buffer(self->m_in[c], frames));
                std::copy_n(in, take, self->m_captured[c].data() + at);
            }
            self->m_capturedFrames.store(std::max(at + take, self->m_capturedFrames.load()));
        }
        self->m_frame.store(self->m_frame.load(std::memory_order_relaxed) + n);
        return 0;
    }

    static void shutdown(void* arg) { static_cast<Probe*>(arg)->m_serverGone.store(true); }

    static int xrun(void* arg)
    {
        static_cast<Probe*>(arg)->m_xruns.fetch_add(1);
        return 0;
    }

    jack_client_t* m_client = nullptr;
    jack_port_t* m_in[2] = {};
    jack_port_t* m_out[2] = {};
    std::vector<float> m_captured[2];
    std::atomic<int64_t> m_capturedFrames{0};
    std::atomic<bool> m_capturing{false};
    std::atomic<bool> m_feeding{false};
    std::atomic<bool> m_clocked{false};
    std::atomic<int64_t> m_captureClock{-1};
    std::atomic<int64_t> m_frame{0};
    std::atomic<int> m_xruns{0};
    std::atomic<bool> m_serverGone{false};
    std::atomic<std::shared_ptr<Generator>> m_generator;
    bool m_ok = false;
};

// A running server, trying once a second up to attempts times (a loaded
// machine can refuse a start); null when none came up.
inline std::unique_ptr<JackServer> startJackServer(int rate, int period, int attempts = 30)
{
    for (int attempt = 0; attempt < attempts; ++attempt)
    {
        auto server = std::make_unique<JackServer>(rate, period);
        if (server->isRunning())
            return server;
        server.reset();
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    return nullptr;
}

// The "AUDIOSETUP" element that selects the JACK server's "system" device.
inline std::unique_ptr<juce::XmlElement> jackSetup()
{
    auto root = std::make_unique<juce::XmlElement>("AUDIO-IO");
    auto* device = root->createNewChildElement("DEVICESETUP");
    device->setAttribute("deviceType", "JACK");
    device->setAttribute("audioOutputDeviceName", "system");
    device->setAttribute("audioInputDeviceName", "system");
    return root;
}

// A device manager that knows only the JACK device type.
inline std::unique_ptr<juce::AudioDeviceManager> jackDeviceManager()
{
    auto manager = std::make_unique<juce::AudioDeviceManager>();
    manager->addAudioDeviceType(std::unique_ptr<juce::AudioIODeviceType>(
        juce::AudioIODeviceType::createAudioIODeviceType_JACK()));
    return manager;
}

// Files ------------------------------------------------------------------------------

// A folder of its own for one test, removed at the end.
class TempFolder
{
public:
    TempFolder()
    {
        static int counter = 0;
        m_path = std::filesystem::temp_directory_path()
                 / ("velk-engine-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
        std::filesystem::create_directories(m_path);
    }
    ~TempFolder()
    {
        std::error_code error;
        std::filesystem::remove_all(m_path, error);
    }
    std::string file(const std::string& name) const { return (m_path / name).string(); }
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// Writes a 32-bit float WAV file.
inline bool writeWav(const std::string& path, double rate, const std::vector<std::vector<float>>& channels)
{
    const int numChannels = int(channels.size());
    const int length = numChannels > 0 ? int(channels[0].size()) : 0;
    files::WaveEncoder encoder;
    encoder.setProperty(files::metadata::SampleNumberFormat, Variant(audio::NumberFormat::Float32), true);
    if (!encoder.createFile(files::File(path), audio::AudioFormat(numChannels, rate)))
        return false;
    audio::Signal32 block(numChannels, length);
    for (int c = 0; c < numChannels; ++c)
        std::copy(channels[size_t(c)].begin(), channels[size_t(c)].end(), block.getWritePointer(c));
    encoder.write(block);
    return encoder.closeEncoder();
}

// A reader of a WAV file that honours pausing (silence while paused).
inline std::shared_ptr<audio::BaseAudioReader> openWav(const std::string& path)
{
    auto stream = std::make_shared<files::FileStream>();
    if (!stream->open(files::File(path), files::FileStream::Read, files::FileStream::OpenExisting))
        return nullptr;
    auto decoder = std::make_shared<files::WaveDecoder>();
    if (!decoder->openStream(stream))
        return nullptr;
    return std::make_shared<audio::AudioProcessingReader>(decoder, nullptr);
}

// Runs sox to resample a WAV file into raw 32-bit floats; the channels.
inline std::vector<std::vector<float>> soxResample(const std::string& wav, const std::string& raw, int channels,
                                                   double rate)
{
    const std::string command = "sox '" + wav + "' -e floating-point -b 32 -t raw '" + raw + "' rate "
                                + std::to_string(int(rate)) + " 2>/dev/null";
    std::vector<std::vector<float>> out(static_cast<size_t>(channels));
    if (std::system(command.c_str()) != 0)
        return out;
    std::ifstream in(raw, std::ios::binary);
    std::vector<float> interleaved;
    float value;
    while (in.read(reinterpret_cast<char*>(&value), sizeof value))
        interleaved.push_back(value);
    for (size_t i = 0; i + size_t(channels) <= interleaved.size(); i += size_t(channels))
        for (int c = 0; c < channels; ++c)
            out[size_t(c)].push_back(interleaved[i + size_t(c)]);
    return out;
}

// Tones and sweeps with raised-cosine fades, so that every resampler sees the
// same band-limited signal: channel 0 and 1 get different mixtures.
inline std::vector<std::vector<float>> fadedTones(double rate, double seconds)
{
    const int n = static_cast<int>(rate * seconds);
    const int fade = static_cast<int>(rate * 0.03);
    std::vector<std::vector<float>> out(2, std::vector<float>(size_t(n)));
    const double pi = 3.14159265358979323846;
    for (int i = 0; i < n; ++i)
    {
        const double t = i / rate;
        double gain = 1.0;
        if (i < fade)
            gain = 0.5 - 0.5 * std::cos(pi * i / fade);
        else if (i >= n - fade)
            gain = 0.5 - 0.5 * std::cos(pi * (n - 1 - i) / fade);
        // Sweeps make every stretch of the signal unlike every other.
        out[0][size_t(i)] = float(gain * (0.3 * std::sin(2 * pi * 440 * t) + 0.2 * std::sin(2 * pi * (300 + 1500 * t) * t)
                                          + 0.1 * std::sin(2 * pi * 9500 * t + 1.1)));
        out[1][size_t(i)] = float(gain * (0.35 * std::sin(2 * pi * 660 * t + 0.7)
                                          + 0.15 * std::sin(2 * pi * (5200 - 1200 * t) * t)));
    }
    return out;
}

// First index whose magnitude passes the threshold, -1 when none.
inline int64_t firstAbove(const float* data, int64_t length, float threshold)
{
    for (int64_t i = 0; i < length; ++i)
        if (std::abs(data[i]) > threshold)
            return i;
    return -1;
}

inline int64_t lastAbove(const float* data, int64_t length, float threshold)
{
    for (int64_t i = length - 1; i >= 0; --i)
        if (std::abs(data[i]) > threshold)
            return i;
    return -1;
}

// Signal-to-noise ratio in dB of `actual` from `offset` on against the whole
// of `reference`.
inline double snrDecibels(const std::vector<float>& reference, const float* actual, int64_t actualLength,
                          int64_t offset)
{
    double signal = 0.0, noise = 0.0;
    for (size_t i = 0; i < reference.size(); ++i)
    {
        const int64_t k = offset + int64_t(i);
        const double a = k >= 0 && k < actualLength ? actual[k] : 0.0;
        signal += double(reference[i]) * reference[i];
        noise += (a - reference[i]) * (a - reference[i]);
    }
    return noise > 0.0 ? 10.0 * std::log10(signal / noise) : 300.0;
}

// The offset (near the onsets' difference) at which `actual` matches
// `reference` best.
inline int64_t bestOffset(const std::vector<float>& reference, const float* actual, int64_t actualLength)
{
    const int64_t r = firstAbove(reference.data(), int64_t(reference.size()), 1e-3f);
    const int64_t a = firstAbove(actual, actualLength, 1e-3f);
    if (r < 0 || a < 0)
        return -1;
    int64_t best = a - r;
    double bestSnr = -1e9;
    for (int64_t d = a - r - 32; d <= a - r + 32; ++d)
    {
        const double snr = snrDecibels(reference, actual, actualLength, d);
        if (snr > bestSnr)
        {
            bestSnr = snr;
            best = d;
        }
    }
    return best;
}

// Checks a captured stream against what should have come out when the
// server may have dropped or repeated a few periods (each xrun can cause one
// such jump): from `from`, every sample must continue `expected` (frames
// 0 .. length - 1), except that it may jump to another frame of it and go on
// from there. Gives the jumps and the index just past the last expected
// frame; false (with the reason) when a sample belongs nowhere.
struct StreamMatch
{
    bool ok = false;
    int jumps = 0;
    int64_t end = -1;
    std::string why;
};

inline StreamMatch matchStream(const float* actual, int64_t actualLength, int64_t from,
                               const std::function<float(int64_t)>& expected, int64_t length)
{
    StreamMatch result;
    int64_t k = 0;
    int64_t i = from;
    auto matchesAt = [&](int64_t at, int64_t frame) {
        for (int m = 0; m < 8; ++m)
            if (at + m >= actualLength || frame + m >= length || actual[at + m] != expected(frame + m))
                return false;
        return true;
    };
    while (k < length)
    {
        if (i >= actualLength)
        {
            result.why = "the stream ends at frame " + std::to_string(k) + " of " + std::to_string(length);
            return result;
        }
        if (actual[i] == expected(k))
        {
            ++i;
            ++k;
            continue;
        }
        // Re-synchronise nearby.
        int64_t found = -1;
        for (int64_t d = 1; d <= 96000 && found < 0; ++d)
            for (int64_t candidate : {k + d, k - d})
                if (candidate >= 0 && candidate < length && matchesAt(i, candidate))
                {
                    found = candidate;
                    break;
                }
        if (found < 0)
        {
            result.why = "sample " + std::to_string(i) + " (" + std::to_string(actual[i]) + ") is not frame "
                         + std::to_string(k) + " (" + std::to_string(expected(k)) + ") nor any frame near it";
            return result;
        }
        ++result.jumps;
        k = found;
    }
    result.ok = true;
    result.end = i;
    return result;
}

// The signal-to-noise ratio of a resampled capture against its reference
// when the server may have dropped or repeated periods: pieces of the
// reference are aligned one by one (starting near the onsets' difference),
// and a piece that only fits at another offset counts as a jump. Gives the
// ratio over the pieces that kept their alignment, and the jumps.
struct PiecewiseSnr
{
    double snr = -1e9;
    int jumps = 0;
};

inline PiecewiseSnr piecewiseSnr(const std::vector<float>& reference, const float* actual, int64_t actualLength,
                                 int piece = 2400)
{
    PiecewiseSnr result;
    int64_t offset = bestOffset(reference, actual, actualLength);
    if (offset < 0)
        return result;
    auto pieceError = [&](int64_t begin, int64_t end, int64_t d, double& signal) {
        double noise = 0.0;
        signal = 0.0;
        for (int64_t i = begin; i < end; ++i)
        {
            const int64_t k = d + i;
            const double a = k >= 0 && k < actualLength ? actual[k] : 0.0;
            signal += double(reference[size_t(i)]) * reference[size_t(i)];
            noise += (a - reference[size_t(i)]) * (a - reference[size_t(i)]);
        }
        return noise;
    };
    // A piece is good when its error is 60 dB below the reference's mean
    // power (quiet pieces are not judged by their own power).
    double meanPower = 0.0;
    for (float v : reference)
        meanPower += double(v) * v;
    meanPower /= double(std::max<size_t>(reference.size(), 1));
    double signalSum = 0.0, noiseSum = 0.0;
    // A bad piece that no single offset fixes may hold a jump: it is held
    // back, and left out when the next piece fits only at another offset.
    double heldSignal = 0.0, heldNoise = 0.0;
    bool holding = false;
    for (int64_t begin = 0; begin < int64_t(reference.size()); begin += piece)
    {
        const int64_t end = std::min<int64_t>(begin + piece, int64_t(reference.size()));
        const double allowed = 1e-6 * meanPower * double(end - begin);
        double signal = 0.0;
        double noise = pieceError(begin, end, offset, signal);
        bool bad = noise > allowed;
        if (bad)
        {
            int64_t best = offset;
            double bestNoise = noise;
            for (int64_t d = offset - 8192; d <= offset + 8192; ++d)
            {
                double unused = 0.0;
                const double n2 = pieceError(begin, end, d, unused);
                if (n2 < bestNoise)
                {
                    bestNoise = n2;
                    best = d;
                }
            }
            if (best != offset && bestNoise <= allowed)
            {
                ++result.jumps;
                offset = best;
                noise = bestNoise;
                bad = false;
                holding = false; // the held piece straddled this jump
            }
        }
        if (holding)
        {
            signalSum += heldSignal;
            noiseSum += heldNoise;
            holding = false;
        }
        if (bad)
        {
            heldSignal = signal;
            heldNoise = noise;
            holding = true;
            continue;
        }
        signalSum += signal;
        noiseSum += noise;
    }
    if (holding)
    {
        signalSum += heldSignal;
        noiseSum += heldNoise;
    }
    result.snr = noiseSum > 0.0 ? 10.0 * std::log10(signalSum / noiseSum) : 300.0;
    return result;
}

// Sample values of the recording tests: every frame has its own value,
// exactly representable, all at about -10 dB. Left is +, right is -.
inline float rampValue(int64_t frame)
{
    return 0.25f + float(frame % 1048576) * (1.0f / 8388608.0f);
}
inline int64_t rampFrame(float value, int64_t near)
{
    // The frame modulo 2^20 closest to `near`.
    const int64_t k = static_cast<int64_t>(std::llround((double(value) - 0.25) * 8388608.0));
    const int64_t base = near - (near % 1048576);
    int64_t best = base + k;
    for (int64_t candidate : {base + k - 1048576, base + k + 1048576})
        if (std::llabs(candidate - near) < std::llabs(best - near))
            best = candidate;
    return best;
}

// A writer that keeps what it is given, and on which thread.
class MemoryWriter : public audio::BaseAudioWriter
{
public:
    void write(const audio::Signal32& block) override
    {
        std::lock_guard lock(mutex);
        if (channels.empty())
            channels.resize(size_t(block.getNumOfChannels()));
        for (int c = 0; c < block.getNumOfChannels() && c < int(channels.size()); ++c)
            channels[size_t(c)].insert(channels[size_t(c)].end(), block.getReadPointer(c),
                                       block.getReadPointer(c) + block.getNumOfSamples());
        pieces.push_back(block.getNumOfSamples());
        threads.insert(std::this_thread::get_id());
    }
    size_t length()
    {
        std::lock_guard lock(mutex);
        return channels.empty() ? 0 : channels[0].size();
    }

    std::mutex mutex;
    std::vector<std::vector<float>> channels;
    std::vector<int> pieces;
    std::set<std::thread::id> threads;
};

// An analyser of the tests' own: records what it is given.
class RecordingAnalyzer : public audio::AnalyzerInput
{
public:
    void setFormat(const audio::AudioFormat& format) override
    {
        std::lock_guard lock(mutex);
        formats.push_back(format);
    }
    void addAudio(const audio::Signal32& block, bool silent, int64_t timeStamp) override
    {
        blocks.fetch_add(1);
        samples.fetch_add(block.getNumOfSamples());
        if (!silent)
            loudBlocks.fetch_add(1);
        lastStamp.store(timeStamp);
    }
    void playbackStateChanged(audio::PlaybackState oldState, audio::PlaybackState newState) override
    {
        std::lock_guard lock(mutex);
        transitions.emplace_back(oldState, newState);
    }
    void timeStampChanged(int64_t position) override { stampChanges.push_back(position); }

    std::mutex mutex;
    std::vector<audio::AudioFormat> formats;
    std::vector<std::pair<audio::PlaybackState, audio::PlaybackState>> transitions;
    std::vector<int64_t> stampChanges;
    std::atomic<int64_t> blocks{0};
    std::atomic<int64_t> samples{0};
    std::atomic<int64_t> loudBlocks{0};
    std::atomic<int64_t> lastStamp{-1};
};
} // namespace velk::jacktest
