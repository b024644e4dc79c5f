// WAV files written here, read by libsndfile, ffprobe/ffmpeg and sox; and
// files written by ffmpeg, sox and libsndfile, read here. The other tools
// are the judge: channel counts, rates, lengths, layouts, samples, texts,
// broadcast data, cue points and loops must agree.

#include "formats/tests/CodecTestSupport.h"
#include "formats/tests/WaveTestSupport.h"

#include "core/files/FileStream.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

using namespace velk;
using namespace velk::wavetest;
using audio::NumberFormat;
using files::WaveDecoder;
using files::WaveEncoder;
namespace md = velk::files::metadata;

namespace
{
using codectest::ffmpegSamples;
using codectest::floatsOf;
using codectest::haveTool;
using codectest::quoted;
using codectest::run;
using codectest::soxSamples;

using codectest::ffprobe;
using codectest::maxDifference;
using InteropFolder = codectest::TempFolder;

// A file decoded here, with the WAV decoder kept for what only it tells.
struct Decoded : codectest::DecodedFile
{
    std::shared_ptr<WaveDecoder> wave;
};

Decoded decodeHere(const std::string& path)
{
    Decoded d;
    d.wave = std::make_shared<WaveDecoder>();
    static_cast<codectest::DecodedFile&>(d) = codectest::decodeFile(d.wave, path);
    return d;
}

// Writes `frames` frames of the test signal (in blocks) with the given setup.
bool writeHere(const std::string& path, const audio::AudioFormat& format, NumberFormat numberFormat, int frames,
               const std::function<void(WaveEncoder&)>& setup = {})
{
    WaveEncoder encoder;
    encoder.setProperty(md::SampleNumberFormat, Variant(numberFormat), false);
    if (setup)
        setup(encoder);
    if (!encoder.createFile(files::File(path), format))
        return false;
    for (int done = 0; done < frames; done += 1000)
        encoder.write(testSignal(format.getNumOfChannels(), std::min(1000, frames - done), done));
    return encoder.closeEncoder();
}

void requireTools()
{
    for (const char* tool : {"ffmpeg", "ffprobe", "sox"})
        if (!haveTool(tool))
            GTEST_SKIP() << tool << " is not installed";
}

// libsndfile, ffmpeg and sox decode the file to our samples, metadata
// chunks after the data included.
void expectOthersDecodeLikeUs(const std::string& path)
{
    const Decoded here = decodeHere(path);
    ASSERT_TRUE(here.ok);
    SF_INFO info{};
    SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.frames, here.frames);
    std::vector<float> samples(here.interleaved.size());
    EXPECT_EQ(sf_readf_float(sf, samples.data(), here.frames), here.frames);
    sf_close(sf);
    EXPECT_LE(maxDifference(samples, here.interleaved), 1e-7);
    EXPECT_LE(maxDifference(ffmpegSamples(path), here.interleaved), 1e-7);
    EXPECT_EQ(run("sox --i -s " + quoted(path)).out, std::to_string(here.frames) + "\n");
    EXPECT_LE(maxDifference(soxSamples(path), here.interleaved), 1e-6);
}

const char* ffmpegCodecOf(NumberFormat format)
{
    switch (format)
    {
        case NumberFormat::UInt8: return "pcm_u8";
        case NumberFormat::Int16: return "pcm_s16le";
        case NumberFormat::Int24: return "pcm_s24le";
        case NumberFormat::Int32: return "pcm_s32le";
        case NumberFormat::Float32: return "pcm_f32le";
        case NumberFormat::Float64: return "pcm_f64le";
        default: return "";
    }
}
} // namespace

// ---------------------------------------------------------------------------
// Our files in other programs

