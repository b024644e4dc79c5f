// The built effect products as hosts meet them, one table of all products:
// identity in the outside scanners and the project's host, the state chunk,
// the sound against the same effect run directly (judged by numpy), the
// shared settings files, bus rules, exported symbols and the neural models.
// A product whose bundle is missing fails its rows; so does a missing tool.

#include "PlugIns/products/Brevin2/BrevinWrapper.h"
#include "PlugIns/products/Halvane2/HalvaneWrapper.h"
#include "PlugIns/products/Molvar2/MolvarWrapper.h"
#include "PlugIns/products/Quorin2/QuorinWrapper.h"
#include "PlugIns/products/Taskel2/TaskelWrapper.h"
#include "PlugIns/products/Tierlo/TierloAAXIdentity.h"
#include "PlugIns/products/tests/support/ProductBundles.h"
#include "PlugIns/products/tests/support/ProductFactories.h"
#include "PlugIns/products/tests/support/ProductTable.h"
#include "PlugIns/shell/ProcessorEditorWrapper.h"
#include "PlugIns/shell/tests/support/ShellTestFolders.h"
#include "dsp/dynamics/FirEqualizer.h"
#include "dsp/neural/removal/tests/support/CaughtWarnings.h"
#include "dsp/neural/removal/tests/support/RemovalTestModels.h"
#include "document/ApplyProcessorTask.h"
#include "document/tests/support/ClipTestSupport.h"
#include "dsp/restoration/tests/support/ExternalTools.h"
#include "effects/creative/HalvaneProcessor.h"
#include "effects/creative/SpindraProcessor.h"
#include "effects/dynamics/DeEsserProcessor.h"
#include "effects/dynamics/EqualizerPanel.h"
#include "effects/dynamics/EqualizerProcessors.h"
#include "effects/dynamics/TierloProcessor.h"
#include "effects/more/DoderedoProcessor.h"
#include "effects/restoration/BrevinProcessor.h"
#include "effects/restoration/MolvarProcessor.h"
#include "effects/restoration/NeuralRemovalEffects.h"
#include "effects/restoration/QuorinProcessor.h"
#include "effects/restoration/TaskelDialogueProcessor.h"
#include "effects/restoration/TaskelProcessor.h"
#include "engine/HostedPluginFormats.h"
#include "engine/HostedPluginProcessor.h"
#include "engine/ProcessorFactory.h"
#include "engine/ui/ChainProcessor.h"
#include "engine/tests/support/PluginTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

using namespace velk;
using namespace velk::audio;

namespace
{
using productstest::Product;
using productstest::product;
using productstest::productTable;

// Built from the folder, not from the product name, so the Halvane2 row ends in "Halvane2"
// although its product is called "Ravozaz 2".
std::string uriOf(const Product& p)
{
    return std::string("https://velk.example/plugins/") + p.folder;
}

using productstest::builtBundles;
using productstest::Bundles;

// Settings, data and cache folders of this program, and the test models in
// the models folder, all before any plug-in file is loaded.
struct Folders
{
    juce::File root;
    juce::File models;
    Folders()
    {
        root = shelltest::makeTestFolders("products-hosted");
        ::setenv("LANG", "C", 1);
        models = root.getChildFile("data/Velk Digital/AIModels");
        models.createDirectory();
        // One set of model bytes serves all the neural rows; only the file name differs. Rows with
        // a null model are passed over.
        const auto bytes = removaltest::maskModelBytes(removaltest::MaskModel{});
        for (const auto& p : productTable)
            if (p.model != nullptr)
                models.getChildFile(p.model).replaceWithData(bytes.data(), bytes.size());
    }
};
// Built on the first call. Tests that make a wrapper in this process call this first, so that the
// folders stand before the wrapper looks for its settings and model.
const Folders& folders()
{
    static const Folders instance;
    return instance;
}

// A product's bundle, or a failure saying it is not built.
const Bundles* bundlesOf(const Product& p)
{
    // Read once per process. The returned pointer points into this static map, so it stays valid
    // for the rest of the run.
    static const auto built = builtBundles();
    const auto at = built.find(p.folder);
    // A row without an effect counts as not built too, so a caller that gets a pointer may call
    // p.effect() without a check.
    if (at == built.end() || !p.effect)
    {
        // ADD_FAILURE does not end the test: the caller has to test for null and return or go on
        // to the next row.
        ADD_FAILURE() << p.folder << " is not built yet.";
        return nullptr;
    }
    return &at->second;
}

// Holds the plug-in formats, the list of known plug-ins and the factory that works on both through
// pointers, which is why the factory is made last and one Host serves the whole run.
struct Host
{
    juce::AudioPluginFormatManager formats;
    juce::KnownPluginList known;
    std::shared_ptr<JuceProcessorFactory> factory;
    std::map<std::string, std::string> identifiers;

    Host()
    {
        // Before the formats are set up, because plug-ins read the settings and model folders once
        // they load.
        folders();
        juce::FileSearchPath lv2Path;
        // The LV2 format searches folders, not bundles, so it gets each bundle's parent; a parent
        // shared by several bundles is added once.
        for (const auto& [folder, b] : builtBundles())
            lv2Path.addIfNotAlreadyThere(b.lv2.getParentDirectory());
        hosting::addPlatformFormats(formats, lv2Path);
        factory = std::make_shared<JuceProcessorFactory>(&known, &formats);
    }

    // Gives the identifier of one product in one format and registers the plug-in on first use. An
    // empty string means that it is not available; make() and instance() turn that into a null
    // pointer.
    std::string identifier(const Product& p, const std::string& format)
    {
        const auto key = std::string(p.folder) + " " + format;
        if (!identifiers.count(key))
        {
            // Returning before the map is written keeps a missing bundle out of the cache, so each
            // later request reports the failure again.
            const auto* b = bundlesOf(p);
            if (b == nullptr)
                return {};
            // A VST3 is registered by the path of its bundle, an LV2 by its URI, which is found
            // through the search path given in the constructor.
            identifiers[key] = format == "VST3" ? enginetest::addPluginType(formats, known, hosting::vst3FormatName,
                                                                            b->vst3.getFullPathName().toRawUTF8())
                                                : enginetest::addPluginType(formats, known, hosting::lv2FormatName,
                                                                            uriOf(p).c_str());
        }
        return identifiers[key];
    }

    // Wraps the plug-in as a processor of the project, so that runThrough can drive it like a
    // built-in effect. Null when the product is missing or the wrapper holds no instance.
    // instance() gives the bare plug-in instead.
    std::unique_ptr<JuceProcessorWrapper> make(const Product& p, const std::string& format)
    {
        const auto id = identifier(p, format);
        if (id.empty())
            return nullptr;
        auto w = std::make_unique<JuceProcessorWrapper>(factory, id);
        return w->hasInstance() ? std::move(w) : nullptr;
    }

