// The wizard frame (layout, step outlines, page changes, Finish through the
// document container, clicks on steps in a real window), the gauge with
// ranges and values that are not finite, and the option group header.
#include "ui/tests/support/GuiTestSupport.h"
#include "ui/themes/DarkTheme.h"
#include "ui/widgets/GaugeComponent.h"
#include "ui/widgets/OptionGroupComponent.h"
#include "ui/widgets/Wizard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cmath>
#include <functional>
#include <thread>

using namespace velk;

namespace
{
// Checks the widgets by calling their handlers and painting them into images; one test sends real
// X clicks instead. Scripted pages answer the wizard's questions from plain fields and write their
// activations into one shared log, so a test sets fields, triggers a change and then compares the
// log, the current page and the buttons. Geometry and colours are read from a finished paint, so
// painting comes before any look at the step outlines. Whatever JUCE or X delivers later (posted
// clicks, focus, window events) needs the message loop pumped before it is checked. The private
// display has to be up before a test body creates its components.
class WidgetTest : public ::testing::Test
{
protected:
    // A failed ASSERT here makes googletest skip the test body, so no component is created without
    // a display.
    void SetUp() override
    {
        ASSERT_EQ(uitest::startPrivateDisplay(), "") << "private X server";
        velk::startPendingEventWake(); // clicks taken into Xlib's queue are not left waiting
        for (const char* tool : { "xdotool", "/usr/bin/import" })
            ASSERT_NE(uitest::findProgram(tool), "") << tool << " is not installed";
    }
};

// Builds a one-click event without modifiers whose press position equals its own position. A
// mouseUp made this way says nothing about where the button went down, so the component has to
// remember the press itself.
juce::MouseEvent mouseAt(juce::Component& c, juce::Point<float> at)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                            &c, &c, now, at, now, 1, false);
}

// A page whose replies are public fields, so a test can change them between two steps. The log is
// held by reference: the pages of one wizard write to the same list, which shows the order of
// calls across pages.
class Page : public WizardPage
{
public:
    Page(int id, const char* name, std::vector<std::string>& l) : WizardPage(id), log(l) { setName(name); }
    // The suffix records whether the page is visible at the moment of the call. The tests expect
    // entries without it, which pins the order: a page is activated before it is shown and
    // deactivated after it is hidden.
    void activated() override { log.push_back("activated " + std::to_string(pageId) + (isVisible() ? " visible" : "")); }
    void deactivated() override { log.push_back("deactivated " + std::to_string(pageId) + (isVisible() ? " visible" : "")); }
    bool onNextPage() override { return allowNext; }
    int getNextPageId() override { return next; }
    int getBackPageId() override { return back; }
    std::set<int> getIdsOfAvailablePages() override { return available; }
    int getNextButtonStyle() override { return style; }

    std::vector<std::string>& log;
    std::set<int> available;
    // No page in these tests has the id -1, so a page left at the default leads nowhere in either
    // direction.
    int next = -1, back = -1, style = nextStyle;
    bool allowNext = true;
};

// Lets a test choose the answer that decides whether Finish has to ask before closing.
class TestWizard : public Wizard
{
public:
    bool isContentModified() override { return modified; }
    bool modified = false;
};

// Deletes the view it is asked to close, as the document tabs do.
class Container : public BaseDocumentViewContainer
{
public:
    void documentNameUpdated() override {}
    // The view is gone when this returns, so nothing up the call chain may touch it afterwards,
    // including the wizard whose Finish led here.
    bool closeDocument(BaseDocumentView* view) override
    {
        ++closes;
        delete view;
        return true;
    }
    std::list<BaseDocumentView*> getDocumentViews() override { return {}; }
    int closes = 0;
};

