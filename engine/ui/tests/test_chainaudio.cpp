// A chain of hosted plug-ins applied to a sox file the way the editor
// applies effects (the factory's copy through ApplyProcessorTask), against
// lv2apply renders of the two LV2 plug-ins; the chain editor's bypass, solo,
// drag and clear change what is heard.
#include "support/EngineUiTestSupport.h"

#include "core/tests/support/ScopedGuards.h"
#include "document/ApplyProcessorTask.h"
#include "document/tests/support/ClipTestSupport.h"
#include "engine/HostedPluginFormats.h"
#include "engine/HostedPluginProcessor.h"
#include "engine/ui/ChainEditor.h"
#include "engine/ui/ChainProcessor.h"
#include "ui/tests/support/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>

using namespace velk;
using namespace velk::audio;

namespace
{
// Has to agree with the -r 48000 given to sox below, since the one-second file is then checked to
// hold exactly 48000 samples.
constexpr double rate = 48000.0;

// Exact match on the displayed name; the first match wins, and -1 means that no parameter has it.
int findParameter(const juce::AudioPluginInstance& instance, const juce::String& name)
{
    const auto& parameters = instance.getParameters();
    for (int i = 0; i < parameters.size(); ++i)
        if (parameters[i]->getName(512) == name)
            return i;
    return -1;
}

// Reads only the first channel, enough for the mono files here. A file that cannot be opened as
// WAV gives an empty signal rather than a test failure.
Signal32 readWav(const juce::File& file)
{
    juce::WavAudioFormat wav;
    // The reader takes ownership of the stream; true also deletes it when no reader can be made.
    std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(new juce::FileInputStream(file), true));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> buffer(1, int(reader->lengthInSamples));
    reader->read(&buffer, 0, buffer.getNumSamples(), 0, true, false);
    Signal32 out(1, buffer.getNumSamples());
    std::copy(buffer.getReadPointer(0), buffer.getReadPointer(0) + buffer.getNumSamples(), out.getWritePointer(0));
    return out;
}

// Stands in for the gain plug-in, which has no lv2apply render of its own.
Signal32 scaled(const Signal32& s, float factor)
{
    Signal32 out = s;
    for (int i = 0; i < out.getNumOfSamples(); ++i)
        out.getWritePointer(0)[i] *= factor;
    return out;
}

class ChainAudioTest : public ::testing::Test
{
protected:
    // A missing tool or plug-in fails the test here, before its body runs.
    void SetUp() override
    {
        ASSERT_EQ(uitest::startPrivateDisplay(), "") << "private X server";
        ASSERT_FALSE(uitest::findProgram("lv2apply").empty()) << "lv2apply (lilv-utils)";
        ASSERT_FALSE(uitest::findProgram("sox").empty()) << "sox";
        auto& h = enginetest::host();
        ASSERT_FALSE(h.gain.empty()) << "the test VST3 gain plug-in";
        amp = h.add(hosting::lv2FormatName, enginetest::swhAmp);
        compressor = h.add(hosting::lv2FormatName, enginetest::lspCompressorMono);
        ASSERT_FALSE(amp.empty()) << "swh-lv2's amp";
        ASSERT_FALSE(compressor.empty()) << "lsp-plugins-lv2's mono compressor";
    }

    // lv2apply of the plug-in with the controls, from one file to another.
    void render(const juce::File& in, const juce::File& out, const char* uri,
                const std::vector<std::pair<std::string, float>>& controls)
    {
        std::vector<std::string> args{"lv2apply", "-i", in.getFullPathName().toStdString(), "-o",
                                      out.getFullPathName().toStdString()};
        for (const auto& [symbol, value] : controls)
        {
            args.insert(args.end(), {"-c", symbol, juce::String(value, 9).toStdString()});
        }
        // The URI comes after all the -c pairs, as lv2apply takes its options first.
        args.push_back(uri);
        ASSERT_EQ(uitest::run(args, nullptr, 60000), 0) << "lv2apply " << uri;
    }

