// Renders of one setting give the same samples however fast the rebuild
// thread is: prepared streams build their reflection set up front, and a set
// requested while processing is taken up at the block the request fixed.

#include "dsp/reverb/Reverberation.h"

#include "support/EngineTestTools.h"
#include "support/ReverbTestTools.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

using namespace velk::audio;
using R = Reverberation;
using reverbtest::kNetwork;
using reverbtest::kRate;
using reverbtest::kSpectral;
using reverbtest::kStereo;

namespace
{
// Holds every rebuild job back (a loaded machine) until released or the
// scope ends; release before the engine goes, whose worker would wait.
struct HeldRebuilds
{
    explicit HeldRebuilds(bool hold) { R::holdRebuildsForTests(hold); }
    ~HeldRebuilds() { release(); }
    void release() { R::holdRebuildsForTests(false); }
};

void applySettings(Reverberation& r)
{
    r.setParameterValue(R::DryMute, 0.0f);
    r.setParameterValue(R::ErType, 3.0f);
    r.setParameterValue(R::RoomSize, 70.0f);
    r.setParameterValue(R::ReverbTime, 3.5f);
    r.setParameterValue(R::PreDelay, 12.0f);
    r.setParameterValue(R::Dispersion, 30.0f);
}

// The first sample where a and b differ, or -1.
long long firstDifference(const Signal32& a, const Signal32& b)
{
    if (a.getNumOfChannels() != b.getNumOfChannels() || a.getNumOfSamples() != b.getNumOfSamples())
        return 0;
    for (int i = 0; i < a.getNumOfSamples(); ++i)
        for (int c = 0; c < a.getNumOfChannels(); ++c)
            if (a.getReadPointer(c)[i] != b.getReadPointer(c)[i])
                return i;
    return -1;
}

bool waitFor(const std::function<bool()>& condition)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
} // namespace

// Settings made before the stream is prepared, as an offline render (an
// apply, a chain, a plug-in host) meets them: with the rebuild thread held
// for the whole render, the same samples.
TEST(ReverberationDeterminism, PreparedRendersAreAlikeHoweverSlowTheRebuild)
{
    struct Case
    {
        const char* name;
        int algorithm;
        bool settingsAfterFormat; // changed on a formatted engine, then prepared again
        int block;
        int latency; // pool mode when not 0
    };
    const Case cases[] = {
        {"network, set before the format", kNetwork, false, 512, 0},
        {"network, set after the format", kNetwork, true, 512, 0},
        {"spectral, set after the format", kSpectral, true, 256, 0},
        {"network pooled, set after the format", kNetwork, true, 512, 1024},
    };
    const Signal32 x = reverbtest::gaussianNoise(2, 72000, 21, 0.2f);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto renderOnce = [&](bool held) {
            const reverbtest::FixedSeed seed;
            auto r = std::make_unique<Reverberation>();
            HeldRebuilds hold(held); // after the engine: released before it goes
            r->setParameterValue(R::Algorithm, static_cast<float>(c.algorithm));
            if (!c.settingsAfterFormat)
                applySettings(*r);
            r->setEstimatedBlockSize(c.block);
            EXPECT_TRUE(r->setFormat(kStereo, kStereo));
            if (c.settingsAfterFormat)
            {
                applySettings(*r);
                r->setEstimatedBlockSize(c.block);
            }
            r->reset();
            if (c.latency > 0)
            {
                const std::lock_guard<std::recursive_mutex> lock(r->getPoolLock());
                r->setProcessingLatency(c.latency);
                r->createWorkerPool();
            }
            const Signal32 out = reverbtest::render(*r, x, c.block);
            hold.release();
            return out;
        };
        const Signal32 quick = renderOnce(false);
        const Signal32 slowed = renderOnce(true);
        const Signal32 again = renderOnce(false);
        EXPECT_EQ(firstDifference(quick, slowed), -1);
        EXPECT_EQ(firstDifference(quick, again), -1);
        double e = 0.0;
        for (int i = 0; i < quick.getNumOfSamples(); ++i)
            e += double(quick.getReadPointer(0)[i]) * quick.getReadPointer(0)[i];
        EXPECT_GT(e, 1.0) << "the render is not silent";
    }
}

