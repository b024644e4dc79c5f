/*
 * Cuts the input stream into frames of a fixed size and sends each through a sample-rate
 * converter, whose pitch scale is set from one value of a curve. Input collects in a FIFO until a
 * frame is full, and the converter's output collects in a second one that is emptied at the end of
 * a process call. A position in seconds, wrapped at the length of the selected range, picks the
 * curve value. The range, the curve and the frame size also give the length ratio, which is
 * recomputed whenever one of them changes. These share the processing lock, and a frame size of 0
 * marks the state without an accepted format.
 */
#include "dsp/dynamics/PitchCorrection.h"

#include "dsp/dynamics/DynamicsCommon.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace velk::audio
{
namespace
{
// The converter's scale for a curve value, as the converter will hold it.
double pitchScaleFor(float semitones)
{
    // Before clamping, +12 gives 100 x 2^-1 = 50 and -12 gives 200. 100 divided by the scale is
    // the length factor of the frame, here 2 and 0.5.
    return std::clamp(100.0 * std::exp2(-double(semitones) / 12.0), double(SampleRateConversion::minimumPitchScale),
                      1000.0);
}
} // namespace

PitchCorrection::PitchCorrection()
{
    tuningFrequency.initialize("TuningFrequency", "Hz", 427.0f, 453.0f, 440.0f, 1);
    setParameterSlot(0, &tuningFrequency);
}

PitchCorrection::~PitchCorrection() = default;

bool PitchCorrection::setFormat(const AudioFormat& in, const AudioFormat& out)
{
    const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
    BaseAudioProcessor::setFormat(in, out);
    if (in.sampleRate != out.sampleRate || in.getNumOfChannels() != out.getNumOfChannels() ||
        !(in.sampleRate > 0.0) || in.getNumOfChannels() < 1)
    {
        // The negated comparison also refuses a rate that is NaN.
        frameSize = 0; // blocks pass through until a format is accepted
        return false;
    }
    {
        const std::lock_guard<std::recursive_mutex> converterLock(converter.getProcessingLock());
        if (!converter.setFormat(in, out))
        {
            frameSize = 0;
            return false;
        }
        converter.updateSincTables();
        converter.reset();
    }
    rate = in.sampleRate;
    channels = in.getNumOfChannels();
    // Frames last about 5 ms: 44100 / 200 is about 220, and the nearest power of two gives 256
    // samples.
    frameSize = dynamics::nearestPowerOfTwo(std::max<int64_t>(1, dynamics::roundToEven(rate / 200.0)));
    // The converter takes one frame at a time, at any pitch the curve gives.
    converter.reserveOutput(frameSize);
    for (Signal32& frame : frames)
        dynamics::reserveBlock(frame, channels, frameSize);
    input.prepare(channels, 4 * frameSize + 65536);
    // The output block gets the room of the output store, so that a pitch
    // that makes more output than any block before finds it.
    const int outputRoom = 16 * frameSize + 65536;
    output.prepare(channels, outputRoom);
    dynamics::prepareBlock(result, channels, outputRoom);
    // Must follow the assignments above, because reset() pushes frameSize / 2 zeros for the given
    // channels, and readRange() needs the rate to turn samples into seconds.
    reset();
    readRange();
    return true;
}

ProcessingInfo PitchCorrection::getProcessingInfo() const
{
    ProcessingInfo info;
    info.processingType = ProcessingInfo::Effect;
    info.blockLatency = converter.getFilterLength() / 2 + 1;
    info.outputLatency = 0;
    info.lengthRatio = lengthRatio.load();
    return info;
}

void PitchCorrection::reset()
{
    const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
    converter.reset();
    input.clear();
    if (frameSize > 0)
    {
        // Half a frame of silence centres frame k on sample k x frameSize, so a curve value acts
        // around its point in time. leadIn makes process() drop as many output samples again.
        const Signal32 zeros(channels, frameSize / 2, 0.0f);
        input.push(zeros);
    }
    position = 0.0;
    leadIn = frameSize / 2;
}

void PitchCorrection::flush()
{
    reset();
}

void PitchCorrection::setProcessingPosition(int64_t samplePosition)
{
    // Moves only the reported position; the place in the curve is kept in position and goes back
    // to the start with reset().
    processingPosition.store(samplePosition);
}

void PitchCorrection::onPropertyChanged(int id, const Variant& value)
{
    RandomAccessAudioProcessor::onPropertyChanged(id, value);
    propertyChanged(id, value);
}

void PitchCorrection::propertyChanged(int id, const Variant&)
{
    if (id != RangeProperty)
        return;
    const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
    readRange();
}

void PitchCorrection::readRange()
{
    // The property holds samples, and the members hold seconds: 44100 to 88200 at 44100 Hz becomes
    // 1.0 to 2.0. Without a rate they stay as they are until setFormat() calls this again. The
    // caller holds the processing lock.
    const auto range = getProperty<velk::types::Range<long long>>(RangeProperty, {});
    if (rate > 0.0)
    {
        rangeStart = double(range.start) / rate;
        rangeEnd = double(range.end) / rate;
    }
    updateRatio();
}

void PitchCorrection::updateRatio()
{
    // Frames beyond the curve count as 0 semitones (a length factor of 1).
    double ratio = 1.0;
    if (rangeStart < rangeEnd && !curve.empty() && frameSize > 0 && rate > 0.0)
    {
        // Walks the range in steps of one frame, with curve[0] at its start. For a range four
        // frames long and the curve {12, 12}, the two values add 2 each (if unclamped), the
        // remaining two frames add 1 each, and the ratio is 6 / 4 = 1.5.
        const double step = double(frameSize) / rate;
        double sum = 0.0, t = rangeStart;
        size_t counted = 0;
        for (; t < rangeEnd && counted < curve.size(); t += step, ++counted)
            sum += 100.0 / pitchScaleFor(curve[counted]);
        double count = double(counted);
        if (t < rangeEnd)
        {
            const double rest = std::ceil((rangeEnd - t) / step);
            sum += rest;
            count += rest;
        }
        ratio = sum / (count < 2.0 ? 1.0 : count);
    }
    // Atomic, so that getProcessingInfo() can read the ratio without waiting for the processing
    // lock.
    lengthRatio.store(ratio);
}

Signal32 PitchCorrection::process(const Signal32& block, bool bypass)
{
    const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
    if (frameSize == 0)
        return block;
    const int f = frameSize;
    input.push(block);
    const double span = rangeEnd - rangeStart;
    // Blocks need not match the frame size. With 256-sample frames, a first block of 100 joins the
    // 128 zeros and yields no frame, so an empty block is returned; the next 100 make 328, which
    // gives one frame and leaves 72.
    while (input.size() >= f)
    {
        int64_t k = 0;
        if (!curve.empty())
        {
            // Rounding absorbs the error that builds up in position, and after a wrap it picks the
            // nearest value: with a range of 2.4 frames the positions 0, 1, 2, 0.6 use the values
            // 0, 1, 2, 1. The clamp keeps the index inside the curve.
            const double x = rate * position / double(f);
            k = std::clamp<int64_t>(std::isfinite(x) ? int64_t(std::llround(x)) : 0, 0, int64_t(curve.size()) - 1);
        }
        const float value = curve.empty() ? 0.0f : curve[size_t(k)];
        converter.setParameterValue(SampleRateConversion::PitchScale, float(100.0 * std::exp2(-double(value) / 12.0)),
                                    nullptr, true);
        // The converter may keep a frame queued: take a kept one it has let go.
        Signal32* free = &frames[0];
        for (Signal32& candidate : frames)
            if (candidate.getData() == nullptr || candidate.getData().use_count() == 1)
            {
                free = &candidate;
                break;
            }
        Signal32& frame = *free;
        dynamics::prepareBlock(frame, channels, f);
        for (int c = 0; c < channels; ++c)
            input.peek(c, 0, frame.getWritePointer(c), f);
        input.drop(f);
        // Bypass is left to the converter, so bypassed frames still take the path through both
        // FIFOs.
        output.push(converter.process(frame, bypass));
        // An empty range keeps every frame on the first curve value.
        position = span > 0.0 ? std::fmod(position + double(f) / rate, span) : 0.0;
    }
    if (leadIn > 0)
    {
        // The output so far can be shorter than the lead-in, so the rest is carried over to later
        // calls.
        const int d = std::min(leadIn, output.size());
        output.drop(d);
        leadIn -= d;
    }
    const int count = output.size();
    dynamics::prepareBlock(result, channels, count);
    for (int c = 0; c < channels; ++c)
        output.peek(c, 0, result.getWritePointer(c), count);
    output.clear();
    processingPosition.fetch_add(count);
    return result;
}

std::string PitchCorrection::getName() const
{
    return "Correct Pitch";
}

void PitchCorrection::getCustomDataElements(std::vector<ProcessorDataElement>& elements)
{
    const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
    // Layout: a 32-bit count, then the bits of each float, low byte first on any machine. 1.0f is
    // stored as 00 00 80 3F, and an empty curve as the count alone.
    std::vector<uint8_t> bytes(4 + 4 * curve.size());
    const int32_t count = int32_t(curve.size());
    for (int i = 0; i < 4; ++i)
        bytes[size_t(i)] = uint8_t(uint32_t(count) >> (8 * i));
    for (size_t v = 0; v < curve.size(); ++v)
    {
        uint32_t bits;
        std::memcpy(&bits, &curve[v], 4);
        for (int i = 0; i < 4; ++i)
            bytes[4 + 4 * v + size_t(i)] = uint8_t(bits >> (8 * i));
    }
    elements.emplace_back(curveElementName, bytes.data(), int32_t(bytes.size()));
}

void PitchCorrection::setCustomDataElements(const std::vector<ProcessorDataElement>& elements)
{
    std::vector<float> next;
    for (const auto& e : elements)
    {
        if (e.name != curveElementName)
            continue;
        // Clearing here lets the last element of this name decide alone, even when it is refused.
        // With no such element the curve becomes empty.
        next.clear();
        const std::vector<uint8_t> bytes = e.getBytes();
        if (bytes.size() < 4)
            continue;
        uint32_t raw = 0;
        for (int i = 0; i < 4; ++i)
            raw |= uint32_t(bytes[size_t(i)]) << (8 * i);
        const int64_t count = int32_t(raw);
        if (count < 0 || int64_t(bytes.size()) - 4 != 4 * count)
            continue; // the count does not fit the element exactly: refused
        bool finite = true;
        for (int64_t v = 0; v < count; ++v)
        {
            uint32_t bits = 0;
            for (int i = 0; i < 4; ++i)
                bits |= uint32_t(bytes[size_t(4 + 4 * v + i)]) << (8 * i);
            float x;
            std::memcpy(&x, &bits, 4);
            finite = finite && std::isfinite(x);
            next.push_back(x);
        }
        if (!finite)
            next.clear();
    }
    const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
    curve.swap(next);
    updateRatio();
}

void PitchCorrection::shiftRange(velk::types::Range<double> seconds, int semitones)
{
    const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
    if (frameSize == 0 || !(rate > 0.0))
        return;
    const double c = double(curve.size());
    const auto frameOf = [&](double t) {
        // Adding 0.999 before truncation rounds up, yet lets an excess below a thousandth of a
        // frame fall back. With frames of 5 ms, 0.012 s is 2.4 and gives 3, while 0.020 s gives 4,
        // so that range shifts frame 3 only. Seconds count from the curve's first frame.
        const double x = std::trunc(t * rate / double(frameSize) + 0.999);
        // Clamped before the cast, since converting a double outside the integer's range is
        // undefined. The curve is never extended, and a reversed range changes nothing.
        return int64_t(std::isfinite(x) ? std::clamp(x, 0.0, c) : 0.0);
    };
    const int64_t first = frameOf(seconds.start), last = frameOf(seconds.end);
    for (int64_t i = first; i < last; ++i)
        curve[size_t(i)] += float(semitones);
    updateRatio();
}

void PitchCorrection::setCurve(const std::vector<float>& values)
{
    std::vector<float> next;
    for (float v : values)
        next.push_back(std::isfinite(v) ? v : 0.0f);
    // Taken after the copy is built, so it covers just the swap and the ratio. The old values, now
    // in next, are freed after the lock is released.
    const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
    curve.swap(next);
    updateRatio();
}

std::vector<float> PitchCorrection::getCurve() const
{
    const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
    return curve;
}
} // namespace velk::audio
