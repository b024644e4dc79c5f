#pragma once

// A media source of silence with a length and a format. Pads extractions
// before 0 and beyond a channel's end, and stands for muted or lost ranges.

#include "document/PeakEnvelope.h"
#include "document/SegmentedAudio.h"

namespace velk::audio
{
class EmptyAudioSource : public editing::BaseMediaSource
{
public:
    // Zeros at every position; any position is accepted.
    class AudioReader : public BaseAudioReader
    {
    public:
        bool setPosition(long long position) override;
        // Zeroes every channel and returns the block's length.
        int read(Signal32& block) override;
    };

    // Zero minimum and maximum at every level.
    class EnvelopeReader : public BaseEnvelopeReader
    {
    public:
        explicit EnvelopeReader(double sampleRate);
        bool readEnvelope(Signal32& minimum, Signal32& maximum) override;
        long long seek(long long level) override;
        int getNumOfSamplesPerEnvelopeLevel() override;

    private:
        int m_samplesPerLevel;
    };

    EmptyAudioSource(long long length, const AudioFormat& format);

    std::shared_ptr<BaseAudioReader> createAudioReader(int flags) override;
    std::shared_ptr<BaseEnvelopeReader> createEnvelopeReader() override;
    AudioFormat getAudioFormat() const override;
    long long getLength() const override;
    bool isMissing() const override;

private:
    long long m_length;
    AudioFormat m_format;
};
} // namespace velk::audio
