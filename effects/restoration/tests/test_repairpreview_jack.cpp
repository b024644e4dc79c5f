// The click removal and hum removal panels while their effects preview on a
// private JACK server (dummy driver, 48 kHz, 256-frame periods): with 100
// clicks per second the meter's click curve averages a third of its height,
// and the hum markers turn green once the trackers lock.
#include "GuiTestSupport.h"
#include "waveeditor/tests/support/ClipViewJackFixture.h"

#include "core/tests/support/ExternalTools.h"
#include "effects/restoration/tests/support/RepairTestSupport.h"
#include "core/tests/support/TemporaryFolder.h"
#include "document/tests/support/ClipTestSupport.h"
#include "effects/restoration/MolvarProcessor.h"
#include "effects/restoration/TaskelProcessor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <algorithm>
#include <numeric>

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
} // namespace
} // namespace velk
