// Peak envelope records: level size, byte layout, pending samples, decoding
// past the end, write failures, and levels checked against sox on real audio.
#include "core/tests/support/TemporaryFolder.h"
#include "core/tests/support/ExternalTools.h"
#include <gtest/gtest.h>

#include "core/files/MemoryStream.h"
#include "document/PeakEnvelope.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

using velk::audio::AudioFormat;
using velk::audio::EnvelopeDecoder;
using velk::audio::EnvelopeEncoder;
using velk::audio::Signal32;
using velk::files::MemoryStream;

namespace
{
std::vector<float> floatsOf(const std::vector<uint8_t>& bytes)
{
    // Bytes beyond a multiple of four are dropped by the division. memcpy takes them in the
    // machine's own byte order and needs no alignment.
    std::vector<float> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

// A block whose channel c, sample i holds f(c, i).
template <typename F>
Signal32 makeBlock(int channels, int length, F f, long long offset = 0)
{
    // The offset lets a block be cut from a longer signal: length 7 at offset 14 holds samples 14
    // to 20 of what one large block would hold.
    Signal32 s(channels, length);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            s.getWritePointer(c)[i] = f(c, offset + i);
    return s;
}

// A slow sine with a small step pattern that repeats every 7 samples. Frequency and amplitude
// differ between channel 0 and the others, so mixed-up channels change the records.
float ramp(int c, long long i)
{
    return std::sin(0.001f * float(i) * float(c + 1)) * (c == 0 ? 0.9f : 0.4f) + 0.0001f * float(i % 7);
}

// Behaves like a full disk: bytes are taken up to a fixed room, then writes come back short.
class FullStream : public MemoryStream
{
public:
    explicit FullStream(long long room) : m_room(room) {}
    int write(const void* data, int count) override
    {
        // The room left is counted from the write position. With room for 40 bytes and 32 written,
        // a record of 16 gets 8 in, and the next write returns 0.
        const long long left = m_room - getPosition();
        const int n = int(std::max(0LL, std::min<long long>(count, left)));
        return n > 0 ? MemoryStream::write(data, n) : 0;
    }

private:
    long long m_room;
};

// popen catches standard output alone, so a command whose report goes to standard error has to
// redirect it itself. A pipe that cannot be opened gives an empty string.
std::string run(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return out;
    std::array<char, 4096> buf;
    while (size_t n = fread(buf.data(), 1, buf.size(), pipe))
        out.append(buf.data(), n);
    pclose(pipe);
    return out;
}

// strtod skips the blanks between label and number. A missing label gives NaN, which the caller
// can tell from a measured 0.
double statValue(const std::string& report, const std::string& label)
{
    const auto at = report.find(label);
    if (at == std::string::npos)
        return NAN;
    return std::strtod(report.c_str() + at + label.size(), nullptr);
}
} // namespace

TEST(PeakEnvelope, SamplesPerLevel)
{
    // A level lasts a hundredth of a second, cut down to whole samples: 22050 / 100 = 220.5 gives
    // 220. Rates of zero, below zero or NaN give 1, so the level size never becomes 0.
    const struct
    {
        double rate;
        int samples;
    } cases[] = { { 44100, 441 }, { 48000, 480 }, { 88200, 882 }, { 96000, 960 }, { 8000, 80 },
                  { 22050, 220 }, { 11025, 110 }, { 192000, 1920 }, { 0, 1 }, { -48000, 1 }, { NAN, 1 } };
    for (const auto& c : cases)
    {
        EXPECT_EQ(velk::audio::getSamplesPerEnvelopeLevel(c.rate), c.samples) << c.rate;
        // An empty stream will do, because the level size follows from the format alone.
        EnvelopeDecoder decoder(std::make_shared<MemoryStream>(), AudioFormat(2, c.rate));
        EXPECT_EQ(decoder.getNumOfSamplesPerEnvelopeLevel(), c.samples) << c.rate;
    }
}

TEST(PeakEnvelope, RecordLayoutIsMinimumsThenMaximums)
{
    auto stream = std::make_shared<MemoryStream>();
    EnvelopeEncoder encoder(stream, AudioFormat(2, 44100));
    // Channel 0 climbs from -0.5 to 0.25, so its extremes are the first and last samples of the
    // level. Channel 1 is zero but for one dip and one peak. The record holds both minimums, then
    // both maximums: four floats, 16 bytes.
    Signal32 block = makeBlock(2, 441, [](int c, long long i) {
        return c == 0 ? -0.5f + 0.75f * float(i) / 440.0f : (i == 100 ? -0.125f : (i == 300 ? 0.875f : 0.0f));
    });
    EXPECT_EQ(encoder.writeBlock(block), 441);
    EXPECT_EQ(encoder.getNumOfLevels(), 1);
    EXPECT_EQ(floatsOf(stream->toVector()), (std::vector<float> { -0.5f, -0.125f, 0.25f, 0.875f }));

    // Little-endian on every machine: the first record's first float, bytewise.
    const auto bytes = stream->toVector();
    ASSERT_EQ(bytes.size(), 16u);
    EXPECT_EQ(bytes[0], 0x00);
    EXPECT_EQ(bytes[3], 0xbf); // -0.5f = 0xbf000000
}

TEST(PeakEnvelope, IncompleteLevelsStayPendingAndAreDropped)
{
    auto stream = std::make_shared<MemoryStream>();
    {
        // 1000 samples are two levels of 441 and 118 left over. The inner scope destroys the
        // encoder before the length is checked, so a destructor that wrote out the unfinished
        // level would be noticed.
        EnvelopeEncoder encoder(stream, AudioFormat(2, 44100));
        encoder.write(makeBlock(2, 1000, ramp));
        EXPECT_EQ(encoder.getNumOfLevels(), 2);
        EXPECT_EQ(encoder.getNumOfPendingSamples(), 118);
    }
    EXPECT_EQ(stream->getLength(), 2 * 16);
}

TEST(PeakEnvelope, BlockSizesDoNotChangeTheRecords)
{
    // 37 full levels of 480 samples plus 123 that never fill one. A record of three channels takes
    // 3 * 2 * 4 = 24 bytes.
    const int total = 48000 / 100 * 37 + 123;
    std::vector<uint8_t> reference;
    {
        auto stream = std::make_shared<MemoryStream>();
        EnvelopeEncoder encoder(stream, AudioFormat(3, 48000));
        encoder.write(makeBlock(3, total, ramp));
        reference = stream->toVector();
        EXPECT_EQ(encoder.getNumOfLevels(), 37);
    }
    ASSERT_EQ(reference.size(), size_t(37 * 24));
    // Covers single samples, blocks one short of a level, exactly one level and one over, and
    // 4096, which holds several levels at once. The last block is shortened to what remains.
    for (int blockSize : { 1, 7, 479, 480, 481, 4096 })
    {
        auto stream = std::make_shared<MemoryStream>();
        EnvelopeEncoder encoder(stream, AudioFormat(3, 48000));
        for (int done = 0; done < total; done += blockSize)
            encoder.write(makeBlock(3, std::min(blockSize, total - done), ramp, done));
        EXPECT_EQ(stream->toVector(), reference) << blockSize;
    }
}

// Encoded without writing, the records stay with the encoder (uncounted)
// until one write puts them all out, the same bytes as written as they came;
// samples of another channel count first write the records kept.
TEST(PeakEnvelope, KeptRecordsGoOutInOneWrite)
{
    // Counts calls, not bytes, so that one large write can be told from many small ones with the
    // same content.
    struct CountingStream : MemoryStream
    {
        int write(const void* data, int count) override
        {
            ++writes;
            return MemoryStream::write(data, count);
        }
        int writes = 0;
    };
    const int total = 48000 / 100 * 37 + 123;
    const Signal32 whole = makeBlock(3, total, ramp);
    std::vector<uint8_t> reference;
    {
        auto stream = std::make_shared<MemoryStream>();
        EnvelopeEncoder(stream, AudioFormat(3, 48000)).write(whole);
        reference = stream->toVector();
    }
    for (int blockSize : { 1, 479, 481, 4096 })
    {
        SCOPED_TRACE(blockSize);
        auto stream = std::make_shared<CountingStream>();
        EnvelopeEncoder encoder(stream, AudioFormat(3, 48000));
        for (int done = 0; done < total; done += blockSize)
        {
            const int n = std::min(blockSize, total - done);
            // The row pointers move along inside the whole signal, so the encoder is fed without
            // cutting blocks out of it.
            const float* rows[3] = { whole.getReadPointer(0) + done, whole.getReadPointer(1) + done,
                                     whole.getReadPointer(2) + done };
            ASSERT_EQ(encoder.encodeRows(rows, 3, n), n);
        }
        // Levels count only once written: after 37 finished levels the count is still 0, and
        // writeEncoded lifts it to 37 in one go.
        EXPECT_EQ(stream->writes, 0);
        EXPECT_EQ(encoder.getNumOfLevels(), 0);
        ASSERT_TRUE(encoder.writeEncoded());
        EXPECT_EQ(stream->writes, 1);
        EXPECT_EQ(encoder.getNumOfLevels(), 37);
        EXPECT_EQ(stream->toVector(), reference);
        // Nothing is kept twice.
        ASSERT_TRUE(encoder.writeEncoded());
        EXPECT_EQ(stream->toVector(), reference);
    }

    // Mono samples after the kept stereo ones: those records go first.
    const Signal32 pair = makeBlock(2, 960, ramp);
    // 960 stereo samples make two levels and 480 mono samples one, so nothing is left pending
    // where the channel count changes.
    const Signal32 one = makeBlock(1, 480, ramp);
    auto other = std::make_shared<MemoryStream>();
    EnvelopeEncoder mixed(other, AudioFormat(2, 48000));
    const float* pairRows[2] = { pair.getReadPointer(0), pair.getReadPointer(1) };
    const float* oneRow[1] = { one.getReadPointer(0) };
    ASSERT_EQ(mixed.encodeRows(pairRows, 2, 960), 960);
    ASSERT_EQ(mixed.encodeRows(oneRow, 1, 480), 480);
    ASSERT_TRUE(mixed.writeEncoded());
    EXPECT_EQ(mixed.getNumOfLevels(), 3);
    auto apart = std::make_shared<MemoryStream>();
    EnvelopeEncoder(apart, AudioFormat(2, 48000)).write(pair);
    // The expected bytes come from two separate encoders joined in order: 2 * 16 bytes of stereo
    // records, then 8 of mono. The mixed encoder was set up for stereo, yet its last record has
    // the width of the samples it was given.
    std::vector<uint8_t> expected = apart->toVector();
    auto mono = std::make_shared<MemoryStream>();
    EnvelopeEncoder(mono, AudioFormat(1, 48000)).write(one);
    const std::vector<uint8_t> monoBytes = mono->toVector();
    expected.insert(expected.end(), monoBytes.begin(), monoBytes.end());
    EXPECT_EQ(other->toVector(), expected);
}

TEST(PeakEnvelope, DecodingPastTheEndReadsZeros)
{
    auto stream = std::make_shared<MemoryStream>();
    EnvelopeEncoder encoder(stream, AudioFormat(2, 8000));
    // Level n holds the constant (n + 1) / 16, negative on channel 1. Sixteenths are exact in a
    // float, so the checks can use equality.
    encoder.write(makeBlock(2, 80 * 12, [](int c, long long i) { return (c == 0 ? 1.0f : -1.0f) * float(i / 80 + 1) / 16.0f; }));
    ASSERT_EQ(encoder.getNumOfLevels(), 12);

    EnvelopeDecoder decoder(stream, AudioFormat(2, 8000));
    EXPECT_EQ(decoder.seek(10), 10);
    // Filled with 9 beforehand, so a zero read back was put there by the decoder and not left
    // over.
    Signal32 minimum(2, 4, 9.0f), maximum(2, 4, 9.0f);
    ASSERT_TRUE(decoder.readEnvelope(minimum, maximum));
    EXPECT_EQ(decoder.getLevelPosition(), 14);
    // From level 10 on, four levels are asked for and two exist: 11/16 and 12/16, then zeros. The
    // position still moves on by all four, to 14.
    const float expectedMin0[] = { 11 / 16.0f, 12 / 16.0f, 0, 0 };
    const float expectedMax1[] = { -11 / 16.0f, -12 / 16.0f, 0, 0 };
    for (int k = 0; k < 4; ++k)
    {
        EXPECT_EQ(minimum.getReadPointer(0)[k], expectedMin0[k]) << k;
        EXPECT_EQ(maximum.getReadPointer(0)[k], expectedMin0[k]) << k; // one value per level
        EXPECT_EQ(minimum.getReadPointer(1)[k], expectedMax1[k]) << k;
        EXPECT_EQ(maximum.getReadPointer(1)[k], expectedMax1[k]) << k;
    }

    // Levels before 0 read as zeros too; the rest comes from the stream.
    decoder.seek(-2);
    // The four levels read are -2, -1, 0 and 1, so index 2 is the first real one, with 1/16, and
    // the position ends at 2.
    ASSERT_TRUE(decoder.readEnvelope(minimum, maximum));
    EXPECT_EQ(minimum.getReadPointer(0)[1], 0.0f);
    EXPECT_EQ(minimum.getReadPointer(0)[2], 1 / 16.0f);
    EXPECT_EQ(decoder.getLevelPosition(), 2);
}

TEST(PeakEnvelope, DecoderRefusesMismatchedBlocks)
{
    auto stream = std::make_shared<MemoryStream>();
    EnvelopeEncoder encoder(stream, AudioFormat(2, 8000));
    encoder.write(makeBlock(2, 800, ramp));
    EnvelopeDecoder decoder(stream, AudioFormat(2, 8000));
    decoder.seek(3);

    // A refused read must leave the position alone and an accepted one moves it by the length
    // asked for. Starting at 3, it stays there through the refusals and the empty read and ends at
    // 5.
    const struct
    {
        int minChannels, minLength, maxChannels, maxLength;
        bool ok;
    } cases[] = {
        { 2, 4, 1, 4, false }, // channel counts differ
        { 1, 4, 1, 4, false }, // fewer channels than the stream has
        { 2, 4, 2, 3, false }, // maximum shorter than minimum
        { 2, 0, 2, 0, true },  // nothing asked: nothing moves
        { 3, 2, 3, 2, true },  // extra channels are left alone
    };
    for (const auto& c : cases)
    {
        Signal32 minimum(c.minChannels, c.minLength, 5.0f), maximum(c.maxChannels, c.maxLength, 5.0f);
        const long long before = decoder.getLevelPosition();
        EXPECT_EQ(decoder.readEnvelope(minimum, maximum), c.ok);
        EXPECT_EQ(decoder.getLevelPosition(), before + (c.ok ? c.minLength : 0));
        if (c.ok && c.minChannels == 3 && c.minLength > 0)
        {
            // The stream has two channels, so the third keeps the value it was filled with.
            EXPECT_EQ(minimum.getReadPointer(2)[0], 5.0f);
        }
    }
}

TEST(PeakEnvelope, WriteFailuresAreNoticed)
{
    // Room for two records and a half.
    auto stream = std::make_shared<FullStream>(2 * 16 + 8);
    // A stereo record is 16 bytes. The first 882 samples make two of them and leave 8 bytes of
    // room, too few for a third.
    EnvelopeEncoder encoder(stream, AudioFormat(2, 44100));
    EXPECT_EQ(encoder.writeBlock(makeBlock(2, 882, ramp)), 882);
    EXPECT_FALSE(encoder.hasFailed());
    EXPECT_EQ(encoder.getNumOfLevels(), 2);
    // The block whose record does not fit is reported as 0 samples taken, and the level count
    // stays at what was written whole.
    EXPECT_EQ(encoder.writeBlock(makeBlock(2, 441, ramp)), 0);
    EXPECT_TRUE(encoder.hasFailed());
    EXPECT_EQ(encoder.getNumOfLevels(), 2);
    // The failure lasts: a later block is refused as well and adds no level.
    EXPECT_EQ(encoder.writeBlock(makeBlock(2, 441, ramp)), 0);
    EXPECT_EQ(encoder.getNumOfLevels(), 2);

    // 100 samples at 8000 Hz complete one level of 80, so there is a record to put out, and having
    // no stream for it counts as a failure.
    EnvelopeEncoder noStream(nullptr, AudioFormat(1, 8000));
    noStream.write(makeBlock(1, 100, ramp));
    EXPECT_TRUE(noStream.hasFailed());
}

TEST(PeakEnvelope, LevelsMatchSoxOnRealAudio)
{
    VELK_NEED_TOOLS("sox");
    const velk::testsupport::TemporaryFolder dir("velk-env");
    const std::string wav = (dir / "fixture.wav").string();
    const std::string raw = (dir / "fixture.f32").string();
    // A sweep on the left, pink noise on the right, 16-bit at 44.1 kHz.
    ASSERT_EQ(std::system(("sox -n -r 44100 -c 2 -b 16 '" + wav + "' synth 2.5 sine 50-5000 pinknoise gain -2").c_str()), 0);
    // sox turns the same file into bare floats, so the encoder is fed the very samples that the
    // stat reports below are measured on.
    ASSERT_EQ(std::system(("sox '" + wav + "' -t raw -e floating-point -b 32 '" + raw + "'").c_str()), 0);

    std::ifstream in(raw, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    // Two channels of four bytes make 8 bytes per frame, and 2.5 s at 44100 Hz are 110250 frames.
    const int frames = int(bytes.size() / 8);
    ASSERT_EQ(frames, 110250);
    Signal32 audio(2, frames);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c)
            std::memcpy(audio.getWritePointer(c) + i, bytes.data() + (size_t(i) * 2 + c) * 4, 4);

    auto stream = std::make_shared<MemoryStream>();
    EnvelopeEncoder encoder(stream, AudioFormat(2, 44100));
    // Odd block sizes, as a recording would deliver them.
    for (int done = 0; done < frames; done += 1031)
    {
        // 1031 is no multiple of 441, so blocks end in the middle of levels; the last one has 964
        // frames.
        Signal32 block(2, std::min(1031, frames - done));
        for (int c = 0; c < 2; ++c)
            std::memcpy(block.getWritePointer(c), audio.getReadPointer(c) + done, block.getNumOfSamples() * 4);
        encoder.write(block);
    }
    // 110250 / 441 is exactly 250, so no samples are left pending.
    ASSERT_EQ(encoder.getNumOfLevels(), frames / 441);

    EnvelopeDecoder decoder(stream, AudioFormat(2, 44100));
    const int levels = int(encoder.getNumOfLevels());
    Signal32 minimum(2, levels), maximum(2, levels);
    ASSERT_TRUE(decoder.readEnvelope(minimum, maximum));

    // The first and last levels are included, where an offset by one would reach outside the
    // audio.
    for (int level : { 0, 1, 57, 128, levels / 2, levels - 1 })
        for (int c = 0; c < 2; ++c)
        {
            // The suffix s makes trim count in samples: level 57 starts at 25137. remix numbers
            // channels from 1, hence c + 1, and stat writes its report to standard error, hence
            // the redirect.
            const std::string report = run("sox '" + wav + "' -n trim " + std::to_string(level * 441) + "s 441s remix "
                                           + std::to_string(c + 1) + " stat 2>&1");
            const double soxMax = statValue(report, "Maximum amplitude:");
            const double soxMin = statValue(report, "Minimum amplitude:");
            // NaN here means that the report lacks its label, for instance because sox did not
            // run; the text is then shown.
            ASSERT_FALSE(std::isnan(soxMax)) << report;
            // stat prints six decimals, so rounding alone can account for 5e-7 of the difference.
            EXPECT_NEAR(maximum.getReadPointer(c)[level], soxMax, 2e-6) << "level " << level << " channel " << c;
            EXPECT_NEAR(minimum.getReadPointer(c)[level], soxMin, 2e-6) << "level " << level << " channel " << c;
        }
}
