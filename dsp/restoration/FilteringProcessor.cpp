#include "dsp/restoration/FilteringProcessor.h"

#include "dsp/restoration/FrameSizing.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

namespace velk::audio
{
namespace
{
using Lock = std::lock_guard<std::recursive_mutex>;

} // namespace

FilteringProcessor::FilteringProcessor() : FrameSpectrumProcessor(1)
{
    constexpr float largest = std::numeric_limits<float>::max();
    m_dryGain.initialize("Dry Gain", "Linear", 0.0f, largest, 0.0f, 2, ProcessorParameter::Linear);
    m_processedGain.initialize("Processed Gain", "Linear", 0.0f, largest, 1.0f, 2, ProcessorParameter::Linear);
    m_frequencyScale.initialize("FrequencyScale", "", { "Mel", "Logarithmic", "Linear", "Bark" },
                                FrequencyScale::Linear);
    setParameterSlot(DryGainIndex, &m_dryGain);
    setParameterSlot(ProcessedGainIndex, &m_processedGain);
    setParameterSlot(FrequencyScaleIndex, &m_frequencyScale);
    m_lowLatencyWindow = false;
}

FilteringProcessor::~FilteringProcessor() = default;

bool FilteringProcessor::formatUsable() const
{
    return m_inputFormat.getNumOfChannels() > 0 && m_inputFormat.sampleRate > 0.0;
}

void FilteringProcessor::rebuildMask()
{
    const int bins = getFftSize() / 2 + 1;
    auto mask = std::make_unique<TimeFrequencyMask>(m_region, m_inputFormat, m_frequencyScale.getValue(), bins,
                                                    getHopSize());
    m_mask = std::move(mask);
}

bool FilteringProcessor::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    const Lock lock(getProcessingLock());
    BaseAudioProcessor::setFormat(input, output);
    if (input.getNumOfChannels() != output.getNumOfChannels() || input.sampleRate != output.sampleRate)
        return false;
    // Frames of about 40 ms, hop a quarter of them.
    const int length = frameLengthFor(input.sampleRate, 25.0, 4);
    if (length == 0)
        return false;
    if (m_regionProcessor != nullptr)
        m_regionProcessor->setFormat(input, output);
    m_fftSize = length;
    m_frameLength = length;
    m_hopSize = length / 4;
    generateWindows();
    m_masked = ComplexSignal32(std::max(1, input.getNumOfChannels()), length / 2 + 1);
    reset();
    if (formatUsable())
        rebuildMask();
    reset();
    return true;
}

void FilteringProcessor::reset()
{
    const Lock lock(getProcessingLock());
    BaseSpectralProcessor::flush();
    m_dryQueue = SignalQueue<Signal32>();
    m_insideQueue = SignalQueue<Signal32>();
    m_processedQueue = SignalQueue<Signal32>();
    m_dryGatherer.clear();
    reserveQueueNodes();
    m_regionLatency.restart(0);
    if (m_regionProcessor != nullptr)
    {
        // The child starts the new stream with us, so its skip count holds.
        m_regionProcessor->reset();
        m_regionLatency.restart(m_regionProcessor->getProcessingInfo().outputLatency);
    }
}

void FilteringProcessor::setEstimatedBlockSize(int samples)
{
    const Lock lock(getProcessingLock());
    BaseSpectralProcessor::setEstimatedBlockSize(samples);
    m_blockLengths.prepareFor(samples);
    reserveQueueNodes();
}

