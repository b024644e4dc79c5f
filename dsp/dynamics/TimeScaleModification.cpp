#include "dsp/dynamics/TimeScaleModification.h"

#include "dsp/dynamics/DynamicsCommon.h"
#include "core/vector/Multiversion.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>

namespace velk::audio
{
namespace
{
double hann(int i, int length)
{
    return 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (double(i) + 0.5) / double(length));
}

// The per-bin passes below run over complex<float> as pairs of floats. They
// keep the plain operations in their order (no contraction, see the build
// file), so every instruction set level gives the values of the plain build.
using Complex = std::complex<float>;

const float* pairs(const Complex* z)
{
    return reinterpret_cast<const float*>(z);
}

float* pairs(Complex* z)
{
    return reinterpret_cast<float*>(z);
}

// z / |z| as (ur, ui); (1, 0) where |z|^2 is not above 1e-30 (or is NaN).
inline void unitOf(float re, float im, float& ur, float& ui)
{
    const float m2 = re * re + im * im;
    const bool tiny = !(m2 > 1e-30f);
    const float inv = 1.0f / std::sqrt(m2);
    ur = tiny ? 1.0f : re * inv;
    ui = tiny ? 0.0f : im * inv;
}

// Magnitudes and unit phasors of n bins.
VELK_MULTIVERSION void analyse(const Complex* spectrum, float* __restrict magnitude, Complex* unit, size_t n) noexcept
{
    const float* __restrict s = pairs(spectrum);
    float* __restrict u = pairs(unit);
    for (size_t k = 0; k < n; ++k)
    {
        const float re = s[2 * k], im = s[2 * k + 1];
        magnitude[k] = std::sqrt(re * re + im * im);
        unitOf(re, im, u[2 * k], u[2 * k + 1]);
    }
}

// unit(synthesis x mono x conj(previous mono)): the phase advanced by the
// mono sum's phase difference. The products go through rows of real and
// imaginary parts: over interleaved pairs the compiler forms complex
// multiply-adds, which would round differently from the plain build.
VELK_MULTIVERSION void propagate(const Complex* synthesis, const Complex* mono, const Complex* previous, Complex* out,
                                 size_t n) noexcept
{
    const float* __restrict a = pairs(synthesis);
    const float* __restrict b = pairs(mono);
    const float* __restrict p = pairs(previous);
    float* __restrict o = pairs(out);
    constexpr size_t chunk = 64;
    float re[chunk], im[chunk];
    for (size_t start = 0; start < n; start += chunk)
    {
        const size_t count = std::min(chunk, n - start);
        const float* __restrict ac = a + 2 * start;
        const float* __restrict bc = b + 2 * start;
        const float* __restrict pc = p + 2 * start;
        for (size_t k = 0; k < count; ++k)
        {
            const float ar = ac[2 * k], ai = ac[2 * k + 1], br = bc[2 * k], bi = bc[2 * k + 1];
            const float mr = ar * br - ai * bi, mi = ar * bi + ai * br;
            const float pr = pc[2 * k], pi = pc[2 * k + 1];
            re[k] = mr * pr + mi * pi;
            im[k] = mi * pr - mr * pi;
        }
        float* __restrict oc = o + 2 * start;
        for (size_t k = 0; k < count; ++k)
            unitOf(re[k], im[k], oc[2 * k], oc[2 * k + 1]);
    }
}

// out = current x f + previous x (1 - f).
VELK_MULTIVERSION void interpolate(const float* __restrict current, const float* __restrict previous, float f,
                                   float* __restrict out, size_t n) noexcept
{
    for (size_t k = 0; k < n; ++k)
        out[k] = current[k] * f + previous[k] * (1.0f - f);
}

// out = magnitude x unit.
VELK_MULTIVERSION void scale(const float* __restrict magnitude, const Complex* unit, Complex* out, size_t n) noexcept
{
    const float* __restrict u = pairs(unit);
    float* __restrict o = pairs(out);
    for (size_t k = 0; k < n; ++k)
    {
        o[2 * k] = magnitude[k] * u[2 * k];
        o[2 * k + 1] = magnitude[k] * u[2 * k + 1];
    }
}

// unit = unit(spectrum); then, when magnitude is given, spectrum =
// magnitude x unit.
VELK_MULTIVERSION void reproject(Complex* spectrum, const float* __restrict magnitude, Complex* unit, size_t n) noexcept
{
    float* __restrict s = pairs(spectrum);
    float* __restrict u = pairs(unit);
    if (magnitude == nullptr)
        for (size_t k = 0; k < n; ++k)
            unitOf(s[2 * k], s[2 * k + 1], u[2 * k], u[2 * k + 1]);
    else
        for (size_t k = 0; k < n; ++k)
        {
            float ur, ui;
            unitOf(s[2 * k], s[2 * k + 1], ur, ui);
            u[2 * k] = ur;
            u[2 * k + 1] = ui;
            s[2 * k] = magnitude[k] * ur;
            s[2 * k + 1] = magnitude[k] * ui;
        }
}

// out = (a x f + previous a x (1 - f)) x phase x own unit x conj(mono unit).
VELK_MULTIVERSION void synthesise(const float* __restrict a, const float* __restrict previous, float f,
                                  const Complex* phase, const Complex* own, const Complex* mono, Complex* out,
                                  size_t n) noexcept
{
    const float* __restrict p = pairs(phase);
    const float* __restrict u = pairs(own);
    const float* __restrict m = pairs(mono);
    float* __restrict o = pairs(out);
    for (size_t k = 0; k < n; ++k)
    {
        const float g = a[k] * f + previous[k] * (1.0f - f);
        const float pr = p[2 * k], pi = p[2 * k + 1], ur = u[2 * k], ui = u[2 * k + 1];
        const float xr = pr * ur - pi * ui, xi = pr * ui + pi * ur;
        const float mr = m[2 * k], mi = m[2 * k + 1];
        o[2 * k] = g * (xr * mr + xi * mi);
        o[2 * k + 1] = g * (xi * mr - xr * mi);
    }
}

// windowed = x x window; sum += windowed.
VELK_MULTIVERSION void windowInto(const float* __restrict x, const float* __restrict window, float* __restrict windowed,
                                  float* __restrict sum, int n) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        const float v = x[i] * window[i];
        windowed[i] = v;
        sum[i] += v;
    }
}

