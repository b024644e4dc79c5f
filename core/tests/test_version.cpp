#include <gtest/gtest.h>
#include "core/Version.h"

// The library's own text follows the version the build declares.
TEST(Version, IsTheProjectVersion) { EXPECT_STREQ(velk::libraryVersion(), VELK_PROJECT_VERSION); }