TEST(WaveInterop, OurSamplesAndLayoutsAsOthersReadThem)
{
    requireTools();
    if (HasFatalFailure() || IsSkipped())
        return;
    InteropFolder folder("wave_interop");
    const std::map<int, std::string> layouts = {{1, "mono"}, {2, "stereo"}, {6, "5.1"}};
    const std::map<int, std::vector<int>> sndfileMaps = {
        {6, {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER, SF_CHANNEL_MAP_LFE,
             SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT}}};
    const int frames = 4321;
    for (NumberFormat format : {NumberFormat::UInt8, NumberFormat::Int16, NumberFormat::Int24, NumberFormat::Int32,
                                NumberFormat::Float32, NumberFormat::Float64})
        for (const auto& [channels, layout] : layouts)
        {
            const std::string name = std::string(ffmpegCodecOf(format)) + "-" + std::to_string(channels) + ".wav";
            SCOPED_TRACE(name);
            const std::string path = folder.file(name);
            ASSERT_TRUE(writeHere(path, {channels, 44100.0}, format, frames));
            const Decoded here = decodeHere(path);
            ASSERT_TRUE(here.ok);
            ASSERT_EQ(here.frames, frames);
            // Integer samples that other programs turn into floats their own way.
            const double tolerance = format == NumberFormat::Int32 || format == NumberFormat::Float64 ? 1e-6 : 1e-7;

            // libsndfile
            SF_INFO info{};
            SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
            ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
            EXPECT_EQ(info.channels, channels);
            EXPECT_EQ(info.samplerate, 44100);
            EXPECT_EQ(info.frames, frames);
            std::vector<float> sndfileSamples(std::size_t(frames) * std::size_t(channels));
            EXPECT_EQ(sf_readf_float(sf, sndfileSamples.data(), frames), frames);
            EXPECT_LE(maxDifference(sndfileSamples, here.interleaved), tolerance);
            if (const auto expected = sndfileMaps.find(channels); expected != sndfileMaps.end())
            {
                std::vector<int> map(std::size_t(channels), 0);
                ASSERT_EQ(sf_command(sf, SFC_GET_CHANNEL_MAP_INFO, map.data(), int(map.size() * sizeof(int))),
                          SF_TRUE);
                EXPECT_EQ(map, expected->second);
            }
            sf_close(sf);

            // ffprobe and ffmpeg
            auto probe = ffprobe(path);
            EXPECT_EQ(probe["streams.stream.0.codec_name"], ffmpegCodecOf(format));
            EXPECT_EQ(probe["streams.stream.0.channels"], std::to_string(channels));
            EXPECT_EQ(probe["streams.stream.0.sample_rate"], "44100");
            EXPECT_EQ(probe["streams.stream.0.duration_ts"], std::to_string(frames));
            // A plain mono or stereo record names no speakers; ffmpeg says
            // "unknown" for those, also for its own files.
            const bool extensible = channels > 2 || format == NumberFormat::Int24 || format == NumberFormat::Int32;
            EXPECT_EQ(probe["streams.stream.0.channel_layout"], extensible ? layout : "unknown");
            EXPECT_LE(maxDifference(ffmpegSamples(path), here.interleaved), tolerance);

            // sox
            EXPECT_EQ(run("sox --i -c " + quoted(path)).out, std::to_string(channels) + "\n");
            EXPECT_EQ(run("sox --i -r " + quoted(path)).out, "44100\n");
            EXPECT_EQ(run("sox --i -s " + quoted(path)).out, std::to_string(frames) + "\n");
            EXPECT_LE(maxDifference(soxSamples(path), here.interleaved), 1e-6);
        }
}

