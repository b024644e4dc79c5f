#pragma once

// The noise reduction effects: the full one and the reduced one, both the
// spectral noise reduction with presets, a panel and the learned noise
// profile kept in the saved state.

#include "core/UUID.h"
#include "core/audio/ProcessorState.h"
#include "dsp/restoration/Zuverozr.h"
#include "ui/panels/ProcessorSettingsManager.h"

#include <memory>
#include <optional>
#include <vector>

namespace velk::audio
{
namespace noiseprofile
{
// The profile a "NoiseHistogram" element holds, or null when the element is
// refused: it ends early, its counts or runs do not fit its bytes, or its
// rate is not finite or not above 0.
std::unique_ptr<NoiseHistogram> histogramFromElement(const ProcessorDataElement& element);
// The magnitudes (channels x bins) and rate a "NoiseMagnitudes" element
// holds, or false when the element is refused: its size is not 16 + 4 x
// channels x bins, a magnitude is not finite or is negative, or its rate is
// not finite or not above 0.
bool magnitudesFromElement(const ProcessorDataElement& element, Signal32& magnitudes, double& sampleRate);
// The "NoiseMagnitudes" element: the rate, then the magnitudes.
ProcessorDataElement magnitudesElement(const Signal32& magnitudes, double sampleRate);
// The magnitudes a "Static" profile applies: the processor's noise
// magnitudes, or the histogram's mean ones when it has none of its shape.
Signal32 staticMagnitudes(const Zuverozr& processor, const NoiseHistogram& histogram);
// The "NoiseHistogram" element of a histogram.
ProcessorDataElement histogramElement(const NoiseHistogram& histogram);
} // namespace noiseprofile

class QuorinProcessor : public Zuverozr, public BaseCustomData, public velk::ProcessorSettingsManager
{
public:
    static const UUID m_uuid;
    static constexpr int panelWidth = 736, panelHeight = 480;

    QuorinProcessor();
    ~QuorinProcessor() override;

    UUID getUniqueIdentifier() const override;
    bool hasUserInterface() const override { return true; }
    juce::Component* createUserInterface() override;

    // "Static": "NoiseMagnitudes"; "Dynamic": "NoiseHistogram"; otherwise,
    // or without a profile, nothing.
    void getCustomDataElements(std::vector<ProcessorDataElement>& elements) override;
    // Each well-formed profile element in turn replaces the profile; refused
    // and unknown elements are skipped.
    void setCustomDataElements(const std::vector<ProcessorDataElement>& elements) override;
};

class QuorinLightProcessor : public Zuverozr, public BaseCustomData, public velk::ProcessorSettingsManager
{
public:
    static const UUID m_uuid;
    static constexpr int panelWidth = 720, panelHeight = 440;

    // Starts in, and resets to, "Static".
    QuorinLightProcessor();
    ~QuorinLightProcessor() override;

    std::string getName() const override { return "Quorin Light"; }
    UUID getUniqueIdentifier() const override;
    bool hasUserInterface() const override { return true; }
    juce::Component* createUserInterface() override;

    // "Static" only: "NoiseMagnitudes" at the processor's rate (the
    // profile's while the processor has none).
    void getCustomDataElements(std::vector<ProcessorDataElement>& elements) override;
    // "NoiseMagnitudes" only.
    void setCustomDataElements(const std::vector<ProcessorDataElement>& elements) override;
};
} // namespace velk::audio
