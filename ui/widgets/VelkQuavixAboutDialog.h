#pragma once

// The about box of the effects built on the partner's neural models: the
// standard about box with a clickable partner logo that opens the partner's
// web site in the default browser.

#include "ui/widgets/AboutDialog.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace velk
{
class VelkQuavixAboutDialog : public AboutDialog
{
public:
    static constexpr const char* partnerAddress = "https://quavix.example/";

    VelkQuavixAboutDialog();
    ~VelkQuavixAboutDialog() override;

    // Shows a box titled with the effect's name in a dialog window of its
    // own, centred on centreAround; returns that window (it owns the box).
    static juce::DialogWindow* launch(juce::Component* centreAround, const juce::String& title);

    juce::DrawableButton& getPartnerButton() { return *partnerButton; }
    const juce::Drawable* getHoverLogo() const { return hoverLogo.get(); }

    void buttonClicked(juce::Button* button) override;

private:
    std::unique_ptr<juce::DrawableButton> partnerButton;
    std::unique_ptr<juce::Drawable> partnerLogo;
    std::unique_ptr<juce::Drawable> hoverLogo;
};
} // namespace velk
