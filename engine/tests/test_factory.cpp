/*
 * Checks that the engine's processor factory and its identifier table agree with a second,
 * hand-kept copy of the stored identifiers, and that processors survive being created, saved,
 * loaded, duplicated and applied. The first tests walk both tables side by side; the later ones
 * use a fixture that gives each test its own factory. Chains carry the state tests: their members
 * are written to a memory stream and rebuilt through the factory the chain is linked to, so that
 * link must be set before a load. A small halving processor and a wrapping factory make the effect
 * of an applied chain measurable in the samples. Tests that depend on translation install a
 * marking translator for their own scope only.
 */
#include "core/Localization.h"
#include "core/audio/CompositeAudioProcessor.h"
#include "core/files/MemoryStream.h"
#include "core/Range.h"
#include "document/ApplyProcessorTask.h"
#include "document/tests/support/ClipTestSupport.h"
#include "engine/HostedPluginProcessor.h"
#include "engine/ProcessorFactory.h"
#include "engine/ProcessorIdentifiers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

using namespace velk;
using namespace velk::audio;

namespace
{
// The identifier table as stored files know it: row, class, display name,
// text form and the 16 stored bytes. Kept apart from the code's table so that
// a changed value in either shows.
struct ExpectedRow
{
    // One-based number by which the row sets below refer to a row; it is also compared with the
    // number the code's table holds.
    int row;
    // Class name without its namespace; the table test puts "velk::audio::" in front before
    // comparing.
    const char* className;
    const char* displayName;
    const char* text;
    // 32 uppercase hex digits without separators. The case matters, because the comparison is made
    // on text.
    const char* storedBytes;
};

// Order matters: entry i is compared with entry i of the code's table. The stored bytes are the
// text form with its first three fields byte-reversed and the last eight bytes left in place. Row
// 1 shows it: 60E4A2DE becomes DEA2E460, 8906 becomes 0689, 47B3 becomes B347, and
// B8D6047D6043B9DD stays as it is. Display names need not follow class names, as rows 24, 25, 34
// and 47 show.
const ExpectedRow expectedRows[] = {
    {1, "TimeStretchProcessor", "Time Stretch", "60E4A2DE-8906-47B3-B8D6-047D6043B9DD", "DEA2E4600689B347B8D6047D6043B9DD"},
    {2, "VavivavuProcessor", "Vavivavu", "0922739A-7B01-4447-92E4-6B77066E79B7", "9A732209017B474492E46B77066E79B7"},
    {3, "LimitProcessor", "Limit", "328E1182-BA46-447D-8EBE-2C5F209AAEE6", "82118E3246BA7D448EBE2C5F209AAEE6"},
    {4, "DynamicsProcessor", "Dynamics", "A1E5BAFE-B0EE-4AC0-9405-09BFFF86AB90", "FEBAE5A1EEB0C04A940509BFFF86AB90"},
    {5, "TierloProcessor", "Tierlo", "6501CE9B-0E7E-49C4-867A-BE2C5AC32E37", "9BCE01657E0EC449867ABE2C5AC32E37"},
    {6, "HarmonizeProcessor", "Harmonize", "BE2597D0-3B33-425A-8C8B-9701119197BE", "D09725BE333B5A428C8B9701119197BE"},
    {7, "EchoProcessor", "Echo", "5D628F9F-F20B-4764-AAAD-E791BD7423D6", "9F8F625D0BF26447AAADE791BD7423D6"},
    {8, "ModulateProcessor", "Modulate", "AB385C2D-42A3-430C-8B31-0C953C12F418", "2D5C38ABA3420C438B310C953C12F418"},
    {9, "ChannelMixerProcessor", "Channel Mixer", "DC7A3AC0-C897-4907-9568-132C837C3CD8", "C03A7ADC97C807499568132C837C3CD8"},
    {10, "VolumeProcessor", "Volume", "3F655837-8858-43C3-A465-C1218B886B5D", "3758653F5888C343A465C1218B886B5D"},
    {11, "VolumeCurveProcessor", "Volume Curve", "DDE708A9-9570-4D22-87A0-C6411B904032", "A908E7DD7095224D87A0C6411B904032"},
    {12, "FadeProcessor", "Fade", "68852215-191B-4DAD-B1F2-889F56039401", "152285681B19AD4DB1F2889F56039401"},
    {13, "NormalizeProcessor", "Normalize", "1F82D634-49FF-4FBF-9BA1-D5DABA4F4E99", "34D6821FFF49BF4F9BA1D5DABA4F4E99"},
    {14, "SignalGeneratorProcessor", "Signal Generator", "673B9F98-C796-4425-86B7-969CC11D0821", "989F3B6796C7254486B7969CC11D0821"},
    {15, "DitherProcessor", "Dither", "DFD9F56B-2195-4476-9001-832CFD7BD2F8", "6BF5D9DF952176449001832CFD7BD2F8"},
    {16, "TransposeProcessor", "Transpose", "A624C278-EA4C-469E-B192-910282D2CCED", "78C224A64CEA9E46B192910282D2CCED"},
    {17, "RemoveOffset", "Remove DC Offset", "4458BFC4-8A6D-4298-A69D-EE40EB35DCAA", "C4BF58446D8A9842A69DEE40EB35DCAA"},
    {18, "SpindraProcessor", "Spindra", "BAFA8637-3E8E-4C79-A5A6-2DC3D2D9EEE8", "3786FABA8E3E794CA5A62DC3D2D9EEE8"},
    {19, "DoderedoProcessor", "Doderedo", "8ABE7F99-1772-45C5-A626-4E90F27C6AC2", "997FBE8A7217C545A6264E90F27C6AC2"},
    {20, "TaskelProcessor", "Taskel 2", "A5E90E59-A02F-493B-9528-CDD1522CCE22", "590EE9A52FA03B499528CDD1522CCE22"},
    {21, "BrevinProcessor", "Brevin 2", "B51ABC6B-8E03-4421-B935-6B4E7CA1A2C5", "6BBC1AB5038E2144B9356B4E7CA1A2C5"},
    {22, "MolvarProcessor", "Molvar 2", "16B74E81-71D1-498D-A07C-E42C8DE05702", "814EB716D1718D49A07CE42C8DE05702"},
    {23, "PlurivoProcessor", "Plurivo", "4E700D22-2228-41EB-AAD0-16886AF6025C", "220D704E2822EB41AAD016886AF6025C"},
    {24, "EqualizeProcessor", "Tenorra", "608FC51B-3A3C-4AEF-B4A3-351EA9C368EE", "1BC58F603C3AEF4AB4A3351EA9C368EE"},
    {25, "HalvaneProcessor", "Ravozaz 2", "F7B6DC38-01F9-4CF9-90D4-3E47B3913E80", "38DCB6F7F901F94C90D43E47B3913E80"},
    {26, "QuorinProcessor", "Quorin 2", "8B8D5D1C-1A5F-4F4B-BB16-E597FB8901FD", "1C5D8D8B5F1A4B4FBB16E597FB8901FD"},
    {27, "RodezivuRuvavProcessor", "Rodezivu Ruvav", "CCE74AF8-71DA-41CA-8008-CD3EF906510D", "F84AE7CCDA71CA418008CD3EF906510D"},
    {28, "ReverbProcessor", "Reverb", "C296CE0F-E228-4A79-8D5A-3AD552D7D99B", "0FCE96C228E2794A8D5A3AD552D7D99B"},
    {29, "QuorinLightProcessor", "Quorin Light", "E520F0F9-7495-46CA-BE92-8738CBBEE030", "F9F020E59574CA46BE928738CBBEE030"},
    {30, "LustrenProcessor", "Lustren", "B7087762-C227-43CD-B63F-94AEB894A85A", "627708B727C2CD43B63F94AEB894A85A"},
    {31, "MorrinProcessor", "Morrin 3", "C5DBFFBC-B8EF-47D3-96C3-4B26B65D9895", "BCFFDBC5EFB8D34796C34B26B65D9895"},
    {32, "ReferenceCancellerProcessor", "Reference Canceller", "286C2565-051D-4F7E-8B0D-7DABA1D796CB", "65256C281D057E4F8B0D7DABA1D796CB"},
    {33, "RemixProcessor", "Remix", "1F509287-6259-4389-AEA4-0E4FF2F3F216", "8792501F59628943AEA40E4FF2F3F216"},
    {34, "ExtractProcessor", "Parvex", "5AD6A4A2-D127-4E82-AD17-8B6DC2ABE3C6", "A2A4D65A27D1824EAD178B6DC2ABE3C6"},
    {35, "FendraProcessor", "Fendra:Dialogue", "0D1F25D4-3413-4875-BA63-76D959193569", "D4251F0D13347548BA6376D959193569"},
    {36, "CaspelProcessor", "Caspel:Dialogue", "09773D94-E25A-40D9-BD99-E071B0DD953A", "943D77095AE2D940BD99E071B0DD953A"},
    {37, "ZandorProcessor", "Zandor:Dialogue", "1902297C-254F-4512-B996-98EE0BEFCA35", "7C2902194F251245B99698EE0BEFCA35"},
    {38, "PlodraProcessor", "Plodra:Dialogue", "A21F9F14-4866-4D5A-93D3-AC0778C08FFC", "149F1FA266485A4D93D3AC0778C08FFC"},
    {39, "TaskelDialogueProcessor", "Taskel:Dialogue", "7FB8776A-102C-428D-A523-F1C22304E9AF", "6A77B87F2C108D42A523F1C22304E9AF"},
    {40, "PettroProcessor", "Pettro", "676F3369-A9DC-406A-B060-C4C903E882A5", "69336F67DCA96A40B060C4C903E882A5"},
    {41, "RotatePhaseProcessor", "Rotate Phase", "A39085D7-C693-4AA1-B6E9-85B3E558F658", "D78590A393C6A14AB6E985B3E558F658"},
    {42, "InvertProcessor", "Invert", "9D5693C2-1E68-496C-A925-6266E23A3429", "C293569D681E6C49A9256266E23A3429"},
    {43, "SibrelProcessor", "Sibrel:Dialogue", "4B9DD36C-2D65-4C12-A695-52579360CBFC", "6CD39D4B652D124CA69552579360CBFC"},
    {44, "PitchCorrectProcessor", "Correct Pitch", "E902EC4F-5342-46FA-9FA1-CA71F574A4CF", "4FEC02E94253FA469FA1CA71F574A4CF"},
    {45, "RecoverProcessor", "Recover", "E1B60937-41EA-4009-8E6B-365005C5423E", "3709B6E1EA4109408E6B365005C5423E"},
    {46, "NadrelProcessor", "Nadrel", "33233D0C-0F85-490A-90F4-4190759EB74C", "0C3D2333850F0A4990F44190759EB74C"},
    {47, "MatchProcessor", "Room Fingerprint", "E2F9FB51-F585-4ABE-8B59-673AEE8B012C", "51FBF9E285F5BE4A8B59673AEE8B012C"},
    {48, "CompositeAudioProcessor", "Processing Chain", "15640E1D-804B-40B1-84C2-C90EC69DEAC9", "1D0E64154B80B14084C2C90EC69DEAC9"},
    {49, "JuceProcessorWrapper", "Unavailable Plug-in", "7FFF0CC9-8FF7-4C10-95F9-047957944664", "C90CFF7FF78F104C95F9047957944664"},
};

// Rows whose names pass through the translator.
const std::set<int> translatedRows = {4, 10, 17, 41, 42, 49};

// Rows whose creators give nothing in the engine alone: processors not built
// yet, and those registered by the effect libraries above it (rows 3 to 5,
// the limiter, compressor and multiband compressor; row 10, the volume
// effect). A build that adds a processor here removes its row.
const std::set<int> rowsNotBuilt = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                    18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32,
                                    33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47};

