// Curves replaced and removed from a worker thread while the message
// thread repaints (also run under ThreadSanitizer).
#include "support/GuiTestSupport.h"

#include "ui/graphs/CurveEditor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

using namespace velk;

// Keeps setting and removing curves from a worker while the message thread paints the same editor
// for about two seconds.
TEST(CurveEditorThreads, CurvesChangedFromAnotherThreadWhileRepainting)
{
    CurveEditor editor;
    editor.setSize(400, 200);
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        Curve c;
        for (int i = 0; i < 200; ++i)
            c.points.add({float(i) / 199.0f, 0.5f + 0.4f * std::sin(float(i) * 0.1f)});
        c.lineColour = juce::Colours::yellow;
        for (int n = 0; !stop.load(); ++n)
        {
            // The slot removed is two away from the slot set: n = 0 sets 0 and removes 2, n = 2
            // sets 2 and removes 0, so all four slots are filled and emptied in turn.
            editor.setCurve(n % 4, c);
            editor.removeCurve((n + 2) % 4);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const auto end = juce::Time::getMillisecondCounter() + 2000;
    int paints = 0;
    while (juce::Time::getMillisecondCounter() < end)
    {
        editor.createComponentSnapshot(editor.getLocalBounds());
        velk::uitest::pump(1);
        ++paints;
    }
    stop = true;
    // The worker holds references to the locals, so it must end first.
    worker.join();
    velk::uitest::pump(20);
    EXPECT_GT(paints, 10);
}
