/*
 * Opens a RIFF or RF64 stream, finds its samples and turns the other chunks into properties and
 * anchors. openStream drives the passes in a fixed order: format record, ds64 sizes, data chunk,
 * metadata, acid, cue and sampler chunks, and last the number format. The passes start over from
 * offset 12 and take chunk sizes from the size table where it has an entry. Those that follow the
 * data chunk need m_dataStart and m_openEnded to know when to stop at data still being written.
 * Later, refreshOpenEnd extends the frame count as the file grows.
 */
#include "formats/WaveDecoder.h"
#include "formats/PcmCodecSupport.h"
#include "formats/ChunkIo.h"

#include "core/Localization.h"
#include "core/files/MappedStreams.h"
#include "formats/Id3Tags.h"
#include "formats/Metadata.h"
#include "formats/StringConversion.h"

#include <algorithm>
#include <climits>
#include <list>
#include <optional>
#include <unordered_map>
#include <cstring>
#include <string>

namespace velk::files
{
namespace
{
using riff::fourCC;
using namespace metadata;

constexpr uint32_t RiffId = fourCC("RIFF");
constexpr uint32_t Rf64Id = fourCC("RF64");
constexpr uint32_t WaveId = fourCC("WAVE");
constexpr uint32_t FmtId = fourCC("fmt ");
constexpr uint32_t Ds64Id = fourCC("ds64");
constexpr uint32_t DataId = fourCC("data");
constexpr uint32_t ListId = fourCC("LIST");
constexpr uint32_t InfoId = fourCC("INFO");
constexpr uint32_t AdtlId = fourCC("adtl");
constexpr uint32_t CueId = fourCC("cue ");
constexpr uint32_t SmplId = fourCC("smpl");
constexpr uint32_t AcidId = fourCC("acid");
constexpr uint32_t BextId = fourCC("bext");
constexpr uint32_t CartId = fourCC("cart");
constexpr uint32_t Id3Id = fourCC("ID3 ");
constexpr uint32_t Id3LowerId = fourCC("id3 ");
constexpr uint32_t LablId = fourCC("labl");
constexpr uint32_t LtxtId = fourCC("ltxt");

// Chunks kept for the writer are small; metadata lists larger than this are
// not read (they are not metadata).
constexpr uint64_t MaxPreservedChunk = 65535;
// Also the largest limit handed to readPayload, which casts its byte count to int; 16u << 20 is
// 16777216 and fits.
constexpr uint64_t MaxListPayload = 16u << 20;
constexpr uint64_t MaxFmtPayload = 4096;
// Size table entries read from a ds64 chunk.
constexpr uint32_t MaxSizeTableEntries = 4096;

using pcm::le16;
using pcm::le32;
using pcm::le64;

// A payload of odd size is followed by a pad byte that the size field does not count: 5 takes up 6
// bytes, 6 stays 6. Steps from chunk to chunk need this, or the walk lands one byte before the
// next header.
uint64_t padded(uint64_t size)
{
    return size + (size & 1);
}

// The bytes before the first zero byte of [data, data + size), as UTF-8:
// texts that are not UTF-8 were written in ISO-8859-1 and are converted.
std::string textUpToZero(const uint8_t* data, std::size_t size)
{
    // A field filled to its last byte has no terminator; memchr then gives null and the whole
    // width is the text.
    const auto* end = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    const std::size_t length = end != nullptr ? std::size_t(end - data) : size;
    std::string text(reinterpret_cast<const char*>(data), length);
    if (!StringConversion::isValidUTF8(text))
        return StringConversion::convertFromLatin1(data, length);
    return text;
}

// A fixed-width text field of a payload; false when it does not fit.
bool fixedText(const std::vector<uint8_t>& payload, std::size_t offset, std::size_t width, std::string& text)
{
    // On false the text keeps its old value. parseBext and parseCart reuse one string for several
    // fields, so they may set a property only on true.
    if (offset + width > payload.size())
        return false;
    text = textUpToZero(payload.data() + offset, width);
    return true;
}

// Tells a chunk header from sample bytes in openStream. The blank is accepted because ids such as
// "fmt " contain one; the zero bytes of silence fail at the first byte.
bool looksLikeChunkId(const uint8_t* id)
{
    for (int i = 0; i < 4; ++i)
        if (id[i] < 0x20 || id[i] > 0x7E)
            return false;
    return true;
}

} // namespace

WaveDecoder::WaveDecoder() = default;

WaveDecoder::~WaveDecoder() = default;

// In an RF64 file the 32-bit size field may hold just 0xFFFFFFFF, so an entry from the ds64 chunk
// takes precedence over it. Ids without an entry use the header's size.
uint64_t WaveDecoder::chunkSize(uint32_t id, uint32_t size32) const
{
    const auto entry = m_sizeTable.find(id);
    return entry != m_sizeTable.end() ? entry->second : uint64_t(size32);
}

// On false, size holds whatever the last header gave, so it must not be used; findChunk turns that
// case into 0.
bool WaveDecoder::locateChunk(uint32_t id, uint64_t& size)
{
    return pcm::walkChunks(*m_stream, m_stream->getLength(), 8, [&](const uint8_t* header, uint64_t& skip) {
        const uint32_t chunkId = le32(header);
        size = chunkSize(chunkId, le32(header + 4));
        if (chunkId == id)
            return pcm::ChunkStep::Found;
        // The data of a file that is still being written runs to its end.
        if (chunkId == DataId && m_openEnded && m_stream->getPosition() == m_dataStart)
            return pcm::ChunkStep::Stop;
        // An empty chunk is skipped like any other.
        skip = padded(size);
        return pcm::ChunkStep::Skip;
    });
}

// Suits chunks that are useless when empty. The data chunk is looked up with locateChunk instead,
// because a file with an empty one is valid.
uint64_t WaveDecoder::findChunk(uint32_t id)
{
    uint64_t size = 0;
    return locateChunk(id, size) ? size : 0;
}

std::vector<uint8_t> WaveDecoder::readPayload(uint64_t size, uint64_t limit)
{
    // A negative count sets no cap; the result of the read then decides how many bytes are kept.
    const long long remaining = m_stream->getRemaining();
    uint64_t count = std::min(size, limit);
    if (remaining >= 0)
        count = std::min(count, uint64_t(remaining));
    std::vector<uint8_t> bytes(static_cast<std::size_t>(count));
    const int got = count > 0 ? m_stream->read(bytes.data(), int(count)) : 0;
    // A short read shrinks the vector and a failed one empties it, so callers check the size of
    // the result rather than a status.
    bytes.resize(std::size_t(std::max(got, 0)));
    return bytes;
}

// The steps depend on each other: frame counts need m_blockAlign, and the metadata passes need the
// size table, m_dataStart and m_openEnded. A false return can leave members already changed.
bool WaveDecoder::openStream(std::shared_ptr<InputStream> stream)
{
    if (stream == nullptr)
        return false;
    m_stream = std::move(stream);
    m_position = 0;
    const long long length = m_stream->getLength();
    if (length <= 15)
        return false;

    uint8_t header[12];
    if (!m_stream->setPosition(0) || m_stream->read(header, 12) != 12)
        return false;
    // The file size at offset 4 is not looked at; the stream length and the chunk sizes decide.
    const uint32_t riffId = le32(header);
    if ((riffId != RiffId && riffId != Rf64Id) || le32(header + 8) != WaveId)
        return false;

    // Format record.
    if (!m_stream->setPosition(12))
        return false;
    const uint64_t fmtSize = findChunk(FmtId);
    if (fmtSize == 0)
        return false;
    m_fmt = readPayload(fmtSize, MaxFmtPayload);
    // 16 bytes reach the end of the bits per sample at offset 14. The extensible record needs 40:
    // these 16, 2 for the size of the extension and 22 of extension. pcm::riffNumberFormat gets a
    // bare pointer without a length, so both checks must come before chooseNumberFormat.
    if (m_fmt.size() < 16)
        return false;
    const uint16_t formatTag = le16(m_fmt.data());
    if (formatTag == riff::WaveFormatExtensible && m_fmt.size() < 40)
        return false;
    m_channels = le16(m_fmt.data() + 2);
    m_blockAlign = le16(m_fmt.data() + 12);
    // m_blockAlign divides the data size here and in refreshOpenEnd, so zero has to be refused.
    if (m_blockAlign == 0 || m_channels == 0 || !pcm::isAcceptedSampleRate(double(le32(m_fmt.data() + 4))))
        return false;
    m_format = audio::AudioFormat();
    m_format.createDefaultChannelMapping(m_channels);
    m_format.sampleRate = double(le32(m_fmt.data() + 4));

    // RF64 sizes, then the data chunk after them.
    uint64_t declaredData = 0;
    bool found = false;
    if (m_stream->setPosition(12))
    {
        // The search does not depend on the RF64 id: a ds64 chunk counts in a file marked RIFF
        // too.
        const uint64_t ds64Size = findChunk(Ds64Id);
        const long long ds64Start = m_stream->getPosition();
        // The first 28 bytes are three 64-bit values (file size, data size, sample count) and the
        // 32-bit length of the size table. Table entries of 12 bytes follow, a 4-byte id and a
        // 64-bit size.
        const std::vector<uint8_t> ds64 =
            ds64Size >= 28 ? readPayload(ds64Size, 28 + 12ull * MaxSizeTableEntries) : std::vector<uint8_t>();
        if (ds64.size() >= 28)
        {
            const uint32_t tableLength = le32(ds64.data() + 24);
            // The stated length is checked against the bytes read: a length of 3 in a 52-byte
            // payload yields 2 entries, because 28 + 12 * 2 = 52.
            for (uint32_t i = 0; i < tableLength && 28 + 12 * (std::size_t(i) + 1) <= ds64.size(); ++i)
            {
                const uint8_t* entry = ds64.data() + 28 + 12 * std::size_t(i);
                m_sizeTable[le32(entry)] = le64(entry + 4);
            }
            // Stored after the loop, so that the data size at offset 8 replaces a table entry for
            // the same id.
            m_sizeTable[DataId] = le64(ds64.data() + 8);
            const uint64_t afterDs64 = uint64_t(ds64Start) + padded(ds64Size);
            if (afterDs64 <= uint64_t(length) && m_stream->setPosition((long long)afterDs64))
                found = locateChunk(DataId, declaredData);
            // RF64 needs a data chunk behind the ds64 chunk. Without one the table is cleared, and
            // the search below starts over with the 32-bit sizes.
            m_rf64 = found;
            if (!found)
                m_sizeTable.clear();
        }
    }
    if (!found)
    {
        if (!m_stream->setPosition(12))
            return false;
        found = locateChunk(DataId, declaredData);
    }
    if (!found)
        return false;
    m_dataStart = m_stream->getPosition();

    // Sample data present now. A size that is not filled in yet (0, or all
    // ones in a plain RIFF file) reaches to the end of the file; a size past
    // the end of the file is clamped to what is there, and both grow when
    // the file does.
    const uint64_t present = uint64_t(std::max(0LL, length - m_dataStart));
    bool placeholder = false;
    if (declaredData == 0 && present > 0)
    {
        // An empty data chunk followed by another chunk is really empty.
        uint8_t next[8];
        // With 100 bytes present, a header of LIST and 92 counts as a following chunk, since 92 <=
        // 100 - 8; with 93 the bytes are taken for samples. The read moves the stream, which the
        // last seek of this method puts right.
        const bool chunkFollows = present >= 8 && m_stream->read(next, 8) == 8 && looksLikeChunkId(next)
                                  && uint64_t(le32(next + 4)) <= present - 8;
        placeholder = !chunkFollows;
    }
    else if (declaredData == 0)
        placeholder = true;
    // In an RF64 file the size comes from the ds64 chunk, where 0xFFFFFFFF is an ordinary 64-bit
    // value.
    if (!m_rf64 && declaredData == 0xFFFFFFFFu)
        placeholder = true;
    if (placeholder)
    {
        m_openEnded = true;
        m_dataLimit = -1;
        m_dataSize = present;
    }
    else if (declaredData > present)
    {
        m_openEnded = true;
        // Capped so that m_dataStart + m_dataLimit in refreshOpenEnd cannot overflow.
        m_dataLimit = (long long)std::min<uint64_t>(declaredData, uint64_t(LLONG_MAX) - uint64_t(m_dataStart));
        m_dataSize = present;
    }
    else
        m_dataSize = declaredData;
    // The frame count always follows the data size: a ds64 sample count of 0
    // or one that disagrees with the data is not trusted.
    m_numOfSourceSamples = (long long)(m_dataSize / m_blockAlign);

    parseMetaData();
    parseAcid();
    if (m_anchors != nullptr)
        readAnchors();

    if (!chooseNumberFormat())
        return false;
    setProperty(SampleNumberFormat, Variant(m_converter.getFormat()), true);
    m_position = 0;
    return m_stream->setPosition(m_dataStart);
}

// Hands the record to pcm::riffNumberFormat and the resulting format to the converter. A false
// result makes openStream refuse the file.
bool WaveDecoder::chooseNumberFormat()
{
    audio::NumberFormat format;
    if (!pcm::riffNumberFormat(m_fmt.data(), m_channels, m_blockAlign, m_converter, format))
        return false;
    if (le32(m_fmt.data() + 4) == 0)
        return false;
    m_converter.setFormat(format, false);
    return true;
}

// Walks the chunks once. The next position is computed from the header alone, so a branch may read
// as much or as little of a payload as it needs. ID3 values are collected apart and applied after
// the walk, because an INFO list may come later in the file than the tag.
void WaveDecoder::parseMetaData()
{
    UnknownDataChunks preserved;
    preserved.sourceFormat = 1;
    PropertyContainer fromId3;
    const long long length = m_stream->getLength();

    if (m_stream->setPosition(12))
        for (;;)
        {
            uint8_t header[8];
            if (m_stream->read(header, 8) != 8)
                break;
            const uint32_t id = le32(header);
            const uint64_t size = chunkSize(id, le32(header + 4));
            const long long payload = m_stream->getPosition();
            const uint64_t available = uint64_t(std::max(0LL, length - payload));

            switch (id)
            {
                case ListId:
                {
                    // This break leaves the switch and not the loop, so a list too short for its
                    // type is stepped over like other chunks.
                    if (size < 4 || available < 4)
                        break;
                    uint8_t type[4];
                    if (m_stream->read(type, 4) != 4)
                        break;
                    if (le32(type) == InfoId)
                    {
                        if (size >= 8 && size <= MaxListPayload)
                        {
                            // Back to the start of the payload: parseInfoList expects the 4 type
                            // bytes in front.
                            m_stream->setPosition(payload);
                            parseInfoList(readPayload(size, MaxListPayload));
                        }
                    }
                    else if (le32(type) != AdtlId && size <= MaxPreservedChunk && size <= available
                             && preserved.chunks.count("LIST") == 0)
                    {
                        // Kept with its type, so that the writer can put the list back whole. The
                        // map is keyed by chunk id and has room for one LIST, the first.
                        m_stream->setPosition(payload);
                        preserved.chunks["LIST"] = readPayload(size, MaxPreservedChunk);
                    }
                    break;
                }
                case Id3Id:
                case Id3LowerId:
                {
                    const uint64_t tagSize = std::min(size, available);
                    // The window confines the tag reader to this chunk. Its end is cut to the end
                    // of the file when the chunk claims more.
                    auto window = std::make_shared<MappedInputStream>(m_stream, payload, payload + (long long)tagSize);
                    ID3TagReader tag;
                    tag.parseV2(window);
                    // The first tag wins; INFO texts win over every tag.
                    for (const auto& [tagId, value] : tag.getValues())
                        if (!fromId3.hasProperty(tagId))
                            fromId3.setProperty(tagId, value, false);
                    break;
                }
                // 346 bytes reach the end of the time reference (338 + 8), the last field
                // parseBext reads; 2048 reach the end of the cart URL (1024 + 1024).
                case BextId: parseBext(readPayload(size, 346)); break;
                case CartId: parseCart(readPayload(size, 2048)); break;
                // These have passes of their own in openStream. They are listed to keep them out
                // of the default branch, or the writer could emit an acid, smpl or cue chunk
                // twice.
                case DataId:
                case Ds64Id:
                case FmtId:
                case AcidId:
                case SmplId:
                case CueId: break;
                default:
                {
                    const std::string key = riff::fourCCToString(id);
                    // A chunk is kept whole or not at all: one over 65535 bytes or cut off by the
                    // end of the file is dropped. Of several with the same id the first stays.
                    if (size <= MaxPreservedChunk && size <= available && preserved.chunks.count(key) == 0)
                        preserved.chunks[key] = readPayload(size, MaxPreservedChunk);
                    break;
                }
            }

            // The data of a file that is still being written runs to its end.
            if (id == DataId && m_openEnded && payload == m_dataStart)
                break;
            // A position equal to the length is allowed; the next header read then comes up short
            // and ends the walk.
            const uint64_t next = uint64_t(payload) + padded(size);
            if (next > uint64_t(length) || !m_stream->setPosition((long long)next))
                break;
        }

    for (const auto& [id, value] : fromId3.getValues())
        if (!hasProperty(id))
            setProperty(id, value, true);
    setProperty(PreservedChunks, Variant(std::move(preserved)), true);
}

// Expects the payload with the list type in its first 4 bytes. A sub-chunk that claims more than
// the rest of the list ends the parse, and the texts before it stay set.
void WaveDecoder::parseInfoList(const std::vector<uint8_t>& list)
{
    std::size_t offset = 4;
    while (offset + 4 <= list.size())
    {
        if (offset + 8 > list.size())
            break;
        const uint32_t subId = le32(list.data() + offset);
        const uint32_t subSize = le32(list.data() + offset + 4);
        const std::size_t text = offset + 8;
        if (uint64_t(subSize) > list.size() - text)
            break;
        // A negative result means that no property belongs to the id; the entry is skipped.
        const int property = pcm::riffInfoProperty(subId);
        if (property >= 0)
            setProperty(property, Variant(textUpToZero(list.data() + text, subSize)), true);
        offset = text + std::size_t(padded(subSize));
    }
}

// The fields stand on their own: a chunk cut off at 300 bytes still gives the description and the
// originator (up to 288), but not the reference, which ends at 320.
void WaveDecoder::parseBext(const std::vector<uint8_t>& payload)
{
    setProperty(HasBext, Variant(true), true);
    std::string text;
    if (fixedText(payload, 0, 256, text))
        setProperty(BextDescription, Variant(text), true);
    if (fixedText(payload, 256, 32, text))
        setProperty(BextOriginator, Variant(text), true);
    if (fixedText(payload, 288, 32, text))
        setProperty(BextOriginatorReference, Variant(text), true);
    if (fixedText(payload, 320, 10, text))
        setProperty(BextOriginationDate, Variant(text), true);
    if (fixedText(payload, 330, 8, text))
        setProperty(BextOriginationTime, Variant(text), true);
    if (payload.size() >= 346)
        setProperty(BextTimeReference, Variant((unsigned long long)le64(payload.data() + 338)), true);
}

// The offsets mirror the order in which WaveEncoder::writeCart writes the fields; a change to one
// needs the same change in the other.
void WaveDecoder::parseCart(const std::vector<uint8_t>& payload)
{
    setProperty(HasCart, Variant(true), true);
    struct Field
    {
        int property;
        std::size_t offset, width;
    };
    // From offset 4 to 488 the fields follow each other without gaps. The next 128 bytes, up to
    // 616, hold the id and version of the producing application and are not read.
    static constexpr Field fields[] = {
        {CartTitle, 4, 64},        {CartArtist, 68, 64},        {CartCutId, 132, 64},
        {CartClientId, 196, 64},   {CartCategory, 260, 64},     {CartClassification, 324, 64},
        {CartOutCue, 388, 64},     {CartStartDate, 452, 10},    {CartStartTime, 462, 8},
        {CartEndDate, 470, 10},    {CartEndTime, 480, 8},       {CartUserDefined, 616, 64},
    };
    std::string text;
    for (const Field& field : fields)
        if (fixedText(payload, field.offset, field.width, text))
            setProperty(field.property, Variant(text), true);
    for (int i = 0; i < NumberOfCartTimers; ++i)
    {
        // A timer is a 32-bit usage followed by a 32-bit value, so timer 2 starts at 684 + 16 =
        // 700. CartTimerUsage + i relies on consecutive property ids.
        const std::size_t offset = 684 + 8 * std::size_t(i);
        if (offset + 8 > payload.size())
            break;
        setProperty(CartTimerUsage + i, Variant((unsigned int)le32(payload.data() + offset)), true);
        setProperty(CartTimerValue + i, Variant((unsigned int)le32(payload.data() + offset + 4)), true);
    }
    if (fixedText(payload, 1024, 1024, text))
        setProperty(CartUrl, Variant(text), true);
}

// Reads the 24-byte record that WaveEncoder::writeAcid writes, so offsets and widths must stay in
// step. A shorter chunk sets none of the properties.
void WaveDecoder::parseAcid()
{
    if (!m_stream->setPosition(12))
        return;
    const uint64_t size = findChunk(AcidId);
    if (size < 24)
        return;
    const std::vector<uint8_t> acid = readPayload(size, 24);
    if (acid.size() < 24)
        return;
    setProperty(LoopKey, Variant(int(int32_t(le32(acid.data())))), true);
    setProperty(NumberOfBeats, Variant(int(int32_t(le32(acid.data() + 12)))), true);
    setProperty(MeterNumerator, Variant(int(int16_t(le16(acid.data() + 16)))), true);
    setProperty(MeterDenominator, Variant(int(int16_t(le16(acid.data() + 18)))), true);
    float tempo;
    // The four bytes are the bit pattern of a float, so they are copied and not converted.
    std::memcpy(&tempo, acid.data() + 20, 4);
    setProperty(Tempo, Variant(tempo), true);
}

// openStream calls this only when m_anchors is set; both passes add to it without a check.
void WaveDecoder::readAnchors()
{
    readCueAnchors();
    readSamplerLoops();
}

// Collects the cue points, finds the adtl list that names them and joins the two by cue id. Points
// with texts become anchors first, in the order of their first text; the rest follow as unnamed
// markers.
void WaveDecoder::readCueAnchors()
{
    if (!m_stream->setPosition(12))
        return;
    const uint64_t cueSize = findChunk(CueId);
    if (cueSize < 4)
        return;
    const long long cueStart = m_stream->getPosition();
    const std::vector<uint8_t> cue = readPayload(cueSize, MaxListPayload);
    if (cue.size() < 4)
        return;
    const uint32_t count = le32(cue.data());
    std::vector<CuePoint> points;
    // The first point of each id.
    std::unordered_map<uint32_t, std::size_t> pointOfId;
    // The stated count is cut to what the payload holds: 100 bytes give at most 4 points, since 4
    // + 24 * 4 = 100.
    for (uint32_t i = 0; i < count && 4 + 24 * (std::size_t(i) + 1) <= cue.size(); ++i)
    {
        const uint8_t* point = cue.data() + 4 + 24 * std::size_t(i);
        points.push_back({le32(point), le32(point + 20)});
        // emplace keeps an existing entry, so texts go to the first of several points with the
        // same id. The others become unnamed markers.
        pointOfId.emplace(points.back().id, points.size() - 1);
    }

    // The first adtl list after the cue chunk.
    std::vector<uint8_t> adtl;
    const long long length = m_stream->getLength();
    const uint64_t afterCue = uint64_t(cueStart) + padded(cueSize);
    if (afterCue <= uint64_t(length) && m_stream->setPosition((long long)afterCue))
        for (;;)
        {
            const uint64_t listSize = findChunk(ListId);
            if (listSize < 4)
                break;
            const long long listStart = m_stream->getPosition();
            uint8_t type[4];
            if (m_stream->read(type, 4) != 4)
                break;
            if (le32(type) == AdtlId)
            {
                m_stream->setPosition(listStart);
                adtl = readPayload(listSize, MaxListPayload);
                break;
            }
            const uint64_t next = uint64_t(listStart) + padded(listSize);
            if (next > uint64_t(length) || !m_stream->setPosition((long long)next))
                break;
        }

    // A point with a label is a marker; one with a region text (ltxt) is a
    // region, named by that text or else by its label. The first label and
    // the first region text of a point count.
    struct Texts
    {
        std::size_t point;
        std::optional<std::string> label;
        std::optional<std::pair<uint32_t, std::string>> region;
    };
    std::vector<Texts> labelled;
    std::unordered_map<uint32_t, std::size_t> labelledOfId;
    std::vector<bool> named(points.size(), false);
    std::size_t offset = 4;
    while (offset + 8 <= adtl.size())
    {
        const uint32_t subId = le32(adtl.data() + offset);
        const uint32_t subSize = le32(adtl.data() + offset + 4);
        const std::size_t body = offset + 8;
        if (uint64_t(subSize) > adtl.size() - body)
            break;
        const uint8_t* data = adtl.data() + body;
        // A label has the 4-byte point id before its text, a region text 20 bytes with the id and
        // the length in front. The minimum sizes keep the subtractions below from wrapping around.
        const bool isLabel = subId == LablId && subSize >= 4;
        const bool isRegion = subId == LtxtId && subSize >= 20;
        const auto point = isLabel || isRegion ? pointOfId.find(le32(data)) : pointOfId.end();
        if (point != pointOfId.end())
        {
            // The map value is an index into labelled and stays as it is when the id is known
            // already. A label and a region text of the same point thus meet in one Texts.
            auto [entry, added] = labelledOfId.emplace(point->first, labelled.size());
            if (added)
            {
                labelled.push_back({point->second, std::nullopt, std::nullopt});
                named[point->second] = true;
            }
            Texts& texts = labelled[entry->second];
            if (isLabel && !texts.label)
                texts.label = textUpToZero(data + 4, subSize - 4);
            else if (isRegion && !texts.region)
                texts.region = std::make_pair(le32(data + 4), textUpToZero(data + 20, subSize - 20));
        }
        offset = body + std::size_t(padded(subSize));
    }

    for (const Texts& texts : labelled)
    {
        const long long position = points[texts.point].sampleOffset;
        std::shared_ptr<Anchor> anchor;
        if (texts.region)
        {
            anchor = Anchor::create(AnchorType::Region, position, (long long)texts.region->first);
            // An empty region text gives way to the label; with neither, the name is empty.
            anchor->setName(!texts.region->second.empty() || !texts.label ? texts.region->second : *texts.label);
        }
        else
        {
            anchor = Anchor::create(AnchorType::Marker, position, 0);
            // An entry is added only for a label or a region text and takes it at once, so without
            // a region the label is present.
            anchor->setName(*texts.label);
        }
        m_anchors->addAnchor(anchor);
    }
    for (std::size_t i = 0; i < points.size(); ++i)
        if (!named[i])
            m_anchors->addAnchor(Anchor::create(AnchorType::Marker, points[i].sampleOffset, 0));
}

void WaveDecoder::readSamplerLoops()
{
    if (!m_stream->setPosition(12))
        return;
    const uint64_t size = findChunk(SmplId);
    if (size < 36)
        return;
    const std::vector<uint8_t> smpl = readPayload(size, MaxListPayload);
    if (smpl.size() < 36)
        return;
    setProperty(MidiKey, Variant(int(le32(smpl.data() + 12))), true);
    // The field is a fraction of a semitone in units of 2^-32, turned into cents: 0x80000000 gives
    // 2147483648 * 100 / 4294967296 = 50.
    setProperty(FineTuning, Variant(float(double(le32(smpl.data() + 16)) * 100.0 / 4294967296.0)), true);
    const uint32_t loops = le32(smpl.data() + 28);
    for (uint32_t i = 0; i < loops && 36 + 24 * (std::size_t(i) + 1) <= smpl.size(); ++i)
    {
        const uint8_t* loop = smpl.data() + 36 + 24 * std::size_t(i);
        const uint32_t start = le32(loop + 8);
        const uint32_t end = le32(loop + 12);
        // The end is the last frame of the loop.
        if (end < start)
            continue;
        // Start 100 and end 199 give 199 - 100 + 1 = 100 frames. Widening the end first keeps the
        // sum from wrapping in 32 bits.
        auto anchor = Anchor::create(AnchorType::SamplerLoop, start, (long long)end - start + 1);
        anchor->setName(localization::translate("Sampler loop ") + std::to_string(le32(loop)));
        anchor->setProperty(Anchor::PlayCount, Variant(int(le32(loop + 20))), true);
        m_anchors->addAnchor(anchor);
    }
}

// Raises the data size and the frame count but does not lower them. With the data at 44, 4-byte
// frames and a length of 1047, 1003 bytes are present and count as 250 frames; the incomplete one
// waits for the next call.
void WaveDecoder::refreshOpenEnd()
{
    if (!m_openEnded || m_stream == nullptr)
        return;
    long long end = m_stream->getLength();
    // A declared size is the ceiling, so that chunks written behind the data are not taken for
    // samples.
    if (m_dataLimit >= 0)
        end = std::min(end, m_dataStart + m_dataLimit);
    const uint64_t present = uint64_t(std::max(0LL, end - m_dataStart));
    if (present > m_dataSize)
    {
        m_dataSize = present;
        m_numOfSourceSamples = (long long)(m_dataSize / m_blockAlign);
    }
    // The declared bytes are all there; later calls return at once.
    if (m_dataLimit >= 0 && m_dataSize >= uint64_t(m_dataLimit))
        m_openEnded = false;
}

} // namespace velk::files
