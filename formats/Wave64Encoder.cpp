/*
 * Writes a Wave64 file front to back and fills in the chunk sizes afterwards. createStreamEncoder
 * writes the header chunks and leaves the outer RIFF chunk and the data chunk open; write appends
 * samples to the latter, and closeEncoder closes both and adds the markers. m_chunks is the stack
 * of open chunks, so enterChunk and exitChunk calls have to be paired and nested. The stream must
 * be at the end of the written bytes whenever exitChunk runs, because the size is taken from its
 * position.
 */
#include "formats/Wave64Encoder.h"
#include "formats/PcmCodecSupport.h"

#include "core/Localization.h"
#include "formats/Metadata.h"
#include "formats/StringConversion.h"
#include "formats/WaveFormat.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velk::files
{
namespace
{
using namespace metadata;
namespace guids = riff::wave64_guids;
using riff::wave64::ChunkHeaderSize;
using riff::wave64::paddedSize;

struct WritableFormat
{
    uint16_t bits;
    bool integer;
};

// Leaves out unchanged when the format cannot be written. The integer flag later decides between
// the PCM and the float tag.
bool writableFormat(audio::NumberFormat format, WritableFormat& out)
{
    using audio::NumberFormat;
    switch (format)
    {
        case NumberFormat::UInt8: out = {8, true}; return true;
        case NumberFormat::Int16: out = {16, true}; return true;
        case NumberFormat::Int24: out = {24, true}; return true;
        case NumberFormat::Int32: out = {32, true}; return true;
        case NumberFormat::Float32: out = {32, false}; return true;
        case NumberFormat::Float64: out = {64, false}; return true;
        default: return false;
    }
}
} // namespace

Wave64Encoder::Wave64Encoder()
{
    m_converter.setFormat(audio::NumberFormat::Float32, false);
}

Wave64Encoder::~Wave64Encoder()
{
    if (m_open)
        Wave64Encoder::closeEncoder();
}

long long Wave64Encoder::getFramesWritten() const noexcept
{
    // The block size guards the division. The count stays available after closing, as m_dataBytes
    // is reset by the next start.
    return m_record.blockAlign == 0 ? 0 : (long long)(m_dataBytes / m_record.blockAlign);
}

// Stream helpers -------------------------------------------------------------

void Wave64Encoder::enterChunk(const UUID& id)
{
    const long long at = m_stream->getPosition();
    // Zeros up to the next multiple of 8: at position 61 three are written and the GUID starts at
    // 64.
    m_out.zeros(std::size_t((long long)paddedSize(uint64_t(at)) - at));
    uint8_t guid[16];
    id.copyBytesTo(guid);
    m_out.bytes(guid, 16);
    // A placeholder in the 8 bytes before the payload, overwritten by exitChunk.
    m_out.u64(0);
    m_chunks.push_back(m_stream->getPosition());
}

void Wave64Encoder::exitChunk()
{
    if (m_chunks.empty())
        return;
    const long long payload = m_chunks.back();
    m_chunks.pop_back();
    const long long end = m_stream->getPosition();
    // The size counts the header and the payload; padding comes with the
    // next chunk, so the file ends right after its last chunk.
    const uint64_t size = uint64_t(std::max(0LL, end - payload + (long long)ChunkHeaderSize));
    // With a payload from 64 to 104, the size 40 + 24 = 64 goes to offset 56. The stream then
    // returns to the end, where the next chunk is appended.
    if (m_out.seek(payload - 8))
    {
        m_out.u64(size);
        m_out.seek(end);
    }
}

// Starting ---------------------------------------------------------------------

bool Wave64Encoder::createStreamEncoder(std::shared_ptr<OutputStream> stream, const audio::AudioFormat& format)
{
    if (stream == nullptr || m_open)
        return false;
    const auto numberFormat = getProperty<audio::NumberFormat>(SampleNumberFormat, audio::NumberFormat::Int16);
    WritableFormat writable{};
    if (!writableFormat(numberFormat, writable))
        return false;
    const int channels = format.getNumOfChannels();
    const int bytesPerSample = audio::bytesPerSampleOf(numberFormat);
    const double rate = std::round(format.sampleRate);
    // The block size has to fit 16 bits and the rate 32 bits. The negated comparison also refuses
    // a NaN rate. These checks come before any member changes, so a refused start leaves the
    // encoder as it was.
    if (channels <= 0 || channels * bytesPerSample > 0xFFFF || !(rate >= 1.0) || rate > 4294967295.0)
        return false;

    m_converter.setFormat(numberFormat, false);
    m_stream = std::move(stream);
    m_out.setStream(m_stream.get());
    m_format = format;
    m_integerSamples = writable.integer;
    m_dataBytes = 0;
    m_acidDropped = m_picturesDropped = false;

    m_record = pcm::RiffFormatRecord();
    m_record.channels = uint16_t(channels);
    m_record.sampleRate = uint32_t(rate);
    m_record.blockAlign = uint16_t(channels * bytesPerSample);
    // Multiplied in 64 bits and capped, since a large block size times a high rate can exceed the
    // 32-bit field.
    m_record.bytesPerSecond = uint32_t(std::min<uint64_t>(uint64_t(m_record.blockAlign) * m_record.sampleRate, 0xFFFFFFFFull));
    m_record.bitsPerSample = writable.bits;
    m_record.channelMask = riff::channelMaskOf(format.speakers);
    // Front centre for mono, front left and right for stereo. Stereo Int16 with mask 0x3 gets the
    // plain record, while stereo Int24 is extended for its 24 bits.
    const uint32_t plainMask = channels == 1 ? 0x4u : 0x3u;
    m_record.extended = channels > 2 || (writable.integer && writable.bits > 16) || m_record.channelMask != plainMask;
    if (m_record.extended && writable.integer)
    {
        m_record.formatTag = riff::WaveFormatExtensible;
        m_record.subFormat = riff::FormatSubtypeGuidPCM;
    }
    else
    {
        m_record.formatTag = writable.integer ? riff::WaveFormatPcm : riff::WaveFormatIeeeFloat;
        m_record.subFormat = writable.integer ? riff::FormatSubtypeGuidPCM : riff::FormatSubtypeGuidIEEE32;
    }

    m_chunks.clear();
    // Stays open until closeEncoder, so that its size covers the whole file.
    enterChunk(guids::Riff);
    uint8_t wave[16];
    guids::Wave.copyBytesTo(wave);
    m_out.bytes(wave, 16);
    enterChunk(guids::Fmt);
    pcm::writeRiffFormatRecord(m_out, m_record);
    exitChunk();
    if (getProperty<bool>(IncludeBext, true) && getProperty<bool>(HasBext, false))
        writeBext();
    writeInfo();
    writeMarkerReserve();
    enterChunk(guids::Data);
    // One check for the whole header, as failed writes are recorded rather than returned. m_open
    // is still false here, so later blocks are ignored.
    if (hasWriteFailed())
    {
        m_stream.reset();
        m_out.setStream(nullptr);
        m_chunks.clear();
        return false;
    }
    m_open = true;
    return true;
}

void Wave64Encoder::writeBext()
{
    enterChunk(guids::Bext);
    pcm::writeBextPayload(m_out, *this);
    exitChunk();
}

// Samples ----------------------------------------------------------------------

void Wave64Encoder::write(const audio::Signal32& block)
{
    const int n = block.getNumOfSamples();
    // Blocks before a successful start or after closing are dropped silently.
    if (!m_open || n <= 0)
        return;
    m_dataBytes += writePcmFrames(*m_stream, block, n, m_record.channels, m_record.blockAlign, m_integerSamples,
                                  m_converter, m_buffer);
}

// Closing ----------------------------------------------------------------------

std::vector<uint8_t> Wave64Encoder::markerPayload() const
{
    std::vector<uint8_t> bytes;
    const auto put = [&](uint64_t value, int count) {
        for (int i = 0; i < count; ++i)
            bytes.push_back(uint8_t(value >> (8 * i)));
    };
    const auto anchors = m_anchors->getAnchorList({AnchorType::Marker, AnchorType::Region});
    put(anchors.size(), 4);
    uint64_t id = 0;
    for (const auto& anchor : anchors)
    {
        const std::u16string name = StringConversion::convertToUTF16(anchor->getName());
        put(++id, 8);
        put(uint64_t(anchor->getPosition()), 8);
        put(anchor->getType() == AnchorType::Region ? uint64_t(std::max(0LL, anchor->getLength())) : 0, 8);
        // In bytes, with the terminator: "Intro" gives 2 * 5 + 2 = 12, so its entry takes 44
        // bytes.
        put(2 * uint64_t(name.size()) + 2, 8);
        for (char16_t unit : name)
            put(uint16_t(unit), 2);
        put(0, 2);
    }
    return bytes;
}

void Wave64Encoder::writeMarkerReserve()
{
    m_reserveSize = 0;
    if (m_anchors == nullptr)
        return;
    // Room for the anchors present now and a few more added while the file
    // is written (a recording).
    constexpr uint64_t headroom = 512;
    // One marker named "Intro" has a payload of 4 + 44 = 48 bytes; with the header that is 72, and
    // 584 with the headroom. The sum stays a multiple of 8.
    m_reserveSize = paddedSize(ChunkHeaderSize + markerPayload().size()) + headroom;
    enterChunk(guids::Junk);
    // Taken after enterChunk, which may have written padding before the header.
    m_reserveStart = m_stream->getPosition() - (long long)ChunkHeaderSize;
    m_out.zeros(std::size_t(m_reserveSize - ChunkHeaderSize));
    exitChunk();
}

// Runs once the data chunk is closed and while the RIFF chunk is still open, so that a marker
// chunk added at the end counts towards the file's size.
void Wave64Encoder::writeMarkers()
{
    if (m_anchors->getAnchorList({AnchorType::Marker, AnchorType::Region}).empty())
        return;
    const std::vector<uint8_t> payload = markerPayload();
    const uint64_t needed = paddedSize(ChunkHeaderSize + payload.size());
    const uint64_t left = m_reserveSize >= needed ? m_reserveSize - needed : 0;
    // A remainder needs a junk header of its own, so 8 or 16 bytes left over cannot be used and
    // the markers go to the end instead. With 584 bytes reserved and 120 needed, 464 remain.
    if (m_reserveSize >= needed && (left == 0 || left >= ChunkHeaderSize))
    {
        // Into the room before the data; what remains stays junk.
        const long long end = m_stream->getPosition();
        if (!m_out.seek(m_reserveStart))
            return;
        enterChunk(guids::Marker);
        m_out.bytes(payload.data(), payload.size());
        exitChunk();
        if (left > 0)
        {
            enterChunk(guids::Junk);
            exitChunk();
            // exitChunk recorded a bare header of 24 bytes. The real size takes in the zeros
            // already there from the reserve.
            if (m_out.seek(m_stream->getPosition() - 8))
                m_out.u64(left);
        }
        // Without this the RIFF size would be taken from inside the reserved room.
        m_out.seek(end);
        return;
    }
    enterChunk(guids::Marker);
    m_out.bytes(payload.data(), payload.size());
    exitChunk();
}

void Wave64Encoder::writeInfo()
{
    if (!hasPropertyIn(Title, Client))
        return;
    static constexpr std::pair<uint32_t, int> fields[] = {
        {riff::fourCC("INAM"), Title},   {riff::fourCC("IART"), Artist},
        {riff::fourCC("IGNR"), Genre},   {riff::fourCC("IPRD"), Album},
        {riff::fourCC("ICRD"), PublicationDate}, {riff::fourCC("ICOP"), Copyright},
        {riff::fourCC("ICMT"), Description}, {riff::fourCC("ISRC"), Isrc},
        {riff::fourCC("TRCK"), TrackNumber},
    };
    enterChunk(guids::List);
    m_out.u32(riff::fourCC("INFO"));
    for (const auto& [id, property] : fields)
    {
        if (!hasProperty(property))
            continue;
        const std::string text = getProperty<std::string>(property, std::string());
        m_out.u32(id);
        // The size counts the terminator but not the pad byte: "Jazz" is stored as size 5 followed
        // by two zeros, "Blues" as size 6 followed by one.
        m_out.u32(uint32_t(text.size() + 1));
        m_out.bytes(text.data(), text.size());
        // The terminator, and the pad byte of RIFF lists after an odd size.
        m_out.zeros(text.size() % 2 == 0 ? 2 : 1);
    }
    exitChunk();
}

// Closes the data chunk first, then places the markers, then closes the RIFF chunk. A second call
// skips the writing and goes straight to the cleanup and the base.
bool Wave64Encoder::closeEncoder()
{
    if (m_open && !m_chunks.empty())
    {
        // Noted now: the base erases the properties.
        m_acidDropped = hasPropertyIn(MeterNumerator, LoopKey);
        m_picturesDropped = hasPropertyIn(Pictures, PicturesRangeEnd);
        exitChunk(); // data
        if (m_anchors != nullptr)
            writeMarkers();
        while (!m_chunks.empty())
            exitChunk();
        if (!m_stream->flush())
            reportWriteFailure();
    }
    m_stream.reset();
    m_out.setStream(nullptr);
    m_open = false;
    m_buffer.clear();
    m_buffer.shrink_to_fit();
    m_chunks.clear();
    return BaseAudioEncoder::closeEncoder();
}

void Wave64Encoder::getWarnings(std::list<std::string>& warnings)
{
    BaseAudioEncoder::getWarnings(warnings);
    if (m_acidDropped)
        warnings.push_back(getAcidWarning());
    if (m_picturesDropped)
        warnings.push_back(getPicturesWarning());
    // Cleared so that a dropped item is reported once.
    m_acidDropped = m_picturesDropped = false;
}
} // namespace velk::files
