/*
 * Finds clicks and crackle in each frame, marks the affected samples with gain 0 and fills them in
 * by repeated spectral shrinking, with optional limiting of low-frequency thumps. process converts
 * stereo to mid/side and back when asked, and the base class's framing leads to
 * processFrameSpectrum, which calls detect and smoothGains. Tonal and thump references, sample
 * marks and levels carry over from frame to frame, so frames must arrive in order and reset must
 * separate unrelated audio. setFormat has to succeed first, as it sizes the scratch buffers. The
 * processing lock guards this state; a second lock guards the counters and is taken inside the
 * first, so the reverse order could deadlock.
 */
#include "dsp/restoration/Ruzederer.h"

#include "core/dsp/WindowFunctions.h"
#include "core/vector/VectorOps.h"
#include "dsp/restoration/RepairFrameSupport.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>

namespace velk::audio
{
namespace
{
using Lock = std::lock_guard<std::recursive_mutex>;
using repair::prepare;

// Passes of the interpolation. Each pass costs one inverse and one forward transform per channel,
// so this number sets most of the cost of a frame with marks.
constexpr int iterations = 8;
} // namespace

Ruzederer::Ruzederer() : FrameSpectrumProcessor(1)
{
    m_enableDecrackle.initialize("Enable Decrackle", "", true);
    m_crackleSensitivity.initialize("Crackle Sensitivity", "%", 0.0f, 100.0f, 50.0f, 1, ProcessorParameter::Linear);
    m_enableClickRemoval.initialize("Enable Ruzeder", "", true);
    m_clickSensitivity.initialize("Click Sensitivity", "%", 0.0f, 100.0f, 50.0f, 1, ProcessorParameter::Linear);
    m_clickExpand.initialize("Click Expand", "ms", 0.1f, 5.0f, 1.0f, 1, ProcessorParameter::Linear);
    m_clickTimeSkew.initialize("Click Time Skew", "%", -100.0f, 100.0f, 0.0f, 1, ProcessorParameter::Linear);
    m_enableDethump.initialize("Enable Dethump", "", false);
    m_thumpSensitivity.initialize("Thump Sensitivity", "%", 0.0f, 100.0f, 50.0f, 1, ProcessorParameter::Linear);
    m_thumpCutoff.initialize("Thump Cut-off", "Hz", 20.0f, 350.0f, 200.0f, 1, ProcessorParameter::Logarithmic);
    m_midSideMode.initialize("MS Mode", "", false);
    m_soloNoise.initialize("Solo Noise", "", false);
    setParameterSlot(EnableDecrackleIndex, &m_enableDecrackle);
    setParameterSlot(CrackleSensitivityIndex, &m_crackleSensitivity);
    setParameterSlot(EnableClickRemovalIndex, &m_enableClickRemoval);
    setParameterSlot(ClickSensitivityIndex, &m_clickSensitivity);
    setParameterSlot(ClickExpandIndex, &m_clickExpand);
    setParameterSlot(ClickTimeSkewIndex, &m_clickTimeSkew);
    setParameterSlot(EnableDethumpIndex, &m_enableDethump);
    setParameterSlot(ThumpSensitivityIndex, &m_thumpSensitivity);
    setParameterSlot(ThumpCutoffIndex, &m_thumpCutoff);
    setParameterSlot(MidSideModeIndex, &m_midSideMode);
    setParameterSlot(SoloNoiseIndex, &m_soloNoise);
    // processFrameSpectrum applies the analysis window to the time frame itself, because its onset
    // test needs the samples before windowing.
    m_windowedFrames = false;
    m_lastCountReset = std::chrono::system_clock::now();
}

Ruzederer::~Ruzederer() = default;

bool Ruzederer::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    // The lock is recursive, which matters here: generateWindows and reset take it again while
    // this method holds it.
    const Lock lock(getProcessingLock());
    BaseAudioProcessor::setFormat(input, output);
    const int n = repair::acceptedFrameLength(input, output, 25.0);
    if (n == 0)
        return false;
    const int channels = input.getNumOfChannels();
    const double rate = input.sampleRate;

    m_channelCount = channels;
    m_sampleRate = rate;

    // About 0.4 ms, made odd so that the smoothing reaches equally far to both sides. 48000 Hz
    // gives 19.2 and so 19 taps; 44100 Hz gives 17.64, rounded to 18 and raised to 19.
    int taps = int(std::nearbyint(rate * 0.0004));
    if (taps % 2 == 0)
        ++taps;
    taps = std::max(taps, 1);
    m_gainSmoother.setup(taps);

