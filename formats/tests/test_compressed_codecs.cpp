// What the compressed codecs share, one table of cases each: the warnings
// for what a format cannot hold (once each, in order), surround files
// written here as ffmpeg plays them, speaker by speaker, Ogg files written
// here as the Ogg tools and ffmpeg read them, files of other encoders read as
// ffmpeg decodes them, and broken input: refused at the start, or read as far
// as it goes when cut or damaged in the audio.

#include "formats/tests/CodecTestSupport.h"

#include "formats/FlacDecoder.h"
#include "formats/FlacEncoder.h"
#include "formats/Metadata.h"
#include "formats/OggOpusDecoder.h"
#include "formats/OggOpusEncoder.h"
#include "formats/OggVorbisDecoder.h"
#include "formats/OggVorbisEncoder.h"
#include "formats/FlacVorbisComments.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

using namespace velk;
using namespace velk::codectest;
using audio::SpeakerId;
namespace md = velk::files::metadata;
using files::vorbis_comments::UnsupportedMetadata;

namespace
{
using EncoderSetup = std::function<void(files::BaseAudioEncoder&)>;
using MakeEncoder = std::function<std::unique_ptr<files::BaseAudioEncoder>()>;

// With the default of 0 the Bitrate property is left unset, so the encoder runs with its own
// default. Otherwise the rate is scaled to the whole stream: 64 per channel and 6 channels sets
// 384.
std::unique_ptr<files::BaseAudioEncoder> opus(int kbpsPerChannel = 0, int channels = 1)
{
    auto encoder = std::make_unique<files::OggOpusEncoder>();
    if (kbpsPerChannel > 0)
        encoder->setProperty(files::OggOpusEncoder::Bitrate, Variant(kbpsPerChannel * channels), true);
    return encoder;
}

// FixedBitrate is switched off along with setting Quality, so that the encoder is asked for
// quality-based coding and not for a constant rate.
std::unique_ptr<files::BaseAudioEncoder> vorbis(float quality)
{
    auto encoder = std::make_unique<files::OggVorbisEncoder>();
    encoder->setProperty(files::OggVorbisEncoder::FixedBitrate, Variant(false), true);
    encoder->setProperty(files::OggVorbisEncoder::Quality, Variant(quality), true);
    return encoder;
}

// Int16 makes this an integer encoder, which the clipping case below relies on: samples of 2.0 do
// not fit and must be reported.
std::unique_ptr<files::BaseAudioEncoder> flac16()
{
    auto encoder = std::make_unique<files::FlacEncoder>();
    encoder->setProperty(md::SampleNumberFormat, Variant(audio::NumberFormat::Int16), true);
    return encoder;
}

// Three arbitrary bytes, not a decodable image. The tests that use it only need a picture property
// to be present, since they expect a warning and no stored picture.
files::MetaPicture smallPicture()
{
    files::MetaPicture picture;
    picture.data = {1, 2, 3};
    return picture;
}

// Whether every program is there; each missing one is named (and fails the
// test where tools are required).
bool haveEach(const std::vector<const char*>& tools)
{
    bool all = true;
    // The call stands left of the && on purpose. Written as "all && haveTool(tool)", the first
    // missing program would short-circuit the rest and they would never be named.
    for (const char* tool : tools)
        all = haveTool(tool) && all;
    return all;
}

// The length stays 0 for anchors that are a single point, such as the marker in the FLAC case; the
// region and the sampler loop pass 100.
std::shared_ptr<AnchorSupport> oneAnchor(AnchorType type, long long position, long long length = 0)
{
    auto anchors = std::make_shared<AnchorSupport>();
    anchors->addAnchor(Anchor::create(type, position, length));
    return anchors;
}
} // namespace

