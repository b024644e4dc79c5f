#pragma once

// Audio into and out of a session without a window: the mixdown of a range
// exported through a file format's encoder, audio files imported as clips
// whose audio a background task converts into the session's content folder,
// and a file split into stem tracks by a separation task. The document view
// asks for files and shows what these report.

#include "core/BaseTask.h"
#include "core/UUID.h"
#include "core/audio/BaseAudioProcessor.h"
#include "core/audio/BaseAudioReader.h"
#include "core/files/File.h"
#include "document/SourceSeparationTask.h"
#include "formats/MediaFileFormatManager.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velk::audio
{
class AudioClip;
}

namespace velk::editing
{
class Timeline;
class TimelineClip;

namespace session_transfers
{
// The translated stem names, in stem order (0 Vocals ... 4 Other).
std::vector<std::string> stemNames();

struct Started
{
    // The started task, held by the session while it runs (the writers
    // finish their files when it is let go); empty when nothing was started
    // (message says why).
    std::weak_ptr<BaseTask> task;
    std::string message;
    std::vector<std::shared_ptr<TimelineClip>> clips;
};

// Exports the mixdown of [start, end) to the file in the format: resets
// every chain under the session lock, then starts an export task on the
// session's pool with a fresh mixdown reader that feeds no meters. The caller
// stops its playback first and keeps it stopped until the task ends.
Started exportMixdown(Timeline& session, int64_t start, int64_t end, const files::BaseMediaFileFormat& format,
                      const std::string& file, BaseTask::Listener* listener);

// The whole session's range: its length and five seconds of tails.
int64_t wholeExportEnd(const Timeline& session);

// Imports the decoded file as one clip on the track at the position, in one
// undo step: the clip is there at once, its audio written by a copy task.
// A decoder is made with the format manager. "Unable to create the file
// #FILE#" when the clip's files cannot be made (nothing changes).
Started importFile(Timeline& session, const files::MediaFileFormatManager& formats, const std::string& file,
                   int track, int64_t position, BaseTask::Listener* listener);

// The audio a session clip plays at the session's rate (without its fades,
// the source range repeated as the clip plays it), as a clip for the wave
// editor: property
// 1 names this program, property 3 holds the clip's title and property 4
// the session clip's id. Empty when the clip's file cannot be read.
std::shared_ptr<audio::AudioClip> audioClipOf(const TimelineClip& clip, const Timeline& session);

// Takes back the edited audio of the session clip whose id it names
// (property 4): its audio is rendered into new clip files by a copy task
// ("Rendering #CLIPTITLE#"), and in one undo step "Edited clip" a new clip
// on the old one's track at its start, with its fades, curvatures and
// cross-fade function and the edited clip's title, replaces it. Nothing
// changes when the clip is gone or its files cannot be made (message says).
Started returnEditedClip(Timeline& session, const std::shared_ptr<audio::AudioClip>& edited,
                         BaseTask::Listener* listener);

// The session clip with the id; empty when there is none.
std::shared_ptr<TimelineClip> findClip(Timeline& session, const UUID& id);

// A separation for tests: the processor with six output sets and its model
// loader (the separation task's second form).
struct Separation
{
    std::shared_ptr<audio::BaseAudioProcessor> processor;
    std::function<bool(const files::File&)> loadModels;
};

// Splits the file into the chosen stems (indices 0..4, increasing): one new
// track per stem from the track index on, named by the stem, with one clip
// "<file base> - <stem>" at the position, all in one undo step, filled by a
// separation task. Without a stand-in the neural separation loads its models
// from modelFolder.
Started importStems(Timeline& session, const files::MediaFileFormatManager& formats, const std::string& file,
                    const std::vector<int32_t>& stems, int track, int64_t position, const files::File& modelFolder,
                    BaseTask::Listener* listener, const Separation* standIn = nullptr);
} // namespace session_transfers
} // namespace velk::editing
