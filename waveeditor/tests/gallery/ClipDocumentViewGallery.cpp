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
#include "ui/tests/support/GalleryApplication.h"
#include "waveeditor/ClipDocumentView.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace
{
using namespace velk;

using uitest::say;

juce::String boundsText(const juce::Rectangle<int>& r)
{
    return juce::String(r.getX()) + " " + juce::String(r.getY()) + " " + juce::String(r.getWidth()) + " "
           + juce::String(r.getHeight());
}

class ClipDocumentViewGallery : public uitest::GalleryApplication, private juce::Timer
{
public:
    ClipDocumentViewGallery() : GalleryApplication("velk-clipdocumentviewgallery") { saysReadyItself = true; }

private:
    std::unique_ptr<juce::Component> createScene(const uitest::GalleryArguments& arguments) override
    {
        formatMode = arguments.get("--mode", "waveform") == "format";
        if (formatMode)
        {
            auto shown = std::make_unique<ClipDocumentView>("Recording 1", std::make_shared<audio::AudioClip>());
            view = shown.get();
            return shown;
        }
        auto clip = cliptest::makeClip(cliptest::testSignal(arguments.getInt("--channels", 2), 48000 * 4), 48000.0);
        auto shown = std::make_unique<ClipDocumentView>("take.wav", clip);
        view = shown.get();
        view->getEditor().setViewTimeRange({0, clip->getLength()});
        if (arguments.get("--mode") == "spectrogram")
            view->getEditor().setViewMode(ClipEditor::Spectrogram);
        view->setSize(1200, arguments.getInt("--height", 400));
        view->getEditor().updateVisualization();
        bounds = arguments.get("--bounds");
        return shown;
    }

    void announce(juce::Component&) override
    {
        if (!formatMode)
        {
            startTimer(20);
            return;
        }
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
    }

    void stop() override
    {
        stopTimer();
        BaseApplication::errorHook = nullptr;
    }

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

    juce::String bounds;
    ClipDocumentView* view = nullptr; // shown in the window
    bool formatMode = false;
};
} // namespace

START_JUCE_APPLICATION(ClipDocumentViewGallery)
