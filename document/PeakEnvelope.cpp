/*
 * Cuts incoming sample blocks into levels, stores the minimum and maximum of each as stream
 * records, and reads those records back. The encoder's write calls all lead to encodeRows, which
 * appends finished records to m_record, and then to writeEncoded, which passes them to the stream
 * and only then counts them. Samples short of a level wait in m_levelBlock for the next call. The
 * decoder keeps a level position and computes byte offsets from it, so both sides need a format
 * with the same sample rate and channel count.
 */
#include "document/PeakEnvelope.h"

#include "core/vector/VectorOps.h"

#include <algorithm>
#include <cstring>
#include <climits>
#include <cmath>

namespace velk::audio
{
int32_t getSamplesPerEnvelopeLevel(double sampleRate)
{
    // The float constant lies slightly below 0.01 and that matters at halves: 350 Hz gives just
    // under 3.5 and so 3, where a double 0.01 would give 4.
    const double samples = std::nearbyint(sampleRate * static_cast<double>(0.01f));
    // Negated so that NaN, which fails every comparison, also ends up at 1.
    if (!(samples >= 1.0))
        return 1;
    if (samples >= static_cast<double>(INT32_MAX))
        return INT32_MAX;
    return static_cast<int32_t>(samples);
}

// ---------------------------------------------------------------------------

EnvelopeEncoder::EnvelopeEncoder(std::shared_ptr<files::OutputStream> stream, const AudioFormat& format)
    : m_stream(std::move(stream)), m_format(format), m_samplesPerLevel(getSamplesPerEnvelopeLevel(format.sampleRate))
{
    if (m_format.getNumOfChannels() > 0)
        m_levelBlock = Signal32(m_format.getNumOfChannels(), m_samplesPerLevel);
}

void EnvelopeEncoder::write(const Signal32& block)
{
    writeBlock(block);
}

int32_t EnvelopeEncoder::writeBlock(const Signal32& block)
{
    if (m_failed)
        return 0;
    const int n = block.getNumOfSamples();
    const int channels = block.getNumOfChannels();
    // The length is still returned, so that callers do not mistake an ignored block for a failed
    // encoder, which returns 0.
    if (block.getData() == nullptr || n <= 0 || channels < 1)
        return n; // blocks without samples are ignored
    m_rows.resize(std::size_t(channels));
    for (int c = 0; c < channels; ++c)
        m_rows[std::size_t(c)] = block.getReadPointer(c);
    return writeRows(m_rows.data(), channels, n);
}

int32_t EnvelopeEncoder::writeRows(const float* const* rows, int channels, int n)
{
    const int32_t accepted = encodeRows(rows, channels, n);
    // Also writes records left from earlier encodeRows calls; if any of it fails, the whole block
    // counts as not accepted.
    return writeEncoded() ? accepted : 0;
}

int32_t EnvelopeEncoder::encodeRows(const float* const* rows, int channels, int n)
{
    if (m_failed)
        return 0;
    if (rows == nullptr || n <= 0 || channels < 1)
        return n;
    // Samples of another channel count start over; the records kept stay.
    if (m_levelBlock.getNumOfChannels() != channels)
    {
        m_levelBlock = Signal32(channels, m_samplesPerLevel);
        m_pending = 0;
    }
    float* const* held = m_levelBlock.getWritePointers();
    // Appends to the level begun. There is no bounds check: m_pending + count must not exceed
    // m_samplesPerLevel, which each of the three calls below ensures.
    const auto hold = [&](int from, int count) {
        for (int c = 0; c < channels; ++c)
            std::memcpy(held[c] + m_pending, rows[c] + from, std::size_t(count) * sizeof(float));
        m_pending += count;
    };

    // Summed as long long because the int sum could overflow. With S = 441, 100 samples pending
    // and n = 1000 this gives 2 levels: one from 100 held and 341 new samples, one from rows 341
    // to 781, and 218 samples are held again.
    const long long levels = (m_pending + (long long)n) / m_samplesPerLevel;
    if (levels < 1)
    {
        hold(0, n);
        return n;
    }
    const std::size_t recordBytes = std::size_t(8) * std::size_t(channels);
    const std::size_t kept = m_record.size();
    m_record.resize(kept + std::size_t(levels) * recordBytes);
    // Taken after the resize, which may move the buffer.
    uint8_t* out = m_record.data() + kept;
    const auto record = [&](const float* const* source, int offset) {
        for (int c = 0; c < channels; ++c)
        {
            const float* row = source[c] + offset;
            // For stereo the minimums go to bytes 0 and 4 of the record, the maximums to bytes 8
            // and 12.
            files::detail::toLittleEndian(vec::min(row, m_samplesPerLevel), out + 4 * c);
            files::detail::toLittleEndian(vec::max(row, m_samplesPerLevel), out + 4 * (channels + c));
        }
        out += recordBytes;
    };

    // The level begun earlier: its held samples and the first ones here.
    // Every later level is read from the rows themselves.
    int start = 0;
    long long k = 0;
    if (m_pending > 0)
    {
        start = m_samplesPerLevel - m_pending;
        hold(0, start);
        record(held, 0);
        m_pending = 0;
        k = 1;
    }
    for (; k < levels; ++k, start += m_samplesPerLevel)
        record(rows, start);
    // m_pending is 0 here on either path, so the rest lands at the front of the level block.
    if (start < n)
        hold(start, n - start);
    m_recordLevels += levels;
    return n;
}

bool EnvelopeEncoder::writeEncoded()
{
    if (m_failed)
        return false;
    // One checked write; a short write fails the encoder for good.
    std::size_t offset = 0;
    while (offset < m_record.size())
    {
        // The length is passed as an int, so larger buffers go out in chunks of at most 1 GiB.
        const int chunk = int(std::min<std::size_t>(m_record.size() - offset, std::size_t(1) << 30));
        if (m_stream == nullptr || !m_stream->writeFully(m_record.data() + offset, chunk))
        {
            m_failed = true;
            // Unwritten records are dropped and stay out of m_numOfLevels, even if earlier chunks
            // reached the stream.
            m_record.clear();
            m_recordLevels = 0;
            return false;
        }
        offset += std::size_t(chunk);
    }
    m_record.clear();
    m_numOfLevels += m_recordLevels;
    m_recordLevels = 0;
    return true;
}

// ---------------------------------------------------------------------------

EnvelopeDecoder::EnvelopeDecoder(std::shared_ptr<files::InputStream> stream, const AudioFormat& format)
    : m_stream(std::move(stream)), m_format(format), m_samplesPerLevel(getSamplesPerEnvelopeLevel(format.sampleRate))
{
}

long long EnvelopeDecoder::seek(long long level)
{
    // Any value is accepted, negative ones too; readEnvelope does the clipping, and the stream is
    // not touched here.
    m_position = level;
    return m_position;
}

bool EnvelopeDecoder::readEnvelope(Signal32& minimum, Signal32& maximum)
{
    const int channels = m_format.getNumOfChannels();
    if (minimum.getNumOfChannels() != maximum.getNumOfChannels() || minimum.getNumOfChannels() < channels
        || maximum.getNumOfSamples() < minimum.getNumOfSamples())
        return false;
    const int levels = minimum.getNumOfSamples();
    if (levels <= 0)
        return true;
    // Lowered near the top of the range so that first + levels cannot overflow.
    const long long first = std::min(m_position, LLONG_MAX - levels);
    m_position = first + levels;
    if (channels <= 0)
        return true;

    float* const* minRows = minimum.getWritePointers();
    float* const* maxRows = maximum.getWritePointers();
    for (int c = 0; c < channels; ++c)
    {
        // Zeroed up front, so that the early return and any skipped piece below leave silence
        // instead of old values.
        std::fill(minRows[c], minRows[c] + levels, 0.0f);
        std::fill(maxRows[c], maxRows[c] + levels, 0.0f);
    }

    // Levels [first, first + levels) that lie inside the stream.
    const long long recordBytes = 8LL * channels;
    const long long streamLength = m_stream != nullptr ? m_stream->getLength() : 0;
    // The division drops an incomplete record at the end of the stream.
    const long long storedLevels = streamLength > 0 ? streamLength / recordBytes : 0;
    const long long begin = std::max(first, 0LL);
    const long long end = std::min(first + levels, storedLevels);
    if (begin >= end)
        return true;

    // Read in pieces so that the buffer stays small for long requests.
    const long long levelsPerPiece = std::max(1LL, (1LL << 20) / recordBytes);
    for (long long piece = begin; piece < end; piece += levelsPerPiece)
    {
        const long long count = std::min(levelsPerPiece, end - piece);
        const std::size_t bytes = std::size_t(count * recordBytes);
        // Cleared for each piece, or a short read would show bytes of the piece before.
        m_buffer.assign(bytes, 0);
        if (!m_stream->setPosition(piece * recordBytes))
            continue; // reads as zeros
        m_stream->readFully(m_buffer.data(), int(bytes)); // a short read leaves zeros
        const uint8_t* record = m_buffer.data();
        for (long long k = 0; k < count; ++k, record += recordBytes)
        {
            // Index into the caller's blocks: with first = -2, stream level 0 goes to index 2 and
            // the two before it stay zero.
            const long long index = piece - first + k;
            for (int c = 0; c < channels; ++c)
            {
                minRows[c][index] = files::detail::fromLittleEndian<float>(record + 4 * c);
                maxRows[c][index] = files::detail::fromLittleEndian<float>(record + 4 * (channels + c));
            }
        }
    }
    return true;
}
} // namespace velk::audio
