// Settings manager: preset folders and numbering, preset XML written and read
// (judged by xmllint and an independent Python decoder), hostile presets,
// A/B settings and settings undo.

#include "core/tests/support/ExternalTools.h"
#include "core/tests/support/ScopedGuards.h"
#include "core/tests/support/TemporaryFolder.h"
#include "core/tests/support/TestProcessors.h"
#include "ui/tests/support/GuiTestSupport.h"
#include "ui/tests/support/PanelTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>

using namespace velk;
using velk::testsupport::CustomDataProcessor;
using velk::testsupport::SparseProcessor;
using velk::uitest::Bound;

namespace
{
using EchoWide = uitest::EchoWideOf<SparseProcessor>;

// A SparseProcessor whose sixteen identifier bytes all differ, so the identifier text of an
// exported preset shows which bytes were reordered. A repeated byte would let a wrong order pass.
class ByteIdProcessor : public SparseProcessor
{
public:
    UUID getUniqueIdentifier() const override
    {
        return UUID::fromBytes({ 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd,
                                 0xee, 0xff });
    }
};

// Each test gets its own user folder.
class Presets : public ::testing::Test
{
protected:
    // Declared before config, whose initialiser asks it for a path. Members are destroyed in
    // reverse, so the environment variable's guard ends while the folder object still exists.
    testsupport::TemporaryFolder folder { "velk-presets" };
    // Set before the test body builds a processor, because the user preset folder is looked up
    // beneath this path.
    testsupport::ScopedEnvironmentVariable config { "XDG_CONFIG_HOME", folder.file("config") };
};

// Reads in binary mode so that CR LF pairs reach the line-ending checks unaltered. A file that
// cannot be opened gives an empty string, not an error.
std::string readAll(const juce::File& f)
{
    std::ifstream in(f.getFullPathName().toStdString(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates the parent first, so a nested name such as Sub/Deep/e.xml can be passed directly.
// ASSERT_TRUE returns from this helper alone: a failed write marks the test as failed, but its
// body runs on.
void writeText(const juce::File& f, const juce::String& text)
{
    f.getParentDirectory().createDirectory();
    ASSERT_TRUE(f.replaceWithText(text, false, false, "\r\n"));
}

// Takes the second number of statm, the resident page count, and scales it by a page size of 4096:
// 1000 pages give 4096000 bytes. Two readings are meant to be subtracted, so memory that was
// resident before the test cancels out.
long residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * 4096;
}

// Builds a preset that mentions parameter 0 and nothing else, which lets callers see what a load
// does to the parameters it leaves out. The attribute text is pasted in unescaped, so it must
// already be valid XML; an empty string means no identifier at all.
juce::String presetWithId(const juce::String& idAttribute, float amount)
{
    return "<Preset><ParameterSettings " + idAttribute + "><Parameter id=\"0\" value=\"" + juce::String(amount) +
           "\"/></ParameterSettings><CustomData/></Preset>";
}
} // namespace

TEST_F(Presets, TreeNumbersFactoryThenUserPresetsAndSkipsDeepFolders)
{
    Bound<SparseProcessor> p;
    const juce::File factory(folder.file("factory"));
    // The names mix letter case, extensions and depth: x.XML counts as a preset, x.txt does not,
    // and a file two folders down is left out.
    for (const char* name : { "b.xml", "A.xml", "x.XML", "x.txt", "Sub/c.xml", "Sub/Deep/e.xml" })
        writeText(factory.getChildFile(name), presetWithId("", 1.0f));
    writeText(p.getUserPresetDirectory().getChildFile("d.xml"), presetWithId("", 2.0f));
    p.setFactoryPresetDirectory(factory);

    // Number 0 is Reset. Files directly in the factory folder follow, sorted without regard to
    // case, then those of its subfolder, then the user's: A 1, b 2, x 3, c 4, d 5.
    const std::vector<juce::String> names = { "Reset", "A", "b", "x", "c", "d" };
    ASSERT_EQ(p.getNumOfPresets(), int(names.size()));
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(p.getPresetName(int(i)), names[i]) << i;

    const auto root = p.getPresetTree();
    ASSERT_EQ(root.getNumChildren(), 2);
    const auto factoryNode = root.getChild(0);
    std::vector<juce::String> children;
    for (int i = 0; i < factoryNode.getNumChildren(); ++i)
        children.push_back(factoryNode.getChild(i).getProperty("Name").toString());
    // The tree's order differs from the numbering: the subfolder comes first although its preset
    // has number 4, and Reset comes last although its Index is 0. Code that uses the tree must
    // therefore read Index and not count nodes.
    EXPECT_EQ(children, (std::vector<juce::String> { "Sub", "A", "b", "x", "Reset" }));
    EXPECT_EQ(int(factoryNode.getChild(4).getProperty("Index")), 0);
    EXPECT_EQ(root.getChild(1).getChild(0).getProperty("Name").toString(), "d");

    // choosing one loads it and names the settings after it; next and previous wrap over Reset
    p.setCurrentPresetIndex(5);
    // The user preset d was written with 2, while the factory presets hold 1, so this value proves
    // which file was loaded.
    EXPECT_FLOAT_EQ(p.getParameterValue(0), 2.0f);
    EXPECT_EQ(p.getCurrentPresetName(), "d");
    p.selectNextPreset();
    EXPECT_EQ(p.getCurrentPresetIndex(), 0);
    // Stepping past the last number, 5, lands on Reset, which puts the parameter back to its
    // default of 50.
    EXPECT_FLOAT_EQ(p.getParameterValue(0), 50.0f);
    p.selectPreviousPreset();
    EXPECT_EQ(p.getCurrentPresetIndex(), 5);

    std::vector<std::pair<juce::String, juce::String>> found;
    // An upper-case query finds the lower-case name, so matching ignores case.
    p.searchForPresets("X", found);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].first, "x");
    // An empty query matches every preset. The same vector is passed again with one entry still in
    // it, and the size of 6 rather than 7 shows that the search replaces old results.
    p.searchForPresets("", found);
    EXPECT_EQ(found.size(), names.size());
    // Reset is not backed by a file, so its entry carries this marker as its second value.
    EXPECT_EQ(found[0].second, "#RESET#");
}

