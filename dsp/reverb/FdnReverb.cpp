/*
 * Turns input blocks into a reverb tail by running them through recirculating delay lines and one
 * final convolution. setFormat has to succeed first: it picks the network's channel count,
 * computes the speaker weights, reserves the line memory and builds the output filter. After that,
 * process applies flagged parameter changes, mixes the input down to the network channels,
 * advances the lines frame by frame, spreads the result over the output speakers and filters it.
 * The line contents, ring positions and shelf states carry the tail from one block to the next,
 * and the calls here that change them hold the processing lock.
 */
#include "dsp/reverb/FdnReverb.h"

#include "dsp/reverb/ReverbKernels.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velk::audio
{
using namespace reverbkernels;

namespace
{
// The two input shares of a line: the first goes with the channel the permutation picks, the
// second with the line's own channel. They add up to 1, so a one-channel network, where both are
// the same channel, takes its input at full level.
constexpr float kPathSplitA = 0.65f;
constexpr float kPathSplitB = 0.35000002f;

// A speaker with a band limit counts as low frequency. Its weights stay zero, so under spatial
// mapping it neither feeds the network nor receives any of the tail.
bool isLowFrequencyChannel(const SpeakerDescription& d)
{
    return d.bandLimit > 0.0f;
}

// Cookbook shelf with shelf slope 1 into c (three taps each, not
// normalised): low shelf (gain A^2 below w0) or high shelf (above w0).
void setShelf(IirCoefficients& c, bool high, double A, double w0)
{
    const double sn = std::sin(w0), cs = std::cos(w0);
    // For slope 1 the cookbook's alpha reduces to sin(w0) / sqrt(2), and beta is 2 * sqrt(A) *
    // alpha. With A = 1 the numerator and denominator come out equal, so the shelf is flat.
    const double beta = 2.0 * std::sqrt(A) * (sn / std::sqrt(2.0));
    // The high shelf is the low shelf with the cosine terms negated and the middle taps' sign
    // flipped, so one set of formulas serves both.
    const double sign = high ? -1.0 : 1.0;
    c.numerator.resize(3);
    c.denominator.resize(3);
    c.numerator[0] = A * ((A + 1.0) - sign * (A - 1.0) * cs + beta);
    c.numerator[1] = sign * 2.0 * A * ((A - 1.0) - sign * (A + 1.0) * cs);
    c.numerator[2] = A * ((A + 1.0) - sign * (A - 1.0) * cs - beta);
    c.denominator[0] = (A + 1.0) + sign * (A - 1.0) * cs + beta;
    c.denominator[1] = -sign * 2.0 * ((A - 1.0) + sign * (A + 1.0) * cs);
    c.denominator[2] = (A + 1.0) + sign * (A - 1.0) * cs - beta;
}

// Angular frequency for the shelf design, held at 0.45 of the rate so that it stays below Nyquist:
// 30000 Hz at 48000 Hz would be 0.625 and becomes 0.45.
double designOmega(double frequency, double rate)
{
    return 2.0 * std::numbers::pi * std::min(frequency / rate, 0.45);
}

// Channel of u that feeds channel c of line `line`.
int permuted(int c, int channels, int line)
{
    if (channels == 1)
        return 0;
    if (channels == 4 && line % 2 == 0)
        return (c + 2) % 4;
    return c ^ 1;
}

} // namespace

float FdnReverb::baseDelay(int line)
{
    return static_cast<float>(1.0 / (30.0 - 1.046875 * line));
}

FdnReverb::FdnReverb() = default;
FdnReverb::~FdnReverb() = default;

// Weights between a speaker and the network channels, which stand for the corners (x, y) = (-1,
// 1), (1, 1), (-1, -1) and (1, -1). x and y have to lie within -1 to 1 for the roots to be real.
// The squares of the four weights sum to 1, so a four-channel network keeps the power: x = 0, y =
// 1 gives 0.707, 0.707, 0, 0. Smaller networks use only the leading weights.
void FdnReverb::speakerWeights(const SpeakerDescription& d, int channels, float* w)
{
    std::fill(w, w + kMaxNetworkChannels, 0.0f);
    if (isLowFrequencyChannel(d))
        return;
    const float t = (d.x + 1.0f) / 2.0f;
    const float u = (d.y + 1.0f) / 2.0f;
    const float weights[4] = {std::sqrt(1.0f - t) * std::sqrt(u), std::sqrt(t) * std::sqrt(u),
                              std::sqrt(1.0f - t) * std::sqrt(1.0f - u), std::sqrt(t) * std::sqrt(1.0f - u)};
    for (int k = 0; k < channels; ++k)
        w[k] = weights[k];
}

// Maps a room size of 0 to 100 onto a delay factor of 1 to 5; 50 gives 3. The line memory reserved
// in setFormat relies on 5 being the largest factor.
float FdnReverb::roomScale() const
{
    return value(reverb::RoomSize) / 100.0f * 4.0f + 1.0f;
}

bool FdnReverb::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    // The lock must be recursive, because reset is called further down and takes it again.
    const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
    BaseAudioProcessor::setFormat(input, output);
    // Written as a negated comparison so that a NaN rate is refused too. The network's own members
    // are not touched until these checks have passed.
    if (input.sampleRate != output.sampleRate || !(input.sampleRate > 0.0) || input.getNumOfChannels() == 0 ||
        output.getNumOfChannels() == 0)
        return false;

    const int inputs = input.getNumOfChannels();
    const int outputs = output.getNumOfChannels();
    // Matching mono or stereo layouts map channel to channel and need no weights. Everything else
    // goes through the speaker weights into one, two or four channels: mono to stereo runs two,
    // stereo to six speakers runs four.
    if (input.speakers == output.speakers && inputs <= 2)
    {
        m_spatial = false;
        m_networkChannels = inputs;
    }
    else
    {
        m_spatial = true;
        m_networkChannels = outputs <= 2 ? outputs : 4;
    }
    m_rate = input.sampleRate;
    m_outputChannels = outputs;

    input.updateSpeakerDescriptions();
    output.updateSpeakerDescriptions();
    m_inputWeights.assign(static_cast<std::size_t>(inputs), {});
    m_outputWeights.assign(static_cast<std::size_t>(outputs), {});
    for (int c = 0; c < inputs; ++c)
        speakerWeights(*input.speakerDescriptions[static_cast<std::size_t>(c)], m_networkChannels,
                       m_inputWeights[static_cast<std::size_t>(c)].data());
    for (int c = 0; c < outputs; ++c)
        speakerWeights(*output.speakerDescriptions[static_cast<std::size_t>(c)], m_networkChannels,
                       m_outputWeights[static_cast<std::size_t>(c)].data());

    // Room for the largest room size, so that a size change never allocates.
    const int C = m_networkChannels;
    // The step between neighbouring channel lengths: the ratio of the first two lines split into C
    // equal factors. For four channels that is (30 / 28.953125)^(1/4), about 1.009, so the
    // channels' lengths fall between one line and the next instead of coinciding.
    const float ratio = std::pow(baseDelay(1) / baseDelay(0), 1.0f / static_cast<float>(C));
    for (int c = 0; c < kMaxNetworkChannels; ++c)
        for (int i = 0; i < kLines; ++i)
        {
            // Swapping with an empty vector releases the old storage, which clear would keep.
            // Channels the new network doesn't use are left without memory and with length 0.
            std::vector<float>().swap(m_lines[c][i]);
            m_lineLength[c][i] = 0;
            m_linePosition[c][i] = 0;
            if (c < C)
                m_lines[c][i].reserve(
                    static_cast<std::size_t>(std::pow(static_cast<double>(ratio), 3.0) * 5.0 * baseDelay(i) * m_rate) +
                    2 + kChunk);
        }
    m_work.assign(static_cast<std::size_t>(kLines * C * kChunk), 0.0f);

    // The phases have to exist before updatePostProcessor, which takes its number of frequency
    // bins from them.
    m_phases.initPhaseDistribution(output, 0.1f, 0.6f, 1);
    m_outputFilter.setPartitionLayout(4, true);
    m_outputFilter.setPairedTransforms(true);
    // Blocks of a power of two from 64 to 8192 samples run the uniform
    // layout in partitions of the block length; taps that need more than 32
    // of them run past the first eight partitions in partitions four times
    // as long (with two channels the coarse level pays already from 32
    // partitions on, and twice or eight times as long saves less); other
    // block lengths keep the doubling layout.
    {
        // The layout is chosen from the block size known at this moment. At 48000 Hz there are
        // 4800 taps: blocks of 64 exceed 32 partitions (2048 samples) and get a coarse level of
        // 256, while blocks of 256 cover 8192 and get none.
        const int block = getEstimatedBlockSize();
        const bool powerOfTwo = block > 0 && (block & (block - 1)) == 0;
        const int uniform = powerOfTwo && block >= 64 && block <= 8192 ? block : 0;
        const int taps = static_cast<int>(0.1 * m_rate);
        m_outputFilter.setUniformPartitionSize(uniform, uniform > 0 && taps > 32 * uniform ? 4 * uniform : 0);
    }
    updateRoomSize();
    updatePostProcessor();
    // Comes last because it sends a silent block through the output filter, which needs its layout
    // and response by then.
    reset();
    return true;
}

