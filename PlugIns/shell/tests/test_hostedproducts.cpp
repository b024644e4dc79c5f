// The built test products as hosts meet them: the project's own host renders
// the VST3 and LV2 bundles (judged with numpy), the validator and the outside
// tools load them, and copies of a small host under other names see the
// bus rules that read the host's name. A missing tool fails its test.

#include "PlugIns/shell/tests/support/ShellTestFolders.h"
#include "core/audio/Signals.h"
#include "core/files/MemoryStream.h"
#include "core/tests/support/LeftoverFiles.h"
#include "engine/HostedPluginFormats.h"
#include "engine/HostedPluginProcessor.h"
#include "engine/tests/support/PluginTestSupport.h"

#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace velk;
using namespace velk::audio;

namespace
{
// Settings, data and cache folders of this test program, set before any
// plug-in file is loaded (a plug-in file reads its cache folder once).
struct Folders
{
    juce::File root;
    Folders()
    {
        root = shelltest::makeTestFolders("shell-hosted");
        ::setenv("LANG", "C", 1);
    }
};
const Folders folders;

const char* const vst3A = VELK_SHELL_VST3_ShellTestA;
const char* const vst3B = VELK_SHELL_VST3_ShellTestB;
const char* const lv2A = VELK_SHELL_LV2_ShellTestA;
const char* const lv2PeerBundle = VELK_SHELL_LV2_BarePeer;
const char* const uriA = VELK_SHELL_LV2URI_ShellTestA;

// Host parameter numbers of the test products (dense over the empty slot).
// The framework's LV2 host puts the plug-in's "enabled" port first.
int parameter(const std::string& format, int number)
{
    return number + (format == "LV2" ? 1 : 0);
}
constexpr int gainParameter = 0, frequencyParameter = 1, modeParameter = 2, decayParameter = 3,
              latencyParameter = 4, furtherParameter = 5;

// The host hears of a latency change through the message thread.
int hostLatency(JuceProcessorWrapper& w)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
    const auto info = w.getProcessingInfo();
    return info.blockLatency + info.outputLatency;
}
constexpr float latencyStep = 1.0f / 8192.0f; // "Latency" and "Further" span 0 .. 8192

struct Run
{
    int exitCode = -1;
    juce::String output;
};

