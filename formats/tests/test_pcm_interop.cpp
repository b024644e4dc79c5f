// The PCM containers against other programs, one table of containers each:
// WAV, AIFF/AIFF-C and Wave64 files written here read the same in libsndfile,
// ffmpeg and sox (samples, lengths, layouts, texts and markers), and files
// of ffmpeg and sox (WAV with and without RF64, AIFF and AIFF-C, Wave64)
// decode here to the samples ffmpeg decodes.

#include "formats/tests/CodecTestSupport.h"

#include "formats/AiffDecoder.h"
#include "formats/AiffEncoder.h"
#include "formats/Metadata.h"
#include "formats/Wave64Decoder.h"
#include "formats/Wave64Encoder.h"
#include "formats/WaveDecoder.h"
#include "formats/WaveEncoder.h"
#include "formats/tests/WaveTestSupport.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace velk;
using namespace velk::codectest;
using audio::NumberFormat;
namespace md = velk::files::metadata;

namespace
{
// One row of the reading test. The test multiplies its lists: WAV has 6 codecs and 2 muxer
// options, which with 3 sources make 36 ffmpeg files, and 6 sox rows with 3 channel counts make 18
// more.
struct Container
{
    const char* name;
    // A factory and not a decoder, because expectSameAsFfmpeg opens every file with a new one and
    // no state passes from one file to the next.
    std::function<std::shared_ptr<files::BaseAudioDecoder>()> decoder;
    const char* muxer;                           // ffmpeg's -f
    const char* extension;                       // of the ffmpeg files
    std::vector<const char*> codecs;             // ffmpeg's -c:a
    // The loops nest over this list, so a container without options still needs one empty entry;
    // with an empty list no ffmpeg file would be made for it.
    std::vector<std::string> muxerOptions;       // one file each
    // The type serves twice, as sox's -t and as the file's extension.
    std::vector<std::pair<std::string, std::string>> soxFiles; // options, type
};

// The strings go into shell commands as they stand. AIFF names pcm_s16le beside pcm_s16be because
// AIFF-C can also hold 16-bit samples in little-endian order, and the decoder has to tell the two
// apart.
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

// What the tool was asked to make. The decoder is compared with this request as well as with
// ffprobe, so a wrong count or rate can't pass just because two readers agree on it.
struct MadeFile
{
    std::string path;
    int channels;
    int rate;
};

// Decodes the file with a new decoder and with ffmpeg and compares format, length and samples. A
// failed ASSERT leaves only this function, so the caller goes on with the next file.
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
    // Without this stop, the checks below would compare with nothing.
    ASSERT_FALSE(reference.empty());
    // The reference is interleaved, so its size counts every channel: 72000 values of a
    // six-channel file are 12000 frames.
    EXPECT_EQ(here.frames, (long long)(reference.size() / std::size_t(file.channels)));
    // One step of a 24-bit sample is about 1.2e-7 of full scale, so a sample that is one step off
    // already fails. The last bit of a 32-bit float just below 1, about 6e-8, may differ.
    EXPECT_LE(maxDifference(here.interleaved, reference), 1e-7);
}
} // namespace

