// The clip editor's magic wand without a window: the region grown in the
// background becomes the selection's shape (combined with the base shape,
// clipped, with the frequency scale), the cursor moves to its start, the
// tolerance in dB reaches the growth as a magnitude factor, and a growth
// cancelled by the progress bar, by a second click or by the editor going
// leaves the selection alone.
#include "support/ClipEditorTestSupport.h"

#include "document/tests/support/TaskTestSupport.h"
#include "overlays/MagicWand.h"
#include "overlays/tests/support/MagicWandTestSupport.h"

#include <boost/geometry/algorithms/covered_by.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>

namespace
{
using namespace velk;
using namespace velk::clipeditortest;

constexpr double rate = 8000.0;

// seconds of a 1 kHz tone (whole cycles per second, so the repeated second
// joins seamlessly), fading by decay dB per second when decay is not 0.
std::shared_ptr<audio::AudioClip> toneClip(int seconds, float decay = 0.0f)
{
    const int n = int(rate);
    if (decay != 0.0f)
    {
        cliptest::Signal32 s(1, n * seconds);
        for (int k = 0; k < n * seconds; ++k)
            s.getWritePointer(0)[k] = float(0.5 * std::pow(10.0, -decay * k / rate / 20.0) *
                                            std::sin(2.0 * std::numbers::pi * 1000.0 * k / rate));
        return cliptest::makeClip(s, rate);
    }
    return wandtest::repeatedSecond(wandtest::toneSecond(rate), rate, seconds);
}
using wandtest::runningWand;

class ClipEditorMagicWand : public ::testing::Test
{
protected:
    void SetUp() override
    {
        editor = std::make_unique<ClipEditor>(nullptr);
        editor->setSize(1002, 402);
        editor->addListener(&recorder);
        auto& spectrogram = editor->getSpectrogramVisualizer();
        spectrogram.setProperty(audio::SpectrogramVisualizer::FrequencyScaleId, FrequencyScale::Linear, false);
        spectrogram.setProperty(audio::SpectrogramVisualizer::BlockSize, 256, true);
    }
    void TearDown() override
    {
        if (editor != nullptr)
            editor->removeListener(&recorder);
        editor.reset();
    }
    void show(std::shared_ptr<audio::AudioClip> clip)
    {
        editor->setContent(std::move(clip));
        pump(50);
        auto& spectrogram = editor->getSpectrogramVisualizer();
        spectrogram.setVerticalRange(spectrogram.getVerticalViewDefaultRange());
    }
    // Returns as soon as the shape is there; the long limit is for the
    // thread-sanitised build on a loaded machine, where a growth over a
    // whole clip can take half a minute.
    bool waitForShape(int milliseconds = 120000)
    {
        pumpUntil([this] { return editor->getSelection().hasFilterShape(); }, milliseconds);
        return editor->getSelection().hasFilterShape();
    }
    // What the editor should arrive at: the growth's region combined with
    // base and clipped to the clip and the spectrogram's band.
    audio::TimeFrequencyGeometry expected(long long time, float hz, const audio::TimeFrequencyGeometry& base,
                                          bool subtract)
    {
        auto& spectrogram = editor->getSpectrogramVisualizer();
        audio::MagicWandRequest q;
        q.time = time;
        q.frequency = hz;
        q.range = {0, editor->getClip()->getLength()};
        q.tolerance = std::pow(10.0f, editor->magicWandTolerance / 20.0f);
        audio::TimeFrequencyGeometry region, g = base;
        EXPECT_TRUE(audio::growMagicWandRegion(spectrogram.getMagicWandSource(), q, region));
        subtract ? g.subtractGeometry(region) : g.mergeGeometry(region);
        const auto limits = spectrogram.getVerticalViewLimits();
        const auto& m = *spectrogram.getFrequencyMapping();
        g.clipGeometry(q.range, {float(m.inverse(limits.start)), float(m.inverse(limits.end))});
        return g;
    }

    Recorder recorder;
    std::unique_ptr<ClipEditor> editor;
};

bool inside(const audio::TimeFrequencyGeometry& g, double t, double hz)
{
    return boost::geometry::covered_by(audio::TimeFrequencyGeometry::Point(t, hz), g.getPolygons());
}
} // namespace

