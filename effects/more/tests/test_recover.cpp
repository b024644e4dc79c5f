// The recover effect with a small test model in a models folder of its own:
// applied from the factory through the clip's apply task it equals the plain
// recovery algorithm with the same model; without a model, or with a damaged
// one, it is still created but refuses every format, and applying it fails
// with the refused-format report and leaves the clip as it was. Its state
// holds no parameter and no element.
#include "support/MoreTestSupport.h"

#include "dsp/restoration/tests/support/TestSignals.h"
#include "dsp/neural/removal/tests/support/RemovalTestModels.h"
#include "effects/more/MoreEffects.h"
#include "effects/more/RecoverProcessor.h"
#include "engine/ProcessorFactory.h"
#include "engine/ProcessorIdentifiers.h"

#include <gtest/gtest.h>

#include <cmath>

namespace velk::audio
{
namespace
{
using namespace moretest;

std::shared_ptr<BaseAudioProcessor> fromFactory()
{
    registerMoreEffects();
    EngineProcessorFactory factory(nullptr, nullptr);
    return factory.createProcessor(processor_ids::RecoverProcessor);
}

std::shared_ptr<AudioClip> noiseClip()
{
    auto clip = cliptest::makeClip(velk::testing::gaussianNoise(2, 48000, 0.2f, 11), rate);
    clip->smoothSplices = false;
    return clip;
}

} // namespace

TEST(Recover, AppliedFromTheFactoryEqualsTheAlgorithmWithTheSameModel)
{
    removaltest::ModelHome home;
    const auto model = home.install(RecoverProcessor::modelFileName, halvingRecoverModel());
    auto created = fromFactory();
    ASSERT_NE(created, nullptr);
    auto* recover = dynamic_cast<RecoverProcessor*>(created.get());
    ASSERT_NE(recover, nullptr);
    EXPECT_TRUE(recover->hasModel());
    EXPECT_EQ(created->getName(), "Recover");
    EXPECT_EQ(created->getNumOfParameters(), 0);

    const Selection selection = Selection::fromTimeRange(4800, 43200);
    auto clip = noiseClip();
    const Signal32 before = cliptest::readClip(*clip);
    applyThroughClip(*clip, created, selection);

    auto plain = std::make_shared<BandwidthRecovery>();
    ASSERT_TRUE(plain->m_model.loadModel(files::File(model.string()), 0));
    plain->m_modelInputFormat = AudioFormat(2, 48000.0);
    plain->m_modelOutputFormat = AudioFormat(2, 48000.0);
    auto reference = noiseClip();
    applyThroughClip(*reference, plain, selection);

    const Signal32 after = cliptest::readClip(*clip);
    EXPECT_LE(largestDifference(after, cliptest::readClip(*reference)), 1e-6f);
    // The model did its work: the middle of the selection is at half level.
    double in = 0.0, out = 0.0;
    for (int i = 12000; i < 36000; ++i)
    {
        in += double(before.getReadPointer(0)[i]) * before.getReadPointer(0)[i];
        out += double(after.getReadPointer(0)[i]) * after.getReadPointer(0)[i];
    }
    EXPECT_NEAR(std::sqrt(out / in), 0.5, 0.05);
}

// No model file, an empty one, a damaged one: the processor is created, its
// state is the empty parameter list, and the clip is left as it was.
TEST(Recover, WithoutAUsableModelApplyingFailsAndLeavesTheClip)
{
    const auto good = halvingRecoverModel();
    const struct
    {
        const char* what;
        bool install;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"no model file", false, {}},
        {"empty file", true, {}},
        {"cut short", true, std::vector<uint8_t>(good.begin(), good.begin() + std::ptrdiff_t(good.size() / 2))},
        {"not a model", true, std::vector<uint8_t>(400, 0x5a)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        removaltest::ModelHome home;
        if (c.install)
            home.install(RecoverProcessor::modelFileName, c.bytes);
        auto created = fromFactory();
        ASSERT_NE(created, nullptr) << "creation does not depend on the model";
        EXPECT_FALSE(dynamic_cast<RecoverProcessor&>(*created).hasModel());
        EXPECT_FALSE(created->setFormat(AudioFormat(2, rate), AudioFormat(2, rate)));

        auto clip = noiseClip();
        const Signal32 before = cliptest::readClip(*clip);
        const auto events = applyToClip(*clip, created, Selection::fromTimeRange(4800, 43200));
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back(), "failed:" + editing::refusedFormatMessage("Recover"));
        EXPECT_EQ(largestDifference(cliptest::readClip(*clip), before), 0.0f);
        EXPECT_EQ(clip->getLength(), before.getNumOfSamples());
    }
}

TEST(Recover, StateHoldsNoParameterAndNoElement)
{
    removaltest::ModelHome home;
    auto created = fromFactory();
    ASSERT_NE(created, nullptr);
    std::vector<ProcessorDataElement> elements;
    dynamic_cast<BaseCustomData&>(*created).getCustomDataElements(elements);
    EXPECT_TRUE(elements.empty());
    const auto bytes = stateBytes(*created);
    // No parameter pairs; the custom data marker with no element.
    const std::vector<uint8_t> expected = {0, 0, 0, 0, 0xAF, 0xD0, 0x5D, 0x04, 0xEB, 0x05, 0xA0, 0x96, 0, 0, 0, 0};
    EXPECT_EQ(bytes, expected);
    auto again = fromFactory();
    ASSERT_TRUE(loadBytes(*again, bytes));
    EXPECT_EQ(stateBytes(*again), bytes);
}
} // namespace velk::audio
