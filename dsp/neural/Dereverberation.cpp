/*
 * Reduces the reverberation in audio by scaling every short-time spectrum bin with a gain derived
 * from a per-bin reverb share. Time-domain blocks enter process(), pass through an optional
 * early-reflections filter and, for stereo, a mid/side matrix, and go to the spectral base class,
 * which hands frames back to dereverberateFrame(). There a frame is queued in one ring and its
 * mask in a second; emitFrames() pairs them oldest first, because a voice model may deliver masks
 * several frames late. A dry queue runs beside this path for bypass and residual output, so both
 * queues have to advance by equal sample counts. In estimate mode a slower path of long frames
 * learns the early-reflection magnitudes from which updateErFilter() designs the filter.
 * setFormat() has to succeed before any of this runs, and the shared state is changed under the
 * processing lock.
 */
#include "dsp/neural/Dereverberation.h"

#include "core/vector/VectorOps.h"
#include "dsp/neural/EarlyReflectionsFilter.h"
#include "dsp/neural/SpectralSmoothing.h"

#include "core/Localization.h"
#include "core/dsp/IirFilter.h"
#include "core/dsp/PhaseDistributions.h"
#include "core/dsp/WindowFunctions.h"
#include "dsp/restoration/FrameSizing.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace velk::audio
{
namespace
{
using Lock = std::lock_guard<std::recursive_mutex>;
constexpr double pi = std::numbers::pi;
// The block length prepared for when the host announced none.
constexpr int defaultBlockEstimate = 2048;

// Gives s this shape on a buffer only s holds.
void prepare(Signal32& s, int channels, int length)
{
    // A use count above one means another signal still reads this buffer, so writing into it would
    // change that holder's data. When shape and ownership already fit, nothing happens and the old
    // samples remain, so callers must overwrite what they later read.
    if (s.getData() == nullptr || s.getData().use_count() > 1)
        s = Signal32(channels, length);
    else if (s.getNumOfChannels() != channels || s.getNumOfSamples() != length)
        s.setSize(channels, length);
}

// A signal without a buffer matches nothing, so state that has never been filled counts as a
// different shape and takes the callers' first-frame paths.
bool sameShape(const Signal32& a, const Signal32& b)
{
    return a.getData() != nullptr && b.getData() != nullptr && a.getNumOfChannels() == b.getNumOfChannels() &&
           a.getNumOfSamples() == b.getNumOfSamples();
}

bool isEmpty(const Signal32& s)
{
    return s.getData() == nullptr || s.getNumOfChannels() < 1 || s.getNumOfSamples() < 1;
}

// Values of a row taken at the frequencies of another bin grid; beyond the
// last bin the last value holds.
std::vector<float> mapByFrequency(const float* values, int bins, double binWidth, const std::vector<float>& freqs)
{
    // Stays at 1 for every frequency when the source row has no bins or its bin width is zero,
    // negative or NaN.
    std::vector<float> out(freqs.size(), 1.0f);
    if (bins < 1 || !(binWidth > 0.0))
        return out;
    for (size_t i = 0; i < freqs.size(); ++i)
    {
        const double x = double(freqs[i]) / binWidth;
        // Besides holding the last value, this keeps k + 1 inside the row in the other branch.
        // With a bin width of 2 Hz, 5 Hz gives x = 2.5, hence k = 2, t = 0.5 and the mean of
        // values 2 and 3.
        if (x >= double(bins - 1))
            out[i] = values[bins - 1];
        else
        {
            const int k = int(x);
            const double t = x - k;
            out[i] = float((1.0 - t) * values[k] + t * values[k + 1]);
        }
    }
    return out;
}
} // namespace

Dereverberation::Dereverberation() : BaseSpectralProcessor(1)
{
    using P = ProcessorParameter;
    using localization::translate;
    processingMode.initialize("Processing mode", "", std::vector<std::string>{ translate("Voice"), translate("Other") },
                              0);
    voiceSensitivity.initialize("Voice detection sensitivity", "%", -100.0f, 100.0f, 0.0f, 1);
    reverbTime.initialize("Reverb time", "s", 0.1f, 12.0f, 1.0f, 2);
    inputReverbLevel.initialize("Input reverb level", "dB", -48.0f, 0.0f, -12.0f, 1);
    erMode.initialize("ER mode", "",
                      std::vector<std::string>{ translate("Disabled"), translate("Estimate"), translate("Enabled") }, 0);
    enableErCurve.initialize("Enable ER curve", "", false);
    erFilterGain.initialize("ER filter gain", "dB", -8.0f, 0.0f, 0.0f, 1);
    erLowCut.initialize("ER low cut frequency", "Hz", 20.0f, 1600.0f, 100.0f, 1, P::Logarithmic);
    erHighCut.initialize("ER high cut frequency", "Hz", 2000.0f, 24000.0f, 20000.0f, 1, P::Logarithmic);
    estimateReverbTime.initialize("Estimate reverb time", "", false);
    enableDry.initialize("Enable dry signal", "", true);
    dryLevel.initialize("Output dry level", "dB", -48.0f, 12.0f, 0.0f, 1);
    enableReverb.initialize("Enable reverb signal", "", false);
    reverbLevel.initialize("Output reverb level", "dB", -48.0f, 12.0f, 0.0f, 1);
    enableEmphasis.initialize("Enable emphasis filter", "", false);
    lowShelfFrequency.initialize("Low shelf frequency", "Hz", 20.0f, 20000.0f, 100.0f, 1, P::Logarithmic);
    lowShelfGain.initialize("Low shelf gain", "dB", -8.0f, 8.0f, 0.0f, 1);
    lowShelfSlope.initialize("Low shelf slope", "dB/oct.", 3.0f, 96.0f, 12.0f, 1);
    lowMidFrequency.initialize("Low mid frequency", "Hz", 20.0f, 20000.0f, 500.0f, 1, P::Logarithmic);
    lowMidGain.initialize("Low mid gain", "dB", -8.0f, 8.0f, 0.0f, 1);
    lowMidBandwidth.initialize("Low mid bandwidth", "Oct.", 0.1f, 3.0f, 1.0f, 2);
    highMidFrequency.initialize("High mid frequency", "Hz", 20.0f, 20000.0f, 2000.0f, 1, P::Logarithmic);
    highMidGain.initialize("High mid gain", "dB", -8.0f, 8.0f, 0.0f, 1);
    highMidBandwidth.initialize("High mid bandwidth", "Oct.", 0.1f, 3.0f, 1.0f, 2);
    highShelfFrequency.initialize("High shelf frequency", "Hz", 20.0f, 20000.0f, 8000.0f, 1, P::Logarithmic);
    highShelfGain.initialize("High shelf gain", "dB", -8.0f, 8.0f, 0.0f, 1);
    highShelfSlope.initialize("High shelf slope", "dB/oct.", 3.0f, 96.0f, 12.0f, 1);
    spectralSmoothing.initialize("Spectral smoothing", "%", 0.0f, 100.0f, 0.0f, 1);
    residualMode.initialize("Residual mode", "", false);
    // The position in this list becomes the parameter's slot number. process() scans the slots
    // from EnableEmphasisIndex to HighShelfSlopeIndex for changes, so an entry cannot be moved
    // without the matching index.
    ProcessorParameter* list[] = { &processingMode,     &voiceSensitivity, &reverbTime,        &inputReverbLevel,
                                   &erMode,             &enableErCurve,    &erFilterGain,      &erLowCut,
                                   &erHighCut,          &estimateReverbTime, &enableDry,       &dryLevel,
                                   &enableReverb,       &reverbLevel,      &enableEmphasis,    &lowShelfFrequency,
                                   &lowShelfGain,       &lowShelfSlope,    &lowMidFrequency,   &lowMidGain,
                                   &lowMidBandwidth,    &highMidFrequency, &highMidGain,       &highMidBandwidth,
                                   &highShelfFrequency, &highShelfGain,    &highShelfSlope,    &spectralSmoothing,
                                   &residualMode };
    for (int i = 0; i < int(std::size(list)); ++i)
    {
        setParameterSlot(i, list[i]);
        list[i]->clearModified();
    }
    // The spectral base's low-latency window is not used: this class builds its own.
    m_lowLatencyWindow = false;
}

Dereverberation::~Dereverberation() = default;

// This answer decides whether Voice mode adds latency and how many frames may wait for a mask.
// Without a model, Voice mode emits its frames unmasked and without delay.
bool Dereverberation::hasVoiceModel() const
{
    return voiceModel.getFftSize() > 0;
}

bool Dereverberation::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    const Lock lock(getProcessingLock());
    // Setting the same format again keeps all running state, including the queues and the learnt
    // estimate.
    if (m_hasFormat && input == m_inputFormat && output == m_outputFormat)
        return true;
    const int channels = input.getNumOfChannels();
    const double rate = input.sampleRate;
    // The mid/side, dry and residual paths work row by row at a single rate, so input and output
    // must agree in both. Writing the test as !(rate > 0.0) also rejects NaN. A refusal here or
    // just below leaves the previous format in force.
    if (channels != output.getNumOfChannels() || rate != output.sampleRate || channels < 1 || !(rate > 0.0))
        return false;
    // The frame spans about 40 ms and the long frame about 160 ms. At 48 kHz that is 1920 and 7680
    // samples, rounded to 2048 and 8192, which gives hops of 512 and 1024.
    const int frame = nearestPowerOfTwo(rate / 25.0);
    const int longFrame = nearestPowerOfTwo(rate / 6.25);
    if (frame < 16 || longFrame < 16)
        return false;
    // An estimate on the old long bins belongs to the old rate.
    const double oldRate = m_hasFormat ? m_inputFormat.sampleRate : 0.0;
    // Has to be read before longBinFrequencies is resized below; the remapping needs the old bin
    // count to recognise an estimate made on the old grid.
    const int oldLongBins = int(longBinFrequencies.size());
    BaseAudioProcessor::setFormat(input, output);
    m_hasFormat = true;
    m_fftSize = frame;
    m_frameLength = frame;
    m_hopSize = frame / 4;
    // Needs the frame length, the hop and the channel counts of the new format, so it follows
    // their assignment.
    generateWindows();
    const int bins = frame / 2 + 1;
    binFrequencies.resize(size_t(bins));
    for (int i = 0; i < bins; ++i)
        binFrequencies[size_t(i)] = float(i * rate / frame);
    longFrameSize = longFrame;
    longHopSize = longFrame / 8;
    longWindow = WindowFunctions::generateHannWindow(channels, longFrame);
    const int longBins = longFrame / 2 + 1;
    longBinFrequencies.resize(size_t(longBins));
    for (int i = 0; i < longBins; ++i)
        longBinFrequencies[size_t(i)] = float(i * rate / longFrame);
    longTransform.allocate(longFrame);
    longQueue = SignalQueue<Signal32>();
    m_longGatherer.clear();
    m_hasPreviousLong = false;
    // A kept estimate belongs to the bins of its own rate: map it onto the new
    // long bins by frequency.
    if (!isEmpty(earlyReflectionMagnitudes) && oldRate > 0.0 &&
        earlyReflectionMagnitudes.getNumOfSamples() == oldLongBins && (oldLongBins != longBins || oldRate != rate))
    {
        const int oldBins = earlyReflectionMagnitudes.getNumOfSamples();
        // The last bin sits at half the old rate, which fixes the spacing. Going from 44.1 to 48
        // kHz with 4097 bins each, the spacing grows from 5.383 to 5.859 Hz, so new bin 100 reads
        // old position 108.84, mostly bin 109. New bins above 22050 Hz repeat the last old value.
        const double width = oldRate / (2.0 * double(std::max(1, oldBins - 1)));
        Signal32 mapped(earlyReflectionMagnitudes.getNumOfChannels(), longBins);
        for (int c = 0; c < mapped.getNumOfChannels(); ++c)
        {
            const std::vector<float> row =
                mapByFrequency(earlyReflectionMagnitudes.getReadPointer(c), oldBins, width, longBinFrequencies);
            std::copy(row.begin(), row.end(), mapped.getWritePointer(c));
        }
        earlyReflectionMagnitudes = mapped;
    }
    // Comes before updateEmphasisGains(), which takes its row count from the reverbMagnitudes
    // allocated here. In the other order a change of channel count would leave gains of the wrong
    // shape, and emitFrames() ignores those.
    reset();
    updateSmoothingFilter();
    updateEmphasisGains();
    // dereverberateFrame() compares incoming spectra with this shape and hands through any that do
    // not match.
    unitGains = Signal32(channels, bins, 1.0f);
    reverbTimeEstimator.configure(input, bins, frame / 4);
    reverbTimeEstimator.reset();
    // Both filters were designed for the old format. prepareEarlyReflections() builds a new parked
    // filter only when neither exists, so they are dropped first; updateErFilter() may then bring
    // the new one into use.
    earlyReflectionsFir.reset();
    m_parkedErFilter.reset();
    prepareEarlyReflections();
    updateErFilter();
    {
        const Signal32 kernel = EarlyReflectionsFilter::makeFluxKernel(channels);
        fluxSmoother.setImpulseResponse(kernel);
        // learnEarlyReflections() smooths across bins with these taps, using the first row for all
        // channels.
        m_fluxKernel.assign(kernel.getReadPointer(0), kernel.getReadPointer(0) + kernel.getNumOfSamples());
    }
    dryQueue = SignalQueue<Signal32>();
    m_dryGatherer.clear();
    processedQueue = SignalQueue<Signal32>();
    updateChannelFormat();
    if (channels == 2)
    {
        channelConversion.setFormat(input, output);
        channelConversion.setupMidSideConverter();
    }
    // Room for the longest normal wait, so the rings do not grow while audio runs. With a model
    // latency of 2, up to 3 frames stay queued, the next push makes 4, and the rings hold 5.
    ensurePendingCapacity(size_t(std::max(0, voiceModel.getLatency())) + 3);
    // The noted range restarts with the format; the two calls below then enter the usual length
    // and the shortest prepared one, so pools and queues are sized for both ends.
    m_blockLengths = BlockLengthRange();
    reserveBlocks(preparedBlockLength());
    reserveBlocks(std::min(preparedBlockLength(), BlockLengthRange::preparedShortest));
    // Fills every slot of the pending rings, so it must follow ensurePendingCapacity(), which
    // decides how many slots there are.
    reserveFrameSlots();
    return true;
}

