/*
 * Exercises the worker pool, the tasks that run on it and the posting of closures to the JUCE
 * message thread. Pool tests judge a job by its future, which ends in a value, a rethrown
 * exception or, for a dropped job, a broken promise. Task tests wrap a closure in a task, run it
 * on a pool with one worker and compare the callbacks that a listener wrote down with an expected
 * list. One worker takes jobs in queue order, so an empty marker job queued last tells when the
 * work before it is over. Gates fix the order of events between threads.
 */
#include <gtest/gtest.h>

#include "core/AsyncNotifications.h"
#include "core/BaseTask.h"
#include "core/ThreadPool.h"
#include "core/tests/support/Gate.h"

#include <sched.h>
#include <cstdlib>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using velk::BaseTask;
using velk::ThreadPool;
using velk::testsupport::Gate;

namespace
{
// True once the future holds a result within the timeout. A stored exception or a broken promise
// counts as ready too, so this says that the job is over, not that it succeeded.
template <typename T>
bool isReady(std::future<T>& f, std::chrono::milliseconds timeout = 5s)
{
    return f.wait_for(timeout) == std::future_status::ready;
}

// Uses up the future, since get() leaves it without a state, so call it once per future. A normal
// value gives false, and an exception of another type passes through to the test.
template <typename T>
bool isBrokenPromise(std::future<T>& f)
{
    try
    {
        f.get();
    }
    catch (const std::future_error& e)
    {
        return e.code() == std::future_errc::broken_promise;
    }
    return false;
}
} // namespace

TEST(ThreadPoolTest, OneWorkerRunsStrictlyInQueueOrder)
{
    ThreadPool pool(1);
    std::mutex mutex;
    std::vector<int> order;
    // Counts the closures inside their body at this moment. fetch_add returns the value before the
    // addition, so anything but 0 means that a second closure got in before the first one left.
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    std::vector<std::future<void>> done;
    for (int i = 0; i < 200; ++i)
        done.push_back(pool.add([&, i] {
            if (running.fetch_add(1) != 0)
                overlapped = true;
            // Jobs 0, 50, 100 and 150 linger for 2 ms. A second worker would have time to take the
            // next job meanwhile, which would show up as an overlap or a wrong order.
            if (i % 50 == 0)
                std::this_thread::sleep_for(2ms);
            {
                std::lock_guard<std::mutex> lock(mutex);
                order.push_back(i);
            }
            running.fetch_sub(1);
        }));
    // Waiting for every future first means that no closure is still appending, so the vector can
    // be read below without the mutex.
    for (auto& f : done)
        ASSERT_TRUE(isReady(f));
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(order[size_t(i)], i);
}

TEST(ThreadPoolTest, FuturesCarryValuesAndExceptions)
{
    ThreadPool pool(2);
    auto number = pool.add([] { return 42; });
    auto text = pool.add([] { return std::string("block"); });
    auto samples = pool.add([] { return std::vector<float>(1000, 0.5f); });
    auto nothing = pool.add([] {});
    // The return type is spelled out because a body that only throws would be deduced as void. The
    // closure for 87 has no such type and gives a future of void, which can carry an exception
    // just as well.
    auto runtime = pool.add([]() -> int { throw std::runtime_error("decoder failed"); });
    // The vector is empty, so at(3) throws std::out_of_range inside the job. The exception must
    // reach the caller with its type intact.
    auto range = pool.add([] { return std::vector<int>{}.at(3); });
    auto other = pool.add([] { throw 7; });

    EXPECT_EQ(number.get(), 42);
    EXPECT_EQ(text.get(), "block");
    EXPECT_EQ(samples.get().size(), 1000u);
    EXPECT_NO_THROW(nothing.get());
    try
    {
        runtime.get();
        ADD_FAILURE() << "no exception";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "decoder failed");
    }
    EXPECT_THROW(range.get(), std::out_of_range);
    EXPECT_THROW(other.get(), int);

    // The workers survived all of that.
    auto after = pool.add([] { return 1; });
    ASSERT_TRUE(isReady(after));
    EXPECT_EQ(after.get(), 1);
}

