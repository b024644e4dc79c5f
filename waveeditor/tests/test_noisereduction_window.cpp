// The noise reduction from the editor's menus, in windows on a private X
// server: "Quorin..." processes the selection as the headless algorithm
// does and one undo restores it; "Analyze Noise..." and "Automatic
// Quorin..." open the effect with the learned profile in "Static" with mid
// and side on, and its "Process" matches the algorithm given that profile.
#include "GuiTestSupport.h"
#include "support/ClipEffectsFixture.h"

#include "document/NoiseAnalysisTask.h"
#include "effects/restoration/QuorinProcessor.h"
#include "effects/restoration/QuorinUI.h"

#include <gtest/gtest.h>

#include <cmath>

namespace velk
{
namespace
{
using clipeffectstest::pumpUntil;
using audio::Zuverozr;

constexpr double rate = 48000.0;
// 480000 samples, the ten seconds that the sox command in makeClip() also trims the speech to, so
// the fallback clip and the real one have the same length.
constexpr long long clipLength = 10 * 48000;

// The clip's frames [start, end), channels x frames.
audio::Signal32 framesOf(audio::AudioClip& clip, long long start, long long end)
{
    // Reads the clip through a reader of its own, so it sees the samples as they are at the time
    // of the call. To compare with an earlier state, the frames must be read before the clip is
    // changed. The length has to fit an int.
    auto reader = clip.createAudioReader(0);
    audio::Signal32 out(clip.getAudioFormat().getNumOfChannels(), int(end - start));
    reader->setPosition(start);
    reader->read(out);
    return out;
}

// The processor run over the clip from start on in blocks (the audio after
// the range feeds the frames that reach into it, as it does when applying),
// its latency dropped: the frames of [start, end).
audio::Signal32 headless(audio::BaseAudioProcessor& p, audio::AudioClip& clip, long long start, long long end)
{
    p.reset();
    // The input runs on to the clip's end and not just to end, because frames near the end of the
    // range also depend on the audio behind it.
    const audio::Signal32 in = framesOf(clip, start, clip.getLength());
    const int channels = in.getNumOfChannels(), n = int(end - start), available = in.getNumOfSamples();
    const int latency = std::max(0, p.getProcessingInfo().outputLatency);
    constexpr int block = 4096;
    audio::Signal32 out(channels, n);
    int written = 0, skip = latency;
    // Runs until n frames are written, however many blocks that takes, because the first latency
    // frames are thrown away. With a latency of 5000 and 4096 frames out per block, the first
    // block gives nothing and leaves 904 to skip, and the second one writes 3192.
    for (int at = 0; written < n; at += block)
    {
        audio::Signal32 x(channels, block);
        // Blocks are always full: past the clip's last frame they are filled with zeros, which
        // pushes the delayed output out when the range reaches the end of the clip.
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < block; ++i)
                x.getWritePointer(c)[i] = at + i < available ? in.getReadPointer(c)[at + i] : 0.0f;
        const audio::Signal32 y = p.process(x, false);
        for (int i = 0; i < y.getNumOfSamples() && written < n; ++i)
        {
            if (skip > 0)
            {
                --skip;
                continue;
            }
            for (int c = 0; c < channels; ++c)
                out.getWritePointer(c)[written] = y.getReadPointer(c)[i];
            ++written;
        }
    }
    return out;
}

// Signals of different shape give 1e9, so a check against a small limit fails instead of reading
// past the shorter one.
double largestDifference(const audio::Signal32& a, const audio::Signal32& b)
{
    if (a.getNumOfChannels() != b.getNumOfChannels() || a.getNumOfSamples() != b.getNumOfSamples())
        return 1e9;
    double worst = 0.0;
    for (int c = 0; c < a.getNumOfChannels(); ++c)
        for (int i = 0; i < a.getNumOfSamples(); ++i)
            worst = std::max(worst, double(std::abs(a.getReadPointer(c)[i] - b.getReadPointer(c)[i])));
    return worst;
}

bool sameBits(const audio::Signal32& a, const audio::Signal32& b)
{
    return a.getNumOfChannels() == b.getNumOfChannels() && a.getNumOfSamples() == b.getNumOfSamples()
           && largestDifference(a, b) == 0.0;
}

// Gives the tests a clip with a stretch of pure noise to learn from, and the two steps they share:
// finding the effect in the open window, and comparing its result with a model run outside the
// window.
class NoiseReductionWindow : public clipeffectstest::ClipEffectsTest
{
protected:
    // Ten seconds of 48 kHz stereo: a one-second noise lead, then espeak-ng
    // speech, and pink noise about 10 dB below the speech throughout.
    std::shared_ptr<audio::AudioClip> makeClip() override
    {
        using soxclips::quoted;
        using soxclips::run;
        // Without the tools a synthetic signal of the same length and rate is returned, so that
        // the caller still gets a usable clip.
        if (!testsupport::haveTools({"sox", "espeak-ng"}))
            return cliptest::makeClip(cliptest::testSignal(2, int(clipLength)), rate);
        const std::string speech = scratch.file("speech.wav"), noise = scratch.file("noise.wav"),
                          speech48 = scratch.file("speech48.wav"), mixed = scratch.file("mixed.wav");
        // The && chain stops at the first command that fails. In the speech command, pad 1 0 puts
        // a second of silence in front, which becomes the noise lead after mixing. Padding by 10 s
        // and trimming again makes exactly 10 s: 6 s of speech become 7, then 17, then 10.
        const bool made =
            run("espeak-ng -w " + quoted(speech) + " 'The quick brown fox jumps over the lazy dog. "
                "Noise reduction should keep every word of this sentence clear.' 2>/dev/null")
            && run("sox " + quoted(speech) + " -r 48000 -c 2 -b 32 -e floating-point " + quoted(speech48)
                   + " norm -6 pad 1 0 trim 0 10 pad 0 10 trim 0 10 2>/dev/null")
            && run("sox -n -r 48000 -c 2 -b 32 -e floating-point " + quoted(noise)
                   + " synth 10 pinknoise vol 0.06 2>/dev/null")
            && run("sox -m " + quoted(speech48) + " " + quoted(noise) + " " + quoted(mixed) + " 2>/dev/null");
        if (!made)
        {
            ADD_FAILURE() << "sox or espeak-ng could not make the fixture";
            return cliptest::makeClip(cliptest::testSignal(2, int(clipLength)), rate);
        }
        return soxclips::openClip(mixed, formats);
    }
    void SetUp() override
    {
        VELK_NEED_TOOLS("sox", "espeak-ng");
        // makeClip() opens its mixed file through these formats, so they are registered before the
        // base class sets up.
        formats.registerDefaultFileFormats();
        clipeffectstest::ClipEffectsTest::SetUp();
        pumpUntil([&] { return view->getEditor().getContentLength() == view->getClip()->getLength(); }, 5000);
    }

