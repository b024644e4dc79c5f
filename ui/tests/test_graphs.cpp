// Axis, curve editor and equalizer graph: markers, coordinates, mouse
// handling through real JUCE mouse events, drawing checked pixel by pixel,
// and the equalizer's responses against an independent numpy evaluation.
#include "support/GuiTestSupport.h"

#include "core/dsp/FourierTransform.h"
#include "core/graphics/Palettes.h"
#include "ui/graphs/Axis.h"
#include "ui/graphs/CurveEditor.h"
#include "ui/graphs/EqualizerCurveEditor.h"
#include "ui/themes/DarkTheme.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <complex>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

using namespace velk;
using velk::uitest::describe;
using velk::uitest::near;

namespace
{
// Starts the private display and installs a DarkTheme as JUCE's default look-and-feel for the
// length of one test. TearDown clears the default while the theme still exists, because JUCE keeps
// a plain pointer to it; components made in a test body are gone by then.
class GraphTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(velk::uitest::startPrivateDisplay(), "") << "private X server";
        theme = std::make_unique<DarkTheme>(localization::English);
        juce::LookAndFeel::setDefaultLookAndFeel(theme.get());
    }
    void TearDown() override { juce::LookAndFeel::setDefaultLookAndFeel(nullptr); }
    std::unique_ptr<DarkTheme> theme;
};

using AxisTest = GraphTest;
using CurveEditorTest = GraphTest;
using EqualizerTest = GraphTest;

// A mouse event on the component at (x, y), pressed at (downX, downY).
juce::MouseEvent mouseAt(juce::Component& c, int x, int y, juce::ModifierKeys mods = {}, int downX = -1, int downY = -1,
                         int clicks = 1)
{
    // A negative downX stands for "no separate press point", so the event counts as a press or
    // move in place and downY is ignored. With a press point given, the last constructor argument
    // tells JUCE whether the mouse has moved since: mouseAt(c, 13, 5, mods, 10, 5) is a drag by 3
    // pixels. Both times are the same, so a press has no duration.
    if (downX < 0)
    {
        downX = x;
        downY = y;
    }
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), juce::Point<float>(float(x), float(y)),
                            mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now,
                            juce::Point<float>(float(downX), float(downY)), now, clicks, x != downX || y != downY);
}

const juce::ModifierKeys leftButton(juce::ModifierKeys::leftButtonModifier);

std::vector<std::string> labels(const Axis& axis)
{
    std::vector<std::string> out;
    for (const auto& m : axis.getMarkers())
        out.push_back(m.text.toStdString());
    return out;
}

std::string join(const std::vector<std::string>& v)
{
    std::string s;
    for (const auto& t : v)
        s += (s.empty() ? "" : " ") + t;
    return s;
}
// Mono 32-bit float samples made by sox at 48 kHz (synth arguments after
// "synth"); empty when sox fails or gives fewer samples.
std::vector<float> soxSamples(const std::vector<std::string>& synth, size_t count)
{
    // The folder has to stay in scope until the samples have been read back from it.
    velk::uitest::TempFolder folder;
    const auto raw = (folder.path() / "signal.f32").string();
    std::vector<std::string> args{"sox", "-n", "-r", "48000", "-e", "floating-point", "-b", "32", "-c", "1", "-t", "raw",
                                  raw, "synth"};
    args.insert(args.end(), synth.begin(), synth.end());
    if (velk::uitest::run(args) != 0)
        return {};
    std::ifstream in(raw, std::ios::binary);
    std::vector<float> samples(count);
    // The raw file has no header, so its bytes go straight into the floats. Samples beyond the
    // count are ignored: 0.2 s at 48 kHz are 9600 samples, of which the sine test takes 8192. A
    // short read returns an empty vector, which the callers' size checks turn into a failure.
    in.read(reinterpret_cast<char*>(samples.data()), std::streamsize(count * sizeof(float)));
    if (in.gcount() != std::streamsize(count * sizeof(float)))
        return {};
    return samples;
}
} // namespace

// --- Axis ------------------------------------------------------------------------

TEST_F(AxisTest, AutomaticMarkersFollowTheSpacingAndTheMapping)
{
    struct Case
    {
        const char* what;
        double start, end;
        bool logarithmic;
        int height; // vertical axis: spacing = 24 / height
        const char* expected;
    };
    // The step is the smallest round one that is at least the spacing wide. At 0.125 a step of 10
    // in 100 would take 0.1, too little, so 20 is used; at 0.06 the step 10 fits and 5 does not.
    // On the logarithmic axis 20 to 40 takes log10(2) / 3 = 0.100 and passes 0.08, while 40 to 60
    // takes only 0.059, so 60 is skipped. Ranges that cannot be mapped give no markers.
    const Case cases[] = {
        {"linear at 0.125", 0, 100, false, 192, "0 20 40 60 80 100"},
        {"linear at 0.06", 0, 100, false, 400, "0 10 20 30 40 50 60 70 80 90 100"},
        {"unit range at 0.12", 0, 1, false, 200, "0.0 0.2 0.4 0.6 0.8 1.0"},
        {"logarithmic frequencies at 0.08", 20, 20000, true, 300, "20 40 100 200 400 1000 2000 4000 10000 20000"},
        {"reversed range", 100, 0, false, 192, ""},
        {"empty range", 5, 5, false, 192, ""},
        {"logarithmic from zero", 0, 1000, true, 192, ""},
    };
    for (const auto& c : cases)
    {
        Axis axis;
        axis.setPlacement(Axis::left);
        if (c.logarithmic)
            axis.setValueMapping(std::make_shared<LogarithmicValueMapping>());
        axis.setSize(40, c.height);
        axis.setRange(c.start, c.end);
        EXPECT_EQ(join(labels(axis)), c.expected) << c.what;
    }
}

TEST_F(AxisTest, AutomaticMarkersFarIntoALongFileKeepTheirPlaces)
{
    // start / step is far beyond a 32-bit quotient.
    Axis axis;
    // 192 pixels give a spacing of 0.125, so the step is 20 as in the short range. The first
    // marker's index is then 1e12 / 20 = 5e10, while a signed 32-bit integer ends near 2.1e9. The
    // six markers must still lie at 0, 0.2 and so on up to 1.
    axis.setSize(40, 192);
    axis.setRange(1.0e12, 1.0e12 + 100.0);
    const auto positions = axis.getCurrentMarkerPositions();
    ASSERT_EQ(positions.size(), 6u) << join(labels(axis));
    for (size_t i = 0; i < positions.size(); ++i)
        EXPECT_NEAR(positions[i], 0.2 * double(i), 1e-3);
    EXPECT_EQ(labels(axis).front(), "1000000000000");
}

TEST_F(AxisTest, DecibelMarkers)
{
    const std::string infinity = juce::String::fromUTF8("-\xe2\x88\x9e").toStdString();
    {
        Axis axis;
        axis.setSize(40, 400);
        axis.setMarkerMode(Axis::decibel);
        // A range through zero: amplitude 0 has no finite level, so its infinity label sits in the
        // middle at 0.5 and comes first in the list. The two halves are then compared as mirror
        // images.
        axis.setRange(-1, 1);
        const auto& markers = axis.getMarkers();
        ASSERT_FALSE(markers.empty());
        EXPECT_EQ(markers.front().text.toStdString(), infinity);
        EXPECT_FLOAT_EQ(markers.front().position, 0.5f);
        std::vector<std::pair<std::string, float>> negative, positive;
        // Positions below the middle are stored as 1 - position, so a marker at 0.2 is compared
        // with its partner at 0.8. The marker at exactly 0.5 belongs to neither half. Pairs are
        // matched by index, which also requires both halves to be listed in corresponding order.
        for (const auto& m : markers)
            if (m.position < 0.5f)
                negative.push_back({m.text.toStdString(), 1.0f - m.position});
            else if (m.position > 0.5f)
                positive.push_back({m.text.toStdString(), m.position});
        ASSERT_FALSE(positive.empty());
        ASSERT_EQ(negative.size(), positive.size());
        for (size_t i = 0; i < positive.size(); ++i)
        {
            EXPECT_EQ(negative[i].first, positive[i].first);
            EXPECT_NEAR(negative[i].second, positive[i].second, 1e-6);
        }
    }
    {
        Axis axis;
        axis.setSize(40, 400);
        axis.setMarkerMode(Axis::decibel);
        axis.setRange(0, 1);
        ASSERT_FALSE(axis.getMarkers().empty());
        EXPECT_EQ(axis.getMarkers().front().text.toStdString(), infinity);
        EXPECT_FLOAT_EQ(axis.getMarkers().front().position, 0.0f);
    }
    {
        Axis axis;
        axis.setSize(40, 400);
        axis.setMarkerMode(Axis::decibel);
        // 20 * log10(0.001) = -60, so the axis starts at -60 dB and needs no infinity label. The
        // upper end is 0 dB, but the test expects it to stay without a "0" label.
        axis.setRange(0.001, 1);
        const auto l = labels(axis);
        ASSERT_FALSE(l.empty());
        EXPECT_EQ(std::count(l.begin(), l.end(), "0"), 0) << join(l);
        EXPECT_EQ(l.front(), "-60") << join(l);
    }
}

TEST_F(AxisTest, CustomMarkersDropNeighboursCloserThanTheSpacing)
{
    Axis axis;
    axis.setSize(40, 240); // spacing 0.1
    // Markers are taken in the order given, and one is dropped when it lies closer than 0.1 to one
    // already kept. "b" is 0.05 from "a" and goes; "c" is 0.11 away and stays; "d" is 0.09 from
    // "c" and goes; "e" is 0.105 from "c" and stays.
    axis.setCustomMarkers({{"a", 0.0f}, {"b", 0.05f}, {"c", 0.11f}, {"d", 0.2f}, {"e", 0.215f}});
    EXPECT_EQ(join(labels(axis)), "a c e");
    EXPECT_EQ(axis.getMarkerMode(), Axis::custom);
    // Where labels crowd, those listed first win, wherever they lie.
    axis.setCustomMarkers({{"b", 0.05f}, {"a", 0.0f}, {"c", 0.11f}, {"d", 0.2f}, {"e", 0.215f}});
    // With "b" taken first, "a" (0.05 away) and "c" (0.06 away) both fall out; "d" at 0.15 from
    // "b" stays and pushes out "e", only 0.015 further on.
    EXPECT_EQ(join(labels(axis)), "b d");
    // A spacing wider than the whole axis leaves no marker.
    axis.setSize(40, 12);
    // The spacing is now 24 / 12 = 2, twice the length of the axis. The resize alone must bring
    // this about: the custom markers are not set again.
    EXPECT_EQ(join(labels(axis)), "");
}

TEST_F(AxisTest, DragsZoomAndShiftWithinTheLimitsAndNeverCollapse)
{
    struct Log : Axis::Listener
    {
        void axisRangeChanged(const types::Range<double>& r) override { ranges.push_back(r); }
        void resetAxisRange() override { ++resets; }
        std::vector<types::Range<double>> ranges;
        int resets = 0;
    } log;
    Axis axis;
    axis.setPlacement(Axis::bottom);
    axis.setValueMapping(std::make_shared<LogarithmicValueMapping>());
    axis.setSize(417 + 17, 30); // span 400 pixels from x = 17
    axis.setRange(20, 20000);
    axis.setInteractive(true);
    axis.setRangeLimits(20, 40000);
    // No minimum span is configured, so whatever keeps the range open in the drags below has to
    // come from the axis itself.
    axis.setMinimumSpan(0);
    axis.addListener(&log);

    // The start end dragged far past the end: the span stays open, and the
    // axis still zooms afterwards.
    axis.mouseDown(mouseAt(axis, 17, 15, leftButton));
    // x = 900 is far beyond the end of the span at 417. The dragged start must stop short of the
    // end, and the end, which is not being dragged, must keep its 20000. A collapsed range would
    // leave nothing to scale in the next drag.
    axis.mouseDrag(mouseAt(axis, 900, 15, leftButton, 17, 15));
    axis.mouseUp(mouseAt(axis, 900, 15));
    ASSERT_FALSE(log.ranges.empty());
    EXPECT_LT(axis.getRange().start, axis.getRange().end);
    EXPECT_NEAR(axis.getRange().end, 20000.0, 1e-6);
    const auto narrowed = axis.getRange();
    // 417 is the last pixel of the span, so this press takes hold of the end instead of the
    // middle, and pulling it to the right must raise the end above the narrowed range.
    axis.mouseDown(mouseAt(axis, 417, 15, leftButton));
    axis.mouseDrag(mouseAt(axis, 500, 15, leftButton, 417, 15));
    EXPECT_GT(axis.getRange().end, narrowed.end);
    axis.mouseUp(mouseAt(axis, 500, 15));

    // The middle shifted past the upper limit: the end sits on the limit and
    // the span is kept.
    axis.setRange(100, 1000);
    axis.mouseDown(mouseAt(axis, 200, 15, leftButton));
    axis.mouseDrag(mouseAt(axis, 1200, 15, leftButton, 200, 15));
    // On a logarithmic mapping a shift keeps the ratio of the ends, not their difference. 100 to
    // 1000 has the ratio 10, so with the end held at the limit of 40000 the start must be 4000.
    EXPECT_NEAR(axis.getRange().end, 40000.0, 1e-6);
    EXPECT_NEAR(axis.getRange().end / axis.getRange().start, 10.0, 1e-6);
    axis.mouseUp(mouseAt(axis, 1200, 15));

    // Outside the widened span nothing moves; a double click asks for a reset.
    const auto before = log.ranges.size();
    // x = 2 is 15 pixels left of the span's first pixel at 17, too far out to take hold of the
    // start. The count is compared before and after because the earlier drags have already
    // reported ranges.
    axis.mouseDown(mouseAt(axis, 2, 15, leftButton));
    axis.mouseDrag(mouseAt(axis, 100, 15, leftButton, 2, 15));
    EXPECT_EQ(log.ranges.size(), before);
    axis.mouseDoubleClick(mouseAt(axis, 200, 15, leftButton));
    EXPECT_EQ(log.resets, 1);

    // An axis is not interactive until told so. Its hitTest then refuses even a point well inside
    // it, and JUCE passes the mouse on to whatever lies beneath.
    Axis passive;
    passive.setSize(100, 20);
    EXPECT_FALSE(passive.hitTest(50, 10));
}

