// The echo and chorus bindings: created by the factory, timed by the clip's
// tempo, their beat states kept, and applied to a clip as their algorithms
// give alone.
#include "support/CreativeTestSupport.h"

#include "core/audio/CompositeAudioProcessor.h"
#include "document/AudioClip.h"
#include "document/tests/support/ClipTestSupport.h"
#include "dsp/dynamics/tests/support/PythonJudge.h"
#include "dsp/reverb/tests/support/EngineTestTools.h"
#include "effects/creative/ChorusProcessor.h"
#include "effects/creative/CreativeEffects.h"
#include "effects/creative/EchoProcessor.h"
#include "engine/ProcessorFactory.h"
#include "engine/ProcessorIdentifiers.h"
#include "engine/ui/ChainEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>

namespace velk::audio
{
namespace
{
using namespace creativetest;
constexpr double rate = 48000.0;

// Registers the creative effects before asking the factory, so each test can run alone and in any
// order. The caller has to check the result for null.
std::shared_ptr<BaseAudioProcessor> create(const UUID& id)
{
    registerCreativeEffects();
    return EngineProcessorFactory(nullptr, nullptr).createProcessor(id);
}

// Runs a processor over a whole clip made from the audio and returns the clip's samples. With the
// default tempo of -1 the property is not set at all, so the processor sees the clip as it was
// made. The processor is used itself, not copied here, so its parameters can be read again
// afterwards.
Signal32 applied(const Signal32& audio, const std::shared_ptr<BaseAudioProcessor>& p, float tempo = -1.0f)
{
    auto clip = cliptest::makeClip(audio, rate);
    clip->smoothSplices = false;
    if (tempo > 0.0f)
        clip->setProperty(AudioClip::TempoProperty, Variant(tempo), false);
    EXPECT_TRUE(cliptest::applyToWholeClip(*clip, p));
    return cliptest::readClip(*clip);
}

// Sample 0 of every channel is 1 and the rest is silence, so the index of an echo in the output is
// its delay in samples.
Signal32 impulse(int channels, int length)
{
    Signal32 s(channels, length, 0.0f);
    for (int c = 0; c < channels; ++c)
        s.getWritePointer(c)[0] = 1.0f;
    return s;
}

// The first sample after the impulse where either channel reaches 0.1.
int firstEcho(const Signal32& out)
{
    // Starts at 1 because the dry impulse sits at 0. The result -1 for no echo matches no expected
    // delay, so a silent output fails the test.
    for (int i = 1; i < out.getNumOfSamples(); ++i)
        for (int c = 0; c < out.getNumOfChannels(); ++c)
            if (std::abs(out.getReadPointer(c)[i]) >= 0.1f)
                return i;
    return -1;
}
} // namespace

TEST(EchoBinding, TheFactoryMakesEchoAndPlurivo)
{
    for (const auto& [id, name] : {std::pair{processor_ids::EchoProcessor, "Echo"},
                                   std::pair{processor_ids::PlurivoProcessor, "Plurivo"}})
    {
        auto p = create(id);
        ASSERT_NE(p, nullptr) << name;
        EXPECT_EQ(p->getName(), name);
        EXPECT_EQ(p->getUniqueIdentifier(), id);
        EXPECT_NE(dynamic_cast<ProcessorSettingsManager*>(p.get()), nullptr);
        // The exact counts pin the parameter layout: adding or removing a parameter in either
        // effect has to be followed here.
        EXPECT_EQ(p->getNumOfParameters(), id == processor_ids::EchoProcessor ? 59 : 31);
    }
}

TEST(EchoBinding, AnImpulseAtTheDefaultsEchoesOnTheOtherChannel)
{
    // At 48000 Hz the tap lands on sample 0.1 * 48000 = 4800, and -6 dB is a gain of 10^(-6/20) =
    // 0.501. The 12000 samples leave room behind it.
    const Signal32 out = applied(impulse(2, 12000), create(processor_ids::EchoProcessor));
    // Tap 1: 0.1 s, -6 dB, bounced to the other channel.
    EXPECT_NEAR(out.getReadPointer(1)[4800], 0.501f, 0.001f);
    // The dry impulse has to pass at full level at the same time, with no shift.
    EXPECT_NEAR(out.getReadPointer(0)[0], 1.0f, 1e-6f);
}

TEST(EchoBinding, TapsInBeatsFollowTheClipsTempo)
{
    struct Case
    {
        bool beats;
        float delay;
        float tempo;
        int expected;
    };
    // A beat lasts 60 / tempo seconds: one beat at 90 is 0.6667 s or 32000 samples, at 120 it is
    // 24000, and half a beat at 60 is 24000 too. The last two cases are in seconds, so both tempos
    // must give 0.5 * 48000 = 24000.
    for (const Case c : {Case{true, 1.0f, 90.0f, 32000}, Case{true, 1.0f, 120.0f, 24000},
                         Case{true, 0.5f, 60.0f, 24000}, Case{false, 0.5f, 90.0f, 24000},
                         Case{false, 0.5f, 120.0f, 24000}})
    {
        SCOPED_TRACE(::testing::Message() << c.delay << (c.beats ? " beats at " : " s at ") << c.tempo);
        auto echo = create(processor_ids::EchoProcessor);
        // The unit is chosen before the delay is written, so that c.delay is meant as a number in
        // that unit from the start.
        echo->setParameterValue(Echo::TimeUnitIndex, c.beats ? 1.0f : 0.0f);
        echo->setParameterValue(Echo::TapDelayBase, c.delay);
        // A tempo set after the unit switch, as the clip does before applying.
        const Signal32 out = applied(impulse(1, 48000), echo, c.tempo);
        EXPECT_EQ(firstEcho(out), c.expected);
        // The tempo may change only the time at which the echo sounds. If applying wrote a
        // converted delay back into the parameter, a second clip with another tempo would start
        // from the wrong number.
        EXPECT_FLOAT_EQ(echo->getParameterValue(Echo::TapDelayBase), c.delay) << "the delay keeps its value";
    }
}

TEST(EchoBinding, UnitSwitchesConvertAtTheTempo)
{
    struct Case
    {
        bool toBeats;
        float from, to;
    };
    // At 120 beats a minute a second holds two beats, so 0.1 s becomes 0.2 beats and 1 beat
    // becomes 0.5 s. 5 s would be 10 beats but is bounded to 8. In the other direction 8 beats
    // give 4 s.
    for (const Case c : {Case{true, 0.1f, 0.2f}, Case{true, 5.0f, 8.0f}, Case{false, 1.0f, 0.5f},
                         Case{false, 8.0f, 4.0f}})
    {
        SCOPED_TRACE(c.from);
        EchoProcessor echo;
        // The tempo has to be known before the switch, as the conversion below works from it.
        echo.setProperty(Echo::TempoProperty, Variant(120.0f), false);
        // A case that ends in seconds first has to be in beats, otherwise the switch below would
        // change nothing and there would be nothing to convert.
        if (!c.toBeats)
            echo.setParameterValue(Echo::TimeUnitIndex, 1.0f);
        echo.setParameterValue(Echo::TapDelayBase, c.from);
        // The unit switch as the panel makes it: the values from before it
        // converted at the tempo.
        echo.setParameterValue(Echo::TimeUnitIndex, c.toBeats ? 1.0f : 0.0f);
        // Passing true asks for the stored delays to be converted to the new unit, which is what
        // the next line measures.
        echo.registerTimeUnits(true);
        EXPECT_NEAR(echo.getParameterValue(Echo::TapDelayBase), c.to, 1e-4f);
    }
}

TEST(EchoBinding, AStateInBeatsReloadsByteEqual)
{
    EchoProcessor echo;
    // The unit goes in first, so the 7s are stored as beats. A load that took them for seconds, or
    // converted them on the way in, would give other numbers: at 120 beats a minute 7 beats are
    // 3.5 s.
    echo.setParameterValue(Echo::TimeUnitIndex, 1.0f);
    for (int t = 0; t < Echo::numTaps; ++t)
        echo.setParameterValue(Echo::TapDelayBase + t, 7.0f);
    const auto bytes = stateBytes(echo);
    EchoProcessor again;
    ASSERT_TRUE(loadBytes(again, bytes));
    EXPECT_EQ(again.getTimeUnit(), Echo::Beats);
    for (int t = 0; t < Echo::numTaps; ++t)
        EXPECT_FLOAT_EQ(again.getParameterValue(Echo::TapDelayBase + t), 7.0f);
    // Saving again must give the same bytes, so that opening and saving a document does not alter
    // it.
    EXPECT_EQ(stateBytes(again), bytes);
}

TEST(EchoBinding, AppliedBindingsEqualTheirAlgorithmsAlone)
{
    // The settings go to the binding only, and the algorithm gets them through the binding's saved
    // state. Each case therefore also shows that the plain algorithm can read what its binding
    // writes.
    struct Case
    {
        UUID id;
        std::vector<std::pair<int, float>> settings;
        // A function and not an object, so the algorithm is built when its case runs and carries
        // nothing over from before.
        std::function<std::shared_ptr<BaseAudioProcessor>()> algorithm;
    };
    const std::vector<Case> cases = {
        {processor_ids::EchoProcessor, {{Echo::EnableTapBase + 1, 1}, {Echo::TapDelayBase + 1, 0.37f}},
         [] { return std::make_shared<Echo>(); }},
        {processor_ids::PlurivoProcessor, {{Chorus::VoiceCountIndex, 6}, {Chorus::EqualizerEnabledIndex, 1}},
         [] { return std::make_shared<Chorus>(); }},
    };
    const Signal32 audio = cliptest::testSignal(2, 2 * 48000, 5);
    for (const Case& c : cases)
    {
        auto binding = create(c.id);
        SCOPED_TRACE(binding->getName());
        for (const auto& [index, value] : c.settings)
            binding->setParameterValue(index, value);
        auto alone = c.algorithm();
        ASSERT_TRUE(loadBytes(*alone, stateBytes(*binding)));
        // Both go through the same clip path, so a difference can come only from the binding or
        // its algorithm.
        const Signal32 a = applied(audio, binding), b = applied(audio, alone);
        EXPECT_TRUE(cliptest::sameBits(a, b));
        // Guards the comparison above, which two processors that pass the audio through would
        // satisfy as well.
        EXPECT_FALSE(cliptest::sameBits(a, audio));
    }
}
TEST(EchoBinding, TheAddMenuOffersReverbEchoAndPlurivoAndTheirChainReloadsByteEqualAndProcessesInTurn)
{
    // The chain editor and its menu are JUCE GUI classes, so this has to exist before them and
    // outlive them.
    juce::ScopedJuceInitialiser_GUI gui;
    registerCreativeEffects();
    EngineProcessorFactory factory(nullptr, nullptr);
    auto chain = std::make_shared<CompositeAudioProcessor>();
    // The chain needs the factory before anything asks it to make a processor from an identifier.
    chain->setProcessorFactory(&factory);
    ChainEditor editor(nullptr, nullptr, chain);
    std::map<juce::String, std::pair<int, bool>> items;
    const juce::PopupMenu menu = editor.createAddMenu();
    // The second argument makes the iterator go into submenus too, so the test does not depend on
    // how the menu is grouped. If two items had the same text, the later one would replace the
    // earlier in the map.
    for (juce::PopupMenu::MenuItemIterator it(menu, true); it.next();)
        items[it.getItem().text] = {it.getItem().itemID, it.getItem().isEnabled};
    // Each goes to the chain's head: the reverb ends up last.
    const std::pair<const char*, UUID> offered[] = {{"Reverb", processor_ids::HalvaneProcessor},
                                                    {"Plurivo", processor_ids::PlurivoProcessor},
                                                    {"Echo", processor_ids::EchoProcessor}};
    for (const auto& [name, id] : offered)
    {
        // Has to come before the lookups with [], which would add a missing name with item number
        // 0.
        ASSERT_TRUE(items.count(name)) << name;
        EXPECT_TRUE(items[name].second) << name << " is enabled";
        const int before = chain->getNumOfProcessors();
        editor.handleAddMenuResult(items[name].first);
        ASSERT_EQ(chain->getNumOfProcessors(), before + 1);
        // Every addition pushes the earlier ones back by one, so adding Reverb, Plurivo and Echo
        // leaves Echo at 0, Plurivo at 1 and the reverb at 2. The indices used further down rely
        // on this.
        EXPECT_EQ(chain->getProcessor(0)->getUniqueIdentifier(), id) << "added at the head";
    }
    // Echo in beats with 7-beat delays, Plurivo, the reverb at latency 1024
    // and the reduced reverb, in that order.
    auto reduced = factory.createProcessor(processor_ids::ReverbProcessor);
    ASSERT_NE(reduced, nullptr);
    // Index -1 appends, so the reduced reverb becomes member 3 and the three others keep their
    // places.
    chain->addProcessor(-1, reduced);
    auto echo = chain->getProcessor(0);
    echo->setParameterValue(Echo::TimeUnitIndex, 1.0f);
    echo->setParameterValue(Echo::TapDelayBase, 7.0f);
    // Property 8192 is the processing latency and parameter 8 the reverb time. Only the second is
    // expected in the saved bytes.
    chain->getProcessor(2)->setProperty(8192, Variant(int(1024)), true);
    chain->getProcessor(2)->setParameterValue(8, 4.0f);
    const auto bytes = stateBytes(*chain);
    CompositeAudioProcessor loaded;
    // The factory has to be set before the load, because the loaded chain starts empty and has to
    // create its four members from the identifiers in the state.
    loaded.setProcessorFactory(&factory);
    ASSERT_TRUE(loadBytes(loaded, bytes));
    ASSERT_EQ(loaded.getNumOfProcessors(), 4);
    const UUID order[] = {processor_ids::EchoProcessor, processor_ids::PlurivoProcessor,
                          processor_ids::HalvaneProcessor, processor_ids::ReverbProcessor};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(loaded.getProcessor(i)->getUniqueIdentifier(), order[i]);
    EXPECT_FLOAT_EQ(loaded.getProcessor(0)->getParameterValue(Echo::TapDelayBase), 7.0f);
    EXPECT_FLOAT_EQ(loaded.getProcessor(2)->getParameterValue(8), 4.0f);
    EXPECT_EQ(stateBytes(loaded), bytes);

    // The loaded chain gives what its members give one after another, each
    // a new processor with the member's state. The latency is a preference,
    // not part of the state: set again on both reverbs.
    const reverbtest::FixedSeed seed;
    std::vector<std::shared_ptr<BaseAudioProcessor>> members;
    for (int i = 0; i < 4; ++i)
    {
        auto member = factory.createProcessor(order[i]);
        ASSERT_TRUE(loadBytes(*member, stateBytes(*loaded.getProcessor(i))));
        members.push_back(member);
    }
    const AudioFormat stereo(2, rate);
    // The block size is given before the format, and both sides go through the same steps in the
    // same order, so that they start processing alike.
    const auto prepare = [&](BaseAudioProcessor& p) {
        p.setEstimatedBlockSize(512);
        EXPECT_TRUE(p.setFormat(stereo, stereo));
    };
    prepare(loaded);
    // As the chain's format change resets its members: a reset draws new
    // late-reverb noise.
    for (auto& member : members)
    {
        prepare(*member);
        member->reset();
    }
    for (auto* reverb : {loaded.getProcessor(2).get(), members[2].get()})
        reverb->setProperty(8192, Variant(int(1024)), true);
    const Signal32 audio = testing::noise(2, 512 * 200, 9, 0.3f);
    std::vector<float> chained, inTurn;
    // Stores the samples frame by frame in one row. The blocks that come back may be of any size,
    // even empty, and the rows can still be compared by index.
    const auto append = [](std::vector<float>& to, const Signal32& y) {
        for (int i = 0; i < y.getNumOfSamples(); ++i)
            for (int c = 0; c < y.getNumOfChannels(); ++c)
                to.push_back(y.getReadPointer(c)[i]);
    };
    for (int at = 0; at < audio.getNumOfSamples(); at += 512)
    {
        Signal32 b(2, 512);
        for (int c = 0; c < 2; ++c)
            std::memcpy(b.getWritePointer(c), audio.getReadPointer(c) + at, 512 * sizeof(float));
        append(chained, loaded.process(b, false));
        // The output of each member is the input of the next, whatever its length. The reverb with
        // latency may hand on an empty or a longer block, and the members after it have to take
        // that as they do in the chain.
        Signal32 y = b;
        for (auto& member : members)
            y = member->process(y, false);
        append(inTurn, y);
    }
    // Up to 1024 frames may still be held back at the end: of 102400 frames at least 101376 must
    // be there, which makes 202752 values for the two channels.
    ASSERT_GE(chained.size(), size_t(2 * (audio.getNumOfSamples() - 1024)));
    ASSERT_EQ(chained.size(), inTurn.size());
    float worst = 0.0f;
    double energy = 0.0;
    for (size_t i = 0; i < chained.size(); ++i)
    {
        worst = std::max(worst, std::abs(chained[i] - inTurn[i]));
        energy += double(chained[i]) * chained[i];
    }
    // No tolerance, since both ways run the same code on the same numbers. The energy check below
    // keeps two silent outputs from passing.
    EXPECT_EQ(worst, 0.0f);
    EXPECT_GT(energy, 1.0);
}
} // namespace velk::audio