    // The open apply window's noise reduction.
    audio::QuorinProcessor* openedReduction(audio::ApplyProcessorComponent*& window)
    {
        // The window is handed back even when its processor is of another kind; the result is then
        // null, as it is when no window came up. The returned pointer is not an owning one and
        // must not be used after the window has closed.
        window = waitForApplyWindow();
        return window != nullptr ? dynamic_cast<audio::QuorinProcessor*>(window->getProcessor().get()) : nullptr;
    }

    // Processes in the window and checks the clip against the algorithm
    // over the range, the audio around it unchanged and one undo.
    void processAndCompare(audio::ApplyProcessorComponent& window, audio::BaseAudioProcessor& model, long long start,
                           long long end)
    {
        auto& clip = *view->getClip();
        const auto before = framesOf(clip, 0, clip.getLength());
        // The model reads the live clip, so it has to run before process() changes the samples.
        const auto expected = headless(model, clip, start, end);
        const size_t undoBefore = clip.getUndoNames().size();
        window.process();
        ASSERT_TRUE(pumpUntil([&] { return clip.getUndoNames().size() == undoBefore + 1; }, 60000));
        EXPECT_LT(largestDifference(framesOf(clip, start, end), expected), 1e-6);
        // The saved samples are wrapped in a clip again so that framesOf() can cut the same range
        // from them. This check is left out when the range starts at 0, as there is then nothing
        // in front of it, and the next one when it reaches the clip's end.
        if (start > 0)
            EXPECT_TRUE(sameBits(framesOf(clip, 0, start), framesOf(*cliptest::makeClip(before, rate), 0, start)));
        if (end < clip.getLength())
            EXPECT_TRUE(sameBits(framesOf(clip, end, clip.getLength()),
                                 framesOf(*cliptest::makeClip(before, rate), end, clip.getLength())));
        // Without this the comparison with the model would also pass if both returned their input
        // unchanged.
        EXPECT_GT(largestDifference(framesOf(clip, start, end), framesOf(*cliptest::makeClip(before, rate), start, end)),
                  1e-3)
            << "the noise was reduced";
        // Undoing puts the clip back for the checks that follow in the caller. The result is
        // polled for up to 20 s, and the whole clip is compared, not just the processed range.
        clip.undo(1);
        ASSERT_TRUE(pumpUntil([&] { return sameBits(framesOf(clip, 0, clip.getLength()), before); }, 20000))
            << "one undo restores the clip bit for bit";
    }

