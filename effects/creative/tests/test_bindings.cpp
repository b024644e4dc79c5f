// The seven bindings as the rest of the program stores them: creation by
// identifier, names, parameter tables, panels, state and preset round trips,
// chains and duplicates; and invert's own processing.
#include "support/CreativeTestSupport.h"

#include "core/Localization.h"
#include "core/Range.h"
#include "core/audio/CompositeAudioProcessor.h"
#include "core/tests/support/TemporaryFolder.h"
#include "effects/creative/CreativeEffects.h"
#include "effects/creative/DitherProcessor.h"
#include "effects/creative/FadeProcessor.h"
#include "effects/creative/HarmonizeProcessor.h"
#include "effects/creative/InvertProcessor.h"
#include "effects/creative/ModulateProcessor.h"
#include "effects/creative/NormalizeProcessor.h"
#include "effects/creative/SpindraProcessor.h"
#include "engine/ProcessorFactory.h"
#include "engine/ProcessorIdentifiers.h"
#include "ui/panels/ProcessorSettingsManager.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <gtest/gtest.h>

#include <functional>

namespace velk::audio
{
namespace
{
using namespace creativetest;

struct Param
{
    std::string name;
    std::string unit;
    float minimum, maximum, defaultValue;
    // Not compared for plain switches; see the condition in the table test.
    int decimals;
};

// One row for each binding. The rows stand in the order of registration, which the first test
// checks, and the chain test uses the same order for its positions.
struct Binding
{
    UUID id;
    std::string name;
    // Whether the display name goes through the translator.
    bool translated;
    std::function<bool(BaseAudioProcessor*)> isClass;
    std::vector<Param> params;
    // Values other than the defaults, by index.
    std::vector<std::pair<int, float>> changes;
};

// Serves as the isClass entry of a row. A null pointer gives false.
template <typename T>
bool is(BaseAudioProcessor* p)
{
    return dynamic_cast<T*>(p) != nullptr;
}

std::vector<Param> harmonizerTable()
{
    // Six groups of four voices, then two shared parameters: 6 * 4 + 2 = 26. The index is 4 *
    // group + voice, so the fine tuning of voice 1 is 12 + 1 = 13, the entry that the harmonizer's
    // changes set to -25.
    std::vector<Param> table(26);
    for (int v = 0; v < 4; ++v)
    {
        const std::string n = std::to_string(v);
        // The first voice is the only one that starts switched on.
        table[size_t(v)] = {"EnableVoice" + n, "", 0, 1, v == 0 ? 1.0f : 0.0f, 0};
        table[size_t(4 + v)] = {"TransposeInterval" + n, "", 0, 12, 0, 0};
        table[size_t(8 + v)] = {"TransposeDirection" + n, "", 0, 1, 0, 0};
        table[size_t(12 + v)] = {"FineTuning" + n, "", -100, 100, 0, 0};
        table[size_t(16 + v)] = {"Volume" + n, "", -48, 12, 0, 0};
        table[size_t(20 + v)] = {"Pan" + n, "", -100, 100, 0, 0};
    }
    table[24] = {"MaintainTimbre", "", 0, 1, 1, 0};
    table[25] = {"TimbreSmoothing", "Hz", 10, 2000, 500, 1};
    return table;
}

const std::vector<Binding>& bindings()
{
    namespace ids = processor_ids;
    const std::string mu = "\xce\xbcs";
    // Built on the first call and shared by the later ones, so the returned reference stays valid.
    // The changed values lie within their ranges and differ from the defaults, so a value lost on
    // the way shows up as a default. Those with decimals, such as -61.25, are exact in binary.
    static const std::vector<Binding> table = {
        {ids::InvertProcessor, "Invert", true, is<InvertProcessor>, {}, {}},
        {ids::FadeProcessor,
         "Fade",
         false,
         is<FadeProcessor>,
         {{"FadeFunction", "", 1, 6, 1, 0}, {"FadeDirection", "", 0, 1, 1, 0}, {"Range", "dB", -112, 0, -40, 2}},
         {{0, 4}, {1, 0}, {2, -61.25f}}},
        {ids::NormalizeProcessor,
         "Normalize",
         false,
         is<NormalizeProcessor>,
         {{"TargetLevel", "dB", -48, 6, -23, 2},
          {"MeasurementMethod", "", 0, 4, 0, 0},
          {"EnableAbsoluteGate", "", 0, 1, 1, 0},
          {"AbsoluteGateThreshold", "dB", -112, -48, -70, 1},
          {"EnableRelativeGate", "", 0, 1, 1, 0},
          {"RelativeGateThreshold", "dB", -48, 0, -10, 1}},
         {{0, -14.5f}, {1, 3}, {2, 0}, {3, -80.5f}, {4, 0}, {5, -20}}},
        {ids::DitherProcessor,
         "Dither",
         false,
         is<DitherProcessor>,
         {{"Target resolution", "bits", 8, 24, 16, 0},
          {"Maximum noise-shaping level", "dB", 0, 48, 24, 1},
          {"Dither level", "%", 0, 100, 100, 1},
          {"Filter length", "ms", 0.1f, 5, 1, 2},
          {"Noise shaping", "", 0, 1, 1, 0}},
         {{0, 18}, {1, 12.5f}, {2, 50}, {3, 2.25f}, {4, 0}}},
        {ids::SpindraProcessor,
         "Spindra",
         false,
         is<SpindraProcessor>,
         {{"Filter mode", "", 0, 1, 1, 0},
          {"Output level", "dB", -24, 24, 0, 1},
          {"T1", mu, 0, 10000, 3180, 1},
          {"T2", mu, 0, 10000, 318, 1},
          {"T3", mu, 0, 10000, 75, 1}},
         {{0, 0}, {1, 6.5f}, {2, 3000}, {3, 450.5f}, {4, 50}}},
        {ids::ModulateProcessor,
         "Modulate",
         false,
         is<ModulateProcessor>,
         {{"DryLevel", "dB", -60, 6, 0, 2},
          {"EffectLevel", "dB", -60, 6, 0, 2},
          {"EffectMode", "", 0, 1, 0, 0},
          {"ModulationShape", "", 1, 3, 1, 0},
          {"ModulationDepth", "%", 0, 100, 20, 1},
          {"ModulationFrequency", "Hz", 0.1f, 10, 1, 2},
          {"DelayTime", "ms", 0, 100, 0, 1}},
         {{0, -3.25f}, {1, -6}, {2, 1}, {3, 3}, {4, 55.5f}, {5, 2.5f}, {6, 12.5f}}},
        {ids::HarmonizeProcessor,
         "Harmonize",
         false,
         is<HarmonizeProcessor>,
         harmonizerTable(),
         {{1, 1}, {5, 7}, {9, 1}, {13, -25}, {17, -6}, {21, 40}, {24, 0}, {25, 800}}},
    };
    return table;
}

std::shared_ptr<BaseAudioProcessor> create(const UUID& id)
{
    registerCreativeEffects();
    // Each call gives a new instance at its defaults, so the tests do not share settings.
    return EngineProcessorFactory(nullptr, nullptr).createProcessor(id);
}

void applyChanges(BaseAudioProcessor& p, const Binding& b)
{
    for (const auto& [index, value] : b.changes)
        p.setParameterValue(index, value);
}

// Used by the tests that create panels. JUCE is started for each test before its body runs and
// shut down after the body's own objects are gone.
class BindingTable : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;
};
} // namespace

