// The spectrogram renderer against numpy's Hann spectrum, tone rows on the
// four frequency scales, palettes and levels, scale changes and snapshots.

#include "overlays/SpectrogramVisualizer.h"
#include "overlays/tests/support/VisualizerTestSupport.h"

#include "core/graphics/Palettes.h"
#include "dsp/restoration/TimeFrequencyGeometry.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace velk;
using namespace velk::audio;
using vistest::pixel;

namespace
{
// The window is sampled at half-sample offsets, which makes it symmetric, and divided by its sum,
// so a constant signal reads at its own level in bin 0. The script prints all bins of channel 0,
// then all of channel 1; the 1e-30 floor keeps the logarithm finite.
const char* hannJudge = R"(
import sys, numpy as np
path, C, start, R = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
x = np.fromfile(path, dtype='<f4').reshape(-1, C).T.astype(np.float64)
n = np.arange(R)
w = 0.5 - 0.5 * np.cos(2 * np.pi * (n + 0.5) / R)
w /= w.sum()
for c in range(C):
    X = np.fft.rfft(x[c, start:start + R] * w)
    for v in 20 * np.log10(np.maximum(np.abs(X), 1e-30)): print(v)
)";

// Column intensities: the long Hann and the short, centred Blackman spectrum
// each mapped from the decibel window onto 0..1, then their geometric mean.
const char* intensityJudge = R"(
import sys, numpy as np
path, C, start, R, S, lo, hi = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), float(sys.argv[6]), float(sys.argv[7])
x = np.fromfile(path, dtype='<f4').reshape(-1, C).T.astype(np.float64)
t = 2 * np.pi * (np.arange(R) + 0.5) / R
hann = 0.5 - 0.5 * np.cos(t)
ts = 2 * np.pi * (np.arange(S) + 0.5) / S
short = np.zeros(R)
short[(R - S) // 2:(R - S) // 2 + S] = 0.3635819 - 0.4891775 * np.cos(ts) + 0.1365995 * np.cos(2 * ts) - 0.0106411 * np.cos(3 * ts)
def level(w, b):
    X = np.fft.rfft(b * w / w.sum())
    return np.clip((20 * np.log10(np.maximum(np.abs(X), 1e-30)) - lo) / (hi - lo), 0, 1)
for c in range(C):
    b = x[c, start:start + R]
    v = level(hann, b) if S == R else np.sqrt(level(hann, b) * level(short, b))
    for e in v: print(e)
)";

// Runs from 0 to 765 and leaves alpha out. It orders levels correctly only on a palette that
// brightens steadily, so the tests that search for peaks select BlackToWhite first.
int brightness(uint32_t argb)
{
    return int((argb >> 16) & 0xff) + int((argb >> 8) & 0xff) + int(argb & 0xff);
}

class Spectrogram : public ::testing::Test
{
protected:
    // A fatal failure in SetUp keeps GoogleTest from running the test body, so the tests can use
    // the folder without checking it again.
    void SetUp() override
    {
        VELK_NEED_TOOLS("sox");
        ASSERT_TRUE(folder.valid());
    }
    // GoogleTest builds a new fixture object for each test, so tests do not share this folder
    // object even where they reuse a file name such as chirp.wav.
    testsupport::TemporaryFolder folder{"velk-spectrogram"};
};
} // namespace

