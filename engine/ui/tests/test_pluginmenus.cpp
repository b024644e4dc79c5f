// Plug-in menus and the recent list: the arrangements over a known list of
// the Debian LV2 plug-ins and the test VST3s, the category rules on made-up
// descriptions, ids by known-list position, and the recent list's order,
// size and stored form.
#include "support/EngineUiTestSupport.h"

#include "core/LanguageCode.h"
#include "engine/HostedPluginFormats.h"
#include "engine/HostedPluginProcessor.h"
#include "engine/ui/ApplyProcessorComponent.h"
#include "engine/ui/EditingSettings.h"
#include "engine/ui/PlugInMenus.h"
#include "engine/ui/PluginPresets.h"

#include <gtest/gtest.h>

#include <set>

using namespace velk;
using namespace velk::audio;

namespace
{
// Sets the plug-in sorting in the application-wide settings while the object lives. The destructor
// writes the fixed value 2 rather than the value it found, so a nested Sorting also ends the outer
// one's setting. Let one go out of scope before the next mode is tested.
struct Sorting
{
    explicit Sorting(int value)
    {
        editing::properties::_gPropertiesContainer.setProperty<int>(editing::settings::pluginSorting, value, false);
    }
    ~Sorting()
    {
        editing::properties::_gPropertiesContainer.setProperty<int>(editing::settings::pluginSorting, 2, false);
    }
};

// Builds a description without a plug-in file behind it. The hash of the file text is used for
// both ids, so entries with different file texts stay separate in a KnownPluginList, which takes
// equal file and id as the same plug-in.
juce::PluginDescription describe(const char* name, const char* format, const char* maker, const char* category,
                                 const char* file)
{
    juce::PluginDescription d;
    d.name = d.descriptiveName = name;
    d.pluginFormatName = format;
    d.manufacturerName = maker;
    d.category = category;
    d.fileOrIdentifier = file;
    d.uniqueId = d.deprecatedUid = int(juce::String(file).hashCode());
    return d;
}

// Runs the grouping alone, without building a menu, and writes each membership as "group:plug-in"
// in the order the groups hold it. A plug-in that belongs to two groups gives two entries, as
// DelayLv2 does under "Delay" and "Fx".
std::vector<std::string> groupNames(const std::vector<juce::PluginDescription>& list, int mode)
{
    PlugInMenuBuilder::Groups groups;
    PlugInMenuBuilder::groupPlugIns(groups, list, mode);
    std::vector<std::string> names;
    for (const auto& [name, members] : groups)
        for (const auto& m : members)
            names.push_back(name.toStdString() + ":" + m.name.toStdString());
    return names;
}

// A tree as "a/b/text=id" lines, depth first.
void flatten(const AbstractMenuItem& item, const std::string& path, std::vector<std::string>& out)
{
    // Sub-menus add a path part and no line of their own, so an empty sub-menu leaves no trace in
    // the result. A child of another type becomes a leaf with its command id.
    for (auto* child : item.children)
    {
        if (child->type == AbstractMenuItem::subMenu)
            flatten(*child, path + child->name.toStdString() + "/", out);
        else
            out.push_back(path + child->name.toStdString() + "=" + std::to_string(child->commandId));
    }
}

// The mode comes from the stored sorting setting, so callers hold a Sorting while they call this.
// An item's id is firstId plus the plug-in's position in the known list: position 2 gives 8194
// with the default base.
std::vector<std::string> buildMenu(const juce::KnownPluginList& list, int firstId = 8192, bool commands = false)
{
    AbstractMenuItem root;
    PlugInMenuBuilder(list).addToAbstractMenu(&root, firstId, commands);
    std::vector<std::string> lines;
    flatten(root, "", lines);
    return lines;
}
} // namespace

