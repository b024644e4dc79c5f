/*
 * Makes a reverb tail by shaping Gaussian noise in the frequency domain with a decaying envelope
 * of the input spectrum. process() queues the input, and runFrame analyses overlapping frames,
 * each a hop after the last, and lets processSpectrum update the envelope. synthesizeFrame later
 * turns the shaped noise back into samples and overlap-adds them into the output queue. The noise
 * spectra wait in a ring that is filled ahead of use, so the work of a hop can be spread over
 * several calls. setFormat has to succeed before sound comes out, and updatePass turns changed
 * parameters into curves at intervals. The recursive processing lock lets these methods call each
 * other while it is held.
 */
#include "dsp/reverb/RandomReverb.h"

#include "core/UUID.h"
#include "core/dsp/IirFilter.h"
#include "dsp/reverb/ReverbKernels.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <numbers>

namespace velk::audio
{
using namespace reverbkernels;

namespace
{
// Counted in seconds of processed audio, not in clock time.
constexpr double kUpdateInterval = 0.1;
// The 64-bit type holds every 32-bit seed and still leaves -1 free to mean that none is fixed.
std::atomic<int64_t> g_fixedSeed{-1};

// Read when setFormat sets up the generator, so a seed fixed later takes effect with the next
// setFormat. If the system gives no random bytes, the address of a local variable serves as the
// seed.
uint32_t nextSeed()
{
    const int64_t fixed = g_fixedSeed.load();
    if (fixed >= 0)
        return static_cast<uint32_t>(fixed);
    uint32_t seed = 0;
    if (!fillSystemRandom(&seed, sizeof seed))
        seed = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&seed));
    return seed;
}

bool isLowFrequency(const SpeakerDescription& d)
{
    return d.bandLimit > 0.0f;
}

// Filter order of a decay slope in percent per octave.
float slopeOrder(float percentPerOctave)
{
    return 20.0f * std::log10(1.0f - percentPerOctave / 100.0f) / -6.0f;
}

// Turns a time in percent into decibels, since the filter evaluation takes its gains that way: 50
// gives -6.02 and 200 gives 6.02.
float timeGain(float percent)
{
    return 20.0f * std::log10(percent / 100.0f);
}

// Doubles from 1 until n is reached, so the result is the smallest such power: 9600 gives 16384.
int largestPowerOfTwoNotBelow(int n)
{
    int p = 1;
    while (p < n)
        p *= 2;
    return p;
}
} // namespace

// The slack is room beyond the largest fill. The more of it there is, the more seldom back() has
// to move samples.
void RandomReverb::Fifo::configure(int channels, int capacity, int slack)
{
    rows.assign(static_cast<std::size_t>(channels),
                std::vector<float>(static_cast<std::size_t>(capacity + slack), 0.0f));
    start = count = 0;
}

// Returns where n new samples of channel c go, without counting them. The caller writes every
// channel with the same n and then raises count itself. All rows share start, so a move shifts all
// of them at once; it happens at the first channel, before anything is written past count that the
// move would lose. Pointers obtained earlier do not survive it.
float* RandomReverb::Fifo::back(int c, int n)
{
    if (rows.empty())
        return nullptr;
    if (start + count + n > static_cast<int>(rows[0].size()))
    {
        for (auto& row : rows)
            std::memmove(row.data(), row.data() + start, sizeof(float) * static_cast<std::size_t>(count));
        start = 0;
    }
    return rows[static_cast<std::size_t>(c)].data() + start + count;
}

// Only the counters change. Samples declared as held have to be written by the caller, as reset()
// does.
void RandomReverb::Fifo::clear(int held)
{
    start = 0;
    count = held;
}

void RandomReverb::Fifo::drop(int n)
{
    n = std::clamp(n, 0, count);
    start += n;
    // An emptied queue starts again at the front, which saves a later move.
    count -= n;
    if (count == 0)
        start = 0;
}

void RandomReverb::fixNoiseSeed(std::optional<uint32_t> seed)
{
    g_fixedSeed.store(seed.has_value() ? static_cast<int64_t>(*seed) : -1);
}

RandomReverb::RandomReverb()
{
    struct Own
    {
        int index;
        const char* name;
        float minimum, maximum, defaultValue;
    };
    const Own own[9] = {
        {reverb::Swirl, "Swirl", -100, 100, 0},
        {reverb::Bloom, "Bloom", 25, 200, 100},
        {reverb::Spread, "Spread", 0, 150, 100},
        {reverb::TailPanX, "Reverb Left/Right Pan", -100, 100, 0},
        {reverb::TailPanX + 1, "Reverb Back/Front Pan", -100, 100, 0},
        {reverb::TailPanX + 2, "Reverb Bottom/Top Pan", -100, 100, 0},
        {reverb::TailDivergenceX, "Reverb Left/Right Divergence", 0, 100, 100},
        {reverb::TailDivergenceX + 1, "Reverb Back/Front Divergence", 0, 100, 100},
        {reverb::TailDivergenceX + 2, "Reverb Bottom/Top Divergence", 0, 100, 100},
    };
    for (int i = 0; i < 9; ++i)
    {
        // The slots receive pointers to m_own, so these parameters must live as long as the slots
        // are used. Clearing the flags keeps the default values from being reported as changes.
        m_own[i].initialize(own[i].name, "%", own[i].minimum, own[i].maximum, own[i].defaultValue, 1);
        setParameterSlot(own[i].index, &m_own[i]);
        for (int reader = 0; reader < ProcessorParameter::maxModifiedReaders; ++reader)
            m_own[i].clearModified(reader);
    }
}

