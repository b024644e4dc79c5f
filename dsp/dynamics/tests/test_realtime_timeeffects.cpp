// The echo, the chorus, the flanger/phaser, the time stretcher, the pitch
// shifter, formant scaling and pitch correction run for seconds in steady
// state under the allocation counter: processing allocates nothing once the
// format is set.
#include "core/tests/support/AllocationCounter.h"
#include "core/tests/support/ChangingBlocks.h"
#include "dsp/dynamics/Chorus.h"
#include "dsp/dynamics/Echo.h"
#include "dsp/dynamics/FormantScaling.h"
#include "dsp/dynamics/Modulation.h"
#include "dsp/dynamics/PitchCorrection.h"
#include "dsp/dynamics/PitchScaleModification.h"
#include "dsp/dynamics/TimeScaleModification.h"
#include "dsp/dynamics/tests/support/PythonJudge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace velk::audio;
using namespace velk::audio::testing;

namespace
{
constexpr double rate = 48000;

struct Case
{
    // Streamed into the failure messages, which is the only way to tell from a failed run which
    // effect allocated.
    const char* label;
    // Builds and configures a new processor on each call, so neither test inherits delay lines or
    // buffers warmed up by the other. The parameters are therefore in place before the test calls
    // setFormat.
    std::function<std::shared_ptr<BaseAudioProcessor>()> make;
    // Parameter writes made before every block (automation).
    std::function<void(BaseAudioProcessor&, int)> automate;
};

std::vector<Case> effectCases()
{
    // Cases without automation still need a callable here, because the loops call automate
    // unconditionally and an empty std::function would throw.
    const auto none = [](BaseAudioProcessor&, int) {};
    const auto eightTaps = [] {
        auto e = std::make_shared<Echo>();
        // Switches on every tap with its own delay, feedback and high cut, so the whole tap path
        // is busy. The delay values climb by 0.05 per tap: 0.05, 0.10, 0.15 and so on.
        for (int t = 0; t < Echo::numTaps; ++t)
        {
            e->setParameterValue(Echo::EnableTapBase + t, 1.0f);
            e->setParameterValue(Echo::TapDelayBase + t, 0.05f * float(t + 1));
            e->setParameterValue(Echo::TapFeedbackBase + t, -6.0f);
            e->setParameterValue(Echo::TapHighCutEnabledBase + t, 1.0f);
        }
        return e;
    };
    return {
        {"echo, eight taps", eightTaps, none},
        {"echo, feedback and high cut automated", eightTaps,
         [](BaseAudioProcessor& p, int i) {
             // The tap cycles over 8 and the level over 5, so a tap gets a different value each
             // time its turn comes: tap 0 takes -6 at block 0, -9 at block 8 and -7 at block 16. A
             // repeated value might not count as a change.
             p.setParameterValue(Echo::TapFeedbackBase + i % 8, -6.0f - float(i % 5));
             p.setParameterValue(Echo::TapHighCutFrequencyBase + i % 8, 3000.0f + 100.0f * float(i % 7));
         }},
        {"flanger, depth automated", [] { return std::make_shared<Modulation>(); },
         [](BaseAudioProcessor& p, int i) { p.setParameterValue(Modulation::ModulationDepthIndex, 20.0f + float(i % 9)); }},
        {"phaser, rate automated",
         [] {
             auto m = std::make_shared<Modulation>();
             m->setParameterValue(Modulation::EffectModeIndex, 1.0f);
             m->setParameterValue(Modulation::DelayTimeIndex, 3.0f);
             return m;
         },
         [](BaseAudioProcessor& p, int i) {
             // Steps through 1.0, 1.1, 1.2, 1.3 and 1.4 and then jumps back, so each block brings
             // a new rate.
             p.setParameterValue(Modulation::ModulationFrequencyIndex, 1.0f + 0.1f * float(i % 5));
         }},
        {"time stretch 50 %",
         [] {
             auto t = std::make_shared<TimeScaleModification>();
             t->setParameterValue(0, 50.0f);
             return t;
         },
         none},
        {"time stretch 200 %",
         [] {
             auto t = std::make_shared<TimeScaleModification>();
             t->setParameterValue(0, 200.0f);
             return t;
         },
         none},
        {"chorus, six voices",
         [] {
             auto c = std::make_shared<Chorus>();
             c->setParameterValue(Chorus::VoiceCountIndex, 6.0f);
             return c;
         },
         none},
        {"chorus, equalizer and spread automated",
         [] {
             auto c = std::make_shared<Chorus>();
             c->setParameterValue(Chorus::VoiceCountIndex, 6.0f);
             c->setParameterValue(Chorus::EqualizerEnabledIndex, 1.0f);
             // All five bands are on, so the automated peak gain and low-pass cutoff belong to
             // bands that are enabled.
             for (const int band : {Chorus::EnableHighPassIndex, Chorus::EnableLowShelfIndex, Chorus::EnablePeakIndex,
                                    Chorus::EnableHighShelfIndex, Chorus::EnableLowPassIndex})
                 c->setParameterValue(band, 1.0f);
             return c;
         },
         [](BaseAudioProcessor& p, int i) {
             // The three periods differ, so blocks with no write, one write and several writes all
             // occur: block 1 writes nothing, block 15 moves gain and cutoff together, and block
             // 105 moves all three.
             if (i % 3 == 0)
                 p.setParameterValue(Chorus::PostPeakGainIndex, 3.0f + float(i % 5));
             if (i % 7 == 0)
                 p.setParameterValue(Chorus::StereoSpreadIndex, 40.0f + float(i % 11));
             if (i % 5 == 0)
                 p.setParameterValue(Chorus::PostLowPassCutOffIndex, 9000.0f + 100.0f * float(i % 9));
         }},
        {"chorus, modulation automated",
         [] {
             auto c = std::make_shared<Chorus>();
             c->setParameterValue(Chorus::VoiceCountIndex, 6.0f);
             return c;
         },
         [](BaseAudioProcessor& p, int i) {
             p.setParameterValue(Chorus::FrequencyModulationRateIndex, 1.0f + 0.1f * float(i % 5));
         }},
        {"pitch shift, one voice",
         [] {
             auto p = std::make_shared<PitchScaleModification>();
             p->setParameterValue(PitchScaleModification::TransposeIntervalBase, 7.0f);
             return p;
         },
         none},
        {"pitch shift, four voices with timbre",
         [] {
             auto p = std::make_shared<PitchScaleModification>();
             for (int v = 0; v < PitchScaleModification::numVoices; ++v)
             {
                 p->setParameterValue(PitchScaleModification::EnableVoiceBase + v, 1.0f);
                 // Spreads the voices on both sides of zero: -4, -1, 2 and 5 for voices 0 to 3, so
                 // no voice is left at a zero interval.
                 p->setParameterValue(PitchScaleModification::TransposeIntervalBase + v, float(3 * v - 4));
             }
             p->setParameterValue(PitchScaleModification::MaintainTimbreIndex, 1.0f);
             return p;
         },
         none},
        {"formant scaling 150 %",
         [] {
             auto f = std::make_shared<FormantScaling>();
             f->setParameterValue(FormantScaling::FormantScalingIndex, 150.0f);
             return f;
         },
         none},
        {"pitch correction, +3 over a range",
         [] {
             auto p = std::make_shared<PitchCorrection>();
             p->setCurve(std::vector<float>(20000, 3.0f));
             // The range is ten seconds at 48000 Hz, 480000 samples. The steady-state test feeds
             // 400 + 281 blocks of 512, 348672 samples in all, so a run that starts at 0 stays
             // inside it.
             p->setProperty(PitchCorrection::RangeProperty, velk::types::Range<long long>(0, 10 * 48000), false);
             return p;
         },
         none},
        {"pitch correction, a curve that changes every frame",
         [] {
             auto p = std::make_shared<PitchCorrection>();
             std::vector<float> curve(20000);
             // A sine of height 3 with a period of about 628 entries, so neighbouring entries
             // differ and the curve swings to both signs, unlike the constant 3 of the case
             // before.
             for (size_t k = 0; k < curve.size(); ++k)
                 curve[k] = 3.0f * float(std::sin(double(k) * 0.01));
             p->setCurve(curve);
             p->setProperty(PitchCorrection::RangeProperty, velk::types::Range<long long>(0, 10 * 48000), false);
             return p;
         },
         none},
    };
}
} // namespace

