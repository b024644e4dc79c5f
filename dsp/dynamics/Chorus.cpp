#include "dsp/dynamics/Chorus.h"

#include "core/dsp/IirFilter.h"
#include "core/dsp/SignalGenerator.h"
#include "core/vector/Multiversion.h"
#include "dsp/dynamics/DynamicsCommon.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <numbers>
#include <type_traits>

namespace velk::audio
{
namespace
{
constexpr double twoPi = 2.0 * std::numbers::pi;

// A voice's amplitude: the square root of 1 + depth x envelope, never below 0.
VELK_MULTIVERSION_V4 void envelopeGains(float* values, float depth, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        values[i] = std::sqrt(std::max(0.0f, 1.0f + depth * values[i]));
}

// Lanes of the rotations below: four vectors of four doubles, one AVX
// register each (wider generic vectors go through memory on AVX2).
constexpr int rotationLanes = 16;
typedef double Doubles4 __attribute__((vector_size(32)));
typedef float Floats4 __attribute__((vector_size(16)));

// One group of four lanes: its values stored, then turned on by the leap.
template <typename T>
inline void rotationStep(Doubles4& x, Doubles4& y, const Doubles4& cosLeap, const Doubles4& sinLeap,
                         T* __restrict cosines, T* __restrict sines) noexcept
{
    if constexpr (std::is_same_v<T, double>)
    {
        std::memcpy(cosines, &x, sizeof x);
        std::memcpy(sines, &y, sizeof y);
    }
    else
    {
        const Floats4 c = __builtin_convertvector(x, Floats4), s = __builtin_convertvector(y, Floats4);
        std::memcpy(cosines, &c, sizeof c);
        std::memcpy(sines, &s, sizeof s);
    }
    const Doubles4 nx = x * cosLeap - y * sinLeap;
    y = y * cosLeap + x * sinLeap;
    x = nx;
}

// cos and sin of phase + i x increment for i below n, by interleaved
// rotations from one exact start; steps holds the cosines and sines of the
// increment and of rotationLanes increments. Whole groups of lanes are
// written: the rows hold n rounded up to rotationLanes. The lanes are
// vectors of their own (the compiler keeps a loop over them scalar).
template <typename T>
VELK_MULTIVERSION_V4 void rotation(double phase, const std::array<double, 4>& steps, int n, T* __restrict cosines,
                                   T* __restrict sines) noexcept
{
    constexpr int lanes = rotationLanes, quarter = lanes / 4;
    const double cosStep = steps[0], sinStep = steps[1];
    double x0[lanes], y0[lanes];
    x0[0] = std::cos(phase);
    y0[0] = std::sin(phase);
    for (int j = 1; j < lanes; ++j)
    {
        x0[j] = x0[j - 1] * cosStep - y0[j - 1] * sinStep;
        y0[j] = y0[j - 1] * cosStep + x0[j - 1] * sinStep;
    }
    // Named values rather than an array, so that they stay in registers.
    Doubles4 xa, xb, xc, xd, ya, yb, yc, yd;
    std::memcpy(&xa, x0, sizeof xa);
    std::memcpy(&xb, x0 + quarter, sizeof xb);
    std::memcpy(&xc, x0 + 2 * quarter, sizeof xc);
    std::memcpy(&xd, x0 + 3 * quarter, sizeof xd);
    std::memcpy(&ya, y0, sizeof ya);
    std::memcpy(&yb, y0 + quarter, sizeof yb);
    std::memcpy(&yc, y0 + 2 * quarter, sizeof yc);
    std::memcpy(&yd, y0 + 3 * quarter, sizeof yd);
    const Doubles4 cosLeap = Doubles4{} + steps[2], sinLeap = Doubles4{} + steps[3];
    for (int i = 0; i < n; i += lanes)
    {
        rotationStep(xa, ya, cosLeap, sinLeap, cosines + i, sines + i);
        rotationStep(xb, yb, cosLeap, sinLeap, cosines + i + quarter, sines + i + quarter);
        rotationStep(xc, yc, cosLeap, sinLeap, cosines + i + 2 * quarter, sines + i + 2 * quarter);
        rotationStep(xd, yd, cosLeap, sinLeap, cosines + i + 3 * quarter, sines + i + 3 * quarter);
    }
}

// The swept delays of a voice from its sweep's values.
VELK_MULTIVERSION_V4 void sweepDelays(const float* __restrict sweep, double depth, int n, double* __restrict delays) noexcept
{
    for (int i = 0; i < n; ++i)
        delays[i] = dynamics::SweptDelay::minimumDelay + depth * (1.0 - double(sweep[i]));
}

// The same two steps in one pass each, from the base's cosines and sines
// and the cosine c and sine s of the angle ahead of it: a voice's swept
// delays, and a channel's amplitudes. The sweep stays in double precision
// (an oscillator's render rounds it to float first: the delays differ by
// less than 2e-6 samples); the amplitudes, a square root of 1 + depth x
// value, move by less than 1e-7 in single precision.
VELK_MULTIVERSION_V4 void sweepDelaysAhead(const double* __restrict cosines, const double* __restrict sines,
                                           double c, double s, double depth, int n, double* __restrict delays) noexcept
{
    for (int i = 0; i < n; ++i)
        delays[i] = dynamics::SweptDelay::minimumDelay + depth * (1.0 - (cosines[i] * c - sines[i] * s));
}

// What enters a voice's line: the input times its amplitudes, a square
// root of 1 + depth x value; for one channel, and for two in one pass.
VELK_MULTIVERSION_V4 void envelopedAhead(const float* __restrict cosines, const float* __restrict sines, float c,
                                         float s, float depth, const float* __restrict x, int n,
                                         float* __restrict to) noexcept
{
    for (int i = 0; i < n; ++i)
        to[i] = x[i] * std::sqrt(std::max(0.0f, 1.0f + depth * (cosines[i] * c - sines[i] * s)));
}

VELK_MULTIVERSION_V4 void envelopedAheadTwo(const float* __restrict cosines, const float* __restrict sines, float c0,
                                            float s0, float c1, float s1, float depth, const float* __restrict x0,
                                            const float* __restrict x1, int n, float* __restrict to0,
                                            float* __restrict to1) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        to0[i] = x0[i] * std::sqrt(std::max(0.0f, 1.0f + depth * (cosines[i] * c0 - sines[i] * s0)));
        to1[i] = x1[i] * std::sqrt(std::max(0.0f, 1.0f + depth * (cosines[i] * c1 - sines[i] * s1)));
    }
}

