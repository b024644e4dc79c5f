/*
 * Estimates the spectral envelope of the incoming audio by linear prediction and filters the audio
 * with a minimum-phase response that moves this envelope towards a target. process queues its
 * input for estimate, which averages prediction-error coefficients into sourceFilter; updateFilter
 * multiplies their magnitudes by the target magnitudes, normalises the product, bends it by the
 * emphasis levels and hands a new response to the convolver. setFormat has to succeed first,
 * because it sizes the transforms and work rows the other steps share. Published rows are handles
 * that others may still hold, so the code looks at use counts and recycles spare rows rather than
 * writing into a held one.
 */
#include "dsp/neural/Deconvolution.h"

#include "core/dsp/IirFilter.h"
#include "core/dsp/Interpolation.h"
#include "core/dsp/WindowFunctions.h"
#include "core/vector/VectorOps.h"
#include "core/vector/Multiversion.h"
#include "dsp/neural/SpectralSmoothing.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>

namespace velk::audio
{
namespace
{
using Lock = std::lock_guard<std::recursive_mutex>;
constexpr double pi = std::numbers::pi;

// Doubles from 1 until x is reached, so 2880 gives 4096 and anything up to 1 gives 1. Growth stops
// at 2^26, which is then returned even for a larger x.
int powerOfTwoAtLeast(double x)
{
    int p = 1;
    while (double(p) < x && p < (1 << 26))
        p *= 2;
    return p;
}

// nearbyint follows the current rounding mode; in the default one a half goes to the even
// neighbour, so 2.5 gives 2 and 3.5 gives 4.
int roundEven(double x)
{
    return int(std::nearbyint(x));
}

// A default-constructed signal, one without channels and one of zero length all count as "no
// filter", which callers treat as a flat response.
bool hasSamples(const Signal32& s)
{
    return s.getData() != nullptr && s.getNumOfChannels() > 0 && s.getNumOfSamples() > 0;
}
} // namespace

// Slot numbers must agree with the index constants: the seven general parameters take slots 0 to 6
// in the order of head, and the point parameters take three runs starting at their own index
// constants. process scans from PointActiveIndex to the end to detect emphasis edits, so a
// parameter placed in that range also triggers an emphasis rebuild.
Deconvolution::Deconvolution()
{
    estimationMode.initialize("EstimationMode", "", 0, 2, int(Learn), 0);
    estimationThreshold.initialize("EstimationThreshold", "dB", -112.0f, -12.0f, -36.0f, 1);
    filterLength.initialize("FilterLength", "ms", 1.0f, 20.0f, 10.0f, 1);
    targetModel.initialize("TargetModel", "", 0, 5, int(Automatic), 0);
    masterGain.initialize("MasterGain", "dB", -24.0f, 24.0f, 0.0f, 1);
    enableAnalyzers.initialize("EnableAnalyzers", "", true);
    enableEmphasis.initialize("EnableEmphasis", "", false);
    const float frequencies[numPoints] = { 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 12000, 15000, 20000 };
    ProcessorParameter* head[] = { &estimationMode, &estimationThreshold, &filterLength, &targetModel,
                                   &masterGain,     &enableAnalyzers,     &enableEmphasis };
    for (int i = 0; i < 7; ++i)
        setParameterSlot(i, head[i]);
    for (int k = 0; k < numPoints; ++k)
    {
        const std::string number = std::to_string(k + 1);
        pointActive[size_t(k)].initialize("PointActive" + number, "", k == 0);
        // The 20 Hz minimum keeps the later log10 of a point's frequency finite.
        pointFrequency[size_t(k)].initialize("PointFrequency" + number, "Hz", 20.0f, 24000.0f, frequencies[k], 1);
        pointLevel[size_t(k)].initialize("PointLevel" + number, "%", 0.0f, 100.0f, 100.0f, 1);
        setParameterSlot(PointActiveIndex + k, &pointActive[size_t(k)]);
        setParameterSlot(PointFrequencyIndex + k, &pointFrequency[size_t(k)]);
        setParameterSlot(PointLevelIndex + k, &pointLevel[size_t(k)]);
    }
    // Start with clean flags, so that the first block does not take the defaults set here for
    // edits and rebuild the filter for them.
    for (ProcessorParameter* p : m_parameters)
        p->clearModified();
}

Deconvolution::~Deconvolution() = default;

bool Deconvolution::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    // Under the processing lock: a block never sees half a format.
    const Lock lock(getProcessingLock());
    BaseAudioProcessor::setFormat(input, output);
    const double fs = input.sampleRate;
    // Input and output must be the same format, with a positive rate and at least one channel. The
    // negated comparison also turns away a NaN rate.
    if (fs != output.sampleRate || !(input == output) || input.getNumOfChannels() < 1 || !(fs > 0.0))
        return false;
    m_hasFormat = true;
    // At 48 kHz 60 ms are 2880 samples, so the frame becomes 4096, while the hop stays at 30 ms,
    // 1440 samples. Because the hop comes from the time span and not from the rounded size,
    // successive frames overlap by at least half.
    m_analyzerSize = powerOfTwoAtLeast(double(roundEven(fs * 60.0 / 1000.0)));
    m_analyzerHop = roundEven(fs * 60.0 / 2000.0);
    // The design transform spans at least twice the 50 ms response: 4800 samples at 48 kHz round
    // up to 8192, of which updateFilter keeps the first 2400 as taps.
    designSize = powerOfTwoAtLeast(std::trunc(2.0 * fs * 50.0 / 1000.0));
    const int n = designSize, bins = n / 2 + 1;
    m_binFrequencies.resize(size_t(bins));
    m_binWeights.resize(size_t(bins));
    // Weights fall as 1/k, which gives each octave about the same say in the level normalisation
    // instead of letting the many high bins dominate. Bin 0 shares the weight of bin 1 to avoid a
    // division by zero, and scaling to a mean of 1 lets updateFilter divide its weighted sum by
    // the plain bin count.
    double mean = 0.0;
    for (int k = 0; k < bins; ++k)
    {
        m_binFrequencies[size_t(k)] = float(k * fs / n);
        m_binWeights[size_t(k)] = 1.0f / float(std::max(k, 1));
        mean += m_binWeights[size_t(k)];
    }
    mean /= bins;
    for (float& w : m_binWeights)
        w = float(w / mean);
    m_designTransform.allocate(n);
    m_analyzerTransform.allocate(m_analyzerSize);
    const int channels = input.getNumOfChannels();
    m_real = Signal32(channels, n);
    m_frame = Signal32(channels, n);
    m_spectrum = ComplexSignal32(channels, bins);
    m_padded = Signal32(1, n);
    m_padSpectrum = ComplexSignal32(1, bins);
    m_mapScratch.assign(size_t(bins), 0.0f);
    m_smooth = Signal32(1, bins);
    m_sourceMagnitudes = Signal32(1, bins);
    // Room for either use of the shared curve: the emphasis points, or one point per octave from
    // 20 Hz, which makes 11 at 48 kHz.
    m_curve.editPoints().reserve(32);
    m_responseList.reserve(1);
    // Order at the longest filter length, 20 ms, plus one for the leading coefficient: 961 at 48
    // kHz. The estimation rows are sized for this, so changing the filter length later stays
    // within them.
    m_maxOrder = roundEven(20.0 * fs / 1000.0) + 1;
    // A frame has 2y samples and lags up to y - 1 are read, so a circular autocorrelation needs at
    // least 3y - 1 points to keep its wrapped part out of those lags. Four times the order covers
    // that: 3844 rounds up to 4096 at 48 kHz.
    m_lpcTransform.allocate(powerOfTwoAtLeast(4.0 * m_maxOrder));
    m_lpcTime.assign(size_t(m_lpcTransform.getSize()), 0.0);
    m_lpcSpectrum.assign(size_t(m_lpcTransform.getSize() / 2 + 1), 0.0);
    m_lpcA.assign(size_t(m_maxOrder), 0.0);
    m_lpcReversed.assign(size_t(m_maxOrder), 0.0);
    m_average.assign(size_t(m_maxOrder), 0.0);
    // Audio still queued belongs to the former rate and channel count, so the queues start again
    // empty, together with the staging fill and the gatherer.
    m_estimationQueue = SignalQueue<Signal32>();
    m_inputAnalyzerQueue = SignalQueue<Signal32>();
    m_outputAnalyzerQueue = SignalQueue<Signal32>();
    m_stageFill = 0;
    m_estimationGatherer.clear();
    m_blockLengths = BlockLengthRange();
    m_blockLengths.prepareFor(getEstimatedBlockSize());
    // What the first blocks, estimates and analyses would make otherwise.
    const int h = m_analyzerHop, m = m_analyzerSize, y = estimationOrder();
    m_inputStage = Signal32(1, std::max(h, 1));
    m_outputStage = Signal32(1, std::max(h, 1));
    makeAnalyzerWindow();
    m_analyzerFrame = Signal32(1, m);
    m_analyzerFrame.getWritePointers(); // its row table too
    m_analyzerSpectrum = ComplexSignal32(1, m / 2 + 1);
    m_analyzerNext = Signal32(1, m / 2 + 1);
    m_spareInputSpectrum = Signal32(1, m / 2 + 1);
    m_spareOutputSpectrum = Signal32(1, m / 2 + 1);
    m_estimationFrame = Signal32(channels, 2 * m_maxOrder);
    m_estimationFrame.getWritePointers(); // its row table too
    m_estimationWindow = WindowFunctions::generateHammingWindow(channels, 2 * y);
    m_nextSource = Signal32(1, m_maxOrder);
    m_spareSource = Signal32(1, y);
    m_shortFilter = Signal32(1, std::max(int(std::trunc(fs * 0.5 / 1000.0)), 1));
    m_spareTarget = Signal32(1, bins);
    m_spareCorrection = Signal32(1, bins);
    // The convolver holds one response while the next is written.
    const int taps = int(std::trunc(fs * 50.0 / 1000.0));
    // A response row that already fits is kept even if the convolver holds it; updateFilter checks
    // the use count before it writes to one.
    for (Signal32& r : m_responses)
        if (r.getData() == nullptr || r.getNumOfChannels() != channels || r.getNumOfSamples() != taps)
            r = Signal32(channels, taps);
    m_convolver.reset();
    // Emptied rows fail the size comparison in updateFilter, which makes it compute the targets
    // anew for these bins if a source filter is present.
    m_emphasisLevels = Signal32();
    m_targetMagnitudes = Signal32();
    updateEmphasisLevels();
    updateFilter();
    updateTargetMagnitudes(Signal32());
    reserveNotedBlocks(); // with the convolver's response set
    return true;
}

