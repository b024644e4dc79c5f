// What the compressed codecs share, one table of cases each: the warnings
// for what a format cannot hold (once each, in order), and surround files
// written here as ffmpeg plays them, speaker by speaker.

#include "formats/tests/CodecTestSupport.h"

#include "formats/FlacEncoder.h"
#include "formats/Metadata.h"
#include "formats/OggOpusEncoder.h"
#include "formats/OggVorbisEncoder.h"
#include "formats/FlacVorbisComments.h"

#include <gtest/gtest.h>

#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

using namespace velk;
using namespace velk::codectest;
using audio::SpeakerId;
namespace md = velk::files::metadata;
using files::vorbis_comments::UnsupportedMetadata;

namespace
{
using EncoderSetup = std::function<void(files::BaseAudioEncoder&)>;
using MakeEncoder = std::function<std::unique_ptr<files::BaseAudioEncoder>()>;

std::unique_ptr<files::BaseAudioEncoder> opus(int kbpsPerChannel = 0, int channels = 1)
{
    auto encoder = std::make_unique<files::OggOpusEncoder>();
    if (kbpsPerChannel > 0)
        encoder->setProperty(files::OggOpusEncoder::Bitrate, Variant(kbpsPerChannel * channels), true);
    return encoder;
}

std::unique_ptr<files::BaseAudioEncoder> vorbis(float quality)
{
    auto encoder = std::make_unique<files::OggVorbisEncoder>();
    encoder->setProperty(files::OggVorbisEncoder::FixedBitrate, Variant(false), true);
    encoder->setProperty(files::OggVorbisEncoder::Quality, Variant(quality), true);
    return encoder;
}

std::unique_ptr<files::BaseAudioEncoder> flac16()
{
    auto encoder = std::make_unique<files::FlacEncoder>();
    encoder->setProperty(md::SampleNumberFormat, Variant(audio::NumberFormat::Int16), true);
    return encoder;
}

files::MetaPicture smallPicture()
{
    files::MetaPicture picture;
    picture.data = {1, 2, 3};
    return picture;
}

std::shared_ptr<AnchorSupport> oneAnchor(AnchorType type, long long position, long long length = 0)
{
    auto anchors = std::make_shared<AnchorSupport>();
    anchors->addAnchor(Anchor::create(type, position, length));
    return anchors;
}
} // namespace