void FdnReverb::setEstimatedBlockSize(int samples)
{
    const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
    BaseAudioProcessor::setEstimatedBlockSize(samples);
    // Before a format is set there are no channel counts to size buffers by, so the size is only
    // passed to the base class. The uniform partition size is chosen in setFormat and is not
    // chosen again here.
    if (m_networkChannels > 0 && samples > 0)
    {
        prepareBuffers(samples);
        m_outputFilter.updateBlockSize(samples);
    }
}

void FdnReverb::prepareBuffers(int blockLength)
{
    // Buffers only grow, so shorter blocks reuse them. The test reads the length of the storage,
    // since setSize in process may have made the signal itself shorter. Old contents are dropped,
    // so callers must fill or clear what they use.
    auto grow = [&](Signal32& s, int channels) {
        if (s.getData() == nullptr || s.getNumOfChannels() < channels || s.getData()->length < blockLength)
            s = Signal32(channels, blockLength);
    };
    grow(m_networkInput, m_networkChannels);
    grow(m_networkOutput, m_networkChannels);
    grow(m_mapped, m_outputChannels);
    grow(m_silence, m_outputChannels);
}

void FdnReverb::reset()
{
    const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
    for (int i = 0; i < kLines; ++i)
    {
        m_lowShelves[static_cast<std::size_t>(i)].state.fill(0.0);
        m_highShelves[static_cast<std::size_t>(i)].state.fill(0.0);
    }
    if (m_networkChannels == 0)
        return;
    // Reassigning the lines is what empties them; it also rewinds the positions and recomputes the
    // gains.
    updateRoomSize();
    m_outputFilter.reset();
    const int block = getEstimatedBlockSize();
    if (block > 0)
    {
        // The silent block is kept only while this object is its sole owner and its size still
        // fits. If someone else holds the buffer, a new one is made, so neither side sees the
        // other's samples.
        prepareBuffers(block);
        // A kept silent block: a reset on the audio thread allocates nothing.
        if (m_resetSilence.getData() == nullptr || m_resetSilence.getData().use_count() != 1 ||
            m_resetSilence.getNumOfChannels() != m_outputChannels || m_resetSilence.getNumOfSamples() != block)
            m_resetSilence = Signal32(m_outputChannels, block, 0.0f);
        m_outputFilter.process(m_resetSilence);
    }
}

