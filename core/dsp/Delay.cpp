#include "core/dsp/Delay.h"

#include "core/dsp/SignalGenerator.h"
#include "core/vector/VectorOps.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velk::audio
{
template <typename T>
Signal<T> Delay<T>::process(const Signal<T>& in)
{
    const int n = in.getNumOfSamples();
    if (in.getNumOfChannels() != numChannels)
    {
        numChannels = in.getNumOfChannels();
        queue = SignalQueue<Signal<T>>();
    }
    if (in.getData() == nullptr || n <= 0 || numChannels <= 0)
        return in;

    const int64_t c = std::max<int32_t>(delaySamples, 0);
    const int64_t b = queue.getNumOfSamples();
    if (c < b)
    {
        // Shorter: fade from the oldest c samples to the most recent c.
        const int len = static_cast<int>(c);
        Signal<T> older(numChannels, len);
        queue.peek(older);
        queue.skip(b - c);
        const Signal<T> recent = queue.get(len);
        queue = SignalQueue<Signal<T>>();
        if (len > 0)
        {
            const Signal<T> down = SignalGenerator<T>::generateSinusRamp(numChannels, len, T(1), T(0));
            const Signal<T> up = SignalGenerator<T>::generateSinusRamp(numChannels, len, T(0), T(1));
            queue.add(older * down + recent * up);
        }
    }
    else if (c > b && b <= 0)
    {
        queue.add(Signal<T>(numChannels, static_cast<int>(c), T(0)));
    }
    else if (c > b)
    {
        // Longer: the old content fades out where it was while a copy fades
        // in c - b samples later.
        const int len = static_cast<int>(c);
        const int have = static_cast<int>(b);
        const Signal<T> current = queue.get(have);
        const Signal<T> down = SignalGenerator<T>::generateSinusRamp(numChannels, len, T(1), T(0));
        const Signal<T> up = SignalGenerator<T>::generateSinusRamp(numChannels, len, T(0), T(1));
        Signal<T> block(numChannels, len, T(0));
        for (int ch = 0; ch < numChannels; ++ch)
        {
            const T* x = current.getReadPointer(ch);
            const T* d = down.getReadPointer(ch);
            const T* u = up.getReadPointer(ch);
            T* y = block.getWritePointer(ch);
            for (int i = 0; i < have; ++i)
                y[i] += x[i] * d[i];
            for (int i = 0; i < have; ++i)
                y[len - have + i] += x[i] * u[i];
        }
        queue.add(block);
    }
    queue.add(in);
    return queue.get(n);
}

template class Delay<float>;

FractionalDelay::FractionalDelay() = default;

void FractionalDelay::setFormat(int channels, double rate)
{
    numChannels = std::max(channels, 0);
    sampleRate = rate;
    modulator.setNumChannels(numChannels);
    modulator.setSampleRate(rate);
    history = SignalQueue32();
    const double F = oversampling * sampleRate;
    depthSamples = static_cast<float>(modulationDepth * F);
    currentOffsets.assign(static_cast<size_t>(numChannels), depthSamples);

    // Hann-windowed half-band sinc.
    Signal32 taps(1, interpolatorLength);
    float* h = taps.getWritePointer(0);
    const int centre = interpolatorLength / 2;
    for (int i = 0; i < interpolatorLength; ++i)
    {
        if (i == centre)
        {
            h[i] = 1.0f;
            continue;
        }
        const float t = static_cast<float>(centre - i) * std::numbers::pi_v<float> / 2.0f;
        const float window =
            0.5f - 0.5f * std::cos(2.0f * std::numbers::pi_v<float> * static_cast<float>(i + 1) /
                                   static_cast<float>(interpolatorLength + 1));
        h[i] = std::sin(t) / t * window;
    }
    if (numChannels > 0)
        interpolator.setImpulseResponse(taps.createMultichannelSignal(numChannels));
}

void FractionalDelay::setDelay(float delay, ModulationGenerator::ModulationType type, float depth, float rate,
                               float phase, float spread)
{
    delayTime = delay;
    modulationType = type;
    modulationDepth = depth;
    modulationRate = rate;
    modulationPhase = phase;
    modulationSpread = spread;

    const double F = oversampling * sampleRate;
    const float span = 2.0f * depth + delay; // summed in single precision
    historyLength = static_cast<int32_t>(std::max(0.0, std::ceil(static_cast<double>(span) * F))) + interpolatorLength;
    depthSamples = static_cast<float>(depth * F);
    currentOffsets.assign(static_cast<size_t>(numChannels), depthSamples);

    if (type != ModulationGenerator::None)
    {
        modulator.setModulation(type, 0.0f, rate, depthSamples, phase, spread);
    }
    else
    {
        // Unmodulated: the read stays at the centre of the sweep (as a
        // modulation of 0 would hold it), linearly between the two
        // oversampled samples around it.
        fixedOffset = static_cast<int32_t>(std::floor(std::max(0.0f, depthSamples)));
        weightB = std::max(0.0f, depthSamples) - static_cast<float>(fixedOffset);
        weightA = 1.0f - weightB;
    }
}

void FractionalDelay::reset()
{
    history = SignalQueue32();
    currentOffsets.assign(static_cast<size_t>(numChannels), depthSamples);
    interpolator.reset();
}

Signal32 FractionalDelay::process(const Signal32& in)
{
    const int n = in.getNumOfSamples();
    if (in.getData() == nullptr || n <= 0)
        return in;
    if (in.getNumOfChannels() != numChannels)
    {
        setFormat(in.getNumOfChannels(), sampleRate);
        setDelay(delayTime, modulationType, modulationDepth, modulationRate, modulationPhase, modulationSpread);
    }
    if (numChannels <= 0)
        return in;

    const int U = oversampling;
    const int64_t queued = history.getNumOfSamples();
    if (queued < historyLength)
        history.add(Signal32(numChannels, static_cast<int>(historyLength - queued), 0.0f));
    else if (queued > historyLength)
        history.skip(queued - historyLength);

    Signal32 stuffed(numChannels, n * U, 0.0f);
    for (int c = 0; c < numChannels; ++c)
    {
        const float* x = in.getReadPointer(c);
        float* y = stuffed.getWritePointer(c);
        for (int i = 0; i < n; ++i)
            y[i * U] = x[i];
    }
    history.add(interpolator.process(stuffed));

    const int bufferLength = n * U + historyLength;
    Signal32 buffer(numChannels, bufferLength);
    history.peek(buffer);
    history.skip(n * U);

    Signal32 out(numChannels, n);
    const int lastIndex = bufferLength - 1;
    if (modulationType == ModulationGenerator::None)
    {
        for (int c = 0; c < numChannels; ++c)
        {
            const float* b = buffer.getReadPointer(c);
            float* y = out.getWritePointer(c);
            for (int j = 0; j < n; ++j)
            {
                const int k = std::min(j * U + fixedOffset, lastIndex - 1);
                y[j] = weightA * b[k] + weightB * b[k + 1];
            }
        }
        return out;
    }

    const Signal32 m = modulator.generate(n);
    const float maxOffset = 2.0f * depthSamples;
    for (int c = 0; c < numChannels; ++c)
    {
        const float* b = buffer.getReadPointer(c);
        const float* mod = m.getReadPointer(c);
        float* y = out.getWritePointer(c);
        float H = currentOffsets[static_cast<size_t>(c)];
        for (int j = 0; j < n; ++j)
        {
            H = std::clamp(mod[j] + depthSamples, 0.0f, std::max(maxOffset, 0.0f));
            const float p = static_cast<float>(j * U) + H;
            int k = static_cast<int>(p);
            float frac = p - static_cast<float>(k);
            if (k >= lastIndex)
            {
                k = lastIndex - 1;
                frac = 1.0f;
            }
            y[j] = (1.0f - frac) * b[k] + frac * b[k + 1];
        }
        currentOffsets[static_cast<size_t>(c)] = H;
    }
    return out;
}
} // namespace velk::audio
