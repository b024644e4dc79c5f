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

#include "core/audio/CompositeAudioProcessor.h"
#include "document/ApplyProcessorTask.h"
#include "document/AudioClip.h"
#include "document/AudioProcessingReader.h"
#include "document/tests/support/ClipTestSupport.h"
#include "engine/HostedPluginFormats.h"
#include "engine/HostedPluginProcessor.h"
#include "engine/tests/support/PluginTestSupport.h"

#include <gtest/gtest.h>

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

// Passes its input on; before the block numbered `atBlock` it sets a
// parameter of another processor, as automation on the processing thread.
class ParameterSwitch : public BaseAudioProcessor
{
public:
    ParameterSwitch(BaseAudioProcessor& target, int index, float value, int atBlock)
        : m_target(target), m_index(index), m_value(value), m_atBlock(atBlock)
    {
    }
    using BaseAudioProcessor::process;
    Signal32 process(const Signal32& input, bool) override
    {
        if (m_blocks++ == m_atBlock)
            m_target.setParameterValue(m_index, m_value, nullptr, false);
        return input;
    }
    void reset() override { m_blocks = 0; }

private:
    BaseAudioProcessor& m_target;
    int m_index;
    float m_value;
    int m_atBlock;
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
    made.chain->addProcessor(0, std::make_shared<ParameterSwitch>(*made.plugIn, latencyParameter(c.format),
                                                                  latencyValue(c.to), switchBlock));
    made.chain->addProcessor(1, made.plugIn);
    const AudioFormat stereo(std::vector<SpeakerId>{SpeakerId::L, SpeakerId::R}, 44100.0);
    made.chain->setEstimatedBlockSize(blockSize);
    EXPECT_TRUE(made.chain->setFormat(stereo, stereo));
    made.chain->reset();
    return made;
}

// The first place where the output differs from the input processed without
// a shift (silence where the change drops input), or -1.
long long firstMisaligned(const Signal32& input, const Signal32& output, const Case& c, long long changeAt)
{
    if (output.getNumOfSamples() != input.getNumOfSamples() || output.getNumOfChannels() != 2)
        return 0;
    for (long long i = 0; i < input.getNumOfSamples(); ++i)
    {
        const bool lost = c.to < c.from && i >= changeAt - c.from && i < changeAt;
        for (int ch = 0; ch < 2; ++ch)
        {
            const float want = lost ? 0.0f : input.getReadPointer(ch)[i];
            if (output.getReadPointer(ch)[i] != want)
                return i;
        }
    }
    return -1;
}

const std::vector<Case> cases = {
    {"VST3", 0, 256}, {"VST3", 512, 256}, {"LV2", 0, 256}, {"LV2", 512, 256},
};
} // namespace

TEST(HostedLatencyChange, TheApplyThroughAChainStaysAlignedAcrossTheChange)
{
    const int length = 8192, blockSize = 256, changeAt = 2048;
    const Signal32 input = ramp(length);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(describe(c));
        const Chain made = makeChain(c, blockSize, changeAt / blockSize);
        if (made.chain == nullptr)
            continue;
        auto clip = cliptest::makeClip(input);
        clip->smoothSplices = false;
        cliptest::ClipRecorder recorder;
        clip->addListener(&recorder);
        clip->startTask(std::make_shared<editing::ApplyProcessorTask>(
            "Apply", clip.get(), Selection::fromTimeRange(0, length), made.chain, blockSize, 1.0f, 1.0f));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!recorder.waitForEnds(1, 5) && std::chrono::steady_clock::now() < deadline)
            juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
        clip->removeListener(&recorder);
        ASSERT_EQ(recorder.ended, 1);
        ASSERT_EQ(recorder.events.back(), "completed");
        EXPECT_EQ(made.chain->getProcessingInfo().outputLatency, c.to) << "the chain adds up the current latency";
        EXPECT_EQ(firstMisaligned(input, cliptest::readClip(*clip), c, changeAt), -1);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    }
}

TEST(HostedLatencyChange, ThePreviewThroughAChainStaysAlignedAcrossTheChange)
{
    const int length = 8192, blockSize = AudioProcessingReader::blockLength, changeAt = 3 * blockSize;
    const Signal32 input = ramp(length);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(describe(c));
        // Prepared for the reader's blocks: a latency is read per block, so a
        // change inside a block would be followed from the block's start.
        const Chain made = makeChain(c, blockSize, changeAt / blockSize);
        if (made.chain == nullptr)
            continue;
        auto clip = cliptest::makeClip(input);
        AudioProcessingReader reader(clip->createAudioReader(0), made.chain);
        ASSERT_TRUE(reader.setPosition(0));
        Signal32 heard(2, length);
        // Reads of another length than the reader's blocks, as a device asks.
        const int readLength = 700;
        for (int at = 0; at < length; at += readLength)
        {
            Signal32 piece(2, std::min(readLength, length - at));
            ASSERT_EQ(reader.read(piece), piece.getNumOfSamples());
            for (int ch = 0; ch < 2; ++ch)
                std::copy_n(piece.getReadPointer(ch), piece.getNumOfSamples(), heard.getWritePointer(ch) + at);
        }
        const long long wrong = firstMisaligned(input, heard, c, changeAt);
        EXPECT_EQ(wrong, -1) << "heard " << heard.getReadPointer(0)[std::max(wrong, 0LL)] << ", input "
                             << input.getReadPointer(0)[std::max(wrong, 0LL)];
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    }
}
