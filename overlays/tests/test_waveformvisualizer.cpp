// The waveform renderer against numpy's column minima and maxima, the sample
// curve, the guides' colours and the stored view settings.

#include "overlays/WaveformVisualizer.h"
#include "core/files/MemoryStream.h"
#include "overlays/tests/support/VisualizerTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace velk;
using namespace velk::audio;
using vistest::coverage;

namespace
{
// Expected band rows per lane and column, as "top bottom" pairs, channel
// by channel: min and max of each column's samples (or of the peak levels
// over them) widened by a quarter value step and joined to the previous
// column's band.
const char* bandJudge = R"(
import sys, numpy as np
path, C, start, length, W, heights, vmin, vmax, spl, peaks = sys.argv[1:]
C, start, length, W, spl, peaks = map(int, (C, start, length, W, spl, peaks))
heights = [int(v) for v in heights.split(',')]
H = sum(heights)
vmin, vmax = float(vmin), float(vmax)
x = np.fromfile(path, dtype='<f4').reshape(-1, C).T.astype(np.float64)
scale = 2.0 / max(vmax - vmin, 0.001)
top = 1.0 / scale + (vmin + vmax) / 2.0
quarter = 0.5 * C / (H * scale)
for c in range(C):
    h = heights[c]
    def y(v): return (top - v) * h * scale / 2.0
    if peaks:
        frames = length // spl
        lv = x[c, (start // spl) * spl:(start // spl + frames) * spl].reshape(frames, spl)
        lo_src, hi_src, N = lv.min(axis=1), lv.max(axis=1), frames
    else:
        lo_src = hi_src = x[c, start:start + length]
        N = length
    pl, ph = lo_src[0], hi_src[0]
    for v in range(W):
        first = v * N // W
        count = (v + 1) * N // W - first
        if count < 2: count = 1
        cmin = lo_src[first:first + count].min() - quarter
        cmax = hi_src[first:first + count].max() + quarter
        low, high = min(ph, cmin), max(pl, cmax)
        pl, ph = cmin, cmax
        print(int(np.clip(np.floor(y(high)), 0, h - 1)), int(np.clip(np.floor(y(low)), 0, h - 1)))
)";

// One view to draw and judge. The peaks flag goes to the Python script alone: the renderer is not
// told, so a case also states which source it is expected to use at that zoom.
struct BandCase
{
    const char* name;
    long long start, length;
    int width;
    float vmin, vmax;
    bool peaks;
    int heights[2];
};

class WaveformBand : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VELK_NEED_TOOLS("sox");
        VELK_NEED(testsupport::havePythonModules("numpy"), "numpy");
        ASSERT_TRUE(folder.valid());
        const std::string sine = folder.file("sine.wav"), noise = folder.file("noise.wav");
        const std::string mix = folder.file("mix.wav");
        // The two channels get sines of different frequency, so swapped lanes would not match. Ten
        // seconds at 48000 Hz make the 480000 frames that the whole-clip cases span.
        ASSERT_TRUE(vistest::run("sox -D -n -r 48000 -c 2 -e floating-point -b 32 " + sine +
                                 " synth 10 sine 1.3 sine 0.7 vol 0.6 2>/dev/null"));
        // The -R option makes sox repeat the same noise on each run, and -D keeps dither out of
        // the samples.
        ASSERT_TRUE(vistest::run("sox -D -R -n -r 48000 -c 2 -e floating-point -b 32 " + noise +
                                 " synth 10 whitenoise vol 0.25 2>/dev/null"));
        ASSERT_TRUE(vistest::run("sox -D -m " + sine + " " + noise + " -e floating-point -b 32 " + mix));
        // The same samples without a header, as 32-bit floats, because the script reads them with
        // numpy's fromfile while the renderer opens the WAV file.
        ASSERT_TRUE(vistest::run("sox -D " + mix + " -t f32 " + folder.file("mix.f32")));
        clip = vistest::openClip(mix);
        ASSERT_NE(clip, nullptr);
    }

    testsupport::TemporaryFolder folder{"velk-waveform"};
    std::shared_ptr<AudioClip> clip;
};
} // namespace

