// The running editor with the caption parts on a private X server: "Add
// Captions Automatically..." on a clip view, its language dialog answered
// with a click on OK, and then the Caption Editor opened from the Window
// menu lists the new caption in place of the one it covered, with its id,
// text and times. Its Metadata button opens a bare clip's fields empty with
// English, and what the user types there reaches the clip. A click on a
// caption's row and on Auto-Caption put the recognised text into it. With two
// clip views the label, region and caption panels show the clip of the tab
// the user clicks, the File menu's caption export writes that clip's
// captions, and a list's context menu acts on the list's binding when the
// choice is made. An audio file opened, given captions and saved gets its
// captions file beside it, and opening it again shows them.
#include "ui/tests/support/GuiTestSupport.h"

#include "Applications/Tessiva/ShellCommands.h"
#include "captions/AnchorListEditor.h"
#include "captions/CaptionFiles.h"
#include "captions/CaptionParts.h"
#include "captions/ExchangeIo.h"
#include "captions/CaptionsEditor.h"
#include "captions/speech/tests/support/SpeechTestSupport.h"
#include "document/tests/support/ClipTestSupport.h"
#include "engine/ui/EditingSettings.h"
#include "formats/Metadata.h"
#include "core/tests/support/ExternalTools.h"
#include "waveeditor/ClipDocumentView.h"
#include "waveeditor/ClipViewParts.h"
#include "waveeditor/tests/support/ClipEffectsFixture.h"
#include "waveeditor/tests/support/ClipViewWindowSupport.h"
#include "workspace/NativeFileChooser.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace velk
{
namespace
{
using clipeffectstest::onDesktop;
using clipeffectstest::pumpUntil;

std::shared_ptr<Anchor> caption(long long from, long long to, int id, const std::string& text)
{
    auto a = Anchor::create(AnchorType::Caption, from, to - from);
    a->setFlag(true);
    a->setProperty(Anchor::CaptionId, id, false);
    a->setProperty(Anchor::Text, text, false);
    return a;
}

// A real click at a point of the screen.
void clickAt(juce::Point<int> at)
{
    uitest::xdotool({"mousemove", std::to_string(at.x), std::to_string(at.y)});
    uitest::xdotool({"sleep", "0.2"});
    uitest::xdotool({"click", "1"});
}

juce::Component* childNamed(juce::Component& parent, const juce::String& name)
{
    for (auto* child : parent.getChildren())
        if (child->getName() == name)
            return child;
    return nullptr;
}

void findPanels(juce::Component& c, std::vector<CaptionsEditor*>& found)
{
    if (auto* panel = dynamic_cast<CaptionsEditor*>(&c))
        found.push_back(panel);
    for (auto* child : c.getChildren())
        findPanels(*child, found);
}

class EditorCaptionsWindow : public clipviewwindow::RunningClipView
{
protected:
    std::shared_ptr<audio::AudioClip> makeClip() override
    {
        auto made = cliptest::makeClip(cliptest::testSignal(1, 48000 * 20), 48000.0);
        made->AnchorSupport::addAnchor(caption(48000, 96000, 3, "kept"));
        made->AnchorSupport::addAnchor(caption(408000, 432000, 1, "gone"));
        return made;
    }

    void SetUp() override
    {
        // As the program does at start.
        installCaptionParts(getShellParts());
        clipviewwindow::RunningClipView::SetUp();
    }
    void TearDown() override
    {
        editing::properties::_gPropertiesContainer.removeProperty(17, false);
        clipviewwindow::RunningClipView::TearDown();
    }

    // The one caption editor on screen, or null.
    static CaptionsEditor* shownPanel()
    {
        std::vector<CaptionsEditor*> panels;
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* top = desktop.getComponent(i); top != nullptr && top->isShowing())
                findPanels(*top, panels);
        EXPECT_EQ(panels.size(), 1u) << "caption editors on screen";
        return panels.size() == 1 ? panels.front() : nullptr;
    }

    // The rows of the caption table, as its cells read.
    std::vector<std::string> rows()
    {
        std::vector<std::string> shown;
        auto* found = shownPanel();
        if (found == nullptr)
            return shown;
        auto& panel = *found;
        for (int row = 0; row < panel.getNumRows(); ++row)
        {
            juce::StringArray cells;
            for (const int column : {CaptionsEditor::idColumn, CaptionsEditor::textColumn, CaptionsEditor::beginColumn,
                                     CaptionsEditor::endColumn})
                cells.add(panel.getCellText(row, column));
            shown.push_back(cells.joinIntoString("|").toStdString());
        }
        return shown;
    }

    testsupport::TemporaryFolder scratch{"velk-editorcaptions"};
};

TEST_F(EditorCaptionsWindow, AddCaptionsAutomaticallyShowsTheNewCaptionInTheCaptionEditor)
{
    VELK_NEED_MODEL_GENERATOR();
    // Its decoder always answers "word" from 0.04 s to 1.48 s of a window.
    ASSERT_TRUE(speechtest::makeModel(scratch.file("word.bin"), "word"));
    editing::properties::_gPropertiesContainer.setProperty(17, scratch.file("word.bin"), false);
    settings().setValue("LastLanguageCode", "en");
    // Shown from the Window menu's command, as the user opens it.
    ASSERT_TRUE(perform(commands::showCaptionEditor));
    view->getEditor().setSelection(Selection::fromTimeRange(8 * 48000, 10 * 48000));
    uitest::pump(300);
    ASSERT_EQ(rows(), (std::vector<std::string>{"3|kept|00:00:01:000|00:00:02:000", "1|gone|00:00:08:500|00:00:09:000"}))
        << "the panel is not bound to the view";

    // The user answers the language dialog with a click on OK.
    std::atomic<bool> clicked{false}, done{false};
    std::thread user([&] {
        juce::Point<int> ok;
        for (int i = 0; i < 400 && !clicked; ++i)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const juce::MessageManagerLock lock;
            for (auto* d : onDesktop<PropertyEditor>())
                if (d->isCurrentlyModal() && d->getOkButton() != nullptr)
                {
                    ok = d->getOkButton()->getScreenBounds().getCentre();
                    clicked = true;
                }
        }
        if (clicked)
        {
            uitest::xdotool({"sleep", "0.5"});
            clickAt(ok);
        }
        // The dialog runs its own modal loop inside the command: one still
        // open (a click that went astray) is closed from here, so the test
        // goes on.
        if (!uitest::endModalsLeftOpen(10000))
            ADD_FAILURE() << "the dialog did not close";
        done = true;
    });
    EXPECT_NE(view->getCommands(), nullptr);
    if (view->getCommands() != nullptr)
    {
        EXPECT_TRUE(view->getCommands()->perform(juce::ApplicationCommandTarget::InvocationInfo(0x100E9)));
    }
    uitest::joinDriver(user, done);
    ASSERT_TRUE(clicked) << "no language dialog";
    EXPECT_TRUE(pumpUntil([&] { return clip->getRunningTasks().empty(); }, 120000)) << "the task did not end";
    uitest::pump(300);

    ASSERT_FALSE(clip->getUndoNames().empty()) << "nothing was transcribed";
    EXPECT_EQ(clip->getUndoNames().front(), "Transcribe");
    EXPECT_EQ(rows(), (std::vector<std::string>{"3|kept|00:00:01:000|00:00:02:000", "4|word|00:00:08:040|00:00:09:480"}));
    uitest::pump(500);
    // The panel floats in a window of its own.
    const auto panelWindow = uitest::findWindow("Caption Editor", 5000);
    EXPECT_FALSE(panelWindow.empty()) << "no window of the Caption Editor";
    if (!panelWindow.empty())
        clipviewwindow::keep("editorcaptions", "transcribed", uitest::screenshot(panelWindow));
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("\n");
}
// The names in a list's rows, in row order.
std::vector<std::string> names(AnchorListEditor& list)
{
    std::vector<std::string> shown;
    for (int row = 0; row < list.getNumRows(); ++row)
        shown.push_back(list.getCellText(row, AnchorListEditor::nameColumn).toStdString());
    return shown;
}

