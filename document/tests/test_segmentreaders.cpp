// Segment audio and envelope readers: silence around the document, channel
// masks, separate reading, short sources, kept source readers, envelopes
// across segment boundaries, random edits against a plain model, and readers
// that outlive their document.

#include "core/tests/support/SeekableTestReader.h"
#include "document/AudioClip.h"
#include "document/EmptyAudioSource.h"
#include "document/SegmentFileSource.h"
#include "document/SegmentedAudioReaders.h"
#include "document/TemporaryAudio.h"
#include "document/TemporarySegmentManager.h"
#include "document/tests/SegmentTestSupport.h"
#include "formats/MediaFileFormatManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <unistd.h>

using namespace velk;
using namespace velk::audio;
using namespace velk::segtest;
using Range = types::Range<long long>;

namespace
{
// A plain model of a document: the samples of every channel.
using Model = std::vector<std::vector<float>>;

// Frames before 0 or past the end of the row read as silence, the same padding the document
// readers are expected to give, so callers need no range checks. The channel must exist.
float modelAt(const Model& model, int channel, long long frame)
{
    const auto& row = model[size_t(channel)];
    return frame >= 0 && frame < (long long)row.size() ? row[size_t(frame)] : 0.0f;
}

// A mono-per-channel source whose samples are given.
class TableSource : public editing::BaseMediaSource
{
public:
    TableSource(Model samples, double rate = 44100.0) : m_samples(std::move(samples)), m_format(int(m_samples.size()), rate) {}

    class Reader : public velk::testsupport::SeekableTestReader
    {
    public:
        // The reader takes over the source's format and keeps only a bare pointer to the source,
        // which must therefore outlive it; a segment's shared pointer does that in these tests.
        explicit Reader(const TableSource* s) : m_source(s) { m_format = s->m_format; }
        int read(Signal32& block) override
        {
            for (int c = 0; c < block.getNumOfChannels(); ++c)
                for (int k = 0; k < block.getNumOfSamples(); ++k)
                    block.getWritePointer(c)[k] = modelAt(m_source->m_samples, c, m_position + k);
            // The position moves by the whole block even past the end, and the full count is
            // returned, so this source never reports a short read.
            m_position += block.getNumOfSamples();
            return block.getNumOfSamples();
        }

    private:
        const TableSource* m_source;
    };

    // Works out the minimum and maximum of each level from the samples at the time of the call, so
    // the envelope cannot disagree with the audio.
    class Envelope : public BaseEnvelopeReader
    {
    public:
        explicit Envelope(const TableSource* s) : m_source(s) {}
        bool readEnvelope(Signal32& mn, Signal32& mx) override
        {
            const int S = getNumOfSamplesPerEnvelopeLevel();
            // The division drops an unfinished last level: 1000 samples at 441 a level store two
            // levels, and the last 118 samples have none. Channel 0 sets the count for all
            // channels, so the rows should be equally long.
            const long long stored = (long long)m_source->m_samples[0].size() / S;
            for (int c = 0; c < mn.getNumOfChannels(); ++c)
                for (int k = 0; k < mn.getNumOfSamples(); ++k)
                {
                    const long long level = m_level + k;
                    float lo = 0.0f, hi = 0.0f;
                    if (level >= 0 && level < stored)
                    {
                        // Starting from the level's first sample rather than 0 keeps a level that
                        // lies wholly above or below zero from reporting a false 0.
                        lo = hi = modelAt(m_source->m_samples, c, level * S);
                        for (long long f = level * S; f < (level + 1) * S; ++f)
                        {
                            lo = std::min(lo, modelAt(m_source->m_samples, c, f));
                            hi = std::max(hi, modelAt(m_source->m_samples, c, f));
                        }
                    }
                    mn.getWritePointer(c)[k] = lo;
                    mx.getWritePointer(c)[k] = hi;
                }
            // Both blocks are filled and the position is moved by the size of mn, so the caller
            // must pass two blocks of the same shape.
            m_level += mn.getNumOfSamples();
            return true;
        }
        // Any level is accepted, also a negative one; levels outside the stored ones read as
        // zeros.
        long long seek(long long level) override { return m_level = level; }
        int32_t getNumOfSamplesPerEnvelopeLevel() override { return getSamplesPerEnvelopeLevel(m_source->m_format.sampleRate); }

    private:
        const TableSource* m_source;
        long long m_level = 0;
    };

