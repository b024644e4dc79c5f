// The clip editor's mouse gestures without a window: synthesised presses,
// drags and releases reach the editor as the framework would deliver them.
// Hit testing, the time, frequency and shape tools, resizing a shape by its
// handles, the zoom rectangle, drag and drop of a selection, the double
// click, Delete on a dragged anchor and the pencil.
#include "support/ClipEditorTestSupport.h"

#include "Applications/Tessiva/BaseApplication.h"
#include "core/LanguageCode.h"

#include <boost/geometry/algorithms/area.hpp>
#include <boost/geometry/algorithms/is_valid.hpp>
#include <gtest/gtest.h>

#include <cmath>

namespace
{
using namespace velk;
using namespace velk::clipeditortest;
using Mods = juce::ModifierKeys;
using Geometry = audio::TimeFrequencyGeometry;

// The button flag carried by the synthesised presses, drags, releases and double clicks; modifier
// keys are ORed onto it. The probeUIState() calls pass the modifier keys without it.
constexpr int left = Mods::leftButtonModifier;

// Each test gets a fresh editor of fixed size. show() loads a clip, and the tests then set view
// range, mode, tool and selection before they send events. With 1000 pixels across, the sample
// under x is view start + (x - 1) * view length / 1000, and the expected numbers below come from
// that.
class Gestures : public ::testing::Test
{
protected:
    void SetUp() override
    {
        editor = std::make_unique<ClipEditor>(nullptr);
        // A border of one pixel on each side leaves round numbers: a view of 10000 samples gives
        // 10 samples a pixel, so x 201 is sample 10 * (201 - 1) = 2000.
        editor->setSize(1002, 402); // inner view (1, 1, 1000, 400)
    }
    void TearDown() override { editor.reset(); }

    // Replaces the editor's content with a new clip of the generated signal, so a test may call it
    // more than once and start from an empty undo list each time. The default rate puts Nyquist at
    // 24000 Hz, which the spectrogram tests count on.
    std::shared_ptr<audio::AudioClip> show(int channels, int length, double rate = 48000.0)
    {
        samples = cliptest::testSignal(channels, length);
        auto clip = cliptest::makeClip(samples, rate);
        // The drop and pencil tests compare the result with plain concatenations of the original
        // samples to within 1e-6 or exactly. Smoothing at the splices would alter samples next to
        // a cut and break those comparisons.
        clip->smoothSplices = false;
        editor->setContent(clip);
        pump(30);
        return clip;
    }

    // Builds an event at (x, y) for a gesture pressed at down. The last constructor argument,
    // whether the mouse was dragged, is derived from the two points: an event back at the press
    // point counts as not dragged. Event time and press time are the same, so a gesture has no
    // measurable duration.
    juce::MouseEvent event(int x, int y, int mods, juce::Point<int> down, int clicks = 1)
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(),
                                juce::Point<float>(float(x), float(y)), Mods(mods), 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                editor.get(), editor.get(), now, down.toFloat(), now, clicks, down != juce::Point<int>(x, y));
    }
    // Press, drag through the points, release at the last one.
    void gesture(juce::Point<int> from, std::vector<juce::Point<int>> path, int mods = 0)
    {
        // The press point goes into every event of the gesture, and mods stay held from press to
        // release. With an empty path there is no drag and the release falls on the press point,
        // which is how click() works. Tests that change the modifiers midway, or look at the state
        // while the button is down, send the events themselves.
        editor->mouseDown(event(from.x, from.y, mods | left, from));
        juce::Point<int> at = from;
        for (const auto p : path)
        {
            editor->mouseDrag(event(p.x, p.y, mods | left, from));
            at = p;
        }
        editor->mouseUp(event(at.x, at.y, mods | left, from));
    }
    void click(int x, int y, int mods = 0) { gesture({x, y}, {}, mods); }

    // The linear frequency scale: row y of a lane is nyquist * (bottom - y) / height.
    void linearSpectrogram()
    {
        editor->setViewMode(ClipEditor::Spectrogram);
        editor->getSpectrogramVisualizer().setProperty(audio::SpectrogramVisualizer::FrequencyScaleId,
                                                       FrequencyScale::Linear, true);
        // The full band on the 400 rows of a single lane makes a row 60 Hz high: y 301 is 6000 Hz
        // and y 201 is 12000 Hz. The range ends at the Nyquist frequency of show()'s default rate.
        editor->getSpectrogramVisualizer().setVerticalRange({0.0f, 24000.0f});
    }

    audio::Signal32 samples;
    std::unique_ptr<ClipEditor> editor;
};

// Only the frequency ends need the check: the time ends are integers and cannot hold NaN or
// infinity.
bool finite(const Selection& s)
{
    return std::isfinite(s.frequencyRange.start) && std::isfinite(s.frequencyRange.end);
}