TEST(ThreadPoolTest, SeveralWorkersRunConcurrently)
{
    const int n = 4;
    ThreadPool pool(n);
    EXPECT_EQ(pool.getNumWorkers(), n);
    // Every closure waits until all have started: only concurrent workers finish.
    std::atomic<int> started{0};
    std::vector<std::future<bool>> all;
    for (int i = 0; i < n; ++i)
        all.push_back(pool.add([&] {
            // With n = 4, each closure adds itself and then spins until the count is 4. If only
            // two workers ran, the first two closures would see 2 until their 5 s were up and
            // return false.
            started.fetch_add(1);
            const auto until = std::chrono::steady_clock::now() + 5s;
            while (started.load() < n && std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
            return started.load() == n;
        }));
    for (auto& f : all)
    {
        // The 10 s here exceed the 5 s a closure may spin, so a pool that runs too few jobs at
        // once tends to fail on the returned value rather than on this timeout.
        ASSERT_TRUE(isReady(f, 10s));
        EXPECT_TRUE(f.get());
    }

    ThreadPool machine(ThreadPool::getHardwareThreadCount());
    EXPECT_GE(ThreadPool::getHardwareThreadCount(), 1);
    EXPECT_EQ(machine.getNumWorkers(), ThreadPool::getHardwareThreadCount());
}

// A process pinned to some CPUs sizes its pools to those, not to the machine.
TEST(ThreadPoolTest, PoolsSizedToTheMachineFollowTheAffinityMask)
{
    // Pid 0 stands for the calling thread. Its mask is saved so that it can be put back after the
    // pinning below.
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof(saved), &saved), 0);
    const int allowed = CPU_COUNT(&saved);
    EXPECT_EQ(ThreadPool::getHardwareThreadCount(), allowed);
    // Finds the lowest CPU this thread may use. CPU 0 may be outside the mask, for example in a
    // container, and pinning to a CPU that is not allowed would fail. The loop ends because a
    // running thread has at least one CPU in its mask.
    int first = 0;
    while (!CPU_ISSET(first, &saved))
        ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
    const int pinned = ThreadPool::getHardwareThreadCount();
    // The mask is restored before the count is checked. Threads inherit the mask of the thread
    // that creates them, so the pools of later tests would otherwise share a single CPU.
    ASSERT_EQ(sched_setaffinity(0, sizeof(saved), &saved), 0);
    EXPECT_EQ(pinned, 1);
}

TEST(ThreadPoolTest, ClearQueueDropsJobsNotStarted)
{
    ThreadPool pool(1);
    // started tells the test that the first job has left the queue, and gate holds that job on the
    // only worker so that nothing else can start.
    Gate gate, started;
    std::atomic<int> ran{0};
    auto first = pool.add([&] {
        started.open();
        gate.wait();
        ++ran;
    });
    // Without this wait the first job could still be queued, and the count below could be 6
    // instead of 5.
    ASSERT_TRUE(started.wait());
    std::vector<std::future<int>> queued;
    for (int i = 0; i < 5; ++i)
        queued.push_back(pool.add([&] { return ++ran; }));
    EXPECT_EQ(pool.getNumQueued(), 5u);
    EXPECT_EQ(pool.clearQueue(), 5u);
    EXPECT_EQ(pool.getNumQueued(), 0u);
    gate.open();
    ASSERT_TRUE(isReady(first));
    for (auto& f : queued)
        EXPECT_TRUE(isBrokenPromise(f)); // a waiter is told, never left blocking
    // Only the first job adds to the counter. Had one of the five dropped closures run as well,
    // this would be 2 or more.
    EXPECT_EQ(ran.load(), 1);

    // The pool goes on working after the drop.
    auto later = pool.add([] { return 3; });
    ASSERT_TRUE(isReady(later));
    EXPECT_EQ(later.get(), 3);
}