    std::unique_ptr<juce::AudioPluginInstance> instance(const Product& p, const std::string& format)
    {
        const auto id = identifier(p, format);
        return id.empty() ? nullptr : factory->createInstance(id, 48000.0, 512);
    }
};

Host& host()
{
    // Never destroyed: unloading plug-in modules at exit races their threads.
    static Host* instance = new Host();
    return *instance;
}

// Single quotes keep a path with blanks, such as one under "Velk Digital", one shell word; the
// path itself must hold no single quote.
std::string quoted(const juce::File& f)
{
    return "'" + f.getFullPathName().toStdString() + "'";
}

// The plug-in's own chunk inside the framework's VST3 host state.
juce::MemoryBlock vst3Chunk(juce::AudioPluginInstance& instance)
{
    // The host state is XML in binary wrapping, whose IComponent child holds the plug-in's own
    // bytes as base64 text. If the XML or that child is missing the block comes back empty, so
    // check its size before reading bytes from it.
    juce::MemoryBlock state;
    instance.getStateInformation(state);
    juce::MemoryBlock chunk;
    if (auto xml = juce::AudioProcessor::getXmlFromBinary(state.getData(), int(state.getSize())))
        if (auto* component = xml->getChildByName("IComponent"))
            chunk.fromBase64Encoding(component->getAllSubText());
    return chunk;
}

// A TEST_P on this class runs once for each row, so what differs between products is read from the
// row or chosen by its folder.
class Products : public ::testing::TestWithParam<Product>
{
};

// The folder and not the product name: GoogleTest allows no blanks here, and "Zandor Dialogue" has
// one.
std::string rowName(const ::testing::TestParamInfo<Product>& info)
{
    return info.param.folder;
}

// Stereo 48 kHz: 10 s of pink noise with three tones, made by sox.
const std::vector<float>& testSignal()
{
    // Made once and kept: 10 s of 48000 frames with two channels are 960000 floats. Without sox
    // the empty vector is kept as well, which is why callers assert that it is not empty.
    static const std::vector<float> signal = [] {
        const auto file = folders().root.getChildFile("signal.f32");
        std::vector<float> read;
        if (!velk::testing::requireTool("sox"))
            return read;
        velk::testing::runCommand(
            "sox -n " + velk::testing::soxRaw(48000, 2) + " " + quoted(file) +
            " synth 10 pinknoise vol 0.3 synth 10 sine mix 220 synth 10 sine mix 1375 synth 10 sine mix 5100");
        return velk::testing::readFloats(file.getFullPathName().toStdString());
    }();
    return signal;
}

// Runs the interleaved signal through the processor in blocks; interleaved out.
std::vector<float> runThrough(BaseAudioProcessor& p, const std::vector<float>& interleaved, int block)
{
    const AudioFormat stereo(std::vector<SpeakerId>{SpeakerId::L, SpeakerId::R}, 48000.0);
    // Block size, format and reset come in this order before the first block. Callers run one
    // processor twice to let its latency settle, and both passes then begin at frame 0 with the
    // same set-up.
    p.setEstimatedBlockSize(block);
    EXPECT_TRUE(p.setFormat(stereo, stereo));
    p.reset();
    const int frames = int(interleaved.size() / 2);
    std::vector<float> out;
    out.reserve(interleaved.size());
    // 480000 frames in blocks of 512 make 937 full blocks and a last one of 256, so the processor
    // also has to take a shorter block.
    for (int start = 0; start < frames; start += block)
    {
        const int n = std::min(block, frames - start);
        Signal32 input(2, n, 0.0f);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                input.getWritePointer(c)[i] = interleaved[size_t(2 * (start + i) + c)];
        // The output's own sample count is used and not n, which allows for a processor that gives
        // back fewer or more samples than it took. A mono output is written to both sides, since
        // min(1, 0) picks channel 0, so the result is interleaved stereo in any case.
        const auto output = p.process(input, false);
        for (int i = 0; i < output.getNumOfSamples(); ++i)
            for (int c = 0; c < 2; ++c)
                out.push_back(output.getReadPointer(std::min(c, output.getNumOfChannels() - 1))[i]);
    }
    return out;
}

int latencyOf(BaseAudioProcessor& p)
{
    // Latency changes arrive as messages, so the loop runs for 100 ms before the value is read. A
    // caller that polls this function thereby also moves the messages along, at about 0.1 s a
    // call.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
    const auto info = p.getProcessingInfo();
    // The sum of what the processor takes in first and the leading output samples it reports.
    // Callers subtract the direct run's output latency from it to get the shift between two
    // recordings.
    return info.blockLatency + info.outputLatency;
}

// Runs the interleaved signal through a hosted instance in blocks, in place,
// as a host's audio thread does; interleaved out.
std::vector<float> runInstance(juce::AudioPluginInstance& instance, const std::vector<float>& interleaved, int block)
{
    instance.prepareToPlay(48000.0, block);
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    const int frames = int(interleaved.size() / 2);
    std::vector<float> out;
    out.reserve(interleaved.size());
    for (int start = 0; start < frames; start += block)
    {
        const int n = std::min(block, frames - start);
        // The last flag avoids a new allocation: a short last block only uses less of the memory
        // made above. The old content is not kept, as the loop below writes every sample.
        buffer.setSize(2, n, false, false, true);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                buffer.setSample(c, i, interleaved[size_t(2 * (start + i) + c)]);
        // Works in place, n samples in and n out. The recording is therefore as long as the
        // signal, and latency shows as a delay at its start that the caller has to shift away.
        instance.processBlock(buffer, midi);
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < 2; ++c)
                out.push_back(buffer.getSample(c, i));
    }
    instance.releaseResources();
    return out;
}
} // namespace

// Asks four readers about one build: ardour's scanner, lv2info, the validator and the project's
// own host. Each has to report the maker's name followed by the row's name; the scanner also gives
// vendor, version and category.
TEST_P(Products, ScannersAndTheHostSeeItsIdentity)
{
    const auto& p = GetParam();
    const auto* b = bundlesOf(p);
    if (b == nullptr)
        return;
    const std::string fullName = std::string("Velk Digital ") + p.name;
    std::string log;
    const juce::String scanner = "/usr/lib/ardour7/ardour-vst3-scanner";
    if (velk::testing::requireTool(scanner.toStdString()))
    {
        // HOME and the cache folder point into the test folders, so that the scanner's cache lands
        // there and not in the user's home.
        const auto home = folders().root.getChildFile("ardour-home");
        home.createDirectory();
        velk::testing::runCommand("LD_LIBRARY_PATH=/usr/lib/ardour7 HOME=" + quoted(home) + " XDG_CACHE_HOME=" +
                                      quoted(home) + " " + scanner.toStdString() + " -v -f " + quoted(b->vst3),
                                  &log);
        // Only the printed text is judged, not the exit status. For Tenorra it has to contain
        // version="2.2.3" and category="Fx|EQ".
        for (const auto& expected : {"name=\"" + fullName + "\"", std::string("vendor=\"Velk Digital\""),
                                     "version=\"" + std::string(p.version) + "\"",
                                     "category=\"" + std::string(p.category) + "\""})
            EXPECT_NE(log.find(expected), std::string::npos) << expected << "\n" << log;
    }
    if (velk::testing::requireTool("lv2info"))
    {
        // LV2_PATH is narrowed to the bundle's parent, so that a copy installed elsewhere cannot
        // answer for the same URI.
        velk::testing::runCommand("LV2_PATH=" + quoted(b->lv2.getParentDirectory()) + " lv2info '" + uriOf(p) + "'",
                                  &log);
        // rfind from position 0 can match only at the very start, so this says that the output
        // begins with the URI.
        EXPECT_EQ(log.rfind(uriOf(p), 0), 0u) << log;
        // The run of blanks is lv2info's column padding and has to match exactly.
        EXPECT_NE(log.find("Name:              " + fullName), std::string::npos) << log;
    }
    const juce::File vettler(VELK_VETTLER_PROGRAM);
    ASSERT_TRUE(vettler.existsAsFile());
    for (const auto& [format, id] :
         {std::pair<std::string, std::string>{"VST3", b->vst3.getFullPathName().toStdString()}, {"LV2", uriOf(p)}})
    {
        const auto out = folders().root.getChildFile(juce::String("vettler-") + p.folder + "-" + format + ".txt");
        velk::testing::runCommand("LV2_PATH=" + quoted(b->lv2.getParentDirectory()) + " " + quoted(vettler) + " -f " +
                                      format + " -id '" + id + "' -out " + quoted(out),
                                  &log);
        EXPECT_TRUE(out.loadFileAsString().contains(fullName)) << format << "\n" << out.loadFileAsString();
    }
    for (const char* format : {"VST3", "LV2"})
    {
        auto instance = host().instance(p, format);
        ASSERT_NE(instance, nullptr) << format;
        EXPECT_EQ(instance->getName(), juce::String(fullName)) << format;
    }
}

// The product's own factory, as its plug-in files call it: the wrapper's
// short name is the product name, its full name the one the host lists, and
// code, version, settings file and effect are the row's.
TEST_P(Products, ItsFactoryMakesTheWrapperOfItsRow)
{
    const auto& p = GetParam();
    // The folders have to stand before the factory runs, since the wrapper comes with a settings
    // file, which is checked below.
    folders();
    const auto at = std::find_if(productstest::productFactories.begin(), productstest::productFactories.end(),
                                 [&](const auto& row) { return row.first == p.folder; });
    // A product absent from the generated table stops here, before the iterator is used.
    ASSERT_NE(at, productstest::productFactories.end()) << p.folder << " has no factory yet.";
    std::unique_ptr<juce::AudioProcessor> made(at->second());
    // The factory returns a plain AudioProcessor; the cast shows that it is the shell's wrapper.
    // made keeps the ownership, wrapper only looks at it.
    auto* wrapper = dynamic_cast<ProcessorWrapper*>(made.get());
    ASSERT_NE(wrapper, nullptr);
    EXPECT_EQ(wrapper->getShortName(), juce::String::fromUTF8(p.name));
    EXPECT_EQ(wrapper->getName(), juce::String("Velk Digital ") + juce::String::fromUTF8(p.name));
    // fourLetterCode takes an array of five characters, so the pointer is cast back to the type of
    // the literal. This holds only while each code in the table is exactly four letters and the
    // terminator.
    EXPECT_EQ(wrapper->getPluginCode(), products::fourLetterCode(*reinterpret_cast<const char(*)[5]>(p.code)));
    EXPECT_EQ(uint32_t(wrapper->getVersionCode()), p.versionCode);
    ASSERT_NE(wrapper->getPropertiesFile(), nullptr);
    EXPECT_EQ(wrapper->getPropertiesFile()->getFile().getFileNameWithoutExtension(), juce::String(p.settingsFile));
    // Calling an empty std::function would throw, so the row's effect is checked before its first
    // use.
    ASSERT_TRUE(p.effect);
    // Two separate effects are compared by identifier: the one inside the wrapper and a fresh one
    // from the row.
    EXPECT_EQ(wrapper->getBaseAudioProcessor()->getUniqueIdentifier(), p.effect()->getUniqueIdentifier());
    // What the host lists for the built files is this wrapper's name.
    if (bundlesOf(p) == nullptr)
        return;
    for (const char* format : {"VST3", "LV2"})
    {
        auto instance = host().instance(p, format);
        ASSERT_NE(instance, nullptr) << format;
        EXPECT_EQ(instance->getName(), wrapper->getName()) << format;
    }
}

