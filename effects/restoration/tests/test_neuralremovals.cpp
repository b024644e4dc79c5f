// The neural removal bindings without a window: identity of each binding,
// the keep mask against its complement, the dialogue extraction's model
// versions, its preferences and saved state, a missing model, and the rows
// of the processor factory.
#include "core/PropertyRepresentations.h"
#include "core/files/MemoryStream.h"
#include "core/tests/support/ScopedGuards.h"
#include "core/tests/support/TemporaryFolder.h"
#include "dsp/neural/removal/BaseRNAUI.h"
#include "dsp/neural/removal/tests/support/CaughtWarnings.h"
#include "dsp/neural/removal/tests/support/RemovalTestModels.h"
#include "effects/restoration/NeuralRemovalEffects.h"
#include "effects/restoration/RestorationEffects.h"
#include "engine/ProcessorFactory.h"
#include "engine/ProcessorIdentifiers.h"

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace velk;
using namespace velk::audio;
using removaltest::MaskModel;
using removaltest::ModelHome;

namespace
{
constexpr double rate = 48000.0;

// Lower-case pairs separated by spaces, the form the identifiers have in the table below.
std::string hexOf(const std::array<uint8_t, 16>& bytes)
{
    std::string text;
    // Two digits, a space and the terminating zero fill the four characters exactly.
    char digits[4];
    for (const auto b : bytes)
    {
        std::snprintf(digits, sizeof digits, "%02x ", b);
        text += digits;
    }
    // Removes the space after the last pair. The array has sixteen elements, so the text is not
    // empty here.
    text.pop_back();
    return text;
}

// Turns a mask M into 1 - M value by value: 0.9 becomes about 0.1.
std::vector<float> complementOf(const std::vector<float>& mask)
{
    std::vector<float> out;
    for (const float m : mask)
        out.push_back(1.0f - m);
    return out;
}

// One value for each bin of each channel, 258 for 129 bins and two channels.
std::vector<float> constantMask(int bins, int channels, float value)
{
    return std::vector<float>(size_t(bins * channels), value);
}

// The processor's output over the seeded blocks, concatenated per channel.
std::vector<float> render(BaseAudioProcessor& p)
{
    // Setting the format and resetting on each call lets the same processor be rendered repeatedly
    // from the same start. The blocks are seeded, so any two results can be compared sample by
    // sample.
    EXPECT_TRUE(p.setFormat(AudioFormat(2, rate), AudioFormat(2, rate)));
    p.reset();
    std::vector<float> out;
    for (const auto& block : removaltest::noiseBlocks(40, 500, 7))
    {
        const Signal32 y = p.process(block, false);
        for (int c = 0; c < y.getNumOfChannels(); ++c)
            out.insert(out.end(), y.getReadPointer(c), y.getReadPointer(c) + y.getNumOfSamples());
    }
    return out;
}

// Different sizes are reported as a failure, but the common part is still compared, so no element
// is read past the end. Two empty vectors give 0.
float largestDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    EXPECT_EQ(a.size(), b.size());
    float worst = 0.0f;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        worst = std::max(worst, std::fabs(a[i] - b[i]));
    return worst;
}

std::vector<uint8_t> stateOf(BaseAudioProcessor& p)
{
    auto stream = std::make_shared<files::MemoryStream>();
    EXPECT_TRUE(p.saveState(stream));
    return stream->toVector();
}

// One row of expectations per effect. The tests loop over these rows, so a new binding is covered
// by adding a row.
struct Binding
{
    const char* className;
    const char* name;
    // The file a new instance loads. For the partner row this is the file of model id 0.
    const char* modelFile;
    const char* identifierBytes;
    // True where the processor uses 1 - M of what its model delivers, so the tests install the
    // complement for it.
    bool complement;
    // Set for the extraction alone, which has several model files and a property to choose between
    // them.
    bool partner;
    std::function<std::unique_ptr<BaseRNAProcessor>()> make;
};

