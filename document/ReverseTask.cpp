/*
 * Writes the selected range back to front into a temporary store, then swaps the committed
 * segments into the clip. Source blocks are fetched from the end of the range towards its start
 * and each is reversed in memory, so the writer can simply append. A failed write or a cancel
 * returns before the range is replaced.
 */
#include "document/ReverseTask.h"

#include "core/Localization.h"
#include "document/ApplyProcessorTask.h"
#include "document/AudioClip.h"
#include "document/ClipCommand.h"
#include "document/TemporaryAudio.h"

#include <algorithm>

namespace velk::editing
{
using audio::Signal32;

ReverseTask::ReverseTask(std::shared_ptr<audio::AudioClip> target, const Selection& range)
    : selection(range), clip(std::move(target))
{
}

// Only reports the failure; the caller has to return by itself.
void ReverseTask::fail(const char* message)
{
    notifyTaskFailed(localization::translate(message));
}

void ReverseTask::run()
{
    const std::string name = localization::translate("Reverse");
    notifyTaskStarted(name);
    if (clip == nullptr)
    {
        fail("Unable to set the commit lock on clip content");
        return;
    }
    const audio::AudioFormat format = clip->getAudioFormat();
    const long long length = clip->getLength();
    const long long start = std::clamp(selection.timeRange.start, 0LL, length);
    // An inverted selection becomes an empty range, which skips both the loop and the commit.
    const long long end = std::clamp(selection.timeRange.end, start, length);
    auto manager = clip->getSegmentManager();
    NewStore target = createStore(*clip, format);
    auto store = target.store;
    auto writer = target.writer;
    auto reader = clip->createAudioReader(0);
    if (!target || reader == nullptr)
    {
        fail(temporaryFileMessage);
        return;
    }
    // At least one second of frames, 65536 at 44.1 kHz, which bounds the memory used for long
    // ranges.
    const long long blockLength = powerOfTwoAtLeast(format.sampleRate);
    const int channels = format.getNumOfChannels();
    Signal32 block;
    for (long long p = start; p < end;)
    {
        const int n = static_cast<int>(std::min(end - p, blockLength));
        if (block.getNumOfSamples() != n)
            block = Signal32(channels, n);
        // Mirrors p within the range. For 1000 to 101000 and blocks of 65536, the first read
        // starts at 35464 and the second, of 34464 samples, at 1000.
        reader->setPosition(start + end - p - n);
        reader->read(block);
        for (int c = 0; c < channels; ++c)
        {
            float* x = block.getWritePointer(c);
            std::reverse(x, x + n);
        }
        writer->write(block);
        if (writer->hasWriteFailed())
        {
            fail(temporaryFileMessage);
            return;
        }
        p += n;
        notifyTaskStatusUpdate(float(double(p - start) * 100.0 / double(end - start)));
        if (isCancelled())
        {
            notifyTaskCancelled();
            return;
        }
    }
    writer.reset();
    reader.reset();
    std::vector<audio::AudioSegment> segments;
    if (end > start)
    {
        segments = manager->commit(store);
        // One segment per channel is expected from the commit.
        if (static_cast<int>(segments.size()) != channels)
        {
            fail(temporaryFileMessage);
            return;
        }
    }

    AnchorList kept;
    for (const auto& anchor : clip->getAnchorList())
    {
        const long long a = anchor->getPosition();
        const long long e = anchor->getEnd();
        // Spans count as inside up to and including both edges, points only strictly between them.
        // For the range 100 to 200, a span 100 to 200 and a point at 150 go, while a point at 100
        // and a span 150 to 250 stay.
        const bool inside = anchor->getLength() > 0 ? (a >= start && e <= end) : (a > start && a < end);
        if (!inside || end == start)
            kept.push_back(anchor->clone());
    }
    PropertyContainer record;
    record.setProperty(0, Variant(selection), false);
    // The anchors are put in place by the callback, so the kept list must be complete before this
    // call.
    const std::string failure = replaceClipRange(*clip, name, record, format, selection.getChannelSelection(), start,
                                                 end, segments, false, [&] { clip->setAnchorList(kept); });
    if (!failure.empty())
    {
        fail(failure.c_str());
        return;
    }
    notifyTaskCompleted();
}
} // namespace velk::editing
