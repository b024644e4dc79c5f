// An effect previewed and applied from a clip view of the running editor, its
// output captured on a private JACK server with the dummy driver: the volume
// effect at -6 dB loops the selection through the processor, its bypass
// switches to the dry sound without a gap in the capture, and "Process"
// gives the file sox's vol builds over the range, as one undo step. A long
// preview with bypass toggled every second leaves the engine without an
// underrun (VELK_PREVIEW_SECONDS sets its length; 10 s by default). A
// preview of the clip's end loops it whole, also resampled from 44.1 kHz
// with the cursor at the clip's end, and a window whose preview stops
// elsewhere shows play released.
#include "GuiTestSupport.h"
#include "support/ClipViewJackFixture.h"

#include "core/tests/support/ExternalTools.h"
#include "effects/more/Volume.h"
#include "effects/more/VolumeProcessor.h"
#include "engine/tests/JackTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <thread>

namespace velk
{
namespace
{
using clipeffectstest::onDesktop;
using clipeffectstest::pumpUntil;

using soxclips::run;

constexpr int rate = 48000;
constexpr long long begin = 48000, end = 96000; // 1 s to 2 s

class EffectsOnJack : public clipeffectstest::ClipViewOnJackTest
{
protected:
    void SetUp() override
    {
        VELK_NEED_TOOLS("jackd", "sox", "ffmpeg");
        startOnJackWithClipShown(rate, 12);
        if (HasFatalFailure())
            return;
        clip->smoothSplices = false; // sox splices hard
        frames = soxclips::decodeF32(input, scratch);
        ASSERT_EQ(frames.size(), size_t(2 * 3 * clipRate));
        takeDry(begin, end);
    }

    // The dry sound of the range the preview loops.
    void takeDry(long long from, long long to)
    {
        for (int c = 0; c < 2; ++c)
        {
            dry[c].clear();
            for (long long i = from; i < to; ++i)
                dry[c].push_back(frames[size_t(2 * i + c)]);
        }
    }

    // Three seconds of stereo pink noise made by sox.
    std::shared_ptr<audio::AudioClip> makeClip() override
    {
        input = scratch.file("noise.wav");
        if (!run("sox -R -n -r " + std::to_string(clipRate) + " -c 2 -b 32 -e floating-point " + soxclips::quoted(input) +
                 " synth 3 pinknoise vol 0.3 2>/dev/null"))
            return nullptr;
        return soxclips::openClip(input, formats);
    }

    // Opens "Volume..." on the selection at the level; `others` apply
    // windows are open already.
    audio::ApplyProcessorComponent* openVolume(double db, long long from = begin, long long to = end, size_t others = 0)
    {
        view->getEditor().setSelection(Selection::fromTimeRange(from, to));
        view->getEditor().setCursorPosition(from, true, true);
        const auto before = onDesktop<audio::ApplyProcessorComponent>();
        EXPECT_EQ(before.size(), others);
        EXPECT_TRUE(perform(*view, 0x1006C));
        pumpUntil([&] { return onDesktop<audio::ApplyProcessorComponent>().size() == others + 1; }, 15000);
        audio::ApplyProcessorComponent* window = nullptr;
        for (auto* shown : onDesktop<audio::ApplyProcessorComponent>())
            if (std::find(before.begin(), before.end(), shown) == before.end())
                window = shown;
        EXPECT_NE(window, nullptr) << "no new apply window";
        if (window == nullptr)
            return nullptr;
        auto* panel = dynamic_cast<audio::VolumeUI*>(window->getProcessorPanel());
        EXPECT_NE(panel, nullptr);
        if (panel != nullptr)
            panel->getLevelSlider().setValue(db, juce::sendNotificationSync);
        return window;
    }

