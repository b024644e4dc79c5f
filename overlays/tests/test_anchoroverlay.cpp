// The anchor overlay over a small editor and a real clip document: type
// colours, label space, hit tests, moving with snapping, removal by
// dragging away, a selected region followed by the selection, renaming,
// locked captions and the editor's share of the presses.
#include "multitrack/views/base/tests/support/GestureEditor.h"
#include "overlays/AnchorOverlay.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace velk;
using namespace velk::editortest;

// The 1000 pixel wide editor shows samples 0 to 10000, so an anchor at 1000 has its line at x 100.
// The clip is handed to the overlay twice, as the set of anchors and as the undo list; the last
// test passes null for the second.
class Anchors : public ::testing::Test
{
protected:
    Anchors() : editor(cliptest::makeClip(cliptest::testSignal(1, 100000), 48000.0))
    {
        editor.setBounds(0, 0, 1000, 200);
        editor.setViewBounds({0, 0, 1000, 200});
        editor.setViewTimeRange({0, 10000}); // 10 samples a pixel
        overlay = std::make_unique<AnchorOverlay>(&editor, editor.clip.get(), editor.clip.get());
        editor.addOverlay(overlay.get());
        // The view range was set before the overlay existed, so it is passed on here; an overlay
        // with an empty range puts every position at the left edge.
        editor.passTimeRangeToOverlays(editor.getViewRange());
        // A press that the overlay declines becomes a selection gesture, which the tests find
        // among the editor's recorded calls.
        editor.nextGesture = BaseEditor::SelectionGesture;
        juce::ModifierKeys::currentModifiers = {};
    }
    ~Anchors() override
    {
        // The rename dialog test deletes the overlay itself, hence the null check. Otherwise it is
        // detached here, because overlay is declared after editor and so destroyed before it, and
        // the editor must not keep a pointer to it.
        if (overlay != nullptr)
            editor.removeOverlay(overlay.get());
        // JUCE keeps these modifiers in a static, so an Option key set by one test would otherwise
        // reach the next.
        juce::ModifierKeys::currentModifiers = {};
    }
    std::shared_ptr<Anchor> add(AnchorType type, long long position, long long length = 0,
                                const std::string& text = {})
    {
        auto anchor = Anchor::create(type, position, length);
        if (!text.empty())
            anchor->setName(text);
        // Tests compare the whole undo list after calling add(), so an anchor added this way must
        // leave no undo step.
        editor.clip->AnchorSupport::addAnchor(anchor);
        return anchor;
    }
    juce::Image snapshot() { return editor.createComponentSnapshot(editor.getLocalBounds()); }
    // Overlay and editor share coordinates here (the overlay covers the editor).
    void press(int x, int y, juce::ModifierKeys mods = left()) { editor.mouseDown(eventAt(editor, x, y, mods, x, y)); }
    void drag(int x, int y) { editor.mouseDrag(eventAt(editor, x, y, left(), x, y)); }
    void release(int x, int y) { editor.mouseUp(eventAt(editor, x, y, left(), x, y)); }
    std::list<std::string> undoNames() const { return editor.clip->getUndoNames(); }

    GestureEditor editor;
    std::unique_ptr<AnchorOverlay> overlay;
};

// Compares red, green and blue one by one and ignores alpha; the tolerance of 2 absorbs rounding
// in blended colours.
bool near(juce::Colour a, juce::Colour b, int tolerance = 2)
{
    return std::abs(a.getRed() - b.getRed()) <= tolerance && std::abs(a.getGreen() - b.getGreen()) <= tolerance
           && std::abs(a.getBlue() - b.getBlue()) <= tolerance;
}