TEST(ThreadPoolTest, DestructionWaitsForRunningJobAndDropsQueued)
{
    std::atomic<bool> firstFinished{false};
    std::atomic<bool> droppedWhileRunning{false};
    std::atomic<int> queuedRan{0};
    // Declared outside the block because the running job waits on it while the pool is being
    // destroyed, and because it is examined once more after the pool is gone.
    std::future<void> queuedFuture;
    // The gates outlive the pool, whose job still touches them while it ends.
    Gate started;
    Gate queued;
    {
        ThreadPool pool(1);
        pool.add([&] {
            started.open();
            // Runs on until the destructor has dropped the queued jobs, which
            // breaks their promises.
            if (queued.wait())
                droppedWhileRunning = queuedFuture.wait_for(10s) == std::future_status::ready;
            firstFinished = true;
        });
        ASSERT_TRUE(started.wait());
        // The running job reads this future, so it is assigned before the second gate opens. The
        // gate is what keeps the assignment and the read apart.
        queuedFuture = pool.add([&] { ++queuedRan; });
        for (int i = 0; i < 3; ++i)
            pool.add([&] { ++queuedRan; });
        // Opened last, when all four extra jobs are queued. Leaving the block then runs the
        // destructor while the first job is still busy.
        queued.open();
    }
    EXPECT_TRUE(firstFinished);
    EXPECT_TRUE(droppedWhileRunning);
    EXPECT_EQ(queuedRan.load(), 0);
    EXPECT_TRUE(isBrokenPromise(queuedFuture));
}

TEST(ThreadPoolTest, ZeroWorkersStopTwiceAndAddAfterStop)
{
    std::future<int> never;
    {
        ThreadPool idle(0);
        EXPECT_EQ(idle.getNumWorkers(), 0);
        never = idle.add([] { return 1; });
        // A pool without workers accepts the job but has nobody to run it, so the future stays
        // pending. The promise breaks only when the pool is destroyed at the end of the block.
        EXPECT_EQ(never.wait_for(50ms), std::future_status::timeout);
        EXPECT_EQ(idle.getNumQueued(), 1u);
    }
    EXPECT_TRUE(isBrokenPromise(never));

    ThreadPool pool(2);
    pool.stop();
    EXPECT_TRUE(pool.isStopped());
    EXPECT_EQ(pool.getNumWorkers(), 0);
    const auto t0 = std::chrono::steady_clock::now();
    // A second stop has no workers left to wait for and must return at once. The limit of 100 ms
    // leaves room for a busy machine.
    pool.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 100ms);
    // A job added after stop is neither run nor kept pending. Its future becomes ready with a
    // broken promise, so a caller that waits on it gets an answer.
    auto late = pool.add([] { return 1; });
    ASSERT_TRUE(isReady(late, 1s));
    EXPECT_TRUE(isBrokenPromise(late));
}

TEST(ThreadPoolTest, PoolReleasedByItsOwnJob)
{
    // A job holds the last owner of its pool: the pool is destroyed on its
    // own worker, which must neither deadlock nor crash.
    auto pool = std::make_shared<ThreadPool>(1);
    std::weak_ptr<ThreadPool> weak = pool;
    Gate go;
    // The closure owns a copy of the shared pointer, and it is mutable because reset() changes
    // that captured copy.
    auto result = pool->add([&go, owner = pool]() mutable {
        go.wait();
        owner.reset();
        return 5;
    });
    // The test gives up its own reference before the gate opens. That leaves the job's copy as the
    // last owner, so the reset inside the job destroys the pool on the pool's own thread.
    pool.reset();
    go.open();
    ASSERT_TRUE(isReady(result));
    EXPECT_EQ(result.get(), 5);
    EXPECT_TRUE(weak.expired());
}

namespace
{
// Records every callback as text; optionally calls back into the task.
class RecordingListener : public BaseTask::Listener
{
public:
    // With readBack set, the task's own text is appended after a bar, as in
    // "started:Applying|Applying". This shows that the task has already stored the text when it
    // notifies, and that a listener may call back into it.
    void taskStarted(BaseTask* task, const std::string& text) override
    {
        record("started:" + text + (readBack ? "|" + task->getStatusText() : ""));
    }
    void taskStatusUpdate(BaseTask* task, const std::string& text, float percent) override
    {
        record("status:" + text + ":" + std::to_string(int(percent))
               + (readBack ? "|" + std::to_string(int(task->getProgress())) : ""));
    }
    void taskCompleted(BaseTask* task) override
    {
        // The result does not matter, only that the call returns. It would block if the task
        // notified its listeners while holding a plain lock that getListeners also takes.
        if (readBack)
            task->getListeners();
        record("completed");
    }
    void taskFailed(BaseTask*, const std::string& message) override { record("failed:" + message); }

