// Segment lists: insertion, extraction, deletion, copies and snapshots, the
// silence source, and documents spliced from real files.

#include "document/EmptyAudioSource.h"
#include "document/SegmentFileSource.h"
#include "document/SegmentedAudio.h"
#include "document/SegmentedAudioReaders.h"
#include "document/tests/SegmentTestSupport.h"
#include "formats/MediaFileFormatManager.h"
#include "formats/WaveDecoder.h"
#include "formats/WaveEncoder.h"
#include "core/Anchor.h"
#include "core/files/MemoryStream.h"

#include <gtest/gtest.h>

#include <array>
#include <iterator>
#include <random>
#include <cstdio>
#include <fstream>
#include <sstream>

using namespace velk;
using namespace velk::audio;
using namespace velk::segtest;
using Range = types::Range<long long>;

namespace
{
// Builds a document with one segment per channel, each cut from the same long ramp source. The
// last entry of lengths serves all further channels, so document(4, { 100 }) gives four channels
// of 100 frames and document(2, { 1000, 800 }) two of different length. The list must hold at
// least one entry, because the index of the last one is computed from its size.
SegmentedAudio document(int channels, const std::vector<long long>& lengths, int id = 1)
{
    SegmentedAudio doc;
    auto source = ramp(id, channels, 1000000);
    // Setting the format first creates the channel lists, so the loop can fill them one at a time,
    // each with its own length.
    doc.setFormat(source->getAudioFormat());
    for (int c = 0; c < channels; ++c)
    {
        const long long n = lengths[size_t(std::min<int>(c, int(lengths.size()) - 1))];
        // The selection has to cover every channel of the document: a channel missing from a
        // selection counts as selected, so a shorter one would put the segment into later channels
        // too. The segment's third argument is the channel it reads in the source.
        doc.insertSegment(doc.getSingleChannelSelection(c), 0, AudioSegment(0, n, c, source), false);
    }
    return doc;
}
} // namespace

// An empty document has no channels and takes its format from the first segment list inserted.
// From then on the sample rate is fixed, and an insertion that does not fit is ignored without an
// exception, which is why the test looks at the length and the list size.
TEST(SegmentedAudio, FirstSegmentSetsTheFormatAndOtherRatesAreRefused)
{
    SegmentedAudio doc;
    EXPECT_EQ(doc.getNumOfChannels(), 0);
    EXPECT_EQ(doc.getLength(), 0);
    // An empty selection addresses every channel, so both lists are filled by this one call.
    doc.insertSegment({}, 0, whole(ramp(1, 2, 100, 44100.0)), false);
    EXPECT_EQ(doc.getNumOfChannels(), 2);
    EXPECT_EQ(doc.getAudioFormat().sampleRate, 44100.0);
    EXPECT_EQ(doc.getLength(), 100);

    // 48000 against the document's 44100 Hz: the list is refused as a whole, with no split left
    // behind in channel 0.
    doc.insertSegment({}, 0, whole(ramp(2, 2, 50, 48000.0)), false);
    EXPECT_EQ(doc.getLength(), 100);
    EXPECT_EQ(doc.getSegmentList(0).size(), 1u);

    // A null source, a reversed segment, a negative position: nothing.
    doc.insertSegment({}, 0, AudioSegment(0, 10, 0, nullptr), false);
    // The two sources from here on have the document's own rate, so it is the reversed range and
    // the negative position that get them refused.
    doc.insertSegment({}, 0, AudioSegment(10, 0, 0, ramp(3, 2, 50)), false);
    doc.insertSegment({}, -5, whole(ramp(4, 2, 50)), false);
    EXPECT_EQ(doc.getLength(), 100);
}

// Three positions, three outcomes: at 0, inside a segment and past the end. Inserting inside cuts
// the existing segment into two that share its source, and no sample is copied or lost.
TEST(SegmentedAudio, InsertSplitsAtThePositionOrAppends)
{
    auto a = ramp(1, 1, 100);
    auto b = ramp(2, 1, 30);

    SegmentedAudio atZero;
    atZero.insertSegment({}, 0, whole(a), false);
    atZero.insertSegment({}, 0, whole(b), false);
    AudioSegmentList list = atZero.getSegmentList(0);
    ASSERT_EQ(list.size(), 3u);
    // The split at 0 leaves an empty left half [0, 0) in the list, so there are three segments and
    // not two. Code that walks a segment list must accept segments of zero length.
    EXPECT_EQ(list[0].getLength(), 0);
    EXPECT_EQ(list[1].source, b);
    EXPECT_EQ(list[2].start, 0);
    EXPECT_EQ(list[2].end, 100);

    SegmentedAudio inside;
    inside.insertSegment({}, 0, whole(a), false);
    inside.insertSegment({}, 40, whole(b), false);
    list = inside.getSegmentList(0);
    ASSERT_EQ(list.size(), 3u);
    // The two halves of a meet at source frame 40, with b between them: 40 + 30 + 60 = 130 frames.
    EXPECT_EQ(list[0].end, 40);
    EXPECT_EQ(list[1].source, b);
    EXPECT_EQ(list[2].start, 40);
    EXPECT_EQ(list[2].end, 100);
    EXPECT_EQ(inside.getLength(), 130);

    SegmentedAudio beyond;
    beyond.insertSegment({}, 0, whole(a), false);
    // A position past the end appends directly and leaves no gap: the result is 100 + 30 frames
    // long, not 5030.
    beyond.insertSegment({}, 5000, whole(b), false);
    list = beyond.getSegmentList(0);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].source, b);
    EXPECT_EQ(beyond.getLength(), 130);
}

