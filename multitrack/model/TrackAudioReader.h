#pragma once

// One track of a session as one stream in the session's format: its clips in
// time order with silence in the gaps, cross-fades where a clip overlaps the
// next, silence while muted or while another track is soloed, and the
// track's volume and pan curves. Static volume, pans, channel states and
// sends are the mixdown's.
//
// The reader works from the mixdown's block snapshot (setState): it never
// reads the live session. A changed clip list restarts the walk at the
// current position. One thread at a time.

#include "core/audio/BaseAudioReader.h"
#include "multitrack/model/ClipAudioReader.h"
#include "multitrack/model/Timeline.h"

#include <memory>
#include <vector>

namespace velk::editing
{
class TrackAudioReader : public audio::BaseAudioReader
{
public:
    explicit TrackAudioReader(const audio::AudioFormat& format);

    // The track's part of the block snapshot; a clip list other than the
    // last one restarts the walk (the same shared list is not compared).
    void setState(const std::shared_ptr<const MixSnapshot>& snapshot, size_t trackIndex);

    bool canSeek() const override { return true; }
    // Another position restarts the walk; the same one changes nothing.
    bool setPosition(long long position) override;
    long long getPosition() const override { return position; }
    // The largest clip end.
    long long getNumOfSourceSamples() const override;
    int read(audio::Signal32& block) override;

private:
    void restart();
    std::shared_ptr<ClipAudioReader> readerOf(size_t index);
    // Row 0 volume, 1 left-to-right pan, 2 back-to-front pan, `length`
    // values each.
    float* curveRow(int row, int length);

    std::shared_ptr<const MixSnapshot> snapshot;
    const MixSnapshot::Track* track = nullptr;
    // The track's clip copies of the snapshot (shared, never null).
    std::shared_ptr<const std::vector<MixSnapshot::Clip>> clipList;
    size_t current = 0;
    std::shared_ptr<ClipAudioReader> currentReader, nextReader;
    audio::Signal32 currentBlock, nextBlock;
    int64_t position = 0;
    // The automation rows of a block, made with the reader for blocks of up
    // to initialCurveLength frames.
    static constexpr int curveRowCount = 3, initialCurveLength = 4096;
    std::vector<float> curveRows;
};

// The per-speaker gains of a gain, a left-to-right and a back-to-front pan
// (-1 .. +1) and a channel mask: linear balance laws, the low-frequency
// speaker never panned, a cleared bit silencing its channel. The format's
// speaker descriptions must be built (several threads read them).
void getGainVector(const audio::AudioFormat& format, float gain, float pan, float front, uint64_t mask,
                   std::vector<float>& gains);
} // namespace velk::editing
