// The WAV reader and writer on crafted and written files: format records,
// chunk walking, RF64, metadata chunks, anchors, files still being written,
// write failures and safe replacement of existing files.

#include "formats/tests/WaveTestSupport.h"

#include "core/PropertyRepresentations.h"
#include "core/files/FileStream.h"
#include "formats/BuiltInFileFormats.h"
#include "formats/Id3Tags.h"
#include "formats/MediaFileFormatManager.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

using namespace velk;
using namespace velk::wavetest;
using audio::NumberFormat;
using audio::SpeakerId;
using files::UnknownDataChunks;
using files::WaveDecoder;
using files::WaveEncoder;
namespace md = velk::files::metadata;

namespace
{
// Two channels of 16 bits make frames of 4 bytes, so n frames give a data chunk of 4n bytes.
// Channel c of frame f holds the value f * 16 + c, which lets tests tell from one sample which
// frame they have read.
Bytes stereo16(int frames)
{
    return buildRiff({{"fmt ", fmtPayload(1, 2, 44100, 4, 16)}, {"data", pcm16Frames(frames, 2)}});
}

// A folder of its own for file tests, removed afterwards.
class TempFolder
{
public:
    TempFolder()
    {
        // The process id separates test programs running at the same time, and the counter
        // separates folders within one process. Both are needed, since the destructor removes the
        // whole tree and would otherwise take another test's files with it.
        m_path = std::filesystem::temp_directory_path()
                 / ("velk-wave-" + std::to_string(::getpid()) + "-" + std::to_string(s_counter++));
        std::filesystem::create_directories(m_path);
    }
    ~TempFolder() { std::filesystem::remove_all(m_path); }
    std::string file(const std::string& name) const { return (m_path / name).string(); }
    std::size_t count() const
    {
        // Counts the direct entries of the folder. Tests compare it with 1 to show that a refused,
        // abandoned or finished encoder left no temporary file beside the target. The empty braces
        // become the end iterator.
        return std::size_t(std::distance(std::filesystem::directory_iterator(m_path), {}));
    }

private:
    static inline int s_counter = 0;
    std::filesystem::path m_path;
};

Bytes readFile(const std::string& path)
{
    // Reads the whole file unconverted. A file that cannot be opened gives an empty result and not
    // an error, so a missing file shows up as a mismatch with the expected bytes.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, const Bytes& bytes, std::ios::openmode mode = std::ios::trunc)
{
    // The default mode replaces the contents; std::ios::app adds at the end, which imitates a
    // recorder that is still writing. The stream closes when the function returns, so the bytes
    // have left its buffer before a reader looks for them.
    std::ofstream out(path, std::ios::binary | mode);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

} // namespace

// ---------------------------------------------------------------------------
// Reader: format records

struct FormatCase
{
    const char* name;
    Bytes fmt;
    int expected; // number format, or -1 for a refusal
};

TEST(WaveDecoderFormat, FormatRecordsGiveTheirNumberFormatOrAreRefused)
{
    // An extension carries the valid bits, the speaker mask and the sub-format. For tag 0xFFFE it
    // is the sub-format that decides between integer and float. One float identifier serves both
    // widths, so 32 and 64 bits are told apart by the sample size.
    const Extension pcm24x6{24, 0x3F, riff::FormatSubtypeGuidPCM};
    const Extension float32x6{32, 0x3F, riff::FormatSubtypeGuidIEEE32};
    const Extension float64x6{64, 0x3F, riff::FormatSubtypeGuidIEEE32};
    const Extension unknown{16, 0x3, UUID(0x00000002, 0x0000, 0x0010, {0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71})};
    // An extensible record is 40 bytes long. Cut to 30 it still holds the start of the sub-format
    // at byte 24 but not its 16 bytes, so it has to be refused even though the basic fields are in
    // order.
    Bytes cutExtensible = fmtPayload(0xFFFE, 6, 48000, 18, 24, pcm24x6);
    cutExtensible.resize(30);
    const std::vector<FormatCase> cases = {
        {"8-bit", fmtPayload(1, 1, 8000, 1, 8), 0},
        {"16-bit", fmtPayload(1, 2, 44100, 4, 16), 2},
        {"24-bit", fmtPayload(1, 2, 48000, 6, 24), 3},
        {"32-bit", fmtPayload(1, 1, 48000, 4, 32), 4},
        {"12-bit in 16", fmtPayload(1, 1, 48000, 2, 12), 2},
        {"20-bit in 24", fmtPayload(1, 1, 48000, 3, 20), 3},
        {"float", fmtPayload(3, 2, 48000, 8, 32), 5},
        {"double", fmtPayload(3, 2, 48000, 16, 64), 6},
        {"extensible 24-bit 5.1", fmtPayload(0xFFFE, 6, 48000, 18, 24, pcm24x6), 3},
        {"extensible float", fmtPayload(0xFFFE, 6, 48000, 24, 32, float32x6), 5},
        // Our own writer stores 64-bit float layouts this way.
        {"extensible double", fmtPayload(0xFFFE, 6, 48000, 48, 64, float64x6), 6},
        {"extensible other sub-format", fmtPayload(0xFFFE, 2, 48000, 4, 16, unknown), -1},
        {"ADPCM", fmtPayload(2, 2, 44100, 1024, 4), -1},
        {"block align below the frame", fmtPayload(1, 2, 44100, 2, 16), -1},
        {"block align above the frame", fmtPayload(1, 2, 44100, 8, 16), -1},
        {"float block align not per channel", fmtPayload(3, 2, 48000, 6, 32), -1},
        {"33 bits", fmtPayload(1, 1, 48000, 5, 33), -1},
        {"block align 0", fmtPayload(1, 2, 44100, 0, 16), -1},
        {"no channels", fmtPayload(1, 0, 44100, 4, 16), -1},
        {"sample rate 0", fmtPayload(1, 2, 0, 4, 16), -1},
        {"sample rate 2^32 - 1", fmtPayload(1, 2, 0xFFFFFFFFu, 4, 16), -1},
        {"sample rate 2^30", fmtPayload(1, 2, 1u << 30, 4, 16), -1},
        {"sample rate 1", fmtPayload(1, 2, 1, 4, 16), 2},
        {"sample rate 2^30 - 1", fmtPayload(1, 2, (1u << 30) - 1, 4, 16), 2},
        {"short record", Bytes(14, 1), -1},
        {"extensible record too short", cutExtensible, -1},
    };
    for (const FormatCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Gives the data chunk ten frames of the block align the record declares, at least one
        // byte each, so a block align of 0 still builds a file and accepted cases report 10. For
        // example, 24-bit 5.1 has 18 bytes to a frame and gets 180 bytes. Records too short to
        // hold the field count as 1.
        const uint16_t blockAlign = c.fmt.size() >= 14 ? get16(c.fmt, 12) : 1;
        const Bytes file = buildRiff({{"fmt ", c.fmt}, {"data", Bytes(std::size_t(std::max<int>(blockAlign, 1)) * 10)}});
        Opened opened = openBytes(file);
        EXPECT_EQ(opened.ok, c.expected >= 0);
        if (c.expected < 0 || !opened.ok)
            continue;
        EXPECT_EQ(int(opened.decoder->getProperty<NumberFormat>(md::SampleNumberFormat)), c.expected);
        EXPECT_EQ(opened.decoder->getNumOfSourceSamples(), 10);
    }
}

TEST(WaveDecoderFormat, ExtensibleSixChannelsGetTheDefaultLayout)
{
    const Bytes file = buildRiff({{"fmt ", fmtPayload(0xFFFE, 6, 48000, 18, 24, Extension{24, 0x3F, riff::FormatSubtypeGuidPCM})},
                                  {"data", Bytes(18 * 4)}});
    Opened opened = openBytes(file);
    ASSERT_TRUE(opened.ok);
    EXPECT_EQ(opened.decoder->getFormat(), audio::AudioFormat(6, 48000.0));
    EXPECT_EQ(opened.decoder->getFormat().sampleRate, 48000.0);
}

TEST(WaveDecoderFormat, BadHeadersAreRefused)
{
    const Bytes good = stereo16(4);
    EXPECT_TRUE(openBytes(good).ok);

    // Each variant breaks one thing: the container tag, the form type at byte 8, a missing fmt or
    // data chunk, or the length, where 15 bytes are too few for a chunk header after the 12-byte
    // RIFF header. The intact file is opened first, so a refusal can be put down to the change.
    Bytes wrongMagic = good;
    std::memcpy(wrongMagic.data(), "RIFX", 4);
    Bytes wrongType = good;
    std::memcpy(wrongType.data() + 8, "AVI ", 4);
    const Bytes noFmt = buildRiff({{"data", pcm16Frames(4, 2)}});
    const Bytes noData = buildRiff({{"fmt ", fmtPayload(1, 2, 44100, 4, 16)}});
    const Bytes tiny(good.begin(), good.begin() + 15);
    for (const Bytes* file : std::vector<const Bytes*>{&wrongMagic, &wrongType, &noFmt, &noData, &tiny})
        EXPECT_FALSE(openBytes(*file).ok);
}

// ---------------------------------------------------------------------------
// Reader: chunk walking and RF64

TEST(WaveDecoderChunks, EmptyChunksBeforeFmtAndDataAreSkipped)
{
    // A chunk of size 0 is 8 bytes of header with nothing behind it. The walker must still move on
    // by those 8 bytes; one that stayed in place would loop, and one that took size 0 as the end
    // would miss fmt or data.
    const Bytes file = buildRiff({{"JUNK", {}},
                                  {"fmt ", fmtPayload(1, 2, 44100, 4, 16)},
                                  {"fact", {}},
                                  {"PAD ", {}},
                                  {"data", pcm16Frames(7, 2)}});
    Opened opened = openBytes(file);
    ASSERT_TRUE(opened.ok);
    EXPECT_EQ(opened.decoder->getNumOfSourceSamples(), 7);
}

TEST(WaveDecoderChunks, OddChunksArePaddedAndPartialFramesDropped)
{
    // Five frames of 4 bytes and one stray byte make 21 bytes of data, and 21 / 4 gives 5 frames.
    // The 3-byte chunk before it is followed by a pad byte outside its size; a walker that ignored
    // the pad would look for the data header one byte too early. The preserved copy has the 3
    // bytes without the pad.
    Bytes data = pcm16Frames(5, 2);
    data.push_back(0x11); // half a sample
    const Bytes file = buildRiff({{"fmt ", fmtPayload(1, 2, 44100, 4, 16)},
                                  {"odd ", Bytes(3, 7)},
                                  {"data", data}});
    Opened opened = openBytes(file);
    ASSERT_TRUE(opened.ok);
    EXPECT_EQ(opened.decoder->getNumOfSourceSamples(), 5);
    const auto preserved = opened.decoder->getProperty<UnknownDataChunks>(md::PreservedChunks);
    EXPECT_EQ(preserved.chunks.at("odd "), Bytes(3, 7));
}

namespace
{
Bytes ds64Payload(uint64_t riffSize, uint64_t dataSize, uint64_t sampleCount,
                  const std::vector<std::pair<std::string, uint64_t>>& table = {}, std::size_t pad = 0)
{
    // Three 64-bit values and the 32-bit table length make 28 bytes, then each table entry takes
    // 12: a four-character id and a 64-bit size. The pad extends the chunk with zeros; with an
    // empty table and a pad of 4 it has the 32 bytes that the encoder writes.
    Bytes b;
    put64(b, riffSize);
    put64(b, dataSize);
    put64(b, sampleCount);
    put32(b, uint32_t(table.size()));
    for (const auto& [id, size] : table)
    {
        putText(b, id);
        put64(b, size);
    }
    b.resize(b.size() + pad, 0);
    return b;
}
} // namespace

TEST(WaveDecoderRf64, FrameCountFollowsTheDataSize)
{
    struct Case
    {
        const char* name;
        uint64_t dataSize;
        uint64_t sampleCount;
        std::size_t pad;
        long long frames;
    };
    // All cases hold 40 bytes of audio, which at 4 bytes a frame is 10 frames. The count must come
    // from the data size, so a sample count of 0 or 999999 changes nothing. A size of 2^40 is more
    // than the file holds and is cut to what is there. The 32-bit size of the data chunk is
    // 0xFFFFFFFF, the mark that the real one is in ds64.
    const std::vector<Case> cases = {
        {"28-byte ds64", 40, 10, 0, 10},
        {"32-byte ds64 as written here", 40, 10, 4, 10},
        {"sample count 0", 40, 0, 4, 10},
        {"sample count disagrees", 40, 999999, 4, 10},
        {"data size beyond the file is clamped", 1ull << 40, 1ull << 38, 4, 10},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Bytes file = buildRiff({{"ds64", ds64Payload(0, c.dataSize, c.sampleCount, {}, c.pad)},
                                      {"fmt ", fmtPayload(1, 2, 44100, 4, 16)},
                                      {"data", pcm16Frames(10, 2), 0xFFFFFFFFu}},
                                     "RF64");
        Opened opened = openBytes(file);
        ASSERT_TRUE(opened.ok);
        EXPECT_TRUE(opened.decoder->isRf64());
        EXPECT_EQ(opened.decoder->getNumOfSourceSamples(), c.frames);
        audio::Signal32 block(2, 16);
        EXPECT_EQ(opened.decoder->read(block), 10);
        // Channel 1 of frame 9 is 9 * 16 + 1 = 145, so this checks that the last frame is read
        // from the right place and that the channels are not swapped.
        EXPECT_EQ(block.getReadPointer(1)[9], float(int16_t(9 * 16 + 1)) / 32768.0f);
    }
}

TEST(WaveDecoderRf64, SizeTableEntriesReplaceChunkSizes)
{
    // The LIST's own size field says 0xFFFFFFFF; the table gives its real size.
    Bytes list;
    putText(list, "INFO");
    putText(list, "INAM");
    put32(list, 4);
    putText(list, "abc");
    list.push_back(0);
    // The list is 16 bytes: INFO, INAM, a size of 4 and the text with its zero. Taken literally,
    // 0xFFFFFFFF would carry the walker past the end, and the data chunk behind the list would not
    // be found. The table entry is what lets it step over.
    const Bytes file = buildRiff({{"ds64", ds64Payload(0, 8, 2, {{"LIST", list.size()}})},
                                  {"fmt ", fmtPayload(1, 2, 44100, 4, 16)},
                                  {"LIST", list, 0xFFFFFFFFu},
                                  {"data", pcm16Frames(2, 2), 0xFFFFFFFFu}},
                                 "RF64");
    Opened opened = openBytes(file);
    ASSERT_TRUE(opened.ok);
    EXPECT_EQ(opened.decoder->getProperty(md::Title, ""), "abc");
    EXPECT_EQ(opened.decoder->getNumOfSourceSamples(), 2);
}

TEST(WaveDecoderRf64, SmallDs64InRiffIsIgnored)
{
    // The fixed fields of ds64 need 28 bytes and this chunk has 20. In a file marked RIFF it must
    // neither fail the open nor turn the file into RF64, and the data size is taken from the chunk
    // itself: 24 bytes, 6 frames.
    const Bytes file = buildRiff({{"ds64", Bytes(20, 0xEE)},
                                  {"fmt ", fmtPayload(1, 2, 44100, 4, 16)},
                                  {"data", pcm16Frames(6, 2)}});
    Opened opened = openBytes(file);
    ASSERT_TRUE(opened.ok);
    EXPECT_FALSE(opened.decoder->isRf64());
    EXPECT_EQ(opened.decoder->getNumOfSourceSamples(), 6);
}

// ---------------------------------------------------------------------------
// Reader: reading and positions

TEST(WaveDecoderRead, ShortReadAtTheEndIsFollowedBySilence)
{
    Opened opened = openBytes(stereo16(2000));
    ASSERT_TRUE(opened.ok);
    const long long count = opened.decoder->getNumOfSourceSamples();
    ASSERT_EQ(count, 2000);
    ASSERT_TRUE(opened.decoder->setPosition(count - 10));
    // The position is ten frames before the end, so a read of 1024 can deliver 10. The block is
    // filled with 7.0 beforehand: the zeros found behind those frames must have been written by
    // read, which keeps the block at its full length and returns the real count.
    audio::Signal32 block(2, 1024, 7.0f);
    EXPECT_EQ(opened.decoder->read(block), 10);
    EXPECT_EQ(block.getNumOfSamples(), 1024);
    EXPECT_EQ(block.getReadPointer(0)[9], float(int16_t((count - 1) * 16)) / 32768.0f);
    for (int c = 0; c < 2; ++c)
        for (int i = 10; i < 1024; ++i)
            ASSERT_EQ(block.getReadPointer(c)[i], 0.0f);
    EXPECT_EQ(opened.decoder->getPosition(), count);
    EXPECT_EQ(opened.decoder->read(block), 0);
}

TEST(WaveDecoderRead, UnsignedSilencePastTheEndIsZero)
{
    // In 8-bit files 0x80 is silence: the samples become 0, 127 / 128 and -1. Filling the rest of
    // the block with zero bytes before conversion would give -1.0 instead of silence, which the
    // last loop would catch.
    const Bytes file = buildRiff({{"fmt ", fmtPayload(1, 1, 8000, 1, 8)}, {"data", Bytes{0x80, 0xFF, 0x00}}});
    Opened opened = openBytes(file);
    ASSERT_TRUE(opened.ok);
    audio::Signal32 block(1, 8);
    EXPECT_EQ(opened.decoder->read(block), 3);
    EXPECT_EQ(block.getReadPointer(0)[0], 0.0f);
    EXPECT_GT(block.getReadPointer(0)[1], 0.99f);
    EXPECT_EQ(block.getReadPointer(0)[2], -1.0f);
    for (int i = 3; i < 8; ++i)
        EXPECT_EQ(block.getReadPointer(0)[i], 0.0f);
}

TEST(WaveDecoderRead, SetPositionClampsIntoTheFile)
{
    Opened opened = openBytes(stereo16(100));
    ASSERT_TRUE(opened.ok);
    // The result tells whether the position asked for exists, and the decoder moves to the nearest
    // frame in either case: 100 in a file of 100 frames becomes 99 and returns false, -5 becomes
    // 0. An empty file has no last frame, so the position stays at 0 instead of becoming -1.
    EXPECT_TRUE(opened.decoder->setPosition(40));
    EXPECT_EQ(opened.decoder->getPosition(), 40);
    EXPECT_FALSE(opened.decoder->setPosition(100));
    EXPECT_EQ(opened.decoder->getPosition(), 99);
    EXPECT_FALSE(opened.decoder->setPosition(-5));
    EXPECT_EQ(opened.decoder->getPosition(), 0);
    EXPECT_TRUE(opened.decoder->canSeek());

    Opened empty = openBytes(buildRiff({{"fmt ", fmtPayload(1, 2, 44100, 4, 16)}, {"data", {}}}));
    ASSERT_TRUE(empty.ok);
    EXPECT_EQ(empty.decoder->getNumOfSourceSamples(), 0);
    EXPECT_FALSE(empty.decoder->setPosition(3));
    EXPECT_EQ(empty.decoder->getPosition(), 0);
}

TEST(WaveDecoderRead, TruncatedDataCountsTheFramesPresent)
{
    Bytes file = stereo16(50);
    // The header still promises 200 bytes of data while 118 are left, so the count has to come
    // from the bytes present. 118 / 4 gives 29, and the 2 bytes over are dropped.
    file.resize(file.size() - 4 * 20 - 2); // 29 whole frames and half a frame remain
    Opened opened = openBytes(file);
    ASSERT_TRUE(opened.ok);
    EXPECT_EQ(opened.decoder->getNumOfSourceSamples(), 29);
    audio::Signal32 block(2, 64);
    EXPECT_EQ(opened.decoder->read(block), 29);
}

TEST(WaveDecoderRead, FileStillBeingWrittenGrowsWithItsData)
{
    TempFolder folder;
    const std::string path = folder.file("growing.wav");
    // Sizes not filled in yet, as while recording.
    writeFile(path, buildRiff({{"fmt ", fmtPayload(1, 2, 44100, 4, 16)}, {"data", pcm16Frames(100, 2), 0u}}));
    // The data size is already 0 through the third value of its chunk; here the RIFF size at byte
    // 4 is cleared too, since a recorder knows neither until it closes the file. The decoder then
    // has to work out the 100 frames from the file length.
    Bytes header = readFile(path);
    std::memset(header.data() + 4, 0, 4);
    writeFile(path, header);

    auto stream = std::make_shared<files::FileStream>();
    ASSERT_TRUE(stream->open(path, files::FileStream::Read, files::FileStream::OpenExisting));
    WaveDecoder decoder;
    ASSERT_TRUE(decoder.openStream(stream));
    EXPECT_EQ(decoder.getNumOfSourceSamples(), 100);

    audio::Signal32 block(2, 80);
    EXPECT_EQ(decoder.read(block), 80);
    EXPECT_EQ(decoder.read(block), 20); // short at the current end

    // The 60 frames added start with frame number 100. The decoder had met the end before, so a
    // read there must look at the file length again; it delivers them from where the last read
    // stopped and raises the count to 160.
    writeFile(path, pcm16Frames(60, 2, 100), std::ios::app);
    EXPECT_EQ(decoder.read(block), 60);
    EXPECT_EQ(block.getReadPointer(0)[0], float(int16_t(100 * 16)) / 32768.0f);
    EXPECT_EQ(decoder.getNumOfSourceSamples(), 160);
    EXPECT_EQ(decoder.read(block), 0);

    // A seek past the frames known finds those written since.
    writeFile(path, pcm16Frames(40, 2, 160), std::ios::app);
    // 160 frames are known at this point and 200 are in the file. Clamping to the known count
    // would land on 159, so setPosition has to look for new data before it limits the target;
    // frame 190 is then reached with 10 frames left.
    EXPECT_TRUE(decoder.setPosition(190));
    EXPECT_EQ(decoder.getPosition(), 190);
    EXPECT_EQ(decoder.getNumOfSourceSamples(), 200);
    EXPECT_EQ(decoder.read(block), 10);
    EXPECT_EQ(block.getReadPointer(0)[0], float(int16_t(190 * 16)) / 32768.0f);
    decoder.close();
}

TEST(WaveDecoderRead, EmptyDataFollowedByAChunkIsEmpty)
{
    // An empty data chunk with a chunk behind it is finished, not still being written. If its size
    // 0 were taken as unknown, the 12 bytes of the LIST chunk would be counted as 3 frames.
    const Bytes file = buildRiff({{"fmt ", fmtPayload(1, 2, 44100, 4, 16)}, {"data", {}}, {"LIST", Bytes{'I', 'N', 'F', 'O'}}});
    Opened opened = openBytes(file);
    ASSERT_TRUE(opened.ok);
    EXPECT_EQ(opened.decoder->getNumOfSourceSamples(), 0);
}

// ---------------------------------------------------------------------------
// Reader: metadata

namespace
{
Bytes infoList(const std::vector<std::pair<std::string, Bytes>>& entries)
{
    // The size field counts the text with the zeros passed in, not the pad byte added after an odd
    // length. A text of 7 bytes is stored as size 7 and takes 8 bytes, so the next entry starts on
    // an even offset.
    Bytes list;
    putText(list, "INFO");
    for (const auto& [id, text] : entries)
    {
        putText(list, id);
        put32(list, uint32_t(text.size()));
        list.insert(list.end(), text.begin(), text.end());
        if (text.size() & 1)
            list.push_back(0);
    }
    return list;
}

Bytes textBytes(const std::string& text, int zeros)
{
    // The number of zeros is chosen by the test: 1 for the usual terminator, 2 for an extra one,
    // and 0 for a text that ends just with its chunk.
    Bytes b(text.begin(), text.end());
    b.resize(b.size() + std::size_t(zeros), 0);
    return b;
}

Bytes id3Tag(const std::map<int, std::string>& texts)
{
    files::ID3TagWriter writer;
    for (const auto& [id, text] : texts)
        writer.setProperty(id, Variant(text), false);
    auto stream = std::make_shared<files::MemoryStream>();
    writer.writeToStream(stream, 2);
    return stream->toVector();
}
} // namespace

TEST(WaveDecoderMetadata, InfoTextsEndAtTheirTerminator)
{
    // The reader has to stop at the first zero and also cope with a text without one. ICMT appears
    // twice with an unknown id between, and the later value wins. The letter a is written as \x61
    // because a hex escape takes in all hex digits that follow, so \xe7a would be read as one
    // number.
    const Bytes file = buildRiff({{"fmt ", fmtPayload(1, 2, 44100, 4, 16)},
                                  {"LIST", infoList({{"INAM", textBytes("Songs", 1)},
                                                     {"IART", textBytes("Artst", 2)},
                                                     {"ICMT", textBytes("first", 1)},
                                                     {"IXYZ", textBytes("skipped", 1)},
                                                     {"ICMT", textBytes("second", 1)},
                                                     {"TRCK", textBytes("7", 0)},
                                                     {"IGNR", textBytes("Chanson fran\xe7\x61ise", 1)},
                                                     {"IPRD", textBytes("Caf\xc3\xa9", 1)}})},
                                  {"data", pcm16Frames(2, 2)}});
    Opened opened = openBytes(file);
    ASSERT_TRUE(opened.ok);
    EXPECT_EQ(opened.decoder->getProperty(md::Title, ""), "Songs");
    EXPECT_EQ(opened.decoder->getProperty(md::Artist, ""), "Artst");
    EXPECT_EQ(opened.decoder->getProperty(md::Description, ""), "second");
    EXPECT_EQ(opened.decoder->getProperty(md::TrackNumber, ""), "7");
    // ISO-8859-1 text becomes UTF-8; UTF-8 text stays as it is.
    EXPECT_EQ(opened.decoder->getProperty(md::Genre, ""), "Chanson fran\xc3\xa7\x61ise");
    EXPECT_EQ(opened.decoder->getProperty(md::Album, ""), "Caf\xc3\xa9");
}

TEST(WaveDecoderMetadata, SubChunkPastTheListEndsTheList)
{
    // IART declares 1000 bytes where 4 follow. The reader gives up the rest of the list but keeps
    // what it had before, and it does not store the cut text. The size of the LIST chunk itself is
    // correct, so the data chunk is still found.
    Bytes list = infoList({{"INAM", textBytes("Kept", 1)}});
    putText(list, "IART");
    put32(list, 1000);
    putText(list, "lost");
    const Bytes file = buildRiff({{"fmt ", fmtPayload(1, 2, 44100, 4, 16)}, {"LIST", list}, {"data", pcm16Frames(2, 2)}});
    Opened opened = openBytes(file);
    ASSERT_TRUE(opened.ok);
    EXPECT_EQ(opened.decoder->getProperty(md::Title, ""), "Kept");
    EXPECT_FALSE(opened.decoder->hasProperty(md::Artist));
}

TEST(WaveDecoderMetadata, InfoWinsOverId3InEitherOrder)
{
    const Bytes tag = id3Tag({{md::Title, "Tag title"}, {md::Album, "Tag album"}});
    const ChunkSpec info{"LIST", infoList({{"INAM", textBytes("Info title", 1)}})};
    const ChunkSpec fmt{"fmt ", fmtPayload(1, 2, 44100, 4, 16)};
    const ChunkSpec data{"data", pcm16Frames(2, 2)};
    // The tag and the list both have a title, and just the tag has an album. Testing both orders
    // shows that the list wins by its kind and not by coming last, while a field missing in the
    // list is still filled from the tag.
    for (bool id3First : {true, false})
    {
        SCOPED_TRACE(id3First);
        const Bytes file = id3First ? buildRiff({fmt, {"ID3 ", tag}, info, data}) : buildRiff({fmt, info, {"ID3 ", tag}, data});
        Opened opened = openBytes(file);
        ASSERT_TRUE(opened.ok);
        EXPECT_EQ(opened.decoder->getProperty(md::Title, ""), "Info title");
        EXPECT_EQ(opened.decoder->getProperty(md::Album, ""), "Tag album");
    }
}

TEST(WaveDecoderMetadata, Id3TagStaysInsideItsChunk)
{
    // Byte 9 is the lowest of the four size bytes in an ID3 header, which use seven bits each, so
    // 0x7F is its largest value. With a declared size that does not fit, the length of the chunk
    // has to bound the tag; reading on would take the data header for a frame.
    Bytes tag = id3Tag({{md::Title, "Inside"}});
    // Declare a body larger than the chunk: the tag must not read the
    // following chunks as its frames.
    tag[9] = 0x7F;
    const Bytes file = buildRiff({{"fmt ", fmtPayload(1, 2, 44100, 4, 16)}, {"id3 ", tag}, {"data", pcm16Frames(2, 2)}});
    Opened opened = openBytes(file);
    ASSERT_TRUE(opened.ok);
    EXPECT_EQ(opened.decoder->getNumOfSourceSamples(), 2);
}

TEST(WaveDecoderMetadata, BextCartAndAcidFields)
{
    // The fields are packed without gaps: 256 bytes of description, 32 of originator, 32 of
    // reference, 10 of date and 8 of time, then the 64-bit time reference at 338. Date and time
    // fill their fields to the last byte, so no zero ends them and the reader must stop at the
    // field width.
    Bytes bext(602, 0);
    std::memcpy(bext.data(), "Description", 11);
    std::memcpy(bext.data() + 256, "Originator", 10);
    std::memcpy(bext.data() + 288, "Reference", 9);
    std::memcpy(bext.data() + 320, "2024-01-02", 10);
    std::memcpy(bext.data() + 330, "10:20:30", 8);
    const uint64_t timeReference = 0x123456789ull;
    std::memcpy(bext.data() + 338, &timeReference, 8);

    Bytes cart(2048, 0);
    std::memcpy(cart.data(), "0101", 4);
    std::memcpy(cart.data() + 4, "Cart title", 10);
    std::memcpy(cart.data() + 68, "Cart artist", 11);
    std::memcpy(cart.data() + 452, "2024-03-04", 10);
    std::memcpy(cart.data() + 480, "23:59:59", 8);
    std::memcpy(cart.data() + 616, "User", 4);
    const uint32_t usage = 0x54455347, value = 48000;
    // Timer n starts at 684 + 8 * (n - 1), with the usage first and the value 4 bytes later. The
    // factor 2 is therefore timer 3, at bytes 700 and 704, and matches cartTimerUsageProperty(3),
    // whose numbers count from 1.
    std::memcpy(cart.data() + 684 + 8 * 2, &usage, 4);
    std::memcpy(cart.data() + 688 + 8 * 2, &value, 4);
    std::memcpy(cart.data() + 1024, "http://example.invalid/", 23);

    // The chunk has 24 bytes: four 32-bit values, of which the first and the fourth are read back
    // as 5 and 16, two 16-bit values for the meter, and the tempo as the bits of a float. 0xFFFF
    // comes back as -1, so the denominator is read as signed. The chunk stands after the data,
    // which shows that the walk goes on past the audio.
    Bytes acid;
    put32(acid, 5);
    put32(acid, 0);
    put32(acid, 0);
    put32(acid, 16);
    put16(acid, 3);
    put16(acid, 0xFFFF);
    const float tempo = 96.5f;
    uint32_t tempoBits;
    std::memcpy(&tempoBits, &tempo, 4);
    put32(acid, tempoBits);

    const Bytes file = buildRiff({{"fmt ", fmtPayload(1, 2, 44100, 4, 16)},
                                  {"bext", bext},
                                  {"cart", cart},
                                  {"data", pcm16Frames(2, 2)},
                                  {"acid", acid}});
    Opened opened = openBytes(file);
    ASSERT_TRUE(opened.ok);
    const auto& d = *opened.decoder;
    EXPECT_TRUE(d.getProperty(md::HasBext, false));
    EXPECT_EQ(d.getProperty(md::BextDescription, ""), "Description");
    EXPECT_EQ(d.getProperty(md::BextOriginator, ""), "Originator");
    EXPECT_EQ(d.getProperty(md::BextOriginatorReference, ""), "Reference");
    EXPECT_EQ(d.getProperty(md::BextOriginationDate, ""), "2024-01-02");
    EXPECT_EQ(d.getProperty(md::BextOriginationTime, ""), "10:20:30");
    EXPECT_EQ(d.getProperty<unsigned long long>(md::BextTimeReference, 0), timeReference);
    EXPECT_TRUE(d.getProperty(md::HasCart, false));
    EXPECT_EQ(d.getProperty(md::CartTitle, ""), "Cart title");
    EXPECT_EQ(d.getProperty(md::CartArtist, ""), "Cart artist");
    EXPECT_EQ(d.getProperty(md::CartStartDate, ""), "2024-03-04");
    EXPECT_EQ(d.getProperty(md::CartEndTime, ""), "23:59:59");
    EXPECT_EQ(d.getProperty(md::CartUserDefined, ""), "User");
    EXPECT_EQ(d.getProperty<unsigned int>(md::cartTimerUsageProperty(3), 0), usage);
    EXPECT_EQ(d.getProperty<unsigned int>(md::cartTimerValueProperty(3), 0), value);
    EXPECT_EQ(d.getProperty(md::CartUrl, ""), "http://example.invalid/");
    EXPECT_EQ(d.getProperty(md::LoopKey, 0), 5);
    EXPECT_EQ(d.getProperty(md::NumberOfBeats, 0), 16);
    EXPECT_EQ(d.getProperty(md::MeterNumerator, 0), 3);
    EXPECT_EQ(d.getProperty(md::MeterDenominator, 0), -1);
    EXPECT_EQ(d.getProperty(md::Tempo, 0.0f), 96.5f);
}

TEST(WaveDecoderMetadata, ShortBextSetsOnlyTheFieldsItHolds)
{
    // 270 bytes hold the 256-byte description and 14 of the 32 bytes of the originator. A field
    // counts when it is complete, so the description is set, while the originator and the time
    // reference stay unset instead of being empty or cut.
    Bytes bext(270, 0);
    std::memcpy(bext.data(), "Short", 5);
    const Bytes file = buildRiff({{"fmt ", fmtPayload(1, 2, 44100, 4, 16)}, {"bext", bext}, {"data", pcm16Frames(2, 2)}});
    Opened opened = openBytes(file);
    ASSERT_TRUE(opened.ok);
    EXPECT_TRUE(opened.decoder->getProperty(md::HasBext, false));
    EXPECT_EQ(opened.decoder->getProperty(md::BextDescription, ""), "Short");
    EXPECT_FALSE(opened.decoder->hasProperty(md::BextOriginator));
    EXPECT_FALSE(opened.decoder->hasProperty(md::BextTimeReference));
}

TEST(WaveDecoderMetadata, SmallUnknownChunksArePreserved)
{
    Bytes otherList;
    putText(otherList, "wavl");
    putText(otherList, "xyzw");
    // The size limit lies between the two large chunks: 65535 bytes are kept, 65536 are not. Of
    // two chunks with the same id the first stays, so fact holds 4, 0, 0, 0. A LIST of a type the
    // reader does not use is kept whole, with its type. That leaves four: JUNK, fact, iXML and
    // LIST.
    const Bytes file = buildRiff({{"JUNK", Bytes(28, 0)},
                                  {"fmt ", fmtPayload(1, 2, 44100, 4, 16)},
                                  {"fact", Bytes{4, 0, 0, 0}},
                                  {"iXML", Bytes(65535, 'x')},
                                  {"big ", Bytes(65536, 'y')},
                                  {"fact", Bytes{9, 9, 9, 9}},
                                  {"LIST", otherList},
                                  {"data", pcm16Frames(2, 2)}});
    Opened opened = openBytes(file);
    ASSERT_TRUE(opened.ok);
    const auto preserved = opened.decoder->getProperty<UnknownDataChunks>(md::PreservedChunks);
    EXPECT_EQ(preserved.sourceFormat, 1);
    EXPECT_EQ(preserved.chunks.size(), 4u);
    EXPECT_EQ(preserved.chunks.at("JUNK").size(), 28u);
    EXPECT_EQ(preserved.chunks.at("fact"), (Bytes{4, 0, 0, 0}));
    EXPECT_EQ(preserved.chunks.at("iXML").size(), 65535u);
    EXPECT_EQ(preserved.chunks.at("LIST"), otherList);
    EXPECT_EQ(preserved.chunks.count("big "), 0u);

    Opened plain = openBytes(stereo16(2));
    EXPECT_TRUE(plain.decoder->getProperty<UnknownDataChunks>(md::PreservedChunks).chunks.empty());
}

// ---------------------------------------------------------------------------
// Reader: anchors

namespace
{
Bytes cuePayload(const std::vector<std::pair<uint32_t, uint32_t>>& points)
{
    // The count is followed by 24 bytes for each point: id, position, the chunk name data, two
    // zero offsets and the sample offset. The same number is written to both the position and the
    // sample offset, so tests do not depend on which of them the reader uses.
    Bytes b;
    put32(b, uint32_t(points.size()));
    for (const auto& [id, offset] : points)
    {
        put32(b, id);
        put32(b, offset);
        putText(b, "data");
        put32(b, 0);
        put32(b, 0);
        put32(b, offset);
    }
    return b;
}

Bytes adtl(const std::vector<Bytes>& subChunks)
{
    // Pads an odd sub-chunk here because labl and ltxt return just the header and the contents
    // they count in their size. The pad byte belongs to the list but to no sub-chunk.
    Bytes b;
    putText(b, "adtl");
    for (const Bytes& sub : subChunks)
    {
        b.insert(b.end(), sub.begin(), sub.end());
        if (sub.size() & 1)
            b.push_back(0);
    }
    return b;
}

Bytes labl(uint32_t id, const std::string& text)
{
    Bytes b;
    putText(b, "labl");
    put32(b, uint32_t(4 + text.size() + 1));
    put32(b, id);
    putText(b, text);
    b.push_back(0);
    return b;
}

Bytes ltxt(uint32_t id, uint32_t length, const std::string& text)
{
    Bytes b;
    putText(b, "ltxt");
    // Before the text come 20 bytes: id, length, the purpose rgn and four 16-bit values, the last
    // being the code page 65001 for UTF-8. An empty text still has its zero, so the size is 21
    // then.
    put32(b, uint32_t(20 + text.size() + 1));
    put32(b, id);
    put32(b, length);
    putText(b, "rgn ");
    put16(b, 0);
    put16(b, 0);
    put16(b, 0);
    put16(b, 65001);
    putText(b, text);
    b.push_back(0);
    return b;
}

Bytes smplPayload(uint32_t unityNote, uint32_t fraction,
                  const std::vector<std::array<uint32_t, 4>>& loops) // id, start, end, play count
{
    Bytes b;
    // Nine 32-bit words make the 36-byte head, with the number of loops in the eighth, at byte 28.
    // Each loop adds 24 bytes: id, type, start, end, fraction and play count. The end is the last
    // frame played, not the one after it.
    for (uint32_t v : {0u, 0u, 22676u, unityNote, fraction, 0u, 0u, uint32_t(loops.size()), 0u})
        put32(b, v);
    for (const auto& loop : loops)
        for (uint32_t v : {loop[0], 0u, loop[1], loop[2], 0u, loop[3]})
            put32(b, v);
    return b;
}
} // namespace

TEST(WaveDecoderAnchors, CuePointsBecomeMarkersAndRegions)
{
    // Anchors come out in the order in which the list first names their points, not in cue order:
    // 2, 1, 4, 5, then 3, which has no text. A region text with words beats the label of the same
    // point, the first of two labels stays, and id 9 has no cue point and is dropped. Positions
    // are the id times 100, which makes each anchor easy to trace.
    const Bytes file = buildRiff({{"fmt ", fmtPayload(1, 2, 44100, 4, 16)},
                                  {"data", pcm16Frames(2, 2)},
                                  {"cue ", cuePayload({{1, 100}, {2, 200}, {3, 300}, {4, 400}, {5, 500}})},
                                  {"LIST", adtl({ltxt(2, 50, "Region two"), labl(2, "label two"), labl(1, "Marker one"),
                                                 labl(9, "no such point"), ltxt(4, 7, ""), labl(5, "Bridge"),
                                                 labl(1, "second label"), ltxt(5, 20, "")})}});
    Opened opened = openBytes(file);
    ASSERT_TRUE(opened.ok);
    const auto anchors = opened.anchors->getAnchorList();
    ASSERT_EQ(anchors.size(), 5u);
    auto it = anchors.begin();
    EXPECT_EQ((*it)->getType(), AnchorType::Region);
    EXPECT_EQ((*it)->getPosition(), 200);
    EXPECT_EQ((*it)->getLength(), 50);
    EXPECT_EQ((*it)->getName(), "Region two");
    ++it;
    EXPECT_EQ((*it)->getType(), AnchorType::Marker);
    EXPECT_EQ((*it)->getPosition(), 100);
    EXPECT_EQ((*it)->getName(), "Marker one");
    ++it;
    EXPECT_EQ((*it)->getType(), AnchorType::Region);
    EXPECT_EQ((*it)->getPosition(), 400);
    EXPECT_EQ((*it)->getLength(), 7);
    EXPECT_EQ((*it)->getName(), "");
    ++it;
    // A label and a region text without words: a region named by its label.
    EXPECT_EQ((*it)->getType(), AnchorType::Region);
    EXPECT_EQ((*it)->getPosition(), 500);
    EXPECT_EQ((*it)->getLength(), 20);
    EXPECT_EQ((*it)->getName(), "Bridge");
    ++it;
    // The point without a label comes last, unnamed.
    EXPECT_EQ((*it)->getType(), AnchorType::Marker);
    EXPECT_EQ((*it)->getPosition(), 300);
    EXPECT_EQ((*it)->getLength(), 0);
    EXPECT_FALSE((*it)->hasProperty(Anchor::Name));
    EXPECT_FALSE((*it)->getFlag());
}

TEST(WaveDecoderAnchors, CueWithoutListGivesUnnamedMarkers)
{
    // The first point lies behind the second in time, yet stays first: without a list the anchors
    // keep the order of the cue chunk and are not sorted by position.
    const Bytes file = buildRiff({{"fmt ", fmtPayload(1, 2, 44100, 4, 16)},
                                  {"cue ", cuePayload({{7, 10}, {8, 5}})},
                                  {"data", pcm16Frames(2, 2)}});
    Opened opened = openBytes(file);
    ASSERT_TRUE(opened.ok);
    const auto anchors = opened.anchors->getAnchorList();
    ASSERT_EQ(anchors.size(), 2u);
    EXPECT_EQ(anchors.front()->getPosition(), 10);
    EXPECT_EQ(anchors.back()->getPosition(), 5);
}

TEST(WaveDecoderAnchors, SamplerLoopsKeepTheirLastFrame)
{
    // The pitch fraction is a part of a semitone in 2^32 steps, so 0x80000000 is one half, or 50
    // cents. A loop from 100 to 199 includes both frames and has the length 199 - 100 + 1 = 100;
    // from 500 to 500 it is 1. The third loop would come out as 4 - 9 + 1 = -4.
    const Bytes file = buildRiff({{"fmt ", fmtPayload(1, 2, 44100, 4, 16)},
                                  {"data", pcm16Frames(2, 2)},
                                  {"smpl", smplPayload(60, 0x80000000u, {{{0, 100, 199, 3}}, {{1, 500, 500, 0}}, {{2, 9, 4, 0}}})}});
    Opened opened = openBytes(file);
    ASSERT_TRUE(opened.ok);
    EXPECT_EQ(opened.decoder->getProperty(md::MidiKey, 0), 60);
    EXPECT_FLOAT_EQ(opened.decoder->getProperty(md::FineTuning, 0.0f), 50.0f);
    const auto loops = opened.anchors->getAnchorList({AnchorType::SamplerLoop});
    // The loop that ends before its start is damaged and skipped.
    ASSERT_EQ(loops.size(), 2u);
    EXPECT_EQ(loops.front()->getPosition(), 100);
    EXPECT_EQ(loops.front()->getLength(), 100);
    EXPECT_EQ(loops.front()->getName(), "Sampler loop 0");
    EXPECT_EQ(loops.front()->getProperty(Anchor::PlayCount, -1), 3);
    EXPECT_EQ(loops.back()->getLength(), 1);
    EXPECT_EQ(loops.back()->getName(), "Sampler loop 1");
}

TEST(WaveDecoderAnchors, RefusedFormatStillLeavesItsAnchors)
{
    // Format tag 2 is refused, but the cue chunk stands behind it. The reader must walk on through
    // the remaining chunks before it gives its verdict; stopping at the bad record would lose the
    // anchor.
    const Bytes file = buildRiff({{"fmt ", fmtPayload(2, 2, 44100, 1024, 4)},
                                  {"cue ", cuePayload({{1, 42}})},
                                  {"data", Bytes(2048)}});
    Opened opened = openBytes(file);
    EXPECT_FALSE(opened.ok);
    ASSERT_EQ(opened.anchors->getAnchorList().size(), 1u);
    EXPECT_EQ(opened.anchors->getAnchorList().front()->getPosition(), 42);
}

TEST(WaveDecoderAnchors, DamagedCueAndListEntriesAreSkipped)
{
    // Two points fill 4 + 48 bytes, and the stray word makes 56. The count claims 200, but (56 -
    // 4) / 24 gives 2 whole points, which is where the reader has to stop. The first label has 2
    // bytes, too few for its 4-byte id, and must be passed over without losing the label behind
    // it.
    Bytes cue = cuePayload({{1, 10}, {2, 20}});
    put32(cue, 3); // a third point cut short
    cue[0] = 200;  // the count claims more points than the chunk holds
    Bytes shortLabel;
    putText(shortLabel, "labl");
    put32(shortLabel, 2);
    put16(shortLabel, 1);
    const Bytes file = buildRiff({{"fmt ", fmtPayload(1, 2, 44100, 4, 16)},
                                  {"cue ", cue},
                                  {"LIST", adtl({shortLabel, labl(2, "two")})},
                                  {"data", pcm16Frames(2, 2)}});
    Opened opened = openBytes(file);
    ASSERT_TRUE(opened.ok);
    const auto anchors = opened.anchors->getAnchorList();
    ASSERT_EQ(anchors.size(), 2u);
    EXPECT_EQ(anchors.front()->getName(), "two");
    EXPECT_EQ(anchors.back()->getPosition(), 10);
}

// ---------------------------------------------------------------------------
// Writer: layout

struct LayoutCase
{
    const char* name;
    audio::AudioFormat format;
    NumberFormat numberFormat;
    uint16_t tag;
    uint16_t bits;
    uint32_t mask;    // extensible records only
    UUID subFormat;   // extensible records only
};

TEST(WaveEncoderLayout, FormatRecords)
{
    const UUID pcm = riff::FormatSubtypeGuidPCM, ieee = riff::FormatSubtypeGuidIEEE32;
    const UUID none = stock_uuids::emptyUUID;
    // In these cases the plain record is kept for 8- and 16-bit integer and for float, with one or
    // two channels on their default speakers. Integer samples of 24 or 32 bits, more channels, or
    // other speakers lead to the extensible one. Mono counts as the centre, mask 0x4, so mono on
    // the left speaker is written as extensible with mask 0x1.
    const std::vector<LayoutCase> cases = {
        {"16-bit stereo", {2, 44100.0}, NumberFormat::Int16, 1, 16, 0, none},
        {"8-bit mono", {1, 8000.0}, NumberFormat::UInt8, 1, 8, 0, none},
        {"float stereo", {2, 48000.0}, NumberFormat::Float32, 3, 32, 0, none},
        {"double mono", {1, 48000.0}, NumberFormat::Float64, 3, 64, 0, none},
        {"24-bit stereo", {2, 48000.0}, NumberFormat::Int24, 0xFFFE, 24, 0x3, pcm},
        {"32-bit mono", {1, 48000.0}, NumberFormat::Int32, 0xFFFE, 32, 0x4, pcm},
        {"24-bit 5.1", {6, 48000.0}, NumberFormat::Int24, 0xFFFE, 24, 0x3F, pcm},
        {"16-bit 5.1", {6, 48000.0}, NumberFormat::Int16, 0xFFFE, 16, 0x3F, pcm},
        {"float 5.1", {6, 48000.0}, NumberFormat::Float32, 0xFFFE, 32, 0x3F, ieee},
        {"double 5.1", {6, 48000.0}, NumberFormat::Float64, 0xFFFE, 64, 0x3F, ieee},
        {"16-bit 3.0", {3, 44100.0}, NumberFormat::Int16, 0xFFFE, 16, 0x7, pcm},
        // TSL and TSR have no mask bit: the last two channels stay unassigned.
        {"9 channels", {9, 48000.0}, NumberFormat::Int24, 0xFFFE, 24, 0x637, pcm},
        {"float stereo on surround speakers", {{SpeakerId::LS, SpeakerId::RS}, 48000.0}, NumberFormat::Float32, 0xFFFE,
         32, 0x30, ieee},
        {"mono on the left speaker", {{SpeakerId::L}, 48000.0}, NumberFormat::Int16, 0xFFFE, 16, 0x1, pcm},
        // Out of mask order: only the leading speaker can be named.
        {"centre first", {{SpeakerId::C, SpeakerId::L, SpeakerId::R}, 48000.0}, NumberFormat::Int16, 0xFFFE, 16, 0x4,
         pcm},
    };
    for (const LayoutCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const int channels = c.format.getNumOfChannels();
        const Encoded encoded = encodeToMemory(c.format, c.numberFormat, {testSignal(channels, 10)});
        ASSERT_TRUE(encoded.started);
        ASSERT_TRUE(encoded.closed);
        const Bytes& file = encoded.bytes;
        EXPECT_EQ(getText(file, 0, 4), "RIFF");
        EXPECT_EQ(get32(file, 4), file.size() - 8);
        const auto chunks = listChunks(file);
        ASSERT_GE(chunks.size(), 3u);
        // Our own JUNK chunk comes first and keeps 32 bytes free. LargeDataMakesAnRf64File finds a
        // ds64 chunk of the same size at that place, so the header can change its kind without
        // moving the audio.
        EXPECT_EQ(chunks[0].id, "JUNK");
        EXPECT_EQ(chunks[0].size, 32u);
        EXPECT_EQ(chunks[1].id, "fmt ");
        const std::size_t f = chunks[1].payload;
        const int bytesPerSample = audio::bytesPerSampleOf(c.numberFormat);
        EXPECT_EQ(get16(file, f), c.tag);
        EXPECT_EQ(get16(file, f + 2), channels);
        EXPECT_EQ(get32(file, f + 4), uint32_t(c.format.sampleRate));
        // Bytes per second and bytes per frame follow from the other fields: 24-bit 5.1 at 48000
        // Hz has 6 * 3 = 18 bytes a frame and 864000 bytes a second.
        EXPECT_EQ(get32(file, f + 8), uint32_t(c.format.sampleRate) * channels * bytesPerSample);
        EXPECT_EQ(get16(file, f + 12), channels * bytesPerSample);
        EXPECT_EQ(get16(file, f + 14), c.bits);
        if (c.tag == 0xFFFE)
        {
            EXPECT_EQ(chunks[1].size, 40u);
            EXPECT_EQ(get16(file, f + 16), 22);
            EXPECT_EQ(get16(file, f + 18), c.bits);
            EXPECT_EQ(get32(file, f + 20), c.mask);
            EXPECT_EQ(UUID::fromBytes(file.data() + f + 24), c.subFormat);
        }
        else
        {
            EXPECT_EQ(chunks[1].size, 18u);
            EXPECT_EQ(get16(file, f + 16), 0);
        }
        const FoundChunk* data = findChunk(chunks, "data");
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(data->size, uint32_t(10 * channels * bytesPerSample));
    }
}

TEST(WaveEncoderLayout, OddDataIsPadded)
{
    const Encoded encoded = encodeToMemory({1, 8000.0}, NumberFormat::UInt8, {testSignal(1, 5)});
    ASSERT_TRUE(encoded.closed);
    const auto chunks = listChunks(encoded.bytes);
    const FoundChunk* data = findChunk(chunks, "data");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->size, 5u);
    // Five data bytes and one pad byte reach the end of the file: the chunk size stays 5, while
    // the space taken is 6. Leaving the pad out would put a chunk written later on an odd offset.
    EXPECT_EQ(data->payload + 6, encoded.bytes.size());
    EXPECT_EQ(encoded.bytes.back(), 0);
}

TEST(WaveEncoderLayout, UnwritableSettingsWriteNothing)
{
    // None of these numbers stands for a format the encoder takes. The refusal has to come before
    // the header is written, so that the stream is left empty and no half file remains.
    for (int value : {1, 7, -1})
    {
        SCOPED_TRACE(value);
        const Encoded encoded = encodeToMemory({2, 44100.0}, NumberFormat(value), {testSignal(2, 10)});
        EXPECT_FALSE(encoded.started);
        EXPECT_TRUE(encoded.bytes.empty());
    }
    const Encoded noChannels = encodeToMemory(audio::AudioFormat(0, 44100.0), NumberFormat::Int16, {});
    EXPECT_FALSE(noChannels.started);
    const Encoded noRate = encodeToMemory(audio::AudioFormat(2, 0.0), NumberFormat::Int16, {});
    EXPECT_FALSE(noRate.started);
}

TEST(WaveEncoderLayout, MetadataChunksInOrder)
{
    auto anchors = std::make_shared<AnchorSupport>();
    // The marker and the region become cue points 0 and 1 in the order added. The loop takes the
    // next number, 2, but goes to the sampler chunk, so the cue chunk counts two points.
    auto marker = Anchor::create(AnchorType::Marker, 10);
    marker->setName("Start");
    anchors->addAnchor(marker);
    auto region = Anchor::create(AnchorType::Region, 20, 30);
    region->setName("Verse");
    anchors->addAnchor(region);
    auto loop = Anchor::create(AnchorType::SamplerLoop, 100, 50);
    loop->setProperty(Anchor::PlayCount, Variant(2), false);
    anchors->addAnchor(loop);

    UnknownDataChunks preserved;
    preserved.sourceFormat = 1;
    preserved.chunks["JUNK"] = Bytes(6, 0);
    preserved.chunks["iXML"] = Bytes{'<', 'x', '/', '>', '!'};
    preserved.chunks["data"] = Bytes(4, 1); // never written: it would break the file

    files::MetaPicture picture;
    picture.pictureType = 3;
    picture.imageFormat = files::MetaPicture::Png;
    picture.data = Bytes{0x89, 'P', 'N', 'G'};

    const Encoded encoded = encodeToMemory({2, 48000.0}, NumberFormat::Int16, {testSignal(2, 200)}, [&](WaveEncoder& e) {
        e.setAnchorSupport(anchors);
        e.setProperty(md::HasBext, Variant(true), false);
        // With 300 characters in a field of 256 the text is cut and fills the field, so no zero
        // ends it; the originator must still begin at byte 256.
        e.setProperty(md::BextDescription, Variant(std::string(300, 'd')), false);
        e.setProperty(md::BextOriginator, Variant(std::string("Velk")), false);
        e.setProperty(md::BextTimeReference, Variant(0x1122334455ull), false);
        e.setProperty(md::HasCart, Variant(true), false);
        e.setProperty(md::CartTitle, Variant(std::string("Spot")), false);
        e.setProperty(md::CartProducerAppId, Variant(std::string("Tessiva")), false);
        e.setProperty(md::cartTimerUsageProperty(1), Variant(0x4D454753u), false);
        e.setProperty(md::cartTimerValueProperty(8), Variant(77u), false);
        e.setProperty(md::CartUrl, Variant(std::string("http://u")), false);
        e.setProperty(md::Title, Variant(std::string("Title")), false);
        e.setProperty(md::Genre, Variant(std::string("Rock")), false);
        e.setProperty(md::MidiKey, Variant(61), false);
        e.setProperty(md::FineTuning, Variant(25.0f), false);
        e.setProperty(md::Tempo, Variant(100.0f), false);
        e.setProperty(md::pictureProperty(3), Variant(picture), false);
        e.setProperty(md::PreservedChunks, Variant(preserved), false);
    });
    ASSERT_TRUE(encoded.closed);
    const Bytes& file = encoded.bytes;
    const auto chunks = listChunks(file);
    std::vector<std::string> ids;
    for (const auto& chunk : chunks)
        ids.push_back(chunk.id);
    // The bext and cart chunks come before the audio, the other metadata after it. JUNK appears
    // twice, first our own and then the preserved one. LIST does too: the first has the labels,
    // the second the texts. The indices used below depend on this order.
    EXPECT_EQ(ids, (std::vector<std::string>{"JUNK", "fmt ", "bext", "cart", "data", "cue ", "LIST", "smpl", "LIST",
                                             "ID3 ", "JUNK", "iXML", "acid"}));

    const FoundChunk& bext = chunks[2];
    EXPECT_EQ(bext.size, 610u);
    EXPECT_EQ(getText(file, bext.payload, 256), std::string(256, 'd'));
    EXPECT_EQ(getText(file, bext.payload + 256, 5), std::string("Velk\0", 5));
    EXPECT_EQ(get64(file, bext.payload + 338), 0x1122334455ull);
    EXPECT_EQ(file[bext.payload + 346], 0);

    const FoundChunk& cart = chunks[3];
    EXPECT_EQ(cart.size, 2048u);
    EXPECT_EQ(getText(file, cart.payload, 4), "0101");
    EXPECT_EQ(getText(file, cart.payload + 4, 5), std::string("Spot\0", 5));
    EXPECT_EQ(getText(file, cart.payload + 488, 7), "Tessiva");
    EXPECT_EQ(get32(file, cart.payload + 680), 32768u);
    EXPECT_EQ(get32(file, cart.payload + 684), 0x4D454753u);
    EXPECT_EQ(get32(file, cart.payload + 684 + 7 * 8 + 4), 77u);
    EXPECT_EQ(getText(file, cart.payload + 1024, 8), "http://u");

    const FoundChunk& cue = chunks[5];
    EXPECT_EQ(get32(file, cue.payload), 2u);
    // The second point starts after the count and one entry of 24 bytes. Frames of 4 bytes put the
    // block start at 20 * 4 = 80, whereas the sample offset counts frames and stays 20.
    EXPECT_EQ(get32(file, cue.payload + 4 + 24 + 0), 1u);   // id
    EXPECT_EQ(get32(file, cue.payload + 4 + 24 + 4), 20u);  // position
    EXPECT_EQ(getText(file, cue.payload + 4 + 24 + 8, 4), "data");
    EXPECT_EQ(get32(file, cue.payload + 4 + 24 + 16), 80u); // block start
    EXPECT_EQ(get32(file, cue.payload + 4 + 24 + 20), 20u); // sample offset

    const FoundChunk& list = chunks[6];
    EXPECT_EQ(getText(file, list.payload, 4), "adtl");
    EXPECT_EQ(getText(file, list.payload + 4, 4), "labl");
    EXPECT_EQ(get32(file, list.payload + 8), 4u + 6u);
    EXPECT_EQ(getText(file, list.payload + 16, 6), std::string("Start\0", 6));
    EXPECT_EQ(getText(file, list.payload + 22, 4), "labl");
    EXPECT_EQ(get32(file, list.payload + 30), 1u);
    EXPECT_EQ(getText(file, list.payload + 34, 6), std::string("Verse\0", 6));
    // Labels come before region texts. Start and Verse each make 8 + 4 + 6 = 18 bytes, so the
    // region text begins at 4 + 18 + 18 = 40 from the start of the list.
    const std::size_t ltxtAt = list.payload + 4 + 18 + 18;
    EXPECT_EQ(getText(file, ltxtAt, 4), "ltxt");
    EXPECT_EQ(get32(file, ltxtAt + 4), 26u);
    EXPECT_EQ(get32(file, ltxtAt + 8), 1u);
    EXPECT_EQ(get32(file, ltxtAt + 12), 30u);
    EXPECT_EQ(getText(file, ltxtAt + 16, 4), "rgn ");
    EXPECT_EQ(get16(file, ltxtAt + 26), 65001);
    EXPECT_EQ(getText(file, ltxtAt + 28, 6), std::string("Verse\0", 6));

    const FoundChunk& smpl = chunks[7];
    EXPECT_EQ(get32(file, smpl.payload + 8), 20833u); // 10^9 / 48000, rounded
    EXPECT_EQ(get32(file, smpl.payload + 12), 61u);
    // 25 of 100 cents is a quarter of 2^32, hence 0x40000000. The loop end below is 100 + 50 - 1 =
    // 149, since the file stores the last frame and the anchor stores a length.
    EXPECT_EQ(get32(file, smpl.payload + 16), 0x40000000u);
    EXPECT_EQ(get32(file, smpl.payload + 28), 1u);
    EXPECT_EQ(get32(file, smpl.payload + 36), 2u);  // cue point id after the two cue points
    EXPECT_EQ(get32(file, smpl.payload + 44), 100u);
    EXPECT_EQ(get32(file, smpl.payload + 48), 149u); // last frame of the loop
    EXPECT_EQ(get32(file, smpl.payload + 56), 2u);

    const FoundChunk& info = chunks[8];
    EXPECT_EQ(getText(file, info.payload, 4), "INFO");
    EXPECT_EQ(getText(file, info.payload + 4, 4), "INAM");
    EXPECT_EQ(get32(file, info.payload + 8), 6u);
    EXPECT_EQ(getText(file, info.payload + 18, 4), "IGNR");

    EXPECT_EQ(getText(file, chunks[9].payload, 3), "ID3");

    const FoundChunk& acid = chunks[12];
    EXPECT_EQ(acid.size, 24u);
    // The test sets a tempo and no meter, so 4 and 4 are what the encoder fills in by itself.
    EXPECT_EQ(get16(file, acid.payload + 16), 4);
    EXPECT_EQ(get16(file, acid.payload + 18), 4);
    float tempo;
    std::memcpy(&tempo, file.data() + acid.payload + 20, 4);
    EXPECT_EQ(tempo, 100.0f);
}

TEST(WaveEncoderLayout, SettingsExcludeBextAndCart)
{
    const Encoded encoded = encodeToMemory({2, 48000.0}, NumberFormat::Int16, {testSignal(2, 10)}, [](WaveEncoder& e) {
        e.setProperty(WaveEncoder::IncludeBext, Variant(false), false);
        e.setProperty(WaveEncoder::IncludeCart, Variant(false), false);
        e.setProperty(md::HasBext, Variant(true), false);
        e.setProperty(md::HasCart, Variant(true), false);
    });
    const auto chunks = listChunks(encoded.bytes);
    EXPECT_EQ(findChunk(chunks, "bext"), nullptr);
    EXPECT_EQ(findChunk(chunks, "cart"), nullptr);
}

TEST(WaveEncoderLayout, EmptyAnchorSetAndCaseNumberGiveEmptyChunks)
{
    const Encoded encoded = encodeToMemory({1, 44100.0}, NumberFormat::Int16, {testSignal(1, 4)}, [](WaveEncoder& e) {
        // An empty anchor set still writes a cue chunk with the count 0 and a list with nothing
        // but its type, 4 bytes each. The case number makes the encoder write an INFO list, yet it
        // has no entry there, so that list is 4 bytes as well. Without loops or tuning there is no
        // sampler chunk.
        e.setAnchorSupport(std::make_shared<AnchorSupport>());
        e.setProperty(md::CaseNumber, Variant(std::string("A-1")), false);
    });
    const auto chunks = listChunks(encoded.bytes);
    const FoundChunk* cue = findChunk(chunks, "cue ");
    ASSERT_NE(cue, nullptr);
    EXPECT_EQ(cue->size, 4u);
    EXPECT_EQ(get32(encoded.bytes, cue->payload), 0u);
    const FoundChunk* adtl = findChunk(chunks, "LIST", 0);
    ASSERT_NE(adtl, nullptr);
    EXPECT_EQ(adtl->size, 4u);
    const FoundChunk* info = findChunk(chunks, "LIST", 1);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->size, 4u);
    EXPECT_EQ(getText(encoded.bytes, info->payload, 4), "INFO");
    EXPECT_EQ(findChunk(chunks, "smpl"), nullptr);
}