TEST_F(Spectrogram, LongSpectrumMatchesNumpyHann)
{
    VELK_NEED(testsupport::havePythonModules("numpy"), "numpy");
    // Noise would differ from run to run; -R is sox's switch for repeatable random numbers.
    auto clip = vistest::soxClip(folder, "noise.wav", 48000, 2, "synth 2 pinknoise sine 3000 vol 0.5", "-R");
    ASSERT_NE(clip, nullptr);
    // numpy needs the same samples the reader delivers, so the file is rewritten as headerless
    // interleaved 32-bit floats, with -D turning dither off.
    ASSERT_TRUE(vistest::run("sox -D " + folder.file("noise.wav") + " -t f32 " + folder.file("noise.f32")));
    for (int R : {1024, 4096})
    {
        SCOPED_TRACE(R);
        // Not a multiple of either block length, so an analysis that read from a rounded position
        // would disagree with numpy. The longest block ends at 33333 + 4096 = 37429, well within
        // the two seconds.
        const long long start = 33333;
        Signal32 block(2, R);
        auto reader = clip->createAudioReader(0);
        reader->setPosition(start);
        reader->read(block);
        SpectrogramColumnAnalysis analysis(2, R, R, -120.0f, -20.0f);
        const Signal32 db = analysis.longSpectrumDecibels(block);
        const std::vector<double> expected = vistest::python(
            folder, hannJudge, folder.file("noise.f32") + " 2 " + std::to_string(start) + " " + std::to_string(R));
        // R / 2 + 1 bins for each of two channels: 1026 values for R = 1024 and 4098 for 4096. The
        // fatal check also protects the indexing below if the script printed too little.
        ASSERT_EQ(expected.size(), size_t(2 * (R / 2 + 1)));
        double worst = 0.0;
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k <= R / 2; ++k)
            {
                // Bins of one channel lie together: with R = 1024, channel 1, bin 3 is entry 513 +
                // 3 = 516.
                const double e = expected[size_t(c * (R / 2 + 1) + k)];
                // The comparison reaches down to -140 dB, below the -120 dB passed to the
                // constructor, so the long spectrum is expected in plain decibels, not limited to
                // that window.
                if (e > -140.0)
                    worst = std::max(worst, std::fabs(e - db.getReadPointer(c)[k]));
            }
        EXPECT_LE(worst, 0.1);
    }
}

// The fused per-bin loops (both windows, levels, mean) against numpy, on a
// span of levels where pink noise and a tone sit partly below, inside and
// above it: 0.1 dB of the 100 dB span is 0.001.
TEST_F(Spectrogram, ColumnIntensitiesMatchNumpy)
{
    // The expected value for each bin is the square root of the product of two levels, each
    // already clipped to 0..1, so a bin that is at or below the minimum in either spectrum comes
    // out as 0.
    VELK_NEED(testsupport::havePythonModules("numpy"), "numpy");
    auto clip = vistest::soxClip(folder, "mix.wav", 48000, 2, "synth 2 pinknoise sine 3000 vol 0.5", "-R");
    ASSERT_NE(clip, nullptr);
    ASSERT_TRUE(vistest::run("sox -D " + folder.file("mix.wav") + " -t f32 " + folder.file("mix.f32")));
    const long long start = 20001;
    const int R = 4096;
    Signal32 block(2, R);
    auto reader = clip->createAudioReader(0);
    reader->setPosition(start);
    reader->read(block);
    // S = R is the case where the judge uses the Hann level alone. The other lengths test the
    // centring of the short window: 1000 leaves 1548 zeros on each side, while the odd 517 leaves
    // 1789 before and 1790 after.
    for (int S : {R, 2048, 1000, 517})
    {
        SCOPED_TRACE(S);
        // The window is 100 dB wide, so -40 dB becomes (-40 + 90) / 100 = 0.5.
        SpectrogramColumnAnalysis analysis(2, R, S, -90.0f, 10.0f);
        Signal32 intensities;
        // The result signal is passed in empty; analyse gives it its size, which is checked before
        // any bin is read.
        analysis.analyse(block, intensities);
        ASSERT_EQ(intensities.getNumOfSamples(), R / 2 + 1);
        const std::vector<double> expected =
            vistest::python(folder, intensityJudge,
                            folder.file("mix.f32") + " 2 " + std::to_string(start) + " " + std::to_string(R) + " " +
                                std::to_string(S) + " -90 10");
        ASSERT_EQ(expected.size(), size_t(2 * (R / 2 + 1)));
        double worst = 0.0;
        int inside = 0;
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k <= R / 2; ++k)
            {
                const double e = expected[size_t(c * (R / 2 + 1) + k)];
                worst = std::max(worst, std::fabs(e - intensities.getReadPointer(c)[k]));
                // Adds 1 for each value clearly between the ends, over both channels: the limit
                // below is 1024 of 4098 values. Without it a result stuck at 0 or 1 on both sides
                // would pass.
                inside += e > 0.01 && e < 0.99;
            }
        EXPECT_LE(worst, 0.001);
        EXPECT_GT(inside, R / 4); // most bins between the ends, not only clamped ones
    }
}

