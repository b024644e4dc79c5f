// The volume panel in its own test window, driven by xdotool as a user
// would: a level typed into the slider's text box reaches the processor
// exactly, and a click on the invert toggle stores an undo step and switches
// the polarity parameter. The screenshot stays beside the gallery.
#include "GuiTestSupport.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace uitest = velk::uitest;

namespace
{
class VolumePanelWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(uitest::startPrivateDisplay(), "") << "private X server";
        ASSERT_FALSE(uitest::findProgram("xdotool").empty()) << "xdotool";
        ASSERT_FALSE(uitest::findProgram("/usr/bin/import").empty()) << "imagemagick's import";
        title = "velk-volumepanel-" + std::to_string(::getpid());
        child = std::make_unique<uitest::Child>(
            std::vector<std::string>{std::string(VELK_GALLERY_DIR) + "/velk-volumepanel", "--title", title});
        window = uitest::waitForReadyWindow(*child, title);
        ASSERT_FALSE(window.empty()) << child->output();
    }

    // The centre of a control the panel announced.
    bool centreOf(const std::string& name, int& x, int& y) const
    {
        std::istringstream in(child->output());
        for (std::string line; std::getline(in, line);)
        {
            std::istringstream words(line);
            std::string word, control;
            int cx = 0, cy = 0, w = 0, h = 0;
            if (words >> word >> control >> cx >> cy >> w >> h && word == "control" && control == name)
            {
                x = cx + w / 2;
                y = cy + h / 2;
                return true;
            }
        }
        return false;
    }

    bool waitForLine(const std::string& line) { return child->waitForLine(line, 20000); }

    bool click(int x, int y)
    {
        return uitest::xdotool({"mousemove", "--window", window, "--sync", std::to_string(x), std::to_string(y)})
               && uitest::xdotool({"sleep", "0.2"}) && uitest::xdotool({"click", "1"});
    }

    std::string title, window;
    std::unique_ptr<uitest::Child> child;
};

TEST_F(VolumePanelWindow, ATypedLevelAndTheInvertToggleReachTheProcessor)
{
    int x = 0, y = 0;
    ASSERT_TRUE(centreOf("textbox", x, y)) << child->output();
    // The text box opens for typing on a click.
    ASSERT_TRUE(click(x, y));
    ASSERT_TRUE(uitest::xdotool({"sleep", "0.3"}));
    ASSERT_TRUE(uitest::xdotool({"key", "ctrl+a"}));
    ASSERT_TRUE(uitest::xdotool({"key", "minus", "6"}));
    ASSERT_TRUE(uitest::xdotool({"key", "Return"}));
    EXPECT_TRUE(waitForLine("value 0 -6.0000")) << child->output();

    ASSERT_TRUE(centreOf("invert", x, y));
    const size_t undoBefore = child->countLines("undo ");
    ASSERT_TRUE(click(x, y));
    EXPECT_TRUE(waitForLine("value 1 1.0000")) << child->output();
    for (int i = 0; i < 100 && child->countLines("undo ") == undoBefore; ++i)
        uitest::xdotool({"sleep", "0.05"});
    EXPECT_GT(child->countLines("undo "), undoBefore) << "the click stored an undo step";

    const auto shot = uitest::screenshot(window);
    ASSERT_TRUE(shot.isValid());
    EXPECT_GE(shot.getWidth(), 680);
    juce::FileOutputStream out(juce::File(std::string(VELK_GALLERY_DIR) + "/volumepanel.png"));
    if (out.openedOk())
    {
        out.setPosition(0);
        out.truncate();
        juce::PNGImageFormat().writeImageToStream(shot, out);
    }
}
} // namespace
