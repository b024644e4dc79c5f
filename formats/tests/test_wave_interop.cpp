// WAV files written here, read by libsndfile, ffprobe/ffmpeg and sox; and
// files written by ffmpeg, sox and libsndfile, read here. The other tools
// are the judge: texts, broadcast data, pictures, cue points, loops and RF64
// must agree. The samples and layouts of every number format are judged with
// the other PCM containers in test_pcm_interop.cpp.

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
    // Points at the same object that is passed to decodeFile, so WAV-only questions such as
    // isRf64() can be asked once decoding is done.
    std::shared_ptr<WaveDecoder> wave;
};

// Decodes the whole file in one go. Callers must check ok before relying on the samples or
// properties, since a failed decode is returned rather than reported as a test failure here.
Decoded decodeHere(const std::string& path)
{
    Decoded d;
    d.wave = std::make_shared<WaveDecoder>();
    // The cast restricts the assignment to the base part, so the wave pointer set just above
    // survives and the decoder's results land beside it.
    static_cast<codectest::DecodedFile&>(d) = codectest::decodeFile(d.wave, path);
    return d;
}

// Writes `frames` frames of the test signal (in blocks) with the given setup.
bool writeHere(const std::string& path, const audio::AudioFormat& format, NumberFormat numberFormat, int frames,
               const std::function<void(WaveEncoder&)>& setup = {})
{
    // The encoder lives only for this call. Anything a test wants in the file has to be applied
    // through `setup`, which runs before createFile; the return value is false if creating or
    // closing fails.
    WaveEncoder encoder;
    encoder.setProperty(md::SampleNumberFormat, Variant(numberFormat), false);
    if (setup)
        setup(encoder);
    if (!encoder.createFile(files::File(path), format))
        return false;
    // Passing `done` to the signal generator gives each block its own place in the signal. 4800
    // frames become four blocks of 1000 and a last one of 800; with zero frames nothing is
    // written, yet the encoder is still closed.
    for (int done = 0; done < frames; done += 1000)
        encoder.write(testSignal(format.getNumOfChannels(), std::min(1000, frames - done), done));
    return encoder.closeEncoder();
}

using Fields = std::vector<std::pair<std::string, std::string>>;

// Each field of ffprobe's report as given.
void expectFields(std::map<std::string, std::string>& probe, const Fields& fields)
{
    // operator[] needs a non-const map and inserts an empty string for a missing key, so a field
    // that ffprobe did not report fails against a non-empty expectation. An expected empty value
    // could not tell "missing" from "empty". The checks are non-fatal, so one run lists every
    // field that differs.
    for (const auto& [key, value] : fields)
        EXPECT_EQ(probe[key], value) << key;
}

// Meant to be called from the setup function of writeHere, while the encoder has no file yet.
void setTexts(WaveEncoder& encoder, const std::vector<std::pair<int, std::string>>& texts)
{
    for (const auto& [id, text] : texts)
        encoder.setProperty(id, Variant(text), false);
}

// libsndfile, ffmpeg and sox decode the file to our samples, metadata
// chunks after the data included.
void expectOthersDecodeLikeUs(const std::string& path)
{
    // The ASSERTs in this helper leave only the helper, not the test that called it, and they
    // require a void return type. Our own decode is the reference for all comparisons below, so it
    // has to succeed first.
    const Decoded here = decodeHere(path);
    ASSERT_TRUE(here.ok);
    // libsndfile wants the format field zeroed when a file is opened for reading, hence the
    // braces.
    SF_INFO info{};
    SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
    // With a null handle, sf_strerror describes the last failed sf_open, which is the only way to
    // get the reason when there is no handle.
    ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.frames, here.frames);
    std::vector<float> samples(here.interleaved.size());
    // sf_readf_float counts frames, not samples: 12000 stereo frames fill 24000 floats. The buffer
    // has the size of our own interleaved output.
    EXPECT_EQ(sf_readf_float(sf, samples.data(), here.frames), here.frames);
    sf_close(sf);
    // At a full scale of 1.0 one 24-bit step is 1/8388608, about 1.19e-7, so this limit does not
    // let even a single step of difference pass. The limit for sox below allows about eight such
    // steps, still far less than one 16-bit step of about 3.1e-5.
    EXPECT_LE(maxDifference(samples, here.interleaved), 1e-7);
    EXPECT_LE(maxDifference(ffmpegSamples(path), here.interleaved), 1e-7);
    // sox prints the sample count per channel followed by a newline, so the newline belongs to the
    // expected text.
    EXPECT_EQ(run("sox --i -s " + quoted(path)).out, std::to_string(here.frames) + "\n");
    EXPECT_LE(maxDifference(soxSamples(path), here.interleaved), 1e-6);
}

} // namespace

