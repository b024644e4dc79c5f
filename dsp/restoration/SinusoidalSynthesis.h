#pragma once

// Follows one steady sinusoid (a hum harmonic) block by block in every channel
// and says how to synthesise the next block of it so that it joins the
// previous one without a jump.
//
// The owner synthesises s[i] = A_i cos(phi_i) for the block's n samples with
// A_0 = startAmplitude, A_(i+1) = A_i * amplitudeFactor^(1/n),
// phi_0 = startPhase, phi_(i+1) = phi_i + phaseCorrection / n + 2 pi f / fs,
// and clears m_firstBlock after the block.

#include "core/audio/Signals.h"
#include "core/dsp/IirFilter.h"

#include <cstdint>
#include <vector>

namespace velk::audio
{
class SinusoidalSynthesis
{
public:
    SinusoidalSynthesis() = default;
    virtual ~SinusoidalSynthesis() = default;

    // Back to the first block: filter cleared, per-channel state sized to the
    // channel count and zeroed.
    virtual void reset();

    // Measures channel `channel` of `signal` at `frequency` and returns the
    // synthesis of that block. Every result is finite: a frequency <= 0 (or
    // an empty block) gives amplitude 0, factor 1 and correction 0 and leaves
    // the state alone; a block shorter than a period is measured whole.
    void analyseSignal(const Signal32& signal, int channel, float frequency, float& startAmplitude,
                       float& startPhase, float& amplitudeFactor, float& phaseCorrection);

    bool isStable(int channel) const { return m_stable[static_cast<size_t>(channel)]; }
    // Channels with a stable flag (those of the last reset).
    int getNumOfTrackedChannels() const { return static_cast<int>(m_stable.size()); }

    int32_t m_numChannels = 0;
    double m_sampleRate = 0.0;
    // Percent: the channel is stable when sensitivity / 100 exceeds the
    // product of amplitude change and phase deviation.
    float m_sensitivity = 10.0f;
    bool m_firstBlock = true;
    // The band-pass the owner designs and runs for this sinusoid.
    IirFilter64 m_filter;

private:
    std::vector<float> m_analysisAmplitude;
    std::vector<float> m_synthesisAmplitude;
    std::vector<float> m_predictedPhase;
    std::vector<float> m_synthesisPhase;
    std::vector<bool> m_stable;
};
} // namespace velk::audio
