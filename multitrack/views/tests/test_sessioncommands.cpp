// The session tab's commands without a window: inserting silence, the
// session properties, the cursor, marker, selection, snap and playback
// commands with their enabled and ticked states, and the menus and the
// toolbar they are offered in.
#include "Applications/Tessiva/BaseApplication.h"
#include "Applications/Tessiva/NewDocuments.h"
#include "Applications/Tessiva/ShellCommands.h"
#include "core/tests/support/ExternalTools.h"
#include "core/tests/support/TemporaryFolder.h"
#include "engine/AudioIO.h"
#include "engine/ui/EditingSettings.h"
#include "meters/TimeDisplay.h"
#include "multitrack/model/tests/support/SessionFixtures.h"
#include "multitrack/views/SessionDocumentView.h"
#include "ui/tests/support/GuiTestSupport.h"
#include "workspace/base/AbstractMenuItem.h"
#include "workspace/base/CommandSet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace
{
using namespace velk;
using namespace velk::editing;
using namespace velk::editing::sessiontest;

// Session positions count samples; the 2.0 seconds of silence below move clips by 2 * 48000 =
// 96000 of them, so this is one second of timeline.
constexpr int64_t second = 48000;

// One clip's place and shape as plain values. Tests take a list of these before a command and
// compare it afterwards, which would not work with the live clips, since a command may change them
// in place.
struct Placed
{
    int track;
    int64_t start, end, offset, fadeIn, fadeOut;
    // Compares all six fields, so a clip that lands in the right place with a wrong source offset
    // or a lost fade still fails.
    bool operator==(const Placed&) const = default;
};

// The list runs track by track and within a track in the order the track holds its clips. The
// expected lists below rely on that order: they name the clips of a track by rising start, even
// where the test inserted them in another order.
std::vector<Placed> placement(Timeline& session)
{
    std::vector<Placed> all;
    // Held for the whole walk, since both the track list and the clips in each track are read.
    const std::lock_guard lock(session.getSessionLock());
    for (const auto& track : session.getTracks())
        for (const auto& c : track->clips)
            all.push_back({c->trackIndex, c->timelineStart, c->timelineEnd, c->sourceOffset,
                           c->getProperty<int64_t>(TimelineClip::startFadeLength, 0),
                           c->getProperty<int64_t>(TimelineClip::endFadeLength, 0)});
    return all;
}

// Lets a failed comparison print the clips readably. It has to stay in the namespace of Placed,
// where GoogleTest finds it by argument-dependent lookup.
std::ostream& operator<<(std::ostream& out, const Placed& p)
{
    return out << "{track " << p.track << ", " << p.start << " .. " << p.end << ", offset " << p.offset << ", fades "
               << p.fadeIn << "/" << p.fadeOut << "}";
}

// Holds a session with two empty tracks, a tone file and a command table. Tests that need no view
// call the static functions on the session directly; the others get a view from makeView() and ask
// or run commands by id through the helpers.
class SessionCommands : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Stands first because the next step already runs sox to make the tone.
        VELK_NEED_TOOLS("sox");
        // Ten seconds in two channels. The length matters: the tests work out source offsets
        // modulo ten seconds for clips that repeat it.
        tone = makeSoxFile(folder.file("tone.wav"), 2, "synth 10 sine 440 vol 0.5");
        session = std::make_shared<Timeline>();
        session->setAudioRenderFormat(stereoFormat());
        session->addTrack();
        session->addTrack();
    }
    // The static pointer refers to a member of this fixture, which dies after each test. Left set,
    // it would dangle into the next one.
    void TearDown() override { SessionDocumentView::standaloneCommands = nullptr; }

    // A clip of the tone from start to end (a clip longer than the tone
    // repeats it), with fades of a tenth of a second.
    std::shared_ptr<TimelineClip> clip(int track, int64_t start, int64_t end)
    {
        auto c = clipOfFile(track, start, tone);
        // Set before the clip is inserted, so the session receives it at its final length. An end
        // more than ten seconds after the start is what makes the clip repeat the tone.
        c->timelineEnd = end;
        c->setProperty(TimelineClip::startFadeLength, int64_t(4800), true);
        c->setProperty(TimelineClip::endFadeLength, int64_t(4800), true);
        // Inserting this way leaves no undo step and no modified flag. The tests count on it: they
        // expect the undo list to be empty, or to hold just the command's own step, after several
        // clips were placed.
        session->insertClip(c, false);
        return c;
    }

    // The view on the session with the application's command table.
    std::unique_ptr<SessionDocumentView> makeView()
    {
        // The table is filled and published before the view is constructed, so that the view finds
        // complete entries whenever it looks.
        buildShellCommands(commands);
        SessionDocumentView::standaloneCommands = &commands;
        auto view = std::make_unique<SessionDocumentView>("Session", session, nullptr);
        view->setSize(1280, 800);
        // Registering makes the manager ask the view for its commands and take over their default
        // keys.
        manager.registerAllCommandsForTarget(view.get());
        return view;
    }

    // Asks the view afresh on every call, so the answer reflects the session and the selection at
    // that moment. Don't keep a result across a command.
    static juce::ApplicationCommandInfo info(SessionDocumentView& view, int id)
    {
        juce::ApplicationCommandInfo result(id);
        view.getCommandInfo(id, result);
        return result;
    }
    static bool enabled(SessionDocumentView& view, int id)
    {
        // The flag is a negative one and a new info starts with no flags. An id that the view does
        // not fill in therefore reads as enabled, so a true result alone does not prove that the
        // view knows the command.
        return (info(view, id).flags & juce::ApplicationCommandInfo::isDisabled) == 0;
    }
    static bool ticked(SessionDocumentView& view, int id)
    {
        return (info(view, id).flags & juce::ApplicationCommandInfo::isTicked) != 0;
    }
    static bool run(SessionDocumentView& view, int id)
    {
        // Calls the view directly and not through the manager, which would check the disabled flag
        // first. Running a disabled command thus tests the view's own refusal.
        return view.perform(juce::ApplicationCommandTarget::InvocationInfo(id));
    }

    // Declared first and so destroyed last: the folder outlives the session, whose clips refer to
    // the tone file in it.
    testsupport::TemporaryFolder folder;
    std::string tone;
    std::shared_ptr<Timeline> session;
    juce::ApplicationCommandManager manager;
    // Takes the address of the manager, so it must stay declared after it.
    CommandSet commands{&manager};
};