// Reads the chunk's header by hand: the code in bytes 4 to 7 and the version in bytes 8 to 11,
// both with the lowest byte first. A change of that layout fails here even if the product still
// reads its own chunks.
TEST_P(Products, TheChunkCarriesItsCodeAndVersion)
{
    const auto& p = GetParam();
    if (bundlesOf(p) == nullptr)
        return;
    auto instance = host().instance(p, "VST3");
    ASSERT_NE(instance, nullptr);
    const auto chunk = vst3Chunk(*instance);
    // Twelve bytes are the least that hold both fields; anything shorter, such as the empty block
    // of a failed vst3Chunk, would be read past its end.
    ASSERT_GE(chunk.getSize(), 12u);
    const auto* bytes = static_cast<const uint8_t*>(chunk.getData());
    const uint32_t code = products::fourLetterCode(*reinterpret_cast<const char(*)[5]>(p.code));
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(bytes[4 + i], uint8_t(code >> (8 * i))) << "code byte " << i;
        // For Tenorra's 0x00020203 the four rounds expect 03, 02, 02 and 00 in bytes 8 to 11.
        EXPECT_EQ(bytes[8 + i], uint8_t(p.versionCode >> (8 * i))) << "version byte " << i;
    }
    // The programs are the effect's presets.
    auto effect = p.effect();
    // The presets belong to a second interface of the effect, reached by a cast at run time.
    auto* presets = dynamic_cast<ProcessorSettingsManager*>(effect.get());
    ASSERT_NE(presets, nullptr);
    // The framework's VST3 layer lists no programs for a single one.
    if (presets->getNumOfPresets() <= 1)
    {
        // None and one both pass, and the names are then not compared.
        EXPECT_LE(instance->getNumPrograms(), 1);
        return;
    }
    ASSERT_EQ(instance->getNumPrograms(), presets->getNumOfPresets());
    for (int i = 0; i < presets->getNumOfPresets(); ++i)
        EXPECT_EQ(instance->getProgramName(i), presets->getPresetName(i)) << i;
}

// Sends one signal through the effect directly and through both plug-in formats, cuts off the
// host's extra delay and compares. All runs use blocks of 512, so the effect is fed the same
// pieces.
TEST_P(Products, SoundsAsTheEffectRunDirectly)
{
    const auto& p = GetParam();
    if (bundlesOf(p) == nullptr)
        return;
    const auto& signal = testSignal();
    ASSERT_FALSE(signal.empty());
    constexpr int block = 512;
    auto effect = p.effect();
    const auto direct = runThrough(*effect, signal, block);
    // Run directly, the effect's output is aligned with its input but for the
    // leading samples it reports as output latency; the host also hears the
    // samples the effect takes in first.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    // Only the output latency counts for the alignment: runThrough left those leading samples in
    // the direct recording, so they have to stay in the hosted one too.
    const int directLatency = effect->getProcessingInfo().outputLatency;
    velk::testing::ScratchFolder scratch;
    velk::testing::writeFloats(scratch.file("direct.f32"), direct);
    for (const char* format : {"VST3", "LV2"})
    {
        auto w = host().make(p, format);
        ASSERT_NE(w, nullptr) << format;
        // A first pass tells the host the latency; the second is compared.
        runThrough(*w, signal, block);
        const auto hosted = runThrough(*w, signal, block);
        // A latency found while processing reaches the host through the
        // plug-in's message loop: on a busy machine that takes a while.
        const int expected = effect->getProcessingInfo().blockLatency + directLatency;
        // Stops at the first match and gives up after 50 looks, about 5 s. The latency itself is
        // not asserted: a wrong one gives a wrong shift and shows up in the comparison.
        for (int i = 0; i < 50; ++i) // each look runs the message loop for 0.1 s
            if (latencyOf(*w) == expected)
                break;
        // What remains is the block latency. With a block latency of 512 and an output latency of
        // 1000 the host would report 1512, the shift would be 512, and hosted frame 512 would be
        // compared with direct frame 0. A negative shift would make the Python slice count from
        // the end, hence the check below.
        const int shift = latencyOf(*w) - directLatency;
        ASSERT_GE(shift, 0) << format;
        SCOPED_TRACE("latency hosted " + std::to_string(latencyOf(*w)) + ", direct " + std::to_string(directLatency));
        velk::testing::writeFloats(scratch.file("hosted.f32"), hosted);
        std::string log;
        // The reverb's default tail is shaped noise, seeded anew for each
        // format and running on through a reset, so the host's second pass
        // and the direct run differ sample by sample (on its network tail
        // they match exactly): its row compares the whole energy (within
        // 3 dB). The high-frequency synthesis adds noise seeded afresh for
        // each instance: up to about 1.1e-4 (below -80 dB); the others
        // agree to 1e-6.
        const std::string folder = p.folder;
        // Selects the energy comparison, passed to the script as argument 4. It compares the
        // summed squares of each channel, where 3 dB is about a factor of two.
        const bool bands = folder == "Halvane2";
        // Reaches the script through std::to_string, which writes six decimals: 1e-6 arrives as
        // 0.000001, but 1e-7 would arrive as 0.000000 and demand an exact match.
        const double tolerance = folder == "Doderedo" ? 2e-4 : 1e-6;
        // Only the overlap is compared: with 480000 frames and a shift of 512, n is 479488. Both
        // branches also want a peak above 1e-3 in the direct run, so that two silent recordings do
        // not pass. The exit status is the verdict, and log carries the printed figures.
        EXPECT_TRUE(velk::testing::runPython(scratch,
                                             "import numpy as np,sys\n"
                                             "d=np.fromfile(sys.argv[1],'<f4').reshape(-1,2)\n"
                                             "h=np.fromfile(sys.argv[2],'<f4').reshape(-1,2)\n"
                                             "s=int(sys.argv[3])\n"
                                             "n=len(d)-s\n"
                                             "h=h[s:s+n];d=d[:n]\n"
                                             "if sys.argv[4]=='1':\n"
                                             "  e=float(np.max(np.abs(10*np.log10((h**2).sum(0)/(d**2).sum(0)))))\n"
                                             "  print('energy difference (dB)',e)\n"
                                             "  sys.exit(0 if e<=3.0 and np.max(np.abs(d))>1e-3 else 1)\n"
                                             "e=np.max(np.abs(h-d))\n"
                                             "print('max difference',e,'level',np.max(np.abs(d)))\n"
                                             "sys.exit(0 if e<=float(sys.argv[5]) and np.max(np.abs(d))>1e-3 else 1)\n",
                                             "'" + scratch.file("direct.f32") + "' '" + scratch.file("hosted.f32") +
                                                 "' " + std::to_string(shift) + (bands ? " 1 " : " 0 ") + std::to_string(tolerance),
                                             &log))
            << p.folder << " " << format << ": " << log;
    }
}

// The host asks the built VST3 for each layout: mono and stereo pass for
// every product, channel counts may differ only for the reverb, which takes
// no more than two channels; the others take 5.1 and 7.1.4.
TEST_P(Products, TheHostMeetsItsBusRules)
{
    const auto& p = GetParam();
    if (bundlesOf(p) == nullptr)
        return;
    using Set = juce::AudioChannelSet;
    // The flag and its opposite fill the column of expected answers below, so a product with other
    // bus rules needs a case of its own.
    const bool reverb = std::string(p.folder) == "Halvane2";
    const struct
    {
        Set in, out;
        bool accepted;
    } layouts[] = {
        {Set::mono(), Set::mono(), true},
        {Set::stereo(), Set::stereo(), true},
        {Set::mono(), Set::stereo(), reverb},
        {Set::stereo(), Set::mono(), reverb},
        {Set::create5point1(), Set::create5point1(), !reverb},
        {Set::create7point1point4(), Set::create7point1point4(), !reverb},
        {Set::stereo(), Set::create5point1(), false},
    };
    for (const auto& l : layouts)
    {
        // A new instance for each layout, so that no answer depends on an earlier question.
        auto instance = host().instance(p, "VST3");
        ASSERT_NE(instance, nullptr);
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(l.in);
        layout.outputBuses.add(l.out);
        // Stereo to 5.1 is refused on both sides of the flag: the reverb stops at two channels,
        // and the other products want equal counts.
        EXPECT_EQ(instance->checkBusesLayoutSupported(layout), l.accepted)
            << l.in.getDescription() << " to " << l.out.getDescription();
    }
}

