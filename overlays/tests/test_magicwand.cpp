// The magic wand's growth: the same outline as the plain growth that keeps
// every column, on tones, a chirp, noise with a hole and clicks at the clip's
// ends, also when only a few frames keep their bits; the outline's form, the
// seed's snap, the tolerance, progress, cancellation and the memory it keeps.

#include "overlays/MagicWand.h"
#include "overlays/SpectrogramVisualizer.h"
#include "overlays/tests/support/MagicWandTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

using namespace velk;
using namespace velk::audio;

namespace
{
constexpr double rate = 8000.0;
constexpr int length = 20000; // 2.5 s

float dbFactor(float db)
{
    return std::pow(10.0f, db / 20.0f);
}

Signal32 generate(const std::function<float(int)>& sample, int n = length)
{
    Signal32 s(1, n, 0.0f);
    for (int k = 0; k < n; ++k)
        s.getWritePointer(0)[k] = sample(k);
    return s;
}

Signal32 tone(float hz, float amplitude = 0.5f, float decayDbPerSecond = 0.0f)
{
    return generate([=](int k) {
        const double t = k / rate;
        return float(amplitude * std::pow(10.0, -decayDbPerSecond * t / 20.0) *
                     std::sin(2.0 * std::numbers::pi * hz * t));
    });
}

Signal32 chirp()
{
    return generate([](int k) {
        const double t = k / rate, T = length / rate;
        return float(0.4 * std::sin(2.0 * std::numbers::pi * (300.0 * t + (3000.0 - 300.0) * t * t / (2.0 * T))));
    });
}

// Low and high noise; the low band is silent from 0.9 s to 1.4 s.
Signal32 noiseWithHole()
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> u(-0.5f, 0.5f);
    float state = 0.0f;
    return generate([&](int k) {
        const float white = u(random);
        state += 0.08f * (white - state);
        const float low = k > 7200 && k < 11200 ? 0.0f : 4.0f * state;
        return low + 0.2f * (white - state);
    });
}

Signal32 clicksAtEnds()
{
    std::mt19937 random(3);
    std::uniform_real_distribution<float> u(-1e-3f, 1e-3f);
    return generate([&](int k) { return k == 0 || k == length - 1 ? 0.9f : u(random); });
}

struct Wand
{
    explicit Wand(const Signal32& samples, FrequencyScale scale = FrequencyScale::Linear, int blockSize = 256)
        : clip(cliptest::makeClip(samples, rate))
    {
        spectrogram.setSourceContent(clip);
        spectrogram.setProperty(SpectrogramVisualizer::FrequencyScaleId, scale, false);
        spectrogram.setProperty(SpectrogramVisualizer::BlockSize, blockSize, true);
        spectrogram.setVerticalRange(spectrogram.getVerticalViewDefaultRange());
    }
    MagicWandRequest request(long long time, float hz, float toleranceDb) const
    {
        MagicWandRequest q;
        q.time = time;
        q.frequency = hz;
        q.range = {0, clip->getLength()};
        q.tolerance = dbFactor(toleranceDb);
        return q;
    }
    std::shared_ptr<AudioClip> clip;
    SpectrogramVisualizer spectrogram;
};

std::string describe(const TimeFrequencyGeometry& g)
{
    return "time " + std::to_string(g.getEarliestTime()) + ".." + std::to_string(g.getLatestTime()) + " Hz " +
           std::to_string(g.getLowestFrequency()) + ".." + std::to_string(g.getHighestFrequency()) + " vertices " +
           std::to_string(g.getPolygons().empty() ? 0 : g.getPolygons().front().outer().size());
}
} // namespace