// A press on a time selection [2000, 5000] at 10 samples a pixel: its
// edges lie at x 201 and 501.
TEST_F(Gestures, APressInsideATimeSelectionStartsDragAndDropOnlyWellInsideIt)
{
    show(2, 48000);
    editor->setViewTimeRange({0, 10000});
    Selection s = Selection::fromTimeRange(2000, 5000);
    // Only the first channel is selected, so that a press in the lower lane, y 300, lies inside
    // the time range but outside the selection.
    s.setChannelSelection({true, false});
    editor->setSelection(s);
    struct Case
    {
        // mods holds the modifier keys alone; state is the gesture a press at that point should
        // begin.
        int x, y, mods, state;
        const char* what;
    };
    // The pairs sit on both sides of the threshold at either edge: 207 - 201 = 6 px drags, 206 -
    // 201 = 5 px does not, and likewise 501 - 495 and 501 - 496. The distance must therefore be
    // greater than 5 px, and changing the comparison to "at least" fails two of the rows.
    const Case cases[] = {
        {207, 50, 0, BaseEditor::DragDropGesture, "6 px inside the begin"},
        {206, 50, 0, BaseEditor::SelectionGesture, "exactly 5 px from the begin"},
        {495, 50, 0, BaseEditor::DragDropGesture, "6 px inside the end"},
        {496, 50, 0, BaseEditor::SelectionGesture, "exactly 5 px from the end"},
        {207, 50, Mods::shiftModifier, BaseEditor::DragDropGesture, "Shift does not matter"},
        {300, 50, Mods::ctrlModifier, BaseEditor::SelectionGesture, "Ctrl selects"},
        {300, 50, Mods::altModifier, BaseEditor::SelectionGesture, "Alt selects"},
        {300, 300, 0, BaseEditor::SelectionGesture, "a row outside the channel selection"},
        {600, 50, 0, BaseEditor::SelectionGesture, "outside the range"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(editor->probeUIState({c.x, c.y}, Mods(c.mods)), c.state) << c.what;

    // The container is global and outlives this test, so the setting has to be put back before the
    // next checks. A failed EXPECT does not leave the test, so the restoring line is still
    // reached.
    auto& settings = editing::properties::_gPropertiesContainer;
    settings.setProperty(editing_settings::dragDropEditing, false, false);
    EXPECT_EQ(editor->probeUIState({300, 50}, {}), BaseEditor::SelectionGesture) << "drag and drop switched off";
    settings.setProperty(editing_settings::dragDropEditing, true, false);

    Selection shaped = s;
    Geometry g = ClipEditor::generateRectangularSelection({2000, 5000}, {100.0f, 200.0f});
    // The generated rectangle has its path closed by endPath() before it is used as a filter
    // shape, here and in the other tests that build one.
    g.endPath();
    shaped.setFilterShape(g);
    editor->setSelection(shaped);
    // The point is the one that starts a drag for the plain selection further down, so the shape
    // alone accounts for the different answer.
    EXPECT_EQ(editor->probeUIState({300, 50}, {}), BaseEditor::SelectionGesture) << "a shape is never dragged";
    // A band would be cut by a background task while the paste ran at once.
    editor->setSelection(rectangle(2000, 5000, 100.0f, 200.0f));
    EXPECT_EQ(editor->probeUIState({300, 50}, {}), BaseEditor::SelectionGesture) << "nor is a band";

    // Back to the plain time range, this time with a real press. Until the release the gesture is
    // a possible drag and drop; without movement it turns into a click at x 300, sample 10 * (300
    // - 1) = 2990, and the range becomes empty there.
    editor->setSelection(s);
    editor->mouseDown(event(300, 50, left, {300, 50}));
    EXPECT_EQ(editor->getUIState(), BaseEditor::DragDropGesture);
    editor->mouseUp(event(300, 50, left, {300, 50}));
    EXPECT_EQ(editor->getSelection().timeRange, (types::Range<long long>{2990, 2990}))
        << "a click inside collapses the selection";
}

TEST_F(Gestures, ToolsStartTheirGestures)
{
    show(1, 48000);
    editor->setViewTimeRange({0, 10000});
    // The states expected at 10 samples a pixel. DrawWaveform has to stay last: the cursor check
    // after the loop looks at the cursor left by the last tool set and probed.
    const std::pair<ClipEditor::ToolType, int> tools[] = {
        {ClipEditor::FrequencyRangeSelection, BaseEditor::SelectionGesture},
        {ClipEditor::RectangleSelection, BaseEditor::SelectionGesture},
        {ClipEditor::FreehandSelection, BaseEditor::SelectionGesture},
        {ClipEditor::BrushSelection, BaseEditor::SelectionGesture},
        {ClipEditor::MagicWandSelection, BaseEditor::SelectionGesture},
        {ClipEditor::ZoomTool, BaseEditor::ZoomGesture},
        {ClipEditor::DrawWaveform, BaseEditor::NoGesture},
    };
    for (const auto& [tool, state] : tools)
    {
        editor->setToolType(tool);
        EXPECT_EQ(editor->probeUIState({300, 50}, {}), state) << "tool " << tool;
    }
    // The pencil needs a pixel per sample: 1002 pixels show 1000 samples.
    EXPECT_TRUE(editor->getMouseCursor() == editor->getIllegalCursor()) << "zoomed out";
    // The pencil is still the chosen tool; only the zoom changes, to 1000 samples on 1000 pixels.
    // That turns the same press from no gesture into a drawing one, which is reported as a
    // SelectionGesture.
    editor->setViewTimeRange({0, 1000});
    EXPECT_EQ(editor->probeUIState({300, 50}, {}), BaseEditor::SelectionGesture);
    EXPECT_TRUE(editor->getMouseCursor() == editor->getPencilCursor());
}

// Two mappings are covered. getChannelSelectionFromPosition() turns a pointer position into the
// set of channels a gesture applies to, while toChannelIndex() gives the single lane at a row.
TEST_F(Gestures, RowsAndChannelsUnderThePointer)
{
    show(2, 48000);
    // Stereo: the upper quarter of the whole view picks the left channel,
    // the lower quarter the right one, the middle both (mid 201, quarter 100).
    const std::pair<int, ChannelSelection> stereo[] = {
        {1, {true, false}},  {100, {true, false}}, {101, {true, true}},
        {301, {true, true}}, {302, {false, true}}, {400, {false, true}},
    };
    for (const auto& [y, expected] : stereo)
        EXPECT_EQ(editor->getChannelSelectionFromPosition({10, y}, {}), expected) << "y " << y;
    // Without a modifier y 10 would pick the left channel. With Shift the answer is the channel
    // set of the current selection, here still the default one.
    EXPECT_EQ(editor->getChannelSelectionFromPosition({10, 10}, Mods(Mods::shiftModifier)), ChannelSelection())
        << "a modifier keeps the selection's channels";
    // Two lanes of 200 rows, 1 to 200 and 201 to 400. Rows above the first lane or below the last
    // are clamped to the nearest one.
    const std::pair<int, int> rows[] = {{-20, 0}, {1, 0}, {200, 0}, {201, 1}, {400, 1}, {900, 1}};
    for (const auto& [y, row] : rows)
        EXPECT_EQ(editor->toChannelIndex(y), row) << "y " << y;

    // Three channels, the last expanded: rows of 32, 32 and 400 - 96 + 40.
    show(3, 48000);
    // The expanded lane is 344 rows high, so the lanes cover 1 to 32, 33 to 64 and 65 to 408,
    // which is taller than the view. A row past that end gives 0, unlike the equal lanes above,
    // where it gives the last channel.
    editor->expandedChannel = 2;
    const std::pair<int, int> expanded[] = {{1, 0}, {32, 0}, {33, 1}, {65, 2}, {408, 2}, {409, 0}};
    for (const auto& [y, row] : expanded)
        EXPECT_EQ(editor->toChannelIndex(y), row) << "expanded, y " << y;
    // Three equal lanes again, about 133 rows each, so y 10 lies in the first channel and y 150 in
    // the second.
    editor->expandedChannel = -1;
    // Alt picks exactly the rows swept from the press row, Ctrl adds them.
    editor->setSelection(Selection::fromTimeRange(0, 100));
    // The selection starts with the third channel alone, a lane the sweep never touches, which
    // makes replacing and adding tell apart.
    Selection s = editor->getSelection();
    s.setChannelSelection({false, false, true});
    editor->setSelection(s);
    editor->mouseDown(event(100, 10, left | Mods::altModifier, {100, 10}));
    EXPECT_EQ(editor->getChannelSelectionFromPosition({100, 150}, Mods(Mods::altModifier)),
              (ChannelSelection{true, true, false}));
    // Ctrl adds the swept rows to the channels currently selected. Had the Alt press left those at
    // {false, false, true}, the answer here would be all three channels.
    EXPECT_EQ(editor->getChannelSelectionFromPosition({100, 150}, Mods(Mods::ctrlModifier)),
              (ChannelSelection{true, true, false}))
        << "the press already took the rows swept by Alt";
    editor->mouseUp(event(100, 150, left | Mods::altModifier, {100, 10}));
}

TEST_F(Gestures, TimeRangeDragsClicksAndExtensions)
{
    show(2, 48000);
    editor->setViewTimeRange({0, 48000}); // 48 samples a pixel
    // x 101 is sample 100 * 48 = 4800. x 1100 would be 52752, past the end, and is cut to the
    // clip's 48000 samples. Both ends of the drag are at y 200, in the middle zone, hence both
    // channels.
    gesture({101, 200}, {{301, 200}, {1100, 200}});
    EXPECT_EQ(editor->getSelection().timeRange, (types::Range<long long>{4800, 48000})) << "stops at the length";
    EXPECT_TRUE(editor->getSelection().hasTimeRange);
    EXPECT_EQ(editor->getSelection().getChannelSelection(), (ChannelSelection{true, true}));

    editor->setSelection(Selection());
    // Dragged from right to left: the press at x 301, sample 14400, becomes the end, and the range
    // still comes out with its start first.
    gesture({301, 20}, {{101, 30}, {-200, 30}});
    EXPECT_EQ(editor->getSelection().timeRange, (types::Range<long long>{0, 14400})) << "stops at 0";
    EXPECT_EQ(editor->getSelection().getChannelSelection(), (ChannelSelection{true, false})) << "upper quarter";

    // x 401 is sample 19200, so the end moves there and the start at 0 stays. y 380 is in the
    // lower quarter and would pick the right channel if Shift did not hold on to the existing
    // ones.
    click(401, 380, Mods::shiftModifier);
    EXPECT_EQ(editor->getSelection().timeRange, (types::Range<long long>{0, 19200})) << "Shift-click extends";
    EXPECT_EQ(editor->getSelection().getChannelSelection(), (ChannelSelection{true, false}))
        << "Shift keeps the channels";

    // The click does two things the next step relies on: it empties the selection and puts the
    // cursor at 600 * 48 = 28800. The Shift-click at x 801, sample 38400, then takes that cursor
    // as the fixed end.
    click(601, 200);
    EXPECT_TRUE(editor->getSelection().isEmpty()) << "a click clears";
    EXPECT_EQ(editor->getCursorPosition(), 28800);
    click(801, 200, Mods::shiftModifier);
    EXPECT_EQ(editor->getSelection().timeRange, (types::Range<long long>{28800, 38400}))
        << "Shift-click on no selection selects from the cursor";
}

TEST_F(Gestures, FrequencyRangesStopAtNyquist)
{
    show(1, 48000);
    linearSpectrogram();
    editor->setToolType(ClipEditor::FrequencyRangeSelection);
    // Row y of the lane (1 ... 400) is 24000 * (401 - y) / 400 Hz.
    gesture({100, 301}, {{100, 201}, {100, -100}});
    // A reference to the editor's own selection, so it is read before the next gesture changes it.
    // The tests that compare across gestures take a copy instead.
    const auto& s = editor->getSelection();
    EXPECT_TRUE(s.hasFrequencyRange);
    EXPECT_FLOAT_EQ(s.frequencyRange.start, 6000.0f);
    // The release at y -100 would be 24000 * 501 / 400 = 30060 Hz by the row formula and is
    // limited to Nyquist.
    EXPECT_FLOAT_EQ(s.frequencyRange.end, 24000.0f);
    // Press and release on the same row give a band whose start equals its end. That counts as no
    // selection rather than as an empty band that would remain set.
    click(100, 100);
    EXPECT_TRUE(editor->getSelection().isEmpty()) << "a zero-width band clears";
}

TEST_F(Gestures, ARectangleSelectsTheBandUnderItAndAltCutsItOut)
{
    show(1, 48000);
    linearSpectrogram();
    editor->setViewTimeRange({0, 10000});
    editor->setToolType(ClipEditor::RectangleSelection);
    // The press point and the last drag point are opposite corners; the point between them leaves
    // no trace in the result. x 101 and 501 give 1000 and 5000, y 301 and 201 give 6000 and 12000
    // Hz.
    gesture({101, 301}, {{201, 250}, {501, 201}});
    Selection s = editor->getSelection();
    ASSERT_TRUE(s.hasFilterShape());
    EXPECT_EQ(s.timeRange, (types::Range<long long>{1000, 5000}));
    EXPECT_NEAR(s.frequencyRange.start, 6000.0f, 1e-2);
    EXPECT_NEAR(s.frequencyRange.end, 12000.0f, 1e-2);
    EXPECT_EQ(s.getFrequencyScale(), FrequencyScale::Linear);
    EXPECT_EQ(s.getFilterShape().getPolygons().size(), 1u);
    EXPECT_TRUE(s.getFilterShape().isClosed());

    // Alt: a rectangle over the shape's right half cuts it out.
    gesture({301, 321}, {{401, 250}, {601, 181}}, Mods::altModifier);
    // The cut covers samples 3000 to 6000 and 4800 to 13200 Hz, more than the shape's whole
    // height. What is left is therefore one plain rectangle, and the time range shrinks to 1000 to
    // 3000. A cut lower than the shape would have left the time range as it was.
    s = editor->getSelection();
    ASSERT_TRUE(s.hasFilterShape());
    EXPECT_EQ(s.timeRange, (types::Range<long long>{1000, 3000}));
    // Shift adds a separate rectangle.
    gesture({701, 301}, {{801, 250}, {901, 251}}, Mods::shiftModifier);
    // The new rectangle starts at sample 7000, clear of the old one's end at 3000, so the union
    // keeps two polygons. The time range is the span around both and includes the gap.
    EXPECT_EQ(editor->getSelection().getFilterShape().getPolygons().size(), 2u);
    EXPECT_EQ(editor->getSelection().timeRange, (types::Range<long long>{1000, 9000}));
    // Alt over everything leaves nothing: the selection clears.
    gesture({1, 1}, {{500, 200}, {1000, 400}}, Mods::altModifier);
    // When the difference is empty, the time and frequency ranges have to go along with the shape;
    // otherwise a plain time selection would be left behind.
    EXPECT_FALSE(editor->getSelection().hasFilterShape());
    EXPECT_TRUE(editor->getSelection().isEmpty());
}

// Freehand and brush strokes may cross themselves, while polygon set operations expect simple
// outlines. The first half sends such strokes through the editor, the second calls combineShapes()
// directly with outlines whose exact result is known.
TEST_F(Gestures, SelfIntersectingStrokesNeitherThrowNorCorruptTheShape)
{
    show(1, 48000);
    linearSpectrogram();
    editor->setViewTimeRange({0, 10000});

    // A figure of eight, drawn freehand over an earlier rectangle.
    editor->setToolType(ClipEditor::RectangleSelection);
    gesture({101, 301}, {{201, 250}, {501, 201}});
    // A copy, since the strokes below change the editor's selection and the old start is compared
    // later.
    const Selection before = editor->getSelection();
    editor->setToolType(ClipEditor::FreehandSelection);
    // The second and fourth legs cross near (334, 234). The stroke then runs through its own
    // starting point and is released beyond it, so it also touches itself there.
    const std::vector<juce::Point<int>> eight = {{401, 100}, {301, 300}, {401, 300}, {200, 100}, {250, 50}};
    EXPECT_NO_THROW(gesture({200, 100}, eight, Mods::shiftModifier));
    Selection s = editor->getSelection();
    EXPECT_TRUE(finite(s));
    EXPECT_LE(s.timeRange.start, s.timeRange.end);
    EXPECT_TRUE(s.hasFilterShape());
    // Shift unites, and the stroke begins at sample 1990, after the rectangle's 1000. A start
    // later than before would mean that the earlier rectangle was lost in the union.
    EXPECT_LE(s.timeRange.start, before.timeRange.start);

    // The same with Alt, and a brush that doubles back over itself.
    EXPECT_NO_THROW(gesture({200, 100}, eight, Mods::altModifier));
    EXPECT_TRUE(finite(editor->getSelection()));
    editor->setToolType(ClipEditor::BrushSelection);
    // No modifier here, so the brush stroke replaces whatever the Alt stroke left, and the shape
    // that must exist is the brush's own.
    EXPECT_NO_THROW(gesture({100, 200}, {{300, 200}, {120, 210}, {320, 190}, {200, 100}, {200, 300}}));
    s = editor->getSelection();
    ASSERT_TRUE(s.hasFilterShape());
    EXPECT_TRUE(finite(s));

    // A figure of eight becomes its two lobes: valid polygons of its area.
    Geometry eightStroke;
    // The outline crosses itself at (100, 50), and its two lobes wind in opposite directions, so
    // the signed area of the raw path is 0. It has to be split at the crossing before its area or
    // a set operation means anything.
    eightStroke.startPath(0, 0.0f);
    eightStroke.addLineTo(200, 100.0f);
    eightStroke.addLineTo(200, 0.0f);
    eightStroke.addLineTo(0, 100.0f);
    eightStroke.addLineTo(0, 0.0f);
    eightStroke.endPath();
    // Uniting with an empty shape leaves just the stroke, split into simple polygons; the third
    // argument would subtract instead.
    const Geometry lobes = ClipEditor::combineShapes(Geometry(), eightStroke, false);
    ASSERT_EQ(lobes.getPolygons().size(), 2u);
    double area = 0.0;
    for (const auto& polygon : lobes.getPolygons())
    {
        EXPECT_TRUE(boost::geometry::is_valid(polygon));
        // The signed areas are summed and the absolute value is taken afterwards. If the lobes
        // kept opposite windings they would cancel out and the total of 10000 would be missed.
        area += boost::geometry::area(polygon);
    }
    EXPECT_NEAR(std::abs(area), 2 * 0.5 * 100.0 * 100.0, 1e-6) << "two triangles meeting at (100, 50)";

    // The operation itself: a bow tie united with a square, either way round.
    Geometry bowtie;
    bowtie.startPath(0, 0.0f);
    bowtie.addLineTo(100, 100.0f);
    bowtie.addLineTo(100, 0.0f);
    bowtie.addLineTo(0, 100.0f);
    bowtie.addLineTo(0, 0.0f);
    bowtie.endPath();
    // For times 40 to 60 the bow tie covers bands within 40 to 60, so this square at -10 to 10
    // lies in the notch below the crossing and overlaps neither lobe.
    Geometry square = ClipEditor::generateRectangularSelection({40, 60}, {-10.0f, 10.0f});
    square.endPath();
    for (bool subtract : {false, true})
    {
        // Subtraction depends on the order of the operands, so the self-crossing outline is tried
        // both as the shape cut into and as the one cut out.
        EXPECT_NO_THROW(ClipEditor::combineShapes(square, bowtie, subtract));
        EXPECT_NO_THROW(ClipEditor::combineShapes(bowtie, square, subtract));
    }
}

TEST_F(Gestures, HandlesStretchAndMoveAShape)
{
    show(1, 48000);
    linearSpectrogram();
    editor->setViewTimeRange({0, 10000});
    editor->setToolType(ClipEditor::RectangleSelection);
    // The box: x 101 ... 501, y 201 (12 kHz) ... 301 (6 kHz).
    gesture({101, 301}, {{201, 250}, {501, 201}});
    // getResizeMode() returns the handle under the point and fills this with the point that stays
    // fixed during the drag. At the left corners that is the right end, sample 5000; at the right
    // edge it is the begin, 1000.
    ClipEditor::GesturePoint anchor;
    EXPECT_EQ(editor->getResizeMode({101, 201}, anchor), ClipEditor::CornerHandle);
    EXPECT_EQ(anchor.first, 5000);
    EXPECT_EQ(editor->findCornerIndex({101, 201}), 0);
    EXPECT_EQ(editor->getResizeMode({501, 250}, anchor), ClipEditor::TimeEdge);
    EXPECT_EQ(anchor.first, 1000) << "the fixed end is the begin";
    EXPECT_EQ(editor->getResizeMode({300, 301}, anchor), ClipEditor::FrequencyEdge);
    EXPECT_EQ(editor->getResizeMode({300, 250}, anchor), ClipEditor::MoveHandle);
    EXPECT_EQ(editor->getResizeMode({700, 250}, anchor), ClipEditor::NoHandle);

    // The right edge dragged 100 px further doubles the length.
    gesture({501, 250}, {{560, 250}, {901, 250}});
    // The edge moves from x 501 to x 901, sample 5000 to 9000, while the begin keeps its place:
    // the length goes from 4000 to 8000. The box now ends at x 901, which the next press has to
    // respect to hit its inside.
    EXPECT_EQ(editor->getSelection().timeRange, (types::Range<long long>{1000, 9000}));
    // Moved by its inside: 100 px left and 50 rows (3 kHz) up.
    gesture({500, 250}, {{450, 240}, {400, 200}});
    // The move is the difference between press and release: 400 - 500 pixels are -1000 samples,
    // and 50 rows of 60 Hz are 3000 Hz. Length and height stay the same, and the start lands
    // exactly on 0.
    auto s = editor->getSelection();
    EXPECT_EQ(s.timeRange, (types::Range<long long>{0, 8000}));
    EXPECT_NEAR(s.frequencyRange.start, 9000.0f, 1.0f);
    EXPECT_NEAR(s.frequencyRange.end, 15000.0f, 1.0f);

    // The top-left corner dragged past the opposite corner collapses.
    const int top = static_cast<int>(std::lround(editor->yOf(s.frequencyRange.end, editor->getChannelRect(0))));
    // The expected upper edge of 15000 Hz lies on row 151, and sample 0 is at x 1. If the press
    // missed the corner, the gesture would be a move or a new rectangle and the checks below would
    // say nothing about collapsing, so this stops the test.
    ASSERT_EQ(editor->getResizeMode({1, top}, anchor), ClipEditor::CornerHandle);
    // The opposite corner is at x 801, row 251, and the release at (950, 390) is beyond it in both
    // directions. The shape is not turned inside out but shrinks to nothing, and that counts as an
    // empty selection.
    gesture({1, top}, {{300, 300}, {950, 390}});
    s = editor->getSelection();
    EXPECT_TRUE(finite(s));
    EXPECT_LE(s.timeRange.start, s.timeRange.end);
    EXPECT_TRUE(s.isEmpty()) << "a shape collapsed to its corner selects nothing";
}

// Stretching scales the shape by new size over old size, which has no finite value when the old
// height or length is 0. Each case has one such dimension, and the results must stay finite both
// during the drag and after the release.
TEST_F(Gestures, AShapeWithoutHeightOrLengthResizesWithoutNaN)
{
    show(1, 48000);
    linearSpectrogram();
    editor->setViewTimeRange({0, 10000});
    editor->setToolType(ClipEditor::RectangleSelection);
    struct Case
    {
        types::Range<long long> time;
        types::Range<float> band;
        juce::Point<int> drag;
    };
    // A flat shape stretched by its top edge, a thin one by its right edge.
    const Case cases[] = {{{1000, 5000}, {6000.0f, 6000.0f}, {300, 150}},
                          {{3000, 3000}, {6000.0f, 12000.0f}, {700, 250}}};
    for (const auto& c : cases)
    {
        Selection s;
        // The selection is put together by hand, with the ranges and the outline taken from the
        // same values, so that they agree before the drag begins.
        s.hasTimeRange = s.hasFrequencyRange = true;
        s.timeRange = c.time;
        s.frequencyRange = c.band;
        Geometry g = ClipEditor::generateRectangularSelection(c.time, c.band);
        g.endPath();
        s.setFilterShape(g);
        editor->setSelection(s);
        // The press goes to the end of both ranges, converted with the editor's own mapping and
        // rounded to a whole pixel because the events take integer positions.
        const int x = editor->timeToX(c.time.end);
        const int y = static_cast<int>(std::lround(editor->yOf(c.band.end, editor->getChannelRect(0))));
        ClipEditor::GesturePoint anchor;
        // Which handle is found does not matter for a box whose edges coincide. It only must be
        // one, or the drag would draw a new shape instead of resizing this one.
        ASSERT_NE(editor->getResizeMode({x, y}, anchor), ClipEditor::NoHandle);
        editor->mouseDown(event(x, y, left | Mods::shiftModifier, {x, y}));
        editor->mouseDrag(event(c.drag.x, c.drag.y, left | Mods::shiftModifier, {x, y}));
        // Examined while the button is still down: the release may clear or rebuild the selection
        // and would then hide a bad value from the middle of the gesture.
        const Selection& during = editor->getSelection();
        EXPECT_TRUE(finite(during));
        EXPECT_GE(during.timeRange.start, 0);
        EXPECT_LE(during.timeRange.end, 48000);
        const Geometry shape = during.getFilterShape();
        // The vertices are checked as well as the ranges, the first coordinate being time and the
        // second frequency; one NaN vertex need not show in the ranges.
        for (const auto& polygon : shape.getPolygons())
            for (const auto& p : polygon.outer())
                EXPECT_TRUE(std::isfinite(p.get<0>()) && std::isfinite(p.get<1>()));
        editor->mouseUp(event(c.drag.x, c.drag.y, left | Mods::shiftModifier, {x, y}));
        EXPECT_TRUE(finite(editor->getSelection()));
    }
}

TEST_F(Gestures, ABrushClickLeavesARoundDab)
{
    show(1, 48000);
    linearSpectrogram();
    editor->setViewTimeRange({0, 10000});
    editor->setToolType(ClipEditor::BrushSelection);
    // Set explicitly because the expected extents follow from it. The click at (501, 201) is
    // sample 5000 at 12000 Hz, and ten pixels are 100 samples across and 600 Hz up or down.
    editor->brushSize = 10;
    click(501, 201);
    const auto& s = editor->getSelection();
    ASSERT_TRUE(s.hasFilterShape());
    // 10 px: 100 samples and 600 Hz each way.
    EXPECT_NEAR(double(s.timeRange.start), 4900.0, 2.0);
    // The dab is a polygon, and its vertices need not lie at the outermost points of the circle.
    // With 30 of them the shortfall is at most 1 - cos(6°), about 0.55 samples and 3.3 Hz, which
    // the tolerances allow for.
    EXPECT_NEAR(double(s.timeRange.end), 5100.0, 2.0);
    EXPECT_NEAR(s.frequencyRange.start, 11400.0f, 10.0f);
    EXPECT_NEAR(s.frequencyRange.end, 12600.0f, 10.0f);
    EXPECT_EQ(s.getFilterShape().getPolygons().front().outer().size(), 31u) << "30 vertices, closed";
}

TEST_F(Gestures, TheZoomRectangle)
{
    show(1, 48000);
    editor->setViewTimeRange({0, 10000});
    editor->setToolType(ClipEditor::ZoomTool);

    // Waveform: the time range only.
    gesture({101, 100}, {{200, 150}, {301, 300}});
    // x 101 and 301 give 1000 and 3000. The rows crossed by the drag have no effect in this mode.
    EXPECT_EQ(editor->getViewRange(), (types::Range<long long>{1000, 3000}));
    // Alt-click: back to the view before the zoom.
    click(500, 100, Mods::altModifier);
    EXPECT_EQ(editor->getViewRange(), (types::Range<long long>{0, 10000}));
    // A click, and a drag that only moves vertically, store the view but do
    // not zoom.
    const auto stored = editor->getViewHistory().getPrevious().size();
    // Neither gesture spans any time: the click does not move, and the drag stays at x 500. Both
    // offer the unchanged view to the history, which keeps it once.
    click(500, 100);
    gesture({500, 100}, {{500, 200}, {500, 300}});
    EXPECT_EQ(editor->getViewRange(), (types::Range<long long>{0, 10000}));
    EXPECT_EQ(editor->getViewHistory().getPrevious().size(), stored + 1) << "one entry for the same view";

    // Spectrogram: time and band; the band stops at the upper limit.
    linearSpectrogram();
    // The tool is chosen again after the mode switch, so the check does not depend on whether a
    // tool survives it. The same is done for the pitch view below.
    editor->setToolType(ClipEditor::ZoomTool);
    gesture({101, 201}, {{200, 150}, {301, -50}});
    EXPECT_EQ(editor->getViewRange(), (types::Range<long long>{1000, 3000}));
    const auto r = editor->getSpectrogramVisualizer().getVerticalRange();
    EXPECT_NEAR(r.start, 12000.0f, 1.0f);
    // y 201 is 12000 Hz. The release at y -50 is above the lane, and the upper end stays at the
    // 24000 Hz set by linearSpectrogram().
    EXPECT_NEAR(r.end, 24000.0f, 1.0f);

    // Pitch deviation: nothing.
    editor->setViewMode(ClipEditor::PitchDeviation);
    editor->setToolType(ClipEditor::ZoomTool);
    // This drag spans both time and height, so only the mode can be the reason that the view stays
    // as the previous zoom left it.
    gesture({101, 201}, {{200, 150}, {201, 100}});
    EXPECT_EQ(editor->getViewRange(), (types::Range<long long>{1000, 3000}));
}

// The clip's samples of a channel.
std::vector<float> channel(audio::AudioClip& clip, int c)
{
    // Reads the whole clip on each call, all channels included, and copies one of them; the tests
    // therefore keep the result instead of calling this per sample. c is not checked against the
    // number of channels.
    const auto all = cliptest::readClip(clip);
    return std::vector<float>(all.getReadPointer(c), all.getReadPointer(c) + all.getNumOfSamples());
}

// The samples [b, e), without a bounds check: the caller ensures 0 <= b <= e <= v.size(). Equal
// ends give an empty vector, which the drop at 0 below makes use of.
std::vector<float> slice(const std::vector<float>& v, long long b, long long e)
{
    return std::vector<float>(v.begin() + b, v.begin() + e);
}

std::vector<float> joined(std::initializer_list<std::vector<float>> parts)
{
    std::vector<float> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Runs a finished task's completion step, as the document view does.
struct TaskFinisher : ClipEditor::Listener
{
    using ClipEditor::Listener::taskCompleted;
    // No document view is attached in this test, so the completion step of a drop has to be run
    // here. The function may be empty for a task without such a step, hence the test before the
    // call.
    void taskCompleted(ClipEditor*, const std::shared_ptr<BaseTask>& task) override
    {
        if (auto finish = task->getPostTaskFunction())
            finish();
    }
};

TEST_F(Gestures, DroppingASelectionMovesCopiesOrMixesAsOneStep)
{
    // The listener is a local object, so it is taken off the editor at the end of the test, before
    // it goes out of scope.
    TaskFinisher finisher;
    editor->addListener(&finisher);
    struct Case
    {
        int mods, dropX;
        const char* name;
    };
    // Selection [1000, 2000) at 10 samples a pixel (x 101 ... 201).
    const Case cases[] = {{0, 401, "Drag and drop move"},
                          {0, 51, "Drag and drop move"},
                          {Mods::ctrlModifier, 401, "Drag and drop copy"},
                          {Mods::altModifier, 401, "Drag and drop mix"},
                          {0, -300, "Drag and drop move"}};
    for (const auto& c : cases)
    {
        // A new clip for each case keeps the undo list down to the one step under test and makes x
        // the untouched original.
        auto clip = show(1, 12000);
        editor->setViewTimeRange({0, 10000});
        const auto x = channel(*clip, 0);
        editor->setSelection(Selection::fromTimeRange(1000, 2000));
        // A modifier at the press would start a selection: it is held from
        // the drag on and read at the release.
        editor->mouseDown(event(150, 200, left, {150, 200}));
        editor->mouseDrag(event(250, 200, left | c.mods, {150, 200}));
        editor->mouseDrag(event(c.dropX, 200, left | c.mods, {150, 200}));
        editor->mouseUp(event(c.dropX, 200, left | c.mods, {150, 200}));
        // The drop may finish in a background task, so the test waits until no task is running and
        // the open change is closed. Reading the clip or its undo names earlier could catch it
        // half done.
        pumpUntil([&] { return clip->getRunningTasks().empty() && clip->getChangeDepth() == 0; }, 10000);
        pump(20);
        EXPECT_EQ(clip->getChangeDepth(), 0) << c.name << ": the change is closed";
        ASSERT_EQ(clip->getUndoNames(), std::list<std::string>{c.name}) << c.name << " at " << c.dropX;
        // The audio goes to the sample under the pointer at the release, wherever inside the
        // selection it was grabbed: x 401 gives 4000, x 51 gives 500, and x -300 is limited to 0.
        const long long drop = std::max(0LL, 10LL * (c.dropX - 1));
        std::vector<float> expected;
        // A copy inserts, so the clip grows from 12000 to 13000 samples. A mix adds onto what is
        // there and a move takes out as much as it puts in, so those two keep the length.
        if (c.mods == Mods::ctrlModifier)
            expected = joined({slice(x, 0, drop), slice(x, 1000, 2000), slice(x, drop, 12000)});
        else if (c.mods == Mods::altModifier)
        {
            expected = x;
            for (long long i = 0; i < 1000; ++i)
                expected[size_t(drop + i)] += x[size_t(1000 + i)];
        }
        else if (drop > 2000)
            expected = joined({slice(x, 0, 1000), slice(x, 2000, drop), slice(x, 1000, 2000), slice(x, drop, 12000)});
        else
            expected = joined({slice(x, 0, drop), slice(x, 1000, 2000), slice(x, drop, 1000), slice(x, 2000, 12000)});
        const auto got = channel(*clip, 0);
        // Stops on a wrong length, since the loop below indexes both vectors with the size of one.
        // The loop collects the largest difference so that a failure is reported once and not per
        // sample.
        ASSERT_EQ(got.size(), expected.size()) << c.name << " at " << c.dropX;
        float worst = 0.0f;
        for (size_t i = 0; i < got.size(); ++i)
            worst = std::max(worst, std::abs(got[i] - expected[i]));
        EXPECT_LT(worst, 1e-6f) << c.name << " at " << c.dropX;
        if (c.mods != Mods::altModifier)
        {
            // Moving to the right removes the source in front of the target, which shifts the
            // target back by the 1000 samples removed: a drop at 4000 ends up at 3000. A move to
            // the left or a copy leaves nothing missing in front and stays at the drop point.
            const long long at = drop > 2000 && c.mods == 0 ? drop - 1000 : drop;
            EXPECT_EQ(editor->getSelection().timeRange, (types::Range<long long>{at, at + 1000}))
                << "the selection follows the dropped audio";
        }
        clip->undo(1);
        EXPECT_EQ(channel(*clip, 0), x) << "one undo step restores " << c.name;
    }
    editor->removeListener(&finisher);
}

TEST_F(Gestures, ADropInsideItselfChangesNothingAndTheTargetChannelFollowsThePointer)
{
    auto clip = show(2, 8000);
    editor->setViewTimeRange({0, 10000});
    Selection s = Selection::fromTimeRange(1000, 3000);
    s.setChannelSelection({true, false});
    editor->setSelection(s);
    // Pressed at sample 1490 and released at 2490, both within [1000, 3000). Not even an empty
    // step may appear in the undo list.
    gesture({150, 50}, {{200, 50}, {250, 50}});
    EXPECT_TRUE(clip->getUndoNames().empty()) << "a drop inside the selection";

    editor->setSelection(s);
    editor->mouseDown(event(150, 50, left, {150, 50}));
    // The channel set follows the same quarters as a selection drag: y 380 is the right channel, y
    // 200 both. It is updated on each drag event, so it is read before the release.
    editor->mouseDrag(event(500, 380, left, {150, 50}));
    EXPECT_EQ(editor->getSelection().getChannelSelection(), (ChannelSelection{false, true}));
    editor->mouseDrag(event(500, 200, left, {150, 50}));
    EXPECT_EQ(editor->getSelection().getChannelSelection(), (ChannelSelection{true, true}));
    editor->mouseUp(event(500, 200, left, {150, 50}));
}

TEST_F(Gestures, ADoubleClickSelectsTheSpanBetweenAnchors)
{
    auto clip = show(1, 10000);
    editor->setViewTimeRange({0, 10000});
    clip->addAnchor(Anchor::create(AnchorType::Marker, 2000), false);
    clip->addAnchor(Anchor::create(AnchorType::Marker, 6000), false);
    // A span runs from the nearest anchor before the pointer to the nearest one after it. Where
    // there is none, the clip's start or end takes its place, as for x 101 (sample 1000) and x 801
    // (sample 8000).
    const std::tuple<int, int, long long, long long> cases[] = {
        {401, 0, 2000, 6000}, {101, 0, 0, 2000}, {801, 0, 6000, 10000}};
    for (const auto& [x, mods, b, e] : cases)
    {
        // The double click is sent on its own, without the presses and releases that come before
        // it in real use; the 2 is the click count.
        editor->mouseDoubleClick(event(x, 200, left | mods, {x, 200}, 2));
        EXPECT_EQ(editor->getSelection().timeRange, (types::Range<long long>{b, e})) << "x " << x;
        EXPECT_EQ(editor->getCursorPosition(), b);
    }
    // The span under x 401 is 2000 to 6000. United with 100 to 300 it gives one continuous range
    // that also takes in the gap between them. commandModifier is the Ctrl key except on macOS,
    // where it is Cmd.
    editor->setSelection(Selection::fromTimeRange(100, 300));
    editor->mouseDoubleClick(event(401, 200, left | Mods::commandModifier, {401, 200}, 2));
    EXPECT_EQ(editor->getSelection().timeRange, (types::Range<long long>{100, 6000})) << "Ctrl unites";
}

TEST_F(Gestures, DeleteRemovesOnlyADraggedAnchor)
{
    auto clip = show(1, 10000);
    editor->setViewTimeRange({0, 10000});
    clip->addAnchor(Anchor::create(AnchorType::Marker, 5000), false);
    const juce::KeyPress del(juce::KeyPress::deleteKey);
    EXPECT_FALSE(editor->keyPressed(del, editor.get())) << "no anchor held";
    // x 501 is sample 5000, right on the anchor, so the press takes hold of it. Delete acts on the
    // anchor only from here until the release.
    editor->mouseDown(event(501, 200, left, {501, 200}));
    EXPECT_FALSE(editor->keyPressed(juce::KeyPress(juce::KeyPress::deleteKey, Mods(Mods::shiftModifier), 0),
                                    editor.get()));
    EXPECT_EQ(clip->getNumOfAnchors(), 1u);
    // The return value tells the framework whether the key was used. Delete with Shift is passed
    // on and leaves the anchor alone; plain Delete is consumed and removes it.
    EXPECT_TRUE(editor->keyPressed(del, editor.get()));
    EXPECT_EQ(clip->getNumOfAnchors(), 0u);
    // The release comes when the held anchor no longer exists, so the editor must cope with ending
    // a drag whose object is gone.
    editor->mouseUp(event(501, 200, left, {501, 200}));
}

TEST_F(Gestures, HarmonicCount)
{
    show(1, 10000);
    editor->setSelection(Selection::fromTimeRange(0, 100));
    EXPECT_EQ(editor->getHarmonicSelectionCount(), 1);
    editor->setHarmonicSelectionCount(4);
    EXPECT_EQ(editor->getHarmonicSelectionCount(), 4);
    // The number of harmonics is a setting beside the time range and must not alter it.
    EXPECT_EQ(editor->getSelection().timeRange, (types::Range<long long>{0, 100}));
}

// The pencil at a pixel per sample (1000 samples on 1000 pixels): the
// value of row y in a lane of rows top ... top + h - 1 is
// -1 + 2 * (top + h - y) / h.
class Pencil : public Gestures
{
protected:
    // The clamp makes points above the lane +1 and points below it -1. In a stereo view the first
    // lane has rows 1 to 200: y 1 gives 1, y 101 gives 0 and y 200 gives -0.99.
    double valueAt(int y, int lane) const
    {
        const auto r = editor->getChannelRect(lane);
        const double p = std::clamp(double(r.getY() + r.getHeight() - y) / r.getHeight(), 0.0, 1.0);
        return -1.0 + 2.0 * p;
    }
};

TEST_F(Pencil, AStrokePutsTheSamplesOnTheDrawnLineAsOneStep)
{
    auto clip = show(2, 4000);
    // With this view the sample under x is 999 + x, so x 101 is sample 1100. The formulas below
    // use that offset.
    editor->setViewTimeRange({1000, 2000});
    editor->setToolType(ClipEditor::DrawWaveform);
    const auto before0 = channel(*clip, 0), before1 = channel(*clip, 1);
    // Right, then back left over part of it: the later segment wins.
    gesture({101, 50}, {{301, 150}, {201, 20}});
    ASSERT_EQ(clip->getUndoNames(), std::list<std::string>{"Draw waveform"});
    const auto after0 = channel(*clip, 0);
    EXPECT_EQ(channel(*clip, 1), before1) << "only the pressed row's channel";
    ASSERT_EQ(after0.size(), before0.size());
    // The straight line between two pointer positions, evaluated at sample t. The two points may
    // be given in either order, so the second segment can be passed from left to right although it
    // was drawn the other way.
    const auto line = [&](int x0, int y0, int x1, int y1, long long t) {
        const double v0 = valueAt(y0, 0), v1 = valueAt(y1, 0);
        return v0 + (v1 - v0) * double(t - (999 + x0)) / double(x1 - x0);
    };
    double worst = 0.0;
    // 1100 ... 1199 on the first segment, 1200 ... 1300 on the second.
    for (long long t = 1100; t < 1200; ++t)
        worst = std::max(worst, std::abs(after0[size_t(t)] - line(101, 50, 301, 150, t)));
    // The last sample is included: the stroke's rightmost point, x 301, is sample 1300 and is
    // drawn too. The untouched tail therefore starts at 1301.
    for (long long t = 1200; t <= 1300; ++t)
        worst = std::max(worst, std::abs(after0[size_t(t)] - line(201, 20, 301, 150, t)));
    EXPECT_LT(worst, 1e-6);
    EXPECT_EQ(slice(after0, 0, 1100), slice(before0, 0, 1100));
    EXPECT_EQ(slice(after0, 1301, 4000), slice(before0, 1301, 4000));
    clip->undo(1);
    EXPECT_EQ(channel(*clip, 0), before0);

    // Above the lane the value is the top of the range; a click changes no
    // audio but is a step.
    gesture({101, 210}, {{151, -100}});
    const auto top = channel(*clip, 1);
    // The press at y 210 is in the second lane and fixes the channel. Dragging up across the first
    // lane and out of the view does not switch channels; the value just stays at the second lane's
    // maximum.
    EXPECT_NEAR(top[1150], 1.0f, 1e-6);
    click(400, 50);
    // The first stroke was undone above, so the two names belong to the stroke past the top and to
    // the click.
    EXPECT_EQ(clip->getUndoNames().size(), 2u);
    EXPECT_EQ(channel(*clip, 1), top);
}

TEST_F(Pencil, ALongStrokeWritesEachEventsLineOnlyAndEndsAsOneSegment)
{
    auto clip = show(1, 4000);
    editor->setViewTimeRange({1000, 2000});
    editor->setToolType(ClipEditor::DrawWaveform);
    const auto before = channel(*clip, 0);
    const auto& manager = clip->getSegmentManager();
    // The end of the audio stored so far. The growth since then, in bytes, shows how much the
    // stroke wrote.
    const long long written = manager->getAudioEnd();
    // 100 events of 5 samples each, up and down: 501 samples drawn.
    std::vector<juce::Point<int>> path;
    // The points are 5 px apart, from x 106 to 601, alternating between rows 160 and 40. With the
    // press at x 101 the stroke covers samples 1100 to 1600, and every line has a different slope
    // from its neighbours, so a misplaced one shows.
    for (int k = 1; k <= 100; ++k)
        path.emplace_back(101 + 5 * k, k % 2 == 0 ? 40 : 160);
    gesture({101, 100}, path);
    ASSERT_EQ(clip->getUndoNames(), std::list<std::string>{"Draw waveform"});

    const auto after = channel(*clip, 0);
    double worst = 0.0;
    for (int k = 0; k < 100; ++k)
    {
        // The line of event k begins where the previous event ended, or at the press point for the
        // first.
        const int x0 = k == 0 ? 101 : path[size_t(k - 1)].x, x1 = path[size_t(k)].x;
        const double v0 = k == 0 ? valueAt(100, 0) : valueAt(path[size_t(k - 1)].y, 0), v1 = valueAt(path[size_t(k)].y, 0);
        // Each event's line, its first sample the previous line's last.
        for (long long t = 999 + x0 + (k == 0 ? 0 : 1); t <= 999 + x1; ++t)
            worst = std::max(worst, std::abs(after[size_t(t)] - (v0 + (v1 - v0) * double(t - (999 + x0)) / double(x1 - x0))));
    }
    EXPECT_LT(worst, 1e-6);
    EXPECT_EQ(slice(after, 0, 1100), slice(before, 0, 1100));
    EXPECT_EQ(slice(after, 1601, 4000), slice(before, 1601, 4000));
    // Each event wrote its own line, and the release the range once: far
    // less than the range again on every event.
    const long long frames = (manager->getAudioEnd() - written) / static_cast<long long>(sizeof(float));
    // About 600 samples for the 100 short lines plus 501 for the release fit in the limit of 1503.
    // Writing the whole range drawn so far on each event would add up to more than 25000.
    EXPECT_LE(frames, 3 * 501) << "frames written to temporary stores for the stroke";
    // The release replaces the short pieces by a single segment: [0, 1100), [1100, 1601) and
    // [1601, 4000). If the pieces stayed, the list would grow with the number of mouse events.
    EXPECT_EQ(clip->getSegmentList(0).size(), 3u) << "the unchanged head, the stroke, the unchanged tail";
    clip->undo(1);
    EXPECT_EQ(channel(*clip, 0), before);
}

TEST_F(Pencil, TheDrawnSamplesAreShownWhileTheButtonIsHeld)
{
    show(1, 2000);
    editor->setViewTimeRange({0, 1000});
    editor->setToolType(ClipEditor::DrawWaveform);
    // Waits for a first picture and then a little longer for any that follow it, so that a higher
    // count later comes from the stroke and not from loading the clip.
    pumpUntil([&] { return editor->getNumImagesDelivered() > 0; }, 20000);
    pump(100);
    const int before = editor->getNumImagesDelivered();
    editor->mouseDown(event(101, 100, left, {101, 100}));
    editor->mouseDrag(event(301, 20, left, {101, 100}));
    // No release has been sent yet, so a new picture can only come from the drag itself.
    pumpUntil([&] { return editor->getNumImagesDelivered() > before; }, 20000);
    EXPECT_GT(editor->getNumImagesDelivered(), before) << "a picture of the stroke before the release";
    editor->mouseUp(event(301, 20, left, {101, 100}));
}

TEST_F(Pencil, AToolChangeDuringAStrokeStillClosesItsStep)
{
    auto clip = show(1, 2000);
    editor->setViewTimeRange({0, 1000});
    editor->setToolType(ClipEditor::DrawWaveform);
    editor->mouseDown(event(101, 100, left, {101, 100}));
    editor->mouseDrag(event(201, 50, left, {101, 100}));
    // The new tool would make a drag select time. The stroke under way belongs to the tool it was
    // started with, so the next drag and the release still draw and close the undo step.
    editor->setToolType(ClipEditor::TimeRangeSelection);
    editor->mouseDrag(event(301, 150, left, {101, 100}));
    editor->mouseUp(event(301, 150, left, {101, 100}));
    EXPECT_EQ(clip->getChangeDepth(), 0);
    EXPECT_EQ(clip->getUndoNames(), std::list<std::string>{"Draw waveform"});
    // x 301 in a view that starts at 0 is sample 300, the point of the last drag, which was sent
    // after the tool had changed.
    EXPECT_NEAR(channel(*clip, 0)[300], valueAt(150, 0), 1e-6) << "the stroke went on to its release";
}

TEST_F(Pencil, AStrokePastEitherEndKeepsTheChannelsEqualInLength)
{
    auto clip = show(2, 1500);
    editor->setViewTimeRange({500, 1500});
    editor->setToolType(ClipEditor::DrawWaveform);
    // x 801 and 950 are samples 1300 and 1449; x 1200 would be 1699, beyond the last sample at
    // 1499. Drawing there must not lengthen the channel, or the two would no longer match.
    gesture({801, 50}, {{950, 80}, {1200, 90}});
    EXPECT_EQ(clip->getLength(), 1500);
    EXPECT_EQ(clip->getSegmentList(0).back().end - clip->getSegmentList(0).back().start > 0, true);
    // The segments are added up per channel, because the clip's overall length alone would not
    // show one channel differing from the other.
    long long lengths[2] = {0, 0};
    for (int c = 0; c < 2; ++c)
        for (const auto& s : clip->getSegmentList(c))
            lengths[c] += s.getLength();
    EXPECT_EQ(lengths[0], 1500);
    EXPECT_EQ(lengths[1], 1500);
    // The time of the outside point is clamped but its row is kept, so the last sample has the
    // value of row 90 and not one interpolated between rows 80 and 90. The same holds for sample 0
    // in the stroke to the left.
    EXPECT_NEAR(channel(*clip, 0)[1499], valueAt(90, 0), 1e-6) << "the last sample takes the clamped point";

    editor->setViewTimeRange({0, 1000});
    gesture({300, 50}, {{200, 80}, {-300, 90}});
    lengths[0] = 0;
    for (const auto& s : clip->getSegmentList(0))
        lengths[0] += s.getLength();
    EXPECT_EQ(lengths[0], 1500);
    EXPECT_NEAR(channel(*clip, 0)[0], valueAt(90, 0), 1e-6);
}
} // namespace

namespace
{
// The pencil's splice: one channel's range replaced by a segment of the same
// length; anything else changes nothing.
TEST(PencilSplice, ReplacesExactlyTheRangeOrNothing)
{
    using velk::audio::AudioSegment;
    auto clip = velk::cliptest::makeClip(velk::cliptest::testSignal(2, 1000), 48000.0);
    // Two sources with the same 100 samples, one at the clip's rate and one at another. The rate
    // alone decides whether the segment is accepted.
    auto other = std::make_shared<velk::cliptest::SignalSource>(velk::cliptest::testSignal(1, 100), 48000.0);
    auto slow = std::make_shared<velk::cliptest::SignalSource>(velk::cliptest::testSignal(1, 100), 8000.0);
    struct Case
    {
        int channel;
        velk::types::Range<long long> range;
        AudioSegment segment;
        // Both the expected return value and whether the audio may change at all.
        bool done;
    };
    // The first two succeed, one of them at the very start of the clip. Each of the others breaks
    // a single rule: a range of 99 samples for a segment of 100, an end past 1000, a channel that
    // does not exist, a negative start, a different sample rate, and no source.
    const Case cases[] = {
        {0, {100, 200}, AudioSegment(0, 100, 0, other), true},
        {1, {0, 100}, AudioSegment(0, 100, 0, other), true},
        {0, {100, 199}, AudioSegment(0, 100, 0, other), false},
        {0, {950, 1050}, AudioSegment(0, 100, 0, other), false},
        {2, {0, 100}, AudioSegment(0, 100, 0, other), false},
        {0, {-50, 50}, AudioSegment(0, 100, 0, other), false},
        {0, {0, 100}, AudioSegment(0, 100, 0, slow), false},
        {0, {0, 100}, AudioSegment(0, 100, 0, nullptr), false},
    };
    const auto drawn = velk::cliptest::testSignal(1, 100);
    for (const auto& c : cases)
    {
        // Each case edits a copy of its own, so the accepted splices do not change what the
        // following cases start from.
        auto copy = std::make_shared<velk::audio::AudioClip>(*clip);
        const auto before = velk::cliptest::readClip(*copy);
        EXPECT_EQ(copy->replaceTimeRange(c.channel, c.range, c.segment), c.done)
            << c.channel << " " << c.range.start << " " << c.range.end;
        EXPECT_EQ(copy->getLength(), 1000);
        const auto after = velk::cliptest::readClip(*copy);
        for (int ch = 0; ch < 2; ++ch)
            for (long long t = 0; t < 1000; ++t)
            {
                // The range is half open: for [100, 200) the samples 100 to 199 come from the
                // segment, indexed 0 to 99. The drawn signal is read only where this is true, so a
                // refused range never leads to an index outside its 100 samples.
                const bool replaced = c.done && ch == c.channel && c.range.contains(t);
                const float expected = replaced ? drawn.getReadPointer(0)[t - c.range.start]
                                                : before.getReadPointer(ch)[t];
                // Compared without a tolerance: a splice puts samples in place and does not
                // compute them. The other channel and everything outside the range are checked in
                // the same pass.
                ASSERT_EQ(after.getReadPointer(ch)[t], expected) << "channel " << ch << " at " << t;
            }
    }
}
} // namespace
