// MPEG-4/AAC writing and reading through FFmpeg, and the fallback decoder
// for files no format of ours reads, with ffprobe and ffmpeg as the judges.
#include <gtest/gtest.h>

#include "core/Anchor.h"
#include "core/files/MemoryStream.h"
#include "formats/BuiltInFileFormats.h"
#include "formats/MediaFileFormatManager.h"
#include "formats/Metadata.h"
#include "formats/PlatformAudioDecoder.h"
#include "formats/PlatformAudioEncoder.h"
#include "formats/tests/PlatformAudioTestSupport.h"

#include <map>

using namespace velk;
using namespace velk::files;
using namespace velk::platformtest;
using velk::audio::AudioFormat;
using velk::audio::Signal32;
using velk::audio::SpeakerId;

namespace
{
MediaFileFormatManager& registry()
{
    static MediaFileFormatManager formats = [] {
        MediaFileFormatManager made;
        made.registerDefaultFileFormats();
        return made;
    }();
    return formats;
}

std::shared_ptr<BaseAudioDecoder> openWithRegistry(const std::string& path, std::string* message = nullptr)
{
    std::string error;
    auto decoder = registry().createAudioDecoderFromFile(File(path), error, nullptr);
    if (message != nullptr)
        *message = error;
    return decoder;
}

// Saves through the registry's MPEG-4 format, as the saving code does.
bool encodeFile(const std::string& path, const Planar& signal, const AudioFormat& format,
                const std::map<int, Variant>& metadata = {}, std::list<std::string>* warnings = nullptr,
                std::shared_ptr<AnchorSupport> anchors = nullptr)
{
    auto encoder = registry().getFileFormatFromFile(File(path))->createAudioEncoder();
    if (encoder == nullptr)
        return false;
    for (const auto& [id, value] : metadata)
        encoder->setProperty(id, value, true);
    encoder->setAnchorSupport(anchors);
    if (!encoder->createFile(File(path), format))
        return false;
    writeSignal(*encoder, signal);
    const bool ok = encoder->closeEncoder();
    if (warnings != nullptr)
        encoder->getWarnings(*warnings);
    return ok;
}

class Mpeg4Test : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(folder.path.empty());
    }
    TempFolder folder;
};
} // namespace

// Our M4A and MP4 files: ffprobe sees the layout, rate and the exact length
// (the edit list removes the priming), and our decoder gives the frames back
// in place.
TEST_F(Mpeg4Test, WrittenFilesAreExactAndInPlace)
{
    VELK_NEED_TOOLS("ffmpeg", "ffprobe");
    struct Case
    {
        const char* name;
        int channels;
        int rate;
        long long frames;
        const char* brand;
    };
    const Case cases[] = {
        {"stereo.m4a", 2, 44100, 44100 + 777, "M4A "},
        {"mono.mp4", 1, 48000, 30001, "isom"},
        {"short.m4a", 2, 22050, 500, "M4A "},
        {"stream.aac", 2, 32000, 40000, "M4A "},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Planar input = makeSignal(c.channels, c.frames, c.rate);
        const std::string path = folder.file(c.name);
        ASSERT_TRUE(encodeFile(path, input, AudioFormat(c.channels, c.rate)));
        EXPECT_EQ(probeStream(path, "codec_name"), "aac");
        EXPECT_EQ(probeStream(path, "channels"), std::to_string(c.channels));
        EXPECT_EQ(probeStream(path, "sample_rate"), std::to_string(c.rate));
        EXPECT_EQ(probeStream(path, "duration_ts"), std::to_string(c.frames));
        EXPECT_EQ(probeTag(path, "major_brand"), c.brand);

        auto decoder = openWithRegistry(path);
        ASSERT_NE(decoder, nullptr);
        EXPECT_EQ(decoder->getNumOfSourceSamples(), c.frames);
        EXPECT_EQ(decoder->getFormat(), AudioFormat(c.channels, c.rate));
        EXPECT_FALSE(decoder->hasProperty(metadata::VideoFile) && std::string(c.name).ends_with(".m4a"));
        const Planar decoded = readAll(*decoder);
        ASSERT_EQ((long long)decoded[0].size(), c.frames);
        // ffmpeg's decode starts at the same frame (it drops the priming too).
        const Planar reference = ffmpegDecode(path, c.channels);
        for (int ch = 0; ch < c.channels; ++ch)
        {
            SCOPED_TRACE(ch);
            if (c.frames > 5000)
            {
                EXPECT_EQ(bestLag(input[std::size_t(ch)], decoded[std::size_t(ch)], 2048), 0);
                EXPECT_GT(snr(input[std::size_t(ch)], decoded[std::size_t(ch)]), 12.0);
            }
            EXPECT_LT(maxDifference(reference[std::size_t(ch)], decoded[std::size_t(ch)], std::size_t(c.frames)), 1e-4f);
        }
    }
}

