/*
 * Removes from one channel of a stereo pair what it shares with the other, the reference, and
 * writes the result to both outputs. process aligns the channels with two delay lines and passes
 * them to the base class, whose frames arrive in processFrameSpectrum; there the reference
 * magnitudes, scaled by a transfer curve, are subtracted from the signal. In analysis mode that
 * curve is learned as the most frequent level ratio of each bin. Other threads do not touch the
 * curve: they leave numbered offers and reset requests, which process picks up at the start of a
 * block, and they read published copies. Where the processing lock and the offer lock are both
 * needed, the processing lock comes first.
 */
#include "dsp/restoration/ReferenceCancelling.h"

#include "core/audio/ProcessorParameter.h"
#include "core/dsp/IirFilter.h"
#include "dsp/restoration/FrameSizing.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <thread>

namespace velk::audio
{
namespace
{
using Lock = std::lock_guard<std::recursive_mutex>;

// Negative times give 0. updateDelays relies on this to turn one signed setting into two delays of
// which at most one is above zero.
int delaySamples(float milliseconds, double rate)
{
    return int(std::nearbyint(double(std::max(milliseconds, 0.0f)) * 0.001 * rate));
}
} // namespace

// Silences the history but keeps the length and size of the ring.
void ReferenceCancelling::DelayLine::clear()
{
    std::fill(ring.begin(), ring.end(), 0.0f);
    write = 0;
}

void ReferenceCancelling::DelayLine::run(const float* in, float* out, int n)
{
    // Without a delay the samples are copied and the ring is left alone.
    if (length <= 0 || ring.empty())
    {
        std::copy(in, in + n, out);
        return;
    }
    const size_t size = ring.size();
    // At most size - 1, because a step back by the full size would land on the sample just written
    // and give no delay at all.
    const size_t back = size_t(std::min<int>(length, int(size) - 1));
    for (int i = 0; i < n; ++i)
    {
        ring[write] = in[i];
        // The sample is written before the read. Adding size keeps the unsigned index from
        // wrapping below zero: with size 8, write 1 and back 3 it reads place 6.
        out[i] = ring[(write + size - back) % size];
        write = (write + 1) % size;
    }
}

ReferenceCancelling::ReferenceCancelling() : FrameSpectrumProcessor(1)
{
    m_reductionLevel.initialize("ReductionLevel", "%", 0.0f, 100.0f, 100.0f, 1);
    m_ambienceLevel.initialize("AmbienceLevel", "%", 0.0f, 100.0f, 100.0f, 1);
    m_reverbTime.initialize("ReverbTime", "s", 0.0f, 12.0f, 0.0f, 1);
    m_timeAlign.initialize("TimeAlign", "ms", -50.0f, 50.0f, 0.0f, 1);
    m_referenceChannel.initialize("ReferenceChannel", "", 0, 1, 1, 0);
    m_enableEmphasisFilter.initialize("EnableEmphasisFilter", "", false);
    m_lowShelfFrequency.initialize("LowShelfFrequency", "Hz", 20.0f, 20000.0f, 100.0f, 0);
    m_lowShelfGain.initialize("LowShelfGain", "dB", -24.0f, 24.0f, 0.0f, 0);
    m_lowShelfSlope.initialize("LowShelfSlope", "dB/oct.", 3.0f, 96.0f, 12.0f, 0);
    m_lowMidFrequency.initialize("LowMidFrequency", "Hz", 20.0f, 20000.0f, 500.0f, 0);
    m_lowMidGain.initialize("LowMidGain", "dB", -24.0f, 24.0f, 0.0f, 0);
    m_lowMidBandWidth.initialize("LowMidBandWidth", "Oct.", 0.1f, 3.0f, 1.0f, 2);
    m_highMidFrequency.initialize("HighMidFrequency", "Hz", 20.0f, 20000.0f, 2000.0f, 0);
    m_highMidGain.initialize("HighMidGain", "dB", -24.0f, 24.0f, 0.0f, 0);
    m_highMidBandWidth.initialize("HighMidBandWidth", "Oct.", 0.1f, 3.0f, 1.0f, 2);
    m_highShelfFrequency.initialize("HighShelfFrequency", "Hz", 20.0f, 20000.0f, 8000.0f, 0);
    m_highShelfGain.initialize("HighShelfGain", "dB", -24.0f, 24.0f, 0.0f, 0);
    m_highShelfSlope.initialize("HighShelfSlope", "dB/oct.", 3.0f, 96.0f, 12.0f, 0);
    m_analysisMode.initialize("AnalysisMode", "", false);
    m_residualMode.initialize("ResidualMode", "", false);
    // The position in this list is the parameter's index. process walks from
    // LowShelfFrequencyIndex to HighShelfSlopeIndex to spot filter changes, so the twelve band
    // parameters must stay together and in step with the enum.
    ProcessorParameter* list[] = { &m_reductionLevel,    &m_ambienceLevel,      &m_reverbTime,
                                   &m_timeAlign,         &m_referenceChannel,   &m_enableEmphasisFilter,
                                   &m_lowShelfFrequency, &m_lowShelfGain,       &m_lowShelfSlope,
                                   &m_lowMidFrequency,   &m_lowMidGain,         &m_lowMidBandWidth,
                                   &m_highMidFrequency,  &m_highMidGain,        &m_highMidBandWidth,
                                   &m_highShelfFrequency, &m_highShelfGain,     &m_highShelfSlope,
                                   &m_analysisMode,      &m_residualMode };
    for (int i = 0; i < int(std::size(list)); ++i)
        setParameterSlot(i, list[i]);
    // The upper edge of each bucket as a linear transfer.
    for (int m = 0; m < bucketCount; ++m)
        m_bucketTransfer[size_t(m)] =
            std::pow(10.0f, ((float(m + 1) / float(bucketCount)) * 2.0f - 1.0f) * ratioRange / 20.0f);
    // The copies exist from the start, so publishEstimate can look into them without a null check.
    for (auto& copy : m_estimateCopies)
        copy = std::make_shared<EstimateCopy>();
}

ReferenceCancelling::~ReferenceCancelling() = default;

bool ReferenceCancelling::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    const Lock lock(getProcessingLock());
    // Taken after the processing lock: a restore holds the offer lock alone.
    const std::lock_guard<std::mutex> offers(m_offerLock);
    // An offer not taken over yet belongs to the format it was made for.
    takeOfferedEstimate(true);
    // Follows the offer, because a reset still pending here was asked for after that offer was
    // made.
    applyPendingEstimationReset();
    BaseAudioProcessor::setFormat(input, output);
    if (input.sampleRate != output.sampleRate || !(input == output) || input.getNumOfChannels() != 2)
        return false;
    // Frames of about 80 ms rounded to a power of two: 48 kHz gives 3840, which becomes 4096, with
    // a hop of 2048.
    const int size = nearestPowerOfTwo(input.sampleRate / 12.5);
    // Below 25 Hz the hop would be 0 and the base would pass audio through.
    if (size < 2)
        return false;
    m_fftSize = size;
    m_frameLength = size;
    m_hopSize = size / 2;
    generateWindows();
    BaseSpectralProcessor::reset();

