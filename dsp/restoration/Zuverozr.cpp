/*
 * Reduces noise by scaling each bin of a short-time spectrum according to how far its magnitude
 * stands above a noise threshold. setFormat chooses the frame size, builds the band maps and
 * allocates buffers; process then feeds blocks to the spectral base, with an optional mid/side
 * conversion around it. For a frame, processFrameSpectrum applies pending parameter changes,
 * obtains thresholds from m_estimator, and passes magnitudes through computeGains and applyGains.
 * Dynamic mode differs from the others in holding back one frame, so that the following frame can
 * influence the thresholds. m_thresholds, the gain history and the held frame carry over between
 * frames and are touched under the recursive processing lock.
 */
#include "dsp/restoration/Zuverozr.h"

#include "core/PropertyContainer.h"
#include "core/dsp/IirFilter.h"
#include "core/vector/DspOps.h"
#include "core/vector/VectorOps.h"
#include "dsp/restoration/FrameSizing.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velk::audio
{
namespace
{
using Lock = std::lock_guard<std::recursive_mutex>;

// -192 dB: the lowest threshold and change denominator.
const float thresholdFloor = static_cast<float>(std::pow(10.0, -9.6));
// Number of bands, evenly spaced on the Bark scale, in which the gains are smoothed.
constexpr int bandCount = 128;

// Amplitude decibels to a linear factor: -48 dB gives about 0.004, 0 dB gives 1.
float decibelsToGain(float decibels)
{
    return static_cast<float>(std::pow(10.0, decibels / 20.0));
}
} // namespace

Zuverozr::Zuverozr() : FrameSpectrumProcessor(1)
{
    m_reduction.initialize("Reduction", "dB", -15.0f, 15.0f, 0.0f, 1);
    m_softKnee.initialize("Soft-Knee", "%", 1.0f, 100.0f, 30.0f, 1);
    m_maximumAttenuation.initialize("Maximum Attenuation", "dB", -48.0f, 0.0f, -48.0f, 1);
    m_reactionTime.initialize("Reaction Time", "ms", 0.0f, 500.0f, 100.0f, 0);
    m_noiseProfileMode.initialize("Noise Profile Mode", "", {"Adaptive", "Static", "Learn", "Dynamic"}, 0.0f);
    m_estimationMode.initialize("Estimation Mode", "", {"Broadband", "Combined"}, 0.0f);
    m_adaptationTime.initialize("Adaptation Time", "s", 0.01f, 5.0f, 1.0f, 2);
    m_midSide.initialize("MS Mode", "", false);
    m_soloNoise.initialize("Solo Noise", "", false);
    m_emphasis.initialize("Emphasis", "", false);
    m_lowShelfFrequency.initialize("Low Shelf Frequency", "Hz", 20.0f, 20000.0f, 100.0f, 0,
                                   ProcessorParameter::Logarithmic);
    m_lowShelfGain.initialize("Low Shelf Gain", "dB", -12.0f, 12.0f, 0.0f, 0);
    m_lowShelfSlope.initialize("Low Shelf Slope", "dB/oct.", 3.0f, 96.0f, 12.0f, 0);
    m_lowMidFrequency.initialize("Low Mid Frequency", "Hz", 20.0f, 20000.0f, 500.0f, 0,
                                 ProcessorParameter::Logarithmic);
    m_lowMidGain.initialize("Low Mid Gain", "dB", -12.0f, 12.0f, 0.0f, 0);
    m_lowMidBandwidth.initialize("Low Mid Bandwidth", "Oct.", 0.1f, 3.0f, 1.0f, 2);
    m_highMidFrequency.initialize("High Mid Frequency", "Hz", 20.0f, 20000.0f, 2000.0f, 0,
                                  ProcessorParameter::Logarithmic);
    m_highMidGain.initialize("High Mid Gain", "dB", -12.0f, 12.0f, 0.0f, 0);
    m_highMidBandwidth.initialize("High Mid Bandwidth", "Oct.", 0.1f, 3.0f, 1.0f, 2);
    m_highShelfFrequency.initialize("High Shelf Frequency", "Hz", 20.0f, 20000.0f, 8000.0f, 0,
                                    ProcessorParameter::Logarithmic);
    m_highShelfGain.initialize("High Shelf Gain", "dB", -12.0f, 12.0f, 0.0f, 0);
    m_highShelfSlope.initialize("High Shelf Slope", "dB/oct.", 3.0f, 96.0f, 12.0f, 0);
    // The position in this list becomes the parameter index. It has to agree with the index
    // constants used in setParameterValue and updateState, and the shelf and peak parameters must
    // stay together, because updateState tests them as one range.
    ProcessorParameter* list[] = {
        &m_reduction,         &m_softKnee,         &m_maximumAttenuation, &m_reactionTime,     &m_noiseProfileMode,
        &m_estimationMode,    &m_adaptationTime,   &m_midSide,            &m_soloNoise,        &m_emphasis,
        &m_lowShelfFrequency, &m_lowShelfGain,     &m_lowShelfSlope,      &m_lowMidFrequency,  &m_lowMidGain,
        &m_lowMidBandwidth,   &m_highMidFrequency, &m_highMidGain,        &m_highMidBandwidth, &m_highShelfFrequency,
        &m_highShelfGain,     &m_highShelfSlope,
    };
    for (int i = 0; i < int(std::size(list)); ++i)
        setParameterSlot(i, list[i]);
}

Zuverozr::~Zuverozr() = default;

// The mode is stored as a float parameter. Rounding and clamping keep the cast inside the four
// modes: 2.6 becomes 3, 7 becomes 3 and -1 becomes 0.
Zuverozr::NoiseProfileMode Zuverozr::profileMode() const
{
    const long v = std::lround(m_noiseProfileMode.getValue());
    return static_cast<NoiseProfileMode>(std::clamp(v, 0L, 3L));
}

// Doubles as the test for whether a buffer holds anything: one that is unallocated or emptied to
// zero samples does not match a real frame.
bool Zuverozr::sameShape(const Signal32& a, int channels, int bins) const
{
    return a.getData() != nullptr && a.getNumOfChannels() == channels && a.getNumOfSamples() == bins;
}

// Forgets the thresholds along with the held frame, unlike reset, which leaves m_thresholds alone.
// It reads the frame length, so that must be set first; with length 0 there are no bins.
void Zuverozr::clearFrameState()
{
    // Emptied, keeping room for a frame of the format.
    const int channels = m_inputFormat.getNumOfChannels(), bins = getFrameLength() > 0 ? getFrameLength() / 2 + 1 : 0;
    for (Signal32* f : {&m_thresholds, &m_delayedMagnitudes, &m_previousThresholds, &m_thresholdsBefore})
        emptyWithRoom(*f, channels, bins);
    emptyWithRoom(m_delayedSpectrum, channels, bins);
}

bool Zuverozr::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    const Lock lock(getProcessingLock());
    // Has to be worked out before the base receives the new formats, since it compares them with
    // the current ones. A frame length of 0 means not configured yet and counts as a change.
    const bool changed = !(input == m_inputFormat) || !(output == m_outputFormat) || getFrameLength() == 0;
    const int channels = input.getNumOfChannels();
    const double rate = input.sampleRate;
    // Aims at frames of 1/25 s: 48000 / 25 = 1920, which gives 2048, and a quarter of that, 512,
    // is the hop. A rate that is not finite gives 0, and sizes below 4 are refused below because
    // the hop would become 0.
    const int fftSize = std::isfinite(rate) ? nearestPowerOfTwo(std::floor(rate / 25.0)) : 0;
    if (!BaseAudioProcessor::setFormat(input, output) || channels != output.getNumOfChannels()
        || rate != output.sampleRate || channels <= 0 || fftSize < 4)
    {
        // Unconfigured: the base passes the input through.
        m_frameLength = 0;
        clearFrameState();
        return false;
    }
    // The same formats again mean a restart of the stream: state is cleared, but buffers, maps and
    // thresholds are kept.
    if (!changed)
    {
        reset();
        return true;
    }
    m_fftSize = fftSize;
    m_frameLength = fftSize;
    m_hopSize = fftSize / 4;
    generateWindows();
    BaseSpectralProcessor::reset();

    const int hop = fftSize / 4;
    m_estimator.reserveWindow(m_adaptationTime.getMaxValue());
    m_estimator.setFormat(input, fftSize, hop);
    const int bins = fftSize / 2 + 1;
    // The gain average spans at most the longest reaction time.
    const auto averaged = static_cast<std::size_t>(
        std::ceil(m_reactionTime.getMaxValue() * rate / (hop * 1000.0)) + 2);
    // At 48 kHz with a hop of 512, the longest reaction time of 500 ms spans 46.875 frames, so
    // ceil(48.875) = 49 entries are reserved. averageGainFactors trims the history to at most 47
    // and then pushes one more, which stays within that.
    m_historyWeights.reserve(averaged);
    m_gainHistory.reserve(averaged, channels, bins);
    m_binFrequencies.resize(static_cast<std::size_t>(bins));
    for (int i = 0; i < bins; ++i)
        m_binFrequencies[static_cast<std::size_t>(i)] = static_cast<float>(i * rate / fftSize);

    const HertzToBarkValueMapping bark;
    const double nyquist = rate / 2.0;
    const double zmax = std::max(0.0, bark.forward(nyquist));
    // Both maps work on positions from 0 to 1. This one goes from a band's place on the Bark axis
    // to its place among the bins, the next one the opposite way, so applying them in turn brings
    // gains back to the bin layout.
    m_bandMap.createInterpolationMap(bins, bandCount, [&](double u) { return bark.inverse(u * zmax) / nyquist; });
    m_binMap.createInterpolationMap(bandCount, bins, [&](double v) { return bark.forward(v * nyquist) / zmax; });
    // A raised cosine over 13 bands, centred on index 6. The raw weights sum to 6.5, so after
    // division the centre weight is 1 / 6.5, about 0.154, and the total is 1: equal gains pass
    // through the smoothing at the same level.
    Signal32 kernel(channels, 13);
    double sum = 0.0;
    for (int i = 0; i < 13; ++i)
        sum += 0.5 + 0.5 * std::cos(2.0 * std::numbers::pi * (i - 6) / 13.0);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < 13; ++i)
            kernel.getWritePointer(c)[i]
                = static_cast<float>((0.5 + 0.5 * std::cos(2.0 * std::numbers::pi * (i - 6) / 13.0)) / sum);
    m_bandSmoothing.setImpulseResponse(kernel);

    // The converter is set up for two channels, which matches the channel test in process.
    if (channels == 2)
    {
        m_midSideConverter.setFormat(input, output);
        m_midSideConverter.setupMidSideConverter();
    }
    clearFrameState();
    // Needs the bin frequencies filled in above. Later changes to the shelf and peak parameters
    // are picked up by updateState.
    m_emphasisGains = getEmphasisGains(m_binFrequencies);
    reset();
    reserveConversions();
    reserveFrameBuffers(channels, bins);
    return true;
}

