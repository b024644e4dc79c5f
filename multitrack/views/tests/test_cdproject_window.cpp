// The CD project tab in the running editor on the private X server: opened
// from the File menu's command, saved through the panel's hook, and its burn
// and erase panels in their own windows, photographed; the toolbar's undo
// history and the clipboard shared between tabs.
// VELK_SCREENSHOT_DIR, when set, receives the pictures.

#include "Applications/Tessiva/ShellCommands.h"
#include "Applications/Tessiva/tests/support/ShellFixture.h"
#include "core/tests/support/ExternalTools.h"
#include "document/AudioClip.h"
#include "multitrack/views/CdProjectView.h"
#include "recording/CdDialogs.h"
#include "ui/widgets/FloatingDesktopWindow.h"
#include "ui/widgets/UndoRedoSelection.h"
#include "workspace/MediaFileBrowser.h"

#include <atomic>
#include <future>
#include <thread>

namespace velk
{
namespace
{
using shelltest::keep;
using shelltest::whilePumping;

template <typename Content>
Content* floatingContent(const juce::String& title)
{
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        if (auto* window = dynamic_cast<FloatingDesktopWindow*>(juce::Desktop::getInstance().getComponent(i));
            window != nullptr && window->getName() == title)
            return dynamic_cast<Content*>(window->getContent());
    return nullptr;
}

class CdProjectWindow : public shelltest::RunningEditor
{
protected:
    MainWindow& window() { return *application->getMainWindow(); }
    CommandToolbar& toolbar() { return *window().getToolbar(); }

    // A real click of the pointer at a point of the screen.
    void clickAt(juce::Point<int> screen)
    {
        uitest::xdotool({"mousemove", std::to_string(screen.x), std::to_string(screen.y)});
        uitest::pump(300);
        uitest::xdotool({"click", "1"});
        uitest::pump(600);
    }

    // The texts of a menu of the bar with their states ("-" for none).
    std::vector<std::string> menuEntries(int index, const juce::String& name)
    {
        std::vector<std::string> entries;
        const auto menu = window().getMenuForIndex(index, name);
        for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
        {
            const auto& item = it.getItem();
            if (!item.isSeparator)
                entries.push_back(item.text.toStdString() + (item.isEnabled ? "" : " [off]")
                                  + (item.isTicked ? " [ticked]" : ""));
        }
        return entries;
    }

