// The edit history panel without a window: its rows over the clip's undo and
// redo lists, switching states, the context menu's items and what each
// choice does, and choices that arrive after the history or the view changed.

#include "support/ClipEditorTestSupport.h"

#include "Applications/Tessiva/BaseApplication.h"
#include "Applications/Tessiva/ShellParts.h"
#include "core/files/MemoryStream.h"
#include "document/ClipCommand.h"
#include "document/tests/support/ClipTestSupport.h"
#include "effects/more/MoreEffects.h"
#include "effects/more/VolumeProcessor.h"
#include "engine/ui/EditingSettings.h"
#include "waveeditor/ClipDocumentView.h"
#include "waveeditor/ClipEditor.h"
#include "waveeditor/ClipViewParts.h"
#include "waveeditor/EditHistoryComponent.h"

#include <gtest/gtest.h>

#include <new>

namespace
{
using namespace velk;
using namespace velk::clipeditortest;
using audio::AudioClipCommandId;
using audio::AudioClipCommandInfo;

// A copy of what a menu item shows, kept because the menu itself is only lent to the hook. The
// defaulted comparison lets a whole menu be checked with one EXPECT_EQ.
struct MenuEntry
{
    int id;
    juce::String text;
    bool enabled;
    bool operator==(const MenuEntry&) const = default;
};

// Lists the items in menu order without the separators. The iterator does not enter submenus
// unless told to, so only the top level is read.
std::vector<MenuEntry> entries(const juce::PopupMenu& menu)
{
    std::vector<MenuEntry> out;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
    {
        const auto& item = it.getItem();
        if (!item.isSeparator)
            out.push_back({item.itemID, item.text, item.isEnabled});
    }
    return out;
}

class EditHistory : public ::testing::Test
{
protected:
    // Both hooks stand in for real windows: one collects the processors that would be shown in an
    // apply window, the other keeps what a popup menu would have been opened with.
    void SetUp() override
    {
        // Reopening an effect from a history step looks it up by identifier, so the effects are
        // registered before any test records one.
        audio::registerMoreEffects();
        editor = std::make_unique<ClipEditor>(nullptr);
        editor->setSize(800, 300);
        clip = cliptest::makeClip(cliptest::testSignal(2, 44100), 44100.0);
        editor->setContent(clip);
        // The editor may take over the content only as messages are pumped, so the set-up waits
        // until the lengths agree.
        pumpUntil([&] { return editor->getContentLength() == clip->getLength(); }, 2000);
        panel.showApplyWindow = [this](std::shared_ptr<audio::BaseAudioProcessor> p) { opened.push_back(p); };
        panel.menuHook = [this](const juce::PopupMenu& menu, int row, std::weak_ptr<audio::AudioClip> shown, int rows) {
            lastMenu = entries(menu);
            // Row, clip and row count are kept as the panel hands them out and given back by
            // chooseFromMenu. A test can thus change the history in between, as happens while a
            // real menu stays open.
            menuRow = row;
            menuClip = shown;
            menuRows = rows;
        };
    }
    void TearDown() override
    {
        // The time mode lives in a container shared by the whole program, so it is set back to 0
        // after each test and does not leak into the next one.
        editing::properties::_gPropertiesContainer.setProperty(editing_settings::timeMode, 0, false);
    }

    // Adds one undo step without touching the samples: the history needs only the command's
    // information. Without a processor the step carries a selection but no settings to reopen.
    void record(const std::string& name, const Selection& selection,
                const std::shared_ptr<audio::BaseAudioProcessor>& processor = nullptr)
    {
        clip->initChange(true, name,
                         AudioClipCommandInfo::create(AudioClipCommandId::ApplyProcessor, selection, processor));
        clip->commitChange();
    }
    // Three edits, two of them undone.
    void threeEditsTwoUndone()
    {
        auto volume = std::make_shared<audio::VolumeProcessor>();
        volume->setParameterValue(audio::VolumeProcessor::VolumeLevel, -6.0f, nullptr, true);
        record("Volume", Selection::fromTimeRange(4410, 8820), volume);
        record("Cut", Selection::fromTimeRange(100, 200));
        record("Mute", Selection::fromTimeRange(300, 400));
        // Volume stays done, Cut and Mute can be redone. The rows are then 0 for the clip before
        // any edit, 1 Volume, 2 Cut and 3 Mute, with row 1 as the current state.
        clip->undo(2);
        panel.setClipEditor(editor.get());
    }
    std::string nameOf(int row) { return panel.getContentStateFromIndex(row).name; }
    // Answers the last menu shown with the given item, using the row, clip and count from the time
    // it was opened. Items that were greyed out can be chosen too.
    void chooseFromMenu(int item) { panel.menuItemChosen(item, menuRow, menuClip, menuRows); }

