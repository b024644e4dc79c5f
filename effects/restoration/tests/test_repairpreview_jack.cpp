// The click removal and hum removal panels while their effects preview on a
// private JACK server (dummy driver, 48 kHz, 256-frame periods): with 100
// clicks per second the meter's click curve averages a third of its height,
// and the hum markers turn green once the trackers lock. Each repair panel
// open for 10 s of preview: the longest the message thread (the panels'
// timers) held the effect's processing lock, and the longest another thread
// (the one that processes the preview) waited for it.
#include "GuiTestSupport.h"
#include "waveeditor/tests/support/ClipViewJackFixture.h"

#include "core/tests/support/ExternalTools.h"
#include "effects/restoration/tests/support/RepairTestSupport.h"
#include "core/tests/support/TemporaryFolder.h"
#include "document/tests/support/ClipTestSupport.h"
#include "effects/restoration/MolvarProcessor.h"
#include "effects/restoration/TaskelProcessor.h"
#include "engine/ProcessorFactory.h"
#include "engine/ProcessorIdentifiers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <algorithm>
#include <numeric>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <map>

// The lock times are taken where every mutex of this program is locked and
// unlocked: these definitions stand in for the C library's, which they call.
extern "C" int velkRealMutexLock(pthread_mutex_t*);
extern "C" int velkRealMutexTryLock(pthread_mutex_t*);
extern "C" int velkRealMutexUnlock(pthread_mutex_t*);
__asm__(".symver velkRealMutexLock, __pthread_mutex_lock@GLIBC_2.2.5");
__asm__(".symver velkRealMutexTryLock, __pthread_mutex_trylock@GLIBC_2.2.5");
__asm__(".symver velkRealMutexUnlock, __pthread_mutex_unlock@GLIBC_2.2.5");

namespace lockwatch
{
using Clock = std::chrono::steady_clock;
// The lock watched (none: nothing is timed) and the thread whose holds count.
std::atomic<pthread_mutex_t*> watched{nullptr};
std::atomic<pthread_t> holder{};
std::atomic<long long> longestHoldNs{0}, longestWaitNs{0}, acquisitions{0};
// Each watch has its own number: a thread's count of nested holds belongs to
// one watch, so a hold that a watch's end cut short counts in no later one.
std::atomic<int> watch{0};
thread_local int depth = 0, depthWatch = -1;
thread_local Clock::time_point heldSince;

void atLeast(std::atomic<long long>& most, long long value)
{
    long long seen = most.load();
    while (value > seen && !most.compare_exchange_weak(seen, value))
    {
    }
}

void acquired(pthread_mutex_t* m, bool waited, Clock::time_point asked)
{
    if (m != watched.load(std::memory_order_relaxed))
        return;
    const auto now = Clock::now();
    const bool ui = pthread_equal(pthread_self(), holder.load()) != 0;
    if (depthWatch != watch.load())
    {
        depthWatch = watch.load();
        depth = 0;
    }
    if (depth++ == 0)
    {
        heldSince = now;
        if (!ui)
        {
            ++acquisitions;
            if (waited)
                atLeast(longestWaitNs, std::chrono::duration_cast<std::chrono::nanoseconds>(now - asked).count());
        }
    }
}

void reset(pthread_mutex_t* m)
{
    longestHoldNs = 0;
    longestWaitNs = 0;
    acquisitions = 0;
    holder = pthread_self();
    ++watch;
    watched = m;
}
} // namespace lockwatch

extern "C" int pthread_mutex_lock(pthread_mutex_t* m)
{
    const bool timed = m == lockwatch::watched.load(std::memory_order_relaxed);
    const auto asked = timed ? lockwatch::Clock::now() : lockwatch::Clock::time_point{};
    const int r = velkRealMutexLock(m);
    if (r == 0 && timed)
        lockwatch::acquired(m, true, asked);
    return r;
}

extern "C" int pthread_mutex_trylock(pthread_mutex_t* m)
{
    const int r = velkRealMutexTryLock(m);
    if (r == 0)
        lockwatch::acquired(m, false, {});
    return r;
}

