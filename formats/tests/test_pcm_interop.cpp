// Files of ffmpeg and sox in the PCM containers (WAV with and without RF64,
// AIFF and AIFF-C, Wave64) decode here to the samples ffmpeg decodes: one
// table of containers, sample codings and layouts.

#include "formats/tests/CodecTestSupport.h"

#include "formats/AiffDecoder.h"
#include "formats/Wave64Decoder.h"
#include "formats/WaveDecoder.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace velk;
using namespace velk::codectest;

namespace
{
struct Container
{
    const char* name;
    std::function<std::shared_ptr<files::BaseAudioDecoder>()> decoder;
    const char* muxer;                           // ffmpeg's -f
    const char* extension;                       // of the ffmpeg files
    std::vector<const char*> codecs;             // ffmpeg's -c:a
    std::vector<std::string> muxerOptions;       // one file each
    std::vector<std::pair<std::string, std::string>> soxFiles; // options, type
};

std::vector<Container> containers()
{
    return {
        {"WAV",
         [] { return std::make_shared<files::WaveDecoder>(); },
         "wav",
         "wav",
         {"pcm_u8", "pcm_s16le", "pcm_s24le", "pcm_s32le", "pcm_f32le", "pcm_f64le"},
         {"-rf64 never", "-rf64 always"},
         {{"-b 8", "wav"},
          {"-b 16", "wav"},
          {"-b 24", "wav"},
          {"-b 32", "wav"},
          {"-e floating-point -b 32", "wav"},
          {"-e floating-point -b 64", "wav"}}},
        {"AIFF",
         [] { return std::make_shared<files::AiffDecoder>(); },
         "aiff",
         "aiff",
         {"pcm_s8", "pcm_s16be", "pcm_s16le", "pcm_s24be", "pcm_s32be", "pcm_f32be", "pcm_f64be"},
         {""},
         {{"-b 8", "aiff"},
          {"-b 16", "aiff"},
          {"-b 24", "aiff"},
          {"-b 32", "aiff"},
          {"-b 16", "aifc"},
          {"-b 24", "aifc"},
          {"-e floating-point -b 32", "aifc"},
          {"-e floating-point -b 64", "aifc"}}},
        {"Wave64",
         [] { return std::make_shared<files::Wave64Decoder>(); },
         "w64",
         "w64",
         {"pcm_u8", "pcm_s16le", "pcm_s24le", "pcm_s32le", "pcm_f32le", "pcm_f64le"},
         {""},
         {{"-b 16", "w64"},
          {"-b 24", "w64"},
          {"-b 32", "w64"},
          {"-e floating-point -b 32", "w64"},
          {"-e floating-point -b 64", "w64"}}},
    };
}

struct MadeFile
{
    std::string path;
    int channels;
    int rate;
};

void expectSameAsFfmpeg(const Container& container, const MadeFile& file)
{
    SCOPED_TRACE(file.path);
    const DecodedFile here = decodeFile(container.decoder(), file.path);
    ASSERT_TRUE(here.ok);
    EXPECT_EQ(here.channels, file.channels);
    EXPECT_EQ(here.rate, double(file.rate));
    auto probed = ffprobe(file.path);
    EXPECT_EQ(probed["streams.stream.0.channels"], std::to_string(here.channels));
    EXPECT_EQ(probed["streams.stream.0.sample_rate"], std::to_string(file.rate));
    const std::vector<float> reference = ffmpegSamples(file.path);
    ASSERT_FALSE(reference.empty());
    EXPECT_EQ(here.frames, (long long)(reference.size() / std::size_t(file.channels)));
    EXPECT_LE(maxDifference(here.interleaved, reference), 1e-7);
}
} // namespace

TEST(PcmInterop, FilesOfOtherProgramsDecodeHereAsFfmpegDecodesThem)
{
    VELK_NEED_TOOLS("ffmpeg", "ffprobe", "sox");
    TempFolder folder("pcm_interop");
    // Three layouts at three rates, so rates and channel masks are read too.
    const std::vector<std::pair<std::string, int>> sources = {{"mono", 22050}, {"stereo", 44100}, {"5.1", 48000}};
    int index = 0;
    for (const Container& container : containers())
    {
        SCOPED_TRACE(container.name);
        std::vector<MadeFile> made;
        for (const auto& [layout, rate] : sources)
            for (const char* codec : container.codecs)
                for (const std::string& options : container.muxerOptions)
                {
                    const std::string path =
                        folder.file("ffmpeg-" + std::to_string(index++) + "." + container.extension);
                    const std::string command = "ffmpeg -v error -y -f lavfi -i " + quoted(toneSource(layout, rate)) +
                                                " -c:a " + codec + " " + options + " -f " + container.muxer + " " +
                                                quoted(path);
                    ASSERT_EQ(run(command).status, 0) << command;
                    made.push_back({path, layout == "mono" ? 1 : layout == "stereo" ? 2 : 6, rate});
                }
        for (const auto& [options, type] : container.soxFiles)
            for (int channels : {1, 2, 6})
            {
                const std::string path = folder.file("sox-" + std::to_string(index++) + "." + type);
                const std::string command = "sox -n -r 48000 -c " + std::to_string(channels) + " " + options +
                                            " -t " + type + " " + quoted(path) +
                                            " synth 0.25 sine 300 sine 500 sine 700 sine 100 sine 1200 sine 900 vol 0.7";
                ASSERT_EQ(run(command).status, 0) << command;
                made.push_back({path, channels, 48000});
            }
        for (const MadeFile& file : made)
            expectSameAsFfmpeg(container, file);
    }
}