    // Starts the preview and connects the probe to the engine's ports.
    bool startPreview(audio::ApplyProcessorComponent& window)
    {
        window.getTransportPanel().playButton.triggerClick();
        uitest::pump(50);
        auto* io = application->audioIO.get();
        if (!jacktest::waitFor([&] { return io->getPlaybackState() == audio::PlaybackState::Playing; }, 10000))
            return false;
        // The engine keeps its ports while the preview's source stays connected.
        if (!probeConnected)
            probeConnected = jacktest::waitFor([&] { return probe->connectEngine(true, false); }, 10000);
        return probeConnected;
    }

    bool probeConnected = false;
    int clipRate = rate;

    testsupport::TemporaryFolder scratch{"velk-clipeffects"};
    std::string input;
    std::vector<float> frames;
    std::vector<float> dry[2];
};

// Where each captured frame lies in the looped selection, and whether it is
// the processed or the dry sound. A cycle the loaded machine missed (an xrun)
// makes the stream jump; the reading then finds its place again and counts
// the jump.
struct LoopReading
{
    int64_t processed = 0, unprocessed = 0, neither = 0;
    int64_t firstUnprocessed = -1, lastProcessed = -1;
    int jumps = 0;
    double processedEnergy = 0.0, dryEnergy = 0.0;
};

LoopReading readLoop(const jacktest::Probe& probe, const std::vector<float> (&dry)[2], float gain)
{
    const int64_t n = probe.getCapturedFrames();
    const int64_t period = int64_t(dry[0].size());
    const auto& left = probe.getCaptured(0);
    const auto matches = [&](int64_t i, int64_t p, float g) {
        for (int c = 0; c < 2; ++c)
            if (std::abs(probe.getCaptured(c)[size_t(i)] - dry[c][size_t(p)] * g) > 1e-6f)
                return false;
        return true;
    };
    // The loop position of capture frame i: 64 frames in a row match there.
    const auto locate = [&](int64_t i) -> int64_t {
        if (i + 64 > n)
            return -1;
        for (int64_t p = 0; p < period; ++p)
            for (float g : {gain, 1.0f})
            {
                int k = 0;
                while (k < 64 && std::abs(left[size_t(i + k)] - dry[0][size_t((p + k) % period)] * g) <= 1e-6f)
                    ++k;
                if (k == 64)
                    return p;
            }
        return -1;
    };
    LoopReading r;
    int64_t p = -1;
    for (int64_t i = 0; i < n; ++i)
    {
        if (p >= 0)
            p = (p + 1) % period;
        if (p < 0 || (!matches(i, p, gain) && !matches(i, p, 1.0f)))
        {
            const bool first = p < 0;
            p = locate(i);
            if (p < 0)
            {
                ++r.neither;
                continue;
            }
            r.jumps += first ? 0 : 1;
        }
        const bool isWet = matches(i, p, gain), isDry = matches(i, p, 1.0f);
        if (isWet && !isDry)
        {
            ++r.processed;
            r.lastProcessed = i;
            for (int c = 0; c < 2; ++c)
            {
                const double x = probe.getCaptured(c)[size_t(i)], d = dry[c][size_t(p)];
                r.processedEnergy += x * x;
                r.dryEnergy += d * d;
            }
        }
        else if (isDry && !isWet)
        {
            ++r.unprocessed;
            if (r.firstUnprocessed < 0)
                r.firstUnprocessed = i;
        }
    }
    return r;
}

TEST_F(EffectsOnJack, VolumePreviewLoopsTheSelectionBypassesWithoutAGapAndProcessEqualsSox)
{
    const float gain = audio::volume::gainFactor(-6.0f, false);
    auto* window = openVolume(-6.0);
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(window->getProcessor()->getParameterValue(0), -6.0f);

    LoopReading reading;
    int xruns = 0;
    for (int take = 1; take <= 5; ++take)
    {
        ASSERT_TRUE(startPreview(*window)) << "the preview did not play on JACK (take " << take << ", play "
                                            << window->getTransportPanel().playButton.getToggleState() << ", state "
                                            << int(application->audioIO->getPlaybackState()) << ")";
        const int before = probe->getXruns() + server->countClientXruns();
        jacktest::runFor(300);
        probe->startCapture();
        // Two and a half loops processed, then bypass.
        uitest::pump(2500);
        window->getTransportPanel().bypassButton.triggerClick();
        uitest::pump(2500);
        probe->stopCapture();
        xruns = probe->getXruns() + server->countClientXruns() - before;
        window->getTransportPanel().stopButton.triggerClick();
        uitest::pump(200);
        EXPECT_EQ(application->audioIO->getPlaybackState(), audio::PlaybackState::Stopped);
        reading = readLoop(*probe, dry, gain);
        window->getTransportPanel().bypassButton.triggerClick(); // back on for the next take
        if (xruns == 0 && reading.jumps == 0)
            break;
    }
    std::printf("captured %lld processed, %lld dry, %lld other frames; %d xruns, %d jumps\n",
                (long long)reading.processed, (long long)reading.unprocessed, (long long)reading.neither, xruns,
                reading.jumps);
    // More than two loops of the selection came through the processor, at
    // -6 dB, then the dry sound right after, with nothing between.
    EXPECT_GT(reading.processed, 2 * (end - begin));
    EXPECT_GT(reading.unprocessed, end - begin);
    // A period the server missed may play as silence; nothing else may be
    // other than the loop or its processed form.
    EXPECT_LE(reading.neither, 256 * xruns) << "frames that are neither the loop nor its processed form";
    // Each jump comes from a cycle the server missed, none from playback.
    EXPECT_LE(reading.jumps, xruns);
    EXPECT_GT(reading.firstUnprocessed, reading.lastProcessed) << "bypass switched once";
    const double level = 10.0 * std::log10(reading.processedEnergy / reading.dryEnergy);
    EXPECT_NEAR(level, -6.0, 0.05);

    // Process: one undo step, and the saved file is sox's vol over the range.
    window->getTransportPanel().mainButton.triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return view->getClip()->getUndoNames().size() == 1; }, 20000));
    uitest::pump(300);
    const std::string saved = (temp.path() / "saved.wav").string();
    ASSERT_TRUE(soxclips::writeWav(*view->getClip(), saved, formats));
    const std::string head = (temp.path() / "head.wav").string(), mid = (temp.path() / "mid.wav").string(),
                      tail = (temp.path() / "tail.wav").string(), reference = (temp.path() / "ref.wav").string();
    ASSERT_TRUE(run("sox -D " + soxclips::quoted(input) + " " + soxclips::quoted(head) + " trim 0 48000s"));
    ASSERT_TRUE(run("sox -D " + soxclips::quoted(input) + " " + soxclips::quoted(mid) + " trim 48000s 48000s vol -6dB"));
    ASSERT_TRUE(run("sox -D " + soxclips::quoted(input) + " " + soxclips::quoted(tail) + " trim 96000s"));
    ASSERT_TRUE(run("sox -D " + soxclips::quoted(head) + " " + soxclips::quoted(mid) + " " + soxclips::quoted(tail) + " " + soxclips::quoted(reference)));
    const auto ours = soxclips::decodeF32(saved, scratch);
    const auto theirs = soxclips::decodeF32(reference, scratch);
    ASSERT_EQ(ours.size(), theirs.size());
    double largest = 0.0;
    for (size_t i = 0; i < ours.size(); ++i)
        largest = std::max(largest, std::abs(double(ours[i]) - theirs[i]));
    // sox's float output resolves 24 bits.
    EXPECT_LE(largest, 1.0 / (1 << 24));
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("\n");
}