TEST_F(ClipEditorMagicWand, ASteadyToneBecomesTheShapeOverTheWholeClip)
{
    show(toneClip(3));
    const long long length = editor->getClip()->getLength();
    editor->setSelection(Selection());
    editor->startMagicWandSelection(0, 12000, 1000.0f, audio::TimeFrequencyGeometry(), false);
    ASSERT_TRUE(waitForShape());
    const Selection& s = editor->getSelection();
    const audio::TimeFrequencyGeometry shape = s.getFilterShape();
    EXPECT_TRUE(shape == expected(12000, 1000.0f, {}, false));
    // Clipped to the clip: the tone's rows from the first to the last sample.
    EXPECT_EQ(shape.getEarliestTime(), 0);
    EXPECT_EQ(shape.getLatestTime(), length);
    EXPECT_TRUE(s.hasTimeRange && s.hasFrequencyRange);
    EXPECT_EQ(s.timeRange, (types::Range<long long>{0, length}));
    EXPECT_GT(s.frequencyRange.start, 1000.0f - 4 * 31.25f);
    EXPECT_LT(s.frequencyRange.end, 1000.0f + 4 * 31.25f);
    EXPECT_TRUE(inside(shape, length / 2, 1000.0));
    EXPECT_FALSE(inside(shape, length / 2, 1300.0));
    EXPECT_EQ(s.getFrequencyScale(), FrequencyScale::Linear);
    EXPECT_EQ(editor->getCursorPosition(), 0);
    // The clip's task reported its start, progress and end to the view.
    pump(100);
    EXPECT_EQ(recorder.count("started Magic wand selection"), 1u);
    EXPECT_GE(recorder.count("status"), 1u);
    EXPECT_EQ(recorder.count("completed"), 1u);
}

TEST_F(ClipEditorMagicWand, MergesWithOrCutsFromTheBaseShapeAndKeepsTheScale)
{
    show(toneClip(2));
    editor->getSpectrogramVisualizer().setProperty(audio::SpectrogramVisualizer::FrequencyScaleId,
                                                    FrequencyScale::Mel, true);
    const auto base = cliptest::rectangle(2000, 6000, 1500.0f, 2500.0f);
    editor->startMagicWandSelection(0, 8000, 1000.0f, base, false);
    ASSERT_TRUE(waitForShape());
    auto merged = editor->getSelection().getFilterShape();
    EXPECT_TRUE(merged == expected(8000, 1000.0f, base, false));
    EXPECT_TRUE(inside(merged, 4000, 2000.0)) << "the base shape stays";
    EXPECT_TRUE(inside(merged, 12000, 1000.0)) << "the tone's region joins it";
    EXPECT_EQ(editor->getSelection().getFrequencyScale(), FrequencyScale::Mel);

    // Cutting the region out of a band around the tone leaves the band
    // without the tone's rows.
    editor->setSelection(Selection());
    const auto band = cliptest::rectangle(0, 16000, 800.0f, 1200.0f);
    editor->startMagicWandSelection(0, 8000, 1000.0f, band, true);
    ASSERT_TRUE(waitForShape());
    auto cut = editor->getSelection().getFilterShape();
    EXPECT_TRUE(cut == expected(8000, 1000.0f, band, true));
    EXPECT_FALSE(inside(cut, 8000, 1000.0));
    EXPECT_TRUE(inside(cut, 8000, 850.0));
    EXPECT_TRUE(inside(cut, 8000, 1180.0));
}

TEST_F(ClipEditorMagicWand, CuttingEverythingClearsTheSelectionButItsChannels)
{
    show(toneClip(2));
    Selection s = Selection::fromTimeRange(100, 200);
    ChannelSelection channels = editor->getClip()->getSingleChannelSelection(0);
    s.setChannelSelection(channels);
    editor->setSelection(s);
    recorder.events.clear();
    editor->startMagicWandSelection(0, 8000, 1000.0f, cliptest::rectangle(7000, 9000, 990.0f, 1010.0f), true);
    pumpUntil([this] { return recorder.count("completed") == 1; }, 30000);
    pump(50);
    const Selection& now = editor->getSelection();
    EXPECT_TRUE(now.isEmpty());
    EXPECT_FALSE(now.hasFilterShape());
    EXPECT_TRUE(now.getChannelSelection() == channels);
}

TEST_F(ClipEditorMagicWand, TheToleranceInDecibelsIsAMagnitudeFactor)
{
    // A tone fading by 10 dB/s, clicked at 0.5 s: towards the quiet end the
    // region follows it for tolerance / 10 seconds.
    show(toneClip(3, 10.0f));
    for (float db : {2.0f, 6.0f})
    {
        SCOPED_TRACE(db);
        editor->setSelection(Selection());
        editor->magicWandTolerance = db;
        editor->startMagicWandSelection(0, 4000, 1000.0f, {}, false);
        ASSERT_TRUE(waitForShape());
        const auto shape = editor->getSelection().getFilterShape();
        EXPECT_NEAR(double(shape.getLatestTime() - 32 - 4000) / rate, db / 10.0, 0.03);
    }
}

