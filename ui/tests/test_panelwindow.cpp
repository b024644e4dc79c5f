// The gallery's effect panel (the chain hosting ZamComp) in a real window,
// its first slider driven by xdotool as a user would: drags, fine drags with
// Ctrl, a double-click and a Ctrl-wheel notch, each seen by the chain as one
// gesture. Also a screenshot check that the header and the rows are drawn.
#include "support/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace uitest = velk::uitest;

namespace
{
struct Thumb
{
    int x = -1, y = -1;
    double value = 0.0;
};

class PanelWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(uitest::startPrivateDisplay(), "") << "private X server";
        ASSERT_FALSE(uitest::findProgram("xdotool").empty()) << "xdotool";
        static int counter = 0;
        title = "velk-effectpanel-" + std::to_string(++counter);
        child = std::make_unique<uitest::Child>(std::vector<std::string> {
            VELK_GALLERY, "--scene", "effectpanel", "--size", "800x400", "--title", title });
        ASSERT_TRUE(child->started() && child->waitForLine("ready", 30000)) << child->output();
        window = uitest::findWindow(title);
        ASSERT_FALSE(window.empty());
        uitest::xdotool({ "windowfocus", "--sync", window });
        for (int i = 0; i < 50 && lines("thumb").empty(); ++i)
            uitest::xdotool({ "sleep", "0.1" });
        const auto thumb = lines("thumb");
        ASSERT_EQ(thumb.size(), 1u) << child->output();
        std::istringstream in(thumb[0]);
        std::string word;
        int index = 0;
        in >> word >> index >> start.x >> start.y >> defaultValue;
        start.value = defaultValue;
    }

    // Output lines that begin with the word.
    std::vector<std::string> lines(const std::string& word) const
    {
        std::vector<std::string> found;
        std::istringstream in(child->output());
        for (std::string line; std::getline(in, line);)
            if (line.rfind(word + " ", 0) == 0)
                found.push_back(line);
        return found;
    }

    // Waits for the n-th "end 0 ..." line (at most 15 s, the machine may be
    // busy) and reads it.
    Thumb waitForEnd(size_t n)
    {
        for (int i = 0; i < 150 && lines("end").size() < n; ++i)
            uitest::xdotool({ "sleep", "0.1" });
        const auto ends = lines("end");
        Thumb t;
        if (ends.size() < n)
            return t;
        std::istringstream in(ends[n - 1]);
        std::string word;
        int index = 0;
        in >> word >> index >> t.value >> t.x >> t.y;
        return t;
    }

    bool move(int x, int y)
    {
        return uitest::xdotool({ "mousemove", "--window", window, "--sync", std::to_string(x), std::to_string(y) });
    }

    // A drag from the point by dx pixels, one pixel per step, 60 ms apart.
    bool drag(Thumb from, int dx, bool fine)
    {
        bool ok = move(from.x, from.y);
        if (fine)
            ok = ok && uitest::xdotool({ "keydown", "ctrl" });
        ok = ok && uitest::xdotool({ "mousedown", "1" }) && uitest::xdotool({ "sleep", "0.1" });
        for (int i = 0; ok && i < std::abs(dx); ++i)
            ok = uitest::xdotool({ "mousemove_relative", "--sync", "--", dx > 0 ? "1" : "-1", "0" }) &&
                 uitest::xdotool({ "sleep", "0.06" });
        ok = ok && uitest::xdotool({ "mouseup", "1" });
        if (fine)
            ok = uitest::xdotool({ "keyup", "ctrl" }) && ok;
        return ok;
    }

    std::string title, window;
    std::unique_ptr<uitest::Child> child;
    Thumb start;
    double defaultValue = 0.0;
};
} // namespace

TEST_F(PanelWindow, SliderDragsAreGesturesAndCtrlDragsAreFine)
{
    // a plain drag of 30 pixels: one gesture, a coarse move
    ASSERT_TRUE(drag(start, 30, false));
    const Thumb plain = waitForEnd(1);
    ASSERT_GE(plain.x, 0) << child->output();
    EXPECT_EQ(lines("start").size(), 1u) << child->output();
    EXPECT_GT(plain.value - start.value, 0.04);

    // 40 pixels with Ctrl, 1 pixel per 60 ms: 0.10 either way
    ASSERT_TRUE(drag(plain, 40, true));
    const Thumb up = waitForEnd(2);
    EXPECT_NEAR(up.value - plain.value, 0.10, 0.0051) << child->output();
    ASSERT_TRUE(drag(up, -40, true));
    const Thumb down = waitForEnd(3);
    EXPECT_NEAR(down.value - up.value, -0.10, 0.0051) << child->output();
    EXPECT_EQ(lines("start").size(), 3u) << child->output();

    // a double-click returns the default
    ASSERT_TRUE(move(down.x, down.y));
    ASSERT_TRUE(uitest::xdotool({ "click", "--repeat", "2", "--delay", "80", "1" }));
    Thumb reset;
    for (size_t n = 4; n < 8; ++n)
    {
        reset = waitForEnd(n);
        if (std::abs(reset.value - defaultValue) < 0.006)
            break;
    }
    EXPECT_NEAR(reset.value, defaultValue, 0.006) << child->output();

    // one Ctrl-wheel notch: a gesture that closes on its own
    const size_t ends = lines("end").size();
    const size_t starts = lines("start").size();
    ASSERT_TRUE(uitest::xdotool({ "sleep", "0.2" }));
    ASSERT_TRUE(uitest::xdotool({ "keydown", "ctrl" }) && uitest::xdotool({ "click", "4" }) &&
                uitest::xdotool({ "keyup", "ctrl" }));
    const Thumb wheel = waitForEnd(ends + 1);
    EXPECT_EQ(lines("start").size(), starts + 1) << child->output();
    EXPECT_NEAR(wheel.value - reset.value, 0.01, 0.0051) << child->output();
}

TEST_F(PanelWindow, HeaderAndRowsAreDrawn)
{
    const juce::Image image = uitest::screenshot(window);
    ASSERT_TRUE(image.isValid());
    // the header band differs from the panel below it, and each slider row has its filled track
    const juce::Colour header = image.getPixelAt(400, 2), body = image.getPixelAt(400, 380);
    EXPECT_FALSE(uitest::near(header, body, 4)) << uitest::describe(header) << " " << uitest::describe(body);
    EXPECT_GT(uitest::countDifferent(image, { 236, 56, 400, 28 }, body, 24), 100);
}
