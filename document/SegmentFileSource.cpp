/*
 * Opens an audio file in place and measures its peak envelope once; later reads go back to the
 * file through new decoders. Opening asks the registry for a decoder, then fills the envelope
 * either from the raw PCM data on several threads or, when that does not apply or fails, by
 * reading the decoder from start to end. Both ways store whole levels through measureLevels.
 * Afterwards the envelope is held as shared const data, so envelope readers share it and differ
 * only in their position.
 */
#include "document/SegmentFileSource.h"

#include "core/ThreadPool.h"
#include "core/audio/NumberFormatConversion.h"
#include "core/vector/VectorOps.h"
#include "core/Localization.h"
#include "formats/Metadata.h"
#include "formats/PlatformAudioDecoder.h"
#include "formats/WaveDecoder.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <typeinfo>
#include <unistd.h>

namespace velk::audio
{
namespace
{
// Bytes of file data one worker reads at a time in the parallel pass.
constexpr long long pieceBytes = 1 << 20;

class EnvelopeReader : public BaseEnvelopeReader
{
public:
    explicit EnvelopeReader(std::shared_ptr<const AudioFileSource::Envelope> envelope)
        : m_envelope(std::move(envelope))
    {
    }

    bool readEnvelope(Signal32& minimum, Signal32& maximum) override
    {
        // Mismatched buffers are refused before anything is written and without moving the
        // position. Buffers with more channels than the envelope are accepted; their extra
        // channels stay as they were.
        const int channels = m_envelope->channels;
        if (minimum.getNumOfChannels() != maximum.getNumOfChannels() || minimum.getNumOfChannels() < channels
            || maximum.getNumOfSamples() < minimum.getNumOfSamples())
            return false;
        const int levels = minimum.getNumOfSamples();
        if (levels <= 0)
            return true;
        const long long stored = channels > 0 ? (long long)(m_envelope->records.size() / (2 * size_t(channels))) : 0;
        const float* records = m_envelope->records.data();
        for (int c = 0; c < channels; ++c)
        {
            float* mn = minimum.getWritePointer(c);
            float* mx = maximum.getWritePointer(c);
            for (int k = 0; k < levels; ++k)
            {
                const long long level = m_position + k;
                // Positions before 0 or past the last stored level give zeros instead of an error,
                // so seek needs no range check.
                if (level < 0 || level >= stored)
                {
                    mn[k] = 0.0f;
                    mx[k] = 0.0f;
                    continue;
                }
                // A record is 2 * channels floats: for stereo, level 3 begins at float 12, with
                // the minimums at 12 and 13 and the maximums at 14 and 15.
                const float* record = records + size_t(level) * 2 * size_t(channels);
                mn[k] = record[c];
                mx[k] = record[channels + c];
            }
        }
        // Advances over the zero levels too, and stops at LLONG_MAX, because the sum would
        // overflow after a seek close to it.
        m_position = std::min(m_position, LLONG_MAX - levels) + levels;
        return true;
    }

    long long seek(long long level) override
    {
        m_position = level;
        return level;
    }

