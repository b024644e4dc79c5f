#pragma once

// Momentary and short-term loudness with their maxima as numbers and
// gauges, integrated loudness and loudness range, and a plot of the last 30
// seconds with the target level shaded. The measurement is the core's
// ItuLoudness; this panel feeds it blocks of a tenth of a second.

#include "meters/BaseAnalyzer.h"

#include "core/dsp/ItuLoudness.h"
#include "ui/graphs/Axis.h"
#include "ui/graphs/CurveEditor.h"
#include "ui/widgets/GaugeComponent.h"

#include <atomic>
#include <memory>

namespace velk
{
class LoudnessMeter : public BaseAnalyzer
{
public:
    enum PropertyIds
    {
        targetLevelId = 0,
        minimumLevelId = 1,
        maximumLevelId = 2
    };

    LoudnessMeter();
    ~LoudnessMeter() override;

    void setFormat(const audio::AudioFormat& newFormat) override;
    void onPlaybackStateChanged(PlaybackState oldState, PlaybackState newState) override;
    bool analyze(const audio::Signal32& block, long long time) override;
    bool hasSettings() override { return true; }
    std::list<std::shared_ptr<BasePropertyRepresentation>> getSettingsRepresentations() override;
    void settingsChanged() override;
    void buttonClicked(juce::Button* button) override;
    void resized() override;
    void paint(juce::Graphics& g) override;

    void updateMeters(bool full);
    void updateCurves();
    juce::String getDecibelValueText(float value) const;

    audio::ItuLoudness loudness;
    float targetLevel = -23.0f;
    double lastFullUpdateTime = 0.0;
    double curveDuration = 30.0;
    double minimumLevel = -59.0, maximumLevel = -5.0;
    std::atomic<bool> paused{true};
    int targetCurveId = 0, momentaryCurveId = 1, shortTermCurveId = 2;
    float minusInfinityLevel = -192.0f;
    juce::Colour momentaryColour{0xffffde6f};
    juce::Colour shortTermColour = juce::Colours::steelblue;
    std::unique_ptr<Axis> loudnessAxis;
    std::unique_ptr<CurveEditor> loudnessCurve;
    std::unique_ptr<GaugeComponent> momentaryGauge;
    std::unique_ptr<juce::Label> shortTermHeader, shortTermValue;
    std::unique_ptr<juce::Label> integratedHeader, integratedValue;
    std::unique_ptr<juce::Label> loudnessRangeHeader, loudnessRangeValue;
    std::unique_ptr<Axis> timeAxis;
    std::unique_ptr<IconButton> resetButton;
    std::unique_ptr<juce::Label> momentaryHeader, momentaryValue;
    std::unique_ptr<GaugeComponent> shortTermGauge;
    std::unique_ptr<IconButton> pauseButton;

private:
    // Loudness of the newest energy of a list; minus infinity when empty.
    float lastLoudness(const std::vector<float>& energies) const;
    float normalised(double level) const;
    // Stores the value and the peak mark; repaints only when one changed.
    static void showOnGauge(GaugeComponent& gauge, float value, float peak);
    void replaceTargetCurve();
};
} // namespace velk
