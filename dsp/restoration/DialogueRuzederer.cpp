/*
 * Finds bins whose magnitude briefly rises above the frames around it and turns them down, working
 * on one spectrum per hop. setFormat sizes every buffer from the frame length, and
 * processFrameSpectrum then stores each incoming spectrum in a ring and judges the one in the
 * middle. Peakiness becomes marks, marks become a held envelope, and that envelope scales the
 * removal, which a brightness gate accepts or rejects as a whole. The detection state carries over
 * between frames, so reset must run before an unrelated stream starts. The entry points that
 * change this state take the recursive processing lock, which lets setFormat call reset while
 * holding it.
 */
#include "dsp/restoration/DialogueRuzederer.h"

#include "core/dsp/IirFilter.h"
#include "core/vector/DspOps.h"
#include "core/vector/VectorOps.h"
#include "dsp/restoration/RepairFrameSupport.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace velk::audio
{
namespace
{
using Lock = std::lock_guard<std::recursive_mutex>;
using repair::prepare;
} // namespace

DialogueRuzederer::DialogueRuzederer() : FrameSpectrumProcessor(1)
{
    m_sensitivity.initialize("Sensitivity", "%", 0.0f, 100.0f, 50.0f, 1, ProcessorParameter::Linear);
    m_clickExpand.initialize("Click expand", "ms", 0.0f, 250.0f, 0.0f, 1, ProcessorParameter::Linear);
    m_enableLowCut.initialize("Enable low-cut", "", true);
    m_lowCutFrequency.initialize("Low-cut frequency", "Hz", 20.0f, 20000.0f, 1000.0f, 1,
                                 ProcessorParameter::Logarithmic);
    // The slope is divided by 6 to give the filter order, so this range means orders 1 to 40 and
    // the default 12 means order 2.
    m_lowCutSlope.initialize("Low-cut slope", "dB/Oct.", 6.0f, 240.0f, 12.0f, 2, ProcessorParameter::Linear);
    m_enableHighCut.initialize("Enable high-cut", "", false);
    m_highCutFrequency.initialize("High-cut frequency", "Hz", 20.0f, 20000.0f, 12000.0f, 1,
                                  ProcessorParameter::Logarithmic);
    m_highCutSlope.initialize("High-cut slope", "dB/Oct.", 6.0f, 240.0f, 12.0f, 2, ProcessorParameter::Linear);
    m_soloNoise.initialize("Solo Noise", "", false);
    m_detectionFrequency.initialize("Detection frequency", "Hz", 100.0f, 20000.0f, 6000.0f, 1,
                                    ProcessorParameter::Linear);
    // processFrameSpectrum tests the cut parameters as one index range, so they must stay in
    // adjacent slots, from EnableLowCutIndex to HighCutSlopeIndex.
    setParameterSlot(SensitivityIndex, &m_sensitivity);
    setParameterSlot(ClickExpandIndex, &m_clickExpand);
    setParameterSlot(EnableLowCutIndex, &m_enableLowCut);
    setParameterSlot(LowCutFrequencyIndex, &m_lowCutFrequency);
    setParameterSlot(LowCutSlopeIndex, &m_lowCutSlope);
    setParameterSlot(EnableHighCutIndex, &m_enableHighCut);
    setParameterSlot(HighCutFrequencyIndex, &m_highCutFrequency);
    setParameterSlot(HighCutSlopeIndex, &m_highCutSlope);
    setParameterSlot(SoloNoiseIndex, &m_soloNoise);
    setParameterSlot(DetectionFrequencyIndex, &m_detectionFrequency);
}

DialogueRuzederer::~DialogueRuzederer() = default;

bool DialogueRuzederer::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    const Lock lock(getProcessingLock());
    BaseAudioProcessor::setFormat(input, output);
    const int n = repair::acceptedFrameLength(input, output, 50.0);
    // Returning here leaves the ring, smoother and weights at their old, mutually consistent
    // sizes.
    if (n == 0)
        return false;
    const int channels = input.getNumOfChannels();
    m_channelCount = channels;
    m_sampleRate = input.sampleRate;
    m_fftSize = n;
    m_frameLength = n;
    m_hopSize = n / 4;
    const int bins = n / 2 + 1;

    // The kernel spans about an eighth of the spectrum: a frame of 1024 gives 513 bins and 64
    // taps. The scratch then needs 513 + 64 = 577 values. The max keeps at least one tap for tiny
    // frames.
    const int taps = std::max(1, bins / 8);
    m_binSmoother.setup(taps);
    m_extended.assign(size_t(bins + taps), 0.0f);

    m_binFrequencies = Signal32(channels, bins);
    for (int c = 0; c < channels; ++c)
        for (int k = 0; k < bins; ++k)
            m_binFrequencies.getWritePointer(c)[k] = float(double(k) * input.sampleRate / double(n));
    m_magnitudeHistory.assign(historyLength, Signal32());
    m_spectrumHistory.assign(historyLength, ComplexSignal32());
    for (int i = 0; i < historyLength; ++i)
    {
        m_magnitudeHistory[size_t(i)] = Signal32(channels, bins, 0.0f);
        m_spectrumHistory[size_t(i)] = ComplexSignal32(channels, bins, std::complex<float>(0.0f, 0.0f));
    }
    m_previousDetection = Signal32(channels, bins, 0.0f);
    m_heldDetection = Signal32(channels, bins, 0.0f);
    m_excess = Signal32(channels, bins);
    m_peakiness = Signal32(channels, bins);
    m_smoothed = Signal32(channels, bins);
    m_detection = Signal32(channels, bins);
    m_removal = Signal32(channels, bins);
    m_smoothedExcess = Signal32(channels, bins);
    m_result = ComplexSignal32(channels, bins);

    generateWindows();
    reset();
    // The weights depend on the bin frequencies filled above, so they are rebuilt here even when
    // no cut parameter has changed.
    updateFrequencyWeighting();
    reset();
    return true;
}