TEST_F(EffectsOnJack, APreviewOfTheClipsLastSecondLoopsItWithoutSilence)
{
    const long long from = 2 * rate, to = 3 * rate;
    takeDry(from, to);
    const float gain = audio::volume::gainFactor(-6.0f, false);
    auto* window = openVolume(-6.0, from, to);
    ASSERT_NE(window, nullptr);
    LoopReading reading;
    int xruns = 0;
    for (int take = 1; take <= 5; ++take)
    {
        ASSERT_TRUE(startPreview(*window)) << "take " << take;
        const int before = probe->getXruns() + server->countClientXruns();
        jacktest::runFor(300);
        probe->startCapture();
        uitest::pump(3000);
        probe->stopCapture();
        xruns = probe->getXruns() + server->countClientXruns() - before;
        window->stopPreview();
        uitest::pump(200);
        reading = readLoop(*probe, dry, gain);
        if (xruns == 0 && reading.jumps == 0)
            break;
    }
    std::printf("captured %lld processed, %lld other frames; %d xruns, %d jumps\n", (long long)reading.processed,
                (long long)reading.neither, xruns, reading.jumps);
    // Three seconds are nearly three loops of the last second, each whole.
    EXPECT_GT(reading.processed, 5 * (to - from) / 2);
    EXPECT_LE(reading.neither, 256 * xruns) << "frames that are neither the loop nor its processed form";
    EXPECT_LE(reading.jumps, xruns);
}

