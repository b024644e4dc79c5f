// The processing reader: fixed source blocks, queued processor output,
// positions in source samples, bypass, pause, seeking, and a clean restart
// with the processor's latency dropped at the start, a seek or a resume.

#include "core/audio/SampleRateConversion.h"
#include "document/AudioProcessingReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace
{
using velk::audio::AudioFormat;
using velk::audio::AudioProcessingReader;
using velk::audio::BaseAudioProcessor;
using velk::audio::BaseAudioReader;
using velk::audio::ProcessingInfo;
using velk::audio::Signal32;

float rampValue(int channel, long long frame)
{
    return float(channel * 1000000 + frame);
}

// Sample k of channel c is c * 1e6 + k; counts its reads.
class RampReader : public BaseAudioReader
{
public:
    RampReader(int channels, long long length, double rate = 44100.0)
    {
        m_format = AudioFormat(channels, rate);
        m_numOfSourceSamples = length;
    }
    bool canSeek() const override { return true; }
    bool setPosition(long long p) override
    {
        position = p;
        ++seeks;
        return true;
    }
    long long getPosition() const override { return position; }
    int read(Signal32& block) override
    {
        ++reads;
        for (int c = 0; c < block.getNumOfChannels(); ++c)
        {
            float* row = block.getWritePointer(c);
            for (int i = 0; i < block.getNumOfSamples(); ++i)
            {
                const long long k = position + i;
                row[i] = k >= 0 && k < m_numOfSourceSamples ? rampValue(c, k) : 0.0f;
            }
        }
        position += block.getNumOfSamples();
        return block.getNumOfSamples();
    }

    long long position = 0;
    int reads = 0;
    int seeks = 0;
};

// Doubles every sample (length ratio 2) unless bypassed; records its calls.
class DoublingProcessor : public BaseAudioProcessor
{
public:
    ProcessingInfo getProcessingInfo() const override
    {
        ProcessingInfo info;
        info.lengthRatio = 2.0;
        return info;
    }
    Signal32 process(const Signal32& input, bool bypass) override
    {
        ++calls;
        if (bypass)
        {
            ++bypassedCalls;
            return input;
        }
        bool silent = true;
        Signal32 out(input.getNumOfChannels(), input.getNumOfSamples() * 2);
        for (int c = 0; c < input.getNumOfChannels(); ++c)
            for (int i = 0; i < input.getNumOfSamples(); ++i)
            {
                const float v = input.getReadPointer(c)[i];
                silent = silent && v == 0.0f;
                out.getWritePointer(c)[2 * i] = v;
                out.getWritePointer(c)[2 * i + 1] = v;
            }
        if (silent)
            ++silentInputs;
        return out;
    }
    using BaseAudioProcessor::process;
    void flush() override { ++flushes; }
    void reset() override { ++resets; }
    void setProcessingPosition(int64_t p) override { lastProcessingPosition = p; }
    void setPaused(bool paused) override { lastPaused = paused; }

    int calls = 0, bypassedCalls = 0, silentInputs = 0, flushes = 0, resets = 0;
    int64_t lastProcessingPosition = -1;
    bool lastPaused = false;
};

// Delays its input by `latency` samples through a line allocated at
// construction, reports that as its output latency and adds half of the
// previous delayed sample, so that it remembers one sample more than its
// latency; reset forgets everything.
class DelayProcessor : public BaseAudioProcessor
{
public:
    DelayProcessor(int channels, int latency)
        : m_latency(latency), m_line(size_t(channels), std::vector<float>(size_t(latency))),
          m_previous(size_t(channels), 0.0f)
    {
    }
    ProcessingInfo getProcessingInfo() const override
    {
        ProcessingInfo info;
        info.outputLatency = m_latency;
        return info;
    }
    Signal32 process(const Signal32& input, bool) override
    {
        Signal32 out(input.getNumOfChannels(), input.getNumOfSamples());
        for (int c = 0; c < input.getNumOfChannels(); ++c)
        {
            std::vector<float>& line = m_line[size_t(c)];
            for (int i = 0; i < input.getNumOfSamples(); ++i)
            {
                float v = input.getReadPointer(c)[i];
                if (m_latency > 0)
                    std::swap(v, line[size_t((m_head + i) % m_latency)]);
                out.getWritePointer(c)[i] = v + 0.5f * m_previous[size_t(c)];
                m_previous[size_t(c)] = v;
            }
        }
        if (m_latency > 0)
            m_head = (m_head + input.getNumOfSamples()) % m_latency;
        return out;
    }
    using BaseAudioProcessor::process;
    void reset() override
    {
        for (auto& line : m_line)
            std::fill(line.begin(), line.end(), 0.0f);
        std::fill(m_previous.begin(), m_previous.end(), 0.0f);
        m_head = 0;
    }

private:
    int m_latency;
    std::vector<std::vector<float>> m_line;
    std::vector<float> m_previous;
    int m_head = 0;
};

// Keeps a processing position as a fade over a selection does: a reset puts
// it at the anchor, setProcessingPosition anywhere; records where each block
// starts.
class AnchoredProcessor : public BaseAudioProcessor
{
public:
    explicit AnchoredProcessor(int64_t anchorAt) : anchor(anchorAt) {}
    Signal32 process(const Signal32& input, bool) override
    {
        blockStarts.push_back(position);
        position += input.getNumOfSamples();
        return input;
    }
    using BaseAudioProcessor::process;
    void reset() override { position = anchor; }
    void setProcessingPosition(int64_t p) override { position = p; }

    int64_t anchor, position = 0;
    std::vector<int64_t> blockStarts;
};

// Returns nothing, ever.
class SwallowingProcessor : public BaseAudioProcessor
{
public:
    Signal32 process(const Signal32&, bool) override { return Signal32(); }
    using BaseAudioProcessor::process;
};

TEST(ProcessingReader, ReadsTheSourceInFixedBlocksWhateverTheRequest)
{
    auto source = std::make_shared<RampReader>(2, 100000);
    AudioProcessingReader reader(source, nullptr);
    Signal32 block(2, 100);
    // Reads 1..10 are served by the first 1,024-sample block; read 11 needs
    // a second one.
    const int expectedReads[] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2};
    for (int r = 0; r < 11; ++r)
    {
        EXPECT_EQ(reader.read(block), 100);
        EXPECT_EQ(source->reads, expectedReads[r]) << "read " << r + 1;
    }
    EXPECT_EQ(reader.getPosition(), 1100);
}