// The largest |x[i]| (0 for none); eight running maxima, combined at the
// end, give the one of a single running maximum.
VELK_MULTIVERSION float largestMagnitude(const float* __restrict x, int n) noexcept
{
    constexpr int lanes = 8;
    float m[lanes] = {};
    int i = 0;
    for (; i + lanes <= n; i += lanes)
        for (int j = 0; j < lanes; ++j)
        {
            const float v = std::fabs(x[i + j]);
            m[j] = m[j] < v ? v : m[j];
        }
    float largest = 0.0f;
    for (; i < n; ++i)
        largest = std::max(largest, std::fabs(x[i]));
    for (int j = 0; j < lanes; ++j)
        largest = std::max(largest, m[j]);
    return largest;
}

// The sum of x[i]^2 in double, in four running sums.
VELK_MULTIVERSION double sumOfSquares(const float* __restrict x, int n) noexcept
{
    constexpr int lanes = 4;
    double s[lanes] = {};
    int i = 0;
    for (; i + lanes <= n; i += lanes)
        for (int j = 0; j < lanes; ++j)
            s[j] += double(x[i + j]) * double(x[i + j]);
    double sum = (s[0] + s[1]) + (s[2] + s[3]);
    for (; i < n; ++i)
        sum += double(x[i]) * double(x[i]);
    return sum;
}

VELK_MULTIVERSION void multiply(const float* __restrict x, const float* __restrict window, float* __restrict out,
                                int n) noexcept
{
    for (int i = 0; i < n; ++i)
        out[i] = x[i] * window[i];
}
} // namespace

void TimeScaleModification::BlockAssembler::prepare()
{
    const int n = owner.frameSize, k = owner.overlap, c = owner.channels;
    pool.assign(size_t(k + 1) * size_t(c) * size_t(n), 0.0f);
    hop = Signal32(c, owner.getHop(), 0.0f);
    output.prepare(c, 4 * n + 65536);
    reset();
}

void TimeScaleModification::BlockAssembler::reset()
{
    first = 0;
    pending = 0;
    output.clear();
}