// Three steps: 1 -> 2 -> 3, each listing its neighbours.
struct ThreePages
{
    // The fields are filled before the pages are added, because adding the first page activates it
    // at once and the buttons then depend on its list and style.
    explicit ThreePages(Wizard& w)
    {
        first = new Page(1, "Import", log);
        second = new Page(2, "Restore", log);
        third = new Page(3, "Export", log);
        first->available = { 2 };
        first->next = 2;
        second->available = { 1, 3 };
        second->back = 1;
        second->next = 3;
        third->available = { 2 };
        third->back = 2;
        // The third page has no next page; its style is what keeps the Next button enabled and
        // turns its text into Finish.
        third->style = WizardPage::finishStyle;
        w.addWizardPage(first, true);
        w.addWizardPage(second, true);
        w.addWizardPage(third, true);
    }
    std::vector<std::string> log;
    Page *first, *second, *third;
};
} // namespace

TEST_F(WidgetTest, WizardButtonsAndStepOutlines)
{
    TestWizard wizard;
    ThreePages pages(wizard);
    wizard.setSize(640, 480);
    // Buttons are laid out from the right with gaps of 8: 640 - 8 - 96 = 536 for Next, then 536 -
    // 8 - 96 = 432 for Back.
    EXPECT_EQ(wizard.getNextButton().getBounds(), juce::Rectangle<int>(536, 6, 96, 28));
    EXPECT_EQ(wizard.getBackButton().getBounds(), juce::Rectangle<int>(432, 6, 96, 28));
    EXPECT_FALSE(wizard.getHelpButton().isVisible());
    EXPECT_EQ(pages.first->getBounds(), juce::Rectangle<int>(0, 40, 640, 440));
    wizard.getHelpButton().setVisible(true);
    wizard.getMenuButton().setVisible(true);
    // Called by hand because showing a child does not change the wizard's size, and JUCE calls
    // resized() for size changes. The two 32 pixel buttons then take the right end and push Next
    // left by 2 * (32 + 8) = 80, from 536 to 456.
    wizard.resized();
    EXPECT_EQ(wizard.getMenuButton().getBounds(), juce::Rectangle<int>(600, 6, 32, 28));
    EXPECT_EQ(wizard.getHelpButton().getBounds(), juce::Rectangle<int>(560, 6, 32, 28));
    EXPECT_EQ(wizard.getNextButton().getBounds(), juce::Rectangle<int>(456, 6, 96, 28));
    EXPECT_EQ(wizard.getBackButton().getBounds(), juce::Rectangle<int>(352, 6, 96, 28));
    EXPECT_FALSE(wizard.getNextButton().getWantsKeyboardFocus());

    // A step is its caption plus the header height wide, with a point of
    // half the header; the next one starts one pixel after the caption box.
    juce::Image image(juce::Image::ARGB, 640, 480, true);
    juce::Graphics g(image);
    // Paints the wizard with its children into the image, without a window. The outlines are read
    // after this pass.
    wizard.paintEntireComponent(g, false);
    const auto& paths = wizard.getStepPaths();
    ASSERT_EQ(paths.size(), 3u);
    float x = 0.0f;
    for (size_t i = 0; i < 3; ++i)
    {
        const auto name = std::vector<const char*> { "Import", "Restore", "Export" }[i];
        // The caption width is rounded up before the 40 pixel header height is added, so every
        // step starts on a whole pixel.
        const float w = std::ceil(wizard.getStepFont().getStringWidthFloat(name)) + 40.0f;
        EXPECT_FLOAT_EQ(paths[i].getBounds().getX(), x) << name;
        // The point reaches 20 pixels past the caption box while the next step starts 1 pixel
        // after the box, so the bounds of neighbours overlap; the point fits into the notch of the
        // next step.
        EXPECT_FLOAT_EQ(paths[i].getBounds().getRight(), x + w + 20.0f) << name;
        EXPECT_FLOAT_EQ(paths[i].getBounds().getHeight(), 40.0f);
        // The test point is 5 pixels in at half height. Only the first step has a straight left
        // edge and contains it; in the others it falls into the notch.
        EXPECT_EQ(paths[i].contains(x + 5.0f, 20.0f), i == 0) << name; // the notch
        x += w + 1.0f;
    }
    // The current step amber, the others grey.
    const auto current = image.getPixelAt(10, 20), other = image.getPixelAt(int(paths[1].getBounds().getCentreX()), 20);
    // Amber is told by strong red with little blue, grey by red and blue lying close together, so
    // small changes of shade do not break the test.
    EXPECT_GT(current.getRed(), 200);
    EXPECT_LT(current.getBlue(), 60);
    EXPECT_NEAR(other.getRed(), other.getBlue(), 20);
}