void FilteringProcessor::reserveQueueNodes()
{
    if (m_blockLengths.shortest() < 1)
        return;
    // Each queue holds up to the latency and a block.
    const int span = getProcessingInfo().blockLatency + m_blockLengths.longest();
    const size_t blocks = m_blockLengths.queuedBlocks(span);
    for (SignalQueue<Signal32>* q : {&m_dryQueue, &m_insideQueue, &m_processedQueue})
        q->reserve(blocks);
    // The silence of a shrinking region latency takes nodes of its own.
    m_processedQueue.reserve(blocks + 4);
    const int channels = m_inputFormat.getNumOfChannels();
    if (channels < 1)
        return;
    m_gatherPool.reserve(ShortBlockGatherer::poolSlots(span), channels, BlockLengthRange::preparedShortest);
    // A block read out is at most a block and a frame; the caller holds one
    // output while the next is written.
    const int most = m_blockLengths.longest() + std::max(getFrameLength(), 0);
    for (Signal32* s : {&m_dry, &m_inside, &m_processed})
    {
        if (!hasRoom(*s, channels, most))
        {
            *s = Signal32(channels, most);
            s->getWritePointers(); // the row table the queues write through
        }
    }
    m_outputPool.reserve(2, channels, most);
    m_keptPool.reserve(2, channels, most);
    if (!hasRoom(m_zeros, channels, most))
        m_zeros = Signal32(channels, most, 0.0f);
}

void FilteringProcessor::flush()
{
    // Readers flush when they seek: the dry part must restart with the rest.
    reset();
}

void FilteringProcessor::setProcessingPosition(int64_t position)
{
    const Lock lock(getProcessingLock());
    m_framePosition = position;
    if (m_regionProcessor != nullptr)
        m_regionProcessor->setProcessingPosition(position);
}

void FilteringProcessor::setRegionProcessor(std::shared_ptr<BaseAudioProcessor> processor)
{
    const Lock lock(getProcessingLock());
    m_regionProcessor = std::move(processor);
    if (m_regionProcessor != nullptr && formatUsable() && m_outputFormat.getNumOfChannels() > 0 &&
        m_outputFormat.sampleRate > 0.0)
        m_regionProcessor->setFormat(m_inputFormat, m_outputFormat);
}

std::shared_ptr<BaseAudioProcessor> FilteringProcessor::getRegionProcessor() const
{
    const Lock lock(getProcessingLock());
    return m_regionProcessor;
}

void FilteringProcessor::setFilterGeometry(const TimeFrequencyGeometry& region)
{
    const Lock lock(getProcessingLock());
    m_region = region;
    if (formatUsable() && getFrameLength() > 0)
        rebuildMask();
}

TimeFrequencyGeometry FilteringProcessor::getFilterGeometry() const
{
    const Lock lock(getProcessingLock());
    return m_region;
}

void FilteringProcessor::process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass)
{
    Signal32 result = inputs.empty() ? Signal32() : process(inputs[0], bypass);
    outputs.resize(1);
    outputs[0] = std::move(result);
}

Signal32 FilteringProcessor::process(const Signal32& input, bool bypass)
{
    // Held for the whole block, so a reset or a repositioning from another
    // thread never meets half-updated queues.
    const Lock lock(getProcessingLock());
    if (consumeParameterModified(FrequencyScaleIndex) && formatUsable() && getFrameLength() > 0)
        rebuildMask();
    consumeParametersModified(0, getNumOfParameters() - 1);

    if (m_blockLengths.note(std::max(input.getNumOfSamples(), BlockLengthRange::preparedShortest)))
        reserveQueueNodes();
    // A short block is gathered until the gathered block is full or the dry
    // part is read up to it.
    if (!m_dryGatherer.gatherFor(m_dryQueue, std::numeric_limits<int64_t>::max(), m_gatherPool, input))
    {
        m_dryGatherer.queueInto(m_dryQueue);
        m_dryQueue.add(input);
    }
    const Signal32 inside = BaseSpectralProcessor::process(input, false);
    if (inside.getNumOfSamples() > 0)
    {
        m_insideQueue.add(inside);
        if (m_regionProcessor != nullptr)
            queueProcessed(m_regionProcessor->process(inside, bypass));
        else
            m_processedQueue.add(inside);
    }
    if (m_dryQueue.getNumOfSamples() < std::min(m_insideQueue.getNumOfSamples(), m_processedQueue.getNumOfSamples()))
        m_dryGatherer.queueInto(m_dryQueue);

    const int64_t available = std::min({ m_dryQueue.getNumOfSamples(), m_insideQueue.getNumOfSamples(),
                                         m_processedQueue.getNumOfSamples() });
    if (available < 1)
        return Signal32();
    const int length = int(std::min<int64_t>(available, std::numeric_limits<int32_t>::max()));
    const int channels = m_dryQueue.getNumOfChannels();
    prepare(m_dry, channels, length);
    prepare(m_inside, channels, length);
    prepare(m_processed, channels, length);
    m_dryQueue.get(m_dry);
    m_insideQueue.get(m_inside);
    m_processedQueue.get(m_processed);

    Signal32 fresh;
    Signal32* out = m_outputPool.find(channels, length);
    if (out == nullptr)
    {
        fresh = Signal32(channels, length);
        out = &fresh;
    }
    const float dryGain = m_dryGain.getValue();
    const float processedGain = m_processedGain.getValue();
    for (int c = 0; c < channels; ++c)
    {
        const float* x = m_dry.getReadPointer(c);
        const float* m = m_inside.getReadPointer(c);
        const float* p = m_processed.getReadPointer(c);
        float* y = out->getWritePointer(c);
        for (int i = 0; i < length; ++i)
            y[i] = dryGain * (x[i] - m[i]) + processedGain * p[i];
    }
    return *out;
}