// A change met while processing, paced like a real-time caller whose
// rebuild thread keeps up: the set comes in exactly at the first block that
// starts 0.1 s after the request, whether the rebuild ended before the next
// block or was held until just before the due one.
TEST(ReverberationDeterminism, ChangesWhileProcessingAreTakenUpAtTheRequestedBlock)
{
    struct Case
    {
        const char* name;
        int algorithm;
        int block;
        int change; // the parameter changed mid-stream
        float value;
    };
    const Case cases[] = {
        {"network, room size", kNetwork, 512, R::RoomSize, 90.0f},
        {"spectral, pattern", kSpectral, 480, R::ErType, 5.0f},
        {"network, algorithm switch", kNetwork, 300, R::Algorithm, 0.0f},
    };
    const int changeAt = 40; // blocks
    const Signal32 x = reverbtest::gaussianNoise(2, 512, 23, 0.2f);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const int blocks = int(1.0 * kRate) / c.block;
        const auto renderOnce = [&](bool held, std::string& log) {
            const reverbtest::FixedSeed seed;
            auto r = reverbtest::makeEngine([](Reverberation& e) { applySettings(e); }, c.block, c.algorithm);
            HeldRebuilds hold(held);
            Signal32 part(2, c.block);
            for (int ch = 0; ch < 2; ++ch)
                std::copy(x.getReadPointer(ch), x.getReadPointer(ch) + c.block, part.getWritePointer(ch));
            Signal32 out(2, blocks * c.block, 0.0f);
            int takenAt = -1;
            long long due = -1;
            for (int b = 0; b < blocks; ++b)
            {
                if (b == changeAt)
                    r->setParameterValue(c.change, c.value);
                if (r->getRebuildDue() >= 0 && (!held || r->getRebuildDue() <= r->getProcessedSamples()))
                {
                    due = r->getRebuildDue();
                    hold.release();
                    EXPECT_TRUE(waitFor([&] { return r->isRebuildIdleWithResult(); })) << "the rebuild never ended";
                }
                const auto before = r->getEarlyReflections();
                const Signal32 y = r->process(part, false);
                EXPECT_EQ(y.getNumOfSamples(), c.block);
                if (takenAt < 0 && r->getEarlyReflections() != before)
                    takenAt = b;
                for (int ch = 0; ch < 2 && ch < y.getNumOfChannels(); ++ch)
                    std::copy(y.getReadPointer(ch), y.getReadPointer(ch) + y.getNumOfSamples(),
                              out.getWritePointer(ch) + b * c.block);
            }
            log = "taken up at block " + std::to_string(takenAt) + ", due at sample " + std::to_string(due);
            // The request comes with the first pass after the change; the
            // set at the first block that starts 0.1 s of audio later.
            EXPECT_GE(takenAt, changeAt);
            EXPECT_GE(due, 0) << "a set was awaited";
            if (due >= 0)
            {
                EXPECT_EQ(static_cast<long long>(takenAt) * c.block, (due + c.block - 1) / c.block * c.block) << log;
            }
            return out;
        };
        std::string quickLog, slowLog;
        const Signal32 quick = renderOnce(false, quickLog);
        const Signal32 slowed = renderOnce(true, slowLog);
        EXPECT_EQ(firstDifference(quick, slowed), -1) << quickLog << "; slowed: " << slowLog;
    }
}

// A rebuild that misses its block is taken up as soon as it is ready, and
// processing never waits for it (the job is held while blocks run past the
// due one). A withdrawn one is asked for again, and the passes go on.
TEST(ReverberationDeterminism, LateAndWithdrawnRebuildsDoNotStallProcessing)
{
    for (const bool withdraw : {false, true})
    {
        SCOPED_TRACE(withdraw ? "withdrawn" : "late");
        auto r = reverbtest::makeEngine([](Reverberation& e) { e.setParameterValue(R::DryMute, 0.0f); });
        HeldRebuilds hold(true);
        const Signal32 x = reverbtest::gaussianNoise(2, 512, 25, 0.2f);
        for (int i = 0; i < 10; ++i)
            r->process(x, false);
        const auto first = r->getEarlyReflections();
        r->setParameterValue(R::RoomSize, 95.0f);
        r->process(x, false);
        ASSERT_GE(r->getRebuildDue(), 0) << "the pass requested a set";
        const long long due = r->getRebuildDue();
        if (withdraw)
            r->clearProcessingQueue();
        // Blocks run past the due block while the job is held.
        while (r->getProcessedSamples() < due + 5 * 512)
            r->process(x, false);
        EXPECT_EQ(r->getEarlyReflections(), first) << "a block waited for the held rebuild";
        hold.release();
        EXPECT_TRUE(waitFor([&] {
            r->process(x, false);
            return r->getEarlyReflections() != first;
        })) << "the set was never taken up";
        EXPECT_EQ(r->getEarlyReflections()->getParameterValue(R::RoomSize), 95.0f);
        // Passes go on: a level change is heard.
        r->setParameterValue(R::DryLevel, -48.0f);
        r->setParameterValue(R::ReverbMute, 1.0f);
        r->setParameterValue(R::ErMute, 1.0f);
        Signal32 y;
        for (int i = 0; i < 40; ++i)
            y = r->process(x, false);
        double in = 0.0, out = 0.0;
        for (int i = 0; i < 512; ++i)
        {
            in += double(x.getReadPointer(0)[i]) * x.getReadPointer(0)[i];
            out += double(y.getReadPointer(0)[i]) * y.getReadPointer(0)[i];
        }
        EXPECT_LT(out, in * 1e-3) << "the gains of the later pass are in force";
        EXPECT_GT(out, in * 1e-6) << "the dry signal at -48 dB";
    }
}
