// AIFF and AIFF-C reader and writer: round trips, the chunks written, the
// 80-bit sample rate, markers and regions, refusal of broken headers,
// metadata and warnings. Other programs judge the files in
// test_pcm_interop.cpp.

#include "core/tests/support/ExternalTools.h"
#include "core/Anchor.h"
#include "core/files/File.h"
#include "core/files/MemoryStream.h"
#include "formats/AiffDecoder.h"
#include "formats/AiffEncoder.h"
#include "formats/AiffFormat.h"
#include "formats/MediaFileFormatManager.h"
#include "formats/Metadata.h"
#include "formats/tests/CodecTestSupport.h"
#include "formats/tests/WaveTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace velk;
using audio::NumberFormat;
using files::AiffDecoder;
using files::AiffEncoder;
namespace md = velk::files::metadata;

namespace
{
using Bytes = std::vector<uint8_t>;
using wavetest::readAll;
using wavetest::testSignal;

// AIFF stores numbers high byte first. The helpers of the same names in wavetest write low byte
// first, so pulling those in with a using declaration would break every size and count built here.
void put16(Bytes& b, uint16_t v)
{
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
void put32(Bytes& b, uint32_t v)
{
    for (int i = 3; i >= 0; --i)
        b.push_back(uint8_t(v >> (8 * i)));
}
void putText(Bytes& b, const std::string& text)
{
    b.insert(b.end(), text.begin(), text.end());
}
// The checked access throws on a file that is too short, which fails the test instead of reading
// outside the vector.
uint16_t get16(const Bytes& b, std::size_t at)
{
    return uint16_t((b.at(at) << 8) | b.at(at + 1));
}
uint32_t get32(const Bytes& b, std::size_t at)
{
    return (uint32_t(get16(b, at)) << 16) | get16(b, at + 2);
}
// Unlike the number helpers this does not check the range, so `at + count` must lie inside the
// file.
std::string getText(const Bytes& b, std::size_t at, std::size_t count)
{
    return std::string(reinterpret_cast<const char*>(b.data() + at), count);
}

// An 80-bit extended float: two bytes of sign and exponent, then a 64-bit mantissa whose top bit
// is the integer part. 0x400E less the bias 16383 is exponent 15, which puts the binary point
// right after the first 16 mantissa bits, and 0xAC44 is 44100.
const Bytes rate44100 = {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};

// One chunk of a file to build; `size` overrides the size field.
struct Chunk
{
    std::string id;
    Bytes payload;
    std::optional<uint32_t> size = std::nullopt;
    bool pad = true;
};

// Lays the chunks out in the given order behind the form type, so tests can move, repeat or leave
// out any of them.
Bytes buildAiff(const std::vector<Chunk>& chunks, const std::string& type = "AIFF")
{
    Bytes body;
    putText(body, type);
    for (const Chunk& chunk : chunks)
    {
        putText(body, chunk.id);
        // An override changes only the number written; the payload still goes out whole. That is
        // how a test makes a chunk claim more or less than it holds.
        put32(body, chunk.size.value_or(uint32_t(chunk.payload.size())));
        body.insert(body.end(), chunk.payload.begin(), chunk.payload.end());
        // The padding follows the real payload length and is not counted in the size field.
        if ((chunk.payload.size() & 1) != 0 && chunk.pad)
            body.push_back(0);
    }
    Bytes file;
    putText(file, "FORM");
    // The FORM size covers the type and all chunks but not its own 8 header bytes.
    put32(file, uint32_t(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

// The plain form is 2 + 4 + 2 + 10 = 18 bytes. A compression type adds its four characters and a
// Pascal string, the layout of AIFF-C. The signed parameters let a test store a negative channel
// count.
Bytes commPayload(int16_t channels, uint32_t frames, int16_t bits, const Bytes& rate = rate44100,
                  const std::string& compression = "", const std::string& name = "")
{
    Bytes b;
    put16(b, uint16_t(channels));
    put32(b, frames);
    put16(b, uint16_t(bits));
    b.insert(b.end(), rate.begin(), rate.end());
    if (!compression.empty())
    {
        putText(b, compression);
        putText(b, aiff::makePascalString(name));
    }
    return b;
}

Bytes truncated(Bytes bytes, std::size_t size)
{
    bytes.resize(size);
    return bytes;
}

// Puts the offset and a block size of 0, 8 bytes together, before the samples. A nonzero offset
// adds that many 0xEE bytes, so a reader that ignores it delivers wrong values instead of passing
// by luck.
Bytes ssndPayload(const Bytes& samples, uint32_t offset = 0)
{
    Bytes b;
    put32(b, offset);
    put32(b, 0);
    b.insert(b.end(), offset, 0xEE);
    b.insert(b.end(), samples.begin(), samples.end());
    return b;
}

// A top-level chunk of a file.
struct Found
{
    std::string id;
    uint32_t size;
    std::size_t payload;
};

// Independent of the decoder under test, so the layout written by the encoder is judged by
// separate code. It trusts the size fields and suits well-formed files.
std::vector<Found> listChunks(const Bytes& file)
{
    std::vector<Found> chunks;
    // Skips FORM, its size and the form type, 4 bytes each.
    std::size_t at = 12;
    while (at + 8 <= file.size())
    {
        Found chunk{getText(file, at, 4), get32(file, at + 4), at + 8};
        chunks.push_back(chunk);
        // An odd chunk is followed by a pad byte: a size of 13 moves on by 14.
        at = chunk.payload + chunk.size + (chunk.size & 1);
    }
    return chunks;
}

using wavetest::findChunk;

using Opened = wavetest::OpenedAs<AiffDecoder>;

// The result keeps the decoder and its anchor set alive together; `ok` tells whether the header
// was accepted.
Opened openBytes(const Bytes& bytes, bool withAnchors = true)
{
    return wavetest::openAs<AiffDecoder>(bytes, withAnchors);
}

using wavetest::Encoded;

// `setup` runs before the encoder starts, which is the time for properties, anchors and limits.
// The samples then arrive in blocks of at most 500 frames.
Encoded encode(const audio::AudioFormat& format, NumberFormat numberFormat, int frames,
               const std::function<void(AiffEncoder&)>& setup = {})
{
    return wavetest::encodeFrames<AiffEncoder>(format, numberFormat, frames, setup);
}

std::shared_ptr<Anchor> namedAnchor(AnchorType type, long long position, long long length, const std::string& name)
{
    auto anchor = Anchor::create(type, position, length);
    anchor->setName(name);
    return anchor;
}

} // namespace

// ---------------------------------------------------------------------------
// Round trips and the chunks written

TEST(AiffCodec, FloatIsWrittenAsAiffC)
{
    struct Case
    {
        NumberFormat format;
        std::string compression, name;
        uint16_t bits;
    };
    for (const Case& c : {Case{NumberFormat::Float32, "fl32", "32-bit floating point", 32},
                          Case{NumberFormat::Float64, "fl64", "64-bit floating point", 64}})
    {
        // Eleven stereo frames keep the expected sizes easy to work out by hand.
        const Bytes file = encode({2, 44100.0}, c.format, 11).bytes;
        EXPECT_EQ(getText(file, 0, 4), "FORM");
        EXPECT_EQ(get32(file, 4), file.size() - 8);
        EXPECT_EQ(getText(file, 8, 4), "AIFC");
        const auto chunks = listChunks(file);
        // Stops the test here if chunks are missing, since the lines below index the list
        // directly.
        ASSERT_GE(chunks.size(), 3u);
        EXPECT_EQ(chunks[0].id, "FVER");
        EXPECT_EQ(chunks[0].size, 4u);
        EXPECT_EQ(get32(file, chunks[0].payload), 0xA2805140u);
        const Found& comm = chunks[1];
        EXPECT_EQ(comm.id, "COMM");
        EXPECT_EQ(get16(file, comm.payload), 2);
        EXPECT_EQ(get32(file, comm.payload + 2), 11u);
        EXPECT_EQ(get16(file, comm.payload + 6), c.bits);
        // Bytes 8 to 17 of COMM hold the rate, after channels (2), frame count (4) and sample size
        // (2). The compression type follows at 18, the count byte of its name at 22 and the text
        // at 23.
        EXPECT_EQ(Bytes(file.begin() + long(comm.payload + 8), file.begin() + long(comm.payload + 18)), rate44100);
        EXPECT_EQ(getText(file, comm.payload + 18, 4), c.compression);
        EXPECT_EQ(file[comm.payload + 22], c.name.size());
        EXPECT_EQ(getText(file, comm.payload + 23, c.name.size()), c.name);
        EXPECT_EQ(comm.size % 2, 0u);
        // Both names have 21 characters, so with the count byte they take 22 and COMM comes to 44
        // bytes, already even.
        EXPECT_EQ(comm.size, 22 + aiff::makePascalString(c.name).size());
        EXPECT_EQ(chunks[2].id, "SSND");
        // The 8 bytes are the offset and block size fields. The samples add 11 * 2 * 4 = 88 bytes
        // for 32 bits and 176 for 64 bits, so the chunk sizes are 96 and 184.
        EXPECT_EQ(chunks[2].size, 8 + 11 * 2 * c.bits / 8u);
    }
    // Integers go into plain AIFF with an 18-byte COMM.
    const Bytes plain = encode({1, 8000.0}, NumberFormat::Int24, 5).bytes;
    EXPECT_EQ(getText(plain, 8, 4), "AIFF");
    const auto plainChunks = listChunks(plain);
    const Found* comm = findChunk(plainChunks, "COMM");
    ASSERT_NE(comm, nullptr);
    EXPECT_EQ(comm->size, 18u);
    // 8-bit mono with 5 frames: a pad byte follows the odd SSND chunk.
    const Bytes odd = encode({1, 8000.0}, NumberFormat::Int8, 5, [](AiffEncoder& e) {
        e.setProperty(md::Title, Variant(std::string("After")), false);
    }).bytes;
    const auto chunks = listChunks(odd);
    const Found* ssnd = findChunk(chunks, "SSND");
    ASSERT_NE(ssnd, nullptr);
    // 8 header bytes plus 5 samples of one byte. The pad byte checked next lies outside this size.
    EXPECT_EQ(ssnd->size, 13u);
    EXPECT_EQ(odd[ssnd->payload + 13], 0);
    // The odd chunk must not upset the walk: the title has to be found both by the chunk list and
    // by the decoder.
    EXPECT_NE(findChunk(chunks, "NAME"), nullptr);
    const Opened opened = openBytes(odd);
    ASSERT_TRUE(opened.ok);
    EXPECT_EQ(opened.decoder->getProperty<std::string>(md::Title, ""), "After");
}

TEST(AiffCodec, SampleRatesAreExtendedNumbers)
{
    // `bytes` is what the encoder must store and `readBack` what comes out again. They differ from
    // `rate` where it has a fraction, because only whole hertz are kept: 22050.7 is stored as
    // 22050.
    struct Case
    {
        double rate;
        Bytes bytes;
        double readBack;
    };
    const Case cases[] = {
        {44100.0, rate44100, 44100.0},
        {48000.0, {0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}, 48000.0},
        {8000.0, {0x40, 0x0B, 0xFA, 0, 0, 0, 0, 0, 0, 0}, 8000.0},
        {1.0, {0x3F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}, 1.0},
        {1.5, {0x3F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}, 1.0},
        {22050.7, {0x40, 0x0D, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}, 22050.0},
        {1073741823.0, {0x40, 0x1C, 0xFF, 0xFF, 0xFF, 0xFC, 0, 0, 0, 0}, 1073741823.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.rate);
        uint8_t bytes[10] = {};
        ASSERT_TRUE(aiff::encodeSampleRate(c.rate, bytes));
        // Comparing the stored bytes as well as the value read back catches an error that encoder
        // and decoder share.
        EXPECT_EQ(Bytes(bytes, bytes + 10), c.bytes);
        double rate = 0;
        ASSERT_TRUE(aiff::decodeSampleRate(bytes, rate));
        EXPECT_EQ(rate, c.readBack);
    }
    // A fraction stored by another program is dropped: 11025.5 Hz.
    const uint8_t fraction[10] = {0x40, 0x0C, 0xAC, 0x46, 0, 0, 0, 0, 0, 0};
    double rate = 0;
    ASSERT_TRUE(aiff::decodeSampleRate(fraction, rate));
    EXPECT_EQ(rate, 11025.0);

    uint8_t unused[10];
    // 0.5 has no whole hertz left, and 1073741824 is 2^30, one above the largest rate accepted in
    // the table. NaN compares false with everything, so a simple test for too small or too large
    // would let it through.
    for (double bad : {0.0, 0.5, -44100.0, 1073741824.0, std::numeric_limits<double>::quiet_NaN(),
                       std::numeric_limits<double>::infinity()})
        EXPECT_FALSE(aiff::encodeSampleRate(bad, unused)) << bad;
    // A rate that cannot be stored has to stop the encoder at its start, before any sample is
    // taken.
    EXPECT_FALSE(encode({2, 0.0}, NumberFormat::Int16, 1).started);

    // Rates a reader must refuse: zero, negative, infinite, NaN, denormal,
    // below 1 Hz and absurdly high.
    const Bytes refused[] = {
        Bytes(10, 0),
        {0xC0, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0},
        {0x7F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0},
        {0x7F, 0xFF, 0xC0, 0, 0, 0, 0, 0, 0, 0},
        {0x00, 0x00, 0x40, 0, 0, 0, 0, 0, 0, 0},
        {0x3F, 0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0},
        {0x40, 0x1D, 0x80, 0, 0, 0, 0, 0, 0, 0},
        {0x40, 0x0E, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    // The last entry has the exponent of 44100 Hz but a mantissa of zero, so looking at the
    // exponent alone is not enough to accept a rate.
    for (const Bytes& bytes : refused)
    {
        EXPECT_FALSE(aiff::decodeSampleRate(bytes.data(), rate));
        // Apart from the rate this file is sound, one channel and two 16-bit frames in 4 bytes, so
        // a refusal can only come from the rate.
        const Bytes file = buildAiff({{"COMM", commPayload(1, 2, 16, bytes)}, {"SSND", ssndPayload(Bytes(4, 1))}});
        EXPECT_FALSE(openBytes(file).ok);
    }
}

// ---------------------------------------------------------------------------
// Markers and regions

TEST(AiffMarkers, NamesArePascalStringsAndIdsArePositive)
{
    auto anchors = std::make_shared<AnchorSupport>();
    anchors->addAnchor(namedAnchor(AnchorType::Marker, 10, 0, "abc"));
    anchors->addAnchor(namedAnchor(AnchorType::Region, 500, 1000, "abcd"));
    anchors->addAnchor(namedAnchor(AnchorType::SamplerLoop, 20, 30, "Loop"));
    anchors->addAnchor(namedAnchor(AnchorType::Marker, 40, 0, ""));
    // 300 bytes of two-byte characters: cut to whole characters below 255.
    std::string longName;
    // The count byte of a Pascal string ends at 255, an odd number that would split a two-byte
    // character, so 254 bytes are expected to survive.
    for (int i = 0; i < 150; ++i)
        longName += "\xC3\xA9";
    anchors->addAnchor(namedAnchor(AnchorType::Marker, 50, 0, longName));
    // Marker positions are 32-bit and end at 4294967295. This one cannot be stored, so it is left
    // out and causes the warning checked below.
    anchors->addAnchor(namedAnchor(AnchorType::Marker, 5'000'000'000LL, 0, "Too far"));

    const Encoded encoded = encode({1, 44100.0}, NumberFormat::Int16, 2000,
                                   [&](AiffEncoder& e) { e.setAnchorSupport(anchors); });
    ASSERT_TRUE(encoded.closed);
    EXPECT_EQ(encoded.warnings, std::list<std::string>{AiffEncoder::getAnchorsLostWarning()});
    const Bytes& file = encoded.bytes;
    const auto chunks = listChunks(file);
    const Found* mark = findChunk(chunks, "MARK");
    ASSERT_NE(mark, nullptr);
    // Six anchors were added; the one out of range is missing.
    ASSERT_EQ(get16(file, mark->payload), 5);
    std::size_t at = mark->payload + 2;
    struct Entry
    {
        uint16_t id;
        uint32_t position;
        Bytes name; // count byte, text and pad as stored
    };
    // Ids count up from 1. Count byte and text together are padded to an even length: "abc" takes
    // 4 bytes and no pad, "abcd" takes 5 and gets one, and the empty name is a zero count and a
    // pad.
    const std::vector<Entry> expected = {
        {1, 10, {3, 'a', 'b', 'c'}},
        {2, 500, {4, 'a', 'b', 'c', 'd', 0}},
        {3, 20, {4, 'L', 'o', 'o', 'p', 0}},
        {4, 40, {0, 0}},
    };
    for (const Entry& entry : expected)
    {
        EXPECT_EQ(get16(file, at), entry.id);
        EXPECT_EQ(get32(file, at + 2), entry.position);
        EXPECT_EQ(Bytes(file.begin() + long(at + 6), file.begin() + long(at + 6 + entry.name.size())), entry.name);
        // The id takes 2 bytes and the position 4, before the name.
        at += 6 + entry.name.size();
    }
    EXPECT_EQ(file[at + 6], 254); // 127 whole characters
    // Position fields, count byte, 254 characters and a pad end exactly at the end of the chunk,
    // so nothing is left over after the fifth marker.
    EXPECT_EQ(at + 6 + 1 + 254 + 1, mark->payload + mark->size);

    // The region's length is in this system's application chunk.
    const Found* appl = findChunk(chunks, "APPL");
    ASSERT_NE(appl, nullptr);
    // The first four characters are the signature that marks the chunk as ours, the next four the
    // kind of record.
    EXPECT_EQ(getText(file, appl->payload, 8), std::string("VELKREGN"));
    // The record's length: a 4-byte count of regions, then 2 bytes of marker id and 4 of length
    // for the single region.
    EXPECT_EQ(get32(file, appl->payload + 8), 10u);
    EXPECT_EQ(get32(file, appl->payload + 12), 1u);
    // Ties the length to the marker by its id, here the second one, "abcd".
    EXPECT_EQ(get16(file, appl->payload + 16), 2);
    EXPECT_EQ(get32(file, appl->payload + 18), 1000u);

    const Opened opened = openBytes(file);
    ASSERT_TRUE(opened.ok);
    const auto read = opened.anchors->getAnchorList();
    // Must hold before the iterator is followed through five entries.
    ASSERT_EQ(read.size(), 5u);
    auto it = read.begin();
    EXPECT_EQ((*it)->getName(), "abc");
    ++it;
    EXPECT_EQ((*it)->getType(), AnchorType::Region);
    EXPECT_EQ((*it)->getPosition(), 500);
    EXPECT_EQ((*it)->getLength(), 1000);
    EXPECT_EQ((*it)->getName(), "abcd");
    ++it;
    // A loop comes back as a plain marker.
    EXPECT_EQ((*it)->getType(), AnchorType::Marker);
    // The loop's length of 30 is gone, as only the region has an entry in the application chunk.
    EXPECT_EQ((*it)->getLength(), 0);
    EXPECT_EQ((*it)->getName(), "Loop");
    ++it;
    EXPECT_EQ((*it)->getName(), "");
    ++it;
    EXPECT_EQ((*it)->getName(), longName.substr(0, 254));
}

TEST(AiffMarkers, MarkersOfOlderFilesAndDamagedChunks)
{
    // Four mono 16-bit frames match the 8 bytes of samples, so the files differ from a sound one
    // only in their markers.
    const Chunk comm{"COMM", commPayload(1, 4, 16)};
    const Chunk ssnd{"SSND", ssndPayload(Bytes(8, 0))};
    // The layout of older files: odd counts padded, even ones not.
    Bytes older;
    put16(older, 2);
    // An id of 0, which the encoder never writes as it starts at 1, must still be accepted when
    // reading.
    put16(older, 0);
    put32(older, 1);
    // The reverse of today's padding: the 3 characters are padded although the count byte makes
    // them even, and the 2 characters of "xy" below are not. Reading this with the current rule
    // would lose the place in the chunk.
    older.insert(older.end(), {3, 'a', 'b', 'c', 0});
    put16(older, 7);
    put32(older, 2);
    older.insert(older.end(), {2, 'x', 'y'});
    Bytes appl;
    putText(appl, "VELK");
    putText(appl, "REGN");
    put32(appl, 10);
    put32(appl, 1);
    // Names the marker with id 7, which is the second in the list, so a lookup by position instead
    // of id would fail here.
    put16(appl, 7);
    put32(appl, 3);
    Opened opened = openBytes(buildAiff({comm, {"MARK", older}, {"APPL", appl}, ssnd}));
    ASSERT_TRUE(opened.ok);
    auto read = opened.anchors->getAnchorList();
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read.front()->getName(), "abc");
    EXPECT_EQ(read.back()->getName(), "xy");
    EXPECT_EQ(read.back()->getType(), AnchorType::Region);
    EXPECT_EQ(read.back()->getLength(), 3);

    // A count larger than the chunk holds keeps the markers that are there;
    // region entries for unknown ids and past their record are ignored.
    Bytes cut;
    // Claims 40 markers where the bytes hold one whole marker and the start of another.
    put16(cut, 40);
    put16(cut, 1);
    put32(cut, 9);
    cut.insert(cut.end(), {1, 'm'});
    put16(cut, 2);
    put32(cut, 9);
    // The name claims 200 characters with one byte left in the chunk, so this marker is dropped
    // and the reading ends there.
    cut.insert(cut.end(), {200, 'n'});
    Bytes badRegions;
    putText(badRegions, "VELK");
    // An unknown record without content; its size field has to be used to reach the REGN record
    // after it.
    putText(badRegions, "XXXX");
    put32(badRegions, 0);
    putText(badRegions, "REGN");
    put32(badRegions, 10);
    // Five regions are announced, but the record's 10 bytes have room for one, and that one names
    // id 99, which no marker has.
    put32(badRegions, 5);
    put16(badRegions, 99);
    put32(badRegions, 3);
    putText(badRegions, "GENR");
    // The text claims 1000 bytes and only 4 follow, so no genre may be set from it.
    put32(badRegions, 1000);
    putText(badRegions, "Jazz");
    opened = openBytes(buildAiff({comm, {"MARK", cut}, {"APPL", badRegions}, ssnd}));
    ASSERT_TRUE(opened.ok);
    read = opened.anchors->getAnchorList();
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read.front()->getName(), "m");
    EXPECT_EQ(read.front()->getType(), AnchorType::Marker);
    EXPECT_FALSE(opened.decoder->hasProperty(md::Genre));
}

// ---------------------------------------------------------------------------
// Reading outside files

TEST(AiffReader, CompressionTypesAndSampleSizes)
{
    struct Case
    {
        const char* name;
        Bytes comm;
        Bytes sample; // the first sample as stored
        NumberFormat format;
        float value;
        // Most cases are AIFF-C; the plain ones and the older float layout name "AIFF" themselves.
        std::string type = "AIFC";
    };
    // The same byte tests different sign rules: 0xC0 is -64 / 128 = -0.5 when signed, but (192 -
    // 128) / 128 = 0.5 for "raw ". Sizes between whole bytes are stored left-justified, so 12 bits
    // are read like 16, and "sowt" has the low byte first.
    const std::vector<Case> cases = {
        {"plain 16", commPayload(1, 1, 16), {0x40, 0x00}, NumberFormat::Int16, 0.5f, "AIFF"},
        {"plain 12 in 16", commPayload(1, 1, 12), {0xC0, 0x00}, NumberFormat::Int16, -0.5f, "AIFF"},
        {"plain 8 signed", commPayload(1, 1, 8), {0x40}, NumberFormat::Int8, 0.5f, "AIFF"},
        {"plain 20 in 24", commPayload(1, 1, 20), {0x40, 0, 0}, NumberFormat::Int24, 0.5f, "AIFF"},
        {"NONE 24", commPayload(1, 1, 24, rate44100, "NONE", "not compressed"), {0xE0, 0, 0}, NumberFormat::Int24,
         -0.25f},
        {"twos 8", commPayload(1, 1, 8, rate44100, "twos", ""), {0xC0}, NumberFormat::Int8, -0.5f},
        {"sowt 16", commPayload(1, 1, 16, rate44100, "sowt", ""), {0x00, 0x40}, NumberFormat::Int16, 0.5f},
        {"sowt 8 signed", commPayload(1, 1, 8, rate44100, "sowt", ""), {0xC0}, NumberFormat::Int8, -0.5f},
        {"raw 8 unsigned", commPayload(1, 1, 8, rate44100, "raw ", ""), {0xC0}, NumberFormat::UInt8, 0.5f},
        {"in24", commPayload(1, 1, 24, rate44100, "in24", ""), {0x20, 0, 0}, NumberFormat::Int24, 0.25f},
        {"IN32", commPayload(1, 1, 32, rate44100, "IN32", ""), {0x40, 0, 0, 0}, NumberFormat::Int32, 0.5f},
        {"fl32", commPayload(1, 1, 32, rate44100, "fl32", "32-bit floating point"), {0x3E, 0x80, 0, 0},
         NumberFormat::Float32, 0.25f},
        {"FL64", commPayload(1, 1, 64, rate44100, "FL64", ""), {0x3F, 0xE0, 0, 0, 0, 0, 0, 0},
         NumberFormat::Float64, 0.5f},
        // The float files of older versions of this system: FORM "AIFF"
        // with a 22-byte COMM naming "fl32".
        {"older float", truncated(commPayload(1, 1, 32, rate44100, "fl32", ""), 22), {0xBF, 0x00, 0, 0},
         NumberFormat::Float32, -0.5f, "AIFF"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Opened opened = openBytes(buildAiff({{"COMM", c.comm}, {"SSND", ssndPayload(c.sample)}}, c.type));
        ASSERT_TRUE(opened.ok);
        // The fallback matches none of the expected formats, so a property that was never set
        // fails the comparison.
        EXPECT_EQ(opened.decoder->getProperty<NumberFormat>(md::SampleNumberFormat, NumberFormat(-1)), c.format);
        EXPECT_EQ(opened.decoder->getBlockAlign(), uint32_t(c.sample.size()));
        // Asks for two frames from a file with one. The fill value of 9 shows that the frame
        // beyond the end is cleared and not just left alone.
        audio::Signal32 block(1, 2, 9.0f);
        EXPECT_EQ(opened.decoder->read(block), 1);
        EXPECT_EQ(block.getReadPointer(0)[0], c.value);
        EXPECT_EQ(block.getReadPointer(0)[1], 0.0f);
    }
}

TEST(AiffReader, RefusesBrokenHeaders)
{
    // Two channels, 4 frames and 16 bits make the 16 bytes below; each case then damages one thing
    // in this pair.
    const Chunk comm{"COMM", commPayload(2, 4, 16)};
    const Chunk ssnd{"SSND", ssndPayload(Bytes(16, 1))};
    Bytes notForm = buildAiff({comm, ssnd});
    notForm[0] = 'R';
    // Without chunks the file is only the 12 bytes of FORM, size and type.
    Bytes tiny = buildAiff({});
    struct Case
    {
        const char* name;
        Bytes file;
    };
    // The offset case claims 24 bytes, so 16 follow the SSND header and an offset of 20 points
    // past them. The oversized JUNK chunk has its payload at 20, and 20 + 0xFFFFFFF0 wraps to 4 in
    // 32 bits, so its end needs wider arithmetic to be noticed.
    const std::vector<Case> cases = {
        {"not FORM", notForm},
        {"shorter than 16 bytes", tiny},
        {"other form type", buildAiff({comm, ssnd}, "AIFX")},
        {"no COMM", buildAiff({ssnd})},
        {"no SSND", buildAiff({comm})},
        {"COMM under 18 bytes", buildAiff({{"COMM", truncated(commPayload(2, 4, 16), 17)}, ssnd})},
        {"no channels", buildAiff({{"COMM", commPayload(0, 4, 16)}, ssnd})},
        {"negative channels", buildAiff({{"COMM", commPayload(-2, 4, 16)}, ssnd})},
        {"sample size 0", buildAiff({{"COMM", commPayload(2, 4, 0)}, ssnd})},
        {"sample size 40", buildAiff({{"COMM", commPayload(2, 4, 40)}, ssnd})},
        {"unknown compression", buildAiff({{"COMM", commPayload(2, 4, 16, rate44100, "ulaw", "")}, ssnd}, "AIFC")},
        {"SSND under 8 bytes", buildAiff({comm, {"SSND", Bytes(6, 0)}})},
        {"SSND offset past the chunk", buildAiff({comm, {"SSND", ssndPayload(Bytes(16, 1), 20), 24}})},
        {"chunk size past the end", buildAiff({{"JUNK", Bytes(4, 0), 0xFFFFFFF0u}, comm, ssnd})},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(openBytes(c.file).ok) << c.name;
    // The undamaged pair has to open; otherwise the refusals above would prove nothing.
    EXPECT_TRUE(openBytes(buildAiff({comm, ssnd})).ok);
}

TEST(AiffReader, WalksPaddedChunksAndBoundsTheData)
{
    // A NAME chunk of 5 bytes has a pad byte; COMM after it is found. The
    // sample data starts after the SSND offset.
    Bytes samples;
    // Six values, 0 to 20480 in steps of 4096, make three stereo frames whose values show their
    // place.
    for (int i = 0; i < 6; ++i)
        put16(samples, uint16_t(i * 4096));
    // The title ends in a zero byte, which makes the chunk odd and must not appear in the text
    // read back.
    Opened opened = openBytes(buildAiff({{"NAME", {'S', 'o', 'n', 'g', 0}},
                                         {"COMM", commPayload(2, 3, 16)},
                                         {"SSND", ssndPayload(samples, 4)}}));
    ASSERT_TRUE(opened.ok);
    EXPECT_EQ(opened.decoder->getProperty<std::string>(md::Title, ""), "Song");
    EXPECT_EQ(opened.decoder->getNumOfSourceSamples(), 3);
    audio::Signal32 block(2, 3);
    ASSERT_EQ(opened.decoder->read(block), 3);
    // The second channel of the third frame is value 2 * 2 + 1 = 5. The 4 filler bytes before the
    // samples would shift it if the offset were ignored.
    EXPECT_EQ(block.getReadPointer(1)[2], 5 * 4096 / 32768.0f);

    // COMM promising more frames than SSND holds, and SSND cut short by the
    // end of the file: the frames present.
    opened = openBytes(buildAiff({{"COMM", commPayload(2, 1000, 16)}, {"SSND", ssndPayload(samples)}}));
    ASSERT_TRUE(opened.ok);
    EXPECT_EQ(opened.decoder->getNumOfSourceSamples(), 3);
    // 4008 is the honest size for 1000 frames, 8 + 1000 * 4, but the file ends after 12 bytes of
    // samples.
    opened = openBytes(buildAiff({{"COMM", commPayload(2, 1000, 16)}, {"SSND", ssndPayload(samples), 4008}}));
    ASSERT_TRUE(opened.ok);
    EXPECT_EQ(opened.decoder->getNumOfSourceSamples(), 3);
    // Sample data said to start far past the end: no frames, and the
    // stream is not sought (or grown) there.
    Bytes farOffset = ssndPayload(samples);
    farOffset[0] = 0x7F;
    // The chunk claims almost 4 GB so that the offset of 0x7F000000 lies inside its stated size;
    // otherwise the file would be refused for an offset past the chunk.
    const Bytes far = buildAiff({{"COMM", commPayload(2, 3, 16)}, {"SSND", farOffset, 0xFFFFFFF8u}});
    // The stream is made here and not by openBytes, so that its length can be checked after
    // opening.
    auto stream = std::make_shared<files::MemoryStream>(far.data(), int(far.size()));
    AiffDecoder farDecoder;
    ASSERT_TRUE(farDecoder.openStream(stream));
    EXPECT_EQ(farDecoder.getNumOfSourceSamples(), 0);
    EXPECT_EQ(stream->getLength(), (long long)far.size());

    // COMM's frame count wins over a longer SSND.
    opened = openBytes(buildAiff({{"COMM", commPayload(2, 2, 16)}, {"SSND", ssndPayload(samples)}}));
    ASSERT_TRUE(opened.ok);
    EXPECT_EQ(opened.decoder->getNumOfSourceSamples(), 2);

    // Reading and seeking stay inside the file.
    AiffDecoder& decoder = *opened.decoder;
    // Frame 1 is the last of two, so the read of 8 frames below can deliver just one.
    EXPECT_TRUE(decoder.setPosition(1));
    audio::Signal32 wide(2, 8, 1.0f);
    EXPECT_EQ(decoder.read(wide), 1);
    // The rest of the block, filled with 1.0 beforehand, has to be silent after a short read.
    EXPECT_EQ(wide.getReadPointer(0)[1], 0.0f);
    // The position equal to the frame count is refused as well. A refused seek still moves to the
    // nearest valid frame: 1 for 2, and 0 for -1.
    EXPECT_FALSE(decoder.setPosition(2));
    EXPECT_EQ(decoder.getPosition(), 1);
    EXPECT_FALSE(decoder.setPosition(-1));
    EXPECT_EQ(decoder.getPosition(), 0);
}

// ---------------------------------------------------------------------------
// Metadata

TEST(AiffMetadata, TextsAndApplicationRecordsRoundTrip)
{
    const std::map<int, std::string> texts = {
        {md::Title, "Title"},   {md::Artist, "Artist"}, {md::Copyright, "(c) 2024"}, {md::Description, "Notes"},
        {md::Genre, "Genre"},   {md::Album, "Album"},   {md::PublicationDate, "2024"}, {md::Isrc, "XXA001234567"},
        {md::TrackNumber, "3"},
    };
    const Encoded encoded = encode({2, 48000.0}, NumberFormat::Int16, 10, [&](AiffEncoder& e) {
        for (const auto& [id, text] : texts)
            e.setProperty(id, Variant(text), false);
    });
    ASSERT_TRUE(encoded.closed);
    const auto chunks = listChunks(encoded.bytes);
    const Found* name = findChunk(chunks, "NAME");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->size, 5u); // the text; a pad byte follows
    for (const char* id : {"AUTH", "(c) ", "ANNO", "APPL"})
        EXPECT_NE(findChunk(chunks, id), nullptr) << id;

    // Without an anchor set too: the application texts are metadata.
    for (bool withAnchors : {true, false})
    {
        const Opened opened = openBytes(encoded.bytes, withAnchors);
        ASSERT_TRUE(opened.ok);
        for (const auto& [id, text] : texts)
            EXPECT_EQ(opened.decoder->getProperty<std::string>(id, ""), text) << id;
    }

    // Another program's APPL chunk before ours is passed over.
    Bytes foreign;
    // The record after this signature is well formed, so only the signature keeps "Rock" from
    // being taken as the genre.
    putText(foreign, "pdos");
    putText(foreign, "GENR");
    put32(foreign, 4);
    putText(foreign, "Rock");
    Bytes ours;
    putText(ours, "VELK");
    putText(ours, "ALBM");
    put32(ours, 5);
    // The explicit length keeps the zero byte in the string. It belongs to the record's 5 bytes
    // but not to the album read back.
    putText(ours, std::string("Best\0", 5));
    const Opened opened = openBytes(buildAiff(
        {{"COMM", commPayload(1, 1, 16)}, {"APPL", foreign}, {"APPL", ours}, {"SSND", ssndPayload({0, 0})}}));
    ASSERT_TRUE(opened.ok);
    EXPECT_FALSE(opened.decoder->hasProperty(md::Genre));
    EXPECT_EQ(opened.decoder->getProperty<std::string>(md::Album, ""), "Best");
}

// ---------------------------------------------------------------------------
// Warnings, limits, failures and the registry

TEST(AiffEncoder, WarningsReportWhatTheFileCouldNotHold)
{
    files::MetaPicture picture;
    picture.data = {1, 2, 3};
    const Encoded pictures = encode({1, 44100.0}, NumberFormat::Int16, 10, [&](AiffEncoder& e) {
        e.setProperty(md::pictureProperty(3), Variant(picture), false);
    });
    // Comparing the whole list also proves that no other warning was added.
    EXPECT_EQ(pictures.warnings, std::list<std::string>{AiffEncoder::getPicturesWarning()});

    // Audio past the size limit is cut; the file stays valid and says so.
    const Encoded cut = encode({2, 44100.0}, NumberFormat::Int16, 1000, [](AiffEncoder& e) {
        // A stereo 16-bit frame takes 4 bytes, so 1001 allows 250 whole frames and the odd byte
        // stays unused; half a frame must not be written.
        e.setMaxDataBytesForTesting(1001);
        e.setProperty(md::Title, Variant(std::string("Cut")), false);
    });
    EXPECT_TRUE(cut.closed);
    EXPECT_EQ(cut.warnings, std::list<std::string>{AiffEncoder::getTooLongWarning()});
    const Opened opened = openBytes(cut.bytes);
    ASSERT_TRUE(opened.ok);
    EXPECT_EQ(opened.decoder->getNumOfSourceSamples(), 250);
    // The title survives the cut, so reaching the audio limit does not cost the file its metadata.
    EXPECT_EQ(opened.decoder->getProperty<std::string>(md::Title, ""), "Cut");
}
