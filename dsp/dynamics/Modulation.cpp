/*
 * Mixes the dry input with a copy that is either read through a swept delay (flanger) or run
 * through swept notch filters and then a fixed delay (phaser). One Lfo drives both, with the
 * channels spread over its cycle. process consumes changed parameters, lets the chosen method fill
 * wet, and mixes the result into output. setFormat sizes the delay lines, scratch rows and filter
 * designs; until it has succeeded, process hands back its input. Phase, filter memory and the
 * flanger's glide carry over between blocks, and reset restarts them.
 */
#include "dsp/dynamics/Modulation.h"

#include "dsp/dynamics/DynamicsCommon.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>

namespace velk::audio
{
namespace
{

dynamics::Lfo::Shape lfoShape(ModulationGenerator::ModulationType t)
{
    switch (t)
    {
    case ModulationGenerator::Random:
        return dynamics::Lfo::Noise;
    case ModulationGenerator::Triangular:
        return dynamics::Lfo::Triangle;
    default:
        return dynamics::Lfo::Sine;
    }
}

constexpr double maxDelayMs = 100.0;
// The sweep's amplitude at 100 % depth; the delay itself swings by up to twice this, as
// processFlanger() shows.
constexpr double maxSweepSeconds = 0.005;
} // namespace

Modulation::Modulation()
{
    dryLevel.initialize("DryLevel", "dB", -60.0f, 6.0f, 0.0f, 2);
    effectLevel.initialize("EffectLevel", "dB", -60.0f, 6.0f, 0.0f, 2);
    effectMode.initialize("EffectMode", "", Flanger, Phaser, Flanger, 0);
    shape.initialize("ModulationShape", "", ModulationGenerator::Sinusoidal, ModulationGenerator::Triangular,
                     ModulationGenerator::Sinusoidal, 0);
    depth.initialize("ModulationDepth", "%", 0.0f, 100.0f, 20.0f, 1);
    frequency.initialize("ModulationFrequency", "Hz", 0.1f, 10.0f, 1.0f, 2);
    delayTime.initialize("DelayTime", "ms", 0.0f, 100.0f, 0.0f, 1);
    setParameterSlot(DryLevelIndex, &dryLevel);
    setParameterSlot(EffectLevelIndex, &effectLevel);
    setParameterSlot(EffectModeIndex, &effectMode);
    setParameterSlot(ModulationShapeIndex, &shape);
    setParameterSlot(ModulationDepthIndex, &depth);
    setParameterSlot(ModulationFrequencyIndex, &frequency);
    setParameterSlot(DelayTimeIndex, &delayTime);
}

Modulation::~Modulation() = default;

void Modulation::configureSweep()
{
    // A spread of 0 sets the channels evenly round the cycle: with two, the second runs half a
    // cycle ahead.
    lfo.configure(lfoShape(shape.getValue()), frequency.getValue(), 0.0);
}

bool Modulation::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    // setEstimatedBlockSize() and reset() take this lock again further down, hence the recursive
    // mutex.
    const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
    // The form !(rate > 0) refuses NaN as well. Returning before any member changes leaves an
    // earlier format in force.
    if (input.sampleRate != output.sampleRate || !(input.sampleRate > 0.0))
        return false;
    BaseAudioProcessor::setFormat(input, output);
    rate = input.sampleRate;
    channels = std::max(1, input.getNumOfChannels());
    // The longest delay is 100 ms of base plus twice the 5 ms amplitude, since 1 - v reaches 2
    // where the sweep is at -1. At 48 kHz that is about 5280 samples, plus the line's minimum and
    // 2 to spare.
    sweptDelay.prepare(channels,
                       int(std::ceil((maxDelayMs / 1000.0 + 2.0 * maxSweepSeconds) * rate) +
                           dynamics::SweptDelay::minimumDelay + 2));
    wetDelay.prepare(channels, dynamics::msToSamples(maxDelayMs, rate) + 1);
    sweepWork = Signal32(channels, flangerPiece);
    delayWork.assign(size_t(channels) * size_t(flangerPiece), 0.0);
    sweepRows.assign(size_t(channels), nullptr);
    delayRows.assign(size_t(channels), nullptr);
    // These pointers lead into the scratch blocks just allocated, so they must be set again
    // whenever those are resized.
    for (int c = 0; c < channels; ++c)
    {
        sweepRows[size_t(c)] = sweepWork.getWritePointer(c);
        delayRows[size_t(c)] = delayWork.data() + size_t(c) * size_t(flangerPiece);
    }
    inputRows.assign(size_t(channels), nullptr);
    wetRows.assign(size_t(channels), nullptr);
    notches.assign(size_t(channels), {});
    // Channel c's piece p lies at c * chunkPieces + p, which gives each channel one chunk of
    // designs.
    designs.assign(size_t(channels) * chunkPieces, {});
    // Has to be set before reset(), which does nothing while it is false.
    formatted = true;
    setEstimatedBlockSize(getEstimatedBlockSize());
    reset();
    return true;
}