// Rows of the mix, built per instruction set level: y *= g.
VELK_MULTIVERSION_V4 void scaleRow(float* __restrict y, float g, int n) noexcept
{
    for (int k = 0; k < n; ++k)
        y[k] *= g;
}

// y = dry + wet x s (the product only where s is not 1); y may be dry.
VELK_MULTIVERSION_V4 void mixRow(float* y, const float* dry, const float* __restrict wet, float s, int n) noexcept
{
    if (s == 1.0f)
        for (int k = 0; k < n; ++k)
            y[k] = dry[k] + wet[k];
    else
        for (int k = 0; k < n; ++k)
            y[k] = dry[k] + wet[k] * s;
}

// The first cache line boundary at or after p.
template <typename T>
T* onCacheLine(T* p) noexcept
{
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    return p + ((64 - at % 64) % 64) / sizeof(T);
}

struct FloatRow
{
    int index;
    const char* name;
    const char* unit;
    float minimum, maximum, defaultValue;
    int decimals;
};

constexpr FloatRow floatRows[] = {
    {1, "DryLevel", "dB", -48, 18, 0, 1},
    {2, "EffectLevel", "dB", -48, 18, 0, 1},
    {3, "FrequencyModulationRate", "Hz", 0.5f, 10, 1, 2},
    {4, "FrequencyModulationDepth", "%", 0, 100, 20, 1},
    {5, "AmplitudeModulationRate", "Hz", 0.5f, 10, 1, 2},
    {6, "AmplitudeModulationDepth", "%", 0, 100, 50, 1},
    {7, "PreDelay", "ms", 0, 500, 0, 1},
    {8, "StereoSpread", "%", 0, 100, 100, 1},
    {10, "PostHighPassCutOff", "Hz", 20, 20000, 20, 1},
    {11, "PostHighPassSlope", "dB/oct.", 3, 48, 12, 1},
    {12, "PostLowShelfCutOff", "Hz", 20, 20000, 200, 1},
    {13, "PostLowShelfGain", "dB", -12, 12, 0, 1},
    {14, "PostLowShelfSlope", "dB/oct.", 3, 48, 12, 1},
    {15, "PostHighShelfCutOff", "Hz", 20, 20000, 2000, 1},
    {16, "PostHighShelfGain", "dB", -12, 12, 0, 1},
    {17, "PostHighShelfSlope", "dB/oct.", 3, 48, 12, 1},
    {18, "PostLowPassCutOff", "Hz", 20, 20000, 16000, 1},
    {19, "PostLowPassSlope", "dB/oct.", 3, 48, 12, 1},
    {27, "PostPeakFrequency", "Hz", 20, 20000, 500, 1},
    {28, "PostPeakGain", "dB", -12, 12, 0, 1},
    {29, "PostBandWidth", "oct.", 0.01f, 8, 1, 2},
    {30, "PostPeakSlope", "dB/oct.", 3, 48, 12, 1},
};

struct SwitchRow
{
    int index;
    const char* name;
    bool defaultValue;
};

