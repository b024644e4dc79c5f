// The editor's "Batch Processor..." and "Cleaning Wizard..." open their
// wizards as tabs, which start from the settings file and store what a run
// used.

#include "Applications/Tessiva/ShellCommands.h"
#include "Applications/Tessiva/tests/support/ShellFixture.h"
#include "wizards/BatchWizard.h"
#include "wizards/CleaningWizard.h"
#include "wizards/WizardParts.h"

#include <gtest/gtest.h>

namespace velk
{
namespace
{
class WizardTabs : public shelltest::RunningEditor
{
};

TEST_F(WizardTabs, BothCommandsOpenTheirWizardsWithTheStoredSettings)
{
    installWizardParts(getShellParts());
    const juce::String album = "Live 1979", folder = juce::String(temp.path().string()) + "/albums";
    settings().setValue("CleaningWizardAlbumName", album);
    settings().setValue("CleaningWizardDestinationFolder", folder);
    settings().setValue("CleaningWizardFileFilterIndex", "not a number");
    settings().setValue("BatchProcessorSampleRate", "-1.0");

    ASSERT_TRUE(perform(commands::batchProcessor));
    ASSERT_TRUE(perform(commands::cleaningWizard));
    uitest::pump(100);
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("\n");
    ASSERT_EQ(tabs().getNumTabs(), 2);
    wizards::BatchWizard* batch = nullptr;
    wizards::CleaningWizard* cleaning = nullptr;
    for (int i = 0; i < tabs().getNumTabs(); ++i)
    {
        if (auto* b = dynamic_cast<wizards::BatchWizard*>(tabs().getTabComponent(i)))
            batch = b;
        if (auto* c = dynamic_cast<wizards::CleaningWizard*>(tabs().getTabComponent(i)))
            cleaning = c;
    }
    ASSERT_NE(batch, nullptr);
    ASSERT_NE(cleaning, nullptr);
    EXPECT_EQ(batch->getStoredSettings(), &settings());
    EXPECT_EQ(cleaning->getName(), "Cleaning Wizard");
    EXPECT_EQ(cleaning->getSettings().album, album);
    EXPECT_EQ(cleaning->getSettings().destination.getFullPathName(), folder);
    EXPECT_EQ(cleaning->getSettings().formatIndex, 0) << "text that is not a number reads as 0";
    EXPECT_NE(cleaning->getOutputFormat(), nullptr);
    // Its record page keeps the input meter's settings in the editor's file.
    EXPECT_EQ(cleaning->getUserSettings(), &settings());
    // Its restoration page cuts to the editor's clipboard and, while its tab
    // is current, answers the editing keys through the editor's command chain.
    ASSERT_NE(getApp(), nullptr);
    EXPECT_EQ(&cleaning->getClipboard(), &getApp()->clipboard);
    ASSERT_EQ(tabs().selectedTab, cleaning);
    EXPECT_EQ(content().getNextCommandTarget(), static_cast<juce::ApplicationCommandTarget*>(cleaning));
    for (int id : {0x10011, 0x10015, 0x10022, 0x100C5, 0x10062})
        EXPECT_NE(cleaning->getTargetForCommand(id), nullptr) << id;
    // The chain of the cleaning wizard holds the four repairs and the user's chain.
    EXPECT_EQ(cleaning->getSession().getRestorationChain().getNumOfProcessors(), 5);
    EXPECT_NE(cleaning->getSession().copyChain(), nullptr) << "the editor's factory copies the repairs";
}
} // namespace
} // namespace velk
