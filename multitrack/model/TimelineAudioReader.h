#pragma once

// The mixdown of a whole session, block by block: every track through its
// walk, its effect chain (latency compensated), static volume, pans and
// channel states into the buses; the send bus through its chain and gains;
// the master bus's gains and chain.
//
// Per block the reader takes the session's snapshot (under the session lock,
// briefly) and mixes from it without the lock: an edit never waits for a disk
// read or a plug-in and a block never sees an edit half done. A block never
// waits for the session lock either: while an edit holds it, the block mixes
// from the snapshot before, and the edit is heard from the next block that
// finds the lock free. The next block
// after any change (undo and redo included) reads the session's current
// tracks by index; a track whose clips changed restarts its walk at the play
// position. The tracks of a block are read in parallel on a process-wide
// pool (no pool is made per reader) and summed in track order: the workers
// the reading thread wakes each claim the next track of the block, and the
// reading thread waits for the last one; waking and claiming allocate
// nothing and take no lock.
//
// read and setPosition may come from different threads: the reader's own
// lock orders them.

#include "core/ThreadPool.h"
#include "core/audio/BaseAudioReader.h"
#include "core/audio/SignalQueue.h"
#include "multitrack/model/Timeline.h"
#include "multitrack/model/TrackAudioReader.h"

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

namespace velk::editing
{
class TimelineAudioReader : public audio::BaseAudioReader
{
public:
    explicit TimelineAudioReader(Timeline& session);
    ~TimelineAudioReader() override;

    bool canSeek() const override { return true; }
    bool setPosition(long long position) override;
    long long getPosition() const override;
    long long getNumOfSourceSamples() const override;
    // Always fills the whole block and returns its length (silence when no
    // bus is active).
    int read(audio::Signal32& block) override;
    void setPaused(bool paused) override;

    // Blocks mixed so far; watchdogs of tests read it.
    uint64_t getNumOfMixedBlocks() const noexcept { return mixedBlocks.load(); }

    std::atomic<bool> feedAnalyzers{true};

    // The shared pool of track jobs, one worker per hardware thread.
    static std::shared_ptr<ThreadPool> getMixPool();

private:
    struct TrackChain
    {
        std::shared_ptr<TimelineTrack> track;
        std::shared_ptr<audio::CompositeAudioProcessor> chain;
        bool processed = false;
        std::shared_ptr<TrackAudioReader> walk;
        std::shared_ptr<audio::BaseAudioReader> head;
        audio::Signal32 block;
        std::vector<float> gains;
        // What reading the track threw on a worker, rethrown by the reader.
        std::exception_ptr error;
    };
    struct BlockWork;

    void mixBlock(int channels, int length);
    void syncChains(const MixSnapshot& snapshot);
    void readTrack(TrackChain& chain, const std::shared_ptr<const MixSnapshot>& snapshot, size_t index,
                   int channels, int length);
    void readTracks(const std::shared_ptr<const MixSnapshot>& snapshot, int channels, int length);
    static bool claimTrack(BlockWork& work, size_t& index);
    static void readClaimed(BlockWork& work, size_t index);
    static void help(BlockWork* work);

    Timeline& session;
    mutable std::mutex readerLock;
    std::shared_ptr<ThreadPool> pool;
    // The snapshot of the last mixed block (the first one taken at creation).
    std::shared_ptr<const MixSnapshot> lastSnapshot;
    std::vector<TrackChain> chains;
    // Shared with the workers; the last of them (or the reader) deletes it.
    BlockWork* work;
    size_t helperSlots = 0;
    audio::SignalQueue<audio::Signal32> queue;
    std::vector<audio::Signal32> busBlocks;
    audio::Signal32 mix;
    std::vector<float> gains, curveGains;
    int64_t position = 0;
    std::atomic<uint64_t> mixedBlocks{0};
};
} // namespace velk::editing
