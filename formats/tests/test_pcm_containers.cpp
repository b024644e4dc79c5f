// What the WAV, Wave64 and AIFF containers share, one table of cases over
// the formats: samples of every number format and layout come back, clipping
// is reported once for integer samples only, and the registry opens and saves
// their files with their anchors.

#include "formats/tests/CodecTestSupport.h"
#include "formats/tests/WaveTestSupport.h"

#include "formats/AiffDecoder.h"
#include "formats/AiffEncoder.h"
#include "formats/BuiltInFileFormats.h"
#include "formats/MediaFileFormatManager.h"
#include "formats/Metadata.h"
#include "formats/Wave64Decoder.h"
#include "formats/Wave64Encoder.h"
#include "formats/WaveFormat.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace velk;
using audio::NumberFormat;
namespace md = velk::files::metadata;

namespace
{
using wavetest::Encoded;
using EncoderSetup = std::function<void(files::BaseAudioEncoder&)>;

// Encodes the test signal in blocks of the given sizes with any container.
template <class Encoder>
Encoded encodeBlocks(const audio::AudioFormat& format, NumberFormat numberFormat, const std::vector<int>& blocks,
                     const EncoderSetup& setup)
{
    // The setup and the writing go in as two separate callbacks. The setup is tested first because
    // calling an empty std::function throws.
    return wavetest::encodeWith<Encoder>(
        format, numberFormat, [&](Encoder& e) { if (setup) setup(e); },
        [&](Encoder& e) {
            // The running position makes the blocks parts of one continuous signal. With sizes 700
            // and 333 the second block starts at frame 700, so the whole file can be compared with
            // a single test signal of 1033 frames.
            int done = 0;
            for (int size : blocks)
            {
                e.write(wavetest::testSignal(format.getNumOfChannels(), size, done));
                done += size;
            }
        });
}

// Hides the encoder and decoder types of a container behind two functions, so that one table can
// run the same checks over all of them.
struct Container
{
    const char* name;
    std::function<Encoded(const audio::AudioFormat&, NumberFormat, const std::vector<int>&)> encode;
    // Returns null if the bytes cannot be opened, which callers have to test before use.
    std::function<std::shared_ptr<files::BaseAudioDecoder>(const wavetest::Bytes&)> open;
};

// Builds the table entry from a pair of types. The setup is captured by value because the returned
// functions outlive this call.
template <class Encoder, class Decoder>
Container container(const char* name, EncoderSetup setup = {})
{
    return {name,
            [setup](const audio::AudioFormat& format, NumberFormat numberFormat, const std::vector<int>& blocks) {
                return encodeBlocks<Encoder>(format, numberFormat, blocks, setup);
            },
            [](const wavetest::Bytes& bytes) -> std::shared_ptr<files::BaseAudioDecoder> {
                // A decoder that failed to open is dropped here, so its state cannot be used by
                // mistake.
                auto opened = wavetest::openAs<Decoder>(bytes);
                return opened.ok ? opened.decoder : nullptr;
            }};
}

const Container waveFiles = container<files::WaveEncoder, files::WaveDecoder>("WAV");
const Container wave64Files = container<files::Wave64Encoder, files::Wave64Decoder>("Wave64");
const Container aiffFiles = container<files::AiffEncoder, files::AiffDecoder>("AIFF");
// AIFF-C uses the same classes as AIFF and differs only by this switch. The cast relies on the
// encoder type named in this very call: with another one it would be undefined behaviour.
const Container aifcFiles = container<files::AiffEncoder, files::AiffDecoder>(
    "AIFF-C", [](files::BaseAudioEncoder& e) { static_cast<files::AiffEncoder&>(e).setAifcContainer(true); });

// Decides the expected form type below: plain AIFF holds integer samples only, so floats need
// AIFF-C even where it was not asked for.
bool isFloat(NumberFormat format)
{
    return format == NumberFormat::Float32 || format == NumberFormat::Float64;
}
} // namespace

