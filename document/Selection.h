#pragma once

// What an edit, effect or analysis works on: a time range, a set of
// channels, and optionally a frequency band or an arbitrary time-frequency
// region (repeated at harmonics).

#include "core/PropertyContainer.h"
#include "core/Range.h"
#include "document/SegmentedAudio.h"
#include "dsp/restoration/TimeFrequencyGeometry.h"

#include <cstdint>

namespace velk
{
class Selection : public PropertyContainer
{
public:
    enum PropertyIds : int
    {
        Channels = 0,       // ChannelSelection; absent: every channel
        FilterShape = 1,    // audio::TimeFrequencyGeometry; absent: the rectangle of the ranges
        FrequencyScaleId = 2, // FrequencyScale the area was drawn on; absent: linear
        Harmonics = 3       // int, copies of the band including the fundamental; absent: 1
    };

    Selection() = default;
    // Same fields and properties. The channel selection and the filter shape
    // are copied, not shared, so that a kept selection (undo, clipboard,
    // command records) never changes with the one it came from. No listeners.
    Selection(const Selection& other);
    // Copies the four fields and the property map (values as in the copy
    // constructor); keeps this selection's own listeners.
    Selection& operator=(const Selection& other);
    ~Selection() override = default;

    // A time-only selection of [begin, end).
    static Selection fromTimeRange(long long begin, long long end);

    // Property 0; empty (every channel) when absent.
    ChannelSelection getChannelSelection() const;
    void setChannelSelection(const ChannelSelection& channels);

    bool hasFilterShape() const;
    // Property 1; an empty region when absent.
    audio::TimeFrequencyGeometry getFilterShape() const;
    void setFilterShape(const audio::TimeFrequencyGeometry& shape);

    // Property 2 (also accepted as an int); linear when absent.
    FrequencyScale getFrequencyScale() const;
    void setFrequencyScale(FrequencyScale scale);

    // Property 3, at least 1 (a stored 0 or negative count counts as 1).
    int getHarmonics() const;
    void setHarmonics(int harmonics);

    // Not empty when a non-empty time range is set; otherwise empty unless a
    // frequency range is set whose (harmonic) band has a width.
    bool isEmpty() const;
    // The stored band with one harmonic; the band over all harmonics otherwise.
    types::Range<float> getFrequencyRange() const;

    // The harmonic copies made explicit as a filter shape (a plain band
    // becomes rectangles, one per harmonic); the time range filled in with
    // [0, maxLength) when none is set (the flag stays clear); harmonics 1.
    Selection applyHarmonics(long long maxLength) const;
    // applyHarmonics, then, when there is still no filter shape, the rectangle
    // of the ranges ([0, maxFrequency] without a band) as filter shape; an
    // empty selection gets an empty region.
    Selection forceTimeFrequencyGeometry(long long maxLength, float maxFrequency) const;
    // Moved to start at newStart and stretched in time by timeScale (the
    // filter shape with it, about newStart).
    Selection getTransformed(long long newStart, float timeScale) const;
    // A time-only selection over every channel (a copy when there is no band
    // and no filter shape).
    Selection convertToTimeDomain(long long maxLength) const;

    bool hasTimeRange = false;
    bool hasFrequencyRange = false;
    types::Range<long long> timeRange { 0, 0 };
    types::Range<float> frequencyRange { 0.0f, 0.0f };

private:
    void copyFieldsAndValues(const Selection& other);
};
} // namespace velk
