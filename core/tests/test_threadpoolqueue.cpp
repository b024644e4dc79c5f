// Closures posted to a pool: their order while the queue wraps and grows,
// no allocation once it has grown, and refusal after stop. In its own
// executable, apart from the sanitized task tests, since it counts every
// allocation of the process.
#include <gtest/gtest.h>

#include "core/ThreadPool.h"
#include "core/tests/support/Gate.h"
#include "core/tests/support/AllocationCounter.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <memory>
#include <vector>

using velk::ThreadPool;
using velk::testsupport::Gate;

TEST(ThreadPoolTest, PostedClosuresRunInOrderAndQueueWithoutAllocating)
{
    ThreadPool pool(1);
    std::vector<int> order;
    order.reserve(4096);
    std::atomic<int> ran{0};
    // Rounds of posts behind a held worker: the queue wraps and grows while
    // closures wait in it, and keeps its order.
    int next = 0;
    long long lastRound = -1;
    for (const int count : {5, 12, 3, 30, 30, 30})
    {
        Gate gate;
        const long long before = g_allocations.load();
        ASSERT_TRUE(pool.post([&gate] { gate.wait(); }));
        for (int i = 0; i < count; ++i, ++next)
            ASSERT_TRUE(pool.post([&order, next] { order.push_back(next); }));
        const int target = next;
        ASSERT_TRUE(pool.post([&ran, target] {
            ran.store(target);
            ran.notify_all();
        }));
        lastRound = g_allocations.load() - before;
        gate.open();
        for (int seen = ran.load(); seen != target; seen = ran.load())
            ran.wait(seen);
    }
    // The last round held no more closures than the one before it.
    EXPECT_EQ(lastRound, 0) << "allocations while posting";
    ASSERT_EQ(order.size(), size_t(next));
    for (int i = 0; i < next; ++i)
        ASSERT_EQ(order[size_t(i)], i);

    bool dropped = false;
    struct Flag
    {
        explicit Flag(bool* s) : set(s) {}
        ~Flag() { *set = true; }
        bool* set;
    };
    pool.stop();
    auto flag = std::make_shared<Flag>(&dropped);
    EXPECT_FALSE(pool.post([flag = std::move(flag)] {}));
    EXPECT_TRUE(dropped) << "a closure refused after stop is released";
}

// The real-time form: it fills the reserved room without allocating, refuses
// (leaving the closure to the caller) when the room is taken or the pool is
// stopped, and the room survives clearing the queue.
TEST(ThreadPoolTest, TryPostUsesOnlyTheReservedRoomAndNeverAllocates)
{
    ThreadPool pool(1);
    pool.reserve(10);
    Gate gate;
    std::atomic<bool> held{false};
    ASSERT_TRUE(pool.post([&] {
        held.store(true);
        gate.wait();
    }));
    while (!held.load())
        std::this_thread::yield();

    std::atomic<int> ran{0};
    auto count = [&ran] { ran.fetch_add(1); };
    const long long before = t_allocations;
    int accepted = 0;
    for (int i = 0; i < 40; ++i)
    {
        std::function<void()> closure = count;
        accepted += pool.tryPost(closure) ? 1 : 0;
        if (accepted == i)
        {
            EXPECT_TRUE(static_cast<bool>(closure)) << "a refused closure stays with the caller";
        }
    }
    EXPECT_EQ(t_allocations - before, 0) << "allocations while trying to post";
    // The queue grew to at least ten slots and never further.
    EXPECT_GE(accepted, 10);
    EXPECT_EQ(size_t(accepted), pool.getNumQueued());
    EXPECT_EQ(pool.clearQueue(), size_t(accepted));

    std::function<void()> again = count;
    const long long afterClear = t_allocations;
    EXPECT_TRUE(pool.tryPost(again)) << "the room stays after clearing";
    EXPECT_EQ(t_allocations - afterClear, 0);
    gate.open();
    for (int i = 0; i < 1000 && ran.load() < 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(ran.load(), 1);

    pool.stop();
    std::function<void()> late = count;
    EXPECT_FALSE(pool.tryPost(late));
    EXPECT_TRUE(static_cast<bool>(late));
}
