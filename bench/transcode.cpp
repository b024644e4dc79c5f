// Ten minutes of 44.1 kHz FLAC to 48 kHz 24-bit WAV through the transcode
// task, beside ffmpeg doing the same conversion in the same run.

#include "core/audio/ProcessorFactory.h"
#include "core/tests/support/TemporaryFolder.h"
#include "document/TranscodeAudioTask.h"
#include "formats/MediaFileFormatManager.h"
#include "core/audio/NumberFormat.h"
#include "formats/Metadata.h"
#include "PeerReport.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

using namespace velk;

namespace
{
const velk::testsupport::TemporaryFolder& folder()
{
    static velk::testsupport::TemporaryFolder f("velk-bench-transcode");
    // The static makes the ten-minute input once, for whichever benchmark asks first. It must come
    // after f, whose path it uses.
    static const bool made = [] {
        const std::string cmd = "sox -n -r 44100 -c 2 -b 16 '" + f.file("in.flac") +
                                "' synth 600 pinknoise sine 997 vol 0.3 >/dev/null 2>&1";
        return std::system(cmd.c_str()) == 0;
    }();
    (void) made;
    return f;
}

void transcodeTask(benchmark::State& state)
{
    files::MediaFileFormatManager manager;
    manager.registerDefaultFileFormats();
    // Calling folder() here keeps the making of the input out of the timed loop. The output name
    // differs from ffmpeg's, so neither side overwrites the other's file.
    const std::string in = folder().file("in.flac"), out = folder().file("ours.wav");
    auto wave = manager.getFileFormatFromFile(files::File(out));
    // 24-bit integers, to match the pcm_s24le that ffmpeg is asked for.
    wave->getSettings().setProperty(files::metadata::SampleNumberFormat, Variant(audio::NumberFormat::Int24), false);
    for (auto _ : state)
    {
        editing::TranscodeAudioTask task("t", nullptr, &manager, wave, nullptr, files::File(in), files::File(out), {},
                                         audio::AudioFormat(2, 48000.0), false, false);
        task.run();
        // Progress is read once run has returned; anything below 100 counts as a failed transcode.
        if (task.getProgress() < 100.0f)
            state.SkipWithError("the transcode did not complete");
    }
}
BENCHMARK(transcodeTask)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

void ffmpegPeer(benchmark::State& state)
{
    // Without -y, ffmpeg would not overwrite the file left by the first of the two iterations.
    const std::string cmd = "ffmpeg -v error -y -i '" + folder().file("in.flac") + "' -ar 48000 -c:a pcm_s24le '" +
                            folder().file("ffmpeg.wav") + "'";
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0)
            state.SkipWithError("ffmpeg failed");
}
// ffmpeg works in a child process, whose CPU time is not counted in ours, so both sides are
// compared by wall time.
BENCHMARK(ffmpegPeer)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();
} // namespace

namespace
{
const velk::bench::PeerReport peers({
    {"transcoding 10 minutes of FLAC to 48 kHz 24-bit WAV vs ffmpeg", "transcodeTask", "ffmpegPeer",
     "ffmpeg -i in.flac -ar 48000 -c:a pcm_s24le out.wav, wall time (a subprocess)"},
});
} // namespace
