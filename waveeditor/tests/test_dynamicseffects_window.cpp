// "Dynamics...", "Limit..." and "Tierlo..." from a clip view of the running
// editor: each opens its panel in the apply window, is set there as a user
// would, and processes the clip into what the effect alone makes of it with
// the saved settings (its latency dropped, its tail flushed, other blocks).
// The material is made by sox, the outputs are judged by numpy, and the
// limiter's true peak is read by ffmpeg.
#include "GuiTestSupport.h"
#include "support/ClipEffectsFixture.h"

#include "core/files/MemoryStream.h"
#include "core/tests/support/ExternalTools.h"
#include "core/tests/support/TemporaryFolder.h"
#include "document/tests/support/ClipTestSupport.h"
#include "waveeditor/tests/support/NumpyJudge.h"
#include "effects/dynamics/DynamicsUI.h"
#include "effects/dynamics/LimiterUI.h"
#include "effects/dynamics/TierloUI.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>

namespace velk
{
namespace
{
using clipeffectstest::onDesktop;
using clipeffectstest::pumpUntil;

using soxclips::quoted;
using soxclips::run;

// Three seconds are 144000 frames, which is also the length of five tone steps of 0.6 s at 28800
// frames each, so each material must open as a clip of this length.
constexpr int clipLength = 48000 * 3;

// Three seconds of 48 kHz stereo floats made by sox: a 997 Hz tone in five
// steps from -40 to 0 dBFS, pink noise, or both mixed. Empty when sox fails.
enum class Material
{
    toneSteps,
    pinkNoise,
    toneStepsOverNoise
};

// Makes both the tones and the noise whatever the kind, and mixes them only when asked, so a
// failed sox run for either gives an empty string. The path returned lies in the scratch folder.
std::string makeMaterial(Material kind, const testsupport::TemporaryFolder& scratch)
{
    // The -R switch makes sox repeat its random numbers from run to run, so the pink noise is the
    // same each time.
    const std::string raw = "sox -R -n -r 48000 -c 2 -b 32 -e floating-point ";
    std::string steps;
    for (int k = 0; k < 5; ++k)
    {
        const std::string step = scratch.file(("step" + std::to_string(k) + ".wav").c_str());
        // Step 0 gives 10^(-40/20) = 0.01, step 2 gives 0.1 and step 4 gives 1.0, full scale.
        // to_string keeps six decimals, so step 1 is passed to sox as 0.031623.
        const double amplitude = std::pow(10.0, (-40.0 + 10.0 * k) / 20.0);
        if (!run(raw + quoted(step) + " synth 0.6 sine 997 vol " + std::to_string(amplitude) + " 2>/dev/null"))
            return {};
        // Given several inputs without -m, sox joins them end to end, so the order of this list is
        // the order of the steps in time.
        steps += quoted(step) + " ";
    }
    const std::string tones = scratch.file("steps.wav"), noise = scratch.file("noise.wav"),
                      mixed = scratch.file("mixed.wav");
    if (!run("sox " + steps + quoted(tones) + " 2>/dev/null")
        || !run(raw + quoted(noise) + " synth 3 pinknoise vol 0.25 2>/dev/null"))
        return {};
    if (kind == Material::toneSteps)
        return tones;
    if (kind == Material::pinkNoise)
        return noise;
    // With a -v factor on the inputs, sox does not scale a mix down on its own. The noise ends at
    // 0.25 * 0.2 = 0.05 of the generator's level, and the tones keep theirs.
    if (!run("sox -m -v 1 " + quoted(tones) + " -v 0.2 " + quoted(noise) + " " + quoted(mixed) + " 2>/dev/null"))
        return {};
    return mixed;
}

// The processor alone: the state loaded, the clip and a flush of silence in
// blocks of 777, the output latency dropped.
audio::Signal32 reference(audio::BaseAudioProcessor& p, const audio::Signal32& input)
{
    const int n = input.getNumOfSamples(), channels = input.getNumOfChannels();
    const int skip = std::max(p.getProcessingInfo().outputLatency, 0);
    audio::Signal32 out(channels, n, 0.0f);
    int fed = 0, produced = 0;
    // The loop counts output, not input: the first skip frames are latency, so n + skip frames
    // must come out before the last clip frame is there.
    while (produced < n + skip)
    {
        const int m = 777;
        audio::Signal32 block(channels, m, 0.0f);
        // Frames past the end of the clip stay zero and become the flush. With n = 144000, the
        // 186th block carries the last 255 clip frames and 522 zeros, and later blocks are
        // silence.
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < m && fed + i < n; ++i)
                block.getWritePointer(c)[i] = input.getReadPointer(c)[fed + i];
        fed += m;
        // The copy below goes by the number of frames that came back, which need not be the number
        // fed.
        const audio::Signal32 r = p.process(block, false);
        for (int i = 0; i < r.getNumOfSamples(); ++i, ++produced)
        {
            // With skip = 100, output frames 0 to 99 get a negative place and are dropped, and
            // frame 100 lands at 0. Frames from n on are dropped as well.
            const int at = produced - skip;
            if (at >= 0 && at < n)
                for (int c = 0; c < channels; ++c)
                    out.getWritePointer(c)[at] = r.getReadPointer(c)[i];
        }
        // Ends the loop when the processor still owes output after two seconds of extra silence.
        // What did not come out stays zero in the result.
        if (fed > n + skip + 48000 * 2)
            break;
    }
    return out;
}

// Rewinds the stream after saving, so that a later loadState starts at the first byte. The check
// is an EXPECT because a googletest ASSERT cannot stand in a function that returns a value.
std::shared_ptr<files::MemoryStream> stateOf(audio::BaseAudioProcessor& p)
{
    auto stream = std::make_shared<files::MemoryStream>(2048);
    EXPECT_TRUE(p.saveState(stream));
    stream->setPosition(0);
    return stream;
}

// Plays a mouse drag by calling the panel's handle callbacks in order: start, move, end. The
// handle is a copy, so the new position reaches the panel only through the callback's argument.
template <typename Panel>
void dragHandle(Panel& panel, CurveEditor& editor, int id, float x, float y)
{
    auto handle = editor.handles[id];
    panel.handleDragStarted(&editor, id, handle);
    handle.x = x;
    handle.y = y;
    panel.handlePositionChanged(&editor, id, handle);
    panel.handleDragEnded(&editor, id, handle);
}

class DynamicsEffectsWindow : public clipeffectstest::ClipEffectsTest
{
protected:
    // Gives the base fixture its clip. The comparison below works on a view of its own, opened
    // with the sox material.
    std::shared_ptr<audio::AudioClip> makeClip() override
    {
        return cliptest::makeClip(cliptest::testSignal(2, 48000), 48000.0);
    }