// Gives every processor type a maker with the same signature, so that all of them fit the make
// member.
template <typename T>
std::unique_ptr<BaseRNAProcessor> makeOf()
{
    return std::make_unique<T>();
}

const std::vector<Binding>& bindings()
{
    // Built on the first call and kept, so references to rows stay valid and the distance of a row
    // from data() is its index.
    static const std::vector<Binding> list = {
        {"velk::audio::PettroProcessor", "Pettro", "Pettro.rna", "69 33 6f 67 dc a9 6a 40 b0 60 c4 c9 03 e8 82 a5",
         false, false, makeOf<PettroProcessor>},
        {"velk::audio::ZandorProcessor", "Zandor:Dialogue", "Zandor.rna",
         "7c 29 02 19 4f 25 12 45 b9 96 98 ee 0b ef ca 35", true, false, makeOf<ZandorProcessor>},
        {"velk::audio::PlodraProcessor", "Plodra:Dialogue", "Plodra.rna",
         "14 9f 1f a2 66 48 5a 4d 93 d3 ac 07 78 c0 8f fc", true, false, makeOf<PlodraProcessor>},
        {"velk::audio::CaspelProcessor", "Caspel:Dialogue", "Caspel.rna",
         "94 3d 77 09 5a e2 d9 40 bd 99 e0 71 b0 dd 95 3a", true, false, makeOf<CaspelProcessor>},
        {"velk::audio::FendraProcessor", "Fendra:Dialogue", "Fendra.rna",
         "d4 25 1f 0d 13 34 75 48 ba 63 76 d9 59 19 35 69", true, false, makeOf<FendraProcessor>},
        {"velk::audio::ExtractProcessor", "Parvex", "Parvex1_5_0.rna",
         "a2 a4 d6 5a 27 d1 82 4e ad 17 8b 6d c2 ab e3 c6", false, true, makeOf<ExtractProcessor>},
    };
    return list;
}

class NeuralRemovals : public ::testing::Test
{
protected:
    // Every model file of the bindings, the extraction versions with id 1.
    void installAll(const std::vector<float>& mask)
    {
        // Each processor gets the mask in the sense it expects: 1 - M where it takes the
        // complement, M otherwise. All bindings then keep the same parts of the signal.
        for (const auto& b : bindings())
            if (!b.partner)
                home.install(b.modelFile, removaltest::maskModelBytes(MaskModel {}, b.complement ? complementOf(mask) : mask));
        MaskModel extraction;
        // The extraction takes only models with id 1; a file with id 7 is refused in the test of
        // the versions.
        extraction.modelId = 1;
        for (const int id : {0, 1, 2, 3})
            home.install(ExtractProcessor::modelFileOf(id), removaltest::maskModelBytes(extraction, mask));
    }

    testsupport::TemporaryFolder folder {"velk-neuralremovals"};
    testsupport::ScopedEnvironmentVariable config {"XDG_CONFIG_HOME", folder.file("config")};
    ModelHome home;
    // Declared before the object that is given a reference to it, so the list is still there when
    // that object is destroyed.
    std::vector<std::string> warnings;
    removaltest::CaughtWarnings caught{warnings};
};

