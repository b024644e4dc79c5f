#pragma once

// Plays the edited clips of the playback regions assigned to it in place of
// the host's sources: each block of the host's timeline is the sum of the
// regions that overlap it, converted to the host's rate and channels.
//
// Every region has its own reader chain (a never-waiting read-ahead reader
// over the clip, then a format conversion where the clip's format differs),
// so overlapping regions of one clip never move one reader back and forth.
// While the clip holds a host playback reader (the editor playing or
// previewing through the host) the region plays that reader instead; once it
// is cleared the region goes back to its own chain at the next block.
//
// The host assigns regions and prepares the renderer on its main thread,
// never during processBlock; processBlock runs on its audio thread.

#include "PlugIns/TessivaARA/TessivaARAAudioModification.h"
#include "core/ThreadPool.h"
#include "core/audio/BaseAudioReader.h"
#include "document/BufferedAudioReader.h"

#include <memory>
#include <optional>
#include <vector>

namespace velk::ara
{
using audio::BaseAudioReader;

// The host's buffers for one block.
struct RenderBuffer
{
    float* const* channels = nullptr;
    int numChannels = 0;
    int numSamples = 0;
};

// What the host says about the block.
struct RenderPosition
{
    std::optional<long long> timeInSamples;
    bool isPlaying = false;
};

class TessivaARAPlaybackRenderer
{
public:
    TessivaARAPlaybackRenderer() = default;
    ~TessivaARAPlaybackRenderer();

    void addPlaybackRegion(PlaybackRegion* region);
    void removePlaybackRegion(PlaybackRegion* region);
    const std::vector<PlaybackRegion*>& getPlaybackRegions() const noexcept { return regions; }

    // Builds the chains of every assigned region.
    void prepareToPlay(double sampleRate, int maximumSamplesPerBlock, int numChannels);
    void releaseResources();
    // False (buffer untouched) for a block longer than prepared or with
    // another channel count.
    bool processBlock(const RenderBuffer& buffer, const RenderPosition& position);

    double getSampleRate() const noexcept { return sampleRate; }
    int getMaximumSamplesPerBlock() const noexcept { return maxSamplesPerBlock; }
    int getNumChannels() const noexcept { return numChannels; }
    // Blocks of silence the read-ahead readers had to deliver.
    long long getNumOfUnderruns() const;

private:
    struct Chain
    {
        std::shared_ptr<BaseAudioReader> source;
        std::shared_ptr<BaseAudioReader> output;
        std::shared_ptr<audio::BufferedAudioReader> buffered; // own chains only
        double sourceRate = 0.0; // kept: asking the reader allocates
    };
    // One region's state. It hears of the clip's edits on the message
    // thread, where it builds a fresh own chain (the read-ahead holds audio
    // from before the edit) and hands it over; the audio thread takes it at
    // its next block and hands the old chain back, to be released on the
    // message thread with the next edit or with the entry.
    struct Entry : audio::AudioClip::Listener
    {
        ~Entry() override;
        void contentChanged(audio::AudioClip* changed) override;
        TessivaARAPlaybackRenderer* owner = nullptr;
        std::atomic<std::shared_ptr<Chain>> fresh;
        std::atomic<std::shared_ptr<Chain>> retired;
        std::shared_ptr<Chain> ownBox;
        PlaybackRegion* region = nullptr;
        std::shared_ptr<audio::AudioClip> clip; // the clip the own chain reads
        Chain own;
        Chain host; // over the clip's host playback reader, while it has one
        // The host sample (relative to the region's start) the active chain
        // delivers next; -1 when unknown.
        long long nextSample = -1;
        bool onHost = false;
    };

    Chain makeChain(std::shared_ptr<BaseAudioReader> reader) const;
    // A read-ahead chain over the clip, at the region's first sample.
    std::shared_ptr<Chain> makeOwnChain(const Entry& entry) const;
    void buildOwnChain(Entry& entry);
    void addEntry(PlaybackRegion* region);
    // Moves the chain to the region's first sample.
    void preposition(Entry& entry, Chain& chain);
    // The chain to read for the entry now, rebuilt where the clip or the
    // host playback reader changed.
    Chain* activeChain(Entry& entry);
    // The entry's chain set to deliver the part of the block [blockStart,
    // blockEnd) that lies in its region (returned through start and end);
    // null when the region has none of it.
    Chain* seekTo(Entry& entry, long long blockStart, long long blockEnd, long long* start = nullptr,
                  long long* end = nullptr);

    double sampleRate = 44100.0;
    int maxSamplesPerBlock = 4096;
    int numChannels = 1;
    std::vector<PlaybackRegion*> regions;
    std::vector<std::unique_ptr<Entry>> entries;
    std::shared_ptr<ThreadPool> threadPool;
    Signal32 scratch;
};
} // namespace velk::ara
