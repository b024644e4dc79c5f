#pragma once

// Running plug-in host calls on the message thread.
//
// Plug-in formats expect creation, preparation, state transfer and deletion
// of an instance on the message thread, and the framework's hosting code
// blocks a calling worker until the message thread has done the work. If the
// message thread is itself waiting for that worker (a task it is joining, a
// lock the worker holds), both wait for ever. These calls bound that wait: a
// call that the message thread has not picked up within the wait limit is
// withdrawn (it will never run) and reported as not done. A call that has
// started is always waited for to the end.

#include <chrono>
#include <functional>
#include <mutex>

namespace velk::audio::hosting
{
// How long a worker waits for the message thread to start a posted call
// (10 s unless changed). Any thread.
void setMessageThreadWaitLimit(std::chrono::milliseconds limit);
std::chrono::milliseconds getMessageThreadWaitLimit();

// True on the message thread, on a thread that holds the message manager's
// lock, and when no message manager exists (then there is no other thread to
// hand work to).
bool canCallPluginDirectly();

// Runs `call` on the message thread and returns when it has finished: at once
// where canCallPluginDirectly() holds, otherwise by posting it. False when it
// was not run: the message thread did not pick it up within the wait limit or
// no longer takes messages. Exceptions thrown by the call reach the caller.
bool callOnMessageThread(const std::function<void()>& call);

// On the message thread: runs now every call a worker is waiting for that the
// message thread has not started yet, in the order they were posted. True
// when one ran. Elsewhere: does nothing.
bool runWaitingCalls();

// A recursive mutex that the message thread waits for while taking the calls
// workers wait for (runWaitingCalls), so that a worker holding it while it
// waits for a call never stalls the message thread. Other threads lock it
// plainly.
class MessageThreadServingMutex
{
public:
    void lock();
    bool try_lock() { return mutex.try_lock(); }
    void unlock() { mutex.unlock(); }

private:
    std::recursive_mutex mutex;
};

// Runs `call` on the message thread without waiting for it (at once where
// canCallPluginDirectly() holds). False when it could not be posted (the
// message loop has ended); the call is then dropped.
bool callOnMessageThreadAsync(std::function<void()> call);
} // namespace velk::audio::hosting