// Allocates the per-frame buffers ahead of the first frame. The frame code repeats the same shape
// and ownership checks, so a buffer that is still held elsewhere is replaced there rather than
// overwritten.
void Dereverberation::reserveFrameSlots()
{
    const int channels = m_inputFormat.getNumOfChannels();
    const int bins = std::max(m_fftSize.load(), m_frameLength.load()) / 2 + 1;
    if (channels < 1 || bins < 2)
        return;
    const auto reserveSpectrum = [&](ComplexSignal32& x) {
        if (x.getData() == nullptr || x.getData().use_count() > 1 || x.getNumOfChannels() != channels ||
            x.getNumOfSamples() != bins)
            x = ComplexSignal32(channels, bins);
    };
    // The pending frames and masks, the output spectra a frame list holds
    // at once, and the scratch of a frame.
    for (InputBlock& b : m_pendingBlocks)
    {
        prepare(b.magnitudes, channels, bins);
        reserveSpectrum(b.spectrum);
    }
    for (Signal32& mask : m_pendingMasks)
        prepare(mask, channels, bins);
    // emitFrames() takes a spectrum nobody else holds and appends another when all are in use, so
    // four is a starting stock and not a limit.
    if (m_outSpectra.size() < 4)
        m_outSpectra.resize(4);
    for (ComplexSignal32& x : m_outSpectra)
        reserveSpectrum(x);
    prepare(m_outMagnitudes, channels, bins);
    prepare(m_smoothedMask, channels, bins);
    // The first published magnitudes are swapped in from these.
    for (Signal32* spare : {&m_spareLastInput, &m_spareLastOutput})
        if (spare->getData() == nullptr || spare->getData().use_count() > 1 || spare->getNumOfChannels() != channels ||
            spare->getNumOfSamples() != bins)
            *spare = Signal32(channels, bins);
}

