// A transposition with its duration kept (a phase vocoder over FFTs of a
// few sizes) renders to the same bits in every process.

#include "core/tests/support/SameInEveryProcess.h"
#include "effects/more/TransposeProcessor.h"

#include <gtest/gtest.h>

using namespace velk;
using velk::audio::TransposeProcessor;

TEST(RepeatableRender, DISABLED_TransposeIntoTheFileGiven)
{
    const testsupport::ChildRender child;
    const double rate = 48000.0;
    TransposeProcessor transpose;
    transpose.setParameterValue(TransposeProcessor::Interval, 7.0f);
    transpose.setParameterValue(TransposeProcessor::MaintainDuration, 1.0f);
    ASSERT_TRUE(transpose.setFormat(audio::AudioFormat(2, rate), audio::AudioFormat(2, rate)));
    transpose.reset();
    const auto out = testsupport::renderInBlocks(transpose, testsupport::fixedRenderInput(2, 48000, rate), 1024);
    ASSERT_FALSE(out.empty());
    EXPECT_TRUE(child.write(out));
}

TEST(RepeatableRender, TransposeGivesTheSameBitsInEveryProcess)
{
    testsupport::expectTheSameRenderInEveryProcess("RepeatableRender.DISABLED_TransposeIntoTheFileGiven", 6);
}
