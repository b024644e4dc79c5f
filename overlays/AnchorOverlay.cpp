/*
 * Paints anchors as lines, tinted ranges and labels, and turns mouse gestures on them into edits.
 * A press looks for a label first and then for a nearby start or end line; the anchor found is
 * held in activeAnchor, and dragMode tells the drag and the release what to do with it. Line drags
 * change the anchor live inside one undo change, opened by the press and committed by the release.
 * A label press leads to the rename dialog on release instead. Painting and label hit testing both
 * take label positions from sortedAnchors and labelSpace.
 */
#include "overlays/AnchorOverlay.h"

#include "core/Localization.h"
#include "multitrack/views/base/BaseEditor.h"
#include "ui/properties/PropertyEditor.h"
#include "ui/themes/BaseTheme.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace velk
{
namespace
{
// The translated text is UTF-8, so it goes through fromUTF8 to keep non-ASCII characters intact.
juce::String tr(const char* text)
{
    return juce::String::fromUTF8(localization::translate(text).c_str());
}
} // namespace

// Either cast may fail: editor then stays null and mouseDrag leaves the selection alone, or the
// 13.0f fonts stay in use because the look and feel is no BaseTheme. renameDialog is public, so a
// caller can replace the default set here.
AnchorOverlay::AnchorOverlay(juce::Component* host, AnchorSupport* anchorSet, ChangeManager* undoList)
    : OverlayComponent(host), anchors(anchorSet), undo(undoList), regularFont(13.0f), boldFont(13.0f)
{
    editor = dynamic_cast<BaseEditor*>(host);
    if (host != nullptr)
        if (auto* theme = dynamic_cast<BaseTheme*>(&host->getLookAndFeel()))
        {
            regularFont = theme->getInternationalFont(16.0f, 0);
            boldFont = theme->getInternationalFont(16.0f, 1);
        }
    renameDialog = [](const juce::String& title, PropertyContainer* anchor, juce::Component* parent,
                      const std::list<std::shared_ptr<BasePropertyRepresentation>>& rows) {
        return PropertyEditor::showModalDialog(title, anchor, parent, rows, nullptr);
    };
}

AnchorOverlay::~AnchorOverlay()
{
    *alive = false;
}

juce::Colour AnchorOverlay::getAnchorColour(const Anchor& anchor)
{
    switch (int(anchor.getType()))
    {
    case 0: return juce::Colour(0xffff00ff);
    case 1: return juce::Colour(0xff4682b4);
    case 2: return juce::Colour(0xffffa500);
    case 3: return juce::Colour(0xff2e8b57);
    case 4: return juce::Colour(0xff808080);
    case 5:
    {
        // The value is read as 0xAARRGGBB. Without the property the anchor gets opaque white, as
        // unlisted types do.
        return juce::Colour(anchor.getProperty<uint32_t>(Anchor::Color, 0xffffffffu));
    }
    default: return juce::Colours::white;
    }
}

bool AnchorOverlay::hasRange(AnchorType type)
{
    // Types 0 and 3 are single points in time. The answer decides whether paint fills a range,
    // whether labelSpace stops at the anchor's end and whether dragging the start adjusts the
    // length.
    const int t = int(type);
    return t == 1 || t == 2 || t == 4 || t == 5;
}

std::string AnchorOverlay::getTypeName(AnchorType type)
{
    switch (int(type))
    {
    case 0: return "Label";
    case 1: return "Region marker";
    case 2: return "Sampler loop";
    case 3: return "Track split";
    default: return {};
    }
}

void AnchorOverlay::resized()
{
    // The view starts at 0, 0 wherever the overlay sits, so pixel positions are local to the
    // overlay.
    setViewBounds({0, 0, bounds.getWidth(), bounds.getHeight()});
}

void AnchorOverlay::timeRangeChanged(const TimeRange&, const TimeRange&)
{
    repaintHost();
}

long long AnchorOverlay::rightEdgeTime() const
{
    // This time serves twice: it cuts off labels in labelSpace and is the upper limit of a drag.
    return toTimePosition(viewBounds.getRight());
}

std::vector<std::shared_ptr<Anchor>> AnchorOverlay::sortedAnchors() const
{
    // A null anchor set gives an empty list, so the loops over the result do not run.
    const AnchorList list = anchors != nullptr ? anchors->getAnchorList() : AnchorList();
    std::vector<std::shared_ptr<Anchor>> sorted(list.begin(), list.end());
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a->getPosition() < b->getPosition(); });
    return sorted;
}