// The brightest rows of a 1 kHz + 5 kHz two-tone lie at the rows each
// scale's own formula puts those frequencies at, over the default band.
TEST_F(Spectrogram, TwoToneRowsOnEveryScale)
{
    const std::string a = folder.file("a.wav"), b = folder.file("b.wav"), two = folder.file("two.wav");
    ASSERT_TRUE(vistest::run("sox -D -n -r 48000 -c 1 -e floating-point -b 32 " + a + " synth 1 sine 1000 vol 0.3"));
    ASSERT_TRUE(vistest::run("sox -D -n -r 48000 -c 1 -e floating-point -b 32 " + b + " synth 1 sine 5000 vol 0.3"));
    // When mixing, sox scales each of two inputs by one half by default, so each tone reaches 0.15
    // and the sum cannot clip.
    ASSERT_TRUE(vistest::run("sox -D -m " + a + " " + b + " -e floating-point -b 32 " + two));
    auto clip = vistest::openClip(two);
    ASSERT_NE(clip, nullptr);
    const int W = 40, h = 300;
    for (const auto& scale : vistest::scaleFormulas())
    {
        SCOPED_TRACE(scale.name);
        SpectrogramVisualizer v;
        v.setProperty(SpectrogramVisualizer::FrequencyScaleId, static_cast<FrequencyScale>(scale.scale), true);
        // Grey values rising with level let brightness stand for the level; the wide window from
        // -140 to 0 dB keeps the tone peaks from being cut off at white.
        v.setProperty(SpectrogramVisualizer::Palette, graphics::BlackToWhite, true);
        v.setProperty(SpectrogramVisualizer::MaximumLevel, 0.0f, true);
        v.setProperty(SpectrogramVisualizer::MinimumLevel, -140.0f, true);
        v.setSourceContent(clip);
        // With a 48 kHz source the default band ends at half the sample rate; without a source it
        // ends at 20 kHz, as a later test checks.
        const double low = scale.lowest, high = 24000.0;
        EXPECT_NEAR(v.getVerticalAxisRange().start, low, 1e-3);
        EXPECT_NEAR(v.getVerticalAxisRange().end, high, 0.5);
        graphics::BitmapImage bitmap(W, h, graphics::ARGB32);
        v.updateVisualization(&bitmap, {8000, 40000}, {h});
        // Rows count from the top, frequency from the bottom. On a linear scale from 0 to 24000
        // Hz, 5000 Hz gives 5000 / 24000 * 300 = 62.5, floored to 62, so row 299 - 62 = 237.
        auto yOf = [&](double f) { return h - 1 - int(std::floor(scale.fraction(f, low, high) * h)); };
        for (double f : {1000.0, 5000.0})
        {
            const int expected = yOf(f);
            for (int x = 2; x < W - 2; x += 5)
            {
                int best = -1, bestValue = -1;
                // Searching only 12 rows to each side keeps the other tone from being taken for
                // the peak, and the limits keep the search inside the bitmap.
                for (int y = std::max(expected - 12, 0); y <= std::min(expected + 12, h - 1); ++y)
                    if (brightness(pixel(bitmap, x, y)) > bestValue)
                    {
                        bestValue = brightness(pixel(bitmap, x, y));
                        best = y;
                    }
                // One row of tolerance allows for the tone falling between two bins or close to a
                // row boundary.
                EXPECT_LE(std::abs(best - expected), 1) << f << " Hz, column " << x;
                // A peak, not a plateau reaching the search window's ends.
                EXPECT_GT(bestValue, brightness(pixel(bitmap, x, std::max(expected - 12, 0))));
            }
        }
    }
}

