// Overlays over the editor base: the order of presses, captures, moves and
// painting, local coordinates, cursors, layout, time ranges, and an overlay
// taken out (and deleted) during its own drag.
#include "support/GestureEditor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace velk;
using namespace velk::editortest;

// An overlay over a rectangle of the host that takes presses where its hit
// test says, answers mouseDown as told and logs in local coordinates.
class Probe : public OverlayComponent, public BaseViewRange
{
public:
    Probe(juce::Component* host, std::string n, std::vector<std::string>& sink, juce::Rectangle<int> area,
          juce::Colour c = juce::Colours::red)
        : OverlayComponent(host), name(std::move(n)), log(sink), localArea(area), colour(c)
    {
    }
    void paint(juce::Graphics& g) override
    {
        ++paints;
        g.fillAll(colour);
    }
    void resized() override
    {
        ++layouts;
        setViewBounds({0, 0, bounds.getWidth(), bounds.getHeight()});
    }
    bool mouseDown(const juce::MouseEvent& e) override
    {
        say("down", e);
        return takePress;
    }
    bool mouseUp(const juce::MouseEvent& e) override
    {
        say("up", e);
        return takeDrags;
    }
    bool mouseDrag(const juce::MouseEvent& e) override
    {
        say("drag", e);
        return takeDrags;
    }
    void mouseMove(const juce::MouseEvent& e) override { say("move", e); }
    bool mouseDoubleClick(const juce::MouseEvent& e) override
    {
        say("double", e);
        return true;
    }
    bool getMouseCursor(const juce::Point<int>& p, juce::MouseCursor& cursor) override
    {
        if (!localArea.contains(p))
            return false;
        cursor = juce::MouseCursor::PointingHandCursor;
        return true;
    }
    bool hitTest(int x, int y) override { return localArea.contains(x, y); }
    void timeRangeChanged(const TimeRange& previous, const TimeRange& current) override
    {
        log.push_back(name + " range " + std::to_string(previous.start) + "-" + std::to_string(previous.end) + " "
                      + std::to_string(current.start) + "-" + std::to_string(current.end));
    }

    void say(const char* what, const juce::MouseEvent& e)
    {
        log.push_back(name + " " + what + " " + std::to_string(e.x) + " " + std::to_string(e.y) + " down "
                      + std::to_string(e.getMouseDownX()) + " " + std::to_string(e.getMouseDownY()));
    }

    std::string name;
    std::vector<std::string>& log;
    juce::Rectangle<int> localArea;
    juce::Colour colour;
    bool takePress = true;
    bool takeDrags = true;
    int layouts = 0;
    int paints = 0;
};

class Overlays : public ::testing::Test
{
protected:
    Overlays() : editor(cliptest::makeClip(cliptest::testSignal(1, 100000), 48000.0))
    {
        editor.setBounds(0, 0, 400, 200);
        editor.setViewBounds({0, 0, 400, 200});
        editor.setViewTimeRange({0, 4000});
        editor.nextGesture = BaseEditor::SelectionGesture;
    }
    std::vector<std::string> log;
    GestureEditor editor;
};

TEST_F(Overlays, TheFirstOverlayHitTakesThePressAndKeepsTheCapture)
{
    Probe a(&editor, "a", log, {0, 0, 100, 100}), b(&editor, "b", log, {50, 50, 100, 100});
    editor.addOverlay(&a);
    editor.addOverlay(&b);
    // Both cover the host once it is laid out; then b is moved to a corner.
    EXPECT_EQ(a.getBounds(), juce::Rectangle<int>(0, 0, 400, 200));
    b.setParentHostBounds({20, 10, 200, 150});

    // Overlapping at (80, 70): a, added first, takes the press; the drag and
    // the release go to it, and the editor does nothing.
    gesture(editor, left(), {80, 70}, {{90, 72}});
    EXPECT_EQ(log, (std::vector<std::string>{"a down 80 70 down 80 70", "a drag 90 72 down 80 70",
                                             "a up 90 72 down 80 70"}));
    EXPECT_TRUE(editor.calls.empty());
    EXPECT_EQ(editor.getCapturedOverlay(), &a) << "the release keeps the capture";

    // a's hit test fails at (150, 150): b is asked, in its own coordinates.
    log.clear();
    gesture(editor, left(), {150, 150}, {});
    EXPECT_EQ(log, (std::vector<std::string>{"b down 130 140 down 130 140", "b up 130 140 down 130 140"}));

    // The right and bottom edges of b's bounds (220, 160) are outside it.
    log.clear();
    EXPECT_FALSE(editor.overlayMouseDown(eventAt(editor, 220, 100, left(), 220, 100)));
    EXPECT_FALSE(editor.overlayMouseDown(eventAt(editor, 100, 160, left(), 100, 160)));
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(editor.getCapturedOverlay(), nullptr) << "a press on empty space clears the capture";

    // A double click reaches the first overlay hit; moves reach every one.
    editor.mouseMove(eventAt(editor, 390, 190, {}, 390, 190));
    EXPECT_TRUE(editor.overlayMouseDoubleClick(eventAt(editor, 60, 60, left(), 60, 60)));
    EXPECT_EQ(log, (std::vector<std::string>{"a move 390 190 down 390 190", "b move 370 180 down 370 180",
                                             "a double 60 60 down 60 60"}));
    EXPECT_EQ(editor.getCapturedOverlay(), nullptr) << "a double click does not capture";
    editor.removeOverlay(&a);
    editor.removeOverlay(&b);
}

