/*
 * Parses a FORM file into an audio format, a sample data range, metadata properties and anchors.
 * openStream checks the FORM header and then runs the readers in a fixed order: the format first,
 * because judging the marker layout needs the frame count, then texts, markers and the application
 * chunk. The readers share m_stream and look chunks up through locateChunk, which walks from the
 * current stream position, so a search of the whole file has to start at offset 12. Only a bad
 * header, COMM or SSND refuses the file; missing texts, markers or application data are skipped.
 */
#include "formats/AiffDecoder.h"
#include "formats/PcmCodecSupport.h"
#include "formats/ChunkIo.h"

#include "formats/Metadata.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace velk::files
{
namespace
{
using namespace metadata;
using aiff::be16;
using aiff::be32;
using aiff::ChunkSpecifier;

// Texts and lists larger than this are not metadata; they are not read.
constexpr uint64_t MaxTextPayload = 1u << 20;
constexpr uint64_t MaxListPayload = 32u << 20;
// COMM fields read: 18 bytes, the compression type and its name.
constexpr uint64_t MaxCommPayload = 18 + 4 + 256;

using pcm::bytesUpToZero;

struct MarkerRecord
{
    int id;
    uint32_t position;
    std::string name;
};

// `complete` is true only when as many markers were read as the count announced. `consumed` is the
// offset where reading stopped, which readMarkers compares with the chunk size to judge the
// layout.
struct MarkerList
{
    std::vector<MarkerRecord> markers;
    bool complete = false;
    std::size_t consumed = 0;
};

// The markers of a MARK payload. Names are pascal strings padded to an even
// total length; `evenTotal` false reads the layout that pads odd counts
// instead (files of older versions of this system).
MarkerList parseMarkers(const std::vector<uint8_t>& mark, bool evenTotal)
{
    MarkerList list;
    if (mark.size() < 2)
        return list;
    const unsigned count = be16(mark.data());
    std::size_t at = 2;
    for (unsigned i = 0; i < count; ++i)
    {
        // The fixed part of a marker is 7 bytes: id (2), position (4) and name length (1). `at`
        // never passes mark.size(), so the subtraction cannot wrap. On a short chunk the markers
        // read so far are returned with `complete` still false.
        if (mark.size() - at < 7)
        {
            list.consumed = at;
            return list;
        }
        // Ids are signed 16-bit values. readApplication converts the ids of its region records the
        // same way, so that both sides find the same map key.
        const int id = int16_t(be16(mark.data() + at));
        const uint32_t position = be32(mark.data() + at + 2);
        const std::size_t length = mark[at + 6];
        // The two layouts differ for every name. A name of 4 bytes gets a pad in the standard
        // layout (1 + 4 is odd) and none in the older one; a name of 5 bytes is the reverse.
        // Reading with the wrong rule shifts the markers that follow by one byte.
        const bool pad = evenTotal ? length % 2 == 0 : length % 2 == 1;
        const std::size_t stored = length + (pad ? 1 : 0);
        if (mark.size() - at - 7 < length)
        {
            list.consumed = at;
            return list;
        }
        list.markers.push_back({id, position, std::string(reinterpret_cast<const char*>(mark.data() + at + 7), length)});
        // A missing pad byte at the very end is tolerated.
        at = std::min(mark.size(), at + 7 + stored);
    }
    list.complete = true;
    list.consumed = at;
    return list;
}
} // namespace

AiffDecoder::AiffDecoder() = default;

AiffDecoder::~AiffDecoder() = default;

// The callback stores the size of each chunk it passes, not just the wanted one. After a false
// result `size` may therefore hold the size of some other chunk and must not be used.
bool AiffDecoder::locateChunk(const ChunkSpecifier& id, uint32_t& size)
{
    return pcm::walkChunks(*m_stream, m_length, 8, [&](const uint8_t* header, uint64_t& skip) {
        size = be32(header + 4);
        if (ChunkSpecifier::fromBytes(header) == id)
            return pcm::ChunkStep::Found;
        // Odd payloads are followed by a pad byte that the size does not count: size 5 skips 6
        // bytes. The sum is made in 64 bits so that size 0xFFFFFFFF does not wrap to 0.
        skip = uint64_t(size) + (size & 1);
        return pcm::ChunkStep::Skip;
    });
}

uint32_t AiffDecoder::findNextChunk(const ChunkSpecifier& id)
{
    uint32_t size = 0;
    return locateChunk(id, size) ? size : 0;
}

std::vector<uint8_t> AiffDecoder::readPayload(uint64_t size, uint64_t limit)
{
    return pcm::readPayload(*m_stream, m_length, size, limit);
}

bool AiffDecoder::readGlobalMetaData(const ChunkSpecifier& id, std::string& text)
{
    uint32_t size = 0;
    // Offset 12 is the first chunk, after the FORM id, its size and the form type. Starting there
    // makes the result independent of where the previous reader left the stream.
    if (!m_stream->setPosition(12) || !locateChunk(id, size))
        return false;
    const std::vector<uint8_t> payload = readPayload(size, MaxTextPayload);
    text.assign(payload.begin(), payload.end());
    return true;
}

bool AiffDecoder::openStream(std::shared_ptr<InputStream> stream)
{
    if (stream == nullptr)
        return false;
    m_stream = std::move(stream);
    // State of an earlier stream is dropped here, so that old marker ids cannot match the region
    // records of the new file.
    m_position = 0;
    m_markers.clear();
    m_length = m_stream->getLength();
    if (m_length < 16)
        return false;

    uint8_t header[12];
    if (!m_stream->setPosition(0) || m_stream->read(header, 12) != 12)
        return false;
    const ChunkSpecifier type = ChunkSpecifier::fromBytes(header + 8);
    if (ChunkSpecifier::fromBytes(header) != aiff::Form || (type != aiff::AiffType && type != aiff::AifcType))
        return false;

    // Has to run before readMarkers, which uses the m_numOfSourceSamples computed here to score
    // the marker layouts.
    if (!readCommon())
        return false;
    readTexts();
    // Markers first: the region records of the APPL chunk refer to them.
    if (m_anchors != nullptr)
        readMarkers();
    readApplication();
    // The map only links readMarkers to readApplication; clearing it releases its references to
    // the anchors.
    m_markers.clear();
    m_position = 0;
    // The data of an empty file may start past its end; never seek there.
    return m_stream->setPosition(std::min(m_dataStart, m_length));
}

bool AiffDecoder::readCommon()
{
    using audio::NumberFormat;
    uint32_t commSize = 0;
    if (!m_stream->setPosition(12) || !locateChunk(aiff::Comm, commSize) || commSize < 18)
        return false;
    const std::vector<uint8_t> comm = readPayload(commSize, MaxCommPayload);
    if (comm.size() < 18)
        return false;
    // Read as signed, so a stored count of 0x8000 or more turns negative and is refused together
    // with 0.
    const int channels = int16_t(be16(comm.data()));
    const uint32_t declaredFrames = be32(comm.data() + 2);
    const int sampleSize = int16_t(be16(comm.data() + 6));
    double rate = 0.0;
    if (channels <= 0 || !aiff::decodeSampleRate(comm.data() + 8, rate))
        return false;

    // Integer samples of 1 to 32 bits, stored in whole bytes, signed.
    const auto integerFormat = [&](bool bigEndian) -> std::optional<NumberFormat> {
        if (sampleSize <= 0 || sampleSize > 32)
            return std::nullopt;
        if (sampleSize <= 8)
        {
            m_converter.setFormat(NumberFormat::Int8, bigEndian);
            return NumberFormat::Int8;
        }
        if (!m_converter.setPcmFormat(sampleSize, bigEndian))
            return std::nullopt;
        return m_converter.getFormat();
    };

    std::optional<NumberFormat> format;
    // A COMM of 22 bytes or more names a compression type, also in a FORM
    // of type AIFF (older versions of this system wrote float that way).
    if (comm.size() >= 22)
    {
        const ChunkSpecifier compression = ChunkSpecifier::fromBytes(comm.data() + 18);
        // For these types the compression id alone decides the sample width. The sample size in
        // COMM is ignored: an "fl32" file that states 16 bits is still read as 32-bit float.
        const auto fixed = [&](NumberFormat f) {
            m_converter.setFormat(f, true);
            return std::optional<NumberFormat>(f);
        };
        if (compression == ChunkSpecifier("NONE") || compression == ChunkSpecifier("twos"))
            format = integerFormat(true);
        else if (compression == ChunkSpecifier("sowt"))
            format = integerFormat(false);
        else if (compression == ChunkSpecifier("raw "))
            format = fixed(NumberFormat::UInt8);
        else if (compression == ChunkSpecifier("fl32") || compression == ChunkSpecifier("FL32"))
            format = fixed(NumberFormat::Float32);
        else if (compression == ChunkSpecifier("fl64") || compression == ChunkSpecifier("FL64"))
            format = fixed(NumberFormat::Float64);
        else if (compression == ChunkSpecifier("in24") || compression == ChunkSpecifier("IN24"))
            format = fixed(NumberFormat::Int24);
        else if (compression == ChunkSpecifier("in32") || compression == ChunkSpecifier("IN32"))
            format = fixed(NumberFormat::Int32);
    }
    else
        format = integerFormat(true);
    // An unknown compression type, or a sample size integerFormat rejects, leaves `format` empty
    // and refuses the file.
    if (!format)
        return false;

    m_channels = channels;
    m_blockAlign = uint32_t(channels) * uint32_t(audio::bytesPerSampleOf(*format));

    // Sample data: SSND's offset and block size, then the frames.
    uint32_t ssndSize = 0;
    // The search starts again from the first chunk, so SSND may stand before COMM.
    if (!m_stream->setPosition(12) || !locateChunk(aiff::Ssnd, ssndSize) || ssndSize < 8)
        return false;
    const long long payload = m_stream->getPosition();
    uint8_t fields[8];
    if (m_stream->read(fields, 8) != 8)
        return false;
    const uint32_t offset = be32(fields);
    // The chunk as far as the file holds it.
    const uint64_t present = std::min<uint64_t>(ssndSize, uint64_t(std::max(0LL, m_length - payload)));
    // The offset is checked against the declared chunk size, not the bytes present. In a truncated
    // file the data may thus start past the end; dataBytes is then 0 and openStream limits the
    // seek.
    if (uint64_t(offset) + 8 > ssndSize)
        return false;
    m_dataStart = payload + 8 + offset;
    const uint64_t dataBytes = present > uint64_t(offset) + 8 ? present - offset - 8 : 0;
    // The smaller of the declared and the stored frame count wins, and a partial last frame is
    // dropped. With SSND size 1008 at payload position 54, offset 0, a file of 554 bytes and
    // 4-byte frames: present is 500, dataBytes 492, so 123 frames even if COMM declares 250.
    m_numOfSourceSamples = (long long)std::min<uint64_t>(declaredFrames, dataBytes / m_blockAlign);

    m_format = audio::AudioFormat();
    m_format.createDefaultChannelMapping(channels);
    m_format.sampleRate = rate;
    setProperty(SampleNumberFormat, Variant(*format), true);
    return true;
}

void AiffDecoder::readTexts()
{
    static constexpr std::pair<ChunkSpecifier, int> texts[] = {
        {aiff::Name, Title}, {aiff::Auth, Artist}, {aiff::Copyright, metadata::Copyright}, {aiff::Anno, Description}};
    // Each lookup scans from the first chunk again, so the order of the text chunks does not
    // matter. When an id occurs several times, as ANNO may, only the first chunk is used.
    for (const auto& [id, property] : texts)
    {
        std::string text;
        if (readGlobalMetaData(id, text))
            setProperty(property, Variant(bytesUpToZero(reinterpret_cast<const uint8_t*>(text.data()), text.size())),
                        true);
    }
}

void AiffDecoder::readMarkers()
{
    uint32_t size = 0;
    if (!m_stream->setPosition(12) || !locateChunk(aiff::Mark, size))
        return;
    const std::vector<uint8_t> mark = readPayload(size, MaxListPayload);
    // The standard layout, unless the older one fits the chunk better: it
    // must end exactly with the chunk, and its markers should lie inside the
    // file and have names without control characters.
    const auto score = [&](const MarkerList& list) {
        // The bonus of 2^40 for ending exactly with the chunk outweighs any number of plausible
        // markers, since the 16-bit count allows at most 65535 points. The marker points decide
        // only when both layouts, or neither, end exactly.
        long long points = list.complete && list.consumed == mark.size() ? 1LL << 40 : 0;
        for (const MarkerRecord& record : list.markers)
            if ((long long)record.position <= m_numOfSourceSamples
                && std::none_of(record.name.begin(), record.name.end(), [](char ch) { return uint8_t(ch) < 0x20; }))
                ++points;
        return points;
    };
    MarkerList list = parseMarkers(mark, true);
    MarkerList older = parseMarkers(mark, false);
    // On equal scores the standard layout stays.
    if (score(older) > score(list))
        list = std::move(older);
    for (const MarkerRecord& record : list.markers)
    {
        auto anchor = Anchor::create(AnchorType::Marker, (long long)record.position, 0);
        anchor->setName(record.name);
        m_anchors->addAnchor(anchor);
        // emplace keeps the first anchor of a repeated id. A later marker with that id still
        // becomes an anchor, but region records cannot reach it.
        m_markers.emplace(record.id, anchor);
    }
}

void AiffDecoder::readApplication()
{
    // The first APPL chunk with this system's signature.
    std::vector<uint8_t> appl;
    if (!m_stream->setPosition(12))
        return;
    // Other programs may store APPL chunks too, so the search goes on until the signature matches
    // or the chunks run out.
    for (;;)
    {
        uint32_t size = 0;
        if (!locateChunk(aiff::Appl, size))
            return;
        const long long payload = m_stream->getPosition();
        uint8_t signature[4];
        if (size >= 4 && m_stream->read(signature, 4) == 4 && ChunkSpecifier::fromBytes(signature) == aiff::ApplSignature)
        {
            // Reading the signature moved the stream by 4 bytes. Going back puts the signature
            // into `appl` as well, which is why the records start at offset 4 below.
            m_stream->setPosition(payload);
            appl = readPayload(size, MaxListPayload);
            break;
        }
        // locateChunk left the stream inside this chunk, so the next header has to be sought
        // explicitly. A payload at 100 with size 7 continues at 108, pad byte included.
        const uint64_t next = uint64_t(payload) + size + (size & 1);
        if (next > uint64_t(m_length) || !m_stream->setPosition((long long)next))
            return;
    }

    std::size_t at = 4;
    // Each record is an id, a 32-bit size and that many bytes, with no padding between records.
    // The size check below keeps `at` within appl.size(), so the subtraction does not wrap; a
    // record that runs past the end stops the loop, and the values already set stay.
    while (appl.size() - at >= 8)
    {
        const ChunkSpecifier id = ChunkSpecifier::fromBytes(appl.data() + at);
        const uint32_t size = be32(appl.data() + at + 4);
        const std::size_t data = at + 8;
        if (size > appl.size() - data)
            break;
        int property = -1;
        if (id == aiff::GenreRecord)
            property = Genre;
        else if (id == aiff::AlbumRecord)
            property = Album;
        else if (id == aiff::DateRecord)
            property = PublicationDate;
        else if (id == aiff::IsrcRecord)
            property = Isrc;
        else if (id == aiff::TrackRecord)
            property = TrackNumber;
        if (property >= 0)
            setProperty(property, Variant(bytesUpToZero(appl.data() + data, size)), true);
        else if (id == aiff::RegionRecord && m_anchors != nullptr && size >= 4)
        {
            const uint32_t count = be32(appl.data() + data);
            // The loop is bounded by the record size as well as by the stored count. With size 16
            // and a count of 100 only two entries are read: 4 + 12 fits, 4 + 18 does not.
            for (uint32_t i = 0; i < count && 4 + 6 * (std::size_t(i) + 1) <= size; ++i)
            {
                const uint8_t* entry = appl.data() + data + 4 + 6 * std::size_t(i);
                const auto marker = m_markers.find(int16_t(be16(entry)));
                // A region whose marker id is unknown is skipped; the remaining entries are still
                // applied.
                if (marker == m_markers.end())
                    continue;
                marker->second->setType(AnchorType::Region);
                marker->second->setLength((long long)be32(entry + 2));
            }
        }
        at = data + size;
    }
}

} // namespace velk::files
