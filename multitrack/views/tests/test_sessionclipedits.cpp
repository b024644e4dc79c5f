// The timeline editor's gestures and clip edits over a real session, without
// a window: the press, drag and release calls of the view base drive time
// stretches, trims, fades and moves, and the edit commands act on the
// selection; the session's clips, undo names and written files judge them.
#include "core/tests/support/ExternalTools.h"
#include "core/tests/support/TemporaryFolder.h"
#include "document/AudioClip.h"
#include "document/ClipEdits.h"
#include "document/TemporaryAudio.h"
#include "document/TemporarySegmentManager.h"
#include "dsp/dynamics/FadeCurve.h"
#include "multitrack/model/tests/support/SessionFixtures.h"
#include "multitrack/views/MultitrackEditor.h"
#include "overlays/AutomationCurveOverlay.h"
#include "multitrack/views/tests/support/PeakFiles.h"
#include "ui/tests/support/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>

namespace
{
using namespace velk;
using namespace velk::editing;
using namespace velk::editing::sessiontest;
using Point = juce::Point<int>;

constexpr int64_t second = 48000;

// The editor is 974 x 644: its view is 972 pixels wide from x 1 and shows
// 0 ... 60 s, so 10 s lie at column 163, 20 s at 325 and 25 s at 406. Track
// 0 covers y 1 ... 72 with its middle at 37.
class ClipEditTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VELK_NEED_TOOLS("sox", "soxi");
        std::filesystem::create_directories(folder / "Audio Files");
        std::filesystem::create_directories(folder / "Peak Files");
        tone = makeSoxFile(folder.file("Tone.wav"), 2, "synth 10 sine 440 vol 0.5");
        fresh();
    }

    // A new session of three tracks in the folder, with its editor.
    void fresh()
    {
        if (session != nullptr)
            session->cancelAllTasks();
        editor.reset();
        session = std::make_shared<Timeline>();
        session->setAudioRenderFormat(stereoFormat());
        session->setProperty(Timeline::sessionFolder, folder.path().string(), true);
        for (int i = 0; i < 3; ++i)
            session->addTrack();
        editor = std::make_unique<MultitrackEditor>(nullptr, session);
        editor->setSize(974, 644);
    }

    void TearDown() override
    {
        editor.reset();
        session->cancelAllTasks();
    }

    // One press, its drag moves and the release at the last point.
    void gesture(Point from, std::vector<Point> moves, juce::ModifierKeys modifiers = {})
    {
        editor->onBeginSelection(from, modifiers);
        for (const auto& p : moves)
            editor->onUpdateSelection(p, modifiers);
        editor->onEndSelection(moves.empty() ? from : moves.back(), modifiers);
    }

    std::shared_ptr<TimelineClip> onlyClip(int track = 0)
    {
        const auto& clips = session->getTrackAtIndex(track)->clips;
        EXPECT_EQ(clips.size(), 1u);
        return clips.empty() ? nullptr : clips.front();
    }

    std::string newestUndo()
    {
        const auto names = session->getUndoNames();
        return names.empty() ? std::string("-") : names.front();
    }

    // Pumps the message loop until the session's tasks end (a minute at most).
    bool tasksEnd()
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (session->getNumRunningTasks() > 0 && std::chrono::steady_clock::now() < until)
            uitest::pump(50);
        uitest::pump(100);
        return session->getNumRunningTasks() == 0;
    }

    static std::string soxi(const std::string& option, const std::string& file)
    {
        return commandOutput("soxi " + option + " '" + file + "'");
    }

    // The file's sample count once its writer has closed it (it is let go
    // after its task ends), or what soxi says after half a minute.
    std::string samplesOnceWritten(const std::string& file, const std::string& expected)
    {
        std::string said = soxi("-s", file);
        for (int i = 0; i < 300 && said != expected; ++i)
        {
            uitest::pump(100);
            said = soxi("-s", file);
        }
        return said;
    }

    testsupport::TemporaryFolder folder;
    std::shared_ptr<Timeline> session;
    std::string tone;
    std::unique_ptr<MultitrackEditor> editor;
};