// Resizes and empties the lines, so the current tail is lost. It ends with updateGains because the
// loss per pass depends on the delay.
void FdnReverb::updateRoomSize()
{
    const int C = m_networkChannels;
    if (C == 0)
        return;
    const float ratio = std::pow(baseDelay(1) / baseDelay(0), 1.0f / static_cast<float>(C));
    const float scale = roomScale();
    for (int i = 0; i < kLines; ++i)
        for (int c = 0; c < C; ++c)
        {
            const int k = C == 2 ? c : c / 2 + 2 * (c % 2);
            const float d = scale * baseDelay(i);
            const double length =
                std::pow(static_cast<double>(ratio), k) * static_cast<double>(d) * static_cast<double>(m_rate);
            const int n = std::max(static_cast<int>(length), 0);
            // The extra samples repeat the start of the ring so that a chunk can be read in one
            // run. With n = 1600 the vector holds 1728: a chunk of 128 from position 1590 ends at
            // index 1717. The assignment stays within the capacity reserved in setFormat.
            m_lines[c][i].assign(static_cast<std::size_t>(n + std::min(n, kChunk)), 0.0f);
            m_lineLength[c][i] = n;
            m_linePosition[c][i] = 0;
        }
    updateGains();
}

void FdnReverb::updateGains()
{
    const int C = m_networkChannels;
    if (C == 0)
        return;
    const float fs = static_cast<float>(m_rate);
    const float fmax = fs * 0.5f * 0.9f;
    const float T = value(reverb::ReverbTime);
    const bool freeze = isOn(reverb::Freeze);
    const float lowTime = value(reverb::DecaySet + reverb::DecayLowShelfTime);
    const float highTime = value(reverb::DecaySet + reverb::DecayHighShelfTime);
    const float lowFrequency = value(reverb::DecaySet + reverb::LowShelfFrequency);
    const float highFrequency = value(reverb::DecaySet + reverb::HighShelfFrequency);
    const float scale = roomScale();
    for (int i = 0; i < kLines; ++i)
    {
        const float d = scale * baseDelay(i);
        // The 0.25 is 1 / sqrt(16) and cancels the gain of the unnormalised transform; the power
        // sets the decay. With d = 1/30 s and T = 1 s the factor is 10^-0.1, or -2 dB per pass,
        // and 30 passes a second make 60 dB. Under freeze only the 0.25 remains, so nothing is
        // lost.
        const float g = freeze ? 0.25f : 0.25f * std::pow(1000.0f, -d / T);
        m_gains[static_cast<std::size_t>(i)] = g;

        // The shelf carries only the difference from the line gain, since both are applied in
        // series. A low time of 100 percent gives 1, a flat shelf; 50 percent in the example above
        // gives -2 dB more per pass, hence 60 dB in half the time.
        const float gainLow = 0.25f * std::pow(1000.0f, -d / (T * lowTime / 100.0f)) / g;
        // The design frequency is the middle of the shelf's slope, so it is placed half an octave
        // above the set frequency here and half an octave below it for the high shelf.
        const float f0 = std::min(fmax, std::numbers::sqrt2_v<float> * lowFrequency);
        Shelf& low = m_lowShelves[static_cast<std::size_t>(i)];
        // A shelf reaches a gain of A squared, hence the square root.
        setShelf(low.coefficients, false, std::sqrt(double(gainLow)), designOmega(f0, m_rate));
        low.section.setTaps(low.coefficients, true);

        const float gainHigh = 0.25f * std::pow(1000.0f, -d / (highTime / 100.0f * T)) / g;
        const float f1 = std::min(fmax, highFrequency * 0.70710677f);
        Shelf& highShelf = m_highShelves[static_cast<std::size_t>(i)];
        setShelf(highShelf.coefficients, true, std::sqrt(double(gainHigh)), designOmega(f1, m_rate));
        highShelf.section.setTaps(highShelf.coefficients, true);
    }
}

