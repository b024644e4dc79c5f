/*
 * Compares each frame's magnitudes with those of earlier frames and averages, per lag, the part
 * that looks like a scaled repeat. setFormat derives frame, hop and history length, then calls
 * reset, which sizes the buffers processFrameSpectrum relies on. Each frame overwrites the oldest
 * slot of a ring, refreshes that slot's energy and smoothed row, and then visits the lags. The
 * results gather in meanPowerSpectrum and lagEchoSpectra.
 */
#include "dsp/neural/EchoRemover.h"

#include "dsp/neural/SpectralSmoothing.h"
#include "dsp/restoration/FrameSizing.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>

namespace velk::audio
{
namespace
{
using Lock = std::lock_guard<std::recursive_mutex>;
constexpr int kernelTaps = 15;

// Sums in eight float lanes, added in double at the end: vectorises and
// stays close to a double-precision sum for rows of audio magnitudes.
double dot(const float* a, const float* b, int n)
{
    float lanes[8] = {};
    int k = 0;
    for (; k + 8 <= n; k += 8)
        for (int j = 0; j < 8; ++j)
            lanes[j] += a[k + j] * b[k + j];
    double s = 0.0;
    for (float v : lanes)
        s += v;
    for (; k < n; ++k)
        s += double(a[k]) * b[k];
    return s;
}

double sumOfSquares(const float* a, int n)
{
    return dot(a, a, n);
}

} // namespace

EchoRemover::EchoRemover() : FrameSpectrumProcessor(1) {}

EchoRemover::~EchoRemover() = default;

bool EchoRemover::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    const Lock lock(getProcessingLock());
    if (input.sampleRate != output.sampleRate || !(input.sampleRate > 0.0) || input.getNumOfChannels() < 1)
        return false;
    BaseAudioProcessor::setFormat(input, output);
    const double rate = input.sampleRate;
    const int n = nearestPowerOfTwo(rate / 50.0);
    if (n < 4)
        return false;
    const int hop = n / 2;
    // The history counted in hops: two seconds at 48 kHz with a hop of 512 is 187.5, rounded to
    // 188 lags.
    historyLength = int(std::nearbyint(rate * double(historySeconds) / hop));
    m_fftSize = n;
    m_frameLength = n;
    m_hopSize = hop;
    generateWindows();
    m_kernel.assign(kernelTaps, 0.0f);
    double sum = 0.0;
    for (int k = 0; k < kernelTaps; ++k)
        sum += 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (k + 0.5) / kernelTaps);
    Signal32 ir(1, kernelTaps);
    for (int k = 0; k < kernelTaps; ++k)
    {
        m_kernel[size_t(k)] = float((0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (k + 0.5) / kernelTaps)) / sum);
        ir.getWritePointer(0)[k] = m_kernel[size_t(k)];
    }
    smoothingFilter.setImpulseResponse(ir);
    const int bins = n / 2 + 1;
    const double nyquist = rate * 0.5;
    const HertzToMelValueMapping mel;
    const double melMax = mel.forward(nyquist);
    melScale.createInterpolationMap(bins, bins, [=](double x) { return mel.inverse(x * melMax) / nyquist; });
    m_inverse.assign(size_t(bins), 0.0f);
    // Comes last, as it reads the frame and history lengths set above. It takes the same lock
    // again, which the recursive mutex allows.
    reset();
    return true;
}

void EchoRemover::reset()
{
    const Lock lock(getProcessingLock());
    BaseSpectralProcessor::flush();
    frameCounter = 0;
    const int bins = m_frameLength.load() / 2 + 1;
    magnitudeHistory.clear();
    lagEchoSpectra.clear();
    m_spareLagSpectra.clear();
    for (int u = 0; u < historyLength; ++u)
    {
        magnitudeHistory.emplace_back(1, bins, 0.0f);
        lagEchoSpectra.emplace_back(1, bins, 0.0f);
        m_spareLagSpectra.emplace_back(1, bins, 0.0f);
    }
    m_slotEnergy.assign(size_t(std::max(0, historyLength)), 0.0);
    m_smoothedHistory.assign(size_t(std::max(0, historyLength)), std::vector<float>(size_t(bins), 0.0f));
    // Left empty until the first frame, which swaps the spare in.
    meanPowerSpectrum = Signal32();
    m_spareMeanPower = Signal32(1, bins, 0.0f);
}