TEST_F(ClipEditTest, AStretchDragRendersANewClipAndAClickReRendersAtItsLength)
{
    const auto original = placeClip(*session, 0, 10 * second, tone);
    original->setProperty(TimelineClip::title, std::string("Tone"), true);
    original->setProperty(TimelineClip::startFadeLength, int64_t(4800), true);
    struct Step
    {
        const char* what;
        std::vector<Point> moves; // from the lower right edge at the press
        int64_t end;
        std::string title;
    };
    // The right edge lies at 325 for the first step; each step starts from
    // the clip's end at that moment.
    const std::vector<Step> steps{
        {"dragged to 150 %", {{360, 60}, {406, 60}}, 25 * second, "Tone (stretched)"},
        {"a click at the edge", {}, 25 * second, "Tone (stretched)"},
        {"dragged far below 25 %", {{200, 60}, {170, 60}}, 10 * second + 15 * second / 4, "Tone (stretched)"},
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.what);
        auto before = onlyClip();
        ASSERT_NE(before, nullptr);
        const int undos = int(session->getUndoNames().size());
        const int64_t lengthBefore = before->timelineEnd - before->timelineStart;
        const int edge = 1 + int(before->timelineEnd * 972 / (60 * second));
        gesture({edge, 60}, step.moves);
        auto after = onlyClip();
        ASSERT_NE(after, nullptr);
        EXPECT_NE(after->clipId, before->clipId) << "a new clip replaces the stretched one";
        EXPECT_EQ(after->timelineStart, 10 * second);
        EXPECT_EQ(after->timelineEnd, step.end);
        EXPECT_EQ(after->getProperty<std::string>(TimelineClip::title, ""), step.title);
        EXPECT_EQ(after->getProperty<int64_t>(TimelineClip::startFadeLength, 0), 4800) << "fades are kept";
        EXPECT_EQ(newestUndo(), "Time stretch clip");
        EXPECT_EQ(int(session->getUndoNames().size()), undos + 1) << "one step per gesture";
        EXPECT_EQ(editor->getPressedClip(), after);
        EXPECT_EQ(editor->getDragMode(), MultitrackEditor::move) << "idle after the release";
        ASSERT_TRUE(tasksEnd());
        EXPECT_TRUE(after->isReady());
        const std::string file = after->getProperty<std::string>(TimelineClip::audioFilePath, "");
        const double ratio = double(step.end - 10 * second) / double(lengthBefore);
        const int64_t sourceLength = before->mediaSource->getLength();
        const std::string expected = std::to_string(std::llround(double(sourceLength) * ratio));
        EXPECT_EQ(samplesOnceWritten(file, expected), expected) << file;
        EXPECT_EQ(soxi("-r", file), "48000");
        EXPECT_EQ(soxi("-c", file), "2");
    }
    // Undo brings the clip back as it was before the last stretch.
    session->undo(1);
    uitest::pump(100);
    EXPECT_EQ(onlyClip()->timelineEnd, 25 * second);
    EXPECT_EQ(onlyClip()->stretchRatio, 1.0);
}

