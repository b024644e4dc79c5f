// The recording console on screen (a private X server) over a 10 s stereo
// clip, recording from a private JACK server: its layout, its state texts
// and colours, its keys typed with xdotool, its questions and errors, and
// what it leaves in the clip. Screenshots go to the build folder.

#include "support/RecordingJackFixture.h"

#include "GuiTestSupport.h"
#include "engine/ui/EngineAlerts.h"
#include "recording/RecorderComponent.h"
#include "ui/widgets/FloatingDesktopWindow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

namespace velk::recordingtest
{
namespace
{
using recording::RecorderComponent;

const juce::File screenFolder =
    juce::File(VELK_SOURCE_DIR).getChildFile("build/recording/screens");

class RecorderWindowOnJack : public RecordingOnJackTest
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(uitest::startPrivateDisplay(), "") << "private X server";
        ASSERT_NE(uitest::findProgram("xdotool"), "") << "xdotool is not installed";
        // It starts the pending-event watch too, as the editor does: keys
        // that a paint's requests took off the X socket reach the window.
        marker = std::make_unique<uitest::MarkerKeys>([this] { ++markers; });
        RecordingOnJackTest::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        juce::PropertiesFile::Options options;
        options.applicationName = "recorder-test";
        options.filenameSuffix = ".settings";
        options.folderName = folder.path().string();
        settings = std::make_unique<juce::PropertiesFile>(juce::File(folder.file("user.settings")), options);
        RecorderComponent::questionHook = [this](const juce::String& title, const juce::String& message) {
            questions.push_back((title + " / " + message).toStdString());
            return answer;
        };
        RecorderComponent::labelDialogHook = [](Anchor&) { return 1; };
        audio::warningAlertHook = [this](const juce::String&, const juce::String& message) {
            errors.push_back(message.toStdString());
        };
        screenFolder.createDirectory();
    }
    void TearDown() override
    {
        if (window != nullptr)
            window->userTriedToCloseWindow();
        recorder.reset();
        RecorderComponent::questionHook = nullptr;
        RecorderComponent::labelDialogHook = nullptr;
        audio::warningAlertHook = nullptr;
        RecordingOnJackTest::TearDown();
    }

    void show(long long cursor)
    {
        recorder = std::make_unique<RecorderComponent>(engine.get(), settings.get(), clip);
        recorder->host = recorder.get();
        recorder->insertPosition = cursor;
        recorder->selectionRange = {cursor, cursor};
        window = FloatingDesktopWindow::showWindow(recorder.get(), nullptr, "Record", false);
        ASSERT_NE(window, nullptr);
        window->addKeyListener(marker.get());
        uitest::pump(300);
        connectProbe(true);
        feedRamp();
        windowId = uitest::findWindow("Record");
        ASSERT_NE(windowId, "") << "no window named Record";
    }

    // Types the keys into the window (on a thread, while this thread runs the
    // message loop).
    void sendKeys(const std::vector<std::string>& keys)
    {
        std::atomic<bool> done{false};
        std::thread worker([&] {
            uitest::xdotool({"windowfocus", "--sync", windowId});
            for (const auto& key : keys)
                uitest::xdotool({"key", key});
            done = true;
        });
        uitest::joinDriver(worker, done);
    }

    // Types the keys and the marker key after them, and returns once the
    // window has taken the marker: the keys before it have been handled then,
    // however late a loaded machine reads them. Then lets the 55 ms refresh
    // run.
    void type(std::vector<std::string> keys)
    {
        const int expected = markers + 1;
        keys.push_back(uitest::markerKey);
        sendKeys(keys);
        ASSERT_TRUE(jacktest::waitFor([&] { return markers >= expected; }, 10000))
            << "the window did not take the marker key typed after " << keys.front();
        uitest::pump(150);
    }

    // Types the key, then waits until the window shows the state: its label
    // follows the engine on the refresh, which a loaded machine runs later
    // than the fixed wait of `type`. Once it shows "Paused" the engine's
    // count is what the window inserts.
    void typeUntil(const std::string& key, const std::string& state)
    {
        ASSERT_NO_FATAL_FAILURE(type({key}));
        ASSERT_TRUE(jacktest::waitFor([&] { return stateText() == state; }, 10000))
            << key << " did not make the window show " << state << ", it shows " << stateText();
    }

