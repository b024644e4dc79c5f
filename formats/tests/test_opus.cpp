// Ogg Opus reading and writing: 48 kHz output whatever the input rate,
// gapless lengths, the encoder controls, channel order and tags. Broken
// input, the files of opusenc and ffmpeg, and opusinfo, opusdec and ffmpeg
// as judges of the files written here are in the codecs' shared tables,
// test_compressed_codecs.cpp.

#include "formats/tests/CodecTestSupport.h"

#include "formats/BuiltInFileFormats.h"
#include "formats/Metadata.h"
#include "formats/OggOpusDecoder.h"
#include "formats/OggOpusEncoder.h"
#include "formats/OggVorbisEncoder.h"

#include <gtest/gtest.h>
#include <opus.h>

#include <algorithm>
#include <tuple>

using namespace velk;
using namespace velk::codectest;
using audio::SpeakerId;
using files::OggOpusDecoder;
using files::OggOpusEncoder;
namespace md = velk::files::metadata;

namespace
{
using EncoderSetup = std::function<void(files::BaseAudioEncoder&)>;

// Each call gets an encoder of its own, so settings and warnings from one case cannot reach the
// next. An empty setup leaves the encoder at its defaults.
Encoded encodeOpus(const audio::AudioFormat& format, const std::vector<audio::Signal32>& blocks,
                   const EncoderSetup& setup = {})
{
    OggOpusEncoder encoder;
    return encodeToMemory(encoder, format, blocks, setup);
}

// Tones told apart per channel; a low one on LFE channels.
audio::Signal32 distinctChannels(const audio::AudioFormat& format, int frames)
{
    // The qualified name is needed: the two-argument function around it hides the shared one of
    // the same name, and an unqualified call with five arguments would not compile.
    return codectest::distinctChannels(format, frames, 200.0, 1.4, 60.0);
}

// The correlation of decoded channel c with source channel c, the decoded
// audio being late by the codec's delay at most: best over small lags.
double alignedCorrelation(const float* decoded, const float* source, long long n, long long stride = 1)
{
    // Correlation cannot fall below -1, so the first lag tried replaces this start value or equals
    // it.
    double best = -1;
    // Lags run forward only, because the decoded audio can be late but not early. Each lag drops
    // as many samples from the count, so with n = 1000 and lag 8 the decoded side is read from 8
    // to 999 and never past n. Both channels must therefore hold at least n samples.
    for (int lag = 0; lag <= 8; ++lag)
        best = std::max(best, correlation(decoded + lag * stride, source, n - lag, stride));
    return best;
}
} // namespace

// Round trips -------------------------------------------------------------------