TEST(MagicWandGrowth, EqualsThePlainGrowthOnEveryFixture)
{
    struct Case
    {
        const char* name;
        Signal32 (*make)();
        long long time;
        float hz;
        float db;
        FrequencyScale scale;
    };
    const Case cases[] = {
        {"tone", [] { return tone(1000.0f); }, 9000, 1000.0f, 6.0f, FrequencyScale::Linear},
        {"tone mel", [] { return tone(1000.0f); }, 9000, 1000.0f, 3.0f, FrequencyScale::Mel},
        {"fading tone", [] { return tone(700.0f, 0.5f, 8.0f); }, 10000, 700.0f, 4.0f, FrequencyScale::Logarithmic},
        {"chirp", chirp, 10000, 1650.0f, 6.0f, FrequencyScale::Linear},
        {"chirp bark", chirp, 4000, 900.0f, 9.0f, FrequencyScale::Bark},
        {"noise with hole, low", noiseWithHole, 4000, 150.0f, 9.0f, FrequencyScale::Linear},
        {"noise with hole, high", noiseWithHole, 12000, 3000.0f, 12.0f, FrequencyScale::Mel},
        {"click at the start", clicksAtEnds, 0, 2000.0f, 6.0f, FrequencyScale::Linear},
        {"click at the end", clicksAtEnds, length, 2000.0f, 6.0f, FrequencyScale::Linear},
        {"click off the hop", clicksAtEnds, length - 37, 500.0f, 20.0f, FrequencyScale::Mel},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Wand wand(c.make(), c.scale);
        const MagicWandRequest q = wand.request(c.time, c.hz, c.db);
        const MagicWandSource source = wand.spectrogram.getMagicWandSource();
        TimeFrequencyGeometry plain;
        ASSERT_TRUE(wandtest::plainMagicWand(source, q, plain));
        ASSERT_FALSE(plain.isEmpty());
        for (int hot : {4096, 5, 4})
        {
            SCOPED_TRACE(hot);
            TimeFrequencyGeometry grown;
            MagicWandStatistics stats;
            ASSERT_TRUE(growMagicWandRegion(source, q, grown, nullptr, {}, &stats, hot));
            EXPECT_TRUE(grown == plain) << "grown " << describe(grown) << "\nplain " << describe(plain);
            if (hot == 4096)
            {
                EXPECT_EQ(stats.framesReread, 0);
            }
        }
        // The visualizer's own call gives the same outline.
        TimeFrequencyGeometry viaVisualizer;
        wand.spectrogram.getMagicWandGeometry(q.channel, q.time, q.frequency, q.range, q.tolerance, viaVisualizer);
        EXPECT_TRUE(viaVisualizer == plain);
    }
}

TEST(MagicWandGrowth, FramesPutAsideAreReadAgainWhenTheRegionComesBack)
{
    // Noise with a hole makes the region wind back over frames it left.
    Wand wand(noiseWithHole());
    const MagicWandRequest q = wand.request(4000, 150.0f, 9.0f);
    TimeFrequencyGeometry grown, plain;
    MagicWandStatistics stats;
    size_t columns = 0;
    ASSERT_TRUE(wandtest::plainMagicWand(wand.spectrogram.getMagicWandSource(), q, plain, &columns));
    ASSERT_TRUE(growMagicWandRegion(wand.spectrogram.getMagicWandSource(), q, grown, nullptr, {}, &stats, 4));
    EXPECT_GT(stats.framesReread, 0);
    EXPECT_EQ(stats.framesRead - stats.framesReread, static_cast<long long>(columns));
    EXPECT_TRUE(grown == plain);
}

TEST(MagicWandGrowth, ASteadyToneIsSelectedOnItsRowsOverTheWholeRange)
{
    Wand wand(tone(1000.0f));
    const int N = 256, hop = 64;
    const double bin = rate / N;
    const MagicWandRequest q = wand.request(9000, 1000.0f, 6.0f);
    TimeFrequencyGeometry g;
    float lastShare = -1.0f;
    bool monotonic = true;
    ASSERT_TRUE(growMagicWandRegion(wand.spectrogram.getMagicWandSource(), q, g, nullptr, [&](float share) {
        monotonic = monotonic && share > lastShare;
        lastShare = share;
    }));
    EXPECT_TRUE(monotonic);
    EXPECT_FLOAT_EQ(lastShare, 1.0f);
    // The frame limits truncate toward zero: the region's centres reach
    // within one hop of the range's ends, the end vertices N / 8 further.
    const long long first = 9000 + ((0 - 9000) / hop) * hop, last = 9000 + ((length - 9000) / hop) * hop;
    EXPECT_EQ(g.getEarliestTime(), first - N / 8);
    EXPECT_EQ(g.getLatestTime(), last + N / 8);
    EXPECT_LT(first, hop);
    EXPECT_GT(last, length - hop);
    // Around the tone's rows: within the Hann main lobe plus a bin of margin.
    EXPECT_GT(g.getLowestFrequency(), 1000.0 - 4 * bin);
    EXPECT_LT(g.getLowestFrequency(), 1000.0 - bin);
    EXPECT_LT(g.getHighestFrequency(), 1000.0 + 4 * bin);
    EXPECT_GT(g.getHighestFrequency(), 1000.0 + bin);
}

