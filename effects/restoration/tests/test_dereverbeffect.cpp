// The dereverberation effect without a window: its identity, the voice model
// with the spliced control layer, the early-reflections element and its
// bounds, round trips, and the panel's views and controls.
#include "core/files/MemoryStream.h"
#include "core/tests/support/ScopedGuards.h"
#include "core/tests/support/TemporaryFolder.h"
#include "dsp/neural/engine/tests/support/ModelWriter.h"
#include "dsp/neural/removal/tests/support/CaughtWarnings.h"
#include "effects/restoration/DereverbEffect.h"
#include "effects/restoration/DereverbUI.h"
#include "effects/restoration/RestorationEffects.h"
#include "engine/ProcessorFactory.h"
#include "engine/ProcessorIdentifiers.h"
#include "ui/tests/support/PanelLayoutChecks.h"
#include "ui/tests/support/ThemeTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace velk;
using namespace velk::audio;
using D = Dereverberation;

namespace
{
// Each setFormat call in these tests uses this rate, and the panel test's expected maxFrequency of
// 24000 is half of it, so the two change together.
constexpr double rate = 48000.0;

// Uses EXPECT because a function that returns a value cannot hold an ASSERT; a failed save is
// recorded and whatever bytes reached the stream are still returned.
std::vector<uint8_t> stateOf(BaseAudioProcessor& p)
{
    auto stream = std::make_shared<files::MemoryStream>();
    EXPECT_TRUE(p.saveState(stream));
    return stream->toVector();
}

// Hands back the result of loadState, so the caller decides whether a refusal ends the test.
bool loadStateInto(BaseAudioProcessor& p, const std::vector<uint8_t>& bytes)
{
    return p.loadState(std::make_shared<files::MemoryStream>(bytes.data(), int(bytes.size())));
}

// |Z| -> "uconv0" -> "out", as the voice model's tests build it; without
// "uconv0" the first layer has another name.
std::vector<uint8_t> voiceModel(bool withUconv)
{
    neural::test::ModelWriter w;
    w.header.bandBins = 1025;
    const char* first = withUconv ? "uconv0" : "conv0";
    // One weight of 1 and a bias of 0: the convolution itself leaves its input as it is, so the
    // graph's shape matters here and not its arithmetic.
    w.conv(first, "input", neural::test::makeTensor({1, 1, 1, 1}, {1.0f}), neural::test::makeTensor({1}, {0.0f}), 1, 1,
           1, 0);
    // Takes its input by the chosen name, so the chain stays connected whichever name the first
    // layer was given.
    w.conv("out", first, neural::test::makeTensor({1, 1, 1, 1}, {0.001f}), neural::test::makeTensor({1}, {0.0f}));
    return w.bytes("out");
}

// A fixed seed repeats the same signal within one build. The standard leaves the algorithm of
// normal_distribution open, so samples may differ between standard libraries and must not be
// compared with stored numbers. One generator fills the channels in turn, so they differ from each
// other.
Signal32 noise(int channels, int length, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> n(0.0f, 0.2f);
    Signal32 s(channels, length);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            s.getWritePointer(c)[i] = n(rng);
    return s;
}

// Feeds whole blocks of 1024 samples and drops a shorter rest: 8192 samples make 8 blocks. Each
// block appends all of channel 0, then all of channel 1, so the result is interleaved by block.
// That is enough for comparing two renders or checking values, but not for reading one channel as
// a continuous signal.
std::vector<float> render(BaseAudioProcessor& p, const Signal32& input)
{
    // The comparison of a copy with its source relies on this: both renders have to start from the
    // reset state, whatever ran before.
    p.reset();
    std::vector<float> out;
    for (int at = 0; at + 1024 <= input.getNumOfSamples(); at += 1024)
    {
        Signal32 b(input.getNumOfChannels(), 1024);
        for (int c = 0; c < input.getNumOfChannels(); ++c)
            std::copy_n(input.getReadPointer(c) + at, 1024, b.getWritePointer(c));
        const Signal32 y = p.process(b, false);
        for (int c = 0; c < y.getNumOfChannels(); ++c)
            out.insert(out.end(), y.getReadPointer(c), y.getReadPointer(c) + y.getNumOfSamples());
    }
    return out;
}

// Gives each test its own configuration and data folders and collects warnings. The environment is
// redirected while the members are constructed, so a processor made in a test body looks for its
// model in the temporary folder.
class DereverbEffect : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // An ofstream does not create folders; without this step install() would write nothing and
        // report nothing.
        std::filesystem::create_directories(models());
    }
    std::filesystem::path models() const { return std::filesystem::path(folder.file("data")) / "Velk Digital" / "AIModels"; }
    // Opening the file truncates it, so a second call replaces the model. The stream is a
    // temporary and is closed at the end of the statement, before a processor made on a later line
    // can read the file.
    void install(const std::vector<uint8_t>& bytes)
    {
        std::ofstream(models() / "MorrinDialogue.rna", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    // Magnitudes as learning leaves them, one row per channel.
    static void giveMagnitudes(MorrinProcessor& p, int channels)
    {
        // The width comes from the processor's own frequency table, so callers set the format
        // before they come here.
        Signal32 m(channels, int(p.longBinFrequencies.size()));
        // The values stay between 0.5 and 1.5, hence finite and positive as a stored element must
        // be. The channel number shifts the phase, so the rows differ and an average can be told
        // from a copy: bin 0 is 1.0 in channel 0 and about 1.42 in channel 1.
        for (int c = 0; c < channels; ++c)
            for (int k = 0; k < m.getNumOfSamples(); ++k)
                m.getWritePointer(c)[k] = 1.0f + 0.5f * std::sin(0.01f * float(k) + float(c));
        p.earlyReflectionMagnitudes = m;
        // The field above is written directly, so the filter has to be brought up to date by hand.
        p.updateErFilter();
    }

    // The order of these members matters: both environment guards take paths from the folder and
    // must come after it, and since destruction runs backwards, the variables are restored before
    // the folder goes.
    testsupport::TemporaryFolder folder {"velk-dereverbeffect"};
    testsupport::ScopedEnvironmentVariable config {"XDG_CONFIG_HOME", folder.file("config")};
    testsupport::ScopedEnvironmentVariable data {"XDG_DATA_HOME", folder.file("data")};
    std::vector<std::string> warnings;
    // Declared after the list it is given, so it is destroyed first and the list outlives it.
    removaltest::CaughtWarnings caught {warnings};
};

TEST_F(DereverbEffect, IdentityParametersAndPanel)
{
    // The model has to be there before the processor is created, or the missing file would add a
    // warning and break the last check of this test.
    install(voiceModel(true));
    // Several tests in this program register the effects, so doing it again must do no harm.
    registerRestorationEffects();
    EngineProcessorFactory factory(nullptr, nullptr);
    auto created = factory.createProcessor(processor_ids::MorrinProcessor);
    auto* p = dynamic_cast<MorrinProcessor*>(created.get());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->getName(), "Morrin 3");
    EXPECT_STREQ(findProcessorIdentifierRow(p->getUniqueIdentifier())->className, "velk::audio::MorrinProcessor");
    // Spelt out rather than taken from the constant used above, so a change to that constant fails
    // here.
    const std::array<uint8_t, 16> bytes = {0xBC, 0xFF, 0xDB, 0xC5, 0xEF, 0xB8, 0xD3, 0x47,
                                           0x96, 0xC3, 0x4B, 0x26, 0xB6, 0x5D, 0x98, 0x95};
    EXPECT_EQ(p->getUniqueIdentifier().getBytes(), bytes);
    EXPECT_EQ(p->getNumOfParameters(), 29);
    ASSERT_TRUE(p->hasUserInterface());
    // The caller owns the returned panel. Declared after the processor, it is destroyed before it.
    std::unique_ptr<juce::Component> panel(p->createUserInterface());
    ASSERT_NE(dynamic_cast<MorrinUI*>(panel.get()), nullptr);
    EXPECT_EQ(panel->getWidth(), 736);
    EXPECT_EQ(panel->getHeight(), 400);
    EXPECT_TRUE(warnings.empty());
}

