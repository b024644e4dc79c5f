// velk-clipeditorgallery: a clip editor of 1002 x 402 pixels in a window,
// showing a sound file whole, for the window tests to photograph.
//
//   velk-clipeditorgallery --title T --file F [--scene S]
//
// Scenes: plain (default); expanded (channel 1 expanded); range (vertical
// range -2 ... 2); region (host region from 2 s to 5 s: clip properties 7
// and 8); start (property 7 alone); end (property 8 alone); spectrogram;
// retouch (the spectrogram with the box 1 ... 1.5 s, 2 ... 4 kHz selected and
// the retouch tool on; prints "source SIDE POSITION FREQUENCY VISIBLE
// ENABLED" whenever the source or its button changes, and "undo NAMES"
// whenever the clip's undo list changes).
// Prints "content X Y" (the editor's offset in the window) and, once the
// first render is shown, "ready".

#include "document/SegmentFileSource.h"
#include "formats/MediaFileFormatManager.h"
#include "ui/tests/support/GalleryApplication.h"
#include "overlays/RetouchOverlay.h"
#include "waveeditor/ClipEditor.h"
#include "waveeditor/tests/gallery/ClipGallery.h"
#include "waveeditor/tests/support/ClipFileIO.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace
{
using namespace velk;

using uitest::say;

using clipgallery::openClip;

class ClipEditorGallery : public uitest::GalleryApplication, private juce::Timer
{
public:
    ClipEditorGallery() : GalleryApplication("velk-clipeditorgallery")
    {
        windowColour = clipgallery::windowColour;
        saysReadyItself = true;
    }

private:
    // No theme: the editor's own default colours (a theme may override them).
    bool wantsTheme(const uitest::GalleryArguments&) override { return false; }

    std::unique_ptr<juce::Component> createScene(const uitest::GalleryArguments& arguments) override
    {
        formats.registerDefaultFileFormats();
        auto clip = openClip(arguments.get("--file").toStdString(), formats);
        if (clip == nullptr)
        {
            setApplicationReturnValue(1);
            return nullptr;
        }
        const auto scene = arguments.get("--scene", "plain");
        const long long rate = static_cast<long long>(clip->getAudioFormat().sampleRate);
        if (scene == "region" || scene == "start")
            clip->setProperty(7, 2 * rate, false);
        if (scene == "region" || scene == "end")
            clip->setProperty(8, 5 * rate, false);

        auto shown = std::make_unique<ClipEditor>(nullptr);
        editor = shown.get();
        editor->setSize(1002, 402);
        editor->setContent(clip);
        editor->setViewTimeRange({0, clip->getLength()});
        if (scene == "expanded")
            editor->expandedChannel = 1;
        if (scene == "range")
            editor->setVerticalViewRange({-2.0f, 2.0f});
        if (scene == "spectrogram" || scene == "retouch")
            editor->setViewMode(ClipEditor::Spectrogram);
        if (scene == "retouch")
        {
            Selection box = Selection::fromTimeRange(rate, rate + rate / 2);
            box.hasFrequencyRange = true;
            box.frequencyRange = {2000.0f, 4000.0f};
            editor->setSelection(box);
            editor->setRetouchToolActive(true);
            watchRetouch = true;
        }
        editor->updateVisualization();
        return shown;
    }

    void announce(juce::Component& scene) override
    {
        uitest::tellOffset(scene);
        startTimer(20);
    }

    void stop() override { stopTimer(); }
    void release() override { say("closed"); }

    void timerCallback() override
    {
        if (!ready && editor->getNumImagesDelivered() > 0)
        {
            ready = true;
            if (!watchRetouch)
                stopTimer();
            editor->repaint();
            juce::Timer::callAfterDelay(200, [] { say("ready"); });
        }
        if (watchRetouch)
            reportRetouch();
    }

    void reportRetouch()
    {
        const RetouchOverlay& overlay = *editor->getRetouchOverlay();
        auto& button = const_cast<RetouchOverlay&>(overlay).getButton();
        const juce::String source = "source " + juce::String(overlay.getSide()) + " "
                                    + juce::String(overlay.getSourcePosition()) + " "
                                    + juce::String(overlay.getSourceFrequency(), 1) + " "
                                    + juce::String(int(button.isVisible())) + " " + juce::String(int(button.isEnabled()));
        if (source != lastSource)
            say(lastSource = source);
        juce::StringArray names;
        for (const auto& n : editor->getClip()->getUndoNames())
            names.add(juce::String::fromUTF8(n.c_str()));
        const juce::String undo = "undo " + names.joinIntoString("|");
        if (undo != lastUndo)
            say(lastUndo = undo);
    }

    bool ready = false, watchRetouch = false;
    juce::String lastSource, lastUndo;

    files::MediaFileFormatManager formats;
    ClipEditor* editor = nullptr; // shown in the window
};
} // namespace

START_JUCE_APPLICATION(ClipEditorGallery)