// Gives the form used by the storedBytes column, two digits a byte in array order.
std::string hexOf(const std::array<uint8_t, 16>& bytes)
{
    std::string text;
    // Two digits and the terminating zero that snprintf writes.
    char digits[3];
    for (uint8_t b : bytes)
    {
        // The width of two keeps leading zeros, so a byte of 9 gives "09". Without it the text
        // would be shorter and later bytes would shift.
        std::snprintf(digits, sizeof digits, "%02X", b);
        text += digits;
    }
    return text;
}

// Inverse of hexOf. Expects at least 32 hex digits: stoul throws where a pair has no digit to
// read, and substr throws once the position lies past the end.
std::array<uint8_t, 16> bytesOf(const std::string& hex)
{
    std::array<uint8_t, 16> bytes {};
    // Byte i comes from the characters at 2i and 2i + 1, so "DEA2..." gives 0xDE for byte 0 and
    // 0xA2 for byte 1.
    for (size_t i = 0; i < 16; ++i)
        bytes[i] = uint8_t(std::stoul(hex.substr(i * 2, 2), nullptr, 16));
    return bytes;
}

std::string marked(const std::string& text)
{
    std::string result(1, '<');
    result.append(text);
    result.push_back('>');
    return result;
}

// Marks translated texts so that tests see which names went through it.
class ScopedMarkingTranslator
{
public:
    // The translator is set for the whole program and not for this object, so a test must hold the
    // object in a named variable; a temporary would remove the translator again at the end of its
    // statement.
    ScopedMarkingTranslator()
    {
        localization::initTranslation([](const std::string& text) { return marked(text); });
    }
    // Clearing it here keeps the marks out of later tests, some of which expect a translated row's
    // plain name, such as "Unavailable Plug-in" without brackets.
    ~ScopedMarkingTranslator() { localization::initTranslation(nullptr); }
};

