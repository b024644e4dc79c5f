#pragma once

// The "Edit History" dock panel: the undo history of the active clip, one
// row for the clip as loaded, one per undo step and one per redo step
// (dimmed), each with the begin and end of its selection. A double click
// switches to a row's state; the context menu also recalls a step's
// selection, reopens its effect with the settings it was applied with and
// exports the audit trail. The panel keeps no history: it reads the clip's
// lists whenever it paints.

#include "core/ChangeManager.h"
#include "ui/widgets/TimeString.h"
#include "workspace/base/DockableComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <utility>

namespace velk
{
namespace audio
{
class AudioClip;
class BaseAudioProcessor;
} // namespace audio

class ClipEditor;

class EditHistoryComponent : public DockableComponent, public juce::TableListBoxModel
{
public:
    enum MenuItems
    {
        switchItem = 1,
        recallItem = 2,
        settingsItem = 3
    };

    EditHistoryComponent();
    ~EditHistoryComponent() override;

    // The panel's one refresh: the active wave editor, or null.
    void setClipEditor(ClipEditor* editor);
    ClipEditor* getClipEditor() const { return clipEditor; }

    void resized() override;

    int getNumRows() override;
    void paintRowBackground(juce::Graphics&, int row, int width, int height, bool selected) override;
    void paintCell(juce::Graphics&, int row, int column, int width, int height, bool selected) override;
    void cellClicked(int row, int column, const juce::MouseEvent&) override;
    void cellDoubleClicked(int row, int column, const juce::MouseEvent&) override;
    void backgroundClicked(const juce::MouseEvent&) override;

    // The state a row stands for: row 0 and rows outside the list give a null
    // state.
    ChangeManager::ContentState getContentStateFromIndex(int row) const;
    // Undoes or redoes as many steps as make the row current.
    void switchToState(int row);
    // The menu for a row (-1: the area below the rows), shown asynchronously.
    void showContextMenu(int row);
    // What a menu choice does for the row it was opened on; nothing when the
    // panel no longer shows the same clip with the same number of rows. The
    // clip is held weakly: a clip made later at a closed one's address is
    // never taken for it.
    void menuItemChosen(int item, int row, const std::weak_ptr<audio::AudioClip>& shownClip, int shownRows);
    // The menu's items as built for a row: text and whether it is enabled.
    juce::PopupMenu buildContextMenu(int row) const;

    juce::TableListBox& getTable() { return *table; }
    const TimeFormatSettings& getTimeSettings() const { return timeSettings; }

    // Tests see the menu here instead of it being shown; they answer through
    // menuItemChosen with the three values given.
    std::function<void(const juce::PopupMenu&, int row, std::weak_ptr<audio::AudioClip> clip, int rows)> menuHook;
    // Opens the apply window of a recalled effect (the application's, by
    // default, without its last-used settings).
    std::function<void(std::shared_ptr<audio::BaseAudioProcessor>)> showApplyWindow;

private:
    juce::String timeText(long long position) const;

    ClipEditor* clipEditor = nullptr;
    std::shared_ptr<audio::AudioClip> clip;
    std::unique_ptr<juce::TableListBox> table;
    TimeFormatSettings timeSettings;
    // The entry of the row whose background was painted last.
    int paintedRow = -1;
    const ChangeManager::ContentState* paintedState = nullptr;
    std::pair<size_t, size_t> paintedSizes; // undo and redo steps then
};
} // namespace velk