void Modulation::setEstimatedBlockSize(int samples)
{
    const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
    BaseAudioProcessor::setEstimatedBlockSize(samples);
    dynamics::reserveBlockFor(*this, output);
    dynamics::reserveBlockFor(*this, wet);
}

void Modulation::reset()
{
    const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
    if (!formatted)
        return;
    sweptDelay.clear();
    wetDelay.clear();
    wetDelay.setDelay(dynamics::msToSamples(delayTime.getValue(), rate));
    // prepare() restarts the phase; shape and frequency are then set on top of it.
    lfo.prepare(channels, rate, 0.0f);
    configureSweep();
    // Clears only the filters' memory. The coefficients in use are designed afresh for each piece,
    // and centre keeps its last value for getNotchFrequency().
    for (auto& stages : notches)
        for (auto& n : stages)
            n.s1 = n.s2 = 0.0;
    // Makes the next flanger block start at its set delay and depth instead of gliding there from
    // old values.
    haveDelay = false;
}

double Modulation::getNotchFrequency(int channel, int stage) const
{
    if (channel < 0 || size_t(channel) >= notches.size() || stage < 0 || stage >= numStages)
        return 0.0;
    // The centre designed for the last piece that processPhaser() filtered, not one worked out
    // from the present phase.
    return notches[size_t(channel)][size_t(stage)].centre;
}

void Modulation::processFlanger(const Signal32& input, int n, int length)
{
    // Both targets are in samples: at 48 kHz a delay of 10 ms is 480, and a depth of 20 % is 1 ms,
    // or 48.
    const double targetBase = double(delayTime.getValue()) / 1000.0 * rate;
    const double targetDepth = double(depth.getValue()) * maxSweepSeconds / 100.0 * rate;
    if (!haveDelay)
    {
        baseDelay = targetBase;
        sweepDepth = targetDepth;
        haveDelay = true;
    }
    // Delay and depth move linearly to their new values over the block.
    const double baseStep = (targetBase - baseDelay) / double(length);
    // length is at least 1 here, because process() returns early on an empty block.
    const double depthStep = (targetDepth - sweepDepth) / double(length);
    // Channels beyond the prepared count keep the silence written below.
    const int used = std::min(n, sweptDelay.getNumChannels());
    for (int c = 0; c < n; ++c)
        std::fill(wet.getWritePointer(c), wet.getWritePointer(c) + length, 0.0f);
    // A piece at a time: the sweep's values, each channel's delays, then
    // the line's run adds its readings into the silent wet rows.
    for (int start = 0; start < length; start += flangerPiece)
    {
        const int m = std::min(flangerPiece, length - start);
        // Called once per piece for all channels together, because it also moves the phase on by
        // m.
        lfo.render(sweepRows.data(), used, m);
        for (int c = 0; c < used; ++c)
        {
            const float* v = sweepRows[size_t(c)];
            double* d = delayRows[size_t(c)];
            for (int i = 0; i < m; ++i)
            {
                // Counted from the start of the block rather than the piece, and from 1, so that
                // the block's last sample lands on the target.
                const double step = double(start + i + 1);
                const double base = baseDelay + baseStep * step;
                const double amplitude = sweepDepth + depthStep * step;
                // v = 1 gives the shortest delay, minimum plus base; v = -1 adds twice the
                // amplitude. With an amplitude of 48 samples the delay swings between 0 and 96
                // above that shortest value, so the sweep cannot take it below the line's minimum.
                d[i] = dynamics::SweptDelay::minimumDelay + base + amplitude * (1.0 - double(v[i]));
            }
            inputRows[size_t(c)] = input.getReadPointer(c) + start;
            wetRows[size_t(c)] = wet.getWritePointer(c) + start;
        }
        sweptDelay.run(inputRows.data(), used, delayRows.data(), wetRows.data(), m);
    }
    // Assigned rather than accumulated, so that rounding in the steps cannot build up from block
    // to block.
    baseDelay = targetBase;
    sweepDepth = targetDepth;
}