RandomReverb::~RandomReverb() = default;

int RandomReverb::getMinimumEarlyReflectionLength() const
{
    const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
    return m_hop + m_frame;
}

// Factor per hop that falls to a thousandth (-60 dB) within 0.8 s times bloom times room size.
// With both at 100 % and a hop of 0.05 s it is about 0.65. A span of zero gives 0.
float RandomReverb::bloomCoefficient() const
{
    const float span = 0.8f * value(reverb::Bloom) / 100.0f * value(reverb::RoomSize) / 100.0f;
    if (!(span > 0.0f) || m_rate <= 0.0)
        return 0.0f;
    return std::pow(1000.0f, -hopSeconds() / span);
}

// Broadband decay per hop, reaching -60 dB after the reverb time: for 2 s and a hop of 0.05 s it
// is about 0.841.
float RandomReverb::baseDecay() const
{
    if (m_rate <= 0.0)
        return 0.0f;
    return std::pow(1000.0f, -hopSeconds() / value(reverb::ReverbTime));
}

bool RandomReverb::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
    BaseAudioProcessor::setFormat(input, output);
    if (input.sampleRate != output.sampleRate || !(input.sampleRate > 0.0) || input.getNumOfChannels() == 0 ||
        output.getNumOfChannels() == 0)
        return false;

    const double r = input.sampleRate;
    m_rate = r;
    m_inputs = input.getNumOfChannels();
    m_outputs = output.getNumOfChannels();
    m_hop = static_cast<int>(std::nearbyint(0.05 * r)); // ties to even
    m_frame = 4 * m_hop;
    // At 48000 Hz the hop is 2400, the frame 9600, the transform 16384 and the number of bins
    // 8193; the logarithmic axis gets 2397 points.
    m_fftSize = largestPowerOfTwoNotBelow(m_frame);
    m_bins = m_fftSize / 2 + 1;
    m_logBins = static_cast<int>(std::nearbyint(512.0 * std::log10(r)));
    const int N = m_fftSize, L = m_frame, H = m_hop, B = m_bins, G = m_logBins;

    input.updateSpeakerDescriptions();
    output.updateSpeakerDescriptions();
    m_lowFrequencyIn.assign(static_cast<std::size_t>(m_inputs), false);
    m_lowFrequencyOut.assign(static_cast<std::size_t>(m_outputs), false);
    m_speakerX.assign(static_cast<std::size_t>(m_outputs), 0.0f);
    for (int c = 0; c < m_inputs; ++c)
        m_lowFrequencyIn[static_cast<std::size_t>(c)] = isLowFrequency(*input.speakerDescriptions[static_cast<std::size_t>(c)]);
    for (int c = 0; c < m_outputs; ++c)
    {
        const SpeakerDescription& d = *output.speakerDescriptions[static_cast<std::size_t>(c)];
        m_lowFrequencyOut[static_cast<std::size_t>(c)] = isLowFrequency(d);
        m_speakerX[static_cast<std::size_t>(c)] = d.x;
    }

    // The deviation sqrt(1 / L) gives the noise a power of 1 / L per sample.
    m_noiseGenerator.initializeGaussian(m_outputs, std::sqrt(1.0f / static_cast<float>(L)), 0.0f, nextSeed());
    m_overlap = Signal32(m_outputs, L, 0.0f);

    m_binFrequencies.resize(static_cast<std::size_t>(B));
    for (int k = 0; k < B; ++k)
        m_binFrequencies[static_cast<std::size_t>(k)] = static_cast<float>(k * r / N);

    // Logarithmic axis: position x stands for about nu^x - 1 Hz.
    const double nu = r / 2.0;
    const double logNu = std::log10(nu);
    // The two functions are inverses of each other. At 48000 Hz the middle of the logarithmic axis
    // is about 154 Hz, or 0.0064 of the linear one.
    m_linearToLog.createInterpolationMap(B, G, [nu, logNu](double x) { return (std::pow(10.0, x * logNu) - 1.0) / (nu - 1.0); });
    m_logToLinear.createInterpolationMap(G, B, [nu, logNu](double x) { return std::log10(1.0 + x * (nu - 1.0)) / logNu; });

    // Empty curves make the next updatePass compute both for the new bins, whatever the flags and
    // the interval say.
    m_decayCurve.clear();
    m_equalizerCurve.clear();
    // Room for the longer axis lets these vectors switch between bins and logarithmic points
    // without allocating while audio runs.
    for (auto* v : {&m_envelope, &m_spreadEnvelope, &m_decayCurve, &m_equalizerCurve, &m_inputEnvelope,
                    &m_mappedInput, &m_scratch, &m_env1, &m_env2, &m_decayTimes})
        v->reserve(static_cast<std::size_t>(std::max(B, G)));
    m_band = Signal32(1, B);
    m_levelResponse = Signal32(1, B);

    // Synthesis: Hann windows of 2H at hop H (they sum to 1) over the noise
    // window's first half, which they divide out; 1/L undoes the transforms'
    // scaling together with the noise level.
    m_synthesisWindow.assign(static_cast<std::size_t>(L), 0.0f);
    for (int i = 0; i < L / 2; ++i)
    {
        // The half-sample offset keeps the sine above zero at i = 0, so the division below is
        // defined.
        const auto hann = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (i + 0.5) / (L / 2)));
        const auto s = static_cast<float>(std::sin(std::numbers::pi * (i + 0.5) / N));
        m_synthesisWindow[static_cast<std::size_t>(i)] = (hann / s) * (1.0f / static_cast<float>(L));
    }
    m_noiseWindow.resize(static_cast<std::size_t>(N));
    for (int i = 0; i < N; ++i)
        m_noiseWindow[static_cast<std::size_t>(i)] = static_cast<float>(std::sin(std::numbers::pi * (i + 0.5) / N));
    // Zero past the frame: the transform's row is the frame and its padding.
    m_analysisWindow.assign(static_cast<std::size_t>(N), 0.0f);
    for (int i = 0; i < L; ++i)
        m_analysisWindow[static_cast<std::size_t>(i)] = static_cast<float>(std::sin(std::numbers::pi * (i + 0.5) / L));

    m_fft.allocate(N);
    m_outputFrame = Signal32(m_outputs, N, 0.0f);
    m_shaped = ComplexSignal32(m_outputs, B);
    for (auto& s : m_noiseSpectra)
        s = ComplexSignal32(m_outputs, B);
    // The input holds less than a frame between calls and gets at most a
    // hop at a time; the output at most three hops before a hop is taken.
    m_inputQueue.configure(m_inputs, L + 2 * H, 4 * H);
    m_outputQueue.configure(m_outputs, 4 * H, 4 * H);
    m_noiseQueue.configure(m_outputs, N, 4 * H);
    const int block = std::max(getEstimatedBlockSize(), 1);
    m_result = Signal32(m_outputs, block, 0.0f);

    // reset() already draws noise and transforms it, so the generator, windows, transform, spectra
    // and queues must be ready by now.
    reset();
    updateSwirlFilter();
    m_panning.setFormat(output);
    return true;
}

