// The magic wand in a real window on a private X server: on an hour-long
// 44.1 kHz clip of a steady tone, shown in the spectrogram view with its
// default settings, the region grows while a timer keeps ticking, the
// editor keeps painting and pointer moves from xdotool arrive; at the end
// the selection holds the tone's rows over the whole clip.
#include "GuiTestSupport.h"

#include "overlays/MagicWand.h"
#include "overlays/tests/support/MagicWandTestSupport.h"
#include "waveeditor/ClipEditor.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cmath>
#include <numbers>
#include <string>

namespace
{
using namespace velk;
using Clock = std::chrono::steady_clock;

class CountingEditor : public ClipEditor
{
public:
    CountingEditor() : ClipEditor(nullptr) {}
    void paint(juce::Graphics& g) override
    {
        ++paints;
        ClipEditor::paint(g);
    }
    void mouseMove(const juce::MouseEvent& e) override
    {
        ++moves;
        ClipEditor::mouseMove(e);
    }
    int paints = 0;
    int moves = 0;
};

// Ticks every 20 ms, asks for a repaint and keeps the longest pause.
class Ticker : public juce::Timer
{
public:
    explicit Ticker(juce::Component& c) : component(c) {}
    void timerCallback() override
    {
        const auto now = Clock::now();
        if (ticks > 0)
            longest = std::max(longest, now - last);
        last = now;
        ++ticks;
        component.repaint();
    }
    juce::Component& component;
    Clock::time_point last;
    Clock::duration longest{};
    int ticks = 0;
};

// An hour of a steady 1 kHz tone.
std::shared_ptr<audio::AudioClip> hourOfTone()
{
    return wandtest::repeatedSecond(wandtest::toneSecond(44100.0), 44100.0, 3600);
}

using wandtest::runningWand;

void pumpUntil(const std::function<bool()>& done, int milliseconds)
{
    const auto end = Clock::now() + std::chrono::milliseconds(milliseconds);
    while (!done() && Clock::now() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
}
} // namespace

TEST(ClipEditorMagicWandWindow, TheWindowAnswersWhileTheRegionGrows)
{
    ASSERT_EQ(uitest::startPrivateDisplay(), "") << "private X server";
    ASSERT_NE(uitest::findProgram("xdotool"), "") << "xdotool is not installed";
    const std::string title = "velk-magicwand-" + std::to_string(::getpid());

    uitest::TestWindow window(title);
    auto* editor = new CountingEditor;
    editor->setSize(1002, 402);
    window.setContentOwned(editor, true);
    window.setTopLeftPosition(40, 40);
    window.setVisible(true);
    const std::string id = uitest::findWindow(title);
    ASSERT_FALSE(id.empty()) << "the window did not appear";

    auto clip = hourOfTone();
    const long long length = clip->getLength();
    editor->setContent(clip);
    editor->setViewMode(ClipEditor::Spectrogram);
    editor->setViewTimeRange({0, length});
    pumpUntil([&] { return editor->getNumImagesDelivered() > 0; }, 30000);

    Ticker ticker(*editor);
    ticker.startTimer(20);
    uitest::pump(200);

    const auto started = Clock::now();
    editor->startMagicWandSelection(0, length / 2, 1000.0f, {}, false);
    std::shared_ptr<audio::MagicWandTask> task;
    pumpUntil([&] { return (task = runningWand(*clip)) != nullptr && task->isRunning(); }, 30000);
    ASSERT_NE(task, nullptr) << "the growth did not start";
    ticker.longest = {};
    const int paintsBefore = editor->paints, movesBefore = editor->moves;

    // Pointer moves while the region grows.
    for (int x : {300, 500, 700})
        ASSERT_TRUE(uitest::xdotool({"mousemove", "--window", id, std::to_string(x), "200"}));
    pumpUntil([&] { return editor->moves > movesBefore; }, 5000);
    // xdotool itself held the message thread: pauses count from here.
    ticker.last = Clock::now();
    ticker.longest = {};
    const bool stillGrowing = task->isRunning();
    const int movesDuring = editor->moves - movesBefore;
    uitest::pump(300);
    const int paintsDuring = editor->paints - paintsBefore;

    pumpUntil([&] { return editor->getSelection().hasFilterShape(); }, 120000);
    const auto took = Clock::now() - started;
    ticker.stopTimer();
    ASSERT_TRUE(editor->getSelection().hasFilterShape()) << "no region arrived";

    EXPECT_TRUE(stillGrowing) << "the growth ended before the checks; it took "
                              << std::chrono::duration<double>(took).count() << " s";
    EXPECT_GT(movesDuring, 0) << "no pointer move arrived while the region grew";
    EXPECT_GT(paintsDuring, 3) << "the editor did not paint while the region grew";
    EXPECT_LT(ticker.longest, std::chrono::milliseconds(1000))
        << "the message thread paused for " << std::chrono::duration<double>(ticker.longest).count() << " s";

    const Selection& s = editor->getSelection();
    const auto shape = s.getFilterShape();
    // The frames reach within a hop (1024) of either end.
    EXPECT_LT(shape.getEarliestTime(), 1024);
    EXPECT_GT(shape.getLatestTime(), length - 1024);
    EXPECT_GT(s.frequencyRange.start, 900.0f);
    EXPECT_LT(s.frequencyRange.end, 1100.0f);
    EXPECT_LT(s.frequencyRange.start, 1000.0f);
    EXPECT_GT(s.frequencyRange.end, 1000.0f);
    EXPECT_EQ(s.getFrequencyScale(), FrequencyScale::Mel);
    EXPECT_EQ(editor->getCursorPosition(), shape.getEarliestTime());
    EXPECT_EQ(task->getStatistics().framesReread, 0);

    // With VELK_SCREENSHOT_DIR set, the window with its selection is kept
    // there for a look.
    uitest::pump(500);
    if (const char* folder = std::getenv("VELK_SCREENSHOT_DIR"); folder != nullptr && *folder != '\0')
    {
        const juce::Image image = uitest::screenshot(id);
        const auto file = juce::File(folder).getChildFile("magicwand.png");
        file.deleteFile();
        juce::FileOutputStream out(file);
        if (image.isValid())
            juce::PNGImageFormat().writeImageToStream(image, out);
    }
}
