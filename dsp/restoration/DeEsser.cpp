/*
 * Turns down the energy of a frequency band in each short-time spectrum when that band dominates
 * the sound and its level passes a threshold. setFormat sizes the frames and every work buffer,
 * and then the base class hands each frame to processFrameSpectrum. That method splits the
 * magnitudes into a band part and a remainder, lowers the band part, and applies the change as
 * real gains so that the phases survive. The same magnitudes feed a decaying analyser, which
 * getSpectra maps to display width. The processing lock guards the analyser and work buffers that
 * these calls share.
 */
#include "dsp/restoration/DeEsser.h"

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

DeEsser::DeEsser() : FrameSpectrumProcessor(1)
{
    // This is compared with the RMS of band-weighted bin magnitudes over the whole frame, not with
    // a sample peak level.
    m_threshold.initialize("Threshold level", "dB", -100.0f, 0.0f, -60.0f, 1, ProcessorParameter::Linear);
    m_reduction.initialize("Reduction", "dB", 0.0f, 24.0f, 12.0f, 1, ProcessorParameter::Linear);
    m_tame.initialize("Tame", "dB", 0.0f, 24.0f, 0.0f, 1, ProcessorParameter::Linear);
    m_lowerFrequency.initialize("Lower frequency", "Hz", 20.0f, 20000.0f, 5000.0f, 1,
                                ProcessorParameter::Logarithmic);
    m_lowerSlope.initialize("Lower slope", "dB/oct.", 6.0f, 48.0f, 12.0f, 1, ProcessorParameter::Linear);
    m_upperFrequency.initialize("Upper frequency", "Hz", 20.0f, 20000.0f, 15000.0f, 1,
                                ProcessorParameter::Logarithmic);
    m_upperSlope.initialize("Upper slope", "dB/oct.", 6.0f, 48.0f, 12.0f, 1, ProcessorParameter::Linear);
    m_channelLinking.initialize("Channel linking", "%", 0.0f, 100.0f, 100.0f, 1, ProcessorParameter::Linear);
    m_audition.initialize("Audition", "", false);
    setParameterSlot(ThresholdIndex, &m_threshold);
    setParameterSlot(ReductionIndex, &m_reduction);
    setParameterSlot(TameIndex, &m_tame);
    // The four band parameters must keep adjacent slots, because processFrameSpectrum looks for
    // band changes by the index range from LowerFrequencyIndex to UpperSlopeIndex.
    setParameterSlot(LowerFrequencyIndex, &m_lowerFrequency);
    setParameterSlot(LowerSlopeIndex, &m_lowerSlope);
    setParameterSlot(UpperFrequencyIndex, &m_upperFrequency);
    setParameterSlot(UpperSlopeIndex, &m_upperSlope);
    setParameterSlot(ChannelLinkingIndex, &m_channelLinking);
    setParameterSlot(AuditionIndex, &m_audition);
}

DeEsser::~DeEsser() = default;

// Returns false when no frame length is accepted for the formats. The order matters: old frames
// are dropped, sizes set, windows built from those sizes, queues primed, and then the per-bin
// buffers made. The lock is recursive, so the nested reset() calls can take it again.
bool DeEsser::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    const Lock lock(getProcessingLock());
    BaseAudioProcessor::setFormat(input, output);
    // Unequal channel counts would leave the synthesis without rows for the
    // extra channels: refused like the rates.
    const int n = repair::acceptedFrameLength(input, output, 25.0);
    if (n == 0)
        return false;
    const int channels = input.getNumOfChannels();
    reset();
    m_sampleRate = input.sampleRate;
    m_fftSize = n;
    m_frameLength = n;
    // Four hops per frame also meet the N >= 3H condition of the base's asymmetric low-latency
    // window.
    m_hopSize = n / 4;
    generateWindows();
    // The second reset is needed because the priming zeros depend on the new hop, overlap count
    // and synthesis offset, which are final only after generateWindows().
    reset();

    const int bins = n / 2 + 1;
    // Bin k stands for k * rate / n Hz, from 0 up to half the rate. For example, with n = 2048 at
    // 48000 Hz, bin 256 is 6000 Hz.
    m_binFrequencies.resize(size_t(bins));
    for (int k = 0; k < bins; ++k)
        m_binFrequencies[size_t(k)] = float(double(k) * input.sampleRate / double(n));
    m_binFrequencyRows = Signal32(channels, bins);
    for (int c = 0; c < channels; ++c)
        std::copy(m_binFrequencies.begin(), m_binFrequencies.end(), m_binFrequencyRows.getWritePointer(c));
    m_magnitude = Signal32(channels, bins);
    m_sibilant = Signal32(channels, bins);
    m_processed = Signal32(channels, bins);
    m_result = ComplexSignal32(channels, bins);
    m_ratio = Signal32(channels, bins);
    m_meanRatio = Signal32(1, bins);
    // Needs m_binFrequencies filled. Doing it here has the weights ready before the first frame,
    // which recomputes them only after a band parameter or the shape changes.
    updateBandResponse(channels, bins);
    // A new shape starts the analyser again from the first frame.
    if (m_inputSpectrum.getNumOfChannels() != channels || m_inputSpectrum.getNumOfSamples() != bins ||
        m_outputSpectrum.getNumOfChannels() != channels || m_outputSpectrum.getNumOfSamples() != bins)
    {
        m_inputSpectrum = Signal32(channels, bins);
        m_outputSpectrum = Signal32(channels, bins);
        m_analyserEmpty = true;
    }
    return true;
}

