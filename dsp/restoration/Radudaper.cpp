/*
 * Each block passes through one locked chain: the input histogram is updated, the input gain
 * applied, the base class cuts the block into frames and hands them to processFrameSpectrum, then
 * the output gain and the output histogram follow. A frame returns either its own spectrum
 * untouched or a rebuilt one held in member scratch. setFormat must have succeeded first, because
 * it sizes the curves, spectra and transform that the frame code writes into. Histogram buffers
 * are shared with readers by reference count, so the code checks that count before it writes in
 * place or reuses a buffer. The processing lock is recursive, which lets the methods that take it
 * call one another.
 */
#include "dsp/restoration/Radudaper.h"

#include "core/vector/VectorOps.h"
#include "dsp/restoration/RepairFrameSupport.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace velk::audio
{
namespace
{
using Lock = std::lock_guard<std::recursive_mutex>;
using repair::prepare;

float fromDecibels(float db)
{
    // -6 dB gives about 0.501. 0 dB gives exactly 1, the value process compares with to skip the
    // scaled copy.
    return float(std::pow(10.0, double(db) / 20.0));
}

// Copies s scaled by gain into a block of the pool (or a fresh one when the
// pool is full).
Signal32 scaledCopy(SignalBlockPool& pool, const Signal32& s, float gain)
{
    const int channels = s.getNumOfChannels();
    const int n = s.getNumOfSamples();
    // The block comes back scaled in a separate buffer, so the samples of s, which other holders
    // may share, are not written.
    Signal32* slot = pool.find(channels, n);
    Signal32 fresh;
    if (slot == nullptr)
    {
        fresh = Signal32(channels, n);
        slot = &fresh;
    }
    for (int c = 0; c < channels; ++c)
        vec::mulC(s.getReadPointer(c), gain, slot->getWritePointer(c), n);
    return *slot;
}
// Level histogram of one block into out (512 values): clamped samples of all
// channels counted per bin, divided by the block length. Non-finite samples
// are not counted; blocks of fewer than two samples give zeros.
void countLevels(const Signal32& block, std::vector<int>& counts, float* out)
{
    // counts must already hold this many entries, since it is refilled below and never resized.
    constexpr int bins = Radudaper::histogramBins;
    vec::zero(out, bins);
    const int n = block.getNumOfSamples();
    if (n < 2 || block.getData() == nullptr)
        return;
    std::fill(counts.begin(), counts.end(), 0);
    for (int c = 0; c < block.getNumOfChannels(); ++c)
    {
        const float* x = block.getReadPointer(c);
        for (int i = 0; i < n; ++i)
            if (std::isfinite(x[i]))
            {
                const float v = std::clamp(x[i], -1.0f, 1.0f);
                // Maps -1..1 onto bins 0..511 with rounding: -1 gives 0, silence gives int(255.5 +
                // 0.5) = 256, and 1 gives int(511.5) = 511. The clamp above keeps the index inside
                // the table.
                ++counts[size_t(int((0.5f * v + 0.5f) * 511.0f + 0.5f))];
            }
    }
    // The divisor is the length of one channel, so the bins of a finite stereo block add up to 2,
    // not 1.
    for (int b = 0; b < bins; ++b)
        out[b] = float(counts[size_t(b)]) / float(n);
}
} // namespace

Radudaper::Radudaper() : FrameSpectrumProcessor(1)
{
    m_positiveThreshold.initialize("Positive Threshold", "dB", -48.0f, 0.0f, -6.0f, 1, ProcessorParameter::Linear);
    m_positiveThreshold.m_isMetaParameter = true;
    m_negativeThreshold.initialize("Negative Threshold", "dB", -48.0f, 0.0f, -6.0f, 1, ProcessorParameter::Linear);
    m_negativeThreshold.m_isMetaParameter = true;
    m_linkThresholds.initialize("Link Thresholds", "", true);
    m_linkThresholds.m_isMetaParameter = true;
    m_detectThresholds.initialize("Detect Thresholds", "", false);
    m_inputGain.initialize("Input Gain", "dB", -48.0f, 12.0f, 0.0f, 1, ProcessorParameter::Linear);
    m_outputGain.initialize("Output Gain", "dB", -48.0f, 12.0f, 0.0f, 1, ProcessorParameter::Linear);
    m_qualityFactor.initialize("Quality Factor", "%", 0.0f, 100.0f, 50.0f, 1, ProcessorParameter::Linear);
    // The slot numbers are the ParameterIndex values that setParameterValue compares against, so
    // both must change together.
    setParameterSlot(PositiveThresholdIndex, &m_positiveThreshold);
    setParameterSlot(NegativeThresholdIndex, &m_negativeThreshold);
    setParameterSlot(LinkThresholdsIndex, &m_linkThresholds);
    setParameterSlot(DetectThresholdsIndex, &m_detectThresholds);
    setParameterSlot(InputGainIndex, &m_inputGain);
    setParameterSlot(OutputGainIndex, &m_outputGain);
    setParameterSlot(QualityFactorIndex, &m_qualityFactor);
    // countLevels relies on this size for the block histograms made under the lock.
    m_counts.assign(histogramBins, 0);
}

Radudaper::~Radudaper() = default;

bool Radudaper::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    const Lock lock(getProcessingLock());
    if (!BaseAudioProcessor::setFormat(input, output))
        return false;
    // 12.5 frames per second makes the 80 ms frame. A result of 0 leaves before any of the sizes
    // and buffers below is touched.
    const int n = repair::acceptedFrameLength(input, output, 12.5);
    if (n == 0)
        return false;
    const int channels = input.getNumOfChannels();
    m_channelCount = channels;
    m_sampleRate = input.sampleRate;
    // generateWindows takes no arguments, so the sizes are stored before it is called.
    m_fftSize = n;
    m_frameLength = n;
    m_hopSize = n / 4;
    generateWindows();
    // The repair iterates on its own estimate, so the last bits of a
    // transform grow to audible ones: one fixed engine in every process,
    // never the faster one timed at start-up.
    m_transform.allocate(n, FourierTransform::Planning::estimated, FftEngine::fftw);

    // A real transform of n samples has n / 2 + 1 distinct bins; time buffers hold n samples per
    // channel and spectra hold this many bins.
    const int bins = n / 2 + 1;
    m_positiveCurve = Signal32(channels, n);
    m_negativeCurve = Signal32(channels, n);
    m_limit = Signal32(channels, n);
    m_reliable = Signal32(channels, n);
    m_limitSpectrum = ComplexSignal32(channels, bins);
    m_power = Signal32(channels, bins);
    m_phaseY = ComplexSignal32(channels, bins);
    m_estimate = ComplexSignal32(channels, bins);
    m_estimateTime = Signal32(channels, n);
    m_repaired = Signal32(channels, n);
    m_runs.clear();
    m_runs.reserve(size_t(n));
    prepare(m_blockHistogram, 1, histogramBins);
    reset();
    return true;
}