TEST_F(WaveformBand, ColumnsMatchNumpyMinimaAndMaxima)
{
    // The raw cases have 40 samples and 1 sample per column, the peak cases 800 to 1200. Starts
    // and lengths of the peak cases are multiples of 480, so the script's divisions into levels
    // leave no remainder: start 96000 is level 200 and length 240000 is 500 levels.
    const BandCase cases[] = {
        {"raw samples", 100000, 20000, 500, -1.0f, 1.0f, false, {120, 120}},
        {"raw, exactly one sample per column", 250000, 400, 400, -1.0f, 1.0f, false, {120, 120}},
        {"peak data, whole clip", 0, 480000, 500, -1.0f, 1.0f, true, {120, 120}},
        {"peak data, zoomed vertically", 96000, 240000, 300, -0.5f, 0.8f, true, {120, 120}},
        {"one lane expanded", 0, 480000, 400, -1.0f, 1.0f, true, {24, 200}},
    };
    for (const BandCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        WaveformVisualizer visualizer;
        visualizer.setSourceContent(clip);
        visualizer.setVerticalRange({c.vmin, c.vmax});
        // The lane heights have to add up to the bitmap height, and the script derives the quarter
        // step from the same sum.
        const int H = c.heights[0] + c.heights[1];
        graphics::BitmapImage bitmap(c.width, H, graphics::Alpha8);
        visualizer.updateVisualization(&bitmap, {c.start, c.start + c.length}, {c.heights[0], c.heights[1]});

        // The arguments must keep the order in which the script unpacks them: path, channels,
        // start, length, width, heights, vertical range, samples per level, peak flag.
        const std::vector<double> rows = vistest::python(
            folder, bandJudge,
            folder.file("mix.f32") + " 2 " + std::to_string(c.start) + " " + std::to_string(c.length) + " " +
                std::to_string(c.width) + " " + std::to_string(c.heights[0]) + "," + std::to_string(c.heights[1]) +
                " " + std::to_string(c.vmin) + " " + std::to_string(c.vmax) + " 480 " + (c.peaks ? "1" : "0"));
        // Two lanes with a top and a bottom per column: 2000 numbers at width 500. This must hold
        // before rows is indexed below.
        ASSERT_EQ(rows.size(), size_t(2 * 2 * c.width));
        int worst = 0;
        for (int lane = 0; lane < 2; ++lane)
            for (int x = 0; x < c.width; ++x)
            {
                const int h = c.heights[lane], laneTop = lane == 0 ? 0 : c.heights[0];
                // Rows at least half covered; a band thinner than a pixel
                // shows as its most covered rows.
                int most = 0;
                for (int y = 0; y < h; ++y)
                    most = std::max(most, coverage(bitmap, x, laneTop + y));
                // A fully covered band gives min(128, 128) = 128, half coverage. A thin one whose
                // best row has 60 gives 30, so it still has a top and a bottom.
                const int threshold = std::min(128, (most + 1) / 2);
                int top = -1, bottom = -1;
                for (int y = 0; y < h; ++y)
                    if (most > 0 && coverage(bitmap, x, laneTop + y) >= threshold)
                    {
                        if (top < 0)
                            top = y;
                        bottom = y;
                    }
                // The script prints all columns of the first channel, then those of the second,
                // two numbers each. Lane 1, column 10 at width 500 starts at (500 + 10) x 2 =
                // 1020.
                const size_t k = size_t(lane * c.width + x) * 2;
                // With no coverage in the column top stays -1. The assertion ends the whole test
                // there, before -1 could enter the comparison as a row.
                ASSERT_GE(top, 0) << "empty column " << x << " of lane " << lane;
                worst = std::max({worst, std::abs(top - int(rows[k])), std::abs(bottom - int(rows[k + 1]))});
                EXPECT_LE(std::abs(top - int(rows[k])), 1) << "lane " << lane << " column " << x;
                EXPECT_LE(std::abs(bottom - int(rows[k + 1])), 1) << "lane " << lane << " column " << x;
            }
        EXPECT_LE(worst, 1);
    }
}

