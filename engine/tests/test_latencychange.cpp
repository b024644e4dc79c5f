// A hosted plug-in whose latency changes in the middle of a stream: the
// apply task and the preview reader follow the latency of every block, so
// the audio on both sides of the change lines up with the input.
//
// The shell's test product delays by its "Latency" parameter; a change
// empties its delay, primes the new one with zeros and goes on from the
// block where it happened. Growing by d, the next d samples are dropped and
// nothing is lost. Shrinking from `from` to `to`, the plug-in drops the input
// it held: the `from` samples before the change are silence (what the
// consumer puts in for the shrinkage, then the plug-in's primed zeros).
// The limiter, whose look-ahead sets its latency, is the built-in case.

#include "core/audio/CompositeAudioProcessor.h"
#include "core/tests/support/AllocationCounter.h"
#include "core/tests/support/SeekableTestReader.h"
#include "document/ApplyProcessorTask.h"
#include "document/AudioClip.h"
#include "document/AudioProcessingReader.h"
#include "document/tests/support/ClipTestSupport.h"
#include "dsp/dynamics/Limiter.h"
#include "engine/HostedPluginFormats.h"
#include "engine/HostedPluginProcessor.h"
#include "engine/tests/support/PluginTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

using namespace velk;
using namespace velk::audio;

namespace
{
const char* const vst3A = VELK_SHELL_VST3_ShellTestA;
const char* const lv2A = VELK_SHELL_LV2_ShellTestA;
const char* const uriA = VELK_SHELL_LV2URI_ShellTestA;

// "Latency" of the test product, as a host parameter (the framework's LV2
// host puts the plug-in's "enabled" port first); its range is 0 .. 8192.
int latencyParameter(const std::string& format)
{
    return format == "LV2" ? 5 : 4;
}
float latencyValue(int samples)
{
    return float(samples) / 8192.0f;
}

struct Host
{
    juce::AudioPluginFormatManager formats;
    juce::KnownPluginList known;
    std::shared_ptr<JuceProcessorFactory> factory;
    std::string vst3, lv2;

