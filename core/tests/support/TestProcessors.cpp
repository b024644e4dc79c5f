/*
 * Gives tests small processors whose results can be computed by hand, a factory that builds them
 * from identifiers, and a listener that turns notifications into text. Constructors set up the
 * parameters and then place pointers to them in numbered slots; those indices are what later code
 * and the recorded lines refer to. Blocks, calls and element names are logged in public members
 * that tests read afterwards. The stream helpers at the end move saved states in and out as plain
 * byte vectors.
 */
#include "core/tests/support/TestProcessors.h"

#include "core/files/MemoryStream.h"

#include <charconv>
#include <cmath>

namespace velk::testsupport
{
namespace
{
std::string shortest(double value)
{
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof(buffer), value);
    // to_chars writes no terminating zero, so the end of the text comes from r.ptr.
    return std::string(buffer, r.ptr);
}
} // namespace

// The identifiers must stay distinct, because createTestProcessor returns the class of the first
// one that matches.
const UUID GainProcessor::uuid(0x7E570001, 0x0001, 0x4001, {0x80, 0x01, 0x10, 0x20, 0x30, 0x40, 0x50, 0x01});
const UUID ThreeParameterProcessor::uuid(0x7E570002, 0x0002, 0x4002,
                                         {0x80, 0x02, 0x10, 0x20, 0x30, 0x40, 0x50, 0x02});
const UUID SparseProcessor::uuid(0x7E570003, 0x0003, 0x4003, {0x80, 0x03, 0x10, 0x20, 0x30, 0x40, 0x50, 0x03});
const UUID CustomDataProcessor::uuid(0x7E570004, 0x0004, 0x4004, {0x80, 0x04, 0x10, 0x20, 0x30, 0x40, 0x50, 0x04});
const UUID LatencyProcessor::uuid(0x7E570005, 0x0005, 0x4005, {0x80, 0x05, 0x10, 0x20, 0x30, 0x40, 0x50, 0x05});
const UUID EmptyOutputProcessor::uuid(0x7E570006, 0x0006, 0x4006, {0x80, 0x06, 0x10, 0x20, 0x30, 0x40, 0x50, 0x06});

// GainProcessor ------------------------------------------------------------

GainProcessor::GainProcessor()
{
    m_gain.initialize("Gain", "dB", -60.0f, 12.0f, 0.0f, 2);
    m_invert.initialize("Invert", "", false);
    setParameterSlot(0, &m_gain);
    setParameterSlot(1, &m_invert);
}

// Refreshes the cached factor when slot 0 or 1 has changed, then returns the block scaled or as it
// came. Bypassed blocks count in processCount as well as in bypassedCount.
audio::Signal32 GainProcessor::process(const audio::Signal32& input, bool bypass)
{
    ++processCount;
    // This comes before the bypass test, so a change that arrives during a bypassed block is
    // already in m_factor when bypass ends.
    if (consumeParametersModified(0, 1))
    {
        // Decibels to linear amplitude: -20 dB gives 10^(-1) = 0.1, and with the polarity switch
        // on the factor is -0.1.
        const float g = std::pow(10.0f, m_gain.getValue() / 20.0f);
        m_factor = m_invert.getValue() ? -g : g;
    }
    if (bypass)
    {
        ++bypassedCount;
        return input;
    }
    // The exact comparison works for the default settings, since 10^0 is exactly 1. At 0 dB with
    // inversion the factor is -1 and the loop runs.
    if (m_factor == 1.0f)
        return input;
    audio::Signal32 output = input;
    const int channels = output.getNumOfChannels();
    const int length = output.getNumOfSamples();
    for (int c = 0; c < channels; ++c)
    {
        float* row = output.getWritePointer(c);
        for (int i = 0; i < length; ++i)
            row[i] *= m_factor;
    }
    return output;
}

// ThreeParameterProcessor --------------------------------------------------

ThreeParameterProcessor::ThreeParameterProcessor()
{
    m_level.initialize("Level", "dB", -48.0f, 0.0f, -6.0f, 1);
    m_order.initialize("Order", "", 0, 10, 2, 0);
    m_enable.initialize("Enable", "", false);
    setParameterSlot(0, &m_level);
    setParameterSlot(1, &m_order);
    setParameterSlot(2, &m_enable);
}

// SparseProcessor ----------------------------------------------------------

SparseProcessor::SparseProcessor()
{
    m_amount.initialize("Amount", "%", 0.0f, 100.0f, 50.0f, 2);
    m_mode.initialize("Mode", "", {"Low", "Mid", "High"}, TestMode::Mid);
    setParameterSlot(0, &m_amount);
    setParameterSlot(2, &m_mode);
}

// CustomDataProcessor ------------------------------------------------------

CustomDataProcessor::CustomDataProcessor()
{
    m_amount.initialize("Amount", "", 0.0f, 1.0f, 0.5f, 3);
    setParameterSlot(0, &m_amount);
}

// A switched-off element is left out entirely rather than written empty, so a test can produce
// states that lack it. The caller's vector is appended to, not cleared.
void CustomDataProcessor::getCustomDataElements(std::vector<audio::ProcessorDataElement>& elements)
{
    if (writeCurve)
        elements.emplace_back("Curve", curve);
    if (writeBlob)
        elements.emplace_back("Blob", blob.data(), static_cast<int32_t>(blob.size()));
}