void RandomReverb::setEstimatedBlockSize(int samples)
{
    const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
    BaseAudioProcessor::setEstimatedBlockSize(samples);
    // The result block only grows here; a smaller estimate keeps the larger one.
    if (m_outputs > 0 && samples > 0 && (m_result.getData() == nullptr || m_result.getData()->length < samples))
        m_result = Signal32(m_outputs, samples, 0.0f);
}

// Puts the queues, the overlap and the envelopes back to silence but keeps their sizes. The noise
// generator is not seeded again, so its sequence carries on instead of repeating.
void RandomReverb::reset()
{
    const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
    std::fill(m_envelope.begin(), m_envelope.end(), 0.0f);
    std::fill(m_spreadEnvelope.begin(), m_spreadEnvelope.end(), 0.0f);
    m_lastUpdateTime = m_processedTime = 0.0;
    if (m_hop == 0)
        return;
    for (int c = 0; c < m_outputs; ++c)
        std::fill(m_overlap.getWritePointer(c), m_overlap.getWritePointer(c) + m_frame, 0.0f);
    m_outputQueue.clear(0);
    m_noiseQueue.clear(0);
    // The zero prefill: every call then finds at least its own length of
    // output, and the first output sample belongs to the first input sample.
    m_inputQueue.clear(m_hop + m_frame);
    for (auto& row : m_inputQueue.rows)
        std::fill(row.begin(), row.begin() + m_inputQueue.count, 0.0f);
    m_spectraFirst = m_spectraCount = 0;
    // A frame still waiting for synthesis is dropped together with its spectrum.
    m_synthesisDue = false;
    m_noiseChannel = 0;
    // Noise is prepared ahead for the first frames. Once the ring is full, a call returns at once.
    for (int i = 0; i < 3; ++i)
        generateNoiseSpectrum();
}

void RandomReverb::updateSwirlFilter()
{
    const float s = value(reverb::Swirl);
    m_smoothing = Kernel{};
    m_sharpening = Kernel{};
    m_smoothing.taps[0] = m_sharpening.taps[0] = 1.0f;
    if (s > 0.0f)
    {
        // The half width grows with the square of the setting, from 1 to 8. At 50 it is 2.75,
        // which makes 5 taps; at 100 it is 8, which makes 17, the outermost being 0.
        const double w = static_cast<float>(1.0 + 7.0 * (s / 100.0) * (s / 100.0));
        const int half = static_cast<int>(std::floor(w));
        m_smoothing.size = 2 * half + 1;
        float sum = 0.0f;
        for (int t = 0; t < m_smoothing.size; ++t)
        {
            const int i = std::abs(t - half);
            const float tap = i == 0 ? 1.0f : static_cast<float>(0.5 + 0.5 * std::cos(i * std::numbers::pi / w));
            m_smoothing.taps[static_cast<std::size_t>(t)] = tap;
            sum += tap;
        }
        // Dividing by the sum keeps a flat envelope at its level.
        for (int t = 0; t < m_smoothing.size; ++t)
            m_smoothing.taps[static_cast<std::size_t>(t)] /= sum;
    }
    else
    {
        m_sharpening.size = 3;
        // These taps also sum to 1. A setting of -50 gives -0.5, 2, -0.5, and 0 gives 0, 1, 0,
        // which changes nothing.
        m_sharpening.taps = {s / 100.0f, 1.0f - s / 50.0f, s / 100.0f};
    }
}