constexpr SwitchRow switchRows[] = {
    {9, "EqualizerEnabled", false}, {20, "BypassDry", false},      {21, "BypassEffect", false},
    {22, "EnableHighPass", true},   {23, "EnableLowShelf", true},  {24, "EnablePeak", false},
    {25, "EnableHighShelf", true},  {26, "EnableLowPass", true},
};

} // namespace

Chorus::Chorus()
{
    voiceCount.initialize("VoiceCount", "", 1, maxVoices, 4, 0);
    setParameterSlot(VoiceCountIndex, &voiceCount);
    for (const auto& r : floatRows)
    {
        floats[size_t(r.index)].initialize(r.name, r.unit, r.minimum, r.maximum, r.defaultValue, r.decimals);
        setParameterSlot(r.index, &floats[size_t(r.index)]);
    }
    for (const auto& r : switchRows)
    {
        switches[size_t(r.index)].initialize(r.name, "", false, true, r.defaultValue);
        setParameterSlot(r.index, &switches[size_t(r.index)]);
    }
}

Chorus::~Chorus() = default;

void Chorus::Turn::turnTo(double a) noexcept
{
    if (valid && std::fabs(a - angle) <= 1e-12)
        return;
    angle = a;
    cosine = std::cos(a);
    sine = std::sin(a);
    valid = true;
}

void Chorus::Recent::prepare(int channels, int samples)
{
    capacity = std::max(samples, 0);
    data.assign(size_t(std::max(channels, 0)) * size_t(capacity), 0.0f);
    end = 0;
    count = 0;
}

void Chorus::Recent::push(const Signal32& block, int channels) noexcept
{
    if (capacity == 0)
        return;
    const int n = block.getNumOfSamples(), kept = std::min(n, capacity);
    // Only the last capacity samples of a longer block stay.
    const int skip = n - kept, first = std::min(kept, capacity - end);
    for (int c = 0; c < channels && c < block.getNumOfChannels(); ++c)
    {
        const float* x = block.getReadPointer(c) + skip;
        float* row = data.data() + size_t(c) * size_t(capacity);
        std::copy(x, x + first, row + end);
        std::copy(x + first, x + kept, row);
    }
    end = (end + kept) % capacity;
    count = std::min(count + kept, capacity);
}

void Chorus::Recent::copy(int c, float* to) const noexcept
{
    const float* row = data.data() + size_t(c) * size_t(capacity);
    const int start = (end - count + capacity) % std::max(capacity, 1);
    const int first = std::min(count, capacity - start);
    std::copy(row + start, row + start + first, to);
    std::copy(row, row + (count - first), to + first);
}

bool Chorus::setFormat(const AudioFormat& input, const AudioFormat& out)
{
    const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
    BaseAudioProcessor::setFormat(input, out);
    if (input.sampleRate != out.sampleRate || !(input.sampleRate > 0.0) || out.getNumOfChannels() < 1)
    {
        formatted = false;
        return false;
    }
    rate = input.sampleRate;
    channels = out.getNumOfChannels();
    crossfadeWindow = int(rate * 0.015);
    responseLength = int(float(rate) * 0.015f);
    // The deepest sweep: 100 % at 0.5 Hz is 10 ms, swinging over twice that.
    const int maxDelay = int(std::ceil(0.02 * rate)) + 8;
    for (int i = 0; i < maxVoices; ++i)
    {
        voices[size_t(i)].line.prepare(channels, maxDelay);
        voices[size_t(i)].envelopeTurns.assign(size_t(channels), Turn{});
        randomizers[size_t(i)].initPhaseDistribution(out, 0.015f, 0.5f, i);
    }
    spare = voices;
    // Equal partitions of the announced block length: for such a block one
    // forward transform per channel pair and one inverse per voice and pair.
    diffusor.prepare(channels, dynamics::partitionSizeFor(getEstimatedBlockSize()), responseLength, maxVoices);
    modulationWork = Signal32(channels + 1, modulationPiece);
    chunk = (std::max(diffusor.getPartitionSize(), modulationPiece) + modulationPiece - 1) / modulationPiece *
            modulationPiece;
    // A piece's rotations fill whole groups of lanes: rows of a chunk and
    // a group, a whole number of cache lines in either precision.
    rotationRow = chunk + rotationLanes;
    // A line's slack each, so that the rows can start on a cache line.
    delayWork.assign(size_t(modulationPiece + 8), 0.0);
    rotationWork.assign(size_t(2 * rotationRow + 8), 0.0);
    envelopeWork.assign(size_t(2 * rotationRow + 16), 0.0f);
    sweepBases.assign(size_t(chunk / modulationPiece), 0.0);
    envelopeBases.assign(size_t(chunk / modulationPiece), 0.0);
    workRows.assign(size_t(channels + 1), nullptr);
    for (size_t r = 0; r < workRows.size(); ++r)
        workRows[r] = modulationWork.getWritePointer(int(r));
    inputRows.assign(size_t(channels), nullptr);
    sumRows.assign(size_t(channels), nullptr);
    chunkInputs.assign(size_t(channels), nullptr);
    chunkSums.assign(size_t(channels), nullptr);
    feed.chorus = this;
    blockCapacity = 0;
    ramp = Signal32();
    reserveBlocks(std::max(getEstimatedBlockSize(), 1));
    dynamics::prepareBlock(preloaded, channels, crossfadeWindow);
    history.prepare(channels, crossfadeWindow);
    preDelay.prepare(channels, dynamics::msToSamples(500.0, rate) + 1);
    formatted = true;
    reset();
    const int n = voiceCount.getValue();
    for (int i = 0; i < maxVoices; ++i)
    {
        const float phase = float(twoPi * double(i) / double(n));
        voices[size_t(i)].delaySweep.prepare(1, rate, phase);
        voices[size_t(i)].envelope.prepare(channels, rate, phase);
    }
    setUpVoices(false);
    updateDiffusor(n);
    preDelay.setDelay(int(double(floats[PreDelayIndex].getValue()) * rate / 1000.0));
    return true;
}