TEST_F(Anchors, LinesAndRangesAreDrawnInTheirTypeColours)
{
    add(AnchorType::Marker, 1000);
    add(AnchorType::Region, 2000, 1000);
    add(AnchorType::SamplerLoop, 4000, 1000);
    add(AnchorType::TrackSplit, 6000);
    add(AnchorType(4), 7000, 500);
    auto caption = add(AnchorType::Caption, 8500, 500);
    // A caption's own Color wins over the default, which is white, as the test of locked captions
    // checks.
    caption->setProperty(Anchor::Color, uint32_t(0xff00c000), false);
    const juce::Image image = snapshot();
    struct Case
    {
        int lineX;
        juce::Colour colour;
        int fillX; // -1: a point anchor
        int endX;
    };
    const juce::Colour black = juce::Colours::black;
    // Each x is a sample position divided by 10: the region from 2000 to 3000 has its lines at 200
    // and 300, and its fill is sampled between them at 250.
    for (const Case& c : {Case{100, juce::Colour(0xffff00ff), -1, -1}, Case{200, juce::Colour(0xff4682b4), 250, 300},
                          Case{400, juce::Colour(0xffffa500), 450, 500}, Case{600, juce::Colour(0xff2e8b57), -1, -1},
                          Case{700, juce::Colour(0xff808080), 720, 750}, Case{850, juce::Colour(0xff00c000), 870, 900}})
    {
        // Low in the lane, below any label text; both ends of a range.
        EXPECT_TRUE(near(image.getPixelAt(c.lineX, 150), c.colour)) << c.lineX;
        EXPECT_TRUE(near(image.getPixelAt(c.lineX - 2, 150), black)) << "one pixel wide at " << c.lineX;
        if (c.fillX >= 0)
        {
            // Alpha 0x33 is 51 of 255, one fifth, so the region's colour (70, 130, 180) over black
            // gives about (14, 26, 36).
            EXPECT_TRUE(near(image.getPixelAt(c.fillX, 150), black.overlaidWith(c.colour.withAlpha(juce::uint8(0x33)))))
                << c.fillX;
            EXPECT_TRUE(near(image.getPixelAt(c.endX, 150), c.colour)) << "end line " << c.endX;
        }
    }
}

TEST_F(Anchors, ARegionsLabelShowsFromALabelSpaceOf25Pixels)
{
    // At this scale a region's length in samples is also its label space in pixels, so setLength()
    // sets the width under test directly.
    editor.setViewTimeRange({0, 1000}); // one sample a pixel
    editor.passTimeRangeToOverlays(editor.getViewRange());
    // Counts bright pixels with little colour in the label rows. Starting at x + 2 and stopping
    // before x + width leaves out both end lines, and the saturation limit rejects the tinted
    // fill.
    const auto whiteIn = [&](int x, int width) {
        const juce::Image image = snapshot();
        int n = 0;
        for (int y = 2; y < 22; ++y)
            for (int k = x + 2; k < x + width; ++k)
                n += image.getPixelAt(k, y).getBrightness() > 0.9f && image.getPixelAt(k, y).getSaturation() < 0.1f;
        return n;
    };
    auto region = add(AnchorType::Region, 100, 24, "MM");
    EXPECT_EQ(whiteIn(100, 24), 0) << "24 pixels: no label";
    region->setLength(25);
    EXPECT_GT(whiteIn(100, 25), 5) << "25 pixels: the label shows";
    // The label hit test accepts labels from 17 pixels on, in the top 20 rows.
    region->setLength(17);
    EXPECT_EQ(overlay->labelTextHitTest(103, 10), region);
    EXPECT_EQ(overlay->labelTextHitTest(103, 20), nullptr);
    region->setLength(16);
    EXPECT_EQ(overlay->labelTextHitTest(103, 10), nullptr);
    // A label is limited by the next anchor too.
    region->setLength(100);
    // The region is still 100 long, but the marker leaves only 10 pixels before the next anchor,
    // below the 17 that the hit test needs.
    add(AnchorType::Marker, 110);
    EXPECT_EQ(overlay->labelTextHitTest(103, 10), nullptr);
}

