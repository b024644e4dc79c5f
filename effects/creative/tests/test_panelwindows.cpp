// The panels in their own test window, driven by xdotool as a user would:
// a click on "Fade out" writes the direction and stores one undo step; in the
// harmonizer "VOICE 3" switches its voice on, voice 4's down arrow sets its
// direction and unticking "Maintain timbre" switches the timbre off. On the
// reverb and chorus panels a handle dragged with the mouse writes its band
// and is one undo step; on the echo panel a double-click into the picture
// adds a tap, and in beats the range button's own pop-up menu, clicked on
// "2 beats", sets the axis. The screenshots stay beside the gallery.
#include "GuiTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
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

    // The window position of a curve editor's handle as the gallery printed it.
    bool handleOf(const std::string& editor, int id, int& x, int& y) const
    {
        std::istringstream in(child->output());
        for (std::string line; std::getline(in, line);)
        {
            std::istringstream words(line);
            std::string word, name;
            int handle = -1;
            if (words >> word >> name >> handle >> x >> y && word == "handle" && name == editor && handle == id)
                return true;
        }
        return false;
    }

    // Waits for the first "value INDEX V" line of the parameter; V, or NaN
    // when none came in time.
    float waitForValue(int index, int timeoutMs = 20000)
    {
        const std::string prefix = "value " + std::to_string(index) + " ";
        for (int waited = 0; waited < timeoutMs; waited += 50)
        {
            std::istringstream in(child->output());
            for (std::string line; std::getline(in, line);)
                if (line.rfind(prefix, 0) == 0)
                    return std::stof(line.substr(prefix.size()));
            uitest::xdotool({"sleep", "0.05"});
        }
        return std::nanf("");
    }

    // Presses at (x, y), moves by (dx, dy) in two steps and releases.
    void dragBy(int x, int y, int dx, int dy)
    {
        auto to = [&](int px, int py) {
            ASSERT_TRUE(uitest::xdotool({"mousemove", "--window", window, "--sync", std::to_string(px),
                                         std::to_string(py)}));
            ASSERT_TRUE(uitest::xdotool({"sleep", "0.15"}));
        };
        to(x, y);
        ASSERT_TRUE(uitest::xdotool({"mousedown", "1"}));
        to(x + dx / 2, y + dy / 2);
        to(x + dx, y + dy);
        ASSERT_TRUE(uitest::xdotool({"mouseup", "1"}));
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

    // The centre of item `index` of the n-th pop-up menu the program showed
    // (screen coordinates).
    bool menuItem(int n, int index, int& x, int& y) const
    {
        std::istringstream in(child->output());
        bool inMenu = false;
        for (std::string line; std::getline(in, line);)
        {
            std::istringstream words(line);
            std::string word;
            int i = -1, w = 0, h = 0;
            if (line.rfind("menu ", 0) == 0)
                inMenu = line == "menu " + std::to_string(n);
            else if (inMenu && words >> word >> i >> x >> y >> w >> h && word == "menuitem" && i == index)
            {
                x += w / 2;
                y += h / 2;
                return true;
            }
        }
        return false;
    }

    // The mean column, in the window, of the pixels in the area of the colour.
    static double meanColumnOf(const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour)
    {
        double sum = 0.0;
        int count = 0;
        area = area.getIntersection(image.getBounds());
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (uitest::near(image.getPixelAt(x, y), colour, 24))
                {
                    sum += x;
                    ++count;
                }
        return count > 0 ? sum / count : -1.0;
    }

    void waitForUndo(const std::string& line)
    {
        EXPECT_TRUE(child->waitForLine(line, 20000)) << child->output();
    }

    void keepScreenshot()
    {
        const auto shot = uitest::screenshot(window);
        ASSERT_TRUE(shot.isValid());
        juce::FileOutputStream out(juce::File(juce::String(VELK_GALLERY_DIR) + "/" +
                                              juce::String(name).removeCharacters(" ") + "panel.png"));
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
TEST_F(PanelWindow, ReverbEqualizerHandleDragIsOneUndoStep)
{
    open("Ravozaz 2");
    int x = 0, y = 0;
    ASSERT_TRUE(handleOf("equalizerEditor", 4, x, y)) << child->output();
    dragBy(x, y, -90, 0);
    EXPECT_LT(waitForValue(54), 3500.0f) << "the output high cut moved down\n" << child->output();
    waitForUndo("undo 1");
    uitest::xdotool({"sleep", "0.3"});
    EXPECT_EQ(child->countLines("undo "), 1u) << child->output();
    // The decay editor's high cut, dragged right, writes its frequency.
    ASSERT_TRUE(handleOf("reverbTimeEditor", 4, x, y)) << child->output();
    dragBy(x, y, 60, 0);
    EXPECT_GT(waitForValue(35), 3500.0f) << "the decay high cut moved up\n" << child->output();
    waitForUndo("undo 2");
    // "Legacy Hall" from the algorithm box: the decay shelves' fixed slope
    // is written back as 87.4 %/oct.
    clickAndExpect("Algorithm", "ready");
    ASSERT_TRUE(uitest::xdotool({"sleep", "0.4"}));
    ASSERT_TRUE(uitest::xdotool({"key", "Down"}));
    ASSERT_TRUE(uitest::xdotool({"key", "Return"}));
    EXPECT_TRUE(child->waitForLine("value 6 1.0000", 20000)) << child->output();
    EXPECT_NEAR(waitForValue(24), 87.4f, 0.05f) << child->output();
    EXPECT_NEAR(waitForValue(33), 87.4f, 0.05f) << child->output();
    uitest::xdotool({"sleep", "0.4"});
    keepScreenshot();
}

TEST_F(PanelWindow, ReducedReverbLockedLevelsAndLowCutDrag)
{
    open("Reverb");
    // Lock on, then the dry level dragged up: the reverb level follows it.
    clickAndExpect("lockLevelsButton", "undo 1");
    int x = 0, y = 0;
    ASSERT_TRUE(centreOf("dryLevelSlider", x, y)) << child->output();
    dragBy(x, y - 10, 0, -30);
    const float dry = waitForValue(0), wet = waitForValue(2);
    ASSERT_FALSE(std::isnan(dry)) << child->output();
    ASSERT_FALSE(std::isnan(wet)) << "the locked reverb level follows\n" << child->output();
    // The low cut dragged right is one more undo step (its writes go
    // unannounced).
    ASSERT_TRUE(handleOf("equalizerEditor", 0, x, y)) << child->output();
    const size_t before = child->countLines("undo ");
    dragBy(x, y, 60, 0);
    uitest::xdotool({"sleep", "0.4"});
    EXPECT_EQ(child->countLines("undo "), before + 1) << child->output();
    keepScreenshot();
}

TEST_F(PanelWindow, ChorusEqualizerSwitchAndShelfDrag)
{
    open("Plurivo");
    clickAndExpect("EqualizerEnabled", "value 9 1.0000");
    waitForUndo("undo 1");
    int x = 0, y = 0;
    ASSERT_TRUE(handleOf("equalizerEditor", 1, x, y)) << child->output();
    dragBy(x, y, 70, -40);
    EXPECT_GT(waitForValue(12), 300.0f) << "the shelf moved up in frequency\n" << child->output();
    EXPECT_GT(waitForValue(13), 1.0f) << "and up in gain\n" << child->output();
    waitForUndo("undo 2");
    keepScreenshot();
}

TEST_F(PanelWindow, EchoDoubleClickInThePictureAddsATap)
{
    open("Echo");
    int x = 0, y = 0;
    ASSERT_TRUE(centreOf("delayEditor", x, y)) << child->output();
    ASSERT_TRUE(uitest::xdotool({"mousemove", "--window", window, "--sync", std::to_string(x), std::to_string(y)}));
    ASSERT_TRUE(uitest::xdotool({"sleep", "0.2"}));
    ASSERT_TRUE(uitest::xdotool({"click", "--repeat", "2", "--delay", "80", "1"}));
    EXPECT_TRUE(child->waitForLine("value 3 1.0000", 20000)) << child->output();
    EXPECT_NEAR(waitForValue(11), 0.5f, 0.02f) << "tap 2 at the middle of a 1 s axis\n" << child->output();
    // Tap 1's handle dragged right: its delay follows, and no undo step
    // beside the one the snap box stores as the panel opens.
    ASSERT_TRUE(handleOf("delayEditor", 0, x, y)) << child->output();
    dragBy(x, y, 100, 0);
    EXPECT_GT(waitForValue(10), 0.2f) << child->output();
    uitest::xdotool({"sleep", "0.3"});
    EXPECT_EQ(child->countLines("undo "), 1u) << child->output();
    keepScreenshot();
}

// In beats (tap 1 at 0.1 s is 0.2 beats at 120 BPM, on an axis of 1), a
// click on the range button shows its menu; a click on "2 beats" halves the
// distance of tap 1's handle from the picture's left edge.
TEST_F(PanelWindow, EchoRangeMenuOnScreenSetsTheAxis)
{
    open("Echo");
    // The time unit box's own menu, answered with the keys.
    clickAndExpect("timeModeCombo", "menu 1");
    ASSERT_TRUE(uitest::xdotool({"key", "Down"}));
    ASSERT_TRUE(uitest::xdotool({"key", "Return"}));
    ASSERT_TRUE(child->waitForLine("value 58 1.0000", 20000)) << "beats\n" << child->output();

    std::istringstream line(child->lastLine("control delayEditor "));
    std::string word, name;
    juce::Rectangle<int> editor;
    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_TRUE(line >> word >> name >> x >> y >> w >> h);
    editor = {x, y, w, h};
    const juce::Colour handle(238, 172, 24);
    // Tap 1's handle where 0.2 beats lies on an axis of 1 beat.
    double before = -1.0;
    for (int tries = 0; tries < 100; ++tries)
    {
        before = meanColumnOf(uitest::screenshot(window), editor, handle);
        if (std::abs(before - (editor.getX() + 0.2 * editor.getWidth())) < 6.0)
            break;
        uitest::xdotool({"sleep", "0.1"});
    }
    ASSERT_NEAR(before, editor.getX() + 0.2 * editor.getWidth(), 6.0) << "tap 1 at 0.2 beats";

    clickAndExpect("rangeButton", "menu 2");
    int ix = 0, iy = 0;
    ASSERT_TRUE(menuItem(2, 3, ix, iy)) << child->output();
    ASSERT_TRUE(uitest::xdotool({"mousemove", "--sync", std::to_string(ix), std::to_string(iy)}));
    ASSERT_TRUE(uitest::xdotool({"sleep", "0.2"}));
    ASSERT_TRUE(uitest::xdotool({"click", "1"}));
    double after = before;
    for (int tries = 0; tries < 100; ++tries)
    {
        after = meanColumnOf(uitest::screenshot(window), editor, handle);
        if (std::abs(after - before) > 6.0)
            break;
        uitest::xdotool({"sleep", "0.1"});
    }
    EXPECT_NEAR(after, editor.getX() + 0.1 * editor.getWidth(), 6.0) << "tap 1 on an axis of 2 beats";
}
} // namespace
