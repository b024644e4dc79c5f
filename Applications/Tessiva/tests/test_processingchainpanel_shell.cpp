// The main window's processing-chain panel across runs of the editor: its
// enable switch starts off and is stored, its chain is written to
// "Last.chain" at the end, and a last chain is moved aside while it loads
// (one that brings the editor down is not tried again); one that fails to
// load is reported and kept.
#include "support/ShellFixture.h"

#include "dsp/dynamics/RemoveOffset.h"
#include "engine/ui/EngineAlerts.h"
#include "engine/ui/ProcessingChainPanel.h"

#include <gtest/gtest.h>

namespace velk
{
namespace
{
class ChainPanelAcrossRuns : public shelltest::RunningEditor
{
protected:
    void restart()
    {
        application->shutdown();
        application.reset();
        application = std::make_unique<TessivaApplication>();
        ASSERT_TRUE(application->onStartUp(false, false));
        installShellDialogs(getShellParts());
        application->openMainWindow({});
        uitest::pump(50);
    }
    DockableChainEditor& panel() { return *content().chainPanel; }
};

TEST_F(ChainPanelAcrossRuns, TheSwitchAndTheChainSurviveARestartAndABadChainIsKept)
{
    std::vector<juce::String> alerts;
    audio::warningAlertHook = [&](const juce::String& title, const juce::String&) { alerts.push_back(title); };
    const auto folder = BaseApplication::getLastSettingsFolder();
    const auto last = folder.getChildFile("Last.chain"), moved = folder.getChildFile("Last.chain.tmp");

    // Nothing stored: the chain starts bypassed.
    EXPECT_FALSE(panel().getEnableButton().getToggleState());
    EXPECT_EQ(application->getProcessingChainEditor(), &panel());
    panel().bypass();
    // An unchanged empty chain leaves no file; a changed one is written.
    restart();
    if (HasFatalFailure())
        return;
    EXPECT_FALSE(last.exists());
    panel().chain->addProcessor(0, std::make_shared<audio::RemoveOffset>());
    restart();
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(panel().getEnableButton().getToggleState());
    EXPECT_FALSE(settings().getBoolValue("PROCESSING-CHAIN-ENABLED", true));
    EXPECT_TRUE(alerts.empty());
    EXPECT_EQ(panel().chain->getNumOfProcessors(), 1);

    // The chain read at the start is no longer in Last.chain; the end
    // writes it again, since it was loaded.
    EXPECT_FALSE(last.exists());
    EXPECT_FALSE(moved.exists());
    application->shutdown();
    application.reset();
    ASSERT_TRUE(last.existsAsFile());

    // A broken one is reported once per start and is kept: the end of a run
    // that did not change the chain does not write over it.
    ASSERT_TRUE(last.replaceWithText("not a chain"));
    for (int run = 1; run <= 2; ++run)
    {
        application = std::make_unique<TessivaApplication>();
        ASSERT_TRUE(application->onStartUp(false, false));
        installShellDialogs(getShellParts());
        application->openMainWindow({});
        uitest::pump(50);
        EXPECT_EQ(alerts.size(), size_t(run));
        EXPECT_EQ(last.loadFileAsString(), "not a chain") << "run " << run;
        EXPECT_FALSE(moved.exists());
        EXPECT_EQ(panel().chain->getNumOfProcessors(), 0);
        application->shutdown();
        application.reset();
        EXPECT_EQ(last.loadFileAsString(), "not a chain") << "after run " << run;
    }
    audio::warningAlertHook = nullptr;
}
} // namespace
} // namespace velk