    const int bins = size / 2 + 1;
    m_binFrequencies.resize(size_t(bins));
    // At 48 kHz and 4096 samples the bins lie about 11.72 Hz apart, and the last one is at half
    // the sample rate.
    for (int i = 0; i < bins; ++i)
        m_binFrequencies[size_t(i)] = float(double(i) * input.sampleRate / size);
    // The curve was evaluated at the old bin frequencies.
    m_emphasisCurveValid = false;
    m_assemblyPool.clear();
    m_blockLengths = BlockLengthRange();
    m_blockLengths.prepareFor(getEstimatedBlockSize());
    reserveAssembly();
    m_referenceMagnitudes = Signal32(1, bins);
    m_buckets.assign(size_t(bins), -1);
    m_output = ComplexSignal32(2, bins);
    m_lastSignalMagnitudes = Signal32(1, bins, 0.0f);
    m_emphasisCurve = Signal32(1, bins, 1.0f);
    m_emphasisBand = Signal32(1, bins, 1.0f);
    {
        // The display buffers are shared with the panel's getters, so they are replaced under
        // their own lock. Until a frame has filled them the getters return an empty signal.
        const std::lock_guard<std::mutex> display(m_displayLock);
        m_inputDisplay = Signal32(1, bins, 0.0f);
        m_effectiveDisplay = Signal32(1, bins, 0.0f);
        m_displayValid = false;
    }
    // Three cases follow. A curve restored earlier with a fitting size is kept and gets a new
    // histogram; an unchanged bin count keeps both curve and histogram; anything else starts again
    // with a curve of zeros, which removes nothing.
    if (m_restoredBins == bins && m_estimatedTransfer.getNumOfSamples() == bins)
    {
        // An estimate restored before the format, of this format's size.
        m_histogram.assign(size_t(bins) * bucketCount, 0);
        // Bucket bucketCount / 2 is where a ratio of 1 falls, so a bin without any counts starts
        // there.
        m_modeBucket.assign(size_t(bins), bucketCount / 2);
        m_modeCount.assign(size_t(bins), 0);
        m_userTransfer = Signal32(1, bins, 0.0f);
        m_ambienceEnvelope = Signal32(1, bins, 0.0f);
        updateUserTransferFunction();
    }
    else if (m_histogram.size() == size_t(bins) * bucketCount)
        updateUserTransferFunction();
    else
    {
        m_histogram.assign(size_t(bins) * bucketCount, 0);
        m_modeBucket.assign(size_t(bins), bucketCount / 2);
        m_modeCount.assign(size_t(bins), 0);
        m_estimatedTransfer = Signal32(1, bins, 0.0f);
        m_userTransfer = Signal32(1, bins, 0.0f);
        m_ambienceEnvelope = Signal32(1, bins, 0.0f);
    }
    // The restored size counts for one format change; later ones go by the size of the histogram.
    m_restoredBins = 0;
    // Room for the 50 ms limit of the time alignment plus a margin, so a change of the setting
    // never has to resize a ring while audio runs.
    const size_t longest = size_t(std::ceil(0.05 * input.sampleRate)) + 2;
    m_referenceDelay.ring.assign(longest, 0.0f);
    m_signalDelay.ring.assign(longest, 0.0f);
    updateDelays();
    m_referenceDelay.clear();
    m_signalDelay.clear();
    // Allocates the published copies in the new size here, so that the processing thread can
    // refill them without allocating.
    publishEstimate(true);
    return true;
}

