// The equalizer and the de-esser applied from a clip view of the running
// editor: the menu commands open their panels in the apply window, and what
// "Process" writes equals the algorithm class alone with the effect's saved
// state (judged by numpy); undo restores the clip bit for bit.
#include "GuiTestSupport.h"
#include "support/ClipEffectsFixture.h"

#include "core/files/MemoryStream.h"
#include "core/tests/support/ExternalTools.h"
#include "core/tests/support/TemporaryFolder.h"
#include "document/tests/support/ClipTestSupport.h"
#include "waveeditor/tests/support/NumpyJudge.h"
#include "effects/dynamics/DeEsserProcessor.h"
#include "effects/dynamics/EqualizerPanel.h"
#include "effects/dynamics/EqualizerProcessors.h"

#include <gtest/gtest.h>

#include <fstream>

namespace velk
{
namespace
{
using clipeffectstest::pumpUntil;
using numpyjudge::judge;
using numpyjudge::planar;
using numpyjudge::writeF32;
using soxclips::quoted;
using soxclips::run;

class DynamicsEffectsWindow : public clipeffectstest::ClipEffectsTest
{
protected:
    // Two channels of 48000 samples at 48 kHz, one second. The test of the kept ranges works on
    // this clip and waits for that length; the two processing tests open a file of their own
    // instead.
    std::shared_ptr<audio::AudioClip> makeClip() override
    {
        return cliptest::makeClip(cliptest::testSignal(2, 48000), 48000.0);
    }

