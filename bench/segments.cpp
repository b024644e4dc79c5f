// Segment lists and their readers at document scale.
//
// - Opening a 2 GB 24-bit stereo WAV: the segment list and the whole peak
//   envelope in one pass, beside `cat file > /dev/null` on the same file
//   (both from the page cache); the growth of the peak resident memory beyond
//   the envelope is reported. In the same run: its wall time (the pool sized
//   to the CPUs the process may use) beside one thread's read() pass over the
//   file, and its CPU time beside one thread's plain decode of the 24-bit
//   samples with the minimum and maximum of every level.
// - 10,000 random splices (insert, delete, extract) on a one-hour clip whose
//   source fails the run if a sample is ever read; the slowest and the mean
//   operation are reported.
// - Reading a clip cut into 1,000 shuffled segments in 1 s blocks beside
//   reading the same file unedited, over a WAV file and over a temporary
//   store.
//
// The files are made in /tmp on first use and deleted when the program ends.
#include <benchmark/benchmark.h>

#include "core/ThreadPool.h"
#include "core/audio/Signals.h"
#include "document/PeakEnvelope.h"
#include "document/SegmentFileSource.h"
#include "document/SegmentedAudio.h"
#include "document/SegmentedAudioReaders.h"
#include "document/TemporaryAudio.h"
#include "document/TemporarySegmentManager.h"
#include "formats/MediaFileFormatManager.h"
#include "PeerReport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
using namespace velk;
using namespace velk::audio;
using Clock = std::chrono::steady_clock;

// BM_OpenWavWithPeaks and BM_CatToDevNull share the first file, and both clip-reading benchmarks
// start from the second, so each file is normally written once per run.
const char* const bigPath = "/tmp/velk_bench_segments_2g.wav";
const char* const readPath = "/tmp/velk_bench_segments_read.wav";
const char* const tempFolder = "/tmp/velk_bench_segments_tmp";

struct Cleanup
{
    // Runs at program exit, after the function-local statics created during the benchmarks are
    // destroyed, so the manager and store in temporaryStore are released first. The rmdir succeeds
    // only on an empty folder; a path that was never made just makes its call fail, which is
    // ignored.
    ~Cleanup()
    {
        ::unlink(bigPath);
        ::unlink(readPath);
        ::rmdir(tempFolder);
    }
} cleanup;

// Writes the least significant byte first, as WAV fields require, whatever the byte order of the
// machine: 44100 = 0xAC44 becomes 44 AC 00 00.
void put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

// A plain 44-byte-header PCM WAV of pseudo-random samples.
bool makeWave(const char* path, long long frames, int channels, int bits)
{
    struct stat st;
    const long long frameBytes = (long long)channels * bits / 8;
    const long long dataBytes = frames * frameBytes;
    // An existing file is reused when its size matches exactly. A file cut short by an earlier
    // failure has another size and is written again from the start. The contents are not checked,
    // so a change to the samples alone does not replace an old file.
    if (::stat(path, &st) == 0 && st.st_size == 44 + dataBytes)
        return true;
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    // Zero-filled, so the fields set below through a single byte already have their upper bytes
    // right. That limits the channel count, frame size and bit depth to 255 each.
    uint8_t header[44] = {};
    std::memcpy(header, "RIFF", 4);
    // The RIFF size counts everything after its own 8 bytes: 44 - 8 = 36 bytes of header plus the
    // data. For the 2 GiB file this is 2,147,483,682, which is beyond a signed 32-bit integer but
    // fits the unsigned field.
    put32(header + 4, uint32_t(36 + dataBytes));
    std::memcpy(header + 8, "WAVEfmt ", 8);
    put32(header + 16, 16);
    header[20] = 1;
    header[22] = uint8_t(channels);
    put32(header + 24, 44100);
    // Bytes per second: 6 bytes per frame for 24-bit stereo give 44100 * 6 = 264,600.
    put32(header + 28, uint32_t(44100 * frameBytes));
    header[32] = uint8_t(frameBytes);
    header[34] = uint8_t(bits);
    std::memcpy(header + 36, "data", 4);
    put32(header + 40, uint32_t(dataBytes));
    bool ok = ::write(fd, header, 44) == 44;
    std::vector<uint8_t> chunk(size_t(frameBytes) * 65536);
    // The fixed start value makes the file identical each time it is written.
    uint32_t state = 12345;
    for (long long done = 0; ok && done < frames; done += 65536)
    {
        // The last chunk may be shorter, so that the file ends at exactly the frame count that the
        // size check expects.
        const long long n = std::min<long long>(65536, frames - done);
        for (size_t i = 0; i < size_t(n * frameBytes); ++i)
        {
            state = state * 1664525u + 1013904223u;
            // The top byte is taken because the low bits of a generator that wraps at a power of
            // two repeat after very short periods.
            chunk[i] = uint8_t(state >> 24);
        }
        ok = ::write(fd, chunk.data(), size_t(n * frameBytes)) == ssize_t(n * frameBytes);
    }
    // The close comes first in the expression, so the descriptor is released even when a write has
    // failed; an error reported only at close also counts as a failure.
    return ::close(fd) == 0 && ok;
}

