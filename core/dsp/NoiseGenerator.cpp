/*
 * Draws noise from one seeded state and shapes it into channels. An initialize call sets the kind
 * with its parameters and restarts the sequence; generate then fills channel 0 through fillVector
 * and copies it to the others or mixes it into them. Rows are drawn one after another, so with
 * several independent channels two blocks of 4 differ from one block of 8.
 */
#include "core/dsp/NoiseGenerator.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velk::audio
{
void NoiseGenerator::seedAll(unsigned seed)
{
    // With increment 0 the engine could never leave state 0, so seed 2147483647, which reduces to
    // 0, becomes 1. random takes the seed unreduced.
    const unsigned s = seed % 2147483647u;
    engine.seed(s == 0 ? 1u : s);
    gapDistribution.reset();
    signDistribution.reset();
    random.setSeed(seed);
    nextImpulse = 0;
}

void NoiseGenerator::initializeGaussian(int channels, float sd, float corr, unsigned seed)
{
    numChannels = channels;
    seedAll(seed);
    kind = Gaussian;
    standardDeviation = sd;
    correlation = corr;
}

void NoiseGenerator::initializeUniform(int channels, float amplitude, float, unsigned seed)
{
    numChannels = channels;
    seedAll(seed);
    kind = Uniform;
    low = -amplitude;
    high = amplitude;
    correlation = 0.0f;
}

void NoiseGenerator::fillVector(float* values, int count)
{
    if (count <= 0)
        return;
    switch (kind)
    {
    case Uniform:
        random.fillUniform(values, count, low, high);
        break;
    case Gaussian:
        random.fillGaussian(values, count, 0.0f, standardDeviation);
        break;
    case Impulses:
    {
        std::fill_n(values, count, 0.0f);
        int64_t position = nextImpulse;
        while (position < count)
        {
            const int k = signDistribution(engine) & 1;
            values[position] = static_cast<float>(2 * k - 1) * impulseAmplitude;
            position += gapDistribution(engine);
        }
        nextImpulse = static_cast<int32_t>(position - count);
        break;
    }
    default:
        std::fill_n(values, count, 0.0f);
        break;
    }
}

Signal32 NoiseGenerator::generate(int n)
{
    Signal32 block;
    generate(n, block);
    return block;
}

void NoiseGenerator::generate(int n, Signal32& block)
{
    if (numChannels < 1)
    {
        block = Signal32();
        return;
    }
    n = std::max(n, 0);
    if (block.getData() == nullptr || block.getData().use_count() > 1)
        block = Signal32(numChannels, n);
    else
        block.setSize(numChannels, n);
    if (n == 0)
        return;
    float* first = block.getWritePointer(0);
    fillVector(first, n);
    if (correlation >= 1.0f)
    {
        for (int c = 1; c < numChannels; ++c)
            std::memcpy(block.getWritePointer(c), first, sizeof(float) * static_cast<size_t>(n));
        return;
    }
    const float rho = std::clamp(correlation, 0.0f, 1.0f);
    // The squares of own and common add up to 1, which keeps the deviation of channel 0. For rho =
    // 0.25 they are 0.866 and 0.5: channels 1 and up correlate with one another at 0.25, but with
    // channel 0 at 0.5.
    const float own = std::sqrt(1.0f - rho);
    const float common = std::sqrt(rho);
    for (int c = 1; c < numChannels; ++c)
    {
        float* row = block.getWritePointer(c);
        fillVector(row, n);
        if (rho != 0.0f)
            for (int i = 0; i < n; ++i)
                row[i] = own * row[i] + common * first[i];
    }
}
} // namespace velk::audio