// Two seconds at one second: a clip across the cursor is split with the
// audio continuing after the gap, later clips move, earlier ones stay, all
// in one undo step that undo takes back.
TEST_F(SessionCommands, InsertSilenceSplitsAcrossTheCursorAndMovesWhatFollows)
{
    clip(0, 0, 3 * second);                      // across the cursor
    clip(1, second, 4 * second);                 // starts at the cursor
    clip(1, 0, second);                          // ends at the cursor
    clip(1, 5 * second, 30 * second);            // repeats the tone, after the cursor
    auto across = clip(0, 4 * second, 28 * second); // repeats the tone across a later cursor
    (void)across;
    const auto before = placement(*session);

    ASSERT_TRUE(SessionDocumentView::insertSilence(*session, second, 2.0));
    // The clip from 0 to 3 s is cut at 1 s. Its first piece keeps the fade in and loses the fade
    // out; the second starts at 1 + 2 = 3 s, reads the source from 1 s on and keeps just the fade
    // out. The clip that starts exactly at the cursor moves whole with both fades, and the one
    // that ends there stays.
    const std::vector<Placed> expected = {
        {0, 0, second, 0, 4800, 0},
        {0, 3 * second, 5 * second, second, 0, 4800},
        {0, 6 * second, 30 * second, 0, 4800, 4800},
        {1, 0, second, 0, 4800, 4800},
        {1, 3 * second, 6 * second, 0, 4800, 4800},
        {1, 7 * second, 32 * second, 0, 4800, 4800},
    };
    EXPECT_EQ(placement(*session), expected);
    EXPECT_EQ(session->getUndoNames(), std::list<std::string>{"Insert silence"});

    // At 25 s the repeating clip from 6 s is 19 s into its 10 s tone: the
    // piece after the gap starts 9 s into it.
    ASSERT_TRUE(SessionDocumentView::insertSilence(*session, 25 * second, 0.5));
    const auto later = placement(*session);
    // Six clips become eight because 25 s lies inside a clip on both tracks: 6 to 30 s on the
    // first and 7 to 32 s on the second.
    ASSERT_EQ(later.size(), 8u);
    EXPECT_EQ(later[2], (Placed{0, 6 * second, 25 * second, 0, 4800, 0}));
    EXPECT_EQ(later[3], (Placed{0, 25 * second + second / 2, 30 * second + second / 2, 9 * second, 0, 4800}));

    // Takes back both insertions at once. The comparison covers offsets and fades too, so the
    // split clips must be whole again and not merely rejoined in place.
    ASSERT_TRUE(session->undo(2));
    EXPECT_EQ(placement(*session), before);
}

