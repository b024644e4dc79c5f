// The time ruler: tick steps and labels in the time formats, drop-frame
// labels, the faults of a zero tempo or rate, the selection band and the
// cursor pointer driven by mouse events over an editor of a real clip, and
// what it paints.
#include "support/EditorTestSupport.h"
#include "support/DarkThemeTest.h"
#include "support/GuiTestSupport.h"

#include "ui/widgets/TimeRuler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

using namespace velk;
using velk::uitest::ClipViewEditor;
using velk::uitest::mouseAt;

namespace
{
using RulerTest = velk::uitest::DarkThemeTest;

// Turns tick labels into plain strings, so whole rulers can be compared with each other and
// searched.
std::vector<std::string> labelsOf(const std::vector<TimeRuler::Tick>& ticks)
{
    std::vector<std::string> out;
    for (const auto& t : ticks)
        out.push_back(t.label.toStdString());
    return out;
}

// Builds a ruler with no editor attached, so it works from the view range and sample rate set
// here. Width and range together fix the scale: 480000 samples over 800 pixels are 600 samples per
// pixel.
std::unique_ptr<TimeRuler> ruler(int width, long long start, long long end, TimeMode mode, double rate = 48000.0)
{
    auto r = std::make_unique<TimeRuler>();
    r->setSize(width, 40);
    r->viewRange = {start, end};
    r->sampleRate = rate;
    r->timeFormat.timeMode = mode;
    return r;
}

// Ticks 80 pixels or more apart, in ascending order of position.
void expectSpaced(const std::vector<TimeRuler::Tick>& ticks, const std::string& what)
{
    // Starts at the second tick, so an empty or single-tick list passes. Tests that need ticks
    // check their number separately.
    for (size_t i = 1; i < ticks.size(); ++i)
    {
        EXPECT_GT(ticks[i].position, ticks[i - 1].position) << what;
        // Slightly under 80, to allow for rounding in float positions.
        EXPECT_GE(ticks[i].x - ticks[i - 1].x, 79.9f) << what << " at " << ticks[i].label;
    }
}

TEST_F(RulerTest, ClockFormatLabelsEverySecondOverTenSeconds)
{
    auto rOwner = ruler(800, 0, 480000, hourMinSecMs);
    TimeRuler& r = *rOwner;
    const auto ticks = r.layoutTicks();
    // Ten seconds have eleven boundaries, as both ends count. The last tick lies at x 801, just
    // past the right edge.
    ASSERT_EQ(ticks.size(), 11u);
    for (size_t k = 0; k < ticks.size(); ++k)
    {
        EXPECT_EQ(ticks[k].label, juce::String::formatted("00:00:%02d:000", int(k)));
        // One second is 48000 samples, or 80 pixels at this scale, and drawing is shifted right by
        // one pixel.
        EXPECT_FLOAT_EQ(ticks[k].x, 80.0f * float(k) + 1.0f);
        EXPECT_EQ(ticks[k].subdivisions, 10);
    }
    // The label offset of the editor shifts the texts, not the ticks.
    auto clip = cliptest::makeClip(cliptest::testSignal(1, 480000), 48000.0);
    ClipViewEditor editor(clip);
    // One second at this clip's rate, so the first label should read one second while its tick
    // keeps its place.
    editor.timeOffset = 48000;
    r.attachEditor(&editor);
    EXPECT_EQ(r.layoutTicks()[0].label, "00:00:01:000");
    EXPECT_FLOAT_EQ(r.layoutTicks()[0].x, 1.0f);
}

TEST_F(RulerTest, SamplesFormatStepsByPowersOfTenAtAnyRate)
{
    for (long long span : {5LL, 50LL, 700LL, 12345LL, 4000000LL})
    {
        std::vector<std::string> reference;
        for (double rate : {8000.0, 44100.0, 192000.0})
        {
            auto rOwner = ruler(800, 1000, 1000 + span, sampleIndex, rate);
            TimeRuler& r = *rOwner;
            double step = 0;
            int subdivisions = 0;
            ASSERT_TRUE(r.chooseStep(double(span), 800, step, subdivisions));
            // At 800 pixels there is room for ten labels, so the step is the first power of ten
            // not below a tenth of the span. A span of 700 asks for 70 and gets 100; a span of 5
            // asks for 0.5 and gets 1.
            const double expected = std::pow(10.0, std::ceil(std::log10(double(span) / 10.0)));
            EXPECT_DOUBLE_EQ(step, expected) << span;
            EXPECT_EQ(subdivisions, 10);
            const auto ticks = r.layoutTicks();
            // Ticks fall on multiples of the step and are not counted from the start of the view,
            // which is 1000 here.
            for (const auto& t : ticks)
                EXPECT_EQ(std::fmod(t.position, step), 0.0) << t.position;
            expectSpaced(ticks, "samples");
            // The first rate supplies the reference and the other two must match it, since sample
            // numbers do not depend on time.
            if (reference.empty())
                reference = labelsOf(ticks);
            EXPECT_EQ(labelsOf(ticks), reference) << rate;
        }
    }
}

TEST_F(RulerTest, DropFrameLabelsSkipTheDroppedFramesAndFallOnThem)
{
    // At 48000 samples per second a 29.97 frame lasts 1601.6 samples, and frame 1800 starts at
    // 1800 x 1601.6 = 2882880, exactly this value. Multiplying before dividing keeps the integer
    // arithmetic exact.
    const long long minute = 60LL * 48000 * 1001 / 1000; // near label 00:01:00;02
    for (long long span : {12000LL, 60000LL, 400000LL})
    {
        auto rOwner = ruler(800, minute - span / 3, minute + span, smpte29_97Drop);
        TimeRuler& r = *rOwner;
        const auto ticks = r.layoutTicks();
        ASSERT_GT(ticks.size(), 3u);
        std::set<std::string> seen;
        bool sawMinute = false;
        for (const auto& t : ticks)
        {
            const std::string label = t.label.toStdString();
            // insert reports false for a label already in the set, so two ticks with the same text
            // fail here.
            EXPECT_TRUE(seen.insert(label).second) << "drawn twice: " << label;
            // Drop-frame counting leaves out numbers 00 and 01 at the start of each minute not
            // divisible by ten, so these two labels name no frame.
            EXPECT_NE(label, "00:01:00;00");
            EXPECT_NE(label, "00:01:00;01");
            sawMinute = sawMinute || label.rfind("00:01:", 0) == 0;
            int64_t named = 0;
            // Reads the label back into a sample position, which ties the text to the place where
            // it is drawn. The tolerance of one sample is needed because frames do not start on
            // whole samples.
            ASSERT_TRUE(TimeString::parse(t.label, 48000.0, r.timeFormat, named, false));
            // The frame the label names starts where the tick is.
            EXPECT_NEAR(double(named), t.position, 1.0) << label;
        }
        EXPECT_TRUE(sawMinute) << span;
        // Around a dropped label the step is shorter: only the order holds.
        for (size_t i = 1; i < ticks.size(); ++i)
            EXPECT_GT(ticks[i].position, ticks[i - 1].position);
    }
    // This view is 12000 samples wide, or 15 per pixel, so one frame spans about 107 pixels and
    // has room for a label of its own. The two labels sought are neighbouring frames across the
    // minute.
    auto rOwner = ruler(800, minute - 4000, minute + 8000, smpte29_97Drop);
    TimeRuler& r = *rOwner;
    const auto labels = labelsOf(r.layoutTicks());
    EXPECT_NE(std::find(labels.begin(), labels.end(), "00:00:59;29"), labels.end());
    EXPECT_NE(std::find(labels.begin(), labels.end(), "00:01:00;02"), labels.end());
}

TEST_F(RulerTest, ZoomingOutWalksTheClockStepsWithLabelsApart)
{
    std::set<double> steps;
    // Growing by about a third each time samples the zoom range finely enough to meet each step
    // listed at the end. A step of 36000 seconds needs a span of no more than 360000, so the loop
    // runs past that.
    for (double seconds = 0.01; seconds < 400000.0; seconds *= 1.37)
    {
        const long long span = std::max(1LL, (long long)(seconds * 48000.0));
        auto rOwner = ruler(800, 12345, 12345 + span, hourMinSecMs);
        TimeRuler& r = *rOwner;
        double step = 0;
        int subdivisions = 0;
        ASSERT_TRUE(r.chooseStep(double(span), 800, step, subdivisions));
        // Steps are collected in seconds. The later lookup in the set is exact, so the quotient
        // must be the same double as the literal.
        steps.insert(step / 48000.0);
        EXPECT_GE(800.0 * step / double(span), 80.0);
        expectSpaced(r.layoutTicks(), std::to_string(seconds));
    }
    // The listed steps must all occur, though others in between are not ruled out.
    for (double s : {0.001, 0.01, 0.1, 1.0, 10.0, 60.0, 600.0, 3600.0, 36000.0})
        EXPECT_EQ(steps.count(s), 1u) << s << " s";
}

// Every format over one hour: labels 80 pixels apart, each one a text.
TEST_F(RulerTest, EveryFormatLabelsAnHour)
{
    for (int mode = 0; mode < 12; ++mode)
    {
        // An hour over 1600 pixels is 2.25 seconds per pixel, so labels 80 pixels apart are at
        // least 180 seconds apart in any format.
        auto rOwner = ruler(1600, 0, 3600LL * 48000, TimeMode(mode));
        TimeRuler& r = *rOwner;
        const auto ticks = r.layoutTicks();
        ASSERT_GE(ticks.size(), 2u) << mode;
        for (const auto& t : ticks)
            EXPECT_TRUE(t.label.isNotEmpty()) << mode;
        expectSpaced(ticks, "mode " + std::to_string(mode));
    }
}

// A tempo of 0 (or one that is not a number) makes the bars-and-beats unit
// infinite, and a rate of 0 makes every unit 0: no ticks, and painting ends.
TEST_F(RulerTest, ZeroTempoOrRateDrawsNoTicks)
{
    struct Case
    {
        TimeMode mode;
        double tempo, rate;
    };
    // Besides zero, the cases include a tempo that is not a number, a negative tempo and an
    // infinite rate. Each spoils the unit length in its own way, and the layout has to give up on
    // them all.
    for (const Case& c : {Case{barBeatTick, 0.0, 48000.0}, Case{barBeatTick, std::nan(""), 48000.0},
                          Case{barBeatTick, -5.0, 48000.0}, Case{hourMinSecMs, 120.0, 0.0},
                          Case{smpte29_97Drop, 120.0, 0.0}, Case{sampleIndex, 120.0, 0.0},
                          Case{barBeatTick, 120.0, std::numeric_limits<double>::infinity()}})
    {
        auto rOwner = ruler(800, 0, 480000, c.mode, c.rate);
        TimeRuler& r = *rOwner;
        // ruler() sets no tempo, so it has to be put in before the first layout.
        r.timeFormat.beatsPerMinute = c.tempo;
        EXPECT_TRUE(r.layoutTicks().empty()) << c.mode << " " << c.tempo << " " << c.rate;
        juce::Image image(juce::Image::ARGB, 800, 40, true);
        juce::Graphics g(image);
        r.paint(g);
        // The image starts out transparent, and a tolerance of 0 means that paint may not change a
        // single pixel, not even for a background.
        EXPECT_EQ(velk::uitest::countDifferent(image, image.getBounds(), juce::Colours::transparentBlack, 0), 0);
    }
    // The same ruler with a real tempo draws bars.
    auto rOwner = ruler(800, 0, 480000, barBeatTick);
    TimeRuler& r = *rOwner;
    EXPECT_FALSE(r.layoutTicks().empty());
}

// Puts a ruler above an editor showing the first second of a two-second clip. At 60 samples per
// pixel, the sample positions in the tests are x times 60.
class RulerOverClip : public RulerTest
{
protected:
    void SetUp() override
    {
        // The theme fixture is set up first, before the editor and ruler are put to use; TearDown
        // goes the other way round.
        RulerTest::SetUp();
        clip = cliptest::makeClip(cliptest::testSignal(1, 96000), 48000.0);
        editor = std::make_unique<ClipViewEditor>(clip);
        editor->setBounds(0, 40, 800, 100);
        editor->setViewBounds({0, 0, 800, 100});
        editor->setViewTimeRange({0, 48000}); // 60 samples per pixel
        r.setSize(800, 40);
        r.attachEditor(editor.get());
        r.allowSelection = true;
        r.onPositionClicked = [this](long long p) { clicks.push_back(p); };
    }
    void TearDown() override
    {
        // Detaches while both objects are still alive, so the ruler keeps no link to an editor
        // that is about to be destroyed.
        r.attachEditor(nullptr);
        RulerTest::TearDown();
    }
    // Returns the range without asking whether one is set, so tests for a cleared selection look
    // at hasTimeRange instead.
    types::Range<long long> selected() const { return editor->getSelection().timeRange; }