// The control layer sits behind "uconv0" and is entered as "control"; +100 %
// gives -2 at the next block. Without "uconv0" or without a model nothing
// fails; a missing model is named once.
TEST_F(DereverbEffect, TheVoiceModelGetsItsControlLayer)
{
    install(voiceModel(true));
    MorrinProcessor p;
    ASSERT_TRUE(p.hasVoiceModel());
    ASSERT_NE(p.controlLayer, nullptr);
    EXPECT_EQ(p.voiceModel.getLayer("control"), p.controlLayer);
    const auto uconv = p.voiceModel.getLayer("uconv0");
    // An ASSERT, because the next lines dereference the layer.
    ASSERT_NE(uconv, nullptr);
    ASSERT_EQ(uconv->getSuccessors().size(), 1u);
    EXPECT_EQ(uconv->getSuccessors()[0], p.controlLayer.get());
    ASSERT_EQ(p.controlLayer->getSuccessors().size(), 1u);
    EXPECT_EQ(p.controlLayer->getSuccessors()[0], p.voiceModel.getLayer("out").get());
    ASSERT_TRUE(p.setFormat(AudioFormat(2, rate), AudioFormat(2, rate)));
    p.setParameterValue(D::SensitivityIndex, 100.0f);
    p.process(Signal32(2, 512, 0.01f), false);
    EXPECT_FLOAT_EQ(p.controlLayer->getControlValue(), -2.0f);

    MorrinProcessor second;
    // With a shared layer, the sensitivity of one instance would change the sound of another.
    EXPECT_NE(second.controlLayer, p.controlLayer) << "each instance has its own";

    // The same file name now holds another graph. A new instance has to show the new content, not
    // the model the earlier instances loaded.
    install(voiceModel(false));
    MorrinProcessor unconnected;
    EXPECT_TRUE(unconnected.hasVoiceModel());
    EXPECT_EQ(unconnected.voiceModel.getLayer("control"), nullptr);
    ASSERT_TRUE(unconnected.setFormat(AudioFormat(2, rate), AudioFormat(2, rate)));
    EXPECT_FALSE(render(unconnected, noise(2, 8192, 1)).empty());
    // Checked before the file is removed, so the single warning counted further down can only come
    // from its absence.
    EXPECT_TRUE(warnings.empty());

    std::filesystem::remove(models() / "MorrinDialogue.rna");
    MorrinProcessor without;
    // Exists only to look for the missing file a second time; it must not add a second warning.
    MorrinProcessor again;
    ASSERT_EQ(warnings.size(), 1u) << "one warning per file";
    EXPECT_NE(warnings[0].find("MorrinDialogue.rna"), std::string::npos) << warnings[0];
    EXPECT_FALSE(without.hasVoiceModel());
    EXPECT_EQ(without.controlLayer, nullptr);
    // Both modes have to run without a model, the voice mode included, and deliver finite samples.
    for (const int mode : {D::Voice, D::Other})
    {
        without.setParameterValue(D::ProcessingModeIndex, float(mode));
        ASSERT_TRUE(without.setFormat(AudioFormat(2, rate), AudioFormat(2, rate)));
        const auto out = render(without, noise(2, 16384, 2));
        EXPECT_FALSE(out.empty()) << mode;
        for (const float v : out)
            ASSERT_TRUE(std::isfinite(v));
    }
}