void Chorus::reset()
{
    const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
    for (auto& v : voices)
        v.line.clear();
    diffusor.reset();
    preDelay.clear();
    history.clear();
    gainsFromReset = true;
}

void Chorus::setUpVoices(bool continuePhases)
{
    const int n = voiceCount.getValue();
    const double fmRate = floats[FrequencyModulationRateIndex].getValue();
    const double depthSeconds = double(floats[FrequencyModulationDepthIndex].getValue()) / 100.0 * (5.0 / fmRate) / 1000.0;
    const double spread = double(floats[StereoSpreadIndex].getValue()) / 100.0;
    // Voice i continues at voice 0's phase plus 2 pi i / n: no jump of voice 0.
    const double delayBase = voices[0].delaySweep.getPhase(), envelopeBase = voices[0].envelope.getPhase();
    for (int i = 0; i < n; ++i)
    {
        Voice& v = voices[size_t(i)];
        const double offset = twoPi * double(i) / double(n);
        if (continuePhases)
        {
            v.delaySweep.setPhase(delayBase + offset);
            v.envelope.setPhase(envelopeBase + offset);
        }
        const double amRate = floats[AmplitudeModulationRateIndex].getValue();
        v.delaySweep.configure(dynamics::Lfo::Sine, fmRate, 1.0);
        v.envelope.configure(dynamics::Lfo::Sine, amRate, 1.0 - spread);
        // The oscillators' own steps and channel offsets.
        v.sweepIncrement = twoPi * fmRate / rate;
        v.envelopeIncrement = twoPi * amRate / rate;
        const auto steps = [](double increment) {
            return std::array<double, 4>{std::cos(increment), std::sin(increment), std::cos(rotationLanes * increment),
                                         std::sin(rotationLanes * increment)};
        };
        v.sweepSteps = steps(v.sweepIncrement);
        v.envelopeSteps = steps(v.envelopeIncrement);
        v.envelopeChannelStep = (1.0 - std::clamp(1.0 - spread, 0.0, 1.0)) * twoPi / double(channels);
        v.depthSamples = depthSeconds * rate;
        v.envelopeDepth = floats[AmplitudeModulationDepthIndex].getValue() / 100.0f;
    }
}

