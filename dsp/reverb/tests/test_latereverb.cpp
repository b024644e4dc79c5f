/*
 * Checks the parameter table and the equalizer curve that FdnReverb exposes, without processing
 * any audio. The first test walks a hand-typed list of rows and compares descriptions, defaults
 * and the gaps between the indexes. The second switches bands on and off by raw index and reads
 * the combined magnitude response, so its numbers depend on the same rows. Reverbs are created
 * afresh for the separate scenarios, because the checks start from default values.
 */
#include "dsp/reverb/FdnReverb.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

using namespace velk::audio;

namespace
{
// One expected row, filled by position, so the order of the fields must match the columns of the
// table below. The last two flags are compared with the description's scale (1 for logarithmic, 0
// for linear) and with isDiscrete.
struct Expected
{
    int index;
    const char* name;
    const char* unit;
    float minimum, maximum, defaultValue;
    int decimals;
    bool logarithmic, discrete;
};

// The full table, typed out: names, units, ranges, defaults and decimals.
const std::vector<Expected>& table()
{
    // Built once, on first use. Indexes 0 to 7 and 11 to 17 have no row, which leaves 75 - 15 =
    // 60. From 18 on come three groups of 19: decay (18 to 36), EQ (37 to 55) and In-EQ (56 to
    // 74). The groups are not exact copies: the In-EQ high cut is off by default where the other
    // two are on, and the In-EQ low cut slope has no decimals.
    static const std::vector<Expected> rows = {
        {8, "Reverb Time", "s", 0.1f, 32, 2, 1, false, false},
        {9, "Freeze", "", 0, 1, 0, 0, false, true},
        {10, "Room Size", "%", 0, 100, 40, 1, false, false},
        {18, "Decay Low Cut Enable", "", 0, 1, 0, 0, false, true},
        {19, "Decay Low Cut Frequency", "Hz", 20, 20000, 20, 0, true, false},
        {20, "Decay Low Cut Slope", "%/oct.", 10, 99, 50, 1, false, false},
        {21, "Decay Low Shelf Enable", "", 0, 1, 0, 0, false, true},
        {22, "Decay Low Shelf Frequency", "Hz", 20, 20000, 200, 0, true, false},
        {23, "Decay Low Shelf Time", "%", 50, 200, 100, 1, false, false},
        {24, "Decay Low Shelf Slope", "%/oct.", 10, 99, 50, 1, false, false},
        {25, "Decay Peak Enable", "", 0, 1, 0, 0, false, true},
        {26, "Decay Peak Frequency", "Hz", 20, 20000, 2000, 0, true, false},
        {27, "Decay Peak Time", "%", 50, 200, 100, 1, false, false},
        {28, "Decay Peak BandWidth", "oct.", 0.01f, 8, 1, 2, false, false},
        {29, "Decay Peak Slope", "%/oct.", 25, 99, 75, 1, false, false},
        {30, "Decay High Shelf Enable", "", 0, 1, 0, 0, false, true},
        {31, "Decay High Shelf Frequency", "Hz", 20, 20000, 5000, 0, true, false},
        {32, "Decay High Shelf Time", "%", 50, 200, 75, 1, false, false},
        {33, "Decay High Shelf Slope", "%/oct.", 10, 99, 50, 1, false, false},
        {34, "Decay High Cut Enable", "", 0, 1, 1, 0, false, true},
        {35, "Decay High Cut Frequency", "Hz", 20, 20000, 3500, 0, true, false},
        {36, "Decay High Cut Slope", "%/oct.", 10, 99, 50, 1, false, false},
        {37, "EQ Low Cut Enable", "", 0, 1, 0, 0, false, true},
        {38, "EQ Low Cut Frequency", "Hz", 20, 20000, 20, 0, true, false},
        {39, "EQ Low Cut Slope", "dB/oct.", 3, 48, 24, 1, false, false},
        {40, "EQ Low Shelf Enable", "", 0, 1, 0, 0, false, true},
        {41, "EQ Low Shelf Frequency", "Hz", 20, 20000, 200, 0, true, false},
        {42, "EQ Low Shelf Gain", "dB", -12, 12, 0, 1, false, false},
        {43, "EQ Low Shelf Slope", "dB/oct.", 3, 48, 12, 1, false, false},
        {44, "EQ Peak Enable", "", 0, 1, 0, 0, false, true},
        {45, "EQ Peak Frequency", "Hz", 20, 20000, 2000, 0, true, false},
        {46, "EQ Peak Gain", "dB", -12, 12, 0, 1, false, false},
        {47, "EQ Peak BandWidth", "oct.", 0.01f, 8, 1, 2, false, false},
        {48, "EQ Peak Slope", "dB/oct.", 3, 48, 12, 1, false, false},
        {49, "EQ High Shelf Enable", "", 0, 1, 0, 0, false, true},
        {50, "EQ High Shelf Frequency", "Hz", 20, 20000, 2000, 0, true, false},
        {51, "EQ High Shelf Gain", "dB", -12, 12, 0, 1, false, false},
        {52, "EQ High Shelf Slope", "dB/oct.", 3, 48, 12, 1, false, false},
        {53, "EQ High Cut Enable", "", 0, 1, 1, 0, false, true},
        {54, "EQ High Cut Frequency", "Hz", 20, 20000, 3500, 0, true, false},
        {55, "EQ High Cut Slope", "dB/oct.", 3, 48, 12, 1, false, false},
        {56, "In-EQ Low Cut Enable", "", 0, 1, 0, 0, false, true},
        {57, "In-EQ Low Cut Frequency", "Hz", 20, 20000, 20, 0, true, false},
        {58, "In-EQ Low Cut Slope", "dB/oct.", 3, 48, 24, 0, false, false},
        {59, "In-EQ Low Shelf Enable", "", 0, 1, 0, 0, false, true},
        {60, "In-EQ Low Shelf Frequency", "Hz", 20, 20000, 200, 0, true, false},
        {61, "In-EQ Low Shelf Gain", "dB", -12, 12, 0, 1, false, false},
        {62, "In-EQ Low Shelf Slope", "dB/oct.", 3, 48, 12, 1, false, false},
        {63, "In-EQ Peak Enable", "", 0, 1, 0, 0, false, true},
        {64, "In-EQ Peak Frequency", "Hz", 20, 20000, 2000, 0, true, false},
        {65, "In-EQ Peak Gain", "dB", -12, 12, 0, 1, false, false},
        {66, "In-EQ Peak BandWidth", "oct.", 0.01f, 8, 1, 2, false, false},
        {67, "In-EQ Peak Slope", "dB/oct.", 3, 48, 12, 1, false, false},
        {68, "In-EQ High Shelf Enable", "", 0, 1, 0, 0, false, true},
        {69, "In-EQ High Shelf Frequency", "Hz", 20, 20000, 2000, 0, true, false},
        {70, "In-EQ High Shelf Gain", "dB", -12, 12, 0, 1, false, false},
        {71, "In-EQ High Shelf Slope", "dB/oct.", 3, 48, 12, 1, false, false},
        {72, "In-EQ High Cut Enable", "", 0, 1, 0, 0, false, true},
        {73, "In-EQ High Cut Frequency", "Hz", 20, 20000, 3500, 0, true, false},
        {74, "In-EQ High Cut Slope", "dB/oct.", 3, 48, 12, 1, false, false},
    };
    return rows;
}

// Magnitude at a single frequency as a linear factor, not in dB: 1 means unchanged. The curve has
// one channel, with one sample per frequency asked for.
float response(FdnReverb& r, float f)
{
    return r.getEqFrequencyResponse({f}).getReadPointer(0)[0];
}
} // namespace

