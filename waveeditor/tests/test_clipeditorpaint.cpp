// The clip editor's picture, painted into an image: the rendered lanes with
// their waveform colour and guides, the red bands beyond full scale, the
// host region's shading, an expanded channel, the selection and the
// overview, that a burst of view changes shows the latest view, and that the
// stand-alone waveform view draws the editor's bands.
#include "support/ClipEditorTestSupport.h"

#include "core/graphics/Palettes.h"
#include "multitrack/views/base/tests/support/GestureEditor.h"
#include "overlays/tests/support/GatedSource.h"
#include "overlays/WaveformOverlayHost.h"
#include "overlays/tests/support/VisualizerTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <set>

namespace
{
using namespace velk;
using namespace velk::clipeditortest;

// Paints a ClipEditor into an in-memory image and compares single pixels with rows, columns and
// blended colours worked out by hand. The fixture loads a 10 second tone into a 1002 x 402 editor
// and shows all of it in a picture 1000 columns wide, so one second is 100 columns and a time t
// lies at x = 1 + 100 t. Renders arrive later through the message loop: a test changes the editor,
// waits for the count of delivered images to rise, then takes a snapshot. Tests of overlays take a
// plain snapshot first and expect its pixels blended with the overlay's colour. The last test
// builds its own clip over a source whose reads it can hold back.
constexpr int rate = 48000;
// Stands for whatever lies behind the editor: snapshot() fills the image with it first, so a pixel
// that still has this colour was not painted by the editor.
const juce::Colour gap(0xFF16161C);

// Ten seconds of a 1 kHz sine at half scale on both channels, made by sox.
std::shared_ptr<audio::AudioClip> sineClip(const testsupport::TemporaryFolder& folder)
{
    return vistest::soxClip(folder, "sine.wav", rate, 2, "synth 10 sine 1000 vol 0.5");
}

// Compares red, green and blue each on its own and ignores alpha. With the default tolerance a
// channel may be off by 2 but not by 3, which absorbs the rounding of blended colours.
bool near(juce::Colour a, juce::Colour b, int tolerance = 2)
{
    return std::abs(int(a.getRed()) - int(b.getRed())) <= tolerance
           && std::abs(int(a.getGreen()) - int(b.getGreen())) <= tolerance
           && std::abs(int(a.getBlue()) - int(b.getBlue())) <= tolerance;
}

std::string describe(juce::Colour c)
{
    // The argument true puts the alpha into the text as well, so a failure message can show a
    // difference that near() does not look at.
    return c.toDisplayString(true).toStdString();
}

// Each test starts with the whole clip on view and a first picture delivered. Tests that change
// the view, mode or size have to call waitForImage() before they look at the rendered picture.
class ClipEditorPaint : public ::testing::Test
{
protected:
    // The order matters: the size and content come before the view range, and the wait comes last
    // so that it covers all of them. A fatal failure here, also one inside waitForImage(), keeps
    // GoogleTest from running the test body.
    void SetUp() override
    {
        editor = std::make_unique<ClipEditor>(nullptr);
        VELK_NEED_TOOLS("sox");
        editor->setSize(1002, 402);
        clip = sineClip(folder);
        ASSERT_NE(clip, nullptr);
        editor->setContent(clip);
        pump(30);
        editor->setViewTimeRange({0, clip->getLength()});
        waitForImage();
    }
    // The count is read before the request, so a delivery cannot slip in unnoticed between the
    // two. An ASSERT in a helper returns only from the helper: a test body that calls this goes on
    // after a failed wait.
    void waitForImage()
    {
        const int before = editor->getNumImagesDelivered();
        editor->updateVisualization();
        pumpUntil([&] { return editor->getNumImagesDelivered() > before; }, 10000);
        ASSERT_GT(editor->getNumImagesDelivered(), before) << "no render arrived";
        // Lets messages that follow the delivery run before the caller looks at the editor.
        pump(20);
    }
    // Paints synchronously, with no need for a visible window, and shows the picture delivered
    // last. It does not ask for a new render or wait for one.
    juce::Image snapshot()
    {
        juce::Image image(juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);
        juce::Graphics g(image);
        g.fillAll(gap);
        editor->paintEntireComponent(g, false);
        return image;
    }