void Chorus::updateDiffusor(int n)
{
    ++diffusorUpdates;
    const int transform = [&] {
        int m = 1;
        while (m < 2 * responseLength)
            m *= 2;
        return m;
    }();
    const int bins = transform / 2 + 1;
    // Kept work: a redesign while audio runs allocates nothing.
    std::vector<float>& frequencies = diffusorWork.frequencies;
    frequencies.resize(static_cast<size_t>(bins));
    for (int k = 0; k < bins; ++k)
        frequencies[size_t(k)] = float(double(k) * rate / double(2 * bins - 2));
    Signal32& curve = diffusorWork.curve;
    if (curve.getData() == nullptr || curve.getData().use_count() != 1 || curve.getNumOfSamples() != bins)
        curve = Signal32(1, bins);
    std::fill(curve.getWritePointer(0), curve.getWritePointer(0) + bins, 1.0f);
    if (switches[EqualizerEnabledIndex].getValue())
    {
        Signal32& m = diffusorWork.band;
        const auto apply = [&] {
            for (int k = 0; k < bins && k < m.getNumOfSamples(); ++k)
                curve.getWritePointer(0)[k] *= m.getReadPointer(0)[k];
        };
        const auto order = [&](int slope) { return floats[size_t(slope)].getValue() / 6.0f; };
        if (switches[EnableHighPassIndex].getValue())
        {
            Butterworth::evaluateHighPassFilter(frequencies, floats[PostHighPassCutOffIndex].getValue(),
                                                order(PostHighPassSlopeIndex), 0.0f, m);
            apply();
        }
        if (switches[EnableLowShelfIndex].getValue())
        {
            Butterworth::evaluateLowShelfFilter(frequencies, floats[PostLowShelfGainIndex].getValue(),
                                                floats[PostLowShelfCutOffIndex].getValue(),
                                                order(PostLowShelfSlopeIndex), 0.0f, m);
            apply();
        }
        if (switches[EnablePeakIndex].getValue())
        {
            Butterworth::evaluatePeakFilter(frequencies, floats[PostPeakGainIndex].getValue(),
                                            floats[PostPeakFrequencyIndex].getValue(),
                                            floats[PostBandWidthIndex].getValue(), order(PostPeakSlopeIndex), m);
            apply();
        }
        if (switches[EnableHighShelfIndex].getValue())
        {
            Butterworth::evaluateHighShelfFilter(frequencies, floats[PostHighShelfGainIndex].getValue(),
                                                 floats[PostHighShelfCutOffIndex].getValue(),
                                                 order(PostHighShelfSlopeIndex), 0.0f, m);
            apply();
        }
        if (switches[EnableLowPassIndex].getValue())
        {
            Butterworth::evaluateLowPassFilter(frequencies, floats[PostLowPassCutOffIndex].getValue(),
                                               order(PostLowPassSlopeIndex), 0.0f, m);
            apply();
        }
    }
    // Two sets in turn: the diffusor holds the set it was given last, so the
    // other one is free to be rewritten.
    diffusorWork.current ^= 1;
    std::vector<Signal32>& responses = diffusorWork.responses[size_t(diffusorWork.current)];
    responses.reserve(size_t(maxVoices));
    responses.resize(size_t(std::max(n, 0)));
    const float spread = floats[StereoSpreadIndex].getValue();
    for (int i = 0; i < n; ++i)
    {
        Signal32& r = responses[size_t(i)];
        randomizers[size_t(i)].getCoefficients(curve, r);
        if (spread < 100.0f && r.getNumOfChannels() == 2)
        {
            const float s = spread * 0.005f, a = std::sqrt(0.5f + s), b = std::sqrt(std::max(0.5f - s, 0.0f));
            float* left = r.getWritePointer(0);
            float* right = r.getWritePointer(1);
            for (int k = 0; k < r.getNumOfSamples(); ++k)
            {
                const float l = left[k], q = right[k];
                left[k] = a * l + b * q;
                right[k] = a * q + b * l;
            }
        }
    }
    diffusor.setResponses(responses);
}

const Signal32& Chorus::getSinusRamp(int length)
{
    if (ramp.getData() != nullptr && ramp.getNumOfChannels() == channels && ramp.getNumOfSamples() == length)
        return ramp;
    dynamics::prepareBlock(ramp, channels, length);
    SignalGenerator<float>::fillSinusRamp(ramp, 0.0f, 1.0f);
    return ramp;
}

void Chorus::setEstimatedBlockSize(int samples)
{
    const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
    BaseAudioProcessor::setEstimatedBlockSize(samples);
    if (formatted)
        reserveBlocks(samples);
}

void Chorus::reserveBlocks(int length)
{
    if (length <= blockCapacity || length < 1)
        return;
    for (Signal32* block : {&delayedBlock, &effect, &rendered, &output})
        dynamics::prepareBlock(*block, channels, length);
    for (Signal32& block : crossfaded)
        dynamics::prepareBlock(block, channels, length);
    getSinusRamp(length);
    blockCapacity = length;
}

void Chorus::modulate(std::array<Voice, maxVoices>& set, const std::vector<Signal32>& outs, int count, Signal32& sum,
                      int length)
{
    for (int c = 0; c < channels; ++c)
        std::fill(sum.getWritePointer(c), sum.getWritePointer(c) + length, 0.0f);
    for (int start = 0; start < length && count > 0; start += chunk)
    {
        const int n = std::min(chunk, length - start);
        for (int c = 0; c < channels; ++c)
            chunkSums[size_t(c)] = sum.getWritePointer(c) + start;
        for (int e = 0; e < count; ++e)
        {
            const Signal32& x = outs[size_t(e)];
            const int rows = std::min(channels, x.getNumOfChannels());
            for (int c = 0; c < rows; ++c)
                chunkInputs[size_t(c)] = x.getReadPointer(c) + start;
            modulateVoice(set, e, chunkInputs.data(), rows, chunkSums.data(), n);
        }
    }
}

