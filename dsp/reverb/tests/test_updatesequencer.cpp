/*
 * Checks that a sequencer runs posted jobs off the calling thread, one at a time, keeping just the
 * newest job that waits. Two of the tests hold the first job at a future, so that later calls
 * surely arrive while it runs. State is then polled with a timeout, because the worker changes it
 * asynchronously.
 */
#include "dsp/reverb/UpdateSequencer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

using namespace std::chrono_literals;

namespace
{
// Waits until cond holds (or about five seconds pass).
template <typename F>
bool eventually(F cond)
{
    for (int i = 0; i < 5000; ++i)
    {
        if (cond())
            return true;
        std::this_thread::sleep_for(1ms);
    }
    // Looks once more, since cond may have turned true during the last sleep.
    return cond();
}
} // namespace

TEST(UpdateSequencer, NewestWaitingJobWinsAndRunsOnce)
{
    velk::UpdateSequencer<int> seq;
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    std::atomic<int> runs{0};
    seq.add([&] {
        gate.wait();
        return 1;
    });
    // The first job must have left the waiting slot; otherwise the next post could replace it and
    // it would never run.
    ASSERT_TRUE(eventually([&] { return seq.isBusy(); }));
    // Three posts while the first job runs: only the third runs afterwards.
    for (int v : {2, 3, 4})
        seq.add([&, v] {
            ++runs;
            return v;
        });
    EXPECT_TRUE(seq.isRequested());
    release.set_value();
    ASSERT_TRUE(eventually([&] { return !seq.isBusy() && !seq.isRequested() && seq.hasResult(); }));
    ASSERT_TRUE(eventually([&] { return runs.load() == 1; }));
    // Leaves time for a wrongly kept job 2 or 3 to run and raise the count above 1.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(runs.load(), 1);
    const auto result = seq.takeResult();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, 4) << "the newer result replaced the one not taken";
    // Taking the result empties the slot, so a second take yields nothing.
    EXPECT_FALSE(seq.takeResult().has_value());
}

TEST(UpdateSequencer, ClearedRequestsDoNotRunAndErrorsYieldNothing)
{
    velk::UpdateSequencer<std::shared_ptr<int>> seq;
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    seq.add([gate] {
        gate.wait();
        return std::make_shared<int>(1);
    });
    ASSERT_TRUE(eventually([&] { return seq.isBusy(); }));
    std::atomic<bool> ran{false};
    seq.add([&] {
        ran = true;
        return std::make_shared<int>(2);
    });
    seq.clearRequest();
    release.set_value();
    ASSERT_TRUE(eventually([&] { return seq.hasResult(); }));
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(ran.load());
    EXPECT_EQ(**seq.takeResult(), 1);

    // The explicit return type is needed: a lambda that only throws would deduce void.
    seq.add([]() -> std::shared_ptr<int> { throw std::bad_alloc(); });
    ASSERT_TRUE(eventually([&] { return !seq.isRequested() && !seq.isBusy(); }));
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(seq.hasResult());
    seq.add([] { return std::make_shared<int>(3); });
    ASSERT_TRUE(eventually([&] { return seq.hasResult(); })) << "the worker goes on after an error";
    EXPECT_EQ(**seq.takeResult(), 3);
}

TEST(UpdateSequencer, DestructionWaitsForTheRunningJob)
{
    std::atomic<bool> finished{false};
    const auto start = std::chrono::steady_clock::now();
    {
        velk::UpdateSequencer<int> idle; // ends at once
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    {
        velk::UpdateSequencer<int> seq;
        seq.add([&] {
            std::this_thread::sleep_for(100ms);
            finished = true;
            return 1;
        });
        // Without this wait, destruction could begin before the job had started.
        ASSERT_TRUE(eventually([&] { return seq.isBusy(); }));
    }
    // The flag is set only after the 100 ms sleep, so it proves that the destructor blocked until
    // the job ended.
    EXPECT_TRUE(finished.load());
}