// Brings the per-frame buffers to their full shape in advance, so that the first frames do not
// have to allocate them while audio is running. The gains are set to 1 to give the trial run
// defined input.
void Zuverozr::reserveFrameBuffers(int channels, int bins)
{
    for (Signal32* s : {&m_magnitudes, &m_newThresholds, &m_raisedThresholds, &m_rawGains, &m_combinedGains,
                        &m_gains, &m_envelope, &m_narrowBandMask})
        prepare(*s, channels, bins);
    prepare(m_output, channels, bins);
    // The band path's outputs and scratch take their shapes from one run of
    // it (the smoothing starts afresh on every run).
    for (int c = 0; c < channels; ++c)
        std::fill_n(m_rawGains.getWritePointer(c), bins, 1.0f);
    m_bandMap.apply(m_rawGains, m_bandGains);
    m_bandSmoothing.applyDirectly(m_bandGains, true, m_smoothedBands);
    m_binMap.apply(m_smoothedBands, m_smoothedGains);
}

void Zuverozr::setEstimatedBlockSize(int samples)
{
    const Lock lock(getProcessingLock());
    BaseSpectralProcessor::setEstimatedBlockSize(samples);
    // Follows the base call because reserveConversions reads the estimate back through
    // getEstimatedBlockSize.
    reserveConversions();
}

