/*
 * Writes an AIFF or AIFF-C file in one pass and patches the sizes afterwards, so the output stream
 * must be seekable. createStreamEncoder writes the header and leaves two chunks open on the
 * m_chunks stack, FORM and inside it SSND; write appends converted frames to SSND. closeEncoder
 * closes SSND, adds markers and metadata behind it, closes FORM and fills in the frame count.
 * Calls to enterChunk and exitChunk must pair up, because the stack depth also decides about
 * padding. Losses are noted in flags along the way and handed out by getWarnings.
 */
#include "formats/AiffEncoder.h"
#include "formats/PcmCodecSupport.h"

#include "core/Localization.h"
#include "formats/Metadata.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

namespace velk::files
{
namespace
{
using namespace metadata;
using aiff::ChunkSpecifier;

// Room kept below the 4 GiB limit of the FORM size for the chunks written
// after the sample data.
constexpr uint64_t MetadataReserve = 16u << 20;
// The largest positive signed 16-bit number, as marker ids count up from 1 and the decoder reads
// them as signed.
constexpr std::size_t MaxMarkers = 32767;

// Accepts 0 to 4294967295, the range of the unsigned 32-bit position and length fields. Negative
// values are refused, which makes the later casts to uint32_t lossless.
bool fits32(long long value)
{
    return value >= 0 && value <= 0xFFFFFFFFLL;
}

bool hasAifcExtension(const File& file)
{
    const std::string& path = file.getFullPath();
    // Shorter paths cannot end in ".aifc", and the subtraction below would wrap for them.
    if (path.size() < 5)
        return false;
    std::string tail = path.substr(path.size() - 5);
    for (char& ch : tail)
        ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return tail == ".aifc";
}
} // namespace

AiffEncoder::AiffEncoder()
{
    m_converter.setFormat(audio::NumberFormat::Float32, true);
}

AiffEncoder::~AiffEncoder()
{
    // The call names the class because virtual dispatch no longer reaches a derived class during
    // destruction.
    if (m_open)
        AiffEncoder::closeEncoder();
}

std::string AiffEncoder::getAnchorsLostWarning()
{
    return localization::translate("Some anchors could not be saved because the AIFF file format cannot hold them. "
                                   "Please save as Wave64 to preserve the anchors.");
}

std::string AiffEncoder::getTooLongWarning()
{
    return localization::translate("The audio is too long for the AIFF file format (4 GB) and the file was cut short. "
                                   "Please save as Wave64 to keep all of it.");
}

// Stream helpers -------------------------------------------------------------

void AiffEncoder::enterChunk(const ChunkSpecifier& id)
{
    m_out.bytes(id.bytes.data(), 4);
    m_out.u32(0);
    // The position after the size field is kept, so exitChunk finds that field at payload - 4.
    m_chunks.push_back(m_stream->getPosition());
}

void AiffEncoder::exitChunk()
{
    if (m_chunks.empty())
        return;
    const long long payload = m_chunks.back();
    m_chunks.pop_back();
    long long end = m_stream->getPosition();
    // Measured before the pad byte is written. A NAME text of 5 bytes stores size 5, writes one
    // zero and moves `end` by 6 in total. The size of FORM includes such pads, since it is
    // measured over everything written inside it.
    const uint64_t size = uint64_t(std::max(0LL, end - payload));
    // Chunks inside FORM start on even offsets; the pad is not counted.
    if (m_chunks.size() == 1 && (size & 1) != 0)
    {
        m_out.zeros(1);
        ++end;
    }
    // The size field cannot hold such a value. The clamped size is still written, but the file
    // counts as failed.
    if (size > 0xFFFFFFFFull)
        reportWriteFailure();
    if (m_out.seek(payload - 4))
    {
        m_out.u32(uint32_t(std::min<uint64_t>(size, 0xFFFFFFFFull)));
        // Returns to the end of the file; without this the next chunk would overwrite the payload
        // just closed.
        m_out.seek(end);
    }
}

// Starting ---------------------------------------------------------------------

bool AiffEncoder::createFile(const File& file, const audio::AudioFormat& format)
{
    // The flag is only ever switched on here, so a request made with setAifcContainer also holds
    // for other file names.
    if (hasAifcExtension(file))
        m_aifcRequested = true;
    return BaseAudioEncoder::createFile(file, format);
}

bool AiffEncoder::createStreamEncoder(std::shared_ptr<OutputStream> stream, const audio::AudioFormat& format)
{
    using audio::NumberFormat;
    // A second start is refused while a file is open, because it would discard the chunk stack and
    // leave the sizes of the first file unpatched.
    if (stream == nullptr || m_open)
        return false;
    const NumberFormat numberFormat = getProperty<NumberFormat>(SampleNumberFormat, NumberFormat::Int16);
    static constexpr uint16_t bitsOf[] = {8, 8, 16, 24, 32, 32, 64};
    const int value = static_cast<int>(numberFormat);
    // The numeric value of the format indexes bitsOf, so it must be checked before the lookup.
    if (value < 0 || value > 6)
        return false;
    const int channels = format.getNumOfChannels();
    uint8_t rate[10];
    if (channels <= 0 || channels > 32767 || !aiff::encodeSampleRate(format.sampleRate, rate))
        return false;

    const uint16_t bits = bitsOf[value];
    const bool isFloat = numberFormat == NumberFormat::Float32 || numberFormat == NumberFormat::Float64;
    const bool aifc = isFloat || m_aifcRequested;
    // AIFF stores 8-bit samples signed.
    m_converter.setFormat(numberFormat == NumberFormat::UInt8 ? NumberFormat::Int8 : numberFormat, true);

    // All checks of the arguments are done by now; a call refused above leaves the stream and the
    // state of the last file unchanged.
    m_stream = std::move(stream);
    m_out.setStream(m_stream.get());
    m_format = format;
    m_channels = channels;
    m_integerSamples = !isFloat;
    m_blockAlign = uint32_t(bits / 8) * uint32_t(channels);
    m_frames = 0;
    m_dataBytes = 0;
    m_chunks.clear();
    m_picturesDropped = m_anchorsLost = m_tooLong = false;

    enterChunk(aiff::Form);
    m_out.bytes((aifc ? aiff::AifcType : aiff::AiffType).bytes.data(), 4);
    if (aifc)
    {
        enterChunk(aiff::Fver);
        m_out.u32(aiff::AifcVersion1);
        exitChunk();
    }
    enterChunk(aiff::Comm);
    m_out.u16(uint16_t(channels));
    // The frame count is unknown until the end. closeEncoder comes back to this position to
    // replace the zero.
    m_framesField = m_stream->getPosition();
    m_out.u32(0);
    m_out.u16(bits);
    m_out.bytes(rate, 10);
    if (aifc)
    {
        const char* type = "NONE";
        const char* name = "not compressed";
        if (numberFormat == NumberFormat::Float32)
            type = "fl32", name = "32-bit floating point";
        else if (numberFormat == NumberFormat::Float64)
            type = "fl64", name = "64-bit floating point";
        m_out.bytes(type, 4);
        // The pascal string pads itself to an even length, so COMM needs no further pad. "not
        // compressed" has 14 characters and takes 1 + 14 + 1 = 16 bytes, which gives a COMM size
        // of 18 + 4 + 16 = 38.
        const std::string pascal = aiff::makePascalString(name);
        m_out.bytes(pascal.data(), pascal.size());
    }
    exitChunk();
    enterChunk(aiff::Ssnd);
    m_out.u32(0); // offset
    m_out.u32(0); // block size
    const uint64_t dataStart = uint64_t(std::max(0LL, m_stream->getPosition()));
    // What remains of the 32-bit range after the header and the reserve. A plain AIFF header on a
    // stream that starts at 0 takes 54 bytes, which leaves 4294967295 - 54 - 16777216 = 4278190025
    // bytes for samples. The inner minimum stops the subtraction at 0.
    m_maxDataBytes = 0xFFFFFFFFull - std::min<uint64_t>(0xFFFFFFFFull, dataStart + MetadataReserve);
    // Zero means no test limit. The limit can lower the maximum but not raise it.
    if (m_maxDataBytesForTesting > 0)
        m_maxDataBytes = std::min(m_maxDataBytes, m_maxDataBytesForTesting);
    // The write errors of the whole header are checked once here. m_open stays false, so the
    // destructor does not try to finish the broken file.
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

// Samples ----------------------------------------------------------------------

void AiffEncoder::write(const audio::Signal32& block)
{
    int n = block.getNumOfSamples();
    if (!m_open || n <= 0)
        return;
    // Counts whole frames, so a cut never splits one. With a limit of 1000 bytes, 900 written and
    // 6 bytes per frame, 16 more frames fit and a block of 64 is cut to 16. The inner minimum
    // keeps the subtraction from wrapping.
    const uint64_t room = (m_maxDataBytes - std::min(m_maxDataBytes, m_dataBytes)) / m_blockAlign;
    if (uint64_t(n) > room)
    {
        m_tooLong = true;
        n = int(room);
        if (n == 0)
            return;
    }
    m_dataBytes +=
        writePcmFrames(*m_stream, block, n, m_channels, m_blockAlign, m_integerSamples, m_converter, m_buffer);
    // Derived from the bytes reported as written rather than from `n`, so the frame count in COMM
    // follows the data.
    m_frames = uint32_t(m_dataBytes / m_blockAlign);
}

// Closing ----------------------------------------------------------------------

void AiffEncoder::writeMarkersAndMetadata()
{
    // Ties an anchor to the id it gets in MARK, since the region records in APPL refer to it by
    // that id.
    struct Kept
    {
        std::shared_ptr<Anchor> anchor;
        uint16_t id;
    };
    std::vector<Kept> markers;
    if (m_anchors != nullptr)
        for (const auto& anchor :
             m_anchors->getAnchorList({AnchorType::Marker, AnchorType::Region, AnchorType::SamplerLoop}))
        {
            const bool isRegion = anchor->getType() == AnchorType::Region;
            // A skipped anchor uses up no id, so ids stay consecutive. A region whose length does
            // not fit is dropped as a whole, not kept as a plain marker. For loops only the
            // position matters, because their length is not written.
            if (markers.size() >= MaxMarkers || !fits32(anchor->getPosition()) || (isRegion && !fits32(anchor->getLength())))
            {
                m_anchorsLost = true;
                continue;
            }
            // Marker ids are positive.
            markers.push_back({anchor, uint16_t(markers.size() + 1)});
        }

    if (!markers.empty())
    {
        enterChunk(aiff::Mark);
        m_out.u16(uint16_t(markers.size()));
        for (const Kept& kept : markers)
        {
            m_out.u16(kept.id);
            m_out.u32(uint32_t(kept.anchor->getPosition()));
            const std::string name = aiff::makePascalString(kept.anchor->getName());
            m_out.bytes(name.data(), name.size());
        }
        exitChunk();
    }

    static constexpr std::pair<ChunkSpecifier, int> texts[] = {
        {aiff::Name, Title}, {aiff::Auth, Artist}, {aiff::Copyright, metadata::Copyright}, {aiff::Anno, Description}};
    for (const auto& [id, property] : texts)
    {
        if (!hasProperty(property))
            continue;
        // The text alone (other programs show a terminator as part of it);
        // exitChunk adds the pad byte of an odd size.
        const std::string text = getProperty<std::string>(property, std::string());
        enterChunk(id);
        m_out.bytes(text.data(), text.size());
        exitChunk();
    }

    static constexpr std::pair<ChunkSpecifier, int> records[] = {{aiff::GenreRecord, Genre},
                                                                 {aiff::AlbumRecord, Album},
                                                                 {aiff::DateRecord, PublicationDate},
                                                                 {aiff::IsrcRecord, Isrc},
                                                                 {aiff::TrackRecord, TrackNumber}};
    // These pointers stay valid because `markers` is not changed after this point.
    std::vector<const Kept*> regions;
    for (const Kept& kept : markers)
        if (kept.anchor->getType() == AnchorType::Region)
            regions.push_back(&kept);
    bool anyRecord = !regions.empty();
    for (const auto& record : records)
        anyRecord = anyRecord || hasProperty(record.second);
    // Without a region or a value to store, the file gets no APPL chunk.
    if (!anyRecord)
        return;

    enterChunk(aiff::Appl);
    m_out.bytes(aiff::ApplSignature.bytes.data(), 4);
    for (const auto& [id, property] : records)
    {
        if (!hasProperty(property))
            continue;
        const std::string text = getProperty<std::string>(property, std::string());
        m_out.bytes(id.bytes.data(), 4);
        // The size counts the terminating zero: "Jazz" is stored with size 5. No pad follows, so
        // the next record may start at an odd offset; the decoder steps by exactly this size. Only
        // the chunk as a whole is padded, by exitChunk.
        m_out.u32(uint32_t(text.size() + 1));
        m_out.bytes(text.data(), text.size());
        m_out.zeros(1);
    }
    if (!regions.empty())
    {
        m_out.bytes(aiff::RegionRecord.bytes.data(), 4);
        // A 32-bit count, then 6 bytes per region (id 2, length 4): three regions give 4 + 18 =
        // 22.
        m_out.u32(uint32_t(4 + 6 * regions.size()));
        m_out.u32(uint32_t(regions.size()));
        for (const Kept* region : regions)
        {
            m_out.u16(region->id);
            m_out.u32(uint32_t(region->anchor->getLength()));
        }
    }
    exitChunk();
}

bool AiffEncoder::closeEncoder()
{
    if (m_open)
    {
        // Noted now: the base erases the properties.
        m_picturesDropped = hasPropertyIn(Pictures, PicturesRangeEnd);
        if (!m_chunks.empty())
        {
            exitChunk(); // SSND
            writeMarkersAndMetadata();
            // Closes FORM last, so that its size covers the markers and metadata written just
            // before.
            while (!m_chunks.empty())
                exitChunk();
        }
        // Taken after all chunks are closed, to put the stream back at the end once the frame
        // count is patched.
        const long long end = m_stream->getPosition();
        if (m_out.seek(m_framesField))
        {
            m_out.u32(m_frames);
            m_out.seek(end);
        }
        if (!m_stream->flush())
            reportWriteFailure();
    }
    m_stream.reset();
    m_out.setStream(nullptr);
    m_open = false;
    m_buffer.clear();
    m_buffer.shrink_to_fit();
    m_chunks.clear();
    // The request holds for one file only; setAifcContainer has to be called again before the
    // next.
    m_aifcRequested = false;
    return BaseAudioEncoder::closeEncoder();
}

void AiffEncoder::getWarnings(std::list<std::string>& warnings)
{
    BaseAudioEncoder::getWarnings(warnings);
    if (m_tooLong)
        warnings.push_back(getTooLongWarning());
    if (m_anchorsLost)
        warnings.push_back(getAnchorsLostWarning());
    if (m_picturesDropped)
        warnings.push_back(getPicturesWarning());
    // Cleared once reported, so a second call does not repeat the warnings of the same file.
    m_tooLong = m_anchorsLost = m_picturesDropped = false;
}
} // namespace velk::files
