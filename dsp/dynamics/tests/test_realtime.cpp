// Every algorithm here runs for seconds in steady state under the allocation
// counter: processing allocates nothing once the format is set.
#include "core/tests/support/AllocationCounter.h"
#include "dsp/dynamics/Convolution.h"
#include "dsp/dynamics/FirEqualizer.h"
#include "dsp/dynamics/LatencyHandler.h"
#include "dsp/dynamics/RemoveOffset.h"
#include "dsp/dynamics/Spindra.h"
#include "dsp/dynamics/tests/support/LockCounter.h"
#include "dsp/dynamics/tests/support/PythonJudge.h"

#include <gtest/gtest.h>

#include <functional>

using namespace velk::audio;
using namespace velk::audio::testing;

namespace
{
constexpr double rate = 48000;
constexpr int block = 512;

// Blocks made before counting; each output is dropped before the next call.
long long allocationsWhileProcessing(BaseAudioProcessor& p, int seconds)
{
    std::vector<Signal32> blocks;
    const int count = seconds * int(rate) / block;
    for (int i = 0; i < 16; ++i)
        blocks.push_back(noise(2, block, unsigned(100 + i)));
    for (int i = 0; i < 40; ++i)
    {
        const Signal32 out = p.process(blocks[size_t(i % 16)], false);
    }
    const long long before = g_allocations.load();
    for (int i = 0; i < count; ++i)
    {
        const Signal32 out = p.process(blocks[size_t(i % 16)], false);
    }
    return g_allocations.load() - before;
}

// Twelve bands of every kind, left/right only (one stage), in a phase mode.
void setTwelveBands(FirEqualizer& eq, int phase)
{
    eq.setParameterValue(FirEqualizer::PhaseModeIndex, float(phase));
    const int types[] = {3, 0, 1, 1, 4, 1, 5, 1, 7, 2, 1, 6};
    for (int b = 0; b < 12; ++b)
    {
        eq.setParameterValue(FirEqualizer::FilterTypeBase + b, float(types[b]));
        eq.setParameterValue(FirEqualizer::FrequencyBase + b, 40.0f * std::pow(1.6f, float(b)));
        eq.setParameterValue(FirEqualizer::ChannelModeBase + b, float(b % 2 ? FirEqualizer::Left : FirEqualizer::Both));
    }
}
} // namespace

