// The clip view's menus, toolbar, drop-downs and context menu.
#include "waveeditor/ClipDocumentView.h"

#include "Applications/Tessiva/BaseApplication.h"
#include "engine/ui/PlugInMenus.h"
#include "ui/widgets/WidgetSupport.h"
#include "workspace/base/AbstractMenuItem.h"

#include <cmath>
#include <initializer_list>
#include <stdexcept>

namespace velk
{
using widgets::tr;

// Static, so one runner serves all views. While it is set, runPopup() calls it in place of JUCE's
// modal menu and takes its return value as the chosen item id.
ClipDocumentView::PopupRunner ClipDocumentView::popupRunner;

namespace
{
// In the lists below, 0 stands for a separator (no command has id 0).
constexpr int sep = 0;

// Entries are appended in list order, so several calls on one menu build it from top to bottom.
// createMenu() relies on this to slip blocks in between the shared entries.
void addEntries(AbstractMenuItem* menu, std::initializer_list<int> ids)
{
    for (int id : ids)
    {
        if (id == sep)
            menu->addSeparator();
        else
            menu->addCommandItem(id);
    }
}

// The name is translated here, so callers pass the untranslated text. The new submenu is returned
// so that dynamic items can be appended after its fixed commands; without ids it starts out empty.
AbstractMenuItem* addMenu(AbstractMenuItem* parent, const char* name, std::initializer_list<int> ids = {})
{
    auto* menu = parent->addSubMenu(tr(name));
    addEntries(menu, ids);
    return menu;
}

// JUCE takes each item's text, enabled state and tick from the manager and invokes the command
// itself when the item is picked. Callers can therefore ignore the result of runPopup() for menus
// built only from these entries. Without a manager only the separators are added.
void addCommandEntries(juce::PopupMenu& menu, juce::ApplicationCommandManager* manager,
                       std::initializer_list<int> ids)
{
    for (int id : ids)
    {
        if (id == sep)
            menu.addSeparator();
        else if (manager != nullptr)
            menu.addCommandItem(manager, id);
    }
}

// Null when there is no application object. The popups are then built without their command items
// instead of failing.
juce::ApplicationCommandManager* commandManager()
{
    auto* app = ClipDocumentView::application();
    return app != nullptr ? &app->commandManager : nullptr;
}

// A drop-down button gets its content in one of two ways: from the listener, or from the related
// ids stored in subCommands. With the defaults the result is a plain icon button.
ToolbarItem toolbarItem(int id, int style = ToolbarItem::iconButton, ToolbarDropDownListener* listener = nullptr,
                        std::vector<int> related = {})
{
    ToolbarItem item;
    item.commandId = id;
    item.buttonType = style;
    item.dropDownListener = listener;
    item.subCommands = std::move(related);
    return item;
}

// The button type marks the separator here, and -1 fills the command id. This differs from the
// menu lists, where the id 0 is the mark.
ToolbarItem toolbarSeparator()
{
    return toolbarItem(-1, ToolbarItem::separator);
}
} // namespace

// Returns the id of the chosen item, or 0 when nothing was chosen, so item ids must not be 0 and
// callers test for a result above 0. The menu may run a nested event loop in which the view is
// deleted; for that reason no member is touched after the menu returns.
int ClipDocumentView::runPopup(juce::PopupMenu& menu, const juce::PopupMenu::Options& options)
{
    if (popupRunner)
        return popupRunner(menu, options);
#if JUCE_MODAL_LOOPS_PERMITTED
    return menu.showMenu(options);
#else
    (void)menu, (void)options;
    // Without modal loops and without a runner no menu appears, and callers see the same 0 as for
    // a dismissed menu.
    return 0;
#endif
}

// Menu bar -------------------------------------------------------------------------

AbstractMenuItem* ClipDocumentView::createMenu()
{
    const bool standAlone = !araHosted;
    // The tree is handed out as a raw pointer and this method keeps no copy of it, so its lifetime
    // is up to the caller. The order of the calls on root is the order of the menu bar.
    auto* root = new AbstractMenuItem();

    auto* file = root->addSubMenu(tr("File"));
    if (standAlone)
    {
        addMenu(file, "New", {0x10000, 0x10001, 0x10002});
        addEntries(file, {0x10003, sep});
    }
    // Shared by both modes. A hosted view's File menu ends up as 0x10004, separator, 0x1000C,
    // separator, 0x10009, 0x1000A, 0x1000B: the last three close the menu there, while the
    // stand-alone menu has them in its middle block.
    addEntries(file, {0x10004, sep});
    if (standAlone)
    {
        addEntries(file, {0x10008, 0x10009, 0x1000A, 0x1000B, sep, 0x100B5, 0x100B6, sep});
        addMenu(file, "Export", {0x100F1, 0x100F2, 0x100E8});
        file->addSeparator();
    }
    addEntries(file, {0x1000C, sep});
    if (standAlone)
    {
        addEntries(file, {0x1000D, 0x1000E, sep});
        file->addHeaderItem(tr("Recent Files"));
        file->addDynamicItem("recent-files");
        addEntries(file, {sep, 0x1000F, 0x100B0, 0x10010});
    }
    else
        addEntries(file, {0x10009, 0x1000A, 0x1000B});

    auto* edit = root->addSubMenu(tr("Edit"));
    addEntries(edit, {0x10011, 0x10012, sep, 0x10013, 0x10014, 0x10015, 0x10016, 0x10017, sep, 0x10018, 0x10019});
    if (standAlone)
        edit->addCommandItem(0x100B9);
    addEntries(edit, {sep, 0x1001A, 0x100E3});
    // A command may sit in more than one menu: 0x1008C and 0x100E9 return under Analysis, and
    // 0x10084 under Enhancement. Only the id is stored, so a change to the command reaches both
    // places.
    addMenu(edit, "Automatic Editing", {0x100B8, 0x100B7, sep, 0x1008C, 0x100E9, sep, 0x10084});
    addEntries(edit, {sep, 0x1001D, 0x1001E, 0x1001F, sep});
    addMenu(edit, "Move Cursor to",
            {0x10021, 0x10022, 0x10023, 0x10024, sep, 0x10025, 0x10026, sep, 0x100EB, 0x100EC, 0x100BD, 0x100BC});
    addMenu(edit, "Selection",
            {0x10028, 0x10027, sep, 0x10029, 0x1002A, 0x1002B, 0x10030, 0x10031, 0x100AC, sep, 0x1002C, 0x1002D,
             0x1002E, 0x1002F});
    // Every tool the toolbar offers, the brush after the freehand tool.
    addMenu(edit, "Active Tool", {0x10036, 0x100EA, 0x100A3, 0x100A4, 0x10037, 0x10039, 0x10038, 0x1003B, sep, 0x1003A});
    addEntries(edit, {sep, 0x1003C});

    auto* view = root->addSubMenu(tr("View"));
    if (standAlone)
    {
        addMenu(view, "Analyzers", {0x10041, 0x10042, 0x10044, 0x10043, 0x10045});
        addEntries(view, {0x1004A, 0x1004B, 0x1004C, 0x1004D, 0x100DD, 0x100A8, sep});
    }
    addEntries(view, {0x1003F, 0x10040});
    if (standAlone)
    {
        // This separator belongs to the stand-alone block, and the shared entries after the block
        // bring their own leading one. A hosted view thus gets one separator between the two
        // groups and not two in a row.
        view->addSeparator();
        // addMenu() returns the submenu, so the dynamic entry lands below the fixed command
        // 0x1004E.
        addMenu(view, "Factory Layouts", {0x1004E})->addDynamicItem("factory-layouts");
        addMenu(view, "User Layouts")->addDynamicItem("user-layouts");
        addEntries(view, {0x100A7, 0x100A6});
    }
    addEntries(view, {sep, 0x10058, 0x100A5, 0x10059, 0x1005A, 0x1005B, sep, 0x1005C, 0x1005D, 0x1005E, 0x1005F});

    auto* audio = root->addSubMenu(tr("Audio"));
    if (standAlone)
        addEntries(audio, {0x10060, sep, 0x10062, 0x10063, 0x10061, 0x100C6, sep, 0x10064, sep, 0x10066, 0x10067});
    else
        addEntries(audio, {0x10062, 0x10066});

    auto* tools = root->addSubMenu(tr("Tools"));
    addEntries(tools, {0x10070, 0x10071, 0x10072, 0x1003E, sep});
    if (standAlone)
        addEntries(tools, {0x1003D, sep});
    addEntries(tools, {0x1001B, 0x1001C, sep, 0x100B1, 0x10088, 0x10087, sep, 0x1008A, 0x100DE, 0x100DF, sep, 0x100F3});

    // From here on the menus are the same for stand-alone and hosted views.
    addMenu(root, "Volume", {0x1006A, sep, 0x1006B, 0x1006C, 0x1006F, sep, 0x1006D, 0x1006E, 0x100B3, 0x100B4});
    addMenu(root, "Effects", {0x10075, 0x10076, 0x10073, 0x10078, 0x10079, sep, 0x1007D, 0x1007C, 0x1007B, sep, 0x1007E});
    addMenu(root, "Enhancement",
            {0x10080, sep, 0x10081, 0x10082, 0x10083, sep, 0x10085, 0x10084, 0x10086, sep, 0x100AF, 0x100C8, 0x100C9,
             0x100C7, 0x100E0, 0x100E2, 0x100E5, sep, 0x100E1, 0x100A9, 0x100AA, sep, 0x1007F});

    // Both dynamic names must match the strings compared in createDynamicItems() exactly; a name
    // that differs is answered with false and the list stays unfilled by this view.
    auto* plugIns = addMenu(root, "Plug-Ins", {0x1008B, sep});
    plugIns->addDynamicItem("plug-ins");
    plugIns->addSeparator();
    plugIns->addHeaderItem(tr("Recently Used Plug-ins"));
    plugIns->addDynamicItem("recent-plug-ins");

    addMenu(root, "Analysis", {0x100E9, 0x1008C, sep, 0x1008E, 0x1008F, 0x1008D, 0x10090, sep, 0x10051});
    addMenu(root, "Help", {0x10091, sep, 0x10092});
    return root;
}

// The result tells whether this view is responsible for the name, not whether anything was added:
// a plug-in list with no entries still gives true. Other names used in createMenu(), such as
// "recent-files" or "user-layouts", give false and are left to the caller.
bool ClipDocumentView::createDynamicItems(AbstractMenuItem* holder, const juce::String& dynamicName)
{
    if (holder == nullptr)
        return false;
    auto* app = application();
    if (dynamicName == "plug-ins")
    {
        // The base has to be the one the view's plug-in commands use, since an id is the base plus
        // the entry's index.
        if (app != nullptr)
            PlugInMenuBuilder(app->knownPlugins).addToAbstractMenu(holder, ClipViewCommands::pluginCommandBase, true);
        return true;
    }
    if (dynamicName == "recent-plug-ins")
    {
        // A recent plug-in with a negative index has no command to point to and is skipped. Index
        // 5, for example, becomes 0x20000 + 5 = 0x20005, the same id scheme as in the full list.
        for (const auto& description : g_recentPlugInsList.getEntries())
            if (const int index = g_recentPlugInsList.getPlugInIndex(description); index >= 0)
                holder->addCommandItem(ClipViewCommands::pluginCommandBase + index);
        return true;
    }
    return false;
}

// Toolbar --------------------------------------------------------------------------

std::vector<ToolbarItem> ClipDocumentView::getToolbarItems()
{
    // The drop-down of the first stand-alone button is served by the workspace, not by this view.
    // The cast gives null when the workspace component does not implement the listener, and the
    // button is then created without one.
    ToolbarDropDownListener* workspace = nullptr;
    if (auto* app = application())
        workspace = dynamic_cast<ToolbarDropDownListener*>(app->getWorkspaceComponent());

    constexpr int plain = ToolbarItem::iconButton, repeating = ToolbarItem::repeatingIconButton,
                  dropDown = ToolbarItem::iconButtonWithDropDown;
    // The list is a snapshot of the clip's property, the hosting mode and the editor's view mode.
    // After a change of view mode it has to be fetched again for the tool buttons to match.
    std::vector<ToolbarItem> items;
    if (clip->hasProperty(1))
    {
        items.push_back(toolbarItem(0x100AD, ToolbarItem::iconButtonWithName));
        items.push_back(toolbarSeparator());
    }
    if (!araHosted)
    {
        items.push_back(toolbarItem(0x10000, dropDown, workspace));
        items.push_back(toolbarItem(0x10003));
        items.push_back(toolbarItem(0x10008));
        items.push_back(toolbarSeparator());
    }
    for (int id : {0x10013, 0x10014, 0x10015})
        items.push_back(toolbarItem(id));
    items.push_back(toolbarSeparator());
    // A button that names this view as its listener needs a case for its id in
    // showToolbarDropdown(); any other id falls through to the default there and opens nothing.
    items.push_back(toolbarItem(0x10011, dropDown, this));
    items.push_back(toolbarItem(0x10012, dropDown, this));
    items.push_back(toolbarSeparator());
    if (!araHosted)
    {
        items.push_back(toolbarItem(0x10060));
        items.push_back(toolbarSeparator());
    }
    items.push_back(toolbarItem(0x10021));
    items.push_back(toolbarItem(0x10068, repeating));
    if (!araHosted)
    {
        items.push_back(toolbarItem(0x10062, dropDown, this));
        items.push_back(toolbarItem(0x10064));
        items.push_back(toolbarItem(0x10066));
        items.push_back(toolbarItem(0x10067));
    }
    else
    {
        // In a hosted view this button has no drop-down, in line with the hosted Audio menu, which
        // lacks the other playback entries that the drop-down would show.
        items.push_back(toolbarItem(0x10062, plain));
        items.push_back(toolbarItem(0x10066));
    }
    items.push_back(toolbarItem(0x10069, repeating));
    items.push_back(toolbarItem(0x10022));
    items.push_back(toolbarSeparator());

    items.push_back(toolbarItem(0x1003F));
    items.push_back(toolbarItem(0x10040));
    items.push_back(toolbarSeparator());

    if (editor->getViewMode() == ClipEditor::Spectrogram)
    {
        // The alternatives of this button are given as related ids with a null listener, which is
        // why showToolbarDropdown() has no case for 0x10036.
        items.push_back(toolbarItem(0x10036, dropDown, nullptr, {0x100A3, 0x100A4}));
        items.push_back(toolbarItem(0x10037));
        items.push_back(toolbarItem(0x10039, dropDown, this));
        items.push_back(toolbarItem(0x10038, dropDown, this));
        items.push_back(toolbarItem(0x1003B, dropDown, this));
        items.push_back(toolbarSeparator());
        items.push_back(toolbarItem(0x1003A, dropDown, this));
    }
    else
    {
        // Outside the spectrogram the brush, magic wand and retouch buttons are left out, and
        // 0x100EA appears instead.
        items.push_back(toolbarItem(0x10036));
        items.push_back(toolbarItem(0x100EA));
        items.push_back(toolbarItem(0x1003B, dropDown, this));
    }
    return items;
}

// Drop-downs -----------------------------------------------------------------------

void ClipDocumentView::showToolbarDropdown(juce::Button* button, int commandId)
{
    const auto atButton = juce::PopupMenu::Options().withTargetComponent(button);
    // The modal loops below run other events, which may close this view.
    juce::Component::SafePointer<ClipDocumentView> self(this);
    switch (commandId)
    {
        case 0x10011:
        case 0x10012:
            // Without a change manager no list opens, but the command status is still refreshed
            // below.
            if (auto* history = editor->getChangeManager())
                showUndoRedoSelection(button, *history, commandId == 0x10011 ? UndoRedoMode::undo : UndoRedoMode::redo);
            // The list may have closed the view, in which case the weak pointer is now null and
            // the refresh would run on a deleted object.
            if (self != nullptr)
                updateCommandStatus();
            return;
        case 0x10062:
        {
            juce::PopupMenu menu;
            // These are command items, so a pick is carried out by the command manager. The result
            // is dropped and nothing of the view is used afterwards, so no check of self follows.
            addCommandEntries(menu, commandManager(), {0x10062, 0x10063, 0x10061, 0x100C6, sep, 0x10064});
            runPopup(menu, atButton);
            return;
        }
        case 0x1003B:
        {
            juce::PopupMenu menu;
            addCommandEntries(menu, commandManager(),
                              {0x10058, 0x100A5, 0x1005A, 0x1005B, 0x10059, sep, 0x1005C, 0x1005D, 0x1005E, 0x1005F});
            runPopup(menu, atButton);
            return;
        }
        case 0x10038:
        {
            // Halves go to the even neighbour, as the current rounding mode does.
            const auto tolerance = static_cast<int>(std::nearbyint(editor->magicWandTolerance));
            // The item ids are the dB values themselves, so the result can be stored directly.
            // With the default rounding mode a stored 2.5 ticks item 2 and 3.5 ticks item 4; a
            // value that rounds outside 1 to 9 leaves all items unticked.
            juce::PopupMenu menu;
            menu.addSectionHeader(tr("Tolerance"));
            for (int dB = 1; dB <= 9; ++dB)
                menu.addItem(dB, juce::String(juce::CharPointer_UTF8("\xc2\xb1")) + juce::String(dB) + " dB", true,
                             tolerance == dB);
            const int result = runPopup(menu, atButton);
            // A dismissed menu gives 0 and changes nothing. The test of self must come before any
            // use of editor, which is a member of a view that may be gone.
            if (result > 0 && self != nullptr)
            {
                editor->setToolType(ClipEditor::MagicWandSelection);
                editor->magicWandTolerance = static_cast<float>(result);
            }
            return;
        }
        case 0x10039:
        {
            juce::PopupMenu menu;
            menu.addSectionHeader(tr("Brush size"));
            // The sizes double as item ids, so they must stay distinct and above 0. A current size
            // that is not listed, such as 8, leaves every item unticked.
            const std::pair<int, const char*> sizes[] = {{3, "Very small brush"},
                                                         {5, "Small brush"},
                                                         {7, "Medium brush"},
                                                         {10, "Large brush"},
                                                         {15, "Very large brush"}};
            for (const auto& [size, text] : sizes)
                menu.addItem(size, tr(text), true, editor->brushSize == size);
            const int result = runPopup(menu, atButton);
            if (result > 0 && self != nullptr)
            {
                editor->setToolType(ClipEditor::BrushSelection);
                editor->brushSize = result;
            }
            return;
        }
        case 0x1003A:
        {
            // Methods and strengths share one id range: 1 and 2 are the methods, 10 to 100 the
            // strengths in percent. Picking id 2 sets retouchMethod to 1, and picking id 30 sets
            // retouchStrength to 30. A new method must keep its id below 10 to stay clear of the
            // strengths.
            juce::PopupMenu menu;
            menu.addSectionHeader(tr("Retouch method"));
            menu.addItem(1, tr("Attenuate"), true, editor->retouchMethod == 0);
            menu.addItem(2, tr("Replace"), true, editor->retouchMethod == 1);
            menu.addSectionHeader(tr("Retouch strength"));
            for (int percent = 10; percent <= 100; percent += 10)
                menu.addItem(percent, juce::String(percent) + "%", true, editor->retouchStrength == percent);
            const int result = runPopup(menu, atButton);
            // Returns at once here, because the status refresh at the end runs for a dismissed
            // menu too and would otherwise reach a deleted view.
            if (self == nullptr)
                return;
            if (result > 0)
            {
                // The retouch overlay may be missing from this build: then
                // neither its method nor its strength changes.
                bool active = true;
                try
                {
                    // Activation comes before the settings are stored. If it throws, the message
                    // is shown and both settings keep their old values.
                    editor->setRetouchToolActive(true);
                }
                catch (const std::exception& e)
                {
                    active = false;
                    BaseApplication::reportError(juce::String::fromUTF8(e.what()));
                }
                if (active)
                {
                    if (result == 1 || result == 2)
                        editor->retouchMethod = result - 1;
                    else if (result >= 10)
                        editor->retouchStrength = result;
                }
            }
            // Runs after a choice, a dismissed menu and a failed activation alike, so the commands
            // reflect whatever state the tool ended up in.
            updateCommandStatus();
            return;
        }
        default:
            return;
    }
}

// Context menu ---------------------------------------------------------------------

void ClipDocumentView::showContextMenu(ClipEditor*, juce::Point<int> screenPosition)
{
    juce::PopupMenu menu;
    addCommandEntries(menu, commandManager(),
                      {0x1001A, 0x100E3, sep, 0x10013, 0x10014, 0x10015, 0x10016, 0x10017, sep, 0x10018, 0x10019,
                       0x100B9, sep, 0x1000A, sep, 0x10058, 0x1005C, 0x1005D, 0x1005E, 0x1005F});
    // The empty rectangle makes the menu open at the given screen position instead of beside a
    // component. The view may be closed while the menu is up, so code added after this call would
    // need the same weak pointer check as in showToolbarDropdown().
    runPopup(menu, juce::PopupMenu::Options().withTargetScreenArea(
                       juce::Rectangle<int>(screenPosition.x, screenPosition.y, 0, 0)));
}

} // namespace velk
