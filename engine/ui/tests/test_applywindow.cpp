// The apply window without a display: its main button, preview keys and
// buttons, retargeting, closing, the random-access start, its size rules and
// the bar's layout and colours.
#include "support/EngineUiTestSupport.h"

#include "core/LanguageCode.h"
#include "dsp/dynamics/RandomAccessAudioProcessor.h"
#include "engine/ui/ApplyProcessorComponent.h"
#include "engine/ui/EditingSettings.h"

#include <gtest/gtest.h>

#include <memory>

using namespace velk;
using namespace velk::audio;
using velk::enginetest::LoggingTarget;
using velk::enginetest::PanelProcessor;

namespace
{
using Log = std::vector<std::string>;

// Sets the auto-close setting for one scope. The destructor writes true, not the earlier value;
// true is also what the window uses when the setting is absent, so tests that follow see the
// default.
struct AutoCloseSetting
{
    explicit AutoCloseSetting(bool value)
    {
        editing::properties::_gPropertiesContainer.setProperty<bool>(editing::settings::autoCloseAfterProcess, value,
                                                                     false);
    }
    ~AutoCloseSetting()
    {
        editing::properties::_gPropertiesContainer.setProperty<bool>(editing::settings::autoCloseAfterProcess, true,
                                                                     false);
    }
};

// Calls the handler directly, so no focus or display is needed; the result tells whether the
// window used the key.
bool press(ApplyProcessorComponent& window, int code)
{
    return window.keyPressed(juce::KeyPress(code), &window);
}
} // namespace

TEST(ApplyWindow, MainButtonTextAndPreviewButtonsFollowTheProcessorKind)
{
    struct Case
    {
        int kind;
        bool canApply;
        const char* text;
        bool preview;
    };
    // Without canApply the text is Close for each kind, while the preview buttons depend on the
    // kind alone: only AnalysisFirst hides them.
    const Case cases[] = {{ProcessingInfo::Effect, true, "Process", true},
                          {ProcessingInfo::Generator, true, "Insert", true},
                          {ProcessingInfo::AnalysisFirst, true, "Process", false},
                          {ProcessingInfo::Effect, false, "Close", true},
                          {ProcessingInfo::Generator, false, "Close", true},
                          {ProcessingInfo::AnalysisFirst, false, "Close", false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.kind) + (c.canApply ? " apply" : " member"));
        ApplyProcessorComponent window(std::make_shared<PanelProcessor>(c.kind, 300, 200), c.canApply);
        auto& bar = window.getTransportPanel();
        EXPECT_EQ(bar.mainButton.getButtonText(), c.text);
        EXPECT_TRUE(bar.mainButton.isVisible());
        EXPECT_EQ(bar.playButton.isVisible(), c.preview);
        EXPECT_EQ(bar.stopButton.isVisible(), c.preview);
        EXPECT_EQ(bar.bypassButton.isVisible(), c.preview);
        EXPECT_FALSE(bar.presetsButton.isVisible()) << "built-in effects have no presets button";
        EXPECT_EQ(window.getName(), "Panel Processor");
        // No target yet: play, stop and the main button are disabled.
        EXPECT_FALSE(bar.playButton.isEnabled());
        EXPECT_FALSE(bar.mainButton.isEnabled());
        EXPECT_TRUE(bar.stopButton.getToggleState());
    }
}

TEST(ApplyWindow, SpacePreviewsAndStopsReturnProcessesAndTheWindowStaysOpenWithoutAutoClose)
{
    // Declared before the window so that it is destroyed after it; the window's destructor still
    // calls its target.
    LoggingTarget target;
    ApplyProcessorComponent window(std::make_shared<PanelProcessor>(0, 300, 200), true);
    window.setVisible(true);
    window.setTarget(&target);
    auto& bar = window.getTransportPanel();
    EXPECT_TRUE(bar.playButton.isEnabled() && bar.mainButton.isEnabled());

    EXPECT_TRUE(press(window, juce::KeyPress::spaceKey));
    EXPECT_TRUE(bar.playButton.getToggleState());
    EXPECT_FALSE(bar.stopButton.getToggleState());
    EXPECT_TRUE(press(window, juce::KeyPress::spaceKey));
    EXPECT_FALSE(bar.playButton.getToggleState());
    EXPECT_TRUE(bar.stopButton.getToggleState());
    EXPECT_EQ(target.log, (Log{"preview", "stop"}));

    // The bypass button's state goes with the next preview.
    target.log.clear();
    bar.buttonClicked(&bar.bypassButton);
    EXPECT_TRUE(bar.bypassButton.getToggleState());
    window.play();
    bar.buttonClicked(&bar.stopButton);
    EXPECT_EQ(target.log, (Log{"bypass on", "preview bypassed", "stop"}));
    EXPECT_FALSE(press(window, 'a')) << "other keys are not used";

    {
        // Lives to the end of this block only, so Return leaves the window open here and the main
        // button after it hides the window.
        const AutoCloseSetting keepOpen(false);
        target.log.clear();
        EXPECT_TRUE(press(window, juce::KeyPress::returnKey));
        EXPECT_EQ(target.log, (Log{"apply"}));
        EXPECT_TRUE(window.isVisible());
    }
    target.log.clear();
    bar.buttonClicked(&bar.mainButton);
    EXPECT_EQ(target.log, (Log{"apply"}));
    EXPECT_FALSE(window.isVisible()) << "the setting is true when absent or set";
}

