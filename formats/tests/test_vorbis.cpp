// Ogg Vorbis reading and writing: gapless round trips, fixed rate and
// quality, the bit-rate fallback, channel order, comments, reads at the end
// and seeking, a codebook refused at the start, warnings and write failures,
// and comments vorbiscomment wrote read here. The other broken input, files
// of oggenc, ffmpeg and sox, and ogginfo, vorbiscomment, ffmpeg, sox and
// oggdec as judges of the files written here are in the codecs' shared
// tables, test_compressed_codecs.cpp.

#include "formats/tests/CodecTestSupport.h"

#include "core/audio/NumberFormat.h"
#include "formats/BuiltInFileFormats.h"
#include "formats/FlacEncoder.h"
#include "formats/Metadata.h"
#include "formats/OggOpusEncoder.h"
#include "formats/OggVorbisChannelOrder.h"
#include "formats/OggVorbisDecoder.h"
#include "formats/OggVorbisEncoder.h"
#include "formats/OggVorbisSetupCheck.h"

#include <gtest/gtest.h>
#include <ogg/ogg.h>

#include <algorithm>
#include <tuple>

using namespace velk;
using namespace velk::codectest;
using audio::SpeakerId;
using files::OggVorbisDecoder;
using files::OggVorbisEncoder;
namespace md = velk::files::metadata;

namespace
{
using EncoderSetup = std::function<void(files::BaseAudioEncoder&)>;

// The returned callback keeps its own copy of percent, so it can run after this call has ended.
// FixedBitrate is switched off explicitly because an encoder without that property works at a
// fixed rate, as BitRateSettingsReachTheLibrary shows; setting Quality alone would not select
// quality mode.
EncoderSetup quality(float percent)
{
    return [percent](files::BaseAudioEncoder& e) {
        e.setProperty(OggVorbisEncoder::FixedBitrate, Variant(false), true);
        e.setProperty(OggVorbisEncoder::Quality, Variant(percent), true);
    };
}

// The rate is in thousands of bits per second: fixedRate(192) ends up as 192000 in the maximum,
// nominal and minimum fields of the identification header. Quality stays unset, so a test that
// expects the fallback from an unreachable rate sets it as well.
EncoderSetup fixedRate(int kbps)
{
    return [kbps](files::BaseAudioEncoder& e) {
        e.setProperty(OggVorbisEncoder::FixedBitrate, Variant(true), true);
        e.setProperty(OggVorbisEncoder::Bitrate, Variant(kbps), true);
    };
}

// A setup passed in replaces the default of 50 percent instead of adding to it, so a callback that
// sets just a title must call quality() itself, or the encoder starts in fixed-rate mode.
Encoded encodeVorbis(const audio::AudioFormat& format, const std::vector<audio::Signal32>& blocks,
                     const EncoderSetup& setup = quality(50.0f))
{
    OggVorbisEncoder encoder;
    return encodeToMemory(encoder, format, blocks, setup);
}

// Sets the checksum of every whole page.
void fixPageChecksums(Bytes& bytes)
{
    // Walks page by page from the front. A page is 27 fixed bytes, a table whose length is in byte
    // 26, and a body as long as the sum of that table: a table of 255, 255 and 10 gives a 30-byte
    // header and 520 bytes of body. The walk ends at bytes that do not start with OggS, or at a
    // page whose body runs past the end, which keeps its old checksum.
    std::size_t at = 0;
    while (at + 27 <= bytes.size() && std::memcmp(bytes.data() + at, "OggS", 4) == 0)
    {
        const std::size_t headerLength = 27 + bytes[at + 26];
        std::size_t bodyLength = 0;
        for (std::size_t i = 27; i < headerLength; ++i)
            bodyLength += bytes[at + i];
        if (at + headerLength + bodyLength > bytes.size())
            break;
        // The page refers to the buffer and owns nothing, so ogg_page_checksum_set writes the new
        // value straight into bytes. Tests that patch a payload need this step, or the Ogg layer
        // would drop the page before the Vorbis code sees the change.
        ogg_page page{bytes.data() + at, long(headerLength), bytes.data() + at + headerLength, long(bodyLength)};
        ogg_page_checksum_set(&page);
        at += headerLength + bodyLength;
    }
}

uint32_t le32(const Bytes& b, std::size_t at)
{
    // Least significant byte first, whatever the host order. at() throws on a file that is too
    // short, so a failed encode ends the test here rather than reading beyond the buffer.
    return uint32_t(b.at(at)) | uint32_t(b.at(at + 1)) << 8 | uint32_t(b.at(at + 2)) << 16
           | uint32_t(b.at(at + 3)) << 24;
}

// The identification header of the first page: (maximum, nominal, minimum)
// bit rate, and the page's serial number.
struct IdHeader
{
    int32_t maximum, nominal, minimum;
    uint32_t serial;
};

IdHeader idHeader(const Bytes& file)
{
    // The packet starts after the 27 fixed bytes and the segment table. With one segment that is
    // byte 28, and the three rates lie at bytes 44, 48 and 52. They are signed because zero or a
    // negative value means that no bound is set. The serial number belongs to the page header, so
    // its offset counts from the file start.
    const std::size_t packet = 27 + file.at(26);
    return {int32_t(le32(file, packet + 16)), int32_t(le32(file, packet + 20)), int32_t(le32(file, packet + 24)),
            le32(file, 14)};
}

// Each row of `decoded` against each row of `source`: the best match by correlation.
std::vector<int> matchRows(const audio::Signal32& decoded, const audio::Signal32& source, long long n)
{
    // The result has one entry for each decoded row: the index of the source row it resembles
    // most, or -1 when no correlation exceeds 0.5. The sign counts, so an inverted copy does not
    // match. An unchanged channel order gives 0, 1, 2 and so on, while swapped rows show up as
    // swapped indices.
    std::vector<int> match;
    for (int d = 0; d < decoded.getNumOfChannels(); ++d)
    {
        int best = -1;
        double bestCorrelation = 0.5;
        for (int s = 0; s < source.getNumOfChannels(); ++s)
        {
            const double r = correlation(decoded.getReadPointer(d), source.getReadPointer(s), n);
            if (r > bestCorrelation)
            {
                bestCorrelation = r;
                best = s;
            }
        }
        match.push_back(best);
    }
    return match;
}

// Very different tones per channel (told apart even after coding); a low
// one for the LFE channel, which the encoder low-passes.
audio::Signal32 distinctChannels(const audio::AudioFormat& format, int frames)
{
    return codectest::distinctChannels(format, frames, 150.0, 1.45, 45.0);
}
} // namespace