    // Declared first and therefore destroyed last: the folder with the sound file outlives the
    // clip and the editor.
    testsupport::TemporaryFolder folder{"velk-clipeditor"};
    std::unique_ptr<ClipEditor> editor;
    std::shared_ptr<audio::AudioClip> clip;
};

TEST_F(ClipEditorPaint, LanesGapsAndTheWaveformColour)
{
    const juce::Image image = snapshot();
    const auto& rendered = editor->getVisualizationImage();
    ASSERT_TRUE(rendered.isValid());
    EXPECT_EQ(rendered.getWidth(), 1000);
    EXPECT_EQ(rendered.getHeight(), 392);
    const juce::Colour background = editor->findColour(BaseEditor::backgroundColourId);
    const juce::Colour frame = editor->findColour(BaseEditor::frameColourId);
    // The waveform's colour. Its red is 255, far from the dark background, which later tests use
    // to measure coverage.
    const juce::Colour wave(0xFFFFDE6F);
    // Lane 0 is rows 1 to 196, lane 1 rows 205 to 400; their frames lie
    // around them and the gap between shows what is behind the editor.
    struct Row
    {
        int y;
        juce::Colour colour;
    };
    // Rows 99 and 303 are the middles of the lanes (1 + 98 and 205 + 98), where the tone's band is
    // solid. Rows 10 and 390 lie outside the band, so the background shows there.
    for (const Row r : {Row{0, frame}, Row{197, frame}, Row{200, gap}, Row{204, frame}, Row{401, frame},
                        Row{99, wave}, Row{303, wave}, Row{10, background}, Row{390, background}})
        for (int x : {5, 500, 995})
            EXPECT_TRUE(near(image.getPixelAt(x, r.y), r.colour))
                << x << "," << r.y << ": " << describe(image.getPixelAt(x, r.y)) << " not " << describe(r.colour);
    // The band reaches half scale: rows of +0.5 and -0.5 in lane 0.
    const auto rowsOfWave = [&](int x, int top, int bottom) {
        int first = -1, last = -1;
        for (int y = top; y <= bottom; ++y)
            if (near(image.getPixelAt(x, y), wave, 8))
            {
                first = first < 0 ? y : first;
                last = y;
            }
        return std::make_pair(first, last);
    };
    // A column holds 480 samples, ten cycles of the tone, so it reaches both peaks. In a lane of
    // 196 rows from +1 to -1, +0.5 lies a quarter down, at 1 + 49 = 50, and -0.5 three quarters
    // down, at 1 + 147 = 148.
    const auto [first, last] = rowsOfWave(500, 1, 196);
    EXPECT_NEAR(first, 1 + 196 / 4, 2);
    EXPECT_NEAR(last, 1 + 3 * 196 / 4, 2);
}

// The stand-alone waveform view draws the same bands as the editor: two
// samples a column of the sine, lane by lane, column by column.
TEST_F(ClipEditorPaint, TheWaveformViewsBandsEqualTheEditorsForTheSameRangeAndSize)
{
    // 2000 samples over 1000 columns. A cycle of 48 samples takes 24 columns, so the band moves up
    // and down instead of filling the same rows in each column.
    editor->setViewTimeRange({24000, 26000});
    waitForImage();
    const juce::Image shown = editor->getVisualizationImage();
    ASSERT_EQ(shown.getWidth(), 1000);
    ASSERT_EQ(shown.getHeight(), 392);
    const juce::Image mask = WaveformOverlayHost::renderWaveform(clip, editor->getViewRange(), 1000, 392);
    ASSERT_TRUE(mask.isValid());
    const juce::Colour background = editor->findColour(BaseEditor::backgroundColourId);
    // Red rises from the background's value to 255 as the wave covers a pixel, so (red - red0) /
    // (red1 - red0) is the coverage from 0 to 1. The mask holds coverage as alpha instead, where
    // 128 of 255 is about one half.
    const float red0 = background.getRed(), red1 = juce::Colour(0xFFFFDE6F).getRed();
    // Rows of at least half coverage: the host's mask, the editor's blend.
    const auto band = [&](int x, int top, bool host) {
        int first = -1, last = -1;
        for (int y = top; y < top + 196; ++y)
        {
            const bool in = host ? mask.getPixelAt(x, y).getAlpha() >= 128
                                 : (float(shown.getPixelAt(x, y).getRed()) - red0) / (red1 - red0) >= 0.5f;
            if (in)
            {
                first = first < 0 ? y : first;
                last = y;
            }
        }
        return std::make_pair(first, last);
    };
    int compared = 0;
    std::set<int> rows;
    // These are rows of the picture, not of the editor: the lanes follow each other without a gap
    // or frames, so lane 1 starts at 196 and not at 205.
    for (int top : {0, 196})
        for (int x = 0; x < 1000; ++x)
        {
            const auto host = band(x, top, true), drawn = band(x, top, false);
            // Stops at a column without a band: two missing bands would both give -1 and compare
            // as equal.
            ASSERT_GE(host.first, 0) << x;
            EXPECT_NEAR(host.first, drawn.first, 1) << "column " << x << " lane at " << top;
            EXPECT_NEAR(host.second, drawn.second, 1) << "column " << x << " lane at " << top;
            rows.insert(host.first);
            ++compared;
        }
    EXPECT_EQ(compared, 2000);
    // Guards against two flat pictures that agree. Rows count on through the picture, so the two
    // lanes contribute separate rows to the set.
    EXPECT_GT(rows.size(), 30u) << "the bands follow the cycles";
}

TEST_F(ClipEditorPaint, AWiderVerticalRangeTintsTheQuartersBeyondFullScale)
{
    // With the range doubled, full scale takes the middle half of a lane: rows 50 to 148 of lane 0
    // and 254 to 352 of lane 1.
    editor->setVerticalViewRange({-2.0f, 2.0f});
    waitForImage();
    const juce::Image image = snapshot();
    const juce::Colour background = editor->findColour(BaseEditor::backgroundColourId);
    const juce::Colour tinted = background.overlaidWith(juce::Colour(0x1AFF0000));
    for (int y : {3, 40, 160, 194, 207, 395})
        EXPECT_TRUE(near(image.getPixelAt(500, y), tinted, 1)) << y << ": " << describe(image.getPixelAt(500, y));
    // Inside full scale but clear of the tone, which now reaches only from about row 74 to row
    // 124.
    for (int y : {60, 140})
        EXPECT_TRUE(near(image.getPixelAt(500, y), background, 1)) << y << ": " << describe(image.getPixelAt(500, y));
}

TEST_F(ClipEditorPaint, TheHostRegionDarkensOnlyWithBothEnds)
{
    const juce::Image plain = snapshot();
    struct Case
    {
        bool start, end;
    };
    for (const Case c : {Case{true, false}, Case{false, true}, Case{true, true}})
    {
        // A fresh copy for each case, so that a start or end set for one case does not carry over
        // to the next and the fixture's clip stays without a region.
        auto hosted = std::make_shared<audio::AudioClip>(*clip);
        if (c.start)
            hosted->setProperty(7, static_cast<long long>(2 * rate), false);
        if (c.end)
            hosted->setProperty(8, static_cast<long long>(5 * rate), false);
        editor->setContent(hosted);
        pump(30);
        waitForImage();
        const juce::Image image = snapshot();
        // Outside the region (x 201 to 501) and inside it.
        for (int x : {100, 300, 800})
        {
            const bool outside = x < 201 || x >= 501;
            const juce::Colour expected = c.start && c.end && outside
                                              ? plain.getPixelAt(x, 10).overlaidWith(juce::Colour(0xCC000000))
                                              : plain.getPixelAt(x, 10);
            EXPECT_TRUE(near(image.getPixelAt(x, 10), expected, 1))
                << c.start << c.end << " x " << x << ": " << describe(image.getPixelAt(x, 10));
        }
    }
}

TEST_F(ClipEditorPaint, AnExpandedChannelTakesTheHeightTheOthersAreCollapsed)
{
    editor->expandedChannel = 1;
    waitForImage();
    // The total stays 392 rows: the collapsed lane takes 24 and the expanded one the remaining
    // 368.
    EXPECT_EQ(editor->getVisualizationImage().getHeight(), 24 + 368);
    const juce::Image image = snapshot();
    const juce::Colour frame = editor->findColour(BaseEditor::frameColourId);
    // Lane 0 is now rows 1 to 24 with its frame at 0 and 25, lane 1 rows 33 to 400 with its frame
    // at 32 and 401. Row 29 lies between the two frames.
    for (int y : {0, 25, 32, 401})
        EXPECT_TRUE(near(image.getPixelAt(500, y), frame)) << y << ": " << describe(image.getPixelAt(500, y));
    EXPECT_TRUE(near(image.getPixelAt(500, 29), gap));
}

TEST_F(ClipEditorPaint, TheSelectionShowsOnlyInItsChannels)
{
    const juce::Image plain = snapshot();
    // The second from 1 s to 2 s covers x = 101 to 201. Rows 10 and 215 are the same height in the
    // two lanes (215 = 205 + 10), so the two checks at x = 150 differ only in the channel.
    Selection left = Selection::fromTimeRange(rate, 2 * rate);
    left.setChannelSelection(ChannelSelection({true, false}));
    editor->setSelection(left);
    const juce::Image image = snapshot();
    const juce::Colour fill = editor->findColour(BaseEditor::rubberBandColourId);
    EXPECT_TRUE(near(image.getPixelAt(150, 10), plain.getPixelAt(150, 10).overlaidWith(fill), 1))
        << describe(image.getPixelAt(150, 10));
    EXPECT_TRUE(near(image.getPixelAt(150, 215), plain.getPixelAt(150, 215), 1)) << "the right lane is not selected";
    EXPECT_TRUE(near(image.getPixelAt(300, 10), plain.getPixelAt(300, 10), 1)) << "outside the time range";
}

TEST_F(ClipEditorPaint, AnEmptyClipShowsTheBackgroundAndTheGuides)
{
    editor->setContent(std::make_shared<audio::AudioClip>());
    // Only pumps, as no valid picture is expected for an empty clip.
    pump(30);
    EXPECT_FALSE(editor->getVisualizationImage().isValid());
    const juce::Image image = snapshot();
    const juce::Colour background = editor->findColour(BaseEditor::backgroundColourId);
    // One lane over the whole view; the zero line in its middle.
    const int zero = 1 + 400 - 200;
    EXPECT_TRUE(near(image.getPixelAt(500, zero), background.overlaidWith(juce::Colour(0x33FFFFFF)), 1))
        << describe(image.getPixelAt(500, zero));
    EXPECT_TRUE(near(image.getPixelAt(500, zero + 5), background, 1));
}

TEST_F(ClipEditorPaint, TheOverviewIsMadeOnceUntilTheContentChanges)
{
    const juce::Image first = editor->getOverviewVisualization(200, 40);
    ASSERT_TRUE(first.isValid());
    EXPECT_EQ(first.getFormat(), juce::Image::SingleChannel);
    EXPECT_EQ(first.getWidth(), 200);
    EXPECT_EQ(first.getHeight(), 40);
    int covered = 0;
    for (int y = 0; y < 40; ++y)
        covered += first.getPixelAt(100, y).getAlpha() > 128 ? 1 : 0;
    // The tone runs from -0.5 to +0.5 of a height that stands for -1 to +1: about rows 10 to 30 of
    // 40.
    EXPECT_NEAR(covered, 20, 3) << "half scale covers half the height";
    const juce::Image again = editor->getOverviewVisualization(400, 80);
    EXPECT_EQ(again.getWidth(), 200) << "the first image, whatever the size";
    // Tells the clip's listeners of a change without altering a sample, which is enough to drop
    // the kept overview. The next request is then made at the size it asks for, 400.
    clip->onContentChanged();
    pump(30);
    EXPECT_EQ(editor->getOverviewVisualization(400, 80).getWidth(), 400);
}

// A context scaled by a whole factor shows each pixel of the picture as a
// factor x factor block, also after the picture or the factor changed.
TEST_F(ClipEditorPaint, AScaledContextShowsThePicturesPixelsAsBlocks)
{
    // Paints the editor enlarged and counts the device pixels that differ from the picture's pixel
    // they belong to. The comparison is exact, so smoothing between neighbouring pixels would be
    // counted too.
    const auto mismatches = [&](int factor) {
        juce::Image image(juce::Image::ARGB, editor->getWidth() * factor, editor->getHeight() * factor, true);
        {
            juce::Graphics g(image);
            g.addTransform(juce::AffineTransform::scale(float(factor)));
            g.fillAll(gap);
            editor->paintEntireComponent(g, false);
        }
        const juce::Image& picture = editor->getVisualizationImage();
        const auto lane = editor->getChannelRect(0);
        int wrong = 0;
        // The lane's first columns may hold the cursor.
        for (int y = lane.getY(); y < lane.getBottom(); ++y)
            for (int x = lane.getX() + 4; x < lane.getRight(); ++x)
            {
                // Lane 0 is at the top left of the picture, so subtracting the lane's origin gives
                // picture coordinates. With factor 2, picture pixel (4, 0) is editor pixel (5, 1)
                // and must fill columns 10 and 11 of rows 2 and 3.
                const juce::Colour expected = picture.getPixelAt(x - lane.getX(), y - lane.getY());
                for (int dy = 0; dy < factor; ++dy)
                    for (int dx = 0; dx < factor; ++dx)
                        wrong += image.getPixelAt(x * factor + dx, y * factor + dy) == expected ? 0 : 1;
            }
        return wrong;
    };
    EXPECT_EQ(mismatches(2), 0) << "the whole clip";
    EXPECT_EQ(mismatches(1), 0);
    // Ten cycles across the lane: a picture unlike the band of the whole clip.
    editor->setViewTimeRange({0, rate / 100});
    waitForImage();
    EXPECT_EQ(mismatches(2), 0) << "a new picture";
    EXPECT_EQ(mismatches(3), 0) << "another factor";
    editor->setSize(802, 302);
    waitForImage();
    ASSERT_EQ(editor->getVisualizationImage().getWidth(), 800);
    // The factor stays 3 from the call before, so only the picture and its size have changed: an
    // enlarged copy kept from the old picture would show up here.
    EXPECT_EQ(mismatches(3), 0) << "a new size";
}

TEST_F(ClipEditorPaint, ABurstOfViewChangesEndsWithTheLatestView)
{
    // No messages are pumped during the burst, so the requests pile up as they do when the view
    // changes faster than it can be rendered.
    for (int i = 1; i <= 100; ++i)
        editor->setViewTimeRange({0, clip->getLength() - i * 100});
    editor->setViewTimeRange({0, rate / 100}); // 480 samples: the curve
    const int before = editor->getNumImagesDelivered();
    pumpUntil([&] { return editor->getNumImagesDelivered() > before; }, 10000);
    // Gives a second delivery time to arrive, so that the count is final and the snapshot shows
    // the last picture even if the first one was of an older view.
    pump(300);
    EXPECT_LE(editor->getNumImagesDelivered() - before, 2) << "older requests are dropped";
    // At about two pixels a sample the curve passes through every height.
    const juce::Image image = snapshot();
    // A cycle takes 100 columns here and swings 49 rows to either side, so the curve climbs at
    // most about 3 rows per column. The whole clip's band would fill about 98 rows, well above the
    // limit of 60. The tolerance of 40 also accepts partly covered pixels of the thin line.
    int waveRows = 0;
    for (int y = 1; y <= 196; ++y)
        waveRows += near(image.getPixelAt(500, y), juce::Colour(0xFFFFDE6F), 40) ? 1 : 0;
    EXPECT_GE(waveRows, 1);
    EXPECT_LT(waveRows, 60) << "a curve, not the band of the whole clip";
}
} // namespace

