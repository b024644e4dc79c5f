#include "dsp/dynamics/Spindra.h"

#include "dsp/dynamics/BlockBuffers.h"
#include "dsp/dynamics/DynamicsCommon.h"

#include <cmath>
#include <mutex>
#include <numbers>

namespace velk::audio
{
namespace
{
using Lock = std::lock_guard<std::recursive_mutex>;

// The power of two nearest to n, the smaller one on a tie.
int nearestPowerOfTwo(int n)
{
    int lower = 1;
    while (lower * 2 <= n)
        lower *= 2;
    const int upper = lower * 2;
    return (n - lower <= upper - n) ? lower : upper;
}
} // namespace

Spindra::Spindra()
{
    phaseDistributions.setIterations(15);
    filterMode.initialize("Filter mode", "", Emphasis, Deemphasis, Deemphasis, 0);
    setParameterSlot(FilterModeIndex, &filterMode);
    outputLevel.initialize("Output level", "dB", -24.0f, 24.0f, 0.0f, 1);
    setParameterSlot(OutputLevelIndex, &outputLevel);
    t1.initialize("T1", "\xce\xbcs", 0.0f, 10000.0f, 3180.0f, 1);
    setParameterSlot(T1Index, &t1);
    t2.initialize("T2", "\xce\xbcs", 0.0f, 10000.0f, 318.0f, 1);
    setParameterSlot(T2Index, &t2);
    t3.initialize("T3", "\xce\xbcs", 0.0f, 10000.0f, 75.0f, 1);
    setParameterSlot(T3Index, &t3);
}

Spindra::~Spindra() = default;

std::string Spindra::getName() const
{
    return "Spindra";
}

std::complex<double> Spindra::evaluateTransferFunction(std::complex<double> s, double a, double b, double c) const
{
    const std::complex<double> one(1.0, 0.0);
    const std::complex<double> deemphasis = (one + s * b) / ((one + s * a) * (one + s * c));
    return filterMode.getValue() != Emphasis ? deemphasis : one / deemphasis;
}

Signal32 Spindra::evaluateReponseCurve(const std::vector<float>& frequencies) const
{
    const double a = t1.getValue() / 1e6, b = t2.getValue() / 1e6, c = t3.getValue() / 1e6;
    const double w = 2.0 * std::numbers::pi;
    const double reference = std::abs(evaluateTransferFunction({0.0, w * 1000.0}, a, b, c));
    Signal32 out(1, static_cast<int>(frequencies.size()));
    float* y = out.getWritePointer(0);
    for (size_t i = 0; i < frequencies.size(); ++i)
        y[i] = static_cast<float>(std::abs(evaluateTransferFunction({0.0, w * frequencies[i]}, a, b, c)) / reference);
    return out;
}

void Spindra::updateFilter()
{
    const Lock lock(getProcessingLock());
    const double rate = getInputFormat().sampleRate;
    const int channels = getInputFormat().getNumOfChannels();
    if (!(rate > 0.0) || channels < 1)
        return;
    const int n = static_cast<int>(std::nearbyint(rate * 50.0 / 1000.0));
    const int length = nearestPowerOfTwo(std::max(n, 2));
    std::vector<float> grid(static_cast<size_t>(length / 2 + 1));
    for (size_t i = 0; i < grid.size(); ++i)
        grid[i] = static_cast<float>(double(i) * rate / length);
    const Signal32 magnitude = evaluateReponseCurve(grid);
    const Signal32 h = phaseDistributions.createImpulseResponse(PhaseDistributions::MinimumPhase, length, 0, magnitude);
    // Uniform partitions of the block length when it is known.
    const int block = getEstimatedBlockSize();
    filter.setUniformPartitionSize(dynamics::partitionSizeFor(block, 0));
    filter.setImpulseResponse(h.createMultichannelSignal(channels));
    if (block > 0)
        filter.updateBlockSize(block);
    filterLength = length;
    filterChannels = channels;
}

bool Spindra::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    const Lock lock(getProcessingLock());
    BaseAudioProcessor::setFormat(input, output);
    const bool equal = input.sampleRate == output.sampleRate;
    if (equal && input.getNumOfChannels() >= 1 && input.sampleRate > 0.0)
    {
        consumeParametersModified(FilterModeIndex, T3Index);
        updateFilter();
        reset();
    }
    return equal;
}

void Spindra::reset()
{
    const Lock lock(getProcessingLock());
    filter.reset();
}

Signal32 Spindra::process(const Signal32& input, bool bypass)
{
    const Lock lock(getProcessingLock());
    if (bypass)
        return input;
    // Each flag is tested and cleared at once, so a change made now is
    // applied at the next block at the latest.
    const bool mode = consumeParameterModified(FilterModeIndex);
    const bool constants = consumeParametersModified(T1Index, T3Index);
    consumeParameterModified(OutputLevelIndex);
    if (mode || constants)
        updateFilter(); // keeps the history: no drop-out at the change

    const int n = input.getNumOfSamples();
    const int channels = input.getNumOfChannels();
    if (filterLength == 0 || n <= 0 || channels != filterChannels || input.getData() == nullptr)
        return input;
    const Signal32 filtered = filter.process(input);
    const float gain = std::pow(10.0f, outputLevel.getValue() / 20.0f);
    if (gain == 1.0f)
        return filtered;
    dynamics::prepareBlock(output, channels, n);
    for (int c = 0; c < channels; ++c)
    {
        const float* x = filtered.getReadPointer(c);
        float* y = output.getWritePointer(c);
        for (int i = 0; i < n; ++i)
            y[i] = x[i] * gain;
    }
    return output;
}
} // namespace velk::audio
