// Anchors and the anchor set shared between a document and its codecs.
#include <gtest/gtest.h>

#include "core/Anchor.h"
#include "core/Localization.h"

#include <atomic>
#include <thread>
#include <vector>

using velk::Anchor;
using velk::AnchorSupport;
using velk::AnchorType;

// Leaving out the length gives 0, and a fresh anchor has an unset flag and an empty name.
TEST(Anchor, MadeFromTypePositionAndLength)
{
    auto marker = Anchor::create(AnchorType::Marker, 100);
    EXPECT_EQ(marker->getType(), AnchorType::Marker);
    EXPECT_EQ(marker->getPosition(), 100);
    EXPECT_EQ(marker->getLength(), 0);
    EXPECT_FALSE(marker->getFlag());
    EXPECT_EQ(marker->getName(), "");

    // The position exceeds 2^32 (4,294,967,296), so storing it in 32 bits at any point would
    // change it.
    auto region = Anchor::create(AnchorType::Region, 5'000'000'000LL, 44100);
    EXPECT_EQ(region->getPosition(), 5'000'000'000LL);
    EXPECT_EQ(region->getLength(), 44100);
    region->setName("Verse");
    region->setProperty(Anchor::PlayCount, 3, true);
    // setName and the Name property reach the same value, so either can be used to read it.
    EXPECT_EQ(region->getProperty<std::string>(Anchor::Name), "Verse");
    EXPECT_EQ(region->getProperty<int>(Anchor::PlayCount), 3);

    // A reader may turn a marker into a region before handing it over.
    marker->setType(AnchorType::Region);
    marker->setLength(10);
    EXPECT_EQ(marker->getType(), AnchorType::Region);
    EXPECT_EQ(marker->getLength(), 10);
}

TEST(Anchor, TypeNames)
{
    EXPECT_EQ(velk::getAnchorTypeName(AnchorType::Marker), "Label");
    EXPECT_EQ(velk::getAnchorTypeName(AnchorType::Region), "Region marker");
    EXPECT_EQ(velk::getAnchorTypeName(AnchorType::SamplerLoop), "Sampler loop");
    EXPECT_EQ(velk::getAnchorTypeName(AnchorType::TrackSplit), "Track split");
    // A value without a name gives an empty string rather than an error.
    EXPECT_EQ(velk::getAnchorTypeName(static_cast<AnchorType>(9)), "");
    // Installed after the names were first requested, this shows that translation happens at each
    // call and is not cached from the earlier one.
    velk::localization::initTranslation([](const std::string& t) { return "[" + t + "]"; });
    EXPECT_EQ(velk::getAnchorTypeName(AnchorType::Marker), "[Label]");
    // The translator is global, so it is replaced by an empty function to keep the brackets out of
    // later tests.
    velk::localization::initTranslation({});
}

TEST(AnchorSupport, ListsByTypeInOrderAndShares)
{
    AnchorSupport anchors;
    const AnchorType types[] = {AnchorType::Marker, AnchorType::SamplerLoop, AnchorType::Region, AnchorType::Marker,
                                AnchorType::TrackSplit};
    // Each position is ten times the insertion index, so positions alone reveal the order: 0, 10,
    // 20, 30, 40.
    for (int i = 0; i < 5; ++i)
        anchors.addAnchor(Anchor::create(types[i], i * 10));
    // A null anchor is ignored, which is why the list below still holds five.
    anchors.addAnchor(nullptr);

    const auto all = anchors.getAnchorList();
    ASSERT_EQ(all.size(), 5u);
    long long expected = 0;
    for (const auto& a : all)
    {
        EXPECT_EQ(a->getPosition(), expected);
        expected += 10;
    }

    const auto pointsAndRegions = anchors.getAnchorList({AnchorType::Marker, AnchorType::Region});
    std::vector<long long> positions;
    for (const auto& a : pointsAndRegions)
        positions.push_back(a->getPosition());
    EXPECT_EQ(positions, (std::vector<long long>{0, 20, 30}));
    // An empty type set selects nothing; it does not mean "no filter".
    EXPECT_TRUE(anchors.getAnchorList(std::set<AnchorType>{}).empty());

    // Shared, not copied: a change through one list shows in the set.
    pointsAndRegions.front()->setName("Intro");
    EXPECT_EQ(anchors.getAnchorList().front()->getName(), "Intro");
}

// One reader polls while four writers append 2000 anchors each. Anchors are only added, so the
// sizes the reader sees must never shrink, and the final count of 8000 shows that no append was
// lost.
TEST(AnchorSupport, AddingWhileOthersReadIsSafe)
{
    auto anchors = std::make_shared<AnchorSupport>();
    std::atomic<bool> done{false};
    std::thread reader([&] {
        std::size_t last = 0;
        while (!done)
        {
            const auto list = anchors->getAnchorList({AnchorType::Marker});
            EXPECT_GE(list.size(), last);
            last = list.size();
        }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w)
        writers.emplace_back([&, w] {
            for (int i = 0; i < 2000; ++i)
                anchors->addAnchor(Anchor::create(AnchorType::Marker, w * 10000 + i));
        });
    for (auto& t : writers)
        t.join();
    // Set only after the writers are joined, so the reader keeps polling until they finish, and
    // before reader.join(), which would otherwise wait forever.
    done = true;
    reader.join();
    EXPECT_EQ(anchors->getAnchorList().size(), 8000u);
}