extern "C" int pthread_mutex_unlock(pthread_mutex_t* m)
{
    if (m == lockwatch::watched.load(std::memory_order_relaxed) && lockwatch::depthWatch == lockwatch::watch.load()
        && lockwatch::depth > 0 && --lockwatch::depth == 0 && pthread_equal(pthread_self(), lockwatch::holder.load()) != 0)
        lockwatch::atLeast(lockwatch::longestHoldNs, std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                         lockwatch::Clock::now() - lockwatch::heldSince)
                                                         .count());
    return velkRealMutexUnlock(m);
}

namespace velk
{
namespace
{
using namespace audio;
using clipeffectstest::pumpUntil;

class RepairPreviewOnJack : public clipeffectstest::ClipViewOnJackTest
{
protected:
    void SetUp() override
    {
        VELK_NEED_TOOLS("jackd", "sox", "espeak-ng");
        ASSERT_TRUE(testsupport::havePythonModules("numpy"));
        startOnJack(48000, 4);
    }
    std::shared_ptr<AudioClip> makeClip() override { return cliptest::makeClip(cliptest::testSignal(2, 4800), 48000.0); }

    // Opens the command's window over the whole of a clip made from the
    // fixture and starts its preview.
    ApplyProcessorComponent* previewOn(const std::string& kind, int commandId)
    {
        const Signal32 samples = repairtest::fixture(kind, scratch.file(kind + ".f32"));
        EXPECT_EQ(samples.getNumOfSamples(), 480000);
        auto& shown = openView(cliptest::makeClip(samples, 48000.0), juce::String(kind) + ".wav");
        shown.getEditor().setSelection(Selection::fromTimeRange(0, samples.getNumOfSamples()));
        shown.getEditor().setCursorPosition(0, true, true);
        if (!perform(shown, commandId))
            return nullptr;
        auto* window = waitForApplyWindow();
        if (window == nullptr)
            return nullptr;
        window->getTransportPanel().playButton.triggerClick();
        uitest::pump(50);
        auto* io = application->audioIO.get();
        EXPECT_TRUE(jacktest::waitFor([&] { return io->getPlaybackState() == PlaybackState::Playing; }, 10000))
            << "the preview did not play";
        return window;
    }