ProcessingInfo DialogueRuzederer::getProcessingInfo() const
{
    ProcessingInfo info = BaseSpectralProcessor::getProcessingInfo();
    // The output is the middle frame of the ring, so historyLength / 2 = 2 hops of look-ahead add
    // to the base's own delay.
    info.blockLatency = (getOverlapCount() + getSynthesisOffset() + historyLength / 2) * getHopSize();
    info.lengthRatio = 1.0;
    return info;
}

void DialogueRuzederer::reset()
{
    const Lock lock(getProcessingLock());
    m_historyIndex = 0;
    for (Signal32& m : m_magnitudeHistory)
        for (int c = 0; c < m.getNumOfChannels(); ++c)
            vec::zero(m.getWritePointer(c), m.getNumOfSamples());
    for (ComplexSignal32& p : m_spectrumHistory)
        for (int c = 0; c < p.getNumOfChannels(); ++c)
            vec::zero(p.getWritePointer(c), p.getNumOfSamples());
    // The old detection rows are not zeroed; clearing the flags makes the next frame overwrite
    // them instead of comparing with them.
    m_hasPreviousDetection = false;
    m_hasHeldDetection = false;
    BaseSpectralProcessor::flush();
}

// Builds one weight per bin from the enabled filters and copies it to every channel. With both
// cuts off every weight stays 1. Before a format is set there are no bin frequencies and nothing
// is built.
void DialogueRuzederer::updateFrequencyWeighting()
{
    const int channels = m_binFrequencies.getNumOfChannels();
    const int bins = m_binFrequencies.getNumOfSamples();
    if (channels < 1)
        return;
    // The rows of m_binFrequencies are identical, so the first one serves for all channels.
    const std::vector<float> f(m_binFrequencies.getReadPointer(0), m_binFrequencies.getReadPointer(0) + bins);
    std::vector<float> w(size_t(bins), 1.0f);
    if (m_enableLowCut.getValue())
    {
        const Signal32 h =
            Butterworth::evaluateHighPassFilter(f, m_lowCutFrequency.getValue(), m_lowCutSlope.getValue() / 6.0f, 0.0f);
        for (int k = 0; k < bins; ++k)
            w[size_t(k)] *= h.getReadPointer(0)[k];
    }
    if (m_enableHighCut.getValue())
    {
        const Signal32 h =
            Butterworth::evaluateLowPassFilter(f, m_highCutFrequency.getValue(), m_highCutSlope.getValue() / 6.0f, 0.0f);
        for (int k = 0; k < bins; ++k)
            w[size_t(k)] *= h.getReadPointer(0)[k];
    }
    Signal32 weighting(channels, bins);
    for (int c = 0; c < channels; ++c)
        std::copy(w.begin(), w.end(), weighting.getWritePointer(c));
    m_bandWeighting = weighting;
}

// Smooths along frequency, not time. The channels use m_extended in turn, so two calls must not
// run at once.
void DialogueRuzederer::smoothBins(const Signal32& in, Signal32& out, int channels)
{
    const int bins = in.getNumOfSamples();
    for (int c = 0; c < channels; ++c)
        m_binSmoother.apply(in.getReadPointer(c), out.getWritePointer(c), bins, m_extended.data());
}