const files::MediaFileFormatManager& formats()
{
    // The formats are registered once, inside the initialiser, so callers only ever see a fully
    // registered manager.
    static files::MediaFileFormatManager m = [] {
        files::MediaFileFormatManager f;
        f.registerDefaultFileFormats();
        return f;
    }();
    return m;
}

// Linux reports ru_maxrss in KiB, hence the factor 1024. The value is a high-water mark of the
// whole process and never falls, so a difference between two calls shows only growth past the
// earlier peak.
long long peakRssBytes()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return (long long)usage.ru_maxrss * 1024;
}

// User plus system time summed over all threads of the process. Work done on pool threads is
// therefore included, and the result can exceed the wall time.
double cpuSeconds()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + 1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// One thread, read() in 1 MiB pieces; with `decode`, every 24-bit stereo
// sample is decoded and each level's minimum and maximum kept.
double singleThreadPass(const char* path, bool decode, int samplesPerLevel, double& cpu)
{
    // CPU time is read outside the wall clock at both ends, so the cost of getrusage does not
    // enter the returned seconds.
    const double cpuBefore = cpuSeconds();
    const auto start = Clock::now();
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    std::vector<uint8_t> buffer(1 << 20);
    std::vector<float> levels;
    // The start values are the opposite ends of the sample range, so the first sample of a level
    // replaces them: x = 0.25 gives lo = hi = 0.25.
    float lo[2] = { 1, 1 }, hi[2] = { -1, -1 };
    int inLevel = 0;
    long long check = 0;
    bool header = true;
    for (;;)
    {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n <= 0)
            break;
        // Touches one byte per piece, enough to use the data while leaving the plain pass to
        // measure little beyond read() itself.
        check += buffer[0];
        if (!decode)
            continue;
        // Only the first piece carries the 44-byte header that makeWave wrote.
        const uint8_t* p = buffer.data() + (header ? 44 : 0);
        const uint8_t* end = buffer.data() + n;
        header = false;
        for (; p + 6 <= end; p += 6)
        {
            for (int c = 0; c < 2; ++c)
            {
                // The three bytes are placed in the top 24 bits and shifted back arithmetically,
                // which extends the sign. Bytes 00 00 80 become 0x80000000, then -8388608, and the
                // scale of 1 / 8388608 turns that into -1.0.
                const int32_t v = int32_t(uint32_t(p[3 * c]) << 8 | uint32_t(p[3 * c + 1]) << 16 | uint32_t(p[3 * c + 2]) << 24) >> 8;
                const float x = float(v) * (1.0f / 8388608.0f);
                lo[c] = std::min(lo[c], x);
                hi[c] = std::max(hi[c], x);
            }
            if (++inLevel == samplesPerLevel)
            {
                levels.insert(levels.end(), { lo[0], lo[1], hi[0], hi[1] });
                lo[0] = lo[1] = 1;
                hi[0] = hi[1] = -1;
                inLevel = 0;
            }
        }
    }
    ::close(fd);
    // Without these two uses the compiler could drop the summing and the decode, whose results are
    // not otherwise needed.
    benchmark::DoNotOptimize(check);
    benchmark::DoNotOptimize(levels.data());
    cpu = cpuSeconds() - cpuBefore;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Builds a document that plays the whole source: each segment the source offers goes to the start
