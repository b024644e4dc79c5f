/*
 * Shows a clip's undo and redo lists as one table and moves the clip between the states in it.
 * With u undo and r redo entries, row 0 is the starting state, rows 1 to u are the undo entries,
 * rows u+1 to u+r the redo entries, and row u is the current state; painting, switching and the
 * context menu rest on this numbering. setClipEditor picks the clip the other methods read. Menu
 * choices arrive later through menuItemChosen, which checks the clip and the row count before it
 * acts.
 */
#include "waveeditor/EditHistoryComponent.h"

#include "Applications/Tessiva/BaseApplication.h"
#include "core/audio/BaseAudioProcessor.h"
#include "core/files/MemoryStream.h"
#include "document/AudioClip.h"
#include "document/ClipCommand.h"
#include "engine/ProcessorFactory.h"
#include "formats/Metadata.h"
#include "ui/themes/BaseTheme.h"
#include "ui/widgets/WidgetSupport.h"
#include "waveeditor/ClipEditor.h"

#include <cmath>

namespace velk
{
namespace
{
using widgets::tr;
namespace md = files::metadata;
using Info = audio::AudioClipCommandInfo;

constexpr int exportAuditTrailCommand = 0x100E8;

enum Columns
{
    commandColumn = 1,
    beginColumn = 2,
    endColumn = 3
};

BaseApplication* application()
{
    return BaseApplication::getInstance();
}

// The entry of a row in the clip's lists, walked to from the nearer end, so
// rows near the current state (where the view usually is) cost few steps.
const ChangeManager::ContentState* stateAt(const ChangeManager& changes, int row)
{
    const auto& undo = changes.getUndoStates();
    const auto& redo = changes.getRedoStates();
    const int u = int(undo.size());
    const int r = int(redo.size());
    const auto nth = [](const std::list<ChangeManager::ContentState>& list, int index) {
        const int size = int(list.size());
        // In a list of 10, index 8 is reached by two steps back from the end instead of eight
        // forward.
        if (index < size / 2)
            return &*std::next(list.begin(), index);
        return &*std::prev(list.end(), size - index);
    };
    // With 3 undo and 2 redo entries, row 3 is undo index 2, row 4 is redo index 2 - (4 - 3) = 1
    // and row 5 is redo index 0. The pointer goes into the clip's own list, so it is good only
    // until that entry is removed.
    if (row >= 1 && row <= u)
        return nth(undo, row - 1);
    if (row > u && row <= u + r)
        return nth(redo, r - (row - u)); // the redo list keeps the farthest step first
    return nullptr;
}
} // namespace

EditHistoryComponent::EditHistoryComponent()
{
    dockName = "Edit History";
    setName(tr("Edit History"));
    allowedDockPositions = {DockPosition::center, DockPosition::up, DockPosition::left, DockPosition::right,
                            DockPosition::down};
    table = std::make_unique<juce::TableListBox>("Command", this);
    const int flags = juce::TableHeaderComponent::defaultFlags;
    auto& header = table->getHeader();
    header.addColumn(tr("Command"), commandColumn, 180, 100, -1, flags);
    header.addColumn(tr("Begin"), beginColumn, 80, 30, -1, flags);
    header.addColumn(tr("End"), endColumn, 80, 30, -1, flags);
    addAndMakeVisible(*table);
    showApplyWindow = [](std::shared_ptr<audio::BaseAudioProcessor> processor) {
        if (auto* app = application())
            app->showApplyWindow(std::move(processor), false);
    };
}

EditHistoryComponent::~EditHistoryComponent()
{
    // With the clip gone first, getNumRows answers 0 if the table asks while it is being
    // destroyed.
    clip.reset();
    table.reset();
}

void EditHistoryComponent::setClipEditor(ClipEditor* editor)
{
    // The cached entry points into the old clip's lists, so it is dropped when the clip changes;
    // row -1 matches no painted row.
    paintedRow = -1;
    clipEditor = editor;
    clip = editor != nullptr ? editor->getClip() : nullptr;
    table->updateContent();
    // repaint only marks the area for later, so the time settings below are in place before the
    // rows are drawn.
    table->repaint();
    if (clip == nullptr)
        return;
    const auto editing = BaseApplication::getEditingSettings();
    timeSettings.timeMode =
        TimeMode(editing != nullptr ? editing->getProperty<int>(editing_settings::timeMode, 0) : 0);
    // Infinity and NaN fail isfinite, and 0 or negative values fail the lower limit; all of these
    // fall back to 120, while a meter below 1 becomes 1.
    const float tempo = clip->getProperty<float>(md::Tempo, 120.0f);
    // A file may hold a tempo or meter that no time text can use.
    timeSettings.beatsPerMinute = std::isfinite(tempo) && tempo >= 1.0f ? double(tempo) : 120.0;
    timeSettings.beatsPerBar = std::max(1, clip->getProperty<int>(md::MeterNumerator, 4));
}

void EditHistoryComponent::resized()
{
    table->setBounds(getLocalBounds());
}

int EditHistoryComponent::getNumRows()
{
    if (clip == nullptr)
        return 0;
    // The extra row is the starting state, so a clip with no history still shows one row.
    return int(clip->getUndoStates().size() + clip->getRedoStates().size()) + 1;
}

ChangeManager::ContentState EditHistoryComponent::getContentStateFromIndex(int row) const
{
    ChangeManager::ContentState state;
    if (clip != nullptr)
        if (const auto* found = stateAt(*clip, row))
            state = *found;
    return state;
}

void EditHistoryComponent::switchToState(int row)
{
    if (clip == nullptr)
        return;
    // With u = 3 and r = 2, row 5 redoes 2 steps, row 1 undoes 2 and row 0 undoes all 3. Row u is
    // already current and, like a row out of range, does nothing.
    const int u = int(clip->getUndoStates().size());
    const int r = int(clip->getRedoStates().size());
    if (row > u && row <= u + r)
        clip->redo(row - u);
    else if (row >= 0 && row < u)
        clip->undo(u - row);
}

void EditHistoryComponent::paintRowBackground(juce::Graphics& g, int row, int, int, bool selected)
{
    // The row's cells are painted right after its background, with the lists
    // unchanged: they take the entry found here instead of walking again.
    paintedRow = row;
    paintedState = clip != nullptr ? stateAt(*clip, row) : nullptr;
    // The sizes let paintCell notice that the number of entries has changed since, in which case
    // the pointer may dangle and the entry is looked up afresh.
    paintedSizes = clip != nullptr ? std::pair<size_t, size_t>(clip->getUndoStates().size(), clip->getRedoStates().size())
                                   : std::pair<size_t, size_t>();
    // The selection is tinted only while the keyboard focus is in the panel; otherwise a selected
    // row looks like the rest.
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    const bool focusInside = focused != nullptr && (focused == this || isParentOf(focused));
    if (selected && focusInside)
        g.fillAll(findColour(BaseTheme::controlColourId).withAlpha(juce::uint8(0x4C)));
    else
        g.fillAll(table->findColour(juce::ListBox::backgroundColourId));
}

juce::String EditHistoryComponent::timeText(long long position) const
{
    if (clip == nullptr)
        return {};
    TimeFormatSettings settings = timeSettings;
    return TimeString::format(position, clip->getAudioFormat().sampleRate, settings, false);
}

void EditHistoryComponent::paintCell(juce::Graphics& g, int row, int column, int width, int height, bool)
{
    if (clip == nullptr)
        return;
    const int u = int(clip->getUndoStates().size());
    const int r = int(clip->getRedoStates().size());
    if (row < 0 || row > u + r)
        return;
    juce::String text;
    // Row 0 has no entry in either list, so its text comes from the clip's file path and its time
    // cells stay blank.
    if (row == 0)
    {
        if (column == commandColumn)
        {
            const std::string path = clip->getProperty(audio::AudioClip::FilePathProperty, std::string());
            text = path.empty() ? tr("New clip")
                                : tr("Loaded \"#FILE#\"")
                                      .replace("#FILE#", juce::File(juce::String::fromUTF8(path.c_str())).getFileName());
        }
    }
    else if (const auto* state = row == paintedRow && paintedSizes == std::pair<size_t, size_t>(size_t(u), size_t(r))
                                     ? paintedState
                                     : stateAt(*clip, row))
    {
        if (column == commandColumn)
            text = juce::String::fromUTF8(state->name.c_str());
        else
        {
            const Selection selection =
                state->propertySnapshot.getProperty<Selection>(Info::SelectionProperty, Selection());
            text = timeText(column == beginColumn ? selection.timeRange.start : selection.timeRange.end);
        }
    }
    g.setColour(row > u ? juce::Colours::white.withAlpha(juce::uint8(128)) : juce::Colours::white);
    g.drawText(text, 4, 4, width - 8, height - 8, juce::Justification::centredLeft, true);
    // Marks the current state with a line along the row's lower edge; undo and redo change u and
    // so move the line.
    if (row == u)
    {
        g.setColour(findColour(BaseTheme::highlightColourId));
        g.fillRect(0, height - 1, width, 1);
    }
}

void EditHistoryComponent::cellClicked(int row, int, const juce::MouseEvent& event)
{
    if (event.mods.isRightButtonDown())
        showContextMenu(row);
}

void EditHistoryComponent::cellDoubleClicked(int row, int, const juce::MouseEvent&)
{
    switchToState(row);
}

void EditHistoryComponent::backgroundClicked(const juce::MouseEvent& event)
{
    if (event.mods.isRightButtonDown())
        showContextMenu(-1);
}

juce::PopupMenu EditHistoryComponent::buildContextMenu(int row) const
{
    juce::PopupMenu menu;
    // getNumRows changes nothing but is not const in the table model, hence the cast. Row -1 skips
    // this block and leaves just the export item.
    if (row >= 0 && row < const_cast<EditHistoryComponent*>(this)->getNumRows())
    {
        const auto state = getContentStateFromIndex(row);
        // Row 0 gives a null state, so it can be switched to but has no selection or processor to
        // recall.
        const bool real = !state.isNull;
        menu.addItem(switchItem, tr("Switch to state"));
        menu.addItem(recallItem, tr("Recall Selection"),
                     real && state.propertySnapshot.hasProperty(Info::SelectionProperty));
        menu.addItem(settingsItem, tr("Show Processor Settings..."),
                     real && state.propertySnapshot.hasProperty(Info::ProcessorProperty));
        menu.addSeparator();
    }
    // With an application the item goes through its command manager, which runs the command
    // itself; without one, a plain item with the same id stands in, and menuItemChosen does
    // nothing for that id.
    if (auto* app = application())
        menu.addCommandItem(&app->commandManager, exportAuditTrailCommand);
    else
        menu.addItem(exportAuditTrailCommand, tr("Export Audit Trail..."));
    return menu;
}

void EditHistoryComponent::showContextMenu(int row)
{
    juce::PopupMenu menu = buildContextMenu(row);
    const std::weak_ptr<audio::AudioClip> shown = clip;
    // A row number alone could mean something else by the time a choice is made, so the clip and
    // the row count are captured with it.
    const int rows = getNumRows();
    if (menuHook)
    {
        menuHook(menu, row, shown, rows);
        return;
    }
    // The menu can outlive the panel; SafePointer turns null when the panel is deleted.
    juce::Component::SafePointer<EditHistoryComponent> alive(this);
    menu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(this).withMousePosition(),
                       [alive, row, shown, rows](int item) {
                           if (alive != nullptr)
                               alive->menuItemChosen(item, row, shown, rows);
                       });
}