    void saveScreen(const std::string& name)
    {
        auto image = uitest::screenshot(windowId);
        ASSERT_TRUE(image.isValid());
        juce::FileOutputStream out(screenFolder.getChildFile(name));
        out.setPosition(0);
        out.truncate();
        juce::PNGImageFormat().writeImageToStream(image, out);
    }

    juce::Colour timeColour() const { return recorder->timeLabel.findColour(juce::Label::textColourId); }
    std::string stateText() const { return recorder->stateLabel.getText().toStdString(); }

    std::unique_ptr<juce::PropertiesFile> settings;
    std::unique_ptr<RecorderComponent> recorder;
    juce::Component::SafePointer<FloatingDesktopWindow> window;
    std::string windowId;
    std::unique_ptr<uitest::MarkerKeys> marker;
    int markers = 0;
    std::vector<std::string> questions, errors;
    bool answer = true;
};

TEST_F(RecorderWindowOnJack, LayoutTextsAndTooltipsOfAFreshWindow)
{
    show(0);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(recorder->getWidth(), 536);
    EXPECT_EQ(recorder->getHeight(), 400);
    const std::pair<juce::Component*, juce::Rectangle<int>> places[] = {
        {&recorder->transportGroup, {16, 16, 288, 208}},   {&recorder->timeLabel, {32, 40, 248, 40}},
        {&recorder->recordButton, {32, 104, 40, 28}},      {&recorder->pauseButton, {72, 104, 40, 28}},
        {&recorder->clearButton, {120, 104, 32, 28}},      {&recorder->addLabelButton, {168, 104, 120, 28}},
        {&recorder->timerRecordButton, {32, 144, 120, 28}}, {&recorder->monitorButton, {168, 144, 120, 28}},
        {&recorder->preRollCombo, {168, 184, 120, 24}},    {&recorder->inputCombo, {32, 272, 256, 24}},
        {&recorder->levelGroup, {320, 16, 200, 336}},      {&recorder->levelMeter, {326, 40, 188, 304}},
        {&recorder->insertButton, {16, 362, 96, 28}},      {&recorder->overWriteButton, {120, 362, 96, 28}},
        {&recorder->closeButton, {424, 362, 96, 28}}};
    for (const auto& [component, bounds] : places)
        EXPECT_EQ(component->getBounds(), bounds) << component->getName();
    EXPECT_EQ(stateText(), "Paused");
    EXPECT_EQ(recorder->timeLabel.getText(), "00:00:00:000");
    EXPECT_EQ(timeColour(), juce::Colours::white);
    EXPECT_EQ(recorder->stateLabel.findColour(juce::Label::textColourId), juce::Colours::white);
    const std::pair<juce::Button*, const char*> tooltips[] = {
        {&recorder->recordButton, "Starts the recording (R)"},
        {&recorder->pauseButton, "Pauses the recording (P)"},
        {&recorder->addLabelButton, "Adds a label at the current position in the recorded audio (L)"},
        {&recorder->insertButton, "Inserts the recorded audio at the cursor position (I)"}};
    for (const auto& [button, text] : tooltips)
        EXPECT_EQ(button->getTooltip(), text);
    EXPECT_TRUE(recorder->closeButton.getTooltip().endsWith(")"));
    EXPECT_EQ(recorder->inputCombo.getText(), "system");
    EXPECT_TRUE(recorder->recordButton.isEnabled());
    saveScreen("recorder-idle.png");

    // An input the device manager refuses: its text is shown, the old name
    // stays the engine's, and Record is disabled.
    recorder->inputCombo.addItem("no such input", 99);
    recorder->inputCombo.setSelectedId(99, juce::sendNotificationSync);
    uitest::pump(200);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0], "");
    EXPECT_EQ(engine->getDeviceSetup().inputDeviceName, "system");
    EXPECT_FALSE(recorder->recordButton.isEnabled());
    // Applying the device settings page lists the inputs again.
    recorder->onApply(nullptr, nullptr);
    EXPECT_EQ(recorder->inputCombo.getText(), "system");
    EXPECT_TRUE(recorder->recordButton.isEnabled());

    // No input of the device type matches the setup: no entry, no Record.
    auto setup = engine->getDeviceSetup();
    setup.inputDeviceName = "no such input";
    engine->setDeviceSetup(setup);
    recorder->updateInputLines();
    uitest::pump(100);
    EXPECT_EQ(recorder->inputCombo.getText(), "");
    EXPECT_FALSE(recorder->recordButton.isEnabled());
    EXPECT_FALSE(recorder->pauseButton.isEnabled());
}

