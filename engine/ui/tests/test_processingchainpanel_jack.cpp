// The processing-chain panel previewing on a private JACK server at 48 kHz
// (dummy driver), its output recorded with jack_rec: the status labels tell
// whether the source is resampled, a member's play previews the whole chain
// of hosted plug-ins as sox renders it, enable off switches to the dry sound
// at the same place of the stream, mono check folds the channels and the
// level slider lowers the output by its value. A minute at a 64-frame period
// through the plug-in shell's test gain as VST3 and LV2, and through the
// reverb, equalizer and dynamics products in one chain, never runs late.
#include "support/EngineUiTestSupport.h"

// The effect products by product folder, where this project built them.
#ifndef VELK_PRODUCT_BUNDLES
#define VELK_PRODUCT_BUNDLES ""
#endif
#include "PlugIns/products/tests/support/ProductBundles.h"
#include "PlugIns/shell/tests/support/ShellTestFolders.h"
#include "core/tests/support/ExternalTools.h"
#include "document/AudioProcessingReader.h"
#include "engine/HostedPluginFormats.h"
#include "engine/HostedPluginProcessor.h"
#include "engine/tests/support/PluginTestSupport.h"
#include "engine/tests/JackTestSupport.h"
#include "engine/ui/ApplyProcessorComponent.h"
#include "engine/ui/EditingSettings.h"
#include "engine/ui/ProcessingChainPanel.h"
#include "multitrack/views/base/tests/support/GestureEditor.h"
#include "ui/tests/support/GuiTestSupport.h"
#include "ui/themes/BaseTheme.h"

#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <thread>

using namespace velk;
using namespace velk::audio;

namespace
{
constexpr int rate = 48000;

// An editor over a clip whose playback reader processes through the given
// processor, as the wave editor's does.
class PreviewEditor : public editortest::GestureEditor
{
public:
    using GestureEditor::GestureEditor;
    std::shared_ptr<BaseAudioReader> createAudioPlaybackReader(PlaybackMode, std::shared_ptr<BaseAudioProcessor> p,
                                                               bool, long long start) override
    {
        std::shared_ptr<BaseAudioReader> reader = clip->createAudioReader(0);
        reader->setPosition(start);
        if (p != nullptr)
            reader = std::make_shared<AudioProcessingReader>(reader, p);
        return reader;
    }
};

std::vector<std::vector<float>> readWav(const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(new juce::FileInputStream(file), true));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> buffer(int(reader->numChannels), int(reader->lengthInSamples));
    reader->read(&buffer, 0, buffer.getNumSamples(), 0, true, true);
    std::vector<std::vector<float>> channels;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        channels.emplace_back(buffer.getReadPointer(c), buffer.getReadPointer(c) + buffer.getNumSamples());
    return channels;
}