// Sizes the two block pools used by process. Without a frame length or a known block length there
// is nothing to size yet, so it returns and is called again from setFormat, setEstimatedBlockSize
// or process.
void Zuverozr::reserveConversions()
{
    m_blockLengths.prepareFor(getEstimatedBlockSize());
    const int frame = getFrameLength();
    if (frame <= 0 || m_blockLengths.longest() < 1)
        return;
    // The spectral base queues copies of its own, so a converted block is
    // free again once the base returns: the caller's, the next and a spare.
    const int longest = std::max(m_blockLengths.longest(), BlockLengthRange::preparedShortest);
    m_midSideInputs.reserve(3, std::max(2, m_inputFormat.getNumOfChannels()), longest);
    // Output blocks can be longer than input blocks by up to one frame, hence the added frame
    // length.
    m_midSideOutputs.reserve(2, 2, longest + frame);
}

ProcessingInfo Zuverozr::getProcessingInfo() const
{
    ProcessingInfo info = BaseSpectralProcessor::getProcessingInfo();
    // Dynamic mode outputs the previous frame, which delays the signal by one hop: 512 samples at
    // 48 kHz.
    info.outputLatency = profileMode() == NoiseProfileMode::Dynamic ? getHopSize() : 0;
    return info;
}

void Zuverozr::setParameterValue(int index, float value, const void* sender, bool notify)
{
    // Value 1 is Static. When coming from Adaptive, the thresholds reached so far are handed to
    // the estimator as the fixed profile, so the reduction carries on from the noise just
    // measured. This must precede the base call, because profileMode still has to report the old
    // mode.
    if (index == NoiseProfileModeIndex && std::lround(value) == 1)
    {
        const Lock lock(getProcessingLock());
        if (profileMode() == NoiseProfileMode::Adaptive && m_thresholds.getNumOfSamples() > 0)
            m_estimator.setFromNoiseMagnitudes(m_thresholds, m_inputFormat.sampleRate);
    }
    const bool wasDynamic = profileMode() == NoiseProfileMode::Dynamic;
    BaseSpectralProcessor::setParameterValue(index, value, sender, notify);
    // Entering or leaving Dynamic changes the latency reported by getProcessingInfo; switches
    // among the other modes do not.
    if (wasDynamic != (profileMode() == NoiseProfileMode::Dynamic))
        notifyLatencyChanged();
}

// Clears what belongs to the running stream. m_thresholds is kept, and the estimator is reset in
// Adaptive and Learn but not in Static or Dynamic, so a fixed profile survives a restart.
void Zuverozr::reset()
{
    const Lock lock(getProcessingLock());
    BaseSpectralProcessor::flush();
    m_gainHistory.clear();
    m_envelopeStarted = false;
    // processFrameSpectrum counts from here to decide when the estimator may start to analyse.
    m_frameCounter = 0;
    m_previousTotal = 0.0f;
    // A frame held back from before the reset must not reach the next stream.
    const int channels = m_inputFormat.getNumOfChannels(), bins = getFrameLength() > 0 ? getFrameLength() / 2 + 1 : 0;
    for (Signal32* f : {&m_delayedMagnitudes, &m_previousThresholds, &m_thresholdsBefore})
        emptyWithRoom(*f, channels, bins);
    emptyWithRoom(m_delayedSpectrum, channels, bins);
    const NoiseProfileMode mode = profileMode();
    if (mode == NoiseProfileMode::Adaptive || mode == NoiseProfileMode::Learn)
        m_estimator.reset();
}