class FactoryTest : public ::testing::Test
{
protected:
    // The two lists are declared before the factory because it is built with their addresses.
    // Members are destroyed in reverse order, so the lists also outlive the factory.
    juce::AudioPluginFormatManager formats;
    juce::KnownPluginList known;
    EngineProcessorFactory factory { &formats, &known };
};
} // namespace

TEST(ProcessorIdentifiers, TableHoldsEveryRowWithItsTextAndStoredBytes)
{
    // Has to stop the test on a mismatch, since the loop indexes expectedRows with positions taken
    // from the other table.
    ASSERT_EQ(std::size(expectedRows), processorIdentifierTable.size());
    // Collects the identifiers so that one used by two rows shows up as a smaller count after the
    // loop.
    std::set<UUID> distinct;
    for (size_t i = 0; i < processorIdentifierTable.size(); ++i)
    {
        // Must stay a reference: the lookup check further down compares this row's address with
        // the one returned.
        const auto& row = processorIdentifierTable[i];
        const auto& expected = expectedRows[i];
        // Adds the class name to a failure message inside the loop, which would otherwise not tell
        // which row failed.
        SCOPED_TRACE(expected.className);
        EXPECT_EQ(expected.row, row.row);
        EXPECT_EQ(std::string("velk::audio::") + expected.className, row.className);
        EXPECT_STREQ(expected.displayName, row.displayName);
        // Compares both ways, so a row that is translated but not in the set fails just like one
        // that is in the set but not translated.
        EXPECT_EQ(translatedRows.count(expected.row) == 1, row.translated);

        // Text form -> identifier -> stored bytes -> identifier.
        const auto parsed = UUID::fromString(expected.text);
        // Ends the test before the next line dereferences an empty optional.
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(*parsed, row.identifier);
        EXPECT_EQ(expected.storedBytes, hexOf(row.identifier.getBytes()));
        EXPECT_EQ(row.identifier, UUID::fromBytes(bytesOf(expected.storedBytes)));
        EXPECT_EQ(row.identifier, UUID::fromString(row.identifier.toString()));
        // Random identifiers of version 4, RFC 4122 variant.
        EXPECT_EQ(4, row.identifier.data3 >> 12);
        // The top two bits of the ninth byte must be 10. In row 1 that byte is 0xB8, and 0xB8 &
        // 0xC0 gives 0x80; the version check above takes 4 from 0x47B3 in the same way.
        EXPECT_EQ(0x80, row.identifier.data4[0] & 0xC0);

        // Compares addresses: the lookup has to return the table's own entry. This would also fail
        // if an earlier row had the same identifier and were found first.
        EXPECT_EQ(&row, findProcessorIdentifierRow(row.identifier));
        distinct.insert(row.identifier);
    }
    EXPECT_EQ(processorIdentifierTable.size(), distinct.size());
    EXPECT_EQ(nullptr, findProcessorIdentifierRow(stock_uuids::emptyUUID));
    // The class constants and the table's names for them are separate definitions. A stored chain
    // names its members by identifier, so the two have to stay equal.
    EXPECT_EQ(processor_ids::CompositeAudioProcessor, CompositeAudioProcessor::m_uuid);
    EXPECT_EQ(processor_ids::JuceProcessorWrapper, JuceProcessorWrapper::m_uuid);
}

