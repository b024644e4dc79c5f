// MP3: the LAME writer in every bit-rate mode and channel mode, its tags and
// LAME tag frame, and the gapless, sample-exact libmpg123 reading, with
// ffmpeg, mpg123, lame, id3v2, mediainfo and sox as the judges.
#include <gtest/gtest.h>

#include "core/Anchor.h"
#include "core/files/FileStream.h"
#include "core/files/MemoryStream.h"
#include "formats/BuiltInFileFormats.h"
#include "formats/LameEncoder.h"
#include "formats/MediaFileFormatManager.h"
#include "formats/Metadata.h"
#include "formats/Mpg123AudioSource.h"
#include "formats/PlatformAudioDecoder.h"
#include "formats/tests/PlatformAudioTestSupport.h"

#include <cstring>
#include <map>

using namespace velk;
using namespace velk::files;
using namespace velk::platformtest;
using velk::audio::AudioFormat;
using velk::audio::Signal32;

namespace
{
struct Mp3Settings
{
    int bitrate = 128;
    LameBitRateMode mode = LameBitRateMode::Constant;
    MPEG_mode_e channelMode = STEREO;
    int quality = 5;
};

std::shared_ptr<BaseAudioEncoder> makeEncoder(const Mp3Settings& settings)
{
    Mp3FileFormat format;
    format.getSettings().setProperty(Mp3FileFormat::Bitrate, Variant(settings.bitrate), true);
    format.getSettings().setProperty(Mp3FileFormat::BitrateMode, Variant(settings.mode), true);
    format.getSettings().setProperty(Mp3FileFormat::ChannelMode, Variant(settings.channelMode), true);
    format.getSettings().setProperty(Mp3FileFormat::VbrQuality, Variant(settings.quality), true);
    return format.createAudioEncoder();
}

bool encodeFile(const std::string& path, const Planar& signal, double rate, const Mp3Settings& settings,
                const std::map<int, Variant>& metadata = {}, std::list<std::string>* warnings = nullptr,
                std::shared_ptr<AnchorSupport> anchors = nullptr)
{
    auto encoder = makeEncoder(settings);
    for (const auto& [id, value] : metadata)
        encoder->setProperty(id, value, true);
    encoder->setAnchorSupport(anchors);
    if (!encoder->createFile(File(path), AudioFormat(int(signal.size()), rate)))
        return false;
    writeSignal(*encoder, signal);
    const bool ok = encoder->closeEncoder();
    if (warnings != nullptr)
        encoder->getWarnings(*warnings);
    return ok;
}

std::shared_ptr<BaseAudioDecoder> openWithRegistry(const std::string& path, std::string* message = nullptr)
{
    MediaFileFormatManager registry;
    registry.registerDefaultFileFormats();
    std::string error;
    auto decoder = registry.createAudioDecoderFromFile(File(path), error, nullptr);
    if (message != nullptr)
        *message = error;
    return decoder;
}

uint32_t be32(const Bytes& b, std::size_t at)
{
    return uint32_t(b.at(at)) << 24 | uint32_t(b.at(at + 1)) << 16 | uint32_t(b.at(at + 2)) << 8 | b.at(at + 3);
}

std::size_t id3v2Size(const Bytes& file)
{
    if (file.size() < 10 || std::memcmp(file.data(), "ID3", 3) != 0)
        return 0;
    return 10 + (std::size_t(file[6]) << 21 | std::size_t(file[7]) << 14 | std::size_t(file[8]) << 7 | file[9]);
}

// What the frames of a written file say.
struct FrameSurvey
{
    bool lameTagAtStart = false; // "Xing"/"Info" and "LAME" in the first frame
    std::string tagKind;         // "Xing" or "Info"
    int vbrMethod = -1;          // from the LAME tag
    std::set<int> bitrates;      // kbps of the audio frames
    std::set<int> modes;         // channel mode bits of the audio frames
    int frames = 0;
    bool endsWithId3v1 = false;
};

FrameSurvey surveyFrames(const Bytes& file)
{
    static const int v1l3[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    static const int v2l3[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    static const int rates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};
    FrameSurvey survey;
    std::size_t end = file.size();
    if (end >= 128 && std::memcmp(file.data() + end - 128, "TAG", 3) == 0)
    {
        survey.endsWithId3v1 = true;
        end -= 128;
    }
    std::size_t at = id3v2Size(file);
    bool first = true;
    while (at + 4 <= end)
    {
        const uint32_t h = be32(file, at);
        if ((h & 0xFFE00000u) != 0xFFE00000u)
            break;
        const int version = (h >> 19) & 3; // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
        const int bitrateIndex = (h >> 12) & 15;
        const int rateIndex = (h >> 10) & 3;
        const int padding = (h >> 9) & 1;
        const int mode = (h >> 6) & 3;
        if (bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
            break;
        const int kbps = version == 3 ? v1l3[bitrateIndex] : v2l3[bitrateIndex];
        const int rate = rates[version == 3 ? 0 : version == 2 ? 1 : 2][rateIndex];
        const std::size_t length = std::size_t((version == 3 ? 144 : 72) * kbps * 1000 / rate + padding);
        if (first)
        {
            const std::size_t side = version == 3 ? (mode == 3 ? 17 : 32) : (mode == 3 ? 9 : 17);
            const std::size_t tag = at + 4 + side;
            if (tag + 4 <= end)
                survey.tagKind = std::string(reinterpret_cast<const char*>(file.data() + tag), 4);
            for (std::size_t i = tag; i + 10 < at + length && i + 10 < end; ++i)
                if (std::memcmp(file.data() + i, "LAME", 4) == 0)
                {
                    survey.lameTagAtStart = survey.tagKind == "Xing" || survey.tagKind == "Info";
                    survey.vbrMethod = file[i + 9] & 15;
                    break;
                }
            first = false;
        }
        else
        {
            survey.bitrates.insert(kbps);
            survey.modes.insert(mode);
            ++survey.frames;
        }
        at += length;
    }
    return survey;
}

class Mp3Test : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(folder.path.empty());
    }
    TempFolder folder;
};
} // namespace

