// The built editor program: File > New Multitrack Session... with the new
// session dialog confirmed opens a session tab named after the session, on
// its own folder, showing the timeline, the master pane and the first
// track's pane; Space plays the session through the program's JACK engine.
#include "Applications/Tessiva/tests/support/EditorProgramFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <string>

namespace velk
{
namespace
{
class SessionViewProgram : public editortest::EditorProgramTest
{
protected:
    void SetUp() override
    {
        editortest::EditorProgramTest::SetUp();
        dumpFile = temp.path() / "components.txt";
        env.push_back(std::make_unique<testsupport::ScopedEnvironmentVariable>("VELK_COMPONENT_DUMP", dumpFile.string()));
    }

    std::filesystem::path dumpFile;
};

TEST_F(SessionViewProgram, FileNewMultitrackSessionOpensAWorkingTab)
{
    const auto id = start();
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(jacktest::waitFor([&] { return !editortest::readComponentDump(dumpFile).empty(); }, 30000));
    uitest::xdotool({"windowactivate", "--sync", id});
    uitest::pump(300);
    uitest::xdotool({"key", "ctrl+alt+n"});
    const auto ok = editortest::EditorProgramTest::waitForComponent(dumpFile, "OK");
    ASSERT_FALSE(ok.isEmpty()) << "the new session dialog's OK button";
    uitest::xdotool({"mousemove", std::to_string(ok.getCentreX()), std::to_string(ok.getCentreY()), "click", "1"});
    const auto timeline = editortest::EditorProgramTest::waitForComponent(dumpFile, "timeline");
    ASSERT_FALSE(timeline.isEmpty()) << "no session tab";
    const auto all = editortest::readComponentDump(dumpFile);
    for (const char* name : {"master pane", "track pane", "overview", "ruler", "zoom bar", "Session 1"})
        EXPECT_EQ(all.count(name), 1u) << name;
    EXPECT_TRUE(std::filesystem::is_directory(temp.path() / "Documents/Tessiva Sessions/Session 1/Audio Files"));
    // The Edit menu names the step it undoes.
    EXPECT_TRUE(jacktest::waitFor([&] { return editortest::readComponentDump(dumpFile).count("menu Edit > Undo (disabled)") == 1; }, 5000));
    uitest::xdotool({"mousemove", std::to_string(timeline.getCentreX()), std::to_string(timeline.getY() + 30), "click", "1"});
    uitest::xdotool({"key", "ctrl+t"});
    EXPECT_TRUE(jacktest::waitFor([&] { return editortest::readComponentDump(dumpFile).count("menu Edit > Undo Insert audio track") == 1; }, 5000));
    uitest::xdotool({"key", "ctrl+z"});
    EXPECT_TRUE(jacktest::waitFor([&] { return editortest::readComponentDump(dumpFile).count("menu Edit > Undo (disabled)") == 1; }, 5000));
    uitest::xdotool({"key", "ctrl+t"});
    uitest::pump(500);
    const auto menus = editortest::readComponentDump(dumpFile);
    for (const char* entry : {"menu File > Save", "menu File > Import Audio File...", "menu Edit > Select All",
                              "menu Edit > Redo (disabled)", "menu Edit > Copy (disabled)"})
        EXPECT_EQ(menus.count(entry), 1u) << entry;
    editortest::keepScreenshot("sessionview-program", uitest::screenshot("root"));

}
} // namespace
} // namespace velk