// Runs the base either on a mid/side version of the block or on a private copy of it. The lock is
// recursive, which lets methods holding it call others that take it again, as setFormat does with
// reset.
Signal32 Zuverozr::process(const Signal32& block, bool bypass)
{
    const Lock lock(getProcessingLock());
    // An output block is at most a block and a frame.
    if (m_blockLengths.note(block.getNumOfSamples()))
        reserveConversions();
    if (m_midSide.getValue() && block.getNumOfChannels() == 2 && getFrameLength() > 0)
    {
        // Both conversions write into pooled blocks: the input queue and the
        // caller hold theirs until they let go.
        const auto convert = [this](const Signal32& in, SignalBlockPool& pool) {
            // Used when the pool has no free block or the input is empty. The result is the same,
            // at the price of a new buffer.
            Signal32 fresh;
            Signal32* out = in.getNumOfSamples() > 0 ? pool.find(in.getNumOfChannels(), in.getNumOfSamples()) : nullptr;
            m_midSideConverter.convertInto(in, out != nullptr ? *out : fresh);
            return out != nullptr ? *out : fresh;
        };
        const Signal32 midSide = convert(block, m_midSideInputs);
        // Thresholds, gains and noise estimates refer to mid and side here, not to left and right;
        // the same converter turns the result back afterwards.
        const Signal32 processed = BaseSpectralProcessor::process(midSide, bypass);
        return convert(processed, m_midSideOutputs);
    }
    // The queue holds a copy of its own, so that the caller's buffer is free
    // again for the caller's next block.
    if (!bypass && getFrameLength() > 0 && block.getNumOfSamples() > 0)
        if (Signal32* own = m_midSideInputs.find(block.getNumOfChannels(), block.getNumOfSamples()))
        {
            for (int c = 0; c < block.getNumOfChannels(); ++c)
                std::copy_n(block.getReadPointer(c), block.getNumOfSamples(), own->getWritePointer(c));
            // When the pool has no free block, the lookup yields null and the caller's block is
            // passed on directly below.
            return BaseSpectralProcessor::process(*own, bypass);
        }
    return BaseSpectralProcessor::process(block, bypass);
}

// Runs at the start of a frame, so parameter changes reach the estimator between frames and not in
// the middle of one. Each consume call reports whether a parameter changed and clears that mark.
void Zuverozr::updateState()
{
    if (consumeParameterModified(AdaptationTimeIndex))
        m_estimator.setAdaptationTime(m_adaptationTime.getValue());
    const bool profileChanged = consumeParameterModified(NoiseProfileModeIndex);
    const bool estimationChanged = consumeParameterModified(EstimationModeIndex);
    if (profileChanged || estimationChanged)
    {
        switch (profileMode())
        {
            case NoiseProfileMode::Dynamic: m_estimator.setEstimationMode(NoiseEstimationMode{1}); break;
            // Learn and Adaptive start from an empty estimate when the mode changes. Static leaves
            // the estimator as it is, which keeps a profile that was learned, loaded or captured.
            case NoiseProfileMode::Learn:
                m_estimator.reset();
                m_estimator.setEstimationMode(NoiseEstimationMode{0});
                break;
            case NoiseProfileMode::Adaptive:
                m_estimator.reset();
                m_estimator.setEstimationMode(
                    NoiseEstimationMode{std::lround(m_estimationMode.getValue()) == 1 ? 3 : 2});
                break;
            case NoiseProfileMode::Static: break;
        }
    }
    if (consumeParametersModified(LowShelfFrequencyIndex, HighShelfSlopeIndex))
        m_emphasisGains = getEmphasisGains(m_binFrequencies);
    // Clears the marks of the parameters that are read directly each frame, such as the reduction
    // or the knee, which need no action here.
    consumeParametersModified(0, parameterCount - 1);
}

// Fills m_thresholds for the modes that work without delay. Learn sets them to zero, since it
// gathers a profile and passes the signal through. Dynamic is left to processFrameSpectrum, which
// combines three frames.
void Zuverozr::updateThresholds(const Signal32& magnitudes)
{
    switch (profileMode())
    {
        case NoiseProfileMode::Adaptive: m_estimator.getAdaptiveNoiseMagnitudes(m_thresholds); return;
        case NoiseProfileMode::Static: m_thresholds = m_estimator.getNoiseMagnitudes(); return;
        case NoiseProfileMode::Learn:
        {
            const int channels = magnitudes.getNumOfChannels(), bins = magnitudes.getNumOfSamples();
            prepare(m_thresholds, channels, bins);
            for (int c = 0; c < channels; ++c)
                std::fill_n(m_thresholds.getWritePointer(c), bins, 0.0f);
            return;
        }
        case NoiseProfileMode::Dynamic: break;
    }
}