ProcessingInfo ReferenceCancelling::getProcessingInfo() const
{
    ProcessingInfo info = BaseSpectralProcessor::getProcessingInfo();
    // Read from an atomic, so asking for the latency does not wait for the processing lock. A
    // delayed reference does not count, since it is not what is heard.
    info.outputLatency = m_reportedSignalDelay.load();
    return info;
}

void ReferenceCancelling::updateDelays()
{
    const double rate = m_inputFormat.sampleRate;
    const float align = m_timeAlign.getValue();
    // A positive setting delays the signal, a negative one the reference. At 48 kHz, +10 ms gives
    // 480 samples for the signal and 0 for the reference.
    m_referenceDelay.length = delaySamples(-align, rate);
    m_signalDelay.length = delaySamples(align, rate);
    // The exchange stores the new delay and returns the old one, so the host is told only about a
    // real change.
    if (m_reportedSignalDelay.exchange(m_signalDelay.length) != m_signalDelay.length)
        notifyLatencyChanged();
}

// Ends the current stream: queued audio and delay histories go, while the learned histogram and
// transfer curve stay.
void ReferenceCancelling::reset()
{
    // Counted from before the lock is asked for, so that a block never
    // waits behind a reset.
    struct UnderWay
    {
        std::atomic<int>& count;
        explicit UnderWay(std::atomic<int>& c) : count(c) { count.fetch_add(1); }
        ~UnderWay() { count.fetch_sub(1); }
    } underWay(m_resetsUnderWay);
    // Declared after underWay and therefore released before the count drops. While this method
    // holds the lock, process sees a count above zero and returns silence instead of spinning.
    const Lock lock(getProcessingLock());
    BaseSpectralProcessor::flush();
    m_referenceDelay.clear();
    m_signalDelay.clear();
}

void ReferenceCancelling::clearHistogram()
{
    std::fill(m_histogram.begin(), m_histogram.end(), 0);
    std::fill(m_modeBucket.begin(), m_modeBucket.end(), bucketCount / 2);
    std::fill(m_modeCount.begin(), m_modeCount.end(), 0);
}

// Callable without the processing lock: it only leaves a request in the atomic word. In analysis
// mode the curve is rebuilt from the histogram anyway, so unity is not asked for.
void ReferenceCancelling::resetEstimation()
{
    const int bits = ClearHistogram | (m_analysisMode.getValue() ? 0 : UnityTransfer);
    int word = m_pendingEstimationReset.load();
    // Adding RequestStep changes the word even if the same flags are already pending.
    // applyPendingEstimationReset can then tell a newer request from the one it has just carried
    // out. The unsigned sum may wrap without overflow.
    while (!m_pendingEstimationReset.compare_exchange_weak(word, int(unsigned(word) + RequestStep) | bits))
    {
    }
}

// Clears the counts and, if asked, sets the curve to 1. The caller must hold the processing lock,
// because frames use both.
void ReferenceCancelling::applyEstimationReset(bool unity)
{
    clearHistogram();
    if (unity && m_estimatedTransfer.getNumOfSamples() > 0)
    {
        float* t = m_estimatedTransfer.getWritePointer(0);
        std::fill(t, t + m_estimatedTransfer.getNumOfSamples(), 1.0f);
    }
}

void ReferenceCancelling::applyPendingEstimationReset()
{
    // This snapshot is compared again at the end. If another request has changed the word by then,
    // the exchange fails and the flags stay set.
    int pending = m_pendingEstimationReset.load();
    if ((pending & ResetBits) == 0)
        return;
    applyEstimationReset((pending & UnityTransfer) != 0);
    publishEstimate(false);
    // Cleared once shown, so that a reader sees either the request or its
    // result; a request that came meanwhile stays for the next block.
    m_pendingEstimationReset.compare_exchange_strong(pending, pending & ~ResetBits);
}

