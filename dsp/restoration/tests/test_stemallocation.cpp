// A steady stream through four stem models keeps its frame buffers (stems,
// remix, masks, pending inputs): what is left per frame is the models' pool
// work, their tasks and the frames they return.
#include "core/tests/support/AllocationCounter.h"
#include "dsp/restoration/tests/support/StemModels.h"
#include "dsp/restoration/tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace velk::audio;
using namespace velk::testing;
using namespace velk::testing::stems;

TEST(SourceSeparationAllocation, SteadyFramesKeepTheirBuffers)
{
    ScratchFolder folder;
    writeConstantModels(folder);
    auto p = loaded(folder);
    p->setParameterValue(SourceSeparation::sensitivityIndex(SourceSeparation::Vocals), 40.0f);
    const Signal32 x = velk::testing::gaussianNoise(2, 64 * 400, 0.2f, 3);
    std::vector<Signal32> outputs;
    const auto block = [&](int b) {
        Signal32 piece(2, 64);
        for (int c = 0; c < 2; ++c)
            std::copy_n(x.getReadPointer(c) + b * 64, 64, piece.getWritePointer(c));
        return piece;
    };
    std::vector<Signal32> pieces;
    for (int b = 0; b < 400; ++b)
        pieces.push_back(block(b));
    for (int b = 0; b < 100; ++b)
        p->process(std::vector<Signal32>{pieces[size_t(b)]}, outputs, false);
    long long allocations = 0, caller = 0;
    std::vector<Signal32> input(1);
    for (int b = 100; b < 400; ++b)
    {
        input[0] = pieces[size_t(b)];
        const long long before = g_allocations.load(), callerBefore = t_allocations;
        p->process(input, outputs, false);
        allocations += g_allocations.load() - before;
        caller += t_allocations - callerBefore;
    }
    constexpr double frames = 300 * 64 / hop;
    std::printf("[stems] allocations per frame: %.2f, %.2f of them on the caller's thread\n",
                double(allocations) / frames, double(caller) / frames);
    // On the caller's thread only each model's packaged task is left (four
    // allocations); the workers make the frames the models return.
    EXPECT_LE(double(caller) / frames, 4.0 * SourceSeparation::modelCount + 1.0);
    // The workers fill the models' kept frame lists: no list per frame, at
    // most the frame buffer each model makes and one more.
    EXPECT_LE(double(allocations - caller) / frames, 2.0 * SourceSeparation::modelCount + 1.0);
}