// of the channel with the same index. The format is set first, since the channels being selected
// come from it.
SegmentedAudio documentOf(const std::shared_ptr<AudioFileSource>& source)
{
    SegmentedAudio doc;
    doc.setFormat(source->getAudioFormat());
    const std::vector<AudioSegment> segments = source->getSegments();
    for (size_t c = 0; c < segments.size(); ++c)
        doc.insertSegment(doc.getSingleChannelSelection(int(c)), 0, segments[c], false);
    return doc;
}

// ---------------------------------------------------------------------------

void BM_OpenWavWithPeaks(benchmark::State& state)
{
    const long long frames = (2LL << 30) / 6; // 2 GiB of 24-bit stereo
    if (!makeWave(bigPath, frames, 2, 24))
    {
        state.SkipWithError("cannot make the test file");
        return;
    }
    long long rssGrowth = 0;
    long long envelopeBytes = 0;
    double wall = 0, cpu = 0;
    for (auto _ : state)
    {
        // Taken before the open, so growth of the peak belongs to this iteration. Later iterations
        // tend to show little, as the peak has already been reached, which is why the largest
        // growth is kept.
        const long long before = peakRssBytes();
        const double cpuBefore = cpuSeconds();
        const auto start = Clock::now();
        std::string error;
        auto source = AudioFileSource::open(files::File(bigPath), formats(), error);
        if (source == nullptr)
        {
            state.SkipWithError(error.c_str());
            return;
        }
        SegmentedAudio doc = documentOf(source);
        benchmark::DoNotOptimize(doc.getLength());
        // 16 bytes per level is the size of four floats, the same minimum and maximum for two
        // channels that singleThreadPass stores.
        envelopeBytes = source->getNumOfEnvelopeLevels() * 16;
        // These totals stop before the document and the source are destroyed at the end of the
        // loop body; the library's own time includes that destruction.
        wall += std::chrono::duration<double>(Clock::now() - start).count();
        cpu += cpuSeconds() - cpuBefore;
        rssGrowth = std::max(rssGrowth, peakRssBytes() - before);
    }
    // The single-threaded peers, in the same run.
    double readWall = 0, decodeCpu = 0, unused = 0;
    // Read after the timed loop, so the peers run as often as the open did and the library does
    // not time them. Equal counts make the ratio of the totals the same as the ratio of the means.
    const int repeats = int(state.iterations());
    for (int i = 0; i < repeats; ++i)
    {
        readWall += singleThreadPass(bigPath, false, 0, unused);
        double c = 0;
        // The level size comes from the same function and rate as the document side uses for its
        // envelope, and only the CPU time of this pass is kept.
        singleThreadPass(bigPath, true, getSamplesPerEnvelopeLevel(44100.0), c);
        decodeCpu += c;
    }
    state.counters["pool_threads"] = ThreadPool::getHardwareThreadCount();
    state.counters["wall_s"] = wall / repeats;
    state.counters["read_wall_s"] = readWall / repeats;
    state.counters["wall_over_read"] = wall / readWall;
    state.counters["cpu_s"] = cpu / repeats;
    state.counters["c_decode_cpu_s"] = decodeCpu / repeats;
    state.counters["cpu_over_c_decode"] = cpu / decodeCpu;
    state.SetBytesProcessed(state.iterations() * (frames * 6));
    state.counters["envelope_MB"] = double(envelopeBytes) / 1e6;
    state.counters["peak_rss_growth_MB"] = double(rssGrowth) / 1e6;
}
BENCHMARK(BM_OpenWavWithPeaks)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_CatToDevNull(benchmark::State& state)
{
    const long long frames = (2LL << 30) / 6;
    if (!makeWave(bigPath, frames, 2, 24))
    {
        state.SkipWithError("cannot make the test file");
        return;
    }
    const std::string command = std::string("cat ") + bigPath + " > /dev/null";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("cat failed");
    // Counts the 44 header bytes as well, since cat copies the whole file.
    state.SetBytesProcessed(state.iterations() * (44 + frames * 6));
}
BENCHMARK(BM_CatToDevNull)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// ---------------------------------------------------------------------------