// Maps magnitude over threshold through a tanh curve onto gains between the maximum attenuation b
// and 1. At a soft knee of 30 %, k is 3.33 and scale is 1.6 * 1.414 = 2.26: a bin at 2.26 times
// its threshold gets the midpoint between b and 1, one at twice that almost 1, and a silent bin
// almost b. Thresholds must be above zero, as they divide; computeGains applies a floor for that.
void Zuverozr::createGainFactors(const Signal32& x, const Signal32& thresholds, Signal32& gains) const
{
    const float k = 100.0f / std::clamp(m_softKnee.getValue(), 1.0f, 100.0f);
    const float b = decibelsToGain(m_maximumAttenuation.getValue());
    const float scale = (1.0f + 2.0f / k) * std::numbers::sqrt2_v<float>;
    const int n = x.getNumOfSamples();
    prepare(gains, x.getNumOfChannels(), n);
    for (int c = 0; c < x.getNumOfChannels(); ++c)
    {
        const float* v = x.getReadPointer(c);
        const float* t = thresholds.getReadPointer(c);
        float* g = gains.getWritePointer(c);
        // The knee's argument, its tanh in place, then the gain.
        for (int i = 0; i < n; ++i)
            g[i] = k * (v[i] / (scale * t[i]) - 1.0f);
        vec::tanh(g, g, n);
        for (int i = 0; i < n; ++i)
            g[i] = b + (1.0f - b) * (0.5f * (1.0f + g[i]));
    }
}

// Smooths the gains over past frames, with fewer frames the more the level changes. At 100 ms, 48
// kHz and a hop of 512, a is 9.375. A steady level (change 0) averages over 9 past frames, change
// 1 leaves 9.375 / 10.375, rounded to 1, and change 2 leaves none, so onsets are not smeared.
void Zuverozr::averageGainFactors(const Signal32& gains, float change)
{
    const double a = m_reactionTime.getValue() * m_inputFormat.sampleRate / (getHopSize() * 1000.0);
    const int n = static_cast<int>(std::nearbyint(a / (change * a + 1.0)));
    m_averagedFrames = n;
    // Drops the oldest frames first, so a sudden level change discards the history for good rather
    // than just skipping it once.
    while (static_cast<int>(m_gainHistory.size()) > n)
        m_gainHistory.popFront();
    Signal32& out = m_gains;
    prepare(out, gains.getNumOfChannels(), gains.getNumOfSamples());
    // Starts at 1, the weight of the current frame, which is not in the history yet.
    double weightSum = 1.0;
    std::vector<float>& weights = m_historyWeights;
    weights.resize(m_gainHistory.size());
    for (std::size_t e = 0; e < m_gainHistory.size(); ++e)
    {
        // Index 0 is the oldest frame. The weights rise along half a cosine: with n = 9 and a full
        // history, from about 0.02 for the oldest to about 0.98 for the newest. Dividing by the
        // sum keeps the average right while the history is still filling.
        weights[e] = static_cast<float>(0.5 - 0.5 * std::cos((e + 1) * std::numbers::pi / (n + 1)));
        weightSum += weights[e];
    }
    const auto norm = static_cast<float>(1.0 / weightSum);
    for (int c = 0; c < gains.getNumOfChannels(); ++c)
    {
        float* o = out.getWritePointer(c);
        std::copy_n(gains.getReadPointer(c), gains.getNumOfSamples(), o);
        for (std::size_t e = 0; e < m_gainHistory.size(); ++e)
        {
            const float* h = m_gainHistory[e].getReadPointer(c);
            for (int i = 0; i < gains.getNumOfSamples(); ++i)
                o[i] += weights[e] * h[i];
        }
        for (int i = 0; i < gains.getNumOfSamples(); ++i)
            o[i] *= norm;
    }
    // The unaveraged gains are stored, after the average is taken. Storing the averaged ones would
    // smooth them again on each frame and stretch the reaction time.
    m_gainHistory.pushBack(gains);
}

