// The de-esser panel without a window: layout, the five handles over the
// band, what dragging and double-clicking them writes, one undo step per
// drag, the axis after a change of rate, and a timer that never waits for a
// busy processor.
#include "effects/dynamics/DeEsserProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

namespace velk::audio
{
namespace
{
// The caller owns the panel, which must be destroyed before the processor. A panel of another type
// gives null.
std::unique_ptr<SibrelUI> open(SibrelProcessor& processor)
{
    return std::unique_ptr<SibrelUI>(dynamic_cast<SibrelUI*>(processor.createUserInterface()));
}

// A drag as the curve editor reports it: press, one move, release.
CurveEditor::Handle drag(SibrelUI& panel, int id, float x, float y)
{
    auto& editor = panel.getCurveEditor();
    // A copy, which the handlers may correct: a threshold drag asked to go to x 0.3 comes back
    // with x 0. The tests read the corrected handle from the return value.
    CurveEditor::Handle handle = editor.handles[id];
    panel.handleDragStarted(&editor, id, handle);
    handle.x = x;
    handle.y = y;
    panel.handlePositionChanged(&editor, id, handle);
    // The corrected position goes back into the editor before the release, so later reads of the
    // editor's handles see where the drag ended.
    editor.handles.set(id, handle);
    panel.handleDragEnded(&editor, id, handle);
    return handle;
}

// Looks at direct children only, and gives null when none has the name.
juce::Component* child(juce::Component& panel, const char* name)
{
    for (auto* c : panel.getChildren())
        if (c->getName() == name)
            return c;
    return nullptr;
}
} // namespace

TEST(DeEsserPanel, DefaultsShowTheBandAndItsHandles)
{
    SibrelProcessor processor;
    ASSERT_TRUE(processor.setFormat(AudioFormat(2, 48000.0), AudioFormat(2, 48000.0)));
    auto panel = open(processor);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->getBounds(), juce::Rectangle<int>(0, 0, 720, 480));
    EXPECT_EQ(panel->getCurveEditor().getBounds(), juce::Rectangle<int>(56, 64, 608, 232));
    EXPECT_EQ(panel->getAuditionButton().getBounds(), juce::Rectangle<int>(576, 432, 120, 28));
    for (const char* name : {"levelAxis", "frequencyAxis", "filterEditor", "filterGainAxis", "header", "Reduction",
                             "Threshold level", "thresholdLabel", "reductionLabel", "Audition", "Tame", "tameLabel",
                             "Channel linking", "transientsLabel"})
        EXPECT_NE(child(*panel, name), nullptr) << name;

    const auto band = panel->getCurveEditor().getCurve(SibrelUI::bandCurveId);
    EXPECT_EQ(band.lineColour, juce::Colours::white);
    EXPECT_EQ(band.thickness, 1.5f);
    // One point for each pixel of the editor's width of 608.
    ASSERT_EQ(band.points.size(), 608);
    for (const auto& p : band.points)
        EXPECT_TRUE(std::isfinite(p.y) && p.y >= 0.0f && p.y <= 1.0f);

    auto& handles = panel->getCurveEditor().handles;
    const auto threshold = handles[SibrelUI::thresholdHandle];
    EXPECT_EQ(threshold.x, 0.0f);
    EXPECT_NEAR(threshold.y, 0.4f, 1e-6f);
    EXPECT_EQ(threshold.colour, juce::Colour(0xFFEEAC18));
    EXPECT_EQ(threshold.guides, int(CurveEditor::Handle::horizontalGuide));
    struct Case
    {
        int id;
        double frequency;
        juce::uint32 colour;
    };
    // The slope handles start 0.625 octave inside their edges, a factor of about 1.5422: 5000 *
    // 1.5422 is 7711 and 15000 / 1.5422 is 9726.
    for (const Case c : {Case{SibrelUI::lowerFrequencyHandle, 5000.0, 0xFFFF0000},
                         Case{SibrelUI::upperFrequencyHandle, 15000.0, 0xFF008000},
                         Case{SibrelUI::lowerSlopeHandle, 7711.0, 0xFFFF0000},
                         Case{SibrelUI::upperSlopeHandle, 9726.0, 0xFF008000}})
    {
        const auto h = handles[c.id];
        // The position is turned back into a frequency, so the check doesn't depend on the axis
        // formula; 1 Hz allows for rounding in the float x.
        EXPECT_NEAR(panel->frequencyOfX(h.x), c.frequency, 1.0) << c.id;
        EXPECT_EQ(h.colour, juce::Colour(c.colour)) << c.id;
    }
    EXPECT_EQ(handles[SibrelUI::lowerFrequencyHandle].guides, int(CurveEditor::Handle::verticalGuide));
    EXPECT_EQ(handles[SibrelUI::lowerSlopeHandle].y, 0.5f);
}