// An hour of stereo whose reader must never be asked for samples.
class UntouchableSource : public editing::BaseMediaSource
{
public:
    std::shared_ptr<BaseAudioReader> createAudioReader(int) override
    {
        // Ends the process at once, so a read cannot pass unnoticed as an ordinary error or a slow
        // operation.
        std::fprintf(stderr, "an edit read sample data\n");
        std::abort();
    }
    AudioFormat getAudioFormat() const override { return AudioFormat(2, 44100.0); }
    // One hour is 3600 * 44100 = 158,760,000 samples, a length known without any data behind it.
    long long getLength() const override { return 3600LL * 44100; }
};

void BM_RandomSplices(benchmark::State& state)
{
    auto source = std::make_shared<UntouchableSource>();
    double total = 0.0;
    std::vector<double> times[3];
    size_t segments = 0;
    for (auto _ : state)
    {
        SegmentedAudio doc;
        doc.setFormat(source->getAudioFormat());
        for (int c = 0; c < 2; ++c)
            doc.insertSegment(doc.getSingleChannelSelection(c), 0, AudioSegment(0, source->getLength(), c, source), false);
        // Seeded inside the loop, so each iteration replays the same sequence of edits on a fresh
        // document.
        std::mt19937_64 random(42);
        auto pick = [&](long long lo, long long hi) { return std::uniform_int_distribution<long long>(lo, hi)(random); };
        for (int i = 0; i < 10000; ++i)
        {
            const long long length = doc.getLength();
            // The kinds take turns, so 10,000 steps make 3,334 inserts, 3,333 deletes and 3,333
            // extracts. Inserted and deleted spans are drawn from the same range, which keeps the
            // document near its first length.
            const int kind = i % 3;
            // Needs a document that is not empty: with a length of 0 the range would be 0 to -1,
            // which the distribution does not allow.
            const long long at = pick(0, length - 1);
            // Spans run from one sample to ten seconds, 441,000 samples.
            const long long span = pick(1, 441000);
            const auto start = Clock::now();
            if (kind == 0)
            {
                // The upper limit leaves room for the span, so the segment stays within the hour
                // of source audio.
                const long long from = pick(0, source->getLength() - span);
                const int channel = int(pick(0, 1));
                doc.insertSegment({}, at, AudioSegment(from, from + span, channel, source), false);
            }
            else if (kind == 1)
                doc.deleteTimeRange({}, types::Range<long long>(at, std::min(length, at + span)), false);
            else
            {
                const SegmentedAudio piece = doc.extractTimeRange(types::Range<long long>(at, at + span));
                benchmark::DoNotOptimize(piece.getLength());
            }
            // The extracted piece has already gone out of scope here, so its destruction is part
            // of the measured operation.
            const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
            times[kind].push_back(us);
            total += us;
        }
        // Counted on the first channel, at the end of the last iteration.
        segments = doc.getSegmentList(0).size();
    }
    size_t operations = 0;
    const char* names[3] = { "insert", "delete", "extract" };
    for (int kind = 0; kind < 3; ++kind)
    {
        std::vector<double>& t = times[kind];
        operations += t.size();
        std::sort(t.begin(), t.end());
        state.counters[std::string(names[kind]) + "_max_us"] = t.back();
        // Works on the sorted times. Three iterations give 10,002 inserts, so the index is 10,002
        // * 999 / 1000 = 9,991, leaving ten slower ones above it; the index stays below the size
        // for any list that is not empty.
        state.counters[std::string(names[kind]) + "_p999_us"] = t[t.size() * 999 / 1000];
    }
    state.counters["mean_us"] = total / double(operations);
    state.counters["segments_at_end"] = double(segments);
}
BENCHMARK(BM_RandomSplices)->Unit(benchmark::kMillisecond)->Iterations(3);

