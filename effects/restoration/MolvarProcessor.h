/*
 * Declares the hum removal processor and the panel that edits it. The processor gets its behaviour
 * from the RepairBinding template, while the panel listens to its own knobs, buttons and spectrum
 * editor and polls the processor from a timer. Parameters are the shared state: controls and
 * marker drags write them, and updateHandles reads them back.
 */
#pragma once

// The hum removal effect with presets, and its panel: the processed
// spectrum from 40 to 2000 Hz with a draggable fundamental marker and one
// marker per harmonic, green while it is detected.

#include "core/UUID.h"
#include "effects/restoration/RepairBinding.h"
#include "dsp/restoration/Dehummer.h"
#include "effects/restoration/PanelLayer.h"
#include "ui/graphs/Axis.h"
#include "ui/graphs/CurveEditor.h"
#include "ui/panels/HandleGestures.h"
#include "ui/panels/ProcessorHeaderComponent.h"
#include "ui/panels/ProcessorParameterSlider.h"
#include "ui/panels/ProcessorSettingsManager.h"
#include "ui/panels/ProcessorUI.h"
#include "effects/restoration/RepairPanelParts.h"
#include "ui/widgets/IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace velk::audio
{
// Needed ahead of its definition because the processor's base class names the panel as a template
// argument.
class MolvarUI;

// The class passes itself to its own base and is still incomplete at that point, so the binding
// can use its members only inside function bodies.
class MolvarProcessor : public RepairBinding<Dehummer, MolvarProcessor, MolvarUI>
{
public:
    static const UUID m_uuid;
};

class MolvarUI : public ProcessorUI,
                 public CurveEditor::Listener,
                 public juce::Slider::Listener,
                 public juce::Button::Listener
{
public:
    static constexpr int panelWidth = 680, panelHeight = 424;
    // Harmonic markers are numbered from 1, so this id must stay outside their range.
    static constexpr int fundamentalHandleId = 0;

    explicit MolvarUI(MolvarProcessor* processor);
    ~MolvarUI() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void updateParameterControls() override;

    // Left empty because a knob's own change already opens its gesture and undo step.
    void sliderDragStarted(juce::Slider*) override {}
    void handleDragStarted(CurveEditor* editor, int id, CurveEditor::Handle& handle) override;
    void handleDragEnded(CurveEditor* editor, int id, CurveEditor::Handle& handle) override;
    void handlePositionChanged(CurveEditor* editor, int id, CurveEditor::Handle& handle) override;
    // The timer's tick.
    void timerCallback();
    void sliderValueChanged(juce::Slider* slider) override;
    void buttonClicked(juce::Button* button) override;

    // Discards and recreates all markers; runs on every tick, knob change and marker move.
    void updateHandles();
    void updateGrid(double sampleRate);

    // Position across the editor of a frequency, and back.
    double positionOf(double frequency) const;
    double frequencyOf(double position) const;

    CurveEditor& getSpectrumEditor() noexcept { return spectrumEditor; }
    ProcessorParameterSlider& getFrequencyKnob() noexcept { return frequencyKnob; }
    ProcessorParameterSlider& getSensitivityKnob() noexcept { return sensitivityKnob; }
    IconButton& getNotchButton() noexcept { return notchButton; }
    IconButton& getOddButton() noexcept { return oddButton; }
    IconButton& getMidSideButton() noexcept { return midSideButton; }

private:
    void paintPanel(juce::Graphics& g);

    // Not owned. It is dereferenced without a check, so it must be non-null and outlive the panel.
    MolvarProcessor* molvar;
    // These two limits define the horizontal scale for the axis, curve, grid and markers alike;
    // they are not the parameter's range.
    const float minFrequency = 40.0f;
    const float maxFrequency = 2000.0f;
    Axis spectrumAxis, horizontalAxis;
    ProcessorParameterSlider frequencyKnob{"Frequency"};
    juce::Label frequencyLabel;
    CurveEditor spectrumEditor;
    ProcessorParameterSlider sensitivityKnob{"Sensitivity"};
    juce::Label detectionLabel;
    ProcessorParameterSlider harmonicsKnob{"Harmonics Count"};
    juce::Label reductionLabel;
    ProcessorParameterSlider adaptivityKnob{"Adaptivity"};
    juce::Label adaptivityLabel;
    ProcessorHeaderComponent header;
    IconButton soloButton;
    IconButton oddButton;
    IconButton notchButton;
    IconButton scanButton;
    IconButton midSideButton;
    // The marker drag's one gesture on "Frequency".
    HandleGestures markerGesture;
    // Declared after the widgets its callback touches, so it is destroyed before them.
    repairpanel::PanelTimer timer{[this] { timerCallback(); }};
    // Last, so that it lets go of the children first.
    repairpanel::PanelLayer layer{*this, {&spectrumEditor}, [this](juce::Graphics& g) { paintPanel(g); }};
};
} // namespace velk::audio