void CustomDataProcessor::setCustomDataElements(const std::vector<audio::ProcessorDataElement>& elements)
{
    ++setCustomDataCalls;
    lastElementNames.clear();
    // Resetting first means an element missing from the list leaves its member empty instead of
    // keeping the earlier value.
    curve = audio::Signal32();
    blob.clear();
    for (const auto& element : elements)
    {
        // Unknown names are logged here too, although nothing else is done with them.
        lastElementNames.push_back(element.name);
        if (element.name == "Curve")
        {
            // Rewinds the element's stream so that the signal is read from its beginning, wherever
            // the position was left.
            element.data->setPosition(0);
            curve = element.readSignal();
        }
        else if (element.name == "Blob")
        {
            blob = element.getBytes();
        }
    }
}

// LatencyProcessor ---------------------------------------------------------

LatencyProcessor::LatencyProcessor(int blockLatency, int outputLatency, double lengthRatio)
{
    info.blockLatency = blockLatency;
    info.outputLatency = outputLatency;
    info.lengthRatio = lengthRatio;
}

void LatencyProcessor::setLatencies(int blockLatency, int outputLatency)
{
    info.blockLatency = blockLatency;
    info.outputLatency = outputLatency;
    // Comes after the new values are stored, so a listener that asks for getProcessingInfo inside
    // the callback already sees them. It runs even when both values are unchanged.
    notifyLatencyChanged();
}

// EmptyOutputProcessor -----------------------------------------------------

audio::Signal32 EmptyOutputProcessor::process(const audio::Signal32& input, bool bypass)
{
    (void)input;
    (void)bypass;
    ++processCount;
    return audio::Signal32();
}

// A new processor type needs its own branch here, or its identifier yields null. LatencyProcessor
// is built with its defaults: no latency and a length ratio of 1.
std::shared_ptr<audio::BaseAudioProcessor> createTestProcessor(const UUID& id)
{
    if (id == GainProcessor::uuid)
        return std::make_shared<GainProcessor>();
    if (id == ThreeParameterProcessor::uuid)
        return std::make_shared<ThreeParameterProcessor>();
    if (id == SparseProcessor::uuid)
        return std::make_shared<SparseProcessor>();
    if (id == CustomDataProcessor::uuid)
        return std::make_shared<CustomDataProcessor>();
    if (id == LatencyProcessor::uuid)
        return std::make_shared<LatencyProcessor>();
    if (id == EmptyOutputProcessor::uuid)
        return std::make_shared<EmptyOutputProcessor>();
    return nullptr;
}

// RecordingListener --------------------------------------------------------

RecordingListener::RecordingListener(audio::BaseAudioProcessor& processor, bool atFront) : m_processor(&processor)
{
    // Only a raw pointer is kept and the destructor calls through it, so the processor must
    // outlive the listener.
    processor.addListener(this, atFront);
}

RecordingListener::~RecordingListener()
{
    // Null for a default-constructed listener, which was never registered by its constructor.
    if (m_processor != nullptr)
        m_processor->removeListener(this);
}

// Listeners that share one log interleave their lines in call order. Nothing is locked here, so
// notifications for one log must not arrive on several threads at once.
void RecordingListener::record(const std::string& line)
{
    (sharedLog ? *sharedLog : events).push_back(tag + line);
}

void RecordingListener::parameterChanged(int index, float value, const void* sender)
{
    // Compares addresses only: a change made with this listener's own pointer as sender reads
    // "self". For example, index 0 set to 0.5 with a null sender becomes "changed 0 0.5 null".
    const char* who = sender == nullptr ? "null" : (sender == this ? "self" : "other");
    record("changed " + std::to_string(index) + " " + shortest(value) + " " + who);
}

void RecordingListener::parameterStartGesture(int index)
{
    record("start " + std::to_string(index));
}

void RecordingListener::parameterEndGesture(int index)
{
    record("end " + std::to_string(index));
}

void RecordingListener::settingsChanged()
{
    record("settings");
}

void RecordingListener::formatChanged(const audio::AudioFormat& input, const audio::AudioFormat& output)
{
    record("format " + std::to_string(input.getNumOfChannels()) + " " + shortest(input.sampleRate) + " " +
           std::to_string(output.getNumOfChannels()) + " " + shortest(output.sampleRate));
}

void RecordingListener::parameterDescriptionChanged(int index)
{
    record("description " + std::to_string(index));
}

void RecordingListener::latencyChanged()
{
    record("latency");
}

std::shared_ptr<files::MemoryStream> makeInputStream(const std::vector<uint8_t>& bytes)
{
    return std::make_shared<files::MemoryStream>(bytes.data(), static_cast<int>(bytes.size()));
}

std::vector<uint8_t> saveStateBytes(audio::BaseAudioProcessor& processor)
{
    auto stream = std::make_shared<files::MemoryStream>();
    // A failed save discards whatever had already reached the stream, so callers get no partial
    // state.
    if (!processor.saveState(stream))
        return {};
    return stream->toVector();
}
} // namespace velk::testsupport
