#pragma once

// The document tab of one audio clip: the interactive clip editor with its
// time ruler, overview, zoom bars, per-channel axes and buttons, the details
// panels and the task progress bar. It shares the clip with the editor and
// the clip's tasks, plays it through the application's audio I/O object and
// answers the main window's document questions (close, save, modified).
//
// Message thread only.

#include "Applications/Tessiva/documentview/BaseDocumentView.h"
#include "document/AudioClip.h"
#include "engine/AudioIO.h"
#include "engine/ProcessorFactory.h"
#include "engine/ui/ApplyProcessorComponent.h"
#include "formats/MediaFileFormatManager.h"
#include "overlays/ClipDetailsPanel.h"
#include "overlays/SpectralDetailsPanel.h"
#include "recording/RecorderComponent.h"
#include "ui/graphs/Axis.h"
#include "ui/properties/TabbedPropertyEditor.h"
#include "ui/widgets/IconButton.h"
#include "ui/widgets/OverviewScrollBar.h"
#include "ui/widgets/ProgressStatusBar.h"
#include "ui/widgets/TimeRuler.h"
#include "ui/widgets/ZoomScrollBar.h"
#include "waveeditor/ARAPlaybackControl.h"
#include "waveeditor/ClipEditor.h"
#include "waveeditor/ClipFiles.h"
#include "waveeditor/ClipViewCommands.h"
#include "workspace/base/ToolbarItem.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <set>

