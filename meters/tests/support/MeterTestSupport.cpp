/*
 * Builds sine signals, plays them into an analyzer panel and turns the panel into pixels that a
 * test can compare. Feeding stands in for both the audio side and the timer: one loop on the
 * calling thread queues blocks and drains them, so no real timer has to fire.
 */
#include "MeterTestSupport.h"

#include <cmath>
#include <cstdlib>

namespace velk::metertest
{
ThemeScope::ThemeScope() : theme(std::make_unique<DarkTheme>(localization::English))
{
    juce::LookAndFeel::setDefaultLookAndFeel(theme.get());
}

ThemeScope::~ThemeScope()
{
    // Cleared here because the theme member is destroyed right after this body, and JUCE would
    // otherwise keep a pointer to it.
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}

audio::Signal32 sine(int channels, int n, double rate, double frequency, double amplitude, double phase)
{
    audio::Signal32 s(channels, n, 0.0f);
    const double pi = 3.14159265358979323846;
    for (int c = 0; c < channels; ++c)
    {
        float* row = s.getWritePointer(c);
        // Each channel gets the same wave: 12000 Hz at a rate of 48000 and phase 0 gives 0,
        // amplitude, 0, -amplitude.
        for (int i = 0; i < n; ++i)
            row[i] = float(amplitude * std::sin(2.0 * pi * frequency * double(i) / rate + phase));
    }
    return s;
}

audio::AudioFormat stereo(double rate)
{
    return audio::AudioFormat({ audio::SpeakerId::L, audio::SpeakerId::R }, rate);
}

void feed(BaseAnalyzer& panel, const audio::Signal32& signal, int block, int drainEvery)
{
    if (panel.playbackState.load() != PlaybackState::Playing)
        panel.playbackState.store(PlaybackState::Playing);
    const int channels = signal.getNumOfChannels();
    const int n = signal.getNumOfSamples();
    int count = 0;
    for (int at = 0; at < n; at += block)
    {
        // The last block may be short: 5000 samples in blocks of 2048 give 2048, 2048 and 904.
        const int len = std::min(block, n - at);
        audio::Signal32 piece(channels, len);
        for (int c = 0; c < channels; ++c)
            std::copy_n(signal.getReadPointer(c) + at, len, piece.getWritePointer(c));
        double energy = 0.0;
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < len; ++i)
                energy += double(piece.getReadPointer(c)[i]) * piece.getReadPointer(c)[i];
        // RMS over all channels together; 1e-10 is -200 dB relative to 1. The floor of 1.0 avoids
        // dividing by zero when there are no channels.
        const bool silent = std::sqrt(energy / std::max(1.0, double(channels) * len)) <= 1e-10;
        panel.addAudio(piece, silent, panel.timeStamp.load() + len);
        if (++count % drainEvery == 0)
            panel.timerCallback();
    }
    // Drains what is left when the number of blocks is not a multiple of drainEvery, such as 5
    // blocks with drainEvery 2.
    panel.timerCallback();
}

juce::Image picture(juce::Component& panel, int width, int height)
{
    panel.setBounds(0, 0, width, height);
    juce::Image image(juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    juce::Graphics g(image);
    panel.paintEntireComponent(g, true);
    return image;
}

void keepPicture(const juce::Image& image, const std::string& name)
{
    const char* folder = std::getenv("VELK_SCREENSHOT_DIR");
    if (folder == nullptr || *folder == '\0')
        return;
    juce::File file = juce::File(folder).getChildFile(juce::String(name) + ".png");
    // JUCE's file stream appends to an existing file, so an older picture has to go first.
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat png;
    png.writeImageToStream(image, out);
}

std::string describe(juce::Colour c)
{
    std::string text = "(";
    text.append(std::to_string(c.getRed())).append(", ").append(std::to_string(c.getGreen())).append(", ");
    return text.append(std::to_string(c.getBlue())).append(")");
}

bool near(juce::Colour a, juce::Colour b, int tolerance)
{
    // Alpha is not compared. The tolerance is inclusive and per component: with 2, a red of 100
    // matches 102 but not 103.
    return std::abs(a.getRed() - b.getRed()) <= tolerance && std::abs(a.getGreen() - b.getGreen()) <= tolerance &&
           std::abs(a.getBlue() - b.getBlue()) <= tolerance;
}
} // namespace velk::metertest
