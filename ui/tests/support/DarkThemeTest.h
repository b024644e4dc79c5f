#pragma once

// A test fixture for components drawn and driven in-process: the private X
// server (mouse events need the desktop) and the dark theme as the default
// look-and-feel.

#include "ui/tests/support/GuiTestSupport.h"
#include "ui/themes/DarkTheme.h"

#include <gtest/gtest.h>

#include <memory>

namespace velk::uitest
{
class DarkThemeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(startPrivateDisplay(), "") << "private X server";
        theme = std::make_unique<DarkTheme>(localization::English);
        juce::LookAndFeel::setDefaultLookAndFeel(theme.get());
    }
    void TearDown() override { juce::LookAndFeel::setDefaultLookAndFeel(nullptr); }
    std::unique_ptr<DarkTheme> theme;
};
} // namespace velk::uitest
