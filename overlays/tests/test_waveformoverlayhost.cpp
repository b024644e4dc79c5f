// The stand-alone waveform view: its colours, lines, shadow and bands against
// the waveform renderer, empty sources, left-over rows, the share of mouse
// events its overlays get, and the repaint only a taken double click causes.

#include "overlays/WaveformOverlayHost.h"
#include "multitrack/views/base/tests/support/GestureEditor.h"
#include "overlays/WaveformVisualizer.h"
#include "overlays/tests/support/VisualizerTestSupport.h"
#include "ui/themes/DarkTheme.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace velk;
using velk::editortest::eventAt;
using velk::editortest::left;

namespace
{
// Logs what reaches it, in local coordinates; takes presses on its area.
class LoggingOverlay : public OverlayComponent
{
public:
    // The area feeds hitTest alone. The bounds are left to the host, so presses can be limited to
    // a part of an overlay that spans the whole view.
    LoggingOverlay(juce::Component* host, juce::Rectangle<int> area) : OverlayComponent(host), taken(area) {}
    void paint(juce::Graphics&) override {}
    void resized() override {}
    bool mouseDown(const juce::MouseEvent& e) override { return note("down", e); }
    bool mouseUp(const juce::MouseEvent& e) override { return note("up", e); }
    bool mouseDrag(const juce::MouseEvent& e) override { return note("drag", e); }
    void mouseMove(const juce::MouseEvent& e) override { note("move", e); }
    bool mouseDoubleClick(const juce::MouseEvent& e) override { return note("double", e); }
    bool hitTest(int x, int y) override { return taken.contains(x, y); }
    // Returning true makes each handler that has a result report its event as taken. The text
    // form, such as "down 150 80", lets a whole sequence be compared as a list of strings.
    bool note(const char* what, const juce::MouseEvent& e)
    {
        log.push_back(std::string(what) + " " + std::to_string(e.x) + " " + std::to_string(e.y));
        return true;
    }
    juce::Rectangle<int> taken;
    std::vector<std::string> log;
};

// Counts what a component asks to repaint, without a window.
class RepaintCounter : public juce::CachedComponentImage
{
public:
    void paint(juce::Graphics&) override {}
    // JUCE asks the cached image before it passes a repaint on, and true lets the repaint go on to
    // the parents. Whole and partial requests arrive through separate calls, so both add to the
    // same count.
    bool invalidateAll() override
    {
        ++count;
        return true;
    }
    bool invalidate(const juce::Rectangle<int>&) override
    {
        ++count;
        return true;
    }
    void releaseResources() override {}
    int count = 0;
};

// Compares red, green and blue within the tolerance and ignores alpha. The channels are unsigned
// bytes but are promoted to int before the subtraction, so a negative difference does not wrap.
bool near(juce::Colour a, juce::Colour b, int tolerance = 1)
{
    return std::abs(a.getRed() - b.getRed()) <= tolerance && std::abs(a.getGreen() - b.getGreen()) <= tolerance
           && std::abs(a.getBlue() - b.getBlue()) <= tolerance;
}

juce::Colour over(juce::Colour base, juce::Colour top)
{
    return base.overlaidWith(top);
}

class WaveformHost : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VELK_NEED_TOOLS("sox");
        ASSERT_TRUE(folder.valid());
        sine = vistest::soxClip(folder, "sine.wav", 48000, 2, "synth 2 sine 1000 vol 0.5");
        ASSERT_NE(sine, nullptr);
    }
    static juce::Image snapshot(WaveformOverlayHost& host)
    {
        return host.createComponentSnapshot(host.getLocalBounds(), true, 1.0f);
    }

    // Declared before the clip, so the clip is released before the folder object goes.
    testsupport::TemporaryFolder folder{"velk-waveformhost"};
    std::shared_ptr<audio::AudioClip> sine;
};
} // namespace

TEST_F(WaveformHost, FillFrameAndCentreLines)
{
    // No waveform over length 0: background, centre lines and frame alone.
    auto empty = vistest::soxClip(folder, "empty.wav", 48000, 2, "trim 0 0");
    ASSERT_NE(empty, nullptr);
    ASSERT_EQ(empty->getLength(), 0);
    WaveformOverlayHost host(empty, {0, 96000});
    host.setSize(608, 296);
    const juce::Image image = snapshot(host);
    // White at alpha 0x33 is one fifth white: red goes from 35 to about 35 + 0.2 x 220 = 79.
    // Blending may round differently by one step, hence near() for the line and exact equality for
    // the fill.
    const juce::Colour fill(0xFF232429), line = over(fill, juce::Colours::white.withAlpha(juce::uint8(0x33)));
    const juce::Colour frame = juce::Colours::white.withBrightness(0.3f);
    EXPECT_EQ(image.getPixelAt(300, 30).getARGB(), 0xFF232429u);
    // Two channels share 296 rows, 148 each, so the centres lie at 148 / 2 = 74 and 148 + 74 =
    // 222. Columns 1 and 606 are the outermost ones inside the frame.
    for (int row : {74, 222})
        for (int x : {1, 300, 606})
            EXPECT_TRUE(near(image.getPixelAt(x, row), line)) << x << "," << row;
    for (int row : {73, 75, 150, 221, 223})
        EXPECT_EQ(image.getPixelAt(300, row).getARGB(), 0xFF232429u) << row;
    for (auto [x, y] : {std::pair{0, 100}, {607, 100}, {300, 0}, {300, 295}})
        EXPECT_TRUE(near(image.getPixelAt(x, y), frame)) << x << "," << y;
}

