#pragma once

// "Room Fingerprint": while speech plays through it, the dereverberation's
// voice model splits each spectrum into direct and reverberant parts, and one
// normalised LMS filter per bin learns how the reverberant magnitude follows
// from the direct magnitudes of the last 256 frames. The taps, bin by lag,
// are a magnitude spectrogram of the room's impulse response. Beside it the
// processor averages the colouring of onsets (the early reflections). The
// audio passes through the neural base unchanged by the estimate.
//
// The estimate is never saved: no parameters, no custom state.

#include "core/UUID.h"
#include "core/audio/Signals.h"
#include "dsp/neural/EarlyReflectionsFilter.h"
#include "dsp/restoration/NeuralProcessor.h"
#include "effects/restoration/PanelLayer.h"
#include "effects/restoration/RepairPanelParts.h"
#include "ui/graphs/Axis.h"
#include "ui/graphs/CurveEditor.h"
#include "ui/graphs/EqualizerCurveEditor.h"
#include "ui/panels/ProcessorHeaderComponent.h"
#include "ui/panels/ProcessorSettingsManager.h"
#include "ui/panels/ProcessorUI.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace velk::audio
{
class MatchProcessor : public NeuralProcessor, public ProcessorSettingsManager
{
public:
    static const UUID m_uuid;
    static constexpr int tapCount = 256;
    static constexpr const char* modelFileName = "MorrinDialogue.rna";

    MatchProcessor();
    ~MatchProcessor() override;

    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    // Also sizes the analysis queue's copies for blocks up to samples.
    void setEstimatedBlockSize(int samples) override;
    void reset() override;
    using NeuralProcessor::process;
    Signal32 process(const Signal32& input, bool bypass) override;
    ComplexSignal32 processModelOutput(const ComplexSignal32& input, const ComplexSignal32& modelOutput) override;

    std::string getName() const override { return "Room Fingerprint"; }
    UUID getUniqueIdentifier() const override { return m_uuid; }
    bool hasUserInterface() const override { return true; }
    juce::Component* createUserInterface() override;

    // n signals of length m (channel 0) become m signals of n samples.
    static std::list<Signal32> rotate(const std::list<Signal32>& signals);
    // Smooths the estimate across Bark bands and continues every bin's decay
    // exponentially past its measured length. Takes the processing lock.
    void zuverozIR();

    // Under the processing lock: the estimate as L spectra of bins values.
    std::list<Signal32> getImpulseResponseSpectra() const;
    // The same into spectra, whose buffers are refilled where only it holds
    // them and they have the length: a repeated call allocates nothing.
    void getImpulseResponseSpectra(std::vector<Signal32>& spectra) const;
    // Under the processing lock: the estimate as bins envelopes of L taps.
    std::list<Signal32> getCoefficients() const;
    // A copy of the accumulated early-reflections spectrum (empty before any
    // onset), taken under the processing lock.
    Signal32 getEarlyReflectionsSpectrum() const;
    int getTapCount() const noexcept { return m_taps; }
    long long getFrameCounter() const noexcept { return m_frameCounter; }
    const std::string& getModelPath() const noexcept { return m_modelPath; }

    // The decay length of one envelope: lags from its first maximum to the
    // first value below a tenth of it; 0 when it never falls below or is all 0.
    static int decayLength(const float* envelope, int length);

    // Writes the estimate as one channel of white noise shaped lag by lag
    // (L x H samples at the processor's rate) into file, in the format its
    // extension names. False, with message set, when nothing was written.
    bool exportImpulseResponse(const juce::File& file, uint32_t seed, std::string& message) const;

private:
    void loadVoiceModel();
    void analyseEarlyReflections(const Signal32& input);
    void analyseOneFrame();

    std::string m_modelPath;
    EarlyReflectionsFilter m_analyser;
    // Copies of the input for the analysis queue, sized by the lengths met.
    SignalBlockPool m_inputPool;
    BlockLengthRange m_inputLengths;
    // Short blocks gathered until the analysis needs them.
    ShortBlockGatherer m_gatherer;
    SignalBlockPool m_gatherPool;
    // Copies, gathered blocks and queue nodes for the lengths noted.
    void reserveAnalysisQueue();
    int m_taps = 0;
    int m_bins = 0;
    // Per bin the direct magnitudes newest first: 2L values, of which the L
    // from m_historyStart on are current (each value is kept twice, so the
    // window is always contiguous and no shift is needed).
    std::vector<float> m_history;
    int m_historyStart = 0;
    std::vector<Signal32> m_coefficients;
    long long m_frameCounter = 0;

    // Scratch of the per-frame work, made by setFormat.
    std::vector<float> m_direct, m_reverberant, m_inputMagnitudes;
    Signal32 m_frame, m_magnitudes, m_flux, m_smoothed, m_phases, m_ones, m_suppressed, m_spare;
    ComplexSignal32 m_spectrum;
    std::vector<float> m_fluxKernel;
    std::vector<double> m_phaseScratch;
    bool m_hasPrevious = false;
};

class MatchUI : public ProcessorUI,
                EqualizerCurveEditor::Listener,
                ProcessorHeaderComponent::Listener,
                CurveEditor::Listener,
                juce::Button::Listener
{
public:
    static constexpr int panelWidth = 784, panelHeight = 520;

    explicit MatchUI(MatchProcessor* processor);
    ~MatchUI() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void updateParameterControls() override;
    // Every 100 ms: the estimate as the spectrogram, the early reflections as the curve.
    void refreshDisplay();
    void buttonClicked(juce::Button* button) override;

    CurveEditor& getSpectrogramEditor() noexcept { return spectrogramEditor; }
    EqualizerCurveEditor& getSpectrumEditor() noexcept { return spectrumEditor; }
    Axis& getTimeAxis() noexcept { return timeAxis; }
    Axis& getSpectrogramFrequencyAxis() noexcept { return spectrogramFrequencyAxis; }
    Axis& getSpectrumFrequencyAxis() noexcept { return spectrumFrequencyAxis; }

private:
    MatchProcessor* match() const;
    void exportImpulseResponse();

    std::shared_ptr<HertzToMelValueMapping> melMapping = std::make_shared<HertzToMelValueMapping>();
    ProcessorHeaderComponent header;
    Axis spectrogramFrequencyAxis;
    Axis timeAxis;
    CurveEditor spectrogramEditor;
    juce::Label spectrogramLabel;
    EqualizerCurveEditor spectrumEditor;
    Axis spectrumFrequencyAxis;
    Axis amplitudeAxis;
    juce::Label spectrumLabel;
    juce::TextButton exportIrButton;
    juce::TextButton zuverozButton;
    // The framework's panel already runs a timer of its own.
    struct DisplayTimer : juce::Timer
    {
        explicit DisplayTimer(MatchUI& p) : panel(p) {}
        void timerCallback() override { panel.refreshDisplay(); }
        MatchUI& panel;
    };
    DisplayTimer displayTimer{*this};
    // What the shown spectrogram was made from: the same estimate at the
    // same rate and editor size has nothing to redo.
    repairpanel::ShownValues spectrogramFrom;
    // The estimate of the last tick, refilled in place.
    std::vector<Signal32> spectra;
    // The rate and width the spectrum editor's grid, handles and curves were
    // last made for.
    double spectrumRate = 0.0;
    int spectrumWidth = -1;
    // Last, so that it lets go of the children first.
    repairpanel::PanelLayer layer{*this, {&spectrogramEditor, &spectrumEditor},
                                  [this](juce::Graphics& g) { paintBackground(g, getWidth(), getHeight()); }};
};
} // namespace velk::audio