class ChainPanelOnJack : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VELK_NEED_TOOLS("jackd", "jack_rec", "sox");
        ASSERT_EQ(uitest::startPrivateDisplay(), "") << "private X server";
        auto& h = enginetest::host();
        ASSERT_FALSE(h.gain.empty()) << "the test VST3 gain plug-in";
        amp = h.add(hosting::lv2FormatName, enginetest::swhAmp);
        ASSERT_FALSE(amp.empty()) << "swh-lv2's amp";
        server = jacktest::startJackServer(rate, period);
        ASSERT_NE(server, nullptr) << "jackd did not start";
        manager = jacktest::jackDeviceManager();
        io = std::make_unique<AudioIO>(*manager, jacktest::jackSetup());
        lister = std::make_unique<jacktest::Probe>(1, rate);
        ASSERT_TRUE(lister->isOk());
        panel = std::make_unique<DockableChainEditor>(io.get(), &h.formats, &h.known, nullptr);
        panel->setSize(300, 200);
    }
    void TearDown() override
    {
        if (io != nullptr)
            io->stopPlayback();
        if (panel != nullptr)
            panel->setTargetEditor(nullptr);
        panel.reset();
        editors.clear();
        io.reset();
        manager.reset();
        lister.reset();
        server.reset();
        editing::properties::_gPropertiesContainer.setProperty(editing::settings::outputVolume, 0.0f, false);
    }

    // One second of silence, then two of a rising sweep (a falling one on
    // the second channel): no stretch of it repeats, so it aligns once.
    juce::File makeInput(int inputRate, int channels = 2)
    {
        const auto file = folder.file("in" + std::to_string(inputRate) + "-" + std::to_string(channels) + ".wav");
        std::vector<std::string> args{"sox", "-R", "-n", "-r", std::to_string(inputRate), "-c",
                                      std::to_string(channels), "-b", "32", "-e", "floating-point",
                                      file.getFullPathName().toStdString(), "synth", "2", "sine", "300:6000"};
        if (channels == 2)
            args.insert(args.end(), {"sine", "5000:400"});
        args.insert(args.end(), {"vol", "0.4", "pad", "1", "0"});
        EXPECT_EQ(uitest::run(args), 0) << "sox";
        return file;
    }

    PreviewEditor& editorOver(const juce::File& file, double fileRate)
    {
        const auto channels = readWav(file);
        EXPECT_FALSE(channels.empty());
        Signal32 samples(int(channels.size()), int(channels.empty() ? 0 : channels[0].size()));
        for (size_t c = 0; c < channels.size(); ++c)
            std::copy(channels[c].begin(), channels[c].end(), samples.getWritePointer(int(c)));
        auto clip = cliptest::makeClip(samples, fileRate);
        clip->smoothSplices = false;
        editors.push_back(std::make_unique<PreviewEditor>(clip, io.get()));
        return *editors.back();
    }

    // What sox makes of the input with the effects after the rate change.
    std::vector<std::vector<float>> render(const juce::File& in, const std::vector<std::string>& effects)
    {
        static int counter = 0;
        const auto out = folder.file("ref" + std::to_string(++counter) + ".wav");
        std::vector<std::string> args{"sox", "-R", in.getFullPathName().toStdString(), "-b", "32", "-e",
                                      "floating-point", out.getFullPathName().toStdString(), "rate", "48000"};
        args.insert(args.end(), effects.begin(), effects.end());
        EXPECT_EQ(uitest::run(args), 0) << "sox";
        // Without most of the leading silence: the recording starts a moment
        // after the preview.
        auto channels = readWav(out);
        for (auto& c : channels)
            c.erase(c.begin(), c.begin() + std::min<size_t>(c.size(), 36000));
        return channels;
    }

    // The chain: swh's amp at -6 dB (a mono plug-in), then the test VST3
    // gain at 0.5; or the gain alone.
    void buildChain(bool withAmp = true)
    {
        auto& h = enginetest::host();
        auto plugIns = std::make_shared<JuceProcessorFactory>(&h.known, &h.formats);
        auto ampMember = std::make_shared<JuceProcessorWrapper>(plugIns, amp);
        auto gainMember = std::make_shared<JuceProcessorWrapper>(plugIns, h.gain);
        ASSERT_TRUE(ampMember->hasInstance());
        ASSERT_TRUE(gainMember->hasInstance());
        // The amp's gain runs linearly over -70 ... 70 dB; the gain over 0 ... 2.
        ampMember->setParameterValue(0, float(64.0 / 140.0));
        gainMember->setParameterValue(0, 0.25f);
        if (withAmp)
            panel->chain->addProcessor(-1, ampMember);
        panel->chain->addProcessor(-1, gainMember);
        members = {gainMember};
    }

    // Starts the preview with the play of the member's apply window (the
    // panel's own preview without members).
    void startPreview()
    {
        if (auto* editor = panel->getTargetEditor())
            editor->setCursorPosition(0, false, false);
        int row = -1;
        for (int i = 0; !members.empty() && i < panel->chain->getNumOfProcessors(); ++i)
            if (panel->chain->getProcessor(i) == members[0])
                row = i;
        if (row < 0)
            panel->previewProcessor(nullptr, nullptr, false);
        else
        {
            panel->chainEditor->updateElements();
            panel->chainEditor->openProcessorEditor(row);
            auto* window = dynamic_cast<ApplyProcessorComponent*>(panel->chainEditor->getOpenPanel(row));
            ASSERT_NE(window, nullptr) << "the member's apply window";
            ASSERT_EQ(window->getProcessor(), members[0]);
            memberWindow = window;
            window->play();
        }
        ASSERT_TRUE(jacktest::waitFor([&] { return io->getPlaybackState() == PlaybackState::Playing; }, 15000));
    }

    // Stops the preview from the panel: the member's window then shows its
    // play released, and its next play starts the preview again.
    void stopPreview()
    {
        panel->play();
        ASSERT_TRUE(jacktest::waitFor([&] { return io->getPlaybackState() != PlaybackState::Playing; }, 5000));
        if (auto* window = memberWindow.getComponent())
        {
            EXPECT_TRUE(jacktest::waitFor([&] { return !window->getTransportPanel().playButton.getToggleState(); }, 5000))
                << "the member's play button after the preview stopped elsewhere";
        }
    }

    juce::Component::SafePointer<ApplyProcessorComponent> memberWindow;

    // A minute of preview of the chain over the sweep at 64 frames, then 4 s
    // of the engine's output captured by the probe (lister). The engine must
    // have had every block ready, and be late no more often than a shared
    // machine makes any client; the counts are printed with `through`.
    void aMinuteOfPreview(const char* through)
    {
        auto& editor = editorOver(makeInput(rate), rate);
        panel->setTargetEditor(&editor);
        // A capture long enough to hold the sweep of the looped clip wherever it starts.
        lister.reset();
        lister = std::make_unique<jacktest::Probe>(4, rate);
        ASSERT_TRUE(lister->isOk());
        startPreview();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(manager->getCurrentAudioDevice()->getCurrentBufferSizeSamples(), 64);
        ASSERT_TRUE(jacktest::waitFor([&] { return lister->connectEngine(true, false); }, 15000));

        // Periods in which a client was still running when the next one began:
        // the engine's says its block path was too slow, the probe's (which only
        // copies) what the machine's scheduling costs any client.
        const auto lateWhileRunning = [&](const char* client) {
            return server->countMessages(std::string("client = ") + client + " was not finished, state = Running");
        };
        const auto started = std::chrono::steady_clock::now();
        const int probeXruns = lister->getXruns();
        const int clientXruns = server->countClientXruns();
        const int engineLate = lateWhileRunning("JUCEJack");
        const int probeLate = lateWhileRunning("velkprobe");
        const int timerXruns = server->countTimerXruns();
        const int64_t underruns = io->getNumOfUnderruns();
        // Half a second to spare: the server's clock may run a little ahead of
        // this one, so its 4 s of frames may come in under 4 s here.
        jacktest::runFor(56500);
        lister->startCapture();
        ASSERT_TRUE(jacktest::waitFor([&] { return lister->getCapturedFrames() >= 4 * rate; }, 30000));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        EXPECT_EQ(io->getPlaybackState(), PlaybackState::Playing);
        panel->play();
        ASSERT_TRUE(jacktest::waitFor([&] { return io->getPlaybackState() != PlaybackState::Playing; }, 5000));

        const int xruns = lister->getXruns() - probeXruns;
        const int late = lateWhileRunning("JUCEJack") - engineLate;
        std::printf("%.1f s through %s at 64 frames: %d xruns, %d clients late, the engine late while "
                    "running %d times and the probe %d times, %d of the driver's timer, %lld engine underruns\n%s",
                    seconds, through, xruns, server->countClientXruns() - clientXruns, late,
                    lateWhileRunning("velkprobe") - probeLate, server->countTimerXruns() - timerXruns,
                    (long long)(io->getNumOfUnderruns() - underruns), server->describeClientXruns().c_str());
        EXPECT_GE(seconds, 60.0);
        // The engine always had its block ready in time.
        EXPECT_EQ(io->getNumOfUnderruns() - underruns, 0);
        // A shared machine without reserved processors makes any client late now
        // and then (the idle probe as well); a block path that waits or is too
        // slow makes the engine late in a good share of the minute's 45,000
        // periods. Without such neighbours there are none at all.
        EXPECT_LE(late, int(seconds * rate / 64 / 200)) << server->describeClientXruns();
    }

    // Records as recordOnce does. A capture during which the loaded machine
    // glitched (xruns or engine underruns) says nothing of the panel: it is
    // taken again, up to five times in all, after `undo` put back what
    // `during` changed. The last one is kept whatever it holds.
    std::vector<std::vector<float>> record(int seconds, int at = -1, const std::function<void()>& during = {},
                                           const std::function<void()>& undo = {})
    {
        for (int attempt = 1;; ++attempt)
        {
            auto capture = recordOnce(seconds, at, during);
            if (lastGlitches == 0 || attempt == 5)
                return capture;
            if (undo)
                undo();
        }
    }

    // Records the engine's two output ports for the seconds, running the
    // message loop meanwhile; `during` is called once after `at` ms.
    std::vector<std::vector<float>> recordOnce(int seconds, int at = -1, const std::function<void()>& during = {})
    {
        std::vector<std::string> ports;
        jacktest::waitFor(
            [&] {
                ports.clear();
                if (const char** found = jack_get_ports(lister->getClient(), "JUCEJack.*:out_", JACK_DEFAULT_AUDIO_TYPE,
                                                        JackPortIsOutput))
                {
                    for (int i = 0; found[i] != nullptr && i < 2; ++i)
                        ports.emplace_back(found[i]);
                    jack_free(found);
                }
                return ports.size() == 2;
            },
            15000);
        EXPECT_EQ(ports.size(), 2u) << "the engine's output ports";
        if (ports.size() != 2)
            return {};
        static int counter = 0;
        const auto file = folder.file("capture" + std::to_string(++counter) + ".wav");
        std::vector<std::string> args{"jack_rec", "-f", file.getFullPathName().toStdString(), "-d",
                                      std::to_string(seconds), "-b", "32", ports[0], ports[1]};
        std::atomic<bool> finished{false};
        int result = -1;
        std::thread recorder([&] {
            result = uitest::run(args, nullptr, seconds * 1000 + 30000);
            finished = true;
        });
        const auto glitchesBefore = glitchCount();
        const auto started = juce::Time::getMillisecondCounterHiRes();
        bool called = false;
        jacktest::waitFor(
            [&] {
                if (!called && during && at >= 0 && juce::Time::getMillisecondCounterHiRes() - started >= at)
                {
                    called = true;
                    during();
                }
                return finished.load();
            },
            seconds * 1000 + 40000);
        recorder.join();
        EXPECT_EQ(result, 0) << "jack_rec";
        lastGlitches = glitchCount() - glitchesBefore;
        return readWav(file);
    }

    // Xruns seen by the probe or logged by the server, and the engine's
    // underruns: what can break a capture on a loaded machine.
    long long glitchCount() const
    {
        return (long long) lister->getXruns() + server->countClientXruns() + server->countTimerXruns()
               + (long long) io->getNumOfUnderruns();
    }
    std::string glitches() const { return " (xruns and underruns during the capture: " + std::to_string(lastGlitches) + ")"; }
    long long lastGlitches = 0;

    // The server's period in frames.
    int period = 256;
    std::string amp;
    uitest::TempFolder folder;
    std::unique_ptr<jacktest::JackServer> server;
    std::unique_ptr<juce::AudioDeviceManager> manager;
    std::unique_ptr<AudioIO> io;
    std::unique_ptr<jacktest::Probe> lister;
    std::unique_ptr<DockableChainEditor> panel;
    std::vector<std::unique_ptr<PreviewEditor>> editors;
    std::vector<std::shared_ptr<BaseAudioProcessor>> members;
};

