#pragma once

// The non-destructive edit list of a document: per channel an ordered list of
// segments, each a frame range of one channel of a shared media source.
// Edits splice the lists; sample data is never read or copied by an edit.

#include "core/Anchor.h"
#include "core/ChangeManager.h"
#include "core/PropertyContainer.h"
#include "core/Range.h"
#include "core/Variant.h"
#include "core/audio/AudioFormat.h"
#include "core/audio/BaseAudioReader.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace velk
{
class BaseEnvelopeReader;

// One flag per channel. Channel i counts as selected when i is not below the
// vector's size or when bit i is set, so an empty selection means every
// channel.
class ChannelSelection : public std::vector<bool>
{
public:
    using std::vector<bool>::vector;
    ChannelSelection() = default;

    // False for a negative channel.
    bool isChannelSelected(int channel) const noexcept
    {
        if (channel < 0)
            return false;
        return static_cast<size_t>(channel) >= size() || (*this)[static_cast<size_t>(channel)];
    }
};
} // namespace velk

namespace velk::editing
{
// Anything segments can refer to: a file, temporary audio, silence, another
// document. Held by shared pointers and shared between segments, clipboard
// copies and undo snapshots.
class BaseMediaSource
{
public:
    virtual ~BaseMediaSource() = default;

    // A reader over the whole source; empty here. The argument is unused by
    // the sources of the document (the segment readers pass 0).
    virtual std::shared_ptr<audio::BaseAudioReader> createAudioReader(int flags);
    // A reader of the source's peak envelope; empty here.
    virtual std::shared_ptr<BaseEnvelopeReader> createEnvelopeReader();
    // The source's speakers and rate; an empty format here.
    virtual audio::AudioFormat getAudioFormat() const;
    // Length in frames.
    virtual long long getLength() const = 0;
    // True when the file behind the source is gone; false here.
    virtual bool isMissing() const;
};
} // namespace velk::editing

namespace velk::audio
{
// Frames [start, end) of channel `channel` of a source. Copies share the
// source.
class AudioSegment
{
public:
    AudioSegment() = default;
    AudioSegment(long long startFrame, long long endFrame, int sourceChannel,
                 std::shared_ptr<editing::BaseMediaSource> mediaSource)
        : start(startFrame), end(endFrame), channel(sourceChannel), source(std::move(mediaSource))
    {
    }
    AudioSegment(const AudioSegment&) = default;
    AudioSegment(AudioSegment&&) noexcept = default;
    AudioSegment& operator=(const AudioSegment&) = default;
    AudioSegment& operator=(AudioSegment&&) noexcept = default;
    virtual ~AudioSegment() = default;

    long long getLength() const noexcept { return end - start; }