TEST_F(NeuralRemovals, EachBindingHasItsIdentityParametersAndPanel)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    // The models have to be in place before any processor is made, because a missing one is
    // already reported by the constructor.
    installAll(removaltest::testMask(129, 2));
    registerRestorationEffects();
    EngineProcessorFactory factory(nullptr, nullptr);
    for (const auto& b : bindings())
    {
        SCOPED_TRACE(b.name);
        // The instance from make() only tells the identifier. The one tested comes from the
        // factory, which proves that the effect was registered.
        auto created = factory.createProcessor(b.make()->getUniqueIdentifier());
        auto* p = dynamic_cast<BaseRNAProcessor*>(created.get());
        ASSERT_NE(p, nullptr);
        // The identifier table is looked up separately, so class name and display name there have
        // to agree with the processor itself.
        const auto* row = findProcessorIdentifierRow(p->getUniqueIdentifier());
        ASSERT_NE(row, nullptr);
        EXPECT_STREQ(row->className, b.className);
        EXPECT_EQ(p->getName(), b.name);
        EXPECT_EQ(p->getName(), row->displayName);
        EXPECT_EQ(hexOf(p->getUniqueIdentifier().getBytes()), b.identifierBytes);
        EXPECT_EQ(p->getNumOfParameters(), 16);
        EXPECT_EQ(p->isQuavixCollaboration(), b.partner);
        EXPECT_EQ(p->getMaskComplement(), b.complement);
        // Only the file name is compared, since the folder is a temporary one.
        EXPECT_EQ(std::filesystem::path(p->getModelPath()).filename().string(), b.modelFile);
        EXPECT_TRUE(p->setFormat(AudioFormat(2, rate), AudioFormat(2, rate)));
        ASSERT_TRUE(p->hasUserInterface());
        // The panel is owned here and declared after the processor, so it is destroyed before the
        // processor that made it.
        std::unique_ptr<juce::Component> panel(p->createUserInterface());
        ASSERT_NE(dynamic_cast<BaseRNAUI*>(panel.get()), nullptr);
        EXPECT_EQ(panel->getWidth(), 784);
        EXPECT_EQ(panel->getHeight(), 368);
    }
    EXPECT_TRUE(warnings.empty());
}

// Fresh instances share the base defaults; only the mask handling differs:
// a binding given the model 1 - M sounds like the bird-song removal given M.
TEST_F(NeuralRemovals, ComplementBindingsGivenOneMinusTheMaskSoundLikeTheKeepMask)
{
    const auto mask = removaltest::testMask(129, 2);
    installAll(mask);
    PettroProcessor pettro;
    const auto reference = render(pettro);
    // Makes sure that the reference is not close to silence. Otherwise bindings without any output
    // would pass the comparison below.
    EXPECT_GT(largestDifference(reference, std::vector<float>(reference.size(), 0.0f)), 0.05f);
    for (const auto& b : bindings())
    {
        SCOPED_TRACE(b.name);
        auto p = b.make();
        // Equal sound can be expected only with equal parameters, so the defaults are compared
        // first.
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(p->getParameterValue(i), pettro.getParameterValue(i)) << i;
        // A small tolerance is needed because 1 - (1 - M) is not always exactly M in float.
        EXPECT_LT(largestDifference(render(*p), reference), 1e-6f);
    }
}