float* TimeScaleModification::BlockAssembler::frameRow(int channel)
{
    const int slots = owner.overlap + 1;
    const int slot = (first + pending) % slots;
    return pool.data() + (size_t(slot) * size_t(owner.channels) + size_t(channel)) * size_t(owner.frameSize);
}

void TimeScaleModification::BlockAssembler::commit()
{
    const int k = owner.overlap, n = owner.frameSize, h = owner.getHop(), slots = k + 1;
    ++pending;
    while (pending > k)
    {
        for (int ch = 0; ch < owner.channels; ++ch)
        {
            float* out = hop.getWritePointer(ch);
            std::fill(out, out + h, 0.0f);
            for (int c = 0; c < k; ++c)
            {
                const int slot = (first + c) % slots;
                const float* f =
                    pool.data() + (size_t(slot) * size_t(owner.channels) + size_t(ch)) * size_t(n) + size_t((k - 1 - c) * h);
                for (int i = 0; i < h; ++i)
                    out[i] += f[i];
            }
        }
        output.push(hop);
        first = (first + 1) % slots;
        --pending;
    }
}

TimeScaleModification::TimeScaleModification() : assembler(*this)
{
    factor.initialize("TimeScaleFactor", "%", 25.0f, 400.0f, 100.0f, 2);
    setParameterSlot(TimeScaleFactorIndex, &factor);
}

TimeScaleModification::~TimeScaleModification() = default;

bool TimeScaleModification::setFormat(const AudioFormat& in, const AudioFormat& out)
{
    const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
    BaseAudioProcessor::setFormat(in, out);
    if (in.getNumOfChannels() != out.getNumOfChannels() || in.sampleRate != out.sampleRate ||
        !(in.sampleRate >= 12.5) || in.getNumOfChannels() < 1)
    {
        frameSize = 0; // unusable until a format is accepted: blocks pass through
        return false;
    }
    const int64_t d = static_cast<int64_t>(std::min(in.sampleRate / 12.5, 1.0e8));
    const int n = dynamics::nearestPowerOfTwo(d);
    if (n < 2)
    {
        frameSize = 0;
        return false;
    }
    frameSize = n;
    overlap = n / std::max(n / 8, 1);
    channels = in.getNumOfChannels();
    rate = in.sampleRate;
    const int bins = n + 1, h = n / overlap;

    analysisWindow.resize(size_t(n));
    synthesisWindow.assign(size_t(n), 0.0f);
    for (int i = 0; i < n; ++i)
        analysisWindow[size_t(i)] = float(hann(i, n));
    const int shortLength = 2 * n / overlap, offset = (n - shortLength) / 2;
    for (int i = 0; i < shortLength; ++i)
        synthesisWindow[size_t(offset + i)] = float(hann(i, shortLength));
    for (int i = 0; i < n; ++i)
        synthesisWindow[size_t(i)] /= analysisWindow[size_t(i)] * float(2 * n);

    fft.allocate(2 * n);
    time.assign(size_t(2 * n), 0.0f);
    monoTime.assign(size_t(2 * n), 0.0f);
    spectrum.assign(size_t(channels) * size_t(bins), {});
    magnitudes.assign(size_t(channels) * size_t(bins), 0.0f);
    units.assign(size_t(channels) * size_t(bins), {});
    previousMagnitudes.assign(size_t(channels) * size_t(bins), 0.0f);
    monoSpectrum.assign(size_t(bins), {});
    monoMagnitude.assign(size_t(bins), 0.0f);
    monoUnit.assign(size_t(bins), {});
    previousMonoUnit.assign(size_t(bins), {1.0f, 0.0f});
    previousMonoMagnitude.assign(size_t(bins), 0.0f);
    synthesisUnit.assign(size_t(bins), {1.0f, 0.0f});
    phaseUnit.assign(size_t(bins), {});
    interpolatedMono.assign(size_t(bins), 0.0f);
    work.assign(size_t(bins), {});
    frameRows.assign(size_t(channels) * size_t(n), 0.0f);
    framePointers.resize(size_t(channels));
    for (int c = 0; c < channels; ++c)
        framePointers[size_t(c)] = frameRows.data() + size_t(c) * size_t(n);
    input.prepare(channels, 2 * n + 65536);
    assembler.prepare();
    leadInSilence = Signal32(channels, getLeadIn(), 0.0f);
    // Room for the output held back at the start of a stream at 400 %.
    result = Signal32(channels, 8 * h + 4 * (n + h), 0.0f);
    reset();
    return true;
}