// Zoomed in beyond one pixel per sample: the curve passes through every
// sample, and above 6 pixels per sample each sample carries a 5 x 5 square.
TEST_F(WaveformBand, CurveThroughSamplesAndSquaresAboveSixPixelsPerSample)
{
    // At 600 columns the lengths 300, 100 and 60 give 2, 6 and 10 pixels per sample. The middle
    // case sits exactly on the limit, where squares must not appear yet.
    struct Case
    {
        long long length;
        bool squares;
    };
    const int width = 600, h = 200;
    const long long start = 12345;
    // A slow sine: neighbouring samples lie within a pixel of each other.
    auto sine = vistest::soxClip(folder, "slow.wav", 48000, 2, "synth 1 sine 40 sine 55 vol 0.6");
    ASSERT_NE(sine, nullptr);
    auto reader = sine->createAudioReader(0);
    for (const Case c : {Case{300, false}, Case{100, false}, Case{60, true}})
    {
        SCOPED_TRACE(c.length);
        const double pps = double(width) / double(c.length);
        WaveformVisualizer visualizer;
        visualizer.setSourceContent(sine);
        graphics::BitmapImage bitmap(width, 2 * h, graphics::Alpha8);
        visualizer.updateVisualization(&bitmap, {start, start + c.length}, {h, h});
        Signal32 samples(2, int(c.length));
        // The reader is shared by the three cases, so each one has to go back to the start of the
        // range before reading.
        reader->setPosition(start);
        reader->read(samples);
        for (int lane = 0; lane < 2; ++lane)
            for (int s = 1; s < c.length - 1; ++s)
            {
                // Sample s lies at s times the pixels per sample from the left edge: sample 5 at
                // 10 pixels per sample is column 50. The first and last samples are left out.
                const int x = int(std::lround(s * pps));
                // rowOf gives a fractional row counted from the top of the lane: over -1 .. 1 and
                // 200 rows, 0.5 lies at 50. Rounding down picks the pixel that holds it.
                const int y = int(std::floor(WaveformVisualizer::rowOf(samples.getReadPointer(lane)[s], {-1, 1}, h)));
                int lit = 0, near = 0;
                for (int dy = -3; dy <= 3; ++dy)
                    for (int dx = -3; dx <= 3; ++dx)
                    {
                        // Near the sides the window of 7 x 7 reaches outside the bitmap: sample 1
                        // at 2 pixels per sample is column 2, so dx = -3 would read column -1.
                        // Clamping counts the edge column again instead.
                        const int yy = std::clamp(y + dy, 0, h - 1), xx = std::clamp(x + dx, 0, width - 1);
                        lit += coverage(bitmap, xx, lane * h + yy) >= 128;
                        // Looks at the sample's own column, one row up and down, since a smooth
                        // curve may split its coverage between neighbouring rows.
                        if (std::abs(dy) <= 1 && dx == 0)
                            near = std::max(near, coverage(bitmap, xx, lane * h + yy));
                    }
                EXPECT_GE(near, 96) << "the curve misses sample " << s << " of lane " << lane;
                // A full square lights 25 of the 49 pixels, so 20 leaves room for soft edges. A
                // thin curve crossing the 7 columns stays well below that, and 16 separates the
                // two.
                if (c.squares)
                    EXPECT_GE(lit, 20) << "no square on sample " << s;
                else
                    EXPECT_LE(lit, 16) << "a square at " << c.length << " samples";
            }
    }
}

TEST(WaveformVisualizer, GuidesAndMaskColours)
{
    // A lane of 200 rows showing -2 .. 2: +1 lies at row 50, -1 at row 150.
    juce::Image image(juce::Image::ARGB, 40, 200, true, juce::SoftwareImageType());
    {
        // The inner scope destroys the Graphics object, which ends the drawing before the pixels
        // are read.
        juce::Graphics g(image);
        WaveformVisualizer::paintGuides(g, {0, 0, 40, 200}, {-2.0f, 2.0f}, true, true);
    }
    // The image starts out transparent, so a translucent guide reads back in its own colour with
    // its own alpha, not blended with a background.
    EXPECT_EQ(image.getPixelAt(10, 10).getARGB(), juce::Colour(0x1AFF0000).getARGB());
    // The last tinted row: the tint ends where +1 begins, at row 50.
    EXPECT_EQ(image.getPixelAt(10, 49).getARGB(), juce::Colour(0x1AFF0000).getARGB());
    EXPECT_EQ(image.getPixelAt(10, 60).getAlpha(), 0);
    EXPECT_EQ(image.getPixelAt(10, 190).getARGB(), juce::Colour(0x1AFF0000).getARGB());
    EXPECT_EQ(image.getPixelAt(10, 100).getARGB(), juce::Colour(0x33FFFFFF).getARGB());
    EXPECT_EQ(image.getPixelAt(10, 101).getAlpha(), 0);

    // Full range: no tint, the zero line in the middle; guides switched off draw nothing.
    juce::Image plain(juce::Image::ARGB, 40, 200, true, juce::SoftwareImageType());
    {
        juce::Graphics g(plain);
        // With this range +1 and -1 fall on the edges of the lane, so no row lies beyond them.
        WaveformVisualizer::paintGuides(g, {0, 0, 40, 200}, {-1.0f, 1.0f}, false, true);
    }
    for (int y = 0; y < 200; y += 7)
        EXPECT_EQ(plain.getPixelAt(5, y).getAlpha(), 0);

    graphics::BitmapImage mask(4, 2, graphics::Alpha8);
    // Sets the coverage of the top left pixel alone. The neighbour is read below as uncovered.
    mask.createBitmapDataPointer()[0] = 255;
    const juce::Image tinted = WaveformVisualizer::toMaskImage(mask, juce::Colour(WaveformVisualizer::waveformColour));
    EXPECT_EQ(tinted.getPixelAt(0, 0).getARGB(), 0xFFFFDE6Fu);
    EXPECT_EQ(tinted.getPixelAt(1, 0).getAlpha(), 0);
}

