// The plug-in processor in this process, as a host drives it: identity,
// buses, the block path, host parameters, programs and the state chunk, the
// suite's settings file, the language and the shared theme.

#include "PlugIns/shell/Localization.h"
#include "PlugIns/shell/MathEx.h"
#include "PlugIns/shell/ParameterWrapper.h"
#include "PlugIns/shell/ProcessorWrapper.h"
#include "PlugIns/shell/tests/products/ShellTestEffect.h"
#include "PlugIns/shell/tests/support/ShellTestFolders.h"
#include "core/LanguageCode.h"
#include "core/audio/RealTimeSwitch.h"
#include "core/LocaleEnvironment.h"
#include "core/files/MemoryStream.h"
#include "core/tests/support/AllocationCounter.h"
#include "ui/themes/DarkTheme.h"
#include "ui/themes/ModernTheme.h"

#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace velk;
using velk::shelltest::ShellTestEffect;

namespace
{
// Packs a four-letter code into 32 bits with the first letter in the top byte, so "VsTa" gives
// 0x56735461, the value the chunk layout test expects in the header. The array type of five chars
// counts the closing zero and makes a literal of another length fail to compile. The casts to
// uint8_t keep a letter above 0x7F from being sign-extended into its neighbours' bits.
constexpr uint32_t codeOf(const char (&c)[5])
{
    return (uint32_t(uint8_t(c[0])) << 24) | (uint32_t(uint8_t(c[1])) << 16) | (uint32_t(uint8_t(c[2])) << 8) |
           uint32_t(uint8_t(c[3]));
}

// The presets are read from the source tree and not from the per-test folders, so TearDown never
// removes them.
const juce::File presetFolder = juce::File(VELK_SOURCE_DIR).getChildFile("PlugIns/shell/tests/products/presets");

// Every test gets its own settings, data and cache folders and a German
// locale, so nothing it writes reaches another test.
class Shell : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = shelltest::makeTestFolders("shell-test");
        // These three would override LANG in the usual locale lookup, so a developer's own
        // environment could change the language a test sees. They are cleared before LANG is set.
        for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"})
            ::unsetenv(name);
        ::setenv("LANG", "de_DE.UTF-8", 1);
    }
    void TearDown() override { root.deleteRecursively(); }

    // Members are destroyed in reverse order, so the wrapper goes before this reference to its
    // effect. Tests use the effect to set parameters behind the wrapper's back and to look at what
    // reached it; some reset the wrapper alone and go on using the effect.
    struct Product
    {
        std::shared_ptr<ShellTestEffect> effect;
        std::unique_ptr<ProcessorWrapper> wrapper;
    };

    // Builds an effect and the wrapper around it. The defaults describe one product of "Shell
    // Suite"; a second product of the same suite needs its own name and code, because the name
    // keys its settings and the code guards its state chunks.
    static Product make(const juce::String& name = "Shell Test A", const juce::String& suite = "Shell Suite",
                        uint32_t code = codeOf("VsTa"), bool sideChain = false)
    {
        Product p;
        p.effect = std::make_shared<ShellTestEffect>(name.toStdString(), sideChain);
        p.effect->setFactoryPresetDirectory(presetFolder);
        auto buses = ProcessorWrapper::stereoBuses();
        // The side chain is added after the stereo main input, which makes it input bus 1. In the
        // host's block its channels therefore follow the two main ones, as channels 2 and 3.
        if (sideChain)
            buses = buses.withInput("Side chain", juce::AudioChannelSet::stereo(), true);
        // A major version of -1 leaves the wrapper to take it from the version text, so "1.2.3"
        // gives 1.
        p.wrapper = std::make_unique<ProcessorWrapper>(p.effect, suite, name, code, "1.2.3", -1, buses);
        return p;
    }

    // Names the file the wrapper writes, under this test's own root. The caller passes the name
    // already reduced, such as "ShellSuite" for the suite "Shell Suite".
    juce::File settingsFile(const juce::String& name) const
    {
        return root.getChildFile("config/Velk Digital").getChildFile(name + ".prop");
    }

    juce::File root;
};

// Makes a block that is silent but for a 1.0 at the given positions, the same in each channel. The
// positions must lie below the length, and an empty list gives plain silence.
juce::AudioBuffer<float> impulses(int channels, int length, std::initializer_list<int> at)
{
    juce::AudioBuffer<float> buffer(channels, length);
    // A new AudioBuffer holds uninitialised samples, and leftovers above 0.5 would be counted as
    // peaks.
    buffer.clear();
    for (int c = 0; c < channels; ++c)
        for (int i : at)
            buffer.setSample(c, i, 1.0f);
    return buffer;
}

// The counterpart of impulses(): lists in ascending order the positions where a channel exceeds
// 0.5 in magnitude. Comparing the lists from before and after a block gives the delay in samples;
// an impulse at 20 found at 276 was delayed by 256.
std::vector<int> peaks(const juce::AudioBuffer<float>& b, int channel)
{
    std::vector<int> at;
    for (int i = 0; i < b.getNumSamples(); ++i)
        if (std::abs(b.getSample(channel, i)) > 0.5f)
            at.push_back(i);
    return at;
}

using Layout = juce::AudioProcessor::BusesLayout;
// Builds a layout whose buses keep the order of the arguments, so the first input is the main one
// and a second is the side chain. An empty list means no bus at all, which differs from a bus that
// is present but disabled.
Layout layout(std::vector<juce::AudioChannelSet> in, std::vector<juce::AudioChannelSet> out)
{
    Layout l;
    for (auto& s : in)
        l.inputBuses.add(s);
    for (auto& s : out)
        l.outputBuses.add(s);
    return l;
}
} // namespace

// Identity -------------------------------------------------------------------

TEST_F(Shell, AnswersTheHostsIdentityQuestions)
{
    auto p = make();
    auto& w = *p.wrapper;
    EXPECT_EQ(w.getName(), "Velk Digital Shell Test A");
    EXPECT_EQ(w.getShortName(), "Shell Test A");
    EXPECT_EQ(w.getMajorVersion(), 1);
    EXPECT_FALSE(w.acceptsMidi());
    EXPECT_FALSE(w.producesMidi());
    EXPECT_TRUE(w.hasEditor());
    // The callback takes a pointer to non-const data, so the names are held in writable arrays and
    // not passed as literals.
    char canDo[] = "wantsChannelCountNotifications";
    char other[] = "receiveVstEvents";
    EXPECT_EQ(w.handleVstPluginCanDo(0, 0, canDo, 0.0f), 1);
    EXPECT_EQ(w.handleVstPluginCanDo(0, 0, other, 0.0f), 0);
    EXPECT_EQ(w.handleVstManufacturerSpecific(0, 0, nullptr, 0.0f), 0);
    EXPECT_EQ(p.effect->getProperty<std::string>(6, std::string()), "Shell Suite");

    juce::AudioProcessor::TrackProperties track;
    // The track is given a colour but no name. The "unset" fallback below tells the two outcomes
    // apart: an empty result means the wrapper stored an empty name, while "unset" would mean it
    // stored nothing. The colour arrives as its ARGB value with alpha kept.
    track.colour = juce::Colour(0x80112233);
    w.updateTrackProperties(track);
    EXPECT_EQ(p.effect->getProperty<std::string>(8, std::string("unset")), "");
    EXPECT_EQ(p.effect->getProperty<uint32_t>(9, 0u), 0x80112233u);

    auto explicitMajor = std::make_shared<ShellTestEffect>("Major");
    // A major version that is given wins over the version text: 1 stays 1 although the text says
    // "2.2.3".
    ProcessorWrapper kept(explicitMajor, "Suite", "Major", codeOf("VsTm"), "2.2.3", 1, ProcessorWrapper::stereoBuses());
    EXPECT_EQ(kept.getMajorVersion(), 1);
    // Minor and patch take one byte each below the major. "2.1.24" becomes 0x00020118 since 24 is
    // 0x18, and a missing patch counts as zero.
    EXPECT_EQ(ProcessorWrapper::versionCodeOf("2.1.24"), 0x00020118);
    EXPECT_EQ(ProcessorWrapper::versionCodeOf("1.0"), 0x00010000);
    EXPECT_EQ(ProcessorWrapper::versionCodeOf("2.2.20"), 0x00020214);
}

// Buses ------------------------------------------------------------------------