// A selection may be shorter than the number of channels, and a channel it has no entry for counts
// as selected. The empty selection meaning "all channels" is the plain case of that rule.
TEST(SegmentedAudio, ChannelSelectionRuleAndSingleChannelSelections)
{
    SegmentedAudio doc = document(4, { 100 });
    doc.insertSegment(ChannelSelection { true, false }, 50, whole(ramp(9, 1, 10)), false);
    // A list that received the insertion at 50 has three segments, an untouched one has one.
    // Channel 1 is switched off explicitly, while channels 2 and 3 have no entry in { true, false
    // } and are therefore selected.
    const std::array<size_t, 4> expected { 3, 1, 3, 3 };
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(doc.getSegmentList(c).size(), expected[size_t(c)]) << "channel " << c;

    // For a channel the document has, the selection gets an explicit false for each of the other
    // channels, including those behind it.
    EXPECT_EQ(doc.getSingleChannelSelection(2), (ChannelSelection { false, false, true, false }));
    // Channel 5 does not exist in this document of four. The four real channels are still set to
    // false, so such a selection touches none of them, and the entries past them are true.
    EXPECT_EQ(doc.getSingleChannelSelection(5), (ChannelSelection { false, false, false, false, true, true }));
    EXPECT_TRUE(ChannelSelection {}.isChannelSelected(7));
    // The rule for absent entries holds only upwards: a negative index is never selected.
    EXPECT_FALSE(ChannelSelection {}.isChannelSelected(-1));
}

// Extraction returns a list exactly as long as the requested range, whatever part of the range the
// channel covers. Callers can therefore join extracted lists without checking their lengths.
TEST(SegmentedAudio, ExtractionPadsWithSilenceOnBothSides)
{
    SegmentedAudio doc;
    doc.insertSegment({}, 0, whole(ramp(1, 1, 3)), false);
    AudioSegmentList out;
    // Frames -10 to 5 of a channel with 3 frames: 10 of silence, the 3 of audio, then 2 of
    // silence.
    doc.extractSegmentList(0, out, Range(-10, 5));
    ASSERT_EQ(out.size(), 3u);
    EXPECT_TRUE(isSilent(out[0]));
    EXPECT_EQ(out[0].getLength(), 10);
    EXPECT_EQ(out[1].getLength(), 3);
    EXPECT_FALSE(isSilent(out[1]));
    EXPECT_TRUE(isSilent(out[2]));
    // The trailing silence is numbered by its place in the extracted list: it starts after 10 + 3
    // frames and ends at 15, the length of the range.
    EXPECT_EQ(out[2].start, 13);
    EXPECT_EQ(out[2].end, 15);

    // Wholly before 0, empty, and beyond the end: always end - begin frames.
    for (const Range& r : { Range(-20, -5), Range(7, 7), Range(50, 60), Range(1, 2) })
    {
        AudioSegmentList l;
        doc.extractSegmentList(0, l, r);
        // The expected totals are 15, 0, 10 and 1 frames. The second range is empty and must add
        // nothing to the list.
        EXPECT_EQ(totalOf(l), std::max(0LL, r.end - r.start)) << r.start << ".." << r.end;
    }
}

// Cutting only some of the channels leaves the document's time line in place, so anchors stay
// where they are even when the caller asks for them to be moved.
TEST(SegmentedAudio, DeleteOneChannelLeavesTheOthersAndTheAnchors)
{
    SegmentedAudio doc = document(2, { 1000 });
    doc.addAnchor(Anchor::create(AnchorType::Marker, 150));
    // The marker at 150 lies inside the deleted range and would be dropped if all channels were
    // cut.
    doc.deleteTimeRange(ChannelSelection { true, false }, Range(100, 200), true);
    EXPECT_EQ(totalOf(doc.getSegmentList(0)), 900);
    EXPECT_EQ(totalOf(doc.getSegmentList(1)), 1000);
    ASSERT_EQ(doc.getNumOfAnchors(), 1u);
    EXPECT_EQ(doc.getAnchorList().front()->getPosition(), 150);

    // Empty and reversed ranges change nothing.
    doc.deleteTimeRange({}, Range(300, 300), true);
    doc.deleteTimeRange({}, Range(300, 200), true);
    EXPECT_EQ(doc.getLength(), 1000);
}

// Channels are cut one after the other, and what follows the range is taken up to the document's
// length at that moment. Cutting channel 0 has already lowered that length from 1000 to 900 when
// channel 1 has its turn, so the order of the channels shows in the result.
TEST(SegmentedAudio, DeleteCutsLaterChannelsAgainstTheNewLength)
{
    SegmentedAudio doc = document(2, { 1000, 800 });
    doc.deleteTimeRange({}, Range(100, 200), false);
    EXPECT_EQ(totalOf(doc.getSegmentList(0)), 900);
    const AudioSegmentList ch1 = doc.getSegmentList(1);
    // Channel 1 keeps frames 0 to 100 and takes 200 to 900, which is 600 frames of audio and 100
    // of silence: 100 + 600 + 100 = 800. Measured against the old length of 1000 it would have
    // come to 900.
    EXPECT_EQ(totalOf(ch1), 800);
    ASSERT_FALSE(ch1.empty());
    EXPECT_TRUE(isSilent(ch1.back()));
    EXPECT_EQ(ch1.back().getLength(), 100);
    EXPECT_EQ(doc.getLength(), 900);

    // The samples that stay are the right ones.
    SegmentedAudio::AudioReader reader(&doc);
    const Signal32 block = readAll(reader, 2, 0, 900);
    // Frame 99 is the last one before the cut and frame 100 already comes from source frame 200.
    // In channel 1 the audio ends at 699, which is source frame 799, and the padding follows.
    EXPECT_EQ(block.getReadPointer(0)[99], rampValue(1, 0, 99));
    EXPECT_EQ(block.getReadPointer(0)[100], rampValue(1, 0, 200));
    EXPECT_EQ(block.getReadPointer(1)[699], rampValue(1, 1, 799));
    EXPECT_EQ(block.getReadPointer(1)[700], 0.0f);

    // A channel shorter than the range's start is padded up to it.
    SegmentedAudio shortOne = document(2, { 1000, 50 });
    shortOne.deleteTimeRange(ChannelSelection { false, true }, Range(100, 200), false);
    // The head is 50 frames of audio and 50 of silence, the tail 200 to 1000 is all silence: 100 +
    // 800 = 900. Channel 0 is not selected and keeps the document at 1000 frames.
    EXPECT_EQ(totalOf(shortOne.getSegmentList(1)), 900);
}