// The list must be sorted, as only the next entry is looked at. For a region from 1000 to 5000
// with the view ending at 8000, the limit drops to 5000; a next anchor at 3000 cuts it to 3000,
// and available is the pixel distance from 1000 to there.
AnchorOverlay::Label AnchorOverlay::labelSpace(const std::vector<std::shared_ptr<Anchor>>& sorted, size_t i)
{
    const Anchor& anchor = *sorted[i];
    long long limit = rightEdgeTime();
    if (hasRange(anchor.getType()))
        limit = std::min(limit, anchor.getEnd());
    if (i + 1 < sorted.size())
    {
        const long long next = sorted[i + 1]->getPosition();
        // The strict comparison keeps an anchor at the same position from reducing the room to
        // zero.
        if (next > anchor.getPosition() && next < limit)
            limit = next;
    }
    Label label;
    label.x = toPixelPosition(anchor.getPosition());
    label.available = toPixelPosition(limit) - label.x;
    return label;
}

void AnchorOverlay::paint(juce::Graphics& g)
{
    const int x0 = viewBounds.getX(), y0 = viewBounds.getY(), w = viewBounds.getWidth(), h = viewBounds.getHeight();
    const auto sorted = sortedAnchors();
    for (size_t i = 0; i < sorted.size(); ++i)
    {
        const Anchor& anchor = *sorted[i];
        const juce::Colour colour = getAnchorColour(anchor);
        g.setColour(colour);
        const int x = toPixelPosition(anchor.getPosition());
        if (x >= x0 && x <= x0 + w)
            g.fillRect(x, y0, 1, h);
        if (hasRange(anchor.getType()))
        {
            const int x2 = toPixelPosition(anchor.getEnd());
            if (x2 >= x0 && x2 <= x0 + w)
                g.fillRect(x2, y0, 1, h);
            // Clamping keeps the fill's ends in view: with a view from 0 to 800, a range from -50
            // to 200 is filled from 0 to 200. The minimum of 1 keeps a range of zero length
            // visible.
            const int from = std::clamp(x, x0, x0 + w), to = std::clamp(x2, x0, x0 + w);
            // The cast selects the overload that takes alpha from 0 to 255; 0x33 is one fifth
            // opaque.
            g.setColour(colour.withAlpha(juce::uint8(0x33)));
            g.fillRect(from, y0, std::max(to - from, 1), h);
        }

        const Label label = labelSpace(sorted, i);
        if (label.available < minimumLabelSpace || x + bounds.getWidth() <= 0)
            continue;
        g.setColour(juce::Colours::white);
        int top = y0 + 2;
        if (int(anchor.getType()) == int(AnchorType::Caption))
        {
            g.setFont(boldFont.withHeight(18.0f));
            const std::string actor = anchor.getProperty(Anchor::Actor, "");
            g.drawText(juce::String::fromUTF8(actor.c_str()), juce::Rectangle<int>(x + 4, y0 + 2, label.available - 8, 16),
                       juce::Justification::centredLeft, true);
            // The actor line takes the first row, so the name below it starts 16 pixels lower than
            // for other types.
            top = y0 + 18;
        }
        const std::string text = anchor.getName();
        if (!text.empty())
        {
            g.setFont(regularFont);
            // The y argument is the baseline of the first line, hence the 12 pixels added to top.
            g.drawMultiLineText(juce::String::fromUTF8(text.c_str()), x + 4, top + 12, label.available - 8,
                                juce::Justification::left);
        }
    }
}

