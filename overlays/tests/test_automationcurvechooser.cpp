// The automation curve chooser over a least multitrack session: layout, the
// two lists, the buttons' states, one undo step per add and remove, and a
// curve erased while another thread renders it under the session's lock.

#include "overlays/AutomationCurveChooser.h"
#include "ui/themes/DarkTheme.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using velk::editing::Timeline;
using velk::editing::TimelineTrack;

namespace
{
// Flattens a model to its display names in row order, so one comparison checks both which curves a
// list holds and how they are sorted.
std::vector<juce::String> texts(const AutomationCurveChooser::Model& model)
{
    std::vector<juce::String> out;
    for (const auto& e : model.entries)
        out.push_back(e.second);
    return out;
}

// Gives a test its own session with one track, which the choosers address as index 0. The shared
// pointer to the track is taken before any edit. An undo replaces the session's track objects, so
// a test that undoes must fetch the track again before reading it.
class Chooser : public ::testing::Test
{
protected:
    Chooser()
    {
        session = std::make_shared<Timeline>();
        track = session->addTrack();
    }
    std::shared_ptr<Timeline> session;
    std::shared_ptr<TimelineTrack> track;
};

using Texts = std::vector<juce::String>;
} // namespace

TEST_F(Chooser, ChildrenSitWhereTheLayoutPutsThem)
{
    AutomationCurveChooser chooser(session, 0);
    EXPECT_EQ(chooser.getBounds(), juce::Rectangle<int>(0, 0, 600, 320));
    // The two columns mirror each other across the width of 600: 16 + 252 ends at 268, a gap of 16
    // leads to the buttons at 284, these end at 316, and another 16 leads to 332, whose column
    // ends at 584, 16 short of the edge.
    const std::pair<const char*, juce::Rectangle<int>> expected[] = {
        {"targetLabel", {16, 16, 252, 24}},   {"activeCurveLabel", {332, 16, 252, 24}},
        {"targetList", {16, 40, 252, 220}},   {"activeCurveList", {332, 40, 252, 220}},
        {"closeButton", {16, 276, 96, 28}},   {"addButton", {284, 120, 32, 28}},
        {"removeButton", {284, 172, 32, 28}},
    };
    for (const auto& [name, bounds] : expected)
    {
        // Reset for each name, so a missing child shows up as null and the assertion below stops
        // the test before the pointer is used.
        juce::Component* child = nullptr;
        for (auto* c : chooser.getChildren())
            if (c->getName() == name)
                child = c;
        ASSERT_NE(child, nullptr) << name;
        EXPECT_EQ(child->getBounds(), bounds) << name;
    }
}

TEST_F(Chooser, ListsFollowTheTrackInTableOrder)
{
    {
        AutomationCurveChooser chooser(session, 0);
        EXPECT_EQ(texts(chooser.getTargetModel()),
                  (Texts{"Volume", "Send volume", "Left to right pan", "Back to front pan"}));
        EXPECT_TRUE(chooser.getActiveModel().entries.empty());
        EXPECT_EQ(chooser.getTargetList().getSelectedRow(0), 0);
        EXPECT_TRUE(chooser.getAddButton().isEnabled());
        EXPECT_FALSE(chooser.getRemoveButton().isEnabled());

        // Row 2 is the left to right pan. Once added it leaves the target list, and the volume
        // added after it still comes out first in the active list: the order is the table's, not
        // that of the presses.
        chooser.getTargetList().selectRow(2);
        chooser.buttonClicked(&chooser.getAddButton());
        EXPECT_EQ(texts(chooser.getActiveModel()), Texts{"Left to right pan"});
        chooser.getTargetList().selectRow(0);
        chooser.buttonClicked(&chooser.getAddButton());
        EXPECT_EQ(texts(chooser.getActiveModel()), (Texts{"Volume", "Left to right pan"}));
        EXPECT_EQ(texts(chooser.getTargetModel()), (Texts{"Send volume", "Back to front pan"}));
    }
    // These two curves are made on the track itself, past the chooser, so they add no undo step.
    // With the two added above, the four targets are used up and the next chooser starts with an
    // empty target list.
    for (auto id : {TimelineTrack::SendVolumeCurve, TimelineTrack::BackFrontPanCurve})
        track->createAutomationCurve(id);
    AutomationCurveChooser full(session, 0);
    EXPECT_TRUE(full.getTargetModel().entries.empty());
    EXPECT_FALSE(full.getAddButton().isEnabled());
    EXPECT_TRUE(full.getRemoveButton().isEnabled());
    EXPECT_EQ(full.getActiveList().getSelectedRow(0), 0);
    EXPECT_EQ(full.getActiveModel().entries[0].second, "Volume");

    // No such track: empty lists and nothing to press.
    AutomationCurveChooser none(session, 3);
    EXPECT_TRUE(none.getTargetModel().entries.empty());
    EXPECT_FALSE(none.getAddButton().isEnabled());
    EXPECT_FALSE(none.getRemoveButton().isEnabled());
    none.buttonClicked(&none.getAddButton());
    // The two names come from the two presses on the first chooser. Neither the curves created
    // directly nor the press on the chooser without a track added one.
    EXPECT_TRUE(session->getUndoNames().size() == 2);
}