TEST(PcmContainers, SamplesOfEveryNumberFormatAndLayoutComeBack)
{
    struct Case
    {
        // Held by value. Copying a Container copies its functions, which hold no encoder or
        // decoder, so cases share no state.
        Container container;
        double rate;
        std::vector<int> blocks;
        std::vector<NumberFormat> formats;
        // Also sets the tolerance and the expected property, because what counts after reading is
        // the format in the file and not the one asked for.
        std::function<NumberFormat(NumberFormat)> stored; // the number format the file keeps
        double floatRounding; // beyond half a step: the float's own rounding of 24- and 32-bit values
        std::vector<int> refused; // number formats refused before anything is written
        const char* formType;     // AIFF: the form type written for integer samples; floats are always AIFF-C
    };
    using enum NumberFormat;
    const auto same = [](NumberFormat f) { return f; };
    // AIFF keeps 8-bit samples signed.
    const auto signed8 = [](NumberFormat f) { return f == UInt8 ? Int8 : f; };
    const std::vector<NumberFormat> common = {UInt8, Int16, Int24, Int32, Float32, Float64};
    const std::vector<NumberFormat> withInt8 = {UInt8, Int8, Int16, Int24, Int32, Float32, Float64};
    // The block sizes add up to 1033 or 1001 frames. Both are odd, so mono 8-bit audio has an odd
    // number of bytes and does not fill the alignment of a chunk. The block of a single frame
    // checks that very small writes work too.
    const Case cases[] = {
        {waveFiles, 44100.0, {700, 333}, common, same, 1e-7, {}, nullptr},
        {wave64Files, 96000.0, {500, 500, 1}, common, same, 1.2e-7, {1, 7, -1}, nullptr},
        {aiffFiles, 44100.0, {500, 500, 1}, withInt8, signed8, 1.2e-7, {7, -1}, "AIFF"},
        {aifcFiles, 44100.0, {500, 500, 1}, withInt8, signed8, 1.2e-7, {7, -1}, "AIFC"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.container.name);
        int frames = 0;
        for (int size : c.blocks)
            frames += size;
        for (NumberFormat format : c.formats)
            for (int channels : {1, 2, 6})
            {
                SCOPED_TRACE(testing::Message() << int(format) << "/" << channels);
                const Encoded encoded = c.container.encode({channels, c.rate}, format, c.blocks);
                // Both must hold, since the bytes of an encoding that failed or was not closed say
                // nothing about the format.
                ASSERT_TRUE(encoded.started && encoded.closed);
                if (c.formType != nullptr)
                {
                    // The form type follows the four letters "FORM" and the four-byte size, so it
                    // starts at byte 8.
                    EXPECT_EQ(wavetest::getText(encoded.bytes, 8, 4), isFloat(format) ? "AIFC" : c.formType);
                }
                const auto decoder = c.container.open(encoded.bytes);
                ASSERT_NE(decoder, nullptr);
                EXPECT_EQ(decoder->getFormat(), audio::AudioFormat(channels, c.rate));
                // The fallback is chosen to differ from the expected value: UInt8 where Int8 is
                // expected, Int8 everywhere else. A file without the property therefore fails
                // instead of passing by chance.
                EXPECT_EQ(decoder->getProperty<NumberFormat>(md::SampleNumberFormat,
                                                             c.stored(format) == Int8 ? UInt8 : Int8),
                          c.stored(format));
                ASSERT_EQ(decoder->getNumOfSourceSamples(), frames);
                // Reads of 333 frames end on a short one: 1033 is three full reads and 34 frames,
                // 1001 is three and 2. This covers a request that goes beyond the end of the
                // audio.
                const audio::Signal32 all = wavetest::readAll(*decoder, 333);
                const audio::Signal32 expected = wavetest::testSignal(channels, frames);
                // Rounding to the nearest step is off by half a step at most. Cutting off instead
                // could be off by nearly a whole step and would fail here.
                EXPECT_LE(codectest::maxDifference(all, expected, frames),
                          wavetest::quantumOf(c.stored(format)) / 2 + c.floatRounding);
            }
        // An empty list, as for WAV, skips this loop. The values are cast from int so that numbers
        // outside the enumeration's names can be tried as well.
        for (int value : c.refused)
        {
            const Encoded refused = c.container.encode({2, 44100.0}, NumberFormat(value), {10});
            EXPECT_FALSE(refused.started) << value;
            // A refusal must come before any header is written, or a useless fragment would be
            // left behind.
            EXPECT_TRUE(refused.bytes.empty()) << value;
        }
    }
}