    std::shared_ptr<audio::AudioClip> clip;
    std::unique_ptr<ClipViewEditor> editor;
    TimeRuler r;
    std::vector<long long> clicks;
};

TEST_F(RulerOverClip, BandSelectsMovesEdgesAndClearsOnAClick)
{
    EXPECT_EQ(r.viewRange, (types::Range<long long>(0, 48000)));
    // Without a selection a drag near x 0 starts a new one (there is no
    // edge at position 0 to grab).
    EXPECT_EQ(r.selectionHitTest({3, 5}), 1);
    // Press at x 3, drag to x 50, release: 3 x 60 = 180 and 50 x 60 = 3000.
    velk::uitest::gesture(r, 3, 5, {{50, 5}});
    EXPECT_EQ(selected(), (types::Range<long long>(180, 3000)));
    velk::uitest::gesture(r, 100, 5, {{200, 6}, {300, 5}});
    EXPECT_EQ(selected(), (types::Range<long long>(6000, 18000)));
    EXPECT_EQ(editor->getCursorPosition(), 6000); // the release moves it to the start
    EXPECT_EQ(clicks, (std::vector<long long>{180, 6000}));

    // The selection lies between x 100 and 300. Six pixels inside the start gives 2, six inside
    // the end gives 3, the middle gives 1, and y 16 is already below the band and gives 0.
    EXPECT_EQ(r.selectionHitTest({106, 5}), 2);
    EXPECT_EQ(r.selectionHitTest({294, 5}), 3);
    EXPECT_EQ(r.selectionHitTest({200, 5}), 1);
    EXPECT_EQ(r.selectionHitTest({106, 16}), 0);
    velk::uitest::gesture(r, 106, 5, {{80, 5}, {50, 5}});
    // The edge goes to where the mouse is, 50 x 60 = 3000. The six pixels between the grab point
    // and the edge are not carried along.
    EXPECT_EQ(selected(), (types::Range<long long>(3000, 18000)));
    velk::uitest::gesture(r, 294, 4, {{400, 5}});
    EXPECT_EQ(selected(), (types::Range<long long>(3000, 24000)));
    // A start edge dragged past the end stops at it.
    velk::uitest::gesture(r, 50, 4, {{700, 5}});
    // The range becomes empty at 24000 instead of turning round. The next step therefore sets a
    // selection with some length again.
    EXPECT_EQ(selected(), (types::Range<long long>(24000, 24000)));
    EXPECT_EQ(editor->getCursorPosition(), 6000) << "an edge drag leaves the cursor";
    // Still the two entries from the band drags: moving an edge does not report a clicked
    // position.
    EXPECT_EQ(clicks.size(), 2u);

    editor->setSelection(Selection::fromTimeRange(3000, 24000));
    // No moves are given, so this is a plain click. Inside the band and outside the selection, it
    // clears the selection and puts the cursor at 600 x 60.
    velk::uitest::gesture(r, 600, 8, {});
    EXPECT_FALSE(editor->getSelection().hasTimeRange);
    EXPECT_EQ(editor->getCursorPosition(), 36000);
    EXPECT_EQ(clicks.back(), 36000);

    // Below the band a drag still selects, and a click keeps the selection.
    velk::uitest::gesture(r, 700, 25, {{650, 25}});
    // Dragged from right to left, yet the range comes out in ascending order.
    EXPECT_EQ(selected(), (types::Range<long long>(39000, 42000)));
    velk::uitest::gesture(r, 10, 25, {});
    EXPECT_EQ(selected(), (types::Range<long long>(39000, 42000)));
    EXPECT_EQ(editor->getCursorPosition(), 600);
}

TEST_F(RulerOverClip, WithoutSelectionEditingOrEditorTheBandIsInert)
{
    r.allowSelection = false;
    velk::uitest::gesture(r, 100, 5, {{300, 5}});
    EXPECT_FALSE(editor->getSelection().hasTimeRange);
    // With selecting turned off, the cursor ends where the drag ended, 300 x 60, and not at its
    // start as after a selecting drag.
    EXPECT_EQ(editor->getCursorPosition(), 18000);

    // This ruler never gets an editor, so the mouse handlers must cope with having none, and the
    // ticks must still come from its own range.
    auto aloneOwner = ruler(800, 0, 480000, hourMinSecMs);
    TimeRuler& alone = *aloneOwner;
    velk::uitest::gesture(alone, 100, 5, {{300, 5}});
    alone.mouseMove(mouseAt(alone, 1, 39));
    EXPECT_FALSE(alone.cursorHandleHovered);
    EXPECT_EQ(alone.layoutTicks().size(), 11u);
}

// Without an engine a drag of the pointer moves the cursor along.
TEST_F(RulerOverClip, PointerHoverAndDragMoveTheCursor)
{
    editor->setCursorPosition(12000, false, false); // x 200
    // Seven pixels to the side still counts as over the pointer; the eighth, tried next, does not.
    r.mouseMove(mouseAt(r, 207, 30));
    EXPECT_TRUE(r.cursorHandleHovered);
    r.mouseMove(mouseAt(r, 208, 30));
    EXPECT_FALSE(r.cursorHandleHovered);
    r.mouseMove(mouseAt(r, 200, 23));
    EXPECT_FALSE(r.cursorHandleHovered) << "above the pointer";
    r.mouseDown(mouseAt(r, 203, 30));
    EXPECT_TRUE(r.scrubbing);
    // The last two arguments give the place where the button went down, which a JUCE drag event
    // carries along with the current position.
    r.mouseDrag(mouseAt(r, 400, 30, 203, 30));
    // The cursor jumps to the mouse, 400 x 60. Keeping the grab offset of three pixels would have
    // given 23820.
    EXPECT_EQ(editor->getCursorPosition(), 24000);
    r.mouseUp(mouseAt(r, 400, 30, 203, 30));
    EXPECT_FALSE(r.scrubbing);
    EXPECT_FALSE(editor->getSelection().hasTimeRange) << "a scrub selects nothing";
}

TEST_F(RulerOverClip, PaintsPointerBandAndHandles)
{
    editor->setCursorPosition(24000, false, false); // x 400
    editor->setSelection(Selection::fromTimeRange(6000, 18000)); // x 100 ... 300
    // Starts fully transparent, so the alpha read back below is what the ruler itself painted.
    juce::Image image(juce::Image::ARGB, 800, 40, true);
    {
        // The inner block ends the graphics context before any pixel is read.
        juce::Graphics g(image);
        r.paint(g);
    }
    const juce::Colour pointer = image.getPixelAt(397, 30); // clear of the ticks and labels
    // Translucent red, with a tolerance of 3 for the rounding that comes with storing colours
    // multiplied by their alpha.
    EXPECT_TRUE(velk::uitest::near(pointer, juce::Colour(0xffff0000).withAlpha(juce::uint8(0xb2)), 3))
        << velk::uitest::describe(pointer);
    // Halfway between the edges the band shows its own alpha; one pixel left of the start, at x
    // 99, nothing is painted.
    EXPECT_EQ(image.getPixelAt(200, 2).getAlpha(), 0x40);
    EXPECT_EQ(image.getPixelAt(99, 2).getAlpha(), 0);
    const juce::Colour handle = theme->findColour(BaseTheme::highlightColourId);
    // The handles are sampled two or three pixels inside each edge. They are compared more loosely
    // than the pointer, with a tolerance of 8.
    EXPECT_TRUE(velk::uitest::near(image.getPixelAt(102, 8), handle, 8)) << velk::uitest::describe(image.getPixelAt(102, 8));
    EXPECT_TRUE(velk::uitest::near(image.getPixelAt(297, 8), handle, 8)) << velk::uitest::describe(image.getPixelAt(297, 8));
    // A major tick at every second of the view's own range (x 1, 801 ...).
    EXPECT_GT(image.getPixelAt(1, 35).getAlpha(), 0);
}
} // namespace
