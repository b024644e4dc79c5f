/*
 * Takes a block through drive, optional oversampling and two gain stages, applies the gain to a
 * delayed copy, and returns to the input rate. The gains are computed from the undelayed signal
 * while the audio waits for lookAhead samples, so a reduction is in place before its peak arrives.
 * setFormat sizes the per-channel state; until it has accepted a format, process returns its input
 * untouched. Changes of oversampling or look-ahead are picked up at the start of process, under
 * the same lock that setFormat and reset take. Latency leaves through two atomics, which
 * getProcessingInfo reads without that lock.
 */
#include "dsp/dynamics/Limiter.h"

#include "core/Localization.h"

#include <algorithm>
#include <cmath>

namespace velk::audio
{
Limiter::Limiter()
{
    inputLevel.initialize("Input level", "dB", 0.0f, 32.0f, 0.0f, 2);
    outputLevel.initialize("Output level", "dB", -32.0f, 0.0f, -1.0f, 2);
    attack.initialize("Attack time", "ms", 0.01f, 500.0f, 2.0f, 2);
    release.initialize("Release time", "ms", 1.0f, 5000.0f, 1000.0f, 2);
    lookAheadTime.initialize("Look-ahead time", "ms", 0.0f, 30.0f, 7.5f, 2);
    lookAheadTime.m_isAutomatable = false;
    peakLinking.initialize("Peak channel linking", "%", 0.0f, 100.0f, 50.0f, 1);
    compressorLinking.initialize("Compressor channel linking", "%", 0.0f, 100.0f, 100.0f, 1);
    oversampling.initialize("Oversampling", "", 1, 4, 4, 0);
    autoRelease.initialize("Auto-Release", "", true);
    // The table follows the order of enum Parameter, because the loop uses the position as the
    // slot number. process() relies on that order again when it consumes flags by range, such as
    // InputLevel to ReleaseTime.
    ProcessorParameter* table[] = {&inputLevel,  &outputLevel,       &attack,
                                   &release,     &lookAheadTime,     &peakLinking,
                                   &compressorLinking, &oversampling, &autoRelease};
    for (int i = 0; i < numParameters; ++i)
        setParameterSlot(i, table[i]);
}

Limiter::~Limiter() = default;

std::string Limiter::getName() const
{
    return "Limit";
}

bool Limiter::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    // Held to the end while reset() takes it again, so the processing lock has to be recursive.
    std::lock_guard lock(getProcessingLock());
    BaseAudioProcessor::setFormat(input, output);
    const bool equalRates = input.sampleRate == output.sampleRate;
    formatValid = equalRates && input.sampleRate > 0.0 && input.getNumOfChannels() > 0;
    if (!formatValid)
    {
        updateReportedLatency();
        return equalRates;
    }
    numChannels = input.getNumOfChannels();
    peakFollower.assign(static_cast<size_t>(numChannels), 1.0f);
    levelAverage.assign(static_cast<size_t>(numChannels), 0.1f);
    gainState.assign(static_cast<size_t>(numChannels), 1.0f);
    // Room for the longest look-ahead: 30 ms at 48 kHz is 1440 samples, or 5760 at factor 4, plus
    // a margin of 16. This line and gainState come before updateOversamplingFactor(), which goes
    // on to set the smoother's length and fill it from gainState.
    smoothing.prepare(numChannels, 4 * dynamics::msToSamples(30.0, input.sampleRate) + 16);
    updateOversamplingFactor();
    reserveBlocks();
    reset();
    return true;
}

void Limiter::setEstimatedBlockSize(int samples)
{
    std::lock_guard lock(getProcessingLock());
    BaseAudioProcessor::setEstimatedBlockSize(samples);
    // Without a valid format there is nothing to size for; setFormat() reserves the blocks itself
    // later.
    if (formatValid)
        reserveBlocks();
}

void Limiter::reserveBlocks()
{
    const int block = getEstimatedBlockSize();
    if (block < 1)
        return;
    // Sized for factor 4 whatever the current factor is, so a later change of oversampling fits
    // the same blocks: an estimate of 512 reserves 2048 samples.
    constexpr int highestFactor = 4;
    const int oversampled = highestFactor * block;
    dynamics::reserveBlock(mainBlock, numChannels, block);
    for (Signal32* s : {&upsampled, &high, &delayed, &compressorGain, &totalGain})
        dynamics::reserveBlock(*s, numChannels, oversampled);
    // One sample more than the block, to match the N / factor + 1 that process() asks for after
    // downsampling.
    results.reserve(numChannels, block + 1);
}