// Runs each TEST_P above on each row, so a product added to the table is tested without a change
// here.
INSTANTIATE_TEST_SUITE_P(All, Products, ::testing::ValuesIn(productTable), rowName);

// The map goes from a settings file to products that write into it. Each member with persistent
// properties has to leave its own key there, which shows that members of a suite add to the file
// and do not replace one another's settings.
TEST(ProductFamilies, ShareOneSettingsFilePerSuite)
{
    const std::map<std::string, std::vector<const char*>> suites = {
        {"Corvane", {"Halvane2", "Tenorra", "Tierlo"}},
        {"Mendrel2", {"Quorin2", "Brevin2"}},
        {"Doderedo", {"Doderedo"}},
    };
    for (const auto& [file, members] : suites)
    {
        // The members are alive together, so they work on one file at the same time; all are
        // closed before it is read from disk.
        std::vector<std::unique_ptr<juce::AudioPluginInstance>> open;
        for (const char* folder : members)
            if (auto instance = host().instance(product(folder), "VST3"))
                open.push_back(std::move(instance));
        open.clear();
        const auto settings = folders().root.getChildFile("config/Velk Digital/" + file + ".prop");
        EXPECT_TRUE(settings.existsAsFile()) << file;
        if (!settings.existsAsFile())
            continue;
        juce::PropertiesFile read(settings, juce::PropertiesFile::Options());
        for (const char* folder : members)
        {
            if (!product(folder).effect)
                continue;
            // An effect without persistent properties writes no key.
            const auto effect = product(folder).effect();
            std::vector<std::pair<int, std::string>> persistent;
            if (auto* settingsOf = dynamic_cast<ProcessorSettingsManager*>(effect.get()))
                settingsOf->getPersistentProperties(persistent);
            if (persistent.empty())
                continue;
            // Blanks turn into hyphens in the key: an effect named "Some Name" would be looked up
            // as "Some-Name-Processor-Settings".
            const auto name = juce::String(effect->getName());
            EXPECT_TRUE(read.containsKey(name.replaceCharacter(' ', '-') + "-Processor-Settings"))
                << file << ": " << name << "\n"
                << settings.loadFileAsString();
        }
    }
}

// Hands Quorin's whole host state to Taskel. The two share a suite and a settings file, but the
// chunk carries the other product's code, so Taskel has to keep its own state.
TEST(ProductFamilies, AChunkOfOneProductLeavesAnotherUnchanged)
{
    auto quorin = host().instance(product("Quorin2"), "VST3");
    auto taskel = host().instance(product("Taskel2"), "VST3");
    ASSERT_NE(quorin, nullptr);
    ASSERT_NE(taskel, nullptr);
    juce::MemoryBlock before, foreign, after;
    taskel->getStateInformation(before);
    quorin->getStateInformation(foreign);
    taskel->setStateInformation(foreign.getData(), int(foreign.getSize()));
    taskel->getStateInformation(after);
    // The first check compares with a fresh instance, so Taskel still holds its defaults; the
    // second compares the whole host state with the one taken before the foreign chunk.
    EXPECT_EQ(vst3Chunk(*taskel), vst3Chunk(*host().instance(product("Taskel2"), "VST3")));
    EXPECT_EQ(before, after);
}

// The plain wrapper gets Taskel's identity by hand. Equal names, programs and state bytes show
// that the subclass adds nothing to them. The state holds code and version, so a new version in
// TaskelWrapper has to be written here as well.
TEST(ProductFamilies, AnIdentitySubclassIsThePlainProcessorWithItsIdentity)
{
    folders();
    auto subclass = std::make_unique<TaskelWrapper>(std::make_shared<TaskelProcessor>());
    auto plain = std::make_unique<ProcessorWrapper>(std::make_shared<TaskelProcessor>(), "Mendrel 2", "Taskel 2",
                                                    products::fourLetterCode("TSK2"), "2.1.24", -1,
                                                    ProcessorWrapper::stereoBuses());
    EXPECT_EQ(subclass->getName(), plain->getName());
    EXPECT_EQ(subclass->getShortName(), plain->getShortName());
    EXPECT_EQ(subclass->getShortName(), "Taskel 2");
    ASSERT_EQ(subclass->getNumPrograms(), plain->getNumPrograms());
    for (int i = 0; i < plain->getNumPrograms(); ++i)
        EXPECT_EQ(subclass->getProgramName(i), plain->getProgramName(i));
    juce::MemoryBlock a, b;
    subclass->getStateInformation(a);
    plain->getStateInformation(b);
    EXPECT_EQ(a, b);
}

// Asks wrappers made in this process, without plug-in files or a host, so it needs no built
// bundle.
TEST(ProductFamilies, BusBoundsFollowTheProduct)
{
    folders();
    using Set = juce::AudioChannelSet;
    const auto layout = [](const Set& in, const Set& out) {
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add(in);
        l.outputBuses.add(out);
        return l;
    };
    std::vector<std::pair<const char*, std::unique_ptr<ProcessorWrapper>>> wrappers;
    wrappers.emplace_back("Halvane2", std::make_unique<HalvaneWrapper>(std::make_shared<HalvaneProcessor>()));
    wrappers.emplace_back("Tenorra", std::unique_ptr<ProcessorWrapper>(products::makeProduct<EqualizeProcessor>(
                                         "Corvane", "Tenorra", "TNR2", "2.2.3", 1)));
    wrappers.emplace_back("Molvar2", std::make_unique<MolvarWrapper>(std::make_shared<MolvarProcessor>()));
    wrappers.emplace_back("Quorin2", std::make_unique<QuorinWrapper>(std::make_shared<QuorinProcessor>()));
    wrappers.emplace_back("Taskel2", std::make_unique<TaskelWrapper>(std::make_shared<TaskelProcessor>()));
    wrappers.emplace_back("Brevin2", std::make_unique<BrevinWrapper>(std::make_shared<BrevinProcessor>()));
    // checkBusesLayoutSupported only answers and leaves the wrapper's buses alone, so one wrapper
    // can take all the questions.
    for (const auto& [folder, w] : wrappers)
    {
        const bool wide = std::string(folder) != "Halvane2";
        EXPECT_TRUE(w->checkBusesLayoutSupported(layout(Set::stereo(), Set::stereo()))) << folder;
        EXPECT_EQ(w->checkBusesLayoutSupported(layout(Set::create5point1(), Set::create5point1())), wide) << folder;
        EXPECT_EQ(w->checkBusesLayoutSupported(layout(Set::create7point1point4(), Set::create7point1point4())), wide)
            << folder;
        // These two checks bind only the reverb: where wide is true the condition is false
        // whatever the wrapper answers. The reverb has to refuse both, with six channels out in
        // the first and three in at the second.
        EXPECT_FALSE(w->checkBusesLayoutSupported(layout(Set::stereo(), Set::create5point1())) && !wide) << folder;
        EXPECT_FALSE(w->checkBusesLayoutSupported(layout(Set::discreteChannels(3), Set::stereo())) && !wide)
            << folder;
    }
}

// Compares whole sets, so one symbol too many fails just as a missing one does. Many of these
// files are loaded into one process, where a further exported name could meet the same name from
// another file.
TEST(ProductFamilies, EveryPlugInFileExportsOnlyItsEntryPoints)
{
    if (!velk::testing::requireTool("nm"))
        return;
    for (const auto& p : productTable)
    {
        const auto* b = bundlesOf(p);
        if (b == nullptr)
            continue;
        // The binary is named after the product without blanks, not after the folder: the Halvane2
        // row gives "Ravozaz2.so".
        const auto file = juce::String(p.name).removeCharacters(" ");
        const std::pair<juce::File, std::set<juce::String>> files[] = {
            {b->vst3.getChildFile("Contents/x86_64-linux/" + file + ".so"),
             {"GetPluginFactory", "ModuleEntry", "ModuleExit"}},
            {b->lv2.getChildFile("lib" + file + ".so"), {"lv2_descriptor", "lv2ui_descriptor"}},
        };
        for (const auto& [so, expected] : files)
        {
            std::string listed;
            // -D reads the dynamic symbol table, and --defined-only leaves out what the file
            // merely imports.
            velk::testing::runCommand("nm -D --defined-only " + quoted(so), &listed);
            std::set<juce::String> symbols;
            // A line holds an address, a type letter and the name, so the text after the last
            // blank is the symbol.
            for (const auto& line : juce::StringArray::fromLines(listed))
                if (line.trim().isNotEmpty())
                    symbols.insert(line.fromLastOccurrenceOf(" ", false, false));
            EXPECT_EQ(symbols, expected) << so.getFullPathName() << "\n" << listed;
        }
    }
}

