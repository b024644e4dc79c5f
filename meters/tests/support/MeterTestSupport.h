#pragma once

// Shared by the meter tests: the dark theme as the default look, test
// signals, feeding a panel as the engine does and draining it as its timer
// does, and pictures of a panel painted by JUCE's software renderer.

#include "meters/BaseAnalyzer.h"
#include "ui/themes/DarkTheme.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>
#include <vector>

namespace velk::metertest
{
// The dark theme as the default look and feel while it lives.
class ThemeScope
{
public:
    ThemeScope();
    ~ThemeScope();

private:
    std::unique_ptr<DarkTheme> theme;
};

// channels x n samples of amplitude * sin(2 pi f t + phase) (radians).
audio::Signal32 sine(int channels, int n, double rate, double frequency, double amplitude, double phase = 0.0);

// A stereo format (left, right) at the rate.
audio::AudioFormat stereo(double rate);

// Hands `signal` to the panel in blocks of `block` samples as the engine's
// prefetch thread does (playing, position after each block), draining the
// queue after every `drainEvery` blocks as its timer does.
void feed(BaseAnalyzer& panel, const audio::Signal32& signal, int block = 2048, int drainEvery = 1);

// The panel painted at that size (children included).
juce::Image picture(juce::Component& panel, int width, int height);

// Writes a PNG into the folder given by VELK_SCREENSHOT_DIR, when set, for a look.
void keepPicture(const juce::Image& image, const std::string& name);

// "(r, g, b)" of a pixel, for messages.
std::string describe(juce::Colour c);
bool near(juce::Colour a, juce::Colour b, int tolerance = 2);
} // namespace velk::metertest
