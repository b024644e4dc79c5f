#pragma once

// The document view of an audio CD project: the track table, the media
// catalog number and a fill meter of a 74-minute disc, with import, cut,
// copy and paste through the application's clipboard, removal, undo and
// redo, playback of the selected track, saving to a project file and the
// burn and erase panels. Message thread only.

#include "Applications/Tessiva/ShellParts.h"
#include "Applications/Tessiva/documentview/BaseDocumentView.h"
#include "engine/AudioIO.h"
#include "recording/AudioCdTrackTable.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace velk
{
class CdLayoutDocumentView : public BaseDocumentView,
                             public juce::ApplicationCommandTarget,
                             public ToolbarDropDownListener,
                             public juce::TextEditor::Listener,
                             public editing::AudioCdLayout::Listener,
                             public juce::DragAndDropTarget,
                             public editing::AudioCdTrackTable::Listener,
                             public audio::AudioIO::Listener
{
public:
    // The disc the fill meter measures: 74 minutes.
    static constexpr double discSeconds = 74.0 * 60.0;

    // Plays on `engine`, or on the application's engine when none is given.
    CdLayoutDocumentView(const juce::String& name, files::MediaFileFormatManager* formats,
                         audio::AudioIO* engine = nullptr);
    ~CdLayoutDocumentView() override;

    // One track per file at the index and on (at the end for a negative
    // index), as one change "Import audio file(s)". Files that fail are
    // reported together; false when none loaded.
    bool importAudioFiles(const juce::Array<juce::File>& files, int index);

    // The selected rows to the application's clipboard (the track objects,
    // shared), for this tab and the others.
    void copySelection();
    // Copy, then the selected rows removed by position: one change "Cut".
    void cutSelection();
    // The clipboard's tracks before the first selected row, else at the start.
    void paste();
    void removeSelection();
    bool undo();
    bool redo();

    // Play: with the engine stopped, the selected track from its first
    // sample to its end, once; true when it started. While anything plays
    // or is paused (another tab's audio too) it stops and disconnects
    // instead, and starts nothing.
    bool togglePlayback();
    // Stops and disconnects whatever the engine plays.
    void stopPlayback();
    // The engine the view plays on (null without one).
    audio::AudioIO* getEngine() const;
    static bool clipboardHasTracks();

    // Writes the project durably; only a written file marks it saved, renames
    // nothing and sets sourceFile. A failure is reported with the reason.
    bool saveFile(const juce::File& file);
    // Asks for a ".cdp" file; false when cancelled or the write failed.
    bool saveFileAs();
    bool saveToDefault() override;
    juce::File getSourceFile() override { return sourceFile; }
    bool isContentModified() override;

    // The burn and erase panels in floating windows over the view.
    juce::Component* openBurnPanel();
    juce::Component* openErasePanel();

    // Asks for an audio file and imports it at the end.
    void importWithPanel();

    // The commands of the tab; the others go on to the main window.
    enum CommandIds
    {
        importAudioFile = 0x10005,
        save = 0x10008,
        saveAs = 0x10009,
        undoCommand = 0x10011,
        redoCommand = 0x10012,
        cut = 0x10013,
        copy = 0x10014,
        pasteCommand = 0x10015,
        removeTracks = 0x100a0,
        burnCd = 0x100a1,
        eraseCd = 0x100a2,
        play = 0x10062,
        stop = 0x10066
    };
    // The tab's menu bar and its nineteen toolbar items; Undo's and Redo's
    // drop-downs list the project's history.
    AbstractMenuItem* createMenu() override;
    std::vector<ToolbarItem> getToolbarItems() override;
    void showToolbarDropdown(juce::Button* button, int commandId) override;

    juce::ApplicationCommandTarget* getNextCommandTarget() override;
    void getAllCommands(juce::Array<juce::CommandID>& list) override;
    void getCommandInfo(juce::CommandID commandID, juce::ApplicationCommandInfo& result) override;
    bool perform(const InvocationInfo& info) override;
    void updateCommandStatus() override;

    void paint(juce::Graphics& g) override;
    void focusGained(FocusChangeType cause) override;
    void visibilityChanged() override;
    void resized() override;
    void textEditorTextChanged(juce::TextEditor& editor) override;
    void contentChanged(editing::AudioCdLayout* layout) override;
    void selectionChanged(editing::AudioCdTrackTable* table) override;
    void playbackStateChanged(std::shared_ptr<audio::BaseAudioReader> source, audio::PlaybackState state) override;

    // Drops of file lists (the media browser's drags): over the table the
    // row nearest the pointer is selected and the files are imported before
    // it; elsewhere, or when the drag leaves, the selection returns.
    bool isInterestedInDragSource(const SourceDetails& details) override;
    void itemDragEnter(const SourceDetails& details) override;
    void itemDragMove(const SourceDetails& details) override;
    void itemDragExit(const SourceDetails& details) override;
    void itemDropped(const SourceDetails& details) override;

    // The loader's side of a project file.
    class Loader : public CdProjectTarget
    {
    public:
        explicit Loader(std::unique_ptr<CdLayoutDocumentView> view) : owned(std::move(view)) {}
        BaseDocumentView* getView() override { return owned.release(); }
        void beginLoading() override;
        bool addTrack(const juce::File& audio, double pauseSeconds, const juce::String& isrc,
                      juce::String& error) override;
        void endLoading(const juce::File& projectFile) override;

    private:
        std::unique_ptr<CdLayoutDocumentView> owned;
    };

    juce::File sourceFile;
    // The first selected row when a drag came in (-1 for none).
    int rowBeforeDrag = -1;
    editing::AudioCdTrackTable trackTable;
    std::shared_ptr<editing::AudioCdLayout> project;
    juce::Label mcnLabel, fillMeterLabel;
    juce::TextEditor mcnEditor;
    double fillFraction = 0.0;
    juce::ProgressBar fillMeter{fillFraction};
    files::MediaFileFormatManager* formats;

private:
    std::shared_ptr<editing::AudioCdTrack> loadTrack(const juce::File& file, juce::String& error) const;
    std::vector<int> selectedRows() const;
    // The drop's row for a point of the view; -1 outside the table.
    int dropRowAt(juce::Point<int> position);
    void restoreSelectionBeforeDrag();
    void removeRows(const std::vector<int>& rows, const std::string& changeName);

    std::vector<juce::Component::SafePointer<juce::Component>> panels;
    audio::AudioIO* engine;
};

// Fills the shell's CD project parts (new project, opened project file).
void installCdProjectParts(ShellParts& parts, files::MediaFileFormatManager* formats);
struct DocumentParts;
// Fills the CD import dialog's extraction and its play and pause.
void installCdImportParts(DocumentParts& parts);
} // namespace velk
