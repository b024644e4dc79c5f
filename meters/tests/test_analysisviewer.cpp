// The analysis window over real analysis runs: axes, stored settings per
// analysis type, the image fill (judged by numpy), the mouse read-out, the
// layout, bounded and checked settings, the settings page and cancelling.

#include "core/tests/support/ExternalTools.h"
#include "core/tests/support/TemporaryFolder.h"
#include "document/SpectrumAnalysisTasks.h"
#include "document/tests/support/ClipTestSupport.h"
#include "meters/AnalysisViewer.h"
#include "support/MeterTestSupport.h"
#include "ui/tests/support/GuiTestSupport.h"
#include "ui/widgets/FloatingDesktopWindow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

using namespace velk;
using editing::SpectrogramAnalysisTask;

namespace
{
// Gives each test its own empty settings store and the dark theme. The viewer reaches the store
// through a static pointer, so it is set before the test body and cleared in TearDown, while the
// store still exists. Viewers made in a test body are gone by then, since they are locals of that
// body.
class Viewers : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes googletest skip the test body, so no window is opened
        // without a display.
        ASSERT_EQ(uitest::startPrivateDisplay(), "") << "private X server";
        AnalysisViewer::userSettings = &settingsStore;
    }
    void TearDown() override { AnalysisViewer::userSettings = nullptr; }

    juce::PropertySet settingsStore;
    metertest::ThemeScope theme;
};

// The same half-scale sine in each channel, with int(rate * seconds) samples: 44100 Hz for 0.5 s
// gives 22050, the end of the selection that several tests pass along with it.
std::shared_ptr<audio::AudioClip> sineClip(int channels, double rate, double seconds, double frequency = 1000.0)
{
    return cliptest::makeClip(metertest::sine(channels, int(rate * seconds), rate, frequency, 0.5), rate);
}

// Pumps the message loop until the viewer has shown `count` results (or closed).
bool waitForResults(AnalysisViewer& viewer, int count, int timeoutMs = 20000)
{
    // The count is the total since the viewer was opened, so a test that applies settings after
    // the opening run waits for 2. The timeout adds up the requested pump times and not the clock,
    // so the real wait can be longer than timeoutMs.
    for (int waited = 0; waited < timeoutMs; waited += 10)
    {
        // Checked before visibility, so a viewer that has its results counts as a success even if
        // it has closed since. A run still in progress keeps the wait going although enough
        // results were shown.
        if (viewer.getNumOfResultsShown() >= count && !viewer.isCalculating())
            return true;
        if (!viewer.isVisible())
            return false;
        uitest::pump(10);
    }
    return false;
}

// A move without buttons or clicks, with x and y local to the component. The tests pass it
// straight to the viewer's mouseMove, so the component named in the event, a plot or the viewer
// itself, is what tells the viewer where the mouse is.
juce::MouseEvent moveAt(juce::Component& component, float x, float y)
{
    const auto source = juce::Desktop::getInstance().getMainMouseSource();
    const juce::Point<float> p{ x, y };
    return juce::MouseEvent(source, p, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &component, &component,
                            juce::Time::getCurrentTime(), p, juce::Time::getCurrentTime(), 0, false);
}
} // namespace

TEST_F(Viewers, SpectrogramOpensAt920x600WithAFrequencyAxisToNyquistAndStoredSettingsOutliveTheRate)
{
    auto first = std::make_unique<AnalysisViewer>(sineClip(2, 44100.0, 1.0), Selection::fromTimeRange(0, 44100),
                                                  spectrogram, TimeFormatSettings());
    EXPECT_EQ(first->getWidth(), 920);
    EXPECT_EQ(first->getHeight(), 600);
    ASSERT_TRUE(waitForResults(*first, 1));
    ASSERT_EQ(first->channelAxes.size(), 2u);
    for (auto& axis : first->channelAxes)
    {
        EXPECT_TRUE(axis->isVisible());
        EXPECT_DOUBLE_EQ(axis->getRange().end, 22050.0);
    }
    EXPECT_TRUE(first->timeRuler->isVisible());
    EXPECT_FALSE(first->horizontalAxis->isVisible());
    // The fallback given here differs from the expected palette, so a property that is missing
    // fails the check instead of passing by its fallback. The 0 fallbacks in the other property
    // checks work the same way.
    EXPECT_EQ(first->getSettings().getProperty<graphics::StockPalette>(SpectrogramAnalysisTask::Palette,
                                                                        graphics::BlackToGreen),
              graphics::Standard);
    // Nothing is stored until the user applies or resets.
    EXPECT_FALSE(settingsStore.containsKey("SPECTROGRAM"));
    // Called directly with null arguments, which takes the place of pressing Apply on a settings
    // page. It stores the settings and starts another run, hence the wait for a second result
    // below.
    first->onApply(nullptr, nullptr);
    ASSERT_TRUE(settingsStore.containsKey("SPECTROGRAM"));
    auto stored = settingsStore.getXmlValue("SPECTROGRAM");
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->getChildByName("MAXIMUMFREQUENCY")->getStringAttribute("Value"), "22050.000000");
    // One child element for each of the ten spectrogram keys listed in the settings page test; a
    // new setting changes this number too.
    EXPECT_EQ(stored->getNumChildElements(), 10);
    ASSERT_TRUE(waitForResults(*first, 2));
    // The first viewer is gone before the second opens, so the settings can only reach the second
    // through the store.
    first.reset();

    AnalysisViewer second(sineClip(1, 96000.0, 0.5), Selection::fromTimeRange(0, 48000), spectrogram,
                          TimeFormatSettings());
    EXPECT_FLOAT_EQ(second.getSettings().getProperty<float>(SpectrogramAnalysisTask::MaximumFrequency, 0.0f), 22050.0f);
    ASSERT_TRUE(waitForResults(second, 1));
    EXPECT_DOUBLE_EQ(second.channelAxes[0]->getRange().end, 22050.0);

    // Reset gives the defaults of this clip back and stores them.
    second.buttonClicked(second.resetButton.get());
    EXPECT_FLOAT_EQ(second.getSettings().getProperty<float>(SpectrogramAnalysisTask::MaximumFrequency, 0.0f), 48000.0f);
    EXPECT_EQ(settingsStore.getXmlValue("SPECTROGRAM")->getChildByName("MAXIMUMFREQUENCY")->getStringAttribute("Value"),
              "48000.000000");
    ASSERT_TRUE(waitForResults(second, 2));
}