void Limiter::updateOversamplingFactor()
{
    factor = std::clamp(oversampling.getValue(), 1, 4);
    oversampledRate = factor * m_inputFormat.sampleRate;
    upsampler.prepare(Oversampler::Up, numChannels, factor, 8192);
    downsampler.prepare(Oversampler::Down, numChannels, factor, 8192 * factor);
    // Prepared anew along with the resamplers, so its length has to be set again;
    // updateLookAhead() does that with the new factor.
    delay.prepare(numChannels, 4 * dynamics::msToSamples(30.0, m_inputFormat.sampleRate) + 16);
    updateLookAhead();
}

void Limiter::updateLookAhead()
{
    const int d = dynamics::msToSamples(lookAheadTime.getValue(), m_inputFormat.sampleRate);
    // The look-ahead is a whole number of input samples times the factor, so dividing by the
    // factor gives the exact latency. 7.5 ms at 48 kHz is 360 samples, hence 1440 at factor 4 and
    // a reported 360. Settings below 4 samples, 0 ms included, become 3, so there is still a
    // window to smooth over.
    lookAhead = d >= 4 ? factor * d : factor * 3;
    smoothing.setLength(lookAhead, 1.0f);
    for (int c = 0; c < numChannels; ++c)
        smoothing.fill(c, gainState[static_cast<size_t>(c)]);
    // The window spans the current and the N preceding samples, so every tap
    // of the smoothing kernel sees the sample leaving the delay line: the
    // smoothed gain alone keeps the delayed peak at full scale.
    negatedMaximum.windowLength = lookAhead + 1;
    negatedMaximum.reserve(numChannels, lookAhead + 1);
    delay.setDelay(lookAhead);
    updateReportedLatency();
}

void Limiter::updateReportedLatency()
{
    reportedOutputLatency.store(formatValid ? lookAhead / factor : 0);
    // At factor 1 process() skips both resamplers, so they add no latency.
    reportedBlockLatency.store(formatValid && factor >= 2 ? upsampler.getDelay() + downsampler.getDelay() : 0);
}

ProcessingInfo Limiter::getProcessingInfo() const
{
    ProcessingInfo info;
    info.outputLatency = reportedOutputLatency.load();
    info.blockLatency = reportedBlockLatency.load();
    return info;
}

void Limiter::reset()
{
    std::lock_guard lock(getProcessingLock());
    if (!formatValid)
        return;
    delay.clear();
    smoothing.fill(std::pow(10.0f, inputLevel.getValue() / 20.0f));
    negatedMaximum.clear();
    negatedMaximum.reserve(numChannels, lookAhead + 1);
    upsampler.reset();
    downsampler.reset();
    std::fill(peakFollower.begin(), peakFollower.end(), 1.0f);
    std::fill(levelAverage.begin(), levelAverage.end(), 0.1f);
    std::fill(gainState.begin(), gainState.end(), 1.0f);
}

void Limiter::applyChannelLinking(Signal32& gains, float link)
{
    dynamics::linkChannels(gains, link, false);
}