// Fixes the step geometry with whole numbers, independent of the font: the caption is searched for
// until it measures 100 pixels.
TEST_F(WidgetTest, WizardStepOfAHundredPixelCaption)
{
    TestWizard wizard;
    juce::String caption;
    // Mixes wide and narrow letters to reach the width; both loops stop as soon as a caption is
    // found.
    for (int wide = 0; wide < 20 && caption.isEmpty(); ++wide)
        for (int narrow = 0; narrow < 60 && caption.isEmpty(); ++narrow)
        {
            const auto text = juce::String::repeatedString("W", wide) + juce::String::repeatedString("i", narrow);
            if (std::ceil(wizard.getStepFont().getStringWidthFloat(text)) == 100.0f)
                caption = text;
        }
    ASSERT_TRUE(caption.isNotEmpty()) << "no caption of 100 pixels";
    std::vector<std::string> log;
    auto* first = new Page(1, "", log);
    // The name is set separately because the constructor takes a C string and the caption is a
    // juce::String. It has to be there before the wizard is painted, as it sets the step's width.
    first->setName(caption);
    wizard.addWizardPage(first, true);
    wizard.addWizardPage(new Page(2, "Next step", log), true);
    juce::Image image(juce::Image::ARGB, 640, 480, true);
    juce::Graphics g(image);
    wizard.paintEntireComponent(g, false);
    ASSERT_EQ(wizard.getStepPaths().size(), 2u);
    // 100 for the caption plus 40 for the header makes a box of 140; the point adds 20, giving
    // 160. The next step starts at 140 + 1 = 141.
    EXPECT_EQ(wizard.getStepPaths()[0].getBounds(), juce::Rectangle<float>(0.0f, 0.0f, 160.0f, 40.0f));
    EXPECT_FLOAT_EQ(wizard.getStepPaths()[1].getBounds().getX(), 141.0f);
}