TEST_F(Shell, AcceptsAndRefusesBusLayouts)
{
    using S = juce::AudioChannelSet;
    auto plain = make();
    // Both wrappers answer each case. They differ in the "side chain" row alone, so adding that
    // bus widens what is accepted by exactly one shape, and a product with a side chain still
    // accepts layouts without it.
    auto side = make("Shell Side", "Shell Suite", codeOf("VsTs"), true);
    struct Case
    {
        const char* what;
        Layout layout;
        // The answers expected from the wrapper without a side chain and from the one with it.
        bool plain, sideChain;
    } cases[] = {
        {"mono", layout({S::mono()}, {S::mono()}), true, true},
        {"stereo", layout({S::stereo()}, {S::stereo()}), true, true},
        {"mono in, stereo out", layout({S::mono()}, {S::stereo()}), true, true},
        {"7.1.4", layout({S::create7point1point4()}, {S::create7point1point4()}), true, true},
        {"discrete 8", layout({S::discreteChannels(8)}, {S::discreteChannels(8)}), false, false},
        {"first-order ambisonic", layout({S::ambisonic(1)}, {S::ambisonic(1)}), true, true},
        {"empty main input", layout({S::disabled()}, {S::stereo()}), false, false},
        {"no output bus", layout({S::stereo()}, {}), false, false},
        {"side chain", layout({S::stereo(), S::stereo()}, {S::stereo()}), false, true},
        {"three input buses", layout({S::stereo(), S::stereo(), S::stereo()}, {S::stereo()}), false, false},
        {"two output buses", layout({S::stereo()}, {S::stereo(), S::stereo()}), false, false},
        {"65 channels", layout({S::discreteChannels(65)}, {S::discreteChannels(65)}), false, false},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(plain.wrapper->isBusesLayoutSupported(c.layout), c.plain) << c.what;
        EXPECT_EQ(side.wrapper->isBusesLayoutSupported(c.layout), c.sideChain) << c.what << " (side chain)";
    }
}

// Walks the framework's channel types by number, one single-channel set at a time. A type that has
// no entry in the map must give Undefined, so a new conversion has to be added to the map as well.
TEST_F(Shell, ConvertsEveryChannelTypeToItsSpeaker)
{
    using S = juce::AudioChannelSet;
    using audio::SpeakerId;
    // Two pairs share a speaker: the plain and the rear surround types both become LS or RS. The
    // side surrounds have speakers of their own, SL and SR.
    const std::map<S::ChannelType, SpeakerId> expected = {
        {S::left, SpeakerId::L},
        {S::right, SpeakerId::R},
        {S::centre, SpeakerId::C},
        {S::LFE, SpeakerId::LFE},
        {S::leftSurround, SpeakerId::LS},
        {S::leftSurroundRear, SpeakerId::LS},
        {S::rightSurround, SpeakerId::RS},
        {S::rightSurroundRear, SpeakerId::RS},
        {S::leftCentre, SpeakerId::LC},
        {S::rightCentre, SpeakerId::RC},
        {S::centreSurround, SpeakerId::S},
        {S::leftSurroundSide, SpeakerId::SL},
        {S::rightSurroundSide, SpeakerId::SR},
        {S::topMiddle, SpeakerId::TM},
        {S::topFrontLeft, SpeakerId::TFL},
        {S::topFrontCentre, SpeakerId::TFC},
        {S::topFrontRight, SpeakerId::TFR},
        {S::topRearLeft, SpeakerId::TRL},
        {S::topRearCentre, SpeakerId::TRC},
        {S::topRearRight, SpeakerId::TRR},
        {S::topSideLeft, SpeakerId::TSL},
        {S::topSideRight, SpeakerId::TSR},
    };
    // Every named type of the framework, and a few discrete ones.
    for (int t = S::unknown; t <= S::discreteChannel0 + 2; ++t)
    {
        const auto type = S::ChannelType(t);
        S set;
        set.addChannel(type);
        const auto format = ProcessorWrapper::getFormatFromChannelSet(set, 44100.0);
        // The check stops the test here because the next expectation reads speakers[0].
        ASSERT_EQ(format.getNumOfChannels(), 1);
        const auto it = expected.find(type);
        EXPECT_EQ(format.speakers[0], it == expected.end() ? SpeakerId::Undefined : it->second)
            << S::getAbbreviatedChannelTypeName(type);
        EXPECT_EQ(format.sampleRate, 44100.0);
    }
    S topSides;
    // The channels are added out of order on purpose. The result shows the wide pair first,
    // without a speaker, then left before right, so the order of the addChannel calls has no
    // effect.
    topSides.addChannel(S::topSideRight);
    topSides.addChannel(S::topSideLeft);
    topSides.addChannel(S::wideLeft);
    topSides.addChannel(S::wideRight);
    const auto f = ProcessorWrapper::getFormatFromChannelSet(topSides, 48000.0);
    // The framework lists a set's channels in its type order.
    EXPECT_EQ(f.speakers, (std::vector<SpeakerId>{SpeakerId::Undefined, SpeakerId::Undefined, SpeakerId::TSL,
                                                  SpeakerId::TSR}));
    // Ambisonic layouts are accepted as buses, yet their components belong to no loudspeaker, so
    // each of the four first-order channels stays Undefined.
    for (auto speaker : ProcessorWrapper::getFormatFromChannelSet(S::ambisonic(1), 48000.0).speakers)
        EXPECT_EQ(speaker, SpeakerId::Undefined);
}

// The block path ---------------------------------------------------------------

TEST_F(Shell, CompensatesLatencyAliveOrBypassed)
{
    auto p = make();
    auto& w = *p.wrapper;
    juce::MidiBuffer midi;
    // Two kinds of latency are set. Both count in the number reported, 512 + 100 = 612, but the
    // impulses below move by the 512 alone.
    p.effect->setParameterValue(ShellTestEffect::latencyIndex, 512);
    p.effect->setParameterValue(ShellTestEffect::furtherIndex, 100);
    w.prepareToPlay(48000.0, 256);
    EXPECT_EQ(w.getLatencySamples(), 612);

    // Impulses at 3 of every 256-sample block, bypass toggled each block:
    // every one comes out exactly 512 later.
    std::vector<int> out;
    for (int block = 0; block < 8; ++block)
    {
        auto b = impulses(2, 256, {3});
        // Odd blocks go through the bypass entry. The delay must run on through each switch,
        // because an impulse that enters in a live block comes out two blocks later, and in
        // between the other path has handled the stream.
        if (block % 2 == 1)
            w.processBlockBypassed(b, midi);
        else
            w.processBlock(b, midi);
        // Channel 0 gives the positions in stream time, and channel 1 is held against it sample by
        // sample, so a pair that drifted apart would fail.
        for (int c = 0; c < 2; ++c)
            for (int at : peaks(b, c))
                if (c == 0)
                    out.push_back(block * 256 + at);
                else
                    EXPECT_EQ(b.getSample(0, at), b.getSample(1, at));
    }
    // Eight blocks are 2048 samples. Inputs at 3, 259 and so on up to 1283 come out as 515 up to
    // 1795; the last two, due at 2051 and 2307, fall beyond the end, which leaves six.
    EXPECT_EQ(out, (std::vector<int>{515, 771, 1027, 1283, 1539, 1795}));
    EXPECT_EQ(w.getLatencySamples(), 612);
}

// Changes the latency while running, without preparing again. The new value must hold for the very
// block that first sees it, both in the report to the host and in the audio.
TEST_F(Shell, ReportsALatencyChangeInTheBlockThatMeetsIt)
{
    auto p = make();
    auto& w = *p.wrapper;
    juce::MidiBuffer midi;
    w.prepareToPlay(48000.0, 512);
    EXPECT_EQ(w.getLatencySamples(), 0);
    auto first = impulses(2, 512, {10});
    w.processBlock(first, midi);
    EXPECT_EQ(peaks(first, 0), std::vector<int>{10});

    p.effect->setParameterValue(ShellTestEffect::latencyIndex, 256);
    auto second = impulses(2, 512, {20});
    w.processBlock(second, midi);
    EXPECT_EQ(w.getLatencySamples(), 256);
    // 20 + 256 = 276: the delay already applies in the block that meets the change. The next block
    // repeats it with 100 + 256 = 356, read from the other channel.
    EXPECT_EQ(peaks(second, 0), std::vector<int>{276});
    auto third = impulses(2, 512, {100});
    w.processBlock(third, midi);
    EXPECT_EQ(peaks(third, 1), std::vector<int>{356});

    // A block of no samples does nothing, not even a report.
    p.effect->setParameterValue(ShellTestEffect::latencyIndex, 64);
    juce::AudioBuffer<float> none(2, 0);
    w.processBlock(none, midi);
    EXPECT_EQ(w.getLatencySamples(), 256);
}

// An effect with workers of its own, whose latency grows when it stops
// waiting for them.
class WorkerEffect : public ShellTestEffect, public audio::RealTimeSwitch
{
public:
    WorkerEffect() : ShellTestEffect("Shell Test A", false) {}
    // Changes the latency as a side effect, so whoever calls this has to read the latency
    // afterwards. Read before the switch, it would be the value of the mode just left.
    void setRealTime(bool on) override
    {
        realTime = on;
        setParameterValue(latencyIndex, on ? 1024.0f : 0.0f);
    }
    bool isRealTime() const noexcept override { return realTime; }
    bool realTime = false;
};