    // The algorithm alone with a saved state: blocks of 4096, the output
    // latency dropped, the tail flushed with silence.
    static audio::Signal32 reference(audio::BaseAudioProcessor& algorithm, audio::BaseAudioProcessor& effect,
                                     const audio::Signal32& input)
    {
        // The settings travel as saved bytes, so the effect under test is only asked to write its
        // state and the audio runs through the separate algorithm object. Rewinding is needed
        // because the write leaves the position behind the data.
        auto stream = std::make_shared<files::MemoryStream>(4096);
        EXPECT_TRUE(effect.saveState(stream));
        stream->setPosition(0);
        EXPECT_TRUE(algorithm.loadState(stream));
        const int channels = input.getNumOfChannels(), n = input.getNumOfSamples();
        EXPECT_TRUE(algorithm.setFormat(audio::AudioFormat(channels, 48000.0), audio::AudioFormat(channels, 48000.0)));
        algorithm.reset();
        // Read after the state is loaded and the format set, because the latency may depend on
        // both, as with a linear phase filter.
        long long skip = algorithm.getProcessingInfo().outputLatency;
        audio::Signal32 out(channels, n);
        int written = 0;
        // Ends when n samples are collected. The second condition stops an algorithm that returns
        // too little from looping forever: for n = 480000 at most 1060000 samples are fed, which
        // is 259 blocks.
        for (int fed = 0; written < n && fed < 2 * n + 100000; fed += 4096)
        {
            // Starts as silence, so whatever the input doesn't cover flushes the tail. With 480000
            // samples the 118th block carries the last 768 and 3328 zeros; later blocks are all
            // zeros.
            audio::Signal32 block(channels, 4096, 0.0f);
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < 4096 && fed + i < n; ++i)
                    block.getWritePointer(c)[i] = input.getReadPointer(c)[fed + i];
            // The result may be shorter or longer than the block fed, so the copy below goes by
            // the result's own length.
            const audio::Signal32 result = algorithm.process(block, false);
            for (int i = 0; i < result.getNumOfSamples() && written < n; ++i)
            {
                // The count runs on across blocks: if each result has 4096 samples, a latency of
                // 6000 drops the whole first result and 1904 samples of the second.
                if (skip > 0)
                {
                    --skip;
                    continue;
                }
                for (int c = 0; c < channels; ++c)
                    out.getWritePointer(c)[written] = result.getReadPointer(c)[i];
                ++written;
            }
        }
        return out;
    }
};

TEST_F(DynamicsEffectsWindow, EqualizeProcessesTheSelectionAsTheEqualizerAlone)
{
    VELK_NEED_TOOLS("sox", "ffmpeg", "/usr/bin/python3");
    testsupport::TemporaryFolder scratch("velk-equalize");
    const auto file = [&](const char* name) { return scratch.file(name); };
    // Pink noise and a 1 kHz sine at -20 dBFS, 10 s of 48 kHz stereo.
    const std::string raw = " -R -n -r 48000 -c 2 -b 32 -e floating-point ";
    // The -R option makes sox repeat the same noise on every run, so the figures judged below
    // don't vary.
    ASSERT_TRUE(run("sox" + raw + quoted(file("noise.wav")) + " synth 10 pinknoise vol 0.05 2>/dev/null"));
    ASSERT_TRUE(run("sox" + raw + quoted(file("sine.wav")) + " synth 10 sine 1000 vol 0.1 2>/dev/null"));
    // Without the explicit -v 1, sox would scale each input of a two-file mix by one half, and the
    // levels set above would be lost.
    ASSERT_TRUE(run("sox -m -v 1 " + quoted(file("noise.wav")) + " -v 1 " + quoted(file("sine.wav")) + " " +
                    quoted(file("in.wav")) + " 2>/dev/null"));
    auto& view = openView(soxclips::openClip(file("in.wav"), formats), "in.wav");
    // The reference knows nothing of splices, so the clip must not blend any samples on its side
    // of the comparison.
    view.getClip()->smoothSplices = false;
    view.updateCommandStatus();
    const long long length = view.getClip()->getLength();
    // Ten seconds at 48000 per second: the file was opened without resampling or trimming, so
    // sample positions match those of the reference.
    ASSERT_EQ(length, 480000);
    view.getEditor().setSelection(Selection::fromTimeRange(0, length));
    juce::ApplicationCommandInfo info(0x10088);
    view.getCommandInfo(info.commandID, info);
    // Asked after the selection is made, so this is the state of the command with audio selected.
    EXPECT_EQ(info.flags & juce::ApplicationCommandInfo::isDisabled, 0) << "Equalize... is enabled";

    ASSERT_TRUE(perform(view, 0x10088)); // "Equalize..."
    auto* window = waitForApplyWindow();
    ASSERT_NE(window, nullptr);
    auto* panel = dynamic_cast<audio::EqualizeUI*>(window->getProcessorPanel());
    ASSERT_NE(panel, nullptr);
    auto* processor = dynamic_cast<audio::EqualizeProcessor*>(window->getProcessor().get());
    ASSERT_NE(processor, nullptr);
    // Band 1 to 1 kHz and +6 dB as a handle drag, a Low cut at 40 Hz as a
    // background double click, linear phase from the box.
    auto& editor = panel->getCurveEditor();
    CurveEditor::Handle handle;
    editor.setActiveBand(0);
    // The started and ended calls bracket the change as a mouse drag would, with the panel's
    // handlers called directly. The band is a copy, so it takes effect only through setBand, and
    // its other fields stay as they were.
    panel->handleDragStarted(&editor, 0, handle);
    auto band = editor.getBand(0);
    band.frequency = 1000.0f;
    band.gain = 6.0f;
    editor.setBand(0, band);
    panel->handleDragEnded(&editor, 0, handle);
    panel->newBandRequest(&editor, 40.0f, 0.0f);
    // Read from the processor and not from the curve, which shows that the panel passed the new
    // band on.
    EXPECT_EQ(processor->getParameterValue(1), float(audio::FirEqualizer::LowCut));
    auto* phase = dynamic_cast<juce::ComboBox*>(panel->findChild("Phase mode"));
    ASSERT_NE(phase, nullptr);
    // The synchronous notification runs the box's listeners before the call returns, so the
    // parameter can be checked on the next line.
    phase->setSelectedItemIndex(2, juce::sendNotificationSync);
    EXPECT_EQ(processor->getParameterValue(73), float(audio::FirEqualizer::LinearPhase));

    // The reference made from the effect's state before it is applied.
    const auto original = soxclips::decodeF32(file("in.wav"), scratch);
    audio::FirEqualizer algorithm;
    const auto expected = reference(algorithm, *processor, planar(original, 2));
    window->process();
    // The result arrives while messages are pumped. A freshly opened clip has no undo steps, so
    // exactly one means that the processing was stored.
    ASSERT_TRUE(pumpUntil([&] { return view.getClip()->getUndoNames().size() == 1; }, 60000));
    uitest::pump(300);
    ASSERT_TRUE(soxclips::writeWav(*view.getClip(), file("out.wav"), formats));
    const auto ours = soxclips::decodeF32(file("out.wav"), scratch);
    writeF32(planar(ours, 2), file("ours.f32"));
    writeF32(expected, file("theirs.f32"));
    writeF32(planar(original, 2), file("input.f32"));
    const auto verdict = judge(file("ours.f32"), file("theirs.f32"), file("input.f32"), 2, 1000.0);
    ASSERT_TRUE(verdict.given) << verdict.text;
    EXPECT_LT(verdict.residual, -100.0) << verdict.text;
    // A match with the reference would also hold if neither side changed anything. The level at 1
    // kHz must have risen by the band's 6 dB, which shows that the dragged band was really
    // applied.
    EXPECT_NEAR(verdict.line, 6.0, 0.1) << verdict.text;

    // Undo restores the clip bit for bit.
    ASSERT_TRUE(view.getClip()->undo(1));
    uitest::pump(200);
    // Written and decoded the same way as the processed clip, then compared for exact equality
    // with the samples of the input file.
    ASSERT_TRUE(soxclips::writeWav(*view.getClip(), file("undone.wav"), formats));
    EXPECT_EQ(soxclips::decodeF32(file("undone.wav"), scratch), original);
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("\n");
}

// The gain range chosen in the menu is kept in the panel settings file and
// shown again by the next window; opening stores no undo step.
TEST_F(DynamicsEffectsWindow, TheEqualizersRangesAreKeptForTheNextOpening)
{
    auto& view = *this->view;
    pumpUntil([&] { return view.getEditor().getContentLength() == 48000; }, 5000);
    view.getEditor().setSelection(Selection::fromTimeRange(0, 24000));
    const auto uilast = BaseApplication::getLastSettingsFolder().getChildFile("Tenorra.uilast");
    // Ranges kept by an earlier run would replace the default of "-18" checked below. With the
    // file gone, its return after closing also shows that the window wrote it.
    uilast.deleteFile();
    ASSERT_TRUE(perform(view, 0x10088));
    auto* window = waitForApplyWindow();
    ASSERT_NE(window, nullptr);
    auto* panel = dynamic_cast<audio::EqualizeUI*>(window->getProcessorPanel());
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(dynamic_cast<audio::EqualizeProcessor*>(window->getProcessor().get())->getNumUndoStates(), 0u);
    EXPECT_EQ(panel->getGainRangeButton().getButtonText(), "-18");
    panel->gainRangeChosen(4);   // "-24"
    panel->analyzerRangeChosen(2); // "-120"
    closeWindowOf(*window);
    ASSERT_TRUE(pumpUntil([&] { return uilast.existsAsFile(); }, 15000));
    // The old window must have left the desktop before the command runs again, or the next wait
    // could find it instead of the new one.
    ASSERT_TRUE(pumpUntil([] { return clipeffectstest::onDesktop<audio::ApplyProcessorComponent>().empty(); }, 15000));

    ASSERT_TRUE(perform(view, 0x10088));
    window = waitForApplyWindow();
    ASSERT_NE(window, nullptr);
    panel = dynamic_cast<audio::EqualizeUI*>(window->getProcessorPanel());
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->getGainRangeButton().getButtonText(), "-24");
    // One choice sets both: the button shows the lower end as "-24" and the curve reaches up to
    // +24.
    EXPECT_EQ(panel->getCurveEditor().maxGain, 24.0f);
    EXPECT_EQ(panel->getAnalyzerRangeButton().getButtonText(), "-120");
    closeWindowOf(*window);
    uitest::pump(300);
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("\n");
}

