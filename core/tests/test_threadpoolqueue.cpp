// Closures posted to a pool: their order while the queue wraps and grows,
// no allocation once it has grown, and refusal after stop. In its own
// executable, apart from the sanitized task tests, since it counts every
// allocation of the process.
#include <gtest/gtest.h>

#include "core/ThreadPool.h"
#include "core/tests/support/Gate.h"
#include "core/tests/support/AllocationCounter.h"

#include <atomic>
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
