/*
 * Copies each incoming block into two queues. The analysis queue drives analyse(), which refines
 * the shared fundamental m_f0 and the display spectrum once per hop. The input queue is then cut
 * into chunks of at most one hop, and either the notch filters or the sinusoid trackers subtract
 * multiples of m_f0 from them. Analysis runs before output within a call, so chunks use the newest
 * m_f0. setFormat() has to succeed first, because it sizes the scratch buffers and process()
 * returns blocks untouched until then. The recursive processing lock guards the shared state, so
 * locked methods may call each other.
 */
#include "dsp/restoration/Dehummer.h"

#include "dsp/restoration/FrameSizing.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <mutex>
#include <numbers>

namespace velk::audio
{
namespace
{
using Lock = std::lock_guard<std::recursive_mutex>;
constexpr double twoPi = 2.0 * std::numbers::pi;
} // namespace

Dehummer::Dehummer()
{
    m_frequency.initialize("Frequency", "Hz", lowestFrequency, highestFrequency, 50.0f, 2,
                           ProcessorParameter::Logarithmic);
    m_autoFineTune.initialize("Auto Fine-tune", "", false);
    m_sensitivity.initialize("Sensitivity", "%", 0.0f, 100.0f, 10.0f, 1);
    m_adaptivity.initialize("Adaptivity", "Hz/s", 0.0f, 80.0f, 15.0f, 1);
    m_harmonics.initialize("Harmonics", "", 1, maxHarmonics, 1, 0);
    m_oddHarmonics.initialize("Odd Harmonics", "", false);
    m_notchFilter.initialize("Notch-filter", "", false);
    m_midSide.initialize("MS Mode", "", false);
    m_soloHum.initialize("Solo Hum", "", false);
    ProcessorParameter* list[] = { &m_frequency, &m_autoFineTune, &m_sensitivity, &m_adaptivity, &m_harmonics,
                                   &m_oddHarmonics, &m_notchFilter, &m_midSide, &m_soloHum };
    // The list order must match ParameterIndex: setParameterValue() and analyse() address
    // parameters by those numbers.
    for (int i = 0; i < int(std::size(list)); ++i)
        setParameterSlot(i, list[i]);
    m_f0 = m_frequency.getValue();
    // designBandPass() writes elements 0 to 2 by index and never resizes, so the three taps must
    // exist before its first call.
    m_coefficients.numerator.assign(3, 0.0);
    m_coefficients.denominator.assign(3, 0.0);
}

Dehummer::~Dehummer() = default;

bool Dehummer::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    const Lock lock(getProcessingLock());
    if (!BaseAudioProcessor::setFormat(input, output))
        return false;
    const int channels = input.getNumOfChannels();
    const double rate = input.sampleRate;
    if (channels != output.getNumOfChannels() || rate != output.sampleRate || channels <= 0 ||
        !std::isfinite(rate))
        return false;
    // A frame of about 100 ms and a hop of about 40 ms, both powers of two. At 48 kHz, 4800
    // becomes 4096 and 1920 becomes 2048, so successive frames overlap by half.
    const int analysisLength = nearestPowerOfTwo(rate / 10.0);
    const int hop = nearestPowerOfTwo(rate / 25.0);
    if (analysisLength < 8 || hop < 1)
        return false;

    m_numChannels = channels;
    m_sampleRate = rate;
    m_analysisLength = analysisLength;
    m_hopSize = hop;
    // Each tracker holds its own copies of the channel count, rate and sensitivity, so a change
    // here has to be passed on to all of them.
    for (auto& tracker : m_trackers)
    {
        tracker.m_numChannels = channels;
        tracker.m_sampleRate = rate;
        tracker.m_sensitivity = m_sensitivity.getValue();
        tracker.reset();
    }
    if (channels == 2)
    {
        m_midSideConverter.setFormat(input, output);
        m_midSideConverter.setupMidSideConverter();
    }

