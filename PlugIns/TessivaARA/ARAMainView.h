#pragma once

// The host edition's window content: the clip view of the audio modification
// the host selected, under a menu bar and a command toolbar. It plays through
// the host's transport, follows the host's play-head and selection, keeps the
// clip view's state in the modification, previews effects through the host
// and tells the host when the clip or the document data changed.

#include "Applications/Tessiva/documentview/BaseDocumentView.h"
#include "PlugIns/TessivaARA/ARAInterfaces.h"
#include "PlugIns/TessivaARA/TessivaARAAudioModification.h"
#include "engine/ui/ApplyProcessorComponent.h"
#include "waveeditor/ARAPlaybackControl.h"
#include "waveeditor/ClipEditor.h"
#include "workspace/AutoMenuModel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace velk
{
class ClipDocumentView;
class CommandToolbar;
class DockableChainEditor;
} // namespace velk

namespace velk::ara
{
// Where the host's play-head is, for the main views (message thread).
class PlayheadPositionChangedMessage : public juce::Message
{
public:
    PlayheadPositionChangedMessage(long long position, bool isPlaying, double sampleRate)
        : position(position), isPlaying(isPlaying), sampleRate(sampleRate)
    {
    }
    const long long position; // host frames
    const bool isPlaying;
    const double sampleRate; // of the frames; 0 when unknown

};

class ARAMainView : public juce::Component,
                    public AutoMenuModel,
                    public juce::ApplicationCommandTarget,
                    public juce::MessageListener,
                    public juce::ComponentListener,
                    public ClipEditor::Listener,
                    public EditorViewListener,
                    public DocumentListener,
                    public RegionSequenceListener,
                    public PlaybackRegionListener,
                    public audio::ApplyProcessorComponent::TargetListener,
                    public ARAPlaybackControl,
                    public BaseDocumentView::Listener
{
public:
    static constexpr int insertFileCommand = 0x10004;
    static constexpr int preferencesCommand = 0x1003C;
    static constexpr int showHelpCommand = 0x10091;
    static constexpr int aboutCommand = 0x10092;
    // Samples changed; notes, timing, tuning and harmonies did not.
    static constexpr uint32_t samplesChangedScope = scope::signalChanged;

    explicit ARAMainView(EditorView* editorView);
    ~ARAMainView() override;

    void resized() override;

    // Menu model and commands.
    bool createDynamicItems(AbstractMenuItem* item, const juce::String& name) override;
    juce::ApplicationCommandTarget* getNextCommandTarget() override;
    void getAllCommands(juce::Array<juce::CommandID>& ids) override;
    void getCommandInfo(juce::CommandID id, juce::ApplicationCommandInfo& info) override;
    bool perform(const InvocationInfo& info) override;
    // The document view's command states, and the toolbar's items from it.
    void updateCommandbar();

    // The host's play-head (PlayheadPositionChangedMessage).
    void handleMessage(const juce::Message& message) override;

    // Document view and clip editor reports.
    void onContentChanged(BaseDocumentView* view) override;
    using ClipEditor::Listener::contentChanged;
    void cursorPositionChanged(ClipEditor* editor) override;
    void viewChanged(ClipEditor* editor) override;
    void selectionChanged(ClipEditor* editor, const Selection& previous, const Selection& current) override;
    void viewModeChanged(ClipEditor* editor) override;
    void toolChanged(ClipEditor* editor, ClipEditor::ToolType tool) override;
    void contentChanged(ClipEditor* editor) override;

    // The effect window.
    void applyProcessor(juce::Component* component, std::shared_ptr<audio::BaseAudioProcessor> processor) override;
    void previewProcessor(juce::Component* component, std::shared_ptr<audio::BaseAudioProcessor> processor,
                          bool bypass) override;
    void stopPreviewProcessor(juce::Component* component, std::shared_ptr<audio::BaseAudioProcessor> processor,
                              bool leaving) override;
    void componentClosed(juce::Component* component, std::shared_ptr<audio::BaseAudioProcessor> processor) override;
    void bypassModeChanged(juce::Component* component, std::shared_ptr<audio::BaseAudioProcessor> processor,
                           bool bypass) override;
    void componentVisibilityChanged(juce::Component& component) override;

    // Playback through the host.
    void startARAPlayback(ClipDocumentView* view) override;
    void stopARAPlayback(ClipDocumentView* view) override;
    bool isPlaying(ClipDocumentView* view) override;
    // A click on the time ruler set the cursor there.
    void onCursorSet(long long position);

    // The host's model.
    void onNewSelection(const ViewSelection& selection) override;
    void didAddRegionSequenceToDocument(Document* document, RegionSequence* sequence) override;
    void willRemoveRegionSequenceFromDocument(Document* document, RegionSequence* sequence) override;
    void didAddPlaybackRegionToRegionSequence(RegionSequence* sequence, PlaybackRegion* region) override;
    void willRemovePlaybackRegionFromRegionSequence(RegionSequence* sequence, PlaybackRegion* region) override;
    void didUpdatePlaybackRegionContent(PlaybackRegion*, uint32_t) override {}
    void didUpdatePlaybackRegionProperties(PlaybackRegion* region) override;

    // The clip to show for a selection: the first effective region's
    // modification's clip (its timing refreshed), or a new empty clip.
    std::shared_ptr<audio::AudioClip> getSelectedClip(const ViewSelection& selection);
    // The modification that owns the clip, found through a region of the
    // document; null when none.
    TessivaARAAudioModification* findAudioModification(const std::shared_ptr<audio::AudioClip>& clip) const;
    // The clip's timing properties from the region: its modification, the
    // offset from host frames to clip frames and the region's clip range.
    static void refreshPlaybackRegion(PlaybackRegion& region);

    // The effect window the application opened over this view.
    void closeApplyWindow();
    void takeApplyWindow(std::unique_ptr<audio::ApplyProcessorComponent> window);
    audio::ApplyProcessorComponent* getApplyWindow() const noexcept { return applyWindow.get(); }

    ClipDocumentView& getDocumentView() const noexcept { return *documentView; }
    DockableChainEditor& getChainEditor() const noexcept { return *chainEditor; }
    juce::MenuBarComponent& getMenuBar() const noexcept { return *menuBar; }
    CommandToolbar& getToolbar() const noexcept { return *toolbar; }
    bool isHostPlaying() const noexcept { return playing; }

    // The logo at the toolbar's end: 272 by 28 units.
    static std::unique_ptr<juce::Drawable> createLogo();

private:
    HostPlaybackController* hostPlayback() const;
    long long timelineOffset() const;
    void emptyPreviewChain();
    void storeVerticalRange(TessivaARAAudioModification& modification, ClipEditor& editor);
    void listenToDocument(bool listen);

    EditorView* editorView = nullptr;
    Document* document = nullptr;
    std::unique_ptr<juce::MenuBarComponent> menuBar;
    std::unique_ptr<CommandToolbar> toolbar;
    std::unique_ptr<ClipDocumentView> documentView;
    std::unique_ptr<DockableChainEditor> chainEditor;
    std::unique_ptr<audio::ApplyProcessorComponent> applyWindow;
    bool playing = false;
    juce::KeyListener* keyMappings = nullptr;
};
} // namespace velk::ara
