#include "dsp/dynamics/TimeScaleModification.h"

#include "dsp/dynamics/DynamicsCommon.h"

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

// Magnitude without the overflow care of std::abs (spectra stay far from it).
float magnitude(std::complex<float> z)
{
    return std::sqrt(z.real() * z.real() + z.imag() * z.imag());
}

// Plain products (no NaN and infinity recovery of the library's operator).
std::complex<float> mul(std::complex<float> a, std::complex<float> b)
{
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

std::complex<float> mulConj(std::complex<float> a, std::complex<float> b)
{
    return {a.real() * b.real() + a.imag() * b.imag(), a.imag() * b.real() - a.real() * b.imag()};
}

std::complex<float> unitOf(std::complex<float> z)
{
    const float m2 = z.real() * z.real() + z.imag() * z.imag();
    if (!(m2 > 1e-30f))
        return {1.0f, 0.0f};
    const float inv = 1.0f / std::sqrt(m2);
    return {z.real() * inv, z.imag() * inv};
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
        for (int i = 0; i < n; ++i)
        {
            const float v = frame[c][i] * analysisWindow[size_t(i)];
            time[size_t(i)] = v;
            monoTime[size_t(i)] += v;
        }
        std::fill(time.begin() + n, time.end(), 0.0f);
        Complex* s = spectrum.data() + size_t(c) * b;
        fft.forward(time.data(), s);
        for (size_t k = 0; k < b; ++k)
        {
            magnitudes[size_t(c) * b + k] = magnitude(s[k]);
            units[size_t(c) * b + k] = unitOf(s[k]);
        }
    }
    fft.forward(monoTime.data(), monoSpectrum.data());
    for (size_t k = 0; k < b; ++k)
    {
        monoMagnitude[k] = magnitude(monoSpectrum[k]);
        monoUnit[k] = unitOf(monoSpectrum[k]);
    }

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
        for (int i = 0; i < n; ++i)
            peak = std::max(peak, std::fabs(frame[c][i]));
    const float floorPeak = std::max(peak, std::pow(10.0f, -4.8f));
    const float release = float(std::exp2(-double(h) / rate));
    peakEnvelope = std::max(peakEnvelope * release + (1.0f - release) * floorPeak, floorPeak);
    const int q = n / 4;
    double r[3] = {0, 0, 0};
    for (int part = 0; part < 3; ++part)
    {
        double sum = 0.0;
        for (int c = 0; c < channels; ++c)
            for (int i = (part + 1) * q; i < (part + 2) * q; ++i)
                sum += double(frame[c][i]) * double(frame[c][i]);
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
        for (size_t k = 0; k < b; ++k)
            phaseUnit[k] = unitOf(mulConj(mul(synthesisUnit[k], monoUnit[k]), previousMonoUnit[k]));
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
        for (size_t k = 0; k < b; ++k)
            interpolatedMono[k] = monoMagnitude[k] * f + previousMonoMagnitude[k] * (1.0f - f);

        // Phase reconstruction: keep the magnitude, force the second half of
        // the frame to silence, take the phase back.
        for (int iteration = 0; iteration < 4; ++iteration)
        {
            for (size_t k = 0; k < b; ++k)
                work[k] = interpolatedMono[k] * phaseUnit[k];
            fft.inverse(work.data(), monoTime.data());
            std::fill(monoTime.begin() + n, monoTime.end(), 0.0f);
            fft.forward(monoTime.data(), work.data());
            for (size_t k = 0; k < b; ++k)
                phaseUnit[k] = unitOf(work[k]);
        }

        for (int c = 0; c < channels; ++c)
        {
            const float* a = magnitudes.data() + size_t(c) * b;
            const float* pa = previousMagnitudes.data() + size_t(c) * b;
            const Complex* u = units.data() + size_t(c) * b;
            for (size_t k = 0; k < b; ++k)
                work[k] = (a[k] * f + pa[k] * (1.0f - f)) * mulConj(mul(phaseUnit[k], u[k]), monoUnit[k]);
            fft.inverse(work.data(), time.data());
            float* row = assembler.frameRow(c);
            for (int i = 0; i < n; ++i)
                row[i] = time[size_t(i)] * synthesisWindow[size_t(i)];
        }
        assembler.commit();
        position += 100.0f / factor.getValue();
        synthesisUnit = phaseUnit;
        firstPass = false;
    }

    // 9.
    position -= 1.0f;
    previousMonoUnit = monoUnit;
    previousMagnitudes = magnitudes;
    previousMonoMagnitude = monoMagnitude;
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
