// The automation curves of a session in its timeline, without a window: one
// overlay per curve over its track's row with the look of its kind, kept in
// step with curves and tracks that come and go, edits under the session lock
// as named changes, and an overlay whose curve undo replaced staying inert
// until the editor re-points it.
#include "multitrack/model/tests/support/SessionFixtures.h"
#include "multitrack/views/MultitrackEditor.h"
#include "multitrack/views/SessionAutomation.h"
#include "multitrack/views/base/tests/support/GestureEditor.h"
#include "ui/tests/support/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace
{
using namespace velk;
using namespace velk::editing;
using velk::editortest::eventAt;
using velk::editortest::left;
using CurveId = TimelineTrack::AutomationCurveId;
using Point = audio::AutomationCurve::Point;

class SessionAutomation : public ::testing::Test
{
protected:
    void SetUp() override
    {
        session = std::make_shared<Timeline>();
        session->setAudioRenderFormat(sessiontest::stereoFormat());
    }

    // 974 x 644: the view is 972 pixels wide from x 1 and shows 0 ... 60 s;
    // the tracks are 72 pixels high from y 1.
    std::unique_ptr<MultitrackEditor> makeEditor()
    {
        auto editor = std::make_unique<MultitrackEditor>(nullptr, session);
        editor->setSize(974, 644);
        return editor;
    }

    // As the chooser adds a curve: one named change of the session.
    audio::AutomationCurve& addCurve(int track, CurveId id)
    {
        session->initChange(true, "Add automation curve");
        auto& curve = session->getTrackAtIndex(track)->createAutomationCurve(id);
        session->commitChange();
        return curve;
    }

    // Runs the message loop until everything posted so far has run.
    static void settle()
    {
        auto done = std::make_shared<bool>(false);
        juce::MessageManager::callAsync([done] { *done = true; });
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!*done && std::chrono::steady_clock::now() < end)
            uitest::pump(10);
        ASSERT_TRUE(*done) << "the message loop did not get to the posted call";
    }

    static int trackOf(const AutomationCurveOverlay& o) { return o.getProperty<int>(SessionCurveOverlay::trackIndex); }
    static CurveId idOf(const AutomationCurveOverlay& o) { return o.getProperty<CurveId>(SessionCurveOverlay::curveId); }
    // The host's curve overlays; the markers' overlay is there too.
    static size_t curvesInHost(const MultitrackEditor& editor)
    {
        const auto& list = editor.getOverlays();
        return size_t(std::count_if(list.begin(), list.end(),
                                    [](const auto* o) { return dynamic_cast<const AutomationCurveOverlay*>(o) != nullptr; }));
    }
    static bool inHost(const MultitrackEditor& editor, const AutomationCurveOverlay* o)
    {
        const auto& list = editor.getOverlays();
        return std::find(list.begin(), list.end(), o) != list.end();
    }

    std::shared_ptr<Timeline> session;
};

TEST_F(SessionAutomation, ASessionWithoutCurvesHasNoCurveOverlays)
{
    session->addTrack();
    session->addTrack();
    auto editor = makeEditor();
    editor->updateAutomationEditors();
    EXPECT_TRUE(editor->getAutomationOverlays().empty());
    EXPECT_EQ(curvesInHost(*editor), 0u);
}

