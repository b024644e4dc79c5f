/*
 * Learns how a room colours a signal, in two independent ways, and shows, smooths or exports the
 * result. process first feeds the input to a separate spectral analysis that averages an early
 * reflections spectrum, then runs the base class; processModelOutput fits one decay envelope per
 * frequency bin and passes the model's output on unchanged. setFormat sizes the buffers both paths
 * work in and has to succeed first. The learnt state is guarded by the processing lock, and the
 * getters copy it out under that lock. The panel draws those copies and starts the smoothing and
 * the export.
 */
#include "effects/restoration/RoomFingerprint.h"

#include "core/PropertyContainer.h"
#include "core/dsp/MapScale.h"
#include "core/files/File.h"
#include "core/vector/DspOps.h"
#include "core/vector/VectorOps.h"
#include "dsp/neural/SpectralSmoothing.h"
#include "dsp/neural/removal/BaseRNAProcessor.h"
#include "engine/ProcessorIdentifiers.h"
#include "formats/BaseAudioEncoder.h"
#include "formats/MediaFileFormatManager.h"
#include "ui/widgets/WidgetSupport.h"
#include "workspace/NativeFileChooser.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numbers>
#include <random>

namespace velk::audio
{
namespace
{
using Lock = std::lock_guard<std::recursive_mutex>;

// A signal without data counts as a mismatch too, so a spectrum that was never made needs no
// separate check by the caller.
bool sameShape(const Signal32& s, int channels, int length)
{
    return s.getData() != nullptr && s.getNumOfChannels() == channels && s.getNumOfSamples() == length;
}

// Centred smoothing with edge repetition of one row.
std::vector<float> smoothRow(const std::vector<float>& kernel, const std::vector<float>& row)
{
    // The result is as long as the row; an empty row gives an empty result without calling the
    // smoother.
    std::vector<float> out(row.size());
    if (!row.empty())
        smoothAcrossBins(kernel.data(), int(kernel.size()), row.data(), out.data(), int(row.size()));
    return out;
}
} // namespace

const UUID MatchProcessor::m_uuid = processor_ids::MatchProcessor;

MatchProcessor::MatchProcessor()
{
    initializePresetHandling(this);
    setSilenceHoldFrames(36);
    loadVoiceModel();
}

MatchProcessor::~MatchProcessor() = default;

// The path is stored even when loading fails, but the model in use is replaced only by one that
// loaded. The outcome is reported after the lock is released, so processing does not wait for
// that.
void MatchProcessor::loadVoiceModel()
{
    const std::string path = BaseRNAProcessor::resolveModelFile(modelFileName).string();
    // Read without the lock; swapped in under it.
    neural::NeuralModel fresh;
    const bool loaded = fresh.loadModel(files::File(path), 0);
    {
        const Lock lock(getProcessingLock());
        m_modelPath = path;
        if (loaded)
        {
            adoptModel(&fresh);
            // Sizes are worked out again for the adopted model only when a sample rate is known;
            // before that, there is nothing to size against.
            if (m_inputFormat.sampleRate > 0.0)
                updateBlockSize();
        }
    }
    // Without the voice model no format is accepted; the user is told once.
    if (loaded)
        BaseRNAProcessor::forgetWarning(path);
    else
        BaseRNAProcessor::reportLoadFailure(path, modelFileName);
}

// Equal formats with an unchanged bin count keep the coefficients and their history and go through
// reset only. Any other accepted format starts both at zero. The result is false when the base
// class or the analyser refuses the format.
bool MatchProcessor::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    // This relies on the mutex being recursive: reset, called further down, takes the same lock
    // while it is still held here.
    const Lock lock(getProcessingLock());
    // Every preview sets the format again: the same formats keep what was learnt.
    const bool same = m_taps > 0 && input == m_inputFormat && output == m_outputFormat;
    // The comparison above has to come before this call, since it needs the formats that were in
    // force until now.
    if (!NeuralProcessor::setFormat(input, output))
        return false;
    // Equal formats alone are not enough: with another transform size the kept coefficients would
    // have the wrong number of bins.
    if (same && int(m_coefficients.size()) == getFftSize() / 2 + 1)
    {
        reset();
        return true;
    }
    m_taps = tapCount;
    m_bins = getFftSize() / 2 + 1;
    // Each bin's row holds its last m_taps values twice, one copy after the other, so that a
    // window of m_taps values is contiguous wherever it starts. With 4 taps a row has 8 places,
    // and a window starting at 3 reads places 3 to 6 without wrapping.
    m_history.assign(size_t(m_bins) * size_t(2 * m_taps), 0.0f);
    m_historyStart = 0;
    m_coefficients.assign(size_t(m_bins), Signal32());
    // Each bin is given a signal of its own. Filling the vector from one prepared signal could
    // leave the bins sharing a buffer, and they are written separately.
    for (Signal32& w : m_coefficients)
        w = Signal32(1, m_taps, 0.0f);
    m_direct.assign(size_t(m_bins), 0.0f);
    m_reverberant.assign(size_t(m_bins), 0.0f);
    m_inputMagnitudes.assign(size_t(m_bins), 0.0f);
    if (!m_analyser.setFormat(input, output))
        return false;
    // The analysis frame's scratch, so that processing allocates nothing.
    const int channels = input.getNumOfChannels();
    const int n = m_analyser.longFrameSize, bins = n / 2 + 1;
    m_frame = Signal32(channels, std::max(n, 1), 0.0f);
    m_frame.getWritePointers();
    m_spectrum = ComplexSignal32(channels, bins);
    for (Signal32* s : {&m_magnitudes, &m_flux, &m_smoothed, &m_phases, &m_suppressed})
        *s = Signal32(channels, bins, 0.0f);
    // The reference for the first analysed frame, when there is no accumulated spectrum to compare
    // with yet.
    m_ones = Signal32(channels, bins, 1.0f);
    m_spare = Signal32(channels, bins, 0.0f);
    const Signal32 kernel = EarlyReflectionsFilter::makeFluxKernel(1);
    m_fluxKernel.assign(kernel.getReadPointer(0), kernel.getReadPointer(0) + kernel.getNumOfSamples());
    m_phaseScratch.assign(size_t(bins) * 2, 0.0);
    m_analyser.previousLongMagnitudes = Signal32(channels, bins, 0.0f);
    m_hasPrevious = false;
    // Blocks of at least 16 samples queue without new list nodes.
    m_analyser.longQueue.reserve(size_t(n / 16 + 4));
    // This comes before reserveAnalysisQueue, which reads the longest block length from
    // m_inputLengths.
    m_inputLengths.prepareFor(getEstimatedBlockSize());
    reserveAnalysisQueue();
    reset();
    return true;
}