TEST_F(AxisTest, TicksAndLabelsAtTheirPixels)
{
    Axis axis;
    axis.setPlacement(Axis::bottom);
    axis.setSize(434, 30); // span 400 pixels from x = 17
    axis.setRange(0, 100);
    axis.setColour(Axis::axisMarkerColourId, juce::Colours::red);
    axis.setColour(Axis::axisTextColourId, juce::Colours::white);
    juce::Image image(juce::Image::ARGB, 434, 30, true);
    {
        juce::Graphics g(image);
        axis.paintEntireComponent(g, false);
    }
    ASSERT_FALSE(axis.getMarkers().empty());
    for (const auto& m : axis.getMarkers())
    {
        // 17 pixels are left free at either end so that the labels of the outermost markers fit;
        // position 0 is at x = 17 and position 1 at x = 417.
        const float x = 17.0f + m.position * 400.0f;
        // A half-pixel tick from the top edge down to 6 pixels, nothing below it in that column's tick colour.
        const auto tick = image.getPixelAt(int(x), 3);
        // The tick covers part of a pixel, so its red is blended and only has to be present. The
        // image starts out transparent and the text is white, so a green value of 0 shows that no
        // text reaches up into the tick.
        EXPECT_GT(tick.getRed(), 0) << m.text << " " << describe(tick);
        EXPECT_EQ(tick.getGreen(), 0) << m.text;
        // The label's white text below the tick, centred on it.
        int white = 0;
        for (int y = 6; y < 18; ++y)
            for (int dx = -8; dx <= 8; ++dx)
                white += image.getPixelAt(int(x) + dx, y).getGreen() > 100 ? 1 : 0;
        // The search covers 12 rows by 17 columns around the marker. Glyph edges are blended, so a
        // few clearly bright pixels are enough; the exact shape depends on the font.
        EXPECT_GT(white, 3) << m.text;
    }
    // No axis line between the ticks.
    EXPECT_EQ(image.getPixelAt(17 + 10, 1).getAlpha(), 0);
}

// --- Curve editor ----------------------------------------------------------------

namespace
{
// Writes the listener calls as short lines, so that a test can compare their order as a single
// joined string. The last reported handle is copied, as the reference passed in belongs to the
// editor.
struct CurveLog : CurveEditor::Listener
{
    void handleDragStarted(CurveEditor*, int id, CurveEditor::Handle&) override { lines.push_back("started " + std::to_string(id)); }
    void handleDragEnded(CurveEditor*, int id, CurveEditor::Handle&) override { lines.push_back("ended " + std::to_string(id)); }
    void handlePositionChanged(CurveEditor*, int id, CurveEditor::Handle& h) override
    {
        lines.push_back("position " + std::to_string(id));
        last = h;
    }
    void handleFocusChanged(CurveEditor*, int id) override { lines.push_back("focus " + std::to_string(id)); }
    void backGroundClick(CurveEditor*, juce::Point<float>, juce::ModifierKeys) override { lines.push_back("background"); }
    void getCursorInfoFromPoint(CurveEditor*, juce::Point<float> p, juce::String& text) override
    {
        text = juce::String::formatted("%.2f %.2f", p.x, p.y);
    }
    std::vector<std::string> lines;
    CurveEditor::Handle last;
};

struct CountingEditor : CurveEditor
{
    // The editor's own hook, separate from the listener's call of the same name. Counting it apart
    // lets the press test show that a press without a move is reported to listeners but does not
    // reach this hook.
    void handlePositionChanged(int, Handle&) override { ++ownMoves; }
    int ownMoves = 0;
};

// Pixels that differ, or all of them when the sizes do.
int differingPixels(const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return std::max(a.getWidth() * a.getHeight(), b.getWidth() * b.getHeight());
    int differing = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            differing += a.getPixelAt(x, y) == b.getPixelAt(x, y) ? 0 : 1;
    return differing;
}

// The position is normalised: x runs to the right and y upwards, so (0, 0) is the bottom left
// corner of the editor. The handle is made selectable because the rubber band passes over handles
// that are not.
CurveEditor::Handle handleAt(float x, float y, float size = 12.0f)
{
    CurveEditor::Handle h;
    h.x = x;
    h.y = y;
    h.size = size;
    h.selectable = true;
    return h;
}
} // namespace

TEST_F(CurveEditorTest, CoordinatesMapBothWaysWithMargins)
{
    CurveEditor editor;
    editor.setSize(321, 201);
    editor.horizontalMargin = editor.verticalMargin = 5.0f;
    // With margins of 5 the unit square runs over x 6 to 316 and y 196 to 6, which is 310 by 190
    // pixels in an editor of 321 by 201. Pixel rows count downwards, so y = 0 has the larger row.
    EXPECT_EQ(editor.toPixels(0.0f, 0.0f), juce::Point<float>(6.0f, 196.0f));
    EXPECT_EQ(editor.toPixels(1.0f, 1.0f), juce::Point<float>(316.0f, 6.0f));
    // Values beyond -2 .. 2 are limited before mapping.
    EXPECT_EQ(editor.toPixels(5.0f, 0.0f).x, editor.toPixels(2.0f, 0.0f).x);
    // The way back is limited to the unit square: row 200 is 4 pixels below the bottom margin line
    // and still gives 0, and column 400 is outside the editor and gives 1.
    EXPECT_EQ(editor.toNormalised({196, 196}).y, 0.0f);
    EXPECT_EQ(editor.toNormalised({196, 200}).y, 0.0f);
    EXPECT_EQ(editor.toNormalised({400, 6}), juce::Point<float>(1.0f, 1.0f));
}

TEST_F(CurveEditorTest, HitTestPicksTheNearestAndSkipsPositionsThatAreNotFinite)
{
    CurveEditor editor;
    editor.setSize(321, 201);
    editor.handles.set(1, handleAt(0.5f, 0.5f));
    // 0.02 of the width is about 6 pixels, so the boxes of these two size 12 handles overlap and
    // both contain the points tested. The distance to the centre has to decide, not the order of
    // the ids.
    editor.handles.set(2, handleAt(0.52f, 0.5f));
    const auto c1 = editor.toPixels(0.5f, 0.5f), c2 = editor.toPixels(0.52f, 0.5f);
    EXPECT_EQ(editor.getHandleFromPoint({int(c1.x), int(c1.y)}), 1);
    EXPECT_EQ(editor.getHandleFromPoint({int(c2.x) + 1, int(c2.y)}), 2);
    EXPECT_EQ(editor.getHandleFromPoint({5, 5}), -1);
    // A handle without a shape is still hit through its box.
    auto none = handleAt(0.1f, 0.1f);
    none.shape = CurveEditor::Handle::none;
    editor.handles.set(3, none);
    const auto c3 = editor.toPixels(0.1f, 0.1f);
    // 11 pixels to the right of the centre still hits, so the box reaches further than half the
    // handle's size of 12.
    EXPECT_EQ(editor.getHandleFromPoint({int(c3.x) + 11, int(c3.y)}), 3);
    // A NaN distance compares false with everything, and converting NaN to an integer pixel is
    // undefined in C++. Such a handle must therefore be skipped before either happens.
    editor.handles.set(4, handleAt(std::nanf(""), 0.5f));
    EXPECT_NE(editor.getHandleFromPoint({0, int(c1.y)}), 4);
}

TEST_F(CurveEditorTest, PressDragAndReleaseReportInOrder)
{
    CountingEditor editor;
    editor.setSize(321, 201);
    CurveLog log;
    editor.addListener(&log);
    editor.handles.set(7, handleAt(0.5f, 0.5f));
    const auto c = editor.toPixels(0.5f, 0.5f);
    const int x = int(c.x), y = int(c.y);

    // A press and release without moving.
    editor.mouseDown(mouseAt(editor, x, y, leftButton));
    editor.mouseUp(mouseAt(editor, x, y));
    EXPECT_EQ(join(log.lines), "focus 7 started 7 position 7 ended 7");
    EXPECT_EQ(editor.ownMoves, 0);

    // 3 pixels move nothing; the first event beyond only starts the drag.
    log.lines.clear();
    editor.mouseDown(mouseAt(editor, x, y, leftButton));
    // A move of 3 pixels is within the dead zone that keeps a shaky click from moving a handle.
    // The event at 10 pixels leaves the zone but only switches to dragging, so x is still exactly
    // 0.5 after it; the handle moves with the next event.
    editor.mouseDrag(mouseAt(editor, x + 3, y, leftButton, x, y));
    editor.mouseDrag(mouseAt(editor, x + 10, y, leftButton, x, y));
    EXPECT_EQ(editor.handles[7].x, 0.5f);
    editor.mouseDrag(mouseAt(editor, x + 10, y + 10, leftButton, x, y));
    editor.mouseUp(mouseAt(editor, x + 10, y + 10));
    // No focus line this time, because handle 7 kept the focus from the first press. Of the two
    // position lines, one also comes with a plain press and the other belongs to the one real
    // move, which matches the single call of the own hook.
    EXPECT_EQ(join(log.lines), "started 7 position 7 position 7 ended 7");
    EXPECT_EQ(editor.ownMoves, 1);
    // The handle ends at the pointer itself. No offset between the pressed point and the handle's
    // centre is carried along.
    EXPECT_EQ(editor.handles[7].x, editor.toNormalised({x + 10, y + 10}).x);
    EXPECT_EQ(editor.handles[7].y, editor.toNormalised({x + 10, y + 10}).y);

    // Alt moves only vertically, Alt + Shift only horizontally.
    struct Case
    {
        juce::ModifierKeys mods;
        bool movesX, movesY;
    };
    const Case cases[] = {{leftButton.withFlags(juce::ModifierKeys::altModifier), false, true},
                          {leftButton.withFlags(juce::ModifierKeys::altModifier | juce::ModifierKeys::shiftModifier), true, false},
                          {leftButton, true, true}};
    for (const auto& k : cases)
    {
        // Put back to the middle before every case so that "moved" can be read as "differs from
        // 0.5". Two drag events are needed because the first only starts the drag. A locked axis
        // must keep exactly 0.5, not a value rounded on the way through pixels.
        editor.handles.set(7, handleAt(0.5f, 0.5f));
        editor.mouseDown(mouseAt(editor, x, y, leftButton));
        editor.mouseDrag(mouseAt(editor, x + 20, y + 20, k.mods, x, y));
        editor.mouseDrag(mouseAt(editor, x + 30, y + 30, k.mods, x, y));
        editor.mouseUp(mouseAt(editor, x + 30, y + 30));
        EXPECT_EQ(editor.handles[7].x != 0.5f, k.movesX);
        EXPECT_EQ(editor.handles[7].y != 0.5f, k.movesY);
    }

    // A background press without selection: focus -1 once, then the click.
    log.lines.clear();
    editor.mouseDown(mouseAt(editor, 5, 5, leftButton));
    editor.mouseUp(mouseAt(editor, 5, 5));
    EXPECT_EQ(join(log.lines), "focus -1 background");
    // The log is declared after the editor and so is destroyed first; without this the editor
    // would be left with a pointer to a dead listener.
    editor.removeListener(&log);
}