TEST(MagicWandGrowth, OutlineVerticesAndTheSeedSnap)
{
    Wand wand(tone(1000.0f));
    const MagicWandSource source = wand.spectrogram.getMagicWandSource();
    MagicWandColumns columns(source, 0);
    ASSERT_TRUE(columns.isValid());
    const double rowHz = rate / 2 / MagicWandColumns::rows, bin = rate / 256;
    const int toneRow = columns.rowOf(1000.0f);

    // The seed snaps to the loudest of the rows three below to two above:
    // clicks up to three rows below or two above the tone give its region.
    TimeFrequencyGeometry onTone;
    ASSERT_TRUE(growMagicWandRegion(source, wand.request(9000, 1000.0f, 6.0f), onTone));
    for (int offset : {-3, -1, 2})
    {
        SCOPED_TRACE(offset);
        TimeFrequencyGeometry g;
        const float hz = float(columns.rowFrequency(toneRow + offset + 0.5));
        ASSERT_TRUE(growMagicWandRegion(source, wand.request(9000, hz, 6.0f), g));
        EXPECT_TRUE(g == onTone);
    }
    TimeFrequencyGeometry away;
    const float awayHz = float(columns.rowFrequency(toneRow + 12.5));
    ASSERT_TRUE(growMagicWandRegion(source, wand.request(9000, awayHz, 6.0f), away));
    EXPECT_FALSE(away == onTone);

    // A factor below 1 accepts nothing: a thin shape over frame 0's peak row,
    // one bin above and below it at the click and flat at the ends.
    TimeFrequencyGeometry thin;
    MagicWandRequest q = wand.request(9000, 1000.0f, 0.0f);
    q.tolerance = 0.5f;
    ASSERT_TRUE(growMagicWandRegion(source, q, thin));
    EXPECT_EQ(thin.getEarliestTime(), 9000 - 32);
    EXPECT_EQ(thin.getLatestTime(), 9000 + 32);
    const float peakHz = thin.getLowestFrequency() + float(bin);
    EXPECT_NEAR(thin.getHighestFrequency() - float(bin), peakHz, 1e-3);
    EXPECT_NEAR(peakHz, 1000.0, 3 * rowHz);
    ASSERT_EQ(thin.getPolygons().size(), 1u);
    for (const auto& p : thin.getPolygons().front().outer())
    {
        const double x = p.get<0>(), y = p.get<1>();
        if (x == 9000.0)
        {
            EXPECT_NEAR(std::abs(y - peakHz), bin, 1e-3);
        }
        else
        {
            EXPECT_NEAR(y, peakHz, 1e-3) << "at the ends the outline stays on the row";
        }
    }
}

TEST(MagicWandGrowth, RowZeroIsReachedOnlyAsTheSeed)
{
    // Silence: every row is as loud as the seed, so the region fills the
    // clip, but the growth never steps down onto row 0.
    Wand wand(generate([](int) { return 0.0f; }));
    const double bin = rate / 256, rowHz = rate / 2 / MagicWandColumns::rows;
    const MagicWandSource source = wand.spectrogram.getMagicWandSource();
    TimeFrequencyGeometry g;
    ASSERT_TRUE(growMagicWandRegion(source, wand.request(5000, 1000.0f, 1.0f), g));
    EXPECT_FLOAT_EQ(g.getLowestFrequency(), float(0.0 - bin)) << "row 0's lower edge, one bin below";
    EXPECT_FLOAT_EQ(g.getHighestFrequency(), float(rate / 2 + bin));
    // A seed on row 0 takes it.
    TimeFrequencyGeometry seeded;
    ASSERT_TRUE(growMagicWandRegion(source, wand.request(5000, 0.0f, 1.0f), seeded));
    EXPECT_FLOAT_EQ(seeded.getLowestFrequency(), float(-rowHz - bin));
}

