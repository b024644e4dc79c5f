// The audio device callback's own work per 128-sample stereo period at
// 48 kHz, with playback (prefetch thread filling the play ring) and
// recording (writer thread emptying the record ring) both running. A device
// of the benchmark's own stands in for the hardware; the benchmark calls the
// callback once per period, at the period's pace, and times only the call.
//
// Peer: the least a callback can do, copying the input block to the output.

#include "core/audio/BaseAudioReader.h"
#include "core/tests/support/SeekableTestReader.h"
#include "engine/AudioIO.h"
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

class BenchDevice : public juce::AudioIODevice
{
public:
    BenchDevice() : juce::AudioIODevice("bench", "Bench") {}
    juce::StringArray getOutputChannelNames() override { return {"out 1", "out 2"}; }
    juce::StringArray getInputChannelNames() override { return {"in 1", "in 2"}; }
    juce::Array<double> getAvailableSampleRates() override { return {rate}; }
    juce::Array<int> getAvailableBufferSizes() override { return {period}; }
    int getDefaultBufferSize() override { return period; }
    juce::String open(const juce::BigInteger& inputs, const juce::BigInteger& outputs, double, int) override
    {
        activeInputs = inputs;
        activeOutputs = outputs;
        isOpenFlag = true;
        return {};
    }
    void close() override
    {
        stop();
        isOpenFlag = false;
    }
    bool isOpen() override { return isOpenFlag; }
    void start(juce::AudioIODeviceCallback* callback) override
    {
        if (callback != nullptr && callback != current)
        {
            callback->audioDeviceAboutToStart(this);
            current = callback;
        }
    }
    void stop() override
    {
        if (auto* old = current)
        {
            current = nullptr;
            old->audioDeviceStopped();
        }
    }
    bool isPlaying() override { return current != nullptr; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return period; }
    double getCurrentSampleRate() override { return rate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return activeOutputs; }
    juce::BigInteger getActiveInputChannels() const override { return activeInputs; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

private:
    juce::AudioIODeviceCallback* current = nullptr;
    juce::BigInteger activeInputs, activeOutputs;
    bool isOpenFlag = false;
};

class BenchDeviceType : public juce::AudioIODeviceType
{
public:
    BenchDeviceType() : juce::AudioIODeviceType("Bench") {}
    void scanForDevices() override {}
    juce::StringArray getDeviceNames(bool) const override { return {"bench"}; }
    int getDefaultDeviceIndex(bool) const override { return 0; }
    int getIndexOfDevice(juce::AudioIODevice* device, bool) const override { return device != nullptr ? 0 : -1; }
    bool hasSeparateInputsAndOutputs() const override { return false; }
    juce::AudioIODevice* createDevice(const juce::String&, const juce::String&) override { return new BenchDevice(); }
};

class SineReader : public velk::testsupport::SeekableTestReader
{
public:
    SineReader()
    {
        m_format = AudioFormat(2, rate);
        m_numOfSourceSamples = 1LL << 40;
    }
    int read(Signal32& block) override
    {
        for (int c = 0; c < block.getNumOfChannels(); ++c)
        {
            float* row = block.getWritePointer(c);
            for (int i = 0; i < block.getNumOfSamples(); ++i)
                row[i] = m_paused ? 0.0f : 0.3f * std::sin(0.05f * float((m_position + i) % 100000));
        }
        if (!m_paused)
            m_position += block.getNumOfSamples();
        return block.getNumOfSamples();
    }

};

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
    manager.addAudioDeviceType(std::make_unique<BenchDeviceType>());
    auto setup = std::make_unique<juce::XmlElement>("AUDIO-IO");
    auto* device = setup->createNewChildElement("DEVICESETUP");
    device->setAttribute("deviceType", "Bench");
    device->setAttribute("audioOutputDeviceName", "bench");
    device->setAttribute("audioInputDeviceName", "bench");

    AudioIO io(manager, std::move(setup));
    io.setErrorReporter([](const std::string&, const std::string&) {});
    const AudioFormat stereo(2, rate);
    if (!io.connectSource(std::make_shared<SineReader>())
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