// Every bit-rate mode and channel mode: the frames say what was set, and
// ffmpeg, mpg123 and our decoder all give back exactly the frames written,
// in place (the LAME tag removes delay and padding).
TEST_F(Mp3Test, EverySettingIsWrittenAndReadsBackGapless)
{
    VELK_NEED_TOOLS("ffmpeg", "ffprobe");
    struct Case
    {
        const char* name;
        int channels;
        int rate;
        Mp3Settings settings;
        double minSnr;
        int vbrMethod;           // LAME tag: 1 constant, 3 to 5 variable; 2 average
        std::set<int> bitrates;  // empty: not checked
        std::set<int> modes;     // 0 stereo, 1 joint stereo, 3 mono
        const char* mediainfoMode;
    };
    const Case cases[] = {
        {"cbr-128-stereo", 2, 44100, {128, LameBitRateMode::Constant, STEREO, 5}, 14.0, 1, {128}, {0}, "CBR"},
        {"cbr-320-joint", 2, 48000, {320, LameBitRateMode::Constant, JOINT_STEREO, 5}, 20.0, 1, {320}, {1}, "CBR"},
        {"cbr-64-mono-joint-ignored", 1, 22050, {64, LameBitRateMode::Constant, JOINT_STEREO, 5}, 8.0, 1, {64}, {3},
         "CBR"},
        {"abr-192", 2, 44100, {192, LameBitRateMode::Average, STEREO, 5}, 16.0, 2, {}, {}, "VBR"},
        {"vbr-q0", 2, 44100, {128, LameBitRateMode::Variable, JOINT_STEREO, 0}, 16.0, 4, {}, {}, "VBR"},
        {"vbr-q9-mono", 1, 16000, {128, LameBitRateMode::Variable, STEREO, 9}, 4.0, 4, {}, {3}, "VBR"},
        {"cbr-8k", 1, 8000, {32, LameBitRateMode::Constant, STEREO, 5}, 3.0, 1, {32}, {3}, "CBR"},
        // Frames too small for the LAME tag: still constant, without the tag
        // (and so without gapless information).
        {"cbr-32-mono-22k", 1, 22050, {32, LameBitRateMode::Constant, STEREO, 5}, 4.0, -1, {32}, {3}, "CBR"},
        {"cbr-48-stereo-22k", 2, 22050, {48, LameBitRateMode::Constant, JOINT_STEREO, 5}, 4.0, -1, {48}, {1}, "CBR"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const long long frames = c.rate + 1234; // not a whole number of MP3 frames
        const Planar input = makeSignal(c.channels, frames, c.rate);
        const std::string path = folder.file(std::string(c.name) + ".mp3");
        ASSERT_TRUE(encodeFile(path, input, c.rate, c.settings));

        const FrameSurvey survey = surveyFrames(readBytes(path));
        const bool tagged = c.vbrMethod >= 0;
        EXPECT_EQ(survey.lameTagAtStart, tagged) << survey.tagKind;
        EXPECT_EQ(survey.vbrMethod, c.vbrMethod);
        EXPECT_TRUE(survey.endsWithId3v1);
        if (!c.bitrates.empty())
            EXPECT_EQ(survey.bitrates, c.bitrates);
        else
            EXPECT_GT(survey.bitrates.size(), 1u) << "a variable rate uses more than one frame size";
        if (!c.modes.empty())
        {
            EXPECT_EQ(survey.modes, c.modes);
        }

        // ffmpeg honours the LAME tag.
        EXPECT_EQ(probeStream(path, "channels"), std::to_string(c.channels));
        EXPECT_EQ(probeStream(path, "sample_rate"), std::to_string(c.rate));
        const Planar reference = ffmpegDecode(path, c.channels);
        if (!tagged)
        {
            // No gapless information: every decoded frame counts, the same
            // for ffmpeg and for us.
            ASSERT_GE((long long)reference[0].size(), frames);
            auto decoder = openWithRegistry(path);
            ASSERT_NE(decoder, nullptr);
            EXPECT_EQ(decoder->getNumOfSourceSamples(), (long long)reference[0].size());
            const Planar decoded = readAll(*decoder);
            ASSERT_EQ(decoded[0].size(), reference[0].size());
            for (int ch = 0; ch < c.channels; ++ch)
                EXPECT_LT(maxDifference(reference[std::size_t(ch)], decoded[std::size_t(ch)], decoded[0].size()), 2e-3f)
                    << ch;
            if (haveTool("mediainfo"))
            {
                EXPECT_EQ(capture("mediainfo --Inform='Audio;%BitRate_Mode%' " + shellQuoted(path)).substr(0, 3),
                          c.mediainfoMode);
            }
            continue;
        }
        ASSERT_EQ((long long)reference[0].size(), frames);
        if (haveTool("mpg123"))
        {
            const std::string wav = path + ".wav";
            ASSERT_EQ(run("mpg123 -q --gapless -w " + shellQuoted(wav) + " " + shellQuoted(path)), 0);
            EXPECT_EQ(probeStream(wav, "duration_ts"), std::to_string(frames));
        }
        if (haveTool("mediainfo"))
        {
            EXPECT_EQ(capture("mediainfo --Inform='Audio;%BitRate_Mode%' " + shellQuoted(path)).substr(0, 3),
                      c.mediainfoMode);
        }

        auto decoder = openWithRegistry(path);
        ASSERT_NE(decoder, nullptr);
        EXPECT_TRUE(std::dynamic_pointer_cast<CoreAudioDecoder>(decoder)->isMpegAudio());
        EXPECT_EQ(decoder->getNumOfSourceSamples(), frames);
        EXPECT_EQ(decoder->getFormat().getNumOfChannels(), c.channels);
        EXPECT_EQ(decoder->getFormat().sampleRate, double(c.rate));
        const Planar decoded = readAll(*decoder);
        ASSERT_EQ((long long)decoded[0].size(), frames);
        for (int ch = 0; ch < c.channels; ++ch)
        {
            SCOPED_TRACE(ch);
            EXPECT_EQ(bestLag(input[std::size_t(ch)], decoded[std::size_t(ch)], 1500), 0);
            EXPECT_GT(snr(input[std::size_t(ch)], decoded[std::size_t(ch)]), c.minSnr);
            // Two float decoders of the same frames.
            EXPECT_LT(maxDifference(reference[std::size_t(ch)], decoded[std::size_t(ch)], std::size_t(frames)), 2e-3f);
        }
    }
}

// sox reads MP3 through its own decoder, which does not remove the delay:
// the channels and rate agree, the length at least covers ours.
TEST_F(Mp3Test, SoxReadsOurFiles)
{
    VELK_NEED_TOOLS("sox");
    VELK_NEED(capture("sox -h").find("mp3") != std::string::npos, "sox with MP3 reading");
    const Planar input = makeSignal(2, 30000, 44100);
    const std::string path = folder.file("sox.mp3");
    ASSERT_TRUE(encodeFile(path, input, 44100, {}));
    EXPECT_EQ(capture("soxi -c " + shellQuoted(path)), "2\n");
    EXPECT_EQ(capture("soxi -r " + shellQuoted(path)), "44100\n");
    EXPECT_GE(std::stoll("0" + capture("soxi -s " + shellQuoted(path))), 30000);
}

// Texts and pictures go into an ID3v2.3 tag at the start and the texts an
// ID3v1 tag at the end; the tools and our decoder read them.
TEST_F(Mp3Test, TagsAreWrittenAndRead)
{
    VELK_NEED_TOOLS("ffprobe");
    MetaPicture cover;
    cover.pictureType = id3v2::FrontCover;
    cover.imageFormat = MetaPicture::Png;
    cover.description = "front";
    cover.data = {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 1, 2, 3, 4};
    const std::map<int, Variant> metadata = {
        {metadata::Title, Variant(std::string("Überschrift"))}, {metadata::Artist, Variant(std::string("Artist A"))},
        {metadata::Album, Variant(std::string("Album B"))},     {metadata::PublicationDate, Variant(std::string("2021"))},
        {metadata::Genre, Variant(std::string("Rock"))},        {metadata::TrackNumber, Variant(std::string("7"))},
        {metadata::Copyright, Variant(std::string("(c) C"))},   {metadata::pictureProperty(3), Variant(cover)},
        {metadata::Tempo, Variant(120.0f)}};
    const std::string path = folder.file("tags.mp3");
    std::list<std::string> warnings{"stale"};
    ASSERT_TRUE(encodeFile(path, makeSignal(2, 20000, 44100), 44100, {}, metadata, &warnings));
    EXPECT_TRUE(warnings.empty()) << warnings.front(); // pictures and ACID values: no warning

    const Bytes file = readBytes(path);
    ASSERT_GT(file.size(), 128u);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 5), std::string("ID3\x03\x00", 5));
    EXPECT_EQ(std::string(file.end() - 128, file.end() - 125), "TAG");
    EXPECT_EQ(file[file.size() - 1], 17); // Rock

    EXPECT_EQ(probeTag(path, "title"), "Überschrift");
    EXPECT_EQ(probeTag(path, "artist"), "Artist A");
    EXPECT_EQ(probeTag(path, "track"), "7");
    if (haveTool("id3v2"))
    {
        const std::string listing = capture("id3v2 -l " + shellQuoted(path));
        EXPECT_NE(listing.find("id3v1 tag info"), std::string::npos) << listing;
        EXPECT_NE(listing.find("id3v2 tag info"), std::string::npos) << listing;
        EXPECT_NE(listing.find("Album B"), std::string::npos) << listing;
        EXPECT_NE(listing.find("APIC"), std::string::npos) << listing;
    }

    auto decoder = openWithRegistry(path);
    ASSERT_NE(decoder, nullptr);
    EXPECT_EQ(decoder->getProperty<std::string>(metadata::Title, ""), "Überschrift");
    EXPECT_EQ(decoder->getProperty<std::string>(metadata::Genre, ""), "Rock");
    EXPECT_EQ(decoder->getProperty<std::string>(metadata::TrackNumber, ""), "7");
    EXPECT_EQ(decoder->getProperty<MetaPicture>(metadata::pictureProperty(3), MetaPicture()), cover);
    EXPECT_EQ(decoder->getNumOfSourceSamples(), 20000);
}

