#pragma once

// Reading the audio tracks of a disc or disc image into new clips: each
// track's samples from its first sector to its last, stored as 16-bit
// temporary audio (exact for a disc's samples) and titled "CD Track N".

#include "core/BaseTask.h"
#include "document/AudioClip.h"
#include "recording/CdAudioSource.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velk::cd
{
// The track read into a new clip. `keepGoing` is asked with the share read
// so far (0 .. 1) between blocks; when it answers false the read stops and
// no clip comes back. Null for a data track, a disc that cannot be read or
// storage that fails, with the reason in `error` (empty when stopped).
std::shared_ptr<audio::AudioClip> extractTrack(const std::string& source, const DiscTrack& track,
                                               const std::function<bool(double)>& keepGoing, std::string& error);

// The audio tracks, one after another, as one task: "Importing track N"
// while track N is read, its share of the whole as progress. Data tracks
// are skipped. A cancel keeps the clips of the tracks read before.
class TrackExtractionTask : public BaseTask
{
public:
    TrackExtractionTask(std::string source, std::vector<DiscTrack> tracks);
    void run() override;

    // The clips read to their end, in track order; complete once the task
    // has ended.
    std::vector<std::shared_ptr<audio::AudioClip>> getClips() const;

private:
    const std::string source;
    const std::vector<DiscTrack> tracks;
    std::vector<std::shared_ptr<audio::AudioClip>> clips;
};
} // namespace velk::cd