// Makes the current curve visible to getEstimatedTransferFunction. The processing thread calls it
// with mayAllocate false and then reuses a kept copy or gives up for now; setFormat allows
// allocation and waits until the copies are shown.
void ReferenceCancelling::publishEstimate(bool mayAllocate)
{
    const Signal32& estimate = m_estimatedTransfer;
    const bool present = estimate.getData() != nullptr;
    const int channels = present ? estimate.getNumOfChannels() : 0;
    const int length = present ? estimate.getNumOfSamples() : 0;
    const auto write = [&](EstimateCopy& copy) {
        copy.present = present;
        // Tells a reader which offers this curve already includes.
        copy.takenOffer = m_takenOffer;
        if (present)
            copy.values.setSize(std::max(channels, 1), length);
        for (int c = 0; c < channels; ++c)
            std::copy_n(estimate.getReadPointer(c), length, copy.values.getWritePointer(c));
    };
    if (mayAllocate)
    {
        // New copies in this shape, shown in both holders: the old ones are
        // let go here, never by the processing thread.
        for (auto& copy : m_estimateCopies)
        {
            copy = std::make_shared<EstimateCopy>();
            copy->values = Signal32(std::max(channels, 1), length);
            write(*copy);
        }
        // Two rounds, one for each holder, so that neither still refers to a copy in the old
        // shape.
        for (int i = 0; i < 2; ++i)
        {
            std::shared_ptr<EstimateCopy> next = m_estimateCopies[size_t(i)];
            while (!m_shownEstimate.tryPublish(next))
                std::this_thread::yield();
        }
        m_estimateUnshown = false;
        return;
    }
    for (auto& copy : m_estimateCopies)
    {
        // Held by this array alone: neither shown nor being read.
        if (copy.use_count() != 1 || copy->values.getNumOfChannels() < channels ||
            copy->values.getNumOfSamples() != length)
            continue;
        // use_count gives no ordering by itself. The fence makes a former reader's last access
        // come before the writes below.
        std::atomic_thread_fence(std::memory_order_acquire);
        write(*copy);
        // A separate reference, since tryPublish may replace what it is given; the array must keep
        // its own.
        std::shared_ptr<EstimateCopy> next = copy;
        // What comes back is one of the kept copies: no release here.
        m_estimateUnshown = !m_shownEstimate.tryPublish(next);
        return;
    }
    // All fitting copies were in use. process tries again after the block.
    m_estimateUnshown = true;
}

// Takes neither the processing nor the offer lock, so a panel can call it while audio runs. The
// result is a deep copy that later frames cannot change.
Signal32 ReferenceCancelling::getEstimatedTransferFunction() const
{
    const std::shared_ptr<EstimateCopy> shown = m_shownEstimate.get();
    const std::shared_ptr<OfferedEstimate> offered = m_offered.get();
    // An offer that processing has not taken over yet shows as the estimate.
    const bool showOffer = offered != nullptr && (shown == nullptr || offered->number > shown->takenOffer);
    // A newer offer goes before the published copy. With neither of them the result is empty.
    const Signal32* source = showOffer ? &offered->values : shown != nullptr && shown->present ? &shown->values : nullptr;
    if (source == nullptr || source->getData() == nullptr)
        return Signal32();
    const int length = source->getNumOfSamples();
    const int channels = source->getNumOfChannels();
    Signal32 copy(channels, length);
    for (int c = 0; c < channels; ++c)
        std::copy_n(source->getReadPointer(c), length, copy.getWritePointer(c));
    // A reset not carried out yet shows as its result.
    if ((m_pendingEstimationReset.load() & UnityTransfer) != 0 && length > 0)
        std::fill_n(copy.getWritePointer(0), length, 1.0f);
    return copy;
}

// Resamples the first channel of the given curve to the format's bins and leaves it as an offer;
// the processing side takes it over at its next block.
void ReferenceCancelling::setEstimatedTransferFunction(const Signal32& transfer)
{
    const std::lock_guard<std::mutex> offers(m_offerLock);
    const int from = transfer.getNumOfSamples();
    if (transfer.getData() == nullptr || from < 1)
        return;
    const int formatBins = int(m_binFrequencies.size());
    // Before a format is known the curve keeps its own length.
    const int bins = formatBins > 0 ? formatBins : from;
    auto offer = std::make_shared<OfferedEstimate>();
    offer->bins = formatBins;
    offer->values = Signal32(1, bins);
    Signal32& result = offer->values;
    const float* src = transfer.getReadPointer(0);
    float* dst = result.getWritePointer(0);
    for (int i = 0; i < bins; ++i)
    {
        // Linear interpolation with both ends aligned. From 3 points to 5 bins, bin 1 lies at 0.5
        // and takes the mean of points 0 and 1, while bin 4 lies at 2 and takes the last point.
        const double x = bins > 1 ? double(i) * (from - 1) / (bins - 1) : 0.0;
        const int k = std::min(int(x), from - 1);
        const double u = x - k;
        // At the last point there is no right neighbour to read, so its value is used alone.
        const float v = float(k + 1 < from ? src[k] * (1.0 - u) + src[k + 1] * u : src[k]);
        // Non-finite and negative values become 0, so such a bin removes nothing.
        dst[i] = std::isfinite(v) ? std::max(v, 0.0f) : 0.0f;
    }
    offerEstimate(std::move(offer));
}

