// The automation curve overlay over a stand-alone waveform view: inserting,
// moving, snapping, bending and removing points with their undo names, the
// hover option, the value text's place, the drawn curve and points, and an
// owner that replaces the curve or a press that repeats the selection.

#include "overlays/AutomationCurveOverlay.h"
#include "multitrack/views/base/tests/support/GestureEditor.h"
#include "overlays/WaveformOverlayHost.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace velk;
using velk::editortest::eventAt;
using velk::editortest::left;
using Point = audio::AutomationCurve::Point;

namespace
{
// An undo list over one curve's points.
class CurveDocument : public ChangeManager
{
public:
    // The undo state is the point list alone. The curve's default value is not part of it, so an
    // undo leaves that as it is. The reader below must ask for the same vector type that is stored
    // here.
    Variant getContentAsVariant() override { return Variant(curve.points); }
    void setContentFromVariant(const Variant& v) override { curve.points = v.getReference<std::vector<Point>>(); }
    audio::AutomationCurve curve;
};

// Keeps the notifications in the order they arrive, so a test can check that a whole gesture
// yields one "about" followed by one "changed", however many drag events it had.
class Recorder : public AutomationCurveOverlay::Listener
{
public:
    void curveAboutToChange(AutomationCurveOverlay*) override { calls.push_back("about"); }
    void curveChanged(AutomationCurveOverlay*) override { calls.push_back("changed"); }
    std::vector<std::string> calls;
};

// 1000 x 200 pixels over one second at 48 kHz: 48 samples a pixel; values 0
// to 2 over 200 rows (row 100 is 1.0, the default).
class CurveOverlay : public ::testing::Test
{
protected:
    // Members are initialised in the order of their declaration: the document and the host come
    // before the overlay, which takes the addresses of both.
    CurveOverlay() : host(nullptr, {0, 48000}), overlay(&host, &doc, &doc.curve, 48000.0)
    {
        doc.curve.defaultValue = 1.0f;
        overlay.minimum = 0.0f;
        overlay.maximum = 2.0f;
        host.addOverlay(&overlay);
        host.setSize(1000, 200);
        overlay.setViewTimeRange(host.getViewRange());
        overlay.addListener(&recorder);
    }
    // The overlay is declared after the host and therefore destroyed first, so it has to be taken
    // out while both still exist.
    ~CurveOverlay() override { host.removeOverlay(&overlay); }

    // Replaces the list behind the overlay's back: no undo step, no notification, and the
    // overlay's selected index stays what it was.
    void points(std::initializer_list<Point> list) { doc.curve.points = list; }
    void press(int x, int y, int mods = 0) { host.mouseDown(eventAt(host, float(x), float(y), left(mods), float(x), float(y))); }
    void drag(int x, int y, int mods = 0) { host.mouseDrag(eventAt(host, float(x), float(y), left(mods), 0, 0)); }
    void release(int x, int y) { host.mouseUp(eventAt(host, float(x), float(y), left(), 0, 0)); }
    void doubleClick(int x, int y) { host.mouseDoubleClick(eventAt(host, float(x), float(y), left(), float(x), float(y))); }
    void move(int x, int y) { host.mouseMove(eventAt(host, float(x), float(y), {}, float(x), float(y))); }
    std::list<std::string> undoNames() const { return doc.getUndoNames(); }
    juce::Image snapshot() { return host.createComponentSnapshot(host.getLocalBounds(), true, 1.0f); }
    // Maps a value to its row for the range 0 to 2 over 200 pixels: 0.5 gives row 150, 1.5 gives
    // row 50. It holds only as long as a test keeps the fixture's size and limits.
    static int yOf(float v) { return int(200.0f - 100.0f * v); }

    CurveDocument doc;
    WaveformOverlayHost host;
    AutomationCurveOverlay overlay;
    Recorder recorder;
};

using Names = std::list<std::string>;
} // namespace