// The count is even because processFrameSpectrum alternates two ways of choosing the phase. An
// even count ends on a pass that keeps the estimate's own phase.
int Radudaper::iterationCount(float qualityPercent)
{
    // Truncated, not rounded: 5 % gives int(3.2) = 3, which is odd and becomes 6; 50 % gives 32,
    // which becomes 36.
    const int k = int(double(qualityPercent) * 64.0 / 100.0);
    return (k % 2 != 0) ? k + 3 : k + 4; // always even
}

// Linking acts on a change made without a sender, outside state loading, and larger than 0.05.
// Smaller steps are stored but leave the partner where it is.
void Radudaper::setParameterValue(int index, float value, const void* sender, bool notify)
{
    // Read before the store below overwrites it. An unknown index compares equal to itself and so
    // never moves a partner.
    const float previous = hasParameter(index) ? getParameterValue(index) : value;
    BaseAudioProcessor::setParameterValue(index, value, sender, notify);
    if (isLoadingState() || !m_linkThresholds.getValue() || sender != nullptr || std::abs(value - previous) <= 0.05f)
        return;
    int partner = -1;
    float partnerValue = value;
    if (index == PositiveThresholdIndex)
        partner = NegativeThresholdIndex;
    else if (index == NegativeThresholdIndex)
        partner = PositiveThresholdIndex;
    else if (index == LinkThresholdsIndex && value > 0.5f)
    {
        // Switching the link on copies the positive threshold to the negative one, never the other
        // way round.
        partner = NegativeThresholdIndex;
        partnerValue = m_positiveThreshold.getValue();
    }
    // Storing the partner notifies listeners, which may call back into this method. The busy flag
    // stops a nested call from moving the same partner again.
    if (partner < 0 || !hasParameter(partner) || m_linkBusy[size_t(partner)])
        return;
    m_linkBusy[size_t(partner)] = true;
    notifyParameterStartGesture(partner);
    // Goes straight to the base method, so moving the partner does not start the linking again
    // from its side.
    BaseAudioProcessor::setParameterValue(partner, partnerValue, nullptr, true);
    m_linkBusy[size_t(partner)] = false;
    notifyParameterEndGesture(partner);
}