TEST_F(Anchors, DraggingALabelWithinFivePixelsOfAnotherAnchorSnapsOntoIt)
{
    auto moved = add(AnchorType::Marker, 1000);
    add(AnchorType::Region, 3000, 2000);
    juce::MouseCursor cursor;
    EXPECT_TRUE(overlay->getMouseCursor({103, 100}, cursor));
    EXPECT_EQ(cursor, juce::MouseCursor(juce::MouseCursor::LeftRightResizeCursor));
    EXPECT_FALSE(overlay->getMouseCursor({110, 100}, cursor));

    // The press lands 3 pixels right of the line, yet the drags below expect the anchor exactly
    // under the pointer, so the grab offset is not kept.
    press(103, 100);
    EXPECT_EQ(overlay->getActiveAnchor(), moved);
    EXPECT_TRUE(editor.calls.empty()) << "the editor does not see the press";
    struct Step
    {
        int x;
        long long position;
    };
    // The region's edges lie at x 300 and 500. A pointer 3 or 4 pixels away snaps to the edge,
    // while exactly 5 pixels away, at 295, it does not and gives 2950. A pointer left of the view
    // stops at 0.
    for (const Step s : {Step{297, 3000}, Step{295, 2950}, Step{303, 3000}, Step{496, 5000}, Step{504, 5000},
                         Step{506, 5060}, Step{-40, 0}})
    {
        drag(s.x, 100);
        EXPECT_EQ(moved->getPosition(), s.position) << s.x;
    }
    // Option unlocks, it does not disable snapping.
    editor.mouseDrag(eventAt(editor, 298, 100, left(juce::ModifierKeys::altModifier), 298, 100));
    EXPECT_EQ(moved->getPosition(), 3000);
    release(298, 100);
    EXPECT_EQ(overlay->getActiveAnchor(), nullptr);
    EXPECT_EQ(undoNames(), (std::list<std::string>{"Moved Label"}));
    EXPECT_TRUE(editor.calls.empty());

    editor.clip->undo(1);
    // The anchor is read back from the clip, so the check does not rely on undo keeping the object
    // that moved points to.
    const auto list = editor.clip->getAnchorList();
    EXPECT_EQ(list.front()->getPosition(), 1000) << "one undo step restores the start";
}

TEST_F(Anchors, DraggingMoreThan16PixelsAboveTheOverlayRemovesTheAnchor)
{
    add(AnchorType::Marker, 1000);
    add(AnchorType::Marker, 6000);
    press(100, 100);
    // This drag also moves the anchor to 2000, which is the position the undo at the end brings
    // back.
    drag(200, -16);
    EXPECT_EQ(editor.clip->getNumOfAnchors(), 2u) << "16 pixels above: still there";
    drag(200, -17);
    EXPECT_EQ(editor.clip->getNumOfAnchors(), 1u);
    EXPECT_EQ(overlay->getActiveAnchor(), nullptr);
    drag(300, 100); // the rest of the gesture does nothing
    release(300, 100);
    EXPECT_EQ(editor.clip->getAnchorList().front()->getPosition(), 6000);
    EXPECT_EQ(undoNames(), (std::list<std::string>{"Removed anchor"})) << "the move leaves no step of its own";
    // The press and the removal happen in one gesture; a depth of 0 shows that no change is left
    // open after the anchor vanished halfway through.
    EXPECT_EQ(editor.clip->getChangeDepth(), 0);

    // The undo brings it back where it was dragged to.
    editor.clip->undo(1);
    ASSERT_EQ(editor.clip->getNumOfAnchors(), 2u);
    EXPECT_EQ(editor.clip->getAnchorList().front()->getPosition(), 2000);
}

