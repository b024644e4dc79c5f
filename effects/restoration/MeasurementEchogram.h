#pragma once

// The echo analysis effect: audio passes unchanged while the panel shows an
// echogram, the per-lag echo spectra over time lag and Mel-scaled frequency,
// with one curve of the overall echo level per lag.

#include "core/PropertyContainer.h"
#include "core/UUID.h"
#include "dsp/neural/EchoRemover.h"
#include "effects/restoration/PanelLayer.h"
#include "effects/restoration/RepairPanelParts.h"
#include "ui/graphs/Axis.h"
#include "ui/graphs/CurveEditor.h"
#include "ui/panels/ProcessorHeaderComponent.h"
#include "ui/panels/ProcessorParameterSlider.h"
#include "ui/panels/ProcessorSettingsManager.h"
#include "ui/panels/ProcessorUI.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace velk::audio
{
class NadrelProcessor : public EchoRemover, public ProcessorSettingsManager
{
public:
    static const UUID m_uuid;

    NadrelProcessor();
    ~NadrelProcessor() override;

    std::string getName() const override { return "Nadrel"; }
    UUID getUniqueIdentifier() const override { return m_uuid; }
    bool hasUserInterface() const override { return true; }
    juce::Component* createUserInterface() override;
};

class NadrelUI : public ProcessorUI,
                 ProcessorHeaderComponent::Listener,
                 public CurveEditor::Listener,
                 public juce::Button::Listener,
                 public juce::Slider::Listener
{
public:
    static constexpr int panelWidth = 784, panelHeight = 480;

    explicit NadrelUI(NadrelProcessor* processor);
    ~NadrelUI() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void updateParameterControls() override {}
    void buttonClicked(juce::Button*) override {}
    void sliderValueChanged(juce::Slider*) override {}
    // Every 100 ms: the background and the echo curve.
    void refreshDisplay();

    // The echo level per lag from the means: 2 / (N/2 + 1) times the summed
    // ratio of each lag's spectrum to the mean power, within 0 … 1, then
    // stretched so that the smallest value is 0 (left as it is when all
    // values are within 1e-6 of 1). All 0 without a mean power.
    static std::vector<float> echoCurve(const std::vector<Signal32>& lagSpectra, const Signal32& meanPower,
                                        int frameLength, int lags);

    CurveEditor& getEditor() noexcept { return editor; }
    Axis& getTimeAxis() noexcept { return timeAxis; }

private:
    struct DisplayTimer : juce::Timer
    {
        explicit DisplayTimer(NadrelUI& p) : panel(p) {}
        void timerCallback() override { panel.refreshDisplay(); }
        NadrelUI& panel;
    };

    std::shared_ptr<HertzToMelValueMapping> melMapping = std::make_shared<HertzToMelValueMapping>();
    ProcessorHeaderComponent header;
    Axis frequencyAxis;
    Axis timeAxis;
    CurveEditor editor;
    juce::Label echogramLabel;
    juce::TextButton learnButton{"EstimationMode"};
    ProcessorParameterSlider thresholdSlider{"Threshold level"};
    juce::Label repetitionsLabel;
    DisplayTimer displayTimer{*this};
    // What the shown background and curve were made from: a tick with the
    // same values and editor size has nothing to redo.
    repairpanel::ShownValues shownFrom;
    // The last tick's Mel frames and its ratio scratch, refilled in place.
    std::vector<Signal32> melFrames;
    Signal32 ratioScratch;
    // Last, so that it lets go of the children first.
    repairpanel::PanelLayer layer{*this, {&editor},
                                  [this](juce::Graphics& g) { paintBackground(g, getWidth(), getHeight()); }};
};
} // namespace velk::audio