// Positions beyond either end repeat the end value, so the envelope does not sag there. src and
// dst must not overlap, as later outputs still read earlier inputs; callers therefore go through
// m_scratch.
void RandomReverb::applyKernel(const Kernel& k, const float* src, float* dst, int n)
{
    const int half = k.size / 2;
    for (int i = 0; i < n; ++i)
    {
        float acc = 0.0f;
        for (int t = 0; t < k.size; ++t)
            acc += k.taps[static_cast<std::size_t>(t)] * src[std::clamp(i - half + t, 0, n - 1)];
        dst[i] = acc;
    }
}

// Each output is a weighted sum of the source range its entry names, cut off at srcLength. dst is
// resized first, so it must not be the vector that src points into.
void RandomReverb::applyMap(const MapScale& map, const float* src, int srcLength, std::vector<float>& dst)
{
    const auto& entries = map.getEntries();
    dst.resize(entries.size());
    for (std::size_t j = 0; j < entries.size(); ++j)
    {
        const auto& e = entries[j];
        float acc = 0.0f;
        const int end = std::min(e.end, srcLength);
        for (int i = e.start; i < end; ++i)
            acc += e.weights[static_cast<std::size_t>(i - e.start)] * src[i];
        dst[j] = acc;
    }
}

// Starts every bin at the reverb time, multiplies in the magnitude of each enabled filter and
// turns the times into decay per hop. The filters therefore scale times, not levels: a shelf at 50
// % halves the decay time of its range.
void RandomReverb::computeDecayCurve()
{
    using namespace reverb;
    const float T0 = value(ReverbTime);
    std::vector<float>& T = m_decayTimes;
    T.assign(m_binFrequencies.size(), T0);
    Signal32& band = m_band;
    auto multiply = [&] {
        const float* b = band.getReadPointer(0);
        for (std::size_t k = 0; k < T.size(); ++k)
            T[k] *= b[k];
    };
    auto at = [&](int offset) { return value(DecaySet + offset); };
    const auto& f = m_binFrequencies;
    if (isOn(DecaySet + LowCutEnable))
    {
        Butterworth::evaluateHighPassFilter(f, at(LowCutFrequency), slopeOrder(at(LowCutSlope)), 0.0f, band);
        multiply();
    }
    if (isOn(DecaySet + LowShelfEnable))
    {
        Butterworth::evaluateLowShelfFilter(f, timeGain(at(DecayLowShelfTime)), at(LowShelfFrequency),
                                            slopeOrder(at(LowShelfSlope)), 0.0f, band);
        multiply();
    }
    if (isOn(DecaySet + PeakEnable))
    {
        Butterworth::evaluatePeakFilter(f, timeGain(at(DecayPeakTime)), at(PeakFrequency), at(PeakBandwidth),
                                        slopeOrder(at(PeakSlope)), band);
        multiply();
    }
    if (isOn(DecaySet + HighShelfEnable))
    {
        Butterworth::evaluateHighShelfFilter(f, timeGain(at(DecayHighShelfTime)), at(HighShelfFrequency),
                                             slopeOrder(at(HighShelfSlope)), 0.0f, band);
        multiply();
    }
    if (isOn(DecaySet + HighCutEnable))
    {
        Butterworth::evaluateLowPassFilter(f, at(HighCutFrequency), slopeOrder(at(HighCutSlope)), 0.0f, band);
        multiply();
    }

    const float h = hopSeconds();
    const float base = std::pow(1000.0f, -h / T0);
    m_decayCurve.resize(T.size());
    // The factor is relative to the broadband decay, which is applied separately. With T0 = 2 s
    // and a bin at 1 s, 0.708 / 0.841 gives 0.841; a bin lasting longer than T0 gets more than 1.
    // A time of zero ends the bin within one hop instead of dividing by zero.
    for (std::size_t k = 0; k < T.size(); ++k)
        m_decayCurve[k] = T[k] > 0.0f ? std::pow(1000.0f, -h / T[k]) / base : 0.0f;
    // The decay acts on the envelope, so its curve has to lie on the same axis. The level curve
    // stays on the bins because it is applied after the read-out.
    if (m_logFrequencyMode)
    {
        applyMap(m_linearToLog, m_decayCurve.data(), static_cast<int>(m_decayCurve.size()), m_scratch);
        m_decayCurve.assign(m_scratch.begin(), m_scratch.end());
    }
}

