#pragma once

// Peak and RMS bars per channel with peak hold, a clip box, the held value
// per channel and the highest peak since playback started; sample peaks or
// true peaks (four times oversampled), on a digital full-scale or K-System
// scale whose part below the knee is compressed. Also embedded, compact and
// fed through write, in effect panels and track headers.

#include "meters/BaseAnalyzer.h"

#include "core/audio/SampleRateConversion.h"
#include "core/dsp/TruePeakOversampler.h"
#include "ui/graphs/Axis.h"

#include <array>
#include <list>
#include <mutex>
#include <vector>

namespace velk
{
class LevelMeter : public BaseAnalyzer
{
public:
    enum class LevelMeterMode : int32_t
    {
        digitalFullScale = 0,
        k20 = 1,
        k14 = 2,
        k12 = 3,
        gainReduction = 4
    };
    enum class MeasurementMode : int32_t
    {
        samplePeak = 0,
        truePeak = 1
    };
    enum PropertyIds
    {
        meterScaleId = 0,
        measurementModeId = 1,
        peakHoldTimeId = 2,
        dropRateId = 3,
        midLevelId = 4,
        lowLevelScaleId = 5
    };

    LevelMeter();
    ~LevelMeter() override;

    void setFormat(const audio::AudioFormat& newFormat) override;
    void reset() override;
    void onPlaybackStateChanged(PlaybackState oldState, PlaybackState newState) override;
    bool analyze(const audio::Signal32& block, long long time) override;
    bool hasSettings() override { return compact == 0; }
    std::list<std::shared_ptr<BasePropertyRepresentation>> getSettingsRepresentations() override;
    void settingsChanged() override;
    void resized() override;
    void colourChanged() override;
    void paint(juce::Graphics& g) override;

    void updateLayout();
    void updateAxis();
    void setOversamplingFactor(int factor);
    void prepareAnalysis(const audio::Signal32& block);
    audio::Signal32 getPeakHistory();

    // Position of a linear level on the scale: 0 at the bottom, 1 at the top.
    float getScalePosition(float amplitude) const;
    // The same for a value already in scale decibels.
    float getScalePositionOfLevel(float level) const;

    float dropRate = 48.0f;
    float lowLevelFactor = 0.25f;
    float scaleTop = 0.0f;
    float midLevel = -100.0f;
    float scaleBottom = -100.0f;
    float lowerThreshold = -14.0f;
    float upperThreshold = -10.0f;
    int32_t axisSize = 30;
    int32_t axisGap = 12;
    std::mutex meterLock;
    int32_t meterMode = 0;
    int32_t compact = 0;
    int32_t orientation = 2;
    std::vector<float> rmsLevels;
    std::vector<float> peakLevels;
    std::vector<float> holdLevels;
    std::list<std::vector<float>> peakHistory;
    float maximumPeak = 0.0f;
    float holdTime = 3.0f;
    int32_t oversamplingFactor = 4;
    // The converter for factors other than 4; true peaks (factor 4) go
    // through the dedicated polyphase oversampler.
    audio::SampleRateConversion upsampler;
    audio::TruePeakOversampler truePeakOversampler;
    audio::Signal32 oversampled;
    std::vector<juce::Rectangle<int>> barAreas, clipIndicatorAreas, valueTextAreas;
    juce::Rectangle<int> summaryTextArea;
    std::unique_ptr<Axis> axis;
    std::array<juce::Colour, 5> meterColours;
    // The markers handed to the axis (which leaves out those too close to
    // fit their labels).
    std::list<Axis::Marker> scaleMarkers;

private:
    bool isVertical() const;
    void configureUpsampler();
    int margin = 8, rowSpacing = 8, textStrip = 18, clipThickness = 4;
};
} // namespace velk