// Without an ID3v2 tag the ID3v1 tag at the end is read, its track number
// from the ID3v1.1 bytes.
TEST_F(Mp3Test, Id3v1AloneIsRead)
{
    const std::string plain = folder.file("plain.mp3");
    ASSERT_TRUE(encodeFile(plain, makeSignal(1, 5000, 44100), 44100, {64, LameBitRateMode::Constant, STEREO, 5}));
    Bytes file = readBytes(plain);
    // Drop our own tags: ID3v2 at the start, ID3v1 at the end.
    file.erase(file.end() - 128, file.end());
    file.erase(file.begin(), file.begin() + std::ptrdiff_t(id3v2Size(file)));
    Bytes tag(128, 0);
    std::memcpy(tag.data(), "TAGOld title", 12);
    std::memcpy(tag.data() + 33, "Old artist", 10);
    std::memcpy(tag.data() + 93, "1999", 4);
    tag[126] = 7;
    tag[127] = 0; // Blues
    file.insert(file.end(), tag.begin(), tag.end());
    const std::string path = folder.file("v1.mp3");
    writeBytes(path, file);

    auto decoder = openWithRegistry(path);
    ASSERT_NE(decoder, nullptr);
    EXPECT_EQ(decoder->getProperty<std::string>(metadata::Title, ""), "Old title");
    EXPECT_EQ(decoder->getProperty<std::string>(metadata::Artist, ""), "Old artist");
    EXPECT_EQ(decoder->getProperty<std::string>(metadata::PublicationDate, ""), "1999");
    EXPECT_EQ(decoder->getProperty<std::string>(metadata::TrackNumber, ""), "7");
    EXPECT_EQ(decoder->getProperty<std::string>(metadata::Genre, ""), "Blues");
    EXPECT_EQ(decoder->getNumOfSourceSamples(), 5000);
}

