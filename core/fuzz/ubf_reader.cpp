// Walks an object container built from outside bytes: searches, lists nested
// to any depth, property sets and containers carried inside payloads. Every
// search must end, and payload reads must stay within the input.
#include "core/files/MemoryStream.h"
#include "core/files/UBFReader.h"
#include "core/files/UBFWriter.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using velk::UUID;
using velk::files::UbfReader;
using velk::files::UbfWriter;

namespace
{
const UUID kIds[] = {
    UUID(0x11111111, 0x1111, 0x1111, { 1, 1, 1, 1, 1, 1, 1, 1 }),
    UUID(0x22222222, 0x2222, 0x2222, { 2, 2, 2, 2, 2, 2, 2, 2 }),
    UUID(0x33333333, 0x3333, 0x3333, { 3, 3, 3, 3, 3, 3, 3, 3 }),
};
const UUID kLists[] = {
    UUID(0x4C4C4C4C, 0x4C4C, 0x4C4C, { 0x4C, 0x4C, 0x4C, 0x4C, 0x4C, 0x4C, 0x4C, 0x4C }),
    UUID(0x4D4D4D4D, 0x4D4D, 0x4D4D, { 0x4D, 0x4D, 0x4D, 0x4D, 0x4D, 0x4D, 0x4D, 0x4D }),
};
const velk::files::ubf::PropertyIds kProps = { { 1, kIds[0] }, { 2, kIds[1] }, { 3, kIds[2] } };

void walk(UbfReader& r, int depth);

void walkObjects(UbfReader& r, int depth)
{
    // This length feeds two checks below: the size that an object may claim and the number of
    // visits that one search may make.
    const long long scopeLength = r.getScopeEnd() - r.getScopeStart();
    for (const UUID& id : kIds)
    {
        int visits = 0;
        for (long long size = r.seekToObject(id, true); size > 0; size = r.seekToObject(id, false))
        {
            if (size > scopeLength || r.getCursor() < r.getScopeStart() || r.getCursor() >= r.getScopeEnd())
                std::abort();
            // A scope of 100 bytes allows 1 + 100 / 24 = 5 visits for one UUID. A sixth aborts, so
            // a search that returns the same object again ends with a report instead of a hang.
            if (++visits > 1 + scopeLength / 24)
                std::abort(); // the search did not move forward
            auto payload = r.openPayload(size);
            if (payload->getLength() != size)
                std::abort();
            // Payloads are opened as containers of their own only at depths 0 to 3, while lists
            // are followed to depth 8. Both limits use the same counter, which grows along either
            // route.
            if (depth < 4)
            {
                UbfReader nested(payload);
                walk(nested, depth + 1);
            }
            r.skipObject();
        }
    }
}

void walk(UbfReader& r, int depth)
{
    walkObjects(r, depth);

    // The three values have the types that the typed reads below ask for: string, long long and
    // float.
    velk::PropertyContainer props;
    props.setProperty(1, std::string("x"), false);
    props.setProperty(2, 7LL, false);
    props.setProperty(3, 0.5f, false);
    r.readProperties(&props, kProps);
    r.readProperty<std::string>(&props, 1, kIds[0]);
    r.readProperty<long long>(&props, 2, kIds[1]);
    r.readProperty<float>(&props, 3, kIds[2]);

    // Objects and properties are still read at this depth, but no more lists are entered, which
    // ends the recursion on deeply nested input.
    if (depth >= 8)
        return;
    for (const UUID& list : kLists)
    {
        // Two enter and exit pairs follow, and together they must leave the scope depth as it was.
        const int saved = r.getScopeDepth();
        const long long outerStart = r.getScopeStart(), outerEnd = r.getScopeEnd();
        const int count = r.enterObjectList(list, true);
        if (count < 0)
            std::abort();
        // A moved scope start, not the count, tells that a list was entered. Without this test the
        // walk would run again over the enclosing scope.
        const bool entered = r.getScopeStart() != outerStart;
        if (entered && (r.getScopeStart() < outerStart || r.getScopeEnd() > outerEnd))
            std::abort(); // a list must lie inside its enclosing scope
        if (entered)
            walk(r, depth + 1);
        // the next list of the same UUID in the enclosing scope
        r.exitObjectList();
        r.enterObjectList(list, false);
        // This uses walkObjects rather than walk, so the second list has its objects visited
        // without a search for further lists in this scope.
        walkObjects(r, depth + 1);
        r.exitObjectList();
        if (r.getScopeDepth() != saved)
            std::abort();
    }
}

std::vector<uint8_t> build(int variant)
{
    auto s = std::make_shared<velk::files::MemoryStream>();
    UbfWriter w(s);
    w.writeHeader();
    w.writeSingleObject(kIds[0], "abc", 3);
    w.enterObjectList(kLists[0]);
    w.writeSingleObject(kIds[1], "12345678", 8);
    if (variant > 0)
    {
        w.enterObjectList(kLists[1]);
        // The length is passed separately because these bytes begin with a zero, which would end a
        // C string at once.
        w.writeSingleObject(kIds[2], "\x00\x00\x80\x3f", 4);
        w.writeSingleObject(kIds[2], "zz", 2);
        w.exitObjectList();
    }
    if (variant > 1)
    {
        // The inner writer fills this window, so it must finish its own list before
        // exitSingleObject ends the outer object.
        auto window = w.enterSingleObject(kIds[2]);
        UbfWriter inner(window);
        inner.writeHeader();
        inner.enterObjectList(kLists[0]);
        inner.writeSingleObject(kIds[0], "in", 2);
        inner.exitObjectList();
        w.exitSingleObject();
    }
    w.exitObjectList();
    // A second, empty list with the same UUID gives walk's repeated search something to find.
    w.enterObjectList(kLists[0]);
    w.exitObjectList();
    return s->toVector();
}
} // namespace

extern "C" void velkFuzzSeeds(std::vector<std::vector<uint8_t>>* seeds)
{
    for (int v = 0; v < 3; ++v) seeds->push_back(build(v));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The limit of 1 MiB also keeps the cast of size to int below from overflowing.
    if (size > (1u << 20))
        return 0;
    auto stream = std::make_shared<velk::files::MemoryStream>(data, int(size));
    UbfReader r(stream);
    walk(r, 0);
    return 0;
}
