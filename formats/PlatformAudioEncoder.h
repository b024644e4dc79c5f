#pragma once

// Writes MPEG-4 files with AAC audio (FFmpeg's own AAC-LC encoder, 64 kb/s
// per channel, 1024 frames per packet). The edit list holds the encoder
// delay and the exact length, so players that honour it play the file
// gaplessly. A file named .mp4 gets the MP4 brand, every other one M4A.
//
// Metadata: title, artist, album, date, genre, copyright, description (as the
// comment) and track number go into the file's iTunes-style tags, one picture
// (the front cover, else the lowest picture type) into its cover art. What
// the format cannot hold is left out and named by getWarnings.
//
// Rates: those of the AAC encoder (7.35 to 96 kHz); layouts of one to eight
// channels.

#include "core/audio/SignalQueue.h"
#include "formats/BaseAudioEncoder.h"

#include <list>
#include <memory>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVIOContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct AVStream;

namespace velk::files
{
class CoreAudioEncoder : public BaseAudioEncoder
{
public:
    CoreAudioEncoder();
    // Finishes a file that is still open.
    ~CoreAudioEncoder() override;

    // Notes whether the name ends in .mp4, then the base's createFile.
    bool createFile(const File& file, const audio::AudioFormat& format) override;
    // Starts an MPEG-4 file on a seekable stream. False for a stream that
    // cannot seek, a rate or layout the encoder does not take, or a failed
    // write.
    bool createStreamEncoder(std::shared_ptr<OutputStream> stream, const audio::AudioFormat& format) override;
    void write(const audio::Signal32& block) override;
    // Encodes what is queued, writes the index and the tags. False when any
    // step failed.
    bool closeEncoder() override;
    // The base's warnings, then those about metadata, pictures and anchors
    // that the file could not take.
    void getWarnings(std::list<std::string>& warnings) override;

    static std::string getMetadataWarning();
    static std::string getPicturesWarning();
    static std::string getAnchorsWarning();

private:
    bool openEncoder(const audio::AudioFormat& format);
    bool addTagsAndPicture();
    bool encodeQueued(bool all);
    bool sendFrame(int frames);
    bool drainPackets();
    void release();
    void broken();

    std::shared_ptr<OutputStream> m_stream;
    AVIOContext* m_io = nullptr;
    AVFormatContext* m_muxer = nullptr;
    AVCodecContext* m_encoder = nullptr;
    AVStream* m_audioStream = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    int m_ioFailures = 0;
    // Encoder channel k takes our channel m_channelMap[k].
    std::vector<int> m_channelMap;
    int m_channels = 0;
    int m_frameSize = 1024;
    long long m_pts = 0;
    audio::SignalQueue32 m_queue;
    audio::Signal32 m_chunk;
    std::vector<uint8_t> m_picture;
    bool m_pictureIsJpeg = false;
    bool m_open = false;
    bool m_failed = false;
    bool m_mp4Brand = false;
    bool m_metadataDropped = false;
    bool m_picturesDropped = false;
    bool m_anchorsDropped = false;
};

// A new, unstarted MPEG-4 encoder.
std::shared_ptr<BaseAudioEncoder> createPlatformAudioEncoder();
} // namespace velk::files
