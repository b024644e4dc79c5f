// The controller series overlay over an editor: freehand strokes, point
// drags that carry the selected points, Alt-scaling (also of a grabbed value
// that would divide by zero), markers, presses left to the editor and the
// one change per gesture.

#include "overlays/ControllerSeriesOverlay.h"
#include "multitrack/views/base/tests/support/GestureEditor.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace velk;
using namespace velk::editortest;

namespace
{
// An undo list whose content is the overlay's series.
class SeriesDocument : public ChangeManager
{
public:
    Variant getContentAsVariant() override { return Variant(overlay->getTimeSeries()); }
    void setContentFromVariant(const Variant& v) override
    {
        // The negative rate and step stand for "keep what is set"; the last test of this file
        // relies on the same for the step. An undo thus changes the values and leaves their places
        // on the time axis.
        overlay->setTimeSeries(v.getReference<audio::Signal32>(), -1, -1);
    }
    // Null until the fixture's constructor fills it in. That has to happen before the first change
    // is recorded, because reading the content goes through this pointer.
    ControllerSeriesOverlay* overlay = nullptr;
};

// 100 values a step of 480 samples apart over an editor of 1000 x 200
// pixels showing 48000 samples: value i at x = 10 i; values 0 to 1 over the
// editor's height.
class Series : public ::testing::Test
{
protected:
    Series()
        : editor(cliptest::makeClip(cliptest::testSignal(1, 48000), 48000.0)), overlay(&editor, &doc)
    {
        doc.overlay = &overlay;
        editor.setBounds(0, 0, 1000, 200);
        editor.setViewBounds({0, 0, 1000, 200});
        editor.setViewTimeRange({0, 48000});
        editor.addOverlay(&overlay);
        editor.passTimeRangeToOverlays(editor.getViewRange());
        // Lets the editor answer a press that the overlay leaves alone by beginning a selection,
        // which a later test counts to see who got the press.
        editor.nextGesture = BaseEditor::SelectionGesture;
        overlay.visibleLower = 0.0f;
        overlay.visibleUpper = 1.0f;
        setValues(std::vector<float>(100, 0.5f));
    }
    ~Series() override { editor.removeOverlay(&overlay); }

    void setValues(const std::vector<float>& v)
    {
        audio::Signal32 s(1, int(v.size()));
        std::copy(v.begin(), v.end(), s.getWritePointer(0));
        // With 48 samples a pixel, a step of 480 puts neighbouring values ten pixels apart. Tests
        // turn x into an index by dividing by ten.
        overlay.setTimeSeries(s, 100.0, 480);
    }
    float value(int i) const { return overlay.getTimeSeries().getReadPointer(0)[i]; }
    int yOf(float v) const { return int(std::lround(overlay.yOfValue(v))); }
    void press(int x, int y, int mods = 0) { editor.mouseDown(eventAt(editor, float(x), float(y), left(mods), float(x), float(y))); }
    void drag(int x, int y, int mods = 0) { editor.mouseDrag(eventAt(editor, float(x), float(y), left(mods), 0, 0)); }
    void release(int x, int y) { editor.mouseUp(eventAt(editor, float(x), float(y), left(), 0, 0)); }

    SeriesDocument doc;
    GestureEditor editor;
    ControllerSeriesOverlay overlay;
};
} // namespace

TEST_F(Series, AFreehandStrokeFillsEveryIndexBetweenTwoEventsWithTheNewestValue)
{
    overlay.editMode = ControllerSeriesOverlay::FreehandMode;
    press(100, yOf(0.5f));
    // Row 40 of 200 is 1 - 40 / 200 = 0.8. One event jumps over several values, so the ones
    // between must be filled as well; 9 and 15 lie just outside and keep 0.5.
    drag(140, 40); // index 10 to 14 in one event
    for (int i = 9; i <= 15; ++i)
        EXPECT_FLOAT_EQ(value(i), i >= 10 && i <= 14 ? 0.8f : 0.5f) << i;
    // The stroke goes on from index 14, where the last event ended, back to 12. Those three take
    // the new 0.2, while 10 and 11 keep the 0.8 of the first event.
    drag(120, 160); // back to 12: 12 to 14
    for (int i = 10; i <= 14; ++i)
        EXPECT_FLOAT_EQ(value(i), i >= 12 ? 0.2f : 0.8f) << i;
    release(120, 160);
    EXPECT_EQ(doc.getUndoNames(), std::list<std::string>{"Freehand editing"});
    // Outside the series nothing changes and the drag is not taken.
    press(100, 100);
    // Sent to the overlay itself to see its return value. x 1500 would be index 150, and the
    // series has 100 values.
    EXPECT_FALSE(overlay.mouseDrag(eventAt(editor, 1500.0f, 10.0f, left(), 100, 100)));
    release(100, 100);
}