// Samples the equalizer curve at the bins of the phase distribution, evenly from 0 Hz to Nyquist:
// 513 bins at 48000 Hz lie 46.875 Hz apart. Fewer than two bins would make the spacing a division
// by zero, so nothing is done then.
void FdnReverb::updatePostProcessor()
{
    const int bins = m_phases.getPhase().getNumOfSamples();
    if (bins < 2)
        return;
    std::vector<float> frequencies(static_cast<std::size_t>(bins));
    for (int k = 0; k < bins; ++k)
        frequencies[static_cast<std::size_t>(k)] = static_cast<float>(k * m_rate / (2.0 * bins - 2.0));
    m_outputFilter.setImpulseResponse(m_phases.getCoefficients(getEqFrequencyResponse(frequencies)));
}

void FdnReverb::consumeChanges()
{
    // Each flag is taken in one atomic step, so a value written during the
    // pass stays flagged for the next one.
    bool gains = consumeParameterModified(reverb::ReverbTime);
    // The consuming call stands to the left of the ||. The other way round, a change already found
    // would skip the call and leave its flag set for the next block.
    gains = consumeParameterModified(reverb::Freeze) || gains;
    gains = consumeParametersModified(reverb::DecaySet, reverb::OutputSet - 1) || gains;
    const bool room = consumeParameterModified(reverb::RoomSize);
    const bool post = consumeParametersModified(reverb::OutputSet, reverb::LateReverbParameterCount - 1);
    if (gains)
        updateGains();
    if (room)
        updateRoomSize();
    if (post)
        updatePostProcessor();
}

