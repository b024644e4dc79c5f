// Wave64 reader and writer: round trips, the chunk layout written, refusal of
// broken headers, metadata and markers, warnings. Other programs judge the
// files in test_pcm_interop.cpp.

#include "core/tests/support/ExternalTools.h"
#include "core/Anchor.h"
#include "core/files/File.h"
#include "core/files/MemoryStream.h"
#include "formats/BuiltInFileFormats.h"
#include "formats/MediaFileFormatManager.h"
#include "formats/Metadata.h"
#include "formats/tests/CodecTestSupport.h"
#include "formats/tests/WaveTestSupport.h"
#include "formats/Wave64Decoder.h"
#include "formats/Wave64Encoder.h"
#include "formats/WaveFormat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace velk;
using audio::NumberFormat;
using files::Wave64Decoder;
using files::Wave64Encoder;
namespace md = velk::files::metadata;
namespace guids = velk::riff::wave64_guids;

namespace
{
using wavetest::Bytes;
using wavetest::get16;
using wavetest::get32;
using wavetest::get64;
using wavetest::put16;
using wavetest::put32;
using wavetest::put64;
using wavetest::putText;
using wavetest::readAll;
using wavetest::testSignal;

// The bytes go out in the order copyBytesTo gives, the counterpart of UUID::fromBytes, which the
// tests use to read the GUIDs back.
void putGuid(Bytes& b, const UUID& id)
{
    uint8_t bytes[16];
    id.copyBytesTo(bytes);
    b.insert(b.end(), bytes, bytes + 16);
}

// One chunk of a file to build; `size` overrides the size field (which
// otherwise counts the header and the payload), `pad` the padding after it.
struct Chunk
{
    // Aggregate with defaults: a test names only what it wants to bend. An empty optional means
    // "work it out", which differs from 0: {id, payload, 0, 0} writes a size field of 0 and no
    // padding.
    UUID id;
    Bytes payload;
    std::optional<uint64_t> size = std::nullopt;
    std::optional<std::size_t> pad = std::nullopt;
};

// Builds the body first, since the size in the file header depends on it. Nothing is checked, so a
// wrong GUID or a false chunk size lands in the file as given, while the real bytes stay where a
// correct file would have them.
Bytes buildW64(const std::vector<Chunk>& chunks, const UUID& riff = guids::Riff, const UUID& wave = guids::Wave)
{
    Bytes body;
    putGuid(body, wave);
    for (const Chunk& chunk : chunks)
    {
        putGuid(body, chunk.id);
        // The size counts the 24-byte chunk header (16 of GUID, 8 of size) and the payload but not
        // the padding: 21 payload bytes give 45.
        put64(body, chunk.size.value_or(24 + chunk.payload.size()));
        body.insert(body.end(), chunk.payload.begin(), chunk.payload.end());
        // Pads the payload to a multiple of 8. The header is 24 bytes, so that aligns the next
        // chunk too. 21 bytes leave a remainder of 5 and get 3 zeros; for 16 bytes the inner term
        // is 8, which the outer remainder turns into 0.
        body.insert(body.end(), chunk.pad.value_or((8 - chunk.payload.size() % 8) % 8), 0);
    }
    Bytes file;
    putGuid(file, riff);
    // The body already starts with the wave GUID, so adding the 24 bytes of riff GUID and size
    // field gives the length of the whole file.
    put64(file, 24 + body.size());
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

// The format record; with a sub-format, the extended record of that GUID,
// all bits valid and no speaker mask.
Bytes fmtPayload(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t blockAlign, uint16_t bits,
                 std::optional<UUID> subFormat = std::nullopt)
{
    // A tag of 0xFFFE without a sub-format keeps the plain record. The refusal test uses this to
    // build an extensible format that lacks its extension.
    if (!subFormat)
        return wavetest::fmtPayload(tag, channels, rate, blockAlign, bits);
    return wavetest::fmtPayload(tag, channels, rate, blockAlign, bits, wavetest::Extension{bits, 0, *subFormat});
}

// 16-bit frames counting up in every channel.
Bytes pcm16Frames(int frames, int channels)
{
    Bytes b;
    // Frame i of channel c holds i * 16 + c, so up to 16 channels each sample tells its frame and
    // channel: frame 2, channel 1 is 33.
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            put16(b, uint16_t(int16_t(i * 16 + c)));
    return b;
}

// The chunks of a file: GUID, size field and payload offset.
struct Found
{
    UUID id;
    uint64_t size;
    // Offset of the chunk's GUID within the file. The size field is at start + 16 and the payload
    // at start + 24; size counts from start as well, so start + size is the end of the chunk
    // before padding.
    std::size_t start;
};

// Walks the chunks by their size fields, from behind the 40-byte file header (riff GUID, size,
// wave GUID) for as long as a full chunk header fits. It is meant for files the encoder wrote and
// does not check sizes against the end of the file.
std::vector<Found> listChunks(const Bytes& file)
{
    std::vector<Found> chunks;
    std::size_t at = 40;
    while (at + 24 <= file.size())
    {
        Found chunk{UUID::fromBytes(file.data() + at), get64(file, at + 16), at};
        chunks.push_back(chunk);
        // A size below the header's own 24 bytes cannot lead to a next chunk, and a size of 0
        // would keep the loop on the same spot. The odd chunk has already been added, so a test
        // still sees it.
        if (chunk.size < 24)
            break;
        // Rounds the size up to the next multiple of 8, because the field leaves the padding out:
        // a size of 42 moves on by 48.
        at += std::size_t((chunk.size + 7) / 8 * 8);
    }
    return chunks;
}

using wavetest::findChunk;

using Opened = wavetest::OpenedAs<Wave64Decoder>;

Opened openBytes(const Bytes& bytes, bool withAnchors = true)
{
    return wavetest::openAs<Wave64Decoder>(bytes, withAnchors);
}

using wavetest::Encoded;

// Setup is where the tests set properties and anchors; whileOpen is for changes made while the
// file is being written. Callers check the result's closed flag before they rely on its bytes.
Encoded encode(const audio::AudioFormat& format, NumberFormat numberFormat, int frames,
               const std::function<void(Wave64Encoder&)>& setup = {},
               const std::function<void(Wave64Encoder&)>& whileOpen = {})
{
    return wavetest::encodeFrames<Wave64Encoder>(format, numberFormat, frames, setup, whileOpen);
}



} // namespace

// ---------------------------------------------------------------------------
// Round trips and the layout written

TEST(Wave64Codec, SizesExcludePaddingAndTheDataChunkEndsTheFile)
{
    // Three stereo 24-bit frames: 18 bytes of samples.
    const Encoded encoded = encode({2, 48000.0}, NumberFormat::Int24, 3, [](Wave64Encoder& e) {
        e.setProperty(md::Title, Variant(std::string("Three")), false);
    });
    ASSERT_TRUE(encoded.closed);
    const Bytes& file = encoded.bytes;
    EXPECT_EQ(UUID::fromBytes(file.data()), guids::Riff);
    // The file size covers everything, its own header included. It equals the real length here
    // because no padding follows the last chunk.
    EXPECT_EQ(get64(file, 16), file.size());
    EXPECT_EQ(UUID::fromBytes(file.data() + 24), guids::Wave);
    const auto chunks = listChunks(file);
    ASSERT_FALSE(chunks.empty());
    // Chunks start on multiples of 8: the file header takes 40 bytes and the padding keeps the
    // rest aligned.
    for (const Found& chunk : chunks)
        EXPECT_EQ(chunk.start % 8, 0u);
    const Found& data = chunks.back();
    EXPECT_EQ(data.id, guids::Data);
    // 3 frames * 2 channels * 3 bytes are 18 bytes of samples. The field says 42, not the 48 that
    // padding would make of it.
    EXPECT_EQ(data.size, 24u + 18u);
    EXPECT_EQ(data.start + data.size, file.size());
    EXPECT_NE(findChunk(chunks, guids::List), nullptr);
    const Opened opened = openBytes(file);
    ASSERT_TRUE(opened.ok);
    EXPECT_EQ(opened.decoder->getNumOfSourceSamples(), 3);

    // Format records: plain for 16-bit stereo, extensible with a mask for
    // 5.1 and for the 9-channel layout (the bits of its first seven speakers).
    struct Case
    {
        int channels;
        NumberFormat format;
        uint16_t tag;
        uint32_t mask;
        UUID subFormat;
    };
    // The tag is 1 for integer PCM, 3 for float and 0xFFFE for extensible. Six channels of Float64
    // keep tag 3 and still get the extended record, with the same float sub-format whatever the
    // sample width. 0x3F is the six lowest speaker bits; 0x637 has seven bits set, so two of the
    // nine channels have no speaker. Mask and sub-format of the first two rows are not compared.
    const Case cases[] = {{2, NumberFormat::Int16, 1, 0, stock_uuids::emptyUUID},
                          {1, NumberFormat::Float32, 3, 0, stock_uuids::emptyUUID},
                          {6, NumberFormat::Int24, 0xFFFE, 0x3F, riff::FormatSubtypeGuidPCM},
                          {6, NumberFormat::Float64, 3, 0x3F, riff::FormatSubtypeGuidIEEE32},
                          {9, NumberFormat::Int16, 0xFFFE, 0x637, riff::FormatSubtypeGuidPCM}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.channels);
        const Bytes bytes = encode({c.channels, 44100.0}, c.format, 10).bytes;
        const auto chunks = listChunks(bytes);
        const Found* fmt = findChunk(chunks, guids::Fmt);
        ASSERT_NE(fmt, nullptr);
        // Start of the format record. From here the channels are at 2, the rate at 4, the block
        // align at 12, the extension size at 16, the speaker mask at 20 and the sub-format at 24.
        const std::size_t p = fmt->start + 24;
        EXPECT_EQ(get16(bytes, p), c.tag);
        EXPECT_EQ(get16(bytes, p + 2), c.channels);
        EXPECT_EQ(get32(bytes, p + 4), 44100u);
        // Bytes of one frame over all channels: 6 channels of Int24 make 18.
        EXPECT_EQ(get16(bytes, p + 12), c.channels * audio::bytesPerSampleOf(c.format));
        if (c.channels < 3)
        {
            // One or two channels get the 16-byte record plus a 2-byte extension size of 0, so
            // there is no mask or sub-format to look at.
            EXPECT_EQ(fmt->size, 24u + 18u);
            EXPECT_EQ(get16(bytes, p + 16), 0);
            continue;
        }
        // 18 bytes plus an extension of 22 make 40. The 22 are the valid bits (2), the speaker
        // mask (4) and the sub-format GUID (16).
        EXPECT_EQ(fmt->size, 24u + 40u);
        EXPECT_EQ(get16(bytes, p + 16), 22);
        EXPECT_EQ(get32(bytes, p + 20), c.mask);
        EXPECT_EQ(UUID::fromBytes(bytes.data() + p + 24), c.subFormat);
    }
}

