// Reading 5-minute stereo AIFF (16- and 24-bit, big-endian) and Wave64
// (24-bit) files in blocks of 4096 frames, against libsndfile in the same
// run: sf_readf_float into interleaved floats. Throughput is counted in bytes
// of the files' sample data. The files live in the temporary folder (page
// cache), so both sides measure parsing and conversion, not the disk.
// libsndfile is loaded at run time; without it only our readers run.
#include "core/audio/Signals.h"
#include "formats/AiffDecoder.h"
#include "formats/AiffEncoder.h"
#include "formats/Metadata.h"
#include "formats/Wave64Decoder.h"
#include "formats/Wave64Encoder.h"
#include "PeerReport.h"

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sndfile.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

using namespace velk;

namespace
{
constexpr int kRate = 48000;
constexpr int kChannels = 2;
// 14,400,000 frames. The LL suffix carries the products built on this, such as dataBytes, in 64
// bits.
constexpr long long kFrames = 5LL * 60 * kRate;
constexpr int kBlock = 4096;

// The few libsndfile calls the benchmark makes, looked up at run time.
struct SndFile
{
    // decltype takes the signatures from the header without using the functions, so the program
    // needs no link to libsndfile.
    decltype(&sf_open) open = nullptr;
    decltype(&sf_readf_float) readf = nullptr;
    decltype(&sf_close) close = nullptr;

