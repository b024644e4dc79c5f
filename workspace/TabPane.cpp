/*
 * Shows one of several components below a strip of tabs that can be chosen, closed or dragged out
 * into a floating window. The tab list holds both order and geometry: updateLayout measures the
 * titles and places the tabs, and painting and mouse handling read those rectangles. A drag is
 * prepared by mouseDown, gets its window in mouseDrag and is settled from mouseUp. Docking and
 * listener calls may delete the pane itself, so mouseUp checks a safe pointer after them.
 */
#include "workspace/TabPane.h"

#include "Applications/Tessiva/documentview/BaseDocumentView.h"
#include "ui/themes/BaseTheme.h"
#include "ui/themes/BuiltInImages.h"
#include "workspace/ComponentDock.h"
#include "workspace/FloatingDockWindow.h"

#include <cmath>

namespace velk
{

namespace
{
// Works on a copy because the replacement looks for black: the source must keep its black to be
// recoloured again in another colour.
std::unique_ptr<juce::Drawable> recoloured(const juce::Drawable* source, juce::Colour colour)
{
    if (source == nullptr)
        return nullptr;
    auto copy = source->createCopy();
    copy->replaceColour(juce::Colours::black, colour);
    return copy;
}

void drawInto(juce::Graphics& g, juce::Drawable* d, juce::Rectangle<float> area, juce::RectanglePlacement placement)
{
    if (d != nullptr && !area.isEmpty())
        d->drawWithin(g, area, placement, 1.0f);
}
} // namespace

std::unique_ptr<IconButton> makeStripButton(const char* icon, juce::Button::Listener* listener)
{
    auto button = std::make_unique<IconButton>("", "");
    button->setIcon(images::create(icon));
    button->setStyleFlags(IconButton::iconStyle | IconButton::noBackgroundStyle);
    button->setColour(juce::TextButton::textColourOffId, juce::Colours::white);
    button->setColour(juce::TextButton::textColourOnId, juce::Colours::white);
    // A click on the button then leaves the keyboard focus where it was.
    button->setWantsKeyboardFocus(false);
    button->addListener(listener);
    return button;
}

TabPane::TabPane()
{
    setColour(backgroundColourId, juce::Colour(0xff31343c));
    setColour(tabColourId, juce::Colour(0xff646a7b));
    setColour(selectedTabColourId, juce::Colour(0xfff8b824));
    setColour(tabTextColourId, juce::Colours::white);
    setColour(selectedTabTextColourId, juce::Colours::black);
    setColour(closeHoverIconColourId, juce::Colours::white);
    setColour(closeHoverDiscColourId, juce::Colours::red);
    // Runs before the overflow button exists, which is why updateLayout tests that pointer.
    lookAndFeelChanged();

    overflowButton = makeStripButton("ArrowDown", this);
    // Added hidden; updateLayout shows it once the tabs do not fit.
    addChildComponent(overflowButton.get());

    closeIcon = images::create("Cross");
    dropIcon = images::create("Plus");
    juce::Desktop::getInstance().addFocusChangeListener(this);
}

TabPane::~TabPane()
{
    juce::Desktop::getInstance().removeFocusChangeListener(this);
    // Listeners still get tabClosed for the remaining tabs. A drag window is left to delete below
    // only when a drag was never settled, since finishDrag clears the pointer.
    removeAllTabs();
    if (dragWindow != nullptr)
        delete dragWindow;
}

void TabPane::lookAndFeelChanged()
{
    if (auto* theme = dynamic_cast<BaseTheme*>(&getLookAndFeel()))
        font = theme->getInternationalFont(17.0f, 0);
    else
        font = juce::Font(14.0f);
    // Tab widths depend on the font, so a new font means measuring again.
    updateLayout();
}

juce::Rectangle<int> TabPane::contentBounds() const
{
    const int h = static_cast<int>(tabBarHeight);
    // A pane lower than its strip gives a height of zero, not a negative one.
    return {0, h, getWidth(), std::max(getHeight() - h, 0)};
}

TabPane::TabInfo* TabPane::findTab(juce::Component* component)
{
    for (auto& t : tabs)
        if (t.component == component)
            return &t;
    return nullptr;
}

bool TabPane::hasTab(juce::Component* component) const
{
    return indexOfTab(component) >= 0;
}

int TabPane::indexOfTab(juce::Component* component) const
{
    int i = 0;
    for (const auto& t : tabs)
    {
        if (t.component == component)
            return i;
        ++i;
    }
    return -1;
}

juce::Component* TabPane::getTabComponent(int index) const
{
    // The countdown below would never reach zero from a negative index. An index past the end runs
    // out of tabs and gives null too.
    if (index < 0)
        return nullptr;
    for (const auto& t : tabs)
        if (index-- == 0)
            return t.component;
    return nullptr;
}

void TabPane::addTab(juce::Component* component, bool atFront)
{
    if (component == nullptr)
        return;
    if (selectedTab != nullptr)
        selectedTab->setVisible(false);
    TabInfo info;
    info.component = component;
    if (atFront)
        tabs.push_front(info);
    else
        tabs.push_back(info);
    // Taken in first: its old parent (a floating window) would lay it out again.
    addAndMakeVisible(component);
    component->setBounds(contentBounds());
    // The new tab has no bounds yet, so this call does not move it to the front; the layout that
    // follows measures it and scrolls the strip to it if needed.
    setSelectedTab(component);
    updateLayout();
}

void TabPane::setSelectedTab(juce::Component* component)
{
    if (component == nullptr)
    {
        // Clearing the selection only drops the pointer: no component is hidden and no listener is
        // told.
        selectedTab = nullptr;
        return;
    }
    for (auto& t : tabs)
        t.component->setVisible(t.component == component);
    selectedTab = component;
    // Focus can be given only to a component that is on screen.
    if (component->isShowing())
        component->grabKeyboardFocus();
    // A copy is walked, so a listener may add or remove listeners during the call without
    // upsetting the loop.
    for (auto* l : std::list<Listener*>(listeners))
        l->selectedTabChanged(this, component);
    // A tab beyond the strip moves to the front. Subtracting the front tab's x cancels any
    // scrolling: in a pane 300 wide with tabs of 120, the third ends at 360 and is moved. Splicing
    // relinks the list node, so pointers to the entry stay valid.
    for (auto it = tabs.begin(); it != tabs.end(); ++it)
        if (it->component == component)
        {
            // Only a laid-out tab in a pane that has a width can lie beyond it.
            if (getWidth() > 0 && !it->bounds.isEmpty()
                && it->bounds.getRight() - tabs.front().bounds.getX() >= static_cast<float>(getWidth())
                && it != tabs.begin())
            {
                tabs.splice(tabs.begin(), tabs, it);
                updateLayout();
            }
            break;
        }
    repaint();
}

bool TabPane::removeTab(juce::Component* component)
{
    int index = 0;
    auto it = tabs.begin();
    for (; it != tabs.end(); ++it, ++index)
        if (it->component == component)
            break;
    if (it == tabs.end())
        return false;
    const bool wasSelected = selectedTab == component;
    component->setVisible(false);
    // The entry goes before the listeners are called, so inside tabClosed hasTab already answers
    // false for this component.
    tabs.erase(it);
    if (pressedTab == component)
        pressedTab = nullptr;
    for (auto* l : std::list<Listener*>(listeners))
        l->tabClosed(this, component);
    if (wasSelected)
    {
        // The tab that slid into the freed position is chosen, or else the new last one: of three
        // tabs, removing index 1 selects the old index 2, and removing index 2 selects index 1.
        if (tabs.empty())
            setSelectedTab(nullptr);
        else
            setSelectedTab(getTabComponent(std::min(index, getNumTabs() - 1)));
    }
    updateLayout();
    return true;
}

void TabPane::removeSelectedTab()
{
    if (selectedTab != nullptr)
        removeTab(selectedTab);
}

void TabPane::removeAllTabs()
{
    while (!tabs.empty())
    {
        // The entry is taken out before its listeners run and the list is tested afresh each
        // round, so a listener that changes the tabs does not break the loop.
        auto* component = tabs.back().component;
        tabs.pop_back();
        for (auto* l : std::list<Listener*>(listeners))
            l->tabClosed(this, component);
    }
    selectedTab = nullptr;
    pressedTab = nullptr;
    updateLayout();
}

bool TabPane::queryCloseAllTabs()
{
    // Only asks and closes nothing; the first refusal ends the questions. Copies are walked
    // because a listener may change either list while answering.
    for (const auto& t : std::list<TabInfo>(tabs))
        for (auto* l : std::list<Listener*>(listeners))
            if (!l->queryTabClose(this, t.component))
                return false;
    return true;
}

void TabPane::updateLayout()
{
    const float h = tabBarHeight;
    // Upper limit for the width of a measured title, used as it stands when no primary display is
    // reported.
    float maxWidth = 4096.0f;
    if (auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        maxWidth = static_cast<float>(display->userArea.getWidth());
    float x = 0.0f;
    for (auto& t : tabs)
    {
        juce::AttributedString text(getTabTitle(t.component));
        text.setFont(font);
        text.setWordWrap(juce::AttributedString::none);
        juce::TextLayout layout;
        layout.createLayout(text, maxWidth);
        const float w = layout.getWidth();
        // The title gets one strip height of room on either side, plus 10 for the close box. With
        // a strip height of 30 and a title 60 wide, the first tab is 130 wide, its text starts at
        // 30 and its close box spans 97.5 to 107.5.
        t.bounds = {x, 1.0f, 2.0f * h + 10.0f + w, h - 1.0f};
        x += t.bounds.getWidth();
        t.closeBounds = {x - 10.0f - 0.75f * h, (h - 10.0f) / 2.0f, 10.0f, 10.0f};
    }
    const bool overflow = x > static_cast<float>(getWidth());
    if (overflowButton != nullptr)
        overflowButton->setVisible(overflow);
    // A tab chosen before the pane had its width may lie beyond the strip:
    // the strip then scrolls, keeping the order, to the first tab from which
    // the chosen one shows whole, so that no tab is cut at the left.
    const float room = static_cast<float>(getWidth()) - (overflow ? std::floor(h) : 0.0f);
    // With tabs of 120, a room of 270 and the third tab chosen, a strip starting at the first tab
    // would end at 360; starting at the second it ends at 240, so everything moves left by 120. A
    // chosen tab wider than the room ends the search at itself and shows from its left edge.
    if (getWidth() > 0)
        if (auto* chosen = findTab(selectedTab); chosen != nullptr && chosen->bounds.getRight() > room)
        {
            float shift = chosen->bounds.getX();
            for (const auto& t : tabs)
                if (chosen->bounds.getRight() - t.bounds.getX() <= room || &t == chosen)
                {
                    shift = t.bounds.getX();
                    break;
                }
            for (auto& t : tabs)
            {
                t.bounds.translate(-shift, 0.0f);
                t.closeBounds.translate(-shift, 0.0f);
            }
        }
    repaint();
}

void TabPane::resized()
{
    // A panel being dragged has the drag window above it, not this pane, and must keep the bounds
    // it has there.
    for (auto& t : tabs)
        if (t.component->getParentComponent() == this)
            t.component->setBounds(contentBounds());
    updateLayout();
    const int h = static_cast<int>(std::floor(tabBarHeight));
    overflowButton->setBounds(getWidth() - h, 0, h, h);
}

juce::String TabPane::getTabTitle(juce::Component* component)
{
    return component != nullptr ? component->getName() : juce::String();
}

juce::String TabPane::getTooltip()
{
    // Relies on the hover flags set by mouseMove. Tabs whose component is not a document view have
    // no tooltip.
    for (const auto& t : tabs)
        if (t.hover)
            if (auto* view = dynamic_cast<BaseDocumentView*>(t.component))
                return view->getSourceFile().getFullPathName();
    return {};
}

void TabPane::globalFocusChanged(juce::Component* focused)
{
    // Focus anywhere inside the pane counts, not just on the pane itself; painting uses the flag
    // to pick the selected tab's colour.
    const bool now = focused != nullptr && (focused == this || isParentOf(focused));
    if (now != hasFocus)
    {
        hasFocus = now;
        repaint();
    }
}

void TabPane::buttonClicked(juce::Button* button)
{
    if (button != overflowButton.get())
        return;
    tabMenu.clear();
    // Ids start at 1 because a menu answers 0 when it is dismissed.
    int id = 1;
    for (const auto& t : tabs)
    {
        tabMenu.addItem(id++, t.component->getName(), true, t.component == selectedTab);
    }
    // Shown without a modal loop: the pane may be deleted while the menu is
    // up (a dock collapsing it), so the answer goes through a safe pointer.
    juce::Component::SafePointer<TabPane> self(this);
    tabMenu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(overflowButton.get()), [self](int chosen) {
        if (self != nullptr)
            self->overflowMenuChosen(chosen);
    });
}

void TabPane::overflowMenuChosen(int id)
{
    // The tabs may have changed while the menu was up, so the id is checked against the present
    // count. Id 1 stands for index 0.
    if (id >= 1 && id <= getNumTabs())
        setSelectedTab(getTabComponent(id - 1));
}

void TabPane::mouseMove(const juce::MouseEvent& e)
{
    const auto p = e.position;
    for (auto& t : tabs)
    {
        t.hover = t.bounds.contains(p);
        // The close box reacts 3 pixels beyond its edge, the same margin that mouseUp applies to a
        // click.
        t.closeHover = t.closeBounds.expanded(3.0f).contains(p);
    }
    repaint(0, 0, getWidth(), std::min(getHeight(), static_cast<int>(tabBarHeight)));
}

void TabPane::mouseExit(const juce::MouseEvent&)
{
    for (auto& t : tabs)
        t.hover = t.closeHover = false;
    repaint(0, 0, getWidth(), std::min(getHeight(), static_cast<int>(tabBarHeight)));
}

void TabPane::mouseDown(const juce::MouseEvent& e)
{
    // A press beside the tabs leaves this null, which keeps mouseDrag from starting anything.
    pressedTab = nullptr;
    for (const auto& t : tabs)
        if (t.bounds.contains(e.position))
            pressedTab = t.component;
}

void TabPane::mouseDrag(const juce::MouseEvent& e)
{
    // A tab can be pulled out only when the pane has a dock and the component is dockable.
    if (dock == nullptr || pressedTab == nullptr)
        return;
    auto* panel = dynamic_cast<DockableComponent*>(pressedTab);
    if (panel == nullptr)
        return;
    if (dragWindow == nullptr)
    {
        // Up to 16 pixels of movement still count as a click.
        if (juce::roundToInt(e.getDistanceFromDragStart()) <= 16)
            return;
        // The offset is in the pane's coordinates, so the window opens with its corner on the
        // pane's corner and then keeps that distance from the mouse.
        dragOffset = e.getPosition();
        selectedBeforeDrag = selectedTab;
        // Read before the window takes the panel. A panel of 400 by 300 gets a window of 408 by
        // 336.
        const auto size = panel->getBounds().getBottomRight() - panel->getPosition();
        dragWindow = new FloatingDockWindow(dock, panel);
        dragWindow->setBounds(e.getScreenPosition().x - dragOffset.x, e.getScreenPosition().y - dragOffset.y, size.x + 8,
                              size.y + 36);
        dragWindow->setVisible(true);
        dragWindow->setAlpha(0.7f);
        dragWindow->toFront(false);
        // Set directly because setSelectedTab would also change visibility and focus and notify
        // listeners in mid-drag. The earlier choice is kept in selectedBeforeDrag for a drag that
        // is taken back.
        selectedTab = pressedTab;
        repaint();
        return;
    }
    dragWindow->setTopLeftPosition(e.getScreenPosition() - dragOffset);
    dock->updateDockOptions(panel, e.getScreenPosition());
}

void TabPane::finishDrag(bool dropIt)
{
    auto* window = dragWindow;
    // Cleared first, so that neither the destructor nor a further mouse event reaches the window
    // while it is being settled.
    dragWindow = nullptr;
    if (window == nullptr)
        return;
    auto* panel = window->panel.getComponent();
    // Docking can delete this pane, so the drop path works from local copies and reads no member
    // after completeDock.
    auto* root = dock;
    juce::Component::SafePointer<FloatingDockWindow> safeWindow(window);
    if (!dropIt)
    {
        // A drag with the middle button is taken back: the panel returns to
        // its tab and the window goes, so tab and panel stay together.
        root->removeAllDockButtons();
        delete window;
        // The panel returns only if its tab is still listed. It is added without being shown,
        // since setSelectedTab decides which component is visible.
        if (panel != nullptr && hasTab(panel))
        {
            panel->setBounds(contentBounds());
            addChildComponent(panel);
            setSelectedTab(selectedBeforeDrag != nullptr && hasTab(selectedBeforeDrag) ? selectedBeforeDrag : panel);
        }
        else
            selectedTab = selectedBeforeDrag;
        repaint();
        return;
    }
    // When docking is refused the window stays and undock runs later, through a safe pointer
    // because the panel may be gone by then.
    if (panel != nullptr && root->completeDock(panel))
        delete window;
    else
    {
        juce::Component::SafePointer<DockableComponent> safePanel(panel);
        root->callAsync([root, safePanel] {
            if (safePanel != nullptr)
            {
                root->undock(safePanel.getComponent());
                safePanel->setVisible(true);
            }
        });
    }
    root->removeAllDockButtons();
    // Null when the window was deleted above. A window that survives becomes opaque again, after
    // the 0.7 it had while dragged, and comes to the front.
    if (safeWindow != nullptr)
        root->callAsync([safeWindow] {
            if (safeWindow != nullptr)
            {
                safeWindow->setAlpha(1.0f);
                safeWindow->toFront(true);
            }
        });
}

void TabPane::mouseUp(const juce::MouseEvent& e)
{
    juce::Component* toClose = nullptr;
    juce::Component::SafePointer<TabPane> self(this);
    // Noted now because finishDrag clears dragWindow.
    const bool dragged = dragWindow != nullptr;
    if (pressedTab != nullptr)
    {
        if (e.mods.isMiddleButtonDown())
        {
            if (dragWindow != nullptr)
                finishDrag(false);
            else
                toClose = pressedTab;
        }
        else
        {
            auto* pressed = pressedTab;
            if (dragWindow == nullptr)
                setSelectedTab(pressed);
            else
            {
                // While the panel is in the drag window its tab stays chosen.
                selectedTab = pressed;
                finishDrag(true);
            }
        }
    }
    if (self == nullptr)
        return;
    // After a drag the release point says nothing about closing, so the close boxes count only for
    // a plain click.
    if (!dragged)
        for (const auto& t : tabs)
            if (t.closeBounds.expanded(3.0f).contains(e.position))
                toClose = t.component;
    // Selecting the tab has run listeners that may have removed it, hence the second look. A
    // single refusal keeps the tab open.
    if (toClose != nullptr && hasTab(toClose))
    {
        bool agreed = true;
        for (auto* l : std::list<Listener*>(listeners))
            if (!l->queryTabClose(this, toClose))
            {
                agreed = false;
                break;
            }
        if (agreed)
            removeTab(toClose);
    }
    // The listeners told of the closing may have deleted the pane, so members are touched only
    // after this test.
    if (self == nullptr)
        return;
    pressedTab = nullptr;
    repaint(0, 0, getWidth(), std::min(getHeight(), static_cast<int>(tabBarHeight)));
}

juce::Path TabPane::createTabPath(juce::Rectangle<float> r)
{
    juce::Path p;
    // The sides slant inwards by half the height: a tab at 0 that is 130 wide and 29 high has its
    // top edge from 14.5 to 115.5 and its bottom edge across the full width.
    const float half = r.getHeight() / 2.0f;
    p.startNewSubPath(r.getX(), r.getBottom());
    p.lineTo(r.getX() + half, r.getY());
    p.lineTo(r.getRight() - half, r.getY());
    p.lineTo(r.getRight(), r.getBottom());
    p.closeSubPath();
    return p;
}

juce::Colour TabPane::selectedColour() const
{
    const auto c = findColour(selectedTabColourId);
    if (hasFocus)
        return c;
    // Without focus the colour turns into a grey at five sixths of its strongest channel: 248,
    // 184, 36 becomes 206 in all three, with the alpha kept.
    const auto top = std::max({c.getRed(), c.getGreen(), c.getBlue()});
    const auto v = static_cast<juce::uint8>(top * 5 / 6);
    return juce::Colour(v, v, v, c.getAlpha());
}

void TabPane::paint(juce::Graphics& g)
{
    const float h = tabBarHeight;
    const float w = static_cast<float>(getWidth());
    g.fillAll(findColour(backgroundColourId));
    // Saved so that the shift made for the drop marker ends before the base line and the overflow
    // fade are drawn in the pane's own coordinates.
    g.saveState();
    if (dropHighlight)
    {
        g.setColour(juce::Colours::white.withAlpha(static_cast<juce::uint8>(0x80)));
        g.fillPath(createTabPath({0.0f, 1.0f, 48.0f, h - 1.0f}));
        // Kept between paints because its colour is fixed, while the close icon is recoloured for
        // each tab to match its state.
        if (dropCopy == nullptr)
            dropCopy = recoloured(dropIcon.get(), juce::Colours::white);
        drawInto(g, dropCopy.get(), {6.0f, 7.0f, 36.0f, std::max(h - 13.0f, 0.0f)}, juce::RectanglePlacement::centred);
        // Only the drawing moves right; the bounds used for the mouse stay as they are.
        g.addTransform(juce::AffineTransform::translation(48.0f, 0.0f));
    }
    const auto selected = selectedColour();
    for (const auto& t : tabs)
    {
        const bool isSelected = t.component == selectedTab;
        auto fill = isSelected ? selected : findColour(tabColourId);
        if (t.hover && !isSelected)
            fill = colours::brightened(fill, 0.4f);
        const auto shape = createTabPath(t.bounds);
        g.setColour(fill);
        g.fillPath(shape);
        g.setColour(juce::Colours::black.withAlpha(static_cast<juce::uint8>(0x4c)));
        g.strokePath(shape, juce::PathStrokeType(1.0f));
        const auto textColour = findColour(isSelected ? selectedTabTextColourId : tabTextColourId);
        g.setColour(textColour);
        g.setFont(font);
        g.drawText(getTabTitle(t.component),
                   juce::Rectangle<float>(t.bounds.getX() + h, t.bounds.getY(), std::max(t.bounds.getWidth() - h, 0.0f),
                                          std::max(t.bounds.getHeight() - 1.0f, 0.0f)),
                   juce::Justification::centredLeft, true);
        if (t.closeHover)
        {
            g.setColour(findColour(closeHoverDiscColourId));
            g.fillEllipse(t.closeBounds.expanded(2.0f));
        }
        auto icon = recoloured(closeIcon.get(), t.closeHover ? findColour(closeHoverIconColourId) : textColour);
        drawInto(g, icon.get(), t.closeBounds, juce::RectanglePlacement::stretchToFit);
    }
    g.restoreState();
    if (!tabs.empty() || dropHighlight)
    {
        // The line under the strip takes the selected tab's colour while the focus is inside, so
        // tab and content read as one.
        g.setColour(hasFocus ? selected : findColour(tabColourId));
        g.fillRect(0.0f, h - 1.0f, w, 1.0f);
    }
    if (overflowButton->isVisible())
    {
        // Tabs fade out before they run under the button: with h at 30 and w at 300 the gradient
        // goes from clear at 240 to the background colour at 270, where the button begins.
        const float fadeWidth = std::min(w, 2.0f * h);
        g.setGradientFill(juce::ColourGradient(juce::Colours::transparentBlack, w - 2.0f * h, 0.0f,
                                               findColour(backgroundColourId), w - h, 0.0f, false));
        g.fillRect(w - fadeWidth, 0.0f, fadeWidth, std::max(h - 1.0f, 0.0f));
    }
}

} // namespace velk
