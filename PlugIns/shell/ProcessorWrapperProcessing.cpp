/*
 * Runs the host's audio through the effect and keeps its delay constant. prepareToPlay sets the
 * formats and builds the pools, queues and bus tables, opening layoutPrepared as its last step;
 * until then internalProcess clears the buffer or, with a refused format, leaves bypassed audio as
 * it is. Each host block is cut into pieces of at most the prepared length, copied into pooled
 * input blocks, processed and written back. When the effect has block latency, its output passes
 * through queues primed with that many zeros, so a piece can be filled even when the effect
 * returns fewer samples than it was given. Exceptions end in these methods and are printed.
 */
#include "PlugIns/shell/ProcessorWrapper.h"

#include "core/audio/RealTimeSwitch.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cstdio>
#include <exception>

namespace velk
{
namespace
{
// Flush-to-zero and denormals-are-zero for the block; the caller's control
// word comes back on every way out. Reading the control word is cheap,
// writing it stalls the pipeline: a caller that has both bits on already
// (as many hosts' audio threads do) keeps its word untouched.
class FloatingPointScope
{
public:
    // Bit 15 (0x8000) is flush-to-zero, bit 6 (0x0040) denormals-are-zero.
    static constexpr unsigned int flushBits = 0x8040u;
    // Both bits must be on to skip the write: 0x9F80 has just the first, so it still becomes
    // 0x9FC0. The test reads saved, which must therefore stay declared before changed.
    FloatingPointScope() noexcept : saved(_mm_getcsr()), changed((saved & flushBits) != flushBits)
    {
        if (changed)
            _mm_setcsr(saved | flushBits);
    }
    ~FloatingPointScope()
    {
        if (changed)
            _mm_setcsr(saved);
    }
    // A copy would write the saved word back a second time, at the end of its own life.
    FloatingPointScope(const FloatingPointScope&) = delete;
    FloatingPointScope& operator=(const FloatingPointScope&) = delete;

private:
    unsigned int saved;
    bool changed;
};

// Input blocks kept per bus: one in use, the others still shared with queued
// outputs of earlier blocks.
constexpr size_t poolCapacity = 32;
constexpr size_t queueNodes = 64;

// The rates must match exactly and the speakers in the same order; other fields of the format do
// not count.
bool sameFormat(const audio::AudioFormat& a, const audio::AudioFormat& b)
{
    return a.sampleRate == b.sampleRate && a.speakers == b.speakers;
}
} // namespace

void ProcessorWrapper::prepareToPlay(double sampleRate, int samplesPerBlock)
{
    // Closed first, so that the early return and a thrown exception both leave the block path
    // shut.
    layoutPrepared.store(false);
    try
    {
        processor->setEstimatedBlockSize(samplesPerBlock);
        // Before the latency is read: it may depend on the choice.
        if (auto* switchable = dynamic_cast<audio::RealTimeSwitch*>(processor.get()))
            switchable->setRealTime(!isNonRealtime());
        // Formats come from the first bus of either direction. Without a bus the empty set yields
        // no channels and leads to the branch below.
        const auto input = getFormatFromChannelSet(
            getBusCount(true) > 0 ? getChannelLayoutOfBus(true, 0) : juce::AudioChannelSet(), sampleRate);
        const auto output = getFormatFromChannelSet(
            getBusCount(false) > 0 ? getChannelLayoutOfBus(false, 0) : juce::AudioChannelSet(), sampleRate);
        if (input.getNumOfChannels() < 1 || output.getNumOfChannels() < 1)
        {
            processor->setFormat(audio::AudioFormat(1, sampleRate), audio::AudioFormat(1, sampleRate));
            return;
        }
        // After a refusal the formats are offered again even if they look unchanged, which lets a
        // later prepare succeed.
        if (formatRefused || !sameFormat(input, processor->getInputFormat()) ||
            !sameFormat(output, processor->getOutputFormat()))
            formatRefused = !processor->setFormat(input, output);
        processor->reset();
        const auto info = processor->getProcessingInfo();
        // The host is told the sum, but the queues hold back blockLatency alone: 512 and 64 report
        // 576 and prime 512 zeros.
        reportedLatency = info.blockLatency + info.outputLatency;
        setLatencySamples(reportedLatency);

        // A host may announce 0 samples; the length is a divisor below and must be at least 1.
        const int length = std::max(samplesPerBlock, 1);
        preparedBlockLength = length;
        latencyQueues.assign(size_t(getBusCount(false)), {});
        for (auto& queue : latencyQueues)
            queue.reserve(queueNodes);
        inputPools.assign(size_t(getBusCount(true)), {});
        for (int bus = 0; bus < getBusCount(true); ++bus)
        {
            auto& pool = inputPools[size_t(bus)];
            pool.reserve(poolCapacity);
            // With a block latency of 1024 and blocks of 512 this makes 2 + 2 = 4 blocks. The cap
            // of 31 leaves a free slot in the reserved 32, so inputBlockFor can add a block
            // without moving the pool.
            const int blocksHeld = std::min<int>(poolCapacity - 1, 2 + info.blockLatency / length);
            for (int i = 0; i < blocksHeld; ++i)
                pool.emplace_back(std::max(getChannelCountOfBus(true, bus), 1), length);
        }
        // Reserved for one entry per bus, so that adding the inputs on the audio thread does not
        // allocate.
        inputs.clear();
        inputs.reserve(size_t(getBusCount(true)));
        outputs.clear();
        outputs.reserve(size_t(std::max(getBusCount(false), 1)));
        delayed.clear();
        for (int bus = 0; bus < getBusCount(false); ++bus)
            delayed.emplace_back(std::max(getChannelCountOfBus(false, bus), 1), length);
        // compensationLatency is still the value of the last reset or block. If the effect's
        // latency differs now, internalProcess notices, empties the queues and primes them again.
        if (compensationLatency > 0)
            primeQueues();
        mainOutput = {};
        // Buses lie one after another in the host's buffer: a stereo bus followed by a mono one
        // gives {2, 0} and {1, 2}.
        const auto busChannels = [this](bool isInput) {
            std::vector<BusChannels> buses;
            int first = 0;
            for (int bus = 0; bus < getBusCount(isInput); ++bus)
            {
                const int channels = getChannelCountOfBus(isInput, bus);
                buses.push_back({channels, first});
                first += channels;
            }
            return buses;
        };
        inputBuses = busChannels(true);
        outputBuses = busChannels(false);
        preparedInputChannels = inputBuses.empty() ? 0 : inputBuses.front().channels;
        layoutPrepared.store(true);
    }
    catch (const std::exception& e)
    {
        std::fputs(e.what(), stderr);
    }
    catch (...)
    {
        std::fputs("Unknown failure while preparing", stderr);
    }
}

void ProcessorWrapper::processorLayoutsChanged()
{
    layoutPrepared.store(false);
}

void ProcessorWrapper::emptyQueues()
{
    // The emptied nodes stay for reuse: nothing is freed or allocated.
    for (auto& queue : latencyQueues)
        queue.skip(queue.getNumOfSamples());
}

// Puts compensationLatency zeros into each queue. With a latency of 1024 and pieces of 512, an
// effect that returns nothing for the first piece leaves 512 zeros queued; if it returns 1024
// samples for the second, 1536 are there and 1024 remain after it. The queues should be empty
// beforehand, or the delay grows by what they held.
void ProcessorWrapper::primeQueues()
{
    const int channels = getBusCount(false) > 0 ? getChannelCountOfBus(false, 0) : 0;
    if (channels < 1 || compensationLatency < 1)
        return;
    // The block of zeros is reused while it has enough channels and samples: one of 2 by 1024 also
    // serves 2 by 512.
    const auto& data = zeros.getData();
    if (data == nullptr || data->channels < channels || data->length < compensationLatency)
        zeros = audio::Signal32(channels, compensationLatency, 0.0f);
    audio::Signal32 block = zeros;
    block.setSize(channels, compensationLatency);
    for (auto& queue : latencyQueues)
        queue.add(block);
}

void ProcessorWrapper::reset()
{
    try
    {
        processor->reset();
        emptyQueues();
        // Read after the effect's reset. The total told to the host is left to internalProcess,
        // which compares it at the next block.
        compensationLatency = processor->getProcessingInfo().blockLatency;
        if (compensationLatency >= 1)
            primeQueues();
    }
    catch (const std::exception& e)
    {
        std::fputs(e.what(), stderr);
    }
    catch (...)
    {
        std::fputs("Unknown failure while resetting", stderr);
    }
}

void ProcessorWrapper::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    internalProcess(buffer, false);
}