TEST_F(DereverbEffect, MagnitudesAreSavedOnlyWhileApplied)
{
    MorrinProcessor p;
    ASSERT_TRUE(p.setFormat(AudioFormat(2, rate), AudioFormat(2, rate)));
    giveMagnitudes(p, 2);
    const int bins = p.earlyReflectionMagnitudes.getNumOfSamples();
    ASSERT_GT(bins, 0);
    // Magnitudes are present in both of these modes, so an empty list shows that the mode alone
    // keeps them out.
    for (const int mode : {D::ERDisabled, D::EREstimate})
    {
        p.setParameterValue(D::ERModeIndex, float(mode));
        std::vector<ProcessorDataElement> elements;
        p.getCustomDataElements(elements);
        EXPECT_TRUE(elements.empty()) << mode;
    }
    p.setParameterValue(D::ERModeIndex, float(D::EREnabled));
    std::vector<ProcessorDataElement> elements;
    p.getCustomDataElements(elements);
    ASSERT_EQ(elements.size(), 1u);
    EXPECT_EQ(elements[0].name, "EarlyReflectionMagnitudes");
    // Two 32-bit counts take 8 bytes, then comes one 4-byte float per bin and channel; 100 bins in
    // two channels would make 808 bytes.
    EXPECT_EQ(elements[0].getSize(), 8 + 4 * 2 * bins);
    // Taken while the correction is enabled; in the other modes the state would carry no
    // magnitudes and the mono processor would have nothing to average.
    const auto state = stateOf(p);

    // A mono processor averages the channels.
    MorrinProcessor mono;
    // The format is set before the state is loaded, so the two stored rows meet a processor that
    // already works with one channel.
    ASSERT_TRUE(mono.setFormat(AudioFormat(1, rate), AudioFormat(1, rate)));
    ASSERT_TRUE(loadStateInto(mono, state));
    ASSERT_EQ(mono.earlyReflectionMagnitudes.getNumOfChannels(), 1);
    ASSERT_EQ(mono.earlyReflectionMagnitudes.getNumOfSamples(), bins);
    // Looks at every 97th bin only. At bin 0 the rows hold 1.0 and about 1.4207, so about 1.2104
    // is expected.
    for (int k = 0; k < bins; k += 97)
        EXPECT_NEAR(mono.earlyReflectionMagnitudes.getReadPointer(0)[k],
                    0.5f * (p.earlyReflectionMagnitudes.getReadPointer(0)[k] +
                            p.earlyReflectionMagnitudes.getReadPointer(1)[k]),
                    1e-6f);
    EXPECT_TRUE(mono.hasEarlyReflectionsFilter());

    // Refused elements keep the magnitudes there are.
    const Signal32 kept = mono.earlyReflectionMagnitudes;
    // Builds an element from a channel count, a length and the floats. The byte size follows the
    // values given and not the two counts, so a header can promise more than is there: 1 by 4 with
    // two values has 8 bytes of floats instead of 16.
    auto element = [](int32_t c, int32_t l, std::vector<float> values, const char* name = "EarlyReflectionMagnitudes") {
        std::vector<uint8_t> bytes(8 + 4 * values.size());
        std::memcpy(bytes.data(), &c, 4);
        std::memcpy(bytes.data() + 4, &l, 4);
        // An empty vector may return a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (!values.empty())
            std::memcpy(bytes.data() + 8, values.data(), 4 * values.size());
        return ProcessorDataElement(name, bytes.data(), int32_t(bytes.size()));
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // In order: not a number, a negative value, infinity, too few values, a negative channel
    // count, 1000 channels without data, a name in the wrong case, and two bytes that cannot even
    // hold the header.
    for (const auto& bad : {element(1, 3, {1.0f, nan, 1.0f}), element(1, 3, {1.0f, -0.5f, 1.0f}),
                            element(1, 3, {1.0f, inf, 1.0f}), element(1, 4, {1.0f, 1.0f}),
                            element(-1, 3, {}), element(1000, 1, {}), element(1, 3, {1.0f, 1.0f, 1.0f}, "earlyreflectionmagnitudes"),
                            ProcessorDataElement("EarlyReflectionMagnitudes", "\x01\x00", 2)})
    {
        mono.setCustomDataElements({bad});
        EXPECT_EQ(mono.earlyReflectionMagnitudes.getData(), kept.getData());
    }
    // The writer's empty element is accepted.
    mono.setCustomDataElements({element(0, 0, {})});
    // Accepted means that it replaces what was there: the magnitudes kept through all the refusals
    // are now gone.
    EXPECT_EQ(mono.earlyReflectionMagnitudes.getNumOfSamples(), 0);
}

TEST_F(DereverbEffect, StatesPresetsAndCopies)
{
    registerRestorationEffects();
    EngineProcessorFactory factory(nullptr, nullptr);
    auto source = factory.createProcessor(processor_ids::MorrinProcessor);
    auto& p = dynamic_cast<MorrinProcessor&>(*source);
    ASSERT_TRUE(p.setFormat(AudioFormat(2, rate), AudioFormat(2, rate)));
    p.setParameterValue(D::ProcessingModeIndex, 1.0f);
    p.setParameterValue(D::ReverbTimeIndex, 1.0f);
    p.setParameterValue(D::InputReverbLevelIndex, -6.0f);
    p.setParameterValue(D::DryLevelIndex, -3.5f);
    giveMagnitudes(p, 2);
    // Mode 2 applies the magnitudes, and only then do they go into the state; the comparisons
    // below would otherwise not cover them.
    p.setParameterValue(D::ERModeIndex, 2.0f);
    const auto state = stateOf(p);
    MorrinProcessor restored;
    ASSERT_TRUE(restored.setFormat(AudioFormat(2, rate), AudioFormat(2, rate)));
    ASSERT_TRUE(loadStateInto(restored, state));
    // Saving again and comparing the bytes covers everything the state holds, without naming each
    // parameter.
    EXPECT_EQ(stateOf(restored), state);
    const juce::File preset(folder.file("morrin.xml"));
    ASSERT_TRUE(p.exportToPresetFile(preset, true));
    MorrinProcessor fromPreset;
    ASSERT_TRUE(fromPreset.setFormat(AudioFormat(2, rate), AudioFormat(2, rate)));
    // The result of the import is not looked at; an import that did nothing would show in the next
    // line, where a fresh processor's state differs.
    fromPreset.importFromPresetFile(preset, {}, false);
    EXPECT_EQ(stateOf(fromPreset), state);
    auto copy = factory.duplicateProcessor(source);
    ASSERT_NE(copy, nullptr);
    const auto input = noise(2, 32768, 5);
    // Compared bit for bit over 32 blocks, with no tolerance: a copy has to compute exactly what
    // its source does.
    EXPECT_EQ(render(*copy, input), render(p, input));
}

// Adds a processor and its panel to the fixture. No model is installed here unless a test does so,
// hence these tests run without the voice model.
class DereverbPanel : public DereverbEffect
{
protected:
    // Call it once per test: a second call would replace the processor while the earlier panel,
    // built on a plain pointer to it, still exists.
    MorrinUI& open()
    {
        processor = std::make_unique<MorrinProcessor>();
        EXPECT_TRUE(processor->setFormat(AudioFormat(2, rate), AudioFormat(2, rate)));
        panel = std::make_unique<MorrinUI>(processor.get());
        return *panel;
    }
    // Passes on the pending changes first and then refreshes the controls. Tests call it after
    // changing a parameter and before reading the panel, instead of waiting for the panel to
    // update itself.
    void deliver()
    {
        panel->deliverPendingChanges();
        panel->updateParameterControls();
    }
    void TearDown() override
    {
        // The panel goes while the processor and the fixture's folders are still there.
        panel = nullptr;
        DereverbEffect::TearDown();
    }
    // Declared before the panel, so that it also outlives it when the members are destroyed.
    std::unique_ptr<MorrinProcessor> processor;
    std::unique_ptr<MorrinUI> panel;
};

TEST_F(DereverbPanel, ModesLearningAndTheCorrectionControls)
{
    auto& ui = open();
    EXPECT_EQ(ui.getEditor().getBounds(), juce::Rectangle<int>(280, 64, 404, 168));
    EXPECT_EQ(ui.getSensitivitySlider().getBounds(), juce::Rectangle<int>(66, 156, 112, 100));
    EXPECT_EQ(ui.getReverbTimeSlider().getBounds(), juce::Rectangle<int>(36, 172, 88, 80));
    EXPECT_EQ(ui.getEditor().minMagnitude, -80.0f);
    EXPECT_EQ(ui.getEditor().maxMagnitude, 0.0f);
    EXPECT_EQ(ui.getEditor().maxFrequency, 24000.0f);

    // "Voice" shows the sensitivity; "Other" the reverb time, level and "A".
    EXPECT_TRUE(ui.getVoiceButton().getToggleState());
    EXPECT_TRUE(ui.getSensitivitySlider().isVisible());
    EXPECT_FALSE(ui.getReverbTimeSlider().isVisible());
    ui.getOtherButton().triggerClick();
    // triggerClick only posts a message, so the click takes effect once the message loop has run;
    // 20 ms are given to it after each click.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    deliver();
    EXPECT_EQ(processor->getParameterValue(D::ProcessingModeIndex), 1.0f);
    EXPECT_TRUE(ui.getOtherButton().getToggleState());
    EXPECT_FALSE(ui.getSensitivitySlider().isVisible());
    EXPECT_TRUE(ui.getReverbTimeSlider().isVisible());
    EXPECT_TRUE(ui.getAutoButton().isVisible());

    // "A" mirrors its parameter, also when an undo step sets it.
    processor->setParameterValue(D::EstimateReverbTimeIndex, 1.0f);
    deliver();
    EXPECT_TRUE(ui.getAutoButton().getToggleState());
    // While the time is estimated, the knob cannot be turned by hand.
    EXPECT_FALSE(ui.getReverbTimeSlider().isEnabled());
    processor->setParameterValue(D::EstimateReverbTimeIndex, 0.0f);
    deliver();
    EXPECT_FALSE(ui.getAutoButton().getToggleState());
    EXPECT_TRUE(ui.getReverbTimeSlider().isEnabled());

    // "Learn" clears the magnitudes and shows the time view.
    giveMagnitudes(*processor, 2);
    deliver();
    EXPECT_TRUE(ui.getPowerButton().isEnabled());
    ui.getLearnButton().triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    deliver();
    EXPECT_EQ(processor->getParameterValue(D::ERModeIndex), 1.0f);
    EXPECT_EQ(processor->earlyReflectionMagnitudes.getNumOfSamples(), 0);
    // Without magnitudes there is nothing to switch on, so the power button is disabled until they
    // exist again.
    EXPECT_FALSE(ui.getPowerButton().isEnabled());
    EXPECT_TRUE(ui.getLearnButton().getToggleState());
    EXPECT_FALSE(ui.getEmphasisAxis().isVisible());
    ASSERT_TRUE(ui.getHorizontalAxis().isVisible());
    // A second "Learn" applies what was learnt.
    giveMagnitudes(*processor, 2);
    ui.getLearnButton().triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    deliver();
    EXPECT_EQ(processor->getParameterValue(D::ERModeIndex), 2.0f);
    EXPECT_TRUE(ui.getPowerButton().isEnabled());
    EXPECT_TRUE(ui.getPowerButton().getToggleState());
    EXPECT_TRUE(ui.getEmphasisAxis().isVisible());
    EXPECT_TRUE(ui.getCurveButton().isEnabled());

    // The eye shows the handles; the low cut stops at its maximum.
    ui.getCurveButton().triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    deliver();
    ASSERT_TRUE(ui.getEditor().handles.contains(MorrinUI::lowCutHandleId));
    EXPECT_TRUE(ui.getEditor().hasCurve(3));
    // A copy, since the callback takes the handle by reference and writes the corrected position
    // back into it.
    CurveEditor::Handle low = ui.getEditor().handles[MorrinUI::lowCutHandleId];
    low.x = 0.95f;
    low.y = 0.3f;
    // The low cut moves sideways only: y is put back from 0.3 to 1, and a position this far right
    // gives exactly 1600 Hz.
    ui.handlePositionChanged(&ui.getEditor(), MorrinUI::lowCutHandleId, low);
    EXPECT_EQ(processor->getParameterValue(D::ERLowCutIndex), 1600.0f);
    EXPECT_EQ(low.y, 1.0f);
    EXPECT_EQ(ui.getEditor().cursorInfo, "1600.0 Hz");
    low.x = 0.0f;
    ui.handlePositionChanged(&ui.getEditor(), MorrinUI::lowCutHandleId, low);
    // Compared with a tolerance because the frequency is computed from the position; at the upper
    // stop the limit itself is returned and the comparison is exact.
    EXPECT_NEAR(processor->getParameterValue(D::ERLowCutIndex), 20.0f, 1e-3f);
    CurveEditor::Handle gain = ui.getEditor().handles[MorrinUI::gainHandleId];
    gain.x = 0.2f;
    gain.y = 0.9f;
    // The gain handle is the counterpart and moves up and down only: x is put back from 0.2 to 1,
    // and the height of 0.9 ends at 0 dB.
    ui.handlePositionChanged(&ui.getEditor(), MorrinUI::gainHandleId, gain);
    EXPECT_EQ(processor->getParameterValue(D::ERFilterGainIndex), 0.0f);
    EXPECT_EQ(gain.x, 1.0f);
    EXPECT_EQ(ui.getEditor().cursorInfo, "0.0 dB");
}

TEST_F(DereverbPanel, BandsAreClampedAndReset)
{
    auto& ui = open();
    // The emphasis is switched on and delivered before any band is read from the editor, since the
    // edits below start from the bands it returns.
    processor->setParameterValue(D::EnableEmphasisIndex, 1.0f);
    deliver();
    EqualizerCurveEditor::BandDefinition d = ui.getEditor().getBand(0);
    d.slope = 200.0f;
    d.gain = 20.0f;
    // Values beyond the range are limited, not refused: a slope of 200 becomes 96 and a gain of 20
    // becomes 8.
    ui.bandDefinitionChanged(&ui.getEditor(), 0, d);
    EXPECT_EQ(processor->getParameterValue(D::LowShelfSlopeIndex), 96.0f);
    EXPECT_EQ(processor->getParameterValue(D::LowShelfGainIndex), 8.0f);
    EqualizerCurveEditor::BandDefinition peak = ui.getEditor().getBand(1);
    peak.slope = 40.0f;
    peak.frequency = 900.0f;
    // The limited slope is written back into the caller's band, 40 becoming 12, while the
    // frequency from the same call goes through unchanged.
    ui.bandDefinitionChanged(&ui.getEditor(), 1, peak);
    EXPECT_EQ(peak.slope, 12.0f);
    EXPECT_EQ(processor->getParameterValue(D::LowMidFrequencyIndex), 900.0f);
    // A band index of -1 resets all four bands, as the loop below confirms.
    ui.resetBand(&ui.getEditor(), -1);
    // Three values per band in parameter order, beginning with frequency and gain. The loop counts
    // up from the first index, so these twelve parameters have to stay adjacent.
    const float defaults[12] = {100, 0, 12, 500, 0, 1, 2000, 0, 1, 8000, 0, 12};
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(processor->getParameterValue(D::LowShelfFrequencyIndex + i), defaults[i]) << i;
    // Learning hides the bands.
    processor->setParameterValue(D::ERModeIndex, 1.0f);
    deliver();
    // A hidden band is read as a default-constructed definition, which is how the test recognises
    // that it is gone.
    EXPECT_EQ(ui.getEditor().getBand(0).frequency, EqualizerCurveEditor::BandDefinition().frequency);
}

// Every value box, in both processing modes (each shows knobs the other
// hides) and both themes, holds each text its knob can show whole.
TEST_F(DereverbPanel, EveryValueBoxShowsItsWholeText)
{
    auto& ui = open();
    for (const bool modern : {false, true})
    {
        const auto theme = uitest::makeTheme(modern);
        ui.setLookAndFeel(theme.get());
        for (const auto mode : {D::Voice, D::Other})
        {
            processor->setParameterValue(D::ProcessingModeIndex, float(mode));
            deliver();
            int boxes = 0;
            // A std::function, because a lambda cannot call itself by name. It does not descend
            // into hidden components, so a knob inside a hidden parent is not counted.
            std::function<void(juce::Component&)> count = [&](juce::Component& c) {
                for (auto* child : c.getChildren())
                    if (child->isVisible())
                    {
                        if (dynamic_cast<juce::Slider*>(child) != nullptr)
                            ++boxes;
                        count(*child);
                    }
            };
            count(ui);
            // "Other" hides one knob, the sensitivity, and shows two, reverb time and level: 4 - 1
            // + 2 = 5. The count also keeps the text check below from passing because no knob was
            // visible.
            EXPECT_EQ(boxes, mode == D::Voice ? 4 : 5) << "knobs shown";
            uitest::keepScreenshot(ui.createComponentSnapshot(ui.getLocalBounds(), true, 1.0f),
                                   std::string("dereverb-values-") + (modern ? "modern" : "dark")
                                       + (mode == D::Voice ? "-voice" : "-other") + ".png");
            // Each text that does not fit is reported on its own, and the remaining modes and
            // themes are still checked.
            for (const auto& fault : uitest::valueTextsThatDoNotFit(ui))
                ADD_FAILURE() << (modern ? "modern" : "dark") << ", mode " << int(mode) << ": " << fault;
        }
        // The panel must let go of the theme before the theme is destroyed at the end of this
        // pass.
        ui.setLookAndFeel(nullptr);
    }
}

TEST(DereverbEnvelope, PeakPerColumnOverFortyEightDecibels)
{
    // Eight samples over four columns give two samples per column, and the peaks are spread over
    // both channels so that a column has to look at each of them.
    Signal32 r(2, 8, 0.0f);
    r.getWritePointer(0)[0] = 1.0f;
    r.getWritePointer(1)[3] = -0.1f;
    r.getWritePointer(0)[6] = 0.01f;
    const auto v = MorrinUI::impulseEnvelope(r, 4);
    ASSERT_EQ(v.size(), 4u);
    EXPECT_FLOAT_EQ(v[0], 1.0f);
    // Samples 2 and 3 peak at 0.1 in magnitude, the sign being ignored: -20 dB on a 48 dB scale is
    // 28/48, about 0.583.
    EXPECT_FLOAT_EQ(v[1], (-20.0f + 48.0f) / 48.0f);
    // Silence has no level in decibels; it stays at minus infinity and is not raised to the bottom
    // of the scale at 0.
    EXPECT_TRUE(std::isinf(v[2]) && v[2] < 0.0f);
    EXPECT_FLOAT_EQ(v[3], (-40.0f + 48.0f) / 48.0f);
    // Shorter than the editor: one sample per column.
    const auto wide = MorrinUI::impulseEnvelope(r, 16);
    ASSERT_EQ(wide.size(), 16u);
    // Sixteen columns share eight samples, so the first two columns both show sample 0.
    EXPECT_EQ(wide[0], wide[1]);
}
} // namespace
