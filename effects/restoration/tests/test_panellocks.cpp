// What the panels' display timers cost the processing thread: each panel
// open with its own timers running on the message thread, beside a thread
// that processes 256-frame blocks at the pace of a 48 kHz period and takes
// the processor's lock for each, as the engine's callback does. The longest
// wait for the lock is reported and stays below a few periods, also for the
// dereverberation open while states are loaded that start its
// early-reflections filter under the lock: its parked filter is made where
// the format is set, so a load only swaps a response in.
#include "core/files/MemoryStream.h"
#include "core/tests/support/ScopedGuards.h"
#include "core/tests/support/TemporaryFolder.h"
#include "dsp/neural/removal/tests/support/CaughtWarnings.h"
#include "dsp/neural/removal/tests/support/RemovalTestModels.h"
#include "effects/restoration/ConvolutionEffect.h"
#include "effects/restoration/DereverbEffect.h"
#include "effects/restoration/FilterRemovalEffect.h"
#include "effects/restoration/MeasurementEchogram.h"
#include "effects/restoration/RoomFingerprint.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace velk;
using namespace velk::audio;
using Clock = std::chrono::steady_clock;

namespace
{
constexpr double rate = 48000.0;
constexpr int period = 256;

Signal32 toneBlock(int channels, int length, long long& at)
{
    Signal32 b(channels, length);
    for (int i = 0; i < length; ++i, ++at)
        for (int c = 0; c < channels; ++c)
            b.getWritePointer(c)[i] = float(0.4 * std::sin(2.0 * 3.141592653589793 * 440.0 * double(at) / rate) +
                                            (at % 4800 == 7 ? 0.5 : 0.0));
    return b;
}

struct Case
{
    const char* name;
    // The bound of the processing thread's wait, in periods.
    int periods;
    std::function<std::shared_ptr<BaseAudioProcessor>()> make;
    // Work of the message thread besides the timers (none when empty).
    std::function<void(BaseAudioProcessor&)> alongside;
};

class PanelLocks : public ::testing::Test
{
protected:
    void SetUp() override
    {
        removaltest::MaskModel m;
        m.fft = 1024;
        m.hop = 512;
        home.install(MatchProcessor::modelFileName, removaltest::maskModelBytes(m));
    }

    // The longest time the processing thread waited for the lock while the
    // panel was open for the seconds.
    std::chrono::microseconds longestWait(BaseAudioProcessor& p, const Case& c, double seconds, long long& periods)
    {
        std::atomic<bool> running{true};
        std::atomic<long long> waitedMost{0}, count{0};
        std::thread processing([&] {
            long long at = 0;
            auto next = Clock::now();
            const auto step = std::chrono::nanoseconds(static_cast<long long>(1e9 * period / rate));
            while (running.load())
            {
                next += step;
                std::this_thread::sleep_until(next);
                const Signal32 block = toneBlock(p.getInputFormat().getNumOfChannels(), period, at);
                const auto asked = Clock::now();
                std::unique_lock<std::recursive_mutex> lock(p.getProcessingLock());
                const long long waited =
                    std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - asked).count();
                p.process(block, false);
                lock.unlock();
                waitedMost = std::max(waitedMost.load(), waited);
                ++count;
                if (Clock::now() > next + 20 * step)
                    next = Clock::now(); // a late thread does not catch up in a burst
            }
        });
        std::unique_ptr<juce::Component> panel(p.createUserInterface());
        EXPECT_NE(panel, nullptr);
        const auto until = Clock::now() + std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
        while (Clock::now() < until)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
            if (c.alongside)
                c.alongside(p);
        }
        running = false;
        processing.join();
        panel.reset();
        periods = count.load();
        return std::chrono::microseconds(waitedMost.load());
    }

    testsupport::TemporaryFolder folder{"velk-panellocks"};
    testsupport::ScopedEnvironmentVariable config{"XDG_CONFIG_HOME", folder.file("config")};
    removaltest::ModelHome home;
    std::vector<std::string> warnings;
    removaltest::CaughtWarnings caught{warnings};
};

TEST_F(PanelLocks, TheDisplayTimersKeepTheProcessingThreadsWaitShort)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    // A dereverberation state in mode 2 with magnitudes: loading it rebuilds the filter.
    std::vector<uint8_t> learnt;
    {
        MorrinProcessor m;
        m.setFormat(AudioFormat(2, rate), AudioFormat(2, rate));
        m.earlyReflectionMagnitudes = Signal32(2, int(m.longBinFrequencies.size()), 1.0f);
        m.setParameterValue(Dereverberation::ERModeIndex, float(Dereverberation::EREnabled));
        auto stream = std::make_shared<files::MemoryStream>();
        ASSERT_TRUE(m.saveState(stream));
        learnt = stream->toVector();
    }
    const auto spectrumView = [] {
        auto p = std::make_shared<MorrinProcessor>();
        p->setParameterValue(Dereverberation::ProcessingModeIndex, float(Dereverberation::Other));
        p->setParameterValue(Dereverberation::EnableEmphasisIndex, 1.0f);
        return p;
    };
    const std::vector<Case> cases = {
        {"dereverberation (spectrum)", 4, spectrumView, {}},
        {"dereverberation (spectrum, state loads)", 4, spectrumView,
         [&learnt](BaseAudioProcessor& p) {
             EXPECT_TRUE(p.loadState(std::make_shared<files::MemoryStream>(learnt.data(), int(learnt.size()))));
         }},
        {"dereverberation (impulse response)", 4,
         [] {
             auto p = std::make_shared<MorrinProcessor>();
             p->setParameterValue(Dereverberation::ProcessingModeIndex, float(Dereverberation::Other));
             p->setParameterValue(Dereverberation::ERModeIndex, float(Dereverberation::EREstimate));
             return p;
         },
         {}},
        {"filter removal (learning, analysers)", 4,
         [] {
             auto p = std::make_shared<LustrenProcessor>();
             p->setParameterValue(Deconvolution::EstimationModeIndex, float(Deconvolution::Learn));
             p->setParameterValue(Deconvolution::EnableAnalyzersIndex, 1.0f);
             return p;
         },
         {}},
        {"echogram", 4, [] { return std::make_shared<NadrelProcessor>(); }, {}},
        {"room fingerprint", 4, [] { return std::make_shared<MatchProcessor>(); }, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto p = c.make();
        ASSERT_TRUE(p->setFormat(AudioFormat(2, rate), AudioFormat(2, rate)));
        // A second of audio first, so that the panels have something to show.
        long long at = 0;
        for (int b = 0; b < 48000 / 2048; ++b)
            p->process(toneBlock(2, 2048, at), false);
        long long periods = 0;
        const auto waited = longestWait(*p, c, 3.0, periods);
        std::cout << "[lock] " << c.name << ": the processing thread's longest wait " << waited.count() / 1000.0
                  << " ms over " << periods << " periods of " << period << " frames\n";
        EXPECT_GT(periods, 200) << "the processing thread ran";
        // Four periods for the timers: far above what a copy under the lock
        // takes, and far below what computing the displays under it would.
        EXPECT_LT(waited.count(), c.periods * 1000000LL * period / 48000) << c.name;
    }
    EXPECT_TRUE(warnings.empty());
}
} // namespace
