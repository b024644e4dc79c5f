/*
 * Scans a clip's level for silence, then deletes what it found as one change. run converts the
 * settings to samples and a linear threshold, builds the detectors for the command and passes them
 * to runDetector, which reads the clip in chunks and feeds them absolute peaks. The detectors
 * collect ranges in clip positions, which run shortens by the paddings into cuts. The clip is not
 * changed until the scans are over, so a cancelled scan leaves it as it was.
 */
#include "document/AutoEditTask.h"

#include "core/Localization.h"
#include "document/AudioClip.h"

#include <algorithm>
#include <cmath>

namespace velk::editing
{
using audio::Signal32;

SilenceDetector::SilenceDetector(float linearThreshold, long long minimumSilence)
    : threshold(linearThreshold), minSilenceSamples(minimumSilence)
{
}

// Reached only by a sample that flips the state. In a forward scan p is the first silent sample of
// a run or the first sound after it, so a range is half-open: [silenceStart, p). The state
// outlives a chunk, so one silence may span several chunks.
bool SilenceDetector::changeAt(long long p)
{
    if (inSilence)
    {
        // Strictly longer: with a minimum of 9600, a silence from 1000 to 10600 is dropped and one
        // to 10601 is kept.
        if (p - silenceStart > minSilenceSamples)
            ranges.emplace_back(silenceStart, p);
    }
    else
        silenceStart = p;
    inSilence = !inSilence;
    return true;
}

void SilenceDetector::finalize(long long end)
{
    // A silence that is still open when the scan ends met no closing sound; without this step a
    // trailing pause would be lost.
    if (inSilence && end - silenceStart > minSilenceSamples)
        ranges.emplace_back(silenceStart, end);
}

CropDetector::CropDetector(float linearThreshold, long long anchorPosition)
    : threshold(linearThreshold), anchor(anchorPosition)
{
}

bool CropDetector::foundAt(long long p)
{
    // min and max order the pair for either scan direction. Returning false ends the scan, so
    // there is at most one range, and none when no sample reaches the threshold.
    ranges.emplace_back(std::min(anchor, p), std::max(anchor, p));
    return false;
}

AutoEditTask::AutoEditTask(AutoEditCommand mode, std::shared_ptr<audio::AudioClip> target, const Selection& range)
    : command(mode), clip(std::move(target)), selection(range)
{
    // run repeats these defaults as its fallbacks, so change both places together.
    setProperty(MinimumSilenceDuration, Variant(0.2f), false);
    setProperty(SilenceThreshold, Variant(-48.0f), false);
    setProperty(StartPadding, Variant(0.05f), false);
    setProperty(EndPadding, Variant(0.15f), false);
}

namespace
{
// Feeds one chunk's peaks; with a final detector type the calls are direct.
template <typename D>
bool feed(D& detector, const std::vector<float>& peak, int c, long long first, bool forward)
{
    if (forward)
    {
        for (int i = 0; i < c; ++i)
            if (!detector.processSample(first + i, peak[size_t(i)]))
                return false;
        return true;
    }
    // Backwards, first is the position reported for the chunk's last sample, and it falls by one
    // per sample.
    for (int i = c - 1, k = 0; i >= 0; --i, ++k)
        if (!detector.processSample(first - k, peak[size_t(i)]))
            return false;
    return true;
}

// The same for silences, passing over the runs that change nothing.
bool feedSilence(SilenceDetector& detector, const std::vector<float>& peak, int c, long long first, bool forward)
{
    const float* v = peak.data();
    for (int k = 0; k < c;)
    {
        // k values done: forwards from the start, backwards from the end.
        k += detector.unchanged(forward ? v + k : v, c - k, forward);
        if (k >= c)
            break;
        // unchanged stopped before the chunk's end, so this sample flips the state and has to go
        // through processSample.
        const int i = forward ? k : c - 1 - k;
        detector.processSample(forward ? first + k : first - k, v[i]);
        ++k;
    }
    return true;
}
} // namespace

bool AutoEditTask::runDetector(Detector& detector, const types::Range<long long>& range, Direction direction)
{
    auto reader = clip->createAudioReader(0);
    const int channels = std::max(clip->getNumOfChannels(), 1);
    const long long min = range.start, max = range.end;
    const bool forward = direction == Direction::Forward;
    Signal32 buffer;
    std::vector<float> peak;
    bool go = true;
    for (long long pos = min; pos < max && go;)
    {
        const int c = static_cast<int>(std::min<long long>(max - pos, chunkLength));
        // Only the last chunk can be shorter, so one scan allocates the buffer at most twice.
        if (buffer.getNumOfSamples() != c)
            buffer = Signal32(channels, c);
        // Backwards the chunk is the one that ends where the last one began.
        const long long done = pos - min;
        // For [0, 100000) backwards, the first chunk is read from 34464 and its last sample is
        // reported as 100000; the second holds the remaining 34464 samples and is read from 0.
        reader->setPosition(forward ? pos : max - done - c);
        reader->read(buffer);
        peak.resize(size_t(c));
        const float* first = buffer.getReadPointer(0);
        for (int i = 0; i < c; ++i)
            peak[size_t(i)] = std::fabs(first[i]);
        for (int ch = 1; ch < channels; ++ch)
        {
            const float* x = buffer.getReadPointer(ch);
            for (int i = 0; i < c; ++i)
                peak[size_t(i)] = std::max(peak[size_t(i)], std::fabs(x[i]));
        }
        const long long at = forward ? pos : max - done;
        if (auto* silence = dynamic_cast<SilenceDetector*>(&detector))
            go = feedSilence(*silence, peak, c, at, forward);
        else if (auto* crop = dynamic_cast<CropDetector*>(&detector))
            go = feed(*crop, peak, c, at, forward);
        else
            go = feed(detector, peak, c, at, forward);
        pos += c;
        // Checked after each chunk, even one in which the detector stopped the scan; finalize is
        // then skipped.
        if (isCancelled())
            return false;
    }
    detector.finalize(forward ? max : min);
    return true;
}

void AutoEditTask::run()
{
    // The null check comes only after the start is notified, so a null clip must get through these
    // lines: its rate counts as 0.
    const double fs = clip != nullptr ? clip->getAudioFormat().sampleRate : 0.0;
    startPaddingSamples = static_cast<long long>(getProperty<float>(StartPadding, 0.05f) * fs);
    endPaddingSamples = static_cast<long long>(getProperty<float>(EndPadding, 0.15f) * fs);
    const std::string name = localization::translate(command == AutoEditCommand::RemoveSilence
                                                         ? "Automatic silence removal"
                                                         : "Automatic crop");
    notifyTaskStarted(name);
    cuts.clear();
    if (clip == nullptr)
    {
        notifyTaskFailed(localization::translate("Unable to set the commit lock on clip content"));
        return;
    }
    // -48 dB becomes 10^-2.4, about 0.004, which compares directly with absolute sample values.
    const float threshold = std::pow(10.0f, getProperty<float>(SilenceThreshold, -48.0f) / 20.0f);
    const long long length = clip->getLength();
    if (command == AutoEditCommand::RemoveSilence)
    {
        // 0.2 s at 48000 Hz gives 9600. Because of the floor of 1, a silence needs at least two
        // samples even with a setting of 0.
        const long long minimum =
            std::max<long long>(std::llrint(double(getProperty<float>(MinimumSilenceDuration, 0.2f)) * fs), 1);
        SilenceDetector detector(threshold, minimum);
        const types::Range<long long> range = selection.timeRange.start < selection.timeRange.end
                                                  ? selection.timeRange
                                                  : types::Range<long long>(0, length);
        if (!runDetector(detector, range, Direction::Forward))
        {
            notifyTaskCancelled();
            return;
        }
        // The paddings remain at both ends of a silence, and one they fill completely is not cut.
        // With 2400 and 7200 samples, [10000, 30000) gives the cut [12400, 22800).
        for (const auto& r : detector.ranges)
            if (r.start + startPaddingSamples < r.end - endPaddingSamples)
                cuts.emplace_back(r.start + startPaddingSamples, r.end - endPaddingSamples);
    }
    else
    {
        // Cropping scans the whole clip whatever time range is selected. Each direction needs its
        // own detector, as the anchor differs.
        CropDetector forward(threshold, 0);
        CropDetector backward(threshold, length - 1);
        if (!runDetector(forward, { 0, length }, Direction::Forward)
            || !runDetector(backward, { 0, length }, Direction::Backward))
        {
            notifyTaskCancelled();
            return;
        }
        // With the first sound at 10000 and a padding of 2400 the cut is [0, 7600); a sound at
        // 2400 or earlier gives none.
        for (const auto& r : forward.ranges)
            if (0 < r.end - startPaddingSamples)
                cuts.emplace_back(0, r.end - startPaddingSamples);
        // r.start is one past the last sound: a last sound at 39999 and a padding of 7200 start
        // the cut at 47200.
        for (const auto& r : backward.ranges)
            if (r.start + endPaddingSamples < length - 1)
                cuts.emplace_back(r.start + endPaddingSamples, length - 1);
    }
    // Latest first, so that deleting one cut cannot shift the positions of those still to come.
    std::sort(cuts.begin(), cuts.end(), [](const auto& a, const auto& b) { return a.start > b.start; });
    // The last point at which a cancel counts; from initChange on, the change runs through to its
    // commit. A cancel seen here leaves cuts filled although nothing was deleted.
    if (isCancelled())
    {
        notifyTaskCancelled();
        return;
    }
    clip->initChange(true, name);
    for (const auto& cut : cuts)
        clip->deleteTimeRange(selection.getChannelSelection(), cut, true);
    clip->commitChange();
    notifyTaskCompleted();
}
} // namespace velk::editing