// ---------------------------------------------------------------------------

constexpr long long readFrames = 600LL * 44100; // ten minutes

// The same audio as one segment per channel, or cut into 1,000 pieces in
// shuffled order.
SegmentedAudio clipOf(const std::shared_ptr<editing::BaseMediaSource>& source, bool edited)
{
    SegmentedAudio doc;
    doc.setFormat(source->getAudioFormat());
    const long long length = source->getLength();
    // The unedited clip has the same source, length and format, so the two variants differ only in
    // how the audio is cut.
    if (!edited)
    {
        for (int c = 0; c < 2; ++c)
            doc.insertSegment(doc.getSingleChannelSelection(c), 0, AudioSegment(0, length, c, source), false);
        return doc;
    }
    // The two ends plus 999 inner cuts make 1001 positions, which bound 1,000 pieces.
    std::vector<long long> cuts { 0, length };
    std::mt19937_64 random(5);
    while (cuts.size() < 1001)
        cuts.push_back(std::uniform_int_distribution<long long>(1, length - 1)(random));
    std::sort(cuts.begin(), cuts.end());
    // Two equal cuts would make an empty segment. Removing duplicates avoids that, at the price of
    // a few pieces fewer than 1,000 when they occur.
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    std::vector<size_t> order(cuts.size() - 1);
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::shuffle(order.begin(), order.end(), random);
    // Equals the current end of the document, so each piece is appended. Both channels take the
    // same piece at the same place, which keeps them aligned, and the pieces together cover the
    // source exactly once.
    long long at = 0;
    for (size_t piece : order)
    {
        for (int c = 0; c < 2; ++c)
            doc.insertSegment(doc.getSingleChannelSelection(c), at, AudioSegment(cuts[piece], cuts[piece + 1], c, source),
                              false);
        at += cuts[piece + 1] - cuts[piece];
    }
    return doc;
}

void readInSeconds(benchmark::State& state, SegmentedAudio& doc)
{
    // One block is reused for all reads, so its allocation is not timed.
    Signal32 block(2, 44100);
    for (auto _ : state)
    {
        // A new reader for each iteration makes the reading start again at the beginning of the
        // clip.
        SegmentedAudio::AudioReader reader(&doc);
        long long delivered = 0;
        // Ten minutes are 26,460,000 samples, exactly 600 blocks of 44,100, so there is no partial
        // block at the end.
        for (long long p = 0; p < doc.getLength(); p += 44100)
            delivered += reader.read(block);
        benchmark::DoNotOptimize(delivered);
    }
    // Counts the delivered audio as two channels of 4-byte floats, not the size in the file, so
    // the 16-bit WAV and the Float32 store report comparable rates.
    state.SetBytesProcessed(state.iterations() * doc.getLength() * 2 * 4);
    state.counters["segments"] = double(doc.getSegmentList(0).size());
}

std::shared_ptr<AudioFileSource> readSource()
{
    if (!makeWave(readPath, readFrames, 2, 16))
        return {};
    std::string error;
    return AudioFileSource::open(files::File(readPath), formats(), error);
}

