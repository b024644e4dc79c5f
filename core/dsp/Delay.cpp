/*
 * Delays audio in two ways. Delay keeps a queue that holds the delay's length between blocks: a
 * block goes in at the back, as many samples come out at the front, and a changed length first
 * rewrites the queue with cross-faded content. FractionalDelay doubles the rate by zero stuffing
 * and the interpolator, appends the result to line behind historyLength older samples, and reads
 * it back at a fractional offset. setFormat has to come before setDelay, whose lengths depend on
 * the rate. process repeats both when the channel count changes, and moves the newest history to
 * the front before it returns.
 */
#include "core/dsp/Delay.h"

#include "core/dsp/SignalGenerator.h"
#include "core/vector/VectorOps.h"

#include <algorithm>
#include <cstring>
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
    // An empty block returns before the delay is looked at, so a changed length waits for the next
    // block with samples.
    if (in.getData() == nullptr || n <= 0 || numChannels <= 0)
        return in;

    const int64_t c = std::max<int32_t>(delaySamples, 0);
    const int64_t b = queue.getNumOfSamples();
    if (c < b)
    {
        // Shorter: fade from the oldest c samples to the most recent c.
        const int len = static_cast<int>(c);
        Signal<T> older(numChannels, len);
        // With b = 100 and c = 60, older is samples 0 to 59 and recent is 40 to 99. The peek needs
        // the full queue, so it comes before skip and get.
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
        // With b = 2 and c = 5, the old samples land at positions 0 and 1 and their copy at 3 and
        // 4. When c is below 2b the two ranges overlap, which is why both loops add to a zeroed
        // block.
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
    // With a delay of 3 and a block of 4, the queue grows to 7 samples and gives up its oldest 4,
    // so 3 stay for the next call.
    queue.add(in);
    return queue.get(n);
}

template class Delay<float>;

FractionalDelay::FractionalDelay() = default;

// Leaves historyLength alone although it depends on the rate, which is why setDelay has to follow.
void FractionalDelay::setFormat(int channels, double rate)
{
    numChannels = std::max(channels, 0);
    sampleRate = rate;
    modulator.setNumChannels(numChannels);
    modulator.setSampleRate(rate);
    held = 0;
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
            // sin(t) / t would be 0 / 0 here. Its limit is 1, and the window is 1 at the centre
            // too.
            h[i] = 1.0f;
            continue;
        }
        // At an even distance from the centre t is a multiple of pi, so those taps are about zero
        // and the input samples pass nearly unchanged. All taps add up to about 2, which makes up
        // for the stuffed zeros that halve the level.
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
    // At 48000 Hz, F is 96000: a delay of 0.5 s with a depth of 0.25 s gives a span of 1 s, a
    // history of 96000 + 15 samples and a depthSamples of 24000.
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
        // A depthSamples of 10.25 gives fixedOffset 10 and the weights 0.75 and 0.25.
        weightB = std::max(0.0f, depthSamples) - static_cast<float>(fixedOffset);
        weightA = 1.0f - weightB;
    }
}

void FractionalDelay::reset()
{
    // No samples are erased: with held at 0, the next process fills the history with silence.
    held = 0;
    currentOffsets.assign(static_cast<size_t>(numChannels), depthSamples);
    interpolator.reset();
}

namespace
{
// block with this shape on a buffer that only it holds, reused when large
// enough; the samples are not kept.
void shape(Signal32& block, int channels, int length)
{
    if (block.getData() == nullptr || block.getData().use_count() > 1)
        block = Signal32(channels, length);
    else
        block.setSize(channels, length);
}
} // namespace

void FractionalDelay::reserveLine(int length)
{
    // Compares with the size of the allocation, not with the shape set last, so a short block does
    // not lead to a new buffer at the next long one.
    const bool fits = line.getData() != nullptr && line.getData().use_count() == 1 &&
                      line.getData()->channels >= numChannels && line.getData()->length >= length;
    if (!fits)
    {
        Signal32 grown(numChannels, std::max(length, 1));
        for (int c = 0; c < numChannels && held > 0 && line.getData() != nullptr && c < line.getNumOfChannels(); ++c)
            std::copy_n(line.getReadPointer(c), held, grown.getWritePointer(c));
        line = std::move(grown);
    }
    line.setSize(numChannels, std::max(length, 1));
}

