#pragma once

// Finds the tracks of a long recording at its pauses (after a 150 Hz to
// 3 kHz band filter) and marks them in the clip, as regions or as track
// split markers, in one undoable change.

#include "core/Range.h"
#include "core/dsp/IirFilter.h"
#include "document/AnalysisTask.h"

#include <list>

namespace velk::editing
{
class TrackSplitAnalysisTask : public BaseAnalysisTask
{
public:
    enum class SplitAnchorType : int
    {
        SplitMarkers = 0,
        Regions = 1
    };

    enum Settings : int
    {
        MinimumPauseDuration = 0, // float, s
        MinimumTrackDuration = 1, // float, s
        SilenceThreshold = 2      // float, dB
    };

    TrackSplitAnalysisTask(SplitAnchorType anchorType, std::shared_ptr<audio::AudioClip> clip);

    void resetSettings() override;
    const std::list<types::Range<long long>>& getTracks() const noexcept { return tracks; }

    // With split markers: the clip's old track splits (and no other anchors)
    // are removed inside the same undoable change.
    bool replaceTrackSplits = false;

protected:
    void beginAnalysis(const audio::AudioFormat& format) override;
    void analyze(const audio::Signal32& block) override;
    void endAnalysis() override;

private:
    SplitAnchorType anchorType;
    long long minPauseSamples = 0;
    long long minTrackSamples = 0;
    float threshold = 0.0f;
    audio::IirFilter32 highPass;
    audio::IirFilter32 lowPass;
    bool firstBlock = true;
    bool silent = false;
    long long runLength = 0;
    long long sinceSplit = 0;
    long long position = 0;
    std::list<types::Range<long long>> tracks;
};
} // namespace velk::editing