TEST(LateReverbParameters, TableMatchesTheSharedIndexSpace)
{
    FdnReverb r;
    ASSERT_EQ(r.getNumOfParameters(), 75);
    std::vector<bool> filled(75, false);
    for (const Expected& e : table())
    {
        SCOPED_TRACE(e.name);
        // Marks the index as described, so that the loop after this one can test exactly the
        // remaining slots.
        filled[static_cast<std::size_t>(e.index)] = true;
        ASSERT_TRUE(r.hasParameter(e.index));
        const ParameterDescription d = r.getParameterDescription(e.index);
        EXPECT_EQ(d.name, e.name);
        EXPECT_EQ(d.unit, e.unit);
        EXPECT_FLOAT_EQ(d.minValue, e.minimum);
        EXPECT_FLOAT_EQ(d.maxValue, e.maximum);
        EXPECT_FLOAT_EQ(d.defaultValue, e.defaultValue);
        // Nothing has been written yet, so the current value must equal the default, and the
        // modified flag below must still be clear.
        EXPECT_FLOAT_EQ(r.getParameterValue(e.index), e.defaultValue);
        EXPECT_EQ(d.numDecimalPlaces, e.decimals);
        EXPECT_EQ(d.scale, e.logarithmic ? 1 : 0);
        EXPECT_EQ(d.isDiscrete, e.discrete);
        EXPECT_TRUE(d.isAutomatable);
        EXPECT_FALSE(d.isMetaParameter);
        EXPECT_FALSE(r.wereParametersModified(e.index, e.index));
    }
    // A row typed twice in place of another would keep this count, but the index left out would
    // then fail the hasParameter check below.
    EXPECT_EQ(table().size(), 60u);
    for (int i = 0; i < 75; ++i)
        if (!filled[static_cast<std::size_t>(i)])
        {
            EXPECT_FALSE(r.hasParameter(i)) << i;
            // Writing to a gap inside the index range is accepted without effect, and reading it
            // back gives 0.
            r.setParameterValue(i, 1.0f);
            EXPECT_EQ(r.getParameterValue(i), 0.0f) << i;
        }
    // 75 is the first index past the end; unlike a gap, it throws.
    EXPECT_THROW(r.setParameterValue(75, 1.0f), std::out_of_range);
    // The number is shown with the parameter's own decimals, none here, followed by its unit.
    // Discrete switches read On and Off instead.
    EXPECT_EQ(r.formatParameterValue(58, 24.0f), "24 dB/oct.");
    EXPECT_EQ(r.formatParameterValue(9, 1.0f), "On");
    EXPECT_EQ(r.formatParameterValue(9, 0.0f), "Off");
    // Zero decimals: a change below half a unit is ignored.
    r.setParameterValue(58, 24.4f);
    EXPECT_FLOAT_EQ(r.getParameterValue(58), 24.0f);
}