TEST(ProcessorIdentifiers, DisplayNamesAreTranslatedWhereMarked)
{
    const ScopedMarkingTranslator translator;
    for (const auto& row : processorIdentifierTable)
    {
        // The translator is asked when the name is fetched, so installing it after the table was
        // built still has an effect.
        const std::string name = getProcessorDisplayName(row);
        if (row.translated)
            EXPECT_EQ(marked(row.displayName), name);
        else
            EXPECT_EQ(row.displayName, name);
    }
}

TEST_F(FactoryTest, CreatorMapHoldsEveryRowInAscendingIdentifierOrder)
{
    const auto& creators = factory.getCreators();
    // Equal sizes together with one hit for each row mean that the map holds the table's
    // identifiers and no others, given that these are distinct.
    ASSERT_EQ(size_t(numProcessorIdentifierRows), creators.size());
    for (const auto& row : processorIdentifierTable)
        EXPECT_EQ(1u, creators.count(row.identifier)) << row.className;

    // The walk order: the three integer fields as one number, then the last
    // eight bytes as a little-endian number.
    const UUID* previous = nullptr;
    for (const auto& [id, creator] : creators)
    {
        // The first entry has no predecessor, so n entries give n - 1 comparisons.
        if (previous != nullptr)
        {
            // Packs data1 into bits 63 to 32, data2 into bits 31 to 16 and data3 into bits 15 to
            // 0. The casts to 64 bits come before the shifts because shifting a 32-bit value by 32
            // is undefined.
            const uint64_t a = (uint64_t(previous->data1) << 32) | (uint64_t(previous->data2) << 16) | previous->data3;
            const uint64_t b = (uint64_t(id.data1) << 32) | (uint64_t(id.data2) << 16) | id.data3;
            uint64_t la = 0, lb = 0;
            // Starts at the last byte, which thereby ends up most significant. For row 1 the bytes
            // B8 D6 04 7D 60 43 B9 DD give 0xDDB943607D04D6B8.
            for (int i = 7; i >= 0; --i)
                la = (la << 8) | previous->data4[i], lb = (lb << 8) | id.data4[i];
            // The comparison is strict, so two equal neighbours fail as well. The second half
            // counts only when the first halves are equal.
            EXPECT_TRUE(a < b || (a == b && la < lb));
        }
        // The binding is a reference, so this is the address of the key inside the map and stays
        // valid in the next round. Binding by value would leave it pointing at a destroyed copy.
        previous = &id;
    }
    // First and last of the walk.
    EXPECT_EQ(processor_ids::VavivavuProcessor, creators.begin()->first);
    // The extremes follow from data1: 0922739A is the smallest in the table and F7B6DC38 the
    // largest.
    EXPECT_EQ(processor_ids::HalvaneProcessor, creators.rbegin()->first);
}

