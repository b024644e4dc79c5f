// The window tests' own support: what it leaves behind.

#include "core/tests/support/LeftoverFiles.h"
#include "ui/tests/support/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace velk;

// Not a test: a program whose background programs' output files are in use,
// one Child never deleted (as a test suite's window manager can be), run as
// a program of its own by the next test (hence disabled here).
TEST(ChildOutput, DISABLED_ProgramWithChildren)
{
    ASSERT_NE(std::getenv("VELK_CHILD_OUTPUT_CHILD"), nullptr) << "run only by ChildOutput.NoFileOutlivesTheProgram";
    auto* kept = new uitest::Child({"/bin/sh", "-c", "echo kept; exec sleep 60"});
    ASSERT_TRUE(kept->waitForLine("kept"));
    uitest::Child ended({"/bin/echo", "ended"});
    ASSERT_TRUE(ended.waitForLine("ended"));
}

// The output files of background programs go with the test program when it
// ends normally, also that of a Child it never deleted.
TEST(ChildOutput, NoFileOutlivesTheProgram)
{
    const auto run = testsupport::runWithFreshTemporaryFolder("ChildOutput.DISABLED_ProgramWithChildren",
                                                              {{"VELK_CHILD_OUTPUT_CHILD", "1"}});
    EXPECT_TRUE(run.passed()) << run.output;
    EXPECT_TRUE(run.leftovers.empty()) << testsupport::joined(run.leftovers);
}
