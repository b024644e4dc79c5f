// "Record..." in the running editor on a private JACK server: Ctrl+R opens
// the view's recording console over the view with the editor's cursor and
// selection, and closing the clip's tab asks before a recording that was not
// placed into the clip is lost.
#include "engine/tests/JackTestSupport.h"
#include "waveeditor/tests/support/ClipViewJackFixture.h"

#include "core/tests/support/ExternalTools.h"
#include "engine/ui/EngineAlerts.h"
#include "document/tests/support/ClipTestSupport.h"

#include <gtest/gtest.h>

namespace velk
{
namespace
{
using clipeffectstest::pumpUntil;

class RecordCommandOnJack : public clipeffectstest::ClipViewOnJackTest
{
protected:
    void SetUp() override
    {
        VELK_NEED_TOOLS("jackd");
        startOnJack(48000, 4);
    }
    void TearDown() override
    {
        recording::RecorderComponent::questionHook = nullptr;
        audio::warningAlertHook = nullptr;
        ClipViewOnJackTest::TearDown();
    }
    std::shared_ptr<audio::AudioClip> makeClip() override
    {
        return cliptest::makeClip(cliptest::testSignal(2, 48000 * 10), 48000.0);
    }
    audio::AudioIO& engine() { return *application->audioIO; }
};

TEST_F(RecordCommandOnJack, CtrlROpensTheConsoleAndClosingTheTabAsksForTheRecording)
{
    auto& editor = view->getEditor();
    editor.setSelection(Selection::fromTimeRange(48000, 96000));
    editor.setCursorPosition(48000, true, true);
    uitest::pump(100);
    uitest::xdotool({"windowactivate", "--sync", windowId});
    uitest::xdotool({"key", "ctrl+r"});
    auto* recorder = view->getRecorder();
    ASSERT_NE(recorder, nullptr) << "the view has no recorder";
    ASSERT_TRUE(pumpUntil([&] { return recorder->isShowing(); }, 5000)) << "Ctrl+R showed no recording window";
    const std::string recordWindow = uitest::findWindow("Record");
    ASSERT_NE(recordWindow, "");
    EXPECT_EQ(recorder->insertPosition, editor.getCursorPosition());
    EXPECT_EQ(recorder->selectionRange.start, 48000);
    EXPECT_EQ(recorder->selectionRange.end, 96000);
    EXPECT_EQ(recorder->host, &editor);

    // A second Record... while it is open does nothing.
    ASSERT_TRUE(perform(*view, 0x10060));
    EXPECT_TRUE(recorder->isShowing());

    // Nothing recorded: the tab may close without a question.
    std::vector<std::string> questions;
    bool answer = false;
    recording::RecorderComponent::questionHook = [&](const juce::String& title, const juce::String&) {
        questions.push_back(title.toStdString());
        return answer;
    };
    std::vector<std::string> errors;
    audio::warningAlertHook = [&](const juce::String&, const juce::String& message) {
        errors.push_back(message.toStdString());
    };
    if (!recorder->recordButton.isEnabled())
    {
        // The editor's set-up names no input yet: the user picks the server's.
        EXPECT_EQ(recorder->inputCombo.getText(), "");
        const int index = recorder->inputCombo.indexOfItemId(1);
        ASSERT_GE(index, 0) << "no inputs listed";
        recorder->inputCombo.setSelectedItemIndex(index, juce::sendNotificationSync);
        uitest::pump(300);
        ASSERT_TRUE(recorder->recordButton.isEnabled()) << (errors.empty() ? "" : errors.front());
        probe->connectEngine(false, true);
        uitest::pump(100);
    }
    recorder->recordButton.triggerClick();
    uitest::pump(200);
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(engine().getRecordingState(), audio::RecordingState::Recording) << engine().getLastError();
    ASSERT_TRUE(pumpUntil([&] { return engine().getRecordedSampleCount() > 4800; }, 5000)) << "nothing recorded";
    recorder->pauseButton.triggerClick();
    uitest::pump(100);
    EXPECT_FALSE(view->queryClose());
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0], "Are you sure?");
    EXPECT_TRUE(recorder->isShowing()) << "\"No\" kept the tab but lost the window";
    EXPECT_GT(engine().getRecordedSampleCount(), 0);
    answer = true;
    EXPECT_TRUE(view->queryClose());
}
} // namespace
} // namespace velk