// Checks the whole path from analysis to pixels with an independent calculation: the grid, the
// colour table and the image pixels are written as raw 32-bit files, and a numpy script repeats
// the lookup and counts the pixels that differ.
TEST_F(Viewers, EachChannelImageIsTheColourLookupOfItsGridWithRowZeroAtTheBottom)
{
    ASSERT_TRUE(testsupport::havePythonModules("numpy")) << "/usr/bin/python3 with numpy";
    // Two channels of different content, the second louder.
    auto samples = metertest::sine(2, 44100, 44100.0, 3000.0, 0.05);
    // Overwrites channel 1 with 440 Hz at 0.9 and leaves channel 0 at 3000 Hz and 0.05, so swapped
    // channels would show up as mismatches.
    for (int k = 0; k < samples.getNumOfSamples(); ++k)
        samples.getWritePointer(1)[k] = 0.9f * std::sin(2.0f * 3.14159265f * 440.0f * float(k) / 44100.0f);
    AnalysisViewer viewer(cliptest::makeClip(samples, 44100.0), Selection::fromTimeRange(0, 44100), spectrogram,
                          TimeFormatSettings());
    // Columns and rows differ on purpose: with a square image, a transposed fill would still have
    // the right size.
    viewer.getSettings().setProperty(SpectrogramAnalysisTask::HorizontalResolution, 200, true);
    viewer.getSettings().setProperty(SpectrogramAnalysisTask::VerticalResolution, 120, true);
    viewer.getSettings().setProperty(SpectrogramAnalysisTask::Palette, graphics::Fire, true);
    viewer.onApply(nullptr, nullptr);
    // The opening run is the first result and the applied settings give the second, whose grid
    // must have the new size.
    ASSERT_TRUE(waitForResults(viewer, 2));
    const auto& result = *viewer.analysisResult;
    ASSERT_EQ(result.columns, 200);
    ASSERT_EQ(result.rows, 120);

    testsupport::TemporaryFolder folder("velk-analysisviewer");
    const auto dir = folder.path();
    const auto colours = graphics::Palettes::createColorTable(graphics::Fire);
    {
        std::ofstream grid(dir / "grid.f32", std::ios::binary);
        grid.write(reinterpret_cast<const char*>(result.values.data()), std::streamsize(result.values.size() * 4));
        std::ofstream table(dir / "table.u32", std::ios::binary);
        table.write(reinterpret_cast<const char*>(colours.data()), std::streamsize(colours.size() * 4));
        std::ofstream pixels(dir / "pixels.u32", std::ios::binary);
        for (int c = 0; c < 2; ++c)
        {
            const juce::Image image = viewer.channelImages[size_t(c)]->getImage();
            ASSERT_EQ(image.getWidth(), 200);
            ASSERT_EQ(image.getHeight(), 120);
            // Pixels go out line by line from the top, one channel after the other, which is the
            // (2, 120, 200) shape the script gives them.
            for (int y = 0; y < image.getHeight(); ++y)
                for (int x = 0; x < image.getWidth(); ++x)
                {
                    const uint32_t argb = image.getPixelAt(x, y).getARGB();
                    pixels.write(reinterpret_cast<const char*>(&argb), 4);
                }
        }
    }
    // The grid is stored by channel, column and row, so the script swaps the last two axes and
    // reverses the rows, because grid row 0 is the bottom line of the image. The index is the
    // value times the table length, truncated and clipped: with 256 colours, 0.5 gives 128, and
    // 1.0 gives 256, which is clipped to 255. NaN takes colour 0.
    const std::string script = R"(
import sys, numpy as np
d = sys.argv[1]
grid = np.fromfile(d + '/grid.f32', dtype='<f4').reshape(2, 200, 120)
table = np.fromfile(d + '/table.u32', dtype='<u4')
pixels = np.fromfile(d + '/pixels.u32', dtype='<u4').reshape(2, 120, 200)
n = len(table)
index = np.clip(np.trunc(np.nan_to_num(grid * n, nan=0.0)), 0, n - 1).astype(int)
expected = table[index].transpose(0, 2, 1)[:, ::-1, :]
print(int(np.count_nonzero(expected != pixels)), int(len(np.unique(pixels))))
)";
    std::ofstream(dir / "check.py") << script;
    std::string out;
    ASSERT_EQ(uitest::run({ "/usr/bin/python3", (dir / "check.py").string(), dir.string() }, &out), 0) << out;
    // Output that does not parse leaves distinct at 0, so the colour count below fails even if the
    // mismatch count reads as 0.
    int mismatches = -1, distinct = 0;
    std::istringstream(out) >> mismatches >> distinct;
    EXPECT_EQ(mismatches, 0) << out;
    // Guards against an image and a grid that agree only because both are flat.
    EXPECT_GT(distinct, 20) << "a spectrogram of sines uses many colours";
}

