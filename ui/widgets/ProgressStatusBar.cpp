/*
 * Places the status text, progress bar and cancel button from the right edge inwards, and passes a
 * click on the button on to the bar's own listeners.
 */
#include "ui/widgets/ProgressStatusBar.h"

#include "core/Localization.h"
#include "ui/themes/BuiltInImages.h"

#include <algorithm>

namespace velk
{
ProgressStatusBar::ProgressStatusBar()
{
    statusTextLabel.setName("statusTextLabel");
    statusTextLabel.setText(juce::String(localization::translate("Ready")), juce::dontSendNotification);
    progressBar.setPercentageDisplay(true);
    cancelButton.setIcon(images::create("Stop"));
    cancelButton.addListener(this);
    addAndMakeVisible(statusTextLabel);
    addAndMakeVisible(progressBar);
    addAndMakeVisible(cancelButton);
    setSize(800, 32);
}

ProgressStatusBar::~ProgressStatusBar() = default;

void ProgressStatusBar::resized()
{
    const int w = getWidth();
    // The label ends at w - 256, where the progress bar begins: 8 to 544 at 800 pixels. The lower
    // limit of 0 keeps its width from turning negative in a narrow bar.
    statusTextLabel.setBounds(8, 0, std::max(0, w - 264), 24);
    progressBar.setBounds(w - 256, 4, 200, 16);
    cancelButton.setBounds(w - 44, 0, 32, 24);
}

void ProgressStatusBar::buttonClicked(juce::Button* button)
{
    if (button != &cancelButton)
        return;
    listeners.call([this](Listener& l) { l.cancelButtonClicked(this); });
}
} // namespace velk
