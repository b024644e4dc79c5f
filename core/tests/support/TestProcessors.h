#pragma once

// Small processors and a recording listener for tests of the processor
// framework and of everything that hosts processors (chains, converters,
// readers). Linked into every core test executable.

#include "core/audio/BaseAudioProcessor.h"
#include "core/audio/ProcessorParameter.h"
#include "core/audio/ProcessorState.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velk::testsupport
{
// Gain in dB (index 0, -60 .. 12, default 0, 2 decimals) and a polarity
// switch (index 1). Picks up parameter changes before each block.
class GainProcessor : public audio::BaseAudioProcessor
{
public:
    static const UUID uuid;

    GainProcessor();

    using audio::BaseAudioProcessor::process;
    audio::Signal32 process(const audio::Signal32& input, bool bypass) override;
    void reset() override { ++resetCount; }
    void flush() override { ++flushCount; }
    std::string getName() const override { return "Test Gain"; }
    UUID getUniqueIdentifier() const override { return uuid; }

    // The linear factor the last block used.
    float getAppliedFactor() const { return m_factor; }

    audio::TypedProcessorParameter<float> m_gain;
    audio::BoolProcessorParameter m_invert;

    std::atomic<int> processCount{0};
    std::atomic<int> bypassedCount{0};
    std::atomic<int> resetCount{0};
    std::atomic<int> flushCount{0};

private:
    float m_factor = 1.0f;
};

enum class TestMode : int32_t
{
    Low = 0,
    Mid = 1,
    High = 2
};

// Three parameters of three types, no custom data (a 28-byte state):
// 0 "Level" float dB -48 .. 0, default -6, 1 decimal;
// 1 "Order" int 0 .. 10, default 2;
// 2 "Enable" switch, default off.
class ThreeParameterProcessor : public audio::BaseAudioProcessor
{
public:
    static const UUID uuid;

    ThreeParameterProcessor();
    std::string getName() const override { return "Test Three"; }
    UUID getUniqueIdentifier() const override { return uuid; }

    audio::TypedProcessorParameter<float> m_level;
    audio::TypedProcessorParameter<int> m_order;
    audio::BoolProcessorParameter m_enable;
};

// A table with an empty slot: 0 "Amount" float 0 .. 100 (2 decimals),
// 1 empty, 2 "Mode" choice of "Low", "Mid", "High" (default Mid).
class SparseProcessor : public audio::BaseAudioProcessor
{
public:
    static const UUID uuid;

    SparseProcessor();
    std::string getName() const override { return "Test Sparse"; }
    UUID getUniqueIdentifier() const override { return uuid; }

    audio::TypedProcessorParameter<float> m_amount;
    audio::TypedProcessorParameter<TestMode> m_mode;
};

// Custom data: a curve (signal element "Curve") and raw bytes ("Blob"),
// beside one parameter 0 "Amount" float 0 .. 1 (3 decimals).
// setCustomDataElements discards both first, then takes what it knows.
class CustomDataProcessor : public audio::BaseAudioProcessor, public audio::BaseCustomData
{
public:
    static const UUID uuid;

    CustomDataProcessor();
    std::string getName() const override { return "Test Custom"; }
    UUID getUniqueIdentifier() const override { return uuid; }

    void getCustomDataElements(std::vector<audio::ProcessorDataElement>& elements) override;
    void setCustomDataElements(const std::vector<audio::ProcessorDataElement>& elements) override;

    audio::TypedProcessorParameter<float> m_amount;
    audio::Signal32 curve;
    std::vector<uint8_t> blob;
    // Whether getCustomDataElements writes the curve and the blob.
    bool writeCurve = true;
    bool writeBlob = true;

    int setCustomDataCalls = 0;
    std::vector<std::string> lastElementNames;
};

// Passes audio through and reports a configurable ProcessingInfo.
class LatencyProcessor : public audio::BaseAudioProcessor
{
public:
    static const UUID uuid;

    explicit LatencyProcessor(int blockLatency = 0, int outputLatency = 0, double lengthRatio = 1.0);
    audio::ProcessingInfo getProcessingInfo() const override { return info; }
    std::string getName() const override { return "Test Latency"; }
    UUID getUniqueIdentifier() const override { return uuid; }

    // Changes the latencies and tells the listeners.
    void setLatencies(int blockLatency, int outputLatency);

    audio::ProcessingInfo info;
};

// Returns an empty block for every input.
class EmptyOutputProcessor : public audio::BaseAudioProcessor
{
public:
    static const UUID uuid;

    using audio::BaseAudioProcessor::process;
    audio::Signal32 process(const audio::Signal32& input, bool bypass) override;
    std::string getName() const override { return "Test Empty"; }
    UUID getUniqueIdentifier() const override { return uuid; }

    std::atomic<int> processCount{0};
};

// A new processor of one of the types above for its identifier; empty for
// any other identifier. Tests build their processor factories on it.
std::shared_ptr<audio::BaseAudioProcessor> createTestProcessor(const UUID& id);

// Records every notification as a line of text, in order:
// "changed <index> <value> <sender: self|null|other>", "start <index>",
// "end <index>", "settings", "format <in channels> <in rate> <out channels>
// <out rate>", "description <index>", "latency".
class RecordingListener : public audio::BaseAudioProcessor::Listener
{
public:
    RecordingListener() = default;
    // Registers with the processor and unregisters on destruction.
    explicit RecordingListener(audio::BaseAudioProcessor& processor, bool atFront = false);
    ~RecordingListener() override;

    void parameterChanged(int index, float value, const void* sender) override;
    void parameterStartGesture(int index) override;
    void parameterEndGesture(int index) override;
    void settingsChanged() override;
    void formatChanged(const audio::AudioFormat& input, const audio::AudioFormat& output) override;
    void parameterDescriptionChanged(int index) override;
    void latencyChanged() override;

    std::vector<std::string> events;
    // Prefix of every line (to tell listeners apart in a shared log).
    std::string tag;
    // When set, lines go here instead of `events`.
    std::vector<std::string>* sharedLog = nullptr;

private:
    void record(const std::string& line);
    audio::BaseAudioProcessor* m_processor = nullptr;
};

// A shared input stream over bytes (a copy), position 0.
std::shared_ptr<files::MemoryStream> makeInputStream(const std::vector<uint8_t>& bytes);
// The saved state of a processor, as bytes (empty when saving failed).
std::vector<uint8_t> saveStateBytes(audio::BaseAudioProcessor& processor);
} // namespace velk::testsupport
