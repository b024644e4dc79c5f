/*
 * Drives the reverb from several threads at once and checks that its output stays finite. For each
 * algorithm the test thread processes one 512-sample noise block 400 times, while two threads
 * write parameters and a third keeps setting the format. The stop flag ends these three loops, and
 * they are joined before the next algorithm starts.
 */
#include "dsp/reverb/Reverberation.h"

#include "support/EngineTestTools.h"
#include "support/ReverbTestTools.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

using namespace velk::audio;
using R = Reverberation;
using reverbtest::kAlgorithms;
using reverbtest::kStereo;
using reverbtest::makeEngine;

// Writers on two threads, the rebuild thread, pool mode and format changes
// from a third thread at once: no crash, no deadlock, finite output.
TEST(Reverberation, ConcurrentUseStaysSound)
{
  for (int algorithm : kAlgorithms)
  {
    SCOPED_TRACE(algorithm);
    auto r = makeEngine([](Reverberation&) {}, 512, algorithm);
    {
        const std::lock_guard<std::recursive_mutex> lock(r->getPoolLock());
        r->setProcessingLatency(1024);
        r->createWorkerPool();
    }
    std::atomic<bool> stop{false};
    auto writer = [&](int first) {
        for (int i = 0; !stop.load(); ++i)
        {
            // The writers differ in their first parameter but share ReverbTime (0.5 to 6.5) and
            // Swirl (-100 to 99), so those two are also written against each other.
            r->setParameterValue(first, static_cast<float>(i % 90));
            r->setParameterValue(R::ReverbTime, 0.5f + static_cast<float>(i % 7));
            r->setParameterValue(R::Swirl, static_cast<float>(i % 200) - 100.0f);
        }
    };
    std::thread a(writer, R::RoomSize);
    std::thread b(writer, R::StereoSpread);
    std::thread formats([&] {
        for (int i = 0; !stop.load(); ++i)
        {
            r->setFormat(kStereo, kStereo);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    const Signal32 x = reverbtest::gaussianNoise(2, 512, 6);
    bool finite = true;
    for (int i = 0; i < 400; ++i)
    {
        const Signal32 y = r->process(x, false);
        for (int c = 0; c < y.getNumOfChannels(); ++c)
            for (int k = 0; k < y.getNumOfSamples(); ++k)
                finite = finite && std::isfinite(y.getReadPointer(c)[k]);
        if (i == 200) // a host switching the algorithm meanwhile
            r->setParameterValue(R::Algorithm, algorithm == 0 ? 1.0f : 0.0f);
    }
    // An ASSERT here would return with the threads still joinable, and destroying them would end
    // the program.
    EXPECT_TRUE(finite);
    stop = true;
    a.join();
    b.join();
    formats.join();
  }
}
