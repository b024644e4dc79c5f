#include "dsp/restoration/HighFrequencySynthesis.h"

#include "core/dsp/IirFilter.h"
#include "dsp/restoration/FrameSizing.h"
#include "core/dsp/WindowFunctions.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>

namespace velk::audio
{
namespace
{
using Lock = std::lock_guard<std::recursive_mutex>;
const float noiseAmplitude = std::pow(10.0f, -4.8f);

// Seeds from one process-wide generator, so that instances differ.
unsigned nextSeed()
{
    static std::mutex mutex;
    static std::mt19937 generator { std::random_device {}() };
    const std::lock_guard<std::mutex> lock(mutex);
    return generator();
}

void normalise(std::vector<float>& taps)
{
    double sum = 0;
    for (float t : taps)
        sum += t;
    for (float& t : taps)
        t = float(t / sum);
}
} // namespace

HighFrequencySynthesis::HighFrequencySynthesis() : FrameSpectrumProcessor(1)
{
    const int log = ProcessorParameter::Logarithmic;
    m_dryLevel.initialize("Dry level", "dB", -48.0f, 12.0f, 0.0f, 2);
    m_effectLevel.initialize("Effect level", "dB", -48.0f, 12.0f, 0.0f, 2);
    m_lowCutFrequency.initialize("Low-cut frequency", "Hz", 4000.0f, 24000.0f, 10000.0f, 1, log);
    m_lowCutSlope.initialize("Low-cut slope", "dB/Oct.", 6.0f, 240.0f, 48.0f, 2);
    m_lowShelfFrequency.initialize("Low-shelf frequency", "Hz", 4000.0f, 24000.0f, 12000.0f, 1, log);
    m_lowShelfGain.initialize("Low-shelf gain", "dB", -24.0f, 24.0f, 0.0f, 2);
    m_lowShelfSlope.initialize("Low-shelf slope", "dB/Oct.", 6.0f, 240.0f, 12.0f, 2);
    m_highShelfFrequency.initialize("High-shelf frequency", "Hz", 4000.0f, 24000.0f, 14000.0f, 1, log);
    m_highShelfGain.initialize("High-shelf gain", "dB", -24.0f, 24.0f, 0.0f, 2);
    m_highShelfSlope.initialize("High-shelf slope", "dB/Oct.", 6.0f, 240.0f, 12.0f, 2);
    m_highCutFrequency.initialize("High-cut frequency", "Hz", 4000.0f, 24000.0f, 20000.0f, 1, log);
    m_highCutSlope.initialize("High-cut slope", "dB/Oct.", 6.0f, 240.0f, 48.0f, 2);
    ProcessorParameter* list[] = { &m_dryLevel,           &m_effectLevel,    &m_lowCutFrequency,
                                   &m_lowCutSlope,        &m_lowShelfFrequency, &m_lowShelfGain,
                                   &m_lowShelfSlope,      &m_highShelfFrequency, &m_highShelfGain,
                                   &m_highShelfSlope,     &m_highCutFrequency, &m_highCutSlope };
    for (int i = 0; i < int(std::size(list)); ++i)
        setParameterSlot(i, list[i]);
}

HighFrequencySynthesis::~HighFrequencySynthesis() = default;

bool HighFrequencySynthesis::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    const Lock lock(getProcessingLock());
    BaseAudioProcessor::setFormat(input, output);
    const double fs = input.sampleRate;
    const int channels = input.getNumOfChannels();
    // Other channel counts would read synthesis-window rows that do not exist.
    if (fs != output.sampleRate || channels != output.getNumOfChannels() || channels < 1 || !std::isfinite(fs))
        return false;
    const int n = nearestPowerOfTwo(fs / 100.0);
    // Below 400 Hz the hop would be 0 and the base would pass audio through.
    if (n / 4 < 1)
        return false;
    m_fftSize = n;
    m_frameLength = n;
    m_hopSize = n / 4;
    generateWindows();
    // One fixed transform engine, so that renders in two processes agree:
    // the engine a process times faster at start-up differs in the last
    // bits, and the rebuilt octave carries that into the sound.
    m_transform.allocate(n, FourierTransform::Planning::estimated, FftEngine::fftw);
    BaseSpectralProcessor::reset();

