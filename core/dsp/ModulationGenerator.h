#pragma once

// Low-frequency modulation source: sine, triangle or band-limited random,
// with the channels' phases spread evenly or kept together.

#include "core/audio/Signals.h"
#include "core/dsp/IirFilter.h"
#include "core/dsp/NoiseGenerator.h"

#include <cstdint>

namespace velk::audio
{
class ModulationGenerator
{
public:
    enum ModulationType : int32_t
    {
        None = 0,
        Sinusoidal = 1,
        Random = 2,
        Triangular = 3
    };

    // Owner's settings, read by setModulation and generate.
    void setNumChannels(int channels) { numChannels = channels; }
    void setSampleRate(double rate) { sampleRate = rate; }

    // Stores the settings, re-seeds the random source from the phase and
    // designs its smoothing low-pass at the frequency. spread 1 keeps all
    // channels in phase, 0 spreads them evenly over the cycle.
    void setModulation(ModulationType type, float offset, float frequency, float amplitude, float phase,
                       float spread);
    // numChannels x n values in -amplitude .. amplitude (plus the offset when
    // it is non-zero); the phase runs on from block to block.
    Signal32 generate(int n);
    // The same into out, reusing its buffer when only out holds it and it is
    // large enough; with the generator's own kept buffers, a steady caller
    // allocates nothing.
    void generate(int n, Signal32& out);
    // Sizes the kept buffers for blocks up to n values (after setNumChannels).
    void reserve(int n);

    ModulationType getType() const { return type; }
    float getPhase() const { return phase; }
    int getNumChannels() const { return numChannels; }
    double getSampleRate() const { return sampleRate; }

private:
    ModulationType type = Random;
    IirFilter64 lowPass;
    // The low-pass design, rewritten in place by setModulation.
    IirCoefficients design{std::vector<double>(3), std::vector<double>(3)};
    NoiseGenerator noise;
    Signal32 raw;
    Signal64 wide, smooth;
    int32_t numChannels = 0;
    double sampleRate = 0.0;
    float offset = 1.0f;
    float amplitude = 1.0f;
    float frequency = 1.0f;
    float spread = 0.0f;
    float phase = 0.0f;
};
} // namespace velk::audio
