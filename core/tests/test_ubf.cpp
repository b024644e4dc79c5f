/*
 * Writes UBRF containers through UbfWriter into memory, compares them with bytes put together by
 * hand, and reads them back through UbfReader, so a mistake that writer and reader share still
 * shows. An object is a 16-byte id, an 8-byte size and its payload; a list is an object whose
 * payload starts with the list's own id and a 4-byte count, followed by its members. The raw
 * helpers build these layers from the inside out, and also build damaged ones with false sizes or
 * counts. Lists and payload windows are scopes: what is entered has to be exited before the
 * enclosing one goes on.
 */
#include "core/files/UBFReader.h"
#include "core/files/UBFWriter.h"
#include "core/files/MemoryStream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using velk::UUID;
using velk::files::MemoryStream;
using velk::files::UbfReader;
using velk::files::UbfWriter;
namespace ubf = velk::files::ubf;

namespace
{
using Bytes = std::vector<uint8_t>;

// Within each integer field all bytes are equal, so these ids cannot reveal a wrong byte order.
// The object list id, spelled out byte by byte in the first test, does that.
const UUID idA(0x11111111, 0x1111, 0x1111, { 1, 1, 1, 1, 1, 1, 1, 1 });
const UUID idB(0x22222222, 0x2222, 0x2222, { 2, 2, 2, 2, 2, 2, 2, 2 });
const UUID idC(0x33333333, 0x3333, 0x3333, { 3, 3, 3, 3, 3, 3, 3, 3 });
const UUID listL(0x4C4C4C4C, 0x4C4C, 0x4C4C, { 0x4C, 0x4C, 0x4C, 0x4C, 0x4C, 0x4C, 0x4C, 0x4C });
const UUID listM(0x4D4D4D4D, 0x4D4D, 0x4D4D, { 0x4D, 0x4D, 0x4D, 0x4D, 0x4D, 0x4D, 0x4D, 0x4D });

Bytes uuidBytes(const UUID& id)
{
    const auto b = id.getBytes();
    return Bytes(b.begin(), b.end());
}

void append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }
// Copies the value in the host's byte order, so the expected bytes match the format on a
// little-endian machine.
template <typename T>
void appendLE(Bytes& to, T v)
{
    uint8_t b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    to.insert(to.end(), b, b + sizeof(T));
}
// One object as raw bytes, with whatever size field a test wants.
Bytes rawObject(const UUID& id, const Bytes& payload, long long sizeField)
{
    Bytes b = uuidBytes(id);
    appendLE<int64_t>(b, sizeField);
    append(b, payload);
    return b;
}
Bytes rawObject(const UUID& id, const Bytes& payload) { return rawObject(id, payload, (long long) payload.size()); }
// The size field covers the list id, the count and the members: 20 bytes plus the members. The
// count is stored as given, even if it disagrees with the members, and sizeDelta makes the size
// field wrong by that many bytes.
Bytes rawList(const UUID& list, int32_t count, const Bytes& members, long long sizeDelta = 0)
{
    Bytes payload = uuidBytes(list);
    appendLE<int32_t>(payload, count);
    append(payload, members);
    return rawObject(ubf::objectListId, payload, (long long) payload.size() + sizeDelta);
}
Bytes container(const Bytes& body)
{
    Bytes b(ubf::header, ubf::header + 4);
    append(b, body);
    return b;
}

std::shared_ptr<MemoryStream> streamOf(const Bytes& b)
{
    return std::make_shared<MemoryStream>(b.data(), int(b.size()));
}

// Reads from wherever the reader's stream stands, so it must directly follow a seekToObject that
// found the object, with the size that call returned.
Bytes payloadAtReader(UbfReader& r, long long size)
{
    Bytes out;
    EXPECT_TRUE(r.getStream()->readBytes(out, size));
    return out;
}

// The holder owns the writer; the raw pointer is only a shorthand and is valid as long as the
// holder keeps it. The stream is shared, so a test can look at the bytes and open a reader on them
// while the writer still exists.
std::shared_ptr<MemoryStream> newContainer(UbfWriter*& writer, std::unique_ptr<UbfWriter>& holder)
{
    auto s = std::make_shared<MemoryStream>();
    holder = std::make_unique<UbfWriter>(s);
    writer = holder.get();
    EXPECT_TRUE(writer->writeHeader());
    return s;
}
} // namespace

