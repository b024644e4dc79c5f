// The gesture frame of the editor base with a small derived editor: the
// drag threshold, the kinds of gesture, the click inside a selection, the
// middle-button pan, the wheel, the context menu, snapping, centring,
// extending the selection and the cursor blink.
#include "support/GestureEditor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace velk;
using namespace velk::editortest;
using Range = BaseViewRange::TimeRange;
using Calls = std::vector<std::string>;

class Gestures : public ::testing::Test
{
protected:
    Gestures() : editor(cliptest::makeClip(cliptest::testSignal(1, 100000), 48000.0))
    {
        editor.setBounds(0, 0, 1000, 200);
        editor.setViewBounds({0, 0, 1000, 200});
        editor.setViewTimeRange({0, 10000}); // 10 samples a pixel
    }
    GestureEditor editor;
};

TEST_F(Gestures, NothingHappensBeforeTheMouseHasMovedFivePixels)
{
    struct Case
    {
        int gesture;
        Calls expected;
    };
    const std::vector<Case> cases{
        {BaseEditor::SelectionGesture,
         {"probe", "storeSelection", "beginSelection 100 50", "updateSelection 104 53", "endSelection 104 53"}},
        {BaseEditor::ZoomGesture, {"probe", "beginZoom 100 50", "updateZoom 104 53", "endZoom 104 53"}},
        {BaseEditor::DragDropGesture, {"probe", "updateDragDrop 104 53", "dragDropEdit 0 0 1040"}},
        {BaseEditor::NoGesture, {"probe"}}};
    for (const Case& c : cases)
    {
        editor.calls.clear();
        editor.setCursorPosition(0, false, false);
        editor.nextGesture = c.gesture;
        // 4.2 and 4.5 pixels away: below the threshold; then 5 pixels.
        gesture(editor, left(), {100, 50}, {{103, 53}, {104, 52}, {104, 53}});
        EXPECT_EQ(editor.calls, c.expected) << "gesture " << c.gesture;
        EXPECT_EQ(editor.getUIState(), BaseEditor::NoGesture);
        // The drag-and-drop drag moves the cursor, once the gesture has started.
        EXPECT_EQ(editor.getCursorPosition(), c.gesture == BaseEditor::DragDropGesture ? 1040 : 0);
    }
}

TEST_F(Gestures, AClickInsideTheSelectionCollapsesItAndADragDropsIt)
{
    editor.nextGesture = BaseEditor::DragDropGesture;
    struct Case
    {
        int releaseX;
        long long selected, cursor;
        int edits;
    };
    // A release where the press was, or a jitter below the drag threshold,
    // is a click: the selection collapses to the release position.
    for (const Case& c : {Case{150, 1500, 1500, 0}, Case{152, 1520, 1520, 0}})
    {
        editor.calls.clear();
        editor.setSelection(Selection::fromTimeRange(500, 2000));
        gesture(editor, left(), {150, 20}, {{c.releaseX, 20}});
        EXPECT_EQ(editor.getSelection().timeRange, types::Range<long long>(c.selected, c.selected));
        EXPECT_TRUE(editor.getSelection().hasTimeRange);
        EXPECT_EQ(editor.getCursorPosition(), c.cursor);
        EXPECT_EQ(editor.count("dragDropEdit"), c.edits);
    }

    // A drag: the selection as it was at the press is dropped at the release;
    // the cursor follows outside the selection and goes to its start inside.
    editor.calls.clear();
    editor.setSelection(Selection::fromTimeRange(500, 2000));
    editor.mouseDown(eventAt(editor, 100, 20, left(), 100, 20));
    editor.mouseDrag(eventAt(editor, 120, 20, left(), 100, 20));
    EXPECT_EQ(editor.getCursorPosition(), 500) << "inside the selection: its start";
    editor.mouseDrag(eventAt(editor, 120, 20, left(juce::ModifierKeys::altModifier), 100, 20));
    EXPECT_EQ(editor.getCursorPosition(), 1200) << "with a modifier: the mouse position";
    editor.mouseDrag(eventAt(editor, 300, 20, left(), 100, 20));
    EXPECT_EQ(editor.getCursorPosition(), 3000);
    editor.mouseUp(eventAt(editor, 300, 20, left(), 100, 20));
    EXPECT_EQ(editor.calls.back(), "dragDropEdit 500 2000 3000");
}