TEST_F(SessionAutomation, EachCurveKindLiesOverItsTrackWithItsColourRangeAndText)
{
    struct Kind
    {
        CurveId id;
        juce::uint32 colour;
        float minimum, maximum;
        std::vector<std::pair<float, const char*>> texts;
    };
    const Kind kinds[] = {
        {TimelineTrack::VolumeCurve, 0xFF4682B4, -60.0f, 12.0f, {{-6.0f, "-6.0 dB"}, {12.0f, "12.0 dB"}, {-0.04f, "-0.0 dB"}}},
        {TimelineTrack::SendVolumeCurve, 0xFF20B2AA, -60.0f, 12.0f, {{-60.0f, "-60.0 dB"}, {3.25f, "3.2 dB"}}},
        {TimelineTrack::LeftRightPanCurve, 0xFFFFFF00, -1.0f, 1.0f, {{0.25f, "25.0 %"}, {-1.0f, "-100.0 %"}}},
        {TimelineTrack::BackFrontPanCurve, 0xFFFF0000, -1.0f, 1.0f, {{0.333f, "33.3 %"}, {1.0f, "100.0 %"}}},
    };
    for (const auto& kind : kinds)
    {
        SCOPED_TRACE(int(kind.id));
        SetUp();
        for (int i = 0; i < 3; ++i)
            session->addTrack();
        auto editor = makeEditor();
        auto& curve = addCurve(2, kind.id);
        settle();
        ASSERT_EQ(editor->getAutomationOverlays().size(), 1u);
        const auto& overlay = *editor->getAutomationOverlays()[0];
        EXPECT_TRUE(inHost(*editor, &overlay));
        EXPECT_EQ(trackOf(overlay), 2);
        EXPECT_EQ(idOf(overlay), kind.id);
        EXPECT_EQ(overlay.getCurve(), &curve);
        EXPECT_EQ(overlay.getBounds(), editor->getTrackRect(2));
        EXPECT_EQ(overlay.getBounds(), juce::Rectangle<int>(1, 145, 972, 72));
        EXPECT_EQ(overlay.getViewRange(), editor->getViewRange());
        EXPECT_TRUE(overlay.hoverHighlight);
        EXPECT_EQ(overlay.colour.getARGB(), kind.colour);
        EXPECT_EQ(overlay.minimum, kind.minimum);
        EXPECT_EQ(overlay.maximum, kind.maximum);
        ASSERT_TRUE(overlay.getCursorInfoGenerator());
        for (const auto& [value, text] : kind.texts)
            EXPECT_EQ(overlay.getCursorInfoGenerator()(Point{1.0, value, 0.0f, 0.0f}), juce::String(text)) << value;
    }
}

TEST_F(SessionAutomation, OverlaysFollowTheCurvesAndTracksOfTheSession)
{
    session->addTrack();
    session->addTrack();
    session->getTrackAtIndex(0)->createAutomationCurve(TimelineTrack::VolumeCurve);
    session->getTrackAtIndex(1)->createAutomationCurve(TimelineTrack::VolumeCurve);
    session->getTrackAtIndex(1)->createAutomationCurve(TimelineTrack::LeftRightPanCurve);
    // A session that comes with curves shows them from the start.
    auto editor = makeEditor();
    auto overlays = editor->getAutomationOverlays();
    ASSERT_EQ(overlays.size(), 3u);
    EXPECT_EQ(curvesInHost(*editor), 3u);
    const std::pair<int, CurveId> pairs[] = {{0, TimelineTrack::VolumeCurve},
                                             {1, TimelineTrack::VolumeCurve},
                                             {1, TimelineTrack::LeftRightPanCurve}};
    for (size_t k = 0; k < 3; ++k)
    {
        EXPECT_EQ(trackOf(*overlays[k]), pairs[k].first);
        EXPECT_EQ(idOf(*overlays[k]), pairs[k].second);
        EXPECT_EQ(overlays[k]->getBounds(), editor->getTrackRect(pairs[k].first)) << "laid out when the editor was";
    }

    // A second run makes nothing new.
    editor->updateAutomationEditors();
    EXPECT_EQ(editor->getAutomationOverlays(), overlays);
    EXPECT_EQ(curvesInHost(*editor), 3u);

    // A taller first track and another view range move and re-range them.
    session->getTrackAtIndex(0)->setProperty(TimelineTrack::trackHeight, int16_t(100), true);
    editor->setSize(800, 500);
    editor->setViewTimeRange({48000, 480000});
    for (const auto& o : overlays)
    {
        EXPECT_EQ(o->getBounds(), editor->getTrackRect(trackOf(*o)));
        EXPECT_EQ(o->getViewRange(), editor->getViewRange());
    }
    EXPECT_EQ(overlays[1]->getBounds(), juce::Rectangle<int>(1, 101, 798, 72));

    // Removing a track's last pan curve removes its overlay only.
    session->initChange(true, "Remove automation curve");
    session->getTrackAtIndex(1)->removeAutomationCurve(TimelineTrack::LeftRightPanCurve);
    session->commitChange();
    settle();
    ASSERT_EQ(editor->getAutomationOverlays().size(), 2u);
    EXPECT_EQ(editor->getAutomationOverlays()[0], overlays[0]);
    EXPECT_EQ(editor->getAutomationOverlays()[1], overlays[1]);
    EXPECT_FALSE(inHost(*editor, overlays[2].get()));

    // Deleting the first track leaves one overlay at index 0 on the former
    // second track's curve, over row 0.
    const auto second = session->getTrackAtIndex(1);
    session->removeTrackAtIndex(0, true);
    settle();
    ASSERT_EQ(editor->getAutomationOverlays().size(), 1u);
    const auto& left = *editor->getAutomationOverlays()[0];
    EXPECT_EQ(trackOf(left), 0);
    EXPECT_EQ(left.getCurve(), second->getAutomationCurve(TimelineTrack::VolumeCurve));
    EXPECT_EQ(left.getBounds(), editor->getTrackRect(0));
    EXPECT_EQ(curvesInHost(*editor), 1u);
}