// Compares the image fill with a plain scalar lookup, pixel by pixel, without opening a viewer or
// running an analysis. Every case runs twice, once with the baseline kernels forced and once
// without, and both must give exactly the same colours as the lookup.
TEST(AnalysisImages, EverySizeGivesTheColourOfEveryValue)
{
    // Sizes around the vector strips (16 columns, blocks of 512 rows) and the
    // line alignment, with values below, inside and above the table's range;
    // tables of other lengths, among them one too long for 16-bit indices;
    // and images that are a part of a larger one, whose lines start 4 bytes
    // off (the pixels around the part must stay as they were); with the
    // wider kernels and the baseline ones.
    const std::vector<uint32_t> standard = graphics::Palettes::createColorTable(graphics::Standard);
    auto ramp = [](int n) {
        std::vector<uint32_t> t(static_cast<size_t>(n));
        // The unsigned product wraps at 2^32 and the shift keeps its upper 24 bits under an opaque
        // alpha, so neighbouring entries differ strongly and an index that is off by one shows.
        // Entry 0 is 0xff000000 and entry 1 is 0xff9e3779.
        for (int i = 0; i < n; ++i)
            t[size_t(i)] = 0xff000000u | uint32_t(i * 2654435761u >> 8);
        return t;
    };
    // 40000 entries go past the signed 16-bit limit of 32767 but fit in unsigned 16 bits; 70000 go
    // past 65535 as well.
    const std::vector<uint32_t> tables[] = { standard, ramp(3), ramp(40000), ramp(70000) };
    // NaN, minus infinity, -0.5 and 0 must take the first colour; infinity, 1 and 2 must take the
    // last. 0.99999 lies just below the top: in the table of 3 it scales to 2.99997 and gives
    // index 2.
    const float specials[] = { std::nanf(""), -INFINITY, INFINITY, -0.5f, 0.0f, 1.0f, 2.0f, 0.99999f };
    struct Case
    {
        // The third number is an index into tables. An inner case fills a part of a larger image
        // instead of an image made for it.
        int columns, rows, table;
        bool inner;
    };
    const Case cases[] = { { 1, 1, 0, false },      { 15, 7, 0, false },    { 16, 8, 0, false },
                           { 17, 9, 0, false },     { 48, 8, 0, false },    { 80, 23, 0, false },
                           { 37, 13, 0, false },    { 200, 120, 0, false }, { 1200, 600, 0, false },
                           { 1200, 601, 0, false }, { 1201, 601, 0, false }, { 33, 1025, 0, false },
                           { 35, 513, 0, true },    { 64, 40, 0, true },    { 40, 30, 1, false },
                           { 40, 30, 2, false },    { 40, 30, 3, false },   { 41, 17, 2, true } };
    // The kernel switch is static and would stay on for later tests. A destructor puts it back
    // even when a failed ASSERT returns from the middle of the loops.
    struct Reset
    {
        ~Reset() { AnalysisViewer::baselineKernels = false; }
    } reset;
    for (const bool baseline : { false, true })
    for (const auto& k : cases)
    {
        AnalysisViewer::baselineKernels = baseline;
        const auto& colours = tables[k.table];
        SCOPED_TRACE(std::to_string(k.columns) + " x " + std::to_string(k.rows) + ", table of " +
                     std::to_string(colours.size()) + (k.inner ? ", part of an image" : "") +
                     (baseline ? ", baseline kernels" : ""));
        const int n = int(colours.size());
        editing::AnalysisResult grid(2, k.columns, k.rows);
        // Every 11th value is a special one, taken in turn: index 0 is NaN, 11 is minus infinity,
        // and 88 is NaN again. The others run from 0 to 999/997, slightly above 1, so ordinary
        // values reach past the end of the table too; index 1 gives 919/997, about 0.92.
        for (size_t i = 0; i < grid.values.size(); ++i)
            grid.values[i] = i % 11 == 0 ? specials[(i / 11) % 8] : float((i * 7919) % 1000) / 997.0f;
        for (int c = 0; c < 2; ++c)
        {
            const juce::Colour around(0xff123456u);
            // The part starts at (1, 1), which leaves a border of one pixel on the left, above and
            // below, and two on the right.
            juce::Image outer(juce::Image::ARGB, k.columns + 3, k.rows + 2, false);
            outer.clear(outer.getBounds(), around);
            // A clipped JUCE image shares its pixels with the outer one, so filling it writes into
            // outer and a stray write can be seen in the border.
            juce::Image image = k.inner ? outer.getClippedImage({ 1, 1, k.columns, k.rows })
                                        : AnalysisViewer::createChannelImage(grid, c, colours);
            if (k.inner)
                AnalysisViewer::fillChannelImage(grid, c, colours, image);
            ASSERT_EQ(image.getWidth(), k.columns);
            int wrong = 0;
            const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::readOnly);
            for (int x = 0; x < k.columns; ++x)
                for (int y = 0; y < k.rows; ++y)
                {
                    const float v = grid.values[grid.indexOf(c, x, y)] * float(n);
                    // NaN is handled first because clamp would pass it through and converting it
                    // to int is undefined. Clamping comes before the conversion for the same
                    // reason: infinity has no int value.
                    const int index = std::isnan(v) ? 0 : int(std::clamp(v, 0.0f, float(n - 1)));
                    const uint32_t shown =
                        reinterpret_cast<const uint32_t*>(pixels.getLinePointer(k.rows - 1 - y))[x];
                    wrong += shown != colours[size_t(index)];
                }
            EXPECT_EQ(wrong, 0) << "channel " << c;
            if (k.inner)
            {
                int touched = 0;
                // The part covers x from 1 to columns and y from 1 to rows; everything else must
                // still have the surrounding colour.
                for (int y = 0; y < outer.getHeight(); ++y)
                    for (int x = 0; x < outer.getWidth(); ++x)
                        if (x < 1 || y < 1 || x > k.columns || y > k.rows)
                            touched += outer.getPixelAt(x, y).getARGB() != around.getARGB();
                EXPECT_EQ(touched, 0) << "pixels around the part were written";
            }
        }
    }
}