TEST(Ubf, ConstantsAndWorkedExample)
{
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ubf::header), 4), "UBRF");
    const Bytes listId = { 0x3F, 0x02, 0xD5, 0x3C, 0xD9, 0xE5, 0x76, 0x45,
                           0x90, 0x1F, 0x92, 0x11, 0xE7, 0x7F, 0x72, 0x73 };
    EXPECT_EQ(uuidBytes(ubf::objectListId), listId);

    // a list L holding one object U with a 4-byte payload P is 72 bytes
    auto s = std::make_shared<MemoryStream>();
    // No container header is written here, so the 72 bytes begin with the list itself.
    UbfWriter w(s);
    EXPECT_TRUE(w.enterObjectList(listL));
    const uint8_t P[4] = { 0xDE, 0xAD, 0xBE, 0xEF };
    EXPECT_TRUE(w.writeSingleObject(idA, P, 4));
    // Neither size nor count was given on entering the list, so both fields can only be right once
    // the list has been exited.
    EXPECT_TRUE(w.exitObjectList());
    EXPECT_FALSE(w.hasFailed());
    EXPECT_EQ(w.getOpenDepth(), 0);

    Bytes expected = listId;
    // 48 = 16 for the list id + 4 for the count + 24 for the member's id and size + 4 for its
    // payload. With the list's own 24 bytes in front that makes 72.
    appendLE<int64_t>(expected, 48);
    append(expected, uuidBytes(listL));
    appendLE<int32_t>(expected, 1);
    append(expected, uuidBytes(idA));
    appendLE<int64_t>(expected, 4);
    append(expected, Bytes(P, P + 4));
    ASSERT_EQ(expected.size(), 72u);
    EXPECT_EQ(s->toVector(), expected);
    EXPECT_EQ(s->toVector(), rawList(listL, 1, rawObject(idA, Bytes(P, P + 4))));
}

TEST(Ubf, HeaderOnlyAndMissingHeader)
{
    // Just the four header bytes: a valid container in which every search returns 0. The failed
    // enterObjectList is still paired with an exitObjectList, and the depth is 0 afterwards.
    UbfReader empty(streamOf(container({})));
    EXPECT_TRUE(empty.hasValidHeader());
    EXPECT_EQ(empty.seekToObject(idA, true), 0);
    EXPECT_EQ(empty.enterObjectList(listL, true), 0);
    empty.exitObjectList();
    EXPECT_EQ(empty.getScopeDepth(), 0);
    EXPECT_EQ(empty.seekToObject(idA, true), 0);

    // the right objects behind a wrong header are never seen
    Bytes bad = container(rawObject(idA, { 1, 2, 3 }));
    bad[0] = 'X';
    UbfReader r(streamOf(bad));
    EXPECT_FALSE(r.hasValidHeader());
    EXPECT_EQ(r.seekToObject(idA, true), 0);
    EXPECT_EQ(r.enterObjectList(listL, true), 0);
    r.exitObjectList();
    // Two bytes are fewer than the header's four, and the ones present are right, so this checks
    // the length and not the content.
    UbfReader tiny(streamOf({ 'U', 'B' }));
    EXPECT_FALSE(tiny.hasValidHeader());
}

TEST(Ubf, ObjectsFoundInAnyOrderAndUnknownOnesSteppedOver)
{
    const UUID unknown(0xABCDEF01, 0x1234, 0x5678, { 9, 9, 9, 9, 9, 9, 9, 9 });
    UbfWriter* w;
    std::unique_ptr<UbfWriter> holder;
    auto s = newContainer(w, holder);
    w->writeSingleObject(idA, "aaaa", 4);
    w->writeSingleObject(unknown, "zzzzzzzzzz", 10);
    w->writeSingleObject(idB, "bb", 2);
    // payload through the window stream, position 0 at the payload
    auto window = w->enterSingleObject(idC);
    // The payload's size is not announced beforehand. The two writes add up to 1 + 2 = 3 bytes,
    // and 3 is the size the reader finds below.
    window->writeFully("c", 1);
    window->writeFully("cc", 2);
    EXPECT_EQ(window->getPosition(), 3);
    EXPECT_TRUE(w->exitSingleObject());
    EXPECT_FALSE(w->hasFailed());

    UbfReader r(s);
    ASSERT_TRUE(r.hasValidHeader());
    // The last object is asked for first, and again at the end. With true as second argument the
    // search starts over at the beginning of the scope, so the order in the file does not matter.
    const UUID order[] = { idC, idA, idB, idC };
    const long long sizes[] = { 3, 4, 2, 3 };
    const std::string payloads[] = { "ccc", "aaaa", "bb", "ccc" };
    for (int i = 0; i < 4; ++i)
    {
        const long long size = r.seekToObject(order[i], true);
        ASSERT_EQ(size, sizes[i]);
        const Bytes p = payloadAtReader(r, size);
        EXPECT_EQ(std::string(p.begin(), p.end()), payloads[i]);
    }
    // from the cursor: B lies after A, so A is not found again after B
    EXPECT_EQ(r.seekToObject(idB, true), 2);
    r.skipObject();
    EXPECT_EQ(r.seekToObject(idA, false), 0);
    // through a window over the payload
    ASSERT_EQ(r.seekToObject(idA, true), 4);
    auto payload = r.openPayload(4);
    EXPECT_EQ(payload->getLength(), 4);
    char buf[8] = {};
    // Eight bytes are asked for but the window ends with the payload after four, although more
    // objects follow in the stream. The zeroed buffer ends the string behind them.
    EXPECT_EQ(payload->read(buf, 8), 4);
    EXPECT_EQ(std::string(buf), "aaaa");
}

