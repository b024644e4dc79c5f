#pragma once

// The Transfer plug-in's window: the maker's logo button, the editor's logo
// and a label with the instructions, later the outcome of the last transfer.

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace velk
{
class TransferViewComponent : public juce::Component, public juce::Button::Listener
{
public:
    static constexpr int defaultWidth = 480;
    static constexpr int defaultHeight = 176;
    static constexpr int headerHeight = 40;
    static constexpr uint32_t lostColour = 0xffffa500;

    static juce::String title();
    static juce::String instructions();
    static juce::String transferredText();
    static juce::String lostText();
    // The maker's web site, opened by the logo button.
    static const char* makerAddress();
    // What opens the address; the default browser unless a test stands in.
    static std::function<void(const juce::URL&)>& opener();

    TransferViewComponent();
    ~TransferViewComponent() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void buttonClicked(juce::Button* button) override;

    // A notice of the processor: transferred (white), lost (orange); any
    // other code changes nothing.
    void showNotice(uint32_t type);

    juce::DrawableButton& getLogoButton() { return *logoButton; }
    juce::Label& getLabel() { return *instructionLabel; }

private:
    std::unique_ptr<juce::DrawableButton> logoButton;
    std::unique_ptr<juce::Label> instructionLabel;
    std::unique_ptr<juce::Drawable> editorLogo;
};
} // namespace velk