    // Returns a copy made under the lock, so a test can compare it while callbacks may still be
    // arriving on a worker.
    std::vector<std::string> events()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return log;
    }
    void record(const std::string& e)
    {
        std::lock_guard<std::mutex> lock(mutex);
        log.push_back(e);
    }

    bool readBack = false;
    std::mutex mutex;
    std::vector<std::string> log;
};

// A task whose run is given as a closure.
class LambdaTask : public BaseTask
{
public:
    // The listener is passed as a plain pointer, so the tests keep each listener alive until the
    // run is over.
    LambdaTask(Listener* l, std::function<void(LambdaTask&)> body) : BaseTask(l), m_body(std::move(body)) {}
    void run() override { m_body(*this); }

private:
    std::function<void(LambdaTask&)> m_body;
};

// Runs the task on a pool and waits (with a timeout) until its run is over.
bool runOnPool(const std::shared_ptr<BaseTask>& task)
{
    // With a single worker the marker cannot start before the task's run has returned. Its future
    // is therefore a signal that every callback of the run has been made.
    ThreadPool pool(1);
    pool.addTask(task);
    auto marker = pool.add([] {});
    return isReady(marker);
}

// Produces five events for a listener present from the start: one start, three status updates and
// one completion. The percentages are exact as floats, so the cast to int in the recorder does not
// round them.
void progressBody(LambdaTask& t)
{
    t.notifyTaskStarted("Applying");
    for (float p : {25.0f, 50.0f, 100.0f})
        t.notifyTaskStatusUpdate(p);
    t.notifyTaskCompleted();
}
} // namespace

TEST(BaseTaskTest, ListenersHearEverythingInOrder)
{
    for (bool readBack : {false, true})
    {
        SCOPED_TRACE(readBack ? "listener reads the task inside callbacks" : "plain listener");
        RecordingListener first, second;
        first.readBack = second.readBack = readBack;
        auto task = std::make_shared<LambdaTask>(&first, progressBody);
        task->addListener(&second);
        ASSERT_TRUE(runOnPool(task)) << "deadlock";

        const std::string r = readBack ? "|" : "";
        const std::vector<std::string> expected = {
            "started:Applying" + (readBack ? r + "Applying" : ""),
            "status:Applying:25" + (readBack ? r + "25" : ""),
            "status:Applying:50" + (readBack ? r + "50" : ""),
            "status:Applying:100" + (readBack ? r + "100" : ""),
            "completed",
        };
        EXPECT_EQ(first.events(), expected);
        EXPECT_EQ(second.events(), expected);
        EXPECT_EQ(task->getStatusText(), "Applying");
        EXPECT_FLOAT_EQ(task->getProgress(), 100.0f);
        EXPECT_TRUE(task->hasEnded());
    }
}

TEST(BaseTaskTest, ListenerChangingTheListInsideACallback)
{
    // One listener removes another and itself from inside a callback, and
    // adds a third; the first notification skips the removed one.
    RecordingListener a, b, c;
    // Registered between a and b, so it is called before b. When it removes b during the start
    // notification, b's turn has not come yet and has to be skipped.
    struct Meddler : RecordingListener
    {
        RecordingListener* victim = nullptr;
        RecordingListener* newcomer = nullptr;
        void taskStarted(BaseTask* task, const std::string& text) override
        {
            RecordingListener::taskStarted(task, text);
            task->removeListener(victim);
            task->removeListener(this);
            task->addListener(newcomer);
        }
    } meddler;
    meddler.victim = &b;
    meddler.newcomer = &c;
    auto task = std::make_shared<LambdaTask>(&a, progressBody);
    task->addListener(&meddler);
    task->addListener(&b);
    ASSERT_TRUE(runOnPool(task)) << "deadlock";
    EXPECT_EQ(a.events().size(), 5u);
    EXPECT_EQ(meddler.events(), std::vector<std::string>{"started:Applying"});
    EXPECT_TRUE(b.events().empty());
    // The newcomer misses the notification during which it was added. Of the five events it hears
    // the three status updates and the completion, which makes 4.
    EXPECT_EQ(c.events().size(), 4u); // from the first status update on
}

