/*
 * Builds the typed and all-or-nothing helpers on top of the virtual read and write. On the input
 * side everything passes through readFully, which turns short reads into a zeroed tail and false;
 * readBytes and readString first ask getRemaining whether a stored length is plausible before
 * allocating for it. On the output side everything passes through writeFully, which treats a short
 * write as failure.
 */
#include "core/files/Streams.h"

#include <algorithm>
#include <climits>

namespace velk::files
{

namespace
{
// Streams of unknown length are read in chunks of this size, so a forged
// length costs at most one chunk beyond the bytes that really arrive.
constexpr int unknownLengthChunk = 1 << 16;
} // namespace

// Repeats read until count bytes have arrived, since one call may deliver fewer. If 8 bytes are
// wanted and the stream gives 5 and then 0, bytes 5 to 7 are zeroed and the result is false. A
// negative count fails without touching the buffer.
bool InputStream::readFully(void* buffer, int count)
{
    if (count <= 0)
        return count == 0;
    auto* bytes = static_cast<uint8_t*>(buffer);
    int done = 0;
    while (done < count)
    {
        const int n = read(bytes + done, count - done);
        // A result larger than what was asked for is treated like a failed read, so done never
        // passes count and the memset size stays positive.
        if (n <= 0 || n > count - done)
            break;
        done += n;
    }
    if (done < count)
    {
        std::memset(bytes + done, 0, size_t(count - done));
        return false;
    }
    return true;
}

// The result -1 means unknown and 0 means at the end; callers choose between an up-front check and
// chunked reading by its sign.
long long InputStream::getRemaining() const
{
    if (!canSeek())
        return -1;
    const long long length = getLength();
    const long long position = getPosition();
    if (length < 0 || position < 0)
        return -1;
    return std::max(0LL, length - position);
}

bool InputStream::readValue(bool& value)
{
    uint8_t byte = 0;
    const bool ok = readFully(&byte, 1);
    // After a failed read the byte is 0, so value becomes false.
    value = byte != 0;
    return ok;
}

bool InputStream::readBytes(std::vector<uint8_t>& out, long long count)
{
    if (count < 0)
        return false;
    if (count == 0)
        return true;
    const size_t oldSize = out.size();
    const long long remaining = getRemaining();
    if (remaining >= 0)
    {
        // Checked before resizing, so an oversized count is refused without allocating.
        if (count > remaining)
            return false;
        out.resize(oldSize + size_t(count));
        size_t done = 0;
        while (done < size_t(count))
        {
            // readFully counts in int, so a larger request is split.
            const int chunk = int(std::min<long long>(count - (long long)done, INT_MAX));
            if (!readFully(out.data() + oldSize + done, chunk))
            {
                out.resize(oldSize);
                return false;
            }
            done += size_t(chunk);
        }
        return true;
    }
    // Unknown length: grow only as bytes arrive.
    long long done = 0;
    while (done < count)
    {
        // A count of 150000 arrives as chunks of 65536, 65536 and 18928; out grows before each one
        // and is cut back to its old size if one falls short.
        const int chunk = int(std::min<long long>(count - done, unknownLengthChunk));
        out.resize(oldSize + size_t(done) + size_t(chunk));
        if (!readFully(out.data() + oldSize + done, chunk))
        {
            out.resize(oldSize);
            return false;
        }
        done += chunk;
    }
    return true;
}

bool InputStream::readString(std::string& out)
{
    out.clear();
    int32_t length = 0;
    if (!readValue(length) || length < 0)
        return false;
    if (length == 0)
        return true;
    // Taken after the length prefix was consumed, so it covers just the bytes that can belong to
    // the text.
    const long long remaining = getRemaining();
    if (remaining >= 0)
    {
        if (length > remaining)
            return false;
        out.resize(size_t(length));
        if (!readFully(out.data(), length))
        {
            out.clear();
            return false;
        }
        return true;
    }
    int done = 0;
    while (done < length)
    {
        const int chunk = std::min(length - done, unknownLengthChunk);
        out.resize(size_t(done) + size_t(chunk));
        if (!readFully(out.data() + done, chunk))
        {
            out.clear();
            return false;
        }
        done += chunk;
    }
    return true;
}

// The success flag is dropped here: a stored empty string and a failed read look the same. Use the
// other overload where that matters.
std::string InputStream::readString()
{
    std::string text;
    readString(text);
    return text;
}

bool OutputStream::writeFully(const void* data, int count)
{
    if (count < 0)
        return false;
    // Zero bytes succeed without calling write, so data may be null here.
    if (count == 0)
        return true;
    return write(data, count) == count;
}

bool OutputStream::writeValue(bool value)
{
    const uint8_t byte = value ? 1 : 0;
    return writeFully(&byte, 1);
}

bool OutputStream::writeString(const std::string& text)
{
    // Tested before the prefix goes out, so a string that is too long writes nothing.
    if (text.size() > size_t(INT32_MAX))
        return false;
    const int32_t length = int32_t(text.size());
    return writeValue(length) && writeFully(text.data(), length);
}

} // namespace velk::files
