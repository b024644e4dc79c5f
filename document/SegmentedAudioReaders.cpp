/*
 * Serves a document's segment lists as sample blocks and as minimum and maximum levels. A request
 * first takes the lists for its range through the link shared with the document, then walks the
 * segments in order, and a running offset places each one in the output. When all channels refer
 * to the same segments, one pass over the first list fills every row; otherwise each row is read
 * alone from its segment's source channel. The envelope reader copies the levels stored with the
 * sources and keeps a sample reader of its own to measure levels it cannot copy.
 */
#include "document/SegmentedAudioReaders.h"

#include "document/EmptyAudioSource.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace velk::audio
{
namespace
{
// A negative row stands for all channels. The caller keeps offset + count within the block, as
// only the count and the data pointer are checked.
void zeroRows(Signal32& block, int row, int offset, int count)
{
    if (count <= 0 || block.getData() == nullptr)
        return;
    const int first = row < 0 ? 0 : row;
    const int last = row < 0 ? block.getNumOfChannels() : row + 1;
    for (int c = first; c < last; ++c)
        std::fill_n(block.getWritePointer(c) + offset, count, 0.0f);
}

void zeroAll(Signal32& block)
{
    zeroRows(block, -1, 0, block.getNumOfSamples());
}

bool isSilence(const AudioSegment& segment)
{
    return dynamic_cast<const EmptyAudioSource*>(segment.source.get()) != nullptr;
}

// Rounds down where the plain division rounds towards zero, so frames before 0 fall into negative
// levels. With a = -1 and b = 100 the quotient 0 becomes -1, and floorMod gives 99.
long long floorDiv(long long a, long long b)
{
    long long q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

long long floorMod(long long a, long long b)
{
    return a - floorDiv(a, b) * b;
}

// Index 0 is compared with itself on purpose: that finds a first list whose segments read a source
// channel other than 0, for example a mono document using the right channel of a stereo file.
bool separateReadingNeeded(const std::vector<AudioSegmentList>& lists)
{
    for (size_t i = 0; i < lists.size(); ++i)
        if (SegmentedAudio::needsSeparateChannelProcessing(static_cast<int>(i), lists[i], 0, lists[0]))
            return true;
    return false;
}

// Separate reading keeps one reader per source and channel, so its limit grows with the channels:
// 6 channels allow 24 readers, which is four sources in full.
constexpr size_t cacheLimit(int channels, bool separate)
{
    return separate ? size_t(std::max(1, channels)) * 4 : 16;
}
} // namespace

// ---------------------------------------------------------------------------

SegmentedAudio::AudioReader::AudioReader(SegmentedAudio* document) : m_link(document->m_readerLink)
{
    // These two are taken once at construction; getNumOfSourceSamples asks the link instead and so
    // follows later edits.
    m_format = document->getAudioFormat();
    m_numOfSourceSamples = document->getLength();
}

SegmentedAudio::AudioReader::~AudioReader() = default;

bool SegmentedAudio::AudioReader::canSeek() const
{
    return true;
}

bool SegmentedAudio::AudioReader::setPosition(long long position)
{
    m_position.store(position, std::memory_order_relaxed);
    return true;
}

long long SegmentedAudio::AudioReader::getPosition() const
{
    return m_position.load(std::memory_order_relaxed);
}

long long SegmentedAudio::AudioReader::getNumOfSourceSamples() const
{
    return m_link->getLength();
}

void SegmentedAudio::AudioReader::setChannelSelection(const ChannelSelection& channels)
{
    std::lock_guard<std::mutex> lock(m_maskMutex);
    m_mask = channels;
}

// The key is part of the match so that each row in separate reading has a reader with its own
// position; a shared one would have to seek back for every row. The pointer refers into m_readers
// and holds only until the next call, which may replace an entry or grow the vector.
SegmentedAudio::AudioReader::SourceReader* SegmentedAudio::AudioReader::getSourceReader(const AudioSegment& segment,
                                                                                        int key)
{
    ++m_useCount;
    for (SourceReader& entry : m_readers)
        if (entry.source == segment.source && entry.key == key)
        {
            entry.lastUse = m_useCount;
            return &entry;
        }

    SourceReader entry;
    entry.source = segment.source;
    entry.key = key;
    entry.reader = segment.source->createAudioReader(0);
    // A failed creation is not cached, so the next request for this source tries again.
    if (entry.reader == nullptr)
        return nullptr;
    entry.channels = entry.reader->getFormat().getNumOfChannels();
    if (entry.channels <= 0)
        entry.channels = segment.source->getAudioFormat().getNumOfChannels();
    // Position unknown, which makes readSegment seek before the first read.
    entry.next = -1;
    entry.lastUse = m_useCount;

    const size_t limit = cacheLimit(static_cast<int>(m_format.getNumOfChannels()), key >= 0);
    if (m_readers.size() >= limit)
    {
        // The entry unused for longest is overwritten in place, so the vector does not grow past
        // the limit.
        auto oldest = std::min_element(m_readers.begin(), m_readers.end(),
                                       [](const SourceReader& a, const SourceReader& b) { return a.lastUse < b.lastUse; });
        *oldest = std::move(entry);
        return &*oldest;
    }
    m_readers.push_back(std::move(entry));
    return &m_readers.back();
}

int SegmentedAudio::AudioReader::readSegment(const AudioSegment& segment, Signal32& block, int offset, int row)
{
    const int n = static_cast<int>(segment.getLength());
    if (n <= 0)
        return 0;
    if (isSilence(segment))
    {
        // Silence counts as delivered in full and does not lower the result of read.
        zeroRows(block, row, offset, n);
        return n;
    }
    SourceReader* entry = getSourceReader(segment, row);
    // The source channel matters only when a single row is read; a joint read accepts a source
    // with fewer channels and silences the rest below.
    if (entry == nullptr || entry->channels <= 0 || (row >= 0 && (segment.channel < 0 || segment.channel >= entry->channels)))
    {
        zeroRows(block, row, offset, n);
        return 0;
    }
    // Seeks only when the reader stands elsewhere. A segment read in blocks of 400 frames from 0
    // leaves next at 400, which is where the following request's clipped segment starts, so that
    // read simply continues.
    if (entry->next != segment.start)
    {
        if (!entry->reader->setPosition(segment.start))
        {
            entry->next = -1;
            zeroRows(block, row, offset, n);
            return 0;
        }
    }

    const int blockChannels = block.getNumOfChannels();
    // A source reader fills a whole block from its first frame, so it may write into the output
    // only when this segment alone covers it and the channel counts agree. Everything else goes
    // through the scratch block.
    const bool direct = row < 0 && offset == 0 && n == block.getNumOfSamples() && entry->channels == blockChannels;
    Signal32* target = &block;
    if (!direct)
    {
        m_scratch.setSize(entry->channels, n);
        target = &m_scratch;
    }
    // The clamp keeps the padding below within the block whatever count the reader reports.
    const int got = std::clamp(entry->reader->read(*target), 0, n);
    // After a short read the reader's position is not relied on, and the next use seeks.
    entry->next = got == n ? segment.start + n : -1;
    // All n frames are copied from the scratch block, so its tail has to be silenced before that.
    if (got < n)
        zeroRows(*target, -1, got, n - got);
    if (direct)
        return got;

    if (row >= 0)
        std::memcpy(block.getWritePointer(row) + offset, m_scratch.getReadPointer(segment.channel),
                    sizeof(float) * size_t(n));
    else
    {
        const int shared = std::min(blockChannels, entry->channels);
        for (int c = 0; c < shared; ++c)
            std::memcpy(block.getWritePointer(c) + offset, m_scratch.getReadPointer(c), sizeof(float) * size_t(n));
        for (int c = shared; c < blockChannels; ++c)
            std::fill_n(block.getWritePointer(c) + offset, n, 0.0f);
    }
    return got;
}

int SegmentedAudio::AudioReader::read(Signal32& block)
{
    const int length = block.getNumOfSamples();
    if (isPaused())
    {
        zeroAll(block);
        return length;
    }
    const long long p = m_position.load(std::memory_order_relaxed);
    std::vector<AudioSegmentList> lists;
    if (!m_link->extract(types::Range<long long>(std::max(p, 0LL), p + length), lists) || lists.empty() || static_cast<int>(lists.size()) != block.getNumOfChannels() || length <= 0)
    {
        zeroAll(block);
        return 0;
    }
    block.ensureUnique();

    // Frames before 0 are not extracted but silenced here. At position -100 a block of 512
    // extracts [0, 412) and the segments start at offset 100.
    const int lead = p < 0 ? static_cast<int>(std::min<long long>(length, -p)) : 0;
    zeroRows(block, -1, 0, lead);

    const bool separate = separateReadingNeeded(lists);
    int delivered = length;
    const int rows = separate ? static_cast<int>(lists.size()) : 1;
    for (int i = 0; i < rows; ++i)
    {
        int offset = lead;
        for (const AudioSegment& segment : lists[static_cast<size_t>(i)])
        {
            const int n = static_cast<int>(segment.getLength());
            const int got = readSegment(segment, block, offset, separate ? i : -1);
            // Keeps the earliest shortfall over all rows. With segments of 200 and 312 frames, of
            // which the second yields 100, the result is 300.
            if (got < n)
                delivered = std::min(delivered, offset + got);
            // Advances by the full length even after a short read, so the segments behind it keep
            // their place in time.
            offset += n;
        }
    }
    m_position.store(p + length, std::memory_order_relaxed);

    // The mask is applied after reading, so silenced channels still move their source readers
    // along and can be switched on again without a seek. It does not affect the returned count.
    std::lock_guard<std::mutex> lock(m_maskMutex);
    for (size_t c = 0; c < m_mask.size() && c < lists.size(); ++c)
        if (!m_mask[c])
            zeroRows(block, static_cast<int>(c), 0, length);
    return delivered;
}

// ---------------------------------------------------------------------------

SegmentedAudio::EnvelopeReader::EnvelopeReader(SegmentedAudio* document)
    : m_link(document->m_readerLink), m_documentReader(document->createAudioReader(0))
{
    double rate = document->getAudioFormat().sampleRate;
    // Without a rate of its own the document borrows that of the first source in channel 0. The
    // negated test also catches NaN.
    if (!(rate > 0.0))
    {
        const AudioSegmentList first = document->getSegmentList(0);
        if (!first.empty() && first.front().source != nullptr)
            rate = first.front().source->getAudioFormat().sampleRate;
    }
    // At least 1, because the level size is used as a divisor.
    m_samplesPerLevel = rate > 0.0 ? std::max(1, getSamplesPerEnvelopeLevel(rate)) : 1;
}

SegmentedAudio::EnvelopeReader::~EnvelopeReader() = default;

// Takes any level; readEnvelope checks the bounds.
long long SegmentedAudio::EnvelopeReader::seek(long long level)
{
    m_position = level;
    return level;
}

int SegmentedAudio::EnvelopeReader::getNumOfSamplesPerEnvelopeLevel()
{
    return m_samplesPerLevel;
}

// No channel key is needed here, unlike for sample readers, because readEnvelope seeks before
// every read. The pointer holds until the next call.
SegmentedAudio::EnvelopeReader::SourceEnvelope*
SegmentedAudio::EnvelopeReader::getSourceEnvelope(const AudioSegment& segment)
{
    ++m_useCount;
    for (SourceEnvelope& entry : m_sources)
        if (entry.source == segment.source)
        {
            entry.lastUse = m_useCount;
            return &entry;
        }
    SourceEnvelope entry;
    entry.source = segment.source;
    entry.reader = segment.source->createEnvelopeReader();
    if (entry.reader == nullptr)
        return nullptr;
    entry.channels = segment.source->getAudioFormat().getNumOfChannels();
    entry.samplesPerLevel = entry.reader->getNumOfSamplesPerEnvelopeLevel();
    entry.lastUse = m_useCount;
    if (m_sources.size() >= 16)
    {
        auto oldest = std::min_element(m_sources.begin(), m_sources.end(),
                                       [](const SourceEnvelope& a, const SourceEnvelope& b) { return a.lastUse < b.lastUse; });
        *oldest = std::move(entry);
        return &*oldest;
    }
    m_sources.push_back(std::move(entry));
    return &m_sources.back();
}

// Measures all channels of a level at once and caches them for the current request, so a level
// needed by several rows is read once. References into the map stay valid while further levels are
// added.
const SegmentedAudio::EnvelopeReader::Measured&
SegmentedAudio::EnvelopeReader::measure(long long level, int channels, std::map<long long, Measured>& cache)
{
    auto found = cache.find(level);
    if (found != cache.end())
        return found->second;
    m_samples.setSize(channels, m_samplesPerLevel);
    m_documentReader->setPosition(level * m_samplesPerLevel);
    m_documentReader->read(m_samples);
    Measured values;
    values.minimum = m_samples.getMinLevels();
    values.maximum = m_samples.getMaxLevels();
    return cache.emplace(level, std::move(values)).first->second;
}

bool SegmentedAudio::EnvelopeReader::readEnvelope(Signal32& minimum, Signal32& maximum)
{
    const int levels = minimum.getNumOfSamples();
    const int channels = minimum.getNumOfChannels();
    if (maximum.getNumOfChannels() != channels || maximum.getNumOfSamples() != levels || channels < 1)
        return false;
    const long long S = m_samplesPerLevel;
    // Keeps P * S and (P + levels) * S within a quarter of the 64-bit range, so the frame
    // arithmetic below cannot overflow.
    const long long limit = std::numeric_limits<long long>::max() / 4 / S;
    if (m_position > limit || m_position < -limit || levels > limit - std::max(0LL, m_position))
        return false;
    const long long P = m_position;
    std::vector<AudioSegmentList> lists;
    if (!m_link->extract(types::Range<long long>(P * S, (P + levels) * S), lists)
        || static_cast<int>(lists.size()) != channels)
        return false;
    if (levels == 0)
        return true;
    minimum.ensureUnique();
    maximum.ensureUnique();

    const bool separate = separateReadingNeeded(lists);
    const int rows = separate ? channels : 1;
    std::map<long long, Measured> measured;

    // Writes one level of every affected output row.
    auto putMeasured = [&](int row, int out, const Measured& values) {
        const int first = row < 0 ? 0 : row;
        const int last = row < 0 ? channels : row + 1;
        for (int c = first; c < last; ++c)
        {
            minimum.getWritePointer(c)[out] = values.minimum[static_cast<size_t>(c)];
            maximum.getWritePointer(c)[out] = values.maximum[static_cast<size_t>(c)];
        }
    };

    for (int i = 0; i < rows; ++i)
    {
        const int row = separate ? i : -1;
        // Frames since the start of the range. The range starts on a level boundary, so c modulo S
        // is also the phase within the document's levels.
        long long c = 0;
        int out = 0;
        for (const AudioSegment& segment : lists[static_cast<size_t>(i)])
        {
            const long long n = segment.getLength();
            // A level belongs to the segment that holds its last frame. With S = 100, segments of
            // 250 and 150 frames get 2 levels each: the third level, frames 200 to 300, goes to
            // the second segment.
            const long long k = floorDiv(c + n, S) - floorDiv(c, S);
            // No level ends in this segment. Its frames are covered when a later segment measures
            // the level that spans them.
            if (k < 1)
            {
                c += n;
                continue;
            }
            const long long startPhase = floorMod(segment.start, S);
            const long long docPhase = floorMod(c, S);
            const bool silent = isSilence(segment);
            bool measureAll = false;
            if (silent)
            {
                const int from = row < 0 ? 0 : row;
                const int to = row < 0 ? channels : row + 1;
                for (int ch = from; ch < to; ++ch)
                {
                    std::fill_n(minimum.getWritePointer(ch) + out, k, 0.0f);
                    std::fill_n(maximum.getWritePointer(ch) + out, k, 0.0f);
                }
            }
            else
            {
                SourceEnvelope* entry = getSourceEnvelope(segment);
                // The blocks may be partly written by now, but the position has not moved.
                if (entry == nullptr)
                    return false;
                // Stored levels of another size cannot be mapped one to one, so the whole share is
                // measured from samples.
                if (entry->samplesPerLevel != S || entry->channels <= 0)
                    measureAll = true;
                else
                {
                    m_minimum.setSize(entry->channels, static_cast<int>(k));
                    m_maximum.setSize(entry->channels, static_cast<int>(k));
                    // Starts at the source level containing the segment's first frame. With S =
                    // 100, start 250 and c = 50, source level 2 lines up with document level 0 and
                    // source level 3 with document level 1; only the first needs measuring, as it
                    // is shared with the previous segment.
                    entry->reader->seek(floorDiv(segment.start, S));
                    if (!entry->reader->readEnvelope(m_minimum, m_maximum))
                        return false;
                    const int from = row < 0 ? 0 : row;
                    const int to = row < 0 ? channels : row + 1;
                    for (int ch = from; ch < to; ++ch)
                    {
                        const int sourceChannel = row < 0 ? ch : segment.channel;
                        float* mn = minimum.getWritePointer(ch) + out;
                        float* mx = maximum.getWritePointer(ch) + out;
                        if (sourceChannel >= 0 && sourceChannel < entry->channels)
                        {
                            std::memcpy(mn, m_minimum.getReadPointer(sourceChannel), sizeof(float) * size_t(k));
                            std::memcpy(mx, m_maximum.getReadPointer(sourceChannel), sizeof(float) * size_t(k));
                        }
                        else
                        {
                            std::fill_n(mn, k, 0.0f);
                            std::fill_n(mx, k, 0.0f);
                        }
                    }
                }
            }
            // A stored level is exact only when it covers the very samples of
            // the document's level: the first level of the share may reach
            // into the previous segment (or, in the source, before `start`),
            // the last one beyond `end` when the phases differ. Those are
            // measured from the document's samples.
            auto isExact = [&](long long j) {
                if (measureAll)
                    return false;
                if (j == 0 && docPhase != 0)
                    return false;
                // Silence is zero at any phase, so only sharing the first level with the previous
                // segment matters.
                if (silent)
                    return true;
                if (j == 0 && startPhase != 0)
                    return false;
                // With S = 100, c = 0, start 30 and 200 frames, the last document level covers
                // source frames 130 to 230, while the stored one covers 100 to 200.
                if (j == k - 1 && startPhase != docPhase)
                    return false;
                return true;
            };
            const long long firstLevel = P + out;
            if (measureAll)
            {
                for (long long j = 0; j < k; ++j)
                    putMeasured(row, out + static_cast<int>(j), measure(firstLevel + j, channels, measured));
            }
            else
            {
                // Only the first and last level of the share are tested; those between keep the
                // stored values.
                if (!isExact(0))
                    putMeasured(row, out, measure(firstLevel, channels, measured));
                // With a single level the first test has already covered it.
                if (k > 1 && !isExact(k - 1))
                    putMeasured(row, out + static_cast<int>(k - 1), measure(firstLevel + k - 1, channels, measured));
            }
            out += static_cast<int>(k);
            c += n;
        }
    }
    m_position += levels;
    return true;
}
} // namespace velk::audio
