/*
 * Mixes a dry copy of the input with parallel delay taps, each repeating through its own feedback
 * line. Echo turns parameters into line settings (delay in samples, feedback gain, filter
 * coefficients), and the lines then run chunk by chunk on rings and add their taps to the shared
 * output block. Formatting, block-size changes, reset and processing take the same lock, and a
 * block passes through unchanged until a format has been accepted. Delay values are stored in
 * seconds or beats, so a change of unit or tempo must reach the lines as new sample counts.
 */
#include "dsp/dynamics/Echo.h"

#include "dsp/dynamics/BlockBuffers.h"
#include "dsp/dynamics/DynamicsCommon.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>

namespace velk::audio
{
template <typename T>
void FeedbackDelay<T>::reserve(int channels, int samples)
{
    // The channel count is settled first, because resize lays out its new ring with channelCount
    // rows.
    if (channels != channelCount)
        conform(channels);
    if (samples > capacity)
        resize(samples);
}

template <typename T>
void FeedbackDelay<T>::reserveScratch(int channels, int blockLength)
{
    // Scratch only grows, and a zero or negative size is ignored, so an unknown block length costs
    // nothing.
    if (channels > 0 && blockLength > 0 && fed.size() < size_t(channels) * size_t(blockLength))
        fed.resize(size_t(channels) * size_t(blockLength));
}

template <typename T>
void FeedbackDelay<T>::clearFilter() noexcept
{
    std::fill(filterState.begin(), filterState.end(), 0.0);
}

template <typename T>
void FeedbackDelay<T>::conform(int channels)
{
    // A new channel count drops the delayed samples: pending becomes 0 and process fills the line
    // up again with silence. Filter state that is already large enough keeps its old values here,
    // so clearing it takes a separate clearFilter.
    channelCount = channels;
    ring.assign(size_t(channels) * size_t(std::max(capacity, 1)), T(0));
    if (filterState.size() < size_t(channels) * 2)
        filterState.assign(size_t(channels) * 2, 0.0);
    readPos = 0;
    pending = 0;
}

template <typename T>
void FeedbackDelay<T>::resize(int newCapacity)
{
    // Keeps the pending samples in order at the start of the new ring.
    std::vector<T> next(size_t(channelCount) * size_t(newCapacity), T(0));
    // With nothing pending the inner loop does not run, so the modulo is never taken with a
    // capacity of 0. Unrolling from readPos is what allows readPos to restart at 0 below.
    for (int c = 0; c < channelCount; ++c)
        for (int i = 0; i < pending; ++i)
            next[size_t(c) * size_t(newCapacity) + size_t(i)] =
                ring[size_t(c) * size_t(capacity) + size_t((readPos + i) % capacity)];
    ring.swap(next);
    capacity = newCapacity;
    readPos = 0;
}

namespace
{
// One stretch of a tap: the delayed samples add to the output and, with the
// feedback gain, to the input fed back.
template <typename T>
void tapStretch(const T* __restrict delayed, const T* __restrict x, T* __restrict o, T* __restrict f, T gain, T g,
                int n) noexcept
{
    // The tap gain scales only what is heard, while g alone sets how fast the repeats fade. The
    // four rows must not overlap, as __restrict promises.
    for (int i = 0; i < n; ++i)
    {
        o[i] += gain * delayed[i];
        f[i] = x[i] + g * delayed[i];
    }
}
} // namespace

template <typename T>
void FeedbackDelay<T>::process(const T* const* in, T* const* out, int channels, int length, T gain, bool bounce,
                               bool highCut)
{
    // Needs a delay of at least one sample: the block is cut into chunks of at most D, so a D of 0
    // would never advance.
    if (channels != channelCount)
        conform(channels);
    const int D = delayLength;
    if (D > capacity)
        resize(D);
    if (filterState.size() < size_t(channels) * 2)
        filterState.assign(size_t(channels) * 2, 0.0);
    // The line holds exactly D samples: drop the oldest or append silence.
    if (pending > D)
    {
        // After shortening from 5 pending samples to 3, the read point skips the 2 oldest.
        readPos = (readPos + pending - D) % capacity;
        pending = D;
    }
    for (; pending < D; ++pending)
        for (int c = 0; c < channels; ++c)
            ring[size_t(c) * size_t(capacity) + size_t((readPos + pending) % capacity)] = T(0);

    // The scratch stride per channel is the longest chunk that can occur, so later, shorter chunks
    // still fit their rows.
    const int chunkMax = std::min(D, length);
    if (fed.size() < size_t(channels) * size_t(chunkMax))
        fed.resize(size_t(channels) * size_t(chunkMax));
    const T g = static_cast<T>(feedbackGain);
    // Bounce applies to exactly two channels; with any other count each channel feeds itself.
    const bool swap = bounce && channels == 2;
    for (int v = 0; v < length;)
    {
        // No chunk is longer than the delay, so each tap it reads was stored before the chunk
        // began. With D = 3 and 8 samples the chunks are 3, 3 and 2.
        const int w = std::min(length - v, D);
        for (int c = 0; c < channels; ++c)
        {
            T* row = ring.data() + size_t(c) * size_t(capacity);
            // Feeding into the other channel's row swaps the chunk's channels.
            T* f = fed.data() + size_t(swap ? 1 - c : c) * size_t(chunkMax);
            const T* x = in[c] + v;
            T* o = out[c] + v;
            // The chunk's taps in at most two contiguous stretches of the ring.
            const int head = std::min(w, capacity - readPos);
            // With capacity 10, readPos 8 and w 5, this call takes 2 samples and the next takes 3
            // from the start of the row.
            tapStretch(row + readPos, x, o, f, gain, g, head);
            tapStretch(row, x + head, o + head, f + head, gain, g, w - head);
        }
        // Storing waits until every channel has been read. When capacity equals D the write slots
        // are the slots just read, and with bounce a row is fed from the other channel.
        for (int c = 0; c < channels; ++c)
        {
            T* f = fed.data() + size_t(c) * size_t(chunkMax);
            if (highCut)
            {
                // The filter sits before the ring, so the first echo is already filtered and each
                // further repeat is filtered once more. Its state belongs to the destination row,
                // after any swap, and carries over between chunks and blocks in double precision.
                double s1 = filterState[size_t(c) * 2], s2 = filterState[size_t(c) * 2 + 1];
                const Biquad& q = biquad;
                for (int i = 0; i < w; ++i)
                {
                    const double xin = f[i];
                    const double y = q.b0 * xin + s1;
                    s1 = q.b1 * xin - q.a1 * y + s2;
                    s2 = q.b2 * xin - q.a2 * y;
                    f[i] = static_cast<T>(y);
                }
                filterState[size_t(c) * 2] = s1;
                filterState[size_t(c) * 2 + 1] = s2;
            }
            // The taken samples' slots become the line's new end (capacity >= D).
            T* row = ring.data() + size_t(c) * size_t(capacity);
            const int wpos = (readPos + D) % capacity;
            const int head = std::min(w, capacity - wpos);
            std::copy(f, f + head, row + wpos);
            std::copy(f + head, f + w, row);
        }
        // As many samples were appended as were taken, so pending stays at D.
        readPos = (readPos + w) % capacity;
        v += w;
    }
}

// The member templates are defined in this source, so other sources can link only to the types
// instantiated here.
template class FeedbackDelay<float>;

namespace
{
// Taps count from 0 in code and from 1 in names: tap 0 gives "EnableTap1".
std::string tapName(const char* prefix, int tap)
{
    return std::string(prefix) + std::to_string(tap + 1);
}


// The minimum of 0.001 serves both units; only the upper limit depends on the unit.
constexpr float secondsMax = 5.0f, beatsMax = 8.0f, delayMin = 0.001f;
} // namespace

Echo::Echo()
{
    dryLevel.initialize("DryLevel", "dB", -60.0f, 6.0f, 0.0f, 2);
    echoLevel.initialize("EchoLevel", "dB", -60.0f, 6.0f, 0.0f, 2);
    setParameterSlot(DryLevelIndex, &dryLevel);
    setParameterSlot(EchoLevelIndex, &echoLevel);
    // Each kind of tap parameter occupies a run of slots from its base, so base + t finds a tap's
    // parameter and index - base finds the tap. Only the first tap starts enabled.
    for (int t = 0; t < numTaps; ++t)
    {
        enableTap[size_t(t)].initialize(tapName("EnableTap", t), "", false, true, t == 0);
        tapDelay[size_t(t)].initialize(tapName("TapDelay", t), "s", delayMin, secondsMax, 0.1f, 3);
        tapGain[size_t(t)].initialize(tapName("TapGain", t), "dB", -60.0f, 0.0f, -6.0f, 1);
        // The bottom of the range is a gain of 0.001, not zero.
        tapFeedback[size_t(t)].initialize(tapName("TapFeedback", t), "dB", -60.0f, 0.0f, -60.0f, 1);
        tapHighCutEnabled[size_t(t)].initialize(tapName("TapHighCutEnabled", t), "", false, true, false);
        tapHighCutFrequency[size_t(t)].initialize(tapName("TapHighCutFrequency", t), "Hz", 1000.0f, 20000.0f,
                                                  10000.0f, 1);
        tapChannelBounce[size_t(t)].initialize(tapName("TapChannelBounce", t), "", false, true, true);
        setParameterSlot(EnableTapBase + t, &enableTap[size_t(t)]);
        setParameterSlot(TapDelayBase + t, &tapDelay[size_t(t)]);
        setParameterSlot(TapGainBase + t, &tapGain[size_t(t)]);
        setParameterSlot(TapFeedbackBase + t, &tapFeedback[size_t(t)]);
        setParameterSlot(TapHighCutEnabledBase + t, &tapHighCutEnabled[size_t(t)]);
        setParameterSlot(TapHighCutFrequencyBase + t, &tapHighCutFrequency[size_t(t)]);
        setParameterSlot(TapChannelBounceBase + t, &tapChannelBounce[size_t(t)]);
    }
    timeUnit.initialize("TimeUnit", "", Seconds, Beats, Seconds, 0);
    setParameterSlot(TimeUnitIndex, &timeUnit);
}

Echo::~Echo() = default;

float Echo::readTempo() const
{
    // Held to the range the tempo field offers, so that a stray value cannot
    // size the lines without bound.
    const float t = getProperty<float>(TempoProperty, 120.0f);
    // The finite test comes first because std::clamp would hand a NaN back unchanged.
    return std::isfinite(t) ? std::clamp(t, 20.0f, 400.0f) : 120.0f;
}

int Echo::delaySamples(int tap) const
{
    const double d = tapDelay[size_t(tap)].getValue();
    // One beat at 120 bpm and 48 kHz gives 48000 * 60 / 120 = 24000 samples.
    const double samples = timeUnit.getValue() == Beats ? d * (rate * 60.0) / double(tempo.load()) : d * rate;
    // Written as a negated comparison so that NaN also ends up at 1, the shortest delay the line
    // can run with. Anything below 2 becomes 1 without rounding, even 1.9.
    if (!(samples >= 2.0))
        return 1;
    // The cap keeps the conversion to int in range.
    return static_cast<int>(dynamics::roundToEven(std::min(samples, 1.0e9)));
}

FeedbackDelay<float>::Biquad Echo::highCutDesign(int tap) const
{
    // The core's second-order low-pass design (corner limited to 0.45 of the
    // rate), computed here without building coefficient lists so that a
    // redesign inside a block allocates nothing.
    const double w = 2.0 * std::numbers::pi * std::min(double(tapHighCutFrequency[size_t(tap)].getValue()) / rate, 0.45);
    const double cw = std::cos(w);
    // The constant is 1 / sqrt(2), the Q of a Butterworth response. The corner limit matters at
    // 44.1 kHz, where 20000 Hz is about 0.4535 of the rate and is held at 0.45.
    const double alpha = std::sin(w) / (2.0 * 0.7071067811865);
    const double a0 = 1.0 + alpha;
    FeedbackDelay<float>::Biquad q;
    // Dividing by a0 normalises the recursion. The coefficients give unity gain at 0 Hz, so the
    // filter leaves the lowest frequencies of the feedback at their level.
    q.b0 = (1.0 - cw) / 2.0 / a0;
    q.b1 = (1.0 - cw) / a0;
    q.b2 = q.b0;
    q.a1 = -2.0 * cw / a0;
    q.a2 = (1.0 - alpha) / a0;
    return q;
}

bool Echo::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
    const bool accepted = BaseAudioProcessor::setFormat(input, output);
    if (!accepted || input.sampleRate != output.sampleRate || !(input.sampleRate > 0.0))
        return false;
    // The rate must be set before the loop, since delaySamples and highCutDesign both read it.
    // Every line is updated without looking at modified flags, because a new rate changes lengths
    // and coefficients while the parameters stay the same.
    rate = input.sampleRate;
    const int channels = std::max(1, int(input.getNumOfChannels()));
    for (int t = 0; t < numTaps; ++t)
    {
        auto& line = lines[size_t(t)];
        line.setDelayLength(delaySamples(t));
        line.feedbackGain = dynamics::dbToGain(tapFeedback[size_t(t)].getValue());
        line.setFilter(highCutDesign(t));
        // A line holding a different channel count is left alone here; its process conforms it at
        // the next block.
        if (line.getNumChannels() == channels || line.getNumChannels() == 0)
            line.reserve(channels, line.getDelayLength());
    }
    reserveBlocks();
    formatted = true;
    return true;
}