TEST_F(Presets, FolderNamesAndTheFactoryFolderOfProgramsAndPlugIns)
{
    Bound<EchoWide> echo;
    EXPECT_EQ(echo.getUserPresetDirectory().getFullPathName(),
              juce::String(folder.file("config")) + "/Velk Digital/Echo  Wide/Presets");
    // The test never creates this folder itself; it has to exist by the time a processor hands out
    // its path.
    EXPECT_TRUE(echo.getUserPresetDirectory().isDirectory());

    const juce::File root(folder.file("tree"));
    const juce::File vst3 = root.getChildFile("Echo.vst3/Contents/x86_64-linux/Echo.so");
    const juce::File program = root.getChildFile("usr/bin/tessiva");
    // Both preset folders are created before the lookups, since the answer depends on which
    // folders exist. The binaries themselves are never created: their paths are enough.
    root.getChildFile("Echo.vst3/Contents/Resources/Presets/Echo  Wide/Presets").createDirectory();
    root.getChildFile("usr/share/Tessiva/Presets").createDirectory();
    // The search goes from the binary's folder up to Contents and down into Resources/Presets,
    // where the effect has a folder of its own.
    EXPECT_EQ(ProcessorSettingsManager::factoryPresetDirectoryFor(vst3, "Echo  Wide"),
              root.getChildFile("Echo.vst3/Contents/Resources/Presets/Echo  Wide/Presets"));
    // without the effect's own folder: the presets folder itself
    EXPECT_EQ(ProcessorSettingsManager::factoryPresetDirectoryFor(program, "Echo  Wide"),
              root.getChildFile("usr/share/Tessiva/Presets"));
}

