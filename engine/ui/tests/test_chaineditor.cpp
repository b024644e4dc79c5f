// The chain editor on its chain: row layout and scrolling, bypass, solo and
// remove buttons, grip drags (a moved row keeps its bypass and solo), row
// clicks that open the member's apply window, the context menu and the add
// menu, both answered asynchronously and never delivered to a deleted editor.
// Panels open in real windows on a private X server.
#include "support/EngineUiTestSupport.h"

#include "engine/HostedPluginProcessor.h"
#include "engine/ProcessorIdentifiers.h"
#include "engine/ui/ChainEditor.h"
#include "engine/ui/PlugInMenus.h"
#include "ui/tests/support/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using namespace velk;
using namespace velk::audio;
using enginetest::GainProcessor;
using enginetest::memberNames;
using enginetest::pumpMessages;

namespace
{
using Names = std::vector<std::string>;

class ChainEditorTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(uitest::startPrivateDisplay(), "") << "private X server"; }

    void build(int members, int width = 400, int height = 300)
    {
        chain = std::make_shared<CompositeAudioProcessor>();
        chain->setFormat(AudioFormat(1, 48000.0), AudioFormat(1, 48000.0));
        for (int i = 0; i < members; ++i)
            chain->addProcessor(i, std::make_shared<GainProcessor>(float(i + 1)));
        editor = std::make_unique<ChainEditor>(&enginetest::host().formats, &enginetest::host().known, chain);
        editor->setSize(width, height);
    }

    void mouse(const char* kind, int x, int y, bool popup = false)
    {
        const juce::ModifierKeys mods(popup ? juce::ModifierKeys::rightButtonModifier
                                            : juce::ModifierKeys::leftButtonModifier);
        const juce::Point<float> at{float(x), float(y)};
        const juce::MouseEvent e(juce::Desktop::getInstance().getMainMouseSource(), at, mods, 1.0f, 0.0f, 0.0f, 0.0f,
                                 0.0f, editor.get(), editor.get(), juce::Time::getCurrentTime(), downAt, downTime, 1,
                                 std::string(kind) == "drag");
        if (std::string(kind) == "down")
        {
            downAt = at;
            downTime = e.eventTime;
            editor->mouseDown(e);
        }
        else if (std::string(kind) == "drag")
            editor->mouseDrag(e);
        else
            editor->mouseUp(e);
    }

    // Grip of row `from` dragged to (x, y) and released there.
    void drag(int from, int x, int y)
    {
        mouse("down", 10, 4 + 28 * from + 13);
        mouse("drag", x, y);
        mouse("up", x, y);
    }

    void click(juce::Button& button) { editor->buttonClicked(&button); }

    Signal32 run(float value)
    {
        chain->reset();
        return chain->process(Signal32(1, 4, value), false);
    }

    std::shared_ptr<CompositeAudioProcessor> chain;
    std::unique_ptr<ChainEditor> editor;
    juce::Point<float> downAt;
    juce::Time downTime;
};
} // namespace