    std::shared_ptr<BaseAudioReader> createAudioReader(int) override { return std::make_shared<Reader>(this); }
    std::shared_ptr<BaseEnvelopeReader> createEnvelopeReader() override { return std::make_shared<Envelope>(this); }
    AudioFormat getAudioFormat() const override { return m_format; }
    // Takes channel 0 as the length of the source, so a model needs at least one channel.
    long long getLength() const override { return (long long)m_samples[0].size(); }

    const Model& samples() const { return m_samples; }

private:
    // Must stay ahead of m_format: members are initialised in the order of declaration, and
    // m_format takes its channel count from m_samples after the constructor's argument has been
    // moved into it.
    Model m_samples;
    AudioFormat m_format;
};

Model noise(int channels, long long length, unsigned seed)
{
    // A fixed seed repeats the same samples on each run, and the channels are drawn one after the
    // other, so they differ and a swapped channel shows up.
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    Model m(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(length)));
    for (auto& row : m)
        for (float& v : row)
            v = value(random);
    return m;
}

// The model of a document built from TableSources (silence elsewhere).
Model samplesOf(SegmentedAudio& doc)
{
    // Joins the segments of each channel in list order without looking at any position, which
    // works as long as the list has no holes.
    Model model(size_t(doc.getNumOfChannels()));
    for (int c = 0; c < doc.getNumOfChannels(); ++c)
        for (const AudioSegment& s : doc.getSegmentList(c))
        {
            // A segment whose source is something else, or that has none, gives a null pointer
            // here and adds zeros of its own length, so the segments after it keep their place.
            const auto* table = dynamic_cast<TableSource*>(s.source.get());
            for (long long f = s.start; f < s.end; ++f)
                model[size_t(c)].push_back(table != nullptr ? modelAt(table->samples(), s.channel, f) : 0.0f);
        }
    // Channels shorter than the document read as silence.
    for (auto& row : model)
        row.resize(size_t(doc.getLength()), 0.0f);
    return model;
}

SegmentedAudio stereoOf(const std::shared_ptr<editing::BaseMediaSource>& source)
{
    SegmentedAudio doc;
    // The format has to be set before the loop, which takes its channel count from the document. A
    // mono source therefore gives a document of one channel.
    doc.setFormat(source->getAudioFormat());
    for (int c = 0; c < doc.getNumOfChannels(); ++c)
        doc.insertSegment(doc.getSingleChannelSelection(c), 0, AudioSegment(0, source->getLength(), c, source), false);
    return doc;
}

void expectBlockMatches(const Signal32& block, const Model& model, long long position, const std::string& what)
{
    for (int c = 0; c < block.getNumOfChannels(); ++c)
        for (int k = 0; k < block.getNumOfSamples(); ++k)
            if (block.getReadPointer(c)[k] != modelAt(model, c, position + k))
            {
                ADD_FAILURE() << what << ": channel " << c << " frame " << position + k;
                // Stops at the first wrong frame, so a shifted block reports one line instead of
                // thousands. The failure does not end the test, and the caller goes on with its
                // next read.
                return;
            }
}
} // namespace

TEST(SegmentReader, PausedWrongShapeAndNegativePositions)
{
    auto source = ramp(1, 2, 1000);
    SegmentedAudio doc = stereoOf(source);
    SegmentedAudio::AudioReader reader(&doc);
    EXPECT_TRUE(reader.canSeek());
    EXPECT_EQ(reader.getNumOfSourceSamples(), 1000);

    reader.setPosition(10);
    reader.setPaused(true);
    // Filled with ones so that a zero afterwards proves the reader wrote silence and did not just
    // leave the block alone.
    Signal32 block(2, 1000, 1.0f);
    EXPECT_EQ(reader.read(block), 1000);
    EXPECT_EQ(block.getReadPointer(1)[999], 0.0f);
    EXPECT_EQ(reader.getPosition(), 10);
    // A paused read is answered without touching the source: the count is full, the position stays
    // at 10 and no source reader is made.
    EXPECT_EQ(source->readersCreated, 0);
    reader.setPaused(false);

    // One channel does not fit a document of two: the read delivers 0 frames but still clears the
    // block.
    Signal32 mono(1, 16, 1.0f);
    EXPECT_EQ(reader.read(mono), 0);
    EXPECT_EQ(mono.getReadPointer(0)[0], 0.0f);

    int count = 0;
    // From -100, the first 100 frames are silence and frame 100 of the block is document frame 0.
    // The last, 255, is document frame 155, which leaves the position at 156.
    const Signal32 early = readAll(reader, 2, -100, 256, &count);
    EXPECT_EQ(count, 256);
    EXPECT_EQ(early.getReadPointer(0)[99], 0.0f);
    EXPECT_EQ(early.getReadPointer(0)[100], rampValue(1, 0, 0));
    EXPECT_EQ(early.getReadPointer(1)[255], rampValue(1, 1, 155));
    EXPECT_EQ(reader.getPosition(), 156);

    // Wholly before 0 and wholly past the end: silence, full count.
    for (long long p : { -5000LL, 990LL, 5000LL })
    {
        // At 990 the block straddles the end: 10 frames of the document, then 54 of silence. The
        // last frame is silent for all three positions.
        const Signal32 b = readAll(reader, 2, p, 64, &count);
        EXPECT_EQ(count, 64);
        EXPECT_EQ(b.getReadPointer(0)[63], 0.0f);
    }
}