namespace
{
TEST_F(ClipEditorPaint, TheSpectralViewsRenderColourAndUseTheirSelectionColour)
{
    for (const auto mode : {ClipEditor::Spectrogram, ClipEditor::PitchDeviation})
    {
        editor->setViewMode(mode);
        waitForImage();
        const auto& rendered = editor->getVisualizationImage();
        ASSERT_TRUE(rendered.isValid());
        EXPECT_EQ(rendered.getHeight(), 392);
        // Some rows differ from others in the middle column: a picture, not a fill.
        std::set<juce::uint32> colours;
        for (int y = 0; y < rendered.getHeight(); ++y)
            colours.insert(rendered.getPixelAt(500, y).getARGB());
        EXPECT_GT(colours.size(), 3u) << int(mode);
    }
    // The loop leaves the editor in the pitch deviation view, yet the colour is expected to follow
    // the palette set on the spectrogram's visualizer.
    auto& s = editor->getSpectrogramVisualizer();
    EXPECT_EQ(editor->getSpectralSelectionColour(), juce::Colour(0x55FFFFFF));
    // For these two palettes the selection turns from white to another colour with the same
    // opacity, 0x55 of 0xFF or one third.
    for (int palette : {6, 7})
    {
        s.setProperty(audio::SpectrogramVisualizer::Palette, static_cast<graphics::StockPalette>(palette), true);
        EXPECT_EQ(editor->getSpectralSelectionColour(), juce::Colour(0x55EEAC18)) << palette;
    }
}

// The 1 kHz tone's row in the spectrogram lies where each scale's own
// formula puts 1 kHz in the default band, and where the editor's
// frequency-to-row mapping puts it.
TEST_F(ClipEditorPaint, TheToneShowsAtItsRowOnEveryScale)
{
    editor->setViewMode(ClipEditor::Spectrogram);
    auto& s = editor->getSpectrogramVisualizer();
    for (const auto& scale : vistest::scaleFormulas())
    {
        SCOPED_TRACE(scale.name);
        s.setProperty(audio::SpectrogramVisualizer::FrequencyScaleId, static_cast<FrequencyScale>(scale.scale), true);
        // Goes back to the default band after each change of scale, because the expected row is
        // computed for a band from the scale's lowest frequency to 24 kHz, half the sample rate.
        s.setVerticalRange(s.getVerticalViewDefaultRange());
        waitForImage();
        const auto& rendered = editor->getVisualizationImage();
        const auto lane = editor->getChannelRect(0);
        int brightest = -1;
        float best = -1.0f;
        for (int y = 0; y < lane.getHeight(); ++y)
        {
            const float b = rendered.getPixelAt(500, y).getPerceivedBrightness();
            // A strict comparison keeps the uppermost row when several are equally bright.
            if (b > best)
            {
                best = b;
                brightest = y;
            }
        }
        const float height = float(lane.getHeight());
        // The fraction counts from the bottom of the band while rows count from the top, hence the
        // subtraction. A fraction of 1/24, for example, gives 196 - 8.2 = 187.8.
        const float expected = height - float(scale.fraction(1000.0, scale.lowest, rate / 2.0)) * height;
        EXPECT_NEAR(float(brightest), expected, 2.0f);
        // yOf() answers in editor coordinates, so the lane's top is taken off. It is computed and
        // not read from a picture of whole rows, which allows the tighter limit of 0.5.
        EXPECT_NEAR(editor->yOf(1000.0f, lane) - float(lane.getY()), expected, 0.5f);
    }
}
} // namespace