void ProcessorWrapper::processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    internalProcess(buffer, true);
}

audio::Signal32& ProcessorWrapper::inputBlockFor(size_t bus, int channels, int length)
{
    auto& pool = inputPools[bus];
    // A use count of 1 means that the pool alone holds the samples. A block that a queue still
    // shares must not be overwritten, since its audio has yet to be played.
    for (auto& block : pool)
        if (block.getData() != nullptr && block.getData().use_count() == 1)
        {
            block.setSize(channels, length);
            return block;
        }
    // Every kept block is still queued (a latency longer than expected):
    // one more, once.
    if (pool.size() < pool.capacity())
        return pool.emplace_back(channels, length);
    // With the pool full, its last entry is replaced by a new block. A queue sharing the old
    // samples keeps them alive.
    pool.back() = audio::Signal32(channels, length);
    return pool.back();
}

void ProcessorWrapper::internalProcess(juce::AudioBuffer<float>& buffer, bool bypassed)
{
    const FloatingPointScope floatingPoint;
    const int length = buffer.getNumSamples();
    if (length < 1)
        return;
    try
    {
        if (formatRefused)
        {
            // Bypassed, the dry input stays as it is.
            if (!bypassed)
                buffer.clear();
            return;
        }
        const auto info = processor->getProcessingInfo();
        if (info.blockLatency + info.outputLatency != reportedLatency)
        {
            reportedLatency = info.blockLatency + info.outputLatency;
            setLatencySamples(reportedLatency);
        }
        // A change in outputLatency alone does not come here, as the queues do not depend on it.
        // Otherwise queued audio has the wrong delay, so it is dropped and the effect restarted
        // along with it.
        if (info.blockLatency != compensationLatency)
        {
            compensationLatency = info.blockLatency;
            emptyQueues();
            processor->reset();
            if (compensationLatency > 0)
                primeQueues();
        }
        // The bus tables and storage must fit the effect's present format, because processPiece
        // indexes them without further checks.
        if (!layoutPrepared.load(std::memory_order_relaxed) ||
            processor->getInputFormat().getNumOfChannels() != preparedInputChannels ||
            inputPools.size() != inputBuses.size() || latencyQueues.size() != outputBuses.size())
        {
            buffer.clear();
            return;
        }

        // A host block of 1200 with 512 prepared runs as 512, 512 and 176.
        const int piece = preparedBlockLength > 0 ? preparedBlockLength : length;
        for (int offset = 0; offset < length; offset += piece)
            processPiece(buffer, offset, std::min(piece, length - offset), bypassed);
    }
    catch (const std::exception& e)
    {
        // processPiece may have stopped halfway; blocks left in these lists would join the next
        // piece and keep pool blocks in use. The whole buffer is cleared, including pieces already
        // written.
        inputs.clear();
        outputs.clear();
        mainOutput = {};
        buffer.clear();
        std::fputs(e.what(), stderr);
    }
    catch (...)
    {
        inputs.clear();
        outputs.clear();
        mainOutput = {};
        buffer.clear();
        std::fputs("Unknown failure while processing", stderr);
    }
}