TEST(Opus, DecodesAt48kHzWithTheInputLength)
{
    // Channels, input rate and kb/s. The rates of 44100 and 16000 force a conversion, since Opus
    // files play back at 48 kHz.
    const std::vector<std::tuple<int, double, int>> cases = {
        {1, 48000.0, 64}, {2, 48000.0, 128}, {2, 44100.0, 160}, {1, 44100.0, 96}, {6, 48000.0, 256}, {2, 16000.0, 48}};
    for (const auto& [channels, rate, kbps] : cases)
    {
        SCOPED_TRACE(std::to_string(channels) + " ch at " + std::to_string(int(rate)));
        // One and a half seconds and 11 frames: at 48 kHz that is 72011, which is not a multiple
        // of the shortest Opus frame of 120 samples (72011 = 600 * 120 + 11). The last packet is
        // thus partly padding, and the exact length comes back only if the end of the stream is
        // trimmed.
        const int frames = int(rate * 1.5) + 11;
        const audio::Signal32 signal = distinctChannels({channels, rate}, frames);
        // Blocks of 1111 frames match no Opus frame size, so samples have to be carried over from
        // one write to the next. A sample lost or doubled at a block's edge would show in the
        // length or the correlation below.
        const auto encoded = encodeOpus({channels, rate}, inBlocks(signal, 1111), [kbps](files::BaseAudioEncoder& e) {
            e.setProperty(OggOpusEncoder::Bitrate, Variant(kbps), true);
        });
        ASSERT_TRUE(encoded.started);
        EXPECT_TRUE(encoded.closed);
        EXPECT_TRUE(encoded.warnings.empty());

        OggOpusDecoder decoder;
        ASSERT_TRUE(openBytes(decoder, encoded.bytes));
        EXPECT_EQ(decoder.getFormat(), audio::AudioFormat(channels, 48000.0));
        // Widened before the product: 72011 * 48000 is about 3.5 thousand million, too much for a
        // 32-bit int. The division rounds down, so 66161 frames at 44100 Hz, exactly 72011.97 at
        // 48 kHz, become 72011. The tolerance of one frame also accepts 72012.
        const long long expected = (long long)frames * 48000 / (long long)rate;
        EXPECT_NEAR(double(decoder.getNumOfSourceSamples()), double(expected), 1.0);
        // Opus is a lossy codec and its stream names no sample number format, so the property has
        // to be absent rather than hold a guess.
        EXPECT_FALSE(decoder.hasProperty(md::SampleNumberFormat));
        // Reading to the end in steps of 1000 checks that the announced length is the number of
        // samples really delivered.
        const auto decoded = readAll(decoder, 1000);
        EXPECT_EQ(decoded.getNumOfSamples(), decoder.getNumOfSourceSamples());
        // Waveforms are compared only where input and output share a rate. After a rate conversion
        // sample i of one no longer belongs to sample i of the other, so those cases compare
        // loudness alone, each side over its own number of frames.
        if (rate == 48000.0)
            for (int c = 0; c < channels; ++c)
            {
                // The last 100 frames are left out of the comparison, which also keeps the lagged
                // reads well inside both signals.
                EXPECT_GT(alignedCorrelation(decoded.getReadPointer(c), signal.getReadPointer(c), frames - 100), 0.97)
                    << c;
                EXPECT_NEAR(rms(decoded.getReadPointer(c), frames) / rms(signal.getReadPointer(c), frames), 1.0, 0.1);
            }
        else
            for (int c = 0; c < channels; ++c)
                EXPECT_NEAR(rms(decoded.getReadPointer(c), expected) / rms(signal.getReadPointer(c), frames), 1.0, 0.1);
    }
}