TEST(WaveformVisualizer, AxisAndNarrowRange)
{
    WaveformVisualizer v;
    EXPECT_EQ(v.getVerticalRange(), (types::Range<float>{-1.0f, 1.0f}));
    EXPECT_EQ(v.getVerticalViewLimits(), (types::Range<float>{-2.0f, 2.0f}));
    // A range narrower than 0.001 is drawn as 0.001 wide around its middle.
    EXPECT_NEAR(WaveformVisualizer::rowOf(0.5f + 0.0005f, {0.5f, 0.5f}, 100), 0.0f, 1e-2);
    // Floats just above 0.5 are about 6e-8 apart, which is 0.006 rows when 100 rows show a width
    // of 0.001. That is why the tolerance is 1e-2.
    EXPECT_NEAR(WaveformVisualizer::rowOf(0.5f - 0.0005f, {0.5f, 0.5f}, 100), 100.0f, 1e-2);
    // The fallbacks passed here and below differ from the expected values, so a property that is
    // not set cannot pass by returning its fallback.
    EXPECT_TRUE(v.getBoolProperty(WaveformVisualizer::ShowZeroLine, false));
    EXPECT_TRUE(v.getBoolProperty(WaveformVisualizer::ShowIllegalRange, false));
    EXPECT_EQ(v.getIntProperty(WaveformVisualizer::SelectionGrid, -1), 0);
}

TEST(WaveformVisualizer, ViewSettingsRoundTripAndBadValues)
{
    WaveformVisualizer a;
    a.setProperty(WaveformVisualizer::SelectionGrid, 4, false);
    a.setProperty(WaveformVisualizer::ShowZeroLine, false, false);
    const std::string stored = a.storeViewSettings();
    EXPECT_NE(stored.find("WAVEFORM-VIEW-SETTINGS"), std::string::npos);
    EXPECT_NE(stored.find("SELECTION-GRID=\"4\""), std::string::npos);

    WaveformVisualizer b;
    // Two settings were changed but 3 are reported, so one left at its default counts too.
    EXPECT_EQ(b.restoreViewSettings(stored), 3);
    EXPECT_EQ(b.getIntProperty(WaveformVisualizer::SelectionGrid, -1), 4);
    EXPECT_FALSE(b.getBoolProperty(WaveformVisualizer::ShowZeroLine, true));

    WaveformVisualizer c;
    // The element name is right but neither value can be parsed, so nothing is applied and no
    // error is raised.
    EXPECT_EQ(c.restoreViewSettings("<WAVEFORM-VIEW-SETTINGS SELECTION-GRID=\"x\" SHOW-ZEROLINE=\"maybe\"/>"), 0);
    EXPECT_EQ(c.restoreViewSettings("<OTHER SELECTION-GRID=\"2\"/>"), 0);
    EXPECT_EQ(c.restoreViewSettings("not xml"), 0);
    // The same object went through all three bad inputs, so this also shows that the valid looking
    // 2 in the foreign element was not taken over.
    EXPECT_EQ(c.getIntProperty(WaveformVisualizer::SelectionGrid, -1), 0);
    EXPECT_TRUE(c.getBoolProperty(WaveformVisualizer::ShowZeroLine, false));
}

