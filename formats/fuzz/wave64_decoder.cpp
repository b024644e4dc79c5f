// Opens outside bytes as a Wave64 file with an anchor set, then reads and
// seeks through it. Opening must end with true or false, reads must stay
// within their block and the positions within the file.
#include "core/Anchor.h"
#include "core/files/MemoryStream.h"
#include "formats/Metadata.h"
#include "formats/Wave64Decoder.h"
#include "formats/Wave64Encoder.h"
#include "formats/fuzz/PcmFuzzSupport.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

using namespace velk;

// Runs the Wave64 decoder through the shared PCM exercise and adds two rules of its own: the
// sample rate must be at least 1, and no anchor may have a negative position, which an empty list
// satisfies. The seed function produces the starting files through encode, which passes its
// callbacks on to the shared sine encoder. One callback fills metadata and anchors, the other adds
// more markers to that same anchor set.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzz::exercisePcmDecoder<files::Wave64Decoder>(data, size, [](const files::Wave64Decoder& decoder) { return decoder.getFormat().sampleRate >= 1.0; }, [](const AnchorSupport& anchors) {
        for (const auto& anchor : anchors.getAnchorList())
            if (anchor->getPosition() < 0)
                return false;
        return true;
    });
}

namespace
{
std::vector<uint8_t> encode(const audio::AudioFormat& format, audio::NumberFormat numberFormat, int frames,
                            const std::function<void(files::Wave64Encoder&)>& setup,
                            const std::function<void(files::Wave64Encoder&)>& whileOpen = {})
{
    return fuzz::encodeSine<files::Wave64Encoder>(format, numberFormat, frames, setup, whileOpen);
}

void withEverything(files::Wave64Encoder& e)
{
    namespace md = files::metadata;
    auto anchors = std::make_shared<AnchorSupport>();
    auto marker = Anchor::create(AnchorType::Marker, 3);
    // The two escaped bytes are one UTF-8 letter, so the name has 6 letters in 7 bytes. The second
    // escape ends at the r because that is not a hex digit.
    marker->setName("m\xC3\xA4rker");
    anchors->addAnchor(marker);
    // Even added together, 5 and 9 stay below 16, the smallest frame count this setup is used
    // with.
    auto region = Anchor::create(AnchorType::Region, 5, 9);
    region->setName("region");
    anchors->addAnchor(region);
    e.setAnchorSupport(anchors);
    e.setProperty(md::Title, Variant(std::string("title")), false);
    e.setProperty(md::Artist, Variant(std::string("artist")), false);
    e.setProperty(md::HasBext, Variant(true), false);
    e.setProperty(md::BextDescription, Variant(std::string("bext")), false);
}

// Markers that outgrow their room and go after the data.
void manyMarkers(files::Wave64Encoder& e)
{
    // This relies on withEverything having set the anchor support. The positions run from 0 to 39
    // while the seed has 16 frames, so those from 16 on lie past the audio.
    for (int i = 0; i < 40; ++i)
        e.getAnchorSupport()->addAnchor(Anchor::create(AnchorType::Marker, i));
}
} // namespace

extern "C" void velkFuzzSeeds(std::vector<std::vector<uint8_t>>* seeds)
{
    using audio::NumberFormat;
    // 33 mono 8-bit frames are 33 bytes, the one data size here that is not a multiple of 8, the
    // chunk alignment of Wave64.
    seeds->push_back(encode({1, 8000.0}, NumberFormat::UInt8, 33, {}));
    seeds->push_back(encode({2, 44100.0}, NumberFormat::Int16, 40, withEverything));
    seeds->push_back(encode({6, 48000.0}, NumberFormat::Int24, 20, withEverything));
    seeds->push_back(encode({2, 48000.0}, NumberFormat::Int32, 16, {}));
    seeds->push_back(encode({3, 96000.0}, NumberFormat::Float32, 16, withEverything));
    seeds->push_back(encode({1, 48000.0}, NumberFormat::Float64, 16, withEverything, manyMarkers));
}