    std::unique_ptr<ClipEditor> editor;
    std::shared_ptr<audio::AudioClip> clip;
    // Declared after the editor and the clip, so it is destroyed before them and its link to the
    // editor does not outlast the editor.
    EditHistoryComponent panel;
    std::vector<std::shared_ptr<audio::BaseAudioProcessor>> opened;
    std::vector<MenuEntry> lastMenu;
    // Differs from -1, which a test passes as a row, so a hook that did not run can be told apart.
    int menuRow = -2;
    // Weak, so that holding a menu's data does not keep the clip alive.
    std::weak_ptr<audio::AudioClip> menuClip;
    int menuRows = -1;
};

TEST_F(EditHistory, RowsFollowTheUndoAndRedoLists)
{
    EXPECT_EQ(panel.getNumRows(), 0) << "no editor: an empty table";
    EXPECT_EQ(panel.dockName, "Edit History");
    auto& header = panel.getTable().getHeader();
    EXPECT_EQ(header.getColumnName(1), "Command");
    EXPECT_EQ(header.getColumnWidth(1), 180);
    EXPECT_EQ(header.getColumnWidth(2), 80);
    EXPECT_EQ(header.getColumnWidth(3), 80);

    panel.setClipEditor(editor.get());
    // A clip without edits still has one row, the state before the first edit, which is a null
    // state with no name.
    EXPECT_EQ(panel.getNumRows(), 1);
    EXPECT_TRUE(panel.getContentStateFromIndex(0).isNull);

    threeEditsTwoUndone();
    ASSERT_EQ(panel.getNumRows(), 4);
    // Undone steps keep their place after the done ones, so the rows read in the order the edits
    // were made, whichever of them is current.
    const char* names[] = {"", "Volume", "Cut", "Mute"};
    for (int row = 0; row < 4; ++row)
        EXPECT_EQ(nameOf(row), names[row]) << row;
    // An index past the end or below zero gives a null state instead of reading outside the lists.
    EXPECT_TRUE(panel.getContentStateFromIndex(4).isNull);
    EXPECT_TRUE(panel.getContentStateFromIndex(-1).isNull);

    // A row's number is the number of edits done in that state. From row 1, going to row 3 redoes
    // two steps, and going on to row 0 undoes all three.
    panel.switchToState(3);
    EXPECT_EQ(clip->getUndoStates().size(), 3u);
    EXPECT_TRUE(clip->getRedoStates().empty());
    panel.switchToState(0);
    EXPECT_TRUE(clip->getUndoStates().empty());
    EXPECT_EQ(clip->getRedoStates().size(), 3u);
    panel.switchToState(2);
    // The undo names come newest first, the reverse of the rows.
    EXPECT_EQ(clip->getUndoNames(), (std::list<std::string>{"Cut", "Volume"}));
    panel.switchToState(2); // the current row does nothing
    EXPECT_EQ(clip->getUndoStates().size(), 2u);

    panel.setClipEditor(nullptr);
    EXPECT_EQ(panel.getNumRows(), 0);
}

TEST_F(EditHistory, MenuItemsDependOnTheRow)
{
    threeEditsTwoUndone();
    // Row 0 has neither selection nor processor, and row 2 has a selection alone. Rows run from 0
    // to 3, so -1 and 4 lie outside and offer only the export. Row 1 is the current state, yet its
    // switch item stays enabled.
    const struct
    {
        int row;
        std::vector<MenuEntry> expected;
    } cases[] = {
        {0,
         {{1, "Switch to state", true},
          {2, "Recall Selection", false},
          {3, "Show Processor Settings...", false},
          {0x100E8, "Export Audit Trail...", true}}},
        {1,
         {{1, "Switch to state", true},
          {2, "Recall Selection", true},
          {3, "Show Processor Settings...", true},
          {0x100E8, "Export Audit Trail...", true}}},
        {2,
         {{1, "Switch to state", true},
          {2, "Recall Selection", true},
          {3, "Show Processor Settings...", false},
          {0x100E8, "Export Audit Trail...", true}}},
        {-1, {{0x100E8, "Export Audit Trail...", true}}},
        {4, {{0x100E8, "Export Audit Trail...", true}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.row);
        panel.showContextMenu(c.row);
        EXPECT_EQ(lastMenu, c.expected);
    }
}

TEST_F(EditHistory, RecallSelectionAndProcessorSettings)
{
    threeEditsTwoUndone();
    panel.showContextMenu(1);
    chooseFromMenu(EditHistoryComponent::recallItem);
    // Recalling restores the range stored with the Volume step and also moves the cursor to its
    // start.
    EXPECT_EQ(editor->getSelection().timeRange, (types::Range<long long>{4410, 8820}));
    EXPECT_EQ(editor->getCursorPosition(), 4410);

    chooseFromMenu(EditHistoryComponent::settingsItem);
    ASSERT_EQ(opened.size(), 1u);
    ASSERT_NE(opened[0], nullptr);
    // The reopened processor is compared with a new one by identifier and by its level of -6 dB,
    // so both the kind of effect and its stored settings have to come back.
    EXPECT_EQ(opened[0]->getUniqueIdentifier(), audio::VolumeProcessor().getUniqueIdentifier());
    EXPECT_FLOAT_EQ(opened[0]->getParameterValue(audio::VolumeProcessor::VolumeLevel), -6.0f);
    // The record's state is not used up: a second reopening gives the same.
    chooseFromMenu(EditHistoryComponent::settingsItem);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_FLOAT_EQ(opened[1]->getParameterValue(audio::VolumeProcessor::VolumeLevel), -6.0f);

    // A step without processor data and row 0 reopen nothing.
    panel.showContextMenu(2);
    // This item was disabled in the menu for row 2. Choosing it anyway shows that menuItemChosen
    // checks the step itself and does not rely on the greyed item.
    chooseFromMenu(EditHistoryComponent::settingsItem);
    panel.showContextMenu(0);
    chooseFromMenu(EditHistoryComponent::recallItem);
    chooseFromMenu(EditHistoryComponent::settingsItem);
    EXPECT_EQ(opened.size(), 2u);
    EXPECT_EQ(editor->getSelection().timeRange, (types::Range<long long>{4410, 8820}));

    // An identifier the factory does not know, and a state the effect
    // refuses, open nothing.
    audio::ProcessorStateData unknown(std::make_shared<audio::VolumeProcessor>());
    // Only the identifier is replaced here and the state stays good, while the second record keeps
    // the right identifier and gets a bad state. Each therefore fails at one point alone.
    unknown.identifier = velk::UUID::fromBytes(std::array<uint8_t, 16>{1, 2, 3});
    audio::ProcessorStateData refused(std::make_shared<audio::VolumeProcessor>());
    // Four 0xFF bytes are -1 as a signed 32-bit count in either byte order, and the stream ends
    // right after them.
    const uint8_t negativeCount[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    refused.state = std::make_shared<files::MemoryStream>(negativeCount, 4);
    for (const auto& data : {unknown, refused})
    {
        // record() takes its data from a real processor, so the broken data is put into the
        // command information by hand after it was created without one.
        PropertyContainer info = AudioClipCommandInfo::create(AudioClipCommandId::ApplyProcessor,
                                                              Selection::fromTimeRange(1, 2), nullptr);
        info.setProperty(AudioClipCommandInfo::ProcessorProperty, Variant(data), true);
        clip->initChange(true, "Broken", info);
        clip->commitChange();
        panel.setClipEditor(editor.get());
        // The step just committed is the last row.
        panel.showContextMenu(panel.getNumRows() - 1);
        chooseFromMenu(EditHistoryComponent::settingsItem);
        EXPECT_EQ(opened.size(), 2u);
    }
}

// A menu left open while the history changes or the view goes does nothing.
TEST_F(EditHistory, StaleMenuChoicesDoNothing)
{
    threeEditsTwoUndone();
    // Row 3 is the state with all three edits done, so the choice below still has one step to redo
    // after the redo in between.
    panel.showContextMenu(3);
    clip->redo(1); // the rows stay four, the clip the same: still acts
    chooseFromMenu(EditHistoryComponent::switchItem);
    EXPECT_EQ(clip->getUndoStates().size(), 3u);

    // Row 0 would undo everything, which makes a wrongly accepted choice easy to see. The menu was
    // opened with four rows, and the count no longer fits once a fifth exists.
    panel.showContextMenu(0);
    record("New", Selection::fromTimeRange(1, 2)); // five rows now
    chooseFromMenu(EditHistoryComponent::switchItem);
    EXPECT_EQ(clip->getUndoStates().size(), 4u) << "nothing undone";

    panel.setClipEditor(editor.get());
    panel.showContextMenu(0);
    // Here the clip and its rows are unchanged and only the panel has lost its editor, which alone
    // must stop the choice.
    panel.setClipEditor(nullptr);
    chooseFromMenu(EditHistoryComponent::switchItem);
    EXPECT_EQ(clip->getUndoStates().size(), 4u);

    // The first clip stays alive in the fixture, so the menu's weak pointer still leads to it. The
    // choice has to be turned down because the panel now shows another clip.
    auto other = cliptest::makeClip(cliptest::testSignal(1, 100), 44100.0);
    panel.setClipEditor(editor.get());
    panel.showContextMenu(1);
    editor->setContent(other);
    pumpUntil([&] { return editor->getClip() == other; }, 1000);
    panel.setClipEditor(editor.get());
    chooseFromMenu(EditHistoryComponent::recallItem);
    EXPECT_TRUE(editor->getSelection().isEmpty());
}

TEST_F(EditHistory, TimeSettingsComeFromTheEditingSettingsAndTheClip)
{
    // The value 9 is the mode read back below as sampleIndex. The two clip properties likewise
    // come back as 90 beats per minute and 3 beats per bar. All are set before the panel is given
    // the editor.
    editing::properties::_gPropertiesContainer.setProperty(editing_settings::timeMode, 9, false);
    clip->setProperty(0x1011, 90.0f, false);
    clip->setProperty(0x100F, 3, false);
    panel.setClipEditor(editor.get());
    EXPECT_EQ(panel.getTimeSettings().timeMode, sampleIndex);
    EXPECT_EQ(panel.getTimeSettings().beatsPerMinute, 90.0);
    EXPECT_EQ(panel.getTimeSettings().beatsPerBar, 3);
    panel.setClipEditor(nullptr);
    EXPECT_EQ(panel.getTimeSettings().timeMode, sampleIndex) << "kept without a clip";
}
} // namespace

// The main window reaches the panel through its shell parts: the wave editor
// fills them, the panel they make shows the active view's clip, and any other
// active document, or none, empties it.
TEST(EditHistoryParts, ThePanelFollowsTheActiveView)
{
    // The parts start out empty, and callers can ask isFilled before calling one.
    // installClipViewParts fills in both the maker of the panel and the function that updates it.
    ShellParts parts;
    EXPECT_FALSE(parts.editHistoryPanel.isFilled());
    installClipViewParts(parts);
    ASSERT_TRUE(parts.editHistoryPanel.isFilled());
    ASSERT_TRUE(parts.updateEditHistory.isFilled());
    auto panel = parts.editHistoryPanel();
    ASSERT_NE(dynamic_cast<EditHistoryComponent*>(panel.get()), nullptr);
    EXPECT_EQ(panel->dockName, "Edit History");
    // The maker returns the panel by a more general type, so the cast is needed to reach the
    // history's own methods. The reference stays valid as long as panel owns it.
    auto& history = *dynamic_cast<EditHistoryComponent*>(panel.get());

    auto clip = cliptest::makeClip(cliptest::testSignal(1, 1000), 44100.0);
    ClipDocumentView view("one", clip);
    parts.updateEditHistory(panel.get(), &view);
    EXPECT_EQ(history.getClipEditor(), &view.getEditor());
    EXPECT_EQ(history.getNumRows(), 1);
    // The panel is released from the editor before the view, and the editor in it, goes out of
    // scope.
    parts.updateEditHistory(panel.get(), nullptr);
    EXPECT_EQ(history.getClipEditor(), nullptr);
    EXPECT_EQ(history.getNumRows(), 0);
}

// A menu of the panel the shell parts make, left open while its view is
// closed as a tab closes (the panel told first, then the view deleted):
// every choice does nothing and touches no freed editor (this program also
// runs under AddressSanitizer).
TEST(EditHistoryParts, AMenuLeftOpenWhileItsViewClosesDoesNothing)
{
    ShellParts parts;
    installClipViewParts(parts);
    auto panel = parts.editHistoryPanel();
    auto& history = *dynamic_cast<EditHistoryComponent*>(panel.get());
    std::shared_ptr<audio::AudioClip> clip = cliptest::makeClip(cliptest::testSignal(1, 44100), 44100.0);
    auto volume = std::make_shared<audio::VolumeProcessor>();
    volume->setParameterValue(audio::VolumeProcessor::VolumeLevel, -6.0f, nullptr, true);
    clip->initChange(true, "Volume",
                     AudioClipCommandInfo::create(AudioClipCommandId::ApplyProcessor,
                                                  Selection::fromTimeRange(100, 200), volume));
    clip->commitChange();
    std::vector<std::shared_ptr<audio::BaseAudioProcessor>> opened;
    history.showApplyWindow = [&](std::shared_ptr<audio::BaseAudioProcessor> p) { opened.push_back(p); };
    // Each round opens a new view on the same clip, so the single Volume step has to survive all
    // three choices.
    for (int item : {int(EditHistoryComponent::switchItem), int(EditHistoryComponent::recallItem),
                     int(EditHistoryComponent::settingsItem)})
    {
        SCOPED_TRACE(item);
        auto view = std::make_unique<ClipDocumentView>("one", clip);
        parts.updateEditHistory(panel.get(), view.get());
        int row = -1, rows = -1;
        std::weak_ptr<audio::AudioClip> shown;
        // Set anew in each round because the lambda writes to that round's local variables by
        // reference.
        history.menuHook = [&](const juce::PopupMenu&, int r, std::weak_ptr<audio::AudioClip> c, int n) {
            row = r;
            shown = c;
            rows = n;
        };
        // Switching is tried on row 0, where it would undo the step. The other two need row 1, the
        // one with a selection and a processor.
        history.showContextMenu(item == EditHistoryComponent::switchItem ? 0 : 1);
        // The test itself holds the clip, so the weak pointer stays good after the view is gone.
        // The choice must be stopped by the missing editor, not by an expired clip.
        ASSERT_EQ(shown.lock(), clip);
        parts.updateEditHistory(panel.get(), nullptr);
        view.reset();
        history.menuItemChosen(item, row, shown, rows);
        EXPECT_EQ(clip->getUndoStates().size(), 1u) << "nothing undone";
        EXPECT_TRUE(opened.empty());
    }
}

namespace
{
// Clips made one after another in the same storage, as an allocator hands a
// freed clip's memory to the next clip of the same size: each has the
// address of the one before.
class SameAddressClips
{
public:
    // Null while the storage still holds a clip.
    std::shared_ptr<audio::AudioClip> make(const audio::Signal32& samples, double rate)
    {
        // Two clips can never share the storage: a second request is refused until the deleter of
        // the first has run.
        if (live)
            return nullptr;
        live = true;
        // The deleter ends the clip's life without freeing memory, as the storage belongs to this
        // object. The shared_ptr's control block is separate, so a weak pointer to an old clip
        // stays expired even when a new clip has the same address. The captured this means that
        // the object must outlive its clips.
        std::shared_ptr<audio::AudioClip> clip(new (storage) audio::AudioClip(), [this](audio::AudioClip* c) {
            c->~AudioClip();
            live = false;
        });
        auto source = std::make_shared<cliptest::SignalSource>(samples, rate);
        clip->setFormat(source->getAudioFormat());
        // Each channel gets a segment over the full length that reads the same channel of the
        // shared source.
        for (int c = 0; c < samples.getNumOfChannels(); ++c)
            clip->insertSegment(clip->getSingleChannelSelection(c), 0,
                                audio::AudioSegment(0, samples.getNumOfSamples(), c, source), false);
        return clip;
    }
    bool holdsAClip() const { return live; }

private:
    // Raw bytes with the alignment of a clip; no clip exists here until make constructs one.
    alignas(audio::AudioClip) unsigned char storage[sizeof(audio::AudioClip)];
    bool live = false;
};
} // namespace

// A menu opened on a clip whose tab then closes, while a clip opened after
// it at the same address reaches as many rows: no choice acts on the new
// clip.
TEST(EditHistoryParts, AMenuOfAClosedClipDoesNothingToANewClipAtItsAddress)
{
    audio::registerMoreEffects();
    ShellParts parts;
    installClipViewParts(parts);
    auto panel = parts.editHistoryPanel();
    auto& history = *dynamic_cast<EditHistoryComponent*>(panel.get());
    std::vector<std::shared_ptr<audio::BaseAudioProcessor>> opened;
    history.showApplyWindow = [&](std::shared_ptr<audio::BaseAudioProcessor> p) { opened.push_back(p); };
    // Leaves the clip with one undo step and so two rows. The range depends on begin, so a step of
    // the new clip (5000 to 5100) can be told from one of the closed clip (100 to 200).
    const auto withOneVolumeStep = [](audio::AudioClip& clip, long long begin) {
        auto volume = std::make_shared<audio::VolumeProcessor>();
        volume->setParameterValue(audio::VolumeProcessor::VolumeLevel, -6.0f, nullptr, true);
        clip.initChange(true, "Volume",
                        AudioClipCommandInfo::create(AudioClipCommandId::ApplyProcessor,
                                                     Selection::fromTimeRange(begin, begin + 100), volume));
        clip.commitChange();
    };
    const struct
    {
        int item;
        int row;
    } cases[] = {
        {EditHistoryComponent::switchItem, 0},
        {EditHistoryComponent::recallItem, 1},
        {EditHistoryComponent::settingsItem, 1},
    };
    // Outlives whatever still holds a clip when the test ends.
    static SameAddressClips clips;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.item);
        // The clip of the round before may still be held for a moment, so messages are pumped
        // until its storage is free.
        pumpUntil([&] { return !clips.holdsAClip(); }, 3000);
        ASSERT_FALSE(clips.holdsAClip()) << "the last clip is still held";
        auto closing = clips.make(cliptest::testSignal(1, 44100), 44100.0);
        ASSERT_NE(closing, nullptr);
        // Kept only to be compared with the next clip's address; it is not followed after the clip
        // is gone.
        const audio::AudioClip* address = closing.get();
        withOneVolumeStep(*closing, 100);
        auto view = std::make_unique<ClipDocumentView>("closing", closing);
        parts.updateEditHistory(panel.get(), view.get());
        int row = -1, rows = -1;
        std::weak_ptr<audio::AudioClip> shown;
        history.menuHook = [&](const juce::PopupMenu&, int r, std::weak_ptr<audio::AudioClip> clip, int n) {
            row = r;
            shown = std::move(clip);
            rows = n;
        };
        history.showContextMenu(c.row);
        ASSERT_EQ(rows, 2);

        // The tab closes and its clip goes.
        parts.updateEditHistory(panel.get(), nullptr);
        // The view and then the test's own pointer let go of the clip. The menu's pointer is weak
        // and does not hold it, so the storage can become free.
        view.reset();
        closing.reset();
        pumpUntil([&] { return !clips.holdsAClip(); }, 3000);
        ASSERT_FALSE(clips.holdsAClip()) << "the closed clip is still held";

        auto next = clips.make(cliptest::testSignal(1, 44100), 44100.0);
        ASSERT_NE(next, nullptr);
        // Without the same address the round would prove nothing, since comparing plain pointers
        // would then be enough to tell the clips apart.
        ASSERT_EQ(next.get(), address);
        // One step again, so the row count matches the one the menu was opened with and cannot be
        // what stops the choice.
        withOneVolumeStep(*next, 5000);
        auto nextView = std::make_unique<ClipDocumentView>("next", next);
        parts.updateEditHistory(panel.get(), nextView.get());
        // A selection that neither step has stored, so a recall of either one would show as a
        // change.
        nextView->getEditor().setSelection(Selection::fromTimeRange(20000, 20010));
        ASSERT_EQ(history.getNumRows(), rows);

        // The row, the count and the address all fit the new clip. Only the weak pointer, which no
        // longer locks, still tells that the menu belonged to another one.
        history.menuItemChosen(c.item, row, shown, rows);
        EXPECT_EQ(next->getUndoStates().size(), 1u) << "the new clip was switched";
        EXPECT_EQ(nextView->getEditor().getSelection().timeRange, (types::Range<long long>{20000, 20010}))
            << "the new clip's step was recalled";
        EXPECT_TRUE(opened.empty()) << "the new clip's effect was reopened";
        // Emptied so that a failure in one round is not counted again in the next.
        opened.clear();
        // The panel lets go first, then the view and the clip, which frees the storage for the
        // next round.
        parts.updateEditHistory(panel.get(), nullptr);
        nextView.reset();
        next.reset();
    }
}