namespace
{
// An envelope of levels k = 0 .. 9 with minimum -k and maximum k (two channels,
// the second one negated).
std::shared_ptr<BaseEnvelopeReader> rampEnvelope()
{
    auto stream = std::make_shared<files::MemoryStream>();
    for (int k = 0; k < 10; ++k)
    {
        // A record holds minimum and maximum of the first channel, then of the second. For k = 3
        // that is -3, 3, 3, -3, so a mix-up of channels or of the two limits changes a sign.
        const float record[4] = {-float(k), float(k), float(k), -float(k)};
        stream->write(record, sizeof record);
    }
    // Writing leaves the position behind the last record, so the stream is rewound for the
    // decoder.
    stream->setPosition(0);
    return std::make_shared<EnvelopeDecoder>(stream, AudioFormat(2, 48000.0));
}
} // namespace

// A clip three times as long as its source range repeats the range's
// envelope from the clip's offset.
TEST(ClipEnvelopeReader, RepeatsTheSourceRangeFromTheOffset)
{
    WaveformVisualizer::ClipEnvelopeReader reader(rampEnvelope());
    // The end is exclusive: levels 2 to 6 repeat, five in all. Frame f reads level 2 + (1 + f) mod
    // 5, so frame 0 gives 3, frame 3 gives 6 and frame 4 wraps to 2.
    reader.loopBegin = 2;
    reader.loopEnd = 7;
    reader.offset = 1;
    EXPECT_EQ(reader.getNumOfSamplesPerEnvelopeLevel(), 480);
    EXPECT_EQ(reader.seek(0), 0);
    // Read in uneven pieces: 4, 7, 4 frames.
    std::vector<float> lows, highs;
    // The first piece stops right before the wrap, the second starts on it and wraps once more
    // inside, and the third continues from level 4. The position has to carry over between calls.
    for (int n : {4, 7, 4})
    {
        Signal32 low(2, n), high(2, n);
        ASSERT_TRUE(reader.readEnvelope(low, high));
        for (int i = 0; i < n; ++i)
        {
            lows.push_back(low.getReadPointer(0)[i]);
            highs.push_back(high.getReadPointer(1)[i]);
            EXPECT_EQ(high.getReadPointer(0)[i], -low.getReadPointer(0)[i]);
        }
    }
    const std::vector<float> expected = {3, 4, 5, 6, 2, 3, 4, 5, 6, 2, 3, 4, 5, 6, 2};
    ASSERT_EQ(lows.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ(lows[i], -expected[i]) << i;
        EXPECT_EQ(highs[i], -expected[i]) << i;
    }
    // Seeking lands inside the range from any frame, also before 0.
    reader.seek(-1);
    Signal32 low(2, 1), high(2, 1);
    ASSERT_TRUE(reader.readEnvelope(low, high));
    // Frame -1 and offset 1 add up to 0, the first level of the range, which is 2.
    EXPECT_EQ(low.getReadPointer(0)[0], -2.0f);
}

TEST(ClipEnvelopeReader, WithoutSourceSilenceAnd256)
{
    WaveformVisualizer::ClipEnvelopeReader reader(nullptr);
    EXPECT_EQ(reader.getNumOfSamplesPerEnvelopeLevel(), 256);
    // Filled with 0.7 beforehand, so the zeros below prove that the reader cleared both signals
    // even though it returns false.
    Signal32 low(2, 5, 0.7f), high(2, 5, 0.7f);
    EXPECT_FALSE(reader.readEnvelope(low, high));
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 5; ++i)
        {
            EXPECT_EQ(low.getReadPointer(c)[i], 0.0f);
            EXPECT_EQ(high.getReadPointer(c)[i], 0.0f);
        }
    // An empty range reads as silence instead of looping for ever.
    WaveformVisualizer::ClipEnvelopeReader empty(rampEnvelope());
    // No loop limits are set on this reader. Seeking must cope with that too, as there is no
    // remainder by a length of 0.
    empty.seek(3);
    Signal32 l(2, 4), h(2, 4);
    // With a source present an empty range still counts as a successful read, unlike the reader
    // without a source above.
    EXPECT_TRUE(empty.readEnvelope(l, h));
    EXPECT_EQ(l.getReadPointer(0)[3], 0.0f);
}