TEST(PcmInterop, FilesOfOtherProgramsDecodeHereAsFfmpegDecodesThem)
{
    VELK_NEED_TOOLS("ffmpeg", "ffprobe", "sox");
    TempFolder folder("pcm_interop");
    // Three layouts at three rates, so rates and channel masks are read too.
    const std::vector<std::pair<std::string, int>> sources = {{"mono", 22050}, {"stereo", 44100}, {"5.1", 48000}};
    // Counts on over both tools and all containers, so no file overwrites another: WAV takes
    // ffmpeg-0 to ffmpeg-35 and sox-36 to sox-53, and AIFF goes on with ffmpeg-54.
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
                    // ffmpeg applies options to the file named after them, so codec, muxer options
                    // and -f have to stand between the input and the output path.
                    const std::string command = "ffmpeg -v error -y -f lavfi -i " + quoted(toneSource(layout, rate)) +
                                                " -c:a " + codec + " " + options + " -f " + container.muxer + " " +
                                                quoted(path);
                    // An ASSERT in the test body ends the whole test, so if a tool can't make a
                    // file, the containers that follow are not tried either.
                    ASSERT_EQ(run(command).status, 0) << command;
                    // Layouts other than mono and stereo count as six channels here, so a new
                    // entry in sources needs its own case.
                    made.push_back({path, layout == "mono" ? 1 : layout == "stereo" ? 2 : 6, rate});
                }
        for (const auto& [options, type] : container.soxFiles)
            for (int channels : {1, 2, 6})
            {
                const std::string path = folder.file("sox-" + std::to_string(index++) + "." + type);
                // The six sines differ in pitch, so in a six-channel file two exchanged channels
                // change the samples compared. At 48000 Hz, 0.25 seconds are 12000 frames, and the
                // volume of 0.7 stays clear of clipping.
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

namespace
{
// What one container writes and what the other programs must then report.
struct Written
{
    const char* name;
    std::function<std::unique_ptr<files::BaseAudioEncoder>()> encoder;
    std::function<std::shared_ptr<files::BaseAudioDecoder>()> decoder;
    // The extension is part of the case: the encoder is told only the path and the number format,
    // so the two Int16 rows of AIFF, "aiff" and "aifc", differ for it in nothing else.
    std::vector<std::pair<NumberFormat, const char*>> variants; // sample coding, extension
    // The result is the codec name ffprobe must report and also a part of the file name.
    std::function<const char*(NumberFormat)> ffmpegCodec;
    // Called after the number format is set and before createFile.
    std::function<void(files::BaseAudioEncoder&)> setup;        // texts and markers
    // Checks of the container's own metadata and layout in libsndfile (its
    // log from sndfile-info) and ffprobe's report.
    std::function<void(const std::string& path, const std::string& log, std::map<std::string, std::string>& probe,
                       int channels, NumberFormat format)>
        expectMetadata;
    bool soxScalesFloats; // sox scales float Wave64 samples (its own files too) to their peak
};

// An empty name leaves setName uncalled, which gives an anchor that was never named.
std::shared_ptr<Anchor> namedAnchor(AnchorType type, long long position, long long length, const std::string& name)
{
    auto anchor = Anchor::create(type, position, length);
    if (!name.empty())
        anchor->setName(name);
    return anchor;
}

// ffmpeg's codec of little-endian PCM samples.
const char* littleEndianCodec(NumberFormat format)
{
    switch (format)
    {
        case NumberFormat::UInt8: return "pcm_u8";
        case NumberFormat::Int16: return "pcm_s16le";
        case NumberFormat::Int24: return "pcm_s24le";
        case NumberFormat::Int32: return "pcm_s32le";
        case NumberFormat::Float32: return "pcm_f32le";
        case NumberFormat::Float64: return "pcm_f64le";
        // Not null, because the test appends the result to a std::string, which needs a valid
        // pointer.
        default: return "";
    }
}

bool isFloat(NumberFormat format)
{
    return format == NumberFormat::Float32 || format == NumberFormat::Float64;
}

// The three rows hold 6, 8 and 6 variants. With three channel counts and two lengths each, the
// test writes 120 files.
std::vector<Written> writtenContainers()
{
    return {
        {"WAV",
         [] { return std::make_unique<files::WaveEncoder>(); },
         [] { return std::make_shared<files::WaveDecoder>(); },
         {{NumberFormat::UInt8, "wav"},
          {NumberFormat::Int16, "wav"},
          {NumberFormat::Int24, "wav"},
          {NumberFormat::Int32, "wav"},
          {NumberFormat::Float32, "wav"},
          {NumberFormat::Float64, "wav"}},
         littleEndianCodec,
         [](files::BaseAudioEncoder&) {},
         [](const std::string& path, const std::string&, std::map<std::string, std::string>& probe, int channels,
            NumberFormat format) {
             // A plain mono or stereo record names no speakers; ffmpeg says
             // "unknown" for those, also for its own files.
             const std::map<int, std::string> layouts = {{1, "mono"}, {2, "stereo"}, {6, "5.1"}};
             // Decides which files must name their speakers: stereo Int16 gives false and expects
             // "unknown", stereo Int24 gives true and expects "stereo", and six channels give true
             // in every format.
             const bool extensible = channels > 2 || format == NumberFormat::Int24 || format == NumberFormat::Int32;
             // at() throws for a count that the map lacks, so a new channel count in the test
             // needs an entry in layouts.
             EXPECT_EQ(probe["streams.stream.0.channel_layout"], extensible ? layouts.at(channels) : "unknown");
             if (channels != 6)
                 return;
             SF_INFO info{};
             SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
             ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
             std::vector<int> map(std::size_t(channels), 0);
             // libsndfile wants the size in bytes and accepts it only if it fits the channel count
             // exactly: six ints here.
             ASSERT_EQ(sf_command(sf, SFC_GET_CHANNEL_MAP_INFO, map.data(), int(map.size() * sizeof(int))), SF_TRUE);
             // The order is that of the samples in a frame. The last pair must be the rear
             // speakers, as ffmpeg's "5.1" also means; it calls the layout with side speakers
             // "5.1(side)".
             EXPECT_EQ(map, (std::vector<int>{SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER,
                                              SF_CHANNEL_MAP_LFE, SF_CHANNEL_MAP_REAR_LEFT,
                                              SF_CHANNEL_MAP_REAR_RIGHT}));
             sf_close(sf);
         },
         false},
        {"AIFF",
         [] { return std::make_unique<files::AiffEncoder>(); },
         [] { return std::make_shared<files::AiffDecoder>(); },
         {{NumberFormat::UInt8, "aif"},
          {NumberFormat::Int16, "aiff"},
          {NumberFormat::Int24, "aif"},
          {NumberFormat::Int32, "aif"},
          {NumberFormat::Float32, "aif"},
          {NumberFormat::Float64, "aifc"},
          {NumberFormat::Int16, "aifc"},
          {NumberFormat::Int24, "aifc"}},
         [](NumberFormat format) -> const char* {
             switch (format)
             {
                 // AIFF stores 8-bit samples signed, so a file written with the UInt8 setting must
                 // be reported as pcm_s8.
                 case NumberFormat::UInt8:
                 case NumberFormat::Int8: return "pcm_s8";
                 case NumberFormat::Int16: return "pcm_s16be";
                 case NumberFormat::Int24: return "pcm_s24be";
                 case NumberFormat::Int32: return "pcm_s32be";
                 case NumberFormat::Float32: return "pcm_f32be";
                 case NumberFormat::Float64: return "pcm_f64be";
                 default: return "";
             }
         },
         [](files::BaseAudioEncoder& encoder) {
             auto anchors = std::make_shared<AnchorSupport>();
             anchors->addAnchor(namedAnchor(AnchorType::Marker, 1, 0, "Here"));
             // The region runs from 2 to 3 and so still fits into the shorter test file, which has
             // 3 frames.
             anchors->addAnchor(namedAnchor(AnchorType::Region, 2, 1, "Verse"));
             encoder.setProperty(md::Title, Variant(std::string("Song title")), false);
             encoder.setProperty(md::Artist, Variant(std::string("Some artist")), false);
             encoder.setProperty(md::Copyright, Variant(std::string("Someone")), false);
             encoder.setProperty(md::Description, Variant(std::string("A comment")), false);
             encoder.setProperty(md::Album, Variant(std::string("Album")), false);
             encoder.setAnchorSupport(anchors);
         },
         [](const std::string&, const std::string& log, std::map<std::string, std::string>& probe, int,
            NumberFormat) {
             // libsndfile names the markers in its log of the MARK chunk.
             EXPECT_NE(log.find("Here"), std::string::npos);
             EXPECT_NE(log.find("Verse"), std::string::npos);
             // libsndfile marks what it objects to in a file with "***" in its log.
             EXPECT_EQ(log.find("***"), std::string::npos) << log;
             // ffprobe's keys are not the names of the properties set above: the artist comes back
             // as author and the description as comment.
             EXPECT_EQ(probe["format.tags.title"], "Song title");
             EXPECT_EQ(probe["format.tags.author"], "Some artist");
             EXPECT_EQ(probe["format.tags.copyright"], "Someone");
             EXPECT_EQ(probe["format.tags.comment"], "A comment");
         },
         false},
        {"Wave64",
         [] { return std::make_unique<files::Wave64Encoder>(); },
         [] { return std::make_shared<files::Wave64Decoder>(); },
         {{NumberFormat::UInt8, "w64"},
          {NumberFormat::Int16, "w64"},
          {NumberFormat::Int24, "w64"},
          {NumberFormat::Int32, "w64"},
          {NumberFormat::Float32, "w64"},
          {NumberFormat::Float64, "w64"}},
         littleEndianCodec,
         [](files::BaseAudioEncoder& encoder) {
             // Markers and texts around the data must not change its length.
             auto anchors = std::make_shared<AnchorSupport>();
             anchors->addAnchor(namedAnchor(AnchorType::Marker, 1, 0, "Here"));
             // The empty name makes this a region without a name, beside the named marker.
             anchors->addAnchor(namedAnchor(AnchorType::Region, 0, 2, ""));
             encoder.setProperty(md::Title, Variant(std::string("Song title")), false);
             encoder.setProperty(md::HasBext, Variant(true), false);
             encoder.setProperty(md::BextDescription, Variant(std::string("Broadcast")), false);
             encoder.setAnchorSupport(anchors);
         },
         [](const std::string&, const std::string&, std::map<std::string, std::string>& probe, int channels,
            NumberFormat format) {
             // Float files carry their mask under the float tag, whose mask
             // ffmpeg does not read.
             if (channels == 6 && !isFloat(format))
             {
                 // Only the layout is asked for here. That the chunks leave the length alone is
                 // checked by the calling test for every file, through the frame counts.
                 EXPECT_EQ(probe["streams.stream.0.channel_layout"], "5.1");
             }
         },
         true},
    };
}
} // namespace

TEST(PcmInterop, OurFilesReadTheSameInOtherPrograms)
{
    VELK_NEED_TOOLS("ffmpeg", "ffprobe", "sox", "sndfile-info", "sndfile-convert");
    TempFolder folder("pcm_written");
    // Both lengths are odd. Mono 8-bit files thus get data of 3 or 4321 bytes, which RIFF and AIFF
    // chunks must pad to an even size, while the programs must still report the unpadded length.
    for (const Written& container : writtenContainers())
        for (const auto& [format, extension] : container.variants)
            for (int channels : {1, 2, 6})
                for (int frames : {3, 4321})
                {
                    const std::string name = std::string(container.name) + "-" + container.ffmpegCodec(format) + "-" +
                                             std::to_string(channels) + "-" + std::to_string(frames) + "." + extension;
                    SCOPED_TRACE(name);
                    const std::string path = folder.file(name);
                    auto encoder = container.encoder();
                    // createFile gets only the path, channel count and rate, so the sample coding,
                    // texts and anchors have to be set before it.
                    encoder->setProperty(md::SampleNumberFormat, Variant(format), false);
                    container.setup(*encoder);
                    ASSERT_TRUE(encoder->createFile(files::File(path), {channels, 44100.0}));
                    // Writes in blocks: 4321 frames go out as four blocks of 1000 and one of 321,
                    // 3 frames as a single block. Passing done as the start lets the signal run on
                    // across the blocks.
                    for (int done = 0; done < frames; done += 1000)
                        encoder->write(wavetest::testSignal(channels, std::min(1000, frames - done), done));
                    // The other programs may read the file only after this, since the final length
                    // is not known before the last write.
                    ASSERT_TRUE(encoder->closeEncoder());

                    // Our own reading is the reference for the other programs, not the signal
                    // written, because it already holds the rounding to the sample format.
                    const DecodedFile here = decodeFile(container.decoder(), path);
                    ASSERT_TRUE(here.ok);
                    ASSERT_EQ(here.frames, frames);
                    const bool floats = isFloat(format);
                    // Integer samples that other programs turn into floats their own way.
                    const double tolerance =
                        format == NumberFormat::Int32 || format == NumberFormat::Float64 ? 1e-6 : 1e-7;

                    const std::string log = run("sndfile-info " + quoted(path)).out;
                    auto info = sndfileInfo(path);
                    EXPECT_EQ(info["Channels"], std::to_string(channels));
                    EXPECT_EQ(info["Sample Rate"], "44100");
                    EXPECT_EQ(info["Frames"], std::to_string(frames));
                    // A 32-bit float holds samples of up to 24 bits exactly, so those formats and
                    // Float32 get 1e-7. Int32 and Float64 are rounded on their way to float and
                    // get 1e-6.
                    EXPECT_LE(maxDifference(sndfileSamples(path, floats), here.interleaved), tolerance);

                    auto probe = ffprobe(path);
                    EXPECT_EQ(probe["streams.stream.0.codec_name"], container.ffmpegCodec(format));
                    EXPECT_EQ(probe["streams.stream.0.channels"], std::to_string(channels));
                    EXPECT_EQ(probe["streams.stream.0.sample_rate"], "44100");
                    // Counted in the stream's time base, which is one sample for these files, so
                    // it equals the frames and not the seconds.
                    EXPECT_EQ(probe["streams.stream.0.duration_ts"], std::to_string(frames));
                    EXPECT_LE(maxDifference(ffmpegSamples(path), here.interleaved), tolerance);
                    container.expectMetadata(path, log, probe, channels, format);

                    EXPECT_EQ(run("sox --i -c " + quoted(path)).out, std::to_string(channels) + "\n");
                    EXPECT_EQ(run("sox --i -r " + quoted(path)).out, "44100\n");
                    // sox counts per channel here: six channels of 3 frames give 3, not 18. Its
                    // output ends with a newline, which the expected text includes.
                    EXPECT_EQ(run("sox --i -s " + quoted(path)).out, std::to_string(frames) + "\n");
                    if (!(floats && container.soxScalesFloats))
                    {
                        // sox works on 32-bit integers inside, so float samples come back rounded
                        // and all formats get the wider bound. Float Wave64 files are left out,
                        // while float WAV and AIFF files are compared.
                        EXPECT_LE(maxDifference(soxSamples(path), here.interleaved), 1e-6);
                    }
                }
}