// Runs one wrapper through real time, offline and real time again. The third round shows that the
// switch works both ways and that nothing of the offline mode stays behind.
TEST_F(Shell, AnEffectWithWorkersStopsWaitingForThemUnlessTheHostRendersOffline)
{
    auto effect = std::make_shared<WorkerEffect>();
    ProcessorWrapper w(effect, "Shell Suite", "Shell Test A", codeOf("VsTa"), "1.2.3", -1,
                       ProcessorWrapper::stereoBuses());
    for (const bool offline : {false, true, false})
    {
        SCOPED_TRACE(offline ? "offline" : "real time");
        // The host announces its mode before it prepares. The expectations are read after
        // prepareToPlay, when both the effect's switch and the reported latency must match that
        // mode.
        w.setNonRealtime(offline);
        w.prepareToPlay(48000.0, 512);
        EXPECT_EQ(effect->isRealTime(), !offline);
        // The latency reported is the one of the mode chosen.
        EXPECT_EQ(w.getLatencySamples(), offline ? 0 : 1024);
    }
}

// The host's buffer is processed in place, so whatever the effect does not deliver must be
// overwritten, or the host would hear its own input. Each shape is chosen between blocks, without
// preparing again.
TEST_F(Shell, WritesEveryOutputShapeBackAsWholeBlocks)
{
    auto p = make();
    auto& w = *p.wrapper;
    juce::MidiBuffer midi;
    w.prepareToPlay(48000.0, 256);

    // A mono output on the stereo bus fills both channels.
    p.effect->setParameterValue(ShellTestEffect::modeIndex, ShellTestEffect::monoOutput);
    auto mono = impulses(2, 256, {});
    // Channel 1 goes in silent, so its impulse at 7 can have come only from the effect's single
    // output channel.
    mono.setSample(0, 7, 1.0f);
    w.processBlock(mono, midi);
    EXPECT_EQ(peaks(mono, 0), std::vector<int>{7});
    EXPECT_EQ(peaks(mono, 1), std::vector<int>{7});

    // Short outputs at latency 0 are padded at the end.
    p.effect->setParameterValue(ShellTestEffect::modeIndex, ShellTestEffect::shortBlocks);
    // A block full of ones makes leftovers visible: input that stayed in the tail would read 1.0
    // where 0.0 is expected. The sample just before the tail must still be 1.0, which shows that
    // the padding starts neither early nor late.
    juce::AudioBuffer<float> ones(2, 256);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill(ones.getWritePointer(c), 1.0f, 256);
    w.processBlock(ones, midi);
    for (int c = 0; c < 2; ++c)
    {
        EXPECT_FLOAT_EQ(ones.getSample(c, 256 - ShellTestEffect::shortBy - 1), 1.0f);
        for (int i = 256 - ShellTestEffect::shortBy; i < 256; ++i)
            ASSERT_EQ(ones.getSample(c, i), 0.0f) << i;
    }

    // An empty output clears the bus.
    p.effect->setParameterValue(ShellTestEffect::modeIndex, ShellTestEffect::emptyOutput);
    // The impulses in the input would still be there if the wrapper took an empty output as
    // nothing to write.
    auto empty = impulses(2, 256, {1, 2, 3});
    w.processBlock(empty, midi);
    EXPECT_TRUE(peaks(empty, 0).empty() && peaks(empty, 1).empty());
}

// A wrapper prepared for stereo is given a mono layout. Until the next prepareToPlay its block
// must come out silent, not unprocessed and not handled with the old channel count; after it,
// sound passes again.
TEST_F(Shell, ALayoutChangedAfterPreparingIsSilentUntilPreparedAgain)
{
    auto p = make();
    auto& w = *p.wrapper;
    juce::MidiBuffer midi;
    w.prepareToPlay(48000.0, 256);
    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add(juce::AudioChannelSet::mono());
    mono.outputBuses.add(juce::AudioChannelSet::mono());
    // A refused layout would leave the wrapper in stereo and make the one-channel blocks below
    // meaningless, so the test stops here in that case.
    ASSERT_TRUE(w.setBusesLayout(mono));
    auto before = impulses(1, 256, {5});
    w.processBlock(before, midi);
    EXPECT_TRUE(peaks(before, 0).empty());
    w.prepareToPlay(48000.0, 256);
    auto after = impulses(1, 256, {5});
    w.processBlock(after, midi);
    EXPECT_EQ(peaks(after, 0), std::vector<int>{5});
}

// An exception from the effect must not reach the host. The wrapper writes its text to stderr,
// clears the block and puts the floating-point control word back, and the next block works without
// preparing again.
TEST_F(Shell, AThrowingBlockIsSilentAndTheNextSounds)
{
    auto p = make();
    auto& w = *p.wrapper;
    juce::MidiBuffer midi;
    w.prepareToPlay(48000.0, 128);
    // Taken before the block and compared whole afterwards. A restore placed only at the normal
    // end of the block would be skipped by the exception and leave the caller's thread with the
    // changed mode.
    const unsigned before = _mm_getcsr();
    p.effect->setParameterValue(ShellTestEffect::modeIndex, ShellTestEffect::throwing);
    auto thrown = impulses(2, 128, {5});
    // Capture and release must come as a pair, so nothing between them may leave the test early.
    // The text is compared exactly: one extra line would fail.
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(w.processBlock(thrown, midi));
    const auto error = testing::internal::GetCapturedStderr();
    EXPECT_EQ(error, ShellTestEffect::thrownText);
    EXPECT_TRUE(peaks(thrown, 0).empty() && peaks(thrown, 1).empty());
    EXPECT_EQ(_mm_getcsr(), before);

    p.effect->setParameterValue(ShellTestEffect::modeIndex, ShellTestEffect::plain);
    auto next = impulses(2, 128, {5});
    w.processBlock(next, midi);
    EXPECT_EQ(peaks(next, 0), std::vector<int>{5});
}

TEST_F(Shell, FlushesSubnormalsInsideTheBlockOnly)
{
    auto p = make();
    auto& w = *p.wrapper;
    juce::MidiBuffer midi;
    w.prepareToPlay(48000.0, 64);
    // About a hundred times below the smallest normal float, 1.18e-38, so it exists only as a
    // subnormal.
    const float subnormal = 1.0e-40f;
    ASSERT_EQ(std::fpclassify(subnormal), FP_SUBNORMAL);
    const unsigned before = _mm_getcsr();
    // 0x8040 joins the two flush bits of the SSE control word: flush-to-zero, 0x8000, for results
    // and denormals-are-zero, 0x0040, for operands. With either one already set, the last check of
    // this test would prove nothing.
    ASSERT_EQ(before & 0x8040u, 0u) << "the test thread starts with subnormals on";
    juce::AudioBuffer<float> b(2, 64);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill(b.getWritePointer(c), subnormal, 64);
    w.processBlock(b, midi);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ(b.getSample(c, i), 0.0f);
    EXPECT_EQ(_mm_getcsr(), before);
    // The same multiplication outside the block keeps the subnormal.
    volatile float factor = 1.0f;
    EXPECT_EQ(std::fpclassify(subnormal * factor), FP_SUBNORMAL);
}

// Calls the block under the four combinations of flush bits a host thread may have. Inside the
// block both must be on; afterwards the caller's own combination must be back. With 0x8000 alone,
// for example, the effect sees both bits and the caller gets back flush-to-zero alone.
TEST_F(Shell, BothFlushBitsHoldInsideTheBlockWhateverTheCallerHad)
{
    // Records the control word its block runs under.
    class Recording : public audio::BaseAudioProcessor
    {
    public:
        using audio::BaseAudioProcessor::process;
        audio::Signal32 process(const audio::Signal32& input, bool) override
        {
            seen = _mm_getcsr();
            return input;
        }
        unsigned seen = 0;
    };
    auto effect = std::make_shared<Recording>();
    ProcessorWrapper w(effect, "Shell Suite", "Recording", codeOf("VsRc"), "1.0.0", -1,
                       ProcessorWrapper::stereoBuses());
    juce::MidiBuffer midi;
    w.prepareToPlay(48000.0, 64);
    const unsigned original = _mm_getcsr();
    // Neither bit, flush-to-zero alone, denormals-are-zero alone, both.
    for (unsigned bits : {0x0000u, 0x8000u, 0x0040u, 0x8040u})
    {
        SCOPED_TRACE(bits);
        const unsigned caller = (original & ~0x8040u) | bits;
        _mm_setcsr(caller);
        // Cleared in each round, so a block that never reached the effect fails the check and does
        // not pass on the value of the round before.
        effect->seen = 0;
        auto b = impulses(2, 64, {3});
        w.processBlock(b, midi);
        const unsigned after = _mm_getcsr();
        // The thread's own word returns before any expectation runs, so the test framework does
        // not work under a changed mode and the next round starts from the same base. The word
        // left by the block has to be read first, one line above.
        _mm_setcsr(original);
        // The low six bits are sticky exception flags, not the mode.
        constexpr unsigned mode = ~0x3Fu;
        EXPECT_EQ(effect->seen & 0x8040u, 0x8040u);
        // Beyond the two flush bits the effect must see the caller's word as it was, including the
        // rounding mode and the exception masks.
        EXPECT_EQ(effect->seen & mode & ~0x8040u, caller & mode & ~0x8040u);
        EXPECT_EQ(after & mode, caller & mode);
        EXPECT_EQ(peaks(b, 0), std::vector<int>{3});
    }
}

