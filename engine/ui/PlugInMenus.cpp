/*
 * Turns the known plug-in list into nested menus and keeps a short list of recently used plug-ins.
 * Menu building copies and sorts the descriptions, groups them by format and then by one or two
 * inner keys, and gives each item an id taken from its position in the known list. The recent list
 * is saved as identifiers only and is resolved against the known list when restored, so its
 * knownList pointer must be set first.
 */
#include "engine/ui/PlugInMenus.h"

#include "core/Localization.h"
#include "engine/ui/EditingSettings.h"

#include <algorithm>
#include <unordered_map>

namespace velk
{
RecentPlugInsList g_recentPlugInsList;

namespace
{
juce::String tr(const char* text)
{
    return juce::String(localization::translate(text));
}

// Ids come from the known list's order, not the sorted one: firstId 1000 and position 7 give 1007.
// They hold only while that order stays the same, so a sort or removal can make an old menu's ids
// point elsewhere.
void addPlugInItems(AbstractMenuItem* menu, const std::vector<juce::PluginDescription>& plugIns,
                    const std::unordered_map<std::string, int>& positions, int firstId, bool commandItems)
{
    for (const auto& plugIn : plugIns)
    {
        const auto found = positions.find(plugIn.createIdentifierString().toStdString());
        if (found == positions.end())
            continue;
        const int id = firstId + found->second;
        if (commandItems)
            menu->addCommandItem(id);
        else
            menu->addItem(id, plugIn.descriptiveName);
    }
}
} // namespace

// Adds to the groups without clearing them. A category with several tokens puts the plug-in in
// several groups, and a mode outside the three puts it in none.
void PlugInMenuBuilder::groupPlugIns(Groups& groups, const std::vector<juce::PluginDescription>& plugIns, int mode)
{
    for (const auto& plugIn : plugIns)
    {
        juce::StringArray names;
        if (mode == byFormat)
            names.add(plugIn.pluginFormatName);
        else if (mode == byManufacturer)
            names.add(plugIn.manufacturerName);
        else if (mode == byCategory)
        {
            const juce::String category = plugIn.category.isEmpty() ? tr("Unspecified") : plugIn.category;
            if (category == "Fx")
                names.add(tr("Effects"));
            else
            {
                names.addTokens(category, "|", {});
                if (category.isEmpty())
                    names.add({});
                if (plugIn.pluginFormatName.equalsIgnoreCase("vst3"))
                {
                    const int before = names.size();
                    // A VST3 plug-in is listed by category only if it has an Fx token:
                    // Fx|Delay|Stereo goes under Delay and Stereo, while Instrument|Synth loses no
                    // token here and is left out.
                    names.removeString("fx", true);
                    if (names.size() == before)
                        names.clear();
                }
            }
        }
        for (const auto& name : names)
            groups[name].push_back(plugIn);
    }
}

void PlugInMenuBuilder::addToAbstractMenu(AbstractMenuItem* parent, int firstId, bool commandItems) const
{
    if (parent == nullptr)
        return;
    const juce::Array<juce::PluginDescription> types = knownList.getTypes();
    std::vector<juce::PluginDescription> work;
    work.reserve(size_t(types.size()));
    std::unordered_map<std::string, int> positions;
    positions.reserve(size_t(types.size()));
    for (int i = 0; i < types.size(); ++i)
    {
        if (types.getReference(i).pluginFormatName.isEmpty())
            continue;
        work.push_back(types.getReference(i));
        // The position counts skipped entries too, so it stays a valid index into getTypes. If
        // identifiers repeat, the last position wins.
        positions[types.getReference(i).createIdentifierString().toStdString()] = i;
    }
    // Sorting once here is enough, since groupPlugIns keeps the order within each group.
    std::stable_sort(work.begin(), work.end(), [](const auto& a, const auto& b) {
        return a.descriptiveName.compareIgnoreCase(b.descriptiveName) < 0;
    });

    const int sorting = editing::getPlugInMenuSorting();
    // An inner2 of -1 means the items go straight into the first inner menu. An unknown setting
    // adds nothing at all.
    int inner1 = -1, inner2 = -1;
    switch (sorting)
    {
    case editing::formatCategoryManufacturer: inner1 = byCategory; inner2 = byManufacturer; break;
    case editing::formatManufacturer: inner1 = byManufacturer; break;
    case editing::formatCategory: inner1 = byCategory; break;
    default: return;
    }

    Groups formats;
    groupPlugIns(formats, work, byFormat);
    // The map orders names without regard to case and merges names that differ only in case under
    // the first spelling met.
    for (const auto& [formatName, formatList] : formats)
    {
        auto* formatMenu = parent->addSubMenu(formatName);
        Groups level1;
        groupPlugIns(level1, formatList, inner1);
        for (const auto& [name1, list1] : level1)
        {
            auto* menu1 = formatMenu->addSubMenu(name1);
            if (inner2 < 0)
            {
                addPlugInItems(menu1, list1, positions, firstId, commandItems);
                continue;
            }
            Groups level2;
            groupPlugIns(level2, list1, inner2);
            for (const auto& [name2, list2] : level2)
                addPlugInItems(menu1->addSubMenu(name2), list2, positions, firstId, commandItems);
        }
    }
}

// ---------------------------------------------------------------------------

void RecentPlugInsList::addPlugIn(const juce::PluginDescription& description)
{
    const juce::String id = description.createIdentifierString();
    // An earlier entry is removed before the new one is put in front, so using the sixth of ten
    // again keeps all ten; only an eleventh plug-in pushes out the oldest.
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const juce::PluginDescription& d) { return d.matchesIdentifierString(id); }),
                  entries.end());
    entries.insert(entries.begin(), description);
    while (int(entries.size()) > maxEntries)
        entries.pop_back();
}

int RecentPlugInsList::getPlugInIndex(const juce::PluginDescription& description) const
{
    if (knownList == nullptr)
        return -1;
    const juce::String id = description.createIdentifierString();
    const auto types = knownList->getTypes();
    for (int i = 0; i < types.size(); ++i)
        if (types.getReference(i).matchesIdentifierString(id))
            return i;
    return -1;
}

std::unique_ptr<juce::XmlElement> RecentPlugInsList::createXml() const
{
    auto list = std::make_unique<juce::XmlElement>("PLUGIN-LIST");
    for (const auto& entry : entries)
        list->createNewChildElement("PLUGIN")->setAttribute("id", entry.createIdentifierString());
    return list;
}

void RecentPlugInsList::restoreFromXml(const juce::XmlElement& element)
{
    if (knownList == nullptr || !element.hasTagName("PLUGIN-LIST"))
        return;
    // The stored list comes from a file: it keeps the list's own rules, at
    // most ten entries and each plug-in once.
    for (auto* child : element.getChildWithTagNameIterator("PLUGIN"))
    {
        if (int(entries.size()) >= maxEntries)
            break;
        // A plug-in that is no longer known is skipped and does not count towards the limit.
        // Entries already present stay ahead of the restored ones.
        auto type = knownList->getTypeForIdentifierString(child->getStringAttribute("id"));
        if (type == nullptr)
            continue;
        const juce::String id = type->createIdentifierString();
        if (std::none_of(entries.begin(), entries.end(),
                         [&](const juce::PluginDescription& d) { return d.matchesIdentifierString(id); }))
            entries.push_back(*type);
    }
}
} // namespace velk
