// What the shell hands the session views: a session's crash-recovery copy
// offered again at start (it opens as a modified tab showing the session as
// it was, writes a copy of its own at once, and the copy it came from goes
// then; a copy that does not read is reported and stays for the next
// start), a clip the wave editor sends back to the open session it came
// from, files dropped on the view, and the panes' chain editors.
#include "Applications/Tessiva/BaseApplication.h"
#include "Applications/Tessiva/NewDocuments.h"
#include "core/tests/support/ExternalTools.h"
#include "core/tests/support/TemporaryFolder.h"
#include "multitrack/model/tests/support/SessionFixtures.h"
#include "document/AudioClip.h"
#include "engine/ui/ChainEditor.h"
#include "multitrack/model/SessionTransfers.h"
#include "multitrack/views/SessionDocumentView.h"
#include "ui/tests/support/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

namespace
{
using namespace velk;
using namespace velk::editing;
using namespace velk::editing::sessiontest;
namespace fs = std::filesystem;

class SessionShell : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VELK_NEED_TOOLS("sox", "cmp");
        installSessionViewParts(getDocumentParts());
        BaseApplication::errorHook = [this](const juce::String& text) { errors.push_back(text.toStdString()); };
    }
    void TearDown() override { BaseApplication::errorHook = nullptr; }

    // A stereo session of two tracks in a folder with its content folders.
    std::shared_ptr<Timeline> twoTrackSession()
    {
        const fs::path root = folder.file("Interview");
        fs::create_directories(root / "Audio Files");
        fs::create_directories(root / "Peak Files");
        auto session = std::make_shared<Timeline>();
        session->setAudioRenderFormat(stereoFormat());
        session->setProperty(Timeline::sessionFolder, root.string(), true);
        session->addTrack();
        session->addTrack();
        return session;
    }

    // a.wav, half a second of stereo, and b.wav, a quarter of mono.
    std::pair<std::string, std::string> twoFiles()
    {
        return {makeSoxFile(folder.file("a.wav"), 2, "synth 0.5 sine 440 vol 0.5"),
                makeSoxFile(folder.file("b.wav"), 1, "synth 0.25 sine 660 vol 0.5")};
    }

    testsupport::TemporaryFolder folder;
    std::vector<std::string> errors;
};

TEST_F(SessionShell, ACopyReopensModifiedAndGoesOnceTheSessionWroteItsOwn)
{
    const fs::path left = folder.file("session777.tmp");
    {
        // The session of a run that ended: its copy after the last change.
        auto session = std::make_shared<Timeline>();
        session->setAudioRenderFormat(stereoFormat());
        session->setProperty(Timeline::sessionFilename, std::string("Interview.session"), true);
        session->addTrack();
        const auto tone = makeSoxFile(folder.file("tone.wav"), 2, "synth 2 sine 440 vol 0.5");
        auto clip = placeClip(*session, 0, 0, tone);
        int64_t offset = 48000;
        int tracks = 0;
        session->initChange(true, "Move clip(s)");
        session->moveClips(TimelineClipList{clip}, offset, tracks);
        session->commitChange();
        session->settleRecovery();
        fs::copy_file(session->getRecoveryFile().getFullPath(), left);
    }
    const fs::path before = folder.file("before.tmp");
    fs::copy_file(left, before);

    std::unique_ptr<BaseDocumentView> view(getShellParts().recoveredSession(juce::File(left.string())));
    ASSERT_NE(view, nullptr) << (errors.empty() ? "" : errors.front());
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(view->isContentModified()) << "a recovered session is unsaved";
    EXPECT_EQ(view->getName(), "Interview.session");
    EXPECT_EQ(view->getSourceFile(), juce::File()) << "the copy is not the session's file";
    auto* sessionView = dynamic_cast<SessionDocumentView*>(view.get());
    ASSERT_NE(sessionView, nullptr);
    const auto& session = *sessionView->getTimeline();
    ASSERT_EQ(session.getNumTracks(), 1);
    ASSERT_EQ(session.getTrack(0)->clips.size(), 1u);
    EXPECT_EQ(session.getTrack(0)->clips[0]->timelineStart, 48000);

    EXPECT_FALSE(fs::exists(left)) << "the copy it came from stays";
    const std::string own = session.getRecoveryFile().getFullPath();
    ASSERT_TRUE(fs::exists(own));
    // Its own copy holds the same session as the one it came from.
    EXPECT_EQ(std::system(("cmp -s '" + own + "' '" + before.string() + "'").c_str()), 0);
}

