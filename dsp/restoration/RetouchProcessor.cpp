/*
 * Scales the bins of short-time spectra so that their magnitudes move toward a reference, and
 * turns the phases of reduced bins toward a reference frame's pattern. setFormat fixes frame size,
 * windows and buffers; setFilterGeometry and setReferenceSignal supply the region and the target,
 * and processFrameSpectrum then converts one spectrum at a time into gains and output. A
 * successful setFormat drops the stored reference spectrum, so it has to be supplied again
 * afterwards. The frame position moves on by one hop per spectrum and selects the slice of the
 * region's mask. The public setters and the frame method share the processing lock.
 */
#include "dsp/restoration/RetouchProcessor.h"

#include "dsp/restoration/FrameSizing.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace velk::audio
{
namespace
{
using Lock = std::lock_guard<std::recursive_mutex>;
} // namespace

RetouchProcessor::RetouchProcessor() : FrameSpectrumProcessor(1)
{
    m_strength.initialize("Strength", "%", 0.0f, 100.0f, 0.0f, 1);
    m_direction.initialize("Direction", "", { "Reference frame", "Reference frequency" }, Direction::ReferenceFrame);
    m_method.initialize("Method", "", { "Attenuate", "Attenuate or boost" }, Method::Attenuate);
    m_frequencyScale.initialize("FrequencyScale", "", { "Mel", "Logarithmic", "Linear", "Bark" },
                                FrequencyScale::Linear);
    setParameterSlot(StrengthIndex, &m_strength);
    setParameterSlot(DirectionIndex, &m_direction);
    setParameterSlot(MethodIndex, &m_method);
    setParameterSlot(FrequencyScaleIndex, &m_frequencyScale);
}

RetouchProcessor::~RetouchProcessor() = default;

bool RetouchProcessor::formatUsable() const
{
    return m_inputFormat.getNumOfChannels() > 0 && m_inputFormat.sampleRate > 0.0;
}

// Builds the mask anew from the region, format, frequency scale and frame sizes. The scale
// parameter is read at this point, so a new value takes effect with the next build. Callers first
// make sure that the format is usable and a frame length is set. The bin count is that of a real
// transform: 2048 samples give 1025 bins.
void RetouchProcessor::rebuildMask()
{
    m_mask = std::make_unique<TimeFrequencyMask>(m_region, m_inputFormat, m_frequencyScale.getValue(),
                                                 getFftSize() / 2 + 1, getHopSize());
}

bool RetouchProcessor::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    const Lock lock(getProcessingLock());
    BaseAudioProcessor::setFormat(input, output);
    if (input.getNumOfChannels() != output.getNumOfChannels() || input.sampleRate != output.sampleRate)
        return false;
    // Frames of about 40 ms, hop a quarter of them.
    const int length = frameLengthFor(input.sampleRate, 25.0, 4);
    if (length == 0)
        return false;
    // The three sizes must be in place before the windows and the mask are made, since rebuildMask
    // reads the FFT size and the hop.
    m_fftSize = length;
    m_frameLength = length;
    m_hopSize = length / 4;
    generateWindows();
    reset();
    if (formatUsable())
        rebuildMask();
    // cos^2(pi k / 7), k = -3 .. 3, normalised to a sum of 1.
    const int channels = std::max(input.getNumOfChannels(), 1);
    Signal32 kernel(channels, 7);
    double sum = 0.0;
    // The seven squared cosines add up to 3.5, so the centre tap becomes 1 / 3.5, about 0.286, and
    // a flat row of gains keeps its level away from the ends.
    for (int k = -3; k <= 3; ++k)
        sum += std::pow(std::cos(M_PI * k / 7.0), 2.0);
    for (int c = 0; c < channels; ++c)
        for (int k = -3; k <= 3; ++k)
            kernel.getWritePointer(c)[k + 3] = float(std::pow(std::cos(M_PI * k / 7.0), 2.0) / sum);
    m_smoothing.setImpulseResponse(kernel);
    // The frame's gains, their smoothing and the output spectrum are made
    // here, not on the first frame.
    const int bins = length / 2 + 1;
    prepare(m_gains, channels, bins);
    prepare(m_output, channels, bins);
    m_smoothing.applyDirectly(Signal32(channels, bins, 1.0f), true, m_smoothedGains);
    // A stored reference belongs to the old bin count and channel count. Without it the reference
    // frame direction passes audio unchanged until a new one arrives; the reference frequency is
    // kept.
    m_referenceMagnitudes = Signal32();
    m_referencePhases = Signal32();
    m_referencePeakBins.clear();
    reset();
    return true;
}