TEST(RealTime, ProcessingAllocatesNothingInSteadyState)
{
    {
        // The counter sees allocations at all.
        const long long before = g_allocations.load();
        const Signal32 probe(2, 64);
        ASSERT_GT(g_allocations.load() - before, 0);
    }
    TemporaryFolder folder;
    const std::string a = folder.file("a.wav"), b = folder.file("b.wav");
    int status = 0;
    const std::string made = runCommand("sox -D -n -r 48000 -c 2 -e floating-point -b 32 " + a +
                                            " synth 3 pinknoise brownnoise fade t 0 3 2.8 2>&1 && sox -D -n -r 48000 -c 2 "
                                            "-e floating-point -b 32 " + b + " synth 3 whitenoise pinknoise fade t 0 3 2.8 2>&1",
                                        status);
    ASSERT_EQ(status, 0) << "sox is needed for the fixtures: " << made;

    struct Case
    {
        const char* label;
        std::function<std::shared_ptr<BaseAudioProcessor>()> make;
    };
    const auto equalizer = [](int phase) {
        auto eq = std::make_shared<FirEqualizer>();
        eq->setParameterValue(FirEqualizer::PhaseModeIndex, float(phase));
        const int types[] = {0, 1, 2, 3, 4, 5, 6, 7, 1, 1, 2, 0};
        for (int band = 0; band < 12; ++band)
        {
            eq->setParameterValue(FirEqualizer::FilterTypeBase + band, float(types[band]));
            eq->setParameterValue(FirEqualizer::FrequencyBase + band, 60.0f * float(band + 1) * float(band + 1));
            eq->setParameterValue(FirEqualizer::GainBase + band, band % 2 ? 4.0f : -3.0f);
            eq->setParameterValue(FirEqualizer::ChannelModeBase + band, float(band % 5));
        }
        eq->analyzerUsers = 1;
        return eq;
    };
    const Case cases[] = {
        {"equalizer, minimum phase", [&] { return equalizer(FirEqualizer::MinimumPhase); }},
        {"equalizer, mixed phase", [&] { return equalizer(FirEqualizer::MixedPhase); }},
        {"equalizer, linear phase", [&] { return equalizer(FirEqualizer::LinearPhase); }},
        {"convolution, matrix",
         [&] {
             auto c = std::make_shared<Convolution>();
             c->setParameterValue(Convolution::TopologyIndex, float(Convolution::MatrixProcessing));
             c->setParameterValue(Convolution::PreDelayIndex, 12.0f);
             c->filePaths = {a, b};
             return c;
         }},
        {"emphasis", [] { return std::make_shared<Spindra>(); }},
        {"offset removal", [] { return std::make_shared<RemoveOffset>(); }},
        {"latency handler around an equalizer",
         [&] { return std::make_shared<LatencyHandler>(equalizer(FirEqualizer::LinearPhase)); }},
    };
    for (const Case& c : cases)
    {
        auto p = c.make();
        p->setEstimatedBlockSize(block);
        ASSERT_TRUE(p->setFormat(AudioFormat(2, rate), AudioFormat(2, rate))) << c.label;
        EXPECT_EQ(allocationsWhileProcessing(*p, 3), 0) << c.label;
        // The only locks taken are the processor's own (the wrapped one's
        // for the handler) and the equalizer's analyzer hand-over; no waits.
        std::vector<const void*> allowed{p->getProcessingLock().native_handle()};
        BaseAudioProcessor* inner = p.get();
        if (auto* handler = dynamic_cast<LatencyHandler*>(p.get()))
            inner = handler->getProcessor().get();
        allowed.push_back(inner->getProcessingLock().native_handle());
        if (auto* eq = dynamic_cast<FirEqualizer*>(inner))
            allowed.push_back(eq->analyzerMutex.native_handle());
        const Signal32 in = noise(2, block, 7);
        locktest::start(allowed);
        for (int i = 0; i < 200; ++i)
            const Signal32 out = p->process(in, false);
        const locktest::State seen = locktest::stop();
        EXPECT_GE(seen.allowedLocks, 200) << c.label << ": the processing lock is seen";
        EXPECT_EQ(seen.otherLocks, 0) << c.label << ": other mutexes locked";
        EXPECT_EQ(seen.waits, 0) << c.label << ": waits";
    }
}

// A panel holding copies of the held spectra does not make the audio thread
// allocate: the spectra are double-buffered.
TEST(RealTime, AnalyzerHandOverDoesNotAllocate)
{
    auto eq = std::make_shared<FirEqualizer>();
    eq->setEstimatedBlockSize(block);
    ASSERT_TRUE(eq->setFormat(AudioFormat(2, rate), AudioFormat(2, rate)));
    eq->analyzerUsers = 1;
    const Signal32 in = noise(2, block, 1);
    for (int i = 0; i < 100; ++i)
        eq->process(in, false);
    const long long before = g_allocations.load();
    for (int i = 0; i < 400; ++i)
    {
        Signal32 copies[2];
        {
            std::lock_guard<std::mutex> guard(eq->analyzerMutex);
            copies[0] = eq->analyzerSpectra[0];
            copies[1] = eq->analyzerSpectra[1];
            eq->analyzerUpdated = false;
        }
        const Signal32 out = eq->process(in, false);
    }
    EXPECT_EQ(g_allocations.load() - before, 0);
}

