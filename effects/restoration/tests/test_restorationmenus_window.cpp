// The neural removals and the convolution applied from the running editor's
// menus to a sox-made clip, in windows on a private X server: "Process" gives
// the headless processor's output over the same samples, one undo restores
// the clip, and an effect without its model reports the refusal and changes
// nothing.
#include "GuiTestSupport.h"
#include "waveeditor/tests/support/ClipEffectsFixture.h"

#include "core/tests/support/ExternalTools.h"
#include "dsp/neural/removal/BaseRNAUI.h"
#include "dsp/neural/removal/tests/support/RemovalTestModels.h"
#include "document/tests/support/ClipTestSupport.h"
#include "effects/restoration/ConvolutionEffect.h"
#include "effects/restoration/ConvolutionUI.h"
#include "effects/restoration/DereverbEffect.h"
#include "effects/restoration/FilterRemovalEffect.h"
#include "effects/restoration/NeuralRemovalEffects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

namespace velk
{
namespace
{
using audio::Signal32;
using clipeffectstest::onDesktop;
using clipeffectstest::pumpUntil;

// The sox commands below also write 48000 Hz, so the reference processor is told the rate the
// clip's samples really have.
constexpr double rate = 48000.0;
constexpr int undoCommand = 0x10011;

// The processor over the whole input as the apply task runs it: blocks, then
// silence past the end, the output latency dropped.
Signal32 headless(audio::BaseAudioProcessor& p, const Signal32& input)
{
    // The input goes in as blocks of 4096 and the output is gathered until it is as long as the
    // input. With 4800 samples, no latency and output as long as each block, the first block gives
    // 4096 samples and the second the last 704.
    const int channels = input.getNumOfChannels(), total = input.getNumOfSamples();
    EXPECT_TRUE(p.setFormat(audio::AudioFormat(channels, rate), audio::AudioFormat(channels, rate)));
    p.reset();
    // Samples still to be dropped from the front of the output. The latency is taken after
    // setFormat and reset, and a negative one counts as none.
    long long skip = std::max(p.getProcessingInfo().outputLatency, 0);
    Signal32 out(channels, total);
    int done = 0;
    constexpr int block = 4096;
    // Feeding goes on past the end of the input, since a late output needs more blocks to be
    // pushed out. The limit of 64 extra blocks ends the loop for a processor that stops giving
    // output; the check on `done` then fails instead of the test hanging.
    for (int fed = 0; done < total && fed < total + 64 * block; fed += block)
    {
        // The block starts as zeros and only samples inside the input are copied over them, so the
        // last partial block and the blocks after it are padded with silence.
        Signal32 b(channels, block, 0.0f);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < block && fed + i < total; ++i)
                b.getWritePointer(c)[i] = input.getReadPointer(c)[fed + i];
        const Signal32 y = p.process(b, false);
        int from = 0;
        // The whole output block lies within the latency. With a latency of 5000 and blocks of
        // 4096, the first block is dropped and 904 remain, so the second is used from sample 904
        // on. An empty output also takes this path and leaves `skip` as it was.
        if (skip >= y.getNumOfSamples())
        {
            skip -= y.getNumOfSamples();
            continue;
        }
        from = int(skip);
        skip = 0;
        // The last block may reach past the end of the input, so the copy is cut to the room left
        // in `out`.
        const int n = std::min(y.getNumOfSamples() - from, total - done);
        for (int c = 0; c < channels; ++c)
            std::copy_n(y.getReadPointer(c) + from, n, out.getWritePointer(c) + done);
        done += n;
    }
    EXPECT_EQ(done, total);
    return out;
}

// Gives each test a sox-made clip in an open editor, a copy of its samples in `original`, and
// applyAndCompare() as the common course of a test. Derived fixtures change only the material,
// through speech() and coloured().
class RestorationMenus : public clipeffectstest::ClipEffectsTest
{
protected:
    std::shared_ptr<audio::AudioClip> makeClip() override
    {
        if (!testsupport::haveTools({"sox", "espeak-ng"}))
        {
            // ADD_FAILURE records the failure without leaving the function, so a small synthetic
            // clip is still returned for the rest of the set-up to work on.
            ADD_FAILURE() << "sox and espeak-ng make the fixtures";
            return cliptest::makeClip(cliptest::testSignal(2, 4800), rate);
        }
        const std::string path = scratch.file("take.wav");
        if (speech())
        {
            // Speech in a room of about a second.
            const std::string voice = scratch.file("voice.wav");
            // The voice goes to a file of its own because espeak-ng chooses its own rate and
            // channels. The sox step after it converts to 48000 Hz stereo float, adds the
            // reverberation and appends a second of silence.
            EXPECT_TRUE(soxclips::run("espeak-ng -w " + soxclips::quoted(voice) +
                                      " 'The quick brown fox jumps over the lazy dog' 2>/dev/null"));
            EXPECT_TRUE(soxclips::run("sox -D " + soxclips::quoted(voice) + " -r 48000 -c 2 -b 32 -e float " +
                                      soxclips::quoted(path) + " rate 48000 reverb 80 50 100 100 0 0 pad 0 1 "
                                      "vol 0.7 2>/dev/null"));
        }
        else if (coloured())
            EXPECT_TRUE(soxclips::run("sox -D -R -n -r 48000 -c 2 -b 32 -e float " + soxclips::quoted(path) +
                                      " synth 2 pinknoise equalizer 1000 4q +9 vol 0.2 2>/dev/null"));
        else
            EXPECT_TRUE(soxclips::run("sox -D -R -n -r 48000 -c 2 -b 32 -e float " + soxclips::quoted(path) +
                                      " synth 1.5 pinknoise synth 1.5 sine mix 1000 vol 0.4 2>/dev/null"));
        return soxclips::openClip(path, formats);
    }
    // Asked before coloured(), so a fixture that overrides both gets speech.
    virtual bool speech() const { return false; }
    virtual bool coloured() const { return false; }

