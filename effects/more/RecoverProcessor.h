#pragma once

// The recover effect: the bandwidth recovery network with presets and its
// panel. The model is looked up at creation in the neural models' folders; a
// processor whose model did not load is still created (chains and presets
// keep it) but refuses every format, so it is never applied unprocessed.

#include "core/UUID.h"
#include "core/audio/ProcessorState.h"
#include "dsp/restoration/NeuralProcessor.h"
#include "ui/graphs/Axis.h"
#include "ui/graphs/EqualizerCurveEditor.h"
#include "ui/panels/ProcessorHeaderComponent.h"
#include "ui/panels/ProcessorParameterSlider.h"
#include "ui/panels/ProcessorSettingsManager.h"
#include "ui/panels/ProcessorUI.h"
#include "ui/widgets/IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace velk::audio
{
class RecoverProcessor : public BandwidthRecovery, public BaseCustomData, public velk::ProcessorSettingsManager
{
public:
    static const UUID m_uuid;
    static constexpr const char* modelFileName = "RecoverDialogue.rna";

    RecoverProcessor();
    ~RecoverProcessor() override;

    // False as well while no model is loaded.
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    // Loads a model file; false (and no model) when it cannot be read.
    bool loadModelFile(const std::string& path);
    bool hasModel() const noexcept { return modelLoaded; }

    UUID getUniqueIdentifier() const override;
    bool hasUserInterface() const override { return true; }
    juce::Component* createUserInterface() override;

    // No element: the state is an empty parameter list.
    void getCustomDataElements(std::vector<ProcessorDataElement>&) override {}
    void setCustomDataElements(const std::vector<ProcessorDataElement>&) override {}

private:
    bool modelLoaded = false;
};

// Crossover sliders and mode buttons that only record settings undo steps:
// the network has no setting behind them. The spectrum shows no data, so
// the panel runs no refresh timer.
class RecoverUI : public ProcessorUI,
                  public CurveEditor::Listener,
                  public EqualizerCurveEditor::Listener,
                  public ProcessorHeaderComponent::Listener,
                  public juce::Slider::Listener,
                  public juce::Button::Listener
{
public:
    static constexpr int panelWidth = 600, panelHeight = 400;

    explicit RecoverUI(RecoverProcessor* processor);
    ~RecoverUI() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void updateParameterControls() override {}

    void menuCommand(int) override {}
    void sliderDragStarted(juce::Slider* slider) override;
    void handlePositionChanged(CurveEditor*, int, CurveEditor::Handle&) override {}
    void handleDragStarted(CurveEditor* editor, int index, CurveEditor::Handle& handle) override;
    void handleDragEnded(CurveEditor*, int, CurveEditor::Handle&) override {}
    void sliderValueChanged(juce::Slider*) override {}
    void buttonClicked(juce::Button* button) override;

private:
    RecoverProcessor* recover;
    ProcessorParameterSlider lowerSlider{"Lower crossover"};
    juce::Label lowerLabel;
    Axis spectrumAxis, horizontalAxis;
    EqualizerCurveEditor curveEditor;
    ProcessorParameterSlider upperSlider{"Upper crossover"};
    juce::Label upperLabel;
    ProcessorHeaderComponent header;
    IconButton soloButton{"Solo generated", {}};
    IconButton fillInButton{"Processing mode", {}};
    IconButton replaceButton{"Processing mode", {}};
};
} // namespace velk::audio