// A property of the wrong type is a fault of whoever wrote it: the run
// says so instead of guessing.
TEST_F(SessionAutomation, AnOverlayWithAForeignTrackIndexRaisesTheTypeError)
{
    session->addTrack()->createAutomationCurve(TimelineTrack::VolumeCurve);
    auto editor = makeEditor();
    ASSERT_EQ(editor->getAutomationOverlays().size(), 1u);
    editor->getAutomationOverlays()[0]->setProperty(SessionCurveOverlay::trackIndex, std::string("0"), false);
    try
    {
        editor->updateAutomationEditors();
        ADD_FAILURE() << "no error";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "Variant::get: Invalid type exception.");
    }
}

// Presses on a curve, as the editor hands them on: the first press on the
// line inserts a point, a drag moves it, a double click removes it; each a
// named change, each made while the session lock is held (the mixdown
// copies the curves under it). The right button is left to the editor.
class LockProbe : public AutomationCurveOverlay::Listener
{
public:
    explicit LockProbe(Timeline& s) : session(s) {}
    void curveAboutToChange(AutomationCurveOverlay*) override
    {
        // Another thread cannot take the lock while the curve is changed.
        auto other = std::async(std::launch::async, [this] {
            if (!session.getSessionLock().try_lock())
                return false;
            session.getSessionLock().unlock();
            return true;
        });
        freeDuringChange = freeDuringChange || other.get();
        ++calls;
    }
    Timeline& session;
    bool freeDuringChange = false;
    int calls = 0;
};

TEST_F(SessionAutomation, CurveEditsAreNamedChangesMadeUnderTheSessionLock)
{
    session->addTrack();
    auto editor = makeEditor();
    auto& curve = addCurve(0, TimelineTrack::VolumeCurve);
    settle();
    ASSERT_EQ(editor->getAutomationOverlays().size(), 1u);
    LockProbe probe(*session);
    editor->getAutomationOverlays()[0]->addListener(&probe);
    // 0 dB (the default) lies 12 rows down the 72-row band, which starts at
    // y 1; x 163 is 10 s.
    auto& e = *editor;
    e.mouseDown(eventAt(e, 163.0f, 13.0f, juce::ModifierKeys(juce::ModifierKeys::rightButtonModifier), 163, 13));
    e.mouseUp(eventAt(e, 163.0f, 13.0f, juce::ModifierKeys(juce::ModifierKeys::rightButtonModifier), 163, 13));
    EXPECT_TRUE(curve.points.empty()) << "the right button inserted a point";
    EXPECT_EQ(probe.calls, 0);

    editortest::gesture(e, left(), {163, 13}, {{163, 40}, {163, 73}});
    ASSERT_EQ(curve.points.size(), 1u);
    EXPECT_NEAR(curve.points[0].position, 10.0, 0.05);
    EXPECT_FLOAT_EQ(curve.points[0].value, -60.0f) << "dragged to the band's bottom";
    EXPECT_EQ(session->getUndoNames().front(), "Insert curve point");
    // A click on the point selects it and changes nothing: no undo step.
    // A double click comes as press, release, press, double click, release;
    // it leaves exactly one step.
    const auto undos = session->getUndoNames().size();
    editortest::gesture(e, left(), {163, 72}, {});
    EXPECT_EQ(session->getUndoNames().size(), undos) << session->getUndoNames().front();
    editortest::gesture(e, left(), {163, 72}, {});
    e.mouseDown(eventAt(e, 163.0f, 72.0f, left(), 163, 72));
    e.mouseDoubleClick(eventAt(e, 163.0f, 72.0f, left(), 163, 72));
    e.mouseUp(eventAt(e, 163.0f, 72.0f, left(), 163, 72));
    EXPECT_TRUE(curve.points.empty());
    EXPECT_EQ(session->getUndoNames().size(), undos + 1);
    EXPECT_EQ(session->getUndoNames().front(), "Remove curve point");
    EXPECT_EQ(session->getChangeDepth(), 0);
    EXPECT_GE(probe.calls, 2);
    EXPECT_FALSE(probe.freeDuringChange) << "the curve changed while another thread could take the session lock";
    editor->getAutomationOverlays()[0]->removeListener(&probe);
}

