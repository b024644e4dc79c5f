#pragma once

// The audio of one clip in the session's format, with the clip's own fades.
// Positions are clip-relative: 0 is the clip's first sample on the timeline;
// a clip longer than its source range repeats the range. The reader works
// from the clip's placement as the mixdown's snapshot holds it, so it never
// reads the live clip. One thread at a time.

#include "core/audio/BaseAudioReader.h"
#include "multitrack/model/Timeline.h"

#include <memory>
#include <vector>

namespace velk::editing
{
class ClipAudioReader : public audio::BaseAudioReader
{
public:
    ClipAudioReader(const MixSnapshot::Clip& clip, const audio::AudioFormat& outputFormat);
    // The placement of the live clip, for readers outside the mixdown.
    ClipAudioReader(const TimelineClip& clip, const audio::AudioFormat& outputFormat);

    bool canSeek() const override { return true; }
    bool setPosition(long long position) override;
    // The decoder's position in the clip's file; 0 without a decoder.
    long long getPosition() const override { return decoderPosition; }
    long long getNumOfSourceSamples() const override;
    // Fills the whole block and returns its length; without a decoder, or
    // when it cannot seek, a silent block and 0. A file that ends before the
    // source range does leaves the rest of the block silent.
    int read(audio::Signal32& block) override;

    // The gain curve of a fade with the curvature (0 .. 1): Exponential
    // above 0.5, else Logarithmic, over -100 |0.5 - c| dB.
    static void applyFade(float curvature, int direction, int64_t start, int64_t length, audio::Signal32& block);

private:
    void open();

    MixSnapshot::Clip clip;
    std::shared_ptr<audio::BaseAudioReader> decoder;
    audio::AudioFormat sourceFormat;
    // Output channel o takes weights[o * sourceChannels + s] of source s;
    // empty when the layouts match.
    std::vector<float> weights;
    audio::Signal32 readBuffer;
    int64_t sourcePosition = 0;
    int64_t decoderPosition = 0;
    int64_t clipPosition = 0;
    bool positioned = false;
};
} // namespace velk::editing