// A duration that is not a positive finite number of at least one sample
// changes nothing and records nothing.
TEST_F(SessionCommands, InsertSilenceRefusesDurationsThatAreNotPositive)
{
    // One clip across the cursor and one after it, so that a wrongly accepted duration would show
    // as a split or as a move.
    clip(0, 0, 3 * second);
    clip(0, 4 * second, 6 * second);
    const auto before = placement(*session);
    // The smallest one, 1.0e-6 s, is positive but comes to 0.048 samples, less than one.
    for (const double seconds : {-2.0, 0.0, 1.0e-6, std::numeric_limits<double>::quiet_NaN(),
                                 std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()})
    {
        SCOPED_TRACE(seconds);
        EXPECT_FALSE(SessionDocumentView::insertSilence(*session, second, seconds));
        EXPECT_EQ(placement(*session), before);
        EXPECT_TRUE(session->getUndoNames().empty());
        EXPECT_FALSE(session->isModified());
    }
}

TEST_F(SessionCommands, SessionPropertiesAreStoredOnlyWhenAllAreValid)
{
    struct Case
    {
        const char* what;
        int32_t numerator, denominator;
        float tempo;
        bool stored;
    };
    // Both would slip through a careless check: every comparison with NaN is false, and infinity
    // is greater than 0.
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {"valid", 3, 8, 90.0f, true},     {"tempo 0", 3, 8, 0.0f, false},  {"negative tempo", 3, 8, -5.0f, false},
        {"NaN tempo", 3, 8, nan, false},  {"endless tempo", 3, 8, inf, false},
        {"numerator 0", 0, 8, 90.0f, false}, {"negative numerator", -1, 8, 90.0f, false},
        {"denominator 0", 3, 0, 90.0f, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A session of its own for each case, so that values stored by the valid case cannot show
        // up in a later one.
        Timeline fresh;
        // The starting values 120 and 4/4 differ from the valid 90 and 3/8 in all three
        // properties, so each one tells by itself whether it was written.
        fresh.setProperty(Timeline::tempo, 120.0f, false);
        fresh.setProperty(Timeline::meterNumerator, int32_t(4), false);
        fresh.setProperty(Timeline::meterDenominator, int32_t(4), false);
        PropertyContainer values;
        values.setProperty(Timeline::meterNumerator, c.numerator, false);
        values.setProperty(Timeline::meterDenominator, c.denominator, false);
        values.setProperty(Timeline::tempo, c.tempo, false);
        // Each refused case has a single bad value beside two good ones. With tempo 0, for
        // example, the meter 3/8 is fine, yet 4/4 must remain: nothing may be stored before
        // everything has been checked.
        EXPECT_EQ(SessionDocumentView::applySessionProperties(fresh, values), c.stored);
        EXPECT_EQ(fresh.getProperty<int32_t>(Timeline::meterNumerator, 0), c.stored ? 3 : 4);
        EXPECT_EQ(fresh.getProperty<int32_t>(Timeline::meterDenominator, 0), c.stored ? 8 : 4);
        EXPECT_EQ(fresh.getProperty<float>(Timeline::tempo, 0.0f), c.stored ? 90.0f : 120.0f);
        EXPECT_EQ(fresh.isModified(), c.stored);
        EXPECT_TRUE(fresh.getUndoNames().empty()) << "the properties are no undo step";
    }
}