void MatchProcessor::setEstimatedBlockSize(int samples)
{
    const Lock lock(getProcessingLock());
    NeuralProcessor::setEstimatedBlockSize(samples);
    m_inputLengths.prepareFor(samples);
    reserveAnalysisQueue();
}

// Does nothing until the frame size, the channel count and a block length are known, so
// setEstimatedBlockSize may come before setFormat, which calls this again. The callers already
// hold the processing lock.
void MatchProcessor::reserveAnalysisQueue()
{
    const int n = m_analyser.longFrameSize, channels = m_frame.getNumOfChannels();
    if (n < 2 || channels < 1 || m_inputLengths.longest() < 1)
        return;
    m_inputPool.reserve(m_inputLengths.pooledCopies(n), channels, m_inputLengths.longest());
    // Gathered blocks cut short where the analysis needed them come between.
    m_analyser.longQueue.reserve(2 * m_inputLengths.queuedBlocks(n));
    m_gatherPool.reserve(2 * ShortBlockGatherer::poolSlots(n), channels, BlockLengthRange::preparedShortest);
}

// Of the room learning, only the step counter starts over here. Coefficients and history stay, so
// a restart keeps the envelopes but adapts them at the full step again for the first 50 frames.
void MatchProcessor::reset()
{
    NeuralProcessor::reset();
    const Lock lock(getProcessingLock());
    m_frameCounter = 0;
}

// The analysis sees the unprocessed input, and it runs with bypass on as well.
Signal32 MatchProcessor::process(const Signal32& input, bool bypass)
{
    analyseEarlyReflections(input);
    return NeuralProcessor::process(input, bypass);
}

void MatchProcessor::analyseEarlyReflections(const Signal32& input)
{
    const Lock lock(getProcessingLock());
    auto& a = m_analyser;
    // The hop test also keeps the loop below finite, as a hop of 0 would never shorten the queue.
    // Input with another channel count than the prepared one is left out of the analysis, because
    // m_frame has no room for it.
    if (a.longFrameSize < 2 || a.longHopSize < 1 || input.getNumOfChannels() != m_frame.getNumOfChannels())
        return;
    // A copy is queued: the caller's buffer stays its own. Short blocks are
    // gathered, so they size nothing.
    if (m_inputLengths.note(std::max(input.getNumOfSamples(), BlockLengthRange::preparedShortest)))
        reserveAnalysisQueue();
    if (!m_gatherer.gatherFor(a.longQueue, a.longFrameSize, m_gatherPool, input))
    {
        // Samples gathered earlier go in ahead of this block; otherwise the queue would hold them
        // out of order.
        m_gatherer.queueInto(a.longQueue);
        a.longQueue.add(copyIntoPool(m_inputPool, input));
    }
    // A frame takes only one hop off the queue, so frames overlap and a long block can give
    // several. With a frame of 1024 and a hop of 256, 1792 queued samples give four frames and
    // leave 768.
    while (a.longQueue.getNumOfSamples() >= a.longFrameSize)
        analyseOneFrame();
}

