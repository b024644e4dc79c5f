// A steady stream through four stem models allocates nothing on any thread:
// the models' jobs, the frames they return, the masks, stems, remix, pending
// inputs and the stem writers' copies are all kept. Counted over every
// thread (the pool's workers run the models), for steady and changing block
// lengths, with and without sensitivity and a stem writer.
#include "core/tests/support/AllocationCounter.h"
#include "core/tests/support/ChangingBlocks.h"
#include "dsp/restoration/tests/support/StemModels.h"
#include "dsp/restoration/tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace velk::audio;
using namespace velk::testing;
using namespace velk::testing::stems;

namespace
{
// Looks at each block and keeps none, as a level meter does.
struct Looker : BaseAudioWriter
{
    long long samples = 0;
    void write(const Signal32& s) override { samples += s.getNumOfSamples(); }
};

// The remix alone through the single-block form, as the effect runs it.
struct RemixOnly : SourceSeparation
{
    Signal32 process(const Signal32& block, bool bypass) override
    {
        inputs[0] = block;
        SourceSeparation::process(inputs, outputs, bypass);
        inputs[0] = Signal32();
        Signal32 remix = outputs.empty() ? Signal32() : std::move(outputs[0]);
        for (Signal32& s : outputs)
            s = Signal32();
        return remix;
    }
    using SourceSeparation::process;
    std::vector<Signal32> inputs{1};
    std::vector<Signal32> outputs;
};
} // namespace

TEST(SourceSeparationAllocation, SteadyStreamsAllocateNothingOnAnyThread)
{
    ScratchFolder folder;
    writeConstantModels(folder);
    struct Case
    {
        const char* what;
        bool changing; // changing block lengths, else blocks of 64
        float sensitivity;
        bool writer;
    };
    const Case cases[] = {
        {"blocks of 64", false, 0.0f, false},
        {"blocks of 64, vocals sensitivity and a stem writer", false, 40.0f, true},
        {"changing blocks", true, 0.0f, false},
        {"changing blocks, other sensitivity and a stem writer", true, -60.0f, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        RemixOnly p;
        ASSERT_TRUE(p.loadModelFiles(folder.file("")));
        ASSERT_TRUE(p.setFormat(AudioFormat(2, 44100.0), AudioFormat(2, 44100.0)));
        p.setParameterValue(SourceSeparation::sensitivityIndex(c.changing ? SourceSeparation::Other
                                                                          : SourceSeparation::Vocals),
                            c.sensitivity);
        Looker looker;
        if (c.writer)
            p.addStemWriter(SourceSeparation::Drums, &looker);
        const auto count = [] { return g_allocations.load(); };
        ChangingBlocksRun run;
        if (c.changing)
        {
            run = runChangingBlocks(p, count);
            std::printf("[stems] %s: %lld allocations in the first blocks, %lld over %d steady blocks\n", c.what,
                        run.firstBlocks, run.steady, run.steadyBlocks);
        }
        else
        {
            const Signal32 x = gaussianNoise(2, 64 * 400, 0.2f, 3);
            std::vector<Signal32> pieces;
            for (int b = 0; b < 400; ++b)
            {
                Signal32 piece(2, 64);
                for (int ch = 0; ch < 2; ++ch)
                    std::copy_n(x.getReadPointer(ch) + b * 64, 64, piece.getWritePointer(ch));
                pieces.push_back(piece);
            }
            for (int b = 0; b < 100; ++b)
                p.process(pieces[size_t(b)], false);
            const long long before = count();
            for (int b = 100; b < 400; ++b)
            {
                const Signal32 y = p.process(pieces[size_t(b)], false);
                run.outputSamples += y.getNumOfSamples();
                ++run.steadyBlocks;
            }
            run.steady = count() - before;
            std::printf("[stems] %s: %lld allocations over %d steady blocks\n", c.what, run.steady, run.steadyBlocks);
        }
        EXPECT_EQ(run.steady, 0) << run.steadyBlocks << " blocks";
        EXPECT_TRUE(run.finite);
        EXPECT_GT(run.outputSamples, 0);
        EXPECT_TRUE(!c.writer || looker.samples > 0) << "the writer is fed";
        p.removeStemWriter(SourceSeparation::Drums, &looker);
    }
}

// The real-time mode's rings of jobs, withdrawn jobs and last masks
// allocate nothing on the caller's thread either: once the base's frame
// rings have met every length (a first pass), a second pass of changing
// lengths allocates nothing from its first block on, in either mode. The
// blocks come back to back, so real-time workers are often late.
TEST(RealTime, StemRemixAllocatesNothingWhenBlocksChangeLength)
{
    ScratchFolder folder;
    std::vector<std::vector<std::uint8_t>> models;
    // Frames of the size music models use (a few per block at most).
    for (int i = 0; i < SourceSeparation::modelCount; ++i)
        models.push_back(constantMask(masks[i], 2, 44100.0, [](ModelWriter& w) {
            w.header.fftSize = w.header.windowSize = 2048;
            w.header.hopSize = 512;
            w.header.bandBins = 1025;
        }));
    writeModels(folder, models);
    for (const bool realTime : {false, true})
    {
        SCOPED_TRACE(realTime ? "real-time" : "waiting");
        RemixOnly p;
        ASSERT_TRUE(p.loadModelFiles(folder.file("")));
        ASSERT_TRUE(p.setFormat(AudioFormat(2, 44100.0), AudioFormat(2, 44100.0)));
        p.setEstimatedBlockSize(4096);
        p.setRealTime(realTime);
        EXPECT_EQ(p.getResultLag(), realTime ? 4096 / 512 + 1 : 1);
        p.setParameterValue(SourceSeparation::sensitivityIndex(SourceSeparation::Piano), 30.0f);
        Looker looker;
        p.addStemWriter(SourceSeparation::Vocals, &looker);
        const auto count = [] { return t_allocations; };
        runChangingBlocks(p, count, 2, 1.0);
        const ChangingBlocksRun run = runChangingBlocks(p, count);
        std::printf("[stems] %s: %lld allocations in the first blocks, %lld over %d steady blocks, %lld late "
                    "results\n",
                    realTime ? "real-time" : "waiting", run.firstBlocks, run.steady, run.steadyBlocks,
                    p.getNumLateResults());
        EXPECT_EQ(run.firstBlocks, 0);
        EXPECT_EQ(run.steady, 0) << run.steadyBlocks << " blocks";
        EXPECT_TRUE(run.finite);
        EXPECT_GT(run.outputSamples, 0);
        EXPECT_GT(looker.samples, 0);
        if (!realTime)
            EXPECT_EQ(p.getNumLateResults(), 0);
        p.removeStemWriter(SourceSeparation::Vocals, &looker);
    }
}
