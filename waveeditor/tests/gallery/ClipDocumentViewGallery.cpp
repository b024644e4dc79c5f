// velk-clipdocumentviewgallery: a clip document view in a window, on a clip
// of test audio, for the window tests to measure and photograph.
//
//   velk-clipdocumentviewgallery --title T --channels N [--height H]
//                                [--mode waveform|spectrogram|format] [--bounds F]
//
// The format mode shows an empty view that asks for the audio format of its
// clip, printing "asking", then "format RATE CHANNELS", "cancelled" or
// "error TEXT".
//
// Writes the named children's bounds to F, prints one line per channel
// ("channel I button X Y W H on|off axis X Y W H shown|hidden"), one line
// "hidden NAME" per hidden named child of the view, and "ready" once the
// editor's first render is on screen.

#include "Applications/Tessiva/BaseApplication.h"
#include "document/tests/support/ClipTestSupport.h"
#include "ui/tests/support/GuiTestSupport.h"
#include "ui/themes/DarkTheme.h"
#include "waveeditor/ClipDocumentView.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>
#include <memory>

namespace
{
using namespace velk;

void say(const juce::String& line)
{
    std::cout << line << std::endl;
}

juce::String boundsText(const juce::Rectangle<int>& r)
{
    return juce::String(r.getX()) + " " + juce::String(r.getY()) + " " + juce::String(r.getWidth()) + " "
           + juce::String(r.getHeight());
}

class ClipDocumentViewGallery : public juce::JUCEApplication, private juce::Timer
{
public:
    const juce::String getApplicationName() override { return "velk-clipdocumentviewgallery"; }
    const juce::String getApplicationVersion() override { return "1"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise(const juce::String&) override
    {
        juce::String title = "velk-clipdocumentviewgallery", mode = "waveform", boundsFile;
        int channels = 2, height = 400;
        const auto args = getCommandLineParameterArray();
        for (int i = 0; i + 1 < args.size(); i += 2)
        {
            if (args[i] == "--title")
                title = args[i + 1];
            else if (args[i] == "--channels")
                channels = args[i + 1].getIntValue();
            else if (args[i] == "--height")
                height = args[i + 1].getIntValue();
            else if (args[i] == "--mode")
                mode = args[i + 1];
            else if (args[i] == "--bounds")
                boundsFile = args[i + 1];
        }
        theme = std::make_unique<DarkTheme>(localization::English);
        juce::LookAndFeel::setDefaultLookAndFeel(theme.get());
        if (mode == "format")
        {
            view = std::make_unique<ClipDocumentView>("Recording 1", std::make_shared<audio::AudioClip>());
            window = std::make_unique<uitest::TestWindow>(title);
            window->setContentNonOwned(view.get(), true);
            window->setVisible(true);
            BaseApplication::errorHook = [](const juce::String& text) { say("error " + text); };
            juce::MessageManager::callAsync([this] {
                say("asking");
                if (!view->ensureFormatDefined())
                    say("cancelled");
                else
                {
                    const auto format = view->getClip()->getAudioFormat();
                    say("format " + juce::String(format.sampleRate) + " " + juce::String(format.getNumOfChannels()));
                }
            });
            return;
        }
        auto clip = cliptest::makeClip(cliptest::testSignal(channels, 48000 * 4), 48000.0);
        view = std::make_unique<ClipDocumentView>("take.wav", clip);
        view->getEditor().setViewTimeRange({0, clip->getLength()});
        if (mode == "spectrogram")
            view->getEditor().setViewMode(ClipEditor::Spectrogram);
        view->setSize(1200, height);
        view->getEditor().updateVisualization();

        window = std::make_unique<uitest::TestWindow>(title);
        window->setContentNonOwned(view.get(), true);
        window->setVisible(true);
        bounds = boundsFile;
        startTimer(20);
    }

    void shutdown() override
    {
        stopTimer();
        BaseApplication::errorHook = nullptr;
        window.reset();
        view.reset();
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }

private:
    void timerCallback() override
    {
        if (view->getEditor().getNumImagesDelivered() == 0)
            return;
        stopTimer();
        if (bounds.isNotEmpty())
            uitest::dumpNamedBounds(*view, juce::File(bounds));
        const auto& buttons = view->getChannelButtons();
        const auto& axes = view->getChannelAxes();
        for (int i = 0; i < axes.size(); ++i)
        {
            juce::String line = "channel " + juce::String(i);
            if (auto* b = buttons[i])
                line << " button " << boundsText(b->getBounds()) << (b->getToggleState() ? " on" : " off");
            line << " axis " << boundsText(axes[i]->getBounds()) << (axes[i]->isVisible() ? " shown" : " hidden");
            say(line);
        }
        for (auto* child : view->getChildren())
            if (child->getName().isNotEmpty() && !child->isVisible())
                say("hidden " + child->getName());
        view->repaint();
        juce::Timer::callAfterDelay(300, [] { say("ready"); });
    }

    std::unique_ptr<DarkTheme> theme;
    juce::String bounds;
    std::unique_ptr<ClipDocumentView> view;
    std::unique_ptr<uitest::TestWindow> window;
};
} // namespace

START_JUCE_APPLICATION(ClipDocumentViewGallery)