TEST_F(FactoryTest, EveryRowCreatesItsProcessorOrListsItAsNotBuilt)
{
    const ScopedMarkingTranslator translator;
    std::set<int> notBuilt;
    for (const auto& row : processorIdentifierTable)
    {
        SCOPED_TRACE(row.className);
        auto processor = factory.createProcessor(row.identifier);
        // The creator in the map behaves the same when called directly.
        auto direct = factory.getCreators().at(row.identifier)();
        EXPECT_EQ(processor == nullptr, direct == nullptr);
        // Being in the map is not enough for canCreate: a row whose creator gives null has to
        // answer false.
        EXPECT_EQ(processor != nullptr, factory.canCreate(row.identifier));
        if (processor == nullptr)
        {
            notBuilt.insert(row.row);
            continue;
        }
        EXPECT_EQ(row.identifier, processor->getUniqueIdentifier());
        // With the marking translator active this also shows that the processor's own name is
        // translated exactly where its row is; row 17 gives "<Remove DC Offset>".
        EXPECT_EQ(getProcessorDisplayName(row), processor->getName());
        EXPECT_NE(processor, direct) << "each call makes a new processor";
    }
    // Comparing whole sets catches both directions: a row that stopped creating its processor and
    // one that began to while still listed. Rows 17, 48 and 49 are the ones expected to create
    // something.
    EXPECT_EQ(rowsNotBuilt, notBuilt);
}

TEST_F(FactoryTest, UnknownIdentifiersGiveNothing)
{
    EXPECT_EQ(nullptr, factory.createProcessor(stock_uuids::emptyUUID));
    EXPECT_EQ(nullptr, factory.createProcessor(UUID()));
    // One byte away from a known identifier.
    auto bytes = processor_ids::CompositeAudioProcessor.getBytes();
    // Changes the last stored byte from C9 to C8, which no row has, so a lookup that compared only
    // the leading fields would be caught.
    bytes[15] ^= 1;
    EXPECT_EQ(nullptr, factory.createProcessor(UUID::fromBytes(bytes)));
    EXPECT_FALSE(factory.canCreate(UUID::fromBytes(bytes)));
}

TEST_F(FactoryTest, ChainRowGivesAnEmptyUnlinkedChainThatLoadsOnlyOnceLinked)
{
    auto created = factory.createProcessor(processor_ids::CompositeAudioProcessor);
    // A borrowed pointer: the shared pointer above owns the chain and has to stay in scope while
    // it is used.
    auto* chain = dynamic_cast<CompositeAudioProcessor*>(created.get());
    ASSERT_NE(nullptr, chain);
    EXPECT_EQ(0, chain->getNumOfProcessors());
    EXPECT_EQ(nullptr, chain->getProcessorFactory());
    EXPECT_EQ("Processing Chain", chain->getName());

    // A stored chain with two members the factory can make: nested chains,
    // the second holding one of its own.
    CompositeAudioProcessor source;
    source.setProcessorFactory(&factory);
    // An index of -1 appends, so this member is number 0 and the inner chain added below is number
    // 1, the one that gets bypassed.
    source.addProcessor(-1, factory.createProcessor(processor_ids::CompositeAudioProcessor));
    auto inner = std::make_shared<CompositeAudioProcessor>();
    inner->addProcessor(-1, factory.createProcessor(processor_ids::CompositeAudioProcessor));
    source.addProcessor(-1, inner);
    source.setBypassed(1, true);
    auto stream = std::make_shared<files::MemoryStream>();
    ASSERT_TRUE(source.saveState(stream));

    // Saving leaves the position at the end of the written data, so the stream is rewound before
    // it is read.
    stream->setPosition(0);
    // Without a factory the members cannot be made. The load has to report that and leave the
    // chain empty, not half filled.
    EXPECT_FALSE(chain->loadState(stream));
    EXPECT_EQ(0, chain->getNumOfProcessors());

    chain->setProcessorFactory(&factory);
    // Rewound again because the failed attempt may have moved the position.
    stream->setPosition(0);
    ASSERT_TRUE(chain->loadState(stream));
    ASSERT_EQ(2, chain->getNumOfProcessors());
    EXPECT_EQ(processor_ids::CompositeAudioProcessor, chain->getProcessor(0)->getUniqueIdentifier());
    auto* loadedInner = dynamic_cast<CompositeAudioProcessor*>(chain->getProcessor(1).get());
    ASSERT_NE(nullptr, loadedInner);
    EXPECT_EQ(1, loadedInner->getNumOfProcessors());
    // The link has to be handed down during the load, or a chain nested inside this one could not
    // make its own members.
    EXPECT_EQ(&factory, loadedInner->getProcessorFactory());
    EXPECT_FALSE(chain->isBypassed(0));
    EXPECT_TRUE(chain->isBypassed(1));
}