TEST(Wave64Codec, ReadAndSeekStayInsideTheFile)
{
    const Encoded encoded = encode({2, 44100.0}, NumberFormat::Int16, 100);
    const Opened opened = openBytes(encoded.bytes);
    ASSERT_TRUE(opened.ok);
    Wave64Decoder& decoder = *opened.decoder;
    EXPECT_TRUE(decoder.canSeek());
    EXPECT_TRUE(decoder.setPosition(90));
    // Filled with 1.0 so that the zeros checked below must come from read(), not from a fresh
    // buffer.
    audio::Signal32 block(2, 64, 1.0f);
    // 64 frames are asked for at position 90 of 100, so 10 are delivered, the rest of the block is
    // silenced and the position stops at the end.
    EXPECT_EQ(decoder.read(block), 10);
    EXPECT_EQ(decoder.getPosition(), 100);
    const audio::Signal32 expected = testSignal(2, 100);
    // Frame 9 of the block is frame 99 of the file. The tolerance is one 16-bit step, as the
    // signal was rounded to Int16.
    EXPECT_NEAR(block.getReadPointer(1)[9], expected.getReadPointer(1)[99], 1.0 / 32768);
    for (int i = 10; i < 64; ++i)
        ASSERT_EQ(block.getReadPointer(0)[i], 0.0f);
    // Reading may leave the position at 100, but seeking there is refused. A refused seek still
    // moves: it goes to the nearest valid frame, here 99, and to 0 for a negative position.
    EXPECT_FALSE(decoder.setPosition(100));
    EXPECT_EQ(decoder.getPosition(), 99);
    EXPECT_FALSE(decoder.setPosition(-5));
    EXPECT_EQ(decoder.getPosition(), 0);
}