// Runs the whole learning and design path once on neutral data so that later calls find their
// buffers in place. The results are discarded except for the flat response, which goes into the
// parked filter.
void Dereverberation::prepareEarlyReflections()
{
    const int channels = m_inputFormat.getNumOfChannels();
    const int L = longFrameSize;
    const int bins = L / 2 + 1;
    if (channels < 1 || L < 2)
        return;
    prepare(m_longFrame, channels, L);
    m_longFrame.getWritePointers(); // the row table the queue writes through
    if (m_longSpectrum.getData() == nullptr || m_longSpectrum.getData().use_count() > 1 ||
        m_longSpectrum.getNumOfChannels() != channels || m_longSpectrum.getNumOfSamples() != bins)
        m_longSpectrum = ComplexSignal32(channels, bins);
    // The zeros written here are not taken for a real previous frame: m_hasPreviousLong is false
    // at this point, and learnEarlyReflections() checks it first.
    for (Signal32* s : {&m_longPhase, &m_flux, &m_fluxSmoothed, &m_suppressed, &previousLongMagnitudes})
    {
        prepare(*s, channels, bins);
        for (int c = 0; c < channels; ++c)
            vec::zero(s->getWritePointer(c), bins);
    }
    if (m_ones.getNumOfChannels() != channels || m_ones.getNumOfSamples() != bins)
        m_ones = Signal32(channels, bins, 1.0f);
    // One peak suppression and one design on a flat estimate size the
    // scratch rows, the curve's filters, the phase design and its responses.
    EarlyReflectionsFilter::suppressSpectralPeaks(m_ones, m_ones, m_longPhase, m_suppressed, m_phaseScratch);
    for (Signal32& response : m_erDesign.responses)
        prepare(response, channels, L / 2);
    const Signal32& flat = EarlyReflectionsFilter::designResponse(
        m_ones, true,
        EarlyReflectionsFilter::compensationCurve(longBinFrequencies, erFilterGain.getValue(), erLowCut.getValue(),
                                                  erHighCut.getValue(), m_erDesign),
        channels, L, m_erDesign);
    // A spare that is held elsewhere cannot be written, so it is replaced. One with a single
    // holder is kept as it is.
    if (isEmpty(m_spareEstimate) || m_spareEstimate.getData().use_count() > 1)
        m_spareEstimate = Signal32(channels, bins);
    // The parked filter in the designed responses' shape, planned, with its
    // ring and queues grown by a block of the usual length: the first start
    // of early reflections only swaps its response in.
    if (m_parkedErFilter == nullptr && earlyReflectionsFir == nullptr && !isEmpty(flat))
    {
        const int block = preparedBlockLength();
        auto parked = std::make_unique<FirFilter>();
        parked->setImpulseResponse(flat);
        parked->updateBlockSize(block);
        parked->process(Signal32(channels, block, 0.0f));
        m_parkedErFilter = std::move(parked);
    }
}

int Dereverberation::preparedBlockLength() const
{
    return getEstimatedBlockSize() > 0 ? getEstimatedBlockSize() : defaultBlockEstimate;
}

// Forgets what was learnt, so the next long frame starts a new average. The old buffer becomes the
// spare when no usable spare exists and nobody else holds it, which saves the next estimate an
// allocation.
void Dereverberation::dropEstimate()
{
    const bool spareFree = m_spareEstimate.getData() != nullptr && m_spareEstimate.getData().use_count() == 1;
    if (!spareFree && earlyReflectionMagnitudes.getData() != nullptr &&
        earlyReflectionMagnitudes.getData().use_count() == 1)
        m_spareEstimate = std::move(earlyReflectionMagnitudes);
    earlyReflectionMagnitudes = Signal32();
    earlyReflectionWeight = 0.0;
}

void Dereverberation::reserveBlocks(int length)
{
    // Nothing is resized unless the length changes the noted range. The sizes below come from that
    // whole range, so a longer block noted earlier is still covered.
    if (!m_blockLengths.note(length))
        return;
    const int channels = m_inputFormat.getNumOfChannels();
    const int n = std::max(1, m_frameLength.load());
    // The spectral base queues the blocks it is given until it has framed
    // them.
    m_framePool.reserve(m_blockLengths.queuedBlocks(n), channels, m_blockLengths.longest());
    // An output block is at most a block and a frame.
    const int most = m_blockLengths.longest() + n;
    m_outputPool.reserve(2, channels, most);
    // With 512-sample blocks and a 2048-sample frame, these hold 2560 samples per channel.
    prepare(m_work, channels, most);
    prepare(m_dry, channels, most);
    m_dry.getWritePointers(); // the row table the dry queue writes through
    reserveQueueNodes();
}

void Dereverberation::reserveQueueNodes()
{
    // flush() can arrive here before reserveBlocks() has noted a length, and then there is nothing
    // to size from.
    if (m_blockLengths.shortest() < 1)
        return;
    // The dry input waits for the spectral part, which lags it by at most its
    // latency and two frames whatever the block lengths.
    const int drySpan = getProcessingInfo().blockLatency + 2 * m_frameLength.load();
    // The span includes the voice model's delay, since getProcessingInfo() adds it; a longer
    // latency therefore also reserves more dry blocks.
    dryQueue.reserve(m_blockLengths.queuedBlocks(drySpan));
    processedQueue.reserve(4);
    longQueue.reserve(m_blockLengths.queuedBlocks(longFrameSize));
    // The dry and the learning queue hold the same pooled copies.
    m_inputPool.reserve(m_blockLengths.pooledCopies(std::max(drySpan, longFrameSize)),
                        std::max(1, m_inputFormat.getNumOfChannels()), m_blockLengths.longest());
    m_gatherPool.reserve(ShortBlockGatherer::poolSlots(drySpan) + ShortBlockGatherer::poolSlots(longFrameSize),
                         std::max(1, m_inputFormat.getNumOfChannels()), BlockLengthRange::preparedShortest);
}

void Dereverberation::generateWindows()
{
    const Lock lock(getProcessingLock());
    const int n = m_frameLength.load();
    const int h = m_hopSize.load();
    // The synthesis part is two hops long and sits in the middle of the frame, so a frame shorter
    // than that has no place for it.
    if (n <= 0 || h <= 0 || n < 2 * h)
        return;
    std::vector<double> a(static_cast<size_t>(n));
    std::vector<double> s(static_cast<size_t>(n), 0.0);
    // A Hann window scaled by 2 / n so that its samples sum to 1. The half-sample offset keeps all
    // of them above zero, which the division for the synthesis window relies on.
    for (int i = 0; i < n; ++i)
        a[size_t(i)] = (0.5 - 0.5 * std::cos(2.0 * pi * (i + 0.5) / n)) * 2.0 / n;
    // With n = 2048 and h = 512 the synthesis part covers samples 512 to 1535. The samples outside
    // it stay zero in s, and m_synthesisOffset becomes (2048 - 512 - 1024) / 512 = 1.
    const int start = (n - 2 * h) / 2;
    for (int m = 0; m < 2 * h; ++m)
    {
        const int i = m + start;
        // Dividing by the analysis window cancels its shape, so the product of both windows is a
        // Hann of two hops divided by n. Two such frames, one hop apart, add up to a constant 1 /
        // n, the factor that an unscaled forward and inverse transform pair needs.
        s[size_t(i)] = (0.5 - 0.5 * std::cos(2.0 * pi * (m + 0.5) / (2.0 * h))) / (double(n) * a[size_t(i)]);
    }
    const int inRows = std::max(1, m_inputFormat.getNumOfChannels());
    const int outRows = std::max(1, m_outputFormat.getNumOfChannels());
    m_analysisWindow = Signal32(inRows, n);
    m_synthesisWindow = Signal32(outRows, n);
    for (int c = 0; c < inRows; ++c)
        for (int i = 0; i < n; ++i)
            m_analysisWindow.getWritePointer(c)[i] = float(a[size_t(i)]);
    for (int c = 0; c < outRows; ++c)
        for (int i = 0; i < n; ++i)
            m_synthesisWindow.getWritePointer(c)[i] = float(s[size_t(i)]);
    // One hop of look-ahead after the synthesis part, two frames overlapped.
    m_synthesisOffset = (n - start - 2 * h) / h;
    m_overlapCount = 2;
    if (m_transform.getSize() != m_fftSize.load())
        m_transform.allocate(m_fftSize.load());
}

