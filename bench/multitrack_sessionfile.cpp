// Writing and reading the session file of a session of 100 tracks x 50 clips
// whose tracks carry volume curves of 1,000 points, in memory. The budget is
// 20 ms each; no outside program reads this format, so there is no peer.
// A write after an earlier one (the recovery copy after each change, a save)
// reuses what it kept of unchanged clips; the first write has nothing kept.

#include "core/files/MemoryStream.h"
#include "multitrack/model/Timeline.h"
#include "multitrack/model/TimelineCodec.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

using namespace velk;
using namespace velk::editing;

namespace
{
std::shared_ptr<Timeline> bigSession()
{
    auto session = std::make_shared<Timeline>();
    const audio::AudioFormat stereo(2, 48000.0);
    session->setAudioRenderFormat(stereo);
    session->setProperty(Timeline::sessionFolder, std::string("/nonexistent"), true);
    for (int t = 0; t < 100; ++t)
    {
        auto track = session->addTrack();
        auto& curve = track->createAutomationCurve(TimelineTrack::VolumeCurve);
        for (int p = 0; p < 1000; ++p)
            curve.points.push_back({double(p) * 0.1, -float(p % 24), 0.0f, 0.0f});
        for (int c = 0; c < 50; ++c)
            session->insertClip(std::make_shared<TimelineClip>(t, int64_t(c) * 48000,
                                                               files::File("/nonexistent/Audio Files/c.wav"),
                                                               files::File("/nonexistent/Peak Files/c.peaks"), stereo,
                                                               48000, nullptr),
                                false);
    }
    return session;
}

// The encoded file in a new stream, which a save writes out from its own
// buffer.
std::shared_ptr<files::MemoryStream> encodedStream(Timeline& session)
{
    auto out = std::make_shared<files::MemoryStream>();
    TimelineCodec::encode(&session, out);
    return out;
}

std::vector<uint8_t> encoded(Timeline& session)
{
    return encodedStream(session)->toVector();
}

void BM_EncodeSession(benchmark::State& state)
{
    auto session = bigSession();
    for (auto _ : state)
        benchmark::DoNotOptimize(encodedStream(*session));
}
BENCHMARK(BM_EncodeSession)->Unit(benchmark::kMillisecond);

// The first write of a session (a save after opening): nothing kept yet from
// an earlier write or snapshot.
void BM_EncodeSessionFirstTime(benchmark::State& state)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        auto session = bigSession();
        state.ResumeTiming();
        benchmark::DoNotOptimize(encodedStream(*session));
        state.PauseTiming();
        session.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_EncodeSessionFirstTime)->Unit(benchmark::kMillisecond);

void BM_DecodeSession(benchmark::State& state)
{
    auto session = bigSession();
    const auto bytes = encoded(*session);
    for (auto _ : state)
    {
        auto in = std::make_shared<files::MemoryStream>(bytes.data(), int(bytes.size()));
        benchmark::DoNotOptimize(TimelineCodec::decode(in, nullptr, "/nonexistent"));
    }
    state.counters["bytes"] = double(bytes.size());
}
BENCHMARK(BM_DecodeSession)->Unit(benchmark::kMillisecond);

// The read alone: the session read is let go outside the timing.
void BM_DecodeSessionKept(benchmark::State& state)
{
    auto session = bigSession();
    const auto bytes = encoded(*session);
    for (auto _ : state)
    {
        auto in = std::make_shared<files::MemoryStream>(bytes.data(), int(bytes.size()));
        auto read = TimelineCodec::decode(in, nullptr, "/nonexistent");
        benchmark::DoNotOptimize(read.get());
        state.PauseTiming();
        read.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_DecodeSessionKept)->Unit(benchmark::kMillisecond);
} // namespace