// A seek lands on exactly the frame a linear decode has there, in constant
// and variable bit-rate files, at frame edges and across the end.
TEST_F(Mp3Test, SeeksAreSampleExact)
{
    for (const auto mode : {LameBitRateMode::Constant, LameBitRateMode::Variable})
    {
        SCOPED_TRACE(int(mode));
        const long long frames = 3 * 44100 + 17;
        const std::string path = folder.file("seek" + std::to_string(int(mode)) + ".mp3");
        ASSERT_TRUE(encodeFile(path, makeSignal(2, frames, 44100), 44100, {128, mode, JOINT_STEREO, 4}));
        auto decoder = openWithRegistry(path);
        ASSERT_NE(decoder, nullptr);
        const Planar linear = readAll(*decoder, 1024);
        ASSERT_EQ((long long)linear[0].size(), frames);

        const long long targets[] = {100000, 1, 0, 1151, 1152, 1153, 44100 * 2 + 5, frames - 10, 576, 70000};
        for (long long target : targets)
        {
            SCOPED_TRACE(target);
            ASSERT_TRUE(decoder->setPosition(target));
            EXPECT_EQ(decoder->getPosition(), target);
            Signal32 block(2, 3000);
            const int got = decoder->read(block);
            EXPECT_EQ(got, int(std::min<long long>(3000, frames - target)));
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < got; ++i)
                    ASSERT_EQ(block.getReadPointer(c)[i], linear[std::size_t(c)][std::size_t(target + i)]) << i;
            for (int i = got; i < 3000; ++i)
                ASSERT_EQ(block.getReadPointer(0)[i], 0.0f);
            EXPECT_EQ(decoder->getPosition(), target + got);
        }
        EXPECT_TRUE(decoder->setPosition(frames));
        Signal32 block(2, 10);
        EXPECT_EQ(decoder->read(block), 0);
        EXPECT_FALSE(decoder->setPosition(frames + 1));
        EXPECT_FALSE(decoder->setPosition(-1));
        EXPECT_EQ(decoder->getPosition(), frames);
    }
}

