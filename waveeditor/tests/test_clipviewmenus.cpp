// The clip view's menu tree, its dynamic entries, its toolbar lists and what
// its tool drop-downs do with the entry chosen, without a window: menus are
// read and answered through the view's pop-up hook.

#include "Applications/Tessiva/BaseApplication.h"
#include "Applications/Tessiva/ShellCommands.h"
#include "core/Localization.h"
#include "document/tests/support/ClipTestSupport.h"
#include "waveeditor/ClipDocumentView.h"
#include "waveeditor/ClipViewCommands.h"
#include "waveeditor/tests/support/ClipEditorTestSupport.h"
#include "workspace/AutoMenuModel.h"
#include "workspace/base/AbstractMenuItem.h"
#include "workspace/base/CommandSet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace velk
{
namespace
{
using clipeditortest::Recorder;

// The defaults give two channels of 48000 samples at 48 kHz, which is one second of sound.
std::shared_ptr<audio::AudioClip> clipOf(int channels = 2, int length = 48000)
{
    return cliptest::makeClip(cliptest::testSignal(channels, length), 48000.0);
}

// Built on the first call and kept in a function-local static, so the returned reference stays
// valid for later calls. Entries with an empty name are kept too; entriesOf tells them apart from
// ids the table lacks.
const std::map<int, std::string>& commandNames()
{
    static const std::map<int, std::string> names = [] {
        std::map<int, std::string> out;
        // emplace leaves an id that is already present alone, so if the table listed one twice,
        // the first name would count.
        for (const auto& e : commandtable::entries())
            out.emplace(e.id, e.name);
        return out;
    }();
    return names;
}

// One line per entry: a command by its table name, "-" a separator,
// "# text" a header, "@ name" a placeholder, "> name" a submenu.
std::vector<std::string> entriesOf(const AbstractMenuItem& menu)
{
    // Each child adds exactly one line, in menu order. flatten relies on that when it pairs line i
    // with child i, so a kind that is left out or written as two lines would shift the rest.
    std::vector<std::string> out;
    for (const auto* child : menu.children)
    {
        switch (child->type)
        {
            case AbstractMenuItem::commandItem:
            {
                // find instead of at, because an id outside the table should appear in the
                // compared list as "unknown" plus its hex id rather than end the test with an
                // exception.
                const auto found = commandNames().find(child->commandId);
                // The table leaves the about entry's name to the program.
                const auto id = juce::String::toHexString(child->commandId).toStdString();
                if (found == commandNames().end())
                    out.push_back("unknown " + id);
                else
                    out.push_back(found->second.empty() ? "command " + id : found->second);
                break;
            }
            case AbstractMenuItem::separator: out.push_back("-"); break;
            case AbstractMenuItem::headerItem: out.push_back("# " + child->name.toStdString()); break;
            case AbstractMenuItem::dynamicItem: out.push_back("@ " + child->dynamicName.toStdString()); break;
            case AbstractMenuItem::subMenu: out.push_back("> " + child->name.toStdString()); break;
            // A kind without a case of its own still gets a line with its number, so it shows up
            // in a comparison instead of vanishing.
            default: out.push_back("kind " + std::to_string(int(child->type))); break;
        }
    }
    return out;
}

// Looks at the direct children only and returns the first submenu whose shown text matches
// exactly, or null. The pointer refers into the given tree, so it must not be used once the root
// is gone.
const AbstractMenuItem* childNamed(const AbstractMenuItem& menu, const std::string& name)
{
    for (const auto* child : menu.children)
        if (child->type == AbstractMenuItem::subMenu && child->name.toStdString() == name)
            return child;
    return nullptr;
}

// The whole tree as text, submenus indented below their line.
void flatten(const AbstractMenuItem& menu, const std::string& indent, std::vector<std::string>& out)
{
    const auto lines = entriesOf(menu);
    // Lines of this level are made first and then interleaved with the levels below. Starting from
    // an empty indent, the stand-alone bar gives "> Edit", then "  > Active Tool" with two spaces,
    // then "    Time Range Selection" with four.
    for (int i = 0; i < menu.children.size(); ++i)
    {
        out.push_back(indent + lines[size_t(i)]);
        if (menu.children[i]->type == AbstractMenuItem::subMenu)
            flatten(*menu.children[i], indent + "  ", out);
    }
}

// Collects the ids depth first in menu order. A command that appears in two menus is listed twice.
std::vector<int> commandIdsOf(const AbstractMenuItem& menu)
{
    std::vector<int> out;
    for (const auto* child : menu.children)
    {
        if (child->type == AbstractMenuItem::commandItem)
            out.push_back(child->commandId);
        // Called for each child whatever its kind; a child without children returns an empty list
        // and adds nothing.
        const auto below = commandIdsOf(*child);
        out.insert(out.end(), below.begin(), below.end());
    }
    return out;
}

using Strings = std::vector<std::string>;

TEST(ClipViewMenus, TheStandAloneBarHasElevenMenusOfKnownCommands)
{
    ClipDocumentView view("take.wav", clipOf());
    // createMenu hands over a raw pointer, and the unique_ptr takes ownership of the whole tree
    // for the length of the test.
    std::unique_ptr<AbstractMenuItem> root(view.createMenu());
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->type, AbstractMenuItem::container);
    EXPECT_EQ(root->commandId, 0);
    EXPECT_TRUE(root->name.isEmpty());
    EXPECT_EQ(entriesOf(*root), (Strings{"> File", "> Edit", "> View", "> Audio", "> Tools", "> Volume", "> Effects",
                                         "> Enhancement", "> Plug-Ins", "> Analysis", "> Help"}));

    // Every entry names a command of the table; the view or the main window
    // answers each (the window's own ones are the shell's fixed commands).
    const auto& listed = ClipViewCommands::getFixedCommandIds();
    // Ids the view itself does not list but the main window answers. A menu entry that is in
    // neither this set nor the view's fixed ids fails the loop below, so a new window command in
    // the menu has to be added here.
    const std::set<int> shell = {commands::newRecording, commands::newMultitrackSession, commands::newCdProject,
                                 commands::open, commands::insertAudioFile, commands::batchProcessor,
                                 commands::cleaningWizard, commands::close, commands::quit, commands::preferences,
                                 commands::showLevelMeter, commands::showSpectrumAnalyzer, commands::showCorrelationMeter,
                                 commands::showLoudnessMeter, commands::showTimeDisplay, commands::showFileBrowser,
                                 commands::showLabelList, commands::showRegionList, commands::showProcessingChain,
                                 commands::defaultLayout, commands::pluginManager, commands::showHelp, commands::about,
                                 commands::saveLayout, commands::loadLayout, commands::showEditHistory,
                                 commands::closeAll, commands::loadWorkspace, commands::saveWorkspace,
                                 commands::showCaptionEditor};
    // Both checks are needed: an id can have a name in the table while nobody handles it, and the
    // other way round. EXPECT rather than ASSERT lets one run report all offending ids, each with
    // its hex value from the trace.
    for (int id : commandIdsOf(*root))
    {
        SCOPED_TRACE(juce::String::toHexString(id).toStdString());
        EXPECT_EQ(commandNames().count(id), 1u) << "not in the command table";
        EXPECT_TRUE(std::find(listed.begin(), listed.end(), id) != listed.end() || shell.count(id) != 0)
            << "nobody handles this entry";
    }

    // The tool submenu offers every tool once, the brush after the freehand tool.
    const auto* edit = childNamed(*root, "Edit");
    // entriesOf takes a reference, so the lookup result has to be checked before it is
    // dereferenced; ASSERT leaves the test here if the submenu is missing.
    ASSERT_NE(edit, nullptr);
    const auto* tools = childNamed(*edit, "Active Tool");
    ASSERT_NE(tools, nullptr);
    EXPECT_EQ(entriesOf(*tools),
              (Strings{"Time Range Selection", "Draw Waveform", "Frequency Range Selection",
                       "Time-Frequency Rectangle Selection", "Freehand Selection", "Brush Selection",
                       "Magic Wand Selection", "Zoom", "-", "Retouch Tool"}));

    const auto* plugIns = childNamed(*root, "Plug-Ins");
    ASSERT_NE(plugIns, nullptr);
    EXPECT_EQ(entriesOf(*plugIns), (Strings{"Plug-in Manager...", "-", "@ plug-ins", "-",
                                            "# Recently Used Plug-ins", "@ recent-plug-ins"}));
    const auto* file = childNamed(*root, "File");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(entriesOf(*file),
              (Strings{"> New", "Open...", "-", "Insert Audio File...", "-", "Save", "Save As...",
                       "Save Selection As...", "Save Regions to Files...", "-", "Load Workspace...",
                       "Save Workspace...", "-", "> Export", "-", "Edit Properties...", "-", "Batch Processor...",
                       "Cleaning Wizard...", "-", "# Recent Files", "@ recent-files", "-", "Close",
                       "Close All Files", "Quit"}));
}

TEST(ClipViewMenus, InsideAHostTheFileAudioViewEditAndToolsMenusShrink)
{
    ClipDocumentView standAlone("take.wav", clipOf());
    ClipDocumentView hosted("take.wav", clipOf());
    // Set before createMenu is called, since the tree compared below must be the one built in
    // hosted mode.
    hosted.setHostedInPlugIn(true);
    std::unique_ptr<AbstractMenuItem> full(standAlone.createMenu()), host(hosted.createMenu());
    // Only the top level is compared here. Equal lines also mean that a submenu found by name in
    // the stand-alone tree exists in the hosted one.
    ASSERT_EQ(entriesOf(*host), entriesOf(*full)) << "the same eleven menus";

    struct Case
    {
        const char* menu;
        Strings entries;
    };
    // Complete expected lists with order and separators. File is not just shortened: Insert and
    // Edit Properties come ahead of the save entries, while the stand-alone menu has the save
    // entries between them.
    const Case cases[] = {
        {"File",
         {"Insert Audio File...", "-", "Edit Properties...", "-", "Save As...", "Save Selection As...",
          "Save Regions to Files..."}},
        {"Audio", {"Play from Cursor Position", "Stop"}},
        {"View",
         {"View Waveplot", "View Spectrogram", "-", "View All Horizontally", "View All Vertically", "View Selection",
          "View Previous", "View Next", "-", "Zoom In Horizontally", "Zoom Out Horizontally", "Zoom In Vertically",
          "Zoom Out Vertically"}},
        {"Tools",
         {"Dynamics...", "Tierlo...", "Limit...", "Dither...", "-", "Insert Silence...",
          "Insert from Signal Generator...", "-", "Remix...", "Equalize...", "Spindra...", "-", "Remove DC Offset",
          "Rotate Phase...", "Invert Phase", "-", "Processing Chain..."}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.menu);
        const auto* menu = childNamed(*host, c.menu);
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(entriesOf(*menu), c.entries);
    }

    // Edit only loses "Create Clip from Selection"; the other menus stay.
    auto editFull = entriesOf(*childNamed(*full, "Edit"));
    // The expected list is derived from the stand-alone menu by taking out one line. The
    // separators stay, so hosting must not drop or merge one next to the missing entry.
    const auto at = std::find(editFull.begin(), editFull.end(), "Create Clip from Selection");
    ASSERT_NE(at, editFull.end());
    editFull.erase(at);
    EXPECT_EQ(entriesOf(*childNamed(*host, "Edit")), editFull);
    // flatten walks nested submenus as well, so these six have to match the stand-alone view at
    // every depth, not just in their first level.
    for (const char* same : {"Volume", "Effects", "Enhancement", "Plug-Ins", "Analysis", "Help"})
    {
        std::vector<std::string> a, b;
        flatten(*childNamed(*full, same), "", a);
        flatten(*childNamed(*host, same), "", b);
        EXPECT_EQ(a, b) << same;
    }
}

TEST(ClipViewMenus, EachCallBuildsANewEqualTree)
{
    ClipDocumentView view("take.wav", clipOf());
    std::unique_ptr<AbstractMenuItem> first(view.createMenu());
    std::unique_ptr<AbstractMenuItem> second(view.createMenu());
    // Two live trees must have different roots; the unique_ptrs would otherwise delete the same
    // object twice.
    ASSERT_NE(first.get(), second.get());
    std::vector<std::string> a, b;
    flatten(*first, "", a);
    flatten(*second, "", b);
    // Keeps the equality below from passing on two nearly empty trees.
    EXPECT_GT(a.size(), 200u);
    EXPECT_EQ(a, b);
    // Independent: the second survives the first.
    first.reset();
    // The second tree is read again after the first was deleted. A node shared between them would
    // have gone with the first.
    std::vector<std::string> again;
    flatten(*second, "", again);
    EXPECT_EQ(again, b);
}

// Installs a translator that marks every text it is asked for.
struct MarkingTranslator
{
    // The translator is global, so it has to be installed before the view and its menu are built.
    // The test declares this object first, which also means it is destroyed after them.
    MarkingTranslator()
    {
        localization::initTranslation([](const std::string& text) { return "<" + text + ">"; });
    }
    // Passing null takes the marker out again; otherwise texts in later tests of the same process
    // would come back in angle brackets.
    ~MarkingTranslator() { localization::initTranslation(nullptr); }
};

TEST(ClipViewMenus, MenuNamesAndHeadersAreTranslatedButNotTheNumbersOfTheDropDowns)
{
    MarkingTranslator translator;
    ClipDocumentView view("take.wav", clipOf());
    std::unique_ptr<AbstractMenuItem> root(view.createMenu());
    std::vector<std::string> lines;
    flatten(*root, "", lines);
    for (const auto& line : lines)
    {
        // flatten indents nested lines, so the spaces are skipped before looking at the
        // two-character prefix.
        const auto start = line.find_first_not_of(' ');
        ASSERT_NE(start, std::string::npos) << "an empty entry";
        const auto text = line.substr(start);
        // rfind with position 0 is a starts-with test. Command lines are not checked because
        // entriesOf takes their text from the command table and not from the menu item.
        if (text.rfind("> ", 0) == 0 || text.rfind("# ", 0) == 0)
        {
            // Index 2 is the first character after the prefix: in "> <File>" it is '<', and the
            // last character is '>'.
            EXPECT_TRUE(text[2] == '<' && text.back() == '>') << text;
        }
    }
    EXPECT_EQ(entriesOf(*root).front(), "> <File>");

    // The wand, brush and retouch drop-downs belong to the toolbar of the spectrogram mode.
    view.getEditor().setViewMode(ClipEditor::Spectrogram);
    juce::TextButton button;
    std::vector<std::string> texts;
    // The hook is static and shared by all views. This one gathers the texts of all three menus
    // into one list, headers included since only separators are skipped, and answers 0, which
    // counts as dismissing the menu.
    ClipDocumentView::popupRunner = [&](juce::PopupMenu& menu, const juce::PopupMenu::Options&) {
        for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
            if (!it.getItem().isSeparator)
                texts.push_back(it.getItem().text.toStdString());
        return 0;
    };
    for (int id : {0x10038, 0x10039, 0x1003A})
        view.showToolbarDropdown(&button, id);
    // The lambda refers to the local list of texts, so it must be removed before that list goes
    // out of scope.
    ClipDocumentView::popupRunner = nullptr;
    // The literals are split after the escape because a hex escape takes in every hex digit that
    // follows; unsplit, the digit of "1 dB" would become part of it. There are 30 texts: 10 for
    // the tolerance, 6 for the brush, 3 for the method and 11 for the strength, each group with
    // its header.
    const Strings expected = {"<Tolerance>", "\xc2\xb1" "1 dB", "\xc2\xb1" "2 dB", "\xc2\xb1" "3 dB",
                              "\xc2\xb1" "4 dB", "\xc2\xb1" "5 dB", "\xc2\xb1" "6 dB", "\xc2\xb1" "7 dB",
                              "\xc2\xb1" "8 dB", "\xc2\xb1" "9 dB", "<Brush size>", "<Very small brush>",
                              "<Small brush>", "<Medium brush>", "<Large brush>", "<Very large brush>",
                              "<Retouch method>", "<Attenuate>", "<Replace>", "<Retouch strength>", "10%", "20%",
                              "30%", "40%", "50%", "60%", "70%", "80%", "90%", "100%"};
    EXPECT_EQ(texts, expected);
}

// A menu bar model as the main window is one: placeholders go to the view.
struct ViewMenuModel : AutoMenuModel
{
    explicit ViewMenuModel(ClipDocumentView& v) : view(v) {}
    // The view's answer is passed on unchanged: true means the placeholder was the view's to fill,
    // even when nothing was added.
    bool createDynamicItems(AbstractMenuItem* holder, const juce::String& name) override
    {
        return view.createDynamicItems(holder, name);
    }
    // Only a reference, so the view has to outlive the model; the test declares the view first.
    ClipDocumentView& view;
};

TEST(ClipViewMenus, WithNoPlugInsThePlugInMenuShowsTheManagerAndTheHeaderOnly)
{
    juce::ApplicationCommandManager manager;
    CommandSet set(&manager);
    // The shell's commands are registered with the manager before the model gets it, so that the
    // menu can find entries such as the plug-in manager there.
    buildShellCommands(set);
    ClipDocumentView view("take.wav", clipOf());
    ViewMenuModel model(view);
    model.initAutoMenu(&manager);
    model.setRootMenuItem(view.createMenu());
    // Counting from zero, File is 0 and Enhancement 7, which makes Plug-Ins 8. The check guards
    // the fixed index used below.
    ASSERT_EQ(model.getMenuBarNames()[8], "Plug-Ins");

    const auto menu = model.getMenuForIndex(8, "Plug-Ins");
    std::vector<std::string> shown;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
    {
        const auto& item = it.getItem();
        if (item.isSeparator)
            continue;
        shown.push_back((item.isSectionHeader ? "# " : "") + item.text.toStdString());
    }
    // The tree has six lines here: the manager, two separators, the header and two placeholders.
    // The placeholders add nothing without known plug-ins and the loop skips separators, so two
    // remain.
    EXPECT_EQ(shown, (Strings{"Plug-in Manager...", "# Recently Used Plug-ins"}));
}

TEST(ClipViewMenus, OnlyThePlugInPlaceholdersAreTheViews)
{
    ClipDocumentView view("take.wav", clipOf());
    for (const char* name : {"plug-ins", "recent-plug-ins"})
    {
        AbstractMenuItem holder;
        // True with no children is the correct answer for an empty list: the placeholder is the
        // view's, there is just nothing to show.
        EXPECT_TRUE(view.createDynamicItems(&holder, name)) << name;
        EXPECT_EQ(holder.children.size(), 0) << name << " without known plug-ins";
    }
    for (const char* name : {"recent-files", "factory-layouts", "user-layouts", "", "Plug-Ins"})
    {
        AbstractMenuItem holder;
        // One child is put in beforehand so that the count reveals both an added entry and a
        // cleared holder.
        holder.addSeparator();
        EXPECT_FALSE(view.createDynamicItems(&holder, name)) << name;
        EXPECT_EQ(holder.children.size(), 1) << name << " was touched";
    }
    // A missing holder is refused even for a name the view would otherwise handle.
    EXPECT_FALSE(view.createDynamicItems(nullptr, "plug-ins"));
}

// Toolbar ---------------------------------------------------------------------------

// "name/style" per item, "|" a separator; "*" marks a drop-down listener.
Strings toolbarOf(ClipDocumentView& view)
{
    // Besides building the text, this checks rules that hold for every item: no button is attached
    // yet, and a separator has a negative id, the separator type and no listener.
    Strings out;
    for (const auto& item : view.getToolbarItems())
    {
        EXPECT_EQ(item.button, nullptr);
        if (item.commandId < 0)
        {
            EXPECT_EQ(item.buttonType, ToolbarItem::separator);
            EXPECT_EQ(item.dropDownListener, nullptr);
            out.push_back("|");
            continue;
        }
        // at throws for an id the command table lacks, so an unnamed toolbar command fails the
        // test instead of being compared. The number is the item's button type.
        std::string line = commandNames().at(item.commandId) + "/" + std::to_string(item.buttonType);
        // The listener must be this very view; another object gives "?", which none of the
        // expected lists contain.
        if (item.dropDownListener == &view)
            line += "*";
        else if (item.dropDownListener != nullptr)
            line += "?";
        // Related commands follow with " +", as for the time range tool in spectrogram mode. That
        // item has type 3 but no "*", because it brings commands instead of a listener.
        for (int related : item.subCommands)
            line += " +" + commandNames().at(related);
        out.push_back(line);
    }
    return out;
}

TEST(ClipViewToolbar, ItemsFollowTheViewModeTheHostAndATransferredClip)
{
    const Strings standAlone = {"New Recording.../3", "Open.../0", "Save/0", "|", "Cut/0", "Copy/0", "Paste/0", "|",
                                "Undo/3*", "Redo/3*", "|", "Record.../0", "|", "Move Cursor to Begin/0", "Rewind/2",
                                "Play from Cursor Position/3*", "Play Looped/0", "Stop/0", "Pause/0",
                                "Fast Forward/2", "Move Cursor to End/0", "|"};
    // Beyond leaving out the file, record, loop and pause items, a host also turns Play from type
    // 3 with a listener into a plain type 0 button.
    const Strings host = {"Cut/0", "Copy/0", "Paste/0", "|", "Undo/3*", "Redo/3*", "|", "Move Cursor to Begin/0",
                          "Rewind/2", "Play from Cursor Position/0", "Stop/0", "Fast Forward/2",
                          "Move Cursor to End/0", "|"};
    const Strings views = {"View Waveplot/0", "View Spectrogram/0", "|"};
    const Strings waveTools = {"Time Range Selection/0", "Draw Waveform/0", "Zoom/3*"};
    const Strings spectralTools = {
        "Time Range Selection/3 +Frequency Range Selection +Time-Frequency Rectangle Selection",
        "Freehand Selection/0", "Brush Selection/3*", "Magic Wand Selection/3*", "Zoom/3*", "|",
        "Retouch Tool/3*"};
    // Takes pointers so that the shared pieces are copied only once, into the joined list.
    const auto join = [](std::initializer_list<const Strings*> parts) {
        Strings all;
        for (const auto* p : parts)
            all.insert(all.end(), p->begin(), p->end());
        return all;
    };
    const Strings render = {"Render/1", "|"};

    struct Case
    {
        const char* name;
        bool hosted;
        bool transferred;
        ClipEditor::ViewMode mode;
        Strings expected;
    };
    // Pitch deviation expects the waveform tools, so only the spectrogram mode brings the spectral
    // ones. The last row combines both flags: Render stays in front of the hosted list.
    const Case cases[] = {
        {"waveform", false, false, ClipEditor::Waveform, join({&standAlone, &views, &waveTools})},
        {"spectrogram", false, false, ClipEditor::Spectrogram, join({&standAlone, &views, &spectralTools})},
        {"pitch", false, false, ClipEditor::PitchDeviation, join({&standAlone, &views, &waveTools})},
        {"host", true, false, ClipEditor::Waveform, join({&host, &views, &waveTools})},
        {"transferred", false, true, ClipEditor::Spectrogram, join({&render, &standAlone, &views, &spectralTools})},
        {"transferred to a host", true, true, ClipEditor::Waveform, join({&render, &host, &views, &waveTools})},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto clip = clipOf();
        // This property is what makes the clip count as transferred and brings the Render button.
        // It is set before the view is built from the clip.
        if (c.transferred)
            clip->setProperty(1, std::string("Mixer"), false);
        ClipDocumentView view("take.wav", clip);
        view.setHostedInPlugIn(c.hosted);
        view.getEditor().setViewMode(c.mode);
        EXPECT_EQ(toolbarOf(view), c.expected);
    }
    ClipDocumentView view("take.wav", clipOf());
    // 22 stand-alone items, 3 for the views and 3 wave tools make 28. The 7 spectral items replace
    // the last 3 and give 32, from the same view, so the list has to follow the current mode on
    // each call.
    EXPECT_EQ(view.getToolbarItems().size(), 28u);
    view.getEditor().setViewMode(ClipEditor::Spectrogram);
    EXPECT_EQ(view.getToolbarItems().size(), 32u);
}

// Drop-downs ------------------------------------------------------------------------

struct ShownMenu
{
    // All section headers of one menu, joined with "/".
    std::string header;
    // Runs parallel to the texts: entry i of both comes from the same menu item. Headers and
    // separators are in neither.
    std::vector<int> ids;
    std::vector<std::string> texts;
    std::vector<int> ticked;
    bool allEnabled = true;
};

// Answers every pop-up with the next of the given results, keeping what it showed.
struct MenuAnswers
{
    // The hook keeps a pointer to this object and a copy of the results, so the object must stay
    // in place while installed. As the hook is static, a second instance would replace the first,
    // and the tests therefore keep each one in its own scope.
    explicit MenuAnswers(std::vector<int> results)
    {
        ClipDocumentView::popupRunner = [this, results](juce::PopupMenu& menu, const juce::PopupMenu::Options&) {
            ShownMenu shown;
            for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
            {
                const auto& item = it.getItem();
                if (item.isSectionHeader)
                {
                    shown.header += (shown.header.empty() ? "" : "/") + item.text.toStdString();
                    continue;
                }
                if (item.isSeparator)
                    continue;
                shown.ids.push_back(item.itemID);
                shown.texts.push_back(item.text.toStdString());
                if (item.isTicked)
                    shown.ticked.push_back(item.itemID);
                shown.allEnabled = shown.allEnabled && item.isEnabled;
            }
            menus.push_back(shown);
            // The menu was stored just before, so the size is this menu's number. With results {3}
            // the first menu gets 3; a second finds 2 <= 1 false and gets 0, a dismissal.
            return menus.size() <= results.size() ? results[menus.size() - 1] : 0;
        };
    }
    ~MenuAnswers() { ClipDocumentView::popupRunner = nullptr; }
    std::vector<ShownMenu> menus;
};

struct ErrorCatcher
{
    ErrorCatcher()
    {
        // Collects the error texts in place of the application's own handling, so a test can
        // require that there were none. The destructor has to clear the hook because it points to
        // this object.
        BaseApplication::errorHook = [this](const juce::String& text) { errors.push_back(text.toStdString()); };
    }
    ~ErrorCatcher() { BaseApplication::errorHook = nullptr; }
    std::vector<std::string> errors;
};

class ClipViewDropDowns : public ::testing::Test
{
protected:
    void SetUp() override
    {
        view.getEditor().setViewMode(ClipEditor::Spectrogram);
        // Added after the mode switch, so the recorder starts without anything that switch may
        // have sent.
        view.getEditor().addListener(&recorder);
    }
    // Members are destroyed in reverse order, the recorder before the view. Removing it here keeps
    // the editor from holding a pointer to a destroyed listener.
    void TearDown() override { view.getEditor().removeListener(&recorder); }

    ClipEditor& editor() { return view.getEditor(); }

    ClipDocumentView view{"take.wav", clipOf()};
    Recorder recorder;
    juce::TextButton button{"drop-down"};
};

TEST_F(ClipViewDropDowns, TheToleranceMenuTicksTheRoundedToleranceAndChoosingSetsTheWand)
{
    struct Case
    {
        float tolerance;
        // Item ids are the whole decibel values 1 to 9. 8.6 rounds to 9 and is ticked, while 0.4
        // rounds to 0 and 12 lies above the range, so neither ticks an entry.
        std::vector<int> ticked;
    };
    // Halves round to the even neighbour.
    for (const Case& c : {Case{6.0f, {6}}, Case{2.5f, {2}}, Case{3.5f, {4}}, Case{8.6f, {9}}, Case{0.4f, {}},
                          Case{12.0f, {}}})
    {
        SCOPED_TRACE(c.tolerance);
        editor().magicWandTolerance = c.tolerance;
        MenuAnswers answers({0});
        view.showToolbarDropdown(&button, 0x10038);
        ASSERT_EQ(answers.menus.size(), 1u);
        const auto& menu = answers.menus[0];
        EXPECT_EQ(menu.header, "Tolerance");
        EXPECT_EQ(menu.ids, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
        EXPECT_EQ(menu.texts.front(), "\xc2\xb1" "1 dB");
        EXPECT_EQ(menu.texts.back(), "\xc2\xb1" "9 dB");
        EXPECT_TRUE(menu.allEnabled);
        EXPECT_EQ(menu.ticked, c.ticked);
        // Dismissed: neither the tool nor the tolerance changed.
        EXPECT_EQ(editor().getToolType(), ClipEditor::TimeRangeSelection);
        EXPECT_EQ(editor().magicWandTolerance, c.tolerance);
    }
    // Covers all the dismissed menus above: not one of them may have announced a tool change.
    EXPECT_EQ(recorder.count("tool"), 0u);

    {
        // The chosen id is the new tolerance itself, so 3 gives 3.0. The braces end the hook's
        // life before the next one is installed.
        MenuAnswers answers({3});
        view.showToolbarDropdown(&button, 0x10038);
    }
    EXPECT_EQ(editor().getToolType(), ClipEditor::MagicWandSelection);
    EXPECT_TRUE(editor().isToolActive());
    EXPECT_EQ(editor().magicWandTolerance, 3.0f);
    EXPECT_EQ(recorder.tools, (std::vector<ClipEditor::ToolType>{ClipEditor::MagicWandSelection}));
    // A second choice while the wand is the tool sends no tool change.
    {
        MenuAnswers answers({9});
        view.showToolbarDropdown(&button, 0x10038);
        ASSERT_EQ(answers.menus.size(), 1u);
        // The tick comes from the value set by the previous choice, so the menu reads the
        // tolerance anew each time it opens.
        EXPECT_EQ(answers.menus[0].ticked, std::vector<int>{3});
    }
    EXPECT_EQ(editor().magicWandTolerance, 9.0f);
    EXPECT_EQ(recorder.count("tool"), 1u);
}

TEST_F(ClipViewDropDowns, TheBrushMenuOffersFiveSizesAndChoosingSetsTheBrush)
{
    const std::vector<int> sizes = {3, 5, 7, 10, 15};
    struct Case
    {
        int size;
        std::vector<int> ticked;
    };
    // Item ids are the brush sizes. Unlike the tolerance, a size that is not offered is not
    // rounded to a neighbour: 8 ticks neither 7 nor 10 and is left as it is.
    for (const Case& c : {Case{7, {7}}, Case{3, {3}}, Case{15, {15}}, Case{8, {}}})
    {
        SCOPED_TRACE(c.size);
        editor().brushSize = c.size;
        MenuAnswers answers({0});
        view.showToolbarDropdown(&button, 0x10039);
        ASSERT_EQ(answers.menus.size(), 1u);
        EXPECT_EQ(answers.menus[0].header, "Brush size");
        EXPECT_EQ(answers.menus[0].ids, sizes);
        EXPECT_EQ(answers.menus[0].texts, (Strings{"Very small brush", "Small brush", "Medium brush", "Large brush",
                                                   "Very large brush"}));
        EXPECT_EQ(answers.menus[0].ticked, c.ticked);
        EXPECT_EQ(editor().brushSize, c.size) << "a dismissed menu changed the size";
        EXPECT_EQ(editor().getToolType(), ClipEditor::TimeRangeSelection);
    }
    // Starts from another tool and then clears the record, so the one change expected below can
    // only come from the menu.
    editor().setToolType(ClipEditor::MagicWandSelection);
    recorder.tools.clear();
    {
        MenuAnswers answers({10});
        view.showToolbarDropdown(&button, 0x10039);
    }
    EXPECT_EQ(editor().brushSize, 10);
    EXPECT_EQ(editor().getToolType(), ClipEditor::BrushSelection);
    EXPECT_EQ(recorder.tools, (std::vector<ClipEditor::ToolType>{ClipEditor::BrushSelection}));
}

TEST_F(ClipViewDropDowns, TheRetouchMenuSwitchesTheToolOnAndSetsItsMethodOrStrength)
{
    // A choice switches the retouch tool on and sets the method or the
    // strength; a dismissed menu changes nothing.
    struct Case
    {
        int choice;
        int method, strength;
        bool active;
    };
    // The rows run in this order on one editor and build on each other. Choice 2 sets method 1,
    // since the ids are one above the method, and choice 1 sets it back to 0. Choice 30 changes
    // only the strength, and once switched on the tool stays active.
    const Case cases[] = {{0, 0, 60, false}, {2, 1, 60, true}, {1, 0, 60, true}, {30, 0, 30, true},
                          {100, 0, 100, true}};
    // Set once before the loop and not for each row, because the expected values include what
    // earlier choices left behind.
    editor().retouchMethod = 0;
    editor().retouchStrength = 60;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.choice);
        ErrorCatcher errors;
        MenuAnswers answers({c.choice});
        view.showToolbarDropdown(&button, 0x1003A);
        ASSERT_EQ(answers.menus.size(), 1u);
        const auto& menu = answers.menus[0];
        EXPECT_EQ(menu.header, "Retouch method/Retouch strength");
        // Methods use 1 and 2, strengths use their percentage from 10 up. The ranges do not
        // overlap, so a single result tells which of the two settings was chosen.
        EXPECT_EQ(menu.ids, (std::vector<int>{1, 2, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
        EXPECT_EQ(menu.texts[0], "Attenuate");
        EXPECT_EQ(menu.texts[1], "Replace");
        EXPECT_EQ(menu.texts[2], "10%");
        EXPECT_EQ(editor().retouchMethod, c.method);
        EXPECT_EQ(editor().retouchStrength, c.strength);
        EXPECT_EQ(editor().getRetouchToolActive(), c.active);
        EXPECT_TRUE(errors.errors.empty());
    }
}

TEST(ClipViewDropDownsClosing, AViewClosedWhileItsMenuIsOpenIsNotTouchedAfterwards)
{
    for (int id : {0x10038, 0x10039, 0x1003A})
    {
        SCOPED_TRACE(id);
        ErrorCatcher errors;
        auto view = std::make_unique<ClipDocumentView>("take.wav", clipOf());
        view->getEditor().setViewMode(ClipEditor::Spectrogram);
        juce::TextButton button;
        // Deletes the view while its own showToolbarDropdown is still waiting for the answer, then
        // returns a choice. For the brush and retouch menus 10 is an offered entry, so acting on
        // it without noticing the closing would write into the destroyed editor.
        ClipDocumentView::popupRunner = [&](juce::PopupMenu&, const juce::PopupMenu::Options&) {
            view.reset();
            return 10;
        };
        // Serves only to make the call; the object is gone by the time it returns, so the pointer
        // must not be used after that.
        ClipDocumentView* raw = view.get();
        raw->showToolbarDropdown(&button, id);
        ClipDocumentView::popupRunner = nullptr;
        // Also proves that the menu was really opened, as only the hook empties this pointer.
        EXPECT_EQ(view, nullptr);
        EXPECT_TRUE(errors.errors.empty());
    }
}

TEST_F(ClipViewDropDowns, CommandsWithoutADropDownShowNothing)
{
    // 5 is a valid entry of both the tolerance and the brush menu, so a menu opened by mistake
    // would also change the tool.
    MenuAnswers answers({5});
    // 0 and -1 are not toolbar commands at all; like the others they have to be ignored without
    // opening a menu.
    for (int id : {0x10013, 0x10036, 0x10000, 0x10066, 0, -1})
        view.showToolbarDropdown(&button, id);
    EXPECT_TRUE(answers.menus.empty());
    EXPECT_EQ(editor().getToolType(), ClipEditor::TimeRangeSelection);
}
} // namespace
} // namespace velk