TEST_F(Series, DraggingAPointMovesTheSelectedPointsWithIt)
{
    struct Case
    {
        int grabbed;
        std::vector<int> moved;
    };
    // Point 20 lies outside the selection 5 to 9 and moves along with it. Point 7 lies inside and
    // must move once, not once as the grabbed point and again as a selected one.
    const Case cases[] = {{20, {5, 6, 7, 8, 9, 20}}, {7, {5, 6, 7, 8, 9}}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.grabbed);
        setValues(std::vector<float>(100, 0.5f));
        doc.clearHistory();
        overlay.selectedFirst = 5;
        overlay.selectedLast = 9;
        ASSERT_TRUE(overlay.hitTest(10 * c.grabbed, yOf(0.5f)));
        press(10 * c.grabbed, yOf(0.5f));
        drag(10 * c.grabbed, yOf(0.6f));
        release(10 * c.grabbed, yOf(0.6f));
        for (int i = 0; i < 30; ++i)
        {
            const bool moved = std::find(c.moved.begin(), c.moved.end(), i) != c.moved.end();
            EXPECT_NEAR(value(i), moved ? 0.6f : 0.5f, 1e-6) << i;
        }
        EXPECT_EQ(doc.getUndoNames(), std::list<std::string>{"Move curve point"});
        // One step restores the grabbed point and the selected ones together, because the document
        // stores the series as a whole.
        ASSERT_TRUE(doc.undo(1));
        EXPECT_FLOAT_EQ(value(c.grabbed), 0.5f);
        EXPECT_FLOAT_EQ(value(6), 0.5f);
    }
}

TEST_F(Series, AltScalesTheSelectionAndAGrabbedValueOfMinusAThousandthChangesNothing)
{
    // The limits are widened below 0 because a negative value is set further down. The visible
    // range stays 0 to 1.
    overlay.minimum = -1.0f;
    overlay.maximum = 1.0f;
    std::vector<float> v(100, 0.2f);
    setValues(v);
    overlay.selectedFirst = 5;
    overlay.selectedLast = 9;
    press(200, yOf(0.2f), juce::ModifierKeys::altModifier);
    drag(200, yOf(0.4f), juce::ModifierKeys::altModifier);
    release(200, yOf(0.4f));
    const float target = overlay.valueAtY(float(yOf(0.4f)));
    // The factor is the target divided by the grabbed value plus 0.001. Here that is 0.4 / 0.201,
    // about 1.99, so the values end near 0.398 and not exactly at 0.4.
    const float k = target / (0.001f + 0.2f);
    for (int i : {5, 9, 20})
        EXPECT_NEAR(value(i), 0.2f * k, 1e-5) << i;
    EXPECT_FLOAT_EQ(value(10), 0.2f);

    v.assign(100, 0.3f);
    // The offset makes the divisor -0.001 + 0.001 = 0. The drag then has no usable factor, and the
    // whole series has to stay as it was, with no infinite values in it.
    v[20] = -0.001f;
    setValues(v);
    press(200, yOf(-0.001f), juce::ModifierKeys::altModifier);
    drag(200, yOf(0.5f), juce::ModifierKeys::altModifier);
    release(200, yOf(0.5f));
    for (int i = 0; i < 100; ++i)
    {
        ASSERT_TRUE(std::isfinite(value(i))) << i;
        EXPECT_FLOAT_EQ(value(i), v[size_t(i)]) << i;
    }
}

TEST_F(Series, MarkersShowWhileFewerThanTwoHundredValuesAreVisible)
{
    const juce::Colour steel = juce::Colours::steelblue;
    setValues(std::vector<float>(400, 0.5f));
    struct Case
    {
        long long end;
        int visible;
        bool markers;
    };
    // Value 199 lies at sample 199 * 480. A view that ends exactly there does not include it and
    // shows 199 values; one sample more makes it 200, and the markers go.
    for (const Case c : {Case{199 * 480, 199, true}, Case{199 * 480 + 1, 200, false}})
    {
        overlay.setViewTimeRange({0, c.end});
        const auto [i0, i1] = overlay.visibleIndices();
        EXPECT_EQ(i1 - i0, c.visible);
        const juce::Image image = editor.createComponentSnapshot(editor.getLocalBounds(), true, 1.0f);
        const int x = overlay.xOfIndex(100), y = yOf(0.5f);
        // A corner of the marker square, off the line.
        EXPECT_EQ(image.getPixelAt(x + 2, y - 3) == steel, c.markers) << c.visible;
        // Hover follows the mouse either way.
        editor.mouseMove(eventAt(editor, float(x), float(y), {}, float(x), float(y)));
        EXPECT_EQ(overlay.getHoverPoint(), 100);
    }
}

TEST_F(Series, InPointModeAPressBetweenMarkersGoesToTheEditor)
{
    // Halfway between the markers at x 100 and 110, and far above the line at row 100.
    press(105, 20);
    EXPECT_EQ(editor.count("beginSelection"), 1);
    release(105, 20);
    EXPECT_TRUE(doc.getUndoNames().empty());
    press(100, yOf(0.5f));
    // The count is still 1: this press hit marker 10 and stayed with the overlay.
    EXPECT_EQ(editor.count("beginSelection"), 1);
    EXPECT_EQ(overlay.getGrabbedPoint(), 10);
    release(100, yOf(0.5f));
}

TEST_F(Series, ASeriesSharedWithAProcessorIsCopiedOnTheFirstWrite)
{
    audio::Signal32 shared(1, 100, 0.5f);
    overlay.setTimeSeries(shared, -1, -1);
    EXPECT_EQ(overlay.getStep(), 480);
    overlay.editMode = ControllerSeriesOverlay::FreehandMode;
    press(100, 100);
    drag(110, 20);
    release(110, 20);
    // The overlay was handed this signal, yet the stroke to 1 - 20 / 200 = 0.9 must show in the
    // overlay's series alone; the other holder keeps its 0.5.
    EXPECT_FLOAT_EQ(shared.getReadPointer(0)[10], 0.5f);
    EXPECT_FLOAT_EQ(value(10), 0.9f);
}