TEST_F(Gestures, TheRightButtonOpensTheContextMenuAndStartsNoGesture)
{
    editor.nextGesture = BaseEditor::SelectionGesture;
    const juce::ModifierKeys right(juce::ModifierKeys::rightButtonModifier);
    gesture(editor, right, {200, 40}, {{260, 40}});
    EXPECT_EQ(editor.calls, (Calls{"contextMenu 260 40"}));
    EXPECT_EQ(editor.getUIState(), BaseEditor::NoGesture);

    // Ctrl is the command key here: a left gesture with it completes, and
    // no menu opens.
    editor.calls.clear();
    gesture(editor, left(juce::ModifierKeys::ctrlModifier), {200, 40}, {{260, 40}});
    EXPECT_EQ(editor.calls, (Calls{"probe", "storeSelection", "beginSelection 200 40", "updateSelection 260 40",
                                   "endSelection 260 40"}));
}

TEST_F(Gestures, TheMiddleButtonPans)
{
    editor.setViewTimeRange({20000, 30000});
    editor.nextGesture = BaseEditor::SelectionGesture;
    const juce::ModifierKeys middle(juce::ModifierKeys::middleButtonModifier);
    editor.mouseDown(eventAt(editor, 500, 50, middle, 500, 50));
    editor.mouseDrag(eventAt(editor, 600, 50, middle, 500, 50));
    EXPECT_EQ(editor.getViewRange(), Range(19000, 29000)) << "dragging right brings earlier positions in";
    editor.mouseDrag(eventAt(editor, 550, 50, middle, 500, 50));
    EXPECT_EQ(editor.getViewRange(), Range(19500, 29500));
    editor.mouseUp(eventAt(editor, 550, 50, middle, 500, 50));
    EXPECT_TRUE(editor.calls.empty()) << "a middle press starts no gesture";
}

TEST_F(Gestures, TheWheelZoomsByPowersOfEightAndScrollsWithShift)
{
    editor.setViewTimeRange({40000, 48000});
    editor.setCursorPosition(44000, false, false);
    const auto wheel = [&](float delta, juce::ModifierKeys mods) {
        juce::MouseWheelDetails details{};
        details.deltaY = delta;
        editor.mouseWheelMove(eventAt(editor, 10, 10, mods, 10, 10), details);
    };
    struct Case
    {
        float delta;
        int mods;
        Range view;
    };
    for (const Case& c : {Case{1.0f, 0, {43500, 44500}},                              // 2^-3: an eighth
                          Case{-1.0f / 3.0f, 0, {43000, 45000}},                      // 2^1: twice
                          Case{0.5f, juce::ModifierKeys::shiftModifier, {43100, 45100}},  // 5 % of 2000
                          Case{-1.0f, juce::ModifierKeys::shiftModifier, {42900, 44900}}}) // 10 % back
    {
        wheel(c.delta, juce::ModifierKeys(c.mods));
        EXPECT_EQ(editor.getViewRange(), c.view) << c.delta;
    }
    EXPECT_EQ(editor.viewsStored, 4) << "every new wheel movement stores the view";

    // Zooming in without end stops at 4 samples.
    for (int i = 0; i < 12; ++i)
        wheel(1.0f, {});
    EXPECT_EQ(editor.getViewRange().end - editor.getViewRange().start, 4);
    editor.zoomHorizontally(44000, 1e-6f);
    EXPECT_EQ(editor.getViewRange().end - editor.getViewRange().start, 4);
}