TEST_F(CurveOverlay, APressOnTheLineInsertsAPointAndDragsItAsOneChange)
{
    points({{0.2, 0.5f}, {0.8, 0.5f}});
    // Both points have the value 0.5, so the line between them is flat at row 150. The press at x
    // 500 meets it midway, and the new point goes between the two as index 1.
    press(500, yOf(0.5f));
    ASSERT_EQ(doc.curve.points.size(), 3u);
    EXPECT_EQ(overlay.getSelectedIndex(), 1);
    EXPECT_DOUBLE_EQ(doc.curve.points[1].position, 0.5);
    EXPECT_FLOAT_EQ(doc.curve.points[1].value, 0.5f);
    // The point follows to 520 / 1000 = 0.52 s and (200 - 60) / 100 = 1.4. The drag belongs to the
    // insertion, so the history must show no separate move.
    drag(520, 60);
    release(520, 60);
    EXPECT_DOUBLE_EQ(doc.curve.points[1].position, 0.52);
    EXPECT_FLOAT_EQ(doc.curve.points[1].value, 1.4f);
    EXPECT_FLOAT_EQ(doc.curve.points[1].inBend, 0.0f);
    EXPECT_FLOAT_EQ(doc.curve.points[1].outBend, 0.0f);
    EXPECT_EQ(undoNames(), Names{"Insert curve point"});
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"about", "changed"}));
    // Undo takes the inserted point away again.
    ASSERT_TRUE(doc.undo(1));
    EXPECT_EQ(doc.curve.points.size(), 2u);
    // Away from the line and the points nothing is hit.
    EXPECT_FALSE(overlay.hitTest(500, yOf(0.5f) + 6));
    // After the undo the line is flat at row 150 again. Four pixels off still counts as a hit and
    // six does not, so the reach lies between them.
    EXPECT_TRUE(overlay.hitTest(500, yOf(0.5f) + 4));
}

TEST_F(CurveOverlay, AMovedPointStopsAtItsNeighboursAndAtTheViewEdges)
{
    struct Case
    {
        int index;
        int toX;
        double expected;
    };
    // An inner point is held between its neighbours at 0.2 and 0.8. The first and last points have
    // a neighbour on one side only, so the other limit is the edge of the view, 0 or 1 second. The
    // last case lies inside the limits and is taken as it is.
    const Case cases[] = {
        {1, 900, 0.8}, {1, -50, 0.2}, {0, -100, 0.0}, {2, 1200, 1.0}, {1, 600, 0.6},
    };
    for (const Case& c : cases)
    {
        points({{0.2, 0.5f}, {0.5, 0.5f}, {0.8, 0.5f}});
        doc.clearHistory();
        // The press must land on the point itself; beside it, on the line, it would insert a new
        // one and the history would read differently.
        const int x = int(doc.curve.points[size_t(c.index)].position * 1000.0);
        press(x, yOf(0.5f));
        drag(c.toX, yOf(0.5f));
        release(c.toX, yOf(0.5f));
        EXPECT_DOUBLE_EQ(doc.curve.points[size_t(c.index)].position, c.expected) << c.index << " to " << c.toX;
        EXPECT_EQ(undoNames(), Names{"Move curve point"});
    }
}

TEST_F(CurveOverlay, ValuesSnapToTheDefaultWithinFivePixelsUnlessAltIsHeld)
{
    struct Case
    {
        int y;
        int mods;
        float expected;
    };
    // The default 1.0 lies on row 100. Rows 96 to 105 are within five pixels and snap; row 106
    // gives (200 - 106) / 100 = 0.94. With Alt, row 104 keeps its own 0.96. Rows outside the view
    // are limited: -40 would be 2.4 and becomes 2, 260 would be -0.6 and becomes 0.
    const Case cases[] = {
        {104, 0, 1.0f}, {96, 0, 1.0f}, {105, 0, 1.0f}, {106, 0, 0.94f},
        {104, juce::ModifierKeys::altModifier, 0.96f}, {-40, 0, 2.0f}, {260, 0, 0.0f},
    };
    for (const Case& c : cases)
    {
        points({{0.5, 0.5f}});
        press(500, yOf(0.5f));
        drag(500, c.y, c.mods);
        release(500, c.y);
        EXPECT_FLOAT_EQ(doc.curve.points[0].value, c.expected) << "y " << c.y;
    }
}

