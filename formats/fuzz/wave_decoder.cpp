// Opens outside bytes as a WAV file with an anchor set, then reads and seeks
// through it. Opening must end with true or false, reads must stay within
// their block and the positions within the file.
#include "core/Anchor.h"
#include "core/files/MemoryStream.h"
#include "formats/Metadata.h"
#include "formats/WaveDecoder.h"
#include "formats/WaveEncoder.h"
#include "formats/fuzz/PcmFuzzSupport.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

using namespace velk;

// Runs the WAV decoder through the shared PCM exercise with both optional rules left empty. The
// seed function builds the starting files through encode, which hands a setup callback to the
// shared sine encoder. The callbacks attach a fresh anchor set and metadata to the encoder, so
// that the seeds cover plain audio, rich metadata, sampler loops and the large-file form across
// several sample formats.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzz::exercisePcmDecoder<files::WaveDecoder>(data, size, {}, {});
}

namespace
{
std::vector<uint8_t> encode(const audio::AudioFormat& format, audio::NumberFormat numberFormat, int frames,
                            const std::function<void(files::WaveEncoder&)>& setup)
{
    return fuzz::encodeSine<files::WaveEncoder>(format, numberFormat, frames, setup);
}

void withEverything(files::WaveEncoder& e)
{
    namespace md = files::metadata;
    auto anchors = std::make_shared<AnchorSupport>();
    auto marker = Anchor::create(AnchorType::Marker, 3);
    marker->setName("m");
    anchors->addAnchor(marker);
    auto region = Anchor::create(AnchorType::Region, 5, 9);
    region->setName("region");
    anchors->addAnchor(region);
    anchors->addAnchor(Anchor::create(AnchorType::Marker, 11));
    // This loop overlaps the region and the markers above, so the file carries three kinds of
    // anchor over the same frames.
    anchors->addAnchor(Anchor::create(AnchorType::SamplerLoop, 2, 10));
    e.setAnchorSupport(anchors);
    e.setProperty(md::Title, Variant(std::string("title")), false);
    e.setProperty(md::Artist, Variant(std::string("artist")), false);
    e.setProperty(md::HasBext, Variant(true), false);
    e.setProperty(md::BextDescription, Variant(std::string("bext")), false);
    e.setProperty(md::HasCart, Variant(true), false);
    e.setProperty(md::CartTitle, Variant(std::string("cart")), false);
    e.setProperty(md::Tempo, Variant(128.0f), false);
    e.setProperty(md::MidiKey, Variant(60), false);
    files::MetaPicture picture;
    // The type is the same 3 that selects the property key below; change both together.
    picture.pictureType = 3;
    // Six bytes that begin like a PNG signature but do not complete it, so they serve as picture
    // data without being a readable image.
    picture.data = {0x89, 'P', 'N', 'G', 1, 2};
    e.setProperty(md::pictureProperty(3), Variant(picture), false);
    files::UnknownDataChunks preserved;
    // The content is the four characters of an empty XML element, an even count that needs no RIFF
    // pad byte.
    preserved.chunks["iXML"] = {'<', 'a', '/', '>'};
    e.setProperty(md::PreservedChunks, Variant(preserved), false);
}
// What the loop panel's "OK" leaves for the writer: sampler loops with play
// counts (one endless), the MIDI key and the fine tune.
void withSamplerLoops(files::WaveEncoder& e)
{
    namespace md = files::metadata;
    auto anchors = std::make_shared<AnchorSupport>();
    auto counted = Anchor::create(AnchorType::SamplerLoop, 4, 20);
    counted->setName("Loop");
    // The count is set on this loop alone; the one at frame 30 keeps whatever a new anchor starts
    // with.
    counted->setProperty(Anchor::LoopCount, 3, false);
    anchors->addAnchor(counted);
    // Frame 30 lies inside both seeds that use this setup, which have 40 and 48 frames.
    anchors->addAnchor(Anchor::create(AnchorType::SamplerLoop, 30, 1));
    e.setAnchorSupport(anchors);
    e.setProperty(md::MidiKey, Variant(60), false);
    e.setProperty(md::FineTuning, Variant(25.0f), false);
}
} // namespace

extern "C" void velkFuzzSeeds(std::vector<std::vector<uint8_t>>* seeds)
{
    using audio::NumberFormat;
    // 33 mono 8-bit frames make 33 bytes, the only odd data size in this list, and RIFF pads odd
    // chunks to an even length.
    seeds->push_back(encode({1, 8000.0}, NumberFormat::UInt8, 33, {}));
    seeds->push_back(encode({2, 44100.0}, NumberFormat::Int16, 40, withEverything));
    seeds->push_back(encode({6, 48000.0}, NumberFormat::Int24, 20, withEverything));
    seeds->push_back(encode({2, 48000.0}, NumberFormat::Int32, 16, {}));
    seeds->push_back(encode({3, 96000.0}, NumberFormat::Float32, 16, {}));
    seeds->push_back(encode({1, 48000.0}, NumberFormat::Float64, 16, withEverything));
    seeds->push_back(encode({1, 48000.0}, NumberFormat::Float32, 40, withSamplerLoops));
    seeds->push_back(encode({2, 44100.0}, NumberFormat::Int16, 48, withSamplerLoops));
    seeds->push_back(encode({2, 44100.0}, NumberFormat::Int16, 64, [](files::WaveEncoder& e) {
        // 64 stereo 16-bit frames are 256 bytes of audio, already past the limit of 100, so a tiny
        // file takes the path meant for sizes beyond 32 bits.
        e.setMaxRiffSizeForTesting(100); // RF64 with a ds64 chunk
        withEverything(e);
    }));
}