void BM_ReadWavClip(benchmark::State& state)
{
    // Opening and cutting happen before the timed loop in readInSeconds, so only reading is
    // measured.
    auto source = readSource();
    if (source == nullptr)
    {
        state.SkipWithError("cannot open the test file");
        return;
    }
    SegmentedAudio doc = clipOf(source, state.range(0) != 0);
    readInSeconds(state, doc);
}
BENCHMARK(BM_ReadWavClip)->Arg(0)->Arg(1)->ArgNames({ "edited" })->Unit(benchmark::kMillisecond)->UseRealTime();

std::shared_ptr<TemporaryAudio> temporaryStore()
{
    // Both statics live until the program ends, so the two runs of BM_ReadTemporaryClip share one
    // filled store. After a failed open the store is still null, and the next call tries again.
    static std::shared_ptr<TemporarySegmentManager> manager;
    static std::shared_ptr<TemporaryAudio> store;
    if (store != nullptr)
        return store;
    auto source = readSource();
    if (source == nullptr)
        return {};
    ::mkdir(tempFolder, 0700);
    // Set before the manager is constructed and creates its store, so that they use the
    // benchmark's folder.
    TemporarySegmentManager::setTemporaryFolder(files::File(tempFolder));
    manager = std::make_shared<TemporarySegmentManager>();
    store = manager->create(manager, NumberFormat::Float32);
    store->setFormat(source->getAudioFormat());
    {
        // The inner scope destroys the writer and the reader before the store is committed.
        auto writer = store->createAudioWriter();
        auto reader = source->createAudioReader(0);
        Signal32 block(2, 65536);
        for (long long p = 0; p < source->getLength(); p += 65536)
        {
            const int n = int(std::min<long long>(65536, source->getLength() - p));
            // The last piece is shorter: 26,460,000 samples are 403 blocks of 65,536 and a rest of
            // 48,992, so the store gets exactly the length of the source.
            Signal32 piece = n == 65536 ? block : Signal32(2, n);
            reader->read(piece);
            writer->write(piece);
        }
    }
    manager->commit(store);
    return store;
}

void BM_ReadTemporaryClip(benchmark::State& state)
{
    auto store = temporaryStore();
    if (store == nullptr)
    {
        state.SkipWithError("cannot make the store");
        return;
    }
    SegmentedAudio doc = clipOf(store, state.range(0) != 0);
    readInSeconds(state, doc);
}
BENCHMARK(BM_ReadTemporaryClip)->Arg(0)->Arg(1)->ArgNames({ "edited" })->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

namespace
{
using velk::bench::Measure;
// The ratioCounter strings are the counter names set in BM_OpenWavWithPeaks, and edited:0 and
// edited:1 come from ArgNames; a change to one side needs the same change here.
const velk::bench::PeerReport peers({
    {"opening a 2 GB WAV with its peak envelope vs cat to /dev/null", "BM_OpenWavWithPeaks", "BM_CatToDevNull",
     "cat file > /dev/null from the page cache, wall time (a subprocess)"},
    {"its wall time vs one thread's read() pass", "BM_OpenWavWithPeaks", "",
     "read() of the whole file on one thread", Measure::ratioCounter("wall_over_read")},
    {"its CPU time vs one thread's plain 24-bit decode with levels", "BM_OpenWavWithPeaks", "",
     "a plain decode of the 24-bit samples with each level's minimum and maximum, one thread",
     Measure::ratioCounter("cpu_over_c_decode")},
    {"reading a clip of 1,000 shuffled segments vs the file unedited", "BM_ReadWavClip/edited:1", "BM_ReadWavClip/edited:0",
     "the same WAV read unedited through the same reader, 1 s blocks"},
    {"the same over a temporary store", "BM_ReadTemporaryClip/edited:1", "BM_ReadTemporaryClip/edited:0",
     "the same store read unedited"},
});
} // namespace
