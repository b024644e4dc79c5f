/*
 * Keeps a document as one segment list per channel, each segment naming a stretch of one channel
 * of a source, so that inserting, deleting and extracting rearrange lists without touching
 * samples. Edits by position cut the lists with splitAt under m_mutex and, where lengths change,
 * refresh the channel lengths and the atomic document length, the longest of them. Methods ending
 * in Locked leave the locking to their caller. ReaderLink hands out lists and the length on demand
 * until the destructor cuts it off. Anchors are adjusted after the lock is released.
 */
#include "document/SegmentedAudio.h"

#include "document/EmptyAudioSource.h"
#include "document/SegmentedAudioReaders.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace velk::editing
{
std::shared_ptr<audio::BaseAudioReader> BaseMediaSource::createAudioReader(int)
{
    return {};
}

std::shared_ptr<BaseEnvelopeReader> BaseMediaSource::createEnvelopeReader()
{
    return {};
}

audio::AudioFormat BaseMediaSource::getAudioFormat() const
{
    return {};
}

bool BaseMediaSource::isMissing() const
{
    return false;
}
} // namespace velk::editing

namespace velk::audio
{
namespace
{
using Lock = std::lock_guard<std::recursive_mutex>;

const std::set<AnchorType> allAnchorTypes { AnchorType::Marker, AnchorType::Region, AnchorType::SamplerLoop,
                                            AnchorType::TrackSplit, AnchorType::Caption };

AudioSegment silence(long long start, long long end, int channel, const AudioFormat& format)
{
    return AudioSegment(start, end, channel, std::make_shared<EmptyAudioSource>(end - start, format));
}

// Saturates rather than overflows on lengths that no audio can have.
long long totalLength(const AudioSegmentList& list)
{
    long long sum = 0;
    // An overflowing addition has the sign of the segment that caused it, which tells which limit
    // to return.
    for (const AudioSegment& segment : list)
        if (__builtin_add_overflow(sum, segment.getLength(), &sum))
            return segment.getLength() > 0 ? std::numeric_limits<long long>::max()
                                           : std::numeric_limits<long long>::min();
    return sum;
}

// Makes a boundary at `position` (a time-line position strictly inside a
// segment splits it in two); returns the index of the first segment at or
// after the position, or list.size() when the position is at or beyond the
// end.
size_t splitAt(AudioSegmentList& list, long long position)
{
    // c is the time-line start of segment i, e its end. Splitting a segment of source frames 500
    // to 600 that starts at 100, at position 130, gives 500 to 530 and 530 to 600. Position 0 also
    // goes through the split and leaves an empty segment in front, so the index returned is 1.
    long long c = 0;
    for (size_t i = 0; i < list.size(); ++i)
    {
        const long long e = c + list[i].getLength();
        if (e == position)
            return i + 1;
        if (position < e)
        {
            AudioSegment tail = list[i];
            tail.start = list[i].start + (position - c);
            list[i].end = tail.start;
            list.insert(list.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(tail));
            return i + 1;
        }
        c = e;
    }
    return list.size();
}
} // namespace

SegmentedAudio::SegmentedAudio()
{
    m_readerLink->document = this;
}

SegmentedAudio::SegmentedAudio(const SegmentedAudio& other)
    : AnchorSupport(), PropertyContainer(), editing::BaseMediaSource(), ChangeManager()
{
    // The copy uses its own link, so readers of the other document stay with that one.
    m_readerLink->document = this;
    {
        Lock lock(other.m_mutex);
        m_format = other.m_format;
        m_channels = other.m_channels;
        m_channelLengths = other.m_channelLengths;
    }
    updateLengthLocked();
    copyAnchorsFrom(other);
    for (const auto& [id, value] : other.getValues())
        setProperty(id, value, true);
}

SegmentedAudio& SegmentedAudio::operator=(const SegmentedAudio& other)
{
    if (this == &other)
        return *this;
    // Copied out under the other's lock and swapped in under this one's: the two are not held
    // together here, so two documents assigned to each other on two threads do not block each
    // other for good.
    AudioFormat format;
    std::vector<AudioSegmentList> channels;
    std::vector<long long> lengths;
    {
        Lock lock(other.m_mutex);
        format = other.m_format;
        channels = other.m_channels;
        lengths = other.m_channelLengths;
    }
    {
        Lock lock(m_mutex);
        m_format = std::move(format);
        m_channels.swap(channels);
        m_channelLengths.swap(lengths);
        updateLengthLocked();
    }
    // The old lists (and perhaps the last references to their sources) go
    // here, outside the lock.
    channels.clear();

    clearAnchors(allAnchorTypes);
    copyAnchorsFrom(other);
    for (const auto& [id, value] : other.getValues())
        setProperty(id, value, true);
    return *this;
}

SegmentedAudio::~SegmentedAudio()
{
    // Waits for a reader that is extracting lists right now.
    std::unique_lock<std::shared_mutex> lock(m_readerLink->mutex);
    // After this, extract returns false and getLength returns 0. Taking the lock exclusively also
    // keeps new calls out until the pointer is cleared.
    m_readerLink->document = nullptr;
}

bool SegmentedAudio::ReaderLink::extract(const types::Range<long long>& range, std::vector<AudioSegmentList>& lists)
{
    std::shared_lock<std::shared_mutex> lock(mutex);
    if (document == nullptr)
        return false;
    // The shared lock is held through the whole extraction, so the document cannot be destroyed
    // meanwhile. The link's lock is taken first, the document's inside it.
    lists = document->extractAllChannels(range);
    return true;
}

long long SegmentedAudio::ReaderLink::getLength()
{
    std::shared_lock<std::shared_mutex> lock(mutex);
    return document == nullptr ? 0 : document->m_length.load(std::memory_order_acquire);
}

void SegmentedAudio::copyAnchorsFrom(const SegmentedAudio& other)
{
    AnchorSupport::copyAnchors(other, *this, 0);
}

Variant SegmentedAudio::getContentAsVariant()
{
    return Variant(SegmentedAudio(*this));
}

void SegmentedAudio::setContentFromVariant(const Variant& content)
{
    if (!content.isType<SegmentedAudio>())
        variant_forms::throwInvalidType();
    // Copied in full first, so if copying throws, this document is still unchanged.
    const SegmentedAudio copy(content.getReference<SegmentedAudio>());
    *this = copy;
}

AudioFormat SegmentedAudio::getAudioFormat() const
{
    Lock lock(m_mutex);
    return m_format;
}

void SegmentedAudio::setFormat(const AudioFormat& format)
{
    Lock lock(m_mutex);
    setFormatLocked(format);
}

void SegmentedAudio::setFormatLocked(const AudioFormat& format)
{
    m_format.speakers = format.speakers;
    m_format.speakerDescriptions = format.speakerDescriptions;
    m_format.sampleRate = format.sampleRate;
    if (m_format.speakerDescriptions.size() != m_format.speakers.size())
        m_format.updateSpeakerDescriptions();
    const size_t n = static_cast<size_t>(m_format.getNumOfChannels());
    // Fewer channels drop the lists at the end; added channels start empty, with length 0.
    m_channels.resize(n);
    m_channelLengths.resize(n, 0);
    updateLengthLocked();
}

int SegmentedAudio::getNumOfChannels() const
{
    Lock lock(m_mutex);
    return static_cast<int>(m_channels.size());
}

std::shared_ptr<BaseAudioReader> SegmentedAudio::createAudioReader(int)
{
    return std::make_shared<AudioReader>(this);
}

std::shared_ptr<BaseEnvelopeReader> SegmentedAudio::createEnvelopeReader()
{
    return std::make_shared<EnvelopeReader>(this);
}

long long SegmentedAudio::getLength() const
{
    // Read without the mutex; the acquire pairs with the release in updateLengthLocked.
    return m_length.load(std::memory_order_acquire);
}

void SegmentedAudio::updateLengthLocked()
{
    long long longest = 0;
    for (long long l : m_channelLengths)
        longest = std::max(longest, l);
    m_length.store(longest, std::memory_order_release);
}

void SegmentedAudio::insertSegment(const ChannelSelection& channels, long long position,
                                   const AudioSegment& segment, bool updateAnchors)
{
    if (segment.source == nullptr || position < 0 || segment.end < segment.start)
        return;
    // Asked before locking: the source may be another document with a lock
    // of its own.
    const AudioFormat sourceFormat = segment.source->getAudioFormat();
    {
        Lock lock(m_mutex);
        // A document without channels or sample rate takes on the format of the source inserted;
        // otherwise the source must have the document's rate, or nothing is inserted and the
        // anchors stay.
        if (!m_channels.empty() && m_format.sampleRate > 0.0)
        {
            if (sourceFormat.sampleRate != m_format.sampleRate)
                return;
        }
        else
            setFormatLocked(sourceFormat);

        for (size_t i = 0; i < m_channels.size(); ++i)
        {
            if (!channels.isChannelSelected(static_cast<int>(i)))
                continue;
            AudioSegmentList& list = m_channels[i];
            // A position past the end of a shorter channel appends right after its last segment;
            // no silence is added. Every selected channel gets the same segment, with its source
            // channel unchanged.
            const size_t at = splitAt(list, position);
            list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), segment);
            m_channelLengths[i] += segment.getLength();
        }
        updateLengthLocked();
    }
    if (updateAnchors)
        updateAnchorsAfterInsert(position, segment.getLength());
}