std::shared_ptr<Anchor> named(AnchorType type, long long from, long long length, const std::string& name)
{
    auto a = Anchor::create(type, from, length);
    a->setName(name);
    return a;
}

TEST_F(EditorCaptionsWindow, ThePanelsFollowTheClickedTabAndItsExportAndMenuActOnThatClip)
{
    clip->AnchorSupport::addAnchor(named(AnchorType::Marker, 48000, 0, "intro"));
    clip->AnchorSupport::addAnchor(named(AnchorType::Region, 96000, 48000, "verse"));
    auto second = cliptest::makeClip(cliptest::testSignal(1, 48000 * 10), 48000.0);
    second->AnchorSupport::addAnchor(caption(0, 48000, 5, "other"));
    second->AnchorSupport::addAnchor(named(AnchorType::Marker, 240000, 0, "outro"));
    second->AnchorSupport::addAnchor(named(AnchorType::SamplerLoop, 48000, 24000, "loop"));
    auto* secondView = new ClipDocumentView("second.wav", second);
    content().addDocument(secondView);
    uitest::pump(300);
    // The label list last: it may share a dock's tabs with the region list.
    for (const int command : {commands::showRegionList, commands::showCaptionEditor, commands::showLabelList})
    {
        auto* panel = command == commands::showLabelList    ? content().labelList.get()
                      : command == commands::showRegionList ? content().regionList.get()
                                                            : content().captionEditor.get();
        if (!panel->isShowing())
        {
            ASSERT_TRUE(perform(command));
        }
    }
    uitest::pump(500);
    auto* labels = dynamic_cast<AnchorListEditor*>(content().labelList.get());
    auto* regions = dynamic_cast<AnchorListEditor*>(content().regionList.get());
    ASSERT_NE(labels, nullptr);
    ASSERT_NE(regions, nullptr);
    ASSERT_TRUE(labels->isShowing());
    using Names = std::vector<std::string>;
    EXPECT_EQ(names(*labels), Names{"outro"}) << "the new tab is the active one";
    EXPECT_EQ(names(*regions), Names{"loop"});
    EXPECT_EQ(rows(), Names{"5|other|00:00:00:000|00:00:01:000"});

    // The user clicks the first clip's tab, then the second's, then the first's.
    const auto clickTab = [&](juce::Component* view) {
        juce::Point<int> at;
        for (const auto& tab : tabs().tabs)
            if (tab.component == view)
                at = tabs().localPointToGlobal(tab.bounds.getCentre().toInt());
        std::thread user([&] { clickAt(at); });
        const bool switched = pumpUntil([&] { return content().getActiveView() == view; }, 10000);
        user.join();
        uitest::pump(300);
        return switched;
    };
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        ASSERT_TRUE(clickTab(view)) << "the first tab did not become active";
        EXPECT_EQ(names(*labels), Names{"intro"});
        EXPECT_EQ(names(*regions), Names{"verse"});
        EXPECT_EQ(rows(), (Names{"3|kept|00:00:01:000|00:00:02:000", "1|gone|00:00:08:500|00:00:09:000"}));
        if (round == 0)
        {
            ASSERT_TRUE(clickTab(secondView)) << "the second tab did not become active";
            EXPECT_EQ(names(*labels), Names{"outro"});
            EXPECT_EQ(rows(), Names{"5|other|00:00:00:000|00:00:01:000"});
        }
    }
    // The whole screen: the caption editor floats in a window of its own.
    clipviewwindow::keep("editorcaptions", "panels", uitest::screenshot("root"));

    // File > Export > "Export Captions or Transcription..." as SubRip: the
    // active clip's captions, as its panel lists them.
    std::vector<std::string> offered;
    const auto srt = scratch.file("export.srt");
    ui::NativeFileChooser::showHook = [&](ui::NativeFileChooser& chooser, ui::FileChooserMode mode) {
        EXPECT_EQ(mode, ui::FileChooserMode::saveFile);
        for (const auto& filter : chooser.filters)
            offered.push_back(ui::NativeFileChooser::filterTitle(filter));
        chooser.selectedFilterIndex = 2;
        chooser.results.push_back(srt);
        return true;
    };
    ASSERT_NE(view->getCommands(), nullptr);
    EXPECT_TRUE(view->getCommands()->perform(juce::ApplicationCommandTarget::InvocationInfo(0x100F1)));
    ui::NativeFileChooser::showHook = nullptr;
    EXPECT_EQ(offered.size(), 6u);
    if (!offered.empty())
    {
        EXPECT_EQ(offered.front(), "Tessiva Captions File (*.captions)");
    }
    const auto written = captions::readTextFile(juce::File(srt));
    ASSERT_TRUE(written.has_value()) << "no SubRip file written";
    EXPECT_EQ(*written, "1\r\n00:00:01,000 --> 00:00:02,000\r\nkept\r\n\r\n"
                        "2\r\n00:00:08,500 --> 00:00:09,000\r\ngone\r\n\r\n");

    // A right click on the label list opens its menu; while it is open the
    // user brings the second clip to the front, then chooses "Clear All":
    // the list now shows the second clip, so its labels go, not the first's.
    const auto list = labels->getTable().getScreenBounds();
    std::thread user([&] {
        uitest::xdotool({"mousemove", std::to_string(list.getX() + 40), std::to_string(list.getY() + 28 + 11)});
        uitest::xdotool({"sleep", "0.2"});
        uitest::xdotool({"click", "3"});
    });
    const bool opened = pumpUntil([] { return juce::Component::getCurrentlyModalComponent() != nullptr; }, 10000);
    user.join();
    ASSERT_TRUE(opened) << "no context menu";
    auto* menu = juce::Component::getCurrentlyModalComponent();
    const auto menuBounds = menu->getScreenBounds();
    tabs().setSelectedTab(secondView);
    uitest::pump(300);
    ASSERT_EQ(content().getActiveView(), secondView);
    ASSERT_EQ(names(*labels), Names{"outro"});
    ASSERT_NE(juce::Component::getCurrentlyModalComponent(), nullptr) << "the menu closed on the rebinding";
    // Its first item, "Clear All".
    user = std::thread([&] { clickAt({menuBounds.getX() + 30, menuBounds.getY() + 14}); });
    const bool chosen = pumpUntil([&] { return !second->getUndoNames().empty(); }, 10000);
    user.join();
    ASSERT_TRUE(chosen) << "nothing changed in the second clip";
    uitest::pump(300);
    EXPECT_EQ(second->getUndoNames().front(), "Remove all anchors");
    EXPECT_TRUE(second->getAnchorList({AnchorType::Marker}).empty());
    EXPECT_EQ(second->getAnchorList({AnchorType::SamplerLoop}).size(), 1u) << "the region list's anchors stay";
    EXPECT_EQ(clip->getAnchorList({AnchorType::Marker}).size(), 1u) << "the first clip keeps its label";
    EXPECT_TRUE(clip->getUndoNames().empty());
    EXPECT_TRUE(names(*labels).empty());
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("\n");
}

