#pragma once

// The built-in file formats, in registration order. Each descriptor names its
// format, lists its extensions, holds its encoder settings and describes them
// for the save dialog, and makes its decoder and encoder.
//
// A codec plugs in through its descriptor's createAudioDecoder and
// createAudioEncoder (the format's factory functions). A format whose codec is
// not built yet gives no decoder or encoder there: opening such a file fails
// with "Unable to create #FORMAT# decoder" (and the platform decoder's
// fallback), and saving fails for want of an encoder.

#include "formats/MediaFileFormatManager.h"

#include <lame/lame.h>

#include <cstdint>

namespace velk::files
{
// The signal type setting of Opus files (stored as a typed value).
enum class OggOpusSignalType : int32_t
{
    Automatic = 0,
    Voice = 1,
    Music = 2
};

// The bit-rate mode setting of MP3 files.
enum class LameBitRateMode : int32_t
{
    Constant = 0,
    Average = 1,
    Variable = 2
};

class WaveFileFormat : public BaseMediaFileFormat
{
public:
    enum SettingIds : int
    {
        IncludeBext = 0,
        IncludeCart = 1
    };

    WaveFileFormat();
    std::string getName() const override;
    FileFilter getFileFilter() const override;
    bool checkForMediaType(MediaFormatType type) const override;
    std::list<std::shared_ptr<BasePropertyRepresentation>>
    getEncoderSettingsRepresentations(const audio::AudioFormat& format) const override;
    std::shared_ptr<BaseAudioDecoder> createAudioDecoder() const override;
    std::shared_ptr<BaseAudioEncoder> createAudioEncoder() const override;
    bool canLoad() const override { return true; }
    bool canSave() const override { return true; }
};

class OpusFileFormat : public BaseMediaFileFormat
{
public:
    enum SettingIds : int
    {
        Complexity = 0,
        Bitrate = 1,
        Vbr = 2,
        BitDepth = 3,
        SignalType = 4
    };

    OpusFileFormat();
    std::string getName() const override;
    FileFilter getFileFilter() const override;
    bool checkForMediaType(MediaFormatType type) const override;
    std::list<std::shared_ptr<BasePropertyRepresentation>>
    getEncoderSettingsRepresentations(const audio::AudioFormat& format) const override;
    std::shared_ptr<BaseAudioDecoder> createAudioDecoder() const override;
    std::shared_ptr<BaseAudioEncoder> createAudioEncoder() const override;
    bool canLoad() const override { return true; }
    bool canSave() const override { return true; }
};

class OggFileFormat : public BaseMediaFileFormat
{
public:
    enum SettingIds : int
    {
        Bitrate = 0,
        FixedBitrate = 1,
        VbrQuality = 2
    };

    OggFileFormat();
    std::string getName() const override;
    FileFilter getFileFilter() const override;
    bool checkForMediaType(MediaFormatType type) const override;
    std::list<std::shared_ptr<BasePropertyRepresentation>>
    getEncoderSettingsRepresentations(const audio::AudioFormat& format) const override;
    std::shared_ptr<BaseAudioDecoder> createAudioDecoder() const override;
    std::shared_ptr<BaseAudioEncoder> createAudioEncoder() const override;
    bool canLoad() const override { return true; }
    bool canSave() const override { return true; }
};

class AacFileFormat : public BaseMediaFileFormat
{
public:
    AacFileFormat();
    std::string getName() const override;
    FileFilter getFileFilter() const override;
    bool checkForMediaType(MediaFormatType type) const override;
    std::shared_ptr<BaseAudioDecoder> createAudioDecoder() const override;
    std::shared_ptr<BaseAudioEncoder> createAudioEncoder() const override;
    bool canLoad() const override { return true; }
    bool canSave() const override { return true; }
};

class Mp3FileFormat : public BaseMediaFileFormat
{
public:
    enum SettingIds : int
    {
        Bitrate = 0,
        BitrateMode = 1,
        ChannelMode = 2,
        VbrQuality = 3
    };

    Mp3FileFormat();
    std::string getName() const override;
    FileFilter getFileFilter() const override;
    bool checkForMediaType(MediaFormatType type) const override;
    // Mono or stereo at 8, 11.025, 12, 16, 22.05, 32, 44.1 or 48 kHz.
    bool checkAudioFormat(const audio::AudioFormat& format, std::string& message) const override;
    std::list<std::shared_ptr<BasePropertyRepresentation>>
    getEncoderSettingsRepresentations(const audio::AudioFormat& format) const override;
    std::shared_ptr<BaseAudioDecoder> createAudioDecoder() const override;
    std::shared_ptr<BaseAudioEncoder> createAudioEncoder() const override;
    bool canLoad() const override { return true; }
    bool canSave() const override { return true; }
};

// Keeps its number format writable by FLAC: whoever sets 0x100D gets 8, 16 or
// 24 bits.
class FlacFileFormat : public BaseMediaFileFormat, private PropertyContainer::Listener
{
public:
    enum SettingIds : int
    {
        CompressionLevel = 0
    };

    FlacFileFormat();
    ~FlacFileFormat() override;
    std::string getName() const override;
    FileFilter getFileFilter() const override;
    bool checkForMediaType(MediaFormatType type) const override;
    std::list<std::shared_ptr<BasePropertyRepresentation>>
    getEncoderSettingsRepresentations(const audio::AudioFormat& format) const override;
    std::shared_ptr<BaseAudioDecoder> createAudioDecoder() const override;
    std::shared_ptr<BaseAudioEncoder> createAudioEncoder() const override;
    bool canLoad() const override { return true; }
    bool canSave() const override { return true; }

private:
    void propertyChanged(int id, const Variant& value) override;
};

class AiffFileFormat : public BaseMediaFileFormat
{
public:
    AiffFileFormat();
    std::string getName() const override;
    FileFilter getFileFilter() const override;
    bool checkForMediaType(MediaFormatType type) const override;
    std::list<std::shared_ptr<BasePropertyRepresentation>>
    getEncoderSettingsRepresentations(const audio::AudioFormat& format) const override;
    std::shared_ptr<BaseAudioDecoder> createAudioDecoder() const override;
    std::shared_ptr<BaseAudioEncoder> createAudioEncoder() const override;
    bool canLoad() const override { return true; }
    bool canSave() const override { return true; }
};

class Wave64FileFormat : public BaseMediaFileFormat
{
public:
    enum SettingIds : int
    {
        IncludeBext = 0
    };

    Wave64FileFormat();
    std::string getName() const override;
    FileFilter getFileFilter() const override;
    bool checkForMediaType(MediaFormatType type) const override;
    std::list<std::shared_ptr<BasePropertyRepresentation>>
    getEncoderSettingsRepresentations(const audio::AudioFormat& format) const override;
    std::shared_ptr<BaseAudioDecoder> createAudioDecoder() const override;
    std::shared_ptr<BaseAudioEncoder> createAudioEncoder() const override;
    bool canLoad() const override { return true; }
    bool canSave() const override { return true; }
};
} // namespace velk::files