TEST(BaseTaskTest, ListenerSetsAndReadsStatusInsideCallback)
{
    RecordingListener listener;
    auto task = std::make_shared<LambdaTask>(&listener, [](LambdaTask& t) {
        t.notifyTaskStarted("Scanning");
        t.notifyTaskCompleted();
    });
    struct Reader : BaseTask::Listener
    {
        std::string seen;
        void taskStarted(BaseTask* t, const std::string&) override
        {
            // Reads the text, replaces it and reads it again within one callback. The expected
            // "Scanning/Scanning more" shows that the change takes effect at once and not after
            // the notification.
            seen = t->getStatusText();
            t->setStatusText("Scanning more");
            seen += "/" + t->getStatusText();
        }
        void taskCompleted(BaseTask*) override {}
    } reader;
    task->addListener(&reader);
    ASSERT_TRUE(runOnPool(task));
    EXPECT_EQ(reader.seen, "Scanning/Scanning more");
}

TEST(BaseTaskTest, FailuresCancellationAndEscapedExceptions)
{
    struct Case
    {
        const char* name;
        std::function<void(LambdaTask&)> body;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"reported failure",
         [](LambdaTask& t) {
             t.notifyTaskStarted("Export");
             t.notifyTaskFailed("Unable to create new file.");
         },
         {"started:Export", "failed:Unable to create new file."}},
        {"cancelled during run",
         [](LambdaTask& t) {
             t.notifyTaskStarted("Export");
             // The task cancels itself, so the first pass of the loop sees the flag and leaves. No
             // status event is expected, and cancellation reaches the listener as a failure with
             // an empty message.
             t.cancel();
             for (int block = 0; block < 100; ++block)
             {
                 if (t.isCancelled())
                 {
                     t.notifyTaskCancelled();
                     return;
                 }
                 t.notifyTaskStatusUpdate(float(block));
             }
             t.notifyTaskCompleted();
         },
         {"started:Export", "failed:"}},
        {"std exception escapes run",
         [](LambdaTask& t) {
             t.notifyTaskStarted("Export");
             throw std::runtime_error("disk full");
         },
         {"started:Export", "failed:disk full"}},
        {"other exception escapes run", [](LambdaTask&) { throw 42; }, {"failed:Unknown error."}},
        {"exception after completion is not a second end",
         [](LambdaTask& t) {
             // A task reports one end only. The exception thrown afterwards must not add a
             // "failed:late" to the completion already sent.
             t.notifyTaskCompleted();
             throw std::runtime_error("late");
         },
         {"completed"}},
    };
    // All cases share one pool and one worker, so an exception that escapes one task must also
    // leave the worker fit for the next.
    ThreadPool pool(1);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        RecordingListener listener;
        pool.addTask(std::make_shared<LambdaTask>(&listener, c.body));
        auto marker = pool.add([] {});
        ASSERT_TRUE(isReady(marker));
        EXPECT_EQ(listener.events(), c.expected);
    }
}

TEST(BaseTaskTest, TaskListRunsInOrderAndKeepsTasksAlive)
{
    RecordingListener listener;
    std::weak_ptr<BaseTask> watch;
    {
        ThreadPool pool(1);
        std::vector<std::shared_ptr<BaseTask>> tasks;
        for (int i = 0; i < 3; ++i)
            tasks.push_back(std::make_shared<LambdaTask>(&listener, [i](LambdaTask& t) {
                t.notifyTaskStarted("task " + std::to_string(i));
                t.notifyTaskCompleted();
            }));
        // Weak pointers watch the lifetimes without extending them. This one must expire once the
        // list and the pool have let go of the task.
        watch = tasks[0];
        auto keep = std::make_shared<int>(9);
        tasks[0]->keepAlive(keep);
        std::weak_ptr<int> kept = keep;
        keep.reset();
        // The test's own reference is gone, so only the task can still be holding the object
        // passed to keepAlive.
        EXPECT_FALSE(kept.expired());
        pool.addTaskList(tasks);
        // From here on the pool is the only one that can keep unfinished tasks alive, since the
        // test drops its references without waiting for them.
        tasks.clear();
        auto marker = pool.add([] {});
        ASSERT_TRUE(isReady(marker));
    }
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(listener.events(), (std::vector<std::string>{"started:task 0", "completed", "started:task 1",
                                                           "completed", "started:task 2", "completed"}));
}