// The stretch follows the pointer between a quarter and four times the
// length at the press; a trim keeps at least one sample and snaps to where
// the source begins and where a repetition of it ends.
TEST_F(ClipEditTest, TrimsAndStretchesKeepTheirLimits)
{
    struct Case
    {
        const char* what;
        Point press;
        std::vector<Point> moves;
        int64_t start, end, offset;
        const char* undo;
    };
    const auto columnTime = [](int x) { return int64_t(std::llround(double(x - 1) * 60.0 * second / 972.0)); };
    const std::vector<Case> cases{
        {"start dragged past the end", {163, 20}, {{200, 20}, {600, 20}}, 20 * second - 1, 20 * second,
         10 * second - 1, "Trim clip"},
        {"end dragged before the start", {325, 20}, {{300, 20}, {5, 20}}, 10 * second, 10 * second + 1, 0,
         "Trim clip"},
        {"start before the source's start repeats it", {163, 20}, {{140, 20}, {120, 20}}, columnTime(120),
         20 * second, 10 * second - (10 * second - columnTime(120)) % (10 * second), "Trim clip"},
        {"start back within five pixels of the source's start", {163, 20}, {{200, 20}, {166, 20}}, 10 * second,
         20 * second, 0, "Trim clip"},
        {"end near the second repetition's end", {325, 20}, {{470, 20}, {489, 20}}, 10 * second, 30 * second, 0,
         "Trim clip"},
        {"stretch beyond four times", {325, 60}, {{600, 60}, {950, 60}}, 10 * second, 50 * second, 0,
         "Time stretch clip"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        fresh();
        placeClip(*session, 0, 10 * second, tone);
        uitest::pump(50);
        editor->onBeginSelection(c.press, {});
        for (const auto& p : c.moves)
            editor->onUpdateSelection(p, {});
        auto clip = onlyClip();
        ASSERT_NE(clip, nullptr);
        EXPECT_EQ(clip->timelineStart, c.start);
        EXPECT_EQ(clip->timelineEnd, c.end);
        EXPECT_EQ(clip->sourceOffset, c.offset);
        EXPECT_GE(clip->timelineEnd - clip->timelineStart, 1);
        editor->onEndSelection(c.moves.back(), {});
        EXPECT_EQ(newestUndo(), c.undo);
        ASSERT_TRUE(tasksEnd());
    }
}

TEST_F(ClipEditTest, FadeHandlesSetLengthsAndCurvaturesWithinTheClip)
{
    auto clip = placeClip(*session, 0, 10 * second, tone);
    clip->setProperty(TimelineClip::startFadeLength, int64_t(2 * second), true);
    clip->setProperty(TimelineClip::startCurvature, 0.5f, true);
    // The fade-in ends at 12 s, column 195, with its length handle at y 1 ... 10
    // and its curvature handle at 11 s (column 179), y 1 + 0.5 x 72.
    editor->onBeginSelection({250, 30}, {});
    editor->onEndSelection({250, 30}, {});
    EXPECT_EQ(editor->clipFadeHitTest({195, 6}), MultitrackEditor::fadeInLength);
    EXPECT_EQ(editor->clipFadeHitTest({179, 37}), MultitrackEditor::fadeInCurvature);
    EXPECT_EQ(editor->clipFadeHitTest({250, 37}), MultitrackEditor::noFadeHandle);
    struct Case
    {
        const char* what;
        Point press;
        std::vector<Point> moves;
        int property;
        double value;
        const char* undo;
    };
    for (const auto& c : std::vector<Case>{
             {"length from the release pixel", {195, 6}, {{230, 6}, {244, 6}}, TimelineClip::startFadeLength,
              double(std::llround(243.0 * 60.0 * second / 972.0) - 10 * second), "Changed clip fade-in"},
             {"length past the clip's end", {244, 6}, {{600, 6}, {900, 6}}, TimelineClip::startFadeLength,
              double(10 * second), "Changed clip fade-in"},
         })
    {
        SCOPED_TRACE(c.what);
        gesture(c.press, c.moves);
        EXPECT_EQ(double(clip->getProperty<int64_t>(c.property, -1)), c.value);
        EXPECT_EQ(newestUndo(), c.undo);
        EXPECT_EQ(clip->timelineStart, 10 * second) << "a fade drag moves nothing";
    }
    // Curvature handles dragged above and below the track stop at 0 and 1.
    clip->setProperty(TimelineClip::startFadeLength, int64_t(2 * second), true);
    clip->setProperty(TimelineClip::endFadeLength, int64_t(2 * second), true);
    clip->setProperty(TimelineClip::endCurvature, 0.5f, true);
    gesture({179, 37}, {{179, 10}, {179, -200}});
    EXPECT_EQ(clip->getProperty<float>(TimelineClip::startCurvature, -1.0f), 0.0f);
    // The fade-out's curvature handle sits at 19 s, column 308.
    gesture({308, 37}, {{308, 60}, {308, 400}});
    EXPECT_EQ(clip->getProperty<float>(TimelineClip::endCurvature, -1.0f), 1.0f);
    EXPECT_EQ(newestUndo(), "Changed clip fade-out");
}

// A press on a clip dims every automation curve until its gesture ends (the
// release or the context menu), curves added meanwhile too; a press off the
// clips dims nothing.
TEST_F(ClipEditTest, CurvesAreDimmedWhileAClipIsPressed)
{
    placeClip(*session, 0, 10 * second, tone);
    const auto addCurve = [&](int track, TimelineTrack::AutomationCurveId id) {
        session->initChange(true, "Add automation curve");
        session->getTrackAtIndex(track)->createAutomationCurve(id);
        session->commitChange();
        uitest::pump(100);
    };
    using Dims = std::vector<bool>;
    const auto dims = [&] {
        Dims result;
        for (const auto& overlay : editor->getAutomationOverlays())
            result.push_back(overlay->dimmed);
        return result;
    };
    addCurve(0, TimelineTrack::VolumeCurve);
    addCurve(2, TimelineTrack::LeftRightPanCurve);
    ASSERT_EQ(dims(), (Dims{false, false}));

    editor->onBeginSelection({250, 30}, {});
    EXPECT_EQ(dims(), (Dims{true, true})) << "pressed";
    addCurve(1, TimelineTrack::VolumeCurve);
    ASSERT_EQ(dims(), (Dims{true, true, true})) << "a curve added while pressed";
    editor->onUpdateSelection({280, 30}, {});
    uitest::pump(100);
    EXPECT_EQ(dims(), (Dims{true, true, true})) << "dragged";
    editor->onEndSelection({280, 30}, {});
    EXPECT_EQ(dims(), (Dims{false, false, false})) << "released";
    EXPECT_EQ(newestUndo(), "Move clip(s)");

    editor->onBeginSelection({250, 30}, {});
    editor->onUpdateSelection({260, 30}, {});
    EXPECT_EQ(dims(), (Dims{true, true, true}));
    editor->showContextMenu({400, 400});
    EXPECT_EQ(dims(), (Dims{false, false, false})) << "ended by the context menu";

    // Off the clips: a rubber band, nothing dimmed.
    editor->onBeginSelection({800, 30}, {});
    EXPECT_EQ(dims(), (Dims{false, false, false}));
    editor->onEndSelection({820, 100}, {});
    EXPECT_EQ(dims(), (Dims{false, false, false}));
}

// The context menu may end a gesture instead of its release: the drag's
// step is recorded at once and later edits are steps of their own.
TEST_F(ClipEditTest, AGestureThatEndsInTheContextMenuIsCommittedAndIdle)
{
    placeClip(*session, 0, 10 * second, tone);
    editor->onBeginSelection({250, 30}, {});
    editor->onUpdateSelection({280, 30}, {});
    editor->onUpdateSelection({331, 30}, {});
    editor->showContextMenu({400, 400});
    EXPECT_EQ(newestUndo(), "Move clip(s)");
    EXPECT_EQ(editor->getDragMode(), MultitrackEditor::move);
    EXPECT_EQ(editor->getSnapIndicator(), -1);
    EXPECT_EQ(onlyClip()->timelineStart, 10 * second + std::llround(81.0 * 60.0 * second / 972.0));
    const int undos = int(session->getUndoNames().size());
    editor->deleteSelectedClips();
    EXPECT_EQ(int(session->getUndoNames().size()), undos + 1) << "no edit nests in the drag's change";
    session->undo(1);
    uitest::pump(100);
    EXPECT_EQ(session->getTrackAtIndex(0)->clips.size(), 1u);

    // A stretch ended so renders as its release would.
    editor->onBeginSelection({406, 60}, {});
    editor->onUpdateSelection({420, 60}, {});
    editor->showContextMenu({400, 400});
    EXPECT_EQ(newestUndo(), "Time stretch clip");
    EXPECT_TRUE(onlyClip()->getProperty<std::string>(TimelineClip::title, "").find("(stretched)") != std::string::npos);
    ASSERT_TRUE(tasksEnd());
}

// Undo and delete replace or remove clip objects: every command works on the
// clips that are there now, found by id.
TEST_F(ClipEditTest, CommandsAfterUndoActOnTheLivingClips)
{
    placeClip(*session, 0, 10 * second, tone);
    gesture({250, 30}, {{280, 30}, {412, 30}}); // one "Move clip(s)"
    session->undo(1);
    uitest::pump(100);
    ASSERT_EQ(editor->getSelectedClips().size(), 1u);
    EXPECT_EQ(editor->getSelectedClips().front(), onlyClip()) << "the selection names the clip undo made";
    editor->deleteSelectedClips();
    EXPECT_TRUE(session->getTrackAtIndex(0)->clips.empty()) << "Delete after an undo removes the clip";
    session->undo(1);
    uitest::pump(100);
    gesture({250, 30}, {});
    editor->setCursorPosition(15 * second, false, false);
    editor->splitClipsAtCursor();
    EXPECT_EQ(session->getTrackAtIndex(0)->clips.size(), 2u) << "no duplicate comes back";
    // Undoing the split takes the right part away and makes the left one anew.
    editor->selectAllClips();
    session->undo(1);
    uitest::pump(100);
    editor->groupSelectedClips();
    ASSERT_EQ(session->clipGroups.size(), 1u);
    EXPECT_EQ(session->clipGroups.front(), std::vector<UUID>{onlyClip()->clipId}) << "only clips that are there";
    editor->setCursorPosition(12 * second, false, false);
    editor->splitClipsAtCursor();
    EXPECT_EQ(session->getTrackAtIndex(0)->clips.size(), 2u);
}

TEST_F(ClipEditTest, PressesSelectWithGroupsAndKeepASelectionTheyClick)
{
    auto a = placeClip(*session, 0, 10 * second, tone);
    auto b = placeClip(*session, 1, 10 * second, tone);
    auto c = placeClip(*session, 2, 10 * second, tone);
    const auto ids = [this] {
        std::set<UUID> result;
        for (const auto& clip : editor->getSelectedClips())
            result.insert(clip->clipId);
        return result;
    };
    // The view listeners hear of every change of the selected clips, and only then.
    struct Counter : BaseEditor::Listener
    {
        void selectionChanged(BaseEditor*) override { ++changes; }
        int changes = 0;
    } counter;
    editor->addListener(&counter);
    editor->setSelectedClips({a, b});
    editor->setSelectedClips({a, b});
    EXPECT_EQ(counter.changes, 1);
    editor->groupSelectedClips();
    EXPECT_EQ(newestUndo(), "Group clips");
    gesture({250, 170}, {});
    EXPECT_EQ(counter.changes, 2) << "a press that selects another clip";
    editor->deleteSelectedClips();
    EXPECT_EQ(counter.changes, 3);
    session->undo(1);
    uitest::pump(100);
    editor->removeListener(&counter);
    c = session->getTrackAtIndex(2)->clips.front();
    struct Case
    {
        const char* what;
        Point at;
        juce::ModifierKeys modifiers;
        std::vector<std::shared_ptr<TimelineClip>> before;
        std::set<UUID> after;
    };
    for (const auto& k : std::vector<Case>{
             {"a plain press selects the clip alone", {250, 170}, {}, {a, b}, {c->clipId}},
             {"a grouped clip brings its group", {250, 30}, {}, {c}, {a->clipId, b->clipId}},
             {"shift adds", {250, 170}, juce::ModifierKeys::shiftModifier, {a}, {a->clipId, c->clipId}},
             {"alt adds", {250, 170}, juce::ModifierKeys::altModifier, {a}, {a->clipId, c->clipId}},
             {"a selected clip keeps the selection", {250, 170}, {}, {a, c}, {a->clipId, c->clipId}},
             {"empty space clears it", {700, 30}, {}, {a, c}, {}},
             {"empty space with shift keeps it", {700, 30}, juce::ModifierKeys::shiftModifier, {c}, {c->clipId}},
         })
    {
        editor->setSelectedClips(k.before);
        editor->onBeginSelection(k.at, k.modifiers);
        EXPECT_EQ(ids(), k.after) << k.what;
        editor->showContextMenu({0, 0}); // ends the press
    }
    // Ungrouping needs exactly the group's clips.
    editor->setSelectedClips({a, b, c});
    editor->ungroupSelectedClips();
    EXPECT_EQ(session->clipGroups.size(), 1u) << "with a further clip nothing is ungrouped";
    editor->setSelectedClips({b, a});
    editor->ungroupSelectedClips();
    EXPECT_TRUE(session->clipGroups.empty());
    EXPECT_EQ(newestUndo(), "Ungroup clips");
    editor->setSelectedClips({c});
    editor->groupSelectedClips();
    EXPECT_EQ(session->clipGroups.size(), 1u) << "one clip forms a group of one";
}

TEST_F(ClipEditTest, PastesLandOnExistingTracksAfterTheStartAndCommandsNameTheirSteps)
{
    auto a = placeClip(*session, 0, 10 * second, tone);
    auto b = placeClip(*session, 1, 12 * second, tone);
    auto c = placeClip(*session, 2, 14 * second, tone);
    Clipboard board;
    editor->setSelectedClips({a, b, c});
    editor->copySelectedClips(board);
    struct Case
    {
        const char* what;
        int focused;
        int64_t cursor;
        int firstTrack;
        int64_t firstStart;
    };
    for (const auto& k : std::vector<Case>{{"on the last track the set moves up", 2, 30 * second, 0, 30 * second},
                                           {"below the tracks the top clip lands on the first", -1, 0, 0, 0},
                                           {"on the middle track", 1, 40 * second, 0, 40 * second}})
    {
        SCOPED_TRACE(k.what);
        const auto before = editor->getSelectedClips();
        editor->setFocusedTrack(k.focused);
        editor->setCursorPosition(k.cursor, false, false);
        ASSERT_TRUE(editor->pasteClips(board));
        EXPECT_EQ(newestUndo(), "Paste clip(s)");
        EXPECT_EQ(editor->getCursorPosition(), k.firstStart + 4 * second + 10 * second) << "at the latest end";
        bool found = false;
        for (const auto& clip : session->getTrackAtIndex(k.firstTrack)->clips)
            found = found || clip->timelineStart == k.firstStart;
        EXPECT_TRUE(found);
        EXPECT_EQ(editor->getSelectedClips(), before) << "pasted clips are not selected";
        session->undo(1);
        uitest::pump(100);
    }
    // Cut names its own step; delete and split record one even with nothing selected.
    editor->setSelectedClips({a});
    editor->cutSelectedClips(board);
    EXPECT_EQ(newestUndo(), "Cut clip(s)");
    editor->setSelectedClips({});
    for (const auto& [command, name] : std::vector<std::pair<std::function<void()>, std::string>>{
             {[this] { editor->deleteSelectedClips(); }, "Delete clip(s)"},
             {[this] { editor->splitClipsAtCursor(); }, "Split clip(s)"}})
    {
        const int undos = int(session->getUndoNames().size());
        command();
        EXPECT_EQ(newestUndo(), name);
        EXPECT_EQ(int(session->getUndoNames().size()), undos + 1);
    }
    // A split cuts only selected clips; the right parts are new and not selected.
    editor->setSelectedClips({b});
    editor->setCursorPosition(15 * second, false, false);
    editor->splitClipsAtCursor();
    EXPECT_EQ(session->getTrackAtIndex(1)->clips.size(), 2u);
    EXPECT_EQ(session->getTrackAtIndex(2)->clips.size(), 1u) << "the unselected clip is not split";
    ASSERT_EQ(editor->getSelectedClips().size(), 1u);
    EXPECT_EQ(editor->getSelectedClips().front()->timelineEnd, 15 * second);
}

TEST_F(ClipEditTest, PastedAudioBecomesAClipAtTheSessionRate)
{
    // A second of audio at 24 kHz, as the wave editor copies it.
    audio::AudioClip copied;
    {
        audio::AudioClip source;
        source.setFormat(audio::AudioFormat(2, 24000.0));
        const auto& manager = source.getSegmentManager();
        auto store = manager->create(manager, audio::NumberFormat::Float32);
        ASSERT_NE(store, nullptr);
        store->setFormat(audio::AudioFormat(2, 24000.0));
        {
            auto writer = store->createAudioWriter();
            audio::Signal32 block(2, 24000, 0.25f);
            writer->write(block);
        }
        const auto segments = manager->commit(store);
        ASSERT_EQ(segments.size(), 2u);
        for (size_t c = 0; c < segments.size(); ++c)
            source.insertSegment(source.getSingleChannelSelection(int(c)), 0, segments[c], false);
        copied = source;
    }
    Clipboard board;
    board.setContent(Variant(std::move(copied)));
    editor->setFocusedTrack(1);
    editor->setCursorPosition(2 * second, false, false);
    ASSERT_TRUE(editor->pasteClips(board));
    EXPECT_EQ(newestUndo(), "Paste clip");
    auto clip = onlyClip(1);
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->timelineStart, 2 * second);
    EXPECT_EQ(clip->timelineEnd, 3 * second);
    EXPECT_EQ(editor->getCursorPosition(), 3 * second);
    EXPECT_EQ(clip->getProperty<std::string>(TimelineClip::title, ""), "Pasted clip");
    ASSERT_TRUE(tasksEnd());
    EXPECT_TRUE(clip->isReady());
    const std::string file = clip->getProperty<std::string>(TimelineClip::audioFilePath, "");
    EXPECT_EQ(samplesOnceWritten(file, "48000"), "48000");
    EXPECT_EQ(soxi("-r", file), "48000");
}