    Host()
    {
        juce::FileSearchPath lv2Path;
        lv2Path.add(juce::File(lv2A).getParentDirectory());
        hosting::addPlatformFormats(formats, lv2Path);
        factory = std::make_shared<JuceProcessorFactory>(&known, &formats);
        vst3 = enginetest::addPluginType(formats, known, hosting::vst3FormatName, vst3A);
        lv2 = enginetest::addPluginType(formats, known, hosting::lv2FormatName, uriA);
    }
};

Host& host()
{
    // Never destroyed: unloading plug-in modules at exit races their threads.
    static Host* instance = new Host();
    return *instance;
}

// Passes its input on; before each block numbered in `steps` it sets a
// parameter of another processor to the step's value, as automation on the
// processing thread.
class ParameterSwitch : public BaseAudioProcessor
{
public:
    struct Step
    {
        int atBlock;
        float value;
    };
    ParameterSwitch(BaseAudioProcessor& target, int index, std::vector<Step> steps)
        : m_target(target), m_index(index), m_steps(std::move(steps))
    {
    }
    using BaseAudioProcessor::process;
    Signal32 process(const Signal32& input, bool) override
    {
        for (const Step& step : m_steps)
            if (step.atBlock == m_blocks)
                m_target.setParameterValue(m_index, step.value, nullptr, false);
        ++m_blocks;
        return input;
    }
    void reset() override { m_blocks = 0; }

private:
    BaseAudioProcessor& m_target;
    int m_index;
    std::vector<Step> m_steps;
    int m_blocks = 0;
};

struct Case
{
    std::string format;
    int from, to;
};

std::string describe(const Case& c)
{
    return c.format + " " + std::to_string(c.from) + " to " + std::to_string(c.to);
}

// Distinct values on every sample and channel: a shift shows everywhere.
Signal32 ramp(int length)
{
    Signal32 x(2, length);
    for (int i = 0; i < length; ++i)
    {
        x.getWritePointer(0)[i] = float(i + 1) / float(length);
        x.getWritePointer(1)[i] = -float(i + 1) / float(length);
    }
    return x;
}

// A chain of the switch and the plug-in at `from`, prepared for blocks of
// `blockSize`, changing to `to` at the chain's block numbered `switchBlock`.
struct Chain
{
    std::shared_ptr<JuceProcessorWrapper> plugIn;
    std::shared_ptr<CompositeAudioProcessor> chain;
};

Chain makeChain(const Case& c, int blockSize, int switchBlock)
{
    Chain made;
    const std::string& id = c.format == "VST3" ? host().vst3 : host().lv2;
    EXPECT_FALSE(id.empty()) << "test product not found: " << (c.format == "VST3" ? vst3A : uriA);
    if (id.empty())
        return made;
    made.plugIn = std::make_shared<JuceProcessorWrapper>(host().factory, id);
    if (!made.plugIn->hasInstance())
    {
        ADD_FAILURE() << "no instance of " << c.format;
        return {};
    }
    made.plugIn->setParameterValue(latencyParameter(c.format), latencyValue(c.from));
    made.chain = std::make_shared<CompositeAudioProcessor>();
    made.chain->addProcessor(0, std::make_shared<ParameterSwitch>(
                                    *made.plugIn, latencyParameter(c.format),
                                    std::vector<ParameterSwitch::Step>{{switchBlock, latencyValue(c.to)}}));
    made.chain->addProcessor(1, made.plugIn);
    const AudioFormat stereo(std::vector<SpeakerId>{SpeakerId::L, SpeakerId::R}, 44100.0);
    made.chain->setEstimatedBlockSize(blockSize);
    EXPECT_TRUE(made.chain->setFormat(stereo, stereo));
    made.chain->reset();
    return made;
}

// The first place where the output differs from `expected` (the input as
// the effect gives it without a latency), or -1. Samples in [lostFrom,
// lostTo) stand for input the change dropped and must be silent.
long long firstMisaligned(const Signal32& expected, const Signal32& output, long long lostFrom, long long lostTo)
{
    if (output.getNumOfSamples() != expected.getNumOfSamples() || output.getNumOfChannels() != 2)
        return 0;
    for (long long i = 0; i < expected.getNumOfSamples(); ++i)
        for (int ch = 0; ch < 2; ++ch)
        {
            const float want = i >= lostFrom && i < lostTo ? 0.0f : expected.getReadPointer(ch)[i];
            if (output.getReadPointer(ch)[i] != want)
                return i;
        }
    return -1;
}

// What the shell's product drops when its latency shrinks: the input it held.
long long lostFrom(const Case& c, long long changeAt)
{
    return c.to < c.from ? changeAt - c.from : changeAt;
}

// The clip after an apply of the processor to all of it in blocks of
// blockSize; empty when the task did not complete.
Signal32 applied(const Signal32& input, const std::shared_ptr<BaseAudioProcessor>& processor, int blockSize)
{
    const int length = input.getNumOfSamples();
    auto clip = cliptest::makeClip(input);
    clip->smoothSplices = false;
    cliptest::ClipRecorder recorder;
    clip->addListener(&recorder);
    clip->startTask(std::make_shared<editing::ApplyProcessorTask>(
        "Apply", clip.get(), Selection::fromTimeRange(0, length), processor, blockSize, 1.0f, 1.0f));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!recorder.waitForEnds(1, 5) && std::chrono::steady_clock::now() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    clip->removeListener(&recorder);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    EXPECT_EQ(recorder.ended, 1);
    if (recorder.ended != 1 || recorder.events.back() != "completed")
    {
        ADD_FAILURE() << "the apply did not complete";
        return {};
    }
    return cliptest::readClip(*clip);
}

// The clip as the preview reader plays it through the processor, in reads
// of another length than the reader's blocks, as a device asks.
Signal32 previewed(const Signal32& input, const std::shared_ptr<BaseAudioProcessor>& processor)
{
    const int length = input.getNumOfSamples();
    auto clip = cliptest::makeClip(input);
    AudioProcessingReader reader(clip->createAudioReader(0), processor);
    EXPECT_TRUE(reader.setPosition(0));
    Signal32 heard(2, length);
    const int readLength = 700;
    for (int at = 0; at < length; at += readLength)
    {
        Signal32 piece(2, std::min(readLength, length - at));
        EXPECT_EQ(reader.read(piece), piece.getNumOfSamples());
        for (int ch = 0; ch < 2; ++ch)
            std::copy_n(piece.getReadPointer(ch), piece.getNumOfSamples(), heard.getWritePointer(ch) + at);
    }
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    return heard;
}

std::string sampleReport(const Signal32& output, const Signal32& expected, long long at)
{
    if (at < 0 || at >= output.getNumOfSamples() || at >= expected.getNumOfSamples())
        return {};
    return "got " + std::to_string(output.getReadPointer(0)[at]) + ", expected " +
           std::to_string(expected.getReadPointer(0)[at]);
}

const std::vector<Case> cases = {
    {"VST3", 0, 256}, {"VST3", 512, 256}, {"LV2", 0, 256}, {"LV2", 512, 256},
};
} // namespace