TEST_F(Anchors, ASelectedRegionIsFollowedByTheSelectionWhileItsEdgesMove)
{
    auto region = add(AnchorType::Region, 2000, 2000);
    // The selection covers exactly the region's range, which is what makes it follow the edge.
    Selection selected = Selection::fromTimeRange(2000, 4000);
    // A value unrelated to time, to show that only the time range is replaced when the selection
    // follows.
    selected.setHarmonics(3);
    editor.setSelection(selected);
    press(200, 100); // its start
    EXPECT_EQ(overlay->getDragMode(), AnchorOverlay::DragStart);
    drag(250, 100);
    EXPECT_EQ(region->getPosition(), 2500);
    // Moving the start keeps the end at 4000, so the length shrinks to 4000 - 2500 = 1500.
    EXPECT_EQ(region->getLength(), 1500);
    EXPECT_EQ(editor.getSelection().timeRange, types::Range<long long>(2500, 4000));
    EXPECT_EQ(editor.getSelection().getHarmonics(), 3) << "the rest of the selection stays";
    // x 700 would be sample 7000, but the start may not pass the end at 4000, so the length
    // becomes 0 rather than negative.
    drag(700, 100); // beyond the end: stops there
    EXPECT_EQ(region->getPosition(), 4000);
    EXPECT_EQ(region->getLength(), 0);
    release(700, 100);

    press(400, 100); // a press at a start and an end takes the start
    EXPECT_EQ(overlay->getDragMode(), AnchorOverlay::DragStart);
    release(400, 100);
    // Separates the two edges again: the start stays at x 400 and the end moves to x 500, where
    // the next press finds only the end.
    region->setLength(1000);
    press(500, 100);
    EXPECT_EQ(overlay->getDragMode(), AnchorOverlay::DragEnd);
    drag(300, 100); // the end before the start: length 0
    EXPECT_EQ(region->getLength(), 0);
    EXPECT_EQ(region->getPosition(), 4000);
    release(300, 100);
    EXPECT_EQ(undoNames().size(), 3u);
    EXPECT_EQ(undoNames().front(), "Moved Region marker");
}

TEST_F(Anchors, PressingOnALabelRenamesItOnRelease)
{
    auto label = add(AnchorType::Marker, 1000, 0, "Intro");
    int shown = 0;
    int answer = 1;
    std::string typed = "Verse";
    // Takes the place of the modal dialog: it checks what the overlay hands over, writes the text
    // itself and returns answer, 1 to accept or 2 to cancel. As the text is already written when 2
    // is returned, the overlay has to take it back.
    overlay->renameDialog = [&](const juce::String& title, PropertyContainer* anchor, juce::Component* parent,
                                const std::list<std::shared_ptr<BasePropertyRepresentation>>& rows) {
        ++shown;
        EXPECT_EQ(title, "Edit Anchor Properties");
        EXPECT_EQ(anchor, label.get());
        EXPECT_EQ(parent, &editor);
        EXPECT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows.front()->getPropertyId(), int(Anchor::Text));
        anchor->setProperty(Anchor::Text, typed, true);
        return answer;
    };
    // Within 5 pixels of the line, but on the label: no move.
    press(102, 8);
    EXPECT_EQ(overlay->getDragMode(), AnchorOverlay::DragLabel);
    drag(160, 8);
    EXPECT_EQ(label->getPosition(), 1000);
    EXPECT_EQ(shown, 0);
    // The dialog opens on release and not on the press, even though the pointer has moved 58
    // pixels since.
    release(160, 8);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(label->getName(), "Verse");
    EXPECT_EQ(undoNames(), (std::list<std::string>{"Renamed Label"}));

    // Cancelled: the document is as it was before the press.
    answer = 2;
    typed = "Chorus";
    press(102, 8);
    release(102, 8);
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(editor.clip->getAnchorList().front()->getName(), "Verse");
    // The one step left is the accepted rename; the cancelled one adds none.
    EXPECT_EQ(undoNames().size(), 1u);
    EXPECT_EQ(editor.clip->getChangeDepth(), 0);
}