// A label or region text sub-chunk holds the id (and region fields), the
// text and one zero byte; when that is odd, the pad byte follows outside the
// size, and the next sub-chunk starts after it.
TEST(WaveEncoderLayout, CueTextSizesFollowTheLayoutAndPadOutside)
{
    auto anchors = std::make_shared<AnchorSupport>();
    auto marker = Anchor::create(AnchorType::Marker, 10);
    marker->setName("Go"); // 4 + 3 bytes: odd
    anchors->addAnchor(marker);
    auto region = Anchor::create(AnchorType::Region, 20, 5);
    region->setName("Abc"); // labl 4 + 4 even; ltxt 20 + 4 even
    anchors->addAnchor(region);
    auto last = Anchor::create(AnchorType::Region, 30, 5);
    last->setName("Od"); // labl 4 + 3, ltxt 20 + 3: odd
    anchors->addAnchor(last);
    const Encoded encoded = encodeToMemory({1, 44100.0}, NumberFormat::Int16, {testSignal(1, 64)},
                                           [&](WaveEncoder& e) { e.setAnchorSupport(anchors); });
    const auto chunks = listChunks(encoded.bytes);
    const FoundChunk* list = findChunk(chunks, "LIST", 0);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(getText(encoded.bytes, list->payload, 4), "adtl");

    // The labels of the three anchors come first, then the texts of the two regions. The strings
    // are built with their lengths because a literal would otherwise end at its zero, and the
    // terminator would go unchecked.
    const struct
    {
        const char* id;
        uint32_t size;
        std::string text;
    } expected[] = {
        {"labl", 7, std::string("Go\0", 3)},   {"labl", 8, std::string("Abc\0", 4)}, {"labl", 7, std::string("Od\0", 3)},
        {"ltxt", 24, std::string("Abc\0", 4)}, {"ltxt", 23, std::string("Od\0", 3)},
    };
    std::size_t at = list->payload + 4;
    for (const auto& e : expected)
    {
        SCOPED_TRACE(e.text.c_str());
        ASSERT_LT(at + 8, encoded.bytes.size());
        EXPECT_EQ(getText(encoded.bytes, at, 4), e.id);
        EXPECT_EQ(get32(encoded.bytes, at + 4), e.size);
        // The text starts 12 bytes into a label and 28 bytes into a region text. Adding size & 1
        // steps over the pad byte: Go has size 7 and takes 8 + 7 + 1 = 16 bytes. The list as a
        // whole comes to 4 + 16 + 16 + 16 + 32 + 32 = 116 bytes.
        const std::size_t textAt = at + 8 + (std::string(e.id) == "labl" ? 4 : 20);
        EXPECT_EQ(getText(encoded.bytes, textAt, e.text.size()), e.text);
        at += 8 + e.size + (e.size & 1);
    }
    EXPECT_EQ(at, list->payload + list->size) << "the list ends after the last pad byte";

    // And the file reads back with every name.
    WaveDecoder decoder;
    auto readBack = std::make_shared<AnchorSupport>();
    decoder.setAnchorSupport(readBack);
    ASSERT_TRUE(decoder.openStream(std::make_shared<files::MemoryStream>(encoded.bytes.data(), int(encoded.bytes.size()))));
    std::vector<std::string> names;
    for (const auto& anchor : readBack->getAnchorList({AnchorType::Marker, AnchorType::Region}))
        names.push_back(anchor->getName());
    EXPECT_EQ(names, (std::vector<std::string>{"Go", "Abc", "Od"}));
}