// Unlike setEstimatedTransferFunction this one repeats stored values without interpolating or
// limiting them.
void ReferenceCancelling::restoreEstimatedTransferFunction(const Signal32& stored)
{
    // The format's bin count stays while the offer lock is held.
    const std::lock_guard<std::mutex> offers(m_offerLock);
    const int length = stored.getData() != nullptr ? stored.getNumOfSamples() : 0;
    auto offer = std::make_shared<OfferedEstimate>();
    const int bins = int(m_binFrequencies.size());
    offer->bins = bins;
    if (bins == 0)
    {
        // No format yet: kept as stored; the histogram follows with the format.
        offer->values = stored;
        // Detaches the values from the caller's signal, so that later changes there do not reach
        // the offer.
        offer->values.ensureUnique();
        // setFormat compares this length with its bin count and keeps the curve only if they
        // match.
        offer->restoredBins = length;
    }
    else
    {
        // An empty stored curve yields 1 in each bin.
        offer->values = Signal32(1, bins, 1.0f);
        if (length > 0)
        {
            const float* src = stored.getReadPointer(0);
            float* dst = offer->values.getWritePointer(0);
            // Picks the stored value at or below the bin's relative position: 3 values over 5 bins
            // are read as 0, 0, 1, 1, 2. The 64-bit product cannot overflow for int sizes.
            for (int i = 0; i < bins; ++i)
                dst[i] = src[size_t((int64_t(i) * length) / bins)];
        }
    }
    offerEstimate(std::move(offer));
}

// Both callers hold the offer lock, which protects m_offers and the running number.
void ReferenceCancelling::offerEstimate(std::shared_ptr<OfferedEstimate> offer)
{
    // A reset asked for before the offer comes first; one asked for later
    // stays pending and follows it.
    int word = m_pendingEstimationReset.load();
    while (!m_pendingEstimationReset.compare_exchange_weak(word, word & ~ResetBits))
    {
    }
    // The flags taken out of the pending word travel with the offer, and takeOfferedEstimate
    // applies them before the new values.
    offer->resetBits = word & ResetBits;
    // Numbers rise by one, so comparing them with m_takenOffer shows whether an offer is still
    // waiting. Everything in the offer is set before it is published below.
    offer->number = ++m_offerCount;
    // Kept here so that neither a reader nor processing ever drops the last
    // reference; a place is free once nobody else holds what it keeps.
    for (bool kept = false; !kept;)
    {
        for (auto& place : m_offers)
        {
            // An empty place has a count of 0, and a place that only this array still refers to
            // has a count of 1.
            if (place.use_count() <= 1)
            {
                place = offer;
                kept = true;
                break;
            }
        }
        if (!kept)
            std::this_thread::yield();
    }
    while (!m_offered.tryPublish(offer))
        std::this_thread::yield();
}

// Moves a waiting offer into the curve that frames use. process calls it without leave to
// allocate, setFormat with it; both hold the processing lock.
void ReferenceCancelling::takeOfferedEstimate(bool mayAllocate)
{
    const std::shared_ptr<OfferedEstimate> offered = m_offered.get();
    // The holder keeps showing an offer after it was used, so the number prevents taking it twice.
    if (offered == nullptr || offered->number == m_takenOffer)
        return;
    const int bins = int(m_binFrequencies.size());
    if (offered->bins != bins)
    {
        // Made for no format, or for one since replaced: only a format change
        // takes it over (a stale one is dropped there).
        if (!mayAllocate)
            return;
        if (offered->bins != 0)
        {
            // Marked as taken without being used, so that getters stop showing it.
            m_takenOffer = offered->number;
            return;
        }
    }
    // The reset was requested before the offer, so it must run first; otherwise unity would
    // overwrite the offered values.
    if (offered->resetBits != 0)
        applyEstimationReset((offered->resetBits & UnityTransfer) != 0);
    const Signal32& values = offered->values;
    if (offered->bins == 0)
    {
        m_estimatedTransfer = values;
        m_estimatedTransfer.ensureUnique();
        m_restoredBins = offered->restoredBins;
    }
    else
    {
        const auto& buffer = m_estimatedTransfer.getData();
        // A buffer that is missing, too short or shared cannot be written here. Without leave to
        // allocate the offer stays waiting, and getters go on showing it.
        if (buffer == nullptr || buffer->length < bins || buffer.use_count() > 1)
        {
            if (!mayAllocate)
                return;
            m_estimatedTransfer = Signal32(1, bins);
        }
        m_estimatedTransfer.setSize(1, bins);
        std::copy_n(values.getReadPointer(0), bins, m_estimatedTransfer.getWritePointer(0));
        if (m_userTransfer.getNumOfSamples() != bins && mayAllocate)
            m_userTransfer = Signal32(1, bins, 0.0f);
    }
    // Recorded before publishing because the published copy carries this number. With the old
    // number, readers would still prefer the offer.
    m_takenOffer = offered->number;
    publishEstimate(mayAllocate);
}