// Clears the frame queues but leaves the analyser spectra alone, so the display keeps its last
// state across a reset.
void DeEsser::reset()
{
    const Lock lock(getProcessingLock());
    BaseSpectralProcessor::flush();
}

// Computes the band weight for arbitrary frequencies into a new signal, independently of the
// per-frame buffers. An empty list gives a signal of length 0.
Signal32 DeEsser::getBandFilterResponse(const std::vector<float>& frequencies) const
{
    // Orders are the slopes over 3 and both magnitudes are squared.
    const Signal32 low = Butterworth::evaluateHighPassFilter(frequencies, m_lowerFrequency.getValue(),
                                                             m_lowerSlope.getValue() / 3.0f, 0.0f);
    const Signal32 high = Butterworth::evaluateLowPassFilter(frequencies, m_upperFrequency.getValue(),
                                                             m_upperSlope.getValue() / 3.0f, 0.0f);
    const int n = int(frequencies.size());
    Signal32 w(1, n);
    for (int i = 0; i < n; ++i)
    {
        const float a = low.getReadPointer(0)[i];
        const float b = high.getReadPointer(0)[i];
        w.getWritePointer(0)[i] = a * a * b * b;
    }
    return w;
}

// Fills row 0 with the weight of each bin and copies it to the other channels, so any row may
// stand for all of them.
void DeEsser::updateBandResponse(int channels, int bins)
{
    // Orders are the slopes over 3 and both magnitudes are squared, as in
    // getBandFilterResponse.
    Butterworth::evaluateHighPassFilter(m_binFrequencies, m_lowerFrequency.getValue(), m_lowerSlope.getValue() / 3.0f,
                                        0.0f, m_lowerEdge);
    Butterworth::evaluateLowPassFilter(m_binFrequencies, m_upperFrequency.getValue(), m_upperSlope.getValue() / 3.0f,
                                       0.0f, m_upperEdge);
    repair::prepare(m_bandResponse, channels, bins);
    const float* low = m_lowerEdge.getReadPointer(0);
    const float* high = m_upperEdge.getReadPointer(0);
    float* w = m_bandResponse.getWritePointer(0);
    for (int k = 0; k < bins; ++k)
        w[k] = low[k] * low[k] * high[k] * high[k];
    for (int c = 1; c < channels; ++c)
        vec::move(w, m_bandResponse.getWritePointer(c), bins);
}

// Follows the input and processed magnitudes with instant rise and slow fall. It reads m_magnitude
// and m_processed, so both must already hold the current frame.
void DeEsser::updateAnalyser(int channels, int bins)
{
    // Without a stored spectrum of this shape there is nothing to fall from, so the current frame
    // is taken as it is.
    const bool fresh = m_analyserEmpty || m_inputSpectrum.getNumOfChannels() != channels ||
                       m_inputSpectrum.getNumOfSamples() != bins || m_outputSpectrum.getNumOfChannels() != channels ||
                       m_outputSpectrum.getNumOfSamples() != bins;
    if (fresh)
    {
        m_analyserEmpty = false;
        repair::prepare(m_inputSpectrum, channels, bins);
        repair::prepare(m_outputSpectrum, channels, bins);
        for (int c = 0; c < channels; ++c)
        {
            vec::move(m_magnitude.getReadPointer(c), m_inputSpectrum.getWritePointer(c), bins);
            vec::move(m_processed.getReadPointer(c), m_outputSpectrum.getWritePointer(c), bins);
        }
        return;
    }
    // Fall factor per hop for a decay of 48 dB per second. With a hop of 512 at 48000 Hz, one hop
    // is 0.512 dB, so a is about 0.943.
    const float a = float(std::pow(10.0, -48.0 * getHopSize() / (20.0 * m_sampleRate)));
    // Readers receive mapped copies, so the analyser is updated in place.
    const auto follow = [a, bins](const float* now, float* stored) {
        for (int k = 0; k < bins; ++k)
        {
            const float d = now[k] - stored[k];
            // A rise adds the full difference and lands on the new value. A fall gives a * stored
            // + (1 - a) * now, so it approaches the new value and never undershoots it.
            stored[k] += std::max(d, 0.0f) + (1.0f - a) * std::min(d, 0.0f);
        }
    };
    for (int c = 0; c < channels; ++c)
    {
        follow(m_magnitude.getReadPointer(c), m_inputSpectrum.getWritePointer(c));
        follow(m_processed.getReadPointer(c), m_outputSpectrum.getWritePointer(c));
    }
}