Signal32 Limiter::process(const Signal32& input, bool bypass)
{
    std::lock_guard lock(getProcessingLock());
    const int n = input.getNumOfSamples();
    const int inChannels = input.getNumOfChannels();
    if (!formatValid || n <= 0 || inChannels <= 0 || input.getData() == nullptr)
        return input;

    // 1. Changed parameters, each flag consumed once.
    const int oldOutput = reportedOutputLatency.load(), oldBlock = reportedBlockLatency.load();
    const bool factorChanged = consumeParameterModified(Oversampling);
    const bool lookAheadChanged = consumeParameterModified(LookAheadTime);
    consumeParametersModified(InputLevel, ReleaseTime);
    consumeParametersModified(PeakChannelLinking, CompressorChannelLinking);
    consumeParameterModified(AutoRelease);
    // updateOversamplingFactor() ends in updateLookAhead(), so one branch covers both changes. A
    // modified flag whose clamped value equals the current factor leaves the resamplers and their
    // history alone.
    if (factorChanged && std::clamp(oversampling.getValue(), 1, 4) != factor)
        updateOversamplingFactor();
    else if (lookAheadChanged)
        updateLookAhead();
    if (oldOutput != reportedOutputLatency.load() || oldBlock != reportedBlockLatency.load())
        notifyLatencyChanged();

    const int C = numChannels;
    // 2. Drive, on exactly C channels.
    const float drive = bypass ? 1.0f : std::pow(10.0f, inputLevel.getValue() / 20.0f);
    dynamics::shape(mainBlock, C, n);
    for (int c = 0; c < C; ++c)
    {
        float* x = mainBlock.getWritePointer(c);
        // Channels the format promised but the block lacks become silence, so the stages below can
        // run on exactly C rows. Input channels beyond C are not read here.
        if (c < inChannels)
        {
            const float* src = input.getReadPointer(c);
            for (int i = 0; i < n; ++i)
                x[i] = src[i] * drive;
        }
        else
            std::fill_n(x, n, 0.0f);
    }
    // 3. Oversampling.
    const Signal32* y = &mainBlock;
    if (factor >= 2)
    {
        upsampler.process(mainBlock, upsampled);
        y = &upsampled;
    }
    const int N = y->getNumOfSamples();

    // Without oversampling the result buffer is written directly; otherwise out is an intermediate
    // block that step 13 downsamples.
    Signal32& out = factor >= 2 ? high : results.next(C, N);
    dynamics::shape(out, C, N);
    if (N > 0)
    {
        // 4, 5, 6, 7. Delay, level and the compressor stage.
        const double fs = oversampledRate;
        // Coefficients on a base of 10: after the set time a tenth of the distance to the target
        // is left. An attack of 2 ms at 48 kHz spans 96 samples, so aA is 10^(-1/96), about 0.976,
        // and cA about 0.024. The parameters' lower limits above 0 keep the divisions finite.
        const double aA = std::pow(10.0, -1.0 / (attack.getValue() * 0.001 * fs));
        const double aR = std::pow(10.0, -1.0 / (release.getValue() * 0.001 * fs));
        const float cA = static_cast<float>(1.0 - aA), cR = static_cast<float>(1.0 - aR);
        const float cAR = static_cast<float>(1.0 - std::pow(10.0, -1.0 / (0.2 * fs)));
        const bool automatic = autoRelease.getValue();
        // About -196 dB. The floor keeps the running average above 0, which matters because the
        // peak follower is divided by it.
        const float minimumLevel = std::pow(10.0f, -9.8f);
        float rc = cR;
        dynamics::shape(delayed, C, N);
        dynamics::shape(compressorGain, C, N);
        dynamics::shape(totalGain, C, N);
        for (int c = 0; c < C; ++c)
        {
            const float* x = y->getReadPointer(c);
            delay.processRow(c, x, delayed.getWritePointer(c), N);
            float* g = compressorGain.getWritePointer(c);
            float& s = gainState[static_cast<size_t>(c)];
            float& p = peakFollower[static_cast<size_t>(c)];
            float& v = levelAverage[static_cast<size_t>(c)];
            // This branch moves only gainState on; peakFollower and levelAverage keep their values
            // until automatic release runs again.
            if (!automatic)
            {
                // Fixed coefficients: the targets first, then the smoothing
                // without branches (pairs of channels together).
                for (int i = 0; i < N; ++i)
                    g[i] = 1.0f / std::max(1.0f, std::max(std::fabs(x[i]), minimumLevel));
                // An odd channel is smoothed together with the even one before it, whose targets
                // are already in place; a last even channel runs alone. With three channels, 0 and
                // 1 run at c = 1, and 2 runs at c = 2.
                if (c % 2 == 1)
                    dynamics::smoothGains(compressorGain.getWritePointer(c - 1), g, N,
                                          gainState[static_cast<size_t>(c - 1)], s, true, 1.0f - cA, cA, cR);
                else if (c == C - 1)
                    dynamics::smoothGains(g, N, s, true, 1.0f - cA, cA, cR);
                continue;
            }
            // Levels and targets first (independent samples), then the
            // recurrence with selects in place of branches.
            float* level = totalGain.getWritePointer(c); // scratch until step 9
            for (int i = 0; i < N; ++i)
            {
                level[i] = std::max(std::fabs(x[i]), minimumLevel);
                // A level of 2 asks for a gain of 0.5; levels up to 1 ask for 1.
                g[i] = 1.0f / std::max(1.0f, level[i]);
            }
            // The state in locals: the row stores cannot alias it.
            float pl = p, vl = v, sl = s, rl = rc;
            for (int i = 0; i < N; ++i)
            {
                const float xa = level[i];
                vl = vl * (1.0f - cAR) + xa * cAR;
                // The ratio of followed peak to average level sets the release speed. At r = 4 the
                // coefficient is four times cR, capped at 1, so a short peak over a quiet signal
                // is released faster. At r <= 1 the last coefficient stays in use.
                const float r = pl / vl;
                const float raised = std::min(r * cR, 1.0f);
                rl = r > 1.0f ? raised : rl;
                const float kp = xa > pl ? cA : rl;
                pl = kp * xa + (1.0f - kp) * pl;
                const float t = g[i];
                // A target below the present gain means more reduction and uses the attack;
                // otherwise the gain recovers at the release coefficient.
                const float k = t < sl ? cA : rl;
                sl = k * t + (1.0f - k) * sl;
                g[i] = sl;
            }
            p = pl, v = vl, s = sl, rc = rl;
        }
        // Once for all channels, after each has run its row from the shared position.
        delay.advance(N);
        // 8, 9. Linking and the peak stage.
        applyChannelLinking(compressorGain, compressorLinking.getValue());
        for (int c = 0; c < C; ++c)
        {
            const float* x = y->getReadPointer(c);
            const float* cg = compressorGain.getReadPointer(c);
            float* m = totalGain.getWritePointer(c);
            // Handles what the compressor leaves above full scale: |x| = 2 with a gain of 0.8 is
            // 1.6, so the peak gain is 0.625. Their product is 0.5, which brings the 2 to exactly
            // 1. The compressor gains must be linked before this, since linking changes cg.
            for (int i = 0; i < N; ++i)
                m[i] = 1.0f / std::max(std::fabs(x[i]) * cg[i], 1.0f);
        }
        applyChannelLinking(totalGain, peakLinking.getValue());
        // 10. Total gain, held over the look-ahead and smoothed.
        if (negatedMaximum.numChannels != C)
            negatedMaximum.setNumChannels(C);
        for (int c = 0; c < C; ++c)
        {
            float* m = totalGain.getWritePointer(c);
            const float* cg = compressorGain.getReadPointer(c);
            // Negated so that a running maximum yields the minimum: 1, 0.5 and 0.8 become -1, -0.5
            // and -0.8, whose maximum -0.5 turns back into 0.5.
            for (int i = 0; i < N; ++i)
                m[i] = -(m[i] * cg[i]);
        }
        negatedMaximum.processRows(totalGain.getWritePointers(), C, N); // pairs of channels together
        for (int c = 0; c < C; ++c)
        {
            float* m = totalGain.getWritePointer(c);
            for (int i = 0; i < N; ++i)
                m[i] = -m[i];
        }
        smoothing.process(totalGain.getWritePointers(), C, N);
        // 11. Output at the oversampled rate.
        const float ceiling = std::pow(10.0f, outputLevel.getValue() / 20.0f);
        // Outside bypass the clamp comes before the ceiling, so no sample at this rate exceeds it
        // in size: -1 dB limits to about 0.891.
        for (int c = 0; c < C; ++c)
        {
            const float* d = delayed.getReadPointer(c);
            const float* S = totalGain.getReadPointer(c);
            float* o = out.getWritePointer(c);
            // Bypass still goes through the delay and the resamplers, which keeps the latency
            // unchanged, but with unity drive and without gain, clamp or ceiling. The gain states
            // go on following the signal meanwhile.
            if (bypass)
                std::copy_n(d, N, o);
            else
                for (int i = 0; i < N; ++i)
                    o[i] = ceiling * std::clamp(d[i] * S[i], -1.0f, 1.0f);
        }
        // 12. Meters at the input rate.
        auto publish = [&](const std::vector<BaseAudioWriter*>& writers, const Signal32& block) {
            // Without writers the decimation is skipped. Both calls share the decimated block, so
            // each hands it to its writers before the next one overwrites it.
            if (writers.empty())
                return;
            const Signal32& low = dynamics::decimateInto(block, factor, decimated);
            for (BaseAudioWriter* w : writers)
                w->write(low);
        };
        publish(outputWriters, out);
        publish(gainWriters, totalGain);
    }

    // 13. Back to the input rate.
    Signal32 result = out;
    if (factor >= 2)
    {
        Signal32& low = results.next(C, N / factor + 1);
        downsampler.process(out, low);
        result = low;
    }
    return dynamics::restoreChannels(result, input, results);
}
} // namespace velk::audio
