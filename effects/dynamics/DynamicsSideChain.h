#pragma once

// The compressor's side-chain filter editor: five fixed bands (low cut, low
// shelf, peak, high shelf, high cut) switched by buttons and edited on an
// equaliser graph over the side-chain spectrum. Edits write the band
// parameters directly, without undo states or gestures. Message thread only.

#include "core/audio/Signals.h"
#include "ui/graphs/Axis.h"
#include "ui/graphs/EqualizerCurveEditor.h"
#include "ui/widgets/IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace velk::audio
{
class DynamicsProcessor;

class SideChainComponent : public juce::Component,
                           public EqualizerCurveEditor::Listener,
                           public juce::Button::Listener
{
public:
    static constexpr int editorWidth = 616, editorHeight = 240;
    static constexpr int numBands = 5;
    static constexpr int spectrumCurveId = 1;

    explicit SideChainComponent(DynamicsProcessor* processor);
    ~SideChainComponent() override;

    void updateParameterControls();
    void updateBands();
    double getCurrentSampleRate() const;
    // The side chain's linear magnitude spectrum as a filled area.
    void showSpectrum(const Signal32& magnitudes);

    void paint(juce::Graphics& g) override;
    void resized() override;
    void bandDefinitionChanged(EqualizerCurveEditor* editor, int band,
                               EqualizerCurveEditor::BandDefinition& definition) override;
    void resetBand(EqualizerCurveEditor* editor, int band) override;
    void buttonClicked(juce::Button* button) override;

    EqualizerCurveEditor& getCurveEditor() noexcept { return curveEditor; }
    IconButton& getBandButton(int band) noexcept { return *buttons[size_t(band)]; }
    Axis& getFrequencyAxis() noexcept { return frequencyAxis; }

private:
    DynamicsProcessor* processor;
    EqualizerCurveEditor curveEditor;
    Axis gainAxis, frequencyAxis;
    juce::Label title;
    IconButton lowCutButton, highCutButton, lowShelfButton, highShelfButton, peakButton;
    Axis spectralLevelAxis;
    // By band index.
    std::array<IconButton*, numBands> buttons;
};
} // namespace velk::audio
