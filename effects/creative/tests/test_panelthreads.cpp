// The reverb, reduced reverb and chorus panels beside processing on other threads: a worker
// processes (the reverb in pool mode), a host thread writes parameters, a
// third thread changes the format between mono and 5.1, while the panel is
// open on the message thread and is destroyed mid-run. Run under the
// sanitizers, no race and no use after free may show; the output stays
// finite and the meters end with the format in force.
#include "effects/creative/ChorusProcessor.h"
#include "effects/creative/ChorusUI.h"
#include "effects/creative/HalvaneProcessor.h"
#include "effects/creative/HalvaneUI.h"
#include "effects/creative/ReducedReverbProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>

namespace velk::audio
{
namespace
{
struct Case
{
    const char* name;
    std::function<std::shared_ptr<BaseAudioProcessor>()> make;
    std::vector<std::pair<int, float>> writes; // index, value written in turns
    bool meter = true;                          // the panel shows the output
};

void runBeside(BaseAudioProcessor& processor, const Case& c)
{
    std::atomic<bool> stop{false}, nonFinite{false};
    std::atomic<int> blocks{0}, channelsNow{1};
    std::thread worker([&] {
        for (int round = 0; !stop.load(); ++round)
        {
            // The block follows the format last set; one changed meanwhile
            // gives a block of the other count.
            const int channels = channelsNow.load();
            Signal32 block(channels, 512);
            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < 512; ++i)
                    block.getWritePointer(ch)[i] = 0.3f * std::sin(0.01f * float(i + 512 * round) + float(ch));
            const Signal32 out = processor.process(block, false);
            for (int ch = 0; ch < out.getNumOfChannels(); ++ch)
                for (int i = 0; i < out.getNumOfSamples(); ++i)
                    if (!std::isfinite(out.getReadPointer(ch)[i]))
                        nonFinite = true;
            ++blocks;
        }
    });
    std::thread host([&] {
        for (size_t round = 0; !stop.load(); ++round)
        {
            const auto& [index, value] = c.writes[round % c.writes.size()];
            processor.setParameterValue(index, value + float(round % 3));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::thread formats([&] {
        for (int round = 0; !stop.load(); ++round)
        {
            const AudioFormat f(round % 2 == 0 ? 6 : 1, 48000);
            processor.setFormat(f, f);
            channelsNow = f.getNumOfChannels();
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
    });

    std::unique_ptr<juce::Component> panel(processor.createUserInterface());
    ASSERT_NE(panel, nullptr);
    panel->setBounds(0, 0, panel->getWidth(), panel->getHeight());
    auto pump = [](int ms) {
        const auto until = juce::Time::getMillisecondCounter() + juce::uint32(ms);
        while (juce::Time::getMillisecondCounter() < until)
            juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    };
    pump(700);
    panel.reset(); // mid-run
    pump(200);
    // A second panel, left to the end.
    panel.reset(processor.createUserInterface());
    pump(400);
    // Under a sanitizer on a loaded machine blocks come slowly: the run goes
    // on (with the second panel) until enough of them went through.
    for (int i = 0; i < 600 && blocks.load() <= 10; ++i)
        pump(50);
    stop = true;
    worker.join();
    host.join();
    formats.join();
    EXPECT_FALSE(nonFinite.load()) << c.name;
    EXPECT_GT(blocks.load(), 10) << c.name;

    // The last format reaches the meter on the message thread.
    const AudioFormat last(2, 48000);
    processor.setFormat(last, last);
    pump(100);
    if (!c.meter)
    {
        panel.reset();
        return;
    }
    LevelMeter* meter = nullptr;
    for (auto* child : panel->getChildren())
        if (auto* m = dynamic_cast<LevelMeter*>(child))
            meter = m;
    ASSERT_NE(meter, nullptr);
    EXPECT_EQ(meter->format.getNumOfChannels(), 2) << c.name;
    panel.reset();
}
} // namespace

TEST(PanelThreads, ReverbAndChorusPanelsComeAndGoBesideProcessingAndFormatChanges)
{
    juce::ScopedJuceInitialiser_GUI gui;
    const Case cases[] = {
        {"reverb in pool mode",
         [] {
             auto reverb = std::make_shared<HalvaneProcessor>();
             reverb->setProperty(HalvaneProcessor::LatencyProperty, Variant(int(1024)), true);
             return std::static_pointer_cast<BaseAudioProcessor>(reverb);
         },
         {{Reverberation::ReverbLevel, -12.0f}, {Reverberation::RoomSize, 30.0f}, {54, 5000.0f}, {23, 120.0f}}},
        {"reduced reverb in pool mode",
         [] {
             auto reverb = std::make_shared<ReverbProcessor>();
             reverb->setProperty(HalvaneProcessor::LatencyProperty, Variant(int(1024)), true);
             return std::static_pointer_cast<BaseAudioProcessor>(reverb);
         },
         {{Reverberation::ReverbLevel, -12.0f}, {Reverberation::RoomSize, 30.0f}, {54, 5000.0f}, {38, 40.0f}},
         false},
        {"chorus",
         [] { return std::static_pointer_cast<BaseAudioProcessor>(std::make_shared<PlurivoProcessor>()); },
         {{Chorus::EffectLevelIndex, -6.0f}, {Chorus::VoiceCountIndex, 3.0f}, {Chorus::PostLowShelfGainIndex, 4.0f}}},
    };
    for (const Case& c : cases)
    {
        auto processor = c.make();
        processor->setFormat(AudioFormat(1, 48000), AudioFormat(1, 48000));
        runBeside(*processor, c);
    }
}
} // namespace velk::audio