// When every channel is cut, anchors follow the time line: those behind the range move forward,
// regions lose the part that overlaps it, and anchors inside it disappear. The document replaces
// the anchors it changes or keeps with new objects, so a list taken earlier still shows the old
// positions.
TEST(SegmentedAudio, DeleteMovesClipsAndDropsAnchors)
{
    SegmentedAudio doc = document(2, { 1000 });
    struct Case
    {
        long long position, length;
        bool kept;
        long long newPosition, newLength;
    };
    // The range is 100 to 200. Markers on either border are dropped, so both ends count as inside.
    // A region reaching in from the left, 50 to 150, keeps 50 frames; one reaching out to the
    // right, 150 to 300, starts at 100 and keeps 100; one around the range, 50 to 300, shrinks by
    // the full 100 to 150.
    const std::vector<Case> cases {
        { 100, 0, false, 0, 0 },    { 200, 0, false, 0, 0 },   { 250, 0, true, 150, 0 },
        { 50, 100, true, 50, 50 },  { 150, 150, true, 100, 100 }, { 50, 250, true, 50, 150 },
        { 120, 50, false, 0, 0 },   { 20, 10, true, 20, 10 },
    };
    for (const Case& c : cases)
        doc.addAnchor(Anchor::create(c.length > 0 ? AnchorType::Region : AnchorType::Marker, c.position, c.length));
    const AnchorList before = doc.getAnchorList();
    doc.deleteTimeRange({}, Range(100, 200), true);
    const AnchorList after = doc.getAnchorList();

    // The survivors are expected in the order they were added, which is not the order of their
    // positions, so one iterator can follow the table and pass over the dropped rows.
    auto it = after.begin();
    for (const Case& c : cases)
    {
        if (!c.kept)
            continue;
        ASSERT_NE(it, after.end());
        EXPECT_EQ((*it)->getPosition(), c.newPosition) << "anchor at " << c.position;
        EXPECT_EQ((*it)->getLength(), c.newLength) << "anchor at " << c.position;
        // New objects, not the shared ones.
        EXPECT_EQ(std::find(before.begin(), before.end(), *it), before.end());
        ++it;
    }
    // Catches an anchor that should have been dropped but is still at the end of the list.
    EXPECT_EQ(it, after.end());
}

// One call inserts into both channels, yet the marker moves by the inserted length once: 600 + 40
// = 640, not 680.
TEST(SegmentedAudio, InsertShiftsAnchorsOnce)
{
    SegmentedAudio doc = document(2, { 1000 });
    doc.addAnchor(Anchor::create(AnchorType::Marker, 600));
    doc.insertSegment({}, 500, whole(ramp(2, 2, 40)), true);
    EXPECT_EQ(doc.getAnchorList().front()->getPosition(), 640);
    EXPECT_EQ(doc.getLength(), 1040);
}

// Copies are cheap for audio, since the segments point to the same sources, but anchors are cloned
// so that editing one document does not move the other's markers. A snapshot has to stay untouched
// by all edits made after it was taken.
TEST(SegmentedAudio, CopiesShareSourcesAndSnapshotsRestore)
{
    SegmentedAudio doc = document(2, { 1000 });
    doc.addAnchor(Anchor::create(AnchorType::Marker, 10));
    doc.setProperty(7, std::string("title"), false);

    SegmentedAudio copy(doc);
    EXPECT_EQ(copy.getLength(), 1000);
    EXPECT_EQ(copy.getSegmentList(0)[0].source, doc.getSegmentList(0)[0].source);
    ASSERT_EQ(copy.getNumOfAnchors(), 1u);
    EXPECT_NE(copy.getAnchorList().front(), doc.getAnchorList().front());
    EXPECT_EQ(copy.getProperty<std::string>(7, ""), "title");

    // Undo snapshot round trip.
    const Variant snapshot = doc.getContentAsVariant();
    // The cut removes the marker at 10 as well, and the next call drops a channel, so restoring
    // has to bring back segments, format and anchors together.
    doc.deleteTimeRange({}, Range(0, 500), true);
    doc.setFormat(AudioFormat(1, 44100.0));
    EXPECT_EQ(doc.getLength(), 500);
    EXPECT_EQ(doc.getNumOfChannels(), 1);
    doc.setContentFromVariant(snapshot);
    EXPECT_EQ(doc.getLength(), 1000);
    EXPECT_EQ(doc.getNumOfChannels(), 2);
    ASSERT_EQ(doc.getNumOfAnchors(), 1u);
    EXPECT_EQ(doc.getAnchorList().front()->getPosition(), 10);

    try
    {
        // A variant holding some other type is refused with an exception, not ignored. FAIL is
        // reached only if the call returns normally.
        doc.setContentFromVariant(Variant(42));
        FAIL() << "no exception";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "Variant::get: Invalid type exception.");
    }

    // Assignment replaces anchors, keeps properties only the target has.
    SegmentedAudio other = document(1, { 10 });
    other.setProperty(8, 1, false);
    other.addAnchor(Anchor::create(AnchorType::Marker, 3));
    // The target's marker at 3 gives way to the source's at 10. Properties are merged instead:
    // number 7 arrives from the source and number 8 stays.
    other = doc;
    EXPECT_EQ(other.getNumOfChannels(), 2);
    EXPECT_EQ(other.getNumOfAnchors(), 1u);
    EXPECT_EQ(other.getAnchorList().front()->getPosition(), 10);
    EXPECT_EQ(other.getProperty<int>(8, 0), 1);
    EXPECT_EQ(other.getProperty<std::string>(7, ""), "title");
}