// The instances stay in open until the loop is done, so each product is made beside those already
// loaded.
TEST(ProductFamilies, AllProductsLoadIntoOneProcess)
{
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> open;
    for (const auto& p : productTable)
    {
        if (bundlesOf(p) == nullptr)
            continue;
        auto instance = host().instance(p, "VST3");
        ASSERT_NE(instance, nullptr) << p.folder;
        EXPECT_EQ(instance->getName(), juce::String("Velk Digital ") + p.name);
        open.push_back(std::move(instance));
    }
    open.clear();
    // Each keeps its settings file, and its first instance on this fresh
    // settings folder made the user's preset folder under its product name.
    const auto maker = folders().root.getChildFile("config/Velk Digital");
    // The settings file goes by suite, the preset folder by product name: Tenorra has a folder
    // "Tenorra/Presets" beside the shared "Corvane.prop".
    for (const auto& p : productTable)
        if (p.effect)
        {
            EXPECT_TRUE(maker.getChildFile(juce::String(p.settingsFile) + ".prop").existsAsFile()) << p.settingsFile;
            EXPECT_TRUE(maker.getChildFile(juce::String::fromUTF8(p.name)).getChildFile("Presets").isDirectory())
                << p.name;
        }
}

// Takes Pettro's model away, times the making of three instances, and then checks that both
// formats give silence for noise.
TEST(NeuralProducts, AMissingModelStillMakesTheInstanceAtOnce)
{
    const auto& pettro = product("Pettro");
    if (bundlesOf(pettro) == nullptr)
        return;
    // Moved within the test folders and moved back at the end, because other tests in this program
    // load from the same models folder.
    const auto model = folders().models.getChildFile(pettro.model);
    const auto moved = folders().root.getChildFile("Pettro.rna.away");
    ASSERT_TRUE(model.moveFileTo(moved));
    // The first round may also have to load the plug-in file and gets 2000 ms; the later ones get
    // 500 ms.
    for (int round = 0; round < 3; ++round)
    {
        const auto start = std::chrono::steady_clock::now();
        auto w = host().make(pettro, "VST3");
        const auto took = std::chrono::steady_clock::now() - start;
        ASSERT_NE(w, nullptr);
        // A load that waited on the user or on a time-out would take seconds;
        // a loaded CI machine needs more than 100 ms for a plain creation.
        EXPECT_LT(took, std::chrono::milliseconds(round == 0 ? 2000 : 500)) << round;
    }
    // Without its model the effect refuses every format: the plug-in is silent
    // rather than passing its input on as if it had processed it.
    for (const char* format : {"VST3", "LV2"})
    {
        auto instance = host().instance(pettro, format);
        ASSERT_NE(instance, nullptr) << format;
        instance->prepareToPlay(48000.0, 512);
        juce::AudioBuffer<float> buffer(2, 512);
        juce::MidiBuffer midi;
        // The largest output sample over 20 blocks, 10240 samples a channel. The noise reaches up
        // to 0.5, so input passed on would show at once, and the check below wants exactly zero.
        float peak = 0.0f;
        for (int block = 0; block < 20; ++block)
        {
            // Seeded with the block number, so a failure repeats with the same noise. The buffer
            // is filled anew for each block because processBlock writes its result over the input.
            juce::Random noise(block + 1);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i)
                    buffer.setSample(c, i, noise.nextFloat() - 0.5f);
            instance->processBlock(buffer, midi);
            for (int c = 0; c < 2; ++c)
                peak = std::max(peak, buffer.getMagnitude(c, 0, 512));
        }
        EXPECT_EQ(peak, 0.0f) << format;
        instance->releaseResources();
    }
    ASSERT_TRUE(moved.moveFileTo(model));
}

// The values are repeated as literals, so an edit of the identity header fails until this test is
// edited too. The string checks compare the text, not the pointers.
TEST(ProductIdentity, TierlosAaxIdentityIsKept)
{
    using namespace velk::products::tierlo;
    EXPECT_STREQ(aaxEffectId, "com.Velk.Tierlo");
    EXPECT_STREQ(aaxManufacturerName, "Velk Digital");
    EXPECT_STREQ(aaxPackageShortName, "Tierlo");
    EXPECT_STREQ(aaxPackageName, "Velk Digital Tierlo");
    EXPECT_EQ(aaxPackageVersion, 0x10037u);
    EXPECT_EQ(aaxManufacturerId, 0x56454C4Bu);
    EXPECT_EQ(aaxProductId, 0x5449524Cu);
    // Ties the AAX version to the table: 0x10037 is the row's 1.0.55. Raising the version
    // therefore touches the header, the literal above and the row together.
    EXPECT_EQ(aaxPackageVersion, product("Tierlo").versionCode);
}

// Runs ardour's scanner and the validator on two products. Pettro sees an empty models folder and
// has to warn exactly once in each run; Zandor sees its model and must not warn. The time limits
// catch a load that waits for an answer.
TEST(NeuralProducts, ScannersFinishWithOneWarningNamingTheMissingFile)
{
    const juce::String scanner = "/usr/lib/ardour7/ardour-vst3-scanner";
    if (!velk::testing::requireTool(scanner.toStdString()))
        return;
    // The folder exists but holds no file, so it is the model that is missing and not the place
    // for it.
    const auto empty = folders().root.getChildFile("no-models");
    empty.getChildFile("Velk Digital/AIModels").createDirectory();
    // A model beside the bundle or in the user's preset folder is not found.
    const auto bytes = removaltest::maskModelBytes(removaltest::MaskModel{});
    folders().root.getChildFile("config/Velk Digital/Pettro/Presets/Pettro.rna").create();
    const struct
    {
        const char* folder;
        juce::File data;
        bool warns;
    } cases[] = {{"Pettro", empty, true}, {"Zandor", folders().root.getChildFile("data"), false}};
    for (const auto& c : cases)
    {
        const auto* b = bundlesOf(product(c.folder));
        if (b == nullptr)
            continue;
        // Written into the built bundle itself and deleted at the end of the pass. For Pettro the
        // warning still has to come, which shows that this place is not searched.
        b->vst3.getChildFile(juce::String(product(c.folder).model)).replaceWithData(bytes.data(), bytes.size());
        const auto home = folders().root.getChildFile("ardour-home");
        home.createDirectory();
        std::string log;
        const auto start = std::chrono::steady_clock::now();
        // XDG_DATA_HOME decides which models the scanner sees. It stands on the command line, so
        // only the child process gets it and this program keeps its own folders.
        EXPECT_TRUE(velk::testing::runCommand("LD_LIBRARY_PATH=/usr/lib/ardour7 HOME=" + quoted(home) +
                                                  " XDG_CACHE_HOME=" + quoted(home) + " XDG_DATA_HOME=" +
                                                  quoted(c.data) + " " + scanner.toStdString() + " -v -f " +
                                                  quoted(b->vst3),
                                              &log));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
        const std::string warning = "Unable to load the model from the file ";
        size_t count = 0;
        // Counts how often the warning occurs; each search starts one character past the last hit,
        // so the loop moves on and ends at npos.
        for (auto at = log.find(warning); at != std::string::npos; at = log.find(warning, at + 1))
            ++count;
        if (c.warns)
        {
            EXPECT_EQ(count, 1u) << log;
            // The full stop belongs to the message and closes the file name, so a longer name does
            // not match.
            EXPECT_NE(log.find(warning + "Pettro.rna."), std::string::npos) << log;
        }
        else
            EXPECT_EQ(count, 0u) << log;
        EXPECT_NE(log.find("Found Plugin: Velk Digital " + std::string(product(c.folder).name)), std::string::npos)
            << log;

        // The validator, which makes and runs several instances, finishes
        // too: its run names the missing file once.
        const juce::File vettler(VELK_VETTLER_PROGRAM);
        const auto out = folders().root.getChildFile(juce::String("vettler-models-") + c.folder + ".txt");
        const auto vettlerStart = std::chrono::steady_clock::now();
        velk::testing::runCommand("XDG_DATA_HOME=" + quoted(c.data) + " " + quoted(vettler) + " -f VST3 -id " +
                                      quoted(b->vst3) + " -out " + quoted(out),
                                  &log);
        EXPECT_LT(std::chrono::steady_clock::now() - vettlerStart, std::chrono::seconds(60));
        EXPECT_TRUE(out.loadFileAsString().contains("Velk Digital " + juce::String(product(c.folder).name)))
            << out.loadFileAsString();
        count = 0;
        for (auto at = log.find(warning); at != std::string::npos; at = log.find(warning, at + 1))
            ++count;
        EXPECT_EQ(count, c.warns ? 1u : 0u) << log;
        if (c.warns)
        {
            EXPECT_NE(log.find(warning + "Pettro.rna."), std::string::npos) << log;
        }
        b->vst3.getChildFile(juce::String(product(c.folder).model)).deleteFile();
    }
}