TEST_F(Presets, UserFolderThatCannotBeCreatedLeavesItsNodeEmpty)
{
    // A plain file takes the path that XDG_CONFIG_HOME names, so no directory can be made beneath
    // it. It must be written before the processor is built, or the folder could be created first.
    const juce::File blocker(folder.file("config"));
    blocker.replaceWithText("a file where the folder should be");
    Bound<SparseProcessor> p;
    EXPECT_FALSE(p.getUserPresetDirectory().isDirectory());
    EXPECT_EQ(p.getPresetTree().getChild(1).getNumChildren(), 0);
    // Reset remains available with no user folder and no factory folder set, so the count does not
    // fall to 0.
    EXPECT_EQ(p.getNumOfPresets(), 1);
}

TEST_F(Presets, ExportedFileIsWellFormedWithCrLfAndOrderedAttributes)
{
    VELK_NEED_TOOLS("xmllint");
    Bound<ByteIdProcessor> p;
    p.setParameterValue(0, 12.5f);
    const juce::File file(folder.file("out/Bright.xml"));
    file.getParentDirectory().createDirectory();
    // The target folder is created beforehand. A successful export also renames the current
    // settings after the file, without its extension, as the next check shows.
    ASSERT_TRUE(p.exportToPresetFile(file, false));
    EXPECT_EQ(p.getCurrentPresetName(), "Bright");

    const std::string text = readAll(file);
    // Searching backwards from position 0 can match at the very start and nowhere else, which
    // makes this a prefix test.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n", 0), 0u);
    // The first line feed must come straight after a carriage return. The equal counts below
    // extend the check to later lines, where a bare line feed would upset the balance.
    EXPECT_EQ(text.find("\n", 0), text.find("\r\n", 0) + 1);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), std::count(text.begin(), text.end(), '\r'));
    // The first four bytes appear reversed, 00 11 22 33 becoming 33221100, as do the next two
    // pairs, 5544 and 7766. The last eight keep their order and have no dash between them.
    EXPECT_NE(text.find("processor-id=\"33221100-5544-7766-8899aabbccddeeff\""), std::string::npos);
    EXPECT_EQ(text.find("preset-name"), std::string::npos);
    // the empty slot 1 is not written
    EXPECT_TRUE(std::regex_search(text, std::regex("<Parameter id=\"0\" unit=\"%\" value=\"12.5\" name=\"Amount\"/>")));
    // Both 1 and 1.0 are accepted as spellings of the whole number; the attribute order is fixed.
    EXPECT_TRUE(std::regex_search(text, std::regex("<Parameter id=\"2\" unit=\"\" value=\"1(\\.0)?\" name=\"Mode\"/>")));
    EXPECT_EQ(text.find("id=\"1\""), std::string::npos);
    // xmllint exits with 0 for well-formed input, and --noout keeps it from printing the document.
    EXPECT_EQ(uitest::run({ "xmllint", "--noout", file.getFullPathName().toStdString() }), 0);

    // Importing leaves the working folder alone (a host's, in a plug-in).
    const juce::File elsewhere(folder.file("elsewhere"));
    ASSERT_TRUE(elsewhere.createDirectory());
    testsupport::ScopedWorkingDirectory cwd(elsewhere.getFullPathName().toStdString());
    // A second processor starts from the defaults, so the 12.5 checked below can come from nowhere
    // but the file. The file holds no preset-name attribute, which leaves the file name as the
    // source of Bright.
    Bound<ByteIdProcessor> other;
    other.importFromPresetFile(file, {}, true);
    EXPECT_FLOAT_EQ(other.getParameterValue(0), 12.5f);
    EXPECT_EQ(other.getCurrentPresetName(), "Bright");
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(elsewhere.getFullPathName().toStdString()));
}