void SegmentedAudio::deleteFromChannelLocked(int channel, long long begin, long long end)
{
    // The same lists as extracting [0, begin) and [end, L) and joining them,
    // L being the document's length now, without copying the segments that
    // stay.
    const long long documentLength = m_length.load(std::memory_order_relaxed);
    AudioSegmentList& list = m_channels[static_cast<size_t>(channel)];
    const long long channelLength = m_channelLengths[static_cast<size_t>(channel)];

    // Split at begin first: splitting at end afterwards inserts only behind first, so that index
    // stays valid.
    const size_t first = splitAt(list, begin);
    const size_t last = splitAt(list, end);
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(first), list.begin() + static_cast<std::ptrdiff_t>(last));
    // Extraction never yields empty segments.
    list.erase(std::remove_if(list.begin(), list.end(), [](const AudioSegment& s) { return s.end <= s.start; }),
               list.end());

    // Lengths here are those before the cut. With begin 80 and a channel of 50, 30 frames of
    // silence are added and the head ends at 80.
    long long headLength = std::min(channelLength, begin);
    if (headLength < begin)
    {
        // The head is padded up to begin; the channel had nothing beyond.
        list.push_back(silence(headLength, begin, channel, m_format));
        headLength = begin;
    }
    // The channel is padded to what the document has after end: with a document of 100, a channel
    // of 50 and a cut from 20 to 30, 20 of 70 wanted frames are there, so silence of 50 follows
    // and the channel ends at 90.
    const long long tailWanted = std::max(0LL, documentLength - end);
    const long long tailCollected = std::clamp(channelLength - end, 0LL, tailWanted);
    if (tailCollected < tailWanted)
        list.push_back(silence(tailCollected, tailWanted, channel, m_format));
    m_channelLengths[static_cast<size_t>(channel)] = headLength + tailWanted;
    updateLengthLocked();
}