// R, 1.5 s, P, L, R, 1 s, P, I typed into the window: the recording and its
// label go into the clip at the cursor as one "Record audio", and the window
// closes.
TEST_F(RecorderWindowOnJack, KeysRecordPauseLabelAndInsert)
{
    static_cast<AnchorSupport&>(*clip).addAnchor(Anchor::create(AnchorType::Marker, 7 * serverRate, 0));
    const auto original = cliptest::readClip(*clip);
    const long long cursor = 2 * serverRate;
    show(cursor);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NO_FATAL_FAILURE(typeUntil("r", "Recording"));
    EXPECT_EQ(timeColour(), juce::Colours::orange);
    jacktest::runFor(1500);
    saveScreen("recorder-recording.png");
    ASSERT_NO_FATAL_FAILURE(typeUntil("p", "Paused"));
    EXPECT_EQ(timeColour(), juce::Colours::white);
    const long long first = engine->getRecordedSampleCount();
    EXPECT_NE(recorder->timeLabel.getText(), "00:00:00:000");
    ASSERT_NO_FATAL_FAILURE(type({"l"}));
    ASSERT_NO_FATAL_FAILURE(typeUntil("r", "Recording"));
    jacktest::runFor(1000);
    ASSERT_NO_FATAL_FAILURE(typeUntil("p", "Paused"));
    const long long length = engine->getRecordedSampleCount();
    ASSERT_GT(length, first);
    // The window closes: no marker key can follow.
    sendKeys({"i"});
    ASSERT_TRUE(jacktest::waitFor([&] { return window == nullptr; }, 10000)) << "the floating window stayed";
    EXPECT_FALSE(recorder->isVisible());
    ASSERT_EQ(clip->getLength(), original.getNumOfSamples() + length);
    const auto now = cliptest::readClip(*clip);
    // A late cycle of the server can also leave a period where one channel
    // is a cycle behind the other.
    long long apart = 0;
    const int jumps = rampJumps(now, cursor, cursor + length, &apart);
    EXPECT_GE(jumps, 0) << firstOffRamp(now, cursor, cursor + length) << "; the first take has " << first;
    EXPECT_LE(jumps, 1 + probe->getXruns());
    EXPECT_LE(apart, (long long)serverPeriod * probe->getXruns()) << "frames whose channels are not of one fed frame";
    std::vector<std::pair<long long, std::string>> labels;
    for (const auto& anchor : clip->getAnchorList({AnchorType::Marker}))
        labels.emplace_back(anchor->getPosition(), anchor->getName());
    std::sort(labels.begin(), labels.end());
    ASSERT_EQ(labels.size(), 2u);
    EXPECT_EQ(labels[0].first, cursor + first);
    EXPECT_EQ(labels[0].second, "Label 2");
    EXPECT_EQ(labels[1].first, 7 * serverRate + length);
    ASSERT_EQ(clip->getUndoNames().size(), 1u);
    EXPECT_EQ(clip->getUndoNames().front(), "Record audio");
    clip->undo(1);
    EXPECT_EQ(clip->getAnchorList({AnchorType::Marker}).size(), 1u);
    EXPECT_TRUE(cliptest::sameBits(cliptest::readClip(*clip), original));
}