TEST(ApplyWindow, ANewTargetStopsThePreviewOfTheOldOneAndResetsTheButtons)
{
    LoggingTarget first, second;
    // On the heap so that reset() can destroy the window while both targets are alive to log it.
    auto window = std::make_unique<ApplyProcessorComponent>(std::make_shared<PanelProcessor>(0, 300, 200), true);
    window->setTarget(&first);
    window->play();
    ASSERT_TRUE(window->getTransportPanel().playButton.getToggleState());
    window->setTarget(&second);
    // play() logged the first entry and setTarget() the second; "leaving" tells a change of target
    // from a stop by the user.
    EXPECT_EQ(first.log, (Log{"preview", "stop leaving"}));
    EXPECT_TRUE(second.log.empty()) << "nothing until the user presses play";
    EXPECT_FALSE(window->getTransportPanel().playButton.getToggleState());
    EXPECT_TRUE(window->getTransportPanel().stopButton.getToggleState());
    window->setTarget(&second);
    EXPECT_TRUE(second.log.empty()) << "the same target again changes nothing";

    // Without a target Space does nothing and Return only hides.
    window->setTarget(nullptr);
    // No preview ever ran on second, yet it is told to stop: detaching a target sends this whether
    // or not one was running.
    EXPECT_EQ(second.log, (Log{"stop leaving"}));
    window->setVisible(true);
    // The key still counts as used, though no preview starts.
    EXPECT_TRUE(press(*window, juce::KeyPress::spaceKey));
    EXPECT_FALSE(window->getTransportPanel().playButton.getToggleState());
    EXPECT_TRUE(press(*window, juce::KeyPress::returnKey));
    EXPECT_FALSE(window->isVisible());

    window->setTarget(&second);
    window.reset();
    // The log was not cleared, so its first entry is the one from setTarget(nullptr) and
    // destruction added only "closed".
    EXPECT_EQ(second.log, (Log{"stop leaving", "closed"})) << "destruction tells the target";
}

TEST(ApplyWindow, AChainMembersCloseButtonHidesWithoutApplying)
{
    LoggingTarget target;
    ApplyProcessorComponent window(std::make_shared<PanelProcessor>(0, 300, 200), false);
    window.setTarget(&target);
    window.setVisible(true);
    window.getTransportPanel().buttonClicked(&window.getTransportPanel().mainButton);
    EXPECT_FALSE(window.isVisible());
    // The target is attached, so the empty log comes from the false passed to the constructor. It
    // is read while the window lives, since destruction may log more.
    EXPECT_TRUE(target.log.empty());
}

TEST(ApplyWindow, SizeFollowsThePanelAndScalesHostedEditorsByTheWindowsOwnFactor)
{
    {
        // At scale 2 the 400 x 300 editor takes 200 x 150 of the window's units. The bar adds 44,
        // giving a height of 194, and the width is raised from 200 to the minimum of 280.
        ApplyProcessorComponent window(std::make_shared<enginetest::EditorProcessor>(400, 300), true, 2.0);
        EXPECT_EQ(window.getWidth(), 280);
        EXPECT_EQ(window.getHeight(), 194);
        EXPECT_FLOAT_EQ(window.getDesktopScaleFactor(), 2.0f);
    }
    {
        ApplyProcessorComponent window(std::make_shared<enginetest::EditorProcessor>(400, 300), true, 1.0);
        EXPECT_EQ(window.getBounds(), juce::Rectangle<int>(0, 0, 400, 344));
    }
    ApplyProcessorComponent window(std::make_shared<PanelProcessor>(0, 500, 200), true);
    EXPECT_EQ(window.getWidth(), 500);
    EXPECT_EQ(window.getHeight(), 244);
    // Resizing the panel alone is enough: the window follows and moves the bar down to y = 300,
    // below the panel.
    window.getProcessorPanel()->setSize(500, 300);
    EXPECT_EQ(window.getHeight(), 344) << "a panel 100 taller makes the window 100 taller";
    EXPECT_EQ(window.getTransportPanel().getBounds(), juce::Rectangle<int>(0, 300, 500, 44));

    ApplyProcessorComponent narrow(std::make_shared<PanelProcessor>(0, 100, 50), true);
    EXPECT_EQ(narrow.getWidth(), 280);
}