void Radudaper::reset()
{
    const Lock lock(getProcessingLock());
    BaseSpectralProcessor::flush();
    keepHistogramBuffers();
}

// Leaves both histograms empty, so that the next block starts them afresh, and each spare with a
// buffer that nobody else holds.
void Radudaper::keepHistogramBuffers()
{
    // A histogram nobody else reads becomes the next one's buffer.
    for (auto [histogram, spare] : {std::pair{&m_inputHistogram, &m_inputHistogramSpare},
                                    std::pair{&m_outputHistogram, &m_outputHistogramSpare}})
    {
        // A count of one means no reader has a copy, so the buffer can move to the spare. A buffer
        // still being read stays with its reader.
        if (histogram->getData() != nullptr && histogram->getData().use_count() == 1)
            *spare = std::move(*histogram);
        *histogram = Signal32();
        // Covers a spare that was used up by updateHistogram as well as one that somebody else
        // still refers to.
        if (spare->getData() == nullptr || spare->getData().use_count() > 1)
            *spare = Signal32(1, histogramBins);
    }
}

// The returned signal shares the member's buffer. It stays unchanged for the caller because
// updateHistogram moves to a new buffer while the count is above one.
Signal32 Radudaper::getInputHistogram() const
{
    const Lock lock(getProcessingLock());
    return m_inputHistogram;
}

Signal32 Radudaper::getOutputHistogram() const
{
    const Lock lock(getProcessingLock());
    return m_outputHistogram;
}

// Uses its own counters instead of m_counts, so it touches no processor state and needs no lock.
Signal32 Radudaper::createHistogram(const Signal32& block)
{
    Signal32 histogram(1, histogramBins, 0.0f);
    std::vector<int> counts(histogramBins, 0);
    countLevels(block, counts, histogram.getWritePointer(0));
    return histogram;
}

void Radudaper::updateHistogram(Signal32& histogram, Signal32& spare, const Signal32& block, bool skipEmptyStart)
{
    const int n = block.getNumOfSamples();
    // The smoothing below divides by the rate, so nothing is recorded until a format has set it.
    if (m_sampleRate <= 0.0)
        return;
    if (skipEmptyStart && histogram.getNumOfSamples() == 0 && n == 0)
        return;
    // The block histogram, counted into reused scratch.
    prepare(m_blockHistogram, 1, histogramBins);
    float* fresh = m_blockHistogram.getWritePointer(0);
    countLevels(block, m_counts, fresh);
    const bool exists = histogram.getData() != nullptr && histogram.getNumOfSamples() == histogramBins;
    // The old histogram halves in weight every two seconds of audio, whatever the block size. At
    // 48 kHz a block of 4800 samples gives 2^-0.05, about 0.966, and an empty block gives 1, which
    // leaves the histogram as it was.
    const double a = std::pow(2.0, -double(n) / (2.0 * m_sampleRate));
    // Readers hold copies: write in place only while nobody else holds it.
    if (!exists)
    {
        // Taking over the spare avoids an allocation at the start of a stream. The spare is empty
        // afterwards until keepHistogramBuffers fills it again.
        if (spare.getData() != nullptr && spare.getData().use_count() == 1)
            histogram = std::move(spare);
        else
            histogram = Signal32(1, histogramBins);
        // The first block is stored as it is, since there is no earlier level to smooth it with.
        vec::move(fresh, histogram.getWritePointer(0), histogramBins);
        return;
    }
    // A reader holds the current buffer, so the mix goes into a new one and the reader keeps the
    // old values.
    if (histogram.getData().use_count() > 1)
    {
        Signal32 replaced(1, histogramBins);
        const float* old = histogram.getReadPointer(0);
        float* dst = replaced.getWritePointer(0);
        for (int b = 0; b < histogramBins; ++b)
            dst[b] = float(a * double(old[b]) + (1.0 - a) * double(fresh[b]));
        histogram = replaced;
        return;
    }
    float* h = histogram.getWritePointer(0);
    for (int b = 0; b < histogramBins; ++b)
        h[b] = float(a * double(h[b]) + (1.0 - a) * double(fresh[b]));
}