void Chorus::VoiceFeed::take(int response, const float* const* rows, int offset, int n) noexcept
{
    // A whole block of one piece: offset 0, the chunk's rows.
    if (response < count && offset == 0)
        chorus->modulateVoice(chorus->voices, response, rows, chorus->channels, chorus->chunkSums.data(), n);
}

void Chorus::modulateVoice(std::array<Voice, maxVoices>& set, int e, const float* const* x, int rows, float* const* y,
                           int n) noexcept
{
    // Per piece: voice 0's sweep and envelope oscillators run once as cosine
    // and sine; every voice's (and channel's) own phase is a fixed angle
    // ahead of them, so its values are one rotation of those. A voice of
    // other rates runs its own oscillators. The pieces are the oscillators'
    // anchors, so every phase moves on exactly as a render of its own would.
    float* const* sweep = &workRows[0];
    float* const* gains = &workRows[1];
    double* delays = onCacheLine(delayWork.data());
    double* sweepCos = onCacheLine(rotationWork.data());
    double* sweepSin = sweepCos + rotationRow;
    float* envelopeCos = onCacheLine(envelopeWork.data());
    float* envelopeSin = envelopeCos + rotationRow;
    const Voice& lead = set[0];
    Voice& v = set[size_t(e)];
    for (int start = 0, piece = 0; start < n; start += modulationPiece, ++piece)
    {
        const int m = std::min(modulationPiece, n - start);
        if (e == 0)
        {
            sweepBases[size_t(piece)] = lead.delaySweep.getPhase();
            envelopeBases[size_t(piece)] = lead.envelope.getPhase();
            rotation(sweepBases[size_t(piece)], lead.sweepSteps, m, sweepCos + start, sweepSin + start);
            rotation(envelopeBases[size_t(piece)], lead.envelopeSteps, m, envelopeCos + start, envelopeSin + start);
        }
        const double sweepBase = sweepBases[size_t(piece)], envelopeBase = envelopeBases[size_t(piece)];
        const bool sweepTurns = v.sweepIncrement == lead.sweepIncrement;
        const bool envelopeTurns = v.envelopeIncrement == lead.envelopeIncrement;
        if (sweepTurns)
        {
            v.sweepTurn.turnTo(v.delaySweep.getPhase() - sweepBase);
            sweepDelaysAhead(sweepCos + start, sweepSin + start, v.sweepTurn.cosine, v.sweepTurn.sine, v.depthSamples,
                             m, delays);
        }
        else
        {
            v.delaySweep.render(sweep, 1, m);
            sweepDelays(sweep[0], v.depthSamples, m, delays);
        }
        for (int c = 0; c < rows; ++c)
        {
            inputRows[size_t(c)] = x[c] + start;
            sumRows[size_t(c)] = y[c] + start;
        }
        if (envelopeTurns)
        {
            for (int c = 0; c < rows; ++c)
                v.envelopeTurns[size_t(c)].turnTo(v.envelope.getPhase() + v.envelopeChannelStep * double(c) -
                                                  envelopeBase);
            // The amplitudes are made as the samples enter the line.
            struct Enveloped final : dynamics::SweptDelay::Source
            {
                void enter(int from, int count, float* const* to) noexcept override
                {
                    const float* cosines = cosineRow + from;
                    const float* sines = sineRow + from;
                    const auto cosine = [&](int c) { return float(turns[c].cosine); };
                    const auto sine = [&](int c) { return float(turns[c].sine); };
                    int c = 0;
                    for (; c + 1 < rows; c += 2)
                        envelopedAheadTwo(cosines, sines, cosine(c), sine(c), cosine(c + 1), sine(c + 1), depth,
                                          in[c] + from, in[c + 1] + from, count, to[c], to[c + 1]);
                    if (c < rows)
                        envelopedAhead(cosines, sines, cosine(c), sine(c), depth, in[c] + from, count, to[c]);
                }
                const float* const* in;
                const float *cosineRow, *sineRow;
                const Turn* turns;
                float depth;
                int rows;
            } source;
            source.in = inputRows.data();
            source.cosineRow = envelopeCos + start;
            source.sineRow = envelopeSin + start;
            source.turns = v.envelopeTurns.data();
            source.depth = v.envelopeDepth;
            source.rows = rows;
            v.line.run(source, rows, delays, sumRows.data(), m);
        }
        else
        {
            v.envelope.render(gains, rows, m);
            for (int c = 0; c < rows; ++c)
                envelopeGains(gains[c], v.envelopeDepth, m);
            v.line.run(inputRows.data(), gains, rows, delays, sumRows.data(), m);
        }
        if (sweepTurns)
            v.delaySweep.advance(m);
        if (envelopeTurns)
            v.envelope.advance(m);
    }
}

