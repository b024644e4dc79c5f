/*
 * Converts blocks between speaker layouts, blends channels with their mono sum, applies
 * per-channel gains and designs an all-pass response. The block functions keep no state of their
 * own: the caller hands in the reusable buffer and the gains of the previous block. Band-limited
 * channels are told apart through the speaker descriptions, so these are brought up to date before
 * the lookups. DispersionDesigner alone holds buffers between calls, and it needs prepare() before
 * design().
 */
#include "dsp/reverb/OutputStage.h"

#include "core/dsp/FourierTransform.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velk::audio::reverb
{
namespace
{
// The format is const, yet its descriptions may be rebuilt here. Only the counts are compared, so
// code that swaps speakers without changing their number has to refresh the descriptions itself.
void ensureDescriptions(const AudioFormat& format)
{
    if (format.speakerDescriptions.size() != format.speakers.size())
        format.updateSpeakerDescriptions();
}

bool isFullRange(const AudioFormat& format, int channel)
{
    if (channel < 0 || channel >= static_cast<int>(format.speakerDescriptions.size()))
        return true;
    return !(format.speakerDescriptions[static_cast<std::size_t>(channel)]->bandLimit > 0.0f);
}

// There is no range check: call this after ensureDescriptions and with a channel below the speaker
// count.
float position(const AudioFormat& format, int channel)
{
    return format.speakerDescriptions[static_cast<std::size_t>(channel)]->x;
}

// Sorts copies of both lists, so the order does not matter while repeated ids do.
bool holdsExactly(const std::vector<SpeakerId>& speakers, std::vector<SpeakerId> wanted)
{
    if (speakers.size() != wanted.size())
        return false;
    std::vector<SpeakerId> sorted = speakers;
    std::sort(sorted.begin(), sorted.end());
    std::sort(wanted.begin(), wanted.end());
    return sorted == wanted;
}
} // namespace

Signal32 convertChannelFormat(const Signal32& in, const AudioFormat& input, const AudioFormat& output,
                              Signal32& buffer)
{
    // The order of the speakers counts as well: L, R into R, L goes through the mixing below.
    if (input.sampleRate == output.sampleRate && input.speakers == output.speakers)
        return in;
    const int n = in.getNumOfSamples();
    const int outputs = output.getNumOfChannels();
    // If the block has fewer channels than its format names, the mono and panning cases are ruled
    // out and the channels present are copied by id.
    const int inputs = std::min(input.getNumOfChannels(), in.getNumOfChannels());
    // A buffer whose data someone else still holds is replaced rather than overwritten, so a block
    // returned earlier keeps its samples.
    if (buffer.getData() == nullptr || buffer.getData()->channels < outputs || buffer.getData()->length < n ||
        buffer.getData().use_count() > 1)
        buffer = Signal32(outputs, n);
    buffer.setSize(outputs, n);
    for (int o = 0; o < outputs; ++o)
        std::fill(buffer.getWritePointer(o), buffer.getWritePointer(o) + n, 0.0f);
    ensureDescriptions(input);
    ensureDescriptions(output);

    auto add = [&](int o, int i, float g) {
        const float* src = in.getReadPointer(i);
        float* dst = buffer.getWritePointer(o);
        for (int k = 0; k < n; ++k)
            dst[k] += g * src[k];
    };
    using S = SpeakerId;
    if (input.getNumOfChannels() == 1 && inputs == 1)
    {
        for (int o = 0; o < outputs; ++o)
            if (isFullRange(output, o))
                add(o, 0, 1.0f);
    }
    else if (inputs == input.getNumOfChannels() &&
             (holdsExactly(input.speakers, {S::L, S::R}) || holdsExactly(input.speakers, {S::L, S::R, S::C})))
    {
        // The gain falls linearly to 0 at one spacing from the input. With inputs at -1 and 1, an
        // output at 0 takes 0.5 of each; with a third input at 0, an output at 0.5 takes half of
        // the centre and half of the right.
        const float spacing = inputs == 2 ? 2.0f : 1.0f;
        for (int o = 0; o < outputs; ++o)
        {
            if (!isFullRange(output, o))
                continue;
            for (int i = 0; i < inputs; ++i)
            {
                const float g = 1.0f - std::fabs(position(output, o) - position(input, i)) / spacing;
                if (g > 0.0f)
                    add(o, i, g);
            }
        }
    }
    else
    {
        for (int i = 0; i < inputs; ++i)
            for (int o = 0; o < outputs; ++o)
                if (output.speakers[static_cast<std::size_t>(o)] == input.speakers[static_cast<std::size_t>(i)])
                    add(o, i, 1.0f);
    }
    return buffer;
}

void applyStereoSpread(Signal32& block, float width, const AudioFormat& output)
{
    const int channels = block.getNumOfChannels();
    const int n = block.getNumOfSamples();
    if (channels < 2 || n == 0)
        return;
    ensureDescriptions(output);
    const float scale = std::sqrt(1.0f / static_cast<float>(channels));
    float** rows = block.getWritePointers();
    for (int k = 0; k < n; ++k)
    {
        float sum = rows[0][k];
        for (int c = 1; c < channels; ++c)
            if (isFullRange(output, c))
                sum += rows[c][k];
        // The mono value is complete before any row is written at this sample. Width 1 leaves the
        // samples as they are, width 0 gives every full-range channel the mono value, and a width
        // above 1 subtracts mono.
        const float mono = sum * scale;
        for (int c = 0; c < channels; ++c)
            if (isFullRange(output, c))
                rows[c][k] = (1.0f - width) * mono + width * rows[c][k];
    }
}

void applySmoothScaling(const std::vector<float>& gains, const std::vector<float>& previous, Signal32& block)
{
    const int channels = block.getNumOfChannels();
    const int n = block.getNumOfSamples();
    if (channels == 0 || n == 0)
        return;
    // Without a matching pair of vectors there is no start value per channel, so the gains then
    // apply at once.
    const bool ramp = gains != previous && static_cast<int>(gains.size()) == channels &&
                      static_cast<int>(previous.size()) == channels;
    float** rows = block.getWritePointers();
    for (int c = 0; c < channels; ++c)
    {
        float* row = rows[c];
        if (c >= static_cast<int>(gains.size()))
        {
            std::fill(row, row + n, 0.0f);
            continue;
        }
        const float to = gains[static_cast<std::size_t>(c)];
        if (!ramp)
        {
            if (to == 1.0f)
                continue; // x 1 keeps every sample as it is
            for (int k = 0; k < n; ++k)
                row[k] *= to;
            continue;
        }
        const float from = previous[static_cast<std::size_t>(c)];
        for (int k = 0; k < n; ++k)
        {
            // The shape starts at 0 and stops just short of 1, so the next block continues at the
            // target. From 0 to 1 over n = 4 the gains are 0, 0.146, 0.5 and 0.854.
            const float shape = (1.0f - std::cos(std::numbers::pi_v<float> * static_cast<float>(k) / n)) / 2.0f;
            row[k] *= from + (to - from) * shape;
        }
    }
}

Signal32 createDispersionResponse(float dispersion, double sampleRate)
{
    DispersionDesigner designer;
    designer.prepare(sampleRate);
    return designer.design(dispersion);
}

void DispersionDesigner::prepare(double sampleRate)
{
    // At 48000 Hz the target is 1920 and the size 2048. At 44100 Hz the target is 1764 with the
    // same size, so switching between the two keeps the buffers.
    const int target = static_cast<int>(sampleRate / 25.0);
    int size = 1;
    while (size < target)
        size *= 2;
    if (size == m_size)
        return;
    m_size = size;
    m_fft.allocate(size);
    m_spectrum = ComplexSignal32(1, size / 2 + 1);
    m_response = Signal32(1, size);
}

const Signal32& DispersionDesigner::design(float dispersion)
{
    const int size = m_size;
    if (size < 1)
        return m_response;
    const int bins = size / 2 + 1;
    // The phase step k ln(i / bins) is a delay of dispersion % of size times ln(bins / i) /
    // ln(bins). For 50 % and size 2048, bin 1 is delayed by 1024 samples and bin 32 by about 512.
    const double k = dispersion * 2.0 * std::numbers::pi / (-100.0 * std::log(1.0 / bins));
    std::complex<float>* s = m_spectrum.getWritePointer(0);
    const float magnitude = 1.0f / static_cast<float>(size);
    // Summed in double, because the phase can pass 900 radians at 100 % and size 2048.
    double phase = 0.0;
    s[0] = std::complex<float>(magnitude, 0.0f);
    for (int i = 1; i < bins; ++i)
    {
        phase += k * std::log(static_cast<float>(i) / static_cast<float>(bins));
        s[i] = std::polar(magnitude, static_cast<float>(phase));
    }
    // A real response has a real top bin: keep its magnitude by rounding its
    // phase to 0 or pi, so the filter stays an all-pass.
    if (bins > 1)
        s[bins - 1] = std::complex<float>(std::cos(phase) < 0.0 ? -magnitude : magnitude, 0.0f);
    m_fft.inverseReal(m_spectrum, m_response);
    return m_response;
}
} // namespace velk::audio::reverb
