// The burn and erase dialogs over the disc image recorder: layout, the speed
// list, a burn that completes, fails or is cancelled from the progress bar,
// and erasing.

#include "recording/CdDialogs.h"
#include "support/ConstantReader.h"

#include "core/tests/support/TemporaryFolder.h"
#include "ui/themes/DarkTheme.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace velk::cd
{
namespace
{
// A picture of the dialog in the dark theme, for looking at.
void saveSnapshot(juce::Component& dialog, const std::string& name)
{
    // The theme must outlive its use as look-and-feel, so the dialog is set back to nullptr before
    // the local theme goes out of scope.
    DarkTheme theme(localization::English);
    dialog.setLookAndFeel(&theme);
    const auto image = dialog.createComponentSnapshot(dialog.getLocalBounds());
    dialog.setLookAndFeel(nullptr);
    const auto folder = juce::File(VELK_SOURCE_DIR).getChildFile("build/recording/screens");
    folder.createDirectory();
    // A juce::FileOutputStream opens an existing file at its end. Without the rewind and truncate
    // a second run would append its PNG to the old one.
    juce::FileOutputStream out(folder.getChildFile(name));
    out.setPosition(0);
    out.truncate();
    juce::PNGImageFormat().writeImageToStream(image, out);
}

// Counts how burns end. A cancelled burn arrives as burnFailed too, so the cancel test looks at
// failed and tells it from an error by the empty error list.
class Ends : public BurnCDComponent::Listener
{
public:
    void burnCompleted() override { ++completed; }
    void burnFailed() override { ++failed; }
    int completed = 0, failed = 0;
};

// Runs the message loop on the calling thread in 10 ms slices until done() holds, and returns
// false once the time is up. The condition is tested first, so one that already holds returns true
// without dispatching anything. A condition that never holds makes this a fixed wait.
bool pumpUntil(const std::function<bool()>& done, int milliseconds = 10000)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!done())
    {
        if (std::chrono::steady_clock::now() > until)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    }
    return true;
}

class CdDialogsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(imageFolder);
        // Collects error messages in a list the tests can compare. The hook captures this fixture,
        // so TearDown must clear it before the fixture is destroyed.
        cdErrorHook = [this](const juce::String& message) { errors.push_back(message.toStdString()); };
    }
    void TearDown() override { cdErrorHook = nullptr; }

    // Builds a one-track layout of the given length. A non-zero sleepMs goes to the reader to slow
    // it down, which gives a test time to act while the burn is still running.
    std::shared_ptr<editing::AudioCdLayout> project(long long samples, int sleepMs = 0)
    {
        auto layout = std::make_shared<editing::AudioCdLayout>();
        auto track = std::make_shared<editing::AudioCdTrack>();
        track->readerSource = [samples, sleepMs] { return std::make_shared<cdtest::ConstantReader>(samples, 0.25f, 0, sleepMs); };
        track->reader = track->readerSource();
        layout->addTrack(track);
        return layout;
    }
    // Each call hands out the same backend object, so a test can inspect recorderBackend after the
    // dialog has used it.
    std::vector<std::shared_ptr<RecorderBackend>> image() { return {recorderBackend}; }

    // The order of these members matters: imageFolder is built from folder, and recorderBackend
    // from imageFolder. Destruction runs in reverse, so the temporary folder goes last.
    testsupport::TemporaryFolder folder{"velk-cddialogs"};
    std::filesystem::path imageFolder = folder.path() / "image";
    std::shared_ptr<DiscImageRecorder> recorderBackend = std::make_shared<DiscImageRecorder>(imageFolder.string());
    std::vector<std::string> errors;
};