TEST(PlugInMenus, CategoryRulesOfTheGrouping)
{
    const std::vector<juce::PluginDescription> list = {
        describe("Delay3", "VST3", "A", "Fx|Delay", "/a.vst3"),
        describe("Plain3", "VST3", "A", "Fx", "/b.vst3"),
        describe("Synth3", "VST3", "A", "Instrument|Synth", "/c.vst3"),
        describe("Lower3", "vst3", "A", "fx|Reverb", "/d.vst3"),
        describe("DelayLv2", "LV2", "B", "Fx|Delay", "urn:e"),
        describe("Empty", "LV2", "B", "", "urn:f"),
    };
    // A VST3 loses its leading "Fx", so "Fx|Delay" goes under Delay alone and a bare "Fx" under
    // Effects. An instrument VST3 gets no group. The LV2 entry keeps both parts of its category
    // and shows up twice, and an empty category becomes Unspecified. Lower3 shows that the format
    // name and "fx" are matched without regard to case.
    EXPECT_EQ(groupNames(list, PlugInMenuBuilder::byCategory),
              (std::vector<std::string>{"Delay:Delay3", "Delay:DelayLv2", "Effects:Plain3", "Fx:DelayLv2",
                                        "Reverb:Lower3", "Unspecified:Empty"}));
    // Members keep the order of the input list, hence Lower3 last, and "vst3" joins the group
    // under the spelling "VST3".
    EXPECT_EQ(groupNames(list, PlugInMenuBuilder::byFormat),
              (std::vector<std::string>{"LV2:DelayLv2", "LV2:Empty", "VST3:Delay3", "VST3:Plain3", "VST3:Synth3",
                                        "VST3:Lower3"}))
        << "format names group ignoring case";
    // A mode number the grouping does not know gives no groups at all instead of falling back to
    // another mode.
    EXPECT_TRUE(groupNames(list, 7).empty());

    juce::KnownPluginList known;
    for (const auto& d : list)
        known.addType(d);
    // The lambda ends the first Sorting before the second one below begins. The menu is built in
    // the return expression, while the setting still holds.
    const std::vector<std::string> byCategory = [&] {
        const Sorting sorting(editing::formatCategory);
        return buildMenu(known);
    }();
    for (const auto& line : byCategory)
        EXPECT_EQ(line.find("Synth3"), std::string::npos) << "an instrument VST3 is under no category: " << line;
    const Sorting sorting(editing::formatManufacturer);
    const auto byMaker = buildMenu(known);
    // The id depends on where the known list put the entry, which need not be the order of the
    // addType calls, so the position is looked up.
    const auto types = known.getTypes();
    int synth = -1;
    for (int i = 0; i < types.size(); ++i)
        if (types.getReference(i).name == "Synth3")
            synth = i;
    const std::string expected = "VST3/A/Synth3=" + std::to_string(8192 + synth);
    EXPECT_NE(std::find(byMaker.begin(), byMaker.end(), expected), byMaker.end());
}