// 5.1 in our order (L R C LFE LS RS) lands on the right channels of the
// file: ffmpeg finds each tone where it was written.
TEST_F(Mpeg4Test, SurroundChannelsKeepTheirSpeakers)
{
    VELK_NEED_TOOLS("ffmpeg", "ffprobe");
    const std::vector<double> tones = {300, 500, 700, 60, 1100, 1300};
    const long long frames = 48000;
    const Planar input = makeTones(tones, frames, 48000);
    const std::string path = folder.file("surround.m4a");
    const AudioFormat format(6, 48000);
    ASSERT_EQ(format.speakers,
              (std::vector<SpeakerId>{SpeakerId::L, SpeakerId::R, SpeakerId::C, SpeakerId::LFE, SpeakerId::LS,
                                      SpeakerId::RS}));
    ASSERT_TRUE(encodeFile(path, input, format));
    EXPECT_EQ(probeStream(path, "channel_layout"), "5.1");

    const Planar reference = ffmpegDecode(path, 6);
    ASSERT_GE(reference[0].size(), std::size_t(frames));
    for (std::size_t ch = 0; ch < 6; ++ch)
    {
        SCOPED_TRACE(ch);
        // The written tone dominates its channel.
        std::size_t best = 0;
        double bestSnr = -1e9;
        for (std::size_t k = 0; k < 6; ++k)
        {
            const double value = snr(input[k], reference[ch]);
            if (value > bestSnr)
            {
                bestSnr = value;
                best = k;
            }
        }
        EXPECT_EQ(best, ch);
    }
    auto decoder = openWithRegistry(path);
    ASSERT_NE(decoder, nullptr);
    EXPECT_EQ(decoder->getFormat().speakers,
              (std::vector<SpeakerId>{SpeakerId::L, SpeakerId::R, SpeakerId::C, SpeakerId::LFE, SpeakerId::LS,
                                      SpeakerId::RS}));
    const Planar decoded = readAll(*decoder);
    for (std::size_t ch = 0; ch < 6; ++ch)
        EXPECT_LT(maxDifference(reference[ch], decoded[ch], std::size_t(frames)), 1e-4f);
}

