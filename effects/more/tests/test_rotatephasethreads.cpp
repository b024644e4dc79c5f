// The phase rotation panel open while a worker sets the format between six
// channels and stereo and processes blocks of it: the panel lays its columns
// out on the message thread only (run under the thread sanitizer, no race
// may show), and ends with the columns of the last format.
#include "effects/more/RotatePhaseProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>

namespace velk::audio
{
namespace
{
void pump(int ms)
{
    const auto until = juce::Time::getMillisecondCounter() + juce::uint32(ms);
    while (juce::Time::getMillisecondCounter() < until)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
}

int visibleColumns(juce::Component& panel)
{
    int n = 0;
    for (auto* child : panel.getChildren())
        if (child->getName().startsWith("rotationSlider") && child->isVisible())
            ++n;
    return n;
}

juce::Component* childNamed(juce::Component& panel, const juce::String& name)
{
    for (auto* child : panel.getChildren())
        if (child->getName() == name)
            return child;
    return nullptr;
}
} // namespace

TEST(RotatePhaseThreads, FormatsSetOnAWorkerReachThePanelOnTheMessageThread)
{
    juce::ScopedJuceInitialiser_GUI gui;
    auto rotation = std::make_shared<RotatePhaseProcessor>();
    rotation->setParameterValue(PhaseRotation::Mode, 1.0f);
    rotation->setParameterValue(PhaseRotation::FirstRotation, 60.0f);
    ASSERT_TRUE(rotation->setFormat(AudioFormat(2, 48000), AudioFormat(2, 48000)));
    std::unique_ptr<juce::Component> panel(rotation->createUserInterface());
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(visibleColumns(*panel), 2);

    std::atomic<bool> stop{false}, nonFinite{false};
    std::atomic<int> rounds{0};
    std::thread worker([&] {
        for (int round = 0; !stop.load(); ++round)
        {
            const int channels = round % 2 == 0 ? 6 : 2;
            const AudioFormat f(channels, 48000);
            rotation->setFormat(f, f);
            for (int b = 0; b < 4; ++b)
            {
                Signal32 block(channels, 256);
                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < 256; ++i)
                        block.getWritePointer(c)[i] = 0.3f * std::sin(0.02f * float(i + 256 * b) + float(c));
                const Signal32 out = rotation->process(block, false);
                for (int c = 0; c < out.getNumOfChannels(); ++c)
                    for (int i = 0; i < out.getNumOfSamples(); ++i)
                        if (!std::isfinite(out.getReadPointer(c)[i]))
                            nonFinite = true;
            }
            ++rounds;
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });
    pump(600);
    // A second panel comes and goes while the formats change.
    {
        std::unique_ptr<juce::Component> second(rotation->createUserInterface());
        pump(200);
    }
    for (int i = 0; i < 200 && rounds.load() < 20; ++i)
        pump(50);
    stop = true;
    worker.join();
    EXPECT_GE(rounds.load(), 20);
    EXPECT_FALSE(nonFinite.load());

    // The last format, set off the message thread, reaches the layout.
    std::thread([&] { rotation->setFormat(AudioFormat(6, 48000), AudioFormat(6, 48000)); }).join();
    pump(300);
    EXPECT_EQ(visibleColumns(*panel), 4);
    auto* next = childNamed(*panel, "nextButton");
    ASSERT_NE(next, nullptr);
    EXPECT_TRUE(next->isVisible());
    std::thread([&] { rotation->setFormat(AudioFormat(2, 48000), AudioFormat(2, 48000)); }).join();
    pump(300);
    EXPECT_EQ(visibleColumns(*panel), 2);
    EXPECT_FALSE(next->isVisible());
    panel.reset();
}
} // namespace velk::audio
