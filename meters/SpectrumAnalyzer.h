#pragma once

// The magnitude spectrum of the played audio as a filled curve over a
// logarithmic frequency axis, for the channel sum or left and right side by
// side; it rises at once, falls at the drop rate and can be tilted.

#include "meters/BaseAnalyzer.h"

#include "core/dsp/FourierTransform.h"
#include "core/dsp/MapScale.h"
#include "ui/graphs/Axis.h"

#include <memory>
#include <vector>

namespace velk
{
enum class SpectrumChannelMode : int32_t
{
    stereo = 0,
    sumChannels = 1
};

class SpectrumAnalyzer : public BaseAnalyzer
{
public:
    enum PropertyIds
    {
        channelModeId = 0,
        minimumFrequencyId = 1,
        minimumAmplitudeId = 2,
        maximumAmplitudeId = 3,
        dropRateId = 4,
        spectrumTiltId = 5
    };

    SpectrumAnalyzer();
    ~SpectrumAnalyzer() override;

    void setFormat(const audio::AudioFormat& newFormat) override;
    void reset() override;
    bool analyze(const audio::Signal32& block, long long time) override;
    bool hasSettings() override { return true; }
    std::list<std::shared_ptr<BasePropertyRepresentation>> getSettingsRepresentations() override;
    void settingsChanged() override;
    void resized() override;
    void paint(juce::Graphics& g) override;
    void updateLayout();
    // The filled curves from the held spectrum, one per plot, in unit
    // coordinates (paint calls it when the spectrum changed since).
    void updateSpectrumPaths();
    // For tests: the hop's kernels for every x86-64 processor rather than
    // the wider ones this processor has.
    static inline bool baselineKernels = false;

    int displayCount = 0;
    audio::FourierTransform fft;
    MapScale mapScale;
    std::vector<std::unique_ptr<juce::Path>> spectrumPaths;
    std::vector<juce::Rectangle<int>> plotAreas;
    std::vector<std::unique_ptr<Axis>> amplitudeAxes;
    std::vector<std::unique_ptr<Axis>> frequencyAxes;
    std::vector<int> channelMap;
    int fftLengthFactor = 4;
    int binCount = 0;
    audio::Signal32 fftInput;
    audio::Signal32 window;
    audio::Signal32 heldSpectrum;

    // The settings in use (refused values leave them as they were).
    float minimumFrequency = 20.0f, minimumAmplitude = -96.0f, maximumAmplitude = 0.0f;
    float dropRate = 48.0f, tilt = 0.0f;

private:
    bool pathsOutdated = false;
    audio::ComplexSignal32 bins;
    audio::Signal32 analysisSignal;
    std::vector<float> tiltFactors;
    // Per hop: the part of the way down a falling bin goes, and the level
    // below which nothing is shown.
    float fallPerHop = 0.0f, lowestShown = 0.0f;
};
} // namespace velk
