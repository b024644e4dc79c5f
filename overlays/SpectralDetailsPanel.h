#pragma once

// The strip for spectral work beside the clip details: the lower and upper
// frequency and the bandwidth of the selection and of the visible frequency
// range, in Hz, and the intensity legend of the spectrogram. Typed values are
// applied on Return or loss of focus (Escape restores them); the selection's
// frequency range always, the visible range only in the spectrogram view.
// Legend drags become the spectrogram's minimum and maximum level and a new
// render.
//
// Message thread only.

#include "overlays/ClipDetailsPanel.h"
#include "overlays/IntensityLegend.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace velk
{
class SpectralDetailsPanel : public juce::Component,
                             public DetailsPanelEditor::Listener,
                             public juce::TextEditor::Listener,
                             public IntensityLegendComponent::Listener
{
public:
    // Not owned; outlives the panel. Registers with it and with the legend,
    // sizes the panel to 800 x 72 and shows the spectrogram's levels.
    explicit SpectralDetailsPanel(DetailsPanelEditor* editor);
    ~SpectralDetailsPanel() override;

    // The legend shows the spectrogram's palette and levels; nothing when the
    // current renderer is no spectrogram.
    void updateLegend();
    void updateSelectionControls();
    void updateViewControls();
    void reflectChangesFromTextEditor(juce::TextEditor& field);

    IntensityLegendComponent& getLegend() noexcept { return *legend; }

    // Frequencies as the fields show them (up to 6 significant digits) and
    // read them (a leading decimal number, 0 without one).
    static juce::String formatFrequency(double hertz);
    static float readFrequency(const juce::String& text);

    void mouseDown(const juce::MouseEvent& e) override;
    void visibilityChanged() override;
    void resized() override;
    void lookAndFeelChanged() override;

    void viewChanged() override;
    void viewModeChanged() override;
    void selectionChanged(const Selection& previous, const Selection& current) override;
    void textEditorFocusLost(juce::TextEditor& field) override;
    void textEditorReturnKeyPressed(juce::TextEditor& field) override;
    void textEditorEscapeKeyPressed(juce::TextEditor& field) override;
    void legendRangeChanged(types::Range<double> range) override;

private:
    // The current renderer when it is the spectrogram, else null.
    audio::SpectrogramVisualizer* currentSpectrogram();
    // The visible band in Hz, through the spectrogram's mapping.
    types::Range<float> visibleFrequencyRange();
    double nyquist();
    void focusEditor();
    void refresh();
    void applyFonts();

    DetailsPanelEditor* editor = nullptr;

    std::unique_ptr<juce::TextEditor> selectionFromEditor;
    std::unique_ptr<juce::TextEditor> selectionToEditor;
    std::unique_ptr<juce::TextEditor> selectionRangeEditor;
    std::unique_ptr<juce::TextEditor> viewFromEditor;
    std::unique_ptr<juce::TextEditor> viewToEditor;
    std::unique_ptr<juce::TextEditor> viewRangeEditor;
    std::unique_ptr<juce::Label> toLabel;
    std::unique_ptr<juce::Label> rangeLabel;
    std::unique_ptr<juce::Label> fromLabel;
    std::unique_ptr<IntensityLegendComponent> legend;
};
} // namespace velk
