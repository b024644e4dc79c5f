#pragma once

// The convolution effect's panel: level sliders, the pre-delay knob, the
// topology, one or two file rows and the level envelope of the loaded
// impulse responses.

#include "core/audio/Signals.h"
#include "ui/graphs/Axis.h"
#include "ui/graphs/CurveEditor.h"
#include "ui/panels/ProcessorHeaderComponent.h"
#include "ui/panels/ProcessorParameterSlider.h"
#include "ui/panels/ProcessorUI.h"
#include "ui/widgets/IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace velk::audio
{
class VavivavuProcessor;

class VavivavuUI : public ProcessorUI,
                   public juce::Slider::Listener,
                   public juce::Button::Listener,
                   public juce::ComboBox::Listener
{
public:
    static constexpr int panelWidth = 680, panelHeight = 400;
    static constexpr float displayFloor = -80.0f;

    explicit VavivavuUI(VavivavuProcessor* processor);
    ~VavivavuUI() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void updateParameterControls() override;
    void sliderDragStarted(juce::Slider*) override {}
    void sliderValueChanged(juce::Slider*) override {}
    void buttonClicked(juce::Button* button) override;
    void comboBoxChanged(juce::ComboBox* box) override;

    // Asks for file k with the open panel and imports it.
    void importFile(int k);

    // One value per pixel, 0 … 1 over floor … 0 dB: the maximum level over
    // each pixel's span of the summed responses (magnitudes summed for the
    // matrix, signed channel sums otherwise), divided by the channel count.
    static std::vector<float> envelope(const std::vector<Signal32>& responses, int longest, bool matrix,
                                       int channels, int width, float floor = displayFloor);

    juce::ComboBox& getTopologyBox() noexcept { return topologyBox; }
    juce::Label& getErrorLabel() noexcept { return errorLabel; }
    juce::TextEditor& getFileField(int k) noexcept { return k == 0 ? fileField1 : fileField2; }
    CurveEditor& getCurveEditor() noexcept { return curveEditor; }
    Axis& getTimeAxis() noexcept { return timeAxis; }

private:
    void setUpLabel(juce::Label& label, const char* name, const juce::String& text);
    void updateGrid();

    VavivavuProcessor* convolution;
    ProcessorParameterSlider drySlider{"Dry level"};
    juce::Label dryLabel, reverbLabel;
    CurveEditor curveEditor;
    ProcessorParameterSlider preDelayKnob{"Pre-delay"};
    juce::Label preDelayLabel;
    Axis timeAxis;
    ProcessorParameterSlider reverbSlider{"Reverb level"};
    IconButton loadButton1{"loadButton1", {}};
    juce::Label fileLabel1;
    juce::ComboBox topologyBox{"Topology"};
    juce::Label topologyLabel;
    Axis levelAxis;
    juce::TextEditor fileField1{"sourceFileEditor1"};
    IconButton loadButton2{"loadButton2", {}};
    juce::Label fileLabel2;
    juce::TextEditor fileField2{"sourceFileEditor2"};
    juce::Label errorLabel;
    ProcessorHeaderComponent header;
    int builtTopology = -1;
};
} // namespace velk::audio