// Measures how much each bin's magnitude changed since the last frame, divides that by its average
// over neighbouring bins, suppresses peaks and adds the result to a running mean weighted by the
// strength of the change. Steady tones change little from frame to frame and so weigh little. The
// first frame counts its whole magnitude as change.
void MatchProcessor::analyseOneFrame()
{
    auto& a = m_analyser;
    const int n = a.longFrameSize, channels = m_frame.getNumOfChannels(), bins = n / 2 + 1;
    a.longQueue.peek(m_frame);
    a.longQueue.skip(a.longHopSize);
    for (int c = 0; c < channels; ++c)
        vec::mul(m_frame.getReadPointer(c), a.longWindow.getReadPointer(std::min(c, a.longWindow.getNumOfChannels() - 1)),
                 m_frame.getWritePointer(c), n);
    a.longTransform.forwardReal(m_frame, m_spectrum);
    if (!sameShape(a.previousLongMagnitudes, channels, bins))
        return;
    const bool hasPrevious = m_hasPrevious;
    double power = 0.0;
    for (int c = 0; c < channels; ++c)
    {
        const std::complex<float>* x = m_spectrum.getReadPointer(c);
        float* previous = a.previousLongMagnitudes.getWritePointer(c);
        float* d = m_flux.getWritePointer(c);
        float* p = m_phases.getWritePointer(c);
        for (int k = 0; k < bins; ++k)
        {
            const float m = std::abs(x[k]);
            d[k] = hasPrevious ? std::fabs(m - previous[k]) : m;
            previous[k] = m;
            p[k] = std::arg(x[k]);
            power += double(d[k]) * d[k];
        }
    }
    m_hasPrevious = true;
    // g is the root mean square of the change over all bins and channels, and becomes the frame's
    // weight. An unchanged spectrum, or one with a NaN or infinity in it, gives 0 and leaves the
    // mean alone. The previous magnitudes have moved on to this frame by then regardless.
    double g = std::sqrt(power / double(bins * channels));
    if (!std::isfinite(g))
        g = 0.0;
    if (!(g > 0.0))
        return;
    smoothAcrossBins(m_fluxKernel, m_flux, m_smoothed);
    for (int c = 0; c < channels; ++c)
    {
        float* r = m_flux.getWritePointer(c); // R replaces D in place
        const float* s = m_smoothed.getReadPointer(c);
        // The ratio is 1 where a bin changed as much as its surroundings. A change of 2 against an
        // average of 4 gives 0.5, one of 0.2 against 1 is raised to 0.3, and an average of zero
        // gives the upper limit of 5.
        for (int k = 0; k < bins; ++k)
            r[k] = std::clamp(s[k] > 0.0f ? r[k] / s[k] : 5.0f, 0.3f, 5.0f);
    }
    Signal32& accumulated = a.earlyReflectionMagnitudes;
    // Without a mean of this shape, the frame itself becomes the mean, with its own g as the
    // starting weight.
    if (!sameShape(accumulated, channels, bins) || accumulated.getNumOfSamples() == 0)
    {
        EarlyReflectionsFilter::suppressSpectralPeaks(m_flux, m_ones, m_phases, m_suppressed, m_phaseScratch);
        accumulated = Signal32();
        publishCopy(accumulated, m_spare, m_suppressed);
        a.earlyReflectionWeight = g;
        return;
    }
    EarlyReflectionsFilter::suppressSpectralPeaks(m_flux, accumulated, m_phases, m_suppressed, m_phaseScratch);
    // Weights add up, so later frames move the mean less and less. A mean of 1 with weight 3 and a
    // new value of 2 with weight 1 give (3 + 2) / 4 = 1.25, now with weight 4.
    const double w = a.earlyReflectionWeight;
    for (int c = 0; c < channels; ++c)
    {
        const float* e = accumulated.getReadPointer(c);
        float* t = m_suppressed.getWritePointer(c);
        for (int k = 0; k < bins; ++k)
            t[k] = float((w * e[k] + g * t[k]) / (w + g));
    }
    // A panel may hold a copy of the accumulated spectrum: never write into it.
    publishCopy(accumulated, m_spare, m_suppressed);
    a.earlyReflectionWeight = w + g;
}

