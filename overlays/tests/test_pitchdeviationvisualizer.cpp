// The pitch-deviation renderer and curve estimate on tones of known
// deviation made with sox.

#include "overlays/PitchDeviationVisualizer.h"
#include "overlays/tests/support/VisualizerTestSupport.h"

#include "core/graphics/Palettes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

using namespace velk;
using namespace velk::audio;
using vistest::pixel;

namespace
{
class PitchDeviation : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VELK_NEED_TOOLS("sox");
        ASSERT_TRUE(folder.valid());
    }
    // A 44.1 kHz harmonic tone `cents` off A = 440 Hz.
    std::shared_ptr<AudioClip> tone(double cents, int channels = 1, double seconds = 2.0)
    {
        const double f = 440.0 * std::pow(2.0, cents / 1200.0);
        char effects[128];
        std::snprintf(effects, sizeof effects, "synth %g sawtooth %.6f vol 0.5", seconds, f);
        return vistest::soxClip(folder, "tone.wav", 44100, channels, effects);
    }
    testsupport::TemporaryFolder folder{"velk-pitch"};
};

// Palette index of a pixel (the largest index of that colour).
int paletteIndex(const std::vector<uint32_t>& table, uint32_t argb)
{
    for (int i = int(table.size()) - 1; i >= 0; --i)
        if (table[size_t(i)] == argb)
            return i;
    return -1;
}
} // namespace

TEST(PitchDeviationVisualizer, FrameSizes)
{
    const std::pair<double, int> table[] = {{8000, 512},    {9600, 512},    {16000, 1024},  {22050, 2048},
                                            {32000, 2048},  {44100, 4096},  {48000, 4096},  {88200, 8192},
                                            {96000, 8192},  {176400, 16384}, {192000, 16384}};
    for (auto [rate, size] : table)
        EXPECT_EQ(PitchDeviationVisualizer::frameSizeFor(rate), size) << rate;
    EXPECT_EQ(PitchDeviationVisualizer::frameSizeFor(0.0), 0);
}

TEST_F(PitchDeviation, TwentyCentsSharpShowsAtTwentyCents)
{
    auto clip = tone(20.0);
    ASSERT_NE(clip, nullptr);
    PitchDeviationVisualizer v;
    v.setSourceContent(clip);
    EXPECT_EQ(v.getFrameSize(), 4096);

    // The profile of one frame: its strongest row.
    PitchDeviationVisualizer::DeviationEstimator estimator;
    const int rows = 200;
    estimator.initialize(1, rows, 4096, {-100.0f, 100.0f}, 44100.0, 440.0f);
    EXPECT_EQ(estimator.getSmoothingLength(), 100);
    Signal32 block(1, 4096);
    auto reader = clip->createAudioReader(0);
    reader->setPosition(30000);
    reader->read(block);
    const Signal32 profile = estimator.get(block);
    int best = 0;
    for (int r = 0; r < rows; ++r)
        if (profile.getReadPointer(0)[r] > profile.getReadPointer(0)[best])
            best = r;
    EXPECT_NEAR(-100.0 + 200.0 * best / rows, 20.0, 2.0);

    // The rendering: in every column the strongest rows lie within 2 cents
    // of +20 (lane of 200 rows over -100 .. +100: one row per cent).
    const int W = 30, h = 200;
    graphics::BitmapImage bitmap(W, h, graphics::ARGB32);
    v.updateVisualization(&bitmap, {10000, 70000}, {h});
    const auto table = graphics::Palettes::createColorTable(graphics::Standard);
    for (int x = 0; x < W; ++x)
    {
        int top = -1, centreSum = 0, count = 0;
        for (int y = 0; y < h; ++y)
            top = std::max(top, paletteIndex(table, pixel(bitmap, x, y)));
        ASSERT_GT(top, 900) << x;
        for (int y = 0; y < h; ++y)
            if (paletteIndex(table, pixel(bitmap, x, y)) == top)
            {
                const double cents = -100.0 + 200.0 * (h - 1 - y + 0.5) / h;
                // Only the peak near the tone's deviation (another lies a semitone away).
                if (std::fabs(cents - 20.0) < 50.0)
                {
                    centreSum += int(std::lround(cents));
                    ++count;
                }
            }
        ASSERT_GT(count, 0) << x;
        EXPECT_NEAR(double(centreSum) / count, 20.0, 2.0) << "column " << x;
    }
}