Run run(const juce::StringArray& command, const juce::String& environment = {})
{
    // Through the shell, for the environment of one command.
    juce::String line = environment.isEmpty() ? juce::String() : environment + " ";
    for (const auto& part : command)
        line << part.quoted('\'') << " ";
    line << "2>&1";
    Run result;
    if (FILE* pipe = ::popen(line.toRawUTF8(), "r"))
    {
        char buffer[4096];
        while (size_t n = std::fread(buffer, 1, sizeof(buffer), pipe))
            result.output += juce::String::fromUTF8(buffer, int(n));
        const int status = ::pclose(pipe);
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return result;
}

// A missing outside tool fails the test that needs it.
bool haveTool(const juce::String& path)
{
    const bool found = juce::File(path).existsAsFile();
    EXPECT_TRUE(found) << path << " is missing (scripts/setup.sh installs it)";
    return found;
}

struct Host
{
    juce::AudioPluginFormatManager formats;
    juce::KnownPluginList known;
    std::shared_ptr<JuceProcessorFactory> factory;
    std::map<std::string, std::string> identifiers;

    Host()
    {
        juce::FileSearchPath lv2Path;
        lv2Path.add(juce::File(lv2A).getParentDirectory());
        hosting::addPlatformFormats(formats, lv2Path);
        factory = std::make_shared<JuceProcessorFactory>(&known, &formats);
        identifiers["VST3"] = enginetest::addPluginType(formats, known, hosting::vst3FormatName, vst3A);
        identifiers["VST3 B"] = enginetest::addPluginType(formats, known, hosting::vst3FormatName, vst3B);
        identifiers["LV2"] = enginetest::addPluginType(formats, known, hosting::lv2FormatName, uriA);
    }

    std::unique_ptr<JuceProcessorWrapper> make(const std::string& which)
    {
        auto w = std::make_unique<JuceProcessorWrapper>(factory, identifiers[which]);
        return w->hasInstance() ? std::move(w) : nullptr;
    }
};

Host& host()
{
    // Never destroyed: unloading plug-in modules at exit races their threads.
    static Host* instance = new Host();
    return *instance;
}

// Runs blocks of `length` through the wrapper; an impulse at `impulseAt` of
// every block. The rendered first channel, as written to a file for numpy.
juce::File render(JuceProcessorWrapper& w, int blocks, int length, int impulseAt, bool bypassEveryOther,
                  const juce::String& name, std::vector<float>* right = nullptr)
{
    std::vector<float> left;
    for (int b = 0; b < blocks; ++b)
    {
        Signal32 input(2, length, 0.0f);
        for (int c = 0; c < 2; ++c)
            input.getWritePointer(c)[impulseAt] = 1.0f;
        const auto output = w.process(input, bypassEveryOther && b % 2 == 1);
        EXPECT_EQ(output.getNumOfSamples(), length);
        for (int i = 0; i < output.getNumOfSamples(); ++i)
        {
            left.push_back(output.getReadPointer(0)[i]);
            if (right != nullptr)
                right->push_back(output.getReadPointer(std::min(1, output.getNumOfChannels() - 1))[i]);
        }
    }
    const auto file = folders.root.getChildFile(name + ".f32");
    file.replaceWithData(left.data(), left.size() * sizeof(float));
    return file;
}

// numpy's verdict on a rendered file: every sample zero but 1.0 at the
// expected places.
bool numpySays(const juce::File& file, const std::vector<int>& peaks)
{
    juce::String list;
    for (int p : peaks)
        list << p << ",";
    const auto script = "import numpy as np,sys\n"
                        "x=np.fromfile(sys.argv[1],dtype='<f4')\n"
                        "want=np.zeros_like(x)\n"
                        "want[[" + list + "]]=1.0\n"
                        "bad=np.flatnonzero(np.abs(x-want)>1e-6)\n"
                        "print('wrong at',bad[:10],'peaks',np.flatnonzero(np.abs(x)>0.5)[:10])\n"
                        "sys.exit(0 if bad.size==0 else 1)\n";
    const auto scriptFile = folders.root.getChildFile("judge.py");
    scriptFile.replaceWithText(script);
    const auto result = run({"/usr/bin/python3", scriptFile.getFullPathName(), file.getFullPathName()});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return result.exitCode == 0;
}

void prepare(JuceProcessorWrapper& w, int blockSize)
{
    const AudioFormat stereo(std::vector<SpeakerId>{SpeakerId::L, SpeakerId::R}, 48000.0);
    w.setEstimatedBlockSize(blockSize);
    ASSERT_TRUE(w.setFormat(stereo, stereo));
    w.reset();
}

class Hosted : public ::testing::TestWithParam<std::string>
{
};
} // namespace

TEST_P(Hosted, DelaysByTheLatencyAliveOrBypassed)
{
    auto w = host().make(GetParam());
    ASSERT_NE(w, nullptr) << GetParam();
    w->setParameterValue(parameter(GetParam(), latencyParameter), 512 * latencyStep);
    w->setParameterValue(parameter(GetParam(), furtherParameter), 100 * latencyStep);
    prepare(*w, 256);
    // A first block of silence tells the host the latency (an LV2 plug-in
    // reports it on a port after a block, a VST3 one through the message
    // thread) before a block is bypassed: the host passes a bypassed plug-in
    // of latency 0 by without calling it.
    w->process(Signal32(2, 256, 0.0f), false);
    EXPECT_EQ(hostLatency(*w), 612);
    // Impulses at 3 of every 256-sample block; every other block bypassed.
    const auto file = render(*w, 8, 256, 3, true, "latency-" + GetParam());
    EXPECT_TRUE(numpySays(file, {515, 771, 1027, 1283, 1539, 1795}));
    EXPECT_EQ(hostLatency(*w), 612);
}

TEST_P(Hosted, ALatencyChangeKeepsTheOutputAligned)
{
    auto w = host().make(GetParam());
    ASSERT_NE(w, nullptr);
    prepare(*w, 256);
    const auto before = render(*w, 2, 256, 10, false, "before-" + GetParam());
    EXPECT_TRUE(numpySays(before, {10, 266}));
    w->setParameterValue(parameter(GetParam(), latencyParameter), 256 * latencyStep);
    std::vector<float> right;
    const auto after = render(*w, 3, 256, 20, false, "after-" + GetParam(), &right);
    // The change block starts with the 256 primed zeros.
    EXPECT_TRUE(numpySays(after, {276, 532}));
    EXPECT_EQ(hostLatency(*w), 256);
    EXPECT_FLOAT_EQ(right[276], 1.0f);
}

