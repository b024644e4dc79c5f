// Downloads from the Python test service on 127.0.0.1: a 1 GiB file whole and
// resumed from 512 MiB, ours beside curl's command line against the same
// server in the same run; the self-update's digest of a 100 MB executable
// beside sha256sum, with the update's peak memory growth; and downloads.json
// of 100 entries written and synced.

#include "PeerReport.h"
#include "Service.h"
#include "installer/backend/downloader/Downloader.h"
#include "installer/backend/downloader/QueueFile.h"
#include "installer/backend/updater/Updater.h"
#include "installer/backend/util/Files.h"
#include "installer/backend/util/Process.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
using namespace velk::installer;
namespace fs = std::filesystem;

constexpr int64_t gib = int64_t(1) << 30;
constexpr int64_t executableSize = 100'000'000;

// The served files, in memory where the machine has a memory file system so
// that the server reads them alike for both clients; the downloads, on the
// disk, where the sync costs what it costs a user.
struct Served
{
    Served()
    {
        fs::create_directories(source);
        fs::create_directories(folder);
        writeRandom(source / "big.bin", gib);
        writeRandom(source / "manager", executableSize);
        service = std::make_unique<bench::Service>(source.string());
        if (service->running())
        {
            service->control({{"serve", {{"path", "/big.bin"}, {"source", (source / "big.bin").string()}}}});
            service->control({{"serve", {{"path", "/manager"}, {"source", (source / "manager").string()}}}});
        }
    }
    ~Served()
    {
        service.reset();
        fs::remove_all(folder);
        fs::remove_all(source);
    }
    static void writeRandom(const fs::path& path, int64_t size)
    {
        std::mt19937_64 generator(5);
        std::vector<uint64_t> block(1 << 17);
        std::ofstream out(path, std::ios::binary);
        for (int64_t done = 0; done < size;)
        {
            for (auto& v : block)
                v = generator();
            const auto n = std::min<int64_t>(size - done, int64_t(block.size() * 8));
            out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(n));
            done += n;
        }
    }
    // The first `size` bytes of the served file as a new file.
    bool writeHead(const fs::path& to, int64_t size) const
    {
        const int in = ::open((source / "big.bin").c_str(), O_RDONLY | O_CLOEXEC);
        const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        std::vector<char> buffer(size_t(1) << 20);
        int64_t done = 0;
        while (in >= 0 && out >= 0 && done < size)
        {
            const ssize_t n = ::read(in, buffer.data(), size_t(std::min<int64_t>(size - done, int64_t(buffer.size()))));
            if (n <= 0 || ::write(out, buffer.data(), size_t(n)) != n)
                break;
            done += n;
        }
        // On the disk before the turns start: neither download pays for it.
        const bool synced = out >= 0 && ::fsync(out) == 0;
        if (in >= 0)
            ::close(in);
        if (out >= 0)
            ::close(out);
        return done == size && synced;
    }
    std::string url(const std::string& path) const { return service->url() + path; }
    static fs::path memoryFolder()
    {
        std::error_code ignored;
        return fs::is_directory("/dev/shm", ignored) ? fs::path("/dev/shm") : fs::temp_directory_path();
    }
    const std::string name = "velk-bench-downloads-" + std::to_string(::getpid());
    const fs::path source = memoryFolder() / name;
    const fs::path folder = fs::temp_directory_path() / name;
    std::unique_ptr<bench::Service> service;
};

Served& served()
{
    static Served instance;
    return instance;
}

// One transfer with the real limits into the partial file.
bool ourTransfer(const std::string& url, const std::string& partial)
{
    DownloadFile record;
    record.installerId = "big";
    record.url = url;
    record.status = "running";
    const std::atomic<bool> cancel{false};
    const auto result = runTransfer(record, openPartial(partial), [](const DownloadFile&) {}, cancel);
    return result.end == TransferEnd::completed;
}