TEST(SegmentReader, ChannelMask)
{
    SegmentedAudio doc = stereoOf(ramp(1, 2, 100));
    SegmentedAudio::AudioReader reader(&doc);
    // A masked channel keeps its place in the block and reads as silence; channel 1 does not move
    // down to index 0.
    reader.setChannelSelection(ChannelSelection { false, true });
    Signal32 b = readAll(reader, 2, 0, 50);
    EXPECT_EQ(b.getReadPointer(0)[10], 0.0f);
    EXPECT_EQ(b.getReadPointer(1)[10], rampValue(1, 1, 10));
    // An empty selection stands for all channels, so this lifts the mask.
    reader.setChannelSelection({});
    b = readAll(reader, 2, 0, 50);
    EXPECT_EQ(b.getReadPointer(0)[10], rampValue(1, 0, 10));
}

TEST(SegmentReader, ChannelPastedFromAnotherFileIsReadSeparately)
{
    auto file = ramp(1, 2, 1000);
    auto other = ramp(2, 1, 300);
    SegmentedAudio doc = stereoOf(file);
    // Channel 1 gets the other file's channel 0 in the middle.
    doc.deleteTimeRange(ChannelSelection { false, true }, Range(400, 700), false);
    // The deletion pulled the rest of channel 1 forward by 300 frames and this insertion pushes it
    // back by 300, so frame 700 holds the file's own frame 700 again, in line with channel 0.
    doc.insertSegment(ChannelSelection { false, true }, 400, AudioSegment(0, 300, 0, other), false);

    SegmentedAudio::AudioReader reader(&doc);
    const Signal32 b = readAll(reader, 2, 0, 1000);
    EXPECT_EQ(b.getReadPointer(0)[500], rampValue(1, 0, 500));
    EXPECT_EQ(b.getReadPointer(1)[399], rampValue(1, 1, 399));
    EXPECT_EQ(b.getReadPointer(1)[400], rampValue(2, 0, 0));
    EXPECT_EQ(b.getReadPointer(1)[699], rampValue(2, 0, 299));
    EXPECT_EQ(b.getReadPointer(1)[700], rampValue(1, 1, 700));

    // Both channels from the left channel of one source.
    SegmentedAudio dual;
    dual.setFormat(AudioFormat(2, 44100.0));
    // The empty selection puts source channel 0 into both channels, so frame 5 of channel 1 must
    // come from channel 0, source frame 105.
    dual.insertSegment({}, 0, AudioSegment(100, 200, 0, file), false);
    SegmentedAudio::AudioReader dualReader(&dual);
    const Signal32 d = readAll(dualReader, 2, 0, 100);
    EXPECT_EQ(d.getReadPointer(1)[5], rampValue(1, 0, 105));
}

TEST(SegmentReader, ShortSourcesAreReported)
{
    auto source = ramp(1, 2, 1000);
    SegmentedAudio doc = stereoOf(source);
    doc.insertSegment({}, 1000, whole(ramp(2, 2, 500)), false);
    // The document still counts 1000 frames for this source, so the loss shows up only when frames
    // 700 to 999 are read.
    source->deliverUpTo = 700; // the file behind it was cut short
    SegmentedAudio::AudioReader reader(&doc);
    int count = 0;
    const Signal32 b = readAll(reader, 2, 600, 800, &count);
    // Of the 800 frames asked for, 600 to 699 arrive, 700 to 999 are missing and 1000 to 1399 come
    // from the second source. The count stops at the first gap, while the position moves by the
    // full 800.
    EXPECT_EQ(count, 100);
    EXPECT_EQ(b.getReadPointer(0)[99], rampValue(1, 0, 699));
    EXPECT_EQ(b.getReadPointer(0)[100], 0.0f);
    EXPECT_EQ(b.getReadPointer(0)[400], rampValue(2, 0, 0)); // the next segment still plays
    EXPECT_EQ(reader.getPosition(), 1400);
    // This read ends exactly where the source stops delivering, so nothing is missing and the
    // count is full.
    EXPECT_EQ(readAll(reader, 2, 0, 700, &count).getReadPointer(1)[699], rampValue(1, 1, 699));
    EXPECT_EQ(count, 700);
}