// Undo is named after the newest step, in the command table itself, and is
// disabled without one.
TEST_F(SessionCommands, UndoAndRedoAreNamedAfterTheirSteps)
{
    clip(0, 0, 3 * second);
    auto view = makeView();
    EXPECT_FALSE(enabled(*view, 0x10011));
    EXPECT_EQ(info(*view, 0x10011).shortName, "Undo");
    // The step is made on the session behind the view's back. The view still has to offer it, so
    // its answer must come from the session's history.
    ASSERT_TRUE(SessionDocumentView::insertSilence(*session, second, 1.0));
    EXPECT_TRUE(enabled(*view, 0x10011));
    EXPECT_EQ(info(*view, 0x10011).shortName, "Undo Insert silence");
    EXPECT_EQ(commands.findDescription(0x10011)->name, "Undo Insert silence");
    EXPECT_TRUE(run(*view, 0x10011));
    EXPECT_EQ(info(*view, 0x10011).shortName, "Undo");
    EXPECT_EQ(info(*view, 0x10012).shortName, "Redo Insert silence");
    EXPECT_TRUE(enabled(*view, 0x10012));
}

TEST_F(SessionCommands, SnapEntriesAreExclusiveTicks)
{
    auto view = makeView();
    // Each command with the grid it sets. The entry for 0.0 comes last, after 0.5, so its zero
    // must have been written by the command and cannot be a value left from the start.
    const std::pair<int, double> entries[] = {{0x10097, 0.25}, {0x10095, 1.0}, {0x10096, 0.5}, {0x10094, 0.0}};
    for (const auto& [chosen, grid] : entries)
    {
        SCOPED_TRACE(chosen);
        EXPECT_TRUE(run(*view, chosen));
        EXPECT_EQ(view->getEditor().snapGrid, grid);
        // Checks all four after each choice, so the tick of the previous choice must be gone as
        // well.
        for (const auto& [other, unused] : entries)
            EXPECT_EQ(ticked(*view, other), other == chosen) << other;
    }
}

TEST_F(SessionCommands, CursorCommandsMoveByTheViewAndStopAtTheEnds)
{
    clip(0, 0, 30 * second);
    auto view = makeView();
    auto& editor = view->getEditor();
    // Arrow steps depend on the zoom: 100000 samples over 1000 pixels is 100 a pixel, so left goes
    // from 50000 to 49900. At 1000 samples over 2000 pixels a pixel is half a sample, and the
    // cursor still moves by one. Rewind and fast forward move 9600 samples, 0.2 s, at this zoom.
    struct Step
    {
        const char* what;
        int width;
        long long viewLength, from;
        int command;
        long long to;
    };
    // The view is as wide as the editor less its frame of one pixel each side.
    // A negative start counts from the end of the content, and a negative
    // result is that end.
    const Step steps[] = {
        {"left, 1000 samples over 2000 pixels", 2002, 1000, 500, 0x100BA, 499},
        {"left, 100000 samples over 1000 pixels", 1002, 100000, 50000, 0x100BA, 49900},
        {"right", 1002, 100000, 50000, 0x100BB, 50100},
        {"jump left", 1002, 100000, 50000, 0x100BE, 48000},
        {"jump right", 1002, 100000, 50000, 0x100BF, 52000},
        {"jump left past the start", 1002, 100000, 1000, 0x100BE, 0},
        {"rewind 0.1 s from the start", 1002, 100000, 4800, 0x10068, 0},
        {"rewind", 1002, 100000, 48000, 0x10068, 38400},
        {"fast forward", 1002, 100000, 48000, 0x10069, 57600},
        {"fast forward near the end", 1002, 100000, -100, 0x10069, -1},
        {"to the end", 1002, 100000, 0, 0x10022, 30 * second},
        {"to the start", 1002, 100000, 4800, 0x10021, 0},
    };
    for (const auto& s : steps)
    {
        SCOPED_TRACE(s.what);
        const long long end = editor.getContentLength();
        // With 30 s of content, -100 becomes 1440000 - 100 = 1439900; adding 9600 would pass the
        // end, so the cursor has to stop at 1440000.
        const long long from = s.from < 0 ? end + s.from : s.from;
        editor.setBounds(0, 0, s.width, 400);
        // Centres the view on the cursor. Near the start the left edge is held at 0 and the length
        // is kept: from 1000 with 100000 samples the range is 0 to 100000, not -49000 to 51000.
        editor.setViewTimeRange({std::max(0LL, from - s.viewLength / 2), std::max(0LL, from - s.viewLength / 2) + s.viewLength});
        // The expected positions follow from samples per pixel, so a width or range that the
        // editor adjusted would make the rest of the step meaningless.
        ASSERT_EQ(editor.getViewBounds().getWidth(), s.width - 2);
        ASSERT_EQ(editor.getViewRange().end - editor.getViewRange().start, s.viewLength);
        editor.setCursorPosition(from, false, false);
        EXPECT_TRUE(run(*view, s.command));
        EXPECT_EQ(editor.getCursorPosition(), s.to < 0 ? end : s.to);
    }
}

