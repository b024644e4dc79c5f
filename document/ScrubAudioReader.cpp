#include "document/ScrubAudioReader.h"

#include "core/dsp/WindowFunctions.h"
#include "core/vector/VectorOps.h"
#include "document/ApplyProcessorTask.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

namespace velk::audio
{
namespace
{
constexpr float pi = std::numbers::pi_v<float>;

unsigned processSeed()
{
    static std::mutex m;
    static std::mt19937 random { std::random_device {}() };
    std::lock_guard<std::mutex> lock(m);
    return unsigned(random());
}
} // namespace

int ScrubAudioReader::frameLengthFor(double sampleRate)
{
    return editing::powerOfTwoNearest(double((long long) (sampleRate / 25.0)));
}

ScrubAudioReader::ScrubAudioReader(std::shared_ptr<BaseAudioReader> reader) : source(std::move(reader))
{
    if (source != nullptr)
    {
        m_format = source->getFormat();
        m_numOfSourceSamples = source->getNumOfSourceSamples();
    }
    channels = std::max(m_format.getNumOfChannels(), 1);
    frameLength = frameLengthFor(m_format.sampleRate > 0.0 ? m_format.sampleRate : 44100.0);
    bins = frameLength / 2 + 1;
    residual = Signal32(channels, bins, 0.0f);
    peaks.assign(size_t(channels), {});
    for (auto& list : peaks)
        list.reserve(size_t(bins / 2));
    sqrtHann = WindowFunctions::generateSqrtHannWindow(channels, frameLength);
    hann = WindowFunctions::generateHannWindow(channels, frameLength);
    transform.allocate(frameLength);
    uniform.initializeUniform(channels, pi, 0.0f, processSeed());
    gaussian.initializeGaussian(channels, 1.0f, 0.0f, processSeed());
    input = Signal32(channels, frameLength + frameLength / 4);
    frameA = Signal32(channels, frameLength);
    frameB = Signal32(channels, frameLength);
    spectrumA = ComplexSignal32(channels, bins);
    spectrumB = ComplexSignal32(channels, bins);
    spectrum = ComplexSignal32(channels, bins);
    noise = Signal32(channels, frameLength);
    tones = Signal32(channels, frameLength);
    values.assign(size_t(bins) * 2, 0.0f);
    pending = Signal32(channels, frameLength / 2, 0.0f);
    pendingOffset = frameLength / 2; // nothing pending
}

long long ScrubAudioReader::getPosition() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return position;
}

long long ScrubAudioReader::getNumOfSourceSamples() const
{
    return source != nullptr ? source->getNumOfSourceSamples() : 0;
}

std::vector<ScrubAudioReader::Peak> ScrubAudioReader::getPeaks(int channel) const
{
    std::lock_guard<std::mutex> lock(mutex);
    return channel >= 0 && channel < channels ? peaks[size_t(channel)] : std::vector<Peak> {};
}

bool ScrubAudioReader::setPosition(long long p)
{
    const int L = frameLength, q = L / 4;
    // The source is read outside the lock; only this thread touches input.
    Signal32 piece(channels, L + q);
    if (source != nullptr)
    {
        source->setPosition(p - L / 2 - q);
        source->read(piece);
    }
    for (int c = 0; c < channels; ++c)
        vec::mulC(piece.getReadPointer(c), 1.0f / float(L), piece.getWritePointer(c), L + q);

    std::lock_guard<std::mutex> lock(mutex);
    position = p;
    for (int c = 0; c < channels; ++c)
    {
        vec::mul(piece.getReadPointer(c), hann.getReadPointer(c), frameA.getWritePointer(c), L);
        vec::mul(piece.getReadPointer(c) + q, hann.getReadPointer(c), frameB.getWritePointer(c), L);
    }
    transform.forwardReal(frameA, spectrumA);
    transform.forwardReal(frameB, spectrumB);
    for (int c = 0; c < channels; ++c)
    {
        const std::complex<float>* a = spectrumA.getReadPointer(c);
        const std::complex<float>* b = spectrumB.getReadPointer(c);
        float* m = residual.getWritePointer(c);
        for (int k = 0; k < bins; ++k)
            m[k] = std::abs(b[k]);
        auto& list = peaks[size_t(c)];
        list.clear();
        for (int k = 1; k + 1 < bins; ++k)
        {
            const float v = m[k], l = m[k - 1], r = m[k + 1];
            if (!(v > l && v > r && v > 1.5f * std::min(l, r)))
                continue;
            const float pb = std::arg(b[k]);
            float d = pb - std::arg(a[k]);
            d -= 2.0f * pi * std::nearbyint(d / (2.0f * pi));
            list.push_back({ v, k, std::polar(1.0f, 2.0f * d), std::polar(1.0f, pb) });
            m[k - 1] = m[k] = m[k + 1] = 0.0f;
        }
    }
    return true;
}

void ScrubAudioReader::makeHop()
{
    const int L = frameLength;
    // Noise of the residual spectrum with random phases.
    for (int c = 0; c < channels; ++c)
    {
        float* amplitude = values.data();
        float* phase = values.data() + bins;
        gaussian.fillVector(amplitude, bins);
        uniform.fillVector(phase, bins);
        const float* m = residual.getReadPointer(c);
        std::complex<float>* s = spectrum.getWritePointer(c);
        for (int k = 0; k < bins; ++k)
            s[k] = std::polar(m[k] * std::fabs(amplitude[k]), phase[k]);
    }
    transform.inverseReal(spectrum, noise);
    // The peaks as sinusoids, their phases running on by one hop.
    for (int c = 0; c < channels; ++c)
    {
        std::complex<float>* s = spectrum.getWritePointer(c);
        vec::zero(s, bins);
        for (Peak& peak : peaks[size_t(c)])
        {
            s[peak.bin] = peak.magnitude * peak.phase;
            peak.phase *= peak.advance;
            peak.phase /= std::abs(peak.phase); // keeps a unit rotation over long holds
        }
    }
    transform.inverseReal(spectrum, tones);
    if (overlap.getNumOfSamples() != L || overlap.getNumOfChannels() != channels)
        overlap = Signal32(channels, L, 0.0f);
    const int half = L / 2;
    for (int c = 0; c < channels; ++c)
    {
        float* n = noise.getWritePointer(c);
        const float* t = tones.getReadPointer(c);
        const float* w = sqrtHann.getReadPointer(c);
        const float* h = hann.getReadPointer(c);
        float* o = overlap.getWritePointer(c);
        for (int k = 0; k < L; ++k)
            n[k] = n[k] * w[k] + t[k] * h[k] + o[k];
        vec::move(n, pending.getWritePointer(c), half);
        vec::move(n + half, o, L - half);
        vec::zero(o + (L - half), half);
    }
    pendingOffset = 0;
}

int ScrubAudioReader::read(Signal32& block)
{
    const int n = block.getNumOfSamples();
    const int outChannels = block.getNumOfChannels();
    if (n <= 0 || outChannels <= 0)
        return std::max(n, 0);
    std::lock_guard<std::mutex> lock(mutex);
    const int half = frameLength / 2;
    for (int done = 0; done < n;)
    {
        if (pendingOffset >= half)
            makeHop();
        const int take = std::min(n - done, half - pendingOffset);
        for (int c = 0; c < outChannels; ++c)
        {
            float* out = block.getWritePointer(c) + done;
            if (c < channels)
                vec::move(pending.getReadPointer(c) + pendingOffset, out, take);
            else
                vec::zero(out, take);
        }
        pendingOffset += take;
        done += take;
    }
    return n;
}
} // namespace velk::audio