    long long start = 0;
    long long end = 0;
    int32_t channel = 0;
    std::shared_ptr<editing::BaseMediaSource> source;
};

using AudioSegmentList = std::vector<AudioSegment>;

class SegmentedAudio : public AnchorSupport,
                       public PropertyContainer,
                       public editing::BaseMediaSource,
                       public ChangeManager
{
public:
    class AudioReader;
    class EnvelopeReader;

    // No channels, rate 0, no segments, anchors or properties.
    SegmentedAudio();
    // Format and lists copied (sources shared), anchors copied as new
    // objects, properties set with notification.
    SegmentedAudio(const SegmentedAudio& other);
    SegmentedAudio& operator=(const SegmentedAudio& other);
    ~SegmentedAudio() override;

    // The undo snapshot: a Variant holding a copy of this object.
    Variant getContentAsVariant() override;
    // Assigns the SegmentedAudio held by the variant; throws
    // std::runtime_error "Variant::get: Invalid type exception." for any
    // other content.
    void setContentFromVariant(const Variant& content) override;

    AudioFormat getAudioFormat() const override;
    // Copies speakers and rate and resizes the channel lists: new channels
    // are empty, channels beyond the new count are dropped.
    void setFormat(const AudioFormat& format);
    std::shared_ptr<BaseAudioReader> createAudioReader(int flags) override;
    // The largest total segment length over the channels; 0 without channels.
    // Takes no lock.
    long long getLength() const override;
    std::shared_ptr<BaseEnvelopeReader> createEnvelopeReader() override;

    int getNumOfChannels() const;

    // Splits every selected channel at position and inserts a copy of the
    // segment there (appended when the position lies at or beyond the
    // channel's end). A document without channels or rate first takes the
    // source's format; a source of another rate than the document's, a
    // missing source, a reversed segment or a negative position change
    // nothing. With updateAnchors the anchors shift once by the segment's
    // length.
    void insertSegment(const ChannelSelection& channels, long long position, const AudioSegment& segment,
                       bool updateAnchors);

    // Removes [begin, end) from every selected channel; short channels are
    // padded with silence (see the .cpp). Anchors follow only with
    // updateAnchors and every channel selected. An empty range does nothing.
    void deleteTimeRange(const ChannelSelection& channels, const types::Range<long long>& range, bool updateAnchors);

    // Replaces [begin, end) of one channel by a segment of that length in
    // one splice; lengths and anchors stay. False (nothing changed) for
    // another length, a range beyond the channel, another rate or no source.
    bool replaceTimeRange(int channel, const types::Range<long long>& range, const AudioSegment& segment);

    // Appends to out the segments that cover [begin, end) of the channel,
    // clipped to the range; the parts before 0 and beyond the channel's end
    // come as silent segments, so out gains exactly end - begin frames.
    void extractSegmentList(int channel, AudioSegmentList& out, const types::Range<long long>& range) const;

    // The selected channels (default layout for their count, same rate),
    // with the anchors inside [0, length]; no properties.
    SegmentedAudio extractChannels(const ChannelSelection& channels) const;
    // Every channel over the range (padded with silence), anchors moved by
    // -begin and clipped to the range; no properties.
    SegmentedAudio extractTimeRange(const types::Range<long long>& range) const;

    // As many clear bits as channels with the channel's bit set; a channel
    // beyond the count grows the vector to channel + 1 set bits.
    ChannelSelection getSingleChannelSelection(int channel) const;

    // True when list A cannot be read with list B's segments, that is when
    // the lists differ in length, in a segment's source, start or end, or a
    // segment of A does not read channelA (of B: channelB).
    static bool needsSeparateChannelProcessing(int channelA, const AudioSegmentList& listA, int channelB,
                                               const AudioSegmentList& listB);

    // The channel's segments (a copy, taken under the lock).
    AudioSegmentList getSegmentList(int channel) const;

    // The recursive lock of the channel lists.
    std::recursive_mutex& getMutex() const { return m_mutex; }

protected:
    // Replaces the channel's list (for readers of stored documents); the
    // channel must exist.
    void setSegmentList(int channel, AudioSegmentList list);

private:
    friend class AudioReader;
    friend class EnvelopeReader;

    // Every channel's extraction of the range under one lock, so the lists
    // come from the same state of the document.
    std::vector<AudioSegmentList> extractAllChannels(const types::Range<long long>& range) const;
    void extractLocked(int channel, AudioSegmentList& out, const types::Range<long long>& range) const;
    void setFormatLocked(const AudioFormat& format);
    void deleteFromChannelLocked(int channel, long long begin, long long end);
    void updateLengthLocked();
    void copyAnchorsFrom(const SegmentedAudio& other);

    // Shared with the readers and cleared by the destructor, so a reader that
    // outlives its document reads nothing instead of freed lists.
    struct ReaderLink
    {
        std::shared_mutex mutex;
        SegmentedAudio* document = nullptr;

        // The range's lists of every channel; false once the document is gone.
        bool extract(const types::Range<long long>& range, std::vector<AudioSegmentList>& lists);
        // The document's length; 0 once it is gone.
        long long getLength();
    };

    mutable std::recursive_mutex m_mutex;
    std::shared_ptr<ReaderLink> m_readerLink = std::make_shared<ReaderLink>();
    AudioFormat m_format;
    std::vector<AudioSegmentList> m_channels;
    std::vector<long long> m_channelLengths;
    std::atomic<long long> m_length { 0 };
};
} // namespace velk::audio