void Deconvolution::setEstimatedBlockSize(int samples)
{
    const Lock lock(getProcessingLock());
    BaseAudioProcessor::setEstimatedBlockSize(samples);
    m_blockLengths.prepareFor(samples);
    // Before a format is set there are no channels or hops to size pools by; the noted length is
    // then picked up when setFormat reserves.
    if (m_hasFormat)
        reserveNotedBlocks();
}

// One more than the number of samples in the filter length, since the leading 1 is counted too: 10
// ms at 48 kHz gives 481. The cap keeps the result within the rows sized by m_maxOrder.
int Deconvolution::estimationOrder() const
{
    return std::min(roundEven(filterLength.getValue() * m_inputFormat.sampleRate / 1000.0) + 1, m_maxOrder);
}

// Entering Learn from another mode asks for a fresh start, while setting Learn again does not. The
// clearing itself is left to the next process call, because the source filter is in use under the
// processing lock.
void Deconvolution::setParameterValue(int index, float value, const void* sender, bool notify)
{
    const int before = estimationMode.getValue();
    BaseAudioProcessor::setParameterValue(index, value, sender, notify);
    if (index == EstimationModeIndex && estimationMode.getValue() == Learn && before != Learn)
        m_clearPending = true;
}

void Deconvolution::clearSource()
{
    // Its row, when nobody else holds it, serves the next estimate.
    if (sourceFilter.getData() != nullptr && sourceFilter.getData().use_count() == 1)
        m_spareSource = std::move(sourceFilter);
    sourceFilter = Signal32();
    sourceRate = 0.0;
    frameCount = 0;
}