bool SegmentedAudio::replaceTimeRange(int channel, const types::Range<long long>& range, const AudioSegment& segment)
{
    // The segment must be exactly as long as the range, so channel lengths and document length
    // need no update.
    if (segment.source == nullptr || range.start < 0 || range.isEmpty()
        || segment.getLength() != range.end - range.start)
        return false;
    // Asked before locking, as in insertSegment.
    const double sourceRate = segment.source->getAudioFormat().sampleRate;
    Lock lock(m_mutex);
    if (channel < 0 || static_cast<size_t>(channel) >= m_channels.size() || sourceRate != m_format.sampleRate
        || range.end > m_channelLengths[static_cast<size_t>(channel)])
        return false;
    AudioSegmentList& list = m_channels[static_cast<size_t>(channel)];
    const size_t first = splitAt(list, range.start);
    const size_t last = splitAt(list, range.end);
    // Since the range is not empty and ends within the channel, last is greater than first and
    // list[first] exists.
    list[first] = segment;
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(first) + 1, list.begin() + static_cast<std::ptrdiff_t>(last));
    return true;
}

void SegmentedAudio::deleteTimeRange(const ChannelSelection& channels, const types::Range<long long>& range,
                                     bool updateAnchors)
{
    const long long begin = std::max(0LL, range.start);
    const long long end = range.end;
    if (!(begin < end))
        return;
    bool allChannels = true;
    {
        Lock lock(m_mutex);
        for (size_t i = 0; i < m_channels.size(); ++i)
        {
            if (channels.isChannelSelected(static_cast<int>(i)))
                deleteFromChannelLocked(static_cast<int>(i), begin, end);
            else
                allChannels = false;
        }
    }
    // Anchors are shared by all channels, so they move only when no channel was left out of the
    // cut.
    if (!updateAnchors || !allChannels)
        return;

    const long long cut = end - begin;
    AnchorList kept;
    for (const std::shared_ptr<Anchor>& anchor : getAnchorList())
    {
        const long long p = anchor->getPosition();
        const long long q = p + anchor->getLength();
        // An anchor wholly within the cut is dropped, a marker exactly at begin or end included.
        if (begin <= p && q <= end)
            continue;
        long long newPosition = p;
        long long newLength = anchor->getLength();
        // For a cut from 100 to 200, an anchor from 150 to 250 becomes 100 to 150, one from 50 to
        // 250 becomes 50 to 150, and one from 50 to 150 becomes 50 to 100.
        if (p > begin)
            newPosition = std::max(p - cut, begin);
        if (q > begin)
            newLength = std::max(std::max(q - cut, begin) - newPosition, 0LL);
        kept.push_back(anchor->cloneAt(newPosition, newLength));
    }
    setAnchorList(kept);
}