TEST_F(BindingTable, CreatedByIdentifierWithTheirNamesAndParameterTables)
{
    std::vector<UUID> tabled;
    for (const auto& b : bindings())
        tabled.push_back(b.id);
    // The echo, the chorus and the two reverbs, registered after these, are
    // tabled in their own tests.
    const auto& ids = getCreativeEffectIds();
    // Seven tabled effects and four others make 11. This check is fatal because the next one steps
    // seven places into the list and must not run past its end.
    ASSERT_EQ(ids.size(), tabled.size() + 4);
    // Compares the order as well as the members: the tabled effects have to be the first ones
    // registered.
    EXPECT_EQ(tabled, std::vector<UUID>(ids.begin(), ids.begin() + std::ptrdiff_t(tabled.size())))
        << "every registered effect is in the table";
    for (const auto& b : bindings())
    {
        SCOPED_TRACE(b.name);
        auto p = create(b.id);
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(b.isClass(p.get()));
        EXPECT_EQ(p->getUniqueIdentifier(), b.id);
        EXPECT_EQ(p->getName(), b.name);
        // Every binding reaches its settings side from the processor pointer.
        auto* settings = dynamic_cast<ProcessorSettingsManager*>(p.get());
        // A cast from one base class of the object to another, which works only if the concrete
        // class has both.
        ASSERT_NE(settings, nullptr);
        // Fatal, so that the loop below does not ask for parameters that are not there.
        ASSERT_EQ(p->getNumOfParameters(), int(b.params.size()));
        for (int i = 0; i < int(b.params.size()); ++i)
        {
            const Param& expected = b.params[size_t(i)];
            const auto d = p->getParameterDescription(i);
            SCOPED_TRACE(expected.name);
            EXPECT_EQ(d.name, expected.name);
            EXPECT_EQ(d.unit, expected.unit);
            EXPECT_FLOAT_EQ(d.minValue, expected.minimum);
            EXPECT_FLOAT_EQ(d.maxValue, expected.maximum);
            EXPECT_FLOAT_EQ(d.defaultValue, expected.defaultValue);
            // A new instance has to stand at the default that its description names.
            EXPECT_FLOAT_EQ(p->getParameterValue(i), expected.defaultValue);
            // Decimals say nothing about an on/off switch, so a range of 0 to 1 without a unit is
            // passed over, such as EnableVoice0. Range, from -112 to 0 dB, is held to its 2
            // places.
            if (expected.maximum - expected.minimum > 1.0f || d.unit.size() > 0)
                EXPECT_EQ(d.numDecimalPlaces, expected.decimals);
        }
        // Only invert has no panel and no presets.
        const bool hasPanel = b.id != processor_ids::InvertProcessor;
        EXPECT_EQ(p->hasUserInterface(), hasPanel);
        // The caller owns the created panel. For invert the pointer is null, which the next check
        // expects.
        std::unique_ptr<juce::Component> panel(p->createUserInterface());
        EXPECT_EQ(panel != nullptr, hasPanel);
        if (panel != nullptr)
            EXPECT_EQ(panel->getName().toStdString(), b.name);
        // A default juce::File stands for having no preset folder.
        EXPECT_EQ(settings->getUserPresetDirectory() != juce::File(), hasPanel);
    }

    // With a translator, only invert's name changes.
    localization::initTranslation([](const std::string& text) { return "<" + text + ">"; });
    // Makes new instances while the translator is set: invert is then called "<Invert>", while
    // Fade stays "Fade".
    for (const auto& b : bindings())
        EXPECT_EQ(create(b.id)->getName(), b.translated ? "<" + b.name + ">" : b.name);
    // Takes the translator out again, so that later tests in the same program see the plain names.
    // The checks in between are not fatal, so this line is reached even when one of them fails.
    localization::initTranslation({});
}

