// Reading and writing a 10-minute 24-bit stereo WAV file in blocks of 4096
// frames, against libsndfile in the same run: sf_readf_float into
// interleaved floats, sf_writef_float from them. Throughput is counted in
// bytes of the file's sample data. The file lives in the temporary folder
// (page cache), so both sides measure parsing and conversion, not the disk.
#include "core/audio/Signals.h"
#include "formats/Metadata.h"
#include "formats/WaveDecoder.h"
#include "formats/WaveEncoder.h"
#include "PeerReport.h"

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

using namespace velk;

namespace
{
constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr long long kFrames = 10LL * 60 * kRate;
constexpr int kBlock = 4096;
// 24-bit samples take 3 bytes: 28,800,000 frames x 2 channels x 3 = 172,800,000 bytes, the amount
// each iteration is credited with.
constexpr long long kDataBytes = kFrames * kChannels * 3;

// The process id keeps runs that overlap in time from sharing a file, and name keeps the files of
// one run apart.
std::string tempPath(const char* name)
{
    return (std::filesystem::temp_directory_path() / (std::string("velk-bench-") + name + "-" +
                                                      std::to_string(::getpid()) + ".wav"))
        .string();
}

// One block of noise-like audio, reused for every block written.
const audio::Signal32& sourceBlock()
{
    // The fixed seed gives each run the same noise, and the range of plus or minus 0.9 stays below
    // full scale, so the conversion to 24 bits has nothing to clip.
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

// The same samples as sourceBlock in frame order, at index i * 2 + c, so both writers encode
// identical audio.
const std::vector<float>& sourceInterleaved()
{
    static const std::vector<float> samples = [] {
        std::vector<float> s(std::size_t(kBlock) * kChannels);
        for (int c = 0; c < kChannels; ++c)
            for (int i = 0; i < kBlock; ++i)
                s[std::size_t(i) * kChannels + std::size_t(c)] = sourceBlock().getReadPointer(c)[i];
        return s;
    }();
    return samples;
}

bool writeOurs(const std::string& path)
{
    files::WaveEncoder encoder;
    encoder.setProperty(files::metadata::SampleNumberFormat, Variant(audio::NumberFormat::Int24), false);
    if (!encoder.createFile(files::File(path), audio::AudioFormat(kChannels, double(kRate))))
        return false;
    // 28,800,000 frames are 7031 full blocks and a rest of 1024. write is given no separate count,
    // so the rest needs a block of its own size.
    for (long long done = 0; done < kFrames; done += kBlock)
    {
        if (kFrames - done < kBlock)
        {
            audio::Signal32 tail(kChannels, int(kFrames - done));
            for (int c = 0; c < kChannels; ++c)
                std::copy_n(sourceBlock().getReadPointer(c), tail.getNumOfSamples(), tail.getWritePointer(c));
            encoder.write(tail);
        }
        else
            encoder.write(sourceBlock());
    }
    // A file counts as written only if closing it succeeds as well as creating it.
    return encoder.closeEncoder();
}

// The file both readers read, written once.
struct SharedFile
{
    SharedFile() : path(tempPath("wave-read")) { ok = writeOurs(path); }
    ~SharedFile() { std::remove(path.c_str()); }
    std::string path;
    bool ok = false;
};

const SharedFile& sharedFile()
{
    // Created on first use, so the file is written only if a reading benchmark runs, before its
    // timed loop, and removed when the process ends.
    static SharedFile file;
    return file;
}

void BM_ReadWaveDecoder(benchmark::State& state)
{
    const SharedFile& file = sharedFile();
    if (!file.ok)
    {
        state.SkipWithError("could not write the test file");
        return;
    }
    audio::Signal32 block(kChannels, kBlock);
    for (auto _ : state)
    {
        // Opening and closing belong to each iteration, here and in the libsndfile benchmark, so
        // header parsing is counted on both sides.
        files::WaveDecoder decoder;
        if (!decoder.openFile(files::File(file.path)))
        {
            state.SkipWithError("could not open the test file");
            return;
        }
        long long total = 0;
        // read returns the frames delivered, and zero or less ends the loop. If each call fills
        // the block, 7032 calls bring audio, the last one 1024 frames.
        for (int got; (got = decoder.read(block)) > 0;)
            total += got;
        benchmark::DoNotOptimize(block.getReadPointer(1)[kBlock - 1]);
        // The count guards the figure: a decoder that stopped early would otherwise seem fast.
        if (total != kFrames)
            state.SkipWithError("short read");
        decoder.close();
    }
    state.SetBytesProcessed(state.iterations() * kDataBytes);
}

void BM_ReadSndfile(benchmark::State& state)
{
    const SharedFile& file = sharedFile();
    std::vector<float> buffer(std::size_t(kBlock) * kChannels);
    for (auto _ : state)
    {
        SF_INFO info{};
        SNDFILE* sf = sf_open(file.path.c_str(), SFM_READ, &info);
        if (sf == nullptr)
        {
            state.SkipWithError("libsndfile could not open the test file");
            return;
        }
        long long total = 0;
        // The readf call counts frames, not floats: 4096 frames fill the 8192 floats of buffer.
        for (sf_count_t got; (got = sf_readf_float(sf, buffer.data(), kBlock)) > 0;)
            total += got;
        benchmark::DoNotOptimize(buffer.back());
        if (total != kFrames)
            state.SkipWithError("short read");
        sf_close(sf);
    }
    state.SetBytesProcessed(state.iterations() * kDataBytes);
}

void BM_WriteWaveEncoder(benchmark::State& state)
{
    const std::string path = tempPath("wave-write");
    // Each iteration writes the same path afresh, and creating and closing the file are part of
    // the time.
    for (auto _ : state)
        if (!writeOurs(path))
        {
            state.SkipWithError("write failed");
            break;
        }
    // Reached after a failure too, since that leaves the loop with break; the removal is not
    // timed.
    std::remove(path.c_str());
    state.SetBytesProcessed(state.iterations() * kDataBytes);
}

void BM_WriteSndfile(benchmark::State& state)
{
    const std::string path = tempPath("sndfile-write");
    const std::vector<float>& samples = sourceInterleaved();
    for (auto _ : state)
    {
        // For writing, libsndfile takes rate, channels and format from info, so they must be
        // filled in before sf_open.
        SF_INFO info{};
        info.samplerate = kRate;
        info.channels = kChannels;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
        SNDFILE* sf = sf_open(path.c_str(), SFM_WRITE, &info);
        if (sf == nullptr)
        {
            state.SkipWithError("libsndfile could not create the file");
            break;
        }
        // The last call passes 1024 instead of 4096 frames, which makes the file as long as the
        // one written by writeOurs.
        for (long long done = 0; done < kFrames; done += kBlock)
            sf_writef_float(sf, samples.data(), std::min<long long>(kBlock, kFrames - done));
        sf_close(sf);
    }
    std::remove(path.c_str());
    state.SetBytesProcessed(state.iterations() * kDataBytes);
}
} // namespace

BENCHMARK(BM_ReadWaveDecoder)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ReadSndfile)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_WriteWaveEncoder)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_WriteSndfile)->Unit(benchmark::kMillisecond)->MinTime(2.0);

namespace
{
const velk::bench::PeerReport peers({
    {"WAV reading vs libsndfile", "BM_ReadWaveDecoder", "BM_ReadSndfile",
     "libsndfile sf_readf_float into interleaved floats, 4096 frames a call, 10-minute 24-bit stereo file in the page "
     "cache"},
    {"WAV writing vs libsndfile", "BM_WriteWaveEncoder", "BM_WriteSndfile",
     "libsndfile sf_writef_float from interleaved floats, 4096 frames a call"},
});
} // namespace