void Deconvolution::reset()
{
    const Lock lock(getProcessingLock());
    // In Hold the source is what the user chose to keep, so it survives a reset. When it is
    // cleared, no filter is rebuilt here; the change reaches the convolver with the next
    // updateFilter.
    if (estimationMode.getValue() != Hold)
        clearSource();
    frameCount = 0;
    m_estimationQueue = SignalQueue<Signal32>();
    m_convolver.reset();
    m_inputAnalyzerQueue = SignalQueue<Signal32>();
    m_outputAnalyzerQueue = SignalQueue<Signal32>();
    m_stageFill = 0;
    m_estimationGatherer.clear();
    m_blockLengths = BlockLengthRange();
    m_blockLengths.prepareFor(getEstimatedBlockSize());
    if (m_hasFormat)
        reserveNotedBlocks();
}

// Runs for each processed block, so the pools are gone through again only when note reports a
// change.
void Deconvolution::reserveBlocks(int length)
{
    if (m_blockLengths.note(length))
        reserveNotedBlocks();
}

void Deconvolution::reserveNotedBlocks()
{
    const int channels = m_inputFormat.getNumOfChannels();
    const int longest = m_blockLengths.longest();
    // Without a format or a noted block length there is nothing to size the pools by.
    if (channels < 1 || longest < 1)
        return;
    // The estimation keeps at most two frames of the longest order queued;
    // gathered blocks cut short where it needed them come between.
    const size_t estimation = m_blockLengths.queuedBlocks(2 * m_maxOrder);
    m_estimationPool.reserve(estimation, channels, longest);
    m_estimationQueue.reserve(2 * estimation);
    m_gatherPool.reserve(2 * ShortBlockGatherer::poolSlots(2 * m_maxOrder), channels,
                         BlockLengthRange::preparedShortest);
    m_convolver.reserveBlockLengths(longest);
    m_outputPool.reserve(2, channels, longest);
    // The analyzer queues hold whole hops: a frame and a block of them.
    const int hop = std::max(m_analyzerHop, 1);
    // Enough hops for one frame plus the longest block, with a margin for partial hops: at 48 kHz
    // with blocks of 512, (4096 + 512) / 1440 gives 3, plus 3 makes 6.
    const auto hops = size_t((m_analyzerSize + longest) / hop + 3);
    m_inputSumPool.reserve(hops, 1, hop);
    m_outputSumPool.reserve(hops, 1, hop);
    m_inputAnalyzerQueue.reserve(hops);
    m_outputAnalyzerQueue.reserve(hops);
}

// Works in the same padded and spectrum rows as updateFilter, so the two must not run at once.
// Before a format is set the design size is too small and the result is empty.
Signal32 Deconvolution::getMagnitudesFromFilterCoefficients(const Signal32& c, double rate)
{
    const int n = designSize, bins = n / 2 + 1;
    if (n < 2)
        return Signal32();
    Signal32 out(1, bins, 1.0f);
    magnitudesInto(c, rate, out.getWritePointer(0));
    return out;
}

// Writes designSize / 2 + 1 magnitudes to o, which the caller must have room for. The coefficients
// are zero-padded to the design size and transformed, and an absent filter yields ones.
void Deconvolution::magnitudesInto(const Signal32& c, double rate, float* o)
{
    const int n = designSize, bins = n / 2 + 1;
    if (!hasSamples(c))
    {
        std::fill(o, o + bins, 1.0f);
        return;
    }
    float* padded = m_padded.getWritePointer(0);
    std::fill(padded, padded + n, 0.0f);
    const int count = std::min(c.getNumOfSamples(), n); // longer vectors use their first N
    std::copy(c.getReadPointer(0), c.getReadPointer(0) + count, padded);
    m_designTransform.forward(padded, m_padSpectrum.getWritePointer(0));
    const std::complex<float>* z = m_padSpectrum.getReadPointer(0);
    const double fs = m_inputFormat.sampleRate;
    // An unknown rate, zero or NaN included, is taken as the current one, and so is a difference
    // of up to 1 Hz, where the remapping would change next to nothing.
    if (!(rate > 0.0) || std::fabs(fs - rate) <= 1.0)
    {
        for (int k = 0; k < bins; ++k)
            o[k] = std::abs(z[k]);
        return;
    }
    // By frequency both ways: bin k (k fs / N Hz) reads the filter's bin
    // k fs / rate; above its Nyquist frequency its last bin holds.
    float* own = m_mapScratch.data();
    for (int k = 0; k < bins; ++k)
        own[k] = std::abs(z[k]);
    for (int k = 0; k < bins; ++k)
    {
        // From 44.1 kHz coefficients at a 48 kHz format, bin 10 reads position 10.88: about 0.12
        // of bin 10 and 0.88 of bin 11. The test below keeps i + 1 within the last bin.
        const double x = double(k) * fs / rate;
        if (x >= double(bins - 1))
            o[k] = own[bins - 1];
        else
        {
            const int i = int(x);
            const double t = x - i;
            o[k] = float((1.0 - t) * own[i] + t * own[i + 1]);
        }
    }
}