TEST_F(SessionShell, ACopyThatDoesNotReadIsReportedAndKept)
{
    const fs::path left = folder.file("session778.tmp");
    std::ofstream(left, std::ios::binary) << "RIFF not a session";
    std::unique_ptr<BaseDocumentView> view(getShellParts().recoveredSession(juce::File(left.string())));
    EXPECT_EQ(view, nullptr);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Unable to parse session778.tmp");
    EXPECT_TRUE(fs::exists(left));
}

TEST_F(SessionShell, AClipSentBackFromTheWaveEditorReplacesItsClipInTheOpenSession)
{
    auto session = twoTrackSession();
    const auto tone = makeSoxFile(folder.file("tone.wav"), 2, "synth 1 sine 440 vol 0.5");
    auto clip = placeClip(*session, 1, 24000, tone);
    SessionDocumentView other("Other", std::make_shared<Timeline>(), nullptr);
    SessionDocumentView view("Interview", session, nullptr);

    std::shared_ptr<audio::AudioClip> lent;
    SessionDocumentView::editClipHook = [&lent](std::shared_ptr<audio::AudioClip> c, const juce::String&) { lent = c; };
    view.editClip(clip);
    SessionDocumentView::editClipHook = nullptr;
    ASSERT_NE(lent, nullptr);
    EXPECT_EQ(SessionDocumentView::findViewOfClip(clip->clipId), &view);

    ASSERT_TRUE(getShellParts().returnClipToSession(lent)) << (errors.empty() ? "" : errors.front());
    ASSERT_EQ(session->getTrack(1)->clips.size(), 1u);
    const auto back = session->getTrack(1)->clips[0];
    EXPECT_NE(back->clipId, clip->clipId);
    EXPECT_EQ(back->timelineStart, 24000);
    EXPECT_EQ(session->getUndoNames().front(), "Edited clip");
    EXPECT_EQ(view.getEditor().getCursorPosition(), 24000);
    for (int i = 0; i < 500 && session->getNumRunningTasks() > 0; ++i)
        juce::Thread::sleep(10);

    // Sent again, it replaces the clip it became.
    ASSERT_TRUE(getShellParts().returnClipToSession(lent));
    ASSERT_EQ(session->getTrack(1)->clips.size(), 1u);
    EXPECT_NE(session->getTrack(1)->clips[0]->clipId, back->clipId);
    EXPECT_EQ(session->getUndoNames().size(), 2u);
    for (int i = 0; i < 500 && session->getNumRunningTasks() > 0; ++i)
        juce::Thread::sleep(10);

    // Undone, the clip it names is gone: reported, nothing changes.
    session->undo(2);
    ASSERT_EQ(session->getTrack(1)->clips.size(), 1u);
    EXPECT_EQ(session->getTrack(1)->clips[0]->clipId, clip->clipId);
    EXPECT_FALSE(getShellParts().returnClipToSession(lent));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "The clip is no longer in an open multitrack session.");
    EXPECT_EQ(session->getRedoNames().size(), 2u);
}

