// Sample-level repairs of a clip: gap interpolation, loop cross-fade and the
// seam de-click, each written as new temporary audio spliced over the range.

#include "core/Localization.h"
#include "core/dsp/FourierTransform.h"
#include "core/dsp/LinearPrediction.h"
#include "core/dsp/WindowFunctions.h"
#include "document/AudioClip.h"
#include "document/TemporaryAudio.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

namespace velk::audio
{
namespace
{
long long roundHalfAway(double v)
{
    return static_cast<long long>(v >= 0.0 ? v + 0.5 : v - 0.5);
}

std::string tr(const char* text)
{
    return localization::translate(text);
}
} // namespace

// The result has the requested length and the clip's channel count even when no reader can be
// made; it is then silent. The position goes to the reader unchecked, and callers such as
// interpolate can pass a negative one near the clip's start.
Signal32 AudioClip::readFrames(long long position, int length)
{
    Signal32 block(getNumOfChannels(), std::max(length, 0), 0.0f);
    if (length <= 0 || getNumOfChannels() == 0)
        return block;
    auto reader = createAudioReader(0);
    if (reader == nullptr)
        return block;
    reader->setPosition(position);
    reader->read(block);
    return block;
}

// Stores the whole block as new temporary audio, then swaps it in for the selected channels only.
// Each failing exit comes before the first deletion, so false means the segment lists were not
// touched. It opens no change itself; the callers here do that.
bool AudioClip::replaceRange(long long position, const Signal32& block, const ChannelSelection& channels)
{
    const int channelCount = getNumOfChannels();
    if (block.getNumOfSamples() <= 0 || block.getNumOfChannels() != channelCount || position < 0)
        return false;
    auto store = segmentManager->create(segmentManager, NumberFormat::Float32);
    if (store == nullptr)
        return false;
    store->setFormat(getAudioFormat());
    {
        // The inner scope lets go of the writer before the store is committed.
        auto writer = store->createAudioWriter();
        if (writer == nullptr)
            return false;
        writer->write(block);
    }
    const std::vector<AudioSegment> segments = segmentManager->commit(store);
    // The loop below picks a segment by channel index, so there must be exactly one for each
    // channel.
    if (static_cast<int>(segments.size()) != channelCount)
        return false;
    const long long length = block.getNumOfSamples();
    const std::lock_guard<std::recursive_mutex> lock(getMutex());
    for (int c = 0; c < channelCount; ++c)
    {
        if (!channels.isChannelSelected(c))
            continue;
        const ChannelSelection one = getSingleChannelSelection(c);
        // Deleting and inserting the same number of frames puts the audio after the range back
        // where it was.
        deleteTimeRange(one, { position, position + length }, false);
        insertSegment(one, position, segments[static_cast<size_t>(c)], false);
    }
    return true;
}

bool AudioClip::interpolate(const Selection& selection, std::string& errorText)
{
    const long long b = selection.timeRange.start;
    const long long e = selection.timeRange.end;
    const long long len = e - b;
    const double rate = getAudioFormat().sampleRate;
    if (len < 1 || getNumOfChannels() == 0)
    {
        errorText = tr("Nothing is selected.");
        return false;
    }
    // At 44100 Hz the limit is 8820 frames: 8819 are accepted, 8820 are refused.
    if (len >= roundHalfAway(rate * 200.0 / 1000.0))
    {
        std::string text = tr("The selected time range is longer than the maximum interpolation length (#LENGTH# ms).");
        // Replaces each occurrence of the 8-character token; the loop ends because the inserted
        // text does not contain it. The number must agree with the 200 in the test above.
        for (size_t at; (at = text.find("#LENGTH#")) != std::string::npos;)
            text.replace(at, 8, "200");
        errorText = text;
        return false;
    }
    // The order is half the gap but at least 10 ms, and the context on each side is four gaps but
    // at least the order. For a gap of 100 frames at 44100 Hz both come to 441, so 982 frames are
    // read, with the gap at 441 to 541.
    const int order = static_cast<int>(std::max<long long>(len / 2, roundHalfAway(rate * 0.01)));
    const int context = static_cast<int>(std::max<long long>(4 * len, order));
    const int gap = static_cast<int>(len);

    if (!initChange(true, tr("Interpolate"),
                    AudioClipCommandInfo::create(AudioClipCommandId::Interpolate, selection, nullptr)))
    {
        errorText = tr("Internal error: Cannot commit changes to locked object");
        return false;
    }
    const Signal32 x = readFrames(b - context, 2 * context + gap);
    const Signal32 coefficients = LinearPrediction::analyse(x, order);
    // Starting from a copy lets unselected channels carry their own audio into the block that is
    // written back.
    Signal32 y = x;
    const ChannelSelection channels = selection.getChannelSelection();
    for (int c = 0; c < x.getNumOfChannels(); ++c)
        if (channels.isChannelSelected(c))
            LinearPrediction::interpolate(x, y, coefficients, c, context, context + gap);

    Signal32 block(y.getNumOfChannels(), gap);
    for (int c = 0; c < y.getNumOfChannels(); ++c)
        std::copy(y.getReadPointer(c) + context, y.getReadPointer(c) + context + gap, block.getWritePointer(c));
    if (!replaceRange(b, block, ChannelSelection()))
    {
        errorText = tr("Internal error: Cannot create new segment");
        // The change is already open here, so it has to be closed on failure too.
        commitChange();
        return false;
    }
    commitChange();
    return true;
}

// Rewrites L frames centred on the loop end so that they pass from the audio around the end to the
// audio around the start and back again. At the centre the audio is that of the loop start, so the
// jump from end to start meets matching sound, while the block's edges still join their
// neighbours.
void AudioClip::crossFadeLoop(const types::Range<long long>& range, bool constantPower, int32_t fadeLength)
{
    const long long s = range.start;
    const long long e = range.end;
    // The bound s / 2 keeps the read around the start from going below frame 0, and 2 * (e - s)
    // keeps the block from beginning before the loop start. With s = 1000, e = 1300 and a fade of
    // 4000 this gives min(4000, 600, 500) = 500. An empty or reversed range ends below 1 and
    // returns.
    const long long L64 = std::min<long long>({ static_cast<long long>(fadeLength), 2 * (e - s), s / 2 });
    if (L64 < 1 || getNumOfChannels() == 0)
        return;
    const int L = static_cast<int>(L64);
    Selection selection = Selection::fromTimeRange(s, e);
    if (!initChange(true, tr("Loop crossfade"),
                    AudioClipCommandInfo::create(AudioClipCommandId::LoopCrossFade, selection, nullptr)))
        return;
    const Signal32 w = WindowFunctions::generateHannWindow(1, L);
    const Signal32 S = readFrames(s - L / 2, L);
    const Signal32 E = readFrames(e - L / 2, L);
    Signal32 block(S.getNumOfChannels(), L);
    const float* win = w.getReadPointer(0);
    for (int c = 0; c < block.getNumOfChannels(); ++c)
    {
        const float* sp = S.getReadPointer(c);
        const float* ep = E.getReadPointer(c);
        float* out = block.getWritePointer(c);
        for (int k = 0; k < L; ++k)
        {
            // The Hann weight is near 0 at the edges and near 1 in the middle. With constant power
            // the squared gains add up to 1: a weight of 0.5 gives both sides about 0.707 instead
            // of 0.5.
            const float wk = win[k];
            const float vk = 1.0f - wk;
            out[k] = constantPower ? std::sqrt(vk) * ep[k] + std::sqrt(wk) * sp[k] : vk * ep[k] + wk * sp[k];
        }
    }
    // Never past the clip's end, so the length stays.
    const long long at = e - L / 2;
    // Continuing the example, the block starts at 1050; in a clip of 1400 frames only 350 of its
    // 500 frames fit and the rest is cut off.
    const long long fit = std::min<long long>(L, getLength() - at);
    if (fit > 0)
    {
        if (fit < L)
        {
            Signal32 head(block.getNumOfChannels(), static_cast<int>(fit));
            for (int c = 0; c < block.getNumOfChannels(); ++c)
                std::copy(block.getReadPointer(c), block.getReadPointer(c) + fit, head.getWritePointer(c));
            block = head;
        }
        replaceRange(at, block, ChannelSelection());
    }
    commitChange();
}

// Picks the power of two nearest to 20 ms, the smaller one on a tie. At 44100 Hz q is 882 and 1024
// is closer than 512. A rate below 50 Hz gives 0, which spliceRuzeder rejects.
int AudioClip::getSpliceLength(double sampleRate)
{
    const long long q = static_cast<long long>(sampleRate / 50.0);
    long long h = 1;
    while (h < q)
        h *= 2;
    const long long half = h / 2;
    return static_cast<int>((h - q < std::llabs(half - q)) ? h : half);
}

// Smooths the seam at p by rebuilding the N frames centred on it. Three overlapping windowed
// frames are taken: a before the seam, b across it and cc after it. The spectrum of b is held down
// to that of its neighbours, then the three are overlapped again. It needs N frames on both sides,
// otherwise the seam stays as it is, and it must run inside an open change.
void AudioClip::spliceRuzeder(long long p, const ChannelSelection& channels)
{
    const int N = getSpliceLength(getAudioFormat().sampleRate);
    const int channelCount = getNumOfChannels();
    if (N < 2 || channelCount == 0 || p < N || p > getLength() - N)
        return;
    const int bins = N / 2 + 1;
    const Signal32 x = readFrames(p - N, 2 * N);
    const Signal32 window = WindowFunctions::generateHannWindow(1, N);
    const float* w = window.getReadPointer(0);
    FourierTransform fft;
    fft.allocate(N);

    std::vector<float> a(static_cast<size_t>(N)), b(static_cast<size_t>(N)), cc(static_cast<size_t>(N));
    std::vector<float> y(static_cast<size_t>(N)), z(static_cast<size_t>(N));
    std::vector<std::complex<float>> A(static_cast<size_t>(bins)), B(static_cast<size_t>(bins)),
        C(static_cast<size_t>(bins)), Y(static_cast<size_t>(bins));
    std::vector<float> target(static_cast<size_t>(bins));
    Signal32 block(channelCount, N);
    for (int ch = 0; ch < channelCount; ++ch)
    {
        const float* in = x.getReadPointer(ch);
        for (int k = 0; k < N; ++k)
        {
            a[size_t(k)] = in[k] * w[k];
            b[size_t(k)] = in[N / 2 + k] * w[k];
            cc[size_t(k)] = in[N + k] * w[k];
        }
        fft.forward(a.data(), A.data());
        fft.forward(b.data(), B.data());
        fft.forward(cc.data(), C.data());
        // A click raises bins of b above both neighbours, so each bin is capped at the louder
        // neighbour and never raised: magnitudes 3, 10 and 5 for a, b and cc give 5. Dividing by N
        // here scales the result of the inverse transform.
        for (int k = 0; k < bins; ++k)
            target[size_t(k)] =
                std::min(std::abs(B[size_t(k)]), std::max(std::abs(A[size_t(k)]), std::abs(C[size_t(k)]))) /
                static_cast<float>(N);
        y = b;
        for (int i = 0; i < 32; ++i)
        {
            fft.forward(y.data(), Y.data());
            // Keeps the phase found in this pass and imposes the target magnitude.
            for (int k = 0; k < bins; ++k)
                Y[size_t(k)] = std::polar(target[size_t(k)], std::arg(Y[size_t(k)]));
            fft.inverse(Y.data(), z.data());
            // Only the middle quarter around the seam is fed back, frames 384 to 640 for N = 1024.
            // The rest of y stays the original windowed audio, which ties the phases to the
            // surroundings. The last pass takes the whole frame.
            if (i < 31)
                std::copy(z.begin() + 3 * N / 8, z.begin() + 5 * N / 8, y.begin() + 3 * N / 8);
            else
                y = z;
        }
        float* out = block.getWritePointer(ch);
        // The block starts where b starts, so the second half of a overlaps its first half and the
        // first half of cc its second. The Hann halves add up to about 1, so an unaltered b would
        // give back the input.
        for (int k = 0; k < N / 2; ++k)
            out[k] = y[size_t(k)] + a[size_t(N / 2 + k)];
        for (int k = N / 2; k < N; ++k)
            out[k] = y[size_t(k)] + cc[size_t(k - N / 2)];
    }
    replaceRange(p - N / 2, block, channels);
}
} // namespace velk::audio
