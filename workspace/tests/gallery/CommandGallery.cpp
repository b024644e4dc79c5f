// velk-commandgallery: a test window with a menu bar and a command toolbar
// over a small command set, or the file dialog, for tests that drive them with
// real input and photograph them.
//
//   velk-commandgallery --scene commands|save|open --title T [--size WxH]
//                       [--rebuild-while-open 1] [--delete-while-open 1]
//                       [--dir FOLDER] [--initial FILE] [--multiple 1] [--extra 1]
//                       [--dump-bounds out.json]
//
// Standard output, one line each: "ready"; "invoked NAME" for every command
// performed; "selected ID" for plain menu items; "popup X Y W H" when a menu
// window opens (screen coordinates); "menus N" when the number of open menus
// changes; "tooltip TEXT"; "rebuilt" / "deleted" when the toolbar was rebuilt or
// deleted under an open drop-down. File dialog: "dialog", then "at NAME X Y W H"
// per named control (screen coordinates), "name TEXT" whenever the name box
// changes, "options I" when the extra button runs, and after it closes
// "result 0|1", "path P" per result, "index I" and "done".

#include "GalleryApplication.h"
#include "ui/themes/BuiltInImages.h"
#include "workspace/AutoMenuModel.h"
#include "workspace/CommandToolbar.h"
#include "workspace/NativeFileChooser.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>
#include <map>
#include <memory>

