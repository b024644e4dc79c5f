// The presets menu of a hosted plug-in's apply window: programs of ZamComp
// (LV2) against its bundle's presets read with serdi, LV2 preset bundles that
// lv2info and a new host find, VST3 preset files of the test gain checked
// with Python's struct, and the files that must be refused.
#include "support/EngineUiTestSupport.h"
#include "support/ScreenshotFiles.h"

#include "core/files/MemoryStream.h"
#include "core/tests/support/ScopedGuards.h"
#include "engine/HostedPluginFormats.h"
#include "engine/HostedPluginProcessor.h"
#include "engine/ui/ApplyProcessorComponent.h"
#include "engine/ui/PluginPresets.h"
#include "ui/tests/support/GuiTestSupport.h"
#include "workspace/NativeFileChooser.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <unistd.h>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

using namespace velk;
using namespace velk::audio;

namespace
{
constexpr const char* zamComp = "urn:zamaudio:ZamComp";
// The IRIs below keep their angle brackets, as N-Triples writes them, so a predicate can be
// compared as plain text. The plug-in's URI above has none because it is handed to lv2info and the
// host as it stands.
constexpr const char* lv2Symbol = "<http://lv2plug.in/ns/lv2core#symbol>";
constexpr const char* lv2Port = "<http://lv2plug.in/ns/lv2core#port>";
constexpr const char* psetValue = "<http://lv2plug.in/ns/ext/presets#value>";
constexpr const char* rdfsLabel = "<http://www.w3.org/2000/01/rdf-schema#label>";

// The three terms exactly as serdi prints them: IRIs in brackets, literals with their quotes and
// type, blank nodes by label.
struct Triple
{
    std::string subject, predicate, object;
};

// serdi's N-Triples of a Turtle file; empty when serdi fails.
std::vector<Triple> readTurtle(const juce::File& file, bool* parsed = nullptr)
{
    std::string out;
    const int rc = uitest::run({"serdi", "-i", "turtle", "-o", "ntriples", file.getFullPathName().toStdString()}, &out,
                               30000);
    // Tells a file that serdi rejected from one that parsed but holds no statements. The list
    // alone can be empty in both cases.
    if (parsed != nullptr)
        *parsed = rc == 0;
    std::vector<Triple> triples;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line))
    {
        // Subject and predicate contain no spaces in N-Triples, so the first two spaces separate
        // them. The object may contain spaces, which is why its end is searched from the right: in
        // _:b1 <p> "a b" . the object is "a b" with its quotes.
        const auto a = line.find(' ');
        const auto b = a == std::string::npos ? a : line.find(' ', a + 1);
        const auto end = line.rfind(" .");
        // Lines that do not have three terms and a closing dot are passed over.
        if (b == std::string::npos || end == std::string::npos || end <= b)
            continue;
        triples.push_back({line.substr(0, a), line.substr(a + 1, b - a - 1), line.substr(b + 1, end - b - 1)});
    }
    return triples;
}

// The literal's text without quotes and type.
std::string literal(const std::string& object)
{
    // IRIs and blank nodes come back unchanged, so callers need not know the kind of term.
    if (object.empty() || object[0] != '"')
        return object;
    // The text ends at the next quote, which also cuts off a type: "0.5"^^<some-type> gives 0.5.
    return object.substr(1, object.find('"', 1) - 1);
}

// Port symbol to value of one subject (every subject when empty).
std::map<std::string, double> portValues(const std::vector<Triple>& triples, const std::string& subject)
{
    // First pass: the nodes that the subject names as its ports. The symbol and the value hang on
    // those nodes and not on the subject itself.
    std::set<std::string> ports;
    for (const auto& t : triples)
        if (t.predicate == lv2Port && (subject.empty() || t.subject == subject))
            ports.insert(t.object);
    // Keyed by port node, since the symbol and the value arrive as separate statements in whatever
    // order serdi prints them.
    std::map<std::string, std::string> symbols, values;
    for (const auto& t : triples)
        if (ports.count(t.subject) != 0)
        {
            if (t.predicate == lv2Symbol)
                symbols[t.subject] = literal(t.object);
            else if (t.predicate == psetValue)
                values[t.subject] = literal(t.object);
        }
    // Joins the two maps. With <urn:p> having port _:b1, whose symbol is "g" and value 0.5, the
    // result is g = 0.5. Ports with a symbol but no value are dropped, such as the audio ports of
    // a plug-in description.
    std::map<std::string, double> result;
    for (const auto& [port, symbol] : symbols)
        if (values.count(port) != 0)
            result[symbol] = std::stod(values[port]);
    return result;
}

// The subject keeps its angle brackets, the form portValues compares with. The first subject with
// the label is returned, or an empty string when none has it.
std::string subjectLabelled(const std::vector<Triple>& triples, const std::string& label)
{
    for (const auto& t : triples)
        if (t.predicate == rdfsLabel && literal(t.object) == label)
            return t.subject;
    return {};
}

// The port values of the instance's current state, through serdi.
std::map<std::string, double> currentPortValues(juce::AudioPluginInstance& instance, const uitest::TempFolder& folder)
{
    // For an LV2 plug-in the hosted instance gives its state as Turtle text, so serdi can judge
    // the values independently of the code that is being tested.
    juce::MemoryBlock state;
    instance.getStateInformation(state);
    // The same file is overwritten by each call; the values are read from it before the function
    // returns.
    const juce::File file = folder.file("state.ttl");
    // The framework's text leaves the prefixes to the reader.
    file.replaceWithText("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                         "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                         + juce::String::fromUTF8(static_cast<const char*>(state.getData()), int(state.getSize())));
    // The empty subject accepts the ports of whichever subject the state text uses.
    return portValues(readTurtle(file), {});
}

// The preset names that lv2info lists for ZamComp, with LV2_PATH when not empty.
std::set<std::string> lv2infoPresets(const std::string& lv2Path)
{
    std::vector<std::string> args{"lv2info", zamComp};
    // The variable is set for the child process alone, by running lv2info through env. The
    // environment of the test itself stays as it is.
    if (!lv2Path.empty())
        args.insert(args.begin(), {"env", "LV2_PATH=" + lv2Path});
    std::string info;
    EXPECT_EQ(uitest::run(args, &info, 30000), 0) << "lv2info";
    std::set<std::string> listed;
    // Preset names are the lines after this heading up to a blank line or the first "Port " line.
    // A plug-in without the heading has no presets, which gives an empty set.
    const auto heading = info.find("Presets:");
    if (heading == std::string::npos)
        return listed;
    std::istringstream in(info.substr(heading));
    std::string line;
    std::getline(in, line); // the heading's line
    while (std::getline(in, line))
    {
        const auto text = juce::String(line).trim().toStdString();
        if (text.empty() || text.rfind("Port ", 0) == 0)
            break;
        listed.insert(text);
    }
    return listed;
}

// Picks the program entries out of the flattened menu. "Plug-in presets/Unity=3" becomes the pair
// Unity and 3; the load and save items lack the prefix and are skipped.
std::vector<std::pair<std::string, int>> programItems(JuceProcessorWrapper& plugin)
{
    std::vector<std::pair<std::string, int>> items;
    for (const auto& line : enginetest::listMenu(presets::createPresetsMenu(plugin)))
    {
        const std::string prefix = "Plug-in presets/";
        if (line.rfind(prefix, 0) != 0)
            continue;
        // Searched from the right because a program name may itself contain an equals sign.
        const auto eq = line.rfind('=');
        items.emplace_back(line.substr(prefix.size(), eq - prefix.size()), std::stoi(line.substr(eq + 1)));
    }
    return items;
}

juce::MemoryBlock readBytes(const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData(block);
    return block;
}

std::string readAll(const juce::File& file)
{
    return file.loadFileAsString().toStdString();
}