TEST(SegmentReader, TruncatedFileGivesShortCounts)
{
    if (!haveTool("sox"))
        GTEST_SKIP() << "sox is not installed";
    ScratchFolder folder;
    const std::string path = folder.file("take.wav");
    ASSERT_EQ(std::system(("sox -n -r 48000 -c 2 -b 16 " + shellQuote(path) + " synth 1 sine 300").c_str()), 0);
    files::MediaFileFormatManager formats;
    formats.registerDefaultFileFormats();
    std::string error;
    auto source = AudioFileSource::open(files::File(path), formats, error);
    ASSERT_NE(source, nullptr) << error;
    // One second at 48000 Hz gives 48000 frames, and 100 levels for them means 480 frames a level.
    EXPECT_EQ(source->getLength(), 48000);
    EXPECT_EQ(source->getNumOfEnvelopeLevels(), 100);
    SegmentedAudio doc = stereoOf(source);

    // The file loses its second half (44 bytes of header, 4 bytes a frame).
    ASSERT_EQ(::truncate(path.c_str(), 44 + 24000 * 4), 0);
    SegmentedAudio::AudioReader reader(&doc);
    int count = 0;
    const Signal32 b = readAll(reader, 2, 20000, 8000, &count);
    // The file now ends at frame 24000, so a read from 20000 finds 4000 frames and fills the other
    // 4000 with silence.
    EXPECT_EQ(count, 4000);
    EXPECT_EQ(b.getReadPointer(0)[7999], 0.0f);

    ::unlink(path.c_str());
    EXPECT_TRUE(source->isMissing());
    // A new reader is needed here: one that has already opened the file could go on reading it
    // after the unlink.
    SegmentedAudio::AudioReader late(&doc);
    readAll(late, 2, 0, 100, &count);
    EXPECT_EQ(count, 0);
}

TEST(SegmentReader, KeepsOneSourceReaderAcrossSegmentsAndReads)
{
    // Exactly 1,000 pieces of 441 frames. Each is used once, so the document is as long as the
    // source, and the frame count below can be compared with its length.
    auto source = ramp(1, 2, 441000);
    // 1,000 pieces of the source in shuffled order.
    std::vector<int> order(1000);
    for (int i = 0; i < 1000; ++i)
        order[size_t(i)] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    SegmentedAudio doc;
    doc.setFormat(source->getAudioFormat());
    long long at = 0;
    for (int piece : order)
    {
        // Both channels get source channel 0 here, which is what forces the separate reading at
        // the end of the test.
        doc.insertSegment({}, at, AudioSegment(piece * 441LL, piece * 441LL + 441, 0, source), false);
        // Second channel: the same pieces from source channel 1.
        at += 441;
    }
    // Make channel 1 read its own source channel by rebuilding it.
    SegmentedAudio stereo;
    stereo.setFormat(source->getAudioFormat());
    at = 0;
    for (int piece : order)
    {
        // Both channels get their piece at the same position with matching source channels, so one
        // source reader can serve the two together.
        for (int c = 0; c < 2; ++c)
            stereo.insertSegment(stereo.getSingleChannelSelection(c), at,
                                 AudioSegment(piece * 441LL, piece * 441LL + 441, c, source), false);
        at += 441;
    }

    SegmentedAudio::AudioReader reader(&stereo);
    Signal32 block(2, 4410);
    for (long long p = 0; p < stereo.getLength(); p += 4410)
    {
        ASSERT_EQ(reader.read(block), 4410);
        // Probes the 18th frame of each block through the shuffled order. For p = 4410, k is 4427,
        // which is place 10 in the order and offset 17 in that piece.
        const long long k = p + 17;
        const int piece = order[size_t(k / 441)];
        ASSERT_EQ(block.getReadPointer(1)[17], rampValue(1, 1, piece * 441LL + k % 441));
    }
    // A reader made anew for every segment would count up to 1,000 here, and one made for every
    // block 100.
    EXPECT_EQ(source->readersCreated, 1);
    EXPECT_EQ(source->framesRead, stereo.getLength()); // every frame read once

    // Separate reading (both channels from source channel 0) keeps one per channel.
    const int before = source->readersCreated;
    SegmentedAudio::AudioReader separate(&doc);
    for (long long p = 0; p < doc.getLength(); p += 4410)
        ASSERT_EQ(separate.read(block), 4410);
    EXPECT_LE(source->readersCreated - before, 2);
}