TEST(Ubf, NestedListsCountsAndScopes)
{
    UbfWriter* w;
    std::unique_ptr<UbfWriter> holder;
    auto s = newContainer(w, holder);
    w->enterObjectList(listL);
    w->writeSingleObject(idA, "1", 1);
    w->writeSingleObject(idA, "2", 1);
    w->enterObjectList(listM);
    w->writeSingleObject(idA, "m", 1);
    w->exitObjectList();
    w->writeSingleObject(idA, "3", 1);
    w->exitObjectList();
    w->writeSingleObject(idB, "after", 5);
    EXPECT_FALSE(w->hasFailed());

    // raw bytes: L counts its four direct items, M only its own one
    const Bytes expected = container(
        rawList(listL, 4,
                [] {
                    // L's direct items are 1, 2, the whole of M, and 3. A one-byte object takes 25
                    // bytes and M takes 44 + 25 = 69, so L's size field is 20 + 3 * 25 + 69 = 164.
                    Bytes m = rawObject(idA, { '1' });
                    append(m, rawObject(idA, { '2' }));
                    append(m, rawList(listM, 1, rawObject(idA, { 'm' })));
                    append(m, rawObject(idA, { '3' }));
                    return m;
                }()));
    Bytes all = expected;
    append(all, rawObject(idB, { 'a', 'f', 't', 'e', 'r' }));
    EXPECT_EQ(s->toVector(), all);

    UbfReader r(s);
    EXPECT_EQ(r.enterObjectList(listM, true), 0); // not at the top level
    r.exitObjectList();
    ASSERT_EQ(r.enterObjectList(listL, true), 4);
    // three objects with one UUID visited in order; the nested list's member is not among them
    std::string seen;
    // Searching from the cursor is what makes repeated ids reachable; starting over would return
    // the first one each time. skipObject moves past the object just read, so the next search
    // begins behind it.
    for (long long size; (size = r.seekToObject(idA, false)) > 0; r.skipObject())
    {
        const Bytes p = payloadAtReader(r, size);
        seen += char(p[0]);
    }
    EXPECT_EQ(seen, "123");
    EXPECT_EQ(r.seekToObject(idA, false), 0);
    // M lies before the cursor by now, since the loop ran to the end of L, so the search has to
    // start over.
    ASSERT_EQ(r.enterObjectList(listM, true), 1);
    EXPECT_EQ(r.seekToObject(idA, true), 1);
    EXPECT_EQ(payloadAtReader(r, 1), Bytes { 'm' });
    r.exitObjectList();
    // B lies outside L
    EXPECT_EQ(r.seekToObject(idB, true), 0);
    r.exitObjectList();
    // after leaving the list, the search goes on with what follows it
    EXPECT_EQ(r.seekToObject(idB, false), 5);
    EXPECT_EQ(r.getScopeDepth(), 0);
}