// Sends different impulses to the main input and the side chain. Both come out on the first main
// channel, at 4 and 9, so the second bus reached the effect, and the counter shows that this took
// one call of the vector form.
TEST_F(Shell, TheSideChainGoesThroughTheVectorForm)
{
    auto p = make("Shell Side", "Shell Suite", codeOf("VsTs"), true);
    auto& w = *p.wrapper;
    juce::MidiBuffer midi;
    w.prepareToPlay(48000.0, 128);
    // Four channels: 0 and 1 are the main input, 2 and 3 the side chain.
    auto b = impulses(4, 128, {});
    b.setSample(0, 4, 1.0f);
    b.setSample(2, 9, 1.0f); // the side chain's first channel
    w.processBlock(b, midi);
    EXPECT_EQ(p.effect->vectorBlocks.load(), 1);
    EXPECT_EQ(peaks(b, 0), (std::vector<int>{4, 9}));
}

TEST_F(Shell, TheBlockPathAllocatesNothingAfterTheFirstBlock)
{
    auto p = make();
    auto& w = *p.wrapper;
    juce::MidiBuffer midi;
    p.effect->setParameterValue(ShellTestEffect::latencyIndex, 512);
    w.prepareToPlay(48000.0, 64);
    auto b = impulses(2, 64, {1});
    // The first block after preparing may still allocate, so the counter is read after it.
    w.processBlock(b, midi);
    const long long before = g_allocations.load();
    // 200 blocks of 64 samples are 12800, or 25 times the latency, so any buffer that wraps or
    // refills at the length of the delay does so many times while allocations are counted. Mixing
    // in the bypass entry covers the changes between the two paths as well.
    for (int i = 0; i < 200; ++i)
    {
        auto& block = b;
        block.setSample(0, 1, 1.0f);
        if (i % 3 == 0)
            w.processBlockBypassed(block, midi);
        else
            w.processBlock(block, midi);
    }
    EXPECT_EQ(g_allocations.load() - before, 0);
}

// A host block longer than the one prepared for reaches the effect in pieces
// no longer than it: nothing is allocated for it, and the output is the
// effect's over the whole block, delayed by the compensated latency.
TEST_F(Shell, BlocksLongerThanPreparedReachTheEffectInPieces)
{
    for (const int latency : {0, 100})
    {
        SCOPED_TRACE(latency);
        auto p = make();
        auto& w = *p.wrapper;
        juce::MidiBuffer midi;
        p.effect->setParameterValue(ShellTestEffect::latencyIndex, float(latency));
        w.prepareToPlay(48000.0, 64);
        auto first = impulses(2, 64, {});
        w.processBlock(first, midi);
        const int before = p.effect->blocks.load();
        // 197 samples split into pieces of 64, 64, 64 and 5. The impulses at 1, 70, 150 and 196
        // put one into each piece, so a piece lost or placed wrongly shows up.
        constexpr int length = 3 * 64 + 5;
        // The buffers are made before the counter is read; their own memory would otherwise count
        // against the wrapper.
        std::vector<juce::AudioBuffer<float>> rounds;
        for (int round = 0; round < 2; ++round)
            rounds.push_back(impulses(2, length, {1, 70, 150, 196}));
        const long long allocations = g_allocations.load();
        for (auto& b : rounds)
            w.processBlock(b, midi);
        EXPECT_EQ(g_allocations.load() - allocations, 0);
        std::vector<int> heard;
        for (int round = 0; round < 2; ++round)
            for (const int at : peaks(rounds[size_t(round)], 1))
                heard.push_back(round * length + at);
        // Four pieces for each of the two long blocks.
        EXPECT_EQ(p.effect->blocks.load() - before, 8);
        std::vector<int> expected;
        for (const int round : {0, 1})
            for (const int at : {1, 70, 150, 196})
                if (round * length + at + latency < 2 * length)
                    expected.push_back(round * length + at + latency);
        EXPECT_EQ(heard, expected);
    }
}

// Host parameters --------------------------------------------------------------

TEST_F(Shell, HostParametersMapNamesValuesAndTexts)
{
    auto p = make();
    auto& w = *p.wrapper;
    const auto& parameters = w.getParameters();
    ASSERT_EQ(parameters.size(), 6);
    EXPECT_EQ(parameters[2]->getName(100), "Mode"); // dense over the empty slot 2
    auto* gain = parameters[0];
    auto* frequency = parameters[1];
    auto* mode = parameters[2];
    auto* decay = parameters[3];
    EXPECT_EQ(decay->getName(4), "Deca");
    // For a name, a length of 0 leaves nothing. For a value's text further down, 0 means no limit,
    // and a length of 3 cuts "632.46 Hz" to "632".
    EXPECT_EQ(decay->getName(0), "");
    frequency->setValue(0.5f);
    // Half way along a logarithmic range lies the geometric mean of its ends: the square root of
    // 20 × 20000 is 632.46. A linear range would give a value near 10000.
    EXPECT_NEAR(p.effect->getParameterValue(ShellTestEffect::frequencyIndex), 632.46f, 0.01f);
    EXPECT_EQ(frequency->getText(0.5f, 0), "632.46 Hz");
    EXPECT_EQ(frequency->getText(0.5f, 3), "632");
    EXPECT_NEAR(frequency->getValue(), 0.5f, 1e-5f);
    EXPECT_EQ(gain->getDefaultValue(), 0.5f);
    EXPECT_EQ(gain->getValueForText(juce::String::fromUTF8("\xe2\x88\x92" "6.0 dB").replace("\xe2\x88\x92", "-")),
              0.375f);
    // The gain runs linearly from -24 to 24 dB, so -6 maps to (-6 + 24) / 48 = 0.375, and its
    // default of 0.5 is 0 dB. The unit in the text must not disturb the parsing.
    EXPECT_EQ(gain->getValueForText("-6.0 dB"), 0.375f);
    EXPECT_EQ(gain->getLabel(), "dB");
    EXPECT_TRUE(mode->isDiscrete());
    EXPECT_EQ(mode->getNumSteps(), 5);
    EXPECT_FALSE(gain->isDiscrete());
    EXPECT_EQ(gain->getNumSteps(), juce::AudioProcessor::getDefaultNumParameterSteps());

    // A format change reads the range and texts again.
    w.prepareToPlay(16000.0, 256);
    // At 16 kHz the top of the range is 8000 Hz, half the sample rate. The parameter object was
    // fetched before the change, so the wrapper must not keep the range it read first.
    EXPECT_EQ(frequency->getText(1.0f, 0), "8000.00 Hz");
}

// Normalising divides by the width of the range or takes logarithms of its ends, and both break
// down for some ranges. These parameters must still give finite numbers, since hosts store and
// draw whatever they are told.
TEST_F(Shell, UnmappableRangesGiveFiniteValues)
{
    class Odd : public audio::BaseAudioProcessor
    {
    public:
        Odd()
        {
            // A range from 3 to 3 has no width, so a plain (value - min) / (max - min) would be 0
            // / 0. Any position gives 3 back, and both value and default read as position 0.
            empty.initialize("Empty", "", 3.0f, 3.0f, 3.0f);
            // A logarithmic scale cannot start at 0. The range is treated as linear, so the
            // default of 50 out of 100 lands at 0.5.
            logFromZero.initialize("Log from 0", "", 0.0f, 100.0f, 50.0f, 1, audio::ProcessorParameter::Logarithmic);
            sound.initialize("Sound", "", -10.0f, 10.0f, 0.0f);
            setParameterSlot(0, &empty);
            setParameterSlot(1, &logFromZero);
            setParameterSlot(2, &sound);
        }
        audio::TypedProcessorParameter<float> empty, logFromZero, sound;
    };
    auto odd = std::make_shared<Odd>();
    ParameterWrapper empty(odd, 0), logFromZero(odd, 1), sound(odd, 2);
    for (float n : {0.0f, 0.3f, 1.0f})
    {
        EXPECT_EQ(empty.fromNormalised(n), 3.0f);
        EXPECT_TRUE(std::isfinite(logFromZero.fromNormalised(n)));
    }
    EXPECT_EQ(empty.getValue(), 0.0f);
    EXPECT_EQ(empty.getDefaultValue(), 0.0f);
    EXPECT_FLOAT_EQ(logFromZero.getDefaultValue(), 0.5f); // linear
    // (20 + 10) / 20 = 1.5: a value above the maximum maps above 1 and is not cut to it.
    EXPECT_FLOAT_EQ(sound.toNormalised(20.0f), 1.5f);     // sound ranges stay unclamped
}

