// The caption editor and the label list in a real window, driven with
// xdotool as a user would: text typed into the caption field and Return add
// a caption for the selection and select the next two seconds; a click on a
// label row and the Delete key remove the label. The screenshot stays beside
// the gallery.

#include "GuiTestSupport.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace uitest = velk::uitest;

namespace
{
class PanelsWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(uitest::startPrivateDisplay(), "") << "private X server";
        ASSERT_FALSE(uitest::findProgram("xdotool").empty()) << "xdotool";
        ASSERT_FALSE(uitest::findProgram("/usr/bin/import").empty()) << "imagemagick's import";
        title = "velk-captionpanels-" + std::to_string(::getpid());
        child = std::make_unique<uitest::Child>(
            std::vector<std::string>{std::string(VELK_GALLERY_DIR) + "/velk-captionpanels", "--title", title});
        window = uitest::waitForReadyWindow(*child, title);
        ASSERT_FALSE(window.empty()) << child->output();
    }

    bool control(const std::string& name, int& x, int& y, int& w, int& h) const
    {
        std::istringstream in(child->output());
        for (std::string line; std::getline(in, line);)
        {
            std::istringstream words(line);
            std::string word, found;
            if (words >> word >> found >> x >> y >> w >> h && word == "control" && found == name)
                return true;
        }
        return false;
    }
    bool click(int x, int y)
    {
        return uitest::xdotool({"mousemove", "--window", window, "--sync", std::to_string(x), std::to_string(y)}) &&
               uitest::xdotool({"sleep", "0.2"}) && uitest::xdotool({"click", "1"});
    }

    std::string title, window;
    std::unique_ptr<uitest::Child> child;
};

TEST_F(PanelsWindow, TypingAndReturnAddCaptionsAndDeleteRemovesALabel)
{
    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_TRUE(child->waitForLine("captions 0", 20000)) << child->output();
    ASSERT_TRUE(child->waitForLine("labels 1", 20000));
    ASSERT_TRUE(control("captiontext", x, y, w, h)) << child->output();
    ASSERT_TRUE(click(x + w / 2, y + h / 2));
    ASSERT_TRUE(uitest::xdotool({"type", "--delay", "30", "hello world"}));
    ASSERT_TRUE(uitest::xdotool({"key", "Return"}));
    EXPECT_TRUE(child->waitForLine("captions 1", 20000)) << child->output();
    EXPECT_TRUE(child->waitForLine("text hello world", 5000)) << child->output();
    EXPECT_TRUE(child->waitForLine("selection 96000 192000", 5000)) << child->output();

    // The next caption follows on from the moved selection.
    ASSERT_TRUE(click(x + w / 2, y + h / 2));
    ASSERT_TRUE(uitest::xdotool({"type", "--delay", "30", "second"}));
    ASSERT_TRUE(uitest::xdotool({"key", "Return"}));
    EXPECT_TRUE(child->waitForLine("captions 2", 20000)) << child->output();
    EXPECT_TRUE(child->waitForLine("selection 192000 288000", 5000)) << child->output();

    ASSERT_TRUE(control("labellist", x, y, w, h));
    // The first row lies under the header.
    ASSERT_TRUE(click(x + 40, y + 28 + 10));
    ASSERT_TRUE(uitest::xdotool({"key", "Delete"}));
    EXPECT_TRUE(child->waitForLine("labels 0", 20000)) << child->output();

    const auto shot = uitest::screenshot(window);
    ASSERT_TRUE(shot.isValid());
    juce::FileOutputStream out(juce::File(std::string(VELK_GALLERY_DIR) + "/captionpanels.png"));
    if (out.openedOk())
    {
        out.setPosition(0);
        out.truncate();
        juce::PNGImageFormat().writeImageToStream(shot, out);
    }
}
} // namespace