// ---------------------------------------------------------------------------
// Reading outside files

TEST(Wave64Reader, WalksPaddedChunksAndBoundsTheData)
{
    const UUID unknown(0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8});
    // A chunk of 21 payload bytes is followed by 3 pad bytes that its size
    // does not count; the data chunk is the last one and not padded (as sox
    // writes it).
    const Bytes file = buildW64({{unknown, Bytes(21, 0x55)},
                                 {guids::Fmt, fmtPayload(1, 2, 44100, 4, 16)},
                                 {guids::Data, pcm16Frames(3, 2), std::nullopt, 0}});
    // The unknown chunk has a size of 24 + 21 = 45, but the format chunk begins 48 bytes after it.
    // A reader that advanced by 45 would take padding for a GUID and find no format.
    Opened opened = openBytes(file);
    ASSERT_TRUE(opened.ok);
    EXPECT_EQ(opened.decoder->getNumOfSourceSamples(), 3);
    audio::Signal32 block(2, 3);
    ASSERT_EQ(opened.decoder->read(block), 3);
    // Frame 2, channel 1 was written as 2 * 16 + 1 = 33, so the check covers the start of the data
    // and the channel order at once.
    EXPECT_FLOAT_EQ(block.getReadPointer(1)[2], float(2 * 16 + 1) / 32768.0f);

    // A data chunk cut short holds the frames present.
    Bytes cut = buildW64({{guids::Fmt, fmtPayload(1, 2, 44100, 4, 16)},
                          {guids::Data, pcm16Frames(10, 2), 24 + 4000, 0}});
    // The size promises 4000 bytes, or 1000 frames, but 40 bytes follow; at 4 bytes a frame that
    // is 10. Running past the end is accepted for the data chunk only: the refusal test has
    // another chunk do the same and fail.
    opened = openBytes(cut);
    ASSERT_TRUE(opened.ok);
    EXPECT_EQ(opened.decoder->getNumOfSourceSamples(), 10);

    // A data chunk whose size was never filled in holds what the file holds.
    opened = openBytes(buildW64({{guids::Fmt, fmtPayload(1, 2, 44100, 4, 16)},
                                 {guids::Data, pcm16Frames(7, 2), 0, 0}}));
    // Here the size field really is 0, below the chunk's own header. For the data chunk this means
    // "up to the end of the file": 28 bytes, 7 frames.
    ASSERT_TRUE(opened.ok);
    EXPECT_EQ(opened.decoder->getNumOfSourceSamples(), 7);

    // An empty data chunk is an empty file, not a missing one.
    opened = openBytes(buildW64({{guids::Fmt, fmtPayload(3, 1, 8000, 4, 32)}, {guids::Data, {}}}));
    ASSERT_TRUE(opened.ok);
    EXPECT_EQ(opened.decoder->getNumOfSourceSamples(), 0);
    // The fallback Int8 differs from the expected value, so a property that was never set would
    // fail the check.
    EXPECT_EQ(opened.decoder->getProperty<NumberFormat>(md::SampleNumberFormat, NumberFormat::Int8),
              NumberFormat::Float32);
}