TEST(WaveEncoderLayout, FineTuningIsLimited)
{
    // The fraction is cents / 100 * 2^32, and 100 cents would give 2^32, one more than 32 bits can
    // hold. The value therefore stops at 0xFFFFFFFF, and a negative one at 0. A tuning alone is
    // enough for a sampler chunk, as no loop is set here.
    for (const auto& [cents, fraction] :
         std::vector<std::pair<float, uint32_t>>{{100.0f, 0xFFFFFFFFu}, {150.0f, 0xFFFFFFFFu}, {-3.0f, 0u}, {50.0f, 0x80000000u}})
    {
        SCOPED_TRACE(cents);
        const Encoded encoded = encodeToMemory({1, 44100.0}, NumberFormat::Int16, {}, [&](WaveEncoder& e) {
            e.setAnchorSupport(std::make_shared<AnchorSupport>());
            e.setProperty(md::FineTuning, Variant(cents), false);
        });
        const auto chunks = listChunks(encoded.bytes);
        const FoundChunk* smpl = findChunk(chunks, "smpl");
        ASSERT_NE(smpl, nullptr);
        EXPECT_EQ(get32(encoded.bytes, smpl->payload + 16), fraction);
    }
}

TEST(WaveEncoderLayout, AnchorsBeyondThirtyTwoBitsAreDroppedWithAWarning)
{
    auto anchors = std::make_shared<AnchorSupport>();
    // Positions must fit 32 bits, at most 4294967295. The region starts beyond that. The loop
    // starts below it, at 4294967280, but its last frame would be 4294967379, so it goes too. Two
    // lost anchors give one warning, and as no loop is left there is no sampler chunk.
    anchors->addAnchor(Anchor::create(AnchorType::Region, 5'000'000'000LL, 10));
    anchors->addAnchor(Anchor::create(AnchorType::Marker, 12));
    anchors->addAnchor(Anchor::create(AnchorType::SamplerLoop, 0xFFFFFFF0LL, 100));
    const Encoded encoded = encodeToMemory({1, 44100.0}, NumberFormat::Float32, {testSignal(1, 4)},
                                           [&](WaveEncoder& e) { e.setAnchorSupport(anchors); });
    ASSERT_TRUE(encoded.closed);
    EXPECT_EQ(encoded.warnings, std::list<std::string>{WaveEncoder::getAnchorsLostWarning()});
    const auto chunks = listChunks(encoded.bytes);
    EXPECT_EQ(get32(encoded.bytes, findChunk(chunks, "cue ")->payload), 1u);
    EXPECT_EQ(findChunk(chunks, "smpl"), nullptr);
}

// ---------------------------------------------------------------------------
// Writer: RF64

TEST(WaveEncoderRf64, LargeDataMakesAnRf64File)
{
    const Encoded encoded = encodeToMemory({2, 44100.0}, NumberFormat::Int16, {testSignal(2, 1000)}, [](WaveEncoder& e) {
        // The limit is lowered so that 4000 bytes of audio exceed it and the test needs no file of
        // 4 GiB.
        e.setMaxRiffSizeForTesting(2000);
    });
    ASSERT_TRUE(encoded.closed);
    const Bytes& file = encoded.bytes;
    EXPECT_EQ(getText(file, 0, 4), "RF64");
    EXPECT_EQ(get32(file, 4), 0xFFFFFFFFu);
    const auto chunks = listChunks(file);
    ASSERT_EQ(chunks[0].id, "ds64");
    EXPECT_EQ(chunks[0].size, 32u);
    // The 32-bit sizes of the file and the data chunk are 0xFFFFFFFF, and the real ones are here:
    // file size less 8, then 1000 * 4 = 4000 data bytes, the frame count and an empty table.
    EXPECT_EQ(get64(file, chunks[0].payload), file.size() - 8);
    EXPECT_EQ(get64(file, chunks[0].payload + 8), 4000u);
    EXPECT_EQ(get64(file, chunks[0].payload + 16), 1000u);
    EXPECT_EQ(get32(file, chunks[0].payload + 24), 0u);
    EXPECT_EQ(findChunk(chunks, "data")->size, 0xFFFFFFFFu);

    Opened opened = openBytes(file);
    ASSERT_TRUE(opened.ok);
    EXPECT_TRUE(opened.decoder->isRf64());
    EXPECT_EQ(opened.decoder->getNumOfSourceSamples(), 1000);
}

TEST(WaveEncoderRf64, ChunksAfterTheDataCanAlsoForceRf64)
{
    UnknownDataChunks preserved;
    preserved.chunks["iXML"] = Bytes(3000, 'x');
    auto encodeWith = [&](bool withChunk) {
        return encodeToMemory({2, 44100.0}, NumberFormat::Int16, {testSignal(2, 400)}, [&](WaveEncoder& e) {
            e.setMaxRiffSizeForTesting(2000);
            if (withChunk)
                e.setProperty(md::PreservedChunks, Variant(preserved), false);
        });
    };
    const Encoded small = encodeWith(false); // 1600 data bytes: under the limit
    EXPECT_EQ(getText(small.bytes, 0, 4), "RIFF");
    // 1600 data bytes stay under 2000, and 3000 more from the preserved chunk go over it. That
    // chunk is written after the audio, so judging by the data alone would leave a RIFF header on
    // a file that is over the limit.
    const Encoded large = encodeWith(true);
    EXPECT_EQ(getText(large.bytes, 0, 4), "RF64");
    Opened opened = openBytes(large.bytes);
    ASSERT_TRUE(opened.ok);
    EXPECT_EQ(opened.decoder->getNumOfSourceSamples(), 400);
    EXPECT_EQ(opened.decoder->getProperty<UnknownDataChunks>(md::PreservedChunks).chunks.at("iXML").size(), 3000u);
}

// ---------------------------------------------------------------------------
// Writer: warnings and failures

TEST(WaveEncoderFiles, CreateFileReplacesTheOldFileOnlyWhenComplete)
{
    TempFolder folder;
    const std::string path = folder.file("take.wav");
    writeFile(path, Bytes{'o', 'l', 'd'});

    {
        // Refused at the start: the old file stays, no temporary file is left.
        files::WaveEncoder encoder;
        encoder.setProperty(md::SampleNumberFormat, Variant(NumberFormat::Int8), false);
        EXPECT_FALSE(encoder.createFile(path, {2, 44100.0}));
        EXPECT_EQ(readFile(path), (Bytes{'o', 'l', 'd'}));
        EXPECT_EQ(folder.count(), 1u);
    }
    {
        // Abandoned while writing: the old file is still there until close.
        files::WaveEncoder encoder;
        // The new audio is kept away from the target until closeEncoder puts it there. Until then
        // a reader of the path gets the old bytes; afterwards the folder has one entry, so nothing
        // is left beside the finished file.
        ASSERT_TRUE(encoder.createFile(path, {2, 44100.0}));
        encoder.write(testSignal(2, 100));
        EXPECT_EQ(readFile(path), (Bytes{'o', 'l', 'd'}));
        EXPECT_TRUE(encoder.closeEncoder());
    }
    EXPECT_EQ(folder.count(), 1u);
    auto stream = std::make_shared<files::FileStream>();
    ASSERT_TRUE(stream->open(path, files::FileStream::Read, files::FileStream::OpenExisting));
    WaveDecoder decoder;
    ASSERT_TRUE(decoder.openStream(stream));
    EXPECT_EQ(decoder.getNumOfSourceSamples(), 100);

    files::WaveEncoder missingFolder;
    EXPECT_FALSE(missingFolder.createFile(folder.file("no/such/folder.wav"), {2, 44100.0}));
}

TEST(WaveEncoderFiles, DestructorFinishesAStreamButDiscardsAnAbandonedFile)
{
    auto stream = std::make_shared<files::MemoryStream>();
    {
        // Leaving the scope runs the destructor without closeEncoder. For a stream it still fills
        // in the sizes; for a file made with createFile, further down, it throws the new audio
        // away. closeEncoder is therefore the step that commits a file.
        files::WaveEncoder encoder;
        ASSERT_TRUE(encoder.createStreamEncoder(stream, {1, 22050.0}));
        encoder.write(testSignal(1, 33));
    }
    Opened opened = openBytes(stream->toVector());
    ASSERT_TRUE(opened.ok);
    EXPECT_EQ(opened.decoder->getNumOfSourceSamples(), 33);
    EXPECT_EQ(get32(stream->toVector(), 4), stream->toVector().size() - 8);

    TempFolder folder;
    const std::string path = folder.file("abandoned.wav");
    writeFile(path, Bytes{'o', 'l', 'd'});
    {
        files::WaveEncoder encoder;
        ASSERT_TRUE(encoder.createFile(path, {1, 22050.0}));
        encoder.write(testSignal(1, 33));
    }
    EXPECT_EQ(readFile(path), (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(folder.count(), 1u);
}

TEST(WaveEncoderFiles, ReaderFollowsAFileWhileItIsWritten)
{
    TempFolder folder;
    const std::string path = folder.file("recording.wav");
    // The encoder writes to the target directly through a stream, since createFile would keep the
    // new data away from this path until it is closed. After a write the flush is needed, or the
    // frames could still sit in a buffer when the decoder looks.
    auto out = std::make_shared<files::FileStream>();
    ASSERT_TRUE(out->open(path, files::FileStream::Write, files::FileStream::CreateAlways));
    files::WaveEncoder encoder;
    encoder.setProperty(md::SampleNumberFormat, Variant(NumberFormat::Int24), false);
    ASSERT_TRUE(encoder.createStreamEncoder(out, {2, 48000.0}));
    encoder.write(testSignal(2, 500));
    out->flush();

    auto in = std::make_shared<files::FileStream>();
    ASSERT_TRUE(in->open(path, files::FileStream::Read, files::FileStream::OpenExisting));
    WaveDecoder decoder;
    ASSERT_TRUE(decoder.openStream(in));
    EXPECT_EQ(decoder.getNumOfSourceSamples(), 500);
    audio::Signal32 block(2, 400);
    EXPECT_EQ(decoder.read(block), 400);
    EXPECT_EQ(decoder.read(block), 100);

    encoder.write(testSignal(2, 300, 500));
    out->flush();
    EXPECT_EQ(decoder.read(block), 300);
    // testSignal gets 500 as its start, so the comparison covers frame 799 of the recording. The
    // tolerance leaves room for 24-bit rounding, where one step is 2^-23, about 0.00000012.
    const audio::Signal32 expected = testSignal(2, 300, 500);
    EXPECT_NEAR(block.getReadPointer(1)[299], expected.getReadPointer(1)[299], 1e-6);
    EXPECT_TRUE(encoder.closeEncoder());
}

// ---------------------------------------------------------------------------
// Round trips

TEST(WaveRoundTrip, MetadataAndAnchorsComeBack)
{
    auto anchors = std::make_shared<AnchorSupport>();
    auto marker = Anchor::create(AnchorType::Marker, 10);
    marker->setName("Größe");
    anchors->addAnchor(marker);
    auto region = Anchor::create(AnchorType::Region, 20, 30);
    region->setName("Verse");
    anchors->addAnchor(region);
    anchors->addAnchor(Anchor::create(AnchorType::Marker, 99));
    auto loop = Anchor::create(AnchorType::SamplerLoop, 100, 50);
    loop->setProperty(Anchor::PlayCount, Variant(4), false);
    anchors->addAnchor(loop);

    files::MetaPicture picture;
    picture.description = "cover";
    picture.pictureType = 3;
    picture.imageFormat = files::MetaPicture::Jpeg;
    picture.data = Bytes{0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3};

    UnknownDataChunks preserved;
    preserved.sourceFormat = 1;
    preserved.chunks["JUNK"] = Bytes(6, 0);
    preserved.chunks["fact"] = Bytes{1, 2, 3, 4};

    const Encoded encoded = encodeToMemory({2, 48000.0}, NumberFormat::Int24, {testSignal(2, 200)}, [&](WaveEncoder& e) {
        e.setAnchorSupport(anchors);
        e.setProperty(md::Title, Variant(std::string("Titel")), false);
        e.setProperty(md::Artist, Variant(std::string("Künstler")), false);
        e.setProperty(md::Album, Variant(std::string("Album")), false);
        e.setProperty(md::Isrc, Variant(std::string("XX0000000001")), false);
        e.setProperty(md::HasBext, Variant(true), false);
        e.setProperty(md::BextDescription, Variant(std::string("desc")), false);
        e.setProperty(md::BextTimeReference, Variant(48000ull * 3600), false);
        e.setProperty(md::HasCart, Variant(true), false);
        e.setProperty(md::CartCutId, Variant(std::string("CUT1")), false);
        e.setProperty(md::cartTimerValueProperty(2), Variant(123u), false);
        e.setProperty(md::MidiKey, Variant(64), false);
        e.setProperty(md::FineTuning, Variant(50.0f), false);
        e.setProperty(md::LoopKey, Variant(2), false);
        e.setProperty(md::NumberOfBeats, Variant(8), false);
        e.setProperty(md::MeterNumerator, Variant(3), false);
        e.setProperty(md::MeterDenominator, Variant(4), false);
        e.setProperty(md::Tempo, Variant(90.0f), false);
        e.setProperty(md::pictureProperty(3), Variant(picture), false);
        e.setProperty(md::PreservedChunks, Variant(preserved), false);
    });
    ASSERT_TRUE(encoded.closed);
    Opened opened = openBytes(encoded.bytes);
    ASSERT_TRUE(opened.ok);
    const auto& d = *opened.decoder;
    EXPECT_EQ(d.getProperty(md::Title, ""), "Titel");
    EXPECT_EQ(d.getProperty(md::Artist, ""), "Künstler");
    EXPECT_EQ(d.getProperty(md::Album, ""), "Album");
    EXPECT_EQ(d.getProperty(md::Isrc, ""), "XX0000000001");
    EXPECT_EQ(d.getProperty(md::BextDescription, ""), "desc");
    EXPECT_EQ(d.getProperty<unsigned long long>(md::BextTimeReference, 0), 48000ull * 3600);
    EXPECT_EQ(d.getProperty(md::CartCutId, ""), "CUT1");
    EXPECT_EQ(d.getProperty<unsigned int>(md::cartTimerValueProperty(2), 0), 123u);
    EXPECT_EQ(d.getProperty(md::MidiKey, 0), 64);
    EXPECT_FLOAT_EQ(d.getProperty(md::FineTuning, 0.0f), 50.0f);
    EXPECT_EQ(d.getProperty(md::LoopKey, 0), 2);
    EXPECT_EQ(d.getProperty(md::NumberOfBeats, 0), 8);
    EXPECT_EQ(d.getProperty(md::MeterNumerator, 0), 3);
    EXPECT_EQ(d.getProperty(md::MeterDenominator, 0), 4);
    EXPECT_EQ(d.getProperty(md::Tempo, 0.0f), 90.0f);
    ASSERT_TRUE(d.getVariant(md::pictureProperty(3)).isType<files::MetaPicture>());
    EXPECT_EQ(d.getProperty<files::MetaPicture>(md::pictureProperty(3)), picture);
    // Our own JUNK comes first in the file, so it is the one kept.
    auto expectedChunks = preserved;
    expectedChunks.chunks["JUNK"] = Bytes(32, 0);
    const auto keptChunks = d.getProperty<UnknownDataChunks>(md::PreservedChunks);
    EXPECT_EQ(keptChunks, expectedChunks);

    const auto back = opened.anchors->getAnchorList();
    ASSERT_EQ(back.size(), 4u);
    auto it = back.begin();
    // Every point is labelled, so the document's order comes back.
    EXPECT_EQ((*it)->getName(), "Größe");
    EXPECT_EQ((*it)->getPosition(), 10);
    ++it;
    EXPECT_EQ((*it)->getType(), AnchorType::Region);
    EXPECT_EQ((*it)->getPosition(), 20);
    EXPECT_EQ((*it)->getLength(), 30);
    EXPECT_EQ((*it)->getName(), "Verse");
    ++it;
    EXPECT_EQ((*it)->getType(), AnchorType::Marker);
    EXPECT_EQ((*it)->getPosition(), 99);
    EXPECT_EQ((*it)->getName(), "");
    ++it;
    EXPECT_EQ((*it)->getType(), AnchorType::SamplerLoop);
    EXPECT_EQ((*it)->getPosition(), 100);
    EXPECT_EQ((*it)->getLength(), 50);
    EXPECT_EQ((*it)->getProperty(Anchor::PlayCount, 0), 4);
}

TEST(WaveRoundTrip, PreservedJunkIsWrittenAgainAfterOurOwn)
{
    const Bytes source = buildRiff({{"JUNK", Bytes(10, 0)}, {"fmt ", fmtPayload(1, 1, 8000, 2, 16)}, {"data", pcm16Frames(3, 1)}});
    Opened opened = openBytes(source);
    ASSERT_TRUE(opened.ok);
    // Hands just the preserved chunks from the decoder to the encoder. The JUNK of the source has
    // 10 bytes and the encoder's own has 32, so the two can be told apart by size.
    const Encoded saved = encodeToMemory({1, 8000.0}, NumberFormat::Int16, {testSignal(1, 3)}, [&](WaveEncoder& e) {
        e.copyPropertiesFrom(*opened.decoder, {md::PreservedChunks}, PropertyContainer::Overwrite);
    });
    const auto chunks = listChunks(saved.bytes);
    ASSERT_NE(findChunk(chunks, "JUNK", 1), nullptr);
    EXPECT_EQ(findChunk(chunks, "JUNK", 0)->size, 32u);
    EXPECT_EQ(findChunk(chunks, "JUNK", 1)->size, 10u);
}

// ---------------------------------------------------------------------------
// The registry entry

TEST(WaveFileFormatEntry, DescriptorMakesTheCodecsAndDescribesItsSettings)
{
    files::MediaFileFormatManager manager;
    manager.registerDefaultFileFormats();
    const auto format = manager.getFileFormatFromFile(files::File("/x/take.BWF"));
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->getName(), "Wave Audio");
    EXPECT_NE(std::dynamic_pointer_cast<WaveDecoder>(format->createAudioDecoder()), nullptr);

    // Settings are kept by the format and handed to an encoder made afterwards. The BEXT setting
    // was not touched and reads as true even though false is given as the fallback, so the format
    // hands over its default too.
    format->getSettings().setProperty(md::SampleNumberFormat, Variant(NumberFormat::Float32), true);
    format->getSettings().setProperty(files::WaveFileFormat::IncludeCart, Variant(false), true);
    const auto encoder = std::dynamic_pointer_cast<WaveEncoder>(format->createAudioEncoder());
    ASSERT_NE(encoder, nullptr);
    EXPECT_EQ(encoder->getProperty<NumberFormat>(md::SampleNumberFormat), NumberFormat::Float32);
    EXPECT_FALSE(encoder->getProperty(WaveEncoder::IncludeCart, true));
    EXPECT_TRUE(encoder->getProperty(WaveEncoder::IncludeBext, false));

    const auto representations = format->getEncoderSettingsRepresentations({2, 44100.0});
    ASSERT_EQ(representations.size(), 3u);
    std::vector<std::pair<int, std::string>> described;
    std::vector<std::vector<std::string>> choices;
    for (const auto& r : representations)
    {
        described.emplace_back(r->getPropertyId(), r->getLabel());
        // The type is checked before the cast below, because static_pointer_cast does not check it
        // and a wrong type would make the call to getChoices undefined.
        ASSERT_EQ(r->getType(), BasePropertyRepresentation::MultipleChoice);
        std::vector<std::string> texts;
        for (const auto& [value, text] : std::static_pointer_cast<MultipleChoiceBase>(r)->getChoices())
            texts.push_back(text);
        choices.push_back(texts);
    }
    EXPECT_EQ(described, (std::vector<std::pair<int, std::string>>{{md::SampleNumberFormat, "Number format"},
                                                                    {0, "Broadcast Wave Metadata (BEXT)"},
                                                                    {1, "Audio Delivery Extension (CART)"}}));
    EXPECT_EQ(choices[0], (std::vector<std::string>{"8 bit PCM", "16 bit PCM", "24 bit PCM", "32 bit PCM",
                                                    "32 bit IEEE", "64 bit IEEE"}));
    EXPECT_EQ(choices[1], (std::vector<std::string>{"Exclude", "Include"}));
    EXPECT_EQ(choices[2], (std::vector<std::string>{"Exclude", "Include"}));
}

TEST(WaveFileFormatEntry, RegistryOpensAWrittenFileWithItsAnchors)
{
    TempFolder folder;
    const std::string path = folder.file("marked.wav");
    files::MediaFileFormatManager manager;
    manager.registerDefaultFileFormats();
    {
        const auto encoder = manager.getFileFormatFromFile(files::File(path))->createAudioEncoder();
        auto anchors = std::make_shared<AnchorSupport>();
        anchors->addAnchor(Anchor::create(AnchorType::Marker, 5));
        encoder->setAnchorSupport(anchors);
        ASSERT_TRUE(encoder->createFile(path, {2, 44100.0}));
        encoder->write(testSignal(2, 64));
        ASSERT_TRUE(encoder->closeEncoder());
    }
    std::string error;
    auto anchors = std::make_shared<AnchorSupport>();
    // The anchor set is passed in and filled while the file opens, so it has its one marker as
    // soon as the decoder is returned.
    const auto decoder = manager.createAudioDecoderFromFile(files::File(path), error, anchors);
    ASSERT_NE(decoder, nullptr) << error;
    EXPECT_EQ(decoder->getNumOfSourceSamples(), 64);
    EXPECT_EQ(anchors->getAnchorList().size(), 1u);
}