// Reads a ".vstpreset" with Python's struct: "VST3", a version, the class
// id as 32 hex digits, the chunk-list offset, and a list inside the file
// with a "Comp" chunk. The class id, or empty (with a failure) when the
// layout is wrong.
std::string vst3PresetLayoutClassId(const juce::File& file)
{
    // The header is 4 bytes of tag, a 4-byte version, 32 of class id and an 8-byte offset, all
    // little-endian. At that offset stand "List", a 4-byte count and entries of 20 bytes: a 4-byte
    // id, then offset and size in 8 bytes each. Entry 1 thus begins 28 bytes after the list does.
    // A failed assert ends Python with a non-zero code.
    const std::string script = "import struct,sys\n"
                               "d=open(sys.argv[1],'rb').read()\n"
                               "m,v=struct.unpack('<4si',d[:8]);cid=d[8:40].decode();off,=struct.unpack('<q',d[40:48])\n"
                               "assert m==b'VST3' and v>=1 and len(cid)==32 and int(cid,16)>=0\n"
                               "assert d[off:off+4]==b'List';n,=struct.unpack('<i',d[off+4:off+8])\n"
                               "ids=[]\n"
                               "for i in range(n):\n"
                               "  e=d[off+8+20*i:off+28+20*i];cid2,o,s=struct.unpack('<4sqq',e);ids.append(cid2)\n"
                               "  assert o+s<=len(d)\n"
                               "assert b'Comp' in ids\n"
                               "print(cid)\n";
    std::string out;
    const int rc = uitest::run({"/usr/bin/python3", "-c", script, file.getFullPathName().toStdString()}, &out, 30000);
    EXPECT_EQ(rc, 0) << out;
    // The expectation above has already recorded a failure, so the empty string just lets the
    // caller carry on or stop.
    return rc == 0 ? juce::String(out).trim().toStdString() : std::string();
}

// Answers the next file panel with a path and remembers the panel's title and filters.
struct ChooserAnswer
{
    explicit ChooserAnswer(std::string path) : path(std::move(path))
    {
        // The hook is one static function that captures this object's address. Hold one
        // ChooserAnswer at a time: a second would replace the hook, and the destructor of either
        // clears it.
        ui::NativeFileChooser::showHook = [this](ui::NativeFileChooser& chooser, ui::FileChooserMode mode) {
            ++shown;
            title = chooser.title;
            initialDirectory = chooser.initialDirectory;
            modeShown = mode;
            // Filters are kept as "description:extension" with the first extension, the form the
            // tests compare with. They add up if more than one panel is shown.
            for (const auto& f : chooser.filters)
                filters.push_back(f.description + ":" + (f.extensions.empty() ? "" : f.extensions.front()));
            // An empty path plays the user who cancels. The member is named through this because
            // the constructor's parameter of the same name has been moved from and is not
            // captured.
            if (this->path.empty())
                return false;
            chooser.results.push_back(this->path);
            return true;
        };
    }
    // Must run before the object's memory goes, or the next panel would call into it.
    ~ChooserAnswer() { ui::NativeFileChooser::showHook = nullptr; }
    std::string path, title, initialDirectory;
    ui::FileChooserMode modeShown = ui::FileChooserMode::openFile;
    std::vector<std::string> filters;
    int shown = 0;
};

// A VST3-like instance in the test itself: three programs, the second
// unnamed, and a preset that is empty.
class ProgramsInstance : public juce::AudioPluginInstance
{
public:
    // A VST3 client that hands out an empty preset and refuses to take one. It drives the save
    // path to the point where the plug-in has nothing to give.
    struct EmptyClient : juce::ExtensionsVisitor::VST3Client
    {
        Steinberg::Vst::IComponent* getIComponentPtr() const noexcept override { return nullptr; }
        juce::MemoryBlock getPreset() const override { return {}; }
        bool setPreset(const juce::MemoryBlock&) const override { return false; }
    };

    const juce::String getName() const override { return "Programs"; }
    void prepareToPlay(double, int) override {}
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 3; }
    int getCurrentProgram() override { return current; }
    // Remembers the index and does nothing else, so a test can read from the field which program
    // was asked for.
    void setCurrentProgram(int index) override { current = index; }
    // Gives "P0", an empty name and "P2". The gap in the middle shows whether menu ids follow the
    // program index or the position in the menu.
    const juce::String getProgramName(int index) override { return index == 1 ? juce::String() : "P" + juce::String(index); }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}
    void fillInPluginDescription(juce::PluginDescription& d) const override { d.pluginFormatName = "VST3"; }
    // The client is a temporary, so the visitor may use it during this call but must not keep a
    // reference to it.
    void getExtensions(juce::ExtensionsVisitor& visitor) const override { visitor.visitVST3Client(EmptyClient()); }

    int current = 0;
};

class PluginPresetsTest : public ::testing::Test
{
protected:
    // A failed ASSERT here keeps the test body from running, so a missing tool is reported by name
    // instead of surfacing as a failed preset check.
    void SetUp() override
    {
        ASSERT_EQ(uitest::startPrivateDisplay(), "") << "private X server";
        ASSERT_FALSE(uitest::findProgram("python3").empty()) << "python3";
        ASSERT_FALSE(uitest::findProgram("serdi").empty()) << "serdi";
        ASSERT_FALSE(uitest::findProgram("lv2info").empty()) << "lv2info (lilv-utils)";
        // Registers the plug-in with the shared host and keeps the id that the wrappers are
        // created from. An empty id means it could not be added.
        zam = enginetest::host().add(hosting::lv2FormatName, zamComp);
        ASSERT_FALSE(zam.empty()) << "zam-plugins' ZamComp";
    }

    // Null arguments mean the shared host's lists. A caller with lists of its own must keep them
    // alive longer than the plug-in, because the factory receives plain pointers.
    std::shared_ptr<JuceProcessorWrapper> makeZam(juce::AudioPluginFormatManager* formats = nullptr,
                                                  juce::KnownPluginList* known = nullptr)
    {
        auto& h = enginetest::host();
        auto factory = std::make_shared<JuceProcessorFactory>(known != nullptr ? known : &h.known,
                                                              formats != nullptr ? formats : &h.formats);
        auto plugin = std::make_shared<JuceProcessorWrapper>(factory, zam);
        // This records a failure but still returns the wrapper, so callers assert on the instance
        // themselves before they use it.
        EXPECT_NE(plugin->pluginInstance, nullptr) << "ZamComp instance";
        return plugin;
    }

    std::shared_ptr<JuceProcessorWrapper> makeGain()
    {
        auto& h = enginetest::host();
        EXPECT_FALSE(h.gain.empty()) << "the test VST3 gain plug-in";
        auto factory = std::make_shared<JuceProcessorFactory>(&h.known, &h.formats);
        auto plugin = std::make_shared<JuceProcessorWrapper>(factory, h.gain);
        EXPECT_NE(plugin->pluginInstance, nullptr) << "test VST3 gain instance";
        return plugin;
    }

    // The test VST3 with two parameters and three programs.
    std::shared_ptr<JuceProcessorWrapper> makePrograms()
    {
        auto& h = enginetest::host();
        // Adds the plug-in on each call and uses the id that comes back, so several instances can
        // be made in one test.
        const std::string id = h.add(hosting::vst3FormatName, VELK_TEST_VST3_Programs);
        EXPECT_FALSE(id.empty()) << "the test VST3 with programs: " << VELK_TEST_VST3_Programs;
        auto factory = std::make_shared<JuceProcessorFactory>(&h.known, &h.formats);
        auto plugin = std::make_shared<JuceProcessorWrapper>(factory, id);
        EXPECT_NE(plugin->pluginInstance, nullptr) << "test VST3 instance with programs";
        return plugin;
    }

    // Shows the presets menu of the plug-in's apply window as its button
    // does and answers it with the item; false when no menu came.
    static bool chooseFromPresetsButton(const std::shared_ptr<JuceProcessorWrapper>& plugin, int item)
    {
        ApplyProcessorComponent window(plugin, false);
        std::function<void(int)> choose;
        // The hook swallows the menu and keeps its answer function, which is what a real menu
        // would call later with the chosen id.
        presets::presetsMenuHook = [&choose](const juce::PopupMenu&, std::function<void(int)> c) { choose = c; };
        presets::showPresetsMenu(window, window.getTransportPanel().presetsButton);
        presets::presetsMenuHook = nullptr;
        // Stays empty when showPresetsMenu never reached the hook, in which case there is nothing
        // to answer.
        if (!choose)
            return false;
        // The window has to be alive at this point. An answer that comes after its window is gone
        // has no effect, which a test further down relies on.
        choose(item);
        return true;
    }

    // The load or save item of the plug-in's apply window, answered with the path.
    std::vector<std::pair<std::string, std::string>> chooseFileItem(const std::shared_ptr<JuceProcessorWrapper>& plugin,
                                                                    int item, const juce::File& file)
    {
        // Both helpers are in place before the window exists, so an alert or a file panel is
        // caught from the start and nothing waits for a user.
        enginetest::MenuAndAlertCatcher catcher;
        ChooserAnswer answer(file.getFullPathName().toStdString());
        ApplyProcessorComponent window(plugin, false);
        presets::choosePresetsMenuItem(window, item);
        // One panel per call, so this helper suits the load and save items but not a program id.
        EXPECT_EQ(answer.shown, 1);
        // Pairs of title and message; an empty list means the load or save went through without
        // complaint.
        return catcher.alerts;
    }