TEST_F(CdDialogsTest, BurnDialogLayoutAndSpeeds)
{
    BurnCDComponent dialog("Tessiva", project(44100), image());
    // Bounds are x, y, width, height. The columns meet exactly: the label starts at 16 and is 176
    // wide, so the list begins at 192.
    const std::pair<juce::Component*, juce::Rectangle<int>> places[] = {
        {&dialog.deviceLabel, {16, 16, 176, 24}}, {&dialog.deviceList, {192, 16, 392, 24}},
        {&dialog.speedLabel, {16, 48, 176, 24}},  {&dialog.speedList, {192, 48, 96, 24}},
        {&dialog.ejectToggle, {188, 80, 396, 24}}, {&dialog.burnButton, {16, 128, 112, 32}},
        {&dialog.cancelButton, {144, 128, 112, 32}}};
    for (const auto& [component, bounds] : places)
        EXPECT_EQ(component->getBounds(), bounds) << component->getName();
    ASSERT_EQ(dialog.speedList.getNumItems(), 5);
    // An item's id is 75 times its multiplier, as in 8 x 75 = 600 for 8X. The recorder's speed
    // takes the same value.
    const std::pair<const char*, int> items[] = {{"1X", 75}, {"4X", 300}, {"8X", 600}, {"24X", 1800}, {"40X", 3000}};
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ(dialog.speedList.getItemText(i), items[i].first);
        EXPECT_EQ(dialog.speedList.getItemId(i), items[i].second);
    }
    EXPECT_TRUE(dialog.burnButton.isEnabled());
    // The chosen position stays when the list is rebuilt.
    dialog.speedList.setSelectedItemIndex(2, juce::sendNotificationSync);
    dialog.updateRecordingSpeedList();
    EXPECT_EQ(dialog.speedList.getSelectedId(), 600);
    EXPECT_EQ(dialog.recorder.speed, 600);

    saveSnapshot(dialog, "burn-dialog.png");

    // With no backend the dialog still opens, but its device list is empty and burning is
    // disabled.
    BurnCDComponent none("Tessiva", project(44100), {});
    EXPECT_FALSE(none.burnButton.isEnabled());
    EXPECT_EQ(none.deviceList.getNumItems(), 0);
}

// A windowed burn that completes at 8X closes the dialog; the image is there.
TEST_F(CdDialogsTest, WindowedBurnCompletesAndCloses)
{
    BurnCDComponent dialog("Tessiva", project(44100 * 3), image());
    Ends ends;
    dialog.addListener(&ends);
    dialog.setVisible(true);
    // The synchronous notification makes the dialog take in the new speed before the burn is
    // requested.
    dialog.speedList.setSelectedItemIndex(2, juce::sendNotificationSync);
    // triggerClick only posts a message, so the burn starts once pumpUntil runs the loop.
    dialog.burnButton.triggerClick();
    // Waiting for either end lets a failed burn show up in the next check at once, not as a
    // timeout.
    ASSERT_TRUE(pumpUntil([&] { return ends.completed + ends.failed > 0; }));
    EXPECT_EQ(ends.completed, 1);
    // 8X is 600 sectors a second; at 2352 bytes per audio sector that is 1,411,200 bytes, or
    // 1411.2 thousand bytes a second.
    EXPECT_NEAR(recorderBackend->lastRequestedSpeed, 1411.2, 1e-9);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_TRUE(std::filesystem::exists(imageFolder / "disc.bin"));
    EXPECT_TRUE(errors.empty());
}

// Embedded, a refused burn shows its message and Burn again; nothing is written.
TEST_F(CdDialogsTest, EmbeddedFailureShowsTheMessageAndBurnAgain)
{
    auto layout = project(44100);
    // Five digits where 13 are required makes the burn end with an error.
    layout->mediaCatalogNumber = "12345";
    BurnCDComponent dialog("Wizard", layout, image());
    dialog.embedded = true;
    Ends ends;
    dialog.addListener(&ends);
    dialog.setVisible(true);
    dialog.burnButton.triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return ends.failed > 0; }));
    // The result is ignored on purpose: 100 ms more of message handling gives a second
    // notification or message the chance to appear before the counts are checked.
    pumpUntil([] { return false; }, 100);
    EXPECT_EQ(ends.failed, 1);
    EXPECT_EQ(ends.completed, 0);
    // Comparing the whole list also proves that the message was reported just once.
    EXPECT_EQ(errors, std::vector<std::string>{"The media catalog number must consist of 13 digits."});
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(dialog.burnButton.isVisible());
    EXPECT_FALSE(dialog.progressBar.isVisible());
    EXPECT_TRUE(std::filesystem::is_empty(imageFolder));
}