// Low-rate variable bit-rate files borrow much of each frame's data from the
// frames before it: a seek backwards or far forwards still gives the samples
// of a straight decode, also behind a large ID3v2 tag (a cover). Without
// enough frames decoded ahead the first frame after a seek was garbage (SNR
// below 7 dB). libmpg123's synthesis filter may differ in the last bit
// (its arithmetic depends on where in its ring the decode started), so one
// unit in the last place of full scale is allowed.
TEST_F(Mp3Test, SeeksInLowRateVariableFilesAreSampleExact)
{
    MetaPicture cover;
    cover.pictureType = id3v2::FrontCover;
    cover.imageFormat = MetaPicture::Jpeg;
    cover.data.assign(300000, 0x5A);
    cover.data[0] = 0xFF;
    cover.data[1] = 0xD8;
    const struct
    {
        const char* name;
        int channels;
        int rate;
        int quality;
    } cases[] = {
        {"v9-stereo-44k", 2, 44100, 9},
        {"v7-mono-22k", 1, 22050, 7},
        {"v9-mono-16k", 1, 16000, 9},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const long long frames = 20LL * c.rate + 333;
        const std::string path = folder.file(std::string(c.name) + ".mp3");
        ASSERT_TRUE(encodeFile(path, makeSignal(c.channels, frames, c.rate), c.rate,
                               {128, LameBitRateMode::Variable, JOINT_STEREO, c.quality},
                               {{metadata::pictureProperty(3), Variant(cover)}}));
        const double kbps = double(readBytes(path).size() - cover.data.size()) * 8.0 / 1000.0 / 20.0;
        EXPECT_LT(kbps, 70.0) << "not a low-rate file";
        auto decoder = openWithRegistry(path);
        ASSERT_NE(decoder, nullptr);
        // LAME may have lowered the rate for so few bits: the file's own
        // frames count.
        const Planar linear = readAll(*decoder, 4096);
        const long long length = decoder->getNumOfSourceSamples();
        ASSERT_EQ((long long)linear[0].size(), length);
        ASSERT_GT(length, frames / 3);
        const long long second = length / 20;

        // Backwards from the end, far forwards, and back to near the start.
        const long long targets[] = {length - 5000,     length / 2, 3 * second + 7, 17 * second, 1153,
                                     15 * second + 99, 40000,      length - 1153,  2 * second};
        for (long long target : targets)
        {
            SCOPED_TRACE(target);
            ASSERT_TRUE(decoder->setPosition(target));
            Signal32 block(c.channels, 8192);
            const int got = decoder->read(block);
            ASSERT_EQ(got, int(std::min<long long>(8192, length - target)));
            constexpr float lastBit = 1.0f / float(1 << 23);
            for (int ch = 0; ch < c.channels; ++ch)
                for (int i = 0; i < got; ++i)
                    ASSERT_NEAR(block.getReadPointer(ch)[i], linear[std::size_t(ch)][std::size_t(target + i)], lastBit)
                        << "channel " << ch << ", sample " << i;
        }
    }
}

