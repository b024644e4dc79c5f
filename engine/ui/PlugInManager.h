#pragma once

// The plug-in manager: every known plug-in and every deactivated plug-in
// file in one table, scans and rescans (out of process, through the
// scanner's validator), removal of entries, dropped plug-in files, the VST3
// folders and the arrangement of plug-in menus. It works on the
// application's format manager and known list (not owned) and owns its
// scanner. Message thread only, except the scanner callbacks, which only
// post command messages.

#include "core/PropertyContainer.h"
#include "engine/PluginScanner.h"
#include "engine/ui/EditingSettings.h"
#include "ui/properties/PathListEditor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace velk::audio
{
class PlugInManager : public juce::Component,
                      public juce::FileDragAndDropTarget,
                      public juce::TableListBoxModel,
                      public juce::ChangeBroadcaster,
                      public juce::ChangeListener,
                      public juce::Button::Listener,
                      public PlugInScanner::Listener,
                      public PathListEditor::Listener,
                      public juce::ComboBox::Listener
{
public:
    // The editing setting that holds the menu arrangement (1, 2 or 3).
    static constexpr int pluginSortingSetting = editing::settings::pluginSorting;
    static constexpr int defaultSorting = editing::formatManufacturer;
    // Settings-file key prefix of each format's search path.
    static constexpr const char* searchPathKeyPrefix = "lastPluginScanPath64_";

    // Shows the "Scan complete" box: title and text. The default is a
    // non-modal information box.
    using InfoBox = std::function<void(const juce::String& title, const juce::String& text)>;

    // `settingsFile` may be null; without `editingSettings` the
    // application's editing settings are used.
    PlugInManager(juce::AudioPluginFormatManager& formatManager, juce::KnownPluginList& knownList,
                  juce::PropertiesFile* settingsFile, PropertyContainer* editingSettings);
    ~PlugInManager() override;

    PlugInScanner& getScanner() noexcept { return *m_scanner; }
    void setInfoBox(InfoBox box) { m_infoBox = std::move(box); }

    // Table model
    int getNumRows() override;
    void paintRowBackground(juce::Graphics& g, int row, int width, int height, bool selected) override;
    void paintCell(juce::Graphics& g, int row, int column, int width, int height, bool selected) override;
    void sortOrderChanged(int columnId, bool forwards) override;
    void deleteKeyPressed(int lastRowSelected) override;

    // The text of a cell as painted (empty when nothing is drawn).
    juce::String getCellText(int row, int column) const;
    bool isBlacklistRow(int row) const;

    void removeSelectedPlugins();

    bool isInterestedInFileDrag(const juce::StringArray& files) override;
    void filesDropped(const juce::StringArray& files, int x, int y) override;

    void buttonClicked(juce::Button* button) override;
    void comboBoxChanged(juce::ComboBox* box) override;
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;
    void pathListChanged(const juce::String& paths) override;

    void scanStarted() override;
    void plugInDiscovered(const std::string& descriptiveName) override;
    void scanCompleted(const std::vector<std::string>& failedNames) override;
    void scanAbandoned(const std::string& reason) override;
    void handleCommandMessage(int commandId) override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    juce::TableListBox& getTable() noexcept { return m_table; }
    juce::TextButton& getRescanAllButton() noexcept { return m_rescanAllButton; }
    juce::TextButton& getScanButton() noexcept { return m_scanButton; }
    juce::TextButton& getFoldersButton() noexcept { return m_foldersButton; }
    juce::TextButton& getCloseButton() noexcept { return m_closeButton; }
    juce::Label& getStatusLabel() noexcept { return m_statusLabel; }
    juce::Label& getSortingLabel() noexcept { return m_sortingLabel; }
    juce::ComboBox& getSortingBox() noexcept { return m_sortingBox; }
    PathListEditor* getFolderEditor() const noexcept { return m_folderEditor.get(); }

    // The index of the VST3 format in the manager, -1 without one.
    int getVst3FormatIndex() const;

private:
    void startScan(bool rescanAll);
    // Copies the known list's types and blacklist for the table.
    void refreshRows();
    juce::String blacklistDisplayName(const juce::String& entry) const;

    juce::AudioPluginFormatManager& m_formatManager;
    juce::KnownPluginList& m_knownList;
    juce::TableListBox m_table;
    juce::TextButton m_rescanAllButton, m_scanButton, m_foldersButton, m_closeButton;
    juce::Label m_statusLabel, m_sortingLabel;
    juce::ComboBox m_sortingBox;
    juce::PropertiesFile* m_settingsFile;
    PropertyContainer* m_editingSettings;
    std::unique_ptr<PlugInScanner> m_scanner;
    std::unique_ptr<PathListEditor> m_folderEditor;
    InfoBox m_infoBox;
    // What the table shows, as of the last change of the known list.
    juce::Array<juce::PluginDescription> m_types;
    juce::StringArray m_blacklist;
};
} // namespace velk::audio
