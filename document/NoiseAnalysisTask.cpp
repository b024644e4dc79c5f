/*
 * Turns blocks of a clip into windowed magnitude spectra and collects them in one noise estimator,
 * which both result getters then read. beginAnalysis has to come first: it fixes the block size,
 * the window, the buffers and the estimation mode that analyze depends on. Stereo blocks pass
 * through the mid/side converter before windowing, so the learned spectra describe mid and side.
 */
#include "document/NoiseAnalysisTask.h"

#include "core/Localization.h"
#include "core/vector/VectorOps.h"
#include "document/AudioClip.h"
#include "dsp/restoration/Zuverozr.h"

#include <algorithm>
#include <cmath>

namespace velk::editing
{
using audio::Signal32;

NoiseAnalysisTask::NoiseAnalysisTask(std::shared_ptr<audio::AudioClip> c, const Selection& s, NoiseAnalysisMode m)
    : BaseAnalysisTask(localization::translate("Analyzing noise"), std::move(c), s, nullptr), mode(m)
{
}

NoiseAnalysisTask::~NoiseAnalysisTask() = default;

void NoiseAnalysisTask::beginAnalysis(const audio::AudioFormat& format)
{
    // Without a selection, automatic mode takes the whole clip at all frequencies; noise-only mode
    // leaves an empty selection as it is.
    if (mode == NoiseAnalysisMode::Automatic && selection.isEmpty())
    {
        selection = Selection::fromTimeRange(0, clip != nullptr ? clip->getLength() : 0);
        selection.hasTimeRange = true;
        selection.hasFrequencyRange = false;
    }
    sampleRate = format.sampleRate;
    // Blocks are the power of two nearest to 40 ms: 48000 Hz gives 1920, hence 2048, with a hop of
    // 512.
    blockSize = powerOfTwoNearest(double((long long) (format.sampleRate / 25.0)));
    hopSize = std::max(blockSize / 4, 1);
    blockCount = 0;
    centerBlocks = false;

    estimator.setFormat(format, blockSize, hopSize);
    estimator.checkHistrogramFormat();
    estimator.setEstimationMode(audio::NoiseEstimationMode { mode == NoiseAnalysisMode::Automatic ? 4 : 0 });

    const int channels = std::max(format.getNumOfChannels(), 1);
    audio::Zuverozr reduction;
    // analyze multiplies blockSize samples by the window, so a window of another length cannot be
    // used; ones take its place.
    if (reduction.setFormat(format, format) && reduction.getAnalysisWindow().getNumOfSamples() == blockSize)
        window = reduction.getAnalysisWindow();
    else
        window = Signal32(channels, blockSize, 1.0f);
    window.ensureUnique();

    // Cleared first, so a run on another channel count does not keep an earlier mid/side
    // converter.
    converter.reset();
    if (format.getNumOfChannels() == 2)
    {
        converter = std::make_unique<audio::ChannelFormatConversion>();
        converter->setFormat(format, format);
        converter->setupMidSideConverter();
    }
    transform.allocate(blockSize);
    windowed = Signal32(channels, blockSize);
    spectrum = audio::ComplexSignal32(channels, blockSize / 2 + 1);
    magnitudes = Signal32(channels, blockSize / 2 + 1);
}

void NoiseAnalysisTask::analyze(const Signal32& block)
{
    // The buffers and the transform are sized for exactly blockSize samples, so a block of another
    // length is skipped.
    if (block.getNumOfSamples() != blockSize)
        return;
    const Signal32 input = converter != nullptr ? converter->process(block, false) : block;
    const int channels = std::min({ input.getNumOfChannels(), windowed.getNumOfChannels(), window.getNumOfChannels() });
    for (int c = 0; c < channels; ++c)
        vec::mul(input.getReadPointer(c), window.getReadPointer(c), windowed.getWritePointer(c), blockSize);
    transform.forwardReal(windowed, spectrum);
    computeMagnitudes(spectrum, magnitudes, channels);
    estimator.analyze(magnitudes);
}

std::shared_ptr<AnalysisResult> NoiseAnalysisTask::getResult()
{
    auto result = std::make_shared<AnalysisResult>();
    result->curve = estimator.getNoiseMagnitudes();
    return result;
}

std::unique_ptr<audio::NoiseHistogram> NoiseAnalysisTask::getNoiseHistogram() const
{
    if (mode == NoiseAnalysisMode::Automatic)
    {
        const Signal32 noise = estimator.getNoiseMagnitudes();
        // With nothing estimated there are no bins to build a histogram from, so the result is
        // null.
        if (noise.getNumOfSamples() == 0)
            return {};
        return std::make_unique<audio::NoiseHistogram>(noise, sampleRate);
    }
    const audio::NoiseHistogram* learned = estimator.getNoiseHistogram();
    // The caller gets its own copy, which stays valid when the estimator changes or goes away.
    return learned != nullptr ? std::make_unique<audio::NoiseHistogram>(*learned) : nullptr;
}
} // namespace velk::editing