// Fills m_nextTarget with the gain that multiplies the source magnitudes, then publishes a copy. S
// is the magnitude row of the source filter and matters to Automatic alone. Without it, or without
// a source, Automatic publishes a flat row, as does Custom without a target filter; updateFilter
// computes the Automatic target again whenever a source exists.
void Deconvolution::updateTargetMagnitudes(const Signal32& S)
{
    const int n = designSize, bins = n / 2 + 1;
    if (n < 2)
        return;
    const double fs = m_inputFormat.sampleRate;
    if (m_nextTarget.getNumOfSamples() != bins)
        m_nextTarget = Signal32(1, bins);
    float* T = m_nextTarget.getWritePointer(0);
    std::fill(T, T + bins, 1.0f);
    const int model = targetModel.getValue();
    if (model == Automatic && hasSamples(S) && hasSamples(sourceFilter))
    {
        // The first 0.5 ms of the source, 24 coefficients at 48 kHz, faded out by half a raised
        // cosine: weight 1 at index 0 and 0.5 at index 12. So short a filter can only follow the
        // broad shape of the spectrum, which is what the target should keep.
        const int e = int(std::trunc(fs * 0.5 / 1000.0));
        if (m_shortFilter.getNumOfSamples() != std::max(e, 1))
            m_shortFilter = Signal32(1, std::max(e, 1));
        float* shortCoefficients = m_shortFilter.getWritePointer(0);
        std::fill(shortCoefficients, shortCoefficients + std::max(e, 1), 0.0f);
        const int have = std::min(e, sourceFilter.getNumOfSamples()); // missing ones count as 0
        for (int i = 0; i < have; ++i)
            shortCoefficients[i] = sourceFilter.getReadPointer(0)[i] * float(0.5 + 0.5 * std::cos(pi * i / e));
        magnitudesInto(m_shortFilter, sourceRate, m_smooth.getWritePointer(0));
        const Signal32& s2 = m_smooth;
        std::vector<Coordinate2D>& points = m_curve.editPoints();
        points.clear();
        // One point per octave, averaged from half an octave below its centre to half an octave
        // above. At 48 kHz and 8192 points the 20 Hz band runs from bin 2 up to, but not
        // including, bin 5. Bands that round to no bins are skipped.
        for (double m = 20.0; m < fs / 2.0 && 20.0 < fs / 2.0; m *= 2.0)
        {
            const int lo = std::clamp(roundEven(m / std::sqrt(2.0) * n / fs), 0, bins);
            const int hi = std::clamp(roundEven(m * std::sqrt(2.0) * n / fs), 0, bins);
            if (hi <= lo)
                continue;
            // The shortened filter cannot resolve the lowest octaves, so the centres at 20, 40 and
            // 80 Hz are averaged from the full source magnitudes.
            const Signal32& from = m < 100.0 ? S : s2;
            double sum = 0.0;
            for (int c = 0; c < from.getNumOfChannels(); ++c)
                for (int k = lo; k < hi && k < from.getNumOfSamples(); ++k)
                    sum += from.getReadPointer(c)[k];
            points.push_back({ std::log10(m), sum / (hi - lo) });
        }
        if (!points.empty())
        {
            // The inverse of the smoothed source cancels its broad shape in the later product.
            // Where the source magnitude is 2 and its smoothed value 1.6, the correction is 1.25,
            // so narrow deviations are corrected while the overall tilt stays. Bin 0 copies bin 1,
            // because log10 of 0 Hz is not finite.
            for (int k = 1; k < bins; ++k)
                T[k] = float(1.0 / m_curve.evaluate(std::log10(double(m_binFrequencies[size_t(k)]))));
            T[0] = T[1];
        }
    }
    else if (model >= Music && model <= Speech)
    {
        struct Shape
        {
            float hp, hpOrder, lp, lpOrder, peakGain, peakCentre, peakBandwidth, peakPower;
        };
        // Rows are picked by model - Music, so their order must match the enumerators from Music
        // to Speech. A peak centre of 0 means that the shape has no peak stage.
        static constexpr Shape shapes[] = { { 75, 2, 100, 1, 0, 0, 0, 0 },
                                            { 60, 2, 100, 1.15f, 0, 0, 0, 0 },
                                            { 75, 2, 100, 1.05f, -3, 3400, 1.5f, 2 },
                                            { 50, 2, 500, 1, 0, 0, 0, 0 } };
        const Shape& s = shapes[model - Music];
        // Each stage into a kept row, multiplied in as it comes.
        auto multiply = [&](const Signal32& stage) {
            const float* v = stage.getReadPointer(0);
            for (int k = 0; k < bins; ++k)
                T[k] *= v[k];
        };
        Butterworth::evaluateHighPassFilter(m_binFrequencies, s.hp, s.hpOrder, 0.0f, m_stage);
        multiply(m_stage);
        Butterworth::evaluateLowPassFilter(m_binFrequencies, s.lp, s.lpOrder, 0.0f, m_stage);
        multiply(m_stage);
        if (s.peakCentre > 0.0f)
        {
            Butterworth::evaluatePeakFilter(m_binFrequencies, s.peakGain, s.peakCentre, s.peakBandwidth, s.peakPower,
                                            m_stage);
            multiply(m_stage);
        }
        // This 10 kHz low pass applies to each of the four shapes, so it stands outside the table.
        Butterworth::evaluateLowPassFilter(m_binFrequencies, 10000.0f, 1.0f, 0.0f, m_stage);
        multiply(m_stage);
    }
    else if (model == Custom && hasSamples(targetFilter))
    {
        magnitudesInto(targetFilter, targetRate, T);
        // A target filter holds the same kind of coefficients as the source, so its inverse
        // magnitude is the wanted envelope and the product becomes source over target. The floor
        // keeps a spectral zero from dividing by 0.
        for (int k = 0; k < bins; ++k)
            T[k] = 1.0f / std::max(T[k], 1e-20f);
    }
    publishCopy(m_targetMagnitudes, m_spareTarget, m_nextTarget);
}