    juce::Image toolbarShot()
    {
        const auto shot = uitest::screenshot("root");
        return shot.isValid() ? shot.getClippedImage(toolbar().getScreenBounds()) : shot;
    }
};

// The tab's own menu bar and toolbar, driven with real clicks: the tab
// opened from File > New > New CD Project..., the seven menus, the nineteen
// toolbar items with their states in an empty project,
// Undo naming the import in the menu and the tooltip, a row clicked in the
// table enabling Remove, and the toolbar's Remove and Undo buttons acting.
TEST_F(CdProjectWindow, TheTabsMenusAndToolbarFollowTheProject)
{
    VELK_NEED_TOOLS("xdotool", "import", "sox");
    installCdProjectParts(getShellParts(), &application->formats);
    const auto main = whilePumping([] { return uitest::findWindow("Tessiva", 10000); });
    ASSERT_FALSE(main.empty());
    {
        // The user opens File, goes into New and takes its third entry.
        auto* bar = dynamic_cast<juce::MenuBarComponent*>(window().getMenuBarComponent());
        ASSERT_NE(bar, nullptr);
        ASSERT_GT(bar->getNumChildComponents(), 0);
        clickAt(bar->getChildComponent(0)->getScreenBounds().getCentre());
        uitest::pump(600);
        for (const char* key : {"Down", "Right", "Down", "Down", "Return"})
        {
            whilePumping([key] { return uitest::xdotool({"key", key}) && uitest::xdotool({"sleep", "0.3"}); });
            uitest::pump(200);
        }
        for (int wait = 0; wait < 50 && tabs().getNumTabs() == 0; ++wait)
            uitest::pump(100);
    }
    ASSERT_EQ(tabs().getNumTabs(), 1) << "File > New > New CD Project... opened no tab";
    EXPECT_EQ(tabName(0), "CD Project 1");
    auto* view = dynamic_cast<CdLayoutDocumentView*>(tabs().getTabComponent(0));
    ASSERT_NE(view, nullptr);
    uitest::pump(300);

    EXPECT_EQ(window().getMenuBarNames(),
              juce::StringArray({"File", "Edit", "View", "CD", "Audio", "Plug-Ins", "Help"}));
    const std::vector<int> expectedItems = {0x10000, 0x10003, 0x10008, -1,      0x10005, 0x100a0, -1,
                                            0x100a1, 0x100a2, -1,      0x10013, 0x10014, 0x10015, -1,
                                            0x10011, 0x10012, -1,      0x10062, 0x10066};
    std::vector<int> items;
    for (const auto& item : toolbar().getToolbarItems())
        items.push_back(item.commandId);
    EXPECT_EQ(items, expectedItems);

    // An empty project: what needs a track or a row is off, Stop is ticked.
    struct ButtonState
    {
        int command;
        bool enabled, ticked;
    };
    const auto expectButtons = [&](const char* when, std::initializer_list<ButtonState> states) {
        for (const auto& state : states)
        {
            auto* button = toolbar().findButton(state.command);
            ASSERT_NE(button, nullptr) << juce::String::toHexString(state.command);
            EXPECT_EQ(button->isEnabled(), state.enabled) << when << ": " << button->getName();
            EXPECT_EQ(button->getToggleState(), state.ticked) << when << ": " << button->getName();
            EXPECT_TRUE(toolbar().getLocalBounds().contains(button->getBounds())) << button->getName();
        }
    };
    expectButtons("empty", {{0x10005, true, false}, {0x100a0, false, false}, {0x100a1, false, false},
                            {0x100a2, true, false}, {0x10013, false, false}, {0x10014, false, false},
                            {0x10011, false, false}, {0x10012, false, false}, {0x10062, false, false},
                            {0x10066, true, true}});
    keep(whilePumping([this] { return toolbarShot(); }), "cd-project-toolbar");

    const auto wav = temp.path() / "tone.wav";
    ASSERT_EQ(std::system(("sox -n -r 44100 -c 2 -b 16 '" + wav.string() + "' synth 3 sine 440").c_str()), 0);
    ASSERT_TRUE(view->importAudioFiles({juce::File(wav.string())}, -1));
    uitest::pump(200);
    EXPECT_EQ(menuEntries(1, "Edit").front(), "Undo Import audio file(s)");
    ASSERT_NE(toolbar().findButton(0x10011), nullptr);
    EXPECT_TRUE(toolbar().findButton(0x10011)->getTooltip().startsWith("Undo Import audio file(s)"))
        << toolbar().findButton(0x10011)->getTooltip();
    EXPECT_EQ(menuEntries(3, "CD"), (std::vector<std::string>{"Import Audio File...", "Remove Selected Track(s) [off]",
                                                               "Burn Audio CD...", "Erase CD-RW..."}));
    EXPECT_EQ(menuEntries(4, "Audio"),
              (std::vector<std::string>{"Play from Cursor Position [off]", "Stop [ticked]"}));

    // The user opens the CD menu on the bar.
    auto* bar = dynamic_cast<juce::MenuBarComponent*>(window().getMenuBarComponent());
    ASSERT_NE(bar, nullptr);
    ASSERT_GT(bar->getNumChildComponents(), 3);
    clickAt(bar->getChildComponent(3)->getScreenBounds().getCentre());
    const auto menuShowing = [this] {
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
            if (auto* c = juce::Desktop::getInstance().getComponent(i);
                c != &window() && c->isShowing() && dynamic_cast<juce::DocumentWindow*>(c) == nullptr)
                return true;
        return false;
    };
    for (int wait = 0; wait < 50 && !menuShowing(); ++wait)
        uitest::pump(100);
    EXPECT_TRUE(menuShowing()) << "the CD menu did not open";
    uitest::pump(400);
    keep(whilePumping([] { return uitest::screenshot("root"); }), "cd-project-cd-menu");
    juce::PopupMenu::dismissAllActiveMenus();
    uitest::pump(300);

    // A click on the row selects it; Remove and Cut come on.
    const auto row = view->trackTable.getRowPosition(0, true);
    clickAt(view->trackTable.localPointToGlobal(row.getCentre().withX(120)));
    EXPECT_EQ(view->trackTable.getSelectedRow(), 0);
    expectButtons("a row selected", {{0x100a0, true, false}, {0x10013, true, false}, {0x10062, true, false}});
    clickAt(toolbar().findButton(0x100a0)->getScreenBounds().getCentre());
    EXPECT_TRUE(view->project->getTracks().empty()) << "the toolbar's Remove";
    expectButtons("removed", {{0x100a0, false, false}, {0x100a1, false, false}, {0x10011, true, false}});
    clickAt(toolbar().findButton(0x10011)->getScreenBounds().getCentre());
    EXPECT_EQ(view->project->getTracks().size(), 1u) << "the toolbar's Undo";
    expectButtons("undone", {{0x10012, true, false}, {0x100a1, true, false}});
    keep(whilePumping([main] { return uitest::screenshot(main); }), "cd-project-after-undo");
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("|");
}

TEST_F(CdProjectWindow, NewCdProjectOpensATabWhosePanelsOpenInWindows)
{
    VELK_NEED_TOOLS("xdotool", "import", "sox");
    installCdProjectParts(getShellParts(), &application->formats);
    ASSERT_TRUE(perform(commands::newCdProject));
    uitest::pump(100);
    ASSERT_EQ(tabs().getNumTabs(), 1);
    EXPECT_EQ(tabName(0), "CD Project 1");
    auto* view = dynamic_cast<CdLayoutDocumentView*>(tabs().getTabComponent(0));
    ASSERT_NE(view, nullptr);

    const auto wav = temp.path() / "tone.wav";
    ASSERT_EQ(std::system(("sox -n -r 44100 -c 2 -b 16 '" + wav.string() + "' synth 3 sine 440").c_str()), 0);
    // Import asks for one file among the formats' own filters.
    answerChoosers({{wav.string()}});
    ASSERT_TRUE(view->perform(juce::ApplicationCommandTarget::InvocationInfo(CdLayoutDocumentView::importAudioFile)));
    ASSERT_EQ(choosers.size(), 1u);
    EXPECT_EQ(choosers[0].title, "Import File");
    EXPECT_EQ(choosers[0].mode, ui::FileChooserMode::openFile);
    EXPECT_FALSE(choosers[0].multiple);
    EXPECT_EQ(choosers[0].filters.size(), application->formats.getLoadFileFilterList().size());
    ASSERT_EQ(view->project->getTracks().size(), 1u);
    EXPECT_TRUE(view->isContentModified());

    // Save on a new project asks for a file, with no file to start from;
    // cancelling leaves it unsaved.
    answerChoosers({{}});
    EXPECT_FALSE(view->saveToDefault());
    ASSERT_EQ(choosers.size(), 1u);
    EXPECT_EQ(choosers[0].title, "Save CD Project File");
    EXPECT_EQ(choosers[0].mode, ui::FileChooserMode::saveFile);
    EXPECT_TRUE(view->isContentModified());
    // Answered, the tab takes the file's name.
    const auto target = (temp.path() / "Album.cdp").string();
    answerChoosers({{target}});
    EXPECT_TRUE(view->saveToDefault());
    EXPECT_EQ(tabName(0), "Album.cdp");
    EXPECT_FALSE(view->isContentModified());

    const auto main = whilePumping([] { return uitest::findWindow("Tessiva", 10000); });
    uitest::pump(300);
    keep(whilePumping([main] { return uitest::screenshot(main); }), "cd-project-tab");

    ASSERT_TRUE(view->perform(juce::ApplicationCommandTarget::InvocationInfo(CdLayoutDocumentView::burnCd)));
    uitest::pump(100);
    auto* burn = floatingContent<cd::BurnCDComponent>("Burn CD");
    ASSERT_NE(burn, nullptr) << "no \"Burn CD\" window";
    const auto burnId = whilePumping([] { return uitest::findWindow("Burn CD", 10000); });
    EXPECT_FALSE(burnId.empty());
    uitest::pump(300);
    keep(whilePumping([burnId] { return uitest::screenshot(burnId); }), "cd-burn-window");

    ASSERT_TRUE(view->perform(juce::ApplicationCommandTarget::InvocationInfo(CdLayoutDocumentView::eraseCd)));
    uitest::pump(100);
    auto* erase = floatingContent<cd::EraseCDComponent>("Erase CD-RW");
    ASSERT_NE(erase, nullptr) << "no \"Erase CD-RW\" window";
    EXPECT_EQ(erase->getWidth(), 600);
    EXPECT_EQ(erase->getHeight(), 136);
    if (std::getenv("VELK_DISC_IMAGE_FOLDER") == nullptr)
    {
        EXPECT_EQ(erase->deviceList.getNumItems(), 0);
        EXPECT_EQ(erase->deviceList.getTextWhenNoChoicesAvailable(), "(no choices)");
        EXPECT_FALSE(erase->eraseButton.isEnabled());
    }
    const auto eraseId = whilePumping([] { return uitest::findWindow("Erase CD-RW", 10000); });
    uitest::pump(300);
    keep(whilePumping([eraseId] { return uitest::screenshot(eraseId); }), "cd-erase-window");
}

struct BurnEnds : cd::BurnCDComponent::Listener
{
    void burnCompleted() override { ++completed; }
    void burnFailed() override { ++failed; }
    int completed = 0, failed = 0;
};

std::string msf(long long frames)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", frames / 4500, frames / 75 % 60, frames % 75);
    return text;
}

std::string output(const std::string& command)
{
    std::string text;
    uitest::run({"/bin/sh", "-c", command + " 2>&1"}, &text, 60000);
    return text;
}

// Three tracks reordered in the table, burnt from the tab's panel to the disc
// image: cd-info and cdrdao read them in table order with their pre-gaps and
// the ISRC.
TEST_F(CdProjectWindow, TheTabsBurnPanelWritesTheTableToTheDiscImage)
{
    VELK_NEED_TOOLS("sox", "cd-info", "cdrdao");
    const auto images = temp.path() / "images";
    std::filesystem::create_directories(images);
    testsupport::ScopedEnvironmentVariable imageFolder("VELK_DISC_IMAGE_FOLDER", images.string());
    installCdProjectParts(getShellParts(), &application->formats);
    ASSERT_TRUE(perform(commands::newCdProject));
    auto* view = dynamic_cast<CdLayoutDocumentView*>(tabs().getTabComponent(0));
    ASSERT_NE(view, nullptr);
    juce::Array<juce::File> files;
    for (int seconds : {1, 2, 3})
    {
        const auto wav = temp.path() / ("t" + std::to_string(seconds) + ".wav");
        ASSERT_EQ(std::system(("sox -n -r 44100 -c 2 -b 16 '" + wav.string() + "' synth " + std::to_string(seconds)
                               + " sine 440 vol 0.5").c_str()),
                  0);
        files.add(juce::File(wav.string()));
    }
    ASSERT_TRUE(view->importAudioFiles(files, -1));
    // The 3 s track moves first: 3 s, 1 s, 2 s.
    view->trackTable.selectRow(2);
    view->trackTable.moveSelectionTo(0);
    const char* pauses[] = {"2.0", "0.5", "0"};
    for (int row = 0; row < 3; ++row)
    {
        view->trackTable.selectRow(row);
        ASSERT_TRUE(view->trackTable.setPauseOfSelection(row, pauses[row]));
    }
    view->trackTable.setIsrc(1, "DEA122600002");

    auto* burn = dynamic_cast<cd::BurnCDComponent*>(view->openBurnPanel());
    ASSERT_NE(burn, nullptr);
    BurnEnds ends;
    burn->addListener(&ends);
    ASSERT_GT(burn->deviceList.getNumItems(), 0) << "the disc image is not listed";
    burn->burnButton.triggerClick();
    for (int i = 0; i < 600 && ends.completed + ends.failed == 0; ++i)
        uitest::pump(50);
    ASSERT_EQ(ends.completed, 1);

    const long long frames[] = {225, 75, 150};
    const long long gaps[] = {150, 37, 0};
    const auto cueInfo = output("cd-info --no-cddb --no-device-info --cue-file '" + (images / "disc.cue").string() + "'");
    const auto toc = output("cd '" + images.string() + "' && cdrdao show-toc disc.toc");
    SCOPED_TRACE(cueInfo + toc);
    long long at = 0;
    for (int i = 0; i < 3; ++i)
    {
        at += gaps[i];
        char line[64];
        std::snprintf(line, sizeof line, "%3d: %s  %06lld audio", i + 1, msf(at + 150).c_str(), at);
        EXPECT_NE(cueInfo.find(line), std::string::npos) << line;
        if (gaps[i] > 0)
        {
            std::snprintf(line, sizeof line, "PREGAP %s(%6lld)", msf(gaps[i]).c_str(), gaps[i]);
            EXPECT_NE(toc.find(line), std::string::npos) << line;
        }
        at += frames[i];
    }
    // The ISRC belongs to the second track, in cdrdao's reading and in the
    // cue sheet (cd-info does not print a cue sheet's ISRCs).
    const auto second = toc.find("TRACK  2"), third = toc.find("TRACK  3");
    const auto isrcAt = toc.find("ISRC DE A12 26 00002"); // cdrdao's spacing
    EXPECT_TRUE(isrcAt != std::string::npos && isrcAt > second && isrcAt < third) << "cdrdao: ISRC of track 2";
    EXPECT_NE(output("grep -A1 'TRACK 02' '" + (images / "disc.cue").string() + "'").find("ISRC DEA122600002"),
              std::string::npos);
}
} // namespace
} // namespace velk