TEST_F(Spectrogram, PaletteEndsAndGreyPalettes)
{
    auto silent = vistest::soxClip(folder, "silence.wav", 48000, 2, "trim 0 1");
    // Noise has energy in every bin (an exactly silent bin is -inf dB: the first colour).
    auto loud = vistest::soxClip(folder, "loud.wav", 48000, 2, "synth 1 whitenoise vol 0.9", "-R");
    ASSERT_NE(silent, nullptr);
    ASSERT_NE(loud, nullptr);
    const int W = 16, H = 60;
    struct Case
    {
        std::shared_ptr<AudioClip> clip;
        float minimum, maximum;
        int index; // expected table entry everywhere
    };
    // The second window, -400 to -399 dB, lies far below the noise in every bin, so each level is
    // clipped to 1 and takes the last of the 1024 entries. In the third the maximum becomes
    // -349.999 dB, which must give the same result and not a division by a negative span.
    const Case cases[] = {
        {silent, -120.0f, -20.0f, 0},
        {loud, -400.0f, -399.0f, 1023},
        {loud, -350.0f, -360.0f, 1023}, // a maximum below the minimum is the minimum + 0.001 dB
    };
    for (int palette = 0; palette <= 7; ++palette)
        for (const Case& c : cases)
        {
            SCOPED_TRACE(palette);
            SpectrogramVisualizer v;
            v.setProperty(SpectrogramVisualizer::Palette, static_cast<graphics::StockPalette>(palette), true);
            v.setProperty(SpectrogramVisualizer::MinimumLevel, c.minimum, true);
            v.setProperty(SpectrogramVisualizer::MaximumLevel, c.maximum, true);
            v.setSourceContent(c.clip);
            graphics::BitmapImage bitmap(W, H, graphics::ARGB32);
            // The two lanes of 30 rows fill the bitmap exactly, so every pixel can be compared
            // with the table.
            v.updateVisualization(&bitmap, {4000, 40000}, {H / 2, H / 2});
            const auto table = graphics::Palettes::createColorTable(static_cast<graphics::StockPalette>(palette));
            // Mismatches are counted and checked once, so a wrong palette gives one failure
            // instead of up to 960.
            int wrong = 0;
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x)
                    wrong += pixel(bitmap, x, y) != table[size_t(c.index)];
            EXPECT_EQ(wrong, 0) << "entry " << c.index;
        }
    // Palettes 6 and 7 are grey over the whole level range.
    for (auto palette : {graphics::WhiteToBlack, graphics::BlackToWhite})
    {
        SpectrogramVisualizer v;
        v.setProperty(SpectrogramVisualizer::Palette, palette, true);
        v.setSourceContent(loud);
        graphics::BitmapImage bitmap(W, H, graphics::ARGB32);
        v.updateVisualization(&bitmap, {0, 48000}, {H / 2, H / 2});
        // Collects the distinct grey values; a picture of a single grey would satisfy the check on
        // each pixel and show nothing about the range.
        std::set<int> levels;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
            {
                const uint32_t p = pixel(bitmap, x, y);
                const int r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
                EXPECT_TRUE(r == g && g == b) << std::hex << p;
                levels.insert(r);
            }
        EXPECT_GT(levels.size(), 5u); // really a range of greys
    }
}

// A bitmap one pixel wide shows one column at the range start.
TEST_F(Spectrogram, OnePixelWideIsTheColumnAtTheRangeStart)
{
    // The sweep makes the spectrum change with time, so a column taken from the middle of the
    // range would not match.
    auto clip = vistest::soxClip(folder, "chirp.wav", 48000, 1, "synth 2 sine 200-9000 vol 0.5");
    ASSERT_NE(clip, nullptr);
    SpectrogramVisualizer v;
    v.setProperty(SpectrogramVisualizer::TimeResolutionFactor, 1, true);
    v.setSourceContent(clip);
    // Both bitmaps get the same time range. Nine columns lie 30000 / 8 = 3750 samples apart, the
    // first of them exactly at the start, so it has to equal the single column.
    graphics::BitmapImage one(1, 100, graphics::ARGB32), wide(9, 100, graphics::ARGB32);
    v.updateVisualization(&one, {30000, 60000}, {100});
    v.updateVisualization(&wide, {30000, 60000}, {100});
    for (int y = 0; y < 100; ++y)
        EXPECT_EQ(pixel(one, 0, y), pixel(wide, 0, y)) << y;
}