void ProcessorWrapper::processPiece(juce::AudioBuffer<float>& buffer, int offset, int length, bool bypassed)
{
    const audio::Signal32* mainInput = nullptr;
    // Inputs of all buses are copied out before anything is written, because the host's buffer
    // carries input and output in the same channels.
    for (size_t bus = 0; bus < inputBuses.size(); ++bus)
    {
        const auto [channels, first] = inputBuses[bus];
        auto& block = inputBlockFor(bus, channels, length);
        for (int c = 0; c < channels; ++c)
            std::copy_n(buffer.getReadPointer(first + c) + offset, length, block.getWritePointer(c));
        // One bus in and one out takes the direct call and leaves both lists empty; other layouts
        // go through the lists.
        if (inputBuses.size() == 1 && outputBuses.size() == 1)
            mainInput = &block;
        else
            inputs.push_back(block);
    }
    if (mainInput != nullptr)
        mainOutput = processor->process(*mainInput, bypassed);
    else
        processor->process(inputs, outputs, bypassed);
    // Letting go of the shares here lets inputBlockFor find these blocks free again, unless an
    // output still holds them.
    inputs.clear();

    for (size_t bus = 0; bus < outputBuses.size(); ++bus)
    {
        const audio::Signal32* source = nullptr;
        const audio::Signal32 none;
        // An empty list means the direct call's result, which belongs to bus 0. A bus the effect
        // gave nothing for gets the empty block and, without queued audio, ends up silent.
        const auto& output = outputs.empty() ? (bus == 0 ? mainOutput : none)
                                             : (bus < outputs.size() ? outputs[bus] : none);
        bool padded = false;
        if (compensationLatency > 0)
        {
            auto& queue = latencyQueues[bus];
            queue.add(output);
            // A queue with less than a full piece is left untouched: this piece is silent and the
            // samples wait for the next.
            if (queue.getNumOfSamples() >= length && queue.getNumOfChannels() > 0)
            {
                auto& out = delayed[bus];
                out.setSize(queue.getNumOfChannels(), length);
                queue.get(out);
                source = &out;
            }
        }
        else if (output.getData() != nullptr && output.getNumOfChannels() > 0)
        {
            source = &output;
            // Without latency a short output is used as it is: 500 samples for a piece of 512 are
            // followed by 12 zeros.
            padded = output.getNumOfSamples() < length;
        }
        const auto [busChannels, first] = outputBuses[bus];
        for (int c = 0; c < busChannels; ++c)
        {
            float* to = buffer.getWritePointer(first + c) + offset;
            if (source == nullptr)
            {
                std::fill_n(to, length, 0.0f);
                continue;
            }
            const int available = padded ? source->getNumOfSamples() : length;
            // Host channels beyond the source repeat its last one: mono fills both sides of a
            // stereo bus, and two channels on a bus of four give 0, 1, 1, 1.
            const float* from = source->getReadPointer(std::min(c, source->getNumOfChannels() - 1));
            std::copy_n(from, available, to);
            std::fill(to + available, to + length, 0.0f);
        }
    }
    // The effect's output block goes back to it before the next piece.
    mainOutput = {};
    outputs.clear();
}
} // namespace velk
