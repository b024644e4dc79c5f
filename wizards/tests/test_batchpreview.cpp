// The source page's play button heard on a private JACK server: with a
// folder selected nothing plays; a selected source file plays at its own
// rate through the wizard's chain (the Volume at -6 dB, then left and right
// swapped), as the probe client captures it.

#include "core/tests/support/ExternalTools.h"
#include "engine/AudioIO.h"
#include "engine/tests/JackTestSupport.h"
#include "formats/MediaFileFormatManager.h"
#include "formats/tests/CodecTestSupport.h"
#include "wizards/BatchWizard.h"
#include "wizards/tests/support/WizardTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace velk;
using namespace velk::jacktest;
using codectest::quoted;

namespace
{
double rms(const std::vector<float>& samples, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / double(std::max<size_t>(1, to - from)));
}
} // namespace

TEST(BatchPreview, PlaysASourceFileThroughTheChainOnJack)
{
    VELK_NEED_TOOLS("jackd", "sox");
    juce::ScopedJuceInitialiser_GUI gui;
    JackServer server(48000, 256);
    ASSERT_TRUE(server.isRunning()) << "jackd did not start";
    Probe probe(4, 48000);
    ASSERT_TRUE(probe.isOk());
    auto manager = jackDeviceManager();
    audio::AudioIO io(*manager, jackSetup());
    io.setErrorReporter([](const std::string&, const std::string&) {});
    TempFolder folder;
    // Left at full level, right silent: after the chain the left is silent and the right at -6 dB.
    const std::string file = (folder.path() / "tone.wav").string();
    ASSERT_EQ(codectest::run("sox -n -r 48000 -c 2 -b 16 " + quoted(file) + " synth 3 sine 1000 sine 1000 remix 1 0 vol 0.5")
                  .status,
              0);

    files::MediaFileFormatManager formats;
    formats.registerDefaultFileFormats();
    wizards::BatchWizard wizard(formats, std::make_unique<wizardtest::EffectsFactory>(),
                                juce::File(folder.path().string()), &io);
    auto& tree = wizard.getTree();
    tree.createFolder(tree.getRoot());
    tree.addFile(tree.getRoot(), file);
    wizard.treeChanged();
    wizardtest::addHalfAndSwap(*wizard.getChain());
    auto* page = wizard.getPage(wizards::BatchWizard::sourcePage);
    ASSERT_NE(page, nullptr);
    auto* view = dynamic_cast<juce::TreeView*>(wizardtest::findNamed(*page, "Tree"));
    auto* play = dynamic_cast<juce::Button*>(wizardtest::findNamed(*page, "playButton"));
    auto* pause = dynamic_cast<juce::Button*>(wizardtest::findNamed(*page, "pauseButton"));
    ASSERT_TRUE(view != nullptr && play != nullptr && pause != nullptr);
    ASSERT_EQ(view->getRootItem()->getNumSubItems(), 2); // the folder, then the file
    EXPECT_TRUE(pause->getToggleState());
    view->getRootItem()->getSubItem(0)->setSelected(true, true);
    play->triggerClick();
    runFor(500);
    EXPECT_NE(io.getPlaybackState(), audio::PlaybackState::Playing) << "a folder plays nothing";
    EXPECT_FALSE(play->getToggleState());
    view->getRootItem()->getSubItem(1)->setSelected(true, true);
    play->triggerClick();
    ASSERT_TRUE(waitFor([&] { return io.getPlaybackState() == audio::PlaybackState::Playing; }, 10000));
    ASSERT_TRUE(waitFor([&] { return probe.connectEngine(true, false); }, 10000));
    probe.startCapture();
    runFor(1500);
    const auto frames = size_t(probe.getCapturedFrames());
    ASSERT_GT(frames, 24000u);
    // The middle of what was captured, away from the start of playback.
    const size_t from = frames / 4, to = frames * 3 / 4;
    const double left = rms(probe.getCaptured(0), from, to), right = rms(probe.getCaptured(1), from, to);
    const double expected = 0.5 * std::pow(10.0, -6.0 / 20.0) / std::sqrt(2.0);
    EXPECT_NEAR(20.0 * std::log10(right / expected), 0.0, 0.5) << right;
    EXPECT_LT(left, expected * 0.01) << left;
    EXPECT_TRUE(play->getToggleState());
    EXPECT_FALSE(pause->getToggleState());
    io.disconnectSource();
}
