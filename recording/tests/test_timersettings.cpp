// The timer settings dialog: what it shows of the engine's block, what it
// writes back, and how its fields read numbers.

#include "engine/AudioIO.h"
#include "recording/RecordingSession.h"
#include "recording/TimerRecordSettingsComponent.h"
#include "ui/themes/DarkTheme.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <climits>

namespace velk::recording
{
namespace
{
// GoogleTest builds a new fixture object for each test, so each one starts with an engine holding
// its start-up block, whatever the test before applied to its own.
class TimerSettingsTest : public ::testing::Test
{
protected:
    // Members are built in this order and destroyed in reverse: JUCE's message system must be up
    // before the device manager is made and must outlive it, and the engine holds on to the
    // manager declared above it.
    juce::ScopedJuceInitialiser_GUI gui;
    juce::AudioDeviceManager manager;
    audio::AudioIO engine{manager, nullptr};
};

TEST(WholeNumbers, ReadLikeAtoiAndSaturateAtTheIntRange)
{
    // Reading skips leading blanks and stops at the first character that is no digit, so "2.5"
    // gives 2 and "  42x" gives 42. A sign counts when a digit follows directly: "- 3" gives 0.
    // 2147483648 is one above INT_MAX and must be held there, not wrap to a negative number.
    const std::pair<const char*, int> cases[] = {
        {"5", 5},         {"5.0", 5},     {"2.5", 2},         {"abc", 0},           {"", 0},
        {"  42x", 42},    {"-7", -7},     {"+3", 3},          {"- 3", 0},           {"2147483647", INT_MAX},
        {"2147483648", INT_MAX}, {"99999999999999999999999", INT_MAX}, {"-2147483648", INT_MIN},
        {"-99999999999999999999", INT_MIN}};
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(readWholeNumber(text), expected) << '"' << text << '"';
}

TEST(LeadingNumbers, ReadThePreRollTexts)
{
    // "inf" and "nan" are here because the C library's number parsing accepts both words. A
    // duration must be finite, so they have to read as 0.0, like any text without a leading
    // number.
    const std::pair<const char*, double> cases[] = {{"No pre-roll", 0.0}, {"4.5", 4.5}, {"abc", 0.0}, {"0", 0.0},
                                                    {"2", 2.0},           {" 3s", 3.0}, {"inf", 0.0}, {"nan", 0.0}};
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(readLeadingNumber(text), expected) << '"' << text << '"';
}

// The first opening shows the engine's start-up block.
TEST_F(TimerSettingsTest, FirstOpeningShowsTheStartUpValues)
{
    TimerRecordSettingsComponent dialog(&engine);
    EXPECT_TRUE(dialog.immediateStartToggle.getToggleState());
    EXPECT_TRUE(dialog.noAutoStopToggle.getToggleState());
    // The engine's start delay of 10 s is split into whole minutes and the remaining seconds: 0
    // and 10.
    EXPECT_EQ(dialog.startAfterMinutesEditor.getText(), "0");
    EXPECT_EQ(dialog.startAfterSecondsEditor.getText(), "10");
    EXPECT_EQ(dialog.stopAfterMinutesEditor.getText(), "10");
    EXPECT_EQ(dialog.stopAfterSecondsEditor.getText(), "0");
    EXPECT_EQ(dialog.stopSilenceDurationEditor.getText(), "5.0");
    EXPECT_DOUBLE_EQ(dialog.silenceThresholdSlider.getValue(), -48.0);
    EXPECT_EQ(dialog.getName(), "Timer Record Settings");
    EXPECT_EQ(dialog.getWidth(), 600);
    EXPECT_EQ(dialog.getHeight(), 400);
}

// Edits go into the engine and come back on the next opening; 1:30 is 90 s,
// a silence of 2.5 is 2 s.
TEST_F(TimerSettingsTest, AppliedValuesRoundTripThroughTheEngine)
{
    {
        // The inner scope destroys this dialog before the second one is opened, so what that one
        // shows can have come through the engine alone.
        TimerRecordSettingsComponent dialog(&engine);
        dialog.waitToggle.setToggleState(true, juce::sendNotification);
        dialog.startAfterMinutesEditor.setText("1");
        dialog.startAfterSecondsEditor.setText("30");
        dialog.stopOnSilenceToggle.setToggleState(true, juce::sendNotification);
        dialog.stopSilenceDurationEditor.setText("2.5");
        // Text without a number reads as 0 minutes, so the stop time becomes 0 * 60 + 7 = 7 s.
        dialog.stopAfterMinutesEditor.setText("abc");
        dialog.stopAfterSecondsEditor.setText("7");
        dialog.silenceThresholdSlider.setValue(-30.0);
        dialog.apply();
    }
    EXPECT_EQ(engine.timerStartMode.load(), 1);
    EXPECT_DOUBLE_EQ(engine.timerStartDelay.load(), 90.0);
    EXPECT_EQ(engine.timerStopMode.load(), 2);
    EXPECT_DOUBLE_EQ(engine.timerSilenceDuration.load(), 2.0);
    // The stop time is written although the chosen stop mode is silence: apply() stores the fields
    // of the modes that are not selected as well.
    EXPECT_DOUBLE_EQ(engine.timerStopDuration.load(), 7.0);
    EXPECT_FLOAT_EQ(engine.timerThreshold.load(), -30.0f);

    TimerRecordSettingsComponent again(&engine);
    EXPECT_TRUE(again.waitToggle.getToggleState());
    // The test did not switch this toggle off itself; choosing a start mode has to clear the other
    // one.
    EXPECT_FALSE(again.immediateStartToggle.getToggleState());
    EXPECT_TRUE(again.stopOnSilenceToggle.getToggleState());
    EXPECT_EQ(again.startAfterMinutesEditor.getText(), "1");
    EXPECT_EQ(again.startAfterSecondsEditor.getText(), "30");
    // The typed 2.5 was cut to 2 on the way in, and the field shows the stored value with one
    // decimal.
    EXPECT_EQ(again.stopSilenceDurationEditor.getText(), "2.0");
    EXPECT_DOUBLE_EQ(again.silenceThresholdSlider.getValue(), -30.0);
}

// Cancel (or the close button) leaves the engine's block as it was.
TEST_F(TimerSettingsTest, CancelKeepsTheEnginesBlock)
{
    TimerRecordSettingsComponent dialog(&engine);
    dialog.waitForSignalToggle.setToggleState(true, juce::sendNotification);
    dialog.startAfterSecondsEditor.setText("44");
    // The dialog lives on the stack, so it must not be deleted when it is dismissed;
    // enterModalState leaves it alone unless asked to delete it. The false means that it does not
    // take the keyboard focus.
    dialog.enterModalState(false);
    dialog.cancelButton.triggerClick();
    // triggerClick() posts a message instead of calling the handler directly, so the click takes
    // effect while this loop runs. Without it the dialog would still be modal at the next check.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    EXPECT_FALSE(dialog.isCurrentlyModal());
    EXPECT_EQ(engine.timerStartMode.load(), 0);
    EXPECT_DOUBLE_EQ(engine.timerStartDelay.load(), 10.0);
}

TEST_F(TimerSettingsTest, ControlsSitWhereTheLayoutPutsThem)
{
    TimerRecordSettingsComponent dialog(&engine);
    // Bounds are relative to the parent, at the size the dialog gives itself. The minutes field,
    // for example, starts 5 pixels right of the wait toggle: 28 + 228 + 5 = 261.
    const std::pair<juce::Component*, juce::Rectangle<int>> places[] = {
        {&dialog.startGroup, {16, 16, 568, 136}},
        {&dialog.waitToggle, {28, 112, 228, 24}},
        {&dialog.startAfterMinutesEditor, {261, 115, 48, 24}},
        {&dialog.stopGroup, {16, 160, 560, 136}},
        {&dialog.silenceThresholdSlider, {208, 304, 360, 24}},
        {&dialog.startTimerButton, {16, 352, 184, 28}},
        {&dialog.cancelButton, {216, 352, 136, 28}}};
    for (const auto& [component, bounds] : places)
        EXPECT_EQ(component->getBounds(), bounds) << component->getName();

    // A picture in the dark theme, for looking at.
    DarkTheme theme(localization::English);
    dialog.setLookAndFeel(&theme);
    const auto image = dialog.createComponentSnapshot(dialog.getLocalBounds());
    // The theme is declared after the dialog and so is destroyed first. The dialog must let go of
    // it here, or it would keep a look-and-feel that no longer exists.
    dialog.setLookAndFeel(nullptr);
    const auto folder = juce::File(VELK_SOURCE_DIR).getChildFile("build/recording/screens");
    folder.createDirectory();
    juce::FileOutputStream out(folder.getChildFile("timer-settings.png"));
    // A JUCE file stream opens an existing file at its end. Going back to 0 and cutting the file
    // there replaces the picture of an earlier run; otherwise the new PNG would be appended to the
    // old one.
    out.setPosition(0);
    out.truncate();
    juce::PNGImageFormat().writeImageToStream(image, out);
}
} // namespace
} // namespace velk::recording
