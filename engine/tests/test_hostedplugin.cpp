/*
 * Exercises hosted VST3 and LV2 plug-ins through JuceProcessorWrapper with real plug-in binaries,
 * from creation and parameters to saved state, channel mapping, transport and threads. A single
 * lazily built Host owns the formats, the known list and the factory, and its make() gives a test
 * a fresh wrapper by identifier. The usual path is make, set parameters, setFormat, reset,
 * process, then a comparison with values worked out from the input. The thread that runs the tests
 * is also the message thread, so a test that starts workers decides by dispatching or not whether
 * their requests to that thread are served.
 */
#include "core/Range.h"
#include "document/ApplyProcessorTask.h"
#include "document/tests/support/ClipTestSupport.h"
#include "core/files/MemoryStream.h"
#include "core/tests/support/AllocationCounter.h"
#include "core/tests/support/ChangingBlocks.h"
#include "dsp/dynamics/tests/support/LockCounter.h"
#include "engine/HostedPluginFormats.h"
#include "engine/HostedPluginMessageThread.h"
#include "engine/HostedPluginProcessor.h"
#include "engine/ProcessorFactory.h"
#include "engine/tests/support/PluginTestSupport.h"

#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>
#include <cstring>
#include <cmath>
#include <functional>
#include <future>
#include <array>
#include <atomic>
#include <limits>
#include <optional>
#include <memory>
#include <thread>

using namespace velk;
using namespace velk::audio;

namespace
{
// LV2 plug-ins are looked up by URI, so these go to add() in the place where the VST3 plug-ins
// pass a file.
const char* const lspCompressorMono = "http://lsp-plug.in/plugins/lv2/compressor_mono";
const char* const lspCompressorStereo = "http://lsp-plug.in/plugins/lv2/compressor_stereo";
const char* const swhAmp = "http://plugin.org.uk/swh-plugins/amp";
constexpr int testLatency = 441; // what the latency test plug-in reports

// The application's plug-in objects, shared by the tests (the known list
// holds the two working test VST3s and a few Debian LV2 plug-ins).
struct Host
{
    // The factory is built with the addresses of formats and known, so both have to stay alive and
    // in place as long as a wrapper can still use the factory.
    juce::AudioPluginFormatManager formats;
    juce::KnownPluginList known;
    std::shared_ptr<JuceProcessorFactory> pluginFactory;
    std::string gain, latency, programs, compressorMono, compressorStereo, amp;

    // The formats are registered first because add() searches them. The identifiers are stored
    // without a check here: an empty one means the plug-in was not found, and the tests that need
    // it assert on that themselves.
    Host()
    {
        hosting::addPlatformFormats(formats);
        pluginFactory = std::make_shared<JuceProcessorFactory>(&known, &formats);
        gain = add(hosting::vst3FormatName, VELK_TEST_VST3_Gain);
        latency = add(hosting::vst3FormatName, VELK_TEST_VST3_Latency);
        programs = add(hosting::vst3FormatName, VELK_TEST_VST3_Programs);
        compressorMono = add(hosting::lv2FormatName, lspCompressorMono);
        compressorStereo = add(hosting::lv2FormatName, lspCompressorStereo);
        amp = add(hosting::lv2FormatName, swhAmp);
    }

    std::string add(const char* formatName, const char* file)
    {
        return velk::enginetest::addPluginType(formats, known, formatName, file);
    }

    // The wrappers share the one factory but not their plug-in: parameter changes in one wrapper
    // do not reach another made from the same identifier.
    std::unique_ptr<JuceProcessorWrapper> make(const std::string& identifier)
    {
        return std::make_unique<JuceProcessorWrapper>(pluginFactory, identifier);
    }
};

// The first call does the plug-in scan. The fixture's SetUp makes that call on the test thread, so
// the worker threads of later tests find the host ready and do not start a scan of their own.
Host& host()
{
    // Never destroyed: unloading a plug-in module at exit races the threads
    // the plug-in itself still runs.
    static Host* instance = new Host();
    return *instance;
}

// Makes a repeatable signal between -scale and +scale. The pattern repeats after 101 samples and
// is shifted by 13 steps per channel: at sample 0, channel 0 has (0 - 50) / 50 = -1 and channel 1
// has (13 - 50) / 50 = -0.74. Swapped channels, or a shift that is not a multiple of 101 samples,
// therefore show up in a comparison.
Signal32 ramp(int channels, int length, float scale = 1.0f)
{
    Signal32 block(channels, length);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            block.getWritePointer(c)[i] = scale * float((i * 7 + c * 13) % 101 - 50) / 50.0f;
    return block;
}

// Gives the index of the first parameter with exactly this name, or -1. Callers check the result
// before using it where the index is not certain, since the wrapper and the plug-in's parameter
// list take it directly.
int findParameter(const juce::AudioPluginInstance& instance, const juce::String& name)
{
    const auto& parameters = instance.getParameters();
    for (int i = 0; i < parameters.size(); ++i)
        if (parameters[i]->getName(512) == name)
            return i;
    return -1;
}

// Returns an empty vector when saving fails, which a test can tell from a real state because that
// begins with at least a four-byte length.
std::vector<uint8_t> savedState(JuceProcessorWrapper& wrapper)
{
    auto stream = std::make_shared<files::MemoryStream>();
    if (!wrapper.saveState(stream))
        return {};
    return stream->toVector();
}

std::shared_ptr<files::MemoryStream> streamOf(const std::vector<uint8_t>& bytes)
{
    return std::make_shared<files::MemoryStream>(bytes.data(), int(bytes.size()));
}

// Changes the process-wide time a worker waits for the message thread, and puts the earlier value
// back at the end of the scope, also when an ASSERT leaves the test early. Without that a short
// limit would carry over into later tests.
class ScopedWaitLimit
{
public:
    explicit ScopedWaitLimit(std::chrono::milliseconds limit) : m_previous(hosting::getMessageThreadWaitLimit())
    {
        hosting::setMessageThreadWaitLimit(limit);
    }
    ~ScopedWaitLimit() { hosting::setMessageThreadWaitLimit(m_previous); }

private:
    std::chrono::milliseconds m_previous;
};

class HostedPluginTest : public ::testing::Test
{
protected:
    // A fatal failure here keeps the test body from running, so tests can use the gain and latency
    // identifiers without checking them. The other plug-ins are checked by the tests that use
    // them.
    void SetUp() override
    {
        ASSERT_FALSE(host().gain.empty()) << "test plug-in not found: " << VELK_TEST_VST3_Gain;
        ASSERT_FALSE(host().latency.empty());
    }
};
} // namespace

