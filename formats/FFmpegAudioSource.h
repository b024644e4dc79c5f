#pragma once

// Any audio that FFmpeg can demultiplex and decode: the first audio stream of
// the file, converted to planar float at the stream's rate. The length is
// exact: an MPEG-4 file's edit list gives it (priming and padding removed);
// for other files it is the sum of the packets' durations where the codec
// decodes exactly those, else it is counted by decoding once on opening. Seeks are
// sample-exact (the decoder starts ahead of the target and drops what lies
// before it).
//
// The input is outside data: every failure of the libraries ends in a
// refusal or a short read, nested resources (playlists, references to other
// files, network addresses) are never opened, and a file cannot claim more
// audio than its bytes can hold.

#include "core/files/Streams.h"
#include "formats/PlatformAudioSource.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

extern "C"
{
#include <libavutil/channel_layout.h>
}

struct AVFormatContext;
struct AVIOContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;

namespace velk::files::platform
{
class FFmpegAudioSource : public AudioSource
{
public:
    // An attached picture (cover art) of the file.
    struct Picture
    {
        bool jpeg = false; // else PNG
        std::vector<uint8_t> data;
    };

    ~FFmpegAudioSource() override;

    // Opens the stream from its start. Empty when FFmpeg does not know the
    // format, the file has no audio stream, or its audio cannot be decoded.
    // The source keeps the stream.
    static std::unique_ptr<FFmpegAudioSource> open(std::shared_ptr<InputStream> stream);

    // The demuxer's name list ("mp3", "mov,mp4,m4a,3gp,3g2,mj2", ...).
    const std::string& getContainerName() const noexcept { return m_containerName; }
    // True when the file also holds a video stream (cover art is none).
    bool hasVideo() const noexcept { return m_hasVideo; }
    // The texts of the container and of the audio stream, keys in lower case.
    const std::vector<std::pair<std::string, std::string>>& getTags() const noexcept { return m_tags; }
    // PNG and JPEG cover art, in stream order.
    const std::vector<Picture>& getPictures() const noexcept { return m_pictures; }

    int getNumOfChannels() const override { return m_channels; }
    double getSampleRate() const override { return double(m_rate); }
    std::vector<audio::SpeakerId> getSpeakers() const override { return m_speakers; }
    long long getLength() const override { return m_length; }
    int decode(float* const* rows, int maxFrames) override;
    bool seek(long long frame) override;

private:
    FFmpegAudioSource() = default;
    bool start();
    // Opens the demuxer and decoder from the stream's first byte.
    bool openDemuxer();
    void closeDemuxer();
    void readDescription();
    // The length as the sum of the packets' durations, for codecs whose
    // decoders give exactly that; false when that cannot be trusted.
    bool countByPackets(long long& frames);
    // Decodes until at least one more frame is pending or the stream ends.
    // False at the end (or after a failure that ends the stream).
    bool produce();
    bool appendFrame(const AVFrame* frame);
    bool configureResampler(const AVFrame* frame);
    void appendSilence(long long frames);
    // Back to the first frame; false when the demuxer cannot get there.
    bool rewind();
    // Seeks through the demuxer to ahead of `frame` and decodes up to it;
    // false when that cannot be done (moved: the demuxer was moved).
    bool seekNear(long long frame, bool& moved);
    void dropPending();
    long long pendingFrames() const noexcept { return m_pendingEnd - m_pendingStart; }
    // Frame index of a decoded frame's timestamp; -1 without one or when the
    // stream's time base cannot name single frames.
    long long frameIndexOf(const AVFrame* frame) const;
    // Decodes and drops frames up to `frame` from the current position.
    bool skipTo(long long frame);

    std::shared_ptr<InputStream> m_stream;
    AVIOContext* m_io = nullptr;
    AVFormatContext* m_format = nullptr;
    AVCodecContext* m_decoder = nullptr;
    SwrContext* m_resampler = nullptr;
    AVPacket* m_packet = nullptr;
    AVFrame* m_frame = nullptr;
    int m_streamIndex = -1;

    std::string m_containerName;
    bool m_hasVideo = false;
    std::vector<std::pair<std::string, std::string>> m_tags;
    std::vector<Picture> m_pictures;

    int m_channels = 0;
    int m_rate = 0;
    AVChannelLayout m_outLayout{};
    std::vector<audio::SpeakerId> m_speakers;
    long long m_length = 0;
    // Audio a file of this many bytes may hold at most.
    long long m_maxLength = 0;
    // The timestamp of frame 0 (in the stream's time base); unset until the
    // first frame has been decoded.
    int64_t m_origin = 0;
    bool m_haveOrigin = false;

    // Resampler input the current configuration was made for.
    int m_inFormat = -1;
    int m_inRate = 0;
    uint64_t m_inLayoutKey = 0;

    // Converted frames waiting to be delivered, one row per channel.
    std::vector<std::vector<float>> m_pending;
    long long m_pendingStart = 0;
    long long m_pendingEnd = 0;
    // Frame index of m_pending[.][m_pendingStart].
    long long m_position = 0;
    // Frame index (from its timestamp) of the frame appended last; -1 when
    // it had none.
    long long m_lastFrameIndex = -1;
    // Timestamps name single frames: seeks can go through the demuxer.
    bool m_exactTimestamps = false;
    bool m_flushing = false;
    bool m_ended = false;
    bool m_failed = false;
    int m_errorsInARow = 0;
};
} // namespace velk::files::platform