TEST(WaveInterop, OurMetadataAndCuePointsAsOthersReadThem)
{
    requireTools();
    if (IsSkipped())
        return;
    InteropFolder folder("wave_interop");
    const std::string path = folder.file("tagged.wav");
    auto anchors = std::make_shared<AnchorSupport>();
    auto marker = Anchor::create(AnchorType::Marker, 1000);
    marker->setName("Intro");
    anchors->addAnchor(marker);
    auto region = Anchor::create(AnchorType::Region, 4000, 2500);
    region->setName("Chorus");
    anchors->addAnchor(region);
    anchors->addAnchor(Anchor::create(AnchorType::Marker, 9000));
    // After labels of odd size (an empty name, "Chorus"), whose pad bytes
    // lie outside their sizes.
    auto outro = Anchor::create(AnchorType::Marker, 10000);
    outro->setName("Outro");
    anchors->addAnchor(outro);
    auto loop = Anchor::create(AnchorType::SamplerLoop, 2000, 3000);
    loop->setProperty(Anchor::PlayCount, Variant(0), false);
    anchors->addAnchor(loop);
    files::MetaPicture picture;
    picture.pictureType = 3;
    picture.imageFormat = files::MetaPicture::Png;
    picture.data = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

    ASSERT_TRUE(writeHere(path, {2, 48000.0}, NumberFormat::Int24, 12000, [&](WaveEncoder& e) {
        e.setAnchorSupport(anchors);
        e.setProperty(md::Title, Variant(std::string("Song title")), false);
        e.setProperty(md::Artist, Variant(std::string("Some artist")), false);
        e.setProperty(md::Album, Variant(std::string("An album")), false);
        e.setProperty(md::Genre, Variant(std::string("Jazz")), false);
        e.setProperty(md::PublicationDate, Variant(std::string("2023")), false);
        e.setProperty(md::Copyright, Variant(std::string("(c) someone")), false);
        e.setProperty(md::Description, Variant(std::string("A comment")), false);
        e.setProperty(md::MidiKey, Variant(60), false);
        e.setProperty(md::pictureProperty(3), Variant(picture), false);
    }));

    // libsndfile: texts, broadcast and cart data, cue points with names, loops.
    SF_INFO info{};
    SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
    EXPECT_STREQ(sf_get_string(sf, SF_STR_TITLE), "Song title");
    EXPECT_STREQ(sf_get_string(sf, SF_STR_ARTIST), "Some artist");
    EXPECT_STREQ(sf_get_string(sf, SF_STR_ALBUM), "An album");
    EXPECT_STREQ(sf_get_string(sf, SF_STR_GENRE), "Jazz");
    EXPECT_STREQ(sf_get_string(sf, SF_STR_COMMENT), "A comment");
    EXPECT_STREQ(sf_get_string(sf, SF_STR_COPYRIGHT), "(c) someone");

    uint32_t cueCount = 0;
    ASSERT_EQ(sf_command(sf, SFC_GET_CUE_COUNT, &cueCount, sizeof(cueCount)), SF_TRUE);
    EXPECT_EQ(cueCount, 4u);
    SF_CUES cues{};
    ASSERT_EQ(sf_command(sf, SFC_GET_CUE, &cues, sizeof(cues)), SF_TRUE);
    ASSERT_EQ(cues.cue_count, 4u);
    EXPECT_EQ(cues.cue_points[0].sample_offset, 1000u);
    EXPECT_EQ(cues.cue_points[1].sample_offset, 4000u);
    EXPECT_EQ(cues.cue_points[2].sample_offset, 9000u);
    EXPECT_EQ(cues.cue_points[3].sample_offset, 10000u);
    EXPECT_EQ(std::string(cues.cue_points[0].name), "Intro");
    EXPECT_EQ(std::string(cues.cue_points[1].name), "Chorus");
    EXPECT_EQ(std::string(cues.cue_points[2].name), "");
    EXPECT_EQ(std::string(cues.cue_points[3].name), "Outro");

    SF_INSTRUMENT instrument{};
    ASSERT_EQ(sf_command(sf, SFC_GET_INSTRUMENT, &instrument, sizeof(instrument)), SF_TRUE);
    EXPECT_EQ(instrument.basenote, 60);
    ASSERT_EQ(instrument.loop_count, 1);
    EXPECT_EQ(instrument.loops[0].mode, SF_LOOP_FORWARD);
    EXPECT_EQ(instrument.loops[0].start, 2000u);
    // libsndfile reports the end one past the last frame of the loop.
    EXPECT_EQ(instrument.loops[0].end, 5000u);
    sf_close(sf);

    // ffprobe: INFO texts, broadcast fields.
    auto probe = ffprobe(path);
    EXPECT_EQ(probe["format.tags.title"], "Song title");
    EXPECT_EQ(probe["format.tags.artist"], "Some artist");
    EXPECT_EQ(probe["format.tags.album"], "An album");
    EXPECT_EQ(probe["format.tags.genre"], "Jazz");
    EXPECT_EQ(probe["format.tags.date"], "2023");
    EXPECT_EQ(probe["format.tags.comment"], "A comment");
    EXPECT_EQ(probe["format.tags.copyright"], "(c) someone");
    EXPECT_EQ(probe["streams.stream.0.duration_ts"], "12000");
    // Cue points are chapters; markers and regions are named by their labels.
    EXPECT_EQ(probe["chapters.chapter.0.start"], "1000");
    EXPECT_EQ(probe["chapters.chapter.0.tags.title"], "Intro");
    EXPECT_EQ(probe["chapters.chapter.1.start"], "4000");
    EXPECT_EQ(probe["chapters.chapter.1.tags.title"], "Chorus");
    EXPECT_EQ(probe["chapters.chapter.2.start"], "9000");
    // The picture of the ID3 chunk is an attached picture stream.
    EXPECT_EQ(probe["streams.stream.1.disposition.attached_pic"], "1");

    expectOthersDecodeLikeUs(path);
}