TEST_F(Presets, CustomDataMatchesAnIndependentDecoderAndComesBackExactly)
{
    VELK_NEED_TOOLS("/usr/bin/python3");
    Bound<CustomDataProcessor> p;
    // Covers each byte value once, in falling order. With the extra byte there are 257, or 85
    // groups of three and two left over, so the last group of the encoding is a partial one.
    for (int i = 0; i < 256; ++i)
        p.blob.push_back(uint8_t(255 - i));
    p.blob.push_back(7); // not a multiple of three
    p.curve = audio::Signal32(1, 3, 0.25f);
    const juce::File file(folder.file("custom.xml"));
    ASSERT_TRUE(p.exportToPresetFile(file, true));

    // The decoder takes the byte count from before the first dot, then six bits from each
    // character, lowest bits first. It splits once because the dot is also the digit zero of the
    // alphabet. For 257 bytes, 343 characters carry 2058 bits, and stopping at the count drops the
    // two spare ones.
    const juce::File script(folder.file("decode.py"));
    script.replaceWithText(R"py(import re, sys
text = open(sys.argv[1], encoding='utf-8').read()
m = re.search(r'<Blob binaryData="([^"]*)"', text)
count, data = m.group(1).split('.', 1)
table = '.ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+'
bits = 0
nbits = 0
out = bytearray()
for ch in data:
    bits |= table.index(ch) << nbits
    nbits += 6
while len(out) < int(count):
    out.append(bits & 0xff)
    bits >>= 8
print(out.hex())
)py");
    std::string output;
    ASSERT_EQ(uitest::run({ "/usr/bin/python3", script.getFullPathName().toStdString(),
                            file.getFullPathName().toStdString() },
                          &output),
              0);
    // Group size 0 leaves out the spaces JUCE would put between bytes, and the line feed is the
    // one Python's print adds.
    EXPECT_EQ(output, juce::String::toHexString(p.blob.data(), int(p.blob.size()), 0).toStdString() + "\n");

    // Keeps a copy, then empties both members, so the comparison after the import cannot succeed
    // on data that was still there.
    const auto blob = p.blob;
    p.blob.clear();
    p.curve = audio::Signal32();
    p.importFromPresetFile(file, {}, false);
    EXPECT_EQ(p.blob, blob);
    ASSERT_EQ(p.curve.getNumOfSamples(), 3);
    EXPECT_EQ(p.curve.getReadPointer(0)[2], 0.25f);
}

TEST_F(Presets, HostilePresetsAreRefusedWithoutChangingTheSettings)
{
    Bound<SparseProcessor> p;
    const juce::String own = ProcessorSettingsManager::identifierToText(SparseProcessor::uuid);
    struct Case
    {
        const char* what;
        juce::String text;
        bool accepted;
    };
    // Groups the inputs by outcome. A missing or empty identifier is accepted, and so is one under
    // a differently spelled attribute name, as it counts as missing. One that is present must be
    // readable and belong to this processor, whatever the case of its digits.
    const Case cases[] = {
        { "upper-case identifier", presetWithId("processor-id=\"" + own.toUpperCase() + "\"", 10.0f), true },
        { "identifier missing", presetWithId("", 11.0f), true },
        { "identifier empty", presetWithId("processor-id=\"\"", 12.0f), true },
        { "identifier spelled in another case is not seen", presetWithId("PROCESSOR-ID=\"00\"", 13.0f), true },
        { "foreign identifier",
          presetWithId("processor-id=\"" +
                           ProcessorSettingsManager::identifierToText(CustomDataProcessor::uuid) + "\"",
                       14.0f),
          false },
        { "unreadable identifier", presetWithId("processor-id=\"zz\"", 15.0f), false },
        { "short identifier", presetWithId("processor-id=\"0123\"", 16.0f), false },
        { "no parameter settings", "<Preset><Other/></Preset>", false },
        { "not XML", "Amount = 3", false },
        { "processing instruction inside", "<S><?x?>text</S>", false },
    };
    for (const Case& c : cases)
    {
        // These starting values differ from those in the presets and from the defaults, so both an
        // unwanted change and a missing one show up. They are set again for each case because an
        // accepted preset alters them.
        p.setParameterValue(0, 42.0f);
        p.setParameterValue(2, 2.0f);
        p.setCurrentPresetName("Mine");
        // Loading runs on another thread so that a parser stuck in a loop is reported by name. The
        // lambda captures by reference; the future from std::async waits for its thread when
        // destroyed, so c and p outlive the call.
        auto result = std::async(std::launch::async, [&] { return p.loadPresetText(c.text); });
        // Has to come before get(), which would wait without a limit.
        ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready) << c.what;
        EXPECT_EQ(result.get(), c.accepted) << c.what;
        if (c.accepted)
        {
            EXPECT_NE(p.getParameterValue(0), 42.0f) << c.what;
            EXPECT_EQ(p.getParameterValue(2), 1.0f) << c.what << ": unmentioned goes back to the default";
        }
        else
        {
            // A refusal must be decided before the parameters are reset, otherwise parameter 2
            // would already be back at 1.
            EXPECT_EQ(p.getParameterValue(0), 42.0f) << c.what;
            EXPECT_EQ(p.getParameterValue(2), 2.0f) << c.what;
            EXPECT_EQ(p.getCurrentPresetName(), "Mine") << c.what;
        }
    }
}

