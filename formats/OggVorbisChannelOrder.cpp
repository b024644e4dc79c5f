/*
 * Translates between the channel order of Vorbis and Opus files and that of an audio format.
 * getFileLayout is the table on which both directions rest: getSourceChannels gives the encoder a
 * channel for each file place, and getDecodedFormat gives the decoders a format with the matching
 * map. placeFrames then applies that map to decoded samples, whether planar or interleaved.
 */
#include "formats/OggVorbisChannelOrder.h"

#include <cstring>

#include <algorithm>
#include <numeric>

namespace velk::files::vorbis_order
{
std::vector<audio::SpeakerId> getFileLayout(int channels)
{
    using enum audio::SpeakerId;
    switch (channels)
    {
        case 3: return {L, C, R};
        case 4: return {L, R, LS, RS};
        case 5: return {L, C, R, LS, RS};
        case 6: return {L, C, R, LS, RS, LFE};
        case 7: return {L, C, R, SL, SR, S, LFE};
        case 8: return {L, C, R, SL, SR, LS, RS, LFE};
        default: return {};
    }
}

// Works in two passes, so the result is a permutation without any -1 left. For a format of L, R,
// LFE the file places are L, C, R: the first pass gives {0, -1, 1}, and the second puts the unused
// channel 2 in the gap, giving {0, 2, 1}.
std::vector<int> getSourceChannels(const audio::AudioFormat& format)
{
    const int channels = format.getNumOfChannels();
    std::vector<int> sources(std::size_t(std::max(channels, 0)), -1);
    const auto layout = getFileLayout(channels);
    if (layout.empty())
    {
        std::iota(sources.begin(), sources.end(), 0);
        return sources;
    }
    std::vector<bool> used(std::size_t(channels), false);
    for (int slot = 0; slot < channels; ++slot)
        for (int c = 0; c < channels; ++c)
            if (!used[std::size_t(c)] && format.speakers[std::size_t(c)] == layout[std::size_t(slot)])
            {
                sources[std::size_t(slot)] = c;
                used[std::size_t(c)] = true;
                break;
            }
    int next = 0;
    for (int slot = 0; slot < channels; ++slot)
    {
        if (sources[std::size_t(slot)] >= 0)
            continue;
        // This stays in range because there are as many unused channels as open places.
        while (used[std::size_t(next)])
            ++next;
        sources[std::size_t(slot)] = next;
        used[std::size_t(next)] = true;
    }
    return sources;
}

audio::AudioFormat getDecodedFormat(int channels, double sampleRate, std::vector<int>& fileToChannel)
{
    audio::AudioFormat format(channels, sampleRate);
    fileToChannel.resize(std::size_t(std::max(channels, 0)));
    std::iota(fileToChannel.begin(), fileToChannel.end(), 0);
    const auto layout = getFileLayout(channels);
    if (layout.empty())
        return format;

    // Both lists are sorted so that the comparison asks whether the speakers are the same,
    // whatever their order.
    auto sorted = layout;
    auto defaults = format.speakers;
    std::sort(sorted.begin(), sorted.end());
    std::sort(defaults.begin(), defaults.end());
    if (sorted != defaults)
        format = audio::AudioFormat(sorted, sampleRate);
    std::vector<bool> used(std::size_t(channels), false);
    for (int slot = 0; slot < channels; ++slot)
        for (int c = 0; c < channels; ++c)
            if (!used[std::size_t(c)] && format.speakers[std::size_t(c)] == layout[std::size_t(slot)])
            {
                // With a format in the order L, R, C, the file order L, C, R gives the map {0, 2,
                // 1}.
                fileToChannel[std::size_t(slot)] = c;
                used[std::size_t(c)] = true;
                break;
            }
    return format;
}
void placeFrames(float* const* rows, int channels, int at, int n, const float* const* source, int linkChannels,
                 int stride, bool mapped, const std::vector<int>& fileToChannel)
{
    // Rows that no file channel reaches would otherwise keep old samples.
    for (int c = 0; c < channels; ++c)
        std::fill(rows[c] + at, rows[c] + at + n, 0.0f);
    for (int k = 0; k < linkChannels; ++k)
    {
        const int c = mapped ? fileToChannel[std::size_t(k)] : k;
        if (c >= channels)
            continue;
        const float* from = source[k];
        float* to = rows[c] + at;
        if (stride == 1)
            std::memcpy(to, from, sizeof(float) * std::size_t(n));
        else
            for (int i = 0; i < n; ++i)
                to[i] = from[std::size_t(i) * std::size_t(stride)];
    }
}
} // namespace velk::files::vorbis_order