TEST(PcmContainers, ClippingIsReportedOnceForIntegerSamplesOnly)
{
    struct Case
    {
        // A factory instead of an encoder, because every number format has to start with a new one
        // that carries no warnings.
        std::function<std::unique_ptr<files::BaseAudioEncoder>()> encoder;
        const char* name;
        std::vector<NumberFormat> clipping, notClipping;
    };
    using enum NumberFormat;
    const Case cases[] = {
        {[] { return std::make_unique<files::WaveEncoder>(); }, "WAV", {Int16, UInt8, Int24}, {Float32}},
        {[] { return std::make_unique<files::Wave64Encoder>(); }, "Wave64", {Int16}, {Float32, Float64}},
        {[] { return std::make_unique<files::AiffEncoder>(); }, "AIFF", {Int16, Int8}, {Float32, Float64}},
    };
    // Several samples over full scale either way.
    audio::Signal32 loud(2, 8, 0.5f);
    // Four samples exceed full scale, two upwards in the first channel and two downwards in the
    // second, yet one warning is expected for all of them. Floats can hold 1.5 as it is, so for
    // them nothing is clipped.
    loud.getWritePointer(0)[1] = 1.5f;
    loud.getWritePointer(0)[3] = 1.5f;
    loud.getWritePointer(1)[2] = -1.5f;
    loud.getWritePointer(1)[5] = -1.5f;
    for (const Case& c : cases)
        for (bool clips : {true, false})
            for (NumberFormat format : clips ? c.clipping : c.notClipping)
            {
                SCOPED_TRACE(testing::Message() << c.name << " " << int(format));
                const auto encoder = c.encoder();
                // Set before the stream is created, because the number format is part of the
                // header.
                encoder->setProperty(md::SampleNumberFormat, Variant(format), false);
                ASSERT_TRUE(encoder->createStreamEncoder(std::make_shared<files::MemoryStream>(), {2, 44100.0}));
                encoder->write(loud);
                // The warnings are collected after closing, when all samples have certainly been
                // converted.
                EXPECT_TRUE(encoder->closeEncoder());
                std::list<std::string> warnings;
                encoder->getWarnings(warnings);
                EXPECT_EQ(warnings, clips ? std::list<std::string>{files::BaseAudioEncoder::getClippingWarning()}
                                          : std::list<std::string>{});
                // The warnings of an encoding are read once.
                encoder->getWarnings(warnings);
                // The list still held the first result when it was passed in again. That it is
                // empty now shows both that the encoder has forgotten the warning and that
                // getWarnings replaces the list's content instead of adding to it.
                EXPECT_TRUE(warnings.empty());
            }
}