// The channel count follows the format: new channels start with an empty list, surplus ones are
// dropped from the end with their segments. The length is that of the longest list, so an empty
// channel does not change it.
TEST(SegmentedAudio, SetFormatResizesTheChannelLists)
{
    SegmentedAudio doc = document(2, { 100, 60 });
    doc.setFormat(AudioFormat(3, 44100.0));
    EXPECT_EQ(doc.getNumOfChannels(), 3);
    EXPECT_TRUE(doc.getSegmentList(2).empty());
    EXPECT_EQ(doc.getLength(), 100);
    doc.setFormat(AudioFormat(1, 44100.0));
    EXPECT_EQ(doc.getNumOfChannels(), 1);
    EXPECT_EQ(doc.getLength(), 100);
}

// Both extractions return a new document and leave this one as it was. Taking channels keeps all
// anchors, as the time line is the same; taking a time range clips the anchors and counts their
// positions from the start of the range.
TEST(SegmentedAudio, ExtractChannelsAndTimeRanges)
{
    SegmentedAudio doc = document(3, { 1000, 800, 600 });
    doc.addAnchor(Anchor::create(AnchorType::Region, 100, 300));
    doc.addAnchor(Anchor::create(AnchorType::Marker, 900));
    doc.setProperty(3, 5, false);

    // Channels 1 and 2 become lists 0 and 1 of the result, so a list's index and its segments'
    // source channel need not agree.
    const SegmentedAudio two = doc.extractChannels(ChannelSelection { false, true, true });
    EXPECT_EQ(two.getNumOfChannels(), 2);
    EXPECT_EQ(two.getAudioFormat().sampleRate, 44100.0);
    EXPECT_EQ(totalOf(two.getSegmentList(0)), 800);
    EXPECT_EQ(two.getSegmentList(0)[0].channel, 1); // segments keep their source channel
    EXPECT_EQ(two.getNumOfAnchors(), 2u);
    // Properties do not travel with extracted channels, unlike in a copy of the document.
    EXPECT_FALSE(two.hasProperty(3));

    const SegmentedAudio part = doc.extractTimeRange(Range(200, 700));
    EXPECT_EQ(part.getNumOfChannels(), 3);
    EXPECT_EQ(part.getLength(), 500);
    EXPECT_EQ(totalOf(part.getSegmentList(2)), 500); // 400 of audio, 100 of silence
    // The region 100 to 400 is clipped to 200 to 400 and moved to 0 with length 200. The marker at
    // 900 lies outside the range and is gone.
    ASSERT_EQ(part.getNumOfAnchors(), 1u);
    EXPECT_EQ(part.getAnchorList().front()->getPosition(), 0);
    EXPECT_EQ(part.getAnchorList().front()->getLength(), 200);
}

// Two channels can be read in one pass only if their segment lists run in parallel: the same
// source and the same ranges, with each channel reading the source channel of its own number. Each
// case after the first breaks one of these conditions.
TEST(SegmentedAudio, SeparateReadingTest)
{
    auto s = ramp(1, 2, 100);
    const AudioSegmentList left { AudioSegment(0, 100, 0, s) };
    const AudioSegmentList right { AudioSegment(0, 100, 1, s) };
    const AudioSegmentList rightFromLeft { AudioSegment(0, 100, 0, s) };
    EXPECT_FALSE(SegmentedAudio::needsSeparateChannelProcessing(1, right, 0, left));
    EXPECT_TRUE(SegmentedAudio::needsSeparateChannelProcessing(1, rightFromLeft, 0, left));
    // The ranges differ, 50 frames against 100, so a shared read would not end at the same place.
    EXPECT_TRUE(SegmentedAudio::needsSeparateChannelProcessing(1, AudioSegmentList { AudioSegment(0, 50, 1, s) }, 0, left));
    EXPECT_TRUE(SegmentedAudio::needsSeparateChannelProcessing(1, AudioSegmentList {}, 0, left));
    // Channel 0 reading source channel 1: separate whatever channel 1 holds.
    EXPECT_TRUE(SegmentedAudio::needsSeparateChannelProcessing(0, right, 0, right));
}

// The silent source ignores its length when read: past the end and before 0 it still reports
// success and delivers a full block.
TEST(EmptyAudioSource, ReadsSilenceEverywhere)
{
    EmptyAudioSource source(100, AudioFormat(2, 48000.0));
    EXPECT_EQ(source.getLength(), 100);
    EXPECT_FALSE(source.isMissing());
    auto reader = source.createAudioReader(0);
    for (long long position : { 0LL, 5000LL, -30LL })
    {
        // The block starts out filled with 1.0, so a sample the reader leaves unwritten shows up
        // in the maximum.
        Signal32 block(2, 512, 1.0f);
        EXPECT_TRUE(reader->setPosition(position));
        EXPECT_EQ(reader->read(block), 512);
        for (int c = 0; c < 2; ++c)
            EXPECT_EQ(*std::max_element(block.getReadPointer(c), block.getReadPointer(c) + 512), 0.0f);
    }
    auto envelope = source.createEnvelopeReader();
    // One level covers a hundredth of a second: 48000 / 100 = 480 samples.
    EXPECT_EQ(envelope->getNumOfSamplesPerEnvelopeLevel(), 480);
    EXPECT_EQ(envelope->seek(77), 77);
    Signal32 mn(2, 33, 1.0f), mx(2, 33, 1.0f);
    EXPECT_TRUE(envelope->readEnvelope(mn, mx));
    EXPECT_EQ(mn.getReadPointer(1)[32], 0.0f);
    EXPECT_EQ(mx.getReadPointer(0)[0], 0.0f);
}

