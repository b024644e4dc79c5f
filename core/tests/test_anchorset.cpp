// The anchor set: search, position lists, shifting on insertion, copying
// between sets and the stored form in the object container.
#include <gtest/gtest.h>

#include "core/Anchor.h"
#include "core/files/MemoryStream.h"
#include "core/files/UBFWriter.h"

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using velk::Anchor;
using velk::AnchorList;
using velk::AnchorSupport;
using velk::AnchorType;
using velk::SearchMode;
using velk::files::MemoryStream;
namespace anchors = velk::anchors;

namespace
{
using Bytes = std::vector<uint8_t>;

// The plain values of one anchor, so that whole sets can be compared with literals. Names and
// other properties take no part in the comparison.
struct Spot
{
    AnchorType type;
    long long position;
    long long length;
    bool operator==(const Spot&) const = default;
};

// Lets gtest print readable values on failure. It sits in the same namespace as Spot, where
// argument-dependent lookup finds it.
std::ostream& operator<<(std::ostream& os, const Spot& s)
{
    return os << "{" << int(s.type) << ", " << s.position << ", " << s.length << "}";
}

// Keeps the order of the set, so comparing two results also checks the order of the anchors.
std::vector<Spot> spots(const AnchorSupport& set)
{
    std::vector<Spot> out;
    for (const auto& a : set.getAnchorList())
        out.push_back({ a->getType(), a->getPosition(), a->getLength() });
    return out;
}

// Appends to what the set already holds; it does not clear it first.
void fill(AnchorSupport& set, const std::vector<Spot>& list)
{
    for (const auto& s : list)
        set.addAnchor(Anchor::create(s.type, s.position, s.length));
}

Bytes uuidBytes(const velk::UUID& id)
{
    const auto b = id.getBytes();
    return Bytes(b.begin(), b.end());
}

// Copies the host's own representation, which is little-endian on a little-endian machine. The
// width written is that of T, so callers either name the type or pass a variable of the exact
// width.
template <typename T>
void appendLE(Bytes& to, T v)
{
    uint8_t b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    to.insert(to.end(), b, b + sizeof(T));
}

void append(Bytes& to, const Bytes& more)
{
    to.insert(to.end(), more.begin(), more.end());
}

// The basic unit of the stored form: a 16-byte identifier, an 8-byte payload length, then the
// payload. The length excludes the 24 bytes before it, so the text "A" is stored with length 1 and
// takes 25 bytes.
Bytes object(const velk::UUID& id, const Bytes& payload)
{
    Bytes out = uuidBytes(id);
    appendLE<int64_t>(out, int64_t(payload.size()));
    append(out, payload);
    return out;
}

// A list is itself an object, whose payload starts with the members' identifier and a 4-byte
// count. Members must already be complete objects. The tests nest it twice: the anchor list holds
// entries, and each entry is a list of property objects. An empty list takes 24 + 20 = 44 bytes.
Bytes list(const velk::UUID& id, const std::vector<Bytes>& members)
{
    Bytes payload = uuidBytes(id);
    appendLE<int32_t>(payload, int32_t(members.size()));
    for (const auto& m : members)
        append(payload, m);
    return object(velk::files::ubf::objectListId, payload);
}

// The parameter types set the field widths: 2 + 8 + 8 = 18 bytes without padding. Changing one of
// them changes the expected format.
Bytes description(int16_t type, int64_t position, int64_t length)
{
    Bytes d;
    appendLE(d, type);
    appendLE(d, position);
    appendLE(d, length);
    return d;
}

// Puts the four header characters, without a terminating zero, before the body. An empty body
// gives a container of the header alone.
Bytes container(const Bytes& body)
{
    Bytes out(4 + body.size());
    std::memcpy(out.data(), "UBRF", 4);
    std::copy(body.begin(), body.end(), out.begin() + 4);
    return out;
}

Bytes save(const AnchorSupport& set)
{
    auto stream = std::make_shared<MemoryStream>();
    // An EXPECT rather than an ASSERT, because gtest's fatal assertions can only be used in
    // functions that return void.
    EXPECT_TRUE(set.saveAnchorState(stream));
    return stream->toVector();
}

// Hands the result back unchecked, so tests of damaged input can expect false.
bool load(AnchorSupport& set, const Bytes& bytes)
{
    auto stream = std::make_shared<MemoryStream>(bytes.data(), int(bytes.size()));
    return set.loadAnchorState(stream);
}

// An output stream that takes only `room` bytes.
class FullStream : public MemoryStream
{
public:
    explicit FullStream(long long room) : m_room(room) {}
    // Accepts what still fits and returns that count, so the code under test must notice short
    // writes. With room 30 and position 24, a write of 16 bytes stores 6 and returns 6. The limit
    // follows the position rather than a running total, so rewriting earlier bytes is still
    // possible when the stream is full.
    int write(const void* data, int count) override
    {
        const long long left = m_room - getPosition();
        // The lower bound of 0 covers a position that already lies past the room.
        const int n = int(std::max(0LL, std::min<long long>(count, left)));
        return n > 0 ? MemoryStream::write(data, n) : 0;
    }

private:
    long long m_room;
};
} // namespace