void Echo::setEstimatedBlockSize(int samples)
{
    const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
    BaseAudioProcessor::setEstimatedBlockSize(samples);
    reserveBlocks();
}

void Echo::reserveBlocks()
{
    // Room for the estimated block length is made ahead of time, so that blocks up to that length
    // need no larger scratch in the lines.
    dynamics::reserveBlockFor(*this, output);
    for (auto& line : lines)
        line.reserveScratch(getInputFormat().getNumOfChannels(), getEstimatedBlockSize());
}

void Echo::setParameterValue(int index, float value, const void* sender, bool notify)
{
    if (index == TimeUnitIndex)
    {
        // The delays are copied before the switch, because registerTimeUnits(false) keeps the
        // numbers and clamps them to the new unit's range. A later converting call starts from the
        // copy: 8 beats become 5 after clamping, but still convert to 4 s at 120 bpm.
        const TimeUnit before = timeUnit.getValue();
        for (int t = 0; t < numTaps; ++t)
            delaysBeforeSwitch[size_t(t)] = tapDelay[size_t(t)].getValue();
        BaseAudioProcessor::setParameterValue(index, value, sender, notify);
        if (timeUnit.getValue() != before)
        {
            registerTimeUnits(false);
            haveDelaysBeforeSwitch = true;
        }
        return;
    }
    if (index >= TapDelayBase && index < TapDelayBase + numTaps)
    {
        const size_t t = size_t(index - TapDelayBase);
        // A delay set directly makes the copy from the last unit switch stale.
        haveDelaysBeforeSwitch = false;
        // While state is loading, a delay may arrive before its unit. The raw number is kept so
        // that 7 beats, received while the unit is still seconds with a limit of 5, can be
        // restored once the unit changes.
        haveLoadedDelay[t] = isLoadingState() && std::isfinite(value);
        loadedDelays[t] = value;
    }
    BaseAudioProcessor::setParameterValue(index, value, sender, notify);
}

