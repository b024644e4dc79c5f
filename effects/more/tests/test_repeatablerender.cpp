// A transposition with its duration kept (a phase vocoder over FFTs of a
// few sizes) renders to the same bits in every process.

#include "core/tests/support/SameInEveryProcess.h"
#include "effects/more/TransposeProcessor.h"

#include <gtest/gtest.h>

using velk::audio::TransposeProcessor;

TEST(RepeatableRender, DISABLED_TransposeIntoTheFileGiven)
{
    TransposeProcessor transpose;
    transpose.setParameterValue(TransposeProcessor::Interval, 7.0f);
    transpose.setParameterValue(TransposeProcessor::MaintainDuration, 1.0f);
    velk::testsupport::renderIntoTheFileGiven(transpose, 1024);
}

TEST(RepeatableRender, TransposeGivesTheSameBitsInEveryProcess)
{
    velk::testsupport::expectTheSameRenderInEveryProcess("RepeatableRender.DISABLED_TransposeIntoTheFileGiven", 6);
}
