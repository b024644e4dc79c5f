// The engine applied to a clip by the editor's apply task: a pool-mode
// engine renders what a direct one does.

#include "document/ApplyProcessorTask.h"
#include "document/tests/support/ClipTestSupport.h"
#include "dsp/reverb/Reverberation.h"
#include "support/EngineTestTools.h"

#include <gtest/gtest.h>

using namespace velk;
using namespace velk::cliptest;
using audio::Reverberation;

namespace
{
// Renders one fixed two-channel clip of 96000 samples through its own engine and returns what the
// clip holds afterwards. A latency of 0 leaves the engine in direct mode; above 0 the worker pool
// is set up first.
Signal32 applyReverb(int latency)
{
    const reverbtest::FixedSeed seed;
    auto clip = makeClip(testSignal(2, 96000, 3), 48000.0);
    auto engine = std::make_shared<Reverberation>();
    engine->setParameterValue(Reverberation::DryMute, 0.0f);
    if (latency > 0)
    {
        // Latency and pool are set under one hold of the pool lock, before the task gets the
        // engine.
        const std::lock_guard<std::recursive_mutex> lock(engine->getPoolLock());
        engine->setProcessingLatency(latency);
        engine->createWorkerPool();
    }
    ClipRecorder recorder;
    // The listener goes in before the task starts, so a quick end is not missed.
    clip->addListener(&recorder);
    auto task = std::make_shared<editing::ApplyProcessorTask>("Apply", clip.get(), Selection::fromTimeRange(0, 96000),
                                                              engine, 2048, 1.0f, 1.0f);
    clip->startTask(task);
    EXPECT_TRUE(recorder.waitForEnds(1));
    clip->removeListener(&recorder);
    EXPECT_EQ(recorder.events.back(), "completed");
    return readClip(*clip);
}
} // namespace

TEST(ReverberationApply, PoolModeRendersLikeDirectProcessing)
{
    const Signal32 direct = applyReverb(0);
    const Signal32 pooled = applyReverb(1024);
    ASSERT_EQ(direct.getNumOfSamples(), 96000);
    EXPECT_LT(peakDifference(direct, pooled), 1e-6f);
    // Two untouched clips would pass the comparison above, so the render must also differ from the
    // input.
    EXPECT_GT(peakDifference(direct, testSignal(2, 96000, 3)), 0.01f) << "the reverb changed the audio";
}