// Follows which parameter changes a host gets to hear of. A change is sent when it belongs to a
// parameter inside an open gesture and comes from a sender other than the processor; what the host
// sets itself is not sent back.
TEST_F(Shell, PanelGesturesReachTheHostAsOneGesture)
{
    struct HostListener : juce::AudioProcessorParameter::Listener
    {
        std::vector<std::string> events;
        void parameterValueChanged(int index, float value) override
        {
            events.push_back("value " + std::to_string(index) + " " + juce::String(value, 3).toStdString());
        }
        void parameterGestureChanged(int index, bool starting) override
        {
            events.push_back((starting ? "begin " : "end ") + std::to_string(index));
        }
    };
    auto p = make();
    HostListener host;
    auto* gain = p.wrapper->getParameters()[0];
    auto* frequency = p.wrapper->getParameters()[1];
    gain->addListener(&host);
    frequency->addListener(&host);
    // Its address alone matters, as the identity of a sender that is not the processor.
    const int panel = 0;

    p.effect->setParameterValue(0, 6.0f, &panel); // outside a gesture: not sent
    p.effect->beginParameterGesture(0);
    // 12 dB on the range from -24 to 24 is (12 + 24) / 48 = 0.75, and the 24 dB sent later is 1.0.
    // These are the two values in the expected list.
    p.effect->setParameterValue(0, 12.0f, &panel);
    p.effect->setParameterValue(1, 500.0f, &panel); // another parameter
    p.effect->setParameterValue(0, -12.0f, p.effect.get()); // the processor itself
    gain->setValue(0.25f);                                   // the host: no echo
    p.effect->setParameterValue(0, 24.0f, &panel);
    p.effect->endParameterGesture(0);
    EXPECT_EQ(host.events, (std::vector<std::string>{"begin 0", "value 0 0.750", "value 0 1.000", "end 0"}));
    EXPECT_FLOAT_EQ(p.effect->getParameterValue(0), 24.0f);
    // The listener was declared after the product and is destroyed first, so it has to leave the
    // parameters before the test ends.
    gain->removeListener(&host);
    frequency->removeListener(&host);
}

// Programs and state chunk -------------------------------------------------------

TEST_F(Shell, ListsPresetsAsProgramsOutsideTheQuietWindow)
{
    auto p = make();
    auto& w = *p.wrapper;
    uint32_t now = 5000;
    // The lambda holds a reference to the local counter, so the test moves time by adding to it
    // and needs no waiting.
    w.setClock([&] { return now; });
    ASSERT_EQ(w.getNumPrograms(), 3);
    // The literal is split after \x9f because a hex escape takes in every hex digit that follows,
    // and the "e" of "Große" is one.
    EXPECT_EQ(w.getProgramName(1), juce::String::fromUTF8("Gro\xc3\x9f" "e Halle"));
    EXPECT_EQ(w.getProgramName(2), "Small Room");
    EXPECT_EQ(w.getProgramName(7), "");

    juce::MemoryBlock chunk;
    w.getStateInformation(chunk);
    // Restoring a state at 5000 opens the quiet window. A program change 150 later is ignored, so
    // a host that sends one right after loading does not overwrite the restored state; at 250 it
    // is taken and the preset's gain of -6 dB arrives.
    w.setStateInformation(chunk.getData(), int(chunk.getSize()));
    now += 150;
    w.setCurrentProgram(1);
    EXPECT_EQ(w.getCurrentProgram(), 0);
    now += 100;
    w.setCurrentProgram(1);
    EXPECT_EQ(w.getCurrentProgram(), 1);
    EXPECT_FLOAT_EQ(p.effect->getParameterValue(0), -6.0f);
    w.changeProgramName(1, "Hall");
    EXPECT_EQ(w.getProgramName(1), "Hall");
}

// Checks the chunk against an independent writer, so an error made alike in the wrapper's own
// reading and writing cannot hide. Hosts keep these bytes in saved projects, which is why the
// layout must not change.
TEST_F(Shell, WritesTheChunkLayoutByteForByte)
{
    auto p = make();
    auto& w = *p.wrapper;
    p.effect->setParameterValue(0, -3.5f);
    p.effect->setCurrentPresetName(juce::String::fromUTF8("Gro\xc3\x9f" "e Halle"));
    juce::MemoryBlock chunk, program;
    w.getStateInformation(chunk);
    w.getCurrentProgramStateInformation(program);
    // The state of the current program and the whole state are the same bytes; hosts may ask for
    // either.
    EXPECT_EQ(chunk, program);

    // The same bytes built by Python's struct from the documented layout.
    auto state = std::make_shared<files::MemoryStream>();
    ASSERT_TRUE(p.effect->saveState(state));
    const auto stateFile = root.getChildFile("state.bin");
    stateFile.replaceWithData(state->getData(), size_t(state->getLength()));
    const auto chunkFile = root.getChildFile("chunk.bin");
    chunkFile.replaceWithData(chunk.getData(), chunk.getSize());
    // Layout, little-endian throughout: three 32-bit words for maker code, product code and
    // version (1.2.3 as 0x010203), then the effect's own state, an 8-byte mark, a signed 32-bit
    // length and the UTF-8 name. "Große Halle" has 11 letters but 12 bytes, since ß takes two. The
    // escape in the script's name keeps its text plain ASCII.
    const auto script =
        "import struct,sys\n"
        "state=open(sys.argv[1],'rb').read()\n"
        "name='Gro\\u00dfe Halle'.encode('utf-8')\n"
        "assert len(name)==12\n"
        "expected=struct.pack('<III',0x56454C4B,0x56735461,(1<<16)+(2<<8)+3)+state+"
        "struct.pack('<Qi',0x8704AF4A0943473F,len(name))+name\n"
        "actual=open(sys.argv[2],'rb').read()\n"
        "assert actual[:4]==bytes([0x4B,0x4C,0x45,0x56]), actual[:4]\n"
        "sys.exit(0 if actual==expected else 1)\n";
    const auto scriptFile = root.getChildFile("layout.py");
    scriptFile.replaceWithText(script);
    const auto command = "/usr/bin/python3 '" + scriptFile.getFullPathName() + "' '" + stateFile.getFullPathName() +
                         "' '" + chunkFile.getFullPathName() + "'";
    // Needs Python 3 at this path. A difference in the bytes, a failed assert and an interpreter
    // that does not start all give a status other than 0.
    EXPECT_EQ(std::system(command.toRawUTF8()), 0);

    // Restored into a new instance, the chunk comes back the same.
    auto q = make();
    q.wrapper->setStateInformation(chunk.getData(), int(chunk.getSize()));
    EXPECT_FLOAT_EQ(q.effect->getParameterValue(0), -3.5f);
    EXPECT_EQ(q.effect->getCurrentPresetName(), juce::String::fromUTF8("Gro\xc3\x9f" "e Halle"));
    juce::MemoryBlock again;
    q.wrapper->getStateInformation(again);
    EXPECT_EQ(again, chunk);
}

// A refused chunk must leave no trace: the whole state has to be read and judged before the first
// value is applied. Two parameters and the preset name are checked, because a reader that applied
// values as it went could change the early ones and then fail.
TEST_F(Shell, RefusesDamagedChunksLeavingTheInstanceAsItWas)
{
    auto source = make();
    source.effect->setParameterValue(0, 9.0f);
    source.effect->setParameterValue(4, 7.0f);
    source.effect->setCurrentPresetName("Stored");
    juce::MemoryBlock good;
    source.wrapper->getStateInformation(good);
    auto state = std::make_shared<files::MemoryStream>();
    source.effect->saveState(state);
    // The fixed part is 12 bytes, so the effect's state ends here and the name part begins. The
    // cuts below are placed by it: 3 bytes fall inside the first word, 10 inside the third, and
    // three less than this inside the state.
    const size_t stateEnd = 12 + size_t(state->getLength());
    const auto* bytes = static_cast<const uint8_t*>(good.getData());

    auto other = make("Shell Test B", "Shell Suite", codeOf("VsTb"));
    other.effect->setParameterValue(0, 9.0f);
    juce::MemoryBlock otherChunk;
    other.wrapper->getStateInformation(otherChunk);

    auto damagedCount = good;
    // Works on a copy, so the intact chunk stays available to the other cases, whose cuts are
    // taken from its bytes.
    static_cast<uint8_t*>(damagedCount.getData())[12 + 3] = 0x7F; // the state's parameter count

    struct Case
    {
        const char* what;
        juce::MemoryBlock chunk;
        bool accepted;
    } cases[] = {
        {"whole", good, true},
        {"another product's code", otherChunk, false},
        {"cut in the maker code", juce::MemoryBlock(bytes, 3), false},
        {"cut in the fixed part", juce::MemoryBlock(bytes, 10), false},
        {"cut inside the state", juce::MemoryBlock(bytes, stateEnd - 3), false},
        {"damaged state count", damagedCount, false},
        {"empty", juce::MemoryBlock(), false},
    };
    for (const auto& c : cases)
    {
        // Each case gets a new instance whose gain is 0 and whose parameter 4 is 1. Those are the
        // values a refused chunk must leave, so a case cannot pass on what an earlier one loaded.
        auto target = make();
        target.effect->setCurrentPresetName("Mine");
        // The stream reads the case's block without copying it, so that block must outlive the
        // stream.
        juce::MemoryInputStream in(c.chunk, false);
        EXPECT_EQ(target.wrapper->setParameterSettings(in), c.accepted) << c.what;
        EXPECT_FLOAT_EQ(target.effect->getParameterValue(0), c.accepted ? 9.0f : 0.0f) << c.what;
        EXPECT_FLOAT_EQ(target.effect->getParameterValue(4), c.accepted ? 7.0f : 1.0f) << c.what;
        EXPECT_EQ(target.effect->getCurrentPresetName(), c.accepted ? "Stored" : "Mine") << c.what;
    }
}

