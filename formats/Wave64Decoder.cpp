/*
 * Opens a Wave64 file by walking its GUID-named chunks and leaves the stream at the first sample.
 * openStream checks the file header, then finds the format record and the data chunk, and reads
 * the INFO list, bext and markers last. Each of these searches starts again right after the file
 * header, so it does not depend on where the previous one stopped. The helpers share the stream
 * position and m_length, which must be set before a chunk is located.
 */
#include "formats/Wave64Decoder.h"
#include "formats/PcmCodecSupport.h"
#include "formats/ChunkIo.h"

#include "formats/Metadata.h"
#include "formats/StringConversion.h"
#include "formats/WaveFormat.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace velk::files
{
namespace
{
using namespace metadata;
namespace guids = riff::wave64_guids;
using riff::wave64::ChunkHeaderSize;
using riff::wave64::FileHeaderSize;
using riff::wave64::paddedSize;

constexpr uint64_t MaxFmtPayload = 4096;
// 32 MiB, the limit passed for both the INFO list and the marker chunk.
constexpr uint64_t MaxListPayload = 32u << 20;
// The fixed fields up to the end of the time reference, 338 + 8 bytes.
constexpr uint64_t BextFieldsSize = 346;

using pcm::le16;
using pcm::le32;
using pcm::le64;
using pcm::bytesUpToZero;

} // namespace

Wave64Decoder::Wave64Decoder() = default;

Wave64Decoder::~Wave64Decoder() = default;

bool Wave64Decoder::locateChunk(const UUID& id, uint64_t& size)
{
    return pcm::walkChunks(*m_stream, m_length, ChunkHeaderSize, [&](const uint8_t* header, uint64_t& skip) {
        // The header is a 16-byte GUID followed by the 64-bit size, which counts the header too.
        const uint64_t chunkSize = le64(header + 16);
        const bool found = UUID::fromBytes(header) == id;
        // A data chunk whose size was never filled in (a recording that
        // did not finish) runs to the end of the file.
        if (found && chunkSize == 0 && id == guids::Data)
        {
            size = uint64_t(std::max(0LL, m_length - m_stream->getPosition()));
            return pcm::ChunkStep::Found;
        }
        // A size below the header would make the subtraction that follows wrap around to a huge
        // payload.
        if (chunkSize < ChunkHeaderSize)
            return pcm::ChunkStep::Stop;
        size = chunkSize - ChunkHeaderSize;
        if (found)
            return pcm::ChunkStep::Found;
        // Checked before rounding up, since a size close to the 64-bit maximum would wrap in
        // paddedSize. The chunk sought has already been accepted, so its size may exceed the file
        // and callers have to limit it.
        if (chunkSize > uint64_t(m_length))
            return pcm::ChunkStep::Stop;
        // Counted from the payload, as the header has been read: a chunk size of 30 is padded to
        // 32, so 8 bytes are skipped.
        skip = paddedSize(chunkSize) - ChunkHeaderSize;
        return pcm::ChunkStep::Skip;
    });
}

// Gives 0 both for a missing chunk and for an empty one; use locateChunk where the difference
// matters.
uint64_t Wave64Decoder::findNextChunk(const UUID& id)
{
    uint64_t size = 0;
    return locateChunk(id, size) ? size : 0;
}

std::vector<uint8_t> Wave64Decoder::readPayload(uint64_t size, uint64_t limit)
{
    return pcm::readPayload(*m_stream, m_length, size, limit);
}

bool Wave64Decoder::openStream(std::shared_ptr<InputStream> stream)
{
    if (stream == nullptr)
        return false;
    m_stream = std::move(stream);
    m_position = 0;
    m_length = m_stream->getLength();
    if (m_length < (long long)FileHeaderSize)
        return false;

    uint8_t header[FileHeaderSize];
    if (!m_stream->setPosition(0) || m_stream->read(header, int(FileHeaderSize)) != int(FileHeaderSize))
        return false;
    if (UUID::fromBytes(header) != guids::Riff || UUID::fromBytes(header + 24) != guids::Wave)
        return false;

    uint64_t fmtSize = 0;
    if (!m_stream->setPosition(FileHeaderSize) || !locateChunk(guids::Fmt, fmtSize))
        return false;
    m_fmt = readPayload(fmtSize, MaxFmtPayload);
    // A plain record needs 16 bytes; the extensible one needs 40, as its sub-format GUID ends
    // there.
    if (m_fmt.size() < 16 || (le16(m_fmt.data()) == riff::WaveFormatExtensible && m_fmt.size() < 40))
        return false;
    m_channels = le16(m_fmt.data() + 2);
    m_blockAlign = le16(m_fmt.data() + 12);
    const uint32_t rate = le32(m_fmt.data() + 4);
    if (m_channels == 0 || m_blockAlign == 0 || !pcm::isAcceptedSampleRate(double(rate)) || !chooseNumberFormat())
        return false;

    uint64_t dataSize = 0;
    if (!m_stream->setPosition(FileHeaderSize) || !locateChunk(guids::Data, dataSize))
        return false;
    // Valid only straight after locateChunk, which leaves the stream at the payload.
    m_dataStart = m_stream->getPosition();
    // A data chunk that reaches past the end of the file (cut short) holds
    // the frames present.
    const uint64_t present = std::min<uint64_t>(dataSize, uint64_t(std::max(0LL, m_length - m_dataStart)));
    // Rounds down, so an incomplete last frame is dropped: 1003 bytes with a block of 4 give 250
    // frames.
    m_numOfSourceSamples = (long long)(present / m_blockAlign);

    m_format = audio::AudioFormat();
    m_format.createDefaultChannelMapping(m_channels);
    m_format.sampleRate = double(rate);

    readInfoLists();
    readBext();
    if (m_anchors != nullptr)
        readMarkers();

    setProperty(SampleNumberFormat, Variant(m_converter.getFormat()), true);
    m_position = 0;
    // Reading the metadata moved the stream, so it has to return to the samples before decoding.
    return m_stream->setPosition(m_dataStart);
}

// Sets the converter from the format record; m_fmt, m_channels and m_blockAlign must be filled in
// first.
bool Wave64Decoder::chooseNumberFormat()
{
    audio::NumberFormat format;
    if (!pcm::riffNumberFormat(m_fmt.data(), m_channels, m_blockAlign, m_converter, format))
        return false;
    m_converter.setFormat(format, false);
    return true;
}

// Goes through the LIST chunks until one has the type INFO. Lists of other types are stepped over,
// and a missing or unreadable one ends the search without failing the open.
void Wave64Decoder::readInfoLists()
{
    if (!m_stream->setPosition(FileHeaderSize))
        return;
    for (;;)
    {
        uint64_t size = 0;
        if (!locateChunk(guids::List, size) || size < 4 || size > uint64_t(m_length))
            return;
        const long long payload = m_stream->getPosition();
        uint8_t type[4];
        if (m_stream->read(type, 4) != 4)
            return;
        if (le32(type) == riff::fourCC("INFO"))
        {
            // Back to the type, because parseInfoList expects it in the first 4 bytes.
            m_stream->setPosition(payload);
            parseInfoList(readPayload(size, MaxListPayload));
            return;
        }
        // From the header start plus the padded chunk size: a payload at 104 with 30 bytes has its
        // header at 80 and a chunk size of 54, padded to 56, so the next chunk is at 136.
        const uint64_t next = uint64_t(payload) - ChunkHeaderSize + paddedSize(size + ChunkHeaderSize);
        if (next > uint64_t(m_length) || !m_stream->setPosition((long long)next))
            return;
    }
}

void Wave64Decoder::parseInfoList(const std::vector<uint8_t>& list)
{
    std::size_t at = 4;
    // The size test comes first because list.size() - 8 would wrap for a shorter list.
    while (list.size() >= 8 && at <= list.size() - 8)
    {
        const uint32_t id = le32(list.data() + at);
        const uint32_t size = le32(list.data() + at + 4);
        const std::size_t text = at + 8;
        if (size > list.size() - text)
            break;
        const int property = pcm::riffInfoProperty(id);
        if (property >= 0)
            setProperty(property, Variant(bytesUpToZero(list.data() + text, size)), true);
        at = text + size;
        // Sub-chunks follow each other with or without the pad byte of RIFF
        // lists; an id never starts with a zero byte.
        if ((size & 1) != 0 && at < list.size() && list[at] == 0)
            ++at;
    }
}

// Takes the text fields at fixed offsets. A field that does not fit completely in the bytes read
// is left out, while HasBext is set even for a short chunk.
void Wave64Decoder::readBext()
{
    uint64_t size = 0;
    if (!m_stream->setPosition(FileHeaderSize) || !locateChunk(guids::Bext, size))
        return;
    const std::vector<uint8_t> bext = readPayload(size, BextFieldsSize);
    setProperty(HasBext, Variant(true), true);
    struct Field
    {
        int property;
        std::size_t offset, width;
    };
    static constexpr Field fields[] = {{BextDescription, 0, 256},
                                       {BextOriginator, 256, 32},
                                       {BextOriginatorReference, 288, 32},
                                       {BextOriginationDate, 320, 10},
                                       {BextOriginationTime, 330, 8}};
    for (const Field& field : fields)
        if (field.offset + field.width <= bext.size())
            setProperty(field.property, Variant(bytesUpToZero(bext.data() + field.offset, field.width)), true);
    if (bext.size() >= BextFieldsSize)
        setProperty(BextTimeReference, Variant((unsigned long long)le64(bext.data() + 338)), true);
}

void Wave64Decoder::readMarkers()
{
    uint64_t size = 0;
    if (!m_stream->setPosition(FileHeaderSize) || !locateChunk(guids::Marker, size))
        return;
    const std::vector<uint8_t> chunk = readPayload(size, MaxListPayload);
    if (chunk.size() < 4)
        return;
    // A negative count runs no iteration. A count larger than the chunk holds ends when fewer than
    // 32 bytes remain.
    const auto count = int32_t(le32(chunk.data()));
    std::size_t at = 4;
    for (int32_t i = 0; i < count && chunk.size() - at >= 32; ++i)
    {
        const auto position = (long long)le64(chunk.data() + at + 8);
        const auto length = (long long)le64(chunk.data() + at + 16);
        const uint64_t nameSize = le64(chunk.data() + at + 24);
        at += 32;
        // Keeps at within the chunk, so the unsigned subtraction in the loop condition cannot
        // wrap.
        if (nameSize > chunk.size() - at)
            break;
        // The name size is in bytes: 12 bytes give 6 units. A terminating zero among them ends the
        // name in convertFromUTF16.
        std::u16string units(std::size_t(nameSize / 2), u'\0');
        for (std::size_t u = 0; u < units.size(); ++u)
            units[u] = char16_t(le16(chunk.data() + at + 2 * u));
        at += std::size_t(nameSize);
        // Skipped only after at has passed the name, so that the next entry is read from its own
        // start.
        if (position < 0)
            continue;
        auto anchor = length > 0 ? Anchor::create(AnchorType::Region, position, length)
                                 : Anchor::create(AnchorType::Marker, position, 0);
        anchor->setName(StringConversion::convertFromUTF16(units));
        m_anchors->addAnchor(anchor);
    }
}

} // namespace velk::files