TEST_F(BindingTable, StatesPresetsChainsAndDuplicatesKeepEveryValue)
{
    testsupport::TemporaryFolder folder("velk-creative");
    registerCreativeEffects();
    // Declared before the chain that is given its address, so it outlives that chain.
    EngineProcessorFactory factory(nullptr, nullptr);
    CompositeAudioProcessor chain;
    chain.setProcessorFactory(&factory);
    for (const auto& b : bindings())
    {
        SCOPED_TRACE(b.name);
        auto p = create(b.id);
        applyChanges(*p, b);
        for (const auto& [index, value] : b.changes)
            EXPECT_FLOAT_EQ(p->getParameterValue(index), value) << index;

        // Save, load into a new instance, save again: the same bytes.
        const auto saved = stateBytes(*p);
        // stateBytes gives an empty vector for a failed save, and two failed saves would otherwise
        // compare as equal.
        ASSERT_FALSE(saved.empty());
        auto restored = create(b.id);
        ASSERT_TRUE(loadBytes(*restored, saved));
        EXPECT_EQ(stateBytes(*restored), saved);

        // Presets: exported, imported and exported again to an equal file,
        // under a folder named after the effect.
        if (auto* settings = dynamic_cast<ProcessorSettingsManager*>(p.get());
            b.id != processor_ids::InvertProcessor)
        {
            // The effect's name is on the folder above the returned one.
            EXPECT_EQ(settings->getUserPresetDirectory().getParentDirectory().getFileName().toStdString(), b.name);
            const juce::File first(folder.file(b.name + "1.preset")), second(folder.file(b.name + "2.preset"));
            ASSERT_TRUE(settings->exportToPresetFile(first, true));
            auto imported = create(b.id);
            auto* importedSettings = dynamic_cast<ProcessorSettingsManager*>(imported.get());
            importedSettings->importFromPresetFile(first, {}, false);
            ASSERT_TRUE(importedSettings->exportToPresetFile(second, true));
            // Equal text shows that the file survives a round trip, and the state comparison after
            // it shows that the values really reached the new instance.
            EXPECT_EQ(first.loadFileAsString(), second.loadFileAsString());
            EXPECT_EQ(stateBytes(*imported), saved);
        }

        // A duplicate keeps the state and the properties.
        p->setProperty(3, Variant(velk::types::Range<long long>{100, 900}), false);
        p->setProperty(8200, Variant(int32_t(5)), false);
        auto copy = factory.duplicateProcessor(p);
        ASSERT_NE(copy, nullptr);
        EXPECT_TRUE(b.isClass(copy.get()));
        EXPECT_EQ(stateBytes(*copy), saved);
        EXPECT_EQ(copy->getProperty<velk::types::Range<long long>>(3, {}).end, 900);
        EXPECT_EQ(copy->getProperty<int32_t>(8200, 0), 5);

        // An index of -1 appends, so the chain ends up in table order. The chain shares ownership
        // of the processor, which lives on after this turn of the loop.
        chain.addProcessor(-1, p);
    }
    const auto chainBytes = stateBytes(chain);
    CompositeAudioProcessor loaded;
    // The chain needs the factory before it loads, since it has to create its processors from the
    // identifiers in the bytes.
    loaded.setProcessorFactory(&factory);
    ASSERT_TRUE(loadBytes(loaded, chainBytes));
    // One for each row of the table, and fatal because the loop below asks for seven processors.
    ASSERT_EQ(loaded.getNumOfProcessors(), 7);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(loaded.getProcessor(i)->getUniqueIdentifier(), bindings()[size_t(i)].id);
    // The loop above compares kinds and order; equal bytes also cover the changed values inside
    // each processor.
    EXPECT_EQ(stateBytes(loaded), chainBytes);
}