TEST_F(WaveformHost, ThemeShadowDarkensTheTopAndLeftEdges)
{
    DarkTheme theme(localization::English);
    WaveformOverlayHost host(nullptr, {0, 0});
    host.setLookAndFeel(&theme);
    host.setSize(608, 296);
    const juce::Image image = snapshot(host);
    // The snapshot has to come first, since the shadow is expected while the theme is set. The
    // host is declared after the theme and so is destroyed before it.
    host.setLookAndFeel(nullptr);
    const juce::Colour fill(0xFF232429);
    // A gradient from alpha 0x32 at the edge to 0 six pixels in.
    for (int d = 1; d < 6; ++d)
    {
        // Distance 0 is left out because the frame lies there. At d = 3 the alpha 50 is halved to
        // 25, which darkens red from 35 to about 32.
        const auto expected = over(fill, juce::Colour(0x32000000).withMultipliedAlpha(1.0f - float(d) / 6.0f));
        EXPECT_TRUE(near(image.getPixelAt(300, d), expected, 2)) << "row " << d;
        EXPECT_TRUE(near(image.getPixelAt(d, 150), expected, 2)) << "column " << d;
        // The small allowance turns "less than" into "not brighter than", because neighbouring
        // steps may round to the same byte.
        EXPECT_LT(image.getPixelAt(300, d).getBrightness(), image.getPixelAt(300, d + 1).getBrightness() + 1e-6f);
    }
    EXPECT_EQ(image.getPixelAt(300, 6).getARGB(), fill.getARGB());
    EXPECT_EQ(image.getPixelAt(6, 150).getARGB(), fill.getARGB());
}

TEST_F(WaveformHost, BandsEqualTheWaveformRendererOfTheSameRangeAndSize)
{
    // 48000 samples over 608 columns are about 79 per column, more than the 48 of one 1000 Hz
    // cycle, so each column's band spans the full swing of the sine.
    const BaseViewRange::TimeRange range{24000, 72000};
    WaveformOverlayHost host(sine, range);
    host.setSize(608, 296);
    const juce::Image image = snapshot(host);

    audio::WaveformVisualizer visualizer;
    visualizer.setSourceContent(sine);
    graphics::BitmapImage bitmap(608, 296, graphics::Alpha8);
    visualizer.updateVisualization(&bitmap, range, {148, 148});
    const juce::Colour fill(0xFF232429), wave(0xFFFFDE6F);
    int compared = 0;
    for (int x = 1; x < 607; ++x)
        for (int y = 1; y < 295; ++y)
        {
            // These rows also carry the translucent line, so the mask alone does not predict their
            // colour.
            if (y == 74 || y == 222)
                continue; // centre lines
            const int c = vistest::coverage(bitmap, x, y);
            // Coverage scales the alpha of the wave colour: at 128 red lies about halfway between
            // 35 and 255, near 145.
            const auto expected = over(fill, wave.withMultipliedAlpha(float(c) / 255.0f));
            ASSERT_TRUE(near(image.getPixelAt(x, y), expected, 2)) << x << "," << y << " coverage " << c;
            ++compared;
        }
    // 606 columns by 292 rows give 176952 comparisons. The bound of 174000 shows that the loops
    // did cover the view.
    EXPECT_GT(compared, 600 * 290);
    // The sine at half scale: the band spans about the middle half of a lane.
    int top = -1, bottom = -1;
    for (int y = 0; y < 148; ++y)
        if (vistest::coverage(bitmap, 300, y) >= 128)
        {
            top = top < 0 ? y : top;
            bottom = y;
        }
    // Level v lies at (1 - v) x 148 / 2, so 0.5 falls on row 37 and -0.5 on the edge at 111, which
    // makes 110 the last covered row.
    EXPECT_NEAR(top, 37, 1);
    EXPECT_NEAR(bottom, 110, 1);
}