// MP3 files from lame and from ffmpeg decode here with the length and the
// values of ffmpeg's own decode.
TEST_F(Mp3Test, FilesFromOtherEncodersDecodeLikeFfmpeg)
{
    VELK_NEED_TOOLS("ffmpeg", "ffprobe");
    const Planar input = makeSignal(2, 50000, 44100);
    const std::string wav = folder.file("source.wav");
    ASSERT_TRUE(writeWavWithTool(wav, input, 44100));
    struct Case
    {
        const char* name;
        std::string command;
    };
    std::vector<Case> cases = {
        {"ffmpeg-cbr.mp3", "ffmpeg -v error -y -i " + shellQuoted(wav) + " -c:a libmp3lame -b:a 160k "},
        {"ffmpeg-vbr.mp3", "ffmpeg -v error -y -i " + shellQuoted(wav) + " -c:a libmp3lame -q:a 3 "},
        {"ffmpeg-mono-22k.mp3", "ffmpeg -v error -y -i " + shellQuoted(wav) + " -ac 1 -ar 22050 -c:a libmp3lame "},
        {"ffmpeg-mp2.mp2", "ffmpeg -v error -y -i " + shellQuoted(wav) + " -c:a mp2 -b:a 192k "},
    };
    if (haveTool("lame"))
    {
        cases.push_back({"lame-v2.mp3", "lame --quiet -V 2 " + shellQuoted(wav) + " "});
        cases.push_back({"lame-abr.mp3", "lame --quiet --abr 96 " + shellQuoted(wav) + " "});
    }
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = folder.file(c.name);
        ASSERT_EQ(run(c.command + shellQuoted(path)), 0);
        const int channels = std::stoi(probeStream(path, "channels"));
        const Planar reference = ffmpegDecode(path, channels);
        auto decoder = openWithRegistry(path);
        ASSERT_NE(decoder, nullptr);
        EXPECT_EQ(decoder->getNumOfSourceSamples(), (long long)reference[0].size());
        const Planar decoded = readAll(*decoder);
        ASSERT_EQ(decoded[0].size(), reference[0].size());
        for (int ch = 0; ch < channels; ++ch)
            EXPECT_LT(maxDifference(reference[std::size_t(ch)], decoded[std::size_t(ch)], decoded[0].size()), 2e-3f);
    }
}

