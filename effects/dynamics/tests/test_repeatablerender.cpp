// The multiband compressor at its defaults renders to the same bits in every
// process.

#include "core/tests/support/SameInEveryProcess.h"
#include "effects/dynamics/TierloProcessor.h"

#include <gtest/gtest.h>

using namespace velk;
using velk::audio::TierloProcessor;

TEST(RepeatableRender, DISABLED_TierloIntoTheFileGiven)
{
    const testsupport::ChildRender child;
    const double rate = 48000.0;
    TierloProcessor tierlo;
    tierlo.setEstimatedBlockSize(512);
    ASSERT_TRUE(tierlo.setFormat(audio::AudioFormat(2, rate), audio::AudioFormat(2, rate)));
    tierlo.reset();
    const auto out = testsupport::renderInBlocks(tierlo, testsupport::fixedRenderInput(2, 48000, rate), 512);
    ASSERT_FALSE(out.empty());
    EXPECT_TRUE(child.write(out));
}

TEST(RepeatableRender, TierloGivesTheSameBitsInEveryProcess)
{
    testsupport::expectTheSameRenderInEveryProcess("RepeatableRender.DISABLED_TierloIntoTheFileGiven", 6);
}