TEST(AnchorSupportSearch, PositionListsSkipCaptionsUnlessAsked)
{
    AnchorSupport set;
    fill(set, { { AnchorType::Marker, 10, 0 }, { AnchorType::Region, 20, 30 }, { AnchorType::Caption, 30, 0 },
                { AnchorType::Caption, 60, 5 } });
    // An anchor with a length contributes its start and its end: the region at 20 with length 30
    // gives 20 and 50.
    EXPECT_EQ(set.getPositionList(false), (std::list<long long> { 10, 20, 50 }));
    // Captions come after all other positions rather than sorted among them, hence 30 after 50.
    // The caption at 60 with length 5 adds 60 and 65, the one without length only 30.
    EXPECT_EQ(set.getPositionList(true), (std::list<long long> { 10, 20, 50, 30, 60, 65 }));
    EXPECT_TRUE(set.getAnchorList().back()->isCaption());
    EXPECT_FALSE(set.getAnchorList().front()->isCaption());
}

// The search is strict on both sides and looks at start positions only. The region at 90 ends at
// 190, yet searching onwards from 110 finds nothing.
TEST(AnchorSupportSearch, FindsNearestOnEachSide)
{
    AnchorSupport set;
    fill(set, { { AnchorType::Marker, 40, 0 }, { AnchorType::Region, 90, 100 }, { AnchorType::Marker, 100, 0 },
                { AnchorType::Marker, 110, 0 }, { AnchorType::TrackSplit, 110, 0 } });
    const auto all = set.getAnchorList();
    // Results are compared as pointers, because two anchors share position 110 and the position
    // could not tell which one was returned.
    const auto at = [&](int i) { return *std::next(all.begin(), i); };

    struct Case
    {
        long long position;
        SearchMode mode;
        int expected; // index into the list, -1 for none
    } cases[] = {
        { 100, SearchMode::Previous, 1 }, // 90 wins over 40; 100 itself does not count
        { 100, SearchMode::Next, 3 },     // two at 110: the earlier one
        { 110, SearchMode::Next, -1 },
        { 40, SearchMode::Previous, -1 },
        { -5, SearchMode::Next, 0 },
        { 100, static_cast<SearchMode>(2), -1 },
    };
    for (const auto& c : cases)
    {
        const auto found = set.findAnchor(c.position, c.mode);
        if (c.expected < 0)
            EXPECT_EQ(found, nullptr) << c.position;
        else
            EXPECT_EQ(found, at(c.expected)) << c.position;
    }

    AnchorSupport only;
    fill(only, { { AnchorType::Marker, 40, 0 }, { AnchorType::Marker, 90, 0 }, { AnchorType::Marker, 100, 0 } });
    EXPECT_EQ(only.findAnchor(100, SearchMode::Previous)->getPosition(), 90);
    EXPECT_EQ(only.findAnchor(100, SearchMode::Next), nullptr);
    // An empty set gives null, the same answer as a search with no match.
    EXPECT_EQ(AnchorSupport().findAnchor(0, SearchMode::Next), nullptr);
}

