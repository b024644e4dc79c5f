// Writing and reading the session file of a session of 100 tracks x 50 clips
// whose tracks carry volume curves of 1,000 points, in memory and on disk.
// The budget is 20 ms each. No outside program reads this format; the peers
// are the floors a save and an open stand on: the same bytes written
// durably (written, synced, renamed, the folder synced) and read back, with
// plain system calls.
// A write after an earlier one (the recovery copy after each change, a save)
// reuses what it kept of unchanged clips; the first write has nothing kept.

#include "core/files/MemoryStream.h"
#include "multitrack/model/SessionFiles.h"
#include "multitrack/model/Timeline.h"
#include "multitrack/model/TimelineCodec.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

using namespace velk;
using namespace velk::editing;

namespace
{
std::shared_ptr<Timeline> bigSession(const std::string& folder = "/nonexistent")
{
    auto session = std::make_shared<Timeline>();
    const audio::AudioFormat stereo(2, 48000.0);
    session->setAudioRenderFormat(stereo);
    session->setProperty(Timeline::sessionFolder, folder, true);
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

// A scratch folder of this run, removed at exit.
const std::string& scratchFolder()
{
    static const std::string folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "sessionbench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        std::atexit([] { std::filesystem::remove_all(scratchFolder()); });
        return pattern;
    }();
    return folder;
}

// The first save of a session, to disk and synced.
void BM_SaveSessionFirstTime(benchmark::State& state)
{
    const std::string file = scratchFolder() + "/save.session";
    for (auto _ : state)
    {
        state.PauseTiming();
        auto session = bigSession(scratchFolder());
        state.ResumeTiming();
        if (const auto saved = session_files::saveSession(*session, file); !saved.ok)
        {
            state.SkipWithError((saved.message + " " + saved.reason).c_str());
            break;
        }
        state.PauseTiming();
        session.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SaveSessionFirstTime)->Unit(benchmark::kMillisecond);

// Peer: the same bytes written as durably with plain system calls.
void BM_PeerDurableWrite(benchmark::State& state)
{
    auto session = bigSession();
    const auto bytes = encoded(*session);
    const std::string file = scratchFolder() + "/peer.session";
    const std::string temporary = scratchFolder() + "/.peer.session.new";
    for (auto _ : state)
    {
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        bool ok = fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size()) && ::fsync(fd) == 0;
        ok = fd >= 0 && ::close(fd) == 0 && ok && std::rename(temporary.c_str(), file.c_str()) == 0;
        const int dir = ::open(scratchFolder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ok = ok && dir >= 0 && ::fsync(dir) == 0;
        if (dir >= 0)
            ::close(dir);
        if (!ok)
            state.SkipWithError("the peer's write failed");
    }
}
BENCHMARK(BM_PeerDurableWrite)->Unit(benchmark::kMillisecond);

// Opening a saved session from disk; the session is let go outside the timing.
void BM_OpenSession(benchmark::State& state)
{
    auto session = bigSession(scratchFolder());
    const std::string file = scratchFolder() + "/open.session";
    if (!session_files::saveSession(*session, file).ok)
    {
        state.SkipWithError("the save failed");
        return;
    }
    for (auto _ : state)
    {
        auto opened = session_files::openSession(file, nullptr, false);
        if (opened.session == nullptr)
        {
            state.SkipWithError((opened.message + " " + opened.reason).c_str());
            break;
        }
        state.PauseTiming();
        opened.session.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenSession)->Unit(benchmark::kMillisecond);

// Peer: the same file read whole into memory with plain system calls.
void BM_PeerReadFile(benchmark::State& state)
{
    auto session = bigSession(scratchFolder());
    const std::string file = scratchFolder() + "/peerread.session";
    if (!session_files::saveSession(*session, file).ok)
    {
        state.SkipWithError("the save failed");
        return;
    }
    const auto size = std::filesystem::file_size(file);
    for (auto _ : state)
    {
        std::vector<uint8_t> bytes(size);
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        size_t done = 0;
        for (ssize_t n; fd >= 0 && done < size && (n = ::read(fd, bytes.data() + done, size - done)) > 0;)
            done += size_t(n);
        if (fd >= 0)
            ::close(fd);
        if (done != size)
            state.SkipWithError("the peer's read failed");
        benchmark::DoNotOptimize(bytes.data());
    }
}
BENCHMARK(BM_PeerReadFile)->Unit(benchmark::kMillisecond);
} // namespace