    const int bins = n / 2 + 1;
    m_octaveMap.createInterpolationMap(bins, bins, [](double x) { return x / 2.0; });
    // The octave map reads at most two neighbouring bins per point: kept as
    // flat source and weight arrays (a second weight of 0 past the end).
    m_mapSource.assign(size_t(bins), 0);
    m_mapWeights.assign(2 * size_t(bins), 0.0f);
    for (int k = 0; k < bins; ++k)
    {
        const MapScale::LinearMapEntry& entry = m_octaveMap.getEntries()[size_t(k)];
        const int start = std::clamp(entry.start, 0, std::max(bins - 2, 0));
        for (int j = entry.start; j < entry.end && j < bins; ++j)
        {
            const int slot = std::clamp(j - start, 0, 1);
            m_mapWeights[2 * size_t(k) + size_t(slot)] += entry.weights[size_t(j - entry.start)];
        }
        m_mapSource[size_t(k)] = start;
    }
    m_binFrequencies.resize(size_t(bins));
    for (int i = 0; i < bins; ++i)
        m_binFrequencies[size_t(i)] = float(double(i) * fs / n);

    const int taps = bins / 20 < 4 ? 3 : bins / 20;
    const Signal32 hann = WindowFunctions::generateHannWindow(1, taps);
    m_envelopeTaps.assign(hann.getReadPointer(0), hann.getReadPointer(0) + taps);
    normalise(m_envelopeTaps);
    m_gainTaps.resize(9);
    for (int i = 0; i < 9; ++i)
        m_gainTaps[size_t(i)] = float(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (i + 0.5) / 9.0));
    normalise(m_gainTaps);

    m_noise.initializeUniform(channels, noiseAmplitude, 0.0f, nextSeed());
    for (auto* v : { &m_magnitude, &m_envelope, &m_smoothed, &m_target, &m_actual, &m_gain, &m_inputSum,
                     &m_outputSum })
        v->assign(size_t(bins), 0.0f);
    m_extended.assign(size_t(bins + std::max(taps, 9)), 0.0f);
    // Bins from B - 4 on start no window: their flags stay 0.
    m_peakMask.assign(size_t(bins + 4), 0u);
    m_peakLevel.assign(size_t(bins + 4), 0u);
    m_envelopeBits.assign(size_t(bins), 0u);
    m_output = ComplexSignal32(channels, bins);
    for (Signal32* spare : {&m_inputDisplaySpare, &m_outputDisplaySpare})
        *spare = Signal32(1, bins);
    updateFilter();
    BaseSpectralProcessor::reset();
    return true;
}

void HighFrequencySynthesis::reset()
{
    BaseSpectralProcessor::flush();
}

void HighFrequencySynthesis::updateFilter()
{
    const Lock lock(getProcessingLock());
    if (m_binFrequencies.empty())
        return;
    const std::vector<float>& f = m_binFrequencies;
    const Signal32 lowCut = Butterworth::evaluateHighPassFilter(f, m_lowCutFrequency.getValue(),
                                                                m_lowCutSlope.getValue() / 6.0f, 0.0f);
    const Signal32 lowShelf = Butterworth::evaluateLowShelfFilter(
        f, m_lowShelfGain.getValue(), m_lowShelfFrequency.getValue(), m_lowShelfSlope.getValue() / 6.0f, 0.0f);
    const Signal32 highShelf = Butterworth::evaluateHighShelfFilter(
        f, m_highShelfGain.getValue(), m_highShelfFrequency.getValue(), m_highShelfSlope.getValue() / 6.0f, 0.0f);
    const Signal32 highCut = Butterworth::evaluateLowPassFilter(f, m_highCutFrequency.getValue(),
                                                                m_highCutSlope.getValue() / 6.0f, 0.0f);
    const Signal32 curve = lowCut * lowShelf * highShelf * highCut;
    m_shapingCurve = curve.createMultichannelSignal(std::max(1, m_inputFormat.getNumOfChannels()));
    ++m_filterBuilds;
}

