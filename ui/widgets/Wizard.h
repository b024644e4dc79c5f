#pragma once

// The frame of step-by-step tools: a document view that shows one page at a
// time under a bar of arrow-shaped steps, with Back and Next at the right end
// of the bar. Derived wizards add their pages and decide which page follows
// which; the frame owns the pages and keeps the buttons in step.

#include "Applications/Tessiva/documentview/BaseDocumentView.h"
#include "ui/widgets/IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <list>
#include <memory>
#include <set>
#include <vector>

namespace velk
{
class WizardPage : public juce::Component
{
public:
    enum NextButtonStyle
    {
        nextStyle = 0,
        finishStyle = 1,
        processStyle = 2
    };

    explicit WizardPage(int pageId) : pageId(pageId) {}
    int getPageId() const { return pageId; }

    void paint(juce::Graphics& g) override;

    virtual void activated() {}
    virtual void deactivated() {}
    virtual bool onNextPage() { return true; }
    virtual bool onBackPage() { return true; }
    virtual int getNextPageId() { return -1; }
    virtual int getBackPageId() { return -1; }
    // The pages that may be shown from this one, by any means.
    virtual std::set<int> getIdsOfAvailablePages() { return {}; }
    virtual void taskStarted(const juce::String& statusText) { (void)statusText; }
    virtual void taskProgressChanged(const juce::String& statusText, float progress)
    {
        (void)statusText;
        (void)progress;
    }
    virtual void taskEnded() {}
    virtual int getNextButtonStyle() { return nextStyle; }

protected:
    int pageId;
};

// A large picture button with a caption strip, offered by pages as a choice.
class TileButton : public juce::TextButton
{
public:
    TileButton(const juce::String& text, const juce::String& toolTip);
    void paintButton(juce::Graphics& g, bool isMouseOver, bool isButtonDown) override;

    juce::Image picture;
};

class Wizard : public BaseDocumentView, public juce::Button::Listener
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void helpButtonClicked(Wizard* wizard, juce::Button* button) = 0;
        virtual void menuButtonClicked(Wizard* wizard, juce::Button* button) = 0;
    };

    Wizard();
    ~Wizard() override;

    // Ownership passes to the wizard; the first page added becomes current.
    void addWizardPage(WizardPage* page, bool showInStepBar);
    // False (nothing changed) unless the current page lists the page.
    bool showPage(WizardPage* page);
    void updateButtons();

    void addListener(Listener* listener);
    void removeListener(Listener* listener);

    WizardPage* getCurrentPage() const { return currentPage; }
    const std::vector<juce::Path>& getStepPaths() const { return stepPaths; }
    IconButton& getNextButton() { return *nextButton; }
    IconButton& getBackButton() { return *backButton; }
    IconButton& getHelpButton() { return *helpButton; }
    IconButton& getMenuButton() { return *menuButton; }
    int getHeaderHeight() const { return headerHeight; }
    const juce::Font& getStepFont() const { return stepFont; }

    bool saveToDefault() override { return false; }
    void buttonClicked(juce::Button* button) override;
    void mouseMove(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
    void resized() override;

protected:
    WizardPage* findPage(int pageId) const;
    void rebuildStepPaths();
    int stepAt(juce::Point<float> position) const;
    void repaintStepBar();

    std::vector<std::unique_ptr<WizardPage>> pages;
    std::vector<juce::Path> stepPaths;
    std::vector<WizardPage*> steps;
    WizardPage* currentPage = nullptr;
    std::list<Listener*> listeners;
    std::unique_ptr<IconButton> nextButton, backButton, helpButton, menuButton;
    int headerHeight = 40;
    juce::Font stepFont;
    int hoveredStep = -1;
    int pressedStep = -1;
};
} // namespace velk
