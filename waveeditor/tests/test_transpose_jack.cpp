// "Transpose..." from a clip view of the running editor on a private JACK
// server (dummy driver): the preview of a fifth up, duration kept, of a
// 440 Hz selection sounds at 440 x 2^(7/12) Hz (numpy, on the captured
// output).
#include "GuiTestSupport.h"
#include "support/ClipViewJackFixture.h"

#include "core/tests/support/ExternalTools.h"
#include "core/tests/support/TemporaryFolder.h"
#include "effects/more/TransposeProcessor.h"
#include "engine/tests/JackTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

namespace velk
{
namespace
{
using audio::TransposeProcessor;
using clipeffectstest::pumpUntil;

// The clip, the server and the sample arithmetic share this rate: the four-second selection spans
// 192000 samples, and two seconds of capture are 96000 frames.
constexpr int rate = 48000;

class TransposeOnJack : public clipeffectstest::ClipViewOnJackTest
{
protected:
    void SetUp() override
    {
        VELK_NEED_TOOLS("jackd");
        startOnJackWithClipShown(rate, 4);
    }

    std::shared_ptr<audio::AudioClip> makeClip() override { return sineClip(rate, 4, 440.0, 0.5f); }

    testsupport::TemporaryFolder scratch{"velk-transpose-jack"};
};

TEST_F(TransposeOnJack, ThePreviewOfAFifthUpSoundsAtTheShiftedPitch)
{
    VELK_NEED(testsupport::havePythonModules("numpy"), "numpy");
    view->getEditor().setSelection(Selection::fromTimeRange(0, rate * 4));
    ASSERT_TRUE(perform(*view, 0x1007C));
    auto* window = waitForApplyWindow();
    ASSERT_NE(window, nullptr);
    auto transpose = std::dynamic_pointer_cast<TransposeProcessor>(window->getProcessor());
    // Passing this also shows that the command opened a window on the transpose processor and not
    // on another one.
    ASSERT_NE(transpose, nullptr);
    // All four settings are made before the preview starts, so the capture does not begin with a
    // tone at another pitch.
    transpose->setParameterValue(TransposeProcessor::Interval, 7.0f);
    transpose->setParameterValue(TransposeProcessor::Direction, float(TransposeProcessor::Up));
    transpose->setParameterValue(TransposeProcessor::FineTuning, 0.0f);
    transpose->setParameterValue(TransposeProcessor::MaintainDuration, 1.0f);

    ASSERT_TRUE(startPreview(*window)) << "the preview did not play on JACK";
    ASSERT_TRUE(pumpUntil([&] { return probe->getCapturedFrames() >= 2 * rate; }, 15000)) << "two seconds captured";
    // Capture ends before the play button is clicked again, so whatever that click does to the
    // sound stays out of the measurement.
    probe->stopCapture();
    window->getTransportPanel().playButton.triggerClick();
    uitest::pump(200);
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("\n");

    // The strongest tone of the sounding part's middle half.
    const auto heard = soundingTone(scratch.file("captured.f32"));
    // The length and frequency are read only once the analysis reports a verdict.
    ASSERT_TRUE(heard.judged);
    const double seconds = heard.seconds, frequency = heard.frequency;
    EXPECT_GT(seconds, 1.5) << "the sounding part of the capture";
    const double shifted = 440.0 * std::exp2(7.0 / 12.0);
    // The error is measured in cents, 1200 to the octave. The target is about 659.26 Hz, so 3
    // cents allow roughly 1.1 Hz either way, while an unshifted 440 Hz tone would give -700.
    EXPECT_NEAR(1200.0 * std::log2(frequency / shifted), 0.0, 3.0) << frequency << " Hz";
    closeWindowOf(*window);
    // The result is ignored: this only gives the window up to 15 seconds to leave the desktop
    // before the fixture is torn down.
    pumpUntil([] { return clipeffectstest::onDesktop<audio::ApplyProcessorComponent>().empty(); }, 15000);
}
} // namespace
} // namespace velk
