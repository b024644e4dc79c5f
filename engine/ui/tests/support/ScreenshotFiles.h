#pragma once

// Keeps a window test's screenshot as NAME.png in the folder named by
// VELK_SCREENSHOT_DIR, when it is set.

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <string>

namespace velk::uitest
{
inline void keepScreenshot(const juce::Image& image, const std::string& name)
{
    const char* folder = std::getenv("VELK_SCREENSHOT_DIR");
    if (folder == nullptr || !image.isValid())
        return;
    juce::File file(juce::String(folder) + "/" + name + ".png");
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat().writeImageToStream(image, out);
}
} // namespace velk::uitest