TEST_F(NeuralRemovals, ModelVersionsFollowTheModelIdProperty)
{
    // Each version has a mask of its own, so the output tells which is loaded.
    const int bins = 129;
    MaskModel extraction;
    extraction.modelId = 1;
    const float level[4] = {0.9f, 0.7f, 0.5f, 0.3f};
    for (const int id : {0, 1, 2, 3})
        home.install(ExtractProcessor::modelFileOf(id),
                     removaltest::maskModelBytes(extraction, constantMask(bins, 2, level[id])));
    auto loaded = [](ExtractProcessor& p) { return std::filesystem::path(p.getModelPath()).filename().string(); };

    ExtractProcessor p;
    // The fallback of -99 would appear if the property had no stored value, so 0 is really its
    // initial setting.
    EXPECT_EQ(p.getProperty<int>(ExtractProcessor::modelIdProperty, -99), 0);
    EXPECT_EQ(loaded(p), "Parvex1_5_0.rna");
    const auto latest = render(p);
    // Values outside 0 to 3 fall back to the file of id 0. Each of them, 7 and -1, follows a step
    // with another version, so the fallback has to change the file and cannot pass by leaving it
    // alone.
    const struct
    {
        int value;
        const char* file;
    } cases[] = {{2, "Parvex1_1_0.rna"}, {7, "Parvex1_5_0.rna"}, {1, "Parvex1_2_0.rna"},
                 {-1, "Parvex1_5_0.rna"}, {3, "Parvex1_0_0.rna"}, {0, "Parvex1_5_0.rna"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.value);
        p.setProperty(ExtractProcessor::modelIdProperty, c.value, true);
        EXPECT_EQ(loaded(p), c.file);
    }
    // After all the switches the output is that of the start again, so the model itself came back
    // and not only its path.
    EXPECT_LT(largestDifference(render(p), latest), 1e-6f);

    // The same value stored again reads the file again.
    p.setProperty(ExtractProcessor::modelIdProperty, 2, true);
    const auto first = render(p);
    // The file of version 2 is replaced while it is in use, its mask going from 0.5 to 0.1. The
    // path stays the same, so only the sound can tell whether it was read again.
    home.install("Parvex1_1_0.rna", removaltest::maskModelBytes(extraction, constantMask(bins, 2, 0.1f)));
    p.setProperty(ExtractProcessor::modelIdProperty, 2, true);
    EXPECT_GT(largestDifference(render(p), first), 1e-3f) << "the second store loaded the new file";
    const auto second = render(p);

    // A value of another type throws nothing and keeps the model.
    EXPECT_NO_THROW(p.setProperty(ExtractProcessor::modelIdProperty, std::string("2"), true));
    EXPECT_NO_THROW(p.setProperty(ExtractProcessor::modelIdProperty, 2.0, true));
    EXPECT_NO_THROW(p.setProperty(ExtractProcessor::modelIdProperty, Variant(), true));
    EXPECT_EQ(loaded(p), "Parvex1_1_0.rna");
    EXPECT_LT(largestDifference(render(p), second), 1e-6f);
    EXPECT_TRUE(warnings.empty());

    // A file of another model id is refused with the base's warning.
    MaskModel seven = extraction;
    seven.modelId = 7;
    home.install("Parvex1_0_0.rna", removaltest::maskModelBytes(seven));
    p.setProperty(ExtractProcessor::modelIdProperty, 3, true);
    // The refused model leaves the processor without a usable one, so it takes no format.
    EXPECT_FALSE(p.setFormat(AudioFormat(2, rate), AudioFormat(2, rate)));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("Parvex1_0_0.rna"), std::string::npos) << warnings[0];
}

TEST_F(NeuralRemovals, ExtractionPreferencesAndPersistentProperty)
{
    installAll(removaltest::testMask(129, 2));
    ExtractProcessor p;
    std::vector<std::shared_ptr<BasePropertyRepresentation>> rows;
    p.getPreferencesProperties(rows);
    // A header and the choice, in this order; the checks below go by position.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]->getType(), BasePropertyRepresentation::Header);
    EXPECT_EQ(rows[0]->getLabel(), "Processing Settings");
    auto* choice = dynamic_cast<MultipleChoiceRepresentation<int>*>(rows[1].get());
    ASSERT_NE(choice, nullptr);
    EXPECT_EQ(choice->getPropertyId(), ExtractProcessor::modelIdProperty);
    EXPECT_EQ(choice->getLabel(), "Deep learning model");
    ASSERT_EQ(choice->getNumChoices(), 4);
    const char* texts[] = {"Lastest version", "Version 1.2.x", "Version 1.1.x", "Version 1.0.x"};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(std::get<1>(choice->getChoices()[size_t(i)]), texts[i]);
        EXPECT_EQ(std::get<0>(choice->getChoices()[size_t(i)]).getReference<int>(), i);
        // Choices are counted from 1 and the stored values from 0, so choice 3 stores 2 and loads
        // the file of version 2.
        ASSERT_TRUE(choice->applyChoice(&p, i + 1));
        EXPECT_EQ(p.getProperty<int>(ExtractProcessor::modelIdProperty, -1), i);
        EXPECT_EQ(std::filesystem::path(p.getModelPath()).filename().string(), ExtractProcessor::modelFileOf(i));
    }
    std::vector<std::pair<int, std::string>> keys;
    p.getPersistentProperties(keys);
    ASSERT_EQ(keys.size(), 1u);
    // Number and name are what the saved setting is found by, so both have to stay as they are.
    EXPECT_EQ(keys[0], (std::pair<int, std::string>(8192, "ModelID")));

    // The other bindings add nothing.
    PettroProcessor pettro;
    // Emptied so that whatever is found afterwards comes from the second processor.
    rows.clear();
    keys.clear();
    pettro.getPreferencesProperties(rows);
    pettro.getPersistentProperties(keys);
    EXPECT_TRUE(rows.empty());
    EXPECT_TRUE(keys.empty());
}

