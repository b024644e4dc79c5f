/*
 * Shows a list of step names in a temporary modal window and turns the mouse position into a
 * number of steps. Moving over the list sets a count, which drives both the highlighted rows and
 * the status line; releasing the button ends the modal state with that count, and run hands it
 * back to its caller. Escape or a click outside ends it with 0. showUndoRedoSelection then passes
 * a positive count to the change manager in a single undo or redo call.
 */
#include "ui/widgets/UndoRedoSelection.h"

#include "core/ChangeManager.h"
#include "ui/widgets/WidgetSupport.h"

#include <algorithm>
#include <cmath>

namespace velk
{
std::function<void(UndoRedoSelection&)> UndoRedoSelection::shownHook;

// As wide as the widest name plus 8 pixels on each side, and one 18-pixel row high per name plus 4
// above and below: 3 names give 3 * 18 + 8 = 62.
UndoRedoSelection::CommandListComponent::CommandListComponent(UndoRedoSelection* o, const juce::StringArray& n)
    : owner(o), names(n)
{
    float widest = 0.0f;
    for (const auto& name : names)
        widest = std::max(widest, font.getStringWidthFloat(name));
    setSize(int(std::ceil(widest)) + 16, rowHeight * names.size() + 8);
}

// The one place that changes the count after construction, so the status line and the highlighted
// rows cannot disagree.
void UndoRedoSelection::CommandListComponent::setHoveredCount(int count)
{
    hoveredCount = count;
    if (owner != nullptr)
        owner->showCount(count);
    repaint();
}

void UndoRedoSelection::CommandListComponent::mouseMove(const juce::MouseEvent& e)
{
    // Measured from the top edge, the 4-pixel inset of the rows included.
    setHoveredCount(std::min(names.size(), std::max(0, e.y) / rowHeight + 1));
}

void UndoRedoSelection::CommandListComponent::mouseExit(const juce::MouseEvent&)
{
    setHoveredCount(0);
}

void UndoRedoSelection::CommandListComponent::mouseUp(const juce::MouseEvent& e)
{
    // The value given here becomes the result of the modal loop in run. A release outside the
    // list, after a drag, leaves the picker open.
    if (owner != nullptr && getLocalBounds().contains(e.getPosition()) && owner->isCurrentlyModal())
        owner->exitModalState(hoveredCount);
}

void UndoRedoSelection::CommandListComponent::paint(juce::Graphics& g)
{
    auto& lf = getLookAndFeel();
    g.fillAll(lf.findColour(juce::PopupMenu::backgroundColourId));
    g.setFont(font);
    for (int i = 0; i < names.size(); ++i)
    {
        const int y = 4 + i * rowHeight;
        // A count of 2 highlights rows 0 and 1, the two steps a click would apply.
        if (i < hoveredCount)
        {
            g.setColour(lf.findColour(juce::PopupMenu::highlightedBackgroundColourId));
            g.fillRect(1, y, getWidth() - 2, rowHeight);
            g.setColour(lf.findColour(juce::PopupMenu::highlightedTextColourId));
        }
        else
            g.setColour(lf.findColour(juce::PopupMenu::textColourId));
        g.drawText(names[i], 8, y, getWidth() - 16, rowHeight, juce::Justification::centredLeft, true);
    }
}

UndoRedoSelection::UndoRedoSelection(Mode m, const juce::StringArray& names) : mode(m)
{
    commandList = std::make_unique<CommandListComponent>(this, names);
    viewport.setScrollBarsShown(true, false);
    // With false the viewport only shows the list; commandList keeps owning it.
    viewport.setViewedComponent(commandList.get(), false);
    auto& lf = getLookAndFeel();
    statusLabel.setColour(juce::Label::backgroundColourId, lf.findColour(juce::TextButton::buttonColourId));
    statusLabel.setColour(juce::Label::textColourId, lf.findColour(juce::TextButton::textColourOffId));
    addAndMakeVisible(viewport);
    addAndMakeVisible(statusLabel);
    setWantsKeyboardFocus(true);
    const int width = std::max(200, commandList->getWidth());
    commandList->setSize(width, commandList->getHeight());
    // Setting the size last runs resized with the children in place. The viewport gets 180 of the
    // 200 pixels, so 9 names (170 high) fit and 10 (188) scroll.
    setSize(width, 200);
}

UndoRedoSelection::~UndoRedoSelection()
{
    // commandList is declared after viewport and so destroyed before it; detaching first keeps the
    // viewport from referring to a deleted list.
    viewport.setViewedComponent(nullptr, false);
}

juce::StringArray UndoRedoSelection::namesOf(const ChangeManager& changeManager, Mode mode)
{
    juce::StringArray names;
    for (const auto& name : mode == Mode::redo ? changeManager.getRedoNames() : changeManager.getUndoNames())
        names.add(juce::String::fromUTF8(name.c_str()));
    return names;
}

void UndoRedoSelection::showCount(int count)
{
    juce::String text;
    if (count > 0)
        text = widgets::tr(mode == Mode::redo ? "Redo " : "Undo ") + juce::String(count) + widgets::tr(" actions");
    statusLabel.setText(text, juce::dontSendNotification);
}

void UndoRedoSelection::paint(juce::Graphics& g)
{
    g.fillAll(getLookAndFeel().findColour(juce::PopupMenu::backgroundColourId));
}

void UndoRedoSelection::resized()
{
    viewport.setBounds(0, 0, getWidth(), std::max(0, getHeight() - 20));
    statusLabel.setBounds(0, getHeight() - 20, getWidth(), 20);
}

void UndoRedoSelection::inputAttemptWhenModal()
{
    // A click outside the picker: nothing is applied.
    exitModalState(0);
}

bool UndoRedoSelection::keyPressed(const juce::KeyPress& key)
{
    if (key != juce::KeyPress::escapeKey)
        return false;
    if (isCurrentlyModal())
        exitModalState(0);
    return true;
}

int UndoRedoSelection::run(juce::Component* anchor, Mode mode, const juce::StringArray& names)
{
    // Can live on the stack because runModalLoop does not return until the modal state has ended.
    UndoRedoSelection picker(mode, names);
    picker.addToDesktop(juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowHasDropShadow);
    if (anchor != nullptr)
    {
        const auto area = anchor->getScreenBounds();
        picker.setTopLeftPosition(area.getX(), area.getBottom());
    }
    picker.setVisible(true);
    picker.enterModalState(true);
    picker.toFront(true);
    picker.grabKeyboardFocus();
    if (shownHook)
        shownHook(picker);
#if JUCE_MODAL_LOOPS_PERMITTED
    const int steps = picker.runModalLoop();
#else
    jassertfalse; // the picker needs a modal loop
    const int steps = 0;
#endif
    return std::max(0, steps);
}

void BaseDocumentView::showUndoRedoSelection(juce::Component* anchor, ChangeManager& changeManager, UndoRedoMode mode)
{
    // The modal loop runs other events: the view (and the document whose
    // history this is) may be closed before the picker returns.
    juce::Component::SafePointer<BaseDocumentView> self(this);
    const int steps = UndoRedoSelection::run(anchor, mode, UndoRedoSelection::namesOf(changeManager, mode));
    // self turns null when the view is deleted during the loop; changeManager is a plain reference
    // and must not be touched then.
    if (steps <= 0 || self == nullptr)
        return;
    if (mode == UndoRedoMode::redo)
        changeManager.redo(steps);
    else
        changeManager.undo(steps);
}
} // namespace velk
