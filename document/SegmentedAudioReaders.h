#pragma once

// Readers that turn a document's segment lists into samples and into peak
// envelopes. Both are used by one thread at a time. A reader may outlive its
// document: from then on it reads nothing (see read and readEnvelope).
//
// The lists are extracted under the document's lock for each request; the
// sources are read afterwards without it. Source readers are kept between
// requests (one per source, or per source and channel when the channels are
// read separately), so sequential reading of an edited document continues
// where the last request stopped instead of opening and priming a new reader
// for every segment.

#include "document/PeakEnvelope.h"
#include "document/SegmentedAudio.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace velk::audio
{
class SegmentedAudio::AudioReader : public BaseAudioReader
{
public:
    explicit AudioReader(SegmentedAudio* document);
    ~AudioReader() override;

    bool canSeek() const override;
    // Any position, also a negative one.
    bool setPosition(long long position) override;
    long long getPosition() const override;
    // The document's current length; 0 once the document is gone.
    long long getNumOfSourceSamples() const override;
    // Fills the whole block. Returns 0 (block silent) when its channel count
    // is not the document's or the document is gone (position unchanged),
    // the block length when every source delivered,
    // and otherwise the frames delivered before the first source that came
    // short (a missing or shortened file); the rest of such a segment is
    // silent. Paused: silence, the block length, the position unchanged.
    // The position advances by the block length.
    int read(Signal32& block) override;

    // Channels whose bit is clear (below the mask's size) are delivered
    // silent. Safe to call while another thread reads.
    void setChannelSelection(const ChannelSelection& channels);

private:
    struct SourceReader
    {
        std::shared_ptr<editing::BaseMediaSource> source;
        int key = -1; // the block channel in separate reading, -1 otherwise
        std::shared_ptr<BaseAudioReader> reader;
        int channels = 0;
        long long next = 0; // frame the reader stands at; -1 unknown
        uint64_t lastUse = 0;
    };

    SourceReader* getSourceReader(const AudioSegment& segment, int key);
    // Reads the segment into the block at offset: every row (row < 0) or row
    // `row` from the segment's source channel. Returns the frames delivered.
    int readSegment(const AudioSegment& segment, Signal32& block, int offset, int row);

    std::shared_ptr<ReaderLink> m_link;
    std::atomic<long long> m_position { 0 };
    std::mutex m_maskMutex;
    ChannelSelection m_mask;
    Signal32 m_scratch;
    std::vector<SourceReader> m_readers;
    uint64_t m_useCount = 0;
};

class SegmentedAudio::EnvelopeReader : public BaseEnvelopeReader
{
public:
    explicit EnvelopeReader(SegmentedAudio* document);
    ~EnvelopeReader() override;

    // Levels from the current level on, as many as the blocks are long;
    // both blocks need the document's channel count and the same length.
    // The levels come from the sources' stored envelopes; a level that
    // straddles a segment boundary, or whose source level is not aligned
    // with the document's, is measured from the document's samples. False
    // (position unchanged) for mismatched blocks, when a source's envelope
    // cannot be read or when the document is gone.
    bool readEnvelope(Signal32& minimum, Signal32& maximum) override;
    long long seek(long long level) override;
    int getNumOfSamplesPerEnvelopeLevel() override;

private:
    struct SourceEnvelope
    {
        std::shared_ptr<editing::BaseMediaSource> source;
        std::shared_ptr<BaseEnvelopeReader> reader;
        int channels = 0;
        int samplesPerLevel = 0;
        uint64_t lastUse = 0;
    };
    struct Measured
    {
        std::vector<float> minimum;
        std::vector<float> maximum;
    };

    SourceEnvelope* getSourceEnvelope(const AudioSegment& segment);
    const Measured& measure(long long level, int channels, std::map<long long, Measured>& cache);

    std::shared_ptr<ReaderLink> m_link;
    long long m_position = 0;
    int m_samplesPerLevel = 1;
    Signal32 m_minimum;
    Signal32 m_maximum;
    Signal32 m_samples;
    std::shared_ptr<BaseAudioReader> m_documentReader;
    std::vector<SourceEnvelope> m_sources;
    uint64_t m_useCount = 0;
};
} // namespace velk::audio