    struct Case
    {
        // Also names the settings file, as in Dynamics.uilast, so it has to match the name the
        // panel saves under.
        const char* name;
        int command;
        Material material;
        std::function<bool(juce::Component*)> setUp; // false: not the panel
        std::function<std::unique_ptr<audio::BaseAudioProcessor>()> make;
    };

    // Opens the command on the whole clip of the material, sets the panel up,
    // processes, and has numpy compare the clip with the effect alone on
    // the same input. Leaves the processed clip in `processed`.
    void applyAndCompare(const Case& c)
    {
        SCOPED_TRACE(c.name);
        VELK_NEED_TOOLS("sox", "ffmpeg", "/usr/bin/python3");
        const std::string source = makeMaterial(c.material, scratch);
        ASSERT_FALSE(source.empty()) << "sox made no material";
        auto& view = openView(soxclips::openClip(source, formats), "material.wav");
        view.getClip()->smoothSplices = false;
        view.updateCommandStatus();
        ASSERT_EQ(view.getClip()->getLength(), clipLength);
        const size_t undoBefore = view.getClip()->getUndoNames().size();
        const auto original = soxclips::decodeF32(source, scratch);
        const audio::Signal32 input = numpyjudge::planar(original, 2);
        view.getEditor().setSelection(Selection::fromTimeRange(0, clipLength));
        // A settings file left by an earlier run would satisfy the wait for the file further down,
        // so it goes before the window opens.
        BaseApplication::getLastSettingsFolder().getChildFile(juce::String(c.name) + ".uilast").deleteFile();
        ASSERT_TRUE(perform(view, c.command));
        auto* window = waitForApplyWindow();
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(c.setUp(window->getProcessorPanel())) << "the effect's own panel";
        // Taken after the set-up and before processing, so the reference gets just the settings
        // that the clip is processed with.
        auto settings = stateOf(*window->getProcessor());
        window->process();
        // One undo step more than before marks the end of the processing. The count must match
        // exactly, so an effect that left two steps would run into the time limit and fail.
        ASSERT_TRUE(pumpUntil([&] { return view.getClip()->getUndoNames().size() == undoBefore + 1; }, 60000));
        pumpUntil([] { return onDesktop<audio::ApplyProcessorComponent>().empty(); }, 15000);
        processed = scratch.file("processed.wav");
        ASSERT_TRUE(soxclips::writeWav(*view.getClip(), processed, formats));
        // The panel's settings file keeps its display range.
        const auto uilast = BaseApplication::getLastSettingsFolder().getChildFile(juce::String(c.name) + ".uilast");
        ASSERT_TRUE(pumpUntil([&] { return uilast.existsAsFile(); }, 15000)) << uilast.getFullPathName();
        EXPECT_TRUE(uilast.loadFileAsString().contains("GainRange"));

        // State and format are set before reference() reads the output latency, so the latency
        // belongs to these settings.
        auto alone = c.make();
        ASSERT_TRUE(alone->loadState(settings));
        const audio::AudioFormat format(2, 48000.0);
        ASSERT_TRUE(alone->setFormat(format, format));
        alone->reset();
        numpyjudge::writeF32(numpyjudge::planar(soxclips::decodeF32(processed, scratch), 2), scratch.file("ours.f32"));
        numpyjudge::writeF32(reference(*alone, input), scratch.file("theirs.f32"));
        numpyjudge::writeF32(input, scratch.file("input.f32"));
        const auto verdict = numpyjudge::judge(scratch.file("ours.f32"), scratch.file("theirs.f32"),
                                               scratch.file("input.f32"), 2, 0.0);
        ASSERT_TRUE(verdict.given) << verdict.text;
        std::printf("%s: residual %.1f dB, change %.1f dB (numpy)\n", c.name, verdict.residual, verdict.change);
        // A residual of -100 dB is a ratio of 0.00001. The second check is needed because an
        // effect that did nothing in both paths would also leave no residual.
        EXPECT_LT(verdict.residual, -100.0) << verdict.text;
        EXPECT_GT(verdict.change, -60.0) << "the effect changed the clip: " << verdict.text;
        EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("\n");
    }