// Clipping, anchors and pictures: what getWarnings reports after the close.
TEST_F(Mp3Test, WarningsAfterClosing)
{
    Planar loud = makeSignal(2, 4000, 44100);
    loud[1][2000] = 1.2f;
    auto anchors = std::make_shared<AnchorSupport>();
    anchors->addAnchor(Anchor::create(AnchorType::Marker, 100));
    std::list<std::string> warnings;
    ASSERT_TRUE(encodeFile(folder.file("loud.mp3"), loud, 44100, {}, {}, &warnings, anchors));
    EXPECT_EQ(warnings, (std::list<std::string>{BaseAudioEncoder::getClippingWarning(), LameEncoder::getAnchorsWarning()}));

    // Within -1 to 1 and an empty anchor set: nothing to say.
    ASSERT_TRUE(encodeFile(folder.file("quiet.mp3"), makeSignal(2, 4000, 44100), 44100, {}, {}, &warnings,
                           std::make_shared<AnchorSupport>()));
    EXPECT_TRUE(warnings.empty());
}

// Refusals and failures are reported, and a failed save leaves the old file.
TEST_F(Mp3Test, FailuresAreReported)
{
    // Three channels: refused before anything is written; the old file stays.
    const std::string path = folder.file("old.mp3");
    writeBytes(path, Bytes{'o', 'l', 'd'});
    auto encoder = makeEncoder({});
    EXPECT_FALSE(encoder->createFile(File(path), AudioFormat(3, 44100)));
    EXPECT_EQ(readBytes(path), (Bytes{'o', 'l', 'd'}));
    EXPECT_FALSE(makeEncoder({})->createFile(File(path), AudioFormat(0, 44100)));

    // A stream that stops taking bytes: the close fails and says so.
    auto full = std::make_shared<CollectingOutput>(true, 3000);
    encoder = makeEncoder({});
    ASSERT_TRUE(encoder->createStreamEncoder(full, AudioFormat(2, 44100)));
    writeSignal(*encoder, makeSignal(2, 44100, 44100));
    EXPECT_FALSE(encoder->closeEncoder());
    std::list<std::string> warnings;
    encoder->getWarnings(warnings);
    EXPECT_EQ(warnings, std::list<std::string>{BaseAudioEncoder::getWriteFailureWarning("")});

    // A stream that cannot seek gets no LAME tag, but a playable file.
    auto forward = std::make_shared<CollectingOutput>(false);
    encoder = makeEncoder({});
    ASSERT_TRUE(encoder->createStreamEncoder(forward, AudioFormat(2, 44100)));
    writeSignal(*encoder, makeSignal(2, 10000, 44100));
    EXPECT_TRUE(encoder->closeEncoder());
    EXPECT_FALSE(surveyFrames(forward->bytes).lameTagAtStart);
    const std::string untagged = folder.file("untagged.mp3");
    writeBytes(untagged, forward->bytes);
    auto decoder = openWithRegistry(untagged);
    ASSERT_NE(decoder, nullptr);
    EXPECT_GE(decoder->getNumOfSourceSamples(), 10000);
}

// Bad and foreign input: refused, or read as far as it goes; never a crash.
TEST_F(Mp3Test, DamagedAndMisnamedFiles)
{
    VELK_NEED_TOOLS("ffmpeg");
    const std::string good = folder.file("good.mp3");
    ASSERT_TRUE(encodeFile(good, makeSignal(2, 44100, 44100), 44100, {}));
    const Bytes bytes = readBytes(good);

    // Cut in half: opens with what is there.
    const std::string half = folder.file("half.mp3");
    writeBytes(half, Bytes(bytes.begin(), bytes.begin() + std::ptrdiff_t(bytes.size() / 2)));
    auto decoder = openWithRegistry(half);
    ASSERT_NE(decoder, nullptr);
    const Planar partial = readAll(*decoder);
    EXPECT_GT(partial[0].size(), 15000u);
    EXPECT_LT(partial[0].size(), 30000u);

    // Bytes flipped in the middle: decodes to the end without failing.
    Bytes damaged = bytes;
    for (std::size_t i = damaged.size() / 3; i < damaged.size() / 3 + 400; i += 7)
        damaged[i] ^= 0x5A;
    const std::string broken = folder.file("broken.mp3");
    writeBytes(broken, damaged);
    decoder = openWithRegistry(broken);
    ASSERT_NE(decoder, nullptr);
    EXPECT_GT(readAll(*decoder)[0].size(), 40000u);

    // Text named .mp3: refused with the registry's message.
    const std::string text = folder.file("text.mp3");
    writeBytes(text, Bytes(3000, 'a'));
    std::string message;
    EXPECT_EQ(openWithRegistry(text, &message), nullptr);
    EXPECT_EQ(message, "Unable to parse the file text.mp3");

    // A WAV file named .mp3 is not taken for MPEG audio: it reads exactly.
    const std::string wav = folder.file("pcm.mp3");
    ASSERT_TRUE(writeWavWithTool(wav + ".wav", makeSignal(1, 3000, 8000), 8000));
    std::filesystem::rename(wav + ".wav", wav);
    decoder = openWithRegistry(wav);
    ASSERT_NE(decoder, nullptr);
    EXPECT_FALSE(std::dynamic_pointer_cast<CoreAudioDecoder>(decoder)->isMpegAudio());
    EXPECT_EQ(decoder->getNumOfSourceSamples(), 3000);
}