    // Everything the analysis and the chunks need, sized once here.
    m_analysisTransform.allocate(analysisLength);
    // Four times the frame length, for the zero-padded display frame; this gives the 2 *
    // analysisLength + 1 bins used for the display rows.
    m_displayTransform.allocate(4 * analysisLength);
    m_analysisWindow = Signal32(1, analysisLength);
    {
        float* w = m_analysisWindow.getWritePointer(0);
        // The scale sits in the window, so the analysis needs no separate normalisation. The
        // weights add up to 0.54 * 4 / channels, which makes the level of a signal common to all
        // channels independent of both frame length and channel count.
        const double scale = 4.0 / (double(analysisLength) * double(channels));
        for (int i = 0; i < analysisLength; ++i)
            w[i] = float((0.54 - 0.46 * std::cos(twoPi * (i + 0.5) / analysisLength)) * scale);
    }
    m_previousPhase = Signal32(1, analysisLength / 2 + 1, 0.0f);
    m_frame = Signal32(channels, analysisLength);
    m_mono = Signal32(1, analysisLength);
    m_spectrum = ComplexSignal32(1, analysisLength / 2 + 1);
    m_padded = Signal32(1, 4 * analysisLength, 0.0f);
    m_paddedSpectrum = ComplexSignal32(1, 2 * analysisLength + 1);
    m_chunkIn = Signal32(channels, hop);
    m_chunk = Signal64(channels, hop);
    m_filtered = Signal64(channels, hop);
    m_filteredFloat = Signal32(channels, hop);
    m_warmUp = Signal64(channels, hop);
    m_warmUpOut = Signal64(channels, hop);
    m_spareDisplay = Signal32(1, 2 * analysisLength + 1);
    // Every band-pass's taps and state for this channel count, so that the
    // first chunks only change the taps.
    designBandPass(m_f0, 20.0);
    for (auto& filter : m_notchFilters)
        filter.setFilter(channels, m_coefficients);
    for (auto& tracker : m_trackers)
        tracker.m_filter.setFilter(channels, m_coefficients);
    // Their row tables too, which the queues' copies use.
    m_frame.getWritePointers();
    m_chunkIn.getWritePointers();
    // Drops output blocks shaped for the previous format before reset() reserves new ones.
    m_outputPool.clear();
    // Comes after the sizes are stored, because the reservation inside reads the channel count,
    // frame length and hop.
    reset();
    announceLatency();
    return true;
}

ProcessingInfo Dehummer::getProcessingInfo() const
{
    ProcessingInfo info;
    info.blockLatency = m_notchFilter.getValue() ? 0 : m_hopSize.load();
    return info;
}

void Dehummer::announceLatency()
{
    // The exchange compares and stores in one step, so a given change is notified once even if two
    // threads arrive together. process() calls this for each block it accepts, which is how a
    // switch of "Notch-filter" gets announced.
    const int latency = getProcessingInfo().blockLatency;
    if (m_reportedLatency.exchange(latency) != latency)
        notifyLatencyChanged();
}

void Dehummer::setParameterValue(int index, float value, const void* sender, bool notify)
{
    // Dropped silently: a restored "on" would start the one-shot tune and overwrite the
    // "Frequency" value that was just loaded.
    if (index == AutoFineTuneIndex && isLoadingState())
        return;
    BaseAudioProcessor::setParameterValue(index, value, sender, notify);
}

void Dehummer::reset()
{
    const Lock lock(getProcessingLock());
    for (auto& tracker : m_trackers)
        tracker.reset();
    for (auto& filter : m_notchFilters)
        filter.reset();
    m_analysisGatherer.clear();
    m_outputGatherer.clear();
    // Fresh queues have no reserved nodes, so reserveQueueNodes() has to follow these two
    // assignments.
    m_inputQueue = SignalQueue<Signal32>();
    m_analysisQueue = SignalQueue<Signal32>();
    m_blockLengths.prepareFor(getEstimatedBlockSize());
    reserveQueueNodes();
    // The row is recycled only if nobody else shares its data and its length still fits the
    // current frame; otherwise analyse() would write into a shared row or one of the wrong size.
    const bool keepsRow = m_displaySpectrum.getData() != nullptr && m_displaySpectrum.getData().use_count() == 1 &&
                          m_displaySpectrum.getNumOfSamples() == 2 * m_analysisLength.load() + 1;
    if (keepsRow)
        m_spareDisplay = std::move(m_displaySpectrum);
    // An empty spectrum makes the next analyse() take its levels directly instead of decaying from
    // the old ones.
    m_displaySpectrum = Signal32();
    // The queues restart, so the stored phases no longer lie one hop before the next frame.
    m_hasPreviousPhase = false;
    m_f0 = m_frequency.getValue();
    m_wasBypassed = false;
}

