/*
 * Writes a WAVE file front to back and fills in the sizes afterwards. createStreamEncoder writes
 * the header, a JUNK reserve, the format record and optional bext and cart chunks, then opens the
 * data chunk; write appends frames; closeEncoder adds the anchors and the remaining metadata.
 * m_chunks is a stack of open chunks on which enterChunk and exitChunk must pair up; RIFF and data
 * stay on it while samples are written. A file that ends up larger than m_maxRiffSize is turned
 * into RF64 by overwriting the reserve.
 */
#include "formats/WaveEncoder.h"
#include "formats/PcmCodecSupport.h"

#include "core/Localization.h"
#include "formats/Id3Tags.h"
#include "formats/Metadata.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

namespace velk::files
{
namespace
{
using riff::fourCC;
using namespace metadata;

struct WritableFormat
{
    audio::NumberFormat format;
    uint16_t bits;
    bool integer;
};

// Other formats give false and leave out untouched, which makes createStreamEncoder fail.
bool writableFormat(audio::NumberFormat format, WritableFormat& out)
{
    using audio::NumberFormat;
    switch (format)
    {
        case NumberFormat::UInt8: out = {format, 8, true}; return true;
        case NumberFormat::Int16: out = {format, 16, true}; return true;
        case NumberFormat::Int24: out = {format, 24, true}; return true;
        case NumberFormat::Int32: out = {format, 32, true}; return true;
        case NumberFormat::Float32: out = {format, 32, false}; return true;
        case NumberFormat::Float64: out = {format, 64, false}; return true;
        default: return false;
    }
}

uint32_t clampTo32(uint64_t value)
{
    return value > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(value);
}

// Checks positions and lengths for the 32-bit fields of the cue, ltxt and smpl chunks; negative
// values fail too.
bool fits32(long long value)
{
    return value >= 0 && value <= 0xFFFFFFFFLL;
}

// The id of a four-character text (shorter texts padded with blanks).
uint32_t chunkIdOf(const std::string& text)
{
    // The first character goes into the lowest byte, so that a little-endian write puts the text
    // out in order: INAM becomes 0x4D414E49. Characters after the fourth are ignored.
    uint32_t id = 0;
    for (std::size_t i = 0; i < 4; ++i)
        id |= uint32_t(uint8_t(i < text.size() ? text[i] : ' ')) << (8 * i);
    return id;
}
} // namespace

WaveEncoder::WaveEncoder()
{
    m_converter.setFormat(audio::NumberFormat::Float32, false);
}

WaveEncoder::~WaveEncoder()
{
    // A stream of the caller's is left holding a complete file. A file of
    // createFile that was never closed is an abandoned save: the base
    // removes it and the file it was to replace stays as it was.
    if (m_open && !m_writingFile)
        WaveEncoder::closeEncoder();
}

// The destructor reads the flag to tell a file of createFile from a caller's stream. It is taken
// back when starting fails.
bool WaveEncoder::createFile(const File& file, const audio::AudioFormat& format)
{
    m_writingFile = true;
    const bool started = BaseAudioEncoder::createFile(file, format);
    if (!started)
        m_writingFile = false;
    return started;
}

std::string WaveEncoder::getAnchorsLostWarning()
{
    return localization::translate("Some anchors could not be saved due to the 4GB limit of the Wave file format. "
                                   "Please save as Wave64 to preserve the anchors.");
}

// closeEncoder leaves m_dataBytes and m_record alone, so the count can still be asked for after
// closing.
long long WaveEncoder::getFramesWritten() const noexcept
{
    return m_record.blockAlign == 0 ? 0 : (long long)(m_dataBytes / m_record.blockAlign);
}

// Stream helpers -------------------------------------------------------------

void WaveEncoder::enterChunk(const char (&id)[5])
{
    enterChunk(fourCC(id));
}

// The size goes out as 0 until exitChunk fills it in. The stack holds the payload offset; the size
// field lies 4 bytes before it and the id 8.
void WaveEncoder::enterChunk(uint32_t id)
{
    m_out.u32(id);
    m_out.u32(0);
    m_chunks.push_back(m_stream->getPosition());
}

// Closes the innermost open chunk. With the payload at 100 and the stream at 105, size 5 goes to
// offset 96, a zero byte is added and writing goes on at 106. The enclosing chunk counts that pad
// byte, because its own size is taken from the stream position later.
void WaveEncoder::exitChunk()
{
    if (m_chunks.empty())
        return;
    const long long payload = m_chunks.back();
    m_chunks.pop_back();
    long long end = m_stream->getPosition();
    const uint64_t size = uint64_t(std::max(0LL, end - payload));
    if (end & 1)
    {
        m_out.zeros(1);
        ++end;
    }
    if (m_out.seek(payload - 4))
    {
        m_out.u32(size > 0xFFFFFFFEull ? 0xFFFFFFFFu : uint32_t(size));
        m_out.seek(end);
    }
}

void WaveEncoder::writeCueText(const std::string& text)
{
    // The text and its terminator; the sub-chunk's pad byte, when its size
    // is odd, follows it outside the size (exitChunk).
    m_out.bytes(text.data(), text.size());
    m_out.zeros(1);
}

// Starting ---------------------------------------------------------------------

bool WaveEncoder::createStreamEncoder(std::shared_ptr<OutputStream> stream, const audio::AudioFormat& format)
{
    // A second start while a file is open is refused; closeEncoder has to come first.
    if (stream == nullptr || m_open)
        return false;
    m_dataBytes = 0;
    m_record = pcm::RiffFormatRecord();

    WritableFormat writable{};
    const auto numberFormat = getProperty<audio::NumberFormat>(SampleNumberFormat, audio::NumberFormat::Int16);
    m_converter.setFormat(numberFormat, false);
    if (!writableFormat(numberFormat, writable))
        return false;

    const int channels = format.getNumOfChannels();
    const int bytesPerSample = audio::bytesPerSampleOf(writable.format);
    const double rate = std::round(format.sampleRate);
    // The block size is a 16-bit field, so channels times sample size has to fit it. Written as
    // !(rate >= 1.0), the test also refuses NaN, for which the comparison is false.
    if (channels <= 0 || channels * bytesPerSample > 0xFFFF || !(rate >= 1.0) || rate > 4294967295.0)
        return false;

    m_stream = std::move(stream);
    m_out.setStream(m_stream.get());
    m_format = format;
    m_integerSamples = writable.integer;

    m_record.channels = uint16_t(channels);
    m_record.sampleRate = uint32_t(rate);
    m_record.blockAlign = uint16_t(channels * bytesPerSample);
    m_record.bytesPerSecond = clampTo32(uint64_t(m_record.blockAlign) * m_record.sampleRate);
    m_record.bitsPerSample = writable.bits;
    // Mono and stereo on their usual speakers with at most 16-bit integer
    // (or float) samples fit the plain record; anything else needs the
    // extensible one, or other programs lose the layout.
    m_record.channelMask = riff::channelMaskOf(format.speakers);
    // 0x4 is the front centre speaker, 0x3 front left and right. Stereo on 0x3 stays plain with
    // 16-bit samples and becomes extensible with 24-bit ones.
    const uint32_t plainMask = channels == 1 ? 0x4u : 0x3u;
    const bool extensible =
        channels > 2 || (writable.integer && writable.bits > 16) || m_record.channelMask != plainMask;
    if (extensible)
    {
        m_record.formatTag = riff::WaveFormatExtensible;
        m_record.extended = true;
        m_record.subFormat = writable.integer ? riff::FormatSubtypeGuidPCM : riff::FormatSubtypeGuidIEEE32;
    }
    else
        m_record.formatTag = writable.integer ? riff::WaveFormatPcm : riff::WaveFormatIeeeFloat;

    m_chunks.clear();
    enterChunk("RIFF");
    m_out.u32(fourCC("WAVE"));
    enterChunk("JUNK");
    // Kept for switchToRf64. The 32 zeros must equal the payload it puts there: three 64-bit and
    // two 32-bit values, 24 + 8. Reserving the room up front means that no samples have to be
    // moved later.
    m_junkPayload = m_stream->getPosition();
    m_out.zeros(32);
    exitChunk();
    enterChunk("fmt ");
    pcm::writeRiffFormatRecord(m_out, m_record);
    exitChunk();
    // bext and cart go out ahead of the samples, so their properties must be set before the
    // encoder starts. The other metadata is read in closeEncoder.
    if (getProperty<bool>(IncludeBext, true) && getProperty<bool>(HasBext, false))
        writeBext();
    if (getProperty<bool>(IncludeCart, true) && getProperty<bool>(HasCart, false))
        writeCart();
    enterChunk("data");
    m_dataPayload = m_stream->getPosition();
    // A reader may open the file while it is being written.
    if (!m_stream->flush())
        reportWriteFailure();
    if (hasWriteFailed())
    {
        // m_open is still false here, so write and the destructor do not touch the dropped stream.
        m_stream.reset();
        m_out.setStream(nullptr);
        m_chunks.clear();
        return false;
    }
    m_open = true;
    return true;
}

void WaveEncoder::writeBext()
{
    enterChunk("bext");
    pcm::writeBextPayload(m_out, *this);
    exitChunk();
}

// Order and widths must give the offsets parseCart reads: the start date at 4 + 7 * 64 = 452, the
// user text at 616 and the timers at 684.
void WaveEncoder::writeCart()
{
    enterChunk("cart");
    m_out.bytes("0101", 4);
    for (int id : {CartTitle, CartArtist, CartCutId, CartClientId, CartCategory, CartClassification, CartOutCue})
        m_out.text(getProperty<std::string>(id, std::string()), 64);
    m_out.text(getProperty<std::string>(CartStartDate, std::string()), 10);
    m_out.text(getProperty<std::string>(CartStartTime, std::string()), 8);
    m_out.text(getProperty<std::string>(CartEndDate, std::string()), 10);
    m_out.text(getProperty<std::string>(CartEndTime, std::string()), 8);
    for (int id : {CartProducerAppId, CartProducerAppVersion, CartUserDefined})
        m_out.text(getProperty<std::string>(id, std::string()), 64);
    m_out.u32(32768);
    for (int i = 0; i < NumberOfCartTimers; ++i)
    {
        m_out.u32(getProperty<unsigned int>(CartTimerUsage + i, 0u));
        m_out.u32(getProperty<unsigned int>(CartTimerValue + i, 0u));
    }
    // The URL belongs at offset 1024: eight timers end at 684 + 64 = 748, and 276 more bytes fill
    // the gap.
    m_out.zeros(276);
    m_out.text(getProperty<std::string>(CartUrl, std::string()), 1024);
    exitChunk();
}

// Samples ----------------------------------------------------------------------

void WaveEncoder::write(const audio::Signal32& block)
{
    // Blocks are ignored unless the encoder is open. The byte total kept below yields the frame
    // count and the ds64 sizes.
    const int n = block.getNumOfSamples();
    if (!m_open || n <= 0)
        return;
    m_dataBytes += writePcmFrames(*m_stream, block, n, m_record.channels, m_record.blockAlign, m_integerSamples,
                                  m_converter, m_buffer);
}

// Closing ----------------------------------------------------------------------

void WaveEncoder::writeAnchors()
{
    // The index in kept becomes the cue id, and the labels and region texts refer to it, so the
    // loops below must run over the same list. Anchors left out are reported by getWarnings.
    const auto cueAnchors = m_anchors->getAnchorList({AnchorType::Marker, AnchorType::Region});
    std::vector<std::shared_ptr<Anchor>> kept;
    for (const auto& anchor : cueAnchors)
    {
        if (fits32(anchor->getPosition()) && fits32(anchor->getLength()))
            kept.push_back(anchor);
        else
            m_anchorsLost = true;
    }

    enterChunk("cue ");
    m_out.u32(uint32_t(kept.size()));
    for (std::size_t i = 0; i < kept.size(); ++i)
    {
        const auto position = uint32_t(kept[i]->getPosition());
        m_out.u32(uint32_t(i));
        m_out.u32(position);
        m_out.u32(fourCC("data"));
        m_out.u32(0);
        // The byte offset can outgrow 32 bits before the position does: frame 1073741824 with
        // 4-byte frames gives 4294967296, stored as 0xFFFFFFFF. WaveDecoder uses the position in
        // the last field.
        m_out.u32(clampTo32(uint64_t(position) * m_record.blockAlign));
        m_out.u32(position);
    }
    exitChunk();

    // Every point's name as a label, then the regions' lengths. Labels come
    // first because several readers stop at the first sub-chunk that is not
    // a label.
    enterChunk("LIST");
    m_out.u32(fourCC("adtl"));
    for (std::size_t i = 0; i < kept.size(); ++i)
    {
        enterChunk("labl");
        m_out.u32(uint32_t(i));
        writeCueText(kept[i]->getName());
        exitChunk();
    }
    for (std::size_t i = 0; i < kept.size(); ++i)
        if (kept[i]->getType() == AnchorType::Region)
        {
            enterChunk("ltxt");
            m_out.u32(uint32_t(i));
            m_out.u32(uint32_t(kept[i]->getLength()));
            m_out.u32(fourCC("rgn "));
            m_out.u16(0); // country
            m_out.u16(0); // language
            m_out.u16(0); // dialect
            m_out.u16(65001); // code page: UTF-8
            writeCueText(kept[i]->getName());
            exitChunk();
        }
    exitChunk();

    // Sampler loops; the end written is the loop's last frame.
    std::vector<std::shared_ptr<Anchor>> loops;
    for (const auto& loop : m_anchors->getAnchorList({AnchorType::SamplerLoop}))
    {
        // A length of 0 counts as 1, or the last frame, position + length - 1, would lie before
        // the first.
        const long long length = std::max(1LL, loop->getLength());
        if (fits32(loop->getPosition()) && fits32(loop->getPosition() + length - 1))
            loops.push_back(loop);
        else
            m_anchorsLost = true;
    }
    // A key or tuning without loops still gets the chunk, with a loop count of 0.
    if (loops.empty() && !hasProperty(MidiKey) && !hasProperty(FineTuning))
        return;

    enterChunk("smpl");
    m_out.u32(0); // manufacturer
    m_out.u32(0); // product
    // The duration of a frame in nanoseconds, 20833 at 48000 Hz.
    m_out.u32(uint32_t(std::llround(1e9 / double(m_record.sampleRate))));
    m_out.u32(uint32_t(getProperty<int>(MidiKey, 0)));
    // Cents become a fraction of a semitone scaled to 32 bits: 50 gives 2147483648. 100 gives
    // 4294967296, one more than the field holds, and is written as 0xFFFFFFFF.
    const double fraction = std::clamp(double(getProperty<float>(FineTuning, 0.0f)) / 100.0, 0.0, 1.0) * 4294967296.0;
    m_out.u32(fraction >= 4294967296.0 ? 0xFFFFFFFFu : uint32_t(fraction));
    m_out.u32(0); // SMPTE format
    m_out.u32(0); // SMPTE offset
    m_out.u32(uint32_t(loops.size()));
    m_out.u32(0); // sampler data
    for (std::size_t i = 0; i < loops.size(); ++i)
    {
        const long long position = loops[i]->getPosition();
        const long long length = std::max(1LL, loops[i]->getLength());
        // Loop ids go on after the cue ids: with three cue points the first loop gets 3.
        // WaveDecoder builds the loop's name from this id.
        m_out.u32(uint32_t(kept.size() + i));
        m_out.u32(0); // forward loop
        m_out.u32(uint32_t(position));
        m_out.u32(uint32_t(position + length - 1));
        m_out.u32(0); // fraction
        m_out.u32(uint32_t(loops[i]->getProperty<int>(Anchor::PlayCount, 0)));
    }
    exitChunk();
}

// The size of a text counts its terminator: "Abc" takes 4 bytes, "Ab" takes 3 and a pad byte from
// exitChunk.
void WaveEncoder::writeInfo()
{
    if (!hasPropertyIn(Title, Client))
        return;
    static constexpr std::pair<const char*, int> fields[] = {
        {"INAM", Title},     {"IART", Artist},    {"IGNR", Genre},
        {"IPRD", Album},     {"ICRD", PublicationDate}, {"ICOP", Copyright},
        {"ICMT", Description}, {"ISRC", Isrc},    {"TRCK", TrackNumber},
    };
    enterChunk("LIST");
    m_out.u32(fourCC("INFO"));
    for (const auto& [id, property] : fields)
    {
        if (!hasProperty(property))
            continue;
        const std::string text = getProperty<std::string>(property, std::string());
        enterChunk(chunkIdOf(id));
        m_out.bytes(text.data(), text.size());
        m_out.zeros(1);
        exitChunk();
    }
    exitChunk();
}

// Written only when a property of the pictures range is set; the tag is then handed all
// properties, texts included.
void WaveEncoder::writeId3()
{
    if (!hasPropertyIn(Pictures, PicturesRangeEnd))
        return;
    ID3TagWriter tag;
    for (const auto& [id, value] : getValues())
        tag.setProperty(id, value, false);
    enterChunk("ID3 ");
    if (!tag.writeToStream(m_stream, 2))
        reportWriteFailure();
    exitChunk();
}

void WaveEncoder::writePreservedChunks()
{
    const auto preserved = getProperty<UnknownDataChunks>(PreservedChunks, UnknownDataChunks());
    for (const auto& [key, bytes] : preserved.chunks)
    {
        // ds64 is left out as well, because switchToRf64 writes that chunk itself when the file
        // needs it.
        const uint32_t chunkId = chunkIdOf(key);
        // A second format record or data chunk would break the file.
        if (chunkId == fourCC("fmt ") || chunkId == fourCC("data") || chunkId == fourCC("ds64"))
            continue;
        enterChunk(chunkId);
        m_out.bytes(bytes.data(), bytes.size());
        exitChunk();
    }
}

// The fields add up to 24 bytes (4 + 8 + 4 + 2 + 2 + 4), the least parseAcid accepts. One property
// of the range is enough; the others take their defaults.
void WaveEncoder::writeAcid()
{
    if (!hasPropertyIn(MeterNumerator, LoopKey))
        return;
    enterChunk("acid");
    m_out.u32(uint32_t(getProperty<int>(LoopKey, 0)));
    m_out.zeros(8);
    m_out.u32(uint32_t(getProperty<int>(NumberOfBeats, 0)));
    m_out.u16(uint16_t(getProperty<int>(MeterNumerator, 4)));
    m_out.u16(uint16_t(getProperty<int>(MeterDenominator, 4)));
    const float tempo = getProperty<float>(Tempo, 120.0f);
    uint32_t bits;
    std::memcpy(&bits, &tempo, 4);
    m_out.u32(bits);
    exitChunk();
}

// Rewrites the header in place and leaves the stream there, so closeEncoder has to seek back to
// the end.
void WaveEncoder::switchToRf64(uint64_t riffSize)
{
    if (!m_out.seek(0))
        return;
    m_out.u32(fourCC("RF64"));
    m_out.u32(0xFFFFFFFFu);
    if (!m_out.seek(m_junkPayload - 8))
        return;
    m_out.u32(fourCC("ds64"));
    // The same size as the JUNK chunk had, so that the format record behind it stays where it is.
    m_out.u32(32);
    m_out.u64(riffSize);
    m_out.u64(m_dataBytes);
    m_out.u64(m_dataBytes / m_record.blockAlign);
    m_out.u32(0); // no size table
    m_out.u32(0);
    if (m_out.seek(m_dataPayload - 4))
        m_out.u32(0xFFFFFFFFu);
}

bool WaveEncoder::closeEncoder()
{
    if (m_open && !m_chunks.empty())
    {
        // With the data chunk closed, RIFF is on top of the stack and the chunks that follow are
        // written into it.
        exitChunk(); // data
        if (m_anchors != nullptr)
            writeAnchors();
        writeInfo();
        writeId3();
        writePreservedChunks();
        writeAcid();
        while (!m_chunks.empty())
            exitChunk();

        const long long end = m_stream->getPosition();
        // The RIFF size leaves out its own id and size field: a file of 1044 bytes gets 1036. The
        // switch to RF64 has to follow exitChunk, since it overwrites sizes written there.
        const uint64_t riffSize = uint64_t(std::max(0LL, end - 8));
        if (riffSize > m_maxRiffSize)
        {
            switchToRf64(riffSize);
            m_out.seek(end);
        }
        if (!m_stream->flush())
            reportWriteFailure();
    }
    // Reached without an open file too, so a repeated call just resets the state and goes on to
    // the base.
    m_stream.reset();
    m_out.setStream(nullptr);
    m_open = false;
    m_writingFile = false;
    m_buffer.clear();
    m_buffer.shrink_to_fit();
    m_chunks.clear();
    return BaseAudioEncoder::closeEncoder();
}

void WaveEncoder::getWarnings(std::list<std::string>& warnings)
{
    BaseAudioEncoder::getWarnings(warnings);
    // writeAnchors sets the flag during closeEncoder, so the warning is there after closing.
    // Clearing it reports the loss once.
    if (m_anchorsLost)
    {
        warnings.push_back(getAnchorsLostWarning());
        m_anchorsLost = false;
    }
}
} // namespace velk::files
