#pragma once

// Shared by the interface tests that draw in either theme or keep their
// screenshots for a look.

#include "ui/themes/DarkTheme.h"
#include "ui/themes/ModernTheme.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace velk::uitest
{
// The modern or the dark theme in English.
inline std::unique_ptr<BaseTheme> makeTheme(bool modern)
{
    if (modern)
        return std::make_unique<ModernTheme>(localization::English);
    return std::make_unique<DarkTheme>(localization::English);
}

// With VELK_SCREENSHOT_DIR set, screenshots are kept there for a look.
inline void keepScreenshot(const juce::Image& image, const std::string& name)
{
    const char* folder = std::getenv("VELK_SCREENSHOT_DIR");
    if (folder == nullptr || *folder == '\0' || !image.isValid())
        return;
    const auto file = juce::File(folder).getChildFile(name);
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat().writeImageToStream(image, out);
}
} // namespace velk::uitest
