/*
 * Works out how loud each speaker plays for a pan position and a divergence on three axes.
 * setFormat copies the layout and stores one speaker spacing per speaker and axis, found through
 * getSpeakersOnAxis. getChannelGains then reads these spacings, so a changed layout takes effect
 * only through setFormat.
 */
#include "dsp/reverb/Panning.h"

#include <algorithm>
#include <cmath>

namespace velk::audio
{
namespace
{
float coordinate(const SpeakerDescription& d, int axis)
{
    return axis == 0 ? d.x : axis == 1 ? d.y : d.z;
}

bool isFullRange(const SpeakerDescription& d)
{
    return !(d.bandLimit > 0.0f);
}
} // namespace

void Panning::setFormat(const AudioFormat& format)
{
    m_format = format;
    m_format.updateSpeakerDescriptions();
    // A speaker alone on its line keeps 2, the whole distance from -1 to 1.
    m_spacing.assign(static_cast<std::size_t>(3 * m_format.getNumOfChannels()), 2.0f);
    for (int s = 0; s < m_format.getNumOfChannels(); ++s)
        for (int a = 0; a < 3; ++a)
        {
            const std::vector<float> line = getSpeakersOnAxis(s, a);
            // The gap between the two lowest coordinates stands for the whole line: -1, 0, 1 gives
            // 1.
            if (line.size() >= 2)
                m_spacing[static_cast<std::size_t>(3 * s + a)] = line[1] - line[0];
        }
}

// The pointer belongs to m_format and must not be kept across setFormat.
const SpeakerDescription* Panning::description(int index) const
{
    if (m_format.speakerDescriptions.size() != m_format.speakers.size())
        m_format.updateSpeakerDescriptions();
    if (index < 0 || index >= static_cast<int>(m_format.speakerDescriptions.size()))
        return nullptr;
    return m_format.speakerDescriptions[static_cast<std::size_t>(index)].get();
}

std::vector<float> Panning::getSpeakersOnAxis(int index, int axis) const
{
    std::vector<float> result;
    const SpeakerDescription* self = description(index);
    if (self == nullptr || axis < 0 || axis > 2)
        return result;
    const int other1 = (axis + 1) % 3;
    const int other2 = (axis + 2) % 3;
    for (int s = 0; s < m_format.getNumOfChannels(); ++s)
    {
        const SpeakerDescription* d = description(s);
        if (d == nullptr || !isFullRange(*d))
            continue;
        // Exact comparison: speakers share a line only if their other two coordinates are
        // identical numbers.
        if (coordinate(*d, other1) == coordinate(*self, other1) && coordinate(*d, other2) == coordinate(*self, other2))
            result.push_back(coordinate(*d, axis));
    }
    // std::unique removes only neighbouring duplicates, so the sort has to come first.
    std::sort(result.begin(), result.end());
    result.erase(std::unique(result.begin(), result.end()), result.end());
    return result;
}

std::vector<float> Panning::getChannelGains(float gain, float panX, float panY, float panZ, float divergenceX,
                                            float divergenceY, float divergenceZ) const
{
    std::vector<float> gains;
    getChannelGains(gain, panX, panY, panZ, divergenceX, divergenceY, divergenceZ, gains);
    return gains;
}

void Panning::getChannelGains(float gain, float panX, float panY, float panZ, float divergenceX, float divergenceY,
                              float divergenceZ, std::vector<float>& gains) const
{
    const float pan[3] = {panX / 100.0f, panY / 100.0f, panZ / 100.0f};
    const float width[3] = {1.0f + divergenceX / 100.0f, 1.0f + divergenceY / 100.0f, 1.0f + divergenceZ / 100.0f};
    const int channels = m_format.getNumOfChannels();
    gains.assign(static_cast<std::size_t>(channels), 0.0f);
    for (int s = 0; s < channels; ++s)
    {
        const SpeakerDescription* d = description(s);
        if (d == nullptr)
            continue;
        if (!isFullRange(*d))
        {
            gains[static_cast<std::size_t>(s)] = gain;
            continue;
        }
        float g = gain;
        for (int a = 0; a < 3; ++a)
        {
            const std::size_t at = static_cast<std::size_t>(3 * s + a);
            const float spacing = at < m_spacing.size() ? m_spacing[at] : 2.0f;
            // The excess over 1 is clamped, which makes a plateau around the pan. With speakers at
            // -1 and 1, divergence 0 and pan 0, both get 2 - 1 = 1; at pan 50 the right one stays
            // at 1 and the left one gets 2 - 1.5 = 0.5; at pan 100 the left one is silent.
            const float w = std::max(width[a], spacing) - std::fabs(coordinate(*d, a) - pan[a]);
            g *= w < 0.0f ? 0.0f : (w > 1.0f ? 1.0f : w);
        }
        gains[static_cast<std::size_t>(s)] = g;
    }
}

} // namespace velk::audio