TEST_F(CurveOverlay, HandlesBendTheSegmentsByAUnitPerHundredPixels)
{
    points({{0.5, 0.5f}});
    const int x = 500, y = yOf(0.5f);
    press(x, y); // selects the point: its handles appear
    release(x, y);
    AutomationCurveOverlay::HandleType type = AutomationCurveOverlay::PointHandle;
    // Handles are looked up 12 pixels to either side, inside the squares that reach from 5 to 15
    // pixels from the point while the bend is 0.
    EXPECT_EQ(overlay.findPointIndex({x + 12, y}, type), 0);
    EXPECT_EQ(type, AutomationCurveOverlay::RightHandle);
    EXPECT_EQ(overlay.findPointIndex({x - 12, y}, type), 0);
    EXPECT_EQ(type, AutomationCurveOverlay::LeftHandle);

    press(x + 12, y);
    drag(x + 12 + 30, y);
    // Thirty pixels give 0.295 and not 0.30: the mapping is half a pixel short of the distance
    // dragged, as it is for the left handle below, where 50 pixels give 0.495.
    EXPECT_NEAR(doc.curve.points[0].outBend, 0.295f, 1e-6);
    drag(x + 12 + 30 + 100, y);
    EXPECT_FLOAT_EQ(doc.curve.points[0].outBend, 1.0f); // clamped
    // Still the same gesture. Coming back from beyond the upper limit and passing the point to the
    // left ends at 0, so the bend follows the mouse position and does not go negative.
    drag(x - 40, y);
    EXPECT_FLOAT_EQ(doc.curve.points[0].outBend, 0.0f);
    release(x - 40, y);
    // The right handle now sits 100 px further right per unit.
    doc.curve.points[0].outBend = 0.5f;
    // A bend of 0.5 moves the right square by 50 pixels, from 505 to 555. The left one depends on
    // the other bend, which is still 0, and stays at 485.
    EXPECT_EQ(overlay.getHandleRect(doc.curve.points[0], AutomationCurveOverlay::RightHandle),
              juce::Rectangle<int>(x + 5 + 50, y - 5, 10, 10));
    EXPECT_EQ(overlay.getHandleRect(doc.curve.points[0], AutomationCurveOverlay::LeftHandle),
              juce::Rectangle<int>(x - 15, y - 5, 10, 10));

    press(x - 12, y);
    // The left handle is mirrored: moving away from the point, here to the left, increases the
    // bend.
    drag(x - 12 - 50, y);
    release(x - 12 - 50, y);
    EXPECT_NEAR(doc.curve.points[0].inBend, 0.495f, 1e-6);
    // Only the selected point has handles.
    points({{0.5, 0.5f}, {0.7, 0.5f}});
    // Index 0 is still selected after the list was replaced. The position is 12 pixels right of
    // the second point, where a handle would be if that point were the selected one.
    EXPECT_EQ(overlay.findPointIndex({712, y}, type), -1);
}

TEST_F(CurveOverlay, ADoubleClickRemovesAPointButNotAHandle)
{
    points({{0.3, 0.5f}, {0.6, 0.5f}});
    // Selects the second point, so that its right handle exists at 612 for the double click. The
    // history and the recorded calls are then cleared, which leaves only what the double clicks
    // do.
    press(600, yOf(0.5f));
    release(600, yOf(0.5f));
    doc.clearHistory();
    recorder.calls.clear();
    doubleClick(612, yOf(0.5f)); // the right handle
    EXPECT_EQ(doc.curve.points.size(), 2u);
    EXPECT_TRUE(undoNames().empty());
    // Removing the selected point must also drop the selection; index 1 would lie beyond the one
    // point that is left.
    doubleClick(600, yOf(0.5f));
    ASSERT_EQ(doc.curve.points.size(), 1u);
    EXPECT_DOUBLE_EQ(doc.curve.points[0].position, 0.3);
    EXPECT_EQ(overlay.getSelectedIndex(), -1);
    EXPECT_EQ(undoNames(), Names{"Remove curve point"});
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"about", "changed"}));
}