void HighFrequencySynthesis::smooth(const std::vector<float>& taps, const float* in, float* out, int bins)
{
    const int l = int(taps.size());
    const int before = (l - 1) / 2;
    const int after = l - 1 - before;
    float* ext = m_extended.data();
    for (int i = 0; i < before; ++i)
        ext[i] = in[0];
    std::copy(in, in + bins, ext + before);
    for (int i = 0; i < after; ++i)
        ext[before + bins + i] = in[bins - 1];
    // out[j] = sum over k of taps[k] ext[j + l - 1 - k], one tap at a time
    // over the whole row (vectorises).
    // Four taps per pass over the row keep the stores few.
    float* __restrict target = out;
    std::fill(target, target + bins, 0.0f);
    int k = 0;
    for (; k + 4 <= l; k += 4)
    {
        const float t0 = taps[size_t(k)], t1 = taps[size_t(k + 1)], t2 = taps[size_t(k + 2)],
                    t3 = taps[size_t(k + 3)];
        const float* __restrict s0 = ext + (l - 1 - k);
        for (int j = 0; j < bins; ++j)
            target[j] += t0 * s0[j] + t1 * s0[j - 1] + t2 * s0[j - 2] + t3 * s0[j - 3];
    }
    for (; k < l; ++k)
    {
        const float t = taps[size_t(k)];
        const float* __restrict src = ext + (l - 1 - k);
        for (int j = 0; j < bins; ++j)
            target[j] += t * src[j];
    }
}

void HighFrequencySynthesis::mergeDisplay(Signal32& display, Signal32& spare, const std::vector<float>& fresh)
{
    const int bins = int(fresh.size());
    if (display.getNumOfChannels() == 1 && display.getNumOfSamples() == bins)
    {
        const double hop = double(getHopSize()) * std::max(1, m_framesSinceDisplay);
        const float release =
            1.0f - float(std::pow(10.0, -hop * displayReleaseRate / (m_inputFormat.sampleRate * 20.0)));
        float* d = display.getWritePointer(0);
        for (int k = 0; k < bins; ++k)
        {
            const float difference = fresh[size_t(k)] - d[k];
            d[k] += std::max(difference, 0.0f) + release * std::min(difference, 0.0f);
        }
    }
    else
    {
        const bool spareFits = spare.getData() != nullptr && spare.getData().use_count() == 1 &&
                               spare.getNumOfChannels() == 1 && spare.getNumOfSamples() == bins;
        Signal32 replaced = spareFits ? std::move(spare) : Signal32(1, bins);
        std::copy(fresh.begin(), fresh.end(), replaced.getWritePointer(0));
        display = std::move(replaced);
    }
}