namespace
{
using namespace velk;

using uitest::say;

// Gives "X Y W H" separated by spaces, the form the reading test splits; a rectangle at 10, 20
// sized 300 by 40 becomes "10 20 300 40".
juce::String rect(juce::Rectangle<int> r)
{
    return juce::String(r.getX()) + " " + juce::String(r.getY()) + " " + juce::String(r.getWidth()) + " "
           + juce::String(r.getHeight());
}

// Command line options by name. The map starts with defaults, so an option that is not given keeps
// its default or reads as an empty string.
struct Options
{
    std::map<juce::String, juce::String> values{{"--scene", "commands"}, {"--title", "velk-commandgallery"},
                                                {"--size", "640x300"}};
    juce::String get(const juce::String& key) const
    {
        auto f = values.find(key);
        return f == values.end() ? juce::String() : f->second;
    }
    // Only the exact value "1" switches a flag on; a missing option, "0" or "true" leaves it off.
    bool flag(const juce::String& key) const { return get(key) == "1"; }
};

// The ids run without gaps from 0x10000 to 0x10008, and getAllCommands counts from cmdNew to
// cmdRecord. A new command therefore belongs between those two. Plain menu ids have to stay below
// 0x10000, because menuItemSelected tells the two kinds apart by that bound.
enum Command
{
    cmdNew = 0x10000,
    cmdOpen,
    cmdSave,
    cmdZoom,
    cmdMono,
    cmdStereo,
    cmdLoop,
    cmdOff,
    cmdRecord
};

class Menu : public AutoMenuModel
{
public:
    // Fills the "recent" placeholder of the File menu with two fixed plain items; false tells the
    // caller that the name is not known here.
    bool createDynamicItems(AbstractMenuItem* holder, const juce::String& dynamicName) override
    {
        if (dynamicName != "recent")
            return false;
        holder->addItem(101, "take1.wav");
        holder->addItem(102, "take2.wav");
        return true;
    }
    void menuItemSelected(int id, int) override
    {
        // Without this test a command chosen from the menu would be printed twice, as "selected"
        // here and as "invoked" by perform.
        if (id < 0x10000) // commands are reported by their target
            say("selected " + juce::String(id));
    }
};

// The menu bar, the toolbar and the commands' target.
class CommandScene : public juce::Component, public juce::ApplicationCommandTarget, private juce::Timer
{
public:
    // The order matters: the commands and their flags go into the set first, since registering the
    // target asks getCommandInfo for them. The menu bar comes before the toolbar, because
    // makeToolbar calls resized, which uses the menu bar without a null check.
    explicit CommandScene(const Options& o) : options(o)
    {
        // Adds one command to the set. A null image means no icon, and a key of 0 means no
        // shortcut; any other key is combined with the command modifier, so 'n' becomes Ctrl+N on
        // Linux.
        auto add = [this](int id, const char* name, const char* description, const char* image, int key = 0) {
            auto icon = image != nullptr ? images::create(image) : nullptr;
            if (key != 0)
                set.addCommand(id, new CommandDescription(name, description, "File",
                                                          juce::KeyPress(key, juce::ModifierKeys::commandModifier, 0),
                                                          std::move(icon)));
            else
                set.addCommand(id, new CommandDescription(name, description, "File", std::move(icon)));
        };
        add(cmdNew, "New", "Creates a new recording", "NewFile", 'n');
        add(cmdOpen, "Open", "Opens a file", "OpenFile", 'o');
        add(cmdSave, "Save", "Saves the document", "Floppy");
        add(cmdZoom, "Zoom", "Zooms the view", "Zoom");
        add(cmdMono, "Mono", "Shows one channel", "Mono");
        add(cmdStereo, "Stereo", "Shows both channels", "Speaker");
        add(cmdLoop, "Loop", "Loops the playback", "Refresh");
        add(cmdOff, "Off", "Never available", "PowerOff");
        add(cmdRecord, "Record", "Records from the input", "Star");
        // Set before the registration below, so that Off is disabled from the start.
        flags[cmdOff] = juce::ApplicationCommandInfo::isDisabled;
        // JUCE calls getAllCommands and then getCommandInfo for each id, so both must already give
        // complete answers.
        manager.registerAllCommandsForTarget(this);
        // Makes the scene the target the manager asks first, whichever component has the focus.
        manager.setFirstCommandTarget(this);

        menu.initAutoMenu(&manager);
        auto* root = new AbstractMenuItem();
        auto* file = root->addSubMenu("File");
        file->addCommandItem(cmdNew);
        file->addCommandItem(cmdOpen);
        file->addSeparator();
        file->addHeaderItem("Recent");
        file->addDynamicItem("recent");
        auto* view = root->addSubMenu("View");
        view->addCommandItem(cmdLoop);
        view->addCommandItem(cmdOff);
        auto* zoom = view->addSubMenu("Zoom");
        zoom->addCommandItem(cmdMono);
        zoom->addCommandItem(cmdStereo);
        root->addCommandItem(cmdSave);
        menu.setRootMenuItem(root);
        menuBar = std::make_unique<juce::MenuBarComponent>(&menu);
        menuBar->setName("menuBar");
        addAndMakeVisible(*menuBar);

        using Item = CommandToolbar::ToolbarItem;
        // Builds a toolbar item without a listener, so the sub-commands alone decide what its
        // drop-down shows.
        auto item = [](int id, int type, std::vector<int> subs = {}) {
            Item i;
            i.commandId = id;
            i.buttonType = type;
            i.subCommands = std::move(subs);
            return i;
        };
        // The -1 entries are gaps without a button. Zoom is the only item with a drop-down, which
        // offers Mono and Stereo, so it is the one the rebuild and delete options act on.
        items = {item(cmdNew, Item::iconButton), item(cmdOpen, Item::iconButton), item(-1, Item::separator),
                 item(cmdZoom, Item::iconButtonWithDropDown, {cmdMono, cmdStereo}), item(-1, Item::separator),
                 item(cmdLoop, Item::iconButton), item(cmdOff, Item::iconButton), item(-1, Item::separator),
                 item(cmdRecord, Item::iconButtonWithName)};
        makeToolbar();
        setWantsKeyboardFocus(true);
        startTimer(50);
    }

    // The manager drops its pointer to the scene first. The toolbar and the menu bar then go while
    // the manager, the set and the menu they were given still exist.
    ~CommandScene() override
    {
        manager.setFirstCommandTarget(nullptr);
        toolbar = nullptr;
        menuBar = nullptr;
    }

    // Public because prepareWindow attaches its key mappings to the window. It is declared ahead
    // of set, whose initialiser takes its address.
    juce::ApplicationCommandManager manager;

    void resized() override
    {
        menuBar->setBounds(0, 0, getWidth(), 24);
        // The toolbar may be missing here, for instance while a deleted one is being replaced.
        if (toolbar != nullptr)
            toolbar->setBounds(0, 24, getWidth(), 44);
    }