void FilteringProcessor::queueProcessed(const Signal32& out)
{
    // The region processor's latency is read after every block and followed.
    m_regionLatency.follow(m_regionProcessor->getProcessingInfo().outputLatency);
    const int n = out.getNumOfSamples(), channels = out.getNumOfChannels();
    if (out.getData() == nullptr || n <= 0 || channels < 1)
        return;
    // Silence for the input a shrinking latency skipped goes first (zeros
    // shared with the queue, never written).
    while (m_regionLatency.owedSilence() > 0)
    {
        if (!hasRoom(m_zeros, channels, 1))
            m_zeros = Signal32(channels, std::max(m_blockLengths.longest(), 1), 0.0f);
        Signal32 zeros = m_zeros;
        const int count = int(std::min<int64_t>(m_regionLatency.owedSilence(), m_zeros.getData()->length));
        zeros.setSize(channels, count);
        m_processedQueue.add(zeros);
        m_regionLatency.silenceGiven(count);
    }
    const int from = int(m_regionLatency.dropFrom(n));
    if (from == 0 || m_processedQueue.getNumOfSamples() == 0)
    {
        // Nothing queued before it: the drop comes off the queue's front.
        m_processedQueue.add(out);
        m_processedQueue.skip(from);
        return;
    }
    if (from >= n)
        return;
    // Output from before a grown latency still waits: the drop comes out of
    // this block, the rest copied into a pooled block.
    Signal32 fresh;
    Signal32* kept = m_keptPool.find(channels, n - from);
    if (kept == nullptr)
    {
        fresh = Signal32(channels, n - from);
        kept = &fresh;
    }
    for (int c = 0; c < channels; ++c)
        std::copy_n(out.getReadPointer(c) + from, n - from, kept->getWritePointer(c));
    m_processedQueue.add(*kept);
}

const ComplexSignal32* FilteringProcessor::processFrameSpectrum(const ComplexSignal32& spectrum, const Signal32&, bool)
{
    const Lock lock(getProcessingLock());
    const int channels = spectrum.getNumOfChannels();
    const int bins = spectrum.getNumOfSamples();
    prepare(m_masked, channels, bins);
    {
        const Signal32 mask = m_mask != nullptr ? m_mask->getBinMask(m_framePosition) : Signal32();
        const int rows = mask.getNumOfChannels();
        const int maskBins = rows > 0 ? std::min(bins, mask.getNumOfSamples()) : 0;
        for (int c = 0; c < channels; ++c)
        {
            const std::complex<float>* x = spectrum.getReadPointer(c);
            std::complex<float>* y = m_masked.getWritePointer(c);
            const float* g = maskBins > 0 ? mask.getReadPointer(std::min(c, rows - 1)) : nullptr;
            for (int k = 0; k < maskBins; ++k)
                y[k] = x[k] * g[k];
            // Bins the mask does not cover are outside the region.
            for (int k = maskBins; k < bins; ++k)
                y[k] = std::complex<float>(0.0f, 0.0f);
        }
    } // the mask's buffer is free again for the next frame
    m_framePosition += getHopSize();
    return &m_masked;
}
} // namespace velk::audio