// States hold the 16 values and nothing else; the model version is not in
// them. State and preset round trips give the same bytes, and a factory copy
// processes like its source.
TEST_F(NeuralRemovals, StatesPresetsAndCopies)
{
    installAll(removaltest::testMask(129, 2));
    registerRestorationEffects();
    EngineProcessorFactory factory(nullptr, nullptr);
    for (const auto& b : bindings())
    {
        SCOPED_TRACE(b.name);
        auto source = factory.createProcessor(b.make()->getUniqueIdentifier());
        ASSERT_NE(source, nullptr);
        const auto defaults = stateOf(*source);
        for (int i = 0; i < 16; ++i)
        {
            float lo = 0.0f, hi = 0.0f;
            source->getParameterRange(i, lo, hi);
            // Each parameter gets its own fraction of its range, from 3/23 for the first to 18/23
            // for the last. None lies at an end of the range, and values that were swapped between
            // parameters would show.
            source->setParameterValue(i, lo + (hi - lo) * float(i + 3) / 23.0f);
        }
        source->setParameterValue(BaseRNAProcessor::SoloNoiseIndex, 0.0f);
        const auto state = stateOf(*source);
        EXPECT_EQ(state.size(), defaults.size()) << "no custom data";
        if (b.partner)
        {
            source->setProperty(ExtractProcessor::modelIdProperty, 2, true);
            EXPECT_EQ(stateOf(*source), state) << "the model version is not in the state";
            // Back to the default version, the one a new instance loads, before the copy is
            // compared by sound.
            source->setProperty(ExtractProcessor::modelIdProperty, 0, true);
        }

        auto restored = b.make();
        ASSERT_TRUE(restored->loadState(std::make_shared<files::MemoryStream>(state.data(), int(state.size()))));
        EXPECT_EQ(stateOf(*restored), state);

        // The row's index makes the file name, so each binding writes a preset of its own; some
        // display names contain a colon.
        const juce::File preset(folder.file(std::string("preset-") + std::to_string(&b - bindings().data())));
        ASSERT_TRUE(dynamic_cast<BaseRNAProcessor&>(*source).exportToPresetFile(preset, true));
        auto fromPreset = b.make();
        // The outcome of the import is judged by the state compared next.
        fromPreset->importFromPresetFile(preset, {}, false);
        EXPECT_EQ(stateOf(*fromPreset), state);

        auto copy = factory.duplicateProcessor(source);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->getUniqueIdentifier(), source->getUniqueIdentifier());
        // Source and copy are both given the format and reset inside render(), so not even a
        // rounding difference is accepted.
        EXPECT_EQ(largestDifference(render(*copy), render(*source)), 0.0f);
    }
}

TEST_F(NeuralRemovals, AMissingModelIsNamedOnceAndFormatsAreRefused)
{
    // No model is installed in this test. Both instances look for the same file, yet it is
    // reported once, and already on construction.
    PettroProcessor first;
    PettroProcessor second;
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("Pettro.rna"), std::string::npos) << warnings[0];
    EXPECT_FALSE(first.setFormat(AudioFormat(2, rate), AudioFormat(2, rate)));
    EXPECT_FALSE(second.setFormat(AudioFormat(1, rate), AudioFormat(1, rate)));
    ExtractProcessor extraction;
    // Still one more warning only: the two refused formats above added none, while the extraction
    // reports a different file.
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_NE(warnings[1].find("Parvex1_5_0.rna"), std::string::npos) << warnings[1];
    EXPECT_FALSE(extraction.setFormat(AudioFormat(2, rate), AudioFormat(2, rate)));
}
} // namespace