    std::string zam;
    uitest::TempFolder folder;
};

TEST_F(PluginPresetsTest, FormatKindsAndTheirFileFilters)
{
    EXPECT_EQ(makeZam()->pluginFormatKind, JuceProcessorWrapper::Lv2);
    EXPECT_EQ(makeGain()->pluginFormatKind, JuceProcessorWrapper::Vst3);

    // One row per format kind. OtherFormat and the value 0 stand for plug-ins without a preset
    // file format and have to give an empty filter list.
    const struct
    {
        int kind;
        std::string filter; // description:extension, empty for none
    } cases[] = {
        {JuceProcessorWrapper::Vst, "VST2 Effect Program File:fxp"},
        {JuceProcessorWrapper::Vst3, "VST3 Preset File:vstpreset"},
        {JuceProcessorWrapper::AudioUnit, "Audio Unit Preset File:aupreset"},
        {JuceProcessorWrapper::Lv2, "LV2 Preset File:ttl"},
        {JuceProcessorWrapper::OtherFormat, ""},
        {0, ""},
    };
    for (const auto& c : cases)
    {
        const auto filters = presets::getPresetFileFilters(c.kind);
        std::string got;
        // With no filter the text stays empty and so matches the rows without one.
        if (!filters.empty())
            got = filters.front().description + ":" + filters.front().extensions.at(0);
        EXPECT_EQ(got, c.filter) << "kind " << c.kind;
        EXPECT_LE(filters.size(), 1u);
    }

    // The window's own list: the hosted plug-in's, none for a built-in effect.
    ApplyProcessorComponent hosted(makeGain(), false);
    ASSERT_EQ(hosted.getPresetFileFilters().size(), 1u);
    EXPECT_EQ(hosted.getPresetFileFilters().front().extensions, std::vector<std::string>{"vstpreset"});
    EXPECT_TRUE(hosted.getTransportPanel().presetsButton.isVisible());
    ApplyProcessorComponent builtIn(std::make_shared<enginetest::GainProcessor>(0.5f), false);
    EXPECT_TRUE(builtIn.getPresetFileFilters().empty());
    EXPECT_FALSE(builtIn.getTransportPanel().presetsButton.isVisible());
}