TEST_F(ChainEditorTest, RowsButtonsAndTheAddButtonArePlacedOnTheRowLines)
{
    build(0);
    EXPECT_EQ(editor->getMainAddButton().getBounds(), juce::Rectangle<int>(368, 6, 21, 21));
    EXPECT_FALSE(editor->getScrollBar().isVisible());

    build(3);
    ASSERT_EQ(editor->getElements().size(), 3u);
    for (int i = 0; i < 3; ++i)
    {
        const auto& row = editor->getElements()[size_t(i)];
        EXPECT_EQ(row.bounds, juce::Rectangle<int>(3, 4 + 28 * i, 394, 26));
        const int top = 3 + 28 * i + 3;
        EXPECT_EQ(row.bypassButton->getBounds(), juce::Rectangle<int>(20, top, 21, 21));
        EXPECT_EQ(row.soloButton->getBounds(), juce::Rectangle<int>(41, top, 21, 21));
        EXPECT_EQ(row.removeButton->getBounds(), juce::Rectangle<int>(347, top, 21, 21));
        EXPECT_EQ(row.addButton->getBounds(), juce::Rectangle<int>(368, top, 21, 21));
        EXPECT_TRUE(row.bypassButton->getToggleState()) << "on = active";
    }
    EXPECT_EQ(editor->getMainAddButton().getBounds(), juce::Rectangle<int>(368, 90, 21, 21));

    // 90 pixels for four lines: a 20-pixel scroll bar, narrower rows, and one
    // step moves the rows by a row height.
    editor->setSize(400, 90);
    auto& bar = editor->getScrollBar();
    EXPECT_TRUE(bar.isVisible());
    EXPECT_EQ(bar.getBounds(), juce::Rectangle<int>(380, 0, 20, 90));
    EXPECT_EQ(editor->getElements()[0].bounds, juce::Rectangle<int>(3, 4, 374, 26));
    build(5, 400, 90);
    editor->getScrollBar().moveScrollbarInSteps(1);
    pumpMessages(50);
    EXPECT_EQ(editor->getElements()[0].bounds.getY(), 4 - 28);
    EXPECT_EQ(editor->getElements()[2].bypassButton->getY(), 3 - 28 + 56 + 3);
    EXPECT_EQ(editor->getMainAddButton().getY(), 3 - 28 + 5 * 28 + 3);
}

TEST_F(ChainEditorTest, BypassAndSoloButtonsDriveTheChainsProcessing)
{
    build(3); // gains 1, 2, 3
    EXPECT_FLOAT_EQ(run(1.0f).getReadPointer(0)[0], 6.0f);
    click(*editor->getElements()[1].bypassButton);
    EXPECT_TRUE(chain->isBypassed(1));
    EXPECT_FALSE(editor->getElements()[1].bypassButton->getToggleState());
    EXPECT_FLOAT_EQ(run(1.0f).getReadPointer(0)[0], 3.0f);
    click(*editor->getElements()[1].bypassButton);
    EXPECT_FLOAT_EQ(run(1.0f).getReadPointer(0)[0], 6.0f);

    click(*editor->getElements()[1].soloButton);
    click(*editor->getElements()[2].soloButton);
    EXPECT_EQ(chain->getSoloIndex(), 2);
    EXPECT_FALSE(editor->getElements()[1].soloButton->getToggleState());
    EXPECT_TRUE(editor->getElements()[2].soloButton->getToggleState());
    EXPECT_FLOAT_EQ(run(1.0f).getReadPointer(0)[0], 3.0f);
    click(*editor->getElements()[2].soloButton);
    EXPECT_EQ(chain->getSoloIndex(), -1);

    // The wizard pages' bypass toggle of a member's window.
    editor->setBypassState(chain->getProcessor(0), true);
    EXPECT_TRUE(chain->isBypassed(0));
    EXPECT_FALSE(editor->getElements()[0].bypassButton->getToggleState());
}

