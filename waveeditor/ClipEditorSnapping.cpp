// Zero crossings, transients and reshaping of the clip editor's selection.

#include "waveeditor/ClipEditor.h"

#include "document/SegmentedAudioReaders.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace velk
{
namespace
{
using audio::Signal32;

long long roundToFrames(double value)
{
    return static_cast<long long>(std::llround(value));
}

// Exactly one of the two is negative (0.0 counts as non-negative).
bool onDifferentSides(float a, float b)
{
    return (a < 0.0f) != (b < 0.0f);
}

// Block peaks of a clip, read in large spans through one reader.
class PeakReader
{
public:
    PeakReader(audio::AudioClip& clip, long long blockLength)
        : reader(clip.createAudioReader(0)), channels(clip.getAudioFormat().getNumOfChannels()),
          block(blockLength)
    {
    }

    // peaks[i] = the largest absolute sample over the channels in the block
    // that starts at first + i * blockLength, for i below count.
    void read(long long first, int count, float* peaks)
    {
        if (channels <= 0 || reader == nullptr)
        {
            std::fill(peaks, peaks + count, 0.0f);
            return;
        }
        const long long frames = static_cast<long long>(count) * block;
        if (buffer.getNumOfChannels() != channels || buffer.getNumOfSamples() != static_cast<int>(frames))
            buffer = Signal32(channels, static_cast<int>(frames));
        reader->setPosition(first);
        reader->read(buffer);
        std::fill(peaks, peaks + count, 0.0f);
        for (int c = 0; c < channels; ++c)
        {
            const float* row = buffer.getReadPointer(c);
            for (int i = 0; i < count; ++i)
            {
                const float* x = row + static_cast<std::ptrdiff_t>(i) * block;
                float peak = peaks[i];
                for (long long k = 0; k < block; ++k)
                    peak = std::max(peak, std::fabs(x[k]));
                peaks[i] = peak;
            }
        }
    }

private:
    std::shared_ptr<audio::BaseAudioReader> reader;
    int channels;
    long long block;
    Signal32 buffer;
};

// Sliding maxima of width w: out[i] = max(in[i .. i + w - 1]) for every i
// with a full window, by prefix and suffix maxima of w-wide runs.
void slidingMaxima(const std::vector<float>& in, int w, std::vector<float>& out)
{
    const int n = static_cast<int>(in.size());
    out.assign(static_cast<size_t>(std::max(0, n - w + 1)), 0.0f);
    if (n < w)
        return;
    std::vector<float> prefix(in.size()), suffix(in.size());
    for (int i = 0; i < n; ++i)
        prefix[i] = (i % w == 0) ? in[i] : std::max(prefix[i - 1], in[i]);
    for (int i = n - 1; i >= 0; --i)
        suffix[i] = (i == n - 1 || (i + 1) % w == 0) ? in[i] : std::max(suffix[i + 1], in[i]);
    for (int i = 0; i + w <= n; ++i)
        out[i] = std::max(suffix[i], prefix[i + w - 1]);
}
} // namespace

long long ClipEditor::findZeroCrossing(long long position, bool forward)
{
    const auto format = clip->getAudioFormat();
    const int channels = format.getNumOfChannels();
    const long long window = roundToFrames(format.sampleRate);
    if (channels <= 0 || window < 2)
        return position;

    auto reader = clip->createAudioReader(0);
    if (reader == nullptr)
        return position;
    Signal32 frames(channels, static_cast<int>(window));
    reader->setPosition(forward ? position : position - window);
    reader->read(frames);
    std::vector<float> sum(static_cast<size_t>(window), 0.0f);
    for (int c = 0; c < channels; ++c)
    {
        const float* row = frames.getReadPointer(c);
        for (long long i = 0; i < window; ++i)
            sum[i] += row[i];
    }

    for (long long k = 0; k + 1 < window; ++k)
    {
        if (forward && onDifferentSides(sum[k], sum[k + 1]))
            return position + k;
        // The frames at position - 2 - k and position - 1 - k.
        if (!forward && onDifferentSides(sum[window - 2 - k], sum[window - 1 - k]))
            return position - k;
    }
    return position;
}

void ClipEditor::expandSelectionToZeroCrossings()
{
    Selection s = selection;
    long long start = cursorPosition;
    long long end = cursorPosition;
    if (s.hasTimeRange && s.timeRange.end > s.timeRange.start)
    {
        start = s.timeRange.start;
        end = s.timeRange.end;
    }
    const long long newStart = findZeroCrossing(start, false);
    const long long newEnd = findZeroCrossing(end, true);
    s.timeRange = {newStart, newEnd};
    s.hasTimeRange = true;
    setSelection(s);
    setCursorPosition(newStart, true, true);
}

long long ClipEditor::findTransient(long long position, bool forward)
{
    const double rate = clip->getAudioFormat().sampleRate;
    const long long block = std::max<long long>(1, roundToFrames(rate * 0.001));
    const long long distance = roundToFrames(rate * 0.1);
    const long long length = clip->getLength();
    const long long q0 = forward ? position + distance : position - distance;
    if (q0 < 0)
        return 0;

    constexpr float ratio = 3.98107170553497f; // 10^0.6, 12 dB
    constexpr float floor = 0.0251188643150958f; // 10^-1.6, -32 dBFS
    constexpr int half = 100;
    // Steps per read: up to 4096 blocks, fewer at high rates and channel
    // counts so that a read takes about a million samples.
    const int channels = std::max(1, clip->getAudioFormat().getNumOfChannels());
    const int chunk = static_cast<int>(std::clamp<long long>((1LL << 20) / (block * channels), 2 * half, 4096));

    // Step i stands at q = q0 +- i blocks. The peaks are kept in the order
    // the scan meets them: forwards the 100 blocks before q, then the 100
    // from q; backwards the 100 from q, then the 100 before q, both mirrored.
    // Step i then looks at the windows [i, i + 99] and [i + 100, i + 199].
    PeakReader peaks(*clip, block);
    const long long step = forward ? block : -block;
    // The block that the scan order's entry j holds starts at origin + j * step.
    const long long origin = forward ? q0 - half * block : q0 + (half - 1) * block;
    std::vector<float> order;
    std::vector<float> span(chunk);
    std::vector<float> maxima;
    long long first = 0; // scan-order index of order[0]
    long long loaded = 0;

    const auto load = [&](int count) {
        // Entries loaded .. loaded + count - 1, read as one span of frames.
        const long long a = origin + loaded * step;
        const long long b = origin + (loaded + count - 1) * step;
        peaks.read(std::min(a, b), count, span.data());
        if (!forward)
            std::reverse(span.begin(), span.begin() + count);
        order.insert(order.end(), span.begin(), span.begin() + count);
        loaded += count;
    };

    load(2 * half);
    for (long long i = 0;; i += chunk)
    {
        while (loaded < i + chunk + 2 * half - 1)
            load(chunk);
        slidingMaxima(order, half, maxima);
        for (long long s = i; s < i + chunk; ++s)
        {
            const long long q = q0 + s * step;
            if (q >= length)
                return length;
            if (q < 0)
                return 0;
            const size_t j = static_cast<size_t>(s - first);
            const float before = forward ? maxima[j] : maxima[j + half];
            const float after = forward ? maxima[j + half] : maxima[j];
            const float atQ = forward ? order[j + half] : order[j + half - 1];
            if (after > before * ratio && atQ > floor)
                return q;
        }
        // Drop what the next steps no longer look at.
        const long long drop = i + chunk - first;
        order.erase(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(drop));
        first += drop;
    }
}

void ClipEditor::rescaleSelection(bool setTime, types::Range<long long> newTime, bool setFrequency,
                                  types::Range<float> newFrequency)
{
    Selection s = selection;
    const double rate = clip->getAudioFormat().sampleRate;
    const float nyquist = static_cast<float>(rate * 0.5);
    if (s.hasFilterShape())
    {
        const types::Range<float> oldFrequency =
            s.hasFrequencyRange ? s.getFrequencyRange() : types::Range<float>{0.0f, nyquist};
        const types::Range<long long> oldTime =
            s.hasTimeRange ? s.timeRange : types::Range<long long>{0, contentLength};
        float m = 1.0f;
        if (setTime && oldTime.end - oldTime.start > 0)
            m = static_cast<float>(newTime.end - newTime.start) / static_cast<float>(oldTime.end - oldTime.start);
        float f = 1.0f;
        if (setFrequency && oldFrequency.end - oldFrequency.start > 0.0f)
            f = (newFrequency.end - newFrequency.start) / (oldFrequency.end - oldFrequency.start);
        // The fixed point of the scaling that maps the old ranges onto the new.
        long long timeOrigin = oldTime.start;
        if (m != 1.0f)
            timeOrigin += static_cast<long long>(
                std::llround(static_cast<double>(newTime.start - oldTime.start) / (1.0 - static_cast<double>(m))));
        float frequencyOrigin = oldFrequency.start;
        if (f != 1.0f)
            frequencyOrigin += (newFrequency.start - oldFrequency.start) / (1.0f - f);
        auto shape = s.getFilterShape().scaleGeometry(timeOrigin, frequencyOrigin, m, f);
        shape.clipGeometry({0, contentLength}, {0.0f, nyquist});
        s.setFilterShape(shape);
    }
    if (setTime)
    {
        s.timeRange = newTime;
        s.hasTimeRange = true;
    }
    if (setFrequency)
    {
        s.frequencyRange = newFrequency;
        s.hasFrequencyRange = true;
    }
    setSelection(s);
}

void ClipEditor::shiftFrequencySelection(float factor)
{
    if (!selection.hasFilterShape())
        return;
    Selection s = selection;
    s.setFilterShape(selection.getFilterShape().scaleHarmonic(factor));
    setSelection(s);
    repaint();
}
} // namespace velk
