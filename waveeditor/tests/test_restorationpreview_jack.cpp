// Effects previewed from a clip view of the running editor on a private
// JACK server (dummy driver, 256-frame periods).
//
// "Room Fingerprint", made by its identifier, with a voice model whose mask
// keeps half of every bin: the captured output is the 1 kHz tone at half its
// level (numpy), the taps of the tone's bins learn that the reverberant half
// equals the direct half, the panel's spectrogram fills, and the next
// preview, which sets the same format again, starts from the estimate
// instead of clearing it.
//
// "Morrin..." on tone bursts: "Learn" while previewing shows the impulse
// response view (time and amplitude axes, no emphasis axis) and its curve
// from the audio heard; a second "Learn" applies the early reflections and
// the power button, enabled once magnitudes exist, is on.
#include "GuiTestSupport.h"
#include "support/ClipViewJackFixture.h"

#include "core/tests/support/ExternalTools.h"
#include "core/tests/support/TemporaryFolder.h"
#include "dsp/neural/removal/BaseRNAProcessor.h"
#include "dsp/neural/removal/tests/support/RemovalTestModels.h"
#include "effects/restoration/DereverbEffect.h"
#include "effects/restoration/DereverbUI.h"
#include "effects/restoration/RoomFingerprint.h"
#include "engine/ProcessorFactory.h"
#include "engine/ProcessorIdentifiers.h"
#include "engine/tests/JackTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace velk
{
namespace
{
using audio::MatchProcessor;
using audio::MatchUI;
using clipeffectstest::pumpUntil;

constexpr int rate = 48000;
constexpr float toneLevel = 0.5f, mask = 0.5f;

class RoomFingerprintOnJack : public clipeffectstest::ClipViewOnJackTest
{
protected:
    void SetUp() override
    {
        VELK_NEED_TOOLS("jackd");
        VELK_NEED(testsupport::havePythonModules("numpy"), "numpy");
        startOnJackWithClipShown(rate, 4);
        if (HasFatalFailure())
            return;
        // The editor's data home gets the voice model: 256-point frames, half of every bin kept.
        removaltest::MaskModel m;
        const auto bytes = removaltest::maskModelBytes(m, std::vector<float>(size_t((m.fft / 2 + 1) * m.channels), mask));
        const char* data = std::getenv("XDG_DATA_HOME");
        ASSERT_NE(data, nullptr);
        const auto models = std::filesystem::path(data) / "Velk Digital" / "AIModels";
        std::filesystem::create_directories(models);
        std::ofstream(models / MatchProcessor::modelFileName, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    std::shared_ptr<audio::AudioClip> makeClip() override { return sineClip(rate, 4, 1000.0, toneLevel); }

    // The sum of the taps of the bins around 1 kHz (bins of 187.5 Hz).
    static std::vector<double> toneBinSums(const MatchProcessor& p)
    {
        const auto taps = p.getCoefficients();
        std::vector<double> sums;
        int k = 0;
        for (const audio::Signal32& w : taps)
        {
            if (k == 5 || k == 6)
            {
                double s = 0.0;
                for (int l = 0; l < w.getNumOfSamples(); ++l)
                    s += w.getReadPointer(0)[l];
                sums.push_back(s);
            }
            ++k;
        }
        return sums;
    }

    testsupport::TemporaryFolder scratch{"velk-roomfingerprint-jack"};
};

TEST_F(RoomFingerprintOnJack, ThePreviewSoundsThroughTheModelAndLearnsAcrossPreviews)
{
    audio::EngineProcessorFactory factory(nullptr, nullptr);
    auto processor = factory.createProcessor(audio::processor_ids::MatchProcessor);
    ASSERT_NE(processor, nullptr) << "made by its identifier";
    auto* match = dynamic_cast<MatchProcessor*>(processor.get());
    ASSERT_NE(match, nullptr);
    view->getEditor().setSelection(Selection::fromTimeRange(0, rate * 4));
    view->showApplyWindow(processor, false);
    auto* window = waitForApplyWindow();
    ASSERT_NE(window, nullptr);
    auto* panel = dynamic_cast<MatchUI*>(window->getProcessorPanel());
    ASSERT_NE(panel, nullptr);
    ASSERT_EQ(match->getFftSize(), 256) << "the test voice model is loaded";
    // Before any audio the spectrogram is the level floor.
    ASSERT_TRUE(pumpUntil([&] { return panel->getSpectrogramEditor().getBackgroundImage().isValid(); }, 5000));
    const juce::Image before = panel->getSpectrogramEditor().getBackgroundImage().createCopy();

    ASSERT_TRUE(startPreview(*window)) << "the preview did not play on JACK";
    ASSERT_TRUE(pumpUntil([&] { return probe->getCapturedFrames() >= 2 * rate; }, 15000)) << "two seconds captured";
    probe->stopCapture();
    window->getTransportPanel().playButton.triggerClick();
    ASSERT_TRUE(jacktest::waitFor(
        [&] { return application->audioIO->getPlaybackState() != audio::PlaybackState::Playing; }, 5000));
    uitest::pump(300);
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("\n");

    // What is heard: the tone, at the level the model's mask leaves.
    const auto heard = soundingTone(scratch.file("captured.f32"));
    ASSERT_TRUE(heard.judged);
    EXPECT_GT(heard.seconds, 1.5) << "the sounding part of the capture";
    EXPECT_NEAR(heard.frequency, 1000.0, 1.0);
    EXPECT_NEAR(heard.rms, mask * toneLevel / std::sqrt(2.0), 0.05 * mask * toneLevel) << "linear level";

    // The reverberant half equals the direct half: the taps of each tone bin
    // approach a sum of 1 from below (the step shrinks as 1 / frames).
    const auto learnt = toneBinSums(*match);
    ASSERT_EQ(learnt.size(), 2u);
    for (double s : learnt)
    {
        EXPECT_GT(s, 0.85);
        EXPECT_LT(s, 1.0 + 1e-3);
    }
    EXPECT_GT(match->getFrameCounter(), 300);
    ASSERT_TRUE(pumpUntil([&] {
        return clipeffectstest::changedPixels(before, panel->getSpectrogramEditor().getBackgroundImage()) > 0;
    }, 5000)) << "the panel's spectrogram shows the estimate";

    // The next preview sets the format again; the estimate never leaves it,
    // from the click on, while it plays on.
    double lowest = 1e9;
    auto note = [&] {
        for (double s : toneBinSums(*match))
            lowest = std::min(lowest, s);
    };
    window->getTransportPanel().playButton.triggerClick();
    note();
    auto* io = application->audioIO.get();
    ASSERT_TRUE(jacktest::waitFor([&] {
        note();
        return io->getPlaybackState() == audio::PlaybackState::Playing;
    }, 10000));
    const auto until = juce::Time::getMillisecondCounter() + 1000;
    while (juce::Time::getMillisecondCounter() < until)
    {
        note();
        uitest::pump(10);
    }
    EXPECT_GT(lowest, 0.95 * std::min(learnt[0], learnt[1])) << "the second preview kept what the first learnt";
    EXPECT_GT(match->getFrameCounter(), 0) << "and runs on from it";
    window->stopPreview();
    closeWindowOf(*window);
    pumpUntil([] { return clipeffectstest::onDesktop<audio::ApplyProcessorComponent>().empty(); }, 15000);
}

class DereverbOnJack : public clipeffectstest::ClipViewOnJackTest
{
protected:
    void SetUp() override
    {
        VELK_NEED_TOOLS("jackd");
        VELK_NEED(testsupport::havePythonModules("numpy"), "numpy");
        // Without its voice model the effect warns once; "Other" needs none.
        audio::BaseRNAProcessor::forgetWarningsForTesting();
        audio::BaseRNAProcessor::setWarningSinkForTesting(
            [this](const std::string&, const std::string& text) { warnings.push_back(text); });
        startOnJackWithClipShown(rate, 4);
        if (HasFatalFailure())
            return;
    }
    void TearDown() override
    {
        clipeffectstest::ClipViewOnJackTest::TearDown();
        audio::BaseRNAProcessor::setWarningSinkForTesting(nullptr);
        audio::BaseRNAProcessor::forgetWarningsForTesting();
    }

    // 1 kHz bursts of 200 ms every 250 ms: onsets to learn from.
    std::shared_ptr<audio::AudioClip> makeClip() override
    {
        audio::Signal32 s(2, rate * 4);
        for (int i = 0; i < s.getNumOfSamples(); ++i)
        {
            const float v = i % (rate / 4) < rate / 5 ? 0.5f * float(std::sin(2.0 * 3.14159265358979 * 1000.0 * i / rate))
                                                      : 0.0f;
            s.getWritePointer(0)[i] = s.getWritePointer(1)[i] = v;
        }
        return cliptest::makeClip(s, double(rate));
    }

    testsupport::TemporaryFolder scratch{"velk-dereverb-jack"};
    std::vector<std::string> warnings;
};

TEST_F(DereverbOnJack, LearnWhilePreviewingShowsTheImpulseResponseThenAppliesIt)
{
    using D = audio::Dereverberation;
    view->getEditor().setSelection(Selection::fromTimeRange(0, rate * 4));
    ASSERT_TRUE(perform(*view, 0x100A9));
    auto* window = waitForApplyWindow();
    ASSERT_NE(window, nullptr);
    auto morrin = std::dynamic_pointer_cast<audio::MorrinProcessor>(window->getProcessor());
    ASSERT_NE(morrin, nullptr);
    auto* panel = dynamic_cast<audio::MorrinUI*>(window->getProcessorPanel());
    ASSERT_NE(panel, nullptr);
    morrin->setParameterValue(D::ProcessingModeIndex, float(D::Other));
    EXPECT_TRUE(panel->getEmphasisAxis().isVisible());
    EXPECT_FALSE(panel->getPowerButton().isEnabled()) << "no magnitudes yet";

    ASSERT_TRUE(startPreview(*window)) << "the preview did not play on JACK";
    panel->getLearnButton().triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return panel->getLearnButton().getToggleState(); }, 5000));
    EXPECT_EQ(morrin->getParameterValue(D::ERModeIndex), float(D::EREstimate));
    EXPECT_FALSE(panel->getEmphasisAxis().isVisible());
    int frame = 0;
    {
        const std::lock_guard<std::recursive_mutex> lock(morrin->getProcessingLock());
        frame = morrin->longFrameSize;
    }
    ASSERT_GT(frame, 0);
    EXPECT_DOUBLE_EQ(panel->getHorizontalAxis().getRange().start, 0.0) << "time";
    EXPECT_DOUBLE_EQ(panel->getHorizontalAxis().getRange().end, double(frame / 2) * 1000.0 / rate) << "in ms";
    EXPECT_DOUBLE_EQ(panel->getLevelAxis().getRange().start, -double(audio::MorrinUI::impulseResponseSpan));
    EXPECT_DOUBLE_EQ(panel->getLevelAxis().getRange().end, 0.0) << "amplitude in dB";
    // The estimate of what plays shows as the impulse response's curve.
    EXPECT_TRUE(pumpUntil([&] { return panel->getEditor().hasCurve(2); }, 10000)) << "the learnt response";
    ASSERT_TRUE(pumpUntil([&] { return probe->getCapturedFrames() >= 2 * rate; }, 15000)) << "two seconds captured";

    panel->getLearnButton().triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return panel->getPowerButton().isEnabled(); }, 5000)) << "magnitudes exist";
    EXPECT_EQ(morrin->getParameterValue(D::ERModeIndex), float(D::EREnabled));
    EXPECT_TRUE(panel->getPowerButton().getToggleState());
    EXPECT_FALSE(panel->getLearnButton().getToggleState());
    EXPECT_TRUE(panel->getEmphasisAxis().isVisible());
    {
        const std::lock_guard<std::recursive_mutex> lock(morrin->getProcessingLock());
        EXPECT_GT(morrin->earlyReflectionMagnitudes.getNumOfSamples(), 0);
    }

    probe->stopCapture();
    window->stopPreview();
    uitest::pump(200);
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("\n");
    // What was heard while learning: the bursts' tone.
    const auto heard = soundingTone(scratch.file("captured.f32"));
    ASSERT_TRUE(heard.judged);
    EXPECT_NEAR(heard.frequency, 1000.0, 2.0);
    closeWindowOf(*window);
    pumpUntil([] { return clipeffectstest::onDesktop<audio::ApplyProcessorComponent>().empty(); }, 15000);
}
} // namespace
} // namespace velk