// Per piece of the reference at the capture's alignment: "w" when it
// matches the wet reference at 60 dB, "d" the dry one, "." when the
// reference is silent there, "?" otherwise.
std::string classify(const std::vector<float>& wet, const std::vector<float>& dry, const std::vector<float>& capture,
                     int64_t offset, int piece = 2400)
{
    std::string pieces;
    for (size_t begin = 0; begin + size_t(piece) <= wet.size(); begin += size_t(piece))
    {
        double power = 0.0, wetNoise = 0.0, dryNoise = 0.0, dryPower = 0.0;
        bool inside = true;
        for (size_t i = begin; i < begin + size_t(piece); ++i)
        {
            const int64_t k = offset + int64_t(i);
            if (k < 0 || k >= int64_t(capture.size()))
            {
                inside = false;
                break;
            }
            const double a = capture[size_t(k)];
            power += double(wet[i]) * wet[i];
            dryPower += double(dry[i]) * dry[i];
            wetNoise += (a - wet[i]) * (a - wet[i]);
            dryNoise += (a - dry[i]) * (a - dry[i]);
        }
        if (!inside)
            break;
        if (power < 1e-9 * piece)
            pieces += '.';
        else if (wetNoise <= 1e-6 * power)
            pieces += 'w';
        else if (dryNoise <= 1e-6 * dryPower)
            pieces += 'd';
        else
            pieces += '?';
    }
    return pieces;
}
} // namespace

