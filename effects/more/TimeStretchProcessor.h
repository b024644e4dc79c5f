#pragma once

// The time stretch effect: the time-scale modifier with presets and a panel
// that sets the new duration as a percentage, a duration or a tempo.

#include "core/UUID.h"
#include "dsp/dynamics/TimeScaleModification.h"
#include "ui/panels/ProcessorHeaderComponent.h"
#include "ui/panels/ProcessorParameterSlider.h"
#include "ui/panels/ProcessorSettingsManager.h"
#include "ui/panels/ProcessorUI.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace velk::audio
{
class TimeStretchProcessor : public TimeScaleModification, public velk::ProcessorSettingsManager
{
public:
    static const UUID m_uuid;
    // Property 0: the original tempo in beats per minute.
    static constexpr int originalTempoProperty = 0;
    static constexpr int processingRangeProperty = 3;

    TimeStretchProcessor();
    ~TimeStretchProcessor() override;

    UUID getUniqueIdentifier() const override;
    bool hasUserInterface() const override { return true; }
    juce::Component* createUserInterface() override;
};

class TimeStretchUI : public ProcessorUI, public juce::TextEditor::Listener, public juce::Slider::Listener
{
public:
    static constexpr int panelWidth = 680, panelHeight = 180;

    explicit TimeStretchUI(TimeStretchProcessor* processor);
    ~TimeStretchUI() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void updateParameterControls() override;

    void sliderDragStarted(juce::Slider* slider) override;
    void sliderValueChanged(juce::Slider* slider) override;
    void textEditorReturnKeyPressed(juce::TextEditor& editor) override;

private:
    float originalTempo() const;
    // The selection's length in samples, or -1 without a processing range.
    long long rangeLength() const;
    void setPercentage(double percent);

    TimeStretchProcessor* stretch;
    ProcessorHeaderComponent header;
    juce::Label percentageLabel, originalDurationLabel, toDurationLabel, originalTempoLabel, toTempoLabel;
    ProcessorParameterSlider percentageSlider{"durationScaleSlider"};
    juce::TextEditor originalDurationEditor, newDurationEditor, originalTempoEditor, newTempoEditor;
};
} // namespace velk::audio