namespace velk
{
namespace
{
// Files dragged from the media browser onto the table with real pointer
// events: onto the lower half of the last row they are appended, onto the
// upper half of row 0 they go first; a drag that passes over the table and
// leaves it gives the selection back and adds nothing.
TEST_F(CdProjectWindow, FilesDraggedFromTheMediaBrowserLandAtTheNearestGap)
{
    VELK_NEED_TOOLS("xdotool", "sox");
    installCdProjectParts(getShellParts(), &application->formats);
    ASSERT_TRUE(perform(commands::newCdProject));
    uitest::pump(300);
    auto* view = dynamic_cast<CdLayoutDocumentView*>(tabs().getTabComponent(0));
    ASSERT_NE(view, nullptr);
    auto* browser = findChild<MediaFileBrowser>(window());
    ASSERT_NE(browser, nullptr);
    ASSERT_NE(whilePumping([] { return uitest::findWindow("Tessiva", 10000); }), "");

    const juce::File folder((temp.path() / "cd-drops").string());
    ASSERT_TRUE(folder.createDirectory());
    juce::Array<juce::File> files;
    for (const char* name : {"a.wav", "b.wav", "c.wav", "d.wav"})
    {
        const auto file = folder.getChildFile(name);
        ASSERT_EQ(std::system(("sox -n -r 44100 -c 2 -b 16 '" + file.getFullPathName().toStdString()
                               + "' synth 1 sine 440").c_str()),
                  0);
        files.add(file);
    }
    ASSERT_TRUE(view->importAudioFiles({files[0]}, -1));
    // The browser shows the folder of the files.
    ASSERT_EQ(browseTo(folder, files[3]), browser) << "the browser does not show " << folder.getFullPathName();
    const auto browserRow = [browser](const juce::File& file) { return browserRowPoint(*browser, file); };
    auto& table = view->trackTable;
    const auto tablePoint = [&](int row, float fraction) {
        const auto area = table.getRowPosition(row, true);
        return table.localPointToGlobal(juce::Point<int>(150, area.getY() + int(fraction * float(area.getHeight()))));
    };
    const auto names = [view] {
        std::string text;
        for (const auto& track : view->project->getTracks())
            text += track->name + " ";
        return text;
    };

    // A drop's import may land a few message-loop turns after the button
    // goes up on a loaded machine.
    const auto namesOnceSettled = [&](const std::string& expected) {
        for (int wait = 0; wait < 50 && names() != expected; ++wait)
            uitest::pump(100);
        return names();
    };
    dragTo(browserRow(files[1]), tablePoint(0, 0.75f));
    EXPECT_EQ(namesOnceSettled("a.wav b.wav "), "a.wav b.wav ") << "the lower half of the last row appends";
    dragTo(browserRow(files[2]), tablePoint(0, 0.25f));
    EXPECT_EQ(namesOnceSettled("c.wav a.wav b.wav "), "c.wav a.wav b.wav ") << "the upper half of row 0 goes first";
    EXPECT_EQ(view->project->getUndoNames().front(), "Import audio file(s)");

    // Over the table the row under the pointer is selected; out of it the
    // selection is back, and a drop there adds nothing.
    table.selectRow(2);
    uitest::pump(200);
    int selectedOverTable = -2;
    const auto over = tablePoint(1, 0.3f);
    pressAndMove(browserRow(files[3]), over);
    selectedOverTable = table.getSelectedRow();
    keep(whilePumping([] { return uitest::screenshot("root"); }), "cd-project-drag-over-table");
    const auto outside = toolbar().getScreenBounds().getCentre();
    dragTo(over, outside);
    EXPECT_EQ(selectedOverTable, 1) << "the row under the pointer during the drag";
    EXPECT_EQ(table.getSelectedRow(), 2) << "the selection before the drag";
    EXPECT_EQ(names(), "c.wav a.wav b.wav ");
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("|");
}
} // namespace
} // namespace velk