TEST_F(SessionShell, DroppedFilesAreImportedAtTheTimeAndTrackUnderThePoint)
{
    auto session = twoTrackSession();
    const auto [a, b] = twoFiles();
    SessionDocumentView view("Interview", session, nullptr);
    view.setSize(1280, 800);
    // The timeline shows 0 ... 60 s over 972 pixels from x 291 of the view;
    // each track is 72 pixels high from y 121.
    const long long at = 2880000LL * (800 - 291) / 972;
    view.filesDropped({juce::String(a)}, 800, 150);
    view.filesDropped({juce::String(a), juce::String(b)}, 800, 230);
    view.filesDropped({juce::String(b)}, 600, 700); // off the tracks: the first one
    ASSERT_EQ(session->getTrack(0)->clips.size(), 2u);
    EXPECT_EQ(session->getTrack(0)->clips[0]->timelineStart, 2880000LL * (600 - 291) / 972);
    EXPECT_EQ(session->getTrack(0)->clips[1]->timelineStart, at);
    ASSERT_EQ(session->getTrack(1)->clips.size(), 2u);
    const auto& second = session->getTrack(1)->clips;
    EXPECT_EQ(second[0]->timelineStart, at);
    EXPECT_EQ(second[1]->timelineStart, at + 24000) << "the second file follows the first";
    EXPECT_EQ(second[1]->getProperty<std::string>(TimelineClip::title), "b");
    EXPECT_EQ(session->getUndoNames().size(), 4u);
    EXPECT_TRUE(errors.empty());
    for (int i = 0; i < 500 && session->getNumRunningTasks() > 0; ++i)
        juce::Thread::sleep(10);
}
// An item drag from the media browser: the cursor follows the rounded time
// under a move on a track and that track is the current one; off the tracks
// both are as they were when the drag came in, and a drop there imports
// nothing. A drop on a track imports every absolute path in turn there.
TEST_F(SessionShell, FilesDraggedFromTheMediaBrowserLandWhereTheLastMoveOnATrackLeftTheCursor)
{
    auto session = twoTrackSession();
    const auto [a, b] = twoFiles();
    SessionDocumentView view("Interview", session, nullptr);
    view.setSize(1280, 800);
    auto& editor = view.getEditor();
    editor.setCursorPosition(4800, true, true);
    editor.setFocusedTrack(0);
    juce::Array<juce::var> list{juce::var(juce::String(a)), juce::var("relative.wav"), juce::var(juce::String(b))};
    const juce::var paths(list);
    const auto at = [&](juce::Point<int> p) { return juce::DragAndDropTarget::SourceDetails(paths, nullptr, p); };
    EXPECT_TRUE(view.isInterestedInDragSource(at({0, 0})));
    EXPECT_FALSE(view.isInterestedInDragSource(juce::DragAndDropTarget::SourceDetails("text", nullptr, {0, 0})));

    // As in the file drop: 0 ... 60 s over 972 pixels from x 291, tracks 72
    // pixels high from y 121. At x 301 the time is 29629.63 samples.
    view.itemDragEnter(at({1000, 500}));
    view.itemDragMove(at({301, 230}));
    EXPECT_EQ(editor.getCursorPosition(), 29630) << "rounded, not truncated";
    EXPECT_EQ(editor.getFocusedTrack(), 1);
    for (const juce::Point<int> off : {juce::Point<int>(600, 700), juce::Point<int>(100, 150)})
    {
        view.itemDragMove(at({301, 230}));
        view.itemDragMove(at(off));
        EXPECT_EQ(editor.getCursorPosition(), 4800) << off.toString();
        EXPECT_EQ(editor.getFocusedTrack(), 0) << off.toString();
    }
    view.itemDragExit(at({600, 700}));
    view.itemDropped(at({600, 700}));
    EXPECT_TRUE(session->getTrack(0)->clips.empty() && session->getTrack(1)->clips.empty()) << "dropped off the tracks";

    // A drag that leaves over a track keeps what the move there set.
    view.itemDragEnter(at({1000, 500}));
    view.itemDragMove(at({301, 230}));
    view.itemDragExit(at({301, 230}));
    EXPECT_EQ(editor.getCursorPosition(), 29630);

    view.itemDragEnter(at({1000, 500}));
    view.itemDragMove(at({301, 230}));
    view.itemDropped(at({301, 230}));
    ASSERT_EQ(session->getTrack(1)->clips.size(), 2u);
    const auto& clips = session->getTrack(1)->clips;
    EXPECT_EQ(clips[0]->timelineStart, 29630);
    EXPECT_EQ(clips[0]->getProperty<std::string>(TimelineClip::title), "a");
    EXPECT_EQ(clips[1]->timelineStart, 29630 + 24000) << "the second file follows the first";
    EXPECT_EQ(clips[1]->getProperty<std::string>(TimelineClip::title), "b");
    EXPECT_TRUE(session->getTrack(0)->clips.empty());
    EXPECT_EQ(session->getUndoNames().size(), 2u);
    EXPECT_TRUE(errors.empty());
    for (int i = 0; i < 500 && session->getNumRunningTasks() > 0; ++i)
        juce::Thread::sleep(10);
}

