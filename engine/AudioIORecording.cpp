// Recording: arming, the recording states, and the writer thread, which is
// the only thread that calls the writer.

#include "engine/AudioIO.h"

#include "core/Localization.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <thread>

namespace velk::audio
{
namespace
{
bool isUsable(const AudioFormat& format)
{
    return format.getNumOfChannels() > 0 && format.sampleRate > 0.0;
}
} // namespace

bool AudioIO::isArmed() const
{
    std::lock_guard lock(m_lock);
    return m_writer != nullptr;
}

std::shared_ptr<BaseAudioWriter> AudioIO::getWriter() const
{
    std::lock_guard lock(m_lock);
    return m_writer;
}

bool AudioIO::arm(const AudioFormat& recordingFormat, std::shared_ptr<BaseAudioWriter> writer,
                  const AudioFormat& playbackFormat, const void* client)
{
    auto fail = [this](const std::string& text) {
        std::lock_guard lock(m_errorMutex);
        m_lastError = text;
        return false;
    };
    if (writer == nullptr || !isUsable(recordingFormat))
        return fail(localization::translate("Nothing to record into."));
    {
        std::lock_guard lock(m_lock);
        if (m_writer != nullptr && m_writerClient != client)
            return fail(localization::translate("Another window is recording."));
    }
    if (!m_initialized.load() && !initialize())
        return false;

    const AudioFormat oldInput = getInputFormat();
    const AudioFormat oldOutput = getOutputFormat();

    auto startWriter = [&]() {
        // Re-arming: the earlier writer gets everything recorded for it.
        if (isArmed())
        {
            m_writerArmed.store(false);
            waitForRecordingStep();
            flushQueueInternal(1, true);
        }
        {
            // Nothing of an earlier recording goes into this writer.
            std::lock_guard queue(m_recordQueueLock);
            m_recordRing.discardWritten();
            m_recordQueue.skip(m_recordQueue.getNumOfSamples());
            if (m_inputRateConverter != nullptr)
                m_inputRateConverter->reset();
            m_convertedIn = 0;
            m_convertedOut = 0;
        }
        std::lock_guard lock(m_lock);
        m_writer = writer;
        m_writerClient = client;
        m_writerArmed.store(true);
    };

    if (recordingFormat == oldInput && playbackFormat == oldOutput && isDevicePlaying())
    {
        startWriter();
        setScreenSaverEnabled(false);
        return true;
    }

    {
        std::lock_guard lock(m_lock);
        if (m_source != nullptr && oldOutput.sampleRate != oldInput.sampleRate)
            return fail(localization::translate("Input sample rate doesn't match output sample rate."));
    }

    stopDevice();
    {
        std::lock_guard formats(m_formatMutex);
        m_inputFormat = recordingFormat;
        m_outputFormat = playbackFormat;
    }
    if (!reinitializeDevice())
    {
        // As it was: the old formats, no writer, and the device re-opened
        // for them when it can be.
        const std::string reason = getLastError();
        {
            std::lock_guard formats(m_formatMutex);
            m_inputFormat = oldInput;
            m_outputFormat = oldOutput;
        }
        if (isUsable(oldOutput))
            reinitializeDevice();
        return fail(reason);
    }
    startWriter();
    setScreenSaverEnabled(false);
    return true;
}

bool AudioIO::disarm(const void* client)
{
    {
        std::lock_guard lock(m_lock);
        if (m_writer == nullptr)
            return true;
        if (m_writerClient != client)
        {
            std::lock_guard error(m_errorMutex);
            m_lastError = localization::translate("Another window is recording.");
            return false;
        }
    }
    m_writerArmed.store(false);
    waitForRecordingStep();
    // The writer thread writes the rest, converter tail included.
    flushQueueInternal(1, true);
    setScreenSaverEnabled(true);
    {
        std::lock_guard lock(m_lock);
        m_writer.reset();
        m_writerClient = nullptr;
        m_inputActive.store(false);
        std::lock_guard formats(m_formatMutex);
        m_inputFormat = AudioFormat(std::vector<SpeakerId>{}, m_outputFormat.sampleRate);
    }
    return true;
}

void AudioIO::timerRecord()
{
    m_timerRestart.store(true);
    m_timerElapsed.store(0.0);
    m_recordingElapsed.store(0.0);
    m_silenceElapsed.store(0.0);
    const int mode = timerStartMode.load();
    m_recordingState.store(mode == 1 || mode == 2 ? RecordingState::Waiting : RecordingState::Recording);
    m_timerActive.store(true);
    notifyRecordingStateChanged();
}

void AudioIO::startRecording()
{
    // At once: a start still waiting for its played frame is dropped.
    m_recordFromPosition.store(-1);
    m_recordFromRequest.fetch_add(1);
    m_timerActive.store(false);
    m_recordingState.store(RecordingState::Recording);
    notifyRecordingStateChanged();
}

int64_t AudioIO::startRecordingAt(int64_t position)
{
    int64_t latency = 0;
    if (auto* device = m_deviceManager.getCurrentAudioDevice())
        latency = std::max(device->getInputLatencyInSamples(), 0) + std::max(device->getOutputLatencyInSamples(), 0);
    m_recordFromLatency.store(latency);
    {
        // The prefetch thread reads and queues under this lock: the frame
        // chosen is not in the play ring yet, so it is still to be heard.
        std::lock_guard lock(m_lock);
        if (m_playbackState.load() == PlaybackState::Playing)
        {
            position = m_position.load();
            if (m_loop.load() && m_rangeEnd.load() > m_rangeStart.load() && position >= m_rangeEnd.load())
                position = m_rangeStart.load();
        }
        position = std::max<int64_t>(position, 0);
        m_recordFromPosition.store(position);
        // Published by the request, which the device thread reads after the
        // recording state.
        const uint32_t request = m_recordFromRequest.fetch_add(1) + 1;
        // The device thread takes the played positions once it has seen the
        // request: until then the frame stays out of the ring (the lock
        // holds the prefetch thread). A block at most, bounded for a
        // stalled device.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (m_outputActive.load() && m_recordFromSeen.load() != request
               && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    m_timerActive.store(false);
    m_recordingState.store(RecordingState::Recording);
    notifyRecordingStateChanged();
    return position;
}

void AudioIO::stopRecording()
{
    const bool wasRecording = m_recordingState.exchange(RecordingState::Idle) != RecordingState::Idle;
    // Nothing is counted for this recording once the stop returns.
    waitForRecordingStep();
    if (wasRecording)
        notifyRecordingStateChanged();
}

void AudioIO::waitForRecordingStep() const
{
    // The mark is even while no device block is in the step (no device
    // running, or the device thread itself): nothing to wait for.
    const uint64_t seen = m_recordingSteps.load();
    if ((seen & 1) == 0)
        return;
    // A step takes a device block at most; the bound keeps a stalled device
    // from holding the caller.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (m_recordingSteps.load(std::memory_order_acquire) == seen && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(50));
}

void AudioIO::flushQueue(int64_t threshold)
{
    flushQueueInternal(threshold, false);
}

void AudioIO::flushQueueInternal(int64_t threshold, bool final)
{
    if (!m_writerThread.isThreadRunning() || juce::Thread::getCurrentThread() == &m_writerThread)
    {
        // No writer thread (or a listener called on it): nobody else can be
        // writing.
        serviceWriter(threshold, final);
        return;
    }
    std::unique_lock lock(m_flushMutex);
    const uint64_t ticket = ++m_flushRequests;
    m_flushThreshold = threshold;
    m_flushFinal = final;
    m_writerThread.wake();
    // A writer stuck for this long is not waited for: it keeps its own
    // reference, so releasing ours is safe.
    m_flushDone.wait_for(lock, std::chrono::seconds(20), [&] { return m_flushesDone >= ticket; });
}

// Writer thread ---------------------------------------------------------------------

void AudioIO::AudioWriterThread::run()
{
    while (!threadShouldExit())
    {
        m_wake.wait(std::chrono::milliseconds(100));

        int64_t threshold = writerPieceSize;
        bool final = false;
        uint64_t ticket = 0;
        {
            std::lock_guard lock(m_owner->m_flushMutex);
            if (m_owner->m_flushesDone < m_owner->m_flushRequests)
            {
                ticket = m_owner->m_flushRequests;
                threshold = m_owner->m_flushThreshold;
                final = m_owner->m_flushFinal;
            }
        }
        m_owner->serviceWriter(threshold, final);
        if (ticket != 0)
        {
            {
                std::lock_guard lock(m_owner->m_flushMutex);
                m_owner->m_flushesDone = ticket;
            }
            m_owner->m_flushDone.notify_all();
        }
        m_owner->handleDeviceFailures();
        m_owner->deliverPendingNotifications();
    }
}

void AudioIO::deliverPendingNotifications()
{
    if (!m_recordingNotificationPending.exchange(false, std::memory_order_acq_rel))
        return;
    // A listener busy on another thread may be waiting for this thread (a
    // listener that disarms): then try again on the next round.
    std::unique_lock lock(m_listenerLock, std::try_to_lock);
    if (!lock.owns_lock())
    {
        m_recordingNotificationPending.store(true, std::memory_order_release);
        return;
    }
    notifyRecordingStateChanged();
}

void AudioIO::drainRecordRing()
{
    // Under the record-queue lock.
    const int channels = m_recordRing.getNumOfChannels();
    if (channels <= 0)
        return;
    int64_t available;
    while ((available = m_recordRing.getNumReadable()) > 0)
    {
        const int n = static_cast<int>(std::min<int64_t>(available, 16384));
        Signal32 chunk(channels, n);
        std::vector<float*> rows(static_cast<size_t>(channels));
        for (int c = 0; c < channels; ++c)
            rows[size_t(c)] = chunk.getWritePointer(c);
        m_recordRing.read(rows.data(), channels, n);
        if (m_inputRateConverter != nullptr)
        {
            const Signal32 out = m_inputRateConverter->process(chunk, false);
            m_convertedIn += n;
            m_convertedOut += out.getNumOfSamples();
            m_recordQueue.add(out);
        }
        else
            m_recordQueue.add(chunk);
    }
}

void AudioIO::flushConverterTail()
{
    // Under the record-queue lock: silence pushes out what the converter
    // still holds, up to the length the input calls for.
    if (m_inputRateConverter == nullptr || m_convertedIn <= 0)
        return;
    const double ratio = m_inputRateConverter->getProcessingInfo().lengthRatio;
    const int64_t wanted = static_cast<int64_t>(double(m_convertedIn) * ratio + 0.5);
    const int channels = m_inputRateConverter->getInputFormat().getNumOfChannels();
    const int pad = std::max(m_inputRateConverter->getFilterLength() + 16, 256);
    for (int round = 0; round < 8 && m_convertedOut < wanted && channels > 0; ++round)
    {
        Signal32 out = m_inputRateConverter->process(Signal32(channels, pad, 0.0f), false);
        const int64_t keep = std::min<int64_t>(out.getNumOfSamples(), wanted - m_convertedOut);
        if (keep <= 0)
            continue;
        if (keep < out.getNumOfSamples())
        {
            Signal32 trimmed(channels, static_cast<int>(keep));
            for (int c = 0; c < channels; ++c)
                std::copy_n(out.getReadPointer(c), keep, trimmed.getWritePointer(c));
            out = trimmed;
        }
        m_recordQueue.add(out);
        m_convertedOut += keep;
    }
    m_inputRateConverter->reset();
    m_convertedIn = 0;
    m_convertedOut = 0;
}

void AudioIO::serviceWriter(int64_t threshold, bool final)
{
    const std::shared_ptr<BaseAudioWriter> writer = getWriter();
    Signal32 piece;
    {
        std::lock_guard queue(m_recordQueueLock);
        drainRecordRing();
        if (final)
            flushConverterTail();
        const int64_t queued = m_recordQueue.getNumOfSamples();
        if (writer != nullptr && queued > threshold && m_recordQueue.getNumOfChannels() > 0)
            piece = m_recordQueue.get(static_cast<int>(std::min<int64_t>(queued, INT_MAX / 2)));
    }
    if (writer != nullptr && piece.getNumOfSamples() > 0)
        writer->write(piece);
}
} // namespace velk::audio