    // Duplicates the chain anew on every call, so bypass, solo and order changes made since the
    // last call show up in the result. ASSERT macros need a void function, hence EXPECT and an
    // early return.
    Signal32 apply(const std::shared_ptr<CompositeAudioProcessor>& chain, const Signal32& input)
    {
        auto& h = enginetest::host();
        EngineProcessorFactory factory(&h.formats, &h.known);
        auto copy = factory.duplicateProcessor(chain);
        EXPECT_NE(copy, nullptr);
        if (copy == nullptr)
            return {};
        auto clip = cliptest::makeClip(input, rate);
        clip->smoothSplices = false;
        cliptest::ClipRecorder recorder;
        // Registered before the task starts, so its end cannot be missed.
        clip->addListener(&recorder);
        clip->startTask(std::make_shared<editing::ApplyProcessorTask>(
            "Apply", clip.get(), Selection::fromTimeRange(0, input.getNumOfSamples()), copy, 4096, 1.0f, 1.0f));
        // Polls while pumping messages instead of blocking, so that work posted to the message
        // loop can still run; gives up after 60 seconds.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!recorder.waitForEnds(1, 5) && std::chrono::steady_clock::now() < deadline)
            enginetest::pumpMessages(5);
        // The recorder is declared after the clip and so destroyed before it; it must not stay
        // registered.
        clip->removeListener(&recorder);
        EXPECT_EQ(recorder.events.back(), "completed");
        return cliptest::readClip(*clip);
    }

    std::string amp, compressor;
    // Must stay declared before config, whose initialiser uses this folder's path.
    uitest::TempFolder folder;
    // The chain effect's user presets folder.
    testsupport::ScopedEnvironmentVariable config{"XDG_CONFIG_HOME", folder.path().string()};
};
} // namespace