TEST_F(CurveEditorTest, RubberBandSelectsTheHandlesInside)
{
    CurveEditor editor;
    editor.setSize(321, 201);
    editor.selectionEnabled = true;
    editor.handles.set(1, handleAt(0.2f, 0.2f));
    editor.handles.set(2, handleAt(0.3f, 0.3f));
    editor.handles.set(3, handleAt(0.8f, 0.8f));
    // Inside the band's area but not selectable, and already marked as selected. It must not turn
    // up in the result, so the stale mark may not be taken over.
    auto fixed = handleAt(0.25f, 0.25f);
    fixed.selectable = false;
    fixed.selected = true;
    editor.handles.set(4, fixed);
    // The band runs from the top left (0.1, 0.4) to the bottom right (0.4, 0.1), since y grows
    // upwards. Handles 1 and 2 are inside and handle 3 at 0.8 is far outside.
    const auto a = editor.toPixels(0.1f, 0.4f), b = editor.toPixels(0.4f, 0.1f);
    editor.mouseDown(mouseAt(editor, int(a.x), int(a.y), leftButton));
    EXPECT_EQ(editor.getDragState(), CurveEditor::selecting);
    editor.mouseDrag(mouseAt(editor, int(b.x), int(b.y), leftButton, int(a.x), int(a.y)));
    auto ids = editor.getSelectedHandleIds();
    // The handles are kept in a hash map, so the order in which the ids come out is no part of the
    // expectation.
    ids.sort();
    EXPECT_EQ(ids, juce::Array<int>({1, 2}));
    EXPECT_GE(editor.getFocusedHandleId(), 1);
    editor.mouseUp(mouseAt(editor, int(b.x), int(b.y)));

    // A band of zero width selects nothing.
    editor.mouseDown(mouseAt(editor, int(a.x), int(a.y), leftButton));
    // Same column, different row. The two handles chosen before must be dropped as well, so the
    // old selection is replaced and not added to.
    editor.mouseDrag(mouseAt(editor, int(a.x), int(b.y), leftButton, int(a.x), int(a.y)));
    EXPECT_TRUE(editor.getSelectedHandleIds().isEmpty());
}

TEST_F(CurveEditorTest, DarkThemeDrawingAtItsCoordinates)
{
    CurveEditor editor;
    editor.setSize(320, 200);
    Curve curve;
    // The points reach only from x = 0.1 to 0.9. The check further down finds the line in columns
    // 1 and 318 too, so the drawing has to carry the first and last level on to the edges.
    for (int i = 0; i <= 8; ++i)
        curve.points.add({0.1f + 0.1f * float(i), 0.5f});
    curve.lineColour = juce::Colours::red;
    curve.thickness = 3.0f;
    editor.setCurve(1, curve);
    auto black = handleAt(0.75f, 0.25f, 16.0f);
    editor.handles.set(5, black);
    const auto hc = editor.toPixels(0.75f, 0.25f);
    // Hover is set by a mouse move, so this has to come before the snapshot. The hovered handle is
    // drawn in grey 85, and in black once the pointer has left.
    editor.mouseMove(mouseAt(editor, int(hc.x), int(hc.y)));
    ASSERT_EQ(editor.getHoveredHandleId(), 5);

    const auto image = editor.createComponentSnapshot(editor.getLocalBounds());
    EXPECT_TRUE(near(image.getPixelAt(160, 150), juce::Colour(35, 36, 41), 1)) << describe(image.getPixelAt(160, 150));
    for (auto p : {juce::Point<int>(319, 100), juce::Point<int>(160, 199)})
        EXPECT_TRUE(near(image.getPixelAt(p.x, p.y), juce::Colour(77, 77, 77), 2)) << describe(image.getPixelAt(p.x, p.y));
    // The shadow darkens the top and left 6 pixels, fading inward.
    for (auto p : {juce::Point<int>(160, 2), juce::Point<int>(2, 150)})
    {
        // "deeper" is the neighbour one pixel nearer to the edge: for (160, 2) it is (160, 1), for
        // (2, 150) it is (1, 150). It must be darker, which shows that the shadow fades and is not
        // a flat band. The background's blue is 41, so the second pixel in must have lost at least
        // 3.
        const auto shaded = image.getPixelAt(p.x, p.y), deeper = image.getPixelAt(p.x == 2 ? 1 : p.x, p.y == 2 ? 1 : p.y);
        EXPECT_LE(shaded.getBlue(), 41 - 3) << describe(shaded);
        EXPECT_LT(deeper.getBlue(), shaded.getBlue()) << describe(deeper);
    }
    EXPECT_TRUE(near(image.getPixelAt(160, 8), juce::Colour(35, 36, 41), 1));
    // The curve runs from the first column to the last.
    const int cy = int(editor.toPixels(0.0f, 0.5f).y);
    // Columns 0 and 319 belong to the outline, so 1 and 318 are the outermost columns in which the
    // curve can be seen.
    for (int x : {1, 160, 318})
    {
        const auto p = image.getPixelAt(x, cy);
        EXPECT_GT(p.getRed(), 200) << x << " " << describe(p);
        EXPECT_LT(p.getGreen(), 60) << x;
    }
    EXPECT_TRUE(near(image.getPixelAt(int(hc.x), int(hc.y)), juce::Colour(85, 85, 85), 1))
        << describe(image.getPixelAt(int(hc.x), int(hc.y)));

    // Not hovered: black.
    editor.mouseMove(mouseAt(editor, 5, 5));
    const auto plain = editor.createComponentSnapshot(editor.getLocalBounds());
    EXPECT_TRUE(near(plain.getPixelAt(int(hc.x), int(hc.y)), juce::Colour(0, 0, 0), 1));

    // A look-and-feel that is no theme draws no shadow.
    juce::LookAndFeel_V4 plainLook;
    editor.setLookAndFeel(&plainLook);
    const auto noShadow = editor.createComponentSnapshot(editor.getLocalBounds());
    // The editor must let go of this look-and-feel before the function ends: plainLook is declared
    // after the editor and is destroyed before it.
    editor.setLookAndFeel(nullptr);
    EXPECT_EQ(noShadow.getPixelAt(160, 2), noShadow.getPixelAt(160, 150));
}

// The background and grid an editor keeps between paints: after every change
// of size, pixel scale, grid, margins or colours it paints exactly what a
// new editor in the same state paints.
TEST_F(CurveEditorTest, TheKeptGridFollowsSizeScaleGridMarginsAndColours)
{
    // From one state to the next a single aspect changes while the rest stays, so a failure's
    // label names the change that the kept picture did not follow.
    struct State
    {
        const char* what;
        int width, height, factor;
        std::vector<float> columns, rows;
        float margin;
        juce::Colour grid, background;
    };
    const auto apply = [](CurveEditor& e, const State& s) {
        e.setSize(s.width, s.height);
        e.xGrid = s.columns;
        e.yGrid = s.rows;
        e.horizontalMargin = s.margin;
        e.setColour(CurveEditor::curveEditorGridColourId, s.grid);
        e.setColour(CurveEditor::curveEditorBackgroundColourId, s.background);
    };
    // The transform gives the editor a pixel scale, as a display with a higher density would. A
    // 320 x 200 editor at factor 2 is painted into 640 x 400 pixels, which makes a picture kept
    // for factor 1 too small to reuse.
    const auto paintedAt = [](CurveEditor& e, int factor) {
        juce::Image image(juce::Image::ARGB, e.getWidth() * factor, e.getHeight() * factor, true);
        juce::Graphics g(image);
        g.addTransform(juce::AffineTransform::scale(float(factor)));
        e.paintEntireComponent(g, false);
        return image;
    };
    const juce::Colour grey(0xff606060), red(0xffc03020), dark(0xff232429), blue(0xff202850);
    const std::vector<State> states{
        {"first paint", 320, 200, 1, {0.25f, 0.5f}, {0.5f}, 0.0f, grey, dark},
        {"scale 2", 320, 200, 2, {0.25f, 0.5f}, {0.5f}, 0.0f, grey, dark},
        {"smaller", 300, 180, 2, {0.25f, 0.5f}, {0.5f}, 0.0f, grey, dark},
        {"other columns", 300, 180, 2, {0.3f, 0.7f}, {0.5f}, 0.0f, grey, dark},
        {"other rows", 300, 180, 2, {0.3f, 0.7f}, {0.2f, 0.8f}, 0.0f, grey, dark},
        {"margins", 300, 180, 2, {0.3f, 0.7f}, {0.2f, 0.8f}, 12.0f, grey, dark},
        {"grid colour", 300, 180, 2, {0.3f, 0.7f}, {0.2f, 0.8f}, 12.0f, red, dark},
        {"background colour", 300, 180, 2, {0.3f, 0.7f}, {0.2f, 0.8f}, 12.0f, red, blue},
        {"scale 3", 300, 180, 3, {0.3f, 0.7f}, {0.2f, 0.8f}, 12.0f, red, blue},
        {"back to scale 1", 300, 180, 1, {0.3f, 0.7f}, {0.2f, 0.8f}, 12.0f, red, blue},
        {"no grid", 300, 180, 1, {}, {}, 12.0f, red, blue},
        {"no grid, larger", 340, 220, 1, {}, {}, 12.0f, red, blue},
    };
    // This editor lives through all the states and carries its kept picture along. The one made
    // inside the loop has nothing kept, so it serves as the reference.
    CurveEditor kept;
    for (const State& s : states)
    {
        apply(kept, s);
        CurveEditor fresh;
        apply(fresh, s);
        const auto shown = paintedAt(kept, s.factor), expected = paintedAt(fresh, s.factor);
        EXPECT_EQ(differingPixels(shown, expected), 0) << s.what;
        // The first column line shows in the grid colour, away from the rows.
        if (s.columns.empty())
            continue;
        const auto line = fresh.toPixels(s.columns[0], 0.5f);
        const int f = s.factor;
        // Comparing the two editors would also succeed if neither drew a grid, so one pixel on the
        // first column line is checked directly. The row at 0.35 of the height stays clear of the
        // horizontal lines at 0.2, 0.5 and 0.8. Blending can thin the line, so the pixel only has
        // to differ from the background.
        const auto onLine = shown.getPixelAt(int(line.x * float(f)), int(float(s.height) * 0.35f * float(f)));
        EXPECT_FALSE(near(onLine, s.background, 8)) << s.what << ": " << describe(onLine);
    }
}

TEST_F(CurveEditorTest, FillCoversTheLineAndPointsThatAreNotFiniteAreLeftOut)
{
    CurveEditor editor;
    editor.setSize(200, 100);
    Curve curve;
    // The middle point has no usable y. Once it is left out, the line runs straight from (0, 0.5)
    // to (1, 0.5). A NaN passed on to the path could spoil the whole shape, not just one point.
    curve.points.addArray({juce::Point<float>(0.0f, 0.5f), {0.5f, std::nanf("")}, {1.0f, 0.5f}});
    curve.lineColour = juce::Colours::red;
    curve.fillColour = juce::Colours::blue;
    curve.thickness = 4.0f;
    editor.setCurve(1, curve);
    const auto image = editor.createComponentSnapshot(editor.getLocalBounds());
    // Below the line the fill; on the line the fill lies over the red.
    const auto below = image.getPixelAt(100, 80), on = image.getPixelAt(100, 51);
    EXPECT_GT(below.getBlue(), 200) << describe(below);
    // The line is 4 pixels thick around row 50, so row 51 is on it. Full red there would mean that
    // the line was drawn last; the fill drawn over it pushes red below half.
    EXPECT_LT(on.getRed(), 128) << describe(on);
    // Above the line the background.
    EXPECT_TRUE(near(image.getPixelAt(100, 25), juce::Colour(35, 36, 41), 1));
}

namespace
{
// A jagged graph of about a point an editor pixel, as a spectrum is: random
// levels with steep jumps, a flat stretch every 50 points and a point
// beyond the top every 97; its line only, or also a fill.
Curve jaggedGraph(int points, bool columns, bool fill)
{
    Curve curve;
    // A fixed seed makes repeated runs draw the same graph, so a failure can be reproduced.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> level(0.1f, 0.9f);
    for (int i = 0; i < points; ++i)
    {
        // A level is drawn for every point, including those overwritten just below, so the flat
        // stretches and peaks do not shift the random sequence. The later rule wins: point 0 falls
        // into both and ends at 1.4.
        float y = level(rng);
        if (i % 50 < 10)
            y = 0.5f;
        if (i % 97 == 0)
            y = 1.4f;
        // Spreads the points from x = 0 to exactly 1. At least two points are needed, since one
        // point would divide by zero.
        curve.points.add({float(i) / float(points - 1), y});
    }
    // Partly transparent, so a pixel that is covered twice, or with the wrong share, comes out in
    // a different colour. An opaque line would hide that.
    curve.lineColour = juce::Colours::white.withAlpha(juce::uint8(0x4C));
    curve.fillColour = fill ? juce::Colour(0x40FFAACC) : juce::Colours::transparentBlack;
    curve.columns = columns;
    return curve;
}

// The editor painted within its parent (which paints nothing) at the
// scale, composed or drawn by the renderer, within only (the parent's
// units) when given.
juce::Image paintWithin(juce::Component& parent, CurveEditor& editor, bool composed, float scale,
                        const juce::RectangleList<int>* only = nullptr)
{
    // Switches between the editor's own composing and drawing through the renderer; the callers
    // paint the same editor both ways and compare.
    editor.composedPaint = composed;
    // The software image type is named explicitly so that both pictures come from the same
    // renderer and their pixels can be read back directly.
    juce::Image image(juce::Image::ARGB, int(float(parent.getWidth()) * scale), int(float(parent.getHeight()) * scale),
                      true, juce::SoftwareImageType());
    juce::Graphics g(image);
    g.addTransform(juce::AffineTransform::scale(scale));
    // The clip is applied after the scale, which is why the rectangles are in the parent's units.
    // If nothing remains of the clip, nothing is painted and the image stays transparent.
    if (only == nullptr || g.reduceClipRegion(*only))
        parent.paintEntireComponent(g, true);
    return image;
}
} // namespace

