/*
 * Measures one sinusoid per channel with a single-bin DFT and turns the result into the start
 * values, amplitude factor and phase correction of a synthesis block. analyseSignal carries two
 * tracks per channel between calls: what was measured, used to judge stability, and what was
 * synthesised, used to join blocks. reset must run after the channel count changes, since it sizes
 * that state and channels beyond it are not analysed.
 */
#include "dsp/restoration/SinusoidalSynthesis.h"

#include "core/audio/ProcessorParameter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velk::audio
{
namespace
{
constexpr float twoPi = 2.0f * std::numbers::pi_v<float>;

// delta - round(delta / 2 pi) * 2 pi, halves to even.
float wrapPhase(float delta)
{
    // Keeps the result within half a turn of zero: 4.0 rad rounds to one turn and becomes about
    // -2.283.
    return delta - roundHalfEven(delta / twoPi) * twoPi;
}

// Single-bin DFT of x[0 .. length) at the relative frequency: sum x[n] e^(-j w n).
void goertzel(const float* x, int length, double relativeFrequency, double& re, double& im)
{
    const double w = 2.0 * std::numbers::pi * relativeFrequency;
    const double coefficient = 2.0 * std::cos(w);
    double s1 = 0.0, s2 = 0.0;
    for (int i = 0; i < length; ++i)
    {
        const double s0 = x[i] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // y = s1 - e^(-jw) s2 is the sum rotated by e^(jw (length - 1)).
    const double yr = s1 - std::cos(w) * s2;
    const double yi = std::sin(w) * s2;
    // The recursion leaves the sum turned by the phase of the last sample; turning it back makes
    // the returned phase refer to x[0], which is what startPhase needs.
    const double back = -w * double(length - 1);
    re = yr * std::cos(back) - yi * std::sin(back);
    im = yr * std::sin(back) + yi * std::cos(back);
}
} // namespace

void SinusoidalSynthesis::reset()
{
    m_firstBlock = true;
    m_filter.reset();
    const size_t n = size_t(std::max(m_numChannels, 0));
    m_analysisAmplitude.assign(n, 0.0f);
    m_synthesisAmplitude.assign(n, 0.0f);
    m_predictedPhase.assign(n, 0.0f);
    m_synthesisPhase.assign(n, 0.0f);
    m_stable.assign(n, false);
}

void SinusoidalSynthesis::analyseSignal(const Signal32& signal, int channel, float frequency,
                                        float& startAmplitude, float& startPhase, float& amplitudeFactor,
                                        float& phaseCorrection)
{
    const size_t c = size_t(channel);
    const int n = signal.getNumOfSamples();
    const bool usable = channel >= 0 && c < m_synthesisAmplitude.size() && channel < signal.getNumOfChannels() &&
                        signal.getData() != nullptr && n > 0;
    amplitudeFactor = 1.0f;
    phaseCorrection = 0.0f;
    startPhase = usable ? m_synthesisPhase[c] : 0.0f;
    startAmplitude = 0.0f;
    if (!usable || !(frequency > 0.0f) || !(m_sampleRate > 0.0) || !std::isfinite(frequency))
        return;

    const double relative = double(frequency) / m_sampleRate;
    const double period = std::nearbyint(m_sampleRate / double(frequency));
    int length = n;
    // Cutting to whole periods keeps a partial cycle from skewing the result: at 44100 Hz and 100
    // Hz the period is 441, so 1024 samples are measured over 882.
    if (period >= 1.0 && period <= double(n))
        length = n - int(std::fmod(double(n), period));

    double re = 0.0, im = 0.0;
    goertzel(signal.getReadPointer(channel), length, relative, re, im);
    const float phase = float(std::atan2(im, re));
    float amplitude = float(2.0 * std::hypot(re, im) / double(length));
    if (!std::isfinite(amplitude))
        amplitude = 0.0f;

    // Seeding both tracks with the measurement gives the first block a deviation of 0 and a
    // correction of 0. The flag is only read here, so every channel can be seeded before the owner
    // clears it.
    if (m_firstBlock)
    {
        m_analysisAmplitude[c] = amplitude;
        m_synthesisAmplitude[c] = amplitude;
        m_predictedPhase[c] = phase;
        m_synthesisPhase[c] = phase;
    }

    const float r1 = amplitude / (m_analysisAmplitude[c] + 1e-12f);
    const float change = std::max(r1, 1.0f / (r1 + 1e-12f));
    const float deviation = std::fabs(wrapPhase(phase - m_predictedPhase[c]));
    // At sensitivity 10 the limit is 0.1: an amplitude ratio of 1.25 passes with a deviation of
    // 0.06 rad (0.075) but not with 0.1 rad (0.125).
    const bool stable = m_sensitivity / 100.0f > change * deviation;
    m_stable[c] = stable;

    startAmplitude = m_synthesisAmplitude[c];
    startPhase = m_synthesisPhase[c];
    const float r2 = amplitude / (m_synthesisAmplitude[c] + 1e-12f);
    if (stable || m_firstBlock)
    {
        amplitudeFactor = std::clamp(r2, 0.25f, 1.5f);
        phaseCorrection = wrapPhase(phase - m_synthesisPhase[c]);
    }
    else
    {
        // An unstable measurement may only nudge the amplitude and leaves the phase running
        // freely, so a passing sound at this frequency does not pull the oscillator away.
        amplitudeFactor = std::clamp(r2, 0.8f, 1.05f);
        phaseCorrection = 0.0f;
    }

    // Both phases move on to the start of the next block, the prediction from the measured phase
    // and the synthesis from its own corrected one.
    const float advance = float(double(n) * 2.0 * std::numbers::pi * relative);
    m_analysisAmplitude[c] = amplitude;
    // Phases are used modulo 2 pi only; kept wrapped so that long streams keep
    // their precision.
    m_predictedPhase[c] = wrapPhase(phase + advance);
    m_synthesisAmplitude[c] = m_synthesisAmplitude[c] * amplitudeFactor;
    m_synthesisPhase[c] = wrapPhase(m_synthesisPhase[c] + advance + phaseCorrection);
}
} // namespace velk::audio
