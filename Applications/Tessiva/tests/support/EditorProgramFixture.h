#pragma once

// The editor program itself under a window manager, with a fresh home, its
// own runtime folder and a JACK server of its own, for the tests that drive
// the built program. VELK_EDITOR_DIR names the folder of the program.

#include "core/tests/support/ScopedGuards.h"
#include "engine/tests/JackTestSupport.h"
#include "ui/tests/support/GuiTestSupport.h"
#include "workspace/UpdateNotifier.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace velk::editortest
{
inline std::string editorPath()
{
    return std::string(VELK_EDITOR_DIR) + "/Tessiva";
}

// The named, showing components the program wrote last (VELK_COMPONENT_DUMP):
// name to screen bounds.
inline std::map<std::string, juce::Rectangle<int>> readComponentDump(const std::filesystem::path& file)
{
    std::map<std::string, juce::Rectangle<int>> result;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
    {
        const auto tab = line.find('\t');
        if (tab == std::string::npos)
            continue;
        std::istringstream numbers(line.substr(tab + 1));
        int x = 0, y = 0, w = 0, h = 0;
        numbers >> x >> y >> w >> h;
        result[line.substr(0, tab)] = {x, y, w, h};
    }
    return result;
}

// The entry of the main window's menus that starts with the text ("menu
// Edit > Undo"), as the program's dump lists them; empty without one.
inline std::string menuEntry(const std::filesystem::path& dump, const std::string& start)
{
    for (const auto& [name, bounds] : readComponentDump(dump))
        if (name.rfind(start, 0) == 0)
            return name;
    return {};
}

// Kept beside the program for a look, as <stem>.png.
inline void keepScreenshot(const juce::String& stem, const juce::Image& image)
{
    juce::FileOutputStream out(juce::File(juce::String(VELK_EDITOR_DIR) + "/" + stem + ".png"));
    out.setPosition(0);
    out.truncate();
    juce::PNGImageFormat().writeImageToStream(image, out);
}

class EditorProgramTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(uitest::startPrivateDisplay(), "") << "private X server";
        ASSERT_NE(uitest::findProgram("openbox"), "") << "openbox is not installed";
        windowManager = new uitest::Child({"openbox"});
        uitest::pump(500);
    }

    static void TearDownTestSuite()
    {
        delete windowManager;
        windowManager = nullptr;
    }

    void SetUp() override
    {
        for (const char* tool : {"xdotool", "xwininfo", "/usr/bin/import", "jackd"})
            ASSERT_NE(uitest::findProgram(tool), "") << tool << " is not installed";
        ASSERT_TRUE(juce::File(editorPath()).existsAsFile()) << editorPath();
        // One JACK server runs on a machine at a time: another test's may
        // still be ending.
        for (int attempt = 0; startJackServer && attempt < 30; ++attempt)
        {
            jack = std::make_unique<jacktest::JackServer>(48000, jackPeriod);
            if (jack->isRunning())
                break;
            jack.reset();
            uitest::pump(2000);
        }
        ASSERT_TRUE(!startJackServer || (jack != nullptr && jack->isRunning())) << "jackd with the dummy driver";
        env.push_back(std::make_unique<testsupport::ScopedEnvironmentVariable>("HOME", temp.path().string()));
        env.push_back(
            std::make_unique<testsupport::ScopedEnvironmentVariable>("XDG_CONFIG_HOME", (temp.path() / "config").string()));
        env.push_back(
            std::make_unique<testsupport::ScopedEnvironmentVariable>("XDG_DATA_HOME", (temp.path() / "data").string()));
        env.push_back(
            std::make_unique<testsupport::ScopedEnvironmentVariable>("XDG_CACHE_HOME", (temp.path() / "cache").string()));
        // A runtime folder of its own, so that editors of other tests are not handed over to.
        std::filesystem::create_directories(temp.path() / "runtime");
        env.push_back(std::make_unique<testsupport::ScopedEnvironmentVariable>("XDG_RUNTIME_DIR", (temp.path() / "runtime").string()));
        // No run reaches the maker's server: a refused local port.
        setSetting(juce::String(UpdateNotificationComponent::serverSetting), "http://127.0.0.1:9");
    }

    // Writes one value into the settings file, as the editor stores it.
    void setSetting(const juce::String& key, const juce::String& value, const juce::XmlElement* xml = nullptr)
    {
        juce::PropertiesFile::Options options;
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        options.millisecondsBeforeSaving = -1;
        juce::File file((temp.path() / "config/Velk Digital/Tessiva7.xml").string());
        file.getParentDirectory().createDirectory();
        juce::PropertiesFile settings(file, options);
        if (xml != nullptr)
            settings.setValue(key, xml);
        else
            settings.setValue(key, value);
        ASSERT_TRUE(settings.save());
    }

    // The editor still running ends as the harness ends it; a crash on the
    // way fails the test.
    void TearDown() override
    {
        if (editor != nullptr)
        {
            editor->stop();
            expectCleanEnd();
        }
    }

    // Fails the test when the editor has ended otherwise than by exiting with
    // an expected status or by a signal the test sent.
    void expectCleanEnd()
    {
        if (editor == nullptr)
            return;
        const auto end = editor->takeUnexpectedEnd(expectedExitStatuses);
        if (!end.empty())
            ADD_FAILURE() << "the editor " << end << "\n" << editor->output();
    }

    // Ends the editor as a crash would: SIGKILL to the process of its window.
    void killEditor(const std::string& windowId)
    {
        std::string out;
        ASSERT_EQ(uitest::run({"xdotool", "getwindowpid", windowId}, &out), 0) << out;
        const int pid = std::stoi(out);
        ASSERT_GT(pid, 0);
        editor->expectEnd(SIGKILL);
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        ASSERT_TRUE(jacktest::waitFor([&] { return !editor->running(); }, 30000)) << "the editor did not end";
        uitest::pump(500);
    }

    // Starts the editor (with the arguments) and waits until its window has
    // settled.
    std::string start(const std::vector<std::string>& arguments = {})
    {
        expectCleanEnd();
        std::vector<std::string> command{editorPath()};
        command.insert(command.end(), arguments.begin(), arguments.end());
        editor = std::make_unique<uitest::Child>(command);
        const auto id = uitest::findWindow("Tessiva");
        uitest::pump(1500);
        // A loaded machine may still show the splash over the window.
        for (int i = 0; i < 200 && !id.empty() && !uitest::findWindow("Tessiva splash", 100).empty(); ++i)
            uitest::pump(100);
        return id;
    }

    bool quitWithKeys(const std::string& id)
    {
        uitest::xdotool({"windowactivate", "--sync", id});
        uitest::pump(200);
        uitest::xdotool({"key", "ctrl+q"});
        for (int i = 0; i < 300 && editor->running(); ++i)
            uitest::pump(100);
        if (editor->running())
            return false;
        expectCleanEnd();
        return true;
    }

    void click(const std::string& id, int x, int y, bool press = true)
    {
        uitest::xdotool({"mousemove", "--window", id, std::to_string(x), std::to_string(y)});
        uitest::pump(400);
        if (press)
            uitest::xdotool({"click", "1"});
        uitest::pump(400);
    }

    // A press, moves in steps and a release with the first button, in screen
    // coordinates.
    static void drag(juce::Point<int> from, juce::Point<int> to)
    {
        uitest::xdotool({"mousemove", std::to_string(from.x), std::to_string(from.y)});
        uitest::pump(200);
        uitest::xdotool({"mousedown", "1"});
        uitest::pump(150);
        for (int step = 1; step <= 8; ++step)
        {
            const auto p = from + (to - from) * step / 8;
            uitest::xdotool({"mousemove", std::to_string(p.x), std::to_string(p.y)});
            uitest::pump(60);
        }
        uitest::xdotool({"mouseup", "1"});
        uitest::pump(400);
    }

    // Waits until the program's component dump names the component; its
    // bounds (empty on time-out).
    static juce::Rectangle<int> waitForComponent(const std::filesystem::path& dump, const std::string& name,
                                                 int milliseconds = 20000)
    {
        juce::Rectangle<int> found;
        jacktest::waitFor(
            [&] {
                const auto all = readComponentDump(dump);
                const auto it = all.find(name);
                if (it == all.end())
                    return false;
                found = it->second;
                return true;
            },
            milliseconds);
        return found;
    }

    juce::String settingsText() const
    {
        return juce::File((temp.path() / "config/Velk Digital/Tessiva7.xml").string()).loadFileAsString();
    }

    static inline uitest::Child* windowManager = nullptr;
    // The JACK server's period; set before SetUp runs.
    int jackPeriod = 512;
    // False for a test whose program starts its own server.
    bool startJackServer = true;
    // The exit statuses the editor may end with.
    std::vector<int> expectedExitStatuses{0};
    uitest::TempFolder temp;
    std::vector<std::unique_ptr<testsupport::ScopedEnvironmentVariable>> env;
    std::unique_ptr<jacktest::JackServer> jack;
    std::unique_ptr<uitest::Child> editor;
};

} // namespace velk::editortest