TEST(WaveInterop, OurBroadcastAndCartDataAsOthersReadThem)
{
    requireTools();
    if (IsSkipped())
        return;
    InteropFolder folder("wave_interop");
    const std::string path = folder.file("broadcast.wav");
    ASSERT_TRUE(writeHere(path, {2, 48000.0}, NumberFormat::Int16, 4800, [&](WaveEncoder& e) {
        e.setProperty(md::HasBext, Variant(true), false);
        e.setProperty(md::BextDescription, Variant(std::string("Broadcast description")), false);
        e.setProperty(md::BextOriginator, Variant(std::string("Tessiva")), false);
        e.setProperty(md::BextOriginatorReference, Variant(std::string("REF-0001")), false);
        e.setProperty(md::BextOriginationDate, Variant(std::string("2024-05-06")), false);
        e.setProperty(md::BextOriginationTime, Variant(std::string("07:08:09")), false);
        e.setProperty(md::BextTimeReference, Variant(172800000ull), false);
        e.setProperty(md::HasCart, Variant(true), false);
        e.setProperty(md::CartTitle, Variant(std::string("Cart title")), false);
        e.setProperty(md::CartArtist, Variant(std::string("Cart artist")), false);
        e.setProperty(md::CartCutId, Variant(std::string("CUT42")), false);
        e.setProperty(md::CartUrl, Variant(std::string("http://example.invalid/spot")), false);
    }));

    SF_INFO info{};
    SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
    SF_BROADCAST_INFO bext{};
    ASSERT_EQ(sf_command(sf, SFC_GET_BROADCAST_INFO, &bext, sizeof(bext)), SF_TRUE);
    EXPECT_EQ(std::string(bext.description), "Broadcast description");
    EXPECT_EQ(std::string(bext.originator), "Tessiva");
    EXPECT_EQ(std::string(bext.originator_reference), "REF-0001");
    EXPECT_EQ(std::string(bext.origination_date, 10), "2024-05-06");
    EXPECT_EQ(std::string(bext.origination_time, 8), "07:08:09");
    EXPECT_EQ(bext.time_reference_low, 172800000u);
    EXPECT_EQ(bext.time_reference_high, 0u);

    SF_CART_INFO cart{};
    ASSERT_EQ(sf_command(sf, SFC_GET_CART_INFO, &cart, sizeof(cart)), SF_TRUE);
    EXPECT_EQ(std::string(cart.version, 4), "0101");
    EXPECT_EQ(std::string(cart.title), "Cart title");
    EXPECT_EQ(std::string(cart.artist), "Cart artist");
    EXPECT_EQ(std::string(cart.cut_id), "CUT42");
    EXPECT_EQ(cart.level_reference, 32768);
    EXPECT_EQ(std::string(cart.url), "http://example.invalid/spot");

    sf_close(sf);

    // ffmpeg maps the broadcast fields onto its own tag names.
    auto probe = ffprobe(path);
    EXPECT_EQ(probe["format.tags.comment"], "Broadcast description");
    EXPECT_EQ(probe["format.tags.encoded_by"], "Tessiva");
    EXPECT_EQ(probe["format.tags.originator_reference"], "REF-0001");
    EXPECT_EQ(probe["format.tags.date"], "2024-05-06");
    EXPECT_EQ(probe["format.tags.creation_time"], "07:08:09");
    EXPECT_EQ(probe["format.tags.time_reference"], "172800000");
    EXPECT_EQ(probe["streams.stream.0.duration_ts"], "4800");
    expectOthersDecodeLikeUs(path);
}