TEST_F(Presets, BinaryDataCountsAreCheckedBeforeAllocating)
{
    Bound<CustomDataProcessor> p;
    const long before = residentBytes();
    // In order: a negative count, one far beyond what two characters hold, one too large for 64
    // bits, no data, no count, and a count just too high. Five characters carry 30 bits, enough
    // for three whole bytes but not for four.
    for (const char* data : { "-1.AA", "2000000000.AA", "99999999999999999999.AA", "3.", ".AAA", "4.AAAAA" })
    {
        juce::MemoryBlock block;
        EXPECT_FALSE(ProcessorSettingsManager::decodeBinaryData(data, block)) << data;
        EXPECT_EQ(block.getSize(), 0u) << data;
        const juce::String text = "<Preset><ParameterSettings/><CustomData><Blob binaryData=\"" +
                                  juce::String(data) + "\"/></CustomData></Preset>";
        // Unreadable custom data does not make the preset fail: the load succeeds and the blob
        // stays empty.
        EXPECT_NO_THROW(EXPECT_TRUE(p.loadPresetText(text))) << data;
        EXPECT_TRUE(p.blob.empty()) << data;
    }
    // Trusting the count of 2000000000 and filling that much memory would exceed this limit of 50
    // MiB many times over.
    EXPECT_LT(residentBytes() - before, 50l * 1024 * 1024);
    juce::MemoryBlock ok;
    // A valid encoding must still pass the checks: three bytes are 24 bits, which fill four
    // characters exactly.
    EXPECT_TRUE(ProcessorSettingsManager::decodeBinaryData(juce::MemoryBlock("abc", 3).toBase64Encoding(), ok));
    EXPECT_EQ(ok.toString(), "abc");
}

TEST_F(Presets, IdentifierTextRoundTrips)
{
    // The zero byte checks that leading zeros are kept: the pair 07 00 is reversed and must read
    // 0007, not 7.
    const UUID low = UUID::fromBytes({ 1, 2, 3, 4, 5, 6, 0x07, 0x00, 9, 10, 11, 12, 13, 14, 15, 16 });
    const juce::String text = ProcessorSettingsManager::identifierToText(low);
    EXPECT_EQ(text, "04030201-0605-0007-090a0b0c0d0e0f10");
    UUID back;
    ASSERT_TRUE(ProcessorSettingsManager::identifierFromText(text, back));
    EXPECT_EQ(back, low);
    // The length is right and just the last two characters are not hexadecimal, so the digits are
    // checked as well as the length.
    EXPECT_FALSE(ProcessorSettingsManager::identifierFromText("04030201-0605-0007-090a0b0c0d0e0fXX", back));
}