TEST(LateReverbEqualizer, BandsMultiplyIntoOneResponse)
{
    {
        FdnReverb r; // defaults: the output high cut alone
        // The cut's default slope of 12 dB/oct. corresponds to order 2, hence the power 4 in the
        // formula below. It gives 1 at 0 Hz, about 0.7071 at the 3500 Hz corner and 1 / sqrt(17),
        // about 0.2425, an octave higher.
        const std::vector<float> f = {0.0f, 1000.0f, 3500.0f, 7000.0f};
        const Signal32 s = r.getEqFrequencyResponse(f);
        ASSERT_EQ(s.getNumOfChannels(), 1);
        ASSERT_EQ(s.getNumOfSamples(), 4);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(s.getReadPointer(0)[i], 1.0 / std::sqrt(1.0 + std::pow(f[static_cast<std::size_t>(i)] / 3500.0, 4.0)),
                        1e-5)
                << f[static_cast<std::size_t>(i)];
        // An empty list of frequencies still returns one channel, with no samples in it.
        const Signal32 none = r.getEqFrequencyResponse({});
        EXPECT_EQ(none.getNumOfChannels(), 1);
        EXPECT_EQ(none.getNumOfSamples(), 0);
    }
    {
        FdnReverb r;
        // Index 53 is the output high cut, the one equalizer band that is on by default; with it
        // off, the response is 1 at the frequency tried.
        r.setParameterValue(53, 0.0f); // flat
        EXPECT_FLOAT_EQ(response(r, 5000.0f), 1.0f);
        r.setParameterValue(37, 1.0f); // low cut at 20 Hz
        // A low cut blocks 0 Hz completely and passes sqrt(0.5), about -3 dB, at its corner.
        EXPECT_FLOAT_EQ(response(r, 0.0f), 0.0f);
        EXPECT_NEAR(response(r, 20.0f), std::sqrt(0.5f), 1e-5f);
        // Off again, so that the checks of the peaks are not multiplied by this band.
        r.setParameterValue(37, 0.0f);
        r.setParameterValue(44, 1.0f); // peak at 0 dB: exactly 1
        r.setParameterValue(59, 1.0f); // input low shelf at 0 dB
        EXPECT_FLOAT_EQ(response(r, 2000.0f), 1.0f);
        // 6 dB is a factor of 10^(6 / 20), about 1.995, at the peak's default centre of 2000 Hz.
        // The input low shelf stays on at 0 dB and adds nothing.
        r.setParameterValue(46, 6.0f);
        const float single = response(r, 2000.0f);
        EXPECT_NEAR(single, std::pow(10.0f, 6.0f / 20.0f), 1e-4f);
        // Input and output bands multiply: two equal 6 dB peaks give 12 dB, or about 1.995 * 1.995
        // = 3.98.
        r.setParameterValue(63, 1.0f); // input peak, equal settings: squared
        r.setParameterValue(65, 6.0f);
        EXPECT_NEAR(response(r, 2000.0f), single * single, 1e-4f);
    }
    {
        FdnReverb r; // slope 3 dB/oct.: order 0.5, 3 dB per octave well below the corner
        r.setParameterValue(53, 0.0f);
        r.setParameterValue(37, 1.0f);
        // The corner is far above the two probe frequencies, 8000 / 40 = 200 times, so the slope
        // has settled there.
        r.setParameterValue(38, 8000.0f);
        r.setParameterValue(39, 3.0f);
        // One octave apart, so their ratio in dB is the slope itself. Order 0.5 tends to 10 *
        // log10(2), about 3.01 dB, which lies within the tolerance.
        const float a = response(r, 20.0f), b = response(r, 40.0f);
        EXPECT_NEAR(20.0f * std::log10(b / a), 3.0f, 0.05f);
    }
}