    void SetUp() override
    {
        // The warnings of missing models come here instead of boxes.
        audio::BaseRNAProcessor::forgetWarningsForTesting();
        // Set before the base class's set-up, so that a warning raised while it runs is caught as
        // well. The lambda holds `this`, which is why TearDown() has to take it out again.
        audio::BaseRNAProcessor::setWarningSinkForTesting(
            [this](const std::string&, const std::string& text) { warnings.push_back(text); });
        clipeffectstest::ClipEffectsTest::SetUp();
        // A fatal failure in the base set-up returns only from that function; going on would use a
        // `view` that may not have been made.
        if (HasFatalFailure())
            return;
        // The tests compare the clip with the processor's output sample by sample, to 1e-6, so
        // nothing may be smoothed where the processed audio is put back.
        view->getClip()->smoothSplices = false;
        pumpUntil([&] { return view->getEditor().getContentLength() == view->getClip()->getLength(); }, 5000);
        // Read after the splice setting is made and before any effect runs. It is both the input
        // of the headless runs and the measure of what undo has to restore.
        original = cliptest::readClip(*view->getClip());
        ASSERT_GT(original.getNumOfSamples(), 0);
    }
    void TearDown() override
    {
        // The base class is torn down while the sink is still in place, so late warnings still
        // land in `warnings`. Only then is the sink removed, before the fixture it points to is
        // destroyed.
        clipeffectstest::ClipEffectsTest::TearDown();
        audio::BaseRNAProcessor::setWarningSinkForTesting(nullptr);
        audio::BaseRNAProcessor::forgetWarningsForTesting();
    }

