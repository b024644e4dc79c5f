#pragma once

// The panel of every neural removal effect: header bar, "Sensitivity" slider
// and "Maximum Attenuation" knob on the left, the emphasis editor (low shelf,
// peak, high shelf in tenths of the emphasis percentage) over the live input
// and removed spectra, band toggles and "Solo noise". Message thread only;
// the spectra are copied under the processor's lock every 40 ms.

#include "dsp/neural/removal/BaseRNAProcessor.h"
#include "ui/graphs/Axis.h"
#include "ui/graphs/EqualizerCurveEditor.h"
#include "ui/panels/ProcessorHeaderComponent.h"
#include "ui/panels/ProcessorParameterSlider.h"
#include "ui/panels/ProcessorUI.h"
#include "ui/widgets/IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <chrono>

namespace velk::audio
{
class BaseRNAUI : public ProcessorUI,
                  public EqualizerCurveEditor::Listener,
                  public ProcessorHeaderComponent::Listener,
                  public CurveEditor::Listener,
                  public juce::Slider::Listener,
                  public juce::Button::Listener
{
public:
    static constexpr int timerIntervalMs = 40;
    static constexpr int minimumWidth = 632, minimumHeight = 304;
    static constexpr int initialWidth = 784, initialHeight = 368;
    static constexpr float minimumLevel = -100.0f, maximumLevel = 0.0f;

    class EmphasisEditor : public EqualizerCurveEditor
    {
    public:
        void updateCursorText() override;
    };

    explicit BaseRNAUI(BaseRNAProcessor* processor);
    ~BaseRNAUI() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void updateParameterControls() override;
    void updateBands();
    // The 40 ms timer's work: copies both spectra under the processor's lock,
    // hands them to the editor and lets go of the copies under the lock.
    // (The base's own timer keeps its name.)
    void refreshSpectra();

    void handleDragStarted(CurveEditor* editor, int id, CurveEditor::Handle& handle) override;
    void handleDragEnded(CurveEditor* editor, int id, CurveEditor::Handle& handle) override;
    void bandDefinitionChanged(EqualizerCurveEditor* editor, int band,
                               EqualizerCurveEditor::BandDefinition& definition) override;
    void resetBand(EqualizerCurveEditor* editor, int band) override;
    void bandGestureChange(bool begin, EqualizerCurveEditor* editor, int band) override;
    void showCustomAboutWindow(bool& handled) override;
    void sliderValueChanged(juce::Slider*) override {}
    void buttonClicked(juce::Button* button) override;

    // Longest time the timer held the processor's lock, in microseconds.
    double getLongestLockHoldMicroseconds() const noexcept { return longestHold.load(); }

    BaseRNAProcessor* getRNAProcessor() const { return rna; }
    EmphasisEditor& getEditor() { return editor; }

private:
    struct SpectrumTimer : juce::Timer
    {
        explicit SpectrumTimer(BaseRNAUI& p) : panel(p) {}
        void timerCallback() override { panel.refreshSpectra(); }
        BaseRNAUI& panel;
    };

    static void styleLabel(juce::Label& label, juce::Justification justification);
    void setUpToggle(IconButton& button, const char* text, const char* svg, int connectedEdges);

    BaseRNAProcessor* rna;
    float minimumFrequency = 20.0f;
    float maximumFrequency = 24000.0f;
    ProcessorHeaderComponent header;
    Axis levelAxis;
    Axis frequencyAxis;
    ProcessorParameterSlider attenuationKnob {"Maximum Attenuation"};
    juce::Label attenuationLabel {"maximumAttenuationLabel"};
    EmphasisEditor editor;
    Axis emphasisAxis;
    IconButton soloButton;
    ProcessorParameterSlider sensitivitySlider {"Sensitivity"};
    juce::Label sensitivityLabel {"sensitivityLabel"};
    IconButton lowShelfButton;
    IconButton highShelfButton;
    IconButton peakButton;
    juce::Label spectrumLabel {"spectrumLabel"};
    SpectrumTimer spectrumTimer {*this};
    std::atomic<double> longestHold {0.0};
};
} // namespace velk::audio
