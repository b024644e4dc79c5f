// The restoration page's clip editor in a real window on a private X server,
// playing on a private JACK server: the play button plays the clip (the
// probe hears the tone) and Space stops it; the editing keys typed with
// xdotool move the cursor, select and cut; the page's undo button brings
// the audio back. Screenshots while playing and after the cut. The chain
// editor's panels preview, stop and bypass through the page.

#include "wizards/tests/support/CleaningWindowFixture.h"

#include "engine/ui/ApplyProcessorComponent.h"
#include "engine/ui/ChainEditor.h"
#include "formats/tests/CodecTestSupport.h"
#include "ui/tests/support/GuiTestSupport.h"
#include "ui/themes/DarkTheme.h"
#include "waveeditor/ClipEditor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <thread>

using namespace velk;
using W = wizards::CleaningWizard;
using wizardtest::findNamed;

namespace
{
// The base fixture supplies the wizard, the engine, the probe on the JACK server, the temporary
// folder and the error list used below. This class adds the sox check and one helper that brings a
// generated clip to the restoration page.
class CleaningEditorWindow : public wizardtest::CleaningWindowOnJack
{
protected:
    void SetUp() override
    {
        VELK_NEED_TOOLS("sox");
        CleaningWindowOnJack::SetUp();
    }
    // A sox-made 44.1 kHz stereo float file imported into a new wizard, which
    // then shows its restoration page.
    void importAndRepair(const std::string& name, const std::string& synth)
    {
        // The ASSERTs below leave only this helper when they fail, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop the test too.
        makeWizard();
        const std::string file = (folder.path() / name).string();
        // The input is empty (-n), so the synth argument alone decides duration, waveform and
        // level. The caller has to give all three.
        ASSERT_EQ(codectest::run("sox -n -r 44100 -c 2 -b 32 -e float " + codectest::quoted(file) + " " + synth).status, 0);
        std::string error;
        ASSERT_TRUE(wizard->getSession().importFile(file, error)) << error;
        // The import goes on after importFile returns. The pages are only visited once the clip is
        // complete.
        ASSERT_TRUE(waitUntilIdle());
        ASSERT_TRUE(wizard->goTo(W::importPage));
        ASSERT_TRUE(wizard->goTo(W::restorationPage));
    }
};
} // namespace

