// The built editor program: File > New Multitrack Session... with the new
// session dialog confirmed opens a session tab named after the session, on
// its own folder, showing the timeline, the master pane and the first
// track's pane; Space plays the session through the program's JACK engine.
// A session file on the command line opens in a tab of its own, and after a
// kill -9 the crash-recovery question brings it back as it was edited.
#include "Applications/Tessiva/tests/support/EditorProgramFixture.h"
#include "multitrack/model/SessionFiles.h"
#include "multitrack/model/Timeline.h"
#include "multitrack/model/tests/support/SessionFixtures.h"
#include "multitrack/views/tests/support/PeakFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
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

    // The non-empty crash-recovery copies of sessions.
    std::vector<std::filesystem::path> sessionCopies() const
    {
        std::vector<std::filesystem::path> found;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(temp.path() / "cache/Velk Digital", error))
        {
            const auto name = entry.path().filename().string();
            if (name.rfind("session", 0) == 0 && name.size() > 11 && name.substr(name.size() - 4) == ".tmp"
                && entry.file_size(error) > 0)
                found.push_back(entry.path());
        }
        std::sort(found.begin(), found.end());
        return found;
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
    // The dump is rewritten twice a second: each entry is waited for.
    for (const char* entry : {"menu File > Save", "menu File > Import Audio File...", "menu Edit > Selection > Select All",
                              "menu Edit > Redo (disabled)", "menu Edit > Copy (disabled)"})
        EXPECT_TRUE(jacktest::waitFor([&] { return editortest::readComponentDump(dumpFile).count(entry) == 1; }, 5000))
            << entry;
    editortest::keepScreenshot("sessionview-program", uitest::screenshot("root"));

}

TEST_F(SessionViewProgram, ASessionFileOpensInItsTabAndComesBackAfterAKill)
{
    namespace fs = std::filesystem;
    const auto root = temp.path() / "Interview";
    fs::create_directories(root / "Audio Files");
    fs::create_directories(root / "Peak Files");
    const auto file = root / "Interview.session";
    {
        auto session = std::make_shared<editing::Timeline>();
        session->setAudioRenderFormat(editing::sessiontest::stereoFormat());
        session->setProperty(editing::Timeline::sessionFolder, root.string(), true);
        session->addTrack();
        const auto tone = editing::sessiontest::makeSoxFile((root / "Audio Files/Tone.wav").string(), 2,
                                                            "synth 4 sine 440 vol 0.5");
        ASSERT_TRUE(sessionviewtest::writePeaks(tone, tone + ".peaks"));
        session->getTrack(0)->setProperty(editing::TimelineTrack::color, uint32_t(0xffcc2929), true);
        editing::sessiontest::placeClip(*session, 0, 48000, tone);
        const auto saved = editing::session_files::saveSession(*session, file.string());
        ASSERT_TRUE(saved.ok) << saved.message << " " << saved.reason;
    }
    ASSERT_TRUE(sessionCopies().empty());

    const auto id = start({file.string()});
    ASSERT_FALSE(id.empty());
    ASSERT_FALSE(waitForComponent(dumpFile, "Interview.session").isEmpty()) << "no tab\n" << editor->output();
    const auto timeline = waitForComponent(dumpFile, "timeline");
    ASSERT_FALSE(timeline.isEmpty());
    editortest::keepScreenshot("sessionview-opened", uitest::screenshot(id));
    // An edit writes the session's copy.
    uitest::xdotool({"windowactivate", "--sync", id});
    uitest::xdotool({"mousemove", std::to_string(timeline.getCentreX()), std::to_string(timeline.getY() + 30), "click", "1"});
    uitest::pump(300);
    uitest::xdotool({"key", "ctrl+t"});
    ASSERT_TRUE(jacktest::waitFor([&] { return sessionCopies().size() == 1; }, 20000)) << "no recovery copy";
    const auto copy = sessionCopies().front();
    killEditor(id);
    ASSERT_TRUE(fs::exists(copy));

    // "Recover" (Return): the session comes back in its tab, and the copy it
    // came from gives way to the new one.
    std::error_code ignored;
    fs::remove(dumpFile, ignored);
    editor = std::make_unique<uitest::Child>(std::vector<std::string>{editortest::editorPath()});
    const auto alert = uitest::findWindow("Crash Recovery", 30000);
    ASSERT_FALSE(alert.empty()) << "no question after the crash\n" << editor->output();
    uitest::pump(800);
    uitest::xdotool({"windowactivate", "--sync", alert});
    uitest::xdotool({"key", "Return"});
    const auto main = uitest::findWindow("Tessiva", 30000);
    ASSERT_FALSE(main.empty()) << editor->output();
    ASSERT_FALSE(waitForComponent(dumpFile, "Interview.session").isEmpty()) << "no recovered tab\n" << editor->output();
    ASSERT_TRUE(jacktest::waitFor([&] { return !fs::exists(copy) && sessionCopies().size() == 1; }, 20000))
        << "the copy it came from stays";
    // The recovered session's own copy holds the edit made before the kill.
    const auto reopened = editing::session_files::openSession(sessionCopies().front().string(), nullptr, false);
    ASSERT_NE(reopened.session, nullptr) << reopened.message;
    EXPECT_EQ(reopened.session->getNumTracks(), 2);
    int clips = 0;
    for (const auto& track : reopened.session->getTracks())
        for (const auto& clip : track->clips)
            clips += clip->timelineStart == 48000 ? 1 : 0;
    EXPECT_EQ(clips, 1);
    uitest::pump(800);
    editortest::keepScreenshot("sessionview-recovered", uitest::screenshot(main));
}
} // namespace
} // namespace velk
