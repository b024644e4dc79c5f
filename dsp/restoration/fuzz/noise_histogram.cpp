// Reads outside bytes as a noise histogram stream and installs what was read
// in an estimator of another layout; also loads them as a noise profile
// behind either marker into a running noise reduction. Reading must end, refuse or give counts
// of exactly the stated size that survive a write and a second read; every
// estimate must stay within the estimator's own dimensions.
#include "core/files/MemoryStream.h"
#include "dsp/restoration/NoiseEstimator.h"
#include "dsp/restoration/Zuverozr.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace velk;
using namespace velk::audio;

namespace
{
// Takes ownership of a histogram of whatever shape the stream stated, while the estimator is fixed
// at 2 channels and 33 bins.
void exerciseEstimator(std::unique_ptr<NoiseHistogram> histogram)
{
    NoiseEstimator e;
    e.setEstimationMode(NoiseEstimationMode{3});
    e.setFormat(AudioFormat(2, 8000.0), 64, 16);
    e.setNoiseHistogram(std::move(histogram));
    const Signal32 frame(2, 33, 0.01f);
    e.analyze(frame);
    // The sum folds three shape checks into one: each result must have the estimator's 2 channels,
    // so 2 + 2 + 2 = 6. The count check then demands 2 x 33 x 144 cells whatever layout was
    // installed.
    const int channels = e.getDynamicNoiseMagnitudes(frame).getNumOfChannels()
                         + e.getAdaptiveNoiseMagnitudes().getNumOfChannels()
                         + e.getNarrowBandMask().getNumOfChannels();
    if (channels != 6 || e.getNoiseHistogram()->getCounts().size() != 2u * 33u * 144u)
        std::abort();
    e.setEstimationMode(NoiseEstimationMode{4});
    if (e.getNoiseMagnitudes().getNumOfSamples() != 33)
        std::abort();
}
void exerciseProfile(const uint8_t* data, size_t size, std::uint64_t marker)
{
    std::vector<uint8_t> bytes(8);
    // Least significant byte first, so a marker ending in d638 starts the stream with 38, d6.
    for (int i = 0; i < 8; ++i)
        bytes[size_t(i)] = uint8_t(marker >> (8 * i));
    bytes.insert(bytes.end(), data, data + size);
    Zuverozr z;
    z.setParameterValue(Zuverozr::NoiseProfileModeIndex, 1.0f);
    if (!z.setFormat(AudioFormat(1, 4000.0), AudioFormat(1, 4000.0)))
        std::abort();
    files::MemoryStream in(bytes.data(), static_cast<int>(bytes.size()));
    // The result is ignored on purpose: after a refused load as after an accepted one, the
    // thresholds must be absent or 1 x 65 and the output finite.
    z.loadHistogramFromStream(in);
    const Signal32 thresholds = z.getCurrentNoiseThresholds();
    if (thresholds.getData() != nullptr && (thresholds.getNumOfChannels() != 1 || thresholds.getNumOfSamples() != 65))
        std::abort();
    const Signal32 out = z.process(Signal32(1, 512, 0.1f), false);
    for (int i = 0; i < out.getNumOfSamples(); ++i)
        if (!std::isfinite(out.getReadPointer(0)[i]))
            std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The 1 MiB cap also keeps the later casts of the size to int in range.
    if (size > (1u << 20))
        return 0;
    // A first byte of 0, 1 or 2 picks the marker and the rest becomes the body; 2 picks a marker
    // matching neither format, which exercises the refusal. The whole input, this byte included,
    // is still read as a bare histogram below.
    if (size > 0 && data[0] < 3)
    {
        const std::uint64_t markers[] = {Zuverozr::histogramMarker, Zuverozr::magnitudeTableMarker, 0};
        exerciseProfile(data + 1, size - 1, markers[data[0]]);
    }
    files::MemoryStream in(data, static_cast<int>(size));
    auto h = NoiseHistogram::readFromStream(in);
    if (h == nullptr)
        return 0;
    // Each factor is widened before multiplying, so large stated dimensions don't overflow int.
    const auto expected = static_cast<std::size_t>(h->getNumChannels()) * static_cast<std::size_t>(h->getNumBins())
                          * static_cast<std::size_t>(h->getNumLevels());
    if (h->getCounts().size() != expected)
        std::abort();
    files::MemoryStream out;
    if (!h->writeStateToStream(out))
        std::abort();
    files::MemoryStream again(out.getData(), static_cast<int>(out.getLength()));
    auto second = NoiseHistogram::readFromStream(again);
    if (second == nullptr || second->getCounts() != h->getCounts())
        std::abort();
    // Histograms above 589,824 cells skip the estimator, which bounds the work per input. The move
    // comes last because h is empty afterwards.
    if (expected <= 4096 * 144)
        exerciseEstimator(std::move(h));
    return 0;
}

extern "C" void velkFuzzSeeds(std::vector<std::vector<uint8_t>>* seeds)
{
    NoiseHistogram h(2, 5, 144, 44100.0);
    // Channel 1 gets counts 3 to 7 at levels 100 to 104, a different level and count per bin, so
    // mixed-up indices would show.
    for (int b = 0; b < 5; ++b)
        h.getBinCounts(1, b)[100 + b] = 3 + b;
    files::MemoryStream out;
    h.writeStateToStream(out);
    seeds->push_back(out.toVector());
}