TEST_F(WidgetTest, WizardPageChangesFollowTheAvailablePages)
{
    TestWizard wizard;
    EXPECT_FALSE(wizard.getBackButton().isEnabled() && wizard.getCurrentPage() != nullptr);
    ThreePages pages(wizard);
    EXPECT_EQ(pages.log, (std::vector<std::string> { "activated 1" }));
    EXPECT_EQ(wizard.getCurrentPage(), pages.first);
    EXPECT_TRUE(pages.first->isVisible());
    EXPECT_FALSE(pages.second->isVisible());
    EXPECT_FALSE(wizard.getBackButton().isEnabled());
    EXPECT_TRUE(wizard.getNextButton().isEnabled());
    EXPECT_EQ(wizard.getNextButton().getButtonText(), "Next");

    // Page 3 is not listed by page 1.
    EXPECT_FALSE(wizard.showPage(pages.third));
    EXPECT_EQ(wizard.getCurrentPage(), pages.first);

    // Calls the handler directly, so the page has changed when the call returns and no pumping is
    // needed, unlike triggerClick().
    wizard.buttonClicked(&wizard.getNextButton());
    EXPECT_EQ(wizard.getCurrentPage(), pages.second);
    EXPECT_EQ(pages.log, (std::vector<std::string> { "activated 1", "deactivated 1", "activated 2" }));
    EXPECT_TRUE(wizard.getBackButton().isEnabled());
    wizard.buttonClicked(&wizard.getBackButton());
    EXPECT_EQ(wizard.getCurrentPage(), pages.first);
    // The page can veto Next through onNextPage() even though page 2 is listed and the button is
    // enabled.
    pages.first->allowNext = false;
    wizard.buttonClicked(&wizard.getNextButton());
    EXPECT_EQ(wizard.getCurrentPage(), pages.first);
    pages.first->allowNext = true;

    // Next leads to a page that does not exist: nothing happens.
    pages.first->next = 9;
    // Page 9 is listed as available too, so the change fails because there is no such page and not
    // because the list forbids it.
    pages.first->available = { 2, 9 };
    wizard.buttonClicked(&wizard.getNextButton());
    EXPECT_EQ(wizard.getCurrentPage(), pages.first);

    // An empty list disables both buttons; styles 1 and 2 enable Next anyway.
    struct Case
    {
        int style;
        const char* text;
        bool enabled;
    };
    pages.first->available = {};
    // The style 7 shows the fallback: a style other than next or finish reads "Process" and
    // enables the button.
    for (const auto& c : { Case { WizardPage::nextStyle, "Next", false }, Case { WizardPage::finishStyle, "Finish", true },
                           Case { WizardPage::processStyle, "Process", true }, Case { 7, "Process", true } })
    {
        pages.first->style = c.style;
        // Changing a field of the page does not tell the wizard, so the buttons are refreshed by
        // hand.
        wizard.updateButtons();
        EXPECT_EQ(wizard.getNextButton().getButtonText(), c.text) << c.style;
        EXPECT_EQ(wizard.getNextButton().isEnabled(), c.enabled) << c.style;
        EXPECT_FALSE(wizard.getBackButton().isEnabled());
    }
    // Clicks on steps are refused.
    juce::Image image(juce::Image::ARGB, 640, 480, true);
    juce::Graphics g(image);
    wizard.paintEntireComponent(g, false);
    // The page's list is still empty here, so even the neighbouring step must not react to a full
    // press and release.
    const auto second = wizard.getStepPaths()[1].getBounds().getCentre();
    wizard.mouseDown(mouseAt(wizard, second));
    wizard.mouseUp(mouseAt(wizard, second));
    EXPECT_EQ(wizard.getCurrentPage(), pages.first);
    // A page listing itself is shown again.
    pages.first->available = { 1 };
    pages.log.clear();
    const auto first = wizard.getStepPaths()[0].getBounds().getCentre();
    wizard.mouseDown(mouseAt(wizard, first));
    wizard.mouseUp(mouseAt(wizard, first));
    // Showing the current page again runs the whole cycle, with the page hidden in between:
    // neither entry carries the visible suffix.
    EXPECT_EQ(pages.log, (std::vector<std::string> { "deactivated 1", "activated 1" }));
}

// Runs Finish on the last page for each outcome of the closing question and checks who is left
// holding the wizard.
TEST_F(WidgetTest, WizardFinishAsksQueryCloseAndClosesThroughItsContainer)
{
    struct Case
    {
        bool modified;
        int answer; // 1 yes (saving fails), 2 no, 0 cancel
        bool closed;
        int questions;
    };
    // An unmodified wizard closes without a question. A modified one asks once: "no" closes it,
    // while "cancel" and a "yes" whose saving fails both leave it open on page 3.
    for (const auto& c : { Case { false, 0, true, 0 }, Case { true, 2, true, 1 }, Case { true, 0, false, 1 },
                           Case { true, 1, false, 1 } })
    {
        int questions = 0;
        // The hook is static and captures locals of this iteration by reference, so it is replaced
        // in each round and cleared after the loop.
        BaseDocumentView::questionHook = [&](const juce::String&, const juce::String&) {
            ++questions;
            return c.answer;
        };
        Container container;
        // Allocated with new because the container deletes it when it closes. The SafePointer
        // turns null at that moment and is the only way to reach the wizard after the click.
        auto* wizard = new TestWizard();
        wizard->modified = c.modified;
        wizard->documentContainer = &container;
        juce::Component::SafePointer<TestWizard> safe(wizard);
        ThreePages pages(*wizard);
        // Page 1 does not list page 3, so the wizard has to pass through page 2 to get there.
        wizard->showPage(pages.second);
        wizard->showPage(pages.third);
        EXPECT_EQ(wizard->getNextButton().getButtonText(), "Finish");
        EXPECT_TRUE(wizard->getNextButton().isEnabled());
        // The click is posted as a message and runs inside the pump below. From there on the raw
        // pointer may dangle.
        wizard->getNextButton().triggerClick();
        uitest::pump(50);
        EXPECT_EQ(questions, c.questions);
        EXPECT_EQ(container.closes, c.closed ? 1 : 0);
        EXPECT_EQ(safe == nullptr, c.closed);
        if (safe != nullptr)
        {
            EXPECT_EQ(safe->getCurrentPage(), pages.third);
            // Only a wizard that refused to close is still owned by the test.
            delete safe.getComponent();
        }
    }
    // Otherwise a later test could call a lambda that refers to dead locals. The checks above use
    // EXPECT rather than ASSERT, so a failure does not skip this reset.
    BaseDocumentView::questionHook = nullptr;
}

