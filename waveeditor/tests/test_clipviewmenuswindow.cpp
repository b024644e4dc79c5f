// The clip view's menus, toolbar, drop-downs and context menu in the running
// editor's main window on a private X server, driven with xdotool: the
// toolbar's buttons in both view modes, the menu bar and an opened menu, the
// plug-in entries, a right click's context menu with its disabled entries,
// the undo history picker and the tolerance and brush drop-downs. The
// screenshots stay beside the test program for a look.
#include "ui/tests/support/GuiTestSupport.h"

#include "document/tests/support/ClipTestSupport.h"
#include "engine/ui/PlugInMenus.h"
#include "ui/widgets/UndoRedoSelection.h"
#include "waveeditor/ClipDocumentView.h"
#include "waveeditor/tests/support/ClipEditorTestSupport.h"
#include "waveeditor/tests/support/ClipViewWindowSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace velk
{
namespace
{
void keep(const std::string& stem, const juce::Image& image)
{
    clipviewwindow::keep("clipviewmenus", stem, image);
}

struct Entry
{
    std::string text;
    bool enabled;
    bool ticked;
};

// Every pop-up of the view is shown for real; the actions run on the
// message thread while it is open, then it is dismissed if still open.
struct RealMenus
{
    using Action = std::function<void()>;

    // Runs the actions one after another while a menu is open. Each waits
    // until the menu's window is on screen and one of the program's windows
    // holds the keyboard focus, through which keys reach a menu: a loaded
    // machine may show the menu or hand over the focus late.
    struct Steps : juce::Timer
    {
        explicit Steps(const std::vector<Action>& a) : actions(a) { startTimer(1200); }
        static bool menuReady()
        {
            bool shown = false, focused = false;
            for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i)
            {
                auto* peer = juce::ComponentPeer::getPeer(i);
                focused = focused || peer->isFocused();
                shown = shown
                        || ((peer->getStyleFlags() & juce::ComponentPeer::windowIsTemporary) != 0
                            && peer->getComponent().isShowing());
            }
            return shown && focused;
        }
        void timerCallback() override
        {
            if (next == actions.size())
            {
                stopTimer();
                juce::PopupMenu::dismissAllActiveMenus();
                return;
            }
            if (!menuReady() && waitedMs < 10000)
            {
                waitedMs += 100;
                startTimer(100);
                return;
            }
            actions[next++]();
            startTimer(next == actions.size() ? 4000 : 600);
        }
        std::vector<Action> actions;
        size_t next = 0;
        int waitedMs = 0;
    };

    explicit RealMenus(std::vector<Action> whileOpen) : actions(std::move(whileOpen))
    {
        ClipDocumentView::popupRunner = [this](juce::PopupMenu& menu, const juce::PopupMenu::Options& options) {
            std::vector<Entry> entries;
            for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
            {
                const auto& item = it.getItem();
                if (!item.isSeparator)
                    entries.push_back({item.text.toStdString(), item.isEnabled, item.isTicked});
            }
            shown.push_back(entries);
            // Steps still due once this menu has closed are dropped with it.
            Steps steps(actions);
            const int result = menu.showMenu(options);
            stepsRun.push_back(steps.next);
            results.push_back(result);
            return result;
        };
    }
    ~RealMenus() { ClipDocumentView::popupRunner = nullptr; }
    std::vector<Action> actions;
    std::vector<std::vector<Entry>> shown;
    std::vector<int> results;
    std::vector<size_t> stepsRun; // of each menu, before it closed
};

// The brightest text of each row of text in a menu's picture, top to bottom:
// a row is a run of lines holding pixels well above the background; runs of
// one or two lines are the separators.
std::vector<int> textBands(const juce::Image& menu)
{
    const auto lightness = [](juce::Colour c) { return (c.getRed() * 3 + c.getGreen() * 6 + c.getBlue()) / 10; };
    const int background = lightness(menu.getPixelAt(menu.getWidth() / 2, 2));
    std::vector<int> bands;
    int brightestOfRun = 0, runLength = 0;
    for (int y = 0; y <= menu.getHeight(); ++y)
    {
        int brightest = 0;
        for (int x = 4; y < menu.getHeight() && x < menu.getWidth() - 4; ++x)
            brightest = std::max(brightest, lightness(menu.getPixelAt(x, y)));
        if (brightest > background + 35)
        {
            brightestOfRun = std::max(brightestOfRun, brightest);
            ++runLength;
            continue;
        }
        if (runLength > 2)
            bands.push_back(brightestOfRun);
        brightestOfRun = runLength = 0;
    }
    return bands;
}

class ClipViewMenusWindow : public clipviewwindow::RunningClipView
{
protected:
    std::shared_ptr<audio::AudioClip> makeClip() override
    {
        return cliptest::makeClip(cliptest::testSignal(2, 48000 * 4), 48000.0);
    }

    CommandToolbar& toolbar() { return *window().getToolbar(); }
    // The screen area of the open pop-up menu's window, empty when none.
    juce::Rectangle<int> openMenuArea()
    {
        juce::Rectangle<int> area;
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
            if (auto* c = juce::Desktop::getInstance().getComponent(i);
                c != &window() && c->isShowing() && c->getHeight() > 100)
                area = c->getScreenBounds();
        return area;
    }
    juce::ApplicationCommandManager& manager() { return application->commandManager; }

    void pressAt(juce::Point<int> screen, int button = 1)
    {
        uitest::xdotool({"mousemove", std::to_string(screen.x), std::to_string(screen.y)});
        uitest::pump(300);
        uitest::xdotool({"click", std::to_string(button)});
        uitest::pump(800);
    }
    // The drop-down strip at the right end of a toolbar button.
    juce::Point<int> stripOf(int commandId)
    {
        auto* button = toolbar().findButton(commandId);
        EXPECT_NE(button, nullptr) << juce::String::toHexString(commandId);
        if (button == nullptr)
            return {};
        const auto area = button->getScreenBounds();
        return {area.getRight() - 4, area.getCentreY()};
    }
    static std::string windowOf(juce::Component& c)
    {
        return std::to_string(reinterpret_cast<uintptr_t>(c.getWindowHandle()));
    }
    static void move(const std::string& window, int x, int y)
    {
        uitest::xdotool({"mousemove", "--window", window, std::to_string(x), std::to_string(y)});
        uitest::xdotool({"sleep", "0.15"});
    }
    // Presses the drop-down strip of the history button; once the picker is
    // up the user's steps run on a thread of their own (touching the picker
    // only under the message manager's lock). True when the picker opened.
    bool pickFromHistory(int commandId, const std::function<void(UndoRedoSelection&, const std::string&)>& steps)
    {
        std::atomic<UndoRedoSelection*> shown{nullptr};
        std::string pickerWindow;
        std::atomic<bool> done{false};
        UndoRedoSelection::shownHook = [&](UndoRedoSelection& p) {
            pickerWindow = windowOf(p);
            shown = &p;
        };
        std::thread user([&] {
            for (int i = 0; i < 500 && shown == nullptr; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (shown != nullptr)
                steps(*shown, pickerWindow);
            done = true;
        });
        pressAt(stripOf(commandId));
        uitest::joinDriver(user, done);
        UndoRedoSelection::shownHook = nullptr;
        uitest::pump(300);
        return shown != nullptr;
    }
    juce::Image toolbarShot()
    {
        const auto shot = uitest::screenshot("root");
        return shot.isValid() ? shot.getClippedImage(toolbar().getScreenBounds()) : shot;
    }

};

TEST_F(ClipViewMenusWindow, TheToolbarShowsTwentyEightButtonsForTheWaveformAndThirtyTwoForTheSpectrogram)
{
    const auto count = [&] {
        int items = 0, buttons = 0;
        for (const auto& item : toolbar().getToolbarItems())
        {
            ++items;
            if (item.commandId >= 0 && item.button != nullptr && item.button->isShowing())
                ++buttons;
        }
        return std::pair{items, buttons};
    };
    EXPECT_EQ(count(), (std::pair{28, 22})) << "items, buttons shown";
    keep("toolbar-waveform", toolbarShot());
    EXPECT_EQ(toolbar().getToolbarItems().back().commandId, 0x1003B);

    // The view-mode command asks for the rebuild itself.
    manager().invokeDirectly(0x10040, false);
    uitest::pump(500);
    EXPECT_EQ(view->getEditor().getViewMode(), ClipEditor::Spectrogram);
    EXPECT_EQ(count(), (std::pair{32, 25})) << "items, buttons shown";
    EXPECT_EQ(toolbar().getToolbarItems().back().commandId, 0x1003A);
    keep("toolbar-spectrogram", toolbarShot());
    // Only the current tool's button is ticked; a disabled command's is disabled.
    EXPECT_TRUE(toolbar().findButton(0x10036)->getToggleState());
    EXPECT_FALSE(toolbar().findButton(0x10038)->getToggleState());
    EXPECT_TRUE(toolbar().findButton(0x1003A)->isEnabled()) << "the retouch tool of the spectrogram";
    // The buttons lie inside the toolbar, none cut by its right end.
    for (const auto& item : toolbar().getToolbarItems())
        if (item.button != nullptr)
        {
            EXPECT_TRUE(toolbar().getLocalBounds().contains(item.button->getBounds()))
                << item.button->getName() << " " << item.button->getBounds().toString();
        }
}

TEST_F(ClipViewMenusWindow, TheMenuBarHasTheViewsElevenMenusAndTheEditMenuOpens)
{
    EXPECT_EQ(window().getMenuBarNames(),
              juce::StringArray({"File", "Edit", "View", "Audio", "Tools", "Volume", "Effects", "Enhancement",
                                 "Plug-Ins", "Analysis", "Help"}));
    auto* bar = dynamic_cast<juce::MenuBarComponent*>(window().getMenuBarComponent());
    ASSERT_NE(bar, nullptr);
    // The user's click on "Edit": the pointer in the window also makes the
    // program the active one, without which an open menu closes itself.
    ASSERT_GT(bar->getNumChildComponents(), 1);
    const auto edit = bar->getChildComponent(1)->getScreenBounds();
    ASSERT_FALSE(edit.isEmpty());
    pressAt(edit.getCentre());
    // An opened menu is a window of its own above the main window; a loaded
    // machine may take a while to show it.
    const auto countMenus = [&] {
        int menus = 0;
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        {
            auto* c = juce::Desktop::getInstance().getComponent(i);
            if (c != &window() && c->isShowing() && c->getScreenBounds().getHeight() > 300)
                ++menus;
        }
        return menus;
    };
    uitest::pump(1200);
    for (int wait = 0; wait < 100 && countMenus() == 0; ++wait)
        uitest::pump(100);
    keep("edit-menu", uitest::screenshot("root"));
    EXPECT_GE(countMenus(), 1) << "the Edit menu did not open";
    juce::PopupMenu::dismissAllActiveMenus();
    uitest::pump(300);
}

TEST_F(ClipViewMenusWindow, KnownAndRecentlyUsedPlugInsAreListedByTheirCommandIds)
{
    juce::PluginDescription plugIn;
    plugIn.name = plugIn.descriptiveName = "Gentle Gate";
    plugIn.pluginFormatName = "LV2";
    plugIn.manufacturerName = "Nobody";
    plugIn.category = "Dynamics";
    plugIn.fileOrIdentifier = "urn:velk:test:gate";
    plugIn.uniqueId = 17;
    ASSERT_TRUE(application->knownPlugins.addType(plugIn));
    g_recentPlugInsList.knownList = &application->knownPlugins;
    g_recentPlugInsList.addPlugIn(plugIn);
    view->updateCommandStatus();
    window().updateMenu();

    // The main window's own route: its content declines, the view fills them.
    const auto menu = window().getMenuForIndex(8, "Plug-Ins");
    std::vector<std::string> shown;
    std::function<void(const juce::PopupMenu&, const std::string&)> walk = [&](const juce::PopupMenu& m,
                                                                               const std::string& indent) {
        for (juce::PopupMenu::MenuItemIterator it(m); it.next();)
        {
            const auto& item = it.getItem();
            if (item.isSeparator)
                continue;
            shown.push_back(indent + (item.isSectionHeader ? "# " : "") + item.text.toStdString()
                            + (item.itemID >= 0x20000 ? " " + juce::String::toHexString(item.itemID).toStdString() : ""));
            if (item.subMenu != nullptr)
                walk(*item.subMenu, indent + "  ");
        }
    };
    walk(menu, "");
    g_recentPlugInsList.clear();
    ASSERT_GE(shown.size(), 4u) << juce::StringArray([&] {
        juce::StringArray a;
        for (auto& s : shown)
            a.add(s);
        return a;
    }()).joinIntoString("\n");
    EXPECT_EQ(shown.front(), "Plug-in Manager...");
    EXPECT_EQ(shown[shown.size() - 2], "# Recently Used Plug-ins");
    EXPECT_EQ(shown.back(), "Gentle Gate (LV2) 20000");
    int inGroups = 0;
    for (size_t i = 1; i + 2 < shown.size(); ++i)
        inGroups += shown[i].find("Gentle Gate") != std::string::npos && shown[i].find("20000") != std::string::npos;
    EXPECT_EQ(inGroups, 1) << "the known plug-in once among the groups";
}

TEST_F(ClipViewMenusWindow, ARightClickShowsTheContextMenuWithDisabledEntriesDisabled)
{
    // An empty selection and an empty clipboard: the cut, copy, paste, delete
    // and save-selection entries are disabled.
    view->getEditor().setSelection(Selection());
    uitest::pump(200);
    juce::Image shot;
    juce::Rectangle<int> menuArea;
    RealMenus menus({[&] {
        uitest::xdotool({"mousemove_relative", "--", "400", "0"});
    },
                     [&] {
                         shot = uitest::screenshot("root");
                         menuArea = openMenuArea();
                     },
                     [] { uitest::xdotool({"key", "Escape"}); }});
    const auto area = view->getEditor().getScreenBounds();
    pressAt(area.getCentre(), 3);
    for (int i = 0; i < 100 && menus.results.empty(); ++i)
        uitest::pump(200);
    keep("context-menu", shot);
    ASSERT_EQ(menus.shown.size(), 1u) << "no context menu";
    ASSERT_EQ(menus.results.size(), 1u);
    EXPECT_EQ(menus.results[0], 0) << "Escape chose an entry";
    struct Expected
    {
        const char* text;
        bool enabled;
    };
    const Expected expected[] = {{"Automatic Splice De-click", true},
                                 {"Automatically Expand to Zero Crossings", true},
                                 {"Cut", false},
                                 {"Copy", false},
                                 {"Paste", false},
                                 {"Overwrite Paste", false},
                                 {"Mix Paste", false},
                                 {"Delete", false},
                                 {"Crop", true},
                                 {"Create Clip from Selection", true},
                                 {"Save Selection As...", false},
                                 {"View All Horizontally", true},
                                 {"Zoom In Horizontally", true},
                                 {"Zoom Out Horizontally", true},
                                 {"Zoom In Vertically", true},
                                 {"Zoom Out Vertically", true}};
    const auto& entries = menus.shown[0];
    ASSERT_EQ(entries.size(), std::size(expected));
    for (size_t i = 0; i < entries.size(); ++i)
    {
        EXPECT_EQ(entries[i].text, expected[i].text) << i;
        EXPECT_EQ(entries[i].enabled, expected[i].enabled) << expected[i].text;
    }
    EXPECT_TRUE(entries[0].ticked) << "splice de-click is on by default";
    ASSERT_TRUE(shot.isValid()) << "no screenshot of the open menu";

    // On screen: one band of text per entry, the disabled ones dimmer.
    ASSERT_FALSE(menuArea.isEmpty()) << "no menu window";
    const auto bands = textBands(shot.getClippedImage(menuArea));
    ASSERT_EQ(bands.size(), entries.size()) << "text rows of the menu";
    int dimmestEnabled = 255, brightestDisabled = 0;
    for (size_t i = 0; i < bands.size(); ++i)
        (expected[i].enabled ? dimmestEnabled : brightestDisabled) =
            expected[i].enabled ? std::min(dimmestEnabled, bands[i]) : std::max(brightestDisabled, bands[i]);
    EXPECT_GT(dimmestEnabled, brightestDisabled + 40)
        << "enabled text at least " << dimmestEnabled << ", disabled text up to " << brightestDisabled;

    // Ctrl stands for the command key here: a Ctrl-click is no right click.
    uitest::xdotool({"mousemove", std::to_string(area.getCentreX()), std::to_string(area.getCentreY())});
    uitest::pump(300);
    uitest::xdotool({"keydown", "ctrl"});
    uitest::xdotool({"click", "1"});
    uitest::xdotool({"keyup", "ctrl"});
    uitest::pump(1500);
    EXPECT_EQ(menus.shown.size(), 1u) << "a Ctrl-click opened the context menu";
}

TEST_F(ClipViewMenusWindow, TheUndoDropDownUndoesTheMarkedNumberOfSteps)
{
    // Three deletions, each one undo step.
    const auto length0 = clip->getLength();
    std::vector<long long> lengths{length0};
    for (long long at : {1000LL, 20000LL, 50000LL})
    {
        view->getEditor().setSelection(Selection::fromTimeRange(at, at + 4800));
        ASSERT_TRUE(manager().invokeDirectly(0x10018, false));
        clipeditortest::pumpUntil([&] { return clip->getLength() < lengths.back(); }, 5000);
        lengths.push_back(clip->getLength());
    }
    ASSERT_EQ(lengths.back(), length0 - 3 * 4800);
    ASSERT_EQ(clip->getUndoNames().size(), 3u);
    window().updateMenu();
    uitest::pump(300);

    // Over the second row, a click: two steps.
    juce::String status;
    const auto picked = pickFromHistory(0x10011, [&](UndoRedoSelection& picker, const std::string& window) {
        move(window, 60, 10);
        move(window, 60, 31);
        uitest::xdotool({"sleep", "0.3"});
        {
            const juce::MessageManagerLock lock;
            status = picker.getStatusLabel().getText();
        }
        keep("undo-picker", uitest::screenshot("root"));
        uitest::xdotool({"click", "1"});
    });
    EXPECT_TRUE(picked) << "the undo history did not open";
    clipeditortest::pumpUntil([&] { return clip->getLength() == lengths[1]; }, 8000);
    EXPECT_EQ(status, "Undo 2 actions");
    EXPECT_EQ(clip->getLength(), lengths[1]);
    EXPECT_EQ(clip->getUndoNames().size(), 1u);
    EXPECT_EQ(clip->getRedoNames().size(), 2u);

    // A click outside the redo picker redoes nothing.
    const auto outside = pickFromHistory(0x10012, [&](UndoRedoSelection& picker, const std::string& window) {
        move(window, 60, 10);
        juce::Rectangle<int> area;
        {
            const juce::MessageManagerLock lock;
            area = picker.getScreenBounds();
        }
        uitest::xdotool({"mousemove", std::to_string(area.getRight() + 150), std::to_string(area.getBottom() + 80)});
        uitest::xdotool({"sleep", "0.3"});
        uitest::xdotool({"click", "1"});
    });
    EXPECT_TRUE(outside) << "the redo history did not open";
    uitest::pump(1000);
    EXPECT_EQ(clip->getLength(), lengths[1]);
    EXPECT_EQ(clip->getRedoNames().size(), 2u);
}

TEST_F(ClipViewMenusWindow, ThePlayAndZoomDropDownsOfferTheirCommands)
{
    struct Case
    {
        int command;
        std::vector<std::string> entries;
    };
    const Case cases[] = {
        {0x10062,
         {"Play from Cursor Position", "Play without Filtering", "Play All", "Play at Half Speed", "Play Looped"}},
        {0x1003B,
         {"View All Horizontally", "View All Vertically", "View Previous", "View Next", "View Selection",
          "Zoom In Horizontally", "Zoom Out Horizontally", "Zoom In Vertically", "Zoom Out Vertically"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.entries.front());
        const std::string stem = c.command == 0x1003B ? "zoom-dropdown" : "play-dropdown";
        RealMenus menus({[stem] { keep(stem, uitest::screenshot("root")); },
                         [] { uitest::xdotool({"key", "Escape"}); }});
        // The play button's command is disabled without an audio device, so
        // its strip cannot be pressed here: the toolbar's call is made directly.
        if (auto* button = toolbar().findButton(c.command); button != nullptr && button->isEnabled())
            pressAt(stripOf(c.command));
        else
        {
            ASSERT_NE(button, nullptr);
            view->showToolbarDropdown(button, c.command);
        }
        for (int i = 0; i < 100 && menus.results.empty(); ++i)
            uitest::pump(200);
        ASSERT_EQ(menus.shown.size(), 1u) << "the drop-down did not open";
        std::vector<std::string> texts;
        for (const auto& e : menus.shown[0])
            texts.push_back(e.text);
        EXPECT_EQ(texts, c.entries);
        EXPECT_EQ(menus.results[0], 0);
    }
}

TEST_F(ClipViewMenusWindow, ToleranceAndBrushDropDownsSetTheToolAndEscapeChangesNothing)
{
    manager().invokeDirectly(0x10040, false);
    uitest::pump(500);
    auto& editor = view->getEditor();
    ASSERT_EQ(editor.getViewMode(), ClipEditor::Spectrogram);
    ASSERT_NE(toolbar().findButton(0x10038), nullptr);

    struct Case
    {
        const char* name;
        int command;
        std::vector<std::string> keys; // sent while the menu is open
        ClipEditor::ToolType tool;
        float tolerance;
        int brush;
    };
    const Case cases[] = {
        {"tolerance dismissed", 0x10038, {"Escape"}, ClipEditor::TimeRangeSelection, 6.0f, 7},
        {"tolerance 3 dB", 0x10038, {"Down", "Down", "Down", "Return"}, ClipEditor::MagicWandSelection, 3.0f, 7},
        {"brush dismissed", 0x10039, {"Escape"}, ClipEditor::MagicWandSelection, 3.0f, 7},
        {"large brush", 0x10039, {"Down", "Down", "Down", "Down", "Return"}, ClipEditor::BrushSelection, 3.0f, 10},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<RealMenus::Action> actions;
        const std::string stem = c.name;
        actions.push_back([stem] { keep(juce::String(stem).replaceCharacter(' ', '-').toStdString(),
                                        uitest::screenshot("root")); });
        for (const auto& key : c.keys)
            actions.push_back([key] { uitest::xdotool({"key", key}); });
        RealMenus menus(actions);
        pressAt(stripOf(c.command));
        for (int i = 0; i < 100 && menus.results.empty(); ++i)
            uitest::pump(200);
        ASSERT_EQ(menus.shown.size(), 1u) << "the drop-down did not open";
        ASSERT_EQ(menus.results.size(), 1u);
        // The last key closed the menu; none before it.
        EXPECT_EQ(menus.stepsRun[0], actions.size()) << "the menu closed early, choosing " << menus.results[0];
        EXPECT_EQ(editor.getToolType(), c.tool);
        EXPECT_EQ(editor.magicWandTolerance, c.tolerance);
        EXPECT_EQ(editor.brushSize, c.brush);
        window().updateMenu();
        uitest::pump(300);
        keep(juce::String(stem).replaceCharacter(' ', '-').toStdString() + "-after", uitest::screenshot("root"));
    }
    // The toolbar follows the tool.
    EXPECT_TRUE(toolbar().findButton(0x10039)->getToggleState());
    EXPECT_FALSE(toolbar().findButton(0x10038)->getToggleState());
}
} // namespace
} // namespace velk