TEST(PluginPresetFiles, Lv2BundlesLieBesideTheChosenName)
{
    // The bundle is named after the chosen file and put beside it. The exception is a file chosen
    // inside the bundle of its own name: that bundle is used again, so saving twice does not nest
    // one in the other. A bundle with another name counts as an ordinary folder.
    const struct
    {
        const char* chosen;
        const char* bundle;
    } cases[] = {
        {"/p/Warm.ttl", "/p/Warm.preset.lv2"},
        {"/p/Warm.preset.lv2/Warm.ttl", "/p/Warm.preset.lv2"},
        {"/p/Other.preset.lv2/Warm.ttl", "/p/Other.preset.lv2/Warm.preset.lv2"},
        {"/p/My Preset.ttl", "/p/My Preset.preset.lv2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(presets::lv2PresetBundle(juce::File(c.chosen)).getFullPathName().toStdString(), c.bundle) << c.chosen;
    // lv2UserFolder has to follow HOME at the time of the call, which later tests use to keep
    // their presets in a temporary folder.
    testsupport::ScopedEnvironmentVariable home("HOME", "/somewhere/else");
    EXPECT_EQ(presets::lv2UserFolder().getFullPathName().toStdString(), "/somewhere/else/.lv2");
}

TEST(PluginPresetFiles, Lv2PresetTextsNameTheirPlugIn)
{
    // The prefixes most cases need. One case leaves them out and spells the IRIs in full, so the
    // result must not depend on the short names.
    const std::string head = "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                             "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n";
    // An empty uri marks a text that must be refused. Apart from broken syntax these are a text
    // with two presets, even for the same plug-in, a preset that names no plug-in, and one that
    // names it in a string instead of an IRI.
    const struct
    {
        std::string text, uri;
    } cases[] = {
        {head + "<urn:p> a pset:Preset ; lv2:appliesTo <urn:some:plugin> .\n", "urn:some:plugin"},
        {head + "<urn:p> a pset:Preset ; lv2:appliesTo <urn:some:plugin> ;\n"
                "  lv2:port [ lv2:symbol \"g\" ; pset:value 0.5 ] .\n",
         "urn:some:plugin"},
        {"<urn:p> a <http://lv2plug.in/ns/ext/presets#Preset> ;\n"
         "  <http://lv2plug.in/ns/lv2core#appliesTo> <urn:some:plugin> .\n",
         "urn:some:plugin"},
        // Cut short, or the class named only in a text: the host library's
        // state reader would crash on a text without a preset.
        {head + "<urn:p> a pset:Preset ; lv2:appliesTo <urn:some:plugin> ; lv2:port [ \n", ""},
        {head + "<urn:p> <urn:note> \"a pset:Preset for <urn:some:plugin>\" .\n", ""},
        {head + "<urn:p> a pset:Preset ; lv2:appliesTo <urn:some:plugin> .\n"
                "<urn:q> a pset:Preset ; lv2:appliesTo <urn:some:plugin> .\n",
         ""},
        {head + "<urn:p> a pset:Preset ; lv2:appliesTo \"urn:some:plugin\" .\n", ""},
        {head + "<urn:p> a pset:Preset ; lv2:appliesTo \"<urn:some:plugin>\" .\n", ""},
        {head + "<urn:p> a pset:Preset ;; ] lv2:appliesTo <urn:some:plugin> .\n", ""},
        {head + "<urn:p> a pset:Preset .\n", ""},
        {"not turtle at all {{{", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(presets::lv2PresetPluginUri(c.text.c_str()), c.uri) << c.text;
    // A null pointer is treated like a text without a preset.
    EXPECT_EQ(presets::lv2PresetPluginUri(nullptr), "");
}

// Brackets are counted outside strings, IRIs and comments; nesting beyond
// the bound is refused before the host library's reader (which recurses
// once per level) sees the text, and a preset at the bound still reads.
TEST(PluginPresetFiles, Lv2PresetsNestedBeyondTheBoundAreRefused)
{
    // The depth is the deepest level reached, not the number of brackets. In the second row the
    // openers stand at levels 1, 2 and 3, giving 3. Closers without an opener do not push the
    // count below zero, so "] ] ) [ ( [" also gives 3. An escaped bracket in a name, as in the
    // fifth row, is not counted.
    const struct
    {
        std::string text;
        std::size_t depth;
    } depths[] = {
        {"", 0},
        {"<urn:p> <urn:q> [ <urn:r> ( 1 [ <urn:s> 2 ] ) ] .", 3},
        {"<urn:p> <urn:q> \"[[[(\" , '((' , \"\"\"[\n[\"\"\" , '''((''' , \"\\\"[\" .", 0},
        {"<urn:a[(> <urn:q> 1 . # [[[[ ((\n<urn:p> <urn:q> [ ] .", 1},
        {"ex:a\\( <urn:q> ( ) .", 1},
        {"] ] ) [ ( [", 3},
        // A short string ends at the line's end: what follows counts.
        {"<urn:p> <urn:q> \"open\n[ [ .", 2},
        {std::string(20000, '['), 20000},
    };
    for (const auto& c : depths)
        EXPECT_EQ(presets::turtleNestingDepth(c.text.c_str()), c.depth) << c.text;
    EXPECT_EQ(presets::turtleNestingDepth(nullptr), 0u);

    // Writes exactly depth pairs of brackets: depth - 1 openers, the innermost pair with the value
    // 1, then depth - 1 closers. For 2 this is "[ <urn:y> [ <urn:y> 1 ] ]". The depth must be at
    // least 1.
    auto nested = [](std::size_t depth) {
        std::string text = "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                           "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                           "<urn:p> a pset:Preset ; lv2:appliesTo <urn:some:plugin> ; <urn:x> ";
        for (std::size_t i = 1; i < depth; ++i)
            text += "[ <urn:y> ";
        text += "[ <urn:y> 1 ]";
        for (std::size_t i = 1; i < depth; ++i)
            text += " ]";
        return text + " .\n";
    };
    // The pair of calls pins the bound from both sides: the same text with one more level changes
    // the answer from the URI to empty.
    EXPECT_EQ(presets::lv2PresetPluginUri(nested(presets::maximumTurtleNesting).c_str()), "urn:some:plugin");
    EXPECT_EQ(presets::lv2PresetPluginUri(nested(presets::maximumTurtleNesting + 1).c_str()), "");
    // Deep enough to overflow the reader's stack when it recursed.
    EXPECT_EQ(presets::lv2PresetPluginUri(nested(20000).c_str()), "");
}

TEST_F(PluginPresetsTest, ZamCompOffersItsBundlePresetsAndAppliesTheirPortValues)
{
    auto plugin = makeZam();
    ASSERT_NE(plugin->pluginInstance, nullptr);

    // lv2info's presets of the plug-in, as a set.
    const std::set<std::string> listed = lv2infoPresets({});
    // Compared as sets, because the order in which lv2info prints the presets is no promise.
    EXPECT_EQ(listed, (std::set<std::string>{"Zero", "PoppySnare", "VocalLeveller"}));

    const auto items = programItems(*plugin);
    ASSERT_EQ(items.size(), 3u);
    std::set<std::string> names;
    for (size_t i = 0; i < items.size(); ++i)
    {
        // Item ids are the program index plus firstProgramId. Here the position in the menu equals
        // the index because each of the three programs has a name.
        EXPECT_EQ(items[i].second, int(i) + presets::firstProgramId) << items[i].first;
        EXPECT_EQ(plugin->pluginInstance->getProgramName(int(i)).toStdString(), items[i].first);
        names.insert(items[i].first);
    }
    EXPECT_EQ(names, listed);
    const auto menuLines = enginetest::listMenu(presets::createPresetsMenu(*plugin));
    ASSERT_GE(menuLines.size(), 2u);
    // Load and save have the fixed ids 1 and 2, so program ids start above them.
    EXPECT_EQ(menuLines[0], "Load preset file...=1");
    EXPECT_EQ(menuLines[1], "Save preset file...=2");

    // The labels are in the manifest, the port values in presets.ttl.
    auto bundle = readTurtle(juce::File("/usr/lib/lv2/ZamComp.lv2/manifest.ttl"));
    // Both files speak of the same preset subjects. Joined in one list, the label from one leads
    // to the port values in the other.
    for (auto& t : readTurtle(juce::File("/usr/lib/lv2/ZamComp.lv2/presets.ttl")))
        bundle.push_back(t);
    for (const char* name : {"PoppySnare", "VocalLeveller"})
    {
        const auto expected = portValues(bundle, subjectLabelled(bundle, name));
        // Guards against a comparison that passes because too few values, or none, were read from
        // the bundle.
        ASSERT_GE(expected.size(), 5u) << name;
        // Zero is not the id of a menu item, so it can mean that the name was not found.
        int id = 0;
        for (const auto& [text, itemId] : items)
            if (text == name)
                id = itemId;
        ASSERT_NE(id, 0) << name;

        // Chosen through the menu's asynchronous answer, as the button does.
        ASSERT_TRUE(chooseFromPresetsButton(plugin, id));
        EXPECT_EQ(plugin->pluginInstance->getCurrentProgram(), id - presets::firstProgramId);

        const auto current = currentPortValues(*plugin->pluginInstance, folder);
        for (const auto& [symbol, value] : expected)
        {
            ASSERT_EQ(current.count(symbol), 1u) << name << " " << symbol;
            // The values have been through decimal text and single precision on the way, hence a
            // tolerance instead of equality.
            EXPECT_NEAR(current.at(symbol), value, 1e-5) << name << " " << symbol;
        }

        // What is heard: the same as an instance given those values as a
        // state of their own, and unlike the plug-in's defaults.
        juce::String text = "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                            "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                            "<urn:test:values> a pset:Preset ; lv2:appliesTo <";
        text << zamComp << ">";
        for (const auto& [symbol, value] : expected)
            text << " ;\n lv2:port [ lv2:symbol \"" << symbol << "\" ; pset:value " << juce::String(value, 6) << " ]";
        text << " .\n";
        // Two references: one instance with the values set directly, one left untouched. The first
        // must sound the same as the chosen program, the second must not.
        auto byValues = makeZam();
        auto defaults = makeZam();
        ASSERT_NE(byValues->pluginInstance, nullptr);
        ASSERT_NE(defaults->pluginInstance, nullptr);
        byValues->pluginInstance->setStateInformation(text.toRawUTF8(), int(text.getNumBytesAsUTF8()));
        // Renders the same mono signal through each instance from a reset state. The format is set
        // after the preset or state was applied, so the values have to survive that step too.
        const auto render = [](JuceProcessorWrapper& p) {
            EXPECT_TRUE(p.setFormat(AudioFormat(1, 48000.0), AudioFormat(1, 48000.0)));
            p.reset();
            Signal32 in(1, 24000);
            // A sine of about 458 Hz (0.06 radians per sample at 48 kHz) at level 0.05, then 0.95
            // from sample 8000, then 0.05 again from 16000. The change in level makes differences
            // in how a plug-in treats quiet and loud passages audible in the result.
            for (int i = 0; i < in.getNumOfSamples(); ++i)
                in.getWritePointer(0)[i] = float((0.05 + 0.9 * (i / 8000 % 2)) * std::sin(i * 0.06));
            return p.process(in, false);
        };
        // A chain stores the member with the program: a new instance given
        // that state sounds the same.
        auto stored = makeZam();
        ASSERT_NE(stored->pluginInstance, nullptr);
        {
            auto stream = std::make_shared<files::MemoryStream>();
            ASSERT_TRUE(plugin->saveState(stream));
            // Writing left the position at the end, so the stream has to be rewound before it is
            // read.
            stream->setPosition(0);
            ASSERT_TRUE(stored->loadState(stream));
        }
        const Signal32 chosen = render(*plugin), reference = render(*byValues), plain = render(*defaults);
        const Signal32 restored = render(*stored);
        ASSERT_EQ(chosen.getNumOfSamples(), reference.getNumOfSamples());
        ASSERT_EQ(chosen.getNumOfSamples(), restored.getNumOfSamples());
        // The largest difference between the chosen program and each of the other three outputs,
        // sample by sample.
        double worst = 0.0, fromDefaults = 0.0, fromStored = 0.0;
        for (int i = 0; i < chosen.getNumOfSamples(); ++i)
        {
            const float sample = chosen.getReadPointer(0)[i];
            worst = std::max(worst, double(std::abs(sample - reference.getReadPointer(0)[i])));
            fromDefaults = std::max(fromDefaults, double(std::abs(sample - plain.getReadPointer(0)[i])));
            fromStored = std::max(fromStored, double(std::abs(sample - restored.getReadPointer(0)[i])));
        }
        EXPECT_LE(worst, 1e-5) << name;
        // The lower bound gives the other checks their meaning: if the program had no effect, all
        // outputs would be alike and the tolerances would hold anyway.
        EXPECT_GT(fromDefaults, 1e-3) << name;
        EXPECT_LE(fromStored, 1e-5) << name;
    }
}

TEST_F(PluginPresetsTest, UnnamedProgramsAreLeftOutAndEmptyPresetsAreNotWritten)
{
    // Made without a factory, the wrapper has no instance of its own. The next lines put in the
    // test's instance and set the format kind by hand, since nothing else has determined it.
    auto plugin = std::make_shared<JuceProcessorWrapper>(nullptr, std::string());
    plugin->pluginInstance = std::make_unique<ProgramsInstance>();
    plugin->pluginFormatKind = JuceProcessorWrapper::Vst3;
    auto& instance = static_cast<ProgramsInstance&>(*plugin->pluginInstance);

    // The ids are 3 + 0 and 3 + 2. The unnamed program leaves a gap at 4 instead of moving P2
    // down.
    EXPECT_EQ(programItems(*plugin), (std::vector<std::pair<std::string, int>>{{"P0", 3}, {"P2", 5}}));
    ApplyProcessorComponent window(plugin, false);
    // Id 5 less the first program id 3 selects program 2, although P2 is the second entry on the
    // menu.
    presets::choosePresetsMenuItem(window, 5);
    EXPECT_EQ(instance.current, 2);

    const juce::File file = folder.file("x.vstpreset");
    const auto alerts = chooseFileItem(plugin, presets::savePresetFileId, file);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].second, "Unable to save the preset file x.vstpreset.");
    EXPECT_FALSE(file.exists());
    // Hidden files are counted too, so this also shows that the failed save left no temporary file
    // behind.
    EXPECT_EQ(juce::File(folder.path().string()).getNumberOfChildFiles(juce::File::findFilesAndDirectories, "*"), 0);

    // Without an instance the sub-menu is empty and files fail.
    auto empty = std::make_shared<JuceProcessorWrapper>(nullptr, std::string());
    EXPECT_TRUE(programItems(*empty).empty());
    // Without an instance both functions return false instead of reaching through the null
    // pointer.
    EXPECT_FALSE(presets::savePresetFile(*empty, file));
    EXPECT_FALSE(presets::loadPresetFile(*empty, file));
}

// The project's VST3 with programs, hosted for real: its named programs in
// the menu, a program chosen through the button's asynchronous answer, and a
// ".vstpreset" that restores both parameters and what is heard.
TEST_F(PluginPresetsTest, AHostedVst3OffersItsProgramsAndRoundTripsItsPresetFile)
{
    auto plugin = makePrograms();
    ASSERT_NE(plugin->pluginInstance, nullptr);
    EXPECT_EQ(plugin->pluginFormatKind, JuceProcessorWrapper::Vst3);
    auto& instance = *plugin->pluginInstance;
    ASSERT_EQ(instance.getNumPrograms(), 3);
    // Looked up by name, so the test does not depend on the order in which the plug-in declares
    // its parameters.
    juce::AudioProcessorParameter *gain = nullptr, *balance = nullptr;
    for (auto* p : instance.getParameters())
    {
        if (p->getName(64) == "Gain")
            gain = p;
        else if (p->getName(64) == "Balance")
            balance = p;
    }
    ASSERT_NE(gain, nullptr);
    ASSERT_NE(balance, nullptr);

    // The unnamed second program is left out; the ids keep the indices.
    EXPECT_EQ(programItems(*plugin), (std::vector<std::pair<std::string, int>>{{"Unity", 3}, {"Quiet Right", 5}}));

    // Renders a stereo block of 0.5 on both channels; returns {left, right}.
    ASSERT_TRUE(plugin->setFormat(AudioFormat(2, 48000.0), AudioFormat(2, 48000.0)));
    // Reads the last of 256 samples on each channel, so a transition at the start of the block
    // does not enter the result. The reset makes repeated calls comparable.
    const auto levels = [&plugin] {
        plugin->reset();
        const Signal32 out = plugin->process(Signal32(2, 256, 0.5f), false);
        return std::pair<float, float>(out.getReadPointer(0)[255], out.getReadPointer(1)[255]);
    };
    EXPECT_EQ(levels(), (std::pair<float, float>(0.25f, 0.25f))) << "the defaults: gain 0.5, centred";

    // Program 2 ("Quiet Right": gain 0.5, balance fully right) through the
    // menu's answer, as the button gives it.
    ASSERT_TRUE(chooseFromPresetsButton(plugin, 5));
    // The host's values follow the program at once: the window shows them
    // and a chain stores them.
    EXPECT_EQ(instance.getCurrentProgram(), 2);
    // The host sees the normalised value, which is 0.25 for the gain of 0.5. The balance is at its
    // upper end, 1.
    EXPECT_NEAR(gain->getValue(), 0.25f, 1e-6);
    EXPECT_NEAR(balance->getValue(), 1.0f, 1e-6);
    const auto programmed = levels();
    // Fully right silences the left channel; the right one gives 0.5 x 0.5 = 0.25.
    EXPECT_NEAR(programmed.first, 0.0f, 1e-7);
    EXPECT_NEAR(programmed.second, 0.25f, 1e-7);

    // What a chain stores of the member brings the program into a new instance.
    {
        auto stream = std::make_shared<files::MemoryStream>();
        ASSERT_TRUE(plugin->saveState(stream));
        // A separate instance that still has the defaults, so the levels below can only come from
        // the stored state.
        auto copy = makePrograms();
        ASSERT_NE(copy->pluginInstance, nullptr);
        // The stream stands at its end after saving, and loading reads from the current position.
        stream->setPosition(0);
        ASSERT_TRUE(copy->loadState(stream));
        ASSERT_TRUE(copy->setFormat(AudioFormat(2, 48000.0), AudioFormat(2, 48000.0)));
        const Signal32 out = copy->process(Signal32(2, 256, 0.5f), false);
        EXPECT_NEAR(out.getReadPointer(0)[255], 0.0f, 1e-7);
        EXPECT_NEAR(out.getReadPointer(1)[255], 0.25f, 1e-7);
    }

    // Saved, read with Python's struct, then changed and loaded back.
    const juce::File file = folder.file("programs.vstpreset");
    EXPECT_TRUE(chooseFileItem(plugin, presets::savePresetFileId, file).empty());
    ASSERT_TRUE(file.existsAsFile());
    const std::string classId = vst3PresetLayoutClassId(file);
    EXPECT_EQ(classId.size(), 32u);

    // Moves both parameters away from the program, so the load has something to restore. The
    // assertion after it confirms that the change reaches the output.
    gain->setValueNotifyingHost(0.9f);
    balance->setValueNotifyingHost(0.1f);
    ASSERT_NE(levels(), programmed);
    EXPECT_TRUE(chooseFileItem(plugin, presets::loadPresetFileId, file).empty());
    EXPECT_NEAR(gain->getValue(), 0.25f, 1e-6);
    EXPECT_NEAR(balance->getValue(), 1.0f, 1e-6);
    EXPECT_EQ(levels(), programmed);

    // The gain plug-in has another class id, and refuses this preset.
    auto other = makeGain();
    ASSERT_NE(other->pluginInstance, nullptr);
    const juce::File otherFile = folder.file("gain.vstpreset");
    // Saved just to read this plug-in's class id and show that it differs, which is the ground for
    // the refusal that follows.
    ASSERT_TRUE(presets::savePresetFile(*other, otherFile));
    EXPECT_NE(vst3PresetLayoutClassId(otherFile), classId);
    auto* otherGain = other->pluginInstance->getParameters()[0];
    // Set to a value of its own, so a refused file that still changed the parameter would be
    // noticed.
    otherGain->setValueNotifyingHost(0.7f);
    const auto alerts = chooseFileItem(other, presets::loadPresetFileId, file);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].second, "Unable to load the preset file programs.vstpreset.");
    EXPECT_NEAR(otherGain->getValue(), 0.7f, 1e-6);
}