TEST(PlugInMenus, FormatAndMakerMenusOfTheInstalledPlugIns)
{
    auto& h = enginetest::host();
    ASSERT_FALSE(h.gain.empty()) << "the test VST3 gain plug-in";
    // A list of this test's own, filled from the shared host's, so the additions below do not
    // reach other tests.
    juce::KnownPluginList known;
    for (const auto& type : h.known.getTypes())
        known.addType(type);
    {
        // An entry with no format name has no place in a format menu. The item count further down
        // expects exactly this one to be missing.
        juce::PluginDescription empty;
        empty.name = empty.descriptiveName = "No format";
        known.addType(empty);
    }
    juce::FileSearchPath debian;
    debian.add(juce::File("/usr/lib/lv2"));
    const hosting::Lv2Catalogue catalogue(debian);
    // Without a fair number of plug-ins the order checks below would pass on almost nothing, so
    // the test stops here.
    ASSERT_GT(catalogue.getPluginUris().size(), 20u) << "Debian LV2 plug-ins (swh-lv2, lsp-plugins-lv2)";
    juce::AudioPluginFormat* lv2 = nullptr;
    for (auto* f : h.formats.getFormats())
        if (f->getName() == hosting::lv2FormatName)
            lv2 = f;
    ASSERT_NE(lv2, nullptr);
    for (const auto& uri : catalogue.getPluginUris())
    {
        juce::OwnedArray<juce::PluginDescription> found;
        lv2->findAllTypesForFile(found, juce::String(uri));
        for (auto* d : found)
            known.addType(*d);
    }
    // Taken after the last addType, because the ids are checked against positions in this list.
    const auto types = known.getTypes();

    const Sorting sorting(editing::formatManufacturer);
    AbstractMenuItem root;
    PlugInMenuBuilder(known).addToAbstractMenu(&root, 8192, false);
    ASSERT_EQ(root.children.size(), 2);
    EXPECT_EQ(root.children[0]->name, "LV2");
    EXPECT_EQ(root.children[1]->name, "VST3");
    int items = 0;
    for (auto* format : root.children)
    {
        juce::String previousMaker;
        for (auto* maker : format->children)
        {
            EXPECT_EQ(maker->type, AbstractMenuItem::subMenu);
            // Strictly ascending without regard to case: two sub-menus of one maker that differ in
            // case would fail here. As the comparison starts from an empty string, so would a
            // sub-menu without a name.
            EXPECT_LT(previousMaker.compareIgnoreCase(maker->name), 0) << maker->name;
            previousMaker = maker->name;
            juce::String previousName;
            for (auto* item : maker->children)
            {
                ++items;
                ASSERT_EQ(item->type, AbstractMenuItem::plainItem);
                // Equal neighbours are allowed here, unlike for makers, since two plug-ins may
                // carry the same name.
                EXPECT_LE(previousName.compareIgnoreCase(item->name), 0) << item->name;
                previousName = item->name;
                // Turns the id back into a list position, then checks that the entry found there
                // has the name, maker and format of the menu path that led to it.
                const int position = item->commandId - 8192;
                ASSERT_TRUE(position >= 0 && position < types.size());
                const auto& type = types.getReference(position);
                EXPECT_EQ(type.descriptiveName, item->name);
                EXPECT_EQ(type.manufacturerName, maker->name);
                EXPECT_EQ(type.pluginFormatName, format->name);
            }
        }
    }
    EXPECT_EQ(items, types.size() - 1) << "every plug-in with a format, once";

    AbstractMenuItem commands;
    PlugInMenuBuilder(known).addToAbstractMenu(&commands, 0x20000, true);
    // The same menu with the last argument true gives command items. Index 1 is the VST3 sub-menu,
    // as the checks on the first menu established.
    EXPECT_EQ(commands.children[1]->children[0]->children[0]->type, AbstractMenuItem::commandItem);
    EXPECT_GE(commands.children[1]->children[0]->children[0]->commandId, 0x20000);

    // Two values outside the known arrangements give an empty menu. Each pass leaves the setting
    // at 2 when its object goes, so the manufacturer sorting set above no longer holds after this
    // loop.
    for (int value : {0, 4})
    {
        const Sorting none(value);
        EXPECT_TRUE(buildMenu(known).empty()) << value;
    }
}

