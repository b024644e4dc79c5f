#pragma once

// Clipping restoration.
//
// Every 80 ms frame (quarter-frame hop) is scanned for runs of samples at or
// beyond a positive and a negative threshold. Frames with runs are rebuilt
// by alternating between the spectrum (magnitudes lowered by the spectrum of
// the flat limit signal) and the time frame (the runs replaced by the
// estimate, joined to their ends and kept beyond the thresholds). Input and
// output gains and smoothed level histograms of the input and output
// surround the spectral part; the input histogram can set the thresholds.

#include "core/audio/ProcessorParameter.h"
#include "dsp/restoration/BaseSpectralProcessor.h"

#include <array>
#include <cstdint>
#include <vector>

namespace velk::audio
{
class Radudaper : public FrameSpectrumProcessor
{
public:
    enum ParameterIndex
    {
        PositiveThresholdIndex = 0,
        NegativeThresholdIndex = 1,
        LinkThresholdsIndex = 2,
        DetectThresholdsIndex = 3,
        InputGainIndex = 4,
        OutputGainIndex = 5,
        QualityFactorIndex = 6
    };

    // One clipped run of a frame: channel, first and last sample (inclusive).
    struct ClippedRegionDescription
    {
        int32_t channel = 0;
        int32_t first = 0;
        int32_t last = 0;
    };

    static constexpr int histogramBins = 512;

    Radudaper();
    ~Radudaper() override;

    // False for unequal channel counts or rates, no channels, or a rate too
    // low for a hop (below 50 Hz); the previous frame set-up then stays.
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    // Stores the value, then moves the partner threshold when linked.
    void setParameterValue(int index, float value, const void* sender = nullptr, bool notify = true) override;
    void reset() override;

    using FrameSpectrumProcessor::process;
    Signal32 process(const Signal32& input, bool bypass) override;

    std::string getName() const override { return "Brevin 2"; }

    // One row of 512 bins: per bin the samples of all channels that fell into
    // it, divided by the block length. Non-finite samples fall in no bin.
    static Signal32 createHistogram(const Signal32& block);
    // Copies, taken under the processing lock; empty before the first block.
    Signal32 getInputHistogram() const;
    Signal32 getOutputHistogram() const;
    // Iterations for a "Quality Factor" in percent: 4 at 0, 36 at 50, 68 at 100.
    static int iterationCount(float qualityPercent);
    // Runs found in the last frame that had any.
    const std::vector<ClippedRegionDescription>& getLastRuns() const noexcept { return m_runs; }

    TypedProcessorParameter<float> m_positiveThreshold;
    TypedProcessorParameter<float> m_negativeThreshold;
    BoolProcessorParameter m_linkThresholds;
    BoolProcessorParameter m_detectThresholds;
    TypedProcessorParameter<float> m_inputGain;
    TypedProcessorParameter<float> m_outputGain;
    TypedProcessorParameter<float> m_qualityFactor;

protected:
    const ComplexSignal32* processFrameSpectrum(const ComplexSignal32& spectrum, const Signal32& frame,
                                                bool bypass) override;

private:
    // histogram = a old + (1 - a) block histogram, a = 2^(-n / (2 fs));
    // skipEmptyStart: an empty block records nothing while none exists. A
    // histogram that starts takes its buffer from spare.
    void updateHistogram(Signal32& histogram, Signal32& spare, const Signal32& block, bool skipEmptyStart);
    // Buffers for the histograms that the next stream starts, made ahead.
    void keepHistogramBuffers();
    void detectThresholds();
    void findRuns(const Signal32& x, int channels, int n);
    void repairRun(const ClippedRegionDescription& run, const Signal32& x, float* b, const float* a, float gain);

    int32_t m_channelCount = 0;
    double m_sampleRate = 0.0;
    Signal32 m_outputHistogram;
    Signal32 m_inputHistogram;
    Signal32 m_outputHistogramSpare;
    Signal32 m_inputHistogramSpare;
    std::array<bool, 7> m_linkBusy{};

    // Scratch, kept between frames and blocks.
    std::vector<ClippedRegionDescription> m_runs;
    std::vector<int> m_counts;
    Signal32 m_blockHistogram;
    Signal32 m_gained;
    SignalBlockPool m_inputPool;
    SignalBlockPool m_outputPool;
    Signal32 m_positiveCurve;
    Signal32 m_negativeCurve;
    Signal32 m_limit;
    Signal32 m_reliable;
    ComplexSignal32 m_limitSpectrum;
    Signal32 m_power;
    ComplexSignal32 m_phaseY;
    ComplexSignal32 m_estimate;
    Signal32 m_estimateTime;
    Signal32 m_repaired;
};
} // namespace velk::audio
