#pragma once

// The main window's dockable "Processing Chain" panel: the editor's one
// global chain with a toolbar (enable, mono check, load, save, apply with a
// drop-down, two labels telling whether playback is resampled and at which
// device rate) and an output level slider at the right; too narrow for one
// toolbar row, it puts apply and the labels on a second. It is bound to one
// editor at a time; playing a member in its apply window previews the whole
// chain on that editor's document. Message thread only.

#include "core/audio/CompositeAudioProcessor.h"
#include "engine/AudioIO.h"
#include "engine/ProcessorFactory.h"
#include "engine/ui/ApplyProcessorComponent.h"
#include "engine/ui/ChainEditor.h"
#include "ui/widgets/IconButton.h"
#include "workspace/base/DockableComponent.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace velk
{
class BaseEditor;

class DockableChainEditor : public DockableComponent,
                            public juce::Button::Listener,
                            public audio::ApplyProcessorComponent::TargetListener,
                            public audio::AudioIO::Listener,
                            public juce::Slider::Listener,
                            public IconButton::DropDownListener
{
public:
    static constexpr int renderCommandId = 0x100ae; // "Render to New File..."
    static constexpr int applyCommandId = 0x100e7;  // "Apply to Selection"

    // None of the pointers is owned; each may be null (no engine: the panel
    // still edits its chain; no command manager: apply does nothing).
    DockableChainEditor(audio::AudioIO* audioIO, juce::AudioPluginFormatManager* formatManager,
                        juce::KnownPluginList* knownList, juce::ApplicationCommandManager* commandManager);
    ~DockableChainEditor() override;

    // Binds the panel to the editor (or to none): stops the editor's
    // playback, disconnects the engine's source and gives the chain the
    // editor's format (stereo 44.1 kHz when it has none).
    void setTargetEditor(BaseEditor* editor);
    BaseEditor* getTargetEditor() const { return targetEditor; }
    // Switches the whole chain as if the enable button showed !bypassed.
    void setBypassState(bool bypassed);
    void updateAudioStatus();
    // Starts the preview of the chain on the target editor, or stops the
    // playback that runs.
    void play();
    void bypass();
    void monoCheck();

    void resized() override;
    void paint(juce::Graphics& g) override;
    void buttonClicked(juce::Button* button) override;
    void sliderValueChanged(juce::Slider* slider) override;
    void dropDownButtonClicked(juce::Button* button) override;
    void previewProcessor(juce::Component* panel, std::shared_ptr<audio::BaseAudioProcessor> processor,
                          bool bypass) override;
    void stopPreviewProcessor(juce::Component* panel, std::shared_ptr<audio::BaseAudioProcessor> processor,
                              bool leaving) override;
    void bypassModeChanged(juce::Component* panel, std::shared_ptr<audio::BaseAudioProcessor> processor,
                           bool bypass) override;
    // Engine: a source was connected (on the message thread).
    void sourceConnectionChanged(std::shared_ptr<audio::BaseAudioReader> source) override;
    // Engine: playback started, paused or stopped (on any thread). When it
    // ends, the members' apply windows show play released, so that their
    // next play starts a preview again.
    void playbackStateChanged(std::shared_ptr<audio::BaseAudioReader> source, audio::PlaybackState state) override;

    // The chain editor and the chain: the shell saves and loads the chain
    // through the editor, the views copy the chain to apply or render it.
    std::unique_ptr<audio::EngineProcessorFactory> factory;
    std::shared_ptr<audio::CompositeAudioProcessor> chain;
    std::unique_ptr<audio::ChainEditor> chainEditor;

    IconButton& getEnableButton() { return *enableButton; }
    IconButton& getMonoButton() { return *monoButton; }
    IconButton& getLoadButton() { return *loadButton; }
    IconButton& getSaveButton() { return *saveButton; }
    IconButton& getApplyButton() { return *applyButton; }
    juce::Label& getSrcLabel() { return *srcLabel; }
    juce::Label& getRateLabel() { return *rateLabel; }
    juce::Label& getLevelLabel() { return *levelLabel; }
    juce::Slider& getLevelSlider() { return *levelSlider; }

private:
    // The apply button's width with its icon and arrow, and its name too.
    int applyButtonWidth(bool withText) const;
    void releasePlayButtons();
    // Sets the bypass of the target's playback reader when it processes.
    void setReaderBypass(bool bypassed);
    void showMenu(const juce::PopupMenu& menu);

    audio::AudioIO* audioIO;
    BaseEditor* targetEditor = nullptr;
    juce::ApplicationCommandManager* commandManager;
    std::unique_ptr<IconButton> enableButton, loadButton, saveButton, applyButton, monoButton;
    std::unique_ptr<juce::Label> srcLabel, rateLabel, levelLabel;
    std::unique_ptr<juce::Slider> levelSlider;
    juce::Component::SafePointer<DockableChainEditor> selfPointer;
};
} // namespace velk
