#pragma once

// Seeded multichannel noise, uniform or Gaussian, with an adjustable
// correlation between the channels. The same seed gives the same sequence
// after every re-initialisation. Each generator has its own random state, so
// generators on different threads never share or disturb one another.

#include "core/audio/Signals.h"
#include "core/vector/SrcOps.h"

#include <cstdint>
#include <random>

namespace velk::audio
{
class NoiseGenerator
{
public:
    enum Kind : int32_t
    {
        Uniform = 0,
        Gaussian = 1,
        Impulses = 2
    };

    NoiseGenerator() = default;
    virtual ~NoiseGenerator() = default;

    // Gaussian noise of mean 0; correlation 0 gives independent channels,
    // 1 identical ones.
    void initializeGaussian(int channels, float standardDeviation, float correlation, unsigned seed);
    // Uniform noise in [-amplitude, amplitude), independent channels. The
    // third argument is not used.
    void initializeUniform(int channels, float amplitude, float unused, unsigned seed);

    // count values of the current kind, continuing the sequence.
    void fillVector(float* values, int count);
    // numChannels x n (a block without channels when there are none).
    Signal32 generate(int n);
    // The same into block, whose buffer is reused when only block holds it
    // and it is large enough: a steady caller allocates nothing.
    void generate(int n, Signal32& block);

    int getNumChannels() const { return numChannels; }
    float getCorrelation() const { return correlation; }
    int32_t getKind() const { return kind; }

private:
    void seedAll(unsigned seed);

    int32_t numChannels = 0;
    float correlation = 0.0f;
    float impulseAmplitude = 1.0f;
    int32_t nextImpulse = 0;
    int32_t kind = Uniform;
    std::linear_congruential_engine<unsigned int, 48271, 0, 2147483647> engine{1u};
    float standardDeviation = 1.0f;
    float low = 0.0f, high = 1.0f;
    std::uniform_int_distribution<int> gapDistribution{0, 2147483647};
    std::uniform_int_distribution<int> signDistribution{0, 2147483647};
    vec::RandomGenerator random;
};
} // namespace velk::audio