namespace
{
// Runs every case through a chain, as the apply does in blocks of 256 or as
// the preview does in the reader's blocks, and checks the alignment.
void expectHostedChangesAligned(bool preview)
{
    // The preview's chain is prepared for the reader's blocks: a latency is
    // read per block, so a change inside a block would be followed from the
    // block's start.
    const int length = 8192, blockSize = preview ? AudioProcessingReader::blockLength : 256;
    const int changeAt = preview ? 3 * blockSize : 2048;
    const Signal32 input = ramp(length);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(describe(c));
        const Chain made = makeChain(c, blockSize, changeAt / blockSize);
        if (made.chain == nullptr)
            continue;
        const Signal32 output = preview ? previewed(input, made.chain) : applied(input, made.chain, blockSize);
        EXPECT_EQ(made.chain->getProcessingInfo().outputLatency, c.to) << "the chain adds up the current latency";
        const long long wrong = firstMisaligned(input, output, lostFrom(c, changeAt), changeAt);
        EXPECT_EQ(wrong, -1) << sampleReport(output, input, wrong);
    }
}
} // namespace

TEST(HostedLatencyChange, TheApplyThroughAChainStaysAlignedAcrossTheChange)
{
    expectHostedChangesAligned(false);
}

TEST(HostedLatencyChange, ThePreviewThroughAChainStaysAlignedAcrossTheChange)
{
    expectHostedChangesAligned(true);
}