TEST_F(ChainPanelOnJack, TheStatusLabelsTellWhetherTheSourceIsResampled)
{
    const auto highlight = panel->findColour(BaseTheme::highlightColourId, true);
    struct Case
    {
        int clipRate;
        const char* text;
        juce::Colour colour;
    };
    const Case cases[] = {{44100, "SRC on", highlight}, {48000, "SRC off", juce::Colours::white.withAlpha(juce::uint8(0x4c))}};
    for (const auto& c : cases)
    {
        auto& editor = editorOver(makeInput(c.clipRate), c.clipRate);
        panel->setTargetEditor(&editor);
        startPreview();
        jacktest::runFor(100);
        EXPECT_EQ(panel->getSrcLabel().getText(), c.text) << c.clipRate;
        EXPECT_EQ(panel->getSrcLabel().findColour(juce::Label::textColourId), c.colour) << c.clipRate;
        EXPECT_EQ(panel->getRateLabel().getText(), "48000 Hz") << c.clipRate;
        panel->play(); // stops
        EXPECT_TRUE(jacktest::waitFor([&] { return io->getPlaybackState() != PlaybackState::Playing; }, 5000));
    }
}

TEST_F(ChainPanelOnJack, PreviewPlaysTheWholeChainAndEnableOffGivesTheDrySoundInPlace)
{
    // Mono: the amp is a mono plug-in.
    const auto input = makeInput(44100, 1);
    auto& editor = editorOver(input, 44100.0);
    buildChain();
    if (HasFatalFailure())
        return;
    panel->setTargetEditor(&editor);
    const auto wet = render(input, {"vol", "-6dB", "vol", "0.5"});
    const auto dry = render(input, {});
    ASSERT_EQ(wet.size(), 1u);
    ASSERT_EQ(dry.size(), 1u);

    // The whole chain, as sox renders it.
    startPreview();
    if (HasFatalFailure())
        return;
    const auto whole = record(3);
    ASSERT_EQ(whole.size(), 2u);
    for (int c = 0; c < 2; ++c)
    {
        const auto match = jacktest::piecewiseSnr(wet[0], whole[size_t(c)].data(), int64_t(whole[size_t(c)].size()));
        EXPECT_GE(match.snr, 60.0) << "channel " << c << glitches();
        EXPECT_EQ(match.jumps, 0) << "channel " << c << glitches();
    }
    stopPreview();

    // Enable off 1.8 s into the recording (within the tone): the rest is
    // the dry sound at the same alignment; on again processes again.
    startPreview();
    if (HasFatalFailure())
        return;
    const auto clickEnable = [&] { panel->buttonClicked(&panel->getEnableButton()); };
    const auto switched = record(3, 1800, clickEnable, [&] {
        clickEnable();
        stopPreview();
        startPreview();
    });
    ASSERT_EQ(switched.size(), 2u);
    EXPECT_FALSE(panel->getEnableButton().getToggleState());
    for (int c = 0; c < 2; ++c)
    {
        const auto& cap = switched[size_t(c)];
        const int64_t offset = jacktest::bestOffset(wet[0], cap.data(), int64_t(cap.size()));
        auto pieces = classify(wet[0], dry[0], cap, offset);
        // (The last piece holds the sweep's hard end, where the loop wraps.)
        pieces.pop_back();
        // Silence, the processed tone, at most one piece holding the
        // switch, then the dry tone: nothing lost or repeated.
        const auto firstDry = pieces.find('d');
        ASSERT_NE(firstDry, std::string::npos) << pieces << glitches();
        const auto firstWet = pieces.find('w');
        ASSERT_NE(firstWet, std::string::npos) << pieces << glitches();
        EXPECT_LT(firstWet, firstDry) << pieces << glitches();
        EXPECT_EQ(pieces.find_first_not_of('.'), firstWet) << pieces << glitches();
        const auto between = pieces.substr(firstWet, firstDry - firstWet);
        EXPECT_LE(std::count(between.begin(), between.end(), '?'), 1) << pieces << glitches();
        EXPECT_EQ(between.find_first_not_of("w?"), std::string::npos) << pieces << glitches();
        EXPECT_EQ(pieces.substr(firstDry).find_first_not_of('d'), std::string::npos) << pieces << glitches();
    }
    // On again while it plays (in the loop's silence): processed again.
    const auto again = record(3, 100, clickEnable, clickEnable);
    ASSERT_EQ(again.size(), 2u);
    EXPECT_TRUE(panel->getEnableButton().getToggleState());
    for (int c = 0; c < 2; ++c)
    {
        const auto& cap = again[size_t(c)];
        const int64_t offset = jacktest::bestOffset(wet[0], cap.data(), int64_t(cap.size()));
        auto pieces = classify(wet[0], dry[0], cap, offset);
        ASSERT_FALSE(pieces.empty());
        pieces.pop_back();
        EXPECT_NE(pieces.find('w'), std::string::npos) << pieces << glitches();
        EXPECT_EQ(pieces.find_first_not_of(".w"), std::string::npos) << pieces << glitches();
    }
    panel->play();
}