// The voice model delays by whole frames, so a latency of 2 with a hop of 512 adds 1024 samples.
// The result depends on the processing mode, which is why process() reports a latency change when
// the mode is switched.
ProcessingInfo Dereverberation::getProcessingInfo() const
{
    ProcessingInfo info = BaseSpectralProcessor::getProcessingInfo();
    if (processingMode.getValue() == Voice && hasVoiceModel())
        info.blockLatency += std::max(0, voiceModel.getLatency()) * m_hopSize.load();
    return info;
}

// Clears the signal history but leaves the learnt early-reflection estimate and the samples in
// longQueue. With no previous long frame, the next one is learnt from its plain magnitudes.
void Dereverberation::reset()
{
    const Lock lock(getProcessingLock());
    flush();
    const int channels = m_inputFormat.getNumOfChannels();
    const int bins = m_frameLength.load() / 2 + 1;
    // Empty (the next frame starts them afresh), keeping their buffers.
    for (Signal32* state : {&maskState, &smoothedMagnitudes, &directFraction})
        emptyWithRoom(*state, channels, bins);
    m_hasPreviousLong = false;
    // Zeros rather than an empty signal: updateEmphasisGains() reads the channel count from here,
    // and the follower in dereverberateFrame() starts from no reverb.
    reverbMagnitudes = channels > 0 && bins > 1 ? Signal32(channels, bins, 0.0f) : Signal32();
    previousEnergy = onsetFollower = decayFollower = 0.0f;
    reverbTimeEstimator.reset();
    flush();
}

void Dereverberation::flush()
{
    BaseSpectralProcessor::flush();
    const Lock lock(getProcessingLock());
    // The dry and processed queues are emptied together. Clearing one alone would shift bypass and
    // residual output against the processed signal.
    dryQueue = SignalQueue<Signal32>();
    m_dryGatherer.clear();
    processedQueue = SignalQueue<Signal32>();
    // The queues were just replaced by new ones, so their nodes have to be reserved again.
    reserveQueueNodes();
    // Resetting the counts is enough to drop the frames; the slots keep their buffers for reuse.
    m_pendingHead = m_pendingCount = 0;
    m_maskHead = m_maskCount = 0;
    // Goes with the emptied rings: a model still holding older frames would return masks for
    // blocks that no longer wait.
    voiceModel.reset();
    lastInputMagnitudes = Signal32();
    lastOutputMagnitudes = Signal32();
}

// Keeps both rings the same size, growing them together. Growing moves the slots, so a reference
// into either ring taken before a growing call is not valid after it.
void Dereverberation::ensurePendingCapacity(size_t frames)
{
    if (m_pendingBlocks.size() >= frames && m_pendingMasks.size() >= frames)
        return;
    // Re-pack both rings in order into larger ones (not in steady state).
    std::vector<InputBlock> blocks(frames);
    // Positions are taken modulo the ring size and would change meaning in a larger ring. In a
    // ring of 3 with its head at 2 and two frames queued, slots 2 and 0 become slots 0 and 1, and
    // the head restarts at 0.
    for (size_t i = 0; i < m_pendingCount; ++i)
        blocks[i] = std::move(m_pendingBlocks[(m_pendingHead + i) % m_pendingBlocks.size()]);
    std::vector<Signal32> masks(frames);
    for (size_t i = 0; i < m_maskCount; ++i)
        masks[i] = std::move(m_pendingMasks[(m_maskHead + i) % m_pendingMasks.size()]);
    m_pendingBlocks = std::move(blocks);
    m_pendingMasks = std::move(masks);
    m_pendingHead = m_maskHead = 0;
}

// Returns the slot behind the newest frame. It still carries the buffers and values of an earlier
// frame, so the caller has to write every field.
Dereverberation::InputBlock& Dereverberation::pushBlock()
{
    ensurePendingCapacity(m_pendingCount + 1);
    InputBlock& b = m_pendingBlocks[(m_pendingHead + m_pendingCount) % m_pendingBlocks.size()];
    ++m_pendingCount;
    return b;
}

// Feeds one block through and returns whatever the spectral part has finished, which may be empty
// or differ in length from the input. Until a format is set, the input is returned unchanged.
Signal32 Dereverberation::process(const Signal32& input, bool bypass)
{
    const Lock lock(getProcessingLock());
    if (!m_hasFormat)
        return input;
    const int channels = m_inputFormat.getNumOfChannels();
    // Short blocks are gathered (here and in the base), so they size nothing.
    reserveBlocks(std::max(input.getNumOfSamples(), BlockLengthRange::preparedShortest));
    // Parameter reactions, then every flag of this reader is consumed.
    const bool modeChanged = processingMode.isModified();
    // A switch to estimating starts a new estimate. It comes before the filter update, which parks
    // the filter in this mode because it designs one only when early reflections are enabled.
    if (erMode.isModified() && erMode.getValue() == EREstimate)
        dropEstimate();
    if (erMode.isModified() || erFilterGain.isModified() || erLowCut.isModified() || erHighCut.isModified())
        updateErFilter();
    // Maps the range of -100 to 100 % onto 2 to -2, so a higher sensitivity lowers the control
    // value.
    if (voiceSensitivity.isModified() && controlLayer != nullptr)
        controlLayer->setControlValue(voiceSensitivity.getValue() * -0.02f);
    if (spectralSmoothing.isModified())
        updateSmoothingFilter();
    if (estimateReverbTime.isModified())
        reverbTimeEstimator.reset();
    bool emphasis = inputReverbLevel.isModified();
    for (int i = EnableEmphasisIndex; i <= HighShelfSlopeIndex; ++i)
        emphasis = emphasis || m_parameters[size_t(i)]->isModified();
    if (emphasis)
        updateEmphasisGains();
    consumeParametersModified(0, NumParameters - 1);
    if (modeChanged)
        notifyLatencyChanged();

    // The queues keep copies: the caller's buffer stays its own. A short
    // block is gathered for each queue until its reader needs it; others go
    // to both as one pooled copy.
    const Signal32* copy = nullptr;
    const auto feed = [&](ShortBlockGatherer& gatherer, SignalQueue<Signal32>& queue, int64_t due) {
        if (gatherer.gatherFor(queue, due, m_gatherPool, input))
            return;
        // Samples gathered earlier go first; adding the new block ahead of them would put the
        // queue out of order.
        gatherer.queueInto(queue);
        if (copy == nullptr)
            copy = &copyIntoPool(m_inputPool, input);
        queue.add(*copy);
    };
    const int mode = erMode.getValue();
    if (mode == ERDisabled)
        parkErFilter();
    else if (mode == EREnabled)
    {
        // Tried again for every block while no filter runs. Without a usable estimate the update
        // returns without one, and the audio continues unfiltered.
        if (earlyReflectionsFir == nullptr)
            updateErFilter();
    }
    else
    {
        feed(m_longGatherer, longQueue, longFrameSize);
        // One pass removes one hop, so 9216 queued samples with a long frame of 8192 and a hop of
        // 1024 give two passes. The check on longFrameSize prevents an endless loop when it is
        // zero.
        while (longQueue.getNumOfSamples() >= longFrameSize && longFrameSize > 0)
            learnEarlyReflections();
        parkErFilter();
    }

    // The dry part is read only up to the processed part, which lags it.
    feed(m_dryGatherer, dryQueue, std::numeric_limits<int64_t>::max());
    // Filter output and mid/side go to pooled blocks: the spectral base keeps
    // what it is given until it has framed it.
    Signal32 x = input;
    const int length = input.getNumOfSamples();
    if (earlyReflectionsFir != nullptr && length > 0)
    {
        const Signal32 filtered = earlyReflectionsFir->process(input);
        // With more blocks queued than the pool holds (tiny blocks), a new one.
        Signal32 fresh;
        // The search comes after the filter has run, and the mid/side result or plain copy goes
        // into the pool block, so the base class keeps neither the caller's buffer nor the
        // filter's output.
        Signal32* slot = m_framePool.find(filtered.getNumOfChannels(), length);
        if (slot == nullptr)
        {
            fresh = Signal32(filtered.getNumOfChannels(), length);
            slot = &fresh;
        }
        if (channels == 2 && filtered.getNumOfChannels() == 2)
            midSide(filtered, *slot);
        else
            for (int c = 0; c < filtered.getNumOfChannels(); ++c)
                vec::move(filtered.getReadPointer(c), slot->getWritePointer(c), length);
        x = *slot;
    }
    else if (channels == 2 && input.getNumOfChannels() == 2 && length > 0)
    {
        Signal32* slot = m_framePool.find(2, length);
        if (slot == nullptr)
            x = channelConversion.process(input, false);
        else
        {
            midSide(input, *slot);
            x = *slot;
        }
    }
    else if (earlyReflectionsFir == nullptr && channels == 2 && input.getNumOfChannels() == 2)
        x = channelConversion.process(x, false);
    // Runs with bypass off even when bypass is requested. The spectral state and the queues then
    // keep moving, and leaving bypass needs no new start-up.
    const Signal32 y = BaseSpectralProcessor::process(x, false);
    // Gives up this method's hold on the pooled block as soon as the base class has taken what it
    // needs.
    x = Signal32();
    processedQueue.add(y);
    const int n = int(processedQueue.getNumOfSamples());
    // The dry gatherer was given a due time that never comes, so its short blocks are moved into
    // the queue here, once the processed part needs more than the queue holds.
    if (dryQueue.getNumOfSamples() < n)
        m_dryGatherer.queueInto(dryQueue);
    if (n <= 0 || processedQueue.getNumOfChannels() < 1)
    {
        if (bypass)
            processedQueue.skip(n);
        return Signal32();
    }
    // Written in the pool's own slot, then handed out as a copy.
    Signal32* slot = m_outputPool.find(processedQueue.getNumOfChannels(), n);
    Signal32 fallback;
    if (slot == nullptr)
    {
        fallback = Signal32(processedQueue.getNumOfChannels(), n);
        slot = &fallback;
    }
    Signal32& out = *slot;
    if (!bypass)
    {
        processedQueue.get(out);
        if (channels == 2 && out.getNumOfChannels() == 2)
        {
            prepare(m_work, 2, n);
            // The same matrix encodes and decodes. An input of 1 and 0 becomes 0.707 and 0.707 on
            // the way in, and applying the matrix again gives 1 and 0.
            midSide(out, m_work);
            for (int c = 0; c < 2; ++c)
                vec::move(m_work.getReadPointer(c), out.getWritePointer(c), n);
        }
        // The dry samples are dropped even though they are not needed, because the dry queue has
        // to stay level with the processed one.
        if (!residualMode.getValue())
            dryQueue.skip(n);
        else
        {
            prepare(m_dry, out.getNumOfChannels(), n);
            dryQueue.get(m_dry);
            // The residual is the difference between the processed signal and the dry input of the
            // same moment; it shows what the processing changed.
            for (int c = 0; c < out.getNumOfChannels(); ++c)
                vec::sub(out.getReadPointer(c), m_dry.getReadPointer(c), out.getWritePointer(c), n);
        }
    }
    else
    {
        // Bypass discards n processed samples and returns the n dry samples that belong to them.
        // The dry signal thus keeps the processed latency, and switching bypass causes no time
        // jump.
        processedQueue.skip(n);
        dryQueue.get(out);
    }
    return out;
}

