#pragma once

// What the window tests of the manager share: a private X server with a
// window manager for the whole suite, a stand-in desktop opener that writes
// down what it is given, the test's own hand-over folder, screenshots, and
// pixel comparisons of two pictures of the window.

#include "GuiTestSupport.h"
#include "installer/tests/support/Signing.h"
#include "installer/tests/support/TestServer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace velk::installer::testing
{
inline const std::string managerTitle = "Velk Digital Installation Manager";

// VELK_SCREENSHOT_DIR when set, else screenshots/ of the working folder.
inline std::string screenshotFolder()
{
    const char* chosen = std::getenv("VELK_SCREENSHOT_DIR");
    const auto folder = chosen != nullptr && *chosen != '\0' ? std::filesystem::path(chosen)
                                                             : std::filesystem::current_path() / "screenshots";
    std::filesystem::create_directories(folder);
    return folder.string();
}

inline void shoot(const std::string& window, const std::string& name)
{
    EXPECT_EQ(uitest::run({"/usr/bin/import", "-window", window, "png:" + screenshotFolder() + "/" + name + ".png"}), 0);
}

template <typename Condition>
bool waitFor(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end)
    {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return condition();
}

// Pixels of the area whose colours differ by more than the tolerance in a
// channel between two pictures of the same window; -1 when they cannot be
// compared.
inline int differingPixels(const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area, int tolerance = 0)
{
    if (a.isNull() || b.isNull() || a.getBounds() != b.getBounds())
        return -1;
    area = area.getIntersection(a.getBounds());
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            count += uitest::near(a.getPixelAt(x, y), b.getPixelAt(x, y), tolerance) ? 0 : 1;
    return count;
}

class ManagerWindowTest : public ::testing::Test
{
protected:
    // The tools the suite needs besides the X server and the window manager.
    static void startDesktop(const std::vector<std::string>& tools)
    {
        ASSERT_EQ(uitest::startPrivateDisplay(), "");
        ASSERT_NE(uitest::findProgram("openbox"), "") << "openbox is not installed";
        for (const auto& tool : tools)
            ASSERT_NE(uitest::findProgram(tool), "") << tool << " is not installed";
        windowManager() = std::make_unique<uitest::Child>(std::vector<std::string>{"openbox"});
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    static void TearDownTestSuite() { windowManager().reset(); }

    // The stand-in `xdg-open` first on the PATH and the hand-over folder,
    // both inside `folder`; given back by restoreDesktop.
    void useStandInDesktop(const testsupport::TemporaryFolder& folder)
    {
        bin = folder.file("bin");
        std::filesystem::create_directories(bin);
        opened = folder.file("opened.txt");
        std::ofstream(bin + "/xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> " << shellQuoted(opened) << "\n";
        ::chmod((bin + "/xdg-open").c_str(), 0755);
        savedPath = std::getenv("PATH");
        ::setenv("PATH", (bin + ":" + savedPath).c_str(), 1);
        runtime = folder.file("runtime");
        ::mkdir(runtime.c_str(), 0700);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    }
    void restoreDesktop()
    {
        if (!savedPath.empty())
            ::setenv("PATH", savedPath.c_str(), 1);
    }

    std::string bin, opened, runtime, savedPath;

private:
    static std::unique_ptr<uitest::Child>& windowManager()
    {
        static std::unique_ptr<uitest::Child> child;
        return child;
    }
};
} // namespace velk::installer::testing