    testsupport::TemporaryFolder scratch{"velk-noisewindow"};
};

TEST_F(NoiseReductionWindow, QuorinProcessesOneSecondAsTheAlgorithmDoes)
{
    const long long start = 3 * 48000, end = 4 * 48000;
    // headless() runs nothing but the processor, so the clip must not smooth its splices either,
    // or the edges of the range would differ from the model.
    view->getClip()->smoothSplices = false;
    view->getEditor().setSelection(Selection::fromTimeRange(start, end));
    ASSERT_TRUE(perform(*view, 0x10086)); // "Quorin..."
    audio::ApplyProcessorComponent* window = nullptr;
    auto* reduction = openedReduction(window);
    ASSERT_NE(reduction, nullptr);
    // Defaults: adaptive estimation.
    EXPECT_EQ(reduction->getParameterValue(Zuverozr::NoiseProfileModeIndex), 0.0f);
    ASSERT_NE(dynamic_cast<audio::QuorinUI*>(window->getProcessorPanel()), nullptr);

    // A fresh processor with its defaults, matching the window's, given the clip's format for both
    // input and output before it is run.
    audio::QuorinProcessor model;
    model.setFormat(view->getClip()->getAudioFormat(), view->getClip()->getAudioFormat());
    processAndCompare(*window, model, start, end);
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("\n");
}

TEST_F(NoiseReductionWindow, AnalyzeNoiseOpensTheReductionWithTheLearnedProfile)
{
    auto& clip = *view->getClip();
    clip.smoothSplices = false;
    // Last-used settings that would undo the analysis: adaptive, M/S off.
    {
        // Written as the last-used settings before the command runs, so that finding both
        // parameters at 1 below shows that the analysis takes precedence over them.
        audio::QuorinProcessor last;
        last.setParameterValue(Zuverozr::NoiseProfileModeIndex, 0.0f);
        last.setParameterValue(Zuverozr::MidSideIndex, 0.0f);
        ASSERT_TRUE(ClipDocumentView::writeLastSettings(last).existsAsFile());
    }
    // The first second, which holds noise alone because the speech is padded by one second.
    const Selection lead = Selection::fromTimeRange(0, 48000);
    view->getEditor().setSelection(lead);
    ASSERT_TRUE(perform(*view, 0x10085)); // "Analyze Noise..."
    audio::ApplyProcessorComponent* window = nullptr;
    auto* reduction = openedReduction(window);
    ASSERT_NE(reduction, nullptr);
    EXPECT_EQ(reduction->getParameterValue(Zuverozr::NoiseProfileModeIndex), 1.0f);
    EXPECT_EQ(reduction->getParameterValue(Zuverozr::MidSideIndex), 1.0f);

    // The profile is the analysis task's own.
    auto task = std::make_shared<editing::NoiseAnalysisTask>(view->getClip(), lead,
                                                             editing::NoiseAnalysisTask::NoiseAnalysisMode::NoiseOnly);
    // Called directly and not queued, so the histogram is complete on the next line.
    task->run();
    const auto learned = task->getNoiseHistogram();
    ASSERT_NE(learned, nullptr);
    ASSERT_NE(reduction->getNoiseHistogram(), nullptr);
    EXPECT_EQ(reduction->getNoiseHistogram()->getCounts(), learned->getCounts());

    // The model is the bare algorithm, set up by hand with the three things the command should
    // have passed to the effect: static mode, mid and side, and the learned histogram.
    audio::Zuverozr model;
    model.setFormat(clip.getAudioFormat(), clip.getAudioFormat());
    model.setParameterValue(Zuverozr::NoiseProfileModeIndex, 1.0f);
    model.setParameterValue(Zuverozr::MidSideIndex, 1.0f);
    model.setNoiseHistogram(task->getNoiseHistogram());
    // Kept as a copy now, because processing closes the window and the reduction pointer may not
    // be used after that.
    const audio::Signal32 applied = reduction->getNoiseEstimator().getNoiseMagnitudes();
    processAndCompare(*window, model, 0, 48000);

    // Reopened, the effect starts from its last settings: the same profile.
    ASSERT_TRUE(pumpUntil([] { return clipeffectstest::onDesktop<audio::ApplyProcessorComponent>().empty(); }, 15000));
    ASSERT_TRUE(perform(*view, 0x10086)); // "Quorin..."
    auto* reopened = openedReduction(window);
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(reopened->getParameterValue(Zuverozr::NoiseProfileModeIndex), 1.0f);
    ASSERT_NE(reopened->getNoiseHistogram(), nullptr);
    // Comparing the magnitudes shows that the estimate in use was restored too, and not just the
    // mode and a histogram.
    EXPECT_TRUE(sameBits(reopened->getNoiseEstimator().getNoiseMagnitudes(), applied));
    closeWindowOf(*window);
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("\n");
}

TEST_F(NoiseReductionWindow, AutomaticQuorinWithoutASelectionEstimatesFromTheWholeClip)
{
    // The command is given no range, while the reference task below gets the whole clip spelled
    // out, from 0 to its length. Equal counts show that an empty selection is taken as everything.
    view->getEditor().setSelection(Selection());
    ASSERT_TRUE(perform(*view, 0x10084)); // "Automatic Quorin..."
    audio::ApplyProcessorComponent* window = nullptr;
    auto* reduction = openedReduction(window);
    ASSERT_NE(reduction, nullptr);
    EXPECT_EQ(reduction->getParameterValue(Zuverozr::NoiseProfileModeIndex), 1.0f);
    auto whole = Selection::fromTimeRange(0, view->getClip()->getLength());
    // The mode differs from the one used for "Analyze Noise...": here the range holds speech as
    // well as noise, so it cannot be treated as noise alone.
    auto task = std::make_shared<editing::NoiseAnalysisTask>(view->getClip(), whole,
                                                             editing::NoiseAnalysisTask::NoiseAnalysisMode::Automatic);
    task->run();
    const auto estimated = task->getNoiseHistogram();
    ASSERT_NE(estimated, nullptr);
    ASSERT_NE(reduction->getNoiseHistogram(), nullptr);
    EXPECT_EQ(reduction->getNoiseHistogram()->getCounts(), estimated->getCounts());
    // Closed without processing, so the clip stays as it was and needs no undo.
    closeWindowOf(*window);
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("\n");
}
} // namespace
} // namespace velk
