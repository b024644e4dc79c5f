// The equalizer previewed from a clip view of the running editor on a private
// JACK server with the dummy driver: band 1 dragged from 0 to +12 dB at 1 kHz
// raises the captured 1 kHz line by 12 dB within 250 ms of the release, and
// the capture shows no step while the band moves. The flat equalizer's
// looped preview goes round its loop without a step at the wraps.
#include "GuiTestSupport.h"
#include "support/ClipViewJackFixture.h"

#include "core/tests/support/ExternalTools.h"
#include "effects/dynamics/EqualizerPanel.h"
#include "effects/dynamics/EqualizerProcessors.h"
#include "engine/tests/JackTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace velk
{
namespace
{
using clipeffectstest::pumpUntil;
using soxclips::run;

constexpr int rate = 48000;
constexpr double pi = 3.14159265358979323846;

class EqualizerOnJack : public clipeffectstest::ClipViewOnJackTest
{
protected:
    void SetUp() override
    {
        VELK_NEED_TOOLS("jackd", "sox");
        startOnJackWithClipShown(rate, 12);
        if (HasFatalFailure())
            return;
        clip->smoothSplices = false;
    }

    // Four seconds of a 1 kHz sine at -20 dBFS in stereo: a loop of whole
    // milliseconds holds whole cycles, so the looped preview stays a clean
    // sine.
    std::shared_ptr<audio::AudioClip> makeClip() override
    {
        const std::string input = scratch.file("sine.wav");
        if (!run("sox -R -n -r 48000 -c 2 -b 32 -e floating-point " + soxclips::quoted(input) +
                 " synth 4 sine 1000 vol 0.1 2>/dev/null"))
            return nullptr;
        return soxclips::openClip(input, formats);
    }

    // The 1 kHz level (dB) of the left capture over frames [from, to).
    double lineLevel(int64_t from, int64_t to) const
    {
        const auto& x = probe->getCaptured(0);
        double re = 0.0, im = 0.0;
        for (int64_t i = from; i < to; ++i)
        {
            re += x[size_t(i)] * std::cos(2.0 * pi * 1000.0 * double(i) / rate);
            im += x[size_t(i)] * std::sin(2.0 * pi * 1000.0 * double(i) / rate);
        }
        return 20.0 * std::log10(2.0 * std::hypot(re, im) / double(to - from) + 1e-30);
    }

    // Opens "Equalize..." on the loop [48000, 96000) with every band flat.
    audio::ApplyProcessorComponent* openFlat()
    {
        view->getEditor().setSelection(Selection::fromTimeRange(48000, 96000));
        view->getEditor().setCursorPosition(48000, true, true);
        if (!perform(*view, 0x10088)) // "Equalize..."
            return nullptr;
        return waitForApplyWindow();
    }

    // Frames of the left capture from `from` on where the sine's recursion
    // x[i+1] - 2 cos(w) x[i] + x[i-1] leaves more than -60 dBFS, counted once
    // per run of such frames within 256 of each other; the first at `first`.
    int countSteps(int64_t from, int64_t& first) const
    {
        const auto& x = probe->getCaptured(0);
        const int64_t n = probe->getCapturedFrames();
        const double c = 2.0 * std::cos(2.0 * pi * 1000.0 / rate);
        int steps = 0;
        int64_t last = -1000;
        first = -1;
        for (int64_t i = std::max<int64_t>(from, 1); i + 1 < n; ++i)
            if (std::abs(x[size_t(i + 1)] - c * x[size_t(i)] + x[size_t(i - 1)]) > 1e-3)
            {
                if (i - last > 256)
                {
                    if (first < 0)
                        first = i;
                    ++steps;
                }
                last = i;
            }
        return steps;
    }

    testsupport::TemporaryFolder scratch{"velk-equalizer-jack"};
};

// A looped pass starts afresh at its wrap (the processor is reset), so a
// band that is not flat, or one that moved since the running design began,
// meets the new pass with a step there: the drag and both measurements lie
// within one pass of a loop long enough to hold them.
TEST_F(EqualizerOnJack, ABandDraggedToTwelveDecibelsRaisesTheLineWithoutSteps)
{
    constexpr int64_t loopStart = 48000, loopEnd = loopStart + 5 * rate / 2;
    view->getEditor().setSelection(Selection::fromTimeRange(loopStart, loopEnd));
    view->getEditor().setCursorPosition(loopStart, true, true);
    ASSERT_TRUE(perform(*view, 0x10088)); // "Equalize..."
    auto* window = waitForApplyWindow();
    ASSERT_NE(window, nullptr);
    auto* panel = dynamic_cast<audio::EqualizeUI*>(window->getProcessorPanel());
    ASSERT_NE(panel, nullptr);
    auto& editor = panel->getCurveEditor();
    auto band = editor.getBand(0);
    band.frequency = 1000.0f;
    band.gain = 0.0f;
    editor.setBand(0, band);
    ASSERT_EQ(window->getProcessor()->getParameterValue(12), 1000.0f);

    window->getTransportPanel().playButton.triggerClick();
    uitest::pump(50);
    auto* io = application->audioIO.get();
    ASSERT_TRUE(jacktest::waitFor([&] { return io->getPlaybackState() == audio::PlaybackState::Playing; }, 10000));
    ASSERT_TRUE(jacktest::waitFor([&] { return probe->connectEngine(true, false); }, 10000));
    jacktest::runFor(300);

    // The capture frames at which the engine read a wrap of the loop; it is
    // heard within the read-ahead after that.
    std::mutex wrapsLock;
    std::vector<int64_t> wrapsRead;
    std::atomic<bool> watching{true};
    std::thread watcher([&] {
        int64_t last = io->getPosition();
        while (watching.load())
        {
            const int64_t now = io->getPosition();
            if (now < last)
            {
                const std::lock_guard lock(wrapsLock);
                wrapsRead.push_back(probe->getCapturedFrames());
            }
            last = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // Stopped on every way out, a failed assertion's too.
    struct Join
    {
        std::atomic<bool>& on;
        std::thread& thread;
        ~Join()
        {
            on = false;
            if (thread.joinable())
                thread.join();
        }
    } join{watching, watcher};
    const auto wrapsReadBefore = [&](int64_t to) {
        const std::lock_guard lock(wrapsLock);
        return std::count_if(wrapsRead.begin(), wrapsRead.end(), [&](int64_t w) { return w < to; });
    };
    // More than the engine reads ahead.
    const int64_t readAhead = rate / 2;

    // A capture with an xrun or a device block played as silence is taken
    // again, the band back at 0 dB first.
    int64_t dragStart = 0, release = 0, n = 0;
    int xruns = 0, attempt = 0;
    int64_t underruns = 0;
    for (; attempt < 3; ++attempt)
    {
        band = editor.getBand(0);
        band.gain = 0.0f;
        editor.setBand(0, band);
        const int xrunsBefore = probe->getXruns() + server->countClientXruns();
        const int64_t underrunsBefore = io->getNumOfUnderruns();
        probe->startCapture();
        {
            const std::lock_guard lock(wrapsLock);
            wrapsRead.clear();
        }
        // From just after a wrap is heard, a quarter second before the drag.
        ASSERT_TRUE(jacktest::waitFor(
            [&] {
                const std::lock_guard lock(wrapsLock);
                return !wrapsRead.empty();
            },
            5000))
            << "the loop went round";
        int64_t wrap = 0;
        {
            const std::lock_guard lock(wrapsLock);
            wrap = wrapsRead.front();
        }
        ASSERT_TRUE(jacktest::waitFor([&] { return probe->getCapturedFrames() >= wrap + readAhead + rate / 4; }, 5000));

        // The drag: 0 to +12 dB in 24 steps over about half a second.
        dragStart = probe->getCapturedFrames();
        CurveEditor::Handle handle;
        editor.setActiveBand(0);
        panel->handleDragStarted(&editor, 0, handle);
        for (int k = 1; k <= 24; ++k)
        {
            band = editor.getBand(0);
            band.gain = 0.5f * float(k);
            editor.setBand(0, band);
            uitest::pump(20);
        }
        panel->handleDragEnded(&editor, 0, handle);
        release = probe->getCapturedFrames();
        uitest::pump(800);
        probe->stopCapture();
        n = probe->getCapturedFrames();
        xruns = probe->getXruns() + server->countClientXruns() - xrunsBefore;
        underruns = io->getNumOfUnderruns() - underrunsBefore;
        if (xruns == 0 && underruns == 0)
            break;
    }
    watching = false;
    watcher.join();
    window->getTransportPanel().stopButton.triggerClick();
    uitest::pump(200);
    EXPECT_EQ(window->getProcessor()->getParameterValue(24), 12.0f);
    ASSERT_EQ(xruns, 0) << "xruns in every capture";
    ASSERT_EQ(underruns, 0) << "device blocks played as silence in every capture";

    ASSERT_GT(release, dragStart);
    ASSERT_GT(n, release + rate / 2) << "the capture went on after the release";
    ASSERT_GT(dragStart, rate / 4);
    const int64_t measuredEnd = release + rate / 4 + rate / 5;
    // The wrap the capture waited for is heard before them; the next one
    // must come after.
    ASSERT_EQ(wrapsReadBefore(measuredEnd), 1)
        << "a wrap within the measured frames [" << dragStart - rate / 4 << ", " << measuredEnd << ")";
    const double before = lineLevel(dragStart - rate / 4, dragStart);
    const double after = lineLevel(release + rate / 4, measuredEnd);
    std::printf("1 kHz line: %.2f dB before, %.2f dB after (release at frame %lld; capture %d)\n", before, after,
                (long long)release, attempt + 1);
    EXPECT_GT(before, -30.0) << "the sine came through";
    EXPECT_NEAR(after - before, 12.0, 0.5);

    // Steps: what a sine's recursion x[i+1] - 2 cos(w) x[i] + x[i-1] leaves,
    // below -60 dBFS from the drag's start to well after its release.
    const auto& x = probe->getCaptured(0);
    const double c = 2.0 * std::cos(2.0 * pi * 1000.0 / rate);
    double largest = 0.0;
    int64_t at = -1;
    for (int64_t i = std::max<int64_t>(1, dragStart); i + 1 < std::min<int64_t>(n, release + rate / 4); ++i)
        if (const double r = std::abs(x[size_t(i + 1)] - c * x[size_t(i)] + x[size_t(i - 1)]); r > largest)
        {
            largest = r;
            at = i;
        }
    std::printf("largest step during the drag: %.1f dBFS at capture frame %lld\n",
                20.0 * std::log10(largest + 1e-30), (long long)at);
    EXPECT_LT(largest, 1e-3) << "at capture frame " << at << ", the drag from " << dragStart;
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("\n");
}

TEST_F(EqualizerOnJack, TheFlatLoopedPreviewGoesRoundWithoutAStep)
{
    auto* window = openFlat();
    ASSERT_NE(window, nullptr);
    ASSERT_GT(window->getProcessor()->getProcessingInfo().outputLatency, 0) << "a processor with latency";
    window->getTransportPanel().playButton.triggerClick();
    uitest::pump(50);
    auto* io = application->audioIO.get();
    ASSERT_TRUE(jacktest::waitFor([&] { return io->getPlaybackState() == audio::PlaybackState::Playing; }, 10000));
    ASSERT_TRUE(jacktest::waitFor([&] { return probe->connectEngine(true, false); }, 10000));
    jacktest::runFor(300);

    // Two and a half seconds hold at least two wraps of the one-second loop;
    // a capture with an xrun is taken again.
    int steps = 0, xruns = 0;
    int64_t first = -1, loud = 0;
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        const int before = probe->getXruns() + server->countClientXruns();
        probe->startCapture();
        uitest::pump(2500);
        probe->stopCapture();
        xruns = probe->getXruns() + server->countClientXruns() - before;
        const auto& x = probe->getCaptured(0);
        const int64_t n = probe->getCapturedFrames();
        loud = 0;
        while (loud < n && std::abs(x[size_t(loud)]) < 1e-3f)
            ++loud;
        ASSERT_GT(n - loud, 2 * rate + rate / 4) << "the preview played on through the capture";
        steps = countSteps(loud + 1, first);
        if (xruns == 0)
            break;
    }
    window->getTransportPanel().stopButton.triggerClick();
    uitest::pump(200);

    const double level = lineLevel(loud, loud + rate / 2);
    std::printf("1 kHz line %.2f dB; %d steps (first at capture frame %lld), %d xruns\n", level, steps,
                (long long)first, xruns);
    EXPECT_NEAR(level, -20.0, 0.5);
    EXPECT_LE(steps, xruns) << "steps in the looped sine, the first at capture frame " << first;
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("\n");
}
} // namespace
} // namespace velk