TEST_F(SessionCommands, MarkersGoToTheSelectionOrTheCursorAndLabelsAreFound)
{
    clip(0, 0, 30 * second);
    auto view = makeView();
    auto& editor = view->getEditor();
    editor.setCursorPosition(2 * second, false, false);
    EXPECT_TRUE(run(*view, 0x1001F)); // label
    EXPECT_TRUE(run(*view, 0x10020)); // track split
    editor.setCursorPosition(4 * second, false, false);
    EXPECT_TRUE(run(*view, 0x1001D)); // region at the cursor
    // The cursor is still at 4 s. The region must take its start and length from the selection, 6
    // s and 3 s, and not from the cursor.
    editor.setSelection(Selection::fromTimeRange(6 * second, 9 * second));
    EXPECT_TRUE(run(*view, 0x1001D)); // region over the selection
    const auto anchors = session->getAnchorList();
    ASSERT_EQ(anchors.size(), 4u);
    // In order of position. The label and the track split share 2 s and appear in the order they
    // were added.
    const std::tuple<AnchorType, long long, long long> expected[] = {{AnchorType::Marker, 2 * second, 0},
                                                                      {AnchorType::TrackSplit, 2 * second, 0},
                                                                      {AnchorType::Region, 4 * second, 0},
                                                                      {AnchorType::Region, 6 * second, 3 * second}};
    size_t i = 0;
    for (const auto& a : anchors)
    {
        EXPECT_EQ(a->getType(), std::get<0>(expected[i])) << i;
        EXPECT_EQ(a->getPosition(), std::get<1>(expected[i])) << i;
        EXPECT_EQ(a->getLength(), std::get<2>(expected[i])) << i;
        ++i;
    }
    EXPECT_EQ(session->getUndoNames().size(), 4u) << "each anchor is an undo step";

    editor.setCursorPosition(5 * second, false, false);
    EXPECT_TRUE(run(*view, 0x10025));
    EXPECT_EQ(editor.getCursorPosition(), 6 * second);
    // The cursor now sits on the anchor at 6 s, so the search backwards has to pass over that one
    // and reach 4 s. Both stops are regions: the two commands are not limited to labels.
    EXPECT_TRUE(run(*view, 0x10026));
    EXPECT_EQ(editor.getCursorPosition(), 4 * second);
    editor.setCursorPosition(10 * second, false, false);
    EXPECT_TRUE(run(*view, 0x10025));
    EXPECT_EQ(editor.getCursorPosition(), 10 * second) << "no anchor after the cursor";
}

