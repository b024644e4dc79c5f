#pragma once

// Everything inside the main window below the toolbar: the dock with the
// document tabs and the panels. It is the top command target, opens files
// dropped on it or chosen in the browser, binds the panels to the active
// document, and keeps the arrangement and the meters' settings between runs.

#include "Applications/Tessiva/AudioTransferService.h"
#include "Applications/Tessiva/ShellParts.h"
#include "engine/ui/ProcessingChainPanel.h"
#include "workspace/CommandToolbar.h"
#include "workspace/ComponentDock.h"
#include "workspace/DocumentTabPane.h"
#include "workspace/MediaFileBrowser.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>
#include <set>
#include <vector>

namespace velk
{
class AbstractMenuItem;
class CorrelationMeter;
class LevelMeter;
class LoudnessMeter;
class SpectrumAnalyzer;
class TimeDisplay;

class MainWindowContent : public juce::ApplicationCommandTarget,
                          public ComponentDock,
                          public juce::FileDragAndDropTarget,
                          public MediaFileBrowser::Listener,
                          public juce::ChangeBroadcaster,
                          public BaseDocumentView::Listener,
                          public CommandToolbar::DropDownListener,
                          public juce::ComponentListener,
                          public AudioTransferService
{
public:
    // Needs the running application (getApp) after its start-up.
    explicit MainWindowContent(const juce::String& commandLine);
    ~MainWindowContent() override;

    juce::ApplicationCommandTarget* getNextCommandTarget() override;
    void getAllCommands(juce::Array<juce::CommandID>& ids) override;
    void getCommandInfo(juce::CommandID id, juce::ApplicationCommandInfo& info) override;
    bool perform(const InvocationInfo& info) override;

    void paint(juce::Graphics& g) override;
    void showToolbarDropdown(juce::Button* button, int commandId) override;
    void onContentChanged(BaseDocumentView* view) override;
    bool queryTabClose(TabPane* pane, juce::Component* component) override;
    void tabClosed(TabPane* pane, juce::Component* component) override;
    void selectedTabChanged(TabPane* pane, juce::Component* component) override;
    void fileDropped(const juce::File& file) override;
    void fileSelected(const juce::File& file) override;
    bool isInterestedInFileDrag(const juce::StringArray& files) override;
    void filesDropped(const juce::StringArray& files, int x, int y) override;
    void componentVisibilityChanged(juce::Component& component) override;

    // Any thread: each posts one job to the message thread.
    void audioClipTransferred(std::shared_ptr<audio::AudioClip> clip, const juce::String& hostName) override;
    void audioClipReturned(std::shared_ptr<audio::AudioClip> clip) override;
    void closeTransferredAudioClip(std::shared_ptr<audio::AudioClip> clip) override;
    void createEditorFromClip(std::shared_ptr<audio::AudioClip> clip, const juce::String& name);

    // The one way a file enters the editor, chosen by its extension.
    void loadFile(const juce::File& file);
    // Opens every file the command line names: options (a leading "-") are
    // skipped, "~" is the home folder, relative names are taken in the
    // working folder (the process's own, or that of the launch that handed
    // its command line over).
    void parseCommandLine(const juce::String& commandLine);
    void parseCommandLine(const juce::String& commandLine, const juce::File& workingDirectory);
    // The tokens of a command line, as parseCommandLine splits them.
    static juce::StringArray tokenizeCommandLine(const juce::String& commandLine);
    bool createDynamicItems(AbstractMenuItem* holder, const juce::String& dynamicName);
    void updateContentPanes();

    // Opens an apply window for the processor: with its last settings when
    // asked, always with its panel's last state. The window is kept until it
    // is hidden.
    void showApplyWindow(std::shared_ptr<audio::BaseAudioProcessor> processor, bool loadLastSettings);
    const std::vector<std::unique_ptr<juce::Component>>& getApplyWindows() const { return applyWindows; }
    // A floating window that goes with the content at the latest, since what
    // it shows uses what the application owns.
    void closeWithContent(juce::Component* window);

    DocumentTabPane& getDocumentTabPane() { return *documentTabPane; }
    BaseDocumentView* getActiveView() const { return activeView; }
    // A new view as the first, selected tab.
    void addDocument(BaseDocumentView* view);

    std::unique_ptr<CorrelationMeter> correlationMeter;
    std::unique_ptr<LevelMeter> levelMeter;
    std::unique_ptr<SpectrumAnalyzer> spectrumAnalyzer;
    std::unique_ptr<LoudnessMeter> loudnessMeter;
    std::unique_ptr<TimeDisplay> timeDisplay;
    std::unique_ptr<DockableChainEditor> chainPanel;
    // What the chain held once the start had loaded it: the end writes
    // "Last.chain" only when a chain was loaded or the chain changed since.
    std::string chainAtStart;
    bool chainLoadedAtStart = false;
    std::unique_ptr<MediaFileBrowser> fileBrowser;
    std::unique_ptr<DockableComponent> labelList;
    std::unique_ptr<DockableComponent> regionList;
    std::unique_ptr<DockableComponent> captionEditor;
    std::unique_ptr<DockableComponent> editHistory;
    std::unique_ptr<DocumentTabPane> documentTabPane;

private:
    void buildDefaultLayout();
    void toggle(DockableComponent* panel, const juce::String& neighbour = {},
                DockPosition position = DockPosition::floating);
    void loadWorkspaceFile(const juce::File& file);
    void loadCdProject(const juce::File& file);
    void loadProcessorState(const juce::File& file);
    // Runs a part that may not be built yet; reports it when it is not.
    template <typename Function>
    void usePart(Function&& function);
    void createRecording();

    std::vector<std::unique_ptr<juce::Component>> applyWindows;
    std::vector<juce::Component::SafePointer<juce::Component>> windowsClosedWithContent;
    BaseDocumentView* activeView = nullptr; // not owned
    int recordingNumber = 0;
    int sessionNumber = 0;
    int cdProjectNumber = 0;
    // Workspace files being opened, against files that list each other.
    std::set<juce::String> workspacesOpening;
    juce::KeyListener* keyMappings = nullptr; // not owned
};
} // namespace velk
