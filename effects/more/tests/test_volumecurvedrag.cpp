// The volume curve panel in a window on a private X server while another
// thread previews through its processor: a point the mouse inserts and drags
// reaches the running preview, every block has the gain of one whole curve,
// and under the thread sanitizer no race shows between the drag's edits and
// the processing.
#include "GuiTestSupport.h"
#include "document/AudioClip.h"
#include "document/tests/support/ClipTestSupport.h"
#include "effects/more/VolumeCurveProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <thread>

namespace uitest = velk::uitest;

namespace velk::audio
{
namespace
{
Signal32 sine(int channels, int seconds)
{
    Signal32 signal(channels, seconds * 48000);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < signal.getNumOfSamples(); ++i)
            signal.getWritePointer(c)[i] = 0.5f * float(std::sin(2.0 * M_PI * 440.0 * i / 48000.0));
    return signal;
}

// Runs the message loop until the test holds or the time is up.
template <typename Test>
bool pumpUntil(Test test, int milliseconds)
{
    for (int waited = 0; waited < milliseconds && !test(); waited += 20)
        uitest::pump(20);
    return test();
}
} // namespace

TEST(VolumeCurveDrag, PointsDraggedByTheMouseReachARunningPreview)
{
    ASSERT_EQ(uitest::startPrivateDisplay(), "") << "private X server";
    ASSERT_FALSE(uitest::findProgram("xdotool").empty()) << "xdotool";
    juce::ScopedJuceInitialiser_GUI gui;

    // 5 s of a sine, the selection 1-3 s, as the editor hands it over.
    auto clip = cliptest::makeClip(sine(1, 5), 48000.0);
    auto curve = std::make_shared<VolumeCurveProcessor>();
    curve->setAudioSource(clip);
    clip->setProcessorHostInfo(Selection::fromTimeRange(48000, 3 * 48000), curve);
    ASSERT_TRUE(curve->setFormat(AudioFormat(1, 48000), AudioFormat(1, 48000)));
    std::unique_ptr<juce::Component> panel(dynamic_cast<juce::Component*>(curve->createUserInterface()));
    ASSERT_NE(panel, nullptr);
    uitest::TestWindow window("velk-volumecurvedrag");
    window.setContentNonOwned(panel.get(), true);
    window.setVisible(true);
    window.toFront(true);
    uitest::pump(300);
    const std::string id = std::to_string(reinterpret_cast<uintptr_t>(window.getPeer()->getNativeHandle()));
    juce::Point<int> origin = panel->getScreenPosition() - window.getPeer()->getBounds().getPosition();

    // The preview: blocks of ones, the range started again now and then.
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0}, mixed{0};
    std::atomic<float> lastGain{-1.0f};
    std::thread preview([&] {
        const Signal32 in(1, 512, 1.0f);
        while (!stop.load())
        {
            const Signal32 out = curve->process(in, false);
            const float first = out.getReadPointer(0)[0];
            for (int i = 1; i < out.getNumOfSamples(); ++i)
                if (out.getReadPointer(0)[i] != first)
                {
                    mixed.fetch_add(1);
                    break;
                }
            lastGain = first;
            if (blocks.fetch_add(1) % 50 == 49)
                curve->reset();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const auto gainNear = [&](float want) { return std::abs(lastGain.load() - want) < 0.01f; };
    EXPECT_TRUE(pumpUntil([&] { return gainNear(1.0f); }, 3000)) << "no curve: unity, got " << lastGain.load();

    // The middle of the waveform host, on the unity line (values 0 to 2
    // over its 296 rows): a press inserts a point there.
    const int x = origin.x + 56 + 304, unityY = origin.y + 80 + 148;
    const auto move = [&](int px, int py) {
        return uitest::xdotool({"mousemove", "--window", id, "--sync", std::to_string(px), std::to_string(py)});
    };
    ASSERT_TRUE(uitest::whilePumping([&] {
        return move(x, unityY) && uitest::xdotool({"sleep", "0.2"}) && uitest::xdotool({"click", "1"});
    }));
    ASSERT_TRUE(pumpUntil([&] { return curve->getCurve().points.size() == 1; }, 5000)) << "no point inserted";
    EXPECT_NEAR(curve->getCurve().points[0].value, 1.0, 0.01);

    // Dragged down a quarter of the host, to half the gain, in small steps
    // while the preview runs.
    const int before = blocks.load();
    ASSERT_TRUE(uitest::whilePumping([&] {
        // The pointer is still where it clicked (a synced move to where it
        // already is would wait for a motion that never comes).
        bool ok = uitest::xdotool({"mousedown", "1"});
        for (int step = 1; ok && step <= 24; ++step)
            ok = move(x, unityY + step * 74 / 24) && uitest::xdotool({"sleep", "0.03"});
        return uitest::xdotool({"mouseup", "1"}) && ok;
    }));
    EXPECT_TRUE(pumpUntil([&] { return curve->getCurve().points.size() == 1 && gainNear(0.5f); }, 5000))
        << "the preview's gain after the drag: " << lastGain.load();
    EXPECT_GT(blocks.load() - before, 20) << "the preview ran during the drag";
    ASSERT_EQ(curve->getCurve().points.size(), 1u);
    EXPECT_NEAR(curve->getCurve().points[0].value, 0.5, 0.01);

    stop = true;
    preview.join();
    EXPECT_EQ(mixed.load(), 0) << "blocks mixing two curves";
    window.clearContentComponent();
    panel = nullptr;
}
} // namespace velk::audio