TEST_F(CurveOverlay, WithTheHoverOptionTheCurveIsThinAndBareUntilTheMouseComesNear)
{
    points({{0.5, 0.5f}});
    overlay.hoverHighlight = true;
    move(300, 20);
    EXPECT_FALSE(overlay.isHighlighted());
    const juce::Colour steel(0xFF4682B4);
    juce::Image image = snapshot();
    // No point square; a line about 1 px thin.
    EXPECT_NE(image.getPixelAt(503, yOf(0.5f) - 4), steel);
    int rows = 0;
    // Counts the rows of column 300 that are bright enough to belong to the line at row 150. Two
    // are allowed, because a line of one pixel may be smoothed over two neighbouring rows.
    for (int y = 140; y < 160; ++y)
        rows += image.getPixelAt(300, y).getGreen() > 0x60 ? 1 : 0;
    EXPECT_LE(rows, 2);
    // Four pixels above the line is near enough to highlight it. The same pixel that was bare
    // before must now show the point's square.
    move(300, yOf(0.5f) - 4);
    EXPECT_TRUE(overlay.isHighlighted());
    image = snapshot();
    EXPECT_EQ(image.getPixelAt(503, yOf(0.5f) - 4), steel);
}

TEST_F(CurveOverlay, TheValueTextSitsAboveLowPointsBelowHighOnesAndInsideTheLeftEdge)
{
    struct Case
    {
        double time;
        float value;
        int expectedX, expectedY;
    };
    // The box is 40 wide and centred on the point, hence the 20. At row 150 its top is 150 - 5 -
    // 18 = 127, at row 50 it is 50 + 5 + 20 = 75. At x 2 the centred box would start at -18 and is
    // moved to 0; at x 999 it would end at 1019 and is moved to 960.
    const Case cases[] = {
        {0.5, 0.5f, 500 - 20, yOf(0.5f) - 5 - 18},
        {0.5, 1.5f, 500 - 20, yOf(1.5f) + 5 + 20},
        {0.002, 0.5f, 0, yOf(0.5f) - 5 - 18},
        {0.999, 1.5f, 1000 - 40, yOf(1.5f) + 5 + 20},
    };
    for (const Case& c : cases)
    {
        points({{c.time, c.value}});
        const int x = int(c.time * 1000.0);
        press(x, yOf(c.value));
        const auto box = overlay.valueTextBox(40);
        release(x, yOf(c.value));
        EXPECT_EQ(box, juce::Rectangle<int>(c.expectedX, c.expectedY, 40, 14)) << c.time << " " << c.value;
    }
}

TEST_F(CurveOverlay, TheCurveIsDrawnOnItsRowsAndTheSelectedPointIsOutlinedInWhite)
{
    const juce::Colour steel(0xFF4682B4);
    for (float bend : {0.0f, 0.5f, 1.0f})
    {
        SCOPED_TRACE(bend);
        // Only the bends that face each other vary, the first point's outgoing and the second's
        // incoming one, so the single segment between them changes shape.
        points({{0.1, 0.2f, 0.0f, bend}, {0.9, 1.8f, bend, 0.0f}});
        // A thousand values over one second make one value a pixel column, so the index into them
        // is the x to look at.
        const audio::Signal32 values = doc.curve.generateCurve(1, 1000, 0.0, 1.0);
        const juce::Image image = snapshot();
        // Starts and stops 20 pixels away from the points at 100 and 900, whose squares would
        // otherwise be taken for the line.
        for (int x = 120; x < 880; x += 7)
        {
            const int row = int(200.0f - 100.0f * values.getReadPointer(0)[x]);
            bool found = false;
            for (int y = row - 1; y <= row + 1 && !found; ++y)
            {
                const auto p = image.getPixelAt(x, y);
                // Accepts shades around the line's colour, whose red is 0x46 and blue 0xB4, since
                // smoothing mixes it with the background. One row either way is allowed for the
                // rounding of the expected row.
                found = p.getBlue() > 0x80 && p.getRed() < 0x60;
            }
            EXPECT_TRUE(found) << "column " << x << " row " << row;
        }
        (void)steel;
    }
    points({{0.5, 1.5f}});
    press(500, yOf(1.5f));
    release(500, yOf(1.5f));
    const juce::Image image = snapshot();
    const int y = yOf(1.5f);
    // The outline runs from 494 to 505 and from y - 6 to y + 5: twelve pixels, an even number, so
    // the square reaches one pixel further to the left and top.
    for (auto [px, py] : {std::pair{494, y}, {505, y}, {500, y - 6}, {500, y + 5}})
        EXPECT_EQ(image.getPixelAt(px, py), juce::Colours::white) << px << "," << py;
    EXPECT_EQ(image.getPixelAt(497, y - 3), steel);
}