Signal32 FdnReverb::process(const Signal32& input, bool bypass)
{
    const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
    const int L = input.getNumOfSamples();
    const int F = m_networkChannels > 0 ? m_lineLength[0][0] : 0;
    // Runs ahead of the bypass test, so changes made during bypass are applied at once and don't
    // pile up until it ends.
    if (m_networkChannels > 0)
        consumeChanges();
    const int outputs = m_networkChannels > 0 ? m_outputChannels : getOutputFormat().getNumOfChannels();
    if (bypass || m_networkChannels == 0 || F <= 0 || L <= 0)
    {
        m_silence.setSize(outputs, std::max(L, 0));
        for (int c = 0; c < outputs; ++c)
            std::fill(m_silence.getWritePointer(c), m_silence.getWritePointer(c) + L, 0.0f);
        return m_silence;
    }

    const int C = m_networkChannels;
    prepareBuffers(L);
    m_networkInput.setSize(C, L);
    m_networkOutput.setSize(C, L);
    m_mapped.setSize(m_outputChannels, L);

    // The network reads a block of its own channels as it is.
    const bool direct = !m_spatial && input.getNumOfChannels() == C && m_outputChannels == C;
    if (direct)
    {
        // Walks the block in frames of at most F samples; with F = 1600, a block of 4000 runs as
        // 1600, 1600 and 800.
        for (int offset = 0; offset < L; offset += F)
            processTailFrame(input, m_networkOutput, offset, std::min(F, L - offset));
        return m_outputFilter.process(m_networkOutput);
    }

    // Network input.
    for (int k = 0; k < C; ++k)
        std::fill(m_networkInput.getWritePointer(k), m_networkInput.getWritePointer(k) + L, 0.0f);
    // The block may have more or fewer channels than the format promised; only those that also
    // have weights are read.
    const int inputs = std::min(input.getNumOfChannels(), static_cast<int>(m_inputWeights.size()));
    for (int c = 0; c < inputs; ++c)
    {
        const float* in = input.getReadPointer(c);
        if (!m_spatial)
        {
            if (c < C)
                std::copy(in, in + L, m_networkInput.getWritePointer(c));
            continue;
        }
        const auto& w = m_inputWeights[static_cast<std::size_t>(c)];
        for (int k = 0; k < C; ++k)
            if (w[static_cast<std::size_t>(k)] > 0.0f)
            {
                float* x = m_networkInput.getWritePointer(k);
                const float wk = w[static_cast<std::size_t>(k)];
                for (int n = 0; n < L; ++n)
                    x[n] += wk * in[n];
            }
    }

    for (int offset = 0; offset < L; offset += F)
        processTailFrame(m_networkInput, m_networkOutput, offset, std::min(F, L - offset));

    // Output mapping.
    for (int c = 0; c < m_outputChannels; ++c)
    {
        float* z = m_mapped.getWritePointer(c);
        if (!m_spatial)
        {
            if (c < C)
                std::copy(m_networkOutput.getReadPointer(c), m_networkOutput.getReadPointer(c) + L, z);
            else
                std::fill(z, z + L, 0.0f);
            continue;
        }
        // Cleared first because the channels are added up, and a speaker whose weights are all
        // zero must still come out silent.
        std::fill(z, z + L, 0.0f);
        const auto& w = m_outputWeights[static_cast<std::size_t>(c)];
        for (int k = 0; k < C; ++k)
            if (w[static_cast<std::size_t>(k)] > 0.0f)
            {
                const float* y = m_networkOutput.getReadPointer(k);
                const float wk = w[static_cast<std::size_t>(k)];
                for (int n = 0; n < L; ++n)
                    z[n] += wk * y[n];
            }
    }
    return m_outputFilter.process(m_mapped);
}