TEST_F(PitchDeviation, CurveOfOneSecondHas173ValuesAtPointTwo)
{
    auto clip = tone(20.0, 2, 1.5);
    ASSERT_NE(clip, nullptr);
    PitchDeviationVisualizer v;
    v.setSourceContent(clip);
    const Signal32 curve = v.estimateDeviationCurve(0, 44100);
    ASSERT_EQ(curve.getNumOfChannels(), 1);
    ASSERT_EQ(curve.getNumOfSamples(), 173);
    for (int i = 0; i < 173; ++i)
        EXPECT_NEAR(curve.getReadPointer(0)[i], 0.2, 0.02) << i;
}

// Steady tones over five octaves, bare sines and harmonic ones, read within
// 2 cents of their deviation from the grid in every value of their curve
// past the first half frame.
// A sine's period multiples that fall on other notes' lags (the fifth 2
// cents off, the major third 14, the seventh harmonic 31) must not pull it.
TEST_F(PitchDeviation, SteadyTonesReadWithinTwoCents)
{
    struct Case
    {
        const char* wave;
        double hz;
        int rate;
    };
    const Case cases[] = {
        {"sine", 110.0, 44100},     {"sine", 220.0, 44100},    {"sine", 440.0, 44100},
        {"sine", 445.0, 44100},     {"sine", 880.0, 44100},    {"sine", 1760.0, 44100},
        {"sine", 440.0, 48000},     {"sine", 311.5, 48000},    {"sawtooth", 220.0, 44100},
        {"sawtooth", 445.0, 48000}, {"square", 659.0, 44100},  {"triangle", 130.0, 48000},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.wave) + " " + std::to_string(c.hz) + " Hz at " + std::to_string(c.rate));
        char effects[96];
        std::snprintf(effects, sizeof effects, "synth 2 %s %.4f vol 0.5", c.wave, c.hz);
        auto clip = vistest::soxClip(folder, "steady.wav", c.rate, 1, effects);
        ASSERT_NE(clip, nullptr);
        PitchDeviationVisualizer v;
        v.setSourceContent(clip);
        const double cents = 1200.0 * std::log2(c.hz / 440.0);
        const double expected = cents - 100.0 * std::nearbyint(cents / 100.0);
        const Signal32 curve = v.estimateDeviationCurve(c.rate / 4, c.rate * 7 / 4);
        ASSERT_GT(curve.getNumOfSamples(), 100);
        // The first half frame's values see the silence the estimate puts
        // before the range start.
        double worst = 0.0;
        for (int i = v.getFrameSize() / 2 / 256; i < curve.getNumOfSamples(); ++i)
            worst = std::max(worst, std::fabs(100.0 * curve.getReadPointer(0)[i] - expected));
        EXPECT_LE(worst, 2.0) << "expected " << expected << " cents";
    }
}

// Below 75 cents of span there is no smoothing: each column's strongest row
// gets the last colour. A lane of height 0 draws nothing.
TEST_F(PitchDeviation, NarrowSpanAndEmptyLane)
{
    auto clip = tone(-10.0, 2);
    ASSERT_NE(clip, nullptr);
    PitchDeviationVisualizer v;
    v.setSourceContent(clip);
    v.setVerticalRange({-30.0f, 30.0f});
    const auto table = graphics::Palettes::createColorTable(graphics::Standard);
    const int W = 8, h = 60;
    graphics::BitmapImage bitmap(W, h, graphics::ARGB32);
    v.updateVisualization(&bitmap, {20000, 40000}, {0, h});
    for (int x = 0; x < W; ++x)
    {
        int best = -1, bestRow = -1;
        for (int y = 0; y < h; ++y)
        {
            const int k = paletteIndex(table, pixel(bitmap, x, y));
            if (k > best)
            {
                best = k;
                bestRow = y;
            }
        }
        EXPECT_EQ(best, 1023);
        EXPECT_NEAR(-30.0 + 60.0 * (h - 1 - bestRow + 0.5) / h, -10.0, 3.0);
    }

    PitchDeviationVisualizer::DeviationEstimator e;
    e.initialize(1, 300, 4096, {-37.5f, 37.5f}, 44100.0, 440.0f);
    EXPECT_EQ(e.getSmoothingLength(), 400);
    e.initialize(1, 300, 4096, {-30.0f, 30.0f}, 44100.0, 440.0f);
    EXPECT_EQ(e.getSmoothingLength(), 0);
}

