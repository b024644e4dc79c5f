/*
 * Builds one noise-based impulse response per output channel and convolves the input with them.
 * setFormat does the work: it sizes the responses, shapes noise with the late reverb's equalizer
 * curve, lets the late reverb turn that noise into base responses, and adds the bursts of the
 * chosen pattern before loading the convolver. process reads no parameters, so a changed setting
 * is heard after the next setFormat. The methods share the convolver and the silence buffer under
 * the recursive processing lock, which setFormat takes again through reset.
 */
#include "dsp/reverb/EarlyReflections.h"

#include "core/dsp/FourierTransform.h"
#include "core/dsp/NoiseGenerator.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velk::audio
{
namespace
{
// The four lists run in parallel: entry k of each describes reflection k, and the number of delays
// sets the count. A pattern needs at least two delays, because setFormat derives the cross delay
// from the second one.
struct Pattern
{
    std::vector<float> delay;  // ms
    std::vector<float> gain;   // dB
    std::vector<float> side;   // +1 same place, -1 opposite
    std::vector<float> length; // in units of 3 ms x room scale
    int shape;                 // 0 attack/decay, 1 Hann burst
};

std::vector<float> repeat(float v, int n)
{
    return std::vector<float>(static_cast<std::size_t>(n), v);
}

std::vector<float> alternate(int n, float first = 1.0f)
{
    std::vector<float> v;
    for (int i = 0; i < n; ++i)
        v.push_back(i % 2 == 0 ? first : -first);
    return v;
}

std::vector<float> steps(float step, int n, float start)
{
    std::vector<float> v;
    for (int i = 0; i < n; ++i)
        v.push_back(start + step * static_cast<float>(i));
    return v;
}

// The entries stand in the order of patternNames(), since the selected value indexes this table
// directly. A pattern inserted in one list must go to the same place in the other.
const std::vector<Pattern>& patterns()
{
    static const std::vector<Pattern> table = [] {
        const std::vector<float> ms10 = {0, 3, 6, 9, 12, 15, 18, 21, 24, 27};
        const std::vector<float> ms11 = {0, 3, 6, 9, 12, 15, 18, 21, 24, 27, 30};
        const std::vector<float> digitalSides = {1, 1, -1, -1, 1, 1, -1, -1, 1, 1, -1, -1, 1, 1, -1, -1, 1, 1, -1, -1};
        const std::vector<float> plateGains = {18, 15, 3, 0, -6, -6, -6, -6, -6, -6, -6};
        const std::vector<float> plateLengths = {2, 4, 8, 8, 8, 8, 8, 8, 8, 8, 8};
        std::vector<Pattern> p;
        p.push_back({ms10, {18, 12, 15, 9, 6, 0, 2, -4, 0, -6}, {1, -0.9f, 0.9f, -0.9f, 0.9f, -0.9f, 0.9f, -0.9f, 0.9f, -0.9f},
                     {1, 1, 1.5f, 1.5f, 2, 2, 2.5f, 2.5f, 2.5f, 2.5f}, 0});
        p.push_back({ms10, {0, 6, 15, 9, 9, 3, 6, 0, 3, -3}, {1, -0.8f, 0.9f, -0.9f, 0.9f, -0.9f, 0.9f, -0.9f, 0.9f, -0.9f},
                     {1, 1, 2, 2, 2, 2, 2, 2, 2, 2}, 0});
        p.push_back({ms10, {-6, -12, 6, 0, 12, 6, 6, 0, 0, -6},
                     {1, -0.8f, 0.9f, -0.8f, 0.9f, -0.9f, 0.9f, -0.9f, 0.9f, -0.9f}, {1, 1, 1.5f, 1.5f, 2, 2, 2, 2, 2, 2}, 0});
        p.push_back({{0, 3, 6, 9, 12, 15, 18, 21, 24, 27, 30, 33},
                     {-9, -15, -3, -9, 3, -3, 9, 3, 12, 6, 6, 0},
                     {1, -0.8f, 0.9f, -0.8f, 0.9f, -0.9f, 0.9f, -0.9f, 0.9f, -0.9f, -0.9f, -0.9f},
                     {1, 1, 1.5f, 1.5f, 2, 2, 2, 2, 2, 2, 2, 2},
                     0});
        p.push_back({ms10, {21, 15, 18, 12, 6, 0, 0, -6, -3, -9}, {1, -0.9f, 0.9f, -0.9f, 0.8f, -0.8f, 0.7f, -0.7f, 0.6f, -0.6f},
                     {1, 1, 1.5f, 1.5f, 2, 2, 2, 2, 2, 2}, 0});
        // A side of 0 makes the amplitude independent of where the two speakers stand; the next
        // entry has the same gains and lengths but alternates sides.
        p.push_back({ms11, plateGains, repeat(0.0f, 11), plateLengths, 0});
        p.push_back({ms11, plateGains, alternate(11), plateLengths, 0});
        p.push_back({{3, 4.8f, 7.1f, 12.2f, 17.7f, 24, 30, 42},
                     {15, 6, 4, 6, 13, 3, 5, 8},
                     {0.8f, -0.9f, 0.8f, -0.8f, 0.2f, -0.8f, -0.7f, 0.4f},
                     {1, 1.2f, 2, 2, 2.5f, 3, 3, 4},
                     0});
        p.push_back({steps(2.5f, 12, 2.5f), {-15, 3, -18, 0, -6, 12, -15, 3, -15, 3, -18, 0},
                     std::vector<float>(digitalSides.begin(), digitalSides.begin() + 12), repeat(2.5f, 12), 0});
        p.push_back({steps(2.5f, 20, 2.5f),
                     {-15, 3, -18, 0, -6, 12, -9, 9, -9, 9, -12, 6, -15, 3, -15, 3, -15, -3, -12, -6},
                     digitalSides,
                     repeat(2.5f, 20),
                     0});
        p.push_back({steps(3.0f, 12, 3.0f), {12, 6, 8, 3, 6, 0, 3, -3, 0, -6, -3, -9}, alternate(12),
                     {2, 2.1f, 2.2f, 2.3f, 2.4f, 2.5f, 2.6f, 2.7f, 2.8f, 2.9f, 3, 3.1f}, 0});
        p.push_back({steps(3.0f, 6, 3.0f), {12, 6, 3, -3, -3, -9}, alternate(6), repeat(2.0f, 6), 1});
        p.push_back({steps(3.0f, 6, 3.0f), {0, 0, 12, 0, -6, -6}, alternate(6), repeat(2.0f, 6), 1});
        p.push_back({steps(3.0f, 8, 3.0f), {0, 0, 9, 6, 2, 0, -4, -10}, alternate(8), repeat(2.0f, 8), 1});
        p.push_back({steps(3.0f, 10, 3.0f), {-12, -12, -6, -6, 0, 0, 6, 6, 12, 12}, alternate(10), repeat(2.0f, 10), 1});
        return p;
    }();
    return table;
}

// The transform size nearest to 40 ms (ties to the smaller).
int equalizerSize(double rate)
{
    // At 48000 Hz f is 1920 and h stops at 2048, which is 128 away against 896 for 1024, so 2048
    // is returned. At 38400 Hz f is 1536, both are 512 away, and the strict comparison picks 1024.
    const int f = static_cast<int>(rate / 25.0);
    int h = 1;
    while (h < f)
        h *= 2;
    return (h - f < std::abs(h / 2 - f)) ? h : h / 2;
}

bool isLowFrequency(const SpeakerDescription& d)
{
    return d.bandLimit > 0.0f;
}

// Blocks of a power of two from 64 to 8192 samples run the convolver's
// uniform layout in partitions of the block length; responses longer than
// kFinePartitionsAtMost of them run the taps past eight partitions in
// partitions four times as long (up to about 60, the coarse level's
// transforms cost more than the products of the block partitions it saves;
// partitions twice or eight times as long save less); other block lengths
// keep the doubling layout.
constexpr int kCoarseFactor = 4;
constexpr int kFinePartitionsAtMost = 64;

// Returns the block length itself when it qualifies and 0 otherwise: 512 gives 512, while 480 is
// no power of two and gives 0.
int uniformPartitionSize(int blockLength)
{
    const bool powerOfTwo = blockLength > 0 && (blockLength & (blockLength - 1)) == 0;
    return powerOfTwo && blockLength >= 64 && blockLength <= 8192 ? blockLength : 0;
}
} // namespace

const std::vector<std::string>& EarlyReflections::patternNames()
{
    static const std::vector<std::string> names = {
        "Room",         "Hall (near)",       "Hall (middle)",    "Hall (far)", "Chamber",
        "Mono plate",   "Stereo plate",      "Outdoor",          "Digital 1 (short)",
        "Digital 2 (long)", "Tiled",         "Wide (short)",     "Wide (medium)", "Wide (long)",
        "Reverse"};
    return names;
}

EarlyReflections::EarlyReflections()
{
    m_reverbTime.initialize("ReverbTime", "s", 0.1f, 32.0f, 2.0f, 1);
    setParameterSlot(reverb::ReverbTime, &m_reverbTime);
    m_roomSize.initialize("Room Size", "%", 0.0f, 100.0f, 40.0f, 1);
    setParameterSlot(reverb::RoomSize, &m_roomSize);
    m_level.initialize("EarlyReflectionsLevel", "dB", -48.0f, 18.0f, 0.0f, 1);
    setParameterSlot(reverb::EarlyReflectionsLevel, &m_level);
    // The names supply the choices, and the chosen position later selects the row of patterns().
    m_pattern.initialize("EarlyReflectionsType", "", patternNames(), EarlyReflectionsType::WideMedium);
    setParameterSlot(reverb::EarlyReflectionsPattern, &m_pattern);
    const char* axes[3] = {"Left/Right", "Back/Front", "Bottom/Top"};
    for (int a = 0; a < 3; ++a)
    {
        m_pans[a].initialize(std::string("ER ") + axes[a] + " Pan", "%", -100.0f, 100.0f, 0.0f, 1);
        setParameterSlot(reverb::ErPanX + a, &m_pans[a]);
    }
    for (int a = 0; a < 3; ++a)
    {
        m_divergences[a].initialize(std::string("ER ") + axes[a] + " Divergence", "%", 0.0f, 100.0f, 100.0f, 1);
        setParameterSlot(reverb::ErDivergenceX + a, &m_divergences[a]);
    }
    m_convolver.setPartitionLayout(4, true);
    m_convolver.setPairedTransforms(true);
}

EarlyReflections::~EarlyReflections() = default;

// Rebuilds the responses from the current parameters and both formats. Without a late reverb, or
// with a pattern value outside the table, the build is skipped, but the silence buffer and the
// reset still follow and the result is true.
bool EarlyReflections::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
    BaseAudioProcessor::setFormat(input, output);
    // Input and output must share one rate, because the delays are turned into samples once for
    // both. The negated comparison also turns away a NaN rate. Returning here leaves the
    // convolver's responses as they were.
    if (input.sampleRate != output.sampleRate || input.getNumOfChannels() == 0 || output.getNumOfChannels() == 0 ||
        !(input.sampleRate > 0.0))
        return false;
    m_panning.setFormat(output);

    // The unsigned cast turns a negative value into a huge one, so a single comparison covers both
    // ends of the table.
    const auto type = static_cast<uint32_t>(m_pattern.getValue());
    if (type < patterns().size() && lateReverb != nullptr)
    {
        const Pattern& pattern = patterns()[type];
        const int count = static_cast<int>(pattern.delay.size());
        const double r = input.sampleRate;
        const float rf = static_cast<float>(r);
        // Room scale from 1 at 0 % to 5 at 100 %; the default 40 % gives 2.6. It stretches both
        // the delays and the burst lengths.
        const float d = m_roomSize.getValue() / 100.0f * 4.0f + 1.0f;
        const float decayStep = 0.003f * d;
        const float attackStep = decayStep / 10.0f;
        // Extra delay in ms, before room scaling, for a speaker pair at full front-to-back
        // distance; closer pairs get a share of it.
        const float crossDelay = 3.0f * pattern.delay[1];
        const float maxDelay = std::max(0.0f, *std::max_element(pattern.delay.begin(), pattern.delay.end()));

        // Length: the latest start plus its burst, one sample to spare.
        int L = lateReverb->getMinimumEarlyReflectionLength();
        for (int k = 0; k < count; ++k)
        {
            // An upper bound on where burst k ends. decayStep already contains d, so the burst
            // term is scaled twice, which can only lengthen the result as d is at least 1. At
            // 48000 Hz with the medium wide pattern and 40 % room size, the last reflection gives
            // ((18 + 18) / 1000 + 2 x 0.00858) x 2.6 = 0.1382 s, so n is 6634 and L at least 6635.
            const float v = ((crossDelay + pattern.delay[static_cast<std::size_t>(k)]) / 1000.0f +
                             pattern.length[static_cast<std::size_t>(k)] * (decayStep + attackStep)) *
                            d;
            const int n = static_cast<int>(static_cast<double>(v) * r);
            if (n >= L)
                L = n + 1;
        }

        // The level goes in as a linear factor, 0 dB being 1. The result is read below as one gain
        // per output channel.
        const std::vector<float> gains = m_panning.getChannelGains(
            std::pow(10.0f, m_level.getValue() / 20.0f), m_pans[0].getValue(), m_pans[1].getValue(),
            m_pans[2].getValue(), m_divergences[0].getValue(), m_divergences[1].getValue(),
            m_divergences[2].getValue());

        // Linear-phase filter with the late reverb's equalizer magnitude.
        const int m = equalizerSize(r);
        // This takes the late reverb's processing lock while this object's own is held, so a
        // thread that took the two in the opposite order could deadlock.
        const double lateOutputRate = lateReverb->getOutputRate();
        const double lateRate = lateOutputRate > 0.0 ? lateOutputRate : r;
        std::vector<float> frequencies(static_cast<std::size_t>(m / 2 + 1));
        for (int k = 0; k <= m / 2; ++k)
            frequencies[static_cast<std::size_t>(k)] = static_cast<float>(k * lateRate / m);
        const Signal32 magnitude = lateReverb->getEqFrequencyResponse(frequencies);
        ComplexSignal32 spectrum(1, m / 2 + 1);
        // A purely real spectrum has zero phase, so its response is symmetric about sample 0. The
        // factor 1/m is that of an inverse transform of length m.
        for (int k = 0; k <= m / 2; ++k)
            spectrum.getWritePointer(0)[k] = std::complex<float>(magnitude.getReadPointer(0)[k] * (1.0f / m), 0.0f);
        FourierTransform fft;
        fft.allocate(m);
        Signal32 transformed(1, m);
        fft.inverseReal(spectrum, transformed);
        const int inputs = input.getNumOfChannels();
        const int outputs = output.getNumOfChannels();
        Signal32 taps(inputs, m);
        // Rotates by half the length so that the peak moves from sample 0 to m/2 and the filter
        // becomes causal, with a delay of m/2 samples. For m = 2048, tap 1024 takes sample 0 and
        // tap 0 takes sample 1024. Each input channel gets the same taps.
        for (int c = 0; c < inputs; ++c)
            for (int n = 0; n < m; ++n)
                taps.getWritePointer(c)[n] = transformed.getReadPointer(0)[(n + m / 2) % m];
        FirFilter equalizer(taps);

        NoiseGenerator noise;
        noise.initializeGaussian(inputs, 1.0f, 0.0f, 0);
        std::vector<Signal32> material;
        // One signal per output with one row per input, so that each speaker pair has its own row
        // of noise. The bursts below read the same material that the late reverb receives.
        for (int o = 0; o < outputs; ++o)
            material.push_back(equalizer.applyDirectly(noise.generate(L), false));

        std::vector<Signal32> responses = lateReverb->getEarlyReflectionsIRs(material);
        // Surplus responses are dropped and absent ones become empty signals, which the shape
        // check below replaces.
        responses.resize(static_cast<std::size_t>(outputs));
        for (Signal32& ir : responses)
        {
            // A base response of another shape is replaced by silence of the right one.
            if (ir.getNumOfChannels() != inputs || ir.getNumOfSamples() < L)
            {
                // The overlapping channels and samples are carried over and the rest stays zero.
                // Afterwards each response has exactly the input channels and at least L samples,
                // which the writes below rely on.
                Signal32 fixed(inputs, L, 0.0f);
                for (int c = 0; c < std::min(inputs, ir.getNumOfChannels()); ++c)
                    std::copy(ir.getReadPointer(c), ir.getReadPointer(c) + std::min(L, ir.getNumOfSamples()),
                              fixed.getWritePointer(c));
                ir = fixed;
            }
        }

        // Must come before the loops, which dereference one speaker description per channel.
        input.updateSpeakerDescriptions();
        output.updateSpeakerDescriptions();
        // About 0.063, or -24 dB: the level at which an attack starts and towards which a decay
        // falls, relative to the burst's peak.
        const float decayFloor = std::pow(10.0f, -1.2f);
        for (int o = 0; o < outputs; ++o)
        {
            const SpeakerDescription& so = *output.speakerDescriptions[static_cast<std::size_t>(o)];
            const float g = gains[static_cast<std::size_t>(o)];
            // Decay factor per millisecond that falls by 60 dB over the reverb time: for 2 s, its
            // 2000th power is 1/1000.
            float beta = std::pow(1000.0f, -1.0f / (1000.0f * m_reverbTime.getValue()));
            // Spreads the inverse of the output gain over the pattern, so that it shapes early
            // reflections more than late ones. With g = 0.5 the last reflection gains a factor of
            // 2, which cancels g in the amplitude. The floor of 0.063 limits this lift to about
            // 16, and the condition avoids a division by zero.
            if (maxDelay * d > 0.0f)
                beta *= std::pow(1.0f / std::max(g, 0.063f), 1.0f / (maxDelay * d));
            Signal32& ir = responses[static_cast<std::size_t>(o)];
            for (int i = 0; i < inputs; ++i)
            {
                const SpeakerDescription& si = *input.speakerDescriptions[static_cast<std::size_t>(i)];
                // Pairs with a band-limited speaker get no bursts and keep what the late reverb
                // returned.
                if (isLowFrequency(so) || isLowFrequency(si))
                    continue;
                // Half the y distance, 1 for speakers at y = 1 and y = -1. Such a pair is delayed
                // by the full cross delay and lowered by 6 dB; a pair at equal y gets neither.
                const float a = std::fabs(so.y - si.y) / 2.0f;
                const float extra = crossDelay * a * d;
                const float p = std::pow(10.0f, -6.0f * a / 20.0f);
                // Closeness of the pair: 1 at the same position, falling with the larger of the x
                // and y distances.
                const float q = 1.0f - std::max(std::fabs(si.x - so.x), std::fabs(si.y - so.y));
                const float* w = material[static_cast<std::size_t>(o)].getReadPointer(i);
                float* dst = ir.getWritePointer(i);
                for (int k = 0; k < count; ++k)
                {
                    const auto kk = static_cast<std::size_t>(k);
                    // For a pair at the same position, q is 1: a side of 1 gives the root of 2 /
                    // inputs, a side of -1 gives 0. The clamp keeps the root real if q times side
                    // drops below -1.
                    const float amplitude =
                        std::sqrt(std::max(0.0f, (q * pattern.side[kk] + 1.0f) / static_cast<float>(inputs))) *
                        (std::pow(beta, pattern.delay[kk] * d) * 0.01f * std::pow(10.0f, pattern.gain[kk] / 20.0f) *
                         p * g) *
                        0.5f;
                    // Start in samples, rounded down: a delay of 3 ms at scale 2.6 is 7.8 ms, or
                    // sample 374 at 48000 Hz when there is no extra delay.
                    const int s = static_cast<int>(static_cast<double>((pattern.delay[kk] * d + extra) * 0.001f) * r);
                    // The envelope weights the noise at the absolute position, so overlapping
                    // bursts of a pair scale the same samples and add up in phase. Positions
                    // outside 0 to L - 1 are dropped, and the burst lands on top of the late
                    // reverb's share.
                    auto add = [&](int at, double envelope) {
                        if (at >= 0 && at < L)
                            dst[at] += static_cast<float>(envelope) * w[at];
                    };
                    if (pattern.shape == 1)
                    {
                        // A length of 2 at scale 2.6 gives 748 samples at 48000 Hz, with silence
                        // at j = 0 and the peak at j = 374. If n is 0 the loop does not run, so
                        // the division by n is not reached.
                        const int n = static_cast<int>(rf * (pattern.length[kk] * decayStep));
                        for (int j = 0; j < n; ++j)
                            add(s + j, (0.5f - 0.5f * std::cos(2.0f * std::numbers::pi_v<float> * j / n)) * amplitude);
                    }
                    else
                    {
                        const int nA = static_cast<int>(rf * (pattern.length[kk] * attackStep));
                        const int nD = static_cast<int>(rf * (pattern.length[kk] * decayStep));
                        if (nA > 0)
                        {
                            double G = amplitude * static_cast<double>(decayFloor);
                            // Multiplying nA times by this factor climbs from the floor to the
                            // full amplitude, which is where the decay takes over. The check on nA
                            // keeps the exponent finite.
                            const double rise = std::pow(static_cast<double>(decayFloor), -1.0 / nA);
                            for (int j = 0; j < nA; ++j, G *= rise)
                                add(s + j, G);
                        }
                        if (nD > 0)
                        {
                            // Starts right after the attack at full amplitude and reaches the
                            // floor after nD steps, where the burst is cut off.
                            double H = amplitude;
                            const double fall = std::pow(static_cast<double>(decayFloor), 1.0 / nD);
                            for (int j = 0; j < nD; ++j, H *= fall)
                                add(s + std::max(nA, 0) + j, H);
                        }
                    }
                }
            }
        }
        m_responses = responses;
        // The layout follows the block size estimated now; prepareBlockSize later passes a new
        // length to the convolver without choosing again.
        const int uniformSize = uniformPartitionSize(getEstimatedBlockSize());
        // With blocks of 512 the limit is 64 x 512 = 32768 samples: a longer response gets coarse
        // partitions of 2048, a shorter one gets 0 and stays with block-sized partitions.
        const int coarseSize =
            uniformSize > 0 && L > kFinePartitionsAtMost * uniformSize ? kCoarseFactor * uniformSize : 0;
        m_convolver.setUniformPartitionSize(uniformSize, coarseSize);
        m_convolver.setMultipleIRs(m_responses);
        m_impulseResponseLength.store(L);
        // Without an estimate the convolver is left unsized here, and prepareBlockSize can supply
        // the length.
        const int block = getEstimatedBlockSize();
        if (block > 0)
            m_convolver.updateBlockSize(block);
    }
    // Allocated ahead so that process can return silence without a new buffer for blocks up to the
    // estimate.
    m_silence = Signal32(output.getNumOfChannels(), std::max(getEstimatedBlockSize(), 1), 0.0f);
    reset();
    // The responses now reflect the parameters, so the change flags of the default reader are
    // cleared.
    for (ProcessorParameter* parameter : m_parameters)
        if (parameter != nullptr)
            parameter->clearModified();
    return true;
}