void Dereverberation::midSide(const Signal32& in, Signal32& out) const
{
    // The converter's 2 x 2 matrix (its own inverse), applied sample by sample.
    const Signal32& m = channelConversion.getMatrix();
    // Falls back to the orthonormal matrix while the converter does not hold a 2 x 2 one. Both
    // signals need two channels, and out must have room for all samples of in.
    const bool fits = m.getNumOfChannels() == 2 && m.getNumOfSamples() == 2;
    const float a = fits ? m.getReadPointer(0)[0] : 0.70710677f, b = fits ? m.getReadPointer(0)[1] : 0.70710677f;
    const float c = fits ? m.getReadPointer(1)[0] : 0.70710677f, d = fits ? m.getReadPointer(1)[1] : -0.70710677f;
    const int n = in.getNumOfSamples();
    const float* l = in.getReadPointer(0);
    const float* r = in.getReadPointer(1);
    float* o0 = out.getWritePointer(0);
    float* o1 = out.getWritePointer(1);
    for (int i = 0; i < n; ++i)
    {
        const float x0 = l[i], x1 = r[i];
        o0[i] = a * x0 + b * x1;
        o1[i] = c * x0 + d * x1;
    }
}

SpectrumList Dereverberation::process(const ComplexSignal32& X, const Signal32&, bool)
{
    SpectralFrameOutput output;
    dereverberateFrame(X, output);
    SpectrumList result = spectrumList();
    for (size_t i = 0; i < output.size(); ++i)
        result.push_back(output[i][0]);
    return result;
}

void Dereverberation::processSpectra(const std::vector<ComplexSignal32>& spectra, const std::vector<Signal32>&,
                                     SpectralFrameOutput& output, bool)
{
    // One spectrum per frame is used, matching the single one requested from the base class in the
    // constructor.
    if (!spectra.empty())
        dereverberateFrame(spectra[0], output);
}