TEST(DeEsserPanel, HandleDragsWriteClampedValuesOneUndoStepEach)
{
    SibrelProcessor processor;
    ASSERT_TRUE(processor.setFormat(AudioFormat(2, 48000.0), AudioFormat(2, 48000.0)));
    auto panel = open(processor);
    // Opening a panel must not add an undo step, or the counts below would be off.
    EXPECT_EQ(processor.getNumUndoStates(), 0u);

    // The threshold to the top: 0 dB, and it stays on the left edge.
    auto h = drag(*panel, SibrelUI::thresholdHandle, 0.3f, 1.0f);
    EXPECT_EQ(processor.getParameterValue(DeEsser::ThresholdIndex), 0.0f);
    EXPECT_EQ(h.x, 0.0f);
    EXPECT_EQ(processor.getNumUndoStates(), 1u);
    drag(*panel, SibrelUI::thresholdHandle, 0.0f, 0.0f);
    // The bottom of the editor is the low end of the threshold's range, as the top was 0 dB.
    EXPECT_EQ(processor.getParameterValue(DeEsser::ThresholdIndex), -100.0f);
    EXPECT_EQ(processor.getNumUndoStates(), 2u);

    // The lower slope handle left of its edge: the steepest slope.
    const float lowerX = panel->getCurveEditor().handles[SibrelUI::lowerFrequencyHandle].x;
    h = drag(*panel, SibrelUI::lowerSlopeHandle, lowerX - 0.05f, 0.9f);
    // 0.05 to the left of the edge there is no distance left to turn into a slope, so the value
    // stops at its limit of 48.
    EXPECT_EQ(processor.getParameterValue(DeEsser::LowerSlopeIndex), 48.0f);
    // Slope handles move sideways only: the y of 0.9 that was asked for returns to 0.5.
    EXPECT_EQ(h.y, 0.5f);
    EXPECT_EQ(processor.getNumUndoStates(), 3u);

    // An edge moves to the frequency of its position.
    drag(*panel, SibrelUI::upperFrequencyHandle, float(panel->xOfFrequency(12000.0)), 0.7f);
    // 12000 Hz goes to a float position and back, hence the tolerance.
    EXPECT_NEAR(processor.getParameterValue(DeEsser::UpperFrequencyIndex), 12000.0f, 1.0f);
    // An edge handle stays on the bottom line, although the drag asked for 0.7.
    EXPECT_EQ(panel->getCurveEditor().handles[SibrelUI::upperFrequencyHandle].y, 0.0f);

    // A double click restores the default.
    auto& editor = panel->getCurveEditor();
    auto handle = editor.handles[SibrelUI::upperFrequencyHandle];
    panel->handleDoubleClick(&editor, SibrelUI::upperFrequencyHandle, handle);
    EXPECT_EQ(processor.getParameterValue(DeEsser::UpperFrequencyIndex), 15000.0f);

    // Undo restores the value before the last drag.
    processor.undo();
    // The step taken back is the double click's, from 15000 to the 12000 of the drag before it.
    EXPECT_NEAR(processor.getParameterValue(DeEsser::UpperFrequencyIndex), 12000.0f, 1.0f);

    // Closed during a drag: no gesture flag stays set.
    panel->handleDragStarted(&editor, SibrelUI::thresholdHandle, handle);
    // The handle passed is still the copy of the upper frequency's; the id alone decides which
    // parameter's gesture begins.
    EXPECT_TRUE(processor.isParameterGestureActive(DeEsser::ThresholdIndex));
    // No release is sent, so closing the panel has to end the gesture itself. The processor
    // outlives the panel and can be asked afterwards.
    panel.reset();
    EXPECT_FALSE(processor.isParameterGestureActive(DeEsser::ThresholdIndex));
}