TEST_F(ChainEditorTest, DraggingByTheGripMovesRowsAndKeepsTheirBypassAndSolo)
{
    build(3);
    drag(0, 200, 4 + 28 * 3 + 10); // below the last row
    EXPECT_EQ(memberNames(*chain), (Names{"Gain 2.00", "Gain 3.00", "Gain 1.00"}));

    drag(0, 200, 4 + 28 + 10); // onto the next row: nothing moves
    EXPECT_EQ(memberNames(*chain), (Names{"Gain 2.00", "Gain 3.00", "Gain 1.00"}));
    drag(2, 200, 4 + 27); // into the gap between rows 0 and 1: cancelled
    EXPECT_EQ(memberNames(*chain), (Names{"Gain 2.00", "Gain 3.00", "Gain 1.00"}));
    drag(2, 500, 10); // outside
    EXPECT_EQ(memberNames(*chain), (Names{"Gain 2.00", "Gain 3.00", "Gain 1.00"}));
    EXPECT_FALSE(editor->isDragging());

    // A bypassed row dragged to the top stays bypassed and silent; the soloed
    // row stays soloed where it lands; the others keep their states.
    click(*editor->getElements()[2].bypassButton); // Gain 1 bypassed
    click(*editor->getElements()[1].soloButton);   // Gain 3 soloed
    drag(2, 200, 4 + 10);                          // Gain 1 to the top
    EXPECT_EQ(memberNames(*chain), (Names{"Gain 1.00", "Gain 2.00", "Gain 3.00"}));
    EXPECT_TRUE(chain->isBypassed(0));
    EXPECT_FALSE(chain->isBypassed(1));
    EXPECT_FALSE(chain->isBypassed(2));
    EXPECT_EQ(chain->getSoloIndex(), 2);
    EXPECT_FALSE(editor->getElements()[0].bypassButton->getToggleState());
    EXPECT_TRUE(editor->getElements()[2].soloButton->getToggleState());
    EXPECT_FLOAT_EQ(run(1.0f).getReadPointer(0)[0], 3.0f);
    click(*editor->getElements()[2].soloButton);
    EXPECT_FLOAT_EQ(run(1.0f).getReadPointer(0)[0], 6.0f) << "bypassed gain 1 is silent: 2 x 3";

    drag(2, 200, 4 + 10); // the soloed-then-released row moves too
    EXPECT_EQ(memberNames(*chain), (Names{"Gain 3.00", "Gain 1.00", "Gain 2.00"}));
    EXPECT_TRUE(chain->isBypassed(1));

    // The chain changes under a drag (another owner, an undo): the drop moves
    // nothing and the rows show the chain as it is.
    mouse("down", 10, 4 + 13);
    mouse("drag", 200, 4 + 28 * 3 + 10);
    chain->removeProcessor(0);
    chain->addProcessor(0, std::make_shared<GainProcessor>(7.0f));
    mouse("up", 200, 4 + 28 * 3 + 10);
    EXPECT_EQ(memberNames(*chain), (Names{"Gain 7.00", "Gain 1.00", "Gain 2.00"}));
    ASSERT_EQ(editor->getElements().size(), 3u);
    EXPECT_EQ(editor->getElements()[0].processor, chain->getProcessor(0));
    EXPECT_FALSE(editor->isDragging());
}

TEST_F(ChainEditorTest, RowClicksOpenPanelsThatStayWithTheirMembers)
{
    build(3);
    mouse("down", 10, 4 + 13);
    mouse("up", 10, 4 + 13);
    EXPECT_EQ(editor->getOpenPanel(0), nullptr) << "the grip column opens nothing";

    for (int row : {0, 1})
    {
        mouse("down", 150, 4 + 28 * row + 13);
        mouse("up", 150, 4 + 28 * row + 13);
    }
    auto* first = dynamic_cast<ApplyProcessorComponent*>(editor->getOpenPanel(0));
    auto* second = editor->getOpenPanel(1);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->getTransportPanel().mainButton.getButtonText(), "Close");
    EXPECT_EQ(first->getProcessor(), chain->getProcessor(0));
    mouse("down", 150, 4 + 13);
    mouse("up", 150, 4 + 13);
    EXPECT_EQ(editor->getOpenPanel(0), first) << "a second click brings the open one to the front";

    // Moved rows take their panels along.
    drag(0, 200, 4 + 28 * 3 + 10);
    EXPECT_EQ(editor->getOpenPanel(2), first);
    EXPECT_EQ(editor->getOpenPanel(0), second);

    // Removing a row closes its panel only.
    juce::Component::SafePointer<juce::Component> watchFirst(first), watchSecond(second);
    click(*editor->getElements()[2].removeButton);
    pumpMessages(100);
    EXPECT_EQ(watchFirst, nullptr);
    EXPECT_NE(watchSecond, nullptr);
    EXPECT_EQ(editor->getOpenPanel(0), second);
    EXPECT_EQ(memberNames(*chain), (Names{"Gain 2.00", "Gain 3.00"}));

    // The member's own Close button hides the window and frees the slot.
    auto* panel = dynamic_cast<ApplyProcessorComponent*>(second);
    panel->getTransportPanel().buttonClicked(&panel->getTransportPanel().mainButton);
    pumpMessages(100);
    EXPECT_EQ(watchSecond, nullptr);
    EXPECT_EQ(editor->getOpenPanel(0), nullptr);

    // A member without a panel opens nothing.
    chain->addProcessor(0, std::make_shared<GainProcessor>(5.0f, false));
    editor->updateElements();
    editor->openProcessorEditor(0);
    EXPECT_EQ(editor->getOpenPanel(0), nullptr);
}

