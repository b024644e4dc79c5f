// Steady-state processing allocates nothing.

#include "core/tests/support/AllocationCounter.h"
#include "dsp/dynamics/tests/support/LockCounter.h"
#include "dsp/dynamics/tests/support/SideChainChanges.h"

#include "dsp/dynamics/Dithering.h"
#include "dsp/dynamics/Dynamics.h"
#include "dsp/dynamics/Limiter.h"
#include "dsp/dynamics/PhaseRotation.h"
#include "dsp/dynamics/Tierlo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>

using namespace velk::audio;

namespace
{
// Drives the processors with prepared blocks and compares a global allocation counter before and
// after, then runs many of them again under a lock counter that knows which mutexes are permitted.
// Two helpers carry this pattern for a process callback, and longer scenarios take their own
// snapshots. Whatever the test itself needs, such as input blocks and argument vectors, has to
// exist before a snapshot, because the counter cannot tell the test's allocations from the
// processor's.
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

// Adds up the lengths it receives and stores nothing else, so an attached writer brings no
// allocation of its own into the count.
class Sink : public BaseAudioWriter
{
public:
    void write(const Signal32& s) override { samples += s.getNumOfSamples(); }
    long long samples = 0;
};

std::vector<Signal32> makeBlocks(int count)
{
    // The fixed seed gives the same noise on every call, so a failure can be repeated.
    std::mt19937 rng(11);
    std::normal_distribution<float> g(0.0f, 0.3f);
    std::vector<Signal32> blocks;
    for (int b = 0; b < count; ++b)
    {
        Signal32 s(2, kBlock);
        // Four loud blocks (deviation 0.3) alternate with four quiet ones (0.3 * 0.05 = 0.015), so
        // level-dependent processing keeps moving both ways instead of settling.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < kBlock; ++i)
                s.getWritePointer(c)[i] = g(rng) * (b % 8 < 4 ? 1.0f : 0.05f);
        blocks.push_back(s);
    }
    return blocks;
}

// Runs warm-up blocks, then counts allocations over the steady blocks while
// the caller keeps each output until the next block (as hosts do).
long long allocationsInSteadyState(const std::function<Signal32(const Signal32&)>& process)
{
    // All 64 blocks are built ahead: 0 to 31 warm up and 32 to 63 are counted. As 32 is a multiple
    // of 8, the counted half starts at the loud end of the level pattern again.
    const auto blocks = makeBlocks(64);
    Signal32 kept;
    // The old output is released only when the new one is assigned, after process has returned.
    // Two results therefore exist at once, and the warm-up has to bring the processor to that
    // state.
    for (int b = 0; b < 32; ++b)
        kept = process(blocks[static_cast<size_t>(b)]);
    const long long before = g_allocations.load();
    for (int b = 32; b < 64; ++b)
        kept = process(blocks[static_cast<size_t>(b)]);
    return g_allocations.load() - before;
}
// Counts the locks over steady blocks: only the processor's own lock and the
// allowed ones (an analyzer mutex) are taken, and nothing waits.
void expectOnlyOwnLocks(const BaseAudioProcessor& p, std::vector<const void*> allowed,
                        const std::function<Signal32(const Signal32&)>& process, const std::string& label)
{
    const auto blocks = makeBlocks(64);
    // The list is taken by value, so adding the processor's own lock leaves the caller's list
    // alone. Handles identify the mutexes, and all of this is done before counting starts.
    allowed.push_back(p.getProcessingLock().native_handle());
    Signal32 kept;
    locktest::start(allowed);
    for (const auto& b : blocks)
        kept = process(b);
    const locktest::State seen = locktest::stop();
    // At least one permitted lock per block is expected, 64 in all. A lock counter that saw
    // nothing would fail here instead of letting the two zero checks pass.
    EXPECT_GE(seen.allowedLocks, 64) << label << ": the processing lock is seen";
    EXPECT_EQ(seen.otherLocks, 0) << label << ": other mutexes locked";
    EXPECT_EQ(seen.waits, 0) << label << ": waits";
}
} // namespace