void Dereverberation::dereverberateFrame(const ComplexSignal32& X, SpectralFrameOutput& result)
{
    const int channels = X.getNumOfChannels();
    const int bins = X.getNumOfSamples();
    // A spectrum whose shape does not match the current format goes out unchanged and does not
    // enter the rings, where it would not fit the state kept per bin.
    if (channels < 1 || bins < 1 || unitGains.getNumOfChannels() != channels || unitGains.getNumOfSamples() != bins)
    {
        result.add(X);
        return;
    }
    const int hop = m_hopSize.load();
    const int n = m_frameLength.load();
    const double fs = m_inputFormat.sampleRate;
    // 1-3: analysis, energy ratio, the frame joins the pending ones.
    InputBlock& block = pushBlock();
    // Magnitudes and spectrum are copied into the slot because the frame may leave several calls
    // later, after its mask has arrived.
    prepare(block.magnitudes, channels, bins);
    if (block.spectrum.getData() == nullptr || block.spectrum.getData().use_count() > 1 ||
        block.spectrum.getNumOfChannels() != channels || block.spectrum.getNumOfSamples() != bins)
        block.spectrum = ComplexSignal32(channels, bins);
    double energy = 0.0;
    for (int c = 0; c < channels; ++c)
    {
        const std::complex<float>* x = X.getReadPointer(c);
        float* m = block.magnitudes.getWritePointer(c);
        vec::move(x, block.spectrum.getWritePointer(c), bins);
        for (int k = 0; k < bins; ++k)
        {
            m[k] = magnitude(x[k]);
            energy += m[k];
        }
    }
    const float e = float(energy);
    // The sum is of magnitudes, not squares, so a doubled amplitude gives a ratio of 2. After a
    // reset the previous value is 0 and any audible frame gives a huge ratio, which the clamps
    // further on reduce to a full onset.
    block.energyRatio = e / (previousEnergy + 1e-12f);
    previousEnergy = e;
    const Signal32& M = block.magnitudes;
    // 4: reverb time.
    if (estimateReverbTime.getValue())
    {
        const float t = std::clamp(reverbTimeEstimator.addFrame(M), 0.1f, 12.0f);
        // Writing the estimate back to the parameter lets the decay below use it in this same
        // frame and shows it wherever the parameter is read.
        reverbTime.setValue(t);
        reverbTime.markModified();
    }
    // 5: output levels.
    const float dryGain = enableDry.getValue() ? std::pow(10.0f, dryLevel.getValue() / 20.0f) : 0.0f;
    const float reverbGain = enableReverb.getValue() ? std::pow(10.0f, reverbLevel.getValue() / 20.0f) : 0.0f;
    // Claims the next mask slot, which still holds old values in its bins, so each user has to
    // fill all channels. A mask holds the reverb share to remove: 0 leaves a bin alone and 1
    // removes it.
    auto pushMask = [&]() -> Signal32& {
        if (m_maskCount >= m_pendingMasks.size())
            ensurePendingCapacity(m_maskCount + 1);
        Signal32& slot = m_pendingMasks[(m_maskHead + m_maskCount) % m_pendingMasks.size()];
        ++m_maskCount;
        prepare(slot, channels, bins);
        return slot;
    };
    if (processingMode.getValue() == Voice)
    {
        if (hasVoiceModel())
        {
            if (m_voiceInput.getData() == nullptr || m_voiceInput.getData().use_count() > 1 ||
                m_voiceInput.getNumOfSamples() != bins)
                m_voiceInput = ComplexSignal32(1, bins);
            std::complex<float>* z = m_voiceInput.getWritePointer(0);
            // Takes the mean over the rows and undoes the 2 / n scaling of the analysis window.
            // With n = 2048 and two channels the factor is 512, that is 1024 times one half.
            const float scale = float(n) / (2.0f * float(channels));
            for (int k = 0; k < bins; ++k)
            {
                std::complex<float> s = 0.0f;
                for (int c = 0; c < channels; ++c)
                    s += X.getReadPointer(c)[k];
                z[k] = s * scale;
            }
            // The model may return no frame while its latency fills, so masks are counted
            // separately from input frames.
            const int count = voiceModel.process(m_voiceInput, m_voiceOutput);
            for (int f = 0; f < count; ++f)
            {
                const ComplexSignal32& o = m_voiceOutput[size_t(f)];
                Signal32& mask = pushMask();
                const bool fits = o.getData() != nullptr && o.getNumOfChannels() > 0 && o.getNumOfSamples() == bins;
                for (int c = 0; c < channels; ++c)
                {
                    float* r = mask.getWritePointer(c);
                    // The first row of the model's output is read as a gain, and the mask is its
                    // complement: a magnitude of 0.8 gives 0.2. A magnitude above 1 gives a
                    // negative mask, which emitFrames() clamps to 0. An output of the wrong shape
                    // leaves the frame unmasked.
                    for (int k = 0; k < bins; ++k)
                        r[k] = fits ? 1.0f - magnitude(o.getReadPointer(0)[k]) : 0.0f;
                }
            }
            if (count > 0)
            {
                const Signal32& last = m_pendingMasks[(m_maskHead + m_maskCount - 1) % m_pendingMasks.size()];
                if (sameShape(reverbMagnitudes, M))
                    keepUnshared(reverbMagnitudes, m_spareReverb);
                else
                    prepare(reverbMagnitudes, channels, bins);
                for (int c = 0; c < channels; ++c)
                    vec::mul(M.getReadPointer(c), last.getReadPointer(c), reverbMagnitudes.getWritePointer(c), bins);
            }
        }
        // A frame waits at most the model's latency + 1 frames for its mask;
        // beyond that (or without a model) it leaves unmasked.
        const size_t bound = size_t(hasVoiceModel() ? std::max(0, voiceModel.getLatency()) + 1 : 0);
        // With a latency of 2 the bound is 3, so a fourth frame waiting without a mask forces a
        // zero mask for the oldest. Without a model the bound is 0 and the frame leaves within
        // this call.
        while (m_pendingCount > m_maskCount + bound)
        {
            Signal32& mask = pushMask();
            for (int c = 0; c < channels; ++c)
                vec::zero(mask.getWritePointer(c), bins);
        }
    }
    else
    {
        const float r = block.energyRatio;
        const float on = std::clamp(r - 1.0f, 0.0f, 1.0f);
        // Jumps up at once and falls by a tenth of the distance per frame. A ratio of 1.5 sets it
        // to 0.5, and a following steady frame leaves 0.45. It is the speed at which the direct
        // share may rise.
        onsetFollower = onsetFollower < on ? on : 0.9f * onsetFollower + 0.100000024f * on;
        const float off = 0.3f * std::clamp(1.0f - r, 0.0f, 1.0f);
        const float d = decayFollower < off ? off : 0.9f * decayFollower + 0.100000024f * off;
        // Sets a minimum speed for the direct share to fall, with releaseTimeMs as the half-life.
        // If that time equalled one hop, the coefficient would be 0.5. Without this floor the
        // share would barely move on a steady signal, where the decay follower tends to 0.
        const float floorCoefficient =
            float(1.0 - std::pow(2.0, double(hop) / ((double(releaseTimeMs) * fs) / -1000.0)));
        decayFollower = std::max(d, floorCoefficient);
        // Tested before prepare(), which gives the signal its shape and would hide that it holds
        // no history yet. The first frame then takes its values directly instead of moving from
        // leftover samples.
        const bool firstFraction = isEmpty(directFraction) || !sameShape(directFraction, M);
        if (firstFraction)
            prepare(directFraction, channels, bins);
        if (!sameShape(reverbMagnitudes, M))
            reverbMagnitudes = Signal32(channels, bins, 0.0f);
        else
            keepUnshared(reverbMagnitudes, m_spareReverb);
        const bool firstSmoothed = isEmpty(smoothedMagnitudes) || !sameShape(smoothedMagnitudes, M);
        if (firstSmoothed)
            prepare(smoothedMagnitudes, channels, bins);
        // The reverb level falls by 60 dB within the reverb time. A hop of 512 at 48 kHz with 1 s
        // gives 0.001 to the power 0.01067, about 0.929 per frame, so the release is about 0.071.
        const double decay = std::pow(0.001, double(hop) / (double(reverbTime.getValue()) * fs));
        const float release = float(1.0 - decay);
        const float pinGain = std::pow(10.0f, inputReverbLevel.getValue() / 20.0f);
        Signal32& mask = pushMask();
        for (int c = 0; c < channels; ++c)
        {
            const float* m = M.getReadPointer(c);
            float* rev = reverbMagnitudes.getWritePointer(c);
            float* df = directFraction.getWritePointer(c);
            float* sm = smoothedMagnitudes.getWritePointer(c);
            float* out = mask.getWritePointer(c);
            for (int k = 0; k < bins; ++k)
            {
                // The share of the bin that exceeds the reverb expected from earlier frames:
                // magnitude 1 over a reverb of 0.25 gives 0.75. It is computed before rev is
                // updated, otherwise an attack would count as its own reverb. The limit of -0.2
                // stops quiet bins from pulling the share far below zero, from where it would
                // recover slowly.
                const float q = std::max((m[k] - rev[k]) / (m[k] + 1e-12f), -0.2f);
                if (firstFraction)
                    df[k] = q;
                const float dq = q - df[k];
                // Rises and falls at separate speeds. With a share of 0.2, a target of 0.8 and an
                // onset follower of 0.5, the result is 0.5.
                df[k] += onsetFollower * std::max(dq, 0.0f) + decayFollower * std::min(dq, 0.0f);
                const float d2 = pinGain * m[k] - rev[k];
                // The reverb estimate jumps up to the bin's magnitude times the input reverb level
                // and sinks at the release rate. At -12 dB, a magnitude of 1 lifts it to about
                // 0.25.
                rev[k] += std::max(d2, 0.0f) + release * std::min(d2, 0.0f);
                sm[k] = firstSmoothed ? m[k] : 0.7f * sm[k] + 0.3f * m[k];
                // Pulls the estimate down when 0.7 of it exceeds the smoothed magnitude, so a long
                // reverb time cannot hold it far above the actual signal. An estimate of 1 over a
                // smoothed 0.5 drops to 0.8.
                rev[k] -= std::max(0.7f * rev[k] - sm[k], 0.0f);
                out[k] = 1.0f - std::clamp(df[k], 0.0f, 1.0f);
            }
        }
    }
    emitFrames(result, dryGain, reverbGain);
}

