/*
 * Builds the table of late-reverb parameters once and turns each row into a parameter object that
 * can be read by index. addSet writes one equalizer set, the table calls it for the input, output
 * and decay sets, and the constructor walks the table to fill the float and switch arrays and
 * register their elements in the slots. The response methods read the output and input sets
 * through those slots and multiply the enabled bands into one linear magnitude curve; the decay
 * set plays no part in it.
 */
#include "dsp/reverb/BaseLateReverb.h"

#include "core/dsp/IirFilter.h"

#include <string>

namespace velk::audio
{
namespace
{
using reverb::ParameterRow;
using Row = ParameterRow;

// One equalizer set at `first`: level sets (gains in dB, slopes in dB/oct.)
// or the decay set (times in percent, slopes in percent per octave).
void addSet(std::vector<Row>& rows, int first, const char* prefix, bool decay, bool highCutOn, int lowCutSlopeDecimals)
{
    using namespace reverb;
    const char* slopeUnit = decay ? "%/oct." : "dB/oct.";
    const float slopeMin = decay ? 10.0f : 3.0f, slopeMax = decay ? 99.0f : 48.0f;
    const float slopeDefault = decay ? 50.0f : 12.0f;
    const char* amount = decay ? "Time" : "Gain";
    const char* amountUnit = decay ? "%" : "dB";
    const float amountMin = decay ? 50.0f : -12.0f, amountMax = decay ? 200.0f : 12.0f;
    const float amountDefault = decay ? 100.0f : 0.0f;
    struct Spec
    {
        int offset;
        std::string band;
        const char* unit;
        float lo, hi, def;
        int dec;
        bool log, sw;
    };
    // The rows cover offsets 0 to 18 once each, so a set fills nineteen consecutive slots. value()
    // dereferences its slot without a check, so an offset left out here would break any read of
    // it.
    const std::vector<Spec> specs = {
        {LowCutEnable, "Low Cut Enable", "", 0, 1, 0, 0, false, true},
        {LowCutFrequency, "Low Cut Frequency", "Hz", 20, 20000, 20, 0, true, false},
        {LowCutSlope, "Low Cut Slope", slopeUnit, slopeMin, slopeMax, decay ? 50.0f : 24.0f, lowCutSlopeDecimals, false,
         false},
        {LowShelfEnable, "Low Shelf Enable", "", 0, 1, 0, 0, false, true},
        {LowShelfFrequency, "Low Shelf Frequency", "Hz", 20, 20000, 200, 0, true, false},
        {LowShelfGain, std::string("Low Shelf ") + amount, amountUnit, amountMin, amountMax, amountDefault, 1, false,
         false},
        {LowShelfSlope, "Low Shelf Slope", slopeUnit, slopeMin, slopeMax, slopeDefault, 1, false, false},
        {PeakEnable, "Peak Enable", "", 0, 1, 0, 0, false, true},
        {PeakFrequency, "Peak Frequency", "Hz", 20, 20000, 2000, 0, true, false},
        {PeakGain, std::string("Peak ") + amount, amountUnit, amountMin, amountMax, amountDefault, 1, false, false},
        {PeakBandwidth, "Peak BandWidth", "oct.", 0.01f, 8, 1, 2, false, false},
        {PeakSlope, "Peak Slope", slopeUnit, decay ? 25.0f : slopeMin, slopeMax, decay ? 75.0f : slopeDefault, 1, false,
         false},
        {HighShelfEnable, "High Shelf Enable", "", 0, 1, 0, 0, false, true},
        {HighShelfFrequency, "High Shelf Frequency", "Hz", 20, 20000, decay ? 5000.0f : 2000.0f, 0, true, false},
        {HighShelfGain, std::string("High Shelf ") + amount, amountUnit, amountMin, amountMax,
         decay ? 75.0f : amountDefault, 1, false, false},
        {HighShelfSlope, "High Shelf Slope", slopeUnit, slopeMin, slopeMax, slopeDefault, 1, false, false},
        {HighCutEnable, "High Cut Enable", "", 0, 1, highCutOn ? 1.0f : 0.0f, 0, false, true},
        {HighCutFrequency, "High Cut Frequency", "Hz", 20, 20000, 3500, 0, true, false},
        {HighCutSlope, "High Cut Slope", slopeUnit, slopeMin, slopeMax, slopeDefault, 1, false, false},
    };
    for (const Spec& s : specs)
    {
        std::string name(prefix);
        name.append(1, ' ').append(s.band);
        // The index is the set's start plus the offset: High Cut Frequency of the output set is 37
        // + 17 = 54, under the name "EQ High Cut Frequency".
        rows.push_back({first + s.offset, name, s.unit, s.lo, s.hi, s.def, s.dec, s.log, s.sw});
    }
}

} // namespace

// Built by the lambda on the first call and shared from then on; C++ guarantees one initialization
// of a local static even when threads race for it. The reference stays valid until the program
// shuts down.
const std::vector<ParameterRow>& reverb::lateReverbParameterRows()
{
    static const std::vector<Row> rows = [] {
        std::vector<Row> r;
        r.push_back({reverb::ReverbTime, "Reverb Time", "s", 0.1f, 32.0f, 2.0f, 1, false, false});
        r.push_back({reverb::Freeze, "Freeze", "", 0, 1, 0, 0, false, true});
        r.push_back({reverb::RoomSize, "Room Size", "%", 0.0f, 100.0f, 40.0f, 1, false, false});
        // The input set starts with its high cut off and shows its low cut slope without decimals;
        // the other two sets start with the high cut on at 3500 Hz.
        addSet(r, reverb::InputSet, "In-EQ", false, false, 0);
        addSet(r, reverb::OutputSet, "EQ", false, true, 1);
        addSet(r, reverb::DecaySet, "Decay", true, true, 1);
        return r;
    }();
    return rows;
}

// Hands out array elements in table order, so the table and the array sizes must agree. A set has
// 14 float rows and 5 switches; with reverb time, room size and freeze that makes 3 x 14 + 2 = 44
// floats and 3 x 5 + 1 = 16 switches. The array access is unchecked, so a new row needs a larger
// array.
BaseLateReverb::BaseLateReverb()
{
    std::size_t nextFloat = 0, nextSwitch = 0;
    for (const Row& row : reverb::lateReverbParameterRows())
    {
        if (row.isSwitch)
        {
            BoolProcessorParameter& p = m_switches[nextSwitch++];
            p.initialize(row.name, "", row.defaultValue != 0.0f);
            setParameterSlot(row.index, &p);
        }
        else
        {
            TypedProcessorParameter<float>& p = m_floats[nextFloat++];
            p.initialize(row.name, row.unit, row.minimum, row.maximum, row.defaultValue, row.decimals,
                         row.logarithmic ? ProcessorParameter::Logarithmic : ProcessorParameter::Linear);
            setParameterSlot(row.index, &p);
        }
    }
    // Slots without a parameter stay null and are skipped. Clearing the flag for each reader means
    // that the defaults set above do not count as changes.
    for (ProcessorParameter* p : m_parameters)
        if (p != nullptr)
            for (int reader = 0; reader < ProcessorParameter::maxModifiedReaders; ++reader)
                p->clearModified(reader);
}

BaseLateReverb::~BaseLateReverb() = default;

Signal32 BaseLateReverb::getEqFrequencyResponse(const std::vector<float>& frequencies) const
{
    Signal32 result, band;
    getEqFrequencyResponse(frequencies, result, band);
    return result;
}

void BaseLateReverb::getEqFrequencyResponse(const std::vector<float>& frequencies, Signal32& result,
                                            Signal32& band) const
{
    using namespace reverb;
    const int n = static_cast<int>(frequencies.size());
    // The buffer is written in place, so it is kept only when nothing else holds it and its shape
    // is 1 x n. Otherwise a new one replaces it and another holder's samples stay untouched.
    if (result.getData() == nullptr || result.getData().use_count() != 1 || result.getNumOfChannels() != 1 ||
        result.getNumOfSamples() != n)
        result = Signal32(1, n);
    // Starts from a gain of 1, so with no band enabled the curve is flat at 0 dB.
    std::fill_n(result.getWritePointer(0), n, 1.0f);
    auto multiply = [&] {
        float* r = result.getWritePointer(0);
        const float* b = band.getReadPointer(0);
        for (int i = 0; i < n; ++i)
            r[i] *= b[i];
    };
    // With no frequencies the result is already a 1 x 0 signal and no filter is evaluated.
    if (n == 0)
        return;
    const int sets[2] = {OutputSet, InputSet};
    auto at = [&](int set, int offset) { return value(set + offset); };
    for (int set : sets)
        if (isOn(set + LowCutEnable))
        {
            // One filter order gives 6 dB per octave, so a slope of 24 becomes order 4 and the
            // minimum of 3 becomes 0.5. The evaluation overwrites band, which is why each one is
            // followed by multiply() before the next.
            Butterworth::evaluateHighPassFilter(frequencies, at(set, LowCutFrequency), at(set, LowCutSlope) / 6.0f,
                                                0.0f, band);
            multiply();
        }
    for (int set : sets)
        if (isOn(set + LowShelfEnable))
        {
            Butterworth::evaluateLowShelfFilter(frequencies, at(set, LowShelfGain), at(set, LowShelfFrequency),
                                                at(set, LowShelfSlope) / 6.0f, 0.0f, band);
            multiply();
        }
    for (int set : sets)
        if (isOn(set + PeakEnable))
        {
            Butterworth::evaluatePeakFilter(frequencies, at(set, PeakGain), at(set, PeakFrequency),
                                            at(set, PeakBandwidth), at(set, PeakSlope) / 6.0f, band);
            multiply();
        }
    for (int set : sets)
        if (isOn(set + HighShelfEnable))
        {
            Butterworth::evaluateHighShelfFilter(frequencies, at(set, HighShelfGain), at(set, HighShelfFrequency),
                                                 at(set, HighShelfSlope) / 6.0f, 0.0f, band);
            multiply();
        }
    for (int set : sets)
        if (isOn(set + HighCutEnable))
        {
            Butterworth::evaluateLowPassFilter(frequencies, at(set, HighCutFrequency), at(set, HighCutSlope) / 6.0f,
                                               0.0f, band);
            multiply();
        }
}
} // namespace velk::audio