void Dehummer::reserveQueueNodes()
{
    // Without a known block length there is nothing to size.
    if (m_blockLengths.shortest() < 1)
        return;
    // Less than an analysis frame waits in either queue between blocks, and
    // gathered blocks cut short where a reader needed them come between.
    const int span = std::max(m_analysisLength.load(), m_hopSize.load());
    const size_t blocks = 2 * m_blockLengths.queuedBlocks(span);
    m_analysisQueue.reserve(blocks);
    m_inputQueue.reserve(blocks);
    // The lower bound of one channel covers a call from setEstimatedBlockSize() before any format
    // is set, when m_numChannels is still 0. setFormat() reserves again with the real count.
    m_gatherPool.reserve(2 * ShortBlockGatherer::poolSlots(span), std::max(m_numChannels, 1),
                         BlockLengthRange::preparedShortest);
    // Both queues hold the same pooled copies.
    m_inputPool.reserve(m_blockLengths.pooledCopies(std::max(m_analysisLength.load(), m_hopSize.load())),
                        std::max(m_numChannels, 1), m_blockLengths.longest());
    // Less than a hop waits for output besides the block: the block the
    // caller holds, the next one and a spare.
    if (m_analysisLength.load() > 0)
        m_outputPool.reserve(3, std::max(m_numChannels, 1), m_blockLengths.longest() + m_hopSize.load());
}

void Dehummer::setEstimatedBlockSize(int samples)
{
    const Lock lock(getProcessingLock());
    BaseAudioProcessor::setEstimatedBlockSize(samples);
    m_blockLengths.prepareFor(samples);
    reserveQueueNodes();
}

void Dehummer::flush()
{
    reset();
}

Signal32 Dehummer::getDisplaySpectrum() const
{
    const Lock lock(getProcessingLock());
    // A private copy, so that processing never has to detach its own.
    Signal32 copy = m_displaySpectrum;
    copy.ensureUnique();
    return copy;
}

float Dehummer::getTrackedFrequency() const
{
    // m_f0 is a plain float that analyse() rewrites during processing, so reading it needs the
    // lock.
    const Lock lock(getProcessingLock());
    return m_f0;
}