    m_fftSize = n;
    m_frameLength = n;
    m_hopSize = n / 4;
    // These copies can be read without the processing lock, so getCorrectionRates need not wait
    // for a running frame.
    m_rateChannels = channels;
    m_rateOverlap = n >= 4 ? n / (n / 4) : 0;
    // The windows and scratch rows take their lengths from the sizes just set, and the scratch row
    // for smoothing also needs the smoother's tap count, so setup comes before both.
    generateWindows();
    allocateScratch();
    reset();

    if (channels == 2)
    {
        m_midSideConverter.setFormat(input, output);
        m_midSideConverter.setupMidSideConverter();
    }
    // Share of a rise that the tonal reference follows per hop, for a half-life of 50 ms. A hop of
    // 512 at 48000 Hz gives 1 - 2^(-512 / 2400), about 0.137.
    m_referenceRiseFactor = float(1.0 - std::pow(2.0, -double(n / 4) / (0.05 * rate)));
    reset();
    return true;
}

// Sizes the working buffers once per format, so that the frame code can write into them by channel
// and bin without checking. Gain marks start at 1, which means that a sample is kept. The row for
// smoothing holds n + taps values, as HannSmoother::apply requires.
void Ruzederer::allocateScratch()
{
    const int c = m_channelCount;
    const int n = getFrameLength();
    const int bins = n / 2 + 1;
    m_tonalReference = Signal32(c, bins, 0.0f);
    m_thumpReference = Signal32(c, bins, 0.0f);
    m_gainBuffer = Signal32(c, n, 1.0f);
    m_magnitude = Signal32(c, bins);
    m_phasor = ComplexSignal32(c, bins);
    m_tonalMask = Signal32(c, bins);
    m_work = ComplexSignal32(c, bins);
    m_whitened = Signal32(c, n);
    m_envelope = Signal32(c, n);
    m_frameGain = Signal32(c, n);
    m_smoothedGain = Signal32(c, n);
    m_frameX = Signal32(c, n);
    m_tonalPart = Signal32(c, n);
    m_time = Signal32(c, n);
    m_removed = ComplexSignal32(c, bins);
    m_shrink = Signal32(c, bins);
    m_limitedMagnitude = Signal32(c, bins);
    m_estimate = ComplexSignal32(c, bins);
    m_result = ComplexSignal32(c, bins);
    m_medianScratch.assign(size_t(n), 0.0f);
    m_extended.assign(size_t(n) + size_t(m_gainSmoother.getTaps()), 0.0f);
    m_midSideInPool.clear();
    m_midSideOutPool.clear();
}

// Replaces the base windows with a square-root Hann pair; the synthesis window also carries the
// whole output scaling. Does nothing until frame length and hop are set.
void Ruzederer::generateWindows()
{
    const Lock lock(getProcessingLock());
    const int n = getFrameLength();
    const int h = getHopSize();
    const int f = getFftSize();
    if (n <= 0 || h <= 0)
        return;
    const int inputs = std::max(1, m_inputFormat.getNumOfChannels());
    const int outputs = std::max(1, m_outputFormat.getNumOfChannels());
    m_analysisWindow = WindowFunctions::generateSqrtHannWindow(inputs, n);
    // Squared window at a quarter-frame hop sums to 2; this undoes that and
    // the transform pair's factor.
    const float scale = float(2.0 * double(h) / (double(f) * double(f)));
    Signal32 synthesis = WindowFunctions::generateSqrtHannWindow(outputs, n);
    for (int c = 0; c < outputs; ++c)
        vec::mulC(synthesis.getReadPointer(c), scale, synthesis.getWritePointer(c), n);
    m_synthesisWindow = synthesis;
    m_overlapCount = 4;
    m_synthesisOffset = 0;
    if (f > 0 && m_transform.getSize() != f)
        m_transform.allocate(f);
}

// Returns to the state before the first frame. Clearing the flags is enough for the references and
// marks, because the next frame that is analysed fills those buffers before they are read.
void Ruzederer::reset()
{
    const Lock lock(getProcessingLock());
    BaseSpectralProcessor::flush();
    m_hasThumpReference = false;
    m_hasGainBuffer = false;
    m_hasTonalReference = false;
    m_whitenedPeak = 0.0f;
    m_previousOnsetScore = 0.0f;
    m_smoothedLevel = 0.0f;
    m_frameCounter = 0;
    const std::lock_guard<std::mutex> counters(m_counterLock);
    m_clickCount = 0;
    m_crackleCount = 0;
}

