// FLAC decoding: our decoder (float blocks, MD5 check) against libFLAC's own
// decoding loop on the same file, a 10-minute 24-bit stereo file at 44.1 kHz
// made once in the temporary folder. libFLAC runs with and without its MD5
// check, which our decoder always does.

#include "core/files/File.h"
#include "formats/FlacDecoder.h"
#include "formats/FlacEncoder.h"
#include "formats/Metadata.h"
#include "PeerReport.h"

#include <FLAC/stream_decoder.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>

using namespace velk;

namespace
{
// Decodes one generated file from start to end with two decoders and reports frames per second.
// benchFile supplies the path and writes the file if no usable one is there; both benchmarks call
// it before their timed loop, so generating is never timed. An iteration covers the whole life of
// a decoder, from opening to the final check, and a run with a wrong frame count or a failed
// checksum is marked as an error.
constexpr int Rate = 44100;
constexpr long long Frames = 10ll * 60 * Rate;

// Music-like material: a few partials with a slow envelope, a little noise.
const std::string& benchFile()
{
    // Runs once per process. A file left by an earlier run is reused if it opens and has the
    // expected length; its contents are not compared, so a change to the material below needs a
    // new file name too.
    static const std::string path = [] {
        const std::string file = (std::filesystem::temp_directory_path() / "velk_bench_flac_10min_24bit.flac").string();
        files::FlacDecoder check;
        if (check.openFile(files::File(file)) && check.getNumOfSourceSamples() == Frames)
            return file;
        files::FlacEncoder encoder;
        encoder.setProperty(files::metadata::SampleNumberFormat, Variant(audio::NumberFormat::Int24), true);
        encoder.createFile(files::File(file), {2, double(Rate)});
        // One second per block, so 600 blocks make exactly Frames. A block length that does not
        // divide Frames would write a longer file, which then fails the length check above and in
        // the benchmarks.
        audio::Signal32 block(2, 44100);
        uint32_t noise = 12345;
        for (long long at = 0; at < Frames; at += block.getNumOfSamples())
        {
            for (int c = 0; c < 2; ++c)
            {
                float* row = block.getWritePointer(c);
                for (int i = 0; i < block.getNumOfSamples(); ++i)
                {
                    // Time comes from the absolute position, so the partials run on without a jump
                    // between blocks. The envelope stays within 0.1 and 0.9 and the partials sum
                    // to at most 0.53, which keeps the peak below 0.48.
                    const double t = double(at + i) / Rate;
                    const double envelope = 0.5 + 0.4 * std::sin(0.7 * t + c);
                    double v = 0.3 * std::sin(2 * M_PI * 220.0 * t) + 0.15 * std::sin(2 * M_PI * 331.0 * t + c)
                               + 0.08 * std::sin(2 * M_PI * 1187.0 * t);
                    // Unsigned arithmetic wraps by definition, so the sequence is the same on
                    // every run. Read as signed and divided by 2^31 it lies in [-1, 1).
                    noise = noise * 1664525u + 1013904223u;
                    v = envelope * v + 0.002 * (double(int32_t(noise)) / 2147483648.0);
                    row[i] = float(v);
                }
            }
            encoder.write(block);
        }
        encoder.closeEncoder();
        return file;
    }();
    return path;
}

// A new decoder per iteration puts opening the file into the time, as in libFlacLoop. A read
// result of zero or less ends the loop, and the checksum is asked for only after that.
void ourDecoder(benchmark::State& state)
{
    const std::string& file = benchFile();
    audio::Signal32 block(2, 4096);
    for (auto _ : state)
    {
        files::FlacDecoder decoder;
        decoder.openFile(files::File(file));
        long long frames = 0;
        int got;
        while ((got = decoder.read(block)) > 0)
            frames += got;
        benchmark::DoNotOptimize(block.getReadPointer(0)[0]);
        if (frames != Frames || decoder.hasChecksumMismatch())
            state.SkipWithError("wrong length or checksum");
    }
    state.SetItemsProcessed(state.iterations() * Frames);
}

struct Sink
{
    long long frames = 0;
    int32_t last = 0;
};

// Called by libFLAC once per decoded frame, with one row of integers per channel. It only counts
// and keeps the last sample; nothing is converted to float on this side.
FLAC__StreamDecoderWriteStatus sinkWrite(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                         const FLAC__int32* const buffer[], void* data)
{
    auto& sink = *static_cast<Sink*>(data);
    sink.frames += frame->header.blocksize;
    sink.last = buffer[0][frame->header.blocksize - 1];
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void sinkMetadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata*, void*) {}
// libFLAC refuses to initialise without an error callback. Errors are not recorded here: the frame
// count and the result of finish decide whether a run is valid.
void sinkError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

void libFlacLoop(benchmark::State& state, bool md5)
{
    const std::string& file = benchFile();
    for (auto _ : state)
    {
        Sink sink;
        FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
        // Must come before the init call, since libFLAC accepts this setting only on an
        // uninitialised decoder.
        FLAC__stream_decoder_set_md5_checking(decoder, md5);
        FLAC__stream_decoder_init_file(decoder, file.c_str(), &sinkWrite, &sinkMetadata, &sinkError, &sink);
        FLAC__stream_decoder_process_until_end_of_stream(decoder);
        // False when the MD5 check is on and the sum differs. With the check off only the frame
        // count can reveal a failure, including a file that did not open, which leaves the count
        // at 0.
        const bool ok = FLAC__stream_decoder_finish(decoder);
        FLAC__stream_decoder_delete(decoder);
        benchmark::DoNotOptimize(sink.last);
        if (sink.frames != Frames || !ok)
            state.SkipWithError("wrong length or checksum");
    }
    state.SetItemsProcessed(state.iterations() * Frames);
}

void libFlacWithMd5(benchmark::State& state)
{
    libFlacLoop(state, true);
}

void libFlacWithoutMd5(benchmark::State& state)
{
    libFlacLoop(state, false);
}
} // namespace

BENCHMARK(ourDecoder)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(libFlacWithMd5)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(libFlacWithoutMd5)->Unit(benchmark::kMillisecond)->MinTime(3.0);

namespace
{
const velk::bench::PeerReport peers({
    {"FLAC decoding (MD5 checked) vs libFLAC with MD5", "ourDecoder", "libFlacWithMd5",
     "libFLAC's stream decoder with its MD5 check, 10-minute 24-bit stereo 44.1 kHz file"},
    {"FLAC decoding vs libFLAC without MD5", "ourDecoder", "libFlacWithoutMd5", "libFLAC without its MD5 check"},
});
} // namespace
