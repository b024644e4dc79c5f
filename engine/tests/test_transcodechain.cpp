// File conversion through chains of hosted plug-ins: an LV2 amplifier judged
// by lv2apply, and a VST3 that reports latency, which the conversion drops
// without moving the markers (read back by ffprobe).
// The conversion runs on a worker thread, as batch jobs do, while this
// thread serves as the message thread that makes the plug-in instances.

#include "core/audio/CompositeAudioProcessor.h"
#include "core/audio/NumberFormat.h"
#include "core/tests/support/ExternalTools.h"
#include "core/tests/support/TemporaryFolder.h"
#include "document/TranscodeAudioTask.h"
#include "document/tests/support/TaskTestSupport.h"
#include "engine/HostedPluginFormats.h"
#include "engine/HostedPluginProcessor.h"
#include "engine/ProcessorFactory.h"
#include "engine/tests/support/PluginTestSupport.h"
#include "formats/MediaFileFormatManager.h"
#include "formats/Metadata.h"
#include "formats/tests/CodecTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include <chrono>
#include <cmath>
#include <future>

using namespace velk;
using codectest::quoted;
using codectest::run;
using velk::cliptest::snrDb;

namespace
{
const char* const swhAmp = "http://plugin.org.uk/swh-plugins/amp";

struct Host
{
    juce::AudioPluginFormatManager formats;
    juce::KnownPluginList known;
    std::shared_ptr<audio::JuceProcessorFactory> plugins;
    std::unique_ptr<audio::EngineProcessorFactory> processors;
    std::string amp, latency;

    Host()
    {
        audio::hosting::addPlatformFormats(formats);
        plugins = std::make_shared<audio::JuceProcessorFactory>(&known, &formats);
        processors = std::make_unique<audio::EngineProcessorFactory>(&formats, &known);
        amp = add(audio::hosting::lv2FormatName, swhAmp);
        latency = add(audio::hosting::vst3FormatName, VELK_TEST_VST3_Latency);
    }

    std::string add(const char* formatName, const char* file)
    {
        return velk::enginetest::addPluginType(formats, known, formatName, file);
    }

    // A chain holding one hosted plug-in, linked to the factory that the
    // conversion duplicates it through.
    std::shared_ptr<audio::CompositeAudioProcessor> chainOf(const std::string& identifier,
                                                            audio::JuceProcessorWrapper** member = nullptr)
    {
        auto wrapper = std::make_shared<audio::JuceProcessorWrapper>(plugins, identifier);
        if (!wrapper->hasInstance())
            return nullptr;
        if (member != nullptr)
            *member = wrapper.get();
        auto chain = std::make_shared<audio::CompositeAudioProcessor>();
        chain->setProcessorFactory(processors.get());
        chain->addProcessor(-1, wrapper);
        return chain;
    }
};

Host& host()
{
    // Never destroyed: see below.
    static Host* instance = new Host();
    return *instance;
}

// The test VST3's module would be unloaded at exit while a thread of the
// plug-in's own framework still runs in it (a crash after every test had
// passed, in about one run in five). Once the results are printed, this
// program ends without unloading anything.
class EndWithoutUnloading : public ::testing::EmptyTestEventListener
{
    void OnTestProgramEnd(const ::testing::UnitTest& unitTest) override
    {
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(unitTest.Passed() ? 0 : 1);
    }
};

const bool endWithoutUnloading = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new EndWithoutUnloading);
    return true;
}();

struct Converter
{
    Converter() { manager.registerDefaultFileFormats(); }