TEST(MagicWandGrowth, TheToleranceBoundsHowFarAFadingToneIsFollowed)
{
    // A tone fading by 10 dB/s: on its quiet side the region ends where the
    // level has fallen by the tolerance (magnitudes: 10^(dB / 20)).
    const float decay = 10.0f;
    Wand wand(tone(1000.0f, 0.5f, decay));
    const long long click = 4000;
    long long previous = 0;
    for (float db : {2.0f, 4.0f, 8.0f})
    {
        SCOPED_TRACE(db);
        TimeFrequencyGeometry g;
        ASSERT_TRUE(growMagicWandRegion(wand.spectrogram.getMagicWandSource(), wand.request(click, 1000.0f, db), g));
        const double reach = double(g.getLatestTime() - 32 - click) / rate;
        EXPECT_NEAR(reach, db / decay, 0.03) << describe(g);
        EXPECT_GT(g.getLatestTime(), previous);
        previous = g.getLatestTime();
    }
}

TEST(MagicWandGrowth, CancellingStopsEarlyAndLeavesTheGeometry)
{
    Wand wand(tone(1000.0f));
    TimeFrequencyGeometry g;
    g.startPath(1, 100.0f);
    g.addLineTo(2, 100.0f);
    g.addLineTo(2, 200.0f);
    g.endPath();
    const TimeFrequencyGeometry before = g;
    std::atomic<bool> cancel{false};
    MagicWandStatistics stats;
    const bool grown = growMagicWandRegion(wand.spectrogram.getMagicWandSource(), wand.request(100, 1000.0f, 6.0f),
                                           g, &cancel, [&](float share) {
                                               if (share >= 0.1f)
                                                   cancel = true;
                                           }, &stats);
    EXPECT_FALSE(grown);
    EXPECT_TRUE(g == before);
    const long long frames = length / 64;
    EXPECT_GE(stats.framesRead, frames / 10);
    EXPECT_LT(stats.framesRead, frames / 10 + 4);
}

TEST(MagicWandGrowth, UnreadableRequestsAppendNothing)
{
    Wand wand(tone(1000.0f));
    MagicWandRequest q = wand.request(100, 1000.0f, 6.0f);
    TimeFrequencyGeometry g;
    for (int channel : {-1, 1})
    {
        q.channel = channel;
        EXPECT_FALSE(growMagicWandRegion(wand.spectrogram.getMagicWandSource(), q, g));
    }
    SpectrogramVisualizer empty;
    q.channel = 0;
    EXPECT_FALSE(growMagicWandRegion(empty.getMagicWandSource(), q, g));
    EXPECT_TRUE(g.isEmpty());
}

TEST(MagicWandGrowth, TheBlockSizeComesFromTheSpectrogramOrTheRate)
{
    struct Case
    {
        double rate;
        int expected;
    };
    // P = rate / 12.5: 3528 (4096 nearer than 2048), 3840, 640 (512), 800 (1024 is 224 off, 512 is 288).
    for (const Case& c : {Case{44100.0, 4096}, Case{48000.0, 4096}, Case{8000.0, 512}, Case{10000.0, 1024}})
        EXPECT_EQ(MagicWandColumns::defaultBlockSize(c.rate), c.expected) << c.rate;
    Wand wand(tone(1000.0f), FrequencyScale::Linear, 1024);
    MagicWandColumns columns(wand.spectrogram.getMagicWandSource(), 0);
    EXPECT_EQ(columns.getBlockSize(), 1024);
    EXPECT_EQ(columns.getHop(), 256);
}

