/*
 * Builds the chain editor's add menu and puts the picked processor into the chain. The item id
 * carries the choice: built-in processors are numbered by their position among the factory's
 * creators, plug-ins by their position in the known list, each kind in its own range.
 * addProcessor() notes where to insert and shows the menu; handleAddMenuResult() later turns the
 * id back into a position, creates the processor, inserts it, rebuilds the rows and opens its
 * panel. Lists and chain can change in between, so the handler checks its positions again.
 */
#include "engine/ui/ChainAddMenu.h"

#include "core/Localization.h"
#include "engine/HostedPluginProcessor.h"
#include "engine/ProcessorIdentifiers.h"
#include "engine/ui/ChainEditor.h"
#include "engine/ui/PlugInMenus.h"
#include "workspace/AutoMenuModel.h"

#include <algorithm>

namespace velk::audio
{
namespace
{
juce::String tr(const char* text)
{
    return juce::String(localization::translate(text));
}

// createAddMenu() recognises a separator by its null text; the identifier is not looked at.
const AddMenuEntry separator{nullptr, UUID()};
} // namespace

const std::vector<AddMenuGroup>& getAddMenuGroups()
{
    namespace ids = processor_ids;
    // Built on the first call and kept for the rest of the program, so the returned reference
    // stays valid. The order here is the menu's order. The link to the factory is the identifier,
    // not the text: "Reverb" stands for HalvaneProcessor.
    static const std::vector<AddMenuGroup> groups = {
        {"Tools",
         {{"Dynamics", ids::DynamicsProcessor},
          {"Tierlo", ids::TierloProcessor},
          {"Limit", ids::LimitProcessor},
          {"Dither", ids::DitherProcessor},
          separator,
          {"Spindra", ids::SpindraProcessor},
          {"Remix", ids::RemixProcessor},
          {"Equalize", ids::EqualizeProcessor},
          separator,
          {"Remove DC Offset", ids::RemoveOffset},
          {"Rotate Phase", ids::RotatePhaseProcessor},
          {"Invert Phase", ids::InvertProcessor}}},
        {"Volume",
         {{"Normalize", ids::NormalizeProcessor},
          {"Volume", ids::VolumeProcessor},
          {"Channel Mixer", ids::ChannelMixerProcessor},
          separator,
          {"Fade", ids::FadeProcessor}}},
        {"Effects",
         {{"Reverb", ids::HalvaneProcessor},
          {"Vavivavu", ids::VavivavuProcessor},
          {"Echo", ids::EchoProcessor},
          {"Plurivo", ids::PlurivoProcessor},
          separator,
          {"Time Stretch", ids::TimeStretchProcessor},
          {"Transpose", ids::TransposeProcessor},
          {"Harmonize", ids::HarmonizeProcessor}}},
        {"Enhancement",
         {{"Brevin", ids::BrevinProcessor},
          {"Taskel", ids::TaskelProcessor},
          {"Molvar", ids::MolvarProcessor},
          separator,
          {"Quorin", ids::QuorinProcessor},
          separator,
          {"Parvex", ids::ExtractProcessor},
          {"Fendra:Dialogue", ids::FendraProcessor},
          {"Caspel:Dialogue", ids::CaspelProcessor},
          {"Zandor:Dialogue", ids::ZandorProcessor},
          {"Plodra:Dialogue", ids::PlodraProcessor},
          {"Taskel:Dialogue", ids::TaskelDialogueProcessor},
          {"Sibrel:Dialogue", ids::SibrelProcessor},
          separator,
          {"Pettro", ids::PettroProcessor},
          separator,
          {"Morrin", ids::MorrinProcessor},
          {"Lustren", ids::LustrenProcessor},
          {"Reference Canceller", ids::ReferenceCancellerProcessor},
          separator,
          {"Doderedo", ids::DoderedoProcessor}}}};
    return groups;
}

juce::PopupMenu ChainEditor::createAddMenu()
{
    const auto& creators = factory->getCreators();
    // Counts in the iteration order of the creators, the same order in which the handler steps
    // forward with std::next. Returns -1 for an identifier without a creator.
    auto positionOf = [&](const UUID& id) {
        int p = 0;
        for (const auto& entry : creators)
        {
            if (entry.first == id)
                return p;
            ++p;
        }
        return -1;
    };

    juce::PopupMenu menu;
    menu.addSectionHeader(tr("Internal Processors"));
    for (const auto& group : getAddMenuGroups())
    {
        juce::PopupMenu sub;
        for (const auto& entry : group.entries)
        {
            if (entry.text == nullptr)
            {
                sub.addSeparator();
                continue;
            }
            const int p = positionOf(entry.identifier);
            // A creator at position 3 gets firstBuiltInId + 3. An entry without one gets the id
            // just below the range, which the handler does not take for a built-in processor, and
            // is disabled as well.
            const int id = p < 0 ? firstBuiltInId - 1 : firstBuiltInId + p;
            // Processors that are not built yet are shown, but cannot be picked.
            sub.addItem(id, tr(entry.text), p >= 0 && factory->canCreate(entry.identifier), false);
        }
        menu.addSubMenu(tr(group.title), sub);
    }

    menu.addSectionHeader(tr("Plug-ins"));
    AutoMenuModel model;
    AbstractMenuItem plugIns;
    if (knownList != nullptr)
        PlugInMenuBuilder(*knownList).addToAbstractMenu(&plugIns, firstPlugInId, false);
    model.addToMenu(menu, &plugIns);

    // An entry whose plug-in left the known list can no longer be added: it is
    // shown, but cannot be picked.
    juce::PopupMenu recent;
    for (const auto& entry : g_recentPlugInsList.getEntries())
    {
        // The index is the position in the known list, so a recent entry has the same id as in the
        // full plug-in menu and one branch of the handler serves both. lastPlugInId lies just
        // outside the accepted range.
        const int index = g_recentPlugInsList.getPlugInIndex(entry);
        recent.addItem(index < 0 ? lastPlugInId : firstPlugInId + index, entry.descriptiveName, index >= 0, false);
    }
    menu.addSubMenu(tr("Recently Used Plug-ins"), recent);
    return menu;
}

void ChainEditor::addProcessor(int position)
{
    // The menu returns its result later, so the position has to be kept in a member until the
    // handler runs.
    insertionIndex = position;
    showMenu(createAddMenu(), mainAddButton.get(), false, &ChainEditor::handleAddMenuResult);
}

// An id in neither range leaves `processor` null, and the chain stays untouched.
void ChainEditor::handleAddMenuResult(int id)
{
    if (chain == nullptr)
        return;
    std::shared_ptr<BaseAudioProcessor> processor;
    if (id >= firstBuiltInId && id < lastBuiltInId)
    {
        const auto& creators = factory->getCreators();
        const int position = id - firstBuiltInId;
        // The menu was built earlier; a position that no longer exists is ignored.
        if (position >= int(creators.size()))
            return;
        processor = std::next(creators.begin(), position)->second();
    }
    else if (id >= firstPlugInId && id < lastPlugInId)
    {
        if (knownList == nullptr)
            return;
        // Held by value for the rest of the branch, so `description`, a reference into it, does
        // not depend on later changes to the known list.
        const auto types = knownList->getTypes();
        const int position = id - firstPlugInId;
        if (position >= types.size())
            return;
        const auto& description = types.getReference(position);
        g_recentPlugInsList.addPlugIn(description);
        auto plugInFactory = std::make_shared<JuceProcessorFactory>(knownList, formatManager);
        processor = std::make_shared<JuceProcessorWrapper>(plugInFactory,
                                                           description.createIdentifierString().toStdString());
    }
    if (processor == nullptr)
        return;

    const AudioFormat input = chain->getInputFormat(), output = chain->getOutputFormat();
    // A chain that has no channels or sample rate yet gives no usable format; the processor is
    // then added without one.
    if (input.getNumOfChannels() > 0 && input.sampleRate > 0.0 && output.getNumOfChannels() > 0
        && output.sampleRate > 0.0)
        processor->setFormat(input, output);

    // The chain may have changed while the menu was open.
    const int count = chain->getNumOfProcessors();
    // A negative position or one past the end means append: with three members, -1 and 5 both
    // become 3, while 1 stays 1.
    const int position = insertionIndex < 0 || insertionIndex > count ? count : insertionIndex;
    aboutToChange();
    chain->addProcessor(position, processor);
    // The rows come before the panel, because openProcessorEditor() accepts only positions that
    // have a row.
    updateElements();
    openProcessorEditor(position);
}
} // namespace velk::audio