// Round trips -------------------------------------------------------------------

TEST(Vorbis, RoundTripsKeepLengthLevelAndShape)
{
    const std::vector<std::tuple<int, double, EncoderSetup>> cases = {
        {1, 44100.0, quality(50.0f)}, {2, 48000.0, quality(90.0f)}, {2, 44100.0, fixedRate(192)},
        {6, 48000.0, quality(40.0f)}, {2, 22050.0, quality(0.0f)},  {1, 8000.0, fixedRate(32)}};
    for (const auto& [channels, rate, setup] : cases)
    {
        SCOPED_TRACE(std::to_string(channels) + " ch at " + std::to_string(int(rate)));
        // The odd length makes the last block short: at 8000 Hz there are 10417 frames, written as
        // ten blocks of 1000 and one of 417, then read in steps of 999. An exact count coming back
        // shows that codec padding was cut off at the end.
        const int frames = int(rate * 1.3) + 17;
        const audio::Signal32 signal = distinctChannels({channels, rate}, frames);
        const auto encoded = encodeVorbis({channels, rate}, inBlocks(signal, 1000), setup);
        ASSERT_TRUE(encoded.started);
        EXPECT_TRUE(encoded.closed);
        EXPECT_TRUE(encoded.warnings.empty());

        OggVorbisDecoder decoder;
        ASSERT_TRUE(openBytes(decoder, encoded.bytes));
        EXPECT_EQ(decoder.getFormat(), audio::AudioFormat(channels, rate));
        EXPECT_EQ(decoder.getNumOfSourceSamples(), frames);
        EXPECT_EQ(decoder.getProperty<audio::NumberFormat>(md::SampleNumberFormat, audio::NumberFormat::Int8),
                  audio::NumberFormat::Int16);
        const auto decoded = readAll(decoder, 999);
        ASSERT_EQ(decoded.getNumOfSamples(), frames);
        for (int c = 0; c < channels; ++c)
        {
            EXPECT_GT(correlation(decoded.getReadPointer(c), signal.getReadPointer(c), frames), 0.98) << c;
            EXPECT_NEAR(rms(decoded.getReadPointer(c), frames) / rms(signal.getReadPointer(c), frames), 1.0, 0.2);
        }
    }
}