TEST_F(WidgetTest, WizardStepClicksInARealWindow)
{
    // Declared outside the inner block so that the wizard is destroyed before the theme it draws
    // with.
    DarkTheme theme(localization::English);
    juce::LookAndFeel::setDefaultLookAndFeel(&theme);
    {
        TestWizard wizard;
        ThreePages pages(wizard);
        wizard.setName("velk-wizard");
        wizard.addToDesktop(0);
        wizard.setTopLeftPosition(0, 0);
        wizard.setVisible(true);
        // Gives the window time to appear and paint before the outlines are read.
        uitest::pump(200);
        // The centres are copied before the thread starts, so the thread does not read the
        // wizard's paths while the message thread may be repainting.
        const auto third = wizard.getStepPaths()[2].getBounds().getCentre().toInt();
        const auto second = wizard.getStepPaths()[1].getBounds().getCentre().toInt();
        const auto id = std::to_string(reinterpret_cast<uintptr_t>(wizard.getWindowHandle()));
        juce::Image shot;
        std::atomic<bool> done { false };
        std::vector<WizardPage*> seen;
        // The xdotool calls block, and the clicks they send are handled on the message thread.
        // They therefore run on a second thread while this one keeps pumping.
        std::thread user([&] {
            auto clickAt = [&](juce::Point<int> p) {
                uitest::xdotool({ "mousemove", "--window", id, "--sync", std::to_string(p.x), std::to_string(p.y) });
                uitest::xdotool({ "sleep", "0.1" });
                uitest::xdotool({ "click", "1" });
                uitest::xdotool({ "sleep", "0.3" });
                // Components may be read from another thread only under this lock. It is granted
                // by the running message loop, so the main thread has to keep pumping until the
                // last click has been recorded.
                const juce::MessageManagerLock lock;
                seen.push_back(wizard.getCurrentPage());
            };
            clickAt(third);  // not listed by page 1
            clickAt(second); // listed
            // The centre of the Next button, which is 96 by 28 at (536, 6) in a wizard 640 wide:
            // (584, 20).
            clickAt({ 536 + 48, 6 + 14 }); // Next
            shot = uitest::screenshot(id);
            // Set last, after the list and the screenshot are complete. The main thread reads both
            // only after the join.
            done = true;
        });
        // Joining without this loop would hang: the thread would wait for the message lock and the
        // main thread for the thread.
        while (!done)
            uitest::pump(10);
        user.join();
        // The first click is refused, so page 1 is seen once more before pages 2 and 3.
        EXPECT_EQ(seen, (std::vector<WizardPage*> { pages.first, pages.second, pages.third }));
        ASSERT_TRUE(shot.isValid());
        if (const char* folder = std::getenv("VELK_SCREENSHOT_DIR"); folder != nullptr && *folder != '\0')
        {
            const auto file = juce::File(folder).getChildFile("velk-wizard.png");
            // juce::FileOutputStream appends to an existing file, so an old picture has to go
            // first.
            file.deleteFile();
            juce::FileOutputStream out(file);
            juce::PNGImageFormat().writeImageToStream(shot, out);
        }
        // Page 3 is current by now, so the third step is amber and the second grey. Row 5 is near
        // the top of the 40 pixel header.
        const auto amber = shot.getPixelAt(third.x, 5), grey = shot.getPixelAt(second.x, 5);
        EXPECT_GT(amber.getRed(), 200) << uitest::describe(amber);
        EXPECT_LT(amber.getBlue(), 60) << uitest::describe(amber);
        EXPECT_NEAR(grey.getRed(), grey.getBlue(), 20) << uitest::describe(grey);
        EXPECT_EQ(wizard.getNextButton().getButtonText(), "Finish");
    }
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}