// ---------------------------------------------------------------------------
// Our files in other programs

TEST(WaveInterop, OurMetadataAndCuePointsAsOthersReadThem)
{
    VELK_NEED_TOOLS("ffmpeg", "ffprobe", "sox");
    InteropFolder folder("wave_interop");
    const std::string path = folder.file("tagged.wav");
    auto anchors = std::make_shared<AnchorSupport>();
    auto marker = Anchor::create(AnchorType::Marker, 1000);
    marker->setName("Intro");
    anchors->addAnchor(marker);
    auto region = Anchor::create(AnchorType::Region, 4000, 2500);
    region->setName("Chorus");
    anchors->addAnchor(region);
    // This marker gets no name, and its cue must come back with an empty one. A reader that
    // matched labels by order while skipping the gap would show "Outro" here.
    anchors->addAnchor(Anchor::create(AnchorType::Marker, 9000));
    // After labels of odd size (an empty name, "Chorus"), whose pad bytes
    // lie outside their sizes.
    auto outro = Anchor::create(AnchorType::Marker, 10000);
    // A label holds a 4-byte cue id, the text and a closing zero: "Intro" makes 10 bytes, "Chorus"
    // 11 and the empty name 5. The last two need a pad byte, and if it were missing or counted
    // wrongly, this later label could not be found.
    outro->setName("Outro");
    anchors->addAnchor(outro);
    // Covers frames 2000 to 4999. It shares the anchor list with the markers and the region but is
    // expected back as an instrument loop, not as a cue point.
    auto loop = Anchor::create(AnchorType::SamplerLoop, 2000, 3000);
    loop->setProperty(Anchor::PlayCount, Variant(0), false);
    anchors->addAnchor(loop);
    files::MetaPicture picture;
    picture.pictureType = 3;
    picture.imageFormat = files::MetaPicture::Png;
    // These few bytes are no complete image. They suffice because only the attached_pic flag of
    // the stream is checked below; the test with a generated PNG checks codec and width.
    picture.data = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

    ASSERT_TRUE(writeHere(path, {2, 48000.0}, NumberFormat::Int24, 12000, [&](WaveEncoder& e) {
        e.setAnchorSupport(anchors);
        setTexts(e, {
                        {md::Title, "Song title"},
                        {md::Artist, "Some artist"},
                        {md::Album, "An album"},
                        {md::Genre, "Jazz"},
                        {md::PublicationDate, "2023"},
                        {md::Copyright, "(c) someone"},
                        {md::Description, "A comment"}});
        // Comes back as the base note of libsndfile's instrument data, together with the loop.
        e.setProperty(md::MidiKey, Variant(60), false);
        e.setProperty(md::pictureProperty(3), Variant(picture), false);
    }));

    // libsndfile: texts, broadcast and cart data, cue points with names, loops.
    SF_INFO info{};
    SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
    // sf_get_string returns null for a text that is absent. EXPECT_STREQ reports that as a
    // mismatch, and it compares the characters rather than the pointers.
    EXPECT_STREQ(sf_get_string(sf, SF_STR_TITLE), "Song title");
    EXPECT_STREQ(sf_get_string(sf, SF_STR_ARTIST), "Some artist");
    EXPECT_STREQ(sf_get_string(sf, SF_STR_ALBUM), "An album");
    EXPECT_STREQ(sf_get_string(sf, SF_STR_GENRE), "Jazz");
    EXPECT_STREQ(sf_get_string(sf, SF_STR_COMMENT), "A comment");
    EXPECT_STREQ(sf_get_string(sf, SF_STR_COPYRIGHT), "(c) someone");

    uint32_t cueCount = 0;
    ASSERT_EQ(sf_command(sf, SFC_GET_CUE_COUNT, &cueCount, sizeof(cueCount)), SF_TRUE);
    // Five anchors went in, but the sampler loop is not a cue point: three markers and one region
    // remain.
    EXPECT_EQ(cueCount, 4u);
    SF_CUES cues{};
    ASSERT_EQ(sf_command(sf, SFC_GET_CUE, &cues, sizeof(cues)), SF_TRUE);
    ASSERT_EQ(cues.cue_count, 4u);
    // The anchors were added by rising position, so these indices hold whether cues are ordered by
    // position or by insertion.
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
    // ffprobe counts duration_ts and the chapter starts in units of the stream's time base, which
    // for WAV is one frame. The numbers are therefore the frame positions themselves, with no
    // conversion to seconds.
    expectFields(probe, {
                             {"format.tags.title", "Song title"},
                             {"format.tags.artist", "Some artist"},
                             {"format.tags.album", "An album"},
                             {"format.tags.genre", "Jazz"},
                             {"format.tags.date", "2023"},
                             {"format.tags.comment", "A comment"},
                             {"format.tags.copyright", "(c) someone"},
                             {"streams.stream.0.duration_ts", "12000"}});
    // Cue points are chapters; markers and regions are named by their labels.
    expectFields(probe, {
                             {"chapters.chapter.0.start", "1000"},
                             {"chapters.chapter.0.tags.title", "Intro"},
                             {"chapters.chapter.1.start", "4000"},
                             {"chapters.chapter.1.tags.title", "Chorus"},
                             {"chapters.chapter.2.start", "9000"}});
    // The picture of the ID3 chunk is an attached picture stream.
    EXPECT_EQ(probe["streams.stream.1.disposition.attached_pic"], "1");

    expectOthersDecodeLikeUs(path);
}

