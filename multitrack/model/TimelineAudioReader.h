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
// nothing and take no lock. A real-time reading thread spins a moment
// before it sleeps for the last track. The walk of a track without effects
// is made on the worker that reads it first.
//
// setPosition, setPaused and getPosition may come from other threads than
// read, and never hold up a block: a seek is a request that the next read
// takes up before it mixes (the block in progress plays on unbroken), and
// the workers move the track chains there as they read the block, so the
// first sample delivered after a seek is the sample at the new position.
// Once playing, the reading thread allocates nothing in steady playback: the
// bus and mix blocks and their gain lists keep their buffers from block to
// block.

#include "core/ThreadPool.h"
#include "core/audio/BaseAudioReader.h"
#include "core/audio/SignalQueue.h"
#include "multitrack/model/Timeline.h"
#include "multitrack/model/TrackAudioReader.h"

#include <atomic>
#include <climits>
#include <cstdint>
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

    // Blocks mixed so far; watchdogs of tests read it.
    uint64_t getNumOfMixedBlocks() const noexcept { return mixedBlocks.load(); }

    std::atomic<bool> feedAnalyzers{true};

    // The shared pool of track jobs, one worker per hardware thread.
    static std::shared_ptr<ThreadPool> getMixPool();

private:
    static constexpr int64_t unpositioned = INT64_MIN;
    static constexpr long long noRequest = LLONG_MIN;

    struct TrackChain
    {
        std::shared_ptr<TimelineTrack> track;
        std::shared_ptr<audio::CompositeAudioProcessor> chain;
        bool processed = false;
        // The walk (of a track without a chain) is to be made afresh before
        // the next read.
        bool remake = false;
        std::shared_ptr<TrackAudioReader> walk;
        std::shared_ptr<audio::BaseAudioReader> head;
        // Where the head stands: a block from elsewhere seeks it first.
        int64_t at = unpositioned;
        audio::Signal32 block;
        std::vector<float> gains;
        // What reading the track threw on a worker, rethrown by the reader.
        std::exception_ptr error;
    };
    struct BlockWork;

    void takeSeekRequest();
    void mixBlock(int channels, int length);
    void syncChains(const MixSnapshot& snapshot);
    void readTrack(TrackChain& chain, const std::shared_ptr<const MixSnapshot>& snapshot, size_t index,
                   int channels, int length, int64_t start);
    void readTracks(const std::shared_ptr<const MixSnapshot>& snapshot, int channels, int length);
    static bool claimTrack(BlockWork& work, size_t& index);
    static void readClaimed(BlockWork& work, size_t index);
    static void help(BlockWork* work);

    Timeline& session;
    // Taken by read alone: reads come one at a time; control calls never wait.
    std::mutex readLock;
    std::shared_ptr<ThreadPool> pool;
    // The snapshot of the last mixed block (the first one taken at creation).
    std::shared_ptr<const MixSnapshot> lastSnapshot;
    std::vector<TrackChain> chains;
    // Shared with the workers; the last of them (or the reader) deletes it.
    BlockWork* work;
    size_t helperSlots = 0;
    audio::SignalQueue<audio::Signal32> queue;
    std::vector<audio::Signal32> busBlocks;
    // Per bus: its gain per output channel.
    std::vector<std::vector<float>> busGains;
    // The send curve of one track over the block, as linear gains.
    std::vector<float> curveGains;
    // The main mix, and a chain's output padded or cut to the block.
    audio::Signal32 mix, fitted;
    // The timeline position of the next block to mix (reading thread only).
    int64_t position = 0;
    // The last seek asked for and not yet taken up, or noRequest.
    std::atomic<long long> requestedPosition{noRequest};
    // The position of the next sample read delivers, as of its last return.
    std::atomic<long long> playPosition{0};
    std::atomic<uint64_t> mixedBlocks{0};
};
} // namespace velk::editing