TEST(Opus, SettingsBecomeEncoderControls)
{
    // Encodes one second with the given setup and returns the controls in force. Two fields are
    // replaced by what the finished file shows: the mapping family from its header and the bit
    // rate from its size.
    auto controlsFor = [](const audio::AudioFormat& format, const EncoderSetup& setup) {
        OggOpusEncoder encoder;
        // Calling an empty std::function throws, and the defaults are tested with an empty one.
        if (setup)
            setup(encoder);
        auto stream = std::make_shared<files::MemoryStream>();
        EXPECT_TRUE(encoder.createStreamEncoder(stream, format));
        // What libopus holds, not our record of what we asked for; the bit rate
        // as the size of one second of audio implies it.
        const int rate = int(format.sampleRate);
        // As many frames as the sample rate, so exactly one second: the file's size in bits is
        // then directly its bit rate. Each channel gets a multiple of the first one's frequency.
        audio::Signal32 tone(format.getNumOfChannels(), rate);
        for (int c = 0; c < tone.getNumOfChannels(); ++c)
            for (int i = 0; i < tone.getNumOfSamples(); ++i)
                tone.getWritePointer(c)[i] = float(0.3 * std::sin(0.05 * (c + 1) * i));
        encoder.write(tone);
        auto controls = encoder.queryLibraryControls();
        encoder.closeEncoder();
        // The mapping family is byte 18 of the identification header.
        const auto bytes = stream->toVector();
        // The offset counts from the signature: 8 bytes of "OpusHead", 1 version, 1 channel count,
        // 2 pre-skip, 4 input rate and 2 gain come to 18. Searching for the text avoids having to
        // know the length of the Ogg page header before it.
        const std::string head = "OpusHead";
        const auto at = std::search(bytes.begin(), bytes.end(), head.begin(), head.end());
        EXPECT_TRUE(at != bytes.end() && bytes.end() - at > 18);
        // Tested again because a failed EXPECT does not stop the function, and at[18] would then
        // read past the end.
        if (at != bytes.end() && bytes.end() - at > 18)
            controls.mappingFamily = at[18];
        // For example, 12000 bytes for the one second give 96000 bits per second. The figure
        // includes the container's own bytes.
        controls.bitrate = int(bytes.size() * 8);
        std::list<std::string> warnings;
        encoder.getWarnings(warnings);
        EXPECT_TRUE(warnings.empty());
        return controls;
    };
    const auto defaults = controlsFor({2, 48000.0}, {});
    EXPECT_EQ(defaults.application, OPUS_APPLICATION_AUDIO);
    EXPECT_EQ(defaults.complexity, 10);
    EXPECT_EQ(defaults.vbr, 1);
    EXPECT_EQ(OggOpusEncoder().getControls().bitrate, 0); // nothing asked before a file is made
    EXPECT_EQ(defaults.lsbDepth, 24);
    EXPECT_EQ(defaults.signal, OPUS_AUTO);
    // Family 0 is the plain mono and stereo mapping. More channels, up to eight, need family 1,
    // which the six-channel case below expects.
    EXPECT_EQ(defaults.mappingFamily, 0);

    const auto set = controlsFor({6, 48000.0}, [](files::BaseAudioEncoder& e) {
        e.setProperty(OggOpusEncoder::Bitrate, Variant(96), true);
        e.setProperty(OggOpusEncoder::Complexity, Variant(3), true);
        e.setProperty(OggOpusEncoder::Vbr, Variant(false), true);
        e.setProperty(OggOpusEncoder::BitDepth, Variant(16), true);
        e.setProperty(OggOpusEncoder::Signal, Variant(OggOpusEncoder::SignalType::Voice), true);
    });
    // Constant rate: the pre-skip, the padded last packet, headers and pages add
    // up to about a tenth; another rate step (64 or 128 kb/s) lies far outside.
    EXPECT_GE(set.bitrate, 96000);
    // The upper limit is 110400, so a file made at 128 kb/s fails here, and one at 64 kb/s fails
    // the lower limit.
    EXPECT_LE(set.bitrate, 96000 * 1.15);
    EXPECT_EQ(set.complexity, 3);
    EXPECT_EQ(set.vbr, 0);
    EXPECT_EQ(set.lsbDepth, 16);
    EXPECT_EQ(set.signal, OPUS_SIGNAL_VOICE);
    EXPECT_EQ(set.mappingFamily, 1);
    EXPECT_EQ(controlsFor({1, 48000.0}, [](files::BaseAudioEncoder& e) {
                  e.setProperty(OggOpusEncoder::Signal, Variant(OggOpusEncoder::SignalType::Music), true);
              }).signal,
              OPUS_SIGNAL_MUSIC);
    // A value of the wrong type leaves the signal type on automatic, and quietly so: controlsFor
    // also expects that there are no warnings.
    EXPECT_EQ(controlsFor({1, 48000.0}, [](files::BaseAudioEncoder& e) {
                  e.setProperty(OggOpusEncoder::Signal, Variant(2), true); // an int, not the enumeration
              }).signal,
              OPUS_AUTO);

    // The bit rate is honoured: a constant-rate file has the size it implies.
    for (int kbps : {32, 64, 128})
    {
        // At a constant rate the size does not depend on what is encoded, so a sine will do. Four
        // seconds make the headers and the padded last packet small beside the audio, which allows
        // a tighter limit than the one-second file above.
        const audio::Signal32 noise = sineSignal(2, 48000 * 4, 48000.0);
        const auto encoded = encodeOpus({2, 48000.0}, {noise}, [kbps](files::BaseAudioEncoder& e) {
            e.setProperty(OggOpusEncoder::Bitrate, Variant(kbps), true);
            e.setProperty(OggOpusEncoder::Vbr, Variant(false), true);
        });
        // For 64 kb/s this is 64000 / 8 * 4 = 32000 bytes, give or take 2560.
        EXPECT_NEAR(double(encoded.bytes.size()), kbps * 1000.0 / 8.0 * 4.0, kbps * 1000.0 / 8.0 * 4.0 * 0.08)
            << kbps;
    }

    // Refused settings keep the library's default and are reported.
    OggOpusEncoder refused;
    // Out of the library's ranges: complexity ends at 10, the bit depth at 24, and a bit rate has
    // to be positive.
    refused.setProperty(OggOpusEncoder::Complexity, Variant(11), true);
    refused.setProperty(OggOpusEncoder::Bitrate, Variant(0), true);
    refused.setProperty(OggOpusEncoder::BitDepth, Variant(30), true);
    // A refused setting must not stop the encoding: the file is still created, written and closed,
    // and the refusals show up only as warnings.
    ASSERT_TRUE(refused.createStreamEncoder(std::make_shared<files::MemoryStream>(), {2, 48000.0}));
    refused.write(sineSignal(2, 4800));
    EXPECT_TRUE(refused.closeEncoder());
    std::list<std::string> warnings;
    refused.getWarnings(warnings);
    // Comparing lists also checks the order and that no warning comes twice.
    EXPECT_EQ(warnings, (std::list<std::string>{OggOpusEncoder::getRefusedSettingWarning("Complexity"),
                                                 OggOpusEncoder::getRefusedSettingWarning("Bitrate (kbps)"),
                                                 OggOpusEncoder::getRefusedSettingWarning("Bit depth (LSB depth)")}));

    // What the library cannot carry at all.
    for (const audio::AudioFormat& format : {audio::AudioFormat(9, 48000.0), audio::AudioFormat(2, 0.0),
                                             audio::AudioFormat(0, 48000.0)})
    {
        // Nine channels are one more than mapping family 1 allows, and a rate or channel count of
        // zero describes no audio. Each is refused before the first byte, so the stream stays
        // empty.
        OggOpusEncoder encoder;
        auto stream = std::make_shared<files::MemoryStream>();
        EXPECT_FALSE(encoder.createStreamEncoder(stream, format)) << format.getNumOfChannels();
        EXPECT_EQ(stream->getLength(), 0);
    }
}

