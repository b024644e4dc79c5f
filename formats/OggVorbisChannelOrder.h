#pragma once

// The channel order of Ogg Vorbis and Ogg Opus (mapping family 1) files:
// 3 to 8 channels are stored as L C R, L R BL BR, L C R BL BR, L C R BL BR
// LFE, L C R SL SR BC LFE and L C R SL SR BL BR LFE. These helpers map
// between that order and the speakers of an audio format.

#include "core/audio/AudioFormat.h"

#include <vector>

namespace velk::files::vorbis_order
{
// The speakers of the file order for 3 to 8 channels; empty for other counts
// (mono, stereo and more than 8 channels keep their order).
std::vector<audio::SpeakerId> getFileLayout(int channels);

// For writing: for each channel of the file, the channel of `format` that
// goes there. Speakers are matched by kind; channels whose speaker the file
// order lacks fill the remaining places in their order.
std::vector<int> getSourceChannels(const audio::AudioFormat& format);

// For reading a file of `channels` channels: the format of the decoded audio
// and, for each channel of the file, the channel of that format it goes to.
// Where the file's speakers are those of the default layout for the count,
// the format is that layout; otherwise (7 channels) it is the file's
// speakers in the system's speaker order.
audio::AudioFormat getDecodedFormat(int channels, double sampleRate, std::vector<int>& fileToChannel);

// Places n decoded frames of one link in rows [at, at + n) of `channels`
// rows: silence first, then file channel k (its samples at source[k], each
// `stride` apart) in the row fileToChannel[k] when `mapped` (the link has the
// stream's channel count), else in row k; channels beyond the rows are left
// out.
void placeFrames(float* const* rows, int channels, int at, int n, const float* const* source, int linkChannels,
                 int stride, bool mapped, const std::vector<int>& fileToChannel);
} // namespace velk::files::vorbis_order
