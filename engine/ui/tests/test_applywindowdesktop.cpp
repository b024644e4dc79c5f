// Apply windows on a private X server: showApplyWindow puts the window in a
// floating desktop window that deletes it when it closes, and retargeting
// moves every processing window (not chain members' windows) to the new
// document's target.
#include "support/EngineUiTestSupport.h"

#include "engine/ui/ApplyProcessorComponent.h"
#include "ui/tests/support/GuiTestSupport.h"

#include <gtest/gtest.h>

using namespace velk;
using namespace velk::audio;

TEST(ApplyWindowDesktop, RetargetingMovesProcessingWindowsAndClosingDeletesThem)
{
    ASSERT_EQ(uitest::startPrivateDisplay(), "") << "private X server";
    enginetest::LoggingTarget first, second;
    auto a = showApplyWindow(std::make_shared<enginetest::PanelProcessor>(0, 300, 100), &first, true, nullptr);
    auto b = showApplyWindow(std::make_shared<enginetest::PanelProcessor>(2, 300, 100), &first, true, nullptr);
    auto member = showApplyWindow(std::make_shared<enginetest::PanelProcessor>(0, 300, 100), &first, false, nullptr);
    ASSERT_TRUE(a != nullptr && b != nullptr && member != nullptr);
    EXPECT_TRUE(a->isShowing());
    EXPECT_EQ(b->getTransportPanel().mainButton.getButtonText(), "Insert");
    a->play();

    retargetApplyWindows(&second);
    EXPECT_EQ(a->getTarget(), &second);
    EXPECT_EQ(b->getTarget(), &second);
    EXPECT_EQ(member->getTarget(), &first) << "a chain member's window keeps its target";
    EXPECT_EQ(first.log, (std::vector<std::string>{"preview", "stop leaving", "stop leaving"}));
    EXPECT_FALSE(a->getTransportPanel().playButton.getToggleState());

    // Process hides the window (the setting is true by default); its floating
    // window then deletes it, and the target hears that it closed.
    a->process();
    for (int i = 0; i < 100 && a != nullptr; ++i)
        enginetest::pumpMessages(10);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(second.log, (std::vector<std::string>{"apply", "closed"}));
    b->process();
    member->process();
    for (int i = 0; i < 100 && (b != nullptr || member != nullptr); ++i)
        enginetest::pumpMessages(10);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(member, nullptr);
}