namespace
{
struct LookAhead
{
    float fromMs, toMs;
    // Above zero, a second change in the block after the first.
    float thenMs = 0.0f;
    // The chain gives only its first channel, though its format has two.
    bool firstChannelOnly = false;
    // Above zero, a second limiter at this look-ahead after the changing one.
    float behindMs = 0.0f;
};

std::string describe(const LookAhead& c)
{
    std::string text = std::to_string(c.fromMs) + " ms to " + std::to_string(c.toMs) + " ms";
    if (c.thenMs > 0.0f)
        text += " to " + std::to_string(c.thenMs) + " ms";
    if (c.behindMs > 0.0f)
        text += ", then a limiter at " + std::to_string(c.behindMs) + " ms";
    return text + (c.firstChannelOnly ? ", first channel only" : "");
}

// Gives the first channel alone of what another processor gives, with its
// latency, as a hosted plug-in may give another channel count than its
// format says.
class FirstChannelOf : public BaseAudioProcessor
{
public:
    explicit FirstChannelOf(std::shared_ptr<BaseAudioProcessor> inner) : m_inner(std::move(inner)) {}
    ProcessingInfo getProcessingInfo() const override { return m_inner->getProcessingInfo(); }
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override
    {
        return BaseAudioProcessor::setFormat(input, output) && m_inner->setFormat(input, output);
    }
    void reset() override { m_inner->reset(); }
    using BaseAudioProcessor::process;
    Signal32 process(const Signal32& input, bool bypass) override
    {
        const Signal32 all = m_inner->process(input, bypass);
        Signal32 out(1, all.getNumOfSamples());
        std::copy_n(all.getReadPointer(0), all.getNumOfSamples(), out.getWritePointer(0));
        return out;
    }

private:
    std::shared_ptr<BaseAudioProcessor> m_inner;
};

// The limiter's output latency at a look-ahead of ms.
int latencyAt(Limiter& limiter, float ms, int blockSize)
{
    limiter.setParameterValue(Limiter::LookAheadTime, ms);
    limiter.process(Signal32(2, blockSize, 0.0f), false);
    return limiter.getProcessingInfo().outputLatency;
}

const AudioFormat stereo(std::vector<SpeakerId>{SpeakerId::L, SpeakerId::R}, 44100.0);

// A limiter without oversampling, prepared at a look-ahead of ms.
std::shared_ptr<Limiter> makeLimiter(float ms, int blockSize)
{
    auto limiter = std::make_shared<Limiter>();
    limiter->setParameterValue(Limiter::Oversampling, 1.0f);
    limiter->setParameterValue(Limiter::LookAheadTime, ms);
    limiter->setEstimatedBlockSize(blockSize);
    EXPECT_TRUE(limiter->setFormat(stereo, stereo));
    return limiter;
}

// A limiter at the case's look-ahead, changing at the chain's block numbered
// `switchBlock` (none when negative), in a chain prepared for blocks of
// blockSize; from and to receive its first and last output latency.
std::shared_ptr<CompositeAudioProcessor> limiterChain(const LookAhead& c, int blockSize, int switchBlock, int& from,
                                                      int& to)
{
    // Prepared at the longest look-ahead, so that no change grows a buffer.
    auto limiter = makeLimiter(std::max({c.fromMs, c.toMs, c.thenMs}), blockSize);
    std::vector<ParameterSwitch::Step> steps;
    to = latencyAt(*limiter, c.thenMs > 0.0f ? c.thenMs : c.toMs, blockSize);
    from = latencyAt(*limiter, c.fromMs, blockSize);
    if (switchBlock >= 0)
        steps.push_back({switchBlock, c.toMs});
    if (switchBlock >= 0 && c.thenMs > 0.0f)
        steps.push_back({switchBlock + 1, c.thenMs});
    auto chain = std::make_shared<CompositeAudioProcessor>();
    chain->addProcessor(0, std::make_shared<ParameterSwitch>(*limiter, Limiter::LookAheadTime, steps));
    if (c.firstChannelOnly)
        chain->addProcessor(1, std::make_shared<FirstChannelOf>(limiter));
    else
        chain->addProcessor(1, limiter);
    if (c.behindMs > 0.0f)
        chain->addProcessor(2, makeLimiter(c.behindMs, blockSize));
    chain->setEstimatedBlockSize(blockSize);
    EXPECT_TRUE(chain->setFormat(stereo, stereo));
    chain->reset();
    return chain;
}

// Quiet enough that the limiter only scales it.
Signal32 quietRamp(int length)
{
    Signal32 input = ramp(length);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
            input.getWritePointer(ch)[i] *= 0.1f;
    return input;
}

// The chain's output latency after the change; `behind` is the later
// limiter's. A member with others after it keeps its latency in the chain's
// until the next reset: the chain follows its change itself.
int chainLatencyAfter(const LookAhead& c, int from, int to, int behind)
{
    return c.behindMs > 0.0f ? from + behind : to;
}

const LookAhead lookAheads[] = {
    {2.0f, 7.5f}, {7.5f, 2.0f}, {2.0f, 5.0f, 7.5f}, {7.5f, 2.0f, 0.0f, true}, {2.0f, 7.5f, 0.0f, true},
    {2.0f, 7.5f, 0.0f, false, 5.0f}, {7.5f, 2.0f, 0.0f, false, 5.0f},
};
} // namespace