TEST_F(ChainEditorTest, OpenPanelsFollowTheirMembersWhenTheChainChangesElsewhere)
{
    build(3);
    editor->openProcessorEditor(0);
    editor->openProcessorEditor(2);
    juce::Component::SafePointer<juce::Component> first(editor->getOpenPanel(0)), third(editor->getOpenPanel(2));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(third, nullptr);
    const auto memberOf = [](juce::Component* panel) {
        auto* apply = dynamic_cast<ApplyProcessorComponent*>(panel);
        return apply != nullptr ? apply->getProcessor() : nullptr;
    };

    // Another owner inserts a member at the top: the panels move with theirs.
    chain->addProcessor(0, std::make_shared<GainProcessor>(9.0f));
    editor->updateElements();
    EXPECT_EQ(editor->getOpenPanel(0), nullptr);
    EXPECT_EQ(editor->getOpenPanel(1), first.getComponent());
    EXPECT_EQ(editor->getOpenPanel(3), third.getComponent());

    // A member replaced outside the editor (as an undo or a preset does):
    // its panel closes instead of editing a processor the chain no longer holds.
    chain->removeProcessor(1);
    chain->addProcessor(1, std::make_shared<GainProcessor>(1.0f));
    editor->updateElements();
    pumpMessages(100);
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(editor->getOpenPanel(1), nullptr);
    EXPECT_EQ(editor->getOpenPanel(3), third.getComponent());
    editor->openProcessorEditor(1);
    EXPECT_EQ(memberOf(editor->getOpenPanel(1)), chain->getProcessor(1)) << "a click opens the new member";
    EXPECT_EQ(memberOf(editor->getOpenPanel(3)), chain->getProcessor(3));

    // Rows built before the chain changed act on nothing: a stale remove
    // button only brings the rows up to date.
    chain->removeProcessor(0);
    auto* staleRemove = editor->getElements()[0].removeButton.get();
    click(*staleRemove);
    EXPECT_EQ(memberNames(*chain), (Names{"Gain 1.00", "Gain 2.00", "Gain 3.00"}));
    ASSERT_EQ(editor->getElements().size(), 3u);
    EXPECT_EQ(editor->getOpenPanel(2), third.getComponent());
    click(*editor->getElements()[2].removeButton);
    pumpMessages(100);
    EXPECT_EQ(memberNames(*chain), (Names{"Gain 1.00", "Gain 2.00"}));
    EXPECT_EQ(third, nullptr) << "removing a row closes its panel";
    EXPECT_NE(editor->getOpenPanel(0), nullptr) << "and only that one";
}

TEST_F(ChainEditorTest, ContextMenuOffersLoadSaveClearAndIsNeverDeliveredToADeletedEditor)
{
    enginetest::MenuAndAlertCatcher catcher;
    build(3);
    editor->openProcessorEditor(0);
    editor->openProcessorEditor(2);
    juce::Component::SafePointer<juce::Component> a(editor->getOpenPanel(0)), b(editor->getOpenPanel(2));
    mouse("down", 150, 20, true);
    mouse("up", 150, 20, true);
    ASSERT_EQ(catcher.menus.size(), 1u);
    EXPECT_EQ(enginetest::listMenu(catcher.menus[0].menu),
              (Names{"Load Processing Chain File...=1", "Save Processing Chain File...=2", "-",
                     "Clear Processing Chain=3"}));
    EXPECT_EQ(editor->getOpenPanel(0), a.getComponent()) << "a right click opens no panel";
    catcher.menus[0].choose(ChainEditor::clearChainId);
    pumpMessages(100);
    EXPECT_EQ(chain->getNumOfProcessors(), 0);
    EXPECT_EQ(chain->getSoloIndex(), -1);
    EXPECT_TRUE(editor->getElements().empty());
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(b, nullptr);
    chain->addProcessor(0, std::make_shared<GainProcessor>(2.0f));
    EXPECT_FLOAT_EQ(run(1.0f).getReadPointer(0)[0], 2.0f) << "a member added after clearing is heard";

    // The editor goes while its menu is open: the late choice is dropped.
    mouse("down", 150, 20, true);
    mouse("up", 150, 20, true);
    ASSERT_EQ(catcher.menus.size(), 2u);
    editor.reset();
    catcher.menus[1].choose(ChainEditor::clearChainId);
    EXPECT_EQ(chain->getNumOfProcessors(), 1);
    catcher.menus[0].choose(0);
}

