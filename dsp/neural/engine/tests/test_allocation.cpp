// Steady-state processing allocates nothing: neither the layers nor process.

#include "core/tests/support/AllocationCounter.h"
#include "dsp/neural/engine/tests/support/NeuralTestSupport.h"
#include "dsp/neural/engine/tests/support/TestGraphs.h"

#include <gtest/gtest.h>

using namespace velk;
using namespace velk::neural;
using namespace velk::neural::test;

TEST(NeuralAllocation, SteadyStreamAllocatesNothing)
{
    struct Case
    {
        const char* name;
        GraphOptions options;
    };
    // The second case uses binary16 weights and the split layout; 11 + 3 * 3 gives 20 rows, as
    // many as the first case has.
    const Case cases[] = {
        {"one channel, magnitudes", {4105, 1, 1, 0, 20, 1}},
        {"two channels, complex bins", {4105, 0, 2, 3, 11, 2}},
    };
    for (const Case& c : cases)
    {
        NeuralModel model;
        ASSERT_TRUE(loadFromBytes(model, mixedGraph(c.options).bytes("ar4"))) << c.name;
        const auto frames = randomFrames(8, c.options.channels, 32, 3);
        std::vector<audio::ComplexSignal32> out;
        // Two rounds over the eight frames warm up the model and out, so buffers that grow on
        // first use have their size before counting starts.
        for (int n = 0; n < 16; ++n)
            model.process(frames[size_t(n % 8)], out);

        // The layers alone.
        Tensor<float> x({1, model.getInputRows(), c.options.channels});
        x.zero();
        long long before = g_allocations.load();
        for (int n = 0; n < 40; ++n)
        {
            model.getInputLayer().push(x, nullptr);
            // Empties the collected outputs after each push; otherwise they would pile up and
            // could allocate.
            model.getOutputLayer().clearCollected();
        }
        EXPECT_EQ(g_allocations.load() - before, 0) << c.name << ": layers";

        // The whole frame path, output frames reused.
        before = g_allocations.load();
        int produced = 0;
        for (int n = 0; n < 40; ++n)
            produced += model.process(frames[size_t(n % 8)], out);
        EXPECT_EQ(g_allocations.load() - before, 0) << c.name << ": process";
        // One output per input shows that the frames really went through, so the zero above is not
        // the count of an idle model.
        EXPECT_EQ(produced, 40) << c.name;
    }
}
