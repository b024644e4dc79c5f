// Opens outside bytes as an AIFF or AIFF-C file with an anchor set, then
// reads and seeks through it. Opening must end with true or false, reads
// must stay within their block and the positions within the file.
#include "core/Anchor.h"
#include "core/files/MemoryStream.h"
#include "formats/AiffDecoder.h"
#include "formats/AiffEncoder.h"
#include "formats/fuzz/PcmFuzzSupport.h"
#include "formats/Metadata.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

using namespace velk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzz::exercisePcmDecoder<files::AiffDecoder>(data, size, [](const files::AiffDecoder& decoder) {
        const double rate = decoder.getFormat().sampleRate;
        // Written as two positive comparisons so that a NaN rate fails the check as well and
        // aborts the run.
        return rate >= 1.0 && rate < 1073741824.0;
    }, [](const AnchorSupport& anchors) {
        // Runs after the reads and seeks, on the anchors the decoder put into the shared
        // AnchorSupport. Only negative positions and lengths are refused; the end of an anchor is
        // not compared with the file length.
        for (const auto& anchor : anchors.getAnchorList())
            if (anchor->getPosition() < 0 || anchor->getLength() < 0)
                return false;
        return true;
    });
}

namespace
{
std::vector<uint8_t> encode(const audio::AudioFormat& format, audio::NumberFormat numberFormat, int frames,
                            const std::function<void(files::AiffEncoder&)>& setup)
{
    return fuzz::encodeSine<files::AiffEncoder>(format, numberFormat, frames, setup);
}

// Has to run as encodeSine's setup, before createStreamEncoder, so that the anchors and texts are
// in place when the encoder opens its stream. The three anchors differ in type, to give the
// decoder a marker, a region and a loop to read back.
void withEverything(files::AiffEncoder& e)
{
    namespace md = files::metadata;
    auto anchors = std::make_shared<AnchorSupport>();
    auto marker = Anchor::create(AnchorType::Marker, 3);
    marker->setName("mark");
    anchors->addAnchor(marker);
    auto region = Anchor::create(AnchorType::Region, 5, 9);
    region->setName("region");
    anchors->addAnchor(region);
    anchors->addAnchor(Anchor::create(AnchorType::SamplerLoop, 2, 10));
    e.setAnchorSupport(anchors);
    e.setProperty(md::Title, Variant(std::string("title")), false);
    e.setProperty(md::Artist, Variant(std::string("artist")), false);
    e.setProperty(md::Copyright, Variant(std::string("c")), false);
    e.setProperty(md::Description, Variant(std::string("notes")), false);
    e.setProperty(md::Genre, Variant(std::string("genre")), false);
    e.setProperty(md::TrackNumber, Variant(std::string("1")), false);
}

void asAifc(files::AiffEncoder& e)
{
    // The container kind is chosen here, in setup, because the encoder opens its stream right
    // after it.
    e.setAifcContainer(true);
    withEverything(e);
}
} // namespace

extern "C" void velkFuzzSeeds(std::vector<std::vector<uint8_t>>* seeds)
{
    using audio::NumberFormat;
    // 33 mono frames of one byte make an odd number of sample bytes, the case in which an AIFF
    // chunk takes a pad byte.
    seeds->push_back(encode({1, 8000.0}, NumberFormat::Int8, 33, {}));
    seeds->push_back(encode({2, 44100.0}, NumberFormat::Int16, 40, withEverything));
    seeds->push_back(encode({6, 48000.0}, NumberFormat::Int24, 20, withEverything));
    seeds->push_back(encode({2, 48000.0}, NumberFormat::Int32, 16, asAifc));
    seeds->push_back(encode({3, 96000.0}, NumberFormat::Float32, 16, withEverything));
    seeds->push_back(encode({1, 22050.0}, NumberFormat::Float64, 16, {}));
    // A little-endian AIFF-C file ("sowt").
    std::vector<uint8_t> sowt = encode({1, 44100.0}, NumberFormat::Int16, 8, asAifc);
    // Replaces the first NONE tag with one of the same length, so all chunk sizes and offsets stay
    // valid and only the declared byte order changes. The bound is written as i + 4 <= size
    // because size - 4 would wrap around for the empty vector encode returns when the encoder
    // cannot open.
    for (std::size_t i = 0; i + 4 <= sowt.size(); ++i)
        if (sowt[i] == 'N' && sowt[i + 1] == 'O' && sowt[i + 2] == 'N' && sowt[i + 3] == 'E')
        {
            sowt[i] = 's', sowt[i + 1] = 'o', sowt[i + 2] = 'w', sowt[i + 3] = 't';
            break;
        }
    seeds->push_back(sowt);
}
