/*
 * Shows a processor chain as a scrolling list of rows and edits it through buttons, grip drags and
 * menus. updateElements() copies the members into `elements` and sorts the open panels in
 * `panelSlots` to match, so both use the chain's index; updateLayout() then places the rows and
 * paint() draws them. The chain can also change elsewhere, so row buttons and drags first compare
 * the row's processor with the chain's, and aboutToChange() is called before they alter it. Closed
 * panels are let go through the message loop, as one of them may still be running.
 */
#include "engine/ui/ChainEditor.h"

#include "core/Localization.h"
#include "ui/themes/BaseTheme.h"
#include "ui/themes/BuiltInImages.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace velk::audio
{
// Shared by all editors. While it is set, showMenu() hands it the menu and the callback and opens
// no popup.
ChainEditor::MenuHook ChainEditor::menuHook;

namespace
{
using Lock = std::lock_guard<std::recursive_mutex>;

juce::String tr(const char* text)
{
    return juce::String(localization::translate(text));
}

std::unique_ptr<juce::Drawable> plusIcon()
{
    // Two bars of 10 by 1.5 cross at the centre (8, 8) of the 16 by 16 box: 3 + 10 / 2 and 7.25 +
    // 1.5 / 2 are both 8.
    static const char* const svg =
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16">)"
        R"(<rect x="3" y="7.25" width="10" height="1.5" fill="#000000"/>)"
        R"(<rect x="7.25" y="3" width="1.5" height="10" fill="#000000"/></svg>)";
    if (auto xml = juce::parseXML(svg))
        return juce::Drawable::createFromSVG(*xml);
    return {};
}

std::unique_ptr<IconButton> makeButton(const char* tooltip, std::unique_ptr<juce::Drawable> icon,
                                       juce::Colour offColour = juce::Colour(0xffc3c6cc))
{
    auto button = std::make_unique<IconButton>(juce::String(), tr(tooltip));
    button->setIcon(std::move(icon));
    button->setColour(juce::TextButton::textColourOnId, juce::Colour(0xffeeac18));
    button->setColour(juce::TextButton::textColourOffId, offColour);
    button->setMarginProportion(0.1f);
    button->setStyleFlags(IconButton::noBackgroundStyle);
    return button;
}

// c -> 255 - (255 - c) / 1.4 and c -> c / 1.4, alpha kept.
juce::Colour lighter(juce::Colour c)
{
    // For 69, 255 - 186 / 1.4 is about 122.1, cut to 122. White stays white.
    auto f = [](juce::uint8 v) { return juce::uint8(255.0f - (255.0f - float(v)) / 1.4f); };
    return juce::Colour(f(c.getRed()), f(c.getGreen()), f(c.getBlue()), c.getAlpha());
}

juce::Colour darker(juce::Colour c)
{
    // For 69 this gives about 49.3, cut to 49. Black stays black.
    auto f = [](juce::uint8 v) { return juce::uint8(float(v) / 1.4f); };
    return juce::Colour(f(c.getRed()), f(c.getGreen()), f(c.getBlue()), c.getAlpha());
}
} // namespace

// `chain` takes the raw pointer before the shared one is moved away. Members are initialised in
// declaration order, so `chain` has to be declared ahead of `chainOwner`.
ChainEditor::ChainEditor(juce::AudioPluginFormatManager* formats, juce::KnownPluginList* known,
                         std::shared_ptr<CompositeAudioProcessor> sharedChain)
    : factory(std::make_unique<EngineProcessorFactory>(formats, known)), formatManager(formats), knownList(known),
      chain(sharedChain.get()), chainOwner(std::move(sharedChain))
{
    initialize();
}

// The caller keeps ownership here. The destructor still reads the chain, so the chain has to
// outlive the editor.
ChainEditor::ChainEditor(juce::AudioPluginFormatManager* formats, juce::KnownPluginList* known,
                         CompositeAudioProcessor* plainChain)
    : factory(std::make_unique<EngineProcessorFactory>(formats, known)), formatManager(formats), knownList(known),
      chain(plainChain)
{
    initialize();
}

ChainEditor::~ChainEditor()
{
    // The chain can live on without this editor and must not keep a pointer to the factory
    // destroyed below. A factory set by someone else is left in place.
    if (chain != nullptr && chain->getProcessorFactory() == factory.get())
        chain->setProcessorFactory(nullptr);
    scrollBar.reset();
    mainAddButton.reset();
    // The panels go later; their target may be gone by then (it often owns
    // this editor), so they no longer report to it.
    for (auto& slot : panelSlots)
        if (auto* panel = dynamic_cast<ApplyProcessorComponent*>(slot.second.get()))
            panel->detachTarget();
    closeAllEditors();
    elements.clear();
    panelSlots.clear();
    chainOwner.reset();
    factory.reset();
}

void ChainEditor::initialize()
{
    panelAnchor = this;
    rowHeight = 28;
    dragging = false;
    dragSource = dropTarget = -1;
    pressedRow = -1;

    const std::pair<int, juce::Colour> defaults[] = {
        {backgroundColourId, juce::Colour(0xff16161c)},
        {outlineColourId, juce::Colours::white.withBrightness(0.3f)},
        {rowColourId, juce::Colour(0xff454954)},
        {textColourId, juce::Colours::white},
        {highlightColourId, juce::Colour(0xffeeac18)}};
    for (const auto& [id, colour] : defaults)
        if (!isColourSpecified(id))
            setColour(id, colour);

    scrollBar = std::make_unique<juce::ScrollBar>(true);
    // Added hidden; updateLayout() shows it when the rows need more height than there is.
    addChildComponent(*scrollBar);
    scrollBar->setSingleStepSize(double(rowHeight));
    scrollBar->addListener(this);

    mainAddButton = makeButton("Add new processor", plusIcon());
    mainAddButton->addListener(this);
    addAndMakeVisible(*mainAddButton);

    // Comes last, because the layout uses the scroll bar and the main add button.
    updateElements();
}

void ChainEditor::updateElements()
{
    std::vector<std::shared_ptr<BaseAudioProcessor>> processors;
    int solo = -1;
    if (chain != nullptr)
    {
        // Members and solo index are read under one lock so that they belong together. The
        // components are built after it is released, which keeps the processing side from waiting
        // for them.
        const Lock lock(chain->getProcessingLock());
        for (int i = 0; i < chain->getNumOfProcessors(); ++i)
            processors.push_back(chain->getProcessor(i));
        solo = chain->getSoloIndex();
    }
    // Open panels follow their members, wherever the chain moved them (also
    // when it changed outside this editor: undo, presets, other owners); a
    // panel whose member left the chain closes.
    std::vector<PanelSlot> slots(processors.size());
    for (auto& slot : panelSlots)
    {
        if (slot.second == nullptr)
            continue;
        // Looks for the first free row that shows the panel's processor. If the chain goes from A,
        // B, C to B, A, C, the panel of B moves from slot 1 to slot 0. The test for a free slot
        // lets two panels of the same processor keep two different rows.
        int at = -1;
        if (auto* panel = dynamic_cast<ApplyProcessorComponent*>(slot.second.get()))
            for (size_t j = 0; j < processors.size() && at < 0; ++j)
                if (slots[j].second == nullptr && processors[j] == panel->getProcessor())
                    at = int(j);
        if (at >= 0)
            slots[size_t(at)] = std::move(slot);
        else
            releasePanel(slot);
    }
    panelSlots = std::move(slots);

    elements.clear();
    elements.reserve(processors.size());
    for (size_t i = 0; i < processors.size(); ++i)
    {
        ElementData row;
        row.processor = processors[i];
        row.addButton = makeButton("Add new processor", plusIcon());
        row.removeButton = makeButton("Remove this processor", images::create("Delete"), juce::Colour(0xffcf4040));
        row.bypassButton = makeButton("Bypass this processor", images::create("PowerOff"));
        row.soloButton = makeButton("Solo this processor", images::create("Solo"));
        for (auto* b : {row.addButton.get(), row.removeButton.get(), row.bypassButton.get(), row.soloButton.get()})
        {
            b->addListener(this);
            addAndMakeVisible(*b);
        }
        // The button is lit while the processor is active, so it shows the opposite of the bypass
        // flag. No notification is sent: the buttons follow the chain here and must not change it.
        row.bypassButton->setToggleState(!chain->isBypassed(int(i)), juce::dontSendNotification);
        row.soloButton->setToggleState(int(i) == solo, juce::dontSendNotification);
        elements.push_back(std::move(row));
    }
    updateLayout();
    repaint();
}

void ChainEditor::updateLayout()
{
    const int w = getWidth(), h = getHeight();
    const int r = rowHeight;
    const int n = int(elements.size());
    // One row more than there are members, for the main add button: four members at 28 pixels need
    // 140.
    const int content = (n + 1) * r;
    int usable = 0;
    if (h < content)
    {
        scrollBar->setVisible(true);
        // The limits are set before the visible range, which the scroll bar clips to them.
        if (scrollBar->getMaximumRangeLimit() - scrollBar->getMinimumRangeLimit() != double(content))
            scrollBar->setRangeLimits(0.0, double(content), juce::dontSendNotification);
        const auto range = scrollBar->getCurrentRange();
        if (range.getLength() != double(h))
            scrollBar->setCurrentRange(range.getStart(), double(h), juce::dontSendNotification);
        scrollBar->setBounds(w - std::min(w, 20), 0, std::min(w, 20), h);
        // At a width of 300 the bar takes the last 20 pixels and leaves 274 for the rows; without
        // the bar they get 294. In a very narrow editor this turns negative, so the row width is
        // held at 0 or more below.
        usable = std::max(w, 6) - 26;
    }
    else
    {
        scrollBar->setVisible(false);
        scrollBar->setCurrentRangeStart(0.0, juce::dontSendNotification);
        usable = std::max(w, 6) - 6;
    }
    const int s = int(scrollBar->isVisible() ? scrollBar->getCurrentRangeStart() : 0.0);
    const int b = juce::roundToInt(r * 0.75);
    for (int i = 0; i < n; ++i)
    {
        auto& row = elements[size_t(i)];
        // With 28-pixel rows and a scroll offset of 10, row 2 has t = 3 - 10 + 56 = 49. Its bounds
        // start at 50 and are 26 high, which leaves a gap of 2 pixels between rows. The buttons
        // are 21 high and start at 49 + 3 = 52.
        const int t = 3 - s + i * r;
        row.bounds = {3, t + 1, std::max(usable, 0), std::max(r - 2, 0)};
        const int top = t + (r - b) / 2;
        // The first 20 pixels stay free for the grip; mouseDown() tests for the same 20.
        row.bypassButton->setBounds(20, top, b, b);
        row.soloButton->setBounds(20 + b, top, b, b);
        // Counted from the right edge: with 274 usable pixels the remove button starts at 227 and
        // the add button at 248.
        row.removeButton->setBounds(usable - 5 - 2 * b, top, b, b);
        row.addButton->setBounds(usable - 5 - b, top, b, b);
    }
    // Sits in the extra row below the last member, in the column of the rows' add buttons.
    mainAddButton->setBounds(usable - 5 - b, 3 - s + n * r + (r - b) / 2, b, b);
}

void ChainEditor::paint(juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    const int r = rowHeight;
    g.fillAll(findColour(backgroundColourId));
    g.setColour(findColour(outlineColourId));
    g.drawRect(getLocalBounds(), 1);

    // The shadow along the top and left edges exists only for a look-and-feel derived from
    // BaseTheme.
    if (auto* theme = dynamic_cast<BaseTheme*>(&getLookAndFeel()))
    {
        const juce::Colour shadow = theme->getShadowColour();
        if (!shadow.isTransparent())
        {
            g.setGradientFill(juce::ColourGradient(shadow, 0.0f, 0.0f, juce::Colours::transparentBlack, 0.0f, 6.0f,
                                                   false));
            g.fillRect(0, 0, w, 6);
            g.setGradientFill(juce::ColourGradient(shadow, 0.0f, 0.0f, juce::Colours::transparentBlack, 6.0f, 0.0f,
                                                   false));
            g.fillRect(0, 0, 6, h);
        }
    }

    g.setFont(15.0f);
    const juce::Colour rowColour = findColour(rowColourId);
    const juce::Colour text = findColour(textColourId);
    const juce::Colour highlight = findColour(highlightColourId);
    for (size_t i = 0; i < elements.size(); ++i)
    {
        const auto& row = elements[i];
        const auto bounds = row.bounds;
        const int x = bounds.getX(), y = bounds.getY(), bw = bounds.getWidth(), bh = bounds.getHeight();
        // Extended by a pixel because the dark lower edge line lies just below the bounds; a
        // repaint of that line alone must not skip the row.
        if (!g.clipRegionIntersects(bounds.expanded(0, 1)))
            continue;
        g.setColour(rowColour);
        g.fillRect(bounds);
        // The edge lines stop one pixel short of the row at either end: a row from 3 to 277 gets
        // lines from 4 to 276. Rows too narrow for that get none.
        if (bw + 2 > 4)
        {
            g.setColour(lighter(rowColour));
            g.fillRect(4, y, bw + 2 - 4, 1);
            g.setColour(darker(rowColour));
            g.fillRect(4, y + bh, bw + 2 - 4, 1);
        }
        g.setColour(int(i) == dragSource ? highlight : text);
        // The name fits between the button groups. With 28-pixel rows and a width of 274 it runs
        // from 68 to 221; the solo button ends at 62 and the remove button starts at 227.
        g.drawText(juce::String(row.processor->getName()), 2 * r + 12, y, std::max(x + bw - 2 * r - 68, 0), bh,
                   juce::Justification::centredLeft, true);
        g.setColour(text.withAlpha(juce::uint8(0x80)));
        // The grip is three bars with gaps as high as the bars: in a row 26 high they are 2.6 high
        // and start 7, 12.2 and 17.4 below its top.
        const float grip = float(bh) / 10.0f;
        const float gripTop = float(y) + float(r) * 0.25f;
        for (int k = 0; k < 3; ++k)
            g.fillRect(8.0f, gripTop + float(2 * k) * grip, 6.0f, grip);
    }

    if (dragging && dropTarget != dragSource && dropTarget != dragSource + 1 && dropTarget >= 0)
    {
        // The marker lies in the gap above the target row: target 2 without scrolling gives y =
        // 58, and that row starts at 60. A target equal to the number of rows puts it below the
        // last one. Dropping on the source or right after it changes nothing, so no marker is
        // drawn.
        const int s = int(scrollBar->isVisible() ? scrollBar->getCurrentRangeStart() : 0.0);
        g.setColour(highlight);
        g.fillRect(0, dropTarget * r - s + 2, w, 2);
    }
}

void ChainEditor::resized()
{
    updateLayout();
}

// The bounds already include the scroll offset, so positions are compared as they come. The gaps
// between rows give -1.
int ChainEditor::rowAt(juce::Point<int> position) const
{
    for (size_t i = 0; i < elements.size(); ++i)
        if (elements[i].bounds.contains(position))
            return int(i);
    return -1;
}

void ChainEditor::mouseDown(const juce::MouseEvent& e)
{
    // Remembered so that mouseUp() can tell a click on one row from a press that ended on another.
    pressedRow = rowAt(e.getPosition());
    if (!dragging && pressedRow >= 0 && e.x < 20 && !e.mods.isPopupMenu())
    {
        dragging = true;
        dragSource = dropTarget = pressedRow;
        repaint();
    }
}

void ChainEditor::mouseDrag(const juce::MouseEvent& e)
{
    if (!dragging)
        return;
    int target = rowAt(e.getPosition());
    if (target < 0)
    {
        const int n = int(elements.size());
        const int s = int(scrollBar->isVisible() ? scrollBar->getCurrentRangeStart() : 0.0);
        // Below the last row the target is the number of rows, meaning append: with four
        // unscrolled rows that holds for y above 112. Other places outside the rows give -1, and a
        // release there moves nothing.
        target = getLocalBounds().contains(e.getPosition()) && e.y > n * rowHeight - s ? n : -1;
    }
    if (target != dropTarget)
    {
        dropTarget = target;
        repaint();
    }
}

void ChainEditor::mouseUp(const juce::MouseEvent& e)
{
    if (e.mods.isPopupMenu())
    {
        pressedRow = -1;
        // A popup click during a drag cancels the drag before the context menu opens.
        if (dragging)
        {
            dragging = false;
            dragSource = dropTarget = -1;
            repaint();
        }
        showMenu(createContextMenu(), this, true, &ChainEditor::handleContextMenuResult);
        return;
    }
    if (dragging)
    {
        const int source = dragSource, target = dropTarget;
        // Cleared before the move, so the repaint that follows shows neither marker nor
        // highlighted name.
        dragging = false;
        dragSource = dropTarget = -1;
        if (source >= 0 && target >= 0 && target != source && target != source + 1)
        {
            // The target counts gaps in the old order, while moveRow() wants the index after the
            // row has been taken out. Row 1 dropped at gap 4 goes to index 3; row 3 dropped at gap
            // 1 goes to index 1.
            moveRow(source, target >= source ? target - 1 : target);
            updateElements();
        }
        else
            repaint();
    }
    else
    {
        const int row = rowAt(e.getPosition());
        // Opens the panel only if press and release hit the same row, right of x = 44 with
        // 28-pixel rows, which leaves out the grip and the bypass button.
        if (row >= 0 && row == pressedRow && e.x > rowHeight + 16)
            openProcessorEditor(row);
    }
    pressedRow = -1;
}

void ChainEditor::moveRow(int source, int destination)
{
    if (chain == nullptr || source < 0 || source >= int(elements.size()))
        return;
    // The chain changed during the drag: the row no longer shows that member.
    if (chain->getProcessor(source) != elements[size_t(source)].processor)
        return;
    // Called only after the checks, so a refused move announces no change.
    aboutToChange();
    chain->moveProcessor(source, destination);
}

void ChainEditor::releasePanel(PanelSlot& slot)
{
    if (slot.second == nullptr)
        return;
    // Must come before setVisible(false), which would otherwise reach componentVisibilityChanged()
    // and release the same slot a second time.
    slot.second->removeComponentListener(this);
    // The target hears of the close now: it may be gone by the time the
    // panel is deleted.
    if (auto* panel = dynamic_cast<ApplyProcessorComponent*>(slot.second.get()))
        panel->closeTarget();
    slot.second->setVisible(false);
    // Released from the message loop: the panel may be inside its own call.
    juce::MessageManager::callAsync([panel = std::move(slot.second)]() mutable { panel.reset(); });
    // The move into the callback has already emptied `second`; with `first` cleared too, the slot
    // is free for another panel.
    slot.first = nullptr;
}

void ChainEditor::buttonClicked(juce::Button* button)
{
    if (button == mainAddButton.get())
    {
        addProcessor(int(elements.size()));
        return;
    }
    // A branch that handles the click returns right away, because updateElements() replaces the
    // very rows this loop walks over.
    for (size_t i = 0; i < elements.size(); ++i)
    {
        auto& row = elements[i];
        const int index = int(i);
        const bool changesRow =
            button == row.bypassButton.get() || button == row.soloButton.get() || button == row.removeButton.get();
        if (changesRow && (chain == nullptr || chain->getProcessor(index) != row.processor))
        {
            // The chain changed since the rows were built: show it as it is.
            updateElements();
            return;
        }
        if (button == row.bypassButton.get())
        {
            aboutToChange();
            // The lit state means active, so the old state is also the new bypass flag: a lit
            // button goes dark and the member is bypassed.
            const bool wasOn = row.bypassButton->getToggleState();
            row.bypassButton->setToggleState(!wasOn, juce::dontSendNotification);
            chain->setBypassed(index, wasOn);
            return;
        }
        if (button == row.soloButton.get())
        {
            aboutToChange();
            // The chain has a single solo index, so lighting one button first clears the others.
            // Clicking the lit one sets -1, which means no solo.
            if (!row.soloButton->getToggleState())
            {
                for (auto& other : elements)
                    other.soloButton->setToggleState(false, juce::dontSendNotification);
                row.soloButton->setToggleState(true, juce::dontSendNotification);
                chain->setSoloIndex(index);
            }
            else
            {
                row.soloButton->setToggleState(false, juce::dontSendNotification);
                chain->setSoloIndex(-1);
            }
            return;
        }
        if (button == row.removeButton.get())
        {
            aboutToChange();
            chain->removeProcessor(index);
            // Closes the member's panel. The framework allows deleting the
            // clicked button here.
            updateElements();
            return;
        }
        if (button == row.addButton.get())
        {
            // The new processor takes this row's index and so lands in front of it.
            addProcessor(index);
            return;
        }
    }
}

void ChainEditor::scrollBarMoved(juce::ScrollBar*, double)
{
    // Does not lead back here: updateLayout() changes the scroll bar without notification.
    updateLayout();
    repaint();
}

// Returns null for a row without an open panel or out of range. The slot keeps ownership, so the
// pointer is good only until the panel is released.
juce::Component* ChainEditor::getOpenPanel(int row) const
{
    if (row < 0 || row >= int(panelSlots.size()))
        return nullptr;
    return panelSlots[size_t(row)].second.get();
}

void ChainEditor::openProcessorEditor(int row)
{
    if (chain == nullptr || row < 0 || row >= int(elements.size()))
        return;
    // closeAllEditors() empties the slots while the rows remain, so there can be fewer slots than
    // rows.
    if (panelSlots.size() < elements.size())
        panelSlots.resize(elements.size());
    auto& slot = panelSlots[size_t(row)];
    // A row has at most one panel; asking again brings the open one and its window to the front.
    if (slot.second != nullptr)
    {
        slot.second->toFront(true);
        if (auto* top = slot.second->getTopLevelComponent())
            top->toFront(true);
        return;
    }
    std::shared_ptr<BaseAudioProcessor> processor;
    {
        // The lock covers only the lookup; the shared pointer keeps the processor alive
        // afterwards, even if it leaves the chain.
        const Lock lock(chain->getProcessingLock());
        processor = chain->getProcessor(row);
    }
    if (processor == nullptr || !processor->hasUserInterface())
        return;
    auto panel = std::make_shared<ApplyProcessorComponent>(processor, false);
    panel->setTarget(applyWindowListener);
    // `first` identifies the panel in componentVisibilityChanged(), `second` owns it. The slot is
    // filled before the window appears, so callbacks find it there.
    slot = {panel.get(), panel};
    panel->addComponentListener(this);
    FloatingDesktopWindow::showWindow(panel.get(), panelAnchor, juce::String(processor->getName()), false);
}

// A panel that gets hidden counts as closed: its slot is released and the row can open a new one.
void ChainEditor::componentVisibilityChanged(juce::Component& component)
{
    if (component.isVisible())
        return;
    for (auto& slot : panelSlots)
        if (slot.first == &component && slot.second != nullptr)
        {
            releasePanel(slot);
            return;
        }
}

void ChainEditor::closeAllEditors()
{
    for (auto& slot : panelSlots)
        releasePanel(slot);
    panelSlots.clear();
}

void ChainEditor::setBypassState(const std::shared_ptr<BaseAudioProcessor>& processor, bool bypassed)
{
    // The loop runs on after a match, because the chain can hold the same processor more than
    // once.
    for (size_t i = 0; i < elements.size(); ++i)
        if (elements[i].processor == processor)
        {
            chain->setBypassed(int(i), bypassed);
            elements[i].bypassButton->setToggleState(!bypassed, juce::dontSendNotification);
        }
}

void ChainEditor::clearChain()
{
    aboutToChange();
    closeAllEditors();
    if (chain != nullptr)
    {
        // One step for the audio thread: it never sees a half-emptied chain.
        const Lock lock(chain->getProcessingLock());
        // Removed from the end, so the remaining members keep their index.
        while (chain->getNumOfProcessors() > 0)
            chain->removeProcessor(chain->getNumOfProcessors() - 1);
        chain->setSoloIndex(-1);
    }
    updateElements();
}

juce::PopupMenu ChainEditor::createContextMenu() const
{
    juce::PopupMenu menu;
    menu.addItem(loadChainId, tr("Load Processing Chain File..."));
    menu.addItem(saveChainId, tr("Save Processing Chain File..."));
    menu.addSeparator();
    menu.addItem(clearChainId, tr("Clear Processing Chain"));
    return menu;
}

void ChainEditor::handleContextMenuResult(int id)
{
    // A dismissed menu gives 0, which ends in the default case.
    switch (id)
    {
    case loadChainId: showLoadFileChooser(); break;
    case saveChainId: showSaveFileChooser(); break;
    case clearChainId: clearChain(); break;
    default: break;
    }
}

void ChainEditor::showMenu(juce::PopupMenu menu, juce::Component* attachedTo, bool atMouse,
                           void (ChainEditor::*handler)(int))
{
    // The menu stays open without blocking, and the editor may be deleted meanwhile. The
    // SafePointer is then null and the choice is dropped.
    juce::Component::SafePointer<ChainEditor> safe(this);
    auto choose = [safe, handler](int id) {
        if (auto* editor = safe.getComponent())
            (editor->*handler)(id);
    };
    if (menuHook)
    {
        menuHook(menu, choose);
        return;
    }
    auto options = juce::PopupMenu::Options();
    options = atMouse ? options.withMousePosition() : options.withTargetComponent(attachedTo);
    menu.showMenuAsync(options, choose);
}
} // namespace velk::audio
