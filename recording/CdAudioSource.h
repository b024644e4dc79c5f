#pragma once

// The tracks of an audio CD in a drive or of a disc image (a cue sheet), and
// a reader per audio track that delivers its samples as 44,100 Hz stereo
// from the track's first sample. Drives are read with paranoia's checks;
// images sector by sector. Every reader has a handle of its own.

#include "core/audio/BaseAudioReader.h"
#include "core/audio/Signals.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velk::cd
{
struct DiscTrack
{
    int number = 0;
    bool audio = true;
    long firstSector = 0; // from the disc's start
    long lastSector = 0;  // inclusive
    long getNumOfSectors() const { return lastSector - firstSector + 1; }
};

// The tracks of a drive or image; nothing when there is no readable disc.
// Every track lies inside the disc, with its first sector before its last.
std::optional<std::vector<DiscTrack>> readDiscTracks(const std::string& source);

// A reader of one audio track; null for a data track or when the disc
// cannot be opened.
std::shared_ptr<audio::BaseAudioReader> createTrackReader(const std::string& source, const DiscTrack& track);
} // namespace velk::cd
