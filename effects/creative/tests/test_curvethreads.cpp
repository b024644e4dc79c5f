// The dither and emphasis panels redraw their curves on the message thread
// while another thread processes, redesigns and writes parameters: run under
// ThreadSanitizer, no race may show, and every curve stays finite.
#include "effects/creative/DitherProcessor.h"
#include "effects/creative/DitherUI.h"
#include "effects/creative/SpindraProcessor.h"
#include "effects/creative/SpindraUI.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace velk::audio
{
namespace
{
// Looks at the y values of curve 0 only. A curve with no points counts as finite, so this catches
// NaN and infinity but not a missing curve.
bool finite(const CurveEditor& editor)
{
    for (const auto& p : editor.getCurve(0).points)
        if (!std::isfinite(p.y))
            return false;
    return true;
}
} // namespace

TEST(CurveThreads, PanelsRedrawWhileAnotherThreadProcessesAndWrites)
{
    // Declared first so that it is destroyed last: the panels below are JUCE components and need
    // the message manager for their whole life. It also makes this thread the message thread.
    juce::ScopedJuceInitialiser_GUI gui;
    DitherProcessor dither;
    SpindraProcessor spindra;
    const AudioFormat format(2, 48000);
    dither.setFormat(format, format);
    spindra.setFormat(format, format);
    DitherUI ditherPanel(&dither);
    SpindraUI spindraPanel(&spindra);

    std::atomic<bool> stop{false};
    std::thread worker([&] {
        Signal32 block(2, 512, 0.1f);
        for (int round = 0; !stop.load(); ++round)
        {
            // The remainders keep the values cycling, so nearly every round is a real change: the
            // first runs from 0.5 (round 0) to 2.25 (round 7) and then starts again.
            dither.setParameterValue(Dithering::FilterLength, 0.5f + float(round % 8) * 0.25f);
            dither.setParameterValue(Dithering::MaximumShapingLevel, float(round % 40));
            spindra.setParameterValue(Spindra::T1Index, 2000.0f + float(round % 9) * 200.0f);
            spindra.setParameterValue(Spindra::FilterModeIndex, float(round % 2));
            const Signal32 a = dither.process(block, false);
            const Signal32 b = spindra.process(block, false);
            ASSERT_EQ(a.getNumOfSamples(), 512);
            ASSERT_EQ(b.getNumOfSamples(), 512);
        }
    });
    const auto until = juce::Time::getMillisecondCounter() + 1500;
    int redraws = 0;
    while (juce::Time::getMillisecondCounter() < until)
    {
        ditherPanel.updateNoiseShapingCurve();
        spindraPanel.updateCurve();
        // Runs the message loop for about 5 ms, so that messages posted to this thread are
        // delivered between redraws.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
        ASSERT_TRUE(finite(ditherPanel.getPlot()));
        ASSERT_TRUE(finite(spindraPanel.getCurveEditor()));
        ++redraws;
    }
    // The flag must be set before the join, since the worker's loop ends on nothing else when its
    // assertions hold.
    stop = true;
    worker.join();
    // Without this a run that hardly ever redrew would pass with nothing tested.
    EXPECT_GT(redraws, 10);
}
} // namespace velk::audio