TEST_F(SessionCommands, SelectionCommandsPickTheirClips)
{
    auto early = clip(0, 0, 2 * second);
    auto middle = clip(1, 2 * second, 6 * second);
    auto late = clip(0, 5 * second, 8 * second);
    auto view = makeView();
    auto& editor = view->getEditor();
    // The middle clip, 2 to 6 s, spans this cursor and so belongs neither to the clips before it
    // nor to those after it; the late one starts exactly on it and counts as after.
    editor.setCursorPosition(5 * second, false, false);
    using Clips = std::vector<MultitrackEditor::ClipPtr>;
    // The order within a selection does not matter here, so both sides are sorted before they are
    // compared.
    const auto sorted = [](Clips clips) {
        std::sort(clips.begin(), clips.end());
        return clips;
    };
    const std::pair<int, Clips> cases[] = {
        {0x10028, {early, middle, late}}, // Select All: every clip
        {0x10027, {}},
        {0x10034, {early}},               // ending at or before the cursor
        {0x10035, {late}},                // starting at or after it
        {0x10033, {middle}},              // on the current track
    };
    editor.setFocusedTrack(1);
    // Each command starts with the selection the one before it left. The clearing one therefore
    // has three clips to clear, and the later ones must replace the selection instead of adding to
    // it.
    for (const auto& [command, chosen] : cases)
    {
        SCOPED_TRACE(command);
        EXPECT_TRUE(run(*view, command));
        EXPECT_EQ(sorted(editor.getSelectedClips()), sorted(chosen));
    }
    // Listed, so that their keys reach the view, but they do nothing here.
    for (const int command : {0x1001E, 0x1002B})
    {
        EXPECT_FALSE(enabled(*view, command)) << command;
        EXPECT_FALSE(run(*view, command)) << command;
    }
    EXPECT_TRUE(session->getAnchorList().empty());
}

TEST_F(SessionCommands, ClipCommandsNeedASelectionAndPasteNeedsClips)
{
    auto only = clip(0, 0, 2 * second);
    auto view = makeView();
    auto& editor = view->getEditor();
    // The last id is Paste, which hangs on the clipboard; the other seven hang on the selection
    // and are asked again once a clip is selected.
    for (const int command : {0x10013, 0x10014, 0x10018, 0x10098, 0x10099, 0x1009A, 0x1009B, 0x10015})
        EXPECT_FALSE(enabled(*view, command)) << command;
    editor.setSelectedClips({only});
    for (const int command : {0x10013, 0x10014, 0x10018, 0x10098, 0x10099, 0x1009A, 0x1009B})
        EXPECT_TRUE(enabled(*view, command)) << command;
    EXPECT_FALSE(enabled(*view, 0x10015)) << "the clipboard is empty";
    EXPECT_TRUE(run(*view, 0x10014));
    EXPECT_TRUE(enabled(*view, 0x10015));
}

TEST_F(SessionCommands, LoopTogglesAndInsertTrackAppendsWithoutCurrentTrack)
{
    auto view = makeView();
    auto& editor = view->getEditor();
    EXPECT_FALSE(ticked(*view, 0x10064));
    EXPECT_TRUE(ticked(*view, 0x10066)) << "Stop is ticked while nothing plays";
    EXPECT_TRUE(run(*view, 0x10064));
    EXPECT_TRUE(editor.getLoopToggleState());
    EXPECT_TRUE(ticked(*view, 0x10064));
    EXPECT_TRUE(run(*view, 0x10064));
    EXPECT_FALSE(editor.getLoopToggleState());

    // No track is current, so the new one has to go to the end, at index 2 after the two from the
    // set-up.
    editor.setFocusedTrack(-1);
    EXPECT_TRUE(run(*view, 0x1009C));
    ASSERT_EQ(session->getNumTracks(), 3);
    // The default of 0 differs from the expected colour, so a track without a stored colour fails.
    EXPECT_EQ(session->getTrackAtIndex(2)->getProperty<uint32_t>(TimelineTrack::color, 0),
              juce::Colour::fromHSV(0.0f, 0.8f, 0.8f, 1.0f).getARGB());
    EXPECT_EQ(session->getUndoNames().front(), "Insert audio track");
}