void EditHistoryComponent::menuItemChosen(int item, int row, const std::weak_ptr<audio::AudioClip>& shownClip,
                                          int shownRows)
{
    // The history may have changed, or the view gone, while the menu was open.
    if (clip == nullptr || clip != shownClip.lock() || getNumRows() != shownRows)
        return;
    switch (item)
    {
        case switchItem: switchToState(row); break;
        case recallItem:
        {
            const auto state = getContentStateFromIndex(row);
            if (state.isNull || clipEditor == nullptr)
                return;
            const Selection selection =
                state.propertySnapshot.getProperty<Selection>(Info::SelectionProperty, Selection());
            clipEditor->setSelection(selection);
            clipEditor->setCursorPosition(selection.timeRange.start, true, true);
            break;
        }
        case settingsItem:
        {
            const auto state = getContentStateFromIndex(row);
            if (state.isNull || !state.propertySnapshot.hasProperty(Info::ProcessorProperty))
                return;
            const auto data = state.propertySnapshot.getProperty<audio::ProcessorStateData>(
                Info::ProcessorProperty, audio::ProcessorStateData());
            if (data.state == nullptr)
                return;
            auto* app = application();
            audio::EngineProcessorFactory factory(app != nullptr ? &app->pluginFormats : nullptr,
                                                  app != nullptr ? &app->knownPlugins : nullptr);
            auto processor = factory.createProcessor(data.identifier);
            if (processor == nullptr)
                return;
            // A copy of the bytes: the record's stream stays as it is.
            auto saved = std::make_shared<files::MemoryStream>(data.state->getData(), int(data.state->getLength()));
            // The window opens only after the processor has taken the saved state; if loading
            // fails, nothing opens.
            if (processor->loadState(saved) && showApplyWindow)
                showApplyWindow(processor);
            break;
        }
        default: break;
    }
}
} // namespace velk