// The keyboard focus stays in the wizard across a page change: what the old
// page held goes to the new page's first control, not out of the wizard.
TEST_F(WidgetTest, APageChangeHandsTheFocusToTheNewPage)
{
    TestWizard wizard;
    ThreePages pages(wizard);
    // Declared after the wizard, so the editors are destroyed first and leave their pages while
    // these still exist.
    juce::TextEditor onFirst, onSecond;
    for (auto [page, editor] : {std::pair{pages.first, &onFirst}, std::pair{pages.second, &onSecond}})
    {
        page->addAndMakeVisible(*editor);
        editor->setBounds(10, 10, 200, 24);
    }
    wizard.setSize(640, 480);
    wizard.addToDesktop(0);
    wizard.setVisible(true);
    uitest::pump(200);
    onFirst.grabKeyboardFocus();
    uitest::pump(50);
    // A precondition: without the focus on the old page there would be nothing to hand over. The
    // argument false leaves child components out.
    ASSERT_TRUE(onFirst.hasKeyboardFocus(false));
    wizard.buttonClicked(&wizard.getNextButton());
    uitest::pump(50);
    ASSERT_EQ(wizard.getCurrentPage(), pages.second);
    EXPECT_EQ(juce::Component::getCurrentlyFocusedComponent(), &onSecond);
    // A change while the focus is elsewhere leaves it there.
    juce::TextEditor outside;
    outside.setSize(100, 24);
    outside.addToDesktop(0);
    outside.setVisible(true);
    uitest::pump(100);
    outside.grabKeyboardFocus();
    uitest::pump(50);
    // The handler is called directly because a real click could move the focus by itself and blur
    // the result.
    wizard.buttonClicked(&wizard.getBackButton());
    uitest::pump(50);
    ASSERT_EQ(wizard.getCurrentPage(), pages.first);
    EXPECT_FALSE(onFirst.hasKeyboardFocus(false));
}

// --- Gauge ------------------------------------------------------------------------