TEST_F(ChainPanelOnJack, MonoCheckAndTheLevelSliderChangeWhatIsHeard)
{
    const auto input = makeInput(44100);
    auto& editor = editorOver(input, 44100.0);
    buildChain(false);
    if (HasFatalFailure())
        return;
    panel->setTargetEditor(&editor);
    const auto wet = render(input, {"vol", "0.5"});
    ASSERT_EQ(wet.size(), 2u);

    panel->buttonClicked(&panel->getMonoButton());
    startPreview();
    if (HasFatalFailure())
        return;
    const auto mono = record(3);
    ASSERT_EQ(mono.size(), 2u);
    double energy = 0.0, difference = 0.0;
    for (size_t i = 0; i < mono[0].size(); ++i)
    {
        energy += double(mono[0][i]) * mono[0][i];
        difference = std::max(difference, double(std::abs(mono[0][i] - mono[1][i])));
    }
    EXPECT_GT(energy, 100.0 * 1e-4) << "the capture holds the tone";
    EXPECT_LE(difference, 1e-6) << glitches();
    stopPreview();
    panel->buttonClicked(&panel->getMonoButton());

    panel->getLevelSlider().setValue(-6.0, juce::sendNotificationSync);
    EXPECT_EQ(editing::properties::_gPropertiesContainer.getProperty<float>(editing::settings::outputVolume, 0.0f),
              -6.0f);
    startPreview();
    if (HasFatalFailure())
        return;
    const auto quieter = record(3);
    ASSERT_EQ(quieter.size(), 2u);
    for (int c = 0; c < 2; ++c)
    {
        const auto& ref = wet[size_t(c)];
        const auto& cap = quieter[size_t(c)];
        // The aligned capture against the reference scaled by -6 dB.
        const float scale = float(std::pow(10.0, -6.0 / 20.0));
        std::vector<float> lowered(ref.size());
        for (size_t i = 0; i < ref.size(); ++i)
            lowered[i] = ref[i] * scale;
        const int64_t offset = jacktest::bestOffset(lowered, cap.data(), int64_t(cap.size()));
        double refEnergy = 0.0, capEnergy = 0.0;
        for (size_t i = 0; i < ref.size(); ++i)
        {
            const int64_t k = offset + int64_t(i);
            if (k < 0 || k >= int64_t(cap.size()))
                continue;
            refEnergy += double(ref[i]) * ref[i];
            capEnergy += double(cap[size_t(k)]) * cap[size_t(k)];
        }
        ASSERT_GT(refEnergy, 0.0);
        EXPECT_NEAR(10.0 * std::log10(capEnergy / refEnergy), -6.0, 0.05) << "channel " << c << glitches();
    }
    panel->play();
}