    testsupport::TemporaryFolder scratch{"velk-repair-preview"};
};

TEST_F(RepairPreviewOnJack, TheClickMeterSettlesAtAThirdOfItsHeightForAHundredClicksPerSecond)
{
    auto* window = previewOn("tone-clicks", 0x10082);
    ASSERT_NE(window, nullptr);
    auto* panel = dynamic_cast<TaskelUI*>(window->getProcessorPanel());
    ASSERT_NE(panel, nullptr);
    // The newest sixty ticks (6 s), after two seconds of preview. The preview
    // feeds the effect in bursts of about 300 ms, so single ticks read 0 or a
    // burst's rate; over six seconds one burst more or less moves the mean by
    // under 5 %.
    uitest::pump(8000);
    const auto& history = panel->getClickHistory();
    ASSERT_EQ(history.size(), 100u);
    const double mean = std::accumulate(history.end() - 60, history.end(), 0.0) / 60.0;
    std::string values;
    for (auto v = history.end() - 60; v != history.end(); ++v)
        values += " " + std::to_string(int(std::lround(*v * 300)));
    EXPECT_NEAR(mean, 1.0 / 3.0, 0.15 / 3.0) << "clicks per second / 300 over the last six seconds:" << values;
    EXPECT_GE(std::count_if(history.end() - 20, history.end(), [](float v) { return v > 0.0f; }), 5) << values;
    ASSERT_TRUE(panel->getMeter().hasCurve(0));
    window->stopPreview();
}

TEST_F(RepairPreviewOnJack, HumMarkersTurnGreenOnceTheTrackersLock)
{
    auto* window = previewOn("hum", 0x10083);
    ASSERT_NE(window, nullptr);
    auto* panel = dynamic_cast<MolvarUI*>(window->getProcessorPanel());
    ASSERT_NE(panel, nullptr);
    auto& editor = panel->getSpectrumEditor();
    ASSERT_TRUE(editor.handles.contains(1));
    const bool green = pumpUntil(
        [&] { return editor.handles.contains(1) && editor.handles[1].colour == juce::Colour(0xFF008000); }, 8000);
    EXPECT_TRUE(green) << "the first harmonic's marker turned green";
    EXPECT_TRUE(editor.hasCurve(0)) << "the spectrum of the previewed audio";
    window->stopPreview();
}

// A lock held 4 periods stalls the preview: a copy of display data takes
// microseconds, computing displays under the lock would take milliseconds.
TEST_F(RepairPreviewOnJack, EachPanelOpenForTenSecondsKeepsTheProcessingLockFree)
{
    struct Row
    {
        const char* name;
        UUID id;
        const char* fixture;
    };
    const std::vector<Row> rows = {
        {"Taskel 2", processor_ids::TaskelProcessor, "tone-clicks"},
        {"Taskel:Dialogue", processor_ids::TaskelDialogueProcessor, "dialogue"},
        {"Brevin 2", processor_ids::BrevinProcessor, "clipped"},
        {"Molvar 2", processor_ids::MolvarProcessor, "hum"},
        {"Channel Mixer", processor_ids::ChannelMixerProcessor, "tones"},
        {"Quorin 2", processor_ids::QuorinProcessor, "dialogue"},
        {"Quorin Light", processor_ids::QuorinLightProcessor, "dialogue"},
    };
    constexpr double period = 256.0 / 48000.0;
    EngineProcessorFactory factory(nullptr, nullptr);
    std::map<std::string, Signal32> fixtures;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        if (!fixtures.contains(row.fixture))
            fixtures.emplace(row.fixture,
                             repairtest::fixture(row.fixture, scratch.file(std::string(row.fixture) + ".f32")));
        const Signal32& samples = fixtures.at(row.fixture);
        auto& shown = openView(cliptest::makeClip(samples, 48000.0), juce::String(row.name) + ".wav");
        shown.getEditor().setSelection(Selection::fromTimeRange(0, samples.getNumOfSamples()));
        auto processor = factory.createProcessor(row.id);
        ASSERT_NE(processor, nullptr);
        shown.showApplyWindow(processor, false);
        auto* window = waitForApplyWindow();
        ASSERT_NE(window, nullptr);
        ASSERT_NE(window->getProcessorPanel(), nullptr);
        window->getTransportPanel().playButton.triggerClick();
        auto* io = application->audioIO.get();
        ASSERT_TRUE(jacktest::waitFor([&] { return io->getPlaybackState() == PlaybackState::Playing; }, 10000))
            << "the preview did not play";
        // Timed from a moment into the preview, so that opening and
        // stopping it (format, reset) are left out.
        uitest::pump(500);
        lockwatch::reset(static_cast<pthread_mutex_t*>(processor->getProcessingLock().native_handle()));
        uitest::pump(10000);
        lockwatch::watched = nullptr;
        const double held = double(lockwatch::longestHoldNs.load()) * 1e-6,
                     waited = double(lockwatch::longestWaitNs.load()) * 1e-6;
        window->stopPreview();
        closeWindowOf(*window);
        pumpUntil([] { return clipeffectstest::onDesktop<ApplyProcessorComponent>().empty(); }, 15000);
        std::cout << "[lock] " << row.name << ": timers' longest hold " << held << " ms, processing's longest wait "
                  << waited << " ms, " << lockwatch::acquisitions.load() << " locks by other threads in 10 s\n";
        // The preview ran: 10 s of 256-frame blocks, read ahead in bursts.
        EXPECT_GT(lockwatch::acquisitions.load(), 100) << "other threads took the lock";
        EXPECT_LT(held, 4000.0 * period) << "ms the timers held the lock";
        EXPECT_LT(waited, 4000.0 * period) << "ms the processing waited";
        uitest::pump(200);
    }
}
} // namespace
} // namespace velk
