/*
 * Walks a container by keeping a scope (a start and a length in absolute stream positions) and a
 * cursor that stands on an object's header. Searches hop from header to header using the stored
 * sizes; entering a list pushes the enclosing scope and narrows the current one to the list's
 * members, and exiting pops it. seekToObject leaves the stream at the payload while the cursor
 * stays on the header, so payload reads must follow it directly and skipObject then moves on. The
 * cursor, not the stream position, decides where the next search begins.
 */
#include "core/files/UBFReader.h"

#include "core/files/MappedStreams.h"

#include <algorithm>
#include <climits>

namespace velk::files
{

// m_validHeader is set last: each early return leaves an empty scope and a flag that keeps the
// searches from touching a null stream. For a 100-byte container the scope starts at 4, has length
// 96 and ends at 100.
UbfReader::UbfReader(std::shared_ptr<InputStream> stream) : m_stream(std::move(stream))
{
    if (m_stream == nullptr || !m_stream->setPosition(0))
        return;
    uint8_t head[ubf::headerSize];
    if (!m_stream->readFully(head, ubf::headerSize) || !std::equal(head, head + ubf::headerSize, ubf::header))
        return;
    const long long length = m_stream->getLength();
    if (length < ubf::headerSize)
        return;
    m_validHeader = true;
    m_scopeStart = ubf::headerSize;
    m_scopeLength = length - ubf::headerSize;
    m_cursor = m_scopeStart;
}

// On success the stream stands just behind the 24 header bytes, at the payload. The limits are
// compared by subtraction because adding a huge stored size to position could overflow. In a scope
// from 4 to 100, an object at 4 may have a size of at most 100 - 4 - 24 = 72.
bool UbfReader::readObjectHeader(long long position, velk::UUID& id, long long& size)
{
    const long long scopeEnd = getScopeEnd();
    if (position < m_scopeStart || position > scopeEnd - ubf::objectHeaderSize)
        return false;
    uint8_t head[ubf::objectHeaderSize];
    if (!m_stream->setPosition(position) || !m_stream->readFully(head, ubf::objectHeaderSize))
        return false;
    id = velk::UUID::fromBytes(head);
    size = detail::fromLittleEndian<int64_t>(head + 16);
    // Negative, or ending past the scope: corrupt, and nothing after it in
    // this scope can be located.
    return size >= 0 && size <= scopeEnd - position - ubf::objectHeaderSize;
}

// Without fromStart the search begins on the object under the cursor, so repeating a successful
// call finds the same object again; call skipObject in between to reach the next match.
long long UbfReader::seekToObject(const velk::UUID& id, bool fromStart)
{
    if (!m_validHeader)
        return 0;
    if (fromStart)
        m_cursor = m_scopeStart;
    m_stream->setPosition(m_cursor);
    const long long scopeEnd = getScopeEnd();
    while (m_cursor < scopeEnd)
    {
        velk::UUID found = velk::stock_uuids::emptyUUID;
        long long size = 0;
        if (!readObjectHeader(m_cursor, found, size))
        {
            // The cursor stays on the bad header, since no later object can be located without a
            // valid size.
            m_corrupt = true;
            return 0;
        }
        if (found == id)
            return size; // the stream stands at the payload, the cursor at the object
        // Each step advances by at least the 24 header bytes, even for an empty payload, so the
        // loop ends.
        m_cursor += ubf::objectHeaderSize + size;
        m_stream->setPosition(m_cursor);
    }
    return 0;
}

// Reads the header at the cursor again, so it works however much of the payload has been consumed.
void UbfReader::skipObject()
{
    if (!m_validHeader)
        return;
    velk::UUID found = velk::stock_uuids::emptyUUID;
    long long size = 0;
    if (readObjectHeader(m_cursor, found, size))
        m_cursor += ubf::objectHeaderSize + size;
    else
    {
        // A failed header read exactly at the scope end is the normal end and is not marked as
        // corruption.
        m_corrupt = m_corrupt || m_cursor < getScopeEnd();
        m_cursor = getScopeEnd();
    }
    m_stream->setPosition(m_cursor);
}

void UbfReader::rewindToScopeStart()
{
    m_cursor = m_scopeStart;
    if (m_stream != nullptr)
        m_stream->setPosition(m_cursor);
}

int UbfReader::enterObjectList(const velk::UUID& listId, bool fromStart)
{
    bool first = true;
    while (m_validHeader)
    {
        // Only the first pass may restart at the scope start; doing so again would find the same
        // non-matching list forever.
        const long long size = seekToObject(ubf::objectListId, first && fromStart);
        first = false;
        if (size <= 0)
            break;
        const long long listEnd = m_cursor + ubf::objectHeaderSize + size;
        uint8_t head[ubf::listHeaderSize];
        if (size >= ubf::listHeaderSize && m_stream->readFully(head, ubf::listHeaderSize)
            && velk::UUID::fromBytes(head) == listId)
        {
            int32_t count = detail::fromLittleEndian<int32_t>(head + 16);
            // Every member takes at least an object header.
            const long long room = (size - ubf::listHeaderSize) / ubf::objectHeaderSize;
            // The stored count is only a claim. A list payload of 92 bytes leaves 72 after the
            // list header, room for 3 object headers, so a stored 1000 becomes 3 and a negative
            // count becomes 0.
            count = int32_t(std::clamp<long long>(count, 0, std::min<long long>(room, INT32_MAX)));
            // The saved cursor is the list's end, so exitObjectList resumes behind the list
            // wherever the member searches stopped.
            m_savedScopes.push_back({ m_scopeStart, m_scopeLength, listEnd });
            m_scopeStart = listEnd - size + ubf::listHeaderSize;
            m_scopeLength = size - ubf::listHeaderSize;
            m_cursor = m_scopeStart;
            m_stream->setPosition(m_cursor);
            return count;
        }
        // Another list (or one too small to be a list): step over it.
        if (size < ubf::listHeaderSize)
            m_corrupt = true;
        m_cursor = listEnd;
        m_stream->setPosition(m_cursor);
        if (m_cursor >= getScopeEnd())
            break;
    }
    // Saved even though no list was entered, so the caller's exitObjectList has an entry to pop.
    m_savedScopes.push_back({ m_scopeStart, m_scopeLength, getScopeEnd() });
    rewindToScopeStart();
    return 0;
}

void UbfReader::exitObjectList()
{
    if (m_savedScopes.empty())
        return;
    const Scope s = m_savedScopes.back();
    m_savedScopes.pop_back();
    m_scopeStart = s.start;
    m_scopeLength = s.length;
    m_cursor = s.cursor;
    if (m_stream != nullptr)
        m_stream->setPosition(m_cursor);
}

bool UbfReader::readPayload(long long size, std::vector<uint8_t>& bytes)
{
    bytes.clear();
    // The size was checked against the scope, which lies inside the stream.
    return m_stream->readBytes(bytes, size);
}

template <typename T>
bool UbfReader::readProperty(velk::PropertyContainer* properties, int id, const velk::UUID& uuid)
{
    // Searching from the scope start makes the stored order of properties irrelevant.
    const long long size = seekToObject(uuid, true);
    if (size <= 0)
    {
        rewindToScopeStart();
        return false;
    }
    std::vector<uint8_t> bytes;
    if (!readPayload(size, bytes))
    {
        rewindToScopeStart();
        return false;
    }
    // The variant holds a T before the bytes are decoded, which sets the type to be read.
    Variant value { T {} };
    value.fromBinary(bytes);
    // With a null map the object is still read and skipped, and the result is true.
    if (properties != nullptr)
        properties->setProperty(id, value, true);
    skipObject();
    return true;
}

// The template body lives in this file, so other files can link just these types. A new one needs
// a line here and a matching extern declaration in the header.
template bool UbfReader::readProperty<std::string>(velk::PropertyContainer*, int, const velk::UUID&);
template bool UbfReader::readProperty<long long>(velk::PropertyContainer*, int, const velk::UUID&);
template bool UbfReader::readProperty<float>(velk::PropertyContainer*, int, const velk::UUID&);

void UbfReader::readProperties(velk::PropertyContainer* properties, const ubf::PropertyIds& ids)
{
    if (properties == nullptr)
        return;
    for (const auto& [id, uuid] : ids)
    {
        const long long size = seekToObject(uuid, true);
        if (size <= 0)
        {
            rewindToScopeStart();
            continue;
        }
        // Checked first because the bytes are decoded into the map's existing value, whose type
        // they must fit.
        if (properties->hasProperty(id))
        {
            std::vector<uint8_t> bytes;
            if (readPayload(size, bytes))
                properties->getVariant(id).fromBinary(bytes);
        }
        skipObject();
    }
}

// The window is placed from the cursor, so open it before skipObject moves on. A negative size
// gives an empty window, and the end is held to the scope.
std::shared_ptr<InputStream> UbfReader::openPayload(long long size) const
{
    const long long start = m_cursor + ubf::objectHeaderSize;
    const long long end = std::min(start + std::max(0LL, size), getScopeEnd());
    return std::make_shared<MappedInputStream>(m_stream, start, end);
}

} // namespace velk::files
