#pragma once

// Level-driven automatic edits of a clip: removing the pauses of a selection
// (keeping a little of each) or cropping the silence before the first and
// after the last sound. Detectors see the clip's peak over the channels
// sample by sample; all cuts are made afterwards, from the end backwards, in
// one named change.

#include "core/BaseTask.h"
#include "core/PropertyContainer.h"
#include "core/Range.h"
#include "document/Selection.h"

#include <list>
#include <memory>

namespace velk::audio
{
class AudioClip;
}

namespace velk::editing
{
enum class AutoEditCommand : int32_t
{
    Crop = 0,
    RemoveSilence = 1
};

class AutoEditTask : public BaseTask, public PropertyContainer
{
public:
    enum SettingId : int
    {
        MinimumSilenceDuration = 0, // seconds (silence removal)
        SilenceThreshold = 1,       // dB
        StartPadding = 2,           // seconds
        EndPadding = 3              // seconds
    };

    enum class Direction
    {
        Forward = 0,
        Backward = 1
    };

    class Detector
    {
    public:
        virtual ~Detector() = default;
        // False stops the scan.
        virtual bool processSample(long long position, float value) = 0;
        virtual void finalize(long long end) { (void) end; }
        std::list<types::Range<long long>> ranges;
    };

    static constexpr int chunkLength = 65536;

    AutoEditTask(AutoEditCommand command, std::shared_ptr<audio::AudioClip> clip, const Selection& selection);

    using BaseTask::addListener;
    using BaseTask::removeListener;

    // Reports taskFailed("") and leaves the clip alone when cancelled; on
    // success makes every cut in one change, then reports completion.
    void run() override;

    // Feeds the peak over the channels of [range.start, range.end) to the
    // detector, forwards or backwards (positions one above each sample's own
    // when backwards). False when the scan was cancelled.
    bool runDetector(Detector& detector, const types::Range<long long>& range, Direction direction);

    // The cuts the last run found (sorted by start, latest first).
    const std::vector<types::Range<long long>>& getCuts() const noexcept { return cuts; }

private:
    AutoEditCommand command;
    std::shared_ptr<audio::AudioClip> clip;
    Selection selection;
    long long startPaddingSamples = 0;
    long long endPaddingSamples = 0;
    std::vector<types::Range<long long>> cuts;
};

class SilenceDetector final : public AutoEditTask::Detector
{
public:
    SilenceDetector(float linearThreshold, long long minimumSilence);
    // The common case (no change between sound and silence) inline.
    bool processSample(long long position, float value) override
    {
        return (value < threshold) == inSilence ? true : changeAt(position);
    }
    void finalize(long long end) override;
    // How many of the n values from v on (backwards: from v[n - 1] down)
    // would change nothing, so a scan may pass them over.
    int unchanged(const float* v, int n, bool forward) const
    {
        const float t = threshold;
        const bool s = inSilence;
        int k = 0;
        if (forward)
            while (k < n && (v[k] < t) == s)
                ++k;
        else
            while (k < n && (v[n - 1 - k] < t) == s)
                ++k;
        return k;
    }

private:
    bool changeAt(long long position);

    bool inSilence = false;
    float threshold;
    long long minSilenceSamples;
    long long silenceStart = -1;
};

class CropDetector final : public AutoEditTask::Detector
{
public:
    CropDetector(float linearThreshold, long long anchorPosition);
    bool processSample(long long position, float value) override
    {
        return value < threshold ? true : foundAt(position);
    }

private:
    bool foundAt(long long position);

    float threshold;
    long long anchor;
};
} // namespace velk::editing
