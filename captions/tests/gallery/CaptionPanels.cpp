// velk-captionpanels: a clip editor over 20 s of a 48 kHz clip with one
// label, the caption editor and the label list bound to it, rebound after
// every content change as the main window does; for the window tests that
// drive them with xdotool.
//
//   velk-captionpanels --title T
//
// Printed, one line each: "ready"; "control NAME X Y W H" for the caption
// text field, the caption table and the label list (window coordinates);
// "captions N", "labels N" and "selection S E" whenever they change; "text T"
// with the newest caption's text.

#include "GalleryApplication.h"

#include "captions/AnchorListEditor.h"
#include "captions/CaptionFiles.h"
#include "captions/CaptionsEditor.h"
#include "document/tests/support/ClipTestSupport.h"
#include "waveeditor/ClipEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
using namespace velk;

using uitest::say;

class Scene : public juce::Component, private ClipEditor::Listener, private juce::Timer
{
public:
    Scene() : editor(nullptr), captions(nullptr), labels("Label List", "Label List", {AnchorType::Marker, AnchorType::TrackSplit})
    {
        clip = cliptest::makeClip(cliptest::testSignal(1, 48000 * 20), 48000.0);
        auto label = Anchor::create(AnchorType::Marker, 24000, 0);
        label->setName("Intro");
        clip->AnchorSupport::addAnchor(label);
        editor.setContent(clip);
        editor.addListener(this);
        addAndMakeVisible(editor);
        addAndMakeVisible(captions);
        addAndMakeVisible(labels);
        setSize(1240, 420);
        editor.setSelection(Selection::fromTimeRange(48000, 96000));
        bind();
        startTimer(50);
    }
    ~Scene() override
    {
        stopTimer();
        editor.removeListener(this);
        captions.attach(nullptr);
        labels.attach(nullptr);
    }
    void resized() override
    {
        editor.setBounds(0, 0, getWidth(), 200);
        captions.setBounds(0, 200, 930, 220);
        labels.setBounds(930, 200, getWidth() - 930, 220);
    }
    void paint(juce::Graphics& g) override { g.fillAll(juce::Colour(0xff2b2b2b)); }

    void announce()
    {
        uitest::tellBounds(*this, "control", "captiontext", captions.getCaptionTextEditor());
        uitest::tellBounds(*this, "control", "captiontable", captions.getTable());
        uitest::tellBounds(*this, "control", "labellist", labels.getTable());
    }

private:
    void bind()
    {
        captions.attach(&editor);
        labels.attach(&editor);
    }
    void contentChanged(ClipEditor*) override { bind(); }
    void timerCallback() override
    {
        const auto list = clip->getAnchorList({AnchorType::Caption});
        const int captionCount = int(list.size());
        const int labelCount = int(clip->getAnchorList({AnchorType::Marker}).size());
        const auto& s = editor.getSelection();
        const auto selection = juce::String(s.timeRange.start) + " " + juce::String(s.timeRange.end);
        if (captionCount != lastCaptions)
        {
            say("captions " + juce::String(captionCount));
            if (!list.empty())
                say("text " + captions::captionText(*list.back()));
        }
        if (labelCount != lastLabels)
            say("labels " + juce::String(labelCount));
        if (selection != lastSelection)
            say("selection " + selection);
        lastCaptions = captionCount;
        lastLabels = labelCount;
        lastSelection = selection;
    }

    std::shared_ptr<audio::AudioClip> clip;
    ClipEditor editor;
    CaptionsEditor captions;
    AnchorListEditor labels;
    int lastCaptions = -1, lastLabels = -1;
    juce::String lastSelection;
};

class Application : public uitest::GalleryApplication
{
public:
    Application() : GalleryApplication("velk-captionpanels") {}

protected:
    std::unique_ptr<juce::Component> createScene(const uitest::GalleryArguments&) override
    {
        return std::make_unique<Scene>();
    }
    void announce(juce::Component& scene) override { static_cast<Scene&>(scene).announce(); }
};
} // namespace

START_JUCE_APPLICATION(Application)
