// The multiband compressor at its defaults renders to the same bits in every
// process.

#include "core/tests/support/SameInEveryProcess.h"
#include "effects/dynamics/TierloProcessor.h"

#include <gtest/gtest.h>

TEST(RepeatableRender, DISABLED_TierloIntoTheFileGiven)
{
    velk::audio::TierloProcessor tierlo;
    velk::testsupport::renderIntoTheFileGiven(tierlo, 512);
}

TEST(RepeatableRender, TierloGivesTheSameBitsInEveryProcess)
{
    velk::testsupport::expectTheSameRenderInEveryProcess("RepeatableRender.DISABLED_TierloIntoTheFileGiven", 6);
}