TEST_F(Chooser, AddAndRemoveAreOneUndoStepEachAndUndoBringsTheCurveBack)
{
    AutomationCurveChooser chooser(session, 0);
    chooser.getTargetList().selectRow(1);
    chooser.buttonClicked(&chooser.getAddButton());
    auto* send = track->getAutomationCurve(TimelineTrack::SendVolumeCurve);
    ASSERT_NE(send, nullptr);
    EXPECT_FLOAT_EQ(send->defaultValue, -60.0f);
    // Written straight into the curve, without an undo step of their own. The removal further down
    // has to record them, since its undo is expected to bring both points back.
    send->points = {{0.5, -12.0f}, {1.5, -3.0f}};
    chooser.getTargetList().selectRow(0);
    chooser.buttonClicked(&chooser.getAddButton());
    EXPECT_FLOAT_EQ(track->getAutomationCurve(TimelineTrack::VolumeCurve)->defaultValue, 0.0f);

    // Send volume was added first but stands in row 1, because volume comes before it in the
    // table.
    chooser.getActiveList().selectRow(1); // send volume
    chooser.buttonClicked(&chooser.getRemoveButton());
    EXPECT_EQ(track->getAutomationCurve(TimelineTrack::SendVolumeCurve), nullptr);
    EXPECT_EQ(session->getUndoNames(),
              (std::list<std::string>{"Remove automation curve", "Add automation curve", "Add automation curve"}));
    ASSERT_TRUE(session->undo(1));
    // Undo puts new track objects in place.
    track = session->getTrack(0);
    // The old pointer belonged to a curve that has since been removed, so it is looked up again on
    // the new track object.
    send = track->getAutomationCurve(TimelineTrack::SendVolumeCurve);
    ASSERT_NE(send, nullptr);
    ASSERT_EQ(send->points.size(), 2u);
    EXPECT_FLOAT_EQ(send->points[1].value, -3.0f);
    // Two steps back take away both additions. The single redo then replays the older one, which
    // is send volume and not volume.
    ASSERT_TRUE(session->undo(2));
    EXPECT_TRUE(session->getTrack(0)->getAutomationCurveIds().empty());
    ASSERT_TRUE(session->redo(1));
    EXPECT_EQ(session->getTrack(0)->getAutomationCurveIds(), std::set<TimelineTrack::AutomationCurveId>{TimelineTrack::SendVolumeCurve});
}

TEST_F(Chooser, TheSelectedRowIsFilledWithTheThemeHighlight)
{
    velk::DarkTheme theme(velk::localization::English);
    AutomationCurveChooser chooser(session, 0);
    chooser.setLookAndFeel(&theme);
    const juce::Image image = chooser.createComponentSnapshot(chooser.getLocalBounds(), true, 1.0f);
    // Read while the theme is still set: findColour falls back on the component's look and feel,
    // so after the reset it could answer with another colour than the one painted.
    const juce::Colour highlight = chooser.findColour(0x2001002);
    chooser.setLookAndFeel(nullptr);
    // The list starts at x 16, y 40 and ends at x 268, so this pixel lies two rows below its top
    // edge. One row height further down is row 1, which is not selected.
    EXPECT_EQ(image.getPixelAt(250, 42), highlight); // row 0, right of its text
    EXPECT_NE(image.getPixelAt(250, 42 + chooser.getTargetList().getRowHeight()), highlight);
}

TEST_F(Chooser, CurvesAreErasedUnderTheLockTheirReadersHold)
{
    track->createAutomationCurve(TimelineTrack::VolumeCurve).points = {{0.0, 0.0f}, {1.0, 1.0f}};
    AutomationCurveChooser chooser(session, 0);
    std::atomic<bool> stop{false};
    std::atomic<int> renders{0};
    std::thread reader([&] {
        while (!stop)
        {
            // Taken anew on each pass and held until the rendering is done. The curve pointer must
            // not be kept beyond this scope, because the main thread may erase the curve as soon
            // as the lock is free.
            const std::lock_guard lock(session->getSessionLock());
            // Null between a remove and the following add, which is a normal state here and merely
            // skips the pass.
            if (auto* curve = track->getAutomationCurve(TimelineTrack::VolumeCurve))
            {
                const auto block = curve->generateCurve(1, 256, 0.0, 1.0);
                if (block.getNumOfSamples() == 256)
                    ++renders;
            }
        }
    });
    for (int i = 0; i < 200; ++i)
    {
        // Volume is the one active curve, so row 0 removes it. It is also first in table order, so
        // row 0 of the target list brings it back and each round starts from the same state.
        chooser.getActiveList().selectRow(0);
        chooser.buttonClicked(&chooser.getRemoveButton());
        chooser.getTargetList().selectRow(0);
        chooser.buttonClicked(&chooser.getAddButton());
        // The new curve is already visible to the reader, so its points may be replaced only under
        // the lock. It is taken after the presses and released at the end of the round.
        const std::lock_guard lock(session->getSessionLock());
        track->getAutomationCurve(TimelineTrack::VolumeCurve)->points = {{0.0, 0.0f}, {1.0, 1.0f}};
    }
    // The reader may not have seen a curve during the rounds. Waiting here, before the stop flag
    // is set, keeps the last expectation from depending on thread scheduling.
    while (renders.load() == 0) // the curve exists now: the reader gets to it
        std::this_thread::yield();
    // Must come before the join, since the reader's loop ends on this flag alone.
    stop = true;
    reader.join();
    // 200 rounds of one remove and one add; the history has to keep them all.
    EXPECT_EQ(session->getUndoNames().size(), 400u);
    EXPECT_GT(renders.load(), 0);
}