// A graph's line drawn column by column comes out the same, byte for byte,
// composed in the editor's picture or drawn through the renderer, wherever
// the editor lies in its parent, at scales 1, 2 and 4; clipped to strips,
// within the level by which the renderer's own fills change where a clip
// cuts them.
TEST_F(CurveEditorTest, ColumnLinesComposedShowTheRenderersPixels)
{
    // The offset (13, 7) makes the editor's origin differ from the image's, so composing that
    // ignored its position in the parent would put the line in the wrong place.
    for (const juce::Point<int> at : {juce::Point<int>(0, 0), juce::Point<int>(13, 7)})
        for (const float scale : {1.0f, 2.0f, 4.0f})
        {
            SCOPED_TRACE(scale);
            SCOPED_TRACE(at.toString().toStdString());
            juce::Component parent;
            parent.setSize(330, 140);
            CurveEditor editor;
            editor.setBounds(at.x, at.y, 300, 120);
            editor.verticalMargin = 5.0f;
            editor.yGrid = {0.25f, 0.5f, 0.75f};
            parent.addAndMakeVisible(editor);
            editor.setCurve(1, jaggedGraph(300, true, false));
            // Fewer points than columns, a thicker line and levels turned upside down. The peaks
            // at 1.4 become -0.4, so between them the two curves run out at the top and at the
            // bottom.
            auto second = jaggedGraph(170, true, false);
            second.thickness = 3.0f;
            for (auto& p : second.points)
                p.y = 1.0f - p.y;
            editor.setCurve(2, second);
            // One strip covers the full height at the left edge, where a curve begins; the other
            // is cut out of the middle, so lines are clipped on all four sides.
            juce::RectangleList<int> strips;
            strips.add({at.x, at.y, 40, 120});
            strips.add({at.x + 101, at.y + 20, 67, 71});
            for (const bool clipped : {false, true})
            {
                SCOPED_TRACE(clipped);
                const auto* only = clipped ? &strips : nullptr;
                const auto drawn = paintWithin(parent, editor, false, scale, only);
                const auto composed = paintWithin(parent, editor, true, scale, only);
                int worst = 0;
                for (int y = 0; y < drawn.getHeight(); ++y)
                    for (int x = 0; x < drawn.getWidth(); ++x)
                    {
                        const auto a = drawn.getPixelAt(x, y).getARGB(), b = composed.getPixelAt(x, y).getARGB();
                        // Takes the four bytes of the packed colour in turn, alpha included, and
                        // keeps the largest difference found. Without a clip it must be 0. With
                        // strips one level is allowed, because the renderer's own fills round
                        // differently where a clip cuts them.
                        for (int shift = 0; shift < 32; shift += 8)
                            worst = std::max(worst, std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)));
                    }
                EXPECT_LE(worst, clipped ? 1 : 0);
            }
        }
}

// The line drawn by columns is the stroke with round joins within a pixel,
// with as much ink: every pixel either inks well lies within a pixel of one
// the other inks, and the two inks' totals agree within a tenth, at scales
// 1 and 2, for the usual width and a thick one.
TEST_F(CurveEditorTest, AColumnLineLiesOnTheStroke)
{
    for (const float scale : {1.0f, 2.0f})
        for (const float thickness : {1.5f, 4.0f})
        {
            SCOPED_TRACE(scale);
            SCOPED_TRACE(thickness);
            juce::Component parent;
            parent.setSize(300, 120);
            CurveEditor editor;
            editor.setBounds(parent.getLocalBounds());
            editor.verticalMargin = 5.0f;
            parent.addAndMakeVisible(editor);
            auto curve = jaggedGraph(300, true, false);
            curve.lineColour = juce::Colours::white;
            curve.thickness = thickness;
            editor.setCurve(1, curve);
            // Composing is switched off here. The test above ties the composed picture to this
            // one, so it is enough to compare this one with the stroke.
            const auto columns = paintWithin(parent, editor, false, scale);
            // The stroke through the same pixels, the ends at the edges.
            const auto background = editor.findColour(CurveEditor::curveEditorBackgroundColourId);
            juce::Image stroke(juce::Image::ARGB, columns.getWidth(), columns.getHeight(), true,
                               juce::SoftwareImageType());
            {
                juce::Graphics g(stroke);
                g.addTransform(juce::AffineTransform::scale(scale));
                g.fillAll(background);
                juce::Path path;
                for (int i = 0; i < curve.points.size(); ++i)
                {
                    auto p = editor.toPixels(curve.points[i].x, curve.points[i].y);
                    // The first and last point are moved to x = 0 and the full width, as the
                    // editor carries its curves to the edges. Without this the reference would
                    // lack ink there and lie at a slightly different slope.
                    p.x = i == 0 ? 0.0f : (i == curve.points.size() - 1 ? float(editor.getWidth()) : p.x);
                    if (i == 0)
                        path.startNewSubPath(p);
                    else
                        path.lineTo(p);
                }
                g.setColour(juce::Colours::white);
                g.strokePath(path, juce::PathStrokeType(thickness, juce::PathStrokeType::curved,
                                                        juce::PathStrokeType::butt));
            }
            const juce::Image* images[2] = {&stroke, &columns};
            // Within the outline and clear of the theme's shadow.
            const int w = columns.getWidth(), h = columns.getHeight(), edge = int(8 * scale);
            // Converts a pixel to its share of white line over the background: the background's
            // green gives 0 and 255 gives 1. This works because the line is white here, so the
            // value can be read as coverage.
            auto ink = [&](const juce::Image& image, int x, int y) {
                return float(image.getPixelAt(x, y).getGreen() - background.getGreen())
                       / float(255 - background.getGreen());
            };
            double totals[2] = {0.0, 0.0};
            int far[2] = {0, 0}, inked[2] = {0, 0};
            // Run both ways: round 0 looks for stroke pixels with no column ink close by, round 1
            // for the reverse. One direction alone would accept a column line that is far too
            // thick, or one with gaps.
            for (int k = 0; k < 2; ++k)
                for (int y = edge; y < h - edge; ++y)
                    for (int x = edge; x < w - edge; ++x)
                    {
                        const float v = ink(*images[k], x, y);
                        totals[k] += v;
                        if (v < 0.5f)
                            continue;
                        ++inked[k];
                        bool near = false;
                        // Looks through the 3 x 3 pixels around the point. The other picture needs
                        // only 0.1 ink there, while the pixel itself has 0.5 or more, so a
                        // different blending of the edge does not count as a miss. The border left
                        // out above keeps these reads inside the image.
                        for (int dy = -1; dy <= 1 && !near; ++dy)
                            for (int dx = -1; dx <= 1 && !near; ++dx)
                                near = ink(*images[1 - k], x + dx, y + dy) > 0.1f;
                        far[k] += near ? 0 : 1;
                    }
            // Guards the two checks below, which an empty picture would satisfy as well.
            EXPECT_GT(inked[0], 1000);
            EXPECT_EQ(far[0], 0) << "stroked pixels away from the columns";
            EXPECT_EQ(far[1], 0) << "column pixels away from the stroke";
            EXPECT_NEAR(totals[1] / totals[0], 1.0, 0.1);
        }
}

TEST_F(CurveEditorTest, InfoBoxSidesFollowTheHandleAndTheEdge)
{
    CurveEditor editor;
    editor.setSize(320, 200);
    editor.handles.set(1, handleAt(0.5f, 0.7f));
    editor.cursorInfo = "info";
    const auto c = editor.toPixels(0.5f, 0.7f);
    // The press gives the handle the focus, and that brings up the info box with the text in
    // cursorInfo.
    editor.mouseDown(mouseAt(editor, int(c.x), int(c.y), leftButton));
    const auto image = editor.createComponentSnapshot(editor.getLocalBounds());
    EXPECT_TRUE(editor.isInfoVisible());
    // The white box sits 2 x size + 8 below the centre.
    const int boxTop = int(c.y + 2 * 12 + 8 - 6.5f);
    // For size 12 the middle of the box is 2 * 12 + 8 = 32 pixels below the handle, and with 6.5
    // taken off for half its height the top is 25.5 below. The sample is one row further in. The
    // background's brightness is about 0.16, so 0.4 is reached only with the box in place.
    const auto inBox = image.getPixelAt(int(c.x) - 5, boxTop + 1);
    EXPECT_GT(inBox.getBrightness(), 0.4f) << describe(inBox);
    editor.mouseUp(mouseAt(editor, int(c.x), int(c.y)));
}

TEST_F(CurveEditorTest, CrosshairShowsTheListenersText)
{
    CurveEditor editor;
    editor.setSize(320, 200);
    editor.crosshairEnabled = true;
    CurveLog log;
    editor.addListener(&log);
    // A move with Alt held switches the crosshair on. During it the editor asks its listener for a
    // text, and CurveLog formats the point it is given; a further move without Alt switches the
    // crosshair off again.
    editor.mouseMove(mouseAt(editor, 300, 100, juce::ModifierKeys(juce::ModifierKeys::altModifier)));
    EXPECT_TRUE(editor.isCrosshairActive());
    EXPECT_TRUE(editor.cursorInfo.isNotEmpty());
    const auto image = editor.createComponentSnapshot(editor.getLocalBounds());
    // Grey lines through the pointer; the box passes to the left near the edge.
    EXPECT_TRUE(near(image.getPixelAt(50, 100), juce::Colours::grey, 2)) << describe(image.getPixelAt(50, 100));
    EXPECT_TRUE(near(image.getPixelAt(300, 150), juce::Colours::grey, 2));
    EXPECT_TRUE(near(image.getPixelAt(298, 5), juce::Colours::grey, 40)) << describe(image.getPixelAt(298, 5));
    editor.mouseMove(mouseAt(editor, 300, 100));
    EXPECT_FALSE(editor.isCrosshairActive());
    editor.removeListener(&log);
}

TEST_F(CurveEditorTest, TheKeptSpectrogramFollowsItsImageSizeScaleAndGrid)
{
    struct State
    {
        const char* what;
        int width, height;
        float scale, level;
        std::vector<float> columns;
        juce::Colour grid;
    };
    const auto apply = [](CurveEditor& e, const State& s) {
        e.setSize(s.width, s.height);
        e.xGrid = s.columns;
        e.setColour(CurveEditor::curveEditorGridColourId, s.grid);
        // Level 0 stands for "no spectrogram": an empty list of frames clears the image, and the
        // mapping may then be null.
        if (s.level == 0.0f)
        {
            e.setBackgroundSpectrogram({}, {-80.0f, 0.0f}, nullptr, {20.0f, 20000.0f}, 48000.0);
            return;
        }
        std::vector<audio::Signal32> frames;
        for (int i = 0; i < 24; ++i)
        {
            audio::Signal32 frame(1, 64, 0.0f);
            // A fixed pattern of eleven steps from level / 11 up to level, never 0, so the decibel
            // values stay finite. For level 0.01 that is about -61 to -40 dB, inside the range of
            // -80 to 0 and so in differing colours.
            for (int k = 0; k < 64; ++k)
                frame.getWritePointer(0)[k] = s.level * float((i * 7 + k * 3) % 11 + 1) / 11.0f;
            frames.push_back(frame);
        }
        e.setBackgroundSpectrogram(frames, {-80.0f, 0.0f}, std::make_shared<LogarithmicValueMapping>(),
                                   {20.0f, 20000.0f}, 48000.0);
    };
    // Over an opaque parent colour, so that the outline's pixels show what lies under them.
    const auto paintedAt = [](CurveEditor& e, float scale) {
        juce::Image image(juce::Image::ARGB, int(float(e.getWidth()) * scale), int(float(e.getHeight()) * scale), true);
        juce::Graphics g(image);
        g.fillAll(juce::Colour(0xff305070));
        g.addTransform(juce::AffineTransform::scale(scale));
        e.paintEntireComponent(g, false);
        return image;
    };
    const juce::Colour grey(0x80606060), red(0xffc03020);
    // "the same frames again" sets new frame objects with equal contents, and "other frames"
    // changes nothing but the level. Scale 1.5 lies between whole scales and checks the switch
    // from the kept picture to direct drawing and back.
    const std::vector<State> states{
        {"first paint", 320, 200, 1.0f, 0.01f, {0.25f, 0.5f}, grey},
        {"the same frames again", 320, 200, 1.0f, 0.01f, {0.25f, 0.5f}, grey},
        {"other frames", 320, 200, 1.0f, 0.001f, {0.25f, 0.5f}, grey},
        {"scale 2", 320, 200, 2.0f, 0.001f, {0.25f, 0.5f}, grey},
        {"smaller", 300, 180, 2.0f, 0.001f, {0.25f, 0.5f}, grey},
        {"other columns", 300, 180, 2.0f, 0.001f, {0.3f, 0.7f}, grey},
        {"grid colour", 300, 180, 2.0f, 0.001f, {0.3f, 0.7f}, red},
        {"scale 1.5, drawn directly", 300, 180, 1.5f, 0.001f, {0.3f, 0.7f}, red},
        {"back to scale 1", 300, 180, 1.0f, 0.001f, {0.3f, 0.7f}, red},
        {"cleared", 300, 180, 1.0f, 0.0f, {0.3f, 0.7f}, red},
        {"shown again", 300, 180, 1.0f, 0.01f, {0.3f, 0.7f}, red},
    };
    CurveEditor kept;
    for (const State& s : states)
    {
        apply(kept, s);
        CurveEditor fresh;
        apply(fresh, s);
        // A new image is drawn directly, then kept from its second paint on.
        const auto expected = paintedAt(fresh, s.scale);
        // Painted twice against one reference, so that the direct drawing and the kept picture are
        // both checked in each state. A single paint would not reach the kept one.
        EXPECT_EQ(differingPixels(paintedAt(kept, s.scale), expected), 0) << s.what;
        EXPECT_EQ(differingPixels(paintedAt(kept, s.scale), expected), 0) << s.what << ", painted again";
        EXPECT_EQ(kept.getBackgroundImage().isValid(), s.level != 0.0f) << s.what;
    }
}

