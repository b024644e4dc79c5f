// The analysis and statistics windows on a private X server: their size, a
// look at their pixels, a click on a true-peak cell that moves the editor's
// cursor, and the buttons that close them.

#include "support/MeterTestSupport.h"
#include "ui/tests/support/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>
#include <string>

namespace
{
using velk::uitest::describe;
using velk::uitest::near;

// Runs the gallery program as a child process. The lines it prints tell the test where things are
// and what has happened, and xdotool supplies the mouse.
class ViewerWindow
{
public:
    ViewerWindow(const std::string& scene, const std::string& rate = "44100")
    {
        // The counter gives each window of this process its own title, and the title is what the
        // window is found by.
        static int counter = 0;
        title = "velk-viewer-" + scene + "-" + std::to_string(++counter);
        child = std::make_unique<velk::uitest::Child>(std::vector<std::string>{
            std::string(VELK_GALLERY_DIR) + "/velk-viewergallery", "--scene", scene, "--rate", rate, "--title", title });
        window = velk::uitest::waitForReadyWindow(*child, title);
        readPoints();
    }
    // Positions printed so far by the program.
    void readPoints()
    {
        // The output is parsed from its start on each call. A name seen before overwrites its
        // entry, so the method can be called again to pick up lines printed later.
        std::istringstream lines(child->output());
        std::string line;
        while (std::getline(lines, line))
        {
            std::istringstream words(line);
            std::string kind;
            words >> kind;
            if (kind == "content")
                words >> contentX >> contentY >> contentWidth >> contentHeight;
            else if (kind == "cell" || kind == "button")
            {
                std::string a, b;
                int x = 0, y = 0;
                words >> a;
                if (kind == "cell")
                    words >> b;
                words >> x >> y;
                // Printed positions count from the content area and are stored relative to the
                // window, so the content line must come before the cells and buttons. With content
                // at 10 20, the line "cell 6 2 300 150" is stored as "cell 6 2" at 310, 170.
                points[kind + " " + a + (b.empty() ? "" : " " + b)] = { x + contentX, y + contentY };
            }
        }
    }
    void click(const std::string& name)
    {
        // at() throws for a name that was not printed, so a missing button fails the test rather
        // than sending a click to 0, 0.
        const auto p = points.at(name);
        velk::uitest::xdotool({ "mousemove", "--window", window, std::to_string(p.first), std::to_string(p.second) });
        velk::uitest::xdotool({ "click", "1" });
    }
    std::string title, window;
    int contentX = 0, contentY = 0, contentWidth = 0, contentHeight = 0;
    std::map<std::string, std::pair<int, int>> points;
    std::unique_ptr<velk::uitest::Child> child;
};

class ViewerWindows : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on without
        // a display or its tools.
        ASSERT_EQ(velk::uitest::startPrivateDisplay(), "") << "private X server";
        for (const char* tool : { "xdotool", "/usr/bin/import" })
            ASSERT_NE(velk::uitest::findProgram(tool), "") << tool << " is not installed";
    }
};
} // namespace

TEST_F(ViewerWindows, SpectrogramWindowShowsItsImagesAndCloses)
{
    ViewerWindow w("spectrogram");
    ASSERT_FALSE(w.window.empty()) << w.child->output();
    ASSERT_TRUE(w.child->waitForLine("result", 20000)) << w.child->output();
    velk::uitest::pump(300);
    const auto image = velk::uitest::screenshot(w.window);
    ASSERT_TRUE(image.isValid());
    EXPECT_EQ(w.contentWidth, 920);
    EXPECT_EQ(w.contentHeight, 600);
    EXPECT_EQ(image.getWidth(), 920 + w.contentX);
    velk::metertest::keepPicture(image, "viewer-spectrogram");
    // The plots fill with colours of the table; the margins keep the theme's
    // background.
    const int plotLeft = w.contentX + 80, plotTop = w.contentY + 40;
    const auto background = image.getPixelAt(w.contentX + 4, w.contentY + 300);
    // The grid has 19 rows and 40 columns, 760 samples in all. More than 200 must differ from the
    // margin's colour, a little over a quarter, which leaves room for quiet areas of the plot.
    int coloured = 0;
    for (int y = plotTop + 10; y < plotTop + 200; y += 10)
        for (int x = plotLeft + 10; x < plotLeft + 800; x += 20)
            coloured += near(image.getPixelAt(x, y), background, 8) ? 0 : 1;
    EXPECT_GT(coloured, 200) << describe(background);
    // The constructor saw only what was printed by the time the window was ready; this adds the
    // positions printed since.
    w.readPoints();
    // "Settings..." twice leaves one settings window.
    w.click("button Settings");
    velk::uitest::pump(300);
    w.click("button Settings");
    velk::uitest::pump(500);
    std::string found;
    // xdotool prints one window id per line, so the number of newlines is the number of windows.
    // The anchored pattern keeps other titles that merely contain these words out of the count.
    velk::uitest::run({ velk::uitest::findProgram("xdotool"), "search", "--onlyvisible", "--name", "^Spectrogram Settings$" },
                      &found);
    EXPECT_EQ(std::count(found.begin(), found.end(), '\n'), 1) << found;
    const auto page = velk::uitest::findWindow("Spectrogram Settings", 3000);
    if (!page.empty())
        velk::metertest::keepPicture(velk::uitest::screenshot(page), "viewer-spectrogram-settings");
    w.click("button Close");
    EXPECT_TRUE(w.child->waitForLine("closed", 10000)) << w.child->output();
}

TEST_F(ViewerWindows, StatisticsWindowJumpsToTheTruePeakAndClosesWithOK)
{
    ViewerWindow w("statistics", "48000");
    ASSERT_FALSE(w.window.empty()) << w.child->output();
    EXPECT_EQ(w.contentWidth, 800);
    EXPECT_EQ(w.contentHeight, 624);
    velk::uitest::pump(300);
    const auto image = velk::uitest::screenshot(w.window);
    ASSERT_TRUE(image.isValid());
    velk::metertest::keepPicture(image, "viewer-statistics");
    // Description cells and rows without a position do nothing.
    w.click("cell 6 1");
    w.click("cell 0 2");
    w.click("cell 13 2");
    velk::uitest::pump(200);
    // The output accumulates, so this check must come before the click that does move the cursor.
    // The pump above gives an unwanted cursor line time to arrive.
    EXPECT_EQ(w.child->output().find("cursor"), std::string::npos) << w.child->output();
    w.click("cell 6 2");
    EXPECT_TRUE(w.child->waitForLine("cursor 250", 5000)) << w.child->output();
    w.click("button OK");
    EXPECT_TRUE(w.child->waitForLine("closed", 10000)) << w.child->output();
}