Signal32 ReferenceCancelling::getInputDisplaySpectrum() const
{
    const std::lock_guard<std::mutex> display(m_displayLock);
    if (!m_displayValid)
        return Signal32();
    Signal32 copy = m_inputDisplay;
    // Detached while the lock is held, so that the next frame does not write into the caller's
    // copy.
    copy.ensureUnique();
    return copy;
}

Signal32 ReferenceCancelling::getEffectiveTransferFunction() const
{
    const std::lock_guard<std::mutex> display(m_displayLock);
    if (!m_displayValid)
        return Signal32();
    Signal32 copy = m_effectiveDisplay;
    copy.ensureUnique();
    return copy;
}

// Evaluates two shelves and two peaks at the bin frequencies and multiplies them into one gain
// curve.
void ReferenceCancelling::rebuildEmphasisCurve()
{
    // Into the buffers sized with the format: a band moved while audio runs
    // allocates nothing. The bands multiply in the order low to high.
    const std::vector<float>& f = m_binFrequencies;
    // Goes straight into the curve and overwrites the old one; the other bands use m_emphasisBand
    // and are multiplied in. A slope of 12 dB per octave divided by 6 gives 2, the order of such a
    // filter.
    Butterworth::evaluateLowShelfFilter(f, m_lowShelfGain.getValue(), m_lowShelfFrequency.getValue(),
                                        m_lowShelfSlope.getValue() / 6.0f, 0.0f, m_emphasisCurve);
    const int bins = m_emphasisCurve.getNumOfSamples();
    float* curve = m_emphasisCurve.getWritePointer(0);
    const auto multiply = [&] {
        const float* band = m_emphasisBand.getReadPointer(0);
        for (int i = 0; i < bins; ++i)
            curve[i] *= band[i];
    };
    Butterworth::evaluatePeakFilter(f, m_lowMidGain.getValue(), m_lowMidFrequency.getValue(),
                                    m_lowMidBandWidth.getValue(), 2.0f, m_emphasisBand);
    multiply();
    Butterworth::evaluatePeakFilter(f, m_highMidGain.getValue(), m_highMidFrequency.getValue(),
                                    m_highMidBandWidth.getValue(), 2.0f, m_emphasisBand);
    multiply();
    Butterworth::evaluateHighShelfFilter(f, m_highShelfGain.getValue(), m_highShelfFrequency.getValue(),
                                         m_highShelfSlope.getValue() / 6.0f, 0.0f, m_emphasisBand);
    multiply();
    // Stays valid until setFormat changes the bins or process sees a filter parameter modified.
    m_emphasisCurveValid = true;
}

// Derives the curve that frames apply from the estimate, which itself stays free of the emphasis.
// Switching the filter off therefore brings the plain estimate back.
void ReferenceCancelling::updateUserTransferFunction()
{
    const int bins = m_estimatedTransfer.getNumOfSamples();
    if (bins < 1)
        return;
    if (m_userTransfer.getNumOfSamples() != bins)
        m_userTransfer = Signal32(1, bins, 0.0f);
    const float* t = m_estimatedTransfer.getReadPointer(0);
    float* u = m_userTransfer.getWritePointer(0);
    if (m_enableEmphasisFilter.getValue())
    {
        // The curve depends on the filter parameters only.
        if (!m_emphasisCurveValid || m_emphasisCurve.getNumOfSamples() != bins)
            rebuildEmphasisCurve();
        const float* e = m_emphasisCurve.getReadPointer(0);
        for (int i = 0; i < bins; ++i)
            u[i] = t[i] * e[i];
    }
    else
        std::copy(t, t + bins, u);
}

// Gives back as many samples as came in, so the caller's block length still holds. Blocks that
// process would not handle are returned as they are.
Signal32 ReferenceCancelling::silentBlock(const Signal32& block)
{
    if (block.getNumOfChannels() != 2 || block.getData() == nullptr)
        return block;
    const int n = block.getNumOfSamples();
    if (!hasRoom(m_silentBlock, 2, n))
        m_silentBlock = Signal32(2, n);
    m_silentBlock.setSize(2, n);
    for (int c = 0; c < 2; ++c)
        std::fill_n(m_silentBlock.getWritePointer(c), n, 0.0f);
    return m_silentBlock;
}

void ReferenceCancelling::setEstimatedBlockSize(int samples)
{
    const Lock lock(getProcessingLock());
    BaseSpectralProcessor::setEstimatedBlockSize(samples);
    // Before a format there is no frame length to derive the number of queued blocks from;
    // setFormat prepares the lengths itself.
    if (getFrameLength() > 0)
    {
        m_blockLengths.prepareFor(samples);
        reserveAssembly();
    }
}