TEST_F(DynamicsEffectsWindow, SibrelProcessesSpeechAsTheDeEsserAlone)
{
    VELK_NEED_TOOLS("sox", "ffmpeg", "espeak-ng", "/usr/bin/python3");
    testsupport::TemporaryFolder scratch("velk-sibrel");
    const auto file = [&](const char* name) { return scratch.file(name); };
    ASSERT_TRUE(run("espeak-ng -w " + quoted(file("speech.wav")) +
                    " 'She sells sea shells by the sea shore, surely she sees the sun set.' 2>/dev/null"));
    // Normalised to a peak of -1 dBFS, so the thresholds below meet a known level however loud the
    // synthesised speech was.
    ASSERT_TRUE(run("sox " + quoted(file("speech.wav")) + " -r 48000 -b 32 -e floating-point " +
                    quoted(file("in.wav")) + " gain -n -1 2>/dev/null"));
    auto& view = openView(soxclips::openClip(file("in.wav"), formats), "in.wav");
    view.getClip()->smoothSplices = false;
    view.updateCommandStatus();
    const long long length = view.getClip()->getLength();
    view.getEditor().setSelection(Selection::fromTimeRange(0, length));
    juce::ApplicationCommandInfo info(0x100E5);
    view.getCommandInfo(info.commandID, info);
    EXPECT_EQ(info.flags & juce::ApplicationCommandInfo::isDisabled, 0) << "Sibrel:Dialogue... is enabled";

    const auto original = soxclips::decodeF32(file("in.wav"), scratch);
    writeF32(planar(original, 1), file("input.f32"));
    // The check's threshold, and a lower one at which this speech is de-essed
    // for certain; each applied, judged and undone.
    for (const float threshold : {-40.0f, -70.0f})
    {
        SCOPED_TRACE(threshold);
        ASSERT_TRUE(perform(view, 0x100E5)); // "Sibrel:Dialogue..."
        auto* window = waitForApplyWindow();
        ASSERT_NE(window, nullptr);
        ASSERT_NE(dynamic_cast<audio::SibrelUI*>(window->getProcessorPanel()), nullptr);
        auto* processor = dynamic_cast<audio::SibrelProcessor*>(window->getProcessor().get());
        ASSERT_NE(processor, nullptr);
        // Set before the reference is made, since the reference takes the threshold from the saved
        // state.
        processor->setParameterValue(audio::DeEsser::ThresholdIndex, threshold);

        audio::DeEsser algorithm;
        const auto expected = reference(algorithm, *processor, planar(original, 1));
        window->process();
        ASSERT_TRUE(pumpUntil([&] { return view.getClip()->getUndoNames().size() == 1; }, 60000));
        uitest::pump(300);
        ASSERT_TRUE(soxclips::writeWav(*view.getClip(), file("out.wav"), formats));
        writeF32(planar(soxclips::decodeF32(file("out.wav"), scratch), 1), file("ours.f32"));
        writeF32(expected, file("theirs.f32"));
        // One channel, and no frequency to look at: only the residual is checked here.
        const auto verdict = judge(file("ours.f32"), file("theirs.f32"), file("input.f32"), 1, 0.0);
        ASSERT_TRUE(verdict.given) << verdict.text;
        EXPECT_LT(verdict.residual, -100.0) << verdict.text;
        // At -40 the speech may pass unchanged, and two untouched signals would agree as well. At
        // -70 at least one sample has to differ from the input by more than 0.001.
        if (threshold < -60.0f)
        {
            double changed = 0.0;
            for (int i = 0; i < expected.getNumOfSamples(); ++i)
                changed = std::max(changed, std::abs(double(expected.getReadPointer(0)[i]) - original[size_t(i)]));
            EXPECT_GT(changed, 1e-3) << "the de-esser worked on the speech";
        }
        // The second pass needs the untouched speech, because its reference starts from the
        // original, and an empty undo list, because its wait expects exactly one step.
        ASSERT_TRUE(view.getClip()->undo(1));
        uitest::pump(200);
    }
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("\n");
}
} // namespace
} // namespace velk