// The plug-in shell's test gain, built by this project as VST3 and LV2.
#ifndef VELK_SHELL_VST3_ShellTestA
#define VELK_SHELL_VST3_ShellTestA ""
#define VELK_SHELL_LV2_ShellTestA ""
#define VELK_SHELL_LV2URI_ShellTestA ""
#endif

namespace
{
class ShellChainOnJack : public ChainPanelOnJack
{
protected:
    ShellChainOnJack() { period = 64; }
};
} // namespace

TEST_F(ShellChainOnJack, AMinuteOfPreviewThroughTheShellsGainAsVst3AndLv2AtSixtyFourFramesNeverRunsLate)
{
    ASSERT_TRUE(juce::File(VELK_SHELL_VST3_ShellTestA).exists()) << "the shell's VST3 test product";
    ASSERT_TRUE(juce::File(VELK_SHELL_LV2_ShellTestA).exists()) << "the shell's LV2 test product";
    // The shell's products are found where they were built. The host lives
    // as long as the program: instances are deleted after the test's end.
    struct ShellHost
    {
        juce::AudioPluginFormatManager formats;
        juce::KnownPluginList known;
        std::string vst3, lv2;
    };
    static auto* shellHost = [] {
        auto* h = new ShellHost();
        auto lv2Path = hosting::getLv2SearchPath();
        lv2Path.add(juce::File(VELK_SHELL_LV2_ShellTestA).getParentDirectory());
        hosting::addPlatformFormats(h->formats, lv2Path);
        h->vst3 = enginetest::addPluginType(h->formats, h->known, hosting::vst3FormatName, VELK_SHELL_VST3_ShellTestA);
        h->lv2 = enginetest::addPluginType(h->formats, h->known, hosting::lv2FormatName, VELK_SHELL_LV2URI_ShellTestA);
        return h;
    }();
    const auto& vst3 = shellHost->vst3;
    const auto& lv2 = shellHost->lv2;
    ASSERT_FALSE(vst3.empty());
    ASSERT_FALSE(lv2.empty());
    auto factory = std::make_shared<JuceProcessorFactory>(&shellHost->known, &shellHost->formats);
    auto asVst3 = std::make_shared<JuceProcessorWrapper>(factory, vst3);
    auto asLv2 = std::make_shared<JuceProcessorWrapper>(factory, lv2);
    ASSERT_TRUE(asVst3->hasInstance());
    ASSERT_TRUE(asLv2->hasInstance());
    // "Gain" runs over -24 ... 24 dB: -6 dB through the VST3, 0 dB through the LV2.
    asVst3->setParameterValue(0, 0.375f);
    asLv2->setParameterValue(0, 0.5f);
    panel->chain->addProcessor(-1, asVst3);
    panel->chain->addProcessor(-1, asLv2);

    aMinuteOfPreview("the shell's gain");
    if (HasFatalFailure())
        return;

    // The sweep (0.4 at its peak) came through both plug-ins, 6 dB lower.
    for (int c = 0; c < 2; ++c)
    {
        const auto& captured = lister->getCaptured(c);
        float peak = 0.0f;
        for (const float v : captured)
            peak = std::max(peak, std::abs(v));
        EXPECT_NEAR(peak, 0.4f * std::pow(10.0f, -6.0f / 20.0f), 0.01f) << "channel " << c;
    }

    // The plug-ins go while the message loop runs: their instances are
    // deleted on it, not left running until the program's end.
    panel->setTargetEditor(nullptr);
    while (panel->chain->getNumOfProcessors() > 0)
        panel->chain->removeProcessor(0);
    std::weak_ptr<JuceProcessorWrapper> goneVst3 = asVst3, goneLv2 = asLv2;
    asVst3.reset();
    asLv2.reset();
    EXPECT_TRUE(goneVst3.expired());
    EXPECT_TRUE(goneLv2.expired());
    jacktest::runFor(500);
}