// Prepares buffers for the longest known block length, so that process normally finds one without
// allocating. Without a known length it does nothing.
void ReferenceCancelling::reserveAssembly()
{
    if (m_blockLengths.longest() < 1)
        return;
    m_assemblyPool.reserve(m_blockLengths.queuedBlocks(getFrameLength()) + 1, 2, m_blockLengths.longest());
    if (!hasRoom(m_silentBlock, 2, m_blockLengths.longest()))
        m_silentBlock = Signal32(2, m_blockLengths.longest());
}

Signal32 ReferenceCancelling::process(const Signal32& block, bool bypass)
{
    // Tries instead of blocking, because a reset that wants the same lock must be noticed while
    // waiting.
    std::unique_lock<std::recursive_mutex> lock(getProcessingLock(), std::try_to_lock);
    while (!lock.owns_lock())
    {
        // A reset ends the stream this block belongs to: it is not waited for.
        if (m_resetsUnderWay.load() > 0)
            return silentBlock(block);
        std::this_thread::yield();
        lock.try_lock();
    }
    if (block.getNumOfChannels() != 2 || getFrameLength() <= 0 || block.getData() == nullptr)
        return block;
    // Offers come before pending resets. A reset older than the offer travels inside it, so one
    // still pending is newer and has to act on the offered curve.
    takeOfferedEstimate(false);
    applyPendingEstimationReset();
    if (m_timeAlign.isModified())
        updateDelays();
    if (m_referenceChannel.isModified())
    {
        // The counted ratios describe one channel over the other, so they mean nothing once the
        // two swap roles.
        applyEstimationReset(!m_analysisMode.getValue());
        publishEstimate(false);
    }
    for (int i = LowShelfFrequencyIndex; i <= HighShelfSlopeIndex; ++i)
        if (m_parameters[size_t(i)]->isModified())
            m_emphasisCurveValid = false;
    // Clears the modified flags, so it must follow the checks above.
    consumeParametersModified(0, getNumOfParameters() - 1);

    // The base queues the assembled block: use one that nobody holds. It
    // gathers short blocks into blocks of its own, so they count as one of
    // the shortest length it prepares for.
    const int n = block.getNumOfSamples();
    if (m_blockLengths.note(std::max(n, BlockLengthRange::preparedShortest)))
        reserveAssembly();
    Signal32 fresh;
    Signal32* assembled = m_assemblyPool.find(2, n);
    if (assembled == nullptr)
    {
        fresh = Signal32(2, n);
        assembled = &fresh;
    }
    const int reference = m_referenceChannel.getValue();
    const int signal = 1 - reference;
    // Each channel keeps its place in the assembled block, and processFrameSpectrum picks them by
    // the same parameter.
    m_signalDelay.run(block.getReadPointer(signal), assembled->getWritePointer(signal), n);
    m_referenceDelay.run(block.getReadPointer(reference), assembled->getWritePointer(reference), n);
    Signal32 result = BaseSpectralProcessor::process(*assembled, bypass);
    // Retries a publication that found its copies in use, so the last state of the curve is still
    // shown when no further change follows.
    if (m_estimateUnshown)
        publishEstimate(false);
    return result;
}