void RandomReverb::updatePass()
{
    using namespace reverb;
    // Changes are picked up at most once per interval, but an empty curve is filled without
    // waiting.
    if (!(m_processedTime - m_lastUpdateTime > kUpdateInterval) && !m_decayCurve.empty() && !m_equalizerCurve.empty())
        return;
    // Each flag is taken in one step; a value stored meanwhile stays flagged.
    const bool swirl = consumeParameterModified(Swirl);
    const bool time = consumeParameterModified(ReverbTime);
    const bool decay = consumeParametersModified(DecaySet, OutputSet - 1);
    const bool equalizer = consumeParametersModified(OutputSet, LateReverbParameterCount - 1);
    consumeParametersModified(0, SpectralParameterCount - 1); // read at every frame

    if (swirl)
        updateSwirlFilter();
    const bool on = value(Swirl) > 0.0f;
    // Crossing between positive swirl and the rest changes the axis of the envelope. The running
    // tail is mapped over so that it goes on sounding, and the decay curve is cleared because it
    // belongs to the old axis. The mode must be set before computeDecayCurve, which reads it.
    if (on != m_logFrequencyMode)
    {
        m_decayCurve.clear();
        m_logFrequencyMode = on;
        if (!m_envelope.empty())
        {
            applyMap(on ? m_linearToLog : m_logToLinear, m_envelope.data(), static_cast<int>(m_envelope.size()),
                     m_scratch);
            m_envelope.assign(m_scratch.begin(), m_scratch.end());
        }
    }
    if (m_decayCurve.empty() || time || decay)
        computeDecayCurve();
    if (equalizer || m_equalizerCurve.empty())
    {
        getEqFrequencyResponse(m_binFrequencies, m_levelResponse, m_band);
        const Signal32& response = m_levelResponse;
        m_equalizerCurve.assign(response.getReadPointer(0), response.getReadPointer(0) + response.getNumOfSamples());
    }
    m_lastUpdateTime = m_processedTime;
}

// Also finishes a spectrum that is half done: the channel index returns to 0 only when the last
// channel is through, or stays 0 when the ring is full.
void RandomReverb::generateNoiseSpectrum()
{
    do
        generateNoiseChannels();
    while (m_noiseChannel > 0);
}

void RandomReverb::generateNoiseChannels()
{
    if (m_spectraCount == kSpectra)
        return;
    // The first half of the channels, then the rest: the same draws in the
    // same order (channel by channel, like one generated block).
    const int N = m_fftSize;
    const int held = m_noiseQueue.count;
    const int begin = m_noiseChannel;
    // With 3 outputs the first step takes channels 0 and 1 and the second channel 2; a single
    // output is done in one step.
    const int end = begin == 0 ? (m_outputs + 1) / 2 : m_outputs;
    // A synthesis between the two steps moves the first index up and the count down by one, so
    // their sum still names the same slot.
    ComplexSignal32& spectrum = m_noiseSpectra[static_cast<std::size_t>((m_spectraFirst + m_spectraCount) % kSpectra)];
    for (int c = begin; c < end; ++c)
    {
        // The first spectrum draws N samples. Later ones find N - H held and draw one hop, so
        // successive spectra are overlapping windows of one continuous noise signal.
        if (held < N)
            m_noiseGenerator.fillVector(m_noiseQueue.back(c, N - held), N - held);
        m_fft.forwardWindowed(m_noiseQueue.front(c), m_noiseWindow.data(), spectrum.getWritePointer(c));
    }
    m_noiseChannel = end;
    if (end < m_outputs)
        return;
    m_noiseChannel = 0;
    // The queue is counted up only after the last channel, since both steps have to see the same
    // fill.
    m_noiseQueue.count = N;
    m_noiseQueue.drop(m_hop);
    ++m_spectraCount;
}

