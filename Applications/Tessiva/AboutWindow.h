#pragma once

// The about window: a header picture, the version, the copyright notice and
// the credits of the libraries the program is built on.

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace velk
{
// The copyright notice, one line.
juce::String copyrightNotice();
// The credits of the libraries this build links, one line each.
juce::StringArray libraryCredits();

class AboutApplication : public juce::Component, public juce::Button::Listener
{
public:
    AboutApplication();
    ~AboutApplication() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void buttonClicked(juce::Button* button) override;

    juce::TextButton& getOkButton() { return okButton; }
    juce::Label& getInfoLabel() { return infoLabel; }

    static constexpr int headerHeight = 180;

private:
    std::unique_ptr<juce::Drawable> header; // designed at 400 by 180
    std::unique_ptr<juce::Drawable> logo;   // designed at 1285 by 196
    juce::Label versionLabel;
    juce::TextButton okButton;
    juce::Label infoLabel;
    juce::Label copyrightLabel;
};

// Shows a new about window over the component; the window owns it.
void showAboutWindow(juce::Component* over);
} // namespace velk