TEST_F(Gestures, SnappingToViewEdgesAndAnchors)
{
    editor.clip->addAnchor(Anchor::create(AnchorType::Marker, 20), false);
    editor.clip->addAnchor(Anchor::create(AnchorType::Marker, 5000), false);
    editor.clip->addAnchor(Anchor::create(AnchorType::Region, 7000, 1000), false);
    struct Case
    {
        long long position, length, snapped;
    };
    for (const Case& c : {Case{30, 0, 0},         // the left edge wins over the nearer anchor
                          Case{9960, 0, 10000},   // the right edge
                          Case{5030, 0, 5000},    // 3 pixels from an anchor
                          Case{5050, 0, 5050},    // 5 pixels: too far
                          Case{4960, 0, 5000},
                          Case{6020, 1000, 6000}, // the end snaps onto the region's start
                          Case{7960, 0, 8000}})   // a region's end
        EXPECT_EQ(editor.snapPosition(c.position, c.length), c.snapped) << c.position << " " << c.length;

    long long at = 0;
    auto nearest = editor.findNearestAnchor(3000, at);
    EXPECT_EQ(at, 5000);
    ASSERT_NE(nearest, nullptr);
    EXPECT_EQ(nearest->getPosition(), 5000);
    nearest = editor.findNearestAnchor(2510, at); // equally far from 20 and 5000: the earlier
    EXPECT_EQ(at, 20);

    editor.clip->clearAnchors({AnchorType::Marker, AnchorType::Region});
    EXPECT_EQ(editor.findNearestAnchor(3000, at), nullptr);
    EXPECT_EQ(at, std::numeric_limits<long long>::min());
    EXPECT_EQ(editor.snapPosition(3000, 10), 3000);
}

TEST_F(Gestures, CentringKeepsTheWidthInsideTheContent)
{
    for (const auto& [position, view] : std::vector<std::pair<long long, Range>>{
             {50000, {45000, 55000}}, {99000, {90000, 100000}}, {100, {0, 10000}}})
    {
        editor.centerViewAround(position);
        EXPECT_EQ(editor.getViewRange(), view) << position;
    }
}

TEST_F(Gestures, ExtendingTheSelectionKeepsTheFarEnd)
{
    struct Case
    {
        Selection before;
        long long cursor, to;
        types::Range<long long> after;
    };
    for (const Case& c : {Case{Selection(), 1000, 400, {400, 1000}},
                          Case{Selection::fromTimeRange(1000, 2000), 2000, 3000, {1000, 3000}},
                          Case{Selection::fromTimeRange(1000, 2000), 1000, 500, {500, 2000}},
                          Case{Selection::fromTimeRange(1000, 2000), 1500, 200000, {1500, 100000}}})
    {
        editor.setSelection(c.before);
        editor.setCursorPosition(c.cursor, false, false);
        editor.modifySelectionToPosition(c.to);
        EXPECT_EQ(editor.getSelection().timeRange, c.after) << c.to;
        EXPECT_EQ(editor.getCursorPosition(), std::min<long long>(c.to, 100000));
    }
}

TEST_F(Gestures, TheCursorBlinksEveryHalfSecondWhenNothingPlays)
{
    ASSERT_TRUE(editor.isCursorVisible());
    editor.timerCallback(); // the first tick is more than 500 ms after time 0
    EXPECT_FALSE(editor.isCursorVisible());
    editor.timerCallback();
    EXPECT_FALSE(editor.isCursorVisible()) << "within 500 ms nothing toggles";
}

TEST(EditorCursors, AreDrawnFromImageData)
{
    const std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' width='24' height='24'>"
                            "<rect x='2' y='2' width='20' height='20' fill='white'/></svg>";
    const auto cursor = BaseEditor::createCursor(svg.data(), svg.size(), {12, 12});
    EXPECT_NE(cursor, juce::MouseCursor(juce::MouseCursor::NormalCursor));
    const std::string garbage = "not an image";
    (void)BaseEditor::createCursor(garbage.data(), garbage.size(), {0, 0}); // an empty cursor, no crash
}
} // namespace
