#pragma once

// Learns the noise of a clip selection for the noise reduction: a noise-only
// selection is learned as a level histogram, or the noise floor is estimated
// from mixed audio. Two channels are analysed as mid and side.

#include "core/audio/ChannelFormatConversion.h"
#include "core/dsp/FourierTransform.h"
#include "document/AnalysisTask.h"
#include "dsp/restoration/NoiseEstimator.h"

#include <memory>

namespace velk::editing
{
class NoiseAnalysisTask : public BaseAnalysisTask
{
public:
    enum class NoiseAnalysisMode : int
    {
        NoiseOnly = 0, // "Analyze Noise..."
        Automatic = 1  // estimated from audio and noise
    };

    NoiseAnalysisTask(std::shared_ptr<audio::AudioClip> clip, const Selection& selection, NoiseAnalysisMode mode);
    ~NoiseAnalysisTask() override;

    // The estimated noise magnitudes (channels x bins) as a curve.
    std::shared_ptr<AnalysisResult> getResult() override;
    // Mode 1: a histogram of the estimated magnitudes; mode 0: a copy of the
    // learned histogram. Empty before a run.
    std::unique_ptr<audio::NoiseHistogram> getNoiseHistogram() const;

    const audio::Signal32& getWindow() const noexcept { return window; }
    const audio::NoiseEstimator& getEstimator() const noexcept { return estimator; }

protected:
    void beginAnalysis(const audio::AudioFormat& format) override;
    void analyze(const audio::Signal32& block) override;
    void endAnalysis() override {}

private:
    NoiseAnalysisMode mode;
    audio::FourierTransform transform;
    audio::Signal32 window;
    audio::NoiseEstimator estimator;
    double sampleRate = 0.0;
    std::unique_ptr<audio::ChannelFormatConversion> converter;
    audio::Signal32 windowed;
    audio::ComplexSignal32 spectrum;
    audio::Signal32 magnitudes;
};
} // namespace velk::editing