// The name after the state is optional. A missing or unusable name part must neither refuse the
// chunk nor touch the present name, so each case returns true and sets the gain to 2, while the
// name changes for the one complete older form.
TEST_F(Shell, ReadsBothNameFormsAndChunksWithoutAName)
{
    auto source = make();
    source.effect->setParameterValue(0, 2.0f);
    juce::MemoryBlock good;
    source.wrapper->getStateInformation(good);
    auto state = std::make_shared<files::MemoryStream>();
    source.effect->saveState(state);
    const size_t stateEnd = 12 + size_t(state->getLength());

    // Cuts the intact chunk right after the state, which removes its real name part, and puts
    // other bytes in its place.
    const auto withTail = [&](const void* tail, size_t size) {
        juce::MemoryBlock chunk(good.getData(), stateEnd);
        chunk.append(tail, size);
        return chunk;
    };
    // The older form has a mark of its own, one less in its first byte than the current 0x3F, and
    // a name that ends with a zero instead of starting with a length.
    const uint8_t oldForm[] = {0x3E, 0x47, 0x43, 0x09, 0x4A, 0xAF, 0x04, 0x87, 'O', 'l', 'd', 0};
    const uint8_t oldUnterminated[] = {0x3E, 0x47, 0x43, 0x09, 0x4A, 0xAF, 0x04, 0x87, 'O', 'l', 'd'};
    // Claims 100 bytes where two follow. The length has to be checked against what is left in the
    // chunk before it is used to read or to reserve memory.
    const uint8_t longName[] = {0x3F, 0x47, 0x43, 0x09, 0x4A, 0xAF, 0x04, 0x87, 100, 0, 0, 0, 'a', 'b'};
    // Four 0xFF bytes are -1 as a signed length; taken as unsigned they would be a request for
    // about 4 GB.
    const uint8_t negativeName[] = {0x3F, 0x47, 0x43, 0x09, 0x4A, 0xAF, 0x04, 0x87, 0xFF, 0xFF, 0xFF, 0xFF};
    const uint8_t otherBytes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    struct Case
    {
        const char* what;
        juce::MemoryBlock chunk;
        const char* name;
    } cases[] = {
        {"older form", withTail(oldForm, sizeof(oldForm)), "Old"},
        {"older form without its zero", withTail(oldUnterminated, sizeof(oldUnterminated)), "Mine"},
        {"no name part", juce::MemoryBlock(good.getData(), stateEnd), "Mine"},
        {"other bytes after the state", withTail(otherBytes, sizeof(otherBytes)), "Mine"},
        {"name beyond the chunk", withTail(longName, sizeof(longName)), "Mine"},
        {"negative name length", withTail(negativeName, sizeof(negativeName)), "Mine"},
    };
    for (const auto& c : cases)
    {
        auto target = make();
        target.effect->setCurrentPresetName("Mine");
        juce::MemoryInputStream in(c.chunk, false);
        EXPECT_TRUE(target.wrapper->setParameterSettings(in)) << c.what;
        EXPECT_FLOAT_EQ(target.effect->getParameterValue(0), 2.0f) << c.what;
        EXPECT_EQ(target.effect->getCurrentPresetName(), c.name) << c.what;
    }

    // The 8 bytes after a state without a name part are left unread.
    class Probe : public ProcessorWrapper
    {
    public:
        using ProcessorWrapper::ProcessorWrapper;
        // Starts at -1, which no stream position can give, so the test also fails if parseSettings
        // is never called.
        long long left = -1;
        bool parseSettings(std::shared_ptr<files::InputStream> stream, uint32_t version) override
        {
            const bool ok = ProcessorWrapper::parseSettings(stream, version);
            // Measured after the base class has finished. The reader has to look at 8 bytes to
            // tell whether a name mark follows, and must go back when there is none: of the nine
            // bytes added, all nine are left.
            left = stream->getLength() - stream->getPosition();
            return ok;
        }
    };
    auto effect = std::make_shared<ShellTestEffect>("Shell Test A");
    Probe probe(effect, "Shell Suite", "Shell Test A", codeOf("VsTa"), "1.2.3", -1, ProcessorWrapper::stereoBuses());
    const auto chunk = withTail(otherBytes, sizeof(otherBytes));
    juce::MemoryInputStream in(chunk, false);
    EXPECT_TRUE(probe.setParameterSettings(in));
    EXPECT_EQ(probe.left, 9);
}

// An effect that has no preset folder gives the host an empty program list, and index 0 must then
// be answered without reaching into it. Saving the state still works.
TEST_F(Shell, WithoutPresetsThereAreNoPrograms)
{
    class Bare : public audio::BaseAudioProcessor
    {
    public:
        Bare()
        {
            level.initialize("Level", "", 0.0f, 1.0f, 0.5f, 2);
            setParameterSlot(0, &level);
        }
        audio::TypedProcessorParameter<float> level;
    };
    ProcessorWrapper w(std::make_shared<Bare>(), "Bare", "Bare", codeOf("VsBa"), "1.0.0", -1,
                       ProcessorWrapper::stereoBuses());
    EXPECT_EQ(w.getNumPrograms(), 0);
    EXPECT_EQ(w.getCurrentProgram(), 0);
    EXPECT_EQ(w.getProgramName(0), "");
    juce::MemoryBlock chunk;
    w.getStateInformation(chunk);
    ASSERT_GE(chunk.getSize(), 12u);
    const auto* end = static_cast<const uint8_t*>(chunk.getData()) + chunk.getSize();
    // The chunk ends with the name's length, written as zero and followed by no bytes. The name
    // part is there even when no preset was ever chosen.
    EXPECT_EQ(std::vector<uint8_t>(end - 4, end), (std::vector<uint8_t>{0, 0, 0, 0})); // an empty name
}

// Settings file and language --------------------------------------------------------

TEST_F(Shell, NamesTheSettingsFileAfterTheSuite)
{
    // Spaces and colons drop out of the name. Majors 3 and 4 are appended, while 1 and 2 are not:
    // "Corvane" at 2 stays as it is, and the 2 in "Mendrel2" comes from the suite's own name, so
    // it is not doubled to "Mendrel22".
    const struct
    {
        const char* suite;
        int major;
        const char* name;
    } cases[] = {{"Corvane", 2, "Corvane"}, {"Mendrel 2", 2, "Mendrel2"}, {"Mendrel ", 3, "Mendrel3"},
                 {"Echo: Wide:", 4, "EchoWide4"}, {"Shell Suite", 1, "ShellSuite"}};
    for (const auto& c : cases)
        EXPECT_EQ(ProcessorWrapper::applicationNameFor(c.suite, c.major), c.name) << c.suite;
}

// Two products of one suite share a settings file, each under a key made from its product name
// with hyphens for the spaces.
TEST_F(Shell, SuiteProductsKeepEachOthersSettings)
{
    {
        auto a = make("Shell Test A");
        auto b = make("Shell Test B", "Shell Suite", codeOf("VsTb"));
        a.effect->setProperty(ShellTestEffect::displayModeProperty, 3, true);
        b.effect->setProperty(ShellTestEffect::displayModeProperty, 4, true);
        // Both read the file before either wrote: the later save must keep
        // what the earlier one stored.
    }
    const auto file = settingsFile("ShellSuite");
    // The file is written when the two wrappers go out of scope above, so it can be read only
    // after that block.
    ASSERT_TRUE(file.existsAsFile());
    juce::PropertiesFile read(file, juce::PropertiesFile::Options());
    const auto a = read.getXmlValue("Shell-Test-A-Processor-Settings");
    const auto b = read.getXmlValue("Shell-Test-B-Processor-Settings");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->getTagName(), "PROCESSOR-SETTINGS");
    EXPECT_EQ(a->getChildByName("DisplayMode")->getStringAttribute("val"), "3");
    EXPECT_EQ(b->getChildByName("DisplayMode")->getStringAttribute("val"), "4");
    // The language is stored once for the suite, outside the products' own entries. It comes from
    // the German locale set for the test.
    EXPECT_EQ(read.getValue("UI-Language"), "de");

    // The next instance gets its stored property back; a value that does
    // not convert is skipped.
    auto again = make("Shell Test B", "Shell Suite", codeOf("VsTb"));
    EXPECT_EQ(again.effect->getProperty<int>(ShellTestEffect::displayModeProperty, -1), 4);
}