    // Ends the chain of targets: a command this scene does not know goes no further.
    ApplicationCommandTarget* getNextCommandTarget() override { return nullptr; }
    void getAllCommands(juce::Array<juce::CommandID>& ids) override
    {
        for (int id = cmdNew; id <= cmdRecord; ++id)
            ids.add(id);
    }
    void getCommandInfo(juce::CommandID id, juce::ApplicationCommandInfo& info) override
    {
        // Fills in the texts and the key but not the flags, which is why they are assigned at the
        // end.
        set.fillCommandInfo(id, info);
        // A text character of 0 matches whatever character a key event brings along, so only the
        // key code and the modifiers decide.
        for (auto& k : info.defaultKeypresses)
            k = juce::KeyPress(k.getKeyCode(), k.getModifiers(), 0);
        // An id without an entry gets 0 here, meaning enabled and not ticked.
        info.flags = flags[id];
    }
    // Prints the command before any state changes. Returning true tells the manager that the
    // command was handled.
    bool perform(const InvocationInfo& info) override
    {
        say("invoked " + manager.getNameOfCommand(info.commandID));
        if (info.commandID == cmdLoop || info.commandID == cmdStereo)
        {
            // These two switch: register the new state and tell the listeners.
            flags[info.commandID] ^= juce::ApplicationCommandInfo::isTicked;
            // The manager keeps its own copy of the command info, so the changed flags reach it
            // only by registering again. For Loop, the first call turns 0 into isTicked and the
            // second turns it back into 0.
            juce::ApplicationCommandInfo updated(info.commandID);
            getCommandInfo(info.commandID, updated);
            manager.registerCommand(updated);
            manager.commandStatusChanged();
        }
        return true;
    }

private:
    // Used by the constructor and again after the toolbar was deleted under an open menu. The new
    // toolbar has no bounds yet, and the window will not resize for it, so resized is called by
    // hand.
    void makeToolbar()
    {
        toolbar = std::make_unique<CommandToolbar>(&manager, &set);
        toolbar->setName("toolbar");
        toolbar->setToolbarItems(items);
        addAndMakeVisible(*toolbar);
        resized();
    }

    // Polls every 50 ms and prints only differences from the last look. A menu that opens and
    // closes between two ticks can go unreported.
    void timerCallback() override
    {
        // JUCE menus are modal components, so their number stands for the open menus.
        const int menus = juce::ModalComponentManager::getInstance()->getNumModalComponents();
        if (menus != openMenus)
        {
            openMenus = menus;
            say("menus " + juce::String(menus));
        }
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        {
            auto* c = juce::Desktop::getInstance().getComponent(i);
            // Skips the gallery's own window and anything hidden; what remains is a tooltip or a
            // popup.
            if (c == getTopLevelComponent() || !c->isVisible())
                continue;
            if (auto* tip = dynamic_cast<juce::TooltipWindow*>(c))
            {
                // The text is looked up from the component under the mouse. A tip equal to the
                // last one printed is not printed again.
                auto* under = juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse();
                const auto text = under != nullptr ? tip->getTipFor(*under) : juce::String();
                if (text != lastTip)
                    say("tooltip " + (lastTip = text));
            }
            else if (!seen.contains(c))
            {
                // Remembered so that a window that stays open is announced once and not on every
                // tick.
                seen.add(c);
                say("popup " + rect(c->getScreenBounds()));
            }
        }
        // Forgets windows that left the desktop, so a later popup at the same address is announced
        // again. It runs backwards because remove shifts the entries behind it.
        for (int i = seen.size(); --i >= 0;)
        {
            bool present = false;
            // Compares addresses only, as the component behind a remembered pointer may have been
            // deleted.
            for (int j = 0; j < juce::Desktop::getInstance().getNumComponents(); ++j)
                present = present || juce::Desktop::getInstance().getComponent(j) == seen[i];
            if (!present)
                seen.remove(i);
        }

        // Waits until the drop-down of the toolbar itself is open; a menu from the menu bar does
        // not count. The flag lets the change happen once per scene.
        if (menus > 0 && !changedUnderMenu && toolbar != nullptr && toolbar->isDropDownShowing())
        {
            if (options.flag("--rebuild-while-open"))
            {
                changedUnderMenu = true;
                // Passes the same items again, so the buttons are replaced while the menu opened
                // from one of them is still showing.
                toolbar->setToolbarItems(items);
                say("rebuilt");
            }
            else if (options.flag("--delete-while-open"))
            {
                changedUnderMenu = true;
                // The old toolbar is gone before the new one is made, so the open menu is left for
                // a moment without the toolbar that opened it.
                toolbar = nullptr;
                say("deleted");
                makeToolbar();
            }
        }
    }