TEST_F(CurveOverlay, AReplacedCurveLeavesNoStaleSelection)
{
    points({{0.2, 0.5f}, {0.5, 0.5f}, {0.8, 0.5f}});
    press(800, yOf(0.5f));
    release(800, yOf(0.5f));
    ASSERT_EQ(overlay.getSelectedIndex(), 2);
    // The owner replaces the curve by a shorter one (a preset, a settings undo).
    audio::AutomationCurve other;
    other.defaultValue = 1.0f;
    other.points = {{0.5, 0.5f}};
    overlay.setCurve(&other);
    // A drag without a new press, as when the owner swaps the curve while the button is held. The
    // selection was index 2 and the new list has one point, so nothing may be moved or read at the
    // old index.
    host.mouseDrag(eventAt(host, 700, 60, left(), 800, 150));
    host.mouseUp(eventAt(host, 700, 60, left(), 800, 150));
    EXPECT_EQ(other.points.size(), 1u);
    EXPECT_DOUBLE_EQ(other.points[0].position, 0.5);
    AutomationCurveOverlay::HandleType type = AutomationCurveOverlay::PointHandle;
    EXPECT_EQ(overlay.findPointIndex({812, yOf(0.5f)}, type), -1);
    (void)snapshot(); // paints without touching the missing point
    // The same happens when the owner shortens the list in place.
    overlay.setCurve(&doc.curve);
    doc.curve.points.resize(1);
    host.mouseDrag(eventAt(host, 100, 60, left(), 800, 150));
    EXPECT_DOUBLE_EQ(doc.curve.points[0].position, 0.2);
    (void)snapshot();
}

TEST_F(CurveOverlay, ASecondPressOnTheSelectedPointRecordsItsMoveWithNewLimits)
{
    points({{0.2, 0.5f}, {0.5, 0.5f}, {0.8, 0.5f}});
    press(500, yOf(0.5f));
    release(500, yOf(0.5f));
    doc.clearHistory();
    recorder.calls.clear();
    // The neighbour moved meanwhile (an edit elsewhere).
    doc.curve.points[2].position = 0.9;
    // The point is already selected, so this press changes no selection. It must nevertheless
    // record the state before the move and take the limits afresh: the drag aims at 0.95 and has
    // to stop at 0.9, not at the neighbour's earlier 0.8.
    press(500, yOf(0.5f));
    drag(950, yOf(0.5f));
    release(950, yOf(0.5f));
    EXPECT_DOUBLE_EQ(doc.curve.points[1].position, 0.9);
    EXPECT_EQ(undoNames(), Names{"Move curve point"});
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"about", "changed"}));
    ASSERT_TRUE(doc.undo(1));
    EXPECT_DOUBLE_EQ(doc.curve.points[1].position, 0.5);
}

TEST_F(CurveOverlay, WithoutAnUndoListEditsApplyAndListenersAreToldAllTheSame)
{
    AutomationCurveOverlay bare(&host, nullptr, &doc.curve, 48000.0);
    // The two overlays change places so that the host's events reach the one without an undo list.
    host.removeOverlay(&overlay);
    host.addOverlay(&bare);
    bare.minimum = 0.0f;
    bare.maximum = 2.0f;
    bare.setViewTimeRange(host.getViewRange());
    bare.addListener(&recorder);
    points({{0.5, 0.5f}});
    press(500, yOf(0.5f));
    drag(500, 40);
    release(500, 40);
    EXPECT_FLOAT_EQ(doc.curve.points[0].value, 1.6f);
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"about", "changed"}));
    // The curve belongs to the document, but this overlay was given no list to record in, so the
    // document's history stays empty.
    EXPECT_TRUE(undoNames().empty());
    // The local overlay has to leave the host before it goes out of scope. The fixture's own is
    // put back, because the fixture's destructor removes it.
    host.removeOverlay(&bare);
    host.addOverlay(&overlay);
}