TEST(Vorbis, BitRateSettingsReachTheLibrary)
{
    const audio::Signal32 signal = sineSignal(2, 44100, 44100.0);
    const auto fixed = encodeVorbis({2, 44100.0}, {signal}, fixedRate(192));
    const IdHeader fixedHeader = idHeader(fixed.bytes);
    EXPECT_EQ(fixedHeader.maximum, 192000);
    EXPECT_EQ(fixedHeader.nominal, 192000);
    EXPECT_EQ(fixedHeader.minimum, 192000);
    EXPECT_EQ(fixedHeader.serial, 0u);

    // No fixed-rate property reads as fixed.
    const auto byDefault = encodeVorbis({2, 44100.0}, {signal}, [](files::BaseAudioEncoder& e) {
        e.setProperty(OggVorbisEncoder::Bitrate, Variant(96), true);
    });
    EXPECT_EQ(idHeader(byDefault.bytes).nominal, 96000);

    // Quality: no bounds, and a higher quality makes a larger file.
    const auto low = encodeVorbis({2, 44100.0}, {signal}, quality(10.0f));
    const auto high = encodeVorbis({2, 44100.0}, {signal}, quality(90.0f));
    EXPECT_LE(idHeader(high.bytes).maximum, 0);
    EXPECT_LE(idHeader(high.bytes).minimum, 0);
    EXPECT_LT(low.bytes.size(), high.bytes.size());
    EXPECT_EQ(idHeader(high.bytes).serial, 0u);

    // A fixed rate the library cannot reach: quality instead, with a warning.
    const auto fellBack = encodeVorbis({1, 8000.0}, {sineSignal(1, 8000, 8000.0)}, [](files::BaseAudioEncoder& e) {
        fixedRate(320)(e);
        e.setProperty(OggVorbisEncoder::Quality, Variant(30.0f), true);
    });
    ASSERT_TRUE(fellBack.started);
    EXPECT_EQ(fellBack.warnings, std::list<std::string>{OggVorbisEncoder::getBitrateFallbackWarning(320)});
    EXPECT_LE(idHeader(fellBack.bytes).minimum, 0);
    OggVorbisDecoder decoder;
    ASSERT_TRUE(openBytes(decoder, fellBack.bytes));
    EXPECT_EQ(readAll(decoder).getNumOfSamples(), 8000);

    // Settings the library refuses outright.
    for (const EncoderSetup& refused : {quality(std::nanf("")), fixedRate(0)})
    {
        OggVorbisEncoder encoder;
        refused(encoder);
        // With a rate of 0 the encoder could still fall back to quality, so an unusable quality is
        // set here too; then both routes fail, and not a byte may reach the stream.
        encoder.setProperty(OggVorbisEncoder::Quality, Variant(std::nanf("")), true);
        auto stream = std::make_shared<files::MemoryStream>();
        EXPECT_FALSE(encoder.createStreamEncoder(stream, {2, 44100.0}));
        EXPECT_EQ(stream->getLength(), 0);
        encoder.closeEncoder();
    }
    OggVorbisEncoder noRate;
    EXPECT_FALSE(noRate.createStreamEncoder(std::make_shared<files::MemoryStream>(), {2, 0.0}));
}

TEST(Vorbis, MultichannelFilesUseTheVorbisOrderBothWays)
{
    using enum SpeakerId;
    // Entry i names the source row for file channel i: file channel 1 is the centre, which is row
    // 2 in the default layout. getDecodedFormat fills its map the same way round, so with eight
    // channels file channel 3 goes to row 6.
    EXPECT_EQ(files::vorbis_order::getSourceChannels(audio::AudioFormat(6, 48000.0)),
              (std::vector<int>{0, 2, 1, 4, 5, 3})); // L C R LS RS LFE from L R C LFE LS RS
    EXPECT_EQ(files::vorbis_order::getSourceChannels(audio::AudioFormat(std::vector<SpeakerId>{C, R, L}, 48000.0)),
              (std::vector<int>{2, 0, 1}));
    std::vector<int> map;
    EXPECT_EQ(files::vorbis_order::getDecodedFormat(8, 48000.0, map), audio::AudioFormat(8, 48000.0));
    EXPECT_EQ(map, (std::vector<int>{0, 2, 1, 6, 7, 4, 5, 3}));
    // Seven channels are 6.1 in the file, not the default 7.0 layout.
    EXPECT_EQ(files::vorbis_order::getDecodedFormat(7, 48000.0, map).speakers,
              (std::vector<SpeakerId>{L, R, C, LFE, S, SL, SR}));

    for (int channels = 1; channels <= 8; ++channels)
    {
        SCOPED_TRACE(channels);
        const audio::Signal32 signal = distinctChannels({channels, 48000.0}, 24000);
        const auto encoded = encodeVorbis({channels, 48000.0}, {signal}, quality(60.0f));
        OggVorbisDecoder decoder;
        ASSERT_TRUE(openBytes(decoder, encoded.bytes));
        const auto decoded = readAll(decoder);
        std::vector<int> identity(static_cast<std::size_t>(channels));
        for (int c = 0; c < channels; ++c)
            identity[std::size_t(c)] = c;
        // Seven channels decode to a 6.1 layout whose rows need not line up with the 7.0 source,
        // so the identity check leaves them out.
        if (channels != 7)
        {
            EXPECT_EQ(matchRows(decoded, signal, 24000), identity);
        }
    }
}