// An anchor that starts at or after the point moves by the inserted length, and one that starts
// before it and ends after it is split. The others stay. In the first case, region 40..70 is cut
// at 50 into 40..50 and 50..70, and the second piece then moves by 30 to 80 while keeping its
// length of 20.
TEST(AnchorSupportEdit, InsertionShiftsAndSplits)
{
    struct Case
    {
        const char* name;
        std::vector<Spot> before;
        long long position, length;
        std::vector<Spot> after;
    } cases[] = {
        { "region holding the point is split, second piece first",
          { { AnchorType::Region, 40, 30 }, { AnchorType::Marker, 60, 0 } },
          50, 30,
          { { AnchorType::Region, 80, 20 }, { AnchorType::Region, 40, 10 }, { AnchorType::Marker, 90, 0 } } },
        { "anchors at the point move, those before stay",
          { { AnchorType::Marker, 49, 0 }, { AnchorType::Marker, 50, 0 }, { AnchorType::Region, 50, 10 } },
          50, 7,
          { { AnchorType::Marker, 49, 0 }, { AnchorType::Marker, 57, 0 }, { AnchorType::Region, 57, 10 } } },
        { "a region ending at the point is not split",
          { { AnchorType::Region, 10, 40 }, { AnchorType::SamplerLoop, 0, 51 } },
          50, 100,
          { { AnchorType::Region, 10, 40 }, { AnchorType::SamplerLoop, 150, 1 }, { AnchorType::SamplerLoop, 0, 50 } } },
        { "inserting nothing keeps positions",
          { { AnchorType::Region, 0, 100 } },
          0, 0,
          { { AnchorType::Region, 0, 100 } } },
    };
    for (const auto& c : cases)
    {
        AnchorSupport set;
        fill(set, c.before);
        // The boundary is exact: a region ending at 50 stays whole, while the loop 0..51 has one
        // unit beyond the point and yields a piece of length 1 at 50 + 100 = 150.
        set.updateAnchorsAfterInsert(c.position, c.length);
        EXPECT_EQ(spots(set), c.after) << c.name;
    }
}

// An insertion puts new objects into the set even for anchors that do not move, such as the
// caption at 10..15. Whoever holds the earlier list keeps seeing consistent old values.
TEST(AnchorSupportEdit, InsertionReplacesAnchorsByCopies)
{
    AnchorSupport set;
    auto region = Anchor::create(AnchorType::Region, 40, 30);
    region->setName("Chorus");
    region->setProperty(Anchor::Color, uint32_t(0xff336699u), false);
    auto caption = Anchor::create(AnchorType::Caption, 10, 5);
    caption->setProperty(Anchor::CaptionId, 7, false);
    set.addAnchor(region);
    set.addAnchor(caption);
    const AnchorList held = set.getAnchorList(); // a view kept by an editor

    set.updateAnchorsAfterInsert(50, 30);
    const AnchorList now = set.getAnchorList();
    // Three from two: the region 40..70 is split at 50, and the caption stays single. Fatal,
    // because the lines below walk into the list.
    ASSERT_EQ(now.size(), 3u);
    for (const auto& a : now)
    {
        EXPECT_NE(a, region);
        EXPECT_NE(a, caption);
    }
    // The split places the second piece ahead of the first, so the front of the list is the later
    // part in time.
    const auto second = now.front();
    const auto first = *std::next(now.begin());
    EXPECT_EQ(second->getName(), "Chorus");
    EXPECT_EQ(first->getName(), "Chorus");
    EXPECT_EQ(first->getProperty<uint32_t>(Anchor::Color, 0u), 0xff336699u);
    EXPECT_TRUE(now.back()->isCaption());
    EXPECT_EQ(now.back()->getProperty<int>(Anchor::CaptionId, 0), 7);

    // The old objects are untouched, and the copies' values are their own.
    EXPECT_EQ(region->getPosition(), 40);
    EXPECT_EQ(region->getLength(), 30);
    // The list obtained before the edit still holds the original object, so the edit did not reach
    // into lists already handed out.
    EXPECT_EQ(held.front(), region);
    first->getProperty<std::string>(Anchor::Text) = "changed in place";
    EXPECT_EQ(region->getName(), "Chorus");
    EXPECT_EQ(second->getName(), "Chorus");
}

