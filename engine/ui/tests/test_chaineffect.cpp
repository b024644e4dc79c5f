// The chain effect: its panel's layout, presets and settings undo that carry
// the chain, its one custom-data element, and the factory's copy that is a
// plain chain giving the same output.
#include "support/EngineUiTestSupport.h"

#include "core/tests/support/ScopedGuards.h"
#include "dsp/dynamics/RemoveOffset.h"
#include "engine/HostedPluginFormats.h"
#include "engine/HostedPluginProcessor.h"
#include "engine/ui/ChainProcessor.h"
#include "ui/tests/support/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

using namespace velk;
using namespace velk::audio;

namespace
{
using Names = std::vector<std::string>;

// Counts settings notifications. A test reads the count before a call and again after it, so what
// earlier steps reported does not matter. The count is atomic, so a call from another thread would
// also be counted whole.
class SettingsCounter : public BaseAudioProcessor::Listener
{
public:
    void parameterChanged(int, float, const void*) override {}
    void settingsChanged() override { ++count; }
    void formatChanged(const AudioFormat&, const AudioFormat&) override {}
    std::atomic<int> count{0};
};

// Every test starts with a new chain of three members in this order: the amplifier, Remove DC
// Offset (bypassed) and VelkTestGain. The row and member indexes 0 to 2 used below depend on that
// order.
class ChainEffectTest : public ::testing::Test
{
protected:
    // A fatal failure in here also keeps the test body from running, so the tests can use the
    // chain without checking it again.
    void SetUp() override
    {
        ASSERT_EQ(uitest::startPrivateDisplay(), "") << "private X server";
        auto& h = enginetest::host();
        ASSERT_FALSE(h.gain.empty()) << "the test VST3 gain plug-in";
        amp = h.add(hosting::lv2FormatName, enginetest::swhAmp);
        ASSERT_FALSE(amp.empty()) << "swh-lv2's amp";
        chain = std::make_shared<ChainProcessor>(&h.formats, &h.known);
        ASSERT_TRUE(enginetest::addHostedMembers(*chain, amp));
        // One channel at 48 kHz on both sides. The tests that process audio hand in mono signals
        // to match and read channel 0 only.
        chain->setFormat(AudioFormat(1, 48000.0), AudioFormat(1, 48000.0));
    }

    // Gives the saved state as bytes, so that two states can be compared as a whole. The check is
    // an EXPECT because an ASSERT cannot be used in a function that returns a value.
    std::vector<uint8_t> state(BaseAudioProcessor& p)
    {
        auto stream = std::make_shared<files::MemoryStream>();
        EXPECT_TRUE(p.saveState(stream));
        return stream->toVector();
    }

    uitest::TempFolder folder;
    // Must stay below the folder, whose path it takes while the members are built in order of
    // declaration. Members are destroyed in reverse, so the variable's scope ends before the
    // folder goes, and the chain goes before both.
    testsupport::ScopedEnvironmentVariable config{"XDG_CONFIG_HOME", folder.path().string()};
    std::string amp;
    std::shared_ptr<ChainProcessor> chain;
};
} // namespace

TEST_F(ChainEffectTest, PanelLayoutAt640By320)
{
    std::unique_ptr<juce::Component> component(chain->createUserInterface());
    auto* panel = dynamic_cast<ChainUI*>(component.get());
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->getBounds(), juce::Rectangle<int>(0, 0, 640, 320));
    EXPECT_EQ(panel->header.getBounds(), juce::Rectangle<int>(0, 0, 640, 48));
    // The margin is 16 on each side, so the width is 640 - 2 * 16 = 608. The editor ends at 64 +
    // 204 = 268, which leaves 8 above the buttons at 276. These end at 276 + 28 = 304, again 16
    // above the lower edge.
    EXPECT_EQ(panel->editor.getBounds(), juce::Rectangle<int>(16, 64, 608, 204));
    EXPECT_EQ(panel->loadButton.getBounds(), juce::Rectangle<int>(16, 276, 32, 28));
    EXPECT_EQ(panel->saveButton.getBounds(), juce::Rectangle<int>(48, 276, 32, 28));
    // The load and save buttons touch each other (16 + 32 = 48), while a gap of 8 after 48 + 32 =
    // 80 sets this one apart.
    EXPECT_EQ(panel->clearButton.getBounds(), juce::Rectangle<int>(88, 276, 120, 28));
    EXPECT_EQ(panel->loadButton.getName(), "loadButton");
    EXPECT_EQ(panel->clearButton.getButtonText(), "Clear all");
    EXPECT_EQ(panel->editor.getElements().size(), 3u);
    EXPECT_TRUE(chain->hasUserInterface());
    EXPECT_EQ(chain->getName(), "Processing Chain");
    EXPECT_EQ(chain->getUniqueIdentifier(), CompositeAudioProcessor::m_uuid);

    // Clear all empties the chain and its rows.
    panel->buttonClicked(&panel->clearButton);
    // The click handler is called directly and no message loop has run yet, so both the chain and
    // the rows must be emptied inside that call.
    EXPECT_EQ(chain->getNumOfProcessors(), 0);
    EXPECT_TRUE(panel->editor.getElements().empty());
    // Lets messages that are still waiting run while the panel exists.
    enginetest::pumpMessages(50);
}