TEST(Vorbis, CommentsAreWrittenAndReadBack)
{
    const std::vector<std::pair<int, std::string>> texts = {
        {md::Title, "T\xc3\xadtulo"}, {md::Artist, "A=B"},     {md::Album, "Album"},     {md::Genre, "Genre"},
        {md::PublicationDate, "1999"}, {md::Copyright, "(c)"}, {md::Description, "Desc"}, {md::Isrc, "XX0000000002"},
        {md::TrackNumber, "3/12"}};
    const auto encoded = encodeVorbis({2, 44100.0}, {sineSignal(2, 4410, 44100.0)}, [&](files::BaseAudioEncoder& e) {
        quality(50.0f)(e);
        for (const auto& [id, text] : texts)
            e.setProperty(id, Variant(text), true);
    });
    const std::string raw(encoded.bytes.begin(), encoded.bytes.end());
    EXPECT_NE(raw.find("TRACKNUMBER=3/12"), std::string::npos);
    EXPECT_LT(raw.find("TITLE="), raw.find("ARTIST="));
    OggVorbisDecoder decoder;
    ASSERT_TRUE(openBytes(decoder, encoded.bytes));
    for (const auto& [id, text] : texts)
        EXPECT_EQ(decoder.getProperty<std::string>(id, "missing"), text) << id;
}

// Reading and seeking -----------------------------------------------------------

TEST(Vorbis, SetupHeadersWithImpossibleCodebooksAreRefused)
{
    // A setup packet with one codebook (scalar lookup-free books).
    auto setup = [](uint32_t dimensions, const std::vector<int>& lengths) {
        Bytes packet = {5, 'v', 'o', 'r', 'b', 'i', 's'};
        uint64_t bit = 0;
        auto put = [&](uint32_t value, int count) {
            // Bits fill a byte from the lowest upwards, and a new byte is opened when the last one
            // is full, which is the packing Vorbis uses. That is why the 24-bit value 0x564342
            // comes out as the bytes 0x42, 0x43, 0x56, the text BCV.
            for (int i = 0; i < count; ++i, ++bit)
            {
                if (bit % 8 == 0)
                    packet.push_back(0);
                packet.back() |= uint8_t(((value >> i) & 1u) << (bit % 8));
            }
        };
        put(0, 8); // one book
        put(0x564342, 24);
        put(dimensions, 16);
        put(uint32_t(lengths.size()), 24);
        put(0, 1); // not ordered
        put(0, 1); // not sparse
        for (int length : lengths)
            put(uint32_t(length - 1), 5);
        put(0, 4); // no lookup
        return packet;
    };
    using files::vorbis_setup::checkSetupHeader;
    // Lengths are sound when they fill the code space exactly, that is, when the sum of 2^-length
    // is 1: 1, 2, 2 give 1/2 + 1/4 + 1/4. Three ones give 1.5, and 1, 2 give 0.75. A book with a
    // single entry is the exception and passes with length 1. A dimension of 0 is refused even
    // with good lengths.
    const std::vector<std::tuple<uint32_t, std::vector<int>, bool>> cases = {
        {1, {1, 2, 2}, true},        {4, {2, 2, 2, 2}, true}, {2, {1}, true}, // one entry of length 1
        {2, {3}, false},
        {0, {1, 2, 2}, false},       {1, {1, 1, 1}, false},   // over-full
        {1, {1, 2}, false},          {1, {2, 2, 2}, false},   // not complete
        {1, {1, 32, 32}, false}};
    for (const auto& [dimensions, lengths, sound] : cases)
    {
        // The last byte of the packet holds bits of the final lookup field in each of these cases,
        // so the check with one byte less sees a packet that ends inside its book.
        const Bytes packet = setup(dimensions, lengths);
        EXPECT_EQ(checkSetupHeader(packet.data(), packet.size()), sound) << dimensions << " " << lengths.size();
        // Cut short: never sound.
        EXPECT_FALSE(checkSetupHeader(packet.data(), packet.size() - 1));
    }
}