namespace
{
using velk::editortest::eventAt;

TEST_F(ClipEditorPaint, CtrlAndAltShowTheReadoutWithItsCrosshair)
{
    const juce::Image plain = snapshot();
    const auto ctrlAlt = juce::ModifierKeys(juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::altModifier);
    editor->modifierKeysChanged(ctrlAlt);
    EXPECT_TRUE(editor->readoutVisible);
    // The modifiers make the readout visible; the move then gives it a position, x = 500 and row
    // 50.
    editor->mouseMove(eventAt(*editor, 500, 50, ctrlAlt, 500, 50));
    const juce::Image image = snapshot();
    // Blends over the plain snapshot's own pixel, so the same check works on the background (row
    // 20) and on the waveform (row 120).
    const auto lit = [&](int x, int y) {
        return near(image.getPixelAt(x, y), plain.getPixelAt(x, y).overlaidWith(juce::Colour(0xCCFFFFFF)), 2);
    };
    // The vertical line through both lanes at the mouse.
    for (int y : {20, 120, 230, 330})
        EXPECT_TRUE(lit(500, y)) << y << ": " << describe(image.getPixelAt(500, y));
    // Three quarters up lane 0 is +0.5: its row in lane 0 and in lane 1.
    EXPECT_TRUE(lit(100, 50)) << describe(image.getPixelAt(100, 50));
    // The same height in lane 1: 205 + 49 = 254, as row 50 is 1 + 49. Row 60 is checked as well to
    // show that the mark is a line and not a filled area.
    EXPECT_TRUE(lit(100, 254)) << describe(image.getPixelAt(100, 254));
    EXPECT_FALSE(lit(100, 60));
    // The text box at the bottom right of the mouse.
    int boxPixels = 0;
    // Starts at x = 502 to leave out the crosshair at 500. The tone in lane 1 ends near row 352,
    // so bright pixels down here come from the box.
    for (int y = 380; y < 400; ++y)
        for (int x = 502; x < 560; ++x)
            boxPixels += image.getPixelAt(x, y).getBrightness() > 0.7f ? 1 : 0;
    EXPECT_GT(boxPixels, 200);

    editor->modifierKeysChanged(juce::ModifierKeys(juce::ModifierKeys::ctrlModifier));
    EXPECT_FALSE(editor->readoutVisible);
}

TEST_F(ClipEditorPaint, AltAndTheWheelChangeTheHarmonicCount)
{
    editor->setSelection(clipeditortest::rectangle(1000, 2000, 500.0f, 900.0f));
    const auto wheel = [&](float delta, bool inertial) {
        juce::MouseWheelDetails details{};
        details.deltaY = delta;
        details.isInertial = inertial;
        editor->mouseWheelMove(eventAt(*editor, 10, 10, juce::ModifierKeys(juce::ModifierKeys::altModifier), 10, 10),
                               details);
    };
    // One step up gives 2. The two steps down that follow would lead to 0 without a lower limit.
    wheel(0.2f, false);
    EXPECT_EQ(editor->getSelection().getHarmonics(), 2);
    wheel(-0.2f, false);
    wheel(-0.2f, false);
    EXPECT_EQ(editor->getSelection().getHarmonics(), 1) << "never below 1";
    // Taken just before the inertial movement, so that the last check sees the effect of that
    // movement alone.
    const auto view = editor->getViewRange();
    wheel(0.5f, true);
    EXPECT_EQ(editor->getSelection().getHarmonics(), 1) << "an inertial movement scrolls or zooms as usual";
    EXPECT_NE(editor->getViewRange(), view);
}
} // namespace