Signal32 Radudaper::process(const Signal32& input, bool bypass)
{
    const Lock lock(getProcessingLock());
    // Measured before the input gain. detectThresholds adds that gain in dB to make up for it.
    updateHistogram(m_inputHistogram, m_inputHistogramSpare, input, false);
    const float inGain = fromDecibels(m_inputGain.getValue());
    Signal32 gained = input;
    // At unity gain the block goes on without a copy. Both gains are applied in bypass as well,
    // since neither depends on that flag.
    if (inGain != 1.0f && input.getData() != nullptr && input.getNumOfSamples() > 0)
        gained = scaledCopy(m_inputPool, input, inGain);
    Signal32 result = BaseSpectralProcessor::process(gained, bypass);
    const float outGain = fromDecibels(m_outputGain.getValue());
    if (outGain != 1.0f && result.getData() != nullptr && result.getNumOfSamples() > 0)
        result = scaledCopy(m_outputPool, result, outGain);
    // Measured after the output gain, so it shows the levels that leave the processor.
    updateHistogram(m_outputHistogram, m_outputHistogramSpare, result, true);
    return result;
}

// Sets each threshold just inside the extreme levels of the input histogram. Without a histogram
// both become 0 dB.
void Radudaper::detectThresholds()
{
    float positive = 0.0f;
    float negative = 0.0f;
    if (m_inputHistogram.getNumOfSamples() == histogramBins)
    {
        const float* h = m_inputHistogram.getReadPointer(0);
        int low = 256;
        float sum = 0.0f;
        // Adds up bins from the negative end until 0.001 of the block length is reached, then
        // takes the next bin inward. A few stray peaks therefore do not set the threshold. Bins
        // 255 to 257 around silence are left out of both searches.
        for (int k = 0; k <= 254; ++k)
        {
            sum += h[k];
            if (sum >= 0.001f)
            {
                low = k + 1;
                break;
            }
        }
        int high = 256;
        sum = 0.0f;
        for (int k = 511; k >= 258; --k)
        {
            sum += h[k];
            if (sum >= 0.001f)
            {
                high = k - 1;
                break;
            }
        }
        // Turns a bin back into an amplitude, the inverse of the mapping in countLevels. If the
        // sum is reached at bin 25, low is 26 and the amplitude is 1 - 52 / 511 = 0.898, about
        // -0.9 dB.
        const double aNeg = 1.0 - 2.0 * low / 511.0;
        const double aPos = 2.0 * high / 511.0 - 1.0;
        // This is -48 dB, the lower end of the threshold range. It keeps the logarithm defined
        // when no bin was found: low = 256 gives an amplitude slightly below zero.
        const double floor = std::pow(10.0, -2.4);
        const double gain = m_inputGain.getValue();
        negative = float(std::clamp(20.0 * std::log10(std::max(aNeg, floor)) + gain, -48.0, 0.0));
        positive = float(std::clamp(20.0 * std::log10(std::max(aPos, floor)) + gain, -48.0, 0.0));
    }
    // Linked thresholds take the lower of the two, so the side with the smaller peaks is still
    // reached.
    if (m_linkThresholds.getValue())
        positive = negative = std::min(positive, negative);
    m_positiveThreshold.setValue(positive);
    m_negativeThreshold.setValue(negative);
    // Detection runs once per request: clearing the switch keeps the next frame from repeating it.
    setParameterValue(DetectThresholdsIndex, 0.0f, nullptr, true);
}

// Fills m_limit with the threshold on each sample's own side and m_reliable with 1 for unclipped
// samples. The first and last sample of the frame are left at 0 in both and never belong to a run.
void Radudaper::findRuns(const Signal32& x, int channels, int n)
{
    m_runs.clear();
    if (n < 3)
        return;
    for (int c = 0; c < channels; ++c)
    {
        const float* s = x.getReadPointer(c);
        const float* p = m_positiveCurve.getReadPointer(c);
        const float* q = m_negativeCurve.getReadPointer(c);
        float* l = m_limit.getWritePointer(c);
        float* r = m_reliable.getWritePointer(c);
        vec::zero(l, n);
        vec::zero(r, n);
        int count = 0;
        for (int i = 1; i <= n - 2; ++i)
        {
            l[i] = s[i] < 0.0f ? q[i] : p[i];
            const bool clipped = s[i] >= p[i] || s[i] <= q[i];
            if (!clipped)
            {
                r[i] = 1.0f;
                // count samples ended just before i: with i = 13 and count = 3 the run is 10 to
                // 12.
                if (count > 0)
                    m_runs.push_back({ c, i - count, i - 1 });
                count = 0;
                continue;
            }
            // A jump from one polarity to the other splits the run, because repairRun takes a
            // single sign and threshold curve for the whole of it. With samples 10 and 11 positive
            // and 12 negative, 10 to 11 is stored and a new run starts at 12.
            if (count > 0 && ((s[i - 1] > 0.0f) != (s[i] > 0.0f)))
            {
                m_runs.push_back({ c, i - count, i - 1 });
                count = 0;
            }
            ++count;
        }
    }
}