TEST_F(ChainAudioTest, TheChainMatchesTheReferenceRendersAndFollowsTheEditorsButtons)
{
    const juce::File in = folder.file("in.wav"), mid = folder.file("mid.wav"), ref = folder.file("ref.wav");
    // The tremolo makes the level rise and fall, which gives the compressor something to act on.
    // Float samples avoid rounding to integers.
    ASSERT_EQ(uitest::run({"sox", "-n", "-r", "48000", "-c", "1", "-b", "32", "-e", "floating-point",
                           in.getFullPathName().toStdString(), "synth", "1", "sine", "220", "tremolo", "3", "95"}),
              0)
        << "sox";
    // Compressor settings by port, as normalised values and plain values.
    struct Setting
    {
        // The hosted plug-in's parameter is found by name; lv2apply sets the same control by port
        // symbol.
        const char* name;
        const char* symbol;
        // Both sides must get the same setting: plain = minimum + normalised * (maximum -
        // minimum). For the ratio that is 1 + 0.07 * 99 = 7.93.
        float minimum, maximum, normalised;
    };
    const Setting settings[] = {{"Ratio", "cr", 1.0f, 100.0f, 0.07f},
                                {"Attack time", "at", 0.0f, 2000.0f, 0.002f},
                                {"Release time", "rt", 0.0f, 5000.0f, 0.01f}};
    std::vector<std::pair<std::string, float>> compressorControls;
    for (const auto& s : settings)
        compressorControls.emplace_back(s.symbol,
                                        juce::NormalisableRange<float>(s.minimum, s.maximum).convertFrom0to1(s.normalised));
    // Rendered in the chain's order, the amplifier's output feeding the compressor. The middle
    // file is kept as the reference for a bypassed compressor.
    render(in, mid, enginetest::swhAmp, {{"gain", -6.0f}});
    render(mid, ref, enginetest::lspCompressorMono, compressorControls);
    const Signal32 input = readWav(in), afterAmp = readWav(mid), afterBoth = readWav(ref);
    ASSERT_EQ(input.getNumOfSamples(), 48000);
    ASSERT_EQ(afterBoth.getNumOfSamples(), 48000);

    auto& h = enginetest::host();
    auto chain = std::make_shared<ChainProcessor>(&h.formats, &h.known);
    chain->setFormat(AudioFormat(1, rate), AudioFormat(1, rate));
    auto plugIns = std::make_shared<JuceProcessorFactory>(&h.known, &h.formats);
    auto ampMember = std::make_shared<JuceProcessorWrapper>(plugIns, amp);
    auto compressorMember = std::make_shared<JuceProcessorWrapper>(plugIns, compressor);
    auto gainMember = std::make_shared<JuceProcessorWrapper>(plugIns, h.gain);
    // The lines below dereference pluginInstance, so stop here if a plug-in failed to load.
    ASSERT_TRUE(ampMember->hasInstance() && compressorMember->hasInstance() && gainMember->hasInstance());
    // -6 dB on a scale from -70 to 70, as in the reference render: (-6 + 70) / 140 = 64 / 140.
    ampMember->setParameterValue(findParameter(*ampMember->pluginInstance, "Amps gain (dB)"), 64.0f / 140.0f);
    for (const auto& s : settings)
        compressorMember->setParameterValue(findParameter(*compressorMember->pluginInstance, s.name), s.normalised);
    gainMember->setParameterValue(0, 0.25f); // 0.5 of 0 .. 2
    chain->addProcessor(0, ampMember);
    chain->addProcessor(1, compressorMember);
    chain->addProcessor(2, gainMember);
    // Takes a raw pointer here; the chain is declared earlier and therefore outlives the editor.
    ChainEditor editor(&h.formats, &h.known, static_cast<CompositeAudioProcessor*>(chain.get()));

    const float tolerance = 1e-5f;
    EXPECT_LT(cliptest::peakDifference(apply(chain, input), scaled(afterBoth, 0.5f)), tolerance);
    // Without this, a compressor that did nothing would pass unnoticed. Even halved by the gain,
    // the difference stays above 5e-4, 50 times the tolerance.
    EXPECT_GT(cliptest::peakDifference(afterBoth, afterAmp), 1e-3f) << "the compressor works on this file";

    editor.buttonClicked(editor.getElements()[1].bypassButton.get());
    EXPECT_LT(cliptest::peakDifference(apply(chain, input), scaled(afterAmp, 0.5f)), tolerance) << "row 1 bypassed";

    // Solo silences the gain plug-in too, so the expected signal is not halved.
    editor.buttonClicked(editor.getElements()[0].soloButton.get());
    EXPECT_LT(cliptest::peakDifference(apply(chain, input), afterAmp), tolerance) << "the amplifier alone";

    // The bypassed compressor goes to the end and stays silent; the soloed
    // amplifier stays soloed.
    editor.setSize(400, 300);
    // The press position is fixed at (10, 45), so this helper only fits a drag that starts on row
    // 1.
    const auto grip = [&](const char* kind, int y) {
        const juce::MouseEvent e(juce::Desktop::getInstance().getMainMouseSource(), {10.0f, float(y)},
                                 juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), 1.0f, 0.0f, 0.0f, 0.0f,
                                 0.0f, &editor, &editor, juce::Time::getCurrentTime(), {10.0f, 45.0f},
                                 juce::Time::getCurrentTime(), 1, true);
        if (std::string(kind) == "down")
            editor.mouseDown(e);
        else if (std::string(kind) == "drag")
            editor.mouseDrag(e);
        else
            editor.mouseUp(e);
    };
    // Rows are 28 pixels apart from y = 4, so 45 lies inside row 1 (32 to 58). The drop at 98 is
    // below row 2, which ends at 86.
    grip("down", 4 + 28 + 13);
    grip("drag", 4 + 3 * 28 + 10);
    grip("up", 4 + 3 * 28 + 10);
    // The order is now amplifier, gain, compressor; the bypass must have travelled from index 1 to
    // 2.
    ASSERT_EQ(chain->getProcessor(2), compressorMember);
    EXPECT_TRUE(chain->isBypassed(2));
    EXPECT_EQ(chain->getSoloIndex(), 0);
    EXPECT_LT(cliptest::peakDifference(apply(chain, input), afterAmp), tolerance);
    // A second click on the soloed row ends the solo. The gain is heard again and the compressor
    // is still bypassed, hence half of the amplifier's output.
    editor.buttonClicked(editor.getElements()[0].soloButton.get());
    EXPECT_LT(cliptest::peakDifference(apply(chain, input), scaled(afterAmp, 0.5f)), tolerance);

    editor.clearChain();
    // Bit for bit, with no tolerance: with no member left, nothing may touch the samples.
    EXPECT_TRUE(cliptest::sameBits(apply(chain, input), input)) << "an empty chain passes the input";
}