// The clip at 44.1 kHz, played resampled on the 48 kHz server.
class ResampledEffectsOnJack : public EffectsOnJack
{
protected:
    ResampledEffectsOnJack() { clipRate = 44100; }
};

TEST_F(ResampledEffectsOnJack, APreviewOfTheClipsLastHalfSecondLoopsItWithoutSilence)
{
    const long long to = 3 * clipRate, from = to - clipRate / 2;
    view->getEditor().setSelection(Selection::fromTimeRange(from, to));
    // The probe listens before play is pressed, so the preview's start
    // counts: the view's own play makes the engine's ports for it.
    auto* io = application->audioIO.get();
    ASSERT_TRUE(perform(*view, 0x10062));
    ASSERT_TRUE(jacktest::waitFor([&] { return io->getPlaybackState() == audio::PlaybackState::Playing; }, 10000));
    ASSERT_TRUE(jacktest::waitFor([&] { return probe->connectEngine(true, false); }, 10000));
    io->stopPlayback();
    uitest::pump(300);
    EXPECT_TRUE(perform(*view, 0x1006C));
    auto* window = waitForApplyWindow();
    ASSERT_NE(window, nullptr);
    for (const long long cursor : {to, from})
    {
        SCOPED_TRACE(cursor == from ? "cursor at the range's start" : "cursor at the clip's end");
        int xruns = 0, gaps = 0;
        int64_t heard = 0;
        for (int take = 1; take <= 5; ++take)
        {
            view->getEditor().setSelection(Selection::fromTimeRange(from, to));
            view->getEditor().setCursorPosition(cursor, true, true);
            const int before = probe->getXruns() + server->countClientXruns();
            probe->startCapture();
            window->play();
            uitest::pump(3000);
            probe->stopCapture();
            xruns = probe->getXruns() + server->countClientXruns() - before;
            window->stopPreview();
            uitest::pump(300);
            // From the first loud frame on, no run of silence as long as a
            // quarter of the server's 256-frame period: noise never holds
            // still that long, a lost block leaves 256 frames.
            const auto& left = probe->getCaptured(0);
            const int64_t n = probe->getCapturedFrames();
            int64_t i = 0;
            while (i < n && std::abs(left[size_t(i)]) < 1e-4f)
                ++i;
            heard = n - i;
            gaps = 0;
            for (int64_t run = 0; i < n; ++i)
            {
                run = std::abs(left[size_t(i)]) < 1e-4f ? run + 1 : 0;
                if (run == 64)
                {
                    if (gaps == 0)
                        std::printf("first gap at %.4f s\n", double(i - 63) / rate);
                    ++gaps;
                }
            }
            if (xruns == 0)
                break;
        }
        std::printf("%d gaps in %.2f s, %d xruns\n", gaps, double(heard) / rate, xruns);
        EXPECT_GT(heard, 2 * rate);
        EXPECT_LE(gaps, xruns) << "gaps of silence in the looped preview";
    }
}