TEST(Ubf, PropertySets)
{
    enum { Name = 1, Count = 2, Gain = 3, Missing = 4, Empty = 5 };
    const UUID uName(0xA0000001, 0, 0, { 0, 0, 0, 0, 0, 0, 0, 1 });
    const UUID uCount(0xA0000002, 0, 0, { 0, 0, 0, 0, 0, 0, 0, 2 });
    const UUID uGain(0xA0000003, 0, 0, { 0, 0, 0, 0, 0, 0, 0, 3 });
    const UUID uMissing(0xA0000004, 0, 0, { 0, 0, 0, 0, 0, 0, 0, 4 });
    const UUID uEmpty(0xA0000005, 0, 0, { 0, 0, 0, 0, 0, 0, 0, 5 });
    // Maps the numbers used in the property container to the ids used in the file. The order here
    // is the order in which the objects are written.
    const ubf::PropertyIds ids = { { Name, uName }, { Count, uCount }, { Gain, uGain }, { Missing, uMissing },
                                   { Empty, uEmpty } };

    velk::PropertyContainer source;
    source.setProperty(Name, std::string("Take 1"), false);
    source.setProperty(Count, 1234567890123LL, false);
    source.setProperty(Gain, -6.5f, false);
    source.setProperty(Empty, std::string(), false);

    UbfWriter* w;
    std::unique_ptr<UbfWriter> holder;
    auto s = newContainer(w, holder);
    EXPECT_TRUE(w->writeProperties(&source, ids));
    // four objects, in list order; the missing id wrote nothing, the empty string an empty payload
    Bytes expected;
    append(expected, rawObject(uName, { 'T', 'a', 'k', 'e', ' ', '1' }));
    Bytes count;
    appendLE<int64_t>(count, 1234567890123LL);
    append(expected, rawObject(uCount, count));
    Bytes gain;
    appendLE<float>(gain, -6.5f);
    append(expected, rawObject(uGain, gain));
    append(expected, rawObject(uEmpty, {}));
    EXPECT_EQ(s->toVector(), container(expected));

    // in place, keeping types, without telling listeners
    struct Counter : velk::PropertyContainer::Listener
    {
        int calls = 0;
        void propertyChanged(int, const Variant&) override { ++calls; }
    } listener;
    velk::PropertyContainer target;
    target.setProperty(Name, std::string("old"), false);
    target.setProperty(Count, 0LL, false);
    target.setProperty(Gain, 0.0f, false);
    target.setProperty(Empty, std::string("keep me"), false);
    // Taken before reading: it shows the new gain afterwards only if readProperties changes the
    // existing value instead of putting another one in its place.
    Variant sharedGain = target.getVariant(Gain);
    target.addListener(&listener);
    UbfReader r(s);
    r.readProperties(&target, ids);
    EXPECT_EQ(target.getProperty<std::string>(Name, ""), "Take 1");
    EXPECT_EQ(target.getProperty<long long>(Count, 0), 1234567890123LL);
    EXPECT_EQ(sharedGain.get<float>(), -6.5f);
    // The file holds an empty payload for this id, and that leaves the old text alone: an empty
    // string written out does not clear a property on reading.
    EXPECT_EQ(target.getProperty<std::string>(Empty, ""), "keep me");
    EXPECT_FALSE(target.hasProperty(Missing));
    EXPECT_EQ(listener.calls, 0);

    // one by one, as the given type, listeners told
    velk::PropertyContainer fresh;
    fresh.addListener(&listener);
    // Gain lies behind Name in the file, so reading it first works only because each read searches
    // the whole scope and not just what follows the cursor.
    EXPECT_TRUE(r.readProperty<float>(&fresh, Gain, uGain));
    EXPECT_TRUE(r.readProperty<std::string>(&fresh, Name, uName));
    EXPECT_TRUE(r.readProperty<long long>(&fresh, Count, uCount));
    EXPECT_FALSE(r.readProperty<std::string>(&fresh, Missing, uMissing));
    EXPECT_FALSE(r.readProperty<std::string>(&fresh, Empty, uEmpty));
    EXPECT_EQ(fresh.getProperty<float>(Gain, 0.0f), -6.5f);
    EXPECT_EQ(fresh.getProperty<std::string>(Name, ""), "Take 1");
    EXPECT_EQ(fresh.getProperty<long long>(Count, 0), 1234567890123LL);
    // One call for each of the three successful reads. The missing and the empty property told
    // nobody, and the count was still 0 after readProperties.
    EXPECT_EQ(listener.calls, 3);
    fresh.removeListener(&listener);
    target.removeListener(&listener);
}