TEST_F(ChainEditorTest, AddMenuListsTheBuiltInsNotBuiltYetAsDisabled)
{
    enginetest::MenuAndAlertCatcher catcher;
    build(0);
    click(editor->getMainAddButton());
    ASSERT_EQ(catcher.menus.size(), 1u);
    EXPECT_EQ(editor->getInsertionIndex(), 0);
    const auto lines = enginetest::listMenu(catcher.menus[0].menu);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front(), "[Internal Processors]");

    // Positions in the factory's walk.
    std::map<UUID, int> positions;
    int p = 0;
    for (const auto& entry : editor->getFactory().getCreators())
        positions[entry.first] = p++;
    Names disabled, enabled;
    for (const auto& line : lines)
    {
        const bool builtIn = line.rfind("Tools/", 0) == 0 || line.rfind("Volume/", 0) == 0
                             || line.rfind("Effects/", 0) == 0 || line.rfind("Enhancement/", 0) == 0;
        if (line.find('=') == std::string::npos || !builtIn)
            continue;
        (line.find("(disabled)") != std::string::npos ? disabled : enabled).push_back(line);
    }
    EXPECT_EQ(enabled, (Names{"Tools/Remove DC Offset=" + std::to_string(4096 + positions[processor_ids::RemoveOffset])}));
    // Each of these processors is still to be built; each shows its own id.
    const Names expectedDisabled = {
        "Tools/Dynamics", "Tools/Tierlo", "Tools/Limit", "Tools/Dither", "Tools/Spindra", "Tools/Remix",
        "Tools/Equalize", "Tools/Rotate Phase", "Tools/Invert Phase", "Volume/Normalize", "Volume/Volume",
        "Volume/Channel Mixer", "Volume/Fade", "Effects/Reverb", "Effects/Vavivavu", "Effects/Echo",
        "Effects/Plurivo", "Effects/Time Stretch", "Effects/Transpose", "Effects/Harmonize", "Enhancement/Brevin",
        "Enhancement/Taskel", "Enhancement/Molvar", "Enhancement/Quorin", "Enhancement/Parvex",
        "Enhancement/Fendra:Dialogue", "Enhancement/Caspel:Dialogue", "Enhancement/Zandor:Dialogue",
        "Enhancement/Plodra:Dialogue", "Enhancement/Taskel:Dialogue", "Enhancement/Sibrel:Dialogue",
        "Enhancement/Pettro", "Enhancement/Morrin", "Enhancement/Lustren", "Enhancement/Reference Canceller",
        "Enhancement/Doderedo"};
    ASSERT_EQ(disabled.size(), expectedDisabled.size());
    for (size_t i = 0; i < disabled.size(); ++i)
    {
        EXPECT_EQ(disabled[i].substr(0, disabled[i].find('=')), expectedDisabled[i]);
        const int id = std::stoi(disabled[i].substr(disabled[i].find('=') + 1));
        EXPECT_GE(id, 4096);
        EXPECT_LT(id, 4096 + 49);
        EXPECT_FALSE(editor->getFactory().canCreate(std::next(editor->getFactory().getCreators().begin(), id - 4096)->first));
    }
    EXPECT_EQ(lines.back().rfind("Recently Used Plug-ins/", 0) == 0 || lines.back() == "[Plug-ins]", false)
        << "the recent sub-menu is there even when empty: " << lines.back();

    // A disabled item's id, delivered anyway, adds nothing.
    catcher.menus[0].choose(4096 + positions[processor_ids::EchoProcessor]);
    EXPECT_EQ(chain->getNumOfProcessors(), 0);
    catcher.menus[0].choose(4096 + positions[processor_ids::RemoveOffset]);
    ASSERT_EQ(chain->getNumOfProcessors(), 1);
    EXPECT_EQ(chain->getProcessor(0)->getUniqueIdentifier(), processor_ids::RemoveOffset);
    EXPECT_EQ(chain->getProcessor(0)->getInputFormat(), AudioFormat(1, 48000.0)) << "takes the chain's formats";
}