// ---------------------------------------------------------------------------
// Real files: a document spliced from three WAV files against sox.

namespace
{
// Returns the file's samples as interleaved 32-bit floats, read from sox's standard output. If the
// pipe cannot be opened the result is empty, which the callers notice when they compare it with
// what the document delivers.
std::vector<float> soxFloats(const std::string& path)
{
    const std::string command = "sox " + shellQuote(path) + " -t f32 -e floating-point -";
    std::vector<float> out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return out;
    float buffer[4096];
    size_t n;
    // fread counts whole floats, so n elements of the buffer are valid and the rest may be left
    // over from the round before.
    while ((n = std::fread(buffer, sizeof(float), 4096, pipe)) > 0)
        out.insert(out.end(), buffer, buffer + n);
    ::pclose(pipe);
    return out;
}

// Runs a shell command and returns everything it prints, or an empty string if it cannot be
// started.
std::string run(const std::string& command)
{
    std::string out;
    // The error stream is joined to the output because sox's stat effect prints its report there.
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return out;
    char buffer[512];
    while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr)
        out += buffer;
    ::pclose(pipe);
    return out;
}

// Picks one number out of a stat report: it finds the key and converts what follows the next
// colon. Without the key it returns 1e9, far outside any sample value, so the comparison fails
// with a visible number.
double statValue(const std::string& text, const std::string& key)
{
    const size_t at = text.find(key);
    if (at == std::string::npos)
        return 1e9;
    return std::stod(text.substr(text.find(':', at) + 1));
}

// The three clips and their join, made by sox. The folder has to stay the first member, since
// members are initialised in order of declaration and the paths are built from it.
struct SoxFiles
{
    ScratchFolder folder;
    std::string a = folder.file("a.wav"), b = folder.file("b.wav"), c = folder.file("c.wav");
    std::string joined = folder.file("joined.wav");

    bool make()
    {
        // All clips share rate, channel count and depth, so sox can join them as they are. 24-bit
        // samples fit a 32-bit float exactly, which lets the tests compare for equality.
        const std::string common = " -r 44100 -c 2 -b 24 ";
        // The chain stops at the first command that fails, and the join comes last because it
        // needs the other three files.
        return std::system(("sox -n" + common + shellQuote(a) + " synth 0.37 sine 440 sine 660 gain -3").c_str()) == 0
               && std::system(("sox -n" + common + shellQuote(b) + " synth 0.21 pinknoise pinknoise gain -6").c_str()) == 0
               && std::system(("sox -n" + common + shellQuote(c) + " synth 0.55 square 220 sawtooth 110 gain -9").c_str()) == 0
               && std::system(("sox " + shellQuote(a) + " " + shellQuote(b) + " " + shellQuote(c) + " " + shellQuote(joined)).c_str()) == 0;
    }
};

// Opens a file as a clip source. A failure is recorded here together with the error text, but the
// null pointer is still returned, so a test must check it before using the source.
std::shared_ptr<AudioFileSource> openSource(const std::string& path)
{
    // The registry is built on the first call and shared by all later ones.
    static files::MediaFileFormatManager formats = [] {
        files::MediaFileFormatManager m;
        m.registerDefaultFileFormats();
        return m;
    }();
    std::string error;
    auto source = AudioFileSource::open(files::File(path), formats, error);
    EXPECT_NE(source, nullptr) << error;
    return source;
}

// Inserts a file's segments, one for each channel, at the same position. An empty document takes
// over the file's format first, so that its channel lists exist before the single-channel
// insertions.
void insertWhole(SegmentedAudio& doc, long long position, const std::shared_ptr<AudioFileSource>& source)
{
    const std::vector<AudioSegment> segments = source->getSegments();
    if (doc.getNumOfChannels() == 0)
        doc.setFormat(source->getAudioFormat());
    // Only the first channel's insertion moves the anchors. With the flag set for each channel, a
    // stereo file would shift them twice.
    for (size_t c = 0; c < segments.size(); ++c)
        doc.insertSegment(doc.getSingleChannelSelection(int(c)), position, segments[c], c == 0);
}

// The document read in blocks of `block` frames, interleaved.
std::vector<float> readInterleaved(SegmentedAudio& doc, int block)
{
    // A new reader starts at frame 0 and continues where the last read ended, so the loop never
    // sets a position.
    SegmentedAudio::AudioReader reader(&doc);
    const int channels = doc.getNumOfChannels();
    std::vector<float> out;
    for (long long p = 0; p < doc.getLength(); p += block)
    {
        // The last block is cut to what is left: 10000 frames in blocks of 4096 are read as 4096,
        // 4096 and 1808.
        const int n = int(std::min<long long>(block, doc.getLength() - p));
        Signal32 b(channels, n);
        EXPECT_EQ(reader.read(b), n);
        for (int k = 0; k < n; ++k)
            for (int c = 0; c < channels; ++c)
                out.push_back(b.getReadPointer(c)[k]);
    }
    return out;
}
} // namespace