// The editor resamples an opaque spectrogram itself for speed: the inside
// it paints, at the first paint and after every new image, is what the
// renderer paints stretching the same image, across sizes, frame counts
// (fewer and more than the columns, a single one) and pixel scales.
TEST_F(CurveEditorTest, AStretchedSpectrogramPaintsWhatTheRendererPaints)
{
    struct Case
    {
        int width, height, frames, factor;
    };
    // The frames are fewer than the columns (24 over 320), more (1000 over 200) or a single one,
    // and the size of 40 x 5 leaves three rows inside the outline. Odd sizes such as 301 x 177
    // give stretch factors that are not whole numbers.
    const std::vector<Case> cases{{320, 200, 24, 1}, {320, 200, 24, 2}, {301, 177, 7, 1},  {301, 177, 7, 2},
                                  {301, 177, 7, 3},  {680, 280, 256, 2}, {200, 90, 1000, 1}, {200, 90, 1000, 2},
                                  {64, 40, 1, 1},    {64, 40, 1, 2},     {40, 5, 3, 2},      {97, 31, 96, 3}};
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> level(0.0f, 0.02f);
    // No theme, so no shadow over the inside.
    juce::LookAndFeel_V4 plainLook;
    CurveEditor editor;
    editor.setLookAndFeel(&plainLook);
    for (const Case& c : cases)
    {
        editor.setSize(c.width, c.height);
        // The second round sets another random image at the same size, so a stretched picture left
        // over from the first would be noticed.
        for (int round = 0; round < 2; ++round)
        {
            std::vector<audio::Signal32> frames;
            for (int i = 0; i < c.frames; ++i)
            {
                audio::Signal32 frame(1, 64, 0.0f);
                for (int k = 0; k < 64; ++k)
                    frame.getWritePointer(0)[k] = level(rng) * float(k % 5 + 1) / 5.0f;
                frames.push_back(frame);
            }
            editor.setBackgroundSpectrogram(frames, {-80.0f, 0.0f}, std::make_shared<LogarithmicValueMapping>(),
                                            {20.0f, 20000.0f}, 48000.0);
            // The reference below is made from the editor's own image. This test therefore covers
            // the stretching and says nothing about the colours, which other tests check.
            const auto& source = editor.getBackgroundImage();
            ASSERT_TRUE(source.isValid());
            const int f = c.factor, w = c.width, h = c.height;
            juce::Image shown(juce::Image::ARGB, w * f, h * f, true);
            {
                juce::Graphics g(shown);
                g.addTransform(juce::AffineTransform::scale(float(f)));
                editor.paintEntireComponent(g, false);
            }
            juce::Image expected(juce::Image::RGB, w * f, h * f, true);
            {
                juce::Graphics g(expected);
                g.addTransform(juce::AffineTransform::scale(float(f)));
                // The image fills what is inside the one-pixel outline, hence w - 2 and h - 2 and
                // the move by 1. In the first case 24 frames are spread over 318 units, 13.25 for
                // each.
                g.drawImageTransformed(source, juce::AffineTransform::scale(float(w - 2) / float(source.getWidth()),
                                                                            float(h - 2) / float(source.getHeight()))
                                                   .translated(1.0f, 1.0f));
            }
            // The outline is one unit wide and so f pixels at scale f. It is cut away before
            // comparing, because the reference does not draw it.
            const juce::Rectangle<int> inside(f, f, f * (w - 2), f * (h - 2));
            EXPECT_EQ(differingPixels(shown.getClippedImage(inside).createCopy(),
                                      expected.getClippedImage(inside).createCopy().convertedToFormat(juce::Image::ARGB)),
                      0)
                << w << " x " << h << ", " << c.frames << " frames, scale " << f << ", round " << round;
        }
    }
    editor.setLookAndFeel(nullptr);
}

// The map of bins to rows is kept from one spectrogram to the next: an
// editor shown one spectrogram after another makes each image as a new
// editor makes it, whatever changed between them (the frequency mapping,
// its range, the rate, the number of bins or the editor's height).
TEST_F(CurveEditorTest, EachSpectrogramIsMappedAsByANewEditor)
{
    struct Step
    {
        const char* what;
        std::shared_ptr<BaseValueMapping> mapping;
        float low, high;
        double rate;
        int bins, height;
    };
    // Positions the squares of the values: the identity's at 0 and 1 only.
    struct Squares : BaseValueMapping
    {
        // Equal to the identity at 0 and 1 and different in between, as 0.5 goes to 0.25. A kept
        // map that was recognised by its end positions alone would wrongly be reused.
        double forward(double value) const override { return value * value; }
        double inverse(double position) const override { return std::sqrt(std::max(position, 0.0)); }
    };
    const auto logarithmic = std::make_shared<LogarithmicValueMapping>();
    const auto mel = std::make_shared<HertzToMelValueMapping>();
    // The first two steps share range, rate, bins and height and differ only in the mapping. The
    // repeated logarithmic step passes the same mapping object and checks that reuse gives the
    // same image. After the change to Mel, each step changes one further value.
    const std::vector<Step> steps{
        {"identity over 0 ... 1 Hz", std::make_shared<IdentityValueMapping>(), 0.0f, 1.0f, 2.0, 64, 90},
        {"squares over the same ends", std::make_shared<Squares>(), 0.0f, 1.0f, 2.0, 64, 90},
        {"logarithmic", logarithmic, 20.0f, 20000.0f, 48000.0, 64, 90},
        {"the same again", logarithmic, 20.0f, 20000.0f, 48000.0, 64, 90},
        {"Mel", mel, 20.0f, 20000.0f, 48000.0, 64, 90},
        {"another range", mel, 0.0f, 8000.0f, 48000.0, 64, 90},
        {"another rate", mel, 0.0f, 8000.0f, 44100.0, 64, 90},
        {"more bins", mel, 0.0f, 8000.0f, 44100.0, 129, 90},
        {"taller", mel, 0.0f, 8000.0f, 44100.0, 129, 120},
    };
    CurveEditor kept;
    kept.setSize(200, 90);
    for (const Step& step : steps)
    {
        std::vector<audio::Signal32> frames;
        for (int i = 0; i < 12; ++i)
        {
            audio::Signal32 frame(1, step.bins, 0.0f);
            for (int k = 0; k < step.bins; ++k)
                frame.getWritePointer(0)[k] = 0.02f * float((i * 5 + k * 7) % 13 + 1) / 13.0f;
            frames.push_back(frame);
        }
        // The height is set before the spectrogram, since the rows of the image follow from it.
        // The fresh editor is set up in the same order and has no map to reuse.
        kept.setSize(200, step.height);
        kept.setBackgroundSpectrogram(frames, {-80.0f, 0.0f}, step.mapping, {step.low, step.high}, step.rate);
        CurveEditor fresh;
        fresh.setSize(200, step.height);
        fresh.setBackgroundSpectrogram(frames, {-80.0f, 0.0f}, step.mapping, {step.low, step.high}, step.rate);
        ASSERT_TRUE(kept.getBackgroundImage().isValid()) << step.what;
        EXPECT_EQ(differingPixels(kept.getBackgroundImage(), fresh.getBackgroundImage()), 0) << step.what;
    }
}

TEST_F(CurveEditorTest, BackgroundSpectrogramColoursAndSizes)
{
    const auto table = graphics::Palettes::createColorTable(graphics::StockPalette(0), 1024);
    CurveEditor editor;
    // One row at the top and one at the bottom belong to the outline, so 12 pixels leave 10 rows.
    // The width does not count here: the image gets one column per frame, 3 in all.
    editor.setSize(10, 12); // 10 rows
    // Three frames: zero, above the range, NaN-free mid level.
    std::vector<audio::Signal32> frames{audio::Signal32(1, 64, 0.0f), audio::Signal32(1, 64, 10.0f),
                                        audio::Signal32(1, 64, 0.01f)};
    editor.setBackgroundSpectrogram(frames, {-80.0f, 0.0f}, std::make_shared<LogarithmicValueMapping>(),
                                    {20.0f, 20000.0f}, 48000.0);
    const auto& image = editor.getBackgroundImage();
    ASSERT_TRUE(image.isValid());
    EXPECT_EQ(image.getWidth(), 3);
    EXPECT_EQ(image.getHeight(), 10);
    // Magnitude 0 lies below -80 dB and takes the first colour; 10 is +20 dB, above the range, and
    // takes the last; 0.01 is -40 dB, the middle, and gives 0.5 * 1023 = 511.5, cut to entry 511.
    EXPECT_EQ(image.getPixelAt(0, 5).getARGB(), table.front());
    EXPECT_EQ(image.getPixelAt(1, 5).getARGB(), table.back());
    EXPECT_EQ(image.getPixelAt(2, 5).getARGB(), table[size_t((-40.0f + 80.0f) / 80.0f * 1023.0f)]);

    // A level range of zero width (NaN for a level on it) gives the first colour.
    editor.setBackgroundSpectrogram({audio::Signal32(1, 64, 1.0f)}, {0.0f, 0.0f},
                                    std::make_shared<LogarithmicValueMapping>(), {20.0f, 20000.0f}, 48000.0);
    EXPECT_EQ(editor.getBackgroundImage().getPixelAt(0, 0).getARGB(), table.front());

    // Editors 2 pixels high or less (or unlaid) take a spectrogram without an image.
    for (auto size : {juce::Point<int>(0, 0), juce::Point<int>(10, 2)})
    {
        CurveEditor small;
        small.setSize(size.x, size.y);
        small.setBackgroundSpectrogram(frames, {-80.0f, 0.0f}, std::make_shared<LogarithmicValueMapping>(),
                                       {20.0f, 20000.0f}, 48000.0);
        EXPECT_FALSE(small.getBackgroundImage().isValid());
        small.createComponentSnapshot({0, 0, 1, 1});
    }
    editor.setBackgroundSpectrogram({}, {-80.0f, 0.0f}, nullptr, {20.0f, 20000.0f}, 48000.0);
    EXPECT_FALSE(editor.getBackgroundImage().isValid());
}

// --- Equalizer editor ------------------------------------------------------------

