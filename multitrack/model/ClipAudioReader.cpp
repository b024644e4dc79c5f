/*
 * Reads a clip as a stream of blocks: it loops the clip's source range, fits the source's channels
 * to the output layout and applies the clip's fades. Opening chooses the decoder and the channel
 * weights, setPosition turns a clip position into a source position, and read carries both
 * positions forward. The decoder is moved only inside read, when its own position differs from the
 * one wanted.
 */
#include "multitrack/model/ClipAudioReader.h"

#include "dsp/dynamics/FadeCurve.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velk::editing
{
namespace
{
// Copies the range and fades once, so later edits to these values in the live clip do not reach
// the reader. Without fade properties the lengths are 0, which means no fade.
MixSnapshot::Clip placementOf(const TimelineClip& c)
{
    MixSnapshot::Clip p;
    p.source = c.mediaSource;
    p.sourceOffset = c.sourceOffset;
    p.sourceStart = c.sourceStart;
    p.sourceEnd = c.sourceEnd;
    p.timelineStart = c.timelineStart;
    p.timelineEnd = c.timelineEnd;
    p.startFade = c.getProperty<int64_t>(TimelineClip::startFadeLength, 0);
    p.endFade = c.getProperty<int64_t>(TimelineClip::endFadeLength, 0);
    p.startCurvature = c.getProperty<float>(TimelineClip::startCurvature, 0.5f);
    p.endCurvature = c.getProperty<float>(TimelineClip::endCurvature, 0.5f);
    return p;
}

// A channel without a description counts as centred, at 0.
float positionOf(const audio::AudioFormat& format, size_t k)
{
    return k < format.speakerDescriptions.size() && format.speakerDescriptions[k] != nullptr
               ? format.speakerDescriptions[k]->x
               : 0.0f;
}

void zero(audio::Signal32& block, int from, int to)
{
    for (int c = 0; c < block.getNumOfChannels(); ++c)
        std::fill(block.getWritePointer(c) + from, block.getWritePointer(c) + to, 0.0f);
}
} // namespace

ClipAudioReader::ClipAudioReader(const MixSnapshot::Clip& placement, const audio::AudioFormat& outputFormat)
    : clip(placement)
{
    // The output format must be set before open(), which compares the source's speakers with it.
    m_format = outputFormat;
    open();
}

ClipAudioReader::ClipAudioReader(const TimelineClip& live, const audio::AudioFormat& outputFormat)
    : clip(placementOf(live))
{
    m_format = outputFormat;
    open();
}

void ClipAudioReader::open()
{
    // Without a source there is no decoder, and read() then delivers silence.
    if (clip.source == nullptr)
        return;
    decoder = clip.source->createAudioReader(0);
    sourceFormat = clip.source->getAudioFormat();
    if (decoder != nullptr)
        sourceFormat = decoder->getFormat();
    // Empty weights are the sign for read() to copy channels straight across.
    if (sourceFormat.speakers == m_format.speakers)
        return;
    sourceFormat.updateSpeakerDescriptions();
    m_format.updateSpeakerDescriptions();
    // Weights from the speakers' left-right positions, each row summing to 1.
    const size_t outs = m_format.speakers.size(), ins = sourceFormat.speakers.size();
    weights.assign(outs * ins, 0.0f);
    for (size_t o = 0; o < outs; ++o)
    {
        float sum = 0.0f;
        for (size_t s = 0; s < ins; ++s)
        {
            // The nearer a source speaker is to the output speaker, the more it counts. With
            // speakers at -1 and 1, a left output takes 1 from left and 0 from right, while a
            // centre output takes 0.5 of each.
            const float w = 1.0f - 0.5f * std::fabs(positionOf(sourceFormat, s) - positionOf(m_format, o));
            weights[o * ins + s] = w;
            sum += w;
        }
        // A row that sums to 0 is left at zero, which makes that output silent and avoids a
        // division by zero.
        if (sum > 0.0f)
            for (size_t s = 0; s < ins; ++s)
                weights[o * ins + s] /= sum;
    }
}

bool ClipAudioReader::setPosition(long long position)
{
    clipPosition = position;
    const int64_t range = clip.sourceEnd - clip.sourceStart;
    if (range > 0)
    {
        // The position counts from the clip's start and wraps within the source range. For a range
        // of 100 to 400 and an offset of 250, position 100 gives 350 % 300 = 50, so source sample
        // 150. The remainder of a negative number is negative in C++, hence the correction below.
        int64_t r = (position + clip.sourceOffset) % range;
        if (r < 0)
            r += range;
        sourcePosition = clip.sourceStart + r;
    }
    else
        sourcePosition = clip.sourceStart;
    return true;
}

long long ClipAudioReader::getNumOfSourceSamples() const
{
    return decoder != nullptr ? decoder->getNumOfSourceSamples() : 0;
}

void ClipAudioReader::applyFade(float curvature, int direction, int64_t start, int64_t length,
                                audio::Signal32& block)
{
    // The distance from 0.5 sets the strength and the side sets the shape: 0.8 gives -30
    // exponential, 0.2 gives -30 logarithmic, and 0.5 gives a range of 0.
    const float range = -100.0f * std::fabs(0.5f - curvature);
    const int function = curvature > 0.5f ? audio::FadeCurve::Exponential : audio::FadeCurve::Logarithmic;
    audio::FadeCurve::applyCurve(function, direction, range, start, length, block);
}

int ClipAudioReader::read(audio::Signal32& block)
{
    const int n = block.getNumOfSamples();
    const int channels = block.getNumOfChannels();
    block.ensureUnique();
    const int64_t range = clip.sourceEnd - clip.sourceStart;
    // An empty range has to stop here: the loop below would ask for 0 samples each time and never
    // end.
    if (decoder == nullptr || range <= 0 || !decoder->canSeek())
    {
        zero(block, 0, n);
        return 0;
    }
    const int inChannels = sourceFormat.getNumOfChannels();
    int done = 0;
    while (done < n)
    {
        // Reading straight on needs no seek. One happens on the first read, after a jump and after
        // a wrap to the start of the range.
        if (decoderPosition != sourcePosition || !positioned)
        {
            if (!decoder->setPosition(sourcePosition))
            {
                zero(block, done, n);
                return done == 0 ? 0 : n;
            }
            decoderPosition = sourcePosition;
            positioned = true;
        }
        // A pass stops at the end of the range. With 512 samples to fill and 200 left, it reads
        // 200, wraps, and the next pass asks for up to 312.
        const int want = int(std::min<int64_t>(n - done, clip.sourceEnd - sourcePosition));
        if (readBuffer.getNumOfChannels() != inChannels || readBuffer.getNumOfSamples() != want)
            readBuffer.setSize(inChannels, want);
        // The clamp turns a negative result into 0 and keeps the copies within the buffer.
        const int got = std::clamp(decoder->read(readBuffer), 0, want);
        if (weights.empty())
            for (int c = 0; c < channels && c < inChannels; ++c)
                std::memcpy(block.getWritePointer(c) + done, readBuffer.getReadPointer(c), sizeof(float) * size_t(got));
        else
            for (int o = 0; o < channels; ++o)
            {
                float* out = block.getWritePointer(o) + done;
                std::fill(out, out + got, 0.0f);
                for (int s = 0; s < inChannels; ++s)
                {
                    const float w = weights[size_t(o) * size_t(inChannels) + size_t(s)];
                    const float* in = readBuffer.getReadPointer(s);
                    for (int i = 0; i < got; ++i)
                        out[i] += w * in[i];
                }
            }
        done += got;
        sourcePosition += got;
        decoderPosition += got;
        if (sourcePosition >= clip.sourceEnd)
            sourcePosition = clip.sourceStart;
        // The file ends before the range does (cut short, or still growing):
        // the rest is silent and a later read takes what has grown.
        if (got < want)
        {
            zero(block, done, n);
            break;
        }
    }
    // Channels the source lacks when the layouts match in count only.
    if (weights.empty() && inChannels < channels)
        for (int c = inChannels; c < channels; ++c)
            std::fill(block.getWritePointer(c), block.getWritePointer(c) + n, 0.0f);

    // Fades run in clip time, so a looping source does not fade again at each repeat.
    const int64_t q = clipPosition;
    const int64_t length = clip.timelineEnd - clip.timelineStart;
    if (clip.startFade > 0 && q <= clip.startFade && q + n >= 0)
        applyFade(clip.startCurvature, audio::FadeCurve::FadeIn, q, clip.startFade, block);
    // For a clip of 48000 samples with an end fade of 4800 the fade starts at 43200. A block of
    // 512 at 43000 reaches into it and passes a start of -200, meaning the fade begins 200 samples
    // into the block.
    const int64_t fadeOutStart = length - clip.endFade;
    if (clip.endFade > 0 && q <= length && q + n >= fadeOutStart)
        applyFade(clip.endCurvature, audio::FadeCurve::FadeOut, q - fadeOutStart, clip.endFade, block);
    clipPosition += n;
    return n;
}
} // namespace velk::editing