// Parvex reads its model version from the suite's settings file: a stored
// ModelID picks the file, a value that is not an integer is skipped, and a
// model file of another model id is refused.
TEST(NeuralProducts, ParvexFollowsItsStoredModelId)
{
    folders();
    struct Case
    {
        const char* stored;                 // the ModelID text in Parvex.prop; nullptr: no file
        std::vector<const char*> present;   // model files in the models folder (model id 0)
        int latestModelId;                  // model id written into Parvex1_5_0.rna
        const char* loaded;                 // the file the instance ends with
        const char* warned;                 // the one file a warning names, or nullptr
        bool formats;                       // the instance accepts stereo
    };
    const std::vector<const char*> all = {"Parvex1_5_0.rna", "Parvex1_2_0.rna", "Parvex1_1_0.rna", "Parvex1_0_0.rna"};
    // The stored id follows the order of the list above, counted from 0: "2" gives the third file,
    // Parvex1_1_0.rna, and "3" the fourth. "7" lies past the end and falls back to the first.
    const Case cases[] = {
        {"2", all, 0, "Parvex1_1_0.rna", nullptr, true},
        {"7", all, 0, "Parvex1_5_0.rna", nullptr, true},
        {"3", all, 0, "Parvex1_0_0.rna", nullptr, true},
        {nullptr, all, 0, "Parvex1_5_0.rna", nullptr, true},
        // Values that are not integers never reach the effect.
        {"not a number", all, 0, "Parvex1_5_0.rna", nullptr, true},
        {"", all, 0, "Parvex1_5_0.rna", nullptr, true},
        {"99999999999", all, 0, "Parvex1_5_0.rna", nullptr, true},
        // Integers are read as strtol reads them: the leading digits.
        {"2.5", all, 0, "Parvex1_1_0.rna", nullptr, true},
        // Only the older model: the latest is named, then the stored one loads.
        {"2", {"Parvex1_1_0.rna"}, 0, "Parvex1_1_0.rna", "Parvex1_5_0.rna", true},
        // The file's own model id: 2 is refused, 0 (any) and 1 accepted.
        {nullptr, all, 2, "Parvex1_5_0.rna", "Parvex1_5_0.rna", false},
        {nullptr, all, 1, "Parvex1_5_0.rna", nullptr, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string("stored ") + (c.stored != nullptr ? "\"" + std::string(c.stored) + "\"" : "nothing") +
                     ", " + std::to_string(c.present.size()) + " models, latest id " +
                     std::to_string(c.latestModelId));
        velk::testing::ScratchFolder scratch;
        const std::filesystem::path data = scratch.file("data"), config = scratch.file("config");
        // Each case has data and config folders of its own, so that no model or setting of an
        // earlier case decides this one. Both are set before the product is made, since it looks
        // for settings and model at creation.
        testsupport::ScopedEnvironmentVariable dataHome("XDG_DATA_HOME", data.string());
        testsupport::ScopedEnvironmentVariable configHome("XDG_CONFIG_HOME", config.string());
        const auto models = data / "Velk Digital" / "AIModels";
        std::filesystem::create_directories(models);
        for (const char* file : c.present)
        {
            removaltest::MaskModel m;
            // Only the latest file gets the id of the case; the older ones keep 0, so a refusal
            // concerns the latest file alone.
            m.modelId = std::string(file) == "Parvex1_5_0.rna" ? c.latestModelId : 0;
            const auto bytes = removaltest::maskModelBytes(m);
            // The temporary stream ends with this statement and closes the file, so the product
            // made below finds the whole model.
            std::ofstream(models / file, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        }
        if (c.stored != nullptr)
        {
            std::filesystem::create_directories(config / "Velk Digital");
            // Imitates what a product leaves behind: the processor's key with the ModelID in a val
            // attribute. The stored text goes in unescaped, so a case must not contain quotes or
            // markup characters.
            std::ofstream(config / "Velk Digital" / "Parvex.prop")
                << "<?xml version=\"1.0\"?>\n<PROPERTIES>\n<VALUE name=\"Parvex-Processor-Settings\">"
                   "<PROCESSOR-SETTINGS><ModelID val=\""
                << c.stored << "\"/></PROCESSOR-SETTINGS></VALUE>\n</PROPERTIES>\n";
        }
        // Declared before the catcher that fills it, so it outlives it. Both stand before the
        // product is made, because the load and its warning happen during creation.
        std::vector<std::string> warnings;
        const removaltest::CaughtWarnings caught(warnings);
        std::unique_ptr<ProcessorWrapper> w;
        ASSERT_NO_THROW(w.reset(products::makeProduct<ExtractProcessor>("Parvex", "Parvex", "PRVX", "1.5.11")));
        auto* effect = dynamic_cast<ExtractProcessor*>(w->getBaseAudioProcessor().get());
        ASSERT_NE(effect, nullptr);
        // The path also names a file that was refused: with model id 2 it is still
        // Parvex1_5_0.rna, and the refusal shows in the warning and in the format that is not
        // taken.
        EXPECT_EQ(std::filesystem::path(effect->getModelPath()).filename().string(), c.loaded);
        const AudioFormat stereo(std::vector<SpeakerId>{SpeakerId::L, SpeakerId::R}, 48000.0);
        EXPECT_EQ(effect->setFormat(stereo, stereo), c.formats);
        if (c.warned == nullptr)
            EXPECT_TRUE(warnings.empty()) << warnings.front();
        else
        {
            // Exactly one: where only Parvex1_1_0.rna is present, the absent latest file is named
            // once and the stored one then loads without a word.
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_NE(warnings[0].find(std::string("file ") + c.warned + "."), std::string::npos) << warnings[0];
        }
    }
}

// Pettro and Parvex keep what the model's mask keeps; the dialogue products
// keep its complement. Each product through the host sounds like its
// processor given its model with the flag of its row, and unlike the same
// processor with the other flag.
TEST(NeuralProducts, EachRemovalUsesTheMaskAsItsRowSays)
{
    const std::pair<const char*, bool> rows[] = {{"Pettro", false}, {"Parvex", false}, {"Zandor", true},
                                                 {"Fendra", true},  {"Caspel", true},  {"Plodra", true}};
    const auto& signal = testSignal();
    ASSERT_FALSE(signal.empty());
    constexpr int block = 512;
    for (const auto& [folder, complement] : rows)
    {
        SCOPED_TRACE(folder);
        const auto& p = product(folder);
        if (bundlesOf(p) == nullptr)
            continue;
        // Index 0 holds the run with the row's flag, index 1 the run with the other one.
        std::vector<float> headless[2];
        int directLatency = 0, blockLatency = 0;
        for (const bool flag : {complement, !complement})
        {
            auto effect = p.effect();
            auto* rna = dynamic_cast<BaseRNAProcessor*>(effect.get());
            ASSERT_NE(rna, nullptr);
            // Loads the model again over the one taken at creation, now with the flag given; the
            // getter confirms that it arrived.
            rna->loadModel(p.model, flag);
            ASSERT_EQ(rna->getMaskComplement(), flag);
            // For Zandor, whose flag is true, the pass with true goes to 0 and the one with false
            // to 1. For Pettro it is the other way round, so index 0 belongs to the row in both
            // cases.
            headless[flag == complement ? 0 : 1] = runThrough(*effect, signal, block);
            juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
            // Written in both passes, so the values of the second one remain. The shift below
            // therefore counts on the flag leaving the latency as it is.
            directLatency = effect->getProcessingInfo().outputLatency;
            blockLatency = effect->getProcessingInfo().blockLatency;
        }
        auto w = host().make(p, "VST3");
        ASSERT_NE(w, nullptr);
        runThrough(*w, signal, block);
        const auto hosted = runThrough(*w, signal, block);
        // The body is empty because latencyOf runs the message loop itself, for at most 50 looks
        // of 0.1 s.
        for (int i = 0; i < 50 && latencyOf(*w) != blockLatency + directLatency; ++i)
        {
        }
        const int shift = latencyOf(*w) - directLatency;
        ASSERT_GE(shift, 0);
        // The last frames of the direct run have no partner in the hosted one and are left out.
        // The data is interleaved, so a shift of 512 frames moves the index below by 1024.
        const size_t frames = headless[0].size() / 2 - size_t(shift);
        ASSERT_GT(frames, size_t(48000));
        // Two peaks over the same frames: the first may reach 1e-6, the second has to exceed 1e-2.
        // The second shows that this signal tells the two flags apart.
        float same = 0.0f, other = 0.0f;
        for (size_t i = 0; i < 2 * frames; ++i)
        {
            const float h = hosted[i + 2 * size_t(shift)];
            same = std::max(same, std::abs(h - headless[0][i]));
            other = std::max(other, std::abs(h - headless[1][i]));
        }
        EXPECT_LE(same, 1e-6f) << "against the flag of the row";
        EXPECT_GT(other, 1e-2f) << "against the other flag";
    }
}

// A factory preset in a product's bundle is one of its host programs: chosen
// by the host, it sounds as the same preset chosen from the effect's preset
// menu. The bundle's processor-named folder holds the presets or, without
// one, the presets folder itself. The test adds a preset to copies of the
// built bundle.
TEST(ProductPresets, AFactoryPresetChosenAsAHostProgramSoundsAsChosenInTheEffect)
{
    const auto& p = product("Tenorra");
    const auto* b = bundlesOf(p);
    if (b == nullptr)
        return;
    const auto& signal = testSignal();
    ASSERT_FALSE(signal.empty());
    constexpr int block = 512;
    // The preset is the effect's own export, with two gains changed.
    auto source = p.effect();
    // Set before the export, so that the preset file carries both gains; the master gain is read
    // again below as the sign that the preset was applied.
    source->setParameterValue(FirEqualizer::MasterGainIndex, -6.0f);
    source->setParameterValue(FirEqualizer::GainBase + 0, 9.0f);
    auto* sourcePresets = dynamic_cast<ProcessorSettingsManager*>(source.get());
    ASSERT_NE(sourcePresets, nullptr);
    const std::pair<const char*, const char*> layouts[] = {{"own-folder", "Presets/Tenorra/Presets"},
                                                           {"presets-folder", "Presets"}};
    for (const auto& [layout, folder] : layouts)
    {
        SCOPED_TRACE(layout);
        // Kept for the process: the host never unloads a module it loaded.
        const auto copy = folders().root.getChildFile(juce::String("preset-bundle-") + layout)
                              .getChildFile(b->vst3.getFileName());
        // Each layout gets its own copy, so the built bundle stays as it was and the preset of one
        // layout cannot be found in the other.
        ASSERT_TRUE(b->vst3.copyDirectoryTo(copy));
        const auto presetFile = copy.getChildFile("Contents/Resources").getChildFile(folder).getChildFile("Bright.xml");
        ASSERT_TRUE(presetFile.getParentDirectory().createDirectory());
        ASSERT_TRUE(sourcePresets->exportToPresetFile(presetFile, true));

        // The effect, its preset chosen as its preset menu does.
        auto effect = p.effect();
        auto* presets = dynamic_cast<ProcessorSettingsManager*>(effect.get());
        // The effect reads the very folder that lies in the bundle's copy, so both list the same
        // presets and one index fits both; count and name are checked below.
        presets->setFactoryPresetDirectory(presetFile.getParentDirectory());
        // Searched by name, since other presets can come before it. If it is not found, -1 stays
        // and the assertion stops the test before the index is used.
        int index = -1;
        for (int i = 0; i < presets->getNumOfPresets(); ++i)
            if (presets->getPresetName(i) == "Bright")
                index = i;
        ASSERT_GE(index, 0);
        // Recorded before the preset is chosen. The hosted run has to differ from these defaults
        // by more than 1e-2, which shows that the preset can be heard in this signal at all.
        const auto plain = runThrough(*effect, signal, block);
        presets->setCurrentPresetIndex(index);
        ASSERT_FLOAT_EQ(effect->getParameterValue(FirEqualizer::MasterGainIndex), -6.0f);
        const auto direct = runThrough(*effect, signal, block);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
        const int directLatency = effect->getProcessingInfo().outputLatency;
        const int expected = effect->getProcessingInfo().blockLatency + directLatency;

        // The bundle's copy, its program chosen by the host.
        const auto id = enginetest::addPluginType(host().formats, host().known, hosting::vst3FormatName,
                                                  copy.getFullPathName().toRawUTF8());
        ASSERT_FALSE(id.empty());
        auto instance = host().factory->createInstance(id, 48000.0, block);
        ASSERT_NE(instance, nullptr);
        ASSERT_EQ(instance->getNumPrograms(), presets->getNumOfPresets());
        ASSERT_EQ(instance->getProgramName(index), "Bright");
        // Past the quiet time after the host's state load at creation.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(2 * int(ProcessorWrapper::programChangeQuietMs));
        // The message loop runs for 50 ms afterwards, so that the change has arrived before the
        // current program is asked for.
        instance->setCurrentProgram(index);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
        EXPECT_EQ(instance->getCurrentProgram(), index);
        runInstance(*instance, signal, block);
        const auto hosted = runInstance(*instance, signal, block);
        for (int i = 0; i < 50 && instance->getLatencySamples() != expected; ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
        const int shift = instance->getLatencySamples() - directLatency;
        ASSERT_GE(shift, 0);

        velk::testing::ScratchFolder scratch;
        velk::testing::writeFloats(scratch.file("plain.f32"), plain);
        velk::testing::writeFloats(scratch.file("direct.f32"), direct);
        velk::testing::writeFloats(scratch.file("hosted.f32"), hosted);
        std::string log;
        // The hosted run is moved by the shift, and the direct and default runs are cut to the
        // same overlap. It passes within 1e-6 of the preset's run and more than 1e-2 away from the
        // defaults.
        EXPECT_TRUE(velk::testing::runPython(scratch,
                                             "import numpy as np,sys\n"
                                             "r=lambda f:np.fromfile(f,'<f4').reshape(-1,2)\n"
                                             "p,d,h=r(sys.argv[1]),r(sys.argv[2]),r(sys.argv[3])\n"
                                             "s=int(sys.argv[4]);n=len(d)-s\n"
                                             "h=h[s:s+n];d=d[:n];p=p[:n]\n"
                                             "e=float(np.max(np.abs(h-d)));o=float(np.max(np.abs(h-p)))\n"
                                             "print('against the preset',e,'against the defaults',o)\n"
                                             "sys.exit(0 if e<=1e-6 and o>1e-2 else 1)\n",
                                             "'" + scratch.file("plain.f32") + "' '" + scratch.file("direct.f32") +
                                                 "' '" + scratch.file("hosted.f32") + "' " + std::to_string(shift),
                                             &log))
            << log;
    }
}

// Tenorra keeps its panel's settings in the suite's file: a setting changed
// in one instance's panel is there in the next instance's panel.
TEST(ProductFamilies, ASettingChangedInOneTenorraIsThereInTheNext)
{
    folders();
    const auto make = [] {
        return std::unique_ptr<ProcessorWrapper>(
            products::makeProduct<EqualizeProcessor>("Corvane", "Tenorra", "TNR2", "2.2.3", 1));
    };
    // Opens the editor and returns the panel inside it, or null if either is of another kind. The
    // caller's pointer owns the editor, so the panel is valid only as long as that does. Callers
    // declare the editor after the processor, so it is destroyed first, as JUCE requires.
    const auto gainRange = [](ProcessorWrapper& w, std::unique_ptr<juce::AudioProcessorEditor>& editor) {
        editor.reset(w.createEditor());
        auto* wrapper = dynamic_cast<ProcessorEditorWrapper*>(editor.get());
        auto* panel = wrapper != nullptr ? dynamic_cast<EqualizerPanel*>(wrapper->getPanel()) : nullptr;
        return panel;
    };
    {
        auto w = make();
        std::unique_ptr<juce::AudioProcessorEditor> editor;
        auto* panel = gainRange(*w, editor);
        ASSERT_NE(panel, nullptr);
        // If the range were 30 from the start, finding 30 in the next instance would prove
        // nothing.
        ASSERT_NE(panel->getProperty(EqualizerPanel::gainRangeProperty, 0.0f), 30.0f);
        panel->gainRangeChosen(5); // the menu's "-30"
        ASSERT_EQ(panel->getProperty(EqualizerPanel::gainRangeProperty, 0.0f), 30.0f);
    }
    // Made after the first instance and its panel are gone, so the value can come only from what
    // was kept outside them.
    auto w = make();
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    auto* panel = gainRange(*w, editor);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->getProperty(EqualizerPanel::gainRangeProperty, 0.0f), 30.0f);
    juce::PropertiesFile read(folders().root.getChildFile("config/Velk Digital/Corvane.prop"),
                              juce::PropertiesFile::Options());
    // Looks on disk as well: the key in the suite's file, its GainRange child and that child's
    // val. A missing key or child gives null, so both are checked before use.
    const auto stored = read.getXmlValue("Tenorra-Settings");
    ASSERT_NE(stored, nullptr);
    ASSERT_NE(stored->getChildByName("GainRange"), nullptr);
    EXPECT_EQ(stored->getChildByName("GainRange")->getDoubleAttribute("val"), 30.0);
}

// A cut model file is refused by the bounded reader: the product is still
// made, one warning names the file, and the effect refuses every format. A
// whole file loaded afterwards is taken, without a warning.
TEST(NeuralProducts, ATruncatedModelGivesTheWarningAndNoCrash)
{
    folders();
    const auto whole = removaltest::maskModelBytes(removaltest::MaskModel{});
    const AudioFormat stereo(std::vector<SpeakerId>{SpeakerId::L, SpeakerId::R}, 48000.0);
    velk::testing::ScratchFolder scratch;
    const std::filesystem::path data = scratch.file("data");
    testsupport::ScopedEnvironmentVariable dataHome("XDG_DATA_HOME", data.string());
    const auto models = data / "Velk Digital" / "AIModels";
    std::filesystem::create_directories(models);
    // trunc drops the former content, so a short write leaves no tail of the file before it, and
    // the temporary stream closes the file before the product reads it.
    const auto write = [&](size_t length) {
        std::ofstream(models / "Pettro.rna", std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(whole.data()), std::streamsize(length));
    };
    // From no byte at all to one byte short, so the cut falls at the start, in the middle and at
    // the very end.
    for (const size_t length : {size_t(0), size_t(4), size_t(16), whole.size() / 2, whole.size() - 1})
    {
        SCOPED_TRACE(std::to_string(length) + " of " + std::to_string(whole.size()) + " bytes");
        write(length);
        std::vector<std::string> warnings;
        // A new list and catcher for each length keep the count apart; they stand before the
        // product because the warning comes while it is made.
        const removaltest::CaughtWarnings caught(warnings);
        std::unique_ptr<ProcessorWrapper> w;
        ASSERT_NO_THROW(w.reset(products::makeProduct<PettroProcessor>("Pettro", "Pettro", "PTTR", "1.0.18")));
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings[0].find("Unable to load the model from the file Pettro.rna."), std::string::npos)
            << warnings[0];
        EXPECT_FALSE(w->getBaseAudioProcessor()->setFormat(stereo, stereo));
    }
    write(whole.size());
    std::vector<std::string> warnings;
    const removaltest::CaughtWarnings caught(warnings);
    std::unique_ptr<ProcessorWrapper> w(products::makeProduct<PettroProcessor>("Pettro", "Pettro", "PTTR", "1.0.18"));
    // The same steps with the whole file give no warning, so the refusals above came from the cuts
    // and not from the folders.
    EXPECT_TRUE(warnings.empty());
    EXPECT_TRUE(w->getBaseAudioProcessor()->setFormat(stereo, stereo));
}