TEST(MagicWandGrowth, TheStateStaysSmallOnALongTone)
{
    // Twenty minutes at 8 kHz: 150,000 frames, which the plain growth keeps
    // as 2 KiB of magnitudes each.
    const int minutes = 20, n = int(rate) * 60 * minutes;
    Wand wand(generate([](int k) { return float(0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * k / rate)); }, n));
    MagicWandRequest q = wand.request(n / 2, 1000.0f, 6.0f);
    TimeFrequencyGeometry g;
    MagicWandStatistics stats;
    ASSERT_TRUE(growMagicWandRegion(wand.spectrogram.getMagicWandSource(), q, g, nullptr, {}, &stats));
    const long long frames = n / 64;
    EXPECT_GE(stats.framesRead, frames);
    EXPECT_EQ(stats.framesReread, 0);
    EXPECT_LT(double(stats.peakStateBytes) / double(frames), 48.0) << stats.peakStateBytes;
    EXPECT_LE(g.getEarliestTime(), 64);
    EXPECT_GE(g.getLatestTime(), n - 64);
}

TEST(MagicWandGrowth, QueueingEachPairOnceKeepsTheOutlineAndEnds)
{
    // Short clips, where queueing a pair once per neighbour that finds it
    // unvisited still ends: the same outline.
    struct Case
    {
        const char* name;
        Signal32 samples;
        long long time;
        float hz;
        float db;
    };
    const int n = 2400;
    const Case cases[] = {
        {"tone", generate([](int k) { return float(0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * k / rate)); }, n),
         1200, 1000.0f, 6.0f},
        {"chirp", generate([](int k) {
             const double t = k / rate;
             return float(0.4 * std::sin(2.0 * std::numbers::pi * (500.0 * t + 2000.0 * t * t)));
         }, n / 2),
         600, 560.0f, 3.0f},
        {"click", generate([](int k) { return k == 1000 ? 1.0f : 0.0f; }, n), 1000, 2000.0f, 1.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Wand wand(c.samples, FrequencyScale::Linear);
        const MagicWandRequest q = wand.request(c.time, c.hz, c.db);
        TimeFrequencyGeometry literal, grown;
        const MagicWandSource source = wand.spectrogram.getMagicWandSource();
        ASSERT_TRUE(wandtest::plainMagicWand(source, q, literal, nullptr, true, 5000000));
        ASSERT_TRUE(growMagicWandRegion(wand.spectrogram.getMagicWandSource(), q, grown));
        EXPECT_TRUE(grown == literal);
    }

    // On a wide region the copies multiply beyond any bound; the growth
    // examines every pair at most once.
    Wand wand(noiseWithHole());
    const MagicWandRequest q = wand.request(4000, 150.0f, 9.0f);
    TimeFrequencyGeometry literal, grown;
    EXPECT_FALSE(wandtest::plainMagicWand(wand.spectrogram.getMagicWandSource(), q, literal, nullptr, true, 5000000))
        << "the copies should have passed five million pops";
    MagicWandStatistics stats;
    ASSERT_TRUE(growMagicWandRegion(wand.spectrogram.getMagicWandSource(), q, grown, nullptr, {}, &stats));
    EXPECT_LE(stats.pairsExamined, stats.framesRead * MagicWandColumns::rows);
}

TEST(MagicWandGrowth, ClicksOffTheAxisStartAtItsNearestEdge)
{
    // Rows outside 0 .. 512 would lie outside the columns: a click below the
    // axis (or NaN) starts at its bottom, one above it at its top.
    Wand wand(noiseWithHole());
    const MagicWandSource source = wand.spectrogram.getMagicWandSource();
    TimeFrequencyGeometry bottom, top;
    ASSERT_TRUE(growMagicWandRegion(source, wand.request(4000, 0.0f, 9.0f), bottom));
    ASSERT_TRUE(growMagicWandRegion(source, wand.request(4000, 4000.0f, 9.0f), top));
    ASSERT_FALSE(bottom == top);
    struct Case
    {
        float hz;
        const TimeFrequencyGeometry& same;
    };
    for (const Case& c : {Case{-100.0f, bottom}, Case{std::nanf(""), bottom}, Case{1.0e6f, top}})
    {
        SCOPED_TRACE(c.hz);
        TimeFrequencyGeometry g;
        ASSERT_TRUE(growMagicWandRegion(source, wand.request(4000, c.hz, 9.0f), g));
        EXPECT_TRUE(g == c.same);
    }
}