// Only learns from the model's output and returns it as it came. The magnitude of its first
// channel serves as the direct share of each bin, the rest counts as reverberation, and an
// adaptive filter per bin learns to predict that reverberation from the direct sound of the last
// m_taps frames.
ComplexSignal32 MatchProcessor::processModelOutput(const ComplexSignal32& input, const ComplexSignal32& modelOutput)
{
    const Lock lock(getProcessingLock());
    const int L = m_taps;
    const int bins = std::min({m_bins, input.getNumOfSamples(), modelOutput.getNumOfSamples()});
    if (L <= 0 || bins <= 0 || modelOutput.getNumOfChannels() < 1)
        return modelOutput;
    for (int k = 0; k < bins; ++k)
    {
        // Magnitudes are summed over the channels, so opposite phases do not cancel. With a sum of
        // 2 and a model value of 0.75, the direct part is 1.5 and the reverberant part 0.5.
        float s = 0.0f;
        for (int c = 0; c < input.getNumOfChannels(); ++c)
            s += std::abs(input.getReadPointer(c)[k]);
        const float m = std::abs(modelOutput.getReadPointer(0)[k]);
        m_direct[size_t(k)] = m * s;
        m_reverberant[size_t(k)] = (1.0f - m) * s;
    }
    // The step stays at 0.02 for the first 50 frames and then shrinks as 1 / G, to 0.01 at frame
    // 100, so the envelopes settle as evidence builds up.
    const double G = double(m_frameCounter + 1);
    const float mu = float(std::min(1.0 / G, 0.02));
    // Every bin's history moves one place: the window starts one earlier.
    m_historyStart = (m_historyStart + L - 1) % L;
    for (int k = 0; k < bins; ++k)
    {
        // The newest value is written into both copies of the row, which keeps the window that
        // starts at m_historyStart whole. The window runs from the newest frame to the oldest, so
        // w[l] is the gain of the direct sound l frames back.
        float* row = m_history.data() + size_t(k) * size_t(2 * L);
        row[m_historyStart] = row[m_historyStart + L] = m_direct[size_t(k)];
        const float* h = row + m_historyStart;
        float* w = m_coefficients[size_t(k)].getWritePointer(0);
        // y is the reverberation predicted by the current envelope and p the energy of the window.
        // The correction follows the prediction error divided by p, which makes the speed
        // independent of level; the floor of 0.1 keeps nearly silent bins from taking huge steps.
        const float y = vec::dot(h, w, L);
        const float p = vec::dot(h, h, L);
        vec::addScaled(h, mu / std::max(0.1f, p) * (m_reverberant[size_t(k)] - y), w, L);
        // The envelopes relate magnitudes to magnitudes, so a gain below zero has no meaning and
        // is cut off.
        for (int l = 0; l < L; ++l)
            w[l] = std::max(w[l], 0.0f);
    }
    m_frameCounter = static_cast<long long>(G);
    return modelOutput;
}

// Swaps rows and columns: {1, 2}, {3, 4}, {5, 6} become {1, 3, 5}, {2, 4, 6}. It turns envelopes
// per bin into spectra per tap, and a second call turns them back. Only first channels are read.
// The first signal sets the length; shorter ones are filled with zeros, longer ones cut, and one
// without data keeps its column as zeros.
std::list<Signal32> MatchProcessor::rotate(const std::list<Signal32>& signals)
{
    std::list<Signal32> out;
    if (signals.empty())
        return out;
    const int n = int(signals.size());
    const int m = signals.front().getData() != nullptr ? signals.front().getNumOfSamples() : 0;
    std::vector<float*> rows;
    for (int j = 0; j < m; ++j)
    {
        out.emplace_back(1, n, 0.0f);
        rows.push_back(out.back().getWritePointer(0));
    }
    int i = 0;
    for (const Signal32& s : signals)
    {
        if (s.getData() != nullptr && s.getNumOfChannels() > 0)
        {
            const float* x = s.getReadPointer(0);
            for (int j = 0; j < std::min(m, s.getNumOfSamples()); ++j)
                rows[size_t(j)][i] = x[j];
        }
        ++i;
    }
    return out;
}

// Lists one envelope per bin, indexed by tap; getImpulseResponseSpectra gives the same values as
// one spectrum per tap.
std::list<Signal32> MatchProcessor::getCoefficients() const
{
    const Lock lock(getProcessingLock());
    std::list<Signal32> list;
    for (const Signal32& w : m_coefficients)
        list.push_back(w);
    return list;
}

std::list<Signal32> MatchProcessor::getImpulseResponseSpectra() const
{
    const Lock lock(getProcessingLock());
    return rotate(std::list<Signal32>(m_coefficients.begin(), m_coefficients.end()));
}

// Gives the values of the list version but refills the caller's signals, so repeated calls with
// the same vector and sizes need no new buffers.
void MatchProcessor::getImpulseResponseSpectra(std::vector<Signal32>& spectra) const
{
    const Lock lock(getProcessingLock());
    // As rotate: the first envelope's length gives the spectra, each of one
    // value per bin.
    const int bins = int(m_coefficients.size());
    const int lags = bins > 0 && m_coefficients.front().getData() != nullptr ? m_coefficients.front().getNumOfSamples() : 0;
    spectra.resize(size_t(lags));
    // A buffer is written again only when this vector is its sole holder. One that is also held
    // elsewhere is replaced, so the other holder's values do not change.
    for (Signal32& s : spectra)
        if (s.getData() == nullptr || s.getData().use_count() != 1 || s.getNumOfChannels() != 1
            || s.getNumOfSamples() != bins)
            s = Signal32(1, bins, 0.0f);
    // This fixed array has room for tapCount lags, so the check below must stay ahead of the loop
    // that fills it.
    float* rows[tapCount];
    if (lags > tapCount)
    {
        // Not at the usual tap count: as rotate does it.
        std::list<Signal32> rotated = rotate(std::list<Signal32>(m_coefficients.begin(), m_coefficients.end()));
        spectra.assign(rotated.begin(), rotated.end());
        return;
    }
    for (int j = 0; j < lags; ++j)
        rows[j] = spectra[size_t(j)].getWritePointer(0);
    // In tiles, so that the reads and the writes both stay in the cache.
    constexpr int tile = 16;
    // The last tile is cut at the edge: 40 bins run as 0 to 16, 16 to 32 and 32 to 40.
    for (int k0 = 0; k0 < bins; k0 += tile)
    {
        const int k1 = std::min(k0 + tile, bins);
        for (int j0 = 0; j0 < lags; j0 += tile)
        {
            const int j1 = std::min(j0 + tile, lags);
            for (int k = k0; k < k1; ++k)
            {
                const Signal32& w = m_coefficients[size_t(k)];
                const bool has = w.getData() != nullptr && w.getNumOfChannels() > 0;
                const float* x = has ? w.getReadPointer(0) : nullptr;
                const int length = has ? w.getNumOfSamples() : 0;
                for (int j = j0; j < j1; ++j)
                    rows[j][k] = j < length ? x[j] : 0.0f;
            }
        }
    }
}