    testsupport::TemporaryFolder scratch{"velk-dynamics-apply"};
    // Stays empty until the processing is done. An ASSERT in applyAndCompare returns from that
    // helper alone and the calling test runs on, so a test that reads this path checks it first.
    std::string processed;
};

TEST_F(DynamicsEffectsWindow, DynamicsWithTheThresholdDraggedRatioFourAndFourTimesOversampling)
{
    applyAndCompare({"Dynamics", 0x10070, Material::toneSteps,
                     [](juce::Component* c) {
                         auto* panel = dynamic_cast<audio::DynamicsUI*>(c);
                         if (panel == nullptr)
                             return false;
                         // Halfway along the graph's x axis is a threshold of -30 dB, as the check
                         // below reads it back from the processor.
                         dragHandle(*panel, panel->getGraph(), 0, 0.5f, 0.0f);
                         panel->getKnob(audio::Dynamics::Ratio).setValue(4.0, juce::sendNotificationSync);
                         // Item ids are not the factors themselves: id 3 selects four times
                         // oversampling. The synchronous notification runs the listeners before
                         // the call returns, so the parameter can be read at once.
                         panel->getOversamplingBox().setSelectedId(3, juce::sendNotificationSync);
                         auto* p = panel->getProcessor();
                         EXPECT_EQ(p->getParameterValue(audio::Dynamics::ThresholdLevel), -30.0f);
                         EXPECT_EQ(p->getParameterValue(audio::Dynamics::Ratio), 4.0f);
                         EXPECT_EQ(p->getParameterValue(audio::Dynamics::Oversampling), 4.0f);
                         return true;
                     },
                     [] { return std::make_unique<audio::DynamicsProcessor>(); }});
}

TEST_F(DynamicsEffectsWindow, LimitWithTwentyDecibelsOfInput)
{
    applyAndCompare({"Limit", 0x10072, Material::pinkNoise,
                     [](juce::Component* c) {
                         auto* panel = dynamic_cast<audio::LimitUI*>(c);
                         if (panel == nullptr)
                             return false;
                         // 20 dB is a factor of ten, which drives the noise hard into the limiter.
                         panel->getSlider(audio::Limiter::InputLevel).setValue(20.0, juce::sendNotificationSync);
                         EXPECT_EQ(panel->getProcessor()->getParameterValue(audio::Limiter::InputLevel), 20.0f);
                         return true;
                     },
                     [] { return std::make_unique<audio::LimitProcessor>(); }});
    // The ceiling holds in the true peak, four times oversampled by the
    // limiter and read by ffmpeg.
    ASSERT_FALSE(processed.empty());
    const double peak = numpyjudge::truePeak(processed, scratch);
    std::printf("Limit...: true peak %.2f dBTP\n", peak);
    EXPECT_LE(peak, -0.9);
}

TEST_F(DynamicsEffectsWindow, TierloWithTheSecondCrossoverDraggedAndRatioThreeAtFour)
{
    applyAndCompare({"Tierlo", 0x10071, Material::toneStepsOverNoise,
                     [](juce::Component* c) {
                         auto* panel = dynamic_cast<audio::TierloUI*>(c);
                         if (panel == nullptr)
                             return false;
                         auto& editor = panel->getFilterEditor();
                         // Handle ids count the crossovers from one and parameters from zero, so
                         // handle 2 moves CrossoverFrequency + 1. The frequency passes through a
                         // position on the axis and back, hence the tolerance of 0.5 Hz.
                         dragHandle(*panel, editor, 2, panel->xOfFrequency(1000.0), 0.0f);
                         // Each strip's knobs go by the first band's parameter numbers, and the
                         // strip adds its own offset: Ratio on strip 2 sets Ratio + 2, the third
                         // band.
                         panel->getStrip(2).getKnob(audio::Tierlo::Ratio).setValue(4.0, juce::sendNotificationSync);
                         auto* p = panel->getProcessor();
                         EXPECT_NEAR(p->getParameterValue(audio::Tierlo::CrossoverFrequency + 1), 1000.0f, 0.5f);
                         EXPECT_EQ(p->getParameterValue(audio::Tierlo::Ratio + 2), 4.0f);
                         return true;
                     },
                     [] { return std::make_unique<audio::TierloProcessor>(); }});
}
} // namespace
} // namespace velk