// Builds one exponent per bin from the active points, 100 % giving 1 and 0 % giving 0. An empty
// row means that the correction is used in full, which is the case with emphasis off or no point
// active. The curve is shared with updateTargetMagnitudes, so its points are cleared before being
// filled.
void Deconvolution::updateEmphasisLevels()
{
    const int bins = int(m_binFrequencies.size());
    // No levels: the row is kept aside for the next time they return.
    auto clearLevels = [this] {
        if (m_emphasisLevels.getData() != nullptr)
            m_spareEmphasis = std::move(m_emphasisLevels);
        m_emphasisLevels = Signal32();
    };
    if (!enableEmphasis.getValue() || bins < 1)
    {
        clearLevels();
        return;
    }
    std::vector<Coordinate2D>& points = m_curve.editPoints();
    points.clear();
    for (int k = 0; k < numPoints; ++k)
        if (pointActive[size_t(k)].getValue())
            points.push_back({ std::log10(double(pointFrequency[size_t(k)].getValue())),
                               pointLevel[size_t(k)].getValue() / 100.0 });
    if (points.empty())
    {
        clearLevels();
        return;
    }
    auto usable = [bins](const Signal32& row) {
        // A row qualifies for writing in place when nobody else holds it and it fits the current
        // bins.
        return row.getData() != nullptr && row.getData().use_count() == 1 && row.getNumOfSamples() == bins;
    };
    if (!usable(m_emphasisLevels))
    {
        if (usable(m_spareEmphasis))
            m_emphasisLevels = std::move(m_spareEmphasis);
        else
            m_emphasisLevels = Signal32(1, bins);
        m_spareEmphasis = Signal32();
    }
    float* levels = m_emphasisLevels.getWritePointer(0);
    // Bin 0 has no logarithmic frequency to look up, so it takes the full correction.
    levels[0] = 1.0f;
    for (int k = 1; k < bins; ++k)
        levels[k] = float(m_curve.evaluate(std::log10(double(m_binFrequencies[size_t(k)]))));
}

// Computes the correction magnitudes, derives a minimum-phase response from them and gives it to
// the convolver. The lock is recursive, so callers that already hold it can call this. Without a
// source filter the correction is 1 throughout and the response passes the signal unchanged.
void Deconvolution::updateFilter()
{
    const Lock lock(getProcessingLock());
    const int n = designSize, bins = n / 2 + 1;
    const int channels = m_inputFormat.getNumOfChannels();
    if (n < 2 || channels < 1)
        return;
    if (m_correction.getNumOfSamples() != bins)
        m_correction = Signal32(1, bins);
    float* C = m_correction.getWritePointer(0);
    std::fill(C, C + bins, 1.0f);
    if (hasSamples(sourceFilter))
    {
        magnitudesInto(sourceFilter, sourceRate, m_sourceMagnitudes.getWritePointer(0));
        const Signal32& s = m_sourceMagnitudes;
        // An Automatic target depends on the source and must follow each new estimate; other
        // models are recomputed here only if their row does not fit the bins.
        if (targetModel.getValue() == Automatic || m_targetMagnitudes.getNumOfSamples() != bins)
            updateTargetMagnitudes(s);
        double mean = 0.0;
        for (int k = 0; k < bins; ++k)
        {
            C[k] = m_targetMagnitudes.getReadPointer(0)[k] * s.getReadPointer(0)[k];
            mean += double(m_binWeights[size_t(k)]) * C[k];
        }
        mean /= bins;
        // Dividing by the weighted mean removes the overall level: doubling each C doubles the
        // mean as well and leaves the result as it was. A mean that is zero or NaN falls back to a
        // flat correction.
        for (int k = 0; k < bins; ++k)
            C[k] = mean > 0.0 ? float(C[k] / mean) : 1.0f;
        if (m_emphasisLevels.getNumOfSamples() == bins)
            for (int k = 0; k < bins; ++k)
                C[k] = std::pow(std::max(C[k], 1e-30f), m_emphasisLevels.getReadPointer(0)[k]);
        // Filters of extreme (yet finite) values overflow the products: the
        // correction stays finite and within +-120 dB.
        for (int k = 0; k < bins; ++k)
            C[k] = std::isfinite(C[k]) ? std::clamp(C[k], 1e-6f, 1e6f) : 1.0f;
    }
    publishCopy(correctionMagnitudes, m_spareCorrection, m_correction);
    m_secondsSinceRebuild = 0.0;
    // Minimum phase from the real cepstrum of the log magnitude.
    for (int ch = 0; ch < channels; ++ch)
    {
        float* s = m_real.getWritePointer(ch);
        // The log magnitude is laid out as a full even row of n points, mirrored around n / 2, so
        // its transform is real. Dividing by n adds a constant that affects coefficient 0 alone,
        // and that one is zeroed below.
        for (int k = 0; k <= n / 2; ++k)
            s[k] = std::log(std::max(C[k] / float(n), 1e-10f));
        for (int k = 1; k < n / 2; ++k)
            s[n - k] = s[k];
    }
    m_designTransform.forwardReal(m_real, m_spectrum);
    for (int ch = 0; ch < channels; ++ch)
    {
        std::complex<float>* z = m_spectrum.getWritePointer(ch);
        for (int k = 0; k < bins; ++k)
            z[k] *= std::complex<float>(0.0f, 1.0f / float(n));
        z[0] = 0.0f;
    }
    m_designTransform.inverseReal(m_spectrum, m_frame); // phase in the first bins
    for (int ch = 0; ch < channels; ++ch)
    {
        const float* phi = m_frame.getReadPointer(ch);
        std::complex<float>* z = m_spectrum.getWritePointer(ch);
        for (int k = 0; k < bins; ++k)
            z[k] = std::polar(C[k], phi[k]);
    }
    m_designTransform.inverseReal(m_spectrum, m_frame);
    // Two responses in turn: the convolver keeps a handle on the one in use.
    const int taps = int(std::trunc(m_inputFormat.sampleRate * 50.0 / 1000.0));
    Signal32* ir = &m_responses[0];
    if (ir->getData() != nullptr && ir->getData().use_count() > 1)
        ir = &m_responses[1];
    // If both rows are still held, or the chosen one does not fit, a new one takes its place and
    // the holders keep the old storage.
    if (ir->getData() == nullptr || ir->getData().use_count() > 1 || ir->getNumOfChannels() != channels ||
        ir->getNumOfSamples() != taps)
        *ir = Signal32(channels, taps);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < taps; ++i)
            ir->getWritePointer(ch)[i] = m_frame.getReadPointer(ch)[i] / float(n);
    m_responseList.resize(1);
    m_responseList[0] = *ir;
    if (!m_convolverReady)
    {
        m_convolver.setImpulseResponse(*ir);
        m_convolverReady = true;
    }
    else
        m_convolver.setMultipleIRs(m_responseList); // keeps the history
    // Drop this extra handle, otherwise the use count would still mark the row as held after the
    // convolver has let go of it.
    m_responseList[0] = Signal32();
}

