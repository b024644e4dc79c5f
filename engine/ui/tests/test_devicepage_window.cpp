// The audio device settings page in a window of its own under a private X
// server, on a private JACK server: photographed, and its size checked.

#include "GuiTestSupport.h"
#include "engine/ui/tests/support/ScreenshotFiles.h"
#include "engine/tests/JackTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

namespace
{
TEST(DevicePageWindow, ShowsTheRowsOfTheJackServer)
{
    ASSERT_EQ(velk::uitest::startPrivateDisplay(), "") << "private X server";
    // Declared before the child, so it is destroyed after it: the gallery program never outlives
    // its JACK server, even when an ASSERT leaves the test early.
    velk::jacktest::JackServer server(48000, 256);
    ASSERT_TRUE(server.isRunning()) << "jackd did not start";

    // The process id keeps titles apart between test processes running at once, since the window
    // is looked up by this title.
    const std::string title = "velk-devicepage-" + std::to_string(::getpid());
    velk::uitest::Child child(
        {std::string(VELK_GALLERY_DIR) + "/velk-devicegallery", "--scene", "devicepage", "--title", title});
    const auto window = velk::uitest::waitForReadyWindow(child, title);
    ASSERT_FALSE(window.empty()) << child.output();
    velk::uitest::pump(500);
    const auto image = velk::uitest::screenshot(window);
    ASSERT_TRUE(image.isValid());
    velk::uitest::keepScreenshot(image, "devicepage");
    // Both sizes are exact: the height below comes to 224, so one row more or fewer shifts it by
    // 32 and fails.
    EXPECT_EQ(image.getWidth(), 600);
    // Five rows of 32, the top margin and the button row.
    EXPECT_EQ(image.getHeight(), 16 + 5 * 32 + 48);
    // Matches anywhere in the output, but only in lower case and with the space after it.
    EXPECT_EQ(child.output().find("error "), std::string::npos) << child.output();
    child.stop();
}

TEST(DevicePageWindow, ChannelMapDialogIs640By480)
{
    ASSERT_EQ(velk::uitest::startPrivateDisplay(), "") << "private X server";
    velk::jacktest::JackServer server(48000, 256);
    ASSERT_TRUE(server.isRunning()) << "jackd did not start";

    const std::string title = "velk-channelmap-" + std::to_string(::getpid());
    velk::uitest::Child child(
        {std::string(VELK_GALLERY_DIR) + "/velk-devicegallery", "--scene", "channelmap", "--title", title});
    // Only proves that the gallery is up; the picture is taken of the dialog, a window with its
    // own title.
    ASSERT_FALSE(velk::uitest::waitForReadyWindow(child, title).empty()) << child.output();
    // This title is fixed and carries no process id, so it must match the dialog's own text.
    const auto dialog = velk::uitest::findWindow("Edit Audio I/O Channel Map");
    ASSERT_FALSE(dialog.empty()) << child.output();
    velk::uitest::pump(500);
    const auto image = velk::uitest::screenshot(dialog);
    ASSERT_TRUE(image.isValid());
    velk::uitest::keepScreenshot(image, "channelmap");
    EXPECT_EQ(image.getWidth(), 640);
    EXPECT_EQ(image.getHeight(), 480);
    child.stop();
}
} // namespace
