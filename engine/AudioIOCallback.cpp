// The device thread: routes input into the record ring and to the input
// analysers, runs the recording timer, and plays one device block from the
// play ring: its channels switched as the mask says, then routed. Nothing
// here allocates, locks a mutex it might wait for, or touches a processor,
// the source or the writer.

#include "engine/AudioIO.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace velk::audio
{
namespace
{
float peakDecibels(const Signal32& block, int n)
{
    float peak = 0.0f;
    const int channels = block.getNumOfChannels();
    if (channels <= 0)
        return -std::numeric_limits<float>::infinity();
    for (int c = 0; c < channels; ++c)
    {
        const float* row = block.getReadPointer(c);
        for (int i = 0; i < n; ++i)
            peak = std::max(peak, std::abs(row[i]));
    }
    return 20.0f * std::log10(peak); // -inf for silence
}

int64_t framesFor(double seconds, double rate)
{
    const double frames = seconds * rate;
    if (!(frames > 0.0))
        return 0;
    if (frames > 9.0e18)
        return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(frames + 0.5);
}
} // namespace

void AudioIO::audioDeviceIOCallbackWithContext(const float* const* inputChannelData, int numInputChannels,
                                               float* const* outputChannelData, int numOutputChannels,
                                               int numSamples, const juce::AudioIODeviceCallbackContext&)
{
    if (m_callbackCapacity <= 0)
    {
        for (int c = 0; c < numOutputChannels; ++c)
            if (outputChannelData[c] != nullptr)
                std::fill_n(outputChannelData[c], numSamples, 0.0f);
        return;
    }
    // Larger blocks than the storage was made for are taken in pieces.
    for (int offset = 0; offset < numSamples;)
    {
        const int n = std::min(numSamples - offset, m_callbackCapacity);
        // The played frames first: a recording may start at one of them.
        takePlayedPiece(numOutputChannels, n);
        processInput(inputChannelData, numInputChannels, offset, n);
        processOutput(outputChannelData, numOutputChannels, offset, n);
        m_deviceFrames += n;
        offset += n;
    }
    m_prefetchThread.m_lastDeviceBlockSize.store(numSamples, std::memory_order_relaxed);
    // Waking a thread costs a system call: the prefetch thread only when the
    // ring has fallen below its fill level, the writer only for a good piece.
    if (!m_outputActive.load(std::memory_order_relaxed) || m_playRing.getNumReadable() < m_playThreshold)
        m_prefetchThread.wake();
    if (m_recordRing.getNumReadable() >= recordWakeFrames
        || m_recordingNotificationPending.load(std::memory_order_relaxed))
        m_writerThread.wake();
}

void AudioIO::processInput(const float* const* inputs, int numInputs, int offset, int n)
{
    m_currentInput = nullptr;
    if (!m_inputActive.load(std::memory_order_acquire) || numInputs <= 0)
        return;

    // A block nobody else holds, so that writing it allocates nothing.
    Signal32* block = nullptr;
    for (size_t t = 0; t < m_inputBlocks.size(); ++t)
    {
        Signal32& candidate = m_inputBlocks[(m_nextInputBlock + t) % m_inputBlocks.size()];
        if (candidate.getData().use_count() == 1)
        {
            block = &candidate;
            m_nextInputBlock = (m_nextInputBlock + t + 1) % m_inputBlocks.size();
            break;
        }
    }
    const bool forAnalyzers = block != nullptr;
    if (block == nullptr)
        block = &m_inputScratch;

    const int channels = m_inputChannelsInUse;
    block->setSize(channels, n);
    for (int i = 0; i < channels; ++i)
    {
        float* row = block->getWritePointer(i);
        const int source = m_inputRoute.sourceOfChannel[size_t(i)];
        if (source >= 0 && source < numInputs && inputs[source] != nullptr)
            std::memcpy(row, inputs[source] + offset, sizeof(float) * size_t(n));
        else
            std::fill_n(row, n, 0.0f);
    }
    m_currentInput = block;

    const bool silent = isSilent(*block);
    if (m_analyzerLock.try_lock())
    {
        if (!m_inputAnalyzers.empty())
        {
            if (forAnalyzers)
            {
                const int64_t stamp = getRecordedSampleCount();
                for (auto* analyzer : m_inputAnalyzers)
                    analyzer->addAudio(*block, silent, stamp);
            }
            else
                m_skippedAnalyzerBlocks.fetch_add(1, std::memory_order_relaxed);
        }
        m_analyzerLock.unlock();
    }
    else
        m_skippedAnalyzerBlocks.fetch_add(1, std::memory_order_relaxed);

    runRecordingStep(*block, n);
}

void AudioIO::queueRecorded(const Signal32& block, int begin, int end)
{
    const int n = end - begin;
    if (n <= 0)
        return;
    if (auto* hook = recordingStepTestHook.load(std::memory_order_relaxed))
        hook(*this);
    const int channels = block.getNumOfChannels();
    const float* rows[maximumNumOfChannels * 4];
    const int shown = std::min(channels, int(std::size(rows)));
    for (int c = 0; c < shown; ++c)
        rows[c] = block.getReadPointer(c);
    if (m_recordRing.write(rows, shown, begin, n))
        m_recordedFrames.fetch_add(n, std::memory_order_relaxed);
    else
        m_recordOverruns.fetch_add(1, std::memory_order_relaxed);
}

void AudioIO::runRecordingStep(const Signal32& block, int n)
{
    // Marks the step (odd while inside) before any state is read, so that a
    // stop or disarm can wait for a block that passed its checks. The loads
    // below stay sequentially consistent: with the caller's store and its
    // load of the mark, either this step sees the stop or the caller sees
    // the mark.
    struct StepMark
    {
        std::atomic<uint64_t>& steps;
        explicit StepMark(std::atomic<uint64_t>& s) : steps(s) { steps.fetch_add(1); }
        ~StepMark() { steps.fetch_add(1, std::memory_order_release); }
    } mark(m_recordingSteps);

    const bool armed = m_writerArmed.load();
    if (!m_timerActive.load())
    {
        if (m_recordingState.load() == RecordingState::Recording && armed)
            if (const int begin = gatedRecordingBegin(n); begin >= 0)
                queueRecorded(block, begin, n);
        return;
    }

    if (m_timerRestart.exchange(false))
    {
        m_timerElapsedFrames = 0;
        m_recordingElapsedFrames = 0;
        m_silenceFrames = 0;
    }
    const double rate = m_deviceRate.load(std::memory_order_relaxed);
    float peak = 0.0f;
    bool havePeak = false;
    auto blockPeak = [&]() {
        if (!havePeak)
        {
            peak = peakDecibels(block, n);
            havePeak = true;
        }
        return peak;
    };

    int begin = -1; // first frame of this block that belongs to the recording
    const RecordingState state = m_recordingState.load();
    if (state == RecordingState::Waiting)
    {
        const int startMode = timerStartMode.load();
        if (startMode == 1)
        {
            const int64_t into = framesFor(timerStartDelay.load(), rate) - m_timerElapsedFrames;
            if (into < n && transitionRecordingState(RecordingState::Waiting, RecordingState::Recording))
            {
                begin = static_cast<int>(std::max<int64_t>(into, 0));
                m_recordingElapsedFrames = 0;
                m_silenceFrames = 0;
            }
        }
        else if (startMode == 2)
        {
            // The block that crosses the threshold is recorded whole, so the
            // onset is kept.
            if (blockPeak() > timerThreshold.load()
                && transitionRecordingState(RecordingState::Waiting, RecordingState::Recording))
            {
                begin = 0;
                m_recordingElapsedFrames = 0;
                m_silenceFrames = 0;
            }
        }
    }
    else if (state == RecordingState::Recording)
        begin = 0;
    m_timerElapsedFrames += n;

    if (begin >= 0)
    {
        int end = n;
        bool stop = false;
        const int stopMode = timerStopMode.load();
        if (stopMode == 1)
        {
            const int64_t remaining = framesFor(timerStopDuration.load(), rate) - m_recordingElapsedFrames;
            if (remaining <= n - begin)
            {
                end = begin + static_cast<int>(std::max<int64_t>(remaining, 0));
                stop = true;
            }
        }
        if (armed)
            queueRecorded(block, begin, end);
        m_recordingElapsedFrames += end - begin;
        if (stopMode == 2 && !stop)
        {
            if (blockPeak() < timerThreshold.load())
                m_silenceFrames += end - begin;
            else
                m_silenceFrames = 0;
            if (m_silenceFrames >= framesFor(timerSilenceDuration.load(), rate))
                stop = true;
        }
        if (stop)
            transitionRecordingState(RecordingState::Recording, RecordingState::Idle);
    }

    if (rate > 0.0)
    {
        m_timerElapsed.store(double(m_timerElapsedFrames) / rate, std::memory_order_relaxed);
        m_recordingElapsed.store(double(m_recordingElapsedFrames) / rate, std::memory_order_relaxed);
        m_silenceElapsed.store(double(m_silenceFrames) / rate, std::memory_order_relaxed);
    }
}

int AudioIO::gatedRecordingBegin(int n)
{
    // Read after the recording state: a start's request is seen with it.
    const uint32_t request = m_recordFromRequest.load();
    if (request != m_recordFromServed)
    {
        m_recordFromServed = request;
        m_recordFromTarget = m_recordFromPosition.load();
        m_recordFromDeviceFrame = -1;
    }
    if (m_recordFromTarget < 0)
        return 0;
    if (m_recordFromDeviceFrame < 0)
    {
        // The input captured while that frame was heard arrives the
        // device's round-trip latency after it is handed out.
        for (int k = 0; k < n; ++k)
            if (getPlayedPosition(k) == m_recordFromTarget)
            {
                m_recordFromDeviceFrame = m_deviceFrames + k + m_recordFromLatency.load(std::memory_order_relaxed);
                break;
            }
        if (m_recordFromDeviceFrame < 0)
            return -1;
    }
    const int64_t into = m_recordFromDeviceFrame - m_deviceFrames;
    if (into >= n)
        return -1;
    m_recordFromTarget = -1; // started: every later block is recorded whole
    return static_cast<int>(std::max<int64_t>(into, 0));
}

int64_t AudioIO::getPlayedPosition(int frame) const noexcept
{
    if (!m_piecePositioned)
        return -1;
    return decodePosition(m_playedPositions.getReadPointer(0), m_playedPositions.getReadPointer(1), frame);
}

bool AudioIO::transitionRecordingState(RecordingState from, RecordingState to)
{
    RecordingState expected = from;
    if (!m_recordingState.compare_exchange_strong(expected, to))
        return false;
    // The listeners are told by the writer thread (woken at the end of the
    // callback).
    m_recordingNotificationPending.store(true, std::memory_order_release);
    return true;
}

void AudioIO::takePlayedPiece(int numOutputs, int n)
{
    m_pieceTaken = false;
    m_piecePositioned = false;
    const int rows = std::min(m_outputRoute.rows, int(std::size(m_outputRows)));
    if (numOutputs <= 0 || !m_outputActive.load(std::memory_order_acquire) || rows <= 0)
        return;
    m_pieceTaken = true;

    // The positions are taken only while a start waits for its frame (or
    // has just been asked for: startRecordingAt queues no frame before this
    // thread has seen its request).
    const uint32_t request = m_recordFromRequest.load();
    m_recordFromSeen.store(request);
    const bool waiting = m_recordFromTarget >= 0 || (request != m_recordFromServed && m_recordFromPosition.load() >= 0);

    const int sourceRows = m_outputRoute.sourceRows;
    float* dest[maximumRingRows] = {};
    std::copy_n(m_sourceRows, sourceRows, dest);
    const bool withPositions = waiting && m_playedPositions.getNumOfSamples() >= n;
    m_piecePositioned = withPositions;
    for (int r = 0; r < positionRows && withPositions; ++r)
        dest[sourceRows + r] = m_playedPositions.getWritePointer(r);
    if (!m_playRing.read(dest, withPositions ? ringRowsFor(sourceRows) : sourceRows, n))
    {
        // Under-run: a block of silence, and the ring keeps what it has.
        for (int r = 0; r < sourceRows; ++r)
            std::fill_n(m_sourceRows[r], n, 0.0f);
        for (int r = 0; r < positionRows && withPositions; ++r)
            std::fill_n(dest[sourceRows + r], n, std::bit_cast<float>(~uint32_t(0))); // position -1
        if (m_playbackState.load(std::memory_order_relaxed) == PlaybackState::Playing
            && m_deliveredGeneration.load(std::memory_order_acquire) == m_playGeneration.load(std::memory_order_relaxed))
            m_underruns.fetch_add(1, std::memory_order_relaxed);
    }
}

void AudioIO::processOutput(float* const* outputs, int numOutputs, int offset, int n)
{
    if (numOutputs <= 0)
        return;
    const int rows = std::min(m_outputRoute.rows, int(std::size(m_outputRows)));
    if (!m_pieceTaken)
    {
        for (int c = 0; c < numOutputs; ++c)
            if (outputs[c] != nullptr)
                std::fill_n(outputs[c] + offset, n, 0.0f);
        return;
    }

    const int sourceRows = m_outputRoute.sourceRows;
    // The source's channels are switched here, after every read-ahead.
    m_channelMask.apply(m_sourceRows, sourceRows, n);
    if (!m_outputRoute.monitorIdentity)
    {
        const ChannelMatrix& matrix = m_outputRoute.monitorMatrix;
        const int inputs = std::min(matrix.inputs, sourceRows);
        for (int r = 0; r < rows; ++r)
        {
            float* row = m_outputRows[r];
            std::fill_n(row, n, 0.0f);
            if (r >= matrix.outputs)
                continue;
            for (int i = 0; i < inputs; ++i)
            {
                const float gain = matrix.get(r, i);
                if (gain == 0.0f)
                    continue;
                const float* from = m_sourceRows[i];
                for (int k = 0; k < n; ++k)
                    row[k] += gain * from[k];
            }
        }
    }

    const float gainDecibels = outputGainDecibels.load(std::memory_order_relaxed);
    if (gainDecibels != m_cachedGainDecibels)
    {
        m_cachedGainDecibels = gainDecibels;
        m_cachedGain = std::pow(10.0f, gainDecibels / 20.0f);
    }
    if (m_cachedGain != 1.0f)
        for (int r = 0; r < rows; ++r)
        {
            float* row = m_outputRows[r];
            for (int i = 0; i < n; ++i)
                row[i] *= m_cachedGain;
        }

    // Monitoring: the routed input through the output routing, after the
    // gain, when the input and output have the same number of channels.
    const Signal32* input = m_currentInput;
    if (input != nullptr && monitoring.load(std::memory_order_relaxed)
        && input->getNumOfChannels() == m_outputRoute.monitorMatrix.inputs)
    {
        const ChannelMatrix& matrix = m_outputRoute.monitorMatrix;
        for (int r = 0; r < std::min(rows, matrix.outputs); ++r)
        {
            float* row = m_outputRows[r];
            for (int i = 0; i < matrix.inputs; ++i)
            {
                const float gain = matrix.get(r, i);
                if (gain == 0.0f)
                    continue;
                const float* from = input->getReadPointer(i);
                for (int k = 0; k < n; ++k)
                    row[k] += gain * from[k];
            }
        }
    }

    for (int c = 0; c < numOutputs; ++c)
        if (outputs[c] != nullptr)
            std::fill_n(outputs[c] + offset, n, 0.0f);
    for (int r = 0; r < rows; ++r)
    {
        const int target = m_outputRoute.callbackOfRow[size_t(r)];
        if (target >= 0 && target < numOutputs && outputs[target] != nullptr)
            std::memcpy(outputs[target] + offset, m_outputRows[r], sizeof(float) * size_t(n));
    }
}

int64_t AudioIO::getRecordedSampleCount() const noexcept
{
    const double deviceRate = m_deviceRate.load(std::memory_order_relaxed);
    const double inputRate = m_inputRate.load(std::memory_order_relaxed);
    const int64_t frames = m_recordedFrames.load(std::memory_order_relaxed);
    const int64_t scaled = deviceRate > 0.0 && inputRate > 0.0 && deviceRate != inputRate
                               ? static_cast<int64_t>(double(frames) * inputRate / deviceRate + 0.5)
                               : frames;
    return scaled + m_recordedOffset.load(std::memory_order_relaxed);
}

void AudioIO::setRecordedSampleCount(int64_t count) noexcept
{
    m_recordedOffset.store(0);
    m_recordedOffset.store(count - getRecordedSampleCount());
}
} // namespace velk::audio