// The keys come from the command table: R adds a region, L a label, the
// arrows zoom and Ctrl+D clears the selection.
TEST_F(SessionCommands, KeysFollowTheCommandTable)
{
    auto only = clip(0, 0, 30 * second);
    auto view = makeView();
    auto& editor = view->getEditor();
    editor.setCursorPosition(second, false, false);
    EXPECT_TRUE(view->keyPressed(juce::KeyPress('r')));
    EXPECT_TRUE(view->keyPressed(juce::KeyPress('l')));
    const auto anchors = session->getAnchorList();
    ASSERT_EQ(anchors.size(), 2u);
    // Both anchors lie at 1 s, so front and back reflect the order of the two key presses.
    EXPECT_EQ(anchors.front()->getType(), AnchorType::Region);
    EXPECT_EQ(anchors.back()->getType(), AnchorType::Marker);
    const auto wide = editor.getViewRange();
    EXPECT_TRUE(view->keyPressed(juce::KeyPress(juce::KeyPress::upKey)));
    EXPECT_LT(editor.getViewRange().end - editor.getViewRange().start, wide.end - wide.start);
    editor.setSelectedClips({only});
    // In JUCE the command modifier is Ctrl except on macOS, where it is the Command key; the loop
    // key further down names Ctrl itself.
    EXPECT_TRUE(view->keyPressed(juce::KeyPress('d', juce::ModifierKeys::commandModifier, 0)));
    EXPECT_TRUE(editor.getSelectedClips().empty());
    EXPECT_TRUE(view->keyPressed(juce::KeyPress(juce::KeyPress::spaceKey, juce::ModifierKeys::ctrlModifier, 0)));
    EXPECT_TRUE(editor.getLoopToggleState()) << "Ctrl+Space";
    // A key without a command must be reported as unused, so that JUCE can offer it to other
    // components.
    EXPECT_FALSE(view->keyPressed(juce::KeyPress('q')));
}

TEST_F(SessionCommands, MenusAndToolbarOfferTheSessionsCommands)
{
    auto view = makeView();
    // Owns the whole menu tree. The two pointers found in it below are valid only while it lives.
    std::unique_ptr<AbstractMenuItem> root(view->createMenu());
    std::vector<juce::String> names;
    const AbstractMenuItem* snap = nullptr;
    const AbstractMenuItem* session = nullptr;
    for (auto* top : root->children)
    {
        names.push_back(top->name);
        if (top->name == "Session")
            session = top;
        for (auto* entry : top->children)
            if (entry->name == "Snap")
                snap = entry;
    }
    EXPECT_EQ(names, (std::vector<juce::String>{"File", "Edit", "View", "Audio", "Clips", "Session", "Plug-Ins",
                                                 "Help"}));
    // Separators and submenus give 0, so the expected lists fix their positions as well as the
    // order of the commands.
    const auto commandsOf = [](const AbstractMenuItem* menu) {
        std::vector<int> ids;
        for (auto* entry : menu->children)
            ids.push_back(entry->type == AbstractMenuItem::commandItem ? entry->commandId : 0);
        return ids;
    };
    ASSERT_NE(snap, nullptr);
    EXPECT_EQ(commandsOf(snap), (std::vector<int>{0x10094, 0x10095, 0x10096, 0x10097}));
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(commandsOf(session), (std::vector<int>{0x1009C, 0x1009D, 0x1001B, 0, 0x1009E, 0x1009F}));

    const std::pair<int, int> toolbar[] = {
        {0x10000, ToolbarItem::iconButtonWithDropDown}, {0x10003, ToolbarItem::iconButton},
        {0x10008, ToolbarItem::iconButton},             {-1, ToolbarItem::separator},
        {0x10013, ToolbarItem::iconButton},             {0x10014, ToolbarItem::iconButton},
        {0x10015, ToolbarItem::iconButton},             {-1, ToolbarItem::separator},
        {0x10011, ToolbarItem::iconButtonWithDropDown}, {0x10012, ToolbarItem::iconButtonWithDropDown},
        {-1, ToolbarItem::separator},                   {0x10021, ToolbarItem::iconButton},
        {0x10068, ToolbarItem::repeatingIconButton},    {0x10062, ToolbarItem::iconButtonWithDropDown},
        {0x10064, ToolbarItem::iconButton},             {0x10066, ToolbarItem::iconButton},
        {0x10067, ToolbarItem::iconButton},             {0x10069, ToolbarItem::repeatingIconButton},
        {0x10022, ToolbarItem::iconButton}};
    const auto items = view->getToolbarItems();
    // Stops the test on a different count, as the loop below indexes the expected table by the
    // item's position.
    ASSERT_EQ(items.size(), std::size(toolbar));
    for (size_t i = 0; i < items.size(); ++i)
    {
        EXPECT_EQ(items[i].commandId, toolbar[i].first) << i;
        EXPECT_EQ(items[i].buttonType, toolbar[i].second) << i;
        // The view answers the drop-downs of Undo, Redo and Play.
        if (items[i].commandId == 0x10011 || items[i].commandId == 0x10062)
        {
            EXPECT_EQ(items[i].dropDownListener, view.get()) << i;
        }
        // Every button has a command the view lists, or one of the shell's.
        if (items[i].commandId > 0)
        {
            EXPECT_NE(commands.findDescription(items[i].commandId), nullptr) << i;
        }
    }
}