TEST_F(WaveformHost, ChannelsThatDoNotDivideTheHeightLeaveTheBottomRowsEmpty)
{
    auto three = vistest::soxClip(folder, "three.wav", 48000, 3, "synth 0.5 sine 1000");
    ASSERT_NE(three, nullptr);
    const juce::Image image = WaveformOverlayHost::renderWaveform(three, {0, 24000}, 608, 296);
    ASSERT_TRUE(image.isValid());
    // One covered pixel anywhere in the row is enough. A column holds about 39 samples here, less
    // than a cycle of 48, so not each column reaches the trough at the bottom of its lane.
    auto covered = [&](int y) {
        for (int x = 0; x < 608; ++x)
            if (image.getPixelAt(x, y).getAlpha() != 0)
                return true;
        return false;
    };
    EXPECT_TRUE(covered(293)); // the third lane ends at 3 x 98 rows
    EXPECT_FALSE(covered(294));
    EXPECT_FALSE(covered(295));
    // A source of length 0 gives a transparent image.
    auto empty = vistest::soxClip(folder, "empty3.wav", 48000, 3, "trim 0 0");
    const juce::Image none = WaveformOverlayHost::renderWaveform(empty, {0, 24000}, 64, 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            ASSERT_EQ(none.getPixelAt(x, y).getAlpha(), 0);
}

TEST_F(WaveformHost, OverlaysTakeTheMouseInLocalCoordinates)
{
    WaveformOverlayHost host(sine, {0, 96000});
    LoggingOverlay overlay(&host, {100, 50, 200, 100});
    host.addOverlay(&overlay);
    host.setSize(608, 296);
    // The overlay shares the host's origin, which is why the logged local coordinates equal the
    // ones sent to the host.
    EXPECT_EQ(overlay.getBounds(), juce::Rectangle<int>(0, 0, 608, 296));

    // Nothing captured: a drag and a release reach nobody.
    host.mouseDrag(eventAt(host, 150, 80, left(), 150, 80));
    host.mouseUp(eventAt(host, 150, 80, left(), 150, 80));
    EXPECT_TRUE(overlay.log.empty());

    host.mouseMove(eventAt(host, 10, 10, {}, 10, 10)); // moves reach it anywhere
    host.mouseDown(eventAt(host, 150, 80, left(), 150, 80));
    host.mouseDrag(eventAt(host, 160, 90, left(), 150, 80));
    host.mouseUp(eventAt(host, 160, 90, left(), 150, 80));
    host.mouseDoubleClick(eventAt(host, 150, 80, left(), 150, 80));
    host.mouseDoubleClick(eventAt(host, 20, 20, left(), 20, 20)); // no overlay there
    const std::vector<std::string> expected = {"move 10 10", "down 150 80", "drag 160 90", "up 160 90",
                                               "double 150 80"};
    EXPECT_EQ(overlay.log, expected);

    // A press beside it clears the capture: the next drag goes nowhere.
    host.mouseDown(eventAt(host, 20, 20, left(), 20, 20));
    EXPECT_EQ(host.getCapturedOverlay(), nullptr);
    // This drag lies inside the overlay's area and still goes nowhere: the press decides who gets
    // a drag, not the current position.
    host.mouseDrag(eventAt(host, 150, 80, left(), 20, 20));
    EXPECT_EQ(overlay.log.size(), expected.size());
    // The overlay is declared after the host and is destroyed first, so the host has to let go of
    // it here.
    host.removeOverlay(&overlay);
}

TEST_F(WaveformHost, OnlyADoubleClickAnOverlayTakesRepaints)
{
    WaveformOverlayHost host(sine, {0, 96000});
    LoggingOverlay overlay(&host, {100, 50, 200, 100});
    host.addOverlay(&overlay);
    host.setSize(608, 296);
    // JUCE drops repaint requests of an invisible component before they reach the cached image, so
    // the counter would stay at 0.
    host.setVisible(true);
    auto* counter = new RepaintCounter;
    // The host takes ownership of the counter and deletes it when the image is replaced below, so
    // its count must be read before that.
    host.setCachedComponentImage(counter); // which asks for one repaint itself
    counter->count = 0;

    host.mouseDoubleClick(eventAt(host, 20, 20, left(), 20, 20)); // beside the overlay
    host.mouseDoubleClick(eventAt(host, 500, 250, left(), 500, 250));
    EXPECT_EQ(counter->count, 0) << "no overlay took it";
    EXPECT_TRUE(overlay.log.empty());

    host.mouseDoubleClick(eventAt(host, 150, 80, left(), 150, 80));
    EXPECT_EQ(overlay.log, std::vector<std::string>{"double 150 80"});
    EXPECT_EQ(counter->count, 1) << "the whole view, once";
    host.setCachedComponentImage(nullptr);
    host.removeOverlay(&overlay);
}