// Pairs the oldest mask with the oldest frame until one ring is empty; frames without a mask stay
// for a later call. The mask is smoothed over time and optionally over frequency before it becomes
// a gain.
void Dereverberation::emitFrames(SpectralFrameOutput& out, float dryGain, float reverbGain)
{
    while (m_maskCount > 0 && m_pendingCount > 0)
    {
        const Signal32& R = m_pendingMasks[m_maskHead];
        InputBlock& B = m_pendingBlocks[m_pendingHead];
        const int channels = R.getNumOfChannels();
        const int bins = R.getNumOfSamples();
        const bool first = !sameShape(maskState, R);
        if (first)
            prepare(maskState, channels, bins);
        else if (maskState.getData().use_count() > 1)
            maskState.ensureUnique();
        // Controls how fast a mask may fall, taken from the frame's own energy ratio: 0.8 or less
        // gives 0, 1.3 gives 0.5, and 1.8 or more gives 1. While the energy is dropping, as in a
        // reverb tail, the suppression is held.
        const float c = B.energyRatio - 0.8f < 0.0f ? 0.0f : std::min(1.0f, B.energyRatio - 0.8f);
        for (int ch = 0; ch < channels; ++ch)
        {
            const float* r = R.getReadPointer(ch);
            float* s = maskState.getWritePointer(ch);
            for (int k = 0; k < bins; ++k)
            {
                if (first)
                    s[k] = r[k];
                const float d = r[k] - s[k];
                // Increases apply in full and decreases are scaled by c, so a state of 0.8 with a
                // new value of 0.2 and c = 0.5 becomes 0.5. The clamp also brings masks outside 0
                // to 1 back into range.
                s[k] = std::clamp(s[k] + std::max(d, 0.0f) + c * std::min(d, 0.0f), 0.0f, 1.0f);
            }
        }
        const Signal32* smoothed = &maskState;
        if (spectralSmoothing.getValue() >= 1.0f)
        {
            const std::lock_guard<std::mutex> guard(smoothingMutex);
            // The smoothed copy is kept apart from maskState. Smoothing the state itself would
            // widen it again with every frame. The mutex guards the kernel against
            // updateSmoothingFilter().
            prepare(m_smoothedMask, channels, bins);
            smoothAcrossBins(m_smoothingKernel, maskState, m_smoothedMask);
            smoothed = &m_smoothedMask;
        }
        const Signal32& S = *smoothed;
        ComplexSignal32* spectrum = nullptr;
        // A use count of 1 means the receiver of an earlier frame has released this spectrum. One
        // that is still held must not be overwritten, since it may belong to a frame already in
        // the output list.
        for (ComplexSignal32& candidate : m_outSpectra)
            if (candidate.getData() == nullptr || candidate.getData().use_count() == 1)
            {
                spectrum = &candidate;
                break;
            }
        if (spectrum == nullptr)
        {
            m_outSpectra.emplace_back();
            spectrum = &m_outSpectra.back();
        }
        if (spectrum->getNumOfChannels() != channels || spectrum->getNumOfSamples() != bins)
            *spectrum = ComplexSignal32(channels, bins);
        // The gain G on the frame's own spectrum: its magnitudes times G with its phases.
        prepare(m_outMagnitudes, channels, bins);
        const bool emphasisFits = sameShape(emphasisGains, R);
        for (int ch = 0; ch < channels; ++ch)
        {
            const float* s = S.getReadPointer(ch);
            const float* em = emphasisFits ? emphasisGains.getReadPointer(ch) : nullptr;
            const float* m = B.magnitudes.getReadPointer(ch);
            const std::complex<float>* x = B.spectrum.getReadPointer(ch);
            float* o = m_outMagnitudes.getWritePointer(ch);
            std::complex<float>* y = spectrum->getWritePointer(ch);
            for (int k = 0; k < bins; ++k)
            {
                // Emphasis scales the removal and leaves the added reverb alone. A mask of 0.25
                // gives a dry factor of 0.75, or 0.5 with an emphasis of 2. With both output gains
                // at 1 and neutral emphasis the two parts sum to 1 and the frame is unchanged.
                const float f = std::clamp(1.0f - (em != nullptr ? em[k] : 1.0f) * s[k], 0.0f, 1.0f);
                const float g = dryGain * f + reverbGain * s[k];
                o[k] = m[k] * g;
                y[k] = x[k] * g;
            }
        }
        out.add(*spectrum);
        publishCopy(lastInputMagnitudes, m_spareLastInput, B.magnitudes);
        publishCopy(lastOutputMagnitudes, m_spareLastOutput, m_outMagnitudes);
        // Both heads move together, once the gain has been applied and the magnitudes published.
        // The slots may be reused from here on.
        m_maskHead = (m_maskHead + 1) % m_pendingMasks.size();
        --m_maskCount;
        m_pendingHead = (m_pendingHead + 1) % m_pendingBlocks.size();
        --m_pendingCount;
    }
}

void Dereverberation::updateSmoothingFilter()
{
    const std::lock_guard<std::mutex> guard(smoothingMutex);
    const int n = m_frameLength.load();
    // The tap count grows with the frame length and the percentage: 2048 at 50 % gives 25, at 40 %
    // it gives 20 and is raised to 21, and 0 % gives 1. An odd count keeps the kernel centred on
    // its bin.
    const int a = int(std::trunc(float(n) * spectralSmoothing.getValue())) / 4000;
    const int taps = (a % 2 == 1) ? a : a + 1;
    const int channels = std::max(1, m_inputFormat.getNumOfChannels());
    Signal32 kernel = WindowFunctions::generateHannWindow(channels, taps);
    for (int c = 0; c < channels; ++c)
    {
        float* k = kernel.getWritePointer(c);
        double sum = 0.0;
        for (int i = 0; i < taps; ++i)
            sum += k[i];
        // Scaled to a sum of 1, so a constant mask keeps its value. A window that sums to 0, as a
        // very short Hann can, is replaced by equal taps.
        for (int i = 0; i < taps; ++i)
            k[i] = sum > 0.0 ? float(k[i] / sum) : (taps == 1 ? 1.0f : 1.0f / float(taps));
    }
    spectralSmoothingFilter.setImpulseResponse(kernel);
    m_smoothingKernel.assign(kernel.getReadPointer(0), kernel.getReadPointer(0) + taps);
}

void Dereverberation::updateEmphasisGains()
{
    // The gains follow the shape of the reverb magnitudes, because emitFrames() applies them only
    // when their shape equals that of the mask.
    const int channels = std::max(1, reverbMagnitudes.getNumOfChannels());
    const int bins = int(binFrequencies.size());
    if (bins < 1)
        return;
    Signal32 gains(channels, bins, 1.0f);
    if (enableEmphasis.getValue())
    {
        // The slopes are in dB per octave and a Butterworth order contributes 6, so 12 dB per
        // octave becomes order 2.
        const Signal32 ls = Butterworth::evaluateLowShelfFilter(binFrequencies, lowShelfGain.getValue(),
                                                                lowShelfFrequency.getValue(),
                                                                lowShelfSlope.getValue() / 6.0f, 0.0f);
        const Signal32 lm = Butterworth::evaluatePeakFilter(binFrequencies, lowMidGain.getValue(),
                                                            lowMidFrequency.getValue(), lowMidBandwidth.getValue(), 2.0f);
        const Signal32 hm = Butterworth::evaluatePeakFilter(binFrequencies, highMidGain.getValue(),
                                                            highMidFrequency.getValue(), highMidBandwidth.getValue(),
                                                            2.0f);
        const Signal32 hs = Butterworth::evaluateHighShelfFilter(binFrequencies, highShelfGain.getValue(),
                                                                 highShelfFrequency.getValue(),
                                                                 highShelfSlope.getValue() / 6.0f, 0.0f);
        for (int c = 0; c < channels; ++c)
            for (int k = 0; k < bins; ++k)
                gains.getWritePointer(c)[k] = ls.getReadPointer(0)[k] * lm.getReadPointer(0)[k] *
                                              hm.getReadPointer(0)[k] * hs.getReadPointer(0)[k];
    }
    emphasisGains = gains;
}

// Early reflections -----------------------------------------------------------

