#pragma once

// The Doderedo effect: the high-frequency synthesis with presets and a panel
// of the two levels and the four shaping bands over the input and output
// spectra.

#include "core/UUID.h"
#include "dsp/restoration/HighFrequencySynthesis.h"
#include "ui/graphs/Axis.h"
#include "ui/graphs/EqualizerCurveEditor.h"
#include "ui/panels/ProcessorHeaderComponent.h"
#include "ui/panels/ProcessorParameterSlider.h"
#include "ui/panels/ProcessorSettingsManager.h"
#include "ui/panels/ProcessorUI.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace velk::audio
{
class DoderedoProcessor : public HighFrequencySynthesis, public velk::ProcessorSettingsManager
{
public:
    static const UUID m_uuid;

    DoderedoProcessor();
    ~DoderedoProcessor() override;

    UUID getUniqueIdentifier() const override;
    bool hasUserInterface() const override { return true; }
    juce::Component* createUserInterface() override;
};

class DoderedoUI : public ProcessorUI,
                   public EqualizerCurveEditor::Listener,
                   public CurveEditor::Listener,
                   public juce::Slider::Listener
{
public:
    static constexpr int panelWidth = 720, panelHeight = 344;
    static constexpr float lowestFrequency = 4000.0f;

    explicit DoderedoUI(DoderedoProcessor* processor);
    ~DoderedoUI() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void updateParameterControls() override;

    void sliderDragStarted(juce::Slider* slider) override;
    void handleDragStarted(CurveEditor* editor, int id, CurveEditor::Handle& handle) override;
    void bandDefinitionChanged(EqualizerCurveEditor* editor, int band,
                               EqualizerCurveEditor::BandDefinition& definition) override;
    void resetBand(EqualizerCurveEditor* editor, int band) override;
    // The spectra from the processor, every 40 ms.
    // (Not timerCallback: that would take over the base's own timer,
    // which delivers the processor's notifications.)
    void refreshDisplays();
    void sliderValueChanged(juce::Slider*) override {}

    void updateFilterBands();
    EqualizerCurveEditor& getCurveEditor() noexcept { return curveEditor; }

private:
    // The panel base has a timer of its own.
    struct SpectrumTimer : juce::Timer
    {
        explicit SpectrumTimer(DoderedoUI& p) : panel(p) {}
        void timerCallback() override { panel.refreshDisplays(); }
        DoderedoUI& panel;
    };

    void updateGrid();

    DoderedoProcessor* doderedo;
    ProcessorParameterSlider drySlider{"Dry level"};
    juce::Label dryLabel, doderedoLabel;
    EqualizerCurveEditor curveEditor;
    Axis frequencyAxis, levelAxis;
    ProcessorParameterSlider effectSlider{"Effect level"};
    Axis gainAxis;
    ProcessorHeaderComponent header;
    SpectrumTimer spectrumTimer{*this};
};
} // namespace velk::audio