void RetouchProcessor::setFilterGeometry(const TimeFrequencyGeometry& region)
{
    const Lock lock(getProcessingLock());
    // The region is kept even when no format is set yet; setFormat builds the mask from it later.
    m_region = region;
    if (formatUsable() && getFrameLength() > 0)
        rebuildMask();
}

void RetouchProcessor::setReferenceSignal(const Signal32& reference, float frequency)
{
    const Lock lock(getProcessingLock());
    // Stored before the size test below, so a call whose signal does not fit still updates the
    // frequency and leaves the earlier reference spectrum in place. NaN or infinity becomes 0,
    // which selects bin 0.
    m_referenceFrequency = std::isfinite(frequency) ? frequency : 0.0f;
    const int f = getFftSize();
    const int channels = m_inputFormat.getNumOfChannels();
    if (f <= 0 || reference.getNumOfSamples() != f || reference.getNumOfChannels() != channels || channels == 0)
        return;
    // Scaled exactly like an analysis frame.
    Signal32 windowed(channels, f);
    const Signal32& window = getAnalysisWindow();
    for (int c = 0; c < channels; ++c)
    {
        const float* w = window.getReadPointer(std::min(c, window.getNumOfChannels() - 1));
        const int n = window.getNumOfSamples();
        for (int k = 0; k < f; ++k)
            windowed.getWritePointer(c)[k] = reference.getReadPointer(c)[k] * (k < n ? w[k] : 0.0f);
    }
    ComplexSignal32 spectrum;
    m_transform.forwardReal(windowed, spectrum);
    const int bins = spectrum.getNumOfSamples();
    m_referenceMagnitudes = Signal32(channels, bins);
    m_referencePhases = Signal32(channels, bins);
    m_referencePeakBins.assign(size_t(channels), 0);
    for (int c = 0; c < channels; ++c)
    {
        float largest = 0.0f;
        for (int i = 0; i < bins; ++i)
        {
            const std::complex<float> x = spectrum.getReadPointer(c)[i];
            const float m = std::abs(x);
            m_referenceMagnitudes.getWritePointer(c)[i] = m;
            m_referencePhases.getWritePointer(c)[i] = std::arg(x);
            // The strict comparison keeps the lowest of equally large bins, and a silent reference
            // leaves the peak at bin 0.
            if (m > largest)
            {
                largest = m;
                m_referencePeakBins[size_t(c)] = i;
            }
        }
    }
}

bool RetouchProcessor::hasReferenceSpectrum() const
{
    const Lock lock(getProcessingLock());
    return m_referenceMagnitudes.getNumOfSamples() > 0;
}

void RetouchProcessor::setProcessingPosition(int64_t position)
{
    const Lock lock(getProcessingLock());
    m_framePosition = position;
}

