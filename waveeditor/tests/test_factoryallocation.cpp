// Every processor the engine's factory can create runs for seconds under the
// allocation counter, with block lengths that keep changing: once its format
// is set and each length has come once, processing allocates nothing. The
// rows come from the factory itself, so a processor registered later joins
// without a change here. Hosted plug-ins run as the wrapper the factory makes
// (no instance); a wrapper around a real plug-in is checked by the hosted
// plug-in tests.
#include "core/tests/support/AllocationCounter.h"
#include "core/tests/support/ChangingBlocks.h"

#include "core/audio/BaseAudioProcessor.h"
#include "core/audio/CompositeAudioProcessor.h"
#include "engine/ProcessorFactory.h"
#include "engine/ProcessorIdentifiers.h"
#include "effects/more/MoreEffects.h"
#include "effects/more/RemixProcessor.h"
#include "waveeditor/ClipViewParts.h"

#include "dsp/neural/removal/tests/support/RemovalTestModels.h"
#include "dsp/restoration/tests/support/StemModels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace velk;
using namespace velk::audio;

namespace
{
constexpr double rate = 48000.0;

long long threadAllocations()
{
    return t_allocations;
}

// The first parameter whose value can be moved off its default, and a value
// that moves it (towards the top of its range where there is room).
struct Setting
{
    int index;
    float value;
};

std::optional<Setting> nonDefaultSetting(BaseAudioProcessor& p)
{
    for (int i = 0; i < p.getNumOfParameters(); ++i)
    {
        if (!p.hasParameter(i))
            continue;
        float low = 0.0f, high = 0.0f;
        p.getParameterRange(i, low, high);
        if (!(high > low))
            continue;
        const float initial = p.getParameterValue(i);
        for (const float candidate : {initial + 0.5f * (high - initial), high, low})
        {
            p.setParameterValue(i, candidate, nullptr, false);
            const float taken = p.getParameterValue(i);
            p.setParameterValue(i, initial, nullptr, false);
            if (std::fabs(taken - initial) > 1e-6f * std::max(1.0f, std::fabs(initial)))
                return Setting{i, candidate};
        }
    }
    return std::nullopt;
}

struct Row
{
    std::string name;
    std::shared_ptr<BaseAudioProcessor> processor;
    std::optional<Setting> setting; // empty: the defaults
};

struct Measured
{
    long long formatChange = 0;
    velk::testing::ChangingBlocksRun run;
};

Measured measure(BaseAudioProcessor& p)
{
    Measured m;
    p.setEstimatedBlockSize(512);
    const long long before = t_allocations;
    EXPECT_TRUE(p.setFormat(AudioFormat(2, rate), AudioFormat(2, rate)));
    m.formatChange = t_allocations - before;
    m.run = velk::testing::runChangingBlocks(p, threadAllocations);
    return m;
}
} // namespace