// Learns the curve if asked, then subtracts the scaled reference from the signal bin by bin.
// Spectra of an unexpected shape are returned unchanged.
const ComplexSignal32* ReferenceCancelling::processFrameSpectrum(const ComplexSignal32& spectrum, const Signal32&,
                                                        bool bypass)
{
    const int bins = spectrum.getNumOfSamples();
    if (spectrum.getNumOfChannels() != 2 || bins != m_referenceMagnitudes.getNumOfSamples())
        return &spectrum;
    const int c = m_referenceChannel.getValue();
    const std::complex<float>* s = spectrum.getReadPointer(1 - c);
    const std::complex<float>* f = spectrum.getReadPointer(c);
    float* sm = m_lastSignalMagnitudes.getWritePointer(0);
    float* fm = m_referenceMagnitudes.getWritePointer(0);
    for (int i = 0; i < bins; ++i)
    {
        sm[i] = magnitude(s[i]);
        fm[i] = magnitude(f[i]);
    }

    if (m_analysisMode.getValue())
    {
        // The estimate is the processing thread's: other threads reach it
        // under the processing lock, which this frame holds.
        const float floorLevel = std::pow(10.0f, -2.0f * ratioRange / 20.0f);
        float* t = m_estimatedTransfer.getWritePointer(0);
        // First every bin's bucket (-1: none), then the counters: the
        // counters of neighbouring bins lie a row apart, so they are fetched
        // ahead of their use.
        int32_t* bucket = m_buckets.data();
        for (int i = 0; i < bins; ++i)
        {
            // The lower limit on the reference avoids a division by zero in bins where it is
            // silent.
            const float q = sm[i] / std::max(fm[i], floorLevel);
            bucket[i] = -1;
            // A silent signal gives 0, which has no logarithm, so that bin keeps its counts for
            // this frame.
            if (q > 0.0f)
            {
                // Spreads -ratioRange to +ratioRange dB evenly over the buckets: equal levels land
                // at bucketCount / 2 and +ratioRange at bucketCount, just outside.
                const float position =
                    float(bucketCount) * (20.0f * std::log10(q) + ratioRange) / (2.0f * ratioRange);
                // Ratios beyond the range are dropped, not gathered in the end buckets. The check
                // precedes the conversion, since truncation would turn -0.5 into bucket 0.
                if (position >= 0.0f && position < float(bucketCount))
                    bucket[i] = int(position);
            }
        }
        constexpr int ahead = 16;
        int32_t* histogram = m_histogram.data();
        for (int i = 0; i < bins; ++i)
        {
            if (i + ahead < bins && bucket[i + ahead] >= 0)
                __builtin_prefetch(histogram + size_t(i + ahead) * bucketCount + size_t(bucket[i + ahead]), 1);
            const int b = bucket[i];
            if (b >= 0)
            {
                int32_t& counter = histogram[size_t(i) * bucketCount + size_t(b)];
                // Only the counter just raised can overtake the mode, so comparing it with the
                // stored count replaces a search of the row. If the mode stands at 7, a lower
                // bucket takes over on reaching 7, a higher one needs 8.
                ++counter;
                // The top bucket never counts as the mode; the lowest bucket
                // wins a tie.
                if (b < bucketCount - 1 &&
                    (counter > m_modeCount[size_t(i)] ||
                     (counter == m_modeCount[size_t(i)] && b < m_modeBucket[size_t(i)])))
                {
                    m_modeCount[size_t(i)] = counter;
                    m_modeBucket[size_t(i)] = b;
                }
            }
            // Uses the upper edge of the most frequent bucket, so the transfer is not below the
            // ratios counted there.
            t[i] = m_bucketTransfer[size_t(m_modeBucket[size_t(i)])];
        }
        publishEstimate(false);
    }
    // Follows the analysis, so the frame is already processed with the curve it has just updated.
    updateUserTransferFunction();
    {
        // The display never holds up the frame: it skips one while the panel
        // copies.
        const std::unique_lock<std::mutex> display(m_displayLock, std::try_to_lock);
        if (display.owns_lock() && m_inputDisplay.getNumOfSamples() == bins &&
            m_effectiveDisplay.getNumOfSamples() == bins && m_userTransfer.getNumOfSamples() == bins)
        {
            std::copy(sm, sm + bins, m_inputDisplay.getWritePointer(0));
            const float* effective = m_userTransfer.getReadPointer(0);
            std::copy(effective, effective + bins, m_effectiveDisplay.getWritePointer(0));
            m_displayValid = true;
        }
    }
    if (m_ambienceEnvelope.getNumOfSamples() != bins)
        m_ambienceEnvelope = Signal32(1, bins, 0.0f);

    const float reduction = m_reductionLevel.getValue() / 100.0f;
    const float ambience = m_ambienceLevel.getValue() / 100.0f;
    const float reverb = m_reverbTime.getValue();
    const double rate = m_inputFormat.sampleRate;
    // The envelope falls to 0.001, that is by 60 dB, over the reverb time. For 1 s at 48 kHz and a
    // hop of 2048 each frame multiplies it by about 0.745.
    const float decay = reverb > 0.1f ? float(std::pow(0.001, double(getHopSize()) / (double(reverb) * rate))) : 0.0f;
    const bool residual = m_residualMode.getValue();
    const float* u = m_userTransfer.getReadPointer(0);
    float* a = m_ambienceEnvelope.getWritePointer(0);
    std::complex<float>* out0 = m_output.getWritePointer(0);
    std::complex<float>* out1 = m_output.getWritePointer(1);
    for (int i = 0; i < bins; ++i)
    {
        // Uses the envelope from before this frame's update, so a[i] adds what lingers from
        // earlier frames. With u = 0.5, both levels at 1, fm = 0.8 and a = 0.2 the estimate is
        // 0.5; a signal of 0.7 keeps 0.2, and one of 0.3 is removed completely because of the
        // limit.
        const float estimate = std::min(u[i] * (reduction * fm[i] + ambience * a[i]), sm[i]);
        // Short times keep just the previous frame's reference. Otherwise the envelope jumps up at
        // once and decays towards the current level.
        if (reverb <= 0.1f)
            a[i] = fm[i];
        else
            a[i] = fm[i] >= a[i] ? fm[i] : decay * a[i] + (1.0f - decay) * fm[i];
        // In bypass both outputs carry the signal channel, while the envelope and the analysis
        // above keep running and are up to date when processing resumes.
        std::complex<float> result = s[i];
        if (!bypass)
        {
            // The removed part carries the signal's phase.
            const std::complex<float> removed = sm[i] > 0.0f ? s[i] * (estimate / sm[i]) : std::complex<float>();
            result = residual ? removed : s[i] - removed;
        }
        out0[i] = result;
        out1[i] = result;
    }
    return &m_output;
}
} // namespace velk::audio
