/*
 * Renders a track by walking its sorted clips from the current position and filling the block
 * piece by piece, each piece being silence, one clip or an overlap of two. setState must supply a
 * snapshot before read gives anything but silence; it pins the snapshot that the raw track pointer
 * points into. The walk's state (clip index and up to two open clip readers) carries over from
 * block to block and is dropped by a seek or a changed clip list. Volume and pan curves are
 * applied last, over the assembled block, with the same balance law that getGainVector uses for
 * static gains.
 */
#include "multitrack/model/TrackAudioReader.h"

#include "dsp/dynamics/FadeCurve.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velk::editing
{
namespace
{
// Half-open range in block samples, not timeline samples; callers subtract the block's start
// first.
void zero(audio::Signal32& block, int64_t from, int64_t to)
{
    for (int c = 0; c < block.getNumOfChannels(); ++c)
        std::fill(block.getWritePointer(c) + from, block.getWritePointer(c) + to, 0.0f);
}

void sized(audio::Signal32& block, int channels, int length)
{
    if (block.getNumOfChannels() != channels || block.getNumOfSamples() != length)
        block.setSize(channels, length);
}

// A missing or null description counts as full range, so such a channel is panned like any other.
bool isLowFrequency(const audio::AudioFormat& format, size_t k)
{
    return k < format.speakerDescriptions.size() && format.speakerDescriptions[k] != nullptr
           && format.speakerDescriptions[k]->bandLimit > 0.0f;
}

// The fallback 0 is the centre, where balance gives 1, so a channel without a description keeps
// its level.
float speakerX(const audio::AudioFormat& format, size_t k)
{
    return k < format.speakerDescriptions.size() && format.speakerDescriptions[k] ? format.speakerDescriptions[k]->x
                                                                                   : 0.0f;
}

float speakerY(const audio::AudioFormat& format, size_t k)
{
    return k < format.speakerDescriptions.size() && format.speakerDescriptions[k] ? format.speakerDescriptions[k]->y
                                                                                   : 0.0f;
}

// Balance law of one axis at speaker coordinate x for the pan gains of the
// negative side (lowSide) and the positive side (highSide).
float balance(float x, float lowSide, float highSide)
{
    // Interpolates from 1 at the centre to the side's full gain at x = ±1. With highSide 0.4, x =
    // 0.5 gives 0.2 + 0.5 = 0.7.
    return x >= 0.0f ? x * highSide + (1.0f - x) : (1.0f + x) - x * lowSide;
}
} // namespace

void getGainVector(const audio::AudioFormat& format, float gain, float pan, float front, uint64_t mask,
                   std::vector<float>& gains)
{
    const size_t n = format.speakers.size();
    gains.resize(n);
    // Panning only attenuates the opposite side: pan 0.5 gives L = 0.5 and R = 1, never a boost.
    const float L = std::min(1.0f - pan, 1.0f), R = std::min(1.0f + pan, 1.0f);
    const float B = std::min(1.0f - front, 1.0f), F = std::min(1.0f + front, 1.0f);
    for (size_t k = 0; k < n; ++k)
    {
        // Bits repeat every 64 channels, so channel 64 follows bit 0; the modulo also keeps the
        // shift below the width of the mask.
        if ((mask >> (k % 64) & 1u) == 0)
            gains[k] = 0.0f;
        else if (isLowFrequency(format, k))
            gains[k] = gain;
        else
            gains[k] = balance(speakerX(format, k), L, R) * gain * balance(speakerY(format, k), B, F);
    }
}

TrackAudioReader::TrackAudioReader(const audio::AudioFormat& format)
{
    m_format = format;
    m_format.updateSpeakerDescriptions();
    curveRows.resize(size_t(curveRowCount) * size_t(initialCurveLength));
}

float* TrackAudioReader::curveRow(int row, int length)
{
    // Growing may move the storage and changes the row stride, so earlier row pointers become
    // invalid. Within one read every call passes the same length, so only the first can grow. At
    // the initial size of 12288 values row 2 starts at 8192.
    if (curveRows.size() < size_t(curveRowCount) * size_t(length))
        curveRows.resize(size_t(curveRowCount) * size_t(length));
    return curveRows.data() + size_t(row) * (curveRows.size() / size_t(curveRowCount));
}

void TrackAudioReader::setState(const std::shared_ptr<const MixSnapshot>& state, size_t index)
{
    snapshot = state;
    // An index past the last track leaves no track, which read treats as silence. The state itself
    // must not be null.
    track = index < state->tracks.size() ? &state->tracks[index] : nullptr;
    static const auto none = std::make_shared<const std::vector<MixSnapshot::Clip>>();
    const auto& now = track != nullptr && track->clips != nullptr ? track->clips : none;
    if (now == clipList)
        return;
    // A new list with equal contents replaces the pointer but keeps the open readers, so playback
    // continues without reopening clips.
    const bool changed = clipList == nullptr || *now != *clipList;
    clipList = now;
    if (changed)
        restart();
}

void TrackAudioReader::restart()
{
    // The position stays as it is; the next read steps over the clips that end before it.
    current = 0;
    currentReader.reset();
    nextReader.reset();
}

bool TrackAudioReader::setPosition(long long value)
{
    if (value != position)
    {
        position = value;
        restart();
    }
    return true;
}

long long TrackAudioReader::getNumOfSourceSamples() const
{
    // All clips are examined because the last one in start order need not end last: a long clip
    // can contain a later one.
    int64_t end = 0;
    if (clipList != nullptr)
        for (const auto& c : *clipList)
            end = std::max(end, c.timelineEnd);
    return end;
}

std::shared_ptr<ClipAudioReader> TrackAudioReader::readerOf(size_t index)
{
    return std::make_shared<ClipAudioReader>((*clipList)[index], m_format);
}

int TrackAudioReader::read(audio::Signal32& block)
{
    const int n = block.getNumOfSamples();
    const int channels = block.getNumOfChannels();
    block.ensureUnique();
    const int64_t P = position, E = P + n;
    // Advanced before the early return so that a silent track keeps pace with the others.
    position = E;
    // The track test comes first because snapshot is still null before the first setState. The
    // clip index is not moved here; the loop below catches up once the track sounds again.
    if (track == nullptr || track->muted || (snapshot->anySoloed && !track->soloed))
    {
        zero(block, 0, n);
        return n;
    }
    const std::vector<MixSnapshot::Clip>& clips = *clipList;
    int64_t m = P;
    while (m < E)
    {
        if (current >= clips.size())
        {
            zero(block, m - P, n);
            break;
        }
        const MixSnapshot::Clip& c = clips[current];
        if (c.timelineStart > m)
        {
            const int64_t to = std::min(c.timelineStart, E);
            zero(block, m - P, to - P);
            m = to;
            continue;
        }
        const int64_t t = m;
        // The clamp to m makes the piece empty for a clip that has already ended. Nothing is read
        // then, and the test at the loop's end moves on to the next clip, so each pass makes
        // progress.
        int64_t o = std::clamp(c.timelineEnd, m, E);
        const bool hasNext = current + 1 < clips.size();
        int64_t fadeStart = 0, fadeEnd = 0;
        int function = audio::FadeCurve::Sinusoidal;
        if (hasNext)
        {
            // The overlap with the next clip; the later clip of the pair carries the fade's curve
            // type.
            const MixSnapshot::Clip& next = clips[current + 1];
            fadeStart = next.timelineStart;
            fadeEnd = std::min(c.timelineEnd, next.timelineEnd);
            function = next.crossFade;
            // Cuts the piece where the overlap begins. With clips 0..300 and 200..600 in a block
            // 0..512, the pieces are 0..200 plain, 200..300 faded and 300..512 plain from the
            // second clip.
            if (fadeStart > t && fadeStart < o)
                o = fadeStart;
        }
        if (o > t)
        {
            const int len = int(o - t);
            if (currentReader == nullptr)
                currentReader = readerOf(current);
            sized(currentBlock, channels, len);
            float* const* out = block.getWritePointers();
            // True when the overlap and this piece share no sample, including a next clip that
            // starts after this one ends.
            if (!hasNext || std::min(fadeEnd, o) <= std::max(fadeStart, t))
            {
                currentReader->setPosition(t - c.timelineStart);
                currentReader->read(currentBlock);
                for (int ch = 0; ch < channels; ++ch)
                    std::memcpy(out[ch] + (t - P), currentBlock.getReadPointer(ch), sizeof(float) * size_t(len));
            }
            else
            {
                const MixSnapshot::Clip& next = clips[current + 1];
                if (nextReader == nullptr)
                    nextReader = readerOf(current + 1);
                sized(nextBlock, channels, len);
                nextReader->setPosition(t - next.timelineStart);
                nextReader->read(nextBlock);
                // Here fadeEnd is the current clip's end, so the piece cannot run past the fade.
                if (c.timelineEnd < next.timelineEnd)
                {
                    currentReader->setPosition(t - c.timelineStart);
                    currentReader->read(currentBlock);
                    // Offset and length are measured on the whole overlap, so a fade cut by a
                    // block edge resumes where it was: for a fade 200..300, a piece starting at
                    // 256 begins at 56 of 100.
                    audio::FadeCurve::applyCurve(function, audio::FadeCurve::FadeOut, -40.0f, t - fadeStart,
                                                 fadeEnd - fadeStart, currentBlock);
                    audio::FadeCurve::applyCurve(function, audio::FadeCurve::FadeIn, -40.0f, t - fadeStart,
                                                 fadeEnd - fadeStart, nextBlock);
                    for (int ch = 0; ch < channels; ++ch)
                    {
                        const float* a = currentBlock.getReadPointer(ch);
                        const float* b = nextBlock.getReadPointer(ch);
                        float* d = out[ch] + (t - P);
                        for (int i = 0; i < len; ++i)
                            d[i] = a[i] + b[i];
                    }
                }
                else
                    for (int ch = 0; ch < channels; ++ch)
                        std::memcpy(out[ch] + (t - P), nextBlock.getReadPointer(ch), sizeof(float) * size_t(len));
            }
            m += len;
        }
        if (c.timelineEnd <= m)
        {
            ++current;
            // The next clip's reader, if a fade opened it, becomes the current one; otherwise this
            // is null and the reader is made on first use.
            currentReader = std::move(nextReader);
            nextReader.reset();
        }
    }

    // Automation over the block's time range, drawn into the reader's rows
    // (they grow only with a longer block than any before).
    const double rate = m_format.sampleRate > 0.0 ? m_format.sampleRate : 1.0;
    // Curves are rendered over seconds: at 48000 Hz, sample 96000 is 2.0.
    const double r0 = double(P) / rate, r1 = double(E) / rate;
    if (track->volumeCurve != nullptr)
    {
        // Curve values are decibels: 0 leaves a sample unchanged, -20 scales it by 0.1.
        float* v = curveRow(0, n);
        track->volumeCurve->renderInto(v, n, r0, r1);
        for (int ch = 0; ch < channels; ++ch)
        {
            float* d = block.getWritePointer(ch);
            for (int i = 0; i < n; ++i)
                d[i] *= std::pow(10.0f, v[i] / 20.0f);
        }
    }
    if (track->panCurve != nullptr || track->frontCurve != nullptr)
    {
        const float* pan = nullptr;
        const float* front = nullptr;
        if (track->panCurve != nullptr)
        {
            float* row = curveRow(1, n);
            track->panCurve->renderInto(row, n, r0, r1);
            pan = row;
        }
        if (track->frontCurve != nullptr)
        {
            float* row = curveRow(2, n);
            track->frontCurve->renderInto(row, n, r0, r1);
            front = row;
        }
        for (int ch = 0; ch < channels; ++ch)
        {
            // Matches getGainVector, which also exempts the low-frequency channel from panning but
            // not from volume.
            if (isLowFrequency(m_format, size_t(ch)))
                continue;
            const float x = speakerX(m_format, size_t(ch)), y = speakerY(m_format, size_t(ch));
            float* d = block.getWritePointer(ch);
            for (int i = 0; i < n; ++i)
            {
                float g = 1.0f;
                if (pan != nullptr)
                    g *= balance(x, std::min(1.0f - pan[i], 1.0f), std::min(1.0f + pan[i], 1.0f));
                if (front != nullptr)
                    g *= balance(y, std::min(1.0f - front[i], 1.0f), std::min(1.0f + front[i], 1.0f));
                d[i] *= g;
            }
        }
    }
    return n;
}
} // namespace velk::editing