// Each combination of settings gets a fresh processor, so buffers grown under one setting cannot
// hide an allocation under another. The settings are made before setFormat, and the counted run
// comes before the lock run, which leaves the processor warmed up for the checks that follow.
TEST(RealTime, ProcessingAllocatesNothing)
{
    for (int factor : {1, 2, 4})
        for (bool writers : {false, true})
        {
            Dynamics d;
            d.setParameterValue(Dynamics::Oversampling, static_cast<float>(factor));
            d.setParameterValue(Dynamics::EnableLowCut, 1.0f);
            d.setParameterValue(Dynamics::AutoRelease, 1.0f);
            ASSERT_TRUE(d.setFormat(AudioFormat(2, kRate), AudioFormat(2, kRate)));
            d.analyzerEnabled = true;
            // The processor keeps plain pointers to these sinks, so they have to stay alive for
            // every process call in this pass.
            Sink out, gain;
            if (writers)
            {
                d.outputWriters.push_back(&out);
                d.gainWriters.push_back(&gain);
            }
            std::vector<Signal32> outputs;
            const long long count = allocationsInSteadyState([&](const Signal32& in) {
                d.process(std::vector<Signal32>{}, outputs, false); // an empty input vector is handled too
                // Clearing drops the result of the previous call but keeps the vector's capacity,
                // so refilling it needs no new storage.
                outputs.clear();
                // Built once, on the first warm-up call, and then reused. A plain local vector
                // would allocate on every block and be charged to the compressor.
                static thread_local std::vector<Signal32> inputs(1);
                inputs[0] = in;
                d.process(inputs, outputs, false);
                return outputs[0];
            });
            EXPECT_EQ(count, 0) << "compressor at oversampling " << factor << (writers ? " with writers" : "");
            expectOnlyOwnLocks(
                d, {d.analyzerMutex.native_handle(), d.analysisStateLock.native_handle()},
                [&](const Signal32& in) {
                    // Building a vector per call is fine here, since this run counts locks and not
                    // allocations.
                    std::vector<Signal32> inputs{in};
                    d.process(inputs, outputs, false);
                    return outputs[0];
                },
                "compressor at oversampling " + std::to_string(factor));
            {
                // With nobody reading, processing analyses the full queue
                // itself, and allocates nothing for it either.
                const auto many = makeBlocks(64);
                std::vector<Signal32> inputs(1);
                // The 10 * 64 = 640 blocks are 327680 samples, nearly seven seconds in which the
                // test never calls analyseSideChain. The input vector and the blocks exist before
                // this snapshot.
                const long long atStart = g_allocations.load();
                for (int k = 0; k < 10; ++k)
                    for (const auto& b : many)
                    {
                        inputs[0] = b;
                        d.process(inputs, outputs, false);
                    }
                EXPECT_EQ(g_allocations.load() - atStart, 0) << "a full queue at oversampling " << factor;
                // The spectrum is shared state and is read under its mutex. The enclosing scope
                // releases the lock before analyseSideChain is called below.
                std::lock_guard lock(d.analyzerMutex);
                EXPECT_GT(d.sideChainSpectrum.getNumOfSamples(), 0) << "analysed by processing";
            }
            ASSERT_TRUE(d.analyseSideChain());
            {
                // A panel's copy of the spectrum does not make processing allocate.
                std::lock_guard lock(d.analyzerMutex);
                const Signal32 panelCopy = d.sideChainSpectrum;
                EXPECT_GT(panelCopy.getNumOfSamples(), 0);
            }
            // After a reset the converters hold back again; the side-chain
            // filter's realignment that follows allocates nothing either.
            const auto again = makeBlocks(8);
            std::vector<Signal32> inputs(1);
            d.reset();
            // Read after the reset, so that only realignments made by the following blocks can
            // raise it. There is deliberately no warm-up between the reset and the count, as these
            // first blocks are the ones under test.
            const int64_t realigned = d.getSideChainRealignments();
            const long long atReset = g_allocations.load();
            for (const auto& b : again)
            {
                inputs[0] = b;
                d.process(inputs, outputs, false);
            }
            EXPECT_EQ(g_allocations.load() - atReset, 0) << "after a reset at oversampling " << factor;
            // An increase is required only when oversampling is on; at factor 1 the allocation
            // check stands alone.
            if (factor > 1)
            {
                EXPECT_GT(d.getSideChainRealignments(), realigned) << factor;
            }
        }

    for (int factor : {1, 4})
        for (bool writers : {false, true})
        {
            Limiter l;
            l.setParameterValue(Limiter::Oversampling, static_cast<float>(factor));
            l.setParameterValue(Limiter::InputLevel, 12.0f);
            ASSERT_TRUE(l.setFormat(AudioFormat(2, kRate), AudioFormat(2, kRate)));
            Sink out, gain;
            if (writers)
            {
                l.outputWriters.push_back(&out);
                l.gainWriters.push_back(&gain);
            }
            EXPECT_EQ(allocationsInSteadyState([&](const Signal32& in) { return l.process(in, false); }), 0)
                << "limiter at oversampling " << factor << (writers ? " with writers" : "");
            expectOnlyOwnLocks(l, {}, [&](const Signal32& in) { return l.process(in, false); },
                               "limiter at oversampling " + std::to_string(factor));
        }

    for (float mode : {0.0f, 1.0f})
    {
        PhaseRotation p;
        p.setParameterValue(PhaseRotation::Mode, mode);
        ASSERT_TRUE(p.setFormat(AudioFormat(2, kRate), AudioFormat(2, kRate)));
        EXPECT_EQ(allocationsInSteadyState([&](const Signal32& in) { return p.process(in, false); }), 0)
            << "phase rotation, mode " << mode;
        expectOnlyOwnLocks(p, {}, [&](const Signal32& in) { return p.process(in, false); },
                           "phase rotation, mode " + std::to_string(mode));
    }

    for (float phase : {0.0f, 1.0f})
        for (bool writers : {false, true})
        {
            Tierlo t;
            t.setParameterValue(Tierlo::Phase, phase);
            t.setParameterValue(Tierlo::AutoRelease + 1, 1.0f);
            ASSERT_TRUE(t.setFormat(AudioFormat(2, kRate), AudioFormat(2, kRate)));
            std::array<Sink, 8> sinks;
            if (writers)
                for (int b = 0; b < Tierlo::numBands; ++b)
                {
                    t.bandOutputWriters[static_cast<size_t>(b)].push_back(&sinks[static_cast<size_t>(b)]);
                    // Sinks 0 to 3 take the band outputs and 4 to 7 the band gains, so band 3 uses
                    // 3 and 7. This fits four bands at most: a fifth would share sink 4 with the
                    // first band's gain and put its own gain at index 8, past the end.
                    t.bandGainWriters[static_cast<size_t>(b)].push_back(&sinks[static_cast<size_t>(4 + b)]);
                }
            EXPECT_EQ(allocationsInSteadyState([&](const Signal32& in) { return t.process(in, false); }), 0)
                << "multiband, phase mode " << phase << (writers ? " with writers" : "");
            expectOnlyOwnLocks(t, {}, [&](const Signal32& in) { return t.process(in, false); },
                               "multiband, phase mode " + std::to_string(phase));
        }

    // Block lengths that change while running (the crossovers re-partition
    // for each steady length, unannounced and announced) allocate nothing
    // once the longest block has been seen.
    {
        std::mt19937 rng(5);
        std::uniform_int_distribution<int> ragged(1, 1000);
        std::vector<int> lengths;
        // Each length is repeated six times so that it counts as steady before the next one comes,
        // which gives 7 * 6 = 42 blocks.
        for (int length : {480, 441, 1000, 300, 512, 960, 256})
            lengths.insert(lengths.end(), 6, length);
        // Twenty lengths without any pattern follow, for 62 blocks in total. The draw stops at
        // 1000, so none is longer than the block used for warming up.
        for (int i = 0; i < 20; ++i)
            lengths.push_back(ragged(rng));
        std::vector<Signal32> changing;
        for (int length : lengths)
        {
            Signal32 s(2, length);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < length; ++i)
                    s.getWritePointer(c)[i] = 0.2f * std::sin(0.01f * static_cast<float>(i + 7 * c));
            changing.push_back(s);
        }
        // Zero leaves the block length unannounced. With 512 announced, most of the blocks differ
        // from what the processor was told.
        for (int announced : {0, 512})
        {
            Tierlo t;
            t.setEstimatedBlockSize(announced);
            ASSERT_TRUE(t.setFormat(AudioFormat(2, kRate), AudioFormat(2, kRate)));
            // Both output buffers see the longest block first.
            Signal32 kept = t.process(changing[static_cast<size_t>(2 * 6)], false);
            // Index 2 * 6 = 12 is the first block of 1000 samples, the third length in the list.
            // The first result is still held during this second call, so a second output of full
            // length is needed at the same time. Reordering the lengths would break this index.
            kept = t.process(changing[static_cast<size_t>(2 * 6)], false);
            // Eight blocks of 512 settle the processor on another length, so the first counted
            // block, 480 long, is already a change.
            for (const Signal32& b : makeBlocks(8))
                kept = t.process(b, false);
            const long long before = g_allocations.load();
            for (const Signal32& b : changing)
                kept = t.process(b, false);
            EXPECT_EQ(g_allocations.load() - before, 0) << "multiband, changing block lengths, announced " << announced;
        }
        // The compressor's side-chain filter re-cuts its partitions the same way.
        for (int factor : {1, 4})
        {
            Dynamics d;
            d.setParameterValue(Dynamics::Oversampling, static_cast<float>(factor));
            d.setParameterValue(Dynamics::EnableLowCut, 1.0f);
            ASSERT_TRUE(d.setFormat(AudioFormat(2, kRate), AudioFormat(2, kRate)));
            std::vector<Signal32> inputs(1), outputs;
            // The vectors are captured by reference and reused, so the callback adds no allocation
            // of its own once they have grown. Unlike the multiband run above, each result is
            // dropped straight after its call.
            const auto run = [&](const Signal32& b) {
                inputs[0] = b;
                d.process(inputs, outputs, false);
                outputs.clear();
            };
            run(changing[static_cast<size_t>(2 * 6)]);
            run(changing[static_cast<size_t>(2 * 6)]);
            for (const Signal32& b : makeBlocks(8))
                run(b);
            const int64_t recut = d.getSideChainRealignments();
            const long long before = g_allocations.load();
            for (const Signal32& b : changing)
                run(b);
            EXPECT_EQ(g_allocations.load() - before, 0) << "compressor, changing block lengths, oversampling " << factor;
            // Shows that the filter really was realigned during the counted blocks; without that,
            // a count of zero would say nothing about the re-cutting.
            EXPECT_GT(d.getSideChainRealignments(), recut) << factor;
        }
    }

    for (bool shaping : {false, true})
    {
        Dithering d;
        d.setParameterValue(Dithering::NoiseShaping, shaping ? 1.0f : 0.0f);
        ASSERT_TRUE(d.setFormat(AudioFormat(2, kRate), AudioFormat(2, kRate)));
        EXPECT_EQ(allocationsInSteadyState([&](const Signal32& in) { return d.process(in, false); }), 0)
            << "dithering, shaping " << shaping;
        expectOnlyOwnLocks(d, {}, [&](const Signal32& in) { return d.process(in, false); },
                           "dithering, shaping " + std::to_string(shaping));
    }
}