TEST(ProcessingReader, PassesTheSourceThroughAcrossBlockBoundaries)
{
    auto source = std::make_shared<RampReader>(2, 10000);
    AudioProcessingReader reader(source, nullptr);
    EXPECT_EQ(reader.getFormat(), source->getFormat());
    EXPECT_EQ(reader.getNumOfSourceSamples(), 10000);
    long long frame = 0;
    for (int size : {1, 1023, 1025, 777, 3000, 13})
    {
        Signal32 block(2, size);
        ASSERT_EQ(reader.read(block), size);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < size; ++i)
                ASSERT_EQ(block.getReadPointer(c)[i], rampValue(c, frame + i)) << "frame " << frame + i;
        frame += size;
    }
}

TEST(ProcessingReader, ScalesLengthAndPositionByTheLengthRatio)
{
    auto source = std::make_shared<RampReader>(1, 1000);
    auto processor = std::make_shared<DoublingProcessor>();
    AudioProcessingReader reader(source, processor);
    EXPECT_EQ(reader.getNumOfSourceSamples(), 2000);

    Signal32 block(1, 2000);
    EXPECT_EQ(reader.read(block), 2000);
    EXPECT_EQ(reader.getPosition(), 1000);
    for (int i = 0; i < 2000; ++i)
        ASSERT_EQ(block.getReadPointer(0)[i], rampValue(0, i / 2));
}

TEST(ProcessingReader, BypassStillRunsTheProcessorButAdvancesOneToOne)
{
    auto source = std::make_shared<RampReader>(1, 5000);
    auto processor = std::make_shared<DoublingProcessor>();
    AudioProcessingReader reader(source, processor);
    reader.bypass = true;

    Signal32 block(1, 1000);
    reader.read(block);
    EXPECT_EQ(reader.getPosition(), 1000);
    EXPECT_EQ(processor->calls, 1);
    EXPECT_EQ(processor->bypassedCalls, 1);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(block.getReadPointer(0)[i], rampValue(0, i));
}