namespace
{
TEST_F(ClipEditorPaint, AShapeSelectionHasItsOutlineAndFourHandles)
{
    editor->setViewMode(ClipEditor::Spectrogram);
    auto& s = editor->getSpectrogramVisualizer();
    s.setProperty(audio::SpectrogramVisualizer::FrequencyScaleId, FrequencyScale::Linear, true);
    // On a linear scale from 0 to 24 kHz, 12 kHz is half way down the lane, 1 + 98 = 99, and 4 kHz
    // is five sixths down, 1 + 163.3 = 164.3.
    s.setVerticalRange({0.0f, 24000.0f});
    waitForImage();
    const juce::Image plain = snapshot();
    // The rectangle's time and frequency range is the same as the bounds of the shape set on it
    // below, so the selection and its shape agree.
    Selection shaped = clipeditortest::rectangle(rate, 3 * rate, 4000.0f, 12000.0f);
    audio::TimeFrequencyGeometry shape;
    shape.startPath(rate, 4000.0f);
    shape.addLineTo(3 * rate, 4000.0f);
    shape.addLineTo(3 * rate, 12000.0f);
    shape.addLineTo(rate, 12000.0f);
    shape.endPath();
    shaped.setFilterShape(shape);
    editor->setSelection(shaped);
    const juce::Image image = snapshot();
    // Bounds x 101 ... 301, rows 99 (12 kHz) ... 164 (4 kHz) of lane 0.
    EXPECT_TRUE(near(image.getPixelAt(100, 98), juce::Colours::white, 1)) << describe(image.getPixelAt(100, 98));
    EXPECT_TRUE(near(image.getPixelAt(300, 163), juce::Colours::white, 1)) << describe(image.getPixelAt(300, 163));
    EXPECT_TRUE(near(image.getPixelAt(97, 95), juce::Colours::black, 1)) << describe(image.getPixelAt(97, 95));
    const juce::Colour inside = image.getPixelAt(200, 130);
    EXPECT_TRUE(near(inside, plain.getPixelAt(200, 130).overlaidWith(juce::Colour(0x55FFFFFF)), 2))
        << describe(inside);
    EXPECT_TRUE(near(image.getPixelAt(200, 60), plain.getPixelAt(200, 60), 1)) << "above the shape";
}

TEST_F(ClipEditorPaint, ASelectionGridDrawsItsInnerLines)
{
    struct Case
    {
        int grid;
        bool lines;
    };
    for (const Case c : {Case{4, true}, Case{1, false}, Case{0, false}})
    {
        editor->getWaveformVisualizer().setProperty(audio::WaveformVisualizer::SelectionGrid, c.grid, true);
        // From 1 s to 5 s is x = 101 to 501. A grid of 4 cuts that into parts of 100 columns, with
        // inner lines at 201, 301 and 401; a grid of 1 has a single part and so no inner line.
        editor->setSelection(Selection::fromTimeRange(rate, 5 * rate));
        const juce::Image image = snapshot();
        for (int x : {201, 301, 401})
        {
            EXPECT_EQ(near(image.getPixelAt(x, 100), juce::Colours::white, 1), c.lines)
                << c.grid << " at " << x << ": " << describe(image.getPixelAt(x, 100));
            EXPECT_FALSE(near(image.getPixelAt(x, 2), juce::Colours::white, 1)) << "inset by 3 rows";
        }
        // The middle of the first gap between lines, which stays clear for each grid value.
        EXPECT_FALSE(near(image.getPixelAt(251, 100), juce::Colours::white, 1));
    }
}
} // namespace

