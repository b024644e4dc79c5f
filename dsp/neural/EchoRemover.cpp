#include "dsp/neural/EchoRemover.h"

#include "dsp/restoration/FrameSizing.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>

namespace velk
{
double HertzToMelValueMapping::forward(double hertz) const
{
    return 1127.0 * std::log(1.0 + hertz / 700.0);
}

double HertzToMelValueMapping::inverse(double mel) const
{
    return 700.0 * (std::exp(mel / 1127.0) - 1.0);
}
} // namespace velk

namespace velk::audio
{
namespace
{
using Lock = std::lock_guard<std::recursive_mutex>;
constexpr int kernelTaps = 15;

// A buffer of this shape that nobody else holds: s itself, or the spare
// swapped in, or (only when both are held) a new one.
Signal32& writable(Signal32& s, Signal32& spare)
{
    if (s.getData() != nullptr && s.getData().use_count() == 1)
        return s;
    std::swap(s, spare);
    if (s.getData() == nullptr || s.getData().use_count() > 1 || s.getNumOfSamples() != spare.getNumOfSamples())
        s = Signal32(1, spare.getNumOfSamples());
    return s;
}
} // namespace

EchoRemover::EchoRemover() : BaseSpectralProcessor(1) {}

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
    m_sum.assign(size_t(bins), 0.0f);
    m_residual.assign(size_t(bins), 0.0f);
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
    meanPowerSpectrum = Signal32();
    m_spareMeanPower = Signal32(1, bins, 0.0f);
}

std::list<ComplexSignal32> EchoRemover::process(const ComplexSignal32& spectrum, const Signal32&, bool)
{
    std::list<ComplexSignal32> out;
    const int L = historyLength;
    const int bins = int(m_sum.size());
    if (L < 1 || spectrum.getNumOfSamples() != bins || int(magnitudeHistory.size()) != L)
    {
        out.push_back(spectrum);
        return out;
    }
    const int64_t n = frameCounter;
    float* S = magnitudeHistory[size_t(n % L)].getWritePointer(0);
    std::fill(S, S + bins, 0.0f);
    for (int c = 0; c < spectrum.getNumOfChannels(); ++c)
    {
        const std::complex<float>* x = spectrum.getReadPointer(c);
        for (int k = 0; k < bins; ++k)
            S[k] += magnitude(x[k]);
    }
    const float a = float(double(n) / double(n + 1));
    const float b = float(1.0 / double(n + 1));
    if (meanPowerSpectrum.getData() == nullptr)
        std::swap(meanPowerSpectrum, m_spareMeanPower);
    float* power = writable(meanPowerSpectrum, m_spareMeanPower).getWritePointer(0);
    for (int k = 0; k < bins; ++k)
        power[k] = n == 0 ? S[k] * S[k] : a * power[k] + b * S[k] * S[k];
    const int half = kernelTaps / 2;
    const float* w = m_kernel.data();
    float* R = m_residual.data();
    for (int u = 0; u < L; ++u)
    {
        const float* P = magnitudeHistory[size_t((int64_t(L) - u + n) % L)].getReadPointer(0);
        double sp = 0.0, pp = 0.0;
        for (int k = 0; k < bins; ++k)
        {
            sp += double(S[k]) * P[k];
            pp += double(P[k]) * P[k];
        }
        const float g = float(sp / (pp + 1e-12));
        for (int k = 0; k < bins; ++k)
            R[k] = S[k] - g * P[k];
        float* E = writable(lagEchoSpectra[size_t(u)], m_spareLagSpectra[size_t(u)]).getWritePointer(0);
        for (int k = 0; k < bins; ++k)
        {
            float f = 0.0f;
            if (k >= half && k + half < bins)
                for (int j = -half; j <= half; ++j)
                    f += w[j + half] * R[k + j];
            else
                for (int j = -half; j <= half; ++j)
                    f += w[j + half] * R[std::clamp(k + j, 0, bins - 1)];
            const float G = std::clamp(1.0f - f / (S[k] + 1e-12f), 0.0f, 1.0f);
            const float W = S[k] * P[k] * G;
            E[k] = n == 0 ? W : a * E[k] + b * W;
        }
    }
    frameCounter = n + 1;
    out.push_back(spectrum);
    return out;
}
} // namespace velk::audio
