// velk-editorgallery: a small editor on the editor base with the anchor
// overlay over a 10 s clip, for the window tests to drive with real mouse
// input and photograph.
//
//   velk-editorgallery --title T
//
// The editor is 800 x 300 pixels and shows 0 ... 80000 (100 samples a pixel).
// Anchors: a label "Intro" at 20000, a region "Verse" 40000 ... 60000 and a
// label at 70000. Prints "content X Y" (the editor's offset in the window),
// "ready", then one line per event: "update X" for each selection update,
// "selection A B" at the end of a selection gesture, "view S E", "menu X Y"
// (screen position), "anchors P1 P2:L2 P3" after every release, and
// "closed".

#include "core/Anchor.h"
#include "multitrack/views/base/tests/support/GestureEditor.h"
#include "overlays/AnchorOverlay.h"
#include "ui/tests/support/GalleryApplication.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace
{
using namespace velk;

using uitest::say;

// An editor whose left drags select time.
class DemoEditor : public editortest::GestureEditor, private BaseEditor::Listener
{
public:
    explicit DemoEditor(std::shared_ptr<audio::AudioClip> c) : GestureEditor(std::move(c))
    {
        nextGesture = SelectionGesture;
        addListener(this);
    }
    ~DemoEditor() override { removeListener(this); }

    void onBeginSelection(const juce::Point<int>&, const juce::ModifierKeys&) override
    {
        setCursorPosition(pressTimePosition, false, true);
        setSelection(Selection::fromTimeRange(pressTimePosition, pressTimePosition));
    }
    void onUpdateSelection(const juce::Point<int>& p, const juce::ModifierKeys&) override
    {
        say("update " + juce::String(p.x));
        const long long t = std::clamp(toTimePosition(p.x), 0LL, contentLength);
        setSelection(Selection::fromTimeRange(std::min(t, pressTimePosition), std::max(t, pressTimePosition)));
    }
    void onEndSelection(const juce::Point<int>&, const juce::ModifierKeys&) override
    {
        say("selection " + juce::String(selection.timeRange.start) + " " + juce::String(selection.timeRange.end));
    }
    void showContextMenu(const juce::Point<int>& screen) override
    {
        say("menu " + juce::String(screen.x) + " " + juce::String(screen.y));
    }
    void mouseUp(const juce::MouseEvent& e) override
    {
        BaseEditor::mouseUp(e);
        juce::String line = "anchors";
        for (const auto& a : clip->getAnchorList())
            line << " " << juce::String(a->getPosition())
                 << (a->getLength() > 0 ? ":" + juce::String(a->getLength()) : juce::String());
        say(line);
    }
    void timeRangeChanged(const TimeRange& previous, const TimeRange& current) override
    {
        BaseEditor::timeRangeChanged(previous, current);
        passTimeRangeToOverlays(current);
        repaint();
    }
    void paint(juce::Graphics& g) override
    {
        g.fillAll(findColour(backgroundColourId));
        if (selection.hasTimeRange && !selection.timeRange.isEmpty())
        {
            const int a = toPixelPosition(selection.timeRange.start), b = toPixelPosition(selection.timeRange.end);
            g.setColour(findColour(rubberBandColourId));
            g.fillRect(a, 0, std::max(b - a, 1), getHeight());
        }
        if (isCursorVisible())
        {
            g.setColour(findColour(cursorColourId));
            g.fillRect(toPixelPosition(cursorPosition), 0, 1, getHeight());
        }
        paintOverlays(g);
    }

private:
    void viewChanged(BaseEditor* e) override
    {
        say("view " + juce::String(e->getViewRange().start) + " " + juce::String(e->getViewRange().end));
    }
};

// The demo editor over its clip, with the anchor overlay it owns.
class AnchorScene : public DemoEditor
{
public:
    explicit AnchorScene(const std::shared_ptr<audio::AudioClip>& c)
        : DemoEditor(c), overlay(this, c.get(), c.get())
    {
        setSize(800, 300);
        setViewBounds({0, 0, 800, 300});
        addOverlay(&overlay);
        setViewTimeRange({0, 80000});
        passTimeRangeToOverlays(getViewRange());
    }
    ~AnchorScene() override { removeOverlay(&overlay); }

private:
    AnchorOverlay overlay;
};

class EditorGallery : public uitest::GalleryApplication
{
public:
    EditorGallery() : GalleryApplication("velk-editorgallery") { windowColour = juce::Colours::black; }

private:
    std::unique_ptr<juce::Component> createScene(const uitest::GalleryArguments&) override
    {
        auto clip = cliptest::makeClip(cliptest::testSignal(1, 480000), 48000.0);
        auto intro = Anchor::create(AnchorType::Marker, 20000);
        intro->setName("Intro");
        auto verse = Anchor::create(AnchorType::Region, 40000, 20000);
        verse->setName("Verse");
        clip->AnchorSupport::addAnchor(intro);
        clip->AnchorSupport::addAnchor(verse);
        clip->AnchorSupport::addAnchor(Anchor::create(AnchorType::Marker, 70000));
        return std::make_unique<AnchorScene>(clip);
    }
    void announce(juce::Component& scene) override { uitest::tellOffset(scene); }
    void release() override { say("closed"); }
};
} // namespace

START_JUCE_APPLICATION(EditorGallery)