Signal32 MatchProcessor::getEarlyReflectionsSpectrum() const
{
    const Lock lock(getProcessingLock());
    return m_analyser.earlyReflectionMagnitudes;
}

// Counts the taps from the peak to the first value below a tenth of it, a drop of 20 dB. For {0.2,
// 1, 0.5, 0.05} the peak is at 1 and the drop at 3, which gives 2. Of equal peaks the first
// counts. The result is 0 when nothing is above zero or the values never fall that far.
int MatchProcessor::decayLength(const float* envelope, int length)
{
    float peak = 0.0f;
    int at = 0;
    for (int i = 0; i < length; ++i)
        if (envelope[i] > peak)
        {
            peak = envelope[i];
            at = i;
        }
    if (!(peak > 0.0f))
        return 0;
    for (int i = at; i < length; ++i)
        if (envelope[i] < 0.1f * peak)
            return i - at;
    return 0;
}

// Smooths the learnt envelopes across frequency, then replaces the tail of each with an
// exponential decay whose speed comes from the smoothed decay lengths. It changes the live
// coefficients, and the lock is held for the whole computation. Without coefficients or a sample
// rate it does nothing.
void MatchProcessor::zuverozIR()
{
    const Lock lock(getProcessingLock());
    const int bins = int(m_coefficients.size()), L = m_taps;
    const double rate = m_inputFormat.sampleRate;
    if (bins < 1 || L < 1 || !(rate > 0.0))
        return;
    const HertzToBarkValueMapping bark;
    const double nyquist = rate / 2.0, zN = bark.forward(nyquist);
    constexpr int bands = 32;
    MapScale toBands, toBins;
    // The two maps are a pair: the first resamples a row from evenly spaced frequencies to 32
    // evenly spaced Bark positions, the second goes back. Smoothing in between therefore spans few
    // hertz at low frequencies and many at high ones.
    toBands.createInterpolationMap(bins, bands, [&](double x) { return bark.inverse(x * zN) / nyquist; });
    toBins.createInterpolationMap(bands, bins, [&](double x) { return bark.forward(x * nyquist) / zN; });
    // Five points of a raised cosine, scaled to a sum of 1 so that a flat row keeps its level:
    // about 0.04, 0.26, 0.4, 0.26 and 0.04.
    std::vector<float> kernel(5);
    double total = 0.0;
    for (int i = 0; i < 5; ++i)
        total += kernel[size_t(i)] = float(0.5 - 0.5 * std::cos(std::numbers::pi * (2 * i + 1) / 5.0));
    for (float& v : kernel)
        v = float(v / total);
    // One row across bins smoothed over Bark bands.
    auto smoothAcrossBands = [&](const Signal32& row) {
        const Signal32 banded = toBands.apply(row);
        std::vector<float> values(banded.getReadPointer(0), banded.getReadPointer(0) + banded.getNumOfSamples());
        const std::vector<float> smooth = smoothRow(kernel, values);
        Signal32 b(1, int(smooth.size()), 0.0f);
        std::copy(smooth.begin(), smooth.end(), b.getWritePointer(0));
        return toBins.apply(b);
    };
    // Smoothing works across bins, so the envelopes are turned into spectra first and turned back
    // afterwards, since decay lengths are measured along the taps.
    std::list<Signal32> frames = rotate(std::list<Signal32>(m_coefficients.begin(), m_coefficients.end()));
    for (Signal32& frame : frames)
        frame = smoothAcrossBands(frame);
    std::list<Signal32> envelopes = rotate(frames);
    Signal32 lengths(1, bins, 0.0f);
    {
        int k = 0;
        for (const Signal32& e : envelopes)
            lengths.getWritePointer(0)[k++] = float(decayLength(e.getReadPointer(0), e.getNumOfSamples()));
    }
    // The decay lengths are smoothed across the bands as well, so that neighbouring bins get
    // similar tails.
    const Signal32 t = smoothAcrossBands(lengths);
    int k = 0;
    for (Signal32& e : envelopes)
    {
        const float tk = k < t.getNumOfSamples() ? t.getReadPointer(0)[k] : 0.0f;
        // q is the factor per tap that gives a tenfold drop over tk taps, the same drop that
        // decayLength measures. For tk = 4 it is about 0.56, the tail starts from tap 4, and tap 8
        // holds a tenth of tap 4. The lower limit of 1 avoids a division by zero.
        const double q = std::pow(10.0, -1.0 / std::max(double(tk), 1.0));
        const int b = std::clamp(int(std::lround(tk)), 0, L - 1);
        float* v = e.getWritePointer(0);
        if (b + 1 < L)
            for (int i = b + 1; i < L; ++i)
                v[i] = float(double(v[b]) * std::pow(q, double(i - b)));
        // Learning continues from these values, and a second call smooths them once more.
        m_coefficients[size_t(k)] = e;
        ++k;
    }
}