namespace
{
// Collects the equalizer's reports in the same way as the curve log. The editor reports some
// requests without carrying them out, so this listener only records and the tests apply a change
// themselves where one is needed.
struct EqLog : EqualizerCurveEditor::Listener
{
    void bandDefinitionChanged(EqualizerCurveEditor*, int id, EqualizerCurveEditor::BandDefinition& d) override
    {
        lines.push_back("band " + std::to_string(id));
        last = d;
    }
    void activeBandChanged(EqualizerCurveEditor*, int id) override { lines.push_back("active " + std::to_string(id)); }
    void newBandRequest(EqualizerCurveEditor*, float f, float g) override
    {
        lines.push_back(juce::String::formatted("new %.0f %.1f", f, g).toStdString());
    }
    void bandModeChanged(EqualizerCurveEditor*, bool s, bool b) override
    {
        lines.push_back(std::string("mode ") + (s ? "1" : "0") + (b ? "1" : "0"));
    }
    void bandGestureChange(bool starting, EqualizerCurveEditor*, int) override
    {
        lines.push_back(starting ? "gesture start" : "gesture end");
    }
    std::vector<std::string> lines;
    EqualizerCurveEditor::BandDefinition last;
};

// The type numbers follow the branches of the numpy script below: 0 low shelf, 1 peak, 2 high
// shelf, 3 high-pass, 4 notch, 5 band-pass, 6 low-pass, 7 a low shelf with an opposite high shelf.
// The slope is in dB per octave and the bandwidth in octaves.
EqualizerCurveEditor::BandDefinition band(int type, float f, float g = 0.0f, float bw = 1.0f, float slope = 12.0f,
                                          float res = 0.0f, int mode = 0)
{
    EqualizerCurveEditor::BandDefinition b;
    b.type = type;
    b.frequency = f;
    b.gain = g;
    b.bandwidth = bw;
    b.slope = slope;
    b.resonance = res;
    b.channelMode = mode;
    b.colour = juce::Colours::orange;
    return b;
}

// Also true for a curve without points, so a test that needs the curve to exist has to check that
// separately.
bool finiteCurve(const Curve& c)
{
    for (const auto& p : c.points)
        if (!std::isfinite(p.x) || !std::isfinite(p.y))
            return false;
    return true;
}
} // namespace

TEST_F(EqualizerTest, PeakHandleSumAndTexts)
{
    EqualizerCurveEditor eq;
    eq.setSize(1000, 400);
    EqLog log;
    eq.addListener(&log);
    eq.setBand(0, band(1, 1000.0f, 6.0f));
    EXPECT_EQ(join(log.lines), "band 0 active 0");
    log.lines.clear();
    // Setting an equal band must report nothing. A listener that writes a reported band back would
    // otherwise call itself without end.
    eq.setBand(0, band(1, 1000.0f, 6.0f));
    EXPECT_TRUE(log.lines.empty());

    const auto h = eq.handles[0];
    // x is the place on a logarithmic scale from 20 Hz to 20 kHz: log10(1000 / 20) / 3 = 0.566. y
    // puts 0 dB at 0.5, and 6 dB adds 0.3, which means that the default range covers 20 dB.
    EXPECT_NEAR(h.x, 0.566, 0.001);
    EXPECT_NEAR(h.y, 0.8, 1e-6);
    ASSERT_TRUE(eq.hasCurve(EqualizerCurveEditor::firstSumCurveId + EqualizerCurveEditor::midSource));
    for (int s : {0, 1, 2})
        EXPECT_FALSE(eq.hasCurve(EqualizerCurveEditor::firstSumCurveId + s));
    const auto mid = eq.getCurve(EqualizerCurveEditor::firstSumCurveId + 3);
    ASSERT_EQ(mid.points.size(), 1000);
    // The curve has one point for each pixel column, so the band's centre is found at index
    // round(0.566 * 1000) = 566. With a single band the sum must reach the handle's height there.
    const int column = int(std::round(h.x * 1000));
    EXPECT_NEAR(mid.points[column].y, 0.8, 0.002);
    EXPECT_TRUE(eq.handles.contains(EqualizerCurveEditor::lowerBandwidthHandleId));
    EXPECT_TRUE(eq.handles.contains(EqualizerCurveEditor::upperSlopeHandleId));

    struct Text
    {
        float f;
        const char* text;
    };
    // The nearest note is named: 1000 Hz is between B5 (987.8 Hz) and C6 (1046.5 Hz) and closer to
    // B5. 27.5 Hz is A0, the lowest piano key; 20 Hz lies below it and gets no name.
    for (const auto& t : {Text{1000.0f, "1000.0 Hz (B5)"}, Text{440.0f, "440.0 Hz (A4)"}, Text{27.5f, "27.5 Hz (A0)"},
                          Text{20.0f, "20.0 Hz"}})
        EXPECT_EQ(eq.getFrequencyInfo(t.f).toStdString(), t.text);
    eq.removeListener(&log);
}

TEST_F(EqualizerTest, HandlesByBandType)
{
    struct Case
    {
        int type;
        bool edge;
        float y, size;
        int shape, guides;
        std::vector<int> extras;
    };
    using H = CurveEditor::Handle;
    // The ids from 8192 are the extra handles of the active band. Types 1 and 5 show four of them,
    // while the other types listed show one slope handle. With edgeMarkers the pass filters are
    // drawn as triangles of size 24 on the top edge; without it the high-pass becomes a square of
    // size 12 on the middle line.
    const Case cases[] = {
        {0, true, 0.5f, 12, H::circle, 0, {8195}},
        {1, true, 0.5f, 12, H::circle, 0, {8192, 8193, 8194, 8195}},
        {2, true, 0.5f, 12, H::circle, 0, {8194}},
        {3, true, 1.0f, 24, H::triangle, H::verticalGuide, {8195}},
        {3, false, 0.5f, 12, H::square, H::verticalGuide, {8195}},
        {5, true, 1.0f, 24, H::triangle, H::verticalGuide, {8192, 8193, 8194, 8195}},
        {6, true, 1.0f, 24, H::triangle, H::verticalGuide, {8194}},
        {7, true, 0.5f, 12, H::circle, 0, {8195}},
    };
    for (const auto& c : cases)
    {
        EqualizerCurveEditor eq;
        eq.setSize(800, 300);
        eq.edgeMarkers = c.edge;
        eq.setBand(3, band(c.type, 500.0f));
        ASSERT_TRUE(eq.handles.contains(3)) << c.type;
        const auto h = eq.handles[3];
        EXPECT_EQ(h.y, c.y) << c.type;
        EXPECT_EQ(h.size, c.size) << c.type;
        EXPECT_EQ(h.shape, c.shape) << c.type;
        EXPECT_EQ(h.guides, c.guides) << c.type;
        std::vector<int> extras;
        // Goes one id beyond the last one expected, so an additional handle there would be seen.
        for (int id = 8192; id <= 8196; ++id)
            if (eq.handles.contains(id))
                extras.push_back(id);
        EXPECT_EQ(extras, c.extras) << c.type;
    }
    EqualizerCurveEditor eq;
    // Type 8 is beyond the last known type. The band must be ignored: it does not become active
    // and gets no handle.
    eq.setBand(2, band(8, 500.0f));
    EXPECT_EQ(eq.getActiveBand(), -1);
    EXPECT_FALSE(eq.handles.contains(2));
}

TEST_F(EqualizerTest, SlopeHandleOnTheBandEdgeKeepsTheGraphFinite)
{
    EqualizerCurveEditor eq;
    eq.setSize(1000, 400);
    EqLog log;
    eq.addListener(&log);
    eq.setBand(0, band(0, 1000.0f, 6.0f));
    // The upper slope handle dragged onto the band edge: infinite slope reported.
    auto h = eq.handles[EqualizerCurveEditor::upperSlopeHandleId];
    // The slope handles are drawn a little beside the place they stand for, so the offset is added
    // to land exactly on the band edge. The distance to the edge is then zero octaves, and a slope
    // worked out by dividing by it is infinite.
    h.x = float(eq.xOf(1000.0)) + eq.handleOffset;
    eq.handlePositionChanged(EqualizerCurveEditor::upperSlopeHandleId, h);
    ASSERT_FALSE(log.lines.empty());
    // The listener may see the infinite value, but the stored band has to stay finite, since the
    // handles and curves are calculated from it. A single infinity there would put NaN into their
    // coordinates.
    EXPECT_TRUE(std::isinf(log.last.slope) || log.last.slope > 1000.0f);
    EXPECT_TRUE(std::isfinite(eq.getBand(0).slope));
    for (juce::HashMap<int, CurveEditor::Handle>::Iterator i(eq.handles); i.next();)
        EXPECT_TRUE(std::isfinite(i.getValue().x) && std::isfinite(i.getValue().y)) << i.getKey();
    EXPECT_TRUE(finiteCurve(eq.getCurve(EqualizerCurveEditor::activeBandCurveId)));

    // Twice the edge frequency after the handle offset: slope 12.
    h.x = float(eq.xOf(2000.0)) + eq.handleOffset;
    eq.handlePositionChanged(EqualizerCurveEditor::upperSlopeHandleId, h);
    // 2000 Hz is one octave above the edge at 1000 Hz, the distance that stands for 12 dB per
    // octave. The same drag also shows that the band can still be edited after the infinite slope.
    EXPECT_NEAR(log.last.slope, 12.0f, 0.01f);
    eq.removeListener(&log);
}

TEST_F(EqualizerTest, WheelDownwardsFiftyTimesLeavesNoNaN)
{
    EqualizerCurveEditor eq;
    eq.setSize(1000, 400);
    EqLog log;
    eq.addListener(&log);
    eq.setBand(0, band(1, 1000.0f, 3.0f));
    juce::MouseWheelDetails wheel{};
    wheel.deltaY = -50.0f / 256.0f;
    const auto c = eq.toPixels(eq.handles[0].x, eq.handles[0].y);
    // Fifty small turns downwards narrow the band again and again. The bandwidth must stop above
    // zero, because the response divides by a term that vanishes together with it.
    for (int i = 0; i < 50; ++i)
        eq.mouseWheelMove(mouseAt(eq, int(c.x), int(c.y)), wheel);
    const auto b = eq.getBand(0);
    EXPECT_TRUE(std::isfinite(b.bandwidth) && b.bandwidth > 0.0f) << b.bandwidth;
    EXPECT_TRUE(std::isfinite(b.slope) && b.slope > 0.0f);
    for (juce::HashMap<int, CurveEditor::Handle>::Iterator i(eq.handles); i.next();)
        EXPECT_TRUE(std::isfinite(i.getValue().x) && std::isfinite(i.getValue().y)) << i.getKey();
    // 4096 is the curve of the active band and 4100 the mid sum.
    for (int id : {4096, 4100})
        EXPECT_TRUE(finiteCurve(eq.getCurve(id))) << id;

    // One turn: the gesture brackets the report; shift changes the gain.
    log.lines.clear();
    wheel.deltaY = 1.0f;
    eq.mouseWheelMove(mouseAt(eq, int(c.x), int(c.y), juce::ModifierKeys(juce::ModifierKeys::shiftModifier)), wheel);
    // Reading with at() makes a missing line fail with an exception where plain indexing would
    // read past the end.
    EXPECT_EQ(log.lines.at(0), "gesture start");
    EXPECT_EQ(log.lines.at(1), "band 0");
    EXPECT_EQ(log.lines.at(2), "gesture end");
    // With Shift held, a wheel delta of 1 raises the gain by 1 dB, from 3 to 4; the bandwidth
    // turns above have left the gain alone.
    EXPECT_NEAR(eq.getBand(0).gain, 4.0f, 1e-5);
    eq.removeListener(&log);
}

TEST_F(EqualizerTest, DeepMidCutsDrawTheSumOnTheBottomEdge)
{
    EqualizerCurveEditor eq;
    eq.setSize(500, 200);
    // At its centre a notch passes nothing. Three left notches bring the linear mid sum to 1 - 3 *
    // 0.5 = -0.5, and the logarithm of a negative number is NaN, so such a sum has to be drawn on
    // the bottom edge instead.
    for (int i = 0; i < 3; ++i)
        eq.setBand(i, band(4, 1000.0f, 0.0f, 1.0f, 48.0f, 0.0f, 3)); // left notches: each adds -0.5 to mid
    const auto side = eq.getCurve(4097), mid = eq.getCurve(4100);
    ASSERT_EQ(mid.points.size(), 500);
    EXPECT_TRUE(finiteCurve(mid));
    EXPECT_TRUE(finiteCurve(side));
    const int column = int(std::round(eq.xOf(1000.0) * 500));
    EXPECT_EQ(mid.points[column].y, 0.0f);
}

