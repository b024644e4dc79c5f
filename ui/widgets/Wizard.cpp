/*
 * Runs a sequence of pages inside one view and draws the bar of steps above them. Back, a plain
 * Next and clicks on the bar lead to showPage, which lets the current page decide through its list
 * of available ids, swaps the visible page and then refreshes the buttons. The raw pointers in
 * steps and currentPage refer to pages owned by the pages vector. The outlines in stepPaths run
 * parallel to steps and are rebuilt before each painting and hit test, so both use the same
 * shapes.
 */
#include "ui/widgets/Wizard.h"

#include "ui/themes/BaseTheme.h"
#include "ui/themes/BuiltInImages.h"
#include "ui/widgets/WidgetSupport.h"

#include <algorithm>
#include <cmath>

namespace velk
{
namespace
{
// Black shapes on a transparent 96 x 96 canvas, recoloured by the buttons.
const char* const chevronLeftInCircle =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M48 4 A44 44 0 1 0 48.01 4 Z M58 24 L34 48 L58 72 L66 64 L50 48 L66 32 Z" fill="#000000" fill-rule="evenodd"/></svg>)svg";
const char* const chevronRightInCircle =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M48 4 A44 44 0 1 0 48.01 4 Z M38 24 L62 48 L38 72 L30 64 L46 48 L30 32 Z" fill="#000000" fill-rule="evenodd"/></svg>)svg";
const char* const menuBars =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16"><path d="M1 2 L15 2 L15 4 L1 4 Z M1 7 L15 7 L15 9 L1 9 Z M1 12 L15 12 L15 14 L1 14 Z" fill="#000000"/></svg>)svg";


const juce::Colour stepBarColour(0xff454954);
} // namespace

void WizardPage::paint(juce::Graphics& g)
{
    if (auto* theme = BaseTheme::of(*this))
        theme->paintBackground(g, getWidth(), getHeight());
}

TileButton::TileButton(const juce::String& text, const juce::String& toolTip) : juce::TextButton(text, toolTip) {}

// The layer or saved state opened at the start must be closed by its matching call, which also
// drops the pressed transform before the hover frame is drawn.
void TileButton::paintButton(juce::Graphics& g, bool isMouseOver, bool isButtonDown)
{
    const float w = float(getWidth()), h = float(getHeight());
    const bool disabled = !isEnabled() || [this] {
        for (auto* p = getParentComponent(); p != nullptr; p = p->getParentComponent())
            if (!p->isEnabled())
                return true;
        return false;
    }();
    if (disabled)
        g.beginTransparencyLayer(0.5f);
    else
        g.saveState();
    // Shrinks by 1 percent around the centre: at a width of 200 the middle goes from 100 to 99,
    // and the shift of 1 puts it back at 100.
    if (isButtonDown)
        g.addTransform(juce::AffineTransform::scale(0.99f).translated(w * 0.005f, h * 0.005f));
    if (picture.isValid())
        g.drawImageTransformed(picture, juce::AffineTransform::scale(w / float(picture.getWidth()),
                                                                     h / float(picture.getHeight())));
    g.setColour(juce::Colours::black.withAlpha(juce::uint8(0xcc)));
    g.fillRect(0.0f, h - 36.0f, w, 36.0f);
    g.setColour(juce::Colours::white);
    g.setFont(juce::Font(14.0f, juce::Font::bold));
    g.drawFittedText(getButtonText(), 0, getHeight() - 36, getWidth(), 36, juce::Justification::centred, 2);
    if (disabled)
        g.endTransparencyLayer();
    else
        g.restoreState();
    // Drawn after the state is restored, so the frame keeps its full size and strength on a
    // pressed or disabled tile.
    if (isMouseOver)
    {
        g.setColour(juce::Colours::white.withAlpha(juce::uint8(0x80)));
        g.drawRect(getLocalBounds().toFloat(), 2.0f);
    }
}

Wizard::Wizard() : stepFont(16.0f)
{
    auto button = [this](const char* text, const char* tip, std::unique_ptr<juce::Drawable> icon, bool withText) {
        auto b = std::make_unique<IconButton>(widgets::tr(text), widgets::tr(tip));
        b->setButtonText(widgets::tr(text));
        b->setIcon(std::move(icon));
        b->setStyleFlags(withText ? IconButton::iconStyle | IconButton::textStyle : IconButton::iconStyle);
        b->setWantsKeyboardFocus(false);
        b->addListener(this);
        return b;
    };
    backButton = button("Back", "Move back to the previous wizard page", widgets::drawableFromSvg(chevronLeftInCircle), true);
    nextButton = button("Next", "Move forward to the next wizard page", widgets::drawableFromSvg(chevronRightInCircle), true);
    helpButton = button("Help", "Show online help for this page", images::create("Question"), false);
    menuButton = button("Menu", "Show the application menu", widgets::drawableFromSvg(menuBars), false);
    addAndMakeVisible(*backButton);
    addAndMakeVisible(*nextButton);
    // Added hidden; resized gives these two room only once something makes them visible.
    addChildComponent(*helpButton);
    addChildComponent(*menuButton);
    // Comes last because it calls resized, which uses all four buttons.
    setSize(640, 480);
}

Wizard::~Wizard()
{
    nextButton = nullptr;
    backButton = nullptr;
    helpButton = nullptr;
    menuButton = nullptr;
    // The raw pointers go before the pages they refer to; the pages are then deleted from last to
    // first.
    currentPage = nullptr;
    steps.clear();
    while (!pages.empty())
        pages.pop_back();
}

void Wizard::addListener(Listener* listener)
{
    if (listener != nullptr)
        listeners.push_back(listener);
}

void Wizard::removeListener(Listener* listener)
{
    listeners.remove(listener);
}

void Wizard::addWizardPage(WizardPage* page, bool showInStepBar)
{
    if (page == nullptr)
        return;
    pages.emplace_back(page);
    // Needed before showPage, which refuses a component that is not a child of the wizard.
    addChildComponent(page);
    page->setBounds(0, headerHeight, getWidth(), std::max(0, getHeight() - headerHeight));
    if (showInStepBar)
        steps.push_back(page);
    if (currentPage == nullptr)
        showPage(page);
    else
        repaintStepBar();
}

// Switches in a fixed order: the old page is hidden, then told; the new one is told while still
// hidden, then shown. The buttons are refreshed after activated, so they reflect whatever the page
// set up there.
bool Wizard::showPage(WizardPage* page)
{
    // Only the wizard's own pages.
    if (page == nullptr || page->getParentComponent() != this)
        return false;
    bool hadFocus = false;
    if (currentPage != nullptr)
    {
        // Once there is a current page its list binds every caller. A page 1 that lists {2} makes
        // this refuse page 3, and page 1 itself, before anything has changed.
        if (currentPage->getIdsOfAvailablePages().count(page->getPageId()) == 0)
            return false;
        // Hiding the page gives its focus away, to whatever the window
        // offers first (a docked panel): it goes to the new page instead.
        hadFocus = currentPage->hasKeyboardFocus(true);
        currentPage->setVisible(false);
        currentPage->deactivated();
    }
    currentPage = page;
    page->activated();
    page->setVisible(true);
    if (hadFocus && page->isShowing())
        page->grabKeyboardFocus();
    updateButtons();
    repaintStepBar();
    return true;
}

// Reads the current page's answers at this moment; a page whose answers change while it is shown
// needs this called again. The default id of -1 disables its button unless the page lists -1.
void Wizard::updateButtons()
{
    if (currentPage == nullptr)
    {
        backButton->setEnabled(false);
        nextButton->setEnabled(false);
        return;
    }
    const auto available = currentPage->getIdsOfAvailablePages();
    backButton->setEnabled(available.count(currentPage->getBackPageId()) != 0);
    auto setNext = [this](const char* text, std::unique_ptr<juce::Drawable> icon, bool enabled) {
        const auto label = widgets::tr(text);
        if (nextButton->getButtonText() != label)
        {
            nextButton->setIcon(std::move(icon));
            nextButton->setButtonText(label);
            nextButton->repaint();
        }
        nextButton->setEnabled(enabled);
    };
    switch (currentPage->getNextButtonStyle())
    {
    case WizardPage::nextStyle:
        setNext("Next", widgets::drawableFromSvg(chevronRightInCircle), available.count(currentPage->getNextPageId()) != 0);
        break;
    // Finish and Process do not depend on a next page id, so they stay enabled; onNextPage can
    // still refuse the click.
    case WizardPage::finishStyle:
        setNext("Finish", images::create("Flag"), true);
        break;
    case WizardPage::processStyle:
        setNext("Process", images::create("Coffee"), true);
        break;
    default:
        break;
    }
}

// The first page added with the id wins; null when no page has it.
WizardPage* Wizard::findPage(int pageId) const
{
    for (const auto& p : pages)
        if (p->getPageId() == pageId)
            return p.get();
    return nullptr;
}

void Wizard::buttonClicked(juce::Button* button)
{
    if (button == helpButton.get() || button == menuButton.get())
    {
        const bool help = button == helpButton.get();
        // A copy, so a listener may add or remove listeners from within its callback without
        // upsetting the loop.
        const auto current = listeners;
        for (auto* l : current)
            help ? l->helpButtonClicked(this, button) : l->menuButtonClicked(this, button);
        return;
    }
    if (currentPage == nullptr)
        return;
    if (button == backButton.get())
    {
        if (currentPage->onBackPage())
            if (auto* page = findPage(currentPage->getBackPageId()))
                showPage(page);
    }
    else if (button == nextButton.get())
    {
        if (!currentPage->onNextPage())
            return;
        // Finish closes the view if queryClose agrees; the other styles, Process included, go on
        // to the next page when there is one.
        if (currentPage->getNextButtonStyle() == WizardPage::finishStyle)
        {
            // The container may delete the wizard: nothing touches it afterwards.
            if (queryClose() && documentContainer != nullptr)
                documentContainer->closeDocument(this);
        }
        else if (auto* page = findPage(currentPage->getNextPageId()))
            showPage(page);
    }
}

void Wizard::repaintStepBar()
{
    repaint(0, 0, getWidth(), headerHeight);
}

// Each arrow's body is as wide as its name plus one bar height, and its tip reaches half a height
// further. With h = 40 and a name 60.2 wide, w is 61 + 40 = 101: the tip is at 121, the next arrow
// starts at 102 and its notch is at 122, so the two interlock with a gap of 1 pixel.
void Wizard::rebuildStepPaths()
{
    stepPaths.clear();
    const float h = float(headerHeight);
    float x = 0.0f;
    for (size_t i = 0; i < steps.size(); ++i)
    {
        const float w = std::ceil(stepFont.getStringWidthFloat(steps[i]->getName())) + h;
        juce::Path p;
        p.startNewSubPath(x, 0.0f);
        p.lineTo(x + w, 0.0f);
        p.lineTo(x + w + h / 2.0f, h / 2.0f);
        p.lineTo(x + w, h);
        p.lineTo(x, h);
        if (i > 0)
            p.lineTo(x + h / 2.0f, h / 2.0f);
        p.closeSubPath();
        stepPaths.push_back(p);
        x += w + 1.0f;
    }
}

int Wizard::stepAt(juce::Point<float> position) const
{
    int found = -1;
    for (size_t i = 0; i < stepPaths.size(); ++i)
        if (stepPaths[i].contains(position))
            found = int(i);
    return found;
}

void Wizard::paint(juce::Graphics& g)
{
    const float h = float(headerHeight);
    g.setGradientFill(juce::ColourGradient(stepBarColour.withMultipliedBrightness(1.4f), 0.0f, 0.0f,
                                           stepBarColour.withMultipliedBrightness(1.1f), 0.0f, h, false));
    g.fillRect(0, 0, getWidth(), headerHeight);
    // Steps may have been added or renamed since the last build; the loop below indexes stepPaths
    // by step and relies on equal lengths.
    rebuildStepPaths();
    std::set<int> available;
    if (currentPage != nullptr)
        available = currentPage->getIdsOfAvailablePages();
    g.setFont(stepFont);
    for (size_t i = 0; i < steps.size(); ++i)
    {
        const bool current = steps[i] == currentPage;
        juce::Colour base(current ? 0xffeeac18 : 0xffc3c6cc);
        float shift = 0.0f;
        if (int(i) == pressedStep)
        {
            base = base.withMultipliedBrightness(0.8f);
            shift = 1.0f;
        }
        else if (int(i) == hoveredStep)
            base = base.withMultipliedBrightness(0.9f);
        g.setGradientFill(juce::ColourGradient(base.withMultipliedBrightness(1.2f), 0.0f, 0.0f,
                                               base.withMultipliedBrightness(0.8f), 0.0f, h, false));
        g.fillPath(stepPaths[i]);
        // Half-transparent text marks steps that showPage would refuse; the current one stays
        // black even when it is not in its own list.
        const bool reachable = currentPage != nullptr && (current || available.count(steps[i]->getPageId()) != 0);
        g.setColour(reachable ? juce::Colours::black : juce::Colours::black.withAlpha(juce::uint8(0x80)));
        const auto bounds = stepPaths[i].getBounds();
        g.drawText(steps[i]->getName(),
                   juce::Rectangle<float>(std::floor(bounds.getX()) + shift, shift, bounds.getWidth(), h),
                   juce::Justification::centred, true);
    }
    if (getWidth() > 0)
    {
        g.setColour(juce::Colour(0x4c454954u));
        g.fillRect(0, 0, getWidth(), 1);
    }
}

// Places the buttons from the right edge inwards, with free holding the width left. At 640 wide
// with Help and Menu hidden, free starts at 624, Next covers 536 to 632 and Back 432 to 528. Each
// deduction is capped by what is left, so free stays at 0 or above and the buttons shrink in a
// narrow view. Making a hidden button visible does not run this by itself; resized has to be
// called afterwards.
void Wizard::resized()
{
    for (const auto& p : pages)
        p->setBounds(0, headerHeight, getWidth(), std::max(0, getHeight() - headerHeight));
    const int y = 6, bh = std::max(0, headerHeight - 12);
    const int width = std::max(getWidth(), 16);
    int free = width - 16;
    if (menuButton->isVisible())
    {
        const int w = std::min(free, 32);
        menuButton->setBounds(width - w - 8, y, w, bh);
        free -= w + std::min(free - w, 8);
    }
    if (helpButton->isVisible())
    {
        const int w = std::min(free, 32);
        free -= w;
        helpButton->setBounds(free + 8, y, w, bh);
        free -= std::min(free, 8);
    }
    {
        const int w = std::min(free, 96);
        free -= w;
        nextButton->setBounds(free + 8, y, w, bh);
        free -= std::min(free, 8);
    }
    const int w = std::min(free, 96);
    backButton->setBounds(free - w + 8, y, w, bh);
}

void Wizard::mouseMove(const juce::MouseEvent& e)
{
    rebuildStepPaths();
    hoveredStep = stepAt(e.position);
    repaintStepBar();
}

void Wizard::mouseExit(const juce::MouseEvent&)
{
    hoveredStep = -1;
    repaintStepBar();
}

// pressedStep affects only the painting; the step chosen is the one under the pointer on release.
void Wizard::mouseDown(const juce::MouseEvent& e)
{
    rebuildStepPaths();
    pressedStep = stepAt(e.position);
    repaintStepBar();
}

void Wizard::mouseUp(const juce::MouseEvent& e)
{
    pressedStep = -1;
    rebuildStepPaths();
    // Copies, since showPage runs page code that may add pages or rebuild the paths during the
    // loop.
    const auto paths = stepPaths;
    const auto shown = steps;
    for (size_t i = 0; i < paths.size() && i < shown.size(); ++i)
        if (paths[i].contains(e.position))
            showPage(shown[i]);
    repaint();
}
} // namespace velk
