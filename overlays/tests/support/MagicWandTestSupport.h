#pragma once

// Fixtures of the magic wand's tests and benchmark: long clips of one
// repeated second, the wand task a clip runs, and the magic wand grown the
// plain way, to compare with: every frame's 512 row
// magnitudes, low, high and visited flags kept in an ordered map for the
// whole call, one queue of (frame, row) pairs. With literal set, a pair is
// queued again by every neighbour that finds it unvisited (copies multiply
// along every path, so only small regions end); otherwise a pair already
// waiting is not queued again.

#include "document/AudioClip.h"
#include "overlays/MagicWand.h"

#include "document/tests/support/ClipTestSupport.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <deque>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace velk::wandtest
{
// One second of a 1 kHz sine at half scale on every channel: 1000 whole
// cycles, so repeated seconds join into one steady tone.
inline audio::Signal32 toneSecond(double rate, int channels = 1)
{
    const int n = static_cast<int>(rate);
    audio::Signal32 second(channels, n);
    for (int c = 0; c < channels; ++c)
        for (int k = 0; k < n; ++k)
            second.getWritePointer(c)[k] = float(0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * k / rate));
    return second;
}

// A clip of seconds copies of one second of audio (channels as in second).
inline std::shared_ptr<audio::AudioClip> repeatedSecond(const audio::Signal32& second, double rate, int seconds)
{
    const int n = second.getNumOfSamples();
    auto source = std::make_shared<cliptest::SignalSource>(second, rate);
    auto clip = std::make_shared<audio::AudioClip>();
    clip->setFormat(source->getAudioFormat());
    for (int c = 0; c < second.getNumOfChannels(); ++c)
        for (int i = 0; i < seconds; ++i)
            clip->insertSegment(clip->getSingleChannelSelection(c), (long long)i * n,
                                audio::AudioSegment(0, n, c, source), false);
    return clip;
}

// The magic wand task the clip runs, or null.
inline std::shared_ptr<audio::MagicWandTask> runningWand(audio::AudioClip& clip)
{
    for (const auto& task : clip.getRunningTasks())
        if (auto wand = std::dynamic_pointer_cast<audio::MagicWandTask>(task))
            return wand;
    return nullptr;
}

struct PlainColumn
{
    std::vector<float> magnitudes;
    int low = 0, high = 0;
    std::vector<bool> visited;
};

// False when the source cannot be read or more than maxPops pairs were
// taken from the queue; the outline is appended otherwise. columnCount
// receives the number of frames kept.
inline bool plainMagicWand(const audio::MagicWandSource& source, const audio::MagicWandRequest& q,
                           audio::TimeFrequencyGeometry& geometry, size_t* columnCount = nullptr,
                           bool literal = false, long long maxPops = 200000000)
{
    constexpr int R = audio::MagicWandColumns::rows;
    audio::MagicWandColumns columns(source, q.channel);
    if (!columns.isValid())
        return false;
    const int N = columns.getBlockSize();
    const long long hop = N / 4;
    const long long minFrame = (q.range.start - q.time) / hop, maxFrame = (q.range.end - q.time) / hop;
    std::map<long long, PlainColumn> cache;
    std::deque<std::pair<long long, int>> queue{{0, columns.rowOf(q.frequency)}};
    bool banded = false;
    float lower = 0, upper = 0;
    long long lowFrame = 0, highFrame = 0;
    std::set<std::pair<long long, int>> waiting{queue.front()};
    const auto push = [&](long long frame, int row) {
        if (literal || waiting.insert({frame, row}).second)
            queue.emplace_back(frame, row);
    };
    long long pops = 0;
    while (!queue.empty())
    {
        if (++pops > maxPops)
            return false;
        auto [f, r] = queue.front();
        queue.pop_front();
        waiting.erase({f, r});
        auto it = cache.find(f);
        if (it == cache.end())
        {
            const float* m = columns.magnitudes(q.time - N / 2 + f * hop);
            PlainColumn c;
            c.magnitudes.assign(m, m + R);
            c.low = c.high = r;
            c.visited.assign(R, false);
            it = cache.emplace(f, std::move(c)).first;
        }
        PlainColumn& c = it->second;
        if (!banded)
        {
            int best = std::max(r - 3, 0);
            for (int k = best; k <= std::min(r, R - 3) + 2; ++k)
                if (c.magnitudes[size_t(k)] > c.magnitudes[size_t(best)])
                    best = k;
            r = best;
            c.low = c.high = r;
            lower = c.magnitudes[size_t(r)] / q.tolerance;
            upper = c.magnitudes[size_t(r)] * q.tolerance;
            banded = true;
        }
        c.visited[size_t(r)] = true;
        const float m = c.magnitudes[size_t(r)];
        if (!(lower <= m && m <= upper))
            continue;
        if (r <= c.low)
            c.low = r - 1;
        if (r >= c.high)
            c.high = r + 1;
        lowFrame = std::min(lowFrame, f);
        highFrame = std::max(highFrame, f);
        const auto unvisited = [&](long long frame, int row) {
            auto at = cache.find(frame);
            return at == cache.end() || !at->second.visited[size_t(row)];
        };
        if (r >= 2 && !c.visited[size_t(r - 1)])
            push(f, r - 1);
        if (r <= R - 2 && !c.visited[size_t(r + 1)])
            push(f, r + 1);
        if (f > minFrame && f - 1 <= maxFrame && unvisited(f - 1, r))
            push(f - 1, r);
        if (f + 1 >= minFrame && f < maxFrame && unvisited(f + 1, r))
            push(f + 1, r);
    }
    const double bw = columns.getSampleRate() / N;
    const auto freq = [&](int row) { return columns.rowFrequency(row); };
    const long long left = q.time + lowFrame * hop - N / 8, right = q.time + highFrame * hop + N / 8;
    geometry.startPath(left, float(freq(cache[lowFrame].high)));
    for (long long f = lowFrame; f <= highFrame; ++f)
        geometry.addLineTo(q.time + f * hop, float(freq(cache[f].high) + bw));
    geometry.addLineTo(right, float(freq(cache[highFrame].high)));
    geometry.addLineTo(right, float(freq(cache[highFrame].low)));
    for (long long f = highFrame; f >= lowFrame; --f)
        geometry.addLineTo(q.time + f * hop, float(freq(cache[f].low) - bw));
    geometry.addLineTo(left, float(freq(cache[lowFrame].low)));
    geometry.endPath();
    if (columnCount != nullptr)
        *columnCount = cache.size();
    return true;
}
} // namespace velk::wandtest