namespace velk
{
namespace
{
// Tracks cut in one CD tab paste in another through the application's
// clipboard, as the same track objects; what another kind of tab put there
// (a clip) leaves Paste off in both.
TEST_F(CdProjectWindow, TracksCutInOneTabPasteInAnotherThroughTheApplicationsClipboard)
{
    VELK_NEED_TOOLS("sox");
    installCdProjectParts(getShellParts(), &application->formats);
    ASSERT_TRUE(perform(commands::newCdProject));
    ASSERT_TRUE(perform(commands::newCdProject));
    uitest::pump(100);
    ASSERT_EQ(tabs().getNumTabs(), 2);
    CdLayoutDocumentView* first = nullptr;
    CdLayoutDocumentView* second = nullptr;
    for (int i = 0; i < 2; ++i)
        if (auto* view = dynamic_cast<CdLayoutDocumentView*>(tabs().getTabComponent(i)))
            (view->getName() == "CD Project 1" ? first : second) = view;
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);

    juce::Array<juce::File> files;
    for (const char* name : {"a.wav", "b.wav", "c.wav"})
    {
        const auto wav = temp.path() / name;
        ASSERT_EQ(std::system(("sox -n -r 44100 -c 2 -b 16 '" + wav.string() + "' synth 1 sine 440").c_str()), 0);
        files.add(juce::File(wav.string()));
    }
    ASSERT_TRUE(first->importAudioFiles(files, -1));
    const auto tracks = first->project->getTracks();