TEST_F(WidgetTest, GaugeBarAndMarkerForEdgeAndNonFiniteValues)
{
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        double value, minimum, maximum;
        float marker;
        int barTop; // first row of the bar; 100: no bar
        int markerRow; // -1: none
    };
    // With 100 rows, a share f of the range puts the bar's top at 100 - 100 * f. The marker
    // follows the same scale: -15 in -60..0 is 0.75, row 25. Values beyond the range are clamped,
    // infinities included, and NaN draws nothing. A marker outside the range is left out instead
    // of clamped. With an empty range (1..1) a value above it fills the bar, a value equal or
    // below leaves it empty, and no marker appears.
    for (const auto& c : { Case { 0.0, 0.0, 1.0, 0.25f, 100, 75 }, Case { 1.0, 0.0, 1.0, 2.0f, 0, -1 },
                           Case { 0.5, 0.0, 1.0, -1.0f, 50, -1 }, Case { -60.0, -60.0, 0.0, -15.0f, 100, 25 },
                           Case { -inf, -60.0, 0.0, 0.0f, 100, 0 }, Case { inf, -60.0, 0.0, 1.0f, 0, -1 },
                           Case { nan, 0.0, 1.0, float(nan), 100, -1 }, Case { 5.0, 1.0, 1.0, 1.0f, 0, -1 },
                           Case { 1.0, 1.0, 1.0, 1.0f, 100, -1 }, Case { 0.0, 1.0, 1.0, 1.0f, 100, -1 },
                           Case { 3.0, 0.0, 1.0, 0.5f, 0, 50 } })
    {
        GaugeComponent gauge;
        gauge.setColour(GaugeComponent::barColourId, juce::Colours::red);
        gauge.setColour(GaugeComponent::backgroundColourId, juce::Colours::black);
        // At a height of 100, one row is one per cent of the range.
        gauge.setSize(10, 100);
        gauge.value = c.value;
        gauge.minimum = c.minimum;
        gauge.maximum = c.maximum;
        gauge.markerValue = c.marker;
        const auto image = gauge.createComponentSnapshot(gauge.getLocalBounds());
        const std::string name = std::to_string(c.value) + " in " + std::to_string(c.minimum) + ".." +
                                 std::to_string(c.maximum);
        for (int y = 0; y < 100; ++y)
        {
            // The marker has the bar's colour, so inside the bar it cannot be told apart: in the
            // last case row 50 is red either way.
            const bool red = y >= c.barTop || y == c.markerRow;
            EXPECT_EQ(image.getPixelAt(5, y), red ? juce::Colours::red : juce::Colours::black) << name << " row " << y;
            // Stops at the first wrong row, so a shifted bar reports one failure per case instead
            // of dozens.
            if (image.getPixelAt(5, y) != (red ? juce::Colours::red : juce::Colours::black))
                break;
        }
    }
}

// --- Option group header ----------------------------------------------------------

namespace
{
struct ToggleRecorder : OptionGroupComponent::Listener
{
    void toggleStateChanged(OptionGroupComponent*, bool enabled) override { states.push_back(enabled); }
    std::vector<bool> states;
};
} // namespace

// Feeds presses and releases in and around the 26 pixel header and checks the state, the listener
// calls and the look.
TEST_F(WidgetTest, OptionGroupTogglesOnlyOnAReleaseInTheHeader)
{
    OptionGroupComponent group;
    group.setName("Noise gate");
    group.setSize(200, 80);
    ToggleRecorder recorder;
    group.addListener(&recorder);
    EXPECT_EQ(group.headerHeight, 26);

    group.mouseDown(mouseAt(group, { 50, 10 }));
    EXPECT_TRUE(group.headerPressed);
    // Taken between press and release, since the pressed look ends with the mouseUp; both pictures
    // are compared below.
    auto pressed = group.createComponentSnapshot(group.getLocalBounds());
    group.mouseUp(mouseAt(group, { 50, 60 })); // released below the header
    EXPECT_FALSE(group.headerPressed);
    EXPECT_FALSE(group.enabledState);
    EXPECT_TRUE(recorder.states.empty());
    auto released = group.createComponentSnapshot(group.getLocalBounds());
    // The line under the header: orange while pressed, dark otherwise.
    EXPECT_GT(pressed.getPixelAt(100, 25).getRed(), 200) << uitest::describe(pressed.getPixelAt(100, 25));
    EXPECT_LT(released.getPixelAt(100, 25).getRed(), 100) << uitest::describe(released.getPixelAt(100, 25));

    // The release may be at another point than the press, as long as it is in the header.
    group.mouseDown(mouseAt(group, { 50, 10 }));
    group.mouseUp(mouseAt(group, { 60, 12 }));
    EXPECT_TRUE(group.enabledState);
    group.mouseDown(mouseAt(group, { 50, 40 })); // below the header: not pressed
    EXPECT_FALSE(group.headerPressed);
    // The release alone decides: the press at y 40 did not mark the header as pressed, yet letting
    // go at y 10 still toggles, here from on to off.
    group.mouseUp(mouseAt(group, { 50, 10 }));
    EXPECT_FALSE(group.enabledState);
    // The height would fit the header, but x 250 lies beyond the width of 200, so the recorder
    // keeps just two entries.
    group.mouseUp(mouseAt(group, { 250, 10 })); // outside
    EXPECT_EQ(recorder.states, (std::vector<bool> { true, false }));

    // The power icon is orange when on.
    auto iconPixels = [&](bool on) {
        // Sets the field directly, which changes the look without a call to the listener.
        group.enabledState = on;
        const auto image = group.createComponentSnapshot(group.getLocalBounds());
        int orange = 0;
        // Counts orange pixels in the 16 by 16 square at (6, 4), where the icon is drawn.
        for (int y = 4; y < 20; ++y)
            for (int x = 6; x < 22; ++x)
                orange += image.getPixelAt(x, y).getRed() > 180 && image.getPixelAt(x, y).getBlue() < 80;
        return orange;
    };
    EXPECT_GT(iconPixels(true), 20);
    EXPECT_EQ(iconPixels(false), 0);
}