// Two threads share the work. The user thread types and clicks through xdotool and records what it
// sees, while the test's own thread keeps the message loop running. Nearly all expectations are
// checked after the join, from the recorded values.
TEST_F(CleaningEditorWindow, PlaysStopsEditsWithKeysAndUndoesWithTheButton)
{
    DarkTheme theme(localization::English);
    // The theme is a local object, so the default look and feel is set back to null at the end of
    // the test, before the theme is destroyed.
    juce::LookAndFeel::setDefaultLookAndFeel(&theme);
    // Three seconds of a 440 Hz tone at half scale.
    ASSERT_NO_FATAL_FAILURE(importAndRepair("tone.wav", "synth 3 sine 440 vol 0.5"));
    const long long length = wizard->getSession().getClip()->getLength();
    ASSERT_EQ(length, 3 * rate);
    // Channel 0 as imported is the reference for the exact comparison after undo.
    std::vector<float> original(static_cast<size_t>(length));
    {
        auto reader = wizard->getSession().getClip()->createAudioReader(0);
        audio::Signal32 block(2, int(length));
        reader->read(block);
        std::copy(block.getReadPointer(0), block.getReadPointer(0) + length, original.begin());
    }
    {
        // The window and the command manager live in this inner scope, so both are gone before the
        // wizard is reset below.
        wizardtest::WizardWindow window("velk-cleaning-editor", *wizard);
        juce::ApplicationCommandManager commands;
        ASSERT_NE(wizard->getNextCommandTarget(), nullptr);
        commands.registerAllCommandsForTarget(wizard->getNextCommandTarget());
        commands.setFirstCommandTarget(wizard.get());
        // Keys typed into the window reach the wizard's commands through this listener, which is
        // the path the xdotool keys take.
        window.addKeyListener(commands.getKeyMappings());
        uitest::pump(300);
        const auto id = uitest::findWindow("velk-cleaning-editor");
        ASSERT_FALSE(id.empty());
        auto* editor = dynamic_cast<ClipEditor*>(findNamed(*wizard->getCurrentPage(), "clipEditor"));
        ASSERT_NE(editor, nullptr);

        // The user thread writes these plain variables and the test reads them after join, so they
        // need no lock; only the done flag is read while both threads run. The -1 values mark
        // steps that were never reached, so a missing result cannot pass for a real one.
        std::vector<std::string> faults;
        std::map<std::string, juce::Image> shots;
        std::atomic<bool> done{false};
        float heardPeak = -1.0f;
        bool playToggled = false, stopToggledAfterSpace = false;
        long long cursorAfterEnd = -1, cursorAfterHome = -1, lengthAfterCut = -1, lengthAfterUndo = -1;
        long long selectedLength = -1;
        std::vector<float> afterUndo;

        std::thread user([&] {
            // Components and the clip are touched under the message manager lock. It is granted
            // only while the main thread pumps messages, and each call holds it briefly: waiting
            // with it held would stall the very updates being waited for.
            const auto locked = [&](auto&& f) {
                const juce::MessageManagerLock lock;
                return f();
            };
            const auto sleep = [](const char* seconds) { uitest::xdotool({"sleep", seconds}); };
            // The centre is in window coordinates, matching the --window option of the mouse move.
            // A missing component gives the point 0, 0.
            const auto centre = [&](const char* name) {
                return locked([&] {
                    auto* c = findNamed(*wizard->getCurrentPage(), name);
                    return c == nullptr ? juce::Point<int>() : window.getLocalArea(c, c->getLocalBounds()).getCentre();
                });
            };
            const auto click = [&](juce::Point<int> p) {
                // With --sync xdotool returns only after the pointer has moved, so the click lands
                // on the new position.
                uitest::xdotool({"mousemove", "--window", id, "--sync", std::to_string(p.x), std::to_string(p.y)});
                sleep("0.1");
                uitest::xdotool({"click", "1"});
                sleep("0.3");
            };
            const auto key = [&](const char* keys) {
                uitest::xdotool({"key", "--window", id, keys});
                sleep("0.2");
            };
            const auto waitUntil = [&](auto&& condition, int tenths) {
                // Each tenth is 20 polls of 5 ms, so 200 stands for 4000 polls or about 20
                // seconds, plus the time the condition itself takes. The condition is evaluated
                // once more at the end, so a change during the last sleep still counts.
                for (int i = 0; i < tenths * 20 && !condition(); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                return condition();
            };
            const auto cursor = [&] { return locked([&] { return editor->getCursorPosition(); }); };
            const auto clipLength = [&] { return locked([&] { return wizard->getSession().getClip()->getLength(); }); };

            // Play: the probe hears the tone while the play button shows it.
            // The engine's device (and its ports) runs once playback starts.
            click(centre("playButton"));
            if (!waitUntil([&] { return engine->getPlaybackState() == audio::PlaybackState::Playing; }, 200))
                faults.push_back("the play button did not start playback");
            // Connecting is retried until the ports exist, and capturing starts only afterwards,
            // so the recording does not begin with an unconnected stretch.
            if (!waitUntil([&] { return probe->connectEngine(true, false); }, 100))
                faults.push_back("the engine's outputs did not appear");
            probe->startCapture();
            if (!waitUntil([&] { return probe->getCapturedFrames() >= rate / 2; }, 200))
                faults.push_back("the probe captured nothing");
            probe->stopCapture();
            // The button may follow the engine's state a little later. The result of this wait is
            // ignored because the state is read again just below and checked after the join.
            waitUntil([&] { return locked([&] { return dynamic_cast<juce::Button*>(findNamed(*wizard->getCurrentPage(), "playButton"))->getToggleState(); }); }, 50);
            playToggled = locked([&] {
                return dynamic_cast<juce::Button*>(findNamed(*wizard->getCurrentPage(), "playButton"))->getToggleState();
            });
            shots["playing"] = uitest::screenshot(id);
            const auto& heard = probe->getCaptured(0);
            // The frame count is capped at the buffer's size, so the loop cannot read past the
            // captured data.
            const size_t frames = std::min<size_t>(heard.size(), size_t(probe->getCapturedFrames()));
            // From here silence gives 0 rather than the initial -1, which tells a silent capture
            // from one that never happened.
            heardPeak = 0.0f;
            for (size_t k = 0; k < frames; ++k)
                heardPeak = std::max(heardPeak, std::fabs(heard[k]));
            // Space stops this editor's playback.
            key("space");
            if (!waitUntil([&] { return engine->getPlaybackState() == audio::PlaybackState::Stopped; }, 200))
                faults.push_back("Space did not stop playback");
            waitUntil([&] { return locked([&] { return dynamic_cast<juce::Button*>(findNamed(*wizard->getCurrentPage(), "stopButton"))->getToggleState(); }); }, 50);
            stopToggledAfterSpace = locked([&] {
                return dynamic_cast<juce::Button*>(findNamed(*wizard->getCurrentPage(), "stopButton"))->getToggleState();
            });

            // The keys: End, Home, then a selection of the last 40 pixel steps, cut.
            key("End");
            waitUntil([&] { return cursor() == length; }, 50);
            cursorAfterEnd = cursor();
            key("Home");
            waitUntil([&] { return cursor() == 0; }, 50);
            cursorAfterHome = cursor();
            key("End");
            // Each press moves the cursor 20 pixel steps and extends the selection back from the
            // end. With a step of 100 samples, for example, two presses select the last 4000
            // samples.
            key("shift+ctrl+Left");
            key("shift+ctrl+Left");
            selectedLength = locked([&] {
                const auto& s = editor->getSelection();
                return s.hasTimeRange ? s.timeRange.end - s.timeRange.start : -1;
            });
            key("ctrl+x");
            waitUntil([&] { return clipLength() < length; }, 100);
            // The length drops before the session has finished its work on the edit, so the
            // screenshot waits for it to be idle as well.
            waitUntil([&] { return locked([&] { return !wizard->getSession().isBusy(); }); }, 600);
            lengthAfterCut = clipLength();
            sleep("0.3");
            shots["cut"] = uitest::screenshot(id);
            // The page's undo button.
            click(centre("undoButton"));
            waitUntil([&] { return clipLength() == length; }, 100);
            lengthAfterUndo = clipLength();
            afterUndo = locked([&] {
                auto& clip = *wizard->getSession().getClip();
                auto reader = clip.createAudioReader(0);
                audio::Signal32 block(2, int(clip.getLength()));
                reader->read(block);
                return std::vector<float>(block.getReadPointer(0), block.getReadPointer(0) + block.getNumOfSamples());
            });
            shots["undone"] = uitest::screenshot(id);
            // Set last, after every result is stored, since it ends the message loop on which the
            // locks above depend.
            done = true;
        });
        // Joining straight away would deadlock: the user thread's locks and the window's events
        // need this loop.
        while (!done)
            uitest::pump(10);
        user.join();

        for (const auto& [name, shot] : shots)
        {
            ASSERT_TRUE(shot.isValid()) << name;
            wizardtest::saveScreenshot(shot, "velk-cleaning-editor-" + name + ".png");
        }
        for (const auto& fault : faults)
            ADD_FAILURE() << fault;
        // A sine at half scale peaks at 0.5, so 0.45 to 0.55 passes. Silence gives 0 and fails.
        EXPECT_NEAR(heardPeak, 0.5f, 0.05f) << "the tone played through the restoration chain (all repairs off)";
        EXPECT_TRUE(playToggled);
        EXPECT_TRUE(stopToggledAfterSpace);
        EXPECT_EQ(cursorAfterEnd, length);
        EXPECT_EQ(cursorAfterHome, 0);
        ASSERT_GT(selectedLength, 0);
        // The step is a whole number of samples, so 40 of them always give a multiple of 40,
        // whatever the editor's width.
        EXPECT_EQ(selectedLength % 40, 0);
        EXPECT_EQ(lengthAfterCut, length - selectedLength);
        EXPECT_EQ(lengthAfterUndo, length);
        EXPECT_TRUE(afterUndo == original) << "undo restores every sample";
        // The message is evaluated only when the expectation fails, so front() is never called on
        // an empty list.
        EXPECT_TRUE(errors.empty()) << errors.front();
        // The command manager is destroyed before the window, so the window must let go of its key
        // mappings first. The wizard outlives both and is taken out of the window here.
        commands.setFirstCommandTarget(nullptr);
        window.removeKeyListener(commands.getKeyMappings());
        window.clearContentComponent();
    }
    wizard.reset();
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}

// A panel opened from the page's chain editor previews through the page:
// the clip is heard through the whole restoration chain (the user chain
// halves the left channel and swaps it to the right), the panel's stop ends
// the page's playback, and the panel's bypass reaches the chain and its row.
TEST_F(CleaningEditorWindow, TheChainsPanelsPreviewStopAndBypassThroughThePage)
{
    // The remix keeps the tone on the left and leaves the right silent, so sound on the right can
    // only come from the swap.
    ASSERT_NO_FATAL_FAILURE(importAndRepair("left.wav", "synth 4 sine 440 sine 440 remix 1 0 vol 0.5"));
    wizardtest::WizardWindow window("velk-cleaning-chain", *wizard);
    uitest::pump(300);
    auto& page = *wizard->getCurrentPage();
    auto* chainEditor = dynamic_cast<audio::ChainEditor*>(findNamed(page, "processingChain"));
    auto* play = dynamic_cast<juce::Button*>(findNamed(page, "playButton"));
    ASSERT_TRUE(chainEditor != nullptr && play != nullptr);
    auto& userChain = *wizard->getSession().getUserChain();
    wizardtest::addHalfAndSwap(userChain);
    // The processors were added to the chain directly, so the editor's rows are rebuilt before row
    // 0 is opened.
    chainEditor->updateElements();
    chainEditor->openProcessorEditor(0);
    uitest::pump(200);
    auto* panel = dynamic_cast<audio::ApplyProcessorComponent*>(chainEditor->getOpenPanel(0));
    ASSERT_NE(panel, nullptr) << "the volume's panel opened";

    panel->play();
    ASSERT_TRUE(jacktest::waitFor([&] { return engine->getPlaybackState() == audio::PlaybackState::Playing; }, 10000))
        << ::testing::PrintToString(errors);
    ASSERT_TRUE(jacktest::waitFor([&] { return probe->connectEngine(true, false); }, 10000));
    probe->startCapture();
    jacktest::runFor(1000);
    EXPECT_TRUE(play->getToggleState()) << "the page's play button shows the preview";
    const auto frames = size_t(probe->getCapturedFrames());
    // Guarantees enough signal for the level measurement and a divisor above zero.
    ASSERT_GT(frames, 20000u);
    const auto rms = [&](int channel) {
        const auto& s = probe->getCaptured(channel);
        double sum = 0.0;
        // Only the middle half is measured, which leaves out the start and end of the capture. Of
        // 44100 frames these are 11025 to 33074, or 220 full periods of the tone.
        for (size_t k = frames / 4; k < frames * 3 / 4; ++k)
            sum += double(s[k]) * s[k];
        return std::sqrt(sum / double(frames / 2));
    };
    // The RMS of a sine is its peak over the square root of two: 0.5 lowered by 6 dB is about
    // 0.251, which gives about 0.177.
    const double expected = 0.5 * std::pow(10.0, -6.0 / 20.0) / std::sqrt(2.0);
    EXPECT_NEAR(20.0 * std::log10(rms(1) / expected), 0.0, 0.5) << "right: the left halved and swapped";
    // One percent of the expected level, 40 dB below it, is the limit for what may remain on the
    // left.
    EXPECT_LT(rms(0), expected * 0.01) << "left";

    panel->stopPreview();
    EXPECT_TRUE(jacktest::waitFor([&] { return engine->getPlaybackState() != audio::PlaybackState::Playing; }, 5000))
        << "the panel's stop ends the page's playback";
    // The button is given time to follow the engine's state before it is read.
    uitest::pump(150);
    EXPECT_FALSE(play->getToggleState());

    // The panel's bypass button: the chain's flag and the row's button follow.
    panel->getTransportPanel().bypassButton.triggerClick();
    uitest::pump(100);
    EXPECT_TRUE(userChain.isBypassed(0));
    EXPECT_FALSE(chainEditor->getElements()[0].bypassButton->getToggleState());
    panel->getTransportPanel().bypassButton.triggerClick();
    uitest::pump(100);
    EXPECT_FALSE(userChain.isBypassed(0));
    EXPECT_TRUE(chainEditor->getElements()[0].bypassButton->getToggleState());
    // The panels are closed while the page they preview through still exists.
    chainEditor->closeAllEditors();
    window.clearContentComponent();
}