// Takes just the counter lock, so a caller waits for a detection pass at most and not for the
// whole frame.
Ruzederer::Counters Ruzederer::getCounters() const
{
    const std::lock_guard<std::mutex> lock(m_counterLock);
    return Counters { m_clickCount, m_crackleCount, m_lastCountReset };
}

// Reads and clears under one lock, so a mark counted in between cannot get lost.
Ruzederer::Counters Ruzederer::takeCounters()
{
    const std::lock_guard<std::mutex> lock(m_counterLock);
    Counters taken { m_clickCount, m_crackleCount, m_lastCountReset };
    m_clickCount = 0;
    m_crackleCount = 0;
    m_lastCountReset = std::chrono::system_clock::now();
    return taken;
}

// Average marks per second and channel since the last count reset. A sample lies in four
// overlapping frames and can be counted in each, hence the overlap in the divisor: 80 clicks in 10
// s of stereo give 80 / (10 * 2 * 4) = 1. The counts are cleared even when no time has passed and
// the rates stay 0. takeCounters clears the same counts, so two readers would split them.
void Ruzederer::getCorrectionRates(float& clicksPerSecond, float& cracklesPerSecond)
{
    clicksPerSecond = 0.0f;
    cracklesPerSecond = 0.0f;
    const int channels = m_rateChannels.load();
    const int overlap = m_rateOverlap.load();
    const std::lock_guard<std::mutex> lock(m_counterLock);
    const auto now = std::chrono::system_clock::now();
    const double seconds =
        double(std::chrono::duration_cast<std::chrono::microseconds>(now - m_lastCountReset).count()) / 1e6;
    if (seconds > 0.0 && channels > 0 && overlap > 0)
    {
        const double divisor = seconds * double(channels) * double(overlap);
        clicksPerSecond = float(double(m_clickCount) / divisor);
        cracklesPerSecond = float(double(m_crackleCount) / divisor);
    }
    m_clickCount = 0;
    m_crackleCount = 0;
    m_lastCountReset = now;
}

// Gives the unsmoothed marks, 0 for repaired and 1 for kept samples, or an empty signal before any
// frame has been analysed. The copy is made unique so that later frames do not write into what the
// caller holds.
Signal32 Ruzederer::getGainMarks() const
{
    const Lock lock(getProcessingLock());
    if (!m_hasGainBuffer)
        return Signal32();
    Signal32 copy = m_gainBuffer;
    copy.ensureUnique();
    return copy;
}

// Runs the base processing on mid/side signals when the mode is on and both the format and the
// input are stereo; other input goes straight through to the base. The same matrix is applied
// before and after, so the round trip relies on it being its own inverse.
Signal32 Ruzederer::process(const Signal32& input, bool bypass)
{
    const Lock lock(getProcessingLock());
    const int channels = input.getNumOfChannels();
    const int length = input.getNumOfSamples();
    if (!m_midSideMode.getValue() || m_inputFormat.getNumOfChannels() != 2 || channels != 2 ||
        input.getData() == nullptr || getFrameLength() <= 0)
        return BaseSpectralProcessor::process(input, bypass);

    // The base queues the converted block, so it comes from a pool whose
    // blocks return once the queue has let go of them.
    const Signal32& matrix = m_midSideConverter.getMatrix();
    Signal32* converted = m_midSideInPool.find(2, length);
    Signal32 fresh;
    if (converted == nullptr)
    {
        fresh = Signal32(2, length);
        converted = &fresh;
    }
    repair::applyMatrix(matrix, input, *converted);
    Signal32 processed = BaseSpectralProcessor::process(*converted, bypass);
    const int produced = processed.getNumOfSamples();
    // Framing can yield nothing yet, and then there is nothing to convert back.
    if (processed.getData() == nullptr || produced == 0)
        return processed;
    Signal32* out = m_midSideOutPool.find(processed.getNumOfChannels(), produced);
    Signal32 freshOut;
    if (out == nullptr)
    {
        freshOut = Signal32(processed.getNumOfChannels(), produced);
        out = &freshOut;
    }
    // applyMatrix clears each destination row before reading all sources, so the result needs a
    // block of its own.
    repair::applyMatrix(matrix, processed, *out);
    return *out;
}

