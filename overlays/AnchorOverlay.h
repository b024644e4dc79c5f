#pragma once

// Draws the anchors of a document (labels, region markers, sampler loops,
// track splits, captions) over an editor and lets the user move, resize,
// rename and remove them with the mouse. The edits are named changes of the
// document's undo list when there is one.
//
// Message thread only; the anchor set is read and changed without a lock.

#include "core/Anchor.h"
#include "core/ChangeManager.h"
#include "core/PropertyRepresentations.h"
#include "multitrack/views/base/BaseViewRange.h"
#include "multitrack/views/base/OverlayHost.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <list>
#include <memory>
#include <string>

namespace velk
{
class BaseEditor;

class AnchorOverlay : public OverlayComponent, public BaseViewRange
{
public:
    // What the held anchor's press was on.
    enum DragMode : int
    {
        DragStart = 0,
        DragEnd = 1,
        DragLabel = 2
    };

    // Pixels within which an anchor line is hit and a drag snaps.
    static constexpr int hitTolerance = 5;
    // A label shows from this much room on.
    static constexpr int minimumLabelSpace = 25;
    // A drag this far above the overlay removes the anchor.
    static constexpr int removalDistance = 16;

    // The rename dialog: title, the anchor as property container, the parent
    // and the rows; 1 when accepted. The property dialog by default.
    using RenameDialog = std::function<int(const juce::String& title, PropertyContainer* anchor,
                                           juce::Component* parent,
                                           const std::list<std::shared_ptr<BasePropertyRepresentation>>& rows)>;

    // Nothing is owned; the undo list may be null (edits then apply
    // unrecorded). A host that is a BaseEditor has its selection follow a
    // dragged region that it covers.
    AnchorOverlay(juce::Component* host, AnchorSupport* anchors, ChangeManager* undo);
    ~AnchorOverlay() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    bool mouseDown(const juce::MouseEvent& e) override;
    bool mouseDrag(const juce::MouseEvent& e) override;
    bool mouseUp(const juce::MouseEvent& e) override;
    bool getMouseCursor(const juce::Point<int>& localPoint, juce::MouseCursor& cursor) override;
    // Near an anchor's start or end (any height), or on a label.
    bool hitTest(int x, int y) override;
    void timeRangeChanged(const TimeRange& previous, const TimeRange& current) override;

    // The anchor whose label is at the local point, or none.
    std::shared_ptr<Anchor> labelTextHitTest(int x, int y);
    // Removes the held anchor as the change "Removed anchor".
    void removeDraggedAnchor();

    const std::shared_ptr<Anchor>& getActiveAnchor() const noexcept { return activeAnchor; }
    int getDragMode() const noexcept { return dragMode; }

    // Line and fill colour of an anchor by its type (a caption's own colour).
    static juce::Colour getAnchorColour(const Anchor& anchor);
    // Types drawn and dragged as a range.
    static bool hasRange(AnchorType type);
    // The untranslated type name of undo texts; empty for unnamed types.
    static std::string getTypeName(AnchorType type);

    RenameDialog renameDialog;

private:
    struct Label
    {
        int x = 0;
        int available = 0;
    };
    // The anchors ordered by position (equal positions keep the set's order).
    std::vector<std::shared_ptr<Anchor>> sortedAnchors() const;
    // Where the label of sorted[i] starts and how much room it has.
    Label labelSpace(const std::vector<std::shared_ptr<Anchor>>& sorted, size_t i);
    long long rightEdgeTime() const;
    static bool isLocked(const Anchor& anchor) { return anchor.getFlag(); }

    BaseEditor* editor = nullptr;
    AnchorSupport* anchors = nullptr;
    ChangeManager* undo = nullptr;
    juce::Font regularFont;
    juce::Font boldFont;
    std::shared_ptr<Anchor> activeAnchor;
    int dragMode = DragStart;
    bool changeOpen = false;
    // Cleared by the destructor: a modal dialog returning into an overlay
    // that was deleted meanwhile touches nothing.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};
} // namespace velk