// A number between two hashes is a sample position and is divided by the rate: 96000 at 48000 Hz
// is 2 seconds. Several pairs in one text are each replaced, while an empty pair and a hash
// without a partner stay as they are.
TEST(AnalysisReadout, SamplePositionsBetweenHashesBecomeTimeTexts)
{
    struct Case
    {
        const char* cursor;
        double rate;
        const char* expected;
    } cases[] = {
        { "#96000#, 1000.0 Hz, -42.5 dB", 48000.0, "Left: 00:00:02:000, 1000.0 Hz, -42.5 dB" },
        { "1000.0 Hz, -42.5 dB", 48000.0, "Left: 1000.0 Hz, -42.5 dB" },
        { "##, 1000.0 Hz", 48000.0, "Left: ##, 1000.0 Hz" },
        { "#44100# and #44100#", 44100.0, "Left: 00:00:01:000 and 00:00:01:000" },
        { "#12", 48000.0, "Left: #12" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(AnalysisViewer::formatReadout("Left", c.cursor, c.rate, TimeFormatSettings()), c.expected)
            << c.cursor;
}

// The text depends on the component the mouse is over: a channel image gives the channel's name
// and the result's value text, and the viewer's own background gives an empty label. The first
// move comes before the message loop has run, so it also covers a viewer without a result.
TEST_F(Viewers, MouseReadoutNamesTheChannelAndEmptiesOverTheBackground)
{
    AnalysisViewer viewer(sineClip(2, 48000.0, 3.0), Selection::fromTimeRange(0, 144000), spectrogram,
                          TimeFormatSettings());
    viewer.mouseMove(moveAt(viewer, 5, 5));
    EXPECT_EQ(viewer.readoutLabel->getText(), "");
    ASSERT_TRUE(waitForResults(viewer, 1));
    auto& left = *viewer.channelImages[0];
    auto& right = *viewer.channelImages[1];
    // The task's own cursor text at the plot's middle: the sample position
    // becomes clock time.
    viewer.mouseMove(moveAt(left, float(left.getWidth()) / 2.0f, float(left.getHeight()) / 2.0f));
    EXPECT_TRUE(viewer.readoutLabel->getText().startsWith("Left: 00:00:01:500, ")) << viewer.readoutLabel->getText();
    EXPECT_TRUE(viewer.readoutLabel->getText().endsWith(" dB"));
    // A fixed text replaces the task's own, so the checks after it cover just the channel name and
    // the conversion of the sample position.
    viewer.analysisResult->valueText = [](int, float, float) { return std::string("#96000#, 1000.0 Hz, -42.5 dB"); };
    viewer.mouseMove(moveAt(left, 3, 3));
    EXPECT_EQ(viewer.readoutLabel->getText(), "Left: 00:00:02:000, 1000.0 Hz, -42.5 dB");
    viewer.mouseMove(moveAt(right, 3, 3));
    EXPECT_EQ(viewer.readoutLabel->getText(), "Right: 00:00:02:000, 1000.0 Hz, -42.5 dB");
    viewer.mouseMove(moveAt(viewer, 2, 2));
    EXPECT_EQ(viewer.readoutLabel->getText(), "");
}

// Recomputes the layout by hand for a 920 x 600 window. The inner area is 16 smaller on each side,
// and the plots run from x 80 to 904, to the right of the level or frequency axes.
TEST_F(Viewers, RowsShareThePlotHeightSixteenApartWithAxesReachingBeyond)
{
    for (int channels : { 1, 2, 3 })
    {
        AnalysisViewer viewer(sineClip(channels, 44100.0, 0.5), Selection::fromTimeRange(0, 22050), spectrogram,
                              TimeFormatSettings());
        ASSERT_TRUE(waitForResults(viewer, 1));
        // 600 high: 568 inside, 24 ruler, 40 button strip.
        const int rest = 568 - 24 - 40;
        // The gaps are one fewer than the channels. The 504 pixels that remain give one row of
        // 504, two of 244 or three of 157; the last division drops one pixel, which stays unused
        // at the bottom.
        const int rowH = (rest - 16 * channels + 16) / channels;
        for (int c = 0; c < channels; ++c)
        {
            const auto plot = viewer.channelImages[size_t(c)]->getBounds();
            EXPECT_EQ(plot, juce::Rectangle<int>(80, 40 + c * (rowH + 16), 824, rowH)) << channels << " " << c;
            // Each axis reaches 16 beyond its plot at the top and bottom, so the axes of
            // neighbouring rows overlap in the gap between them.
            EXPECT_EQ(viewer.channelAxes[size_t(c)]->getBounds(),
                      juce::Rectangle<int>(16, plot.getY() - 16, 64, rowH + 32));
        }
        EXPECT_EQ(viewer.timeRuler->getBounds(), juce::Rectangle<int>(80, 16, 824, 24));
        EXPECT_EQ(viewer.closeButton->getRight(), 904);
        EXPECT_EQ(viewer.closeButton->getBounds().getBottom(), 584);
    }
    // A spectrum shows its frequency axis under the plots; with the ruler
    // hidden the plots start 16 below the top.
    AnalysisViewer spectrumViewer(sineClip(1, 44100.0, 0.5), Selection::fromTimeRange(0, 22050), spectrum,
                                  TimeFormatSettings());
    ASSERT_TRUE(waitForResults(spectrumViewer, 1));
    EXPECT_TRUE(spectrumViewer.horizontalAxis->isVisible());
    // The plot ends at y 496, where this axis begins. It is 16 wider than the plot on both sides,
    // from 64 to 920.
    EXPECT_EQ(spectrumViewer.horizontalAxis->getBounds(), juce::Rectangle<int>(64, 40 + 568 - 24 - 40 - 48, 856, 48));
    EXPECT_EQ(spectrumViewer.channelCurveEditors[0]->getBounds(), juce::Rectangle<int>(80, 40, 824, 568 - 24 - 40 - 48));
    // The layout is recalculated by the explicit call. The plot moves up by the ruler's 24 pixels
    // and grows from 456 to 480, so its bottom stays at 496.
    spectrumViewer.timeRuler->setVisible(false);
    spectrumViewer.updateLayout();
    EXPECT_EQ(spectrumViewer.channelCurveEditors[0]->getBounds(), juce::Rectangle<int>(80, 16, 824, 568 - 40 - 48));
    EXPECT_TRUE(spectrumViewer.channelCurveEditors[0]->hasCurve(0));
    EXPECT_EQ(spectrumViewer.channelCurveEditors[0]->getCurve(0).lineColour, juce::Colour(0xFFEEAC18u));
}

// The group and key names are what the settings are stored under, so a changed name would leave
// settings stored earlier unread. The comparison includes the order of the keys.
TEST(AnalysisSettingsPages, RowsKeysAndGroupsOfEachType)
{
    struct Case
    {
        AnalysisType type;
        const char* group;
        std::vector<std::string> keys;
    } cases[] = {
        { spectrogram, "SPECTROGRAM", { "BLOCKSIZE", "VERTICALRESOLUTION", "HORIZONTALRESOLUTION", "WINDOWATTENUATION",
                                        "FREQUENCYSCALE", "MINIMUMFREQUENCY", "MAXIMUMFREQUENCY", "MINIMUMAMPLITUDE",
                                        "MAXIMUMAMPLITUDE", "COLORPALETTE" } },
        { wavelet, "WAVELET", { "VERTICALRESOLUTION", "HORIZONTALRESOLUTION", "COHERENCE", "MINIMUMFREQUENCY",
                                "MAXIMUMFREQUENCY", "MINIMUMAMPLITUDE", "MAXIMUMAMPLITUDE", "COLORPALETTE" } },
        { spectrum, "SPECTRUM", { "BLOCKSIZE", "RESOLUTION", "WINDOWATTENUATION", "FREQUENCYSCALE", "MINIMUMFREQUENCY",
                                  "MAXIMUMFREQUENCY", "MINIMUMAMPLITUDE", "MAXIMUMAMPLITUDE" } },
        { spectralHistogram, "SPECTRALHISTOGRAM",
          { "VERTICALRESOLUTION", "HORIZONTALRESOLUTION", "INTENSITY", "BLOCKSIZE", "WINDOWATTENUATION",
            "FREQUENCYSCALE", "MINIMUMFREQUENCY", "MAXIMUMFREQUENCY", "MINIMUMAMPLITUDE", "MAXIMUMAMPLITUDE",
            "COLORPALETTE" } },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(AnalysisViewer::getSettingsGroup(c.type), c.group);
        std::vector<std::string> keys;
        for (const auto& [id, key] : AnalysisViewer::getSettingKeys(c.type))
            keys.push_back(key);
        EXPECT_EQ(keys, c.keys) << c.group;
        std::vector<std::string> labels;
        for (const auto& row : AnalysisViewer::getSettingsRows(c.type))
            labels.push_back(row->getLabel());
        // Each expectation compares presence with a condition on the type, so a row that appears
        // where it does not belong fails as well as one that is missing.
        const auto has = [&](const char* label) { return std::find(labels.begin(), labels.end(), label) != labels.end(); };
        EXPECT_EQ(has("Color palette"), c.type != spectrum) << c.group;
        EXPECT_EQ(has("Intensity (%)"), c.type == spectralHistogram) << c.group;
        EXPECT_EQ(has("Block size (samples)"), c.type != wavelet) << c.group;
        EXPECT_EQ(has("Frequency scale"), c.type != wavelet) << c.group;
    }
    const auto palettes = AnalysisViewer::getPaletteOptions();
    ASSERT_EQ(palettes.size(), 8u);
    // The second entry has the value 5, so a position in this list is not the palette's number and
    // the two must not be mixed up.
    EXPECT_EQ(std::get<0>(palettes[1]), graphics::StockPalette(5));
    EXPECT_EQ(std::get<1>(palettes[1]), "Legacy");
    EXPECT_EQ(std::get<0>(AnalysisViewer::getBlockSizeOptions().back()), 16384);
}

// Covers two ways of handling bad input on apply: resolutions that are too large are lowered and
// run, while a range whose minimum is not below its maximum is turned down with a message and
// starts nothing.
TEST_F(Viewers, TypedResolutionsAreBoundedAndAMinimumAtItsMaximumIsRefused)
{
    AnalysisViewer viewer(sineClip(1, 44100.0, 0.5), Selection::fromTimeRange(0, 22050), spectrogram,
                          TimeFormatSettings());
    ASSERT_TRUE(waitForResults(viewer, 1));
    auto& settings = viewer.getSettings();
    settings.setProperty(SpectrogramAnalysisTask::HorizontalResolution, 100000, true);
    settings.setProperty(SpectrogramAnalysisTask::VerticalResolution, 100000, true);
    viewer.onApply(nullptr, nullptr);
    // The bounded values are written back to the settings, so these show what is actually run and
    // not the 100000 that was set.
    EXPECT_EQ(settings.getProperty<int>(SpectrogramAnalysisTask::HorizontalResolution, 0), AnalysisViewer::maximumColumns);
    EXPECT_EQ(settings.getProperty<int>(SpectrogramAnalysisTask::VerticalResolution, 0), AnalysisViewer::maximumRows);
    ASSERT_TRUE(waitForResults(viewer, 2));
    EXPECT_EQ(viewer.analysisResult->columns, AnalysisViewer::maximumColumns);
    EXPECT_EQ(viewer.analysisResult->rows, AnalysisViewer::maximumRows);

    // Taken after the accepted apply; a refused one must leave it unchanged.
    const int queued = viewer.getNumOfRunsQueued();
    settings.setProperty(SpectrogramAnalysisTask::MinimumFrequency, 5000.0f, true);
    settings.setProperty(SpectrogramAnalysisTask::MaximumFrequency, 5000.0f, true);
    viewer.onApply(nullptr, nullptr);
    EXPECT_EQ(viewer.getNumOfRunsQueued(), queued);
    EXPECT_TRUE(viewer.readoutLabel->getText().contains("minimum frequency")) << viewer.readoutLabel->getText();
    // Puts the minimum frequency below the 5000 maximum again, so that the amplitude check is the
    // one that refuses.
    settings.setProperty(SpectrogramAnalysisTask::MinimumFrequency, 100.0f, true);
    settings.setProperty(SpectrogramAnalysisTask::MinimumAmplitude, 0.0f, true);
    viewer.onApply(nullptr, nullptr);
    EXPECT_EQ(viewer.getNumOfRunsQueued(), queued);
    EXPECT_TRUE(viewer.readoutLabel->getText().contains("minimum amplitude"));
    // Refused settings are not stored.
    EXPECT_EQ(settingsStore.getXmlValue("SPECTROGRAM")->getChildByName("MINIMUMFREQUENCY")->getStringAttribute("Value"),
              "20.000000");
}

// Follows the settings page from its button to a finished run: a second press must not leave two
// pages open, and a value typed on the page must reach the settings, the store and the next
// result.
TEST_F(Viewers, TheSettingsPageEditsACopyAndOpensOnce)
{
    AnalysisViewer viewer(sineClip(1, 44100.0, 0.5), Selection::fromTimeRange(0, 22050), spectrum,
                          TimeFormatSettings());
    ASSERT_TRUE(waitForResults(viewer, 1));
    viewer.buttonClicked(viewer.settingsButton.get());
    uitest::pump(50);
    auto* firstPage = viewer.settingsEditor.get();
    ASSERT_NE(firstPage, nullptr);
    EXPECT_TRUE(firstPage->isShowing());
    EXPECT_EQ(firstPage->getName(), "Spectrum Settings");
    // The page never writes what a run of the task reads.
    EXPECT_NE(firstPage->getContainer(), static_cast<PropertyContainer*>(viewer.analysisTask.get()));
    viewer.buttonClicked(viewer.settingsButton.get());
    uitest::pump(100);
    int pages = 0;
    // Counts desktop windows that hold a property editor and leaves out those already closing,
    // since such a window can still be on the desktop for a while.
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        if (auto* window = dynamic_cast<FloatingDesktopWindow*>(juce::Desktop::getInstance().getComponent(i)))
            if (!window->isClosing() && dynamic_cast<PropertyEditor*>(window->getContent()) != nullptr)
                ++pages;
    EXPECT_EQ(pages, 1);
    // A resolution typed as 100000 and applied on the page is bounded, stored
    // and run while the page stays open.
    juce::TextEditor* resolution = nullptr;
    // The row is found by its property id, so the test does not depend on labels or on the order
    // of rows.
    for (const auto& row : viewer.settingsEditor->getRows())
        if (row->getPropertyId() == editing::SpectrumAnalysisTask::Resolution)
            resolution = dynamic_cast<juce::TextEditor*>(row->getControlComponent());
    ASSERT_NE(resolution, nullptr);
    // The second argument sends the change message, as typing would, so that the row can take over
    // the text.
    resolution->setText("100000", true);
    // JUCE delivers a triggered click through the message loop, so the pump has to come before the
    // checks.
    viewer.settingsEditor->getApplyButton()->triggerClick();
    uitest::pump(50);
    EXPECT_EQ(viewer.getSettings().getProperty<int>(editing::SpectrumAnalysisTask::Resolution, 0),
              AnalysisViewer::maximumBins);
    ASSERT_TRUE(settingsStore.containsKey("SPECTRUM"));
    EXPECT_EQ(settingsStore.getXmlValue("SPECTRUM")->getChildByName("RESOLUTION")->getStringAttribute("Value"),
              juce::String(AnalysisViewer::maximumBins));
    EXPECT_TRUE(waitForResults(viewer, 2));
    EXPECT_EQ(viewer.analysisResult->curve.getNumOfSamples(), AnalysisViewer::maximumBins);
    EXPECT_TRUE(viewer.settingsEditor->isShowing());
}

TEST_F(Viewers, CancellingFromTheProgressBarClosesTheViewer)
{
    // Long enough to be caught running.
    auto viewer = std::make_unique<AnalysisViewer>(sineClip(2, 48000.0, 120.0), Selection::fromTimeRange(0, 48000 * 120),
                                                   spectralHistogram, TimeFormatSettings());
    // The bar only appears once the message loop has run, and the run must still be going when it
    // is cancelled. Two minutes of stereo, 5,760,000 samples per channel, make that window wide
    // enough.
    for (int waited = 0; waited < 10000 && !viewer->progressBar->isVisible(); waited += 5)
        uitest::pump(5);
    ASSERT_TRUE(viewer->progressBar->isVisible());
    EXPECT_FALSE(viewer->closeButton->isVisible());
    viewer->cancelButtonClicked(viewer->progressBar.get());
    // The window does not have to close inside the cancel call, so the loop pumps until it has
    // gone or the nominal 10 seconds are over.
    for (int waited = 0; waited < 10000 && viewer->isVisible(); waited += 10)
        uitest::pump(10);
    EXPECT_FALSE(viewer->isVisible());
    EXPECT_EQ(viewer->getNumOfResultsShown(), 0);
}

// Stored settings come from outside and can hold anything. The first text has a block size that is
// not a number and a frequency range of 9000 to 100 that cannot run; the viewer must open with the
// defaults 2048 and 20 to 22050 and still complete a run.
TEST_F(Viewers, StoredTextsThatDoNotConvertOrCannotRunLeaveTheDefaults)
{
    settingsStore.setValue("SPECTROGRAM", "<SPECTROGRAM><BLOCKSIZE Value=\"abc\"/><MINIMUMFREQUENCY Value=\"9000\"/>"
                                          "<MAXIMUMFREQUENCY Value=\"100\"/><COLORPALETTE Value=\"2\"/></SPECTROGRAM>");
    AnalysisViewer viewer(sineClip(1, 44100.0, 0.3), Selection::fromTimeRange(0, 10000), spectrogram,
                          TimeFormatSettings());
    auto& s = viewer.getSettings();
    EXPECT_EQ(s.getProperty<int>(SpectrogramAnalysisTask::BlockSize, 0), 2048);
    EXPECT_FLOAT_EQ(s.getProperty<float>(SpectrogramAnalysisTask::MinimumFrequency, 0.0f), 20.0f);
    EXPECT_FLOAT_EQ(s.getProperty<float>(SpectrogramAnalysisTask::MaximumFrequency, 0.0f), 22050.0f);
    EXPECT_TRUE(waitForResults(viewer, 1));
    // Valid values are taken over. They are found by name: the palette stands before the block
    // size here, the reverse of the order of the keys.
    settingsStore.setValue("SPECTROGRAM", "<SPECTROGRAM><COLORPALETTE Value=\"2\"/><BLOCKSIZE Value=\"4096\"/></SPECTROGRAM>");
    AnalysisViewer second(sineClip(1, 44100.0, 0.3), Selection::fromTimeRange(0, 10000), spectrogram,
                          TimeFormatSettings());
    EXPECT_EQ(second.getSettings().getProperty<graphics::StockPalette>(SpectrogramAnalysisTask::Palette, graphics::Standard),
              graphics::Fire);
    EXPECT_EQ(second.getSettings().getProperty<int>(SpectrogramAnalysisTask::BlockSize, 0), 4096);
    EXPECT_TRUE(waitForResults(second, 1));
}

// Moves the mouse across the whole plot and keeps the loudest read-out, which must be the sine's
// own frequency and level. This checks the frequency axis, the curve and the text together.
TEST_F(Viewers, SpectrumReadoutFindsAHalfScaleSineAtItsFrequencyAndLevel)
{
    // On a bin of the 4096-point transform, so that no scalloping lowers it.
    const double frequency = 48000.0 / 4096.0 * 85.0;
    AnalysisViewer viewer(sineClip(1, 48000.0, 2.0, frequency), Selection::fromTimeRange(0, 96000), spectrum,
                          TimeFormatSettings());
    ASSERT_TRUE(waitForResults(viewer, 1));
    auto& plot = *viewer.channelCurveEditors[0];
    double bestLevel = -1000.0, bestFrequency = 0.0;
    juce::String name;
    // Steps of an eighth of a pixel keep the scan from stepping over a narrow peak.
    for (float x = 0.0f; x < float(plot.getWidth()); x += 0.125f)
    {
        viewer.mouseMove(moveAt(plot, x, float(plot.getHeight()) / 2.0f));
        const juce::String text = viewer.readoutLabel->getText();
        name = text.upToFirstOccurrenceOf(":", false, false);
        // Hides the outer frequency inside the loop; the check after it compares with the sine's.
        // A text like "Mono: 996.1 Hz, -6.0 dB" is cut after the colon and after "Hz, ", and
        // getDoubleValue stops at the unit. An empty read-out would parse as level 0, beat the
        // true peak and fail the test.
        const double frequency = text.fromFirstOccurrenceOf(": ", false, false).getDoubleValue();
        const double level = text.fromFirstOccurrenceOf("Hz, ", false, false).getDoubleValue();
        if (level > bestLevel)
        {
            bestLevel = level;
            bestFrequency = frequency;
        }
    }
    EXPECT_EQ(name, "Mono");
    // The tolerance is less than one bin, so a peak shown a full bin away fails.
    EXPECT_NEAR(bestFrequency, frequency, 10.0);
    // Points between bins and the half-silent blocks at both ends cost a little.
    EXPECT_NEAR(bestLevel, 20.0 * std::log10(0.5), 0.6);
}