TEST_F(EditorCaptionsWindow, ASavedFileWritesItsCaptionsBesideItAndOpeningItShowsThem)
{
    VELK_NEED_TOOLS("sox");
    // The program's clip views from files, as the editor's start installs them.
    installClipViewParts(getShellParts());
    BaseDocumentView::questionHook = [](const juce::String&, const juce::String&) { return 1; };
    const auto talk = scratch.file("talk.wav");
    ASSERT_EQ(std::system(("sox -n -r 48000 -b 16 -c 1 '" + talk + "' synth 6 sine 440 vol 0.3").c_str()), 0);
    ASSERT_TRUE(perform(commands::showCaptionEditor));
    const auto open = [&]() -> ClipDocumentView* {
        const auto before = content().getActiveView();
        content().loadFile(juce::File(talk));
        pumpUntil([&] { return content().getActiveView() != before && content().getActiveView() != nullptr; }, 10000);
        auto* opened = dynamic_cast<ClipDocumentView*>(content().getActiveView());
        if (opened == nullptr || opened == view)
            return nullptr;
        pumpUntil([&] { return opened->getClip()->getLength() == 6 * 48000 && opened->getClip()->getRunningTasks().empty(); },
                  20000);
        uitest::pump(300);
        return opened;
    };
    auto* first = open();
    ASSERT_NE(first, nullptr) << "the file did not open in a clip view";
    ASSERT_EQ(first->getClip()->getLength(), 6 * 48000);
    EXPECT_TRUE(rows().empty()) << "a file without captions beside it";
    first->getClip()->AnchorSupport::addAnchor(captions::makeCaption(48000, 72000, 1, "first", "Host", 0xFF112233));
    first->getClip()->AnchorSupport::addAnchor(captions::makeCaption(144000, 48000, 2, "second", "Guest", 0xFF445566));
    ASSERT_NE(first->getCommands(), nullptr);
    EXPECT_TRUE(first->getCommands()->perform(juce::ApplicationCommandTarget::InvocationInfo(commands::save)));
    pumpUntil([&] { return first->getClip()->getRunningTasks().empty(); }, 20000);
    uitest::pump(300);
    const juce::File beside(scratch.file("talk.captions"));
    ASSERT_TRUE(beside.existsAsFile()) << "no captions file beside the audio";
    EXPECT_TRUE(beside.loadFileAsString().contains("text=\"second\" actor=\"Guest\" color=\"#445566\""))
        << beside.loadFileAsString();

    // Closed and opened again: the captions come back and the panel lists them.
    EXPECT_TRUE(content().getDocumentTabPane().closeDocument(first));
    uitest::pump(300);
    auto* again = open();
    ASSERT_NE(again, nullptr) << "the file did not open again";
    EXPECT_EQ(rows(), (std::vector<std::string>{"1|first|00:00:01:000|00:00:02:500", "2|second|00:00:03:000|00:00:04:000"}));
    EXPECT_TRUE(again->getClip()->getUndoNames().empty()) << "reading the captions is no step";
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("\n");
}

