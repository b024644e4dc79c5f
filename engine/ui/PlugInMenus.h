#pragma once

// Menus of hosted plug-ins built from the known plug-in list, grouped by
// format, category and maker, and the list of the plug-ins used last.
// Message thread only.

#include "workspace/base/AbstractMenuItem.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <map>
#include <memory>
#include <vector>

namespace velk
{
class PlugInMenuBuilder
{
public:
    struct NoCaseCompare
    {
        bool operator()(const juce::String& a, const juce::String& b) const
        {
            return a.compareIgnoreCase(b) < 0;
        }
    };
    using Groups = std::map<juce::String, std::vector<juce::PluginDescription>, NoCaseCompare>;

    enum GroupingMode : int
    {
        byFormat = 0,
        byCategory = 1,
        byManufacturer = 2
    };

    explicit PlugInMenuBuilder(const juce::KnownPluginList& list) : knownList(list) {}

    // Appends the plug-in sub-menus in the arrangement of the editing setting;
    // each plug-in item's id is firstId plus its position in the known list.
    void addToAbstractMenu(AbstractMenuItem* parent, int firstId, bool commandItems) const;

    static void groupPlugIns(Groups& groups, const std::vector<juce::PluginDescription>& plugIns, int mode);

private:
    const juce::KnownPluginList& knownList;
};

class RecentPlugInsList
{
public:
    static constexpr int maxEntries = 10;

    // Makes the plug-in the most recent entry.
    void addPlugIn(const juce::PluginDescription& description);
    // Its position in the known list, -1 when absent or without a list.
    int getPlugInIndex(const juce::PluginDescription& description) const;

    // "PLUGIN-LIST" with one "PLUGIN" (attribute "id") per entry.
    std::unique_ptr<juce::XmlElement> createXml() const;
    // Appends the entries of such an element that the known list holds.
    void restoreFromXml(const juce::XmlElement& element);

    const std::vector<juce::PluginDescription>& getEntries() const { return entries; }
    void clear() { entries.clear(); }

    juce::KnownPluginList* knownList = nullptr;

private:
    std::vector<juce::PluginDescription> entries;
};

extern RecentPlugInsList g_recentPlugInsList;
} // namespace velk
