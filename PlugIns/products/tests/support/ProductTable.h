/*
 * Gives the tests one constant row per product, walked in order or looked up by folder, so that
 * what they expect of identity, versions, settings and models stands in one place. A row's effect
 * is a maker and not an object: each call builds a fresh processor, so tests share no effect state
 * through the table. The lookup throws for an unknown folder, and the printer names a row in test
 * output. Nothing here changes after it is built.
 */
#pragma once

// Every product as the tests know it: its folder, names, codes, version,
// category, settings file, the model it loads and its effect made directly.

#include "effects/creative/HalvaneProcessor.h"
#include "effects/creative/SpindraProcessor.h"
#include "effects/dynamics/DeEsserProcessor.h"
#include "effects/dynamics/EqualizerProcessors.h"
#include "effects/dynamics/TierloProcessor.h"
#include "effects/more/DoderedoProcessor.h"
#include "effects/restoration/BrevinProcessor.h"
#include "effects/restoration/MolvarProcessor.h"
#include "effects/restoration/NeuralRemovalEffects.h"
#include "effects/restoration/QuorinProcessor.h"
#include "effects/restoration/TaskelDialogueProcessor.h"
#include "effects/restoration/TaskelProcessor.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>

namespace velk::productstest
{
using namespace velk::audio;

using MakeEffect = std::function<std::shared_ptr<BaseAudioProcessor>()>;
// Returns the maker, not an effect: the lambda captures nothing and builds a new Effect on each
// call.
template <typename Effect>
MakeEffect make()
{
    return [] { return std::make_shared<Effect>(); };
}

// The text fields point at string literals, so a copied row, such as a test parameter, stays
// valid.
struct Product
{
    // The key of a row: the bundle map and the factory table use the same text.
    const char* folder;
    const char* name;
    const char* code;
    const char* version;
    // One byte per part of the version: "1.0.55" is 1, 0 and 55 = 0x37, so 0x00010037. Change it
    // together with version.
    uint32_t versionCode;
    const char* category;
    // Without ".prop". Products of one suite repeat it, as the three Corvane rows do.
    const char* settingsFile;
    const char* model; // the model file a neural product loads at creation
    MakeEffect effect; // empty: the effect is not built yet
};

inline const Product productTable[] = {
    {"Halvane2", "Ravozaz 2", "HLV2", "2.2.20", 0x00020214, "Fx|Reverb", "Corvane", nullptr, make<HalvaneProcessor>()},
    {"Tenorra", "Tenorra", "TNR2", "2.2.3", 0x00020203, "Fx|EQ", "Corvane", nullptr, make<EqualizeProcessor>()},
    {"Tierlo", "Tierlo", "TIRL", "1.0.55", 0x00010037, "Fx|Dynamics", "Corvane", nullptr, make<TierloProcessor>()},
    {"Parvex", "Parvex", "PRVX", "1.5.11", 0x0001050B, "Fx|Restoration", "Parvex", "Parvex1_5_0.rna",
     make<ExtractProcessor>()},
    {"Zandor", "Zandor Dialogue", "ZNDR", "1.0.27", 0x0001001B, "Fx|Restoration", "ZandorDialogue", "Zandor.rna",
     make<ZandorProcessor>()},
    {"Fendra", "Fendra Dialogue", "FNDR", "1.0.27", 0x0001001B, "Fx|Restoration", "FendraDialogue", "Fendra.rna",
     make<FendraProcessor>()},
    {"Caspel", "Caspel Dialogue", "CSPX", "1.0.27", 0x0001001B, "Fx|Restoration", "CaspelDialogue", "Caspel.rna",
     make<CaspelProcessor>()},
    {"Plodra", "Plodra Dialogue", "PLDR", "1.0.18", 0x00010012, "Fx|Restoration", "PlodraDialogue", "Plodra.rna",
     make<PlodraProcessor>()},
    {"Pettro", "Pettro", "PTTR", "1.0.18", 0x00010012, "Fx|Restoration", "Pettro", "Pettro.rna",
     make<PettroProcessor>()},
    {"SibrelDialogue", "Sibrel Dialogue", "SBRL", "1.0.7", 0x00010007, "Fx|Dynamics", "SibrelDialogue", nullptr,
     make<SibrelProcessor>()},
    {"Molvar2", "Molvar 2", "MLV2", "2.1.24", 0x00020118, "Fx|Restoration", "Mendrel2", nullptr,
     make<MolvarProcessor>()},
    {"TaskelDialogue", "Taskel Dialogue", "TSKD", "1.0.18", 0x00010012, "Fx|Restoration", "TaskelDialogue", nullptr,
     make<TaskelDialogueProcessor>()},
    {"Quorin2", "Quorin 2", "QRN2", "2.1.24", 0x00020118, "Fx|Restoration", "Mendrel2", nullptr,
     make<QuorinProcessor>()},
    {"Taskel2", "Taskel 2", "TSK2", "2.1.24", 0x00020118, "Fx|Restoration", "Mendrel2", nullptr,
     make<TaskelProcessor>()},
    {"Doderedo", "Doderedo", "QVLZ", "1.0.41", 0x00010029, "Fx", "Doderedo", nullptr, make<DoderedoProcessor>()},
    {"Brevin2", "Brevin 2", "BRV2", "2.1.24", 0x00020118, "Fx|Restoration", "Mendrel2", nullptr,
     make<BrevinProcessor>()},
    {"Spindra", "Spindra", "SPND", "1.0.41", 0x00010029, "Fx", "Spindra", nullptr, make<SpindraProcessor>()},
};

// Compares the exact text. An unknown folder throws, so callers use the reference unchecked.
inline const Product& product(const std::string& folder)
{
    for (const auto& p : productTable)
        if (folder == p.folder)
            return p;
    throw std::runtime_error("no product " + folder);
}

// GoogleTest finds this through the namespace of Product, so it has to stay there; without it a
// failing row would be printed as raw bytes.
inline void PrintTo(const Product& p, std::ostream* out)
{
    *out << p.folder;
}
} // namespace velk::productstest
