/*
 * Builds audio sources whose samples encode their own origin, and reads them back so that a test
 * can tell which source, channel and frame arrived where. A ramp source hands out audio and
 * envelope readers that point back to it, share its counters and obey its switches for short reads
 * and failed envelopes. Both kinds of reader work from a position that each read moves on. The
 * other helpers wrap sources into segments, measure or classify segments, and supply a temporary
 * folder.
 */
#pragma once

// Sources with known content for the segment tests, and small helpers.

#include "core/tests/support/ExternalTools.h"
#include "core/audio/Signals.h"
#include "document/EmptyAudioSource.h"
#include "document/PeakEnvelope.h"
#include "document/SegmentedAudio.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace velk::segtest
{
using audio::AudioFormat;
using audio::AudioSegment;
using audio::AudioSegmentList;
using audio::Signal32;

// Sample k of channel c is id * 1e6 + c * 1e5 + k (exact in float below 2^24
// for the lengths used here), so every delivered sample names its origin.
inline float rampValue(int id, int channel, long long frame)
{
    // Id 3, channel 1, frame 42 gives 3100042. Channels stay distinct only below 100000 frames:
    // frame 100000 of channel 0 has the value of frame 0 of channel 1.
    return float(id * 1000000 + channel * 100000 + frame);
}

class RampSource : public editing::BaseMediaSource
{
public:
    RampSource(int id, int channels, long long length, double rate = 44100.0)
        : m_id(id), m_length(length), m_format(channels, rate)
    {
    }

    class Reader : public audio::BaseAudioReader
    {
    public:
        // Keeps a plain pointer, so the source must outlive its readers.
        explicit Reader(RampSource* source) : m_source(source)
        {
            m_format = source->m_format;
            m_numOfSourceSamples = source->m_length;
        }
        bool canSeek() const override { return true; }
        bool setPosition(long long p) override
        {
            ++m_source->seeks;
            m_position = p;
            return true;
        }
        long long getPosition() const override { return m_position; }
        int read(Signal32& block) override
        {
            if (block.getNumOfChannels() != m_format.getNumOfChannels())
                return 0;
            const long long end = std::min(m_source->m_length, m_source->deliverUpTo);
            // Ends as one past the last real frame, so silence before frame 0 counts as delivered:
            // a block of 5 at position -2 gets two zeros and frames 0 to 2, and returns 5. With
            // deliverUpTo at 10, a block of 4 at position 8 returns 2.
            int got = 0;
            for (int k = 0; k < block.getNumOfSamples(); ++k)
            {
                const long long f = m_position + k;
                const bool inside = f >= 0 && f < end;
                if (inside)
                    got = k + 1;
                for (int c = 0; c < block.getNumOfChannels(); ++c)
                    block.getWritePointer(c)[k] = inside ? rampValue(m_source->m_id, c, f) : 0.0f;
            }
            // Counts the frames asked for, while the position moves only by those delivered, so a
            // read past the end leaves it in place.
            m_source->framesRead += block.getNumOfSamples();
            m_position += got;
            return got;
        }

    private:
        RampSource* m_source;
        long long m_position = 0;
    };

    // Exact levels of the ramp: the first and the last sample of each level.
    class Envelope : public BaseEnvelopeReader
    {
    public:
        explicit Envelope(RampSource* source) : m_source(source) {}
        bool readEnvelope(Signal32& minimum, Signal32& maximum) override
        {
            const int S = getNumOfSamplesPerEnvelopeLevel();
            // Only full levels exist: with S = 100 and 250 frames there are levels 0 and 1, and
            // the last 50 frames have none. The ramp rises, so level 1 has its minimum at frame
            // 100 and its maximum at frame 199.
            const long long stored = m_source->m_length / S;
            for (int c = 0; c < minimum.getNumOfChannels(); ++c)
                for (int k = 0; k < minimum.getNumOfSamples(); ++k)
                {
                    const long long level = m_level + k;
                    const bool inside = level >= 0 && level < stored;
                    minimum.getWritePointer(c)[k] = inside ? rampValue(m_source->m_id, c, level * S) : 0.0f;
                    maximum.getWritePointer(c)[k] = inside ? rampValue(m_source->m_id, c, level * S + S - 1) : 0.0f;
                }
            m_level += minimum.getNumOfSamples();
            // A failed read has still filled both blocks and moved the level on.
            return !m_source->failEnvelope;
        }
        long long seek(long long level) override { return m_level = level; }
        int32_t getNumOfSamplesPerEnvelopeLevel() override
        {
            return audio::getSamplesPerEnvelopeLevel(m_source->m_format.sampleRate);
        }

    private:
        RampSource* m_source;
        long long m_level = 0;
    };

    std::shared_ptr<audio::BaseAudioReader> createAudioReader(int) override
    {
        ++readersCreated;
        return std::make_shared<Reader>(this);
    }
    std::shared_ptr<BaseEnvelopeReader> createEnvelopeReader() override { return std::make_shared<Envelope>(this); }
    AudioFormat getAudioFormat() const override { return m_format; }
    long long getLength() const override { return m_length; }

    // Atomic so that readers on several threads can count at once; the two switches below are
    // plain and must be set before such reads begin.
    std::atomic<int> readersCreated { 0 };
    std::atomic<long long> seeks { 0 };
    std::atomic<long long> framesRead { 0 };
    long long deliverUpTo = 1LL << 60; // frames at or after it come short
    bool failEnvelope = false;

private:
    int m_id;
    long long m_length;
    AudioFormat m_format;
};

inline std::shared_ptr<RampSource> ramp(int id, int channels, long long length, double rate = 44100.0)
{
    return std::make_shared<RampSource>(id, channels, length, rate);
}

inline AudioSegment whole(const std::shared_ptr<editing::BaseMediaSource>& source, int channel = 0)
{
    return AudioSegment(0, source->getLength(), channel, source);
}

inline long long totalOf(const AudioSegmentList& list)
{
    long long sum = 0;
    for (const auto& s : list)
        sum += s.getLength();
    return sum;
}

// Judges by the type of the source, so a segment over zero-valued samples does not count as
// silent.
inline bool isSilent(const AudioSegment& s)
{
    return dynamic_cast<const audio::EmptyAudioSource*>(s.source.get()) != nullptr;
}

// Reads [position, position + length) of every channel through the reader.
inline Signal32 readAll(audio::BaseAudioReader& reader, int channels, long long position, int length, int* count = nullptr)
{
    Signal32 block(channels, length, 0.0f);
    reader.setPosition(position);
    const int got = reader.read(block);
    if (count != nullptr)
        *count = got;
    return block;
}

using velk::testsupport::haveTool;

inline std::string shellQuote(const std::string& s)
{
    return "'" + s + "'";
}

// A fresh empty folder under /tmp, removed with its files by the destructor.
class ScratchFolder
{
public:
    ScratchFolder()
    {
        // mkdtemp writes the final name over the X characters, so this must be a writable array.
        // On failure the path stays empty and the destructor removes nothing.
        char name[] = "/tmp/velk-seg-XXXXXX";
        const char* made = ::mkdtemp(name);
        m_path = made != nullptr ? made : "";
    }
    ~ScratchFolder()
    {
        if (!m_path.empty())
            std::system(("rm -rf " + shellQuote(m_path)).c_str());
    }
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};
} // namespace velk::segtest