TEST(CompressedCodecs, WarningsForWhatTheFormatCannotHoldComeOnceInOrder)
{
    struct Case
    {
        const char* name;
        MakeEncoder encoder;
        audio::AudioFormat format;
        audio::Signal32 signal;
        EncoderSetup setup;
        std::list<std::string> warnings;
    };
    const std::list<std::string> acidPicturesAnchors = {UnsupportedMetadata::getAcidWarning(),
                                                        UnsupportedMetadata::getPicturesWarning(),
                                                        UnsupportedMetadata::getAnchorsWarning()};
    const Case cases[] = {
        // Float codecs do not clip: no clipping warning for samples of 1.5.
        {"Opus",
         [] { return opus(); },
         {2, 48000.0},
         sineSignal(2, 4800, 48000.0, 0, 1.5f),
         [](files::BaseAudioEncoder& e) {
             e.setProperty(md::FineTuning, Variant(12.0f), true);
             e.setProperty(md::pictureProperty(20), Variant(smallPicture()), true);
             e.setAnchorSupport(oneAnchor(AnchorType::SamplerLoop, 10, 100));
         },
         acidPicturesAnchors},
        {"Vorbis",
         [] { return vorbis(50.0f); },
         {2, 44100.0},
         sineSignal(2, 1000, 44100.0, 0, 1.5f),
         [](files::BaseAudioEncoder& e) {
             e.setProperty(md::MeterNumerator, Variant(4), true);
             e.setProperty(md::pictureProperty(0), Variant(smallPicture()), true);
             e.setAnchorSupport(oneAnchor(AnchorType::Region, 10, 100));
         },
         acidPicturesAnchors},
        // Integer FLAC clips first; two pictures still give one warning.
        {"FLAC",
         flac16,
         {1, 44100.0},
         audio::Signal32(1, 10, 2.0f),
         [](files::BaseAudioEncoder& e) {
             e.setProperty(md::Tempo, Variant(120.0f), true);
             e.setProperty(md::LoopKey, Variant(3), true);
             e.setProperty(md::pictureProperty(3), Variant(smallPicture()), true);
             e.setProperty(md::pictureProperty(4), Variant(smallPicture()), true);
             e.setAnchorSupport(oneAnchor(AnchorType::Marker, 10));
         },
         {files::BaseAudioEncoder::getClippingWarning(), UnsupportedMetadata::getAcidWarning(),
          UnsupportedMetadata::getPicturesWarning(), UnsupportedMetadata::getAnchorsWarning()}},
        // An empty anchor set warns of nothing; the id after the pictures is one.
        {"FLAC quiet",
         flac16,
         {1, 44100.0},
         gridSignal(1, 10, 16),
         [](files::BaseAudioEncoder& e) {
             e.setAnchorSupport(std::make_shared<AnchorSupport>());
             e.setProperty(md::PicturesRangeEnd, Variant(1), true);
         },
         {UnsupportedMetadata::getPicturesWarning()}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto encoder = c.encoder();
        const Encoded encoded = encodeToMemory(*encoder, c.format, {c.signal}, c.setup);
        EXPECT_TRUE(encoded.closed);
        EXPECT_EQ(encoded.warnings, c.warnings);
    }
}

TEST(CompressedCodecs, SurroundFilesPlayOnTheRightSpeakersInFfmpeg)
{
    VELK_NEED_TOOLS("ffmpeg");
    TempFolder folder("codec_surround");
    using enum SpeakerId;
    // ffmpeg's layouts of these counts, in its order (that of WAV files).
    const std::vector<audio::AudioFormat> formats = {
        {3, 48000.0}, {4, 48000.0}, {5, 48000.0}, {6, 48000.0},
        {std::vector<SpeakerId>{L, R, C, LFE, S, SL, SR}, 48000.0}, {8, 48000.0}};
    struct Codec
    {
        const char* extension;
        std::function<std::unique_ptr<files::BaseAudioEncoder>(int channels)> encoder;
        double base, ratio, lfe; // the tones per channel
        int maxLag;               // the decoder's delay, searched up to this
        double minCorrelation;
    };
    const Codec codecs[] = {
        {"opus", [](int channels) { return opus(64, channels); }, 200.0, 1.4, 60.0, 8, 0.9},
        {"ogg", [](int) { return vorbis(60.0f); }, 150.0, 1.45, 45.0, 0, 0.95},
    };
    for (const Codec& codec : codecs)
        for (const auto& format : formats)
        {
            const int channels = format.getNumOfChannels();
            SCOPED_TRACE(std::string(codec.extension) + " " + std::to_string(channels));
            const std::string path = folder.file("surround" + std::to_string(channels) + "." + codec.extension);
            const audio::Signal32 signal = distinctChannels(format, 48000, codec.base, codec.ratio, codec.lfe);
            auto encoder = codec.encoder(channels);
            ASSERT_TRUE(encodeToFile(*encoder, path, format, {signal}).closed);
            const auto samples = ffmpegSamples(path);
            ASSERT_EQ(samples.size(), std::size_t(channels) * 48000u);
            for (int c = 0; c < channels; ++c)
            {
                double best = -1.0;
                for (int lag = 0; lag <= codec.maxLag; ++lag)
                    best = std::max(best, correlation(samples.data() + c + lag * channels, signal.getReadPointer(c),
                                                      48000 - 1000 - lag, channels));
                EXPECT_GT(best, codec.minCorrelation) << "channel " << c;
            }
        }
}
