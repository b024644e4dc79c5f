// Downloads from the Python test service on 127.0.0.1: a 1 GiB file whole and
// resumed from 512 MiB, ours beside curl's command line against the same
// server in the same run; the self-update's digest of a 100 MB executable
// beside sha256sum, with the update's peak memory growth; and downloads.json
// of 100 entries written and synced.

#include "InTurns.h"
#include "PeerReport.h"
#include "Service.h"
#include "installer/backend/downloader/Downloader.h"
#include "installer/backend/downloader/QueueFile.h"
#include "installer/backend/updater/Updater.h"
#include "installer/backend/util/Files.h"
#include "installer/backend/util/Process.h"

#include <benchmark/benchmark.h>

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

// The folder, the served files and the service, made once for the run.
struct Served
{
    Served()
    {
        fs::create_directories(folder);
        writeRandom(folder / "big.bin", gib);
        writeHead(folder / "big.bin", folder / "half.bin", gib / 2);
        writeRandom(folder / "manager", executableSize);
        service = std::make_unique<bench::Service>(folder.string());
        if (service->running())
        {
            service->control({{"serve", {{"path", "/big.bin"}, {"source", (folder / "big.bin").string()}}}});
            service->control({{"serve", {{"path", "/manager"}, {"source", (folder / "manager").string()}}}});
        }
    }
    ~Served()
    {
        service.reset();
        fs::remove_all(folder);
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
    static void writeHead(const fs::path& from, const fs::path& to, int64_t size)
    {
        fs::copy_file(from, to, fs::copy_options::overwrite_existing);
        fs::resize_file(to, uintmax_t(size));
    }
    std::string url(const std::string& path) const { return service->url() + path; }
    const fs::path folder = fs::temp_directory_path() / ("velk-bench-downloads-" + std::to_string(::getpid()));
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

// Ours and curl's in turns on the loaded machine; a resume starts from the
// first half of the file (the last whole file cut back, at no cost).
void download(benchmark::State& state, bool resume, bool peerSyncs)
{
    auto& s = served();
    if (!s.service->running())
        return state.SkipWithError("the Python test service did not start");
    const auto ours = (s.folder / "ours.bin").string(), theirs = (s.folder / "curl.bin").string();
    const auto url = s.url("/big.bin");
    bool whole = true;
    auto prepare = [&](const std::string& file) {
        std::error_code ignored;
        if (!resume)
            fs::remove(file, ignored);
        else if (fs::exists(file))
            fs::resize_file(file, uintmax_t(gib / 2));
        else
            fs::copy_file(s.folder / "half.bin", file);
    };
    auto check = [&](bool ok, const std::string& file) {
        whole = whole && ok && int64_t(fs::file_size(file)) == gib;
    };
    prepare(ours);
    prepare(theirs);
    velk::bench::inTurns<std::milli>(
        state, "ours_ms", "curl_ms",
        [&] {
            check(ourTransfer(url, ours), ours);
            prepare(ours);
        },
        [&] {
            bool ok = curlTransfer(url, theirs, resume);
            if (peerSyncs)
                ok = ok && runAndWait({"sync", theirs}).ok();
            check(ok, theirs);
            prepare(theirs);
        });
    if (!whole)
        state.SkipWithError("a transfer did not end with the whole file");
    fs::remove(ours);
    fs::remove(theirs);
}

void BM_DownloadBesideCurl(benchmark::State& state) { download(state, false, false); }
void BM_DownloadBesideCurlAndSync(benchmark::State& state) { download(state, false, true); }
void BM_ResumeBesideCurl(benchmark::State& state) { download(state, true, false); }

void BM_OurDigest(benchmark::State& state)
{
    std::ifstream in(served().folder / "manager", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (auto _ : state)
    {
        auto digest = sha256Of(bytes);
        benchmark::DoNotOptimize(digest);
    }
}

void BM_Sha256sum(benchmark::State& state)
{
    const auto file = (served().folder / "manager").string();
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
