#pragma once

// Per-speaker gains for a position and a spread on each of three axes.
//
// The law is separable: a speaker's gain is the overall gain times one
// factor per axis. Each factor is a clamped linear ramp around the pan
// position whose width is 1 + divergence / 100, but never less than the
// spacing of the speakers on that speaker's line along the axis. Speakers
// with a positive band limit (LFE) are not panned.

#include "core/audio/AudioFormat.h"

#include <vector>

namespace velk::audio
{
class Panning
{
public:
    enum Axis : int
    {
        LeftRight = 0,
        BackFront = 1,
        BottomTop = 2
    };

    // Coordinates along the axis of every full-range speaker on the same line
    // through speaker `index` (equal other two coordinates), ascending and
    // without duplicates. Empty for an unknown axis or index.
    std::vector<float> getSpeakersOnAxis(int index, int axis) const;

    // One gain per speaker in layout order. Pans in percent -100 .. 100
    // (towards right, front and top), divergences in percent 0 .. 100.
    std::vector<float> getChannelGains(float gain, float panX, float panY, float panZ, float divergenceX,
                                       float divergenceY, float divergenceZ) const;
    // The same into `gains`, which allocates nothing when it has room for
    // every speaker (the speaker lines are worked out by setFormat).
    void getChannelGains(float gain, float panX, float panY, float panZ, float divergenceX, float divergenceY,
                         float divergenceZ, std::vector<float>& gains) const;

    void setFormat(const AudioFormat& format);
    const AudioFormat& getFormat() const { return m_format; }

private:
    const SpeakerDescription* description(int index) const;

    AudioFormat m_format;
    // Per speaker and axis: the spacing of the speakers on its line.
    std::vector<float> m_spacing;
};
} // namespace velk::audio