TEST_P(Hosted, ShowsTheParametersAndTheirTexts)
{
    auto w = host().make(GetParam());
    ASSERT_NE(w, nullptr);
    const auto& f = GetParam();
    EXPECT_EQ(w->getParameterDescription(parameter(f, gainParameter)).name, "Gain");
    EXPECT_EQ(w->getParameterDescription(parameter(f, modeParameter)).name, "Mode");
    EXPECT_EQ(w->getParameterDescription(parameter(f, decayParameter)).name, "Decay time");
    w->setParameterValue(parameter(f, gainParameter), 0.375f);
    const float gain = w->getParameterValue(parameter(f, gainParameter));
    EXPECT_NEAR(gain, 0.375f, 1e-6f);
    // An LV2 control port carries a number and no text: the framework's LV2
    // host shows the normalised value. Texts come through VST3.
    if (f == "LV2")
    {
        EXPECT_EQ(w->formatParameterValue(parameter(f, gainParameter), gain), "0.375");
        return;
    }
    EXPECT_EQ(w->formatParameterValue(parameter(f, frequencyParameter), 0.5f), "632.46 Hz");
    EXPECT_EQ(w->formatParameterValue(parameter(f, gainParameter), gain), "-6.0 dB");
    EXPECT_EQ(juce::String(w->formatParameterValue(parameter(f, modeParameter), 1.0f)).trimEnd(), "4");
}

TEST_P(Hosted, SavedStateRestoresIntoANewInstanceUnchanged)
{
    auto first = host().make(GetParam());
    ASSERT_NE(first, nullptr);
    first->setParameterValue(parameter(GetParam(), gainParameter), 0.8f);
    first->setParameterValue(parameter(GetParam(), frequencyParameter), 0.25f);
    auto saved = std::make_shared<files::MemoryStream>();
    ASSERT_TRUE(first->saveState(saved));
    saved->setPosition(0);
    auto second = host().make(GetParam());
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(second->loadState(saved));
    EXPECT_NEAR(second->getParameterValue(parameter(GetParam(), gainParameter)), 0.8f, 1e-5f);
    auto again = std::make_shared<files::MemoryStream>();
    ASSERT_TRUE(second->saveState(again));
    const auto a = folders.root.getChildFile("first-" + GetParam() + ".state");
    const auto b = folders.root.getChildFile("second-" + GetParam() + ".state");
    a.replaceWithData(saved->getData(), size_t(saved->getLength()));
    b.replaceWithData(again->getData(), size_t(again->getLength()));
    const auto compared = run({"cmp", a.getFullPathName(), b.getFullPathName()});
    EXPECT_EQ(compared.exitCode, 0) << compared.output;
}

TEST_P(Hosted, ProcessingLeavesTheHostThreadsFloatingPointModeAlone)
{
    auto w = host().make(GetParam());
    ASSERT_NE(w, nullptr);
    prepare(*w, 64);
    const unsigned before = _mm_getcsr();
    Signal32 input(2, 64, 1.0e-40f);
    const auto output = w->process(input, false);
    EXPECT_EQ(_mm_getcsr(), before);
    ASSERT_EQ(output.getNumOfSamples(), 64);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(output.getReadPointer(0)[i], 0.0f) << i;
}

INSTANTIATE_TEST_SUITE_P(Formats, Hosted, ::testing::Values("VST3", "LV2"));

TEST(HostedProducts, SuiteProductsInOneProcessShareOneSettingsFile)
{
    {
        auto a = host().make("VST3");
        auto b = host().make("VST3 B");
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
    }
    const auto file = folders.root.getChildFile("config/Velk Digital/ShellSuite.prop");
    ASSERT_TRUE(file.existsAsFile());
    juce::PropertiesFile read(file, juce::PropertiesFile::Options());
    EXPECT_TRUE(read.containsKey("Shell-Test-A-Processor-Settings"));
    EXPECT_TRUE(read.containsKey("Shell-Test-B-Processor-Settings"));
    EXPECT_EQ(read.getValue("UI-Language"), "en");
    // The cache folder was made when the plug-in files loaded.
    EXPECT_TRUE(folders.root.getChildFile("cache/Velk Digital").isDirectory());
}

