// Ten minutes recorded through the recording window at -p 64 (1.3 ms
// periods at 48 kHz) on a private JACK dummy server, the window open on a
// private X server: the engine's record overruns and play underruns, JACK's
// xruns, and the recording itself, checked for dropped frames against the
// ramp the probe fed, must all be zero.
//
// One run takes the full ten minutes (and a few seconds); VELK_RECORD_SECONDS
// shortens it for a trial, the figure counts only from 600.

#include "document/TemporarySegmentManager.h"
#include "engine/tests/JackTestSupport.h"
#include "engine/ui/EngineAlerts.h"
#include "recording/RecorderComponent.h"
#include "ui/tests/support/GuiTestSupport.h"
#include "ui/widgets/FloatingDesktopWindow.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

namespace
{
using namespace velk;

constexpr int rate = 48000;

int recordSeconds()
{
    const char* value = std::getenv("VELK_RECORD_SECONDS");
    return value != nullptr && std::atoi(value) > 0 ? std::atoi(value) : 600;
}

// Frames of the recording that do not follow the previous one on the ramp;
// -1 when a frame is no ramp value (or right is not minus left).
long long rampJumps(audio::AudioClip& clip, long long begin, long long length)
{
    auto reader = clip.createAudioReader(0);
    if (reader == nullptr || !reader->setPosition(begin))
        return -1;
    long long jumps = 0;
    int64_t frame = -1;
    audio::Signal32 block(2, rate);
    for (long long done = 0; done < length;)
    {
        const int n = int(std::min<long long>(rate, length - done));
        if (block.getNumOfSamples() != n)
            block = audio::Signal32(2, n);
        if (reader->read(block) != n)
            return -1;
        for (int k = 0; k < n; ++k)
        {
            const float left = block.getReadPointer(0)[k];
            if (!(left >= 0.25f && left < 0.375f) || block.getReadPointer(1)[k] != -left)
                return -1;
            const int64_t found = jacktest::rampFrame(left, frame < 0 ? 0 : frame + 1);
            if (jacktest::rampValue(found) != left)
                return -1;
            jumps += frame >= 0 && found != frame + 1;
            frame = found;
        }
        done += n;
    }
    return jumps;
}

void BM_TenMinutesAtP64(benchmark::State& state)
{
    const auto display = uitest::startPrivateDisplay();
    if (!display.empty())
    {
        state.SkipWithError(("no private X server: " + display).c_str());
        return;
    }
    [[maybe_unused]] static auto* gui = new juce::ScopedJuceInitialiser_GUI();
    const auto server = jacktest::startJackServer(rate, 64);
    if (server == nullptr)
    {
        state.SkipWithError("jackd did not start");
        return;
    }
    jacktest::TempFolder folder;
    audio::TemporarySegmentManager::setTemporaryFolder(files::File(folder.path().string()));
    auto probe = std::make_unique<jacktest::Probe>(1, rate);
    auto manager = jacktest::jackDeviceManager();
    auto engine = std::make_unique<audio::AudioIO>(*manager, jacktest::jackSetup());
    engine->setErrorReporter([](const std::string&, const std::string&) {});
    probe->setGenerator([](int64_t frame, float* left, float* right, int n) {
        for (int i = 0; i < n; ++i)
        {
            left[i] = jacktest::rampValue(frame + i);
            right[i] = -left[i];
        }
    });
    probe->setFeeding(true);
    juce::PropertiesFile::Options options;
    options.applicationName = "recording-bench";
    juce::PropertiesFile settings(juce::File(folder.file("user.settings")), options);
    // No box may wait for an answer: errors and questions are counted.
    std::vector<std::string> errors;
    int questions = 0;
    audio::warningAlertHook = [&](const juce::String&, const juce::String& message) {
        errors.push_back(message.toStdString());
    };
    recording::RecorderComponent::questionHook = [&](const juce::String&, const juce::String&) {
        ++questions;
        return false;
    };
    const int seconds = recordSeconds();
    for (auto _ : state)
    {
        auto clip = std::make_shared<audio::AudioClip>();
        clip->setFormat(audio::AudioFormat(2, double(rate)));
        auto recorder = std::make_unique<recording::RecorderComponent>(engine.get(), &settings, clip);
        recorder->host = recorder.get();
        auto window = FloatingDesktopWindow::showWindow(recorder.get(), nullptr, "Record", false);
        if (window == nullptr)
        {
            state.SkipWithError("the window did not open");
            return;
        }
        uitest::pump(300);
        if (!jacktest::waitFor([&] { return probe->connectEngine(false, true); }, 5000))
        {
            state.SkipWithError("the probe did not reach the engine");
            return;
        }
        uitest::pump(200);
        const auto underruns = engine->getNumOfUnderruns();
        const auto overruns = engine->getNumOfRecordOverruns();
        const int xruns = probe->getXruns();
        const int64_t framesBefore = probe->getFrame();
        recorder->buttonClicked(&recorder->recordButton);
        uitest::pump(seconds * 1000);
        recorder->buttonClicked(&recorder->pauseButton);
        const int64_t serverFrames = probe->getFrame() - framesBefore;
        uitest::pump(500);
        const long long recorded = recorder->getSession().getRecordedLength();
        state.counters["recorded_s"] = double(recorded) / rate;
        state.counters["server_s"] = double(serverFrames) / rate;
        state.counters["record_overruns"] = double(engine->getNumOfRecordOverruns() - overruns);
        state.counters["play_underruns"] = double(engine->getNumOfUnderruns() - underruns);
        state.counters["jack_xruns"] = double(probe->getXruns() - xruns);
        // Insert, as the user would: the recording goes into the clip and
        // the window hides.
        recorder->buttonClicked(&recorder->insertButton);
        uitest::pump(200);
        if (!errors.empty() || questions > 0 || clip->getLength() != recorded)
        {
            state.SkipWithError(errors.empty() ? "the recording was not inserted" : errors.front().c_str());
            return;
        }
        state.counters["dropped_frame_jumps"] = double(rampJumps(*clip, 0, clip->getLength()));
        if (window != nullptr)
            window->userTriedToCloseWindow();
        uitest::pump(200);
        recorder.reset();
    }
    audio::warningAlertHook = nullptr;
    recording::RecorderComponent::questionHook = nullptr;
    engine.reset();
    manager.reset();
    probe.reset();
}
BENCHMARK(BM_TenMinutesAtP64)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
} // namespace
