#pragma once

// Confines processing to a time-frequency region ("Dynamic Filter").
//
// The input is split into the part inside the region (the input masked frame
// by frame with the region's bin mask) and the part outside (input minus
// inside). An optional region processor runs on the inside part only; the
// output is dryGain x outside + processedGain x processed inside.
//
// The region is in sample time of the processed stream and hertz. Before each
// run over a stream, reset the filter and set its processing position to the
// stream position of the first sample.

#include "core/audio/LatencyFollower.h"
#include "dsp/restoration/BaseSpectralProcessor.h"
#include "dsp/restoration/TimeFrequencyGeometry.h"
#include "dsp/restoration/TimeFrequencyMask.h"

#include <memory>

namespace velk::audio
{
class FilteringProcessor : public FrameSpectrumProcessor
{
public:
    enum ParameterIndex
    {
        DryGainIndex = 0,
        ProcessedGainIndex = 1,
        FrequencyScaleIndex = 2
    };

    FilteringProcessor();
    ~FilteringProcessor() override;

    // False when input and output differ in channel count or sample rate, or
    // the rate is too low (below 100 Hz) or too high for the frame sizes.
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    // Both empty the spectral part, all three queues and the region
    // processor's state, so the next stream starts aligned.
    void reset() override;
    // The queues sized for blocks up to samples as well.
    void setEstimatedBlockSize(int samples) override;
    void flush() override;
    void setProcessingPosition(int64_t position) override;

    // Empty pointer: no region processor (a pure time-frequency filter).
    void setRegionProcessor(std::shared_ptr<BaseAudioProcessor> processor);
    std::shared_ptr<BaseAudioProcessor> getRegionProcessor() const;
    // Takes effect from the next frame.
    void setFilterGeometry(const TimeFrequencyGeometry& region);
    TimeFrequencyGeometry getFilterGeometry() const;

    using FrameSpectrumProcessor::process;
    Signal32 process(const Signal32& input, bool bypass) override;
    // The first input through the filter; further inputs are ignored.
    void process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass) override;

    std::string getName() const override { return "Dynamic Filter"; }

    TypedProcessorParameter<float> m_dryGain;
    TypedProcessorParameter<float> m_processedGain;
    TypedProcessorParameter<FrequencyScale> m_frequencyScale;

protected:
    const ComplexSignal32* processFrameSpectrum(const ComplexSignal32& spectrum, const Signal32& frame,
                                                bool bypass) override;

private:
    bool formatUsable() const;
    void rebuildMask();

    std::shared_ptr<BaseAudioProcessor> m_regionProcessor;
    TimeFrequencyGeometry m_region;
    int64_t m_framePosition = 0;
    // The region processor's output latency, dropped from its output.
    LatencyFollower m_regionLatency;
    // Queues the region processor's output, following its latency.
    void queueProcessed(const Signal32& out);
    SignalQueue<Signal32> m_dryQueue;
    SignalQueue<Signal32> m_insideQueue;
    SignalQueue<Signal32> m_processedQueue;
    // Queue nodes for the block lengths met; short blocks are gathered
    // before the dry queue, so they count as the shortest prepared length.
    BlockLengthRange m_blockLengths;
    void reserveQueueNodes();
    ShortBlockGatherer m_dryGatherer;
    SignalBlockPool m_gatherPool;
    std::unique_ptr<TimeFrequencyMask> m_mask;

    // Kept between blocks and frames.
    ComplexSignal32 m_masked;
    Signal32 m_dry;
    Signal32 m_inside;
    Signal32 m_processed;
    SignalBlockPool m_outputPool;
    // What a grown region latency keeps of a block, and the silence of a
    // shrinking one.
    SignalBlockPool m_keptPool;
    Signal32 m_zeros;
};
} // namespace velk::audio
