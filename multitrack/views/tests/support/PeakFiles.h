#pragma once

// The peak file of a WAV file, written as an import writes it beside the
// clip's audio, for the galleries and benchmarks of the session views.

#include "core/files/FileStream.h"
#include "document/PeakEnvelope.h"
#include "formats/WaveDecoder.h"

#include <algorithm>
#include <memory>
#include <string>

namespace velk::sessionviewtest
{
// False when the WAV file does not open or the peak file cannot be made.
inline bool writePeaks(const std::string& wav, const std::string& peaks)
{
    files::WaveDecoder decoder;
    auto stream = std::make_shared<files::FileStream>();
    if (!decoder.openFile(wav)
        || !stream->open(files::File(peaks), files::FileStream::Write, files::FileStream::CreateAlways))
        return false;
    audio::EnvelopeEncoder encoder(stream, decoder.getFormat());
    const int channels = decoder.getFormat().getNumOfChannels();
    for (long long left = decoder.getNumOfSourceSamples(); left > 0;)
    {
        audio::Signal32 block(channels, int(std::min(left, 4096LL)));
        if (decoder.read(block) <= 0)
            return false;
        encoder.write(block);
        left -= block.getNumOfSamples();
    }
    return !encoder.hasFailed();
}
} // namespace velk::sessionviewtest