    static const SndFile& get()
    {
        // Loaded once, on first use. The handle is never closed, because the pointers must stay
        // valid until the program ends; if the library or a symbol is absent, the pointer stays
        // null and ok() reports it.
        static const SndFile lib = [] {
            SndFile l;
            if (void* handle = ::dlopen("libsndfile.so.1", RTLD_NOW))
            {
                l.open = reinterpret_cast<decltype(&sf_open)>(::dlsym(handle, "sf_open"));
                l.readf = reinterpret_cast<decltype(&sf_readf_float)>(::dlsym(handle, "sf_readf_float"));
                l.close = reinterpret_cast<decltype(&sf_close)>(::dlsym(handle, "sf_close"));
            }
            return l;
        }();
        return lib;
    }
    bool ok() const { return open != nullptr && readf != nullptr && close != nullptr; }
};

// One block of noise that writeFile() repeats through the whole file, so only 4096 frames are ever
// generated. The fixed seed gives the same samples on each run, and the ±0.9 range keeps them
// below full scale when they become integers.
const audio::Signal32& sourceBlock()
{
    static const audio::Signal32 block = [] {
        audio::Signal32 b(kChannels, kBlock);
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> d(-0.9f, 0.9f);
        for (int c = 0; c < kChannels; ++c)
            for (int i = 0; i < kBlock; ++i)
                b.getWritePointer(c)[i] = d(rng);
        return b;
    }();
    return block;
}

// Writes kFrames frames in the given sample format. Returns false when the file can't be created,
// otherwise what closing the encoder reports, so a file counts as usable only once it has been
// closed.
template <typename Encoder>
bool writeFile(const std::string& path, audio::NumberFormat format)
{
    Encoder encoder;
    encoder.setProperty(files::metadata::SampleNumberFormat, Variant(format), false);
    if (!encoder.createFile(files::File(path), audio::AudioFormat(kChannels, double(kRate))))
        return false;
    for (long long done = 0; done < kFrames; done += kBlock)
    {
        // 14,400,000 is not a multiple of 4096: after 3515 full blocks the last one holds 2560
        // frames, which keeps the file at exactly the kFrames that the readers check for.
        const int n = int(std::min<long long>(kBlock, kFrames - done));
        audio::Signal32 block(kChannels, n);
        for (int c = 0; c < kChannels; ++c)
            std::copy_n(sourceBlock().getReadPointer(c), n, block.getWritePointer(c));
        encoder.write(block);
    }
    return encoder.closeEncoder();
}

// Owns a file on disk through its path. The instances behind aiff16(), aiff24() and wave64() are
// function statics, so their files last for the whole run and are removed at normal exit.
struct TestFile
{
    std::string path;
    bool ok = false;
    long long dataBytes = 0;
    ~TestFile()
    {
        if (!path.empty())
            std::remove(path.c_str());
    }
};

std::string tempPath(const std::string& name)
{
    // The process id keeps two runs at the same time from overwriting each other's files.
    return (std::filesystem::temp_directory_path() / ("velk-bench-" + std::to_string(::getpid()) + "-" + name))
        .string();
}

// Written on the first call and shared by both sides' benchmarks. The call is made before the
// timed loop starts, so writing the file isn't measured.
const TestFile& aiff16()
{
    static TestFile file = [] {
        TestFile f;
        // The path is set before writing, so the destructor also removes a file that was only
        // partly written.
        f.path = tempPath("16.aiff");
        f.ok = writeFile<files::AiffEncoder>(f.path, audio::NumberFormat::Int16);
        // Sample data only, without headers: 14,400,000 frames × 2 channels × 2 bytes =
        // 57,600,000. The 24-bit files take 3 bytes a sample, 86,400,000 in all.
        f.dataBytes = kFrames * kChannels * 2;
        return f;
    }();
    return file;
}

const TestFile& aiff24()
{
    static TestFile file = [] {
        TestFile f;
        f.path = tempPath("24.aiff");
        f.ok = writeFile<files::AiffEncoder>(f.path, audio::NumberFormat::Int24);
        f.dataBytes = kFrames * kChannels * 3;
        return f;
    }();
    return file;
}

const TestFile& wave64()
{
    static TestFile file = [] {
        TestFile f;
        f.path = tempPath("24.w64");
        f.ok = writeFile<files::Wave64Encoder>(f.path, audio::NumberFormat::Int24);
        f.dataBytes = kFrames * kChannels * 3;
        return f;
    }();
    return file;
}

// One iteration is a complete pass over the file with a new decoder, so opening and header parsing
// are timed along with the conversion, as in readSndfile().
template <typename Decoder>
void readOurs(benchmark::State& state, const TestFile& file)
{
    if (!file.ok)
    {
        state.SkipWithError("could not write the test file");
        return;
    }
    // Allocated outside the loop and reused, so the benchmark's own buffer adds nothing to the
    // timing.
    audio::Signal32 block(kChannels, kBlock);
    for (auto _ : state)
    {
        Decoder decoder;
        if (!decoder.openFile(files::File(file.path)))
        {
            state.SkipWithError("could not open the test file");
            return;
        }
        long long total = 0;
        // A result of zero or less ends the pass. The frames are summed to compare with kFrames,
        // since a decoder that stopped early would otherwise look fast.
        for (int got; (got = decoder.read(block)) > 0;)
            total += got;
        benchmark::DoNotOptimize(block.getReadPointer(0));
        if (total != kFrames)
            state.SkipWithError("short read");
    }
    // Both sides multiply by the same dataBytes, so their bytes per second compare directly.
    state.SetBytesProcessed(state.iterations() * file.dataBytes);
}

// The peer's counterpart of readOurs(), with the same block size and the same frame count check.
// Without the library it is reported as skipped while our benchmarks still run.
void readSndfile(benchmark::State& state, const TestFile& file)
{
    const SndFile& lib = SndFile::get();
    if (!lib.ok())
    {
        state.SkipWithError("libsndfile is not installed");
        return;
    }
    if (!file.ok)
    {
        state.SkipWithError("could not write the test file");
        return;
    }
    // sf_readf_float counts frames, not samples, so a call for 4096 frames needs room for 8192
    // floats.
    std::vector<float> interleaved(std::size_t(kBlock) * kChannels);
    for (auto _ : state)
    {
        // Zeroed for each open, because libsndfile expects the format field to be 0 when it opens
        // a file for reading.
        SF_INFO info{};
        SNDFILE* sf = lib.open(file.path.c_str(), SFM_READ, &info);
        if (sf == nullptr)
        {
            state.SkipWithError("libsndfile could not open the file");
            return;
        }
        long long total = 0;
        for (sf_count_t got; (got = lib.readf(sf, interleaved.data(), kBlock)) > 0;)
            total += got;
        benchmark::DoNotOptimize(interleaved.data());
        // Closed before the count is checked, so the handle is released whatever the result.
        lib.close(sf);
        if (total != kFrames)
            state.SkipWithError("short read");
    }
    state.SetBytesProcessed(state.iterations() * file.dataBytes);
}

void BM_ReadAiff16AiffDecoder(benchmark::State& state)
{
    readOurs<files::AiffDecoder>(state, aiff16());
}
void BM_ReadAiff16Libsndfile(benchmark::State& state)
{
    readSndfile(state, aiff16());
}
void BM_ReadAiff24AiffDecoder(benchmark::State& state)
{
    readOurs<files::AiffDecoder>(state, aiff24());
}
void BM_ReadAiff24Libsndfile(benchmark::State& state)
{
    readSndfile(state, aiff24());
}
void BM_ReadWave64Wave64Decoder(benchmark::State& state)
{
    readOurs<files::Wave64Decoder>(state, wave64());
}
void BM_ReadWave64Libsndfile(benchmark::State& state)
{
    readSndfile(state, wave64());
}
} // namespace

// An iteration reads five minutes of audio, hence milliseconds as the unit.
BENCHMARK(BM_ReadAiff16AiffDecoder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAiff16Libsndfile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAiff24AiffDecoder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAiff24Libsndfile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadWave64Wave64Decoder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadWave64Libsndfile)->Unit(benchmark::kMillisecond);

namespace
{
// The names are matched as text against the registered benchmarks, so renaming a BM_ function
// means changing it here too. No measure is given, so the default compares time per iteration,
// which is fair because both sides of a pair read the same file.
const velk::bench::PeerReport peers({
    {"16-bit AIFF reading vs libsndfile", "BM_ReadAiff16AiffDecoder", "BM_ReadAiff16Libsndfile",
     "libsndfile sf_readf_float into interleaved floats, 4096 frames a call, 5-minute stereo file in the page cache"},
    {"24-bit AIFF reading vs libsndfile", "BM_ReadAiff24AiffDecoder", "BM_ReadAiff24Libsndfile", "the same"},
    {"24-bit Wave64 reading vs libsndfile", "BM_ReadWave64Wave64Decoder", "BM_ReadWave64Libsndfile", "the same"},
});
} // namespace