// Texts and the front cover go into the file; ffprobe and our decoder see
// them. What MPEG-4 cannot hold is named in the warnings.
TEST_F(Mpeg4Test, MetadataIsWrittenAndRead)
{
    VELK_NEED_TOOLS("ffmpeg", "ffprobe");
    MetaPicture cover;
    cover.pictureType = id3v2::FrontCover;
    cover.imageFormat = MetaPicture::Png;
    // A real (tiny) PNG, so that the muxer and ffprobe accept it.
    const std::string png = folder.file("cover.png");
    ASSERT_EQ(run("ffmpeg -v error -y -f lavfi -i color=c=red:s=8x8 -frames:v 1 " + shellQuoted(png)), 0);
    cover.data = readBytes(png);
    MetaPicture back = cover;
    back.pictureType = id3v2::BackCover;

    const std::map<int, Variant> metadata = {
        {metadata::Title, Variant(std::string("Tïtle"))},       {metadata::Artist, Variant(std::string("Artist"))},
        {metadata::Album, Variant(std::string("Album"))},       {metadata::PublicationDate, Variant(std::string("2020"))},
        {metadata::Genre, Variant(std::string("Jazz"))},        {metadata::Copyright, Variant(std::string("(c) Me"))},
        {metadata::Description, Variant(std::string("Notes"))}, {metadata::TrackNumber, Variant(std::string("3"))},
        {metadata::pictureProperty(id3v2::FrontCover), Variant(cover)}};
    const std::string path = folder.file("tagged.m4a");
    std::list<std::string> warnings{"stale"};
    ASSERT_TRUE(encodeFile(path, makeSignal(2, 20000, 44100), AudioFormat(2, 44100), metadata, &warnings));
    EXPECT_TRUE(warnings.empty());

    const std::map<std::string, std::string> expected = {{"title", "Tïtle"},    {"artist", "Artist"},
                                                         {"album", "Album"},    {"date", "2020"},
                                                         {"genre", "Jazz"},     {"copyright", "(c) Me"},
                                                         {"comment", "Notes"}, {"track", "3"}};
    for (const auto& [tag, value] : expected)
        EXPECT_EQ(probeTag(path, tag), value) << tag;
    EXPECT_EQ(capture("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name:stream_disposition="
                      "attached_pic -of default=nw=1 "
                      + shellQuoted(path)),
              "codec_name=png\nDISPOSITION:attached_pic=1\n");

    auto decoder = openWithRegistry(path);
    ASSERT_NE(decoder, nullptr);
    EXPECT_EQ(decoder->getProperty<std::string>(metadata::Title, ""), "Tïtle");
    EXPECT_EQ(decoder->getProperty<std::string>(metadata::Description, ""), "Notes");
    EXPECT_EQ(decoder->getProperty<std::string>(metadata::TrackNumber, ""), "3");
    EXPECT_EQ(decoder->getProperty<std::string>(metadata::PublicationDate, ""), "2020");
    EXPECT_EQ(decoder->getProperty<MetaPicture>(metadata::pictureProperty(id3v2::FrontCover), MetaPicture()), cover);
    EXPECT_FALSE(decoder->hasProperty(metadata::VideoFile));

    // ISRC and tempo, a second picture and anchors cannot be stored.
    auto anchors = std::make_shared<AnchorSupport>();
    anchors->addAnchor(Anchor::create(AnchorType::Region, 10, 100));
    ASSERT_TRUE(encodeFile(folder.file("lossy.m4a"), makeSignal(1, 3000, 44100), AudioFormat(1, 44100),
                           {{metadata::Isrc, Variant(std::string("XX0000000001"))},
                            {metadata::Tempo, Variant(100.0f)},
                            {metadata::pictureProperty(id3v2::FrontCover), Variant(cover)},
                            {metadata::pictureProperty(id3v2::BackCover), Variant(back)}},
                           &warnings, anchors));
    EXPECT_EQ(warnings, (std::list<std::string>{CoreAudioEncoder::getMetadataWarning(),
                                                CoreAudioEncoder::getPicturesWarning(),
                                                CoreAudioEncoder::getAnchorsWarning()}));
    // Only a tempo (an ACID value) warns as well; clipping is reported once.
    Planar loud = makeSignal(1, 3000, 44100);
    loud[0][10] = -1.5f;
    ASSERT_TRUE(encodeFile(folder.file("tempo.m4a"), loud, AudioFormat(1, 44100), {{metadata::Tempo, Variant(90.0f)}},
                           &warnings));
    EXPECT_EQ(warnings, (std::list<std::string>{BaseAudioEncoder::getClippingWarning(),
                                                CoreAudioEncoder::getMetadataWarning()}));
}

// AAC files from ffmpeg in M4A, MP4 and ADTS: the length of ffprobe (the
// priming removed) and the values of ffmpeg's own decode.
TEST_F(Mpeg4Test, FilesFromFfmpegDecodeLikeFfmpeg)
{
    VELK_NEED_TOOLS("ffmpeg", "ffprobe");
    const Planar input = makeSignal(2, 60000, 44100);
    const std::string wav = folder.file("source.wav");
    ASSERT_TRUE(writeWavWithTool(wav, input, 44100));
    const char* names[] = {"ffmpeg.m4a", "ffmpeg.mp4", "ffmpeg.aac", "ffmpeg.mkv", "ffmpeg.mov"};
    for (const char* name : names)
    {
        SCOPED_TRACE(name);
        const std::string path = folder.file(name);
        ASSERT_EQ(run("ffmpeg -v error -y -i " + shellQuoted(wav) + " -c:a aac -b:a 160k " + shellQuoted(path)), 0);
        const Planar reference = ffmpegDecode(path, 2);
        auto decoder = openWithRegistry(path);
        ASSERT_NE(decoder, nullptr);
        const std::string ts = probeStream(path, "duration_ts");
        long long expected = (long long)reference[0].size();
        if (std::string(name).ends_with(".m4a") || std::string(name).ends_with(".mp4")
            || std::string(name).ends_with(".mov"))
            expected = std::stoll(ts); // the edit list's length; ffmpeg's decode keeps the padding
        EXPECT_EQ(decoder->getNumOfSourceSamples(), expected);
        EXPECT_EQ(decoder->hasProperty(metadata::VideoFile), std::string(name).ends_with(".mp4")
                                                                 || std::string(name).ends_with(".mov"));
        const Planar decoded = readAll(*decoder);
        ASSERT_EQ((long long)decoded[0].size(), expected);
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_LT(maxDifference(reference[std::size_t(ch)], decoded[std::size_t(ch)], std::size_t(expected)), 1e-4f);
    }
}

