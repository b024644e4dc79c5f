// Reverb-time estimation: the estimator on synthetic decays and the
// dereverberation's estimate on material played in rooms of known time.

#include <gtest/gtest.h>

#include "dsp/neural/Dereverberation.h"
#include "dsp/neural/ReverbTimeEstimator.h"
#include "support/StreamSupport.h"

#include <cmath>
#include <iostream>

using namespace velk;
using namespace velk::audio;
using velk::testing::makeFormat;

namespace
{
// Frames of flat spectra whose amplitude falls by a 60 dB decay in T, after
// a steady lead-in; every tenth frame is a restart at full level.
float estimateOfDecay(double T, double rate, int hop, int bins)
{
    ReverbTimeEstimator e;
    e.configure(makeFormat(1, rate), bins, hop);
    e.reset();
    const double perHop = std::pow(10.0, -3.0 * hop / (T * rate));
    Signal32 m(1, bins);
    float estimate = 0.0f;
    for (int burst = 0; burst < 20; ++burst)
        for (int t = 0; t < 200; ++t)
        {
            const float a = t < 40 ? 1.0f : float(std::pow(perHop, t - 40));
            std::fill(m.getWritePointer(0), m.getWritePointer(0) + bins, a);
            estimate = e.addFrame(m);
        }
    return estimate;
}
} // namespace

TEST(ReverbTimeEstimator, GeometryFollowsRateAndHop)
{
    struct Case
    {
        double rate;
        int ring, lo, hi;
    };
    for (const Case& c : { Case{ 48000.0, 18, 43, 427 }, Case{ 44100.0, 18, 46, 464 } })
    {
        ReverbTimeEstimator e;
        e.configure(makeFormat(2, c.rate), 1025, 512);
        e.reset();
        EXPECT_EQ(e.getRingLength(), c.ring) << c.rate;
        EXPECT_EQ(e.getBandStart(), c.lo) << c.rate;
        EXPECT_EQ(e.getBandEnd(), c.hi) << c.rate;
    }
}

TEST(ReverbTimeEstimator, SteadyAndRisingMaterialCountNothing)
{
    ReverbTimeEstimator e;
    e.configure(makeFormat(1, 48000.0), 1025, 512);
    e.reset();
    Signal32 m(1, 1025);
    for (int t = 0; t < 400; ++t)
    {
        // Steady, then rising: the equal-power windows must not read a decay.
        std::fill(m.getWritePointer(0), m.getWritePointer(0) + 1025, t < 200 ? 0.5f : 0.5f * (1.0f + 0.01f * t));
        EXPECT_FLOAT_EQ(e.addFrame(m), 0.1f) << t;
    }
    for (float cell : e.getHistogram())
        EXPECT_EQ(cell, 0.0f);
}

TEST(ReverbTimeEstimator, ExponentialDecaysReadTheirTime)
{
    // Including slow decays, which unequal windows pushed beyond the histogram.
    for (double T : { 0.3, 0.5, 1.0, 2.0, 3.0, 6.0, 8.0 })
        EXPECT_NEAR(estimateOfDecay(T, 48000.0, 512, 1025), T, 0.06 * T + 0.05) << T;
}

TEST(ReverbTimeEstimator, SteepShortDecaysPassTheShapeTest)
{
    // A decay far steeper than 10 dB per 0.1 s keeps its shape; it must count.
    EXPECT_NEAR(estimateOfDecay(0.25, 48000.0, 512, 1025), 0.25, 0.06);
}

TEST(ReverbTimeEstimator, RoomsOfKnownTime)
{
    struct Case
    {
        double T;
        double tolerance;
        int channels; // stereo: two rooms of one time, different seeds
    };
    for (const Case& c : { Case{ 0.3, 0.15, 1 }, Case{ 0.5, 0.15, 1 }, Case{ 1.0, 0.15, 1 }, Case{ 2.0, 0.15, 1 },
                           Case{ 3.0, 0.15, 1 }, Case{ 5.0, 0.25, 1 }, Case{ 0.5, 0.15, 2 }, Case{ 2.0, 0.15, 2 } })
    {
        velk::testing::ScratchFolder folder;
        std::ostringstream args;
        args << "bursts " << c.T << " 0 48000 " << c.channels << " " << int(c.T * 10);
        const auto room = velk::testing::makeRoomMaterial(folder, args.str(), c.channels);
        ASSERT_TRUE(room.ok);
        Dereverberation d;
        ASSERT_TRUE(d.setFormat(makeFormat(c.channels, 48000.0), makeFormat(c.channels, 48000.0)));
        d.setParameterValue(Dereverberation::ProcessingModeIndex, 1.0f);
        d.setParameterValue(Dereverberation::EstimateReverbTimeIndex, 1.0f);
        velk::testing::streamThrough(d, room.wet, { 4096 });
        const double estimate = d.getParameterValue(Dereverberation::ReverbTimeIndex);
        std::cout << "room " << c.T << " s, " << c.channels << " ch (reference " << room.referenceTime
                  << " s): estimate " << estimate << " s\n";
        EXPECT_NEAR(estimate, room.referenceTime, c.tolerance * room.referenceTime)
            << "room " << c.T << " s, " << c.channels << " ch, reference " << room.referenceTime;
    }
}
