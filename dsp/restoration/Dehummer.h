#pragma once

// Removes mains hum: a fundamental between 40 and 500 Hz and up to 96 of its
// harmonics (all or only the odd ones), in the time domain on whole blocks.
//
// The fundamental follows a phase-based tracker that runs once per hop on the
// mono sum of the input. Each harmonic is removed either by subtracting the
// output of a narrow band-pass (the notch method, no latency) or by
// subtracting a tracked sinusoid per harmonic and channel (latency of one
// hop). Optionally on mid and side of a stereo pair, optionally returning the
// removed hum alone.
//
// Panels read the display spectrum and the tracked fundamental through the
// accessors, which take the processing lock.

#include "core/audio/BaseAudioProcessor.h"
#include "core/audio/ChannelFormatConversion.h"
#include "core/audio/SignalQueue.h"
#include "core/dsp/FourierTransform.h"
#include "core/dsp/IirFilter.h"
#include "dsp/restoration/BaseSpectralProcessor.h"
#include "dsp/restoration/SinusoidalSynthesis.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace velk::audio
{
class Dehummer : public BaseAudioProcessor
{
public:
    enum ParameterIndex
    {
        FrequencyIndex = 0,
        AutoFineTuneIndex = 1,
        SensitivityIndex = 2,
        AdaptivityIndex = 3,
        HarmonicsIndex = 4,
        OddHarmonicsIndex = 5,
        NotchFilterIndex = 6,
        MidSideIndex = 7,
        SoloHumIndex = 8
    };

    static constexpr int maxHarmonics = 96;
    static constexpr float lowestFrequency = 40.0f;
    static constexpr float highestFrequency = 500.0f;

    Dehummer();
    ~Dehummer() override;

    // False for differing channel counts or rates, no channels, or a rate
    // whose analysis sizes are unusable.
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    // Sizes the queues and output blocks for blocks up to samples.
    void setEstimatedBlockSize(int samples) override;
    // Latency 0 with the notch method, one hop with the sinusoid method.
    ProcessingInfo getProcessingInfo() const override;
    // "Auto Fine-tune" is never taken from a saved state.
    void setParameterValue(int index, float value, const void* sender = nullptr, bool notify = true) override;
    void reset() override;
    void flush() override;

    // Without a format (or for a block of another channel count) the block
    // comes back unchanged. In bypass the block goes through the same queues
    // unprocessed, so the output stays aligned, and the tracker keeps running.
    Signal32 process(const Signal32& block, bool bypass) override;
    using BaseAudioProcessor::process;
    std::string getName() const override { return "Molvar 2"; }

    // Copies taken under the processing lock. The spectrum has 2 La + 1 bins
    // over 0 .. rate / 2, empty until the first analysis.
    Signal32 getDisplaySpectrum() const;
    float getTrackedFrequency() const;

    struct HarmonicDetectionStatus
    {
        float frequency = 0.0f; // Hz
        bool detected = false;
    };
    // One entry per harmonic to remove, under the processing lock. A
    // "Frequency" change not yet seen here moves the tracked fundamental
    // first (through the interface's own modified flag, so processing still
    // sees the change). In notch mode every entry counts as detected,
    // otherwise one whose tracker is stable in any channel.
    std::vector<HarmonicDetectionStatus> getHarmonicDetectionStatus();
    int getAnalysisLength() const { return m_analysisLength.load(); }
    int getHopSize() const { return m_hopSize.load(); }

    TypedProcessorParameter<float> m_frequency;
    BoolProcessorParameter m_autoFineTune;
    TypedProcessorParameter<float> m_sensitivity;
    TypedProcessorParameter<float> m_adaptivity;
    TypedProcessorParameter<int> m_harmonics;
    BoolProcessorParameter m_oddHarmonics;
    BoolProcessorParameter m_notchFilter;
    BoolProcessorParameter m_midSide;
    BoolProcessorParameter m_soloHum;

protected:
    // Both work in place on one chunk in double precision (m_chunk).
    void processWithNotchFilters(Signal64& chunk);
    void processWithSinusoidals(Signal64& chunk);

private:
    void analyse();
    void designBandPass(double frequency, double qDivisor);
    int harmonicMultiple(int slot) const;
    void announceLatency();

    int32_t m_numChannels = 0;
    double m_sampleRate = 0.0;
    FourierTransform m_analysisTransform;
    FourierTransform m_displayTransform;
    std::array<IirFilter64, maxHarmonics> m_notchFilters;
    std::array<SinusoidalSynthesis, maxHarmonics> m_trackers;
    Signal32 m_displaySpectrum;
    Signal32 m_spareDisplay; // the display row while there is no spectrum
    Signal32 m_analysisWindow;
    Signal32 m_previousPhase;
    bool m_hasPreviousPhase = false;
    SignalQueue<Signal32> m_inputQueue;
    SignalQueue<Signal32> m_analysisQueue;
    // Queue nodes for the block lengths met.
    BlockLengthRange m_blockLengths;
    void reserveQueueNodes();
    // Short blocks gathered for each queue, queued when its reader needs them.
    ShortBlockGatherer m_analysisGatherer, m_outputGatherer;
    SignalBlockPool m_gatherPool;
    std::atomic<int32_t> m_analysisLength{0};
    std::atomic<int32_t> m_hopSize{0};
    float m_f0 = 50.0f;
    ChannelFormatConversion m_midSideConverter;
    bool m_wasBypassed = false;
    std::atomic<int32_t> m_reportedLatency{0};

    // Scratch kept between calls.
    IirCoefficients m_coefficients;
    Signal32 m_frame;
    Signal32 m_mono;
    ComplexSignal32 m_spectrum;
    Signal32 m_padded;
    ComplexSignal32 m_paddedSpectrum;
    Signal32 m_chunkIn;
    Signal64 m_chunk;
    Signal64 m_filtered;
    Signal32 m_filteredFloat;
    Signal64 m_warmUp;
    Signal64 m_warmUpOut;
    SignalBlockPool m_outputPool;
    // The queued input: copies, so that the caller's buffer stays its own.
    SignalBlockPool m_inputPool;
};
} // namespace velk::audio
