#pragma once

// The decoding back ends behind the platform decoder: a source of planar
// float frames with a fixed channel count and rate, a known length and
// sample-exact seeking. MP3 goes through libmpg123, everything else through
// FFmpeg.

#include "core/audio/AudioFormat.h"

#include <vector>

namespace velk::files::platform
{
class AudioSource
{
public:
    virtual ~AudioSource() = default;

    // Fixed for the life of the source.
    virtual int getNumOfChannels() const = 0;
    virtual double getSampleRate() const = 0;
    // The speakers of the channels in order; empty when the file does not
    // say (the default layout for the channel count applies).
    virtual std::vector<audio::SpeakerId> getSpeakers() const { return {}; }
    // Frames of audio, encoder delay and padding removed.
    virtual long long getLength() const = 0;

    // Decodes up to maxFrames frames from the current position into one row
    // per channel. Returns the frames written, 0 at the end, -1 on a failure.
    virtual int decode(float* const* rows, int maxFrames) = 0;
    // Moves to a frame from 0 to the length; the next decode starts exactly
    // there. False when the source cannot get there.
    virtual bool seek(long long frame) = 0;
};

// Refused on opening: a layout beyond this many channels.
constexpr int MaxChannels = 64;
// Refused on opening: rates outside 1 Hz to this.
constexpr double MaxSampleRate = 1536000.0;
} // namespace velk::files::platform