// Hosts delete a product through whichever base they hold: each deletion
// runs the whole chain of destructors once and frees the effect.
TEST(ProductFamilies, DeletingQuorinThroughEachBaseDestroysItOnce)
{
    folders();
    // Static because a local class cannot use the automatic variables of its function.
    static int destroyed = 0;
    // Adds only the counter to QuorinWrapper. Its destructor runs when a delete through a base
    // reaches the most derived class, which rests on virtual destructors up the chain.
    class Counted : public QuorinWrapper
    {
    public:
        using QuorinWrapper::QuorinWrapper;
        ~Counted() override { ++destroyed; }
    };
    const std::function<void(Counted*)> deletions[] = {
        [](Counted* q) { delete static_cast<products::IdentityWrapper*>(q); },
        [](Counted* q) { delete static_cast<ProcessorWrapper*>(q); },
        [](Counted* q) { delete static_cast<juce::AudioProcessor*>(q); },
    };
    for (const auto& remove : deletions)
    {
        destroyed = 0;
        auto effect = std::make_shared<QuorinProcessor>();
        // Watches the effect without owning it. The only strong reference is then moved into the
        // wrapper; a copy left here would keep the effect alive and expired() would stay false.
        const std::weak_ptr<QuorinProcessor> held = effect;
        remove(new Counted(std::move(effect)));
        EXPECT_EQ(destroyed, 1);
        EXPECT_TRUE(held.expired());
    }
}