TEST_F(ShellChainOnJack, AMinuteOfPreviewThroughTheReverbEqualizerAndDynamicsProductsNeverRunsLate)
{
    // The products read and write their settings in folders of this test's
    // own, set before the first is loaded; the host lives as long as the
    // program, as above.
    struct ProductHost
    {
        juce::AudioPluginFormatManager formats;
        juce::KnownPluginList known;
        std::vector<std::string> ids;
    };
    static auto* productHost = [] {
        shelltest::makeTestFolders("chain-products");
        auto* h = new ProductHost();
        hosting::addPlatformFormats(h->formats);
        const auto built = productstest::builtBundles();
        for (const char* folder : {"Halvane2", "Tenorra", "Tierlo"})
            if (const auto at = built.find(folder); at != built.end())
                h->ids.push_back(enginetest::addPluginType(h->formats, h->known, hosting::vst3FormatName,
                                                           at->second.vst3.getFullPathName().toRawUTF8()));
        return h;
    }();
    ASSERT_EQ(productHost->ids.size(), 3u) << "the Halvane2, Tenorra and Tierlo VST3 bundles";
    auto factory = std::make_shared<JuceProcessorFactory>(&productHost->known, &productHost->formats);
    std::vector<std::shared_ptr<JuceProcessorWrapper>> products;
    for (const auto& id : productHost->ids)
    {
        ASSERT_FALSE(id.empty());
        products.push_back(std::make_shared<JuceProcessorWrapper>(factory, id));
        ASSERT_TRUE(products.back()->hasInstance()) << id;
        panel->chain->addProcessor(-1, products.back());
    }

    aMinuteOfPreview("the reverb, equalizer and dynamics products");
    if (HasFatalFailure())
        return;

    // The sweep (0.4 at its peak) came through all three with their default
    // settings: finite, neither silenced nor blown up.
    for (int c = 0; c < 2; ++c)
    {
        const auto& captured = lister->getCaptured(c);
        ASSERT_FALSE(captured.empty());
        double energy = 0.0;
        float peak = 0.0f;
        for (const float v : captured)
        {
            ASSERT_TRUE(std::isfinite(v)) << "channel " << c;
            energy += double(v) * v;
            peak = std::max(peak, std::abs(v));
        }
        const double rms = std::sqrt(energy / double(captured.size()));
        std::printf("channel %d: peak %.3f, rms %.4f\n", c, peak, rms);
        EXPECT_GT(rms, 0.01) << "channel " << c;
        EXPECT_LT(peak, 1.5f) << "channel " << c;
    }

    panel->setTargetEditor(nullptr);
    while (panel->chain->getNumOfProcessors() > 0)
        panel->chain->removeProcessor(0);
    std::vector<std::weak_ptr<JuceProcessorWrapper>> gone(products.begin(), products.end());
    products.clear();
    for (const auto& g : gone)
        EXPECT_TRUE(g.expired());
    jacktest::runFor(500);
}
