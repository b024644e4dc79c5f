#pragma once

// Click, crackle and thump removal.
//
// Every frame (about 40 ms, a quarter-frame hop, four frames summed per
// output hop) is whitened (unit magnitudes outside the tonal peaks) so that
// impulses stand out; samples whose whitened envelope rises far above its
// median (clicks) or single whitened samples far above theirs (crackle) are
// marked for removal. The marked samples are rebuilt by an iterative
// spectral interpolation that keeps the input phases, the tonal peaks and the
// kept samples. Thumps (low-frequency bursts after a strong impulse) are
// limited to the previous frame's low-band magnitudes.
//
// Latency: one frame (2048 samples at 44.1 and 48 kHz); output sample n is
// input sample n.

#include "core/audio/ChannelFormatConversion.h"
#include "core/audio/ProcessorParameter.h"
#include "dsp/restoration/BaseSpectralProcessor.h"
#include "dsp/restoration/RepairFrameSupport.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

namespace velk::audio
{
class Ruzederer : public FrameSpectrumProcessor
{
public:
    enum ParameterIndex
    {
        EnableDecrackleIndex = 0,
        CrackleSensitivityIndex = 1,
        EnableClickRemovalIndex = 2,
        ClickSensitivityIndex = 3,
        ClickExpandIndex = 4,
        ClickTimeSkewIndex = 5,
        EnableDethumpIndex = 6,
        ThumpSensitivityIndex = 7,
        ThumpCutoffIndex = 8,
        MidSideModeIndex = 9,
        SoloNoiseIndex = 10
    };

    // Events found since the counters were last taken.
    struct Counters
    {
        int32_t clicks = 0;
        int32_t crackles = 0;
        std::chrono::system_clock::time_point lastReset;
    };

    Ruzederer();
    ~Ruzederer() override;

    // False (and the previous set-up kept) for unequal channel counts or
    // rates, no channels, or a rate too low for a hop (below 100 Hz).
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    void reset() override;

    using FrameSpectrumProcessor::process;
    Signal32 process(const Signal32& input, bool bypass) override;
    void generateWindows() override;

    std::string getName() const override { return "Taskel 2"; }

    // Both read under the counter lock; take also zeroes them and restarts
    // the interval at now.
    Counters getCounters() const;
    Counters takeCounters();
    // Events per second and channel since the previous read (0 when no time
    // passed or no format is set), counted once per event although each
    // sample is analysed by frame / hop frames; restarts the counters.
    void getCorrectionRates(float& clicksPerSecond, float& cracklesPerSecond);
    int64_t getFrameCounter() const noexcept { return m_frameCounter; }
    // Keep (1) / remove (0) marks of the last frame's samples; empty before
    // the first analysed frame after a reset.
    Signal32 getGainMarks() const;

    BoolProcessorParameter m_enableDecrackle;
    TypedProcessorParameter<float> m_crackleSensitivity;
    BoolProcessorParameter m_enableClickRemoval;
    TypedProcessorParameter<float> m_clickSensitivity;
    TypedProcessorParameter<float> m_clickExpand;
    TypedProcessorParameter<float> m_clickTimeSkew;
    BoolProcessorParameter m_enableDethump;
    TypedProcessorParameter<float> m_thumpSensitivity;
    TypedProcessorParameter<float> m_thumpCutoff;
    BoolProcessorParameter m_midSideMode;
    BoolProcessorParameter m_soloNoise;

protected:
    const ComplexSignal32* processFrameSpectrum(const ComplexSignal32& spectrum, const Signal32& frame,
                                                bool bypass) override;

private:
    void allocateScratch();
    void detect(int channels, int n);
    void smoothGains(int channels, int n);
    // time = inverse(spectrum) / N for every channel.
    void inverseScaled(const ComplexSignal32& spectrum, Signal32& time, int channels);

    int32_t m_channelCount = 0;
    double m_sampleRate = 0.0;
    int64_t m_frameCounter = 0;
    // Copies for the rate reader, which does not take the processing lock.
    std::atomic<int32_t> m_rateChannels{0};
    std::atomic<int32_t> m_rateOverlap{0};

    mutable std::mutex m_counterLock;
    int32_t m_clickCount = 0;
    int32_t m_crackleCount = 0;
    std::chrono::system_clock::time_point m_lastCountReset;

    float m_referenceRiseFactor = 0.0f;
    // The references and the gain buffer count as empty until their flag says
    // otherwise, so that reset keeps their buffers.
    Signal32 m_tonalReference;
    bool m_hasTonalReference = false;
    Signal32 m_thumpReference;
    bool m_hasThumpReference = false;
    Signal32 m_gainBuffer;
    bool m_hasGainBuffer = false;
    float m_whitenedPeak = 0.0f;
    float m_previousOnsetScore = 0.0f;
    float m_smoothedLevel = 0.0f;
    // Unit-sum Hann kernel that smooths the keep / remove marks.
    repair::HannSmoother m_gainSmoother;
    ChannelFormatConversion m_midSideConverter;

    // Per-frame scratch, sized by setFormat.
    Signal32 m_magnitude;
    ComplexSignal32 m_phasor;
    Signal32 m_tonalMask;
    ComplexSignal32 m_work;
    Signal32 m_whitened;
    Signal32 m_envelope;
    Signal32 m_frameGain;
    Signal32 m_smoothedGain;
    Signal32 m_frameX;
    Signal32 m_tonalPart;
    Signal32 m_time;
    ComplexSignal32 m_removed;
    Signal32 m_shrink;
    Signal32 m_limitedMagnitude;
    ComplexSignal32 m_estimate;
    ComplexSignal32 m_result;
    std::vector<float> m_medianScratch;
    std::vector<float> m_extended;
    // Blocks handed out by the mid/side path.
    SignalBlockPool m_midSideInPool;
    SignalBlockPool m_midSideOutPool;
};
} // namespace velk::audio
