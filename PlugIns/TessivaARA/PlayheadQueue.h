#pragma once

// The host's play-head as the audio thread sees it, handed to the message
// thread without allocating or locking: the processor writes records into a
// fixed ring (one producer), the message thread drains them in order for the
// views (one consumer).
//
// When the ring is full the newest record is held back and written first
// once there is room; a held change of the playing flag is only replaced by
// a newer record with the same flag.

#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <optional>

namespace velk::ara
{
struct PlayheadRecord
{
    long long position = 0; // host samples
    bool isPlaying = false;
    double sampleRate = 0.0; // the processor's
    bool operator==(const PlayheadRecord&) const = default;
};

class PlayheadQueue
{
public:
    static constexpr size_t capacity = 256;

    // Audio thread.
    void push(const PlayheadRecord& record) noexcept
    {
        if (held && write(*held))
            held.reset();
        if (!held)
        {
            if (!write(record))
                held = record;
            return;
        }
        // Still full: the newer record replaces the held one unless that
        // would lose the held change of the playing flag.
        const bool heldIsChange = held->isPlaying != lastWritten.isPlaying;
        if (record.isPlaying == held->isPlaying || !heldIsChange)
            held = record;
    }

    // Message thread: the oldest record, or none.
    std::optional<PlayheadRecord> pop() noexcept
    {
        const size_t r = readIndex.load(std::memory_order_relaxed);
        if (r == writeIndex.load(std::memory_order_acquire))
            return std::nullopt;
        const PlayheadRecord record = slots[r % capacity];
        readIndex.store(r + 1, std::memory_order_release);
        return record;
    }

private:
    bool write(const PlayheadRecord& record) noexcept
    {
        const size_t w = writeIndex.load(std::memory_order_relaxed);
        if (w - readIndex.load(std::memory_order_acquire) >= capacity)
            return false;
        slots[w % capacity] = record;
        writeIndex.store(w + 1, std::memory_order_release);
        lastWritten = record;
        return true;
    }

    std::array<PlayheadRecord, capacity> slots {};
    std::atomic<size_t> writeIndex { 0 };
    std::atomic<size_t> readIndex { 0 };
    // Producer's own state.
    std::optional<PlayheadRecord> held;
    PlayheadRecord lastWritten;
};

// What the processor knows of the host's position in one block.
struct HostPosition
{
    double tempo = 120.0;
    int timeSigNumerator = 4;
    int timeSigDenominator = 4;
    long long timeInSamples = 0;
    double timeInSeconds = 0.0;
    double editOriginTime = 0.0;
    double ppqPosition = 0.0;
    double ppqPositionOfLastBarStart = 0.0;
    double frameRate = 23.976;
    bool isPlaying = false;
    bool isRecording = false;
    double ppqLoopStart = 0.0;
    double ppqLoopEnd = 0.0;
    bool isLooping = false;

    // Every field but the time in seconds.
    bool sameExceptSeconds(const HostPosition& o) const noexcept
    {
        return tempo == o.tempo && timeSigNumerator == o.timeSigNumerator && timeSigDenominator == o.timeSigDenominator
               && timeInSamples == o.timeInSamples && editOriginTime == o.editOriginTime && ppqPosition == o.ppqPosition
               && ppqPositionOfLastBarStart == o.ppqPositionOfLastBarStart && frameRate == o.frameRate
               && isPlaying == o.isPlaying && isRecording == o.isRecording && ppqLoopStart == o.ppqLoopStart
               && ppqLoopEnd == o.ppqLoopEnd && isLooping == o.isLooping;
    }
};

// Decides, block by block, when the views hear of the play-head: with the
// renderer role only when the playing flag changes, otherwise whenever the
// position record changes. No position, no record.
class PlayheadAnnouncer
{
public:
    explicit PlayheadAnnouncer(PlayheadQueue& target) : queue(target) {}

    void onBlock(const std::optional<HostPosition>& position, bool rendering, double sampleRate) noexcept
    {
        if (!position)
        {
            last = HostPosition {};
            return;
        }
        const bool announce = rendering ? position->isPlaying != last.isPlaying : !position->sameExceptSeconds(last);
        if (!announce)
            return;
        last = *position;
        const double samples = sampleRate * position->timeInSeconds + 0.5;
        queue.push({ std::isfinite(samples) ? static_cast<long long>(samples) : 0, position->isPlaying, sampleRate });
    }

private:
    PlayheadQueue& queue;
    HostPosition last;
};
} // namespace velk::ara