// Renders the envelopes as sound: Gaussian noise is cut into overlapping frames, each frame is
// shaped by the spectrum of one tap, and the frames are added up into a mono file. Each tap yields
// one hop of samples. The processing lock is not held during synthesis and writing; the spectra
// are copied in one locked call. The seed fixes the noise sequence.
bool MatchProcessor::exportImpulseResponse(const juce::File& file, uint32_t seed, std::string& message) const
{
    files::MediaFileFormatManager registry;
    registry.registerDefaultFileFormats();
    const auto format = registry.getFileFormatFromFile(files::File(file.getFullPathName().toStdString()));
    const auto encoder = format != nullptr ? format->createAudioEncoder() : nullptr;
    const double rate = m_inputFormat.sampleRate;
    const int N = getFrameLength(), F = getFftSize(), H = getHopSize();
    // The failure text is set in advance, so that each early return carries it; it is cleared only
    // at the very end.
    message = widgets::tr("Unable to create the file #FILE#")
                  .replace("#FILE#", file.getFullPathName())
                  .toStdString();
    // These checks come before createFile, so an unusable setup does not touch the target. F must
    // be at least N, because N samples are written into a frame of F.
    if (encoder == nullptr || !(rate > 0.0) || N < 2 || F < N || H < 1)
        return false;
    AudioFormat mono;
    mono.createDefaultChannelMapping(1);
    mono.sampleRate = rate;
    if (!encoder->createFile(files::File(file.getFullPathName().toStdString()), mono))
        return false;

    const std::list<Signal32> spectra = getImpulseResponseSpectra();
    std::mt19937 rng(seed);
    std::normal_distribution<float> gaussian(0.0f, 1.0f);
    std::vector<float> noise(static_cast<size_t>(N));
    for (float& v : noise)
        v = gaussian(rng);
    std::vector<float> analysis(static_cast<size_t>(N)), synthesis(static_cast<size_t>(N), 0.0f);
    for (int i = 0; i < N; ++i)
        analysis[size_t(i)] = float(std::sin((i + 0.5) * std::numbers::pi / N));
    // Dividing by the analysis window cancels it, so the two windows together act as a Hann window
    // over the first N / 2 samples; the rest of the synthesis window stays zero. The half-sample
    // offset keeps the sine above zero, so the division is defined.
    for (int i = 0; i < N / 2; ++i)
    {
        const double half = 0.5 - 0.5 * std::cos((i + 0.5) * 2.0 * std::numbers::pi / (N / 2));
        synthesis[size_t(i)] = float(half / analysis[size_t(i)] / F);
    }
    FourierTransform fft;
    fft.allocate(F);
    Signal32 frame(1, F, 0.0f), shaped(1, F, 0.0f);
    ComplexSignal32 spectrum(1, F / 2 + 1);
    std::vector<float> accumulator(size_t(N), 0.0f);
    Signal32 out(1, H, 0.0f);
    // Only the first N samples of the frame are filled; the others keep the zeros they were made
    // with. Bins beyond the end of a spectrum are silenced.
    for (const Signal32& gains : spectra)
    {
        float* x = frame.getWritePointer(0);
        for (int i = 0; i < N; ++i)
            x[i] = noise[size_t(i)] * analysis[size_t(i)];
        fft.forwardReal(frame, spectrum);
        std::complex<float>* X = spectrum.getWritePointer(0);
        const float* g = gains.getReadPointer(0);
        for (int k = 0; k < F / 2 + 1; ++k)
            X[k] *= k < gains.getNumOfSamples() ? g[k] : 0.0f;
        fft.inverseReal(spectrum, shaped);
        // The overlap sum moves on by one hop and its end is cleared before the new frame is
        // added. Its first hop then receives no further frames and can be written out.
        std::move(accumulator.begin() + H, accumulator.end(), accumulator.begin());
        std::fill(accumulator.end() - std::min(H, N), accumulator.end(), 0.0f);
        const float* y = shaped.getReadPointer(0);
        for (int i = 0; i < N; ++i)
            accumulator[size_t(i)] += y[i] * synthesis[size_t(i)];
        std::copy_n(accumulator.begin(), std::min(H, N), out.getWritePointer(0));
        encoder->write(out);
        // The noise queue moves on by one hop.
        std::move(noise.begin() + std::min(H, N), noise.end(), noise.begin());
        for (int i = std::max(N - H, 0); i < N; ++i)
            noise[size_t(i)] = gaussian(rng);
    }
    // The write state is read before closing, and closeEncoder stands first in the condition so
    // that the file is closed even after a failed write.
    const bool failed = encoder->hasWriteFailed();
    if (!encoder->closeEncoder() || failed)
        return false;
    message.clear();
    return true;
}

