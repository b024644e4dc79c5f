// The audio device callback's own work per 128-sample stereo period at
// 48 kHz, with playback (prefetch thread filling the play ring) and
// recording (writer thread emptying the record ring) both running. A device
// that calls nobody by itself stands in for the hardware; the benchmark calls the
// callback once per period, at the period's pace, and times only the call.
//
// Peer: the least a callback can do, copying the input block to the output.

#include "core/audio/BaseAudioReader.h"
#include "engine/AudioIO.h"
#include "engine/tests/support/FrameValueReader.h"
#include "engine/tests/support/ManualDevice.h"
#include "PeerReport.h"

#include <benchmark/benchmark.h>
#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_events/juce_events.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace
{
using namespace velk::audio;
constexpr int period = 128;
constexpr double rate = 48000.0;

class NullWriter : public BaseAudioWriter
{
public:
    void write(const Signal32&) override {}
};

struct Buffers
{
    std::vector<float> in[2], out[2];
    const float* inputs[2];
    float* outputs[2];
    Buffers()
    {
        for (int c = 0; c < 2; ++c)
        {
            in[c].assign(period, 0.0f);
            out[c].assign(period, 0.0f);
            for (int i = 0; i < period; ++i)
                in[c][size_t(i)] = 0.2f * std::sin(0.01f * float(i + 50 * c));
            inputs[c] = in[c].data();
            outputs[c] = out[c].data();
        }
    }
};

// Calls `callback` once per period at the device's pace, timing each call.
template <typename F>
void runAtPace(benchmark::State& state, F&& callback)
{
    const auto periodLength = std::chrono::nanoseconds(int64_t(1e9 * period / rate));
    auto deadline = std::chrono::steady_clock::now();
    double total = 0.0;
    int64_t calls = 0;
    for (auto _ : state)
    {
        deadline += periodLength;
        std::this_thread::sleep_until(deadline);
        const auto begin = std::chrono::steady_clock::now();
        callback();
        const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        state.SetIterationTime(took);
        total += took;
        ++calls;
    }
    if (calls > 0)
        state.counters["period_percent"] = 100.0 * (total / double(calls)) / (period / rate);
}

void BM_CallbackPlayingAndRecording(benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::AudioDeviceManager manager;
    manager.addAudioDeviceType(
        std::make_unique<velk::testsupport::ManualDeviceType>("Bench", velk::testsupport::ManualDeviceSettings{rate, period}));
    AudioIO io(manager, velk::testsupport::manualDeviceSetup("Bench"));
    io.setErrorReporter([](const std::string&, const std::string&) {});
    const AudioFormat stereo(2, rate);
    if (!io.connectSource(std::make_shared<velk::testsupport::FrameValueReader>(
               rate, 1LL << 40, [](long long frame) { return 0.3f * std::sin(0.05f * float(frame % 100000)); }))
        || !io.arm(stereo, std::make_shared<NullWriter>(), stereo))
    {
        state.SkipWithError(io.getLastError().c_str());
        return;
    }
    // The device calls nobody by itself: the benchmark is the device thread.
    io.play(0, velk::types::Range<int64_t>(), false);
    io.startRecording();

    Buffers buffers;
    const juce::AudioIODeviceCallbackContext context{};
    // Warm up: the prefetch thread fills the ring.
    for (int i = 0; i < 400; ++i)
    {
        io.audioDeviceIOCallbackWithContext(buffers.inputs, 2, buffers.outputs, 2, period, context);
        std::this_thread::sleep_for(std::chrono::microseconds(2667));
    }
    const int64_t underrunsBefore = io.getNumOfUnderruns();
    runAtPace(state, [&] {
        io.audioDeviceIOCallbackWithContext(buffers.inputs, 2, buffers.outputs, 2, period, context);
    });
    state.counters["underruns"] = double(io.getNumOfUnderruns() - underrunsBefore);
    io.stopRecording();
    io.stopPlayback();
    io.disarm();
}
BENCHMARK(BM_CallbackPlayingAndRecording)->UseManualTime()->Iterations(6000)->Unit(benchmark::kMicrosecond);

void BM_PeerCopyCallback(benchmark::State& state)
{
    Buffers buffers;
    runAtPace(state, [&] {
        for (int c = 0; c < 2; ++c)
            std::memcpy(buffers.outputs[c], buffers.inputs[c], sizeof(float) * period);
        benchmark::DoNotOptimize(buffers.outputs[0][0]);
    });
}
BENCHMARK(BM_PeerCopyCallback)->UseManualTime()->Iterations(6000)->Unit(benchmark::kMicrosecond);
} // namespace

namespace
{
const velk::bench::PeerReport peers({
    {"audio callback playing and recording vs a copying callback", "BM_CallbackPlayingAndRecording",
     "BM_PeerCopyCallback", "a callback that copies the 128-sample stereo input to the output, 48 kHz"},
});
} // namespace