// The real menu on the private display: a click on the presets button shows
// it, the keys pick the second named program, and a menu left open when its
// window closes does nothing.
TEST_F(PluginPresetsTest, ThePresetsButtonShowsTheMenuOnScreen)
{
    // The instance of this test, and the project's VST3 with programs.
    auto fake = std::make_shared<JuceProcessorWrapper>(nullptr, std::string());
    fake->pluginInstance = std::make_unique<ProgramsInstance>();
    fake->pluginFormatKind = JuceProcessorWrapper::Vst3;
    auto hosted = makePrograms();
    ASSERT_NE(hosted->pluginInstance, nullptr);

    // Pumps messages until the condition holds or 20 seconds have passed. The window and the menu
    // live on this thread, so sleeping instead would leave them no chance to react. The condition
    // is asked once more at the end and that answer is returned.
    const auto waitFor = [](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < deadline)
            enginetest::pumpMessages(20);
        return done();
    };
    // A popup menu that is up counts as the modal component, so no access to the menu object is
    // needed.
    const auto menuShowing = [] { return juce::Component::getCurrentlyModalComponent() != nullptr; };

    // Four runs: each plug-in once with a choice made in the menu and once with the window closed
    // under the open menu.
    for (const auto& plugin : {fake, hosted})
        for (const bool closeWindowFirst : {false, true})
        {
            const std::string which = plugin == fake ? "test instance" : "hosted VST3";
            auto& instance = *plugin->pluginInstance;
            auto window = showApplyWindow(plugin, nullptr, false, nullptr);
            ASSERT_NE(window, nullptr);
            auto& button = window->getTransportPanel().presetsButton;
            // The button needs a place on the screen before its coordinates mean anything, and
            // that requires the window's native peer.
            ASSERT_TRUE(waitFor([&] { return button.isShowing() && window->getPeer() != nullptr; }));
            enginetest::pumpMessages(300);
            // Screen coordinates, because the mouse is moved without naming a window.
            const auto centre = button.getScreenBounds().getCentre();
            ASSERT_TRUE(uitest::xdotool({"mousemove", std::to_string(centre.x), std::to_string(centre.y)}));
            ASSERT_TRUE(uitest::xdotool({"click", "1"}));
            ASSERT_TRUE(waitFor(menuShowing)) << "the presets menu of the " << which;
            enginetest::pumpMessages(300);
            if (!closeWindowFirst)
            {
                uitest::keepScreenshot(uitest::screenshot("root"),
                                       plugin == fake ? "pluginpresets_menu" : "pluginpresets_menu_vst3");
                // Load, save, then the sub-menu (the separator is skipped); its
                // second item is program 2.
                for (const char* key : {"Down", "Down", "Down", "Right", "Down", "Return"})
                {
                    ASSERT_TRUE(uitest::xdotool({"key", key}));
                    // Gives the menu time to take each key before the next is sent; the sub-menu
                    // has to be open before Down can move inside it.
                    enginetest::pumpMessages(150);
                }
                EXPECT_TRUE(waitFor([&] { return !menuShowing(); }));
                EXPECT_EQ(instance.getCurrentProgram(), 2) << which;
                // Closes the window after the choice, so the wait at the end of the loop can
                // succeed.
                window->process();
            }
            else
            {
                // The run before this one left program 2 selected. From 0, a program change made
                // by the orphaned menu would show.
                instance.setCurrentProgram(0);
                // Has a path ready, so if the load item still opened a panel it would be counted
                // instead of blocking the test.
                ChooserAnswer answer(folder.file("never.vstpreset").getFullPathName().toStdString());
                window->process(); // closes the window; the menu stays up
                enginetest::pumpMessages(300);
                // Down and Return would pick the load item, the first one in the menu.
                ASSERT_TRUE(uitest::xdotool({"key", "Down"}));
                ASSERT_TRUE(uitest::xdotool({"key", "Return"}));
                enginetest::pumpMessages(300);
                // Clears the menu if the keys did not close it, so the next run does not begin
                // with a modal component in place.
                juce::PopupMenu::dismissAllActiveMenus();
                EXPECT_TRUE(waitFor([&] { return !menuShowing(); }));
                EXPECT_EQ(instance.getCurrentProgram(), 0) << which;
                EXPECT_EQ(answer.shown, 0) << "no file panel for a closed window";
            }
            // The pointer becomes null once the window has been deleted. Waiting for that keeps
            // one run's window out of the next run's way.
            EXPECT_TRUE(waitFor([&] { return window == nullptr; }));
        }
}