// Runs under the lock taken by runFrame, with the summed powers in m_inputEnvelope. It leaves the
// read-out envelope in m_env1 and, for a spread above 100, the finished spectra in m_shaped, both
// for synthesizeFrame.
void RandomReverb::processSpectrum(const ComplexSignal32& z)
{
    using namespace reverb;
    const int B = m_bins;
    // 1. Input envelope from the powers of the full-range input channels.
    rootScaled(m_inputEnvelope.data(), 1.0f / static_cast<float>(m_inputs), B);

    // 2. One reading of the settings for the whole frame.
    const float spread = value(Spread);
    const bool frozen = isOn(Freeze);
    const float a = bloomCoefficient();
    const float g0 = baseDecay();
    const float T0 = value(ReverbTime);
    const float h = hopSeconds();
    const bool wide = spread > 100.0f;

    // 3, 4. The target on the envelope's axis; envelopes sized lazily.
    const std::vector<float>* target = &m_inputEnvelope;
    if (m_logFrequencyMode)
    {
        applyMap(m_linearToLog, m_inputEnvelope.data(), B, m_mappedInput);
        target = &m_mappedInput;
    }
    const std::vector<float>& e = *target;
    // An envelope of the wrong length, as on the first frame, starts at the target itself rather
    // than at zero.
    if (m_envelope.size() != e.size())
        m_envelope.assign(e.begin(), e.end());
    if (m_spreadEnvelope.size() != e.size())
        m_spreadEnvelope.assign(e.begin(), e.end());
    const std::size_t n = e.size();

    // 5. Build-up, decay and the decay equalizer.
    auto approach = [&](std::vector<float>& env, float down) {
        if (m_logFrequencyMode)
        {
            m_scratch.resize(n);
            applyKernel(m_smoothing, env.data(), m_scratch.data(), static_cast<int>(n));
            std::copy(m_scratch.begin(), m_scratch.end(), env.begin());
        }
        approachAndDecay(env.data(), e.data(), 1.0f - a, 1.0f - down, m_decayCurve.data(),
                         static_cast<int>(std::min(n, m_decayCurve.size())), static_cast<int>(n));
    };
    // While frozen, neither envelope is touched: the tail neither decays nor takes in new input.
    if (!frozen)
    {
        if (!wide)
            approach(m_envelope, g0);
        else
        {
            // At a spread of 150 k is 1.1, so a reverb time of 2 s splits into about 1.82 s for
            // the common envelope and 2.2 s for the slower one.
            const float k = std::pow(1.1f, std::max((spread - 100.0f) / 50.0f, 0.0f));
            approach(m_envelope, std::pow(1000.0f, -h / (T0 / k)));
            approach(m_spreadEnvelope, std::pow(1000.0f, -h / (T0 * k)));
        }
    }

    // 6 - 8. Read-out on the bin axis with the level equalizer.
    const float g4 = g0 * g0 * g0 * g0;
    auto readOut = [&](const std::vector<float>& env, std::vector<float>& out) {
        const int m = static_cast<int>(std::min(static_cast<std::size_t>(B), m_equalizerCurve.size()));
        if (!m_logFrequencyMode && env.size() == static_cast<std::size_t>(B))
        {
            out.resize(static_cast<std::size_t>(B));
            scaledCopy(env.data(), g4, m_equalizerCurve.data(), m, out.data(), B);
            return;
        }
        if (m_logFrequencyMode)
            applyMap(m_logToLinear, env.data(), static_cast<int>(env.size()), out);
        else
            out.assign(env.begin(), env.end());
        out.resize(static_cast<std::size_t>(B), 0.0f);
        scaledCopy(out.data(), g4, m_equalizerCurve.data(), std::min(m, static_cast<int>(out.size())), out.data(),
                   static_cast<int>(out.size()));
    };
    readOut(m_envelope, m_env1);
    if (value(Swirl) < 0.0f)
    {
        m_scratch.resize(static_cast<std::size_t>(B));
        applyKernel(m_sharpening, m_env1.data(), m_scratch.data(), B);
        // The negative outer taps can push a dip below zero, and an amplitude must not change
        // sign. At -50, neighbours of 1 around 0.2 give -0.6, which becomes 0.
        for (int k = 0; k < B; ++k)
            m_env1[static_cast<std::size_t>(k)] = std::max(m_scratch[static_cast<std::size_t>(k)], 0.0f);
    }
    if (wide)
        readOut(m_spreadEnvelope, m_env2);

    // 10, 11. Each channel's own noise under the common envelope (applied
    // by the inverse transform unless more is added), and the
    // anti-correlated share of the slower envelope.
    m_shapedHeld = false;
    if (wide)
    {
        for (int c = 0; c < m_outputs; ++c)
            shapeNoise(z.getReadPointer(c), m_env1.data(), m_shaped.getWritePointer(c), B);
        m_shapedHeld = true;
        float s = 0.0f;
        // With all speakers at x = 0 the sum is zero and there is no side to spread to, so the
        // division is skipped.
        for (float xc : m_speakerX)
            s += std::fabs(xc);
        if (s > 0.0f)
        {
            const float norm = 2.0f / s;
            for (int k = 0; k < B; ++k)
            {
                std::complex<float> w(0.0f, 0.0f);
                for (int c = 0; c < m_outputs; ++c)
                    w += m_speakerX[static_cast<std::size_t>(c)] * z.getReadPointer(c)[k];
                w *= norm;
                const float extra = m_env2[static_cast<std::size_t>(k)] - m_env1[static_cast<std::size_t>(k)];
                // Weighting by x gives opposite signs left and right and nothing at the centre.
                // For speakers at -1 and 1 the norm is 1 and w is right minus left noise, so the
                // left channel gets -extra times w and the right one +extra times w.
                for (int c = 0; c < m_outputs; ++c)
                    m_shaped.getWritePointer(c)[k] += m_speakerX[static_cast<std::size_t>(c)] * extra * w;
            }
        }
    }
}

void RandomReverb::runFrame()
{
    // The waiting frame must go first: the analysis below overwrites the envelope and shaped
    // spectra it still needs.
    if (m_synthesisDue)
        synthesizeFrame();
    const int L = m_frame, H = m_hop, B = m_bins;
    // The powers of the windowed frames, summed over the full-range input
    // channels. Each frame row holds zeros past L from setFormat on.
    m_inputEnvelope.resize(static_cast<std::size_t>(B));
    m_scratch.resize(static_cast<std::size_t>(B));
    bool first = true;
    for (int c = 0; c < m_inputs; ++c)
    {
        if (m_lowFrequencyIn[static_cast<std::size_t>(c)])
            continue;
        // The frame read in place, as if padded with zeros past L.
        m_fft.forwardWindowedPowers(m_inputQueue.front(c), m_analysisWindow.data(),
                                    first ? m_inputEnvelope.data() : m_scratch.data(), L);
        if (!first)
            addInto(m_inputEnvelope.data(), m_scratch.data(), B);
        first = false;
    }
    if (first)
        std::fill(m_inputEnvelope.begin(), m_inputEnvelope.end(), 0.0f);
    // Only one hop is released, so consecutive frames share three quarters of their samples.
    m_inputQueue.drop(H);
    if (m_spectraCount == 0)
        generateNoiseSpectrum();
    // Envelope update and read-out are atomic for setFormat and reset.
    const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
    // The spectrum stays in the ring until synthesizeFrame has used it; only there does the ring
    // advance.
    processSpectrum(m_noiseSpectra[static_cast<std::size_t>(m_spectraFirst)]);
    ++m_framesRun;
    m_synthesisDue = true;
}