// Both ends of the range count for a marker, so 100 and 200 are copied but 99 and 201 are not. A
// region is cut to the range and dropped when nothing remains, as when it merely touches an end.
// Region 150..250 becomes 150..200 and, moved by -100, starts at 50 with length 50.
TEST(AnchorSupportEdit, CopyWithinRangeClipsRegions)
{
    struct Case
    {
        Spot source;
        bool copied;
        // Compared only when copied is true; the other rows leave it empty.
        Spot result;
    } cases[] = {
        { { AnchorType::Marker, 200, 0 }, true, { AnchorType::Marker, 100, 0 } },
        { { AnchorType::Marker, 100, 0 }, true, { AnchorType::Marker, 0, 0 } },
        { { AnchorType::Marker, 99, 0 }, false, {} },
        { { AnchorType::Marker, 201, 0 }, false, {} },
        { { AnchorType::Region, 150, 100 }, true, { AnchorType::Region, 50, 50 } },
        { { AnchorType::Region, 50, 100 }, true, { AnchorType::Region, 0, 50 } },
        { { AnchorType::Region, 200, 100 }, false, {} },
        { { AnchorType::Region, 0, 100 }, false, {} },
        { { AnchorType::Region, 0, 101 }, true, { AnchorType::Region, 0, 1 } },
        { { AnchorType::SamplerLoop, 120, 10 }, true, { AnchorType::SamplerLoop, 20, 10 } },
    };
    for (const auto& c : cases)
    {
        AnchorSupport from, to;
        fill(from, { c.source });
        // The range is in source positions, before the offset is applied: region 50..150 is first
        // cut to 100..150 and then lands at 0.
        AnchorSupport::copyAnchors(from, to, -100, { 100, 200 });
        if (c.copied)
            EXPECT_EQ(spots(to), (std::vector<Spot> { c.result })) << c.source;
        else
            EXPECT_TRUE(spots(to).empty()) << c.source;
    }
}

TEST(AnchorSupportEdit, CopyAppendsClones)
{
    AnchorSupport from, to;
    fill(from, { { AnchorType::Marker, 5, 0 }, { AnchorType::Region, 10, 20 } });
    // Reaches the anchor inside the set, because the returned list shares its objects.
    from.getAnchorList().front()->setName("a");
    fill(to, { { AnchorType::TrackSplit, 1, 0 } });
    // Without a range, each anchor is copied and moved by the offset: 5 becomes 1005. The target
    // keeps its own anchor in front.
    AnchorSupport::copyAnchors(from, to, 1000);
    EXPECT_EQ(spots(to), (std::vector<Spot> { { AnchorType::TrackSplit, 1, 0 },
                                                { AnchorType::Marker, 1005, 0 },
                                                { AnchorType::Region, 1010, 20 } }));
    EXPECT_EQ((*std::next(to.getAnchorList().begin()))->getName(), "a");
    EXPECT_NE(*std::next(to.getAnchorList().begin()), from.getAnchorList().front());

    // Onto itself: doubles the set without locking up.
    AnchorSupport::copyAnchors(from, from, 0);
    // Two anchors become four: only those present at the start are copied, not the ones being
    // appended.
    EXPECT_EQ(from.getNumOfAnchors(), 4u);

    // Copies of a whole set (undo snapshots) own their anchors.
    AnchorSupport snapshot(to);
    ASSERT_EQ(snapshot.getNumOfAnchors(), 3u);
    // Copying a set clones its anchors, whereas getAnchorList shares them. Without the clones,
    // moving an anchor in the snapshot would also move it in the set it came from.
    EXPECT_NE(snapshot.getAnchorList().front(), to.getAnchorList().front());
    snapshot.getAnchorList().front()->setPosition(99);
    EXPECT_EQ(to.getAnchorList().front()->getPosition(), 1);
}