// Each case encodes one short signal with properties its format has no place for, then compares
// the whole warning list. Comparing lists with == checks the texts, their number and their order
// in one step, so a repeated or additional warning fails as well.
TEST(CompressedCodecs, WarningsForWhatTheFormatCannotHoldComeOnceInOrder)
{
    struct Case
    {
        // The encoder is held as a factory, so the table itself can stay const while each case
        // encodes with a fresh object that carries no properties or warnings from another case.
        const char* name;
        MakeEncoder encoder;
        audio::AudioFormat format;
        audio::Signal32 signal;
        EncoderSetup setup;
        std::list<std::string> warnings;
    };
    // Shared by the Opus and Vorbis cases. The FLAC case expects the same three in the same order,
    // with the clipping warning ahead of them.
    const std::list<std::string> acidPicturesAnchors = {UnsupportedMetadata::getAcidWarning(),
                                                        UnsupportedMetadata::getPicturesWarning(),
                                                        UnsupportedMetadata::getAnchorsWarning()};
    const Case cases[] = {
        // Float codecs do not clip: no clipping warning for samples of 1.5.
        {"Opus",
         [] { return opus(); },
         {2, 48000.0},
         sineSignal(2, 4800, 48000.0, 0, 1.5f),
         [](files::BaseAudioEncoder& e) {
             // One tuning property is enough to trigger the acid warning. The picture sits at
             // index 20 here and at 0, 3 and 4 in the other cases, so the detection has to cover a
             // range of picture ids and not just the first.
             e.setProperty(md::FineTuning, Variant(12.0f), true);
             e.setProperty(md::pictureProperty(20), Variant(smallPicture()), true);
             e.setAnchorSupport(oneAnchor(AnchorType::SamplerLoop, 10, 100));
         },
         acidPicturesAnchors},
        {"Vorbis",
         [] { return vorbis(50.0f); },
         {2, 44100.0},
         sineSignal(2, 1000, 44100.0, 0, 1.5f),
         [](files::BaseAudioEncoder& e) {
             e.setProperty(md::MeterNumerator, Variant(4), true);
             e.setProperty(md::pictureProperty(0), Variant(smallPicture()), true);
             e.setAnchorSupport(oneAnchor(AnchorType::Region, 10, 100));
         },
         acidPicturesAnchors},
        // Integer FLAC clips first; two pictures still give one warning.
        {"FLAC",
         flac16,
         {1, 44100.0},
         audio::Signal32(1, 10, 2.0f),
         [](files::BaseAudioEncoder& e) {
             // Tempo and LoopKey both belong to the acid group, yet the expected list holds that
             // warning once, just as the two pictures below share one.
             e.setProperty(md::Tempo, Variant(120.0f), true);
             e.setProperty(md::LoopKey, Variant(3), true);
             e.setProperty(md::pictureProperty(3), Variant(smallPicture()), true);
             e.setProperty(md::pictureProperty(4), Variant(smallPicture()), true);
             e.setAnchorSupport(oneAnchor(AnchorType::Marker, 10));
         },
         {files::BaseAudioEncoder::getClippingWarning(), UnsupportedMetadata::getAcidWarning(),
          UnsupportedMetadata::getPicturesWarning(), UnsupportedMetadata::getAnchorsWarning()}},
        // An empty anchor set warns of nothing; the id after the pictures is one.
        {"FLAC quiet",
         flac16,
         {1, 44100.0},
         gridSignal(1, 10, 16),
         [](files::BaseAudioEncoder& e) {
             // An AnchorSupport object is present but holds no anchors, so the warning must depend
             // on the content and not on the pointer being set.
             e.setAnchorSupport(std::make_shared<AnchorSupport>());
             // The value is a plain integer and not a picture, so the expected pictures warning
             // follows from the property's id alone.
             e.setProperty(md::PicturesRangeEnd, Variant(1), true);
         },
         {UnsupportedMetadata::getPicturesWarning()}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto encoder = c.encoder();
        const Encoded encoded = encodeToMemory(*encoder, c.format, {c.signal}, c.setup);
        EXPECT_TRUE(encoded.closed);
        EXPECT_EQ(encoded.warnings, c.warnings);
    }
}

// Encodes a second of audio with a different tone on each channel, lets ffmpeg decode it, and
// correlates every decoded channel with the input channel of the same index. If the encoder mapped
// speakers to the wrong stream channels, a channel would be compared with another one's tone and
// miss the minimum.
TEST(CompressedCodecs, SurroundFilesPlayOnTheRightSpeakersInFfmpeg)
{
    VELK_NEED_TOOLS("ffmpeg");
    TempFolder folder("codec_surround");
    using enum SpeakerId;
    // ffmpeg's layouts of these counts, in its order (that of WAV files).
    const std::vector<audio::AudioFormat> formats = {
        {3, 48000.0}, {4, 48000.0}, {5, 48000.0}, {6, 48000.0},
        {std::vector<SpeakerId>{L, R, C, LFE, S, SL, SR}, 48000.0}, {8, 48000.0}};
    struct Codec
    {
        const char* extension;
        std::function<std::unique_ptr<files::BaseAudioEncoder>(int channels)> encoder;
        double base, ratio, lfe; // the tones per channel
        // A value of 0 still gives one comparison, at lag 0, which demands that the decoded audio
        // is exactly aligned with the input. That is what the Vorbis row asks for; Opus may be up
        // to 8 samples late.
        int maxLag;               // the decoder's delay, searched up to this
        double minCorrelation;
    };
    // The Opus rate grows with the channel count so that each channel keeps the same share, while
    // Vorbis is driven by quality and ignores the count. Opus also gets the looser correlation
    // limit.
    const Codec codecs[] = {
        {"opus", [](int channels) { return opus(64, channels); }, 200.0, 1.4, 60.0, 8, 0.9},
        {"ogg", [](int) { return vorbis(60.0f); }, 150.0, 1.45, 45.0, 0, 0.95},
    };
    for (const Codec& codec : codecs)
        for (const auto& format : formats)
        {
            const int channels = format.getNumOfChannels();
            SCOPED_TRACE(std::string(codec.extension) + " " + std::to_string(channels));
            const std::string path = folder.file("surround" + std::to_string(channels) + "." + codec.extension);
            const audio::Signal32 signal = distinctChannels(format, 48000, codec.base, codec.ratio, codec.lfe);
            auto encoder = codec.encoder(channels);
            ASSERT_TRUE(encodeToFile(*encoder, path, format, {signal}).closed);
            const auto samples = ffmpegSamples(path);
            // This has to be an ASSERT: the loop below indexes the buffer by channel and lag, and
            // a shorter result would be read past its end. Six channels, for example, must give
            // 288000 floats.
            ASSERT_EQ(samples.size(), std::size_t(channels) * 48000u);
            for (int c = 0; c < channels; ++c)
            {
                // Starts below both codecs' minimum, so a channel passes only if some lag really
                // matches.
                double best = -1.0;
                // The decoded samples are interleaved, so channel c starts at offset c, moves by
                // lag * channels for a delay, and is read with a stride of channels. The count
                // shrinks with the lag to stay in range: at lag 8 it is 46992, and the last frame
                // read is 8 + 46991 = 46999, as it is at lag 0. The final 1000 frames are left out
                // of the comparison.
                for (int lag = 0; lag <= codec.maxLag; ++lag)
                    best = std::max(best, correlation(samples.data() + c + lag * channels, signal.getReadPointer(c),
                                                      48000 - 1000 - lag, channels));
                EXPECT_GT(best, codec.minCorrelation) << "channel " << c;
            }
        }
}

// Three checks per codec: files broken at the start must fail to open, a file cut short must open
// and deliver a plausible part of its audio, and a file damaged in the middle must open and
// deliver most of it.
TEST(CompressedCodecs, BrokenInputIsRefusedAndCutOrDamagedAudioReadsWhatIsThere)
{
    using Refused = std::vector<std::pair<std::string, Bytes>>;
    struct Case
    {
        const char* name;
        std::function<std::unique_ptr<files::BaseAudioDecoder>()> decoder;
        Bytes good;
        // A function and not a finished list, because most of the broken inputs are made by
        // altering or shortening the row's good file.
        std::function<Refused(const Bytes& good)> refused;
        // The limits are wide because compressed size does not map evenly to time. Half of the
        // 240000-sample Opus file should give about 120000 samples, and anything between 86400 and
        // 144000 is accepted.
        double cutAt;                       // the part of the file kept
        double cutAtLeast, cutAtMost;       // samples read from the cut file
        double damagedAtLeast;              // after 40 bytes changed mid-file; 0: not checked
    };
    // Takes the bytes by value, so the caller's good file stays intact for the next entries. XOR
    // with 0xFF inverts all eight bits, which guarantees a changed byte whatever was there.
    const auto flipped = [](Bytes bytes, std::size_t at) {
        bytes[at] ^= 0xFF;
        return bytes;
    };
    // n must not exceed the size of the input, since the end iterator is formed without a check.
    const auto head = [](const Bytes& bytes, std::size_t n) { return Bytes(bytes.begin(), bytes.begin() + std::ptrdiff_t(n)); };
    // These small files are valid for their own codec and serve as wrong input for the others.
    // Vorbis and Opus share the Ogg container, so a decoder given the other's file finds correct
    // pages and has to refuse it by what the first packet says.
    const auto vorbisFile = [] {
        files::OggVorbisEncoder e;
        e.setProperty(files::OggVorbisEncoder::FixedBitrate, Variant(false), true);
        return encodeToMemory(e, {2, 44100.0}, {sineSignal(2, 4410, 44100.0)}).bytes;
    };
    const auto flacFile = [] {
        files::FlacEncoder e;
        return encodeToMemory(e, {2, 44100.0}, {sineSignal(2, 1000, 44100.0)}).bytes;
    };
    const auto opusFile = [] {
        files::OggOpusEncoder e;
        return encodeToMemory(e, {2, 48000.0}, {sineSignal(2, 4800, 48000.0)}).bytes;
    };
    // The good files are encoded while this table is built. The lambdas that capture by reference
    // use flipped, head and the file makers above, which outlive the table.
    const Case cases[] = {
        {"Opus",
         [] { return std::make_unique<files::OggOpusDecoder>(); },
         encodeToMemory(*opus(), {2, 48000.0}, {sineSignal(2, 48000 * 5)}).bytes,
         [&](const Bytes& good) {
             // An Ogg page header has 27 fixed bytes followed by its segment table. With one entry
             // in that table the first packet starts at byte 28, so 28 + 4 hits the second "H" of
             // "OpusHead", counting from 0. The change also invalidates the page checksum, so
             // either check may be the one that refuses the file.
             return Refused{{"empty", {}},
                            {"page header only", head(good, 27)},
                            {"garbage", Bytes(5000, 0x4F)},
                            {"Vorbis", vorbisFile()},
                            {"bad head", flipped(good, 28 + 4)}}; // inside "OpusHead"
         },
         0.5, 48000 * 1.8, 48000 * 3, 48000 * 3.5},
        {"Vorbis",
         [] { return std::make_unique<files::OggVorbisDecoder>(); },
         encodeToMemory(*vorbis(50.0f), {2, 44100.0}, {sineSignal(2, 5 * 44100, 44100.0)}).bytes,
         [&](const Bytes& good) {
             // The Vorbis identification packet is 30 bytes long, so the first page ends at 28 +
             // 30 = 58; what is left then lacks the comment and setup headers that decoding needs.
             // In that packet byte 0 is the type and "vorbis" begins at byte 1, which puts 28 + 2
             // on the "o".
             return Refused{{"empty", {}},
                            {"page header only", head(good, 27)},
                            {"first page only", head(good, 58)},
                            {"garbage", Bytes(5000, 0xA7)},
                            {"FLAC", flacFile()},
                            {"Opus", opusFile()},
                            {"bad identification", flipped(good, 28 + 2)}}; // inside "vorbis" of the first packet
         },
         2.0 / 3.0, 2 * 44100, 5 * 44100, 3 * 44100},
        {"FLAC",
         [] { return std::make_unique<files::FlacDecoder>(); },
         encodeToMemory(*flac16(), {2, 44100.0}, {gridSignal(2, 50000, 16)}).bytes,
         [&](const Bytes& good) {
             Bytes badMagic = good;
             badMagic[0] = 'g';
             // STREAMINFO starts at byte 8, after the 4-byte magic and the 4-byte block header.
             Bytes zeroBitsInfo = good; // bits per sample 0 (4 bits minimum): impossible
             // The bits-per-sample field is five bits wide, stored minus one, and crosses a byte
             // border: its top bit is the lowest bit of byte 12 and the other four are the high
             // half of byte 13. This mask also clears the three channel bits beside it, so the
             // header declares one channel.
             zeroBitsInfo[8 + 12] &= 0xF0;
             zeroBitsInfo[8 + 13] &= 0x0F;
             Bytes zeroRate = good;
             // The sample rate takes 20 bits: bytes 10 and 11 and the high half of byte 12. 44100
             // is 0x0AC44, stored as 0A, C4 and a leading 4.
             for (int i = 10; i < 12; ++i)
                 zeroRate[8 + std::size_t(i)] = 0;
             // Only the high half belongs to the rate. The low half, with the channel count and
             // the first bit of the sample size, is kept so that the rate is the one thing wrong.
             zeroRate[8 + 12] &= 0x0F;
             // Twenty bytes are the magic, the block header and 12 of the 34 bytes of STREAMINFO.
             return Refused{{"empty", {}},
                            {"magic only", {'f', 'L', 'a', 'C'}},
                            {"cut in STREAMINFO", head(good, 20)},
                            {"not FLAC", Bytes(4000, 0x55)},
                            {"bad magic", badMagic},
                            {"impossible STREAMINFO", zeroBitsInfo},
                            {"zero rate", zeroRate}};
         },
         0.5, 10000, 50000, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Every broken input gets a decoder of its own, so a failed open cannot influence the next
        // one.
        for (const auto& [name, bytes] : c.refused(c.good))
            EXPECT_FALSE(openBytes(*c.decoder(), bytes)) << name;

        const auto truncated = c.decoder();
        // Opening must still work on the cut file, because the headers lie at the front and are
        // complete.
        ASSERT_TRUE(openBytes(*truncated, head(c.good, std::size_t(double(c.good.size()) * c.cutAt))));
        // The upper limit matters as much as the lower: a decoder that trusted the length stated
        // in the header and filled up the rest with silence would exceed it.
        const double read = readAll(*truncated).getNumOfSamples();
        EXPECT_GT(read, c.cutAtLeast);
        EXPECT_LT(read, c.cutAtMost);

        if (c.damagedAtLeast > 0)
        {
            Bytes damaged = c.good;
            // Starting at the middle keeps the damage away from the headers, so the open below has
            // to succeed. The Opus row then wants more than 168000 of 240000 samples, which means
            // reading must resume behind the damaged bytes and not stop at them.
            for (std::size_t i = c.good.size() / 2; i < c.good.size() / 2 + 40; ++i)
                damaged[i] ^= 0x3C;
            const auto reader = c.decoder();
            ASSERT_TRUE(openBytes(*reader, damaged));
            EXPECT_GT(readAll(*reader).getNumOfSamples(), c.damagedAtLeast);
        }
    }
}

// Encodes one generated WAV with other programs and reads each result with our decoder. Length and
// tags are compared with what went in, and the samples with ffmpeg's decoding of the same file,
// since lossy coding rules out a comparison with the WAV itself.
TEST(CompressedCodecs, FilesOfOtherEncodersReadAsFfmpegDecodesThem)
{
    struct Writer
    {
        const char* name;
        const char* command; // #IN# and #OUT# stand for the paths
        // False for sox, whose command passes no title or track, so there is nothing to compare.
        bool writesTags;
    };
    struct Case
    {
        const char* extension;
        std::vector<const char*> tools;
        int rate; // of the sox input, and the decoder's
        std::function<std::unique_ptr<files::BaseAudioDecoder>()> decoder;
        std::vector<Writer> writers;
        const char* track; // the track number the writers were given
        double tolerance;  // largest difference from ffmpeg's samples
    };
    const Case cases[] = {
        {"opus",
         {"opusenc", "ffmpeg", "sox"},
         48000,
         [] { return std::make_unique<files::OggOpusDecoder>(); },
         {{"opusenc", "opusenc --quiet --bitrate 96 --title 'Their Title' --comment TRACKNUMBER=8 #IN# #OUT#", true},
          {"ffmpeg",
           "ffmpeg -v error -y -i #IN# -c:a libopus -b:a 96k -metadata title='Their Title' -metadata track=8 #OUT#",
           true}},
         "8",
         0.01},
        {"ogg",
         {"oggenc", "ffmpeg", "sox"},
         44100,
         [] { return std::make_unique<files::OggVorbisDecoder>(); },
         {{"oggenc", "oggenc -Q -q 4 -t 'Their Title' -N 9 -o #OUT# #IN#", true},
          {"ffmpeg",
           "ffmpeg -v error -y -i #IN# -c:a libvorbis -q:a 5 -metadata title='Their Title' -metadata track=9 #OUT#",
           true},
          {"sox", "sox #IN# -C 3 #OUT#", false}},
         "9",
         1e-3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.extension);
        // Leaves out only this format; the other row still runs with the tools it needs.
        if (!haveEach(c.tools))
            continue; // the failure names the missing program
        TempFolder folder(std::string("codec_theirs_") + c.extension);
        const std::string wav = folder.file("in.wav");
        // The two channels carry different tones, 440 and 660 Hz, so swapped channels would show
        // up in the sample comparison.
        ASSERT_EQ(run("sox -n -r " + std::to_string(c.rate) + " -b 16 -c 2 " + quoted(wav)
                      + " synth 2.345 sine 440 sine 660 vol 0.5")
                      .status,
                  0);
        // The length is read from the file and not computed, because 2.345 s at 44100 Hz is
        // 103414.5 frames and the rounding is up to sox.
        const long long inputFrames = std::stoll(run("soxi -s " + quoted(wav)).out);
        for (const Writer& writer : c.writers)
        {
            SCOPED_TRACE(writer.name);
            const std::string path = folder.file(std::string(writer.name) + "." + c.extension);
            std::string line = writer.command;
            // Only the first occurrence is replaced, so a command must contain each placeholder
            // exactly once. Without one, find returns npos and replace throws. The 5 and 4 are the
            // lengths of the placeholders.
            line.replace(line.find("#OUT#"), 5, quoted(path));
            line.replace(line.find("#IN#"), 4, quoted(wav));
            ASSERT_EQ(run(line).status, 0) << line;
            const auto reference = ffmpegSamples(path);
            const auto decoder = c.decoder();
            ASSERT_TRUE(decoder->openFile(files::File(path)));
            // The 48 kHz input has 112560 frames, which is 117.25 packets of 20 ms. A decoder that
            // returned whole packets or kept the encoder's lead-in would therefore report a
            // different number.
            EXPECT_EQ(decoder->getNumOfSourceSamples(), inputFrames); // gapless: pre-skip and end trimmed
            if (writer.writesTags)
            {
                EXPECT_EQ(decoder->getProperty<std::string>(md::Title, ""), "Their Title");
                EXPECT_EQ(decoder->getProperty<std::string>(md::TrackNumber, ""), c.track);
            }
            const auto ours = interleave(readAll(*decoder));
            // Equal sizes are required first, so that the comparison below pairs every sample with
            // its counterpart.
            ASSERT_EQ(ours.size(), reference.size());
            EXPECT_LT(maxDifference(ours, reference), c.tolerance);
        }
    }
}

// The opposite direction of the test before: our encoder writes the file, and independent programs
// check the stream structure, the tags, the properties and the decoded samples.
TEST(CompressedCodecs, OurOggFilesReadTheSameInTheOggToolsAndFfmpeg)
{
    struct Case
    {
        const char* extension;
        std::vector<const char*> tools;
        std::function<std::unique_ptr<files::BaseAudioEncoder>()> encoder;
        std::function<std::unique_ptr<files::BaseAudioDecoder>()> decoder;
        const char* track;           // the track number written
        const char* checker;         // checks the stream, no warning or error allowed
        const char* commentLister;   // lists the comments; empty: the checker does
        std::vector<const char*> checkerSays;
        // Opus is decoded at 48 kHz whatever the input rate, so its row expects 48000 although the
        // signal is fed in at 44100. The original rate survives only as information in the header,
        // which opusinfo prints.
        const char* probedRate;
        // Our decoded samples beside the other decoders' (interleaved, stereo).
        std::function<void(const std::string& path, const std::vector<float>& ours)> expectSamples;
    };
    const Case cases[] = {
        {"opus",
         {"opusinfo", "opusdec", "ffprobe", "ffmpeg"},
         [] { return opus(); },
         [] { return std::make_unique<files::OggOpusDecoder>(); },
         "6",
         "opusinfo",
         "",
         {"Original sample rate: 44100"},
         "48000",
         [](const std::string& path, const std::vector<float>& ours) {
             // 100003 frames at 44100 Hz correspond to about 108846.8 at 48 kHz. With the
             // tolerance of 1.0 both 108846 and 108847 pass, so either way of rounding is
             // accepted.
             EXPECT_NEAR(double(ours.size()) / 2.0, 100003.0 * 48000.0 / 44100.0, 1.0);
             // opusdec --float at 48 kHz, the pre-skip removed: the same samples.
             const auto theirs = floatsOf(run("opusdec --quiet --float --rate 48000 " + quoted(path) + " -").out);
             ASSERT_EQ(theirs.size(), ours.size());
             EXPECT_LT(maxDifference(theirs, ours), 1e-4);
             const auto viaFfmpeg = ffmpegSamples(path);
             ASSERT_EQ(viaFfmpeg.size(), ours.size());
             // ffmpeg's output is compared per channel by correlation and not by largest
             // difference, which asks for the same waveform without demanding nearly identical
             // sample values.
             for (int c = 0; c < 2; ++c)
             {
                 std::vector<float> a(ours.size() / 2), b(ours.size() / 2);
                 for (std::size_t i = 0; i < a.size(); ++i)
                 {
                     a[i] = ours[2 * i + std::size_t(c)];
                     b[i] = viaFfmpeg[2 * i + std::size_t(c)];
                 }
                 EXPECT_GT(correlation(a.data(), b.data(), (long long)a.size()), 0.999) << c;
             }
         }},
        {"ogg",
         {"ogginfo", "oggdec", "ffprobe", "ffmpeg", "sox", "vorbiscomment"},
         [] { return vorbis(50.0f); },
         [] { return std::make_unique<files::OggVorbisDecoder>(); },
         "5",
         "ogginfo",
         "vorbiscomment -l",
         {},
         "44100",
         [](const std::string& path, const std::vector<float>& ours) {
             // Vorbis keeps the input rate, so the length has to match exactly, unlike in the Opus
             // row.
             ASSERT_EQ(ours.size(), std::size_t(2 * 100003));
             for (const auto& [tool, samples] :
                  {std::pair{"ffmpeg", ffmpegSamples(path)}, std::pair{"sox", soxSamples(path)}})
             {
                 SCOPED_TRACE(tool);
                 ASSERT_EQ(samples.size(), ours.size());
                 EXPECT_LT(maxDifference(samples, ours), 1e-3);
             }
             // oggdec (16-bit): the same length and, to its resolution, the same samples.
             const std::string decoded = run("oggdec -Q -R -b 16 -e 0 -s 1 -o - " + quoted(path)).out;
             // Two bytes per sample, two channels and 100003 frames make 400012 bytes of raw audio
             // without a header. The loop below reads two bytes for each of our samples and
             // depends on this size.
             ASSERT_EQ(decoded.size(), std::size_t(2 * 2 * 100003));
             double worst = 0;
             for (std::size_t i = 0; i < ours.size(); ++i)
             {
                 int16_t v;
                 // Copied with memcpy because the bytes come from a string, which promises no
                 // int16_t alignment or type. The command asks oggdec for signed little-endian
                 // samples, so the result is right on a little-endian host.
                 std::memcpy(&v, decoded.data() + 2 * i, 2);
                 worst = std::max(worst, std::fabs(v / 32768.0 - ours[i]));
             }
             // Two steps of the 16-bit scale leave room for oggdec's rounding and for a small
             // difference between the decoders.
             EXPECT_LT(worst, 2.0 / 32768.0);
         }},
    };
    // The odd length is deliberate for the checks: 100003 is no multiple of the 4000-frame blocks
    // it is written in, so the encoder has to handle a short remainder and record the exact end.
    const audio::Signal32 signal = sineSignal(2, 100003, 44100.0);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.extension);
        if (!haveEach(c.tools))
            continue; // the failure names the missing program
        TempFolder folder(std::string("codec_ours_") + c.extension);
        const std::string path = folder.file(std::string("ours.") + c.extension);
        const auto encoder = c.encoder();
        const auto result = encodeToFile(*encoder, path, {2, 44100.0}, inBlocks(signal, 4000), [&](files::BaseAudioEncoder& e) {
            e.setProperty(md::Title, Variant(std::string("Our Title")), true);
            e.setProperty(md::TrackNumber, Variant(std::string(c.track)), true);
        });
        ASSERT_TRUE(result.closed);

        const ToolResult info = run(std::string(c.checker) + " " + quoted(path), true);
        EXPECT_EQ(info.status, 0) << info.out;
        // A checker may exit with 0 and still print complaints, so its text is searched as well as
        // its status.
        EXPECT_EQ(info.out.find("WARNING"), std::string::npos) << info.out;
        EXPECT_EQ(info.out.find("ERROR"), std::string::npos) << info.out;
        for (const char* line : c.checkerSays)
            EXPECT_NE(info.out.find(line), std::string::npos) << info.out;
        const std::string tags = *c.commentLister ? run(std::string(c.commentLister) + " " + quoted(path)).out : info.out;
        EXPECT_NE(tags.find("TITLE=Our Title"), std::string::npos) << tags;
        EXPECT_NE(tags.find(std::string("TRACKNUMBER=") + c.track), std::string::npos) << tags;

        auto probe = ffprobe(path);
        EXPECT_EQ(probe["streams.stream.0.channels"], "2");
        EXPECT_EQ(probe["streams.stream.0.sample_rate"], c.probedRate);
        EXPECT_EQ(probe["streams.stream.0.tags.TITLE"], "Our Title");
        // ffprobe reports the TRACKNUMBER comment under its own generic key "track", while TITLE
        // keeps the spelling it has in the file.
        EXPECT_EQ(probe["streams.stream.0.tags.track"], c.track);

        const auto decoder = c.decoder();
        ASSERT_TRUE(decoder->openFile(files::File(path)));
        c.expectSamples(path, interleave(readAll(*decoder)));
    }
}