TEST_F(ClipEditTest, InsertSilenceSplitsAndMovesInOneStepAndRefusesANonPositiveLength)
{
    auto across = placeClip(*session, 0, 0, tone);
    session->setClipBounds(across, 0, 3 * second);
    across->setProperty(TimelineClip::endFadeLength, int64_t(4800), true);
    auto atCursor = placeClip(*session, 1, 1 * second, tone);
    auto before = placeClip(*session, 2, 0, tone);
    session->setClipBounds(before, 0, 1 * second);
    for (const int64_t length : {int64_t(0), -2 * second})
    {
        EXPECT_FALSE(editor->insertSilence(1 * second, length));
        EXPECT_TRUE(session->getUndoNames().empty());
    }
    ASSERT_TRUE(editor->insertSilence(1 * second, 2 * second));
    EXPECT_EQ(session->getUndoNames().size(), 1u);
    EXPECT_EQ(newestUndo(), "Insert silence");
    const auto& first = session->getTrackAtIndex(0)->clips;
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0]->timelineStart, 0);
    EXPECT_EQ(first[0]->timelineEnd, 1 * second);
    EXPECT_EQ(first[0]->getProperty<int64_t>(TimelineClip::endFadeLength, -1), 0);
    EXPECT_EQ(first[1]->timelineStart, 3 * second);
    EXPECT_EQ(first[1]->timelineEnd, 5 * second);
    EXPECT_EQ(first[1]->sourceOffset, 1 * second) << "the audio goes on where the first part stopped";
    EXPECT_EQ(first[1]->getProperty<int64_t>(TimelineClip::startFadeLength, -1), 0);
    EXPECT_EQ(first[1]->getProperty<int64_t>(TimelineClip::endFadeLength, -1), 4800);
    EXPECT_EQ(onlyClip(1)->timelineStart, 3 * second) << "a clip at the cursor moves whole";
    EXPECT_EQ(onlyClip(2)->timelineEnd, 1 * second) << "a clip ending at the cursor stays";
    session->undo(1);
    uitest::pump(100);
    EXPECT_EQ(session->getTrackAtIndex(0)->clips.size(), 1u);
    EXPECT_EQ(onlyClip(1)->timelineStart, 1 * second);
}