TEST(AnchorSupportEdit, ClearAndRemoveKeepOrder)
{
    AnchorSupport set;
    fill(set, { { AnchorType::Marker, 1, 0 }, { AnchorType::Region, 2, 1 }, { AnchorType::Caption, 3, 0 },
                { AnchorType::Marker, 4, 0 } });
    set.clearAnchors({ AnchorType::Region, AnchorType::Caption });
    EXPECT_EQ(spots(set), (std::vector<Spot> { { AnchorType::Marker, 1, 0 }, { AnchorType::Marker, 4, 0 } }));
    const auto first = set.getAnchorList().front();
    set.addAnchor(first); // the overlay may list one object twice
    // One call removes both entries of the object, so the second call finds nothing and returns
    // false.
    EXPECT_TRUE(set.removeAnchor(first));
    EXPECT_FALSE(set.removeAnchor(first));
    EXPECT_EQ(spots(set), (std::vector<Spot> { { AnchorType::Marker, 4, 0 } }));
}

TEST(AnchorSupportEdit, ConcurrentEditsAndReads)
{
    AnchorSupport set;
    for (int i = 0; i < 100; ++i)
        set.addAnchor(Anchor::create(AnchorType::Region, i * 100, 50));
    // The first insertion cuts region 5000..5050 at 5025 and puts the second piece at 5035. From
    // then on the first piece ends exactly at the point and is not split again, while the second
    // moves on by 10 each time, to 7025 after 200 insertions.
    std::thread editor([&] {
        for (int i = 0; i < 200; ++i)
            set.updateAnchorsAfterInsert(5025, 10);
    });
    size_t seen = 0;
    // Reads race with the editor thread, and the totals vary from run to run, so only the final
    // count is checked exactly, after the join.
    for (int i = 0; i < 2000; ++i)
        seen += set.getPositionList(true).size() + set.getAnchorList().size();
    editor.join();
    EXPECT_GT(seen, 0u);
    // The region 5000..5050 was split once, then its second piece kept moving.
    EXPECT_EQ(set.getNumOfAnchors(), 101u);
}

// Compares saved bytes with a container put together by the helpers above, independently of the
// writer. The position has five different bytes and the caption's is negative, so a narrowed,
// swapped or unsigned field would show.
TEST(AnchorStorage, ByteLayout)
{
    AnchorSupport set;
    auto region = Anchor::create(AnchorType::Region, 0x0102030405LL, 44100);
    region->setName("A");
    set.addAnchor(region);
    auto caption = Anchor::create(AnchorType::Caption, -3, 0);
    caption->setProperty(Anchor::CaptionId, 7, false);
    caption->setProperty(Anchor::Color, uint32_t(0x80402010u), false);
    set.addAnchor(caption);

    Bytes captionId, color;
    appendLE<int32_t>(captionId, 7);
    appendLE<uint32_t>(color, 0x80402010u);
    // Only properties that were set are stored: the region has no colour, the caption no text. The
    // description comes first in each entry, and the colour precedes the caption id although it
    // was set later, so the order of setting does not decide the layout.
    const Bytes expected = container(list(
        anchors::anchorListUuid,
        { list(anchors::anchorEntryUuid,
               { object(anchors::anchorDescriptionUuid, description(1, 0x0102030405LL, 44100)),
                 object(anchors::textUuid, Bytes { 'A' }) }),
          list(anchors::anchorEntryUuid,
               { object(anchors::anchorDescriptionUuid, description(5, -3, 0)),
                 object(anchors::colorUuid, color),
                 object(anchors::captionIdUuid, captionId) }) }));
    EXPECT_EQ(save(set), expected);

    // The identifiers as the figure gives their bytes.
    EXPECT_EQ(uuidBytes(anchors::anchorListUuid),
              (Bytes { 0xcf, 0x32, 0x77, 0xe1, 0xc6, 0xbe, 0xd5, 0x4e, 0x8b, 0x37, 0x4a, 0x1b, 0xfe, 0x74, 0x7d, 0xd8 }));
    EXPECT_EQ(uuidBytes(anchors::captionIdUuid),
              (Bytes { 0x5d, 0x37, 0xf5, 0xc7, 0x73, 0xde, 0xba, 0x4b, 0xb8, 0xd9, 0xfe, 0x68, 0xdc, 0x1d, 0x19, 0x7d }));

    AnchorSupport empty;
    // An empty set still writes the header and a list with count 0, 4 + 44 = 48 bytes.
    EXPECT_EQ(save(empty), container(list(anchors::anchorListUuid, {})));
}

