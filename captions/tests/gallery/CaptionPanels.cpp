// velk-captionpanels: a clip editor over 20 s of a 48 kHz clip with one
// label, the caption editor and the label list bound to it, rebound after
// every content change as the main window does; for the window tests that
// drive them with xdotool.
//
//   velk-captionpanels --title T [--model FILE]
//
// Printed, one line each: "ready"; "control NAME X Y W H" for the caption
// text field, the caption table and the label list (window coordinates);
// "captions N", "labels N" and "selection S E" whenever they change; "text T"
// with the newest caption's text.
//
// With --model the clip starts with captions 3 "kept" at 1-2 s and 1 "gone"
// at 8.5-9 s, and once shown transcribes 8-10 s with that model into
// captions, as the clip view's command does. Whenever the caption table's
// rows change it prints "rows N", then "row ID|TEXT|BEGIN|END" for each row
// as the table's cells read, and "transcribed" when the task has ended.

#include "GalleryApplication.h"

#include "captions/AnchorListEditor.h"
#include "captions/CaptionFiles.h"
#include "captions/CaptionsEditor.h"
#include "captions/speech/TranscribeTask.h"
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
    explicit Scene(const juce::String& modelFile)
        : model(modelFile), editor(nullptr), captions(nullptr),
          labels("Label List", "Label List", {AnchorType::Marker, AnchorType::TrackSplit})
    {
        clip = cliptest::makeClip(cliptest::testSignal(1, 48000 * 20), 48000.0);
        auto label = Anchor::create(AnchorType::Marker, 24000, 0);
        label->setName("Intro");
        clip->AnchorSupport::addAnchor(label);
        if (model.isNotEmpty())
        {
            clip->AnchorSupport::addAnchor(caption(48000, 96000, 3, "kept"));
            clip->AnchorSupport::addAnchor(caption(408000, 432000, 1, "gone"));
        }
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
        if (model.isNotEmpty() && task == nullptr)
            transcribe();
    }

private:
    static std::shared_ptr<Anchor> caption(long long from, long long to, int id, const std::string& text)
    {
        auto a = Anchor::create(AnchorType::Caption, from, to - from);
        a->setFlag(true);
        a->setProperty(Anchor::CaptionId, id, false);
        a->setProperty(Anchor::Text, text, false);
        return a;
    }

    void transcribe()
    {
        auto settings = std::make_shared<PropertyContainer>();
        settings->setProperty(17, model.toStdString(), false);
        settings->setProperty(18, 0, false);
        settings->setProperty(19, false, false);
        const auto range = Selection::fromTimeRange(8 * 48000, 10 * 48000);
        editor.setSelection(range);
        task = std::make_shared<editing::TranscribeTask>(clip, "en", range, editing::TranscribeOperation::createCaptions,
                                                         nullptr, settings);
        clip->startTask(task);
    }

    // The rows as the caption table shows them.
    juce::StringArray tableRows()
    {
        juce::StringArray rows;
        for (int row = 0; row < captions.getNumRows(); ++row)
        {
            juce::StringArray cells;
            for (const int column : {CaptionsEditor::idColumn, CaptionsEditor::textColumn, CaptionsEditor::beginColumn,
                                     CaptionsEditor::endColumn})
                cells.add(captions.getCellText(row, column));
            rows.add(cells.joinIntoString("|"));
        }
        return rows;
    }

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

        if (model.isEmpty())
            return;
        const auto rows = tableRows();
        if (rows != lastRows)
        {
            say("rows " + juce::String(rows.size()));
            for (const auto& row : rows)
                say("row " + row);
            lastRows = rows;
        }
        if (task != nullptr && !transcribed && clip->getRunningTasks().empty())
        {
            transcribed = true;
            say("transcribed");
        }
    }

    const juce::String model;
    std::shared_ptr<audio::AudioClip> clip;
    std::shared_ptr<editing::TranscribeTask> task;
    bool transcribed = false;
    juce::StringArray lastRows;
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
    std::unique_ptr<juce::Component> createScene(const uitest::GalleryArguments& arguments) override
    {
        return std::make_unique<Scene>(arguments.get("--model"));
    }
    void announce(juce::Component& scene) override { static_cast<Scene&>(scene).announce(); }
};
} // namespace

START_JUCE_APPLICATION(Application)