    Options options;
    CommandSet set{&manager};
    std::map<int, int> flags;
    Menu menu;
    std::unique_ptr<juce::MenuBarComponent> menuBar;
    std::unique_ptr<CommandToolbar> toolbar;
    std::vector<CommandToolbar::ToolbarItem> items;
    // Without a parent component the tip is a desktop window of its own, which is how
    // timerCallback finds it. It appears after 300 ms.
    juce::TooltipWindow tooltips{nullptr, 300};
    int openMenus = 0;
    juce::String lastTip;
    // Addresses for comparison only; nothing is called through them.
    juce::Array<juce::Component*> seen;
    bool changedUnderMenu = false;
};

// Watches the file dialog while it runs its modal loop.
class DialogWatcher : private juce::Timer
{
public:
    // The title has to equal the component name of the dialog, as that is how the timer recognises
    // it. The timer keeps firing because the dialog's modal loop also delivers messages.
    explicit DialogWatcher(juce::String dialogTitle) : title(std::move(dialogTitle)) { startTimer(50); }

private:
    void timerCallback() override
    {
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        {
            auto* c = juce::Desktop::getInstance().getComponent(i);
            if (c->getName() != title || !c->isShowing())
                continue;
            if (!reported)
            {
                // The controls are listed once, at the first tick that finds the dialog showing; a
                // control that appears later is not reported.
                reported = true;
                say("dialog");
                // A std::function, so that the lambda can call itself. Components without a name
                // print nothing, but their children are still visited.
                std::function<void(juce::Component&)> walk = [&](juce::Component& parent) {
                    for (auto* child : parent.getChildren())
                    {
                        if (child->getName().isNotEmpty() && child->isShowing())
                            say("at " + child->getName() + " " + rect(child->getScreenBounds()));
                        walk(*child);
                    }
                };
                walk(*c);
            }
            // Searches depth first for the name box. It gives null when there is none, or when the
            // component of that name is not a text editor.
            std::function<juce::TextEditor*(juce::Component&)> find = [&](juce::Component& parent) -> juce::TextEditor* {
                for (auto* child : parent.getChildren())
                {
                    if (child->getName() == "fileNameBox")
                        return dynamic_cast<juce::TextEditor*>(child);
                    if (auto* found = find(*child))
                        return found;
                }
                return nullptr;
            };
            if (auto* box = find(*c); box != nullptr && box->getText() != lastName)
                say("name " + (lastName = box->getText()));
        }
    }

    // The starting value is not empty, so a name box that is empty at first still produces a
    // "name" line.
    juce::String title, lastName = "\x01";
    bool reported = false;
};

class Gallery : public velk::uitest::GalleryApplication
{
public:
    Gallery() : GalleryApplication("velk-commandgallery") {}

private:
    std::unique_ptr<juce::Component> createScene(const velk::uitest::GalleryArguments&) override
    {
        // Reads the command line again as pairs of name and value, over the defaults in options.
        // With "--scene save --extra" the loop stores the first pair only, and the odd count then
        // refuses the start, naming "--extra".
        const auto args = getCommandLineParameterArray();
        for (int i = 0; i + 1 < args.size(); i += 2)
            options.values[args[i]] = args[i + 1];
        if (args.size() % 2 != 0)
            return refuse("missing value after " + args[args.size() - 1]);

        const auto size = options.get("--size");
        // "640x300" gives 640 and 300. Without an x the whole text is taken as the width, and the
        // height becomes 0.
        const int width = size.upToFirstOccurrenceOf("x", false, false).getIntValue();
        const int height = size.fromFirstOccurrenceOf("x", false, false).getIntValue();
        const auto scene = options.get("--scene");
        std::unique_ptr<juce::Component> content;
        if (scene == "commands")
            content = std::make_unique<CommandScene>(options);
        else if (scene == "save" || scene == "open")
        {
            content = std::make_unique<juce::Component>();
            // show blocks until the dialog closes, so the call is posted to the message queue.
            // That lets createScene return its empty component and the start go on first.
            juce::MessageManager::callAsync([this, save = scene == "save"] { runDialog(save); });
        }
        else
            return refuse("unknown scene " + scene);
        content->setSize(width, height);
        return content;
    }

