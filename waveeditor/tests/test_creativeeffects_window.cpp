// The one-step effects typed into the running editor's clip view on a private
// X server: "Invert Phase" (Ctrl+Shift+I) on a three-channel 24-bit take, and
// "Quick Fade In" / "Quick Fade Out" (Ctrl+Alt+I, Ctrl+Alt+O) over a two
// second selection, judged by sox and numpy, with undo.
#include "ui/tests/support/GuiTestSupport.h"

#include "core/tests/support/ExternalTools.h"
#include "effects/creative/tests/support/CreativeTestSupport.h"
#include "core/audio/NumberFormat.h"
#include "dsp/dynamics/Dithering.h"
#include "dsp/dynamics/Modulation.h"
#include "dsp/dynamics/PitchScaleModification.h"
#include "dsp/dynamics/Spindra.h"
#include "effects/creative/DitherUI.h"
#include "effects/creative/InvertProcessor.h"
#include "engine/ProcessorFactory.h"
#include "engine/ProcessorIdentifiers.h"
#include "effects/creative/NormalizeProcessor.h"
#include "effects/creative/NormalizeUI.h"
#include "waveeditor/ClipViewCommands.h"
#include "waveeditor/tests/support/ClipEffectsFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace velk
{
namespace
{
using clipeffectstest::pumpUntil;
using soxclips::quoted;
using soxclips::run;

// Four seconds at 48 kHz, 192000 frames. SetUp waits for exactly this content length, so a
// makeClip() override that gave a longer or shorter take would time out there.
constexpr long long length = 4 * 48000;

// Holds one take, its samples before any edit, and the count of undo steps that tells when a
// command has finished. Derived fixtures replace just makeClip(); SetUp then runs the same way on
// their take.
class OneStepEffects : public clipeffectstest::ClipEffectsTest
{
protected:
    void SetUp() override
    {
        VELK_NEED_TOOLS("sox", "ffmpeg");
        clipeffectstest::ClipEffectsTest::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone, so without this
        // check the lines below would go on with a view or clip that may not exist.
        if (HasFatalFailure())
            return;
        // makeClip() returns null when sox fails, and the test stops here instead of at the first
        // use of the clip.
        ASSERT_NE(clip, nullptr);
        ASSERT_TRUE(pumpUntil([&] { return view->getEditor().getContentLength() == length; }, 15000));
        // Keys typed through the X server go to whatever has the focus, so a shortcut sent earlier
        // could be lost. The false asks for the focus on the editor itself, not on a child of it.
        ASSERT_TRUE(pumpUntil([&] { return view->getEditor().hasKeyboardFocus(false); }, 15000));
        // Switched off before any edit, since the tests ask for exact equality right up to the
        // borders of the selection. The second clip in the FloatTake test gets the same value.
        clip->smoothSplices = false;
        // Taken before the first edit and interleaved: three channels of 192000 frames give 576000
        // floats.
        original = saved("original.wav");
    }

    // Three channels peaking below full scale.
    std::shared_ptr<audio::AudioClip> makeClip() override
    {
        // synth gives each channel its own generator in turn: a 440 Hz sine, a 660 Hz sine and
        // pink noise. Different channels let a mix-up between them show in the comparisons.
        if (!run("sox -r 48000 -c 3 -n -b 24 " + quoted(scratch.file("a.wav")) +
                 " synth 4 sine 440 sine 660 pinknoise vol 0.5 2>/dev/null"))
            return nullptr;
        return soxclips::openClip(scratch.file("a.wav"), formats);
    }

    // The key comes back through the X server, so its command runs while pumpUntil handles
    // messages. The condition must be false before the call, or the wait ends before the key has
    // acted. A timeout is recorded with EXPECT, so the test goes on to its next checks.
    void type(const std::string& key, const std::function<bool()>& done)
    {
        // With --sync xdotool waits until the window is active, so the key that follows lands in
        // it.
        uitest::xdotool({"windowactivate", "--sync", windowId});
        uitest::xdotool({"key", key});
        EXPECT_TRUE(pumpUntil(done, 20000)) << key << " did not act";
        uitest::pump(50);
    }

    // The clip saved as float WAV and decoded by ffmpeg.
    std::vector<float> saved(const std::string& name)
    {
        // The file stays in the scratch folder under the given name, so a test can hand it to sox
        // afterwards. A name used again, as in the fade loop, is written anew.
        const std::string path = scratch.file(name);
        EXPECT_TRUE(soxclips::writeWav(*clip, path, formats));
        return soxclips::decodeF32(path, scratch);
    }

    // An applied effect adds one step and Ctrl+Z takes one away, which makes the count a signal
    // that the command is done.
    size_t undoSteps() const { return clip->getUndoNames().size(); }

    // Built with the fixture, so makeClip() can already write its take here while SetUp runs.
    testsupport::TemporaryFolder scratch{"velk-onestep"};
    std::vector<float> original;
};

TEST_F(OneStepEffects, InvertPhaseMixesToSilenceAndTwiceGivesTheOriginal)
{
    view->getEditor().setSelection(Selection::fromTimeRange(0, length));
    type("ctrl+shift+i", [&] { return undoSteps() == 1; });
    EXPECT_EQ(clip->getUndoNames().front(), "Apply Invert");
    const auto inverted = saved("inverted.wav");
    // Checked with ASSERT because the loop below indexes both vectors by the size of the original.
    ASSERT_EQ(inverted.size(), original.size());
    // Mixed with the original by sox, nothing is left.
    ASSERT_TRUE(run("sox -m " + quoted(scratch.file("original.wav")) + " " + quoted(scratch.file("inverted.wav")) +
                    " " + quoted(scratch.file("mixed.wav"))));
    // The stats effect prints to stderr, hence the 2>&1. A peak of -inf dB means that each sample
    // of the mix is zero.
    const std::string stats = audio::creativetest::capture(
        "sox " + quoted(scratch.file("mixed.wav")) + " -n stats 2>&1");
    EXPECT_TRUE(std::regex_search(stats, std::regex(R"(Pk lev dB\s+-inf)"))) << stats;
    // Negating a float changes only its sign bit, so no tolerance is needed. A zero that became -0
    // still compares equal.
    for (size_t i = 0; i < original.size(); ++i)
        ASSERT_EQ(inverted[i], -original[i]) << i;

    // The second inversion is a step of its own and does not cancel the first: the count goes to
    // 2. Ctrl+Z then leads back to the take inverted once, not to the original.
    type("ctrl+shift+i", [&] { return undoSteps() == 2; });
    EXPECT_EQ(saved("twice.wav"), original);
    type("ctrl+z", [&] { return undoSteps() == 1; });
    EXPECT_EQ(saved("undone.wav"), inverted);
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("\n");
}

TEST_F(OneStepEffects, QuickFadesCoverExactlyTheSelectionAndUndoRestoresIt)
{
    constexpr long long start = 48000, end = 3 * 48000;
    struct Step
    {
        const char* key;
        bool fadeIn;
    };
    // Both fades start from the untouched take, because the undo at the end of each pass brings
    // the count back to 0. That is why each pass waits for exactly one step.
    for (const Step step : {Step{"ctrl+alt+i", true}, Step{"ctrl+alt+o", false}})
    {
        SCOPED_TRACE(step.key);
        view->getEditor().setSelection(Selection::fromTimeRange(start, end));
        type(step.key, [&] { return undoSteps() == 1; });
        const auto faded = saved("faded.wav");
        ASSERT_EQ(faded.size(), original.size());
        // Outside the selection every sample stays.
        for (size_t i = 0; i < faded.size(); ++i)
        {
            // Three interleaved samples make a frame: index 143999 is frame 47999, the last before
            // the selection, and 144000 is frame 48000, the first inside. The end is exclusive, so
            // frame 144000 must be unchanged again.
            const long long frame = (long long)(i / 3);
            if (frame < start || frame >= end)
                ASSERT_EQ(faded[i], original[i]) << frame;
        }
        // Inside, the exponential curve at -40 dB as numpy computes it.
        audio::creativetest::writeFloats(scratch.file("o.f32"), original);
        audio::creativetest::writeFloats(scratch.file("f.f32"), faded);
        const std::string script = scratch.file("fade.py");
        {
            std::ofstream py(script);
            // With b = 0.01 the gain is 0 at d = 0, about 0.091 at d = 0.5 (0.09 / 0.99) and 1 at
            // d = 1. As x runs from 0 to 95999/96000, a fade-in starts at exactly 0 and a fade-out
            // at exactly 1, while neither quite reaches its other end. One gain serves all three
            // channels of a frame, and the script prints the largest error.
            py << "import numpy as np\n"
               << "o = np.fromfile('" << scratch.file("o.f32") << "', dtype=np.float32).reshape(-1, 3)\n"
               << "f = np.fromfile('" << scratch.file("f.f32") << "', dtype=np.float32).reshape(-1, 3)\n"
               << "n = " << (end - start) << "\n"
               << "x = np.arange(n) / n\n"
               << "d = x if " << (step.fadeIn ? "True" : "False") << " else 1 - x\n"
               << "b = 10 ** (-40 / 20)\n"
               << "g = (b ** (1 - d) - b) / (1 - b)\n"
               << "e = o[" << start << ":" << end << "] * g[:, None]\n"
               << "print(np.max(np.abs(e - f[" << start << ":" << end << "])))\n";
        }
        const std::string out = audio::creativetest::capture("/usr/bin/python3 " + quoted(script));
        EXPECT_LT(std::atof(out.c_str()), 1e-6) << out;
        // atof gives 0 for an empty string, which would pass the limit above. A script that
        // printed nothing is caught here.
        EXPECT_FALSE(out.empty());

        type("ctrl+z", [&] { return undoSteps() == 0; });
        EXPECT_EQ(saved("undone.wav"), original);
    }
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("\n");
}
// The take with an offset of 0.1 that sox added.
class OffsetTake : public OneStepEffects
{
protected:
    std::shared_ptr<audio::AudioClip> makeClip() override
    {
        // The shift comes after the halving, so the sines peak near 0.5 + 0.1 = 0.6 and are not
        // clipped, which would move their mean.
        if (!run("sox -r 48000 -c 3 -n -b 24 " + quoted(scratch.file("a.wav")) +
                 " synth 4 sine 440 sine 660 pinknoise vol 0.5 dcshift 0.1 2>/dev/null"))
            return nullptr;
        return soxclips::openClip(scratch.file("a.wav"), formats);
    }
};

TEST_F(OffsetTake, RemoveDcOffsetTakesTheOffsetOutOfTheSelection)
{
    view->getEditor().setSelection(Selection::fromTimeRange(0, length));
    ASSERT_TRUE(perform(*view, 0x1008A));
    ASSERT_TRUE(pumpUntil([&] { return undoSteps() == 1; }, 30000));
    const auto cleaned = saved("cleaned.wav");
    ASSERT_EQ(cleaned.size(), original.size());
    for (int c = 0; c < 3; ++c)
    {
        double before = 0.0, after = 0.0;
        for (long long i = 0; i < length; ++i)
        {
            // Sample c of frame i stands at 3 * i + c, so channel 1 of frame 2 is at index 7. The
            // sums are doubles to keep rounding over 192000 samples far below the limits.
            before += original[size_t(3 * i + c)];
            after += cleaned[size_t(3 * i + c)];
        }
        // Pink noise has its own slow drift: the take's mean is near 0.1, not at it.
        EXPECT_NEAR(before / double(length), 0.1, 0.04) << c;
        EXPECT_NEAR(after / double(length), 0.0, 1e-3) << c;
    }
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("\n");
}

TEST_F(OneStepEffects, NormalizeAndDitherApplyFromTheirPanels)
{
    view->getEditor().setSelection(Selection::fromTimeRange(0, length));
    // "Normalize..." (Ctrl+Shift+N): sample peak at -6 dB, processed with Return.
    type("ctrl+shift+n", [] { return clipeffectstest::onDesktop<audio::ApplyProcessorComponent>().size() == 1; });
    auto* window = waitForApplyWindow();
    ASSERT_NE(window, nullptr);
    auto* normalize = dynamic_cast<audio::NormalizeUI*>(window->getProcessorPanel());
    ASSERT_NE(normalize, nullptr);
    // The synchronous notification runs the box's handlers before the call returns, as a pick by
    // the user would.
    normalize->getMethodBox().setSelectedId(3, juce::sendNotificationSync);
    uitest::pump(100);
    window->getProcessor()->setParameterValue(audio::NormalizeProcessor::TargetLevel, -6.0f);
    uitest::pump(100);
    // The effect has a window of its own on the X server, and Return must go there and not to the
    // editor's window that type() activates.
    const auto effectWindow = uitest::findWindow("Normalize");
    ASSERT_FALSE(effectWindow.empty()) << "no window of the effect";
    uitest::xdotool({"windowactivate", "--sync", effectWindow});
    ASSERT_TRUE(uitest::xdotool({"windowfocus", "--sync", effectWindow}));
    // True also accepts the focus on a child, since a control inside the window may hold it.
    ASSERT_TRUE(pumpUntil([&] { return window->getTopLevelComponent()->hasKeyboardFocus(true); }, 10000));
    ASSERT_TRUE(uitest::xdotool({"key", "Return"}));
    ASSERT_TRUE(pumpUntil([&] { return undoSteps() == 1; }, 30000)) << "Return did not process";
    // Called for the file it writes, which sox reads next; the returned samples are not needed.
    saved("normalized.wav");
    const std::string stats =
        audio::creativetest::capture("sox " + quoted(scratch.file("normalized.wav")) + " -n stats 2>&1");
    std::smatch m;
    // For several channels sox prints the overall value first, and that is the one the search
    // finds. Silence would print -inf, which the pattern does not match.
    ASSERT_TRUE(std::regex_search(stats, m, std::regex(R"(Pk lev dB\s+(-?[0-9.]+))"))) << stats;
    EXPECT_NEAR(std::stod(m[1].str()), -6.0, 0.01) << stats;
    // The normalize window has to be gone before the next command, so that the window waited for
    // then is the dither's.
    ASSERT_TRUE(pumpUntil([] { return clipeffectstest::onDesktop<audio::ApplyProcessorComponent>().empty(); }, 15000));

    // "Dither...": 16 chosen in the box makes a 16-bit clip on the grid.
    ASSERT_TRUE(perform(*view, 0x1003E));
    window = waitForApplyWindow();
    ASSERT_NE(window, nullptr);
    auto* dither = dynamic_cast<audio::DitherUI*>(window->getProcessorPanel());
    ASSERT_NE(dither, nullptr);
    // A combo box sends no notification when the item already selected is chosen again. Going
    // through 20 makes 16 a real change, whatever the box showed at first.
    dither->getResolutionBox().setSelectedId(20, juce::sendNotificationSync);
    dither->getResolutionBox().setSelectedId(16, juce::sendNotificationSync);
    uitest::pump(100);
    window->process();
    ASSERT_TRUE(pumpUntil([&] { return undoSteps() == 2; }, 30000));
    EXPECT_EQ(clip->getProperty<audio::NumberFormat>(audio::AudioClip::NumberFormatProperty, audio::NumberFormat::Float32),
              audio::NumberFormat::Int16);
    // The grid's step is 1/32768: 0.5 gives 16384 and passes, 0.00001 gives about 0.33 and fails.
    // Scaling by a power of two is exact in double, so equality can be asked for.
    for (const float x : saved("dithered.wav"))
        ASSERT_EQ(double(x) * 32768.0, std::nearbyint(double(x) * 32768.0));
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("\n");
}

// A float take, so that what the window applies and what an algorithm alone
// applies to a copy of it compare bit for bit.
class FloatTake : public OneStepEffects
{
protected:
    std::shared_ptr<audio::AudioClip> makeClip() override
    {
        return cliptest::makeClip(cliptest::testSignal(2, int(length), 5), 48000.0);
    }
};

// Each effect's command, its settings made in its window (Invert has none),
// applied to a selection: the clip then holds what the algorithm alone gives
// with the window's state (the binding itself for Invert, Fade and Normalize).
TEST_F(FloatTake, EachEffectAppliedFromItsCommandEqualsItsAlgorithmAlone)
{
    namespace ids = audio::processor_ids;
    struct Case
    {
        int command;
        UUID id;
        // Pairs of parameter index and value, set in the order given.
        std::vector<std::pair<int, float>> settings;
        std::function<std::shared_ptr<audio::BaseAudioProcessor>()> algorithm; // empty: the binding
    };
    // The clip is not restored between the cases: each effect works on what the ones before it
    // left, so changing the order changes the input of the later ones.
    const std::vector<Case> cases = {
        {0x100DF, ids::InvertProcessor, {}, {}},
        {0x1006E, ids::FadeProcessor, {{0, 3}, {1, 1}}, {}},
        {0x1006B, ids::NormalizeProcessor, {{0, -12}, {1, 2}}, {}},
        // "Dither level" 0: no random part.
        {0x1003E, ids::DitherProcessor, {{0, 12}, {2, 0}}, [] { return std::make_shared<audio::Dithering>(); }},
        {0x10087, ids::SpindraProcessor, {{0, 0}, {1, -3}}, [] { return std::make_shared<audio::Spindra>(); }},
        {0x10079, ids::ModulateProcessor, {{2, 1}, {3, 2}, {4, 60}}, [] { return std::make_shared<audio::Modulation>(); }},
        {0x1007B, ids::HarmonizeProcessor, {{4, 4}, {1, 1}, {5, 7}},
         [] { return std::make_shared<audio::PitchScaleModification>(); }},
    };
    // Starts after the clip's first frame and ends before its last, so the comparison of whole
    // clips also covers the parts that must stay as they were.
    const Selection selection = Selection::fromTimeRange(20000, 3 * 48000);
    size_t steps = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.command);
        const audio::Signal32 before = cliptest::readClip(*clip);
        view->getEditor().setSelection(selection);
        std::vector<uint8_t> state;
        ASSERT_TRUE(perform(*view, c.command));
        // Invert applies at once without a window, so its state comes from a newly made processor.
        if (c.command == 0x100DF)
            state = audio::creativetest::stateBytes(*std::make_shared<audio::InvertProcessor>());
        else
        {
            auto* window = waitForApplyWindow();
            ASSERT_NE(window, nullptr);
            ASSERT_NE(window->getProcessorPanel(), nullptr);
            auto processor = window->getProcessor();
            ASSERT_EQ(processor->getUniqueIdentifier(), c.id);
            for (const auto& [index, value] : c.settings)
                processor->setParameterValue(index, value);
            uitest::pump(100);
            // Read after the settings and before processing, so these bytes describe what is about
            // to be applied.
            state = audio::creativetest::stateBytes(*processor);
            window->process();
        }
        ASSERT_TRUE(pumpUntil([&] { return undoSteps() == steps + 1; }, 60000));
        ++steps;
        const audio::Signal32 after = cliptest::readClip(*clip);
        ASSERT_EQ(after.getNumOfSamples(), before.getNumOfSamples());
        // Without this, an effect that did nothing would agree with an algorithm that did nothing.
        EXPECT_FALSE(cliptest::sameBits(after, before)) << "the effect changed something";

        // Formatted before its state is loaded, as the window's copy is.
        std::shared_ptr<audio::BaseAudioProcessor> alone =
            c.algorithm ? c.algorithm() : audio::EngineProcessorFactory(nullptr, nullptr).createProcessor(c.id);
        ASSERT_NE(alone, nullptr);
        const audio::AudioFormat stereo(2, 48000.0);
        alone->setFormat(stereo, stereo);
        ASSERT_TRUE(audio::creativetest::loadBytes(*alone, state));
        // Shows that the state bytes carried the settings, which were never set on this processor
        // directly.
        for (const auto& [index, value] : c.settings)
            EXPECT_EQ(alone->getParameterValue(index), value);
        auto other = cliptest::makeClip(before, 48000.0);
        other->smoothSplices = false;
        // Applied in the editor clip's blocks, as the window's apply is.
        other->spectralBlockSize = clip->spectralBlockSize;
        cliptest::ClipRecorder recorder;
        // Added before the processor is applied, so the end cannot be missed. It is removed again
        // because the recorder is destroyed before the clip.
        other->addListener(&recorder);
        other->applyProcessor(selection, alone);
        EXPECT_TRUE(recorder.waitForEnds(1));
        other->removeListener(&recorder);
        EXPECT_TRUE(cliptest::sameBits(cliptest::readClip(*other), after))
            << cliptest::peakDifference(cliptest::readClip(*other), after);
        ASSERT_TRUE(pumpUntil([] { return clipeffectstest::onDesktop<audio::ApplyProcessorComponent>().empty(); },
                              15000));
    }
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("\n");
}
} // namespace
} // namespace velk
