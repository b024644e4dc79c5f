/*
 * Feeds known audio into clips, runs small processors over them and captures the outcome for
 * comparison. Samples go into an in-memory source, makeClip lays one segment per channel over it,
 * and readClip pulls the audio back through the clip's own reader. The processors show traits that
 * the code applying them has to handle, such as latency, uneven blocks, a changed length or a
 * first analysis pass. The apply helpers register a recorder, start the work and block until the
 * recorder has seen a task end; a mutex guards what it records.
 */
#pragma once

// Sources, processors and listeners for the clip tests.

#include "core/BaseTask.h"
#include "core/audio/BaseAudioProcessor.h"
#include "core/audio/Signals.h"
#include "core/tests/support/SeekableTestReader.h"
#include "core/tests/support/ShiftingDelay.h"
#include "document/ApplyProcessorTask.h"
#include "document/AudioClip.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velk::cliptest
{
using audio::AudioClip;
using audio::AudioFormat;
using audio::AudioSegment;
using audio::Signal32;
using testsupport::ShiftingDelay;
using testsupport::shiftedExpectation;

// A media source over samples held in memory.
class SignalSource : public editing::BaseMediaSource
{
public:
    // m_samples is declared before m_format and so is initialised first; the channel count is
    // therefore read from the member after the move, not from the emptied argument.
    SignalSource(Signal32 samples, double rate) : m_samples(std::move(samples)), m_format(m_samples.getNumOfChannels(), rate) {}

    class Reader : public velk::testsupport::SeekableTestReader
    {
    public:
        explicit Reader(const SignalSource* source) : m_source(source)
        {
            m_format = source->m_format;
            m_numOfSourceSamples = source->getLength();
        }
        int read(Signal32& block) override
        {
            const Signal32& s = m_source->m_samples;
            if (block.getNumOfChannels() != s.getNumOfChannels())
                return 0;
            // Frames [from, to) of the block lie inside the samples; the rest is silent.
            const long long n = block.getNumOfSamples();
            // With 100 samples, a block of 50 at position -10 gives from = 10 and to = 50; at
            // position 90 it gives 0 and 10; at 200 both are 0. Using from as the lower bound of
            // to keeps the range from turning negative when the block misses the samples.
            const long long from = std::clamp(-m_position, 0LL, n);
            const long long to = std::clamp(s.getNumOfSamples() - m_position, from, n);
            for (int c = 0; c < block.getNumOfChannels(); ++c)
            {
                float* out = block.getWritePointer(c);
                std::fill(out, out + from, 0.0f);
                if (to > from)
                    std::copy_n(s.getReadPointer(c) + (m_position + from), to - from, out + from);
                std::fill(out + to, out + n, 0.0f);
            }
            // Moves by the whole block, even past the end. The returned count includes leading
            // silence, so the read at position -10 returns 50, while a block without a real frame
            // returns 0.
            m_position += n;
            return to > from ? int(to) : 0;
        }

    private:
        const SignalSource* m_source;
    };

    std::shared_ptr<audio::BaseAudioReader> createAudioReader(int) override { return std::make_shared<Reader>(this); }
    AudioFormat getAudioFormat() const override { return m_format; }
    long long getLength() const override { return m_samples.getNumOfSamples(); }

private:
    Signal32 m_samples;
    AudioFormat m_format;
};

// Deterministic noise-like test audio, distinct per channel.
inline Signal32 testSignal(int channels, int length, unsigned seed = 1)
{
    Signal32 s(channels, length);
    unsigned state = seed * 2654435761u + 12345u;
    for (int c = 0; c < channels; ++c)
        for (int k = 0; k < length; ++k)
        {
            // Unsigned arithmetic wraps, so the sequence repeats exactly on each run. The state
            // carries on from one channel to the next, so the noise of later channels depends on
            // length. The noise lies in [-0.5, 0.5), which keeps a sample within about 0.4 of
            // zero.
            state = state * 1664525u + 1013904223u;
            const float noise = float((state >> 8) & 0xffff) / 65536.0f - 0.5f;
            s.getWritePointer(c)[k] = 0.3f * std::sin(0.01f * float(k) * float(c + 1)) + 0.2f * noise;
        }
    return s;
}

// All channels share one source holding a copy of the samples; channel c of it goes to the start
// of channel c of the clip. The clip takes its format from the source before its channels are
// selected.
inline std::shared_ptr<AudioClip> makeClip(const Signal32& samples, double rate = 44100.0)
{
    auto clip = std::make_shared<AudioClip>();
    auto source = std::make_shared<SignalSource>(samples, rate);
    clip->setFormat(source->getAudioFormat());
    for (int c = 0; c < samples.getNumOfChannels(); ++c)
        clip->insertSegment(clip->getSingleChannelSelection(c), 0,
                            AudioSegment(0, samples.getNumOfSamples(), c, source), false);
    return clip;
}

// Every frame of the clip (or length frames from position) through its reader.
inline Signal32 readClip(AudioClip& clip, long long position = 0, long long length = -1)
{
    if (length < 0)
        length = clip.getLength();
    Signal32 block(std::max(clip.getNumOfChannels(), 1), int(length));
    if (length == 0)
        return block;
    auto reader = clip.createAudioReader(0);
    // The position is set once; later chunks rely on the reader moving on by itself. For 10000
    // frames the chunks are 4096, 4096 and 1808, and only the last needs a new part. The count
    // that read returns is not used.
    reader->setPosition(position);
    Signal32 part(block.getNumOfChannels(), 4096);
    for (long long done = 0; done < length;)
    {
        const int n = int(std::min<long long>(4096, length - done));
        if (part.getNumOfSamples() != n)
            part = Signal32(block.getNumOfChannels(), n);
        reader->read(part);
        for (int c = 0; c < block.getNumOfChannels(); ++c)
            std::copy(part.getReadPointer(c), part.getReadPointer(c) + n, block.getWritePointer(c) + done);
        done += n;
    }
    return block;
}

// Different shapes give infinity, which exceeds any finite tolerance; two empty signals of the
// same shape give 0.
inline float peakDifference(const Signal32& a, const Signal32& b)
{
    if (a.getNumOfChannels() != b.getNumOfChannels() || a.getNumOfSamples() != b.getNumOfSamples())
        return INFINITY;
    float peak = 0.0f;
    for (int c = 0; c < a.getNumOfChannels(); ++c)
        for (int k = 0; k < a.getNumOfSamples(); ++k)
            peak = std::max(peak, std::fabs(a.getReadPointer(c)[k] - b.getReadPointer(c)[k]));
    return peak;
}

// Compares values with float ==, so 0.0 equals -0.0 and a NaN matches nothing, itself included.
inline bool sameBits(const Signal32& a, const Signal32& b)
{
    if (a.getNumOfChannels() != b.getNumOfChannels() || a.getNumOfSamples() != b.getNumOfSamples())
        return false;
    for (int c = 0; c < a.getNumOfChannels(); ++c)
        if (!std::equal(a.getReadPointer(c), a.getReadPointer(c) + a.getNumOfSamples(), b.getReadPointer(c)))
            return false;
    return true;
}

// Scales by parameter 0 (a plain factor).
class FactorProcessor : public audio::BaseAudioProcessor
{
public:
    explicit FactorProcessor(float factor = 0.5f) : m_factor(factor) {}
    int getNumOfParameters() const override { return 1; }
    float getParameterValue(int index) const override { return index == 0 ? m_factor : 0.0f; }
    void setParameterValue(int index, float value, const void*, bool) override
    {
        if (index == 0)
            m_factor = value;
    }
    audio::ParameterDescription getParameterDescription(int index) const override
    {
        audio::ParameterDescription d;
        if (index == 0)
        {
            d.name = "Factor";
            d.minValue = 0.0f;
            d.maxValue = 2.0f;
            d.defaultValue = 1.0f;
            d.isValid = true;
        }
        return d;
    }
    std::string formatParameterValue(int, float value) const override { return std::to_string(int(value * 100)) + " %"; }
    Signal32 process(const Signal32& input, bool bypass) override
    {
        // Counted before the bypass test, so bypassed blocks count too.
        ++blocks;
        if (bypass)
            return input;
        Signal32 out(input.getNumOfChannels(), input.getNumOfSamples());
        for (int c = 0; c < input.getNumOfChannels(); ++c)
            for (int k = 0; k < input.getNumOfSamples(); ++k)
                out.getWritePointer(c)[k] = input.getReadPointer(c)[k] * m_factor;
        return out;
    }
    std::string getName() const override { return "Factor"; }
    UUID getUniqueIdentifier() const override { return *UUID::fromString("6a1d2e30-0001-4c00-8000-000000000001"); }

    int blocks = 0;

private:
    float m_factor;
};

// Delays by `delay` samples and reports it as output latency; optionally
// hands its output back in uneven blocks (empty blocks included).
class DelayProcessor : public audio::BaseAudioProcessor
{
public:
    explicit DelayProcessor(int delay, bool uneven = false) : m_delay(delay), m_uneven(uneven) {}
    audio::ProcessingInfo getProcessingInfo() const override
    {
        audio::ProcessingInfo info;
        info.outputLatency = m_delay;
        return info;
    }
    void reset() override
    {
        m_history.clear();
        m_count = 0;
    }
    Signal32 process(const Signal32& input, bool) override
    {
        const int channels = input.getNumOfChannels();
        // Each channel starts with m_delay zeros, which come out ahead of the first input and make
        // up the reported latency. After reset, or when the channel count changes, the line starts
        // afresh and drops what it held.
        if (int(m_history.size()) != channels)
            m_history.assign(size_t(channels), std::deque<float>(size_t(m_delay), 0.0f));
        for (int c = 0; c < channels; ++c)
            for (int k = 0; k < input.getNumOfSamples(); ++k)
                m_history[size_t(c)].push_back(input.getReadPointer(c)[k]);
        int n = int(m_history.empty() ? 0 : m_history[0].size()) - m_delay;
        if (m_uneven)
        {
            ++m_count;
            // Draws on the whole line, delay included, in a cycle of three: at most 100 frames,
            // then up to 1 << 20, then none. With a delay of 50 and blocks of 200 the calls return
            // 100, 350 and 0 frames, and 200 wait for the next call. Order is kept, so only the
            // block sizes differ.
            n = (m_count % 3 == 0) ? 0 : std::min<int>(n + m_delay, (m_count % 3 == 1) ? 100 : 1 << 20);
        }
        n = std::max(n, 0);
        Signal32 out(channels, n);
        for (int c = 0; c < channels; ++c)
            for (int k = 0; k < n; ++k)
            {
                out.getWritePointer(c)[k] = m_history[size_t(c)].front();
                m_history[size_t(c)].pop_front();
            }
        return out;
    }
    std::string getName() const override { return "Delay"; }
    UUID getUniqueIdentifier() const override { return *UUID::fromString("6a1d2e30-0002-4c00-8000-000000000002"); }

private:
    int m_delay;
    bool m_uneven;
    int m_count = 0;
    std::vector<std::deque<float>> m_history;
};

// Keeps every second frame (length ratio 0.5).
class HalvingProcessor : public audio::BaseAudioProcessor
{
public:
    audio::ProcessingInfo getProcessingInfo() const override
    {
        audio::ProcessingInfo info;
        info.lengthRatio = 0.5;
        return info;
    }
    void reset() override { m_phase = 0; }
    Signal32 process(const Signal32& input, bool) override
    {
        // m_phase is the index of the first frame to keep in this block, 0 or 1. A block of 5 at
        // phase 0 keeps frames 0, 2 and 4 and leaves phase 1; the next block of 5 keeps 1 and 3
        // and returns to phase 0. The result is thus the same however the input is split.
        const int n = (input.getNumOfSamples() + (m_phase == 0 ? 1 : 0)) / 2;
        Signal32 out(input.getNumOfChannels(), n);
        for (int c = 0; c < input.getNumOfChannels(); ++c)
            for (int k = 0, j = m_phase; k < n; ++k, j += 2)
                out.getWritePointer(c)[k] = input.getReadPointer(c)[j];
        m_phase = (m_phase + input.getNumOfSamples()) % 2;
        return out;
    }
    std::string getName() const override { return "Half"; }

private:
    int m_phase = 0;
};

// Generates `length` frames of the constant `value`.
class ConstantGenerator : public audio::BaseAudioProcessor
{
public:
    ConstantGenerator(long long length, float value) : m_length(length), m_value(value) {}
    audio::ProcessingInfo getProcessingInfo() const override
    {
        audio::ProcessingInfo info;
        info.processingType = audio::ProcessingInfo::Generator;
        info.generatedLength = m_length;
        return info;
    }
    // Uses the input only for its shape and does not stop at m_length; ending the run there is up
    // to the caller.
    Signal32 process(const Signal32& input, bool) override
    {
        return Signal32(input.getNumOfChannels(), input.getNumOfSamples(), m_value);
    }
    std::string getName() const override { return "Constant"; }

private:
    long long m_length;
    float m_value;
};

// Needs an analysis pass: finds the peak, then normalises to 1.
class PeakNormaliser : public audio::BaseAudioProcessor
{
public:
    audio::ProcessingInfo getProcessingInfo() const override
    {
        audio::ProcessingInfo info;
        info.processingType = audio::ProcessingInfo::AnalysisFirst;
        info.generatedLength = -1;
        return info;
    }
    // Gathers one peak over all channels and blocks, so the later gain leaves the balance between
    // channels alone. It never lowers the peak, so a second analysis with the same object starts
    // from the earlier one.
    bool analyze(const Signal32& input, bool lastBlock) override
    {
        ++analysedBlocks;
        analysedFrames += input.getNumOfSamples();
        for (int c = 0; c < input.getNumOfChannels(); ++c)
            for (int k = 0; k < input.getNumOfSamples(); ++k)
                m_peak = std::max(m_peak, std::fabs(input.getReadPointer(c)[k]));
        if (lastBlock)
            ++lastBlocks;
        return true;
    }
    // Keeps the peak, so a reset between the analysis and the processing pass does not lose it.
    void reset() override {}
    Signal32 process(const Signal32& input, bool) override
    {
        // A peak of 0.25 gives a gain of 4; silence gets a gain of 1, which avoids dividing by
        // zero.
        const float g = m_peak > 0.0f ? 1.0f / m_peak : 1.0f;
        Signal32 out(input.getNumOfChannels(), input.getNumOfSamples());
        for (int c = 0; c < input.getNumOfChannels(); ++c)
            for (int k = 0; k < input.getNumOfSamples(); ++k)
                out.getWritePointer(c)[k] = input.getReadPointer(c)[k] * g;
        return out;
    }
    std::string getName() const override { return "Normalise"; }

    long long analysedFrames = 0;
    int analysedBlocks = 0;
    int lastBlocks = 0;
    float m_peak = 0.0f;
};

// Mono in, two output channels (left copy, right negated), or the other way.
class ChannelCountProcessor : public audio::BaseAudioProcessor
{
public:
    explicit ChannelCountProcessor(int outputChannels) : m_outputs(outputChannels) {}
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override
    {
        // Replaces the offered output channel count with its own and keeps the rate, so the base
        // class is given the count that process returns.
        return BaseAudioProcessor::setFormat(input, AudioFormat(m_outputs, output.sampleRate));
    }
    Signal32 process(const Signal32& input, bool) override
    {
        Signal32 out(m_outputs, input.getNumOfSamples());
        for (int c = 0; c < m_outputs; ++c)
            for (int k = 0; k < input.getNumOfSamples(); ++k)
                out.getWritePointer(c)[k] =
                    (c % 2 == 0 ? 1.0f : -1.0f) * input.getReadPointer(std::min(c, input.getNumOfChannels() - 1))[k];
        return out;
    }
    std::string getName() const override { return "Channels"; }

private:
    int m_outputs;
};

// Records what a clip tells its listeners and lets a test wait for a task's end.
class ClipRecorder : public AudioClip::Listener
{
public:
    void contentChanged(AudioClip*) override
    {
        const std::lock_guard<std::mutex> lock(m);
        ++contentChanges;
    }
    void requestNewSelection(AudioClip*, const Selection& selection, bool moveCursor) override
    {
        const std::lock_guard<std::mutex> lock(m);
        selections.push_back(selection);
        moveCursors.push_back(moveCursor);
    }
    void taskStarted(AudioClip*, const std::shared_ptr<BaseTask>&, const std::string& text) override
    {
        const std::lock_guard<std::mutex> lock(m);
        events.push_back("started:" + text);
    }
    void taskCompleted(AudioClip*, const std::shared_ptr<BaseTask>&) override
    {
        {
            const std::lock_guard<std::mutex> lock(m);
            events.push_back("completed");
            ++ended;
        }
        cv.notify_all();
    }
    void taskFailed(AudioClip*, const std::shared_ptr<BaseTask>&, const std::string& message) override
    {
        {
            const std::lock_guard<std::mutex> lock(m);
            events.push_back("failed:" + message);
            // A failure also counts as an end, so a waiting test wakes either way and tells the
            // two apart by events.
            ++ended;
        }
        cv.notify_all();
    }
    void taskStatusUpdate(AudioClip*, const std::shared_ptr<BaseTask>&, const std::string&, float percent) override
    {
        const std::lock_guard<std::mutex> lock(m);
        progress.push_back(percent);
    }
    // True when `count` tasks have ended within the time.
    bool waitForEnds(int count, int milliseconds = 20000)
    {
        // The predicate is checked under the lock before sleeping, so an earlier end is not
        // missed. The callbacks only raise ended: to wait for a second task on the same recorder,
        // pass 2.
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return ended >= count; });
    }

    // Guards the fields below; hold it when reading them while a task may still be running.
    std::mutex m;
    std::condition_variable cv;
    int contentChanges = 0;
    int ended = 0;
    std::vector<Selection> selections;
    std::vector<bool> moveCursors;
    std::vector<std::string> events;
    std::vector<float> progress;
};