// Raises the thresholds, derives a gain per bin, smooths those over Bark bands, mixes the two by
// the narrow-band mask and averages over time. Both inputs must have the same shape. The returned
// reference is m_gains, which the next call overwrites.
const Signal32& Zuverozr::computeGains(const Signal32& x, const Signal32& thresholds)
{
    const int channels = x.getNumOfChannels();
    const int bins = x.getNumOfSamples();
    const float raise = decibelsToGain(m_reduction.getValue());
    // The shape test skips the emphasis when no curve for this layout exists, instead of reading
    // past its end.
    const bool emphasis = m_emphasis.getValue() && sameShape(m_emphasisGains, channels, bins);
    Signal32& t = m_raisedThresholds;
    prepare(t, channels, bins);
    for (int c = 0; c < channels; ++c)
    {
        const float* src = thresholds.getReadPointer(c);
        const float* e = emphasis ? m_emphasisGains.getReadPointer(c) : nullptr;
        float* dst = t.getWritePointer(c);
        for (int i = 0; i < bins; ++i)
        {
            // NaN from a loaded profile falls to the floor as well.
            float v = src[i] > thresholdFloor ? src[i] : thresholdFloor;
            // The floor comes first and the reduction gain second, so a reduction of -15 dB can
            // still bring the threshold below the floor, yet not to zero.
            v *= raise;
            dst[i] = e != nullptr ? v * e[i] : v;
        }
    }
    createGainFactors(x, t, m_rawGains);
    const Signal32& g = m_rawGains;
    // Smoothing in bands evens out gains that jump from bin to bin, which would otherwise be heard
    // as short isolated tones.
    m_bandMap.apply(g, m_bandGains);
    m_bandSmoothing.applyDirectly(m_bandGains, true, m_smoothedBands);
    m_binMap.apply(m_smoothedBands, m_smoothedGains);
    const Signal32& smoothed = m_smoothedGains;
    m_estimator.getNarrowBandMask(m_narrowBandMask);
    const Signal32& mask = m_narrowBandMask;
    // A mask of another shape is ignored, and the smoothed gains are used everywhere.
    const bool masked = sameShape(mask, channels, bins);
    Signal32& combined = m_combinedGains;
    prepare(combined, channels, bins);
    double total = 0.0;
    for (int c = 0; c < channels; ++c)
    {
        const float* gs = smoothed.getReadPointer(c);
        const float* gi = g.getReadPointer(c);
        const float* m = masked ? mask.getReadPointer(c) : nullptr;
        float* o = combined.getWritePointer(c);
        const float* v = x.getReadPointer(c);
        for (int i = 0; i < bins; ++i)
        {
            // Where the mask is 1, the bin keeps its own sharp gain; where it is 0, the smoothed
            // one applies. With a mask of 0.25, a smoothed gain of 0.8 and a raw gain of 0.2, the
            // result is 0.6 + 0.05 = 0.65.
            o[i] = m != nullptr ? gs[i] * (1.0f - m[i]) + gi[i] * m[i] : gs[i];
            total += v[i];
        }
    }
    const auto s = static_cast<float>(total);
    // Level change relative to the mean of both frames, from 0 to 2: going from 10 to 30 gives 2 *
    // 20 / 40 = 1. The floor avoids 0 / 0 in silence. After a reset the previous total is 0, so a
    // first audible frame gives 2 and is not averaged.
    const float change = 2.0f * std::fabs(s - m_previousTotal) / std::max(s + m_previousTotal, thresholdFloor);
    m_previousTotal = s;
    averageGainFactors(combined, change);
    return m_gains;
}

// Solo plays what is normally removed: a gain of 0.3 becomes 0.7, so the two outputs add up to the
// input. The result is m_output, which the next frame overwrites.
const ComplexSignal32& Zuverozr::applyGains(const ComplexSignal32& spectrum, const Signal32& gains)
{
    const bool solo = m_soloNoise.getValue();
    prepare(m_output, spectrum.getNumOfChannels(), spectrum.getNumOfSamples());
    for (int c = 0; c < spectrum.getNumOfChannels(); ++c)
    {
        const std::complex<float>* x = spectrum.getReadPointer(c);
        const float* a = gains.getReadPointer(c);
        std::complex<float>* y = m_output.getWritePointer(c);
        for (int i = 0; i < spectrum.getNumOfSamples(); ++i)
            y[i] = x[i] * (solo ? std::max(1.0f - a[i], 0.0f) : a[i]);
    }
    return m_output;
}

