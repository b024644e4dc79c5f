#pragma once

// Gives a clip a sampler loop: opens on the clip editor's time selection,
// shows the audio around the loop begin or end at about one sample a pixel
// with the loop drawn over it, moves either loop point by single samples or
// by dragging, plays the loop, crossfades it, and on "OK" adds the loop with
// its count to the clip as one undoable change and stores the clip's MIDI
// key (property 4114) and fine tune (4115).
//
// Message thread only. The panel's own anchor set holds the loop being
// edited; its own change record keeps copies of the loop's values.

#include "core/Anchor.h"
#include "core/ChangeManager.h"
#include "engine/AudioIO.h"
#include "overlays/AnchorOverlay.h"
#include "overlays/ClipDetailsPanel.h"
#include "overlays/WaveformOverlayHost.h"
#include "ui/widgets/IconButton.h"
#include "ui/widgets/TimeRuler.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class LoopTuningComponent : public juce::Component,
                            public velk::DetailsPanelEditor::Listener,
                            public velk::AnchorSupport,
                            public velk::ChangeManager,
                            public juce::ComboBox::Listener,
                            public juce::Slider::Listener,
                            public juce::Button::Listener
{
public:
    static constexpr int midiKeyProperty = 4114;
    static constexpr int fineTuneProperty = 4115;

    // The editor outlives the panel; audioIO may be null (no playback: the
    // play and pause buttons are hidden).
    LoopTuningComponent(velk::DetailsPanelEditor& editor, velk::audio::AudioIO* audioIO);
    // The same over an editor adapter the panel keeps for its life.
    LoopTuningComponent(std::unique_ptr<velk::DetailsPanelEditor> editor, velk::audio::AudioIO* audioIO);
    ~LoopTuningComponent() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void selectionChanged(const velk::Selection& previous, const velk::Selection& current) override;
    // An edit of the clip after a crossfade of this panel ends its undo.
    void contentChanged() override;
    // A copy of the loop's values; restoring copies them back into the loop.
    velk::Variant getContentAsVariant() override;
    void setContentFromVariant(const velk::Variant& content) override;
    void onContentChanged() override;
    void comboBoxChanged(juce::ComboBox*) override {}
    void sliderValueChanged(juce::Slider*) override {}
    void buttonClicked(juce::Button* button) override;

    void updateViewTimeRange();
    void updateParameterControls();

    // The text of a MIDI note number: its name and n / 12 (60 reads C5).
    static juce::String midiKeyName(int note);
    // A loop count text: its leading sign and digits; no digits, or a
    // negative count, read 0 (endless).
    static int parseLoopCount(const juce::String& text);

    const std::shared_ptr<velk::Anchor>& getLoop() const noexcept { return loop; }
    velk::types::Range<long long> getViewRange() const noexcept { return viewRange; }
    int getAppliedCrossfades() const noexcept { return appliedCrossfades; }
    velk::WaveformOverlayHost& getWaveformView() noexcept { return *waveformView; }
    velk::AnchorOverlay& getAnchorOverlay() noexcept { return *anchorOverlay; }
    // A child by its component name (null for none).
    juce::Component* findChild(const juce::String& name) const;

private:
    void nudge(bool begin, int step);
    // Clamps the loop into the clip: begin in [0, length], end in [begin, length].
    void clampLoop();
    void applyCrossfade();
    void undoCrossfade();
    // Whether the clip's newest undo entry is the crossfade this panel made last.
    bool newestIsOurCrossfade() const;

    std::unique_ptr<velk::DetailsPanelEditor> ownedEditor;
    velk::DetailsPanelEditor& editor;
    std::shared_ptr<velk::audio::AudioClip> clip;
    velk::audio::AudioIO* audioIO = nullptr;
    std::shared_ptr<velk::Anchor> loop;
    velk::types::Range<long long> viewRange{0, 0};
    bool showBegin = true;
    int appliedCrossfades = 0;
    // The clip's undo entries right after each of this panel's crossfades.
    std::vector<size_t> crossfadeDepths;

    juce::GroupComponent beginGroup, endGroup, processingGroup;
    juce::Label loopCountLabel, crossFadeModeLabel, crossFadeLengthLabel, loopBeginLabel, midiSettingsLabel,
        midiKeyLabel, fineTuneLabel, loopEndLabel;
    juce::ComboBox crossFadeModeCombo, midiKeyCombo;
    juce::Slider crossFadeLengthSlider, fineTuneSlider;
    juce::TextButton addButton, closeButton;
    velk::IconButton playButton, pauseButton, beginLeftButton, beginRightButton, endLeftButton, endRightButton,
        showBeginButton, showEndButton, applyButton, undoApply;
    juce::TextEditor beginPosition, endPosition, loopCountEditor;
    juce::ToggleButton infiniteLoopToggle;
    std::unique_ptr<velk::WaveformOverlayHost> waveformView;
    std::unique_ptr<velk::TimeRuler> timeRuler;
    std::unique_ptr<velk::AnchorOverlay> anchorOverlay;
};