TEST(BaseTaskTest, PostTaskFunctionIsKeptNotCalled)
{
    RecordingListener listener;
    int calls = 0;
    auto task = std::make_shared<LambdaTask>(&listener, progressBody);
    task->setPostTaskFunction([&] { ++calls; });
    ASSERT_TRUE(runOnPool(task));
    // Running the task to its end does not call the stored function. Whoever fetches it has to
    // call it, as is done below.
    EXPECT_EQ(calls, 0);
    auto f = task->getPostTaskFunction();
    ASSERT_TRUE(f);
    f();
    EXPECT_EQ(calls, 1);
}

namespace
{
// Runs the message loop in slices of 10 ms until the condition holds. With 5000 ms that is at most
// 500 slices. The condition is asked once more at the end, so a result that arrives in the last
// slice still counts. Call it on the message thread.
bool dispatchUntil(const std::function<bool()>& done, int maxMs = 5000)
{
    auto* mm = juce::MessageManager::getInstance();
    for (int waited = 0; waited < maxMs && !done(); waited += 10)
        mm->runDispatchLoopUntil(10);
    return done();
}
} // namespace

TEST(AsyncNotificationsTest, ClosuresRunOnTheMessageThreadInPostingOrder)
{
    ASSERT_TRUE(juce::MessageManager::getInstance()->isThisTheMessageThread());
    velk::AsyncNotifications receiver;
    // Needs no lock, because the closures that append to it are expected on the message thread,
    // which is also the thread that reads it.
    std::vector<int> order;
    std::atomic<int> offMessageThread{0};
    std::atomic<int> delivered{0};

    std::thread poster([&] {
        for (int i = 0; i < 50; ++i)
            receiver.callAsync([&, i] {
                if (!juce::MessageManager::getInstance()->isThisTheMessageThread())
                    ++offMessageThread;
                order.push_back(i);
                ++delivered;
            });
    });
    // All 50 closures are posted by now, while the message thread has sat in join() and dispatched
    // nothing.
    poster.join();
    EXPECT_TRUE(order.empty()); // nothing runs before the loop dispatches
    ASSERT_TRUE(dispatchUntil([&] { return delivered.load() == 50; }));
    EXPECT_EQ(offMessageThread.load(), 0);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(order[size_t(i)], i);
}

TEST(AsyncNotificationsTest, DestroyedReceiverEmptyAndThrowingClosures)
{
    std::atomic<int> ran{0};
    {
        auto closing = std::make_unique<velk::AsyncNotifications>();
        closing->callAsync([&] { ++ran; });
        closing.reset(); // the panel closes before the message thread gets to it
    }
    velk::AsyncNotifications receiver;
    // An empty function and a throwing closure are posted ahead of the last one. That the last one
    // arrives shows that neither stops the delivery of what follows.
    receiver.callAsync({});
    receiver.callAsync([] { throw std::runtime_error("bad closure"); });
    std::atomic<bool> last{false};
    receiver.callAsync([&] { last = true; });
    ASSERT_TRUE(dispatchUntil([&] { return last.load(); }));
    // The closure of the destroyed receiver was posted first, so it has had its turn by the time
    // the last one has run. It must have been discarded.
    EXPECT_EQ(ran.load(), 0);

    // Other messages are ignored.
    struct Other : juce::Message
    {
    };
    EXPECT_NO_THROW(receiver.handleMessage(Other()));
}

// A closure that runs a nested loop and then stops the message loop: the
// loop must end without waiting for another event. Run in a child process,
// since a stopped message manager takes no more messages.
TEST(MessageLoopDeathTest, StopAfterANestedLoopEndsTheIdleLoop)
{
    // In this style the child process starts the test program afresh instead of only forking, so
    // threads and message state left by earlier tests do not carry over.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto* mm = juce::MessageManager::getInstance();
            juce::MessageManager::callAsync([] {
                juce::MessageManager::getInstance()->runDispatchLoopUntil(50); // as a modal box does
                velk::stopMessageLoop();
            });
            std::atomic<bool> ended{false};
            std::thread watchdog([&] {
                // Polls every 10 ms for up to 5 s. If the loop never ends, exit code 3 turns a
                // hang into a failed check, since the parent expects code 0.
                for (int waited = 0; waited < 5000 && !ended; waited += 10)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                if (!ended)
                    std::_Exit(3); // still dispatching after 5 s
            });
            mm->runDispatchLoop();
            ended = true;
            watchdog.join();
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
