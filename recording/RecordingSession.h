#pragma once

// One recording into one clip: the temporary audio that the engine's writer
// thread fills, the pre-roll played before the insertion point, the labels
// set meanwhile, and the commit that places the recording into the clip as
// one undoable change. The recording window drives it; it has no window of
// its own.
//
// Message thread only. The engine records on its own threads; the session
// reads the engine's recorded count and state.

#include "core/Anchor.h"
#include "core/Range.h"
#include "document/AudioClip.h"
#include "document/TemporaryAudio.h"
#include "engine/AudioIO.h"

#include <functional>
#include <memory>
#include <string>

namespace velk::recording
{
// The number a text begins with, as the pre-roll list reads it: leading
// blanks, a sign, digits and a fraction; 0 for a text without a leading
// number ("No pre-roll") and for values that are not finite.
double readLeadingNumber(const std::string& text);

// A whole number read the way the C library's atoi reads it ("2.5" is 2,
// "abc" 0, " -7x" -7), except that a number beyond the int range saturates.
int readWholeNumber(const std::string& text);

class RecordingSession
{
public:
    // The engine and the clip are not owned; the engine outlives the session.
    RecordingSession(audio::AudioIO* engine, std::shared_ptr<audio::AudioClip> clip);
    ~RecordingSession();

    RecordingSession(const RecordingSession&) = delete;
    RecordingSession& operator=(const RecordingSession&) = delete;

    // Where a commit inserts or starts overwriting, and the host's selection.
    long long insertPosition = 0;
    types::Range<long long> selectionRange;

    // Arms the engine with the clip's format and a writer that keeps
    // nothing, so the input is metered and monitored before anything is
    // recorded. The engine's error text, or empty.
    std::string begin();
    // Ends the recording: engine stopped, source dropped, disarmed; labels,
    // writer and temporary audio dropped. What was not committed is lost.
    void end();

    // Makes the temporary audio and its writer when there are none, connects
    // the pre-roll playback (only while nothing has been recorded) and arms
    // the engine. Empty on success, else the error text ("Unable to create
    // new audio segment." or the engine's).
    std::string armForRecord(double preRollSeconds);
    // Record: arms, then starts a pre-roll when nothing was recorded yet and
    // the pre-roll is above 0, else starts (or resumes) recording at once.
    // On failure nothing is started (the state stays 0).
    std::string record(double preRollSeconds);
    // Starts the engine's timer record with its current settings.
    std::string startTimerRecord(double preRollSeconds);
    void pause();
    // Discards the recording: engine stopped and disarmed, count 0; the
    // labels stay.
    void clear();

    // Places the recording into the clip as one change "Record audio";
    // false inserts, true overwrites. `askCrop` is asked only when an
    // overwrite runs past the selection's end (true crops to the selection).
    // Without a recording nothing changes. Returns an error text or empty.
    std::string commit(bool overwrite, const std::function<bool()>& askCrop);

    // A label at the current recorded length, named "Label <n>" where n
    // follows the clip's labels and this recording's.
    std::shared_ptr<Anchor> makeLabel() const;
    void addLabel(std::shared_ptr<Anchor> label);
    const AnchorSupport& getLabels() const noexcept { return labels; }

    bool hasTemporaryAudio() const noexcept { return temporary != nullptr; }
    long long getRecordedLength() const noexcept;
    // Seconds left of a pre-roll (the engine's start delay minus its elapsed
    // time in start mode 1, else 0).
    double getRemainingPreRoll() const noexcept;

    audio::AudioIO* getEngine() const noexcept { return engine; }
    const std::shared_ptr<audio::AudioClip>& getClip() const noexcept { return clip; }

private:
    long long preRollSamples(double seconds) const;

    audio::AudioIO* engine;
    std::shared_ptr<audio::AudioClip> clip;
    std::shared_ptr<audio::BaseAudioWriter> writer;
    std::shared_ptr<audio::TemporaryAudio> temporary;
    std::shared_ptr<audio::SegmentedAudio> preRollClip;
    AnchorSupport labels;
};
} // namespace velk::recording
