// The retouch overlay over a small editor: where Control-presses put the
// source, activation at the cursor, following a changed selection, the
// button's state under Control and during a plain press, and what it paints.

#include "overlays/RetouchOverlay.h"
#include "overlays/tests/support/DetailsTestEditor.h"

#include <gtest/gtest.h>

using namespace velk;
using namespace velk::detailstest;
using velk::editortest::eventAt;
using velk::editortest::left;

namespace
{
// Two seconds of stereo at 48 kHz over 1000 x 400 pixels (two lanes of 200);
// the selection covers 40000 to 60000 samples and 2 to 4 kHz in both.
class Retouch : public ::testing::Test
{
protected:
    // Member initialisers run in declaration order, so the editor exists before the adapter and
    // the overlay that are built on it. Bounds and view range come before viewChanged, and the
    // selection before setActive, so activation already finds a view and a selection to place the
    // source by.
    Retouch()
        : editor(cliptest::makeClip(cliptest::testSignal(2, 96000), 48000.0)), adapter(editor), overlay(adapter)
    {
        editor.setBounds(0, 0, 1000, 400);
        editor.setViewTimeRange({0, 96000});
        editor.addOverlay(&overlay);
        overlay.viewChanged();
        select(40000, 60000, 2000.0f, 4000.0f);
        overlay.setActive(true, true);
    }
    // Members are destroyed in reverse order, the overlay before the editor, so the editor has to
    // let go of its pointer first.
    ~Retouch() override { editor.removeOverlay(&overlay); }

    // With band false the two frequencies are still stored, but hasFrequencyRange tells readers to
    // ignore them.
    void select(long long start, long long end, float low, float high, bool band = true)
    {
        Selection s = Selection::fromTimeRange(start, end);
        s.hasFrequencyRange = band;
        s.frequencyRange = {low, high};
        editor.setSelection(s);
    }
    // Rounding to a whole row means the row's own frequency is close to f but rarely equal to it,
    // which is why expectations use frequencyAtRow instead of f.
    int rowOf(float f, int channel = 0) const { return int(std::lround(overlay.yOfFrequency(f, channel))); }
    // Sends the press through the editor, as a real click would travel, with down and up at the
    // same point so that no drag arises.
    void ctrlPress(long long t, int row)
    {
        const float x = float(overlay.toPixelPosition(t));
        const auto mods = left(juce::ModifierKeys::ctrlModifier);
        editor.mouseDown(eventAt(editor, x, float(row), mods, x, float(row)));
        editor.mouseUp(eventAt(editor, x, float(row), mods, x, float(row)));
    }

    DetailsEditor editor;
    Adapter adapter;
    RetouchOverlay overlay;
};
} // namespace

TEST_F(Retouch, ControlPressesPlaceTheSourceOutsideTheSelection)
{
    // Times on whole pixels: 96 samples a pixel.
    struct Case
    {
        const char* name;
        long long t;
        float f;
        int side;
        // Expected source time in samples, compared exactly. This works because every t is a
        // multiple of 96: 19968 is pixel 208 and converts back without loss.
        long long position;
    };
    // Inside, the nearer edge wins: 44160 is 4160 from the start and 15840 from the end, so 40000.
    // Above and below take the middle of the time range, (40000 + 60000) / 2 = 50000, wherever in
    // that range the press was.
    const Case cases[] = {
        {"inside, nearer the start", 44160, 3000.0f, RetouchOverlay::Before, 40000},
        {"inside, nearer the end", 55968, 3000.0f, RetouchOverlay::After, 60000},
        {"before the selection", 19968, 3000.0f, RetouchOverlay::Before, 19968},
        {"after it", 79968, 3000.0f, RetouchOverlay::After, 79968},
        {"above, within its time range", 45024, 8000.0f, RetouchOverlay::Above, 50000},
        {"below", 55008, 500.0f, RetouchOverlay::Below, 50000},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const int row = rowOf(c.f);
        ctrlPress(c.t, row);
        EXPECT_EQ(overlay.getSide(), c.side);
        EXPECT_EQ(overlay.getSourcePosition(), c.position);
        // Above and below keep the pressed row's frequency; before and after ignore it and use the
        // middle of the band as displayed.
        if (c.side == RetouchOverlay::Above || c.side == RetouchOverlay::Below)
            EXPECT_FLOAT_EQ(overlay.getSourceFrequency(), overlay.frequencyAtRow(row, 0));
        else
            EXPECT_FLOAT_EQ(overlay.getSourceFrequency(), overlay.displayMiddle(2000.0f, 4000.0f, 0));
    }
    // A tie goes before the selection.
    overlay.setSourcePosition(50000, 3000.0f);
    // The position is set directly because 50000 / 96 is no whole pixel, so a press could not hit
    // the exact middle, 10000 samples from both edges.
    EXPECT_EQ(overlay.getSide(), RetouchOverlay::Before);
    EXPECT_EQ(overlay.getSourcePosition(), 40000);

    // Exactly on the upper edge: a time placement.
    const int row = rowOf(6000.0f);
    // The edge is read back from the row, so the press gives the identical float and tests
    // equality, not a near miss.
    const float edge = overlay.frequencyAtRow(row, 0);
    select(40000, 60000, 2000.0f, edge);
    ctrlPress(45024, row);
    EXPECT_EQ(overlay.getSide(), RetouchOverlay::Before);
    EXPECT_EQ(overlay.getSourcePosition(), 40000);
    // Rows count downwards, so two rows up is a higher frequency, now strictly above the edge.
    ctrlPress(45024, row - 2);
    EXPECT_EQ(overlay.getSide(), RetouchOverlay::Above);

    // Without a band, always a time placement at the visible middle.
    select(40000, 60000, 0.0f, 0.0f, false);
    ctrlPress(45024, rowOf(8000.0f));
    EXPECT_EQ(overlay.getSide(), RetouchOverlay::Before);
    // The vertical range is in units of the current scale, so the mapping's inverse has to turn
    // both ends into Hz before displayMiddle gets them.
    const auto r = editor.getSpectrogramVisualizer().getVerticalRange();
    const auto mapping = editor.getSpectrogramVisualizer().getFrequencyMapping();
    EXPECT_FLOAT_EQ(overlay.getSourceFrequency(),
                    overlay.displayMiddle(float(mapping->inverse(r.start)), float(mapping->inverse(r.end)), 0));
    // A press in the second lane moves the source there.
    ctrlPress(45024, 300);
    // Row 300 lies in the second lane, which covers rows 200 to 399.
    EXPECT_EQ(overlay.getChannel(), 1);
}