// Each effect is warmed up with the same kind of blocks and automation that are then counted; the
// difference of the global counter over the second loop must be zero.
TEST(RealTime, TimeAndModulationEffectsAllocateNothingInSteadyState)
{
    {
        // Proves that the counter works before relying on it: creating a signal must raise it.
        // With a counter that stayed still, each zero difference below would pass without meaning
        // anything.
        const long long before = g_allocations.load();
        const Signal32 probe(2, 64);
        ASSERT_GT(g_allocations.load() - before, 0) << "the counter sees allocations";
    }
    constexpr int block = 512;
    // The input is made before counting starts, since building noise allocates. Sixteen blocks
    // with seeds 40 to 55 are reused in turn.
    std::vector<Signal32> blocks;
    for (int i = 0; i < 16; ++i)
        blocks.push_back(noise(2, block, unsigned(40 + i)));
    for (const auto& c : effectCases())
    {
        auto p = c.make();
        ASSERT_TRUE(p->setFormat(AudioFormat(2, rate), AudioFormat(2, rate))) << c.label;
        // Warm-up of 400 blocks, 204800 samples or about 4.3 seconds. Allocations made while
        // buffers first fill or parameters first move fall here and are not counted, so automation
        // has to run here too.
        for (int i = 0; i < 400; ++i)
        {
            c.automate(*p, i);
            const Signal32 out = p->process(blocks[size_t(i % 16)], false);
        }
        const long long before = g_allocations.load();
        // 3 * 48000 / 512 rounds down to 281 blocks, about three seconds. Here i starts at 0
        // again, so the automation replays values already seen in the warm-up.
        for (int i = 0; i < 3 * int(rate) / block; ++i)
        {
            c.automate(*p, i);
            // The returned signal is created and destroyed inside the counted stretch, so handing
            // out an output block must not allocate either.
            const Signal32 out = p->process(blocks[size_t(i % 16)], false);
            // A block may come back empty, for instance from an effect that changes the length,
            // and then there is no first sample to read; 0 stands in for it.
            ASSERT_TRUE(std::isfinite(out.getNumOfSamples() > 0 ? out.getReadPointer(0)[0] : 0.0f)) << c.label;
        }
        // EXPECT rather than ASSERT, so one allocating effect does not hide the results of those
        // after it.
        EXPECT_EQ(g_allocations.load() - before, 0) << c.label;
    }
}

// A host whose callback length changes: after the first block of each length
// nothing allocates, automation included.
TEST(RealTime, TimeAndModulationEffectsAllocateNothingWhenBlocksChangeLength)
{
    for (const auto& c : effectCases())
    {
        auto p = c.make();
        // Announced before setFormat, so the processor knows the length of 512 by the time the
        // format is set.
        p->setEstimatedBlockSize(512);
        ASSERT_TRUE(p->setFormat(AudioFormat(2, rate), AudioFormat(2, rate))) << c.label;
        // The helper gets the counter as a callable and reads it itself, and the automation is
        // passed in as another callable that takes a block index.
        const auto run = velk::testing::runChangingBlocks(
            *p, [] { return g_allocations.load(); }, 2, 3.0, [&](int i) { c.automate(*p, i); });
        EXPECT_EQ(run.steady, 0) << c.label << " (" << run.steadyBlocks << " blocks)";
        EXPECT_TRUE(run.finite) << c.label;
        // Without this check a processor that never returned a sample would pass the two checks
        // above.
        EXPECT_GT(run.outputSamples, 0) << c.label;
    }
}
