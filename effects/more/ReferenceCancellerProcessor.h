#pragma once

// The reference canceller: the reference cancelling algorithm with presets,
// its learnt transfer kept in the state as the "FilterResponse" element, and
// a panel of the levels and the four emphasis bands over the input spectrum
// and the transfer in use.

#include "core/UUID.h"
#include "core/audio/ProcessorState.h"
#include "dsp/restoration/ReferenceCancelling.h"
#include "ui/graphs/Axis.h"
#include "ui/graphs/EqualizerCurveEditor.h"
#include "ui/panels/ProcessorHeaderComponent.h"
#include "ui/panels/ProcessorParameterSlider.h"
#include "ui/panels/ProcessorSettingsManager.h"
#include "ui/panels/ProcessorUI.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <optional>

namespace velk::audio
{
class ReferenceCancellerProcessor : public ReferenceCancelling,
                                    public BaseCustomData,
                                    public velk::ProcessorSettingsManager
{
public:
    static const UUID m_uuid;
    static constexpr const char* responseElementName = "FilterResponse";
    // The most bins a stored response may have: those of 384 kHz, the
    // highest rate the program runs at.
    static const int largestBinCount;
    // The most rows a stored response may have.
    static const int largestRowCount;

    ReferenceCancellerProcessor();
    ~ReferenceCancellerProcessor() override;

    UUID getUniqueIdentifier() const override;
    bool hasUserInterface() const override { return true; }
    juce::Component* createUserInterface() override;

    // One "FilterResponse" element: the estimated transfer as a signal.
    void getCustomDataElements(std::vector<ProcessorDataElement>& elements) override;
    // A damaged "FilterResponse" leaves the estimate as it was.
    void setCustomDataElements(const std::vector<ProcessorDataElement>& elements) override;

    // The rows of an element: int32 1 <= C <= largestRowCount, int32 0 <= L <= largestBinCount,
    // exactly C * L float32 values after them, each finite and not negative;
    // nothing otherwise.
    static std::optional<Signal32> decodeResponse(const uint8_t* bytes, size_t size);
};

class ReferenceCancellerUI : public ProcessorUI,
                             public EqualizerCurveEditor::Listener,
                             public CurveEditor::Listener,
                             public ProcessorHeaderComponent::Listener,
                             public juce::Slider::Listener,
                             public juce::Button::Listener,
                             public juce::ComboBox::Listener
{
public:
    static constexpr int panelWidth = 736, panelHeight = 480;
    static constexpr float peakSlope = 12.0f;
    static constexpr float lowestFrequency = 20.0f;
    static constexpr juce::uint32 inputFill = 0x40FFFFFF, transferLine = 0xFFEEAC18, legendBar = 0xFFFFB000;

    explicit ReferenceCancellerUI(ReferenceCancellerProcessor* processor);
    ~ReferenceCancellerUI() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    // Controls, scales and the bands from the processor; a band that did
    // not change is not handed to the editor again.
    void updateParameterControls() override;
    void updateParameterControl(int index, float value) override;

    // The spectrum and the transfer from the processor, every 40 ms.
    // (Not timerCallback: that would take over the base's own timer,
    // which delivers the processor's notifications.)
    void refreshDisplays();
    void menuCommand(int) override {}
    void handleDragStarted(CurveEditor* editor, int id, CurveEditor::Handle& handle) override;
    void bandDefinitionChanged(EqualizerCurveEditor* editor, int band,
                               EqualizerCurveEditor::BandDefinition& definition) override;
    void resetBand(EqualizerCurveEditor* editor, int band) override;
    void sliderDragStarted(juce::Slider* slider) override;
    void sliderValueChanged(juce::Slider*) override {}
    void buttonClicked(juce::Button* button) override;
    void comboBoxChanged(juce::ComboBox* box) override;

    void updateBands();

    EqualizerCurveEditor& getCurveEditor() noexcept { return curveEditor; }
    // The longest time the refresh held the algorithm's lock so far.
    std::chrono::nanoseconds getLongestLockHold() const noexcept { return longestHold; }

private:
    struct SpectrumTimer : juce::Timer
    {
        explicit SpectrumTimer(ReferenceCancellerUI& p) : panel(p) {}
        void timerCallback() override { panel.refreshDisplays(); }
        ReferenceCancellerUI& panel;
    };

    void updateGrid();

    ReferenceCancellerProcessor* canceller;
    float highestFrequency = 24000.0f;
    float gainLow = -24.0f, gainHigh = 24.0f;
    ProcessorParameterSlider reductionSlider{"ReductionLevel"};
    juce::Label reductionLabel;
    Axis levelAxis, frequencyAxis;
    ProcessorParameterSlider reverbTimeSlider{"ReverbTime"};
    juce::Label reverbTimeLabel;
    EqualizerCurveEditor curveEditor;
    Axis transferAxis;
    juce::ToggleButton emphasisToggle;
    ProcessorParameterSlider ambienceSlider{"AmbienceLevel"};
    juce::Label ambienceLabel;
    juce::ToggleButton differenceToggle, analysisToggle;
    ProcessorParameterSlider timeAlignSlider{"TimeAlign"};
    juce::Label timeAlignLabel;
    juce::TextButton resetButton;
    juce::ComboBox referenceChannelBox;
    juce::Label referenceChannelLabel;
    ProcessorHeaderComponent header;
    std::chrono::nanoseconds longestHold{0};
    SpectrumTimer spectrumTimer{*this};
};
} // namespace velk::audio
