// The plug-in manager in a window of its own under a private X server: a
// scan of the test VST3s shows red rows for the crashing and the hanging
// one; rows picked with the mouse (click, control-click) go with Delete; a
// scan without its validator says why in the status line.

#include "GuiTestSupport.h"
#include "engine/ui/tests/support/ScreenshotFiles.h"
#include "engine/HostedPluginFormats.h"
#include "engine/ui/PlugInManager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>
#include <unistd.h>

namespace
{
std::string lastLineStartingWith(velk::uitest::Child& child, const std::string& prefix)
{
    std::istringstream in(child.output());
    std::string line, found;
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0)
            found = line;
    return found;
}

// Waits for a "rows" line with `count` names; the names.
juce::StringArray waitForRows(velk::uitest::Child& child, int count, int timeoutMs = 60000)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < until)
    {
        const auto line = lastLineStartingWith(child, "rows ");
        if (!line.empty())
        {
            const auto names = juce::StringArray::fromTokens(juce::String(line.substr(5)), "|", "");
            if (names.size() == count)
                return names;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {};
}

// A folder "vst3" in the temporary folder with links to the bundles, each
// under its file name.
juce::File vst3Folder(velk::uitest::TempFolder& folder, std::initializer_list<std::pair<const char*, const char*>> links)
{
    const auto vst3 = folder.file("vst3");
    vst3.createDirectory();
    for (const auto& [bundle, name] : links)
        juce::File(bundle).createSymbolicLink(vst3.getChildFile(name), true);
    return vst3;
}

// The gallery's manager scene over the folder, scanning with the validator.
std::vector<std::string> managerScene(const std::string& title, const juce::File& vst3, const std::string& validator)
{
    return {std::string(VELK_GALLERY_DIR) + "/velk-devicegallery", "--scene", "pluginmanager", "--title", title,
            "--vst3", vst3.getFullPathName().toStdString(), "--validator", validator};
}

TEST(PluginManagerWindow, ScanShowsRedRowsAndMousePickedRowsAreDeleted)
{
    ASSERT_EQ(velk::uitest::startPrivateDisplay(), "") << "private X server";
    velk::startPendingEventWake(); // clicks taken into Xlib's queue are not left waiting
    velk::uitest::TempFolder folder;
    const auto vst3 = vst3Folder(folder, {{VELK_TEST_VST3_Gain, "VelkTestGain.vst3"},
                                          {VELK_TEST_VST3_Latency, "VelkTestLatency.vst3"},
                                          {VELK_TEST_VST3_Crash, "VelkTestCrash.vst3"},
                                          {VELK_TEST_VST3_Hang, "VelkTestHang.vst3"}});

    const std::string title = "velk-pluginmanager-" + std::to_string(::getpid());
    auto arguments = managerScene(title, vst3, VELK_VETTLER_PROGRAM);
    arguments.insert(arguments.end(), {"--extra", "Extra1.vst3,Extra2.vst3"});
    velk::uitest::Child child(arguments);
    const auto window = velk::uitest::waitForReadyWindow(child, title);
    ASSERT_FALSE(window.empty()) << child.output();

    const auto before = waitForRows(child, 6);
    ASSERT_EQ(before.size(), 6) << child.output();
    EXPECT_EQ(before[0], juce::String("VelkTestGain"));
    EXPECT_EQ(before[1], juce::String("VelkTestLatency"));
    EXPECT_TRUE(before.contains("VelkTestCrash.vst3") && before.contains("VelkTestHang.vst3"));
    // One box for both failures.
    const auto box = lastLineStartingWith(child, "box ");
    EXPECT_NE(box.find("Scan complete | "), std::string::npos) << child.output();
    EXPECT_TRUE(box.find("VelkTestCrash.vst3, VelkTestHang.vst3") != std::string::npos
                || box.find("VelkTestHang.vst3, VelkTestCrash.vst3") != std::string::npos)
        << box;

    velk::uitest::pump(300);
    const auto image = velk::uitest::screenshot(window);
    ASSERT_TRUE(image.isValid());
    velk::uitest::keepScreenshot(image, "pluginmanager");
    EXPECT_EQ(image.getWidth(), 800);
    EXPECT_EQ(image.getHeight(), 600);

    std::istringstream table(lastLineStartingWith(child, "table "));
    std::string word;
    int x = 0, y = 0, w = 0, h = 0, rowHeight = 0, headerHeight = 0;
    table >> word >> x >> y >> w >> h >> rowHeight >> headerHeight;
    ASSERT_GT(rowHeight, 0) << child.output();

    // Red text in the deactivated rows (3 to 6), white in the known ones.
    auto redPixels = [&](int row) {
        int count = 0;
        const int top = y + headerHeight + row * rowHeight;
        for (int py = top; py < top + rowHeight; ++py)
            for (int px = x; px < x + w; ++px)
            {
                const auto c = image.getPixelAt(px, py);
                if (c.getRed() > 180 && c.getGreen() < 80 && c.getBlue() < 80)
                    ++count;
            }
        return count;
    };
    EXPECT_EQ(redPixels(0), 0);
    for (int row = 2; row < 6; ++row)
        EXPECT_GT(redPixels(row), 10) << "row " << row;

    // Rows 2 and 5: click, control-click, Delete.
    auto rowY = [&](int row) { return std::to_string(y + headerHeight + (row - 1) * rowHeight + rowHeight / 2); };
    const std::string cx = std::to_string(x + 60);
    ASSERT_TRUE(velk::uitest::xdotool({"mousemove", "--window", window, cx, rowY(2), "click", "1"}));
    velk::uitest::pump(200);
    ASSERT_TRUE(velk::uitest::xdotool({"keydown", "ctrl"}));
    ASSERT_TRUE(velk::uitest::xdotool({"mousemove", "--window", window, cx, rowY(5), "click", "1"}));
    ASSERT_TRUE(velk::uitest::xdotool({"keyup", "ctrl"}));
    velk::uitest::pump(200);
    ASSERT_TRUE(velk::uitest::xdotool({"key", "--window", window, "Delete"}));

    auto after = waitForRows(child, 4, 10000);
    ASSERT_EQ(after.size(), 4) << child.output();
    juce::StringArray expected = before;
    expected.remove(4);
    expected.remove(1);
    EXPECT_EQ(after, expected);
    child.stop();
}

// Without its validator the scan cannot start: the warning comes up, and
// the status line says why instead of "Starting scan..." once it is read.
TEST(PluginManagerWindow, AScanThatCannotStartSaysWhyInItsStatusLine)
{
    ASSERT_EQ(velk::uitest::startPrivateDisplay(), "") << "private X server";
    velk::startPendingEventWake(); // clicks taken into Xlib's queue are not left waiting
    velk::uitest::TempFolder folder;
    const auto vst3 = vst3Folder(folder, {{VELK_TEST_VST3_Gain, "VelkTestGain.vst3"}});

    const std::string title = "velk-pluginmanager-" + std::to_string(::getpid());
    velk::uitest::Child child(
        managerScene(title, vst3, folder.file("no-such-validator").getFullPathName().toStdString()));
    const auto window = velk::uitest::waitForReadyWindow(child, title);
    ASSERT_FALSE(window.empty()) << child.output();
    const std::string reason = "Unable to find the Vettler executable file. Please reinstall the application";
    ASSERT_TRUE(child.waitForLine("status " + reason, 30000)) << child.output();
    // (The title's parenthesis escaped for the name pattern.)
    const auto warning = velk::uitest::findWindow("Sorry, an error occurred :(");
    EXPECT_FALSE(warning.empty()) << "the scanner's own warning";

    velk::uitest::pump(300);
    const auto image = velk::uitest::screenshot(window);
    ASSERT_TRUE(image.isValid());
    velk::uitest::keepScreenshot(image, "pluginmanager-novalidator");
    // Nothing later puts the old text back.
    velk::uitest::pump(500);
    EXPECT_EQ(lastLineStartingWith(child, "status "), "status " + reason);
    child.stop();
}

// A click on a column header sorts the known list; "Description" does not.
TEST(PluginManagerWindow, HeaderClicksSortTheKnownList)
{
    ASSERT_EQ(velk::uitest::startPrivateDisplay(), "") << "private X server";
    velk::startPendingEventWake(); // clicks taken into Xlib's queue are not left waiting
    juce::AudioPluginFormatManager formats;
    velk::audio::hosting::addPlatformFormats(formats, juce::FileSearchPath());
    juce::KnownPluginList known;
    const struct
    {
        const char* name;
        const char* maker;
    } entries[] = {{"Bravo", "Zed"}, {"Alpha", "Mike"}, {"Charlie", "Alfa"}};
    for (const auto& e : entries)
    {
        juce::PluginDescription d;
        d.name = d.descriptiveName = e.name;
        d.manufacturerName = e.maker;
        d.pluginFormatName = "VST3";
        d.fileOrIdentifier = juce::String("/nowhere/") + e.name + ".vst3";
        d.uniqueId = d.deprecatedUid = d.name.hashCode();
        known.addType(d);
    }
    auto names = [&] {
        juce::StringArray out;
        for (const auto& type : known.getTypes())
            out.add(type.name);
        return out;
    };

    velk::audio::PlugInManager manager(formats, known, nullptr, nullptr);
    const std::string title = "velk-pluginheader-" + std::to_string(::getpid());
    manager.setName(title);
    manager.addToDesktop(juce::ComponentPeer::windowHasTitleBar);
    manager.setTopLeftPosition(0, 0);
    manager.setVisible(true);
    const auto window = velk::uitest::findWindow(title);
    ASSERT_FALSE(window.empty());
    velk::uitest::pump(300);
    EXPECT_EQ(names(), juce::StringArray({"Alpha", "Bravo", "Charlie"}));

    auto& header = manager.getTable().getHeader();
    auto clickColumn = [&](int columnId) {
        const int index = header.getIndexOfColumnId(columnId, true);
        const auto cell = header.getColumnPosition(index);
        const auto at = manager.getLocalPoint(&header, cell.getCentre());
        EXPECT_TRUE(velk::uitest::xdotool({"mousemove", "--window", window, std::to_string(at.x),
                                           std::to_string(at.y), "click", "1"}));
        velk::uitest::pump(400);
    };
    clickColumn(4);
    EXPECT_EQ(names(), juce::StringArray({"Charlie", "Alpha", "Bravo"}));
    clickColumn(5);
    EXPECT_EQ(names(), juce::StringArray({"Charlie", "Alpha", "Bravo"}));
    clickColumn(1);
    EXPECT_EQ(names(), juce::StringArray({"Alpha", "Bravo", "Charlie"}));
    manager.removeFromDesktop();
}
} // namespace
