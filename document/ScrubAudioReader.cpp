#include "document/ScrubAudioReader.h"

#include "core/dsp/WindowFunctions.h"
#include "core/vector/FastLog.h"
#include "core/vector/Multiversion.h"
#include "core/vector/VectorOps.h"
#include "document/ApplyProcessorTask.h"
#include "document/FastMath.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

namespace velk::audio
{
namespace
{
constexpr float pi = std::numbers::pi_v<float>;

// Unit phasors of 1024 evenly spaced angles (steps of 0.35 degrees): a table
// instead of a sine and cosine per noise value.
struct Phasors
{
    static constexpr uint32_t count = 1024;
    std::complex<float> unit[count];
    float cosine[count], sine[count]; // the same, split for vector loads

    Phasors()
    {
        for (uint32_t i = 0; i < count; ++i)
        {
            unit[i] = std::complex<float>(std::polar(1.0, 2.0 * std::numbers::pi * i / double(count)));
            cosine[i] = unit[i].real();
            sine[i] = unit[i].imag();
        }
    }
    // The phasor of the angle 2 pi index / count, index taken modulo count.
    const std::complex<float>& operator()(uint32_t index) const { return unit[index % count]; }
};

const Phasors& phasors()
{
    static const Phasors table;
    return table;
}

// A hop's frame is noise x square-root Hann + tones x Hann: its first half
// plus the overlap goes out, its second half becomes the next overlap (the
// overlap's own second half stays zero, so it is never added).
VELK_MULTIVERSION
void overlapAdd(const float* noise, const float* tones, const float* sqrtHann, const float* hann, float* overlap,
                float* out, int half)
{
    for (int k = 0; k < half; ++k)
        out[k] = noise[k] * sqrtHann[k] + tones[k] * hann[k] + overlap[k];
    for (int k = half; k < 2 * half; ++k)
        overlap[k - half] = noise[k] * sqrtHann[k] + tones[k] * hann[k];
}

// The noise spectrum of the bin pairs (2i, 2i + 1), i < pairs: a Gaussian
// amplitude (radius[i] and the angle in gauss[i]'s low 10 bits, one to each
// bin) at the phases in the low and next 10 bits of phase[i].
VELK_MULTIVERSION
void noisePairs(const uint32_t* gauss, const uint32_t* phase, const float* radius, const float* magnitude,
                const float* cosine, const float* sine, float* out, int pairs)
{
    constexpr uint32_t mask = Phasors::count - 1;
    for (int i = 0; i < pairs; ++i)
    {
        const uint32_t g = gauss[i] & mask, p = phase[i] & mask, q = (phase[i] >> 10) & mask;
        const float a = magnitude[2 * i] * radius[i] * cosine[g];
        const float b = magnitude[2 * i + 1] * radius[i] * sine[g];
        out[4 * i] = cosine[p] * a;
        out[4 * i + 1] = sine[p] * a;
        out[4 * i + 2] = cosine[q] * b;
        out[4 * i + 3] = sine[q] * b;
    }
}

// radius[i] = sqrt(-2 ln u) of the uniform u in (0, 1) that the top 22 bits
// of bits[i] give:
// the radius of a Box-Muller draw. Both loops vectorise.
VELK_MULTIVERSION void boxMullerRadii(const uint32_t* bits, float* radius, int n)
{
    for (int i = 0; i < n; ++i)
    {
        const float u = (float(int32_t(bits[i] >> 10)) + 0.5f) * (1.0f / 4194304.0f);
        radius[i] = std::max(-2.0f * vec::lnOfNormal(u), 0.0f); // just below 1 the series may round above 0
    }
    editing::squareRootsInPlace(radius, n);
}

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
    // At least two samples: a hop of L / 2 = 0 would never fill a read.
    return std::max(2, editing::powerOfTwoNearest(double((long long) (sampleRate / 25.0))));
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
    for (auto& generator : random)
        generator.setSeed(processSeed());
    phasors();
    input = Signal32(channels, frameLength + frameLength / 4);
    frameA = Signal32(channels, frameLength);
    frameB = Signal32(channels, frameLength);
    spectrumA = ComplexSignal32(channels, bins);
    spectrumB = ComplexSignal32(channels, bins);
    spectrum = ComplexSignal32(channels, bins);
    noise = Signal32(channels, frameLength);
    tones = Signal32(channels, frameLength);
    pending = Signal32(channels, frameLength / 2, 0.0f);
    draws.assign(size_t((bins + 1) / 2) * 2, 0u);
    radii.assign(size_t((bins + 1) / 2), 0.0f);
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
    // Noise of the residual spectrum: Gaussian amplitudes of random phase.
    // Two bins share one Box-Muller draw (a radius and an angle); a Gaussian
    // amplitude's sign is a half turn, so a signed amplitude of uniform phase
    // is as random as its magnitude.
    const Phasors& unit = phasors();
    const int pairs = (bins + 1) / 2;
    uint32_t* bitsOf = draws.data();
    float* radius = radii.data();
    for (int c = 0; c < channels; ++c)
    {
        // Per pair, one draw for the radius (22 bits) and angle (10 bits),
        // one for the two phases (10 bits each).
        for (int i = 0; i < pairs; ++i)
        {
            bitsOf[i] = random[0].next();
            bitsOf[pairs + i] = random[1].next();
        }
        boxMullerRadii(bitsOf, radius, pairs);
        const float* m = residual.getReadPointer(c);
        std::complex<float>* s = spectrum.getWritePointer(c);
        const int whole = bins / 2;
        noisePairs(bitsOf, bitsOf + pairs, radius, m, unit.cosine, unit.sine, reinterpret_cast<float*>(s), whole);
        if (whole < pairs)
        {
            // An odd bin count: the last pair has its first bin only.
            const int k = 2 * whole;
            const std::complex<float>& gauss = unit(bitsOf[whole]);
            const std::complex<float>& first = unit(bitsOf[pairs + whole]);
            const float a = m[k] * radius[whole] * gauss.real();
            s[k] = {first.real() * a, first.imag() * a};
        }
    }
    // The spectra are made anew each hop: the transforms may work in them.
    for (int c = 0; c < channels; ++c)
        transform.inverseInPlace(spectrum.getWritePointer(c), noise.getWritePointer(c));
    // The peaks as sinusoids, their phases running on by one hop.
    for (int c = 0; c < channels; ++c)
    {
        std::complex<float>* s = spectrum.getWritePointer(c);
        vec::zero(s, bins);
        for (Peak& peak : peaks[size_t(c)])
        {
            const float pr = peak.phase.real(), pm = peak.phase.imag();
            const float ar = peak.advance.real(), ai = peak.advance.imag();
            s[peak.bin] = {peak.magnitude * pr, peak.magnitude * pm};
            const float re = pr * ar - pm * ai, im = pr * ai + pm * ar;
            // Back onto the unit circle (one Newton step of 1 / sqrt, exact
            // enough this close to 1), so long holds keep a unit rotation.
            const float scale = 1.5f - 0.5f * (re * re + im * im);
            peak.phase = {re * scale, im * scale};
        }
    }
    for (int c = 0; c < channels; ++c)
        transform.inverseInPlace(spectrum.getWritePointer(c), tones.getWritePointer(c));
    if (overlap.getNumOfSamples() != L || overlap.getNumOfChannels() != channels)
        overlap = Signal32(channels, L, 0.0f);
    const int half = L / 2;
    for (int c = 0; c < channels; ++c)
        overlapAdd(noise.getReadPointer(c), tones.getReadPointer(c), sqrtHann.getReadPointer(c),
                   hann.getReadPointer(c), overlap.getWritePointer(c), pending.getWritePointer(c), half);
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