TEST(HostedProducts, ExportOnlyTheirFormatsEntryPoints)
{
    if (!haveTool("/usr/bin/nm"))
        return;
    const std::pair<juce::File, std::set<juce::String>> files[] = {
        {juce::File(vst3A).getChildFile("Contents/x86_64-linux/ShellTestA.so"),
         {"GetPluginFactory", "ModuleEntry", "ModuleExit"}},
        {juce::File(lv2A).getChildFile("libShellTestA.so"), {"lv2_descriptor", "lv2ui_descriptor"}},
    };
    for (const auto& [file, expected] : files)
    {
        const auto listed = run({"nm", "-D", "--defined-only", file.getFullPathName()});
        ASSERT_EQ(listed.exitCode, 0) << listed.output;
        std::set<juce::String> symbols;
        for (const auto& line : juce::StringArray::fromLines(listed.output))
            if (line.trim().isNotEmpty())
                symbols.insert(line.fromLastOccurrenceOf(" ", false, false));
        EXPECT_EQ(symbols, expected) << file.getFullPathName() << "\n" << listed.output;
    }
}

TEST(HostedProducts, ArdoursScannerReportsTheProduct)
{
    const juce::String scanner = "/usr/lib/ardour7/ardour-vst3-scanner";
    if (!haveTool(scanner))
        return;
    const auto home = folders.root.getChildFile("ardour-home");
    home.createDirectory();
    const auto result = run({scanner, "-v", "-f", vst3A},
                            "LD_LIBRARY_PATH=/usr/lib/ardour7 HOME='" + home.getFullPathName() + "' XDG_CACHE_HOME='" +
                                home.getFullPathName() + "'");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    for (const char* expected : {"name=\"Velk Digital Shell Test A\"", "vendor=\"Velk Digital\"", "version=\"1.2.3\"",
                                 "n_inputs=\"2\"", "n_outputs=\"2\"", "Found Plugin: Velk Digital Shell Test A"})
        EXPECT_TRUE(result.output.contains(expected)) << expected << "\n" << result.output;
}

TEST(HostedProducts, Lv2InfoListsTheProductUnderItsUri)
{
    if (!haveTool("/usr/bin/lv2info"))
        return;
    const auto folder = juce::File(lv2A).getParentDirectory().getFullPathName();
    const auto result = run({"lv2info", uriA}, "LV2_PATH='" + folder + "'");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_TRUE(result.output.startsWith(uriA)) << result.output;
    EXPECT_TRUE(result.output.contains("Name:              Velk Digital Shell Test A")) << result.output;
    EXPECT_TRUE(result.output.contains("Has latency:       yes")) << result.output;
}

TEST(HostedProducts, Lv2ValidateFindsNothingBeyondTheBarePeer)
{
    if (!haveTool("/usr/bin/lv2_validate") || !haveTool("/usr/bin/sordi"))
        return;
    // The kinds of complaint, with each bundle's own URI taken out (a kind
    // repeats once per program, and the programs differ).
    const auto complaints = [](const juce::File& bundle, const juce::String& uri) {
        juce::StringArray command{"lv2_validate"};
        for (const auto& ttl : bundle.findChildFiles(juce::File::findFiles, false, "*.ttl"))
            command.add(ttl.getFullPathName());
        const auto result = run(command);
        std::set<juce::String> kinds;
        for (const auto& line : juce::StringArray::fromLines(result.output))
            if (line.startsWith("error:") || line.startsWith("warning:"))
                kinds.insert(line.replace(uri, "<uri>"));
        return kinds;
    };
    const auto ours = complaints(juce::File(lv2A), uriA);
    const auto peer = complaints(juce::File(lv2PeerBundle), "https://velk.example/plugins/shell/BarePeer");
    EXPECT_FALSE(peer.empty()) << "the validator said nothing of the peer: did it run?";
    for (const auto& kind : ours)
        EXPECT_EQ(peer.count(kind), 1u) << "not said of the peer: " << kind;
}