namespace
{
// The stages' notches (quality factor 1) at f0 x 2^s. Each stage's frequency
// is twice the one before, so while neither is limited the angle doubles and
// its cosine and sine follow from the stage before by the double-angle rules
// instead of new transcendental calls.
template <typename Stages>
void designNotches(Stages& stages, double f0, double rate)
{
    // Real angles are not negative, so -1 makes the first stage compute its own cosine and sine.
    double previousOmega = -1.0, cosine = 1.0, sine = 0.0;
    bool previousFree = false;
    double f = f0;
    for (auto& q : stages)
    {
        const double centre = f < 1.0 ? 1.0 : std::min(f, 0.495 * rate);
        q.centre = centre;
        const double ratio = centre / rate;
        const bool free = f >= 1.0 && ratio < 0.45;
        // Stages past the limit share one angle, and the comparison below then reuses its cosine
        // and sine. At a rate of 8 kHz with f0 = 1000, the stages at 1000 and 2000 are free, while
        // those from 4000 on use the angle of 3600 Hz.
        const double omega = 2.0 * std::numbers::pi * std::min(ratio, 0.45);
        if (free && previousFree)
        {
            // c2 keeps the new cosine aside until the sine has been doubled with the old one.
            const double c2 = (cosine - sine) * (cosine + sine);
            sine = 2.0 * sine * cosine;
            cosine = c2;
        }
        else if (omega != previousOmega)
        {
            cosine = std::cos(omega);
            sine = std::sin(omega);
        }
        previousOmega = omega;
        previousFree = free;
        // This is sin / (2 Q) with Q = 1. The numerator 1, -2 cos, 1 has its zeros on the unit
        // circle, so a steady tone at the notch angle cancels. Dividing by 1 + alpha scales the
        // leading feedback coefficient to 1 and makes a1 equal b1.
        const double alpha = sine / 2.0;
        const double inv = 1.0 / (1.0 + alpha);
        q.b0 = inv;
        q.b1 = -2.0 * cosine * inv;
        q.b2 = inv;
        q.a1 = q.b1;
        q.a2 = (1.0 - alpha) * inv;
        f *= 2.0;
    }
}

// K channels' notch cascades over w samples of their rows, as one wavefront
// across the pieces: at step i stage s filters sample i - s, so the K x S
// recursions overlap instead of waiting on each other. A stage takes the
// design of a sample's piece (designs[k][piece]) when it reaches the piece's
// first sample. Each stage still sees the rounded output of the one before,
// and every sample meets the same arithmetic as one stage after the other.
template <int K, typename Stages>
void runNotchWavefront(float* const* rows, Stages* const* state, const Stages* const* designs, int w)
{
    constexpr int S = int(std::tuple_size_v<Stages>);
    constexpr int P = Modulation::pieceLength;
    // Laid out stage by stage with the channels side by side, so that the
    // channels' updates can share vector instructions.
    // (Each stage loads its design at its first sample, before any use.)
    alignas(16) double b0[S][K] = {}, b1[S][K] = {}, b2[S][K] = {}, a1[S][K] = {}, a2[S][K] = {};
    alignas(16) double s1[S][K], s2[S][K];
    // The memory comes in from the previous chunk or block and is written back at the end, so the
    // cascade continues without a seam.
    for (int k = 0; k < K; ++k)
        for (int s = 0; s < S; ++s)
        {
            s1[s][k] = (*state[k])[size_t(s)].s1;
            s2[s][k] = (*state[k])[size_t(s)].s2;
        }
    // Sets one stage for all K channels. Stage s reaches a piece s steps after stage 0, so within
    // one step the stages may hold designs of different pieces.
    const auto load = [&](int s, int piece) {
        for (int k = 0; k < K; ++k)
        {
            const auto& q = designs[k][piece][size_t(s)];
            b0[s][k] = q.b0;
            b1[s][k] = q.b1;
            b2[s][k] = q.b2;
            a1[s][k] = q.a1;
            a2[s][k] = q.a2;
        }
    };
    // Works in place: stage s reads at j what stage s - 1 wrote there one step earlier. Within a
    // step each stage has a sample of its own, so they do not disturb each other.
    const auto update = [&](int s, int j) {
        double xin[K], out[K];
        for (int k = 0; k < K; ++k)
            xin[k] = rows[k][j];
        for (int k = 0; k < K; ++k)
        {
            out[k] = b0[s][k] * xin[k] + s1[s][k];
            // Needs the old s2, so s2 must be updated after it.
            s1[s][k] = b1[s][k] * xin[k] - a1[s][k] * out[k] + s2[s][k];
            s2[s][k] = b2[s][k] * xin[k] - a2[s][k] * out[k];
        }
        for (int k = 0; k < K; ++k)
            rows[k][j] = static_cast<float>(out[k]);
    };
    // Steps where some stages have no sample (the two ends), with tests.
    const auto edgeStep = [&](int i) {
#pragma GCC unroll 8
        for (int s = 0; s < S; ++s)
        {
            // At i = 1, stage 0 is on sample 1, stage 1 on sample 0, and later stages have nothing
            // to do yet.
            const int j = i - s;
            if (j < 0 || j >= w)
                continue;
            if (j % P == 0)
                load(s, j / P);
            update(s, j);
        }
    };
    int i = 0;
    // Stops at w when the run is shorter than the cascade. With S = 4 and w = 2 there are two
    // steps here, none in the main loop and three in the last, w + S - 1 = 5 in all.
    for (; i < std::min(S - 1, w); ++i)
        edgeStep(i);
    // Every stage has a sample; stage i % P (when below S) starts piece i / P.
    for (; i < w; ++i)
    {
        // Stage s is on a piece's first sample when i - s is a multiple of P, which for s < P
        // means i % P == s. So at most one stage loads per step, and its piece is i / P. Taking P
        // = 16 as an example, i = 18 puts stage 2 on sample 16, the start of piece 1.
        static_assert(S <= 5 && S <= P, "one case per stage");
        switch (i % P)
        {
        case 0: load(0, i / P); break;
        case 1: if constexpr (S > 1) load(1, i / P); break;
        case 2: if constexpr (S > 2) load(2, i / P); break;
        case 3: if constexpr (S > 3) load(3, i / P); break;
        case 4: if constexpr (S > 4) load(4, i / P); break;
        default: break;
        }
#pragma GCC unroll 8
        for (int s = 0; s < S; ++s)
            update(s, i - s);
    }
    // Lets the later stages finish; the last one filters sample w - 1 at i = w + S - 2.
    for (; i < w + S - 1; ++i)
        edgeStep(i);
    for (int k = 0; k < K; ++k)
        for (int s = 0; s < S; ++s)
        {
            (*state[k])[size_t(s)].s1 = s1[s][k];
            (*state[k])[size_t(s)].s2 = s2[s][k];
        }
}
} // namespace