void Dereverberation::learnEarlyReflections()
{
    // Learns from one long frame. The change of each bin since the previous frame is divided by
    // its local average over frequency, freed of peaks and merged into a running mean weighted by
    // loudness.
    const int L = longFrameSize;
    const int channels = longQueue.getNumOfChannels();
    if (channels < 1)
    {
        // The hop is removed even without channels, because the caller loops until the queue is
        // shorter than a long frame.
        longQueue.skip(longHopSize);
        return;
    }
    prepare(m_longFrame, channels, L);
    // The frame is read without removing it, then one hop is dropped, so successive frames share
    // seven eighths of their samples.
    longQueue.peek(m_longFrame);
    longQueue.skip(longHopSize);
    for (int c = 0; c < channels; ++c)
        vec::mul(m_longFrame.getReadPointer(c), longWindow.getReadPointer(std::min(c, longWindow.getNumOfChannels() - 1)),
                 m_longFrame.getWritePointer(c), L);
    const int bins = L / 2 + 1;
    if (m_longSpectrum.getData() == nullptr || m_longSpectrum.getData().use_count() > 1 ||
        m_longSpectrum.getNumOfChannels() != channels || m_longSpectrum.getNumOfSamples() != bins)
        m_longSpectrum = ComplexSignal32(channels, bins);
    longTransform.forwardReal(m_longFrame, m_longSpectrum);
    prepare(m_longPhase, channels, bins);
    prepare(m_flux, channels, bins);
    // Evaluated before prepare() below, which may replace the buffer and would then present
    // unrelated values as the previous frame.
    const bool hasPrevious = m_hasPreviousLong && previousLongMagnitudes.getData() != nullptr &&
                             previousLongMagnitudes.getData().use_count() == 1 &&
                             previousLongMagnitudes.getNumOfChannels() == channels &&
                             previousLongMagnitudes.getNumOfSamples() == bins;
    prepare(previousLongMagnitudes, channels, bins);
    m_hasPreviousLong = true;
    double power = 0.0;
    for (int c = 0; c < channels; ++c)
    {
        const std::complex<float>* x = m_longSpectrum.getReadPointer(c);
        float* prev = previousLongMagnitudes.getWritePointer(c);
        float* p = m_longPhase.getWritePointer(c);
        float* d = m_flux.getWritePointer(c);
        for (int k = 0; k < bins; ++k)
        {
            const float m = magnitude(x[k]);
            p[k] = std::arg(x[k]);
            d[k] = hasPrevious ? std::fabs(m - prev[k]) : m;
            prev[k] = m; // becomes the previous magnitudes
            power += double(m) * m;
        }
    }
    double rms = std::sqrt(power / double(channels * bins));
    if (!std::isfinite(rms))
        rms = 0.0;
    // A silent frame, or one whose level is not finite, leaves the estimate alone. It would add no
    // weight, and a NaN would stay in the mean from then on.
    if (!(rms > 0.0))
        return;
    prepare(m_fluxSmoothed, channels, bins);
    smoothAcrossBins(m_fluxKernel, m_flux, m_fluxSmoothed);
    for (int c = 0; c < channels; ++c)
    {
        float* t = m_flux.getWritePointer(c); // T replaces D in place
        const float* sm = m_fluxSmoothed.getReadPointer(c);
        // Dividing by the local average removes the broad spectral shape and keeps the fine
        // structure. A change of 2 over an average of 0.5 gives 4, while 0.1 over 0.5 gives 0.2
        // and is raised to 0.3. A zero average counts as the upper limit.
        for (int k = 0; k < bins; ++k)
            t[k] = std::clamp(sm[k] > 0.0f ? t[k] / sm[k] : 5.0f, 0.3f, 5.0f);
    }
    prepare(m_suppressed, channels, bins);
    // The first frame after dropEstimate(), or after a change of shape, has no mean to refer to,
    // so peaks are judged against a flat row and the frame itself becomes the estimate.
    const bool fresh = isEmpty(earlyReflectionMagnitudes) || !sameShape(earlyReflectionMagnitudes, m_flux);
    if (fresh)
    {
        if (m_ones.getNumOfChannels() != channels || m_ones.getNumOfSamples() != bins)
            m_ones = Signal32(channels, bins, 1.0f);
        EarlyReflectionsFilter::suppressSpectralPeaks(m_flux, m_ones, m_longPhase, m_suppressed, m_phaseScratch);
        publishCopy(earlyReflectionMagnitudes, m_spareEstimate, m_suppressed);
        earlyReflectionWeight = rms;
    }
    else
    {
        EarlyReflectionsFilter::suppressSpectralPeaks(m_flux, earlyReflectionMagnitudes, m_longPhase, m_suppressed,
                                                      m_phaseScratch);
        // The weight is the sum of the frame levels so far, so loud frames count for more. With a
        // weight of 3, an old value of 1 and a new value of 2 at level 1, the mean is (3 + 2) / 4
        // = 1.25.
        const float w = float(earlyReflectionWeight);
        const float r = float(rms);
        const float total = float(earlyReflectionWeight + rms);
        // The new mean goes into m_suppressed, then replaces the estimate.
        for (int c = 0; c < channels; ++c)
        {
            const float* e = earlyReflectionMagnitudes.getReadPointer(c);
            float* out = m_suppressed.getWritePointer(c);
            for (int k = 0; k < bins; ++k)
                out[k] = (w * e[k] + r * out[k]) / total;
        }
        publishCopy(earlyReflectionMagnitudes, m_spareEstimate, m_suppressed);
        earlyReflectionWeight += rms;
    }
}

// Evaluates the curve at the caller's frequencies into a signal of its own, independent of the
// kept design buffers that updateErFilter() works in.
Signal32 Dereverberation::getEarlyReflectionsFilter(const std::vector<float>& frequencies) const
{
    return EarlyReflectionsFilter::compensationCurve(frequencies, erFilterGain.getValue(), erLowCut.getValue(),
                                                     erHighCut.getValue());
}

Signal32 Dereverberation::getImpulseResponseEstimate(bool inverse)
{
    const Lock lock(getProcessingLock());
    // Returns an empty signal when nothing has been learnt or the estimate does not lie on the
    // current long bins. The design below uses no shared scratch, so the result does not change
    // with a later redesign.
    if (longFrameSize < 2 || isEmpty(earlyReflectionMagnitudes) ||
        earlyReflectionMagnitudes.getNumOfSamples() != int(longBinFrequencies.size()))
        return Signal32();
    return EarlyReflectionsFilter::designResponse(earlyReflectionMagnitudes, inverse,
                                                  getEarlyReflectionsFilter(longBinFrequencies),
                                                  m_inputFormat.getNumOfChannels(), longFrameSize);
}

void Dereverberation::updateErFilter()
{
    const Lock lock(getProcessingLock());
    // getImpulseResponseEstimate(true), designed in kept buffers: a redesign
    // on a parameter change allocates and plans nothing.
    const bool usable = erMode.getValue() == EREnabled && longFrameSize >= 2 && !isEmpty(earlyReflectionMagnitudes) &&
                        earlyReflectionMagnitudes.getNumOfSamples() == int(longBinFrequencies.size());
    // Refers to a response inside m_erDesign, or to the shared empty signal, so it has to be
    // installed before another design reuses those buffers.
    const Signal32& ir =
        usable ? EarlyReflectionsFilter::designResponse(
                     earlyReflectionMagnitudes, true,
                     EarlyReflectionsFilter::compensationCurve(longBinFrequencies, erFilterGain.getValue(),
                                                               erLowCut.getValue(), erHighCut.getValue(), m_erDesign),
                     m_inputFormat.getNumOfChannels(), longFrameSize, m_erDesign)
               : Signal32::empty;
    if (isEmpty(ir))
    {
        parkErFilter();
        return;
    }
    // Prefers the parked filter, whose buffers have already been set up; a new one is made only
    // when neither exists.
    if (earlyReflectionsFir == nullptr && m_parkedErFilter != nullptr)
    {
        // The parked filter starts from silence, as a new one would.
        earlyReflectionsFir = std::move(m_parkedErFilter);
        earlyReflectionsFir->reset();
    }
    else if (earlyReflectionsFir == nullptr)
        earlyReflectionsFir = std::make_unique<FirFilter>();
    earlyReflectionsFir->setImpulseResponse(ir); // keeps the history
}

void Dereverberation::parkErFilter()
{
    // Takes the filter out of the signal path but keeps the object for the next start. The check
    // matters: moving a null pointer would destroy a filter that is already parked.
    if (earlyReflectionsFir != nullptr)
        m_parkedErFilter = std::move(earlyReflectionsFir);
}

void Dereverberation::updateChannelFormat()
{
    const Lock lock(getProcessingLock());
    const int channels = m_inputFormat.getNumOfChannels();
    // Applies only to an existing estimate whose row count differs from the channel count; a
    // matching one keeps its separate rows.
    if (channels < 1 || !(m_inputFormat.sampleRate > 0.0) || isEmpty(earlyReflectionMagnitudes) ||
        earlyReflectionMagnitudes.getNumOfChannels() == channels)
        return;
    const int rows = earlyReflectionMagnitudes.getNumOfChannels();
    const int n = earlyReflectionMagnitudes.getNumOfSamples();
    Signal32 mean(channels, n, 0.0f);
    for (int k = 0; k < n; ++k)
    {
        float s = 0.0f;
        for (int c = 0; c < rows; ++c)
            s += earlyReflectionMagnitudes.getReadPointer(c)[k];
        // Every new channel gets the mean of the old rows, so values of 1 and 3 become 2 in each.
        // This works for more channels as well as for fewer.
        for (int c = 0; c < channels; ++c)
            mean.getWritePointer(c)[k] = s / float(rows);
    }
    earlyReflectionMagnitudes = mean;
}
} // namespace velk::audio