// Measures the frame, derives one gain for all channels, then builds per-bin ratios. The result is
// either the input itself or m_result, which is overwritten by the next frame.
const ComplexSignal32* DeEsser::processFrameSpectrum(const ComplexSignal32& spectrum, const Signal32& frame, bool bypass)
{
    (void)frame;
    const Lock lock(getProcessingLock());
    const int channels = spectrum.getNumOfChannels();
    const int bins = spectrum.getNumOfSamples();
    const int n = getFftSize();
    // A spectrum that does not match the configured size, or has more channels than the work
    // buffers have rows, passes through untouched. Fewer channels are accepted.
    if (channels < 1 || n <= 0 || bins != n / 2 + 1 || channels > m_magnitude.getNumOfChannels())
        return &spectrum;

    // The band range is consumed first and its result kept. The wider range below is consumed with
    // its result dropped, since the remaining parameters are read afresh each frame.
    const bool bandChanged = consumeParametersModified(LowerFrequencyIndex, UpperSlopeIndex);
    if (bandChanged || m_bandResponse.getNumOfChannels() != channels || m_bandResponse.getNumOfSamples() != bins)
        updateBandResponse(channels, bins);
    consumeParametersModified(0, AuditionIndex);

    double weighted = 0.0;
    double total = 0.0;
    for (int c = 0; c < channels; ++c)
    {
        float* m = m_magnitude.getWritePointer(c);
        vec::magnitudes(spectrum.getReadPointer(c), m, bins);
        weighted += repair::laneDot(m_binFrequencyRows.getReadPointer(c), m, bins);
        total += vec::sum(m, bins);
    }
    // Magnitude-weighted mean frequency over all channels. The small constant makes silence give 0
    // Hz instead of a division by zero.
    const double centroid = weighted / (total + 1e-6);
    const int centroidBin = std::clamp(int(centroid * n / m_sampleRate), 0, bins - 1);
    // The band weight at the centroid scales the whole frame's band part. A frame whose centre
    // lies far below the band, such as a vowel, is hardly touched even if it has some energy
    // inside the band.
    const float centroidWeight = m_bandResponse.getReadPointer(0)[centroidBin];

    double energy = 0.0;
    for (int c = 0; c < channels; ++c)
    {
        const float* w = m_bandResponse.getReadPointer(c);
        const float* m = m_magnitude.getReadPointer(c);
        float* s = m_sibilant.getWritePointer(c);
        for (int k = 0; k < bins; ++k)
            s[k] = w[k] * m[k] * centroidWeight;
        energy += repair::laneDot(s, s, bins);
    }
    const double rms = std::sqrt(energy / (double(channels) * bins));
    // Silence has no logarithm, so the level is floored at -196 dB.
    const double level = rms > 0.0 ? std::max(20.0 * std::log10(rms), -196.0) : -196.0;
    const double threshold = m_threshold.getValue();
    // Lowers the level to the threshold, but by no more than the reduction. With threshold -60 and
    // reduction 12, a level of -50 goes to -60, -40 goes to -52, and -70 stays, which gives a gain
    // of 1.
    const double target = std::max(level - m_reduction.getValue(), std::min(threshold, level));
    // Limit above which single bins count as peaks. Above the threshold the first term is below
    // the level, so the RMS wins; below it target equals level, and the term is the threshold
    // itself.
    const float theta = float(std::max(std::pow(10.0, (threshold + target - level) / 20.0), rms));
    // This is the share of the excess that gets removed, despite the name: 0 dB gives 0 and leaves
    // peaks alone, 6 dB gives about 0.5.
    const float tameKeep = 1.0f - float(std::pow(10.0, -m_tame.getValue() / 20.0));
    const float gain = float(std::pow(10.0, (target - level) / 20.0));
    for (int c = 0; c < channels; ++c)
    {
        const float* m = m_magnitude.getReadPointer(c);
        const float* s = m_sibilant.getReadPointer(c);
        float* mo = m_processed.getWritePointer(c);
        for (int k = 0; k < bins; ++k)
        {
            const float excess = std::max(s[k] - theta, 0.0f);
            // The part outside the band stays at full level. With m = 1, s = 0.8, theta = 0.2, a
            // share of 0.5 and gain 0.5, the excess is 0.6 and the result is 0.2 + 0.5 * (0.8 -
            // 0.3) = 0.45.
            mo[k] = (m[k] - s[k]) + gain * (s[k] - excess * tameKeep);
        }
    }
    // Runs before the bypass return, so the display keeps moving during bypass. It shows the
    // processed magnitudes before channel linking and audition.
    updateAnalyser(channels, bins);
    if (bypass)
        return &spectrum;

    // Gain ratios per bin, linked across channels. The output keeps the
    // input phases: Mo e^{j phi} is X times the real gain Mo / M.
    const float linking = m_channelLinking.getValue();
    const bool audition = m_audition.getValue();
    for (int c = 0; c < channels; ++c)
    {
        const float* m = m_magnitude.getReadPointer(c);
        const float* mo = m_processed.getReadPointer(c);
        float* g = m_ratio.getWritePointer(c);
        // Both branches keep a silent bin from dividing by zero and give it a ratio of 0.
        if (linking > 0.0f)
            for (int k = 0; k < bins; ++k)
                g[k] = mo[k] / (m[k] + 1e-12f);
        else
            for (int k = 0; k < bins; ++k)
                g[k] = m[k] > 0.0f ? mo[k] / m[k] : 0.0f;
    }
    if (linking > 0.0f)
    {
        float* mean = m_meanRatio.getWritePointer(0);
        vec::move(m_ratio.getReadPointer(0), mean, bins);
        for (int c = 1; c < channels; ++c)
            vec::addInPlace(m_ratio.getReadPointer(c), mean, bins);
        vec::mulC(mean, 1.0f / float(channels), mean, bins);
        for (int c = 0; c < channels; ++c)
        {
            float* g = m_ratio.getWritePointer(c);
            // Linking is a percentage, hence the factor 0.01. Ratios of 0.5 and 1.0 both become
            // 0.75 at 100 %, and 0.625 and 0.875 at 50 %.
            for (int k = 0; k < bins; ++k)
                g[k] = (linking * mean[k] + (100.0f - linking) * g[k]) * 0.01f;
        }
    }
    prepare(m_result, channels, bins);
    for (int c = 0; c < channels; ++c)
    {
        const std::complex<float>* x = spectrum.getReadPointer(c);
        const float* g = m_ratio.getReadPointer(c);
        std::complex<float>* out = m_result.getWritePointer(c);
        if (audition)
            for (int k = 0; k < bins; ++k)
                out[k] = x[k] * (1.0f - g[k]);
        else
            for (int k = 0; k < bins; ++k)
                out[k] = x[k] * g[k];
    }
    return &m_result;
}

