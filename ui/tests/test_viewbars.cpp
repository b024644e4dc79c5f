// The zoom scroll bar, the overview bar over an editor of a real clip and
// the progress status bar: layout, zoom and scroll steps, drags, clicks,
// painting, and the empty or reversed total range.
#include "support/EditorTestSupport.h"
#include "support/DarkThemeTest.h"
#include "support/GuiTestSupport.h"

#include "ui/widgets/OverviewScrollBar.h"
#include "ui/widgets/ProgressStatusBar.h"
#include "ui/widgets/ZoomScrollBar.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace velk;
using velk::uitest::ClipViewEditor;
using velk::uitest::gesture;
using velk::uitest::mouseAt;
using DRange = juce::Range<double>;

namespace
{
using BarsTest = velk::uitest::DarkThemeTest;

struct ViewLog : ZoomScrollBar::Listener
{
    // The sender is not recorded, so ranges from different bars attached to one log end up in a
    // single list.
    void scrollViewChanged(ZoomScrollBar*, DRange r) override { ranges.push_back(r); }
    std::vector<DRange> ranges;
};

// The track is 328 pixels long and starts at 20, so with a total of 1000 a unit is 0.328 pixels
// wide and the value 400 lies at 151.2.
class ZoomBarTest : public BarsTest
{
protected:
    void SetUp() override
    {
        BarsTest::SetUp();
        bar.setSize(400, 16);
        bar.totalRange = {0.0, 1000.0};
        bar.visibleRange = {400.0, 600.0};
        bar.homeRange = {0.0, 1000.0};
        bar.addListener(&log);
    }
    // A pixel covers about 3 units, so rounding a value to a pixel shifts it by up to 1.5. That is
    // why dragged ends are compared with a tolerance and not exactly.
    int x(double v) const { return juce::roundToInt(bar.valueToPixel(v)); }
    ZoomScrollBar bar{false};
    ViewLog log;
};

TEST_F(ZoomBarTest, ButtonsAndTrackAreLaidOutAlongTheBar)
{
    EXPECT_EQ(bar.backButton.getBounds(), juce::Rectangle<int>(0, 0, 16, 16));
    EXPECT_EQ(bar.zoomInButton.getBounds(), juce::Rectangle<int>(352, 0, 16, 16));
    EXPECT_EQ(bar.zoomOutButton.getBounds(), juce::Rectangle<int>(368, 0, 16, 16));
    EXPECT_EQ(bar.forwardButton.getBounds(), juce::Rectangle<int>(384, 0, 16, 16));
    // Between the back button and the zoom buttons lie 336 pixels, from 16 to 352. An inset of 4
    // on each side leaves 328 by 8.
    EXPECT_EQ(bar.getTrackArea(), juce::Rectangle<int>(20, 4, 328, 8));
    ZoomScrollBar v(true);
    v.setSize(16, 400);
    EXPECT_EQ(v.forwardButton.getBounds(), juce::Rectangle<int>(0, 0, 16, 16));
    EXPECT_EQ(v.backButton.getBounds(), juce::Rectangle<int>(0, 384, 16, 16));
    EXPECT_EQ(v.getTrackArea(), juce::Rectangle<int>(4, 20, 8, 328));
    v.totalRange = {0.0, 1.0};
    EXPECT_FLOAT_EQ(v.valueToPixel(1.0), 20.0f); // values grow upwards
    EXPECT_FLOAT_EQ(v.valueToPixel(0.0), 348.0f);
}

TEST_F(ZoomBarTest, ZoomAndArrowButtons)
{
    bar.buttonClicked(&bar.zoomInButton);
    // A zoom step is a factor of 1.15 in length. Zooming out multiplies by the same factor, so a
    // step in and a step out restore 400 ... 600.
    EXPECT_NEAR(bar.visibleRange.getLength(), 200.0 / 1.15, 1e-9);
    EXPECT_NEAR(bar.visibleRange.getStart() + bar.visibleRange.getLength() / 2, 500.0, 1e-9);
    bar.buttonClicked(&bar.zoomOutButton);
    EXPECT_NEAR(bar.visibleRange.getLength(), 200.0, 1e-9);
    EXPECT_NEAR(bar.visibleRange.getStart(), 400.0, 1e-9);
    bar.zoomAboutVisibleCentre = false;
    bar.zoomCentre = 100.0;
    bar.buttonClicked(&bar.zoomOutButton); // about 100, kept inside the total range
    // The new length is 200 * 1.15 = 230. Centred on 100 it would begin at -15, so the range is
    // shifted to 0 and keeps its length instead of being cut.
    EXPECT_NEAR(bar.visibleRange.getStart(), 0.0, 1e-9);
    EXPECT_NEAR(bar.visibleRange.getLength(), 230.0, 1e-9);

    bar.visibleRange = {100.0, 108.0};
    bar.buttonClicked(&bar.backButton); // 8 / 80 is less than a step of 0.1
    EXPECT_NEAR(bar.visibleRange.getStart(), 99.9, 1e-9);
    bar.minimumScrollStep = 1.0;
    bar.buttonClicked(&bar.forwardButton);
    // The minimum of 1.0 outweighs the 0.1 that a length of 8 gives, so the view moves from 99.9
    // to 100.9.
    EXPECT_NEAR(bar.visibleRange.getStart(), 100.9, 1e-9);
    EXPECT_NEAR(bar.visibleRange.getLength(), 8.0, 1e-9);
    bar.visibleRange = {0.5, 8.5};
    bar.buttonClicked(&bar.backButton); // stops at the total start
    // A step of 1.0 would lead to -0.5. The range stops at 0 and keeps its length of 8.
    EXPECT_EQ(bar.visibleRange, DRange(0.0, 8.0));
    bar.visibleRange = {-100.0, 2000.0};
    bar.buttonClicked(&bar.forwardButton); // at least the whole: the whole
    EXPECT_EQ(bar.visibleRange, DRange(0.0, 1000.0));
    // Seven button clicks, seven reports: assigning visibleRange directly tells no listener, but a
    // step that ends at the limit does.
    EXPECT_EQ(log.ranges.size(), 7u);
    EXPECT_EQ(log.ranges.back(), DRange(0.0, 1000.0));
}

TEST_F(ZoomBarTest, DragsOfTheThumbAndItsEnds)
{
    // The lower end dragged past the centre stops there.
    gesture(bar, x(400), 8, {{x(700), 8}, {x(950), 8}});
    // The limit is the centre at the time of the press. Were it taken anew from the shrunken range
    // 500 ... 600, the second move would push the end on to 550.
    EXPECT_NEAR(bar.visibleRange.getStart(), 500.0, 2.0);
    EXPECT_EQ(bar.visibleRange.getEnd(), 600.0);
    // The upper end below the centre likewise.
    bar.visibleRange = {400.0, 600.0};
    gesture(bar, x(600), 8, {{x(100), 8}});
    EXPECT_EQ(bar.visibleRange.getStart(), 400.0);
    EXPECT_NEAR(bar.visibleRange.getEnd(), 500.0, 2.0);
    // Symmetric: the other end moves the opposite way.
    bar.visibleRange = {400.0, 600.0};
    bar.symmetricEdgeDrag = true;
    gesture(bar, x(400), 8, {{x(300), 8}});
    EXPECT_NEAR(bar.visibleRange.getStart(), 300.0, 2.0);
    EXPECT_NEAR(bar.visibleRange.getEnd(), 700.0, 2.0);
    // The grabbed end is only as exact as the pixels, but both ends move by the same amount, so
    // the centre stays at 500 precisely.
    EXPECT_NEAR(bar.visibleRange.getLength() / 2 + bar.visibleRange.getStart(), 500.0, 1e-9);
    // The thumb moves as a whole and stops at the total end.
    bar.visibleRange = {400.0, 600.0};
    gesture(bar, x(500), 8, {{x(600), 8}});
    EXPECT_NEAR(bar.visibleRange.getStart(), 500.0, 2.0);
    EXPECT_NEAR(bar.visibleRange.getLength(), 200.0, 1e-9);
    gesture(bar, x(600), 8, {{x(1000) + 50, 8}});
    // The pointer goes 50 pixels past the track's end, and the thumb stops with its upper end at
    // 1000 and its length unchanged.
    EXPECT_EQ(bar.visibleRange, DRange(800.0, 1000.0));
    // A thumb larger than the whole becomes the whole when dragged.
    bar.visibleRange = {-500.0, 1500.0};
    gesture(bar, x(500), 8, {{x(520), 8}});
    EXPECT_EQ(bar.visibleRange, DRange(0.0, 1000.0));
    bar.visibleRange = {800.0, 1000.0};
    // A press beside the thumb pages by its size.
    gesture(bar, x(100), 8, {});
    // The press lies far below the thumb, yet it moves by one length of 200 and does not jump to
    // the pointer.
    EXPECT_EQ(bar.visibleRange, DRange(600.0, 800.0));
    bar.mouseDoubleClick(mouseAt(bar, 100, 8));
    // The fixture gives totalRange and homeRange the same values, so this result fits either of
    // them.
    EXPECT_EQ(bar.visibleRange, DRange(0.0, 1000.0));
    EXPECT_FALSE(log.ranges.empty());

    // Vertical: the higher value is on top, and its end is grabbed there.
    ZoomScrollBar v(true);
    v.setSize(16, 400);
    v.totalRange = {0.0, 1000.0};
    v.visibleRange = {400.0, 600.0};
    // Pixels count downwards while values grow upwards, so 600 lies at 348 - 0.6 * 328 = 151.2 and
    // the drag to 700 goes up the screen.
    const int top = juce::roundToInt(v.valueToPixel(600.0));
    gesture(v, 8, top, {{8, juce::roundToInt(v.valueToPixel(700.0))}});
    EXPECT_EQ(v.visibleRange.getStart(), 400.0);
    EXPECT_NEAR(v.visibleRange.getEnd(), 700.0, 4.0);
    // The vertical bar has no listener, so the last entry is still the one from the horizontal
    // bar's double click.
    EXPECT_EQ(log.ranges.back(), DRange(0.0, 1000.0));
}

// Until the owner sets a total range the bar starts at 0 ... 0; positions
// along the track would divide by 0. Such a bar (or a reversed one) draws
// an empty track and ignores the mouse and the buttons.
TEST_F(ZoomBarTest, EmptyOrReversedTotalRangeDrawsAnEmptyTrackAndIgnoresTheMouse)
{
    // juce::Range raises an end below its start to the start, so the second pair arrives as the
    // empty range 10 ... 10.
    for (DRange total : {DRange(0.0, 0.0), DRange(10.0, 0.0)})
    {
        ZoomScrollBar fresh(false);
        fresh.setSize(400, 16);
        fresh.addListener(&log);
        fresh.totalRange = total;
        // The visible range is not empty itself, so a change by the mouse or a button would show
        // in the comparison after the gestures.
        fresh.visibleRange = {2.0, 3.0};
        EXPECT_TRUE(std::isfinite(fresh.valueToPixel(2.0)));
        juce::Image image(juce::Image::ARGB, 400, 16, true);
        {
            juce::Graphics g(image);
            fresh.paint(g);
        }
        const juce::Colour track = fresh.findColour(ZoomScrollBar::trackColourId);
        // The rectangle is the space between the back and zoom buttons, and no pixel in it may
        // differ from the track colour, so neither thumb nor grips are drawn.
        EXPECT_EQ(velk::uitest::countDifferent(image, {16, 0, 336, 16}, track, 2), 0);
        gesture(fresh, 100, 8, {{200, 8}});
        fresh.mouseDoubleClick(mouseAt(fresh, 100, 8));
        for (auto* b : {&fresh.zoomInButton, &fresh.zoomOutButton, &fresh.backButton, &fresh.forwardButton})
            fresh.buttonClicked(b);
        EXPECT_EQ(fresh.visibleRange, DRange(2.0, 3.0));
        EXPECT_TRUE(log.ranges.empty());
    }
}

TEST_F(ZoomBarTest, PaintsGripsAndBodyWithGaps)
{
    bar.visibleRange = {0.0, 500.0}; // x 20 ... 184
    juce::Image image(juce::Image::ARGB, 400, 16, true);
    {
        juce::Graphics g(image);
        bar.paint(g);
    }
    const juce::Colour thumb = bar.findColour(ZoomScrollBar::thumbColourId);
    // The thumb runs from 20 to 184, as 500 * 0.328 = 164. Each end has a grip two pixels wide, 20
    // and 21 or 182 and 183, then a gap of one pixel, with the body from 23 to 180 between them.
    // 190 is bare track.
    for (int px : {20, 21, 23, 100, 180, 182, 183})
        EXPECT_TRUE(velk::uitest::near(image.getPixelAt(px, 8), thumb, 2)) << px;
    for (int px : {22, 181, 190})
        EXPECT_FALSE(velk::uitest::near(image.getPixelAt(px, 8), thumb, 40)) << px;
}

class OverviewTest : public BarsTest
{
protected:
    void SetUp() override
    {
        BarsTest::SetUp();
        editor = std::make_unique<ClipViewEditor>(cliptest::makeClip(cliptest::testSignal(1, 48000), 48000.0));
        editor->setViewBounds({0, 0, 800, 100});
        // The bar is 808 wide with an inset of 4 on each side, so 800 pixels show 48000 samples,
        // 60 to a pixel: 12000 lies at 200 + 4.
        editor->setViewTimeRange({12000, 24000}); // x 204 ... 404
        bar.setSize(808, 48);
        bar.attachEditor(editor.get());
    }
    void TearDown() override
    {
        // The bar is attached through a plain pointer while the fixture owns the editor, so it is
        // detached before the base class tears down.
        bar.attachEditor(nullptr);
        BarsTest::TearDown();
    }
    std::unique_ptr<ClipViewEditor> editor;
    OverviewScrollBar bar;
};

TEST_F(OverviewTest, ClicksMoveTheCursorAndKeepTheView)
{
    EXPECT_EQ(bar.positionToX(12000), 204);
    EXPECT_EQ(bar.positionToX(48000), 804);
    EXPECT_EQ(bar.xToPosition(0), 0);
    // Pixels outside the insets are held to the clip: 900 would be sample 53760 but gives the last
    // position, and 0 would be -240 but gives 0.
    EXPECT_EQ(bar.xToPosition(900), 48000);
    gesture(bar, 300, 20, {}); // inside the band
    // (300 - 4) * 60 = 17760.
    EXPECT_EQ(editor->getCursorPosition(), 17760);
    EXPECT_EQ(editor->getViewRange(), BaseViewRange::TimeRange(12000, 24000));
    gesture(bar, 604, 20, {}); // outside: the editor keeps its cursor in view
    EXPECT_EQ(editor->getCursorPosition(), 36000);
    // The view moves just far enough to have the cursor at 36000 on its right end, and keeps its
    // length of 12000.
    EXPECT_EQ(editor->getViewRange(), BaseViewRange::TimeRange(24000, 36000));
}

TEST_F(OverviewTest, DragsMoveAndResizeTheView)
{
    gesture(bar, 300, 20, {{320, 20}, {340, 20}});
    // The pointer ends 40 pixels from the press, which is 2400 samples. The shift counts from the
    // press, so the stop at 320 adds nothing to it.
    EXPECT_EQ(editor->getViewRange(), BaseViewRange::TimeRange(14400, 26400));
    EXPECT_EQ(editor->getCursorPosition(), 0) << "a drag is no click";
    gesture(bar, 300, 20, {{900, 20}});
    // 600 pixels would shift the view by 36000 samples, past the end of the clip. It stops there
    // with its length kept.
    EXPECT_EQ(editor->getViewRange(), BaseViewRange::TimeRange(36000, 48000));
    gesture(bar, bar.positionToX(36000) + 2, 20, {{104, 20}}); // left edge
    // The press is 2 pixels beside the edge, but the edge goes to the pointer itself: (104 - 4) *
    // 60 = 6000, without keeping that distance.
    EXPECT_EQ(editor->getViewRange(), BaseViewRange::TimeRange(6000, 48000));
    gesture(bar, bar.positionToX(48000) - 3, 20, {{4, 20}}); // right edge past the left one
    // The right edge is pulled to 0 while the left one stays at 6000, so the two change roles and
    // the range remains in order.
    EXPECT_EQ(editor->getViewRange(), BaseViewRange::TimeRange(0, 6000));
    juce::MouseWheelDetails wheel{};
    wheel.deltaY = 1.0f;
    bar.mouseWheelMove(mouseAt(bar, 10, 10, -1, -1, 1, juce::ModifierKeys::shiftModifier), wheel);
    EXPECT_EQ(editor->getViewRange(), BaseViewRange::TimeRange(600, 6600)) << "the editor's own wheel";
}

TEST_F(OverviewTest, PaintsImageBandHandlesCursorAndRepaintsOnlyCursorStrips)
{
    editor->setCursorPosition(36000, false, false); // x 604
    juce::Image image(juce::Image::ARGB, 808, 48, true);
    {
        juce::Graphics g(image);
        bar.paint(g);
    }
    // One paint asks the editor for its overview image once.
    EXPECT_EQ(editor->overviewRequests, 1);
    EXPECT_EQ(bar.lastCursorPosition, 36000);
    // The band spans 204 to 404, so both pixels lie just outside it, where the handles are drawn.
    for (int px : {201, 406})
        EXPECT_EQ(image.getPixelAt(px, 24), juce::Colour(0xffeeac18)) << px;
    EXPECT_EQ(image.getPixelAt(604, 40), juce::Colour(0xffff0000));
    EXPECT_EQ(image.getPixelAt(0, 24), bar.findColour(OverviewScrollBar::outlineColourId));
    // Outside the band: the background, and the mask's fill in its middle.
    const juce::Colour background = bar.findColour(OverviewScrollBar::backgroundColourId);
    EXPECT_EQ(image.getPixelAt(700, 40), background);
    EXPECT_TRUE(velk::uitest::near(image.getPixelAt(700, 24),
                                   background.overlaidWith(juce::Colours::white.withAlpha(juce::uint8(0x80))), 2));
    // The theme's inner shadow darkens the top rows.
    EXPECT_LT(image.getPixelAt(700, 1).getBrightness(), background.getBrightness());

    const auto [before, after] = bar.cursorStrips(36000, 6000);
    // A strip is 5 pixels wide with the cursor line in the middle: 36000 lies at 604, so it begins
    // at 602.
    EXPECT_EQ(before, juce::Rectangle<int>(602, 0, 5, 48));
    EXPECT_EQ(after, juce::Rectangle<int>(102, 0, 5, 48));
    // At the end of the clip the line is at 804, and the strip ends at 807, still inside the bar's
    // width of 808.
    EXPECT_EQ(bar.cursorStrips(0, 48000).second, juce::Rectangle<int>(802, 0, 5, 48));
}

TEST_F(OverviewTest, EmptyDocumentMapsEverythingToTheLeftInset)
{
    // With no content there is no length to divide by, so positions inside, past and before the
    // clip land on the inset at 4.
    editor->setContentLength(0);
    for (long long p : {0LL, 100LL, -5LL})
        EXPECT_EQ(bar.positionToX(p), 4);
    gesture(bar, 400, 20, {});
    EXPECT_EQ(editor->getCursorPosition(), 0);
    OverviewScrollBar alone;
    // Two insets of 4 use up the whole width of 8, and no editor is attached, so this bar has
    // neither a track nor a clip to map to.
    alone.setSize(8, 8);
    EXPECT_EQ(alone.xToPosition(6), 0);
    gesture(alone, 4, 4, {{6, 4}});
    EXPECT_EQ(alone.dragMode, 0);
}

// Collects what a component asks to repaint.
class RepaintLog : public juce::CachedComponentImage
{
public:
    void paint(juce::Graphics&) override {}
    // JUCE calls this for a repaint of the whole component and the other overload for a part of
    // it. Returning true lets the request travel on as usual.
    bool invalidateAll() override
    {
        all = true;
        return true;
    }
    bool invalidate(const juce::Rectangle<int>& area) override
    {
        areas.push_back(area);
        return true;
    }
    void releaseResources() override {}
    bool all = false;
    std::vector<juce::Rectangle<int>> areas;
};

TEST_F(OverviewTest, ACursorMoveRepaintsTwoStripsOnly)
{
    // JUCE drops repaint requests of a component that is not visible, and the log would stay
    // empty.
    bar.setVisible(true);
    editor->setCursorPosition(36000, false, false);
    juce::Image image(juce::Image::ARGB, 808, 48, true);
    {
        // Painting comes first, so that the bar has drawn the cursor at 36000 and the next move
        // has an old line to erase.
        juce::Graphics g(image);
        bar.paint(g);
    }
    // The component takes ownership of the log, so the test does not delete it.
    auto* log = new RepaintLog;
    bar.setCachedComponentImage(log); // which repaints everything once
    // Attaching the log caused a full repaint, which must be forgotten before the move under test.
    log->all = false;
    editor->setCursorPosition(6000, false, true);
    EXPECT_FALSE(log->all);
    // The strip of the old position at 604 comes first, then that of the new one at 104.
    EXPECT_EQ(log->areas, (std::vector<juce::Rectangle<int>>{{602, 0, 5, 48}, {102, 0, 5, 48}}));
    // This deletes the log, so it must not be read afterwards.
    bar.setCachedComponentImage(nullptr);
}

struct CancelLog : ProgressStatusBar::Listener
{
    void cancelButtonClicked(ProgressStatusBar* bar) override { bars.push_back(bar); }
    std::vector<ProgressStatusBar*> bars;
};

TEST_F(BarsTest, StatusBarLayoutAndCancelReachesEveryListenerOnce)
{
    ProgressStatusBar bar;
    EXPECT_EQ(bar.getWidth(), 800);
    EXPECT_EQ(bar.getHeight(), 32);
    // The label takes what the fixed parts leave: the progress bar begins 256 from the right edge
    // and the label starts at 8, so 800 - 264 = 536.
    EXPECT_EQ(bar.statusTextLabel.getBounds(), juce::Rectangle<int>(8, 0, 536, 24));
    EXPECT_EQ(bar.progressBar.getBounds(), juce::Rectangle<int>(544, 4, 200, 16));
    EXPECT_EQ(bar.cancelButton.getBounds(), juce::Rectangle<int>(756, 0, 32, 24));
    EXPECT_EQ(bar.statusTextLabel.getText(), "Ready");
    EXPECT_EQ(bar.statusTextLabel.getName(), "statusTextLabel");
    CancelLog a, b;
    bar.addListener(&a);
    bar.addListener(&b);
    // Adding the same listener again must have no effect, or its list would hold the bar twice
    // below.
    bar.addListener(&a);
    bar.cancelButton.triggerClick();
    // triggerClick only posts the click as a message, so the message loop has to run before the
    // listeners are told.
    velk::uitest::pump(200);
    EXPECT_EQ(a.bars, std::vector<ProgressStatusBar*>{&bar});
    EXPECT_EQ(b.bars, std::vector<ProgressStatusBar*>{&bar});
    bar.setSize(200, 32);
    // 200 - 264 is negative, so the label is held at width 0. The progress bar keeps its size and
    // its distance from the right edge, and so begins at -56.
    EXPECT_EQ(bar.statusTextLabel.getWidth(), 0);
    EXPECT_EQ(bar.progressBar.getBounds(), juce::Rectangle<int>(-56, 4, 200, 16));
    EXPECT_EQ(bar.cancelButton.getBounds(), juce::Rectangle<int>(156, 0, 32, 24));
}
} // namespace