// A seek gives exactly what a linear decode has there: through the
// demuxer's index (MPEG-4, ADTS) or by decoding on (Matroska's millisecond
// timestamps cannot name a frame).
TEST_F(Mpeg4Test, SeeksAreSampleExact)
{
    VELK_NEED_TOOLS("ffmpeg", "ffprobe");
    // Below 2.5 kHz, where the encoders use no noise substitution (whose
    // random values a seek cannot reproduce).
    const Planar input = makeSignal(2, 5 * 44100, 44100, 200.0);
    const std::string wav = folder.file("source.wav");
    ASSERT_TRUE(writeWavWithTool(wav, input, 44100));
    const std::string ours = folder.file("ours.m4a");
    ASSERT_TRUE(encodeFile(ours, input, AudioFormat(2, 44100)));
    std::vector<std::string> paths = {ours};
    for (const char* name : {"adts.aac", "other.mkv", "other.mp4"})
    {
        paths.push_back(folder.file(name));
        ASSERT_EQ(run("ffmpeg -v error -y -i " + shellQuoted(wav) + " -c:a aac " + shellQuoted(paths.back())), 0);
    }
    for (const std::string& path : paths)
    {
        SCOPED_TRACE(path);
        auto decoder = openWithRegistry(path);
        ASSERT_NE(decoder, nullptr);
        const Planar linear = readAll(*decoder, 1024);
        const long long frames = decoder->getNumOfSourceSamples();
        ASSERT_EQ((long long)linear[0].size(), frames);
        const long long targets[] = {3 * 44100 + 3, 1023, 1024, 0, 100000, frames - 100, 9000, 150000, 5};
        for (long long target : targets)
        {
            SCOPED_TRACE(target);
            ASSERT_TRUE(decoder->setPosition(target));
            Signal32 block(2, 2048);
            const int got = decoder->read(block);
            ASSERT_EQ(got, int(std::min<long long>(2048, frames - target)));
            // Values agree closely (a decoder's noise generator restarts),
            // positions exactly: a shift by one frame would differ by 0.1.
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < got; ++i)
                    ASSERT_NEAR(block.getReadPointer(c)[i], linear[std::size_t(c)][std::size_t(target + i)], 5e-3) << i;
            EXPECT_EQ(decoder->getPosition(), target + got);
        }
    }
}

// Files that no format of ours reads open through the platform decoder:
// PCM in other containers reads exactly, compressed WAV too.
TEST_F(Mpeg4Test, FallbackDecoderReadsOtherFiles)
{
    VELK_NEED_TOOLS("ffmpeg", "ffprobe");
    const Planar input = makeSignal(2, 12345, 32000);
    const std::string wav = folder.file("source.wav");
    ASSERT_TRUE(writeWavWithTool(wav, input, 32000));
    struct Case
    {
        const char* name;
        const char* codec;
        float tolerance;
    };
    const Case cases[] = {
        {"pcm.au", "pcm_s16be", 0.0f},
        {"pcm.caf", "pcm_s16le", 0.0f},
        {"adpcm.wav", "adpcm_ms", 0.05f},
        {"flac.mka", "flac", 0.0f},
    };
    const Planar reference16 = ffmpegDecode(wav, 2);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = folder.file(c.name);
        ASSERT_EQ(run("ffmpeg -v error -y -i " + shellQuoted(wav) + " -c:a " + c.codec + " " + shellQuoted(path)), 0);
        std::string message = "untouched";
        auto decoder = openWithRegistry(path, &message);
        ASSERT_NE(decoder, nullptr) << message;
        EXPECT_NE(std::dynamic_pointer_cast<CoreAudioDecoder>(decoder), nullptr);
        const Planar reference = c.tolerance == 0.0f ? reference16 : ffmpegDecode(path, 2);
        EXPECT_EQ(decoder->getNumOfSourceSamples(), (long long)reference[0].size());
        const Planar decoded = readAll(*decoder, 1000);
        ASSERT_EQ(decoded[0].size(), reference[0].size());
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_LE(maxDifference(reference[std::size_t(ch)], decoded[std::size_t(ch)], decoded[0].size()),
                      c.tolerance == 0.0f ? 0.0f : 1e-6f);
    }
}

