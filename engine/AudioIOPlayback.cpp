// Playback: connecting a source, the transport, and the prefetch thread that
// reads the source ahead, converts it to the device's rate and fills the play
// ring with the source's channels.

#include "engine/AudioIO.h"

#include "core/Localization.h"

#include <algorithm>
#include <cstring>

namespace velk::audio
{
namespace
{
// A format with no channels or no rate stands for nothing to play: connectSource() puts
// AudioFormat() back when it fails, and produceBlocks() gives up early on such a format.
bool isUsable(const AudioFormat& format)
{
    return format.getNumOfChannels() > 0 && format.sampleRate > 0.0;
}

// Silences the frames from the given one to the block's end on all channels. 0 clears the whole
// block, and a value equal to the block's length clears nothing.
void zeroFrom(Signal32& block, int from)
{
    for (int c = 0; c < block.getNumOfChannels(); ++c)
        std::fill(block.getWritePointer(c) + from, block.getWritePointer(c) + block.getNumOfSamples(), 0.0f);
}
} // namespace

// Reads the shown copy under its own small lock, so a caller does not wait for m_lock, which the
// prefetch thread holds while it reads from the source.
std::shared_ptr<BaseAudioReader> AudioIO::getSource() const
{
    std::lock_guard lock(m_shownSourceLock);
    return m_shownSource;
}

// The caller holds m_lock, which guards m_source. Both pointers are set here together so that
// getSource() and the prefetch thread agree on the reader; null disconnects.
void AudioIO::setSourceLocked(std::shared_ptr<BaseAudioReader> reader)
{
    {
        std::lock_guard lock(m_shownSourceLock);
        m_shownSource = reader;
    }
    m_source = std::move(reader);
}

// Returns false with the reason in the last error. A null reader changes nothing, while a device
// that cannot be opened leaves no source connected and an empty output format.
bool AudioIO::connectSource(std::shared_ptr<BaseAudioReader> reader)
{
    if (reader == nullptr)
    {
        std::lock_guard lock(m_errorMutex);
        m_lastError = localization::translate("No audio source to connect.");
        return false;
    }
    const AudioFormat format = reader->getFormat();
    const AudioFormat current = getOutputFormat();
    // Compared before the output format is overwritten below, so a differing format still takes
    // the path that reopens the device, even when this call was the one to initialize.
    const bool changed = format.sampleRate != current.sampleRate || format.speakers != current.speakers;

    if (!m_initialized.load())
    {
        {
            std::lock_guard lock(m_formatMutex);
            m_outputFormat = format;
        }
        initialize();
    }

    // The reader stays paused until play() or unpause() releases it, and a channel mask chosen for
    // an earlier source does not carry over.
    reader->setPaused(true);
    m_channelMask.setMask(ChannelMaskRamp::allChannels);

    // With the same rate and speakers on a running device the reader can simply be swapped. Taking
    // m_lock puts the swap between two prefetch blocks, never inside one.
    if (!changed && m_initialized.load() && isDevicePlaying())
    {
        std::lock_guard lock(m_lock);
        setSourceLocked(reader);
    }
    else
    {
        stopDevice();
        {
            std::lock_guard lock(m_lock);
            setSourceLocked(reader);
            std::lock_guard formats(m_formatMutex);
            m_outputFormat = format;
            // Without a usable input format, the input gets no speakers but the source's rate.
            // arm() refuses to change formats while a source is connected and the two rates
            // differ, so the rates are kept equal here.
            if (!isUsable(m_inputFormat))
                m_inputFormat = AudioFormat(std::vector<SpeakerId>{}, format.sampleRate);
        }
        if (!m_initialized.load() || !reinitializeDevice())
        {
            if (!m_initialized.load() && getLastError().empty())
            {
                std::lock_guard lock(m_errorMutex);
                m_lastError = localization::translate("No audio device could be opened.");
            }
            std::lock_guard lock(m_lock);
            setSourceLocked(nullptr);
            std::lock_guard formats(m_formatMutex);
            m_outputFormat = AudioFormat();
            return false;
        }
        m_prefetchThread.wake();
    }
    notifySourceConnectionChanged();
    return true;
}

void AudioIO::disconnectSource()
{
    std::lock_guard lock(m_lock);
    setSourceLocked(nullptr);
    m_playbackState.store(PlaybackState::Stopped);
}

// Does nothing without a source or while already playing. From Paused it is a fresh start at
// startPosition, not a resume. A range whose end is not after its start means playing on without
// an end.
void AudioIO::play(int64_t startPosition, types::Range<int64_t> range, bool loop)
{
    {
        std::lock_guard lock(m_lock);
        if (m_source == nullptr || m_playbackState.load() == PlaybackState::Playing)
            return;
        {
            // What was read for the previous start is not played.
            std::lock_guard queue(m_playQueueLock);
            m_playRing.discardWritten();
            // Raised under the same lock as the discard. produceBlocks() copies this number to
            // m_deliveredGeneration after writing, so the two match again once a block read for
            // this play has been handed to the ring.
            m_playGeneration.fetch_add(1);
            // A new play starts with the channels as they are chosen now.
            m_channelMask.jumpToMask();
            if (m_outputRateConverter != nullptr)
                m_outputRateConverter->reset();
        }
        // An armed writer's recording is left alone: its converter holds samples in progress, and
        // flushConverterTail() works out the length still owed from these two counts.
        if (!m_writerArmed.load())
        {
            std::lock_guard queue(m_recordQueueLock);
            if (m_inputRateConverter != nullptr)
                m_inputRateConverter->reset();
            m_convertedIn = 0;
            m_convertedOut = 0;
        }
        // A looped play from its range's end or past it starts round at the
        // range's start (and a stop goes back there).
        if (loop && range.end > range.start && startPosition >= range.end)
            startPosition = range.start;
        // With a looped range of 1000 to 5000 and a start at 5000, the start has become 1000 by
        // now, and m_playStart takes that value too, so a stop returns to 1000.
        m_source->setPosition(startPosition);
        m_source->setPaused(false);
        m_playStart.store(startPosition);
        m_position.store(startPosition);
        m_rangeStart.store(range.start);
        m_rangeEnd.store(range.end);
        m_loop.store(loop);
        m_playbackState.store(PlaybackState::Playing);
    }
    notifyPlaybackStateChanged();
    updateAnalyzerPlaybackStates(PlaybackState::Playing);
    m_prefetchThread.wake();
}

// A set range that leaves the current position outside moves playback to its start: at 8000, a new
// range of 1000 to 5000 jumps to 1000. An empty range never moves it.
void AudioIO::setPlaybackRange(types::Range<int64_t> range)
{
    bool moved = false;
    {
        std::lock_guard lock(m_lock);
        m_rangeStart.store(range.start);
        m_rangeEnd.store(range.end);
        moved = range.end > range.start && !range.contains(m_position.load());
    }
    if (moved)
        setPlayPosition(range.start, true);
}

// Shortens a set range and never lengthens it. For 2000 to 9000, an end of 5000 gives 2000 to
// 5000, an end of 1500 gives 0 to 1500, and an end of 0 stops playback. If the position is now
// past the end, the next readSourceBlock() loops or stops.
void AudioIO::limitPlaybackRange(int64_t end)
{
    {
        std::lock_guard lock(m_lock);
        const int64_t start = m_rangeStart.load();
        if (m_rangeEnd.load() <= start || m_rangeEnd.load() <= end)
            return;
        if (end > 0)
        {
            // Still a set range: an empty one would play on without end.
            m_rangeStart.store(start < end ? start : 0);
            m_rangeEnd.store(end);
            return;
        }
    }
    stopPlayback();
}

// Also moves the point a later stop goes back to. With seekSource false the reader is left where
// it is and just the counted position changes.
void AudioIO::setPlayPosition(int64_t position, bool seekSource)
{
    {
        std::lock_guard lock(m_lock);
        if (seekSource && m_source != nullptr)
            m_source->setPosition(position);
        m_position.store(position);
        m_playStart.store(position);
    }
    announcePosition(position);
}

void AudioIO::announcePosition(int64_t position)
{
    std::lock_guard lock(m_analyzerLock);
    for (auto* analyzer : m_outputAnalyzers)
    {
        // Stored before the callback, so an analyser that looks at its time stamp there finds the
        // new one.
        analyzer->lastTimeStamp.store(position);
        analyzer->timeStampChanged(position);
    }
}

// The position is left as it is, because readSourceBlock() does not advance it outside Playing;
// unpause() can therefore go on from it.
void AudioIO::pause()
{
    {
        std::lock_guard lock(m_lock);
        if (m_source == nullptr || m_playbackState.load() == PlaybackState::Paused)
            return;
        m_source->setPaused(true);
        m_playbackState.store(PlaybackState::Paused);
    }
    updateAnalyzerPlaybackStates(PlaybackState::Paused);
    notifyPlaybackStateChanged();
}

void AudioIO::unpause()
{
    int64_t resume;
    {
        std::lock_guard lock(m_lock);
        if (m_playbackState.load() != PlaybackState::Paused)
            return;
        m_playbackState.store(PlaybackState::Playing);
        updateAnalyzerPlaybackStates(PlaybackState::Playing);
        resume = m_position.load();
        if (m_loop.load() && (resume < m_rangeStart.load() || resume >= m_rangeEnd.load()))
            resume = m_rangeStart.load();
        // The source is still read while paused, so its own place may no longer match m_position;
        // seeking brings them together. A later stop returns to this resume point, not to the
        // start of the original play.
        if (m_source != nullptr)
        {
            m_source->setPaused(false);
            m_source->setPosition(resume);
        }
        m_position.store(resume);
        m_playStart.store(resume);
    }
    announcePosition(resume);
    notifyPlaybackStateChanged();
    m_prefetchThread.wake();
}

void AudioIO::stopPlayback()
{
    {
        std::lock_guard lock(m_lock);
        if (m_source == nullptr || m_playbackState.load() == PlaybackState::Stopped)
            return;
        // Played from 1000 and stopped at 4000, the position goes back to 1000, or stays at 4000
        // when alwaysPlayFromCursor is set.
        stopPlaybackInternal(alwaysPlayFromCursor.load());
        // What was read ahead is not heard after a stop.
        std::lock_guard queue(m_playQueueLock);
        m_playRing.discardWritten();
    }
    notifyPlaybackStateChanged();
    updateAnalyzerPlaybackStates(PlaybackState::Stopped);
}

// Needs a connected source, as it uses m_source unchecked. Reaching the range's end passes true,
// so the position is not sent back to the start.
void AudioIO::stopPlaybackInternal(bool keepPosition)
{
    // Under the recursive lock; the caller notifies after releasing it.
    m_source->setPaused(true);
    if (!keepPosition)
        m_position.store(m_playStart.load());
    m_playbackState.store(PlaybackState::Stopped);
}

// Prefetch thread -------------------------------------------------------------------

void AudioIO::encodePositions(const std::vector<int64_t>& positions, int length, Signal32& rows)
{
    // The rows are reused while they are long enough, so they may be longer than length; the
    // frames past it are stale and must not be read.
    if (rows.getNumOfChannels() != positionRows || rows.getNumOfSamples() < length)
        rows = Signal32(positionRows, length, 0.0f);
    float* low = rows.getWritePointer(0);
    float* high = rows.getWritePointer(1);
    const size_t count = positions.size();
    for (int j = 0; j < length; ++j)
    {
        // After rate conversion the block has another length than its positions, so each output
        // frame takes the nearest earlier source position. With 441 positions for 480 frames,
        // frame 479 takes index 479 * 441 / 480 = 440, the last one.
        const size_t from = size_t(length) == count ? size_t(j) : std::min(count - 1, size_t(j) * count / size_t(length));
        const int64_t position = count > 0 ? positions[from] : -1;
        // The 64-bit position travels as raw bits in two float rows, low half first. These are not
        // sample values: any gain, mixing or conversion would destroy them, which is why they are
        // made after the rate converter has run.
        low[j] = std::bit_cast<float>(static_cast<uint32_t>(uint64_t(position)));
        high[j] = std::bit_cast<float>(static_cast<uint32_t>(uint64_t(position) >> 32));
    }
}

void AudioIO::PrefetchThread::run()
{
    while (!threadShouldExit())
    {
        // The timeout tops up the ring even when nobody calls wake(). The exit flag is checked
        // again afterwards so that a wake-up meant for shutdown does not start another round of
        // reading.
        m_wake.wait(std::chrono::milliseconds(50));
        if (threadShouldExit())
            break;
        m_owner->produceBlocks();
    }
}

// Fills the block and gives each frame its source position, or -1 where the frame is not part of
// playing. stoppedAtEnd is set but never cleared here; the caller starts it as false and sends the
// notifications once the lock is released.
bool AudioIO::readSourceBlock(Signal32& block, int blockSize, bool& stoppedAtEnd, int64_t* positions)
{
    // Under the recursive lock.
    std::fill_n(positions, blockSize, int64_t(-1));
    if (m_source == nullptr)
    {
        zeroFrom(block, 0);
        return true;
    }
    const int64_t rangeStart = m_rangeStart.load();
    const int64_t rangeEnd = m_rangeEnd.load();
    const bool playing = m_playbackState.load() == PlaybackState::Playing;

    if (rangeEnd <= rangeStart)
    {
        m_source->read(block);
        if (playing)
        {
            // fetch_add returns the value before the addition, which is this block's first frame.
            // At 1000 with 480 frames the positions are 1000 to 1479 and m_position becomes 1480.
            const int64_t first = m_position.fetch_add(blockSize);
            for (int i = 0; i < blockSize; ++i)
                positions[i] = first + i;
        }
        return true;
    }

    int64_t position = m_position.load();
    if (position >= rangeEnd && playing && m_loop.load())
    {
        // A looped play started at or after its range's end goes round.
        m_source->setPosition(rangeStart);
        position = rangeStart;
    }
    else if (position >= rangeEnd)
    {
        zeroFrom(block, 0);
        if (m_playbackState.load() != PlaybackState::Stopped)
        {
            stopPlaybackInternal(true);
            stoppedAtEnd = true;
        }
        return true;
    }

    if (!playing)
    {
        // The position stays; a paused source gives what it gives.
        m_source->read(block);
        return true;
    }

    const int channels = block.getNumOfChannels();
    int filled = 0;
    while (filled < blockSize)
    {
        // A block is cut where the range ends. At 4900 in a looped range of 1000 to 5000, 480
        // frames become 100 up to the end and 380 from 1000, leaving the position at 1380. The
        // minimum of one frame keeps the loop moving.
        const int n = static_cast<int>(std::min<int64_t>(std::max<int64_t>(rangeEnd - position, 1), blockSize - filled));
        if (n == blockSize)
            m_source->read(block);
        else
        {
            m_prefetchScratch.setSize(channels, n);
            m_source->read(m_prefetchScratch);
            for (int c = 0; c < channels; ++c)
                std::memcpy(block.getWritePointer(c) + filled, m_prefetchScratch.getReadPointer(c),
                            sizeof(float) * size_t(n));
        }
        for (int i = 0; i < n; ++i)
            positions[filled + i] = position + i;
        filled += n;
        // A seekable source tells where it really is; for others the frames are counted. The clamp
        // makes a source that ran past the range count as being exactly at its end.
        const int64_t sourcePosition = m_source->canSeek() ? m_source->getPosition() : position + n;
        position = std::min(sourcePosition, rangeEnd);
        if (position >= rangeEnd)
        {
            if (m_loop.load())
            {
                m_source->setPosition(rangeStart);
                position = rangeStart;
            }
            else
            {
                // The silent remainder keeps the -1 positions filled in at the start, so it is not
                // taken for played source frames.
                zeroFrom(block, filled);
                position = rangeEnd;
                if (m_playbackState.load() != PlaybackState::Stopped)
                {
                    stopPlaybackInternal(true);
                    stoppedAtEnd = true;
                }
                break;
            }
        }
    }
    m_position.store(position);
    return true;
}

void AudioIO::produceBlocks()
{
    // Enough rounds to refill an empty ring; the next wake-up goes on.
    for (int round = 0; round < 64 && !m_prefetchThread.threadShouldExit(); ++round)
    {
        bool stoppedAtEnd = false;
        int64_t stamp = 0;
        {
            // Held from reading the source until the ring is written, so play(), a seek or a new
            // source cannot come between and let old audio into the ring after a discard.
            std::lock_guard lock(m_lock);
            const AudioFormat format = getOutputFormat();
            if (!isUsable(format))
                return;
            const int channels = format.getNumOfChannels();
            const int lastBlock = m_prefetchThread.m_lastDeviceBlockSize.load();
            const int blockSize = computePrefetchBlockSize(format.sampleRate, lastBlock);
            {
                std::lock_guard queue(m_playQueueLock);
                const int64_t capacity = m_playRing.getCapacity();
                if (capacity == 0 || m_playRing.getNumOfChannels() != ringRowsFor(m_outputRoute.sourceRows)
                    || m_outputRoute.sourceRows != std::min(channels, maximumNumOfChannels * 4))
                    return; // the device has not started for this format yet
                // At least two device blocks are kept ready, but never more than half the ring.
                // With a threshold of 1024, device blocks of 2048 and a capacity of 6000, the
                // target is min(4096, 3000) = 3000.
                const int64_t target = std::min(std::max(m_playThreshold, 2 * int64_t(lastBlock)), capacity / 2);
                if (capacity - m_playRing.getFreeSpace() >= target)
                    return;
            }
            if (m_prefetchBlock.getNumOfChannels() != channels || m_prefetchBlock.getNumOfSamples() != blockSize)
                m_prefetchBlock = Signal32(channels, blockSize, 0.0f);
            m_prefetchPositions.resize(size_t(blockSize));

            readSourceBlock(m_prefetchBlock, blockSize, stoppedAtEnd, m_prefetchPositions.data());
            stamp = m_position.load();

            // This lock was let go while the source was read, so the ring's row count is checked
            // once more before writing.
            std::lock_guard queue(m_playQueueLock);
            Signal32 converted = m_prefetchBlock;
            if (m_outputRateConverter != nullptr)
                converted = m_outputRateConverter->process(converted, false);
            const int length = converted.getNumOfSamples();
            const int rows = m_outputRoute.sourceRows;
            if (length > 0 && converted.getData() != nullptr && ringRowsFor(rows) == m_playRing.getNumOfChannels())
            {
                const float* pointers[maximumRingRows] = {};
                for (int r = 0; r < std::min(rows, converted.getNumOfChannels()); ++r)
                    pointers[r] = converted.getReadPointer(r);
                encodePositions(m_prefetchPositions, length, m_prefetchPositionRows);
                // The position rows come directly after the source's rows, the layout the ring's
                // row count was checked against.
                for (int r = 0; r < positionRows; ++r)
                    pointers[rows + r] = m_prefetchPositionRows.getReadPointer(r);
                const int ringRows = ringRowsFor(rows);
                // The threshold leaves room for a whole block; never wait here.
                if (!m_playRing.write(pointers, ringRows, 0, length))
                {
                    // If the whole block is refused, as many of its first frames as fit go in and
                    // the rest are dropped.
                    const int fits = static_cast<int>(std::max<int64_t>(m_playRing.getFreeSpace(), 0));
                    m_playRing.write(pointers, ringRows, 0, std::min(fits, length));
                }
                m_deliveredGeneration.store(m_playGeneration.load(), std::memory_order_release);
            }
        }

        if (stoppedAtEnd)
        {
            notifyPlaybackStateChanged();
            updateAnalyzerPlaybackStates(PlaybackState::Stopped);
        }
        // The analysers see the channels as they will be heard.
        const uint64_t mask = m_channelMask.getMask();
        // Done after the ring was written, since the ring carries the channels unmasked. Channels
        // from maximumChannels upwards have no bit tested and pass unchanged.
        for (int c = 0; c < std::min(m_prefetchBlock.getNumOfChannels(), ChannelMaskRamp::maximumChannels); ++c)
            if (((mask >> c) & 1u) == 0)
                std::fill_n(m_prefetchBlock.getWritePointer(c), m_prefetchBlock.getNumOfSamples(), 0.0f);
        const bool silent = isSilent(m_prefetchBlock);
        // The stamp handed over is the position after the block was read, where the next read
        // begins, not that of the block's first frame.
        std::lock_guard lock(m_analyzerLock);
        for (auto* analyzer : m_outputAnalyzers)
            analyzer->addAudio(m_prefetchBlock, silent, stamp);
    }
}
} // namespace velk::audio