// Leaves frameCount alone, so the weight of these coefficients against later estimates stays
// whatever it was; continueLearning sets that weight as well.
void Deconvolution::setSourceFilter(const Signal32& coefficients, double rate)
{
    const Lock lock(getProcessingLock());
    sourceFilter = coefficients;
    sourceRate = rate;
    updateFilter();
}

void Deconvolution::continueLearning(const Signal32& coefficients, double rate, int64_t frames)
{
    const Lock lock(getProcessingLock());
    // Switching to Learn may have requested a clear; left pending, it would wipe the coefficients
    // set here at the next block.
    m_clearPending = false;
    sourceFilter = coefficients;
    sourceRate = rate;
    // frames is the weight in the running mean: with 9, the next estimate contributes one tenth.
    // Negative counts are taken as 0, and then the next estimate replaces the coefficients
    // entirely.
    frameCount = std::max<int64_t>(frames, 0);
    updateFilter();
}

void Deconvolution::setTargetFilter(const Signal32& coefficients, double rate)
{
    const Lock lock(getProcessingLock());
    targetFilter = hasSamples(coefficients) ? coefficients : Signal32();
    targetRate = rate;
    // The targets come first, because updateFilter reuses a Custom row that already fits the bins.
    updateTargetMagnitudes(Signal32());
    updateFilter();
}

namespace
{
// The Levinson-Durbin recursion over the autocorrelation r (given reversed:
// r[i] = reversed[y - 1 - i]) into the y coefficients of a, a[0] = 1; false
// when the error power stops being positive. Each step updates the pairs
// a[j], a[i - j] together, in place.
VELK_MULTIVERSION bool levinsonDurbin(const double* reversed, int y, double* a)
{
    std::fill(a, a + y, 0.0);
    a[0] = 1.0;
    double e = reversed[y - 1];
    bool ok = e > 0.0;
    for (int i = 1; i < y && ok; ++i)
    {
        // sum over j = 1 .. i-1 of a[j] r[i - j]; r[i - j] = reversed[y - 1 - i + j]
        const double* rr = reversed + (y - 1 - i);
        constexpr int width = 16; // independent sums: several vector registers in flight
        double lanes[width] = {};
        int j = 1;
        // Full groups of 16 need i of at least 17; what is left over, and each shorter sum, goes
        // through the scalar loop below.
        for (; j + width <= i; j += width)
            for (int l = 0; l < width; ++l)
                lanes[l] += a[j + l] * rr[j + l];
        double acc = rr[0];
        for (double v : lanes)
            acc += v;
        for (; j < i; ++j)
            acc += a[j] * rr[j];
        const double k = -acc / e;
        // Pairs from both ends: the low half ascending, the high half read
        // backwards, each updated from the other's old values.
        const int half = (i - 1) / 2;
        for (int lo = 1; lo <= half; ++lo)
        {
            const double x = a[lo], z = a[i - lo];
            a[lo] = x + k * z;
            a[i - lo] = z + k * x;
        }
        // At an even i the middle coefficient is its own partner and the pair loop stops before
        // it: with i = 4 the pair is 1 and 3, and a[2] is updated here.
        if (i % 2 == 0)
            a[i / 2] += k * a[i / 2];
        a[i] = k;
        e *= 1.0 - k * k;
        // A reflection coefficient of magnitude 1 or more, or a NaN from bad samples, fails this
        // test and ends the recursion.
        ok = e > 0.0 && std::isfinite(e);
    }
    return ok;
}
} // namespace

// Leaves the result in the first y entries of m_average. The frame may not be longer than the
// transform, and y may not exceed m_maxOrder.
void Deconvolution::predict(const Signal32& frame, int y)
{
    // Autocorrelation by a double-precision transform, then the Levinson-
    // Durbin recursion per channel; the prediction-error filters averaged.
    const int size = m_lpcTransform.getSize();
    const int length = frame.getNumOfSamples();
    const int channels = frame.getNumOfChannels();
    std::fill(m_average.begin(), m_average.begin() + y, 0.0);
    for (int c = 0; c < channels; ++c)
    {
        const float* x = frame.getReadPointer(c);
        for (int i = 0; i < size; ++i)
            m_lpcTime[size_t(i)] = i < length ? double(x[i]) : 0.0;
        m_lpcTransform.forward(m_lpcTime.data(), m_lpcSpectrum.data());
        // The inverse transform of the squared magnitudes is the autocorrelation, which is cheaper
        // than summing each lag directly.
        for (int k = 0; k <= size / 2; ++k)
            m_lpcSpectrum[size_t(k)] = std::norm(m_lpcSpectrum[size_t(k)]);
        m_lpcTransform.inverse(m_lpcSpectrum.data(), m_lpcTime.data());
        double* a = m_lpcA.data();
        // r reversed, so that each step's sum runs forward over both rows.
        double* reversed = m_lpcReversed.data();
        for (int i = 0; i < y; ++i)
            reversed[y - 1 - i] = m_lpcTime[size_t(i)] / size;
        // A silent or degenerate channel contributes the neutral filter 1, 0, 0, ..., so the
        // average still starts with 1.
        if (!levinsonDurbin(reversed, y, a))
        {
            std::fill(a, a + y, 0.0);
            a[0] = 1.0;
        }
        for (int i = 0; i < y; ++i)
            m_average[size_t(i)] += a[i] / channels;
    }
}