// The file is written before the wrapper exists, because stored properties are read when it is
// built. An unknown element and a value that is no number must both be passed over without giving
// up the file.
TEST_F(Shell, SkipsStoredValuesThatDoNotConvert)
{
    const auto file = settingsFile("ShellSuite");
    file.getParentDirectory().createDirectory();
    file.replaceWithText("<?xml version=\"1.0\"?>\n<PROPERTIES>\n"
                         "<VALUE name=\"Shell-Test-A-Processor-Settings\"><PROCESSOR-SETTINGS>"
                         "<Unknown val=\"1\"/><DisplayMode val=\"not a number\"/></PROCESSOR-SETTINGS></VALUE>\n"
                         "</PROPERTIES>\n");
    auto p = make();
    // The result tells two cases apart: 0 is the effect's own value left alone, while the fallback
    // of -1 would mean the property is not there at all.
    EXPECT_EQ(p.effect->getProperty<int>(ShellTestEffect::displayModeProperty, -1), 0);
}

// Text before an element that holds elements, inside a stored value, makes
// the framework's reader write a null pointer; such a file is kept beside
// and the suite starts empty. A file with text elsewhere still reads.
TEST_F(Shell, KeepsASettingsFileTheReaderCannotTakeBesideAndStartsEmpty)
{
    const auto file = settingsFile("ShellSuite");
    file.getParentDirectory().createDirectory();
    const juce::String damaged = "<PROPERTIES><VALUE name=\"Shell-Test-A-Processor-Settings\"><PROCESSOR-SETTINGS>"
                                 "text<Inner><DisplayMode val=\"2\"/></Inner></PROCESSOR-SETTINGS></VALUE></PROPERTIES>";
    file.replaceWithText(damaged);
    {
        // The inner scope ends the instance before the files are examined, so what its destruction
        // saves is on disk as well and must not have replaced the copy kept beside.
        auto p = make();
        EXPECT_EQ(p.effect->getProperty<int>(ShellTestEffect::displayModeProperty, -1), 0);
    }
    EXPECT_EQ(file.getSiblingFile("ShellSuite.prop.damaged").loadFileAsString(), damaged);

    // Not well-formed: the framework's parser would never return on this one.
    const juce::String endless = "<?xml ?xml version=\"1.0\"?>\n<PROPERTIES>\n  <VALUE name=\"UI-Language\" "
                                 "val=\"d<?xml vere\"x val=\"1\"/>?>\n. <VALUE >n";
    file.replaceWithText(endless);
    // Read back instead of compared with the string above: replaceWithText writes line breaks in
    // its own form, so the text on disk differs from the literal. The first damaged text has no
    // line breaks and can be compared directly.
    const auto written = file.loadFileAsString();
    file.getSiblingFile("ShellSuite.prop.damaged").deleteFile();
    {
        auto p = make();
        EXPECT_EQ(p.effect->getProperty<int>(ShellTestEffect::displayModeProperty, -1), 0);
    }
    EXPECT_EQ(file.getSiblingFile("ShellSuite.prop.damaged").loadFileAsString(), written);

    file.replaceWithText("<PROPERTIES><VALUE name=\"Shell-Test-A-Processor-Settings\"><PROCESSOR-SETTINGS>"
                         "<DisplayMode val=\"2\"/>text</PROCESSOR-SETTINGS></VALUE></PROPERTIES>");
    // Removes the copy from the step before, so that the last check shows no new one was made for
    // a file that reads well.
    file.getSiblingFile("ShellSuite.prop.damaged").deleteFile();
    auto p = make();
    EXPECT_EQ(p.effect->getProperty<int>(ShellTestEffect::displayModeProperty, -1), 2);
    EXPECT_FALSE(file.getSiblingFile("ShellSuite.prop.damaged").exists());
}

// The two kinds of settings treat "nothing to store" differently. The panel's entry is written
// even without children, while the processor's entry is left out altogether.
TEST_F(Shell, WritesEmptyPanelSettingsButNoEmptyProcessorSettings)
{
    class Plain : public ShellTestEffect
    {
    public:
        using ShellTestEffect::ShellTestEffect;
        void getPersistentProperties(std::vector<std::pair<int, std::string>>&) override {}
    };
    class BarePanel : public audio::ProcessorUI
    {
    public:
        using audio::ProcessorUI::ProcessorUI;
        void updateParameterControls() override {}
        void getPersistentProperties(std::vector<std::pair<int, std::string>>&) override {}
    };
    {
        auto effect = std::make_shared<Plain>("Plain One");
        ProcessorWrapper w(effect, "Plain Suite", "Plain One", codeOf("VsPo"), "1.0.0", -1,
                           ProcessorWrapper::stereoBuses());
        BarePanel panel(effect.get());
        // Panel settings are saved by this call, on request. The scope ends afterwards and
        // destroys the wrapper, so the file is complete when it is read below.
        w.saveUiProperties(&panel);
    }
    juce::PropertiesFile read(settingsFile("PlainSuite"), juce::PropertiesFile::Options());
    const auto ui = read.getXmlValue("Plain-One-Settings");
    ASSERT_NE(ui, nullptr);
    EXPECT_EQ(ui->getTagName(), "UI-SETTINGS");
    EXPECT_EQ(ui->getNumChildElements(), 0);
    EXPECT_FALSE(read.containsKey("Plain-One-Processor-Settings"));
}

TEST_F(Shell, ChoosesTheLanguageFromTheEnvironment)
{
    const struct
    {
        const char* variable;
        const char* value;
        const char* code;
    } cases[] = {{"LANG", "zh_TW.UTF-8", "zh-hant"}, {"LANG", "zh_CN.UTF-8", "zh-hans"},
                 {"LC_ALL", "zh", "zh-hans"},         {"LANGUAGE", "zh_Hant_TW:en", "zh-hans"},
                 {"LANG", "pt_BR.UTF-8", "pt"},       {"LC_MESSAGES", "de_DE@euro", "de"},
                 {"LANG", "C", "en"}};
    for (const auto& c : cases)
    {
        // Stands in for getenv with one variable set and null for the rest, so each row is judged
        // on its own and the real environment has no say.
        const localization::Environment environment = [&](const char* name) -> const char* {
            return std::string(name) == c.variable ? c.value : nullptr;
        };
        const auto tag = juce::String(localization::environmentLanguageTag(environment));
        EXPECT_EQ(pluginlanguage::defaultCodeFor(tag), c.code) << c.value;
    }

    // With German in the environment the shared language becomes German; a
    // stored "fr" wins over it.
    make();
    EXPECT_EQ(editing::properties::getLanguageCode(), "de");
    const auto file = settingsFile("ShellSuite");
    juce::PropertiesFile stored(file, juce::PropertiesFile::Options());
    stored.setValue("UI-Language", "fr");
    // Saved before the next instance is built, since that one takes the language from the file.
    // LANG still says German at this point, so "fr" can come only from the stored value.
    ASSERT_TRUE(stored.save());
    make();
    EXPECT_EQ(editing::properties::getLanguageCode(), "fr");
}

// The label as its panel draws it beside the text drawn alone into an image
// of the label's size, in the label's font, colours and placement: of the
// pixels that either one inks, the share that agree (within 8 per channel).
static double labelMatch(juce::Label& label, const juce::String& text)
{
    const auto shot = label.createComponentSnapshot(label.getLocalBounds(), true, 1.0f);
    juce::Image reference(juce::Image::ARGB, shot.getWidth(), shot.getHeight(), true);
    {
        juce::Graphics g(reference);
        // Background, text and outline are painted in the label's own order, so the outline covers
        // text at the edge in both images alike.
        g.fillAll(label.findColour(juce::Label::backgroundColourId));
        const auto font = label.getLookAndFeel().getLabelFont(label);
        g.setColour(label.findColour(juce::Label::textColourId));
        g.setFont(font);
        const auto area = label.getBorderSize().subtractedFrom(label.getLocalBounds());
        // Whole, never shortened or squeezed to fit.
        g.drawText(text, area, label.getJustificationType(), false);
        g.setColour(label.findColour(juce::Label::outlineColourId));
        g.drawRect(label.getLocalBounds());
    }
    int inked = 0, agreeing = 0;
    for (int y = 0; y < shot.getHeight(); ++y)
        for (int x = 0; x < shot.getWidth(); ++x)
        {
            // A pixel inked in one image alone still counts, and counts as a difference. That
            // covers missing letters as well as additional ones.
            const auto a = shot.getPixelAt(x, y), b = reference.getPixelAt(x, y);
            if (a.getAlpha() < 32 && b.getAlpha() < 32)
                continue;
            ++inked;
            const auto near = [](juce::uint8 u, juce::uint8 v) { return std::abs(int(u) - int(v)) <= 8; };
            agreeing += near(a.getAlpha(), b.getAlpha()) && near(a.getRed(), b.getRed()) &&
                                near(a.getGreen(), b.getGreen()) && near(a.getBlue(), b.getBlue())
                            ? 1
                            : 0;
        }
    return inked > 0 ? double(agreeing) / inked : 0.0;
}