TEST_F(FactoryTest, PlugInRowGivesAnUnavailablePassThroughProcessor)
{
    const ScopedMarkingTranslator translator;
    auto processor = factory.createProcessor(processor_ids::JuceProcessorWrapper);
    auto* wrapper = dynamic_cast<JuceProcessorWrapper*>(processor.get());
    ASSERT_NE(nullptr, wrapper);
    EXPECT_EQ("<Unavailable Plug-in>", wrapper->getName());
    EXPECT_TRUE(wrapper->pluginIdentifier.empty());
    EXPECT_EQ(nullptr, wrapper->pluginInstance);
    EXPECT_EQ(0, wrapper->getNumOfParameters());
    EXPECT_EQ(0, wrapper->getProcessingInfo().outputLatency);
    // A pass-through takes every format it can pass unchanged.
    EXPECT_TRUE(wrapper->setFormat(AudioFormat(2, 48000.0), AudioFormat(2, 48000.0)));
    // Passing a block through unchanged cannot alter the channel count or the sample rate, so both
    // sides must be equal. The default-made format is refused even though its two sides match.
    EXPECT_FALSE(wrapper->setFormat(AudioFormat(2, 48000.0), AudioFormat(1, 48000.0)));
    EXPECT_FALSE(wrapper->setFormat(AudioFormat(2, 44100.0), AudioFormat(2, 48000.0)));
    EXPECT_FALSE(wrapper->setFormat(AudioFormat(), AudioFormat()));

    Signal32 input(2, 64, 0.25f);
    const Signal32 output = wrapper->process(input, false);
    // Equal data addresses show that no copy is made, which is stronger than equal sample values.
    EXPECT_EQ(input.getData(), output.getData()) << "the input block itself comes back";

    auto stream = std::make_shared<files::MemoryStream>();
    // With neither a plug-in nor kept bytes there is nothing to save. The call reports failure and
    // must not leave a partial record in the stream.
    EXPECT_FALSE(wrapper->saveState(stream));
    EXPECT_EQ(0, stream->getLength());
}

TEST_F(FactoryTest, DuplicatingAChainKeepsMembersFlagsLinkAndProperties)
{
    auto source = std::make_shared<CompositeAudioProcessor>();
    source->setProcessorFactory(&factory);
    // Members whose states save: chains (a plug-in processor without its
    // plug-in has no state to save).
    for (int i = 0; i < 3; ++i)
        source->addProcessor(-1, factory.createProcessor(processor_ids::CompositeAudioProcessor));
    // Bypassing the outer two and soloing the middle one gives neighbours different values, so
    // flags shifted by one place would show.
    source->setBypassed(0, true);
    source->setBypassed(2, true);
    source->setSoloIndex(1);
    // The formats and the two properties are set after the members were added, so they have to
    // reach members already in the chain.
    source->setFormat(AudioFormat(2, 44100.0), AudioFormat(2, 44100.0));
    source->setProperty(0, 120.0f, true);
    // A property of a different type from the float above, with values kept as 64-bit integers, so
    // that the copy is tested for more than one kind of value.
    source->setProperty(3, velk::types::Range<long long>(96000, 192000), true);

    auto copy = factory.duplicateProcessor(source);
    auto* chain = dynamic_cast<CompositeAudioProcessor*>(copy.get());
    ASSERT_NE(nullptr, chain);
    EXPECT_NE(source.get(), chain);
    // The copy carries the source's factory link, which is also what its members are made through.
    EXPECT_EQ(&factory, chain->getProcessorFactory());
    ASSERT_EQ(3, chain->getNumOfProcessors());
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(source->getProcessor(i)->getUniqueIdentifier(), chain->getProcessor(i)->getUniqueIdentifier());
        EXPECT_EQ(source->isBypassed(i), chain->isBypassed(i));
        // Members are duplicated too and not shared, so changing the copy cannot alter the source.
        EXPECT_NE(source->getProcessor(i), chain->getProcessor(i));
    }
    EXPECT_EQ(1, chain->getSoloIndex());
    EXPECT_EQ(source->getInputFormat(), chain->getInputFormat());
    EXPECT_EQ(source->getOutputFormat(), chain->getOutputFormat());
    EXPECT_EQ(120.0f, chain->getProperty<float>(0, 0.0f));
    EXPECT_EQ(96000, (chain->getProperty<velk::types::Range<long long>>(3, {}).start));
    // The members got the chain's properties too.
    EXPECT_EQ(120.0f, chain->getProcessor(1)->getProperty<float>(0, 0.0f));
}

TEST_F(FactoryTest, DuplicatingAnUnlinkedChainGivesAnEmptyChain)
{
    auto source = std::make_shared<CompositeAudioProcessor>();
    source->addProcessor(-1, factory.createProcessor(processor_ids::CompositeAudioProcessor));
    ASSERT_EQ(1, source->getNumOfProcessors());

    // Members are rebuilt through the source's own link and not through the factory doing the
    // duplicating. A chain without a link therefore loses its members without the call giving
    // null, so callers must link a chain before duplicating it.
    auto copy = factory.duplicateProcessor(source);
    auto* chain = dynamic_cast<CompositeAudioProcessor*>(copy.get());
    ASSERT_NE(nullptr, chain);
    EXPECT_EQ(nullptr, chain->getProcessorFactory());
    EXPECT_EQ(0, chain->getNumOfProcessors());
}

TEST_F(FactoryTest, DuplicatingAnUnavailablePlugInKeepsDefaultsAndProperties)
{
    auto source = factory.createProcessor(processor_ids::JuceProcessorWrapper);
    source->setProperty(1, 3, true);
    source->setProperty(2, 4, true);
    auto copy = factory.duplicateProcessor(source);
    // This processor has no state to save, yet duplicating must still succeed: the failed save
    // leaves a default-made processor, and the properties are carried over apart from the state.
    ASSERT_NE(nullptr, copy);
    EXPECT_NE(source, copy);
    EXPECT_EQ(processor_ids::JuceProcessorWrapper, copy->getUniqueIdentifier());
    EXPECT_EQ(3, copy->getProperty<int>(1, 0));
    EXPECT_EQ(4, copy->getProperty<int>(2, 0));

    // Null in gives null out, so a caller need not check beforehand.
    EXPECT_EQ(nullptr, factory.duplicateProcessor(nullptr));
}

