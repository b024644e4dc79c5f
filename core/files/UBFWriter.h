#pragma once

// The object container: a 4-byte header ("UBRF") and a tree of objects, each
// a 16-byte UUID, a signed 64-bit little-endian payload size and the payload.
// An object list is an object tagged with ubf::objectListId whose payload is
// the list's own UUID, a 32-bit item count and the member objects. Property
// maps are stored as one object per property, holding the value's byte form.

#include "core/PropertyContainer.h"
#include "core/UUID.h"
#include "core/files/Streams.h"

#include <cstdint>
#include <list>
#include <memory>
#include <utility>
#include <vector>

namespace velk::files
{

namespace ubf
{
// The container's first four bytes.
inline constexpr uint8_t header[4] = { 0x55, 0x42, 0x52, 0x46 }; // "UBRF"
inline constexpr int headerSize = 4;
// Bytes in front of every payload: the UUID and the size.
inline constexpr int objectHeaderSize = 24;
// Bytes in front of a list's members inside its payload: its UUID and count.
inline constexpr int listHeaderSize = 20;
// The tag of every object list.
inline constexpr velk::UUID objectListId =
    velk::UUID::fromBytes({ 0x3F, 0x02, 0xD5, 0x3C, 0xD9, 0xE5, 0x76, 0x45, 0x90, 0x1F, 0x92, 0x11, 0xE7, 0x7F, 0x72, 0x73 });

// (property id, object UUID) pairs naming the properties of a property set.
using PropertyIds = std::list<std::pair<int, velk::UUID>>;
} // namespace ubf

// Writes a container to a seekable stream (sizes and counts are patched once
// each object is closed). The user writes ubf::header through the stream
// before the first object. Every enter is closed by its exit, innermost first.
//
// Write failures are sticky: once a write or a patch fails, hasFailed() stays
// true, so the owner of a whole document can report one result.
class UbfWriter
{
public:
    explicit UbfWriter(std::shared_ptr<OutputStream> stream);

    // Writes the object's UUID and a size placeholder and returns a window
    // whose position 0 is the payload start. The payload may be written
    // through the window or through the writer's stream.
    std::shared_ptr<OutputStream> enterSingleObject(const velk::UUID& id);
    // Closes the innermost open single object: patches its size. False when
    // none is open or the patch could not be written.
    bool exitSingleObject();
    // One whole object. False on a short write; the object then stays open.
    bool writeSingleObject(const velk::UUID& id, const void* data, int count);

    // Opens a list with the given UUID. False only when its header could not
    // be written.
    bool enterObjectList(const velk::UUID& listId);
    // Closes the innermost open list: patches size and item count.
    bool exitObjectList();

    // One object per property the map holds, in list order; ids the map does
    // not hold write nothing. Stops at the first failed write (false).
    bool writeProperties(const velk::PropertyContainer* properties, const ubf::PropertyIds& ids);

    // Writes ubf::header at the current position.
    bool writeHeader();

    const std::shared_ptr<OutputStream>& getStream() const { return m_stream; }
    bool hasFailed() const { return m_failed; }
    // Objects and lists still open.
    int getOpenDepth() const { return int(m_openObjects.size()); }

private:
    // Writes an object header and opens it, without a window stream.
    bool openObject(const velk::UUID& id);
    bool writeAt(long long position, const void* data, int count);
    bool closeObject(long long& start, long long& end);

    std::shared_ptr<OutputStream> m_stream;
    std::vector<long long> m_openObjects; // payload start of each open object
    std::vector<int32_t> m_savedCounts;   // item counts of the enclosing levels
    int32_t m_itemCount = 0;              // objects completed at the current level
    bool m_failed = false;
};

} // namespace velk::files