TEST(ApplyWindow, BarLayoutAndGradient)
{
    ApplyProcessorComponent window(std::make_shared<PanelProcessor>(0, 400, 100), true);
    auto& bar = window.getTransportPanel();
    // 400 is above the 280 minimum, so bar and panel widths agree. The last three buttons are
    // given from the right edge: they start at 296, 324 and 352, each 28 wide and touching, with
    // 20 left over.
    const int w = bar.getWidth();
    ASSERT_EQ(w, 400);
    EXPECT_EQ(bar.mainButton.getBounds(), juce::Rectangle<int>(16, 8, 88, 28));
    EXPECT_EQ(bar.presetsButton.getBounds(), juce::Rectangle<int>(112, 8, 40, 28));
    EXPECT_EQ(bar.playButton.getBounds(), juce::Rectangle<int>(w - 104, 8, 28, 28));
    EXPECT_EQ(bar.stopButton.getBounds(), juce::Rectangle<int>(w - 76, 8, 28, 28));
    EXPECT_EQ(bar.bypassButton.getBounds(), juce::Rectangle<int>(w - 48, 8, 28, 28));

    // With the buttons hidden the snapshot holds only the bar's own background.
    for (auto* child : bar.getChildren())
        child->setVisible(false);
    const juce::Image image = bar.createComponentSnapshot(bar.getLocalBounds(), false, 1.0f);
    const juce::Colour base(0xff454954);
    auto expectNear = [](juce::Colour actual, juce::Colour expected) {
        EXPECT_NEAR(actual.getRed(), expected.getRed(), 2);
        EXPECT_NEAR(actual.getGreen(), expected.getGreen(), 2);
        EXPECT_NEAR(actual.getBlue(), expected.getBlue(), 2);
    };
    // Rows 2 and 22 match, so the upper half is flat at 0.75 of the base brightness; the bar then
    // darkens to 0.5 at its last row, 43. The blue channel, 84 in the base, goes from 63 to 42.
    expectNear(image.getPixelAt(200, 2), base.withMultipliedBrightness(0.75f));
    expectNear(image.getPixelAt(200, 22), base.withMultipliedBrightness(0.75f));
    expectNear(image.getPixelAt(200, 43), base.withMultipliedBrightness(0.5f));
}

namespace
{
// Counts the starts in place of doing the work, so a second start by the window would show.
class RandomAccess : public RandomAccessAudioProcessor
{
public:
    bool hasUserInterface() const override { return true; }
    juce::Component* createUserInterface() override { return new juce::Component(); }
    void startBackgroundProcessing() override { ++starts; }
    int starts = 0;
};
} // namespace

TEST(ApplyWindow, StartsTheBackgroundWorkOfARandomAccessProcessorOnce)
{
    auto processor = std::make_shared<RandomAccess>();
    ApplyProcessorComponent window(processor, true);
    // The constructor alone starts the work; no target is set and play() is not called.
    EXPECT_EQ(processor->starts, 1);
    RandomAccessAudioProcessor base;
    // The base class is given no source, so this checks that starting without one returns and
    // leaves it null.
    base.startBackgroundProcessing();
    EXPECT_EQ(base.getSource(), nullptr);
}

TEST(ApplyWindow, ShowApplyWindowOpensNothingForAProcessorWithoutPanel)
{
    // withPanel is false here, so hasUserInterface() is false. A null processor has to give null
    // as well, not crash.
    EXPECT_EQ(showApplyWindow(std::make_shared<PanelProcessor>(0, 1, 1, false), nullptr, true, nullptr), nullptr);
    EXPECT_EQ(showApplyWindow(nullptr, nullptr, true, nullptr), nullptr);
}