namespace
{
// Under AddressSanitizer (the test is on its list) a result delivered to a
// closed editor is a use after free.
TEST_F(ClipEditorPaint, ClosingTheEditorDuringARenderPostsNothingLate)
{
    editor->setViewMode(ClipEditor::Spectrogram);
    for (int i = 0; i < 5; ++i)
        editor->updateVisualization();
    // Destroyed with no message pumped since the requests, so their results cannot have been
    // delivered yet. The pump afterwards is when a late one would reach the deleted editor.
    editor.reset();
    pump(500);
    EXPECT_EQ(editor, nullptr);
}
} // namespace

namespace
{
// A time selection in the spectrogram: outlined at its two sides only (the
// outline's top and bottom lie 3 rows beyond the lane).
TEST_F(ClipEditorPaint, ATimeSelectionInTheSpectrogramShowsOnlyItsSides)
{
    editor->setViewMode(ClipEditor::Spectrogram);
    waitForImage();
    const juce::Image plain = snapshot();
    editor->setSelection(Selection::fromTimeRange(rate, 2 * rate));
    const juce::Image image = snapshot();
    const auto filled = [&](int x, int y) {
        return near(image.getPixelAt(x, y), plain.getPixelAt(x, y).overlaidWith(juce::Colour(0x55FFFFFF)), 2);
    };
    // Includes the lane's outermost rows on purpose: an outline drawn along the lane's top or
    // bottom edge would change them.
    for (int y : {1, 2, 100, 195, 196})
        EXPECT_TRUE(filled(150, y)) << y << ": " << describe(image.getPixelAt(150, y));
    // The selection covers x = 101 to 201, so its first and last columns are 101 and 200. They
    // hold the outline over the fill and therefore must not match the fill alone.
    EXPECT_FALSE(filled(101, 100)) << "the left side is outlined";
    EXPECT_FALSE(filled(200, 100)) << "the right side is outlined";
}
} // namespace

