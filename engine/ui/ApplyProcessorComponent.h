#pragma once

// The apply window: one processor's panel above a bar with the main button
// ("Process", "Insert" or "Close"), a presets button for hosted plug-ins and
// play, stop and bypass for previewing. It does nothing itself: every action
// goes to its target. Message thread only.

#include "core/audio/BaseAudioProcessor.h"
#include "core/files/FileFilter.h"
#include "ui/widgets/FloatingDesktopWindow.h"
#include "ui/widgets/IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <list>
#include <memory>

namespace velk::audio
{
class ApplyProcessorComponent;

class TransportPanelComponent : public juce::Component, public juce::Button::Listener, private juce::Timer
{
public:
    explicit TransportPanelComponent(ApplyProcessorComponent& owner);
    ~TransportPanelComponent() override;

    void buttonClicked(juce::Button* button) override;
    void resized() override;
    void paint(juce::Graphics& g) override;

    IconButton playButton, stopButton;
    juce::TextButton mainButton;
    IconButton bypassButton, presetsButton;

private:
    // The main button takes the focus at the first paint, and again when
    // the window's late activation took it away.
    void takeFocus();
    void timerCallback() override;

    ApplyProcessorComponent& owner;
    bool focusPending = true;
    int focusAttempts = 0, activeTicks = 0;
};

class ApplyProcessorComponent : public juce::Component, public juce::KeyListener
{
public:
    // The receiver of the window's actions; each call gets the processor
    // panel and the processor.
    class TargetListener
    {
    public:
        virtual ~TargetListener() = default;
        virtual void applyProcessor(juce::Component* panel, std::shared_ptr<BaseAudioProcessor> processor);
        virtual void previewProcessor(juce::Component* panel, std::shared_ptr<BaseAudioProcessor> processor,
                                      bool bypass) = 0;
        // leaving is true when the window leaves this target.
        virtual void stopPreviewProcessor(juce::Component* panel, std::shared_ptr<BaseAudioProcessor> processor,
                                          bool leaving) = 0;
        virtual void componentClosed(juce::Component* panel, std::shared_ptr<BaseAudioProcessor> processor);
        virtual void bypassModeChanged(juce::Component* panel, std::shared_ptr<BaseAudioProcessor> processor,
                                       bool bypass) = 0;
    };

    static constexpr int minimumWidth = 280;
    static constexpr int barHeight = 44;

    // desktopScale is this window's own desktop scale factor: a hosted
    // plug-in editor's size is divided by it.
    ApplyProcessorComponent(std::shared_ptr<BaseAudioProcessor> processor, bool canApply, double desktopScale = 1.0);
    ~ApplyProcessorComponent() override;

    void setTarget(TargetListener* target);
    // Forgets the target without telling it anything (its owner is going).
    void detachTarget() { target = nullptr; }
    // Tells the target now that the window closed, and forgets it: the window
    // may be deleted later, when the target is gone.
    void closeTarget();
    TargetListener* getTarget() const { return target; }
    void play();
    void process();

    bool keyPressed(const juce::KeyPress& key, juce::Component* origin) override;
    // After a click on anything inside that takes no keyboard focus itself,
    // the focus goes to the main button, not to the first control that takes
    // it (a panel's preset button, which would take Return).
    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override;
    using juce::Component::keyPressed;
    void resized() override;
    void childBoundsChanged(juce::Component* child) override;
    void paint(juce::Graphics& g) override;
    // The keys also work while the window itself has the focus (as it does
    // after every activation): the window's top level hears them for us.
    void parentHierarchyChanged() override;
    float getDesktopScaleFactor() const override { return float(desktopScale); }

    // Play off and stop on, then stopPreviewProcessor(false) when there is a target.
    void stopPreview();

    std::shared_ptr<BaseAudioProcessor> getProcessor() const { return processor; }
    juce::Component* getProcessorPanel() const { return processorPanel.get(); }
    TransportPanelComponent& getTransportPanel() const { return *transportPanel; }
    bool canApplyProcessor() const { return canApply; }
    // The preset file type of a hosted plug-in's format; empty for other processors.
    std::list<files::FileFilter> getPresetFileFilters() const;

private:
    void measurePanel();
    void updateSize();

    std::unique_ptr<TransportPanelComponent> transportPanel;
    std::unique_ptr<juce::Component> processorPanel;
    std::shared_ptr<BaseAudioProcessor> processor;
    bool canApply;
    double desktopScale;
    int panelWidth = 0, panelHeight = 0;
    TargetListener* target = nullptr;
    juce::Component::SafePointer<juce::Component> keyWindow;
};

// Shows the processor's apply window in a floating desktop window above the
// anchor, reporting to the target (may be null). The floating window owns the
// apply window and deletes it when closed; the result empties then. Null
// when the processor has no user interface.
juce::Component::SafePointer<ApplyProcessorComponent>
showApplyWindow(std::shared_ptr<BaseAudioProcessor> processor, ApplyProcessorComponent::TargetListener* target,
                bool canApply, juce::Component* anchor);

// Points every open apply window that applies its processor (those of
// showApplyWindow with canApply) at the target; each stops the preview on
// its old target. Chain members' windows keep theirs.
void retargetApplyWindows(ApplyProcessorComponent::TargetListener* target);
} // namespace velk::audio
