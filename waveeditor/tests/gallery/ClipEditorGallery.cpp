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
#include "ui/tests/support/GuiTestSupport.h"
#include "overlays/RetouchOverlay.h"
#include "waveeditor/ClipEditor.h"
#include "waveeditor/tests/support/ClipFileIO.h"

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

std::shared_ptr<audio::AudioClip> openClip(const std::string& path, files::MediaFileFormatManager& formats)
{
    std::string error;
    auto clip = clipfileio::openClip(path, formats, error);
    if (clip == nullptr)
        say("cannot open " + juce::String(path) + ": " + juce::String(error));
    return clip;
}

class ClipEditorGallery : public juce::JUCEApplication, private juce::Timer
{
public:
    const juce::String getApplicationName() override { return "velk-clipeditorgallery"; }
    const juce::String getApplicationVersion() override { return "1"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise(const juce::String&) override
    {
        juce::String title = "velk-clipeditorgallery", file, scene = "plain";
        const auto args = getCommandLineParameterArray();
        for (int i = 0; i + 1 < args.size(); i += 2)
        {
            if (args[i] == "--title")
                title = args[i + 1];
            else if (args[i] == "--file")
                file = args[i + 1];
            else if (args[i] == "--scene")
                scene = args[i + 1];
        }
        // No theme: the editor's own default colours (a theme may override them).
        formats.registerDefaultFileFormats();

        auto clip = openClip(file.toStdString(), formats);
        if (clip == nullptr)
        {
            setApplicationReturnValue(1);
            quit();
            return;
        }
        const long long rate = static_cast<long long>(clip->getAudioFormat().sampleRate);
        if (scene == "region" || scene == "start")
            clip->setProperty(7, 2 * rate, false);
        if (scene == "region" || scene == "end")
            clip->setProperty(8, 5 * rate, false);

        editor = std::make_unique<ClipEditor>(nullptr);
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

        window = std::make_unique<uitest::TestWindow>(title, juce::Colour(0xFF16161C));
        window->setContentNonOwned(editor.get(), true);
        window->setVisible(true);
        const auto offset = editor->getScreenPosition() - window->getScreenPosition();
        say("content " + juce::String(offset.x) + " " + juce::String(offset.y));
        startTimer(20);
    }

    void shutdown() override
    {
        stopTimer();
        window.reset();
        editor.reset();
        say("closed");
    }

private:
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
    std::unique_ptr<ClipEditor> editor;
    std::unique_ptr<uitest::TestWindow> window;
};
} // namespace

START_JUCE_APPLICATION(ClipEditorGallery)
