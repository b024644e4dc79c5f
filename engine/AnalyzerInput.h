#pragma once

// The audio side of an analyser panel (meters, loudness, spectrum,
// correlation): what the audio engine feeds it. The panels derive from it.
//
// addAudio comes on the device thread (input) and the prefetch thread
// (output) and must not block for long: an analyser queues the block under
// its own short lock and analyses it elsewhere. Input blocks share buffers
// that the engine reuses once no one else holds them; an analyser may keep
// the block, but one that keeps many makes the engine skip blocks rather
// than allocate on the device thread.

#include "core/TimeFormat.h"
#include "core/audio/AudioFormat.h"
#include "core/audio/Signals.h"

#include <atomic>
#include <cstdint>

namespace velk::audio
{
enum class PlaybackState : int
{
    Playing = 0,
    Stopped = 1,
    Paused = 2
};

enum class RecordingState : int
{
    Idle = 0,
    Recording = 1,
    Waiting = 2 // armed, waiting for the timer or the input level
};

class AnalyzerInput
{
public:
    virtual ~AnalyzerInput() = default;

    virtual void setFormat(const AudioFormat& format) = 0;
    // A block of audio, whether it is silent, and its position.
    virtual void addAudio(const Signal32& block, bool silent, int64_t timeStamp) = 0;
    virtual void playbackStateChanged(PlaybackState oldState, PlaybackState newState) = 0;
    virtual void timeStampChanged(int64_t position) = 0;
    // The time format positions are shown in (message thread).
    virtual void setTimeFormat(const TimeFormatSettings& settings) { (void)settings; }

    // Kept for the engine, which reads and writes them.
    std::atomic<PlaybackState> lastPlaybackState{PlaybackState::Stopped};
    std::atomic<int64_t> lastTimeStamp{0};
};
} // namespace velk::audio