TEST_F(HostedPluginTest, GainPlugInHostsAndAppliesItsParameter)
{
    auto wrapper = host().make(host().gain);
    ASSERT_TRUE(wrapper->hasInstance());
    EXPECT_EQ("VelkTestGain", wrapper->getName());
    EXPECT_EQ(JuceProcessorWrapper::Vst3, wrapper->pluginFormatKind);
    EXPECT_EQ(host().gain, wrapper->pluginIdentifier);
    // The gain, and the bypass parameter that VST3 plug-ins made with the
    // framework add.
    ASSERT_EQ(2, wrapper->getNumOfParameters());
    // Pins the gain to index 0, which the rest of this test and several others use as a literal.
    ASSERT_EQ(0, findParameter(*wrapper->pluginInstance, "Gain"));

    const auto description = wrapper->getParameterDescription(0);
    EXPECT_EQ("Gain", description.name);
    EXPECT_EQ(0.0f, description.minValue);
    EXPECT_EQ(1.0f, description.maxValue);
    EXPECT_FLOAT_EQ(0.25f, description.defaultValue); // 0.5 of 0 .. 2
    EXPECT_TRUE(description.isAutomatable);
    EXPECT_TRUE(description.isValid);
    float low = -1.0f, high = -1.0f;
    wrapper->getParameterRange(0, low, high);
    EXPECT_EQ(0.0f, low);
    EXPECT_EQ(1.0f, high);

    ASSERT_TRUE(wrapper->setFormat(AudioFormat(2, 48000.0), AudioFormat(2, 48000.0)));
    EXPECT_TRUE(wrapper->isPrepared());
    const Signal32 input = ramp(2, 1000);

    // The parameter is normalised over gains from 0 to 2, so 0.25 stands for a gain of 0.5 and 1.0
    // for a gain of 2. The bypassed case keeps the parameter at 1.0 and still expects the input
    // back at gain 1, which shows that bypass overrides the gain. The last case follows it to show
    // that processing resumes afterwards.
    struct Case
    {
        float normalised;
        bool bypass;
        float expectedGain;
    };
    for (const Case& c : {Case{0.25f, false, 0.5f}, Case{1.0f, false, 2.0f}, Case{1.0f, true, 1.0f},
                          Case{0.0f, false, 0.0f}})
    {
        wrapper->setParameterValue(0, c.normalised);
        EXPECT_FLOAT_EQ(c.normalised, wrapper->getParameterValue(0));
        const Signal32 output = wrapper->process(input, c.bypass);
        ASSERT_EQ(2, output.getNumOfChannels());
        ASSERT_EQ(1000, output.getNumOfSamples());
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 1000; ++i)
                ASSERT_NEAR(input.getReadPointer(ch)[i] * c.expectedGain, output.getReadPointer(ch)[i], 1e-6f)
                    << "gain " << c.expectedGain << " bypass " << c.bypass << " at " << i;
    }
    EXPECT_FALSE(wrapper->formatParameterValue(0, 0.5f).empty());
}

