// A session tab of the running editor, driven with real pointer events on
// the private X server: files dragged from the media browser (a drop on a
// track imports the file there at the time under the pointer; a drag that
// passes over the tracks and ends elsewhere gives the cursor and the
// current track back and adds nothing), and track rows beyond the window
// reached with the wheel over their panes.
// VELK_SCREENSHOT_DIR, when set, receives the pictures.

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

class SessionTabWindow : public shelltest::RunningEditor
{
protected:
    // A stereo session of that many tracks in its own folder, in a tab.
    SessionDocumentView* openSession(int tracks)
    {
        const fs::path root = temp.path() / "Interview";
        fs::create_directories(root / "Audio Files");
        fs::create_directories(root / "Peak Files");
        session = std::make_shared<editing::Timeline>();
        session->setAudioRenderFormat(audio::AudioFormat(2, 48000.0));
        session->setProperty(editing::Timeline::sessionFolder, root.string(), true);
        for (int i = 0; i < tracks; ++i)
            session->addTrack();
        auto* view = new SessionDocumentView("Interview", session, nullptr);
        content().addDocument(view);
        return view;
    }
    std::shared_ptr<editing::Timeline> session;
};

TEST_F(SessionTabWindow, AFileDraggedFromTheMediaBrowserLandsOnTheTrackAndAtTheTimeUnderThePointer)
{
    VELK_NEED_TOOLS("xdotool", "sox");
    installSessionViewParts(getDocumentParts());
    auto* view = openSession(2);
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
    ASSERT_EQ(browseTo(folder, files[1]), browser) << "the browser does not show " << folder.getFullPathName();
    const auto browserRow = [browser](const juce::File& file) { return browserRowPoint(*browser, file); };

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

// The editor's window, as large as the screen, shows about half of twelve
// tracks. The wheel over the panes' column scrolls the rows; the last
// track's pane and row come into view together, and a click on that row
// makes it the current track.
TEST_F(SessionTabWindow, TheWheelOverThePanesScrollsToTheLastTrack)
{
    VELK_NEED_TOOLS("xdotool");
    installSessionViewParts(getDocumentParts());
    auto* view = openSession(12);
    ASSERT_NE(whilePumping([] { return uitest::findWindow("Tessiva", 10000); }), "");
    application->getMainWindow()->setBounds(juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea);
    uitest::pump(600);
    juce::Viewport* viewport = findChild<juce::Viewport>(*view);
    ASSERT_NE(viewport, nullptr);
    ASSERT_TRUE(viewport->getVerticalScrollBar().isVisible()) << "twelve tracks fit the window";
    auto& editor = view->getEditor();
    auto* lastPane = view->getTrackPane(11);
    ASSERT_NE(lastPane, nullptr);
    const auto visible = [viewport](juce::Component& c) {
        return viewport->getScreenBounds().contains(c.getScreenBounds());
    };
    EXPECT_FALSE(visible(*lastPane));

    const auto firstPane = view->getTrackPane(0)->getScreenBounds();
    const juce::Point<int> overPanes(firstPane.getX() + 10, viewport->getScreenY() + 6);
    whilePumping([overPanes] {
        uitest::xdotool({"mousemove", std::to_string(overPanes.x), std::to_string(overPanes.y)});
        uitest::xdotool({"sleep", "0.2"});
        for (int i = 0; i < 30; ++i)
            uitest::xdotool({"click", "5"});
        return uitest::xdotool({"sleep", "0.4"});
    });
    uitest::pump(300);
    EXPECT_GT(viewport->getViewPositionY(), 0) << "the wheel did not scroll the rows";
    EXPECT_TRUE(visible(*lastPane)) << "the last pane is still out of view";
    const auto row = editor.localAreaToGlobal(editor.getTrackRect(11));
    EXPECT_TRUE(viewport->getScreenBounds().contains(row)) << "the last row is still out of view";
    EXPECT_EQ(lastPane->getScreenY(), row.getY() - editor.getTrackRect(0).getY()) << "pane and row apart";
    keep(whilePumping([] { return uitest::screenshot("root"); }), "session-scrolled-to-last-track");

    const auto onRow = row.getCentre();
    whilePumping([onRow] {
        uitest::xdotool({"mousemove", std::to_string(onRow.x), std::to_string(onRow.y)});
        uitest::xdotool({"sleep", "0.2"});
        uitest::xdotool({"click", "1"});
        return uitest::xdotool({"sleep", "0.4"});
    });
    uitest::pump(200);
    EXPECT_EQ(editor.getFocusedTrack(), 11);
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("|");
}
} // namespace
} // namespace velk
