// Effects prepared with an estimated block size allocate nothing on the
// processing thread from their first block on, whatever the lengths up to
// the estimate: their output buffers are made when the format and the
// estimate are set.
#include "core/tests/support/AllocationCounter.h"

#include "dsp/dynamics/RemoveOffset.h"
#include "dsp/dynamics/Spindra.h"
#include "effects/creative/ChorusProcessor.h"
#include "effects/creative/DitherProcessor.h"
#include "effects/creative/EchoProcessor.h"
#include "effects/creative/FadeProcessor.h"
#include "effects/creative/InvertProcessor.h"
#include "effects/creative/ModulateProcessor.h"
#include "effects/creative/NormalizeProcessor.h"
#include "effects/creative/SpindraProcessor.h"
#include "effects/dynamics/DeEsserProcessor.h"
#include "effects/dynamics/DynamicsProcessor.h"
#include "effects/dynamics/EqualizerProcessors.h"
#include "effects/dynamics/LimiterProcessor.h"
#include "effects/dynamics/TierloProcessor.h"
#include "effects/more/PitchCorrectProcessor.h"
#include "effects/more/RotatePhaseProcessor.h"
#include "effects/more/TransposeProcessor.h"
#include "effects/restoration/ChannelMixerProcessor.h"
#include "effects/restoration/FilterRemovalEffect.h"
#include "effects/restoration/MolvarProcessor.h"
#include "effects/restoration/RoomFingerprint.h"
#include "effects/more/SignalGeneratorProcessor.h"
#include "effects/more/VolumeCurveProcessor.h"
#include "effects/more/VolumeProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace velk::audio;
extern "C" { volatile int velkDebugArmed = 0; } // DEBUG

namespace
{
constexpr double rate = 48000.0;
constexpr int estimate = 512;

// Lengths met one after another: each of the short and odd ones once, the
// estimate, then a sequence that keeps changing.
std::vector<int> blockLengths()
{
    std::vector<int> lengths = {1, 7, 63, 64, 100, 511, estimate};
    const int changing[] = {300, 17, estimate, 128, 1, 480, 63, 257, 2, 511, 64};
    for (int round = 0; round < 8; ++round)
        lengths.insert(lengths.end(), std::begin(changing), std::end(changing));
    return lengths;
}

struct Counted
{
    long long allocations = 0;
    int firstAllocatingLength = 0; // 0: none allocated
    bool finite = true;
};

// Inputs are made before counting; every output is dropped before the next
// call, as a host's callback lets go of it.
Counted countFromFirstBlock(BaseAudioProcessor& p)
{
    const std::vector<int> lengths = blockLengths();
    std::vector<Signal32> inputs;
    uint32_t state = 99;
    for (const int n : lengths)
    {
        Signal32 s(2, n);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
            {
                state = state * 1664525u + 1013904223u;
                s.getWritePointer(c)[i] = 0.25f * (float(state >> 8) / float(1u << 24) - 0.5f);
            }
        inputs.push_back(s);
    }
    Counted counted;
    for (size_t b = 0; b < inputs.size(); ++b)
    {
        const long long before = t_allocations;
        velkDebugArmed = 1; // DEBUG
        {
            const Signal32 out = p.process(inputs[b], false);
            for (int c = 0; c < out.getNumOfChannels() && counted.finite; ++c)
                for (int i = 0; i < out.getNumOfSamples(); ++i)
                    counted.finite = counted.finite && std::isfinite(out.getReadPointer(c)[i]);
        }
        velkDebugArmed = 0; // DEBUG
        const long long made = t_allocations - before;
        if (made > 0 && counted.firstAllocatingLength == 0)
            counted.firstAllocatingLength = lengths[b];
        counted.allocations += made;
    }
    return counted;
}

struct Row
{
    const char* name;
    std::function<std::shared_ptr<BaseAudioProcessor>()> make;
};
} // namespace

TEST(RealTime, EffectsAllocateNothingFromTheirFirstBlock)
{
    {
        const long long before = t_allocations;
        const Signal32 probe(2, 64);
        ASSERT_GT(t_allocations - before, 0) << "the counter sees allocations";
    }
    {
        // The thread's own argument lists of the single-block call are made
        // on its first call, whatever the processor.
        BaseAudioProcessor passThrough;
        const Signal32 out = passThrough.process(Signal32(2, 1, 0.0f), false);
    }
    const Row rows[] = {
        {"invert", [] { return std::make_shared<InvertProcessor>(); }},
        {"volume",
         [] {
             auto p = std::make_shared<VolumeProcessor>();
             p->setParameterValue(0, -6.0f);
             return p;
         }},
        {"volume curve", [] { return std::make_shared<VolumeCurveProcessor>(); }},
        {"offset removal", [] { return std::make_shared<RemoveOffset>(); }},
        {"emphasis", [] { return std::make_shared<Spindra>(); }},
        {"normalize", [] { return std::make_shared<NormalizeProcessor>(); }},
        {"signal generator", [] { return std::make_shared<SignalGeneratorProcessor>(); }},
        {"echo", [] { return std::make_shared<EchoProcessor>(); }},
        {"dither", [] { return std::make_shared<DitherProcessor>(); }},
        {"modulate", [] { return std::make_shared<ModulateProcessor>(); }},
        {"fade", [] { return std::make_shared<FadeProcessor>(); }},
        {"emphasis effect", [] { return std::make_shared<SpindraProcessor>(); }},
        {"chorus", [] { return std::make_shared<PlurivoProcessor>(); }},
        {"channel mixer", [] { return std::make_shared<ChannelMixerProcessor>(); }},
        {"pitch correct", [] { return std::make_shared<PitchCorrectProcessor>(); }},
        {"rotate phase", [] { return std::make_shared<RotatePhaseProcessor>(); }},
        {"equalize", [] { return std::make_shared<EqualizeProcessor>(); }},
        {"graphic equalizer", [] { return std::make_shared<RodezivuRuvavProcessor>(); }},
        {"limit", [] { return std::make_shared<LimitProcessor>(); }},
        {"dynamics", [] { return std::make_shared<DynamicsProcessor>(); }},
        {"de-esser", [] { return std::make_shared<SibrelProcessor>(); }},
        {"multiband", [] { return std::make_shared<TierloProcessor>(); }},
        {"transpose", [] { return std::make_shared<TransposeProcessor>(); }},
        {"hum removal", [] { return std::make_shared<MolvarProcessor>(); }},
        {"deconvolution", [] { return std::make_shared<LustrenProcessor>(); }},
        {"match", [] { return std::make_shared<MatchProcessor>(); }},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        if (getenv("ROW") && std::string(getenv("ROW")) != row.name) continue; // DEBUG
        // Both orders a host uses: the estimate before the format, or after.
        for (const bool estimateFirst : {true, false})
        {
            SCOPED_TRACE(estimateFirst ? "estimate, then format" : "format, then estimate");
            const std::shared_ptr<BaseAudioProcessor> p = row.make();
            if (estimateFirst)
                p->setEstimatedBlockSize(estimate);
            ASSERT_TRUE(p->setFormat(AudioFormat(2, rate), AudioFormat(2, rate)));
            if (!estimateFirst)
                p->setEstimatedBlockSize(estimate);
            const Counted counted = countFromFirstBlock(*p);
            EXPECT_EQ(counted.allocations, 0) << "first at a block of " << counted.firstAllocatingLength;
            std::printf("%-20s %d %lld first %d\n", row.name, int(estimateFirst), counted.allocations, counted.firstAllocatingLength);
            EXPECT_TRUE(counted.finite);
        }
    }
}
