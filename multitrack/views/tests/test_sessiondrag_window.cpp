// Files dragged from the media browser into a session tab of the running
// editor, with real pointer events on the private X server: a drop on a
// track imports the file there at the time under the pointer; a drag that
// passes over the tracks and ends elsewhere gives the cursor and the
// current track back and adds nothing.
// VELK_SCREENSHOT_DIR, when set, receives the picture of the drag.

#include "Applications/Tessiva/tests/support/ShellFixture.h"
#include "core/tests/support/ExternalTools.h"
#include "multitrack/views/SessionDocumentView.h"
#include "workspace/MediaFileBrowser.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace velk
{
namespace
{
using shelltest::keep;
using shelltest::whilePumping;
namespace fs = std::filesystem;

class SessionDragWindow : public shelltest::RunningEditor
{
};

TEST_F(SessionDragWindow, AFileDraggedFromTheMediaBrowserLandsOnTheTrackAndAtTheTimeUnderThePointer)
{
    VELK_NEED_TOOLS("xdotool", "sox");
    installSessionViewParts(getDocumentParts());
    const fs::path root = temp.path() / "Interview";
    fs::create_directories(root / "Audio Files");
    fs::create_directories(root / "Peak Files");
    auto session = std::make_shared<editing::Timeline>();
    session->setAudioRenderFormat(audio::AudioFormat(2, 48000.0));
    session->setProperty(editing::Timeline::sessionFolder, root.string(), true);
    session->addTrack();
    session->addTrack();
    auto* view = new SessionDocumentView("Interview", session, nullptr);
    content().addDocument(view);
    auto* browser = findChild<MediaFileBrowser>(*application->getMainWindow());
    ASSERT_NE(browser, nullptr);
    ASSERT_NE(whilePumping([] { return uitest::findWindow("Tessiva", 10000); }), "");

    const juce::File folder((temp.path() / "drags").string());
    ASSERT_TRUE(folder.createDirectory());
    juce::Array<juce::File> files;
    for (const char* name : {"a.wav", "b.wav"})
    {
        const auto file = folder.getChildFile(name);
        ASSERT_EQ(std::system(("sox -n -r 48000 -c 2 -b 16 '" + file.getFullPathName().toStdString()
                               + "' synth 1 sine 440 vol 0.5")
                                  .c_str()),
                  0);
        files.add(file);
    }
    browser->getFolderCombo().setText(folder.getFullPathName(), juce::sendNotificationSync);
    const auto rowOf = [browser](const juce::File& file) {
        for (int row = 0; row < browser->getFileList().getModel()->getNumRows(); ++row)
            if (browser->getRowFile(row) == file)
                return row;
        return -1;
    };
    for (int wait = 0; wait < 50 && rowOf(files[1]) < 0; ++wait)
        uitest::pump(100);
    ASSERT_GE(rowOf(files[1]), 0) << "the browser does not show " << folder.getFullPathName();
    auto& list = browser->getFileList();
    const auto browserRow = [&](const juce::File& file) {
        return list.localPointToGlobal(list.getRowPosition(rowOf(file), true).getCentre().withX(40));
    };

    auto& editor = view->getEditor();
    uitest::pump(200);
    const auto viewBounds = editor.getViewBounds();
    const auto track = editor.getTrackRect(1);
    ASSERT_FALSE(track.isEmpty()) << "the second track is not shown";
    const juce::Point<int> onTrack(viewBounds.getX() + viewBounds.getWidth() / 3, track.getCentreY());
    const auto& range = editor.getViewRange();
    const long long expected =
        range.start + std::llround(double(range.end - range.start) * double(onTrack.x - viewBounds.getX())
                                   / double(viewBounds.getWidth()));

    dragTo(browserRow(files[1]), editor.localPointToGlobal(onTrack));
    ASSERT_EQ(session->getTrack(1)->clips.size(), 1u) << "nothing was dropped on the second track";
    EXPECT_EQ(session->getTrack(1)->clips[0]->timelineStart, expected);
    EXPECT_EQ(session->getTrack(1)->clips[0]->getProperty<std::string>(editing::TimelineClip::title), "b");
    EXPECT_TRUE(session->getTrack(0)->clips.empty());
    EXPECT_EQ(editor.getFocusedTrack(), 1);

    // Over the first track the cursor and the current track follow the
    // pointer; ended over the toolbar, both are back and nothing is added.
    const long long cursorBefore = editor.getCursorPosition();
    const auto overFirst = editor.localPointToGlobal(juce::Point<int>(onTrack.x + 120, editor.getTrackRect(0).getCentreY()));
    pressAndMove(browserRow(files[0]), overFirst);
    const int trackDuringDrag = editor.getFocusedTrack();
    const long long cursorDuringDrag = editor.getCursorPosition();
    keep(whilePumping([] { return uitest::screenshot("root"); }), "session-drag-over-track");
    dragTo(overFirst, application->getMainWindow()->getToolbar()->getScreenBounds().getCentre());
    EXPECT_EQ(trackDuringDrag, 0) << "the track under the pointer during the drag";
    EXPECT_NE(cursorDuringDrag, cursorBefore) << "the cursor follows the pointer";
    EXPECT_EQ(editor.getFocusedTrack(), 1);
    EXPECT_EQ(editor.getCursorPosition(), cursorBefore);
    EXPECT_TRUE(session->getTrack(0)->clips.empty());
    EXPECT_EQ(session->getTrack(1)->clips.size(), 1u);
    for (int i = 0; i < 500 && session->getNumRunningTasks() > 0; ++i)
        uitest::pump(10);
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("|");
}
} // namespace
} // namespace velk