std::vector<Dehummer::HarmonicDetectionStatus> Dehummer::getHarmonicDetectionStatus()
{
    const Lock lock(getProcessingLock());
    if (m_frequency.consumeModified(ProcessorParameter::UserInterfaceReader))
        m_f0 = m_frequency.getValue();
    // The count indexes m_trackers below, so it must stay within the array.
    const int count = std::clamp(int(m_harmonics.getValue()), 0, maxHarmonics);
    const bool notch = m_notchFilter.getValue();
    std::vector<HarmonicDetectionStatus> status(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
    {
        auto& entry = status[size_t(i)];
        entry.frequency = float(harmonicMultiple(i)) * m_f0;
        entry.detected = notch;
        // Stops at the first stable channel; in notch mode the entry is already true and no
        // tracker is asked.
        for (int c = 0; !entry.detected && c < m_trackers[size_t(i)].getNumOfTrackedChannels(); ++c)
            entry.detected = m_trackers[size_t(i)].isStable(c);
    }
    return status;
}

int Dehummer::harmonicMultiple(int slot) const
{
    // Slots 0, 1, 2 give 1, 3, 5 with odd harmonics and 1, 2, 3 otherwise. With m_f0 at 50 Hz,
    // slot 2 is therefore 250 Hz or 150 Hz.
    return m_oddHarmonics.getValue() ? 2 * slot + 1 : slot + 1;
}

// Second-order band-pass with gain 1 and no phase shift at its centre, so subtracting its output
// cancels that frequency. Q is half of qDivisor: 20 gives Q 10, about 5 Hz wide at 50 Hz, and 50
// gives Q 25, about 2 Hz wide. The taps go into the shared m_coefficients, so each caller must
// hand them to its filter before the next design.
void Dehummer::designBandPass(double frequency, double qDivisor)
{
    // The cap keeps w below pi, so alpha stays positive and the poles stay inside the unit circle.
    const double w = twoPi * std::min(frequency / m_sampleRate, 0.45);
    const double alpha = std::sin(w) / qDivisor;
    m_coefficients.numerator[0] = alpha;
    m_coefficients.numerator[1] = 0.0;
    m_coefficients.numerator[2] = -alpha;
    m_coefficients.denominator[0] = 1.0 + alpha;
    m_coefficients.denominator[1] = -2.0 * std::cos(w);
    m_coefficients.denominator[2] = 1.0 - alpha;
}

// Needs at least a full frame in m_analysisQueue and the processing lock held. The frame is only
// peeked at; one hop is dropped at the end, so the following frame overlaps this one.
void Dehummer::analyse()
{
    const int la = m_analysisLength.load();
    const int hop = m_hopSize.load();
    const int channels = m_numChannels;
    const double fs = m_sampleRate;

    // Windowed mono sum of the next La samples.
    m_analysisQueue.peek(m_frame);
    const float* w = m_analysisWindow.getReadPointer(0);
    float* mono = m_mono.getWritePointer(0);
    for (int i = 0; i < la; ++i)
    {
        float sum = 0.0f;
        for (int c = 0; c < channels; ++c)
            sum += m_frame.getReadPointer(c)[i];
        mono[i] = sum * w[i];
    }
    m_analysisTransform.forwardReal(m_mono, m_spectrum);
    const std::complex<float>* x = m_spectrum.getReadPointer(0);
    const int bins = la / 2 + 1;

    // Frequency estimate from the phase advance over one hop.
    float estimate = m_f0;
    // Nearest bin to the current fundamental: 50 Hz at 48 kHz with a 4096 frame is 4.27 bins, so
    // j0 is 4. The range check below keeps both neighbours inside the spectrum; outside it the
    // estimate simply stays at m_f0.
    const int j0 = int(std::trunc(double(m_f0) * la / fs + 0.5));
    if (j0 >= 2 && j0 < la / 2)
    {
        const float below = magnitude(x[j0 - 1]), at = magnitude(x[j0]), above = magnitude(x[j0 + 1]);
        // Picks the strongest of the three bins, so the estimate can follow hum that has drifted
        // into a neighbouring bin.
        int j = j0 - 1;
        if (above > at && above > below)
            j = j0 + 1;
        else if (at > below)
            j = j0;
        const float phase = std::arg(x[j]);
        const float delta = m_hasPreviousPhase ? phase - m_previousPhase.getReadPointer(0)[j] : 0.0f;
        constexpr float twoPiF = 2.0f * std::numbers::pi_v<float>;
        // Removes the advance that a tone exactly at the bin centre would make in one hop; the
        // rest measures the offset from that centre. With a hop of half a frame the expected
        // advance is at least pi and delta at most 2 pi, so the value cannot exceed pi and only
        // the lower side needs wrapping.
        float q = std::fmod(delta - float(j) * twoPiF * float(hop) / float(la), twoPiF);
        if (q < -std::numbers::pi_v<float>)
            q += twoPiF;
        // Bin centre plus offset. At 48 kHz with hop 2048, bin 4 lies at 46.875 Hz and a q of 0.84
        // adds 3.13 Hz, which gives about 50.0 Hz.
        estimate = float(j * fs / la + double(q) * fs / (twoPi * hop));
    }

    // The one-shot fine-tune needs a real phase advance: without a previous
    // phase the estimate is meaningless, and the switch stays on.
    if (m_autoFineTune.getValue() && m_hasPreviousPhase)
    {
        setParameterValue(FrequencyIndex, estimate, nullptr, true);
        setParameterValue(AutoFineTuneIndex, 0.0f, nullptr, true);
        // Otherwise process() would take this write for a new setting and move m_f0 straight to
        // it, past the step limit below.
        m_frequency.clearModified();
    }

    // "Adaptivity" in Hz/s turned into Hz per hop: 15 Hz/s at 48 kHz with hop 2048 allows just
    // under 0.64 Hz.
    const double largestStep = double(hop) * double(m_adaptivity.getValue()) / fs;
    // A larger jump is not followed; m_f0 is drawn back towards the "Frequency" setting instead,
    // for example from 52 to 51.4 Hz with the setting at 50. At zero adaptivity no estimate
    // passes, not even an equal one.
    if (std::fabs(double(m_f0) - double(estimate)) < largestStep)
        m_f0 = estimate;
    else
        m_f0 = 0.3f * m_frequency.getValue() + 0.7f * m_f0;
    // Outside the hum range the warm-up period would exceed a hop.
    m_f0 = std::clamp(m_f0, lowestFrequency, highestFrequency);

    // Display spectrum from the zero-padded frame: peaks at once, falling at
    // 96 dB per second.
    float* padded = m_padded.getWritePointer(0);
    // Only the first la samples are written here; the rest keep the zeros from setFormat(), which
    // form the padding.
    std::copy(mono, mono + la, padded);
    m_displayTransform.forwardReal(m_padded, m_paddedSpectrum);
    const std::complex<float>* p = m_paddedSpectrum.getReadPointer(0);
    const int displayBins = 2 * la + 1;
    if (m_displaySpectrum.getNumOfSamples() == displayBins && m_displaySpectrum.getNumOfChannels() == 1)
    {
        // The share of the distance to a lower level covered per hop. At 48 kHz with hop 2048 the
        // fall is 4.1 dB, a factor of 0.624, so release is 0.376.
        const float release = 1.0f - float(std::pow(10.0, -96.0 * hop / (20.0 * fs)));
        float* d = m_displaySpectrum.getWritePointer(0);
        for (int k = 0; k < displayBins; ++k)
        {
            // Either the max or the min term is zero, so a rise is taken whole and a fall only by
            // the release share.
            const float difference = magnitude(p[k]) - d[k];
            d[k] += std::max(difference, 0.0f) + release * std::min(difference, 0.0f);
        }
    }
    else
    {
        // A spare row that is shared or of the wrong length is replaced, not written to.
        if (m_spareDisplay.getNumOfSamples() != displayBins || m_spareDisplay.getData().use_count() > 1)
            m_spareDisplay = Signal32(1, displayBins);
        float* d = m_spareDisplay.getWritePointer(0);
        for (int k = 0; k < displayBins; ++k)
            d[k] = magnitude(p[k]);
        m_displaySpectrum = std::move(m_spareDisplay);
    }

    // All bins are kept, because the next frame may settle on a different bin. This must come
    // after the estimate, which still needs the older phases.
    float* previous = m_previousPhase.getWritePointer(0);
    for (int k = 0; k < bins; ++k)
        previous[k] = std::arg(x[k]);
    m_hasPreviousPhase = true;
    m_analysisQueue.skip(hop);
}

// Slots work one after another on the same chunk, so each filter sees the signal with the lower
// harmonics already removed.
void Dehummer::processWithNotchFilters(Signal64& chunk)
{
    const int harmonics = m_harmonics.getValue();
    for (int slot = 0; slot < harmonics; ++slot)
    {
        const double f = double(harmonicMultiple(slot)) * m_f0;
        // Multiples close to half the rate are left alone; at 48 kHz the limit is 23520 Hz.
        if (f >= 0.49 * m_sampleRate)
            continue;
        // Redesigned for each chunk, so the notches follow m_f0 as analyse() moves it.
        designBandPass(f, 50.0);
        IirFilter64& filter = m_notchFilters[size_t(slot)];
        filter.setFilter(m_numChannels, m_coefficients);
        filter.process(chunk, m_filtered);
        for (int c = 0; c < m_numChannels; ++c)
        {
            double* y = chunk.getWritePointer(c);
            const double* band = m_filtered.getReadPointer(c);
            for (int i = 0; i < chunk.getNumOfSamples(); ++i)
                y[i] -= band[i];
        }
    }
}

void Dehummer::processWithSinusoidals(Signal64& chunk)
{
    const int n = chunk.getNumOfSamples();
    const int harmonics = m_harmonics.getValue();
    const double fs = m_sampleRate;
    // Runs over all slots, not just the active ones, so that trackers no longer in use get reset.
    for (int slot = 0; slot < maxHarmonics; ++slot)
    {
        SinusoidalSynthesis& tracker = m_trackers[size_t(slot)];
        const double f = double(harmonicMultiple(slot)) * m_f0;
        if (slot >= harmonics || f > 0.49 * fs)
        {
            // A slot that drops out starts afresh when it comes back.
            if (!tracker.m_firstBlock)
                tracker.reset();
            continue;
        }
        designBandPass(f, 20.0);
        tracker.m_filter.setFilter(m_numChannels, m_coefficients);
        if (tracker.m_firstBlock)
        {
            // Periodic extension of the first period, about a second long.
            const int period = std::clamp(int(std::nearbyint(fs / m_f0)), 1, n);
            const int usable = n - n % period;
            const int repeats = usable > 0 ? int(std::ceil(std::trunc(fs) / double(usable))) : 0;
            m_warmUp.setSize(m_numChannels, period);
            for (int c = 0; c < m_numChannels; ++c)
                std::copy(chunk.getReadPointer(c), chunk.getReadPointer(c) + period, m_warmUp.getWritePointer(c));
            // The output is discarded; only the filter state counts. Without it the start-up
            // transient of the narrow band-pass would reach the tracker's first measurement.
            for (int r = 0; r < repeats; ++r)
                tracker.m_filter.process(m_warmUp, m_warmUpOut);
        }
        tracker.m_filter.process(chunk, m_filtered);
        m_filteredFloat.setSize(m_numChannels, n);
        for (int c = 0; c < m_numChannels; ++c)
        {
            const double* src = m_filtered.getReadPointer(c);
            float* dst = m_filteredFloat.getWritePointer(c);
            for (int i = 0; i < n; ++i)
                dst[i] = float(src[i]);
        }
        // Phase advance per sample at the nominal frequency; the tracker's correction is added to
        // it below.
        const double step = twoPi * f / fs;
        for (int c = 0; c < m_numChannels; ++c)
        {
            // These defaults describe silence: with amplitude 0 nothing would be subtracted.
            float a0 = 0.0f, phi0 = 0.0f, factor = 1.0f, correction = 0.0f;
            tracker.analyseSignal(m_filteredFloat, c, float(f), a0, phi0, factor, correction);
            // A_i cos(phi_i) as the real part of a phasor that grows and
            // turns by a fixed factor per sample (double precision keeps the
            // drift over a hop far below float resolution).
            const double growth = std::pow(double(factor), 1.0 / n);
            const double advance = double(correction) / n + step;
            const std::complex<double> turn = std::polar(growth, advance);
            std::complex<double> phasor = std::polar(double(a0), double(phi0));
            double* y = chunk.getWritePointer(c);
            for (int i = 0; i < n; ++i)
            {
                // Subtracted before the phasor turns, so the first sample uses exactly a0 and
                // phi0.
                y[i] -= double(float(phasor.real()));
                // Complex product written out; both parts are computed from the old phasor before
                // it is replaced.
                phasor = { phasor.real() * turn.real() - phasor.imag() * turn.imag(),
                           phasor.real() * turn.imag() + phasor.imag() * turn.real() };
            }
        }
        // Cleared after all channels are done, so the warm-up is not repeated for the following
        // chunks.
        tracker.m_firstBlock = false;
    }
}

Signal32 Dehummer::process(const Signal32& block, bool bypass)
{
    const Lock lock(getProcessingLock());
    const int hop = m_hopSize.load();
    if (m_analysisLength.load() <= 0 || hop <= 0 || block.getData() == nullptr || block.getNumOfSamples() <= 0 ||
        block.getNumOfChannels() != m_numChannels)
        return block;

    // The flags have to be read before consumeParametersModified() below clears them, or a new
    // "Frequency" or "Sensitivity" would be lost.
    if (m_frequency.isModified())
        m_f0 = m_frequency.getValue();
    if (m_sensitivity.isModified())
        for (auto& tracker : m_trackers)
            tracker.m_sensitivity = m_sensitivity.getValue();
    consumeParametersModified(0, getNumOfParameters() - 1);
    announceLatency();

    // Short blocks are gathered, so they size nothing.
    if (m_blockLengths.note(std::max(block.getNumOfSamples(), BlockLengthRange::preparedShortest)))
        reserveQueueNodes();
    // Each queue gathers short blocks until its reader needs them; other
    // blocks go to both as one pooled copy.
    const Signal32* copy = nullptr;
    // Both queues share one copy per call: the first feed that needs it makes it, the second
    // reuses it. A block taken by the gatherer needs none.
    auto feed = [&](ShortBlockGatherer& gatherer, SignalQueue<Signal32>& queue, int64_t due) {
        if (gatherer.gatherFor(queue, due, m_gatherPool, block))
            return;
        // Gathered samples are older than this block, so they must enter the queue first to keep
        // the order.
        gatherer.queueInto(queue);
        if (copy == nullptr)
            copy = &copyIntoPool(m_inputPool, block);
        queue.add(*copy);
    };
    // One analysis per available hop keeps the analysis queue bounded.
    feed(m_analysisGatherer, m_analysisQueue, m_analysisLength.load());
    // Each analyse() drops one hop, so the loop ends with less than a frame waiting. It also runs
    // in bypass, which keeps m_f0 and the display current.
    while (m_analysisQueue.getNumOfSamples() >= m_analysisLength.load())
        analyse();

    if (m_wasBypassed && !bypass)
    {
        // The filters and trackers missed the bypassed audio: restart them.
        for (auto& tracker : m_trackers)
            tracker.reset();
        for (auto& filter : m_notchFilters)
            filter.reset();
    }
    m_wasBypassed = bypass;

    const bool notch = m_notchFilter.getValue();
    // The notch filters put out every sample at once, the sinusoids whole
    // hops while more than a hop waits.
    feed(m_outputGatherer, m_inputQueue, notch ? 1 : int64_t(hop) + 1);
    const int64_t waiting = m_inputQueue.getNumOfSamples();
    // The sinusoid path always leaves between one sample and a full hop behind. With a hop of
    // 2048, 5000 waiting samples give 4096 out and keep 904; exactly 2048 waiting give none.
    const int64_t outputLength = notch ? waiting : (waiting > hop ? (waiting - 1) / hop * hop : 0);
    // An empty signal means that no output is due yet; the queued input stays for a later call.
    if (outputLength <= 0)
        return Signal32();

    // Written while only the pool holds it, then handed out shared.
    Signal32 fresh;
    Signal32* pooled = m_outputPool.find(m_numChannels, int(outputLength));
    if (pooled == nullptr)
        fresh = Signal32(m_numChannels, int(outputLength));
    Signal32& output = pooled != nullptr ? *pooled : fresh;
    const bool midSide = m_midSide.getValue() && m_numChannels == 2;
    const bool solo = m_soloHum.getValue();
    const Signal32& matrix = m_midSideConverter.getMatrix();

    int written = 0;
    while (written < outputLength)
    {
        // Never more than a hop, the size the scratch buffers were given. Sinusoid chunks are
        // always whole hops, while the last notch chunk may be shorter.
        const int n = int(std::min<int64_t>(hop, outputLength - written));
        m_chunkIn.setSize(m_numChannels, n);
        m_inputQueue.get(m_chunkIn);
        if (bypass)
        {
            for (int c = 0; c < m_numChannels; ++c)
                std::copy(m_chunkIn.getReadPointer(c), m_chunkIn.getReadPointer(c) + n,
                          output.getWritePointer(c) + written);
            written += n;
            continue;
        }

        m_chunk.setSize(m_numChannels, n);
        for (int c = 0; c < m_numChannels; ++c)
            std::copy(m_chunkIn.getReadPointer(c), m_chunkIn.getReadPointer(c) + n, m_chunk.getWritePointer(c));
        // The same matrix leads to mid and side and back again, so it has to be its own inverse,
        // as with rows (0.707, 0.707) and (0.707, -0.707).
        auto applyMatrix = [&] {
            const float* r0 = matrix.getReadPointer(0);
            const float* r1 = matrix.getReadPointer(1);
            double* a = m_chunk.getWritePointer(0);
            double* b = m_chunk.getWritePointer(1);
            for (int i = 0; i < n; ++i)
            {
                // Both inputs are saved first, because a[i] is overwritten before b[i] is
                // computed.
                const double l = a[i], r = b[i];
                a[i] = r0[0] * l + r0[1] * r;
                b[i] = r1[0] * l + r1[1] * r;
            }
        };
        if (midSide)
            applyMatrix();
        if (notch)
            processWithNotchFilters(m_chunk);
        else
            processWithSinusoidals(m_chunk);
        if (midSide)
            applyMatrix();

        for (int c = 0; c < m_numChannels; ++c)
        {
            // m_chunkIn still holds the unprocessed input, so input minus result is the removed
            // hum. The matrix has been undone by then, so this also holds per channel in mid/side
            // mode.
            const float* in = m_chunkIn.getReadPointer(c);
            const double* processed = m_chunk.getReadPointer(c);
            float* out = output.getWritePointer(c) + written;
            for (int i = 0; i < n; ++i)
                out[i] = solo ? float(double(in[i]) - processed[i]) : float(processed[i]);
        }
        written += n;
    }
    return output;
}
} // namespace velk::audio
