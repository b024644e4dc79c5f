#pragma once

// The cleaning wizard on a private JACK server shown in a real window on a
// private X server, driven by xdotool and photographed by import.

#include "ui/tests/support/GuiTestSupport.h"
#include "wizards/tests/support/CleaningJackFixture.h"

namespace velk::wizardtest
{
class CleaningWindowOnJack : public CleaningOnJack
{
protected:
    void SetUp() override
    {
        VELK_NEED_TOOLS("xdotool", "/usr/bin/import");
        ASSERT_EQ(uitest::startPrivateDisplay(), "") << "private X server";
        CleaningOnJack::SetUp();
    }
};
} // namespace velk::wizardtest