// Every column of a bitmap whose width is no multiple of the renderer's
// batches lands in its place, and rows above the lanes keep what they held.
TEST_F(Spectrogram, ColumnsLandInPlaceAndRowsAboveLanesAreKept)
{
    auto clip = vistest::soxClip(folder, "chirp2.wav", 48000, 2, "synth 2 sine 200-9000 sine 300-12000 vol 0.5");
    ASSERT_NE(clip, nullptr);
    SpectrogramVisualizer v;
    v.setProperty(SpectrogramVisualizer::TimeResolutionFactor, 1, true);
    v.setSourceContent(clip);
    // The range ends at 20000 + 36 * 1000 = 56000, so column x stands for sample 20000 + 1000 * x
    // and the last column falls on the range end. That makes each column reproducible on its own
    // below.
    const int W = 37, H = 50, start = 20000, spacing = 1000;
    const uint32_t sentinel = 0x00123456;
    graphics::BitmapImage bitmap(W, H, graphics::ARGB32);
    auto* words = reinterpret_cast<uint32_t*>(bitmap.createBitmapDataPointer());
    std::fill(words, words + W * H, sentinel);
    // The pointer has to be given back before the renderer writes to the same bitmap.
    bitmap.releaseBitmapDataPointer();
    // Lanes of 20 and 10 rows sit at the bottom of the 50, which leaves rows 0 to 19 to keep the
    // sentinel.
    v.updateVisualization(&bitmap, {start, start + spacing * (W - 1)}, {20, 10});
    for (int y = 0; y < H - 30; ++y)
        for (int x = 0; x < W; ++x)
            ASSERT_EQ(pixel(bitmap, x, y), sentinel) << x << ", " << y;
    int changed = 0; // the chirps move: columns differ
    // If all columns looked alike, misplaced ones would go unnoticed, so the first and last must
    // differ in more than 4 of the 30 rows.
    for (int y = H - 30; y < H; ++y)
        changed += pixel(bitmap, 0, y) != pixel(bitmap, W - 1, y);
    EXPECT_GT(changed, 4);
    // Takes both ends of the bitmap and the columns around 16 and 32, where an error at a batch
    // boundary would show.
    for (int x : {0, 1, 15, 16, 17, 31, 32, 35, 36})
    {
        SCOPED_TRACE(x);
        graphics::BitmapImage one(1, H, graphics::ARGB32);
        // The length of 5000 has no influence, since a bitmap one pixel wide shows only the range
        // start.
        v.updateVisualization(&one, {start + spacing * x, start + spacing * x + 5000}, {20, 10});
        for (int y = H - 30; y < H; ++y)
            EXPECT_EQ(pixel(bitmap, x, y), pixel(one, 0, y)) << y;
    }
}