// Files without audio, bad bytes and damaged files: refused or read as far
// as they go, never a crash.
TEST_F(Mpeg4Test, BadFilesAreRefusedOrReadShort)
{
    VELK_NEED_TOOLS("ffmpeg", "ffprobe");
    // Video only.
    const std::string video = folder.file("video.mp4");
    ASSERT_EQ(run("ffmpeg -v error -y -f lavfi -i color=c=blue:s=16x16:d=0.2 -c:v mpeg4 " + shellQuoted(video)), 0);
    std::string message;
    EXPECT_EQ(openWithRegistry(video, &message), nullptr);
    EXPECT_EQ(message, "Unable to parse the file video.mp4");

    // A picture and random bytes under unknown extensions.
    const std::string png = folder.file("picture.xyz");
    ASSERT_EQ(run("ffmpeg -v error -y -f lavfi -i color=c=red:s=8x8 -frames:v 1 -f image2 -c:v png " + shellQuoted(png)), 0);
    EXPECT_EQ(openWithRegistry(png), nullptr);
    Bytes noise(20000);
    uint32_t state = 12345;
    for (auto& b : noise)
        b = uint8_t((state = state * 1664525u + 1013904223u) >> 24);
    writeBytes(folder.file("noise.m4a"), noise);
    EXPECT_EQ(openWithRegistry(folder.file("noise.m4a")), nullptr);

    // A playlist naming another file is not followed.
    const std::string target = folder.file("target.wav");
    ASSERT_TRUE(writeWavWithTool(target, makeSignal(1, 1000, 8000), 8000));
    writeBytes(folder.file("list.xyz"), Bytes{});
    {
        const std::string text = "ffconcat version 1.0\nfile '" + target + "'\n";
        writeBytes(folder.file("list.xyz"), Bytes(text.begin(), text.end()));
    }
    EXPECT_EQ(openWithRegistry(folder.file("list.xyz")), nullptr);
    const std::string hls = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" + target + "\n#EXT-X-ENDLIST\n";
    writeBytes(folder.file("list.m3u8"), Bytes(hls.begin(), hls.end()));
    EXPECT_EQ(openWithRegistry(folder.file("list.m3u8")), nullptr);

    // Our file cut short (no index at the end) and with damaged audio.
    const std::string good = folder.file("good.m4a");
    ASSERT_TRUE(encodeFile(good, makeSignal(2, 44100, 44100), AudioFormat(2, 44100)));
    const Bytes bytes = readBytes(good);
    writeBytes(folder.file("cut.m4a"), Bytes(bytes.begin(), bytes.begin() + std::ptrdiff_t(bytes.size() / 2)));
    auto decoder = openWithRegistry(folder.file("cut.m4a"));
    if (decoder != nullptr)
    {
        EXPECT_LE(readAll(*decoder)[0].size(), 44100u);
    }
    Bytes damaged = bytes;
    for (std::size_t i = 2000; i < damaged.size() / 2; i += 97)
        damaged[i] ^= 0xA5;
    writeBytes(folder.file("damaged.m4a"), damaged);
    decoder = openWithRegistry(folder.file("damaged.m4a"));
    if (decoder != nullptr)
    {
        const Planar decoded = readAll(*decoder);
        EXPECT_EQ((long long)decoded[0].size(), decoder->getNumOfSourceSamples());
    }
}

