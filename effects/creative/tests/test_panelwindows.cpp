// The panels in their own test window, driven by xdotool as a user would:
// a click on "Fade out" writes the direction and stores one undo step; in the
// harmonizer "VOICE 3" switches its voice on, voice 4's down arrow sets its
// direction and unticking "Maintain timbre" switches the timbre off. The
// screenshots stay beside the gallery.
#include "GuiTestSupport.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace uitest = velk::uitest;

namespace
{
class PanelWindow : public ::testing::Test
{
protected:
    void open(const std::string& effect)
    {
        ASSERT_EQ(uitest::startPrivateDisplay(), "") << "private X server";
        ASSERT_FALSE(uitest::findProgram("xdotool").empty()) << "xdotool";
        ASSERT_FALSE(uitest::findProgram("/usr/bin/import").empty()) << "imagemagick's import";
        name = effect;
        title = "velk-creativepanels-" + effect + "-" + std::to_string(::getpid());
        child = std::make_unique<uitest::Child>(std::vector<std::string>{
            std::string(VELK_GALLERY_DIR) + "/velk-creativepanels", "--effect", effect, "--title", title});
        window = uitest::waitForReadyWindow(*child, title);
        ASSERT_FALSE(window.empty()) << child->output();
    }

    bool centreOf(const std::string& control, int& x, int& y) const
    {
        std::istringstream in(child->output());
        for (std::string line; std::getline(in, line);)
        {
            std::istringstream words(line);
            std::string word, found;
            int cx = 0, cy = 0, w = 0, h = 0;
            if (words >> word >> found >> cx >> cy >> w >> h && word == "control" && found == control)
            {
                x = cx + w / 2;
                y = cy + h / 2;
                return true;
            }
        }
        return false;
    }

    // Clicks the control, then waits for the line the processor reports.
    void clickAndExpect(const std::string& control, const std::string& line, int xOffset = 0)
    {
        int x = 0, y = 0;
        ASSERT_TRUE(centreOf(control, x, y)) << control << "\n" << child->output();
        ASSERT_TRUE(uitest::xdotool({"mousemove", "--window", window, "--sync", std::to_string(x + xOffset),
                                     std::to_string(y)}));
        ASSERT_TRUE(uitest::xdotool({"sleep", "0.2"}));
        ASSERT_TRUE(uitest::xdotool({"click", "1"}));
        EXPECT_TRUE(child->waitForLine(line, 20000)) << control << "\n" << child->output();
    }

    void waitForUndo(const std::string& line)
    {
        EXPECT_TRUE(child->waitForLine(line, 20000)) << child->output();
    }

    void keepScreenshot()
    {
        const auto shot = uitest::screenshot(window);
        ASSERT_TRUE(shot.isValid());
        juce::FileOutputStream out(juce::File(std::string(VELK_GALLERY_DIR) + "/" + name + "panel.png"));
        if (out.openedOk())
        {
            out.setPosition(0);
            out.truncate();
            juce::PNGImageFormat().writeImageToStream(shot, out);
        }
    }

    std::string name, title, window;
    std::unique_ptr<uitest::Child> child;
};

TEST_F(PanelWindow, FadeOutIsOneClickAndOneUndoStep)
{
    open("Fade");
    // Fade in first, so that "Fade out" changes the direction.
    clickAndExpect("fadeInToggle", "value 1 0.0000", -200);
    waitForUndo("undo 1");
    clickAndExpect("fadeOutToggle", "value 1 1.0000", -200);
    waitForUndo("undo 2");
    uitest::xdotool({"sleep", "0.3"});
    EXPECT_EQ(child->countLines("undo "), 2u) << child->output();
    keepScreenshot();
}

TEST_F(PanelWindow, HarmonizerVoicesArrowsAndTimbreReachTheirParameters)
{
    open("Harmonize");
    clickAndExpect("enableVoiceToggle3", "value 2 1.0000", -90);
    clickAndExpect("downButton4", "value 11 1.0000");
    clickAndExpect("maintainTimbreToggle", "value 24 0.0000", -60);
    waitForUndo("undo 3");
    keepScreenshot();
}
} // namespace