TEST_F(ClipEditorMagicWand, ACancelledGrowthLeavesTheSelection)
{
    show(toneClip(1200));
    const Selection before = Selection::fromTimeRange(1000, 5000);
    editor->setSelection(before);

    // The progress bar's cancel button cancels the clip's running task.
    editor->startMagicWandSelection(0, 10000, 1000.0f, {}, false);
    std::shared_ptr<audio::MagicWandTask> task;
    pumpUntil([&] { return (task = runningWand(*editor->getClip())) != nullptr && task->getProgress() > 0.0f; },
              30000);
    ASSERT_NE(task, nullptr);
    task->cancel();
    pumpUntil([&] { return task->hasEnded(); }, 30000);
    pump(200);
    EXPECT_TRUE(task->hasEnded());
    EXPECT_EQ(recorder.count("failed "), 1u) << "cancelled: a failure without a message";
    EXPECT_LT(task->getStatistics().framesRead, 1200 * 125 / 2);
    EXPECT_EQ(editor->getSelection().timeRange, before.timeRange);
    EXPECT_FALSE(editor->getSelection().hasFilterShape());
}

TEST_F(ClipEditorMagicWand, ASecondClickCancelsTheFirstGrowth)
{
    show(toneClip(1200));
    editor->startMagicWandSelection(0, 10000, 1000.0f, {}, false);
    std::shared_ptr<audio::MagicWandTask> first;
    pumpUntil([&] { return (first = runningWand(*editor->getClip())) != nullptr && first->isRunning(); }, 30000);
    ASSERT_NE(first, nullptr);
    // Only the second growth's region arrives, once.
    editor->magicWandTolerance = 3.0f;
    const auto base = cliptest::rectangle(0, 100, 3000.0f, 3100.0f);
    editor->startMagicWandSelection(0, 20000, 1000.0f, base, false);
    EXPECT_TRUE(first->isCancelled());
    EXPECT_FALSE(first->isRunning()) << "the first growth was awaited";
    ASSERT_TRUE(waitForShape());
    pump(200);
    EXPECT_EQ(recorder.count("completed"), 1u);
    EXPECT_EQ(recorder.count("failed "), 1u);
    EXPECT_TRUE(editor->getSelection().getFilterShape() == expected(20000, 1000.0f, base, false));
    EXPECT_EQ(editor->getCursorPosition(), 0);
}

TEST_F(ClipEditorMagicWand, TheEditorGoingAwayStopsTheGrowth)
{
    show(toneClip(3600));
    editor->startMagicWandSelection(0, 10000, 1000.0f, {}, false);
    std::shared_ptr<audio::MagicWandTask> task;
    pumpUntil([&] { return (task = runningWand(*editor->getClip())) != nullptr && task->isRunning(); }, 30000);
    ASSERT_NE(task, nullptr);
    auto clip = editor->getClip();
    const auto start = std::chrono::steady_clock::now();
    editor->removeListener(&recorder);
    editor.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_TRUE(task->isCancelled());
    EXPECT_FALSE(task->isRunning());
    pump(100);
}

TEST_F(ClipEditorMagicWand, AChannelTheClipLacksStartsNothing)
{
    show(toneClip(1));
    for (int channel : {-1, 1})
    {
        editor->startMagicWandSelection(channel, 100, 1000.0f, {}, false);
        EXPECT_EQ(runningWand(*editor->getClip()), nullptr);
    }
    pump(100);
    EXPECT_EQ(recorder.count("completed"), 0u);
    EXPECT_FALSE(editor->getSelection().hasFilterShape());
}

TEST_F(ClipEditorMagicWand, ShowingAnotherClipStopsTheGrowthAndDropsItsRegion)
{
    show(toneClip(1200));
    editor->startMagicWandSelection(0, 10000, 1000.0f, {}, false);
    std::shared_ptr<audio::MagicWandTask> task;
    pumpUntil([&] { return (task = runningWand(*editor->getClip())) != nullptr && task->isRunning(); }, 30000);
    ASSERT_NE(task, nullptr);
    show(toneClip(2));
    EXPECT_TRUE(task->isCancelled());
    EXPECT_FALSE(task->isRunning()) << "the growth was awaited";
    pumpUntil([&] { return task->hasEnded(); }, 60000);
    pump(200);
    EXPECT_TRUE(task->hasEnded());
    EXPECT_FALSE(editor->getSelection().hasFilterShape());
}
