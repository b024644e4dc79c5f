#pragma once

// The thin bar at the bottom of a view that runs a background task: a status
// text, a progress bar and a cancel button. The owner writes the text and
// the progress (on the message thread) and listens for the cancel click.

#include "core/ListenerVector.h"
#include "ui/widgets/IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace velk
{
class ProgressStatusBar : public juce::Component, public juce::Button::Listener
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void cancelButtonClicked(ProgressStatusBar* bar) = 0;
    };

    ProgressStatusBar();
    ~ProgressStatusBar() override;

    void addListener(Listener* listener) { listeners.add(listener); }
    void removeListener(Listener* listener) { listeners.remove(listener); }

    void resized() override;
    void buttonClicked(juce::Button* button) override;

    // 0 ... 1; the progress bar polls it.
    double progress = 0.0;
    juce::Label statusTextLabel;
    juce::ProgressBar progressBar{progress};
    IconButton cancelButton{"cancelButton", ""};

private:
    ListenerVector<Listener> listeners;
};
} // namespace velk