juce::Component* MatchProcessor::createUserInterface()
{
    return new MatchUI(this);
}

// Adds the child components first, then sets the size, which runs resized on them, then sets up
// axes and ranges, and starts the timer last, when the displays are ready.
MatchUI::MatchUI(MatchProcessor* processor) : ProcessorUI(processor)
{
    auto label = [this](juce::Label& l, const char* name, const char* text) {
        l.setName(name);
        l.setText(widgets::tr(text), juce::dontSendNotification);
        l.setFont(juce::Font(15.0f, juce::Font::bold));
        l.setJustificationType(juce::Justification::centredLeft);
        l.setEditable(false, false, false);
        addAndMakeVisible(l);
    };
    header.setName("header");
    addAndMakeVisible(header);
    spectrogramFrequencyAxis.setName("spectrogramFrequencyAxis");
    addAndMakeVisible(spectrogramFrequencyAxis);
    timeAxis.setName("timeAxis");
    addAndMakeVisible(timeAxis);
    spectrogramEditor.setName("spectrogramCurveEditor");
    addAndMakeVisible(spectrogramEditor);
    label(spectrogramLabel, "spectrogramLabel", "Impulse Response Spectrogram");
    spectrumEditor.setName("spectrumCurveEditor");
    addAndMakeVisible(spectrumEditor);
    spectrumFrequencyAxis.setName("spectrumFrequencyAxis");
    addAndMakeVisible(spectrumFrequencyAxis);
    amplitudeAxis.setName("amplitudeAxis");
    addAndMakeVisible(amplitudeAxis);
    label(spectrumLabel, "spectrumLabel", "Early Reflections Spectrum");
    exportIrButton.setName("exportIrButton");
    exportIrButton.setButtonText(widgets::tr("Export IR..."));
    addAndMakeVisible(exportIrButton);
    zuverozButton.setName("zuverozButton");
    zuverozButton.setButtonText(widgets::tr("Post process"));
    addAndMakeVisible(zuverozButton);
    exportIrButton.addListener(this);
    zuverozButton.addListener(this);

    setSize(panelWidth, panelHeight);
    // The displays are copied with the rest while they stay unchanged.
    layer.keepsQuietDisplays = true;
    header.attach(this);
    header.addListener(this);
    spectrogramEditor.addListener(static_cast<CurveEditor::Listener*>(this));
    spectrogramFrequencyAxis.setPlacement(Axis::left);
    spectrogramFrequencyAxis.setTitle(widgets::tr("Frequency (Hz)"));
    // refreshDisplay hands the same mapping to the spectrogram; with two different ones the axis
    // would not match the picture.
    spectrogramFrequencyAxis.setValueMapping(melMapping);
    timeAxis.setPlacement(Axis::bottom);
    timeAxis.setTitle(widgets::tr("Time (s)"));
    spectrumFrequencyAxis.setPlacement(Axis::bottom);
    spectrumFrequencyAxis.setTitle(widgets::tr("Frequency (Hz)"));
    spectrumFrequencyAxis.setValueMapping(std::make_shared<LogarithmicValueMapping>());
    amplitudeAxis.setPlacement(Axis::left);
    amplitudeAxis.setTitle(widgets::tr("Spectral Level (dB)"));
    // The span of 18 dB either way is repeated in the editor's limits below and in refreshDisplay,
    // and the three have to agree.
    amplitudeAxis.setRange(-18.0, 18.0);
    spectrumEditor.frequencyAxis = &spectrumFrequencyAxis;
    spectrumEditor.magnitudeAxis = &amplitudeAxis;
    spectrumEditor.minMagnitude = -18.0f;
    spectrumEditor.maxMagnitude = 18.0f;
    spectrumEditor.updateGrid();
    updateParameterControls();
    // Ten ticks a second.
    displayTimer.startTimer(100);
}

// The timer stops first, so that no tick reaches a panel that is being taken apart.
MatchUI::~MatchUI()
{
    displayTimer.stopTimer();
    header.removeListener(this);
    spectrogramEditor.removeListener(static_cast<CurveEditor::Listener*>(this));
    exportIrButton.removeListener(this);
    zuverozButton.removeListener(this);
}

// Null when the panel has no processor or one of another class.
MatchProcessor* MatchUI::match() const
{
    return dynamic_cast<MatchProcessor*>(getProcessor());
}

void MatchUI::paint(juce::Graphics& g)
{
    layer.paint(g);
}

