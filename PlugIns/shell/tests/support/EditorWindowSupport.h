#pragma once

// A host's window around a plug-in's editor on the private X server, its
// screenshot at an expected size, and how far its header matches a theme.

#include "GuiTestSupport.h"
#include "ThemeTestSupport.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <gtest/gtest.h>

#include <string>

namespace velk::shelltest
{
// The host's window: the plug-in's editor as its content, sized by it.
class HostWindow : public juce::DocumentWindow
{
public:
    HostWindow(const juce::String& title, juce::AudioProcessorEditor* editor)
        : juce::DocumentWindow(title, juce::Colours::black, 0, true)
    {
        setUsingNativeTitleBar(true);
        setResizable(true, false);
        setContentOwned(editor, true);
        setTopLeftPosition(0, 0);
        setVisible(true);
    }
};

// The window's screenshot once it has this size (a failure otherwise).
inline juce::Image shotOfSize(const std::string& window, int width, int height)
{
    juce::Image shot;
    for (int attempt = 0; attempt < 60; ++attempt)
    {
        uitest::pump(50);
        shot = uitest::screenshot(window);
        if (shot.isValid() && shot.getWidth() == width && shot.getHeight() == height)
            return shot;
    }
    ADD_FAILURE() << "window is " << shot.getWidth() << " x " << shot.getHeight() << ", not " << width << " x "
                  << height;
    return shot;
}

// How much of the header's top row matches the theme's own background and
// header drawn at the same size (0 .. 1).
inline double headerMatch(const juce::Image& shot, BaseTheme& theme)
{
    juce::Image reference(juce::Image::RGB, shot.getWidth(), shot.getHeight(), true);
    {
        juce::Graphics g(reference);
        theme.paintBackground(g, shot.getWidth(), shot.getHeight());
        theme.paintHeaderBackground(g, shot.getWidth(), 40, 120, "", "", juce::Colours::transparentBlack);
    }
    int same = 0;
    for (int x = 0; x < shot.getWidth(); ++x)
        same += uitest::near(shot.getPixelAt(x, 3), reference.getPixelAt(x, 3), 2) ? 1 : 0;
    return double(same) / shot.getWidth();
}
} // namespace velk::shelltest