TEST(PcmContainers, TheRegistryOpensAndSavesTheirFilesWithAnchors)
{
    struct Case
    {
        // The spellings mix upper and lower case, so the search by extension has to ignore case.
        std::vector<const char*> names;
        const char* formatName;
        std::function<void(PropertyContainer& settings)> settings;
        std::function<void(files::BaseAudioEncoder&)> setup;
        std::function<bool(const std::shared_ptr<files::BaseAudioDecoder>&)> isOurs;
        // Gets the path and the name besides the decoder, so a case can check the raw file as well
        // as the decoded properties.
        std::function<void(const std::string& path, const std::string& name,
                           const files::BaseAudioDecoder& decoder)> check;
    };
    const Case cases[] = {
        {{"take.aif", "take.AIFC", "take.aiff"},
         "Audio Interchange File Format (AIFF)",
         {},
         {},
         [](const auto& d) { return std::dynamic_pointer_cast<files::AiffDecoder>(d) != nullptr; },
         [](const std::string& path, const std::string& name, const files::BaseAudioDecoder&) {
             // The buffer starts as zeros, so a file that is missing or too short gives a text
             // that matches neither form type.
             std::ifstream in(path, std::ios::binary);
             char header[12] = {};
             in.read(header, 12);
             // A name ending in .aifc gets an AIFF-C file.
             EXPECT_EQ(std::string(header + 8, 4), name.ends_with("AIFC") ? "AIFC" : "AIFF");
         }},
        {{"take.W64"},
         "Wave64 Audio",
         [](PropertyContainer& settings) { settings.setProperty(files::Wave64FileFormat::IncludeBext, Variant(false), true); },
         [](files::BaseAudioEncoder& encoder) { encoder.setProperty(md::HasBext, Variant(true), false); },
         [](const auto& d) { return std::dynamic_pointer_cast<files::Wave64Decoder>(d) != nullptr; },
         [](const std::string&, const std::string&, const files::BaseAudioDecoder& decoder) {
             // The format's setting wins over the encoder's property.
             EXPECT_FALSE(decoder.hasProperty(md::HasBext));
         }},
    };
    // One folder and one registry serve all names. The names differ in their extensions, so no
    // case overwrites the file of another.
    codectest::TempFolder folder("pcm_registry");
    files::MediaFileFormatManager registry;
    registry.registerDefaultFileFormats();
    for (const Case& c : cases)
        for (const std::string name : c.names)
        {
            SCOPED_TRACE(name);
            const std::string path = folder.file(name);
            // This test has written nothing at the path yet, so the format has to be found by the
            // name alone.
            const auto format = registry.getFileFormatFromFile(files::File(path));
            ASSERT_NE(format, nullptr);
            EXPECT_EQ(format->getName(), c.formatName);
            // Set on the format and not on the encoder. The Int24 read back at the end shows that
            // the setting passes through the created encoder into the file.
            format->getSettings().setProperty(md::SampleNumberFormat, Variant(NumberFormat::Int24), true);
            // The AIFF case leaves both optional functions empty, hence the tests before the
            // calls.
            if (c.settings)
                c.settings(format->getSettings());
            auto encoder = format->createAudioEncoder();
            ASSERT_NE(encoder, nullptr);
            if (c.setup)
                c.setup(*encoder);
            auto anchors = std::make_shared<AnchorSupport>();
            anchors->addAnchor(Anchor::create(AnchorType::Region, 5, 10));
            encoder->setAnchorSupport(anchors);
            ASSERT_TRUE(encoder->createFile(files::File(path), {2, 48000.0}));
            encoder->write(wavetest::testSignal(2, 777));
            // The file has to be complete before it is opened again: the lengths in its headers
            // are known only once the last sample is written.
            ASSERT_TRUE(encoder->closeEncoder());

            std::string error;
            // A second, empty store, so that the anchor found below can only come from the file
            // and not from the one used for writing.
            auto readAnchors = std::make_shared<AnchorSupport>();
            auto decoder = registry.createAudioDecoderFromFile(files::File(path), error, readAnchors);
            ASSERT_NE(decoder, nullptr) << error;
            EXPECT_TRUE(c.isOurs(decoder));
            EXPECT_EQ(decoder->getNumOfSourceSamples(), 777);
            EXPECT_EQ(decoder->getFormat().sampleRate, 48000.0);
            // The fallback is deliberately another format, so a missing property fails.
            EXPECT_EQ(decoder->getProperty<NumberFormat>(md::SampleNumberFormat, NumberFormat::Int8),
                      NumberFormat::Int24);
            // Has to stop the test on failure, since front() on an empty list is undefined
            // behaviour.
            ASSERT_EQ(readAnchors->getAnchorList().size(), 1u);
            EXPECT_EQ(readAnchors->getAnchorList().front()->getLength(), 10);
            c.check(path, name, *decoder);
            // Lets go of the file before the next name and before the folder goes away. Some
            // systems, Windows among them, normally refuse to delete a file that is still open.
            decoder->close();
        }
}
