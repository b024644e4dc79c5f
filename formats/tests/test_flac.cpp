// FLAC reading and writing: lossless round trips at every width, rounding
// and clipping, comments both ways, seeking and short reads, streams without
// a stated length, checksum and damage reports, warnings (broken input is
// refused in the codecs' shared table, test_compressed_codecs.cpp); and the outside tools (flac, metaflac, ffmpeg, sox) as judges of
// the files written here and as writers of files read here.

#include "formats/tests/CodecTestSupport.h"

#include "core/Localization.h"
#include "core/audio/NumberFormat.h"
#include "formats/BuiltInFileFormats.h"
#include "formats/FlacDecoder.h"
#include "formats/FlacEncoder.h"
#include "formats/Metadata.h"
#include "formats/WaveDecoder.h"
#include "formats/WaveEncoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <tuple>

using namespace velk;
using namespace velk::codectest;
using audio::NumberFormat;
using files::FlacDecoder;
using files::FlacEncoder;
namespace md = velk::files::metadata;

namespace
{
// An output stream that forwards to memory but cannot seek (a pipe).
class PipeStream : public files::OutputStream
{
public:
    // Data goes straight into the memory stream, whose own position therefore counts the bytes
    // written, and getPosition can answer although seeking is refused.
    int write(const void* data, int count) override { return m_memory.write(data, count); }
    // A writer that cannot move back cannot return to STREAMINFO once the audio is written, so the
    // total sample count there stays 0. StreamWithoutStatedLengthIsCountedAndSeekable depends on
    // this.
    bool setPosition(long long) override { return false; }
    long long getPosition() const override { return m_memory.getPosition(); }
    bool canSeek() const override { return false; }
    // The memory is left alone on closing, so bytes() can still be called after the encoder has
    // closed the stream.
    bool close() override { return true; }
    Bytes bytes() const { return m_memory.toVector(); }

private:
    files::MemoryStream m_memory;
};

// Any width other than 8 or 16 becomes Int24. Eight bits map to UInt8, the same number format the
// decoder is expected to report for an 8 bit file.
audio::NumberFormat numberFormatForBits(int bits)
{
    return bits == 8 ? NumberFormat::UInt8 : bits == 16 ? NumberFormat::Int16 : NumberFormat::Int24;
}

// The encoder lives only for this call and its warnings come back in the result. A test that has
// to ask the encoder something afterwards must build its own and call encodeToMemory directly.
Encoded encodeFlac(const audio::AudioFormat& format, int bits, const std::vector<audio::Signal32>& blocks,
                   const std::function<void(files::BaseAudioEncoder&)>& setup = {})
{
    FlacEncoder encoder;
    encoder.setProperty(md::SampleNumberFormat, Variant(numberFormatForBits(bits)), true);
    return encodeToMemory(encoder, format, blocks, setup);
}

// Blocks of uneven sizes cut from one signal.
std::vector<audio::Signal32> cut(const audio::Signal32& all, const std::vector<int>& sizes)
{
    // The sizes may add up to less than the signal, which leaves its tail out, but must not exceed
    // it, because the copy below does not check the length. For example 1 + 4095 + 4096 + 1815
    // uses exactly 10007 samples.
    std::vector<audio::Signal32> blocks;
    int at = 0;
    for (int size : sizes)
    {
        audio::Signal32 block(all.getNumOfChannels(), size);
        // Channels are stored separately, so each one is copied from the same offset `at`, which
        // moves on only after the whole block is done.
        for (int c = 0; c < all.getNumOfChannels(); ++c)
            std::memcpy(block.getWritePointer(c), all.getReadPointer(c) + at, sizeof(float) * std::size_t(size));
        blocks.push_back(block);
        at += size;
    }
    return blocks;
}

// The metadata blocks of a FLAC file: (type, offset of the payload, length).
struct MetaBlock
{
    // The low seven bits of the block header's first byte: 0 is STREAMINFO, 4 is VORBIS_COMMENT.
    int type;
    // Counted from the start of the file and already past the block's own four byte header.
    std::size_t payload;
    std::size_t length;
    bool last;
};

// Walks the chain of headers until a block carries the last flag or fewer than four bytes remain.
// Lengths are taken as stated, so callers pass complete files. STREAMINFO is 34 bytes long: its
// header is at 4, its payload at 8 and the next header at 42.
std::vector<MetaBlock> metadataBlocks(const Bytes& file)
{
    std::vector<MetaBlock> blocks;
    // The first four bytes are the "fLaC" marker.
    std::size_t at = 4;
    while (at + 4 <= file.size())
    {
        const bool last = (file[at] & 0x80) != 0;
        // Block lengths are 24 bits, high byte first: 00 00 22 gives 34. The numbers inside a
        // comment block run the other way and need le32.
        const std::size_t length = (std::size_t(file[at + 1]) << 16) | (std::size_t(file[at + 2]) << 8) | file[at + 3];
        blocks.push_back({file[at] & 0x7F, at + 4, length, last});
        at += 4 + length;
        if (last)
            break;
    }
    return blocks;
}

// Each byte is widened to unsigned before shifting, so a high byte of 0x80 or more does not run
// into the sign bit. The caller makes sure that four bytes exist at `at`.
uint32_t le32(const Bytes& b, std::size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// The comments of the file's VORBIS_COMMENT block, as written.
std::vector<std::string> commentsOf(const Bytes& file)
{
    std::vector<std::string> comments;
    for (const MetaBlock& block : metadataBlocks(file))
    {
        if (block.type != 4)
            continue;
        std::size_t at = block.payload;
        // The vendor length is read at the old position, then the length field and the text are
        // skipped together: a vendor of "test" moves `at` by 8.
        at += 4 + le32(file, at); // vendor
        const uint32_t count = le32(file, at);
        at += 4;
        for (uint32_t i = 0; i < count; ++i)
        {
            const uint32_t length = le32(file, at);
            // Built from pointer and length, so a zero byte inside an entry is kept and does not
            // end the text.
            comments.emplace_back(reinterpret_cast<const char*>(file.data() + at + 4), length);
            at += 4 + length;
        }
    }
    // A file without a comment block gives an empty list, not an error.
    return comments;
}

// The file with a VORBIS_COMMENT block holding exactly these entries in place
// of its own metadata after STREAMINFO.
Bytes withComments(const Bytes& file, const std::vector<std::string>& entries)
{
    const auto blocks = metadataBlocks(file);
    const MetaBlock& info = blocks.at(0);
    // Audio begins where the last metadata block ends, so whatever stood between STREAMINFO and
    // the first frame, padding or old comments, is dropped.
    const std::size_t audioStart = blocks.back().payload + blocks.back().length;
    // Keeps the marker and the whole STREAMINFO block. The total and the MD5 sum in it remain
    // valid because the audio is copied unchanged.
    Bytes out(file.begin(), file.begin() + std::ptrdiff_t(info.payload + info.length));
    out[4] &= 0x7F; // STREAMINFO is no longer last
    Bytes payload;
    payload.reserve(1024);
    // Comment blocks store their counts and lengths low byte first, so this must mirror le32.
    auto put32 = [&payload](uint32_t v) {
        const uint8_t bytes[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        payload.insert(payload.end(), bytes, bytes + 4);
    };
    const std::string vendor = "test";
    put32(uint32_t(vendor.size()));
    payload.insert(payload.end(), vendor.begin(), vendor.end());
    put32(uint32_t(entries.size()));
    for (const std::string& entry : entries)
    {
        // The size counts embedded zero bytes too, which lets a test store an entry with a zero in
        // the middle.
        put32(uint32_t(entry.size()));
        payload.insert(payload.end(), entry.begin(), entry.end());
    }
    // 0x80 marks the block as the last one, and audio has to follow it directly. The length goes
    // high byte first, unlike the values written by put32.
    const uint8_t header[4] = {0x80 | 4, uint8_t(payload.size() >> 16), uint8_t(payload.size() >> 8),
                               uint8_t(payload.size())};
    out.insert(out.end(), header, header + 4);
    out.insert(out.end(), payload.begin(), payload.end());
    out.insert(out.end(), file.begin() + std::ptrdiff_t(audioStart), file.end());
    return out;
}

// The total takes 36 bits: the low half of byte 13, then bytes 14 to 17, high byte first. For
// 30001 samples the last four are 00 00 75 31. Zero means that the length is not stated.
long long streamInfoTotal(const Bytes& file)
{
    const std::size_t p = metadataBlocks(file).at(0).payload;
    long long total = file[p + 13] & 0x0F;
    for (int i = 14; i < 18; ++i)
        total = (total << 8) | file[p + std::size_t(i)];
    return total;
}

// Headerless output holds nothing but interleaved samples, and asking for signed values makes 8
// bit files look like the wider ones, so intsToFloats can treat every width alike.
std::string intsRaw(const std::string& path)
{
    return run("flac -s -d -c --force-raw-format --endian=little --sign=signed " + quoted(path)).out;
}

// Little-endian signed integers of `bytes` width to floats.
std::vector<float> intsToFloats(const std::string& raw, int bytes)
{
    // The division drops an incomplete sample at the end.
    std::vector<float> out(raw.size() / std::size_t(bytes));
    // Full scale is a power of two, 32768 for two bytes, so even 24 bit integers turn into floats
    // exactly and can be compared with ==.
    const double scale = 1.0 / double(1ll << (8 * bytes - 1));
    for (std::size_t i = 0; i < out.size(); ++i)
    {
        int32_t v = 0;
        // The lowest byte comes first. Going through uint8_t keeps a negative char from filling
        // the upper bits with ones.
        for (int b = 0; b < bytes; ++b)
            v |= int32_t(uint8_t(raw[i * std::size_t(bytes) + std::size_t(b)])) << (8 * b);
        // Extends the sign: for two bytes FF FF the value 0x0000FFFF moves up to 0xFFFF0000 and
        // comes back down as -1. The left shift is done unsigned because a signed one could
        // overflow.
        v = int32_t(uint32_t(v) << (32 - 8 * bytes)) >> (32 - 8 * bytes);
        out[i] = float(v * scale);
    }
    return out;
}
} // namespace

// Round trips -------------------------------------------------------------------

TEST(Flac, LosslessRoundTripAtEveryWidthAndLayout)
{
    // Each row is channels, bits, sample rate and compression level.
    const std::vector<std::tuple<int, int, double, int>> cases = {
        {1, 8, 8000.0, 0},   {2, 16, 44100.0, 5}, {2, 24, 96000.0, 8}, {6, 24, 48000.0, 5},
        {8, 16, 48000.0, 3}, {3, 8, 22050.0, 1},  {1, 24, 192000.0, 8}};
    for (const auto& [channels, bits, rate, level] : cases)
    {
        SCOPED_TRACE(std::to_string(channels) + " ch, " + std::to_string(bits) + " bit");
        const audio::Signal32 signal = gridSignal(channels, 10007, bits, uint32_t(channels * bits));
        // The uneven blocks, beginning with a single sample, show that the result does not depend
        // on how the caller divides the signal.
        const auto encoded = encodeFlac({channels, rate}, bits, cut(signal, {1, 4095, 4096, 1815}),
                                        [&](files::BaseAudioEncoder& e) { e.setProperty(0, Variant(level), true); });
        ASSERT_TRUE(encoded.started);
        EXPECT_TRUE(encoded.closed);
        EXPECT_TRUE(encoded.warnings.empty());

        FlacDecoder decoder;
        ASSERT_TRUE(openBytes(decoder, encoded.bytes));
        EXPECT_EQ(decoder.getFormat(), audio::AudioFormat(channels, rate));
        EXPECT_EQ(decoder.getNumOfSourceSamples(), 10007);
        EXPECT_EQ(decoder.getBitsPerSample(), bits);
        // Float64 is a fallback no case expects, so a decoder that does not set the property fails
        // here.
        EXPECT_EQ(decoder.getProperty<NumberFormat>(md::SampleNumberFormat, NumberFormat::Float64),
                  numberFormatForBits(bits));
        const auto decoded = readAll(decoder, 3000);
        ASSERT_EQ(decoded.getNumOfSamples(), 10007);
        // Zero difference is required, not a tolerance.
        EXPECT_EQ(maxDifference(decoded, signal), 0.0);
        std::list<std::string> warnings;
        decoder.getWarnings(warnings);
        EXPECT_TRUE(warnings.empty());
        // Asked only after readAll, since the sum can be compared only when every sample has been
        // decoded.
        EXPECT_FALSE(decoder.hasChecksumMismatch());
    }
}

TEST(Flac, SamplesRoundLikeTheOtherIntegerFormatsAndClippingIsReported)
{
    // 16 bits: full scale, just below, tiny negative (rounds to -1), halfway cases.
    audio::Signal32 block(1, 6);
    const float values[] = {1.0f, -1.0f, 0.99999f, -0.00002f, 1.5f / 32768.0f, -2.5f / 32768.0f};
    std::copy(std::begin(values), std::end(values), block.getWritePointer(0));
    const auto encoded = encodeFlac({1, 44100.0}, 16, {block});
    EXPECT_TRUE(encoded.warnings.empty()) << "1.0 does not clip";
    FlacDecoder decoder;
    ASSERT_TRUE(openBytes(decoder, encoded.bytes));
    const auto decoded = readAll(decoder);
    // Times 32768, the values are 32768, -32768, about 32767.67, -0.66, 1.5 and -2.5. The first
    // and third are held at 32767; the halves go to the even neighbour, giving 2 and -2.
    const int expected[] = {32767, -32768, 32767, -1, 2, -2};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(std::lround(decoded.getReadPointer(0)[i] * 32768.0f), expected[i]) << i;

    // The same floats give the same integers as the WAV writer at every width.
    audio::Signal32 noisy = sineSignal(2, 5000, 48000.0, 0, 0.9f);
    // Adds 0 to 6e-7 in steps slightly smaller than one 24 bit step (about 1.19e-7), so the second
    // channel falls at varied places between two integers and rounding matters even at the widest
    // format.
    for (int i = 0; i < 5000; ++i)
        noisy.getWritePointer(1)[i] += float(i % 7) * 1e-7f;
    for (int bits : {8, 16, 24})
    {
        const auto flac = encodeFlac({2, 48000.0}, bits, {noisy});
        files::WaveEncoder wave;
        wave.setProperty(md::SampleNumberFormat, Variant(numberFormatForBits(bits)), true);
        const auto wav = encodeToMemory(wave, {2, 48000.0}, {noisy});
        FlacDecoder fromFlac;
        files::WaveDecoder fromWav;
        ASSERT_TRUE(openBytes(fromFlac, flac.bytes));
        ASSERT_TRUE(openBytes(fromWav, wav.bytes));
        EXPECT_EQ(maxDifference(readAll(fromFlac), readAll(fromWav)), 0.0) << bits << " bits";
    }

    // Above full scale: clipped to the limits, warned about once.
    FlacEncoder encoder;
    // Made here and not through encodeFlac because the encoder is asked for its warnings a second
    // time below.
    encoder.setProperty(md::SampleNumberFormat, Variant(NumberFormat::Int24), true);
    audio::Signal32 loud(2, 3, 0.0f);
    // One sample too high in one channel and one too low in the other, written in two blocks: four
    // clipped samples must still give a single warning.
    loud.getWritePointer(1)[1] = 1.01f;
    loud.getWritePointer(0)[2] = -3.0f;
    const auto clipped = encodeToMemory(encoder, {2, 48000.0}, {loud, loud});
    ASSERT_EQ(clipped.warnings.size(), 1u);
    EXPECT_EQ(clipped.warnings.front(), files::BaseAudioEncoder::getClippingWarning());
    std::list<std::string> again;
    // encodeToMemory has already collected the warning, and collecting takes it off the encoder,
    // so a second request finds nothing.
    encoder.getWarnings(again);
    EXPECT_TRUE(again.empty());
    FlacDecoder clippedDecoder;
    ASSERT_TRUE(openBytes(clippedDecoder, clipped.bytes));
    const auto clippedSamples = readAll(clippedDecoder);
    // The integer range is lopsided: 1.01 ends one step below 1.0, while -3.0 reaches exactly
    // -1.0.
    EXPECT_FLOAT_EQ(clippedSamples.getReadPointer(1)[1], 8388607.0f / 8388608.0f);
    EXPECT_FLOAT_EQ(clippedSamples.getReadPointer(0)[2], -1.0f);
}

TEST(Flac, EncoderRefusesWhatFlacCannotStore)
{
    // Each row breaks one limit and keeps the other two values valid. FLAC holds 1 to 8 channels,
    // and its 20 bit sample rate field cannot hold 2000000.
    const std::vector<std::tuple<NumberFormat, int, double>> refused = {
        {NumberFormat::Int32, 2, 44100.0},   {NumberFormat::Float32, 2, 44100.0}, {NumberFormat::Float64, 2, 44100.0},
        {NumberFormat(17), 2, 44100.0},      {NumberFormat::Int16, 0, 44100.0},   {NumberFormat::Int16, 9, 44100.0},
        {NumberFormat::Int16, 2, 0.0},       {NumberFormat::Int16, 2, 2000000.0}};
    for (const auto& [numberFormat, channels, rate] : refused)
    {
        FlacEncoder encoder;
        encoder.setProperty(md::SampleNumberFormat, Variant(numberFormat), true);
        auto stream = std::make_shared<files::MemoryStream>();
        EXPECT_FALSE(encoder.createStreamEncoder(stream, {channels, rate}))
            << int(numberFormat) << " " << channels << " " << rate;
        // The refusal must come before the first byte, so not even the marker is in the stream.
        EXPECT_EQ(stream->getLength(), 0);
        // Closing an encoder that never started has to return normally; its result does not matter
        // here.
        encoder.closeEncoder();
    }
    // A text of the wrong type is a programming error.
    FlacEncoder encoder;
    // setProperty takes the number without complaint. The type is noticed when the encoder starts,
    // and that gives an exception, not the plain false of the refusals above.
    encoder.setProperty(md::Title, Variant(42), true);
    EXPECT_THROW(encoder.createStreamEncoder(std::make_shared<files::MemoryStream>(), {2, 44100.0}),
                 std::runtime_error);
}

// Comments ----------------------------------------------------------------------

TEST(Flac, CommentsAreWrittenInTableOrderAndReadBack)
{
    // The track number is set first here but expected last in the file, so the order comes from
    // the encoder and not from the calls. The empty genre must survive as "GENRE=".
    const std::vector<std::pair<int, std::string>> texts = {
        {md::TrackNumber, "7"},          {md::Title, "T\xc3\xadtulo = one"}, {md::Artist, "Artist"},
        {md::Album, "Album"},            {md::Genre, ""},                    {md::PublicationDate, "2024"},
        {md::Copyright, "(c) someone"},  {md::Description, "line 1\nline 2"}, {md::Isrc, "XX0000000001"}};
    const auto encoded = encodeFlac({2, 44100.0}, 16, {gridSignal(2, 100, 16)}, [&](files::BaseAudioEncoder& e) {
        for (const auto& [id, text] : texts)
            e.setProperty(id, Variant(text), true);
        // A property without a FLAC comment name is left out and does not stop the encoding.
        e.setProperty(md::CaseNumber, Variant(std::string("not written")), true);
    });
    EXPECT_EQ(commentsOf(encoded.bytes),
              (std::vector<std::string>{"TITLE=T\xc3\xadtulo = one", "ARTIST=Artist", "ALBUM=Album", "GENRE=",
                                        "DATE=2024", "COPYRIGHT=(c) someone", "DESCRIPTION=line 1\nline 2",
                                        "ISRC=XX0000000001", "TRACKNUMBER=7"}));
    FlacDecoder decoder;
    ASSERT_TRUE(openBytes(decoder, encoded.bytes));
    // The fallback "missing" tells an absent comment from the empty genre.
    for (const auto& [id, text] : texts)
        EXPECT_EQ(decoder.getProperty<std::string>(id, "missing"), text) << id;
    EXPECT_FALSE(decoder.hasProperty(md::CaseNumber));

    // Only the properties present are written; none gives no comment block.
    const auto bare = encodeFlac({1, 44100.0}, 16, {gridSignal(1, 10, 16)});
    EXPECT_TRUE(commentsOf(bare.bytes).empty());
    const auto one = encodeFlac({1, 44100.0}, 16, {gridSignal(1, 10, 16)}, [](files::BaseAudioEncoder& e) {
        e.setProperty(md::Artist, Variant(std::string("Only")), true);
    });
    EXPECT_EQ(commentsOf(one.bytes), std::vector<std::string>{"ARTIST=Only"});
}

TEST(Flac, CommentNamesMatchIgnoringCaseAndOddEntriesAreSkipped)
{
    const auto plain = encodeFlac({1, 44100.0}, 16, {gridSignal(1, 10, 16)});
    // The second title replaces the first, "artist=a=b" is split at its first equals sign, and
    // "track" counts as the track number. The date is given with its length, 10, so the zero byte
    // is stored; reading ends the text there, leaving "19".
    const Bytes file = withComments(plain.bytes, {"Title=first", "no equals sign", "=starts with equals",
                                                  "ENCODER=ignored", "artist=a=b", "TITLE=second", "track=3",
                                                  std::string("DATE=19\0" "99", 10)});
    FlacDecoder decoder;
    ASSERT_TRUE(openBytes(decoder, file));
    EXPECT_EQ(decoder.getProperty<std::string>(md::Title, ""), "second");
    EXPECT_EQ(decoder.getProperty<std::string>(md::Artist, ""), "a=b");
    EXPECT_EQ(decoder.getProperty<std::string>(md::TrackNumber, ""), "3");
    EXPECT_EQ(decoder.getProperty<std::string>(md::PublicationDate, ""), "19");
    int texts = 0;
    // Counts the properties whose ids lie from Title to TrackNumber. Title, artist, track number
    // and date make four, so the skipped entries left no text behind.
    for (const auto& [id, value] : decoder.getValues())
        texts += id >= md::Title && id <= md::TrackNumber;
    EXPECT_EQ(texts, 4);
    // The audio must still be found behind the exchanged metadata.
    EXPECT_EQ(readAll(decoder).getNumOfSamples(), 10);
}

// Reading and seeking -----------------------------------------------------------

TEST(Flac, StreamWithoutStatedLengthIsCountedAndSeekable)
{
    const audio::Signal32 signal = gridSignal(2, 30001, 16, 9);
    FlacEncoder encoder;
    encoder.setProperty(md::SampleNumberFormat, Variant(NumberFormat::Int16), true);
    auto pipe = std::make_shared<PipeStream>();
    ASSERT_TRUE(encoder.createStreamEncoder(pipe, {2, 44100.0}));
    for (const auto& block : cut(signal, {10000, 10000, 10001}))
        encoder.write(block);
    EXPECT_TRUE(encoder.closeEncoder());
    const Bytes bytes = pipe->bytes();
    // The rest of the test needs this: with a stated total the decoder would not have to find the
    // length by itself.
    ASSERT_EQ(streamInfoTotal(bytes), 0) << "a pipe leaves the length open";

    FlacDecoder decoder;
    ASSERT_TRUE(openBytes(decoder, bytes));
    EXPECT_EQ(decoder.getNumOfSourceSamples(), 30001);
    const auto decoded = readAll(decoder);
    ASSERT_EQ(decoded.getNumOfSamples(), 30001);
    EXPECT_EQ(maxDifference(decoded, signal), 0.0);
    // After the complete reading these go back into the middle, back again, forward to the last
    // sample and to the start, so both directions are covered.
    for (long long position : {12345ll, 3ll, 30000ll, 0ll})
    {
        ASSERT_TRUE(decoder.setPosition(position));
        audio::Signal32 block(2, 100);
        const int got = decoder.read(block);
        // At 30000 only one sample is left, so 1 is expected and not 100.
        EXPECT_EQ(got, int(std::min<long long>(100, 30001 - position)));
        EXPECT_EQ(maxDifference(block, signal, got, 0, position), 0.0) << position;
    }
}

TEST(Flac, ChecksumMismatchAndDamagedFramesAreReported)
{
    const audio::Signal32 signal = gridSignal(2, 40000, 16, 3);
    const auto encoded = encodeFlac({2, 44100.0}, 16, {signal});

    // A wrong MD5 sum: noticed after a complete reading, not before.
    Bytes wrongSum = encoded.bytes;
    // The MD5 sum fills payload bytes 18 to 33 of STREAMINFO. Changing one of them leaves every
    // audio frame intact, so only the sum can disagree.
    wrongSum[metadataBlocks(wrongSum)[0].payload + 20] ^= 0x5A;
    FlacDecoder decoder;
    ASSERT_TRUE(openBytes(decoder, wrongSum));
    // Half of the 40000 samples, so the first read ends with the sum still incomplete.
    audio::Signal32 block(2, 20000);
    decoder.read(block);
    EXPECT_FALSE(decoder.hasChecksumMismatch());
    // This read delivers the last sample, and the mismatch must be known at once, without another
    // read that returns nothing.
    decoder.read(block);
    EXPECT_TRUE(decoder.hasChecksumMismatch());
    std::list<std::string> warnings;
    decoder.getWarnings(warnings);
    EXPECT_EQ(warnings, std::list<std::string>{FlacDecoder::getChecksumWarning()});

    // A reading that seeked cannot check the sum and does not claim a mismatch.
    FlacDecoder seeked;
    ASSERT_TRUE(openBytes(seeked, wrongSum));
    // The first ten samples are never decoded, so a sum over the rest says nothing about the
    // stored one.
    ASSERT_TRUE(seeked.setPosition(10));
    readAll(seeked);
    EXPECT_FALSE(seeked.hasChecksumMismatch());

    // A damaged byte in the audio: reading goes on, the damage is reported.
    Bytes damaged = encoded.bytes;
    damaged[damaged.size() / 2] ^= 0xFF;
    FlacDecoder reader;
    ASSERT_TRUE(openBytes(reader, damaged));
    const auto decoded = readAll(reader);
    // The bound is loose because a damaged frame may cost samples, but reading must get well past
    // the middle, where the damage is.
    EXPECT_GT(decoded.getNumOfSamples(), 30000);
    reader.getWarnings(warnings);
    EXPECT_FALSE(warnings.empty());
}

// Codec settings and failures ----------------------------------------------------

TEST(Flac, CreateFileInAMissingFolderFails)
{
    // createFile leaves nothing behind in a folder that does not exist.
    FlacEncoder encoder;
    EXPECT_FALSE(encoder.createFile(files::File("/nonexistent-folder/x.flac"), {2, 44100.0}));
}

TEST(Flac, FormatMakesCodecsWithItsSettings)
{
    files::FlacFileFormat format;
    const audio::Signal32 noise = gridSignal(2, 44100, 16, 77);
    std::map<int, std::size_t> sizes;
    for (int level : {0, 8})
    {
        format.getSettings().setProperty(files::FlacFileFormat::CompressionLevel, Variant(level), true);
        format.getSettings().setProperty(md::SampleNumberFormat, Variant(NumberFormat::Float32), true);
        // Float32 was asked for, but the settings turn it into Int24, a format FLAC can store. The
        // Int8 fallback would show a missing value.
        EXPECT_EQ(format.getSettings().getProperty<NumberFormat>(md::SampleNumberFormat, NumberFormat::Int8),
                  NumberFormat::Int24);
        // Created after both settings are in place, so that the encoder starts with this round's
        // level and the adjusted width.
        auto encoder = format.createAudioEncoder();
        ASSERT_NE(encoder, nullptr);
        const auto encoded = encodeToMemory(*encoder, {2, 44100.0}, {noise});
        ASSERT_TRUE(encoded.closed);
        sizes[level] = encoded.bytes.size();
        // The cast gives null for a missing decoder and also for one of another type, so the next
        // check covers both.
        auto decoder = std::dynamic_pointer_cast<FlacDecoder>(format.createAudioDecoder());
        ASSERT_NE(decoder, nullptr);
        ASSERT_TRUE(openBytes(*decoder, encoded.bytes));
        EXPECT_EQ(decoder->getBitsPerSample(), 24);
        // The 16 bit signal fits into 24 bits without rounding, so the difference is still zero.
        EXPECT_EQ(maxDifference(readAll(*decoder), noise), 0.0);
    }
    // Both files decode to the same samples, so the smaller size shows that the level really
    // reached the encoder.
    EXPECT_LT(sizes[8], sizes[0]);
}

// Outside tools -----------------------------------------------------------------

TEST(FlacInterop, OurFilesPassFlacAndReadTheSameEverywhere)
{
    if (!haveTool("flac") || !haveTool("ffprobe") || !haveTool("sox") || !haveTool("metaflac"))
        GTEST_SKIP() << "flac, metaflac, ffmpeg or sox missing";
    TempFolder folder("flac_ours");
    for (const auto& [channels, bits, rate] :
         std::vector<std::tuple<int, int, int>>{{1, 8, 22050}, {2, 16, 44100}, {6, 24, 48000}})
    {
        SCOPED_TRACE(std::to_string(channels) + " ch " + std::to_string(bits) + " bit");
        const std::string path = folder.file("ours" + std::to_string(bits) + ".flac");
        const audio::Signal32 signal = gridSignal(channels, 23456, bits, 11);
        FlacEncoder encoder;
        encoder.setProperty(md::SampleNumberFormat, Variant(numberFormatForBits(bits)), true);
        const auto result = encodeToFile(encoder, path, {channels, double(rate)}, cut(signal, {10000, 13456}),
                                         [](files::BaseAudioEncoder& e) {
                                             e.setProperty(md::Title, Variant(std::string("Our Title")), true);
                                             e.setProperty(md::Artist, Variant(std::string("Our Artist")), true);
                                             e.setProperty(md::TrackNumber, Variant(std::string("4")), true);
                                         });
        ASSERT_TRUE(result.closed);

        // This test run decodes the whole file and compares the MD5 sum, without writing any
        // output.
        EXPECT_EQ(run("flac -s -t " + quoted(path)).status, 0) << "flac -t";
        // flac -d: the same integers as our decode.
        const auto ints = intsToFloats(intsRaw(path), bits / 8);
        FlacDecoder decoder;
        ASSERT_TRUE(decoder.openFile(files::File(path)));
        // The tools deliver samples frame by frame, so our separate channels are interleaved
        // before comparing.
        const auto ours = interleave(readAll(decoder));
        ASSERT_EQ(ints.size(), ours.size());
        EXPECT_TRUE(ints == ours);
        EXPECT_TRUE(ours == interleave(signal));

        auto probe = ffprobe(path);
        EXPECT_EQ(probe["streams.stream.0.channels"], std::to_string(channels));
        EXPECT_EQ(probe["streams.stream.0.sample_rate"], std::to_string(rate));
        // The duration is counted in samples here, so it equals the signal length for every rate.
        EXPECT_EQ(probe["streams.stream.0.duration_ts"], "23456");
        EXPECT_EQ(probe["format.tags.TITLE"], "Our Title");
        EXPECT_EQ(probe["format.tags.ARTIST"], "Our Artist");
        // ffprobe shows TRACKNUMBER under its own name "track", while the other two keep the names
        // stored in the file.
        EXPECT_EQ(probe["format.tags.track"], "4");
        EXPECT_TRUE(ffmpegSamples(path) == ours);
        EXPECT_TRUE(soxSamples(path) == ours);

        const std::string listing = run("metaflac --list --block-type=VORBIS_COMMENT " + quoted(path)).out;
        EXPECT_NE(listing.find("TITLE=Our Title"), std::string::npos);
        EXPECT_NE(listing.find("TRACKNUMBER=4"), std::string::npos);
        const std::string info = run("metaflac --show-total-samples --show-md5sum " + quoted(path)).out;
        EXPECT_EQ(info.substr(0, 6), "23456\n");
        // In FLAC a sum of all zeros means that none was calculated.
        EXPECT_EQ(info.find("00000000000000000000000000000000"), std::string::npos) << "MD5 filled in";
    }
}

TEST(FlacInterop, FilesFromFlacReadLikeFlacDecodesThem)
{
    if (!haveTool("flac") || !haveTool("sox") || !haveTool("metaflac"))
        GTEST_SKIP() << "flac or sox missing";
    TempFolder folder("flac_theirs");
    for (int bits : {8, 16, 24})
        for (const std::string level : {"-0", "-8"})
        {
            SCOPED_TRACE(std::to_string(bits) + " bit " + level);
            // Both names are reused in each round; -f lets flac overwrite the file of the round
            // before.
            const std::string wav = folder.file("in.wav");
            const std::string path = folder.file("theirs.flac");
            // Two channels of noise and tone, 3.3 s, made by sox.
            ASSERT_EQ(run("sox -n -r 44100 -b " + std::to_string(bits) + " -c 2 " + quoted(wav)
                          + " synth 3.3 sine 440 whitenoise vol 0.7")
                          .status,
                      0);
            ASSERT_EQ(run("flac -s -f " + level + " -T 'TITLE=Theirs' -T 'TRACKNUMBER=12' -o " + quoted(path) + " "
                          + quoted(wav))
                          .status,
                      0);
            // The noise is not known beforehand, so flac's own decoding serves as the reference.
            const auto reference = intsToFloats(intsRaw(path), bits / 8);
            FlacDecoder decoder;
            ASSERT_TRUE(decoder.openFile(files::File(path)));
            // 3.3 seconds at 44100 samples per second.
            EXPECT_EQ(decoder.getNumOfSourceSamples(), 145530);
            EXPECT_EQ(decoder.getProperty<std::string>(md::Title, ""), "Theirs");
            EXPECT_EQ(decoder.getProperty<std::string>(md::TrackNumber, ""), "12");
            const auto all = readAll(decoder, 4000);
            EXPECT_TRUE(interleave(all) == reference);
            // Seek, then read: the same as the linear decode.
            for (long long position : {100000ll, 7ll, 145529ll, 65536ll})
            {
                ASSERT_TRUE(decoder.setPosition(position));
                audio::Signal32 block(2, 999);
                const int got = decoder.read(block);
                EXPECT_EQ(maxDifference(block, all, got, 0, position), 0.0) << position;
            }
            std::list<std::string> warnings;
            decoder.getWarnings(warnings);
            EXPECT_TRUE(warnings.empty());
        }

    // A file flac wrote to a pipe (no length, no MD5 sum in STREAMINFO).
    const std::string piped = folder.file("piped.flac");
    // Raw samples have no header, so the channels, width and rate given to flac must repeat what
    // sox was told.
    ASSERT_EQ(run("sox -n -r 48000 -b 16 -c 1 -t raw - synth 1.5 sine 300 | flac -s -f --force-raw-format "
                  "--endian=little --sign=signed --channels=1 --bps=16 --sample-rate=48000 - -o - > " + quoted(piped))
                  .status,
              0);
    const std::string total = run("metaflac --show-total-samples " + quoted(piped)).out;
    // Confirms that the length is really left open; otherwise the count below would prove nothing.
    ASSERT_EQ(total, "0\n");
    FlacDecoder decoder;
    ASSERT_TRUE(decoder.openFile(files::File(piped)));
    // 1.5 seconds at 48000 samples per second, found without help from STREAMINFO.
    EXPECT_EQ(decoder.getNumOfSourceSamples(), 72000);
    EXPECT_TRUE(interleave(readAll(decoder)) == intsToFloats(intsRaw(piped), 2));
}
