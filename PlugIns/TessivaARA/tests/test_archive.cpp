// The document archive: round trips, the byte layout, progress and damaged
// archives that must leave the clips as they were.
#include "support/MockHost.h"

#include "core/files/MemoryStream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

using namespace velk;
using namespace velk::ara;
using velk::ara::test::MockHost;
using velk::ara::test::Planar;

namespace
{
// The same seed gives the same samples in each run; the unsigned state simply wraps around.
Planar noise(int channels, long long frames, unsigned seed)
{
    Planar out(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(frames)));
    unsigned state = seed;
    for (auto& channel : out)
        for (auto& v : channel)
        {
            state = state * 1664525u + 1013904223u;
            // The upper 24 bits are moved to -1 up to just below 1: 0 gives -1, 8388608 gives 0
            // and 12582912 gives 0.5. Each result fits a float exactly, so the tests can compare
            // samples with ==.
            v = static_cast<float>(static_cast<int>(state >> 8) - (1 << 23)) / static_cast<float>(1 << 23);
        }
    return out;
}

// Compares by position alone: types and the lengths of regions are not covered.
std::vector<long long> anchorPositions(const audio::AudioClip& clip)
{
    std::vector<long long> out;
    for (const auto& a : clip.getAnchorList())
        out.push_back(a->getPosition());
    return out;
}

// Notices from modifications and regions go into one list, so a test can check the order between
// the two kinds.
struct Recorder : AudioModificationListener, PlaybackRegionListener
{
    void didUpdateAudioModificationContent(AudioModification* m, uint32_t flags) override
    {
        events.push_back("modification " + m->getPersistentId() + " " + std::to_string(flags));
    }
    void didUpdatePlaybackRegionContent(PlaybackRegion* r, uint32_t flags) override
    {
        events.push_back("region " + r->getProperties().name + " " + std::to_string(flags));
    }
    std::vector<std::string> events;
};
} // namespace

TEST(TessivaARAArchive, StoreThenRestoreIsExact)
{
    struct Case
    {
        long long frames;
        int channels;
        double rate;
    };
    // 65536 frames fill one block exactly and 65537 need a second block of one frame. The empty
    // cases check that channel count and rate survive without any samples.
    const Case cases[] = { { 0, 1, 44100.0 }, { 65536, 1, 48000.0 }, { 65537, 3, 44100.0 }, { 65537, 1, 48000.0 },
                           { 0, 3, 48000.0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.frames) + " frames, " + std::to_string(c.channels) + " channels");
        MockHost host;
        const auto samples = noise(c.channels, c.frames, 7);
        auto* source = host.addSource("s", c.rate, samples, true);
        auto* stored = host.addModification(*source, "stored");
        stored->clip->addAnchor(Anchor::create(AnchorType::Marker, 12), false);
        stored->clip->addAnchor(Anchor::create(AnchorType::Region, 30, 40), false);
        // These values differ from the defaults of a new modification, so a field that the archive
        // skipped would show up below.
        stored->tool = 4;
        stored->viewMode = 2;
        stored->visibleRangeStart = 17;
        stored->visibleRangeEnd = 900;
        stored->verticalRangeMin = -0.25f;
        stored->verticalRangeMax = 0.5f;
        bool ok = false;
        const auto bytes = host.store({ stored }, &ok);
        ASSERT_TRUE(ok);

        // Restored into a modification of another, empty source.
        auto* target = host.addModification(*host.addSource("t", 22050.0, Planar(2), true), "target");
        // Held to check that restoring fills the existing clip and doesn't put a new one in its
        // place. The target starts empty, with two channels at 22050 Hz, so channel count and rate
        // have to change in all cases.
        auto clip = target->clip;
        // The filter is keyed by the id in the archive, "stored", and not by the target's own id.
        ASSERT_TRUE(host.restore(bytes, { { { "stored", target } } }));
        EXPECT_EQ(target->clip, clip);
        EXPECT_EQ(clip->getLength(), c.frames);
        EXPECT_EQ(clip->getNumOfChannels(), c.channels);
        EXPECT_EQ(clip->getAudioFormat().sampleRate, c.rate);
        EXPECT_TRUE(test::clipSamples(*clip) == samples) << "samples differ";
        EXPECT_EQ(anchorPositions(*clip), anchorPositions(*stored->clip));
        EXPECT_EQ(target->tool, 4);
        EXPECT_EQ(target->viewMode, 2);
        // The range comes back as stored, even in the cases with no frames, where 17 to 900 lies
        // outside the clip.
        EXPECT_EQ(target->visibleRangeStart, 17);
        EXPECT_EQ(target->visibleRangeEnd, 900);
        EXPECT_EQ(target->verticalRangeMin, -0.25f);
        EXPECT_EQ(target->verticalRangeMax, 0.5f);
        EXPECT_TRUE(clip->getUndoNames().empty());
    }
}