// The owner may delete the overlay while the modal rename dialog runs (the
// message loop goes on meanwhile); the return touches nothing of it. Runs
// under AddressSanitizer too.
TEST_F(Anchors, AnOverlayDeletedDuringTheRenameDialogIsNotTouched)
{
    add(AnchorType::Marker, 1000, 0, "Intro");
    overlay->renameDialog = [&](const juce::String&, PropertyContainer*, juce::Component*,
                                const std::list<std::shared_ptr<BasePropertyRepresentation>>&) {
        // Detached before it is deleted, so the editor holds no pointer to a dead overlay when the
        // release returns to it.
        editor.removeOverlay(overlay.get());
        // This also destroys renameDialog, the overlay's member holding this lambda, so nothing
        // after it may use a capture; only a constant is returned.
        overlay.reset();
        return 1;
    };
    press(102, 8);
    release(102, 8);
    EXPECT_EQ(overlay, nullptr);
    EXPECT_EQ(editor.getCapturedOverlay(), nullptr);
    // x 500 is far from the marker's line at 100, and the whole gesture must reach the editor now
    // that no overlay captures it.
    gesture(editor, left(), {500, 100}, {{560, 100}});
    EXPECT_EQ(editor.count("endSelection"), 1) << "the editor goes on by itself";
}

TEST_F(Anchors, LockedCaptionsAreDrawnButTakeNoPressWithoutOption)
{
    auto caption = add(AnchorType::Caption, 3000, 1000, "Hello");
    // add() never sets the flag, so a new caption starts out locked.
    ASSERT_TRUE(caption->getFlag());
    EXPECT_FALSE(overlay->hitTest(300, 100));
    press(300, 100);
    EXPECT_EQ(overlay->getActiveAnchor(), nullptr);
    EXPECT_EQ(editor.count("beginSelection"), 1) << "the editor handles the press";
    release(300, 100);

    // hitTest() receives no mouse event, so the Option key has to be set in JUCE's static state;
    // the press below carries it in its event as well.
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys(juce::ModifierKeys::altModifier);
    EXPECT_TRUE(overlay->hitTest(300, 100));
    press(300, 100, left(juce::ModifierKeys::altModifier));
    EXPECT_EQ(overlay->getActiveAnchor(), caption);
    release(300, 100);
    EXPECT_TRUE(near(snapshot().getPixelAt(300, 150), juce::Colours::white)) << "a caption without colour is white";
}

// Drives the overlay directly on a plain component, without an editor to route events, so each
// return value shows whether the overlay took the event.
TEST(AnchorOverlayAlone, WithoutAnUndoListEditsApplyUnrecordedAndAnEmptyViewMapsToTheLeftEdge)
{
    juce::Component host;
    host.setSize(400, 100);
    AnchorSupport set;
    auto label = Anchor::create(AnchorType::Marker, 500);
    set.addAnchor(label);
    AnchorOverlay overlay(&host, &set, nullptr);
    overlay.setParentHostBounds({0, 0, 400, 100});
    EXPECT_EQ(overlay.toPixelPosition(500), 0) << "an empty range maps to the left edge";
    // With everything mapped to x 0, a point 2 pixels away still hits the label.
    EXPECT_TRUE(overlay.hitTest(2, 50));
    // 4000 samples over 400 pixels is again 10 samples a pixel, so the label at 500 lies at x 50
    // and a drag to x 100 gives 1000.
    overlay.setViewTimeRange({0, 4000});
    const auto now = juce::Time::getCurrentTime();
    const auto at = [&](float x, float y) {
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {x, y}, left(), 0.0f, 0.0f, 0.0f,
                                0.0f, 0.0f, &host, &host, now, {x, y}, now, 1, false);
    };
    EXPECT_TRUE(overlay.mouseDown(at(50, 50)));
    EXPECT_TRUE(overlay.mouseDrag(at(100, 50)));
    EXPECT_TRUE(overlay.mouseUp(at(100, 50)));
    EXPECT_EQ(label->getPosition(), 1000);
    EXPECT_FALSE(overlay.mouseDown(at(300, 50))) << "nothing there: the host goes on";
    EXPECT_TRUE(overlay.mouseDown(at(100, 50)));
    // 30 pixels above the overlay exceeds the limit of 16, so the drag itself removes the anchor,
    // before any release.
    EXPECT_TRUE(overlay.mouseDrag(at(100, -30)));
    EXPECT_EQ(set.getNumOfAnchors(), 0u);
}
} // namespace
