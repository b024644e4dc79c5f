// Effects in a chain prepared with an estimated block size get blocks
// longer than the estimate in pieces no longer than it: the chain and its
// members allocate nothing for them, from the first block on, and every
// effect whose output does not depend on where blocks are cut sounds as it
// does alone with the long blocks unsplit, through parameter changes between
// blocks and at the latency it reports.
#include "core/tests/support/AllocationCounter.h"
#include "core/tests/support/ChangingBlocks.h"

#include "core/audio/CompositeAudioProcessor.h"
#include "dsp/dynamics/Dynamics.h"
#include "dsp/dynamics/Echo.h"
#include "dsp/dynamics/Limiter.h"
#include "dsp/dynamics/Modulation.h"
#include "dsp/dynamics/RemoveOffset.h"
#include "dsp/dynamics/Spindra.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

using namespace velk::audio;

namespace
{
constexpr double rate = 48000.0;
constexpr int estimate = 512;

// Short blocks and the estimate between blocks one, two and ten estimates
// long, so that the long ones come first and again later.
std::vector<int> blockLengths()
{
    std::vector<int> lengths;
    const int round[] = {estimate + 1, 100, 2 * estimate + 3, estimate, 10 * estimate, 7, estimate + 1,
                         10 * estimate, 2 * estimate + 3};
    for (int r = 0; r < 4; ++r)
        lengths.insert(lengths.end(), std::begin(round), std::end(round));
    return lengths;
}

struct Rendered
{
    long long allocations = 0;
    int firstAllocatingLength = 0;
    std::vector<float> output[2];
};

// Automation runs before block b, on the processor that holds the effect.
using Automation = std::function<void(BaseAudioProcessor&, int)>;

Rendered render(BaseAudioProcessor& p, const std::vector<Signal32>& blocks, const Automation& automate)
{
    Rendered r;
    size_t total = 0;
    for (const Signal32& b : blocks)
        total += size_t(b.getNumOfSamples());
    for (auto& o : r.output)
        o.reserve(total + 4096);
    for (size_t b = 0; b < blocks.size(); ++b)
    {
        const long long before = t_allocations;
        if (automate)
            automate(p, int(b));
        {
            const Signal32 y = p.process(blocks[b], false);
            for (int c = 0; c < 2 && c < y.getNumOfChannels(); ++c)
                r.output[c].insert(r.output[c].end(), y.getReadPointer(c), y.getReadPointer(c) + y.getNumOfSamples());
        }
        const long long made = t_allocations - before;
        if (made > 0 && r.firstAllocatingLength == 0)
            r.firstAllocatingLength = blocks[b].getNumOfSamples();
        r.allocations += made;
    }
    return r;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

struct Row
{
    const char* name;
    std::function<std::shared_ptr<BaseAudioProcessor>()> make;
    Automation automate = {};
};
} // namespace

TEST(RealTime, ChainsCutLongBlocksToTheEstimateWithoutAllocating)
{
    {
        // The thread's own argument lists of the single-block call are made
        // on its first call, whatever the processor.
        BaseAudioProcessor passThrough;
        const Signal32 out = passThrough.process(Signal32(2, 1, 0.0f), false);
    }
    const std::vector<Signal32> blocks = velk::testing::noiseBlocks(blockLengths(), 2, 0.8f, 7);
    const Row rows[] = {
        {"offset removal", [] { return std::make_shared<RemoveOffset>(); }},
        {"emphasis", [] { return std::make_shared<Spindra>(); }},
        {"echo", [] { return std::make_shared<Echo>(); }},
        {"modulation", [] { return std::make_shared<Modulation>(); }},
        {"limiter, oversampled four times, input level changed between blocks",
         [] { return std::make_shared<Limiter>(); },
         [](BaseAudioProcessor& p, int b) {
             if (b % 4 == 1)
                 p.setParameterValue(Limiter::InputLevel, float(b % 9));
         }},
        {"limiter, not oversampled",
         [] {
             auto p = std::make_shared<Limiter>();
             p->setParameterValue(Limiter::Oversampling, 1.0f);
             return p;
         }},
        {"dynamics, not oversampled, threshold changed between blocks",
         [] { return std::make_shared<Dynamics>(); },
         [](BaseAudioProcessor& p, int b) {
             if (b % 3 == 2)
                 p.setParameterValue(Dynamics::ThresholdLevel, -float(6 + b % 20));
         }},
        {"dynamics, oversampled four times",
         [] {
             auto p = std::make_shared<Dynamics>();
             p->setParameterValue(Dynamics::Oversampling, 4.0f);
             return p;
         }},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // Alone, every block whole.
        const std::shared_ptr<BaseAudioProcessor> alone = row.make();
        alone->setEstimatedBlockSize(estimate);
        ASSERT_TRUE(alone->setFormat(AudioFormat(2, rate), AudioFormat(2, rate)));
        const Rendered reference = render(*alone, blocks, row.automate);
        ASSERT_GT(reference.output[0].size(), size_t(10 * estimate));

        CompositeAudioProcessor chain;
        const std::shared_ptr<BaseAudioProcessor> member = row.make();
        chain.addProcessor(-1, member);
        chain.setEstimatedBlockSize(estimate);
        ASSERT_TRUE(chain.setFormat(AudioFormat(2, rate), AudioFormat(2, rate)));
        EXPECT_EQ(chain.getProcessingInfo().blockLatency, alone->getProcessingInfo().blockLatency);
        EXPECT_EQ(chain.getProcessingInfo().outputLatency, alone->getProcessingInfo().outputLatency);
        const Automation onMember = row.automate ? Automation([&](BaseAudioProcessor&, int b) {
            row.automate(*member, b);
        })
                                                 : Automation();
        const Rendered chained = render(chain, blocks, onMember);
        EXPECT_EQ(chained.allocations, 0) << "first at a block of " << chained.firstAllocatingLength;
        EXPECT_TRUE(sameBits(chained.output[0], reference.output[0]));
        EXPECT_TRUE(sameBits(chained.output[1], reference.output[1]));
        EXPECT_EQ(chain.getProcessingInfo().blockLatency, alone->getProcessingInfo().blockLatency);
    }
}