TEST_F(ChainEffectTest, MembersParameterChangesLeaveTheRowsAndSettingsChangesRebuildThem)
{
    std::unique_ptr<juce::Component> component(chain->createUserInterface());
    auto* panel = dynamic_cast<ChainUI*>(component.get());
    ASSERT_NE(panel, nullptr);
    ASSERT_GT(chain->getNumOfParameters(), 0);
    // Rebuilt rows come with new buttons, so the address of this one tells whether the rows were
    // left alone.
    const juce::Button* before = panel->editor.getElements()[2].bypassButton.get();
    // The gain plug-in's parameter, moved as a member's window or a host does.
    const int last = chain->getNumOfParameters() - 1;
    for (float value : {0.1f, 0.6f, 0.3f})
    {
        chain->setParameterValue(last, value, nullptr, true);
        // Delivers at once what the panel has put off. Without this the next check would pass
        // merely because no rebuild had had its turn yet.
        panel->deliverPendingChanges();
        EXPECT_EQ(panel->editor.getElements()[2].bypassButton.get(), before) << value;
    }
    EXPECT_NEAR(chain->getParameterValue(last), 0.3f, 1e-6f);

    chain->removeProcessor(0);
    // The member is removed on the chain itself and not through the panel, so the change is
    // announced here for the rows to follow.
    chain->notifySettingsChanged();
    panel->deliverPendingChanges();
    ASSERT_EQ(panel->editor.getElements().size(), 2u);
    // The former member 2 has moved up to 1, and the row must point at the member that is there
    // now.
    EXPECT_EQ(panel->editor.getElements()[1].processor, chain->getProcessor(1));
    enginetest::pumpMessages(50);
}

TEST_F(ChainEffectTest, PresetsAndSettingsUndoCarryTheChain)
{
    std::unique_ptr<juce::Component> component(chain->createUserInterface());
    auto* panel = dynamic_cast<ChainUI*>(component.get());
    ASSERT_NE(panel, nullptr);
    // Compared with the state after loading, so the preset has to bring back everything the state
    // holds and not just the names.
    const auto before = state(*chain);
    const juce::File preset = folder.file("chain preset.xml");
    ASSERT_TRUE(panel->savePresetFile(preset.getFullPathName()));
    panel->buttonClicked(&panel->clearButton);
    ASSERT_EQ(chain->getNumOfProcessors(), 0);
    panel->loadPresetFile(preset.getFullPathName());
    panel->deliverPendingChanges();
    EXPECT_EQ(enginetest::memberNames(*chain), (Names{"Simple amplifier", "Remove DC Offset", "VelkTestGain"}));
    EXPECT_TRUE(chain->isBypassed(1));
    EXPECT_EQ(state(*chain), before);
    EXPECT_EQ(panel->editor.getElements().size(), 3u) << "the rows follow the loaded chain";

    // Settings undo brings back a member removed in the panel's editor.
    panel->editor.openProcessorEditor(0);
    // A SafePointer becomes null when its component is deleted. A plain pointer would dangle after
    // the undo and could not show that the window has closed.
    juce::Component::SafePointer<juce::Component> memberWindow(panel->editor.getOpenPanel(0));
    ASSERT_NE(memberWindow, nullptr);
    // Removes row 1 while the window of row 0 stays open. The amplifier itself is not removed, so
    // it is the undo that takes the window's processor out of the chain.
    panel->editor.buttonClicked(panel->editor.getElements()[1].removeButton.get());
    ASSERT_EQ(chain->getNumOfProcessors(), 2);
    chain->undo();
    panel->deliverPendingChanges();
    EXPECT_EQ(enginetest::memberNames(*chain), (Names{"Simple amplifier", "Remove DC Offset", "VelkTestGain"}));
    EXPECT_TRUE(chain->isBypassed(1));
    EXPECT_EQ(panel->editor.getElements().size(), 3u);
    // The undo made new members: the window of the one it replaced closes
    // rather than edit a processor outside the chain.
    enginetest::pumpMessages(100);
    EXPECT_EQ(memberWindow, nullptr);
    EXPECT_EQ(panel->editor.getOpenPanel(0), nullptr);
    enginetest::pumpMessages(50);
}