// Works through the queue in frames of 2y samples that advance by y, so neighbouring frames
// overlap by half. In Hold the frames are skipped without analysis, which keeps the queue from
// growing.
void Deconvolution::estimate()
{
    const double fs = m_inputFormat.sampleRate;
    const int y = estimationOrder();
    const int channels = m_estimationQueue.getNumOfChannels();
    while (channels > 0 && m_estimationQueue.getNumOfSamples() > 2 * y)
    {
        const int mode = estimationMode.getValue();
        if (mode != Hold)
        {
            m_estimationFrame.setSize(channels, 2 * y);
            Signal32& frame = m_estimationFrame;
            m_estimationQueue.peek(frame);
            double power = 0.0;
            for (int c = 0; c < channels; ++c)
                power += vec::sumOfSquares(frame.getReadPointer(c), 2 * y);
            const double level = std::sqrt(power / (double(channels) * 2 * y));
            // Frames whose RMS over the channels lies below the threshold are passed over, so
            // pauses do not shape the source. The default of -36 dB corresponds to about 0.0158.
            if (std::pow(10.0, estimationThreshold.getValue() / 20.0) <= level)
            {
                if (m_estimationWindow.getNumOfSamples() != 2 * y || m_estimationWindow.getNumOfChannels() != channels)
                    m_estimationWindow = WindowFunctions::generateHammingWindow(channels, 2 * y);
                for (int c = 0; c < channels; ++c)
                    vec::mul(frame.getReadPointer(c), m_estimationWindow.getReadPointer(c), frame.getWritePointer(c),
                             2 * y);
                predict(frame, y);
                m_nextSource.setSize(1, y);
                float* next = m_nextSource.getWritePointer(0);
                const bool empty = !hasSamples(sourceFilter);
                if (!empty && sourceFilter.getNumOfSamples() != y)
                {
                    // Resized to the new order; the running mean restarts at 1.
                    for (int i = 0; i < y; ++i)
                        next[i] = i < sourceFilter.getNumOfSamples() ? sourceFilter.getReadPointer(0)[i] : 0.0f;
                    frameCount = 1;
                }
                else if (!empty)
                    std::copy(sourceFilter.getReadPointer(0), sourceFilter.getReadPointer(0) + y, next);
                else
                    for (int i = 0; i < y; ++i)
                        next[i] = float(m_average[size_t(i)]);
                if (mode == Learn)
                {
                    // Running mean over the accepted frames: with count 3, an old value of 0.4 and
                    // a new one of 0.8 the result is (1.2 + 0.8) / 4 = 0.5. At count 0 the new
                    // estimate is taken as it is.
                    const double count = double(frameCount);
                    for (int i = 0; i < y; ++i)
                        next[i] = float((next[i] * count + m_average[size_t(i)]) / (count + 1.0));
                    ++frameCount;
                }
                // Outside Learn, a source that already has the right order is left as it is, so
                // there is nothing to publish.
                if (empty || mode == Learn || sourceFilter.getNumOfSamples() != y)
                    publishCopy(sourceFilter, m_spareSource, m_nextSource); // the panel may hold the old one
                sourceRate = fs;
            }
        }
        m_estimationQueue.skip(y);
    }
}

// Dividing by half the window's sum makes a steady sine of amplitude 1 at a bin centre read as 1,
// since a real tone puts half its amplitude into the positive frequencies.
void Deconvolution::makeAnalyzerWindow()
{
    const int m = m_analyzerSize;
    std::vector<double> w(static_cast<size_t>(m));
    double sum = 0.0;
    for (int i = 0; i < m; ++i)
    {
        const double t = (i + 0.5) * 2.0 * pi / m;
        w[size_t(i)] = 0.3635819 - 0.4891775 * std::cos(t) + 0.1365995 * std::cos(2 * t) - 0.0106411 * std::cos(3 * t);
        sum += w[size_t(i)];
    }
    m_analyzerWindow = Signal32(1, m);
    for (int i = 0; i < m; ++i)
        m_analyzerWindow.getWritePointer(0)[i] = float(w[size_t(i)] * 2.0 / sum);
}