TEST(ProcessingReader, PausedFeedsSilenceWithoutReadingTheSource)
{
    auto source = std::make_shared<RampReader>(1, 100000);
    auto processor = std::make_shared<DoublingProcessor>();
    AudioProcessingReader reader(source, processor);

    Signal32 block(1, 500);
    reader.read(block);
    const int readsBefore = source->reads;
    const long long positionBefore = reader.getPosition();

    reader.setPaused(true);
    EXPECT_EQ(processor->flushes, 1);
    EXPECT_TRUE(processor->lastPaused);
    reader.setPaused(true); // no change: nothing happens
    EXPECT_EQ(processor->flushes, 1);

    Signal32 paused(1, 4096);
    EXPECT_EQ(reader.read(paused), 4096);
    EXPECT_EQ(source->reads, readsBefore);
    EXPECT_GE(processor->silentInputs, 2);
    for (int i = 0; i < 4096; ++i)
        ASSERT_EQ(paused.getReadPointer(0)[i], 0.0f);
    EXPECT_EQ(reader.getPosition(), positionBefore + 2048);

    reader.setPaused(false);
    EXPECT_EQ(processor->resets, 1);
    EXPECT_FALSE(processor->lastPaused);
}

TEST(ProcessingReader, SeekingEmptiesTheQueueAndFlushesEvenToTheSamePosition)
{
    auto source = std::make_shared<RampReader>(1, 100000);
    auto processor = std::make_shared<DoublingProcessor>();
    AudioProcessingReader reader(source, processor);

    Signal32 block(1, 100);
    reader.read(block); // queues 1,948 samples beyond what was read
    const long long here = reader.getPosition();
    EXPECT_TRUE(reader.setPosition(here));
    // Without latency the processor is flushed, not reset.
    EXPECT_EQ(processor->flushes, 1);
    EXPECT_EQ(processor->resets, 0);
    EXPECT_EQ(processor->lastProcessingPosition, here);
    EXPECT_EQ(source->position, here);

    const int readsBefore = source->reads;
    reader.read(block);
    EXPECT_EQ(source->reads, readsBefore + 1); // the queue was emptied
    EXPECT_EQ(block.getReadPointer(0)[0], rampValue(0, here));
}

TEST(ProcessingReader, AProcessorThatReturnsNothingDoesNotHangARead)
{
    auto source = std::make_shared<RampReader>(1, 1000000);
    AudioProcessingReader reader(source, std::make_shared<SwallowingProcessor>());
    Signal32 block(1, 300, 1.0f);
    EXPECT_EQ(reader.read(block), 300);
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(block.getReadPointer(0)[i], 0.0f);
    EXPECT_LE(source->reads, AudioProcessingReader::maxEmptyBlocks);
}

TEST(ProcessingReader, TakesTheFormatOfAConfiguredProcessorAndConfiguresAnother)
{
    auto source = std::make_shared<RampReader>(2, 44100, 44100.0);

    auto resampler = std::make_shared<velk::audio::SampleRateConversion>();
    ASSERT_TRUE(resampler->setFormat(AudioFormat(2, 44100.0), AudioFormat(2, 48000.0)));
    AudioProcessingReader converting(source, resampler);
    EXPECT_EQ(converting.getFormat().sampleRate, 48000.0);
    EXPECT_EQ(converting.getNumOfSourceSamples(), 48000);

    auto fresh = std::make_shared<DoublingProcessor>();
    AudioProcessingReader plain(source, fresh);
    EXPECT_EQ(plain.getFormat(), source->getFormat());
    EXPECT_EQ(fresh->getInputFormat(), source->getFormat());
    EXPECT_EQ(fresh->getOutputFormat(), source->getFormat());
}
// A looped play as the engine does it: reads of `request` samples, the last
// one cut at the loop end, then a seek to the loop start. Returns the first
// and second channels of what was delivered over `loops` passes.
std::vector<std::vector<float>> playLooped(AudioProcessingReader& reader, long long start, long long end, int request, int loops)
{
    std::vector<std::vector<float>> played(2);
    reader.setPosition(start);
    for (int loop = 0; loop < loops; ++loop)
    {
        for (long long p = start; p < end;)
        {
            Signal32 block(2, int(std::min<long long>(request, end - p)));
            reader.read(block);
            for (int c = 0; c < 2; ++c)
                played[size_t(c)].insert(played[size_t(c)].end(), block.getReadPointer(c),
                                         block.getReadPointer(c) + block.getNumOfSamples());
            p += block.getNumOfSamples();
        }
        reader.setPosition(start);
    }
    return played;
}

// The source's frames [start, start + length) through a fresh DelayProcessor
// fed directly, its first `latency` output samples dropped.
std::vector<std::vector<float>> processedFresh(int latency, long long start, long long length)
{
    RampReader source(2, 200000);
    source.setPosition(start);
    Signal32 input(2, int(length) + latency);
    source.read(input);
    DelayProcessor processor(2, latency);
    const Signal32 out = processor.process(input, false);
    std::vector<std::vector<float>> result(2);
    for (int c = 0; c < 2; ++c)
        result[size_t(c)].assign(out.getReadPointer(c) + latency, out.getReadPointer(c) + latency + length);
    return result;
}