TEST_F(ChainEffectTest, CustomDataIsOneChainStateElement)
{
    SettingsCounter counter;
    // The base class is named in the call, so its own listener list is used whatever
    // ChainProcessor declares under the same name.
    chain->BaseAudioProcessor::addListener(&counter);
    std::vector<ProcessorDataElement> elements;
    chain->getCustomDataElements(elements);
    ASSERT_EQ(elements.size(), 1u);
    EXPECT_EQ(elements[0].name, "ChainState");
    // The element holds the same bytes that saveState writes, so custom data and saved state share
    // one format.
    EXPECT_EQ(elements[0].getBytes(), state(*chain));

    // Into another chain effect, then an empty list empties it.
    auto& h = enginetest::host();
    ChainProcessor other(&h.formats, &h.known);
    SettingsCounter otherCounter;
    other.BaseAudioProcessor::addListener(&otherCounter);
    other.setCustomDataElements(elements);
    EXPECT_EQ(enginetest::memberNames(other), enginetest::memberNames(*chain));
    // Only a lower limit is checked: how often loading three members notifies is left open.
    EXPECT_GE(otherCounter.count.load(), 1);

    chain->setSoloIndex(2);
    // Read after the solo change, so that a notification from it does not count towards the checks
    // below.
    const int told = counter.count.load();
    chain->setCustomDataElements({});
    EXPECT_EQ(chain->getNumOfProcessors(), 0);
    // -1 means that no member is soloed. If index 2 were kept, the chain would go on soloing a row
    // that no longer exists, and the member added next could stay silent. The gain of 3 on samples
    // of 1.0 checks this.
    EXPECT_EQ(chain->getSoloIndex(), -1);
    EXPECT_EQ(counter.count.load(), told + 1);
    chain->addProcessor(0, std::make_shared<enginetest::GainProcessor>(3.0f));
    EXPECT_FLOAT_EQ(chain->process(Signal32(1, 4, 1.0f), false).getReadPointer(0)[0], 3.0f)
        << "a member added afterwards is heard";

    // A name that differs only in case changes nothing, but still tells.
    ProcessorDataElement wrongCase("chainstate");
    wrongCase.data = elements[0].data;
    chain->setCustomDataElements({wrongCase});
    EXPECT_EQ(chain->getNumOfProcessors(), 1);
    // One notification came from the empty list and one from the wrongly named element. Adding the
    // member in between did not count, as addProcessor alone does not report a settings change.
    EXPECT_EQ(counter.count.load(), told + 2);

    // An empty chain's element empties another chain.
    std::vector<ProcessorDataElement> empty;
    ChainProcessor blank(&h.formats, &h.known);
    blank.getCustomDataElements(empty);
    // The other chain still holds its three members here. An element that describes zero members
    // must remove them, just as a missing element does.
    other.setCustomDataElements(empty);
    EXPECT_EQ(other.getNumOfProcessors(), 0);
    // Both counters are destroyed before the processors they listen to: the fixture holds the
    // chain, and the other chain was declared before its counter. Left registered, they would be
    // called after their end.
    chain->BaseAudioProcessor::removeListener(&counter);
    other.BaseAudioProcessor::removeListener(&otherCounter);
}

TEST_F(ChainEffectTest, TheFactorysCopyIsAPlainChainWithTheSameOutput)
{
    auto& h = enginetest::host();
    EngineProcessorFactory factory(&h.formats, &h.known);
    auto copy = factory.duplicateProcessor(chain);
    ASSERT_NE(copy, nullptr);
    // typeid compares the exact class. A dynamic_cast would also accept a class derived from it,
    // so it could not tell a plain chain from the effect.
    EXPECT_EQ(typeid(*copy), typeid(CompositeAudioProcessor));
    EXPECT_FALSE(copy->hasUserInterface());
    auto* plain = dynamic_cast<CompositeAudioProcessor*>(copy.get());
    EXPECT_EQ(enginetest::memberNames(*plain), enginetest::memberNames(*chain));
    EXPECT_TRUE(plain->isBypassed(1));
    const Signal32 input = enginetest::GainProcessor(1.0f).process(Signal32(1, 2048, 0.25f), false);
    // Both start from a cleared state, so the outputs can be compared sample by sample without a
    // tolerance.
    chain->reset();
    copy->reset();
    const Signal32 a = chain->process(input, false), b = copy->process(input, false);
    ASSERT_EQ(a.getNumOfSamples(), b.getNumOfSamples());
    for (int i = 0; i < a.getNumOfSamples(); ++i)
        ASSERT_EQ(a.getReadPointer(0)[i], b.getReadPointer(0)[i]) << i;
    // The amplifier at 0.3 of -70 .. +70 dB, then the gain of 0.5.
    const float expected = 0.25f * std::pow(10.0f, (-70.0f + 0.3f * 140.0f) / 20.0f) * 0.5f;
    EXPECT_NEAR(b.getReadPointer(0)[2000], expected, 1e-5f);
}