// More tracks than the view shows: the rows scroll vertically in a viewport
// with a scroll bar, each pane standing at its track's row, the editor as
// tall as the tracks and 100 pixels below them; resizing keeps the scroll
// position. Two tracks fit: no scroll bar, and the rows fill the viewport.
TEST_F(SessionShell, TrackRowsBeyondTheViewScrollTogetherWithTheirPanes)
{
    const auto viewportOf = [](juce::Component& view) -> juce::Viewport* {
        for (auto* child : view.getChildren())
            if (auto* viewport = dynamic_cast<juce::Viewport*>(child))
                return viewport;
        return nullptr;
    };
    const auto rulerOf = [](juce::Component& view) -> juce::Component* {
        for (auto* child : view.getChildren())
            if (child->getName() == "ruler")
                return child;
        return nullptr;
    };
    {
        auto session = twoTrackSession();
        SessionDocumentView view("Interview", session, nullptr);
        view.setSize(1280, 800);
        auto* viewport = viewportOf(view);
        ASSERT_NE(viewport, nullptr);
        EXPECT_EQ(viewport->getBounds(), juce::Rectangle<int>(8, 120, 1256, 644));
        EXPECT_FALSE(viewport->getVerticalScrollBar().isVisible());
        EXPECT_FALSE(viewport->getHorizontalScrollBar().isVisible());
        auto& editor = view.getEditor();
        EXPECT_EQ(view.getLocalArea(&editor, editor.getLocalBounds()), juce::Rectangle<int>(290, 120, 974, 644));
        ASSERT_NE(rulerOf(view), nullptr);
        EXPECT_EQ(rulerOf(view)->getBounds(), juce::Rectangle<int>(290, 88, 974, 32));
    }

    auto session = twoTrackSession();
    for (int i = 2; i < 12; ++i)
        session->addTrack();
    SessionDocumentView view("Interview", session, nullptr);
    view.setSize(1280, 800);
    auto* viewport = viewportOf(view);
    ASSERT_NE(viewport, nullptr);
    EXPECT_TRUE(viewport->getVerticalScrollBar().isVisible());
    EXPECT_FALSE(viewport->getHorizontalScrollBar().isVisible());
    auto& editor = view.getEditor();
    // The frame, twelve rows of 72 pixels, a splitter and the free rows.
    EXPECT_EQ(editor.getHeight(), 1 + 12 * 72 + 1 + 4 + 100);
    EXPECT_EQ(editor.getRight(), viewport->getMaximumVisibleWidth()) << "the scroll bar stands beside the rows";
    EXPECT_LT(viewport->getMaximumVisibleWidth(), 1256);
    ASSERT_NE(rulerOf(view), nullptr);
    EXPECT_EQ(rulerOf(view)->getWidth(), editor.getWidth());

    const auto rowInView = [&](int track) { return view.getLocalArea(&editor, editor.getTrackRect(track)); };
    const auto paneInView = [&](int track) {
        auto* pane = view.getTrackPane(track);
        return pane != nullptr ? view.getLocalArea(pane, pane->getLocalBounds()) : juce::Rectangle<int>();
    };
    const auto panesAtTheirRows = [&](const char* when) {
        for (int i = 0; i < 12; ++i)
            EXPECT_EQ(paneInView(i).getY(), rowInView(i).getY() - editor.getTrackRect(0).getY()) << when << ", track " << i;
    };
    panesAtTheirRows("at the top");
    EXPECT_FALSE(viewport->getBounds().contains(rowInView(11))) << "the last track is below the view";

    viewport->setViewPosition(0, 100000);
    EXPECT_TRUE(viewport->getBounds().contains(rowInView(11))) << "scrolled to the end";
    panesAtTheirRows("scrolled to the end");
    const int scrolled = viewport->getViewPositionY();
    EXPECT_GT(scrolled, 0);
    view.setSize(1280, 780);
    EXPECT_EQ(viewport->getViewPositionY(), scrolled) << "a resize keeps the scroll position";
    EXPECT_EQ(viewport->getHeight(), 624);
    // A track dropped at the last row's point is found there.
    const auto point = editor.getLocalPoint(&view, rowInView(11).getCentre());
    EXPECT_EQ(editor.toTrackIndex(point, false), 11);

    // Scrolled to the top, rows that are out of view lie under the zoom bar:
    // an item dragged there is off the tracks, and its drop imports nothing.
    viewport->setViewPosition(0, 0);
    editor.setCursorPosition(4800, true, true);
    editor.setFocusedTrack(0);
    juce::Array<juce::var> list{juce::var(juce::String(folder.file("missing.wav")))};
    const juce::var paths(list);
    const auto at = [&](juce::Point<int> p) { return juce::DragAndDropTarget::SourceDetails(paths, nullptr, p); };
    const juce::Point<int> belowTheRows(600, 760);
    ASSERT_GE(editor.toTrackIndex(editor.getLocalPoint(&view, belowTheRows), false), 0) << "no hidden row there";
    view.itemDragEnter(at(belowTheRows));
    view.itemDragMove(at(belowTheRows));
    EXPECT_EQ(editor.getCursorPosition(), 4800);
    EXPECT_EQ(editor.getFocusedTrack(), 0);
    view.itemDropped(at(belowTheRows));
    EXPECT_TRUE(errors.empty()) << "a file was imported from under the zoom bar";
}