void FractionalDelay::reserve(int maxBlockLength, float maxSpan)
{
    if (numChannels <= 0)
        return;
    const int U = oversampling;
    const double F = U * sampleRate;
    const int longest = std::max(maxBlockLength, 1) * U;
    const int room = static_cast<int>(std::max(0.0, std::ceil(static_cast<double>(maxSpan) * F))) + interpolatorLength;
    reserveLine(std::max(room, historyLength) + longest);
    shape(stuffed, numChannels, longest);
    shape(output, numChannels, std::max(maxBlockLength, 1));
    shape(modulation, numChannels, std::max(maxBlockLength, 1));
    modulator.reserve(maxBlockLength);
    // The interpolator's own buffers, for blocks up to that length: one of
    // it (a block partition where it is a power of two) and a shorter one
    // (the direct head).
    for (int c = 0; c < numChannels; ++c)
        std::fill_n(stuffed.getWritePointer(c), longest, 0.0f);
    // Run for its side effect, since the filter allocates as it meets a block length. The reset at
    // the end also drops the input the filter held before.
    interpolator.process(stuffed);
    if (longest > U)
    {
        shape(stuffed, numChannels, longest - U);
        interpolator.process(stuffed);
    }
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
    const int nU = n * U;
    // historyLength samples before this block: what is held, padded with
    // silence after it or without its oldest samples.
    reserveLine(std::max(held, historyLength) + nU);
    for (int c = 0; c < numChannels; ++c)
    {
        float* row = line.getWritePointer(c);
        if (held > historyLength)
            std::memmove(row, row + (held - historyLength), sizeof(float) * static_cast<size_t>(historyLength));
        else
            std::fill(row + held, row + historyLength, 0.0f);
    }
    held = historyLength;

    shape(stuffed, numChannels, nU);
    for (int c = 0; c < numChannels; ++c)
    {
        const float* x = in.getReadPointer(c);
        float* y = stuffed.getWritePointer(c);
        std::fill_n(y, nU, 0.0f);
        for (int i = 0; i < n; ++i)
            y[i * U] = x[i];
    }
    {
        // The inner scope lets go of this block at its end, so that the interpolator can reuse it
        // at the next call.
        const Signal32 interpolated = interpolator.process(stuffed);
        for (int c = 0; c < numChannels; ++c)
            std::copy_n(interpolated.getReadPointer(c), nU, line.getWritePointer(c) + historyLength);
    }

    const int bufferLength = nU + historyLength;
    // The history for the next block: the last historyLength samples, moved
    // to the front once this block is read.
    const auto keepHistory = [&] {
        for (int c = 0; c < numChannels; ++c)
        {
            float* row = line.getWritePointer(c);
            // Has to wait for the read loops, since it overwrites the front of the rows they read.
            // With historyLength above nU the two ranges overlap, hence memmove.
            std::memmove(row, row + nU, sizeof(float) * static_cast<size_t>(historyLength));
        }
    };
    const Signal32& buffer = line;

    shape(output, numChannels, n);
    Signal32& out = output;
    const int lastIndex = bufferLength - 1;
    if (modulationType == ModulationGenerator::None)
    {
        for (int c = 0; c < numChannels; ++c)
        {
            const float* b = buffer.getReadPointer(c);
            float* y = out.getWritePointer(c);
            for (int j = 0; j < n; ++j)
            {
                // Index historyLength is the block's first new sample, so output 0 reads
                // historyLength - fixedOffset oversampled samples before it. The limit keeps k + 1
                // inside the row.
                const int k = std::min(j * U + fixedOffset, lastIndex - 1);
                y[j] = weightA * b[k] + weightB * b[k + 1];
            }
        }
        keepHistory();
        return out;
    }

    modulator.generate(n, modulation);
    const Signal32& m = modulation;
    const float maxOffset = 2.0f * depthSamples;
    for (int c = 0; c < numChannels; ++c)
    {
        const float* b = buffer.getReadPointer(c);
        const float* mod = m.getReadPointer(c);
        float* y = out.getWritePointer(c);
        float H = currentOffsets[static_cast<size_t>(c)];
        for (int j = 0; j < n; ++j)
        {
            // std::clamp needs its bounds in order, so a negative depth gets an upper bound of 0.
            // A larger H reads a newer sample, which shortens the delay.
            H = std::clamp(mod[j] + depthSamples, 0.0f, std::max(maxOffset, 0.0f));
            const float p = static_cast<float>(j * U) + H;
            int k = static_cast<int>(p);
            float frac = p - static_cast<float>(k);
            // Past the end, the last pair with frac = 1 gives the newest sample itself without
            // reading beyond the row.
            if (k >= lastIndex)
            {
                k = lastIndex - 1;
                frac = 1.0f;
            }
            y[j] = (1.0f - frac) * b[k] + frac * b[k + 1];
        }
        currentOffsets[static_cast<size_t>(c)] = H;
    }
    keepHistory();
    return out;
}
} // namespace velk::audio