// The file name decides VideoFile for the extensions of video containers.
TEST_F(Mpeg4Test, VideoExtensionsAndStreams)
{
    VELK_NEED_TOOLS("ffmpeg", "ffprobe");
    const std::string m4a = folder.file("audio.m4a");
    ASSERT_TRUE(encodeFile(m4a, makeSignal(1, 4000, 44100), AudioFormat(1, 44100)));
    const std::string mov = folder.file("audio.mov");
    std::filesystem::copy_file(m4a, mov);
    auto decoder = openWithRegistry(mov);
    ASSERT_NE(decoder, nullptr);
    EXPECT_TRUE(decoder->getProperty<bool>(metadata::VideoFile, false));

    const std::string film = folder.file("film.m4a");
    ASSERT_EQ(run("ffmpeg -v error -y -f lavfi -i color=c=blue:s=16x16:d=0.5 -f lavfi -i sine=d=0.5 -c:v mpeg4 "
                  "-c:a aac -f mp4 "
                  + shellQuoted(film)),
              0);
    decoder = openWithRegistry(film);
    ASSERT_NE(decoder, nullptr);
    EXPECT_TRUE(decoder->getProperty<bool>(metadata::VideoFile, false));
    EXPECT_EQ(decoder->getNumOfSourceSamples(), std::stoll(probeStream(film, "duration_ts")));
}

// The encoder's refusals: what AAC or the container cannot take.
TEST_F(Mpeg4Test, EncoderRefusals)
{
    const std::string path = folder.file("old.m4a");
    writeBytes(path, Bytes{'o', 'l', 'd'});
    struct Case
    {
        const char* name;
        AudioFormat format;
    };
    const Case cases[] = {{"rate 50 kHz", AudioFormat(2, 50000)},
                          {"no channels", AudioFormat(0, 44100)},
                          {"nine channels", AudioFormat(9, 44100)}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(createPlatformAudioEncoder()->createFile(File(path), c.format));
        EXPECT_EQ(readBytes(path), (Bytes{'o', 'l', 'd'}));
    }
    // A stream that cannot seek back (the index is written at the end).
    EXPECT_FALSE(createPlatformAudioEncoder()->createStreamEncoder(std::make_shared<CollectingOutput>(false),
                                                                   AudioFormat(2, 44100)));
    // A stream that fills up: the close fails and says so.
    auto encoder = createPlatformAudioEncoder();
    ASSERT_TRUE(encoder->createStreamEncoder(std::make_shared<CollectingOutput>(true, 5000), AudioFormat(2, 44100)));
    writeSignal(*encoder, makeSignal(2, 44100, 44100));
    EXPECT_FALSE(encoder->closeEncoder());
    std::list<std::string> warnings;
    encoder->getWarnings(warnings);
    EXPECT_EQ(warnings, std::list<std::string>{BaseAudioEncoder::getWriteFailureWarning("")});
    // Unusual layouts go in the encoder's order for the channel count.
    const std::string odd = folder.file("three.m4a");
    ASSERT_TRUE(encodeFile(odd, makeSignal(3, 5000, 44100),
                           AudioFormat({SpeakerId::L, SpeakerId::R, SpeakerId::TSL}, 44100)));
    EXPECT_EQ(probeStream(odd, "channels"), "3");
}

// Reading past the end, the decoder on a memory stream, and a block of
// another shape.
TEST_F(Mpeg4Test, ReadsPastTheEnd)
{
    const std::string path = folder.file("nine.m4a");
    ASSERT_TRUE(encodeFile(path, makeSignal(2, 9000, 44100), AudioFormat(2, 44100)));
    const Bytes bytes = readBytes(path);
    CoreAudioDecoder decoder;
    ASSERT_TRUE(decoder.openStream(std::make_shared<MemoryStream>(bytes.data(), int(bytes.size()))));
    EXPECT_EQ(decoder.getNumOfSourceSamples(), 9000);
    Signal32 block(2, 10000, 0.5f);
    EXPECT_EQ(decoder.read(block), 9000);
    for (int i = 9000; i < 10000; ++i)
        ASSERT_EQ(block.getReadPointer(0)[i], 0.0f);
    EXPECT_EQ(decoder.getPosition(), 9000);
    EXPECT_EQ(decoder.read(block), 0);
    ASSERT_TRUE(decoder.setPosition(1000));
    Signal32 wide(3, 500, 0.5f);
    EXPECT_EQ(decoder.read(wide), 500);
    for (int i = 0; i < 500; ++i)
        ASSERT_EQ(wide.getReadPointer(2)[i], 0.0f);
    EXPECT_EQ(decoder.getPosition(), 1500);
}
