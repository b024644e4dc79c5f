// The repair effects applied to a clip through the apply task, as the editor
// applies them, against the same effect run alone over the same samples.
#include "support/RepairTestSupport.h"

#include "document/ApplyProcessorTask.h"
#include "document/tests/support/ClipTestSupport.h"
#include "dsp/restoration/Dehummer.h"
#include "dsp/restoration/Zuverozr.h"
#include "effects/restoration/BrevinProcessor.h"
#include "effects/restoration/ChannelMixerProcessor.h"
#include "effects/restoration/MolvarProcessor.h"
#include "effects/restoration/QuorinProcessor.h"
#include "effects/restoration/TaskelDialogueProcessor.h"
#include "effects/restoration/TaskelProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace velk;
using namespace velk::audio;

namespace
{
constexpr double rate = 48000.0;
constexpr int taskBlock = 2048;

// A noise reduction that learned its profile on the first blocks of the
// signal, then set to the mode.
std::shared_ptr<BaseAudioProcessor> noiseReduction(const Signal32& signal, Zuverozr::NoiseProfileMode mode,
                                                   bool midSide)
{
    auto z = std::make_shared<QuorinProcessor>();
    z->setFormat(AudioFormat(2, rate), AudioFormat(2, rate));
    z->setParameterValue(Zuverozr::MidSideIndex, midSide ? 1.0f : 0.0f);
    z->setParameterValue(Zuverozr::NoiseProfileModeIndex, float(int(Zuverozr::NoiseProfileMode::Learn)));
    Signal32 block(2, taskBlock);
    for (int at = 0; at + taskBlock <= 12 * taskBlock; at += taskBlock)
    {
        for (int c = 0; c < 2; ++c)
            std::copy_n(signal.getReadPointer(c) + at, taskBlock, block.getWritePointer(c));
        z->process(block, false);
    }
    z->setParameterValue(Zuverozr::NoiseProfileModeIndex, float(int(mode)));
    z->reset();
    return z;
}

// The effect alone over the signal in the task's blocks, the tail fed with
// silence, its output latency dropped: exactly the signal's length.
Signal32 headless(BaseAudioProcessor& p, const Signal32& signal)
{
    const int n = signal.getNumOfSamples();
    const ProcessingInfo info = p.getProcessingInfo();
    int skip = std::max(info.outputLatency, 0);
    Signal32 out(2, n, 0.0f);
    Signal32 block(2, taskBlock);
    int done = 0;
    for (int fed = 0; done < n && fed < n + 64 * taskBlock; fed += taskBlock)
    {
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < taskBlock; ++k)
                block.getWritePointer(c)[k] = fed + k < n ? signal.getReadPointer(c)[fed + k] : 0.0f;
        const Signal32 y = p.process(block, false);
        const int from = std::min(skip, y.getNumOfSamples());
        skip -= from;
        const int count = std::min(y.getNumOfSamples() - from, n - done);
        for (int c = 0; c < 2 && count > 0; ++c)
            std::copy_n(y.getReadPointer(c) + from, count, out.getWritePointer(c) + done);
        done += std::max(count, 0);
    }
    EXPECT_EQ(done, n) << "the effect held back its output";
    return out;
}

struct Case
{
    std::string name;
    std::function<std::shared_ptr<BaseAudioProcessor>(const Signal32&)> make;
    // Of the signal; long enough for the store to sync while it is written.
    bool longSignal = false;
};
} // namespace

// The applied clip holds the effect's own output bit for bit: the task's
// threads, its store and the block handling around the effect change no
// sample. Both sides get an effect made the same way.
TEST(RepairApply, TheAppliedClipHoldsTheEffectsOwnOutputBitForBit)
{
    registerRestorationEffects();
    // Not a whole number of blocks, so the tail is fed with silence.
    const Signal32 shortSignal = repairtest::testSignal(2, 6 * int(rate) + 1234, rate);
    const Signal32 longSignal = repairtest::testSignal(2, 75 * int(rate) + 1234, rate);
    const auto mixer = [] {
        auto p = std::make_shared<ChannelMixerProcessor>();
        p->setParameterValue(ChannelMixerProcessor::levelIndex(0, 1), 100.0f);
        p->setParameterValue(ChannelMixerProcessor::levelIndex(0, 0), 0.0f);
        p->setParameterValue(ChannelMixerProcessor::levelIndex(1, 0), 50.0f);
        p->setParameterValue(ChannelMixerProcessor::invertIndex(1, 0), 1.0f);
        return p;
    };
    const auto plain = [](auto made) {
        return [made](const Signal32&) {
            auto p = made();
            p->setFormat(AudioFormat(2, rate), AudioFormat(2, rate));
            return std::shared_ptr<BaseAudioProcessor>(p);
        };
    };
    const std::vector<Case> cases = {
        {"click removal", plain([] { return std::make_shared<TaskelProcessor>(); })},
        {"dialogue click removal", plain([] { return std::make_shared<TaskelDialogueProcessor>(); })},
        {"dialogue click removal, 75 s", plain([] { return std::make_shared<TaskelDialogueProcessor>(); }), true},
        {"clip restoration", plain([] { return std::make_shared<BrevinProcessor>(); })},
        {"hum removal, notch, 6 harmonics", plain([] {
             auto p = std::make_shared<MolvarProcessor>();
             p->setParameterValue(Dehummer::HarmonicsIndex, 6.0f);
             p->setParameterValue(Dehummer::NotchFilterIndex, 1.0f);
             return p;
         })},
        {"channel mixer", plain(mixer)},
        {"channel mixer, 75 s", plain(mixer), true},
        {"noise reduction, Static",
         [](const Signal32& s) { return noiseReduction(s, Zuverozr::NoiseProfileMode::Static, false); }},
        {"noise reduction, Static, mid/side",
         [](const Signal32& s) { return noiseReduction(s, Zuverozr::NoiseProfileMode::Static, true); }},
        // Holds back a hop: the task drops it.
        {"noise reduction, Dynamic",
         [](const Signal32& s) { return noiseReduction(s, Zuverozr::NoiseProfileMode::Dynamic, false); }},
        {"noise reduction, Adaptive",
         [](const Signal32& s) { return noiseReduction(s, Zuverozr::NoiseProfileMode::Adaptive, false); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Signal32& signal = c.longSignal ? longSignal : shortSignal;
        auto applied = c.make(signal);
        const Signal32 want = headless(*c.make(signal), signal);

        auto clip = cliptest::makeClip(signal, rate);
        clip->smoothSplices = false;
        cliptest::ClipRecorder recorder;
        clip->addListener(&recorder);
        clip->startTask(std::make_shared<editing::ApplyProcessorTask>(
            c.name, clip.get(), Selection::fromTimeRange(0, clip->getLength()), applied, taskBlock, 1.0f, 1.0f));
        ASSERT_TRUE(recorder.waitForEnds(1));
        clip->removeListener(&recorder);
        ASSERT_EQ(recorder.events.back(), "completed");
        const Signal32 got = cliptest::readClip(*clip);
        ASSERT_EQ(got.getNumOfSamples(), want.getNumOfSamples());
        EXPECT_FALSE(cliptest::sameBits(want, signal)) << "the effect changed nothing";
        EXPECT_TRUE(cliptest::sameBits(got, want)) << "peak difference " << cliptest::peakDifference(got, want);
    }
}