// Replaces one run in b by the scaled estimate plus a smooth offset, then holds it at or beyond
// the threshold.
void Radudaper::repairRun(const ClippedRegionDescription& run, const Signal32& x, float* b, const float* a,
                          float gain)
{
    const int s = run.first;
    const int e = run.last;
    const bool positive = x.getReadPointer(run.channel)[s] > 0.0f;
    const float sigma = positive ? 1.0f : -1.0f;
    const float* v = positive ? m_positiveCurve.getReadPointer(run.channel) : m_negativeCurve.getReadPointer(run.channel);
    // The estimate is a x gain; B equals x at the run's ends (runs are
    // disjoint and B starts every iteration as x).
    const float* xs = x.getReadPointer(run.channel);
    const float ds = xs[s] - a[s] * gain;
    const float de = xs[e] - a[e] * gain;
    // c0 is the mean of the two end errors and h half their difference, so c0 + h is ds and c0 - h
    // is de. The cosine below moves the offset from near the first to near the second.
    const float c0 = 0.5f * (ds + de);
    const float h = 0.5f * (ds - de);
    const int d = e - s;
    // A run of one sample has d = 0 and an angle of pi / 2. The cosine vanishes and the sample
    // gets back its own value from x. With d = 2 the factors are 0.707, 0 and -0.707.
    const double theta = std::numbers::pi / double(d + 2);
    // cos((m + 1) theta) by the recurrence, in double precision.
    const double cos1 = std::cos(theta);
    double previous = cos1;
    double current = 2.0 * cos1 * cos1 - 1.0;
    for (int m = 0; m <= d; ++m)
    {
        double value;
        if (m == 0)
            value = cos1;
        else if (m == 1)
            value = current;
        else
        {
            // cos((k + 1) theta) = 2 cos(theta) cos(k theta) - cos((k - 1) theta), so one cosine
            // call serves the whole run.
            const double next = 2.0 * cos1 * current - previous;
            previous = current;
            current = next;
            value = current;
        }
        b[s + m] = a[s + m] * gain + c0 + h * float(value);
    }
    // The sign turns one max into both cases. For a negative run with the curve at -0.5, an
    // estimate of -0.4 becomes -max(0.4, 0.5) = -0.5, while -0.7 stays.
    for (int k = s; k <= e; ++k)
        b[k] = sigma * std::max(sigma * b[k], sigma * v[k]);
}