// Each axis reaches 16 pixels past its plot at both ends: the spectrogram spans 80 to W - 24 and
// its time axis 64 to W - 8. A plot that is moved or resized needs its axes changed with it.
void MatchUI::resized()
{
    ProcessorUI::resized();
    const int W = getWidth(), H = getHeight();
    header.setBounds(0, 0, W, 48);
    spectrogramFrequencyAxis.setBounds(16, 64, 64, H - 304);
    timeAxis.setBounds(64, H - 256, W - 72, 48);
    spectrogramEditor.setBounds(80, 80, W - 104, H - 336);
    spectrogramLabel.setBounds(80, 60, W - 360, 16);
    spectrumEditor.setBounds(80, H - 184, W - 240, 128);
    spectrumFrequencyAxis.setBounds(64, H - 56, W - 208, 48);
    amplitudeAxis.setBounds(16, H - 200, 64, 160);
    spectrumLabel.setBounds(80, H - 204, W - 360, 16);
    exportIrButton.setBounds(W - 144, H - 184, 118, 24);
    zuverozButton.setBounds(W - 144, H - 144, 118, 24);
}

// Fits the axes to the current format. The time axis ends at taps * hop / rate: 100 taps with a
// hop of 480 at 48000 Hz give 1 second. Before a format is set, the usual tap count stands in and
// a rate of 0 gives an empty time range.
void MatchUI::updateParameterControls()
{
    MatchProcessor* p = match();
    if (p == nullptr)
        return;
    const double rate = p->getInputFormat().sampleRate;
    const int hop = p->getHopSize(), taps = p->getTapCount() > 0 ? p->getTapCount() : MatchProcessor::tapCount;
    timeAxis.setRange(0.0, rate > 0.0 ? double(taps) * hop / rate : 0.0);
    spectrogramFrequencyAxis.setRange(0.0, rate / 2.0);
    spectrumEditor.sampleRate = rate;
    spectrumEditor.minFrequency = 20.0f;
    spectrumEditor.maxFrequency = float(rate / 2.0);
    spectrumEditor.updateNyquistIndicator();
    spectrumFrequencyAxis.setRange(20.0, rate / 2.0);
}

// Fetches the learnt data and redoes only what changed, so it can be called often. The spectrogram
// is made again when its rate, its size or a value differs from what is shown.
void MatchUI::refreshDisplay()
{
    MatchProcessor* p = match();
    if (p == nullptr)
        return;
    const double rate = p->getInputFormat().sampleRate;
    p->getImpulseResponseSpectra(spectra);
    spectrogramFrom.collect({float(rate), float(spectrogramEditor.getWidth()), float(spectrogramEditor.getHeight())},
                            spectra);
    if (spectrogramFrom.changed())
        spectrogramEditor.setBackgroundSpectrogram(spectra, types::Range<float>(-84.0f, -24.0f), melMapping,
                                                   types::Range<float>(0.0f, float(rate * 0.5)), rate);
    // The grid, handles and curves depend on the rate and the editor's width, so they are rebuilt
    // only when one of these differs from the last refresh.
    if (rate != spectrumRate || spectrumEditor.getWidth() != spectrumWidth)
    {
        spectrumRate = rate;
        spectrumWidth = spectrumEditor.getWidth();
        spectrumEditor.minFrequency = 20.0f;
        spectrumEditor.maxFrequency = float(rate / 2.0);
        spectrumEditor.updateGrid();
        spectrumEditor.updateHandles();
        spectrumEditor.updateCurves();
        spectrumEditor.updateNyquistIndicator();
    }
    // Repaints only where the curve moved.
    const Signal32 early = p->getEarlyReflectionsSpectrum();
    // There is no curve to draw until a first frame has been averaged.
    if (early.getData() != nullptr && early.getNumOfSamples() > 0)
        spectrumEditor.setMagnitudesCurve(0, early, types::Range<float>(-18.0f, 18.0f), rate,
                                          juce::Colour(0xFFEEAC18u), juce::Colours::transparentBlack, 1.5f);
}

// The smoothing runs directly in the click and changes only the processor; the displays pick up
// the new envelopes at the next refresh.
void MatchUI::buttonClicked(juce::Button* button)
{
    MatchProcessor* p = match();
    if (p == nullptr)
        return;
    if (button == &zuverozButton)
        p->zuverozIR();
    else if (button == &exportIrButton)
        exportImpulseResponse();
}

void MatchUI::exportImpulseResponse()
{
    files::MediaFileFormatManager registry;
    registry.registerDefaultFileFormats();
    ui::NativeFileChooser chooser(widgets::tr("Export Audio File with Impulse Response").toStdString(), files::File(),
                                  registry.getSaveFileFilterList());
    // The panel can be deleted while the chooser is open. The pointer is tested after show has
    // returned and before any member is used again.
    juce::Component::SafePointer<MatchUI> safe(this);
    if (!chooser.show(ui::FileChooserMode::saveFile, nullptr) || chooser.results.empty() || safe == nullptr)
        return;
    std::string message;
    // A new seed for each export, so two files from the same envelopes differ in their noise.
    const auto seed = static_cast<uint32_t>(juce::Random::getSystemRandom().nextInt());
    if (!match()->exportImpulseResponse(juce::File(juce::String::fromUTF8(chooser.results.front().c_str())), seed,
                                        message))
        juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, widgets::tr("Error occurred"),
                                               juce::String::fromUTF8(message.c_str()));
}
} // namespace velk::audio