TEST_F(PluginPresetsTest, TheMenuAnswerAfterTheWindowClosedDoesNothing)
{
    auto plugin = makeZam();
    ASSERT_NE(plugin->pluginInstance, nullptr);
    // A known starting point: the first id tried below belongs to program 2, so an answer that
    // took effect would change it.
    plugin->pluginInstance->setCurrentProgram(0);
    std::function<void(int)> choose;
    presets::presetsMenuHook = [&choose](const juce::PopupMenu&, std::function<void(int)> c) { choose = c; };
    {
        ApplyProcessorComponent window(plugin, false);
        // triggerClick posts the click as a message, so it takes the pumping on the next line,
        // with the window still alive, for the menu to come up.
        window.getTransportPanel().presetsButton.triggerClick();
        enginetest::pumpMessages(50);
    }
    presets::presetsMenuHook = nullptr;
    // Without this check the test would go on to call an empty function.
    ASSERT_TRUE(choose) << "the presets button shows the menu";
    enginetest::MenuAndAlertCatcher catcher;
    ChooserAnswer answer(folder.file("never.ttl").getFullPathName().toStdString());
    // A program, both file items and 0, which a menu reports when it is dismissed. None may touch
    // the plug-in, open a panel or raise an alert, since the window they belong to no longer
    // exists.
    for (int id : {presets::firstProgramId + 2, presets::loadPresetFileId, presets::savePresetFileId, 0})
        choose(id);
    EXPECT_EQ(plugin->pluginInstance->getCurrentProgram(), 0);
    EXPECT_EQ(answer.shown, 0);
    EXPECT_TRUE(catcher.alerts.empty());
}

TEST_F(PluginPresetsTest, Lv2PresetBundlesAreFoundByLv2HostsAndKeepApart)
{
    const juce::File home = folder.file("home");
    ASSERT_TRUE(home.createDirectory());
    // Has to come before the first instance is made, so that the presets in the user's own folder
    // stay out of the counts and the new bundles do not land there.
    testsupport::ScopedEnvironmentVariable homeGuard("HOME", home.getFullPathName().toStdString());
    const juce::File userLv2 = home.getChildFile(".lv2");
    ASSERT_TRUE(userLv2.createDirectory());

    auto plugin = makeZam();
    ASSERT_NE(plugin->pluginInstance, nullptr);
    auto& instance = *plugin->pluginInstance;

    // Two presets from two states, saved one after the other.
    const std::vector<std::string> presetNames{"Soft \"Knee\"", "Hard"};
    std::vector<std::map<std::string, double>> saved;
    for (size_t i = 0; i < presetNames.size(); ++i)
    {
        // Programs 1 and 2 with the first parameter at 0.2 and 0.7, so the two saved states
        // differ. The values are read before saving, as the reference for the later restores.
        instance.setCurrentProgram(int(i) + 1);
        auto* parameter = instance.getParameters()[0];
        parameter->setValueNotifyingHost(0.2f + 0.5f * float(i));
        saved.push_back(currentPortValues(instance, folder));
        const juce::File chosen = userLv2.getChildFile(juce::String(presetNames[i]) + ".ttl");

        enginetest::MenuAndAlertCatcher catcher;
        ChooserAnswer answer(chosen.getFullPathName().toStdString());
        ApplyProcessorComponent window(plugin, false);
        presets::choosePresetsMenuItem(window, presets::savePresetFileId);
        EXPECT_TRUE(catcher.alerts.empty());
        // For an LV2 plug-in the panel opens in the .lv2 folder below HOME, which is the temporary
        // one here.
        EXPECT_EQ(answer.initialDirectory, userLv2.getFullPathName().toStdString());
        EXPECT_EQ(answer.filters, std::vector<std::string>{"LV2 Preset File:ttl"});

        const juce::File bundle = userLv2.getChildFile(juce::String(presetNames[i]) + ".preset.lv2");
        // The manifest is what makes hosts find the preset, the second file holds its values. Both
        // must parse and must contain statements.
        for (const auto& name : {juce::String("manifest.ttl"), juce::String(presetNames[i]) + ".ttl"})
        {
            bool parsed = false;
            const auto triples = readTurtle(bundle.getChildFile(name), &parsed);
            EXPECT_TRUE(parsed) << name;
            EXPECT_FALSE(triples.empty()) << name;
        }
        EXPECT_FALSE(chosen.exists()) << "the bundle holds the preset";
    }
    // If the two states were equal, restoring the wrong preset would go unnoticed.
    ASSERT_NE(saved[0], saved[1]);

    // lv2info on LV2_PATH with the private folder lists both.
    const auto listed = lv2infoPresets(userLv2.getFullPathName().toStdString() + ":/usr/lib/lv2");
    for (const auto& name : presetNames)
        EXPECT_EQ(listed.count(name), 1u) << name;
    EXPECT_EQ(listed.size(), 5u);

    // A new instance in this host lists them at once.
    EXPECT_EQ(programItems(*makeZam()).size(), 5u);

    // A new host finds them among the programs; each restores its own values.
    juce::AudioPluginFormatManager formats;
    hosting::addPlatformFormats(formats);
    juce::KnownPluginList known;
    for (auto* format : formats.getFormats())
        if (format->getName() == hosting::lv2FormatName)
        {
            juce::OwnedArray<juce::PluginDescription> types;
            format->findAllTypesForFile(types, zamComp);
            ASSERT_FALSE(types.isEmpty());
            known.addType(*types[0]);
        }
    auto fresh = makeZam(&formats, &known);
    ASSERT_NE(fresh->pluginInstance, nullptr);
    const auto items = programItems(*fresh);
    EXPECT_EQ(items.size(), 5u);
    for (size_t i = 0; i < presetNames.size(); ++i)
    {
        // Looked up by name, because the position of the saved presets among the programs is not
        // fixed.
        int id = 0;
        for (const auto& [text, itemId] : items)
            if (text == presetNames[i])
                id = itemId;
        ASSERT_NE(id, 0) << presetNames[i];
        ApplyProcessorComponent window(fresh, false);
        presets::choosePresetsMenuItem(window, id);
        // The whole map has to match, so a port that is missing or extra fails as well as a wrong
        // value.
        EXPECT_EQ(currentPortValues(*fresh->pluginInstance, folder), saved[i]) << presetNames[i];
    }

    // Saved again from inside its bundle, the preset replaces itself there.
    fresh->pluginInstance->getParameters()[0]->setValueNotifyingHost(0.05f);
    const auto resaved = currentPortValues(*fresh->pluginInstance, folder);
    const juce::File inside = userLv2.getChildFile("Hard.preset.lv2").getChildFile("Hard.ttl");
    EXPECT_TRUE(chooseFileItem(fresh, presets::savePresetFileId, inside).empty());
    // Saving from inside the bundle must not create a second bundle within it; the count of five
    // presets below confirms that the old one was replaced.
    EXPECT_FALSE(inside.getParentDirectory().getChildFile("Hard.preset.lv2").exists());
    EXPECT_EQ(lv2infoPresets(userLv2.getFullPathName().toStdString() + ":/usr/lib/lv2").size(), 5u);
    // Selects another program first, so that the values compared afterwards have to come from the
    // file.
    fresh->pluginInstance->setCurrentProgram(0);
    EXPECT_TRUE(chooseFileItem(fresh, presets::loadPresetFileId, inside).empty());
    EXPECT_EQ(currentPortValues(*fresh->pluginInstance, folder), resaved);
    // The preset "Hard" now holds the new values, and the check at the end compares with them.
    saved[1] = resaved;

    // Loading the preset's .ttl through the load item restores it too.
    fresh->pluginInstance->setCurrentProgram(0);
    const juce::File hard = userLv2.getChildFile("Hard.preset.lv2").getChildFile("Hard.ttl");
    EXPECT_TRUE(chooseFileItem(fresh, presets::loadPresetFileId, hard).empty());
    EXPECT_EQ(currentPortValues(*fresh->pluginInstance, folder), saved[1]);
}