TEST(SegmentReader, ReadsWhileAnotherThreadEdits)
{
    auto base = ramp(1, 2, 200000);
    SegmentedAudio doc = stereoOf(base);
    std::atomic<bool> done { false };
    std::thread editor([&] {
        std::mt19937 random(3);
        for (int i = 0; i < 3000; ++i)
        {
            const long long at = std::uniform_int_distribution<long long>(0, 190000)(random);
            // The insertion comes before the deletion, so the length goes from 200000 to 200100
            // and back and never drops below 200000. That is why the reading thread can demand
            // full blocks.
            doc.insertSegment({}, at, AudioSegment(at, at + 100, 0, base), false);
            doc.deleteTimeRange({}, Range(at, at + 100), false);
        }
        done = true;
    });
    SegmentedAudio::AudioReader reader(&doc);
    Signal32 block(2, 2048);
    int reads = 0;
    // Goes on for at least 100 reads even if the editor finishes first.
    while (!done || reads < 100)
    {
        // Wrapping at 190000 keeps each block of 2048 frames inside the document at all times.
        reader.setPosition((reads * 2048LL) % 190000);
        ASSERT_EQ(reader.read(block), 2048);
        ++reads;
    }
    editor.join();
    // Every insertion was deleted again: the samples are the source's.
    reader.setPosition(12345);
    reader.read(block);
    EXPECT_EQ(block.getReadPointer(1)[100], rampValue(1, 1, 12445));
    EXPECT_EQ(doc.getLength(), 200000);
}

TEST(SegmentReader, RandomEditsReadLikeTheModel)
{
    auto a = std::make_shared<TableSource>(noise(2, 50000, 1));
    auto b = std::make_shared<TableSource>(noise(2, 30000, 2));
    SegmentedAudio doc = stereoOf(a);
    // The same edits on plain sample vectors, one per channel: an insert puts
    // the samples at the position (at the end of a shorter channel); a delete
    // keeps [0, begin), padded with silence, then what followed the range up to
    // the document's length, padded too. Channels are cut in order, each against
    // the length the document has at that moment.
    Model plain = a->samples();
    // The document is as long as its longest channel, so the model's length is found the same way.
    auto plainLength = [&] {
        std::size_t longest = 0;
        for (const auto& row : plain)
            longest = std::max(longest, row.size());
        return (long long)longest;
    };
    std::mt19937 random(11);
    auto pick = [&](long long lo, long long hi) { return std::uniform_int_distribution<long long>(lo, hi)(random); };
    for (int step = 0; step < 60; ++step)
    {
        const long long length = doc.getLength();
        ASSERT_EQ(length, plainLength()) << "step " << step;
        // Every fifth step edits one channel: channel 1 at steps 0, 10, 20 and channel 0 at 5, 15,
        // 25. The channels grow apart in length this way, which brings the padding rules into
        // play.
        const ChannelSelection channels = step % 5 == 0 ? ChannelSelection { bool(step % 2), !(step % 2) } : ChannelSelection {};
        if (step % 3 == 0 && length > 2000)
        {
            const long long from = pick(0, length - 1000);
            // With at most 900 frames from a start of at most length - 1000, the range ends at
            // least 100 frames before the end of the document.
            const long long to = from + pick(1, 900);
            doc.deleteTimeRange(channels, Range(from, to), false);
            for (int c = 0; c < 2; ++c)
            {
                if (!channels.isChannelSelected(c))
                    continue;
                const auto& row = plain[size_t(c)];
                // Measured again for each channel, because cutting the first may shorten the
                // document. With rows of 1000 and 800 and the range [100, 300), channel 0 becomes
                // 800 long; channel 1 is then cut against 800 and becomes 600, where the old
                // length of 1000 would have given 800.
                const long long now = plainLength();
                std::vector<float> kept(row.begin(), row.begin() + std::ptrdiff_t(std::min<long long>(from, (long long)row.size())));
                kept.resize(size_t(from), 0.0f);
                for (long long f = to; f < now; ++f)
                    kept.push_back(modelAt(plain, c, f));
                plain[size_t(c)] = std::move(kept);
            }
        }
        else
        {
            // The start is at most 29000 and the count at most 1000, so the segment stays within
            // the 30000 frames of its source.
            const long long from = pick(0, 29000);
            const long long count = pick(1, 1000);
            const int channel = int(pick(0, 1));
            const long long at = pick(0, length);
            doc.insertSegment(channels, at, AudioSegment(from, from + count, channel, b), false);
            const auto& source = b->samples()[size_t(channel)];
            for (int c = 0; c < 2; ++c)
            {
                if (!channels.isChannelSelected(c))
                    continue;
                auto& row = plain[size_t(c)];
                const auto where = row.begin() + std::ptrdiff_t(std::min<long long>(at, (long long)row.size()));
                row.insert(where, source.begin() + std::ptrdiff_t(from), source.begin() + std::ptrdiff_t(from + count));
            }
        }
    }
    ASSERT_EQ(doc.getLength(), plainLength());
    SegmentedAudio::AudioReader reader(&doc);
    for (int i = 0; i < 200; ++i)
    {
        // Positions run from 3000 before the start to 1000 past the end, so blocks of silence,
        // straddling blocks and blocks over many cuts all occur.
        const long long position = pick(-3000, doc.getLength() + 1000);
        const int n = int(pick(1, 5000));
        const Signal32 block = readAll(reader, 2, position, n);
        expectBlockMatches(block, plain, position, "read at " + std::to_string(position));
    }
}

