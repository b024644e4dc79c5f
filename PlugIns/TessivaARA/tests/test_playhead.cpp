// The play-head records the processor hands the views.
#include "PlugIns/TessivaARA/PlayheadQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace velk::ara;

namespace
{
// Stops at the first empty pop, so it takes whatever is in the ring at that moment. A record held
// back by a full ring is not among them; it comes out only after a later push has let it in.
std::vector<PlayheadRecord> drain(PlayheadQueue& queue)
{
    std::vector<PlayheadRecord> out;
    while (auto r = queue.pop())
        out.push_back(*r);
    return out;
}

HostPosition at(double seconds, bool playing)
{
    HostPosition p;
    p.timeInSeconds = seconds;
    // Uses the same 48000 that the cases pass to onBlock, so 1.5 s becomes sample 72000 and the
    // expected positions can be written as whole samples.
    p.timeInSamples = static_cast<long long>(seconds * 48000.0);
    p.isPlaying = playing;
    return p;
}
} // namespace

TEST(TessivaARAPlayhead, AnnouncesByRole)
{
    struct Case
    {
        const char* name;
        bool rendering;
        std::vector<std::optional<HostPosition>> blocks;
        std::vector<PlayheadRecord> expected;
    };
    // With a renderer only a change of the playing flag is announced: the start at 1 s gives
    // 48000, the block at 1.5 s nothing, the stop at 2 s 96000. Without one, a repeated position
    // is skipped, but the same position counts as new after the play-head was lost.
    const Case cases[] = {
        { "renderer, moved while stopped", true, { at(1, false), at(2, false), at(3, false) }, {} },
        { "renderer, start and stop", true, { at(1, false), at(1, true), at(1.5, true), at(2, false) },
          { { 48000, true, 48000.0 }, { 96000, false, 48000.0 } } },
        { "no renderer, every change", false, { at(1, false), at(1, false), at(2, false), at(2, true) },
          { { 48000, false, 48000.0 }, { 96000, false, 48000.0 }, { 96000, true, 48000.0 } } },
        { "no play-head", false, { std::nullopt, std::nullopt }, {} },
        { "no renderer, play-head lost and back", false, { at(1, false), std::nullopt, at(1, false) },
          { { 48000, false, 48000.0 }, { 48000, false, 48000.0 } } },
    };
    for (const auto& c : cases)
    {
        // A new queue and announcer per case, since the announcer compares each block with what
        // came before.
        PlayheadQueue queue;
        PlayheadAnnouncer announcer(queue);
        for (const auto& b : c.blocks)
            announcer.onBlock(b, c.rendering, 48000.0);
        EXPECT_EQ(drain(queue), c.expected) << c.name;
    }
}

TEST(TessivaARAPlayhead, FullQueueKeepsOrderAndNeverLosesAPlayingChange)
{
    PlayheadQueue queue;
    for (size_t i = 0; i < PlayheadQueue::capacity; ++i)
        queue.push({ static_cast<long long>(i), false });
    queue.push({ 1000, true });  // held: a change of the flag
    queue.push({ 1001, false }); // would undo it: dropped
    queue.push({ 1002, true });  // newer, same flag: replaces the held one
    auto first = drain(queue);
    ASSERT_EQ(first.size(), PlayheadQueue::capacity);
    for (size_t i = 0; i < first.size(); ++i)
        EXPECT_EQ(first[i].position, static_cast<long long>(i));
    // The ring has room again, so this push brings in the held 1002 ahead of 2000.
    queue.push({ 2000, true });
    EXPECT_EQ(drain(queue), (std::vector<PlayheadRecord> { { 1002, true }, { 2000, true } }));

    // One producer and one consumer at once: every record, in order.
    PlayheadQueue shared;
    std::vector<long long> got;
    std::atomic<long long> consumed { 0 };
    std::thread consumer([&] {
        while (got.size() < 100000)
            if (auto r = shared.pop())
            {
                got.push_back(r->position);
                consumed.store(static_cast<long long>(got.size()));
            }
    });
    for (long long i = 0; i < 100000;)
    {
        shared.push({ i, (i & 1) != 0 });
        // Counted before the wait, so i is the number of records pushed. The consumer raises its
        // count after popping, so the difference can overstate the fill but never understate it.
        ++i;
        // Stay within the ring so nothing is held back.
        while (i - consumed.load() >= static_cast<long long>(PlayheadQueue::capacity) - 1)
            std::this_thread::yield();
    }
    // The consumer thread alone touches the vector until this join; reading it earlier would be a
    // data race.
    consumer.join();
    for (long long i = 0; i < 100000; ++i)
        ASSERT_EQ(got[static_cast<size_t>(i)], i);
}