TEST(SegmentedAudioFiles, SplicedFromThreeFilesMatchesSoxJoin)
{
    if (!haveTool("sox"))
        GTEST_SKIP() << "sox is not installed";
    SoxFiles files;
    ASSERT_TRUE(files.make());
    auto a = openSource(files.a), b = openSource(files.b), c = openSource(files.c);
    ASSERT_TRUE(a && b && c);

    // Built out of order: c, then a in front of it, then b between them.
    SegmentedAudio doc;
    insertWhole(doc, 0, c);
    insertWhole(doc, 0, a);
    insertWhole(doc, a->getLength(), b);
    EXPECT_EQ(doc.getLength(), a->getLength() + b->getLength() + c->getLength());

    const std::vector<float> reference = soxFloats(files.joined);
    // Two channels make two floats per frame. The size is checked first, as a wrong length would
    // make the comparisons below meaningless.
    ASSERT_EQ(reference.size(), size_t(doc.getLength()) * 2);
    // The block size must not influence the samples. The small sizes need many reads and put block
    // borders at different places, while 44100 frames take in both seams within a single read.
    for (int block : { 4096, 1000, 44100 })
    {
        const std::vector<float> got = readInterleaved(doc, block);
        ASSERT_EQ(got.size(), reference.size());
        EXPECT_TRUE(got == reference) << "block " << block;
    }

    // Cut a stretch across the a|b seam and compare with sox trimming it out.
    const long long from = a->getLength() - 1234, to = a->getLength() + 2345;
    // This removes 1234 frames from the end of a and 2345 from the start of b, 3579 in all, so
    // segments of two sources are trimmed by one call.
    doc.deleteTimeRange({}, Range(from, to), true);
    const std::string head = files.folder.file("head.wav"), tail = files.folder.file("tail.wav");
    const std::string cut = files.folder.file("cut.wav");
    const std::string j = shellQuote(files.joined);
    // The suffix s makes sox count samples instead of seconds. The head takes the first from
    // frames and the tail starts at frame to, so together they leave out exactly the deleted
    // range.
    ASSERT_EQ(std::system(("sox " + j + " " + shellQuote(head) + " trim 0 " + std::to_string(from) + "s").c_str()), 0);
    ASSERT_EQ(std::system(("sox " + j + " " + shellQuote(tail) + " trim " + std::to_string(to) + "s").c_str()), 0);
    ASSERT_EQ(std::system(("sox " + shellQuote(head) + " " + shellQuote(tail) + " " + shellQuote(cut)).c_str()), 0);
    EXPECT_TRUE(readInterleaved(doc, 4096) == soxFloats(cut));
}

TEST(SegmentedAudioFiles, PeakLevelsMatchSoxStat)
{
    if (!haveTool("sox"))
        GTEST_SKIP() << "sox is not installed";
    SoxFiles files;
    ASSERT_TRUE(files.make());
    auto a = openSource(files.a), b = openSource(files.b);
    ASSERT_TRUE(a && b);
    SegmentedAudio doc;
    insertWhole(doc, 0, a);
    insertWhole(doc, a->getLength(), b);
    const std::string joinedAb = files.folder.file("ab.wav");
    ASSERT_EQ(std::system(("sox " + shellQuote(files.a) + " " + shellQuote(files.b) + " " + shellQuote(joinedAb)).c_str()), 0);

    SegmentedAudio::EnvelopeReader envelope(&doc);
    const int S = envelope.getNumOfSamplesPerEnvelopeLevel();
    // 44100 / 100 = 441 samples per level, the file's rate deciding the size.
    ASSERT_EQ(S, 441);
    // The division rounds down, so only levels that are completely filled are read.
    const long long levels = doc.getLength() / S;
    Signal32 mn(2, int(levels)), mx(2, int(levels));
    ASSERT_TRUE(envelope.readEnvelope(mn, mx));

    // A level of the file source's own envelope, one across the seam and
    // some inside b.
    const long long seam = a->getLength() / S;
    for (long long level : { 3LL, seam - 1, seam, seam + 1, levels - 2 })
        for (int c = 0; c < 2; ++c)
        {
            // sox numbers channels from 1, hence c + 1. The trim picks the S samples that the
            // level covers, so stat sees the same stretch as the envelope.
            const std::string text = run("sox " + shellQuote(joinedAb) + " -n remix " + std::to_string(c + 1) + " trim "
                                         + std::to_string(level * S) + "s " + std::to_string(S) + "s stat");
            // stat prints six decimals, so the values can agree only to about that precision.
            EXPECT_NEAR(mn.getReadPointer(c)[level], statValue(text, "Minimum amplitude"), 2e-6) << level << "/" << c;
            EXPECT_NEAR(mx.getReadPointer(c)[level], statValue(text, "Maximum amplitude"), 2e-6) << level << "/" << c;
        }
}

// The envelope a file source supplies must equal, value for value, one computed from the decoded
// samples, for each sample type in the table and for a compressed file.
TEST(SegmentedAudioFiles, FileEnvelopeEqualsTheEncoderOverTheDecodedSamples)
{
    if (!haveTool("sox"))
        GTEST_SKIP() << "sox is not installed";
    ScratchFolder folder;
    struct Case
    {
        std::string name, options;
    };
    const std::vector<Case> cases { { "u8.wav", "-b 8" },          { "s16.wav", "-b 16" },
                                    { "s24.wav", "-b 24" },        { "s32.wav", "-b 32" },
                                    { "f32.wav", "-e floating-point -b 32" }, { "s16.flac", "-b 16" } };
    for (const Case& c : cases)
    {
        const std::string path = folder.file(c.name);
        ASSERT_EQ(std::system(("sox -n -r 48000 -c 3 " + c.options + " " + shellQuote(path)
                               + " synth 2.345 sine 100-3000 pinknoise square 77 gain -2")
                                  .c_str()),
                  0)
            << c.name;
        auto source = openSource(path);
        ASSERT_NE(source, nullptr);
        // 2.345 s * 48000 = 112560 frames.
        EXPECT_EQ(source->getLength(), 112560) << c.name;

        // Reference: the encoder over what the decoder delivers.
        auto reader = source->createAudioReader(0);
        ASSERT_NE(reader, nullptr);
        auto stream = std::make_shared<files::MemoryStream>();
        EnvelopeEncoder encoder(stream, source->getAudioFormat());
        // 10000 is no multiple of the 480 samples in a level, so levels run across the block
        // borders and the encoder has to carry a partly filled one over. The last block has 2560
        // frames.
        for (long long p = 0; p < source->getLength(); p += 10000)
        {
            Signal32 piece(3, int(std::min<long long>(10000, source->getLength() - p)));
            reader->read(piece);
            encoder.writeBlock(piece);
        }
        // Writing has left the stream at its end; the decoder needs it at the start.
        stream->setPosition(0);
        EnvelopeDecoder expected(stream, source->getAudioFormat());

        auto envelope = source->createEnvelopeReader();
        const int levels = int(source->getNumOfEnvelopeLevels());
        // 112560 / 480 is 234.5, so there are 234 full levels, and the remaining 240 frames do not
        // count as one.
        ASSERT_EQ(levels, 112560 / 480);
        // Two levels more than exist are requested, so the comparison also covers what both
        // readers deliver past the end.
        Signal32 mn(3, levels + 2), mx(3, levels + 2), emn(3, levels + 2), emx(3, levels + 2);
        ASSERT_TRUE(envelope->readEnvelope(mn, mx));
        ASSERT_TRUE(expected.readEnvelope(emn, emx));
        for (int ch = 0; ch < 3; ++ch)
            for (int k = 0; k < levels + 2; ++k)
            {
                ASSERT_EQ(mn.getReadPointer(ch)[k], emn.getReadPointer(ch)[k]) << c.name << " " << ch << "/" << k;
                ASSERT_EQ(mx.getReadPointer(ch)[k], emx.getReadPointer(ch)[k]) << c.name << " " << ch << "/" << k;
            }
    }
}