TEST(InvertEffect, NegatesEveryChannelAndTwiceGivesTheInputBack)
{
    InvertProcessor invert;
    for (const int channels : {1, 3, 8})
    {
        Signal32 block(channels, 37);
        // The values differ from channel to channel, so mixed-up channels would be noticed. Sample
        // 5 is zero in all of them, for the sign check below.
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < 37; ++i)
                block.getWritePointer(c)[i] = i == 5 ? 0.0f : 0.01f * float(i - 18 + c);
        const Signal32 once = invert.process(block, false);
        ASSERT_EQ(once.getNumOfChannels(), channels);
        ASSERT_EQ(once.getNumOfSamples(), 37);
        // The result needs its own buffer, or the input would be overwritten.
        EXPECT_NE(once.getData(), block.getData());
        // An ordinary comparison takes 0 and -0 as equal, so the sign bit is read directly.
        EXPECT_TRUE(std::signbit(once.getReadPointer(0)[5])) << "zero becomes negative zero";
        const Signal32 twice = invert.process(once, false);
        // Compares bits and not values, so the zero at sample 5 has to come back as positive zero.
        for (int c = 0; c < channels; ++c)
            EXPECT_EQ(std::memcmp(twice.getReadPointer(c), block.getReadPointer(c), 37 * sizeof(float)), 0);
        EXPECT_EQ(block.getReadPointer(0)[0], 0.01f * -18.0f) << "the input stays";
        // Bypassed: the same buffer.
        EXPECT_EQ(invert.process(block, true).getData(), block.getData());
    }
    // A block without samples goes through and keeps its channel count.
    const Signal32 none = invert.process(Signal32(2, 0), false);
    EXPECT_EQ(none.getNumOfChannels(), 2);
    EXPECT_EQ(none.getNumOfSamples(), 0);
}
} // namespace velk::audio