// Applies the processor to the whole clip and waits for the task's end
// (false when it did not end in time).
inline bool applyToWholeClip(AudioClip& clip, const std::shared_ptr<audio::BaseAudioProcessor>& processor)
{
    ClipRecorder recorder;
    // Registered before the work starts, so a quick end is not missed, and removed before the
    // recorder goes out of scope. A failed task also gives true.
    clip.addListener(&recorder);
    clip.applyProcessor(Selection::fromTimeRange(0, clip.getLength()), processor);
    const bool ended = recorder.waitForEnds(1);
    clip.removeListener(&recorder);
    return ended;
}

// Applies the processor to the selection through an apply task, as the
// editor does, and waits for the end (false when it did not end in time).
inline bool applyThroughTask(AudioClip& clip, const std::shared_ptr<audio::BaseAudioProcessor>& processor,
                             const Selection& selection)
{
    ClipRecorder recorder;
    clip.addListener(&recorder);
    // The processor gets its format before the task starts. The clip's format is offered for both
    // input and output; ChannelCountProcessor, for one, puts in its own output count.
    processor->setFormat(clip.getAudioFormat(), clip.getAudioFormat());
    // The task is given a plain pointer to the clip, so the clip has to outlive the task.
    clip.startTask(std::make_shared<editing::ApplyProcessorTask>("Apply", &clip, selection, processor, 4096, 1.0f,
                                                                 1.0f));
    const bool ended = recorder.waitForEnds(1);
    clip.removeListener(&recorder);
    return ended;
}
} // namespace velk::cliptest