// Advances the network by one frame. x and y must not share storage, because y is written before x
// is read for the feedback of the same chunk.
void FdnReverb::processTailFrame(const Signal32& x, Signal32& y, int offset, int length)
{
    const int C = m_networkChannels;
    const bool freeze = isOn(reverb::Freeze);
    // Freeze switches the shelves off as well: any shelf gain other than 1 would make the
    // circulating sound fade or grow.
    const bool lowOn = isOn(reverb::DecaySet + reverb::LowShelfEnable) && !freeze;
    const bool highOn = isOn(reverb::DecaySet + reverb::HighShelfEnable) && !freeze;
    const float splitA = freeze ? 0.0f : kPathSplitA;
    const float splitB = freeze ? 0.0f : kPathSplitB;
    auto v = [&](int line, int c) { return m_work.data() + (static_cast<std::size_t>(line) * C + c) * kChunk; };

    // A chunk at a time, so that the lines' samples stay in the first-level
    // cache: each line is read where the chunk starts and written back in
    // the same place, and a frame is no longer than the shortest line, so
    // the chunks give the same samples as the whole frame at once.
    for (int start = 0; start < length; start += kChunk)
    {
        const int L = std::min(kChunk, length - start);
        const int at = offset + start;

        // Line outputs, gains and shelves; without shelves the reads and the
        // mixing below go in one pass.
        if (!lowOn && !highOn)
            for (int c = 0; c < C; ++c)
            {
                const float* rings[kLines];
                int sizes[kLines], positions[kLines];
                float* rows[kLines];
                for (int i = 0; i < kLines; ++i)
                {
                    rings[i] = m_lines[c][i].data();
                    // The repeated start: a chunk's read never wraps.
                    sizes[i] = m_lineLength[c][i] + std::min(m_lineLength[c][i], kChunk);
                    positions[i] = m_linePosition[c][i];
                    rows[i] = v(i, c);
                }
                readAndMix16(rings, sizes, positions, m_gains.data(), rows, L);
            }
        else
        {
            for (int i = 0; i < kLines; ++i)
            {
                const float g = m_gains[static_cast<std::size_t>(i)];
                for (int c = 0; c < C; ++c)
                {
                    float* dst = v(i, c);
                    readLine(m_lines[c][i].data(), m_lineLength[c][i], m_linePosition[c][i], g, dst, L);
                    // The shelves have to run before the mixing, as each line has its own decay
                    // and the transform sums the lines. A line's channels share coefficients but
                    // keep separate state, two values each, hence the offset of 2 * c.
                    if (lowOn)
                        m_lowShelves[static_cast<std::size_t>(i)].section.run(
                            dst, dst, L, m_lowShelves[static_cast<std::size_t>(i)].state.data() + 2 * c);
                    if (highOn)
                        m_highShelves[static_cast<std::size_t>(i)].section.run(
                            dst, dst, L, m_highShelves[static_cast<std::size_t>(i)].state.data() + 2 * c);
                }
            }
            // Unnormalised Walsh-Hadamard mixing in natural order.
            for (int c = 0; c < C; ++c)
            {
                float* rows[kLines];
                for (int i = 0; i < kLines; ++i)
                    rows[i] = v(i, c);
                hadamard16(rows, L);
            }
        }

        // The tail is the last mixed row, a signed sum of all sixteen lines. The new input is not
        // part of it yet, so a sound is first heard after the shortest delay.
        for (int c = 0; c < C; ++c)
            std::copy(v(kLines - 1, c), v(kLines - 1, c) + L, y.getWritePointer(c) + at);

        // Feedback with input injection and channel permutation: line i of
        // channel c takes the mixed line i of channel permuted(c) with that
        // channel's input share, and its own input share.
        for (int i = 0; i < kLines; ++i)
            for (int c = 0; c < C; ++c)
            {
                const int p = permuted(c, C, i);
                // The position moves on only here, after the chunk has been read, so the new
                // samples replace exactly those just taken out.
                m_linePosition[c][i] = feedLine(m_lines[c][i].data(), m_lineLength[c][i], m_linePosition[c][i],
                                                v(i, p), x.getReadPointer(p) + at, x.getReadPointer(c) + at, splitA,
                                                splitB, L, kChunk);
            }
    }
}

std::vector<Signal32> FdnReverb::getEarlyReflectionsIRs(const std::vector<Signal32>& noise)
{
    // Runs on the rebuild thread: the formats are read under the lock that
    // setFormat holds while it writes them.
    const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
    // Only the first noise signal's length matters; an empty list gives responses of length zero.
    const int length = noise.empty() ? 0 : noise[0].getNumOfSamples();
    const int outputs = getOutputFormat().getNumOfChannels();
    const int inputs = getInputFormat().getNumOfChannels();
    return std::vector<Signal32>(static_cast<std::size_t>(outputs), Signal32(inputs, length, 0.0f));
}
} // namespace velk::audio
