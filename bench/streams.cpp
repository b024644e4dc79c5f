// Sequential reads of a 1 GiB file: the read-ahead stream beside plain read()
// in chunks of the same size (4 KiB and 64 KiB), both into page-aligned
// buffers. The file is made once in /tmp and then read from the page
// cache, which is where the stream's own overhead shows most.
#include <benchmark/benchmark.h>

#include "core/ThreadPool.h"
#include "core/files/BufferedInputStream.h"
#include "core/files/FileStream.h"
#include "PeerReport.h"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
using namespace velk::files;

constexpr long long fileSize = 1LL << 30;
constexpr int chunk = 1 << 16;
const char* const path = "/tmp/velk_bench_streams_1g.bin";

// A page-aligned buffer: reads into one run faster than into one a few bytes
// off a page, so both sides of a comparison get one.
struct PageBytes
{
    explicit PageBytes(std::size_t n) : bytes(static_cast<uint8_t*>(std::aligned_alloc(4096, (n + 4095) / 4096 * 4096))), count(n) {}
    ~PageBytes() { std::free(bytes); }
    PageBytes(const PageBytes&) = delete;
    PageBytes& operator=(const PageBytes&) = delete;
    uint8_t* data() { return bytes; }
    std::size_t size() const { return count; }
    uint8_t& operator[](std::size_t i) { return bytes[i]; }
    uint8_t* bytes;
    std::size_t count;
};

const char* benchFile()
{
    struct stat st;
    if (::stat(path, &st) == 0 && st.st_size == fileSize)
        return path;
    FileStream out;
    if (!out.open(path, FileStream::Write, FileStream::CreateAlways))
        return nullptr;
    std::vector<uint32_t> block(chunk / 4);
    std::mt19937 rng(1);
    for (long long done = 0; done < fileSize; done += chunk)
    {
        for (auto& v : block)
            v = rng();
        if (out.write(block.data(), chunk) != chunk)
            return nullptr;
    }
    return out.close() ? path : nullptr;
}

// Sum of a few bytes per chunk, so the reads cannot be optimised away.
long long plainPass(PageBytes& buffer)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    long long total = 0, check = 0;
    for (;;)
    {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n <= 0)
            break;
        total += n;
        check += buffer[0];
    }
    ::close(fd);
    benchmark::DoNotOptimize(check);
    return total;
}

long long bufferedPass(PageBytes& buffer, int readSize, const std::shared_ptr<velk::ThreadPool>& pool)
{
    auto file = std::make_shared<FileStream>();
    file->open(path, FileStream::Read, FileStream::OpenExisting);
    BufferedInputStream in(file, 65536, pool);
    long long total = 0, check = 0;
    for (;;)
    {
        const int n = in.read(buffer.data(), readSize);
        if (n <= 0)
            break;
        total += n;
        check += buffer[0];
    }
    in.close();
    benchmark::DoNotOptimize(check);
    return total;
}

void BM_PlainRead64K(benchmark::State& state)
{
    if (!benchFile())
    {
        state.SkipWithError("cannot create the file");
        return;
    }
    PageBytes buffer(chunk);
    long long bytes = 0;
    for (auto _ : state)
        bytes += plainPass(buffer);
    state.SetBytesProcessed(bytes);
}

void BM_BufferedRead(benchmark::State& state)
{
    if (!benchFile())
    {
        state.SkipWithError("cannot create the file");
        return;
    }
    const int readSize = int(state.range(0));
    auto pool = std::make_shared<velk::ThreadPool>(1);
    PageBytes buffer(static_cast<size_t>(readSize));
    long long bytes = 0;
    for (auto _ : state)
        bytes += bufferedPass(buffer, readSize, pool);
    state.SetBytesProcessed(bytes);
}

// Both in alternation, so that both see the same machine state; reports the
// buffered stream's throughput as a fraction of read()'s.
void BM_BufferedOverPlainRatio(benchmark::State& state)
{
    if (!benchFile())
    {
        state.SkipWithError("cannot create the file");
        return;
    }
    auto pool = std::make_shared<velk::ThreadPool>(1);
    const int readSize = int(state.range(0));
    PageBytes buffer(static_cast<size_t>(readSize));
    double plainSeconds = 0, bufferedSeconds = 0;
    for (auto _ : state)
    {
        using clock = std::chrono::steady_clock;
        auto t0 = clock::now();
        plainPass(buffer);
        auto t1 = clock::now();
        bufferedPass(buffer, readSize, pool);
        auto t2 = clock::now();
        plainSeconds += std::chrono::duration<double>(t1 - t0).count();
        bufferedSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["plain_GBps"] = double(fileSize) * double(state.iterations()) / plainSeconds / 1e9;
    state.counters["buffered_GBps"] = double(fileSize) * double(state.iterations()) / bufferedSeconds / 1e9;
    state.counters["ratio"] = plainSeconds / bufferedSeconds;
}
} // namespace

BENCHMARK(BM_PlainRead64K)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_BufferedRead)->Arg(4096)->Arg(65536)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_BufferedOverPlainRatio)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

namespace
{
const velk::bench::PeerReport peers({
    {"read-ahead stream vs plain read() in turns", "BM_BufferedOverPlainRatio", "",
     "read() in chunks of the same size into a page-aligned buffer, 1 GiB file from the page cache",
     velk::bench::Measure::ratioCounter("ratio", true)},
    {"read-ahead stream vs plain read() of 64 KiB", "BM_BufferedRead", "BM_PlainRead64K",
     "read() in 64 KiB chunks into a page-aligned buffer"},
});
} // namespace