// The clip source opens a file exactly as the format registry does: a file
// only the platform decoder reads (content that its name does not say, a
// name no format claims) opens, with the registry's length and samples, and
// the markers are those the registry reads.
TEST(SegmentedAudioFiles, FilesOpenAsTheRegistryOpensThem)
{
    // Unlike the tests above, this one fails and does not skip when sox is absent.
    ASSERT_TRUE(haveTool("sox")) << "sox is needed for this test";
    files::MediaFileFormatManager formats;
    formats.registerDefaultFileFormats();
    ScratchFolder folder;
    // The option -t flac overrides the file name, so FLAC data ends up under a name that says WAV,
    // and below under an extension no format claims.
    const std::string flacAsWav = folder.file("flac-content.wav");
    const std::string unknownName = folder.file("audio.unknownext");
    ASSERT_EQ(std::system(("sox -n -r 44100 -c 2 -t flac " + shellQuote(flacAsWav) + " synth 0.5 sine 440 sine 550")
                              .c_str()),
              0);
    ASSERT_EQ(std::system(("sox -n -r 48000 -c 1 -t flac " + shellQuote(unknownName) + " synth 0.3 sine 1000").c_str()),
              0);

    // A WAV file with markers and a region, written here.
    const std::string marked = folder.file("marked.wav");
    {
        auto anchors = std::make_shared<AnchorSupport>();
        auto marker = Anchor::create(AnchorType::Marker, 100);
        marker->setName("Start");
        anchors->addAnchor(marker);
        auto region = Anchor::create(AnchorType::Region, 300, 200);
        region->setName("Middle");
        anchors->addAnchor(region);
        files::WaveEncoder encoder;
        encoder.setAnchorSupport(anchors);
        // Both anchors lie within the 1000 frames written: the marker at 100 and the region from
        // 300 to 500.
        ASSERT_TRUE(encoder.createFile(files::File(marked), AudioFormat(1, 44100.0)));
        encoder.write(Signal32(1, 1000, 0.25f));
        // The file has to be closed before it is opened for reading further down, and a failure to
        // finish it would otherwise look like a reading error.
        ASSERT_TRUE(encoder.closeEncoder());
    }

    for (const std::string& path : {flacAsWav, unknownName, marked})
    {
        SCOPED_TRACE(path);
        std::string registryError;
        auto registryAnchors = std::make_shared<AnchorSupport>();
        // The registry's decoder is the reference. Each side gets its own anchor set, so that the
        // markers can be compared afterwards.
        auto decoder = formats.createAudioDecoderFromFile(files::File(path), registryError, registryAnchors);
        ASSERT_NE(decoder, nullptr) << registryError;

        std::string error;
        auto sourceAnchors = std::make_shared<AnchorSupport>();
        auto source = AudioFileSource::open(files::File(path), formats, error, sourceAnchors);
        ASSERT_NE(source, nullptr) << error;
        EXPECT_EQ(source->getLength(), decoder->getNumOfSourceSamples());
        EXPECT_EQ(source->getAudioFormat().getNumOfChannels(), decoder->getFormat().getNumOfChannels());
        EXPECT_EQ(source->getAudioFormat().sampleRate, decoder->getFormat().sampleRate);

        const int channels = decoder->getFormat().getNumOfChannels();
        const int length = int(decoder->getNumOfSourceSamples());
        // Both blocks take their size from the decoder, which is why length and channel count are
        // compared before any sample.
        Signal32 expected(channels, length), actual(channels, length);
        decoder->setPosition(0);
        decoder->read(expected);
        auto reader = source->createAudioReader(0);
        ASSERT_NE(reader, nullptr);
        reader->setPosition(0);
        reader->read(actual);
        for (int c = 0; c < channels; ++c)
            for (int k = 0; k < length; ++k)
                ASSERT_EQ(actual.getReadPointer(c)[k], expected.getReadPointer(c)[k]) << c << ", " << k;

        // Turns an anchor set into text such as "Middle@300+200", name, position and length, so
        // that two sets compare by content and a mismatch is readable.
        const auto names = [](const std::shared_ptr<AnchorSupport>& set) {
            std::vector<std::string> list;
            for (const auto& anchor : set->getAnchorList())
                list.push_back(anchor->getName() + "@" + std::to_string(anchor->getPosition()) + "+"
                               + std::to_string(anchor->getLength()));
            return list;
        };
        EXPECT_EQ(names(sourceAnchors), names(registryAnchors));
        // Equal sets could both be empty, so for the file whose anchors are known the content is
        // checked too.
        if (path == marked)
        {
            EXPECT_EQ(names(sourceAnchors), (std::vector<std::string>{"Start@100+0", "Middle@300+200"}));
        }
    }

    std::string error;
    // A file that is not there gives a null pointer and a message, not an exception.
    EXPECT_EQ(AudioFileSource::open(files::File(folder.file("missing.wav")), formats, error), nullptr);
    EXPECT_NE(error.find("does not exist"), std::string::npos) << error;
}