// A pre-roll of 2 s counts down in red from -00:00:02:000, then records;
// the time display shows the recorded length afterwards.
TEST_F(RecorderWindowOnJack, PreRollCountsDownInRedThenRecords)
{
    show(serverRate);
    ASSERT_FALSE(HasFatalFailure());
    recorder->preRollCombo.setText("2", juce::dontSendNotification);
    ASSERT_NO_FATAL_FAILURE(typeUntil("r", "Pre-roll"));
    EXPECT_EQ(timeColour(), juce::Colour(0xffff6060));
    EXPECT_TRUE(recorder->timeLabel.getText().startsWith("-00:00:0")) << recorder->timeLabel.getText();
    saveScreen("recorder-preroll.png");
    ASSERT_TRUE(jacktest::waitFor([&] { return stateText() == "Recording"; }, 4000));
    EXPECT_EQ(timeColour(), juce::Colours::orange);
    ASSERT_NO_FATAL_FAILURE(type({"p"}));
}

// Close: at once without audio; with audio it asks, "No" keeps the window
// and the recording. Storage that cannot be made shows its error and the
// window stays "Paused".
TEST_F(RecorderWindowOnJack, CloseAsksOnlyWithAudioAndFailedStorageIsReported)
{
    show(0);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(recorder->queryCanClose());
    EXPECT_TRUE(questions.empty());
    ASSERT_NO_FATAL_FAILURE(type({"r"}));
    jacktest::runFor(500);
    ASSERT_NO_FATAL_FAILURE(type({"p"}));
    answer = false;
    ASSERT_NO_FATAL_FAILURE(type({"Escape"}));
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0], "Are you sure? / You will lose the recorded audio if you proceed. Are you sure you "
                            "want to close the audio recording window?");
    EXPECT_TRUE(recorder->isVisible());
    EXPECT_GT(engine->getRecordedSampleCount(), 0);

    // Clear, then Record with storage that cannot be made.
    answer = true;
    ASSERT_NO_FATAL_FAILURE(type({"Delete"}));
    EXPECT_EQ(engine->getRecordedSampleCount(), 0);
    const auto blocked = folder.path() / "plain-file";
    std::ofstream(blocked.string()) << "x";
    auto other = cliptest::makeClip(cliptest::testSignal(2, 1000), serverRate);
    audio::TemporarySegmentManager::setTemporaryFolder(files::File((blocked / "t").string()));
    recorder.reset();
    clip = other;
    show(0);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NO_FATAL_FAILURE(type({"r"}));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Unable to create new audio segment.");
    EXPECT_EQ(stateText(), "Paused");
    EXPECT_EQ(engine->getRecordingState(), RecordingState::Idle);
}

// A new window's Monitor is off and silences the input even when the engine
// monitored before; meter settings pass from one window to the next.
TEST_F(RecorderWindowOnJack, MonitorStartsOffAndMeterSettingsCarryOver)
{
    engine->monitoring = true;
    show(0);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_FALSE(recorder->monitorButton.getToggleState());
    EXPECT_FALSE(engine->monitoring.load());
    recorder->monitorButton.triggerClick();
    uitest::pump(50);
    EXPECT_TRUE(recorder->monitorButton.getToggleState());
    EXPECT_TRUE(engine->monitoring.load());
    // The input reaches the output while monitoring.
    probe->startCapture();
    jacktest::runFor(500);
    probe->stopCapture();
    const auto& left = probe->getCaptured(0);
    EXPECT_GE(jacktest::firstAbove(left.data(), probe->getCapturedFrames(), 0.2f), 0) << "the input was not heard";

    recorder->levelMeter.settings.setProperty(LevelMeter::peakHoldTimeId, Variant(7.0f), false);
    window->userTriedToCloseWindow();
    uitest::pump(50);
    recorder.reset();
    ASSERT_NE(settings->getXmlValue("INPUT-LEVELMETER"), nullptr);
    show(0);
    EXPECT_FALSE(recorder->monitorButton.getToggleState());
    EXPECT_FALSE(engine->monitoring.load());
    EXPECT_EQ(recorder->levelMeter.settings.getProperty<float>(LevelMeter::peakHoldTimeId, -1.0f), 7.0f);
}
} // namespace
} // namespace velk::recordingtest
