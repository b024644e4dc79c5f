#pragma once

// The content of an about box: the maker's logo, the program's name in large
// type, a version line, a copyright line and an OK button that closes it.

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace velk
{
class AboutDialog : public juce::Component, public juce::Button::Listener
{
public:
    // The version line reads "Version <number>" (translated); empty without one.
    explicit AboutDialog(const juce::String& versionNumber = {});
    ~AboutDialog() override;

    juce::Label& getTitleLabel() { return titleLabel; }

    void paint(juce::Graphics& g) override;
    void resized() override;
    void buttonClicked(juce::Button* button) override;

protected:
    juce::Label titleLabel;
    juce::Label versionLabel;
    juce::Label copyrightLabel;
    juce::TextButton okButton;
    std::unique_ptr<juce::Drawable> logo;
};
} // namespace velk
