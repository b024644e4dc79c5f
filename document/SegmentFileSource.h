#pragma once

// A media source over an audio file opened in place: segments refer to the
// file itself, so opening an hour of audio costs a header read and one pass
// for the peak envelope, never a copy of the samples.

#include "core/files/File.h"
#include "document/PeakEnvelope.h"
#include "document/SegmentedAudio.h"
#include "formats/MediaFileFormatManager.h"

#include <memory>
#include <string>
#include <vector>

namespace velk::audio
{
class AudioFileSource : public editing::BaseMediaSource, public std::enable_shared_from_this<AudioFileSource>
{
public:
    // Opens the file exactly as the format registry's
    // createAudioDecoderFromFile does (its format's decoder, else the
    // platform decoder; the markers it reads go into `anchors` when given)
    // and builds its peak envelope in one sequential pass (PCM WAV files are
    // read in pieces on several threads; other formats through their
    // decoder). Empty, with the registry's message in errorMessage, when
    // nothing reads the file.
    static std::shared_ptr<AudioFileSource> open(const files::File& file, const files::MediaFileFormatManager& formats,
                                                 std::string& errorMessage,
                                                 std::shared_ptr<AnchorSupport> anchors = nullptr);

    // A new decoder over the file, positioned at frame 0; empty when the file
    // cannot be opened any more.
    std::shared_ptr<BaseAudioReader> createAudioReader(int flags) override;
    // Levels of the envelope built at opening; levels beyond it read as zero.
    std::shared_ptr<BaseEnvelopeReader> createEnvelopeReader() override;
    AudioFormat getAudioFormat() const override;
    // Frames present when the file was opened.
    long long getLength() const override;
    // True when nothing exists at the path any more.
    bool isMissing() const override;

    // One segment per channel over the whole file, for inserting it into a
    // document.
    std::vector<AudioSegment> getSegments();

    const files::File& getFile() const noexcept { return m_file; }
    long long getNumOfEnvelopeLevels() const noexcept;

    // The envelope as level records: per level C minimums, then C maximums.
    struct Envelope
    {
        int channels = 0;
        int samplesPerLevel = 1;
        std::vector<float> records;
    };

    // `format` makes the decoders of later reads; without one the platform
    // decoder reads the file (as it did when it was opened).
    AudioFileSource(const files::File& file, std::shared_ptr<files::BaseMediaFileFormat> format,
                    const AudioFormat& audioFormat, long long length, std::shared_ptr<const Envelope> envelope);

private:
    files::File m_file;
    std::shared_ptr<files::BaseMediaFileFormat> m_fileFormat;
    AudioFormat m_format;
    long long m_length;
    std::shared_ptr<const Envelope> m_envelope;
};
} // namespace velk::audio