// The inverse transform is unscaled; 1 / n makes it undo the forward one. The other inverse calls
// fold this factor into the spectrum.
void Ruzederer::inverseScaled(const ComplexSignal32& spectrum, Signal32& time, int channels)
{
    const int n = getFftSize();
    const float scale = 1.0f / float(n);
    for (int c = 0; c < channels; ++c)
    {
        float* dst = time.getWritePointer(c);
        m_transform.inverse(spectrum.getReadPointer(c), dst);
        vec::mulC(dst, scale, dst, n);
    }
}

// Fills m_frameGain with 0 at clicks and crackle of the whitened frame and 1 elsewhere, and counts
// them. A click is a stretch where the envelope exceeds its threshold; crackle is a single sample
// above its own threshold, widened by a fixed amount. m_time is borrowed for the backward hold, so
// its earlier contents are lost.
void Ruzederer::detect(int channels, int n)
{
    const double rate = m_sampleRate;
    const double skew = m_clickTimeSkew.getValue();
    const double expand = m_clickExpand.getValue();
    // Expand is the sum of both half-lives and skew divides it. At 1 ms, skew 0 gives 0.5 ms on
    // each side, while skew 100 gives 1 ms after the click and none before it.
    const double forwardHalfLife = (100.0 + skew) / 200.0 * expand;
    const double backwardHalfLife = (100.0 - skew) / 200.0 * expand;
    // A half-life of 0 holds nothing on that side.
    const auto factor = [rate](double halfLife) {
        // Decay per sample: 0.5 ms at 48000 Hz is 24 samples, so the factor is 2^(-1/24), about
        // 0.972.
        return halfLife > 0.0 ? float(std::pow(2.0, -1.0 / (halfLife / 1000.0 * rate))) : 0.0f;
    };
    const float forward = factor(forwardHalfLife);
    const float backward = factor(backwardHalfLife);

    // About 0.45 ms: 22 samples at 48000 Hz, so 11 to either side and 23 marked in all. At very
    // low rates the width falls to 1 and just the sample itself is marked.
    int width = int(rate * 0.45 / 1000.0 + 0.5);
    if (width < 2)
        width = 1;
    const int halfWidth = width / 2;
    const bool clicks = m_enableClickRemoval.getValue();
    const bool crackle = m_enableDecrackle.getValue();
    // Thresholds as factors above the median, lower for higher sensitivity. At 50 % clicks need 14
    // dB, a factor of about 5, and crackle 25 dB, about 17.8.
    const float clickGain = float(std::pow(10.0, (24.0 - 0.2 * m_clickSensitivity.getValue()) / 20.0));
    const float crackleGain = float(std::pow(10.0, (35.0 - 0.2 * m_crackleSensitivity.getValue()) / 20.0));

    const std::lock_guard<std::mutex> lock(m_counterLock);
    for (int c = 0; c < channels; ++c)
    {
        const float* a = m_whitened.getReadPointer(c);
        float* e = m_envelope.getWritePointer(c);
        float* g = m_frameGain.getWritePointer(c);
        vec::set(1.0f, g, n);

        // Envelope: the larger of a forward and a backward decaying hold.
        float* back = m_time.getWritePointer(c);
        e[0] = a[0];
        for (int i = 1; i < n; ++i)
            e[i] = std::max(a[i], forward * e[i - 1]);
        back[n - 1] = a[n - 1];
        for (int i = n - 2; i >= 0; --i)
            back[i] = std::max(a[i], backward * back[i + 1]);
        // The hold bridges the dips between the peaks of one click, so that it forms one run, and
        // stretches the run into the samples before and after.
        vec::maxEvery(e, back, e, n);

        // A short disturbance barely moves a median, so the threshold follows the undisturbed part
        // of the frame, which a mean would not do.
        const float kappa = vec::nthSmallest(e, n, n / 2, m_medianScratch.data()) * clickGain;
        const float gamma = vec::nthSmallest(a, n, n / 2, m_medianScratch.data()) * crackleGain;

        int run = 0;
        for (int i = 0; i < n; ++i)
        {
            if (run > 0)
            {
                // The run covers the samples before i. Opened at 100 and closed at 110 it has
                // length 10, and samples 100 to 109 are marked.
                if (e[i] < kappa)
                {
                    std::fill(g + i - run, g + i, 0.0f);
                    ++m_clickCount;
                    run = 0;
                }
                else
                    ++run;
            }
            else if (e[i] > kappa && clicks)
                run = 1;
            else if (a[i] > gamma && crackle)
            {
                // Crackle is tested outside click runs, so one disturbance does not count as both.
                // Neighbouring samples above the threshold are counted one by one even though
                // their marked stretches overlap.
                const int first = std::max(0, i - halfWidth);
                const int last = std::min(i + halfWidth + 1, n);
                std::fill(g + first, g + last, 0.0f);
                ++m_crackleCount;
            }
        }
        // A click that reaches the end of the frame has no closing sample and is marked and
        // counted here.
        if (run > 0)
        {
            std::fill(g + n - run, g + n, 0.0f);
            ++m_clickCount;
        }
    }
}