TEST_F(WidgetTest, TileButtonPictureCaptionPressAndDisabledLook)
{
    juce::Image red(juce::Image::RGB, 50, 25, false);
    red.clear(red.getBounds(), juce::Colours::red);
    // The second argument comes back as the tooltip at the end of the test.
    TileButton tile("Record from a turntable", "Record");
    tile.picture = red;
    tile.setSize(200, 100);
    // Calls paintButton() with chosen flags, so no mouse is needed. The image starts transparent,
    // so alpha 0 means that nothing was drawn there.
    auto draw = [&](bool over, bool down) {
        juce::Image image(juce::Image::ARGB, 200, 100, true);
        juce::Graphics g(image);
        tile.paintButton(g, over, down);
        return image;
    };
    const auto normal = draw(false, false);
    EXPECT_EQ(normal.getPixelAt(0, 10), juce::Colours::red); // stretched to the whole width
    EXPECT_TRUE(uitest::near(normal.getPixelAt(199, 10), juce::Colours::red, 4));
    const auto strip = normal.getPixelAt(2, 98); // red under black at alpha 0xcc
    // Black at alpha 0xcc leaves 255 - 204 = 51 of the red, which is 0x33.
    EXPECT_NEAR(strip.getRed(), 0x33, 2) << uitest::describe(strip);
    int white = 0;
    // The picture is pure red and the strip only darkens it, so a high green value can come only
    // from the light text.
    for (int y = 64; y < 100; ++y)
        for (int x = 0; x < 200; ++x)
            white += normal.getPixelAt(x, y).getGreen() > 200;
    EXPECT_GT(white, 50); // the caption

    const auto pressed = draw(false, true); // 1 per cent smaller about the centre
    // 99 per cent of 200 is 198 pixels, centred from x 1 to 199, so column 0 stays empty.
    EXPECT_EQ(pressed.getPixelAt(0, 10).getAlpha(), 0);
    EXPECT_EQ(pressed.getPixelAt(100, 10), juce::Colours::red);
    const auto hovered = draw(true, true); // the frame is not scaled
    // Column 0 is empty in a pressed tile, so what shows here is the hover frame. Its green sets
    // it apart from the red picture.
    EXPECT_GT(hovered.getPixelAt(0, 10).getAlpha(), 100);
    EXPECT_GT(hovered.getPixelAt(0, 10).getGreen(), 100);

    // The disabled state is not among the paint flags; it is set on the tile itself before drawing
    // and halves the opacity, 255 / 2 being about 128.
    tile.setEnabled(false);
    const auto disabled = draw(false, false);
    EXPECT_NEAR(disabled.getPixelAt(100, 10).getAlpha(), 128, 2);
    EXPECT_EQ(tile.getTooltip(), "Record");
}