const ComplexSignal32* HighFrequencySynthesis::processFrameSpectrum(const ComplexSignal32& spectrum, const Signal32&,
                                                           bool bypass)
{
    const int bins = spectrum.getNumOfSamples();
    const int channels = spectrum.getNumOfChannels();
    if (bins != int(m_binFrequencies.size()) || channels != m_output.getNumOfChannels())
        return &spectrum;
    if (wereParametersModified(LowCutFrequencyIndex, HighCutSlopeIndex))
        updateFilter();
    consumeParametersModified(0, getNumOfParameters() - 1);

    const float dry = std::pow(10.0f, m_dryLevel.getValue() / 20.0f);
    const float wet = std::pow(10.0f, m_effectLevel.getValue() / 20.0f);
    std::fill(m_inputSum.begin(), m_inputSum.end(), 0.0f);
    std::fill(m_outputSum.begin(), m_outputSum.end(), 0.0f);
    float* m = m_magnitude.data();
    float* e0 = m_envelope.data();
    for (int c = 0; c < channels; ++c)
    {
        const std::complex<float>* y = spectrum.getReadPointer(c);
        for (int k = 0; k < bins; ++k)
            m[k] = magnitude(y[k]);

        // Envelope source: magnitudes plus a -96 dB floor of noise, with
        // tonal peaks flattened to the level two bins away.
        m_noise.fillVector(e0, bins);
        for (int k = 0; k < bins; ++k)
            e0[k] += m[k];
        // Windows k .. k + 4 around each peak at k + 2, later ones winning:
        // bin j takes the level of the last peak window k in j - 4 .. j.
        // Masks and levels (as bits) sit 4 places on, zeros before, so that
        // every bin is five exact bitwise selects without branches.
        uint32_t* mask = m_peakMask.data();
        uint32_t* level = m_peakLevel.data();
        for (int k = 0; k + 4 < bins; ++k)
        {
            const bool peak = (m[k + 2] > m[k + 1]) & (m[k + 2] > m[k + 3]);
            mask[k + 4] = peak ? ~0u : 0u;
            level[k + 4] = std::bit_cast<uint32_t>(std::min(m[k], m[k + 4]));
        }
        const uint32_t* __restrict masks = mask;
        const uint32_t* __restrict levels = level;
        uint32_t* __restrict source = m_envelopeBits.data();
        std::memcpy(source, e0, sizeof(float) * size_t(bins));
        for (int j = 0; j < bins; ++j)
        {
            uint32_t v = source[j];
            for (int back = 4; back >= 0; --back)
            {
                const uint32_t chosen = masks[j + 4 - back];
                v = (chosen & levels[j + 4 - back]) | (~chosen & v);
            }
            source[j] = v;
        }
        std::memcpy(e0, source, sizeof(float) * size_t(bins));
        smooth(m_envelopeTaps, e0, m_smoothed.data(), bins);

        // One octave up, shaped: the target envelope.
        const float* curve = m_shapingCurve.getReadPointer(std::min(c, m_shapingCurve.getNumOfChannels() - 1));
        const float* smoothed = m_smoothed.data();
        for (int k = 0; k < bins; ++k)
        {
            const size_t s = size_t(m_mapSource[size_t(k)]);
            m_target[size_t(k)] = curve[k] * (m_mapWeights[2 * size_t(k)] * smoothed[s] +
                                              m_mapWeights[2 * size_t(k) + 1] * smoothed[s + 1]);
        }

        for (int k = 0; k < bins; ++k)
            e0[k] = std::max(m[k], noiseAmplitude);
        smooth(m_envelopeTaps, e0, m_actual.data(), bins);
        for (int k = 0; k < bins; ++k)
            e0[k] = m_target[size_t(k)] / m_actual[size_t(k)];
        smooth(m_gainTaps, e0, m_gain.data(), bins);

        // O = dry M + wet G M: a real gain per bin keeps the phases.
        std::complex<float>* out = m_output.getWritePointer(c);
        for (int k = 0; k < bins; ++k)
        {
            const float factor = dry + wet * m_gain[size_t(k)];
            m_inputSum[size_t(k)] += m[k];
            m_outputSum[size_t(k)] += factor * m[k];
            out[k] = bypass ? y[k] : y[k] * factor;
        }
    }
    // The display is best effort: while a reader copies it, this frame is
    // left out rather than waited for, and the next one decays the longer.
    ++m_framesSinceDisplay;
    if (m_displayLock.try_lock())
    {
        const std::lock_guard<std::mutex> display(m_displayLock, std::adopt_lock);
        mergeDisplay(m_outputDisplay, m_outputDisplaySpare, m_outputSum);
        mergeDisplay(m_inputDisplay, m_inputDisplaySpare, m_inputSum);
        m_framesSinceDisplay = 0;
    }
    return &m_output;
}

Signal32 HighFrequencySynthesis::getInputDisplay() const
{
    const std::lock_guard<std::mutex> display(m_displayLock);
    Signal32 copy = m_inputDisplay;
    copy.ensureUnique();
    return copy;
}

Signal32 HighFrequencySynthesis::getOutputDisplay() const
{
    const std::lock_guard<std::mutex> display(m_displayLock);
    Signal32 copy = m_outputDisplay;
    copy.ensureUnique();
    return copy;
}
} // namespace velk::audio
