#pragma once

// Engines for the reverb processor tests: formatted for stereo, settled,
// on either late reverb, and noise seeds fixed for a scope.

#include "dsp/reverb/Reverberation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace reverbtest
{
using velk::audio::AudioFormat;
using velk::audio::RandomReverb;
using velk::audio::Reverberation;
using velk::audio::Signal32;
using velk::audio::SpeakerId;

constexpr double kRate = 48000.0;
inline const AudioFormat kStereo({SpeakerId::L, SpeakerId::R}, kRate);
constexpr int kSpectral = 0, kNetwork = 1;
inline constexpr int kAlgorithms[] = {kSpectral, kNetwork};

// Noise seeds fixed for one scope: spectral engines built in it sound alike.
struct FixedSeed
{
    FixedSeed() { RandomReverb::fixNoiseSeed(1234u); }
    ~FixedSeed() { RandomReverb::fixNoiseSeed(std::nullopt); }
};

// Lets the rebuild that the first parameter pass posts finish and be
// installed, then resets: two engines treated alike are then in one state.
inline void settle(Reverberation& r)
{
    const Signal32 zeros(r.getInputFormat().getNumOfChannels(), 512, 0.0f);
    r.process(zeros, false);
    // Until no rebuild is left: one finishing may request the next, and a
    // late one would be installed at a block that depends on the machine.
    for (int round = 0; round < 20 && r.isRebuildPending(); ++round)
    {
        for (int i = 0; i < 10000 && (r.isRebuildPending() && !(r.isRebuildIdleWithResult())); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        r.process(zeros, false);
    }
    r.reset();
}

// An engine formatted for stereo and settled, by default on the feedback
// delay network; `setup` sets parameters before the format.
template <typename F>
std::unique_ptr<Reverberation> makeEngine(F setup, int block = 512, int algorithm = kNetwork)
{
    auto r = std::make_unique<Reverberation>();
    r->setParameterValue(Reverberation::Algorithm, static_cast<float>(algorithm));
    setup(*r);
    r->setEstimatedBlockSize(block);
    EXPECT_TRUE(r->setFormat(kStereo, kStereo));
    settle(*r);
    return r;
}
} // namespace reverbtest
