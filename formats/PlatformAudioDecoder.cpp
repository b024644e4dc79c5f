/*
 * Chooses a decoding back end for a stream by looking at its first bytes, then serves float blocks
 * and seeks from it. openStream settles the back end first, then fills the metadata and the format
 * from it. read decodes straight into the caller's block where the channel counts match and goes
 * through m_queue otherwise, so the back end may stand further on than m_position. Seeking
 * therefore has to empty the queue whenever it moves the back end.
 */
#include "formats/PlatformAudioDecoder.h"

#include "formats/FFmpegAudioSource.h"
#include "formats/Id3Tags.h"
#include "formats/MediaFileFormatManager.h"
#include "formats/Metadata.h"
#include "formats/Mpg123AudioSource.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

namespace velk::files
{
namespace
{
constexpr int SniffBytes = 4096;
constexpr int Id3v1Size = 128;

std::string lowerCase(std::string text)
{
    // tolower is undefined for negative values other than EOF, so a char above 127 has to pass
    // through unsigned char first.
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

void clearBlock(audio::Signal32& block, int from)
{
    const int n = block.getNumOfSamples();
    if (block.getData() == nullptr || from >= n)
        return;
    float* const* rows = block.getWritePointers();
    for (int c = 0; c < block.getNumOfChannels(); ++c)
        std::fill(rows[c] + from, rows[c] + n, 0.0f);
}
} // namespace

CoreAudioDecoder::CoreAudioDecoder() = default;

CoreAudioDecoder::~CoreAudioDecoder() = default;

std::shared_ptr<BaseAudioDecoder> createPlatformAudioDecoder()
{
    return std::make_shared<CoreAudioDecoder>();
}

bool CoreAudioDecoder::openStream(std::shared_ptr<InputStream> stream)
{
    // Drops the former source, queue and stream, so an object can be opened again and a refused
    // stream leaves no old file behind.
    close();
    if (stream == nullptr || !stream->canSeek() || !stream->setPosition(0))
        return false;
    m_stream = stream;
    const std::string extension = lowerCase(MediaFileFormatManager::getExtension(File(m_filePath)));

    // MPEG audio goes to libmpg123, anything else to FFmpeg, which may still
    // find MP3 behind leading junk.
    std::vector<uint8_t> start(SniffBytes);
    // A failed read may return a negative count, which becomes 0. Short files shrink the buffer,
    // so the check below sees only bytes that were read.
    start.resize(std::size_t(std::max(stream->read(start.data(), SniffBytes), 0)));
    bool triedMpeg = false;
    if (platform::Mpg123AudioSource::looksLikeMpegAudio(start.data(), start.size()))
    {
        triedMpeg = true;
        m_source = platform::Mpg123AudioSource::open(stream);
    }
    std::unique_ptr<platform::FFmpegAudioSource> general;
    if (m_source == nullptr)
    {
        // FFmpeg is tried when the start did not look like MPEG audio or libmpg123 refused it. If
        // it then names the container mp3, libmpg123 gets the stream after all, unless it has
        // already failed on it; in that case FFmpeg's source is kept.
        general = platform::FFmpegAudioSource::open(stream);
        if (general != nullptr && general->getContainerName() == "mp3" && !triedMpeg)
            m_source = platform::Mpg123AudioSource::open(stream);
    }
    // Has to be settled before the FFmpeg source moves into m_source, because up to here a
    // non-null m_source can only be libmpg123's.
    m_mpegAudio = m_source != nullptr;
    if (m_source == nullptr && general != nullptr)
    {
        m_source = std::move(general);
        general.reset();
    }
    if (m_source == nullptr)
    {
        m_stream.reset();
        return false;
    }

    // An mp3 extension leads to the ID3 tags even when FFmpeg does the decoding.
    if (m_mpegAudio || extension == "mp3")
        readId3Tags();
    else
        copyContainerMetadata();
    const auto* ffmpegSource = dynamic_cast<const platform::FFmpegAudioSource*>(m_source.get());
    if (extension == "mov" || extension == "mp4" || extension == "m4v" || extension == "avi"
        || (ffmpegSource != nullptr && ffmpegSource->hasVideo()))
        setProperty(metadata::VideoFile, Variant(true), true);

    const int channels = m_source->getNumOfChannels();
    const std::vector<audio::SpeakerId> speakers = m_source->getSpeakers();
    // Speaker positions are used only when there is one for each channel; otherwise the format is
    // built from the bare channel count.
    if (int(speakers.size()) == channels)
        m_format = audio::AudioFormat(speakers, m_source->getSampleRate());
    else
        m_format = audio::AudioFormat(channels, m_source->getSampleRate());
    m_numOfSourceSamples = m_source->getLength();
    m_position = 0;
    return true;
}

void CoreAudioDecoder::readId3Tags()
{
    ID3TagReader reader;
    bool found = m_stream->setPosition(0) && reader.parseV2(m_stream);
    if (!found)
    {
        const long long length = m_stream->getLength();
        // An ID3v1 tag fills the last 128 bytes: in a file of 1000 bytes it is looked for at 872.
        // Shorter files are ruled out first, as the offset would be negative.
        found = length >= Id3v1Size && m_stream->setPosition(length - Id3v1Size) && reader.parseV1(m_stream);
    }
    if (!found)
        return;
    for (const auto& [id, value] : reader.getValues())
        setProperty(id, value, true);
}

void CoreAudioDecoder::copyContainerMetadata()
{
    const auto* source = dynamic_cast<const platform::FFmpegAudioSource*>(m_source.get());
    if (source == nullptr)
        return;
    struct Key
    {
        const char* name;
        int property;
    };
    // Earlier keys win over later ones for the same property.
    static const Key keys[] = {{"title", metadata::Title},         {"artist", metadata::Artist},
                               {"album", metadata::Album},         {"date", metadata::PublicationDate},
                               {"year", metadata::PublicationDate}, {"genre", metadata::Genre},
                               {"copyright", metadata::Copyright}, {"comment", metadata::Description},
                               {"description", metadata::Description}, {"track", metadata::TrackNumber},
                               {"isrc", metadata::Isrc},           {"tsrc", metadata::Isrc}};
    for (const Key& key : keys)
    {
        // A property that is already present is kept, and this is what gives the table's order its
        // meaning: with both date and year in the file, date fills PublicationDate and year is
        // passed over. An empty text does not count, so the later key still gets its turn.
        if (hasProperty(key.property))
            continue;
        for (const auto& [name, value] : source->getTags())
            if (name == key.name && !value.empty())
            {
                setProperty(key.property, Variant(value), true);
                break;
            }
    }
    if (!source->getPictures().empty())
    {
        // Only the first picture is taken, and it is filed as the front cover whatever its role in
        // the container.
        const auto& picture = source->getPictures().front();
        MetaPicture meta;
        meta.pictureType = id3v2::FrontCover;
        meta.imageFormat = picture.jpeg ? MetaPicture::Jpeg : MetaPicture::Png;
        meta.data = picture.data;
        setProperty(metadata::pictureProperty(id3v2::FrontCover), Variant(meta), true);
    }
}

void CoreAudioDecoder::close()
{
    // The source was opened on this stream, so it goes before the stream is closed.
    m_source.reset();
    m_queue.skip(m_queue.getNumOfSamples());
    if (m_stream != nullptr)
        m_stream->close();
    m_stream.reset();
    m_mpegAudio = false;
    m_position = 0;
}

int CoreAudioDecoder::read(audio::Signal32& block)
{
    const int n = block.getNumOfSamples();
    if (n <= 0 || block.getData() == nullptr)
        return 0;
    if (m_source == nullptr)
    {
        clearBlock(block, 0);
        return 0;
    }
    const int channels = m_source->getNumOfChannels();

    // Straight into the block when nothing is queued and the shapes agree.
    if (m_queue.getNumOfSamples() == 0 && block.getNumOfChannels() == channels)
    {
        float* const* rows = block.getWritePointers();
        // Write positions for each channel, moved on after every step. A block of 10000 frames is
        // asked for as 8192 and then 1808, the second part landing at offset 8192.
        std::vector<float*> at(rows, rows + channels);
        int done = 0;
        while (done < n)
        {
            const int got = m_source->decode(at.data(), std::min(n - done, ChunkFrames));
            if (got < 0)
            {
                // An error discards what this call has decoded so far and leaves m_position as it
                // was, unlike the end of the file, where the frames already decoded are kept.
                clearBlock(block, 0);
                return 0;
            }
            if (got == 0)
                break;
            done += got;
            for (int c = 0; c < channels; ++c)
                at[std::size_t(c)] = rows[c] + done;
        }
        clearBlock(block, done);
        m_position += done;
        return done;
    }

    // The scratch block is replaced when it is missing, too small or shared with another holder,
    // since decoding overwrites its samples in place.
    if (m_scratch.getData() == nullptr || m_scratch.getData()->channels < channels
        || m_scratch.getData()->length < ChunkFrames || m_scratch.getData().use_count() > 1)
        m_scratch = audio::Signal32(channels, ChunkFrames);
    // Decodes whole chunks until the block can be filled. For n = 500 and an empty queue, a full
    // chunk of 8192 frames leaves 7692 queued; m_position becomes 500 while the source stands at
    // 8192.
    while (m_queue.getNumOfSamples() < n)
    {
        float* const* rows = m_scratch.getWritePointers();
        const int got = m_source->decode(rows, ChunkFrames);
        if (got < 0)
        {
            clearBlock(block, 0);
            return 0;
        }
        if (got == 0)
        {
            // Counted before get empties the queue. It is below n here, because the loop runs only
            // while the queue is too short.
            const int queued = int(m_queue.getNumOfSamples());
            clearBlock(block, 0);
            m_queue.get(block); // the queued frames, then silence
            m_position += queued;
            return queued;
        }
        audio::Signal32 chunk(channels, got);
        for (int c = 0; c < channels; ++c)
            std::memcpy(chunk.getWritePointer(c), rows[c], sizeof(float) * std::size_t(got));
        m_queue.add(chunk);
    }
    m_queue.get(block);
    m_position += n;
    return n;
}

bool CoreAudioDecoder::setPosition(long long frame)
{
    // The frame count itself is a valid target: it is the end, from which a read returns 0 frames.
    if (m_source == nullptr || frame < 0 || frame > m_numOfSourceSamples)
        return false;
    if (!m_source->seek(frame))
    {
        // Stay where the reader stood.
        if (m_source->seek(m_position))
            m_queue.skip(m_queue.getNumOfSamples());
        return false;
    }
    m_queue.skip(m_queue.getNumOfSamples());
    m_position = frame;
    return true;
}
} // namespace velk::files