TEST(Wave64Reader, RefusesBrokenHeaders)
{
    // This format and this data are valid together, as the first check after the loop shows, so
    // each refusal comes from the one thing its case changes.
    const Chunk fmt{guids::Fmt, fmtPayload(1, 2, 44100, 4, 16)};
    const Chunk data{guids::Data, pcm16Frames(4, 2)};
    const UUID other(0x11111111, 0x2222, 0x3333, {4, 5, 6, 7, 8, 9, 10, 11});
    struct Case
    {
        const char* name;
        Bytes file;
    };
    Bytes shortFile = buildW64({fmt, data});
    // One byte short of the 40-byte file header.
    shortFile.resize(39);
    // The cases for 40-bit PCM and 3-byte float have a matching block align, so the sample width
    // alone refuses them. The chunks with a false size stand before the format, so the reader has
    // to step over them to get on. The huge size also tests the rounding: 2^64 - 1 plus 7 wraps to
    // 6 and rounds down to 0, which would leave the reader on the same chunk.
    const std::vector<Case> cases = {
        {"shorter than the header", shortFile},
        {"not riff", buildW64({fmt, data}, other)},
        {"not wave", buildW64({fmt, data}, guids::Riff, other)},
        {"no fmt", buildW64({data})},
        {"no data", buildW64({fmt})},
        {"fmt under 16 bytes", buildW64({{guids::Fmt, Bytes(14, 1)}, data})},
        {"extensible under 40 bytes", buildW64({{guids::Fmt, fmtPayload(0xFFFE, 2, 44100, 4, 16)}, data})},
        {"no channels", buildW64({{guids::Fmt, fmtPayload(1, 0, 44100, 4, 16)}, data})},
        {"block align 0", buildW64({{guids::Fmt, fmtPayload(1, 2, 44100, 0, 16)}, data})},
        {"block align not a frame", buildW64({{guids::Fmt, fmtPayload(1, 2, 44100, 6, 16)}, data})},
        {"rate 0", buildW64({{guids::Fmt, fmtPayload(1, 2, 0, 4, 16)}, data})},
        {"rate 2^32 - 1", buildW64({{guids::Fmt, fmtPayload(1, 2, 0xFFFFFFFFu, 4, 16)}, data})},
        {"rate 2^30", buildW64({{guids::Fmt, fmtPayload(1, 2, 1u << 30, 4, 16)}, data})},
        {"40-bit PCM", buildW64({{guids::Fmt, fmtPayload(1, 1, 44100, 5, 40)}, data})},
        {"float of 3 bytes", buildW64({{guids::Fmt, fmtPayload(3, 1, 44100, 3, 24)}, data})},
        {"unknown tag", buildW64({{guids::Fmt, fmtPayload(0x55, 2, 44100, 4, 16)}, data})},
        {"unknown sub-format", buildW64({{guids::Fmt, fmtPayload(0xFFFE, 2, 44100, 4, 16, other)}, data})},
        {"chunk size below its header", buildW64({{other, Bytes(8, 0), 8}, fmt, data})},
        {"chunk size past the end", buildW64({{other, Bytes(8, 0), 1ull << 62}, fmt, data})},
        {"huge chunk size", buildW64({{other, Bytes(8, 0), ~0ull}, fmt, data})},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(openBytes(c.file).ok) << c.name;
    EXPECT_TRUE(openBytes(buildW64({fmt, data})).ok);
    // The highest rate accepted, one below the refused 2^30.
    EXPECT_TRUE(openBytes(buildW64({{guids::Fmt, fmtPayload(1, 2, (1u << 30) - 1, 4, 16)}, data})).ok);
}

// ---------------------------------------------------------------------------
// Metadata and markers

TEST(Wave64Metadata, TextsBroadcastDataAndMarkersRoundTrip)
{
    auto anchors = std::make_shared<AnchorSupport>();
    const auto add = [&](AnchorType type, long long position, long long length, const std::string& name) {
        auto anchor = Anchor::create(type, position, length);
        anchor->setName(name);
        anchors->addAnchor(anchor);
    };
    // The anchors cover the edges: position 0, a region of one frame that must not turn into a
    // marker, a position above 2^32 and far behind the 100 frames encoded, a name beyond ASCII
    // whose last character takes two UTF-16 units, and an empty name.
    add(AnchorType::Marker, 0, 0, "Start");
    add(AnchorType::Region, 10, 1, "One frame");
    add(AnchorType::Marker, 5'000'000'000LL, 0, "Beyond 32 bits");
    add(AnchorType::SamplerLoop, 20, 30, "Loop");
    add(AnchorType::Region, 40, 50, "Grüße \xF0\x9F\x8E\xB5");
    add(AnchorType::Marker, 70, 0, "");

    const Encoded encoded = encode({2, 44100.0}, NumberFormat::Int16, 100, [&](Wave64Encoder& e) {
        e.setAnchorSupport(anchors);
        e.setProperty(md::Title, Variant(std::string("Title")), false);
        e.setProperty(md::Artist, Variant(std::string("Artist")), false);
        e.setProperty(md::Album, Variant(std::string("Album")), false);
        e.setProperty(md::TrackNumber, Variant(std::string("7")), false);
        e.setProperty(md::HasBext, Variant(true), false);
        e.setProperty(md::BextDescription, Variant(std::string("Described")), false);
        e.setProperty(md::BextOriginator, Variant(std::string("Someone")), false);
        // Needs more than 32 bits, so a time reference cut to its low half would show.
        e.setProperty(md::BextTimeReference, Variant(123456789012ull), false);
    });
    ASSERT_TRUE(encoded.closed);
    // Leaving out the sampler loop raises no warning.
    EXPECT_TRUE(encoded.warnings.empty());
    const auto chunks = listChunks(encoded.bytes);
    const Found* marker = findChunk(chunks, guids::Marker);
    ASSERT_NE(marker, nullptr);
    // The marker payload starts with a 32-bit count: six anchors less the loop.
    EXPECT_EQ(get32(encoded.bytes, marker->start + 24), 5u); // the loop is not written
    EXPECT_EQ(chunks.back().id, guids::Data);
    const Found* bext = findChunk(chunks, guids::Bext);
    ASSERT_NE(bext, nullptr);
    EXPECT_EQ(bext->size, 24u + 610u);
    // "Title" is stored with its zero byte and a pad byte.
    const Found* list = findChunk(chunks, guids::List);
    ASSERT_NE(list, nullptr);
    // The payload opens with the list type and the id of its first entry, four characters each, so
    // that entry's size is at offset 8. Five letters and the zero byte make 6.
    EXPECT_EQ(get32(encoded.bytes, list->start + 24 + 8), 6u);

    const Opened opened = openBytes(encoded.bytes);
    ASSERT_TRUE(opened.ok);
    const auto& d = *opened.decoder;
    EXPECT_EQ(d.getProperty<std::string>(md::Title, ""), "Title");
    EXPECT_EQ(d.getProperty<std::string>(md::Artist, ""), "Artist");
    EXPECT_EQ(d.getProperty<std::string>(md::Album, ""), "Album");
    EXPECT_EQ(d.getProperty<std::string>(md::TrackNumber, ""), "7");
    EXPECT_TRUE(d.getProperty<bool>(md::HasBext, false));
    EXPECT_EQ(d.getProperty<std::string>(md::BextDescription, ""), "Described");
    EXPECT_EQ(d.getProperty<std::string>(md::BextOriginator, ""), "Someone");
    EXPECT_EQ(d.getProperty<unsigned long long>(md::BextTimeReference, 0ull), 123456789012ull);

    struct Expected
    {
        AnchorType type;
        long long position, length;
        std::string name;
    };
    const std::vector<Expected> expected = {{AnchorType::Marker, 0, 0, "Start"},
                                            {AnchorType::Region, 10, 1, "One frame"},
                                            {AnchorType::Marker, 5'000'000'000LL, 0, "Beyond 32 bits"},
                                            {AnchorType::Region, 40, 50, "Grüße \xF0\x9F\x8E\xB5"},
                                            {AnchorType::Marker, 70, 0, ""}};
    const auto read = opened.anchors->getAnchorList();
    // Must stop the test on a mismatch, because the loop below advances its iterator once per
    // expected anchor without checking for the end.
    ASSERT_EQ(read.size(), expected.size());
    auto it = read.begin();
    for (const Expected& e : expected)
    {
        const auto& anchor = *it++;
        EXPECT_EQ(anchor->getType(), e.type);
        EXPECT_EQ(anchor->getPosition(), e.position);
        EXPECT_EQ(anchor->getLength(), e.length);
        EXPECT_EQ(anchor->getName(), e.name);
        EXPECT_FALSE(anchor->getFlag());
    }

    // Without an anchor set no markers are read; the texts still are.
    const Opened plain = openBytes(encoded.bytes, false);
    ASSERT_TRUE(plain.ok);
    EXPECT_EQ(plain.decoder->getProperty<std::string>(md::Title, ""), "Title");
}

TEST(Wave64Metadata, MarkersAddedWhileWritingFindTheirPlace)
{
    auto anchors = std::make_shared<AnchorSupport>();
    anchors->addAnchor(Anchor::create(AnchorType::Marker, 1));
    // One count that fits into the room kept before the data and one that does not.
    for (int added : {3, 200})
    {
        SCOPED_TRACE(added);
        auto set = std::make_shared<AnchorSupport>();
        set->addAnchor(Anchor::create(AnchorType::Marker, 1));
        const Encoded encoded = encode(
            {1, 44100.0}, NumberFormat::Int16, 1000, [&](Wave64Encoder& e) { e.setAnchorSupport(set); },
            [&](Wave64Encoder&) {
                // A recording: markers dropped while the file is written.
                for (int i = 0; i < added; ++i)
                {
                    // Added after encoding has begun, so the encoder can only know of them if it
                    // looks at the anchor set again later. Positions start at 10, behind the
                    // marker that was there from the start.
                    auto anchor = Anchor::create(AnchorType::Marker, 10 + i);
                    anchor->setName("Dropped while recording " + std::to_string(i));
                    set->addAnchor(anchor);
                }
            });
        ASSERT_TRUE(encoded.closed);
        const auto chunks = listChunks(encoded.bytes);
        // A few fit into the room before the data; many go after it.
        EXPECT_EQ(chunks.back().id, added < 10 ? guids::Data : guids::Marker);
        // With 200 markers the marker chunk follows the data, so the decoder must go on reading
        // chunks after it has found the samples.
        const Opened opened = openBytes(encoded.bytes);
        ASSERT_TRUE(opened.ok);
        EXPECT_EQ(opened.decoder->getNumOfSourceSamples(), 1000);
        const auto read = opened.anchors->getAnchorList();
        // The marker set beforehand counts too. For 200 added, the last one is number 199 at
        // position 209.
        ASSERT_EQ(read.size(), std::size_t(added + 1));
        EXPECT_EQ(read.back()->getName(), "Dropped while recording " + std::to_string(added - 1));
        EXPECT_EQ(read.back()->getPosition(), 10 + added - 1);
    }
}

TEST(Wave64Metadata, DamagedRecordsAreSkipped)
{
    const Chunk fmt{guids::Fmt, fmtPayload(1, 1, 8000, 2, 16)};
    const Chunk data{guids::Data, pcm16Frames(8, 1)};

    // INFO sub-chunks with and without the pad byte after an odd size, then
    // one that runs past the list.
    Bytes info;
    putText(info, "INFO");
    putText(info, "INAM");
    put32(info, 5);
    // The explicit length keeps the zero byte in the string; without it the text would end before
    // it and the entry would be one byte short of its size.
    putText(info, std::string("Name\0", 5));
    info.push_back(0); // pad
    putText(info, "IART");
    put32(info, 3);
    // No pad byte follows the 3 bytes, so the next entry starts at the odd offset 29 of the
    // payload. The reader has to cope with both forms in the same list.
    info.insert(info.end(), {'A', 'r', 0});
    putText(info, "IGNR");
    put32(info, 2);
    info.insert(info.end(), {'G', 0});
    putText(info, "ICMT");
    // Claims 1000 bytes where 3 are left. The entry is dropped, not shortened, so no description
    // is set, while the entries before it stay.
    put32(info, 1000);
    putText(info, "cut");

    // Markers: a good one, one with an odd name size, then one whose name
    // runs past the chunk; the count claims more.
    Bytes markers;
    // The count is far above the four records that follow, so it cannot serve as the only end of
    // the reader's loop.
    put32(markers, 1000);
    // A record is four 64-bit values (a kind, the position, the length, the name's size in bytes)
    // and then the name in 16-bit units. The size is passed separately so that it can be false;
    // "ok" honestly takes 4.
    const auto record = [&](long long position, long long length, const std::u16string& name, uint64_t size) {
        put64(markers, 1);
        put64(markers, uint64_t(position));
        put64(markers, uint64_t(length));
        put64(markers, size);
        for (char16_t unit : name)
            put16(markers, uint16_t(unit));
    };
    record(3, 0, u"ok", 4);
    // A region, kind 2, written by hand because of its stray byte. The name is the one whole unit,
    // "x", but the next record starts after all 3 bytes.
    put64(markers, 2);
    put64(markers, 4);
    put64(markers, 2);
    put64(markers, 3); // odd size: the unit and one stray byte
    put16(markers, uint16_t(u'x'));
    markers.push_back(0);
    record(-5, 0, u"", 0); // a negative position is skipped
    // The name size of 2^40 runs past the chunk, so this record is not taken either.
    record(6, 0, u"zz", 1ull << 40);

    const Opened opened = openBytes(buildW64({fmt, {guids::List, info}, {guids::Marker, markers}, data}));
    ASSERT_TRUE(opened.ok);
    EXPECT_EQ(opened.decoder->getProperty<std::string>(md::Title, ""), "Name");
    EXPECT_EQ(opened.decoder->getProperty<std::string>(md::Artist, ""), "Ar");
    EXPECT_EQ(opened.decoder->getProperty<std::string>(md::Genre, ""), "G");
    EXPECT_FALSE(opened.decoder->hasProperty(md::Description));
    const auto read = opened.anchors->getAnchorList();
    // The good marker and the region with the odd name size are left.
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read.front()->getName(), "ok");
    EXPECT_EQ(read.back()->getType(), AnchorType::Region);
    EXPECT_EQ(read.back()->getName(), "x");

    // A list whose size wraps around when padded ends the search.
    const Opened wrapped = openBytes(buildW64({fmt, data, {guids::List, info, ~uint64_t(0) - 4}}));
    // The size is 2^64 - 5; adding 7 for the rounding wraps to 2, which rounds down to 0. The
    // format and data come before the list, so the file still opens, only without the title.
    ASSERT_TRUE(wrapped.ok);
    EXPECT_FALSE(wrapped.decoder->hasProperty(md::Title));

    // A bext chunk shorter than its fields sets those that fit.
    Bytes bext(300, 0);
    // In a bext chunk the description takes the first 256 bytes and the originator the next 32, up
    // to 288. The originator reference would need 320, more than the 300 here, and the time
    // reference lies further on.
    std::memcpy(bext.data(), "Short", 5);
    const Opened shortBext = openBytes(buildW64({fmt, {guids::Bext, bext}, data}));
    ASSERT_TRUE(shortBext.ok);
    EXPECT_TRUE(shortBext.decoder->getProperty<bool>(md::HasBext, false));
    EXPECT_EQ(shortBext.decoder->getProperty<std::string>(md::BextDescription, ""), "Short");
    EXPECT_FALSE(shortBext.decoder->hasProperty(md::BextOriginatorReference));
    EXPECT_FALSE(shortBext.decoder->hasProperty(md::BextTimeReference));
}

// ---------------------------------------------------------------------------
// Warnings, failures and the registry

TEST(Wave64Encoder, WarningsReportWhatTheFileCouldNotHold)
{
    files::MetaPicture picture;
    picture.data = {1, 2, 3};
    const Encoded dropped = encode({1, 44100.0}, NumberFormat::Int16, 10, [&](Wave64Encoder& e) {
        e.setProperty(md::Tempo, Variant(120.0f), false);
        e.setProperty(md::pictureProperty(3), Variant(picture), false);
    });
    // The list comparison also fixes the order: the tempo's warning comes before the pictures'.
    EXPECT_EQ(dropped.warnings,
              (std::list<std::string>{Wave64Encoder::getAcidWarning(), Wave64Encoder::getPicturesWarning()}));

    // The warnings of an encoding are read once, after closing.
    Wave64Encoder encoder;
    // Set before the stream is created, the tempo has to survive until closing to raise its
    // warning.
    encoder.setProperty(md::Tempo, Variant(120.0f), false);
    ASSERT_TRUE(encoder.createStreamEncoder(std::make_shared<files::MemoryStream>(), {1, 8000.0}));
    // Closing succeeds although no frame was written, and it clears the properties, so they do not
    // carry over to another encoding.
    EXPECT_TRUE(encoder.closeEncoder());
    EXPECT_FALSE(encoder.hasProperty(md::Tempo));
    // Closing again also returns true, and it neither repeats nor discards the warning, as the
    // size of 1 below shows.
    EXPECT_FALSE(encoder.closeEncoder() == false);
    std::list<std::string> warnings;
    encoder.getWarnings(warnings);
    EXPECT_EQ(warnings.size(), 1u);
    // The list still holds the first warning when it is passed in again, so the empty result shows
    // that the call replaces its content instead of adding to it.
    encoder.getWarnings(warnings);
    EXPECT_TRUE(warnings.empty());
}