// A press that a curve overlay takes is the overlay's alone: the current
// track stays. A press on the same track away from the curve makes it current.
TEST_F(SessionAutomation, APressTheCurveTakesLeavesTheCurrentTrack)
{
    session->addTrack();
    session->addTrack();
    auto editor = makeEditor();
    auto& curve = addCurve(1, TimelineTrack::VolumeCurve);
    settle();
    ASSERT_EQ(editor->getAutomationOverlays().size(), 1u);
    auto& e = *editor;
    editortest::gesture(e, left(), {100, 20}, {});
    ASSERT_EQ(e.getFocusedTrack(), 0);
    // 0 dB lies 12 rows down track 1's band, which starts at y 73.
    editortest::gesture(e, left(), {163, 85}, {});
    ASSERT_EQ(curve.points.size(), 1u) << "the curve did not take the press";
    EXPECT_EQ(e.getFocusedTrack(), 0) << "the curve's press moved the current track";
    editortest::gesture(e, left(), {400, 140}, {});
    EXPECT_EQ(curve.points.size(), 1u);
    EXPECT_EQ(e.getFocusedTrack(), 1);
}

// Undo replaces the session's tracks. Until the posted refresh re-points
// it, the overlay neither draws nor takes a press, so nothing edits a curve
// that is no longer the session's; afterwards it edits the new one.
TEST_F(SessionAutomation, AnOverlayWhoseCurveUndoReplacedIsInertUntilTheRefresh)
{
    session->addTrack();
    auto editor = makeEditor();
    addCurve(0, TimelineTrack::VolumeCurve);
    settle();
    auto& e = *editor;
    editortest::gesture(e, left(), {163, 13}, {});
    ASSERT_EQ(session->getUndoNames().front(), "Insert curve point");
    const auto overlay = editor->getAutomationOverlays().at(0);
    const auto bluePixels = [&] {
        const auto image = e.createComponentSnapshot(e.getLocalBounds(), true, 1.0f);
        int n = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                // Steel blue, also where the line's edge blends it in.
                const auto c = image.getPixelAt(x, y);
                n += c.getBlue() > c.getRed() + 40 && c.getBlue() > c.getGreen() + 20 ? 1 : 0;
            }
        return n;
    };
    ASSERT_GT(bluePixels(), 0) << "the curve is drawn";

    struct Step
    {
        const char* what;
        std::function<void()> act;
        size_t pointsAfterRefresh;
    };
    const Step steps[] = {
        {"undo of the point", [&] { session->undo(1); }, 0},
        {"undo of the curve", [&] { session->undo(1); }, size_t(-1)},
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.what);
        const auto undos = session->getUndoNames().size();
        step.act();
        // Before the refresh: no drawing, no hit, no press taken.
        EXPECT_FALSE(overlay->hitTest(162, 12));
        EXPECT_EQ(bluePixels(), 0);
        editortest::gesture(e, left(), {400, 13}, {{400, 40}});
        EXPECT_EQ(session->getChangeDepth(), 0);
        EXPECT_EQ(session->getUndoNames().size(), undos - 1) << "a press on a replaced curve made a change";
        settle();
        const auto track = session->getTrackAtIndex(0);
        if (step.pointsAfterRefresh == size_t(-1))
        {
            EXPECT_TRUE(editor->getAutomationOverlays().empty());
            continue;
        }
        ASSERT_EQ(editor->getAutomationOverlays().size(), 1u);
        EXPECT_EQ(editor->getAutomationOverlays()[0], overlay);
        EXPECT_EQ(overlay->getCurve(), track->getAutomationCurve(TimelineTrack::VolumeCurve));
        EXPECT_EQ(overlay->getCurve()->points.size(), step.pointsAfterRefresh);
        EXPECT_GT(bluePixels(), 0);
        EXPECT_TRUE(overlay->hitTest(400, 12));
    }
}
} // namespace