TEST_F(PluginPresetsTest, OtherLv2PlugInsSaveAndLoadTheirPresets)
{
    // Plug-ins other than the one used so far, so that the written presets are not tied to the
    // ports of a single plug-in.
    for (const char* uri : {enginetest::swhAmp, enginetest::lspCompressorMono})
    {
        const std::string id = enginetest::host().add(hosting::lv2FormatName, uri);
        ASSERT_FALSE(id.empty()) << uri;
        auto& h = enginetest::host();
        auto plugin = std::make_shared<JuceProcessorWrapper>(
            std::make_shared<JuceProcessorFactory>(&h.known, &h.formats), id);
        ASSERT_NE(plugin->pluginInstance, nullptr) << uri;
        EXPECT_EQ(plugin->pluginFormatKind, JuceProcessorWrapper::Lv2);
        auto* parameter = plugin->pluginInstance->getParameters()[0];
        parameter->setValueNotifyingHost(0.25f);
        const auto saved = currentPortValues(*plugin->pluginInstance, folder);
        const juce::File chosen = folder.file("Mine.ttl");
        ASSERT_TRUE(presets::savePresetFile(*plugin, chosen)) << uri;
        // The chosen Mine.ttl is not written itself: the preset lies in Mine.preset.lv2 beside it,
        // and that inner file is the one to load.
        const juce::File bundle = presets::lv2PresetBundle(chosen);
        for (const char* name : {"manifest.ttl", "Mine.ttl"})
        {
            bool parsed = false;
            EXPECT_FALSE(readTurtle(bundle.getChildFile(name), &parsed).empty()) << uri << " " << name;
            EXPECT_TRUE(parsed) << uri << " " << name;
        }
        // Moves the parameter from 0.25 to 0.75, so that a load without effect would leave
        // different port values.
        parameter->setValueNotifyingHost(0.75f);
        EXPECT_TRUE(presets::loadPresetFile(*plugin, bundle.getChildFile("Mine.ttl"))) << uri;
        EXPECT_EQ(currentPortValues(*plugin->pluginInstance, folder), saved) << uri;
        // Both plug-ins save under the same name, so the bundle of the first has to go before the
        // second takes its turn.
        EXPECT_TRUE(bundle.deleteRecursively());
    }
}

TEST_F(PluginPresetsTest, Vst3PresetFilesHaveTheSdkLayoutAndRestoreTheState)
{
    auto plugin = makeGain();
    ASSERT_NE(plugin->pluginInstance, nullptr);
    auto* gain = plugin->pluginInstance->getParameters()[0];
    gain->setValueNotifyingHost(0.3f);
    const juce::File file = folder.file("gain.vstpreset");
    EXPECT_TRUE(chooseFileItem(plugin, presets::savePresetFileId, file).empty());
    ASSERT_TRUE(file.existsAsFile());

    const std::string pythonClassId = vst3PresetLayoutClassId(file);
    ASSERT_FALSE(pythonClassId.empty());
    const juce::MemoryBlock written = readBytes(file);
    // Two readers of the same bytes, Python's and the program's own, must agree on the class id.
    EXPECT_EQ(pythonClassId, presets::vst3PresetClassId(written.getData(), written.getSize()));

    // A parameter change, then the file restores the parameter and the output.
    ASSERT_TRUE(plugin->setFormat(AudioFormat(1, 48000.0), AudioFormat(1, 48000.0)));
    const Signal32 input(1, 256, 0.5f);
    // The output with the gain at 0.3 is the reference. It is made after saving, so the file
    // cannot depend on a block having been processed.
    const Signal32 before = plugin->process(input, false);
    gain->setValueNotifyingHost(0.9f);
    EXPECT_TRUE(chooseFileItem(plugin, presets::loadPresetFileId, file).empty());
    EXPECT_NEAR(gain->getValue(), 0.3f, 1e-6);
    // The second rendering has to begin from a cleared state, or remains of the first block could
    // make the samples differ.
    plugin->reset();
    const Signal32 after = plugin->process(input, false);
    ASSERT_EQ(after.getNumOfSamples(), before.getNumOfSamples());
    for (int i = 0; i < after.getNumOfSamples(); ++i)
        ASSERT_FLOAT_EQ(after.getReadPointer(0)[i], before.getReadPointer(0)[i]) << i;
}