TEST(WaveInterop, OurId3PictureAsFfprobeReadsIt)
{
    requireTools();
    if (IsSkipped())
        return;
    InteropFolder folder("wave_interop");
    const std::string png = folder.file("cover.png");
    ASSERT_EQ(run("ffmpeg -v error -y -f lavfi -i color=c=red:s=4x4 -frames:v 1 " + quoted(png)).status, 0);
    std::ifstream in(png, std::ios::binary);
    files::MetaPicture picture;
    picture.pictureType = 3;
    picture.imageFormat = files::MetaPicture::Png;
    picture.description = "Front";
    picture.data.assign(std::istreambuf_iterator<char>(in), {});
    ASSERT_GT(picture.data.size(), 8u);

    const std::string path = folder.file("id3.wav");
    ASSERT_TRUE(writeHere(path, {1, 44100.0}, NumberFormat::Int16, 3000, [&](WaveEncoder& e) {
        e.setProperty(md::pictureProperty(3), Variant(picture), false);
        e.setProperty(md::Album, Variant(std::string("Pictured")), false);
    }));
    auto probe = ffprobe(path);
    EXPECT_EQ(probe["streams.stream.0.duration_ts"], "3000");
    EXPECT_EQ(probe["streams.stream.1.codec_name"], "png");
    EXPECT_EQ(probe["streams.stream.1.width"], "4");
    EXPECT_EQ(probe["streams.stream.1.disposition.attached_pic"], "1");
    EXPECT_EQ(probe["streams.stream.1.tags.comment"], "Cover (front)");
    EXPECT_EQ(probe["format.tags.album"], "Pictured");
    expectOthersDecodeLikeUs(path);

    const Decoded here = decodeHere(path);
    ASSERT_TRUE(here.ok);
    EXPECT_EQ(here.decoder->getProperty<files::MetaPicture>(md::pictureProperty(3)), picture);
}

TEST(WaveInterop, OurRf64FilesAsOthersReadThem)
{
    requireTools();
    if (IsSkipped())
        return;
    InteropFolder folder("wave_interop");
    for (int channels : {2, 6})
    {
        SCOPED_TRACE(channels);
        const std::string path = folder.file("rf64-" + std::to_string(channels) + ".wav");
        ASSERT_TRUE(writeHere(path, {channels, 48000.0}, NumberFormat::Int24, 5000, [](WaveEncoder& e) {
            e.setMaxRiffSizeForTesting(10000);
            auto anchors = std::make_shared<AnchorSupport>();
            anchors->addAnchor(Anchor::create(AnchorType::Marker, 100));
            e.setAnchorSupport(anchors);
            e.setProperty(md::Title, Variant(std::string("Large")), false);
        }));
        const Decoded here = decodeHere(path);
        ASSERT_TRUE(here.ok);
        EXPECT_TRUE(here.wave->isRf64());
        ASSERT_EQ(here.frames, 5000);

        SF_INFO info{};
        SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
        ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
        EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_RF64);
        EXPECT_EQ(info.frames, 5000);
        std::vector<float> samples(std::size_t(5000 * channels));
        EXPECT_EQ(sf_readf_float(sf, samples.data(), 5000), 5000);
        EXPECT_LE(maxDifference(samples, here.interleaved), 1e-7);
        sf_close(sf);

        auto probe = ffprobe(path);
        EXPECT_EQ(probe["format.format_name"], "wav");
        EXPECT_EQ(probe["streams.stream.0.duration_ts"], "5000");
        EXPECT_EQ(probe["streams.stream.0.channels"], std::to_string(channels));
        expectOthersDecodeLikeUs(path);
    }
}

// ---------------------------------------------------------------------------
// Other programs' files here

namespace
{
const char* kStereoSines = "aevalsrc=0.9*sin(440*2*PI*t)|-0.7*sin(523*2*PI*t):s=44100:d=0.3:c=stereo";
} // namespace

