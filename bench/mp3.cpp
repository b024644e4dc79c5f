// Decoding a 10-minute stereo MP3 (44.1 kHz, 192 kb/s, written by our LAME
// writer): the platform decoder (open with its full index, read into planar
// blocks) beside plain libmpg123 (open, read interleaved float) on the same
// file in the same run.
#include <benchmark/benchmark.h>

#include "core/audio/AudioFormat.h"
#include "core/audio/Signals.h"
#include "formats/BuiltInFileFormats.h"
#include "formats/LameEncoder.h"
#include "formats/PlatformAudioDecoder.h"
#include "PeerReport.h"

#include <mpg123.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{
constexpr int Rate = 44100;
// Comes to 26,460,000 frames. The long long literal makes the sum 64-bit, as are the positions
// compared with it.
constexpr long long Frames = 10LL * 60 * Rate;

// Made once per run, removed at exit.
const std::string& benchFile()
{
    // Built on the first call, which both benchmarks make before their timed loop, so encoding is
    // never measured. Later calls only return the path, and the destructor runs at program exit.
    static const struct File
    {
        // The process id keeps two runs at the same time from writing or removing each other's
        // file.
        File() : path("/tmp/velk_bench_mp3_" + std::to_string(::getpid()) + ".mp3")
        {
            velk::files::LameEncoder encoder;
            encoder.setProperty(velk::files::Mp3FileFormat::Bitrate, velk::Variant(192), true);
            encoder.createFile(velk::files::File(path), velk::audio::AudioFormat(2, Rate));
            const int block = 1 << 16;
            velk::audio::Signal32 signal(2, block);
            for (long long at = 0; at < Frames; at += block)
            {
                // The length is no multiple of 65536: after 403 full blocks 48,992 frames remain,
                // and the last pass gets a signal of just that size, so no extra frames are
                // encoded.
                const int n = int(std::min<long long>(block, Frames - at));
                velk::audio::Signal32 part = n == block ? signal : velk::audio::Signal32(2, n);
                for (int c = 0; c < 2; ++c)
                {
                    float* row = part.getWritePointer(c);
                    for (int i = 0; i < n; ++i)
                    {
                        // Time counts from the start of the file, not of the block, so the tones
                        // run on without a jump at block borders.
                        const double t = double(at + i) / Rate;
                        // Left carries 220 Hz and right 330 Hz under a moving second tone, so the
                        // channels differ. The amplitudes add up to at most 0.5, below full scale.
                        row[i] = float(0.3 * std::sin(2 * M_PI * (220.0 + 110.0 * c) * t)
                                       + 0.2 * std::sin(2 * M_PI * (1000.0 + 300.0 * std::sin(t)) * t));
                    }
                }
                encoder.write(part);
            }
            encoder.closeEncoder();
        }
        // Setting the variable to anything, even an empty value, keeps the file.
        ~File() { if (!std::getenv("VELK_KEEP_BENCH_FILE")) std::remove(path.c_str()); }
        std::string path;
    } file;
    return file.path;
}

void BM_PlatformDecoder(benchmark::State& state)
{
    const std::string& path = benchFile();
    long long frames = 0;
    for (auto _ : state)
    {
        // A new decoder each pass puts opening the file inside the measured time.
        velk::files::CoreAudioDecoder decoder;
        if (!decoder.openFile(velk::files::File(path)))
        {
            state.SkipWithError("cannot open");
            return;
        }
        velk::audio::Signal32 block(2, 8192);
        frames = 0;
        while (const int got = decoder.read(block))
        {
            frames += got;
            // A short block is taken as the end of the file; a read of 0 ends the loop too.
            if (got < block.getNumOfSamples())
                break;
        }
        benchmark::DoNotOptimize(block.getReadPointer(0)[0]);
    }
    state.counters["frames"] = double(frames);
    // frames holds one pass only, hence the product with the iterations: 600 s of audio decoded 10
    // times in 3 s shows as 2000.
    state.counters["x_realtime"] =
        benchmark::Counter(double(frames) / Rate * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_PlainMpg123(benchmark::State& state)
{
    const std::string& path = benchFile();
    long long frames = 0;
    std::vector<float> buffer(8192 * 2);
    for (auto _ : state)
    {
        int error = 0;
        mpg123_handle* handle = mpg123_new(nullptr, &error);
        mpg123_param(handle, MPG123_FLAGS, MPG123_GAPLESS | MPG123_QUIET, 0.0);
        // Clears the accepted formats so that the next call leaves stereo float at 44.1 kHz as the
        // only output.
        mpg123_format_none(handle);
        mpg123_format(handle, Rate, MPG123_STEREO, MPG123_ENC_FLOAT_32);
        if (mpg123_open(handle, path.c_str()) != MPG123_OK)
        {
            mpg123_delete(handle);
            state.SkipWithError("cannot open");
            return;
        }
        frames = 0;
        while (true)
        {
            size_t done = 0;
            const int result = mpg123_read(handle, reinterpret_cast<unsigned char*>(buffer.data()),
                                           buffer.size() * sizeof(float), &done);
            // done is in bytes, 8 per stereo frame. It is added before the result is checked,
            // because the read that reports the end may still deliver data.
            frames += (long long)(done / (2 * sizeof(float)));
            // MPG123_NEW_FORMAT only announces the stream's format, so reading goes on; any other
            // result, end or error, stops the pass.
            if (result != MPG123_OK && result != MPG123_NEW_FORMAT)
                break;
        }
        benchmark::DoNotOptimize(buffer[0]);
        mpg123_close(handle);
        mpg123_delete(handle);
    }
    state.counters["frames"] = double(frames);
    state.counters["x_realtime"] =
        benchmark::Counter(double(frames) / Rate * double(state.iterations()), benchmark::Counter::kIsRate);
}
} // namespace

BENCHMARK(BM_PlatformDecoder)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_PlainMpg123)->Unit(benchmark::kMillisecond)->MinTime(3.0);

namespace
{
const velk::bench::PeerReport peers({
    {"MP3 decoding vs plain libmpg123", "BM_PlatformDecoder", "BM_PlainMpg123",
     "libmpg123 open and read as interleaved floats, the same 10-minute 192 kb/s stereo file"},
});
} // namespace