const ComplexSignal32* Radudaper::processFrameSpectrum(const ComplexSignal32& spectrum, const Signal32& frame, bool bypass)
{
    const Lock lock(getProcessingLock());
    if (bypass)
        return &spectrum;
    // Placed after the bypass exit, so a request made during bypass waits for the first processed
    // frame.
    if (m_detectThresholds.getValue())
        detectThresholds();

    const int n = getFrameLength();
    const int bins = n / 2 + 1;
    const int channels = std::min(frame.getNumOfChannels(), spectrum.getNumOfChannels());
    // The scratch buffers were sized for m_channelCount channels and n samples. A frame that does
    // not fit them passes through unchanged.
    if (n <= 0 || channels < 1 || channels > m_channelCount || frame.getNumOfSamples() != n ||
        spectrum.getNumOfSamples() != bins)
        return &spectrum;

    const float positive = fromDecibels(m_positiveThreshold.getValue());
    const float negative = -fromDecibels(m_negativeThreshold.getValue());
    for (int c = 0; c < channels; ++c)
    {
        // The thresholds are scaled by the analysis window so that they follow the frame's own
        // taper. A window with fewer channels lends its last one to the rest.
        const float* w = m_analysisWindow.getReadPointer(std::min(c, m_analysisWindow.getNumOfChannels() - 1));
        vec::mulC(w, positive, m_positiveCurve.getWritePointer(c), n);
        vec::mulC(w, negative, m_negativeCurve.getWritePointer(c), n);
    }
    findRuns(frame, channels, n);
    if (m_runs.empty())
        return &spectrum;

    // Limit spectrum scaled to the frame's magnitude sum: a fixed power term.
    double sumY = 0.0;
    double sumL = 0.0;
    for (int c = 0; c < channels; ++c)
    {
        m_transform.forward(m_limit.getReadPointer(c), m_limitSpectrum.getWritePointer(c));
        const std::complex<float>* y = spectrum.getReadPointer(c);
        const std::complex<float>* fl = m_limitSpectrum.getReadPointer(c);
        for (int k = 0; k < bins; ++k)
        {
            sumY += repair::magnitude(y[k]);
            sumL += repair::magnitude(fl[k]);
        }
    }
    // The small constant keeps the division defined when the limit spectrum is empty.
    const float scale = float(sumY / (sumL + 1e-12));
    double reliableEnergy = 0.0;
    for (int c = 0; c < channels; ++c)
    {
        const std::complex<float>* y = spectrum.getReadPointer(c);
        const std::complex<float>* fl = m_limitSpectrum.getReadPointer(c);
        float* t = m_power.getWritePointer(c);
        std::complex<float>* phase = m_phaseY.getWritePointer(c);
        std::complex<float>* s = m_estimate.getWritePointer(c);
        for (int k = 0; k < bins; ++k)
        {
            const float s0 = repair::magnitude(fl[k]) * scale;
            // This power is subtracted from the estimate's power in each pass, so it is computed
            // once here.
            t[k] = 0.70710677f * s0 * s0;
            const float m = repair::magnitude(y[k]);
            // A bin without magnitude has no phase; 1 stands in for it and avoids dividing by
            // zero.
            phase[k] = m > 0.0f ? y[k] / m : std::complex<float>(1.0f, 0.0f);
            s[k] = y[k];
        }
        reliableEnergy += repair::maskedEnergy(m_reliable.getReadPointer(c), frame.getReadPointer(c), n);
    }
    // Both RMS values use this same count, so it cancels in their ratio. The gain depends only on
    // the energies at the reliable samples.
    const double count = double(n) * channels;
    const double rmsRef = std::sqrt(reliableEnergy / count);

    for (int c = 0; c < channels; ++c)
        vec::move(frame.getReadPointer(c), m_repaired.getWritePointer(c), n);
    const int iterations = iterationCount(m_qualityFactor.getValue());
    for (int t = 0; t < iterations; ++t)
    {
        double estimateEnergy = 0.0;
        for (int c = 0; c < channels; ++c)
        {
            const float* power = m_power.getReadPointer(c);
            const std::complex<float>* phaseY = m_phaseY.getReadPointer(c);
            std::complex<float>* s = m_estimate.getWritePointer(c);
            // Even passes take the phase of the input frame, odd ones that of the current
            // estimate. Both lower the power and stop at zero: a power of 1.0 less 0.36 leaves a
            // magnitude of 0.8.
            if (t % 2 == 0)
                for (int k = 0; k < bins; ++k)
                    s[k] = phaseY[k] * std::sqrt(std::max(std::norm(s[k]) - power[k], 0.0f));
            else
                // The phase of S itself: S scaled to the new magnitude.
                for (int k = 0; k < bins; ++k)
                {
                    const float mag2 = std::norm(s[k]);
                    s[k] *= mag2 > 0.0f ? std::sqrt(std::max(mag2 - power[k], 0.0f) / mag2) : 0.0f;
                }
            float* a = m_estimateTime.getWritePointer(c);
            m_transform.inverse(s, a);
            // Summed over all channels before any run is repaired, because one common gain serves
            // them all.
            estimateEnergy += repair::maskedEnergy(m_reliable.getReadPointer(c), a, n);
        }
        // Without energy in the reliable samples the gain is undefined; the
        // plain inverse scale keeps the estimate finite and in range.
        const double rmsEstimate = std::sqrt(estimateEnergy / count);
        double gain = rmsRef / rmsEstimate;
        if (!(rmsRef > 0.0) || !(rmsEstimate > 0.0) || !std::isfinite(gain))
            gain = 1.0 / double(n);
        // Only the runs change: B keeps x elsewhere (copied once per frame).
        for (const ClippedRegionDescription& run : m_runs)
            repairRun(run, frame, m_repaired.getWritePointer(run.channel), m_estimateTime.getReadPointer(run.channel),
                      float(gain));
        // The result feeds the next pass and, after the last one, is the spectrum returned.
        for (int c = 0; c < channels; ++c)
            m_transform.forward(m_repaired.getReadPointer(c), m_estimate.getWritePointer(c));
    }
    // Points to member scratch, which the next repaired frame overwrites.
    return &m_estimate;
}
} // namespace velk::audio