void Modulation::processPhaser(const Signal32& input, int n, int length)
{
    // At 100 % the sweep moves each notch up to an octave either way, the first between 250 and
    // 1000 Hz; at 20 % it moves between about 435 and 574 Hz.
    const double octaves = double(depth.getValue()) / 100.0;
    const int used = std::min(n, int(notches.size()));
    // designs has room for chunkPieces pieces per channel, so longer blocks are worked off chunk
    // by chunk.
    constexpr int chunk = chunkPieces * pieceLength;
    for (int start = 0; start < length; start += chunk)
    {
        const int w = std::min(chunk, length - start);
        // Rounded up, since a shorter last piece needs its design too.
        const int pieces = (w + pieceLength - 1) / pieceLength;
        // The filters overwrite their rows, so they get a copy and the input stays intact for the
        // dry part of the mix.
        for (int c = 0; c < used; ++c)
            std::copy(input.getReadPointer(c) + start, input.getReadPointer(c) + start + w,
                      wet.getWritePointer(c) + start);
        // Every piece's notches, designed from the sweep at its first sample.
        for (int p = 0; p < pieces; ++p)
        {
            for (int c = 0; c < used; ++c)
                designNotches(designs[size_t(c) * chunkPieces + size_t(p)],
                              500.0 * std::exp2(octaves * double(lfo.value(c))), rate);
            // Comes after all channels have read the phase, and counts only the samples the piece
            // really has, so a block moves the sweep on by exactly length.
            lfo.advance(std::min(pieceLength, w - p * pieceLength));
        }
        // Channels in pairs, so that twice as many recursions overlap.
        int c = 0;
        for (; c + 1 < used; c += 2)
        {
            float* rows[2] = {wet.getWritePointer(c) + start, wet.getWritePointer(c + 1) + start};
            std::array<Notch, numStages>* state[2] = {&notches[size_t(c)], &notches[size_t(c + 1)]};
            const std::array<Notch, numStages>* design[2] = {&designs[size_t(c) * chunkPieces],
                                                             &designs[size_t(c + 1) * chunkPieces]};
            runNotchWavefront<2>(rows, state, design, w);
        }
        if (c < used)
        {
            float* rows[1] = {wet.getWritePointer(c) + start};
            std::array<Notch, numStages>* state[1] = {&notches[size_t(c)]};
            const std::array<Notch, numStages>* design[1] = {&designs[size_t(c) * chunkPieces]};
            runNotchWavefront<1>(rows, state, design, w);
        }
        // Kept for getNotchFrequency(); the filtering reads its coefficients from designs.
        for (int ch = 0; ch < used; ++ch)
            for (int s = 0; s < numStages; ++s)
                notches[size_t(ch)][size_t(s)].centre =
                    designs[size_t(ch) * chunkPieces + size_t(pieces - 1)][size_t(s)].centre;
        // Channels past the prepared count have no filter memory, so their wet signal is silent
        // and only the dry part is heard.
        for (int ch = used; ch < n; ++ch)
            std::fill(wet.getWritePointer(ch) + start, wet.getWritePointer(ch) + start + w, 0.0f);
    }
}