TEST(WaveInterop, FfmpegMetadataIsReadHere)
{
    requireTools();
    if (IsSkipped())
        return;
    InteropFolder folder("wave_interop");
    const std::string path = folder.file("ffmpeg-tags.wav");
    ASSERT_EQ(run(std::string("ffmpeg -v error -y -f lavfi -i '") + kStereoSines +
                  "' -c:a pcm_s16le -write_bext 1 -metadata title='Ein Titel' -metadata artist=Someone"
                  " -metadata description='Bext text' -metadata originator=ffmpeg"
                  " -metadata origination_date=2021-02-03 -metadata time_reference=4410 " +
                  quoted(path))
                  .status,
              0);
    const Decoded here = decodeHere(path);
    ASSERT_TRUE(here.ok);
    const auto& d = *here.decoder;
    EXPECT_EQ(d.getProperty(md::Title, ""), "Ein Titel");
    EXPECT_EQ(d.getProperty(md::Artist, ""), "Someone");
    EXPECT_TRUE(d.getProperty(md::HasBext, false));
    EXPECT_EQ(d.getProperty(md::BextDescription, ""), "Bext text");
    EXPECT_EQ(d.getProperty(md::BextOriginator, ""), "ffmpeg");
    EXPECT_EQ(d.getProperty(md::BextOriginationDate, ""), "2021-02-03");
    EXPECT_EQ(d.getProperty<unsigned long long>(md::BextTimeReference, 0), 4410u);
}

TEST(WaveInterop, SndfileCuesLoopsAndTextsAreReadHere)
{
    InteropFolder folder("wave_interop");
    const std::string path = folder.file("sndfile.wav");
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* sf = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
    sf_set_string(sf, SF_STR_TITLE, "Written by libsndfile");
    sf_set_string(sf, SF_STR_ARTIST, "A tester");

    SF_CUES cues{};
    cues.cue_count = 2;
    for (uint32_t i = 0; i < 2; ++i)
    {
        cues.cue_points[i].indx = int32_t(i + 1);
        cues.cue_points[i].position = 0;
        cues.cue_points[i].fcc_chunk = int32_t(riff::fourCC("data"));
        cues.cue_points[i].sample_offset = 500 + 1000 * i;
    }
    ASSERT_EQ(sf_command(sf, SFC_SET_CUE, &cues, sizeof(cues)), SF_TRUE);

    SF_INSTRUMENT instrument{};
    instrument.basenote = 62;
    instrument.loop_count = 1;
    instrument.loops[0].mode = SF_LOOP_FORWARD;
    instrument.loops[0].start = 100;
    instrument.loops[0].end = 900; // one past the loop's last frame
    instrument.loops[0].count = 2;
    ASSERT_EQ(sf_command(sf, SFC_SET_INSTRUMENT, &instrument, sizeof(instrument)), SF_TRUE);

    std::vector<short> samples(4000 * 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = short((i * 37) % 20000 - 10000);
    ASSERT_EQ(sf_writef_short(sf, samples.data(), 4000), 4000);
    sf_close(sf);

    const Decoded here = decodeHere(path);
    ASSERT_TRUE(here.ok);
    EXPECT_EQ(here.frames, 4000);
    for (std::size_t i = 0; i < samples.size(); ++i)
        ASSERT_EQ(here.interleaved[i], float(samples[i]) / 32768.0f);
    EXPECT_EQ(here.decoder->getProperty(md::Title, ""), "Written by libsndfile");
    EXPECT_EQ(here.decoder->getProperty(md::Artist, ""), "A tester");
    EXPECT_EQ(here.decoder->getProperty(md::MidiKey, 0), 62);

    const auto markers = here.anchors->getAnchorList({AnchorType::Marker});
    ASSERT_EQ(markers.size(), 2u);
    EXPECT_EQ(markers.front()->getPosition(), 500);
    EXPECT_EQ(markers.back()->getPosition(), 1500);
    const auto loops = here.anchors->getAnchorList({AnchorType::SamplerLoop});
    ASSERT_EQ(loops.size(), 1u);
    EXPECT_EQ(loops.front()->getPosition(), 100);
    EXPECT_EQ(loops.front()->getLength(), 800);
    EXPECT_EQ(loops.front()->getProperty(Anchor::PlayCount, 0), 2);
}