TEST(SpectrogramVisualizer, ScalesRangesAndStoredSettings)
{
    SpectrogramVisualizer v;
    // Without a source: 0 Hz to 20 kHz on the Mel scale.
    EXPECT_NEAR(v.getVerticalAxisRange().start, 0.0f, 1e-3);
    EXPECT_NEAR(v.getVerticalAxisRange().end, 20000.0f, 0.5f);
    // The vertical range is in scale units, here about 3817 mel for 20 kHz, while the axis range
    // above is in Hz.
    EXPECT_NEAR(v.getVerticalRange().end, 1127.0 * std::log(1.0 + 20000.0 / 700.0), 0.01);
    EXPECT_EQ(v.getVerticalViewLimits(), (types::Range<float>{0.0f, 0.0f}));

    // Linear to logarithmic keeps the band in Hz and lifts 0 Hz to 10 Hz.
    v.setProperty(SpectrogramVisualizer::FrequencyScaleId, FrequencyScale::Linear, true);
    // On the linear scale the units are Hz, so this is 0 to 8000 Hz.
    v.setVerticalRange({0.0f, 8000.0f});
    v.setProperty(SpectrogramVisualizer::FrequencyScaleId, FrequencyScale::Logarithmic, true);
    EXPECT_NEAR(v.getVerticalAxisRange().start, 10.0f, 1e-3);
    EXPECT_NEAR(v.getVerticalAxisRange().end, 8000.0f, 0.05f);
    EXPECT_NEAR(v.getVerticalRange().end, std::log10(8000.0), 1e-5);
    // The default view starts near 20 Hz, higher than the 10 Hz that a band carried over from 0 Hz
    // is lifted to.
    EXPECT_NEAR(v.getVerticalViewDefaultRange().start, std::log10(19.99999), 1e-6);

    // An unknown scale draws on the Mel scale, set directly or stored.
    v.setProperty(SpectrogramVisualizer::FrequencyScaleId, 7, true);
    EXPECT_EQ(v.getFrequencyScale(), 0);
    // 700 Hz gives 1 + 700 / 700 = 2, so the Mel formula reduces to 1127 * ln 2, about 781.
    EXPECT_NEAR(v.getFrequencyMapping()->forward(700.0), 1127.0 * std::log(2.0), 1e-6);
    SpectrogramVisualizer w;
    // Starting from Bark shows that the restored scale 9 really replaces the earlier one, since
    // the result is 0 and not 3.
    w.setProperty(SpectrogramVisualizer::FrequencyScaleId, FrequencyScale::Bark, true);
    EXPECT_EQ(w.restoreViewSettings("<SPECTRAL-VIEW-SETTINGS FREQUENCY-SCALE=\"9\" BLOCKSIZE=\"1000\" "
                                    "PALETTE=\"12\" MINIMUMLEVEL=\"-90\" TIMERESOLUTIONFACTOR=\"3\"/>"),
              2);
    EXPECT_EQ(w.getFrequencyScale(), 0);
    // Of the five attributes only the level of -90 reads back as written. The fallback arguments
    // differ from the expected values, so a property that is absent would fail the check.
    EXPECT_EQ(w.getIntProperty(SpectrogramVisualizer::BlockSize, 0), 4096);
    EXPECT_EQ(w.getIntProperty(SpectrogramVisualizer::Palette, -1), 0);
    EXPECT_FLOAT_EQ(w.getFloatProperty(SpectrogramVisualizer::MinimumLevel, 0.0f), -90.0f);
    EXPECT_EQ(w.getIntProperty(SpectrogramVisualizer::TimeResolutionFactor, 0), 2);

    SpectrogramVisualizer x;
    x.setProperty(SpectrogramVisualizer::BlockSize, 1024, true);
    x.setProperty(SpectrogramVisualizer::FrequencyScaleId, FrequencyScale::Bark, true);
    SpectrogramVisualizer y;
    // Only two properties were set, yet six are restored: the stored text also carries settings
    // left at their defaults.
    EXPECT_EQ(y.restoreViewSettings(x.storeViewSettings()), 6);
    EXPECT_EQ(y.getIntProperty(SpectrogramVisualizer::BlockSize, 0), 1024);
    EXPECT_EQ(y.getFrequencyScale(), 3);
}

// A render job keeps the settings, range and mapping of the moment it was
// made, whatever the visualizer does afterwards.
TEST_F(Spectrogram, RenderJobWorksFromItsSnapshot)
{
    auto clip = vistest::soxClip(folder, "chirp.wav", 48000, 2, "synth 1 sine 300-12000 vol 0.5");
    ASSERT_NE(clip, nullptr);
    SpectrogramVisualizer v;
    v.setSourceContent(clip);
    graphics::BitmapImage before(20, 80, graphics::ARGB32), later(20, 80, graphics::ARGB32);
    v.updateVisualization(&before, {0, 48000}, {40, 40});
    auto job = v.createRenderJob();
    // A weak pointer watches the mapping without keeping it alive, so it shows who still owns it.
    const std::weak_ptr<const BaseValueMapping> oldMapping = v.getFrequencyMapping();
    // Changing the scale gives the visualizer a new mapping, which leaves the job as the owner of
    // the old one.
    v.setProperty(SpectrogramVisualizer::FrequencyScaleId, FrequencyScale::Linear, true);
    v.setProperty(SpectrogramVisualizer::Palette, graphics::Fire, true);
    // Scale, palette and range all change before the job runs, so a value read late from the
    // visualizer would alter the picture.
    v.setVerticalRange({100.0f, 200.0f});
    EXPECT_FALSE(oldMapping.expired()); // the job holds its mapping
    ASSERT_TRUE(job->render(&later, {0, 48000}, {40, 40}, nullptr));
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 20; ++x)
            ASSERT_EQ(pixel(later, x, y), pixel(before, x, y)) << x << "," << y;
    job.reset();
    // Once the job is gone nothing holds the old mapping, so neither the visualizer nor its cache
    // of anything else may keep a reference.
    EXPECT_TRUE(oldMapping.expired());
}