TEST(RecentPlugIns, KeepsTenMostRecentFirstAndSurvivesItsXml)
{
    juce::KnownPluginList known;
    std::vector<juce::PluginDescription> all;
    for (int i = 0; i < 12; ++i)
    {
        const juce::String number(i);
        all.push_back(describe(("P" + number).toRawUTF8(), "VST3", "M", "Fx", ("/p" + number + ".vst3").toRawUTF8()));
        known.addType(all.back());
    }
    RecentPlugInsList recent;
    // The recent list needs a known list to translate a description into a position. Until the
    // pointer is set the answer is -1.
    EXPECT_EQ(recent.getPlugInIndex(all[3]), -1) << "no known list yet";
    recent.knownList = &known;
    const auto types = known.getTypes();
    for (int i = 0; i < types.size(); ++i)
        EXPECT_EQ(recent.getPlugInIndex(types.getReference(i)), i);
    // Eleven additions to a list that holds ten: P0 to P10 go in, P10 ends up in front and P0
    // drops out.
    for (int i = 0; i < 11; ++i)
        recent.addPlugIn(all[size_t(i)]);
    ASSERT_EQ(recent.getEntries().size(), 10u);
    EXPECT_EQ(recent.getEntries().front().name, "P10");
    EXPECT_EQ(recent.getEntries().back().name, "P1") << "the oldest went";
    // P5 is already in the list, so it moves to the front and the size stays ten. The order is now
    // P5, P10, P9, P8, P7, P6, P4, P3, P2, P1.
    recent.addPlugIn(all[5]);
    ASSERT_EQ(recent.getEntries().size(), 10u) << "no duplicate";
    EXPECT_EQ(recent.getEntries().front().name, "P5");
    EXPECT_EQ(recent.getEntries()[1].name, "P10");

    auto xml = recent.createXml();
    ASSERT_EQ(xml->getTagName(), "PLUGIN-LIST");
    ASSERT_EQ(xml->getNumChildElements(), 10);
    // The first stored entry, P5, gets an id that no known plug-in has. Restoring has to leave it
    // out and keep the other nine in order, so entry i read back matches entry i + 1 of the source
    // list.
    xml->getChildElement(0)->setAttribute("id", "VST3-Gone-0-0");
    RecentPlugInsList read;
    read.knownList = &known;
    // Goes through text and the parser, so the ids must survive being written out as XML and not
    // merely being copied between elements.
    read.restoreFromXml(*juce::parseXML(xml->toString()));
    ASSERT_EQ(read.getEntries().size(), 9u) << "the unknown id is skipped";
    for (size_t i = 0; i < 9; ++i)
        EXPECT_EQ(read.getEntries()[i].name, recent.getEntries()[i + 1].name);

    // A stored list edited by hand: repeats and entries beyond ten are dropped.
    juce::XmlElement edited("PLUGIN-LIST");
    // The first occurrence of an id decides its place: 3, 0, 1, 2, 4 and so on to 9 make ten
    // entries, after which 10 and 11 find the list full.
    for (int i : {3, 3, 0, 1, 3, 2, 4, 5, 6, 7, 8, 9, 10, 11})
        edited.createNewChildElement("PLUGIN")->setAttribute("id", all[size_t(i)].createIdentifierString());
    RecentPlugInsList fromFile;
    fromFile.knownList = &known;
    fromFile.restoreFromXml(edited);
    std::vector<std::string> names;
    for (const auto& entry : fromFile.getEntries())
        names.push_back(entry.name.toStdString());
    EXPECT_EQ(names, (std::vector<std::string>{"P3", "P0", "P1", "P2", "P4", "P5", "P6", "P7", "P8", "P9"}));
}

TEST(RecentPlugIns, HostedPlugInsGetThePresetsButtonInTheApplyWindow)
{
    auto& h = enginetest::host();
    ASSERT_FALSE(h.gain.empty()) << "the test VST3 gain plug-in";
    auto factory = std::make_shared<JuceProcessorFactory>(&h.known, &h.formats);
    auto wrapper = std::make_shared<JuceProcessorWrapper>(factory, h.gain);
    ASSERT_TRUE(wrapper->hasInstance());
    ApplyProcessorComponent window(wrapper, true);
    EXPECT_TRUE(window.getTransportPanel().presetsButton.isVisible());
    EXPECT_EQ(window.getName(), juce::String(wrapper->getName()));
    // It shows the presets menu.
    std::vector<std::string> shown;
    // The hook receives the menu in place of the screen. The answer function is ignored, so no
    // item is chosen and the menu's lines are merely listed.
    presets::presetsMenuHook = [&shown](const juce::PopupMenu& menu, std::function<void(int)>) {
        shown = enginetest::listMenu(menu);
    };
    window.getTransportPanel().buttonClicked(&window.getTransportPanel().presetsButton);
    // The hook refers to the local vector above, so it has to be cleared before this test returns.
    presets::presetsMenuHook = nullptr;
    ASSERT_GE(shown.size(), 2u);
    EXPECT_EQ(shown[0], "Load preset file...=1");
}