TEST_F(ClipEditTest, CrossFadeFunctionsAndMovesWithAutomation)
{
    auto clip = placeClip(*session, 0, 10 * second, tone);
    const int undos = int(session->getUndoNames().size());
    editor->setCrossFadeFunction(clip, audio::FadeCurve::Sinusoidal);
    EXPECT_EQ(int(session->getUndoNames().size()), undos) << "the current function adds nothing";
    editor->setCrossFadeFunction(clip, audio::FadeCurve::Linear);
    EXPECT_EQ(newestUndo(), "Change cross fade function");
    EXPECT_EQ(clip->getProperty<audio::FadeCurve::FadeFunction>(TimelineClip::crossFadeFunction,
                                                                 audio::FadeCurve::Sinusoidal),
              audio::FadeCurve::Linear);

    // Points at 5, 12, 18, 25 and 31 s; the clip moves by 15 s to 25 ... 35 s.
    auto& curve = session->getTrackAtIndex(0)->createAutomationCurve(TimelineTrack::VolumeCurve);
    for (const double t : {5.0, 12.0, 18.0, 25.0, 31.0})
        curve.points.push_back({t, float(t), 0.0f, 0.0f});
    // 15 s is 243 columns.
    gesture({250, 30}, {{300, 30}, {493, 30}});
    ASSERT_EQ(onlyClip()->timelineStart, 10 * second + std::llround(243.0 * 60.0 * second / 972.0));
    const double shift = double(onlyClip()->timelineStart - 10 * second) / double(second);
    std::vector<double> times, values;
    for (const auto& p : session->getTrackAtIndex(0)->getAutomationCurve(TimelineTrack::VolumeCurve)->points)
    {
        times.push_back(p.position);
        values.push_back(p.value);
    }
    EXPECT_EQ(values, (std::vector<double>{5.0, 12.0, 18.0})) << "the points where the clip lands are gone";
    EXPECT_EQ(times, (std::vector<double>{5.0, 12.0 + shift, 18.0 + shift}));
    // With alt held, the curve stays.
    gesture({500, 30}, {{520, 30}, {560, 30}}, juce::ModifierKeys::altModifier);
    EXPECT_EQ(session->getTrackAtIndex(0)->getAutomationCurve(TimelineTrack::VolumeCurve)->points.back().position,
              18.0 + shift);
}
// The session's markers lie over the tracks, drawn by the editor's overlay,
// and the press on a clip elsewhere still reaches the gestures.
TEST_F(ClipEditTest, TheSessionsMarkersAreDrawnOverTheTracks)
{
    placeClip(*session, 0, 30 * second, tone);
    const auto plain = editor->createComponentSnapshot(editor->getLocalBounds());
    session->addAnchor(Anchor::create(AnchorType::Marker, 10 * second));
    uitest::pump(100);
    ASSERT_NE(editor->getAnchorOverlay(), nullptr);
    const auto marked = editor->createComponentSnapshot(editor->getLocalBounds());
    // 10 s lies at column 163; the clip (487 ... 649) is not touched.
    int changed = 0, elsewhere = 0;
    for (int y = 0; y < marked.getHeight(); y += 4)
    {
        for (int x = 150; x < 175; ++x)
            changed += marked.getPixelAt(x, y) != plain.getPixelAt(x, y) ? 1 : 0;
        for (int x = 480; x < 660; ++x)
            elsewhere += marked.getPixelAt(x, y) != plain.getPixelAt(x, y) ? 1 : 0;
    }
    EXPECT_GT(changed, 20) << "the marker is drawn";
    EXPECT_EQ(elsewhere, 0);
    // Below the tracks its line lies at the clips' column of 10 s.
    std::map<int, int> columns;
    for (int x = 150; x < 175; ++x)
        for (int y = 300; y < 600; ++y)
            columns[x] += marked.getPixelAt(x, y) != plain.getPixelAt(x, y) ? 1 : 0;
    EXPECT_EQ(columns[163], 300);
    EXPECT_EQ(columns[162] + columns[164], 0);
    gesture({560, 30}, {{600, 30}, {650, 30}});
    EXPECT_EQ(newestUndo(), "Move clip(s)");
}