namespace
{
// Halves its input and remembers the formats it was given.
class HalvingMember : public BaseAudioProcessor
{
public:
    // Differs from every identifier in the table, so the engine's factory alone gives null for it
    // and only WithHalving can make this member.
    static constexpr UUID uuid{0x6a1d2e30, 0x0013, 0x4c00, 0x80, 0, 0, 0, 0, 0, 0, 0x13};
    using BaseAudioProcessor::process;
    // Overriding one overload would hide the base class's others of the same name, hence the using
    // declaration above.
    Signal32 process(const Signal32& input, bool bypass) override
    {
        if (bypass)
            return input;
        // Writes to a new block and leaves the input as it was, since the caller may still hold
        // that.
        Signal32 out(input.getNumOfChannels(), input.getNumOfSamples());
        for (int c = 0; c < input.getNumOfChannels(); ++c)
            for (int k = 0; k < input.getNumOfSamples(); ++k)
                out.getWritePointer(c)[k] = 0.5f * input.getReadPointer(c)[k];
        return out;
    }
    std::string getName() const override { return "Halving"; }
    UUID getUniqueIdentifier() const override { return uuid; }
};

// The engine's factory plus the halving member.
class WithHalving : public ProcessorFactory
{
public:
    // Keeps a reference and owns nothing, so the engine's factory has to outlive this object.
    explicit WithHalving(EngineProcessorFactory& engine) : m_engine(engine) {}
    std::shared_ptr<BaseAudioProcessor> createProcessor(const UUID& id) override
    {
        if (id == HalvingMember::uuid)
            return std::make_shared<HalvingMember>();
        auto made = m_engine.createProcessor(id);
        // A chain made by the engine is linked to this factory instead, so that halving members
        // nested inside it can be made as well. If the engine gave null, the cast gives null too
        // and null is returned.
        if (auto* chain = dynamic_cast<CompositeAudioProcessor*>(made.get()))
            chain->setProcessorFactory(this);
        return made;
    }

private:
    EngineProcessorFactory& m_engine;
};

// A failed save is recorded as a test failure, but the function goes on and returns whatever was
// written.
std::vector<uint8_t> stateOf(BaseAudioProcessor& processor)
{
    auto stream = std::make_shared<files::MemoryStream>();
    EXPECT_TRUE(processor.saveState(stream));
    return std::vector<uint8_t>(stream->getData(), stream->getData() + stream->getLength());
}

// Callers may pass a temporary, as in loadState(streamOf(missingPluginState())); the bytes then
// live until the end of that full expression, which covers the load.
std::shared_ptr<files::MemoryStream> streamOf(const std::vector<uint8_t>& bytes)
{
    auto stream = std::make_shared<files::MemoryStream>(bytes.data(), int(bytes.size()));
    stream->setPosition(0);
    return stream;
}

// A hosted plug-in's state naming a plug-in this machine does not have.
std::vector<uint8_t> missingPluginState()
{
    // 41 characters, so the record starts with 29 00 00 00. With the 7 plug-in bytes and their own
    // length field it takes 4 + 41 + 4 + 7 = 56 bytes.
    const std::string identifier = "VST3-Not Installed Here-1a2b3c4d-5e6f7081";
    // Contains a zero and values above 0x7f, so code that treated the data as text or as signed
    // characters would change it.
    const std::vector<uint8_t> pluginBytes{0x00, 0xff, 0x10, 0x20, 0x7f, 0x80, 0x01};
    std::vector<uint8_t> bytes;
    // Writes the lowest byte first whatever the machine's own order. The cast to unsigned keeps
    // the shift free of sign extension.
    const auto put32 = [&bytes](int32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(uint8_t(uint32_t(v) >> (8 * i)));
    };
    put32(int32_t(identifier.size()));
    bytes.insert(bytes.end(), identifier.begin(), identifier.end());
    put32(int32_t(pluginBytes.size()));
    bytes.insert(bytes.end(), pluginBytes.begin(), pluginBytes.end());
    return bytes;
}
} // namespace