// Returns either the input spectrum itself, when nothing is to be changed, or m_output. The
// magnitudes are computed in every mode and also in bypass, since the estimator and the displayed
// envelope need them.
const ComplexSignal32* Zuverozr::processFrameSpectrum(const ComplexSignal32& spectrum, const Signal32&, bool bypass)
{
    updateState();
    const int channels = spectrum.getNumOfChannels();
    const int bins = spectrum.getNumOfSamples();
    prepare(m_magnitudes, channels, bins);
    for (int c = 0; c < channels; ++c)
        vec::magnitudes(spectrum.getReadPointer(c), m_magnitudes.getWritePointer(c), bins);
    const Signal32& magnitudes = m_magnitudes;
    const NoiseProfileMode mode = profileMode();
    // Skips the first frame length / hop frames after a reset, 2048 / 512 = 4, because these can
    // still overlap the start of the stream and would distort the noise estimate.
    if ((mode == NoiseProfileMode::Adaptive || mode == NoiseProfileMode::Learn)
        && m_frameCounter >= getFrameLength() / std::max(1, getHopSize()))
        m_estimator.analyze(magnitudes);

    const ComplexSignal32* output = &spectrum;
    if (mode == NoiseProfileMode::Dynamic)
    {
        // The frame held back is copied, never shared: the base and this
        // processor rewrite their buffers in place.
        if (!sameShape(m_delayedMagnitudes, channels, bins))
        {
            // On the first frame in this mode nothing is held back yet, so the current frame
            // stands in for its predecessor. The shape test also catches a change of layout.
            copyInto(magnitudes, m_delayedMagnitudes);
            copyInto(spectrum, m_delayedSpectrum);
        }
        m_estimator.getDynamicNoiseMagnitudes(magnitudes, m_newThresholds);
        const Signal32& t = m_newThresholds;
        // Missing earlier thresholds are filled with the oldest ones available, which leaves the
        // maximum below unaffected by them.
        if (!sameShape(m_previousThresholds, channels, bins))
            copyInto(t, m_previousThresholds);
        if (!sameShape(m_thresholdsBefore, channels, bins))
            copyInto(m_previousThresholds, m_thresholdsBefore);
        const bool usable = sameShape(t, channels, bins);
        if (usable)
        {
            // The held frame is the middle one of three: p holds its own thresholds, r those
            // before it and q those after it. Taking the largest, 0.5 from 0.2, 0.5 and 0.3, lets
            // a rise in noise take effect one frame early and last one frame longer.
            prepare(m_thresholds, channels, bins);
            for (int c = 0; c < channels; ++c)
            {
                const float* p = m_previousThresholds.getReadPointer(c);
                const float* q = t.getReadPointer(c);
                const float* r = m_thresholdsBefore.getReadPointer(c);
                float* o = m_thresholds.getWritePointer(c);
                for (int i = 0; i < bins; ++i)
                    o[i] = std::max(std::max(p[i], q[i]), r[i]);
            }
        }
        else
            m_thresholds.setSize(m_thresholds.getNumOfChannels(), 0);
        // The thresholds move on by one frame: before <- previous <- new.
        std::swap(m_thresholdsBefore, m_previousThresholds);
        // The order of the two swaps matters. The first moves the previous thresholds to before;
        // this one moves the new ones to previous and leaves the oldest buffer in m_newThresholds
        // for the next frame to overwrite. From here on t refers to that old buffer and must not
        // be read.
        std::swap(m_previousThresholds, m_newThresholds);
        // Bypass still outputs the held frame, so the delay stays the same and switching bypass
        // does not shift the signal in time.
        if (bypass || !usable)
            copyInto(m_delayedSpectrum, m_output);
        else
            applyGains(m_delayedSpectrum, computeGains(m_delayedMagnitudes, m_thresholds));
        output = &m_output;
        // The current frame replaces the held one only after the output has been made from it.
        copyInto(magnitudes, m_delayedMagnitudes);
        copyInto(spectrum, m_delayedSpectrum);
    }
    else
    {
        updateThresholds(magnitudes);
        // Learn, bypass and thresholds of another shape leave the output pointing at the input
        // spectrum, so the frame passes unchanged.
        if (!(mode == NoiseProfileMode::Learn || bypass || !sameShape(m_thresholds, channels, bins)))
            output = &applyGains(spectrum, computeGains(magnitudes, m_thresholds));
    }

    // The first frame after a reset is taken over as it is, so the envelope does not have to climb
    // out of old values.
    if (!m_envelopeStarted || !sameShape(m_envelope, channels, bins))
    {
        copyInto(magnitudes, m_envelope);
        m_envelopeStarted = true;
    }
    else
    {
        // Rising magnitudes are followed at once, falling ones at up to 96 dB per second. With a
        // hop of 512 at 48 kHz a frame lasts 10.67 ms, which is 1.024 dB and a factor g of about
        // 0.889.
        const auto g = static_cast<float>(std::pow(10.0, -96.0 * getHopSize() / m_inputFormat.sampleRate / 20.0));
        for (int c = 0; c < channels; ++c)
        {
            float* e = m_envelope.getWritePointer(c);
            const float* m = magnitudes.getReadPointer(c);
            for (int i = 0; i < bins; ++i)
                e[i] = m[i] >= e[i] ? m[i] : g * e[i] + (1.0f - g) * m[i];
        }
    }
    ++m_frameCounter;
    return output;
}

// Multiplies the responses of two shelves and two peaks at the given frequencies and writes the
// same curve to each channel. Without frequencies it returns an empty signal, which fails the
// shape test in computeGains and turns the emphasis off.
Signal32 Zuverozr::getEmphasisGains(const std::vector<float>& f) const
{
    const int channels = std::max(1, m_inputFormat.getNumOfChannels());
    if (f.empty())
        return Signal32();
    // The slope is given in dB per octave and divided by 6, as a Butterworth filter gains 6 dB per
    // octave with each order: 12 dB per octave becomes 2.
    const Signal32 low = Butterworth::evaluateLowShelfFilter(f, m_lowShelfGain.getValue(), m_lowShelfFrequency.getValue(),
                                                             m_lowShelfSlope.getValue() / 6.0f, 0.0f);
    const Signal32 lowMid = Butterworth::evaluatePeakFilter(f, m_lowMidGain.getValue(), m_lowMidFrequency.getValue(),
                                                            m_lowMidBandwidth.getValue(), 2.0f);
    const Signal32 highMid = Butterworth::evaluatePeakFilter(f, m_highMidGain.getValue(), m_highMidFrequency.getValue(),
                                                             m_highMidBandwidth.getValue(), 2.0f);
    const Signal32 high = Butterworth::evaluateHighShelfFilter(f, m_highShelfGain.getValue(),
                                                               m_highShelfFrequency.getValue(),
                                                               m_highShelfSlope.getValue() / 6.0f, 0.0f);
    const int n = static_cast<int>(f.size());
    Signal32 out(channels, n);
    for (int i = 0; i < n; ++i)
    {
        const float v = low.getReadPointer(0)[i] * lowMid.getReadPointer(0)[i] * highMid.getReadPointer(0)[i]
                        * high.getReadPointer(0)[i];
        for (int c = 0; c < channels; ++c)
            out.getWritePointer(c)[i] = v;
    }
    return out;
}