void Chorus::weigh(Signal32& block, float from, float to, int length)
{
    // A steady unit weight leaves every sample as it is.
    if ((from == to || length < 2) && to == 1.0f)
        return;
    for (int c = 0; c < block.getNumOfChannels(); ++c)
    {
        float* y = block.getWritePointer(c);
        if (from == to || length < 2)
            for (int i = 0; i < length; ++i)
                y[i] *= to;
        else
            for (int i = 0; i < length; ++i)
                y[i] *= from + (to - from) * float(0.5 - 0.5 * std::cos(std::numbers::pi * double(i) / double(length)));
    }
}

Signal32 Chorus::process(const Signal32& input, bool bypass)
{
    const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
    if (bypass || !formatted)
    {
        for (auto* m : meters)
            m->write(input);
        return input;
    }
    const int length = input.getNumOfSamples();
    if (length == 0)
        return Signal32(channels, 0);
    reserveBlocks(length);
    dynamics::prepareBlock(effect, channels, length);
    dynamics::prepareBlock(output, channels, length);
    // Input channels beyond the output's are dropped, missing ones are
    // silent. Input of the output's shape is read where it is.
    const bool direct = input.getNumOfChannels() == channels;
    if (!direct)
        for (int c = 0; c < channels; ++c)
        {
            float* y = output.getWritePointer(c);
            if (c < input.getNumOfChannels())
                std::copy(input.getReadPointer(c), input.getReadPointer(c) + length, y);
            else
                std::fill(y, y + length, 0.0f);
        }
    const Signal32& dry = direct ? input : output;
    dynamics::prepareBlock(delayedBlock, channels, length);
    const Signal32& delayed = preDelay.delayed(dry, delayedBlock);
    // The voices' steady 1 / sqrt(N), applied as the effect is mixed in.
    float effectScale = 1.0f;

    if (!switches[BypassEffectIndex].getValue())
    {
        // The voices of the old settings (one per installed response) and of
        // the new ones; a count change crossfades from the first to the
        // second, fading added voices in and removed ones out.
        const int oldVoices = std::min(diffusor.getNumResponses(), int(maxVoices));
        int newVoices = std::min(voiceCount.getValue(), oldVoices);
        // Each flag tested and cleared in one step; the count counts for both.
        // Most blocks change nothing: one look at all flags tells.
        bool diffusorChanged = false, modulationChanged = false;
        if (wereParametersModified(0, numParameters - 1))
        {
            const bool countChanged = consumeParameterModified(VoiceCountIndex);
            diffusorChanged = countChanged;
            for (int index : {int(StereoSpreadIndex), int(EqualizerEnabledIndex)})
                diffusorChanged = consumeParameterModified(index) || diffusorChanged;
            diffusorChanged =
                consumeParametersModified(PostHighPassCutOffIndex, PostLowPassSlopeIndex) || diffusorChanged;
            diffusorChanged = consumeParametersModified(EnableHighPassIndex, PostPeakSlopeIndex) || diffusorChanged;
            modulationChanged = countChanged;
            modulationChanged =
                consumeParametersModified(FrequencyModulationRateIndex, AmplitudeModulationDepthIndex) ||
                modulationChanged;
            if (consumeParameterModified(PreDelayIndex))
                preDelay.setDelay(int(double(floats[PreDelayIndex].getValue()) * rate / 1000.0));
            consumeParametersModified(0, numParameters - 1);
        }

        // Steady settings and a block of one partition on the grid: each
        // voice renders its diffusor output as soon as it is transformed.
        const bool fed = !diffusorChanged && !modulationChanged && channels <= 2 &&
                         length == diffusor.getPartitionSize() && diffusor.isOnGrid() && length <= chunk;
        if (fed)
        {
            for (int c = 0; c < channels; ++c)
            {
                chunkSums[size_t(c)] = effect.getWritePointer(c);
                std::fill(chunkSums[size_t(c)], chunkSums[size_t(c)] + length, 0.0f);
            }
            feed.count = newVoices;
            diffusor.process(delayed, feed);
            effectScale = newVoices > 0 ? std::sqrt(1.0f / float(newVoices)) : 0.0f;
        }
        else
        {
            // The diffusor's own outputs, valid until its next call.
            const std::vector<Signal32>* outs = &diffusor.process(delayed);
            const Signal32* r = nullptr;
            if (diffusorChanged && history.size() == crossfadeWindow)
            {
                // The old responses' outputs move to kept blocks before the
                // diffusor runs again with the new ones.
                for (int i = 0; i < oldVoices; ++i)
                {
                    Signal32& kept = crossfaded[size_t(i)];
                    const Signal32& from = (*outs)[size_t(i)];
                    dynamics::prepareBlock(kept, channels, length);
                    for (int c = 0; c < channels; ++c)
                        std::copy(from.getReadPointer(c), from.getReadPointer(c) + length, kept.getWritePointer(c));
                }
                dynamics::prepareBlock(preloaded, channels, crossfadeWindow);
                for (int c = 0; c < channels; ++c)
                    history.copy(c, preloaded.getWritePointer(c));
                diffusor.setDelayLine(preloaded);
                updateDiffusor(voiceCount.getValue());
                const std::vector<Signal32>& fresh = diffusor.process(delayed);
                newVoices = std::min(int(fresh.size()), int(maxVoices));
                r = &getSinusRamp(length);
                for (int i = 0; i < std::max(oldVoices, newVoices); ++i)
                {
                    Signal32& mixed = crossfaded[size_t(i)];
                    if (i >= oldVoices)
                        dynamics::prepareBlock(mixed, channels, length);
                    for (int c = 0; c < channels; ++c)
                    {
                        float* y = mixed.getWritePointer(c);
                        const float* w = r->getReadPointer(c);
                        const float* x = i < newVoices ? fresh[size_t(i)].getReadPointer(c) : nullptr;
                        if (i >= oldVoices)
                            for (int k = 0; k < length; ++k)
                                y[k] = x[k] * w[k];
                        else if (i >= newVoices)
                            for (int k = 0; k < length; ++k)
                                y[k] *= 1.0f - w[k];
                        else
                            for (int k = 0; k < length; ++k)
                                y[k] = x[k] * w[k] + y[k] * (1.0f - w[k]);
                    }
                }
                outs = &crossfaded;
            }
            else if (diffusorChanged)
                updateDiffusor(voiceCount.getValue());

            const auto scale = [&](Signal32& block, int count) {
                const float g = count > 0 ? std::sqrt(1.0f / float(count)) : 0.0f;
                for (int c = 0; c < channels; ++c)
                    scaleRow(block.getWritePointer(c), g, length);
            };
            if (modulationChanged)
            {
                // The old settings render from a copy, so every line takes each
                // block once and every oscillator advances once per block.
                for (int i = 0; i < maxVoices; ++i)
                    spare[size_t(i)] = voices[size_t(i)];
                modulate(spare, *outs, oldVoices, effect, length);
                scale(effect, oldVoices);
                setUpVoices(true);
                // An added voice starts from a silent line.
                for (int i = oldVoices; i < newVoices; ++i)
                    voices[size_t(i)].line.clear();
                dynamics::prepareBlock(rendered, channels, length);
                modulate(voices, *outs, newVoices, rendered, length);
                scale(rendered, newVoices);
                r = &getSinusRamp(length);
                for (int c = 0; c < channels; ++c)
                {
                    const float* w = r->getReadPointer(c);
                    const float* fresh = rendered.getReadPointer(c);
                    float* y = effect.getWritePointer(c);
                    for (int k = 0; k < length; ++k)
                        y[k] = fresh[k] * w[k] + y[k] * (1.0f - w[k]);
                }
            }
            else
            {
                modulate(voices, *outs, newVoices, effect, length);
                effectScale = newVoices > 0 ? std::sqrt(1.0f / float(newVoices)) : 0.0f;
            }
        }
        history.push(delayed, channels);
    }
    else
        for (int c = 0; c < channels; ++c)
            std::fill(effect.getWritePointer(c), effect.getWritePointer(c) + length, 0.0f);

    // A steady unit weight leaves a block as it is (see weigh()).
    const auto unit = [&](float from, float to) { return (from == to || length < 2) && to == 1.0f; };
    const float g = dynamics::dbToGain(floats[EffectLevelIndex].getValue());
    const float h = switches[BypassDryIndex].getValue() ? 0.0f : dynamics::dbToGain(floats[DryLevelIndex].getValue());
    // After a reset nothing was output yet: the first block starts at the
    // gains in force, so that it does not depend on its own length.
    if (gainsFromReset)
    {
        lastEffectGain = g;
        lastDryGain = h;
        gainsFromReset = false;
    }
    if (effectScale != 1.0f && !unit(lastEffectGain, g))
    {
        for (int c = 0; c < channels; ++c)
            scaleRow(effect.getWritePointer(c), effectScale, length);
        effectScale = 1.0f;
    }
    weigh(effect, lastEffectGain, g, length);
    lastEffectGain = g;
    if (direct && !unit(lastDryGain, h))
        for (int c = 0; c < channels; ++c)
            std::copy(input.getReadPointer(c), input.getReadPointer(c) + length, output.getWritePointer(c));
    const Signal32& weighed = direct && unit(lastDryGain, h) ? input : output;
    weigh(output, lastDryGain, h, length);
    lastDryGain = h;
    for (int c = 0; c < channels; ++c)
        mixRow(output.getWritePointer(c), weighed.getReadPointer(c), effect.getReadPointer(c), effectScale, length);
    for (auto* m : meters)
        m->write(output);
    return output;
}

std::string Chorus::getName() const
{
    return "Plurivo";
}
} // namespace velk::audio