ProcessingInfo TimeScaleModification::getProcessingInfo() const
{
    ProcessingInfo info;
    info.processingType = ProcessingInfo::Effect;
    info.blockLatency = frameSize + frameSize / std::max(overlap, 1);
    // Below 100 % the dropped lead-in stands for more input than its length.
    const double f = double(factor.getValue()) / 100.0;
    if (frameSize > 0 && f < 1.0)
        info.blockLatency += int(std::ceil(double(getLeadIn() + getHop()) * (1.0 / f - 1.0)));
    info.outputLatency = 0;
    info.lengthRatio = double(factor.getValue()) / 100.0;
    return info;
}

void TimeScaleModification::reset()
{
    const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
    input.clear();
    assembler.reset();
    firstFrame = true;
    position = 1.0f;
    peakEnvelope = 0.0f;
    // A frame's content reaches the output at f x t + (1 - f) x 3N/4 for an
    // input time t and a factor f: the frames are placed at f times their
    // start, while what they carry sits three quarters into them. With 3N/4
    // of silence ahead of the input and as much dropped from the output,
    // input time t comes out at f x t for every factor.
    outputToDrop = 0;
    inputGiven = 0;
    if (frameSize > 0)
    {
        input.push(leadInSilence);
        outputToDrop = getLeadIn();
    }
}

void TimeScaleModification::addBlock(const float* const* frame)
{
    const int n = frameSize, bins = n + 1, h = getHop();
    const size_t b = size_t(bins);

    // 1-2. Windowed spectra per channel and of the mono sum.
    std::fill(monoTime.begin(), monoTime.end(), 0.0f);
    for (int c = 0; c < channels; ++c)
    {
        windowInto(frame[c], analysisWindow.data(), time.data(), monoTime.data(), n);
        std::fill(time.begin() + n, time.end(), 0.0f);
        Complex* s = spectrum.data() + size_t(c) * b;
        fft.forward(time.data(), s);
        analyse(s, magnitudes.data() + size_t(c) * b, units.data() + size_t(c) * b, b);
    }
    fft.forward(monoTime.data(), monoSpectrum.data());
    analyse(monoSpectrum.data(), monoMagnitude.data(), monoUnit.data(), b);

    // 3. The first frame starts from its own spectra.
    if (firstFrame)
    {
        previousMagnitudes = magnitudes;
        previousMonoMagnitude = monoMagnitude;
        previousMonoUnit = monoUnit;
        synthesisUnit = monoUnit;
    }

    // 5-7. Peak envelope and the transient measure.
    float peak = 0.0f;
    for (int c = 0; c < channels; ++c)
        peak = std::max(peak, largestMagnitude(frame[c], n));
    const float floorPeak = std::max(peak, std::pow(10.0f, -4.8f));
    const float release = float(std::exp2(-double(h) / rate));
    peakEnvelope = std::max(peakEnvelope * release + (1.0f - release) * floorPeak, floorPeak);
    const int q = n / 4;
    double r[3] = {0, 0, 0};
    for (int part = 0; part < 3; ++part)
    {
        double sum = 0.0;
        for (int c = 0; c < channels; ++c)
            sum += sumOfSquares(frame[c] + (part + 1) * q, q);
        r[part] = q > 0 ? std::sqrt(sum / (double(channels) * double(q))) : 0.0;
    }
    float transient = float((r[1] + r[2] - 2.0 * r[0]) / double(peakEnvelope));
    transient = std::clamp(std::isfinite(transient) ? transient : 0.0f, 0.0f, 1.0f);

    // 8. Synthesis frames.
    const bool isTransient = transient > 0.4f;
    bool firstPass = true;
    while (isTransient ? firstPass : position <= 1.0f)
    {
        // S = synthesis phase + (psi - previous psi).
        propagate(synthesisUnit.data(), monoUnit.data(), previousMonoUnit.data(), phaseUnit.data(), b);
        if (firstPass && bins > 2)
            for (int i = 1; i <= bins - 2; ++i)
                if (monoMagnitude[size_t(i)] > 1.45f * previousMonoMagnitude[size_t(i)])
                {
                    phaseUnit[size_t(i)] = monoUnit[size_t(i)];
                    if (monoMagnitude[size_t(i)] >= std::max(monoMagnitude[size_t(i - 1)], monoMagnitude[size_t(i + 1)]))
                    {
                        phaseUnit[size_t(i - 1)] = monoUnit[size_t(i - 1)];
                        phaseUnit[size_t(i + 1)] = monoUnit[size_t(i + 1)];
                    }
                }
        const float f = std::clamp(position, 0.0f, 1.0f);
        interpolate(monoMagnitude.data(), previousMonoMagnitude.data(), f, interpolatedMono.data(), b);

        // Phase reconstruction: keep the magnitude, force the second half of
        // the frame to silence, take the phase back. The spectrum in work is
        // not needed after its inverse.
        scale(interpolatedMono.data(), phaseUnit.data(), work.data(), b);
        for (int iteration = 0; iteration < 4; ++iteration)
        {
            fft.inverseInPlace(work.data(), monoTime.data());
            std::fill(monoTime.begin() + n, monoTime.end(), 0.0f);
            fft.forward(monoTime.data(), work.data());
            reproject(work.data(), iteration < 3 ? interpolatedMono.data() : nullptr, phaseUnit.data(), b);
        }

        for (int c = 0; c < channels; ++c)
        {
            const float* a = magnitudes.data() + size_t(c) * b;
            const float* pa = previousMagnitudes.data() + size_t(c) * b;
            const Complex* u = units.data() + size_t(c) * b;
            synthesise(a, pa, f, phaseUnit.data(), u, monoUnit.data(), work.data(), b);
            fft.inverseInPlace(work.data(), time.data());
            multiply(time.data(), synthesisWindow.data(), assembler.frameRow(c), n);
        }
        assembler.commit();
        position += 100.0f / factor.getValue();
        // The next pass and the next frame write phaseUnit afresh.
        std::swap(synthesisUnit, phaseUnit);
        firstPass = false;
    }

    // 9. The next frame writes the current spectra afresh.
    position -= 1.0f;
    std::swap(previousMonoUnit, monoUnit);
    std::swap(previousMagnitudes, magnitudes);
    std::swap(previousMonoMagnitude, monoMagnitude);
}