// A chain holding a plug-in that is not installed keeps every member, and the
// missing plug-in's stored bytes come back unchanged, so that the chain opens
// with the real plug-in where it is installed.
TEST_F(FactoryTest, ChainWithAnUnavailablePlugInKeepsEveryMemberAndItsBytes)
{
    const auto pluginState = missingPluginState();
    auto unavailable = factory.createProcessor(processor_ids::JuceProcessorWrapper);
    // The load returns false and yet has an effect: the processor keeps the record, which the next
    // line reads back. The chain's own load must therefore not drop a member just because that
    // member's load failed.
    EXPECT_FALSE(unavailable->loadState(streamOf(pluginState))) << "the plug-in itself cannot be had";
    EXPECT_EQ(pluginState, stateOf(*unavailable));

    CompositeAudioProcessor source;
    source.setProcessorFactory(&factory);
    source.addProcessor(-1, factory.createProcessor(processor_ids::CompositeAudioProcessor));
    source.addProcessor(-1, unavailable);
    source.addProcessor(-1, factory.createProcessor(processor_ids::CompositeAudioProcessor));
    // The bypassed member comes after the missing plug-in and the solo index points at the plug-in
    // itself, so dropping it would move or lose both.
    source.setBypassed(2, true);
    source.setSoloIndex(1);
    const auto saved = stateOf(source);

    CompositeAudioProcessor loaded;
    loaded.setProcessorFactory(&factory);
    ASSERT_TRUE(loaded.loadState(streamOf(saved)));
    ASSERT_EQ(3, loaded.getNumOfProcessors());
    EXPECT_EQ(processor_ids::CompositeAudioProcessor, loaded.getProcessor(0)->getUniqueIdentifier());
    auto* wrapper = dynamic_cast<JuceProcessorWrapper*>(loaded.getProcessor(1).get());
    ASSERT_NE(nullptr, wrapper);
    EXPECT_EQ("Unavailable Plug-in", wrapper->getName());
    EXPECT_EQ(processor_ids::CompositeAudioProcessor, loaded.getProcessor(2)->getUniqueIdentifier());
    EXPECT_TRUE(loaded.isBypassed(2));
    EXPECT_EQ(1, loaded.getSoloIndex());
    // Compares whole records, which covers the order, the flags, the solo index and the kept
    // plug-in bytes at once.
    EXPECT_EQ(saved, stateOf(loaded)) << "saving again must lose nothing";

    // The chain lives on the stack, so the shared pointer gets a deleter that does nothing; the
    // default one would try to delete it.
    auto copy = factory.duplicateProcessor(std::shared_ptr<BaseAudioProcessor>(&loaded, [](auto*) {}));
    auto* copiedChain = dynamic_cast<CompositeAudioProcessor*>(copy.get());
    ASSERT_NE(nullptr, copiedChain);
    EXPECT_EQ(3, copiedChain->getNumOfProcessors());
    EXPECT_EQ(saved, stateOf(*copiedChain));
}

// A copy of such a chain, as the apply task gets it, is applied: the members
// around the missing plug-in are heard.
TEST_F(FactoryTest, ChainWithAnUnavailablePlugInIsApplied)
{
    // Declared before the chains because they hold a plain pointer to it; being destroyed in
    // reverse order, they go first.
    WithHalving halving(factory);
    auto source = std::make_shared<CompositeAudioProcessor>();
    source->setProcessorFactory(&halving);
    source->addProcessor(-1, std::make_shared<HalvingMember>());
    auto unavailable = factory.createProcessor(processor_ids::JuceProcessorWrapper);
    // The result is false here, as the test above expects, and is left unchecked; what matters is
    // that the bytes are kept.
    unavailable->loadState(streamOf(missingPluginState()));
    source->addProcessor(-1, unavailable);
    source->addProcessor(-1, std::make_shared<HalvingMember>());

    // The engine's factory does the duplicating but cannot make a halving member. The three
    // members come out because the copy uses the source's link to the wrapping factory.
    auto copy = factory.duplicateProcessor(source);
    auto* copiedChain = dynamic_cast<CompositeAudioProcessor*>(copy.get());
    ASSERT_NE(nullptr, copiedChain);
    ASSERT_EQ(3, copiedChain->getNumOfProcessors());

    const Signal32 original = cliptest::testSignal(2, 20000);
    auto clip = cliptest::makeClip(original);
    // Set before the task starts, so that the next check can see the format passing through the
    // missing plug-in to the third member.
    ASSERT_TRUE(copy->setFormat(clip->getAudioFormat(), clip->getAudioFormat()));
    EXPECT_EQ(clip->getAudioFormat(), copiedChain->getProcessor(2)->getInputFormat())
        << "the member after the missing plug-in gets the formats";

    cliptest::ClipRecorder recorder;
    // The recorder is a local object, so it is removed again once the task has ended and before it
    // goes out of scope.
    clip->addListener(&recorder);
    clip->startTask(std::make_shared<editing::ApplyProcessorTask>("Apply", clip.get(),
                                                                  velk::Selection::fromTimeRange(0, 20000), copy,
                                                                  2048, 1.0f, 1.0f));
    // The task's end is waited for before the clip is read; otherwise the samples could still be
    // the old ones.
    ASSERT_TRUE(recorder.waitForEnds(1));
    clip->removeListener(&recorder);
    // The outer parentheses are needed because the preprocessor would take the comma inside the
    // braces as separating macro arguments.
    EXPECT_EQ((std::vector<std::string>{"started:Apply", "completed"}), recorder.events);

    const Signal32 result = cliptest::readClip(*clip);
    // Has to stop the test on a mismatch, because the loop reads the original at positions counted
    // from the result.
    ASSERT_EQ(original.getNumOfSamples(), result.getNumOfSamples());
    float worst = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < result.getNumOfSamples(); ++k)
            worst = std::max(worst, std::abs(result.getReadPointer(c)[k] - 0.25f * original.getReadPointer(c)[k]));
    EXPECT_LT(worst, 1e-6f);
}