TEST_F(HostedPluginTest, LatencyPlugInReportsLatencyThatTheApplyDropGivesBackTheInput)
{
    const std::shared_ptr<JuceProcessorWrapper> wrapper = host().make(host().latency);
    ASSERT_NE(wrapper, nullptr);
    ASSERT_TRUE(wrapper->hasInstance());
    // The block size has to be known before setFormat, which prepares the plug-in with it. The
    // busy pass below relies on this preparation of 512 samples.
    wrapper->setEstimatedBlockSize(512);
    ASSERT_TRUE(wrapper->setFormat(AudioFormat(2, 44100.0), AudioFormat(2, 44100.0)));
    wrapper->reset();

    const auto info = wrapper->getProcessingInfo();
    EXPECT_EQ(testLatency, info.outputLatency);
    EXPECT_EQ(0, info.blockLatency);
    EXPECT_EQ(1.0, info.lengthRatio);

    // The apply task itself, on a clip, with blocks longer than the prepared
    // 512: the latency is dropped and the tail fed with silence, so the clip
    // comes back bit for bit. The task prepares the plug-in for its own block
    // size on the message thread; while that thread is busy (here: waiting for
    // the task) the plug-in keeps its preparation and gets pieces of that size.
    const int length = 10000;
    const Signal32 input = ramp(2, length);
    for (const bool dispatching : {true, false})
    {
        SCOPED_TRACE(dispatching ? "message thread dispatching" : "message thread busy");
        // With dispatching, the long limit keeps a slow machine from slipping into the busy path.
        // Without it, 50 ms is enough for the task to give up waiting and carry on with the
        // existing preparation.
        const ScopedWaitLimit limit(std::chrono::milliseconds(dispatching ? 10000 : 50));
        auto clip = velk::cliptest::makeClip(input);
        clip->smoothSplices = false;
        velk::cliptest::ClipRecorder recorder;
        clip->addListener(&recorder);
        // Both passes hand the same wrapper to the task, so the second one starts from whatever
        // preparation and transport position the first one left behind.
        clip->startTask(std::make_shared<velk::editing::ApplyProcessorTask>(
            "Apply", clip.get(), Selection::fromTimeRange(0, length), wrapper, 3000, 1.0f, 1.0f));
        // The deadline turns a task that never ends into a failed assertion on recorder.ended. In
        // the busy pass the loop body does nothing, so this thread stays in waitForEnds and the
        // requests posted to it are not served.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!recorder.waitForEnds(1, 5) && std::chrono::steady_clock::now() < deadline)
            if (dispatching)
                juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
        // The recorder lives only for this pass, so it has to leave the clip's listeners before
        // its events are examined and it is destroyed.
        clip->removeListener(&recorder);
        ASSERT_EQ(recorder.ended, 1);
        EXPECT_EQ(recorder.events.back(), "completed");
        ASSERT_EQ(clip->getLength(), length);
        EXPECT_TRUE(velk::cliptest::sameBits(velk::cliptest::readClip(*clip), input));
        // What the busy thread was not given in time is dropped, not run later.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    }
    // Whole blocks of input and silence went through the plug-in.
    EXPECT_GE(wrapper->getTransportPosition(), int64_t(length + testLatency));
}

TEST_F(HostedPluginTest, ParameterValuesSurviveAPlugInWhoseOwnStateLeavesThemOut)
{
    // ZamComp (zam-plugins) restores its controls to the defaults from its own state.
    const std::string zamComp = host().add(hosting::lv2FormatName, "urn:zamaudio:ZamComp");
    ASSERT_FALSE(zamComp.empty()) << "LV2 plug-in urn:zamaudio:ZamComp (zam-plugins)";
    auto wrapper = host().make(zamComp);
    // Parameters 1 and 2 are set below, so there must be at least three. The hasParameter checks
    // then cover the upper bound: an index equal to the count is already outside.
    ASSERT_GT(wrapper->getNumOfParameters(), 2);
    EXPECT_TRUE(wrapper->hasParameter(1));
    EXPECT_FALSE(wrapper->hasParameter(wrapper->getNumOfParameters()));
    wrapper->setParameterValue(1, 0.7f);
    wrapper->setParameterValue(2, 0.25f);
    // The state holds the plug-in's own data followed by the wrapper's block of parameter values.
    // The values 0.7 and 0.25 can only come back through that block, since this plug-in's own
    // state resets its controls.
    const auto bytes = savedState(*wrapper);

    auto restored = host().make(zamComp);
    ASSERT_TRUE(restored->loadState(streamOf(bytes)));
    EXPECT_FLOAT_EQ(restored->getParameterValue(1), 0.7f);
    EXPECT_FLOAT_EQ(restored->getParameterValue(2), 0.25f);

    // the same instance, changed in between
    restored->setParameterValue(1, 0.1f);
    ASSERT_TRUE(restored->loadState(streamOf(bytes)));
    EXPECT_FLOAT_EQ(restored->getParameterValue(1), 0.7f);

    // a truncated block is not read, and what follows the state stays for the caller
    auto cut = bytes;
    // Two bytes less leave the last float of the parameter block incomplete, while the plug-in's
    // own state before it stays whole. The load therefore still succeeds.
    cut.resize(cut.size() - 2);
    auto stream = streamOf(cut);
    EXPECT_TRUE(restored->loadState(stream));
    // The block takes 12 + 4 * n bytes for n parameters, and the stream must stand at its start
    // again after the failed read. With 10 parameters the block has 52 bytes, two were cut off,
    // and 50 have to remain. Had the reader left its position after the marker, a caller reading
    // on would start in the middle of the data.
    EXPECT_EQ(stream->getRemaining(), (long long)(cut.size()) - (long long)(bytes.size() - 12 - 4 * size_t(wrapper->getNumOfParameters())));
}

TEST_F(HostedPluginTest, SavedStateHasTheDocumentedLayoutAndRestoresThroughTheFactory)
{
    auto wrapper = host().make(host().gain);
    wrapper->setParameterValue(0, 0.75f); // gain 1.5
    const auto bytes = savedState(*wrapper);
    const size_t idLength = host().gain.size();
    // Assembles the number from the lowest byte up, which fixes the saved integers as
    // little-endian whatever the byte order of the machine. The caller must make sure that four
    // bytes exist at the offset.
    auto int32At = [&](size_t at) {
        return int32_t(uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16
                       | uint32_t(bytes[at + 3]) << 24);
    };
    ASSERT_GT(bytes.size(), 4 + idLength + 4);
    EXPECT_EQ(int32_t(idLength), int32At(0));
    EXPECT_EQ(host().gain, std::string(bytes.begin() + 4, bytes.begin() + 4 + long(idLength)));
    // 4 + identifier + 4 + the plug-in's own state, then the parameter block:
    // marker, count and one float per parameter.
    const size_t count = size_t(wrapper->getNumOfParameters());
    const size_t block = 8 + 4 + 4 * count;
    // Checked before the subtraction in the next comparison, because these sizes are unsigned and
    // would wrap round to a huge number. The strict comparison also requires the plug-in's own
    // state to hold at least one byte. With the gain plug-in's two parameters the block is 8 + 4 +
    // 8 = 20 bytes.
    ASSERT_GT(bytes.size(), 8 + idLength + block);
    EXPECT_EQ(int32_t(bytes.size() - 8 - idLength - block), int32At(4 + idLength));
    const size_t blockAt = bytes.size() - block;
    uint64_t marker = 0;
    // Copied with memcpy because the block starts wherever the identifier and the plug-in's state
    // end, which need not be an aligned address.
    std::memcpy(&marker, bytes.data() + blockAt, 8);
    EXPECT_EQ(marker, JuceProcessorWrapper::parameterBlockMarker);
    EXPECT_EQ(size_t(int32At(blockAt + 8)), count);
    float first = 0.0f;
    std::memcpy(&first, bytes.data() + blockAt + 12, 4);
    EXPECT_FLOAT_EQ(first, 0.75f);

    // A wrapper made by the factory gets its plug-in from the state.
    EngineProcessorFactory factory(&host().formats, &host().known);
    auto created = factory.createProcessor(JuceProcessorWrapper::m_uuid);
    auto* restored = dynamic_cast<JuceProcessorWrapper*>(created.get());
    ASSERT_NE(nullptr, restored);
    // There is no plug-in to prepare yet, so the result is not checked. The call leaves the
    // formats with the wrapper, and loadState uses them to prepare the plug-in it creates.
    restored->setFormat(AudioFormat(1, 48000.0), AudioFormat(1, 48000.0));
    ASSERT_TRUE(restored->loadState(streamOf(bytes)));
    ASSERT_TRUE(restored->hasInstance());
    EXPECT_EQ("VelkTestGain", restored->getName());
    EXPECT_EQ(JuceProcessorWrapper::Vst3, restored->pluginFormatKind);
    EXPECT_FLOAT_EQ(0.75f, restored->getParameterValue(0));
    EXPECT_TRUE(restored->isPrepared()) << "loadState prepares for the current formats";
    const Signal32 out = restored->process(Signal32(1, 10, 0.5f), false);
    // The normalised 0.75 is a gain of 1.5, and 1.5 * 0.5 gives 0.75. Sample 9 is the last of the
    // ten, so the block was processed to its end.
    EXPECT_FLOAT_EQ(0.75f, out.getReadPointer(0)[9]);

    // Loading the same plug-in's state again keeps the instance.
    auto* instance = restored->pluginInstance.get();
    wrapper->setParameterValue(0, 0.1f);
    ASSERT_TRUE(restored->loadState(streamOf(savedState(*wrapper))));
    EXPECT_EQ(instance, restored->pluginInstance.get());
    EXPECT_FLOAT_EQ(0.1f, restored->getParameterValue(0));

    // A copy through the factory makes its own instance with the same state.
    restored->setProperty(0, 96.0f, true);
    auto copy = factory.duplicateProcessor(created);
    auto* copied = dynamic_cast<JuceProcessorWrapper*>(copy.get());
    ASSERT_NE(nullptr, copied);
    ASSERT_TRUE(copied->hasInstance());
    EXPECT_NE(restored->pluginInstance.get(), copied->pluginInstance.get());
    EXPECT_FLOAT_EQ(0.1f, copied->getParameterValue(0));
    EXPECT_EQ(96.0f, copied->getProperty<float>(0, 0.0f));
    EXPECT_EQ(restored->getInputFormat(), copied->getInputFormat());
}

TEST_F(HostedPluginTest, StateOfAPlugInNoLongerKnownLeavesTheWrapperWithoutInstance)
{
    auto wrapper = host().make(host().gain);
    auto bytes = savedState(*wrapper);
    ASSERT_FALSE(bytes.empty());
    // Same layout, an identifier that the list does not know.
    std::string unknown = "VST3-Gone-00000000-00000000";
    // Writes the identifier with its length, a state size of 4 and one float as the four state
    // bytes. No parameter block follows. The pieces are well formed, so the load can only fail
    // because the plug-in cannot be found.
    files::MemoryStream out;
    out.writeString(unknown);
    out.writeValue(int32_t(4));
    out.writeValue(1.0f);
    const auto restoredBytes = out.toVector();

    ASSERT_TRUE(wrapper->hasInstance());
    // The wrapper had a working gain plug-in before this call. It must not keep it under the new
    // identifier, so the old instance goes although no new one takes its place, and the identifier
    // that failed stays readable.
    EXPECT_FALSE(wrapper->loadState(streamOf(restoredBytes)));
    EXPECT_FALSE(wrapper->hasInstance());
    EXPECT_EQ(unknown, wrapper->pluginIdentifier);
    EXPECT_EQ("Unavailable Plug-in", wrapper->getName());

    // The caller owns the returned component, hence the unique_ptr. Without an instance the
    // wrapper supplies a plain label in place of a plug-in editor.
    std::unique_ptr<juce::Component> panel(wrapper->createUserInterface());
    auto* label = dynamic_cast<juce::Label*>(panel.get());
    ASSERT_NE(nullptr, label);
    EXPECT_EQ("errorLabel", label->getName());
    EXPECT_EQ("Plug-in not found", label->getText());
    EXPECT_EQ(400, label->getWidth());
    EXPECT_EQ(200, label->getHeight());
}

TEST_F(HostedPluginTest, MalformedStatesAreRefusedWithoutReadingPastTheStream)
{
    const std::string id = host().gain;
    // The stated lengths are independent of the bytes really written, so a case can claim more
    // than it delivers. Leaving out the size ends the stream straight after the identifier.
    auto build = [&](int32_t idLength, const std::string& idBytes, bool withSize, int32_t stateSize,
                     int stateBytes) {
        files::MemoryStream s;
        s.writeValue(idLength);
        s.writeFully(idBytes.data(), int(idBytes.size()));
        if (withSize)
            s.writeValue(stateSize);
        for (int i = 0; i < stateBytes; ++i)
            s.writeValue(uint8_t(0));
        return s.toVector();
    };
    struct Case
    {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    // The cases follow the order in which a state is read, each stopping at a later field. In the
    // identifier cut short, the length promises the full identifier but three characters follow;
    // in the state cut short, 8 bytes are promised and 4 are there. The 0x7FFFFFFF cases use the
    // largest positive 32-bit length, which has to be compared with what is left in the stream.
    const Case cases[] = {
        {"empty", {}},
        {"short length", {1, 0}},
        {"negative identifier length", build(-1, "", false, 0, 0)},
        {"identifier length beyond the stream", build(0x7FFFFFFF, id, true, 4, 4)},
        {"identifier cut short", build(int32_t(id.size()), id.substr(0, 3), false, 0, 0)},
        {"no state size", build(int32_t(id.size()), id, false, 0, 0)},
        {"negative state size", build(int32_t(id.size()), id, true, -5, 4)},
        {"state size beyond the stream", build(int32_t(id.size()), id, true, 0x7FFFFFFF, 4)},
        {"state cut short", build(int32_t(id.size()), id, true, 8, 4)},
    };
    for (const auto& c : cases)
    {
        auto wrapper = host().make(host().gain);
        // The value differs from the default of 0.25, so both a state applied in part and a reset
        // to the defaults would be noticed.
        wrapper->setParameterValue(0, 0.5f);
        EXPECT_FALSE(wrapper->loadState(streamOf(c.bytes))) << c.what;
        // A refused state may or may not cost the wrapper its instance; the test accepts both.
        // Only an instance that is still there has to keep its value.
        if (wrapper->hasInstance())
        {
            EXPECT_FLOAT_EQ(0.5f, wrapper->getParameterValue(0)) << c.what << ": no state applied";
        }
    }
    // The well-formed form of the same pieces is accepted.
    auto wrapper = host().make(host().gain);
    // Four zero bytes pass as the plug-in's own state, and no parameter block comes after them, so
    // a state without that block is still valid.
    EXPECT_TRUE(wrapper->loadState(streamOf(build(int32_t(id.size()), id, true, 4, 4))));
}

TEST_F(HostedPluginTest, FormatsPrepareOnlyAtOneRate)
{
    auto wrapper = host().make(host().gain);
    // A plug-in runs at a single sample rate, so differing input and output rates are refused, as
    // is a default-constructed input format.
    EXPECT_FALSE(wrapper->setFormat(AudioFormat(2, 44100.0), AudioFormat(2, 48000.0)));
    EXPECT_FALSE(wrapper->isPrepared());
    EXPECT_FALSE(wrapper->setFormat(AudioFormat(), AudioFormat(2, 48000.0)));
    EXPECT_TRUE(wrapper->setFormat(AudioFormat(2, 48000.0), AudioFormat(2, 48000.0)));
    EXPECT_TRUE(wrapper->isPrepared());
    // A later refusal leaves the plug-in released.
    EXPECT_FALSE(wrapper->setFormat(AudioFormat(2, 44100.0), AudioFormat(2, 48000.0)));
    EXPECT_FALSE(wrapper->isPrepared());
}

TEST_F(HostedPluginTest, ChannelsAreMappedBetweenBlockPlugInAndOutputFormat)
{
    // A plug-in fixed at two channels, fed one channel: both of its inputs
    // carry the mono input, so a stereo-linked compressor gives equal channels.
    auto stereo = host().make(host().compressorStereo);
    ASSERT_TRUE(stereo->hasInstance());
    ASSERT_EQ(2, stereo->pluginInstance->getTotalNumInputChannels());
    ASSERT_TRUE(stereo->setFormat(AudioFormat(1, 48000.0), AudioFormat(2, 48000.0)));
    // A varied signal at 0.9 of full scale gives the compressor something to work on, so equal
    // outputs mean equal inputs and linked gain, not two silent channels.
    const Signal32 mono = ramp(1, 4000, 0.9f);
    const Signal32 both = stereo->process(mono, false);
    ASSERT_EQ(2, both.getNumOfChannels());
    for (int i = 0; i < 4000; ++i)
        ASSERT_EQ(both.getReadPointer(0)[i], both.getReadPointer(1)[i]);
    // With a mono output format only its first channel comes out.
    stereo->reset();
    ASSERT_TRUE(stereo->setFormat(AudioFormat(1, 48000.0), AudioFormat(1, 48000.0)));
    stereo->reset();
    const Signal32 first = stereo->process(mono, false);
    ASSERT_EQ(1, first.getNumOfChannels());
    for (int i = 0; i < 4000; ++i)
        ASSERT_EQ(both.getReadPointer(0)[i], first.getReadPointer(0)[i]);

    // A one-channel plug-in between stereo formats: the first channel is
    // processed, the second input channel passes unprocessed.
    auto amp = host().make(host().amp);
    ASSERT_TRUE(amp->hasInstance());
    ASSERT_EQ(1, amp->pluginInstance->getTotalNumOutputChannels());
    ASSERT_TRUE(amp->setFormat(AudioFormat(2, 48000.0), AudioFormat(2, 48000.0)));
    // The parameter runs from -70 to +70 dB, so +20 dB is 90 / 140, about 0.643 normalised. That
    // is a factor of 10, and the input scaled to 0.05 comes out at no more than 0.5.
    const int gainIndex = findParameter(*amp->pluginInstance, "Amps gain (dB)");
    ASSERT_GE(gainIndex, 0);
    amp->setParameterValue(gainIndex, (20.0f + 70.0f) / 140.0f); // +20 dB
    const Signal32 input = ramp(2, 2000, 0.05f);
    amp->process(input, false); // the gain settles in the first block
    const Signal32 output = amp->process(input, false);
    ASSERT_EQ(2, output.getNumOfChannels());
    for (int i = 0; i < 2000; ++i)
    {
        ASSERT_NEAR(input.getReadPointer(0)[i] * 10.0f, output.getReadPointer(0)[i], 1e-4f) << i;
        ASSERT_EQ(input.getReadPointer(1)[i], output.getReadPointer(1)[i]) << i;
    }
}

TEST_F(HostedPluginTest, TransportFollowsResetPropertiesAndProcessedSamples)
{
    auto wrapper = host().make(host().gain);
    EXPECT_FALSE(wrapper->getPosition()->getIsPlaying());
    ASSERT_TRUE(wrapper->setFormat(AudioFormat(2, 48000.0), AudioFormat(2, 48000.0)));
    // The range is read by reset, which moves the transport to its start. Setting the property
    // before the reset is what puts the position at 96000.
    wrapper->setProperty(JuceProcessorWrapper::timeRangeProperty, velk::types::Range<long long>(96000, 200000), true);
    wrapper->reset();
    EXPECT_EQ(96000, wrapper->getTransportPosition());
    wrapper->process(Signal32(2, 48000, 0.0f), false);

    auto position = wrapper->getPosition();
    ASSERT_TRUE(position.hasValue());
    // The start of 96000 plus the 48000 processed samples gives 144000, which is 3 seconds at
    // 48000 Hz. The values are dereferenced directly, so an absent one would be an error in the
    // test and not a plain mismatch.
    EXPECT_EQ(144000, *position->getTimeInSamples());
    EXPECT_DOUBLE_EQ(3.0, *position->getTimeInSeconds());
    EXPECT_TRUE(position->getIsPlaying());
    EXPECT_FALSE(position->getIsRecording());
    EXPECT_FALSE(position->getIsLooping());
    // Tempo and time signature stay empty until their properties are set, so a plug-in is not told
    // an invented default.
    EXPECT_FALSE(position->getBpm().hasValue());
    EXPECT_FALSE(position->getTimeSignature().hasValue());

    wrapper->setProperty(JuceProcessorWrapper::tempoProperty, 132.0f, true);
    wrapper->setProperty(JuceProcessorWrapper::timeSignatureNumeratorProperty, 6, true);
    EXPECT_FALSE(wrapper->getPosition()->getTimeSignature().hasValue()) << "both parts are needed";
    wrapper->setProperty(JuceProcessorWrapper::timeSignatureDenominatorProperty, 8, true);
    position = wrapper->getPosition();
    EXPECT_DOUBLE_EQ(132.0, *position->getBpm());
    EXPECT_EQ(6, position->getTimeSignature()->numerator);
    EXPECT_EQ(8, position->getTimeSignature()->denominator);

    // Without the range property, reset goes back to 0.
    auto other = host().make(host().gain);
    other->process(Signal32(1, 100, 0.0f), false);
    other->reset();
    EXPECT_EQ(0, other->getTransportPosition());
}

TEST_F(HostedPluginTest, InstancesAreMadeOnTheMessageThreadForWorkers)
{
    // The message thread is free: a worker's wrapper gets its plug-in, and
    // its state, processing and deletion work from the worker.
    auto job = std::async(std::launch::async, [] {
        auto wrapper = host().make(host().gain);
        if (!wrapper->hasInstance())
            return std::string("no instance");
        wrapper->setParameterValue(0, 1.0f);
        if (!wrapper->setFormat(AudioFormat(1, 48000.0), AudioFormat(1, 48000.0)))
            return std::string("not prepared");
        const auto bytes = savedState(*wrapper);
        auto again = host().make(std::string());
        // As in the layout test, the format is given before loadState so that the plug-in created
        // there is prepared. The restored parameter of 1.0 is a gain of 2, and 0.25 * 2 is exactly
        // 0.5, so the result can be compared with ==.
        again->setFormat(AudioFormat(1, 48000.0), AudioFormat(1, 48000.0));
        if (!again->loadState(streamOf(bytes)))
            return std::string("state not loaded");
        const Signal32 out = again->process(Signal32(1, 8, 0.25f), false);
        return out.getReadPointer(0)[7] == 0.5f ? std::string("ok") : std::string("wrong output");
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The worker cannot finish unless this thread dispatches, since plug-ins are created here. The
    // zero timeout only polls the future; blocking on it would stop the very work it waits for.
    while (job.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready
           && std::chrono::steady_clock::now() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    ASSERT_EQ(std::future_status::ready, job.wait_for(std::chrono::milliseconds(0)));
    EXPECT_EQ("ok", job.get());
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50); // posted deletions
}

TEST_F(HostedPluginTest, AWorkerWaitingForABlockedMessageThreadGivesUpInsteadOfDeadlocking)
{
    // Declared before the future, so it is destroyed after it. The future's destructor waits for
    // the worker, and the short limit thus stays in force for as long as the worker can run.
    const ScopedWaitLimit limit(std::chrono::milliseconds(300));
    // The message thread waits for the worker without dispatching, as a
    // document closing while its task runs does.
    const auto start = std::chrono::steady_clock::now();
    auto job = std::async(std::launch::async, [] { return host().make(host().gain)->hasInstance(); });
    // This wait dispatches nothing, so the worker's request stays unserved until its 300 ms run
    // out. The 10 seconds are far above that limit and only separate giving up from hanging.
    ASSERT_EQ(std::future_status::ready, job.wait_for(std::chrono::seconds(10))) << "deadlock";
    EXPECT_FALSE(job.get()) << "the creation was withdrawn";
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

    // The withdrawn creation never runs later.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    EXPECT_TRUE(host().make(host().gain)->hasInstance()) << "the message thread itself creates directly";
}

TEST_F(HostedPluginTest, LspCompressorMatchesTheLv2ReferenceRender)
{
    ASSERT_FALSE(host().compressorMono.empty()) << "lsp-plugins-lv2 is not installed";
    const juce::File lv2apply("/usr/bin/lv2apply");
    ASSERT_TRUE(lv2apply.existsAsFile()) << "lilv-utils is not installed";

    const juce::TemporaryFile inFile(".wav"), outFile(".wav");
    const double rate = 48000.0;
    const int length = 96000;
    juce::AudioBuffer<float> input(1, length);
    for (int i = 0; i < length; ++i)
    {
        // The level changes every 12000 samples, a quarter of a second, between 0.05 and 0.8. The
        // compressor has to move its gain down and up again several times in the two seconds, so
        // attack and release both influence the result.
        const float envelope = (i / 12000) % 2 == 0 ? 0.05f : 0.8f;
        input.setSample(0, i, envelope * float(std::sin(2.0 * juce::MathConstants<double>::pi * 220.0 * i / rate)));
    }
    {
        // The inner scope destroys the writer, and with it the file stream, before lv2apply opens
        // the file; until then the data and the header may be incomplete. At 32 bits the WAV
        // format stores floats, so the reference is rendered from unrounded samples.
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(new juce::FileOutputStream(inFile.getFile()), rate, 1, 32, {}, 0));
        ASSERT_NE(nullptr, writer);
        writer->writeFromAudioSampleBuffer(input, 0, length);
    }

    auto wrapper = host().make(host().compressorMono);
    ASSERT_TRUE(wrapper->hasInstance());
    // Settings by port: ratio 1 .. 100, attack 0 .. 2000 ms, release 0 .. 5000 ms.
    struct Setting
    {
        const char* name;
        const char* symbol;
        float minimum, maximum, normalised;
    };
    // The wrapper gets the normalised value and lv2apply the same setting in the port's own unit.
    // Ratio 0.07 is 1 + 0.07 * 99 = 7.93, attack 0.002 is 4 ms and release 0.01 is 50 ms. Both
    // renders agree only if the wrapper's parameters map linearly over these ranges.
    const Setting settings[] = {{"Ratio", "cr", 1.0f, 100.0f, 0.07f},
                                {"Attack time", "at", 0.0f, 2000.0f, 0.002f},
                                {"Release time", "rt", 0.0f, 5000.0f, 0.01f}};
    juce::StringArray arguments{lv2apply.getFullPathName(), "-i", inFile.getFile().getFullPathName(), "-o",
                                outFile.getFile().getFullPathName()};
    for (const auto& s : settings)
    {
        const int index = findParameter(*wrapper->pluginInstance, s.name);
        ASSERT_GE(index, 0) << s.name;
        wrapper->setParameterValue(index, s.normalised);
        const float value = juce::NormalisableRange<float>(s.minimum, s.maximum).convertFrom0to1(s.normalised);
        arguments.addArray({"-c", s.symbol, juce::String(value, 9)});
    }
    arguments.add(lspCompressorMono);

    juce::ChildProcess render;
    ASSERT_TRUE(render.start(arguments, 0));
    ASSERT_TRUE(render.waitForProcessToFinish(60000));
    ASSERT_EQ(0u, render.getExitCode());

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(new juce::FileInputStream(outFile.getFile()), true));
    ASSERT_NE(nullptr, reader);
    // The reference has to be as long as the input, because the comparison below pairs samples by
    // index.
    ASSERT_EQ(length, int(reader->lengthInSamples));
    juce::AudioBuffer<float> reference(1, length);
    reader->read(&reference, 0, length, 0, true, false);

    // The settings were made before preparing; preparing and resetting keep
    // them. Blocks longer than the prepared block size reach the plug-in in
    // pieces.
    wrapper->setEstimatedBlockSize(64);
    ASSERT_TRUE(wrapper->setFormat(AudioFormat(1, rate), AudioFormat(1, rate)));
    wrapper->reset();
    // With a latency of zero, no offset is needed between the wrapper's output and the reference.
    EXPECT_EQ(0, wrapper->getProcessingInfo().outputLatency);
    double worst = 0.0, peak = 0.0;
    // The length is exactly 20 blocks of 4800, so the copy never reads past the input. At a
    // prepared size of 64, each block is split into 75 pieces, and a fault at a seam would show as
    // a deviation from the unsplit reference.
    for (int offset = 0; offset < length; offset += 4800)
    {
        Signal32 block(1, 4800);
        std::copy(input.getReadPointer(0, offset), input.getReadPointer(0, offset) + 4800, block.getWritePointer(0));
        const Signal32 out = wrapper->process(block, false);
        ASSERT_EQ(4800, out.getNumOfSamples());
        for (int i = 0; i < 4800; ++i)
        {
            worst = std::max(worst, std::abs(double(out.getReadPointer(0)[i]) - reference.getSample(0, offset + i)));
            peak = std::max(peak, std::abs(double(reference.getSample(0, offset + i))));
        }
    }
    // The largest single deviation counts, not an average, so one bad sample is enough to fail.
    // The peak check is needed because two silent renders would match perfectly.
    EXPECT_LT(worst, 1e-5);
    EXPECT_GT(peak, 0.05) << "the render is not silent";
}

TEST_F(HostedPluginTest, ABypassedPlugInWithABypassPortOfItsOwnPassesItsInputUnchanged)
{
    // LSP's compressor has an "enabled" port: the framework's bypass call
    // still runs it, and its own bypass fades over several milliseconds.
    ASSERT_FALSE(host().compressorMono.empty()) << "lsp-plugins-lv2 is not installed";
    auto wrapper = host().make(host().compressorMono);
    ASSERT_TRUE(wrapper->hasInstance());
    // A ratio well above the minimum makes the compressor change this loud input when active.
    // Otherwise the final check could not tell bypass from processing.
    wrapper->setParameterValue(findParameter(*wrapper->pluginInstance, "Ratio"), 0.5f);
    ASSERT_TRUE(wrapper->setFormat(AudioFormat(1, 48000.0), AudioFormat(1, 48000.0)));
    wrapper->reset();
    const Signal32 input = ramp(1, 4800, 0.9f);
    // The comparison is exact from the first sample on, so a fade into bypass or a delay would
    // fail it. The bypassed block comes first, right after the reset.
    EXPECT_TRUE(velk::cliptest::sameBits(wrapper->process(input, true), input));
    const Signal32 processed = wrapper->process(input, false);
    EXPECT_FALSE(velk::cliptest::sameBits(processed, input)) << "active again, it compresses";
}

namespace
{
// The last value each parameter index was told to the listeners, from any
// thread, without locking or allocating.
class HeardValues : public BaseAudioProcessor::Listener
{
public:
    // Marks each slot as not heard. NaN serves as the mark because no parameter value is NaN,
    // while 0 is an ordinary value that a listener can be told.
    HeardValues() { clear(); }
    // Can be called on the audio thread, where the test counts locks and allocations, so it does
    // no more than store into an atomic. Indices outside the 16 slots are ignored.
    void parameterChanged(int index, float value, const void*) override
    {
        if (index >= 0 && size_t(index) < m_last.size())
            m_last[size_t(index)].store(value);
    }
    void settingsChanged() override {}
    void formatChanged(const AudioFormat&, const AudioFormat&) override {}
    // An empty result means nothing was heard since the last clear. Unlike parameterChanged, an
    // index outside the array is not ignored here: at() throws for it, and a negative index
    // becomes a very large one.
    std::optional<float> last(int index) const
    {
        const float value = m_last.at(size_t(index)).load();
        return std::isnan(value) ? std::nullopt : std::optional<float>(value);
    }
    void clear()
    {
        for (auto& value : m_last)
            value.store(std::numeric_limits<float>::quiet_NaN());
    }

private:
    std::array<std::atomic<float>, 16> m_last;
};
} // namespace

TEST_F(HostedPluginTest, AProgramChangeRefreshesTheOtherParametersAndTellsTheListeners)
{
    ASSERT_FALSE(host().programs.empty()) << "test plug-in not found: " << VELK_TEST_VST3_Programs;
    auto wrapper = host().make(host().programs);
    ASSERT_TRUE(wrapper->hasInstance());
    auto& instance = *wrapper->pluginInstance;
    const int gain = findParameter(instance, "Gain");
    const int balance = findParameter(instance, "Balance");
    const int program = findParameter(instance, "Program");
    ASSERT_TRUE(gain >= 0 && balance >= 0 && program >= 0);
    ASSERT_TRUE(wrapper->setFormat(AudioFormat(2, 48000.0), AudioFormat(2, 48000.0)));
    HeardValues heard;
    wrapper->addListener(&heard);

    // The programs' gains (0 .. 2) and balances (-1 .. 1), normalised.
    struct Program
    {
        float value, gain, balance;
    };
    // Normalised, quietRight is a gain of 0.5 with the balance fully at +1, second a gain of 0.25
    // at -0.5, and unity a gain of 1 at 0. These fractions are exact in binary, which lets the
    // settled check compare floats with ==.
    const Program unity{0.0f, 0.5f, 0.5f}, second{0.5f, 0.125f, 0.25f}, quietRight{1.0f, 0.25f, 1.0f};
    struct Way
    {
        const char* name;
        std::function<void(float)> set;
    };
    const std::vector<Way> ways{
        {"through the wrapper", [&](float v) { wrapper->setParameterValue(program, v); }},
        {"as the plug-in's window does",
         [&](float v) {
             auto* parameter = instance.getParameters()[program];
             parameter->beginChangeGesture();
             parameter->setValueNotifyingHost(v);
             parameter->endChangeGesture();
         }},
        {"from a worker", [&](float v) { std::thread([&] { wrapper->setParameterValue(program, v); }).join(); }},
        {"from the audio thread",
         [&](float v) {
             // Starts at -1 so that a thread which never reached the measurement cannot pass as
             // one without allocations.
             long long allocations = -1;
             locktest::State locks;
             locktest::State frameworkLocks;
             std::thread([&] {
                 // A long-lived audio thread has made its first calls.
                 auto* parameter = instance.getParameters()[program];
                 // Setting the present value changes no program but takes care of work done only
                 // on a thread's first call. The next measurement counts the locks of a bare
                 // setValue as the baseline, and only then is the real change measured, with the
                 // counters read on the same thread.
                 wrapper->setParameterValue(program, parameter->getValue());
                 locktest::start({});
                 parameter->setValue(parameter->getValue());
                 frameworkLocks = locktest::stop();
                 const long long before = t_allocations;
                 locktest::start({});
                 wrapper->setParameterValue(program, v);
                 locks = locktest::stop();
                 allocations = t_allocations - before;
             }).join();
             EXPECT_EQ(allocations, 0);
             // No more than the framework's own parameter takes.
             EXPECT_EQ(locks.otherLocks, frameworkLocks.otherLocks);
             EXPECT_EQ(locks.waits, 0);
         }},
    };
    // Neighbouring programs differ in both gain and balance, and every way ends at unity and
    // begins with quietRight. Each step is therefore a real change, and values left over from the
    // previous step cannot pass for the new ones.
    for (const auto& way : ways)
        for (const auto& chosen : {quietRight, second, unity})
        {
            SCOPED_TRACE(std::string(way.name) + ", program " + std::to_string(chosen.value));
            // Cleared before the change, because the listener may be told while the change is
            // still being made, and clearing later would lose that.
            heard.clear();
            way.set(chosen.value);
            // Needs the wrapper's values and the listener's to agree with the program, as the two
            // can arrive at different times. The loop dispatches messages meanwhile; after the
            // deadline, the separate checks below show which value is missing.
            const auto settled = [&] {
                return wrapper->getParameterValue(gain) == chosen.gain
                       && wrapper->getParameterValue(balance) == chosen.balance
                       && heard.last(gain) == chosen.gain && heard.last(balance) == chosen.balance;
            };
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
            while (!settled() && std::chrono::steady_clock::now() < deadline)
                juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
            EXPECT_FLOAT_EQ(wrapper->getParameterValue(gain), chosen.gain);
            EXPECT_FLOAT_EQ(wrapper->getParameterValue(balance), chosen.balance);
            EXPECT_EQ(heard.last(gain), std::optional<float>(chosen.gain));
            EXPECT_EQ(heard.last(balance), std::optional<float>(chosen.balance));
        }
    // The listener is declared after the wrapper and so is destroyed first. It has to be removed
    // here or the wrapper would keep a pointer to a dead object.
    wrapper->removeListener(&heard);
}

// The wrapper around installed LV2 plug-ins processes blocks of changing
// lengths on the audio thread without allocating once each length has come.
// (The test VST3s are left out: their own processing allocates inside the
// plug-in module.)
TEST_F(HostedPluginTest, PlugInsProcessChangingBlockLengthsWithoutAllocating)
{
    struct Case
    {
        const char* name;
        std::string identifier;
    };
    const Case cases[] = {
        {"amplifier", host().amp},
        {"stereo compressor", host().compressorStereo},
        {"mono compressor on two channels", host().compressorMono},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.identifier.empty()) << "plug-in not installed";
        auto wrapper = host().make(c.identifier);
        ASSERT_TRUE(wrapper->hasInstance());
        wrapper->setEstimatedBlockSize(512);
        ASSERT_TRUE(wrapper->setFormat(AudioFormat(2, 48000.0), AudioFormat(2, 48000.0)));
        velk::testing::ChangingBlocksRun run;
        // Runs on a thread of its own in place of the message thread, and the lambda reads the
        // allocation counter there. The join makes the result complete before it is checked.
        std::thread([&] { run = velk::testing::runChangingBlocks(*wrapper, [] { return t_allocations; }); }).join();
        EXPECT_EQ(run.steady, 0) << run.steadyBlocks << " blocks";
        EXPECT_TRUE(run.finite);
        // At least 2.5 seconds of sound, 120000 samples, must have come out. A run that produced
        // little or nothing would also allocate nothing and prove no more than that.
        EXPECT_GT(run.outputSamples, int64_t(2.5 * 48000));
    }
}