TEST_F(EqualizerTest, ResponsesMatchAnIndependentEvaluation)
{
    ASSERT_EQ(std::system("/usr/bin/python3 -c 'import numpy' >/dev/null 2>&1"), 0) << "/usr/bin/python3 with numpy is missing";
    velk::uitest::TempFolder folder;
    struct Case
    {
        int type;
        bool solo;
        float f, g, bw, slope, res;
    };
    const std::vector<Case> cases = {
        {0, false, 200, 6, 1, 12, 0}, {0, true, 200, 6, 1, 12, 3},   {0, false, 200, -8, 1, 18, 2},
        {1, false, 1000, 6, 1, 12, 0}, {1, true, 1000, 6, 1.5, 24, 0}, {1, false, 3000, -9, 0.5, 6, 0},
        {2, false, 5000, 4, 1, 12, 2}, {2, true, 5000, 4, 1, 12, 0},   {3, false, 80, 0, 1, 24, 3},
        {3, true, 80, 0, 1, 24, 0},    {4, false, 2000, 0, 0.7, 12, 0}, {4, true, 2000, 0, 0.7, 12, 0},
        {5, false, 700, 0, 2, 18, 0},  {5, true, 700, 0, 2, 18, 0},    {6, false, 8000, 0, 1, 36, 4},
        {6, true, 8000, 0, 1, 36, 0},  {7, false, 900, 5, 1, 6, 0},    {7, true, 900, -5, 1, 12, 0},
    };
    const float minGain = -30.0f, maxGain = 30.0f;
    std::ofstream input(folder.path() / "bands.txt");
    std::vector<std::vector<float>> ours;
    for (const auto& c : cases)
    {
        EqualizerCurveEditor eq;
        eq.setSize(1000, 400);
        // A range of 60 dB, set before the band so that its curve is calculated with it. Below, y
        // is turned back into decibels: 0.6 gives -30 + 60 * 0.6 = 6 dB.
        eq.minGain = minGain;
        eq.maxGain = maxGain;
        auto b = band(c.type, c.f, c.g, c.bw, c.slope, c.res);
        b.solo = c.solo;
        eq.setBand(0, b);
        const auto curve = eq.getCurve(EqualizerCurveEditor::activeBandCurveId);
        ASSERT_EQ(curve.points.size(), 1000);
        std::vector<float> db;
        for (const auto& p : curve.points)
            db.push_back(minGain + (maxGain - minGain) * p.y);
        ours.push_back(db);
        // One line per case in the order of the table. The script prints its answers in the same
        // order, so line k of its output belongs to ours[k].
        input << c.type << ' ' << c.solo << ' ' << c.f << ' ' << c.g << ' ' << c.bw << ' ' << c.slope << ' ' << c.res << '\n';
    }
    // Closing writes out what is still buffered; the script reads this file in another process.
    input.close();
    const auto script = folder.path() / "responses.py";
    // The temporary stream is closed at the end of the statement, so the script is complete before
    // it runs. Its frequencies are those of the editor's 1000 columns. The slope divided by 6 is
    // the filter order n, so 12 dB per octave gives 2. At the cutoff a pass filter's level is r -
    // 3 dB, and u() is 1 where a band of b octaves ends, which is its -3 dB point. Cuts are the
    // reciprocal of the equal boost.
    std::ofstream(script) << R"PY(
import sys, numpy as np
f = 20.0 * 10.0 ** (np.log10(1000.0) * np.arange(1000) / 1000.0)
def lp(f, fc, n, r):
    d = f / fc; c = 2.0 / 10 ** (r / 10) - 2.0
    return 1 / np.sqrt(d ** (2 * n) + c * d ** n + 1)
def hp(f, fc, n, r):
    d = fc / f; c = 2.0 / 10 ** (r / 10) - 2.0
    return 1 / np.sqrt(d ** (2 * n) + c * d ** n + 1)
def shelf(g, fc, n, r, cut):
    a = abs(g); k = 10 ** (a / 20) - 1
    h = 20 * np.log10((10 ** ((a + r) / 20) - 1) / k) if k > 0 else 0.0
    L = cut(f, fc, n, min(h, 48))
    return 1 + k * L if g > 0 else 1 / (1 + k * L)
def u(fc, b, n):
    q = np.sqrt(2 ** b) / (2 ** b - 1)
    return (q * np.abs(fc * fc - f * f) / (f * fc)) ** n
def bandpass(fc, b, n): return 1 / np.sqrt(u(fc, b, n) + 1)
def peak(g, fc, b, n):
    k = 10 ** (abs(g) / 20) - 1; s = np.sqrt(u(fc, b, n) + 1)
    return 1 + k / s if g > 0 else 1 / (1 + k / s)
for line in open(sys.argv[1]):
    t, solo, fc, g, b, slope, r = line.split(); t = int(t); solo = solo == '1'
    fc, g, b, n, r = float(fc), float(g), float(b), float(slope) / 6, float(r)
    if t == 0: m = lp(f, fc, n, r) if solo else shelf(g, fc, n, r, lp)
    elif t == 1: m = bandpass(fc, b, n) if solo else peak(g, fc, b, n)
    elif t == 2: m = hp(f, fc, n, r) if solo else shelf(g, fc, n, r, hp)
    elif t == 3: m = lp(f, fc, n, r) if solo else hp(f, fc, n, r)
    elif t == 4: m = bandpass(fc, b, n) if solo else 1 - 1 / np.sqrt(u(fc, b, n) + 1)
    elif t == 5: m = bandpass(fc, b, n)
    elif t == 6: m = hp(f, fc, n, r) if solo else lp(f, fc, n, r)
    else: m = shelf(g, fc, n, 0, lp) * shelf(-g, fc, n, 0, hp)
    print(' '.join('%.6f' % v for v in 20 * np.log10(m)))
)PY";
    std::string out;
    ASSERT_EQ(velk::uitest::run({"/usr/bin/python3", script.string(), (folder.path() / "bands.txt").string()}, &out), 0);
    std::istringstream lines(out);
    for (size_t k = 0; k < cases.size(); ++k)
    {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line)) << k;
        std::istringstream values(line);
        int worst = -1;
        double worstError = 0.0;
        for (int i = 0; i < 1000; ++i)
        {
            double expected = 0.0;
            values >> expected;
            if (!std::isfinite(expected))
            {
                ADD_FAILURE() << "numpy level not finite, case " << k << " column " << i;
                break;
            }
            // Both values are in decibels. Only the largest difference of a case is kept and
            // reported with its column, so a wrong formula gives one message and not a thousand.
            const double error = std::abs(ours[k][size_t(i)] - expected);
            if (error > worstError)
            {
                worstError = error;
                worst = i;
            }
        }
        EXPECT_LT(worstError, 0.01) << "case " << k << " column " << worst;
    }
}

TEST_F(EqualizerTest, SumsNyquistShadingAndSpectrum)
{
    EqualizerCurveEditor eq;
    eq.setSize(1000, 400);
    eq.setBand(0, band(1, 1000.0f, 6.0f, 1, 12, 0, 3)); // left
    // A band on the left channel changes some sums and leaves others out: 4099 must not exist. The
    // right sum 4098 is there but stays flat at 0.5, the line of 0 dB.
    for (int s : {0, 1, 3})
        EXPECT_TRUE(eq.hasCurve(4097 + s)) << s;
    EXPECT_FALSE(eq.hasCurve(4099));
    // The right sum is unchanged by a left band.
    for (const auto& p : eq.getCurve(4098).points)
        ASSERT_NEAR(p.y, 0.5f, 1e-6);
    eq.setSoloBandState(0, true);
    // While a band is soloed the sums are hidden, and the active band's curve is filled from the
    // bottom edge.
    for (int s = 0; s < 4; ++s)
        EXPECT_FALSE(eq.hasCurve(4097 + s));
    EXPECT_EQ(eq.getCurve(4096).fillBase, 0.0f);

    // Half of 32 kHz is 16 kHz, inside the graph's range, so the limit is shown at x = log10(800)
    // / 3 = 0.968. Half of 48 kHz lies beyond the upper end of 20 kHz, and the shading must be
    // taken away again.
    eq.sampleRate = 32000.0;
    eq.updateNyquistIndicator();
    ASSERT_TRUE(eq.hasCurve(eq.nyquistCurveId));
    EXPECT_NEAR(eq.getCurve(eq.nyquistCurveId).points[1].x, eq.xOf(16000.0), 1e-6);
    eq.sampleRate = 48000.0;
    eq.updateNyquistIndicator();
    EXPECT_FALSE(eq.hasCurve(eq.nyquistCurveId));

    // Many columns in one bin give one point.
    audio::Signal32 few(2, 16, 0.5f);
    eq.setMagnitudesCurve(1, few, {-90.0f, 0.0f}, 48000.0, juce::Colours::white, juce::Colours::transparentBlack, 1.0f);
    EXPECT_LE(eq.getCurve(1).points.size(), 16);
    eq.setMagnitudesCurve(1, audio::Signal32(), {-90.0f, 0.0f}, 48000.0, juce::Colours::white,
                          juce::Colours::transparentBlack, 1.0f);
    EXPECT_FALSE(eq.hasCurve(1));
}

TEST_F(EqualizerTest, SineSpectrumFromSoxPeaksAtItsFrequency)
{
    ASSERT_NE(velk::uitest::findProgram("sox"), "") << "sox is not installed";
    const auto samples = soxSamples({"0.2", "sine", "1000"}, 8192);
    ASSERT_EQ(samples.size(), 8192u) << "sox made no sine";
    audio::FourierTransform fft;
    fft.allocate(8192);
    std::vector<std::complex<float>> spectrum(4097);
    fft.forward(samples.data(), spectrum.data());
    audio::Signal32 magnitudes(1, 4097);
    // A sine of amplitude 1 gives a peak of half the transform length, 4096, when it falls on a
    // bin, so the division turns magnitudes into amplitudes. 8192 real samples have 8192 / 2 + 1 =
    // 4097 bins.
    for (int k = 0; k < 4097; ++k)
        magnitudes.getWritePointer(0)[k] = std::abs(spectrum[size_t(k)]) / 4096.0f;

    EqualizerCurveEditor eq;
    eq.setSize(1000, 400);
    eq.setMagnitudesCurve(1, magnitudes, {-90.0f, 0.0f}, 48000.0, juce::Colours::white, juce::Colours::transparentBlack, 1.0f);
    const auto curve = eq.getCurve(1);
    ASSERT_GT(curve.points.size(), 100);
    auto best = curve.points[0];
    for (const auto& p : curve.points)
        if (p.y > best.y)
            best = p;
    // 1000 Hz falls on bin 170.7, between two bins of 5.86 Hz width. The nearest one, 171, is at
    // 1002 Hz, less than a third of a column away, so a tolerance of 1.5 columns allows for it.
    EXPECT_NEAR(best.x, eq.xOf(1000.0), 1.5 / 1000.0);
}

TEST_F(EqualizerTest, SpectrogramOfASoxSweepRisesColumnByColumn)
{
    ASSERT_NE(velk::uitest::findProgram("sox"), "") << "sox is not installed";
    const auto samples = soxSamples({"2", "sine", "100:10000"}, 96000);
    ASSERT_EQ(samples.size(), 96000u) << "sox made no sweep";
    audio::FourierTransform fft;
    fft.allocate(4096);
    std::vector<audio::Signal32> frames;
    std::vector<std::complex<float>> spectrum(2049);
    std::vector<float> block(4096);
    // Blocks of 4096 samples overlap by about half. The last one starts at 90000, because one from
    // 92000 would end at 96096, beyond the 96000 samples; this makes 46 frames.
    for (int start = 0; start + 4096 <= 96000; start += 2000)
    {
        // A Hann window keeps the block's cut ends from spreading energy over distant bins. It
        // halves the mean, so a full sine peaks at a quarter of the length, the 1024 divided by
        // below.
        for (int i = 0; i < 4096; ++i)
            block[size_t(i)] = samples[size_t(start + i)] * (0.5f - 0.5f * std::cos(6.2831853f * float(i) / 4096.0f));
        fft.forward(block.data(), spectrum.data());
        audio::Signal32 frame(1, 2049);
        for (int k = 0; k < 2049; ++k)
            frame.getWritePointer(0)[k] = std::abs(spectrum[size_t(k)]) / 1024.0f;
        frames.push_back(frame);
    }
    CurveEditor editor;
    editor.setSize(200, 202);
    editor.setBackgroundSpectrogram(frames, {-100.0f, 0.0f}, std::make_shared<LogarithmicValueMapping>(),
                                    {50.0f, 20000.0f}, 48000.0);
    const auto& image = editor.getBackgroundImage();
    ASSERT_EQ(image.getHeight(), 200);
    // The huge start value keeps the first column from counting as a fall. Row 0 is at the top,
    // where the frequencies are highest, so a rising sweep moves the brightest row to smaller
    // numbers.
    int previousRow = 1 << 30, falls = 0;
    // Two columns at either side are left out, so the start and end of the sweep do not count.
    for (int x = 2; x < image.getWidth() - 2; ++x)
    {
        int brightestRow = 0;
        float brightest = -1.0f;
        // The brightest pixel stands for the strongest bin. Of several equal ones the first is
        // kept, which is the topmost.
        for (int y = 0; y < image.getHeight(); ++y)
            if (image.getPixelAt(x, y).getBrightness() > brightest)
            {
                brightest = image.getPixelAt(x, y).getBrightness();
                brightestRow = y;
            }
        // One row down is tolerated, as the peak may waver between neighbouring rows; two rows or
        // more count as a fall.
        if (brightestRow > previousRow + 1)
            ++falls;
        previousRow = brightestRow;
    }
    EXPECT_EQ(falls, 0);
}

// --- Surround panner -------------------------------------------------------------

#include "ui/graphs/SurroundPanComponent.h"