// Lane 0 (the top lane) shows channel 0; each lane has its own height.
TEST_F(Spectrogram, LanesFollowChannelOrder)
{
    auto clip = vistest::soxClip(folder, "pair.wav", 48000, 2, "synth 1 sine 1000 sine 5000 vol 0.3");
    ASSERT_NE(clip, nullptr);
    SpectrogramVisualizer v;
    v.setProperty(SpectrogramVisualizer::FrequencyScaleId, FrequencyScale::Linear, true);
    v.setProperty(SpectrogramVisualizer::Palette, graphics::BlackToWhite, true);
    v.setSourceContent(clip);
    // Different heights reveal a lane drawn with the other's height or offset.
    const int heights[2] = {120, 80};
    graphics::BitmapImage bitmap(10, heights[0] + heights[1], graphics::ARGB32);
    v.updateVisualization(&bitmap, {4000, 40000}, {heights[0], heights[1]});
    const int x = 5;
    const double tones[2] = {1000.0, 5000.0};
    int top = 0;
    for (int lane = 0; lane < 2; ++lane)
    {
        const int h = heights[lane];
        int best = 0;
        for (int y = 0; y < h; ++y)
            if (brightness(pixel(bitmap, x, top + y)) > brightness(pixel(bitmap, x, top + best)))
                best = y;
        // Channel 0: 1000 / 24000 * 120 = 5, so row 119 - 5 = 114. Channel 1: 5000 / 24000 * 80 =
        // 16.67, floored to 16, so row 63 of its lane and row 183 of the bitmap. With the channels
        // swapped, the top lane would peak 20 rows higher.
        const int expected = h - 1 - int(std::floor(tones[lane] / 24000.0 * h));
        EXPECT_LE(std::abs(best - expected), 1) << "lane " << lane;
        top += h;
    }
}

// Powers below the smallest normal float (silence, subnormal levels) and NaN
// read as -inf dB and draw in the first colour; a normal level keeps its
// value (a constant block: its DC bin at the level of the constant).
TEST(SpectrogramColumnAnalysis, LevelsBelowTheNormalFloatsAndNaNReadAsSilence)
{
    const int R = 256;
    struct Case
    {
        float sample;
        bool silent;
    };
    // The power decides, not the sample: 1e-25 is a normal float but its square, 1e-50, is far
    // below the smallest normal one, about 1.2e-38. The square of 1e-15 is 1e-30, still normal,
    // and reads as -300 dB.
    for (const Case& c : {Case{0.0f, true}, Case{1e-25f, true}, Case{std::nanf(""), true}, Case{1e-15f, false},
                          Case{0.5f, false}})
    {
        SCOPED_TRACE(c.sample);
        Signal32 block(1, R, c.sample);
        // The minimum of -400 dB leaves room for the quietest audible case: -300 dB maps to (-300
        // + 400) / 400 = 0.25, clearly above the 0 expected for silence.
        SpectrogramColumnAnalysis analysis(1, R, R / 2, -400.0f, 0.0f);
        const Signal32 db = analysis.longSpectrumDecibels(block);
        Signal32 intensities;
        analysis.analyse(block, intensities);
        if (c.silent)
        {
            // Infinities of the same sign compare equal, so an exact check works here, and a NaN
            // that got through would fail it.
            EXPECT_EQ(db.getReadPointer(0)[0], -INFINITY);
            EXPECT_EQ(intensities.getReadPointer(0)[0], 0.0f);
        }
        else
        {
            // The window is normalised by its sum, so bin 0 of a constant block has the constant's
            // own level: 0.5 gives about -6.02 dB.
            EXPECT_NEAR(db.getReadPointer(0)[0], 20.0 * std::log10(double(c.sample)), 1e-3);
            EXPECT_GT(intensities.getReadPointer(0)[0], 0.0f);
        }
    }
}