// Turns the hard 0/1 marks into short fades, so that repaired and kept samples blend without a
// step. The marks themselves stay unsmoothed in m_gainBuffer, because they are shifted and
// combined again in the next frame.
void Ruzederer::smoothGains(int channels, int n)
{
    for (int c = 0; c < channels; ++c)
        m_gainSmoother.apply(m_gainBuffer.getReadPointer(c), m_smoothedGain.getWritePointer(c), n, m_extended.data());
}

// Repairs one frame: separates tonal peaks, detects on the whitened rest, limits thumps,
// interpolates marked samples and updates the references for the next frame. Returns either the
// input spectrum or a member that the next call overwrites.
const ComplexSignal32* Ruzederer::processFrameSpectrum(const ComplexSignal32& spectrum, const Signal32& frame, bool bypass)
{
    const Lock lock(getProcessingLock());
    ++m_frameCounter;
    const int n = getFftSize();
    const int h = getHopSize();
    const int bins = n / 2 + 1;
    const int channels = std::min(spectrum.getNumOfChannels(), frame.getNumOfChannels());
    // More channels than setFormat allowed for would run past the scratch buffers. A frame passed
    // here or by the silence test leaves the references and marks as they were; just the frame
    // counter has moved.
    if (bypass || channels < 1 || channels > m_channelCount || n <= 0 || spectrum.getNumOfSamples() != bins ||
        frame.getNumOfSamples() != n)
        return &spectrum;

    // Silence: the signed maximum, as the level test of the detector wants.
    float largest = -std::numeric_limits<float>::infinity();
    for (int c = 0; c < channels; ++c)
        largest = std::max(largest, vec::max(frame.getReadPointer(c), n));
    if (!(largest >= 1e-10f))
        return &spectrum;

    // Magnitudes and unit phasors (phase 0 where the magnitude is 0).
    for (int c = 0; c < channels; ++c)
    {
        const std::complex<float>* x = spectrum.getReadPointer(c);
        float* m = m_magnitude.getWritePointer(c);
        std::complex<float>* u = m_phasor.getWritePointer(c);
        for (int k = 0; k < bins; ++k)
        {
            m[k] = repair::magnitude(x[k]);
            // The test avoids dividing by 0 in empty bins.
            u[k] = m[k] > 0.0f ? x[k] / m[k] : std::complex<float>(1.0f, 0.0f);
        }
    }
    // The first frame analysed is its own reference, since there is no history to compare it with.
    if (!m_hasTonalReference)
    {
        for (int c = 0; c < channels; ++c)
            vec::move(m_magnitude.getReadPointer(c), m_tonalReference.getWritePointer(c), bins);
        m_hasTonalReference = true;
    }

    // Tonal peaks of the reference; the weight w is 1 - mask.
    for (int c = 0; c < channels; ++c)
        vec::zero(m_tonalMask.getWritePointer(c), bins);
    // The peak test looks two bins to either side, so fewer than five bins leave no candidate.
    if (bins >= 5)
    {
        float peak = 0.0f;
        for (int c = 0; c < channels; ++c)
            peak = std::max(peak, vec::max(m_tonalReference.getReadPointer(c), bins));
        // 12 dB below the largest reference magnitude of all channels, a factor of about 0.251.
        const float theta = peak * float(std::pow(10.0, -0.6));
        for (int c = 0; c < channels; ++c)
        {
            const float* ref = m_tonalReference.getReadPointer(c);
            float* mask = m_tonalMask.getWritePointer(c);
            // A peak must exceed its direct neighbours and twice the bins two away. With 10 at the
            // centre, 8 beside it and 4 two away the limit is 8, so the three middle bins count as
            // tonal. The reference comes from earlier frames, so a click in this one hardly
            // changes the mask.
            for (int k = 2; k <= bins - 3; ++k)
                if (ref[k] > theta &&
                    ref[k] > std::max(2.0f * std::max(ref[k - 2], ref[k + 2]), std::max(ref[k - 1], ref[k + 1])))
                    mask[k - 1] = mask[k] = mask[k + 1] = 1.0f;
        }
    }

    // Whitened frame A = |inverse(w / N e^{j phi})|.
    const float invN = 1.0f / float(n);
    // Outside the tonal bins just the phases remain. Those of a click line up at one instant, so
    // it stands out whatever its loudness: a lone impulse with no bins masked gives 1 at its
    // position. Steady sound spreads over the frame.
    for (int c = 0; c < channels; ++c)
    {
        const float* mask = m_tonalMask.getReadPointer(c);
        const std::complex<float>* u = m_phasor.getReadPointer(c);
        std::complex<float>* dst = m_work.getWritePointer(c);
        for (int k = 0; k < bins; ++k)
            dst[k] = u[k] * ((1.0f - mask[k]) * invN);
        float* a = m_whitened.getWritePointer(c);
        m_transform.inverse(dst, a);
        for (int i = 0; i < n; ++i)
            a[i] = std::abs(a[i]);
    }
    float whitenedMax = 0.0f;
    for (int c = 0; c < channels; ++c)
        whitenedMax = std::max(whitenedMax, vec::max(m_whitened.getReadPointer(c), n));
    // Held over the following frames because a thump outlasts its click: from 1 it falls to 0.729
    // after three frames.
    m_whitenedPeak = std::max(0.9f * m_whitenedPeak, whitenedMax);

    // Marks of the samples still inside the overlapping frames move one hop.
    for (int c = 0; c < channels; ++c)
    {
        float* g = m_gainBuffer.getWritePointer(c);
        if (m_hasGainBuffer)
        {
            // Sample i of this frame was sample i + h of the last one. The newest hop has not been
            // seen before and starts as kept.
            std::copy(g + h, g + n, g);
            vec::set(1.0f, g + n - h, h);
        }
        else
            vec::set(1.0f, g, n);
    }
    m_hasGainBuffer = true;

    if (m_enableClickRemoval.getValue() || m_enableDecrackle.getValue())
    {
        detect(channels, n);
        // Multiplying combines the frames: a sample marked in an earlier overlapping frame stays
        // marked even if this frame finds nothing there.
        for (int c = 0; c < channels; ++c)
            vec::mul(m_gainBuffer.getReadPointer(c), m_frameGain.getReadPointer(c), m_gainBuffer.getWritePointer(c),
                     n);
    }

    // Onset guard: a rising level over the frame's quarters keeps everything.
    {
        // The floor of about 1.6e-5 keeps the division for the score away from 0.
        float level = float(std::pow(10.0, -4.8));
        for (int c = 0; c < channels; ++c)
            level = std::max(level, vec::maxAbs(frame.getReadPointer(c), n));
        // The smoothed level rises at once and falls with a half-life of one second, whatever the
        // hop.
        const float a = float(std::pow(2.0, -double(h) / m_sampleRate));
        m_smoothedLevel = std::max(level, a * m_smoothedLevel + (1.0f - a) * level);
        const int quarter = n / 4;
        double q[4] = { 0.0, 0.0, 0.0, 0.0 };
        // The score compares the spread of the last two quarters with that of the second; the
        // first quarter is not used. Removing the mean keeps a constant offset from counting as
        // level.
        for (int part = 1; part < 4; ++part)
        {
            double mean = 0.0;
            for (int c = 0; c < channels; ++c)
            {
                const float* r = frame.getReadPointer(c) + part * quarter;
                for (int i = 0; i < quarter; ++i)
                    mean += r[i];
            }
            const double count = double(quarter) * channels;
            mean /= count;
            double energy = 0.0;
            for (int c = 0; c < channels; ++c)
            {
                const float* r = frame.getReadPointer(c) + part * quarter;
                for (int i = 0; i < quarter; ++i)
                    energy += (r[i] - mean) * (r[i] - mean);
            }
            q[part] = std::sqrt(energy / count);
        }
        // With spreads of 0.05, 0.2 and 0.3 and a level of 0.8 the score is 0.4 / 0.8 = 0.5, above
        // the limit, so the frame counts as an onset. A falling level gives a negative value,
        // clamped to 0.
        float score = float((q[2] + q[3] - 2.0 * q[1]) / m_smoothedLevel);
        score = std::clamp(score, 0.0f, 1.0f);
        // The previous score counts too, so the frame after an onset is also left alone. This
        // clears marks inherited from earlier frames as well, not just the new ones.
        if (std::max(m_previousOnsetScore, score) > 0.35f)
            for (int c = 0; c < channels; ++c)
                vec::set(1.0f, m_gainBuffer.getWritePointer(c), n);
        m_previousOnsetScore = score;
    }

    // Thump limiting of the low band to the previous frame's magnitudes.
    for (int c = 0; c < channels; ++c)
        vec::move(m_magnitude.getReadPointer(c), m_limitedMagnitude.getWritePointer(c), bins);
    // At 50 % the trigger is -9 dB, about 0.355. A held peak of 1 falls below that after ten
    // frames without a new click, which ends the limiting.
    const float thumpTrigger = float(std::pow(10.0, (16.0 - 0.5 * m_thumpSensitivity.getValue()) / 20.0));
    if (m_enableDethump.getValue() && m_hasThumpReference && m_whitenedPeak > thumpTrigger)
    {
        // Bins below the cut-off: 200 Hz with 2048 points at 48000 Hz gives 8.53, so the 9 bins
        // from 0 to 8.
        const int cutoff =
            std::min(bins, int(std::nearbyint(double(n) * m_thumpCutoff.getValue() / m_sampleRate)));
        for (int c = 0; c < channels; ++c)
        {
            float* mt = m_limitedMagnitude.getWritePointer(c);
            const float* ref = m_thumpReference.getReadPointer(c);
            // The reference is the previous limited frame, so a low bin can grow by at most 20 %
            // per frame while limiting is active, about a factor of 2 in four frames. Falling bins
            // pass freely.
            for (int k = 0; k < cutoff; ++k)
                mt[k] = std::min(mt[k], 1.2f * ref[k]);
            const std::complex<float>* u = m_phasor.getReadPointer(c);
            std::complex<float>* dst = m_work.getWritePointer(c);
            for (int k = 0; k < bins; ++k)
                dst[k] = u[k] * mt[k];
        }
        // The working frame in time is rebuilt from the limited spectrum; otherwise the kept
        // samples put back below would bring the thump back.
        inverseScaled(m_work, m_frameX, channels);
    }
    else
    {
        for (int c = 0; c < channels; ++c)
            vec::mul(frame.getReadPointer(c), m_analysisWindow.getReadPointer(std::min(c, m_analysisWindow.getNumOfChannels() - 1)),
                     m_frameX.getWritePointer(c), n);
    }
    // Stored even while thump removal is off, so that it has a recent reference as soon as it is
    // switched on.
    for (int c = 0; c < channels; ++c)
        vec::move(m_limitedMagnitude.getReadPointer(c), m_thumpReference.getWritePointer(c), bins);
    m_hasThumpReference = true;

    bool removing = false;
    for (int c = 0; c < channels; ++c)
        removing = removing || vec::min(m_gainBuffer.getReadPointer(c), n) < 1.0f;
    if (!removing)
    {
        // Every sample kept: the interpolation would return the working frame
        // itself, and nothing is removed from the reference.
        for (int c = 0; c < channels; ++c)
        {
            m_transform.forward(m_frameX.getReadPointer(c), m_estimate.getWritePointer(c));
            // The reference update further down reads this buffer in both branches, so it must not
            // hold the removed part of an earlier frame.
            vec::zero(m_removed.getWritePointer(c), bins);
        }
    }
    else
    {
        smoothGains(channels, n);

        // Tonal part xT and the removed part d = (x - xT)(1 - g); S = w |D| / 4.
        for (int c = 0; c < channels; ++c)
        {
            const std::complex<float>* x = spectrum.getReadPointer(c);
            const float* mask = m_tonalMask.getReadPointer(c);
            std::complex<float>* dst = m_work.getWritePointer(c);
            for (int k = 0; k < bins; ++k)
                dst[k] = x[k] * mask[k];
        }
        // The tonal part is taken out of the removed signal, so that steady tones running through
        // a click are not counted as part of it.
        inverseScaled(m_work, m_tonalPart, channels);
        for (int c = 0; c < channels; ++c)
        {
            const float* x = m_frameX.getReadPointer(c);
            const float* xt = m_tonalPart.getReadPointer(c);
            const float* g = m_smoothedGain.getReadPointer(c);
            float* d = m_time.getWritePointer(c);
            for (int i = 0; i < n; ++i)
                d[i] = (x[i] - xt[i]) * (1.0f - g[i]);
            m_transform.forward(d, m_removed.getWritePointer(c));
            const std::complex<float>* dd = m_removed.getReadPointer(c);
            const float* mask = m_tonalMask.getReadPointer(c);
            float* s = m_shrink.getWritePointer(c);
            // Tonal bins get no shrinkage, so the interpolation carries them across the gap at
            // their input strength.
            for (int k = 0; k < bins; ++k)
                s[k] = 0.25f * (1.0f - mask[k]) * repair::magnitude(dd[k]);
        }

        // Interpolation: shrink the magnitudes, keep the input phases, put the
        // kept samples back, repeat.
        for (int c = 0; c < channels; ++c)
        {
            const std::complex<float>* u = m_phasor.getReadPointer(c);
            const float* mt = m_limitedMagnitude.getReadPointer(c);
            std::complex<float>* y = m_estimate.getWritePointer(c);
            for (int k = 0; k < bins; ++k)
                y[k] = u[k] * mt[k];
        }
        // Where the gain is 1 the input samples return in each pass, and where it is 0 the
        // shrunken estimate stands. The estimate in the gap is thus drawn toward what the kept
        // samples and the input phases support, while the spread-out energy of the click is
        // reduced further in each pass.
        for (int it = 0; it < iterations; ++it)
        {
            for (int c = 0; c < channels; ++c)
            {
                const std::complex<float>* u = m_phasor.getReadPointer(c);
                const float* s = m_shrink.getReadPointer(c);
                std::complex<float>* y = m_estimate.getWritePointer(c);
                // A bin smaller than its shrinkage becomes 0 instead of changing sign. The input
                // phase is set again each time, because the transform of the mixed frame has
                // altered it.
                for (int k = 0; k < bins; ++k)
                    y[k] = u[k] * (std::max(repair::magnitude(y[k]) - s[k], 0.0f) * invN);
                float* z = m_time.getWritePointer(c);
                m_transform.inverse(y, z);
                const float* x = m_frameX.getReadPointer(c);
                const float* g = m_smoothedGain.getReadPointer(c);
                for (int i = 0; i < n; ++i)
                    z[i] = x[i] * g[i] + z[i] * (1.0f - g[i]);
                m_transform.forward(z, y);
            }
        }

    }

    // Never more than the input magnitude in any bin.
    for (int c = 0; c < channels; ++c)
    {
        const float* m = m_magnitude.getReadPointer(c);
        std::complex<float>* y = m_estimate.getWritePointer(c);
        for (int k = 0; k < bins; ++k)
        {
            const float a = repair::magnitude(y[k]);
            // A bin of magnitude 4 whose input had 2 is halved; its phase stays.
            if (a > m[k])
                y[k] *= a > 0.0f ? m[k] / a : 0.0f;
        }
    }

    // Clean estimate: the reference falls at once and rises slowly.
    for (int c = 0; c < channels; ++c)
    {
        const float* m = m_magnitude.getReadPointer(c);
        const float* mask = m_tonalMask.getReadPointer(c);
        const std::complex<float>* dd = m_removed.getReadPointer(c);
        float* ref = m_tonalReference.getWritePointer(c);
        for (int k = 0; k < bins; ++k)
        {
            // Subtracts the removed part outside the tonal bins, so that a click does not enter
            // the reference and pass for a tone in the next frames.
            const float clean = std::max(m[k] - (1.0f - mask[k]) * repair::magnitude(dd[k]), 0.0f);
            const float delta = clean - ref[k];
            // With a rise factor of 0.137 a bin that is 1 above the reference lifts it by 0.137,
            // while one that is 1 below lowers it by the full 1.
            ref[k] += m_referenceRiseFactor * std::max(delta, 0.0f) + std::min(delta, 0.0f);
        }
    }

    // Outputs what the repair took away, input minus estimate, so that it can be heard alone.
    // Channels beyond those processed are copied unchanged.
    if (m_soloNoise.getValue())
    {
        prepare(m_result, spectrum.getNumOfChannels(), bins);
        for (int c = 0; c < spectrum.getNumOfChannels(); ++c)
        {
            const std::complex<float>* x = spectrum.getReadPointer(c);
            std::complex<float>* dst = m_result.getWritePointer(c);
            if (c >= channels)
            {
                vec::move(x, dst, bins);
                continue;
            }
            const std::complex<float>* y = m_estimate.getReadPointer(c);
            for (int k = 0; k < bins; ++k)
                dst[k] = x[k] - y[k];
        }
        return &m_result;
    }
    // The first frame after a reset has set up the references and marks but is itself passed on
    // unrepaired.
    if (m_frameCounter <= 1)
        return &spectrum;
    return &m_estimate;
}
} // namespace velk::audio
