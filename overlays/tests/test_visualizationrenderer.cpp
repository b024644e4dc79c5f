// Background renders: stale requests are dropped, the message thread never
// waits for a render or a read, and a renderer or visualizer destroyed
// during a render neither crashes nor posts late. Also run under ASan/TSan.

#include "overlays/PitchDeviationVisualizer.h"
#include "overlays/SpectrogramVisualizer.h"
#include "overlays/VisualizationRenderer.h"
#include "overlays/WaveformVisualizer.h"

#include "core/graphics/Palettes.h"
#include "dsp/restoration/TimeFrequencyGeometry.h"
#include "overlays/tests/support/GatedSource.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>

using namespace velk;
using namespace velk::audio;
using Clock = std::chrono::steady_clock;

namespace
{
using vistest::Gate;
using vistest::GatedSource;

void pumpUntil(const std::function<bool()>& done, int milliseconds)
{
    const auto end = Clock::now() + std::chrono::milliseconds(milliseconds);
    while (!done() && Clock::now() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
}

void waitFor(const std::function<bool()>& done, int milliseconds)
{
    const auto end = Clock::now() + std::chrono::milliseconds(milliseconds);
    while (!done() && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

double millisecondsSince(Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

struct Delivery
{
    std::atomic<int> count{0};
    std::uint64_t serial = 0;
    types::Range<long long> range;
    int width = 0;
    juce::uint32 imagePixel = 0;
    int imageWidth = 0;
};
} // namespace

// One render blocks in its first read while 99 newer requests arrive: only
// it and the newest run, and only the newest is delivered.
TEST(VisualizationRenderer, BurstOfRequestsRunsAtMostTwoRenders)
{
    auto gate = std::make_shared<Gate>();
    auto source = std::make_shared<GatedSource>(gate, 2);
    auto delivery = std::make_shared<Delivery>();
    WaveformVisualizer visualizer;
    visualizer.setSourceContent(source);
    VisualizationRenderer renderer;
    double slowest = 0.0;
    for (int i = 0; i < 100; ++i)
    {
        const auto t = Clock::now();
        renderer.requestRender(visualizer, 300, {i * 1000LL, i * 1000LL + 30000}, {50, 50},
                               [delivery](const VisualizationRenderer::Result& r) {
                                   ++delivery->count;
                                   delivery->serial = r.serial;
                                   delivery->range = r.range;
                                   delivery->width = r.bitmap->getWidth();
                                   for (int y = 0; y < r.image.getHeight(); ++y)
                                       for (int x = 0; x < r.image.getWidth(); x += 7)
                                           if (r.image.getPixelAt(x, y).getAlpha() == 255)
                                               delivery->imagePixel = r.image.getPixelAt(x, y).getARGB();
                                   delivery->imageWidth = r.image.getWidth();
                               },
                               juce::Colour(WaveformVisualizer::waveformColour));
        slowest = std::max(slowest, millisecondsSince(t));
        if (i == 0)
            waitFor([&] { return gate->waiting.load() > 0; }, 5000);
    }
    EXPECT_LT(slowest, 100.0);
    gate->release();
    pumpUntil([&] { return delivery->count.load() > 0; }, 10000);
    pumpUntil([] { return false; }, 100); // nothing more arrives
    EXPECT_EQ(delivery->count.load(), 1);
    EXPECT_EQ(delivery->serial, renderer.getLatestSerial());
    EXPECT_EQ(delivery->range, (types::Range<long long>{99000, 129000}));
    EXPECT_EQ(delivery->width, 300);
    // The coverage arrives as an image in the waveform colour.
    EXPECT_EQ(delivery->imageWidth, 300);
    EXPECT_EQ(delivery->imagePixel, WaveformVisualizer::waveformColour);
    EXPECT_LE(renderer.getNumRendersStarted(), 2);
}

// While reads block, requests, vertical zoom and the message loop go on; once
// the reads are released the latest view appears.
TEST(VisualizationRenderer, BlockedReadsNeverHoldTheMessageThread)
{
    auto gate = std::make_shared<Gate>();
    auto source = std::make_shared<GatedSource>(gate, 2);
    auto delivery = std::make_shared<Delivery>();
    SpectrogramVisualizer visualizer;
    visualizer.setSourceContent(source);
    VisualizationRenderer renderer;
    const auto started = Clock::now();
    for (int i = 0; i < 20; ++i)
    {
        // Scrolling and wheel zoom: new ranges and vertical ranges.
        visualizer.setVerticalRange({0.0f, 1000.0f + 50.0f * i});
        renderer.requestRender(visualizer, 64, {i * 480LL, i * 480LL + 48000 / (i + 1)}, {30, 30},
                               [delivery](const VisualizationRenderer::Result& r) {
                                   ++delivery->count;
                                   delivery->serial = r.serial;
                                   delivery->range = r.range;
                               });
        juce::MessageManager::getInstance()->runDispatchLoopUntil(2); // painting
    }
    EXPECT_LT(millisecondsSince(started), 1000.0);
    // The worker reaches its blocked read in its own time (slowly under the
    // sanitizers); nothing can be delivered before the reads are released.
    pumpUntil([&] { return gate->waiting.load() > 0; }, 5000);
    EXPECT_GT(gate->waiting.load(), 0);
    EXPECT_EQ(delivery->count.load(), 0);
    gate->release();
    pumpUntil([&] { return delivery->count.load() > 0; }, 10000);
    EXPECT_EQ(delivery->count.load(), 1);
    EXPECT_EQ(delivery->serial, renderer.getLatestSerial());
    EXPECT_EQ(delivery->range, (types::Range<long long>{19 * 480LL, 19 * 480LL + 48000 / 20}));
}

// The renderer and the visualizers go while their renders wait in a read:
// no wait, no crash, and nothing is delivered afterwards.
TEST(VisualizationRenderer, DestroyedDuringRenderPostsNothing)
{
    for (int kind = 0; kind < 3; ++kind)
    {
        SCOPED_TRACE(kind);
        auto gate = std::make_shared<Gate>();
        auto source = std::make_shared<GatedSource>(gate, 2);
        auto delivery = std::make_shared<Delivery>();
        std::unique_ptr<BaseAudioVisualizer> visualizer;
        if (kind == 0)
            visualizer = std::make_unique<WaveformVisualizer>();
        else if (kind == 1)
            visualizer = std::make_unique<SpectrogramVisualizer>();
        else
            visualizer = std::make_unique<PitchDeviationVisualizer>();
        visualizer->setSourceContent(source);
        auto renderer = std::make_unique<VisualizationRenderer>();
        renderer->requestRender(*visualizer, 100, {0, 96000}, {40, 40},
                                [delivery](const VisualizationRenderer::Result&) { ++delivery->count; });
        waitFor([&] { return gate->waiting.load() > 0; }, 5000);
        ASSERT_GT(gate->waiting.load(), 0);
        const auto t = Clock::now();
        renderer.reset();
        visualizer.reset();
        EXPECT_LT(millisecondsSince(t), 100.0);
        gate->release();
        waitFor([&] { return gate->waiting.load() == 0; }, 5000);
        pumpUntil([] { return false; }, 200);
        EXPECT_EQ(delivery->count.load(), 0);
    }
}

// The message thread changes settings, ranges and the mapping while renders
// run; each render works from its own snapshot (a data race here shows
// under TSan) and the newest result arrives.
TEST(VisualizationRenderer, SettingsChangeWhileRendering)
{
    auto gate = std::make_shared<Gate>();
    gate->release();
    auto source = std::make_shared<GatedSource>(gate, 1);
    auto delivery = std::make_shared<Delivery>();
    SpectrogramVisualizer visualizer;
    visualizer.setSourceContent(source);
    VisualizationRenderer renderer;
    for (int i = 0; i < 40; ++i)
    {
        visualizer.setProperty(SpectrogramVisualizer::FrequencyScaleId, static_cast<FrequencyScale>(i % 4), true);
        visualizer.setProperty(SpectrogramVisualizer::Palette, static_cast<graphics::StockPalette>(i % 8), true);
        visualizer.setProperty(SpectrogramVisualizer::MinimumLevel, -100.0f - i, true);
        renderer.requestRender(visualizer, 50, {0, 48000}, {40},
                               [delivery](const VisualizationRenderer::Result& r) {
                                   ++delivery->count;
                                   delivery->serial = r.serial;
                               });
        std::this_thread::sleep_for(std::chrono::milliseconds(i % 3));
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
    }
    pumpUntil([&] { return delivery->serial == renderer.getLatestSerial(); }, 10000);
    EXPECT_EQ(delivery->serial, renderer.getLatestSerial());
}

TEST(VisualizationRenderer, EmptyBitmapsAreNotQueued)
{
    WaveformVisualizer visualizer;
    VisualizationRenderer renderer;
    EXPECT_EQ(renderer.requestRender(visualizer, 0, {0, 100}, {10}, nullptr), 0u);
    EXPECT_EQ(renderer.requestRender(visualizer, 10, {0, 100}, {0, 0}, nullptr), 0u);
    EXPECT_EQ(renderer.requestRender(visualizer, 10, {0, 100}, {-5}, nullptr), 0u);
}
