// The ten effects' settings as files keep them: an exported preset imported
// into a fresh processor gives the same state bytes, and a chain of the six
// that the chain's add menu offers saves, loads and saves again to the same
// bytes.
#include "support/MoreStateSupport.h"
#include "support/MoreTestSupport.h"

#include "core/audio/CompositeAudioProcessor.h"
#include "effects/more/MoreEffects.h"
#include "effects/more/TransposeProcessor.h"
#include "engine/ProcessorFactory.h"
#include "engine/ProcessorIdentifiers.h"
#include "ui/panels/ProcessorSettingsManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velk::audio
{
namespace
{
using namespace moretest;
using namespace morestate;
namespace ids = processor_ids;
} // namespace

// A preset exported from each effect and imported into a fresh one of the
// same kind gives the exporter's state bytes, which differ from a fresh
// one's wherever the effect has something to keep.
TEST(MoreEffectsState, ExportedPresetsImportToTheSameStateBytes)
{
    registerMoreEffects();
    testsupport::TemporaryFolder folder;
    EngineProcessorFactory factory(nullptr, nullptr);
    for (const Effect& effect : allTen)
    {
        SCOPED_TRACE(effect.name);
        auto original = factory.createProcessor(effect.id);
        ASSERT_NE(original, nullptr);
        EXPECT_EQ(original->getName(), effect.name);
        const auto fresh = stateBytes(*factory.createProcessor(effect.id));
        moveEveryParameter(*original, 0.37f);
        const auto element = giveCustomData(*original);
        const auto bytes = stateBytes(*original);
        ASSERT_FALSE(bytes.empty());
        EXPECT_TRUE(holds(bytes, element)) << "the state keeps the custom data";
        if (effect.id != ids::RecoverProcessor)
        {
            EXPECT_NE(bytes, fresh) << "nothing was set";
        }

        auto* exporter = dynamic_cast<ProcessorSettingsManager*>(original.get());
        ASSERT_NE(exporter, nullptr);
        const juce::File preset(folder.file(std::string(effect.name) + ".preset"));
        ASSERT_TRUE(exporter->exportToPresetFile(preset, true));
        auto imported = factory.createProcessor(effect.id);
        auto* importer = dynamic_cast<ProcessorSettingsManager*>(imported.get());
        ASSERT_NE(importer, nullptr);
        importer->importFromPresetFile(preset, effect.name, false);
        EXPECT_EQ(stateBytes(*imported), bytes);
    }
}

// Remix, Rotate Phase, Time Stretch, Transpose, Reference Canceller and
// Doderedo in one chain: saved, loaded and saved again to the same bytes,
// each member back as its own kind with its settings.
TEST(MoreEffectsState, AChainOfTheSixChainEffectsComesBackByteForByte)
{
    registerMoreEffects();
    EngineProcessorFactory factory(nullptr, nullptr);
    const UUID six[] = {ids::RemixProcessor,     ids::RotatePhaseProcessor,        ids::TimeStretchProcessor,
                        ids::TransposeProcessor, ids::ReferenceCancellerProcessor, ids::DoderedoProcessor};
    auto chain = std::make_shared<CompositeAudioProcessor>();
    chain->setProcessorFactory(&factory);
    std::vector<std::vector<uint8_t>> members;
    for (const UUID& id : six)
    {
        auto p = factory.createProcessor(id);
        ASSERT_NE(p, nullptr);
        moveEveryParameter(*p, 0.61f);
        const auto element = giveCustomData(*p);
        members.push_back(stateBytes(*p));
        EXPECT_TRUE(holds(members.back(), element));
        chain->addProcessor(-1, p);
    }
    const auto bytes = stateBytes(*chain);
    ASSERT_FALSE(bytes.empty());

    auto loaded = std::make_shared<CompositeAudioProcessor>();
    loaded->setProcessorFactory(&factory);
    ASSERT_TRUE(loadBytes(*loaded, bytes));
    ASSERT_EQ(loaded->getNumOfProcessors(), 6);
    for (int i = 0; i < 6; ++i)
    {
        SCOPED_TRACE(i);
        const auto member = loaded->getProcessor(i);
        ASSERT_NE(member, nullptr);
        EXPECT_EQ(member->getUniqueIdentifier(), six[i]);
        EXPECT_EQ(stateBytes(*member), members[size_t(i)]);
    }
    EXPECT_EQ(stateBytes(*loaded), bytes);
}

// A preset whose interval the list does not hold (-3) selects no item of the
// panel's interval list; one it holds selects that item again.
TEST(MoreEffectsState, ATransposePresetOutsideTheIntervalListSelectsNoItem)
{
    juce::ScopedJuceInitialiser_GUI gui;
    testsupport::TemporaryFolder folder;
    TransposeProcessor transpose;
    transpose.setParameterValue(TransposeProcessor::Interval, 4.0f);
    std::unique_ptr<juce::Component> panel(transpose.createUserInterface());
    ASSERT_NE(panel, nullptr);
    juce::ComboBox* combo = nullptr;
    for (auto* child : panel->getChildren())
        if (child->getName() == "intervalCombo")
            combo = dynamic_cast<juce::ComboBox*>(child);
    ASSERT_NE(combo, nullptr);
    auto* ui = dynamic_cast<ProcessorUI*>(panel.get());
    ASSERT_NE(ui, nullptr);
    EXPECT_EQ(combo->getSelectedItemIndex(), 4);

    const auto presetWith = [&](float interval) {
        TransposeProcessor other;
        other.setParameterValue(TransposeProcessor::Interval, interval);
        const juce::File file(folder.file("transpose" + std::to_string(int(interval)) + ".preset"));
        EXPECT_TRUE(other.exportToPresetFile(file, true));
        return file;
    };
    transpose.importFromPresetFile(presetWith(-3.0f), "down", false);
    ASSERT_EQ(transpose.getParameterValue(TransposeProcessor::Interval), -3.0f);
    ui->updateParameterControls();
    EXPECT_EQ(combo->getSelectedId(), 0);
    EXPECT_EQ(combo->getSelectedItemIndex(), -1);
    transpose.importFromPresetFile(presetWith(7.0f), "fifth", false);
    ui->updateParameterControls();
    EXPECT_EQ(combo->getSelectedItemIndex(), 7);
}
} // namespace velk::audio