namespace velk
{
class DockableChainEditor;
class BaseApplication;
class StatisticsViewer;
class FilePropertiesSession;

class ClipDocumentView : public BaseDocumentView,
                         public ClipEditor::Listener,
                         public juce::ApplicationCommandTarget,
                         public ZoomScrollBar::Listener,
                         public audio::ApplyProcessorComponent::TargetListener,
                         public ProgressStatusBar::Listener,
                         public juce::Button::Listener,
                         public audio::AudioIO::Listener,
                         public ToolbarDropDownListener,
                         public TabbedPropertyEditor::Listener,
                         public juce::DragAndDropTarget,
                         public juce::ChangeListener,
                         public AsyncNotifications
{
public:
    // A null clip leaves the editor empty. With a control (not owned) the
    // play and stop commands go to it instead of the audio engine.
    ClipDocumentView(const juce::String& name, std::shared_ptr<audio::AudioClip> clip,
                     ARAPlaybackControl* control = nullptr);
    ~ClipDocumentView() override;

    // juce::Component
    void mouseDown(const juce::MouseEvent& e) override;
    void visibilityChanged() override;
    void paint(juce::Graphics& g) override;
    void focusGained(FocusChangeType cause) override;
    void resized() override;

    // BaseDocumentView
    AbstractMenuItem* createMenu() override;
    bool queryClose() override;
    juce::File getSourceFile() override { return sourceFile; }
    bool isContentModified() override;
    void updateCommandStatus() override;
    bool saveToDefault() override;
    bool createDynamicItems(AbstractMenuItem* holder, const juce::String& dynamicName) override;
    std::vector<ToolbarItem> getToolbarItems() override;

    // Own listeners' slots.
    void scrollViewChanged(ZoomScrollBar* bar, juce::Range<double> newRange) override;
    void showToolbarDropdown(juce::Button* button, int commandId) override;
    using ClipEditor::Listener::contentChanged;
    using ClipEditor::Listener::taskCompleted;
    using ClipEditor::Listener::taskFailed;
    using ClipEditor::Listener::taskStarted;
    using ClipEditor::Listener::taskStatusUpdate;
    void contentChanged(ClipEditor* editor) override;
    void selectionChanged(ClipEditor* editor, const Selection& previous, const Selection& current) override;
    void viewChanged(ClipEditor* editor) override;
    void viewModeChanged(ClipEditor* editor) override;
    void toolChanged(ClipEditor* editor, ClipEditor::ToolType tool) override;
    void taskStarted(ClipEditor* editor, const std::shared_ptr<BaseTask>& task, const std::string& name) override;
    void taskCompleted(ClipEditor* editor, const std::shared_ptr<BaseTask>& task) override;
    void taskFailed(ClipEditor* editor, const std::shared_ptr<BaseTask>& task, const std::string& message) override;
    void taskStatusUpdate(ClipEditor* editor, const std::shared_ptr<BaseTask>& task, const std::string& text,
                          float percent) override;
    void showContextMenu(ClipEditor* editor, juce::Point<int> screenPosition) override;
    void cursorPositionChanged(ClipEditor* editor) override;
    void cancelButtonClicked(ProgressStatusBar* bar) override;
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;
    // The main window's own commands (open, quit, panels) follow the view's.
    juce::ApplicationCommandTarget* getNextCommandTarget() override;
    void getAllCommands(juce::Array<juce::CommandID>& commands) override;
    void getCommandInfo(juce::CommandID commandID, juce::ApplicationCommandInfo& result) override;
    bool perform(const InvocationInfo& info) override;
    void sourceConnectionChanged(std::shared_ptr<audio::BaseAudioReader> source) override;
    void playbackStateChanged(std::shared_ptr<audio::BaseAudioReader> source, audio::PlaybackState state) override;
    void applyProcessor(juce::Component* panel, std::shared_ptr<audio::BaseAudioProcessor> processor) override;
    void previewProcessor(juce::Component* panel, std::shared_ptr<audio::BaseAudioProcessor> processor,
                          bool bypass) override;
    void stopPreviewProcessor(juce::Component* panel, std::shared_ptr<audio::BaseAudioProcessor> processor,
                              bool leaving) override;
    void bypassModeChanged(juce::Component* panel, std::shared_ptr<audio::BaseAudioProcessor> processor,
                           bool bypass) override;
    void componentClosed(juce::Component* panel, std::shared_ptr<audio::BaseAudioProcessor> processor) override;
    void buttonClicked(juce::Button* button) override;
    bool isInterestedInDragSource(const SourceDetails& details) override;
    void itemDragEnter(const SourceDetails& details) override;
    void itemDragMove(const SourceDetails& details) override;
    void itemDragExit(const SourceDetails& details) override;
    void itemDropped(const SourceDetails& details) override;
    void propertyEditorApply(TabbedPropertyEditor* editor) override;

    // Time format, playback scrolling and zoom about the mouse from the
    // settings and the clip's properties.
    void updateSettings();
    void updateLayout();
    void updateVerticalScrollbar();

    // Plays the whole clip from its start, or in the editor's playback mode;
    // filtering follows a time-frequency selection. A refusal is reported.
    void startPlayback(bool fromStart, bool filtering);
    // False when the processor refuses the clip's format.
    bool setProcessorHostInfo(std::shared_ptr<audio::BaseAudioProcessor> processor);
    void showApplyWindow(const juce::String& pluginIdentifier);
    void showApplyWindow(std::shared_ptr<audio::BaseAudioProcessor> processor, bool loadLastSettings);
    // A processor from elsewhere (a state file) on the selection and clip.
    bool showApplyWindowFor(std::shared_ptr<audio::BaseAudioProcessor> processor) override
    {
        showApplyWindow(std::move(processor), false);
        return true;
    }
    void showRecordingWindow();
    recording::RecorderComponent* getRecorder() const noexcept { return recorder.get(); }
    void selectAllIfEmptySelection();

    // Gives an empty clip a sample rate and channels, asking the user; true
    // when the clip has a format afterwards.
    bool ensureFormatDefined();
    // The editing dialogs: automatic crop (0x100B8) or silence removal
    // (0x100B7), track splitting, inserting silence at the cursor and
    // converting the sample format. Each runs a modal settings dialog.
    void showAutoEditWindow(int commandId);
    void showTrackSplitWindow();
    void insertSilence();
    void convertSampleFormat();
    // The non-modal "Edit File Properties" dialog over the clip's metadata,
    // replacing the previous one, and its modal timer dialog.
    void showFilePropertiesDialog();
    void showCartTimerSettings();
    TabbedPropertyEditor* getFilePropertiesDialog() const noexcept { return filePropertiesDialog.get(); }

    // Opens the file into this view: a new view reads it as its clip, with
    // insert set its audio goes in at the cursor. False when it failed (the
    // failure has been reported).
    bool loadFile(const juce::File& file, bool insert);
    // Encodes the range of the clip into the file (the format from its
    // extension when none is given); true when the export started.
    bool saveFile(const juce::File& file, bool markSaved, types::Range<long long> range,
                  std::shared_ptr<files::BaseMediaFileFormat> format, bool showWarnings,
                  const std::set<AnchorType>& anchorKinds);
    bool saveFileAs();
    ClipFiles& getFiles() noexcept { return *files; }
    // Null without an application (its command table).
    ClipViewCommands* getCommands() noexcept { return commands.get(); }

    // The statistics window of a finished statistics task, replacing the
    // previous one.
    void showStatistics(std::shared_ptr<BaseTask> task);

    // Effects, analyses and statistics opened from the view's commands.
    // The last settings of an effect (".last": a plug-in's saved state or a
    // built-in effect's preset XML) and its panel's settings (".uilast") in
    // the last-settings folder, each written beside its file and renamed
    // over it; the file written, or none.
    static juce::File writeLastSettings(audio::BaseAudioProcessor& processor);
    static juce::File writePanelSettings(juce::Component* panel, audio::BaseAudioProcessor& processor);
    void showProcessingChain();
    // The main window's processing chain, copied: rendered over the
    // selection's time range (the whole clip without one) into a file chosen
    // in the save panel, even while the panel has it switched off; or
    // applied to a non-empty selection as one undo step, after which the
    // panel's chain is switched off so that playback does not process the
    // result again.
    void renderChainToFile();
    void applyChain();
    // 0 spectrogram, 1 wavelet, 2 spectrum, 3 spectral histogram, of the
    // editor's selection, in a floating window.
    void showAnalysisWindow(int analysisType);
    void startStatistics();
    // Learns a noise profile from the selection (mode 0: noise only; mode 1:
    // estimated from mixed audio) and then opens the noise reduction with it.
    void startNoiseAnalysis(int mode);
    // "Add Captions Automatically...": asks for the language (kept as
    // "LastLanguageCode") and transcribes the selection, or the whole clip,
    // into captions.
    void transcribe();
    StatisticsViewer* getStatisticsViewer() const noexcept { return statisticsViewer.get(); }
    const juce::String& getLastAnalysisTitle() const noexcept { return lastAnalysisTitle; }

    void setSourceFile(const juce::File& file) { sourceFile = file; }
    // Shows another clip (the host edition's selection changed): the editor
    // and the view's files take it; null stands for an empty clip.
    void setClip(std::shared_ptr<audio::AudioClip> newClip);
    ClipEditor& getEditor() noexcept { return *editor; }
    const std::shared_ptr<audio::AudioClip>& getClip() const noexcept { return clip; }
    audio::AudioIO* getAudioIO() const noexcept { return audioIO; }
    TimeRuler& getRuler() noexcept { return *ruler; }
    ZoomScrollBar& getVerticalZoomBar() noexcept { return *verticalZoomBar; }
    ZoomScrollBar& getHorizontalZoomBar() noexcept { return *horizontalZoomBar; }
    OverviewScrollBar& getOverviewBar() noexcept { return *overviewBar; }
    IconButton& getViewSettingsButton() noexcept { return *viewSettingsButton; }
    juce::Label& getUnitLabel() noexcept { return *unitLabel; }
    ProgressStatusBar& getProgressBar() noexcept { return *progressBar; }
    ClipDetailsPanel* getClipDetailsPanel() const noexcept { return clipDetails.get(); }
    SpectralDetailsPanel* getSpectralDetailsPanel() const noexcept { return spectralDetails.get(); }
    const juce::OwnedArray<Axis>& getChannelAxes() const noexcept { return channelAxes; }
    const juce::OwnedArray<juce::DrawableButton>& getChannelButtons() const noexcept { return channelButtons; }
    const juce::OwnedArray<juce::DrawableButton>& getSideButtons() const noexcept { return sideButtons; }

    // The picture of a channel button: a plan view of the layout with the
    // channel highlighted, a side view of a raised speaker, or a sine for
    // the low-frequency channel.
    static std::unique_ptr<juce::Drawable> createChannelIcon(const audio::AudioFormat& format, int channel);
    static constexpr juce::uint32 highlightColour = 0xffeeac18;

    // The running application, null without one (tests).
    static BaseApplication* application();

    // Ends every asynchronous close of a failed import, for tests that run
    // without a container.
    std::function<void()> onCloseRequested;

    // Menus, toolbar and pop-ups. Inside a host the menus and the toolbar
    // leave out what the host does itself (files, panels, layouts, most of
    // playback).
    void setHostedInPlugIn(bool hosted) noexcept { araHosted = hosted; }
    // Shows one of the view's pop-up menus and returns the chosen id, 0 when
    // it was dismissed; tests replace it to read a menu and choose from it.
    using PopupRunner = std::function<int(juce::PopupMenu& menu, const juce::PopupMenu::Options& options)>;
    static PopupRunner popupRunner;
    static int runPopup(juce::PopupMenu& menu, const juce::PopupMenu::Options& options);

protected:
    void becameCurrent() override;

private:
    class FilesHost;
    class CommandsHost;

    void updateHorizontalZoomBar();
    // A copy of the chain panel's chain by the view's factory; null after a
    // reported failure.
    std::shared_ptr<audio::BaseAudioProcessor> copyChain(DockableChainEditor& panel);
    void restorePanelsAfterTask();
    void rebuildChannelButtons();
    bool dropLiesInEditor(juce::Point<int> position) const;
    // Shows play released in this view's apply windows whose preview the
    // engine no longer plays.
    void releasePreviewButtons();

    bool araHosted = false;
    ARAPlaybackControl* araControl = nullptr;
    audio::AudioIO* audioIO = nullptr;
    // The last preview this view started: its processor and the reader playing it.
    std::weak_ptr<audio::BaseAudioProcessor> previewedProcessor;
    std::weak_ptr<audio::BaseAudioReader> previewReader;
    juce::File sourceFile;
    long long savedCursorPosition = 0;
    juce::Point<int> lastDragPosition;
    juce::Array<juce::PluginDescription> knownPluginTypes;
    std::unique_ptr<audio::ProcessorFactory> processorFactory;
    juce::OwnedArray<Axis> channelAxes;
    std::unique_ptr<ClipEditor> editor;
    std::unique_ptr<TimeRuler> ruler;
    std::unique_ptr<ZoomScrollBar> verticalZoomBar;
    std::unique_ptr<OverviewScrollBar> overviewBar;
    std::unique_ptr<ZoomScrollBar> horizontalZoomBar;
    std::unique_ptr<IconButton> viewSettingsButton;
    std::unique_ptr<juce::Label> unitLabel;
    std::unique_ptr<DetailsPanelEditorAdapter<ClipEditor>> panelEditor;
    std::unique_ptr<ClipDetailsPanel> clipDetails;
    std::unique_ptr<SpectralDetailsPanel> spectralDetails;
    std::unique_ptr<ProgressStatusBar> progressBar;
    juce::OwnedArray<juce::DrawableButton> channelButtons;
    juce::OwnedArray<juce::DrawableButton> sideButtons;
    std::unique_ptr<StatisticsViewer> statisticsViewer;
    // The recording console, when there is an engine.
    std::unique_ptr<recording::RecorderComponent> recorder;
    void updateRecorderPosition();
    juce::String lastAnalysisTitle;
    // The values the properties dialog edits until they are applied; it
    // outlives the dialog's pages, which are bound to it.
    std::unique_ptr<FilePropertiesSession> filePropertiesSession;
    std::unique_ptr<TabbedPropertyEditor> filePropertiesDialog;
    std::shared_ptr<audio::AudioClip> clip;
    std::unique_ptr<FilesHost> filesHost;
    std::unique_ptr<ClipFiles> files;
    std::unique_ptr<CommandsHost> commandsHost;
    std::unique_ptr<ClipViewCommands> commands;
};
} // namespace velk