// The sniffing that sends a file to libmpg123.
TEST(Mp3Sniffing, FrameHeadersAndTags)
{
    using platform::Mpg123AudioSource;
    // Two 128 kb/s 44.1 kHz layer III frames of 417 bytes.
    Bytes frames(900, 0);
    const uint8_t header[] = {0xFF, 0xFB, 0x90, 0x00};
    std::memcpy(frames.data(), header, 4);
    std::memcpy(frames.data() + 417, header, 4);
    EXPECT_TRUE(Mpg123AudioSource::looksLikeMpegAudio(frames.data(), frames.size()));
    // The second header missing, or a lone header at the end.
    Bytes single = frames;
    single[417] = 0;
    EXPECT_FALSE(Mpg123AudioSource::looksLikeMpegAudio(single.data(), single.size()));
    EXPECT_FALSE(Mpg123AudioSource::looksLikeMpegAudio(frames.data(), 420));
    // ADTS (layer bits 00) and free format are not taken.
    const uint8_t adts[] = {0xFF, 0xF1, 0x50, 0x80};
    EXPECT_FALSE(Mpg123AudioSource::looksLikeMpegAudio(adts, 4));
    Bytes free = frames;
    free[2] = 0x00;
    EXPECT_FALSE(Mpg123AudioSource::looksLikeMpegAudio(free.data(), free.size()));
    // An ID3v2 header with a synchsafe size.
    const uint8_t tag[] = {'I', 'D', '3', 3, 0, 0, 0, 0, 2, 0x2C};
    EXPECT_TRUE(Mpg123AudioSource::looksLikeMpegAudio(tag, sizeof tag));
    const uint8_t badTag[] = {'I', 'D', '3', 3, 0, 0, 0, 0x80, 2, 0x2C};
    EXPECT_FALSE(Mpg123AudioSource::looksLikeMpegAudio(badTag, sizeof badTag));
    EXPECT_FALSE(Mpg123AudioSource::looksLikeMpegAudio(nullptr, 0));
}

// Reading past the end and reading on a stream.
TEST_F(Mp3Test, ReadsPastTheEndAndFromStreams)
{
    const std::string path = folder.file("short.mp3");
    ASSERT_TRUE(encodeFile(path, makeSignal(2, 9000, 44100), 44100, {}));
    CoreAudioDecoder decoder;
    ASSERT_TRUE(decoder.openStream(std::make_shared<MemoryStream>(readBytes(path).data(), int(readBytes(path).size()))));
    EXPECT_EQ(decoder.getNumOfSourceSamples(), 9000);
    Signal32 block(2, 10000, 0.5f);
    EXPECT_EQ(decoder.read(block), 9000);
    for (int i = 9000; i < 10000; ++i)
        ASSERT_EQ(block.getReadPointer(1)[i], 0.0f);
    EXPECT_EQ(decoder.getPosition(), 9000);
    EXPECT_EQ(decoder.read(block), 0);
    // A block of another shape goes through the queue.
    ASSERT_TRUE(decoder.setPosition(8990));
    Signal32 mono(1, 100, 0.5f);
    EXPECT_EQ(decoder.read(mono), 10);
    decoder.close();
    EXPECT_EQ(decoder.read(block), 0);

    // Streams that cannot seek are refused.
    CoreAudioDecoder forward;
    EXPECT_FALSE(forward.openStream(std::make_shared<ForwardOnlyInput>(readBytes(path))));
}