TEST(TessivaARAArchive, LayoutEqualsAFileBuiltFromTheFormat)
{
    MockHost host;
    // All six values are exact in 32-bit floats, and 1.5 and 2.0 lie beyond full scale, so
    // clipping or rounding on the way would change the bytes.
    const Planar samples = { { 0.5f, -1.0f, 0.25f }, { 1.5f, 2.0f, -0.125f } };
    auto* m = host.addModification(*host.addSource("s", 48000.0, samples, true), "id-7");
    m->tool = 1;
    m->viewMode = 3;
    m->visibleRangeEnd = 3;
    const auto bytes = host.store({ m });

    auto anchors = std::make_shared<files::MemoryStream>();
    // The anchor bytes come from the clip itself, so this test fixes their place and length prefix
    // in the archive but not their inner form.
    ASSERT_TRUE(m->clip->saveAnchorState(anchors));
    std::string anchorHex;
    for (int i = 0; i < anchors->getLength(); ++i)
    {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", anchors->getData()[i]);
        anchorHex += hex;
    }
    const auto file = test::scratchDir() / "expected.bin";
    // The "<" means little-endian without padding. In order: record count (8 bytes), id with its
    // zero (5), frames, channels and rate (20), a block of its frame count and one channel after
    // the other (28), the anchors behind their length, then tool, view mode, visible range and
    // vertical range (26). Any change to this order makes older archives unreadable.
    const std::string script =
        "import struct,sys\n"
        "a=bytes.fromhex('" + anchorHex + "')\n"
        "d=struct.pack('<q',1)+b'id-7\\0'+struct.pack('<qid',3,2,48000.0)\n"
        "d+=struct.pack('<i6f',3,0.5,-1.0,0.25,1.5,2.0,-0.125)\n"
        "d+=struct.pack('<i',len(a))+a+struct.pack('<bbqqff',1,3,0,3,-1.0,1.0)\n"
        "open(sys.argv[1],'wb').write(d)\n";
    const auto scriptFile = test::scratchDir() / "layout.py";
    std::ofstream(scriptFile) << script;
    ASSERT_TRUE(test::run("python3 '" + scriptFile.string() + "' '" + file.string() + "'"));
    std::ifstream in(file, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::vector<uint8_t> expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, expected);
}

TEST(TessivaARAArchive, ReportsProgress)
{
    MockHost host;
    auto* source = host.addSource("s", 48000.0, noise(1, 10, 1), true);
    std::vector<AudioModification*> all;
    RestoreObjectsFilter filter;
    for (int i = 0; i < 4; ++i)
    {
        auto* m = host.addModification(*source, "m" + std::to_string(i));
        all.push_back(m);
        filter.modifications[m->getPersistentId()] = m;
    }
    const auto bytes = host.store(all);
    // Four records give five reports, i / 4 for each record and a final 1. Quarters are exact in
    // floats, so plain equality works.
    EXPECT_EQ(host.archiveProgress, (std::vector<float> { 0.0f, 0.25f, 0.5f, 0.75f, 1.0f }));
    ASSERT_TRUE(host.restore(bytes, filter));
    EXPECT_EQ(host.unarchiveProgress, (std::vector<float> { 0.0f, 0.25f, 0.5f, 0.75f, 1.0f }));

    MockHost empty;
    bool ok = false;
    const auto none = empty.store({}, &ok);
    EXPECT_TRUE(ok);
    // An archive without records is just the 8-byte count.
    EXPECT_EQ(none.size(), 8u);
    EXPECT_EQ(empty.archiveProgress, std::vector<float> { 1.0f });
    EXPECT_TRUE(empty.restore(none, {}));
    EXPECT_EQ(empty.unarchiveProgress, std::vector<float> { 1.0f });

    // A full disk fails the store before its final progress.
    MockHost full;
    MemoryArchiveOutputStream out;
    // Room for the count (8), "x" with its zero (2) and the frame count (8), but not for the
    // 4-byte channel count after them.
    out.limit = 20;
    StoreObjectsFilter storeFilter { { full.addModification(*full.addSource("s", 48000.0, noise(1, 100, 2), true), "x") } };
    EXPECT_FALSE(full.controller.doStoreObjectsToStream(out, &storeFilter));
    // Not even 0 is reported: a record's progress comes only after it has been written.
    EXPECT_TRUE(full.archiveProgress.empty());
}