TEST_F(Retouch, ActivationPutsTheSourceAtACursorLeftOfTheSelection)
{
    // The fixture leaves the overlay active, so it is switched off first; the cursor is looked at
    // on activation.
    overlay.setActive(false, true);
    editor.setCursorPosition(10000, false, false);
    overlay.setActive(true, true);
    EXPECT_EQ(overlay.getSide(), RetouchOverlay::Before);
    EXPECT_EQ(overlay.getSourcePosition(), 10000);
    overlay.setActive(false, true);
    editor.setCursorPosition(58000, false, false);
    overlay.setActive(true, true);
    // 58000 is inside the selection, 18000 from its start and 2000 from its end, so the source
    // goes to the end instead of staying at the cursor.
    EXPECT_EQ(overlay.getSide(), RetouchOverlay::After);
    EXPECT_EQ(overlay.getSourcePosition(), 60000);
    // The enlarged channel takes the source.
    overlay.setActive(false, true);
    editor.expandedChannel = 1;
    overlay.setActive(true, true);
    EXPECT_EQ(overlay.getChannel(), 1);
}

TEST_F(Retouch, ASourceAboveStaysAboveWhenTheSelectionChanges)
{
    ctrlPress(45024, rowOf(8000.0f));
    ASSERT_EQ(overlay.getSide(), RetouchOverlay::Above);
    select(20000, 30000, 1000.0f, 5000.0f);
    EXPECT_EQ(overlay.getSide(), RetouchOverlay::Above);
    // The side is kept but the place is worked out afresh: the middle of 20000 to 30000, and the
    // new upper edge of 5000 Hz instead of the old 8000 Hz.
    EXPECT_EQ(overlay.getSourcePosition(), 25000);
    EXPECT_FLOAT_EQ(overlay.getSourceFrequency(), 5000.0f);
    // Before: one sample outside the new start.
    ctrlPress(21024, rowOf(3000.0f));
    // The press at 21024 put the source on the start, 20000. Following a changed selection differs
    // from a press: the result is 70000 - 1, not the edge itself.
    select(70000, 80000, 1000.0f, 5000.0f);
    EXPECT_EQ(overlay.getSide(), RetouchOverlay::Before);
    EXPECT_EQ(overlay.getSourcePosition(), 69999);
    // Deselecting the source's channel moves it to the first selected one.
    ctrlPress(21024, 300);
    ASSERT_EQ(overlay.getChannel(), 1);
    Selection s = editor.getSelection();
    s.setChannelSelection(ChannelSelection{true, false});
    editor.setSelection(s);
    EXPECT_EQ(overlay.getChannel(), 0);
    // An empty selection hides the button.
    editor.setSelection(Selection());
    EXPECT_FALSE(overlay.getButton().isVisible());
}

TEST_F(Retouch, ControlDisablesTheButtonAndAPlainPressHidesItUntilTheRelease)
{
    auto& button = overlay.getButton();
    ASSERT_TRUE(button.isVisible());
    const auto centre = button.getBounds().getCentre();
    const auto ctrl = juce::ModifierKeys(juce::ModifierKeys::ctrlModifier);
    editor.mouseMove(eventAt(editor, float(centre.x), float(centre.y), ctrl, 0, 0));
    EXPECT_FALSE(button.isEnabled());
    // (12, 12) is the middle of the 24 x 24 button, so only the Control state can make this hit
    // fail.
    EXPECT_FALSE(button.hitTest(12, 12)); // the press falls through to the overlay
    editor.mouseMove(eventAt(editor, float(centre.x), float(centre.y), {}, 0, 0));
    EXPECT_TRUE(button.isEnabled());
    EXPECT_TRUE(button.hitTest(12, 12));

    editor.nextGesture = BaseEditor::SelectionGesture;
    // x = 700 is sample 67200, to the right of the selection's end at pixel 625.
    editor.mouseDown(eventAt(editor, 700, 100, left(), 700, 100));
    EXPECT_FALSE(button.isVisible());
    EXPECT_EQ(editor.count("beginSelection"), 1) << "a plain press goes on to the editor";
    editor.mouseUp(eventAt(editor, 700, 100, left(), 700, 100));
    EXPECT_TRUE(button.isVisible());
    // Inactive, the overlay takes no press at all.
    overlay.setActive(false, false);
    EXPECT_FALSE(overlay.hitTest(10, 10));
    EXPECT_FALSE(button.isVisible());
}