TEST(AnchorStorage, RoundTripWithDefaults)
{
    AnchorSupport set;
    auto caption = Anchor::create(AnchorType::Caption, 480000, 96000);
    caption->setProperty(Anchor::CaptionId, 7, false);
    caption->setName("Hello");
    auto loop = Anchor::create(AnchorType::SamplerLoop, 100, 200);
    loop->setProperty(Anchor::LoopCount, 3, false);
    loop->setProperty(Anchor::Actor, std::string("Narrator"), false);
    loop->setProperty(Anchor::Color, uint32_t(0xffffffffu), false);
    set.addAnchor(caption);
    set.addAnchor(loop);
    set.addAnchor(Anchor::create(AnchorType::TrackSplit, 1LL << 40));

    AnchorSupport loaded;
    // Loading replaces the contents, so this marker must be gone and the count below is 3, not 4.
    fill(loaded, { { AnchorType::Marker, 1, 0 } });
    ASSERT_TRUE(load(loaded, save(set)));
    const auto list = loaded.getAnchorList();
    ASSERT_EQ(list.size(), 3u);
    auto it = list.begin();
    EXPECT_EQ((*it)->getType(), AnchorType::Caption);
    EXPECT_TRUE((*it)->isCaption());
    EXPECT_EQ((*it)->getPosition(), 480000);
    EXPECT_EQ((*it)->getLength(), 96000);
    EXPECT_EQ((*it)->getProperty<int>(Anchor::CaptionId, -1), 7);
    // The fallback differs from the expected value on purpose of the check: getting "" rather than
    // "unset" shows that loading fills in a default for a property that was not stored. The
    // caption id of the loop works the same way, 0 instead of -1.
    EXPECT_EQ((*it)->getProperty<std::string>(Anchor::Actor, "unset"), "");
    EXPECT_EQ((*it)->getName(), "Hello");
    ++it;
    EXPECT_FALSE((*it)->isCaption());
    EXPECT_EQ((*it)->getProperty<int>(Anchor::LoopCount, -1), 3);
    EXPECT_EQ((*it)->getProperty<std::string>(Anchor::Actor, ""), "Narrator");
    EXPECT_EQ((*it)->getProperty<uint32_t>(Anchor::Color, 0u), 0xffffffffu);
    EXPECT_EQ((*it)->getProperty<int>(Anchor::CaptionId, -1), 0);
    ++it;
    EXPECT_EQ((*it)->getType(), AnchorType::TrackSplit);
    EXPECT_EQ((*it)->getPosition(), 1LL << 40);
    EXPECT_EQ((*it)->getName(), "");
}