TEST(TessivaARAArchive, DamagedArchivesLeaveTheClipsAlone)
{
    MockHost host;
    const auto original = noise(2, 70000, 3);
    auto* source = host.addSource("s", 48000.0, original, true);
    auto* first = host.addModification(*source, "first");
    auto* second = host.addModification(*source, "second");
    // Muting makes the archived samples differ from those of first, so a damaged archive that got
    // partly through would be noticed there.
    second->clip->mute(Selection::fromTimeRange(0, 70000));
    first->clip->addAnchor(Anchor::create(AnchorType::Marker, 5), false);
    const auto bytes = host.store({ second });

    // An id the host does not map, as the first record: nothing is touched.
    EXPECT_FALSE(host.restore(bytes, { { { "other", first } } }));
    // An id mapped to null counts as unknown too.
    EXPECT_FALSE(host.restore(bytes, { { { "second", nullptr } } }));
    EXPECT_TRUE(test::clipSamples(*first->clip) == original);

    // Cut after every 997th byte, and with single bytes flipped in the
    // header fields: false, and the clip as it was.
    for (size_t cut = 0; cut < bytes.size(); cut += 997)
    {
        // The first cut is at 0, so an archive without even a count is covered as well.
        const std::vector<uint8_t> part(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
        ASSERT_FALSE(host.restore(part, { { { "second", first } } })) << cut;
    }
    struct Damage
    {
        size_t offset;
        uint8_t value;
        const char* what;
    };
    // Record offsets: F at 0, C at 8, rate at 12, the first block's n at 20.
    const size_t record = 8 + 7; // count, "second\0"
    // Numbers are little-endian, so the last byte of a field weighs most. Setting byte 1 of the
    // channel count turns 2 into 0x1002 = 4098. The first block holds 65536 frames, 0x00010000, so
    // its third byte set to 0 makes the block 0 frames long, and set to 2 makes it 131072.
    const Damage damages[] = {
        { 7, 0x40, "huge record count" },           { record + 7, 0x7f, "huge frame count" },
        { record + 8, 0, "no channels" },             { record + 9, 0x10, "too many channels" },
        { record + 19, 0xff, "negative rate" },     { record + 19, 0x7f, "huge rate" },
        { record + 22, 0, "zero block" },
        { record + 22, 0x02, "block too long" },
    };
    for (const auto& d : damages)
    {
        // A fresh copy each time, so exactly one byte is wrong in each archive.
        auto damaged = bytes;
        damaged[d.offset] = d.value;
        EXPECT_FALSE(host.restore(damaged, { { { "second", first } } })) << d.what;
    }
    // Checked once after all the failures, so a change by any one of them is caught here.
    EXPECT_TRUE(test::clipSamples(*first->clip) == original);
    EXPECT_EQ(anchorPositions(*first->clip), std::vector<long long> { 5 });
    EXPECT_EQ(first->visibleRangeEnd, 70000);

    // The whole archive restores.
    EXPECT_TRUE(host.restore(bytes, { { { "second", first } } }));
    // Shows that the undamaged bytes are good and that the refusals above came from the damage.
    EXPECT_TRUE(test::clipSamples(*first->clip) == test::clipSamples(*second->clip));
}

TEST(TessivaARAArchive, RestoringTellsTheModificationThenItsRegions)
{
    MockHost host;
    auto* source = host.addSource("s", 48000.0, noise(1, 100, 4), true);
    auto* m = host.addModification(*source, "m");
    auto* a = host.controller.createPlaybackRegion(*m, nullptr, { 0, 1, 0, 1, "a" });
    auto* b = host.controller.createPlaybackRegion(*m, nullptr, { 0, 1, 5, 1, "b" });
    Recorder recorder;
    m->listeners.add(&recorder);
    a->listeners.add(&recorder);
    b->listeners.add(&recorder);
    // The modification is restored from its own archive, so the notices don't depend on whether
    // the content differs.
    ASSERT_TRUE(host.restore(host.store({ m }), { { { "m", m } } }));
    EXPECT_EQ(recorder.events, (std::vector<std::string> { "modification m 30", "region a 30", "region b 30" }));
    EXPECT_TRUE(host.requests.empty()) << "the host itself is not told";
}
