/*
 * Sets up the neural removal effects by handing each one's name, identifier, model file and mask
 * flag to a common base class. The dialogue extraction effect differs: its model follows from an
 * integer property, and a change to that property passes through onPropertyChanged and modelFileOf
 * to loadModel. The same property is offered as a preference and listed for saving.
 */
#include "effects/restoration/NeuralRemovalEffects.h"

#include "core/PropertyRepresentations.h"
#include "engine/ProcessorIdentifiers.h"
#include "core/Localization.h"

#include <tuple>

namespace velk::audio
{
NeuralRemovalEffect::NeuralRemovalEffect(std::string name, const UUID& identifier,
                                         const std::string& modelFileName, bool maskComplement)
    : BaseRNAProcessor(modelFileName, maskComplement), m_name(std::move(name)), m_identifier(identifier)
{
    // Belongs in the body, once name and identifier are set: virtual calls made during this
    // constructor resolve to this class's getters, which return those members.
    initializePresetHandling(this);
}

NeuralRemovalEffect::~NeuralRemovalEffect() = default;

const UUID PettroProcessor::m_uuid = processor_ids::PettroProcessor;
const UUID ZandorProcessor::m_uuid = processor_ids::ZandorProcessor;
const UUID PlodraProcessor::m_uuid = processor_ids::PlodraProcessor;
const UUID CaspelProcessor::m_uuid = processor_ids::CaspelProcessor;
const UUID FendraProcessor::m_uuid = processor_ids::FendraProcessor;
const UUID ExtractProcessor::m_uuid = processor_ids::ExtractProcessor;

// The identifier is a static member, so it can be passed to the base before the object itself is
// built. This effect alone passes false for the mask flag.
PettroProcessor::PettroProcessor() : NeuralRemovalEffect("Pettro", m_uuid, "Pettro.rna", false) {}
ZandorProcessor::ZandorProcessor() : NeuralRemovalEffect("Zandor:Dialogue", m_uuid, "Zandor.rna", true) {}
PlodraProcessor::PlodraProcessor() : NeuralRemovalEffect("Plodra:Dialogue", m_uuid, "Plodra.rna", true) {}
CaspelProcessor::CaspelProcessor() : NeuralRemovalEffect("Caspel:Dialogue", m_uuid, "Caspel.rna", true) {}
FendraProcessor::FendraProcessor() : NeuralRemovalEffect("Fendra:Dialogue", m_uuid, "Fendra.rna", true) {}

ExtractProcessor::ExtractProcessor() : BaseRNAProcessor({}, true)
{
    // Set ahead of the property store below, which triggers the model load.
    setExpectedModelId(expectedModelId);
    initializePresetHandling(this);
    setProperty(modelIdProperty, 0, true);
}

ExtractProcessor::~ExtractProcessor() = default;

const char* ExtractProcessor::modelFileOf(int modelId)
{
    // Stored numbers run against the versions: 3 is the oldest file and 1 the newest of the fixed
    // ones. 0, -1 or 7 all reach the default. Renumbering the cases would change the model of
    // saved settings.
    switch (modelId)
    {
        case 3: return "Parvex1_0_0.rna";
        case 2: return "Parvex1_1_0.rna";
        case 1: return "Parvex1_2_0.rna";
        default: return "Parvex1_5_0.rna";
    }
}

void ExtractProcessor::onPropertyChanged(int id, const Variant& value)
{
    BaseRNAProcessor::onPropertyChanged(id, value);
    // A stored plug-in state or settings file may hold anything here.
    if (id != modelIdProperty || !value.isType<int>())
        return;
    // The type check above has to come first, since the value is read as an int here. A stored 2
    // loads the 1_1_0 file.
    loadModel(modelFileOf(value.getReference<int>()), false);
}

void ExtractProcessor::getPreferencesProperties(std::vector<std::shared_ptr<BasePropertyRepresentation>>& list)
{
    list.push_back(std::make_shared<HeaderRepresentation>(localization::translate("Processing Settings")));
    // The numbers must match the cases in modelFileOf; 0 has no case there and gets the default
    // file.
    const std::vector<std::tuple<int, std::string>> choices = {{0, localization::translate("Lastest version")},
                                                               {1, "Version 1.2.x"},
                                                               {2, "Version 1.1.x"},
                                                               {3, "Version 1.0.x"}};
    list.push_back(std::make_shared<MultipleChoiceRepresentation<int>>(
        modelIdProperty, localization::translate("Deep learning model"), choices));
}

void ExtractProcessor::getPersistentProperties(std::vector<std::pair<int, std::string>>& list)
{
    // This text is the key for the saved choice, so renaming it would orphan existing settings.
    list.emplace_back(modelIdProperty, "ModelID");
}
} // namespace velk::audio