TEST(Opus, MultichannelFilesUseTheVorbisOrderBothWays)
{
    for (int channels = 1; channels <= 8; ++channels)
    {
        if (channels == 7)
            continue; // 6.1 in the file: no default layout of the system
        SCOPED_TRACE(channels);
        const audio::AudioFormat format(channels, 48000.0);
        // Every channel carries its own tone, so a channel that lands in the wrong place
        // correlates poorly with its source and fails. Equal signals would hide a swap.
        const audio::Signal32 signal = distinctChannels(format, 24000);
        const auto encoded = encodeOpus(format, {signal}, [channels](files::BaseAudioEncoder& e) {
            // The rate grows with the channels, 128 kb/s for two and 512 for eight, so that poor
            // quality is not mistaken for a wrong order.
            e.setProperty(OggOpusEncoder::Bitrate, Variant(64 * channels), true);
        });
        OggOpusDecoder decoder;
        ASSERT_TRUE(openBytes(decoder, encoded.bytes));
        // Must hold before the loop below, which takes a pointer for each of the expected
        // channels.
        ASSERT_EQ(decoder.getFormat(), format);
        const auto decoded = readAll(decoder);
        for (int c = 0; c < channels; ++c)
            EXPECT_GT(alignedCorrelation(decoded.getReadPointer(c), signal.getReadPointer(c), 23000), 0.9) << c;
    }
}