TEST(EnvelopeReader, LevelsAcrossSegmentBoundaries)
{
    // A source with a loud click at 10,000: deleted around it, it must not
    // show in any level, while levels that straddle a cut hold both sides.
    Model samples = noise(1, 40000, 5);
    // Scaled down to a tenth, the noise stays far below 0.5, so a level above that can only come
    // from the click.
    for (float& v : samples[0])
        v *= 0.1f;
    samples[0][10000] = 0.99f;
    auto source = std::make_shared<TableSource>(samples);
    SegmentedAudio doc = stereoOf(source);
    // Frame 10000 lies in the source's level 22, frames 9702 to 10142, which the cut splits.
    // Taking that stored level for either side would bring the deleted click back.
    doc.deleteTimeRange({}, Range(9990, 10013), false);
    // A segment shorter than one level, then the source again at an odd phase.
    doc.insertSegment({}, 5000, AudioSegment(300, 400, 0, source), false);
    doc.insertSegment({}, 20000, AudioSegment(1234, 9000, 0, source), false);

    const Model model = samplesOf(doc);
    SegmentedAudio::EnvelopeReader envelope(&doc);
    const int S = envelope.getNumOfSamplesPerEnvelopeLevel();
    ASSERT_EQ(S, 441);
    // After the edits the document has 47843 frames, so levels is 110: 108 full ones, one the
    // document only partly fills, and one wholly past the end.
    const int levels = int(doc.getLength() / S) + 2;
    Signal32 mn(1, levels), mx(1, levels);
    ASSERT_TRUE(envelope.readEnvelope(mn, mx));

    for (int level = 0; level < levels; ++level)
    {
        float lo = 1e9f, hi = -1e9f, wideLo = 1e9f, wideHi = -1e9f;
        for (long long f = (long long)level * S; f < (long long)(level + 1) * S; ++f)
        {
            lo = std::min(lo, modelAt(model, 0, f));
            hi = std::max(hi, modelAt(model, 0, f));
        }
        // Away from the cuts a segment's source levels need not line up with the document's, so a
        // value may come from the neighbouring level. The bounds therefore take in one level on
        // each side.
        for (long long f = (long long)(level - 1) * S; f < (long long)(level + 2) * S; ++f)
        {
            wideLo = std::min(wideLo, modelAt(model, 0, f));
            wideHi = std::max(wideHi, modelAt(model, 0, f));
        }
        // Never a value the document does not hold near the level.
        EXPECT_LT(mx.getReadPointer(0)[level], 0.5f) << level;
        EXPECT_GE(mn.getReadPointer(0)[level], wideLo) << level;
        EXPECT_LE(mx.getReadPointer(0)[level], wideHi) << level;
        // Levels at the cuts are measured exactly.
        for (long long cut : { 5000LL, 5100LL, 10090LL, 20000LL, 27766LL })
            if (cut / S == level)
            {
                // 5000 and 5100 bound the first insertion, 10090 is the deletion at 9990 moved on
                // by those 100 frames, and 20000 and 27766 bound the second insertion of 7766
                // frames.
                EXPECT_EQ(mn.getReadPointer(0)[level], lo) << "level " << level;
                EXPECT_EQ(mx.getReadPointer(0)[level], hi) << "level " << level;
            }
    }
    // An unedited stretch keeps the source's own levels.
    EXPECT_EQ(mx.getReadPointer(0)[2], *std::max_element(samples[0].begin() + 2 * S, samples[0].begin() + 3 * S));
}

