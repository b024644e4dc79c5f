#pragma once

// A reader that runs a processor over the blocks of another reader: whoever
// reads it gets the processed audio. Without a processor it passes the
// source through.
//
// The source is read in fixed blocks of 1,024 samples whatever the caller
// asks for, so the processor always sees blocks of that length; what it
// returns (any length, possibly none) is queued and handed out in exactly the
// amounts asked for.
//
// Processing starts clean at construction, at every seek and when resuming
// from a pause: its reported output latency is dropped from the front of its
// output, so that the sample delivered at position p is the processor's
// output for the source sample at p. A seek resets a processor that reports
// output latency, so that nothing from before the seek is heard after it;
// others are flushed.

#include "core/audio/BaseAudioProcessor.h"
#include "core/audio/BaseAudioReader.h"
#include "core/audio/LatencyFollower.h"
#include "core/audio/SignalQueue.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>

namespace velk::audio
{
class AudioProcessingReader : public BaseAudioReader
{
public:
    static constexpr int blockLength = 1024;
    // Source blocks in a row for which the processor may return nothing
    // before a read gives up and delivers silence for what is missing.
    static constexpr int maxEmptyBlocks = 256;

    // A processor whose input and output formats are both set (speakers and
    // a rate) is taken as configured and the reader delivers its output
    // format; otherwise it is set to the source format on both sides.
    AudioProcessingReader(std::shared_ptr<BaseAudioReader> source, std::shared_ptr<BaseAudioProcessor> processor);
    ~AudioProcessingReader() override;

    bool canSeek() const override;
    // Empties the queue, resets a processor with output latency (flushes
    // another), tells it the position and starts a new latency drop; the
    // source's answer.
    bool setPosition(long long position) override;
    // The position of the next delivered sample, in source samples.
    long long getPosition() const override;
    // The source length scaled by the processor's length ratio.
    long long getNumOfSourceSamples() const override;
    // Always fills the whole block and returns its length. The output
    // latency is read again after every processed block: a growth drops as
    // many samples from that block on, a shrinkage puts as much silence (in
    // the output's channel count) before the next output, so the output
    // stays in place across the change.
    int read(Signal32& block) override;
    // Empties the queue; flushes the processor when pausing, resets it, puts
    // its processing position where the source stands and starts a new
    // latency drop when resuming, and passes the state on.
    void setPaused(bool paused) override;

    const std::shared_ptr<BaseAudioReader>& getSource() const noexcept { return m_source; }
    const std::shared_ptr<BaseAudioProcessor>& getProcessor() const noexcept { return m_processor; }

    // Set by the holder to hear the source through the processor's bypass
    // path.
    std::atomic<bool> bypass{false};

private:
    double currentRatio() const;
    // The output from `from` on, copied into a free buffer of the reader's own.
    Signal32 keptPart(const Signal32& out, int from);
    // Queues up to a block of zeros of `channels` channels, at most length;
    // the number queued.
    int queueSilence(int channels, long long length);

    std::shared_ptr<BaseAudioReader> m_source;
    std::shared_ptr<BaseAudioProcessor> m_processor;
    AudioFormat m_sourceFormat;
    mutable std::mutex m_mutex; // queue, work block, position
    Signal32 m_workBlock;
    SignalQueue32 m_queue;
    double m_position = 0.0;
    // Set when processing restarts: the next read takes the processor's
    // output latency as the number of output samples to drop.
    bool m_restarted = true;
    // The processor's output latency, dropped from its output and followed
    // while playing.
    LatencyFollower m_latency;
    // Zeros in the output format, queued for a shrinking latency.
    Signal32 m_silence;
    // The reader's own copies of what it queues. The processor and the
    // source write their buffers again at the next block, while a read of
    // several blocks still holds the last ones in the queue: these hold reads
    // of up to ten blocks, and the kept parts of latency changes, without
    // allocating.
    std::array<Signal32, 12> m_kept;
};
} // namespace velk::audio