// Returns the input and processed spectra resampled to width points, or two empty signals before
// the first analysed frame or for a width below 1.
std::pair<Signal32, Signal32> DeEsser::getSpectra(int width)
{
    const int bins = getFftSize() / 2 + 1;
    if (width != m_displayWidth || bins != m_displayBins)
    {
        m_displayWidth = width;
        m_displayBins = bins;
        const double half = m_sampleRate / 2.0;
        const double top = half > 0.0 ? std::log10(half) : 3.0;
        if (width > 0 && bins > 0 && half > 0.0)
            m_displayScale.createInterpolationMap(bins, width, [half, top](double p) {
                // Logarithmic axis from 1000 Hz to half the sample rate, given as a fraction of
                // that half. At 48000 Hz, p = 0 gives 1000 / 24000, p = 0.5 about 4899 / 24000,
                // and p = 1 gives 1.
                return std::pow(10.0, 3.0 + p * (top - 3.0)) / half;
            });
    }
    const Lock lock(getProcessingLock());
    if (!m_analyserEmpty && m_inputSpectrum.getNumOfSamples() > 0 && m_outputSpectrum.getNumOfSamples() > 0 &&
        width > 0)
        return { m_displayScale.apply(m_inputSpectrum), m_displayScale.apply(m_outputSpectrum) };
    // Never the analyser's own buffers: they are updated in place.
    return { Signal32(), Signal32() };
}
} // namespace velk::audio