TEST_F(ChainEditorTest, PickingAPlugInFromARowInsertsItThereOpensItAndMakesItRecent)
{
    enginetest::MenuAndAlertCatcher catcher;
    auto& h = enginetest::host();
    ASSERT_FALSE(h.gain.empty()) << "the test VST3 gain plug-in";
    g_recentPlugInsList.clear();
    g_recentPlugInsList.knownList = &h.known;
    build(3);
    click(*editor->getElements()[2].addButton);
    ASSERT_EQ(catcher.menus.size(), 1u);
    EXPECT_EQ(editor->getInsertionIndex(), 2);
    const int id = enginetest::findItem(catcher.menus[0].menu, "VelkTestGain");
    ASSERT_GE(id, ChainEditor::firstPlugInId) << "the plug-in item";
    catcher.menus[0].choose(id);
    ASSERT_EQ(chain->getNumOfProcessors(), 4);
    auto* hosted = dynamic_cast<JuceProcessorWrapper*>(chain->getProcessor(2).get());
    ASSERT_NE(hosted, nullptr);
    EXPECT_EQ(hosted->pluginIdentifier, h.gain);
    EXPECT_NE(editor->getOpenPanel(2), nullptr) << "its panel opens at once";
    EXPECT_EQ(memberNames(*chain)[3], "Gain 3.00");
    ASSERT_FALSE(g_recentPlugInsList.getEntries().empty());
    EXPECT_EQ(g_recentPlugInsList.getEntries().front().createIdentifierString().toStdString(), h.gain);

    // The same plug-in from the recent sub-menu: the same id, the same member.
    click(editor->getMainAddButton());
    ASSERT_EQ(catcher.menus.size(), 2u);
    int recentId = 0;
    for (juce::PopupMenu::MenuItemIterator it(catcher.menus[1].menu); it.next();)
        if (it.getItem().text == "Recently Used Plug-ins" && it.getItem().subMenu != nullptr)
            recentId = enginetest::findItem(*it.getItem().subMenu, "VelkTestGain");
    EXPECT_EQ(recentId, id);
    catcher.menus[1].choose(recentId);
    // A recent plug-in that left the known list is shown but cannot be picked.
    {
        juce::PluginDescription gone;
        gone.name = gone.descriptiveName = "Gone Plug-in";
        gone.pluginFormatName = "VST3";
        gone.fileOrIdentifier = "/nowhere/gone.vst3";
        g_recentPlugInsList.addPlugIn(gone);
        click(editor->getMainAddButton());
        ASSERT_EQ(catcher.menus.size(), 3u);
        std::vector<std::string> recentLines;
        for (const auto& line : enginetest::listMenu(catcher.menus[2].menu))
            if (line.rfind("Recently Used Plug-ins/", 0) == 0)
                recentLines.push_back(line);
        ASSERT_EQ(recentLines.size(), 2u);
        EXPECT_NE(recentLines[0].find("Gone Plug-in"), std::string::npos);
        EXPECT_NE(recentLines[0].find("(disabled)"), std::string::npos) << recentLines[0];
        EXPECT_EQ(recentLines[1].find("(disabled)"), std::string::npos) << recentLines[1];
        catcher.menus[2].choose(0);
        catcher.menus.pop_back();
    }
    ASSERT_EQ(chain->getNumOfProcessors(), 5);
    EXPECT_EQ(dynamic_cast<JuceProcessorWrapper*>(chain->getProcessor(4).get())->pluginIdentifier, h.gain);

    // The chain changes while the menu is open: the insertion index beyond the
    // chain appends; a menu of a deleted editor does nothing.
    click(*editor->getElements()[4].addButton);
    editor->closeAllEditors();
    for (int i = 0; i < 3; ++i)
        chain->removeProcessor(0);
    editor->updateElements();
    catcher.menus[2].choose(id);
    ASSERT_EQ(chain->getNumOfProcessors(), 3);
    EXPECT_NE(dynamic_cast<JuceProcessorWrapper*>(chain->getProcessor(2).get()), nullptr);
    click(editor->getMainAddButton());
    editor.reset();
    catcher.menus[3].choose(id);
    EXPECT_EQ(chain->getNumOfProcessors(), 3);
    pumpMessages(100);
    g_recentPlugInsList.clear();
}