// The editor hands the selected clips to the wave editor as clips of their
// own: one per selected clip in the selection's order, each with the
// session clip's id and its samples; none without a selection.
TEST_F(SessionShell, TheSelectedClipsBecomeWaveEditorClipsWithTheirIds)
{
    auto session = twoTrackSession();
    const auto [a, b] = twoFiles();
    auto first = placeClip(*session, 0, 48000, a);
    auto second = placeClip(*session, 1, 0, b);
    SessionDocumentView view("Interview", session, nullptr);
    auto& editor = view.getEditor();
    EXPECT_TRUE(editor.getSelectedAudioClips().empty());
    editor.setSelectedClips({first, second});
    const auto clips = editor.getSelectedAudioClips();
    ASSERT_EQ(clips.size(), 2u);
    EXPECT_EQ(clips[0]->getProperty<std::string>(4, std::string()), first->clipId.toString());
    EXPECT_EQ(clips[1]->getProperty<std::string>(4, std::string()), second->clipId.toString());
    EXPECT_EQ(clips[0]->getLength(), 24000);
    EXPECT_EQ(clips[1]->getLength(), 12000);
    EXPECT_EQ(clips[0]->getProperty<std::string>(1, std::string()), "Tessiva");
    EXPECT_EQ(editor.getAudioClipFromTimeline(nullptr), nullptr);
}

// An effect that passes the signal on.
class PassThrough : public audio::BaseAudioProcessor
{
public:
    using BaseAudioProcessor::process;
    audio::Signal32 process(const audio::Signal32& input, bool) override { return input; }
    std::string getName() const override { return "Pass"; }
    UUID getUniqueIdentifier() const override { return *UUID::fromString("5e551017-0002-4c00-8000-000000000002"); }
};

TEST_F(SessionShell, AChainEditedFromAPaneMarksTheSessionModifiedWithoutAnUndoStep)
{
    auto session = twoTrackSession();
    SessionDocumentView view("Interview", session, nullptr);
    view.setSize(1280, 800);
    struct Pane
    {
        const char* what;
        std::function<audio::ChainEditor*()> open;
        std::shared_ptr<audio::CompositeAudioProcessor> chain;
    };
    const Pane panes[] = {
        {"track 1", [&] { return view.getTrackPane(1)->openChainEditor(); }, session->getTrack(1)->processorChain},
        {"send bus", [&] { return view.getMasterPane().openChainEditor(Timeline::AuxiliaryBus); },
         session->getBus(Timeline::AuxiliaryBus)->processorChain},
    };
    for (const auto& pane : panes)
    {
        SCOPED_TRACE(pane.what);
        pane.chain->addProcessor(0, std::make_shared<PassThrough>());
        session->markSaved();
        auto* editor = pane.open();
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(editor->getChain(), pane.chain.get());
        EXPECT_FALSE(session->isModified());
        editor->clearChain();
        uitest::pump(100);
        EXPECT_EQ(pane.chain->getNumOfProcessors(), 0);
        EXPECT_TRUE(session->isModified()) << "the chain's edit left the session unmodified";
        EXPECT_TRUE(session->getUndoNames().empty());
    }
}
} // namespace
