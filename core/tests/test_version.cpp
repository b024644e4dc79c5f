#include <gtest/gtest.h>
#include "core/Version.h"

TEST(Version, HasText) { EXPECT_STREQ(velk::libraryVersion(), "7.0.0"); }
