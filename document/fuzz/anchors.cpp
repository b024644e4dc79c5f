// Reads an anchor set from outside bytes, stores it again and reads that
// back: loading must never crash or run away, and whatever was loaded must
// survive its round trips.
#include "core/Anchor.h"
#include "core/files/MemoryStream.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

using velk::Anchor;
using velk::AnchorSupport;
using velk::AnchorType;
using velk::files::MemoryStream;

namespace
{
std::vector<uint8_t> save(const AnchorSupport& set)
{
    auto out = std::make_shared<MemoryStream>();
    if (!set.saveAnchorState(out))
        std::abort();
    return out->toVector();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    auto in = std::make_shared<MemoryStream>(data, int(size));
    AnchorSupport set;
    set.addAnchor(Anchor::create(AnchorType::Marker, 1));
    const bool loaded = set.loadAnchorState(in);
    if (!loaded && set.getNumOfAnchors() != 1)
        std::abort(); // a refused stream must leave the set alone
    (void)set.getPositionList(true);
    (void)set.findAnchor(0, velk::SearchMode::Next);
    set.updateAnchorsAfterInsert(100, 10);

    // Loading fills in every property's default, so the stored form is
    // stable from the second round on.
    const std::vector<uint8_t> first = save(set);
    AnchorSupport again;
    auto back = std::make_shared<MemoryStream>(first.data(), int(first.size()));
    if (!again.loadAnchorState(back) || again.getNumOfAnchors() != set.getNumOfAnchors())
        std::abort();
    const std::vector<uint8_t> second = save(again);
    AnchorSupport third;
    auto back2 = std::make_shared<MemoryStream>(second.data(), int(second.size()));
    if (!third.loadAnchorState(back2) || save(third) != second)
        std::abort();
    return 0;
}

extern "C" void velkFuzzSeeds(std::vector<std::vector<uint8_t>>* seeds)
{
    AnchorSupport set;
    auto region = Anchor::create(AnchorType::Region, 1000, 500);
    region->setName("Verse");
    region->setProperty(Anchor::Color, uint32_t(0xff00ff00u), false);
    set.addAnchor(region);
    auto caption = Anchor::create(AnchorType::Caption, 48000, 9600);
    caption->setProperty(Anchor::CaptionId, 3, false);
    caption->setProperty(Anchor::Actor, std::string("Host"), false);
    set.addAnchor(caption);
    auto loop = Anchor::create(AnchorType::SamplerLoop, 10, 90);
    loop->setProperty(Anchor::LoopCount, 4, false);
    set.addAnchor(loop);
    set.addAnchor(Anchor::create(AnchorType::Marker, 7));
    seeds->push_back(save(set));
    seeds->push_back(save(AnchorSupport()));
}