// Looks for a translation in the product's folder, then the suite's, then the shared one. Each
// round deletes the file that was just found, so the next in line must be taken; the fourth round
// finds none and shows the English word.
TEST_F(Shell, TakesTheFirstTranslationFileThatExists)
{
    const auto data = root.getChildFile("data/Velk Digital");
    const juce::File files[] = {data.getChildFile("Shell Test A/Localization/ShellTestA_de.loc"),
                                data.getChildFile("Shell Suite/Localization/ShellSuite_de.loc"),
                                data.getChildFile("Tessiva/Localization/Tessiva_de.loc")};
    const char* translations[] = {"Produkt", "Suite", "Editor"};
    for (int i = 0; i < 3; ++i)
    {
        files[i].getParentDirectory().createDirectory();
        files[i].replaceWithText("language: German\n\n\"Gain\" = \"" + juce::String(translations[i]) + "\"\n");
    }
    EXPECT_EQ(ProcessorWrapper::getLocalizationFile("Echo: Wide", "de").getFileName(), "EchoWide_de.loc");
    // Folder and file treat the name differently. In the folder the colon becomes a space, which
    // leaves two in a row, while the file name drops both.
    EXPECT_TRUE(ProcessorWrapper::getLocalizationFile("Echo: Wide", "de").getFullPathName().contains("/Echo  Wide/"));
    for (int i = 0; i < 4; ++i)
    {
        auto p = make();
        std::unique_ptr<juce::Component> panel(p.effect->createUserInterface());
        const auto expected = i < 3 ? juce::String(translations[i]) : juce::String("Gain");
        // The framework's translation and the project's own must agree, since panels may use
        // either.
        EXPECT_EQ(juce::translate("Gain"), expected) << i;
        EXPECT_EQ(localization::translate("Gain"), expected.toStdString()) << i;
        auto& label = static_cast<shelltest::ShellTestPanel*>(panel.get())->gainLabel;
        EXPECT_EQ(label.getText(), expected) << i;
        // What the panel shows is that text, drawn whole in the label's font;
        // the English word drawn the same way differs from a translation.
        EXPECT_GE(labelMatch(label, expected), 0.98) << i;
        if (i < 3)
            EXPECT_LT(labelMatch(label, "Gain"), 0.6) << i;
        if (i < 3)
            files[i].deleteFile();
    }

    // A file beyond 4 MiB is refused.
    files[0].replaceWithText("language: German\n\n\"Gain\" = \"Zu gross\"\n" +
                             juce::String::repeatedString("x", 4 * 1024 * 1024 + 1));
    make();
    EXPECT_EQ(juce::translate("Gain"), "Gain");
}

// Process-wide state ------------------------------------------------------------------

TEST_F(Shell, WrappersShareTheThemeOfTheFirst)
{
    // The theme is one per process and counted by wrapper, so the test makes sense only while no
    // other wrapper is alive.
    ASSERT_EQ(theme::themePtr, nullptr);
    editing::properties::_gPropertiesContainer.setProperty(4, localization::English, true);
    {
        auto remix = make("Velk Digital Remix", "Velk Digital Remix", codeOf("VsRx"));
        // The remix product brings the modern theme and the plain one the dark theme, as the end
        // of the test shows. The second product joins the theme that is already there, although it
        // would have chosen another by itself.
        ASSERT_NE(dynamic_cast<ModernTheme*>(theme::themePtr.get()), nullptr);
        EXPECT_EQ(theme::themePtr->getLanguage(), localization::English);
        auto* shared = theme::themePtr.get();
        auto other = make("Shell Test B", "Shell Suite", codeOf("VsTb"));
        EXPECT_EQ(theme::themePtr.get(), shared);
        EXPECT_EQ(theme::themeRefCount, 2);
        // Removes the wrapper that created the theme while the other still uses it. The theme has
        // to stay at the same address until the count reaches 0.
        remix.wrapper.reset();
        EXPECT_EQ(theme::themePtr.get(), shared);
        EXPECT_EQ(theme::themeRefCount, 1);
    }
    EXPECT_EQ(theme::themePtr, nullptr);
    EXPECT_EQ(theme::themeRefCount, 0);
    auto plain = make();
    EXPECT_NE(dynamic_cast<DarkTheme*>(theme::themePtr.get()), nullptr);
}

// The effect is shared, so it can live on after its wrapper. By then the wrapper and its
// parameters must have removed themselves as listeners, or the next notification would call
// destroyed objects.
TEST_F(Shell, TheProcessorOutlivingTheWrapperNoLongerReachesIt)
{
    auto p = make();
    const auto listenersWith = p.effect->getNumListeners();
    std::weak_ptr<ShellTestEffect> effect = p.effect;
    p.wrapper.reset();
    ASSERT_FALSE(effect.expired()); // still held here
    EXPECT_EQ(p.effect->getNumListeners(), listenersWith - 7); // the wrapper and its six parameters
    // With the listeners gone, both calls must pass without touching the wrapper. A registration
    // left behind would be followed here.
    p.effect->notifyParameterDescriptionChanged(0);
    p.effect->notifyLatencyChanged();
}

TEST(MathEx, EdgeValues)
{
    const float inf = std::numeric_limits<float>::infinity();
    // Without a floor the plain logarithm shows through: minus infinity for silence and NaN for a
    // negative gain.
    EXPECT_EQ(MathEx::toDecibel(0.0f), -inf);
    EXPECT_TRUE(std::isnan(MathEx::toDecibel(-1.0f)));
    EXPECT_NEAR(MathEx::toDecibel(0.5f), -6.0206f, 1e-4f);
    // With a floor, whatever has no level or lies below it gives the floor itself, NaN included.
    // 1e-9 would be -180 dB and is raised to -120.
    for (float x : {0.0f, -0.0f, 1e-9f, -1.0f, std::nanf("")})
        EXPECT_EQ(MathEx::toDecibel(x, -120.0f), -120.0f) << x;
    EXPECT_NEAR(MathEx::fromDecibel(-6.0f), 0.50119f, 1e-5f);
    // Ties go down: 3 lies between 2 and 4 and gives 2, 6 gives 4. Zero and negative numbers give
    // 0.
    const std::pair<int, int> nearest[] = {{3, 2}, {5, 4}, {6, 4}, {7, 8}, {1024, 1024}, {0, 0}, {1, 1}, {-5, 0}};
    for (auto [n, r] : nearest)
        EXPECT_EQ(MathEx::findNearestPowerOfTwo(n), r) << n;
    // Exact powers stay as they are, 5 goes up to 8, and zero and negative numbers give 1, the
    // smallest power.
    const std::pair<int, int> larger[] = {{0, 1}, {5, 8}, {1024, 1024}, {1, 1}, {-3, 1}};
    for (auto [n, r] : larger)
        EXPECT_EQ(MathEx::findLargerPowerOfTwo(n), r) << n;
    // Rounds down, so 5 gives 2. Zero has no logarithm and gives 0.
    const std::pair<int, int> logs[] = {{1, 0}, {5, 2}, {8, 3}, {0, 0}};
    for (auto [n, r] : logs)
        EXPECT_EQ(MathEx::log2(n), r) << n;
    // Halves round away from zero on both sides, unlike rounding to even, which would turn 2.5
    // into 2.
    const std::pair<double, int64_t> rounded[] = {{2.5, 3}, {-2.5, -3}, {0.49, 0}, {0.0, 0}};
    for (auto [x, r] : rounded)
        EXPECT_EQ(MathEx::roundToInt64(x), r) << x;
    // One full turn is taken off or added: 4 - 2π = -2.2832. Angles already within the range must
    // come back bit for bit, hence the exact comparison below.
    EXPECT_NEAR(MathEx::toMinusPiToPi(4.0f), -2.2832f, 1e-4f);
    EXPECT_NEAR(MathEx::toMinusPiToPi(-4.0f), 2.2832f, 1e-4f);
    for (float x : {0.0f, 1.0f, -3.0f, 3.1f})
        EXPECT_EQ(MathEx::toMinusPiToPi(x), x);
    // A decay of 60 dB in 2 seconds loses 15 dB in half a second, and 10^(-15/20) = 0.17783.
    EXPECT_NEAR(MathEx::reverbTimeToGain(2.0f, 0.5f), 0.17783f, 1e-5f);
}
