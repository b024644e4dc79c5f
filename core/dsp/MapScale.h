#pragma once

// Resampling of a row of N equally spaced bins onto M points of any
// increasing scale (for example a logarithmic frequency axis). The weights
// are computed once per configuration; apply() is then one dot product per
// point and channel. Points denser than the bins interpolate linearly between
// neighbours; a point spanning several bins averages them.

#include "core/audio/Signals.h"

#include <functional>
#include <vector>

namespace velk
{
class MapScale
{
public:
    struct LinearMapEntry
    {
        int start = 0;              // first bin used
        int end = 0;                // one past the last bin used
        std::vector<float> weights; // for bins start, start + 1, ...
    };

    virtual ~MapScale() = default;

    // scale maps a position on the output axis (fraction 0 .. 1 of its
    // length) to a position on the bin axis (fraction 0 .. 1 of numBins); it
    // must be increasing. Replaces any previous map.
    void createInterpolationMap(int numBins, int numPoints, const std::function<double(double)>& scale);

    // spectrum's channels x numPoints. Bins at or beyond a row's length count
    // as 0. A spectrum without samples gives the empty block.
    audio::Signal32 apply(const audio::Signal32& spectrum) const;
    // The same into out, whose buffer is reused when only out holds it and it
    // has the shape: a repeated call allocates nothing.
    void apply(const audio::Signal32& spectrum, audio::Signal32& out) const;

    int getNumBins() const { return numBins; }
    int getNumPoints() const { return static_cast<int>(entries.size()); }
    const std::vector<LinearMapEntry>& getEntries() const { return entries; }

private:
    // The entries' bins and weights packed for apply(): one entry's weights
    // each on their own heap block would scatter the reads over memory
    // wherever the allocator placed them.
    struct Tap
    {
        int start;
        int end;
        int offset; // of the first weight in packedWeights
    };

    int numBins = 0;
    std::vector<LinearMapEntry> entries;
    std::vector<Tap> taps;
    std::vector<float> packedWeights;
};
} // namespace velk