Signal32 Modulation::process(const Signal32& input, bool bypass)
{
    const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
    // Flags stay unconsumed on this path, so changes made during bypass take effect in the next
    // processed block. Phase, filters and delay lines stand still meanwhile.
    if (bypass || !formatted)
        return input;
    const bool modeChanged = consumeParameterModified(EffectModeIndex);
    const bool delayChanged = consumeParameterModified(DelayTimeIndex);
    bool sweepChanged = consumeParameterModified(ModulationShapeIndex);
    // The call stands to the left of ||, so it runs and clears its flag even when sweepChanged is
    // already true.
    sweepChanged = consumeParameterModified(ModulationDepthIndex) || sweepChanged;
    sweepChanged = consumeParameterModified(ModulationFrequencyIndex) || sweepChanged;
    // Clears the remaining flags, such as those of the levels, whose values are read anew for each
    // block.
    consumeParametersModified(0, getNumOfParameters() - 1);
    if (modeChanged || sweepChanged)
        configureSweep(); // the phase runs on
    if (modeChanged || delayChanged)
        wetDelay.setDelay(dynamics::msToSamples(delayTime.getValue(), rate));

    const int n = input.getNumOfChannels();
    const int length = input.getNumOfSamples();
    dynamics::prepareBlock(output, n, length);
    if (n == 0 || length == 0)
        return output;
    dynamics::prepareBlock(wet, n, length);
    // delayTime depends on the mode: here it is a fixed delay after the notches, while in the
    // flanger it is the base of the swept delay.
    if (effectMode.getValue() == Phaser)
    {
        processPhaser(input, n, length);
        // Delayed into output, then mixed in place.
        wetDelay.process(wet, output);
    }
    else
    {
        processFlanger(input, n, length);
        for (int c = 0; c < n; ++c)
            std::copy(wet.getReadPointer(c), wet.getReadPointer(c) + length, output.getWritePointer(c));
    }
    const float dry = dynamics::dbToGain(dryLevel.getValue());
    const float effect = dynamics::dbToGain(effectLevel.getValue());
    // In either mode output already holds the wet signal, so each sample is read and then replaced
    // by the mix.
    for (int c = 0; c < n; ++c)
    {
        const float* x = input.getReadPointer(c);
        float* y = output.getWritePointer(c);
        for (int i = 0; i < length; ++i)
            y[i] = dry * x[i] + effect * y[i];
    }
    return output;
}

std::string Modulation::getName() const
{
    return "Modulate";
}
} // namespace velk::audio