void RandomReverb::synthesizeFrame()
{
    const int L = m_frame, H = m_hop;
    const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
    const ComplexSignal32& noise = m_noiseSpectra[static_cast<std::size_t>(m_spectraFirst)];
    for (int c = 0; c < m_outputs; ++c)
    {
        float* y = m_outputFrame.getWritePointer(c);
        // The shaped spectrum is rewritten by the next frame: the transform
        // may work in it. Only the first L / 2 samples are overlap-added.
        if (m_shapedHeld)
            m_fft.inverseInPlace(m_shaped.getWritePointer(c), y);
        else
            m_fft.inverseShaped(noise.getReadPointer(c), m_env1.data(), y, L / 2);
        float* overlap = m_overlap.getWritePointer(c);
        // The overlap moves on by a hop and its end is cleared before adding. Each frame adds 2H
        // samples and H are taken out, so an output sample is the sum of two frames.
        std::memmove(overlap, overlap + H, sizeof(float) * static_cast<std::size_t>(L - H));
        std::fill(overlap + L - H, overlap + L, 0.0f);
        for (int i = 0; i < L / 2; ++i)
            overlap[i] += y[i] * m_synthesisWindow[static_cast<std::size_t>(i)];
        float* out = m_outputQueue.back(c, H);
        if (m_lowFrequencyOut[static_cast<std::size_t>(c)])
            std::fill(out, out + H, 0.0f);
        else
            std::copy(overlap, overlap + H, out);
    }
    // Counted after the loop, because back() has to see the same fill for every channel.
    m_outputQueue.count += H;
    m_spectraFirst = (m_spectraFirst + 1) % kSpectra;
    --m_spectraCount;
    m_synthesisDue = false;
}

// The block is reused only if it is large enough and nobody else holds its data, so a result the
// caller kept is not overwritten. At least one sample is allocated, while the size set is the true
// length.
void RandomReverb::silenceInto(Signal32& block, int channels, int length)
{
    if (block.getData() == nullptr || block.getData()->channels < channels || block.getData()->length < length ||
        block.getData().use_count() > 1)
        block = Signal32(channels, std::max(length, 1));
    block.setSize(channels, length);
    for (int c = 0; c < channels; ++c)
        std::fill(block.getWritePointer(c), block.getWritePointer(c) + length, 0.0f);
}

Signal32 RandomReverb::process(const Signal32& input, bool)
{
    const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
    const int n = std::max(input.getNumOfSamples(), 0);
    // Without an accepted format the answer is silence of the input's length.
    if (m_hop == 0)
    {
        silenceInto(m_result, getOutputFormat().getNumOfChannels(), n);
        return m_result;
    }
    updatePass();
    m_processedTime += n / m_rate;
    silenceInto(m_result, m_outputs, n);

    const int L = m_frame, H = m_hop;
    const int channels = std::min(input.getNumOfChannels(), m_inputs);
    // Taken a hop at a time: the queues stay within their fixed sizes, and
    // the frames are the same as for one long block.
    for (int pos = 0; pos == 0 || pos < n; pos += H)
    {
        const int k = std::min(H, n - pos);
        // Input channels the block does not have are queued as zeros, because all rows share one
        // count.
        for (int c = 0; c < m_inputs; ++c)
        {
            float* dst = m_inputQueue.back(c, k);
            if (c < channels)
                std::copy(input.getReadPointer(c) + pos, input.getReadPointer(c) + pos + k, dst);
            else
                std::fill(dst, dst + k, 0.0f);
        }
        m_inputQueue.count += k;
        // A frame's synthesis comes a step after its analysis, the next
        // noise spectrum in the two steps after it: the same samples, with
        // the work of a hop over more blocks. The zero prefill (a hop more
        // than a frame) leaves more than a step's samples queued meanwhile;
        // the check after the frames keeps it so.
        if (m_synthesisDue)
            synthesizeFrame();
        else if (m_inputQueue.count < L && (m_spectraCount <= 1 || m_noiseChannel > 0))
            generateNoiseChannels();
        // At 48000 Hz a first block of 512 samples raises the prefill of 12000 to 12512, so two
        // frames run and 7712 samples remain. The second frame has the first one synthesized,
        // which puts 2400 samples into the output queue.
        while (m_inputQueue.count >= L)
            runFrame();
        if (m_synthesisDue && m_outputQueue.count < k)
            synthesizeFrame();
        for (int c = 0; c < m_outputs; ++c)
            std::copy(m_outputQueue.front(c), m_outputQueue.front(c) + k, m_result.getWritePointer(c) + pos);
        m_outputQueue.drop(k);
        if (n == 0)
            break;
    }
    return m_result;
}