// Every kind of side-chain equaliser change, made while running, redesigns
// the filter without allocating or taking other locks, whether the block
// length was announced or not.
TEST(RealTime, SideChainRedesignsAllocateNothing)
{
    // 0: not announced; 480: announced before the format; -480: announced
    // after it, while a side-chain filter runs.
    for (int factor : {1, 4})
        for (int announced : {0, 480, -480})
        {
            const std::string label =
                "oversampling " + std::to_string(factor) + ", announced " + std::to_string(announced);
            Dynamics d;
            d.setParameterValue(Dynamics::Oversampling, static_cast<float>(factor));
            d.setParameterValue(Dynamics::EnableHighCut, 1.0f);
            // Only 480 is announced here. For 0 and -480 the format is set without a known block
            // length.
            if (announced > 0)
                d.setEstimatedBlockSize(announced);
            ASSERT_TRUE(d.setFormat(AudioFormat(2, kRate), AudioFormat(2, kRate)));
            d.analyzerEnabled = true;
            Sink out, gain;
            d.outputWriters.push_back(&out);
            d.gainWriters.push_back(&gain);
            std::vector<Signal32> inputs(1), outputs;
            // Warm-up without changes: the blocks' own buffers and the
            // analyzer's are made here.
            for (const Signal32& b : sidechaintest::blocks(24, 480, 9))
            {
                inputs[0] = b;
                d.process(inputs, outputs, false);
            }
            if (announced < 0)
            {
                // The late announcement is meant to meet a running filter, so the case stops if
                // there is none. The call itself comes before the snapshot, so only the processing
                // after it is counted.
                ASSERT_TRUE(d.hasSideChainFilter());
                d.setEstimatedBlockSize(-announced);
            }
            const auto blocks = sidechaintest::blocks(sidechaintest::blocksForAllChanges(), 480);
            // Started before the allocation snapshot, so building the list of permitted mutexes is
            // not counted. The matching stop comes before the counter is read again and so falls
            // inside the counted stretch.
            locktest::start({d.getProcessingLock().native_handle(), d.analyzerMutex.native_handle(),
                             d.analysisStateLock.native_handle()});
            const long long before = g_allocations.load();
            int designs = 0;
            for (int k = 0; k < static_cast<int>(blocks.size()); ++k)
            {
                // The setting changes between blocks are part of what is counted, so setting a
                // parameter must not allocate or take another mutex either.
                sidechaintest::applyChange(d, k);
                inputs[0] = blocks[static_cast<size_t>(k)];
                d.process(inputs, outputs, false);
                // Adds one at most once per change, on the first block of its stretch, and only if
                // a filter exists after that block was processed. Blocks in between add zero.
                designs += d.hasSideChainFilter() && k % sidechaintest::kBlocksPerChange == 0;
            }
            const locktest::State seen = locktest::stop();
            EXPECT_EQ(g_allocations.load() - before, 0) << label;
            EXPECT_EQ(seen.otherLocks, 0) << label;
            EXPECT_EQ(seen.waits, 0) << label;
            // Guards against an empty success: if the changes mostly left the compressor without a
            // side-chain filter, the zero counts above would prove little.
            EXPECT_GT(designs, 15) << label;
        }
}