std::shared_ptr<Anchor> AnchorOverlay::labelTextHitTest(int x, int y)
{
    // Labels react only in a strip at the top: with a font height of 13 the accepted rows are 0 to
    // 16.
    if (y < 0 || y >= int(std::lround(regularFont.getHeight() + 4.0f)))
        return nullptr;
    if (viewRange.isEmpty())
        return nullptr;
    // There is no mouse event here to ask, so the Alt key is read from the current keyboard state.
    // Holding it makes locked anchors reachable.
    const bool unlocked = juce::ModifierKeys::getCurrentModifiers().isAltDown();
    const int x0 = viewBounds.getX(), w = viewBounds.getWidth();
    const auto sorted = sortedAnchors();
    for (size_t i = 0; i < sorted.size(); ++i)
    {
        const Anchor& anchor = *sorted[i];
        if (isLocked(anchor) && !unlocked)
            continue;
        const Label label = labelSpace(sorted, i);
        if (label.x < x0 || label.x > x0 + w || label.available <= 16)
            continue;
        // A name 40.2 pixels wide counts as 41, so with enough room a label at x 100 is hit from
        // 100 to 145. Where labels overlap, the earlier anchor wins.
        const float textWidth = regularFont.getStringWidthFloat(juce::String::fromUTF8(anchor.getName().c_str()));
        const int width = std::min(label.available, int(std::ceil(textWidth)));
        if (label.x <= x && x <= label.x + width + 4)
            return sorted[i];
    }
    return nullptr;
}

bool AnchorOverlay::hitTest(int x, int y)
{
    if (anchors == nullptr)
        return false;
    const bool unlocked = juce::ModifierKeys::getCurrentModifiers().isAltDown();
    // The comparison is strict: a line at pixel 100 is hit from 96 to 104.
    for (const long long p : anchors->getPositionList(unlocked))
        if (std::abs(x - toPixelPosition(p)) < hitTolerance)
            return true;
    return labelTextHitTest(x, y) != nullptr;
}

bool AnchorOverlay::getMouseCursor(const juce::Point<int>& p, juce::MouseCursor& cursor)
{
    if (!hitTest(p.x, p.y))
        return false;
    cursor = labelTextHitTest(p.x, p.y) != nullptr ? juce::MouseCursor::PointingHandCursor
                                                    : juce::MouseCursor::LeftRightResizeCursor;
    return true;
}

bool AnchorOverlay::mouseDown(const juce::MouseEvent& e)
{
    // Labels come first, so a press where a label and a line overlap means the label.
    activeAnchor = labelTextHitTest(e.x, e.y);
    changeOpen = false;
    if (activeAnchor != nullptr)
    {
        dragMode = DragLabel;
        return true;
    }
    if (anchors == nullptr)
        return false;
    const bool unlocked = e.mods.isAltDown();
    const bool empty = viewRange.isEmpty();
    for (const auto& anchor : anchors->getAnchorList())
    {
        if (isLocked(*anchor) && !unlocked)
            continue;
        // The start is tested before the end, so a range whose two lines coincide is grabbed by
        // its start.
        if (std::abs(toPixelPosition(anchor->getPosition()) - e.x) < hitTolerance)
            dragMode = DragStart;
        else if (!empty && std::abs(toPixelPosition(anchor->getEnd()) - e.x) < hitTolerance)
            dragMode = DragEnd;
        else
            continue;
        activeAnchor = anchor;
        break;
    }
    if (activeAnchor == nullptr)
        return false;
    if (undo != nullptr)
    {
        // Opening the change before the first edit makes the whole drag one undo step, however
        // many mouse moves it takes.
        undo->initChange(true, (tr("Moved ") + juce::String::fromUTF8(getTypeName(activeAnchor->getType()).c_str()))
                                   .toStdString());
        changeOpen = true;
    }
    return true;
}

