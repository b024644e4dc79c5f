/*
 * Copies audio tracks from a disc source into new clips through 16-bit temporary storage.
 * extractTrack does one track: it opens a reader, pumps blocks into a segment store, commits the
 * store and places one segment on each channel of the clip. TrackExtractionTask::run calls it for
 * the audio tracks in turn, turning each track's share into overall progress and answering its
 * callback with the task's cancel state. Finished clips gather under the task's mutex, where
 * getClips copies them out.
 */
#include "recording/CdTrackExtraction.h"

#include "core/Localization.h"
#include "document/TemporaryAudio.h"
#include "document/TemporarySegmentManager.h"
#include "recording/AudioCdLayout.h"

#include <algorithm>
#include <string_view>

namespace velk::cd
{
namespace
{
// 18816 sample frames, about 0.43 s at 44.1 kHz. This is also the interval at which progress is
// reported and a cancel is noticed.
constexpr int blockFrames = 588 * 32; // 32 sectors

// The translated text with its "#TRACKNUMBER#" replaced.
std::string withNumber(const char* text, int number)
{
    auto translated = localization::translate(text);
    // Just the first placeholder is replaced; a translation without one comes back unchanged.
    if (const auto at = translated.find("#TRACKNUMBER#"); at != std::string::npos)
        translated.replace(at, std::string_view("#TRACKNUMBER#").size(), std::to_string(number));
    return translated;
}
} // namespace

std::shared_ptr<audio::AudioClip> extractTrack(const std::string& source, const DiscTrack& track,
                                               const std::function<bool(double)>& keepGoing, std::string& error)
{
    error.clear();
    if (!track.audio)
    {
        error = localization::translate("A data track holds no audio.");
        return nullptr;
    }
    auto reader = createTrackReader(source, track);
    if (reader == nullptr)
    {
        error = localization::translate("The disc cannot be read.");
        return nullptr;
    }
    const auto format = editing::AudioCdTrack::cdFormat();
    auto clip = std::make_shared<audio::AudioClip>();
    clip->setFormat(format);
    const auto& manager = clip->getSegmentManager();
    auto store = manager->create(manager, audio::NumberFormat::Int16);
    if (store == nullptr)
    {
        error = localization::translate("Unable to create new audio segment.");
        return nullptr;
    }
    store->setFormat(format);
    auto writer = store->createAudioWriter();
    if (writer == nullptr)
    {
        error = localization::translate("Unable to create new audio segment.");
        return nullptr;
    }
    const long long length = reader->getNumOfSourceSamples();
    reader->setPosition(0);
    audio::Signal32 block(format.getNumOfChannels(), blockFrames);
    // With a length of zero the loop is skipped, so the division below never sees a zero divisor.
    for (long long done = 0; done < length;)
    {
        // Asked before each block, so the share starts at 0 and stays below 1. A track of 75
        // sectors has 44100 frames and is asked about at 0, 0.43 and 0.85, for blocks of 18816,
        // 18816 and 6468 frames.
        if (keepGoing && !keepGoing(double(done) / double(length)))
            return nullptr;
        const int n = int(std::min<long long>(blockFrames, length - done));
        // Reallocated only when the size changes, which is for a short last block.
        if (block.getNumOfSamples() != n)
            block = audio::Signal32(format.getNumOfChannels(), n);
        reader->read(block);
        writer->write(block);
        if (writer->hasWriteFailed())
        {
            error = localization::translate("Unable to create new audio segment.");
            return nullptr;
        }
        done += n;
    }
    // The writer has to be gone before the store it writes to is committed.
    writer.reset();
    const auto segments = manager->commit(store);
    // One segment per channel is expected, since the loop below matches segment index to channel
    // index.
    if (int(segments.size()) != format.getNumOfChannels())
    {
        error = localization::translate("Unable to create new audio segment.");
        return nullptr;
    }
    for (size_t c = 0; c < segments.size(); ++c)
        clip->insertSegment(clip->getSingleChannelSelection(int(c)), 0, segments[c], false);
    clip->setProperty(audio::AudioClip::TitleProperty, withNumber("CD Track #TRACKNUMBER#", track.number), false);
    return clip;
}

TrackExtractionTask::TrackExtractionTask(std::string sourceName, std::vector<DiscTrack> chosen)
    : source(std::move(sourceName)), tracks(std::move(chosen))
{
}

std::vector<std::shared_ptr<audio::AudioClip>> TrackExtractionTask::getClips() const
{
    // The same mutex guards the append in run(), so a caller on another thread gets a consistent
    // copy while the task is still going.
    std::lock_guard lock(getMutex());
    return clips;
}

void TrackExtractionTask::run()
{
    std::vector<DiscTrack> audioTracks;
    // Filtered first, so that data tracks do not count towards the total and progress can reach
    // 100.
    std::copy_if(tracks.begin(), tracks.end(), std::back_inserter(audioTracks),
                 [](const DiscTrack& track) { return track.audio; });
    // With no audio track the number shown is 0, both loops are skipped, and the task completes
    // without clips.
    notifyTaskStarted(withNumber("Importing track #TRACKNUMBER#", audioTracks.empty() ? 0 : audioTracks.front().number));
    long long total = 0, before = 0;
    for (const auto& track : audioTracks)
        total += track.getNumOfSectors();
    for (const auto& track : audioTracks)
    {
        setStatusText(withNumber("Importing track #TRACKNUMBER#", track.number));
        std::string error;
        auto clip = extractTrack(source, track, [&](double share) {
            // Weighted by sectors: halfway through the second of two tracks with 1000 and 3000
            // sectors gives 100 * (1000 + 0.5 * 3000) / 4000 = 62.5. The lower bound of 1 avoids
            // dividing by zero.
            notifyTaskStatusUpdate(float(100.0 * (double(before) + share * double(track.getNumOfSectors()))
                                         / double(std::max<long long>(total, 1))));
            return !isCancelled();
        }, error);
        // Tested before the null check, because a stopped read also returns null but with an empty
        // error and would otherwise be reported as a failure. A clip finished just as the cancel
        // came is dropped.
        if (isCancelled())
        {
            notifyTaskCancelled();
            return;
        }
        if (clip == nullptr)
        {
            notifyTaskFailed(error);
            return;
        }
        {
            std::lock_guard lock(getMutex());
            clips.push_back(std::move(clip));
        }
        before += track.getNumOfSectors();
    }
    notifyTaskCompleted();
}
} // namespace velk::cd