TEST_F(ChainEditorTest, PanelsOfADeletedEditorNoLongerReportToItsTarget)
{
    build(2);
    auto target = std::make_unique<enginetest::LoggingTarget>();
    editor->applyWindowListener = target.get();
    editor->openProcessorEditor(0);
    auto* panel = dynamic_cast<ApplyProcessorComponent*>(editor->getOpenPanel(0));
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->getTarget(), target.get());
    juce::Component::SafePointer<juce::Component> watch(panel);
    // The owner, often the target itself, deletes its editor on its way out:
    // the panels that close afterwards must not call it.
    editor.reset();
    for (int i = 0; i < 50 && watch != nullptr; ++i)
        pumpMessages(10);
    EXPECT_EQ(watch, nullptr);
    EXPECT_TRUE(target->log.empty()) << target->log.front();

    // Panels closed by the editor (clear, load, a member gone, the user's
    // close) tell their target at once and then forget it: a target deleted
    // before the panels go is not called by them.
    build(2);
    editor->applyWindowListener = target.get();
    editor->openProcessorEditor(0);
    editor->openProcessorEditor(1);
    auto* first = dynamic_cast<ApplyProcessorComponent*>(editor->getOpenPanel(0));
    auto* second = dynamic_cast<ApplyProcessorComponent*>(editor->getOpenPanel(1));
    ASSERT_TRUE(first != nullptr && second != nullptr);
    juce::Component::SafePointer<juce::Component> watchFirst(first), watchSecond(second);
    editor->clearChain();
    ASSERT_NE(watchFirst, nullptr) << "deleted later, from the message loop";
    EXPECT_EQ(first->getTarget(), nullptr);
    EXPECT_EQ(second->getTarget(), nullptr);
    EXPECT_EQ(target->log, (std::vector<std::string>{"closed", "closed"}));
    target.reset();
    for (int i = 0; i < 50 && (watchFirst != nullptr || watchSecond != nullptr); ++i)
        pumpMessages(10);
    EXPECT_EQ(watchFirst, nullptr);
    EXPECT_EQ(watchSecond, nullptr);
}

TEST_F(ChainEditorTest, AMemberWindowClosedByTheUserFreesItsSlotForTheNextClick)
{
    build(1);
    editor->openProcessorEditor(0);
    auto* panel = editor->getOpenPanel(0);
    ASSERT_NE(panel, nullptr);
    auto* floating = dynamic_cast<FloatingDesktopWindow*>(panel->getParentComponent());
    ASSERT_NE(floating, nullptr);
    EXPECT_EQ(floating->getName(), "Gain 1.00");
    juce::Component::SafePointer<juce::Component> watch(panel);
    floating->userTriedToCloseWindow(); // its close button or Escape
    for (int i = 0; i < 50 && watch != nullptr; ++i)
        pumpMessages(10);
    EXPECT_EQ(watch, nullptr);
    EXPECT_EQ(editor->getOpenPanel(0), nullptr);
    mouse("down", 150, 17);
    mouse("up", 150, 17);
    ASSERT_NE(editor->getOpenPanel(0), nullptr);
    EXPECT_TRUE(editor->getOpenPanel(0)->isShowing()) << "a new window opens";
}