TEST(ProcessingReader, EveryLoopPassThroughALatentProcessorStartsCleanAtTheLoopStart)
{
    // The latency of the equalizer at 48 kHz, one below a block, one longer
    // than several blocks, a single sample; loops whose ends fall inside a
    // source block.
    struct Case
    {
        int latency;
        long long start, end;
        int request;
    };
    for (const Case& t : {Case{960, 1000, 4333, 512}, Case{960, 48000, 96000, 256}, Case{1023, 0, 3000, 1000},
                          Case{5000, 700, 2100, 64}, Case{1, 10, 5000, 512}})
    {
        SCOPED_TRACE("latency " + std::to_string(t.latency) + ", loop " + std::to_string(t.start) + ".." +
                     std::to_string(t.end));
        auto source = std::make_shared<RampReader>(2, 200000);
        AudioProcessingReader reader(source, std::make_shared<DelayProcessor>(2, t.latency));
        const int loops = 3;
        const auto played = playLooped(reader, t.start, t.end, t.request, loops);
        const long long length = t.end - t.start;
        const auto expected = processedFresh(t.latency, t.start, length);
        for (int c = 0; c < 2; ++c)
        {
            ASSERT_EQ(played[size_t(c)].size(), size_t(length * loops));
            int wrong = 0;
            long long firstWrong = -1;
            for (size_t i = 0; i < played[size_t(c)].size(); ++i)
                if (played[size_t(c)][i] != expected[size_t(c)][i % size_t(length)] && wrong++ == 0)
                    firstWrong = (long long)i;
            EXPECT_EQ(wrong, 0) << "channel " << c << ": first wrong sample " << firstWrong << " of the play, pass "
                                << firstWrong / length;
        }
    }
}

TEST(ProcessingReader, AFreshReaderDropsTheLatencyAsASeekDoes)
{
    auto source = std::make_shared<RampReader>(2, 100000);
    AudioProcessingReader reader(source, std::make_shared<DelayProcessor>(2, 960));
    Signal32 block(2, 2000);
    ASSERT_EQ(reader.read(block), 2000);
    const auto fromStart = processedFresh(960, 0, 2000);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 2000; ++i)
            ASSERT_EQ(block.getReadPointer(c)[i], fromStart[size_t(c)][size_t(i)]) << "frame " << i;
    EXPECT_EQ(reader.getPosition(), 2000);

    // Resuming resets the processor: it goes on with the source where the
    // source stands, without the reset's silence.
    reader.setPaused(true);
    reader.read(block);
    reader.setPaused(false);
    const long long next = source->position;
    reader.read(block);
    const auto fromNext = processedFresh(960, next, 2000);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 2000; ++i)
            ASSERT_EQ(block.getReadPointer(c)[i], fromNext[size_t(c)][size_t(i)]) << "frame " << next + i;
}
} // namespace

namespace
{
// Played as the engine plays: the reader is paused when it is connected,
// sought to the play's start and resumed; a pause later resumes where the
// source stands. A processor whose reset moves its position (to 48000 here)
// processes each block at the source position it was read from.
TEST(ProcessingReader, AResumedProcessorWorksAtTheSourcePositionWhateverItsResetDoes)
{
    for (const long long start : {0LL, 24000LL, 48000LL, 60000LL})
    {
        SCOPED_TRACE(start);
        auto source = std::make_shared<RampReader>(1, 200000);
        auto processor = std::make_shared<AnchoredProcessor>(48000);
        AudioProcessingReader reader(source, processor);
        reader.setPaused(true);
        reader.setPosition(start);
        reader.setPaused(false);
        Signal32 block(1, 3000);
        reader.read(block);
        ASSERT_FALSE(processor->blockStarts.empty());
        EXPECT_EQ(processor->blockStarts.front(), start);
        EXPECT_EQ(block.getReadPointer(0)[0], rampValue(0, start));

        // Paused mid-play: silence goes through, the source stays; resumed,
        // the next block comes from where the source stands.
        reader.setPaused(true);
        reader.read(block);
        const long long at = source->position;
        reader.setPaused(false);
        processor->blockStarts.clear();
        reader.read(block);
        ASSERT_FALSE(processor->blockStarts.empty());
        EXPECT_EQ(processor->blockStarts.front(), at);
        EXPECT_EQ(block.getReadPointer(0)[0], rampValue(0, at));
    }
}
} // namespace