TEST(HostedProducts, TheValidatorPassesBothBundles)
{
    const juce::File vettler(VELK_VETTLER_PROGRAM);
    ASSERT_TRUE(vettler.existsAsFile());
    const std::pair<const char*, juce::String> bundles[] = {{"VST3", vst3A}, {"LV2", uriA}};
    for (const auto& [format, id] : bundles)
    {
        const auto out = folders.root.getChildFile(juce::String("vettler-") + format + ".txt");
        const auto result = run({vettler.getFullPathName(), "-f", format, "-id", id, "-out", out.getFullPathName()},
                                "LV2_PATH='" + juce::File(lv2A).getParentDirectory().getFullPathName() + "'");
        EXPECT_EQ(result.exitCode, 0) << format << "\n" << result.output << out.loadFileAsString();
        EXPECT_TRUE(out.loadFileAsString().contains("Velk Digital Shell Test A")) << out.loadFileAsString();
    }
}

TEST(HostedProducts, TheHostsNameSteersTheBusRules)
{
    const juce::File program(VELK_TEST_HOST);
    ASSERT_TRUE(program.existsAsFile());
    // Copies of the host under the names the rules look for; the folders
    // stand for installations with and without "CS" in their path.
    const auto hosts = folders.root.getChildFile("hosts");
    const struct
    {
        const char* path;
        std::map<std::string, std::string> results;
    } cases[] = {
        {"plain/velk-shell-test-host",
         {{"mono", "accepted"}, {"stereo", "accepted"}, {"mono-to-stereo", "accepted"}, {"7.1.4", "accepted"},
          {"ambisonic-1", "accepted"}, {"quad", "accepted"}}},
        {"live/Tessiva LIVE", {{"mono", "accepted"}, {"stereo", "accepted"}, {"mono-to-stereo", "refused"}}},
        {"kalvio/KalvioHost",
         {{"mono", "accepted"}, {"stereo", "accepted"}, {"7.1.4", "refused"}, {"quad", "refused"}}},
        {"Adobe Premiere Pro CS6/Adobe Premiere Pro", {{"stereo", "accepted"}, {"7.1.4", "refused"}}},
        {"Adobe Premiere Pro 2024/Adobe Premiere Pro", {{"stereo", "accepted"}, {"7.1.4", "accepted"}}},
    };
    for (const auto& c : cases)
    {
        const auto copy = hosts.getChildFile(c.path);
        copy.getParentDirectory().createDirectory();
        ASSERT_TRUE(program.copyFileTo(copy));
        copy.setExecutePermission(true);
        const auto result = run({copy.getFullPathName(), "VST3", vst3A});
        ASSERT_EQ(result.exitCode, 0) << c.path << "\n" << result.output;
        std::map<std::string, std::string> seen;
        for (const auto& line : juce::StringArray::fromLines(result.output))
            seen[line.upToFirstOccurrenceOf(" ", false, false).toStdString()] =
                line.fromFirstOccurrenceOf(" ", false, false).toStdString();
        EXPECT_EQ(seen["name"], "Velk Digital Shell Test A");
        for (const auto& [layout, expected] : c.results)
            EXPECT_EQ(seen[layout], expected) << c.path << ": " << layout << "\n" << result.output;
    }
}

// Not a test: this program's folders and host with both products loaded and
// run, as a program of its own for the next test (hence disabled here).
TEST(ProgramFolders, DISABLED_ProgramWithProducts)
{
    ASSERT_NE(std::getenv("VELK_SHELL_FOLDERS_CHILD"), nullptr)
        << "run only by ProgramFolders.NothingOutlivesTheProgram";
    for (const std::string which : {"VST3", "LV2"})
    {
        auto w = host().make(which);
        ASSERT_NE(w, nullptr) << which;
        prepare(*w, 256);
        w->process(Signal32(2, 256, 0.0f), false);
    }
    EXPECT_TRUE(folders.root.getChildFile("cache").isDirectory());
}

// The settings, data and cache folders go with the program when it ends
// normally. The framework's LV2 format keeps its copy of the LV2 bundles in a
// folder of its own until the format is deleted, which this program's host
// never is; that folder is left out here.
TEST(ProgramFolders, NothingOutlivesTheProgram)
{
    const auto run = testsupport::runWithFreshTemporaryFolder("ProgramFolders.DISABLED_ProgramWithProducts",
                                                              {{"VELK_SHELL_FOLDERS_CHILD", "1"}});
    EXPECT_TRUE(run.passed()) << run.output;
    std::vector<std::string> ours;
    for (const auto& name : run.leftovers)
        if (name.find(".shell-hosted") != std::string::npos || name.rfind("temp_", 0) != 0)
            ours.push_back(name);
    EXPECT_TRUE(ours.empty()) << testsupport::joined(run.leftovers);
}