TEST_F(PluginPresetsTest, Vst3PresetCheckRefusesDamagedFiles)
{
    auto plugin = makeGain();
    ASSERT_NE(plugin->pluginInstance, nullptr);
    auto* gain = plugin->pluginInstance->getParameters()[0];
    gain->setValueNotifyingHost(0.3f);
    const juce::File good = folder.file("good.vstpreset");
    ASSERT_TRUE(presets::savePresetFile(*plugin, good));
    const juce::MemoryBlock bytes = readBytes(good);
    // Points into the block above, which stays unchanged for the whole test; the damaged versions
    // are made from copies.
    const auto* p = static_cast<const unsigned char*>(bytes.getData());
    const std::string id = presets::vst3PresetClassId(p, bytes.getSize());
    ASSERT_EQ(id.size(), 32u);
    EXPECT_TRUE(presets::isValidVst3Preset(p, bytes.getSize(), id));
    // The class id is hexadecimal, and its letters may be in either case.
    EXPECT_TRUE(presets::isValidVst3Preset(p, bytes.getSize(), juce::String(id).toLowerCase().toStdString()));

    // The position of the chunk list, 8 bytes starting at byte 40. The edits below use it to hit
    // particular fields of the list.
    std::uint64_t listOffset = 0;
    std::memcpy(&listOffset, p + 40, 8);
    ASSERT_LT(listOffset, bytes.getSize());

    using Edit = std::function<void(std::string&)>;
    // Each edit spoils one thing in a good file. Numbers are little-endian, so byte 47 is the top
    // byte of the list offset and listOffset + 7 that of the chunk count; 0x7f there makes them
    // huge but still positive. In the first entry the chunk offset begins 4 bytes in and the size
    // 12 bytes in, and 0x40 in byte 6 of either adds 2 to the power of 62 - 8.
    const struct
    {
        const char* what;
        Edit edit;
    } cases[] = {
        {"empty", [](std::string& d) { d.clear(); }},
        {"header only", [](std::string& d) { d.resize(presets::vst3PresetHeaderSize); }},
        {"cut inside the chunk list", [](std::string& d) { d.resize(d.size() - 3); }},
        {"cut before the chunk list", [&](std::string& d) { d.resize(size_t(listOffset)); }},
        {"wrong magic", [](std::string& d) { d[0] = 'X'; }},
        {"class id not hex", [](std::string& d) { d[10] = 'z'; }},
        {"another plug-in's class id", [](std::string& d) { d[8] = d[8] == '0' ? '1' : '0'; }},
        {"list offset past the end", [](std::string& d) { d[47] = char(0x7f); }},
        {"list offset into the header", [](std::string& d) { std::memset(&d[40], 0, 8); d[40] = 8; }},
        {"no list tag", [&](std::string& d) { d[size_t(listOffset)] = 'l'; }},
        {"huge chunk count", [&](std::string& d) { d[size_t(listOffset) + 7] = char(0x7f); }},
        {"chunk past the end", [&](std::string& d) { d[size_t(listOffset) + 8 + 4 + 8 + 6] = char(0x40); }},
        {"chunk offset past the end", [&](std::string& d) { d[size_t(listOffset) + 8 + 4 + 6] = char(0x40); }},
    };
    for (const auto& c : cases)
    {
        // A fresh copy for each case, so the damages do not add up.
        std::string damaged(static_cast<const char*>(bytes.getData()), bytes.getSize());
        c.edit(damaged);
        EXPECT_FALSE(presets::isValidVst3Preset(damaged.data(), damaged.size(), id)) << c.what;
        const juce::File file = folder.file("damaged.vstpreset");
        // The same bytes as a file through the menu: the refusal has to reach the user as an
        // alert, not just show in the checking function.
        file.replaceWithData(damaged.data(), damaged.size());
        // Differs from the 0.3 stored in the good file, so a partly applied preset would show.
        gain->setValueNotifyingHost(0.8f);
        const auto alerts = chooseFileItem(plugin, presets::loadPresetFileId, file);
        ASSERT_EQ(alerts.size(), 1u) << c.what;
        EXPECT_EQ(alerts[0].second, "Unable to load the preset file damaged.vstpreset.") << c.what;
        EXPECT_NEAR(gain->getValue(), 0.8f, 1e-6) << c.what;
    }

    // A 2 GB sparse file is refused at once, unread.
    const juce::File sparse = folder.file("sparse.vstpreset");
    {
        // The inner block closes the stream, so its bytes are on file before truncate extends it.
        std::ofstream out(sparse.getFullPathName().toStdString(), std::ios::binary);
        out.write(static_cast<const char*>(bytes.getData()), std::streamsize(bytes.getSize()));
    }
    // The file begins with a complete valid preset and grows to 2 GB without taking up that space
    // on disk. The time limit below shows that the size is looked at before the content is read.
    ASSERT_EQ(::truncate(sparse.getFullPathName().toRawUTF8(), off_t(2) << 30), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(presets::loadPresetFile(*plugin, sparse));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_NEAR(gain->getValue(), 0.8f, 1e-6);

    // Just above the limit is refused; the good file still loads.
    const juce::File large = folder.file("large.vstpreset");
    {
        std::ofstream out(large.getFullPathName().toStdString(), std::ios::binary);
        out.write(static_cast<const char*>(bytes.getData()), std::streamsize(bytes.getSize()));
    }
    // One byte above the limit, again with a valid preset in front, so the refusal comes from the
    // size.
    ASSERT_EQ(::truncate(large.getFullPathName().toRawUTF8(), off_t(presets::maximumPresetFileSize + 1)), 0);
    EXPECT_FALSE(presets::loadPresetFile(*plugin, large));
    // After all the refusals the plug-in still takes a good file and goes from 0.8 back to 0.3.
    EXPECT_TRUE(presets::loadPresetFile(*plugin, good));
    EXPECT_NEAR(gain->getValue(), 0.3f, 1e-6);
}

TEST_F(PluginPresetsTest, FailuresNameTheFileAndKeepWhatWasThere)
{
    auto lv2 = makeZam();
    auto vst3 = makeGain();
    ASSERT_NE(lv2->pluginInstance, nullptr);
    ASSERT_NE(vst3->pluginInstance, nullptr);

    const juce::File text = folder.file("x.aupreset");
    ASSERT_TRUE(text.replaceWithText("just some text\n"));
    const juce::File notAPreset = folder.file("notes.ttl");
    // Three ways for Turtle to be wrong follow: statements without a preset, a proper preset for
    // another plug-in, and broken syntax that does name ZamComp.
    ASSERT_TRUE(notAPreset.replaceWithText("@prefix a: <urn:a#> .\n<urn:x> a:b \"c\" .\n"));
    const juce::File otherPlugin = folder.file("other.ttl");
    ASSERT_TRUE(otherPlugin.replaceWithText("@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                                            "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                            "<urn:p> a pset:Preset ; lv2:appliesTo <urn:some:other> .\n"));
    const juce::File broken = folder.file("broken.ttl");
    ASSERT_TRUE(broken.replaceWithText("@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                                       "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                       "<urn:p> a pset:Preset ;; ] lv2:appliesTo <urn:zamaudio:ZamComp> .\n"));
    const juce::File fxp = folder.file("X.FXP");
    ASSERT_TRUE(fxp.replaceWithText("CcnK"));

    // Each row is one menu action that has to fail with its own message. The rows for saving name
    // files that do not exist yet, the rows for loading mostly files that do.
    const struct
    {
        const char* what;
        std::shared_ptr<JuceProcessorWrapper> plugin;
        int item;
        juce::File file;
        std::string message;
    } cases[] = {
        {"text as .aupreset (VST3)", vst3, presets::loadPresetFileId, text,
         "Unable to load the preset file x.aupreset."},
        {"text as .aupreset (LV2)", lv2, presets::loadPresetFileId, text, "Unable to load the preset file x.aupreset."},
        {"fxp in capitals", vst3, presets::loadPresetFileId, fxp, "Unable to load the preset file X.FXP."},
        {"saving fxp in capitals", vst3, presets::savePresetFileId, folder.file("Y.FXP"),
         "Unable to save the preset file Y.FXP."},
        {"saving aupreset", lv2, presets::savePresetFileId, folder.file("y.aupreset"),
         "Unable to save the preset file y.aupreset."},
        {"vstpreset from an LV2 plug-in", lv2, presets::savePresetFileId, folder.file("x.vstpreset"),
         "Unable to save the preset file x.vstpreset."},
        {"Turtle that is no preset", lv2, presets::loadPresetFileId, notAPreset,
         "Unable to load the preset file notes.ttl."},
        {"another plug-in's preset", lv2, presets::loadPresetFileId, otherPlugin,
         "Unable to load the preset file other.ttl."},
        {"broken Turtle naming the plug-in", lv2, presets::loadPresetFileId, broken,
         "Unable to load the preset file broken.ttl."},
        {"ttl into a VST3 plug-in", vst3, presets::loadPresetFileId, otherPlugin,
         "Unable to load the preset file other.ttl."},
        {"missing file", vst3, presets::loadPresetFileId, folder.file("gone.vstpreset"),
         "Unable to load the preset file gone.vstpreset."},
    };
    for (const auto& c : cases)
    {
        // Recorded before the action: a failed save must not create the file, and a failed load
        // must leave the content as it was.
        const bool existed = c.file.exists();
        const std::string old = existed ? readAll(c.file) : std::string();
        const auto alerts = chooseFileItem(c.plugin, c.item, c.file);
        ASSERT_EQ(alerts.size(), 1u) << c.what;
        EXPECT_EQ(alerts[0].first, "Sorry, an error occurred :(") << c.what;
        EXPECT_EQ(alerts[0].second, c.message) << c.what;
        EXPECT_EQ(c.file.exists(), existed) << c.what;
        if (existed)
        {
            EXPECT_EQ(readAll(c.file), old) << c.what;
        }
    }

    // A cancelled panel does nothing.
    {
        enginetest::MenuAndAlertCatcher catcher;
        // The empty path makes the hook report a cancelled panel. That is not an error, so no
        // alert may follow.
        ChooserAnswer cancel("");
        ApplyProcessorComponent window(vst3, false);
        presets::choosePresetsMenuItem(window, presets::savePresetFileId);
        EXPECT_EQ(cancel.shown, 1);
        EXPECT_EQ(cancel.title, "Save File");
        EXPECT_TRUE(catcher.alerts.empty());
    }

    // A save that fails keeps the old file; one that succeeds replaces it and
    // leaves nothing else in the folder.
    const juce::File keep = folder.file("keep").getChildFile("old.vstpreset");
    ASSERT_TRUE(keep.getParentDirectory().createDirectory());
    ASSERT_TRUE(keep.replaceWithText("old content"));
    // An LV2 plug-in cannot write a .vstpreset, so this save fails with a file already in place.
    EXPECT_FALSE(presets::savePresetFile(*lv2, keep));
    EXPECT_EQ(readAll(keep), "old content");
    EXPECT_TRUE(presets::savePresetFile(*vst3, keep));
    EXPECT_GT(readBytes(keep).getSize(), presets::vst3PresetHeaderSize);
    // Counted without hidden files and then with them, so a temporary file left under a hidden
    // name would be found as well.
    EXPECT_EQ(keep.getParentDirectory().getNumberOfChildFiles(juce::File::findFilesAndDirectories
                                                              | juce::File::ignoreHiddenFiles, "*"),
              1);
    EXPECT_EQ(keep.getParentDirectory().getNumberOfChildFiles(juce::File::findFilesAndDirectories, "*"), 1);
    // A folder standing where the file should go stays as it is.
    const juce::File folderTarget = folder.file("keep").getChildFile("dir.vstpreset");
    ASSERT_TRUE(folderTarget.createDirectory());
    EXPECT_FALSE(presets::savePresetFile(*vst3, folderTarget));
    EXPECT_TRUE(folderTarget.isDirectory());
}
} // namespace
