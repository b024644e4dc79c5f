// The retouch tool in a real clip editor window on a private X server: a
// Control-click above the selection moves the source there, Control disables
// the button, the guide, the green segment and the chevron are photographed,
// and a click on the chevron retouches the selection as one undo step.
#include "GuiTestSupport.h"
#include "ThemeTestSupport.h"
#include "core/tests/support/ExternalTools.h"
#include "core/tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

using velk::uitest::xdotool;

namespace
{
class RetouchWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VELK_NEED_TOOLS("sox");
        ASSERT_EQ(velk::uitest::startPrivateDisplay(), "") << "private X server";
        for (const char* tool : {"xdotool", "/usr/bin/import"})
            ASSERT_NE(velk::uitest::findProgram(tool), "") << tool << " is not installed";
        ASSERT_TRUE(folder.valid());
        const std::string wav = folder.file("noise.wav");
        ASSERT_EQ(std::system(("sox -D -R -n -r 48000 -c 1 -e floating-point -b 32 '" + wav
                               + "' synth 2 pinknoise vol 0.2 2>/dev/null")
                                  .c_str()),
                  0);
        title = "velk-retouch-" + std::to_string(::getpid());
        child = std::make_unique<velk::uitest::Child>(std::vector<std::string>{
            std::string(VELK_GALLERY_DIR) + "/velk-clipeditorgallery", "--title", title, "--file", wav, "--scene",
            "retouch"});
        window = velk::uitest::waitForReadyWindow(*child, title);
        ASSERT_FALSE(window.empty()) << child->output();
        std::istringstream content(child->lastLine("content "));
        std::string word;
        content >> word >> dx >> dy;
    }
    void TearDown() override
    {
        if (child != nullptr)
        {
            child->stop();
            EXPECT_EQ(child->takeUnexpectedEnd(), "");
        }
    }
    bool move(int x, int y) const
    {
        return xdotool({"mousemove", "--window", window, "--sync", std::to_string(x + dx), std::to_string(y + dy)})
               && xdotool({"sleep", "0.1"});
    }
    // The fields of the last "source" line: side, position, frequency, visible, enabled.
    std::vector<double> source() const
    {
        std::istringstream in(child->lastLine("source ").substr(7));
        std::vector<double> out;
        for (double v; in >> v;)
            out.push_back(v);
        return out;
    }
    bool waitUntil(const std::function<bool()>& done) const
    {
        for (int t = 0; t < 100; ++t)
        {
            if (done())
                return true;
            velk::uitest::pump(50);
        }
        return false;
    }

    velk::testsupport::TemporaryFolder folder{"velk-retouchwindow"};
    std::unique_ptr<velk::uitest::Child> child;
    std::string title, window;
    int dx = 0, dy = 0;
};

// The x of a sample in the editor's 1000-pixel view of 96000 samples.
int xOf(long long p)
{
    return 1 + int(1000LL * p / 96000);
}
} // namespace

TEST_F(RetouchWindow, AControlClickPlacesTheSourceAndTheChevronRetouches)
{
    // Activated with the cursor at 0, left of the selection: the source is there.
    ASSERT_TRUE(waitUntil([&] { return source().size() == 5; })) << child->output();
    EXPECT_EQ(source()[0], 2.0);
    EXPECT_EQ(source()[1], 0.0);

    // Control held: the button is disabled; a click above the selection, in
    // its time range, puts the source above it at its time middle.
    ASSERT_TRUE(xdotool({"keydown", "ctrl"}));
    ASSERT_TRUE(move(xOf(60000), 60));
    ASSERT_TRUE(waitUntil([&] { auto s = source(); return s.size() == 5 && s[4] == 0.0; })) << child->output();
    ASSERT_TRUE(xdotool({"click", "1"}) && xdotool({"sleep", "0.3"}));
    ASSERT_TRUE(xdotool({"keyup", "ctrl"}));
    ASSERT_TRUE(move(xOf(60000) + 40, 300));
    ASSERT_TRUE(waitUntil([&] { auto s = source(); return s.size() == 5 && s[4] == 1.0; })) << child->output();
    auto s = source();
    EXPECT_EQ(s[0], 0.0) << "above";
    EXPECT_EQ(s[1], 60000.0);
    EXPECT_GT(s[2], 4000.0);
    EXPECT_EQ(s[3], 1.0) << "the button shows";

    const juce::Image shot = velk::uitest::screenshot(window);
    ASSERT_TRUE(shot.isValid());
    const auto image = shot.getClippedImage({dx, dy, 1002, 402}).createCopy();
    velk::uitest::keepScreenshot(image, "retouch-source-above.png");
    // The green segment from x(start) to x(end) on one row, the guide beyond it.
    const juce::Colour green(0xFF00FF00);
    int row = -1;
    for (int y = 0; y < 402 && row < 0; ++y)
        if (image.getPixelAt(xOf(50000), y) == green && image.getPixelAt(xOf(70000), y) == green)
            row = y;
    ASSERT_GE(row, 0) << "no green segment";
    EXPECT_EQ(image.getPixelAt(xOf(48000), row), green);
    EXPECT_NE(image.getPixelAt(xOf(72000) + 2, row), green);
    EXPECT_NE(image.getPixelAt(xOf(48000) - 2, row), green);
    // The guide brightens the lane beside the segment.
    const auto guide = image.getPixelAt(200, row), below = image.getPixelAt(200, row + 3);
    EXPECT_GT(guide.getBrightness() + 0.02f, below.getBrightness());
    // The 24 x 24 chevron button is centred on the source (row and x(60000)).
    const int cx = xOf(60000);
    int differing = 0;
    for (int y = row - 11; y <= row + 11; ++y)
        for (int x = cx - 11; x <= cx + 11; ++x)
            differing += image.getPixelAt(x, y) != image.getPixelAt(x, row - 20) ? 1 : 0;
    EXPECT_GT(differing, 200) << "the button";

    // A plain click on the chevron retouches the selection as one step.
    ASSERT_TRUE(move(cx, row));
    ASSERT_TRUE(xdotool({"click", "1"}));
    EXPECT_TRUE(waitUntil([&] { return child->lastLine("undo ") == "undo Retouch"; })) << child->output();
    const juce::Image after = velk::uitest::screenshot(window);
    if (after.isValid())
        velk::uitest::keepScreenshot(after.getClippedImage({dx, dy, 1002, 402}).createCopy(), "retouch-after.png");
}