void Echo::followTempo()
{
    // The tempo is stored before the delays are marked, so a block that sees a mark also computes
    // with the new tempo.
    tempo.store(readTempo());
    // The next block takes the lengths again; the values stay in beats.
    for (auto& p : tapDelay)
        p.markModified();
}

void Echo::registerTimeUnits(bool convert)
{
    // Expects timeUnit to hold the new unit already. With convert the delay keeps its duration, so
    // 0.5 s at 120 bpm becomes 1 beat; without it the number stays and takes on the new unit.
    const float bpm = readTempo();
    tempo.store(bpm);
    const bool beats = timeUnit.getValue() == Beats;
    for (int t = 0; t < numTaps; ++t)
    {
        auto& p = tapDelay[size_t(t)];
        float v = p.getValue();
        if (convert && haveDelaysBeforeSwitch)
            v = delaysBeforeSwitch[size_t(t)];
        else if (!convert && haveLoadedDelay[size_t(t)])
            v = loadedDelays[size_t(t)];
        // A loaded value serves one registration only.
        haveLoadedDelay[size_t(t)] = false;
        const float hi = beats ? beatsMax : secondsMax;
        // The range goes before the value, since a value valid in the new unit may lie outside the
        // old limits.
        p.setRange(delayMin, hi, beats ? 1.0f : 0.1f);
        if (convert)
            v = beats ? v * bpm / 60.0f : v * 60.0f / bpm;
        p.setValue(std::clamp(v, delayMin, hi));
        notifyParameterDescriptionChanged(TapDelayBase + t);
    }
    if (convert)
        haveDelaysBeforeSwitch = false;
}

