#include "formats/OggVorbisChannelOrder.h"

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
                fileToChannel[std::size_t(slot)] = c;
                used[std::size_t(c)] = true;
                break;
            }
    return format;
}
} // namespace velk::files::vorbis_order