TEST_F(EditorCaptionsWindow, AutoCaptionFillsTheClickedCaptionWithTheRecognisedText)
{
    VELK_NEED_MODEL_GENERATOR();
    ASSERT_TRUE(speechtest::makeModel(scratch.file("word.bin"), "word"));
    editing::properties::_gPropertiesContainer.setProperty(17, scratch.file("word.bin"), false);
    ASSERT_TRUE(perform(commands::showCaptionEditor));
    uitest::pump(500);
    auto* panel = shownPanel();
    ASSERT_NE(panel, nullptr);
    auto* button = childNamed(*panel, "Auto-Caption");
    ASSERT_NE(button, nullptr) << "no Auto-Caption button";

    // The first row, under the 28-pixel header, in the Caption column.
    const auto table = panel->getTable().getScreenBounds();
    std::thread user([&] { clickAt({table.getX() + 256, table.getY() + 28 + 11}); });
    EXPECT_TRUE(pumpUntil([&] { return view->getEditor().getSelection().timeRange == types::Range<long long>(48000, 96000); },
                          20000))
        << "the click did not select the caption";
    user.join();
    user = std::thread([&] { clickAt(button->getScreenBounds().getCentre()); });
    EXPECT_TRUE(pumpUntil([&] { return !clip->getUndoNames().empty(); }, 120000)) << "no change after Auto-Caption";
    user.join();
    pumpUntil([&] { return clip->getRunningTasks().empty(); }, 60000);
    uitest::pump(300);
    ASSERT_FALSE(clip->getUndoNames().empty());
    EXPECT_EQ(clip->getUndoNames().front(), "Changed caption");
    EXPECT_EQ(rows(), (std::vector<std::string>{"3|word |00:00:01:000|00:00:02:000", "1|gone|00:00:08:500|00:00:09:000"}));
    EXPECT_EQ(panel->getCaptionTextEditor().getText(), "word ") << "the details show the new text";
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("\n");
}

