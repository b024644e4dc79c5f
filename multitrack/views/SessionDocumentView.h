#pragma once

// The document tab of a multitrack session: the master pane above a column
// of track panes, beside the timeline with its overview bar, time ruler and
// zoom bar. The session plays through the application's audio engine.
//
// Message thread only.

#include "Applications/Tessiva/NewDocuments.h"
#include "Applications/Tessiva/documentview/BaseDocumentView.h"
#include "core/BaseTask.h"
#include "multitrack/views/MultitrackEditor.h"
#include "multitrack/views/SessionPanes.h"
#include "workspace/SplitPane.h"
#include "ui/widgets/IconButton.h"
#include "ui/widgets/OverviewScrollBar.h"
#include "ui/widgets/ProgressStatusBar.h"
#include "ui/widgets/TimeRuler.h"
#include "ui/widgets/ZoomScrollBar.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velk
{
class CommandSet;

class SessionDocumentView : public BaseDocumentView,
                            public BaseTask::Listener,
                            public MultitrackEditor::Listener,
                            public ZoomScrollBar::Listener,
                            public juce::ApplicationCommandTarget,
                            public juce::FileDragAndDropTarget,
                            public juce::DragAndDropTarget,
                            public ProgressStatusBar::Listener,
                            public ToolbarDropDownListener,
                            public juce::ChangeListener
{
public:
    // The engine is not owned and may be null (then nothing plays).
    SessionDocumentView(const juce::String& name, std::shared_ptr<editing::Timeline> session,
                        audio::AudioIO* engine);
    ~SessionDocumentView() override;

    // A new session from the settings of the new-session dialog: its format,
    // folder, file name, tempo, meter and resolution, with one track in the
    // first track's colour.
    static std::shared_ptr<editing::Timeline> createSession(const NewSession& settings);

    MultitrackEditor& getEditor() noexcept { return *editor; }
    const std::shared_ptr<editing::Timeline>& getTimeline() const noexcept { return timeline; }
    MasterPane& getMasterPane() noexcept { return *masterPane; }
    TrackPane* getTrackPane(int index);

    // The keys of the view's commands as the command table gives them, and
    // besides: Ctrl+Shift+Z redoes, Backspace deletes the selected clips and
    // S splits at the cursor. Without a command table only the keys of Save,
    // Undo, Redo, the clip edits, playback and the cursor moves work.
    bool keyPressed(const juce::KeyPress& key) override;
    // False with the reason reported when the engine refuses.
    bool togglePlayback();

    // A session file in a view of its own: null when it cannot be opened,
    // which is reported. With checkContent its folder must hold the content
    // folders. A recovered copy (recoveredFrom: the copy's path) opens marked
    // modified, and that copy goes once the session's own copy is written.
    static std::unique_ptr<SessionDocumentView> openSession(const juce::File& file, bool checkContent,
                                                            audio::AudioIO* engine,
                                                            const std::string& recoveredFrom = {});

    // BaseDocumentView: the menu bar and the toolbar.
    AbstractMenuItem* createMenu() override;
    std::vector<ToolbarItem> getToolbarItems() override;
    // Undo and Redo list their history, Play from Cursor Position its ways
    // to play.
    void showToolbarDropdown(juce::Button* button, int commandId) override;
    juce::File getSourceFile() override { return sessionFile; }
    bool isContentModified() override;
    // Saves under the session's file name in its folder.
    bool saveToDefault() override;
    // Saves as the file (with its content folders beside it); a failure is
    // reported with the system's reason and changes nothing.
    bool saveSession(const juce::File& file);
    // The save panel, then saveSession.
    void saveSessionAs();

    // The clip's audio in a wave-editor tab named by its title ("Transferred
    // clip" without one), lent: sent back, it replaces the clip.
    void editClip(const MultitrackEditor::ClipPtr& clip);
    // The edited audio of a lent clip in place of the clip, as one undo step
    // (sent again, in place of the clip it became); false when the clip is
    // not in this session or cannot be rendered (reported).
    bool takeBackClip(const std::shared_ptr<audio::AudioClip>& edited);
    // The open session view that holds the clip with the id, or null.
    static SessionDocumentView* findViewOfClip(const UUID& id);
    // Tests see the lent clips here instead of a wave-editor tab.
    static std::function<void(std::shared_ptr<audio::AudioClip>, const juce::String&)> editClipHook;

    // The import panel (several files), each file imported in turn at the
    // cursor on the focused track; nothing without a track.
    void openImportDialog();
    bool importMediaFile(const juce::File& file);
    // Files dropped on the view: the cursor goes to the time under the point
    // (truncated) and the track there becomes the current one (limited to
    // the tracks), then each file is imported in turn.
    bool isInterestedInFileDrag(const juce::StringArray& files) override;
    void filesDropped(const juce::StringArray& files, int x, int y) override;
    // Files dragged from the media browser (an array of paths): while the
    // drag moves over a track the cursor follows the time under it (rounded)
    // and that track is the current one; off the tracks both are as they
    // were when the drag came in. A drop on a track imports each file in
    // turn there.
    bool isInterestedInDragSource(const SourceDetails& details) override;
    void itemDragEnter(const SourceDetails& details) override;
    void itemDragMove(const SourceDetails& details) override;
    void itemDragExit(const SourceDetails& details) override;
    void itemDropped(const SourceDetails& details) override;
    // The audio save panel, then the mixdown of [start, end) written by a
    // background task; playback stays off until it ends.
    void exportAudioFile(long long start, long long end);
    // The modal view settings: whether clips show their titles.
    void showViewSettings();
    // The open panel and the stem choice, then one new track per stem.
    void importStems();

    // BaseTask::Listener: from the tasks' threads; posts to the message thread.
    void taskStarted(BaseTask* task, const std::string& text) override;
    void taskStatusUpdate(BaseTask* task, const std::string& text, float percent) override;
    void taskCompleted(BaseTask* task) override;
    void taskFailed(BaseTask* task, const std::string& message) override;

    // The status bar shows while an export runs, with its progress; its
    // cancel button stops the task that runs.
    void cancelButtonClicked(ProgressStatusBar* bar) override;
    ProgressStatusBar& getStatusBar() noexcept { return statusBar; }

    // The command table used without an application (the galleries').
    static CommandSet* standaloneCommands;

    void paint(juce::Graphics& g) override;
    void resized() override;
    // Hidden, the view gives Undo and Redo their table descriptions back.
    void visibilityChanged() override;
    // The view becomes the application's first command target.
    void focusGained(FocusChangeType cause) override;
    // The application's settings changed: updateSettings.
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;

    // MultitrackEditor::Listener
    void viewChanged(MultitrackEditor* e, const BaseViewRange::TimeRange& range) override;
    void contentChanged(MultitrackEditor* e) override;
    void trackDoubleClick(MultitrackEditor* e, int track, long long position) override;
    void clipDoubleClick(MultitrackEditor* e, MultitrackEditor::ClipPtr clip) override;
    void showContextMenu(MultitrackEditor* e, const juce::Point<int>& screenPosition) override;
    void cursorPositionChanged(MultitrackEditor* e) override;
    void scrollViewChanged(ZoomScrollBar* bar, juce::Range<double> newRange) override;

    // The application's Edit commands on the session: Undo and Redo (named
    // after their step, disabled without one), Cut, Copy, Paste, Delete and
    // Select All (every clip of the session); Import Audio File...,
    // Export Audio File..., Export Selection as Audio File...,
    // Import Stems from File..., Save and Save As... work on the session's
    // files. The main window's own commands follow.
    juce::ApplicationCommandTarget* getNextCommandTarget() override;
    void getAllCommands(juce::Array<juce::CommandID>& commands) override;
    void getCommandInfo(juce::CommandID commandID, juce::ApplicationCommandInfo& result) override;
    bool perform(const InvocationInfo& info) override;

    // The track inserted by Ctrl+T: at the focused track, appended without one.
    void insertTrack();

    // The modal duration dialog, then insertSilence at the cursor; the
    // duration given is kept for the next time.
    void showInsertSilenceDialog();
    // Opens a gap of that many seconds at the position on every track, as one
    // undo step: later clips move by it, a clip across it is split. False,
    // with nothing changed, for a duration that is not a finite number above
    // zero or shorter than one sample.
    static bool insertSilence(editing::Timeline& session, long long position, double seconds);
    // The modal session properties (meter and tempo); stored, as a change
    // without an undo step, only when all three are valid.
    void showSessionProperties();
    // Takes meter numerator, meter denominator and tempo from the values;
    // false with nothing changed when the tempo is not a finite number above
    // zero or a meter value is below one. Equal values change nothing.
    static bool applySessionProperties(editing::Timeline& session, const PropertyContainer& values);
    // The ruler's time format from the editing settings and the session's
    // tempo and meter, and the editor's playback options.
    void updateSettings();
    // The settings file value the insert-silence dialog starts with; kept in
    // the process without an application.
    static double lastInsertSilenceDuration();

protected:
    void becameCurrent() override;

private:
    void rebuildPanes();
    void startPlayback(BaseEditor::PlaybackMode mode);
    void pauseOrResume();
    void moveCursorTo(long long position);
    // The samples of one view pixel, at least 1.
    long long cursorStep() const;
    void addAnchorAtCursor(AnchorType type);
    void addRegionMarker();
    void moveToAnchor(SearchMode mode);
    void selectClipsWhere(const std::function<bool(const editing::TimelineClip&)>& test);
    bool clipboardHasClips() const;
    // The command whose default key the key is, among the view's own; 0 for none.
    int commandOfKey(const juce::KeyPress& key);
    void refreshCommands();
    void updateZoomBar();
    void showFailure(const std::string& message, const std::string& reason);
    void finishTask();
    // The editor's point under a drag at a point of this view, and whether
    // that point of the view lies on a track shown in the viewport.
    juce::Point<int> dragPointInEditor(juce::Point<int> local) const;
    bool dragPointOnATrack(juce::Point<int> local) const;
    void restoreDragSavedPosition();
    // The cursor to the time at the editor point's x (rounded half away
    // from zero, else truncated) and the track there, limited to the
    // tracks, made the current one.
    void placeCursorAndTrackAt(juce::Point<int> inEditor, bool rounded);
    // Sizes the track rows' split pane to the tracks (at least the
    // viewport's height), keeping the vertical scroll position.
    void layoutTrackRows();

    std::shared_ptr<editing::Timeline> timeline;
    // The track rows scroll vertically: the panes' column and the editor
    // side by side in a locked split pane inside the viewport.
    juce::Viewport viewport;
    SplitPane splitPane{SplitPane::SplitType::vertical};
    std::unique_ptr<MultitrackEditor> editor;
    OverviewScrollBar overview;
    TimeRuler ruler;
    ZoomScrollBar zoomBar{false};
    IconButton settingsButton{"view settings", {}};
    std::unique_ptr<MasterPane> masterPane;
    std::unique_ptr<TrackPaneContainer> trackPanes;
    juce::Label volumeLabel, panLabel, sendLabel;
    ProgressStatusBar statusBar;
    bool wasModified = false;
    juce::File sessionFile;
    long long dragSavedCursor = 0;
    int dragSavedTrack = 0;
    // Cleared by the destructor; closures posted by task callbacks test it.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

// Fills the shell's session views: the new-session dialog's settings, and a
// session file opened, each in a session tab on the application's engine.
void installSessionViewParts(DocumentParts& parts);
} // namespace velk