// Applies the same reduction gain and emphasis as computeGains, so the returned curve follows the
// thresholds used on the signal, apart from the floor. It is empty as long as there are no
// thresholds.
Signal32 Zuverozr::getCurrentNoiseThresholds() const
{
    const Lock lock(getProcessingLock());
    if (m_thresholds.getData() == nullptr || m_thresholds.getNumOfSamples() <= 0)
        return Signal32();
    const float raise = decibelsToGain(m_reduction.getValue());
    const int channels = m_thresholds.getNumOfChannels();
    const int bins = m_thresholds.getNumOfSamples();
    const bool emphasis = m_emphasis.getValue() && sameShape(m_emphasisGains, channels, bins);
    Signal32 out(channels, bins);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < bins; ++i)
            out.getWritePointer(c)[i] = m_thresholds.getReadPointer(c)[i] * raise
                                        * (emphasis ? m_emphasisGains.getReadPointer(c)[i] : 1.0f);
    return out;
}

// Returns the envelope kept by processFrameSpectrum, with its instant rise and slow fall, or an
// empty signal until a frame has been processed since the last reset.
Signal32 Zuverozr::getInputMagnitudes() const
{
    const Lock lock(getProcessingLock());
    // A copy: a shared buffer would make the next frame allocate its own.
    Signal32 copy;
    if (m_envelopeStarted)
        copyInto(m_envelope, copy);
    return copy;
}

NoiseHistogram* Zuverozr::getNoiseHistogram() const
{
    return m_estimator.getNoiseHistogram();
}

// Takes over ownership of the histogram. The thresholds are refreshed at once, so
// getCurrentNoiseThresholds reflects the new profile before the next frame is processed.
void Zuverozr::setNoiseHistogram(std::unique_ptr<NoiseHistogram> histogram)
{
    const Lock lock(getProcessingLock());
    m_estimator.setNoiseHistogram(std::move(histogram));
    m_thresholds = m_estimator.getNoiseMagnitudes();
}

// sampleRate belongs to the table of magnitudes and is passed on to the estimator; it may differ
// from the rate being processed.
void Zuverozr::setNoiseMagnitudes(const Signal32& magnitudes, double sampleRate)
{
    const Lock lock(getProcessingLock());
    m_estimator.setFromNoiseMagnitudes(magnitudes, sampleRate);
    m_thresholds = m_estimator.getNoiseMagnitudes();
}

// The leading 64-bit marker tells a stored histogram from a plain table of magnitudes. A false
// return happens before the estimator is given anything, so the current profile and thresholds
// stay in use.
bool Zuverozr::loadHistogramFromStream(files::InputStream& in)
{
    const Lock lock(getProcessingLock());
    std::uint64_t marker = 0;
    if (!in.readValue(marker))
        return false;
    if (marker == histogramMarker)
    {
        auto histogram = NoiseHistogram::readFromStream(in);
        if (histogram == nullptr)
            return false;
        m_estimator.setNoiseHistogram(std::move(histogram));
    }
    else if (marker == magnitudeTableMarker)
    {
        std::int32_t version = 0;
        if (!in.readValue(version))
            return false;
        if (version == 1)
        {
            std::int32_t channels = 0, bins = 0;
            if (!in.readValue(channels) || !in.readValue(bins) || channels <= 0 || bins <= 0)
                return false;
            // Multiplied in 64 bits, since two 32-bit counts could overflow. A table of 2 channels
            // by 1025 bins has 2050 values and needs 8200 bytes.
            const long long values = static_cast<long long>(channels) * bins;
            const long long remaining = in.getRemaining();
            // Refuses sizes above 2^26 values and tables larger than the rest of the stream before
            // any memory is taken. A negative remaining count means the length is unknown, in
            // which case the second test does not apply.
            if (values > (1LL << 26) || (remaining >= 0 && values * 4 > remaining))
                return false;
            // Row by row, so that a stream of unknown length is bounded by
            // what arrives.
            std::vector<float> rows;
            for (int c = 0; c < channels; ++c)
            {
                // Grows by one channel at a time and reads into the new tail, so a large count in
                // the header costs memory only as far as data follows.
                rows.resize(rows.size() + static_cast<std::size_t>(bins));
                if (!in.readFully(rows.data() + rows.size() - static_cast<std::size_t>(bins), bins * 4))
                    return false;
            }
            Signal32 table(channels, bins);
            for (int c = 0; c < channels; ++c)
                std::copy_n(rows.data() + static_cast<std::size_t>(c) * static_cast<std::size_t>(bins), bins,
                            table.getWritePointer(c));
            // The table carries no sample rate of its own, so its values are taken to be at the
            // current input rate.
            m_estimator.setFromNoiseMagnitudes(table, m_inputFormat.sampleRate);
        }
    }
    else
        return false;
    m_thresholds = m_estimator.getNoiseMagnitudes();
    return true;
}

// Writes the marker that loadHistogramFromStream looks for and then the histogram's state. The
// result is false if a write fails or the estimator has no histogram.
bool Zuverozr::writeHistrogramToStream(files::OutputStream& out) const
{
    const Lock lock(getProcessingLock());
    if (!out.writeValue(histogramMarker))
        return false;
    const NoiseHistogram* h = m_estimator.getNoiseHistogram();
    return h != nullptr && h->writeStateToStream(out);
}
} // namespace velk::audio