void EarlyReflections::prepareBlockSize(int blockLength)
{
    const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
    if (blockLength > 0)
        m_convolver.updateBlockSize(blockLength);
}

// Hands earlier input to the convolver as its delay line, so that reflections of sound from before
// the call can still come out. Without responses, or with another channel count, the call does
// nothing.
void EarlyReflections::primeHistory(const Signal32& past)
{
    const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
    if (m_convolver.getNumResponses() > 0 && past.getNumOfChannels() == m_convolver.getNumChannels())
        m_convolver.setDelayLine(past);
}

void EarlyReflections::reset()
{
    const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
    m_convolver.reset();
}

// Convolves one block, or returns silence when bypassed, when no responses are loaded or when the
// channel count does not match them. The silent path does not feed the convolver, so its history
// stands still meanwhile.
Signal32 EarlyReflections::process(const Signal32& input, bool bypass)
{
    const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
    const int L = input.getNumOfSamples();
    const int outputs = getOutputFormat().getNumOfChannels();
    if (bypass || m_convolver.getNumResponses() == 0 || input.getNumOfChannels() != m_convolver.getNumChannels())
    {
        // The check uses the length of the underlying buffer, not the current view, so a short
        // block followed by a longer one needs no new allocation while the buffer is large enough.
        if (m_silence.getData() == nullptr || m_silence.getNumOfChannels() != outputs ||
            m_silence.getData()->length < L)
            m_silence = Signal32(outputs, L);
        m_silence.setSize(outputs, L);
        // Cleared on each call, so nothing written to the buffer since the last one reaches the
        // output.
        for (int c = 0; c < outputs; ++c)
            std::fill(m_silence.getWritePointer(c), m_silence.getWritePointer(c) + L, 0.0f);
        return m_silence;
    }
    return m_convolver.processSummed(input);
}
} // namespace velk::audio
