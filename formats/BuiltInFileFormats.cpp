#include "formats/BuiltInFileFormats.h"

#include "formats/AiffDecoder.h"
#include "formats/AiffEncoder.h"
#include "formats/Wave64Decoder.h"
#include "formats/Wave64Encoder.h"

#include "core/Localization.h"
#include "core/audio/NumberFormat.h"
#include "core/audio/NumberFormatConversion.h"
#include "formats/LameEncoder.h"
#include "formats/FlacDecoder.h"
#include "formats/FlacEncoder.h"
#include "formats/OggOpusDecoder.h"
#include "formats/OggOpusEncoder.h"
#include "formats/OggVorbisDecoder.h"
#include "formats/OggVorbisEncoder.h"
#include "formats/Metadata.h"
#include "formats/PlatformAudioDecoder.h"
#include "formats/PlatformAudioEncoder.h"
#include "formats/WaveDecoder.h"
#include "formats/WaveEncoder.h"
#include "formats/WaveDecoder.h"
#include "formats/WaveEncoder.h"

#include <cmath>
#include <tuple>

namespace velk::files
{
namespace
{
using localization::translate;
using Representations = std::list<std::shared_ptr<BasePropertyRepresentation>>;
using audio::NumberFormat;

constexpr int NumberFormatId = metadata::SampleNumberFormat;

std::vector<std::tuple<NumberFormat, std::string>> allNumberFormatChoices()
{
    std::vector<std::tuple<NumberFormat, std::string>> choices;
    for (const auto& [format, name] : audio::NumberFormatConversion::getNumberFormatChoices())
        choices.emplace_back(format, name);
    return choices;
}

std::shared_ptr<BasePropertyRepresentation> numberFormatChoice(std::vector<std::tuple<NumberFormat, std::string>> choices)
{
    return std::make_shared<MultipleChoiceRepresentation<NumberFormat>>(NumberFormatId, translate("Number format"),
                                                                        choices);
}

std::shared_ptr<BasePropertyRepresentation> includeChoice(int id, const std::string& label)
{
    return std::make_shared<MultipleChoiceRepresentation<bool>>(
        id, translate(label),
        std::vector<std::tuple<bool, std::string>>{{false, translate("Exclude")}, {true, translate("Include")}});
}

std::shared_ptr<BasePropertyRepresentation> onOffChoice(int id, const std::string& label)
{
    return std::make_shared<MultipleChoiceRepresentation<bool>>(
        id, translate(label), std::vector<std::tuple<bool, std::string>>{{false, translate("Off")}, {true, translate("On")}});
}

std::shared_ptr<BasePropertyRepresentation> numberRange(int id, const std::string& label, int first, int last)
{
    std::vector<std::tuple<int, std::string>> choices;
    for (int value = first; value <= last; ++value)
        choices.emplace_back(value, std::to_string(value));
    return std::make_shared<MultipleChoiceRepresentation<int>>(id, translate(label), choices);
}

FileFilter filter(const std::string& description, std::vector<std::string> extensions)
{
    return FileFilter(translate(description), std::move(extensions));
}
} // namespace

// WAV ---------------------------------------------------------------------------

WaveFileFormat::WaveFileFormat()
{
    m_settings.setProperty(NumberFormatId, Variant(NumberFormat::Int16), true);
    m_settings.setProperty(IncludeBext, Variant(true), true);
    m_settings.setProperty(IncludeCart, Variant(true), true);
    m_settingsKeys = {{NumberFormatId, "NUMBER-FORMAT"}, {IncludeBext, "INCLUDE-BEXT"}, {IncludeCart, "INCLUDE-CART"}};
}

std::string WaveFileFormat::getName() const
{
    return translate("Wave Audio");
}

FileFilter WaveFileFormat::getFileFilter() const
{
    return filter("Wave Audio Files", {"wav", "bwf"});
}

bool WaveFileFormat::checkForMediaType(MediaFormatType type) const
{
    return type == Audio;
}

Representations WaveFileFormat::getEncoderSettingsRepresentations(const audio::AudioFormat&) const
{
    return {numberFormatChoice(allNumberFormatChoices()), includeChoice(IncludeBext, "Broadcast Wave Metadata (BEXT)"),
            includeChoice(IncludeCart, "Audio Delivery Extension (CART)")};
}

std::shared_ptr<BaseAudioDecoder> WaveFileFormat::createAudioDecoder() const
{
    return std::make_shared<WaveDecoder>();
}

std::shared_ptr<BaseAudioEncoder> WaveFileFormat::createAudioEncoder() const
{
    return withSettings(std::make_shared<WaveEncoder>());
}

// Opus --------------------------------------------------------------------------

OpusFileFormat::OpusFileFormat()
{
    m_settings.setProperty(Complexity, Variant(10), true);
    m_settings.setProperty(Bitrate, Variant(128), true);
    m_settings.setProperty(Vbr, Variant(true), true);
    m_settings.setProperty(BitDepth, Variant(24), true);
    m_settings.setProperty(SignalType, Variant(OggOpusSignalType::Automatic), true);
    m_settingsKeys = {{Complexity, "COMPLEXITY"},
                      {Bitrate, "BITRATE"},
                      {Vbr, "VBR"},
                      {BitDepth, "BITDEPTH"},
                      {SignalType, "SIGNAL-TYPE"}};
}

std::string OpusFileFormat::getName() const
{
    return translate("Opus Audio");
}

FileFilter OpusFileFormat::getFileFilter() const
{
    return filter("Opus Audio Files", {"opus"});
}

bool OpusFileFormat::checkForMediaType(MediaFormatType type) const
{
    return type == Audio;
}

Representations OpusFileFormat::getEncoderSettingsRepresentations(const audio::AudioFormat&) const
{
    return {onOffChoice(Vbr, "Use variable bit rate (VBR)"),
            std::make_shared<TextEditorRepresentation>(Bitrate, translate("Bitrate (kbps)"), std::list<std::string>{}),
            numberRange(Complexity, "Complexity", 0, 10), numberRange(BitDepth, "Bit depth (LSB depth)", 8, 24),
            std::make_shared<MultipleChoiceRepresentation<OggOpusSignalType>>(
                SignalType, translate("Signal type"),
                std::vector<std::tuple<OggOpusSignalType, std::string>>{
                    {OggOpusSignalType::Automatic, translate("Auto")},
                    {OggOpusSignalType::Music, translate("Music")},
                    {OggOpusSignalType::Voice, translate("Voice")}})};
}

std::shared_ptr<BaseAudioDecoder> OpusFileFormat::createAudioDecoder() const
{
    return std::make_shared<OggOpusDecoder>();
}

std::shared_ptr<BaseAudioEncoder> OpusFileFormat::createAudioEncoder() const
{
    return withSettings(std::make_shared<OggOpusEncoder>());
}

// Ogg Vorbis --------------------------------------------------------------------

OggFileFormat::OggFileFormat()
{
    m_settings.setProperty(FixedBitrate, Variant(false), true);
    m_settings.setProperty(Bitrate, Variant(128), true);
    m_settings.setProperty(VbrQuality, Variant(50.0f), true);
    m_settingsKeys = {{FixedBitrate, "FIXED-BITRATE"}, {Bitrate, "BITRATE"}, {VbrQuality, "VBR-QUALITY"}};
}

std::string OggFileFormat::getName() const
{
    return translate("Ogg Vorbis Audio");
}

FileFilter OggFileFormat::getFileFilter() const
{
    return filter("Ogg Vorbis Audio Files", {"ogg"});
}

bool OggFileFormat::checkForMediaType(MediaFormatType type) const
{
    return type == Audio;
}

Representations OggFileFormat::getEncoderSettingsRepresentations(const audio::AudioFormat&) const
{
    return {onOffChoice(FixedBitrate, "Enable fixed rate"),
            std::make_shared<TextEditorRepresentation>(Bitrate, translate("Fixed bitrate (kbps)"),
                                                       std::list<std::string>{}),
            std::make_shared<TextEditorRepresentation>(VbrQuality, translate("Variable bitrate quality (%)"),
                                                       std::list<std::string>{})};
}

std::shared_ptr<BaseAudioDecoder> OggFileFormat::createAudioDecoder() const
{
    return std::make_shared<OggVorbisDecoder>();
}

std::shared_ptr<BaseAudioEncoder> OggFileFormat::createAudioEncoder() const
{
    return withSettings(std::make_shared<OggVorbisEncoder>());
}

// MPEG-4 ------------------------------------------------------------------------

AacFileFormat::AacFileFormat() = default;

std::string AacFileFormat::getName() const
{
    return translate("MPEG-4 Audio");
}

FileFilter AacFileFormat::getFileFilter() const
{
    return filter("MPEG-4 Audio (AAC) Files", {"m4a", "mp4", "aac"});
}

bool AacFileFormat::checkForMediaType(MediaFormatType type) const
{
    return type == Audio;
}

std::shared_ptr<BaseAudioDecoder> AacFileFormat::createAudioDecoder() const
{
    return createPlatformAudioDecoder();
}

std::shared_ptr<BaseAudioEncoder> AacFileFormat::createAudioEncoder() const
{
    return withSettings(createPlatformAudioEncoder());
}

// MP3 ---------------------------------------------------------------------------

Mp3FileFormat::Mp3FileFormat()
{
    m_settings.setProperty(Bitrate, Variant(128), true);
    m_settings.setProperty(BitrateMode, Variant(LameBitRateMode::Constant), true);
    m_settings.setProperty(ChannelMode, Variant(STEREO), true);
    m_settings.setProperty(VbrQuality, Variant(5), true);
    m_settingsKeys = {
        {Bitrate, "BITRATE"}, {BitrateMode, "BITRATE-MODE"}, {ChannelMode, "CHANNEL-MODE"}, {VbrQuality, "VBR-QUALITY"}};
}

std::string Mp3FileFormat::getName() const
{
    return translate("MPEG Layer 3 Audio Files");
}

FileFilter Mp3FileFormat::getFileFilter() const
{
    return filter("MPEG Layer 3 Audio Files", {"mp3", "mp2", "mpg", "mpeg"});
}

bool Mp3FileFormat::checkForMediaType(MediaFormatType type) const
{
    return type == Audio;
}

bool Mp3FileFormat::checkAudioFormat(const audio::AudioFormat& format, std::string& message) const
{
    if (format.getNumOfChannels() >= 3)
    {
        message = translate("MP3 files can only be mono or stereo.");
        return false;
    }
    const double rate = std::round(format.sampleRate);
    for (double allowed : {8000.0, 11025.0, 12000.0, 16000.0, 22050.0, 32000.0, 44100.0, 48000.0})
        if (rate == allowed)
            return true;
    message = translate("MP3 files must have one of the following sample rates: 8 kHz, 11.025 kHz, 12 kHz, 16 kHz, "
                        "22.05 kHz, 32 kHz, 44.1 kHz or 48 kHz. Please convert the sample format before saving.");
    return false;
}

Representations Mp3FileFormat::getEncoderSettingsRepresentations(const audio::AudioFormat&) const
{
    std::vector<std::tuple<int, std::string>> bitrates;
    for (int rate : {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320})
        bitrates.emplace_back(rate, std::to_string(rate) + translate(" kbps"));
    std::vector<std::tuple<int, std::string>> qualities;
    for (int quality = 0; quality <= 9; ++quality)
    {
        std::string text = std::to_string(quality);
        if (quality == 0)
            text += translate(" - best quality");
        else if (quality == 9)
            text += translate(" - best compression");
        qualities.emplace_back(quality, text);
    }
    return {std::make_shared<MultipleChoiceRepresentation<int>>(Bitrate, translate("Bit rate"), bitrates),
            std::make_shared<MultipleChoiceRepresentation<MPEG_mode_e>>(
                ChannelMode, translate("Stereo mode"),
                std::vector<std::tuple<MPEG_mode_e, std::string>>{{STEREO, translate("Stereo")},
                                                                 {JOINT_STEREO, translate("Joint stereo")}}),
            std::make_shared<MultipleChoiceRepresentation<LameBitRateMode>>(
                BitrateMode, translate("Bitrate mode"),
                std::vector<std::tuple<LameBitRateMode, std::string>>{
                    {LameBitRateMode::Constant, translate("Constant bitrate (CBR)")},
                    {LameBitRateMode::Average, translate("Average bitrate (ABR)")},
                    {LameBitRateMode::Variable, translate("Variable bitrate (VBR)")}}),
            std::make_shared<MultipleChoiceRepresentation<int>>(VbrQuality, translate("VBR quality"), qualities)};
}

std::shared_ptr<BaseAudioDecoder> Mp3FileFormat::createAudioDecoder() const
{
    return createPlatformAudioDecoder();
}

std::shared_ptr<BaseAudioEncoder> Mp3FileFormat::createAudioEncoder() const
{
    return withSettings(std::make_shared<LameEncoder>());
}

// FLAC --------------------------------------------------------------------------

FlacFileFormat::FlacFileFormat()
{
    m_settings.setProperty(NumberFormatId, Variant(NumberFormat::Int16), true);
    m_settings.setProperty(CompressionLevel, Variant(5), true);
    m_settingsKeys = {{NumberFormatId, "NUMBER-FORMAT"}, {CompressionLevel, "COMPRESSION-LEVEL"}};
    m_settings.addListener(this);
}

FlacFileFormat::~FlacFileFormat()
{
    m_settings.removeListener(this);
}

std::string FlacFileFormat::getName() const
{
    return translate("FLAC Audio");
}

FileFilter FlacFileFormat::getFileFilter() const
{
    return filter("FLAC Audio Files", {"flac"});
}

bool FlacFileFormat::checkForMediaType(MediaFormatType type) const
{
    return type == Audio;
}

Representations FlacFileFormat::getEncoderSettingsRepresentations(const audio::AudioFormat&) const
{
    std::vector<std::tuple<NumberFormat, std::string>> formats;
    for (const auto& [format, name] : allNumberFormatChoices())
        if (format == NumberFormat::UInt8 || format == NumberFormat::Int16 || format == NumberFormat::Int24)
            formats.emplace_back(format, name);
    std::vector<std::tuple<int, std::string>> levels;
    for (int level = 0; level <= 8; ++level)
    {
        if (level == 0)
            levels.emplace_back(level, translate("0 - fastest"));
        else if (level == 5)
            levels.emplace_back(level, translate("5 - default"));
        else if (level == 8)
            levels.emplace_back(level, translate("8 - best compression"));
        else
            levels.emplace_back(level, std::to_string(level));
    }
    return {numberFormatChoice(formats),
            std::make_shared<MultipleChoiceRepresentation<int>>(CompressionLevel, translate("Compression level"), levels)};
}

void FlacFileFormat::propertyChanged(int id, const Variant&)
{
    if (id != NumberFormatId)
        return;
    const auto value = static_cast<int>(m_settings.getProperty<NumberFormat>(NumberFormatId, NumberFormat::Int16));
    NumberFormat writable = NumberFormat::UInt8;
    if (value == 2)
        writable = NumberFormat::Int16;
    else if (value >= 3 && value <= 6)
        writable = NumberFormat::Int24;
    m_settings.setProperty(NumberFormatId, Variant(writable), false);
}

std::shared_ptr<BaseAudioDecoder> FlacFileFormat::createAudioDecoder() const
{
    return std::make_shared<FlacDecoder>();
}

std::shared_ptr<BaseAudioEncoder> FlacFileFormat::createAudioEncoder() const
{
    return withSettings(std::make_shared<FlacEncoder>());
}

// AIFF --------------------------------------------------------------------------

AiffFileFormat::AiffFileFormat()
{
    m_settings.setProperty(NumberFormatId, Variant(NumberFormat::Int16), true);
    m_settingsKeys = {{NumberFormatId, "NUMBER-FORMAT"}};
}

std::string AiffFileFormat::getName() const
{
    return translate("Audio Interchange File Format (AIFF)");
}

FileFilter AiffFileFormat::getFileFilter() const
{
    return filter("Audio Interchange File Format (AIFF) Files", {"aiff", "aif", "aifc"});
}

bool AiffFileFormat::checkForMediaType(MediaFormatType type) const
{
    return type == Audio;
}

Representations AiffFileFormat::getEncoderSettingsRepresentations(const audio::AudioFormat&) const
{
    return {numberFormatChoice(allNumberFormatChoices())};
}

std::shared_ptr<BaseAudioDecoder> AiffFileFormat::createAudioDecoder() const
{
    return std::make_shared<AiffDecoder>();
}

std::shared_ptr<BaseAudioEncoder> AiffFileFormat::createAudioEncoder() const
{
    return withSettings(std::make_shared<AiffEncoder>());
}

// Wave64 ------------------------------------------------------------------------

Wave64FileFormat::Wave64FileFormat()
{
    m_settings.setProperty(NumberFormatId, Variant(NumberFormat::Int16), true);
    m_settings.setProperty(IncludeBext, Variant(true), true);
    m_settingsKeys = {{NumberFormatId, "NUMBER-FORMAT"}, {IncludeBext, "INCLUDE-BEXT"}};
}

std::string Wave64FileFormat::getName() const
{
    return translate("Wave64 Audio");
}

FileFilter Wave64FileFormat::getFileFilter() const
{
    return filter("Wave64 Audio Files", {"w64"});
}

bool Wave64FileFormat::checkForMediaType(MediaFormatType type) const
{
    return type == Audio;
}

Representations Wave64FileFormat::getEncoderSettingsRepresentations(const audio::AudioFormat&) const
{
    return {numberFormatChoice(allNumberFormatChoices()), includeChoice(IncludeBext, "Broadcast Wave Metadata (BEXT)")};
}

std::shared_ptr<BaseAudioDecoder> Wave64FileFormat::createAudioDecoder() const
{
    return std::make_shared<Wave64Decoder>();
}

std::shared_ptr<BaseAudioEncoder> Wave64FileFormat::createAudioEncoder() const
{
    return withSettings(std::make_shared<Wave64Encoder>());
}
} // namespace velk::files