// Sizes from the file are never trusted: a negative size, or one that runs
// past the enclosing list or the stream, ends the search at that object, and
// every search finishes.
TEST(Ubf, CorruptSizesAreRejected)
{
    const Bytes good = rawObject(idA, { 'g' });
    // The first damaged object starts at byte 4 and its payload at 28. A size of -24 leads back to
    // 28 - 24 = 4, the same object again, so a search that followed it would never end. INT64_MAX
    // - 8 is positive, but adding it to 28 overflows, so the end has to be checked without forming
    // that sum. The truncated header has 17 of its 24 bytes.
    struct Case { const char* name; Bytes body; };
    const Case cases[] = {
        { "negative size", [&] { Bytes b = rawObject(idC, {}, -24); append(b, good); return b; }() },
        { "very negative size", [&] { Bytes b = rawObject(idC, { 0, 0 }, INT64_MIN); append(b, good); return b; }() },
        { "size past the stream", [&] { Bytes b = rawObject(idC, { 1, 2 }, 1LL << 40); append(b, good); return b; }() },
        { "size overflowing the end position", [&] { Bytes b = rawObject(idC, {}, INT64_MAX - 8); append(b, good); return b; }() },
        { "truncated header", [&] { Bytes b = uuidBytes(idC); b.push_back(1); return b; }() },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        UbfReader r(streamOf(container(c.body)));
        const auto start = std::chrono::steady_clock::now();
        // Where a good object follows the damaged one it stays unfound: without a usable size
        // there is no telling where the next object starts.
        EXPECT_EQ(r.seekToObject(idA, true), 0);
        EXPECT_EQ(r.seekToObject(idC, true) > 0, false);
        EXPECT_EQ(r.enterObjectList(listL, true), 0);
        r.exitObjectList();
        r.skipObject();
        EXPECT_EQ(r.seekToObject(idA, false), 0);
        // The searches return 0 for damage just as for an absent object; isCorrupt is what tells
        // the two apart, and it still holds after further calls.
        EXPECT_TRUE(r.isCorrupt());
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    }
    // a clean end is not damage
    UbfReader clean(streamOf(container(good)));
    EXPECT_EQ(clean.seekToObject(idB, true), 0);
    EXPECT_EQ(clean.enterObjectList(listL, true), 0);
    clean.exitObjectList();
    EXPECT_FALSE(clean.isCorrupt());

    // objects before the corrupt one are still found
    Bytes mixed = good;
    append(mixed, rawObject(idC, { 5 }, 1LL << 40));
    UbfReader m(streamOf(container(mixed)));
    EXPECT_EQ(m.seekToObject(idA, true), 1);
    EXPECT_EQ(m.seekToObject(idC, true), 0);

    // a member whose size runs past its list (but not past the stream) is not
    // part of the list
    Bytes inner = rawObject(idA, { 'x' }, 30);
    // The list's own size is right, 20 + 25 = 45, so it ends at byte 4 + 24 + 45 = 73. The
    // member's payload starts at 72 and claims 30 bytes, up to 102. The 40 zero bytes take the
    // stream to 113, so only the check against the list can refuse it.
    Bytes body = rawList(listL, 1, inner);
    append(body, Bytes(40, 0));
    UbfReader past(streamOf(container(body)));
    ASSERT_EQ(past.enterObjectList(listL, true), 1);
    EXPECT_EQ(past.seekToObject(idA, true), 0);
    past.exitObjectList();

    // a list whose size runs past the stream is not entered
    UbfReader longList(streamOf(container(rawList(listL, 1, good, 1000))));
    EXPECT_EQ(longList.enterObjectList(listL, true), 0);
    longList.exitObjectList();

    // a list payload too small for its own header is stepped over
    Bytes shortList = rawObject(ubf::objectListId, uuidBytes(listL));
    // The short list holds its 16-byte id but no count, 4 bytes less than the 20 a list needs. Its
    // own size is sound, so the search can step over it and find the whole list with the same id
    // behind it.
    append(shortList, rawList(listL, 1, good));
    UbfReader sl(streamOf(container(shortList)));
    EXPECT_EQ(sl.enterObjectList(listL, true), 1);
    EXPECT_EQ(sl.seekToObject(idA, true), 1);
    sl.exitObjectList();
}

TEST(Ubf, ListCountsAreBoundedByTheirPayload)
{
    struct Case { int32_t stored; int expected; };
    // The members take 2 * 25 = 50 bytes, and no object is smaller than its 24 bytes of id and
    // size, so at most 50 / 24 = 2 fit. Larger counts come down to 2 and negative ones up to 0,
    // which lets callers loop or reserve by the result.
    const Case cases[] = { { 2, 2 }, { -5, 0 }, { INT32_MAX, 2 }, { 1000, 2 } };
    Bytes members = rawObject(idA, { 1 });
    append(members, rawObject(idB, { 2 }));
    for (const Case& c : cases)
    {
        UbfReader r(streamOf(container(rawList(listL, c.stored, members))));
        EXPECT_EQ(r.enterObjectList(listL, true), c.expected) << c.stored;
        r.exitObjectList();
    }
}