bool curlTransfer(const std::string& url, const std::string& file, bool resume)
{
    std::vector<std::string> arguments{"curl", "-s", "-f"};
    if (resume)
        arguments.insert(arguments.end(), {"-C", "-"});
    arguments.insert(arguments.end(), {"-o", file, url});
    return runAndWait(arguments).ok();
}

// Ours and curl's in turns on the loaded machine, each timed from the start
// of its transfer to its end (with the sync that follows curl's, when asked).
// Before each turn both files are removed, or cut back to the first half of
// the content for a resume, untimed: curl's dirty pages are dropped then,
// never written, and the removal of our written file costs curl nothing.
void download(benchmark::State& state, bool resume, bool peerSyncs)
{
    auto& s = served();
    if (!s.service->running())
        return state.SkipWithError("the Python test service did not start");
    // Both downloads at their whole size, and room to spare for the others.
    if (fs::space(s.folder).available < uintmax_t(5 * gib / 2))
        return state.SkipWithError("less than 2.5 GiB free beside the downloads");
    const auto ours = (s.folder / "ours.bin").string(), theirs = (s.folder / "curl.bin").string();
    const auto url = s.url("/big.bin");
    bool whole = true;
    auto prepare = [&] {
        for (const auto& file : {ours, theirs})
        {
            std::error_code ignored;
            if (!resume)
                fs::remove(file, ignored);
            else if (fs::exists(file))
                fs::resize_file(file, uintmax_t(gib / 2));
            else
                whole = s.writeHead(file, gib / 2) && whole;
        }
    };
    auto check = [&](bool ok, const std::string& file) {
        whole = whole && ok && int64_t(fs::file_size(file)) == gib;
    };
    using Clock = std::chrono::steady_clock;
    const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    double oursMs = 0, curlMs = 0, syncMs = 0, fastestOurs = 1e300, fastestCurl = 1e300;
    for (auto _ : state)
    {
        state.PauseTiming();
        prepare();
        state.ResumeTiming();
        const auto t0 = Clock::now();
        check(ourTransfer(url, ours), ours);
        const auto t1 = Clock::now();
        state.PauseTiming();
        prepare();
        state.ResumeTiming();
        const auto t2 = Clock::now();
        bool ok = curlTransfer(url, theirs, resume);
        const auto t3 = Clock::now();
        if (peerSyncs)
            ok = ok && runAndWait({"sync", theirs}).ok();
        const auto t4 = Clock::now();
        check(ok, theirs);
        oursMs += ms(t1 - t0);
        curlMs += ms(t4 - t2);
        syncMs += ms(t4 - t3);
        fastestOurs = std::min(fastestOurs, ms(t1 - t0));
        fastestCurl = std::min(fastestCurl, ms(t4 - t2));
    }
    const double n = double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["ours_ms"] = oursMs / n;
    state.counters["curl_ms"] = curlMs / n;
    state.counters["ratio"] = curlMs > 0 ? oursMs / curlMs : 0.0;
    state.counters["ratio_fastest"] = fastestCurl > 0 ? fastestOurs / fastestCurl : 0.0;
    // The sync alone: the least that a download which ends on the disk adds
    // to curl's time when the disk is slower than the loopback.
    if (peerSyncs)
        state.counters["sync_ms"] = syncMs / n;
    if (!whole)
        state.SkipWithError("a transfer did not end with the whole file");
    std::error_code ignored;
    fs::remove(ours, ignored);
    fs::remove(theirs, ignored);
}

void BM_DownloadBesideCurl(benchmark::State& state) { download(state, false, false); }
void BM_DownloadBesideCurlAndSync(benchmark::State& state) { download(state, false, true); }
void BM_ResumeBesideCurl(benchmark::State& state) { download(state, true, false); }