ParameterDescription Echo::getParameterDescription(int index) const
{
    ParameterDescription d = BaseAudioProcessor::getParameterDescription(index);
    // The delays were initialised with "s", so the unit shown is replaced according to the current
    // time unit.
    if (index >= TapDelayBase && index < TapDelayBase + numTaps)
        d.unit = timeUnit.getValue() == Beats ? "beats" : "s";
    return d;
}

std::string Echo::formatParameterValue(int index, float value) const
{
    if (index >= TapDelayBase && index < TapDelayBase + numTaps)
        return detail::formatFixed(value, 3, timeUnit.getValue() == Beats ? "beats" : "s");
    return BaseAudioProcessor::formatParameterValue(index, value);
}

void Echo::reset()
{
    const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
    for (auto& line : lines)
    {
        line.forgetChannels();
        line.clearFilter();
    }
}

Signal32 Echo::process(const Signal32& input, bool bypass)
{
    const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
    // Bypass leaves the lines and the modified flags untouched, so echoes resume where they
    // stopped and pending changes apply at the next active block.
    if (bypass || !formatted)
        return input;
    const bool unitChanged = consumeParameterModified(TimeUnitIndex);
    for (int t = 0; t < numTaps; ++t)
    {
        auto& line = lines[size_t(t)];
        // A unit change alters the sample count of every tap, even one whose own value was not
        // marked.
        if (consumeParameterModified(TapDelayBase + t) || unitChanged)
            line.setDelayLength(delaySamples(t));
        if (consumeParameterModified(TapFeedbackBase + t))
            line.feedbackGain = dynamics::dbToGain(tapFeedback[size_t(t)].getValue());
        if (consumeParameterModified(TapHighCutFrequencyBase + t))
            line.setFilter(highCutDesign(t));
    }
    // The levels, gains and switches need no flag, as they are read afresh below for each block.
    consumeParametersModified(0, getNumOfParameters() - 1);

    const int channels = input.getNumOfChannels();
    const int length = input.getNumOfSamples();
    dynamics::prepareBlock(output, channels, length);
    if (channels == 0 || length == 0)
        return output;
    const float dry = dynamics::dbToGain(dryLevel.getValue());
    const float echo = dynamics::dbToGain(echoLevel.getValue());
    // Rows of at most 16 channels on the stack.
    constexpr int maxRows = 16;
    const float* in[maxRows];
    float* out[maxRows];
    // Channels past the sixteenth receive the dry signal only.
    const int rows = std::min(channels, maxRows);
    for (int c = 0; c < channels; ++c)
    {
        const float* x = input.getReadPointer(c);
        float* y = output.getWritePointer(c);
        // This overwrites the output row, so it must come before the taps, which add to it.
        for (int i = 0; i < length; ++i)
            y[i] = dry * x[i];
        if (c < maxRows)
        {
            in[c] = x;
            out[c] = y;
        }
    }
    // Each tap is fed from the input, not from another tap's output. A disabled tap's line stands
    // still and keeps its contents until it is enabled again.
    for (int t = 0; t < numTaps; ++t)
        if (enableTap[size_t(t)].getValue())
            lines[size_t(t)].process(in, out, rows, length, dynamics::dbToGain(tapGain[size_t(t)].getValue()) * echo,
                                     tapChannelBounce[size_t(t)].getValue(), tapHighCutEnabled[size_t(t)].getValue());
    return output;
}

std::string Echo::getName() const
{
    return "Echo";
}
} // namespace velk::audio
