#pragma once

// The editor of one processing chain: a row per member with a grip to drag it
// elsewhere, bypass, solo, insert-before and remove buttons, and a plus button
// below the last row that appends. A click on a row opens the member's panel
// in an apply window; a right click offers loading, saving and clearing the
// chain. Menus are shown asynchronously and their choices are acted on only
// while the editor still exists. Message thread only; the chain is processed
// elsewhere under its own lock.

#include "core/audio/CompositeAudioProcessor.h"
#include "engine/ProcessorFactory.h"
#include "engine/ui/ApplyProcessorComponent.h"
#include "ui/widgets/IconButton.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace velk::audio
{
class ChainEditor : public juce::Component,
                    public juce::ComponentListener,
                    public juce::Button::Listener,
                    public juce::ScrollBar::Listener
{
public:
    enum ColourIds
    {
        backgroundColourId = 0x2001b00,
        outlineColourId = 0x2001b01,
        rowColourId = 0x2001b02,
        textColourId = 0x2001b03,
        highlightColourId = 0x2001b04
    };

    enum ContextMenuIds
    {
        loadChainId = 1,
        saveChainId = 2,
        clearChainId = 3
    };

    // Id ranges of the add menu.
    static constexpr int firstBuiltInId = 4096, lastBuiltInId = 8191;
    static constexpr int firstPlugInId = 8192, lastPlugInId = 12287;

    struct ElementData
    {
        juce::Rectangle<int> bounds;
        std::shared_ptr<BaseAudioProcessor> processor;
        std::unique_ptr<IconButton> bypassButton, soloButton, addButton, removeButton;
    };

    // Shares ownership of the chain.
    ChainEditor(juce::AudioPluginFormatManager* formatManager, juce::KnownPluginList* knownList,
                std::shared_ptr<CompositeAudioProcessor> chain);
    // The chain outlives the editor (the chain effect's own panel).
    ChainEditor(juce::AudioPluginFormatManager* formatManager, juce::KnownPluginList* knownList,
                CompositeAudioProcessor* chain);
    ~ChainEditor() override;

    void updateElements();
    void updateLayout();
    void openProcessorEditor(int row);
    void closeAllEditors();
    void setBypassState(const std::shared_ptr<BaseAudioProcessor>& processor, bool bypassed);
    // Empties the chain (closing every panel first) and rebuilds the rows.
    void clearChain();

    // The add menu; the chosen processor goes to `position`.
    void addProcessor(int position);
    // Builds the add menu (for showing and for tests).
    juce::PopupMenu createAddMenu();
    // Acts on a choice of the add menu at the stored insertion index.
    void handleAddMenuResult(int id);
    // The context menu and what its choice does.
    juce::PopupMenu createContextMenu() const;
    void handleContextMenuResult(int id);

    // Chain files.
    bool load(const juce::File& file);
    bool save(const juce::File& file);
    void showLoadFileChooser();
    void showSaveFileChooser();

    void paint(juce::Graphics& g) override;
    void resized() override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void buttonClicked(juce::Button* button) override;
    void scrollBarMoved(juce::ScrollBar* bar, double newRangeStart) override;
    void componentVisibilityChanged(juce::Component& component) override;

    // Observers for tests and owners.
    CompositeAudioProcessor* getChain() const { return chain; }
    EngineProcessorFactory& getFactory() { return *factory; }
    const std::vector<ElementData>& getElements() const { return elements; }
    juce::ScrollBar& getScrollBar() { return *scrollBar; }
    IconButton& getMainAddButton() { return *mainAddButton; }
    juce::Component* getOpenPanel(int row) const;
    bool isDragging() const { return dragging; }
    int getDropTarget() const { return dropTarget; }
    int getInsertionIndex() const { return insertionIndex; }

    // Where processor panels open above; the editor itself unless set.
    juce::Component* panelAnchor = nullptr;
    // Target of every panel the editor opens (not owned; may stay empty).
    ApplyProcessorComponent::TargetListener* applyWindowListener = nullptr;
    // Called just before the editor changes the chain (a member added,
    // removed or moved, bypass, solo, clearing, loading), e.g. to keep an
    // undo state of the settings.
    std::function<void()> beforeChange;

    // When set, receives every menu the editor would show and the function
    // that delivers a choice (0 for dismissed); the function does nothing
    // once the editor is gone.
    using MenuHook = std::function<void(const juce::PopupMenu& menu, std::function<void(int)> choose)>;
    static MenuHook menuHook;

private:
    void initialize();
    void showMenu(juce::PopupMenu menu, juce::Component* attachedTo, bool atMouse,
                  void (ChainEditor::*handler)(int));
    int rowAt(juce::Point<int> position) const;
    void moveRow(int source, int target);
    void linkFactoryIfMissing();
    void aboutToChange()
    {
        if (beforeChange)
            beforeChange();
    }

    std::unique_ptr<EngineProcessorFactory> factory;
    juce::AudioPluginFormatManager* formatManager;
    juce::KnownPluginList* knownList;
    CompositeAudioProcessor* chain;
    std::shared_ptr<CompositeAudioProcessor> chainOwner;
    using PanelSlot = std::pair<juce::Component*, std::shared_ptr<juce::Component>>;
    void releasePanel(PanelSlot& slot);
    std::vector<PanelSlot> panelSlots;
    std::unique_ptr<juce::ScrollBar> scrollBar;
    std::unique_ptr<IconButton> mainAddButton;
    int rowHeight = 28;
    bool dragging = false;
    int dragSource = -1, dropTarget = -1;
    int pressedRow = -1;
    int insertionIndex = 0;
    std::vector<ElementData> elements;
};
} // namespace velk::audio
