// The chorus, the pitch shifter, formant scaling and pitch correction run in
// steady state under the allocation counter: once the format is set and the
// first blocks have sized the kept buffers, processing allocates nothing.
#include "core/tests/support/AllocationCounter.h"
#include "dsp/dynamics/Chorus.h"
#include "dsp/dynamics/FormantScaling.h"
#include "dsp/dynamics/PitchCorrection.h"
#include "dsp/dynamics/PitchScaleModification.h"
#include "dsp/dynamics/tests/support/PythonJudge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace velk::audio;
using namespace velk::audio::testing;

// Each table entry holds a factory, so a processor is built, formatted for stereo at 48 kHz and
// warmed up just before its own measurement. The global allocation counter is read after 200
// uncounted blocks and again after the measured run, and the difference must be zero. The noise
// blocks are made once before the loop and reused in turn, so preparing input does not enter the
// count. A failed ASSERT ends the whole test, while a nonzero count lets the remaining cases run.
TEST(RealTime, ChorusAndPitchEffectsAllocateNothingInSteadyState)
{
    {
        // Without this probe a counter that is not hooked in would read zero difference everywhere
        // and every case would pass.
        const long long before = g_allocations.load();
        const Signal32 probe(2, 64);
        ASSERT_GT(g_allocations.load() - before, 0) << "the counter sees allocations";
    }
    constexpr double rate = 48000;
    constexpr int block = 512;
    struct Case
    {
        const char* label;
        std::function<std::shared_ptr<BaseAudioProcessor>()> make;
    };
    const Case cases[] = {
        {"chorus, six voices",
         [] {
             auto c = std::make_shared<Chorus>();
             c->setParameterValue(Chorus::VoiceCountIndex, 6.0f);
             return c;
         }},
        {"pitch shift, one voice",
         [] {
             auto p = std::make_shared<PitchScaleModification>();
             p->setParameterValue(PitchScaleModification::TransposeIntervalBase, 7.0f);
             return p;
         }},
        {"pitch shift, four voices with timbre",
         [] {
             auto p = std::make_shared<PitchScaleModification>();
             for (int v = 0; v < PitchScaleModification::numVoices; ++v)
             {
                 // With four voices, v = 0 to 3 gives intervals of -4, -1, 2 and 5, so the voices
                 // go both down and up and none stays at zero.
                 p->setParameterValue(PitchScaleModification::EnableVoiceBase + v, 1.0f);
                 p->setParameterValue(PitchScaleModification::TransposeIntervalBase + v, float(3 * v - 4));
             }
             p->setParameterValue(PitchScaleModification::MaintainTimbreIndex, 1.0f);
             return p;
         }},
        {"formant scaling 150 %",
         [] {
             auto f = std::make_shared<FormantScaling>();
             f->setParameterValue(FormantScaling::FormantScalingIndex, 150.0f);
             return f;
         }},
        {"pitch correction, steady curve",
         [] {
             auto p = std::make_shared<PitchCorrection>();
             p->setCurve(std::vector<float>(20000, 0.0f));
             return p;
         }},
        // A curve that changes from frame to frame makes the converter
        // rebuild its tables, which allocates inside the converter.
        {"pitch correction, +3 over a range",
         [] {
             auto p = std::make_shared<PitchCorrection>();
             p->setCurve(std::vector<float>(20000, 3.0f));
             p->setProperty(PitchCorrection::RangeProperty, velk::types::Range<long long>(0, 10 * 48000), false);
             return p;
         }},
    };
    std::vector<Signal32> blocks;
    for (int i = 0; i < 16; ++i)
        blocks.push_back(noise(2, block, unsigned(70 + i)));
    for (const auto& c : cases)
    {
        auto p = c.make();
        ASSERT_TRUE(p->setFormat(AudioFormat(2, rate), AudioFormat(2, rate))) << c.label;
        // The warm-up covers 200 * 512 = 102400 samples, a little over two seconds, before the
        // counter is read.
        for (int i = 0; i < 200; ++i)
        {
            const Signal32 out = p->process(blocks[size_t(i % 16)], false);
        }
        const long long before = g_allocations.load();
        // Integer division: 96000 / 512 gives 187 counted blocks.
        for (int i = 0; i < 2 * int(rate) / block; ++i)
        {
            const Signal32 out = p->process(blocks[size_t(i % 16)], false);
            // Only the first sample of channel 0 is looked at, and an empty output counts as
            // finite instead of being read. The check lies inside the counted stretch, so it must
            // not allocate when it passes.
            ASSERT_TRUE(std::isfinite(out.getNumOfSamples() > 0 ? out.getReadPointer(0)[0] : 0.0f)) << c.label;
        }
        EXPECT_EQ(g_allocations.load() - before, 0) << c.label;
    }
}