    using V = CdLayoutDocumentView;
    const auto invoke = [](V& view, int command) {
        return view.perform(juce::ApplicationCommandTarget::InvocationInfo(command));
    };
    const auto pasteEnabled = [](V& view) {
        juce::ApplicationCommandInfo info(V::pasteCommand);
        view.getCommandInfo(V::pasteCommand, info);
        return (info.flags & juce::ApplicationCommandInfo::isDisabled) == 0;
    };
    application->clipboard.clear();
    EXPECT_FALSE(pasteEnabled(*second)) << "an empty clipboard";

    // Rows 1 and 2 cut in the first tab.
    first->trackTable.selectRangeOfRows(1, 2);
    ASSERT_TRUE(invoke(*first, V::cut));
    ASSERT_EQ(first->project->getTracks().size(), 1u);
    const auto held = application->clipboard.getContent();
    ASSERT_TRUE(held.isType<editing::AudioCdTrackList>()) << "the cut went to the application's clipboard";
    EXPECT_EQ(held.get<editing::AudioCdTrackList>(), editing::AudioCdTrackList({tracks[1], tracks[2]}));

    // Pasted into the second tab, then copied back from it into the first
    // before its only row.
    EXPECT_TRUE(pasteEnabled(*second));
    ASSERT_TRUE(invoke(*second, V::pasteCommand));
    EXPECT_EQ(second->project->getTracks(), editing::AudioCdTrackList({tracks[1], tracks[2]}));
    second->trackTable.selectRow(1);
    ASSERT_TRUE(invoke(*second, V::copy));
    first->trackTable.selectRow(0);
    ASSERT_TRUE(invoke(*first, V::pasteCommand));
    EXPECT_EQ(first->project->getTracks(), editing::AudioCdTrackList({tracks[2], tracks[0]}));