// Automated settings redesign the equalizer inside process at most every
// 100 ms: those blocks allocate nothing either, in every phase mode, mono and
// stereo, also when a change adds or drops the mid/side stage or turns a band
// off; with the block length announced (uniform partitions) or not (the
// default layout, in blocks of 512 and 480).
TEST(RealTime, RedesignsAllocateNothing)
{
    struct Case
    {
        int phase, channels;
    };
    for (const auto& [announced, blockLength] : {std::pair{block, block}, std::pair{0, block}, std::pair{0, 480}})
        for (const Case& k : {Case{FirEqualizer::MinimumPhase, 2}, Case{FirEqualizer::MixedPhase, 2},
                              Case{FirEqualizer::LinearPhase, 2}, Case{FirEqualizer::MinimumPhase, 1},
                              Case{FirEqualizer::LinearPhase, 1}})
        {
            SCOPED_TRACE(::testing::Message() << "announced " << announced << ", blocks of " << blockLength);
            FirEqualizer eq;
            setTwelveBands(eq, k.phase);
            eq.setParameterValue(FirEqualizer::AutoGainIndex, 1.0f);
            eq.setEstimatedBlockSize(announced);
            ASSERT_TRUE(eq.setFormat(AudioFormat(k.channels, rate), AudioFormat(k.channels, rate)));
            std::vector<Signal32> blocks;
            for (int i = 0; i < 16; ++i)
                blocks.push_back(noise(k.channels, blockLength, unsigned(40 + i)));
            // One design with every band before counting (each band's first
            // response is evaluated once).
            for (int i = 0; i < 20; ++i)
                const Signal32 out = eq.process(blocks[size_t(i % 16)], false);
            const int64_t designs = eq.getNumProcessDesigns();
            const long long before = g_allocations.load();
            for (int i = 0; i < 400; ++i)
            {
                eq.setParameterValue(FirEqualizer::GainBase + i % 12, float(i % 19) - 9.0f);
                if (i % 40 == 0)
                    eq.setParameterValue(FirEqualizer::SlopeBase + (i / 40) % 12, float(12 + (i / 40) % 4 * 12));
                if (i == 100) // a mid band adds the mid/side stage
                    eq.setParameterValue(FirEqualizer::ChannelModeBase + 3, float(FirEqualizer::Mid));
                if (i == 200)
                    eq.setParameterValue(FirEqualizer::FilterTypeBase + 0, float(FirEqualizer::Disabled));
                if (i == 300) // and leaves again
                    eq.setParameterValue(FirEqualizer::ChannelModeBase + 3, float(FirEqualizer::Both));
                const Signal32 out = eq.process(blocks[size_t(i % 16)], false);
            }
            EXPECT_EQ(g_allocations.load() - before, 0) << "phase mode " << k.phase << ", " << k.channels << " channels";
            EXPECT_GT(eq.getNumProcessDesigns() - designs, 30) << "phase mode " << k.phase;
        }
}

// At 192 kHz a design runs over many blocks: its steps, the swap and the
// changes that wait for the next design allocate nothing either, in every
// phase mode and with the mid/side stage coming and going.
TEST(RealTime, RedesignStepsAllocateNothingAt192kHz)
{
    constexpr double highRate = 192000;
    for (const int phase : {FirEqualizer::MinimumPhase, FirEqualizer::MixedPhase, FirEqualizer::LinearPhase})
    {
        SCOPED_TRACE(::testing::Message() << "phase mode " << phase);
        FirEqualizer eq;
        setTwelveBands(eq, phase);
        eq.setEstimatedBlockSize(block);
        ASSERT_TRUE(eq.setFormat(AudioFormat(2, highRate), AudioFormat(2, highRate)));
        std::vector<Signal32> blocks;
        for (int i = 0; i < 16; ++i)
            blocks.push_back(noise(2, block, unsigned(70 + i)));
        for (int i = 0; i < 4; ++i)
            const Signal32 out = eq.process(blocks[size_t(i)], false);
        const long long before = g_allocations.load();
        int pendingBlocks = 0;
        for (int i = 0; i < 600; ++i)
        {
            eq.setParameterValue(FirEqualizer::GainBase + i % 12, float(i % 19) - 9.0f);
            if (i == 200) // a mid band adds the mid/side stage
                eq.setParameterValue(FirEqualizer::ChannelModeBase + 3, float(FirEqualizer::Mid));
            if (i == 400) // and leaves again
                eq.setParameterValue(FirEqualizer::ChannelModeBase + 3, float(FirEqualizer::Both));
            const Signal32 out = eq.process(blocks[size_t(i % 16)], false);
            pendingBlocks += eq.isDesignPending() ? 1 : 0;
        }
        EXPECT_EQ(g_allocations.load() - before, 0);
        EXPECT_GE(eq.getNumProcessDesigns(), 5);
        EXPECT_GT(pendingBlocks, 5 * eq.getNumProcessDesigns());
    }
}