const ComplexSignal32* DialogueRuzederer::processFrameSpectrum(const ComplexSignal32& spectrum, const Signal32& frame,
                                                      bool bypass)
{
    (void)frame;
    const Lock lock(getProcessingLock());
    const int channels = spectrum.getNumOfChannels();
    const int bins = spectrum.getNumOfSamples();
    // A spectrum that does not fit the buffers goes back unchanged and does not enter the history.
    if (channels != m_channelCount || bins != getFftSize() / 2 + 1 || m_magnitudeHistory.empty())
        return &spectrum;

    if (consumeParametersModified(EnableLowCutIndex, HighCutSlopeIndex))
        updateFrequencyWeighting();
    // The result is not needed: the remaining parameters are read afresh for each frame.
    consumeParametersModified(0, DetectionFrequencyIndex);

    // The ring keeps magnitudes and the spectra themselves (whose phases the
    // output takes: a real gain per bin keeps them).
    constexpr int h = historyLength;
    // Frame c overwrites frame c - 5. With c = 7 the newest frame is in slot 2, the oldest (frame
    // 3) in slot 3 and the middle (frame 5) in slot 0.
    const int64_t c = m_historyIndex;
    Signal32& newest = m_magnitudeHistory[size_t(c % h)];
    ComplexSignal32& newestSpectrum = m_spectrumHistory[size_t(c % h)];
    for (int ch = 0; ch < channels; ++ch)
    {
        const std::complex<float>* x = spectrum.getReadPointer(ch);
        vec::magnitudes(x, newest.getWritePointer(ch), bins);
        vec::move(x, newestSpectrum.getWritePointer(ch), bins);
    }
    const Signal32& oldest = m_magnitudeHistory[size_t((c + 1) % h)];
    const Signal32& middle = m_magnitudeHistory[size_t((c + 1 + h / 2) % h)];
    const ComplexSignal32& middleSpectrum = m_spectrumHistory[size_t((c + 1 + h / 2) % h)];

    // Excess over the lower neighbour and peakiness of the middle frame.
    for (int ch = 0; ch < channels; ++ch)
    {
        const float* o = oldest.getReadPointer(ch);
        const float* mid = middle.getReadPointer(ch);
        const float* m = newest.getReadPointer(ch);
        float* e = m_excess.getWritePointer(ch);
        float* q = m_peakiness.getWritePointer(ch);
        for (int k = 0; k < bins; ++k)
        {
            // With neighbours 0.2 and 0.4 around a middle of 1, the excess is 0.8 and the
            // peakiness 1.4. A steady bin gives 0 for both, and a dip gives negative peakiness.
            // The small constant avoids dividing by zero in silence.
            e[k] = std::max(mid[k] - std::min(o[k], m[k]), 0.0f);
            q[k] = (2.0f * mid[k] - o[k] - m[k]) / (mid[k] + 1e-6f);
        }
    }
    // Smoothing comes before the clamp below, so strong peaks lift their neighbours and dips pull
    // them down. It also frees m_peakiness for reuse.
    smoothBins(m_peakiness, m_detection, channels);
    if (!m_hasPreviousDetection)
    {
        for (int ch = 0; ch < channels; ++ch)
            vec::move(m_detection.getReadPointer(ch), m_previousDetection.getWritePointer(ch), bins);
        m_hasPreviousDetection = true;
    }

    // Marks over the larger of this and the previous detection, held.
    const float limit = 1.0f - m_sensitivity.getValue() / 100.0f;
    const float expand = m_clickExpand.getValue();
    // The held value falls to a tenth over the expand time. At 48 kHz with a hop of 256 there are
    // 187.5 frames per second, so 100 ms is 18.75 frames and the release about 0.116. Zero expand
    // gives 1, and the held value simply follows the marks.
    const float release =
        expand > 0.0f ? float(1.0 - std::pow(10.0, -1.0 / (m_sampleRate / getHopSize() * expand / 1000.0))) : 1.0f;
    float heldPeak = 0.0f;
    for (int ch = 0; ch < channels; ++ch)
    {
        float* d = m_detection.getWritePointer(ch);
        float* previous = m_previousDetection.getWritePointer(ch);
        float* marks = m_peakiness.getWritePointer(ch); // reused for the marks
        for (int k = 0; k < bins; ++k)
        {
            d[k] = std::clamp(d[k], 0.0f, 1.0f);
            // The previous value must be read before it is replaced below. Taking the larger one
            // keeps a mark for one more frame after its peak.
            marks[k] = std::max(d[k], previous[k]) > limit ? 1.0f : 0.0f;
            previous[k] = d[k];
        }
        float* held = m_heldDetection.getWritePointer(ch);
        if (!m_hasHeldDetection)
            vec::move(marks, held, bins);
        else
            for (int k = 0; k < bins; ++k)
            {
                const float delta = marks[k] - held[k];
                // A rise is taken at once and only a fall is slowed, so held values stay between 0
                // and 1.
                held[k] += std::max(delta, 0.0f) + release * std::min(delta, 0.0f);
            }
        heldPeak = std::max(heldPeak, vec::max(held, bins));
    }
    m_hasHeldDetection = true;

    // Removal: the excess, limited to twice its smoothed value, where the
    // spread marks are; only bright removals pass the gate. Without any
    // held mark the removal is zero and the gate closed.
    bool gateClosed = true;
    if (heldPeak > 0.0f)
    {
        // Smoothing reaches K bins, so outside [first held - K, last held + K]
        // the spread marks are zero; only that span is smoothed (the excess
        // with K more on each side, which keeps its values exact there).
        const int reach = m_binSmoother.getTaps();
        // The sums run over all channels, so one centroid opens or closes the gate for all of them
        // together.
        double weighted = 0.0;
        double total = 0.0;
        for (int ch = 0; ch < channels; ++ch)
        {
            const float* held = m_heldDetection.getReadPointer(ch);
            float* v = m_removal.getWritePointer(ch);
            vec::zero(v, bins);
            int first = 0;
            while (first < bins && !(held[first] > 0.0f))
                ++first;
            if (first == bins)
                continue;
            int last = bins - 1;
            // Needs no lower bound, because the search above has already found a held bin.
            while (!(held[last] > 0.0f))
                --last;
            // With bins 100 to 110 held, a reach of 64 and 513 bins, the removal covers 36 to 174
            // and the excess is smoothed over 0 to 238. The upper ends are exclusive.
            const int lo = std::max(0, first - reach);
            const int hi = std::min(bins, last + reach + 1);
            const int wideLo = std::max(0, first - 2 * reach);
            const int wideHi = std::min(bins, last + 2 * reach + 1);
            float* spread = m_smoothed.getWritePointer(ch);
            float* smoothedExcess = m_smoothedExcess.getWritePointer(ch);
            m_binSmoother.apply(held + lo, spread + lo, hi - lo, m_extended.data());
            m_binSmoother.apply(m_excess.getReadPointer(ch) + wideLo, smoothedExcess + wideLo, wideHi - wideLo,
                                m_extended.data());
            const float* e = m_excess.getReadPointer(ch);
            for (int k = lo; k < hi; ++k)
                v[k] = std::min(e[k], 2.0f * smoothedExcess[k]) * spread[k];
            weighted += repair::laneDot(m_binFrequencies.getReadPointer(ch) + lo, v + lo, hi - lo);
            total += vec::sum(v + lo, hi - lo);
        }
        // The band weights are not applied yet, so the cuts do not move the centroid. Removals of
        // 0.3 at 4000 Hz and 0.7 at 8000 Hz give 6800 Hz, which opens a gate set to 6000 Hz.
        const double centroid = weighted / (total + 1e-6);
        gateClosed = m_detectionFrequency.getValue() > centroid;
    }

    m_historyIndex = c + 1;
    // For the first two frames the middle slot still holds only the zeros from reset, so there is
    // no frame to put out.
    if (c < h / 2)
        return nullptr;
    const bool solo = m_soloNoise.getValue();
    // Frames 2 and 3 pass unaltered because the oldest slot is not filled yet. Bypass is tested
    // only here, so history and held marks stay current while it is on.
    const bool pass = bypass || c + 1 < h;
    // Points straight into the ring; that slot is overwritten three frames later.
    if (pass || (gateClosed && !solo))
        return &middleSpectrum;
    prepare(m_result, channels, bins);
    for (int ch = 0; ch < channels; ++ch)
    {
        std::complex<float>* out = m_result.getWritePointer(ch);
        if (gateClosed)
        {
            vec::zero(out, bins); // solo: nothing removed
            continue;
        }
        const float* mid = middle.getReadPointer(ch);
        const float* w = m_bandWeighting.getReadPointer(ch);
        const float* v = m_removal.getReadPointer(ch);
        const std::complex<float>* x = middleSpectrum.getReadPointer(ch);
        for (int k = 0; k < bins; ++k)
        {
            // With a magnitude of 1, a removal of 0.5 and a weight of 0.8, the normal gain is 0.6
            // and the solo gain 0.4, so the two outputs add up to the input. A bin of zero
            // magnitude yields zero rather than a division by zero.
            const float removed = w[k] * v[k];
            const float kept = mid[k] - removed;
            out[k] = mid[k] > 0.0f ? x[k] * ((solo ? removed : kept) / mid[k]) : 0.0f;
        }
    }
    return &m_result;
}
} // namespace velk::audio