    // A clip on the clipboard is not for these tabs.
    application->clipboard.setContent(Variant(audio::AudioClip()));
    for (auto* view : {first, second})
    {
        EXPECT_FALSE(pasteEnabled(*view)) << view->getName();
        const auto before = view->project->getTracks();
        invoke(*view, V::pasteCommand);
        EXPECT_EQ(view->project->getTracks(), before) << view->getName();
    }
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("|");
}
} // namespace
} // namespace velk

namespace velk
{
namespace
{
// The toolbar's Undo and Redo drop-downs in a CD tab, pressed for real: the
// picker lists the project's steps, the next one first, and a click on a
// row applies that many steps at once.
TEST_F(CdProjectWindow, TheUndoAndRedoDropDownsApplyThePickedNumberOfSteps)
{
    VELK_NEED_TOOLS("xdotool", "import", "sox");
    installCdProjectParts(getShellParts(), &application->formats);
    ASSERT_FALSE(whilePumping([] { return uitest::findWindow("Tessiva", 10000); }).empty());
    ASSERT_TRUE(perform(commands::newCdProject));
    uitest::pump(300);
    auto* view = dynamic_cast<CdLayoutDocumentView*>(tabs().getTabComponent(0));
    ASSERT_NE(view, nullptr);
    view->grabKeyboardFocus();

    // Three steps: an import of three files, a pause edit and a cut.
    juce::Array<juce::File> files;
    for (const char* name : {"a.wav", "b.wav", "c.wav"})
    {
        const auto wav = temp.path() / name;
        ASSERT_EQ(std::system(("sox -n -r 44100 -c 2 -b 16 '" + wav.string() + "' synth 1 sine 440").c_str()), 0);
        files.add(juce::File(wav.string()));
    }
    ASSERT_TRUE(view->importAudioFiles(files, -1));
    const auto imported = view->project->getTracks();
    const double pauseBefore = imported[1]->pause;
    view->trackTable.selectRow(1);
    ASSERT_TRUE(view->trackTable.setPauseOfSelection(1, "0.5"));
    view->trackTable.selectRow(2);
    view->cutSelection();
    ASSERT_EQ(view->project->getUndoNames().size(), 3u);
    const auto names = view->project->getUndoNames();
    const std::vector<std::string> undoNames(names.begin(), names.end());
    uitest::pump(300);

    // Presses the strip at the right end of the button; once the picker is
    // up, hovers its rows down to `row` (from 1), reads what it shows and
    // clicks there.
    struct Seen
    {
        bool shown = false;
        std::vector<std::string> names;
        std::string status;
    };
    const auto pick = [&](int commandId, int row, const char* picture) {
        auto* button = toolbar().findButton(commandId);
        EXPECT_NE(button, nullptr);
        if (button == nullptr)
            return Seen{};
        const auto strip = juce::Point<int>(button->getScreenBounds().getRight() - 4,
                                            button->getScreenBounds().getCentreY());
        std::atomic<UndoRedoSelection*> shown{nullptr};
        std::atomic<uintptr_t> pickerWindow{0};
        UndoRedoSelection::shownHook = [&](UndoRedoSelection& picker) {
            pickerWindow = reinterpret_cast<uintptr_t>(picker.getWindowHandle());
            shown = &picker;
        };
        Seen seen;
        whilePumping([&] {
            uitest::xdotool({"mousemove", std::to_string(strip.x), std::to_string(strip.y)});
            uitest::xdotool({"sleep", "0.3"});
            uitest::xdotool({"click", "1"});
            for (int i = 0; i < 1000 && shown == nullptr; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (shown == nullptr)
                return false;
            const auto window = std::to_string(pickerWindow.load());
            int rowHeight = 18;
            {
                const juce::MessageManagerLock lock;
                rowHeight = shown.load()->getCommandList().getRowHeight();
                for (const auto& name : shown.load()->getCommandList().getNames())
                    seen.names.push_back(name.toStdString());
            }
            // The first move over the picker only enters it.
            uitest::xdotool({"mousemove", "--window", window, "40", "2"});
            uitest::xdotool({"sleep", "0.2"});
            for (int r = 1; r <= row; ++r)
            {
                uitest::xdotool({"mousemove", "--window", window, "60",
                                 std::to_string((r - 1) * rowHeight + rowHeight / 2)});
                uitest::xdotool({"sleep", "0.2"});
            }
            uitest::xdotool({"sleep", "0.3"});
            {
                const juce::MessageManagerLock lock;
                seen.status = shown.load()->getStatusLabel().getText().toStdString();
            }
            keep(uitest::screenshot("root"), picture);
            uitest::xdotool({"click", "1"});
            return uitest::xdotool({"sleep", "0.3"});
        });
        UndoRedoSelection::shownHook = nullptr;
        uitest::pump(500);
        seen.shown = shown != nullptr;
        return seen;
    };

    // Undo: the second row undoes the cut and the pause edit.
    const auto undo = pick(0x10011, 2, "cd-project-undo-picker");
    ASSERT_TRUE(undo.shown) << "the undo history did not open";
    EXPECT_EQ(undo.names, undoNames);
    EXPECT_EQ(undo.status, "Undo 2 actions");
    EXPECT_EQ(view->project->getTracks(), imported);
    EXPECT_EQ(imported[1]->pause, pauseBefore);
    EXPECT_EQ(view->project->getUndoNames().size(), 1u);
    ASSERT_EQ(view->project->getRedoNames().size(), 2u);
    EXPECT_TRUE(toolbar().findButton(0x10012)->isEnabled());

    // Redo: the first row brings the pause edit back, not the cut.
    const auto redo = pick(0x10012, 1, "cd-project-redo-picker");
    ASSERT_TRUE(redo.shown) << "the redo history did not open";
    EXPECT_EQ(redo.names, (std::vector<std::string>{undoNames[1], undoNames[0]}));
    EXPECT_EQ(redo.status, "Redo 1 actions");
    EXPECT_EQ(view->project->getTracks().size(), 3u);
    EXPECT_EQ(view->project->getTracks()[1]->pause, 0.5);
    EXPECT_EQ(view->project->getRedoNames().size(), 1u);
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("|");
}
} // namespace
} // namespace velk
