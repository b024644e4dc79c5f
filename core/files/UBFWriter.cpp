/*
 * Writes objects front to back with zeroed sizes and counts, then seeks back to fill them in when
 * each object closes. m_openObjects is the stack of payload starts used for the patches, while
 * m_savedCounts holds the item counts of the levels around the open lists. Enter and exit calls
 * must therefore nest strictly, and the stream must stand at the end of the payload when an exit
 * is called.
 */
#include "core/files/UBFWriter.h"

#include "core/files/MappedStreams.h"

namespace velk::files
{

UbfWriter::UbfWriter(std::shared_ptr<OutputStream> stream) : m_stream(std::move(stream)) {}

// UbfReader looks for these bytes at stream position 0, so call this before the first object.
bool UbfWriter::writeHeader()
{
    if (m_stream == nullptr || !m_stream->writeFully(ubf::header, ubf::headerSize))
    {
        m_failed = true;
        return false;
    }
    return true;
}

bool UbfWriter::openObject(const velk::UUID& id)
{
    if (m_stream == nullptr)
    {
        m_failed = true;
        // Pushed even without a stream, so getOpenDepth still counts the object.
        m_openObjects.push_back(0);
        return false;
    }
    // Bytes 16 to 23 stay zero as the size placeholder until closeObject patches them.
    uint8_t head[ubf::objectHeaderSize] = {};
    id.copyBytesTo(head);
    if (!m_stream->writeFully(head, ubf::objectHeaderSize))
        m_failed = true;
    m_openObjects.push_back(m_stream->getPosition());
    return true;
}

std::shared_ptr<OutputStream> UbfWriter::enterSingleObject(const velk::UUID& id)
{
    if (!openObject(id))
        return nullptr;
    return std::make_shared<MappedOutputStream>(m_stream, m_openObjects.back());
}

// Leaves the stream behind the patched bytes; callers must seek back to the object's end before
// writing on.
bool UbfWriter::writeAt(long long position, const void* data, int count)
{
    if (!m_stream->setPosition(position) || !m_stream->writeFully(data, count))
    {
        m_failed = true;
        return false;
    }
    return true;
}

bool UbfWriter::closeObject(long long& start, long long& end)
{
    if (m_openObjects.empty() || m_stream == nullptr)
    {
        m_failed = true;
        return false;
    }
    // The current position is taken as the end of the payload. An object whose header starts at 4
    // has its payload at 28; after 10 bytes the end is 38, and the size 10 is written at 28 - 8 =
    // 20.
    end = m_stream->getPosition();
    start = m_openObjects.back();
    m_openObjects.pop_back();
    uint8_t size[8];
    detail::toLittleEndian<int64_t>(end - start, size);
    return writeAt(start - 8, size, 8);
}

bool UbfWriter::exitSingleObject()
{
    long long start = 0, end = 0;
    bool ok = closeObject(start, end);
    ok = ok && m_stream->setPosition(end);
    if (!ok)
        m_failed = true;
    ++m_itemCount;
    return ok;
}

bool UbfWriter::writeSingleObject(const velk::UUID& id, const void* data, int count)
{
    openObject(id);
    // With count 0 nothing is written, so data may be null.
    if (m_stream == nullptr || (count > 0 && !m_stream->writeFully(data, count)))
    {
        m_failed = true;
        return false;
    }
    return exitSingleObject();
}

bool UbfWriter::enterObjectList(const velk::UUID& listId)
{
    // The enclosing level's count is set aside so that m_itemCount can count this list's members
    // from 0.
    m_savedCounts.push_back(m_itemCount);
    m_itemCount = 0;
    openObject(ubf::objectListId);
    if (m_stream == nullptr)
        return false;
    uint8_t head[ubf::listHeaderSize] = {};
    listId.copyBytesTo(head);
    if (!m_stream->writeFully(head, ubf::listHeaderSize))
    {
        m_failed = true;
        return false;
    }
    return true;
}

bool UbfWriter::exitObjectList()
{
    if (m_savedCounts.empty())
    {
        m_failed = true;
        return false;
    }
    long long start = 0, end = 0;
    bool ok = closeObject(start, end);
    if (ok)
    {
        uint8_t count[4];
        detail::toLittleEndian<int32_t>(m_itemCount, count);
        // The count follows the 16-byte list UUID at the start of the payload. Seeking back to end
        // lets the next object follow the list instead of overwriting it.
        ok = writeAt(start + 16, count, 4) && m_stream->setPosition(end);
    }
    if (!ok)
        m_failed = true;
    // The list is itself one item of the enclosing level: with 2 items before it, the count
    // continues at 3, however many members the list had.
    m_itemCount = m_savedCounts.back() + 1;
    m_savedCounts.pop_back();
    return ok;
}

bool UbfWriter::writeProperties(const velk::PropertyContainer* properties, const ubf::PropertyIds& ids)
{
    if (properties == nullptr)
        return true;
    for (const auto& [id, uuid] : ids)
    {
        const auto stored = properties->getValues().find(id);
        if (stored == properties->getValues().end())
            continue;
        const std::vector<uint8_t> bytes = stored->second.toBinary();
        // writeSingleObject takes an int count, so a larger value is refused before the cast could
        // change it.
        if (bytes.size() > size_t(INT32_MAX))
        {
            m_failed = true;
            return false;
        }
        if (!writeSingleObject(uuid, bytes.data(), int(bytes.size())))
            return false;
    }
    return true;
}

} // namespace velk::files