void SegmentedAudio::extractSegmentList(int channel, AudioSegmentList& out, const types::Range<long long>& range) const
{
    Lock lock(m_mutex);
    extractLocked(channel, out, range);
}

void SegmentedAudio::extractLocked(int channel, AudioSegmentList& out, const types::Range<long long>& range) const
{
    const long long b = range.start;
    const long long e = range.end;
    if (!(b < e))
        return;
    long long collected = 0;
    if (b < 0)
    {
        // A range that lies wholly before 0 is filled here: from -30 to -10, min(e, 0) - b is 20,
        // the entire length.
        const long long before = std::min(e, 0LL) - b;
        out.push_back(silence(b, b + before, channel, m_format));
        collected = before;
    }
    if (channel >= 0 && static_cast<size_t>(channel) < m_channels.size() && e > 0)
    {
        long long c = 0;
        for (const AudioSegment& segment : m_channels[static_cast<size_t>(channel)])
        {
            if (c >= e)
                break;
            const long long n = segment.getLength();
            // Maps the range to source frames and clips it to the segment: a segment of source
            // frames 500 to 600 at time 100, asked for 150 to 180, gives 550 to 580. Segments
            // before the range give t <= s and are skipped.
            const long long s = std::max(segment.start, segment.start + b - c);
            const long long t = std::min(segment.end, segment.start + e - c);
            if (t > s)
            {
                out.emplace_back(s, t, segment.channel, segment.source);
                collected += t - s;
            }
            c += n;
        }
    }
    // Silence fills what is left of the e - b frames: a channel of 100 asked for 80 to 130 gives
    // 20 frames and 30 of silence. A channel that does not exist gives silence alone.
    if (collected < e - b)
        out.push_back(silence(collected, e - b, channel, m_format));
}