namespace
{
using PannerTest = GraphTest;

// Positions are written with two decimals and channel states as one digit per channel in the
// format's order, so whole exchanges can be compared as text.
struct PanLog : SurroundPanComponent::Listener
{
    void panChanged(SurroundPanComponent*, float x, float y, float z) override
    {
        lines.push_back(juce::String::formatted("pan %.2f %.2f %.2f", x, y, z).toStdString());
    }
    void panChangeStarted(SurroundPanComponent*) override { lines.push_back("pan started"); }
    void panChangeEnded(SurroundPanComponent*) override { lines.push_back("pan ended"); }
    void divergenceChanged(SurroundPanComponent*, float x, float y, float z) override
    {
        lines.push_back(juce::String::formatted("divergence %.2f %.2f %.2f", x, y, z).toStdString());
    }
    void panChannelStatesChanged(SurroundPanComponent*, const std::vector<bool>& s) override
    {
        std::string t = "states ";
        for (bool b : s)
            t += b ? "1" : "0";
        lines.push_back(t);
    }
    void panComponentClicked(SurroundPanComponent*) override { lines.push_back("clicked"); }
    std::vector<std::string> lines;
};

audio::AudioFormat fivePointOne()
{
    using S = audio::SpeakerId;
    // This order fixes the digits of the state strings: the left speaker is channel 0 and the LFE
    // is channel 3.
    return audio::AudioFormat({S::L, S::R, S::C, S::LFE, S::LS, S::RS}, 48000.0);
}

juce::Point<int> handleCentre(const SurroundPanComponent& p, size_t i)
{
    return p.getHandles()[i].hitBox(p.handleRadius).getCentre();
}
} // namespace

TEST_F(PannerTest, PositionsAreClampedReportedOnceAndNaNIsKeptOut)
{
    SurroundPanComponent a, b;
    PanLog log, linkedLog;
    a.addListener(&log);
    b.addListener(&linkedLog);
    a.linkedPanner = &b;
    b.linkedPanner = &a; // linked both ways: no endless calls
    a.setPanPosition(2.0f, -3.0f, 0.5f, juce::sendNotification);
    // 2 and -3 are limited to 1 and -1 before they are stored and reported, and the linked panner
    // reports the same limited values.
    EXPECT_EQ(join(log.lines), "pan 1.00 -1.00 0.50");
    EXPECT_EQ(join(linkedLog.lines), "pan 1.00 -1.00 0.50");
    // Equal to the limited position from before, so nothing is reported and the line count stays
    // at 1. The same rule ends the calls between the two linked panners.
    a.setPanPosition(1.0f, -1.0f, 0.5f, juce::sendNotification);
    EXPECT_EQ(log.lines.size(), 1u);

    // The coordinates are checked one by one: the NaN for x leaves the old 1 in place while the
    // valid y is taken, and the linked panner follows.
    a.setPanPosition(std::nanf(""), 0.25f, std::nanf(""), juce::sendNotification);
    EXPECT_EQ(a.panX, 1.0f);
    EXPECT_EQ(a.panY, 0.25f);
    EXPECT_EQ(b.panY, 0.25f);
    a.setDivergence(std::nanf(""), std::nanf(""), std::nanf(""), juce::sendNotification);
    EXPECT_EQ(a.divergenceX, 1.0f);
    for (const auto& h : a.getHandles())
        EXPECT_TRUE(std::isfinite(h.x) && std::isfinite(h.y));
    // Each panner holds a plain pointer to the other, and b is destroyed before a, so the links
    // are cut while both exist.
    a.linkedPanner = b.linkedPanner = nullptr;
}

TEST_F(PannerTest, LayoutsChannelStatesAndHeightStrip)
{
    SurroundPanComponent p;
    p.setSize(180, 180);
    p.setAudioFormat(fivePointOne());
    EXPECT_EQ(p.getChannelStates(), std::vector<bool>({true, true, true, false, true, true}));
    EXPECT_FALSE(p.heightStrip);
    const int flatWidth = p.getPanArea().getWidth();

    using S = audio::SpeakerId;
    SurroundPanComponent top;
    top.setSize(180, 180);
    top.setAudioFormat(audio::AudioFormat({S::L, S::R, S::C, S::LFE, S::LS, S::RS, S::TFL, S::TFR}, 48000.0));
    EXPECT_TRUE(top.heightStrip);
    // The two top speakers of this format bring up the height strip. It takes 44 pixels from the
    // width of the pan area, of which the strip itself uses 12.
    EXPECT_EQ(flatWidth - top.getPanArea().getWidth(), 44);
    EXPECT_EQ(top.getHeightArea().getWidth(), 12);

    // Releases on the left speaker: ctrl keeps only it, alt enables all but the LFE, a plain one toggles.
    PanLog log;
    p.addListener(&log);
    const auto speaker = p.getSpeakerSquare(0).getCentre();
    ASSERT_EQ(p.getChannelIndexFromPoint(speaker), 0);
    struct Case
    {
        int mods;
        const char* states;
    };
    // The cases build on one another: Ctrl leaves only the left speaker, Alt then enables all but
    // the LFE, and the plain click switches the left one off from there, 111011 to 011011.
    for (const auto& c : {Case{juce::ModifierKeys::ctrlModifier, "states 100000"},
                          Case{juce::ModifierKeys::altModifier, "states 111011"}, Case{0, "states 011011"}})
    {
        const juce::ModifierKeys mods(c.mods | juce::ModifierKeys::leftButtonModifier);
        // In the Alt case the press carries no Alt, and only the release does. The result must
        // therefore follow the keys held at the release.
        p.mouseDown(mouseAt(p, speaker.x, speaker.y, c.mods == juce::ModifierKeys::altModifier ? leftButton : mods));
        p.mouseUp(mouseAt(p, speaker.x, speaker.y, mods));
        EXPECT_EQ(log.lines.back(), c.states);
    }
    EXPECT_EQ(p.getChannelIndexFromPoint({90, 100}), -1);
}

TEST_F(PannerTest, DragsLockAxesNarrowDivergenceAndResetByDoubleClick)
{
    SurroundPanComponent p;
    p.showHeader = false;
    p.setSize(180, 180);
    p.updateLayout();
    p.setAudioFormat(fivePointOne());
    PanLog log;
    p.addListener(&log);
    const auto c = handleCentre(p, 0);

    // Shift and a mostly horizontal move: only x changes.
    const juce::ModifierKeys shift(juce::ModifierKeys::shiftModifier | juce::ModifierKeys::leftButtonModifier);
    p.mouseDown(mouseAt(p, c.x, c.y, shift));
    // The first move, 8 across and 2 down, settles that the drag is horizontal. The second goes 6
    // pixels down as well, but y must stay at exactly 0 because the axis was locked.
    p.mouseDrag(mouseAt(p, c.x + 8, c.y + 2, shift, c.x, c.y));
    p.mouseDrag(mouseAt(p, c.x + 20, c.y + 6, shift, c.x, c.y));
    p.mouseUp(mouseAt(p, c.x + 20, c.y + 6));
    EXPECT_GT(p.panX, 0.1f);
    EXPECT_EQ(p.panY, 0.0f);
    EXPECT_EQ(log.lines.front(), "pan started");
    EXPECT_EQ(log.lines.back(), "pan ended");

    // Past the edge: x stays at 1 and the divergence narrows by the excess over 1.1.
    const auto inner = p.getPanArea().reduced(6);
    // Asked for again, because the first drag has moved the handle away from c.
    const auto at = handleCentre(p, 0);
    p.mouseDown(mouseAt(p, at.x, at.y, leftButton));
    // The area stands for positions from -1 to 1, so 1.5 is (1.5 + 1) / 2 = 1.25 widths from its
    // left edge. The position stops at 1, the excess over 1.1 is 0.4, and the divergence falls
    // from 1 to 0.6. The tolerance covers the cut to whole pixels.
    const int x15 = inner.getX() + int(2.5f / 2.0f * float(inner.getWidth()));
    p.mouseDrag(mouseAt(p, x15, at.y, leftButton, at.x, at.y));
    p.mouseUp(mouseAt(p, x15, at.y));
    EXPECT_EQ(p.panX, 1.0f);
    EXPECT_NEAR(p.divergenceX, 0.6f, 0.02f);

    // The two negative numbers leave out the press point; the last argument is the click count.
    // The double click must undo both the position and the narrowed divergence of the drags above.
    p.mouseDoubleClick(mouseAt(p, inner.getCentreX(), inner.getCentreY(), leftButton, -1, -1, 2));
    EXPECT_EQ(p.panX, 0.0f);
    EXPECT_EQ(p.panY, 0.0f);
    EXPECT_EQ(p.divergenceX, 1.0f);
    EXPECT_EQ(p.divergenceY, 1.0f);

    // Compact: a click reports only the click.
    SurroundPanComponent small;
    small.compact = true;
    small.showHeader = small.showDivergence = false;
    small.showChannelStates = true;
    small.setSize(40, 40);
    small.updateLayout();
    small.updateHandles();
    small.setAudioFormat(fivePointOne());
    PanLog smallLog;
    small.addListener(&smallLog);
    small.mouseDown(mouseAt(small, 20, 20, leftButton));
    // A move of 10 pixels, enough to pan a full-size panner. In compact form it must neither start
    // nor report a pan.
    small.mouseDrag(mouseAt(small, 30, 20, leftButton, 20, 20));
    small.mouseUp(mouseAt(small, 30, 20));
    EXPECT_EQ(join(smallLog.lines), "clicked");
    small.createComponentSnapshot(small.getLocalBounds());
}

TEST_F(EqualizerTest, BandwidthHandleModifiersAndKeyboardStrip)
{
    EqualizerCurveEditor eq;
    eq.setSize(1000, 400);
    eq.showKeyboard = true;
    EqLog log;
    eq.addListener(&log);
    // The keyboard strip with no active band: nothing, and the graph does not see the press.
    eq.mouseDown(mouseAt(eq, 447, 390, leftButton));
    eq.mouseUp(mouseAt(eq, 447, 390));
    EXPECT_TRUE(log.lines.empty());
    EXPECT_EQ(eq.getFocusedHandleId(), -1);

    eq.setBand(0, band(1, 1000.0f, 6.0f));
    // The upper bandwidth handle at twice the centre (after the offset): 2 octaves.
    auto h = eq.handles[EqualizerCurveEditor::upperBandwidthHandleId];
    // The handle stands for the upper edge of the band. 2000 Hz is one octave above the centre,
    // and the band reaches as far below it, which makes 2 octaves.
    h.x = float(eq.xOf(2000.0)) + eq.handleOffset;
    eq.handlePositionChanged(EqualizerCurveEditor::upperBandwidthHandleId, h);
    EXPECT_NEAR(eq.getBand(0).bandwidth, 2.0f, 1e-3);

    // Ctrl pressed during a drag solos, released gives the state back.
    const auto c = eq.toPixels(eq.handles[0].x, eq.handles[0].y);
    const int x = int(c.x), y = int(c.y);
    log.lines.clear();
    eq.mouseDown(mouseAt(eq, x, y, leftButton));
    // Two drag events: the first leaves the dead zone and the second moves, so the drag is under
    // way when the modifier changes.
    eq.mouseDrag(mouseAt(eq, x, y + 10, leftButton, x, y));
    eq.mouseDrag(mouseAt(eq, x, y + 12, leftButton, x, y));
    eq.modifierKeysChanged(juce::ModifierKeys(juce::ModifierKeys::ctrlModifier));
    EXPECT_EQ(log.lines.back(), "mode 10");
    // The editor only asks for a solo through bandModeChanged. The listener here just records, so
    // the test sets the state itself, as the owner of the bands would. The release of Ctrl then
    // has a solo to end, and the editor asks for the state from before.
    eq.setSoloBandState(0, true);
    eq.modifierKeysChanged(juce::ModifierKeys());
    EXPECT_EQ(log.lines.back(), "mode 00");
    eq.setSoloBandState(0, false);
    eq.mouseUp(mouseAt(eq, x, y + 12));

    // A right press auditions; the release asks for the state before.
    log.lines.clear();
    const juce::ModifierKeys right(juce::ModifierKeys::rightButtonModifier);
    const auto c2 = eq.toPixels(eq.handles[0].x, eq.handles[0].y);
    eq.mouseDown(mouseAt(eq, int(c2.x), int(c2.y), right));
    EXPECT_EQ(log.lines.back(), "mode 10");
    eq.setSoloBandState(0, true);
    // The test has applied the solo in between, so the release must ask for the state remembered
    // at the press and not for the current one.
    eq.mouseUp(mouseAt(eq, int(c2.x), int(c2.y)));
    EXPECT_EQ(log.lines.back(), "mode 00");

    // The keyboard strip near A4 reports 440 Hz without storing it.
    eq.setSoloBandState(0, false);
    // Column 449 corresponds to about 445 Hz on the graph's scale, but the strip reports the pitch
    // of the key, 440 Hz. The new frequency goes to the listener only; the stored band keeps its
    // own until setBand is called.
    eq.mouseDown(mouseAt(eq, 449, 390, leftButton));
    EXPECT_NEAR(log.last.frequency, 440.0f, 0.01f);
    EXPECT_NE(eq.getBand(0).frequency, log.last.frequency);
    eq.removeListener(&log);
}