    // The models folder of the editor's data home.
    std::filesystem::path models() const
    {
        // The variable is read at each call, so the folder follows whatever data home the fixture
        // has set. The null test is needed because a path can't be built from a null pointer.
        const char* data = std::getenv("XDG_DATA_HOME");
        const auto folder = std::filesystem::path(data != nullptr ? data : "") / "Velk Digital" / "AIModels";
        std::filesystem::create_directories(folder);
        return folder;
    }
    void install(const std::string& name, const std::vector<float>& mask, int modelId = 0)
    {
        // Writes a small model that applies `mask`. Tests install before they make the reference
        // or open the window, since a missing model is reported when the effect is made. The
        // stream is a temporary, closed at the end of its statement, so the file is complete when
        // this returns.
        removaltest::MaskModel m;
        m.modelId = modelId;
        const auto bytes = removaltest::maskModelBytes(m, mask);
        std::ofstream(models() / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    // Opens the command's apply window, lets `set` adjust its processor,
    // processes, and compares the clip with `reference` made the same way.
    void applyAndCompare(int command, const std::function<void(audio::BaseAudioProcessor&)>& set,
                         audio::BaseAudioProcessor& reference, float tolerance)
    {
        // Expects an empty undo history on entry and leaves it empty, which lets a test call it in
        // a loop. Its ASSERTs leave only this function, not the calling test, so callers that use
        // `shot` check it first. `set` is run twice, on the window's processor and then on
        // `reference`; a callback can tell them apart by address.
        auto& clip = *view->getClip();
        view->getEditor().setSelection(Selection::fromTimeRange(0, clip.getLength()));
        ASSERT_TRUE(perform(*view, command));
        auto* window = waitForApplyWindow();
        ASSERT_NE(window, nullptr);
        ASSERT_NE(window->getProcessorPanel(), nullptr);
        set(*window->getProcessor());
        set(reference);
        // Taken before processing starts, because the window closes afterwards and takes the panel
        // with it.
        shot = snapshot(*window->getProcessorPanel(), window->getProcessor()->getName());
        window->process();
        // Processing runs in the background, and its one undo entry is the sign that the clip has
        // been changed. The wait asks for exactly one entry, so an effect that left two steps
        // would time out here.
        ASSERT_TRUE(pumpUntil([&] { return clip.getUndoNames().size() == 1; }, 30000)) << errors.joinIntoString("\n");
        EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("\n");
        const Signal32 processed = cliptest::readClip(clip);
        const Signal32 expected = headless(reference, original);
        // The headless run uses the samples read before processing, so both sides start from the
        // same input.
        EXPECT_LT(cliptest::peakDifference(processed, expected), tolerance);
        // Without this, an effect that passes its input through on both sides would satisfy the
        // comparison above.
        EXPECT_GT(cliptest::peakDifference(processed, original), 0.01f) << "the effect changed the audio";

        // The apply window has to be gone before the undo command is sent to the editor.
        pumpUntil([] { return onDesktop<audio::ApplyProcessorComponent>().empty(); }, 15000);
        ASSERT_TRUE(perform(*view, undoCommand));
        ASSERT_TRUE(pumpUntil([&] { return clip.getUndoNames().empty(); }, 15000));
        // The difference must be exactly 0: undo brings back the old samples, not a recomputed
        // approximation.
        EXPECT_EQ(cliptest::peakDifference(cliptest::readClip(clip), original), 0.0f) << "one undo restores the clip";
    }

    // The panel as the window draws it, kept beside the test program.
    static juce::Image snapshot(juce::Component& panel, std::string name)
    {
        // Lets pending messages, timers and repaints run, so the picture shows the values just
        // set.
        uitest::pump(400);
        const juce::Image image = panel.createComponentSnapshot(panel.getLocalBounds(), true, 1.0f);
        // The name becomes part of a file name: "Zandor:Dialogue" is saved as
        // "menu-Zandor-Dialogue.png".
        std::replace(name.begin(), name.end(), ':', '-');
        std::replace(name.begin(), name.end(), ' ', '-');
        juce::File file(std::string(VELK_GALLERY_DIR) + "/menu-" + name + ".png");
        // JUCE's FileOutputStream appends to a file that exists, so an earlier picture has to be
        // removed first. If the file can't be opened the image is still returned, and the pixel
        // checks don't depend on it.
        file.deleteFile();
        juce::FileOutputStream out(file);
        if (out.openedOk())
            juce::PNGImageFormat().writeImageToStream(image, out);
        return image;
    }

    // The panel's picture from the latest applyAndCompare(); null if that call left before taking
    // it.
    juce::Image shot;
    testsupport::TemporaryFolder scratch {"velk-restorationmenus"};
    std::vector<std::string> warnings;
    Signal32 original;
};

TEST_F(RestorationMenus, NeuralRemovalsProcessAsTheHeadlessProcessor)
{
    // A mask value of 0.8 becomes 0.2 in the complement. One reference can then serve all five
    // effects, whichever of the two signals their model describes.
    const auto mask = removaltest::testMask(129, 2);
    std::vector<float> complement;
    for (const float m : mask)
        complement.push_back(1.0f - m);
    install("Pettro.rna", mask);
    for (const char* name : {"Zandor.rna", "Plodra.rna", "Caspel.rna", "Fendra.rna"})
        install(name, complement);
    const struct
    {
        int command;
        const char* name;
    } rows[] = {{0x100E1, "Pettro"},          {0x100C7, "Zandor:Dialogue"}, {0x100E0, "Plodra:Dialogue"},
                {0x100C9, "Caspel:Dialogue"}, {0x100C8, "Fendra:Dialogue"}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        // Each binding given 1 - M sounds as the bird-song removal given M.
        audio::PettroProcessor reference;
        // The callback's name check also proves that the command number opened the intended
        // effect. The reference goes by "Pettro" in each row, hence the comparison of addresses.
        applyAndCompare(
            row.command,
            [&](audio::BaseAudioProcessor& p) {
                EXPECT_EQ(p.getName(), &p == &reference ? "Pettro" : row.name);
                p.setParameterValue(audio::BaseRNAProcessor::SensitivityIndex, 25.0f);
            },
            reference, 1e-6f);
    }
    // An empty list shows that each window found its own model file.
    EXPECT_TRUE(warnings.empty());
}

TEST_F(RestorationMenus, TheExtractionLoadsTheChosenVersion)
{
    const int bins = 129;
    // The four versions get clearly different levels, so loading the wrong one changes the output
    // far beyond the tolerance. Version 2 has 0.35, while version 1 would give 0.7.
    const float level[4] = {0.9f, 0.7f, 0.35f, 0.2f};
    for (const int id : {0, 1, 2, 3})
        install(audio::ExtractProcessor::modelFileOf(id), std::vector<float>(size_t(bins * 2), level[id]), 1);
    audio::ExtractProcessor reference;
    applyAndCompare(
        0x100AF,
        [](audio::BaseAudioProcessor& p) {
            p.setProperty(audio::ExtractProcessor::modelIdProperty, 2, true); // "Version 1.1.x"
            // Checked in both processors right after the property is set, so a model loaded only
            // later would not pass.
            EXPECT_EQ(std::filesystem::path(dynamic_cast<audio::ExtractProcessor&>(p).getModelPath()).filename(),
                      "Parvex1_1_0.rna");
        },
        reference, 1e-6f);
    EXPECT_TRUE(warnings.empty());
}

TEST_F(RestorationMenus, WithoutItsModelTheEffectIsRefusedAndTheClipStays)
{
    auto& clip = *view->getClip();
    view->getEditor().setSelection(Selection::fromTimeRange(0, clip.getLength()));
    ASSERT_TRUE(perform(*view, 0x100E1)); // "Pettro..."
    auto* window = waitForApplyWindow();
    ASSERT_NE(window, nullptr);
    // The warning arrives when the window opens, before processing is asked for.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("Pettro.rna"), std::string::npos) << warnings[0];
    window->process();
    ASSERT_TRUE(pumpUntil([&] { return !errors.isEmpty(); }, 20000)) << "the refusal is reported";
    EXPECT_TRUE(errors.joinIntoString("\n").contains("Pettro cannot process this clip's format."))
        << errors.joinIntoString("\n");
    // Gives an edit that arrives late the time to show before the clip is found unchanged.
    uitest::pump(300);
    EXPECT_TRUE(clip.getUndoNames().empty());
    EXPECT_EQ(cliptest::peakDifference(cliptest::readClip(clip), original), 0.0f);
    EXPECT_EQ(warnings.size(), 1u) << "one warning per file";
}

TEST_F(RestorationMenus, ConvolutionProcessesEachTopologyAsTheHeadlessProcessor)
{
    // The two responses differ in length and colour, 9600 samples of white noise against 7200 of
    // brown noise, so swapping them or leaving one out would be heard in the result.
    ASSERT_TRUE(soxclips::run("sox -D -R -n -r 48000 -c 2 -b 32 -e float " + scratch.file("ir-left.wav") +
                              " synth 0.2 whitenoise fade q 0 0.2 0.19 vol 0.3 2>/dev/null"));
    ASSERT_TRUE(soxclips::run("sox -D -R -n -r 48000 -c 2 -b 32 -e float " + scratch.file("ir-right.wav") +
                              " synth 0.15 brownnoise fade q 0 0.15 0.14 vol 0.3 2>/dev/null"));
    // Each topology starts from the same clip, because applyAndCompare() undoes its own change,
    // and from a new reference without files left over from the round before.
    for (const int topology : {0, 1, 2})
    {
        SCOPED_TRACE(topology);
        audio::VavivavuProcessor reference;
        applyAndCompare(
            0x10076,
            [&](audio::BaseAudioProcessor& p) {
                auto& c = dynamic_cast<audio::VavivavuProcessor&>(p);
                p.setParameterValue(audio::Convolution::TopologyIndex, float(topology));
                p.setParameterValue(audio::Convolution::DryLevelIndex, -48.0f);
                std::string error;
                EXPECT_TRUE(c.importFileAt(0, scratch.file("ir-left.wav"), error)) << error;
                // Only topology 2 is given a second response; the other two run with the first
                // alone.
                if (topology == 2)
                    EXPECT_TRUE(c.importFileAt(1, scratch.file("ir-right.wav"), error)) << error;
                // The window is still open when the callback runs for the reference, so finding a
                // panel is not enough: the address test limits the check to the processor that the
                // panel shows.
                if (auto* panel = dynamic_cast<audio::VavivavuUI*>(
                        onDesktop<audio::ApplyProcessorComponent>().empty()
                            ? nullptr
                            : onDesktop<audio::ApplyProcessorComponent>()[0]->getProcessorPanel());
                    panel != nullptr && &p != &reference)
                {
                    // The values were set on the processor directly, so the panel is brought up to
                    // date before its error label is read.
                    panel->updateParameterControls();
                    EXPECT_FALSE(panel->getErrorLabel().isVisible());
                }
            },
            reference, 1e-6f);
    }
}
// Runs on reverberant speech, so that the dereverberation has a tail to remove.
class RestorationMenusOnSpeech : public RestorationMenus
{
protected:
    bool speech() const override { return true; }
};

TEST_F(RestorationMenusOnSpeech, DereverberationProcessesAsTheHeadlessProcessor)
{
    audio::MorrinProcessor reference;
    applyAndCompare(
        0x100A9,
        [](audio::BaseAudioProcessor& p) {
            EXPECT_EQ(p.getName(), "Morrin 3");
            p.setParameterValue(audio::Dereverberation::ProcessingModeIndex, float(audio::Dereverberation::Other));
            p.setParameterValue(audio::Dereverberation::ReverbTimeIndex, 1.0f);
            p.setParameterValue(audio::Dereverberation::InputReverbLevelIndex, -6.0f);
        },
        reference, 1e-6f);
    // applyAndCompare() may have returned early without a picture, and reading pixels would then
    // mean nothing. The positions below hold for the panel's layout at scale 1.
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(uitest::near(shot.getPixelAt(606, 269), juce::Colour(0xFFBBAC60), 8)) << uitest::describe(shot.getPixelAt(606, 269));
    EXPECT_TRUE(uitest::near(shot.getPixelAt(605, 300), juce::Colour(0xFFEEAC18), 8)) << uitest::describe(shot.getPixelAt(605, 300));
    // Without "MorrinDialogue.rna" the effect warns once and stays usable.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("MorrinDialogue.rna"), std::string::npos);
}
// Runs on pink noise raised around 1000 Hz, which gives the filter estimation a colour to learn.
class RestorationMenusOnColouredNoise : public RestorationMenus
{
protected:
    bool coloured() const override { return true; }
};

// A filter learnt from the clip and saved as a file, loaded and held.
TEST_F(RestorationMenusOnColouredNoise, FilterRemovalHoldingALoadedFilterProcessesAsTheHeadlessProcessor)
{
    // The audio that headless() returns is not needed here; the run is made for the filter the
    // learner gathers on the way.
    audio::LustrenProcessor learner;
    learner.setParameterValue(audio::Deconvolution::EstimationModeIndex, float(audio::Deconvolution::Learn));
    headless(learner, original);
    ASSERT_GT(learner.sourceFilter.getNumOfSamples(), 0);
    const std::string file = scratch.file("colour.filter");
    std::string message;
    ASSERT_TRUE(learner.saveFilterFile(file, message)) << message;

    audio::LustrenProcessor reference;
    applyAndCompare(
        0x100AA,
        [&](audio::BaseAudioProcessor& p) {
            EXPECT_EQ(p.getName(), "Lustren");
            auto& lustren = dynamic_cast<audio::LustrenProcessor&>(p);
            std::string error;
            EXPECT_TRUE(lustren.loadFilterFile(file, false, error)) << error;
            // The callback doesn't set the mode itself, so 2 is what the processor reports after
            // loading the file.
            EXPECT_EQ(p.getParameterValue(audio::Deconvolution::EstimationModeIndex), 2.0f);
        },
        reference, 1e-6f);
    ASSERT_FALSE(shot.isNull());
    // The analyzer legend's swatches, drawn over the panel background.
    const auto background = shot.getPixelAt(650, 330);
    EXPECT_NE(shot.getPixelAt(679, 317), background);
    EXPECT_NE(shot.getPixelAt(679, 333), background);
}
} // namespace
} // namespace velk