TEST_F(PitchDeviation, SameSourceKeepsTheZoomAndStoredTuning)
{
    auto a = tone(0.0);
    ASSERT_NE(a, nullptr);
    PitchDeviationVisualizer v;
    v.setSourceContent(a);
    v.setVerticalRange({-40.0f, 60.0f});
    v.setSourceContent(a);
    EXPECT_EQ(v.getVerticalRange(), (types::Range<float>{-40.0f, 60.0f}));
    auto b = vistest::soxClip(folder, "other.wav", 48000, 1, "synth 0.5 sine 300");
    v.setSourceContent(b);
    EXPECT_EQ(v.getVerticalRange(), (types::Range<float>{-100.0f, 100.0f}));
    EXPECT_EQ(v.getFrameSize(), 4096);
    EXPECT_EQ(v.getVerticalViewLimits(), (types::Range<float>{-200.0f, 200.0f}));

    EXPECT_EQ(v.restoreViewSettings("<PITCHDEVIATION-VIEW-SETTINGS TUNING=\"432\"/>"), 1);
    EXPECT_FLOAT_EQ(v.getFloatProperty(PitchDeviationVisualizer::Tuning, 0.0f), 432.0f);
    EXPECT_EQ(v.restoreViewSettings("<PITCHDEVIATION-VIEW-SETTINGS TUNING=\"-5\"/>"), 0);
    EXPECT_EQ(v.restoreViewSettings("<PITCHDEVIATION-VIEW-SETTINGS TUNING=\"nan\"/>"), 0);
}

// Digital silence draws the first colour and its curve follows its prediction.
TEST_F(PitchDeviation, SilenceDrawsTheFirstColour)
{
    auto clip = vistest::soxClip(folder, "silence.wav", 44100, 1, "trim 0 1");
    ASSERT_NE(clip, nullptr);
    PitchDeviationVisualizer v;
    v.setSourceContent(clip);
    graphics::BitmapImage bitmap(4, 50, graphics::ARGB32);
    v.updateVisualization(&bitmap, {0, 44100}, {50});
    const auto table = graphics::Palettes::createColorTable(graphics::Standard);
    for (int y = 0; y < 50; ++y)
        EXPECT_EQ(pixel(bitmap, 2, y), table[0]);
    const Signal32 curve = v.estimateDeviationCurve(0, 10000);
    ASSERT_EQ(curve.getNumOfSamples(), (10000 + 255) / 256);
    for (int i = 0; i < curve.getNumOfSamples(); ++i)
        EXPECT_TRUE(std::isfinite(curve.getReadPointer(0)[i]));
}

// A bitmap one pixel wide shows one column, the one at the range start, on a
// tone whose pitch glides so that the columns of the range differ.
TEST_F(PitchDeviation, OnePixelWideIsTheColumnAtTheRangeStart)
{
    auto clip = vistest::soxClip(folder, "glide.wav", 44100, 1, "synth 3 sawtooth 430-452 vol 0.5");
    ASSERT_NE(clip, nullptr);
    PitchDeviationVisualizer v;
    v.setSourceContent(clip);
    v.setVerticalRange({-50.0f, 50.0f});
    const int h = 80;
    graphics::BitmapImage one(1, h, graphics::ARGB32), wide(9, h, graphics::ARGB32);
    v.updateVisualization(&one, {30000, 110000}, {h});
    v.updateVisualization(&wide, {30000, 110000}, {h});
    int differing = 0;
    for (int y = 0; y < h; ++y)
    {
        EXPECT_EQ(pixel(one, 0, y), pixel(wide, 0, y)) << y;
        differing += pixel(wide, 0, y) != pixel(wide, 8, y);
    }
    EXPECT_GT(differing, 4) << "the glide moves between the first and the last column";
}
