#pragma once

// Delay lines: an integer-sample delay whose length can change between blocks
// without a click, and a modulated fractional delay read from a twice
// oversampled history (chorus, flanger, vibrato, reverb modulation).

#include "core/audio/SignalQueue.h"
#include "core/audio/Signals.h"
#include "core/dsp/FirFilter.h"
#include "core/dsp/ModulationGenerator.h"

#include <cstdint>
#include <vector>

namespace velk::audio
{
template <typename T>
class Delay
{
public:
    virtual ~Delay() = default;

    // The input delayed by delaySamples, of the input's length. When the
    // delay changed since the last block, the queued content is cross-faded
    // to the new length. A change of channel count restarts the line.
    Signal<T> process(const Signal<T>& in);

    // The owner sets the delay directly; it takes effect at the next block.
    int32_t delaySamples = 0;
    int32_t numChannels = 0; // of the last block

private:
    SignalQueue<Signal<T>> queue;
};

extern template class Delay<float>;

class FractionalDelay
{
public:
    FractionalDelay();

    // Channels and input rate; empties the history and builds the
    // oversampling filter. Call setDelay afterwards.
    void setFormat(int channels, double sampleRate);
    // Base delay and modulation (depth in seconds, rate in Hz). The delay
    // sweeps between ceil((2 depth + delay) F) + 15 - 2 depth F and that
    // value in oversampled samples (F the oversampled rate). With None it
    // stays at the centre of that sweep.
    void setDelay(float delayTime, ModulationGenerator::ModulationType type, float depth, float rate, float phase,
                  float spread);
    void reset();
    // Sizes the kept buffers for blocks up to maxBlockLength samples and a
    // delay plus twice the depth up to maxSpan seconds (after setFormat):
    // process and setDelay within these allocate nothing.
    void reserve(int maxBlockLength, float maxSpan);
    // The delayed input, of the input's length. The block is the delay's
    // own, rewritten by the next call: a caller that drops it before then
    // causes no allocation.
    Signal32 process(const Signal32& in);

    int getHistoryLength() const { return historyLength; }
    float getDepthSamples() const { return depthSamples; }
    const std::vector<float>& getCurrentOffsets() const { return currentOffsets; }
    int getOversampling() const { return oversampling; }
    int getInterpolatorLength() const { return interpolatorLength; }

private:
    int32_t numChannels = 0;
    double sampleRate = 0.0;
    std::vector<float> currentOffsets;
    float delayTime = 0.0f;
    int32_t historyLength = 0;
    int32_t oversampling = 2;
    int32_t interpolatorLength = 15;
    // The oversampled input: `held` samples of history at the front of
    // each row, then room for a block.
    Signal32 line;
    int32_t held = 0;
    // Makes line hold at least `length` samples per row, keeping the history.
    void reserveLine(int length);
    Signal32 stuffed, output, modulation;
    FirFilter interpolator;
    // Unmodulated read (None): the two oversampled samples around the centre
    // of the sweep, fixedOffset and fixedOffset + 1, and their weights.
    float weightA = 1.0f, weightB = 0.0f;
    int32_t fixedOffset = 0;
    ModulationGenerator::ModulationType modulationType = ModulationGenerator::None;
    float modulationDepth = 0.0f;
    float modulationRate = 0.0f;
    float modulationSpread = 0.0f;
    float modulationPhase = 0.0f;
    float depthSamples = 0.0f;
    ModulationGenerator modulator;
};
} // namespace velk::audio