void BM_OurDigest(benchmark::State& state)
{
    std::ifstream in(served().source / "manager", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (auto _ : state)
    {
        auto digest = sha256Of(bytes);
        benchmark::DoNotOptimize(digest);
    }
}

void BM_Sha256sum(benchmark::State& state)
{
    const auto file = (served().source / "manager").string();
    for (auto _ : state)
        if (!runAndWait({"sha256sum", file}).ok())
            state.SkipWithError("sha256sum failed");
}

// The update's download into memory and its digest, in a child of its own so
// that its peak resident size is its own.
void BM_UpdateMemoryGrowth(benchmark::State& state)
{
    auto& s = served();
    double growth = 0;
    for (auto _ : state)
    {
        int out[2];
        if (::pipe(out) != 0)
            return state.SkipWithError("no pipe");
        const pid_t child = ::fork();
        if (child == 0)
        {
            ::close(out[0]);
            rusage before{}, after{};
            ::getrusage(RUSAGE_SELF, &before);
            HttpRequest request;
            request.url = s.url("/manager");
            request.maxBody = maxExecutableBytes;
            request.totalMs = 0;
            request.onProgress = [](size_t, int64_t) {};
            const auto reply = httpSend(request);
            const auto digest = sha256Of(reply.response.body);
            ::getrusage(RUSAGE_SELF, &after);
            const double grown = reply.response.body.size() == size_t(executableSize) && digest.size() == 32
                                     ? double(after.ru_maxrss - before.ru_maxrss) * 1024.0
                                     : -1.0;
            (void)!::write(out[1], &grown, sizeof grown);
            ::_exit(0);
        }
        ::close(out[1]);
        double grown = -1;
        (void)!::read(out[0], &grown, sizeof grown);
        ::close(out[0]);
        ::waitpid(child, nullptr, 0);
        if (grown < 0)
            return state.SkipWithError("the update's download failed");
        growth = grown / double(executableSize);
    }
    state.counters["growth_over_size"] = growth;
}

void BM_QueueWriteSynced(benchmark::State& state)
{
    QueueSets sets;
    for (int i = 0; i < 100; ++i)
    {
        DownloadFile d;
        d.installerId = "product-" + std::to_string(i);
        d.status = i == 0 ? "running" : i < 60 ? "queued" : "completed";
        d.url = "https://downloads.invalid/files/Product" + std::to_string(i) + ".pkg.zip";
        d.filePath = "/home/u/.config/velk-installationmanager/downloads/" + d.installerId + "/Product.pkg.zip";
        d.queuedAt = 1700000000000 + i;
        (i == 0 ? sets.active : i < 60 ? sets.queued : sets.complete)[d.installerId] = d;
    }
    const auto file = (served().folder / "downloads.json").string();
    for (auto _ : state)
        if (!writeFileDurably(file, serialiseQueue(sets), 0644).empty())
            state.SkipWithError("the queue file could not be written");
}

BENCHMARK(BM_DownloadBesideCurl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);
BENCHMARK(BM_DownloadBesideCurlAndSync)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);
BENCHMARK(BM_ResumeBesideCurl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);
BENCHMARK(BM_OurDigest)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sha256sum)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UpdateMemoryGrowth)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_QueueWriteSynced)->Unit(benchmark::kMillisecond)->UseRealTime();

const velk::bench::PeerReport peers({
    {"1 GiB download (synced) vs curl -o", "BM_DownloadBesideCurl", "",
     "curl -s -f -o, same loopback server, in turns", velk::bench::Measure::ratioCounter("ratio")},
    {"1 GiB download (synced) vs curl -o and sync", "BM_DownloadBesideCurlAndSync", "",
     "curl -s -f -o, then sync of the file", velk::bench::Measure::ratioCounter("ratio")},
    {"resume from 512 MiB vs curl -C -", "BM_ResumeBesideCurl", "", "curl -s -f -C - -o, in turns",
     velk::bench::Measure::ratioCounter("ratio")},
    {"update digest of 100 MB vs sha256sum", "BM_OurDigest", "BM_Sha256sum", "sha256sum of the same file (cached)",
     velk::bench::Measure::realTime()},
});
} // namespace