TEST(DeEsserPanel, TheAxisFollowsTheRateAndTheTimerNeverWaits)
{
    SibrelProcessor processor;
    ASSERT_TRUE(processor.setFormat(AudioFormat(1, 48000.0), AudioFormat(1, 48000.0)));
    auto panel = open(processor);
    ASSERT_TRUE(processor.setFormat(AudioFormat(1, 44100.0), AudioFormat(1, 44100.0)));
    // Delivered by the base's own timer.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(150);
    // The panel was opened at 48 kHz, and only its timer tells it of the new rate, which is why
    // the message loop runs first. The axis then ends at half of 44100.
    EXPECT_EQ(panel->getFrequencyAxis().getRange().end, 22050.0);

    // Noise with sibilance gives both spectra.
    Signal32 block(1, 4096);
    // A fixed seed makes the same noise on each run. Twelve blocks of 4096 are 49152 samples, a
    // little over a second at 44.1 kHz.
    unsigned seed = 1;
    for (int k = 0; k < 12; ++k)
    {
        for (int i = 0; i < 4096; ++i)
        {
            seed = seed * 1664525u + 1013904223u;
            // 23 random bits less 2^22, divided by 2^23, give values from -0.5 to just under 0.5.
            block.getWritePointer(0)[i] = float(int(seed >> 9) - (1 << 22)) / float(1 << 23);
        }
        processor.process(block, false);
    }
    // Called directly, so the result doesn't depend on when the timer fires.
    panel->pollAnalyzers();
    auto& editor = panel->getCurveEditor();
    ASSERT_TRUE(editor.hasCurve(SibrelUI::inputCurveId));
    ASSERT_TRUE(editor.hasCurve(SibrelUI::outputCurveId));
    EXPECT_EQ(editor.getCurve(SibrelUI::inputCurveId).fillColour, juce::Colour(0x80FF0000));
    EXPECT_EQ(editor.getCurve(SibrelUI::outputCurveId).fillColour, juce::Colour(0x8080FFFF));

    // Another thread holds the processor lock for 200 ms: the tick returns at
    // once.
    editor.removeCurve(SibrelUI::inputCurveId);
    std::atomic<bool> held{false};
    std::thread holder([&] {
        // The lock has to be held by another thread: the mutex is recursive, so this thread could
        // take it again at once and the test would show nothing.
        const std::lock_guard<std::recursive_mutex> lock(processor.getProcessingLock());
        held = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    });
    // held is set only after the lock is taken. Without this wait the poll could come first and
    // find the lock free.
    while (!held)
        std::this_thread::yield();
    const auto start = std::chrono::steady_clock::now();
    panel->pollAnalyzers();
    const auto took = std::chrono::steady_clock::now() - start;
    // Join before the checks: the lock is then free for the last poll, and a failed ASSERT could
    // not leave a running std::thread behind, whose destructor would end the program.
    holder.join();
    // A poll that waited would take nearly the whole 200 ms, so a limit of 50 tells the cases
    // apart and leaves room for a slow machine.
    EXPECT_LT(took, std::chrono::milliseconds(50));
    EXPECT_FALSE(editor.hasCurve(SibrelUI::inputCurveId)) << "a busy lock gives no new spectra";
    // A missed tick must not stop the polling.
    EXPECT_TRUE(panel->isPolling());
    // No audio was processed since the missed tick, so the input curve must come back from what
    // the processor already holds.
    panel->pollAnalyzers();
    EXPECT_TRUE(editor.hasCurve(SibrelUI::inputCurveId));
}
} // namespace velk::audio
