#pragma once

// Level statistics of a clip selection: loudness and loudness range, sample
// and true peaks with their positions, RMS, 50 ms window RMS, DC offset and
// zero crossings, per channel. Only the samples inside the selection count.

#include "core/dsp/TruePeakOversampler.h"
#include "core/dsp/ItuLoudness.h"
#include "core/dsp/WindowedRMS.h"
#include "document/AnalysisTask.h"

#include <cstdint>
#include <vector>

namespace velk::editing
{
class StatisticsTask : public BaseAnalysisTask
{
public:
    StatisticsTask(std::shared_ptr<audio::AudioClip> clip, const Selection& selection);

    // Positions are clip positions; true-peak positions count oversampled
    // samples (clip position x oversampling).
    std::vector<float> minTruePeak;
    std::vector<long long> minTruePeakPosition;
    std::vector<float> maxTruePeak;
    std::vector<long long> maxTruePeakPosition;
    std::vector<float> minSamplePeak;
    std::vector<long long> minSamplePeakPosition;
    std::vector<float> maxSamplePeak;
    std::vector<long long> maxSamplePeakPosition;
    std::vector<double> globalRms;
    std::vector<double> dcOffset;
    std::vector<long long> zeroCrossings;
    std::vector<float> maxShortTermRms;
    std::vector<float> averageShortTermRms;
    std::vector<long long> maxShortTermRmsPosition;
    float integratedLoudness = 0.0f;
    float loudnessRange = 0.0f;
    long long sampleCount = 0;
    int oversampling = audio::TruePeakOversampler::factor;
    audio::AudioFormat format;
    audio::ItuLoudness loudness;
    audio::WindowedRMS shortTermRms;

protected:
    void beginAnalysis(const audio::AudioFormat& format) override;
    void analyze(const audio::Signal32& block) override;
    void endAnalysis() override;

private:
    void measureTruePeaks(const audio::Signal32& oversampled);

    audio::TruePeakOversampler truePeakOversampler;
    audio::Signal32 oversampledBlock;
    int heldBack = 0; // oversampled values of the filter's delay still to drop
    std::vector<double> meanSquare;
    std::vector<bool> lastSignPositive;
    long long oversampledCount = 0; // oversampled values measured
};
} // namespace velk::editing