// A wrong or missing header is refused and leaves the set alone. Once the header matches, the load
// reports success and the old anchors are gone, even if nothing usable follows. A bad entry stops
// the reading: the entries before it are kept, while an intact one after it is not loaded.
TEST(AnchorStorage, DamagedContainers)
{
    const Bytes good = list(anchors::anchorEntryUuid,
                            { object(anchors::anchorDescriptionUuid, description(0, 10, 0)) });
    const Bytes noDescription = list(anchors::anchorEntryUuid, { object(anchors::textUuid, Bytes { 'x' }) });
    // Ten bytes where a description needs 18.
    const Bytes shortDescription =
        list(anchors::anchorEntryUuid, { object(anchors::anchorDescriptionUuid, Bytes(10, 0)) });
    const Bytes otherList = list(velk::UUID(1, 2, 3, { 4, 5, 6, 7, 8, 9, 10, 11 }), {});

    struct Case
    {
        const char* name;
        Bytes bytes;
        bool accepted;
        size_t anchorsAfter; // the set starts with one anchor
    } cases[] = {
        { "no header", Bytes { 'U', 'B', 'R', 'X', 0, 0 }, false, 1 },
        { "empty stream", Bytes {}, false, 1 },
        { "header only", container({}), true, 0 },
        { "no anchor list", container(otherList), true, 0 },
        { "entry without description ends the load", container(list(anchors::anchorListUuid, { good, noDescription, good })), true, 1 },
        { "short description ends the load", container(list(anchors::anchorListUuid, { good, shortDescription })), true, 1 },
        { "count beyond the entries", container([&] {
              Bytes l = list(anchors::anchorListUuid, { good, good });
              // Index 40 is the lowest byte of the count: 24 bytes of object header, then the
              // 16-byte member identifier. The list then claims 127 entries but holds 2, and those
              // 2 are loaded.
              l[24 + 16] = 0x7f; // count of the list
              return l;
          }()), true, 2 },
        { "truncated", [&] {
              Bytes b = container(list(anchors::anchorListUuid, { good, good }));
              // The cut falls in the second entry, but the length stored for the whole list no
              // longer fits the stream. None load, not even the intact first entry.
              b.resize(b.size() - 5);
              return b;
          }(), true, 0 },
    };
    for (const auto& c : cases)
    {
        AnchorSupport set;
        // One old anchor tells an untouched set (1) from a cleared one (0).
        fill(set, { { AnchorType::Region, 7, 7 } });
        EXPECT_EQ(load(set, c.bytes), c.accepted) << c.name;
        EXPECT_EQ(set.getNumOfAnchors(), c.anchorsAfter) << c.name;
    }
}

TEST(AnchorStorage, ContainerInsideALargerStream)
{
    AnchorSupport set;
    fill(set, { { AnchorType::Marker, 42, 0 }, { AnchorType::Region, 1, 2 } });
    auto stream = std::make_shared<MemoryStream>();
    const char prefix[] = "recovery record before the anchors";
    stream->write(prefix, int(sizeof prefix));
    ASSERT_TRUE(set.saveAnchorState(stream));
    // Loading starts at the current position, so it must be set to where saving began: 35, the 34
    // characters and their terminating zero. The container therefore cannot depend on starting at
    // position 0.
    stream->setPosition(sizeof prefix);

    AnchorSupport loaded;
    ASSERT_TRUE(loaded.loadAnchorState(stream));
    EXPECT_EQ(spots(loaded), spots(set));
}

TEST(AnchorStorage, WriteFailureIsReported)
{
    AnchorSupport set;
    fill(set, { { AnchorType::Marker, 42, 0 } });
    // The long name makes the text the largest part: by the layout above the container takes 4 +
    // 44 + 44 + 42 + 124 = 258 bytes.
    set.getAnchorList().front()->setName(std::string(100, 'n'));
    const size_t full = save(set).size();
    // The limits fall before the header, inside it, inside the list's member identifier (bytes 28
    // to 43) and one byte short of the end. The last one shows that even the final write is
    // checked.
    for (long long room : { 0LL, 3LL, 30LL, (long long)full - 1 })
        EXPECT_FALSE(set.saveAnchorState(std::make_shared<FullStream>(room))) << room;
    EXPECT_TRUE(set.saveAnchorState(std::make_shared<FullStream>((long long)full)));
    // A null stream is reported as a failure in the same way.
    EXPECT_FALSE(set.saveAnchorState(nullptr));
}