Signal32 TimeScaleModification::process(const Signal32& block, bool bypass)
{
    const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
    if (frameSize == 0)
        return block;
    if (bypass)
    {
        assembler.reset();
        return block;
    }
    const int n = frameSize, h = getHop();
    input.push(block);
    inputGiven += block.getNumOfSamples();
    while (input.size() > n)
    {
        for (int c = 0; c < channels; ++c)
            input.peek(c, 0, frameRows.data() + size_t(c) * size_t(n), n);
        input.drop(h);
        if (firstFrame && overlap > 1)
            for (int i = 1; i < overlap; ++i)
            {
                const int lead = i * h;
                for (int c = 0; c < channels; ++c)
                {
                    float* row = assembler.frameRow(c);
                    std::fill(row, row + n, 0.0f);
                    const float* x = framePointers[size_t(c)];
                    for (int j = 0; j < lead; ++j)
                    {
                        const int at = n - lead + j;
                        row[at] = x[j] * float(2 * n) * analysisWindow[size_t(at)] * synthesisWindow[size_t(at)];
                    }
                }
                assembler.commit();
            }
        addBlock(framePointers.data());
        firstFrame = false;
    }
    auto& ready = assembler.getOutput();
    const int dropped = std::min(outputToDrop, ready.size());
    ready.drop(dropped);
    outputToDrop -= dropped;
    // Above 100 % output is ready sooner; it is held until N + H came in.
    const int count = inputGiven > int64_t(n + h) ? ready.size() : 0;
    dynamics::prepareBlock(result, channels, count);
    for (int c = 0; c < channels; ++c)
        ready.peek(c, 0, result.getWritePointer(c), count);
    ready.drop(count);
    return result;
}

std::string TimeScaleModification::getName() const
{
    return "Time Stretch";
}
} // namespace velk::audio