// The broadcast description surfaces in ffprobe as the comment tag and the origination date as the
// date tag, the same keys that md::Description and md::PublicationDate fill in the previous test.
// Setting both kinds in one file would give one key two sources.
TEST(WaveInterop, OurBroadcastAndCartDataAsOthersReadThem)
{
    VELK_NEED_TOOLS("ffmpeg", "ffprobe", "sox");
    InteropFolder folder("wave_interop");
    const std::string path = folder.file("broadcast.wav");
    ASSERT_TRUE(writeHere(path, {2, 48000.0}, NumberFormat::Int16, 4800, [&](WaveEncoder& e) {
        e.setProperty(md::HasBext, Variant(true), false);
        setTexts(e, {
                        {md::BextDescription, "Broadcast description"},
                        {md::BextOriginator, "Tessiva"},
                        {md::BextOriginatorReference, "REF-0001"},
                        {md::BextOriginationDate, "2024-05-06"},
                        {md::BextOriginationTime, "07:08:09"}});
        // One hour at 48 kHz: 3600 * 48000 = 172800000 frames. The value fits in 32 bits, so the
        // high half that libsndfile reports must be 0.
        e.setProperty(md::BextTimeReference, Variant(172800000ull), false);
        e.setProperty(md::HasCart, Variant(true), false);
        setTexts(e, {
                        {md::CartTitle, "Cart title"},
                        {md::CartArtist, "Cart artist"},
                        {md::CartCutId, "CUT42"},
                        {md::CartUrl, "http://example.invalid/spot"}});
    }));

    SF_INFO info{};
    SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
    SF_BROADCAST_INFO bext{};
    ASSERT_EQ(sf_command(sf, SFC_GET_BROADCAST_INFO, &bext, sizeof(bext)), SF_TRUE);
    EXPECT_EQ(std::string(bext.description), "Broadcast description");
    EXPECT_EQ(std::string(bext.originator), "Tessiva");
    EXPECT_EQ(std::string(bext.originator_reference), "REF-0001");
    // The date and time fill their arrays of 10 and 8 characters completely, with no room for a
    // closing zero. The explicit length stops the string from running on into the next field; the
    // shorter texts above end at their zero.
    EXPECT_EQ(std::string(bext.origination_date, 10), "2024-05-06");
    EXPECT_EQ(std::string(bext.origination_time, 8), "07:08:09");
    EXPECT_EQ(bext.time_reference_low, 172800000u);
    EXPECT_EQ(bext.time_reference_high, 0u);

    SF_CART_INFO cart{};
    ASSERT_EQ(sf_command(sf, SFC_GET_CART_INFO, &cart, sizeof(cart)), SF_TRUE);
    // Neither the version nor the level reference below is set by this test, so both expectations
    // pin values the encoder supplies by itself. The version has four characters and no closing
    // zero.
    EXPECT_EQ(std::string(cart.version, 4), "0101");
    EXPECT_EQ(std::string(cart.title), "Cart title");
    EXPECT_EQ(std::string(cart.artist), "Cart artist");
    EXPECT_EQ(std::string(cart.cut_id), "CUT42");
    EXPECT_EQ(cart.level_reference, 32768);
    EXPECT_EQ(std::string(cart.url), "http://example.invalid/spot");

    sf_close(sf);

    // ffmpeg maps the broadcast fields onto its own tag names.
    auto probe = ffprobe(path);
    expectFields(probe, {
                             {"format.tags.comment", "Broadcast description"},
                             {"format.tags.encoded_by", "Tessiva"},
                             {"format.tags.originator_reference", "REF-0001"},
                             {"format.tags.date", "2024-05-06"},
                             {"format.tags.creation_time", "07:08:09"},
                             {"format.tags.time_reference", "172800000"},
                             {"streams.stream.0.duration_ts", "4800"}});
    expectOthersDecodeLikeUs(path);
}

