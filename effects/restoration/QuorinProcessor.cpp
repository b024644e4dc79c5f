/*
 * Turns a learned noise profile into saved-state elements and back, and sets up the full and the
 * reduced processor on one common base. On saving, the profile mode picks the element to write,
 * while the processing lock is held. On loading, each element is matched by name, checked in full
 * and handed to the processor only if it passes. The reduced processor reads and writes magnitudes
 * alone, so the two differ mainly in the flag they pass to the loader and in the rate they store.
 */
#include "effects/restoration/QuorinProcessor.h"

#include "core/files/MemoryStream.h"
#include "effects/restoration/QuorinUI.h"
#include "engine/ProcessorIdentifiers.h"

#include <cmath>
#include <cstring>
#include <mutex>

namespace velk::audio
{
namespace noiseprofile
{
namespace
{
constexpr const char* histogramName = "NoiseHistogram";
constexpr const char* magnitudesName = "NoiseMagnitudes";

// Refuses NaN and the infinities as well as zero and negative rates.
bool usableRate(double rate)
{
    return std::isfinite(rate) && rate > 0.0;
}
} // namespace

std::unique_ptr<NoiseHistogram> histogramFromElement(const ProcessorDataElement& element)
{
    const auto bytes = element.getBytes();
    files::MemoryStream in(bytes.data(), static_cast<int>(bytes.size()));
    auto histogram = NoiseHistogram::readFromStream(in);
    if (histogram == nullptr || !usableRate(histogram->getSampleRate()))
        return nullptr;
    return histogram;
}

// The two output arguments are written at the very end, so a refused element leaves the caller's
// values as they were.
bool magnitudesFromElement(const ProcessorDataElement& element, Signal32& magnitudes, double& sampleRate)
{
    const auto bytes = element.getBytes();
    // 8 bytes of rate and two 4-byte counts make 16; the offsets 8 and 12 below follow from the
    // same layout. The fields are copied out with memcpy because the bytes need not be aligned for
    // them.
    constexpr std::size_t headerSize = sizeof(double) + 2 * sizeof(std::int32_t);
    if (bytes.size() < headerSize)
        return false;
    double rate = 0.0;
    std::int32_t channels = 0, bins = 0;
    std::memcpy(&rate, bytes.data(), sizeof rate);
    std::memcpy(&channels, bytes.data() + 8, sizeof channels);
    std::memcpy(&bins, bytes.data() + 12, sizeof bins);
    // The counts must be known to be positive before the casts below, which would turn a negative
    // one into a huge unsigned number.
    if (!usableRate(rate) || channels <= 0 || bins <= 0)
        return false;
    // The product of two positive 32-bit counts fits into 64 bits. Comparing by division first
    // bounds it before it is multiplied by the float size. For 2 channels and 1025 bins there are
    // 2050 values, so the element must hold exactly 16 + 8200 = 8216 bytes.
    const unsigned long long values = static_cast<unsigned long long>(channels) * static_cast<unsigned long long>(bins);
    if (values > (bytes.size() - headerSize) / sizeof(float) || headerSize + values * sizeof(float) != bytes.size())
        return false;

    // Steps over the rate, so that the signal is read from the two counts onwards.
    const ProcessorDataElement table(element.name, bytes.data() + sizeof(double),
                                     static_cast<std::int32_t>(bytes.size() - sizeof(double)));
    Signal32 read = table.readSignal();
    // The loops below index by the header's counts, so the signal that was read must have that
    // very shape.
    if (read.getNumOfChannels() != channels || read.getNumOfSamples() != bins)
        return false;
    for (int c = 0; c < channels; ++c)
    {
        const float* x = read.getReadPointer(c);
        for (int b = 0; b < bins; ++b)
            if (!std::isfinite(x[b]) || x[b] < 0.0f)
                return false;
    }
    magnitudes = std::move(read);
    sampleRate = rate;
    return true;
}

// Writes the layout that magnitudesFromElement() checks. The counts are kept in 32-bit variables
// to match the 4 bytes read back for each, and the stream is rewound so that reading begins at the
// rate.
ProcessorDataElement magnitudesElement(const Signal32& magnitudes, double sampleRate)
{
    ProcessorDataElement element(magnitudesName);
    element.data->writeValue(sampleRate);
    const std::int32_t channels = magnitudes.getNumOfChannels();
    const std::int32_t bins = magnitudes.getNumOfSamples();
    element.data->writeValue(channels);
    element.data->writeValue(bins);
    for (int c = 0; c < channels && bins > 0; ++c)
        element.data->writeFully(magnitudes.getReadPointer(c), bins * static_cast<int>(sizeof(float)));
    element.data->setPosition(0);
    return element;
}

Signal32 staticMagnitudes(const Zuverozr& processor, const NoiseHistogram& histogram)
{
    Signal32 own = processor.getNoiseEstimator().getNoiseMagnitudes();
    // The last test matters when both shapes agree at zero bins: the histogram's mean is then
    // returned instead.
    if (own.getNumOfChannels() == histogram.getNumChannels() && own.getNumOfSamples() == histogram.getNumBins()
        && own.getNumOfSamples() > 0)
        return own;
    return histogram.getMeanMagnitudes();
}

ProcessorDataElement histogramElement(const NoiseHistogram& histogram)
{
    ProcessorDataElement element(histogramName);
    histogram.writeStateToStream(*element.data);
    element.data->setPosition(0);
    return element;
}

namespace
{
// The mode is stored as a float, so it is rounded to the nearest whole number before being
// compared with the enum.
int profileMode(const Zuverozr& z)
{
    return static_cast<int>(std::lround(z.getParameterValue(Zuverozr::NoiseProfileModeIndex)));
}

// Installs each accepted element in turn, so the last one wins.
void installElements(Zuverozr& z, const std::vector<ProcessorDataElement>& elements, bool histograms)
{
    for (const auto& element : elements)
    {
        // With histograms false, a histogram element fails this test and the name test after it,
        // and is passed over.
        if (histograms && element.name == histogramName)
        {
            if (auto histogram = histogramFromElement(element))
                z.setNoiseHistogram(std::move(histogram));
        }
        else if (element.name == magnitudesName)
        {
            Signal32 magnitudes;
            double rate = 0.0;
            if (magnitudesFromElement(element, magnitudes, rate))
                z.setNoiseMagnitudes(magnitudes, rate);
        }
    }
}
} // namespace
} // namespace noiseprofile

using Lock = std::lock_guard<std::recursive_mutex>;

const UUID QuorinProcessor::m_uuid = processor_ids::QuorinProcessor;
const UUID QuorinLightProcessor::m_uuid = processor_ids::QuorinLightProcessor;

QuorinProcessor::QuorinProcessor()
{
    initializePresetHandling(this);
}

QuorinProcessor::~QuorinProcessor() = default;

UUID QuorinProcessor::getUniqueIdentifier() const
{
    return m_uuid;
}

juce::Component* QuorinProcessor::createUserInterface()
{
    return new QuorinUI(this);
}

void QuorinProcessor::getCustomDataElements(std::vector<ProcessorDataElement>& elements)
{
    // The lock covers both the lookup and the writing, because the histogram is a borrowed pointer
    // into the processor's state.
    const Lock lock(getProcessingLock());
    const NoiseHistogram* histogram = getNoiseHistogram();
    if (histogram == nullptr || histogram->isEmpty())
        return;
    switch (noiseprofile::profileMode(*this))
    {
        case int(NoiseProfileMode::Dynamic): elements.push_back(noiseprofile::histogramElement(*histogram)); break;
        case int(NoiseProfileMode::Static):
            elements.push_back(noiseprofile::magnitudesElement(noiseprofile::staticMagnitudes(*this, *histogram),
                                                               histogram->getSampleRate()));
            break;
        default: break;
    }
}

void QuorinProcessor::setCustomDataElements(const std::vector<ProcessorDataElement>& elements)
{
    noiseprofile::installElements(*this, elements, true);
}

QuorinLightProcessor::QuorinLightProcessor()
{
    initializePresetHandling(this);
    // The range carries the default that a reset returns to; the current value is set by the call
    // after it.
    m_noiseProfileMode.setRange(0.0f, 3.0f, float(int(NoiseProfileMode::Static)));
    setParameterValue(NoiseProfileModeIndex, float(int(NoiseProfileMode::Static)), nullptr, true);
}

QuorinLightProcessor::~QuorinLightProcessor() = default;

UUID QuorinLightProcessor::getUniqueIdentifier() const
{
    return m_uuid;
}

juce::Component* QuorinLightProcessor::createUserInterface()
{
    return new QuorinLightUI(this);
}

void QuorinLightProcessor::getCustomDataElements(std::vector<ProcessorDataElement>& elements)
{
    const Lock lock(getProcessingLock());
    const NoiseHistogram* histogram = getNoiseHistogram();
    if (histogram == nullptr || histogram->isEmpty()
        || noiseprofile::profileMode(*this) != int(NoiseProfileMode::Static))
        return;
    // A rate of 0 or NaN counts as none: with 0 here and 44100 in the histogram, 44100 is stored.
    const double own = getInputFormat().sampleRate;
    const double rate = std::isfinite(own) && own > 0.0 ? own : histogram->getSampleRate();
    elements.push_back(noiseprofile::magnitudesElement(noiseprofile::staticMagnitudes(*this, *histogram), rate));
}

void QuorinLightProcessor::setCustomDataElements(const std::vector<ProcessorDataElement>& elements)
{
    // A state that holds just a histogram leaves the current profile unchanged here.
    noiseprofile::installElements(*this, elements, false);
}
} // namespace velk::audio