// Every format the editor opens, as a clip source, reads at random positions
// what ffmpeg decodes from the same file. The material stays below 2.5 kHz,
// where the lossy encoders substitute no noise (whose random values neither a
// seek nor another decoder reproduces). Decoders other than ffmpeg's own
// (libvorbis, libmpg123) round differently in the fourth decimal place; after
// a seek, an AAC decoder starts from a state rebuilt by pre-roll, which agrees
// closely but not bit for bit. An Opus decoder's predictions differ for a
// while after a seek (its own tests check the positions): it is read through
// from the start.
TEST(SegmentedAudioFiles, EveryFormatReadsLikeFfmpegAtRandomPositions)
{
    VELK_NEED_TOOLS("sox", "ffmpeg");
    ScratchFolder folder;
    const std::string wav = folder.file("source.wav");
    // The sweep makes the signal change with time, so a read at a wrong offset shows. The remix
    // halves the second channel, so swapped channels show as well.
    ASSERT_EQ(std::system(("sox -n -r 48000 -c 2 -b 16 " + shellQuote(wav)
                           + " synth 3 sine 200-2000 sine 330 gain -6 remix 1 2v0.5").c_str()),
              0);
    // One row per format: the file name, ffmpeg's encoding arguments and the largest difference
    // accepted for a sample. The uncompressed formats have 0 and must match exactly.
    struct Case
    {
        const char* name;
        const char* arguments;
        const char* decoder; // ffmpeg's decoder for the reference
        float tolerance;
    };
    const Case cases[] = {
        {"tone.aiff", "-c:a pcm_s16be", "", 0.0f},
        {"tone.w64", "-c:a pcm_s24le", "", 0.0f},
        {"tone.ogg", "-c:a libvorbis -q:a 4", "", 2e-4f},
        {"tone.opus", "-c:a libopus -b:a 96k", "-c:a libopus", 1e-2f},
        {"tone.mp3", "-c:a libmp3lame -b:a 192k", "", 2e-4f},
        {"tone.m4a", "-c:a aac -b:a 160k", "", 2e-2f},
    };
    // The fixed seed repeats the same positions on every run, so a failure can be reproduced.
    std::mt19937 random(7);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = folder.file(c.name);
        ASSERT_EQ(std::system(("ffmpeg -v error -y -i " + shellQuote(wav) + " " + c.arguments + " " + shellQuote(path)).c_str()), 0);
        const std::string raw = folder.file(std::string(c.name) + ".f32");
        ASSERT_EQ(std::system(("ffmpeg -v error -y " + std::string(c.decoder) + " -i " + shellQuote(path) + " -f f32le -ac 2 "
                               + shellQuote(raw)).c_str()),
                  0);
        std::ifstream in(raw, std::ios::binary);
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration.
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The pointer refers into bytes, which must outlive it. The data is little-endian float,
        // so viewing it directly assumes a machine with that byte order.
        const float* reference = reinterpret_cast<const float*>(bytes.data());

        auto source = openSource(path);
        ASSERT_NE(source, nullptr);
        ASSERT_EQ(source->getAudioFormat().getNumOfChannels(), 2);
        // ffmpeg's decode keeps an MPEG-4 file's padding beyond its edit list;
        // every other length is the same.
        const long long frames = source->getLength();
        // Two channels of four bytes make 8 bytes per frame.
        const long long decoded = (long long)(bytes.size() / (2 * sizeof(float)));
        if (std::string(c.name) == "tone.m4a")
            EXPECT_LE(frames, decoded);
        else
            EXPECT_EQ(frames, decoded);
        // Three seconds at 48000 Hz are 144000 frames. The bound leaves some room for what a codec
        // adds or drops, but catches a file that was cut short.
        ASSERT_GT(frames, 140000);
        auto reader = source->createAudioReader(0);
        ASSERT_NE(reader, nullptr);
        float worst = 0.0f;
        for (int i = 0; i < 40; ++i)
        {
            // Reading through takes 40 blocks of 3000 frames, 120000 in all, which stays below the
            // length checked above. The position is then only the index into the reference and
            // must keep step with the reader, since no seek is made.
            const bool throughFromTheStart = std::string(c.name) == "tone.opus";
            const long long at = throughFromTheStart ? std::min<long long>(i * 3000LL, frames - 1)
                                                     : std::uniform_int_distribution<long long>(0, frames - 1)(random);
            // The block is cut to the frames left behind the position: from the last frame only
            // one is read. The reader therefore has to deliver the full n each time.
            const int n = int(std::min<long long>(throughFromTheStart ? 3000 : std::uniform_int_distribution<int>(1, 6000)(random),
                                                  frames - at));
            Signal32 block(2, n);
            if (!throughFromTheStart)
                reader->setPosition(at);
            ASSERT_EQ(reader->read(block), n) << "at " << at;
            for (int ch = 0; ch < 2; ++ch)
                for (int k = 0; k < n; ++k)
                    worst = std::max(worst, std::fabs(block.getReadPointer(ch)[k] - reference[2 * (at + k) + ch]));
        }
        // The largest difference over all 40 blocks is checked once per format, so a failure
        // reports the worst sample and not thousands of single ones.
        EXPECT_LE(worst, c.tolerance);
    }
}