TEST_F(EffectsOnJack, PlayIsReleasedWhenThePreviewStopsElsewhere)
{
    auto* first = openVolume(-6.0);
    ASSERT_NE(first, nullptr);
    juce::Component::SafePointer<audio::ApplyProcessorComponent> second;
    auto* io = application->audioIO.get();
    const auto pressed = [](audio::ApplyProcessorComponent& window) {
        return window.getTransportPanel().playButton.getToggleState();
    };
    const struct
    {
        const char* how;
        std::function<void()> stop;
    } ways[] = {
        {"the engine's stop", [&] { io->stopPlayback(); }},
        {"the view's play key, which stops a running play", [&] { ASSERT_TRUE(perform(*view, 0x10062)); }},
        {"another window's preview",
         [&] {
             second = openVolume(-3.0, begin, end, 1);
             ASSERT_NE(second.getComponent(), nullptr);
             second->play();
             ASSERT_TRUE(pumpUntil([&] { return io->getPlaybackState() == audio::PlaybackState::Playing; }, 10000));
         }},
    };
    for (const auto& way : ways)
    {
        SCOPED_TRACE(way.how);
        ASSERT_TRUE(startPreview(*first));
        ASSERT_TRUE(pressed(*first));
        way.stop();
        EXPECT_TRUE(pumpUntil([&] { return !pressed(*first); }, 10000)) << "play stays pressed";
        EXPECT_TRUE(first->getTransportPanel().stopButton.getToggleState());
        if (auto* other = second.getComponent())
        {
            // The window that took the engine over keeps play pressed.
            uitest::pump(300);
            EXPECT_TRUE(pressed(*other));
            other->stopPreview();
        }
    }
    // A released window starts its preview again with one press.
    first->play();
    EXPECT_TRUE(pumpUntil([&] { return io->getPlaybackState() == audio::PlaybackState::Playing; }, 10000));
    uitest::pump(300);
    EXPECT_TRUE(pressed(*first));
    first->stopPreview();
}

TEST_F(EffectsOnJack, ALongPreviewWithBypassToggledEverySecondHasNoUnderrun)
{
    int seconds = 10;
    if (const char* text = std::getenv("VELK_PREVIEW_SECONDS"); text != nullptr && std::atoi(text) > 0)
        seconds = std::atoi(text);
    auto* window = openVolume(-6.0);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(startPreview(*window));
    auto* io = application->audioIO.get();
    const int64_t underrunsBefore = io->getNumOfUnderruns();
    const int xrunsBefore = server->countClientXruns();
    for (int s = 0; s < seconds; ++s)
    {
        uitest::pump(1000);
        window->getTransportPanel().bypassButton.triggerClick();
        ASSERT_EQ(io->getPlaybackState(), audio::PlaybackState::Playing) << "after " << s << " s";
    }
    const int64_t underruns = io->getNumOfUnderruns() - underrunsBefore;
    std::printf("%d s of preview, bypass toggled every second: %lld underruns, %d server xruns\n", seconds,
                (long long)underruns, server->countClientXruns() - xrunsBefore);
    EXPECT_EQ(underruns, 0);

    // Stopping keeps the preview's source connected; closing the window
    // disconnects it.
    window->stopPreview();
    uitest::pump(200);
    EXPECT_EQ(io->getPlaybackState(), audio::PlaybackState::Stopped);
    EXPECT_NE(io->getSource(), nullptr);
    closeWindowOf(*window);
    EXPECT_TRUE(pumpUntil([&] { return io->getSource() == nullptr; }, 10000));
}
} // namespace
} // namespace velk
