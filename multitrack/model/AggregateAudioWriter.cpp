/*
 * Sends each block to a WAV encoder and a peak encoder, so that both files describe the same
 * samples. Both encoders must be given; the take stream may be null, and is flushed only after the
 * encoders have had the block.
 */
#include "multitrack/model/AggregateAudioWriter.h"

#include "document/PeakEnvelope.h"
#include "core/files/Streams.h"
#include "formats/WaveEncoder.h"

namespace velk::audio
{
AggregateAudioWriter::AggregateAudioWriter(std::shared_ptr<files::WaveEncoder> waveEncoder,
                                           std::shared_ptr<EnvelopeEncoder> peakEncoder,
                                           std::shared_ptr<files::OutputStream> stream)
    : wave(std::move(waveEncoder)), peaks(std::move(peakEncoder)), takeStream(std::move(stream))
{
}

AggregateAudioWriter::~AggregateAudioWriter()
{
    // An encoder released unclosed discards its file.
    if (wave != nullptr)
        wave->closeEncoder();
}

void AggregateAudioWriter::write(const Signal32& block)
{
    wave->write(block);
    peaks->write(block);
    if (takeStream != nullptr)
        takeStream->flush();
}

// Nothing is remembered here: the encoders keep their own failure state.
bool AggregateAudioWriter::hasWriteFailed() const
{
    return wave->hasWriteFailed() || peaks->hasFailed();
}
} // namespace velk::audio