// The refusals, cuts and damage the compressed codecs share are one table in
// test_compressed_codecs.cpp; this one is Vorbis's own.
TEST(Vorbis, ACodebookOfDimensionZeroIsRefusedAtTheStart)
{
    // The library would divide by it while decoding.
    const auto encoded = encodeVorbis({2, 44100.0}, {sineSignal(2, 5 * 44100, 44100.0)});
    const Bytes& good = encoded.bytes;
    Bytes zeroDimension = good;
    const std::string text(good.begin(), good.end());
    const std::size_t setup = text.find("\x05vorbis");
    ASSERT_NE(setup, std::string::npos);
    ASSERT_EQ(text.substr(setup + 8, 3), "BCV");
    // The setup packet has 7 bytes of type and name, one of book count and three of BCV, so bytes
    // 11 and 12 are the 16-bit dimension of the first book. The checksums are set again afterwards
    // so that the refusal comes from the zero and not from a damaged page.
    zeroDimension[setup + 11] = 0;
    zeroDimension[setup + 12] = 0;
    fixPageChecksums(zeroDimension);
    OggVorbisDecoder zeroDecoder;
    EXPECT_FALSE(openBytes(zeroDecoder, zeroDimension));
    EXPECT_TRUE(files::vorbis_setup::checkSetupHeader(good.data() + setup, good.size() - setup));
}

// Codec settings and failures ----------------------------------------------------

TEST(Vorbis, FormatMakesCodecsWithItsSettings)
{
    files::OggFileFormat format;
    format.getSettings().setProperty(files::OggFileFormat::FixedBitrate, Variant(true), true);
    format.getSettings().setProperty(files::OggFileFormat::Bitrate, Variant(160), true);
    auto encoder = format.createAudioEncoder();
    ASSERT_NE(encoder, nullptr);
    // No setup callback is passed, so the 160 kbps can have come just from the settings of the
    // format object.
    const auto encoded = encodeToMemory(*encoder, {2, 44100.0}, {sineSignal(2, 44100, 44100.0)});
    EXPECT_EQ(idHeader(encoded.bytes).nominal, 160000);
    auto decoder = format.createAudioDecoder();
    ASSERT_NE(decoder, nullptr);
    ASSERT_TRUE(openBytes(*decoder, encoded.bytes));
    EXPECT_EQ(decoder->getNumOfSourceSamples(), 44100);
}

// Outside tools -----------------------------------------------------------------

TEST(VorbisInterop, CommentsOfVorbiscommentAreMatchedLoosely)
{
    VELK_NEED_TOOLS("sox", "oggenc", "vorbiscomment");
    TempFolder folder("vorbis_theirs");
    const std::string wav = folder.file("in.wav");
    ASSERT_EQ(run("sox -n -r 44100 -b 16 -c 2 " + quoted(wav) + " synth 2.345 sine 440 sine 660 vol 0.5").status, 0);
    const std::string path = folder.file("oggenc.ogg");
    ASSERT_EQ(run("oggenc -Q -q 4 -t 'Their Title' -N 9 -o " + quoted(path) + " " + quoted(wav)).status, 0);

    // Names in any case, TRACK as well as TRACKNUMBER, "=" inside values.
    ASSERT_EQ(run("vorbiscomment -w -t 'Title=mixed' -t 'track=4' -t 'artist=a=b' -t 'ENCODER=x' " + quoted(path))
                  .status,
              0);
    // The -w option replaced the comments oggenc had written, so Their Title must be gone. The
    // artist is split at its first equals sign, which leaves a=b as the value.
    OggVorbisDecoder decoder;
    ASSERT_TRUE(decoder.openFile(files::File(path)));
    EXPECT_EQ(decoder.getProperty<std::string>(md::Title, ""), "mixed");
    EXPECT_EQ(decoder.getProperty<std::string>(md::TrackNumber, ""), "4");
    EXPECT_EQ(decoder.getProperty<std::string>(md::Artist, ""), "a=b");
}