TEST(WaveInterop, OurId3PictureAsFfprobeReadsIt)
{
    VELK_NEED_TOOLS("ffmpeg", "ffprobe", "sox");
    InteropFolder folder("wave_interop");
    const std::string png = folder.file("cover.png");
    // A real image is needed because ffprobe has to report its codec and width. One frame of 4x4
    // pixels keeps it small.
    ASSERT_EQ(run("ffmpeg -v error -y -f lavfi -i color=c=red:s=4x4 -frames:v 1 " + quoted(png)).status, 0);
    std::ifstream in(png, std::ios::binary);
    files::MetaPicture picture;
    picture.pictureType = 3;
    picture.imageFormat = files::MetaPicture::Png;
    picture.description = "Front";
    // The empty braces stand for the end-of-stream iterator, so the whole file is read. If it
    // could not be opened, the data stays empty and the next check stops the test.
    picture.data.assign(std::istreambuf_iterator<char>(in), {});
    ASSERT_GT(picture.data.size(), 8u);

    const std::string path = folder.file("id3.wav");
    ASSERT_TRUE(writeHere(path, {1, 44100.0}, NumberFormat::Int16, 3000, [&](WaveEncoder& e) {
        e.setProperty(md::pictureProperty(3), Variant(picture), false);
        e.setProperty(md::Album, Variant(std::string("Pictured")), false);
    }));
    auto probe = ffprobe(path);
    // The comment "Cover (front)" is ffmpeg's name for picture type 3, not the description "Front"
    // given above.
    expectFields(probe, {
                             {"streams.stream.0.duration_ts", "3000"},
                             {"streams.stream.1.codec_name", "png"},
                             {"streams.stream.1.width", "4"},
                             {"streams.stream.1.disposition.attached_pic", "1"},
                             {"streams.stream.1.tags.comment", "Cover (front)"},
                             {"format.tags.album", "Pictured"}});
    expectOthersDecodeLikeUs(path);

    const Decoded here = decodeHere(path);
    ASSERT_TRUE(here.ok);
    // Compares the complete picture after a round trip through our own encoder and decoder,
    // including the description that the ffprobe fields above leave out.
    EXPECT_EQ(here.decoder->getProperty<files::MetaPicture>(md::pictureProperty(3)), picture);
}