// A moved clip's edges snap to the other clips' edges within five pixels,
// with the snap line drawn while the drag lasts, and to the beat grid.
TEST_F(ClipEditTest, MovesSnapToOtherClipsEdgesAndToTheGrid)
{
    auto moved = placeClip(*session, 0, 10 * second, tone);
    placeClip(*session, 1, 30 * second, tone);
    const auto time = [](int x) { return int64_t(std::llround(double(x - 1) * 60.0 * second / 972.0)); };
    editor->onBeginSelection({250, 30}, {});
    editor->onUpdateSelection({300, 30}, {});
    EXPECT_EQ(moved->timelineStart, 10 * second + time(300) - time(250)) << "nothing near";
    EXPECT_EQ(editor->getSnapIndicator(), -1);
    // The end lands 3 pixels from the other clip's start at 30 s (column 487).
    editor->onUpdateSelection({415, 30}, {});
    EXPECT_EQ(moved->timelineStart, 20 * second);
    EXPECT_EQ(editor->getSnapIndicator(), 30 * second);
    const auto during = editor->createComponentSnapshot(editor->getLocalBounds());
    // White at alpha 0x80 over the black below the tracks, within blending's rounding.
    const auto line = during.getPixelAt(487, 500);
    for (const auto channel : {line.getRed(), line.getGreen(), line.getBlue()})
        EXPECT_NEAR(int(channel), 0x80, 2) << line.toDisplayString(true);
    editor->onEndSelection({415, 30}, {});
    EXPECT_EQ(editor->getSnapIndicator(), -1);
    const auto after = editor->createComponentSnapshot(editor->getLocalBounds());
    EXPECT_EQ(after.getPixelAt(487, 500), juce::Colours::black) << "the line goes with the drag";
    session->undo(1);
    uitest::pump(100);
    // Eighths at 120 BPM: cells of 12000 samples, positions move down to them.
    editor->snapGrid = 0.5;
    gesture({250, 30}, {{280, 30}, {300, 30}});
    const int64_t free = 10 * second + time(300) - time(250);
    EXPECT_EQ(onlyClip()->timelineStart, free / 12000 * 12000);
    EXPECT_NE(free % 12000, 0);
}
// Zoomed in until fewer samples than columns are visible, the waveform is
// the samples' curve: every column of a channel's lane shows some of it.
TEST_F(ClipEditTest, ZoomedInTheWaveformIsACurveThroughTheSamples)
{
    ASSERT_TRUE(sessionviewtest::writePeaks(tone, tone + ".peaks"));
    placeClip(*session, 0, 10 * second, tone);
    session->getTrackAtIndex(0)->setProperty(TimelineTrack::color, uint32_t(0xff4682b4u), true);
    editor->setViewTimeRange({10 * second + 1000, 10 * second + 1100});
    ASSERT_EQ(editor->getViewRange().end - editor->getViewRange().start, 100);
    const auto image = editor->createComponentSnapshot(editor->getLocalBounds());
    const juce::Colour body(0xff4682b4);
    // Track 0's clip body is y 2 ... 71, the first channel's lane its upper half.
    int empty = 0;
    for (int x = 3; x < 970; ++x)
    {
        bool drawn = false;
        for (int y = 3; y < 37 && !drawn; ++y)
            drawn = image.getPixelAt(x, y) != body;
        empty += drawn ? 0 : 1;
    }
    EXPECT_EQ(empty, 0) << "columns between the samples are joined";
    EXPECT_EQ(image.getPixelAt(500, 3), body) << "the body shows where the curve is not";
}
// The tab may close while a stretch renders: the task ends without its editor.
TEST_F(ClipEditTest, AStretchRenderOutlivesItsEditor)
{
    placeClip(*session, 0, 10 * second, tone);
    gesture({325, 60}, {{360, 60}, {406, 60}});
    ASSERT_EQ(newestUndo(), "Time stretch clip");
    editor.reset();
    ASSERT_TRUE(tasksEnd());
    auto clip = onlyClip();
    ASSERT_NE(clip, nullptr);
    EXPECT_TRUE(clip->isReady());
    const std::string file = clip->getProperty<std::string>(TimelineClip::audioFilePath, "");
    EXPECT_EQ(samplesOnceWritten(file, "720000"), "720000");
}
} // namespace
