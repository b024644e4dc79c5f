/*
 * Shows one processor's panel above a bar of buttons and turns clicks and keys into calls on a
 * target, which does the work. The bar mostly calls back into its owning window, which keeps the
 * play and stop toggles in step and hands the panel and the processor to the target. Sizes flow
 * from the panel to the window, and from there to the bar at the bottom. A change of target stops
 * the preview on the old one before the new one takes its place.
 */
#include "engine/ui/ApplyProcessorComponent.h"

#include "core/Localization.h"
#include "dsp/dynamics/RandomAccessAudioProcessor.h"
#include "engine/HostedPluginProcessor.h"
#include "engine/ui/EditingSettings.h"
#include "engine/ui/EngineAlerts.h"
#include "engine/ui/PluginPresets.h"
#include "ui/themes/BaseTheme.h"
#include "ui/themes/BuiltInImages.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace velk::audio
{
namespace
{
constexpr juce::uint32 barColour = 0xff454954;
constexpr int returnKey = 13;
constexpr int spaceKey = 32;

juce::String tr(const char* text)
{
    return juce::String(localization::translate(text));
}

void styleIcon(IconButton& button, const char* image, int edges)
{
    button.setIcon(images::create(image));
    button.setStyleFlags(IconButton::iconStyle);
    button.setConnectedEdges(edges);
}
} // namespace

// These two calls do nothing by default, so a target overrides them only if it needs them; the
// other three are pure virtual.
void ApplyProcessorComponent::TargetListener::applyProcessor(juce::Component*, std::shared_ptr<BaseAudioProcessor>) {}
void ApplyProcessorComponent::TargetListener::componentClosed(juce::Component*, std::shared_ptr<BaseAudioProcessor>) {}

// ---------------------------------------------------------------------------
// TransportPanelComponent

TransportPanelComponent::TransportPanelComponent(ApplyProcessorComponent& o)
    : playButton({}, {}), stopButton({}, {}), bypassButton({}, {}), presetsButton({}, {}), owner(o)
{
    setName("transportPanel");
    playButton.setName("playButton");
    stopButton.setName("stopButton");
    mainButton.setName("mainButton");
    bypassButton.setName("bypassButton");
    presetsButton.setName("presetsButton");
    styleIcon(playButton, "Play", juce::Button::ConnectedOnRight);
    styleIcon(stopButton, "Stop", juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    styleIcon(bypassButton, "PowerOff", juce::Button::ConnectedOnLeft);
    styleIcon(presetsButton, "List", 0);
    // Stop shown as pressed is the resting state. Toggles are set without notification throughout,
    // because a click notification would come back through buttonClicked and act as a user's
    // press.
    stopButton.setToggleState(true, juce::dontSendNotification);
    for (juce::Button* b : {static_cast<juce::Button*>(&playButton), static_cast<juce::Button*>(&stopButton),
                            static_cast<juce::Button*>(&mainButton), static_cast<juce::Button*>(&bypassButton),
                            static_cast<juce::Button*>(&presetsButton)})
    {
        b->addListener(this);
        // Added hidden: the owner's constructor decides which buttons suit its processor and shows
        // those.
        addChildComponent(b);
    }
}

TransportPanelComponent::~TransportPanelComponent() = default;

void TransportPanelComponent::buttonClicked(juce::Button* button)
{
    if (button == &playButton)
        owner.play();
    else if (button == &stopButton)
        owner.stopPreview();
    else if (button == &mainButton)
        owner.process();
    else if (button == &bypassButton)
    {
        // The button itself stores the bypass state, even without a target. play() reads it later,
        // so a bypass chosen before the preview starts is passed along with it.
        const bool bypass = !bypassButton.getToggleState();
        bypassButton.setToggleState(bypass, juce::dontSendNotification);
        if (auto* target = owner.getTarget())
            target->bypassModeChanged(owner.getProcessorPanel(), owner.getProcessor(), bypass);
    }
    else if (button == &presetsButton)
        presets::showPresetsMenu(owner, presetsButton);
}

void TransportPanelComponent::resized()
{
    // The main and presets buttons hang on the left edge, the other three on the right, touching
    // each other. At the minimum width of 280 the presets button ends at 152 and play starts at
    // 176, so the groups stay apart.
    const int w = getWidth();
    mainButton.setBounds(16, 8, 88, 28);
    presetsButton.setBounds(112, 8, 40, 28);
    playButton.setBounds(w - 104, 8, 28, 28);
    stopButton.setBounds(w - 76, 8, 28, 28);
    bypassButton.setBounds(w - 48, 8, 28, 28);
}

void TransportPanelComponent::paint(juce::Graphics& g)
{
    const juce::Colour base(barColour);
    const juce::Colour top = base.withMultipliedBrightness(0.75f);
    const juce::Colour bottom = base.withMultipliedBrightness(0.5f);
    // The gradient starts at half height, so the upper half is plain top colour and only the lower
    // half darkens.
    const float middle = float(getHeight()) * 0.5f;
    g.setGradientFill(juce::ColourGradient(top, 0.0f, middle, bottom, 0.0f, float(getHeight()), false));
    g.fillAll();
    if (focusPending)
    {
        // Cleared before the focus moves, so that repaints caused by the move do not start the
        // sequence again.
        focusPending = false;
        takeFocus();
    }
}

void TransportPanelComponent::takeFocus()
{
    // On the first paint the button takes the focus even from a control inside
    // the apply window: bringing the new window to the front gave that to its
    // first focusable control (the panel header's previous-preset button),
    // where Return would load a preset instead of processing. The window's
    // own activation may come late and take the focus back: the button takes
    // it again while its window is active and nothing inside the apply window
    // has it (never from another window), for the first two seconds of
    // activity, waiting at most twenty seconds for them.
    auto* peer = getPeer();
    // Without a peer the bar is in no desktop window, which counts as inactive: the attempt is
    // used up but no active tick is added.
    const bool active = peer != nullptr && peer->isFocused();
    if (mainButton.isShowing() && (focusAttempts == 0 || (active && !owner.hasKeyboardFocus(true))))
        mainButton.grabKeyboardFocus();
    if (active)
        ++activeTicks;
    // At 50 ms a tick, 400 attempts make the twenty seconds and 40 active ticks the two seconds.
    // Whichever limit is reached first stops the timer.
    if (++focusAttempts < 400 && activeTicks < 40)
        startTimer(50);
    else
        stopTimer();
}

void TransportPanelComponent::timerCallback()
{
    takeFocus();
}

// ---------------------------------------------------------------------------
// ApplyProcessorComponent

ApplyProcessorComponent::ApplyProcessorComponent(std::shared_ptr<BaseAudioProcessor> p, bool apply, double scale)
    : processor(std::move(p)), canApply(apply), desktopScale(scale > 0.0 ? scale : 1.0)
{
    // A null processor is accepted here and gives an empty name and no panel. showApplyWindow
    // passes this name on to the floating window.
    setName(processor != nullptr ? juce::String(processor->getName()) : juce::String());
    if (processor != nullptr)
        processorPanel.reset(processor->createUserInterface());

    const ProcessingInfo info = processor != nullptr ? processor->getProcessingInfo() : ProcessingInfo();
    // Stays 0 for a processor that is not a hosted plug-in, which keeps the presets button hidden
    // below.
    int formatKind = 0;
    if (auto* hosted = dynamic_cast<JuceProcessorWrapper*>(processor.get()))
        formatKind = hosted->pluginFormatKind;

    transportPanel = std::make_unique<TransportPanelComponent>(*this);
    auto& bar = *transportPanel;
    if (canApply)
        bar.mainButton.setButtonText(info.processingType == ProcessingInfo::Generator ? tr("Insert") : tr("Process"));
    else
        bar.mainButton.setButtonText(tr("Close"));

    if (processorPanel != nullptr)
    {
        measurePanel();
        addAndMakeVisible(*processorPanel);
    }
    // A processor that has to analyse first gets no preview buttons; the main button is shown in
    // every case.
    const bool previewable = info.processingType != ProcessingInfo::AnalysisFirst;
    bar.playButton.setVisible(previewable);
    bar.stopButton.setVisible(previewable);
    bar.bypassButton.setVisible(previewable);
    bar.mainButton.setVisible(true);
    bar.presetsButton.setVisible(formatKind != 0);
    addAndMakeVisible(bar);
    updateSize();

    setTarget(nullptr);
    // setTarget returns early for an unchanged (empty) target: set the start state here.
    bar.playButton.setEnabled(false);
    bar.stopButton.setEnabled(false);
    bar.mainButton.setEnabled(false);
    // The component listens to itself, so one handler serves keys pressed inside it and keys heard
    // by its top-level window.
    addKeyListener(this);

    if (auto* randomAccess = dynamic_cast<RandomAccessAudioProcessor*>(processor.get()))
        randomAccess->startBackgroundProcessing();
}

ApplyProcessorComponent::~ApplyProcessorComponent()
{
    removeKeyListener(this);
    // The pointer empties itself when that window is deleted first, so the listener is removed
    // only from a window that still exists.
    if (keyWindow != nullptr)
        keyWindow->removeKeyListener(this);
    // Told before anything is released, since the call hands over the panel. After closeTarget()
    // or detachTarget() the target is null and is not called here.
    if (target != nullptr)
        target->componentClosed(processorPanel.get(), processor);
    // The panel was created by the processor, so it goes first, and this window's share of the
    // processor is released last.
    processorPanel.reset();
    transportPanel.reset();
    processor.reset();
}

void ApplyProcessorComponent::closeTarget()
{
    // The target is cleared before the call, so a second closeTarget() or the destructor, even if
    // reached from inside it, does not tell it twice.
    if (auto* told = std::exchange(target, nullptr))
        told->componentClosed(processorPanel.get(), processor);
}

void ApplyProcessorComponent::measurePanel()
{
    if (processorPanel == nullptr)
        return;
    int w = processorPanel->getWidth();
    int h = processorPanel->getHeight();
    // Only a plug-in editor's size is scaled; other panels are taken as they are. With a desktop
    // scale of 1.5, an editor of 900 by 600 counts as 600 by 400.
    if (dynamic_cast<juce::AudioProcessorEditor*>(processorPanel.get()) != nullptr)
    {
        w = juce::roundToInt(double(w) / desktopScale);
        h = juce::roundToInt(double(h) / desktopScale);
    }
    panelWidth = w;
    panelHeight = h;
}

void ApplyProcessorComponent::updateSize()
{
    // A panel of 600 by 400 gives a window of 600 by 444. Without a panel the size is 280 by 44,
    // just the bar.
    setSize(std::max(minimumWidth, panelWidth), panelHeight + barHeight);
}

void ApplyProcessorComponent::setTarget(TargetListener* next)
{
    // Setting the same target again must not interrupt its running preview.
    if (next == target)
        return;
    // The old target is told with leaving set to true, while it is still the current one. This
    // happens whether or not a preview is running.
    if (target != nullptr)
        target->stopPreviewProcessor(processorPanel.get(), processor, true);
    target = next;
    auto& bar = *transportPanel;
    bar.playButton.setToggleState(false, juce::dontSendNotification);
    bar.stopButton.setToggleState(true, juce::dontSendNotification);
    const bool enabled = target != nullptr;
    bar.playButton.setEnabled(enabled);
    bar.stopButton.setEnabled(enabled);
    bar.mainButton.setEnabled(enabled);
}

void ApplyProcessorComponent::stopPreview()
{
    if (target == nullptr)
        return;
    auto& bar = *transportPanel;
    // The toggles change before the target is called, so a target that looks at the buttons
    // already sees the stopped state.
    bar.playButton.setToggleState(false, juce::dontSendNotification);
    bar.stopButton.setToggleState(true, juce::dontSendNotification);
    target->stopPreviewProcessor(processorPanel.get(), processor, false);
}

void ApplyProcessorComponent::play()
{
    if (target == nullptr)
        return;
    auto& bar = *transportPanel;
    // Play pressed during a preview acts as stop.
    if (bar.playButton.getToggleState())
    {
        stopPreview();
        return;
    }
    // Set before the call, so that a target which calls stopPreview() from inside previewProcessor
    // leaves the buttons in the stopped state.
    bar.playButton.setToggleState(true, juce::dontSendNotification);
    bar.stopButton.setToggleState(false, juce::dontSendNotification);
    target->previewProcessor(processorPanel.get(), processor, bar.bypassButton.getToggleState());
}

void ApplyProcessorComponent::process()
{
    // Applying needs both the permission and a target; in every other case the call just hides the
    // window. After applying, the window stays open unless the auto-close setting is on.
    if (canApply && target != nullptr)
    {
        target->applyProcessor(processorPanel.get(), processor);
        if (editing::getAutoCloseAfterProcess())
            setVisible(false);
        return;
    }
    setVisible(false);
}

namespace
{
// Names the main button as the default focus while it can take it, and otherwise falls back on
// JUCE's own choice. It keeps a reference, so the button must outlive the traverser.
class MainButtonFirst : public juce::KeyboardFocusTraverser
{
public:
    explicit MainButtonFirst(juce::Component& button) : button(button) {}

    juce::Component* getDefaultComponent(juce::Component* parent) override
    {
        if (button.isShowing() && button.isEnabled() && button.getWantsKeyboardFocus())
            return &button;
        return juce::KeyboardFocusTraverser::getDefaultComponent(parent);
    }

private:
    juce::Component& button;
};
} // namespace

std::unique_ptr<juce::ComponentTraverser> ApplyProcessorComponent::createKeyboardFocusTraverser()
{
    // There is no bar before the constructor has made it or after the destructor has dropped it,
    // so JUCE's traverser serves then.
    if (transportPanel == nullptr)
        return juce::Component::createKeyboardFocusTraverser();
    return std::make_unique<MainButtonFirst>(transportPanel->mainButton);
}

bool ApplyProcessorComponent::keyPressed(const juce::KeyPress& key, juce::Component*)
{
    // Returning true consumes the key, so a press handled at this component does not travel on to
    // the top-level window and act twice. Other keys return false and stay available to the rest
    // of the window.
    const int code = key.getKeyCode();
    if (code == returnKey)
    {
        process();
        return true;
    }
    if (code == spaceKey)
    {
        if (!transportPanel->playButton.getToggleState())
            play();
        else
            stopPreview();
        return true;
    }
    return false;
}

void ApplyProcessorComponent::resized()
{
    // Only the bar is placed. The panel keeps its own size, because that size determines the
    // window's.
    if (transportPanel != nullptr)
        transportPanel->setBounds(0, getHeight() - barHeight, getWidth(), barHeight);
}

void ApplyProcessorComponent::childBoundsChanged(juce::Component* child)
{
    // Placing the bar in resized() also lands here; only the panel's changes may resize the
    // window.
    if (child == nullptr || child != processorPanel.get())
        return;
    measurePanel();
    updateSize();
}

void ApplyProcessorComponent::parentHierarchyChanged()
{
    // Only a window of its own: never a window that shows other things too.
    juce::Component* top = getTopLevelComponent();
    auto* floating = dynamic_cast<FloatingDesktopWindow*>(top);
    auto* window = dynamic_cast<juce::ResizableWindow*>(top);
    // When this component is not the window's content, top becomes null, so a listener left on an
    // earlier window is still removed below.
    if (!(floating != nullptr && floating->getContent() == this)
        && !(window != nullptr && window->getContentComponent() == this))
        top = nullptr;
    // JUCE calls this for changes anywhere up the hierarchy. An unchanged window needs nothing,
    // and two nulls compare equal as well.
    if (top == keyWindow.getComponent())
        return;
    if (keyWindow != nullptr)
        keyWindow->removeKeyListener(this);
    keyWindow = top;
    if (top != nullptr)
        top->addKeyListener(this);
}

std::list<files::FileFilter> ApplyProcessorComponent::getPresetFileFilters() const
{
    if (auto* hosted = dynamic_cast<JuceProcessorWrapper*>(processor.get()))
        return presets::getPresetFileFilters(hosted->pluginFormatKind);
    return {};
}

void ApplyProcessorComponent::paint(juce::Graphics& g)
{
    g.fillAll(findColour(BaseTheme::displayColourId));
}

juce::Component::SafePointer<ApplyProcessorComponent>
showApplyWindow(std::shared_ptr<BaseAudioProcessor> processor, ApplyProcessorComponent::TargetListener* target,
                bool canApply, juce::Component* anchor)
{
    if (processor == nullptr || !processor->hasUserInterface())
        return {};
    auto* window = new ApplyProcessorComponent(processor, canApply);
    // Set before the window is shown, so with a target the buttons are already enabled at the
    // first paint, when the main button takes the focus.
    window->setTarget(target);
    juce::Component::SafePointer<ApplyProcessorComponent> result(window);
    FloatingDesktopWindow::showWindow(window, anchor, window->getName(), true);
    return result;
}

void retargetApplyWindows(ApplyProcessorComponent::TargetListener* target)
{
    // The windows are gathered first, because closing one while walking the desktop's list would
    // shift the indexes. Windows already closing, and those that cannot apply, are left out.
    std::vector<juce::Component::SafePointer<ApplyProcessorComponent>> windows;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* floating = dynamic_cast<FloatingDesktopWindow*>(desktop.getComponent(i)))
            if (auto* apply = dynamic_cast<ApplyProcessorComponent*>(floating->getContent()))
                if (apply->canApplyProcessor() && !floating->isClosing())
                    windows.emplace_back(apply);
    // A target's stop may close windows: each is checked before it is told.
    for (auto& window : windows)
        if (window != nullptr)
            window->setTarget(target);
}
} // namespace velk::audio