const ComplexSignal32* RetouchProcessor::processFrameSpectrum(const ComplexSignal32& spectrum, const Signal32&, bool)
{
    const Lock lock(getProcessingLock());
    const int channels = spectrum.getNumOfChannels();
    const int bins = spectrum.getNumOfSamples();
    const Direction direction = m_direction.getValue();
    const bool haveReference = m_referenceMagnitudes.getNumOfChannels() == channels
                               && m_referenceMagnitudes.getNumOfSamples() == bins;
    // Nothing to pull toward: the frame passes as it is.
    if (direction == Direction::ReferenceFrame && !haveReference)
    {
        // A passed frame still uses up one hop; otherwise the mask would lag behind the audio once
        // a reference is set.
        m_framePosition += getHopSize();
        return &spectrum;
    }
    const float strength = m_strength.getValue() / 100.0f;
    const bool attenuateOnly = m_method.getValue() == Method::Attenuate;
    Signal32 mask;
    if (m_mask != nullptr && !m_region.isEmpty())
        mask = m_mask->getBinMask(m_framePosition);
    const float rate = float(m_inputFormat.sampleRate);
    // Clamped before the conversion: a huge frequency must not overflow int.
    const int q = int(std::clamp(float(getFftSize()) * m_referenceFrequency / rate, 0.0f, float(bins - 1)));

    prepare(m_gains, channels, bins);
    for (int c = 0; c < channels; ++c)
    {
        const std::complex<float>* x = spectrum.getReadPointer(c);
        const float* k = mask.getNumOfChannels() > 0 ? mask.getReadPointer(std::min(c, mask.getNumOfChannels() - 1))
                                                     : nullptr;
        const int maskBins = k != nullptr ? mask.getNumOfSamples() : 0;
        const float* reference = haveReference ? m_referenceMagnitudes.getReadPointer(c) : nullptr;
        const float fixed = std::abs(x[q]);
        float* g = m_gains.getWritePointer(c);
        for (int i = 0; i < bins; ++i)
        {
            const float m = std::abs(x[i]);
            // The reference row may be null here only in the reference frequency direction, which
            // does not read it; the other direction has already returned when there is none.
            const float r = direction == Direction::ReferenceFrequency ? fixed : reference[i];
            // Without a mask each bin gets full weight, while bins beyond the end of an existing
            // mask get none and keep gain 1.
            const float weight = k == nullptr ? 1.0f : (i < maskBins ? k[i] : 0.0f);
            if (m > 0.0f)
            {
                const float rho = attenuateOnly ? std::min(1.0f, r / m) : r / m;
                // The exponent blends on a logarithmic scale. With m = 0.8, r = 0.2, weight 1 and
                // strength 50 %, rho is 0.25 and the gain 0.5, so the output is 0.4, the geometric
                // mean of the two. Exponent 0 gives gain 1 even where the reference is 0.
                g[i] = std::pow(rho, weight * strength);
            }
            else
                g[i] = 1.0f;
        }
    }
    m_framePosition += getHopSize();
    if (attenuateOnly)
        m_smoothing.applyDirectly(m_gains, true, m_smoothedGains);
    const Signal32& gains = attenuateOnly ? m_smoothedGains : m_gains;

    prepare(m_output, channels, bins);
    for (int c = 0; c < channels; ++c)
    {
        const std::complex<float>* x = spectrum.getReadPointer(c);
        const float* g = gains.getReadPointer(c);
        std::complex<float>* y = m_output.getWritePointer(c);
        if (direction == Direction::ReferenceFrequency)
        {
            for (int i = 0; i < bins; ++i)
                y[i] = x[i] * g[i];
            continue;
        }
        const float* phases = m_referencePhases.getReadPointer(c);
        const int p = m_referencePeakBins[size_t(c)];
        // Turns the whole reference pattern by one angle so that it agrees with the frame at the
        // reference's strongest bin; the phase differences between bins are kept.
        const float anchor = std::arg(x[p]) - phases[p];
        for (int j = 0; j < bins; ++j)
        {
            const float t = std::abs(x[j]) * g[j];
            const float w = std::clamp(g[j], 0.0f, 1.0f);
            // Bins that are unchanged or boosted keep their own phase.
            if (w >= 1.0f)
            {
                y[j] = x[j] * g[j];
                continue;
            }
            float wrapped = phases[j] + anchor;
            wrapped -= float(2.0 * M_PI) * std::nearbyint(wrapped / float(2.0 * M_PI));
            // The gain doubles as the share of the bin's own phase: gain 0.25 takes a quarter from
            // the input and three quarters from the turned reference.
            const float phi = w * std::arg(x[j]) + (1.0f - w) * wrapped;
            y[j] = std::polar(t, phi);
        }
    }
    // The result lies in a member that the next frame overwrites.
    return &m_output;
}
} // namespace velk::audio
