#include "multitrack/model/AggregateAudioWriter.h"

#include "document/PeakEnvelope.h"
#include "formats/WaveEncoder.h"

namespace velk::audio
{
AggregateAudioWriter::AggregateAudioWriter(std::shared_ptr<files::WaveEncoder> waveEncoder,
                                           std::shared_ptr<EnvelopeEncoder> peakEncoder)
    : wave(std::move(waveEncoder)), peaks(std::move(peakEncoder))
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
}

bool AggregateAudioWriter::hasWriteFailed() const
{
    return wave->hasWriteFailed() || peaks->hasFailed();
}
} // namespace velk::audio