// The time format of the session (the editing setting's mode, the session's
// tempo and meter) reaches the engine and every analyser on it, of either
// source, and one added later.
TEST_F(SessionCommands, TheTimeFormatReachesTheEngineAndItsAnalysers)
{
    juce::AudioDeviceManager devices;
    // Keeps a reference to the device manager, which is therefore declared before it and outlives
    // it.
    audio::AudioIO io(devices, nullptr);
    TimeDisplay output, input, later;
    io.addAnalyzer(audio::AudioIO::AudioSource::Output, &output);
    io.addAnalyzer(audio::AudioIO::AudioSource::Input, &input);
    auto& editing = editing::properties::_gPropertiesContainer;
    // This container is global to the process, so the old mode is kept and put back at the end for
    // the tests that follow.
    const int oldMode = editing.getProperty<int>(editing_settings::timeMode, 0);
    editing.setProperty(editing_settings::timeMode, int(barBeatTick), false);
    session->setProperty(Timeline::tempo, 90.0f, false);
    session->setProperty(Timeline::meterNumerator, int32_t(3), false);
    buildShellCommands(commands);
    SessionDocumentView::standaloneCommands = &commands;
    {
        // Built here instead of by makeView(), which passes no engine. The inner scope ends the
        // view while the engine and the analysers still exist.
        SessionDocumentView view("Session", session, &io);
        view.updateSettings();
        const auto check = [](const TimeFormatSettings& f, const char* who) {
            EXPECT_EQ(f.timeMode, barBeatTick) << who;
            EXPECT_EQ(f.beatsPerMinute, 90.0) << who;
            EXPECT_EQ(f.beatsPerBar, 3) << who;
        };
        check(io.getTimeFormat(), "the engine");
        check(output.timeFormat, "an output analyser");
        check(input.timeFormat, "an input analyser");
        // No settings update follows, so the engine itself must hand the format it holds to an
        // analyser as it is added.
        io.addAnalyzer(audio::AudioIO::AudioSource::Output, &later);
        check(later.timeFormat, "an analyser added later");
        // Behind another tab the session keeps its tempo to itself until it
        // is current again.
        view.setCurrent(false);
        session->setProperty(Timeline::tempo, 150.0f, false);
        // Even an explicit update must not get through while the view is not current: the engine
        // stays at 90 although the session already says 150.
        view.updateSettings();
        check(io.getTimeFormat(), "the engine while another view is current");
        // Becoming current is enough to send the waiting tempo; no further update is called before
        // the checks.
        view.setCurrent(true);
        EXPECT_EQ(io.getTimeFormat().beatsPerMinute, 150.0);
        EXPECT_EQ(later.timeFormat.beatsPerMinute, 150.0);
    }
    // Restored after the view is gone, so that no view takes up the old mode.
    editing.setProperty(editing_settings::timeMode, oldMode, false);
    for (auto* a : {&output, &input, &later})
        io.removeAnalyzer(a);
}
} // namespace