TEST(EnvelopeReader, ExactForUneditedAndAlignedDocuments)
{
    auto source = std::make_shared<TableSource>(noise(2, 44100, 9));
    SegmentedAudio doc = stereoOf(source);
    // Position and source range are multiples of 441, so every document level still matches one
    // whole source level and exact equality can be asked for.
    doc.insertSegment({}, 441 * 20, AudioSegment(441 * 3, 441 * 9, 0, source), false);
    doc.insertSegment({}, 441 * 30, AudioSegment(441 * 5, 441 * 7, 1, source), false); // reads separately
    const Model model = samplesOf(doc);
    SegmentedAudio::EnvelopeReader envelope(&doc);
    envelope.seek(10);
    const int levels = 60;
    Signal32 mn(2, levels), mx(2, levels);
    ASSERT_TRUE(envelope.readEnvelope(mn, mx));
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < levels; ++k)
        {
            // The envelope was moved to level 10, so index k covers the 441 frames from (10 + k) *
            // 441.
            const long long first = (10LL + k) * 441;
            float lo = 1e9f, hi = -1e9f;
            for (long long f = first; f < first + 441; ++f)
            {
                lo = std::min(lo, modelAt(model, c, f));
                hi = std::max(hi, modelAt(model, c, f));
            }
            ASSERT_EQ(mn.getReadPointer(c)[k], lo) << c << "/" << k;
            ASSERT_EQ(mx.getReadPointer(c)[k], hi) << c << "/" << k;
        }
    EXPECT_EQ(envelope.seek(0), 0);
}

TEST(EnvelopeReader, FailuresLeaveThePosition)
{
    auto source = ramp(1, 2, 44100);
    SegmentedAudio doc = stereoOf(source);
    SegmentedAudio::EnvelopeReader envelope(&doc);
    envelope.seek(5);
    // Two kinds of wrong shape: mx is one level wider than mn, and the mono block has too few
    // channels for the document.
    Signal32 mn(2, 10), mx(2, 11), mono(1, 10);
    EXPECT_FALSE(envelope.readEnvelope(mn, mx));
    EXPECT_FALSE(envelope.readEnvelope(mono, mono));
    source->failEnvelope = true;
    Signal32 mx2(2, 10);
    EXPECT_FALSE(envelope.readEnvelope(mn, mx2));
    source->failEnvelope = false;
    ASSERT_TRUE(envelope.readEnvelope(mn, mx2));
    // Level 5 starts at frame 2205, so none of the three refused reads moved the position. Index 9
    // is level 14, whose last frame is 6614.
    EXPECT_EQ(mn.getReadPointer(1)[0], rampValue(1, 1, 5 * 441));
    EXPECT_EQ(mx2.getReadPointer(0)[9], rampValue(1, 0, 15 * 441 - 1));

    // An empty document: a level per sample, no levels to read.
    SegmentedAudio empty;
    SegmentedAudio::EnvelopeReader none(&empty);
    EXPECT_EQ(none.getNumOfSamplesPerEnvelopeLevel(), 1);
}

TEST(SegmentReader, DocumentOverTemporaryStores)
{
    ScratchFolder folder;
    // The folder is set for the whole class, so the end of the test puts it back. The scratch
    // folder is declared first and so outlives the manager and the store.
    TemporarySegmentManager::setTemporaryFolder(files::File(folder.path()));
    auto manager = std::make_shared<TemporarySegmentManager>();
    const Model samples = noise(2, 100000, 4);
    auto store = manager->create(manager, NumberFormat::Float32);
    ASSERT_NE(store, nullptr);
    store->setFormat(AudioFormat(2, 44100.0));
    {
        // The inner block destroys the writer before the store is committed.
        auto writer = store->createAudioWriter();
        // Blocks of 777 frames do not line up with the envelope's 441, and the last one has 544,
        // so levels have to be gathered across writes.
        for (long long p = 0; p < 100000; p += 777)
        {
            const int n = int(std::min<long long>(777, 100000 - p));
            Signal32 block(2, n);
            for (int c = 0; c < 2; ++c)
                for (int k = 0; k < n; ++k)
                    block.getWritePointer(c)[k] = samples[size_t(c)][size_t(p + k)];
            writer->write(block);
        }
    }
    const std::vector<AudioSegment> segments = manager->commit(store);
    ASSERT_EQ(segments.size(), 2u);
    SegmentedAudio doc;
    doc.setFormat(store->getAudioFormat());
    for (int c = 0; c < 2; ++c)
        doc.insertSegment(doc.getSingleChannelSelection(c), 0, segments[size_t(c)], c == 0);
    doc.deleteTimeRange({}, Range(30000, 31000), false);

    SegmentedAudio::AudioReader reader(&doc);
    const Signal32 b = readAll(reader, 2, 29000, 3000);
    EXPECT_EQ(b.getReadPointer(0)[999], samples[0][29999]);
    // The deletion removed 30000 to 30999, so index 1000, document frame 30000, holds sample
    // 31000.
    EXPECT_EQ(b.getReadPointer(1)[1000], samples[1][31000]);

    SegmentedAudio::EnvelopeReader envelope(&doc);
    Signal32 mn(2, 10), mx(2, 10);
    ASSERT_TRUE(envelope.readEnvelope(mn, mx));
    EXPECT_EQ(mx.getReadPointer(1)[3], *std::max_element(samples[1].begin() + 3 * 441, samples[1].begin() + 4 * 441));
    TemporarySegmentManager::setTemporaryFolder(files::File());
}