const ComplexSignal32* EchoRemover::processFrameSpectrum(const ComplexSignal32& spectrum, const Signal32&, bool)
{
    const int L = historyLength;
    const int bins = int(m_inverse.size());
    if (L < 1 || spectrum.getNumOfSamples() != bins || int(magnitudeHistory.size()) != L)
        return &spectrum;
    const int64_t n = frameCounter;
    float* S = magnitudeHistory[size_t(n % L)].getWritePointer(0);
    std::fill(S, S + bins, 0.0f);
    for (int c = 0; c < spectrum.getNumOfChannels(); ++c)
    {
        const std::complex<float>* x = spectrum.getReadPointer(c);
        for (int k = 0; k < bins; ++k)
            S[k] += magnitude(x[k]);
    }
    // Weights of a plain mean over all frames since reset: 0 and 1 for the first frame, 0.75 and
    // 0.25 for the fourth.
    const float a = float(double(n) / double(n + 1));
    const float b = float(1.0 / double(n + 1));
    if (meanPowerSpectrum.getData() == nullptr)
        std::swap(meanPowerSpectrum, m_spareMeanPower);
    float* power = keepUnshared(meanPowerSpectrum, m_spareMeanPower).getWritePointer(0);
    for (int k = 0; k < bins; ++k)
        power[k] = n == 0 ? S[k] * S[k] : a * power[k] + b * S[k] * S[k];
    // Each history slot keeps its energy and its smoothed spectrum: the
    // smoothing is linear, so smooth(S - g P) = smooth(S) - g smooth(P), and
    // a lag costs one dot product and one pass over the bins.
    const size_t current = size_t(n % L);
    // Needed before the lag loop, because lag 0 reads this slot. There P is S, so for a frame well
    // above silence g is close to 1, the residual vanishes and the lag averages the frame's power.
    m_slotEnergy[current] = sumOfSquares(S, bins);
    float* smoothedS = m_smoothedHistory[current].data();
    smoothAcrossBins(m_kernel.data(), kernelTaps, S, smoothedS, bins);
    float* inverse = m_inverse.data();
    for (int k = 0; k < bins; ++k)
        inverse[k] = 1.0f / (S[k] + 1e-12f);
    for (int u = 0; u < L; ++u)
    {
        // Adding L keeps the index positive. With L = 188, frame 200 and lag 15, the sum 373
        // leaves slot 185, where frame 185 was stored.
        const size_t slot = size_t((int64_t(L) - u + n) % L);
        const float* P = magnitudeHistory[slot].getReadPointer(0);
        const float* smoothedP = m_smoothedHistory[slot].data();
        // Least-squares gain that fits the older frame to this one. A slot not yet filled has zero
        // energy: the small term makes g 0 and the product below adds nothing, though the frame
        // still counts in the mean.
        const float g = float(dot(S, P, bins) / (m_slotEnergy[slot] + 1e-12));
        float* E = keepUnshared(lagEchoSpectra[size_t(u)], m_spareLagSpectra[size_t(u)]).getWritePointer(0);
        const float keep = n == 0 ? 0.0f : a;
        const float add = n == 0 ? 1.0f : b;
        for (int k = 0; k < bins; ++k)
        {
            const float F = smoothedS[k] - g * smoothedP[k];
            // G is the share of S that the scaled copy explains: S = 2 with a smoothed residual of
            // 0.5 gives 0.75. A negative residual, where the copy is louder, is held at 1.
            const float G = std::clamp(1.0f - F * inverse[k], 0.0f, 1.0f);
            E[k] = keep * E[k] + add * (S[k] * P[k] * G);
        }
    }
    frameCounter = n + 1;
    return &spectrum;
}
} // namespace velk::audio
