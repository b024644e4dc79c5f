// Menus built from description trees and the command toolbar, against a real
// command manager and command target.
#include "workspace/AutoMenuModel.h"
#include "workspace/CommandToolbar.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace velk
{
namespace
{
// The menu tests compare these ids in decimal: 0x10000 is 65536, cmdStereo 65541. cmdNotRegistered
// is the next number, but neither the target nor the command set knows it.
constexpr int cmdNew = 0x10000, cmdOpen = 0x10001, cmdLoop = 0x10002, cmdOff = 0x10003, cmdMono = 0x10004,
              cmdStereo = 0x10005, cmdNotRegistered = 0x10006;

// Answers for every command of its set; the flags per id come from `flags`.
class Target : public juce::ApplicationCommandTarget
{
public:
    explicit Target(CommandSet& s) : set(s) {}
    // Null ends the chain of targets here, so this object alone decides what a command does.
    juce::ApplicationCommandTarget* getNextCommandTarget() override { return nullptr; }
    void getAllCommands(juce::Array<juce::CommandID>& ids) override
    {
        for (int id : {cmdNew, cmdOpen, cmdLoop, cmdOff, cmdMono, cmdStereo})
            ids.add(id);
    }
    void getCommandInfo(juce::CommandID id, juce::ApplicationCommandInfo& info) override
    {
        // The set fills in names and keys first, then the flags are replaced. An id without an
        // entry in the map gets 0, which means enabled and not ticked.
        set.fillCommandInfo(id, info);
        info.flags = flags[id];
    }
    bool perform(const InvocationInfo& info) override
    {
        // Records the order of invocations, which lets tests check both that a command ran and
        // that none did.
        performed.push_back(info.commandID);
        return true;
    }

    CommandSet& set;
    std::map<int, int> flags;
    std::vector<int> performed;
};

// Wires a manager, a command set and a target together for one test. The members' order counts:
// the set takes the manager's address and the target a reference to the set, so each must be
// declared after what it uses.
struct Commands
{
    Commands()
    {
        // commandModifier is the ctrl key on Linux, which is why the tooltip test expects "ctrl +
        // N".
        const juce::KeyPress ctrlN('n', juce::ModifierKeys::commandModifier, 0);
        set.addCommand(cmdNew, new CommandDescription("New", "Creates a new recording", "File", ctrlN, nullptr));
        set.addCommand(cmdOpen, new CommandDescription("Open", "Opens a file", "File", nullptr));
        set.addCommand(cmdLoop, new CommandDescription("Loop", "Loops the playback", "Transport", nullptr));
        set.addCommand(cmdOff, new CommandDescription("Off", "Never enabled", "Transport", nullptr));
        set.addCommand(cmdMono, new CommandDescription("Mono", "Mono", "View", nullptr));
        set.addCommand(cmdStereo, new CommandDescription("Stereo", "Stereo", "View", nullptr));
        manager.setFirstCommandTarget(&target);
    }
    // Members die in reverse order, the target first and the manager last, so the manager must let
    // go of the target before that.
    ~Commands() { manager.setFirstCommandTarget(nullptr); }

    // Registers the command again with other flags, as a target does when
    // the state of its commands changes.
    void reregister(int id, int flags)
    {
        juce::ApplicationCommandInfo info(id);
        set.fillCommandInfo(id, info);
        // Rebuilds the keys without a text character, leaving key code and modifiers to identify
        // them; KeyPress takes a text character of 0 as matching any other.
        for (auto& k : info.defaultKeypresses)
            k = juce::KeyPress(k.getKeyCode(), k.getModifiers(), 0);
        // Set after fillCommandInfo so that the caller's flags are the ones registered.
        info.flags = flags;
        manager.registerCommand(info);
    }

    juce::ApplicationCommandManager manager;
    CommandSet set{&manager};
    Target target{set};
};

CommandToolbar::ToolbarItem item(int commandId)
{
    CommandToolbar::ToolbarItem i;
    i.commandId = commandId;
    return i;
}

// Delivers what was posted to the message thread, such as asynchronous commands and the manager's
// change broadcast. Nothing of that kind arrives in a test until this runs.
void pump(int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(ms);
}

// One line per entry of a menu, sub-menus indented.
void flatten(const juce::PopupMenu& menu, std::vector<std::string>& out, const std::string& indent = "")
{
    for (juce::PopupMenu::MenuItemIterator i(menu); i.next();)
    {
        const auto& item = i.getItem();
        std::string line = indent;
        if (item.isSeparator)
            line += "---";
        else if (item.isSectionHeader)
            line += "header " + item.text.toStdString();
        else if (item.subMenu != nullptr)
            line += "sub " + item.text.toStdString();
        else
        {
            // The word in front tells an entry tied to a command manager from a plain one, so
            // "command 65537 Open" and "item 7 Seven" can't be mistaken for each other.
            line += (item.commandManager != nullptr ? "command " : "item ") + juce::String(item.itemID).toStdString()
                    + " " + item.text.toStdString();
            if (item.shortcutKeyDescription.isNotEmpty())
                line += " [" + item.shortcutKeyDescription.toStdString() + "]";
            if (!item.isEnabled)
                line += " disabled";
            if (item.isTicked)
                line += " ticked";
        }
        // The parent's line goes in before its children's. Lines are appended to what the vector
        // already holds, so a caller that compares a second menu has to clear it first.
        out.push_back(line);
        if (item.subMenu != nullptr)
            flatten(*item.subMenu, out, indent + "  ");
    }
}

class Model : public AutoMenuModel
{
public:
    bool createDynamicItems(AbstractMenuItem* holder, const juce::String& dynamicName) override
    {
        // Counts requests for unknown names as well, so a menu with two dynamic nodes adds two per
        // build.
        ++calls;
        // Stays false once any holder has arrived with children in it.
        holderWasEmpty = holderWasEmpty && holder->children.isEmpty();
        if (dynamicName != "recent")
            return false;
        holder->addSeparator();
        holder->addCommandItem(cmdOpen);
        holder->addCommandItem(cmdLoop);
        return true;
    }
    int calls = 0;
    bool holderWasEmpty = true;
};
} // namespace

TEST(AutoMenuModel, TitlesComeFromSubMenusAndRegisteredCommands)
{
    Commands c;
    Model model;
    model.initAutoMenu(&c.manager);
    // Before a root is set there are no titles, and asking for a menu gives an empty one.
    EXPECT_TRUE(model.getMenuBarNames().isEmpty());
    EXPECT_EQ(model.getMenuForIndex(0, {}).getNumItems(), 0);

    auto* root = new AbstractMenuItem();
    root->addSubMenu("File")->addCommandItem(cmdNew);
    root->addCommandItem(cmdLoop);
    root->addCommandItem(cmdNotRegistered);
    root->addHeaderItem("Header");
    model.setRootMenuItem(root);
    EXPECT_EQ(model.getRootMenuItem(), root);
    // The unregistered command and the header give blank titles instead of being left out, so a
    // title's index stays the index of its node.
    EXPECT_EQ(model.getMenuBarNames(), juce::StringArray({"File", "Loop", "", ""}));
    // A command title and an index past the titles give empty menus.
    EXPECT_EQ(model.getMenuForIndex(1, "Loop").getNumItems(), 0);
    EXPECT_EQ(model.getMenuForIndex(9, {}).getNumItems(), 0);
    // The index alone picks the menu; the name passed with it doesn't match "File" and makes no
    // difference.
    EXPECT_EQ(model.getMenuForIndex(0, "anything").getNumItems(), 1);

    model.setRootMenuItem(nullptr);
    EXPECT_TRUE(model.getMenuBarNames().isEmpty());
}

TEST(AutoMenuModel, BuildsEveryKindOfNodeWithStatesFromTheTarget)
{
    Commands c;
    // The flags must be in place before the menu is built, since the entries take their state from
    // the target.
    c.target.flags[cmdLoop] = juce::ApplicationCommandInfo::isTicked;
    c.target.flags[cmdOff] = juce::ApplicationCommandInfo::isDisabled;
    Model model;
    model.initAutoMenu(&c.manager);
    auto* root = new AbstractMenuItem();
    auto* file = root->addSubMenu("File");
    file->addCommandItem(cmdNew);
    file->addCommandItem(cmdOff);
    file->addCommandItem(cmdNotRegistered);
    file->addHeaderItem("Recent");
    file->addDynamicItem("recent");
    file->addDynamicItem("nobody");
    file->addItem(7, "Seven");
    file->addSubMenu("Empty");
    // A node made without a title still becomes a sub-menu, seen below as "sub " with its child
    // indented.
    auto* nested = file->children.add(new AbstractMenuItem());
    nested->addCommandItem(cmdLoop);
    // A type outside the known ones, which is expected to add nothing to the menu.
    file->children.add(new AbstractMenuItem(0, {}, AbstractMenuItem::ItemType(42)));
    model.setRootMenuItem(root);

    std::vector<std::string> lines;
    flatten(model.getMenuForIndex(0, {}), lines);
    // Ten lines come from eleven nodes and their contents: the unregistered command, the declined
    // "nobody" and the unknown type leave no line, "recent" is replaced by its three entries, and
    // the empty sub-menu keeps its place.
    const std::vector<std::string> expected = {
        "command 65536 New", // its key text is drawn from the manager's key mappings
        "command 65539 Off disabled",
        "header Recent",
        "---",
        "command 65537 Open",
        "command 65538 Loop ticked",
        "item 7 Seven",
        "sub Empty",
        "sub ",
        "  command 65538 Loop ticked",
    };
    EXPECT_EQ(lines, expected);
    // One call for "recent" and one for "nobody", which is asked for although the model declines
    // it.
    EXPECT_EQ(model.calls, 2);

    // Dynamic entries are made afresh at every build, into an empty holder.
    flatten(model.getMenuForIndex(0, {}), lines);
    EXPECT_EQ(model.calls, 4);
    EXPECT_TRUE(model.holderWasEmpty);

    // A stand-alone model fills a pop-up menu from any node.
    juce::PopupMenu popup;
    // The node's children go straight into the pop-up, without a sub-menu around them, and a null
    // node adds nothing. That leaves a single line without indent.
    model.addToMenu(popup, nested);
    model.addToMenu(popup, nullptr);
    lines.clear();
    flatten(popup, lines);
    EXPECT_EQ(lines, std::vector<std::string>{"command 65538 Loop ticked"});
}

TEST(CommandToolbar, LaysOutConnectedButtonsGapsAndSeparators)
{
    Commands c;
    CommandToolbar bar(&c.manager, &c.set);
    bar.setSize(600, 44);
    CommandToolbar::ToolbarItem a, b, separator, dropDown, named, unknown;
    a.commandId = cmdNew;
    b.commandId = cmdOpen;
    separator.buttonType = CommandToolbar::ToolbarItem::separator;
    dropDown.commandId = cmdLoop;
    dropDown.buttonType = CommandToolbar::ToolbarItem::iconButtonWithDropDown;
    named.commandId = cmdStereo;
    named.buttonType = CommandToolbar::ToolbarItem::iconButtonWithName;
    unknown.commandId = cmdNotRegistered + 100; // in no set: a gap
    bar.setToolbarItems({a, b, separator, dropDown});

    auto* A = bar.findButton(cmdNew);
    auto* B = bar.findButton(cmdOpen);
    auto* C = bar.findButton(cmdLoop);
    ASSERT_TRUE(A && B && C);
    // The row starts at 8 and a plain button is 32 wide, so the first two touch at 40 and end at
    // 72. The separator takes 8 more, which puts the third at 80; its drop-down part adds 12 to
    // the width. The height is the bar's 44 less 8 above and below.
    EXPECT_EQ(A->getBounds(), juce::Rectangle<int>(8, 8, 32, 28));
    EXPECT_EQ(B->getBounds(), juce::Rectangle<int>(40, 8, 32, 28));
    EXPECT_EQ(C->getBounds(), juce::Rectangle<int>(80, 8, 44, 28));
    // Touching buttons are joined on the side they share. The separator breaks the row, so the
    // third has no joined edge.
    EXPECT_EQ(A->getConnectedEdgeFlags(), juce::Button::ConnectedOnRight);
    EXPECT_EQ(B->getConnectedEdgeFlags(), juce::Button::ConnectedOnLeft);
    EXPECT_EQ(C->getConnectedEdgeFlags(), 0);
    EXPECT_EQ(C->getStyleFlags(), IconButton::iconStyle | IconButton::dropDownStyle);
    EXPECT_EQ(A->getStyleFlags(), juce::uint32(IconButton::iconStyle));
    EXPECT_EQ(A->getButtonText(), "New");
    // A click on the toolbar must not take the keyboard focus from the component that has it.
    EXPECT_FALSE(A->getWantsKeyboardFocus());
    EXPECT_FALSE(A->getMouseClickGrabsKeyboardFocus());
    // Four items but three children: a separator is only space.
    EXPECT_EQ(bar.getNumChildComponents(), 3);
    EXPECT_EQ(bar.findColour(CommandToolbar::backgroundColourId), juce::Colour(0xff454954));

    // A named button is as wide as its name plus 42; an unknown command is a gap.
    bar.setToolbarItems({named, unknown, a});
    auto* S = bar.findButton(cmdStereo);
    ASSERT_NE(S, nullptr);
    // The buttons of the earlier row are gone, and the unknown command has made none.
    EXPECT_EQ(bar.getNumChildComponents(), 2);
    // The text width is rounded up before the 42 is added: 39.2 would give 40 + 42 = 82, and the
    // button after the gap would start at 8 + 82 + 8 = 98.
    const int width = int(std::ceil(S->getFont().getStringWidthFloat("Stereo"))) + 42;
    EXPECT_EQ(S->getBounds(), juce::Rectangle<int>(8, 8, width, 28));
    EXPECT_EQ(S->getStyleFlags(), IconButton::iconStyle | IconButton::textStyle);
    EXPECT_EQ(bar.findButton(cmdNew)->getX(), 8 + width + 8);
    EXPECT_EQ(bar.getToolbarItems()[1].button, nullptr);

    // The toolbar's own list handed back rebuilds the same row.
    bar.setToolbarItems(bar.getToolbarItems());
    // The entries handed back still carry pointers to the buttons of the row being replaced. The
    // same position and child count show that those were neither kept nor doubled.
    EXPECT_EQ(bar.findButton(cmdNew)->getX(), 8 + width + 8);
    EXPECT_EQ(bar.getNumChildComponents(), 2);
}

TEST(CommandToolbar, TooltipNamesTheKeyWithLinuxKeyText)
{
    Commands c;
    CommandToolbar bar(&c.manager, &c.set);
    bar.setToolbarItems({item(cmdNew), item(cmdOpen)});
    // The key is added in brackets only where the command has one, so "Open" shows its description
    // alone.
    EXPECT_EQ(bar.findButton(cmdNew)->getTooltip(), "Creates a new recording (ctrl + N)");
    EXPECT_EQ(bar.findButton(cmdOpen)->getTooltip(), "Opens a file");
}

TEST(CommandToolbar, StatesFollowTheRegisteredCommands)
{
    Commands c;
    CommandToolbar bar(&c.manager, &c.set);
    CommandToolbar::ToolbarItem off, grouped, plain;
    off.commandId = cmdOff;
    grouped.commandId = cmdMono;
    // The first sub-command is unregistered on purpose: it must not end the search before the
    // ticked Stereo is found.
    grouped.subCommands = {cmdNotRegistered, cmdStereo};
    plain.commandId = cmdLoop;
    // Registered before the items are set, so the first checks see the state read while building
    // the buttons. The target's own flags stay untouched in this test; the states come from what
    // is registered with the manager.
    c.reregister(cmdOff, juce::ApplicationCommandInfo::isDisabled);
    c.reregister(cmdStereo, juce::ApplicationCommandInfo::isTicked);
    bar.setToolbarItems({off, grouped, plain});

    EXPECT_FALSE(bar.findButton(cmdOff)->isEnabled());
    EXPECT_FALSE(bar.findButton(cmdOff)->getToggleState());
    EXPECT_TRUE(bar.findButton(cmdMono)->isEnabled());
    EXPECT_TRUE(bar.findButton(cmdMono)->getToggleState()); // through its ticked sub-command
    EXPECT_TRUE(bar.findButton(cmdLoop)->isEnabled());
    EXPECT_FALSE(bar.findButton(cmdLoop)->getToggleState());

    // A state change reaches the buttons through the command manager's broadcast.
    c.reregister(cmdOff, 0);
    c.reregister(cmdStereo, 0);
    c.reregister(cmdLoop, juce::ApplicationCommandInfo::isTicked);
    // The broadcast is asynchronous, so the buttons change only once the message loop has run.
    c.manager.commandStatusChanged();
    pump(50);
    EXPECT_TRUE(bar.findButton(cmdOff)->isEnabled());
    EXPECT_FALSE(bar.findButton(cmdMono)->getToggleState());
    EXPECT_TRUE(bar.findButton(cmdLoop)->getToggleState());

    // A command that is no longer registered keeps the state it had.
    c.manager.removeCommand(cmdLoop);
    c.manager.commandStatusChanged();
    pump(50);
    EXPECT_TRUE(bar.findButton(cmdLoop)->getToggleState());
}

TEST(CommandToolbar, ClickInvokesTheCommandAfterTheClick)
{
    Commands c;
    CommandToolbar bar(&c.manager, &c.set);
    bar.setToolbarItems({item(cmdNew), item(cmdOpen)});
    bar.buttonClicked(bar.findButton(cmdOpen));
    // The invocation is posted, not made inside the click, so nothing may have been performed
    // before the loop runs.
    EXPECT_TRUE(c.target.performed.empty());
    pump(50);
    EXPECT_EQ(c.target.performed, std::vector<int>{cmdOpen});
}

namespace
{
// Stands in for the owner of a drop-down. Its hook runs inside the toolbar's call, which lets a
// test act at the moment the drop-down counts as open.
class DropDown : public CommandToolbar::DropDownListener
{
public:
    void showToolbarDropdown(juce::Button* button, int commandId) override
    {
        // Recorded before the hook runs, as the hook may delete the button. Afterwards the stored
        // pointer is good for comparing only while that button still exists.
        shown.push_back({button, commandId});
        // Calling an empty std::function throws, so the hook is optional only through this check.
        if (during)
            during();
    }
    std::vector<std::pair<juce::Button*, int>> shown;
    std::function<void()> during;
};
} // namespace

TEST(CommandToolbar, DropDownGoesToItsListenerOnceAtATime)
{
    Commands c;
    // Held by pointer so that the listener can delete the toolbar in the middle of its own call.
    auto bar = std::make_unique<CommandToolbar>(&c.manager, &c.set);
    DropDown listener;
    CommandToolbar::ToolbarItem withListener, bare, a;
    withListener.commandId = cmdLoop;
    withListener.buttonType = CommandToolbar::ToolbarItem::iconButtonWithDropDown;
    withListener.dropDownListener = &listener;
    bare.commandId = cmdMono;
    bare.buttonType = CommandToolbar::ToolbarItem::iconButtonWithDropDown;
    a.commandId = cmdNew;
    const std::vector<CommandToolbar::ToolbarItem> items{withListener, bare, a};
    bar->setToolbarItems(items);

    auto* button = bar->findButton(cmdLoop);
    bool showingInside = false;
    listener.during = [&] {
        showingInside = bar->isDropDownShowing();
        // Without a guard in the toolbar this press would call the listener again, and that one
        // the next, without end. The single entry in shown proves it was ignored.
        bar->dropDownButtonClicked(bar->findButton(cmdLoop)); // a second press while open
    };
    bar->dropDownButtonClicked(button);
    ASSERT_EQ(listener.shown.size(), 1u);
    EXPECT_EQ(listener.shown[0], std::make_pair(static_cast<juce::Button*>(button), cmdLoop));
    EXPECT_TRUE(showingInside);
    EXPECT_FALSE(bar->isDropDownShowing());

    // The listener may rebuild the toolbar's items, or delete it, under the press.
    listener.during = [&] { bar->setToolbarItems(items); };
    // The rebuild replaces the pressed button while its press is still being handled, so the
    // button has to be looked up again for every press.
    bar->dropDownButtonClicked(bar->findButton(cmdLoop));
    EXPECT_FALSE(bar->isDropDownShowing());
    listener.during = [&] { bar.reset(); };
    // bar is null once the hook has run, so the call goes through a plain pointer, which must not
    // be used after it returns.
    auto* last = bar.get();
    last->dropDownButtonClicked(last->findButton(cmdLoop));
    EXPECT_EQ(bar, nullptr);
    // One for each of the three outer presses; the nested one added none.
    EXPECT_EQ(listener.shown.size(), 3u);

    // Without listener and sub-commands nothing opens.
    bar = std::make_unique<CommandToolbar>(&c.manager, &c.set);
    bar->setToolbarItems(items);
    bar->dropDownButtonClicked(bar->findButton(cmdMono));
    EXPECT_FALSE(bar->isDropDownShowing());
    // A pop-up menu that had opened would be counted here as a modal component.
    EXPECT_EQ(juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
    // A button of no item of the toolbar is ignored.
    juce::TextButton stranger;
    bar->dropDownButtonClicked(&stranger);
    bar->buttonClicked(&stranger);
    // Gives a wrongly posted command time to arrive. The list being empty also shows that none of
    // the drop-down presses above ran the button's own command.
    pump(20);
    EXPECT_TRUE(c.target.performed.empty());
}
} // namespace velk

namespace velk
{
namespace
{
// A logo of 272 x 28 units.
std::unique_ptr<juce::Drawable> logoOfSize(float width, float height)
{
    // A plain filled rectangle from the origin, so the drawable's bounds are exactly the size
    // asked for and the expected aspect ratio is easy to work out.
    auto path = std::make_unique<juce::DrawablePath>();
    juce::Path p;
    p.addRectangle(0.0f, 0.0f, width, height);
    path->setPath(p);
    path->setFill(juce::Colours::orange);
    return path;
}
} // namespace

// The logo sits at the right end, as wide as its aspect ratio (whole units)
// times the toolbar's height less 8, and hides once the items leave it no
// more than its width.
TEST(CommandToolbar, TheLogoSitsAtTheRightEndWhileItFitsBesideTheItems)
{
    Commands c;
    CommandToolbar bar(&c.manager, &c.set);
    bar.setToolbarItems({ item(cmdNew) }); // the items end at x = 40
    bar.setSize(1200, 40);
    bar.setLogoButton(logoOfSize(272.0f, 28.0f), {});
    auto* button = bar.getLogoButton();
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->getName(), "logoButton");

    struct Case
    {
        int width, height;
        bool visible;
        juce::Rectangle<int> bounds;
    };
    // 272 / 28 is 9.71, taken as 9. At height 40 the logo is 32 high and 9 * 32 = 288 wide, with 4
    // free on either side: x = 1200 - 296 + 4 = 908. With the items ending at 40, a width of 329
    // leaves 289 and shows it, while 328 leaves exactly 288 and hides it. At height 8 the logo
    // shrinks to nothing but still counts as visible.
    for (const Case& k : { Case { 1200, 40, true, { 908, 4, 288, 32 } },
                           Case { 40 + 289, 40, true, { 40 + 289 - 296 + 4, 4, 288, 32 } },
                           Case { 40 + 288, 40, false, {} },
                           Case { 1200, 24, true, { 1200 - 152 + 4, 4, 144, 16 } },
                           Case { 1200, 8, true, { 1200 - 8 + 4, 4, 0, 0 } } })
    {
        bar.setSize(k.width, k.height);
        EXPECT_EQ(button->isVisible(), k.visible) << k.width << " x " << k.height;
        // The position of a hidden logo is left open, so only the visible cases compare bounds.
        if (k.visible)
        {
            EXPECT_EQ(button->getBounds(), k.bounds) << k.width << " x " << k.height;
        }
    }
    // New items move the limit: three buttons end at x = 104.
    bar.setSize(104 + 288, 40);
    // The bar is 392 wide: beside one button 352 remain, enough for 288. With three buttons
    // exactly 288 remain, which is not more than the logo's width.
    EXPECT_TRUE(button->isVisible());
    bar.setToolbarItems({ item(cmdNew), item(cmdOpen), item(cmdLoop) });
    // The bar's size hasn't changed, so the layout is asked for directly instead of through
    // setSize.
    bar.resized();
    EXPECT_FALSE(button->isVisible());
}

// A second logo replaces the first with its button; without a link the logo
// is only a picture, with one it shows the pointing hand.
TEST(CommandToolbar, ASecondLogoReplacesTheFirstAndAnEmptyLinkMakesAPicture)
{
    Commands c;
    CommandToolbar bar(&c.manager, &c.set);
    bar.setSize(800, 40);
    bar.setLogoButton(logoOfSize(272.0f, 28.0f), "https://velk.example/");
    EXPECT_EQ(bar.getLogoButton()->getMouseCursor(), juce::MouseCursor(juce::MouseCursor::PointingHandCursor));
    bar.setLogoButton(logoOfSize(100.0f, 50.0f), {});
    int logoButtons = 0;
    // Counts by name among the children, since getLogoButton() alone wouldn't reveal a first
    // button left behind.
    for (auto* child : bar.getChildren())
        logoButtons += child->getName() == "logoButton" ? 1 : 0;
    EXPECT_EQ(logoButtons, 1);
    auto* button = bar.getLogoButton();
    // 100 / 50 is 2, times the bar's height of 40 less 8.
    EXPECT_EQ(button->getWidth(), 2 * 32) << "the second logo's shape";
    EXPECT_EQ(button->getNormalImage()->getDrawableBounds(), juce::Rectangle<float>(0.0f, 0.0f, 100.0f, 50.0f));
    // No images of its own for the other states: the button falls back to
    // the logo.
    EXPECT_EQ(button->getOverImage(), button->getNormalImage());
    EXPECT_EQ(button->getDownImage(), button->getNormalImage());
    // An empty link leaves no click handler at all, so the click below has nothing to call.
    EXPECT_FALSE(static_cast<bool>(button->onClick));
    EXPECT_EQ(button->getMouseCursor(), juce::MouseCursor(juce::MouseCursor::NormalCursor));
    // triggerClick is delivered through the message loop, so the check has to wait for it. The
    // logo must not run any command either.
    button->triggerClick();
    pump(50);
    EXPECT_TRUE(c.target.performed.empty());
}
} // namespace velk
