// The recording console's costs, each against a bound of its own:
// - BM_WindowRefresh: the window's 55 ms refresh while it records (bound 2
//   ms): alone, with the repaints it causes on screen, and with a full
//   software repaint of the 536 x 400 window;
// - BM_CommitHourIntoHour: placing a 60-minute recording into the middle of
//   a 60-minute clip (bound 100 ms). The hour is recorded first, in real
//   time (JACK's dummy driver keeps the clock), so one run takes an hour
//   and needs 1.4 GB of temporary audio; the clip's own source counts every
//   read, so a commit that copied samples would show. Dropping the clip and
//   its temporary files afterwards is timed apart (drop_clip_ms). Run it
//   alone with --benchmark_filter=Commit.
// Both record at 48 kHz from a probe client feeding the engine's inputs;
// JUCE runs on a private X server.

#include "document/TemporarySegmentManager.h"
#include "engine/tests/JackTestSupport.h"
#include "recording/RecorderComponent.h"
#include "recording/RecordingSession.h"
#include "ui/tests/support/GuiTestSupport.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace
{
using namespace velk;
using Clock = std::chrono::steady_clock;

constexpr int rate = 48000;

// JUCE on a private X server (Xvfb), started before JUCE looks for one.
bool initialiseJuce()
{
    static const bool display = uitest::startPrivateDisplay().empty();
    [[maybe_unused]] static auto* gui = new juce::ScopedJuceInitialiser_GUI();
    return display;
}

// A folder of the process's own for the temporary audio, removed at exit.
const std::filesystem::path& scratch()
{
    static const struct Folder
    {
        Folder()
        {
            char pattern[] = "/tmp/velk-bench-recording-XXXXXX";
            path = ::mkdtemp(pattern);
        }
        ~Folder()
        {
            std::error_code error;
            std::filesystem::remove_all(path, error);
        }
        std::filesystem::path path;
    } folder;
    return folder.path;
}

// An hour of stereo that only counts how often it is read.
class CountingHour : public editing::BaseMediaSource
{
public:
    std::shared_ptr<audio::BaseAudioReader> createAudioReader(int) override
    {
        reads.fetch_add(1);
        return nullptr;
    }
    audio::AudioFormat getAudioFormat() const override { return audio::AudioFormat(2, double(rate)); }
    long long getLength() const override { return 3600LL * rate; }
    std::atomic<int> reads{0};
};

std::shared_ptr<audio::AudioClip> hourClip(const std::shared_ptr<CountingHour>& source)
{
    auto clip = std::make_shared<audio::AudioClip>();
    clip->setFormat(source->getAudioFormat());
    for (int c = 0; c < 2; ++c)
        clip->insertSegment(clip->getSingleChannelSelection(c), 0, audio::AudioSegment(0, source->getLength(), c, source),
                            false);
    return clip;
}

// A private JACK server with the given period and the engine on it, its
// inputs fed by the probe's ramp.
struct Rig
{
    explicit Rig(int period)
    {
        server = jacktest::startJackServer(rate, period);
        if (server == nullptr)
            return;
        display = initialiseJuce();
        audio::TemporarySegmentManager::setTemporaryFolder(files::File(scratch().string()));
        probe = std::make_unique<jacktest::Probe>(1, rate);
        manager = jacktest::jackDeviceManager();
        engine = std::make_unique<audio::AudioIO>(*manager, jacktest::jackSetup());
        engine->setErrorReporter([](const std::string&, const std::string&) {});
        probe->setGenerator([](int64_t frame, float* left, float* right, int n) {
            for (int i = 0; i < n; ++i)
            {
                left[i] = jacktest::rampValue(frame + i);
                right[i] = -left[i];
            }
        });
        probe->setFeeding(true);
        ok = probe->isOk() && display;
    }
    // Once the engine's device runs (it opens when armed).
    bool connect()
    {
        return ok && jacktest::waitFor([&] { return probe->connectEngine(false, true); }, 5000);
    }
    // Empty when the rig is ready, else why not.
    std::string problem() const
    {
        if (server == nullptr)
            return "jackd did not start";
        if (!display)
            return "no private X server (Xvfb)";
        return ok ? std::string() : "the probe did not start";
    }
    ~Rig()
    {
        engine.reset();
        manager.reset();
        probe.reset();
    }
    // Ends last, after every client of it.
    std::unique_ptr<jacktest::JackServer> server;
    std::unique_ptr<jacktest::Probe> probe;
    std::unique_ptr<juce::AudioDeviceManager> manager;
    std::unique_ptr<audio::AudioIO> engine;
    bool display = false;
    bool ok = false;
};

// The rig, or empty after skipping the benchmark with the reason.
std::unique_ptr<Rig> startRig(benchmark::State& state, int period)
{
    auto rig = std::make_unique<Rig>(period);
    if (const std::string problem = rig->problem(); !problem.empty())
    {
        state.SkipWithError(problem.c_str());
        return nullptr;
    }
    return rig;
}

void BM_WindowRefresh(benchmark::State& state)
{
    // 0: the refresh alone; 1: and the repaints it causes, painted at once
    // by the window's peer on the X server; 2: and a full software paint of
    // the window, an upper bound.
    const int paint = int(state.range(0));
    const auto rig = startRig(state, 256);
    if (rig == nullptr)
        return;
    juce::PropertiesFile::Options options;
    options.applicationName = "recording-bench";
    juce::PropertiesFile settings(juce::File((scratch() / "user.settings").string()), options);
    auto source = std::make_shared<CountingHour>();
    recording::RecorderComponent window(rig->engine.get(), &settings, hourClip(source));
    window.setSize(536, 400);
    if (paint == 1)
        window.addToDesktop(0);
    window.setVisible(true);
    if (!rig->connect())
    {
        state.SkipWithError("the probe did not reach the engine");
        return;
    }
    window.buttonClicked(&window.recordButton);
    if (!jacktest::waitFor([&] { return rig->engine->getRecordingState() == audio::RecordingState::Recording; }, 5000))
    {
        state.SkipWithError("the window did not record");
        return;
    }
    juce::Image image(juce::Image::ARGB, 536, 400, true, juce::SoftwareImageType());
    for (auto _ : state)
    {
        state.PauseTiming();
        // The recorded time moves on between two refreshes, as it does
        // while recording.
        jacktest::runFor(6);
        state.ResumeTiming();
        window.timerCallback();
        if (paint == 1 && window.getPeer() != nullptr)
            window.getPeer()->performAnyPendingRepaintsNow();
        if (paint == 2)
        {
            juce::Graphics g(image);
            window.paintEntireComponent(g, true);
        }
    }
    state.counters["recorded_s"] = double(window.getSession().getRecordedLength()) / rate;
    window.getSession().pause();
    window.setVisible(false);
}
BENCHMARK(BM_WindowRefresh)->ArgName("paint")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(300);

void BM_CommitHourIntoHour(benchmark::State& state)
{
    const auto rig = startRig(state, 1024);
    if (rig == nullptr)
        return;
    // VELK_COMMIT_MINUTES shortens the recording for a trial; the figure
    // counts only from 60.
    const char* minutes = std::getenv("VELK_COMMIT_MINUTES");
    const long long recordLength = (minutes != nullptr && std::atoi(minutes) > 0 ? std::atoi(minutes) : 60) * 60LL * rate;
    const long long hour = 3600LL * rate;
    auto source = std::make_shared<CountingHour>();
    for (auto _ : state)
    {
        state.PauseTiming();
        auto clip = hourClip(source);
        auto session = std::make_unique<recording::RecordingSession>(rig->engine.get(), clip);
        session->insertPosition = hour / 2;
        session->selectionRange = {hour / 2, hour / 2};
        const auto started = Clock::now();
        std::string error = session->begin();
        if (error.empty() && !rig->connect())
            error = "the probe did not reach the engine";
        if (error.empty())
            error = session->record(0.0);
        if (!error.empty())
        {
            state.SkipWithError(error.c_str());
            return;
        }
        if (!jacktest::waitFor([&] { return session->getRecordedLength() >= recordLength; }, 65 * 60 * 1000))
        {
            state.SkipWithError("the hour was not recorded in 65 minutes");
            return;
        }
        session->pause();
        const double recordSeconds = std::chrono::duration<double>(Clock::now() - started).count();
        const long long recorded = session->getRecordedLength();
        // The writer empties its queue before the commit is timed.
        jacktest::runFor(1000);
        const int readsBefore = source->reads.load();
        state.ResumeTiming();
        error = session->commit(false, nullptr);
        state.PauseTiming();
        if (!error.empty() || clip->getLength() != hour + recorded)
            state.SkipWithError(error.empty() ? "the clip did not grow by the recording" : error.c_str());
        state.counters["recorded_min"] = double(recorded) / rate / 60.0;
        state.counters["clip_min"] = double(clip->getLength()) / rate / 60.0;
        state.counters["hour_recorded_in_s"] = recordSeconds;
        state.counters["source_reads"] = source->reads.load() - readsBefore;
        state.counters["record_overruns"] = double(rig->engine->getNumOfRecordOverruns());
        // Dropping the session, the clip and its temporary files is no part
        // of the commit: it is timed on its own.
        const auto dropping = Clock::now();
        session.reset();
        clip.reset();
        state.counters["drop_clip_ms"] = std::chrono::duration<double, std::milli>(Clock::now() - dropping).count();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CommitHourIntoHour)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
} // namespace