bool AnchorOverlay::mouseDrag(const juce::MouseEvent& e)
{
    if (activeAnchor == nullptr)
        return true;
    // The inner max keeps the upper limit from falling below the lower one, for which std::clamp
    // is undefined.
    long long t = std::clamp(toTimePosition(e.x), 0LL, std::max(rightEdgeTime(), 0LL));

    // Snapping onto the nearest start or end of another anchor.
    bool found = false;
    long long candidate = 0;
    unsigned long long best = 0;
    for (const auto& other : anchors->getAnchorList())
    {
        // The dragged anchor's own edges would otherwise be the nearest candidates and hold it in
        // place.
        if (other == activeAnchor)
            continue;
        for (const long long p : {other->getPosition(), other->getEnd()})
        {
            // Subtracting as unsigned in the right order gives the exact distance even where a
            // signed difference could overflow.
            const unsigned long long d = p >= t ? (unsigned long long)p - (unsigned long long)t
                                                : (unsigned long long)t - (unsigned long long)p;
            if (!found || d < best)
            {
                found = true;
                best = d;
                candidate = p;
            }
        }
    }
    // The nearest candidate is chosen in time but accepted in pixels, so the snap feels the same
    // at any zoom.
    if (found && std::abs(toPixelPosition(t) - toPixelPosition(candidate)) < hitTolerance)
        t = candidate;

    if (e.y < -removalDistance)
    {
        // The pending move has to be dropped first, because removeDraggedAnchor opens and commits
        // a change of its own.
        if (undo != nullptr && changeOpen)
            undo->discardChange();
        changeOpen = false;
        removeDraggedAnchor();
        return true;
    }

    Anchor& anchor = *activeAnchor;
    bool selectionCovers = false;
    if (editor != nullptr)
    {
        // The match is checked before the anchor is edited; afterwards the old selection would no
        // longer equal its range.
        const Selection& s = editor->getSelection();
        selectionCovers = s.hasTimeRange && s.timeRange.start == anchor.getPosition()
                          && s.timeRange.end == anchor.getPosition() + anchor.getLength();
    }
    if (dragMode == DragEnd)
        anchor.setLength(std::max(0LL, t - anchor.getPosition()));
    else if (dragMode == DragStart)
    {
        if (hasRange(anchor.getType()))
        {
            const long long end = anchor.getEnd();
            // The end stays fixed. Dragging the start of 1000 to 5000 to 2000 leaves a length of
            // 3000, and dragging it to 6000 stops at 5000 with length 0.
            t = std::min(t, end);
            anchor.setLength(end - t);
        }
        anchor.setPosition(t);
    }
    if (dragMode != DragLabel)
        repaintHost();
    if (selectionCovers)
    {
        Selection s = editor->getSelection();
        s.hasTimeRange = true;
        s.timeRange = {anchor.getPosition(), anchor.getPosition() + anchor.getLength()};
        editor->setSelection(s);
    }
    return true;
}

bool AnchorOverlay::mouseUp(const juce::MouseEvent&)
{
    // The local copy keeps the anchor alive while the dialog runs, since the member is reset at
    // once.
    const std::shared_ptr<Anchor> anchor = activeAnchor;
    activeAnchor.reset();
    if (anchor == nullptr)
        return true;
    if (dragMode == DragLabel)
    {
        ChangeManager* undoList = undo;
        if (undoList != nullptr)
            undoList->initChange(
                true, (tr("Renamed ") + juce::String::fromUTF8(getTypeName(anchor->getType()).c_str())).toStdString());
        // The text row edits a string, so a missing or differently typed value becomes an empty
        // string first. This falls inside the open change and is rolled back with it on cancel.
        if (!anchor->getVariant(Anchor::Text).isType<std::string>())
            anchor->setName(std::string());
        const std::list<std::shared_ptr<BasePropertyRepresentation>> rows{
            std::make_shared<TextEditorRepresentation>(int(Anchor::Text), localization::translate("Anchor text"),
                                                       std::list<std::string>())};
        // The weak pointer and the local undoList are what can still be used if the overlay is
        // deleted during the dialog; members may be read again only after the check below.
        const std::weak_ptr<bool> living = alive;
        const int result = renameDialog ? renameDialog(tr("Edit Anchor Properties"), anchor.get(), hostComponent, rows)
                                        : 0;
        // The overlay (and with it its document) may be gone after the dialog.
        if (living.expired() || !*living.lock())
            return true;
        if (undoList != nullptr)
        {
            if (result == 1)
                undoList->commitChange();
            else
                undoList->rollbackChange(false, std::string());
        }
        repaintHost();
    }
    else if (undo != nullptr && changeOpen)
        undo->commitChange();
    changeOpen = false;
    return true;
}

void AnchorOverlay::removeDraggedAnchor()
{
    if (undo != nullptr)
        undo->initChange(true, localization::translate("Removed anchor"));
    if (activeAnchor != nullptr && anchors != nullptr)
        anchors->removeAnchor(activeAnchor);
    if (undo != nullptr)
        undo->commitChange();
    // With no anchor held, further drags and the release of this gesture do nothing.
    activeAnchor.reset();
    repaintHost();
}
} // namespace velk
