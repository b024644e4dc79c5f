#pragma once

// A slider bound to one processor parameter: range, step and default come
// from the parameter's description; user changes are written into the
// processor inside a change gesture (opened at the first change, closed when
// the drag ends), and a processor with a settings manager stores an undo
// state when a gesture opens. Ctrl, Alt or Command held: a drag moves a quarter of the
// parameter's last decimal per pixel (the part below the step is kept, so
// slow drags move alike both ways), a wheel notch moves one step. A
// double-click or an Alt-click returns the default.

#include "core/audio/BaseAudioProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace velk::audio
{
class ProcessorParameterSlider : public juce::Slider, private juce::Timer
{
public:
    // Fine drag events closer together than this are added up.
    static constexpr double fineEventIntervalMs = 50.0;
    // A fine-wheel sequence ends (and its gesture closes) this long after its
    // last notch.
    static constexpr int fineWheelEndMs = 250;

    explicit ProcessorParameterSlider(const juce::String& componentName);
    ~ProcessorParameterSlider() override;

    void attach(BaseAudioProcessor* processor, int parameterIndex);
    int getParameterIndex() const { return parameterIndex; }
    double getFineStep() const { return fineStep; }
    bool isInGesture() const { return inGesture; }

    // Panels that route the value themselves clear it.
    bool writesToProcessor = true;

    void mouseEnter(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void startedDragging() override {}
    void stoppedDragging() override;
    void valueChanged() override;
    // The processor's own text of a value (a hosted plug-in's real value for
    // its normalised one), and the value of a typed text.
    juce::String getTextFromValue(double value) override;
    double getValueFromText(const juce::String& text) override;

private:
    void timerCallback() override;
    static bool isFineModifier(const juce::ModifierKeys& m);
    bool isHorizontalStyle() const;
    void closeGesture();
    bool parentsEnabled() const;

    BaseAudioProcessor* processor = nullptr;
    int parameterIndex = -1;
    double fineStep = 1.0;
    float defaultValue = 0.0f;
    juce::Point<int> lastMousePosition;
    double lastEventTime = 0.0;
    bool fineWheelActive = false;
    bool inGesture = false;
    // Fine-drag movement not yet shown because it is below the step.
    double fineRemainder = 0.0;
};
} // namespace velk::audio