TEST(WaveInterop, OurRf64FilesAsOthersReadThem)
{
    VELK_NEED_TOOLS("ffmpeg", "ffprobe", "sox");
    InteropFolder folder("wave_interop");
    for (int channels : {2, 6})
    {
        // Adds the channel count to every failure message, also to those raised inside the
        // helpers, where the loop variable is not visible.
        SCOPED_TRACE(channels);
        const std::string path = folder.file("rf64-" + std::to_string(channels) + ".wav");
        ASSERT_TRUE(writeHere(path, {channels, 48000.0}, NumberFormat::Int24, 5000, [](WaveEncoder& e) {
            // The lowered limit forces RF64 without writing gigabytes: 5000 frames of 3-byte
            // samples take 30000 bytes in stereo and 90000 with six channels, both above 10000.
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
        // The format field also carries the sample type, so the mask is needed to compare the
        // container alone.
        EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_RF64);
        EXPECT_EQ(info.frames, 5000);
        std::vector<float> samples(std::size_t(5000 * channels));
        EXPECT_EQ(sf_readf_float(sf, samples.data(), 5000), 5000);
        EXPECT_LE(maxDifference(samples, here.interleaved), 1e-7);
        sf_close(sf);

        // ffprobe names RF64 files "wav" too, so the format name does not prove the container;
        // isRf64() and libsndfile do that. The frame count shows that ffprobe found the right data
        // size.
        auto probe = ffprobe(path);
        expectFields(probe, {
                                 {"format.format_name", "wav"},
                                 {"streams.stream.0.duration_ts", "5000"},
                                 {"streams.stream.0.channels", std::to_string(channels)}});
        expectOthersDecodeLikeUs(path);
    }
}

// ---------------------------------------------------------------------------
// Other programs' files here

namespace
{
// One expression per channel, separated by the bar, giving 0.3 s * 44100 = 13230 frames. The bar,
// asterisks and parentheses mean something to a shell, so the string has to stay inside single
// quotes on a command line.
const char* kStereoSines = "aevalsrc=0.9*sin(440*2*PI*t)|-0.7*sin(523*2*PI*t):s=44100:d=0.3:c=stereo";
} // namespace

TEST(WaveInterop, FfmpegMetadataIsReadHere)
{
    VELK_NEED_TOOLS("ffmpeg", "ffprobe", "sox");
    InteropFolder folder("wave_interop");
    const std::string path = folder.file("ffmpeg-tags.wav");
    // ffmpeg writes a broadcast chunk only when write_bext is switched on. Description,
    // originator, date and time reference are to arrive there, while title and artist are read as
    // ordinary texts.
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
    // The second argument is the fallback for a missing property. It differs from the expected
    // value in each of these checks, so a tag that was not read cannot pass unnoticed.
    EXPECT_EQ(d.getProperty(md::Title, ""), "Ein Titel");
    EXPECT_EQ(d.getProperty(md::Artist, ""), "Someone");
    EXPECT_TRUE(d.getProperty(md::HasBext, false));
    EXPECT_EQ(d.getProperty(md::BextDescription, ""), "Bext text");
    EXPECT_EQ(d.getProperty(md::BextOriginator, ""), "ffmpeg");
    EXPECT_EQ(d.getProperty(md::BextOriginationDate, ""), "2021-02-03");
    // The type is spelled out because a plain 0 as the fallback would otherwise make this an int
    // lookup.
    EXPECT_EQ(d.getProperty<unsigned long long>(md::BextTimeReference, 0), 4410u);
}

TEST(WaveInterop, SndfileCuesLoopsAndTextsAreReadHere)
{
    InteropFolder folder("wave_interop");
    const std::string path = folder.file("sndfile.wav");
    SF_INFO info{};
    // For writing, libsndfile takes rate, channels and format from this struct, so all three must
    // be set before sf_open.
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
        // Gives 500 and 1500. The position field stays 0 for both cues, so a decoder that took its
        // marker positions from there would place both at the start.
        cues.cue_points[i].sample_offset = 500 + 1000 * i;
    }
    // Has to come before the first samples are written, because libsndfile refuses cue points
    // afterwards.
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
    // The subtraction is done in unsigned arithmetic and wraps below zero; the conversion to short
    // brings back the negative value. Index 0 gives -10000 and index 1 gives -9963, and the
    // results stay between -10000 and 9999.
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = short((i * 37) % 20000 - 10000);
    ASSERT_EQ(sf_writef_short(sf, samples.data(), 4000), 4000);
    // Closing completes the file on disk, so it must happen before the decoder opens the same
    // path.
    sf_close(sf);

    const Decoded here = decodeHere(path);
    ASSERT_TRUE(here.ok);
    EXPECT_EQ(here.frames, 4000);
    // Exact equality is justified because a 16-bit value divided by 32768, a power of two, has an
    // exact float. The fatal check stops at the first wrong sample instead of reporting up to 8000
    // of them.
    for (std::size_t i = 0; i < samples.size(); ++i)
        ASSERT_EQ(here.interleaved[i], float(samples[i]) / 32768.0f);
    EXPECT_EQ(here.decoder->getProperty(md::Title, ""), "Written by libsndfile");
    EXPECT_EQ(here.decoder->getProperty(md::Artist, ""), "A tester");
    EXPECT_EQ(here.decoder->getProperty(md::MidiKey, 0), 62);

    const auto markers = here.anchors->getAnchorList({AnchorType::Marker});
    // Fatal, because front() and back() must not be called on an empty list. Cues without a length
    // are expected as markers, not regions.
    ASSERT_EQ(markers.size(), 2u);
    EXPECT_EQ(markers.front()->getPosition(), 500);
    EXPECT_EQ(markers.back()->getPosition(), 1500);
    const auto loops = here.anchors->getAnchorList({AnchorType::SamplerLoop});
    ASSERT_EQ(loops.size(), 1u);
    EXPECT_EQ(loops.front()->getPosition(), 100);
    // The end given to libsndfile is one past the last frame, so the length is 900 - 100 = 800
    // with no extra frame to add.
    EXPECT_EQ(loops.front()->getLength(), 800);
    EXPECT_EQ(loops.front()->getProperty(Anchor::PlayCount, 0), 2);
}
