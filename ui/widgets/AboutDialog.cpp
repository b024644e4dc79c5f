/*
 * Fills the labels, sets a start size of 440 by 240 and lays the box out in whole pixels. Setting
 * the size makes JUCE call resized, which places the children over the painted background and
 * logo. A click on OK hides the component that holds the box, not the box itself.
 */
#include "ui/widgets/AboutDialog.h"

#include "core/Localization.h"
#include "ui/themes/BaseTheme.h"
#include "ui/themes/BuiltInImages.h"

#include <algorithm>

namespace velk
{
namespace
{
juce::String tr(const char* text)
{
    return juce::String::fromUTF8(localization::translate(text).c_str());
}
} // namespace

AboutDialog::AboutDialog(const juce::String& versionNumber)
    : titleLabel("velkLabel"), versionLabel("versionLabel"), copyrightLabel("copyrightLabel"), okButton("okButton"),
      logo(images::create("Logo"))
{
    titleLabel.setFont(juce::Font(40.0f));
    if (versionNumber.isNotEmpty())
        versionLabel.setText(tr("Version") + " " + versionNumber, juce::dontSendNotification);
    copyrightLabel.setFont(juce::Font(14.0f));
    copyrightLabel.setText(juce::String::fromUTF8("\xc2\xa9 Velk Digital. All rights reserved."),
                           juce::dontSendNotification);
    okButton.setButtonText(tr("OK"));
    okButton.addListener(this);
    for (auto* child : std::initializer_list<juce::Component*>{&titleLabel, &versionLabel, &copyrightLabel, &okButton})
        addAndMakeVisible(child);
    setSize(440, 240);
}

AboutDialog::~AboutDialog()
{
    okButton.removeListener(this);
}

void AboutDialog::paint(juce::Graphics& g)
{
    if (auto* theme = BaseTheme::of(*this))
        theme->paintBackground(g, getWidth(), getHeight());
    // A logo smaller than 240 by 40 keeps its own size and is centred in that space; a larger one
    // is shrunk to fit.
    if (logo != nullptr)
        logo->drawWithin(g, {22.0f, 26.0f, 240.0f, 40.0f},
                         juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize, 1.0f);
}

void AboutDialog::resized()
{
    const int w = std::max(getWidth(), 32), h = std::max(getHeight(), 32);
    const int top = std::min(h - 32, 40);
    const int rest = h - 32 - top;
    const int left = std::min(w - 32, 46);
    const int labelX = left + 16, labelW = w - 32 - left;
    const int titleH = std::min(rest, 40);
    titleLabel.setBounds(labelX, top + 16, labelW, titleH);
    versionLabel.setBounds(labelX, top + 16 + titleH, labelW, std::min(rest - titleH, 24));
    const int b = std::min(rest, 24);
    const int y = h - b - 16;
    const int okW = std::min(w - 32, 94);
    okButton.setBounds(w - 16 - okW, y, okW, b);
    copyrightLabel.setBounds(16, y, okButton.getX() - 16, b);
}

void AboutDialog::buttonClicked(juce::Button* button)
{
    // Without a parent the click does nothing.
    if (button == &okButton)
        if (auto* parent = getParentComponent())
            parent->setVisible(false);
}
} // namespace velk