// The limiter's look-ahead moves its delay line's read position: shrinking
// from `from` to `to`, the `from - to` samples the consumer puts in are the
// only silence; growing, the repeated samples are dropped. The apply refuses
// a chain that gives fewer channels than it announced; the preview plays
// them, the missing channel silent.
TEST(BuiltInLatencyChange, TheLimitersLookAheadChangeStaysAlignedInTheApplyAndThePreview)
{
    const int length = 8192;
    const Signal32 input = quietRamp(length);
    for (const LookAhead& c : lookAheads)
    {
        SCOPED_TRACE(describe(c));
        int from = 0, to = 0;
        // Without a change the limiter gives the scaled input in place.
        Signal32 steady =
            applied(input, limiterChain({c.fromMs, c.fromMs, 0.0f, false, c.behindMs}, 256, -1, from, to), 256);
        ASSERT_EQ(steady.getNumOfSamples(), length);
        const float gain = steady.getReadPointer(0)[100] / input.getReadPointer(0)[100];
        EXPECT_GT(gain, 0.5f);
        EXPECT_NEAR(steady.getReadPointer(1)[length - 1], gain * input.getReadPointer(1)[length - 1], 1e-6f);
        if (c.firstChannelOnly)
            std::fill_n(steady.getWritePointer(1), length, 0.0f);
        for (const bool preview : {false, true})
        {
            if (c.firstChannelOnly && !preview)
                continue;
            SCOPED_TRACE(preview ? "preview" : "apply");
            const int blockSize = preview ? AudioProcessingReader::blockLength : 256;
            const int changeAt = 3 * blockSize;
            const auto chain = limiterChain(c, blockSize, changeAt / blockSize, from, to);
            ASSERT_NE(from, to);
            const int behind = chain->getProcessingInfo().outputLatency - from;
            const Signal32 output = preview ? previewed(input, chain) : applied(input, chain, blockSize);
            EXPECT_EQ(chain->getProcessingInfo().outputLatency, chainLatencyAfter(c, from, to, behind));
            const long long lostStart = to < from ? changeAt - from : changeAt;
            const long long wrong = firstMisaligned(steady, output, lostStart, changeAt - std::min(from, to));
            EXPECT_EQ(wrong, -1) << sampleReport(output, steady, wrong);
        }
    }
}

#if defined(VELK_COUNTS_ALLOCATIONS)
namespace
{
// Reads a signal's samples, silence after its end; allocates nothing.
class SignalReader : public testsupport::SeekableTestReader
{
public:
    explicit SignalReader(const Signal32& samples) : m_samples(samples) {}
    AudioFormat getFormat() const override
    {
        return AudioFormat(std::vector<SpeakerId>{SpeakerId::L, SpeakerId::R}, 44100.0);
    }
    long long getNumOfSourceSamples() const override { return m_samples.getNumOfSamples(); }
    int read(Signal32& block) override
    {
        for (int ch = 0; ch < block.getNumOfChannels(); ++ch)
        {
            float* to = block.getWritePointer(ch);
            for (int i = 0; i < block.getNumOfSamples(); ++i)
            {
                const long long at = m_position + i;
                to[i] = at < m_samples.getNumOfSamples() ? m_samples.getReadPointer(ch % 2)[at] : 0.0f;
            }
        }
        m_position += block.getNumOfSamples();
        return block.getNumOfSamples();
    }

private:
    Signal32 m_samples;
};
} // namespace

// The preview runs on the audio thread (a host's block size in the ARA
// playback renderer): following a change in either direction, changes in
// blocks in a row, reads that end inside a block and reads of several
// blocks allocate nothing.
TEST(BuiltInLatencyChange, ThePreviewFollowsAChangeWithoutAllocating)
{
    const int length = 16384, blockSize = AudioProcessingReader::blockLength;
    const Signal32 input = quietRamp(length);
    for (const int readLength : {700, 4096, 8192})
        for (const LookAhead& c : lookAheads)
        {
            if (c.firstChannelOnly)
                continue; // its test processor allocates
            SCOPED_TRACE(describe(c) + ", reads of " + std::to_string(readLength));
            int from = 0, to = 0;
            const auto chain = limiterChain(c, blockSize, 3, from, to);
            const int behind = chain->getProcessingInfo().outputLatency - from;
            AudioProcessingReader reader(std::make_shared<SignalReader>(input), chain);
            ASSERT_TRUE(reader.setPosition(0));
            // The first read runs through blocks before the change only.
            Signal32 first(2, 700);
            reader.read(first);
            Signal32 piece(2, readLength);
            piece.getWritePointers(); // its row table
            const long long before = t_allocations;
            for (int at = 700; at + readLength <= length; at += readLength)
                reader.read(piece);
            EXPECT_EQ(t_allocations - before, 0);
            EXPECT_EQ(chain->getProcessingInfo().outputLatency, chainLatencyAfter(c, from, to, behind))
                << "the change happened";
        }
}
#endif
