// The caption editor and the label list in a real window, driven with
// xdotool as a user would: text typed into the caption field and Return add
// a caption for the selection and select the next two seconds; a click on a
// label row and the Delete key remove the label; after a transcription with
// the fixed-answer model the caption table shows the new caption in place of
// the one it covered, and a click on its row selects its span. The
// screenshots stay beside the gallery.

#include "GuiTestSupport.h"

#include "captions/speech/tests/support/SpeechTestSupport.h"
#include "core/tests/support/TemporaryFolder.h"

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
    }

    void start(const std::vector<std::string>& extra = {})
    {
        title = "velk-captionpanels-" + std::to_string(::getpid());
        std::vector<std::string> arguments{std::string(VELK_GALLERY_DIR) + "/velk-captionpanels", "--title", title};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        child = std::make_unique<uitest::Child>(arguments);
        window = uitest::waitForReadyWindow(*child, title);
        ASSERT_FALSE(window.empty()) << child->output();
    }

    // The caption table's rows the program printed last.
    std::vector<std::string> lastRows() const
    {
        std::vector<std::string> rows;
        std::istringstream in(child->output());
        for (std::string line; std::getline(in, line);)
        {
            if (line.rfind("rows ", 0) == 0)
                rows.clear();
            else if (line.rfind("row ", 0) == 0)
                rows.push_back(line.substr(4));
        }
        return rows;
    }

    void keepScreenshot(const std::string& name)
    {
        const auto shot = uitest::screenshot(window);
        ASSERT_TRUE(shot.isValid());
        uitest::writePng(shot, juce::File(std::string(VELK_GALLERY_DIR) + "/" + name));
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

    velk::testsupport::TemporaryFolder folder;
    std::string title, window;
    std::unique_ptr<uitest::Child> child;
};

TEST_F(PanelsWindow, TypingAndReturnAddCaptionsAndDeleteRemovesALabel)
{
    ASSERT_NO_FATAL_FAILURE(start());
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
    keepScreenshot("captionpanels.png");
}

TEST_F(PanelsWindow, TheCaptionTableShowsTranscribedCaptionsAndAClickSelectsOne)
{
    VELK_NEED_MODEL_GENERATOR();
    // Its decoder always answers "word" from 0.04 s to 1.48 s of a window.
    ASSERT_TRUE(velk::speechtest::makeModel(folder.file("word.bin"), "word"));
    ASSERT_NO_FATAL_FAILURE(start({"--model", folder.file("word.bin")}));
    ASSERT_TRUE(child->waitForLine("transcribed", 120000)) << child->output();
    // 8-10 s transcribed: the caption inside it gives way, the one before it
    // stays, and the new one takes the next id.
    const std::vector<std::string> expected{"3|kept|00:00:01:000|00:00:02:000", "4|word|00:00:08:040|00:00:09:480"};
    EXPECT_EQ(lastRows(), expected) << child->output();

    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_TRUE(control("captiontable", x, y, w, h)) << child->output();
    // The second row, under the 28-pixel header, in the Caption column.
    ASSERT_TRUE(click(x + 256, y + 28 + 22 + 11));
    EXPECT_TRUE(child->waitForLine("selection 385920 455040", 20000)) << child->output();
    keepScreenshot("captionpanels-transcribed.png");
}
} // namespace