TEST_F(EditorCaptionsWindow, TheMetadataButtonOpensEmptyFieldsAndEnglishAndOkStoresWhatIsTyped)
{
    ASSERT_TRUE(perform(commands::showCaptionEditor));
    uitest::pump(500);
    auto* panel = shownPanel();
    ASSERT_NE(panel, nullptr);
    auto* button = childNamed(*panel, "Metadata");
    ASSERT_NE(button, nullptr) << "no Metadata button";
    const auto at = button->getScreenBounds().getCentre();

    std::atomic<bool> done{false};
    juce::String title;
    std::vector<juce::String> texts;
    std::thread user([&] {
        clickAt(at);
        PropertyEditor* dialog = nullptr;
        juce::Point<int> field, ok;
        for (int i = 0; i < 400 && dialog == nullptr; ++i)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const juce::MessageManagerLock lock;
            for (auto* d : onDesktop<PropertyEditor>())
                if (d->isCurrentlyModal() && d->getOkButton() != nullptr && !d->getRows().empty())
                {
                    dialog = d;
                    title = d->getName();
                    for (const auto& row : d->getRows())
                    {
                        if (auto* editor = dynamic_cast<juce::TextEditor*>(row->getControlComponent()))
                            texts.push_back(editor->getText());
                        else if (auto* box = dynamic_cast<juce::ComboBox*>(row->getControlComponent()))
                            texts.push_back(box->getText());
                    }
                    field = d->getRows().front()->getControlComponent()->getScreenBounds().getCentre();
                    ok = d->getOkButton()->getScreenBounds().getCentre();
                }
        }
        if (dialog != nullptr)
        {
            uitest::xdotool({"sleep", "0.5"});
            clickAt(field);
            uitest::xdotool({"type", "--delay", "30", "Hearing"});
            const auto shot = uitest::screenshot(uitest::findWindow(title.toStdString(), 5000));
            clipviewwindow::keep("editorcaptions", "metadata", shot);
            clickAt(ok);
        }
        // The dialog's modal loop runs inside the click's handling: one
        // still open (a click that went astray) is closed from here.
        if (!uitest::endModalsLeftOpen(10000))
            ADD_FAILURE() << "the dialog did not close";
        done = true;
    });
    uitest::joinDriver(user, done);
    EXPECT_EQ(title, "Project Metadata");
    EXPECT_EQ(texts, (std::vector<juce::String>{"", "", "", "", "", "", "English"})) << "a bare clip's fields";
    EXPECT_EQ(clip->getProperty<std::string>(files::metadata::Title, ""), "Hearing");
    EXPECT_EQ(clip->getProperty<std::string>(files::metadata::CaptionsLanguage, ""), "en");
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("\n");
}
} // namespace
} // namespace velk