TEST_F(Overlays, AnOverlayThatDeclinesThePressLetsTheEditorGoOnButGetsTheDragsFirst)
{
    Probe a(&editor, "a", log, {0, 0, 400, 200});
    a.takePress = false;
    a.takeDrags = false;
    editor.addOverlay(&a);
    gesture(editor, left(), {100, 50}, {{120, 50}});
    EXPECT_EQ(log.size(), 3u);
    EXPECT_EQ(editor.calls, (std::vector<std::string>{"probe", "storeSelection", "beginSelection 100 50",
                                                      "updateSelection 120 50", "endSelection 120 50"}));
    EXPECT_EQ(editor.getCapturedOverlay(), &a);
    editor.removeOverlay(&a);
}

// The owner takes an overlay out of the host and deletes it while the mouse
// is held on it (the wave editor view replaces its anchor overlay when the
// clip changes); what follows of that press and the next press reach no
// freed overlay. Runs under AddressSanitizer too.
TEST_F(Overlays, RemovingTheCapturedOverlayClearsTheCapture)
{
    auto doomed = std::make_unique<Probe>(&editor, "doomed", log, juce::Rectangle<int>(0, 0, 400, 200));
    editor.addOverlay(doomed.get());
    editor.mouseDown(eventAt(editor, 100, 50, left(), 100, 50));
    editor.mouseDrag(eventAt(editor, 110, 50, left(), 100, 50));
    ASSERT_EQ(editor.getCapturedOverlay(), doomed.get());

    editor.removeOverlay(doomed.get());
    doomed.reset();
    EXPECT_EQ(editor.getCapturedOverlay(), nullptr);
    editor.mouseDrag(eventAt(editor, 130, 50, left(), 100, 50));
    editor.mouseUp(eventAt(editor, 130, 50, left(), 100, 50));
    gesture(editor, left(), {200, 50}, {{220, 50}});
    EXPECT_EQ(log.size(), 2u) << "only the press and the first drag reached the removed overlay";
    EXPECT_EQ(editor.count("endSelection"), 1);

    // Taken out twice, or never added: nothing happens.
    Probe other(&editor, "other", log, {0, 0, 10, 10});
    editor.removeOverlay(&other);
    editor.addOverlay(&other);
    editor.addOverlay(&other);
    editor.removeOverlay(&other);
    EXPECT_TRUE(editor.getOverlays().empty());
}

TEST_F(Overlays, PaintingIsInListOrderClippedAndTranslated)
{
    Probe a(&editor, "a", log, {}, juce::Colours::red), b(&editor, "b", log, {}, juce::Colours::blue);
    editor.addOverlay(&a);
    editor.addOverlay(&b);
    a.setParentHostBounds({10, 10, 100, 50});
    b.setParentHostBounds({60, 30, 100, 50});
    const juce::Image image = editor.createComponentSnapshot(editor.getLocalBounds());
    EXPECT_EQ(image.getPixelAt(20, 20), juce::Colours::red);
    EXPECT_EQ(image.getPixelAt(80, 40), juce::Colours::blue) << "the later overlay paints on top";
    EXPECT_EQ(image.getPixelAt(150, 70), juce::Colours::blue);
    EXPECT_EQ(image.getPixelAt(165, 70), juce::Colours::black) << "clipped to its bounds";
    EXPECT_EQ(image.getPixelAt(5, 5), juce::Colours::black);
    // A paint of an area only one of them meets asks only that one.
    a.paints = b.paints = 0;
    editor.createComponentSnapshot({120, 65, 20, 10});
    EXPECT_EQ(a.paints, 0);
    EXPECT_EQ(b.paints, 1);
    editor.removeOverlay(&a);
    editor.removeOverlay(&b);
}

TEST_F(Overlays, CursorsLayoutAndTimeRanges)
{
    Probe a(&editor, "a", log, {0, 0, 50, 50}), b(&editor, "b", log, {100, 100, 50, 50});
    editor.addOverlay(&a);
    editor.addOverlay(&b);
    juce::MouseCursor cursor;
    EXPECT_TRUE(editor.overlayMouseCursor({120, 120}, cursor));
    EXPECT_EQ(cursor, juce::MouseCursor(juce::MouseCursor::PointingHandCursor));
    EXPECT_FALSE(editor.overlayMouseCursor({300, 20}, cursor));

    const int before = a.layouts;
    editor.setSize(600, 300);
    EXPECT_EQ(a.layouts, before + 1);
    EXPECT_EQ(b.getBounds(), juce::Rectangle<int>(0, 0, 600, 300));
    EXPECT_EQ(b.getViewBounds(), juce::Rectangle<int>(0, 0, 600, 300));

    log.clear();
    editor.passTimeRangeToOverlays({100, 500});
    editor.passTimeRangeToOverlays({100, 500}); // unchanged: not announced again
    EXPECT_EQ(log, (std::vector<std::string>{"a range 0-0 100-500", "b range 0-0 100-500"}));
    EXPECT_EQ(a.toPixelPosition(300), 300);
    editor.removeOverlay(&a);
    editor.removeOverlay(&b);
}
} // namespace