TEST_F(Retouch, GuideSegmentAndButtonArePaintedAtTheSource)
{
    ctrlPress(45024, rowOf(8000.0f));
    ASSERT_EQ(overlay.getSide(), RetouchOverlay::Above);
    const juce::Image image = editor.createComponentSnapshot(editor.getLocalBounds(), true, 1.0f);
    // nearbyint takes halves to the even row, whereas rowOf rounds them away from zero: 100.5
    // gives 100 here and 101 there.
    const int y = int(std::nearbyint(overlay.yOfFrequency(overlay.getSourceFrequency(), 0)));
    const int x1 = overlay.toPixelPosition(40000), x2 = overlay.toPixelPosition(60000);
    EXPECT_EQ(image.getPixelAt(100, y).getARGB(), 0xFF4C4C4Cu) << "guide across the lane";
    // The green segment spans the selection's time range with its end excluded: x1 and x2 - 1 are
    // green, and x2 + 1 shows the guide again. Column 100 lies left of the segment, so only the
    // guide can colour it.
    EXPECT_EQ(image.getPixelAt(x1, y).getARGB(), 0xFF00FF00u);
    EXPECT_EQ(image.getPixelAt(x2 - 1, y).getARGB(), 0xFF00FF00u);
    EXPECT_EQ(image.getPixelAt(x2 + 1, y).getARGB(), 0xFF4C4C4Cu);
    EXPECT_EQ(image.getPixelAt(100, y + 1).getARGB(), 0xFF000000u);
    // The second lane gets its own guide.
    const int y2 = int(std::nearbyint(overlay.yOfFrequency(overlay.getSourceFrequency(), 1)));
    EXPECT_EQ(image.getPixelAt(100, y2).getARGB(), 0xFF4C4C4Cu);
    // The 24 x 24 button is centred on the source.
    const auto b = overlay.getButton().getBounds();
    EXPECT_EQ(b.getWidth(), 24);
    EXPECT_EQ(b.getCentre(), juce::Point<int>(overlay.toPixelPosition(50000), y));
    EXPECT_TRUE(overlay.getButton().isVisible());
}

TEST(RetouchScales, TheRowOfAThousandHertzIsTheBrightestRowOfAOneKilohertzToneOnEveryScale)
{
    audio::Signal32 tone(1, 48000);
    for (int k = 0; k < 48000; ++k)
        tone.getWritePointer(0)[k] = 0.5f * float(std::sin(2.0 * M_PI * 1000.0 * k / 48000.0));
    DetailsEditor editor(cliptest::makeClip(tone, 48000.0));
    Adapter adapter(editor);
    // This overlay is not added to the editor; it only converts the frequency to a row, while the
    // picture comes straight from the spectrogram.
    RetouchOverlay overlay(adapter);
    editor.setBounds(0, 0, 200, 400);
    editor.setViewTimeRange({0, 48000});
    auto& spectrogram = editor.getSpectrogramVisualizer();
    for (int scale = 0; scale < 4; ++scale)
    {
        SCOPED_TRACE(scale);
        spectrogram.setProperty(audio::SpectrogramVisualizer::FrequencyScaleId, static_cast<FrequencyScale>(scale), true);
        // A new scale changes the units of the vertical range, so each pass starts again from that
        // scale's own default view.
        spectrogram.setVerticalRange(spectrogram.getVerticalViewDefaultRange());
        graphics::BitmapImage bitmap(200, 400, graphics::ARGB32);
        spectrogram.updateVisualization(&bitmap, {0, 48000}, {400});
        const juce::Image image = audio::BaseAudioVisualizer::toImage(bitmap, juce::Colours::white);
        int brightest = 0;
        float best = -1.0f;
        for (int y = 0; y < 400; ++y)
        {
            const auto c = image.getPixelAt(100, y);
            const float level = float(c.getRed() + c.getGreen() + c.getBlue());
            // The strict comparison keeps the topmost of equally bright rows.
            if (level > best)
                best = level, brightest = y;
        }
        const float row = overlay.yOfFrequency(1000.0f, 0);
        // yOfFrequency is continuous and pixel row y has its centre at y + 0.5, so 123.5 has to be
        // compared with row 123.
        EXPECT_NEAR(row - 0.5f, float(brightest), 1.0f) << "brightest row " << brightest << ", overlay " << row;
    }
}