TEST(FactoryAllocation, EveryProcessorProcessesWithoutAllocating)
{
    {
        const long long before = t_allocations;
        const Signal32 probe(2, 64);
        ASSERT_GT(t_allocations - before, 0) << "the counter sees allocations";
    }
    // The neural effects' model files, in a models folder of the test's own.
    removaltest::ModelHome models;
    removaltest::MaskModel extraction;
    extraction.modelId = 1;
    for (const char* name : {"Pettro.rna", "Zandor.rna", "Plodra.rna", "Caspel.rna", "Fendra.rna"})
        models.install(name, removaltest::maskModelBytes(removaltest::MaskModel {}));
    models.install("Parvex1_5_0.rna", removaltest::maskModelBytes(extraction));
    // The room fingerprint runs on the dereverberation's voice model.
    models.install("MorrinDialogue.rna", removaltest::maskModelBytes(removaltest::MaskModel {}));
    models.install("RecoverDialogue.rna", removaltest::maskModelBytes(removaltest::MaskModel {}));
    // The stem remix's four models, at the rate the rows run at.
    for (int i = 0; i < SourceSeparation::modelCount; ++i)
        models.install(SourceSeparation::getModelFileName(i),
                       velk::testing::stems::constantMask(velk::testing::stems::masks[i], 2, rate));
    // The built-in effects, registered as the program registers them.
    velk::registerBuiltInEffects();
    velk::audio::registerMoreEffects();
    EngineProcessorFactory factory(nullptr, nullptr);

    std::vector<Row> rows;
    std::vector<std::shared_ptr<BaseAudioProcessor>> chainMembers;
    int unbuilt = 0;
    for (const auto& [id, creator] : factory.getCreators())
    {
        const ProcessorIdentifierRow* known = findProcessorIdentifierRow(id);
        const std::string name = known != nullptr ? known->className : id.toString();
        auto defaults = creator();
        if (defaults == nullptr)
        {
            ++unbuilt;
            continue;
        }
        EXPECT_EQ(defaults->getUniqueIdentifier(), id) << name;
        rows.push_back({name, defaults, std::nullopt});
        auto changed = creator();
        if (auto setting = nonDefaultSetting(*changed))
        {
            changed->setParameterValue(setting->index, setting->value);
            rows.push_back({name, changed, setting});
        }
        if (id != CompositeAudioProcessor::m_uuid)
            chainMembers.push_back(creator());
    }
    // The chain as it hosts them: one of each other processor in a row.
    {
        auto chain = std::make_shared<CompositeAudioProcessor>();
        chain->setProcessorFactory(&factory);
        for (auto& member : chainMembers)
        {
            member->setFormat(AudioFormat(2, rate), AudioFormat(2, rate));
            chain->addProcessor(-1, member);
        }
        rows.push_back({"chain of one of each", chain, std::nullopt});
    }
    ASSERT_GE(rows.size(), 4u) << "the factory creates the chain, offset removal and the plug-in wrapper at least";
    // The effects that run helpers of their own are in the table, the remix
    // with its models (without them it would only pass audio through).
    for (const std::string expected : {"velk::audio::RemixProcessor", "velk::audio::ReferenceCancellerProcessor"})
        EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const Row& r) { return r.name == expected; }))
            << expected;
    for (const Row& row : rows)
    {
        const auto* remix = dynamic_cast<const RemixProcessor*>(row.processor.get());
        EXPECT_TRUE(remix == nullptr || remix->hasModels()) << row.name;
    }

    std::printf("%-44s %-28s %8s %8s %8s\n", "processor", "setting", "format", "first", "steady");
    for (const Row& row : rows)
    {
        const std::string setting = row.setting ? "parameter " + std::to_string(row.setting->index) + " = " +
                                                      std::to_string(row.setting->value)
                                                : "defaults";
        SCOPED_TRACE(row.name + ", " + setting);
        const Measured m = measure(*row.processor);
        // Allocating on the format change and on the first block of a new
        // length is allowed (and shown); steady processing allocates nothing.
        std::printf("%-44s %-28s %8lld %8lld %8lld\n", row.name.c_str(), setting.c_str(), m.formatChange,
                    m.run.firstBlocks, m.run.steady);
        if (row.name == "chain of one of each")
        {
            // Members after one that changes block lengths meet new lengths
            // all through the first run. Members queue copies of the blocks
            // they are given, so their predecessors keep their own output
            // buffers: from the second run on the chain allocates nothing.
            const auto again = velk::testing::runChangingBlocks(*row.processor, threadAllocations);
            const auto third = velk::testing::runChangingBlocks(*row.processor, threadAllocations);
            std::printf("%-44s %-28s %8s %8lld %8lld\n", "  the same chain again", "", "", again.firstBlocks,
                        again.steady);
            std::printf("%-44s %-28s %8s %8lld %8lld\n", "  and once more", "", "", third.firstBlocks, third.steady);
            EXPECT_EQ(again.steady, 0) << again.steadyBlocks << " blocks";
            EXPECT_EQ(third.steady, 0) << third.steadyBlocks << " blocks";
        }
        else
            EXPECT_EQ(m.run.steady, 0) << m.run.steadyBlocks << " blocks";
        EXPECT_TRUE(m.run.finite);
        EXPECT_GT(m.run.outputSamples, 0);
    }
    std::printf("%d identifiers have no processor in this build\n", unbuilt);
}