// Expects output to have at least as many samples as input. Both sides share one fill position,
// which keeps their hops aligned in time.
void Deconvolution::runAnalyzers(const Signal32& input, const Signal32& output)
{
    const int m = m_analyzerSize, h = m_analyzerHop;
    if (m < 2 || h < 1)
        return;
    // Channel sums gather in two staging rows of one hop; each full hop goes
    // to its queue in a pooled block. The queues thus hold whole hops, a
    // handful of blocks however short the caller's blocks are.
    const int total = input.getNumOfSamples();
    for (int pos = 0; pos < total;)
    {
        // With a hop of 1440 and blocks of 512, the third block gives 416 samples to finish the
        // hop and its remaining 96 start the next.
        const int take = std::min(total - pos, h - m_stageFill);
        for (int side = 0; side < 2; ++side)
        {
            const Signal32& from = side == 0 ? input : output;
            float* dst = (side == 0 ? m_inputStage : m_outputStage).getWritePointer(0) + m_stageFill;
            vec::zero(dst, take);
            for (int c = 0; c < from.getNumOfChannels(); ++c)
                vec::addInPlace(from.getReadPointer(c) + pos, dst, take);
        }
        pos += take;
        m_stageFill += take;
        if (m_stageFill < h)
            break;
        m_stageFill = 0;
        for (int side = 0; side < 2; ++side)
        {
            SignalBlockPool& pool = side == 0 ? m_inputSumPool : m_outputSumPool;
            Signal32 fresh;
            Signal32* slot = pool.find(1, h);
            if (slot == nullptr)
            {
                fresh = Signal32(1, h);
                slot = &fresh;
            }
            vec::move((side == 0 ? m_inputStage : m_outputStage).getReadPointer(0), slot->getWritePointer(0), h);
            (side == 0 ? m_inputAnalyzerQueue : m_outputAnalyzerQueue).add(*slot);
        }
    }
    // The share of the old spectrum decays by 48 dB per second whatever the hop: 30 ms give 1.44
    // dB, a factor of about 0.847, so alpha is about 0.153.
    const float alpha = float(1.0 - std::pow(10.0, -48.0 * h / m_inputFormat.sampleRate / 20.0));
    Signal32& frame = m_analyzerFrame;
    ComplexSignal32& spectrum = m_analyzerSpectrum;
    while (m_inputAnalyzerQueue.getNumOfSamples() > m && m_outputAnalyzerQueue.getNumOfSamples() >= m)
    {
        for (int side = 0; side < 2; ++side)
        {
            SignalQueue<Signal32>& q = side == 0 ? m_inputAnalyzerQueue : m_outputAnalyzerQueue;
            Signal32& target = side == 0 ? inputSpectrum : outputSpectrum;
            Signal32& spare = side == 0 ? m_spareInputSpectrum : m_spareOutputSpectrum;
            q.peek(frame);
            vec::mul(frame.getReadPointer(0), m_analyzerWindow.getReadPointer(0), frame.getWritePointer(0), m);
            m_analyzerTransform.forwardReal(frame, spectrum);
            Signal32& next = m_analyzerNext;
            // With no earlier spectrum of this size the first frame is taken directly, instead of
            // fading in from zero.
            const bool fresh = target.getNumOfSamples() != m / 2 + 1;
            for (int k = 0; k <= m / 2; ++k)
            {
                const float x = std::abs(spectrum.getReadPointer(0)[k]);
                const float s = fresh ? x : target.getReadPointer(0)[k];
                next.getWritePointer(0)[k] = fresh ? x : s + alpha * (x - s);
            }
            publishCopy(target, spare, next); // a panel may hold the last one
            q.skip(h);
        }
    }
}

// Without a format, or for an empty block, the input is handed back untouched. Otherwise pending
// changes come first, then estimation, then filtering, so a new response already applies to the
// block that caused it.
Signal32 Deconvolution::process(const Signal32& input, bool bypass)
{
    const Lock lock(getProcessingLock());
    if (!m_hasFormat || input.getNumOfSamples() < 1)
        return input;
    if (m_clearPending.exchange(false))
    {
        clearSource();
        updateFilter();
    }
    bool emphasis = enableEmphasis.isModified();
    for (int i = PointActiveIndex; i < NumParameters; ++i)
        emphasis = emphasis || m_parameters[size_t(i)]->isModified();
    if (emphasis)
    {
        updateEmphasisLevels();
        updateFilter();
    }
    if (targetModel.isModified())
    {
        updateTargetMagnitudes(Signal32());
        updateFilter();
    }
    // The flags are cleared only after the tests above have read them; clearing earlier would lose
    // the edit.
    consumeParametersModified(0, NumParameters - 1);
    // Short blocks are gathered, so they size nothing.
    reserveBlocks(std::max(input.getNumOfSamples(), BlockLengthRange::preparedShortest));
    // The estimation reads frames of 2y + 1 queued samples.
    if (!m_estimationGatherer.gatherFor(m_estimationQueue, 2 * int64_t(estimationOrder()) + 1, m_gatherPool, input))
    {
        // Gathered samples are older than this block, so they must enter the queue before it.
        m_estimationGatherer.queueInto(m_estimationQueue);
        if (Signal32* copy = m_estimationPool.find(input.getNumOfChannels(), input.getNumOfSamples()))
        {
            for (int c = 0; c < input.getNumOfChannels(); ++c)
                vec::move(input.getReadPointer(c), copy->getWritePointer(c), input.getNumOfSamples());
            m_estimationQueue.add(*copy);
        }
        else
            m_estimationQueue.add(input); // every slot queued: hold the caller's block
    }
    estimate();
    // Rebuilding costs several transforms, so it is limited in time: with 512 samples at 48 kHz,
    // 10.7 ms each, it happens every fourth block. In Hold the timer is ignored, and edits to
    // parameters or filters trigger the rebuild.
    if (estimationMode.getValue() != Hold && m_secondsSinceRebuild > 0.04)
        updateFilter();
    m_secondsSinceRebuild += input.getNumOfSamples() / m_inputFormat.sampleRate;
    Signal32 out = input;
    // Bypass skips the convolver and the master gain, but estimation and analysis continue, so
    // learning goes on and both analyzers see the same signal.
    if (!bypass)
    {
        const Signal32 filtered = m_convolver.process(input);
        const float gain = std::pow(10.0f, masterGain.getValue() / 20.0f);
        Signal32 fresh;
        Signal32* slot = m_outputPool.find(filtered.getNumOfChannels(), filtered.getNumOfSamples());
        // With no free slot in the pool a new block is allocated rather than overwriting one that
        // is still held.
        if (slot == nullptr)
        {
            fresh = Signal32(filtered.getNumOfChannels(), filtered.getNumOfSamples());
            slot = &fresh;
        }
        for (int c = 0; c < filtered.getNumOfChannels(); ++c)
            vec::mulC(filtered.getReadPointer(c), gain, slot->getWritePointer(c), filtered.getNumOfSamples());
        out = *slot;
    }
    if (enableAnalyzers.getValue())
        runAnalyzers(input, out);
    return out;
}
} // namespace velk::audio