namespace
{
// The processor applied to the whole clip of the samples as the editor
// applies an effect to a selection.
Signal32 applyToSelection(const std::shared_ptr<BaseAudioProcessor>& processor, const Signal32& input)
{
    auto clip = cliptest::makeClip(input, 48000.0);
    clip->smoothSplices = false;
    cliptest::ClipRecorder recorder;
    clip->addListener(&recorder);
    clip->startTask(std::make_shared<editing::ApplyProcessorTask>(
        "Apply", clip.get(), Selection::fromTimeRange(0, input.getNumOfSamples()), processor, 4096, 1.0f, 1.0f));
    // Waits for at most 60 s, taking turns between a short wait and 5 ms of message loop, since
    // messages posted to this thread are handled only while it runs that loop.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!recorder.waitForEnds(1, 5) && std::chrono::steady_clock::now() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    // The recorder is destroyed before the clip when the function returns, so the clip has to let
    // go of it first.
    clip->removeListener(&recorder);
    EXPECT_EQ(recorder.events.back(), "completed");
    return cliptest::readClip(*clip);
}
} // namespace

// In the editor, Tenorra's VST3 applied to a selection, alone or as the one
// plug-in of a processing chain (the factory's copy, as the editor applies
// it), gives what the built-in equalizer gives on it; so does a second
// application of the same instance.
TEST(ProductsInTheEditor, TenorraAppliesAsTheBuiltInEqualizer)
{
    const auto& p = product("Tenorra");
    if (bundlesOf(p) == nullptr)
        return;
    const auto& signal = testSignal();
    ASSERT_FALSE(signal.empty());
    // The first 144000 of the signal's 480000 frames, taken from the interleaved data, where
    // channel c of frame i lies at 2 * i + c.
    const int frames = 3 * 48000;
    Signal32 input(2, frames, 0.0f);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < frames; ++i)
            input.getWritePointer(c)[i] = signal[size_t(2 * i + c)];
    const AudioFormat stereo(std::vector<SpeakerId>{SpeakerId::L, SpeakerId::R}, 48000.0);

    // The built-in equalizer with two gains changed.
    auto builtIn = std::make_shared<EqualizeProcessor>();
    builtIn->setFormat(stereo, stereo);
    builtIn->setParameterValue(FirEqualizer::MasterGainIndex, -6.0f);
    builtIn->setParameterValue(FirEqualizer::GainBase + 0, 9.0f);
    const auto expected = applyToSelection(builtIn, input);
    // If the settings left the input nearly unchanged, a plug-in that ignored its parameters could
    // pass the comparisons below.
    EXPECT_GT(cliptest::peakDifference(expected, input), 1e-2f) << "the settings change the sound";

    // A fresh plug-in given the same values through its host parameters,
    // which the same product made in this process translates.
    const auto hostedEqualizer = [&p]() -> std::shared_ptr<BaseAudioProcessor> {
        auto member = host().make(p, "VST3");
        if (member == nullptr)
            return {};
        std::unique_ptr<ProcessorWrapper> local(
            products::makeProduct<EqualizeProcessor>("Corvane", "Tenorra", "TNR2", "2.2.3", 1));
        // This local product processes nothing: its effect takes the real values, and its host
        // parameters then give them in the range from 0 to 1 that the hosted plug-in expects.
        auto& localEffect = *local->getBaseAudioProcessor();
        localEffect.setParameterValue(FirEqualizer::MasterGainIndex, -6.0f);
        localEffect.setParameterValue(FirEqualizer::GainBase + 0, 9.0f);
        // Parameters are matched by name, and only those whose value differs are set, so the
        // untouched ones keep the plug-in's own defaults.
        const auto& hosted = member->pluginInstance->getParameters();
        int set = 0;
        for (auto* parameter : local->getParameters())
            for (int i = 0; i < hosted.size(); ++i)
                if (hosted[i]->getName(256) == parameter->getName(256) &&
                    hosted[i]->getValue() != parameter->getValue())
                {
                    member->setParameterValue(i, parameter->getValue());
                    ++set;
                }
        // Two gains were changed, so exactly two parameters have to differ. Fewer point to a name
        // without a match, more to defaults that differ between the plug-in and this process.
        EXPECT_EQ(set, 2);
        return std::shared_ptr<BaseAudioProcessor>(std::move(member));
    };

    {
        SCOPED_TRACE("alone, applied twice");
        auto alone = hostedEqualizer();
        ASSERT_NE(alone, nullptr);
        // Known once prepared, before any message the plug-in posts is handled.
        ASSERT_TRUE(alone->setFormat(stereo, stereo));
        EXPECT_EQ(alone->getProcessingInfo().outputLatency, builtIn->getProcessingInfo().outputLatency);
        EXPECT_GT(builtIn->getProcessingInfo().outputLatency, 0);
        // The same instance gets the same input again, so anything left over from the first
        // application would show in the second.
        for (int pass = 1; pass <= 2; ++pass)
        {
            SCOPED_TRACE("application " + std::to_string(pass));
            const auto applied = applyToSelection(alone, input);
            ASSERT_EQ(applied.getNumOfSamples(), expected.getNumOfSamples());
            EXPECT_LT(cliptest::peakDifference(applied, expected), 1e-6f);
        }
    }
    {
        SCOPED_TRACE("in a chain, the factory's copy");
        auto member = hostedEqualizer();
        ASSERT_NE(member, nullptr);
        auto chain = std::make_shared<ChainProcessor>(&host().formats, &host().known);
        chain->setFormat(stereo, stereo);
        chain->addProcessor(0, member);
        EngineProcessorFactory factory(&host().formats, &host().known);
        // The copy is applied and not the chain. The gains were set on the member only, so they
        // have to survive the duplication for the result to match.
        auto copy = factory.duplicateProcessor(chain);
        ASSERT_NE(copy, nullptr);
        const auto applied = applyToSelection(copy, input);
        ASSERT_EQ(applied.getNumOfSamples(), expected.getNumOfSamples());
        EXPECT_LT(cliptest::peakDifference(applied, expected), 1e-6f);
    }
}