    void prepareWindow(velk::uitest::TestWindow& window, juce::Component& scene) override
    {
        // Shortcuts work only in the commands scene; the key mappings turn a key press on the
        // window into a command of the manager.
        if (auto* commands = dynamic_cast<CommandScene*>(&scene))
            window.addKeyListener(commands->manager.getKeyMappings());
    }

    void announce(juce::Component& scene) override
    {
        // A relative file name is resolved against the current directory, an absolute one is used
        // as it is.
        if (auto bounds = options.get("--dump-bounds"); bounds.isNotEmpty())
            velk::uitest::dumpNamedBounds(*scene.getTopLevelComponent(),
                                          juce::File::getCurrentWorkingDirectory().getChildFile(bounds));
    }

    // Runs one file dialog and prints its outcome through report, either after a blocking show or,
    // with --async, from the callback.
    void runDialog(bool save)
    {
        const velk::files::FileFilter wave("Wave Audio Files", std::vector<std::string>{"wav", "bwf"});
        const velk::files::FileFilter mpeg("MPEG Audio", std::vector<std::string>{"mp3"});
        const std::string title = save ? "Save audio" : "Open audio";
        velk::ui::NativeFileChooser chooser(title, velk::files::File(options.get("--initial").toStdString()),
                                            std::list<velk::files::FileFilter>{wave, mpeg});
        chooser.initialDirectory = options.get("--dir").toStdString();
        chooser.allowsMultipleSelection = options.flag("--multiple");
        // Stands for a result of an earlier run; the "path" lines show whether it is still there
        // after the dialog closes.
        chooser.results.push_back("/previous");
        if (options.flag("--extra"))
            chooser.extraButtons.push_back({"Options...", [](velk::ui::NativeFileChooser* c, bool) {
                                                // Uses the chooser passed in rather than capturing
                                                // the local one, which is moved into a shared
                                                // pointer when --async is given.
                                                say("options " + juce::String(c->selectedFilterIndex));
                                                return true;
                                            }});
        const auto mode = save ? velk::ui::FileChooserMode::saveFile : velk::ui::FileChooserMode::openFile;
        if (options.flag("--async"))
        {
            // Without a modal loop: the call returns at once and the answer
            // comes once the dialog closes.
            auto kept = std::make_shared<velk::ui::NativeFileChooser>(std::move(chooser));
            // The callback holds both shared pointers, so the chooser and the watcher outlive this
            // function until the callback is destroyed.
            auto watcher = std::make_shared<DialogWatcher>(title);
            kept->showAsync(mode, [kept, watcher](bool confirmed) { report(*kept, confirmed); });
            // Marks the moment showAsync gave control back, so a test can compare its place with
            // that of the "result" line.
            say("returned");
            return;
        }
        bool confirmed = false;
        {
            // The inner block ends the watcher and its timer before report runs, so no "name" line
            // can follow "result".
            DialogWatcher watcher(title);
            confirmed = chooser.show(mode, nullptr);
        }
        report(chooser, confirmed);
    }

    // Static, so the callback of the asynchronous dialog needs no pointer to the application. The
    // results are printed whether or not the dialog was confirmed.
    static void report(const velk::ui::NativeFileChooser& chooser, bool confirmed)
    {
        say("result " + juce::String(confirmed ? 1 : 0));
        for (const auto& p : chooser.results)
            std::cout << "path " << p << std::endl;
        say("index " + juce::String(chooser.selectedFilterIndex));
        say("done");
    }

    // Filled by createScene and read later by announce and runDialog; the commands scene works on
    // its own copy.
    Options options;
};
} // namespace

START_JUCE_APPLICATION(Gallery)