    int32_t getNumOfSamplesPerEnvelopeLevel() override { return m_envelope->samplesPerLevel; }

private:
    std::shared_ptr<const AudioFileSource::Envelope> m_envelope;
    long long m_position = 0;
};

// Min and max per channel of `levels` levels of the rows into records.
void measureLevels(const std::vector<const float*>& rows, int samplesPerLevel, long long levels, float* records)
{
    const int channels = int(rows.size());
    for (long long k = 0; k < levels; ++k)
    {
        float* record = records + size_t(k) * 2 * size_t(channels);
        for (int c = 0; c < channels; ++c)
        {
            const float* row = rows[size_t(c)] + size_t(k) * size_t(samplesPerLevel);
            record[c] = vec::min(row, samplesPerLevel);
            record[channels + c] = vec::max(row, samplesPerLevel);
        }
    }
}

// The envelope of the PCM data of a WAV file, read with positional reads by
// the workers of a pool, piece after piece in file order.
bool buildFromPcm(const std::string& path, long long dataStart, int channels, NumberFormat numberFormat,
                  long long frames, AudioFileSource::Envelope& envelope)
{
    const int bytesPerSample = bytesPerSampleOf(numberFormat);
    const long long frameBytes = (long long)bytesPerSample * channels;
    const int S = envelope.samplesPerLevel;
    // Only whole levels are measured: 1050 frames at 100 per level give 10 levels, and the last 50
    // frames get no record.
    const long long levels = frames / S;
    // Sized in full before the workers start, so that each piece writes its own stretch of records
    // and the storage does not move.
    envelope.records.assign(size_t(levels) * 2 * size_t(channels), 0.0f);
    if (levels == 0)
        return true;

    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // A piece is a whole number of levels, so no level is split between workers. 16-bit stereo at
    // 256 samples per level takes 1024 bytes a level, hence 1024 levels a piece; a level larger
    // than pieceBytes still makes a piece of one.
    const long long levelsPerPiece = std::max(1LL, pieceBytes / (frameBytes * S));
    const long long pieces = (levels + levelsPerPiece - 1) / levelsPerPiece;
    std::atomic<bool> failed { false };
    NumberFormatConversion conversion;
    conversion.setFormat(numberFormat, false);

    auto work = [&, fd](long long piece) {
        thread_local std::vector<uint8_t> bytes;
        thread_local std::vector<float> planar;
        const long long first = piece * levelsPerPiece;
        const long long count = std::min(levelsPerPiece, levels - first);
        const long long pieceFrames = count * S;
        const size_t wanted = size_t(pieceFrames * frameBytes);
        bytes.resize(wanted);
        size_t got = 0;
        // One pread may return fewer bytes than asked for. It takes its offset as an argument and
        // leaves the descriptor's file position alone, which lets the workers share fd.
        while (got < wanted)
        {
            const ssize_t n = ::pread(fd, bytes.data() + got, wanted - got, off_t(dataStart + first * S * frameBytes + (long long)got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += size_t(n);
        }
        if (got < wanted)
        {
            // The buffer may still hold bytes of an earlier piece, so the rest is cleared before
            // it is measured. The failed flag makes the whole result count as unusable, and open
            // then reads through the decoder.
            std::fill(bytes.begin() + std::ptrdiff_t(got), bytes.end(), uint8_t(0));
            failed = true;
        }
        planar.resize(size_t(pieceFrames) * size_t(channels));
        std::vector<const float*> rows(static_cast<size_t>(channels));
        for (int c = 0; c < channels; ++c)
        {
            float* row = planar.data() + size_t(c) * size_t(pieceFrames);
            // The samples are interleaved: each channel starts bytesPerSample after the one before
            // and is read with a stride of channels; for 16-bit stereo, channel 1 starts at byte
            // 2.
            conversion.decode(bytes.data() + size_t(c) * size_t(bytesPerSample), row, int(pieceFrames), channels);
            rows[size_t(c)] = row;
        }
        measureLevels(rows, S, count, envelope.records.data() + size_t(first) * 2 * size_t(channels));
    };

    {
        const int workers = std::min<long long>(ThreadPool::getHardwareThreadCount(), pieces);
        ThreadPool pool(workers);
        std::vector<std::future<void>> done;
        done.reserve(size_t(pieces));
        for (long long piece = 0; piece < pieces; ++piece)
            done.push_back(pool.add([&work, piece]() { work(piece); }));
        // Every piece must be finished before fd is closed and the locals the workers refer to go
        // away; get also rethrows what a worker threw.
        for (auto& f : done)
            f.get();
    }
    ::close(fd);
    return !failed;
}

// The envelope of whatever a decoder delivers; returns the frames it
// delivered.
long long buildFromDecoder(BaseAudioReader& decoder, long long expected, AudioFileSource::Envelope& envelope)
{
    const int channels = envelope.channels;
    const int S = envelope.samplesPerLevel;
    // The largest multiple of the level size within 65536 frames, but at least one level: 1000
    // samples per level give 65000 frames.
    const int blockFrames = std::max(1, 65536 / S) * S;
    Signal32 block(channels, blockFrames);
    Signal32 last;
    std::vector<const float*> rows(static_cast<size_t>(channels));
    long long total = 0;
    for (;;)
    {
        int want = blockFrames;
        if (expected > 0)
            want = int(std::min<long long>(want, expected - total));
        if (want <= 0)
            break;
        Signal32* target = &block;
        // The last read gets a buffer of its exact size, so that the decoder is not asked for
        // frames beyond the expected length.
        if (want != blockFrames)
        {
            last = Signal32(channels, want);
            target = &last;
        }
        const int got = std::clamp(decoder.read(*target), 0, want);
        if (got <= 0)
            break;
        // Every read but the last delivers a whole number of levels.
        const long long firstLevel = total / S;
        // With 1000 samples per level, 130000 frames read and 2500 more, levels 130 and 131 are
        // added and the last 500 frames are left out.
        const long long endLevel = (total + got) / S;
        for (int c = 0; c < channels; ++c)
            rows[size_t(c)] = target->getReadPointer(c);
        envelope.records.resize(size_t(endLevel) * 2 * size_t(channels));
        measureLevels(rows, S, endLevel - firstLevel, envelope.records.data() + size_t(firstLevel) * 2 * size_t(channels));
        total += got;
        // A short read must be the last one: the next block could start inside a level, while
        // measureLevels counts from the start of the block.
        if (got < want)
            break;
    }
    return total;
}
} // namespace

AudioFileSource::AudioFileSource(const files::File& file, std::shared_ptr<files::BaseMediaFileFormat> format,
                                 const AudioFormat& audioFormat, long long length, std::shared_ptr<const Envelope> envelope)
    : m_file(file), m_fileFormat(std::move(format)), m_format(audioFormat), m_length(length), m_envelope(std::move(envelope))
{
}

std::shared_ptr<AudioFileSource> AudioFileSource::open(const files::File& file,
                                                       const files::MediaFileFormatManager& formats,
                                                       std::string& errorMessage,
                                                       std::shared_ptr<AnchorSupport> anchors)
{
    // One open path: the registry's, fallback to the platform decoder
    // included.
    std::shared_ptr<files::BaseAudioDecoder> decoder = formats.createAudioDecoderFromFile(file, errorMessage, anchors);
    if (decoder == nullptr)
        return {};
    // Later reads use the decoder kind that opened the file: the format's
    // own, or the platform decoder when the registry fell back to it.
    auto fileFormat = formats.getFileFormatFromFile(file);
    if (fileFormat != nullptr)
    {
        // A fresh decoder of the format is made only to compare its dynamic type with the one that
        // opened the file. When they differ, the format is dropped and createAudioReader uses the
        // platform decoder.
        const auto own = fileFormat->createAudioDecoder();
        const files::BaseAudioDecoder* made = own.get();
        const files::BaseAudioDecoder* opened = decoder.get();
        if (made == nullptr || typeid(*made) != typeid(*opened))
            fileFormat = nullptr;
    }
    const AudioFormat format = decoder->getFormat();
    const int channels = format.getNumOfChannels();
    if (channels < 1 || !(format.sampleRate > 0.0))
    {
        errorMessage = localization::translate("Unable to parse the file #FILE#");
        if (const auto at = errorMessage.find("#FILE#"); at != std::string::npos)
            errorMessage.replace(at, 6, file.getFileName());
        return {};
    }
    format.updateSpeakerDescriptions();

    auto envelope = std::make_shared<Envelope>();
    envelope->channels = channels;
    envelope->samplesPerLevel = getSamplesPerEnvelopeLevel(format.sampleRate);
    long long length = decoder->getNumOfSourceSamples();

    bool built = false;
    if (auto* wave = dynamic_cast<files::WaveDecoder*>(decoder.get()); wave != nullptr && length > 0)
    {
        const auto numberFormat =
            wave->getProperty<NumberFormat>(files::metadata::SampleNumberFormat, NumberFormat(-1));
        const int bytesPerSample = bytesPerSampleOf(numberFormat);
        // The direct path needs frames packed without padding, for example 4 bytes for 16-bit
        // stereo; other layouts go through the decoder.
        if (bytesPerSample > 0 && wave->getBlockAlign() == uint32_t(bytesPerSample * channels))
            built = buildFromPcm(file.getFullPath(), wave->getDataStart(), channels, numberFormat, length, *envelope);
        if (!built)
        {
            // Reread through the decoder (a short file, an odd layout).
            envelope->records.clear();
            wave->setPosition(0);
        }
    }
    if (!built)
        length = buildFromDecoder(*decoder, length, *envelope);
    decoder->close();
    return std::make_shared<AudioFileSource>(file, std::move(fileFormat), format, length, std::move(envelope));
}

std::shared_ptr<BaseAudioReader> AudioFileSource::createAudioReader(int)
{
    std::shared_ptr<files::BaseAudioDecoder> decoder =
        m_fileFormat != nullptr ? m_fileFormat->createAudioDecoder() : files::createPlatformAudioDecoder();
    if (decoder == nullptr || !decoder->openFile(m_file))
        return {};
    return decoder;
}

std::shared_ptr<BaseEnvelopeReader> AudioFileSource::createEnvelopeReader()
{
    return std::make_shared<EnvelopeReader>(m_envelope);
}

AudioFormat AudioFileSource::getAudioFormat() const
{
    return m_format;
}

long long AudioFileSource::getLength() const
{
    return m_length;
}

bool AudioFileSource::isMissing() const
{
    return !m_file.exists();
}

long long AudioFileSource::getNumOfEnvelopeLevels() const noexcept
{
    return m_envelope->channels > 0 ? (long long)(m_envelope->records.size() / (2 * size_t(m_envelope->channels))) : 0;
}

std::vector<AudioSegment> AudioFileSource::getSegments()
{
    std::vector<AudioSegment> segments;
    // shared_from_this needs the object to be owned by a shared_ptr, as open makes it. Each
    // segment then shares ownership of the source and keeps it alive.
    auto self = std::static_pointer_cast<BaseMediaSource>(shared_from_this());
    for (int c = 0; c < m_format.getNumOfChannels(); ++c)
        segments.emplace_back(0, m_length, c, self);
    return segments;
}
} // namespace velk::audio
