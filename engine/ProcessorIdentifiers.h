/*
 * Defines the identifiers as compile-time constants and ties each one to its class name and
 * display name in a single table. The constants sit in their own nested namespace because they
 * carry the same names as the processor classes in velk::audio, for example RemoveOffset; pulling
 * that namespace in with a using directive could make such names ambiguous. The factory walks the
 * table to create its placeholder rows, and the lookup functions search it by identifier. A new
 * processor needs a constant, a table row and a higher row count, changed together.
 */
#pragma once

// The fixed type identifiers of the processors that a processor factory can
// create, with their class and display names. Stored states, chain files,
// sessions, presets and undo records name processors by these 16 bytes, so
// the values never change. Each processor class returns its identifier from
// getUniqueIdentifier (its static m_uuid).

#include "core/UUID.h"

#include <array>
#include <string>

namespace velk::audio
{
namespace processor_ids
{
// {60E4A2DE-8906-47B3-B8D6-047D6043B9DD}
inline constexpr UUID TimeStretchProcessor(0x60E4A2DE, 0x8906, 0x47B3, {0xB8, 0xD6, 0x04, 0x7D, 0x60, 0x43, 0xB9, 0xDD});
// {0922739A-7B01-4447-92E4-6B77066E79B7}
inline constexpr UUID VavivavuProcessor(0x0922739A, 0x7B01, 0x4447, {0x92, 0xE4, 0x6B, 0x77, 0x06, 0x6E, 0x79, 0xB7});
// {328E1182-BA46-447D-8EBE-2C5F209AAEE6}
inline constexpr UUID LimitProcessor(0x328E1182, 0xBA46, 0x447D, {0x8E, 0xBE, 0x2C, 0x5F, 0x20, 0x9A, 0xAE, 0xE6});
// {A1E5BAFE-B0EE-4AC0-9405-09BFFF86AB90}
inline constexpr UUID DynamicsProcessor(0xA1E5BAFE, 0xB0EE, 0x4AC0, {0x94, 0x05, 0x09, 0xBF, 0xFF, 0x86, 0xAB, 0x90});
// {6501CE9B-0E7E-49C4-867A-BE2C5AC32E37}
inline constexpr UUID TierloProcessor(0x6501CE9B, 0x0E7E, 0x49C4, {0x86, 0x7A, 0xBE, 0x2C, 0x5A, 0xC3, 0x2E, 0x37});
// {BE2597D0-3B33-425A-8C8B-9701119197BE}
inline constexpr UUID HarmonizeProcessor(0xBE2597D0, 0x3B33, 0x425A, {0x8C, 0x8B, 0x97, 0x01, 0x11, 0x91, 0x97, 0xBE});
// {5D628F9F-F20B-4764-AAAD-E791BD7423D6}
inline constexpr UUID EchoProcessor(0x5D628F9F, 0xF20B, 0x4764, {0xAA, 0xAD, 0xE7, 0x91, 0xBD, 0x74, 0x23, 0xD6});
// {AB385C2D-42A3-430C-8B31-0C953C12F418}
inline constexpr UUID ModulateProcessor(0xAB385C2D, 0x42A3, 0x430C, {0x8B, 0x31, 0x0C, 0x95, 0x3C, 0x12, 0xF4, 0x18});
// {DC7A3AC0-C897-4907-9568-132C837C3CD8}
inline constexpr UUID ChannelMixerProcessor(0xDC7A3AC0, 0xC897, 0x4907, {0x95, 0x68, 0x13, 0x2C, 0x83, 0x7C, 0x3C, 0xD8});
// {3F655837-8858-43C3-A465-C1218B886B5D}
inline constexpr UUID VolumeProcessor(0x3F655837, 0x8858, 0x43C3, {0xA4, 0x65, 0xC1, 0x21, 0x8B, 0x88, 0x6B, 0x5D});
// {DDE708A9-9570-4D22-87A0-C6411B904032}
inline constexpr UUID VolumeCurveProcessor(0xDDE708A9, 0x9570, 0x4D22, {0x87, 0xA0, 0xC6, 0x41, 0x1B, 0x90, 0x40, 0x32});
// {68852215-191B-4DAD-B1F2-889F56039401}
inline constexpr UUID FadeProcessor(0x68852215, 0x191B, 0x4DAD, {0xB1, 0xF2, 0x88, 0x9F, 0x56, 0x03, 0x94, 0x01});
// {1F82D634-49FF-4FBF-9BA1-D5DABA4F4E99}
inline constexpr UUID NormalizeProcessor(0x1F82D634, 0x49FF, 0x4FBF, {0x9B, 0xA1, 0xD5, 0xDA, 0xBA, 0x4F, 0x4E, 0x99});
// {673B9F98-C796-4425-86B7-969CC11D0821}
inline constexpr UUID SignalGeneratorProcessor(0x673B9F98, 0xC796, 0x4425, {0x86, 0xB7, 0x96, 0x9C, 0xC1, 0x1D, 0x08, 0x21});
// {DFD9F56B-2195-4476-9001-832CFD7BD2F8}
inline constexpr UUID DitherProcessor(0xDFD9F56B, 0x2195, 0x4476, {0x90, 0x01, 0x83, 0x2C, 0xFD, 0x7B, 0xD2, 0xF8});
// {A624C278-EA4C-469E-B192-910282D2CCED}
inline constexpr UUID TransposeProcessor(0xA624C278, 0xEA4C, 0x469E, {0xB1, 0x92, 0x91, 0x02, 0x82, 0xD2, 0xCC, 0xED});
// {4458BFC4-8A6D-4298-A69D-EE40EB35DCAA}
inline constexpr UUID RemoveOffset(0x4458BFC4, 0x8A6D, 0x4298, {0xA6, 0x9D, 0xEE, 0x40, 0xEB, 0x35, 0xDC, 0xAA});
// {BAFA8637-3E8E-4C79-A5A6-2DC3D2D9EEE8}
inline constexpr UUID SpindraProcessor(0xBAFA8637, 0x3E8E, 0x4C79, {0xA5, 0xA6, 0x2D, 0xC3, 0xD2, 0xD9, 0xEE, 0xE8});
// {8ABE7F99-1772-45C5-A626-4E90F27C6AC2}
inline constexpr UUID DoderedoProcessor(0x8ABE7F99, 0x1772, 0x45C5, {0xA6, 0x26, 0x4E, 0x90, 0xF2, 0x7C, 0x6A, 0xC2});
// {A5E90E59-A02F-493B-9528-CDD1522CCE22}
inline constexpr UUID TaskelProcessor(0xA5E90E59, 0xA02F, 0x493B, {0x95, 0x28, 0xCD, 0xD1, 0x52, 0x2C, 0xCE, 0x22});
// {B51ABC6B-8E03-4421-B935-6B4E7CA1A2C5}
inline constexpr UUID BrevinProcessor(0xB51ABC6B, 0x8E03, 0x4421, {0xB9, 0x35, 0x6B, 0x4E, 0x7C, 0xA1, 0xA2, 0xC5});
// {16B74E81-71D1-498D-A07C-E42C8DE05702}
inline constexpr UUID MolvarProcessor(0x16B74E81, 0x71D1, 0x498D, {0xA0, 0x7C, 0xE4, 0x2C, 0x8D, 0xE0, 0x57, 0x02});
// {4E700D22-2228-41EB-AAD0-16886AF6025C}
inline constexpr UUID PlurivoProcessor(0x4E700D22, 0x2228, 0x41EB, {0xAA, 0xD0, 0x16, 0x88, 0x6A, 0xF6, 0x02, 0x5C});
// {608FC51B-3A3C-4AEF-B4A3-351EA9C368EE}
inline constexpr UUID EqualizeProcessor(0x608FC51B, 0x3A3C, 0x4AEF, {0xB4, 0xA3, 0x35, 0x1E, 0xA9, 0xC3, 0x68, 0xEE});
// {F7B6DC38-01F9-4CF9-90D4-3E47B3913E80}
inline constexpr UUID HalvaneProcessor(0xF7B6DC38, 0x01F9, 0x4CF9, {0x90, 0xD4, 0x3E, 0x47, 0xB3, 0x91, 0x3E, 0x80});
// {8B8D5D1C-1A5F-4F4B-BB16-E597FB8901FD}
inline constexpr UUID QuorinProcessor(0x8B8D5D1C, 0x1A5F, 0x4F4B, {0xBB, 0x16, 0xE5, 0x97, 0xFB, 0x89, 0x01, 0xFD});
// {CCE74AF8-71DA-41CA-8008-CD3EF906510D}
inline constexpr UUID RodezivuRuvavProcessor(0xCCE74AF8, 0x71DA, 0x41CA, {0x80, 0x08, 0xCD, 0x3E, 0xF9, 0x06, 0x51, 0x0D});
// {C296CE0F-E228-4A79-8D5A-3AD552D7D99B}
inline constexpr UUID ReverbProcessor(0xC296CE0F, 0xE228, 0x4A79, {0x8D, 0x5A, 0x3A, 0xD5, 0x52, 0xD7, 0xD9, 0x9B});
// {E520F0F9-7495-46CA-BE92-8738CBBEE030}
inline constexpr UUID QuorinLightProcessor(0xE520F0F9, 0x7495, 0x46CA, {0xBE, 0x92, 0x87, 0x38, 0xCB, 0xBE, 0xE0, 0x30});
// {B7087762-C227-43CD-B63F-94AEB894A85A}
inline constexpr UUID LustrenProcessor(0xB7087762, 0xC227, 0x43CD, {0xB6, 0x3F, 0x94, 0xAE, 0xB8, 0x94, 0xA8, 0x5A});
// {C5DBFFBC-B8EF-47D3-96C3-4B26B65D9895}
inline constexpr UUID MorrinProcessor(0xC5DBFFBC, 0xB8EF, 0x47D3, {0x96, 0xC3, 0x4B, 0x26, 0xB6, 0x5D, 0x98, 0x95});
// {286C2565-051D-4F7E-8B0D-7DABA1D796CB}
inline constexpr UUID ReferenceCancellerProcessor(0x286C2565, 0x051D, 0x4F7E, {0x8B, 0x0D, 0x7D, 0xAB, 0xA1, 0xD7, 0x96, 0xCB});
// {1F509287-6259-4389-AEA4-0E4FF2F3F216}
inline constexpr UUID RemixProcessor(0x1F509287, 0x6259, 0x4389, {0xAE, 0xA4, 0x0E, 0x4F, 0xF2, 0xF3, 0xF2, 0x16});
// {5AD6A4A2-D127-4E82-AD17-8B6DC2ABE3C6}
inline constexpr UUID ExtractProcessor(0x5AD6A4A2, 0xD127, 0x4E82, {0xAD, 0x17, 0x8B, 0x6D, 0xC2, 0xAB, 0xE3, 0xC6});
// {0D1F25D4-3413-4875-BA63-76D959193569}
inline constexpr UUID FendraProcessor(0x0D1F25D4, 0x3413, 0x4875, {0xBA, 0x63, 0x76, 0xD9, 0x59, 0x19, 0x35, 0x69});
// {09773D94-E25A-40D9-BD99-E071B0DD953A}
inline constexpr UUID CaspelProcessor(0x09773D94, 0xE25A, 0x40D9, {0xBD, 0x99, 0xE0, 0x71, 0xB0, 0xDD, 0x95, 0x3A});
// {1902297C-254F-4512-B996-98EE0BEFCA35}
inline constexpr UUID ZandorProcessor(0x1902297C, 0x254F, 0x4512, {0xB9, 0x96, 0x98, 0xEE, 0x0B, 0xEF, 0xCA, 0x35});
// {A21F9F14-4866-4D5A-93D3-AC0778C08FFC}
inline constexpr UUID PlodraProcessor(0xA21F9F14, 0x4866, 0x4D5A, {0x93, 0xD3, 0xAC, 0x07, 0x78, 0xC0, 0x8F, 0xFC});
// {7FB8776A-102C-428D-A523-F1C22304E9AF}
inline constexpr UUID TaskelDialogueProcessor(0x7FB8776A, 0x102C, 0x428D, {0xA5, 0x23, 0xF1, 0xC2, 0x23, 0x04, 0xE9, 0xAF});
// {676F3369-A9DC-406A-B060-C4C903E882A5}
inline constexpr UUID PettroProcessor(0x676F3369, 0xA9DC, 0x406A, {0xB0, 0x60, 0xC4, 0xC9, 0x03, 0xE8, 0x82, 0xA5});
// {A39085D7-C693-4AA1-B6E9-85B3E558F658}
inline constexpr UUID RotatePhaseProcessor(0xA39085D7, 0xC693, 0x4AA1, {0xB6, 0xE9, 0x85, 0xB3, 0xE5, 0x58, 0xF6, 0x58});
// {9D5693C2-1E68-496C-A925-6266E23A3429}
inline constexpr UUID InvertProcessor(0x9D5693C2, 0x1E68, 0x496C, {0xA9, 0x25, 0x62, 0x66, 0xE2, 0x3A, 0x34, 0x29});
// {4B9DD36C-2D65-4C12-A695-52579360CBFC}
inline constexpr UUID SibrelProcessor(0x4B9DD36C, 0x2D65, 0x4C12, {0xA6, 0x95, 0x52, 0x57, 0x93, 0x60, 0xCB, 0xFC});
// {E902EC4F-5342-46FA-9FA1-CA71F574A4CF}
inline constexpr UUID PitchCorrectProcessor(0xE902EC4F, 0x5342, 0x46FA, {0x9F, 0xA1, 0xCA, 0x71, 0xF5, 0x74, 0xA4, 0xCF});
// {E1B60937-41EA-4009-8E6B-365005C5423E}
inline constexpr UUID RecoverProcessor(0xE1B60937, 0x41EA, 0x4009, {0x8E, 0x6B, 0x36, 0x50, 0x05, 0xC5, 0x42, 0x3E});
// {33233D0C-0F85-490A-90F4-4190759EB74C}
inline constexpr UUID NadrelProcessor(0x33233D0C, 0x0F85, 0x490A, {0x90, 0xF4, 0x41, 0x90, 0x75, 0x9E, 0xB7, 0x4C});
// {E2F9FB51-F585-4ABE-8B59-673AEE8B012C}
inline constexpr UUID MatchProcessor(0xE2F9FB51, 0xF585, 0x4ABE, {0x8B, 0x59, 0x67, 0x3A, 0xEE, 0x8B, 0x01, 0x2C});
// {15640E1D-804B-40B1-84C2-C90EC69DEAC9}
inline constexpr UUID CompositeAudioProcessor(0x15640E1D, 0x804B, 0x40B1, {0x84, 0xC2, 0xC9, 0x0E, 0xC6, 0x9D, 0xEA, 0xC9});
// {7FFF0CC9-8FF7-4C10-95F9-047957944664}
inline constexpr UUID JuceProcessorWrapper(0x7FFF0CC9, 0x8FF7, 0x4C10, {0x95, 0xF9, 0x04, 0x79, 0x57, 0x94, 0x46, 0x64});
} // namespace processor_ids

// One row of the identifier table.
struct ProcessorIdentifierRow
{
    // One more than the index in the array: row 1 is at index 0 and row 49 at index 48. It is not
    // a position in the factory's map, which is sorted by identifier: row 1 starts with 60E4A2DE
    // and row 2 with 0922739A, so the second comes before the first there. Code that numbers items
    // by map position must not use this value instead.
    int row;                 // 1 .. 49, the registration order
    // Written out by hand as a string literal, so the compiler does not check it against the real
    // class, and renaming a class leaves this text as it was. It need not resemble the display
    // name: EqualizeProcessor is shown as "Tenorra" and MatchProcessor as "Room Fingerprint". The
    // row is present whether or not the class is part of the build, so finding a name here does
    // not mean the factory can create the processor; canCreate answers that.
    const char* className;   // fully qualified C++ class name
    // What getName returns, before translation. For the hosted plug-in row it
    // is the name of a wrapper without a plug-in instance (a wrapper with one
    // reports the plug-in's own name).
    const char* displayName;
    // True for rows 4, 10, 17, 41, 42 and 49. For these, getProcessorDisplayName passes
    // displayName to the translator, so that text is also what gets looked up, and editing it
    // changes the lookup as well as the visible name. For the other rows the literal is returned
    // unchanged in every language, so "Echo" stays "Echo".
    bool translated;         // getName passes the name through the translator
    // The key for lookups, and it must be unique in the table. findProcessorIdentifierRow stops at
    // the first match, so a repeated value would hide the later row, and the factory's map would
    // merge both into one entry, shifting the positions after it. The constants give the value as
    // one 32-bit number, two 16-bit numbers and eight single bytes; in the braced text form those
    // eight bytes appear as a group of two and a group of six, as in B8D6-047D6043B9DD for row 1.
    UUID identifier;
};

// Sets the array size, so it must equal the number of rows written below. A fiftieth row without
// raising this number does not compile. Raising it without adding a row is not reliably caught:
// the elements left over are filled with empty values, so their name pointers are null, and
// getProcessorDisplayName would then build a string from a null pointer. Being inline, the table
// is one object shared by every unit that includes it, so row pointers taken in different units
// compare equal.
inline constexpr int numProcessorIdentifierRows = 49;

// Every processor identifier, in registration order.
inline constexpr std::array<ProcessorIdentifierRow, numProcessorIdentifierRows> processorIdentifierTable = {{
    {1, "velk::audio::TimeStretchProcessor", "Time Stretch", false, processor_ids::TimeStretchProcessor},
    {2, "velk::audio::VavivavuProcessor", "Vavivavu", false, processor_ids::VavivavuProcessor},
    {3, "velk::audio::LimitProcessor", "Limit", false, processor_ids::LimitProcessor},
    {4, "velk::audio::DynamicsProcessor", "Dynamics", true, processor_ids::DynamicsProcessor},
    {5, "velk::audio::TierloProcessor", "Tierlo", false, processor_ids::TierloProcessor},
    {6, "velk::audio::HarmonizeProcessor", "Harmonize", false, processor_ids::HarmonizeProcessor},
    {7, "velk::audio::EchoProcessor", "Echo", false, processor_ids::EchoProcessor},
    {8, "velk::audio::ModulateProcessor", "Modulate", false, processor_ids::ModulateProcessor},
    {9, "velk::audio::ChannelMixerProcessor", "Channel Mixer", false, processor_ids::ChannelMixerProcessor},
    {10, "velk::audio::VolumeProcessor", "Volume", true, processor_ids::VolumeProcessor},
    {11, "velk::audio::VolumeCurveProcessor", "Volume Curve", false, processor_ids::VolumeCurveProcessor},
    {12, "velk::audio::FadeProcessor", "Fade", false, processor_ids::FadeProcessor},
    {13, "velk::audio::NormalizeProcessor", "Normalize", false, processor_ids::NormalizeProcessor},
    {14, "velk::audio::SignalGeneratorProcessor", "Signal Generator", false, processor_ids::SignalGeneratorProcessor},
    {15, "velk::audio::DitherProcessor", "Dither", false, processor_ids::DitherProcessor},
    {16, "velk::audio::TransposeProcessor", "Transpose", false, processor_ids::TransposeProcessor},
    {17, "velk::audio::RemoveOffset", "Remove DC Offset", true, processor_ids::RemoveOffset},
    {18, "velk::audio::SpindraProcessor", "Spindra", false, processor_ids::SpindraProcessor},
    {19, "velk::audio::DoderedoProcessor", "Doderedo", false, processor_ids::DoderedoProcessor},
    {20, "velk::audio::TaskelProcessor", "Taskel 2", false, processor_ids::TaskelProcessor},
    {21, "velk::audio::BrevinProcessor", "Brevin 2", false, processor_ids::BrevinProcessor},
    {22, "velk::audio::MolvarProcessor", "Molvar 2", false, processor_ids::MolvarProcessor},
    {23, "velk::audio::PlurivoProcessor", "Plurivo", false, processor_ids::PlurivoProcessor},
    {24, "velk::audio::EqualizeProcessor", "Tenorra", false, processor_ids::EqualizeProcessor},
    {25, "velk::audio::HalvaneProcessor", "Ravozaz 2", false, processor_ids::HalvaneProcessor},
    {26, "velk::audio::QuorinProcessor", "Quorin 2", false, processor_ids::QuorinProcessor},
    {27, "velk::audio::RodezivuRuvavProcessor", "Rodezivu Ruvav", false, processor_ids::RodezivuRuvavProcessor},
    {28, "velk::audio::ReverbProcessor", "Reverb", false, processor_ids::ReverbProcessor},
    {29, "velk::audio::QuorinLightProcessor", "Quorin Light", false, processor_ids::QuorinLightProcessor},
    {30, "velk::audio::LustrenProcessor", "Lustren", false, processor_ids::LustrenProcessor},
    {31, "velk::audio::MorrinProcessor", "Morrin 3", false, processor_ids::MorrinProcessor},
    {32, "velk::audio::ReferenceCancellerProcessor", "Reference Canceller", false, processor_ids::ReferenceCancellerProcessor},
    {33, "velk::audio::RemixProcessor", "Remix", false, processor_ids::RemixProcessor},
    {34, "velk::audio::ExtractProcessor", "Parvex", false, processor_ids::ExtractProcessor},
    {35, "velk::audio::FendraProcessor", "Fendra:Dialogue", false, processor_ids::FendraProcessor},
    {36, "velk::audio::CaspelProcessor", "Caspel:Dialogue", false, processor_ids::CaspelProcessor},
    {37, "velk::audio::ZandorProcessor", "Zandor:Dialogue", false, processor_ids::ZandorProcessor},
    {38, "velk::audio::PlodraProcessor", "Plodra:Dialogue", false, processor_ids::PlodraProcessor},
    {39, "velk::audio::TaskelDialogueProcessor", "Taskel:Dialogue", false, processor_ids::TaskelDialogueProcessor},
    {40, "velk::audio::PettroProcessor", "Pettro", false, processor_ids::PettroProcessor},
    {41, "velk::audio::RotatePhaseProcessor", "Rotate Phase", true, processor_ids::RotatePhaseProcessor},
    {42, "velk::audio::InvertProcessor", "Invert", true, processor_ids::InvertProcessor},
    {43, "velk::audio::SibrelProcessor", "Sibrel:Dialogue", false, processor_ids::SibrelProcessor},
    {44, "velk::audio::PitchCorrectProcessor", "Correct Pitch", false, processor_ids::PitchCorrectProcessor},
    {45, "velk::audio::RecoverProcessor", "Recover", false, processor_ids::RecoverProcessor},
    {46, "velk::audio::NadrelProcessor", "Nadrel", false, processor_ids::NadrelProcessor},
    {47, "velk::audio::MatchProcessor", "Room Fingerprint", false, processor_ids::MatchProcessor},
    {48, "velk::audio::CompositeAudioProcessor", "Processing Chain", false, processor_ids::CompositeAudioProcessor},
    {49, "velk::audio::JuceProcessorWrapper", "Unavailable Plug-in", true, processor_ids::JuceProcessorWrapper},
}};

// The row of an identifier (all 16 bytes equal), or null.
const ProcessorIdentifierRow* findProcessorIdentifierRow(const UUID& identifier);

// The row's display name as getName reports it (translated where the row says so).
std::string getProcessorDisplayName(const ProcessorIdentifierRow& row);
} // namespace velk::audio