TEST_F(Presets, ElementsForMissingOrNegativeIdsAndIgnoredParametersChangeNothing)
{
    Bound<SparseProcessor> p;
    p.setParameterValue(2, 0.0f);
    p.setPresetParametersToIgnore({ 2 });
    // The lower-case element name and the arbitrary root name are both accepted. Ids 1 and -3 lead
    // to no parameter, the first being an empty slot, and must be skipped without failing the
    // load.
    ASSERT_TRUE(p.loadPresetText("<x><parametersettings><Parameter id=\"0\"/><Parameter id=\"1\" value=\"5\"/>"
                                 "<Parameter id=\"-3\" value=\"5\"/><Parameter id=\"2\" value=\"2\"/>"
                                 "<Other id=\"0\"/></parametersettings></x>"));
    EXPECT_EQ(p.getParameterValue(0), 0.0f); // an element without a value sets 0
    EXPECT_EQ(p.getParameterValue(2), 0.0f); // ignored: kept through the reset too
}

TEST_F(Presets, SettingsUndoAndRedoWalkTheStates)
{
    Bound<SparseProcessor> p;
    // Each value is stored before the next is set, leaving 10 and 20 stored and 30 as the live
    // state, which was never stored explicitly.
    p.setParameterValue(0, 10.0f);
    p.storeUndoState();
    p.setParameterValue(0, 20.0f);
    p.storeUndoState();
    p.setParameterValue(0, 30.0f);
    // Undo has to keep the live 30 for redo, or the two redo calls further down could not return
    // to it.
    p.undo();
    EXPECT_EQ(p.getParameterValue(0), 20.0f);
    p.undo();
    EXPECT_EQ(p.getParameterValue(0), 10.0f);
    p.undo(); // nothing left
    EXPECT_EQ(p.getParameterValue(0), 10.0f);
    p.redo();
    p.redo();
    EXPECT_EQ(p.getParameterValue(0), 30.0f);
    // Goes back to 20 and leaves one state to redo, so the zero checked below is the work of
    // storeUndoState.
    p.undo();
    p.storeUndoState(); // a new change forgets what was undone
    EXPECT_EQ(p.getNumRedoStates(), 0u);

    // Fifteen bytes are one fewer than an identifier has. setState must leave the parameter at the
    // 20 reached by the last undo.
    auto tooShort = std::make_shared<files::MemoryStream>();
    tooShort->write("0123456789abcde", 15);
    p.setState(tooShort);
    EXPECT_EQ(p.getParameterValue(0), 20.0f);
}

TEST_F(Presets, AlternateSettingsSwapWithTheirNames)
{
    Bound<CustomDataProcessor> p;
    p.switchToAlternateSettings(); // B was written before Reset named the settings
    EXPECT_EQ(p.getCurrentPresetName(), "");
    p.switchToAlternateSettings();
    EXPECT_EQ(p.getCurrentPresetName(), "Reset");

    p.setParameterValue(0, 0.25f);
    p.blob = { 1, 2, 3 };
    p.setCurrentPresetName("First");
    p.switchToAlternateSettings();
    // B still holds the defaults, 0.5 and an empty blob, so the edits made in A did not leak into
    // it.
    EXPECT_EQ(p.getParameterValue(0), 0.5f);
    EXPECT_TRUE(p.blob.empty());
    p.setParameterValue(0, 0.75f);
    p.switchToAlternateSettings();
    EXPECT_EQ(p.getParameterValue(0), 0.25f);
    EXPECT_EQ(p.blob, (std::vector<uint8_t> { 1, 2, 3 }));
    EXPECT_EQ(p.getCurrentPresetName(), "First");
    // Overwrites the 0.75 that B held. Without the copy, the switch below would bring that value
    // back instead of 0.25.
    p.copyToAlternate();
    p.switchToAlternateSettings();
    EXPECT_EQ(p.getParameterValue(0), 0.25f);
}