namespace
{
double millisecondsSince(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

// A clip over a source whose reads block until released: scrolling, wheel
// zoom and painting go on without waiting, nothing stale is shown, and once
// the reads are released the latest view appears.
TEST(ClipEditorBlockedReads, ScrollingZoomAndPaintingGoOnAndTheLatestViewAppears)
{
    auto gate = std::make_shared<vistest::Gate>();
    auto source = std::make_shared<vistest::GatedSource>(gate, 2);
    auto clip = std::make_shared<audio::AudioClip>();
    clip->setFormat(source->getAudioFormat());
    // Each channel of the clip plays the same channel of the one gated source, so a render of
    // either lane has to pass the gate.
    for (int c = 0; c < 2; ++c)
        clip->insertSegment(clip->getSingleChannelSelection(c), 0, audio::AudioSegment(0, source->getLength(), c, source),
                            false);
    auto editor = std::make_unique<ClipEditor>(nullptr);
    editor->setSize(1002, 402);
    editor->setContent(clip);
    juce::Image canvas(juce::Image::ARGB, 1002, 402, true);
    const auto paint = [&] {
        juce::Graphics g(canvas);
        editor->paintEntireComponent(g, false);
    };
    const auto wheel = [&](float delta) {
        const auto now = juce::Time::getCurrentTime();
        const juce::MouseEvent event(juce::Desktop::getInstance().getMainMouseSource(), {300.0f, 50.0f}, {}, 0, 0, 0,
                                     0, 0, editor.get(), editor.get(), now, {300.0f, 50.0f}, now, 1, false);
        juce::MouseWheelDetails details{};
        details.deltaY = delta;
        editor->mouseWheelMove(event, details);
    };

    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < 30; ++i)
    {
        // A window of 6000 samples moves on by 3331 a step. The wheel turns at each third step,
        // last at i = 27, so the final view is the one set at i = 29, from sample 106599.
        editor->setViewTimeRange({10000LL + 3331LL * i, 16000LL + 3331LL * i}); // scrolling
        if (i % 3 == 0)
            wheel(i % 2 == 0 ? 0.1f : -0.1f); // wheel zoom
        paint();
        pump(5);
    }
    EXPECT_LT(millisecondsSince(started), 5000.0) << "the message thread waited";
    // Waits until a read is held at the gate. Without this, the zero deliveries checked next could
    // just mean that no render had started. Up to the release the checks are EXPECTs, so a failure
    // does not leave the test with reads still blocked.
    pumpUntil([&] { return gate->waiting.load() > 0; }, 10000);
    EXPECT_GT(gate->waiting.load(), 0) << "the render reads the source";
    EXPECT_EQ(editor->getNumImagesDelivered(), 0) << "nothing arrives while the reads block";
    const auto latest = editor->getViewRange();

    gate->release();
    pumpUntil([&] { return editor->getNumImagesDelivered() > 0; }, 15000);
    // Time for further deliveries, so that the count and the picture compared below are final.
    pump(500);
    ASSERT_GT(editor->getNumImagesDelivered(), 0) << "no render arrived";
    EXPECT_LE(editor->getNumImagesDelivered(), 2) << "the stale requests were dropped";
    EXPECT_EQ(editor->getViewRange(), latest);
    // JUCE images share their pixels when copied by value; a real copy keeps this picture apart
    // from what the editor renders next.
    const juce::Image shown = editor->getVisualizationImage().createCopy();

    // The same view rendered again with open reads gives the same picture:
    // what arrived is the latest view, not one of the earlier ones.
    const int before = editor->getNumImagesDelivered();
    editor->updateVisualization();
    pumpUntil([&] { return editor->getNumImagesDelivered() > before; }, 15000);
    ASSERT_GT(editor->getNumImagesDelivered(), before);
    const juce::Image again = editor->getVisualizationImage();
    // Equal sizes first, since the loop reads both images at the same coordinates.
    ASSERT_EQ(shown.getBounds(), again.getBounds());
    int differing = 0;
    for (int y = 0; y < shown.getHeight(); ++y)
        for (int x = 0; x < shown.getWidth(); ++x)
            differing += shown.getPixelAt(x, y) != again.getPixelAt(x, y);
    EXPECT_EQ(differing, 0);
    // The editor goes first, while the clip, the source and the gate still exist, and the pump
    // then handles messages it may have left behind.
    editor.reset();
    pump(50);
}
} // namespace
