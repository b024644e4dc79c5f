/*
 * Finds tracks by measuring how long the band-filtered mono signal stays below a threshold.
 * beginAnalysis turns the settings into sample counts and clears the run counters, analyze carries
 * those counters from block to block and collects tracks, and endAnalysis adds the last track and
 * turns the list into anchors. The counters are plain members, so blocks must arrive in order and
 * without gaps.
 */
#include "document/TrackSplitAnalysisTask.h"

#include "core/Anchor.h"
#include "core/Localization.h"
#include "core/vector/VectorOps.h"
#include "document/AudioClip.h"

#include <algorithm>
#include <cmath>

namespace velk::editing
{
using audio::Signal32;

namespace
{
Selection wholeClip(const std::shared_ptr<audio::AudioClip>& clip)
{
    return Selection::fromTimeRange(0, clip != nullptr ? clip->getLength() : 0);
}

// Seconds (or samples) from a setting that may be anything: never negative,
// never beyond a day of audio.
long long checkedSamples(float seconds, double rate)
{
    const double v = double(seconds) * rate;
    // With the cap below, this keeps the cast defined for NaN, infinite and negative input. 2.0 s
    // at 44100 Hz gives 88200.
    if (!std::isfinite(v) || v <= 0.0)
        return 0;
    return (long long) std::nearbyint(std::min(v, 86400.0 * std::max(rate, 1.0)));
}
} // namespace

TrackSplitAnalysisTask::TrackSplitAnalysisTask(SplitAnchorType type, std::shared_ptr<audio::AudioClip> c)
    : BaseAnalysisTask(localization::translate("Automatic track splitting"), c, wholeClip(c), nullptr),
      anchorType(type)
{
    resetSettings();
}

void TrackSplitAnalysisTask::resetSettings()
{
    setProperty(MinimumPauseDuration, 2.0f, true);
    setProperty(MinimumTrackDuration, 20.0f, true);
    setProperty(SilenceThreshold, -30.0f, true);
}

void TrackSplitAnalysisTask::beginAnalysis(const audio::AudioFormat& format)
{
    const double fs = format.sampleRate;
    minPauseSamples = checkedSamples(getProperty<float>(MinimumPauseDuration, 2.0f), fs);
    minTrackSamples = checkedSamples(getProperty<float>(MinimumTrackDuration, 20.0f), fs);
    const float db = getProperty<float>(SilenceThreshold, -30.0f);
    // -30 dB becomes an amplitude of about 0.0316, which is also the fallback for a setting that
    // is not finite.
    threshold = std::isfinite(db) ? float(std::pow(10.0, std::min(db, 20.0f) / 20.0)) : float(std::pow(10.0, -1.5));
    firstBlock = true;
    silent = false;
    runLength = 0;
    sinceSplit = 0;
    position = selection.timeRange.start;
    tracks.clear();
    constexpr double q = 0.7071067811865;
    highPass.setFilter(1, audio::IirCoefficients::createHighPass(150.0, fs, q));
    lowPass.setFilter(1, audio::IirCoefficients::createLowPass(3000.0, fs, q));
}

void TrackSplitAnalysisTask::analyze(const Signal32& block)
{
    Signal32 band = lowPass.process(highPass.process(Signal32::sumChannels(block)));
    const int n = band.getNumOfSamples();
    float* v = band.getWritePointer(0);
    for (int k = 0; k < n; ++k)
        v[k] = std::fabs(v[k]);
    // The peak may say loud although the first sample is quiet; the loop then flips the state with
    // runLength still 0, and no split follows.
    if (firstBlock)
    {
        silent = vec::max(v, n) < threshold;
        firstBlock = false;
    }
    for (int k = 0; k < n; ++k)
    {
        const bool s = v[k] < threshold;
        if (s != silent)
        {
            // Decided at the first loud sample after a pause, and the pause stays with the track
            // before it. With the defaults, 30 s of sound and 3 s of silence give 33 - 3 = 30 >
            // 20, so a 33 s track is stored. After 15 s of sound nothing is split and the part
            // joins what follows. Leading silence makes both counters equal, so it cannot split.
            if (silent && runLength > minPauseSamples && sinceSplit - runLength > minTrackSamples)
            {
                tracks.emplace_back(position - sinceSplit, position);
                sinceSplit = 0;
            }
            silent = s;
            runLength = 0;
        }
        ++runLength;
        ++sinceSplit;
        ++position;
    }
}

void TrackSplitAnalysisTask::endAnalysis()
{
    // Trailing silence does not count towards the minimum length but is included in the track; a
    // rest that is too short gets no track.
    const long long pause = silent ? runLength : 0;
    if (sinceSplit - pause > minTrackSamples)
        tracks.emplace_back(position - sinceSplit, position);
    if (clip == nullptr)
        return;
    // The padded tail of the last block lies past the clip's end.
    const long long length = clip->getLength();
    for (auto& t : tracks)
    {
        t.start = std::min(t.start, length);
        t.end = std::min(t.end, length);
    }
    tracks.remove_if([](const types::Range<long long>& t) { return t.end <= t.start; });

    const std::string word = localization::translate("Track");
    clip->initChange(true, localization::translate("Automatic track splitting"));
    // Done even when no track was found, so the old splits go then too. In region mode the flag
    // has no effect.
    if (replaceTrackSplits && anchorType == SplitAnchorType::SplitMarkers)
        clip->AnchorSupport::clearAnchors({AnchorType::TrackSplit});
    int k = 1;
    for (const auto& t : tracks)
    {
        auto anchor = anchorType == SplitAnchorType::SplitMarkers
                          ? Anchor::create(AnchorType::TrackSplit, t.start, 0)
                          : Anchor::create(AnchorType::Region, t.start, t.end - t.start);
        anchor->setName(word + std::to_string(k++));
        // The anchor set takes its own lock.
        clip->AnchorSupport::addAnchor(anchor);
    }
    clip->commitChange();
}
} // namespace velk::editing