TEST(Ubf, ContainerInsideAnObjectPayload)
{
    UbfWriter* outer;
    std::unique_ptr<UbfWriter> holder;
    auto s = newContainer(outer, holder);
    outer->writeSingleObject(idB, "before", 6);
    auto window = outer->enterSingleObject(idC);
    {
        // The inner writer works on the window, where position 0 is the start of the payload, so
        // it needs to know nothing of the outer container. It has to finish its list before the
        // outer object is exited.
        UbfWriter inner(window);
        EXPECT_TRUE(inner.writeHeader());
        inner.enterObjectList(listL);
        inner.writeSingleObject(idA, "deep", 4);
        inner.exitObjectList();
        EXPECT_FALSE(inner.hasFailed());
    }
    outer->exitSingleObject();
    outer->writeSingleObject(idB, "after", 5);
    EXPECT_FALSE(outer->hasFailed());

    UbfReader r(s);
    const long long size = r.seekToObject(idC, true);
    // The inner header's 4 bytes, then the 72 of a list with one 4-byte object, as in the worked
    // example.
    ASSERT_EQ(size, 4 + 72);
    UbfReader inner(r.openPayload(size));
    ASSERT_TRUE(inner.hasValidHeader());
    ASSERT_EQ(inner.enterObjectList(listL, true), 1);
    ASSERT_EQ(inner.seekToObject(idA, true), 4);
    EXPECT_EQ(payloadAtReader(inner, 4), (Bytes { 'd', 'e', 'e', 'p' }));
    // The outer reader still knows its own object after the inner one has read the payload.
    // Skipping it leads to the second B, of 5 bytes, not the first, of 6.
    r.skipObject();
    EXPECT_EQ(r.seekToObject(idB, false), 5);
}

namespace
{
// Accepts `capacity` bytes, then refuses every write.
class FullDisk : public velk::files::OutputStream
{
public:
    explicit FullDisk(long long capacity) : m_capacity(capacity) {}
    int write(const void* data, int count) override
    {
        // Room is measured from the position, not from the bytes written so far, so going back to
        // overwrite earlier bytes uses up none of it. A position beyond the capacity gives no room
        // rather than a negative amount.
        const long long room = std::max(0LL, m_capacity - m_position);
        const int n = int(std::min<long long>(room, count));
        if (n > 0) m_memory.write(data, n);
        m_memory.setPosition(m_position += n);
        // A short count is the only sign of a full disk; nothing is thrown, so the writer has to
        // compare it with what it asked for.
        return n;
    }
    bool setPosition(long long p) override { m_position = p; return m_memory.setPosition(p); }
    long long getPosition() const override { return m_position; }
    bool close() override { return true; }

private:
    long long m_capacity, m_position = 0;
    MemoryStream m_memory;
};
} // namespace

TEST(Ubf, WriteFailuresAreReported)
{
    // The whole container takes 82 bytes, and each capacity stops at another place: before and
    // inside the header, in the list's id and size, in its list id and count, in the member's id
    // and size, and one byte before the end.
    for (long long capacity : { 0LL, 3LL, 20LL, 30LL, 50LL, 81LL })
    {
        SCOPED_TRACE(capacity);
        UbfWriter w(std::make_shared<FullDisk>(capacity));
        bool ok = w.writeHeader();
        // The call stands before && so that it runs even when an earlier one failed: the writer
        // must keep reporting failure through the remaining calls, exits included.
        ok = w.enterObjectList(listL) && ok;
        ok = w.writeSingleObject(idA, "0123456789", 10) && ok;
        ok = w.exitObjectList() && ok;
        EXPECT_FALSE(ok);
        EXPECT_TRUE(w.hasFailed());
    }
    // Exactly enough: header, the list's id and size, its list id and count, the member's id and
    // size, and 10 bytes of payload.
    UbfWriter w(std::make_shared<FullDisk>(4 + 24 + 20 + 24 + 10));
    EXPECT_TRUE(w.writeHeader() && w.enterObjectList(listL) && w.writeSingleObject(idA, "0123456789", 10) &&
                w.exitObjectList());
    EXPECT_FALSE(w.hasFailed());

    // unbalanced exits are refused, not undefined
    UbfWriter u(std::make_shared<MemoryStream>());
    EXPECT_FALSE(u.exitObjectList());
    EXPECT_FALSE(u.exitSingleObject());
}