// The progress bar's cancel button cancels: one cancelled end, no box.
TEST_F(CdDialogsTest, TheProgressBarsCancelButtonCancelsTheBurn)
{
    BurnCDComponent dialog("Tessiva", project(44100LL * 600, 2), image());
    Ends ends;
    dialog.addListener(&ends);
    dialog.setVisible(true);
    dialog.burnButton.triggerClick();
    // The cancel click has to wait for the progress bar, which shows that the burn has begun.
    ASSERT_TRUE(pumpUntil([&] { return dialog.progressBar.isVisible(); }));
    EXPECT_FALSE(dialog.burnButton.isVisible());
    dialog.progressBar.cancelButton.triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return ends.failed > 0; }));
    // Leaves time for a late completion or error message, either of which would break the checks
    // below.
    pumpUntil([] { return false; }, 300);
    EXPECT_EQ(ends.failed, 1);
    EXPECT_EQ(ends.completed, 0);
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(std::filesystem::is_empty(imageFolder));
}

// Destroyed during a burn, the dialog cancels it instead of waiting for the
// whole burn.
TEST_F(CdDialogsTest, ClosingDuringABurnCancelsIt)
{
    // Held by pointer so that the test chooses the moment of destruction. The track is 44100 x
    // 3000 samples, 50 minutes of CD audio, far more than the two seconds allowed below.
    auto dialog = std::make_unique<BurnCDComponent>("Tessiva", project(44100LL * 3000, 2), image());
    dialog->burnButton.triggerClick();
    // isVisible reports the bar's own flag, so this works although the dialog itself is never made
    // visible.
    ASSERT_TRUE(pumpUntil([&] { return dialog->progressBar.isVisible(); }));
    const auto before = std::chrono::steady_clock::now();
    dialog.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
    EXPECT_TRUE(std::filesystem::is_empty(imageFolder));
}

// Burns an image first so that there is something to erase, then checks that erasing empties the
// folder and closes the dialog.
TEST_F(CdDialogsTest, EraseDialogErasesTheImageAndNeedsADevice)
{
    {
        // The inner scope destroys the burn dialog before the erase dialog opens on the same
        // backend.
        BurnCDComponent burn("Tessiva", project(44100), image());
        Ends ends;
        burn.addListener(&ends);
        burn.burnButton.triggerClick();
        ASSERT_TRUE(pumpUntil([&] { return ends.completed > 0; }));
    }
    ASSERT_TRUE(std::filesystem::exists(imageFolder / "disc.cue"));
    EraseCDComponent dialog(image());
    const std::pair<juce::Component*, juce::Rectangle<int>> places[] = {
        {&dialog.deviceList, {192, 16, 392, 24}},
        {&dialog.fullEraseToggle, {192, 48, 392, 24}},
        {&dialog.eraseButton, {16, 94, 112, 26}},
        {&dialog.cancelButton, {144, 94, 112, 26}}};
    for (const auto& [component, bounds] : places)
        EXPECT_EQ(component->getBounds(), bounds) << component->getName();
    EXPECT_FALSE(dialog.fullEraseToggle.getToggleState());
    saveSnapshot(dialog, "erase-dialog.png");
    // The dialog has to be visible before the click, or the wait for it to close would succeed at
    // once with nothing erased.
    dialog.setVisible(true);
    dialog.eraseButton.triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return !dialog.isVisible(); }));
    EXPECT_TRUE(std::filesystem::is_empty(imageFolder));
    EXPECT_TRUE(errors.empty());

    EraseCDComponent empty(std::vector<std::shared_ptr<RecorderBackend>>{});
    EXPECT_EQ(empty.deviceList.getNumItems(), 0);
    EXPECT_FALSE(empty.eraseButton.isEnabled());
}
} // namespace
} // namespace velk::cd