TEST(Opus, TagsAreWrittenAndReadBack)
{
    // Two values are chosen for their edge cases. The title holds a two-byte UTF-8 character. The
    // artist contains the sign that parts name from value in a Vorbis comment, so only a split at
    // the first "=" gives back "A=B".
    const std::vector<std::pair<int, std::string>> texts = {
        {md::Title, "T\xc3\xadtulo"}, {md::Artist, "A=B"},     {md::Album, "Album"},      {md::Genre, "Genre"},
        {md::PublicationDate, "1999"}, {md::Copyright, "(c)"}, {md::Description, "Desc"}, {md::Isrc, "XX0000000003"},
        {md::TrackNumber, "2"}};
    const auto encoded = encodeOpus({2, 48000.0}, {sineSignal(2, 4800)}, [&](files::BaseAudioEncoder& e) {
        for (const auto& [id, text] : texts)
            e.setProperty(id, Variant(text), true);
        e.setProperty(md::Client, Variant(std::string("not a tag")), true);
    });
    // Looks into the file's bytes without the decoder, since an encoder and a decoder sharing the
    // same wrong tag name would still agree with each other.
    const std::string raw(encoded.bytes.begin(), encoded.bytes.end());
    EXPECT_NE(raw.find("TRACKNUMBER=2"), std::string::npos);
    EXPECT_EQ(raw.find("not a tag"), std::string::npos);
    OggOpusDecoder decoder;
    // The fallback "missing" equals none of the texts, so a lost tag cannot pass.
    ASSERT_TRUE(openBytes(decoder, encoded.bytes));
    for (const auto& [id, text] : texts)
        EXPECT_EQ(decoder.getProperty<std::string>(id, "missing"), text) << id;

    // An empty file (no write at all) is a valid, empty stream.
    OggOpusEncoder empty;
    auto emptyStream = std::make_shared<files::MemoryStream>();
    ASSERT_TRUE(empty.createStreamEncoder(emptyStream, {2, 48000.0}));
    EXPECT_TRUE(empty.closeEncoder());
    OggOpusDecoder emptyDecoder;
    // Opening succeeds only if the headers are written even though no audio ever arrived.
    ASSERT_TRUE(openBytes(emptyDecoder, emptyStream->toVector()));
    EXPECT_EQ(emptyDecoder.getNumOfSourceSamples(), 0);

    // Without any: only the library's own tags.
    const auto bare = encodeOpus({1, 48000.0}, {sineSignal(1, 4800)});
    OggOpusDecoder bareDecoder;
    ASSERT_TRUE(openBytes(bareDecoder, bare.bytes));
    // The tags the library adds by itself must not surface as properties of the file.
    EXPECT_TRUE(bareDecoder.getValues().empty());
}

// Codec settings and failures ----------------------------------------------------

TEST(Opus, FormatMakesCodecsWithItsSettings)
{
    files::OpusFileFormat format;
    format.getSettings().setProperty(files::OpusFileFormat::Bitrate, Variant(48), true);
    format.getSettings().setProperty(files::OpusFileFormat::SignalType, Variant(files::OggOpusSignalType::Music), true);
    // The factory returns a base pointer, and getControls needs the concrete encoder.
    auto encoder = std::dynamic_pointer_cast<OggOpusEncoder>(format.createAudioEncoder());
    ASSERT_NE(encoder, nullptr);
    const auto encoded = encodeToMemory(*encoder, {1, 44100.0}, {sineSignal(1, 44100, 44100.0)});
    // The setting is in kb/s and the control in bits per second, so 48 becomes 48000. The record
    // can still be read after the encoding has ended.
    EXPECT_EQ(encoder->getControls().bitrate, 48000);
    EXPECT_EQ(encoder->getControls().signal, OPUS_SIGNAL_MUSIC);
    auto decoder = format.createAudioDecoder();
    ASSERT_NE(decoder, nullptr);
    ASSERT_TRUE(openBytes(*decoder, encoded.bytes));
    EXPECT_EQ(decoder->getFormat(), audio::AudioFormat(1, 48000.0));
    // 44100 frames at 44100 Hz are one second, which is 48000 frames at the output rate.
    EXPECT_EQ(decoder->getNumOfSourceSamples(), 48000);
}