TEST(SegmentReader, ReadersThatOutliveTheirDocumentReadNothing)
{
    ScratchFolder folder;
    TemporarySegmentManager::setTemporaryFolder(files::File(folder.path()));
    using Make = std::unique_ptr<SegmentedAudio> (*)(const SegmentedAudio&);
    // Runs the same checks on a plain document and on a clip that is destroyed through a pointer
    // to its base class.
    const struct
    {
        const char* kind;
        Make make;
    } kinds[] = {
        { "document", [](const SegmentedAudio& d) { return std::make_unique<SegmentedAudio>(d); } },
        { "clip", [](const SegmentedAudio& d) -> std::unique_ptr<SegmentedAudio> { return std::make_unique<AudioClip>(d); } },
    };
    for (const auto& kind : kinds)
    {
        SCOPED_TRACE(kind.kind);
        std::unique_ptr<SegmentedAudio> doc = kind.make(stereoOf(ramp(1, 2, 44100)));
        const std::shared_ptr<BaseAudioReader> reader = doc->createAudioReader(0);
        const std::shared_ptr<BaseEnvelopeReader> envelope = doc->createEnvelopeReader();
        Signal32 block(2, 256, 1.0f);
        ASSERT_EQ(reader->read(block), 256);
        Signal32 mn(2, 8), mx(2, 8);
        ASSERT_TRUE(envelope->readEnvelope(mn, mx));

        doc.reset();
        // Filled with ones again, so the zero below shows that the reader clears the block even
        // when it has no document left.
        block = Signal32(2, 256, 1.0f);
        EXPECT_EQ(reader->read(block), 0);
        EXPECT_EQ(block.getReadPointer(1)[255], 0.0f);
        // The position reached by the first read survives the document, and the failed read does
        // not move it.
        EXPECT_EQ(reader->getPosition(), 256);
        EXPECT_EQ(reader->getNumOfSourceSamples(), 0);
        EXPECT_FALSE(envelope->readEnvelope(mn, mx));
        EXPECT_EQ(envelope->seek(0), 0);
        EXPECT_FALSE(envelope->readEnvelope(mn, mx));
    }

    // Destroyed while another thread reads: every read delivers the whole
    // block or nothing.
    for (const auto& kind : kinds)
    {
        SCOPED_TRACE(kind.kind);
        std::unique_ptr<SegmentedAudio> doc = kind.make(stereoOf(ramp(2, 2, 4096)));
        const std::shared_ptr<BaseAudioReader> reader = doc->createAudioReader(0);
        std::atomic<int> reads { 0 };
        std::atomic<bool> torn { false }, ended { false };
        std::thread player([&] {
            Signal32 block(2, 64);
            for (;;)
            {
                // Goes back to frame 0 each time, so while the document exists a full block is
                // there to read, and a count of 0 can only mean that the document is gone.
                reader->setPosition(0);
                const int got = reader->read(block);
                if (got != 0 && got != 64)
                    torn = true;
                if (got == 0)
                    break;
                ++reads;
            }
            ended = true;
        });
        // Waits until the player is well under way, so the document is destroyed amid its reads.
        // Watching ended keeps this loop from spinning for good if the reader stops early.
        while (reads < 100 && !ended)
            std::this_thread::yield();
        EXPECT_GE(reads, 100) << "the reader stopped while its document was there";
        doc.reset();
        // The player leaves its loop only on a read of 0, so this join also needs the reader to
        // notice that the document is gone.
        player.join();
        EXPECT_FALSE(torn);
    }
    TemporarySegmentManager::setTemporaryFolder(files::File());
}