    std::string transcode(const std::string& from, const std::string& to, double rate, int channels,
                          std::shared_ptr<audio::BaseAudioProcessor> chain)
    {
        velk::cliptest::TaskLog log;
        auto fileFormat = manager.getFileFormatFromFile(files::File(to));
        fileFormat->getSettings().setProperty(files::metadata::SampleNumberFormat,
                                              Variant(audio::NumberFormat::Int24), false);
        editing::TranscodeAudioTask task("Transcode", &log, &manager, fileFormat, host().processors.get(),
                                         files::File(from), files::File(to), std::move(chain),
                                         audio::AudioFormat(channels, rate), false, false);
        auto done = std::async(std::launch::async, [&task] { task.run(); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready &&
               std::chrono::steady_clock::now() < deadline)
            juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
        if (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        {
            task.cancel();
            done.wait();
            return "timed out";
        }
        return log.events.empty() ? "" : log.events.back();
    }

    files::MediaFileFormatManager manager;
};

std::vector<float> samplesOf(const std::string& file, const testsupport::TemporaryFolder& folder)
{
    const std::string raw = folder.file("read.raw");
    EXPECT_EQ(run("sox " + quoted(file) + " -t f32 " + quoted(raw)).status, 0) << file;
    return velk::cliptest::rawFloats(raw);
}

int findParameter(const audio::JuceProcessorWrapper& wrapper, const std::string& name)
{
    for (int i = 0; i < wrapper.getNumOfParameters(); ++i)
        if (wrapper.getParameterDescription(i).name == name)
            return i;
    return -1;
}
} // namespace

TEST(TranscodeChain, HostedLv2AmplifierAgreesWithLv2apply)
{
    VELK_NEED_TOOLS("sox", "lv2apply");
    ASSERT_FALSE(host().amp.empty()) << "the LV2 plug-in " << swhAmp << " (Debian package swh-lv2) is not installed";
    testsupport::TemporaryFolder folder("velk-transcodechain");
    ASSERT_TRUE(folder.valid());
    const std::string flac = folder.file("in.flac"), out = folder.file("out.wav");
    ASSERT_EQ(run("sox -n -r 44100 -c 1 -b 24 " + quoted(flac) + " synth 3 sine 440 sine 2500 vol 0.6").status, 0);

    audio::JuceProcessorWrapper* amp = nullptr;
    auto chain = host().chainOf(host().amp, &amp);
    ASSERT_NE(chain, nullptr) << "swh-lv2's amplifier could not be instantiated";
    const int gain = findParameter(*amp, "Amps gain (dB)");
    ASSERT_GE(gain, 0);
    // Normalised over the port's range of -70 .. 70 dB: -6 dB.
    amp->setParameterValue(gain, float((-6.0 + 70.0) / 140.0));

    Converter converter;
    ASSERT_EQ(converter.transcode(flac, out, 48000.0, 1, chain), "completed");

    // The reference: sox's resampling, then the plug-in as lv2apply runs it.
    const std::string resampled = folder.file("resampled.wav"), reference = folder.file("reference.wav");
    ASSERT_EQ(run("sox " + quoted(flac) + " -b 32 -e floating-point " + quoted(resampled) + " rate -v 48000").status,
              0);
    const auto rendered = run("lv2apply -i " + quoted(resampled) + " -o " + quoted(reference) + " -c gain -6 " +
                              quoted(swhAmp));
    ASSERT_EQ(rendered.status, 0) << rendered.out;
    const std::vector<float> expected = samplesOf(reference, folder);
    const std::vector<float> got = samplesOf(out, folder);
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_GE(snrDb(expected, got), 60.0);
    // The amplifier did act: the result is 6 dB below the plain resampling.
    const std::vector<float> plain = samplesOf(resampled, folder);
    double outEnergy = 0.0, plainEnergy = 0.0;
    for (size_t i = 0; i < got.size(); ++i)
    {
        outEnergy += double(got[i]) * got[i];
        plainEnergy += double(plain[i]) * plain[i];
    }
    EXPECT_NEAR(10.0 * std::log10(outEnergy / plainEnergy), -6.0, 0.05);
}

TEST(TranscodeChain, LatencyOfAHostedVst3IsDroppedAndTheLengthKept)
{
    VELK_NEED_TOOLS("sox", "soxi");
    ASSERT_FALSE(host().latency.empty()) << "test plug-in not found: " << VELK_TEST_VST3_Latency;
    testsupport::TemporaryFolder folder("velk-transcodechain");
    ASSERT_TRUE(folder.valid());
    const std::string source = folder.file("in.wav");
    // Sine sweeps: any shift between the files shows as a large difference.
    ASSERT_EQ(run("sox -n -r 44100 -c 2 -b 24 " + quoted(source) + " synth 2.5 sine 200-5000 sine 300-7000 vol 0.5")
                  .status,
              0);
    Converter converter;
    ASSERT_EQ(converter.transcode(source, folder.file("plain.wav"), 48000.0, 2, {}), "completed");
    auto chain = host().chainOf(host().latency);
    ASSERT_NE(chain, nullptr) << "the latency test plug-in could not be instantiated";
    {
        // The copy that the conversion works on hosts the plug-in too, and
        // reports its delay of 441 samples.
        auto copy = host().processors->duplicateProcessor(chain);
        ASSERT_NE(copy, nullptr);
        ASSERT_TRUE(copy->setFormat(audio::AudioFormat(2, 48000.0), audio::AudioFormat(2, 48000.0)));
        EXPECT_EQ(copy->getProcessingInfo().outputLatency, 441);
    }
    ASSERT_EQ(converter.transcode(source, folder.file("late.wav"), 48000.0, 2, chain), "completed");

    const long long n = std::stoll(run("soxi -s " + quoted(source)).out);
    EXPECT_EQ(std::stoll(run("soxi -s " + quoted(folder.file("late.wav"))).out),
              (long long) std::llround(double(n) * 48000.0 / 44100.0));
    const std::vector<float> plain = samplesOf(folder.file("plain.wav"), folder);
    const std::vector<float> late = samplesOf(folder.file("late.wav"), folder);
    ASSERT_EQ(late.size(), plain.size());
    // The plug-in only delays, so the result equals the plain conversion to
    // the 24-bit step.
    EXPECT_GT(snrDb(plain, late), 100.0);
}

TEST(TranscodeChain, MarkersAndTitleKeepTheirTimesThroughAChainWithLatency)
{
    VELK_NEED_TOOLS("sox", "ffprobe", "/usr/bin/python3");
    ASSERT_FALSE(host().latency.empty()) << "test plug-in not found: " << VELK_TEST_VST3_Latency;
    testsupport::TemporaryFolder folder("velk-transcodechain");
    ASSERT_TRUE(folder.valid());
    const std::string source = folder.file("in.wav"), target = folder.file("out.wav");
    ASSERT_EQ(run("sox -n -r 44100 -c 2 -b 16 " + quoted(source) + " synth 2 sine 440 vol 0.5").status, 0);
    ASSERT_TRUE(velk::cliptest::writeWaveMarkerScript(folder.file("cues.py")));
    ASSERT_EQ(run("/usr/bin/python3 " + quoted(folder.file("cues.py")) + " " + quoted(source)).status, 0);
    auto chain = host().chainOf(host().latency);
    ASSERT_NE(chain, nullptr) << "the latency test plug-in could not be instantiated";

    Converter converter;
    ASSERT_EQ(converter.transcode(source, target, 48000.0, 2, chain), "completed");
    // The chain's delay of 441 samples moves neither marker: 1 s and 1.5 s
    // at the new rate, with their names, and the title.
    const std::string probe = run("ffprobe -v error -show_format -show_chapters -of flat " + quoted(target)).out;
    EXPECT_NE(probe.find("format.tags.title=\"Sea Shanty\""), std::string::npos) << probe;
    EXPECT_NE(probe.find("chapters.chapter.0.start=48000\n"), std::string::npos) << probe;
    EXPECT_NE(probe.find("chapters.chapter.0.tags.title=\"Verse\""), std::string::npos) << probe;
    EXPECT_NE(probe.find("chapters.chapter.1.start=72000\n"), std::string::npos) << probe;
    EXPECT_NE(probe.find("chapters.chapter.1.tags.title=\"Chorus\""), std::string::npos) << probe;
}