std::vector<AudioSegmentList> SegmentedAudio::extractAllChannels(const types::Range<long long>& range) const
{
    // One lock around all channels, so that no edit falls between two of them.
    Lock lock(m_mutex);
    std::vector<AudioSegmentList> lists(m_channels.size());
    for (size_t i = 0; i < m_channels.size(); ++i)
        extractLocked(static_cast<int>(i), lists[i], range);
    return lists;
}

SegmentedAudio SegmentedAudio::extractChannels(const ChannelSelection& channels) const
{
    SegmentedAudio result;
    {
        Lock lock(m_mutex);
        int n = 0;
        for (size_t i = 0; i < m_channels.size(); ++i)
            if (channels.isChannelSelected(static_cast<int>(i)))
                ++n;
        AudioFormat format = m_format;
        format.createDefaultChannelMapping(n);
        result.setFormatLocked(format);
        size_t to = 0;
        for (size_t i = 0; i < m_channels.size(); ++i)
        {
            if (!channels.isChannelSelected(static_cast<int>(i)))
                continue;
            // Selected channels close up: channels 0 and 2 become 0 and 1, while their segments
            // still name their source channels.
            result.m_channels[to] = m_channels[i];
            result.m_channelLengths[to] = m_channelLengths[i];
            ++to;
        }
        result.updateLengthLocked();
    }
    AnchorSupport::copyAnchors(*this, result, 0, types::Range<long long>(0, getLength()));
    return result;
}

SegmentedAudio SegmentedAudio::extractTimeRange(const types::Range<long long>& range) const
{
    SegmentedAudio result;
    {
        Lock lock(m_mutex);
        result.setFormatLocked(m_format);
        for (size_t i = 0; i < m_channels.size(); ++i)
        {
            extractLocked(static_cast<int>(i), result.m_channels[i], range);
            // extractLocked pads each list, so the channels all get the length of the range.
            result.m_channelLengths[i] = totalLength(result.m_channels[i]);
        }
        result.updateLengthLocked();
    }
    AnchorSupport::copyAnchors(*this, result, -range.start, range);
    return result;
}

ChannelSelection SegmentedAudio::getSingleChannelSelection(int channel) const
{
    ChannelSelection selection(static_cast<size_t>(getNumOfChannels()), false);
    if (channel < 0)
        return selection;
    if (static_cast<size_t>(channel) >= selection.size())
        selection.resize(static_cast<size_t>(channel) + 1, true);
    selection[static_cast<size_t>(channel)] = true;
    return selection;
}

bool SegmentedAudio::needsSeparateChannelProcessing(int channelA, const AudioSegmentList& listA, int channelB,
                                                    const AudioSegmentList& listB)
{
    // The result is false only when both channels take the same stretches of the same sources and
    // each reads the source channel given for it, as when channels 0 and 1 read channels 0 and 1
    // of one stereo file. Two empty lists give false too.
    if (listA.size() != listB.size())
        return true;
    for (size_t k = 0; k < listA.size(); ++k)
    {
        const AudioSegment& a = listA[k];
        const AudioSegment& b = listB[k];
        if (a.source != b.source || a.start != b.start || a.end != b.end)
            return true;
        if (a.channel != channelA || b.channel != channelB)
            return true;
    }
    return false;
}

AudioSegmentList SegmentedAudio::getSegmentList(int channel) const
{
    Lock lock(m_mutex);
    if (channel < 0 || static_cast<size_t>(channel) >= m_channels.size())
        return {};
    return m_channels[static_cast<size_t>(channel)];
}

void SegmentedAudio::setSegmentList(int channel, AudioSegmentList list)
{
    Lock lock(m_mutex);
    if (channel < 0 || static_cast<size_t>(channel) >= m_channels.size())
        return;
    // Measured before the swap, which leaves the old list in the parameter; that is destroyed
    // after the lock is released.
    m_channelLengths[static_cast<size_t>(channel)] = totalLength(list);
    m_channels[static_cast<size_t>(channel)].swap(list);
    updateLengthLocked();
}
} // namespace velk::audio
