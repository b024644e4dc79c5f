/*
 * Computes two-channel 48 kHz samples from a formula at read time, so a long source needs no
 * sample storage. Readers work from their own position alone. The optional envelope is filled
 * once, in the constructor, from its own sine and noise rather than from the readers' samples, and
 * the envelope readers decode that array.
 */
#pragma once

// Stereo material computed on the fly for the benchmarks of the renderers: a
// slow sweep with noise, and, when asked, the peak envelope of all of it held
// in memory as the envelope stream.

#include "core/files/MemoryStream.h"
#include "core/tests/support/SeekableTestReader.h"
#include "document/PeakEnvelope.h"
#include "document/SegmentedAudio.h"

#include <cmath>
#include <memory>
#include <vector>

namespace velk::bench
{
using namespace velk::audio;

constexpr double sampleRate = 48000.0;

// Maps bits 8 to 23 of the advanced state to [-0.5, 0.5): 0 gives -0.5 and 32768 gives 0.
inline float noiseValue(unsigned& state)
{
    state = state * 1664525u + 1013904223u;
    return float((state >> 8) & 0xffff) / 65536.0f - 0.5f;
}

class SyntheticSource : public editing::BaseMediaSource
{
public:
    SyntheticSource(long long length, bool withEnvelope) : m_length(length)
    {
        if (!withEnvelope)
            return;
        const int spl = getSamplesPerEnvelopeLevel(sampleRate);
        // A tail shorter than spl gets no level; a length below spl leaves the envelope empty, so
        // createEnvelopeReader() returns null.
        const long long levels = length / spl;
        m_envelope.resize(size_t(levels) * 4);
        unsigned state = 7;
        for (long long k = 0; k < levels; ++k)
            for (int c = 0; c < 2; ++c)
            {
                const float centre = 0.4f * std::sin(float(k) * 0.0007f * float(c + 1));
                // The noise term is at most 0.1, so a minimum lies 0.3 to 0.4 below the centre and
                // its maximum as far above.
                m_envelope[size_t(k) * 4 + size_t(c)] = centre - 0.3f - 0.2f * std::fabs(noiseValue(state));
                m_envelope[size_t(k) * 4 + 2 + size_t(c)] = centre + 0.3f + 0.2f * std::fabs(noiseValue(state));
            }
    }

    class Reader : public velk::testsupport::SeekableTestReader
    {
    public:
        Reader() { m_format = AudioFormat(2, sampleRate); }
        int read(Signal32& block) override
        {
            // Seeding from the position makes a block repeatable after a seek to the same frame.
            unsigned state = unsigned(m_position) * 2654435761u;
            for (int k = 0; k < block.getNumOfSamples(); ++k)
            {
                // Time counts from the source's start, so the sweep's phase runs on across blocks.
                // Its frequency is 200 + 800t Hz: 1000 Hz after one second.
                const double t = double(m_position + k) / sampleRate;
                const float tone = 0.3f * float(std::sin(2.0 * M_PI * (200.0 + 400.0 * t) * t));
                const float n = 0.05f * noiseValue(state);
                block.getWritePointer(0)[k] = tone + n;
                if (block.getNumOfChannels() > 1)
                    block.getWritePointer(1)[k] = 0.5f * tone - n;
            }
            // Blocks are filled whole, with no end of data; the length is known only to the
            // source.
            m_position += block.getNumOfSamples();
            return block.getNumOfSamples();
        }

    };

    std::shared_ptr<BaseAudioReader> createAudioReader(int) override { return std::make_shared<Reader>(); }
    std::shared_ptr<BaseEnvelopeReader> createEnvelopeReader() override
    {
        if (m_envelope.empty())
            return nullptr;
        auto stream = std::make_shared<files::MemoryStream>(m_envelope.data(), int(m_envelope.size() * sizeof(float)));
        return std::make_shared<EnvelopeDecoder>(stream, AudioFormat(2, sampleRate));
    }
    AudioFormat getAudioFormat() const override { return AudioFormat(2, sampleRate); }
    long long getLength() const override { return m_length; }

private:
    long long m_length;
    std::vector<float> m_envelope; // per level: 2 minimums, 2 maximums
};

} // namespace velk::bench
