// The main window's processing-chain panel across runs of the editor: its
// enable switch starts off and is stored, its chain is written to
// "Last.chain" at the end, and a last chain is moved aside before loading so
// that one that fails is not tried again.
#include "support/ShellFixture.h"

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

TEST_F(ChainPanelAcrossRuns, TheSwitchAndTheChainSurviveARestartAndABadChainIsTriedOnce)
{
    std::vector<juce::String> alerts;
    audio::warningAlertHook = [&](const juce::String& title, const juce::String&) { alerts.push_back(title); };
    const auto folder = BaseApplication::getLastSettingsFolder();
    const auto last = folder.getChildFile("Last.chain"), moved = folder.getChildFile("Last.chain.tmp");

    // Nothing stored: the chain starts bypassed.
    EXPECT_FALSE(panel().getEnableButton().getToggleState());
    EXPECT_EQ(application->getProcessingChainEditor(), &panel());
    panel().bypass();
    restart();
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(panel().getEnableButton().getToggleState());
    EXPECT_FALSE(settings().getBoolValue("PROCESSING-CHAIN-ENABLED", true));
    EXPECT_TRUE(alerts.empty());

    // The chain read at the start is no longer in Last.chain; the end
    // writes it again. A broken one is reported once and is gone afterwards.
    EXPECT_FALSE(last.exists());
    EXPECT_FALSE(moved.exists());
    application->shutdown();
    application.reset();
    ASSERT_TRUE(last.existsAsFile());
    ASSERT_TRUE(last.replaceWithText("not a chain"));
    application = std::make_unique<TessivaApplication>();
    ASSERT_TRUE(application->onStartUp(false, false));
    installShellDialogs(getShellParts());
    application->openMainWindow({});
    uitest::pump(50);
    EXPECT_EQ(alerts.size(), 1u);
    EXPECT_FALSE(last.exists());
    EXPECT_FALSE(moved.exists());
    EXPECT_EQ(panel().chain->getNumOfProcessors(), 0);
    audio::warningAlertHook = nullptr;
}
} // namespace
} // namespace velk