// Builds one response per output with a channel per input: delayed noise that decays at the reverb
// time, faded in and out. noise[o] supplies the samples for output o, and the length of noise[0]
// sets the length of all responses; an output without noise gets a silent one.
std::vector<Signal32> RandomReverb::getEarlyReflectionsIRs(const std::vector<Signal32>& noise)
{
    const int M = noise.empty() ? 0 : noise[0].getNumOfSamples();
    // What the formats and settings give is taken under the lock; the
    // responses are then made without holding up processing.
    int L = 0, H = 0, inputs = 0, outputs = 0, minimum = 0;
    float R = 1.0f, a = 0.0f;
    double r = 0.0, g = 0.0;
    std::vector<float> gains;
    std::vector<int> delays; // per output and input channel; -1 for none
    {
        const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
        if (m_hop == 0)
            return {};
        r = m_rate;
        L = m_frame;
        H = m_hop;
        inputs = m_inputs;
        outputs = m_outputs;
        // R runs from 1 to 5 for a room size of 0 to 100 %, so R / 5 scales the times below from a
        // fifth to the whole.
        R = 1.0f + 4.0f * value(reverb::RoomSize) / 100.0f;
        a = bloomCoefficient();
        // This locks again inside the lock, which the recursive mutex allows.
        minimum = getMinimumEarlyReflectionLength();
        // Decay per sample, kept in double because it is multiplied up over thousands of samples.
        g = std::pow(1000.0, (-1.0 / r) / value(reverb::ReverbTime));
        gains = m_panning.getChannelGains(1.0f, value(reverb::TailPanX), value(reverb::TailPanX + 1),
                                          value(reverb::TailPanX + 2), value(reverb::TailDivergenceX),
                                          value(reverb::TailDivergenceX + 1), value(reverb::TailDivergenceX + 2));
        const AudioFormat& in = getInputFormat();
        const AudioFormat& out = getOutputFormat();
        in.updateSpeakerDescriptions();
        out.updateSpeakerDescriptions();
        delays.assign(static_cast<std::size_t>(outputs * inputs), -1);
        for (int o = 0; o < outputs; ++o)
            for (int i = 0; i < inputs; ++i)
            {
                if (m_lowFrequencyOut[static_cast<std::size_t>(o)] || m_lowFrequencyIn[static_cast<std::size_t>(i)])
                    continue;
                const SpeakerDescription& so = *out.speakerDescriptions[static_cast<std::size_t>(o)];
                const SpeakerDescription& si = *in.speakerDescriptions[static_cast<std::size_t>(i)];
                const float dx = so.x - si.x, dy = so.y - si.y, dz = so.z - si.z;
                const float dist = std::sqrt(dx * dx + dy * dy + dz * dz);
                // A fifth of a frame plus 15 ms per unit of distance, scaled by the room. At 48000
                // Hz and 100 %, a distance of 0 gives 1920 samples and a distance of 2 gives 3360;
                // at 50 % the first becomes 1152.
                delays[static_cast<std::size_t>(o * inputs + i)] = static_cast<int>(
                    std::nearbyint((0.2 * L + static_cast<double>(0.015f * dist) * r) * static_cast<double>(R) / 5.0));
            }
    }

    std::vector<Signal32> result;
    result.reserve(static_cast<std::size_t>(outputs));
    const int end = std::min(minimum, M);
    const int fadeIn = static_cast<int>(std::nearbyint(static_cast<float>(H) * R / 5.0f));
    for (int o = 0; o < outputs; ++o)
    {
        Signal32 ir(inputs, M, 0.0f);
        if (o < static_cast<int>(noise.size()))
        {
            const float gain = o < static_cast<int>(gains.size()) ? gains[static_cast<std::size_t>(o)] : 0.0f;
            const float A = std::sqrt(1.0f / static_cast<float>(L * inputs)) * 2.0f * gain * (1.0f - a);
            const Signal32& source = noise[static_cast<std::size_t>(o)];
            for (int i = 0; i < inputs && i < source.getNumOfChannels(); ++i)
            {
                const int D = delays[static_cast<std::size_t>(o * inputs + i)];
                if (D < 0)
                    continue;
                const float* w = source.getReadPointer(i);
                const int available = std::min(end, source.getNumOfSamples());
                float* dst = ir.getWritePointer(i);
                // The decay counts from the delay, so the distance shifts a reflection without
                // making it weaker.
                double factor = A;
                for (int n = D; n < available; ++n)
                {
                    dst[n] = static_cast<float>(w[n] * factor);
                    factor *= g;
                }
                // The falling half of a Hann window brings the response from full level down to
                // zero just before sample H + L, where the noise ends. At 48000 Hz this covers
                // samples 7200 to 11999.
                for (int j = L / 2; j < L; ++j)
                    if (H + j < M)
                        dst[H + j] *= static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * j / L));
                // The root of the raised cosine is a quarter sine, which stands at 0.707 halfway.
                // The fade lasts one hop at full room size and a fifth of it at zero.
                for (int m = 0; m < fadeIn && D + m < M; ++m)
                    dst[D + m] *= static_cast<float>(std::sqrt(0.5 - 0.5 * std::cos(std::numbers::pi * m / fadeIn)));
            }
        }
        result.push_back(std::move(ir));
    }
    return result;
}
} // namespace velk::audio
